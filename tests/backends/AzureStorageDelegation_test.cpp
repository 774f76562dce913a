// A storage-account object's object operations, carried out by inner objects of the account on a
// fake storage service: names go to their own container (also from two threads at once and in one
// list delete), listings come back under the account root, uploads and parts carry the open
// file's state, the refusals of names that cannot be served, whether two names are one file, and
// a list removal that leaves blobs it may not name.

#include "AzureStorageTestSupport.h"
#include "ListRemovalTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace dzrf_test;

namespace {

// The blob endpoint's host name, which serves both as the root given to type 500 objects and as
// the prefix expected on the names they return. The file service tests pass the short form "alpha"
// with type 502 instead.
const std::string kAlphaRoot = "alpha.blob.core.windows.net";

// The blob and file services of account alpha: containers box1 and box2, one blob "a" in each.
class FakeAccountStorage {
public:
    // Requests are matched from the most specific to the least: listings first, then container
    // HEAD and PUT, then DELETE. Whatever is left gets a 201, so an unforeseen request looks like
    // a success here; tests have to check the recorded requests, not just the return value.
    FakeResponse operator()(const RecordedRequest& request)
    {
        // TwoContainersWrittenAtOnce sends from two threads, and both the reads and the insert
        // below touch m_containers.
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto query = QueryParameters(request.query);
        const std::string path = PercentDecoded(request.path);
        const bool container = query.count("restype") != 0 && query.at("restype") == "container";
        if (request.method == "GET" && query.count("comp") != 0 && query.at("comp") == "list") {
            // A list request without restype=container asks for the account's containers; with it,
            // for the blobs of one container. The empty NextMarker in both answers ends the
            // listing after one page.
            if (!container) {
                std::string body = "<EnumerationResults><Containers>";
                for (const std::string& name : m_containers)
                    body += "<Container><Name>" + name + "</Name></Container>";
                return AzureResponse(200, {{"Content-Type", "application/xml"}},
                                     body + "</Containers><NextMarker/></EnumerationResults>");
            }
            // Every container gives the same answer, whatever its name: one blob "a" of 3 bytes.
            // Tests that add up totals count on one file and 3 bytes for each container.
            return AzureResponse(200, {{"Content-Type", "application/xml"}},
                                 "<EnumerationResults><Blobs><Blob><Name>a</Name><Properties><Content-Length>3"
                                 "</Content-Length></Properties></Blob></Blobs><NextMarker/></EnumerationResults>");
        }
        // The decoded path starts with "/", so substr(1) leaves the container name: "/box9"
        // becomes "box9", is not in the set and gets a 404.
        if (container && request.method == "HEAD")
            return m_containers.contains(path.substr(1)) ? AzureResponse(200) : AzureError(404, "ContainerNotFound");
        // Creation falls through to the 201 below. Inserting a name that is already there changes
        // nothing, so creating a container twice also succeeds.
        if (container && request.method == "PUT")
            m_containers.insert(path.substr(1));
        // Only the answer is given: a deleted container stays in m_containers and would still be
        // listed afterwards.
        if (request.method == "DELETE")
            return AzureResponse(202);
        return AzureResponse(201, {{"ETag", "\"0x1\""}});
    }

private:
    std::mutex m_Mutex;
    // A std::set lists its names in sorted order, and the expected results rely on box1 coming
    // before box2.
    std::set<std::string> m_containers = {"box1", "box2"};
};

// Objects from Make() send through m_manager, which passes storage requests to its m_storage hook.
// A test changes the service's behaviour by replacing that hook, and can still forward to the
// fixture's own m_storage for everything else.
class AzureStorageDelegation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAzureStorageCaches();
        // The lambda refers to the fixture's fake instead of copying it: the fake holds a mutex
        // and cannot be copied, and its set of containers must be the one shared by all requests.
        m_manager.m_storage = [this](const RecordedRequest& request) { return m_storage(request); };
    }
    void TearDown() override { ResetAzureStorageCaches(); }

    std::unique_ptr<TestAzureStorage> Make(int type, const std::string& root)
    {
        auto object = std::make_unique<TestAzureStorage>(type, kManagerAccount, "s3cret", root, 7, 1);
        // EXPECT and not ASSERT, because ASSERT macros return without a value and so cannot be
        // used in a function that returns one.
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(0);
        return object;
    }
    // Decoded paths of the recorded requests with this method, in the order in which they were
    // recorded.
    std::vector<std::string> Paths(const std::string& method)
    {
        std::vector<std::string> paths;
        for (const RecordedRequest& r : m_manager.StorageRequests(method))
            paths.push_back(PercentDecoded(r.path));
        return paths;
    }

    FakeClock m_clock;
    FakeAccountStorage m_storage;
    // Declared after m_storage and so destroyed before it, since the hook set in SetUp() refers to
    // that member.
    FakeResourceManager m_manager{{{"alpha", "rg-one", kAzureKey, true, true, {}}}};
};

