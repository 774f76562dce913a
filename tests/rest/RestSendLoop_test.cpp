// The send loop against an in-process fake server: retries and their waits, server rotation,
// DELETE of what is not there, upload rewinds, and the final log line.

#include "RestTestSupport.h"
#include "DZRemoteFile/DZRFObjectData.h"
#include "request/EngineHarness.h"

#include <gtest/gtest.h>

#include <string>

using namespace dzrf_test;

namespace {

// Scripts the replies of a fake HTTP server by method and path, sends operations through a test
// backend, and compares three traces: the requests the server recorded, the waits the clock
// recorded, and the error code left on the object. Sequence hands out one reply per attempt, which
// is how a test makes the first attempts fail and a later one succeed. Server records and waits
// pile up until cleared, so loops over cases clear them where they count. The retry set, the skip
// set and the verbose switch are static members of the base class, so a test that changes one puts
// it back.
FakeResponse Status(int status, std::string body = "")
{
    return FakeResponse{status, {}, std::move(body)};
}

class RestSendLoop : public RestFakeServerTest {};

enum class Operation { Delete, Put, RangedGet, Head };

// Runs one operation on the object "key" and returns only whether it succeeded; names, ETags and
// data are dropped. Delete builds its request by hand and calls SendRequest directly, while the
// other three go through the backend's file methods.
bool Perform(RestTestBackend& object, Operation operation)
{
    std::string name = "key";
    std::string etag;
    long long bytes = 0;
    char buffer[64];
    DZRFInfo info;
    switch (operation) {
    case Operation::Delete: {
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_DELETE;
        request.m_sKey = "key";
        RESTObjectCallbackData record;
        return object.SendRequest(request, &record);
    }
    case Operation::Put:
        return object.SendRemoteFile("body", "", 0, 4, name, "", 0, etag);
    case Operation::RangedGet:
        return object.ReadRemoteFile("key", "", 0, buffer, 4, bytes);
    case Operation::Head:
        return object.GetRemoteFileInfo("key", info);
    }
    // Each enumerator returns inside the switch, so only a value outside the enum gets here.
    return false;
}

TEST_F(RestSendLoop, RetriesWaitAsTheRulesSay)
{
    // The waits are in seconds, one for each retry, so a row has one attempt more than it has
    // waits. A 500 waits for the retry count (0, 1), or for the count + 2 (2, 3) when the
    // operation forces retries; 503, 504 and 429 follow the back-off table (1, 3, 6).
    struct Case {
        const char* name;
        Operation operation;
        const char* method;
        std::vector<int> replies;
        int maxRetry;
        bool ok;
        std::vector<int64_t> waits;
        size_t attempts;
        unsigned long code;  // the object's error afterwards
    } cases[] = {
        {"503 always backs off", Operation::Delete, "DELETE", {503, 503, 204}, 10, true, {1, 3}, 3, 44096},
        {"500 without force: 0, 1 seconds", Operation::Delete, "DELETE", {500, 500, 204}, 10, true, {0, 1}, 3, 44055},
        {"500 on an upload: forced, retry count + 2", Operation::Put, "PUT", {500, 500, 200}, 10, true, {2, 3}, 3,
         44055},
        {"500 on a ranged read: forced", Operation::RangedGet, "GET", {500, 206}, 10, true, {2}, 2, 44055},
        {"504 on an upload: back-off table", Operation::Put, "PUT", {504, 504, 504, 200}, 10, true, {1, 3, 6}, 4,
         44036},
        {"no retries at all", Operation::Delete, "DELETE", {503, 204}, 0, false, {}, 1, 44096},
        {"retries run out", Operation::Head, "HEAD", {503}, 2, false, {1, 3}, 3, 44096},
        {"403 is not retried", Operation::Put, "PUT", {403, 200}, 10, false, {}, 1, 44106},
        {"429 is busy", Operation::Head, "HEAD", {429, 200}, 10, true, {1}, 2, 44096},
    };
    for (const Case& c : cases) {
        // Attempts and waits are compared as totals, so what the previous case recorded has to go
        // first.
        m_oServer.clearRequests();
        m_oClock.clear();
        std::vector<FakeResponse> replies;
        for (int status : c.replies) {
            FakeResponse reply = Status(status, status == 206 ? "abcd" : "");
            // A partial reply has to name its range: bytes 0-3 match the four bytes of "abcd" and
            // the read of 4 bytes at offset 0.
            if (status == 206)
                reply.headers = {{"Content-Range", "bytes 0-3/10"}};
            replies.push_back(reply);
        }
        // Rows with the same method reuse this route, and the new sequence replaces the old one.
        // The last reply repeats when the list is used up: the single 503 of the HEAD row answers
        // all three attempts.
        m_oServer.on(c.method, "/bucket/key", Sequence(replies));
        auto object = MakeObject();
        object->SetMaxRetry(c.maxRetry);
        EXPECT_EQ(Perform(*object, c.operation), c.ok) << c.name;
        EXPECT_EQ(Waits(), c.waits) << c.name;
        EXPECT_EQ(m_oServer.requestCount(), c.attempts) << c.name;
        EXPECT_EQ(object->GetLastErrorCode(), c.code) << c.name << ": a success keeps the last error";
    }
}

TEST_F(RestSendLoop, RetryLinesAndConfiguredCodes)
{
    LogCapture log;
    {
        // The set is shared by all objects and changed only under this lock. The block ends the
        // lock before the request is sent. With 44106 in the set, a 403 is retried, which the
        // table of the test above shows it otherwise is not.
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        DZBaseRemoteFile::m_gRetryErrorSet = {44106};
    }
    m_oServer.on("DELETE", "/bucket/key", Sequence({Status(403), Status(204)}));
    auto object = MakeObject();
    EXPECT_TRUE(Perform(*object, Operation::Delete));
    {
        // Emptied before the ASSERT below, which could leave the test early and keep 403 retryable
        // for the tests that follow.
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        DZBaseRemoteFile::m_gRetryErrorSet.clear();
    }
    EXPECT_EQ(Waits(), (std::vector<int64_t>{0}));
    const auto lines = log.matching("retryable error");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "retryable error [44106], retry = 0, sleep for 0 second(s)");
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].jobId, -1);
    EXPECT_EQ(log.matching("DZRESTBaseRemoteFile::SetRESTErrorCode() - Error: Error = 44106").size(), 1u);
}

