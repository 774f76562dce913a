// Information by HEAD on Blob and Azure Files, the SMB property headers of share files, the
// permission exchange with its caches, share snapshots, and copies between spellings of a name,
// against the loopback fakes.

#include "AzureTestSupport.h"

#include "support/FakeAzureFiles.h"
#include "support/StoredFiles.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

// The fake answers by method and path, so the two services are told apart by the host of the
// recorded request.
constexpr const char* kBlobHost = "acct.blob.core.windows.net";
constexpr const char* kFileHost = "acct.file.core.windows.net";
// The same moment as the Last-Modified date below, in the form with seven decimals that share
// snapshots use.
constexpr const char* kSnapshot = "2023-11-14T22:13:20.0000000Z";

// Fixture for tests that script each reply themselves: a test registers answers by method and
// path, makes a client for one of the two services, and then reads back what was sent. The caches
// are reset around each test because permissions and their keys are remembered outside the client
// object.
class AzureFiles : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    // The flag selects the service by the first label of the host: with true and "acct" the
    // address becomes "file.core.windows.net//acct". The root is spelt "Box" by default, and the
    // requests are expected under "/box".
    std::unique_ptr<TestAzure> Make(bool files, const std::string& account = "acct", const std::string& root = "Box")
    {
        auto azure = std::make_unique<TestAzure>(3, std::string(files ? "file" : "blob") + ".core.windows.net//" + account,
                                                 kAzureKey, root, 7, 1);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        azure->SetMaxRetry(1);
        return azure;
    }
    // The permission reply of a share for a key.
    void ServePermission(const std::string& path, const std::string& key, const std::string& permission)
    {
        // Key and permission are captured by value, because the handler is called long after this
        // function has returned.
        m_azure.https().on("GET", path, [key, permission](const RecordedRequest& r) {
            // A wrong key or a wrong query both get the 400 that the client turns into 44058, so a
            // lookup with a malformed query cannot pass for a good one.
            if (r.query != "comp=filepermission&restype=share" || r.header("x-ms-file-permission-key") != key)
                return AzureError(400, "FileInvalidPermissionKey");
            // The permission goes into the JSON as it is, so texts passed here must hold no quote
            // and no backslash.
            return AzureResponse(200, {{"Content-Type", "application/json"}},
                              "{\"permission\":\"" + permission + "\"}");
        });
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAzure m_azure;
};

