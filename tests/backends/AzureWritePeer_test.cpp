// The Azure backend writing to azurite (Shared Key checked): files as block, page and append
// blobs through the file engine, read back by the library and by rclone; listings page by page;
// containers made, probed, listed and deleted with their metadata and access policies; metadata,
// properties and tags written and read back; names removed in blob batches.

#include "AzureTestSupport.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include "support/LogCapture.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

using namespace dzrf_test;

namespace {

constexpr int kOpenRead = 1;
constexpr int kOpenWrite = 2;
constexpr int kOpenSFILE = 0x100;
constexpr int kOpenNative = 0x400;
constexpr int kOpenAppend = 0x1000;

class AzureWritePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAzureCaches();
        m_iPort = PeerPort("azurite");
        if (m_iPort == 0)
            GTEST_SKIP() << "azurite runs only under ctest";
        m_sServer = "127.0.0.1:" + std::to_string(m_iPort);
        m_sContainer = "dzrf-w-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::transform(m_sContainer.begin(), m_sContainer.end(), m_sContainer.begin(), ::tolower);
        m_sContainer = m_sContainer.substr(0, 63);
        auto admin = Azure("");
        int status = 0;
        ASSERT_TRUE(admin->GetRootFolderStatus(m_sContainer, status)) << admin->GetLastErrorText();
        if (status == 2) {
            ASSERT_TRUE(admin->CreateRootFolder(m_sContainer)) << admin->GetLastErrorText();
        }
    }
    void TearDown() override { ResetAzureCaches(); }

    std::unique_ptr<TestAzure> Azure(const std::string& container)
    {
        auto azure = std::make_unique<TestAzure>(3, m_sServer + "//" + kEmulatorAccount, kEmulatorKey, container, 7, 4);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        return azure;
    }
    // The file engine on the container; with cloudObjects, on the account (the first component of
    // a path names the container), where objects carry their content headers and tags.
    std::unique_ptr<DZBaseRemoteFile> Store(bool cloudObjects = false)
    {
        std::unique_ptr<DZBaseRemoteFile> store(DZBaseRemoteFile::GetRemoteFileInstance(
            3, m_sServer + "//" + kEmulatorAccount, kEmulatorKey, cloudObjects ? "" : m_sContainer, 7, 4));
        EXPECT_NE(store, nullptr);
        return store;
    }
    void Write(DZBaseRemoteFile& store, const std::string& name, const std::string& data, int flags,
               long long subFileKB = 16)
    {
        ASSERT_TRUE(store.OpenFile(m_sContainer + "/" + name, kOpenWrite | flags, subFileKB))
            << store.GetLastErrorText();
        ASSERT_TRUE(store.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
            << store.GetLastErrorText();
        ASSERT_TRUE(store.CloseFile()) << store.GetLastErrorText();
    }
    std::string ReadBack(DZBaseRemoteFile& store, const std::string& name, size_t size, int flags)
    {
        EXPECT_TRUE(store.OpenFile(m_sContainer + "/" + name, kOpenRead | flags, 0)) << store.GetLastErrorText();
        std::string back(size + 16, '\0');
        long long read = 0;
        EXPECT_TRUE(store.ReadFile(back.data(), static_cast<long long>(back.size()), read)) << store.GetLastErrorText();
        store.CloseFile();
        back.resize(static_cast<size_t>(std::max(read, 0LL)));
        return back;
    }
    // The blob names under folder (flat) with their blob types.
    std::map<std::string, std::string> BlobTypes(DZRFMSAzure& azure, const std::string& folder)
    {
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        bool more = false;
        std::string marker;
        EXPECT_TRUE(azure.GetCloudRemoteFileList(folder, true, files, folders, false, 0, more, marker))
            << azure.GetLastErrorText();
        std::map<std::string, std::string> types;
        for (const DZRFInfo& file : files)
            types[file.m_sName] = MapValue(file.m_MetaDataMap, "blob-type");
        return types;
    }
    bool RcloneCopy(const std::string& from, const std::string& to) { return RcloneEmulatorCopy(m_iPort, from, to); }
    nlohmann::json Inspect(const std::string& blob) { return InspectEmulatorBlob(m_iPort, m_sContainer, blob, m_oTemp); }

    ScopedConfigStore m_oConfig{""};
    TempDir m_oTemp;
    int m_iPort = 0;
    std::string m_sServer;
    std::string m_sContainer;
};

