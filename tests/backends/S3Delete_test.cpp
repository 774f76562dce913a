// S3 removal of many objects against a scripted loopback bucket: multi-object deletes in
// batches with their escaping and digests (OpenSSL and botocore as oracles), the error entries
// of a reply, the server that refuses batches, the tree walk, the three roads of a folder
// removal, list removals that leave keys they may not name, and the extra ETag files at the top
// of a bucket.

#include "ListRemovalTestSupport.h"
#include "S3TestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

class DeleteS3 : public TestS3 {
public:
    explicit DeleteS3(const std::string& server) : TestS3(15, server + "//AKID", "SECRET", "bkt", 7, 2) {}
};

class S3Delete : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetS3Caches();
        m_oServer.onDefault([this](const RecordedRequest& request) {
            std::lock_guard<std::mutex> lock(m_oMutex);
            const auto query = ParseQuery(request.query);
            if (request.method == "POST" && query.count("delete") != 0)
                return m_oBatchReply ? m_oBatchReply(request) : m_oBucket.DeleteList(request);
            if (request.method == "GET" && m_oListReply)
                return m_oListReply(request);
            if (request.method == "GET")
                return m_oBucket.List(request);
            if (request.method == "DELETE")
                return m_oBucket.DeleteOne(request, "bkt");
            return Text(200, "");
        });
    }
    void TearDown() override { ResetS3Caches(); }

    std::unique_ptr<DeleteS3> Object(bool v4 = false)
    {
        ScopedSetting<int32_t> version(DZBaseRemoteFile::m_giSignatureV4, v4 ? 2 : 0);
        auto object = std::make_unique<DeleteS3>(m_oServer.baseUrl());
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(0);
        m_oServer.clearRequests();
        return object;
    }
    std::vector<RecordedRequest> Sent(const std::string& method = "") { return SentTo(m_oServer, method); }
    std::vector<std::string> Names(const std::string& prefix, int count)
    {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "%05d", i);
            names.push_back(prefix + name);
        }
        return names;
    }
    void Store(const std::vector<std::string>& names)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oBucket.keys.insert(names.begin(), names.end());
    }
    std::set<std::string> Left()
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        return m_oBucket.keys;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock;
    FakeHttpServer m_oServer;
    std::mutex m_oMutex;
    FakeBucket m_oBucket;
    FakeHandler m_oBatchReply;
    FakeHandler m_oListReply;
};

TEST_F(S3Delete, ListsGoOutInBatches)
{
    for (bool v4 : {false, true}) {
        SCOPED_TRACE(v4 ? "signature V4" : "signature V2");
        auto object = Object(v4);
        EXPECT_TRUE(object->DeleteRemoteFileList({})) << "nothing to delete";
        EXPECT_EQ(m_oServer.requestCount(), 0u);

        Store({"only one"});
        ASSERT_TRUE(object->DeleteRemoteFileList({"only one"})) << object->GetLastErrorText();
        ASSERT_EQ(m_oServer.requestCount(), 1u) << "one name is one DELETE";
        EXPECT_EQ(Sent("DELETE").at(0).path, "/bkt/only%20one");
        m_oServer.clearRequests();

        std::vector<std::string> names = Names("n/", 2498);
        names.insert(names.begin() + 1500, {"a&b", "c<d>'e\""});
        Store(names);
        LogCapture log;
        ASSERT_TRUE(object->DeleteRemoteFileList(names)) << object->GetLastErrorText();
        EXPECT_TRUE(Left().empty());
        EXPECT_EQ(log.matching("Deleting file ").size(), 2500u);

        const std::vector<RecordedRequest> batches = Sent("POST");
        ASSERT_EQ(m_oServer.requestCount(), 3u);
        ASSERT_EQ(batches.size(), 3u);
        std::vector<size_t> sizes;
        for (const RecordedRequest& batch : batches) {
            sizes.push_back(ElementTexts(batch.body, "Key").size());
            EXPECT_EQ(batch.path + "?" + batch.query, "/bkt?delete");
            EXPECT_EQ(batch.header("Content-Type"), "application/xml");
            EXPECT_EQ(batch.body.rfind("<Delete><Quiet>true</Quiet><Object><Key>", 0), 0u);
            EXPECT_EQ(batch.header("Content-MD5"), Md5Base64(batch.body)) << "a service may demand it";
            if (v4) {
                EXPECT_EQ(batch.header("x-amz-content-sha256"), Sha256Hex(batch.body));
                EXPECT_EQ(batch.header("Authorization"),
                          BotocoreAuthorization(batch, m_oServer.baseUrl(), "AKID", "SECRET"));
            }
        }
        EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 500}));
        EXPECT_NE(batches[1].body.find("<Object><Key>a&amp;b</Key></Object><Object><Key>c&lt;d&gt;&apos;e&quot;</Key>"),
                  std::string::npos);
        m_oServer.clearRequests();
    }
}

