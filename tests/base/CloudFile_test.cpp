// Cloud files: objects opened and created by a path that names its own root folder, how the
// upload of a new object is sized for each kind of store, and the root-folder listing.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dzrf_test::EngineTest;
using dzrf_test::InMemoryBackend;
using dzrf_test::InMemoryMultipart;
using dzrf_test::InMemoryStore;
using dzrf_test::kGiB;
using dzrf_test::kMiB;

constexpr long long kTiB = 1024 * kGiB;

// Exposes the open-file state these tests check, and records what a root listing sees.
class CloudBackend : public InMemoryBackend {
public:
    using InMemoryBackend::InMemoryBackend;

    // The tag repeats the name it was asked for, so a test can tell which name the engine passes
    // here. After opening "other/dir/obj" the tag reads "tag-of-dir/obj", which shows that the
    // root folder was already split off.
    bool GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info) override
    {
        ++m_iExtraInfoCalls;
        info.m_TagMap["owner"] = "tag-of-" + name;
        return true;
    }

    // Copies the two mode flags while the listing is running, because GetRootFolderList() has
    // reset both by the time it returns. The copies are taken before the failure branch, so a
    // refused listing records them too. Only names are filled in; infos stays as the caller passed
    // it.
    bool GetFileList(const std::string& folder, std::vector<DZRFInfo>& infos, std::vector<std::string>& names,
                     bool recursive, unsigned long maxCount) override
    {
        m_bListedInCloudMode = m_bRootFolderInFileName;
        m_bListedRootFolders = m_bListRootFolders;
        m_sListedFolder = folder;
        if (m_bFailList) {
            SetErrorCode(44000, "the listing was refused");
            return false;
        }
        (void)infos;
        (void)recursive;
        (void)maxCount;
        names = {"alpha", "beta"};
        return true;
    }

    int m_iExtraInfoCalls = 0;
    bool m_bFailList = false;
    bool m_bListedInCloudMode = false;
    bool m_bListedRootFolders = false;
    // Starts with a text no listing passes, so the empty folder name of a root listing can be told
    // apart from a listing that never ran.
    std::string m_sListedFolder = "(not listed)";

    using DZBaseRemoteFile::m_bFileSizeKnown;
    using DZBaseRemoteFile::m_bListRootFolders;
    using DZBaseRemoteFile::m_bRootFolderInFileName;
    using DZBaseRemoteFile::m_bSizeRecordRead;
    using DZBaseRemoteFile::m_iCurReadAheadFiles;
    using DZBaseRemoteFile::m_llPartSize;
    using DZBaseRemoteFile::m_llSegmentSize;
    using DZBaseRemoteFile::m_MetaDataMap;
    using DZBaseRemoteFile::m_oFileExtraInfo;
};

class CloudFile : public EngineTest {
protected:
    // Builds a backend whose own root folder is "bucket", so a path such as "other/dir/obj" shows
    // whether the folder in the path wins. The part size starts at 32 MiB and temporary files are
    // off. Tests that need other values change them before the open or create, since that is when
    // they are used.
    std::unique_ptr<CloudBackend> MakeCloud(int cloudType = 1)
    {
        auto backend = std::make_unique<CloudBackend>(cloudType, "bucket", 0);
        backend->SetUserWriteFolder(m_oWork.path());
        backend->m_llPartSize = 32 * kMiB;
        backend->SetUseTempFile(false);
        return backend;
    }

    // Fills in the size alone. A size of -1 stands for unknown and 0 for an empty object, and the
    // engine treats the two differently for some stores.
    static DZRFInfo InfoOfSize(long long size)
    {
        DZRFInfo info;
        info.m_llSize = size;
        return info;
    }

private:
    // The multipart setting is static and shared by all objects in the process, so the fixture
    // pins it for as long as a test runs. 32768 KB is 32 MiB, the limit that the memory-staging
    // expectations below are built on.
    dzrf_test::ScopedSetting<int32_t> m_oMultipartKB{DZBaseRemoteFile::m_giMultipartSizeKB, 32768};
};

