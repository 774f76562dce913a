// Swift containers and folders: container names and classes, the check of the service and of
// the container's class, the capacity answer, folder counts from the counters or a flat listing,
// and the three roads of a folder delete with their fallback.

#include "SwiftTestSupport.h"

using namespace dzrf_test;

namespace {

// Checks how a Swift client creates, inspects, sizes and empties containers on a fake server. Each
// test fills the server or scripts an answer, makes the call, then looks at both the server's
// remaining objects and the requests it recorded, since the number of requests shows which way the
// client took. Requests are cleared just before a call whose traffic is counted. Some knowledge is
// shared between client objects, so table-driven tests reset the Swift caches where one case could
// influence the next.
class SwiftContainers : public SwiftFixture {
protected:
    // Every object gets five bytes, and the expected sizes below are built on that: five objects
    // make 25 bytes, three make 15. The container must be created separately.
    void Fill(const std::string& container, const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
            m_swift.putObject(container, name, "12345");
    }
};

TEST_F(SwiftContainers, ContainerNamesAreCheckedBeforeAnythingIsSent)
{
    // The pairs mark the borders: 255 characters pass and 256 do not; a dash or underscore is fine
    // inside a name but not as its first character.
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"a", true},
        {"Box_1-2.3", true},
        {std::string(255, 'b'), true},
        {std::string(256, 'b'), false},
        {"-box", false},
        {"_box", false},
        {"a b", false},
        {"a/b", false},
        {"", false},
    };
    auto swift = Make("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_swift.server().clearRequests();
        // A planted error shows that a refused name really sets its own code and text instead of
        // leaving an older one in place.
        swift->SetErrorCode(1, "stale");
        EXPECT_EQ(swift->CreateRootFolder(c.name), c.valid) << swift->GetLastErrorText();
        EXPECT_EQ(m_swift.hasContainer(c.name), c.valid);
        if (!c.valid) {
            EXPECT_EQ(swift->GetLastErrorCode(), 44111u);
            EXPECT_EQ(swift->GetLastErrorText(), "CreateRootFolder() failed, invalid bucket name " + c.name);
            EXPECT_EQ(m_swift.server().requestCount(), 0u);
        }
    }
    // "a" exists since the first case, so a second create of a valid name must fail too, with a
    // different code from that of an invalid name.
    EXPECT_FALSE(swift->CreateRootFolder("a"));
    EXPECT_EQ(swift->GetLastErrorCode(), 975u);
}

TEST_F(SwiftContainers, ArchiveContainersAreCreatedInTheirClass)
{
    for (int type : {22, 21, 14}) {
        SCOPED_TRACE(type);
        auto swift = Make("", type);
        // A name per type keeps the creates apart. Requests are not cleared between types, so the
        // path filter below finds just this type's PUT.
        const std::string name = "box" + std::to_string(type);
        ASSERT_TRUE(swift->CreateRootFolder(name)) << swift->GetLastErrorText();
        size_t puts = 0;
        for (const RecordedRequest& request : m_swift.server().requests()) {
            if (request.method == "PUT" && request.path == "/v1/AUTH_test/" + name) {
                ++puts;
                EXPECT_EQ(request.header("X-Storage-Class"), type == 22 ? "Archive" : "");
            }
        }
        EXPECT_EQ(puts, 1u);
    }
}