TEST_F(S3Delete, EveryErrorEntryIsRead)
{
    m_oBatchReply = [](const RecordedRequest&) {
        return Xml(200, "<DeleteResult><Deleted><Key>x</Key></Deleted>"
                        "<Error><Key>k1</Key><Code>AccessDenied</Code><Message>no</Message></Error>"
                        "<Error><Message>slow</Message><Code>SlowDown</Code><Key>k2</Key></Error></DeleteResult>");
    };
    auto object = Object();
    LogCapture log;
    EXPECT_FALSE(object->DeleteRemoteFileList(Names("k", 1001)));
    EXPECT_EQ(Sent("POST").size(), 1u) << "a batch with failed keys ends the list";
    int32_t slowDown = 0;
    DZRFAMZS3::ErrorParseCallback("SlowDown", &slowDown);
    EXPECT_EQ(object->GetLastErrorCode(), static_cast<uint64_t>(slowDown));
    EXPECT_EQ(object->GetLastErrorText(), "Failed to delete file k2, code = SlowDown, message = slow");
    EXPECT_EQ(log.matching("DeleteRemoteFileList() - Error: Failed to delete file k1, code = AccessDenied, "
                           "message = no")
                  .size(),
              1u);
    EXPECT_EQ(log.matching("DeleteRemoteFileList() - Error: Failed to delete file k2").size(), 1u);
    EXPECT_EQ(log.matching("Deleted file x").size(), 1u);
    EXPECT_TRUE(object->m_bSupportBatchDelete) << "failed keys are no refusal of batches";
}