TEST_F(AzureWritePeer, FilesOfEveryBlobTypeReadBackHereAndThroughRclone)
{
    ScopedSetting<int32_t> pageMode(DZBaseRemoteFile::m_giEnablePageMode, 1);
    auto store = Store();
    const std::string blocks = Pattern(3 * 16 * 1024 + 100, 1);
    const std::string pages = Pattern(2 * 16 * 1024 + 1000, 2);
    const std::string appended = Pattern(5000, 3);
    Write(*store, "road/blocks.bin", blocks, 0);
    Write(*store, "road/pages.bin", pages, kOpenSFILE);
    Write(*store, "road/appended.bin", appended, kOpenNative | kOpenAppend);

    EXPECT_EQ(ReadBack(*store, "road/blocks.bin", blocks.size(), 0), blocks);
    EXPECT_EQ(ReadBack(*store, "road/pages.bin", pages.size(), kOpenSFILE), pages);
    EXPECT_EQ(ReadBack(*store, "road/appended.bin", appended.size(), kOpenNative), appended);

    auto azure = Azure(m_sContainer);
    const auto blockTypes = BlobTypes(*azure, "road/blocks.bin.FOLDER");
    ASSERT_EQ(blockTypes.size(), 4u);
    for (const auto& [name, type] : blockTypes)
        EXPECT_EQ(type, "BlockBlob") << name;
    const auto pageTypes = BlobTypes(*azure, "road/pages.bin.FOLDER");
    ASSERT_EQ(pageTypes.size(), 3u);
    for (const auto& [name, type] : pageTypes)
        EXPECT_EQ(type, "PageBlob") << name;
    EXPECT_EQ(BlobTypes(*azure, "road").at(m_sContainer + "/road/appended.bin"), "AppendBlob");

    // rclone sees the same objects: the size record and a sub-object of each file.
    const auto names = BlobTypes(*azure, "road");
    EXPECT_TRUE(names.contains(m_sContainer + "/road/blocks.bin.SIZE"));
    const std::string local = m_oTemp.file("rclone-size");
    ASSERT_TRUE(RcloneCopy(":azureblob:" + m_sContainer + "/road/blocks.bin.SIZE", local));
    EXPECT_EQ(ReadWholeFile(local).size(), 64u);
    const std::string appendedCopy = m_oTemp.file("rclone-appended");
    ASSERT_TRUE(RcloneCopy(":azureblob:" + m_sContainer + "/road/appended.bin", appendedCopy));
    EXPECT_EQ(ReadWholeFile(appendedCopy), appended);
}

TEST_F(AzureWritePeer, NativeFilesInPartsAreReadByTheNpmClient)
{
    ScopedSetting<int32_t> pageMode(DZBaseRemoteFile::m_giEnablePageMode, 1);
    auto store = Store();
    std::map<std::string, std::string> metadata = {{"Job-Name", "nightly"}};
    store->SetMetaDataMap(metadata);
    // Parts of 16 KiB: three blocks and a block list.
    const std::string blocks = Pattern(40000, 5);
    Write(*store, "native/blocks.bin", blocks, kOpenNative);
    EXPECT_EQ(ReadBack(*store, "native/blocks.bin", blocks.size(), kOpenNative), blocks);
    nlohmann::json report = Inspect("native/blocks.bin");
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["blobType"], "BlockBlob");
    EXPECT_EQ(report["contentLength"], 40000);
    EXPECT_EQ(report["blocks"], nlohmann::json::array({"MDAwMDAwMDA=", "MDAwMDEwMDA=", "MDAwMDIwMDA="}));
    EXPECT_EQ(report["metadata"]["job_name"], "nightly");

    // A page blob made at 1 TiB and shrunk to whole pages, its own length in its metadata.
    const std::string pages = Pattern(10000, 6);
    Write(*store, "native/pages.bin", pages, kOpenNative | kOpenSFILE);
    EXPECT_EQ(ReadBack(*store, "native/pages.bin", pages.size(), kOpenNative), pages);
    report = Inspect("native/pages.bin");
    EXPECT_EQ(report["blobType"], "PageBlob");
    EXPECT_EQ(report["contentLength"], 10240);
    EXPECT_EQ(report["metadata"]["filelength"], "10000");
    EXPECT_EQ(report["pageRanges"], nlohmann::json::parse("[[0, 10239]]")) << report.dump();

    // The padding is no part of the file, wherever its size is asked.
    Write(*store, "native/one.bin", "1", kOpenNative | kOpenSFILE);
    EXPECT_EQ(Inspect("native/one.bin")["contentLength"], 512);
    std::vector<DZRFInfo> listed;
    std::vector<std::string> folders;
    ASSERT_TRUE(store->GetFileListWithDetails(m_sContainer + "/native", listed, folders, false))
        << store->GetLastErrorText();
    std::map<std::string, long long> listedSizes;
    for (const DZRFInfo& file : listed)
        listedSizes[file.m_sName] = file.m_llSize;
    const std::pair<std::string, std::string> files[] = {{"native/one.bin", "1"}, {"native/pages.bin", pages}};
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        const std::string path = m_sContainer + "/" + name;
        const long long size = static_cast<long long>(data.size());
        EXPECT_EQ(ReadBack(*store, name, data.size(), kOpenNative), data);
        EXPECT_EQ(ReadBack(*store, name, data.size(), 0), data);
        EXPECT_EQ(store->GetNativeFileSize(path), size);
        EXPECT_EQ(store->GetFileSize(path), size);
        DZRFInfo info;
        ASSERT_TRUE(store->GetFileInfo(path, info)) << store->GetLastErrorText();
        EXPECT_EQ(info.m_llSize, size);
        EXPECT_EQ(listedSizes[path], size);
    }
}

