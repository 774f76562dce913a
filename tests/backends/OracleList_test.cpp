// Oracle listings against the loopback service: the queries of each listing, pages that end
// where the service says (and where it repeats itself), bounds, the paged listing's marker (an
// object named by it is not lost), bucket lists, details, and the folder walk.

#include "OracleTestSupport.h"

#include <cstdio>

using namespace dzrf_test;

namespace {

std::string Numbered(const char* stem, int number)
{
    char name[32];
    snprintf(name, sizeof name, "%s%04d", stem, number);
    return name;
}

std::vector<std::string> Names(const std::vector<DZRFInfo>& records)
{
    std::vector<std::string> names;
    for (const DZRFInfo& record : records)
        names.push_back(record.m_sName);
    return names;
}

class OracleList : public OracleFixture {
protected:
    std::vector<std::string> Queries(const std::string& pathStart = "/n/fakens/b/bkt/o")
    {
        std::vector<std::string> queries;
        for (const RecordedRequest& request : m_oFake.requests("GET", pathStart))
            queries.push_back(request.query);
        return queries;
    }
};

TEST_F(OracleList, QueriesOfEachListing)
{
    auto object = Object();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    bool truncated = false;
    std::string marker;
    unsigned long long count = 0;
    unsigned long long size = 0;
    const struct {
        const char* name;
        std::function<void()> list;
        std::string query;
    } cases[] = {
        {"a bounded folder", [&] { object->GetRemoteFileList("a b/c", objects, names, false, false, 10); },
         "delimiter=%2F&limit=10&prefix=a%20b%2Fc%2F&fields=name,size,timeCreated"},
        {"the top level", [&] { object->GetRemoteFileList("", objects, names, false, false); },
         "delimiter=%2F&fields=name,size,timeCreated"},
        {"a flat page of the top level",
         [&] { object->GetCloudRemoteFileList("", true, objects, names, false, 0, truncated, marker); },
         "fields=name,size,timeCreated"},
        {"a bounded page of a folder",
         [&] { object->GetCloudRemoteFileList("dir", false, objects, names, false, 5, truncated, marker); },
         "delimiter=%2F&limit=5&prefix=dir%2F&fields=name,size,timeCreated"},
        {"the folder walk", [&] { object->GetRemoteFolderInfo("dir", count, size, nullptr); },
         "limit=1000&prefix=dir%2F&fields=name,size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_oFake.clearRequests();
        c.list();
        EXPECT_EQ(Queries(), std::vector<std::string>{c.query});
    }
}

TEST_F(OracleList, PagesLoseAndRepeatNothing)
{
    for (int i = 0; i < 7; ++i)
        m_oFake.putObject("bkt", Numbered("f", i), std::string(static_cast<size_t>(i), 'x'));
    for (const char* name : {"sub/a", "sub/b", "sub/deeper/c", "tail/z"})
        m_oFake.putObject("bkt", name, "data");
    m_oFake.setListLimit(3);
    auto object = Object();
    m_oFake.clearRequests();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFileList("", objects, names, true, false)) << object->GetLastErrorText();
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"bkt/f0000", "bkt/f0001", "bkt/f0002", "bkt/f0003", "bkt/f0004",
                                                        "bkt/f0005", "bkt/f0006", "bkt/sub/a", "bkt/sub/b",
                                                        "bkt/sub/deeper/c", "bkt/tail/z"}));
    EXPECT_EQ(names, (std::vector<std::string>{"bkt/sub", "bkt/sub/deeper", "bkt/tail"})) << "depth first";
    EXPECT_EQ(objects[3].m_llSize, 3);
    EXPECT_GT(objects[3].m_llModifiedTime, 0);
    EXPECT_EQ(Queries().size(), 3u + 1u + 1u + 1u) << "three pages of the top level, one for each folder";
}