// A 2xx reply is read as the delete's result only when it is one: otherwise no key is known to be
// gone, whatever the status said.
TEST_F(S3Delete, OnlyADeleteResultDeletes)
{
    const struct {
        const char* name;
        FakeResponse reply;
        const char* text;  // null: the reply reader's own text
    } cases[] = {
        {"an error document", Xml(200, "<Error><Code>InternalError</Code><Message>busy</Message></Error>"),
         "The reply to a delete of 3 files is not a delete result, code = InternalError, message = busy"},
        {"another document", Xml(200, "<ListBucketResult><Name>bkt</Name></ListBucketResult>"),
         "The reply to a delete of 3 files is not a delete result"},
        {"a page of a proxy", Text(200, "<html><body><p>Request accepted</p></body></html>"),
         "The reply to a delete of 3 files is not a delete result"},
        {"a page that is no XML", Text(200, "<html><body>accepted<br></body></html>"), nullptr},
        {"no body", Text(200, ""), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_oBatchReply = [&c](const RecordedRequest&) { return c.reply; };
        const std::vector<std::string> names = Names("e/", 3);
        Store(names);
        auto object = Object();
        LogCapture log;
        EXPECT_FALSE(object->DeleteRemoteFileList(names));
        EXPECT_EQ(object->GetLastErrorCode(), 44023u);
        if (c.text != nullptr) {
            EXPECT_EQ(object->GetLastErrorText(), c.text);
            EXPECT_EQ(log.matching(std::string("DeleteRemoteFileList() - Error: ") + c.text).size(), 1u);
        }
        EXPECT_TRUE(object->m_bSupportBatchDelete) << "a reply without a result is no refusal of batches";
        EXPECT_EQ(Left().size(), 3u);
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oBucket.keys.clear();
    }
}

// A server that refuses the multi-object delete itself is served one DELETE per object from
// then on, by this object and by every later one.
TEST_F(S3Delete, RefusedBatchTurnsTheServerToSingleDeletes)
{
    const struct {
        int status;
        const char* name;
        bool refusal;
    } cases[] = {
        {403, "SignatureDoesNotMatch", true}, {400, "InvalidRequest", true}, {405, "MethodNotAllowed", true},
        {500, "InternalError", true},         {400, "InvalidURI", true},     {403, "AccessDenied", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetS3Caches();
        int batches = 0;
        m_oBatchReply = [&](const RecordedRequest& request) {
            return ++batches == 2 ? S3Error(c.status, c.name) : m_oBucket.DeleteList(request);
        };
        const std::vector<std::string> names = Names("r/", 2500);
        Store(names);
        auto object = Object();
        LogCapture log;
        EXPECT_FALSE(object->DeleteRemoteFileList(names));
        EXPECT_EQ(batches, 2) << "the third batch is not sent";
        EXPECT_EQ(Left().size(), 1500u);
        EXPECT_EQ(object->m_bSupportBatchDelete, !c.refusal);
        EXPECT_EQ(log.matching(" does not support S3 batch file deletion, will delete the files individually.").size(),
                  c.refusal ? 1u : 0u);

        auto later = Object();
        EXPECT_EQ(later->SupportsBatchDelete(), !c.refusal);
        if (c.refusal) {
            ASSERT_TRUE(later->DeleteRemoteFileList(std::vector<std::string>(names.begin() + 1000, names.end())));
            EXPECT_EQ(Sent("POST").size(), 0u);
            EXPECT_EQ(Sent("DELETE").size(), 1500u);
            EXPECT_TRUE(Left().empty());
        }
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oBucket.keys.clear();
    }
}

TEST_F(S3Delete, TreeWalkLeavesTheRestToTheCaller)
{
    Store(Names("t/f", 2000));
    Store(Names("t/sub/g", 300));
    Store({"t2/other"});
    auto object = Object();
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFileListAndDelete("t", 1000, names)) << object->GetLastErrorText();
    EXPECT_EQ(Sent("POST").size(), 2u);
    ASSERT_EQ(names.size(), 300u) << "what stays below the threshold is the caller's";
    // The folder's own files went first, those of its sub-folder after them.
    EXPECT_EQ(names.front(), "t/sub/g00000");
    EXPECT_EQ(names.back(), "t/sub/g00299");
    EXPECT_EQ(Left().size(), 301u);
}

TEST_F(S3Delete, FolderRemovalRoads)
{
    const struct {
        const char* name;
        bool batches;  // the object may send multi-object deletes
        int32_t bulk;  // "nCloudBulkDelete"
        std::optional<FakeResponse> batchReply;  // how the service answers a batch; none: it deletes
        size_t posts;
        bool flatListing;  // listed without a delimiter
    } cases[] = {
        {"one by one", false, 1, std::nullopt, 0, false},
        {"bulk", true, 1, std::nullopt, 1, true},
        {"tree walk", true, 0, std::nullopt, 1, false},
        {"bulk refused, then one by one", true, 1, S3Error(405, "MethodNotAllowed"), 1, true},
        // No refusal of batches: each level of the one-by-one road tries a batch again.
        {"bulk answered without a result, then one by one", true, 1, Text(200, "<html><body>OK</body></html>"), 2,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetS3Caches();
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, c.bulk);
        m_oBatchReply = c.batchReply ? FakeHandler([&c](const RecordedRequest&) { return *c.batchReply; })
                                     : FakeHandler();
        Store({"x.FOLDER/0", "x.FOLDER/1", "x.FOLDER/2", "x.FOLDER/sub/3", "x.FOLDER/sub/deeper/4", "x.SIZE", "y"});
        auto object = Object();
        object->m_bSupportBatchDelete = c.batches;
        ASSERT_TRUE(object->DeleteRemoteFolder("x.FOLDER")) << object->GetLastErrorText();
        EXPECT_EQ(Left(), (std::set<std::string>{"x.SIZE", "y"}));
        EXPECT_EQ(Sent("POST").size(), c.posts);
        const RecordedRequest firstListing = Sent("GET").at(0);
        EXPECT_EQ(firstListing.query.find("delimiter") == std::string::npos, c.flatListing) << firstListing.query;
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oBucket.keys.clear();
    }
}

// Whichever road a folder removal takes, each file's size record is deleted before any of its
// pieces, also where the pieces fill pages of their own before the page of the record, so that a
// removal cut short leaves no record whose pieces went.
TEST_F(S3Delete, EachSizeRecordGoesBeforeItsPieces)
{
    const struct {
        const char* name;
        bool batches;
        int32_t bulk;
    } roads[] = {{"one by one", false, 1}, {"bulk", true, 1}, {"tree walk", true, 0}};
    // Pieces listed before their record; "d/a.G" comes between "d/a.FOLDER/" and "d/a.SIZE";
    // "d/o.FOLDER" holds pieces that have no record.
    std::vector<std::string> stored = {"d/a.SIZE", "d/a.G.SIZE", "d/a.G.FOLDER/0", "d/sub/c.SIZE", "d/o.FOLDER/0",
                                       "d/p"};
    for (const std::string& piece : Names("d/a.FOLDER/", 7))
        stored.push_back(piece);
    for (const std::string& piece : Names("d/sub/c.FOLDER/", 4))
        stored.push_back(piece);
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        ResetS3Caches();
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_oBucket.pageSize = 3;
        }
        Store(stored);
        Store({"d.SIZE", "other"});
        auto object = Object();
        object->m_bSupportBatchDelete = road.batches;
        object->m_llBatchDeleteCount = 4;
        ASSERT_TRUE(object->DeleteRemoteFolder("d")) << object->GetLastErrorText();
        EXPECT_EQ(Left(), (std::set<std::string>{"d.SIZE", "other"}));

        // Every key deleted, in the order the requests named them.
        std::vector<std::string> deleted;
        for (const RecordedRequest& request : Sent()) {
            if (request.method == "POST") {
                for (const std::string& key : ElementTexts(request.body, "Key"))
                    deleted.push_back(key);
            } else if (request.method == "DELETE") {
                deleted.push_back(Decode(request.path.substr(std::string("/bkt/").size())));
            }
        }
        const auto at = [&deleted](const std::string& key) {
            return std::find(deleted.begin(), deleted.end(), key) - deleted.begin();
        };
        for (const std::string& key : stored)
            EXPECT_EQ(std::count(deleted.begin(), deleted.end(), key), 1) << key;
        for (const std::string& key : stored) {
            const size_t pieces = key.find(".FOLDER/");
            if (pieces != std::string::npos && key != "d/o.FOLDER/0") {
                EXPECT_LT(at(key.substr(0, pieces) + ".SIZE"), at(key)) << key;
            }
        }
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oBucket.keys.clear();
        m_oBucket.pageSize = 1000;
    }
}

