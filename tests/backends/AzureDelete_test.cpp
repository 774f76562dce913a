// Blob batch deletes against the loopback fake: the batch body (CRLF lines, Content-IDs across
// batches, one signed part per name, the signature of kind 1 in the request line), groups of 256,
// the reply judged by each part's own status, a size record the service keeps on every road, and
// list removals that leave blobs they may not name.

#include "AzureTestSupport.h"
#include "KeptRecordTestSupport.h"
#include "ListRemovalTestSupport.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DzcHash.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <regex>

using namespace dzrf_test;

namespace {

// Each test gets its own fixture object, so the fakes start empty, and the Azure caches are reset
// on both sides so that nothing one test learns reaches the next. Batches are switched on here, so
// a test that wants single deletes has to switch them off for itself.
class AzureDelete : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    // The secret picks the way of signing: the default is a shared key, and a text that begins
    // with "?sv=" is carried as a query instead. Init is checked with EXPECT because ASSERT needs
    // a function that returns void.
    std::unique_ptr<TestAzure> Make(const std::string& secret = kAzureKey)
    {
        // The container is spelt "Box" here while the expected request lines hold "/box", so the
        // tests that check a path also check that the name is lowered.
        auto azure = std::make_unique<TestAzure>(3, "blob.core.windows.net//acct", secret, "Box", 7, 1);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        azure->SetMaxRetry(1);
        return azure;
    }
    // The blank in each name makes the encoding visible: "dir/a b0" has to reach the request line
    // as "dir/a%20b0".
    static std::vector<std::string> Names(int count)
    {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.push_back("dir/a b" + std::to_string(i));
        return names;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAzure m_azure;
    ScopedSetting<int32_t> m_oBatches{DZBaseRemoteFile::m_giAzureBatchRequest, 1};
};

TEST_F(AzureDelete, SingleDeletesUnlessBatchesAreOnAndUseful)
{
    // Any request is answered with 202, whatever its method, so both roads would succeed and only
    // the recorded methods tell which one was taken.
    m_azure.https().onDefault([](const RecordedRequest&) { return AzureResponse(202); });
    auto azure = Make();
    ASSERT_TRUE(azure->DeleteRemoteFileList({"one"}));
    {
        // The two names would be enough for a batch, so with the setting at 0 it is the setting
        // alone that sends them one by one.
        ScopedSetting<int32_t> off(DZBaseRemoteFile::m_giAzureBatchRequest, 0);
        ASSERT_TRUE(azure->DeleteRemoteFileList({"a", "b"}));
    }
    for (const RecordedRequest& r : m_azure.https().requests())
        EXPECT_EQ(r.method, "DELETE");
    // One request for the lone name and two for "a" and "b" make 3. A batch would have shown up as
    // a POST and lowered the count.
    EXPECT_EQ(m_azure.https().requestCount(), 3u);
}

TEST_F(AzureDelete, SixHundredNamesGoInBatchesOf256)
{
    m_azure.https().on("POST", "/", AnswerEveryPart("202 Accepted"));
    auto azure = Make();
    const auto names = Names(600);
    ASSERT_TRUE(azure->DeleteRemoteFileList(names)) << azure->GetLastErrorText();
    const auto batches = m_azure.To(kBatchHost, "POST");
    ASSERT_EQ(batches.size(), 3u);
    // The pattern includes the CRLF, so an ID line ended by a bare line feed is not matched and
    // the count of parts falls short.
    const std::regex id("Content-ID: (\\d+)\r\n");
    // Not reset between batches: the IDs run on through the whole call, so the second batch has to
    // start at 256 and the third at 512.
    int next = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
        const RecordedRequest& batch = batches[b];
        EXPECT_EQ(batch.query, "comp=batch");
        const std::string type = batch.header("Content-Type");
        ASSERT_TRUE(type.starts_with("multipart/mixed; boundary=======")) << type;
        // The first "=" ends the parameter name and those after it belong to the boundary itself,
        // so the text is cut at the first one, not the last.
        const std::string boundary = type.substr(type.find('=') + 1);
        EXPECT_TRUE(batch.body.ends_with("--" + boundary + "--\r\n"));
        // The digest is taken over the body as the fake received it, so a body changed after its
        // hash was made, even by one line end, fails here.
        EXPECT_EQ(batch.header("Content-MD5"), [&] {
            const DzcBucket digest = DzcHash::digest(DzcHash::MD5, batch.body.data(), batch.body.size());
            return Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
        }());
        int parts = 0;
        for (auto it = std::sregex_iterator(batch.body.begin(), batch.body.end(), id); it != std::sregex_iterator();
             ++it, ++parts)
            EXPECT_EQ(std::stoi((*it)[1]), next++);
        // 600 names give 256 + 256 + 88.
        EXPECT_EQ(parts, b < 2 ? 256 : 88);
    }
    // One part, whole: the blank in the name encoded, its own date and Shared Key line.
    const std::string& body = batches[0].body;
    const size_t start = body.find("Content-Type: application/http");
    // The length runs two characters past the start of "\r\n--", so the CRLF in front of the next
    // boundary stays in the part. That is why the shape below ends in three CRLFs: the end of the
    // last header, the blank line and this one.
    const std::string part = body.substr(start, body.find("\r\n--", start) + 2 - start);
    // The whole part has to match, so an extra header or a changed order fails. The signature is
    // 44 characters because a 32 byte HMAC-SHA256 takes that many in Base64.
    const std::regex shape(
        "Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\nContent-ID: 0\r\n\r\n"
        "DELETE /box/dir/a%20b0 HTTP/1.1\r\nx-ms-date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
        "Authorization: SharedKey acct:[A-Za-z0-9+/=]{44}\r\nContent-Length: 0\r\n\r\n\r\n");
    EXPECT_TRUE(std::regex_match(part, shape)) << part;
}