// The path splits at its first slash: "other" becomes the root folder, replacing "bucket", and
// "dir/obj" is the key in the store. The object is treated as one piece, so file size and sub-file
// size are both 10 and sub-file 0 has the plain object name with no suffix.
TEST_F(CloudFile, OpenReadsTheObjectsOwnSizeUnderItsOwnRootFolder)
{
    auto file = MakeCloud();
    file->store().Put("dir/obj", "0123456789");
    ASSERT_TRUE(file->OpenCloudFile("other/dir/obj")) << file->GetLastErrorString();
    EXPECT_EQ(file->GetRootFolder(), "other");
    EXPECT_EQ(file->GetFileName(), "dir/obj");
    EXPECT_FALSE(file->m_bRootFolderInFileName) << "the cloud-file mode ends with the call";
    EXPECT_EQ(file->GetIOMode(), 1);
    EXPECT_TRUE(file->IsNative());
    EXPECT_EQ(file->GetFileSize(), 10);
    EXPECT_EQ(file->GetSubFileSize(), 10);
    EXPECT_EQ(file->m_llSubFileCount, 0);
    EXPECT_TRUE(file->m_bFileSizeKnown && file->m_bSizeRecordRead);
    EXPECT_EQ(file->GetRemoteSubFileName(0), "dir/obj");

    DZRFInfo info;
    ASSERT_TRUE(file->GetFileInfo(info));
    EXPECT_EQ(info.m_llSize, 10);
    EXPECT_EQ(info.m_TagMap.at("owner"), "tag-of-dir/obj") << "extra information is added to the record";
    EXPECT_TRUE(WasLogged(3, "OpenCloudFile() - other/dir/obj"));
    ASSERT_TRUE(file->CloseFile());

    // A known size costs no request.
    file->store().ClearCalls();
    // The size passed in is 500 although the stored object holds 10 bytes. Getting 500 back with
    // no recorded call shows that a caller's size is taken as it is and not compared with the
    // store. The calls are cleared after the close, so only this open could add one.
    ASSERT_TRUE(file->OpenCloudFile("bucket/dir/obj", 500));
    EXPECT_TRUE(file->store().Calls().empty());
    EXPECT_EQ(file->GetFileSize(), 500);
    EXPECT_EQ(file->GetSubFileSize(), 500);
}

// The depth is three times the configured number of files: 4 * 3 = 12, not a multiple of the 2
// threads. The part size is set to 0 first to show that an open replaces an unset part size with
// the multipart size.
TEST_F(CloudFile, OpenSetsUpReadAheadThreeFilesDeepPerFile)
{
    auto file = MakeCloud();
    file->store().Put("obj", "abc");
    file->SetNumOfReadAheadThreads(2);
    file->SetNumOfReadAheadFiles(4);
    file->m_llPartSize = 0;
    ASSERT_TRUE(file->OpenCloudFile("bucket/obj"));
    EXPECT_EQ(file->m_iCurReadAheadFiles, 12);
    EXPECT_EQ(file->m_llPartSize, file->m_llMultipartSize);
}

TEST_F(CloudFile, AFailedOpenLeavesNoFileOpen)
{
    auto file = MakeCloud();
    EXPECT_FALSE(file->OpenCloudFile("bucket/missing"));
    EXPECT_EQ(file->GetIOMode(), 0);
    // The open's own error has to be checked before GetFileInfo() is called, because that call
    // fails as well and replaces the code with 103. Its message still names "missing", so a failed
    // open keeps the file name even though the mode is back to 0.
    EXPECT_EQ(file->GetLastErrorCode(), InMemoryStore::kNotFound);
    EXPECT_TRUE(WasLogged(1, file->GetLastErrorString()));
    DZRFInfo info;
    EXPECT_FALSE(file->GetFileInfo(info));
    EXPECT_EQ(file->GetLastErrorCode(), 103u);
    EXPECT_EQ(file->GetLastErrorString(), "GetFileInfo() is for read mode only - file missing");
}

// The create switches the staging flag off for its own file only. If the second open took the
// switched value as the original, the flag would still be false after the last close and later
// uploads would go on using temporary files.
TEST_F(CloudFile, ASecondOpenClosesTheFirstAndKeepsTheOriginalStagingChoice)
{
    auto file = MakeCloud(2);
    file->SetMultipart(InMemoryMultipart::Supported);
    ASSERT_TRUE(file->m_bUseMemBuffer);
    // An unknown size stages in temporary files...
    ASSERT_TRUE(file->CreateCloudFile("bucket/big", InfoOfSize(-1)));
    EXPECT_FALSE(file->m_bUseMemBuffer);
    // ...and the staging choice from before that create comes back with the close, also when a
    // second open ends the first file.
    file->store().Put("small", "x");
    ASSERT_TRUE(file->OpenCloudFile("bucket/small"));
    ASSERT_TRUE(file->CloseFile());
    EXPECT_TRUE(file->m_bUseMemBuffer);
}