// A service that names the marker it was asked from has not moved on: what was read is not the
// whole folder.
TEST_F(OracleList, ARepeatedMarkerFailsTheListing)
{
    m_oFake.putObject("bkt", "a", "1");
    auto object = Object();
    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method != "GET" || request.path != "/n/fakens/b/bkt/o")
            return std::nullopt;
        if (request.query.find("start=") == std::string::npos)
            return JsonReply(200, {{"objects", {{{"name", "a"}, {"size", 1}}}}, {"nextStartWith", "b"}});
        return JsonReply(200, {{"objects", nlohmann::json::array()}, {"nextStartWith", "b"}});
    });
    m_oFake.clearRequests();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    EXPECT_FALSE(object->GetRemoteFileList("", objects, names, false, false));
    EXPECT_EQ(object->GetLastErrorCode(), 44023u);
    EXPECT_EQ(Queries().size(), 2u);
}

TEST_F(OracleList, BoundsAndTheMarkerOfThePagedListing)
{
    for (int i = 0; i < 3000; ++i)
        m_oFake.putObject("bkt", Numbered("o", i), "x");
    auto object = Object();

    // The folder listing sends its bound as it is and stops when it is reached.
    m_oFake.clearRequests();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFileList("", objects, names, false, false, 10));
    EXPECT_EQ(objects.size(), 10u);
    EXPECT_EQ(Queries().size(), 1u);

    // The paged listing asks at most 1000 a page and hands back the service's next name.
    m_oFake.clearRequests();
    objects.clear();
    bool truncated = false;
    std::string marker;
    ASSERT_TRUE(object->GetCloudRemoteFileList("", true, objects, names, false, 2500, truncated, marker));
    EXPECT_EQ(objects.size(), 2500u);
    std::vector<std::string> limits;
    for (const std::string& query : Queries())
        limits.push_back(OracleQueryParameters(query)["limit"]);
    EXPECT_EQ(limits, (std::vector<std::string>{"1000", "1000", "500"}));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(marker, "o2500");

    // The next call starts at that name, and the object of that name is in it.
    objects.clear();
    truncated = false;
    ASSERT_TRUE(object->GetCloudRemoteFileList("", true, objects, names, false, 2500, truncated, marker));
    ASSERT_EQ(objects.size(), 500u);
    EXPECT_EQ(objects.front().m_sName, "bkt/o2500");
    EXPECT_FALSE(truncated) << "the end came before the bound: left as the caller set it";
    EXPECT_EQ(marker, "o2500");
}

TEST_F(OracleList, APagedListingDoesNotRepeatTheFolderItEndedIn)
{
    for (const char* name : {"dir/x", "dir/y", "z"})
        m_oFake.putObject("bkt", name, "1");
    auto object = Object();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    bool truncated = false;
    std::string marker = "dir/x";
    ASSERT_TRUE(object->GetCloudRemoteFileList("", false, objects, names, false, 0, truncated, marker));
    EXPECT_EQ(Names(objects), std::vector<std::string>{"bkt/z"});
    EXPECT_EQ(names, std::vector<std::string>{});
}

TEST_F(OracleList, RepliesFlushedInBatches)
{
    for (int i = 0; i < 33; ++i)
        m_oFake.putObject("bkt", Numbered("top", i), "1");
    for (int i = 0; i < 9; ++i)
        m_oFake.putObject("bkt", Numbered("folder", i) + "/inside", "1");
    auto object = Object();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFileList("", objects, names, false, false));
    EXPECT_EQ(objects.size(), 33u);
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names.back(), "bkt/folder0008");
}

// 60 buckets come in pages of 25, each after the "opc-next-page" of the one before; a count
// bounds no bucket list.
TEST_F(OracleList, BucketsOfTheCompartment)
{
    std::vector<std::string> expected = {"bkt"};
    for (int i = 0; i < 59; ++i) {
        expected.push_back(Numbered("more", i));
        m_oFake.addBucket(expected.back());
    }
    m_oFake.addBucket("elsewhere", "Standard", "ocid1.compartment.oc1..other");
    auto object = Object("");
    object->m_bListRootFolders = true;
    const std::string first = std::string("compartmentId=") + FakeOracle::kTenancyId;
    const std::vector<std::string> pages = {first, first + "&page=page-25", first + "&page=page-50"};
    for (bool paged : {false, true}) {
        SCOPED_TRACE(paged ? "paged listing" : "folder listing");
        m_oFake.clearRequests();
        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        bool truncated = false;
        std::string marker;
        ASSERT_TRUE(paged ? object->GetCloudRemoteFileList("", false, objects, names, false, 1, truncated, marker)
                          : object->GetRemoteFileList("", objects, names, false, false, 1))
            << object->GetLastErrorText();
        EXPECT_EQ(names, expected);
        EXPECT_TRUE(objects.empty());
        EXPECT_FALSE(truncated);
        EXPECT_EQ(Queries("/n/fakens/b/"), pages);
    }
    object->m_bListRootFolders = false;
}