TEST_F(RestSendLoop, BackoffTableAndRules)
{
    // The second argument is the retry count + 2, so the table starts at 2: an argument of 2 gives
    // 1 second and 11 gives 243. A status outside the table, such as 44000, gets the argument
    // itself back, 5 for 5.
    const int expected[] = {1, 3, 6, 11, 19, 32, 53, 89, 147, 243};
    for (int retry = 0; retry < 10; ++retry)
        EXPECT_EQ(DZRESTBaseRemoteFile::SleepTimeForStatus(44148, retry + 2), expected[retry]) << retry;
    EXPECT_EQ(DZRESTBaseRemoteFile::SleepTimeForStatus(44000, 5), 5);
    EXPECT_TRUE(DZRESTBaseRemoteFile::IsStatusSkippable(0));
    EXPECT_TRUE(DZRESTBaseRemoteFile::IsStatusSkippable(44106));
    EXPECT_FALSE(DZRESTBaseRemoteFile::IsStatusSkippable(44040));
    EXPECT_FALSE(DZRESTBaseRemoteFile::IsStatusRetryable(44107));
    {
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        // A configured code adds to the built-in rule: 44040 was not skippable a few lines above
        // and is once it stands in the set.
        DZBaseRemoteFile::m_gSkipErrorSet = {44040};
    }
    EXPECT_TRUE(DZRESTBaseRemoteFile::IsStatusSkippable(44040));
    // Held to the end of the test, so the set is emptied under the lock; nothing after it asks for
    // a status.
    DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
    DZBaseRemoteFile::m_gSkipErrorSet.clear();
}

