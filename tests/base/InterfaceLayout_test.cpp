// The order of the virtual functions is the layout the host calls through; each entry below is
// the operation, its exact signature and the table slot it must occupy.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "TestBackend.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// Table slot of a virtual member function pointer (Itanium C++ ABI: the pointer holds the byte
// offset into the table, marked as virtual by its low bit, or on ARM by the adjustment's low bit).
template <typename MemberFunction>
long SlotOf(MemberFunction function)
{
    static_assert(sizeof(function) == 2 * sizeof(ptrdiff_t));
    ptrdiff_t words[2];
    std::memcpy(words, &function, sizeof(words));
#if defined(__arm__) || defined(__aarch64__)
    if ((words[1] & 1) == 0)
        return -1;
    return static_cast<long>(words[0] / static_cast<ptrdiff_t>(sizeof(void*)));
#else
    if ((words[0] & 1) == 0)
        return -1;
    return static_cast<long>((words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
#endif
}

using JobStatus = DZBaseRemoteFile::JobStatus;

struct Slot {
    long expected;
    const char* name;
    long actual;
};

#define SLOT(slot, name, result, args) \
    Slot { slot, #name, SlotOf(static_cast<result(DZBaseRemoteFile::*) args>(&DZBaseRemoteFile::name)) }

const Slot kSlots[] = {
    SLOT(2, SetLock, bool, (const std::string&, unsigned long, const std::string&)),
    SLOT(3, GetGeneralPrefix, std::string, () const),
    SLOT(4, GetIOMode, int, () const),
    SLOT(5, GetCloudFolderStatus, bool, (const std::string&, int&)),
    SLOT(6, OpenCloudFile, bool, (const std::string&)),
    SLOT(7, OpenCloudFile, bool, (const std::string&, long long)),
    SLOT(8, GetFileInfo, bool, (DZRFInfo&)),
    SLOT(9, CreateCloudFile, bool, (const std::string&, const DZRFInfo&)),
    SLOT(10, GetRootFolderList, bool, (std::vector<std::string>&)),
    SLOT(11, CreateSnapshot, bool, (const std::string&, std::string&)),
    SLOT(12, DeleteSnapshot, bool, (const std::string&, const std::string&)),
    SLOT(13, SetSnapshot, bool, (const std::string&, const std::string&)),
    SLOT(14, GetSnapshotName, bool, (std::string&)),
    SLOT(15, IsSupportFlatModeFileList, bool, () const),
    SLOT(16, GetCloudFileList, bool, (const std::string&, bool, std::vector<DZRFInfo>&, std::vector<std::string>&, bool, unsigned long, bool&, std::string&)),
    SLOT(17, GetCloudFileList, bool, (const std::string&, std::vector<DZRFInfo>&, std::vector<std::string>&, bool, unsigned long, bool&, std::string&)),
    SLOT(18, DeleteCloudFile, bool, (const std::string&)),
    SLOT(19, GetFileSize, long long, ()),
    SLOT(20, SetFilePosition, bool, (long long)),
    SLOT(21, WriteFile, bool, (void*, long long)),
    SLOT(22, ReadFile, bool, (void*, long long, long long&)),
    SLOT(23, ReadFile, bool, (long long, void*, long long, long long&)),
    SLOT(24, CloseFile, bool, ()),
    SLOT(25, Flush, bool, ()),
    SLOT(26, SetSparse, bool, (long long, long long)),
    SLOT(27, SetSparse, bool, (long long, long long, long long&)),
    SLOT(28, UploadFile, bool, (const std::string&, const std::string&, int, long long)),
    SLOT(29, UploadFile, bool, (const void*, long long, const std::string&, int, long long)),
    SLOT(30, UploadCloudFile, bool, (const std::string&, const std::string&)),
    SLOT(31, DownloadCloudFile, bool, (const std::string&, const std::string&)),
    SLOT(32, ResetRWBytes, void, ()),
    SLOT(33, IsNative, bool, () const),
    SLOT(34, GetFileSize, long long, (const std::string&)),
    SLOT(35, GetNativeFileSize, long long, (const std::string&)),
    SLOT(36, RemoveFile, bool, (const std::string&)),
    SLOT(37, RemoveFileList, bool, (const std::vector<std::string>&)),
    SLOT(38, IsSupportRemoteCopy, bool, () const),
    SLOT(39, CopyCloudFileWithRanges, bool, (DZBaseRemoteFile*, const std::string&, const std::vector<DZRFRange>&, void*, unsigned long long, bool (*)(void*, const char*, long long, const DZRFRange&), void*)),
    SLOT(40, RemoteCopyFile, bool, (const std::string&, const std::string&, bool)),
    SLOT(41, RemoteCopyFolder, bool, (const std::string&, const std::string&)),
    SLOT(42, RemoteCopyCloudFile, bool, (const std::string&, const std::string&)),
    SLOT(43, IsSupportRemoteCopyFileByRanges, bool, () const),
    SLOT(44, IsSupportRemoteCopyFileByOneRange, bool, () const),
    SLOT(45, RemoteCopyFileByRange, bool, (const std::string&, const std::string&, unsigned long long, unsigned long long)),
    SLOT(46, CopyPartByRange, bool, (int, unsigned long long, const std::string&, unsigned long long, unsigned long long)),
    SLOT(47, TruncateFile, bool, (const std::string&, long long)),
    SLOT(48, TruncateFile, bool, (long long)),
    SLOT(49, TruncateFile, bool, (const std::string&, long long, long long&)),
    SLOT(50, TruncateFile, bool, (long long, long long&)),
    SLOT(51, CreateFolder, bool, (const std::string&)),
    SLOT(52, CreateFolder, bool, (const std::string&, const DZRFInfo&)),
    SLOT(53, SetFolderInfo, bool, (const std::string&, const DZRFInfo&, bool)),
    SLOT(54, SetFileInfo, bool, (const std::string&, const DZRFInfo&)),
    SLOT(55, DeleteFolder, bool, (const std::string&, bool)),
    SLOT(56, GetFolderStatus, bool, (const std::string&, int&)),
    SLOT(57, GetFolderInfo, bool, (const std::string&, unsigned long long&, unsigned long long&)),
    SLOT(58, RestoreFolder, bool, (const std::string&, int, int, long long&, long long&, long long&)),
    SLOT(59, RestoreFile, bool, (const std::string&, int, int, long long&, long long&, long long&)),
    SLOT(60, RestoreFile, bool, (const std::string&, int, int, const std::vector<DZRFRange>&, long long&, long long&, long long&, bool, std::vector<std::string>*)),
    SLOT(61, ChangeStorgeClass, bool, (const std::string&, int, int, int, long long&, long long&, long long&)),
    SLOT(62, GetRestoreFullFileList, bool, (const std::string&, int, DZRFListFileInfo&, DZRFListFileInfo&)),
    SLOT(63, GetChangeStorageClassFileList, bool, (const std::string&, int, int, int, DZRFListFileInfo&, DZRFListFileInfo&)),
    SLOT(64, GetChangeStorageClassFiles, bool, (const std::string&, int, int, int, std::vector<std::string>&)),
    SLOT(65, RestoreFilesWithFullList, bool, (const DZRFListFileInfo&, int, int, long long&, DZRFListFileInfo&, DZRFListFileInfo&, DZRFListFileInfo&, DZRFListFileInfo&)),
    SLOT(66, RestoreFolder, bool, (const std::string&, int, int, int, long long&, long long&, long long&, bool, std::vector<std::string>*)),
    SLOT(67, GetStorageClassList, bool, (std::vector<int>&)),
    SLOT(68, GetStorageClassString, bool, (const std::string&, int, std::string&)),
    SLOT(69, CheckStorageClassString, bool, (std::string, int&)),
    SLOT(70, ChangeStorageClassWithFullList, bool, (const DZRFListFileInfo&, int, int, int, long long&, DZRFListFileInfo&, DZRFListFileInfo&, DZRFListFileInfo&, DZRFListFileInfo&)),
    SLOT(71, IsBatchRestoreJobSupported, bool, ()),
    SLOT(72, CreateBatchRestoreJob, bool, (const DZRFListFileInfo&, int, int, const std::string&, std::string&)),
    SLOT(73, GetBatchRestoreJobStatus, bool, (const std::string&, JobStatus&, std::map<std::string, std::string>&)),
    SLOT(74, GetBatchRestoreJobFileList, bool, (const std::string&, DZRFListFileInfo&, DZRFListFileInfo&, DZRFListFileInfo&, DZRFListFileInfo&)),
    SLOT(75, CleanupBatchRestoreJob, bool, (const std::string&)),
    SLOT(76, GetFileList, bool, (const std::string&, std::vector<DZRFInfo>&, std::vector<std::string>&, bool, unsigned long)),
    SLOT(77, GetFileListWithDetails, bool, (const std::string&, std::vector<DZRFInfo>&, std::vector<std::string>&, bool)),
    SLOT(78, GetLogicalFileList, bool, (const std::string&, std::vector<DZRFInfo>&, std::vector<std::string>&, bool, unsigned long)),
    SLOT(79, GetFileInfo, bool, (const std::string&, DZRFInfo&)),
    SLOT(80, GetNativeFileInfo, bool, (const std::string&, DZRFInfo&)),
    SLOT(81, GetFolderInfo, bool, (const std::string&, DZRFInfo&)),
    SLOT(82, Init, bool, ()),
    SLOT(83, CheckServerStatus, bool, ()),
    SLOT(84, GetServerCapacity, bool, (long long&, long long&)),
    SLOT(85, CreateRootFolder, bool, (const std::string&)),
    SLOT(86, DeleteRootFolder, bool, (const std::string&)),
    SLOT(87, GetRootFolderStatus, bool, (const std::string&, int&)),
    SLOT(88, GetRootFolderInfo, bool, (const std::string&, unsigned long long&, unsigned long long&)),
    SLOT(89, ResetACL, bool, (const std::string&)),
    SLOT(90, CheckRootFolderClass, bool, (const std::string&)),
    SLOT(91, CreateRootFolder, bool, (const std::string&, const DZRFInfo&)),
    SLOT(92, GetRootFolderInfo, bool, (const std::string&, DZRFInfo&)),
    SLOT(93, GetLastMMErrorCode, CJbError, () const),
    SLOT(94, GetLastErrorCode, unsigned long, () const),
    SLOT(95, GetLastErrorString, const std::string&, () const),
    SLOT(96, IsItemNotFound, bool, (unsigned long) const),
    SLOT(97, NormalizeRootFolder, std::string, (const std::string&)),
    SLOT(98, ReadFileWithCache, bool, (int, long long, void*, long long, long long&)),
    SLOT(99, ReadSingleFile, bool, (const std::string&, long long, void*, long long, long long&)),
    SLOT(100, WriteFileInCache, bool, (void*, long long)),
    SLOT(101, ReadFileInCache, bool, (void*, long long, long long&)),
    SLOT(102, ReadFileByThreadPool, bool, (long long, void*, long long, long long&)),
    SLOT(103, DirectReadFile, bool, (void*, long long, long long&)),
    SLOT(104, SendRemoteFile, bool, (const void*, const std::string&, unsigned long long, unsigned long long, std::string&, const std::string&, long long, std::string&)),
    SLOT(105, ReadRemoteFile, bool, (const std::string&, const std::string&, long long, void*, long long, long long&)),
    SLOT(106, DeleteRemoteFile, bool, (const std::string&)),
    SLOT(107, DeleteRemoteFileByTag, bool, (const std::string&)),
    SLOT(108, SupportSparseRemoteFile, bool, ()),
    SLOT(109, SetSparseForRemoteFile, bool, (const std::string&, long long, long long, long long&)),
    SLOT(110, CopyRemoteFile, bool, (const std::string&, const std::string&, const std::string&)),
    SLOT(111, CopyFileList, bool, (const std::vector<DZRFInfo>&, const std::string&, const std::string&)),
    SLOT(112, InitMulitpartUpload, bool, ()),
    SLOT(113, UploadSinglePart, bool, (const void*, const std::string&, int, unsigned long long, unsigned long long, const std::string&, std::string&)),
    SLOT(114, CopySinglePart, bool, (const std::string&, int, unsigned long long, unsigned long long, unsigned long long, std::string&)),
    SLOT(115, CompleteMulitpart, bool, ()),
    SLOT(116, CleanupMulitpartUpload, bool, ()),
    SLOT(117, GetRemoteFileListAndDelete, bool, (const std::string&, unsigned long, std::vector<std::string>&)),
    SLOT(118, DeleteRemoteFileList, bool, (const std::vector<std::string>&)),
    SLOT(119, RestoreRemoteFolder, bool, (const std::string&, int, int, int, long long&, long long&, long long&, bool, std::vector<std::string>*)),
    SLOT(120, RestoreRemoteFile, bool, (const std::string&, int, int, long long&, long long&, long long&)),
    SLOT(121, CheckStorageClassFile, bool, (DZRFInfo&, int, int, int, bool&)),
    SLOT(122, ChangeStorageClassForRemoteFile, bool, (const std::string&, int, int, int, long long&, long long&, long long&)),
    SLOT(123, GetRemoteFileList, bool, (const std::string&, std::vector<DZRFInfo>&, std::vector<std::string>&, bool, bool)),
    SLOT(124, GetCloudRemoteFileList, bool, (const std::string&, bool, std::vector<DZRFInfo>&, std::vector<std::string>&, bool, unsigned long, bool&, std::string&)),
    SLOT(125, GetRemoteFileList, bool, (const std::string&, std::vector<DZRFInfo>&, std::vector<std::string>&, bool, bool, unsigned long)),
    SLOT(126, GetRemoteFileInfo, bool, (const std::string&, DZRFInfo&)),
    SLOT(127, GetRemoteDirectoryInfo, bool, (const std::string&, DZRFInfo&)),
    SLOT(128, GetRemoteFileInfoByTag, bool, (const std::string&, DZRFInfo&)),
    SLOT(129, GetRemoteFileStatus, bool, (const std::string&, int&)),
    SLOT(130, CreateRemoteFolder, bool, (const std::string&)),
    SLOT(131, CreateRemoteFolderWithInfo, bool, (const std::string&, const DZRFInfo&)),
    SLOT(132, DeleteRemoteFolder, bool, (const std::string&)),
    SLOT(133, GetRemoteFolderStatus, bool, (const std::string&, int&)),
    SLOT(134, GetRemoteFolderInfo, bool, (const std::string&, unsigned long long&, unsigned long long&, std::vector<std::string>*)),
    SLOT(135, SetRemoteFileInfo, bool, (const std::string&, const DZRFInfo&)),
    SLOT(136, SetRemoteFolderInfo, bool, (const std::string&, const DZRFInfo&)),
    SLOT(137, GetRemoteFileExtraInfo, bool, (const std::string&, DZRFInfo&)),
    SLOT(138, SetRemoteFileExtraInfo, bool, (const std::string&, const DZRFInfo&)),
};

#undef SLOT

TEST(InterfaceLayout, EveryOperationSitsInItsSlot)
{
    ASSERT_EQ(std::size(kSlots), 137u);
    long previous = 1;  // slots 0 and 1 hold the destructor
    for (const Slot& slot : kSlots) {
        EXPECT_EQ(slot.actual, slot.expected) << slot.name;
        EXPECT_EQ(slot.expected, previous + 1) << slot.name << ": the table itself must be dense";
        previous = slot.expected;
    }
}

// The first virtual function a derived class adds must land right after the base class's 139.
class Extended : public dzrf_test::TestBackend {
public:
    virtual bool FirstOwnOperation() { return true; }
};

TEST(InterfaceLayout, DerivedClassesContinueAtSlot139)
{
    EXPECT_EQ(SlotOf(&Extended::FirstOwnOperation), 139);
}

}  // namespace