// The same headers are served for an object and for the root on both services, so the cases differ
// only in what is sent and in the recorded name.
TEST_F(AzureFiles, InformationByHead)
{
    // The body of 12 characters is where the expected size of 12 comes from.
    const FakeResponse described =
        AzureResponse(200,
                   {{"ETag", "\"0x8DBE5\""},
                    {"Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT"},
                    {"Content-Type", "text/plain"},
                    {"Cache-Control", "no-cache"},
                    {"x-ms-meta-owner", "me"},
                    {"x-ms-access-tier", "Cool"},
                    {"x-ms-blob-type", "BlockBlob"}},
                   std::string(12, 'b'));
    m_azure.https().on("HEAD", "/box/d/f", described);
    m_azure.https().on("HEAD", "/box", described);
    struct Case {
        bool files;
        const char* name;
        const char* snapshot;
        const char* path;
        const char* query;
        const char* recordName;
    };
    // The root needs a restype, container for Blob and share for Files, while an object below it
    // needs none. A selected snapshot is added after the restype, or stands alone for an object.
    const Case cases[] = {
        {false, "d/f", "", "/box/d/f", "", "box/d/f"},
        {false, "", "", "/box", "restype=container", "box"},
        {true, "d/f", "", "/box/d/f", "", "box/d/f"},
        {true, "", "", "/box", "restype=share", "box"},
        {true, "d/f", kSnapshot, "/box/d/f", "sharesnapshot=2023-11-14T22:13:20.0000000Z", "box/d/f"},
        {true, "", kSnapshot, "/box", "restype=share&sharesnapshot=2023-11-14T22:13:20.0000000Z", "box"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.files ? "files " : "blob ") + c.name + " " + c.snapshot);
        m_azure.https().clearRequests();
        auto azure = Make(c.files);
        // Only the Files cases name a snapshot, since selecting one is refused for Blob.
        if (*c.snapshot != '\0') {
            ASSERT_TRUE(azure->SetSnapshot(c.snapshot, "ignored"));
        }
        DZRFInfo info;
        // Set beforehand to show that the call fills the record without clearing the tags already
        // in it.
        info.m_TagMap["kept"] = "yes";
        ASSERT_TRUE(azure->GetRemoteFileInfo(c.name, info)) << azure->GetLastErrorText();
        const auto sent = m_azure.To(c.files ? kFileHost : kBlobHost, "HEAD");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].path, c.path);
        EXPECT_EQ(sent[0].query, c.query);
        // The recorded name starts with the container or share in lower case, although the client
        // was made with "Box".
        EXPECT_EQ(info.m_sName, c.recordName);
        EXPECT_EQ(info.m_llSize, 12);
        // 14 November 2023, 22:13:20 GMT, in seconds since 1970.
        EXPECT_EQ(info.m_llModifiedTime, 1700000000);
        // The quotes that surround the header's value are removed.
        EXPECT_EQ(info.m_sETag, "0x8DBE5");
        EXPECT_EQ(info.m_sContentType, "text/plain");
        EXPECT_EQ(info.m_StandardHeaderMap.at("Cache-Control"), "no-cache");
        // The whole map is compared, so no other header may slip into the metadata. The prefix
        // "x-ms-meta-" is cut off the key, and for properties below it is "x-ms-".
        EXPECT_EQ(info.m_MetaDataMap, (std::map<std::string, std::string>{{"owner", "me"}}));
        EXPECT_EQ(info.m_PropertyMap.at("access-tier"), "Cool");
        EXPECT_EQ(info.m_PropertyMap.at("blob-type"), "BlockBlob");
        EXPECT_EQ(info.m_TagMap.at("kept"), "yes");
    }
}

// A directory is asked for with restype=directory even at the root of the share, where the plain
// information call uses restype=share.
TEST_F(AzureFiles, DirectoryInformation)
{
    m_azure.https().on("HEAD", "/box", AzureResponse(200, {{"x-ms-file-attributes", "Directory"}}));
    m_azure.https().on("HEAD", "/box/folder", AzureResponse(404));
    auto share = Make(true);
    DZRFInfo info;
    ASSERT_TRUE(share->GetRemoteDirectoryInfo("", info));
    ASSERT_TRUE(share->SetSnapshot(kSnapshot, ""));
    // The snapshot selected on the line before stays in force for later calls of this object, so
    // the second query carries it without being told.
    ASSERT_TRUE(share->GetRemoteDirectoryInfo("", info));
    const auto sent = m_azure.To(kFileHost);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].query, "restype=directory");
    EXPECT_EQ(sent[1].query, std::string("restype=directory&sharesnapshot=") + kSnapshot);
    EXPECT_EQ(info.m_PropertyMap.at("file-attributes"), "Directory");

    // A blob folder holding blobs is no object of its own.
    auto blob = Make(false);
    // The 404 has to come out as a failure that IsItemNotFound recognises, which lets a caller
    // tell a folder without a blob of its own from a real error. The request is a plain HEAD with
    // no restype.
    EXPECT_FALSE(blob->GetRemoteDirectoryInfo("folder", info));
    EXPECT_TRUE(blob->IsItemNotFound(blob->GetLastErrorCode()));
    EXPECT_EQ(m_azure.To(kBlobHost)[0].query, "");
}