TEST_F(OracleList, Details)
{
    LogCapture log;
    m_oFake.putObject("bkt", "a", "abc");
    auto object = Object();
    object->SetMaxRetry(0);
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFileList("", objects, names, false, true));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_FALSE(objects[0].m_sETag.empty()) << "filled by the object's own reply";

    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "HEAD")
            return FakeResponse{500, {}, ""};
        return std::nullopt;
    });
    objects.clear();
    EXPECT_FALSE(object->GetRemoteFileList("", objects, names, false, true));
    EXPECT_EQ(log.matching("GetRemoteFileList() - failed to get detail info, error: ").size(), 1u);
    objects.clear();
    bool truncated = false;
    std::string marker;
    EXPECT_FALSE(object->GetCloudRemoteFileList("", false, objects, names, true, 0, truncated, marker));
    EXPECT_EQ(log.matching("GetCloudRemoteFileList() - failed to get detail info, error: ").size(), 1u);

    // A listing that fails fetches no details.
    m_oFake.setOverride([](const RecordedRequest&) { return std::optional<FakeResponse>(OracleError(403, "NotAuthorized")); });
    m_oFake.clearRequests();
    objects.clear();
    EXPECT_FALSE(object->GetRemoteFileList("", objects, names, false, true));
    EXPECT_EQ(object->GetLastErrorCode(), 44040u);
    EXPECT_TRUE(m_oFake.requests("HEAD", "/").empty());
}

TEST_F(OracleList, FolderWalk)
{
    unsigned long long expectedSize = 0;
    for (int i = 0; i < 2500; ++i) {
        m_oFake.putObject("bkt", "dir/" + Numbered(i % 2 == 0 ? "a/" : "", i), std::string(static_cast<size_t>(i % 7), 'x'));
        expectedSize += static_cast<unsigned long long>(i % 7);
    }
    m_oFake.putObject("bkt", "dirt", "not in the folder");
    auto object = Object();
    m_oFake.clearRequests();
    unsigned long long count = 0;
    unsigned long long size = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFolderInfo("dir", count, size, &names));
    EXPECT_EQ(count, 2500u);
    EXPECT_EQ(size, expectedSize);
    EXPECT_EQ(names.size(), 2500u);
    EXPECT_EQ(names.front(), "dir/0001") << "full object names, no bucket";
    EXPECT_EQ(Queries().size(), 3u);

    ASSERT_TRUE(object->GetRemoteFolderInfo("absent", count, size, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, 0u);
}

TEST_F(OracleList, AWalkWhosePageFailsFails)
{
    for (int i = 0; i < 5; ++i)
        m_oFake.putObject("bkt", Numbered("w/", i), "1");
    m_oFake.setListLimit(2);
    auto object = Object();
    object->SetMaxRetry(0);
    for (bool deleteObjects : {false, true}) {
        SCOPED_TRACE(deleteObjects);
        int pages = 0;
        m_oFake.setOverride([&pages](const RecordedRequest& request) -> std::optional<FakeResponse> {
            if (request.method == "GET" && request.path == "/n/fakens/b/bkt/o" && ++pages == 2)
                return OracleError(500, "InternalServerError");
            return std::nullopt;
        });
        unsigned long long count = 0;
        unsigned long long size = 0;
        EXPECT_FALSE(object->GetRemoteFolderInfoAndDelete("w", count, size, nullptr, deleteObjects));
        EXPECT_EQ(object->GetLastErrorCode(), 44055u);
        EXPECT_EQ(count, 2u);
    }
    EXPECT_EQ(m_oFake.objectNames("bkt").size(), 3u) << "the first page was deleted";
}

}  // namespace
