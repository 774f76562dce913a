// Oracle deletes of many objects, one request an object: lists that stop at the first failure,
// folders removed at every depth, the walk that deletes page by page, the recursive
// list-and-delete that leaves fewer than a batch for its caller, and a size record the service
// keeps on every road.

#include "KeptRecordTestSupport.h"
#include "OracleTestSupport.h"

using namespace dzrf_test;

namespace {

class OracleDelete : public OracleFixture {
protected:
    // DELETE requests of objects, by object name, in the order sent.
    std::vector<std::string> Deleted()
    {
        std::vector<std::string> names;
        for (const RecordedRequest& request : m_oFake.requests("DELETE", "/n/fakens/b/bkt/o/"))
            names.push_back(request.path.substr(std::string("/n/fakens/b/bkt/o/").size()));
        return names;
    }
    // Fails the DELETE of one object with a refusal.
    void RefuseDeleteOf(const std::string& name)
    {
        m_oFake.setOverride([name](const RecordedRequest& request) -> std::optional<FakeResponse> {
            if (request.method == "DELETE" && request.path == "/n/fakens/b/bkt/o/" + name)
                return OracleError(403, "NotAuthorized", "kept");
            return std::nullopt;
        });
    }
};

TEST_F(OracleDelete, ListsStopAtTheFirstFailure)
{
    for (const char* name : {"a", "b", "c"})
        m_oFake.putObject("bkt", name, "1");
    auto object = Object();
    object->SetMaxRetry(0);
    m_oFake.clearRequests();
    EXPECT_TRUE(object->DeleteRemoteFileList({}));
    EXPECT_TRUE(m_oFake.requests().empty());

    RefuseDeleteOf("b");
    EXPECT_FALSE(object->DeleteRemoteFileList({"a", "b", "c"}));
    EXPECT_EQ(object->GetLastErrorCode(), 44040u);
    EXPECT_EQ(Deleted(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m_oFake.objectNames("bkt"), (std::vector<std::string>{"b", "c"}));

    m_oFake.setOverride(nullptr);
    EXPECT_TRUE(object->DeleteRemoteFileList({"never-there"})) << "gone already";
}

TEST_F(OracleDelete, FoldersGoAtEveryDepth)
{
    for (const char* name : {"f/a", "f/b", "f/sub/c", "f/sub/deeper/d", "keep"})
        m_oFake.putObject("bkt", name, "1");
    auto object = Object();
    object->SetMaxRetry(0);
    EXPECT_TRUE(object->DeleteRemoteFolder("absent"));

    RefuseDeleteOf("f/sub/c");
    EXPECT_FALSE(object->DeleteRemoteFolder("f"));
    EXPECT_EQ(m_oFake.objectNames("bkt"), (std::vector<std::string>{"f/sub/c", "keep"}))
        << "a failure keeps no other object";
    m_oFake.setOverride(nullptr);
    EXPECT_TRUE(object->DeleteRemoteFolder("f"));
    EXPECT_EQ(m_oFake.objectNames("bkt"), std::vector<std::string>{"keep"});
}

TEST_F(OracleDelete, TheWalkDeletesPageByPage)
{
    // Pages of 10 stand for the walk's 1000.
    for (int i = 0; i < 25; ++i)
        m_oFake.putObject("bkt", "w/" + std::to_string(100 + i), "1");
    auto object = Object();
    object->m_llPageSize = 10;
    m_oFake.clearRequests();
    unsigned long long count = 0;
    unsigned long long size = 0;
    ASSERT_TRUE(object->GetRemoteFolderInfoAndDelete("w", count, size, nullptr, true));
    EXPECT_EQ(count, 25u);
    EXPECT_EQ(size, 25u);
    EXPECT_EQ(m_oFake.requests("GET", "/n/fakens/b/bkt/o").size(), 3u);
    EXPECT_EQ(Deleted().size(), 25u);
    EXPECT_TRUE(m_oFake.objectNames("bkt").empty());
}

TEST_F(OracleDelete, ListAndDeleteLeavesFewerThanABatch)
{
    for (const char* name : {"t/1", "t/2", "t/3", "t/4", "t/5"})
        m_oFake.putObject("bkt", name, "1");
    auto object = Object();
    m_oFake.clearRequests();
    std::vector<std::string> left;
    ASSERT_TRUE(object->GetRemoteFileListAndDelete("t", 2, left));
    EXPECT_EQ(Deleted(), (std::vector<std::string>{"t/1", "t/2", "t/3", "t/4"}));
    EXPECT_EQ(left, std::vector<std::string>{"t/5"});

    // The folder's own objects first, then its sub-folders', depth first, into the same batch.
    for (const char* name : {"d/x", "d/s/y", "d/s/z/w"})
        m_oFake.putObject("bkt", name, "1");
    m_oFake.clearRequests();
    left.clear();
    ASSERT_TRUE(object->GetRemoteFileListAndDelete("d", 2, left));
    EXPECT_EQ(Deleted(), (std::vector<std::string>{"d/x", "d/s/y"}));
    EXPECT_EQ(left, std::vector<std::string>{"d/s/z/w"});
}

// The service refuses to delete a size record: on every road the record goes before its pieces,
// so a record that stays keeps every piece, and the call fails naming it.
TEST_F(OracleDelete, ARecordTheServiceKeepsKeepsItsPieces)
{
    const KeptRecordFolder folder;
    m_oFake.refuseDelete("bkt", KeptRecordFolder::kRecord);
    const std::string objectPath = "/n/fakens/b/bkt/o/";
    for (const DeleteRoad& road : KeptRecordRoads(folder)) {
        SCOPED_TRACE(road.name);
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
        for (const std::string& key : folder.Keys())
            m_oFake.putObject("bkt", key, "1");
        auto object = Object();
        m_oFake.clearRequests();
        const bool removed = road.remove(*object);

        std::vector<std::vector<std::string>> requests;
        for (const RecordedRequest& request : m_oFake.requests("DELETE", objectPath))
            requests.push_back({PercentDecode(request.path.substr(objectPath.size()))});
        const std::vector<std::string> names = m_oFake.objectNames("bkt");
        ExpectRecordKeptWhole(folder, removed, *object, {names.begin(), names.end()}, requests);
    }
}

}  // namespace