// A HEAD on a share file gives only the key of its permission; the text behind it takes a second
// request to the share. The three files cover a key the share knows, one it refuses, and an empty
// one.
TEST_F(AzureFiles, PermissionBehindTheKeyOfAShareObject)
{
    ServePermission("/box", "K1", "O:BAG:SYD:(A;;FA;;;SY)");
    m_azure.https().on("HEAD", "/box/f", AzureResponse(200, {{"x-ms-file-permission-key", "K1"}}));
    m_azure.https().on("HEAD", "/box/g", AzureResponse(200, {{"x-ms-file-permission-key", "K2"}}));
    m_azure.https().on("HEAD", "/box/h", AzureResponse(200, {{"x-ms-file-permission-key", ""}}));
    auto azure = Make(true);
    // The record is new in each round, so the permission found in the second round cannot be left
    // over from the first.
    for (int round = 0; round < 2; ++round) {
        DZRFInfo info;
        ASSERT_TRUE(azure->GetRemoteFileInfo("f", info)) << azure->GetLastErrorText();
        EXPECT_EQ(info.m_PropertyMap.at("file-permission"), "O:BAG:SYD:(A;;FA;;;SY)");
    }
    EXPECT_EQ(m_azure.To(kFileHost, "GET").size(), 1u) << "the second lookup comes from the cache";

    DZRFInfo unknown;
    // The HEAD for "g" succeeds and only the lookup of K2 fails, and that is enough to fail the
    // whole call.
    EXPECT_FALSE(azure->GetRemoteFileInfo("g", unknown));
    EXPECT_EQ(azure->GetLastErrorCode(), 44058u);
    EXPECT_EQ(unknown.m_PropertyMap.at("file-permission-key"), "K2") << "filled before the lookup failed";

    m_azure.https().clearRequests();
    DZRFInfo none;
    ASSERT_TRUE(azure->GetRemoteFileInfo("h", none));
    // An empty key is no error: the call succeeds, asks the share nothing, and leaves the
    // permission out instead of storing an empty one.
    EXPECT_EQ(none.m_PropertyMap.count("file-permission"), 0u);
    EXPECT_TRUE(m_azure.To(kFileHost, "GET").empty());
}