// Keys another tool wrote with "." or ".." segments lie inside the folder, and nothing is ever
// sent for them: whichever road a folder removal takes, they stay, and the delete fails saying
// how many there are and naming one, each counted once also where a road starts over or a page
// is asked for again. Where a walk by levels meets a folder of them, it lists flat, so the text
// names a key. The rest of the folder goes.
TEST_F(S3Delete, KeysTheStoreWillNotActOnFailTheFolderDelete)
{
    const std::set<std::string> dotted = {"w/./a", "w/../b", "w/sub/../d"};
    const struct {
        const char* name;
        bool batches;
        int32_t bulk;
        std::optional<FakeResponse> batchReply;
        bool pagesCut;  // every listing page is cut short once and asked for again
    } roads[] = {
        {"one by one", false, 1, std::nullopt, false},
        {"bulk", true, 1, std::nullopt, false},
        {"tree walk", true, 0, std::nullopt, false},
        {"bulk refused, then one by one", true, 1, S3Error(405, "MethodNotAllowed"), false},
        {"bulk, pages cut short", true, 1, std::nullopt, true},
        {"tree walk, pages cut short", true, 0, std::nullopt, true},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        ResetS3Caches();
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
        m_oBatchReply = road.batchReply ? FakeHandler([&road](const RecordedRequest&) { return *road.batchReply; })
                                        : FakeHandler();
        Store({"w/x", "w/sub/y", "w.SIZE"});
        Store({dotted.begin(), dotted.end()});
        auto object = Object();
        object->m_bSupportBatchDelete = road.batches;
        if (road.pagesCut) {
            object->SetMaxRetry(3);
            m_oServer.resetListingPages([](const RecordedRequest& request) { return request.method == "GET"; });
        }

        EXPECT_FALSE(object->DeleteFolder("bkt/w", true));
        m_oServer.resetListingPages({});
        EXPECT_EQ(object->GetLastErrorCode(), 44046u);
        EXPECT_EQ(object->GetLastErrorText(),
                  "DeleteRemoteFolder() - folder not empty - folder bkt/w still has 3 entries that the store will "
                  "not act on (\"w/../b\" among them): they are left in place");
        std::set<std::string> kept = dotted;
        kept.insert("w.SIZE");
        EXPECT_EQ(Left(), kept);
        for (const RecordedRequest& request : Sent()) {
            EXPECT_EQ(request.path.find("/."), std::string::npos) << request.method << " " << request.path;
            EXPECT_EQ(request.body.find("/."), std::string::npos) << request.body;
        }
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oBucket.keys.clear();
    }
}