// One row of the sizing table. Sizes are in bytes, and an objectSize of -1 means the caller does
// not know the size.
struct PartCase {
    const char* label;
    int cloudType;
    long long partSize;      // the object's part size before the create
    long long objectSize;    // the size the create is given
    long long expectedPart;  // sub-object size afterwards
    int expectedMode;        // 2 multipart, 5 one request
    bool expectedMemory;     // the memory-staging flag afterwards
};

TEST_F(CloudFile, UploadPartsAreSizedByTheLimitsOfEachStore)
{
    // S3 parts grow until 10000 are enough: 1 TiB would need 16384 parts of 64 MiB but only 8192
    // of 128 MiB, and 10 TiB needs 10240 of 1 GiB but 5120 of 2 GiB. OneDrive rounds up to
    // multiples of 327680 bytes: 32 MiB is 102.4 of them, so 103, and 60 MiB is exactly 192. For
    // Azure, 50001 blocks of 32 MiB is one too many, so the part becomes 100 MiB. The Swift value
    // 5497558138880 is 5 TiB, far above the size of any single request here.
    const PartCase cases[] = {
        // Amazon S3: 10000 parts at most, 5 MiB at least, 5 GiB at most; large parts on disk.
        {"S3 small object, one request", 2, 32 * kMiB, 3 * kMiB, 3 * kMiB, 5, true},
        {"S3 small part raised to 5 MiB", 2, 1 * kMiB, 64 * kMiB, 5 * kMiB, 2, true},
        {"S3 1 TiB", 2, 32 * kMiB, kTiB, 128 * kMiB, 2, true},
        {"S3 10 TiB", 2, 32 * kMiB, 10 * kTiB, 2 * kGiB, 2, false},
        {"S3 unknown size", 2, 32 * kMiB, -1, 5 * kGiB, 2, false},
        {"S3 empty object", 2, 32 * kMiB, 0, 32 * kMiB, 2, true},
        // Azure block blobs: 100 MiB steps, 50000 blocks.
        {"Azure 150 MiB part", 3, 150 * kMiB, 300 * kMiB, 200 * kMiB, 2, true},
        {"Azure too many blocks", 3, 32 * kMiB, 50001 * 32 * kMiB, 100 * kMiB, 2, true},
        {"Azure file share", 35, 32 * kMiB, 64 * kMiB, 4 * kMiB, 2, true},
        // OneDrive: multiples of 320 KiB up to 60 MiB.
        {"OneDrive 300 KiB", 33, 300 * 1024, 64 * kMiB, 327680, 2, true},
        {"OneDrive 32 MiB", 33, 32 * kMiB, 64 * kMiB, 103 * 327680, 2, true},
        {"OneDrive 100 MiB", 33, 100 * kMiB, 200 * kMiB, 60 * kMiB, 2, true},
        // OpenStack Swift: one request up to 5 GiB - 1 without a segment size.
        {"Swift 0 bytes", 5, 32 * kMiB, 0, 5497558138880LL, 5, false},
        {"Swift 5 GiB - 1", 5, 32 * kMiB, 5 * kGiB - 1, 5497558138880LL, 5, false},
        {"Swift 5 GiB", 5, 32 * kMiB, 5 * kGiB, 32 * kMiB, 2, true},
        {"Swift unknown size", 5, 32 * kMiB, -1, 32 * kMiB, 2, true},
    };
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row gets a new backend, so the part size, staging flag and call count of one row
        // cannot reach the next. The count of InitMulitpartUpload is therefore 1 for a multipart
        // row and 0 for a one-request row.
        auto file = MakeCloud(c.cloudType);
        file->SetMultipart(InMemoryMultipart::Supported);
        file->m_llPartSize = c.partSize;
        ASSERT_TRUE(file->CreateCloudFile("bucket/obj", InfoOfSize(c.objectSize))) << file->GetLastErrorString();
        EXPECT_EQ(file->GetSubFileSize(), c.expectedPart);
        EXPECT_EQ(file->GetIOMode(), c.expectedMode);
        EXPECT_EQ(file->m_bUseMemBuffer, c.expectedMemory);
        EXPECT_EQ(file->m_bCurUseMemBuffer, c.expectedMemory);
        EXPECT_EQ(file->GetLastErrorCode(), 0u);
        EXPECT_EQ(file->GetLastErrorString(), "");
        EXPECT_EQ(file->store().CountCalls("InitMulitpartUpload"), c.expectedMode == 2 ? 1u : 0u);
        EXPECT_EQ(file->m_bSupportMultiPartUpload, c.expectedMode == 2);
        EXPECT_TRUE(file->IsNative());
        EXPECT_FALSE(file->m_bRootFolderInFileName);
        // No data was written in this row, so the upload is cleaned up here instead of being
        // completed by a close.
        file->CleanupMulitpartUpload();
    }
}