// Headers are built in two steps: GetAzureFileHeader writes the lines that the information
// supplies, then SetAzureFileRequiredHeader adds those still missing. The order matters, because
// the second step looks at what the first one wrote.
TEST_F(AzureFiles, SmbHeaderLinesOfCreatesAndUpdates)
{
    DZRFInfo info;
    info.m_PropertyMap = {{"file-attributes", "ReadOnly|Archive"},
                          {"file-creation-time", "2023-11-14T22:13:20.0000000Z"},
                          {"file-last-write-time", "2023-11-15T22:13:20.0000000Z"},
                          {"file-permission", "O:BAG:SY"}};
    auto share = Make(true);
    std::string created = share->GetAzureFileHeader(true, info);
    // For a create the attributes are left out although the information holds "ReadOnly|Archive";
    // the update below does send them. Lines are joined by a single line feed, with none after the
    // last.
    EXPECT_EQ(created, "x-ms-file-creation-time: 2023-11-14T22:13:20.0000000Z\n"
                       "x-ms-file-last-write-time: 2023-11-15T22:13:20.0000000Z\n"
                       "x-ms-file-permission: O:BAG:SY");
    share->SetAzureFileRequiredHeader(true, created);
    // Of the required lines only the attributes were missing, so just that one is appended, with
    // the line feed that separates it from the text before.
    EXPECT_TRUE(created.ends_with("\nx-ms-file-attributes: None")) << created;
    EXPECT_EQ(share->GetAzureFileHeader(false, info),
              "x-ms-file-attributes: ReadOnly|Archive\n"
              "x-ms-file-creation-time: 2023-11-14T22:13:20.0000000Z\n"
              "x-ms-file-last-write-time: 2023-11-15T22:13:20.0000000Z\n"
              "x-ms-file-permission: O:BAG:SY");

    // A value that would end its line early is left out.
    info.m_PropertyMap["file-creation-time"] = "now\r\nx-ms-evil: 1";
    EXPECT_EQ(share->GetAzureFileHeader(false, info).find("evil"), std::string::npos);

    struct Case {
        bool create;
        std::string headers;
        std::string expected;
    };
    // A create falls back to inherit, None and now, an update to preserve throughout. A permission
    // key fills the place of the permission, so no "inherit" is added beside it, and a complete
    // set comes back unchanged.
    const Case cases[] = {
        {true, "",
         "x-ms-file-permission: inherit\nx-ms-file-attributes: None\nx-ms-file-creation-time: now\n"
         "x-ms-file-last-write-time: now"},
        {false, "",
         "x-ms-file-permission: preserve\nx-ms-file-attributes: preserve\nx-ms-file-creation-time: preserve\n"
         "x-ms-file-last-write-time: preserve"},
        {true, "x-ms-file-permission-key: 123",
         "x-ms-file-permission-key: 123\nx-ms-file-attributes: None\nx-ms-file-creation-time: now\n"
         "x-ms-file-last-write-time: now"},
        {false,
         "x-ms-file-permission: p\nx-ms-file-attributes: None\nx-ms-file-creation-time: t\nx-ms-file-last-write-time: w",
         "x-ms-file-permission: p\nx-ms-file-attributes: None\nx-ms-file-creation-time: t\nx-ms-file-last-write-time: w"},
    };
    for (const Case& c : cases) {
        // The call edits its argument in place, so each case works on a copy.
        std::string headers = c.headers;
        share->SetAzureFileRequiredHeader(c.create, headers);
        EXPECT_EQ(headers, c.expected);
    }

    auto blob = Make(false);
    // For Blob the same information gives no lines at all, and that is not an error; the two
    // permission calls, in contrast, fail with 789.
    EXPECT_EQ(blob->GetAzureFileHeader(true, info), "");
    std::string text;
    EXPECT_FALSE(blob->CreatePermission("box", "p", text));
    EXPECT_EQ(blob->GetLastErrorCode(), 789u);
    EXPECT_EQ(blob->GetLastErrorText(), "DZRFMSAzure::CreatePermission() - only supported for Azure File");
    EXPECT_FALSE(blob->GetPermission("box", "k", text));
    EXPECT_EQ(blob->GetLastErrorText(), "DZRFMSAzure::GetPermission() - only supported for Azure File");
    // The count is not reset anywhere in this test, so it also shows that building the share's
    // headers sent nothing: the permission was short enough to travel in its line.
    EXPECT_EQ(m_azure.https().requestCount(), 0u);
}

// A permission of up to 8192 characters is sent in the header itself. A longer one is first stored
// in the share by a PUT, and the header then carries the key from the reply, which is remembered
// for the next file.
TEST_F(AzureFiles, LongPermissionsGoByKeyAndAreCreatedOncePerShare)
{
    int created = 0;
    m_azure.https().on("PUT", "/box", [&](const RecordedRequest& r) {
        ++created;
        EXPECT_EQ(r.query, "comp=filepermission&restype=share");
        // The key carries the number of the create, so a repeated create would show up as "key-2"
        // in the header.
        return AzureResponse(201, {{"x-ms-file-permission-key", "key-" + std::to_string(created)}});
    });
    auto share = Make(true);
    DZRFInfo info;
    // Exactly at the limit, so it still goes inline and no create is sent.
    info.m_PropertyMap["file-permission"] = std::string(8192, 'p');
    EXPECT_EQ(share->GetAzureFileHeader(true, info), "x-ms-file-permission: " + std::string(8192, 'p'));
    EXPECT_EQ(created, 0);

    // Five characters and 8190 more make 8195, which is over the limit. The quote and the
    // backslash are there to test the JSON escaping below.
    const std::string longer = "O:\"q\\" + std::string(8190, 'p');
    info.m_PropertyMap["file-permission"] = longer;
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(share->GetAzureFileHeader(true, info), "x-ms-file-permission-key: key-1");
    EXPECT_EQ(created, 1) << "the second write of the same text in the share sends nothing";
    const auto sent = m_azure.To(kFileHost, "PUT");
    ASSERT_EQ(sent.size(), 1u);
    // The quote and the backslash each gain a backslash in front; unescaped, the quote would end
    // the JSON string early.
    EXPECT_EQ(sent[0].body, "{ \"Permission\": \"O:\\\"q\\\\" + std::string(8190, 'p') + "\" }");

    // A reply without a key leaves no cache entry; the create is logged and the line left out.
    m_azure.https().on("PUT", "/box", AzureResponse(201));
    // One more character makes it a text that has not been stored yet. The earlier one would be
    // answered from the cache, and the reply without a key would not be met.
    info.m_PropertyMap["file-permission"] = longer + "x";
    std::string key;
    EXPECT_FALSE(share->CreatePermission("box", longer + "x", key));
    EXPECT_EQ(share->GetLastErrorCode(), 44120u);
    EXPECT_EQ(share->GetLastErrorText(), "DZRFMSAzure::CreatePermission() - permission key not found");
    EXPECT_EQ(share->GetAzureFileHeader(true, info), "");
    // The first create, the direct call and the header's own attempt make 3. The last one shows
    // that a failed create is tried again instead of being remembered.
    EXPECT_EQ(m_azure.To(kFileHost, "PUT").size(), 3u);
}

