// Swift object lists and metadata: one DELETE for one name, bulk requests of at most 10000
// URL-encoded lines, a server without bulk delete learned for the process, failures named by the
// bulk report (and by the report's own status), the depth-first walk that feeds batches, a size
// record the service keeps on every road, list removals that leave objects they may not name, and
// the metadata POST of one object.

#include "KeptRecordTestSupport.h"
#include "ListRemovalTestSupport.h"
#include "SwiftTestSupport.h"

#include <sstream>

using namespace dzrf_test;

namespace {

class SwiftObjects : public SwiftFixture {
protected:
    void SetUp() override
    {
        SwiftFixture::SetUp();
        m_swift.createContainer("c");
    }
    std::vector<RecordedRequest> BulkRequests() const
    {
        std::vector<RecordedRequest> bulk;
        for (const RecordedRequest& request : const_cast<FakeSwift&>(m_swift).server().requests())
            if (request.method == "POST" && request.query == "bulk-delete")
                bulk.push_back(request);
        return bulk;
    }
    static size_t Lines(const std::string& body) { return static_cast<size_t>(std::count(body.begin(), body.end(), '\n')); }
};

TEST_F(SwiftObjects, ListsOfNamesGoInBulkRequestsOfAtMost10000)
{
    auto swift = Make();
    m_swift.putObject("c", "one", "1");
    m_swift.server().clearRequests();
    ASSERT_TRUE(swift->DeleteRemoteFileList({"one"}));
    EXPECT_EQ(m_swift.count("DELETE", "/v1/AUTH_test/c/one"), 1u) << "one name: one DELETE";
    EXPECT_TRUE(BulkRequests().empty());
    EXPECT_TRUE(swift->DeleteRemoteFileList({}));

    std::vector<std::string> names;
    for (int i = 0; i < 25000; ++i) {
        names.push_back("n/" + std::to_string(i));
        m_swift.putObject("c", names.back(), "");
    }
    names.push_back("sub dir/a b%c");
    m_swift.putObject("c", names.back(), "");
    ASSERT_TRUE(swift->DeleteRemoteFileList(names)) << swift->GetLastErrorText();
    const std::vector<RecordedRequest> bulk = BulkRequests();
    ASSERT_EQ(bulk.size(), 3u);
    EXPECT_EQ(Lines(bulk[0].body), 10000u);
    EXPECT_EQ(Lines(bulk[1].body), 10000u);
    EXPECT_EQ(Lines(bulk[2].body), 5001u);
    EXPECT_TRUE(bulk[0].body.starts_with("c/n/0\nc/n/1\n"));
    EXPECT_TRUE(bulk[2].body.ends_with("\nc/sub%20dir/a%20b%25c\n")) << "encoded, \"/\" kept";
    EXPECT_EQ(bulk[0].path, "/v1/AUTH_test") << "to the account";
    EXPECT_EQ(bulk[0].header("Content-Type"), "text/plain");
    EXPECT_EQ(bulk[0].header("Accept"), "application/xml");
    EXPECT_TRUE(m_swift.objectNames("c").empty());
}

TEST_F(SwiftObjects, AServerThatRefusesBulkDeleteIsServedOneNameAtATime)
{
    for (int status : {403, 405, 406}) {
        SCOPED_TRACE(status);
        ResetSwiftCaches();
        m_swift.refuseBulkDelete(status);
        m_swift.putObject("c", "a", "");
        m_swift.putObject("c", "b", "");
        auto swift = Make();
        LogCapture log;
        EXPECT_FALSE(swift->DeleteRemoteFileList({"a", "b"}));
        EXPECT_FALSE(swift->SupportsBatchDelete());
        const std::string server = "127.0.0.1:" + std::to_string(m_swift.server().port()) + "/auth/v1.0";
        EXPECT_EQ(log.matching(server + " does not support OpenStack bulk deletion, will delete the files individually.")
                      .size(),
                  1u);
        {
            DzCriticalSectionLock lock(DZRFRSCloudFiles::m_gCriticalSectionRemoteFile);
            EXPECT_EQ(DZRFRSCloudFiles::m_gNoBatchDeleteCloudServerList.count(server), 1u);
        }
        m_swift.server().clearRequests();
        ASSERT_TRUE(swift->DeleteRemoteFileList({"a", "b"}));
        EXPECT_EQ(m_swift.count("DELETE"), 2u);
        EXPECT_FALSE(Make()->SupportsBatchDelete()) << "a new object of the server";
    }

    // The base's list removal falls back to one name at a time at once.
    ResetSwiftCaches();
    m_swift.refuseBulkDelete(405);
    m_swift.putObject("c", "x.SIZE", "1");
    m_swift.putObject("c", "y.SIZE", "1");
    auto swift = Make();
    EXPECT_TRUE(swift->RemoveFileList({"c/x", "c/y"})) << swift->GetLastErrorText();
    EXPECT_TRUE(m_swift.objectNames("c").empty());
}

TEST_F(SwiftObjects, AnAnswerWithoutBulkReportIsNoDeletion)
{
    // Without the bulk middleware a POST to the account updates the account and says so.
    m_swift.server().on("POST", "/v1/AUTH_test", FakeResponse{204, {}, ""});
    m_swift.putObject("c", "a", "");
    m_swift.putObject("c", "b", "");
    auto swift = Make();
    EXPECT_FALSE(swift->DeleteRemoteFileList({"a", "b"}));
    EXPECT_FALSE(swift->SupportsBatchDelete());
    EXPECT_EQ(m_swift.objectNames("c").size(), 2u);
    EXPECT_TRUE(swift->DeleteRemoteFileList({"a", "b"}));
    EXPECT_TRUE(m_swift.objectNames("c").empty());
}

TEST_F(SwiftObjects, FailuresOfTheBulkReportFailTheCall)
{
    struct Case {
        const char* name;
        std::string failedPath;  // listed as failed with 404
        std::string reportStatus;
        uint64_t code;
        std::string text;
    } cases[] = {
        {"object failed", "c/n/3", "200 OK", 44107, "Failed to delete file c/n/3, error = 404 Not Found"},
        {"report status", "", "502 Bad Gateway", 44036, "Bulk delete failed, status = 502 Bad Gateway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        for (int i = 0; i < 15000; ++i) {
            names.push_back("n/" + std::to_string(i));
            m_swift.putObject("c", names.back(), "");
        }
        if (!c.failedPath.empty())
            m_swift.failBulkDeleteOf(c.failedPath, "404 Not Found");
        m_swift.setBulkReportStatus(c.reportStatus);
        auto swift = Make();
        m_swift.server().clearRequests();
        EXPECT_FALSE(swift->DeleteRemoteFileList(names));
        EXPECT_EQ(swift->GetLastErrorCode(), c.code);
        EXPECT_EQ(swift->GetLastErrorText(), c.text);
        EXPECT_EQ(BulkRequests().size(), 1u) << "no further batch";
        EXPECT_TRUE(swift->SupportsBatchDelete()) << "the server has bulk delete";
        m_swift.setBulkReportStatus("200 OK");
        m_swift.failBulkDeleteOf(c.failedPath, "");
    }
}

TEST_F(SwiftObjects, TheWalkTakesAFoldersObjectsBeforeItsSubFoldersAndEachFolderAfterWhatItHolds)
{
    for (const char* name : {"w/a", "w/x/b", "w/x/y/c", "w/z/d"})
        m_swift.putObject("c", name, "");
    auto swift = Make();
    swift->SetVirtualFolders(false);
    std::vector<std::string> pending;
    ASSERT_TRUE(swift->GetRemoteFileListAndDelete("w", 100, pending));
    EXPECT_EQ(pending, (std::vector<std::string>{"w/a", "w/x/b", "w/x/y/c", "w/x/y", "w/x", "w/z/d", "w/z", "w"}));

    // Full batches are deleted on the way.
    swift->SetVirtualFolders(true);
    pending.clear();
    ASSERT_TRUE(swift->GetRemoteFileListAndDelete("w", 3, pending));
    EXPECT_EQ(pending, std::vector<std::string>{"w/z/d"});
    EXPECT_EQ(m_swift.objectNames("c"), std::vector<std::string>{"w/z/d"});
}

// The service takes each name of a bulk delete on its own: it refuses a size record and deletes
// the rest. On every road the record goes in a request of its own, so a record that stays keeps
// every piece, and the call fails naming it.
TEST_F(SwiftObjects, ARecordTheServiceKeepsKeepsItsPieces)
{
    const KeptRecordFolder folder;
    m_swift.refuseDelete(std::string("c/") + KeptRecordFolder::kRecord);
    for (const DeleteRoad& road : KeptRecordRoads(folder)) {
        SCOPED_TRACE(road.name);
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
        for (const std::string& key : folder.Keys())
            m_swift.putObject("c", key, "1");
        auto swift = Make();
        m_swift.server().clearRequests();
        const bool removed = road.remove(*swift);

        std::vector<std::vector<std::string>> requests;
        for (const RecordedRequest& request : m_swift.server().requests()) {
            if (request.method == "DELETE")
                requests.push_back({PercentDecode(request.path.substr(std::string("/v1/AUTH_test/c/").size()))});
            if (request.method != "POST" || request.query != "bulk-delete")
                continue;
            requests.emplace_back();
            std::istringstream lines(request.body);
            for (std::string line; std::getline(lines, line);)
                requests.back().push_back(PercentDecode(line).substr(2));
        }
        const std::vector<std::string> names = m_swift.objectNames("c");
        ExpectRecordKeptWhole(folder, removed, *swift, {names.begin(), names.end()}, requests);
    }
}

// A list removal that walks a folder holding objects it may not name goes on with the rest and
// then fails naming one.
TEST_F(SwiftObjects, AListRemovalThatLeavesKeysSaysSo)
{
    CheckListRemovalsThatLeaveKeys(
        "c", [this](const std::string& key) { m_swift.putObject("c", key, "1"); },
        [this] {
            const std::vector<std::string> names = m_swift.objectNames("c");
            return std::set<std::string>(names.begin(), names.end());
        },
        [this]() -> std::unique_ptr<DZBaseRemoteFile> { return Make(); });
}

TEST_F(SwiftObjects, MetadataIsReplacedByOnePost)
{
    m_swift.putObject("c", "o", "data");
    auto swift = Make();
    DZRFInfo info;
    info.m_MetaDataMap = {{"Color", "blue"}, {"size", "L"}};
    ASSERT_TRUE(swift->SetFileInfo("c/o", info)) << swift->GetLastErrorText();
    EXPECT_EQ(m_swift.object("c", "o").metadata,
              (std::map<std::string, std::string>{{"x-object-meta-color", "blue"}, {"x-object-meta-size", "L"}}));
    DZRFInfo back;
    ASSERT_TRUE(swift->GetRemoteFileInfo("o", back));
    EXPECT_EQ(back.m_MetaDataMap, (std::map<std::string, std::string>{{"color", "blue"}, {"size", "L"}}));

    // An empty map still posts, and so clears the metadata.
    ASSERT_TRUE(swift->SetRemoteFileInfo("o", DZRFInfo()));
    EXPECT_TRUE(m_swift.object("c", "o").metadata.empty());
    EXPECT_EQ(m_swift.count("POST", "/v1/AUTH_test/c/o"), 2u);

    // A line break would start a header of its own: refused, nothing sent.
    DZRFInfo injected;
    injected.m_MetaDataMap = {{"a", "x\r\nX-Object-Manifest: c/evil"}};
    EXPECT_FALSE(swift->SetRemoteFileInfo("o", injected));
    EXPECT_EQ(swift->GetLastErrorCode(), 103u);
    EXPECT_EQ(m_swift.count("POST", "/v1/AUTH_test/c/o"), 2u);

    LogCapture log;
    EXPECT_FALSE(swift->SetRemoteFileInfo("missing", info));
    EXPECT_EQ(log.matching("Failed to set file info for missing, error: ").size(), 1u);
}

}  // namespace
