// Cloud Storage batch deletes on the fake service: batches of at most 1000 parts with their
// body, boundary and digest, each reply part judged by its own status line, names already gone
// counted as deleted, single deletes where batches do not apply, the depth-first batches, a size
// record the service keeps on every road, and list removals that leave objects they may not name.

#include "GcsTestSupport.h"
#include "KeptRecordTestSupport.h"
#include "ListRemovalTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

class GcsDelete : public GcsTest {
protected:
    // count names "n/k0000" ..., stored unless absent.
    std::vector<std::string> PutMany(size_t count, bool stored = true)
    {
        std::vector<std::string> names;
        for (size_t i = 0; i < count; ++i) {
            char key[32];
            std::snprintf(key, sizeof(key), "n/k%04zu", i);
            names.push_back(key);
            if (stored)
                m_fake.putObject(kBucket, key, FakeGoogleCloud::StoredObject{"x", "", "STANDARD", {}, {}});
        }
        return names;
    }
    std::vector<RecordedRequest> Batches()
    {
        std::vector<RecordedRequest> batches;
        for (const RecordedRequest& request : m_fake.storageRequests())
            if (request.path == "/batch/storage/v1")
                batches.push_back(request);
        return batches;
    }
};

}  // namespace

TEST_F(GcsDelete, ManyNamesGoInBatchesOfAThousandAndNamesAlreadyGoneCount)
{
    // A name already gone, in the first batch: the service answers its part 404.
    std::vector<std::string> names = PutMany(2499);
    names.insert(names.begin() + 5, "n/absent");
    auto object = MakeMode("p12");
    ASSERT_TRUE(object->DeleteRemoteFileList(names)) << object->GetLastErrorText();

    const std::vector<std::vector<std::string>> batches = m_fake.batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 1000u);
    EXPECT_EQ(batches[1].size(), 1000u);
    EXPECT_EQ(batches[2].size(), 500u);
    EXPECT_EQ(batches[2].back(), "n/k2498");
    EXPECT_TRUE(m_fake.objectNames(kBucket).empty());
    for (const RecordedRequest& batch : Batches()) {
        EXPECT_EQ(batch.method, "POST");
        EXPECT_EQ(batch.header("Content-Type"), "multipart/mixed; boundary=\"======1700000000======\"");
        EXPECT_FALSE(batch.header("Content-MD5").empty());  // the fake refuses a wrong one
        EXPECT_EQ(batch.header("x-goog-project-id"), kProject);
    }
}

TEST_F(GcsDelete, TheBatchBodyNamesEachObjectEncodedWithLineFeeds)
{
    const std::vector<std::string> names = {"a/b=c&d", "x y"};
    auto object = MakeMode("p12");
    ASSERT_TRUE(object->DeleteRemoteFileList(names)) << object->GetLastErrorText();
    const std::vector<RecordedRequest> batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    const std::string boundary = "======1700000000======";
    auto part = [&boundary](const std::string& name, const std::string& encoded) {
        return "--" + boundary +
               "\nContent-Type: application/http\nContent-Transfer-Encoding: binary\nContent-ID: <" + name +
               ">\n\nDELETE /storage/v1/b/backups/o/" + encoded +
               " HTTP/1.1\nContent-Type: application/json\naccept: application/json\nContent-length: 0\n";
    };
    EXPECT_EQ(batches[0].body, part("a/b=c&d", "a%2Fb=c&d") + part("x y", "x%20y") + "--" + boundary + "--");

    // A long name goes whole, and a name with a line break never reaches a body.
    const std::string longName(5000, 'L');
    ASSERT_TRUE(object->DeleteRemoteFileList({longName, "other"})) << object->GetLastErrorText();
    EXPECT_EQ(m_fake.batches().back().front(), longName);
    m_fake.clearRequests();
    EXPECT_FALSE(object->DeleteRemoteFileList({"bad\r\nname", "other"}));
    EXPECT_EQ(object->GetLastErrorCode(), 103u);
    EXPECT_TRUE(Batches().empty());
}

TEST_F(GcsDelete, EachReplyPartIsJudgedByItsOwnStatus)
{
    // A failed part without a Date header must not borrow the next part's status.
    std::vector<std::string> names = PutMany(1002);
    m_fake.scriptBatchPart("n/k0001", {500, false});
    auto object = MakeMode("p12");
    EXPECT_FALSE(object->DeleteRemoteFileList(names));
    EXPECT_EQ(object->GetLastErrorCode(), 44055u);
    EXPECT_EQ(object->GetLastErrorText(), "Failed to delete file n/k0001, error = 500 Internal Server Error");
    EXPECT_EQ(m_fake.batches().size(), 1u) << "a failed batch stops the later ones";

    // A reply with fewer parts than were sent.
    m_fake.https().on("POST", "/batch/storage/v1",
                      FakeResponse{200,
                                   {{"Content-Type", "multipart/mixed; boundary=b"}},
                                   "--b\r\nContent-Type: application/http\r\nContent-ID: <response-n/k1000>\r\n\r\n"
                                   "HTTP/1.1 204 No Content\r\nDate: Tue, 14 Nov 2023 22:13:20 GMT\r\n\r\n\r\n--b--\r\n"});
    EXPECT_FALSE(object->DeleteRemoteFileList({"n/k1000", "n/k1001"}));
    EXPECT_EQ(object->GetLastErrorCode(), 44100u);
    EXPECT_EQ(object->GetLastErrorText(), "The count of deleting files is not match");

    // A refused part fails the batch though a repeated part makes the count up.
    const auto part = [](const std::string& name, const std::string& status) {
        return "--b\r\nContent-Type: application/http\r\nContent-ID: <response-" + name + ">\r\n\r\nHTTP/1.1 " +
               status + "\r\nDate: Tue, 14 Nov 2023 22:13:20 GMT\r\n\r\n\r\n";
    };
    m_fake.https().on("POST", "/batch/storage/v1",
                      FakeResponse{200,
                                   {{"Content-Type", "multipart/mixed; boundary=b"}},
                                   part("n/k1000", "403 Forbidden") + part("n/k1001", "204 No Content") +
                                       part("n/k1001", "204 No Content") + "--b--\r\n"});
    EXPECT_FALSE(object->DeleteRemoteFileList({"n/k1000", "n/k1001"}));
    EXPECT_EQ(object->GetLastErrorText(), "Failed to delete file n/k1000, error = 403 Forbidden");
}