TEST_F(AzureWritePeer, PageBlobsArePaddedAndReleasedRangesReadAsZeros)
{
    auto azure = Azure(m_sContainer);
    azure->SetPageMode(1);
    std::string data = Pattern(1000, 4);
    std::string name = "sparse.bin";
    std::string etag;
    // With a root folder a page blob must be whole pages; a cloud object is padded.
    EXPECT_FALSE(azure->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag));
    EXPECT_EQ(azure->GetLastErrorCode(), 789u);
    data = Pattern(3 * 512, 4);
    ASSERT_TRUE(azure->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag)) << azure->GetLastErrorText();
    EXPECT_FALSE(etag.empty());

    long long released = 0;
    ASSERT_TRUE(azure->SetSparseForRemoteFile(name, 100, 1000, released)) << azure->GetLastErrorText();
    EXPECT_EQ(released, 512);
    std::string back(data.size(), '\0');
    long long read = 0;
    ASSERT_TRUE(azure->ReadRemoteFile(name, "", 0, back.data(), static_cast<long long>(back.size()), read));
    std::string expected = data;
    std::fill(expected.begin() + 512, expected.begin() + 1024, '\0');
    EXPECT_EQ(back, expected);
}

TEST_F(AzureWritePeer, ContainersAreMadeProbedListedAndDeleted)
{
    auto azure = Azure("");
    const std::string name = m_sContainer.substr(0, 50) + "-new";
    int status = 0;
    ASSERT_TRUE(azure->GetRootFolderStatus(name, status));
    EXPECT_EQ(status, 2);

    DZRFInfo info;
    info.m_MetaDataMap = {{"Backup-Id", "7"}};
    info.m_PropertyMap["acl"] =
        "<SignedIdentifiers><SignedIdentifier><Id>keep</Id><AccessPolicy><Start>2026-01-01T00:00:00.0000000Z</Start>"
        "<Expiry>2027-01-01T00:00:00.0000000Z</Expiry><Permission>r</Permission></AccessPolicy></SignedIdentifier>"
        "</SignedIdentifiers>";
    ASSERT_TRUE(azure->CreateRootFolder(name, info)) << azure->GetLastErrorText();
    EXPECT_EQ(azure->GetRootFolder(), name);
    EXPECT_FALSE(azure->CreateRootFolder(name));
    EXPECT_EQ(azure->GetLastErrorCode(), 975u);

    DZRFInfo container;
    ASSERT_TRUE(azure->GetRemoteFileInfo("", container)) << azure->GetLastErrorText();
    EXPECT_EQ(MapValue(container.m_MetaDataMap, "backup_id"), "7");
    ASSERT_TRUE(azure->GetRemoteFileExtraInfo("", container)) << azure->GetLastErrorText();
    EXPECT_NE(MapValue(container.m_PropertyMap, "acl").find("<Id>keep</Id>"), std::string::npos)
        << MapValue(container.m_PropertyMap, "acl");

    std::vector<std::string> roots;
    ASSERT_TRUE(azure->GetRootFolderList(roots)) << azure->GetLastErrorText();
    EXPECT_NE(std::find(roots.begin(), roots.end(), name), roots.end());

    ASSERT_TRUE(azure->DeleteRootFolder(name)) << azure->GetLastErrorText();
    ASSERT_TRUE(azure->GetRootFolderStatus(name, status));
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(azure->CreateRootFolder("ab"));
    EXPECT_EQ(azure->GetLastErrorCode(), 44111u);
}