// Two clients ask for the same key "K", each in its own share, and have to get their own share's
// text. The rest of the test takes the ways a lookup can fail, each of which has to leave a
// distinct trace in code, text or request count.
TEST_F(AzureFiles, PermissionCachesKeepAccountAndShareApart)
{
    // Account "ab" with share "c" and account "a" with share "bc" spell the same joined text.
    ServePermission("/c", "K", "of-ab");
    ServePermission("/bc", "K", "of-a");
    auto first = Make(true, "ab", "c");
    auto second = Make(true, "a", "bc");
    std::string permission;
    ASSERT_TRUE(first->GetPermission("c", "K", permission));
    EXPECT_EQ(permission, "of-ab");
    // Were the cache keyed by account and share simply joined, both would be "abc" and this would
    // return "of-ab" without a request.
    ASSERT_TRUE(second->GetPermission("bc", "K", permission));
    EXPECT_EQ(permission, "of-a");

    // A key that the share does not hold, and one that would end its header line early.
    EXPECT_FALSE(first->GetPermission("c", "other", permission));
    EXPECT_EQ(first->GetLastErrorCode(), 44058u);
    // Taken before the call, so the comparison shows that a key holding a line break is refused
    // before anything is sent. It gets the same 44058 as a key the share does not know.
    const size_t sent = m_azure.https().requestCount();
    EXPECT_FALSE(first->GetPermission("c", "K\r\nx-ms-evil: 1", permission));
    EXPECT_EQ(first->GetLastErrorCode(), 44058u);
    EXPECT_EQ(m_azure.https().requestCount(), sent);

    // A share that answers without the permission.
    m_azure.https().on("GET", "/c", AzureResponse(200, {}, "{}"));
    // K3 has not been asked for before. "K" would still be answered from the cache and the changed
    // reply would go unseen.
    EXPECT_FALSE(first->GetPermission("c", "K3", permission));
    EXPECT_EQ(first->GetLastErrorCode(), 44120u);
    EXPECT_EQ(first->GetLastErrorText(), "DZRFMSAzure::GetPermission() - permission not found");

    // A create whose information carries a key that this share does not hold gets the default.
    DZRFInfo foreign;
    foreign.m_PropertyMap["file-permission-key"] = "unknown";
    // The unusable key is left out instead of being sent, which leaves the permission open for the
    // default of the next step. Sent as it stood, it would have kept "inherit" from being added.
    std::string headers = first->GetAzureFileHeader(true, foreign);
    first->SetAzureFileRequiredHeader(true, headers);
    EXPECT_TRUE(headers.starts_with("x-ms-file-permission: inherit")) << headers;
}