TEST_F(SwiftContainers, TheServiceCheckTestsTheContainerClassOfTheArchiveTypes)
{
    // The upper-case spelling is deliberate test data: it must count as the same class as
    // "Archive".
    m_swift.createContainer("archive", "ARCHIVE");
    m_swift.createContainer("standard", "Standard");
    m_swift.createContainer("plain");
    m_swift.server().on("HEAD", "/v1/AUTH_test/forbidden", FakeResponse{403, {}, ""});
    // A code of 0 means no error is checked. A container without a class, or one that does not
    // exist, passes; only a class that contradicts the client's type fails. Code 44106 is looked
    // for in the log alone, because the check still returns true.
    struct Case {
        int type;
        const char* container;
        bool result;
        uint64_t code;
    } cases[] = {
        {22, "archive", true, 0},    {22, "standard", false, 44067}, {22, "plain", true, 0},
        {22, "missing", true, 0},    {22, "forbidden", true, 44106},  // a skippable refusal
        {21, "archive", false, 44067}, {21, "standard", true, 0},     {21, "missing", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.container);
        // Without the reset, a case could be answered from what an earlier client left in the
        // shared caches.
        ResetSwiftCaches();
        auto swift = Make(c.container, c.type);
        swift->SetErrorCode(0, "");
        LogCapture log;
        EXPECT_EQ(swift->CheckServerStatus(), c.result);
        if (c.code == 44067) {
            EXPECT_EQ(swift->GetLastErrorCode(), 44067u);
            // The wording turns with the type: type 22 complains that the container is not of the
            // archive class, type 21 that it is.
            EXPECT_EQ(swift->GetLastErrorText(), std::string("Container ") + c.container +
                                                     (c.type == 22 ? " is not a Archive container." : " is a Archive container."));
            EXPECT_EQ(log.matching("CheckServerStatus() - Error: Container").size(), 1u);
        }
        if (c.code == 44106) {
            EXPECT_EQ(log.matching("DZRFRSCloudFiles::CheckServerStatus() - Skip Error: 44106").size(), 1u);
        }
    }

    // The other types only log in, afresh.
    for (int type : {5, 14, 30}) {
        auto swift = Make("plain", type);
        // The token is kept to prove a new login: the check sends exactly one request, and the
        // token held afterwards must differ from this one.
        const std::string token = swift->GetSessionToken(true);
        m_swift.server().clearRequests();
        EXPECT_TRUE(swift->CheckServerStatus()) << type;
        EXPECT_EQ(m_swift.server().requestCount(), 1u) << type;
        EXPECT_NE(swift->GetSessionToken(true), token) << type;
    }
}

TEST_F(SwiftContainers, CapacityIsOnlyReportedForAContainerOverItsObjectLimit)
{
    // The limit is in millions and 0 turns the report off. With a limit of 2, 2999999 objects are
    // not yet over it but 3000000 are, as if the count were cut to whole millions first: 2 is not
    // above 2, 3 is.
    struct Case {
        int limit;
        const char* count;
        bool result;
    } cases[] = {{0, "3000000", false}, {2, "2999999", false}, {2, "3000000", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + c.count);
        ScopedSetting<int32_t> limit(DZBaseRemoteFile::m_giMaxNumOfObjectsPerContainerInMillion, c.limit);
        m_swift.server().on("HEAD", "/v1/AUTH_test/c",
                            FakeResponse{204, {{"X-Container-Object-Count", c.count}, {"X-Container-Bytes-Used", "99"}}, ""});
        auto swift = Make();
        // Starting at -1 shows that both values are set to 0 on failure as well as on success.
        long long total = -1;
        long long available = -1;
        LogCapture log;
        EXPECT_EQ(swift->GetServerCapacity(total, available), c.result);
        EXPECT_EQ(total, 0);
        EXPECT_EQ(available, 0);
        // The counters are logged in every case, even with the limit off, so the HEAD is sent
        // whatever the result.
        EXPECT_EQ(log.matching(std::string("Container[c] - Object count : ") + c.count + ", bytes used : 99").size(), 1u);
        if (!c.result) {
            EXPECT_EQ(swift->GetLastErrorCode(), 789u);
            EXPECT_EQ(swift->GetLastErrorText(), "GetServerCapacity() is not supported for this vendor.");
        }
    }
}