// A walk that lists a level flat, for a folder of such keys in it, still keeps the pieces of a
// size record the service keeps: the record goes before them, and they stay with it.
TEST_F(S3Delete, AFlatWalkKeepsThePiecesOfARecordTheServiceKeeps)
{
    const struct {
        const char* name;
        bool batches;
    } roads[] = {{"one by one", false}, {"tree walk", true}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        ResetS3Caches();
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, 0);
        Store({"w/./a", "w/r.SIZE", "w/r.FOLDER/0", "w/r.FOLDER/1", "w/x"});
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_oBucket.refused = {"w/r.SIZE"};
        }
        auto object = Object();
        object->m_bSupportBatchDelete = road.batches;

        EXPECT_FALSE(object->DeleteFolder("bkt/w", true));
        EXPECT_EQ(object->GetLastErrorCode(), 44046u) << object->GetLastErrorText();
        EXPECT_TRUE(object->GetLastErrorText().starts_with(
            "DeleteRemoteFolder() - folder not empty - folder bkt/w still has 1 entry that the store will not act on "
            "(\"w/./a\"): it is left in place; the delete failed besides: "))
            << object->GetLastErrorText();
        const std::set<std::string> left = Left();
        EXPECT_TRUE(left.count("w/r.SIZE") && left.count("w/r.FOLDER/0") && left.count("w/r.FOLDER/1") &&
                    left.count("w/./a"))
            << ::testing::PrintToString(left);
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oBucket.keys.clear();
        m_oBucket.refused.clear();
    }
}