TEST_F(RestSendLoop, ShouldRetryWaitSequences)
{
    // Shows the two ways to wait side by side. For 44000, force moves the waits from 0, 1, 2 to 2,
    // 3, 4; 44148 takes 1, 3, 6 from the table without being forced.
    struct Case {
        int status;
        bool force;
        std::vector<int64_t> waits;
    } cases[] = {
        {44000, false, {0, 1, 2}},
        {44000, true, {2, 3, 4}},
        {44148, false, {1, 3, 6}},
    };
    for (const Case& c : cases) {
        m_oClock.clear();
        // Should_retry raises the count itself on each retry it grants. At the limit of 3 it
        // refuses, adds no wait and leaves the count at 3, so the caller must pass the same
        // variable for the whole send.
        int count = 0;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(DZRESTBaseRemoteFile::Should_retry(c.status, 3, count, c.force));
        EXPECT_FALSE(DZRESTBaseRemoteFile::Should_retry(c.status, 3, count, c.force));
        EXPECT_EQ(count, 3);
        EXPECT_EQ(Waits(), c.waits) << c.status << (c.force ? " forced" : "");
    }
    int count = 0;
    // Force only lengthens the wait of a status that may be retried. It does not make 44107
    // retryable, and a refusal does not use up a retry.
    EXPECT_FALSE(DZRESTBaseRemoteFile::Should_retry(44107, 3, count, true));
    EXPECT_EQ(count, 0);
}

TEST_F(RestSendLoop, ConnectionFailuresRotateTheServers)
{
    const std::string dead = "127.0.0.1:" + std::to_string(RefusingPort());
    m_oServer.on("DELETE", "/bucket/key", Status(204));
    m_oServer.on("HEAD", "/bucket/key", Status(200));
    // The dead address comes first, so the first attempt is refused with 44036, the index moves
    // from 0 to 1, and the retry reaches the fake server after a wait of 0. That is why the server
    // sees one request and not two.
    auto object = MakeObject(2, "bucket", "http://" + dead + ",http://" + Host());
    EXPECT_TRUE(Perform(*object, Operation::Delete));
    EXPECT_EQ(object->GetLastErrorCode(), 44036u);
    EXPECT_EQ(Waits(), (std::vector<int64_t>{0}));
    EXPECT_EQ(object->m_ulServerIndex.load(), 1u);
    EXPECT_EQ(m_oServer.requestCount(), 1u);

    // The next request goes straight to the server that answers.
    m_oClock.clear();
    EXPECT_TRUE(Perform(*object, Operation::Head));
    EXPECT_TRUE(Waits().empty());
    // The server's record was not cleared, so 2 is the DELETE from before plus this HEAD, sent
    // once and without a retry.
    EXPECT_EQ(m_oServer.requestCount(), 2u);

    // An endpoint override does not count against the current server.
    RequestInfo request;
    request.m_sHost = dead;
    request.m_iRequestType = DZRF_HTTP_HEAD;
    RESTObjectCallbackData record;
    // Allows one retry, which fails as well. The index must still be 1 afterwards: moving it for a
    // host that the request chose itself would take later requests away from the server that
    // works.
    object->SetMaxRetry(1);
    EXPECT_FALSE(object->SendRequest(request, &record));
    EXPECT_EQ(object->GetLastErrorCode(), 44036u);
    EXPECT_EQ(object->m_ulServerIndex.load(), 1u);
}

TEST_F(RestSendLoop, DeleteOfWhatIsNotThereSucceeds)
{
    const std::string noSuchKey = "<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>";
    // All three replies count as a successful delete, yet the code of what the server said stays
    // on the object: 44107 for the bare 404, or the code that belongs to the error name in the
    // body.
    struct Case {
        const char* name;
        FakeResponse reply;
        unsigned long code;
    } cases[] = {
        {"404 without a body", Status(404), 44107},
        {"the bucket is gone", Status(404, "<Error><Code>NoSuchBucket</Code></Error>"), 1005},
        {"a not-found name of the backend's table", Status(404, noSuchKey), 44137},
    };
    for (const Case& c : cases) {
        m_oServer.on("DELETE", "/bucket/gone", c.reply);
        auto object = MakeObject();
        EXPECT_TRUE(object->DeleteRemoteFile("gone")) << c.name;
        EXPECT_EQ(object->GetLastErrorCode(), c.code) << c.name;
    }
    // The counter-check: a 403 does not say that the object is gone, so the delete has to fail.
    m_oServer.on("DELETE", "/bucket/gone", Status(403));
    auto object = MakeObject();
    EXPECT_FALSE(object->DeleteRemoteFile("gone"));
    EXPECT_EQ(object->GetLastErrorCode(), 44106u);
}