TEST_F(SwiftContainers, FolderCountsComeFromTheCountersOrAFlatListing)
{
    m_swift.createContainer("c");
    // "fx" shares its first letter with folder "f" but is not inside it, so it catches a listing
    // that uses the prefix without the slash.
    Fill("c", {"top", "f/a", "f/g/b", "f/g/h/c", "fx"});
    m_swift.putObject("c", "f/marker", "", "application/directory");
    auto swift = Make();

    unsigned long long count = 0;
    unsigned long long bytes = 0;
    m_swift.server().clearRequests();
    ASSERT_TRUE(swift->GetRootFolderInfo("c", count, bytes)) << swift->GetLastErrorText();
    // The container's own counters include the directory marker: five filled objects and the
    // marker make 6, and the empty marker adds nothing to the 25 bytes.
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(bytes, 25u);
    EXPECT_EQ(m_swift.count("HEAD"), 1u);
    EXPECT_EQ(m_swift.count("GET", "/v1/"), 0u) << "the counters, no listing";

    std::vector<std::string> names;
    ASSERT_TRUE(swift->GetRemoteFolderInfo("f", count, bytes, &names));
    EXPECT_EQ(count, 3u) << "every depth, the directory marker not counted";
    EXPECT_EQ(bytes, 15u);
    EXPECT_EQ(names, (std::vector<std::string>{"f/a", "f/g/b", "f/g/h/c"}));

    names.clear();
    // The empty folder means the whole container. Asking for names forces a listing, which skips
    // the marker, hence 5 here against 6 from the counters.
    ASSERT_TRUE(swift->GetRemoteFolderInfo("", count, bytes, &names));
    EXPECT_EQ(count, 5u) << "a name list lists the whole container";

    // The answer lacks X-Container-Bytes-Used. The call must fail, yet the count it did find is
    // still handed out, so a caller must not take a changed count for success.
    m_swift.server().on("HEAD", "/v1/AUTH_test/c", FakeResponse{204, {{"X-Container-Object-Count", "4"}}, ""});
    EXPECT_FALSE(swift->GetRemoteFolderInfo("", count, bytes, nullptr));
    EXPECT_EQ(swift->GetLastErrorCode(), 44100u);
    EXPECT_EQ(swift->GetLastErrorText(), "NumberOfArchives/SizeInBytes not found in the response.");
    EXPECT_EQ(count, 4u);
}

TEST_F(SwiftContainers, AFolderOf25000ObjectsIsSizedInFourPages)
{
    m_swift.createContainer("c");
    // With Swift's usual 10000 names a page, the listing comes as 10000, 10000, 5000 and an empty
    // page. The short third page does not end it. Two bytes an object give the 50000 bytes.
    for (int i = 0; i < 25000; ++i)
        m_swift.putObject("c", "big/" + std::to_string(i), "ab");
    auto swift = Make();
    m_swift.server().clearRequests();
    unsigned long long count = 0;
    unsigned long long bytes = 0;
    ASSERT_TRUE(swift->GetRemoteFolderInfo("big", count, bytes, nullptr)) << swift->GetLastErrorText();
    EXPECT_EQ(count, 25000u);
    EXPECT_EQ(bytes, 50000u);
    EXPECT_EQ(m_swift.count("GET", "/v1/"), 4u) << "three pages and the empty one that ends the listing";
}