TEST_F(AzureWritePeer, MetadataPropertiesAndTagsComeBack)
{
    auto azure = Azure(m_sContainer);
    std::string name = "described.bin";
    std::string etag;
    const std::string data = "described";
    ASSERT_TRUE(azure->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag));

    DZRFInfo update;
    update.m_MetaDataMap = {{"Owner-Name", "dz"}, {"x-ms-meta-Kept_As_Is", "k"}};
    ASSERT_TRUE(azure->SetRemoteFileInfo(name, update)) << azure->GetLastErrorText();
    DZRFInfo info;
    ASSERT_TRUE(azure->GetRemoteFileInfo(name, info));
    EXPECT_EQ(info.m_MetaDataMap,
              (std::map<std::string, std::string>{{"kept_as_is", "k"}, {"owner_name", "dz"}}));

    // A cloud object carries its content headers and tags on the upload.
    auto store = Store(true);
    DZRFInfo cloud;
    cloud.m_sContentType = "text/plain";
    // (A tag of an empty value travels as its name alone, which azurite answers with 500.)
    cloud.m_TagMap = {{"project name", "a/b"}, {"kind", "backup"}};
    ASSERT_TRUE(store->CreateCloudFile(m_sContainer + "/tagged.txt", cloud)) << store->GetLastErrorText();
    ASSERT_TRUE(store->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
    ASSERT_TRUE(store->CloseFile()) << store->GetLastErrorText();
    DZRFInfo tagged;
    ASSERT_TRUE(azure->GetRemoteFileInfo("tagged.txt", tagged));
    EXPECT_EQ(tagged.m_sContentType, "text/plain");
    EXPECT_EQ(MapValue(tagged.m_PropertyMap, "tag-count"), "2");
    ASSERT_TRUE(azure->GetRemoteFileExtraInfo("tagged.txt", tagged)) << azure->GetLastErrorText();
    EXPECT_EQ(tagged.m_TagMap, cloud.m_TagMap);
    EXPECT_EQ(Inspect("tagged.txt")["tags"], nlohmann::json({{"project name", "a/b"}, {"kind", "backup"}}));
}

TEST_F(AzureWritePeer, TiersAreSetAndAnArchivedBlobIsRefused)
{
    auto azure = Azure(m_sContainer);
    std::string name = "tiered.bin";
    std::string etag;
    ASSERT_TRUE(azure->SendRemoteFile("tier", "", 0, 4, name, "", 0, etag));
    EXPECT_EQ(azure->GetDefaultStorageTier(), 1) << azure->GetLastErrorText();
    for (int id : {2, 1, 3}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(azure->SetStorageClassForRemoteFile(name, id)) << azure->GetLastErrorText();
        bool alreadySet = false;
        bool archived = false;
        bool restoring = false;
        ASSERT_TRUE(azure->CheckStorageClass(name, id, alreadySet, archived, restoring));
        EXPECT_TRUE(alreadySet);
    }
    char buffer[4];
    long long read = 0;
    FakeClock clock;
    EXPECT_FALSE(azure->ReadRemoteFile(name, "", 0, buffer, 4, read));
    EXPECT_EQ(azure->GetLastErrorCode(), 44317u);
    // A recall that only needs a readable blob asks for Hot.
    long long started = 0;
    long long inProgress = 0;
    long long done = 0;
    ASSERT_TRUE(azure->RestoreRemoteFile(name, 1, -3, started, inProgress, done)) << azure->GetLastErrorText();
    EXPECT_EQ(started + inProgress + done, 1);
}

TEST_F(AzureWritePeer, PartCopiesReadTheirSourceThroughAnAccountSignature)
{
    SigningAzure azure(3, m_sServer + "//" + kEmulatorAccount, kEmulatorKey, m_sContainer, 7, 4);
    ASSERT_TRUE(azure.Init());
    const std::string data = Pattern(3000, 8);
    std::string source = "copy/source.bin";
    std::string etag;
    ASSERT_TRUE(azure.SendRemoteFile(data.data(), "", 0, data.size(), source, "", 0, etag));
    azure.SetCurrentFile("copy/target.bin");
    std::string part;
    ASSERT_TRUE(azure.CopySinglePart(m_sContainer + "/" + source, 0, 1000, 1500, 0, part)) << azure.GetLastErrorText();
    azure.RecordPart(0, part);
    ASSERT_TRUE(azure.CompleteMulitpart()) << azure.GetLastErrorText();
    std::string back(1500, '\0');
    long long read = 0;
    ASSERT_TRUE(azure.ReadRemoteFile("copy/target.bin", "", 0, back.data(), 1500, read)) << azure.GetLastErrorText();
    EXPECT_EQ(back, data.substr(1000, 1500));
}