// With this kind of secret the signature travels in the URL, both in that of the batch and in that
// of each part inside it, and no part carries an Authorization line.
TEST_F(AzureDelete, SignatureOfKindOneRidesInEachRequestLine)
{
    m_azure.https().on("POST", "/", AnswerEveryPart("202 Accepted"));
    auto azure = Make("?sv=2019-12-12&sig=abc");
    ASSERT_TRUE(azure->DeleteRemoteFileList({"x", "y"})) << azure->GetLastErrorText();
    const auto batches = m_azure.To(kBatchHost, "POST");
    ASSERT_EQ(batches.size(), 1u);
    // The secret's leading "?" has become "&", since comp=batch already opened the query. In the
    // part's own line there is no query before it, so the "?" stays.
    EXPECT_EQ(batches[0].query, "comp=batch&sv=2019-12-12&sig=abc");
    EXPECT_NE(batches[0].body.find("DELETE /box/y?sv=2019-12-12&sig=abc HTTP/1.1\r\n"), std::string::npos);
    EXPECT_EQ(batches[0].body.find("Authorization"), std::string::npos);
}

// The outer reply is 202 in every case, so the result can come only from reading the parts. A name
// counts as deleted on 202 or 404, another status fails the call with that part's error, and a
// count that falls short fails it too.
TEST_F(AzureDelete, EachPartIsJudgedByItsOwnStatus)
{
    // The code is compared in every case and has to be 0 on success; the text is compared only
    // when the call is expected to fail.
    struct Case {
        const char* what;
        std::string reply;
        bool result;
        unsigned long code;
        const char* text;
    };
    // The year 2026 begins with "202", so a search for that number anywhere in the part would take
    // the 409 for a success. Only the part's status line may be read.
    const std::string date202 = "Date: Mon, 14 Dec 2026 10:20:22 GMT\r\n";
    // In the case with two answers for ID 0, the accepted parts number 2, as many as the names, so
    // a check of the count alone would pass; the 403 has to be kept as a failure of its own.
    // Without a Content-ID, 1 of 2 names is counted and the mismatch is the error.
    const Case cases[] = {
        {"404 counts as deleted", BatchSubResponse("0", "202 Accepted") + BatchSubResponse("1", "404 The specified blob does not exist."),
         true, 0, ""},
        {"a 403 fails the call, the others are still counted",
         BatchSubResponse("0", "403 Forbidden") + BatchSubResponse("1", "202 Accepted"), false, 44106, "Failed to delete file dir/a b0, error = 403 Forbidden"},
        {"a failed part whose Date holds 202 is no deleted part",
         BatchSubResponse("0", "202 Accepted") + BatchSubResponse("1", "409 Conflict", date202), false, 44108,
         "Failed to delete file dir/a b1, error = 409 Conflict"},
        {"a failed part fails the call though another answer counts its name deleted",
         BatchSubResponse("0", "403 Forbidden") + BatchSubResponse("0", "202 Accepted") +
             BatchSubResponse("1", "202 Accepted"),
         false, 44106, "Failed to delete file dir/a b0, error = 403 Forbidden"},
        {"a part without its Content-ID leaves the count short", BatchSubResponse("0", "202 Accepted") + BatchSubResponse("", "202 Accepted"),
         false, 44100, "The count of deleting files is not matched."},
        {"no Content-ID at all", "<Error>nothing</Error>", false, 44100,
         "The request failed with response: <Error>nothing</Error>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_azure.https().on("POST", "/", AzureResponse(202, {}, c.reply));
        // A new object for each case, so that an error left by the case before cannot stand in for
        // the one expected here.
        auto azure = Make();
        EXPECT_EQ(azure->DeleteRemoteFileList(Names(2)), c.result);
        EXPECT_EQ(azure->GetLastErrorCode(), c.code);
        if (!c.result) {
            EXPECT_EQ(azure->GetLastErrorText(), c.text);
        }
    }
}

// A folder's own blobs go before those of its sub-folders: a size record before its pieces.
TEST_F(AzureDelete, PendingListTakesAFoldersBlobsBeforeItsSubFolders)
{
    // The empty NextMarker ends the listing after one page, so each folder costs a single request.
    const auto list = [](const std::string& blobs, const std::string& prefixes) {
        return AzureResponse(200, {{"Content-Type", "application/xml"}},
                             "<?xml version=\"1.0\"?><EnumerationResults><Blobs>" + blobs + prefixes +
                                 "</Blobs><NextMarker/></EnumerationResults>");
    };
    // Both folders are listed through the same path and differ only in the prefix of the query.
    // The narrower prefix is tested first, and anything else gets the listing of "top".
    m_azure.https().on("GET", "/box", [&](const RecordedRequest& r) {
        if (r.query.find("prefix=top/sub/") != std::string::npos)
            return list("<Blob><Name>top/sub/s1</Name></Blob>", "");
        return list("<Blob><Name>top/t1</Name></Blob><Blob><Name>top/t2</Name></Blob>",
                    "<BlobPrefix><Name>top/sub/</Name></BlobPrefix>");
    });
    auto azure = Make();
    std::vector<std::string> pending;
    ASSERT_TRUE(azure->GetRemoteFileListAndDelete("top", 1000, pending)) << azure->GetLastErrorText();
    // Vectors compare in order, so this checks the sequence and not just the set: "top/sub/s1"
    // comes last.
    EXPECT_EQ(pending, (std::vector<std::string>{"top/t1", "top/t2", "top/sub/s1"}));
}

// The service takes each part of a batch on its own: it refuses a size record and deletes the
// rest. On every road the record goes in a request of its own, so a record that stays keeps every
// piece, and the call fails naming it.
TEST(AzureDeleteRoads, ARecordTheServiceKeepsKeepsItsPieces)
{
    // These tests use no fixture, so the caches are reset by hand at the start and again at the
    // end.
    ScopedConfigStore config{""};
    FakeClock clock;
    ScopedSetting<int32_t> batches{DZBaseRemoteFile::m_giAzureBatchRequest, 1};
    ResetAzureCaches();
    FakeBlobContainer container("box");
    container.RefuseDelete(KeptRecordFolder::kRecord);
    const KeptRecordFolder folder;
    // The leading CRLF ties the match to the start of a line, and the capture runs to the next
    // blank. A path is caught whole because blanks inside it are encoded.
    const std::regex deletePart("\r\nDELETE ([^ ]+) HTTP/1\\.1\r\n");
    for (const DeleteRoad& road : KeptRecordRoads(folder)) {
        SCOPED_TRACE(road.name);
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
        // The container outlives the loop and each road removes blobs from it, so the full set is
        // stored again before the next road starts.
        for (const std::string& key : folder.Keys())
            container.Store(key);
        TestAzure azure(3, "blob.core.windows.net//acct", kAzureKey, "box", 7, 1);
        ASSERT_TRUE(azure.Init()) << azure.GetLastErrorText();
        // Drops what Init and the road before it sent, leaving only the requests of this removal
        // to be judged.
        container.https().clearRequests();
        const bool removed = road.remove(azure);

        // One inner list for each deleting request: a DELETE gives a list of one name, a POST a
        // list of its parts. A record that shared a batch with its pieces would show as a longer
        // list holding both.
        std::vector<std::vector<std::string>> requests;
        for (const RecordedRequest& request : container.https().requests()) {
            if (request.method == "DELETE")
                requests.push_back({container.BlobOf(request.path)});
            if (request.method != "POST")
                continue;
            // The list is opened before the parts are read, so a batch in which no part matches
            // still counts as a request, with no names.
            requests.emplace_back();
            for (auto it = std::sregex_iterator(request.body.begin(), request.body.end(), deletePart);
                 it != std::sregex_iterator(); ++it)
                requests.back().push_back(container.BlobOf((*it)[1]));
        }
        ExpectRecordKeptWhole(folder, removed, azure, container.Blobs(), requests);
    }
    ResetAzureCaches();
}

// A list removal that walks a folder holding blobs it may not name goes on with the rest and then
// fails naming one, with blob batches and without.
TEST(AzureDeleteRoads, AListRemovalThatLeavesKeysSaysSo)
{
    ScopedConfigStore config{""};
    FakeClock clock;
    // The setting is restated and the container made anew in each round, so that the second round
    // does not start from what the first one left behind.
    for (int32_t batches : {1, 0}) {
        SCOPED_TRACE(batches != 0 ? "blob batches" : "one blob a request");
        ScopedSetting<int32_t> batchRequests{DZBaseRemoteFile::m_giAzureBatchRequest, batches};
        ResetAzureCaches();
        FakeBlobContainer container("box");
        CheckListRemovalsThatLeaveKeys(
            "box", [&](const std::string& key) { container.Store(key); }, [&] { return container.Blobs(); },
            [&]() -> std::unique_ptr<DZBaseRemoteFile> {
                // Handed over as a factory, so the shared check decides when a client is made. The
                // return type is spelt out because the check works on the base class.
                auto azure = std::make_unique<TestAzure>(3, "blob.core.windows.net//acct", kAzureKey, "box", 7, 1);
                EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
                return azure;
            });
    }
    ResetAzureCaches();
}

}  // namespace