TEST_F(SwiftContainers, FolderDeletesTakeTheirRoadAndFallBackToOneByOne)
{
    // Four objects lie under "f" at different depths, which gives the four single DELETEs of the
    // last case; "keep" must survive each case.
    const std::vector<std::string> tree = {"f/a", "f/b", "f/g/c", "f/g/h/d", "keep"};
    struct Case {
        const char* name;
        int bulk;         // nCloudBulkDelete
        bool refuseBulk;  // the server has no bulk middleware
        size_t posts;     // bulk requests
        size_t deletes;   // single DELETEs
    } cases[] = {
        {"paged bulk", 1, false, 1, 0},  // a directory marker goes with the objects of its page
        {"walk", 0, false, 1, 0},
        {"no bulk on the server", 1, true, 1, 4},  // the refused first request, then one by one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server's refusal of bulk deletes is remembered beyond one client object, so it must be
        // forgotten before a case that expects a bulk request.
        ResetSwiftCaches();
        m_swift.createContainer("c");
        Fill("c", tree);
        // The marker is added only for the paged bulk case. In the refused case it would be a
        // fifth object and upset the count of four.
        if (c.bulk == 1 && !c.refuseBulk)
            m_swift.putObject("c", "f/g", "", "application/directory");
        // 405 is the status the server refuses bulk requests with; 0 lets them through.
        m_swift.refuseBulkDelete(c.refuseBulk ? 405 : 0);
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, c.bulk);
        auto swift = Make();
        m_swift.server().clearRequests();
        // The path starts with the container: "c/f" is folder "f" in container "c".
        ASSERT_TRUE(swift->DeleteFolder("c/f", true)) << swift->GetLastErrorText();
        EXPECT_EQ(m_swift.objectNames("c"), std::vector<std::string>{"keep"});
        EXPECT_EQ(m_swift.count("POST"), c.posts);
        EXPECT_EQ(m_swift.count("DELETE"), c.deletes);
        EXPECT_EQ(swift->SupportsBatchDelete(), !c.refuseBulk);

        // Once known, the server's objects go one DELETE each, also for a new object.
        if (c.refuseBulk) {
            // The caches are deliberately not reset here: the new client must already know of the
            // refusal and go straight to two DELETEs without trying a POST.
            Fill("c", {"f/x", "f/y"});
            auto next = Make();
            EXPECT_FALSE(next->SupportsBatchDelete());
            m_swift.server().clearRequests();
            ASSERT_TRUE(next->DeleteFolder("c/f", true));
            EXPECT_EQ(m_swift.count("POST"), 0u);
            EXPECT_EQ(m_swift.count("DELETE"), 2u);
        }
    }
}

TEST_F(SwiftContainers, FolderObjectsGoWithTheirFolderWhenFoldersAreNotVirtual)
{
    // Both settings of the bulk delete must leave the same objects behind.
    for (int bulk : {1, 0}) {
        SCOPED_TRACE(bulk);
        ScopedSetting<int32_t> bulkDelete(DZBaseRemoteFile::m_giBulkDelete, bulk);
        m_swift.createContainer("c");
        Fill("c", {"a/b", "a/b/x", "a/b/y/z", "a/bb"});
        auto swift = Make();
        // With virtual folders off, an object named like the folder itself, here "a/b", is deleted
        // along with everything below "a/b/". "a/bb" only shares the leading characters and stays.
        swift->SetVirtualFolders(false);
        ASSERT_TRUE(swift->DeleteRemoteFolder("a/b")) << swift->GetLastErrorText();
        EXPECT_EQ(m_swift.objectNames("c"), std::vector<std::string>{"a/bb"});
        ASSERT_TRUE(swift->DeleteRemoteFolder("a/b")) << "not found counts as deleted";
        m_swift.putObject("c", "a/b", "", "application/directory");
        // Deleting the parent takes both the marker "a/b" and the leftover "a/bb". There is no
        // object named "a", and that must not make the call fail.
        ASSERT_TRUE(swift->DeleteRemoteFolder("a"));
        EXPECT_TRUE(m_swift.objectNames("c").empty());
        EXPECT_TRUE(m_swift.hasContainer("c")) << "the container is no folder object";
    }
}

TEST_F(SwiftContainers, DeletingTheWholeContainerFolderEmptiesIt)
{
    m_swift.createContainer("c");
    Fill("c", {"a", "b/c", "d/e/f"});
    auto swift = Make();
    // A path with no folder part addresses the whole container. All three depths go in a single
    // bulk request, and the container itself remains.
    ASSERT_TRUE(swift->DeleteFolder("c", true)) << swift->GetLastErrorText();
    EXPECT_TRUE(m_swift.objectNames("c").empty());
    EXPECT_TRUE(m_swift.hasContainer("c"));
    EXPECT_EQ(m_swift.count("POST"), 1u);
}

TEST_F(SwiftContainers, CreatingAFolderSendsNothing)
{
    auto swift = Make();
    m_swift.server().clearRequests();
    // Success without a request means that nothing on the server records the new folder.
    EXPECT_TRUE(swift->CreateRemoteFolder("x/y"));
    EXPECT_EQ(m_swift.server().requestCount(), 0u);
}

}  // namespace