TEST_F(AzureStorageDelegation, ListingsComeBackUnderTheAccountRoot)
{
    auto object = Make(500, kAlphaRoot);
    std::vector<DZRFInfo> files;
    // The entry put in beforehand shows that a listing appends to the caller's vector and does not
    // clear it.
    std::vector<std::string> folders = {"kept"};
    ASSERT_TRUE(object->GetRemoteFileList("", files, folders, false, false)) << object->GetLastErrorText();
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(folders, (std::vector<std::string>{"kept", kAlphaRoot + "/box1", kAlphaRoot + "/box2"}));

    folders.clear();
    ASSERT_TRUE(object->GetRemoteFileList("box2", files, folders, false, false)) << object->GetLastErrorText();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sName, kAlphaRoot + "/box2/a");
    // Both listings of this test are in here, the account's at index 0 and box2's at index 1.
    const auto lists = m_manager.StorageRequests("GET");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[1].header("Host"), kAlphaRoot);
    EXPECT_EQ(lists[1].path, "/box2");
    EXPECT_TRUE(lists[1].header("Authorization").starts_with("SharedKey alpha:"));
}

TEST_F(AzureStorageDelegation, TheAccountsTotalsAddUpEveryContainer)
{
    auto object = Make(500, kAlphaRoot);
    unsigned long long count = 1;  // added to, not reset
    unsigned long long bytes = 10;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFolderInfoAndDelete("", count, bytes, &names, false)) << object->GetLastErrorText();
    // One blob of 3 bytes in each of two containers, on top of the starting values: 1 + 2 = 3
    // files and 10 + 2 * 3 = 16 bytes.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(names, (std::vector<std::string>{kAlphaRoot + "/box1/a", kAlphaRoot + "/box2/a"}));
}

TEST_F(AzureStorageDelegation, AFailedContainerFailsTheAccountsWalk)
{
    // The first container's listing is refused; the walk still counts the second.
    m_manager.m_storage = [this](const RecordedRequest& request) {
        // Only box1's own listing has this exact path; the account's list of containers is still
        // answered by the fake, so the walk gets as far as the containers.
        if (request.method == "GET" && PercentDecoded(request.path) == "/box1")
            return AzureError(403, "AuthorizationFailure", "denied");
        return m_storage(request);
    };
    auto object = Make(500, kAlphaRoot);
    unsigned long long count = 0;
    unsigned long long bytes = 0;
    std::vector<std::string> names;
    EXPECT_FALSE(object->GetRemoteFolderInfoAndDelete("", count, bytes, &names, true));
    EXPECT_NE(object->GetLastErrorCode(), 0u);
    // The call returns false, yet the results of the container that could be read are filled in. A
    // caller must go by the return value, not by whether there are names.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(names, (std::vector<std::string>{kAlphaRoot + "/box2/a"}));

    // The names a list delete takes: as the account names its files, the container first.
    names.clear();
    EXPECT_FALSE(object->GetRemoteFileListAndDelete("", 100, names));
    EXPECT_EQ(names, (std::vector<std::string>{"box2/a"}));
}

TEST_F(AzureStorageDelegation, AListDeleteGoesToEachNamesContainer)
{
    auto object = Make(500, kAlphaRoot);
    // The names alternate between containers, while the deletes expected below are grouped: both
    // of box1's in their given order, then box2's.
    ASSERT_TRUE(object->DeleteRemoteFileList({"box1/a", "box2/b", "box1/dir/c"}))
        << object->GetLastErrorText();
    EXPECT_EQ(Paths("DELETE"), (std::vector<std::string>{"/box1/a", "/box1/dir/c", "/box2/b"}));
}