// The engine takes a request's parts as C strings: a NUL would cut the address short and the
// request would reach another object or root folder. Such a request is refused before it is sent.
TEST_F(RestSendLoop, ARequestWithANulByteIsNeverSent)
{
    using namespace std::string_literals;
    // These are the addresses a cut request would hit: "victim\0x" would become /victim/ and
    // "a\0b" would become /bucket/a. Both would answer 204, so a request that slipped through
    // would succeed and be recorded.
    m_oServer.on("DELETE", "/victim/", Status(204));
    m_oServer.on("DELETE", "/bucket/a", Status(204));
    // The s suffix keeps the NUL inside the string; built from a plain literal, the string would
    // end before it and the case would test nothing.
    struct Case {
        const char* label;
        std::string key;
        std::string query;
        std::string headers;
    } cases[] = {
        {"name", "a\0b"s, "", ""},
        {"query", "a", "versionId=1\0x"s, ""},
        {"header", "a", "", "x-amz-copy-source: /bucket/a\0b"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto object = MakeObject();
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_DELETE;
        request.m_sKey = c.key;
        request.m_sQuery = c.query;
        request.m_sExtraHeaders = c.headers;
        RESTObjectCallbackData record;
        EXPECT_FALSE(object->SendRequest(request, &record));
        EXPECT_EQ(object->GetLastErrorCode(), 976u) << object->GetLastErrorText();
    }
    auto object = MakeObject();
    EXPECT_FALSE(object->DeleteRootFolder("victim\0x"s));
    EXPECT_EQ(object->GetLastErrorCode(), 976u) << object->GetLastErrorText();
    // Covers the whole test, as the record is never cleared: neither the three requests nor the
    // root folder deletion reached the server.
    EXPECT_TRUE(m_oServer.requests().empty());
}

TEST_F(RestSendLoop, FinalLogLineOfAFailedSend)
{
    // A failed read, GET or HEAD, writes the final line only when verbose is on, while a failed
    // PUT or DELETE writes it regardless. The 403 is not retried, so each case is a single
    // attempt.
    struct Case {
        Operation operation;
        const char* method;
        bool verbose;
        size_t lines;
    } cases[] = {
        {Operation::RangedGet, "GET", false, 0},
        {Operation::Head, "HEAD", false, 0},
        {Operation::RangedGet, "GET", true, 1},
        {Operation::Put, "PUT", false, 1},
        {Operation::Delete, "DELETE", false, 1},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Lives for one pass of the loop and then restores the switch, so a verbose case does not
        // carry over to the next.
        ScopedSetting<bool> verbose(DZBaseRemoteFile::m_gbVerbose, c.verbose);
        m_oServer.on(c.method, "/bucket/key", Status(403));
        auto object = MakeObject();
        EXPECT_FALSE(Perform(*object, c.operation));
        EXPECT_EQ(log.matching("DZRESTBaseRemoteFile::SendRequest() - Error: ").size(), c.lines) << c.method;
    }
}

TEST_F(RestSendLoop, UploadsResendTheSameBytesOnEveryAttempt)
{
    TempDir dir;
    WriteWholeFile(dir.file("source"), "0123456789");
    m_oServer.on("PUT", "/bucket/from-file",
                 Sequence({Status(503), FakeResponse{200, {{"ETag", "\"etag-1\""}}, ""}}));
    m_oServer.on("PUT", "/bucket/from-buffer", Sequence({Status(500), Status(200)}));
    auto object = MakeObject();

    std::string name = "from-file";
    std::string etag;
    // Offset 3 and length 5 select "34567" of the file. The 503 has already used up those bytes,
    // so the retry must go back to offset 3, not to the start of the file and not on from where
    // the first attempt ended.
    EXPECT_TRUE(object->SendRemoteFile(nullptr, dir.file("source"), 3, 5, name, "hash==", 0, etag));
    EXPECT_EQ(etag, "etag-1");
    EXPECT_EQ(name, "from-file");
    // Counts the bytes of the upload once, although they were sent twice: 5 here, then 5 + 8 = 13
    // after the buffer.
    EXPECT_EQ(object->m_llTotalWriteBytes.load(), 5);

    name = "from-buffer";
    const std::string buffer = "abcdefgh";
    EXPECT_TRUE(object->SendRemoteFile(buffer.data(), "", 3, 8, name, "", 0, etag));
    EXPECT_EQ(object->m_llTotalWriteBytes.load(), 13);

    const auto puts = Requests("PUT");
    ASSERT_EQ(puts.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_EQ(puts[i].body, "34567");
        EXPECT_EQ(puts[i].header("Content-Type"), "binary/octet-stream");
        EXPECT_EQ(puts[i].header("Content-MD5"), "hash==");
    }
    for (int i : {2, 3}) {
        EXPECT_EQ(puts[i].body, "abcdefgh") << "a buffer ignores the offset";
        EXPECT_FALSE(puts[i].hasHeader("Content-MD5"));
    }

    EXPECT_FALSE(object->SendRemoteFile(nullptr, dir.file("missing"), 0, 5, name, "", 0, etag));
    EXPECT_EQ(object->GetLastErrorCode(), 44112u);
    // Searching backwards from position 0 matches only at the start, so this is a prefix test and
    // leaves the number after "errorno = " open.
    EXPECT_EQ(object->GetLastErrorText().rfind("failed to open file " + dir.file("missing") + ", errorno = ", 0), 0u);
}

TEST_F(RestSendLoop, UploadOfNothingSendsAnEmptyBody)
{
    m_oServer.on("PUT", "/bucket/empty", Status(200));
    auto object = MakeObject();
    std::string name = "empty";
    std::string etag;
    // A length of zero with null data is a valid upload: it must still send its one PUT, or the
    // empty object would never be created.
    EXPECT_TRUE(object->SendRemoteFile(nullptr, "", 0, 0, name, "", 0, etag));
    ASSERT_EQ(Requests("PUT").size(), 1u);
    EXPECT_EQ(Requests("PUT")[0].body, "");
    EXPECT_EQ(object->m_llTotalWriteBytes.load(), 0);
}

TEST_F(RestSendLoop, ConflictAndDemandedDigestSendOnceMore)
{
    const std::string missingDigest = "<Error><Code>MissingContentMD5</Code></Error>";
    // The first PUT gets firstReply and the next one 200, so the list of methods shows whether the
    // loop went on. Type 204 removes the object in between, type 2 gives up on the 409, and the
    // digest is added only when useMD5 is on.
    struct Case {
        const char* name;
        int cloudType;
        int useMD5;
        FakeResponse firstReply;
        bool ok;
        std::vector<std::string> methods;
    } cases[] = {
        {"409 on an S3-compatible store: delete, then send again", 204, 0, Status(409), true, {"PUT", "DELETE", "PUT"}},
        {"409 on Amazon S3 fails", 2, 0, Status(409), false, {"PUT"}},
        {"demanded Content-MD5", 2, 1, Status(400, missingDigest), true, {"PUT", "PUT"}},
        {"demanded Content-MD5 without the switch", 2, 0, Status(400, missingDigest), false, {"PUT"}},
    };
    for (const Case& c : cases) {
        m_oServer.clearRequests();
        m_oServer.on("PUT", "/bucket/obj", Sequence({c.firstReply, Status(200)}));
        m_oServer.on("DELETE", "/bucket/obj", Status(204));
        auto object = MakeObject(c.cloudType);
        object->m_iUseMD5 = c.useMD5;
        std::string name = "obj";
        std::string etag;
        EXPECT_EQ(object->SendRemoteFile("hello", "", 0, 5, name, "", 0, etag), c.ok) << c.name;
        std::vector<std::string> methods;
        for (const RecordedRequest& request : m_oServer.requests())
            methods.push_back(request.method);
        EXPECT_EQ(methods, c.methods) << c.name;
        if (c.useMD5 != 0 && c.ok) {
            ASSERT_EQ(object->m_vSentRequests.size(), 2u);
            EXPECT_EQ(object->m_vSentRequests[0].m_sContentMD5, "");
            // The base64 MD5 of "hello". The first request goes without a digest; it is worked out
            // only once the service has asked for it.
            EXPECT_EQ(object->m_vSentRequests[1].m_sContentMD5, "XUFAKrxLKna5cZ2REBfFkg==") << c.name;
        }
    }
}

TEST_F(RestSendLoop, ObjectIdStoresRenameOnlyAfterASuccessfulUpload)
{
    // On such a store the ETag is the object's new name, so the caller's "good" becomes oid-42,
    // without the quotes.
    m_oServer.on("PUT", "/bucket/good", FakeResponse{200, {{"ETag", "\"oid-42\""}}, ""});
    m_oServer.on("PUT", "/bucket/bad", FakeResponse{403, {{"ETag", "\"oid-stale\""}}, ""});
    auto object = MakeObject(45);
    ASSERT_TRUE(object->IsObjectIDBase());
    std::string name = "good";
    std::string etag;
    EXPECT_TRUE(object->SendRemoteFile("x", "", 0, 1, name, "", 0, etag));
    EXPECT_EQ(name, "oid-42");
    name = "bad";
    // Still holds oid-42 from the upload before; emptied so that the check below can tell whether
    // the ETag of the failed reply was taken over.
    etag.clear();
    EXPECT_FALSE(object->SendRemoteFile("x", "", 0, 1, name, "", 0, etag));
    EXPECT_EQ(name, "bad");
    EXPECT_EQ(etag, "");
}

}  // namespace