// The part size is changed without an error, so the log line is the only notice that the
// configured 1 MiB was not used. A change to the wording breaks this test.
TEST_F(CloudFile, TheFiveMiBOverrideOnS3IsLogged)
{
    auto file = MakeCloud(2);
    file->SetMultipart(InMemoryMultipart::Supported);
    file->m_llPartSize = kMiB;
    ASSERT_TRUE(file->CreateCloudFile("bucket/obj", InfoOfSize(64 * kMiB)));
    EXPECT_TRUE(WasLogged(3, "Override the subfile size to 5 MB for AWS S3."));
}

// The blob type comes in through the property map and decides the part size: page and append blobs
// drop from 32 MiB to 4 MiB, while a block blob keeps its 32 MiB. Only the append blob gets a send
// pool of its own; the other two leave the object's pool pointer null.
TEST_F(CloudFile, AzureBlobTypesChoosePageOrAppendModeInAnyLetterCase)
{
    const struct {
        const char* blobType;
        long long pageMode;
        long long part;
        bool sendPool;
    } cases[] = {
        {"PageBlob", 1, 4 * kMiB, false},
        {"pAGEbLOB", 1, 4 * kMiB, false},
        {"appendblob", 2, 4 * kMiB, true},
        {"BlockBlob", 0, 32 * kMiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blobType);
        auto file = MakeCloud(3);
        file->SetMultipart(InMemoryMultipart::Supported);
        DZRFInfo info = InfoOfSize(64 * kMiB);
        info.m_PropertyMap["blob-type"] = c.blobType;
        ASSERT_TRUE(file->CreateCloudFile("bucket/blob", info));
        EXPECT_EQ(file->m_llPageMode, c.pageMode);
        EXPECT_EQ(file->GetSubFileSize(), c.part);
        EXPECT_FALSE(file->m_bUpdateHash);
        EXPECT_EQ(file->m_pSendFileThreadPool != nullptr, c.sendPool);
        file->CleanupMulitpartUpload();
    }
}