TEST_F(AzureStorageDelegation, TwoContainersWrittenAtOnce)
{
    // One object is shared by both threads on purpose; name and etag are local to each iteration,
    // so the object is all they have in common.
    auto object = Make(500, kAlphaRoot);
    constexpr int kEach = 12;
    const auto writer = [&object](const std::string& container) {
        for (int i = 0; i < kEach; ++i) {
            std::string name = container + "/f" + std::to_string(i);
            std::string etag;
            EXPECT_TRUE(object->SendRemoteFile("abc", "", 0, 3, name, "", 0, etag)) << object->GetLastErrorText();
        }
    };
    std::thread first(writer, "box1");
    std::thread second(writer, "box2");
    first.join();
    second.join();
    // The threads may interleave in any order, so the paths are compared as a set. Both threads
    // use the same file names, f0 to f11, so a name sent to the wrong container would coincide
    // with the other thread's and leave fewer than 2 * 12 = 24 paths.
    std::set<std::string> paths;
    for (const std::string& path : Paths("PUT"))
        paths.insert(path);
    ASSERT_EQ(paths.size(), 2u * kEach);
    for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(paths.contains("/box1/f" + std::to_string(i)));
        EXPECT_TRUE(paths.contains("/box2/f" + std::to_string(i)));
    }
}

TEST_F(AzureStorageDelegation, UploadsCarryTheOpenFilesBlobType)
{
    const struct {
        int64_t pageMode;
        const char* blobType;
    } cases[] = {{0, "BlockBlob"}, {1, "PageBlob"}, {2, "AppendBlob"}};
    auto object = Make(500, kAlphaRoot);
    for (const auto& c : cases) {
        // Without this, puts[0] would still be the first case's request in the later rounds.
        m_manager.https().clearRequests();
        object->SetOpenFileState(c.pageMode, 4194304, 512, 512);
        std::string name = "box1/typed";
        std::string etag;
        // Page blobs are written in whole pages of 512 bytes, so this length suits all three blob
        // types.
        const std::string data(512, 'p');
        ASSERT_TRUE(object->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag))
            << object->GetLastErrorText();
        const auto puts = m_manager.StorageRequests("PUT");
        ASSERT_FALSE(puts.empty());
        // Only the first PUT is checked, the one that must carry the type; page and append blobs
        // are created first and get their data in later requests.
        EXPECT_EQ(puts[0].header("x-ms-blob-type"), c.blobType) << "page mode " << c.pageMode;
    }
}

TEST_F(AzureStorageDelegation, ShareFilePartsLandAtTheirOffsets)
{
    auto object = Make(502, "alpha");
    object->SetCurrentFile("share/dir/f");
    // The second argument is the part size, from which a part's offset follows; the 10485760 is
    // the full file size that the first PUT must announce.
    object->SetOpenFileState(3, 4194304, 10485760, 10485760);
    ASSERT_TRUE(object->InitMulitpartUpload()) << object->GetLastErrorText();
    const std::string data(1000, 'x');
    std::string text;
    // Part numbers count from 0, so part 1 starts at 1 * 4194304, and its 1000 bytes end at
    // 4194304 + 1000 - 1 = 4195303, the range expected below.
    ASSERT_TRUE(object->UploadSinglePart(data.data(), "", 1, 0, data.size(), "", text)) << object->GetLastErrorText();

    const auto puts = m_manager.StorageRequests("PUT");
    // The first PUT creates the file at its full size and the last writes the part; other requests
    // in between would be accepted.
    ASSERT_GE(puts.size(), 2u);
    EXPECT_EQ(puts[0].header("Host"), "alpha.file.core.windows.net");
    EXPECT_EQ(puts[0].path, "/share/dir/f");
    EXPECT_EQ(puts[0].header("x-ms-content-length"), "10485760");
    EXPECT_EQ(puts.back().header("x-ms-range"), "bytes=4194304-4195303");
}