TEST_F(AzureWritePeer, ListingsPageAndBatchesRemoveSixHundredNames)
{
    auto azure = Azure(m_sContainer);
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) {
        std::string name = "many/" + std::string(i % 2 == 0 ? "sub/" : "") + "n " + std::to_string(i);
        std::string etag;
        ASSERT_TRUE(azure->SendRemoteFile("x", "", 0, 1, name, "", 0, etag)) << azure->GetLastErrorText();
        names.push_back(name);
    }
    // Slices of 250: the marker of each goes on where the last stopped.
    std::set<std::string> seen;
    std::string marker;
    bool more = true;
    int slices = 0;
    while (more) {
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        more = false;
        ASSERT_TRUE(azure->GetCloudRemoteFileList("many", true, files, folders, false, 250, more, marker));
        for (const DZRFInfo& file : files)
            EXPECT_TRUE(seen.insert(file.m_sName).second) << file.m_sName;
        ++slices;
    }
    EXPECT_EQ(slices, 3);
    EXPECT_EQ(seen.size(), 600u);

    unsigned long long count = 0;
    unsigned long long bytes = 0;
    ASSERT_TRUE(azure->GetRemoteFolderInfo("many", count, bytes, nullptr));
    EXPECT_EQ(count, 600u);
    EXPECT_EQ(bytes, 600u);

    ScopedSetting<int32_t> batches(DZBaseRemoteFile::m_giAzureBatchRequest, 1);
    LogCapture log;
    ASSERT_TRUE(azure->DeleteRemoteFileList(names)) << azure->GetLastErrorText();
    EXPECT_EQ(log.matching("Deleted file ").size(), 600u);
    ASSERT_TRUE(azure->GetRemoteFolderInfo("many", count, bytes, nullptr));
    EXPECT_EQ(count, 0u);
    // Gone names count as deleted.
    ASSERT_TRUE(azure->DeleteRemoteFileList({names[0], names[1]})) << azure->GetLastErrorText();
}

// A name with an empty segment after the container ("container//lead/f") is written as the
// blob "/lead/f", which the service lists at the top under the prefix "/", and "a//b" under
// "a//". A recursive listing, the folder totals and a recursive folder delete go down by the
// prefixes the service listed: they end, and see, count and remove those blobs.
TEST_F(AzureWritePeer, BlobsUnderEmptySegmentsAreListedCountedAndRemoved)
{
    const std::vector<std::string> blobs = {"/lead/f", "/lead//g", "a//b", "top"};
    auto store = Store();
    auto azure = Azure(m_sContainer);
    const auto writeAll = [&] {
        for (const std::string& blob : blobs)
            Write(*store, blob, "data of " + blob, kOpenNative);
    };
    writeAll();
    EXPECT_EQ(BlobTypes(*azure, "").size(), blobs.size()) << "one blob a name";

    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(store->GetFileList(m_sContainer, objects, folders, true, 0)) << store->GetLastErrorText();
    std::set<std::string> listed;
    for (const DZRFInfo& object : objects)
        listed.insert(object.m_sName);
    std::set<std::string> expected;
    for (const std::string& blob : blobs)
        expected.insert(m_sContainer + "/" + blob);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()),
              (std::set<std::string>{m_sContainer + "/", m_sContainer + "//lead", m_sContainer + "//lead/",
                                     m_sContainer + "/a", m_sContainer + "/a/"}));

    unsigned long long count = 0;
    unsigned long long bytes = 0;
    ASSERT_TRUE(azure->GetRemoteFolderInfo("", count, bytes, nullptr)) << azure->GetLastErrorText();
    EXPECT_EQ(count, blobs.size());

    // The tree walk that deletes in batches, then a recursive folder delete.
    std::vector<std::string> left;
    ASSERT_TRUE(azure->GetRemoteFileListAndDelete("", 3, left)) << azure->GetLastErrorText();
    ASSERT_TRUE(azure->DeleteRemoteFileList(left)) << azure->GetLastErrorText();
    EXPECT_TRUE(BlobTypes(*azure, "").empty());
    writeAll();
    ASSERT_TRUE(store->DeleteFolder(m_sContainer, true)) << store->GetLastErrorText();
    EXPECT_TRUE(BlobTypes(*azure, "").empty());
}

}  // namespace