// Creates, deletes and selects snapshots on one client. Creating does not select, deleting treats
// a missing snapshot as done, and a selection applies to later reads until an empty one takes it
// back.
TEST_F(AzureFiles, ShareSnapshots)
{
    // The first create gets an id and the second a 201 without one, so the order of the two calls
    // below matters.
    m_azure.https().on("PUT", "/myshare",
                       Sequence({AzureResponse(201, {{"x-ms-snapshot", kSnapshot}}), AzureResponse(201)}));
    m_azure.https().on("DELETE", "/myshare", AzureError(404, "ShareSnapshotNotFound"));
    m_azure.https().on("GET", "/box/f", AzureResponse(200, {}, "data"));
    auto share = Make(true);
    std::string id;
    // The share is named "MyShare" and found under "/myshare", so the name is lowered before it
    // goes into the path.
    ASSERT_TRUE(share->CreateSnapshot("MyShare", id)) << share->GetLastErrorText();
    EXPECT_EQ(id, kSnapshot);
    // Filled beforehand, so that an empty result has to come from the call.
    std::string selected = "x";
    ASSERT_TRUE(share->GetSnapshotName(selected));
    EXPECT_EQ(selected, "") << "a new snapshot is not selected";
    const auto created = m_azure.To(kFileHost, "PUT");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].query, "comp=snapshot&restype=share");

    // The status alone is not enough: without the id in the reply the caller could not address the
    // snapshot, so the call fails and also empties the id left from the first create.
    EXPECT_FALSE(share->CreateSnapshot("myshare", id));
    EXPECT_EQ(share->GetLastErrorCode(), 44120u);
    EXPECT_EQ(share->GetLastErrorText(), "CreateSnapshot() failed with no DataTime returned.");
    EXPECT_EQ(id, "");

    EXPECT_TRUE(share->DeleteSnapshot("MyShare", kSnapshot)) << "a snapshot already gone counts as deleted";
    EXPECT_EQ(m_azure.To(kFileHost, "DELETE")[0].query, std::string("restype=share&sharesnapshot=") + kSnapshot);

    char buffer[4];
    long long read = 0;
    // The order shows both directions: first the snapshot is selected and read, then the empty
    // selection returns the same object to the live share, whose query is empty.
    for (const std::string& selection : {std::string(kSnapshot), std::string()}) {
        m_azure.https().clearRequests();
        ASSERT_TRUE(share->SetSnapshot(selection, "ignored"));
        ASSERT_TRUE(share->ReadRemoteFile("f", "", 0, buffer, 4, read)) << share->GetLastErrorText();
        EXPECT_EQ(m_azure.To(kFileHost, "GET")[0].query, selection.empty() ? "" : "sharesnapshot=" + selection);
    }

    auto blob = Make(false);
    m_azure.https().clearRequests();
    // For Blob the calls that create, delete or select a snapshot are refused with 789 before
    // anything is sent, each naming itself in the text. Asking for the selected name still
    // succeeds and gives an empty one.
    EXPECT_FALSE(blob->CreateSnapshot("box", id));
    EXPECT_EQ(blob->GetLastErrorText(), "CreateSnapshot - only support for Azure File");
    EXPECT_FALSE(blob->DeleteSnapshot("box", kSnapshot));
    EXPECT_EQ(blob->GetLastErrorText(), "DeleteSnapshot - only support for Azure File");
    EXPECT_FALSE(blob->SetSnapshot(kSnapshot, ""));
    EXPECT_EQ(blob->GetLastErrorText(), "SetSnapshot - only support for Azure File");
    EXPECT_EQ(blob->GetLastErrorCode(), 789u);
    EXPECT_TRUE(blob->GetSnapshotName(selected));
    EXPECT_EQ(selected, "");
    EXPECT_EQ(m_azure.https().requestCount(), 0u);
}