// A folder that holds entries its listing leaves out is not empty: a delete asked not to recurse
// fails before it removes anything, the holder included. Its one level names a folder of such
// keys as a folder, never as a key.
TEST_F(S3Delete, KeysTheStoreWillNotActOnKeepAFolderFromBeingEmpty)
{
    const struct {
        std::vector<std::string> keys;
        const char* error;  // empty: the folder goes
    } cases[] = {
        {{"w/_DIRECTORY_HOLDER_"}, ""},
        {{"w/_DIRECTORY_HOLDER_", "w/./a", "w/./b"},
         "DZBaseRemoteFile::DeleteFolder - folder not empty - folder bkt/w still has 1 entry that the store will "
         "not act on (\"w/./\" and what lies below it)"},
        {{"w/../a", "w/./b"},
         "DZBaseRemoteFile::DeleteFolder - folder not empty - folder bkt/w still has 2 entries that the store will "
         "not act on (\"w/../\" and what lies below it among them)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.back());
        Store(c.keys);
        auto object = Object();
        const bool deleted = object->DeleteFolder("bkt/w", false);
        if (*c.error == '\0') {
            EXPECT_TRUE(deleted) << object->GetLastErrorText();
            EXPECT_TRUE(Left().empty());
            continue;
        }
        EXPECT_FALSE(deleted);
        EXPECT_EQ(object->GetLastErrorCode(), 44046u);
        EXPECT_EQ(object->GetLastErrorText(), c.error);
        EXPECT_EQ(Left(), std::set<std::string>(c.keys.begin(), c.keys.end()));
        EXPECT_TRUE(Sent("DELETE").empty());
        EXPECT_TRUE(Sent("POST").empty());
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oBucket.keys.clear();
    }
}

// A list removal that walks a folder holding keys it may not name goes on with the rest and
// then fails naming one; keys of that kind outside the folders walked change nothing.
TEST_F(S3Delete, AListRemovalThatLeavesKeysSaysSo)
{
    CheckListRemovalsThatLeaveKeys(
        "bkt", [this](const std::string& key) { Store({key}); }, [this] { return Left(); },
        [this]() -> std::unique_ptr<DZBaseRemoteFile> { return Object(); });
}

// A store that removes a list one file at a time, from the start or once the service refused a
// list delete, fails too: at the delete of the pieces' folder, which stops the list there. A
// removal that also failed otherwise (a size record the service keeps, with what it keeps) tells
// that failure after the keys it left.
TEST_F(S3Delete, AListRemovalThatLeavesKeysFailsOnEveryRoad)
{
    const LeftKeysCase filesInPieces = LeftKeysCases().front();
    std::set<std::string> oneByOneLeft = filesInPieces.left;
    oneByOneLeft.insert({"t1/b.SIZE", "t1/b.FOLDER/0"});
    std::set<std::string> recordKeptLeft = oneByOneLeft;
    recordKeptLeft.insert({"t1/a.FOLDER/0", "t1/a.FOLDER/1", "t1/a.FOLDER/2"});
    const struct {
        const char* name;
        bool batches;
        std::optional<FakeResponse> batchReply;
        const char* refused;  // a key the service keeps
        const char* call;
        const char* besides;  // the removal's other failure, after the keys left
        std::set<std::string> left;
    } roads[] = {
        {"in batches", true, std::nullopt, "", "RemoveFileList", "", filesInPieces.left},
        {"one by one", false, std::nullopt, "", "DeleteRemoteFolder", "", oneByOneLeft},
        {"batches refused, then one by one", true, S3Error(405, "MethodNotAllowed"), "", "DeleteRemoteFolder", "",
         oneByOneLeft},
        {"in batches, a record kept", true, std::nullopt, "t1/b.SIZE", "RemoveFileList",
         "; the delete failed besides: Failed to delete file t1/b.SIZE, code = AccessDenied, message = Access Denied",
         recordKeptLeft},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        ResetS3Caches();
        m_oBatchReply = road.batchReply ? FakeHandler([&road](const RecordedRequest&) { return *road.batchReply; })
                                        : FakeHandler();
        Store(filesInPieces.keys);
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_oBucket.refused = {road.refused};
        }
        auto object = Object();
        object->m_bSupportBatchDelete = road.batches;

        EXPECT_FALSE(object->RemoveFileList({"bkt/t1/a", "bkt/t1/b"}));
        EXPECT_EQ(object->GetLastErrorCode(), 44046u);
        const std::string text = object->GetLastErrorText();
        EXPECT_TRUE(text.starts_with(std::string(road.call) +
                                     "() - folder not empty - folder bkt/t1/a.FOLDER still has 1 entry that the "
                                     "store will not act on (\"t1/a.FOLDER/./9\"): it is left in place"))
            << text;
        const std::string leftInPlace = "\"): it is left in place";
        const size_t end = text.find(leftInPlace);
        ASSERT_NE(end, std::string::npos) << text;
        EXPECT_EQ(text.substr(end + leftInPlace.size()), road.besides);
        EXPECT_EQ(Left(), road.left);
        for (const RecordedRequest& request : Sent()) {
            EXPECT_EQ(request.path.find("/."), std::string::npos) << request.method << " " << request.path;
            EXPECT_EQ(request.body.find("/."), std::string::npos) << request.body;
        }
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oBucket.keys.clear();
        m_oBucket.refused.clear();
    }
}