TEST_F(GcsDelete, SingleNamesAndTheOtherModesDeleteOneByOne)
{
    for (const char* mode : {"p12", "hmac", "json"}) {
        SCOPED_TRACE(mode);
        const std::vector<std::string> names = PutMany(3);
        m_fake.clearRequests();
        auto object = MakeMode(mode);
        const bool p12 = std::string(mode) == "p12";
        const std::vector<std::string> asked = p12 ? std::vector<std::string>{"n/k0000"} : names;
        ASSERT_TRUE(object->DeleteRemoteFileList(asked)) << object->GetLastErrorText();
        EXPECT_TRUE(Batches().empty());
        size_t deletes = 0;
        for (const RecordedRequest& request : m_fake.storageRequests())
            deletes += request.method == "DELETE" ? 1 : 0;
        EXPECT_EQ(deletes, asked.size());
        // An absent name counts as deleted.
        EXPECT_TRUE(object->DeleteRemoteFileList({"n/absent"})) << object->GetLastErrorText();
        EXPECT_TRUE(object->DeleteRemoteFileList({}));
    }
}

TEST_F(GcsDelete, AFolderTreeIsDeletedDepthFirstInBatchesLeavingTheRest)
{
    for (const char* key : {"t/1", "t/2", "t/s/3", "t/s/4", "t/5"})
        m_fake.putObject(kBucket, key, {});
    auto object = MakeMode("p12");
    std::vector<std::string> left;
    ASSERT_TRUE(object->GetRemoteFileListAndDelete("t", 2, left)) << object->GetLastErrorText();
    const std::vector<std::vector<std::string>> batches = m_fake.batches();
    ASSERT_EQ(batches.size(), 2u);
    // The folder's own objects before its sub-folder's.
    EXPECT_EQ(batches[0], (std::vector<std::string>{"t/1", "t/2"}));
    EXPECT_EQ(batches[1], (std::vector<std::string>{"t/5", "t/s/3"}));
    EXPECT_EQ(left, std::vector<std::string>{"t/s/4"});
    EXPECT_EQ(m_fake.objectNames(kBucket), std::vector<std::string>{"t/s/4"});
}

// The service takes each part of a batch on its own: it refuses a size record and deletes the
// rest. On every road, with batches (P12 mode) and without, the record goes in a request of its
// own, so a record that stays keeps every piece, and the call fails naming it.
TEST_F(GcsDelete, ARecordTheServiceKeepsKeepsItsPieces)
{
    const KeptRecordFolder folder;
    m_fake.refuseDelete(kBucket, KeptRecordFolder::kRecord);
    const std::string objectPath = std::string("/") + kBucket + "/";
    for (const char* mode : {"p12", "hmac"}) {
        for (const DeleteRoad& road : KeptRecordRoads(folder)) {
            SCOPED_TRACE(std::string(mode) + ", " + road.name);
            ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
            for (const std::string& key : folder.Keys())
                m_fake.putObject(kBucket, key, FakeGoogleCloud::StoredObject{"x", "", "STANDARD", {}, {}});
            auto object = MakeMode(mode);
            m_fake.clearRequests();
            const size_t batchesBefore = m_fake.batches().size();
            const bool removed = road.remove(*object);

            const std::vector<std::vector<std::string>> batches = m_fake.batches();
            std::vector<std::vector<std::string>> requests(batches.begin() + static_cast<long>(batchesBefore),
                                                           batches.end());
            for (const RecordedRequest& request : m_fake.storageRequests())
                if (request.method == "DELETE" && request.path.starts_with(objectPath))
                    requests.push_back({PercentDecode(request.path.substr(objectPath.size()))});
            const std::vector<std::string> names = m_fake.objectNames(kBucket);
            ExpectRecordKeptWhole(folder, removed, *object, {names.begin(), names.end()}, requests);
        }
    }
}

// A list removal that walks a folder holding objects it may not name goes on with the rest and
// then fails naming one (P12 mode, which deletes lists in batches).
TEST_F(GcsDelete, AListRemovalThatLeavesKeysSaysSo)
{
    CheckListRemovalsThatLeaveKeys(
        kBucket,
        [this](const std::string& key) {
            m_fake.putObject(kBucket, key, FakeGoogleCloud::StoredObject{"x", "", "STANDARD", {}, {}});
        },
        [this] {
            const std::vector<std::string> names = m_fake.objectNames(kBucket);
            return std::set<std::string>(names.begin(), names.end());
        },
        [this]() -> std::unique_ptr<DZBaseRemoteFile> { return MakeMode("p12"); });
}