// The multipart size of 32 MiB is the inclusive limit for staging in memory. Exactly 32 MiB stays
// in memory with a part as large as the object, and one byte more goes to a temporary file with a
// 5 TiB part, so the data is never split. Sizes 0 and -1 do not say how much will come, so they
// are staged on disk as well.
TEST_F(CloudFile, WithoutMultipartUploadTheObjectGoesAsOneRequest)
{
    const struct {
        long long size;
        long long part;
        bool memory;
    } cases[] = {
        {10, 10, true},
        {32 * kMiB, 32 * kMiB, true},
        {32 * kMiB + 1, 5497558138880LL, false},
        {0, 5497558138880LL, false},
        {-1, 5497558138880LL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto file = MakeCloud(1);
        DZRFInfo info = InfoOfSize(c.size);
        info.m_MetaDataMap["k"] = "v";
        ASSERT_TRUE(file->CreateCloudFile("bucket/one", info));
        EXPECT_EQ(file->GetIOMode(), 5);
        // Going out as one request is a normal result here and not a failure, so no error code may
        // remain set after the create.
        EXPECT_EQ(file->GetLastErrorCode(), 0u);
        EXPECT_EQ(file->GetSubFileSize(), c.part);
        EXPECT_EQ(file->m_bUseMemBuffer, c.memory);
        EXPECT_EQ(file->m_llFileSize, 0);
        EXPECT_FALSE(file->m_bSupportMultiPartUpload);
        EXPECT_EQ(file->m_MetaDataMap.at("k"), "v");
        DZRFInfo copy;
        EXPECT_FALSE(file->GetFileInfo(copy)) << "one-request uploads are not in read mode";
        EXPECT_EQ(file->GetLastErrorCode(), 103u);
    }
}

TEST_F(CloudFile, AMultipartSettingOutOfRangeIsNoMemoryLimit)
{
    // A host may set the setting directly: a negative value is the default, not a huge limit.
    for (int32_t setting : {-1, 0}) {
        SCOPED_TRACE(setting);
        // This inner setting replaces the fixture's 32768 for one pass of the loop. It must be in
        // place before MakeCloud(), because the constructor turns the setting into the object's
        // multipart size.
        dzrf_test::ScopedSetting<int32_t> multipart(DZBaseRemoteFile::m_giMultipartSizeKB, setting);
        auto file = MakeCloud(1);
        ASSERT_TRUE(file->CreateCloudFile("bucket/large", InfoOfSize(64 * kMiB)));
        EXPECT_FALSE(file->m_bUseMemBuffer) << "64 MiB is above the 32 MiB a part holds";
        // The close succeeds although 64 MiB were announced and nothing was written: the announced
        // size guides the staging and is not enforced.
        EXPECT_TRUE(file->CloseFile());
    }
}

// 64 MiB is more than one 32 MiB part, so the create depends on the multipart upload that the
// store reports as not implemented. The metadata and content type were already handed over by
// then; they must be cleared again, or the next create on the same object would send them with
// another file.
TEST_F(CloudFile, AFailedCreateLeavesNoFileAndNoPendingInformation)
{
    auto file = MakeCloud(2);
    file->SetMultipart(InMemoryMultipart::NotImplemented);
    DZRFInfo info = InfoOfSize(64 * kMiB);
    info.m_MetaDataMap["k"] = "v";
    info.m_sContentType = "text/plain";
    EXPECT_FALSE(file->CreateCloudFile("bucket/obj", info));
    EXPECT_EQ(file->GetLastErrorCode(), 44085u);
    EXPECT_EQ(file->GetIOMode(), 0);
    EXPECT_TRUE(file->m_MetaDataMap.empty());
    EXPECT_TRUE(file->m_oFileExtraInfo.m_sContentType.empty());
    EXPECT_FALSE(file->m_bRootFolderInFileName);
    EXPECT_TRUE(WasLogged(1, "NotImplemented"));
}

// With 4096-byte parts, 10000 bytes need at least three, so the data has to be joined again in the
// right order to compare equal. The object is looked up after the close, under "dir/obj" without
// "archive", since the root folder is not part of the key.
TEST_F(CloudFile, AMultipartCreateWritesTheObjectUnderItsPathOnClose)
{
    auto file = MakeCloud(1);
    file->SetMultipart(InMemoryMultipart::Supported);
    file->m_llPartSize = 4096;
    const std::string data = Pattern(10000);
    DZRFInfo info = InfoOfSize(static_cast<long long>(data.size()));
    info.m_MetaDataMap["origin"] = "host";
    ASSERT_TRUE(file->CreateCloudFile("archive/dir/obj", info));
    EXPECT_EQ(file->GetRootFolder(), "archive");
    ASSERT_TRUE(WriteAll(*file, data, 3000));
    ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
    dzrf_test::InMemoryObject object;
    ASSERT_TRUE(file->store().Get("dir/obj", object));
    EXPECT_TRUE(object.data == data);
    EXPECT_EQ(object.metadata.at("origin"), "host");
    EXPECT_FALSE(file->store().Has("dir/obj.SIZE")) << "a cloud file has no size record";
}

// The listing needs both mode flags on and an empty folder name, and afterwards the object must be
// usable for "bucket" again. The second half repeats this with a refused listing, because a
// failure path that skips the restore would leave later calls in root-listing mode.
TEST_F(CloudFile, RootFolderListingRunsInRootListingStateAndPutsTheObjectBack)
{
    auto file = MakeCloud();
    std::vector<std::string> names;
    ASSERT_TRUE(file->GetRootFolderList(names));
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(file->m_sListedFolder, "");
    EXPECT_TRUE(file->m_bListedInCloudMode);
    EXPECT_TRUE(file->m_bListedRootFolders);
    EXPECT_FALSE(file->m_bRootFolderInFileName);
    EXPECT_FALSE(file->m_bListRootFolders);
    EXPECT_EQ(file->GetRootFolder(), "bucket");

    file->m_bFailList = true;
    names.clear();
    EXPECT_FALSE(file->GetRootFolderList(names));
    EXPECT_NE(file->GetLastErrorCode(), 0u);
    EXPECT_TRUE(WasLogged(1, file->GetLastErrorString()));
    EXPECT_FALSE(file->m_bListRootFolders);
    EXPECT_EQ(file->GetRootFolder(), "bucket");
}

}  // namespace