TEST_F(AzureStorageDelegation, CompletionSendsThePartsTheEngineRecorded)
{
    auto object = Make(500, kAlphaRoot);
    object->SetCurrentFile("box1/big");
    object->SetOpenFileState(0, 4194304, 8388608, 8388608);
    // Nothing is uploaded in this test: the recorded fragments alone must make up the block list,
    // joined in order of part number with nothing between them.
    object->RecordPart(0, "<Latest>QUFB</Latest>");
    object->RecordPart(1, "<Latest>QkJC</Latest>");
    ASSERT_TRUE(object->CompleteMulitpart()) << object->GetLastErrorText();
    const auto puts = m_manager.StorageRequests("PUT");
    ASSERT_FALSE(puts.empty());
    EXPECT_EQ(puts[0].path, "/box1/big");
    EXPECT_EQ(QueryParameters(puts[0].query)["comp"], "blocklist");
    EXPECT_NE(puts[0].body.find("<Latest>QUFB</Latest><Latest>QkJC</Latest>"), std::string::npos) << puts[0].body;
}

TEST_F(AzureStorageDelegation, FoldersAndContainers)
{
    auto object = Make(500, kAlphaRoot);
    int status = 0;
    ASSERT_TRUE(object->GetFolderStatus(kAlphaRoot + "/box1", status)) << object->GetLastErrorText();
    EXPECT_EQ(status, 1);
    // A missing container is not an error: the call still succeeds, and only the status tells 1
    // (there) from 2 (not there).
    ASSERT_TRUE(object->GetFolderStatus(kAlphaRoot + "/box9", status)) << object->GetLastErrorText();
    EXPECT_EQ(status, 2);

    // A folder in a container that is not there: the container is made first.
    ASSERT_TRUE(object->CreateRemoteFolderWithInfo("box3/dir", DZRFInfo())) << object->GetLastErrorText();
    const auto made = m_manager.StorageRequests("PUT");
    // Exactly one PUT, for the container; the folder "dir" itself sends none.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].path, "/box3");

    // A container alone: nothing to send.
    m_manager.https().clearRequests();
    std::string name = "box1";
    std::string etag;
    // A name without a blob part is reported as success although no request of any method goes
    // out.
    EXPECT_TRUE(object->SendRemoteFile("x", "", 0, 1, name, "", 0, etag));
    EXPECT_TRUE(m_manager.StorageRequests().empty());

    ASSERT_TRUE(object->DeleteRemoteFolder("box2")) << object->GetLastErrorText();
    EXPECT_EQ(Paths("DELETE"), (std::vector<std::string>{"/box2"}));
}

TEST_F(AzureStorageDelegation, RefusalsThatSendNothing)
{
    auto object = Make(500, kAlphaRoot);
    // Taken after Make(), so whatever setting up the object sent is already counted and only the
    // refused calls can change the number.
    const size_t sent = m_manager.https().requestCount();
    const struct {
        // std::function lets lambdas of different types share one array; they capture the object
        // by reference and are run before the test ends.
        std::function<bool()> call;
        unsigned long code;
        const char* text;
    } cases[] = {
        {[&] { return object->DeleteRemoteFolder(""); }, 789, "DeleteRemoteFolder() - Cannot delete storage account."},
        {[&] { return object->SetRemoteFileInfo("", DZRFInfo()); }, 789, "SetRemoteFileInfo() - Cannot set file info."},
        {[&] {
             DZRFInfo info;
             return object->GetRemoteDirectoryInfo("", info);
         },
         44058, "GetRemoteDirectoryInfo() - folder string cannot be empty."},
        {[&] {
             std::string snapshot;
             return object->CreateSnapshot(kAlphaRoot, snapshot);
         },
         44058, "CreateSnapshot() - Share is empty for Azure Stoage."},
        {[&] { return object->SetSnapshot("2024", ""); }, 44058, "SetSnapshot() - Azure storage account is not set"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.call());
        EXPECT_EQ(object->GetLastErrorCode(), c.code);
        // The text is compared in full, including the name of the method in front, so a change of
        // wording has to be made here too.
        EXPECT_EQ(object->GetLastErrorText(), c.text);
    }
    EXPECT_EQ(m_manager.https().requestCount(), sent);
}

TEST_F(AzureStorageDelegation, TheInnerErrorReachesTheCaller)
{
    // Set before Make(), which also shows that Init() succeeds while the storage service refuses
    // everything.
    m_manager.m_storage = [](const RecordedRequest&) { return AzureError(403, "AuthorizationFailure", "denied"); };
    auto object = Make(500, kAlphaRoot);
    DZRFInfo info;
    EXPECT_FALSE(object->GetRemoteFileInfo("box1/a", info));
    EXPECT_NE(object->GetLastErrorCode(), 0u);
    // 44058 is the code the object uses for names it refuses by itself, as in
    // RefusalsThatSendNothing. Another code means that the request went out and its failure was
    // passed on.
    EXPECT_NE(object->GetLastErrorCode(), 44058u);
}

