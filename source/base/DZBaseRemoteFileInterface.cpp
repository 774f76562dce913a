// Default bodies of the remote-file interface: optional operations that a backend overrides,
// forwarding overloads, and the small answers every backend shares.

#include "DZRemoteFile/DZBaseRemoteFile.h"

std::string DZBaseRemoteFile::GetGeneralPrefix() const
{
    return m_sMetaPrefix;
}

int DZBaseRemoteFile::GetIOMode() const
{
    return m_iIOMode;
}

bool DZBaseRemoteFile::IsSupportFlatModeFileList() const
{
    return m_bSupportFlatModeFileList;
}

bool DZBaseRemoteFile::GetCloudFileList(const std::string& folder, std::vector<DZRFInfo>& files,
                                        std::vector<std::string>& folders, bool recursive, unsigned long maxCount,
                                        bool& truncated, std::string& marker)
{
    // This overload passes false for the flag it does not have; the truncated flag and the marker
    // go through to the caller untouched.
    return GetCloudFileList(folder, false, files, folders, recursive, maxCount, truncated, marker);
}

bool DZBaseRemoteFile::IsNative() const
{
    // GetFileInfo() resets this flag on its usual path before it looks at a name, so the answer is
    // not fixed for the object's lifetime.
    return m_bNative;
}

bool DZBaseRemoteFile::IsSupportRemoteCopy() const
{
    // The flag is independent of the default CopyRemoteFile(), which refuses with 789. A backend
    // that sets the flag has to override that method as well.
    return m_bSupportRemoteCopy;
}

bool DZBaseRemoteFile::IsSupportRemoteCopyFileByRanges() const
{
    return m_bSupportRemoteCopyFileByRanges;
}

bool DZBaseRemoteFile::IsSupportRemoteCopyFileByOneRange() const
{
    return m_bSupportRemoteCopyFileByOneRange;
}

bool DZBaseRemoteFile::GetStorageClassList(std::vector<int>&)
{
    // Success with the list left as it came, so entries the caller had in it remain.
    return true;
}

bool DZBaseRemoteFile::GetStorageClassString(const std::string&, int, std::string& text)
{
    text = "";
    return true;
}

bool DZBaseRemoteFile::CheckStorageClassString(std::string, int& storageClass)
{
    // Accepts the text without looking at it and overwrites the caller's value with 0, so success
    // says nothing about whether the text names a class.
    storageClass = 0;
    return true;
}

bool DZBaseRemoteFile::IsBatchRestoreJobSupported()
{
    return false;
}

bool DZBaseRemoteFile::GetBatchRestoreJobFileList(const std::string&, DZRFListFileInfo&, DZRFListFileInfo&,
                                                  DZRFListFileInfo&, DZRFListFileInfo&)
{
    // Fails without setting an error, unlike CreateBatchRestoreJob(): the last error is still that
    // of an earlier call. IsBatchRestoreJobSupported() is the way to ask beforehand.
    return false;
}

bool DZBaseRemoteFile::ResetACL(const std::string&)
{
    // Reports success with nothing done; a backend for which this matters has to override it.
    return true;
}

bool DZBaseRemoteFile::CheckRootFolderClass(const std::string&)
{
    return true;
}

bool DZBaseRemoteFile::CreateRootFolder(const std::string& name, const DZRFInfo&)
{
    // The information is dropped here. A backend that can store it with the root folder overrides
    // this overload, the one SetFolderInfo() calls.
    return CreateRootFolder(name);
}

bool DZBaseRemoteFile::GetRootFolderInfo(const std::string& name, DZRFInfo& info)
{
    std::string objectName;
    // Only the success of the name lookup counts; the request itself uses the empty name, which
    // stands for the root folder here as in GetFileInfo().
    if (!GetRemoteFileName(name, objectName) || !GetRemoteFileInfo("", info))
        return false;
    // The result is ignored on purpose of the return value: the main information is already filled
    // in, and a failure of the extra part does not fail the call.
    GetRemoteFileExtraInfo("", info);
    return true;
}

std::string DZBaseRemoteFile::NormalizeRootFolder(const std::string& name)
{
    return name;
}

bool DZBaseRemoteFile::SupportSparseRemoteFile()
{
    return false;
}

bool DZBaseRemoteFile::CleanupMulitpartUpload()
{
    // Succeeds although InitMulitpartUpload() refuses by default, so a cleanup after that refusal
    // leaves its error in place.
    return true;
}

bool DZBaseRemoteFile::RestoreRemoteFolder(const std::string&, int, int, int, long long&, long long&, long long&,
                                           bool, std::vector<std::string>*)
{
    // Success with nothing restored. The three counters are not written, so they hold whatever the
    // caller put in them; the same goes for the two methods below.
    return true;
}

bool DZBaseRemoteFile::RestoreRemoteFile(const std::string&, int, int, long long&, long long&, long long&)
{
    return true;
}

bool DZBaseRemoteFile::ChangeStorageClassForRemoteFile(const std::string&, int, int, int, long long&, long long&,
                                                       long long&)
{
    return true;
}

bool DZBaseRemoteFile::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& files,
                                         std::vector<std::string>& folders, bool recursive, bool details,
                                         unsigned long)
{
    // The maximum is dropped, so the list may be longer than asked for. DeleteFolder() asks for 10
    // entries and copes, since it only tests for a folder, one object, or two and more.
    return GetRemoteFileList(folder, files, folders, recursive, details);
}