// The service takes each key of a batch on its own: it refuses a size record and deletes the
// rest of the request. On every road the record goes in a request of its own, so a record that
// stays keeps every piece, and the call fails naming it.
TEST_F(S3Delete, ARecordTheServiceKeepsKeepsItsPieces)
{
    const std::vector<std::string> xPieces = Names("d/x.FOLDER/", 7);
    const std::vector<std::string> yPieces = Names("d/y.FOLDER/", 3);
    const struct {
        const char* name;
        bool batches;
        int32_t bulk;
        std::function<bool(DeleteS3&)> remove;
    } roads[] = {
        // A caller's list with the pieces first, as a listing in name order has them.
        {"list delete", true, 1,
         [&](DeleteS3& s) {
             std::vector<std::string> names = xPieces;
             names.insert(names.end(), {"d/x.SIZE", "d/y.SIZE"});
             names.insert(names.end(), yPieces.begin(), yPieces.end());
             return s.DeleteRemoteFileList(names);
         }},
        {"folder one by one", false, 1, [](DeleteS3& s) { return s.DeleteRemoteFolder("d"); }},
        {"folder in bulk", true, 1, [](DeleteS3& s) { return s.DeleteRemoteFolder("d"); }},
        {"folder by tree walk", true, 0, [](DeleteS3& s) { return s.DeleteRemoteFolder("d"); }},
        {"tree walk and its rest", true, 0,
         [](DeleteS3& s) {
             std::vector<std::string> rest;
             return s.GetRemoteFileListAndDelete("d", 100, rest) && s.DeleteRemoteFileList(rest);
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        ResetS3Caches();
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
        Store(xPieces);
        Store(yPieces);
        Store({"d/x.SIZE", "d/y.SIZE", "d/p"});
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_oBucket.refused = {"d/x.SIZE"};
        }
        auto object = Object();
        object->m_bSupportBatchDelete = road.batches;
        EXPECT_FALSE(road.remove(*object));
        EXPECT_NE(object->GetLastErrorText().find("d/x.SIZE"), std::string::npos) << object->GetLastErrorText();
        const std::set<std::string> left = Left();
        for (const std::string& key : xPieces)
            EXPECT_EQ(left.count(key), 1u) << key << " went while its record stayed";

        for (const RecordedRequest& request : Sent()) {
            std::vector<std::string> keys;
            if (request.method == "POST")
                keys = ElementTexts(request.body, "Key");
            else if (request.method == "DELETE")
                keys = {Decode(request.path.substr(std::string("/bkt/").size()))};
            const auto records = std::count_if(keys.begin(), keys.end(),
                                               [](const std::string& key) { return key.ends_with(".SIZE"); });
            EXPECT_TRUE(records == 0 || records == static_cast<long>(keys.size()))
                << "a record shares a request with other keys: " << request.body;
            for (const std::string& key : keys)
                EXPECT_EQ(key.rfind("d/x.FOLDER/", 0), std::string::npos) << "a piece of the kept record was sent";
        }
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oBucket.keys.clear();
        m_oBucket.refused.clear();
    }
}

// Keys that begin with "/" are listed at the top of the bucket under the prefix "/", whose folder
// name is the bucket's own; keys with "//" under prefixes that end in "//". Every road of a
// removal of the whole bucket goes down by the prefixes listed: it ends, and nothing is left.
TEST_F(S3Delete, EveryRoadRemovesKeysWithEmptySegments)
{
    const std::vector<std::string> stored = {"/lead/f", "/lead//g", "//h", "a//b", "a/c", "top"};
    const struct {
        const char* name;
        bool batches;
        int32_t bulk;
    } roads[] = {{"one by one", false, 1}, {"bulk", true, 1}, {"tree walk", true, 0}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        ResetS3Caches();
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
        // A walk that came back to a prefix it had listed would go on without end: the listings
        // past what any walk of these keys needs are refused.
        size_t listings = 0;
        m_oListReply = [this, &listings](const RecordedRequest& request) {
            return ++listings > 30 ? Text(400, "") : m_oBucket.List(request);
        };
        Store(stored);
        auto object = Object();
        object->m_bSupportBatchDelete = road.batches;
        object->m_llBatchDeleteCount = 2;
        ASSERT_TRUE(object->DeleteRemoteFolder("")) << object->GetLastErrorText();
        EXPECT_TRUE(Left().empty());
        EXPECT_LE(listings, 30u);
        m_oListReply = FakeHandler();
    }
}

TEST_F(S3Delete, ExtraETagFilesAtTheTopOfTheBucket)
{
    const std::string tag32a(32, 'a');
    const std::string tag32b(32, 'b');
    const std::string short31(31, 'c');
    const std::string long32(32, 'd');
    Store({tag32a, tag32b, short31, long32, "dir/" + std::string(32, 'e'), "plain"});
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        for (const std::string& key : {tag32a, tag32b, short31, "dir/" + std::string(32, 'e')})
            m_oBucket.sizes[key] = 64;
        m_oBucket.sizes[long32] = 65;
    }
    auto object = Object();
    object->m_llPageSize = 2;
    LogCapture log;
    ASSERT_TRUE(object->DeleteETagFiles()) << object->GetLastErrorText();
    EXPECT_EQ(Left(), (std::set<std::string>{short31, long32, "dir/" + std::string(32, 'e'), "plain"}));
    std::vector<std::string> queries;
    for (const RecordedRequest& request : Sent("GET"))
        queries.push_back(request.query);
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[0], "delimiter=%2F&max-keys=2");
    EXPECT_EQ(queries[1], "delimiter=%2F&marker=" + tag32b + "&max-keys=2");
    EXPECT_EQ(log.matching("# of extra ETag files = 2").size(), 1u);

    // A truncated page that names nowhere to go on ends the pass.
    m_oServer.clearRequests();
    m_oListReply = [](const RecordedRequest&) {
        return Xml(200, "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>");
    };
    EXPECT_FALSE(object->DeleteETagFiles());
    EXPECT_EQ(object->GetLastErrorCode(), 44023u);
    EXPECT_EQ(object->GetLastErrorText(), "The return list is truncated but no marker!");
    EXPECT_EQ(Sent("GET").size(), 1u);
}

}  // namespace