// A delete that names no snapshot would address the share itself: it is refused unsent.
TEST_F(AzureFiles, ASnapshotDeleteWithoutAnIdSendsNothing)
{
    // The share would accept the delete with 202, so only the refusal inside the client keeps the
    // request count at 0.
    m_azure.https().on("DELETE", "/myshare", AzureResponse(202));
    auto share = Make(true);
    EXPECT_FALSE(share->DeleteSnapshot("MyShare", ""));
    EXPECT_EQ(share->GetLastErrorCode(), 103u);
    // DeleteSnapshot counts a not-found answer as deleted, so the refusal must not carry a code
    // that a caller could read the same way.
    EXPECT_FALSE(share->IsItemNotFound(share->GetLastErrorCode()));
    EXPECT_EQ(m_azure.https().requestCount(), 0u);
}

// On the stateful share service, which makes no directory by itself.
class AzureShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAzureCaches();
        m_share.addShare("box");
    }
    void TearDown() override
    {
        // Checked after every test of this fixture: a test fails if the fake refused a request,
        // even when the client recovered from it and the call succeeded.
        EXPECT_EQ(m_share.refused(), std::vector<std::string>{});
        ResetAzureCaches();
    }
    std::unique_ptr<TestAzure> Make(const std::string& root)
    {
        // The address comes from the fake itself, and the root is left to the test, since an empty
        // one changes how names are read.
        auto azure = std::make_unique<TestAzure>(35, FakeAzureFiles::Account(), kAzureKey, root, 7, 1);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        azure->SetMaxRetry(0);
        return azure;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAzureFiles m_share;
};

TEST_F(AzureShare, FilesAndDirectoriesAreMadeBelowTheirMissingParents)
{
    auto azure = Make("box");
    // Neither "a" nor "a/b" exists yet, and the fake makes no parent by itself, so the client has
    // to create both before the file.
    std::string name = "a/b/c.bin";
    std::string etag;
    ASSERT_TRUE(azure->SendRemoteFile("data", "", 0, 4, name, "", 0, etag)) << azure->GetLastErrorText();
    ASSERT_TRUE(azure->CreateRemoteFolderWithInfo("x/y", DZRFInfo())) << azure->GetLastErrorText();
    EXPECT_EQ(m_share.content("box", "a/b/c.bin"), "data");
    EXPECT_TRUE(m_share.isDirectory("box", "x/y"));

    // Addressed without a root folder, a name starts with its share, which is no directory.
    auto account = Make("");
    name = "box/q/r.bin";
    ASSERT_TRUE(account->SendRemoteFile("more", "", 0, 4, name, "", 0, etag)) << account->GetLastErrorText();
    EXPECT_EQ(m_share.content("box", "q/r.bin"), "more");
    // The complete list is compared: each missing parent was made, and no directory called "box"
    // appeared inside the share from the name that started with it.
    EXPECT_EQ(m_share.paths("box"), (std::vector<std::string>{"a", "a/b", "a/b/c.bin", "q", "q/r.bin", "x", "x/y"}));
}

// Azure Files takes names without regard to case and drops the dots that end a name; a run of
// "/" is one separator, and share names are lower case. A copy between spellings of one name has
// nothing to do, and asks for no change. Letters outside ASCII are one where Unicode's case
// mappings make them one; where one mapping does and the other does not, the copy is refused.
// Between two names, it copies.
TEST_F(AzureShare, ACopyBetweenSpellingsOfANameLeavesTheFile)
{
    TempDir work;
    auto azure = Make("box");
    azure->SetUserWriteFolder(work.path());
    // Describes the share as text: each path with the digest of its content, then the number of
    // requests that could change something. The count catches a file rewritten with the same
    // bytes, which the digests alone would miss. It grows over the whole test, so it has meaning
    // only when two results are compared.
    const auto snapshot = [this]() {
        std::string state;
        for (const std::string& path : m_share.paths("box"))
            state += path + " " + Md5Hex(m_share.content("box", path)) + "\n";
        size_t changes = 0;
        for (const RecordedRequest& request : m_share.https().requests())
            changes += request.method != "GET" && request.method != "HEAD" ? 1 : 0;
        return state + std::to_string(changes) + " changes asked\n";
    };
    // The pairs cover a doubled separator, letter case in the path and in the share, and dots at
    // the end of both a directory and a file. The last pair names another file and has to copy,
    // which shows that the check is not simply refusing everything.
    CheckCopiesBetweenSpellings(*azure, "box/d/f",
                                {{"box/d/f", "box/d//f", SpellingCopy::NothingToDo},
                                 {"box/D/F", "box/d/f", SpellingCopy::NothingToDo},
                                 {"box/d/f", "BOX/d/f", SpellingCopy::NothingToDo},
                                 {"box/d/f", "box/d./f..", SpellingCopy::NothingToDo},
                                 {"box/d/f", "box/d/g", SpellingCopy::Copied}},
                                snapshot, 1);
    // The two bytes are the UTF-8 form of a with two dots above it. It is a different letter from
    // plain "a", so this is a real copy and not a change of spelling.
    CheckCopiesBetweenSpellings(*azure, "box/d/\xC3\xA4", {{"box/d/\xC3\xA4", "box/d/a", SpellingCopy::Copied}},
                                snapshot, 1);
    CheckCopiesBetweenSpellingsOutsideAscii(*azure, "box/d", snapshot, 1);
}