bool DZBaseRemoteFile::GetRemoteDirectoryInfo(const std::string& name, DZRFInfo& info)
{
    // A folder is looked up like an object of that name. It works for name-prefix stores because
    // GetFolderInfo() passes the marker's name, with "/" at its end.
    return GetRemoteFileInfo(name, info);
}

bool DZBaseRemoteFile::GetRemoteFileExtraInfo(const std::string&, DZRFInfo&)
{
    // Leaves the information as the main request filled it.
    return true;
}

bool DZBaseRemoteFile::SetRemoteFileExtraInfo(const std::string&, const DZRFInfo&)
{
    // Has to succeed: SetFileInfo() calls it after the main information is stored, and false here
    // would turn that into a failure.
    return true;
}

// Optional operations a backend offers by overriding them.

bool DZBaseRemoteFile::SetLock(const std::string&, unsigned long, const std::string&)
{
    // 789 is the code by which callers such as SetFolderInfo() and CreateRemoteFolder() recognise
    // an operation that is not offered. An override should not use it for other failures, or they
    // may be taken for success.
    SetErrorCode(789, "SetLock on bucket/container is not supported for the vendor.");
    return false;
}

bool DZBaseRemoteFile::CreateSnapshot(const std::string&, std::string&)
{
    SetErrorCode(789, "CreateSnapshot() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::DeleteSnapshot(const std::string&, const std::string&)
{
    SetErrorCode(789, "DeleteSnapshot() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::SetSnapshot(const std::string&, const std::string&)
{
    SetErrorCode(789, "SetSnapshot() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::GetSnapshotName(std::string&)
{
    SetErrorCode(789, "GetSnapshotName() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::CreateBatchRestoreJob(const DZRFListFileInfo&, int, int, const std::string&, std::string&)
{
    SetErrorCode(789, "CreateBatchRestoreJob() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::GetBatchRestoreJobStatus(const std::string&, JobStatus&, std::map<std::string, std::string>&)
{
    // The status and the map are not written, so the caller must not read them after this failure.
    SetErrorCode(789, "GetBatchRestoreJobStatus() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::CleanupBatchRestoreJob(const std::string&)
{
    SetErrorCode(789, "CleanupBatchRestoreJob() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::GetServerCapacity(long long&, long long&)
{
    SetErrorCode(789, "GetServerCapacity() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::DeleteRemoteFileByTag(const std::string&)
{
    SetErrorCode(789, "DeleteRemoteFileByTag() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::SetSparseForRemoteFile(const std::string&, long long, long long, long long&)
{
    // Matches SupportSparseRemoteFile(), which answers false by default; a backend overrides both
    // together.
    SetErrorCode(789, "DZBaseRemoteFile::SetSparseForRemoteFile - not native support for sparse file.");
    return false;
}

bool DZBaseRemoteFile::CopyRemoteFile(const std::string&, const std::string&, const std::string&)
{
    SetErrorCode(789, "CopyRemoteFile() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::InitMulitpartUpload()
{
    // Init, part upload, part copy and completion all refuse by default, so a backend with
    // multipart uploads has to override the steps it uses as a set.
    SetErrorCode(789, "DZBaseRemoteFile::InitMulitpartUpload - Multipart upload is not supported for this vendor");
    return false;
}

bool DZBaseRemoteFile::UploadSinglePart(const void*, const std::string&, int, unsigned long long, unsigned long long, const std::string&, std::string&)
{
    SetErrorCode(789, "DZBaseRemoteFile::UploadSinglePart - Multipart upload is not supported for this vendor");
    return false;
}

bool DZBaseRemoteFile::CopySinglePart(const std::string&, int, unsigned long long, unsigned long long, unsigned long long, std::string&)
{
    SetErrorCode(789, "DZBaseRemoteFile::CopySinglePart - Multipart copy is not supported for this vendor");
    return false;
}

bool DZBaseRemoteFile::CompleteMulitpart()
{
    SetErrorCode(789, "DZBaseRemoteFile::CompleteMulitpart - Multipart upload is not supported for this vendor");
    return false;
}

bool DZBaseRemoteFile::GetRemoteFileListAndDelete(const std::string&, unsigned long, std::vector<std::string>&)
{
    SetErrorCode(789, "GetRemoteFileListAndDelete() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::DeleteRemoteFileList(const std::vector<std::string>&)
{
    SetErrorCode(789, "DeleteRemoteFileList() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::GetRemoteFileInfoByTag(const std::string&, DZRFInfo&)
{
    SetErrorCode(789, "GetRemoteFileInfoByTag() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::CreateRemoteFolderWithInfo(const std::string&, const DZRFInfo&)
{
    // This refusal does not stop folder creation. SetFolderInfo() sees 789, clears it and calls
    // CreateRemoteFolder(), which comes here again, gets 789 and reports success; the folder then
    // exists through its holder object, where one is sent.
    SetErrorCode(789, "DZBaseRemoteFile::CreateRemoteFolderWithInfo() is not implemented. ");
    return false;
}

bool DZBaseRemoteFile::SetRemoteFileInfo(const std::string&, const DZRFInfo&)
{
    // Not forgiven by SetFileInfo(), which fails with this 789, nor by SetFolderInfo() when it
    // updates an existing marker object.
    SetErrorCode(789, "SetRemoteFileInfo() is not supported for this vendor.");
    return false;
}

bool DZBaseRemoteFile::SetRemoteFolderInfo(const std::string&, const DZRFInfo&)
{
    // SetFolderInfo() clears this 789 and goes on, so on such a backend the information can still
    // reach the marker object.
    SetErrorCode(789, "SetRemoteFolderInfo() is not supported for this vendor.");
    return false;
}