// A list removal through the account walks the container's folders: blobs there that it may not
// name fail it, named as the account names them; every other blob of the files removed goes, the
// size records and the files' own names with their pieces.
TEST_F(AzureStorageDelegation, AListRemovalThatLeavesKeysSaysSo)
{
    FakeBlobContainer box1("box1", false);
    m_manager.m_storage = [&](const RecordedRequest& request) {
        const std::string path = PercentDecoded(request.path);
        // The stateful fake takes the container itself, everything below it, and POSTs to the
        // account's root, where batch deletes are sent. The slash in "/box1/" keeps out containers
        // whose names merely begin with box1.
        if (path == "/box1" || path.starts_with("/box1/") || (request.method == "POST" && path == "/"))
            return box1.Answer(request);
        return m_storage(request);
    };
    // Two forms of the same place are passed: the root with the host name, under which names are
    // reported, and "box1/", the prefix within the account. The callbacks use box1 by reference,
    // so all requests must be sent before this test's body ends.
    CheckListRemovalsThatLeaveKeys(
        kAlphaRoot + "/box1", [&](const std::string& key) { box1.Store(key); }, [&] { return box1.Blobs(); },
        [&]() -> std::unique_ptr<DZBaseRemoteFile> { return Make(500, kAlphaRoot); }, "box1/");
}

// Below an account's file endpoint names resolve as in a share (case and the dots that end a name
// folded, runs of "/" one separator); below its blob endpoint, and in two accounts, names are
// keys.
TEST_F(AzureStorageDelegation, TheAccountsObjectTellsWhetherTwoNamesAreOneFile)
{
    struct Case {
        int type;
        const char* root;
        const char* first;
        const char* second;
        DZNameMatch match;
    };
    // The escapes are UTF-8: C3 A4 and C3 84 are the small and capital a umlaut, C3 B6 is the
    // small o umlaut, and E2 84 AA is the Kelvin sign, which Unicode folds to "k". The first pair
    // differs in a doubled "/", the case of "d" and a final dot, all of which a share ignores; the
    // same doubled "/" makes two different blobs.
    const Case cases[] = {
        {502, "alpha", "alpha/share/d//f", "alpha/share/D/f.", DZNameMatch::Same},
        {502, "alpha", "alpha/share/d/f", "alpha/share/d/g", DZNameMatch::Distinct},
        {502, "alpha", "alpha/share/d/\xC3\xA4", "alpha/share/d/\xC3\x84", DZNameMatch::Same},
        {502, "alpha", "alpha/share/d/\xC3\xA4", "alpha/share/d/\xC3\xB6", DZNameMatch::Distinct},
        {502, "alpha", "alpha/share/d/k", "alpha/share/d/\xE2\x84\xAA", DZNameMatch::Refused},
        {502, "alpha", "alpha/share/d/f", "beta/share/d/f", DZNameMatch::Distinct},
        {500, kAlphaRoot.c_str(), "alpha.blob.core.windows.net/box1/d//f", "alpha.blob.core.windows.net/box1/d/f",
         DZNameMatch::Distinct},
        {500, kAlphaRoot.c_str(), "alpha.blob.core.windows.net/box1/d/f", "alpha.blob.core.windows.net/box1/d/f",
         DZNameMatch::Same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        // A new object for each case, so that the error checked below cannot be left over from an
        // earlier one.
        auto object = Make(c.type, c.root);
        EXPECT_EQ(object->NamesOneObject(c.first, c.second), c.match);
        // Refused is a third answer beside Same and Distinct: the object cannot tell, and says why
        // through its error code and text. Callers must not treat it as Distinct.
        if (c.match == DZNameMatch::Refused) {
            EXPECT_EQ(object->GetLastErrorCode(), 976u);
            EXPECT_NE(object->GetLastErrorText().find("may name one file: they differ only in letters that the service may or may not take"),
                      std::string::npos)
                << object->GetLastErrorText();
        }
    }
    // The requests were not cleared between cases, so this covers all of them. Only PUTs are ruled
    // out; reading in order to decide would be allowed.
    EXPECT_TRUE(m_manager.StorageRequests("PUT").empty()) << "nothing is written to tell";
}

}  // namespace