// A share's list removal removes a file's pieces directory by directory: an entry a listing names
// with a ".." segment is never sent, and the removal that leaves it fails naming it.
TEST_F(AzureShare, AListRemovalThatLeavesEntriesSaysSo)
{
    TempDir work;
    auto azure = Make("box");
    azure->SetUserWriteFolder(work.path());
    // Writes 3082 bytes as a stored file, which puts its pieces into "d/f.FOLDER" and its size
    // record into "d/f.SIZE". The checks at the end look for both.
    ASSERT_TRUE(WriteStoredFile(*azure, "box/d/f", Pattern(3 * 1024 + 10, 3), false, 1));
    std::string etag;
    // Three extra files next to the pieces: one in the folder itself and two in a sub-directory,
    // of which "z" keeps its name and can be removed as usual.
    for (std::string name : {"d/f.FOLDER/dotA", "d/f.FOLDER/s/dotB", "d/f.FOLDER/s/z"})
        ASSERT_TRUE(azure->SendRemoteFile("x", "", 0, 1, name, "", 0, etag)) << azure->GetLastErrorText();
    // Only the listing replies are altered. The share still holds dotA and dotB, but the client is
    // told names that lead out of the folder, "../victim" and "../../victim3".
    m_share.https().rewriteListingPages(
        [](const RecordedRequest& r) { return r.method == "GET" && r.query.find("comp=list") != std::string::npos; },
        {{"dotA", "../victim"}, {"dotB", "../../victim3"}});
    EXPECT_FALSE(azure->RemoveFileList({"box/d/f"}));
    m_share.https().rewriteListingPages({}, {});
    EXPECT_EQ(azure->GetLastErrorCode(), 44046u) << azure->GetLastErrorText();
    // The count is taken over the whole tree: dotA in the folder and dotB in its sub-directory
    // make 2, while "z" is not among them.
    EXPECT_NE(azure->GetLastErrorText().find("still has 2 entries that the store will not act on"), std::string::npos)
        << azure->GetLastErrorText();
    // The text "victim" is part of both altered names, so one search covers them, for every method
    // and not just for deletes.
    for (const RecordedRequest& request : m_share.https().requests())
        EXPECT_EQ(request.path.find("victim"), std::string::npos) << request.method << " " << request.path;
    const std::vector<std::string> paths = m_share.paths("box");
    // The entry that could not be named is still there, while the first piece and the size record
    // are gone: the removal went on past it and failed only at the end.
    EXPECT_TRUE(std::find(paths.begin(), paths.end(), "d/f.FOLDER/dotA") != paths.end());
    EXPECT_TRUE(std::find(paths.begin(), paths.end(), "d/f.FOLDER/0") == paths.end());
    EXPECT_TRUE(std::find(paths.begin(), paths.end(), "d/f.SIZE") == paths.end());
}

}  // namespace