// A listing reply cut short near its end has handed its entries to the caller's list (40: a
// full batch of 32 went over while it arrived, the rest at its end) when the loop asks again.
// The list then holds each entry once, after what it held before the send; the failed
// attempt's header values are gone; and a send whose every attempt fails leaves the list as it
// found it.
TEST_F(RestSendLoop, ARetriedAttemptStartsFromTheRecordBeforeTheFirst)
{
    std::string body = "<ListBucketResult><IsTruncated>false</IsTruncated>";
    for (int i = 0; i < 40; ++i)
        body += "<Contents><Key>k" + std::to_string(i) + "</Key><Size>1</Size></Contents>";
    body += "</ListBucketResult>";
    FakeResponse cut{200, {{"Content-Type", "application/xml"}, {"x-amz-meta-stale", "yes"}}, body};
    // The closing tag is 19 characters long, so cutting off 10 ends the reply inside it: all 40
    // entries arrive whole, and still the attempt fails.
    cut.dropAfter = body.size() - 10;
    const FakeResponse whole{200, {{"Content-Type", "application/xml"}}, body};
    m_oServer.on("GET", "/bucket", Sequence({cut, whole}));
    auto object = MakeObject();
    object->SetMaxRetry(2);

    std::vector<DZRFInfo> files(1);
    files[0].m_sName = "held";
    RESTObjectCallbackData record;
    record.m_pFileList = &files;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sQuery = "prefix=k";
    ASSERT_TRUE(object->SendRequest(request, &record)) << object->GetLastErrorText();
    EXPECT_EQ(Requests("GET").size(), 2u);
    // One entry held before plus 40 from the good reply; had those of the cut attempt stayed,
    // there would be 81.
    ASSERT_EQ(files.size(), 41u);
    EXPECT_EQ(files[0].m_sName, "held");
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(files[static_cast<size_t>(i) + 1].m_sName, "k" + std::to_string(i));
    for (const auto& [name, value] : record.m_mapMetaData)
        EXPECT_EQ(name.find("stale"), std::string::npos) << name << ": " << value;

    // Every attempt is now cut, so the send fails after its retries. The list goes back to the one
    // held entry first, and must have exactly that size again afterwards.
    m_oServer.on("GET", "/bucket", cut);
    files.resize(1);
    EXPECT_FALSE(object->SendRequest(request, &record));
    EXPECT_EQ(files.size(), 1u);
}

TEST_F(RestSendLoop, EveryAttemptStartsFromAnEmptyReply)
{
    auto object = MakeObject();
    RESTObjectCallbackData record;
    // Fills the record as an earlier attempt might have left it; NewAttemptObjectData has to clear
    // the text, the results, the byte count and the status before the next reply is stored.
    record.m_iBodyMode = 2;
    record.m_sBodyText = "the body of an earlier attempt";
    record.m_asResult[0] = "first";
    record.m_asResult[2] = "fifth";
    record.m_llBytesStored = 7;
    record.m_iStatus = 44087;
    DZRFObjectData* objectData = object->NewAttemptObjectData(record);
    ASSERT_NE(objectData, nullptr);
    EXPECT_EQ(record.m_sBodyText, "") << "a retried reply must not follow the one before";
    EXPECT_EQ(record.m_asResult[0], "");
    EXPECT_EQ(record.m_asResult[2], "");
    EXPECT_EQ(record.m_llBytesStored, 0);
    EXPECT_EQ(record.m_iStatus, 0);
    // The returned object belongs to the caller, so the test shuts down its XML part and then
    // deletes it.
    objectData->m_oXml.Deinitialize();
    delete objectData;
}
