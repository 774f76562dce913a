// S3 multipart upload and part copy against a scripted loopback service: the request of each
// step, part numbers and copy sources, the completion document and its digests (OpenSSL and
// botocore as oracles), the replies that fail a completion, the Content-MD5 demand, retention
// after the completion, concurrent parts on one object, and the file engine's road through it.

#include "S3TestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace dzrf_test;

namespace {

// Both runs of the engine test pass this mode to OpenFile, and the request lists they expect, from
// the start of an upload to its completion or abort, hold for this mode.
constexpr int kNativeWrite = 0x400 | 2;

// Fixes the account "AKID", the key "SECRET" and the bucket "bkt" that the expected paths and the
// botocore oracle use, and lets a test record a part's ETag without sending the part.
class MultipartS3 : public TestS3 {
public:
    MultipartS3(const std::string& server, int type) : TestS3(type, server + "//AKID", "SECRET", "bkt", 7, 4) {}
    // Closes while the object is still whole. The tests hold it in a local, so this runs before
    // the fixture's server goes and a request made by the close still finds an answer.
    ~MultipartS3() override { CloseFile(); }
    // The index counts from 0, so index 0 is completed as part number 1. Recording an index again
    // replaces its ETag.
    void RecordPart(int index, const std::string& etag)
    {
        // The concurrent test records from several threads while others copy parts on the same
        // object, so the map must not be written without this lock.
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        m_SubFileTagMap[index] = etag;
    }
};

// The multipart answers of one bucket "bkt": the start names upload "UP1", a part answers the
// ETag "etag-<number>", a copied part "copy-<number>" in a CopyPartResult, the completion a
// result document; any step can be scripted otherwise.
class S3Multipart : public ::testing::Test {
protected:
    // What one object learns about a bucket outlives it, as the Content-MD5 test shows, so a test
    // must start with empty caches or its request counts depend on the tests before it.
    void SetUp() override
    {
        ResetS3Caches();
        m_oServer.onDefault([this](const RecordedRequest& request) { return Answer(request); });
    }
    void TearDown() override { ResetS3Caches(); }

    // Runs on the server's workers. It reduces a request to a step name made of the method and one
    // query parameter, lets a script for that step answer first, and otherwise gives the standard
    // reply.
    FakeResponse Answer(const RecordedRequest& request)
    {
        // Held until the reply is built, also while a scripted handler runs. A handler may
        // therefore touch m_Parts directly, but must not call Script() or take this mutex again,
        // which would deadlock.
        std::lock_guard<std::mutex> lock(m_oMutex);
        const auto query = ParseQuery(request.query);
        // The order of the tests matters: a part request carries both partNumber and uploadId, so
        // partNumber is looked for first. "PUT ?partNumber=1&uploadId=UP1" becomes "PUT part", and
        // a query with none of these names leaves the bare method, such as "GET".
        const std::string step = request.method + (query.count("uploads")       ? " uploads"
                                                   : query.count("partNumber")  ? " part"
                                                   : query.count("uploadId")    ? " upload"
                                                   : query.count("object-lock") ? " object-lock"
                                                   : query.count("retention")   ? " retention"
                                                                                : "");
        const auto scripted = m_Scripts.find(step);
        // A script replaces the standard reply entirely, so m_Parts is filled for a scripted "PUT
        // part" only if the handler does it.
        if (scripted != m_Scripts.end())
            return scripted->second(request);
        if (step == "POST uploads")
            return Xml(200, "<InitiateMultipartUploadResult><Bucket>bkt</Bucket><Key>k</Key><UploadId>UP1</UploadId>"
                            "</InitiateMultipartUploadResult>");
        if (step == "PUT part") {
            const std::string number = query.at("partNumber");
            // Decided before the body is stored, because a part copy has no body and would
            // otherwise leave an empty entry in m_Parts. Its ETag travels in the reply document,
            // not in a header.
            if (request.hasHeader("x-amz-copy-source"))
                return Xml(200, "<CopyPartResult><LastModified>2024-01-01T00:00:00Z</LastModified>"
                                "<ETag>&quot;copy-" + number + "&quot;</ETag></CopyPartResult>");
            // Keyed by the number on the wire, which counts from 1; a part sent again overwrites
            // the earlier body.
            m_Parts[std::stoi(number)] = request.body;
            FakeResponse response;
            response.headers = {{"ETag", "\"etag-" + number + "\""}};
            return response;
        }
        if (step == "POST upload")
            return Xml(200, "<CompleteMultipartUploadResult><Location>l</Location><Bucket>bkt</Bucket><Key>k</Key>"
                            "<ETag>&quot;whole-2&quot;</ETag></CompleteMultipartUploadResult>");
        // Unless scripted otherwise the bucket has no object lock, so a completion that carries a
        // retention ends without a retention request.
        if (step == "GET object-lock")
            return S3Error(404, "ObjectLockConfigurationNotFoundError");
        // Whatever is left succeeds: aborts and deletions with 204, and the rest, such as the
        // plain PUT of an empty object, with 200 and an ETag.
        FakeResponse response;
        response.status = request.method == "DELETE" ? 204 : 200;
        response.headers = {{"ETag", "\"plain\""}};
        return response;
    }
    // The step must be spelled as Answer() builds it, for example "POST upload" for a completion;
    // another spelling matches nothing and the standard reply goes out. A script stays until it is
    // replaced, also across the cases of a loop.
    void Script(const std::string& step, FakeHandler handler)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_Scripts[step] = std::move(handler);
    }

    // An object of type 15 (never probed) signing with version 4 or 2, its file "big.bin" open
    // for parts as after a start.
    std::unique_ptr<MultipartS3> Object(bool v4, int type = 15)
    {
        // The signature version is a static setting shared by all objects, so it is changed just
        // for the construction and Init() here. The hash type checked below shows that the object
        // took it: 2 for version 4, 1 for version 2.
        ScopedSetting<int32_t> version(DZBaseRemoteFile::m_giSignatureV4, v4 ? 2 : 0);
        auto object = std::make_unique<MultipartS3>(m_oServer.baseUrl(), type);
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot be used
        // in a function that returns the object.
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        EXPECT_EQ(object->GetHashType(), v4 ? 2 : 1);
        // Stands in for an open: the part calls take their target from the current file name,
        // giving the path /bkt/big.bin, while error texts name just "big.bin".
        EXPECT_TRUE(object->SetCurrentFileName("bkt/big.bin"));
        // Drops whatever the setup sent, so that sent[0] in a test is the first request of the
        // step under test. A second Object() in the same test also clears what the first one sent.
        m_oServer.clearRequests();
        return object;
    }
    std::vector<RecordedRequest> Sent(const std::string& method = "") { return SentTo(m_oServer, method); }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock;
    // Guards m_Scripts and m_Parts between the test thread and the server's workers. A test reads
    // m_Parts without it once the call that sent the part has returned.
    std::mutex m_oMutex;
    std::map<std::string, FakeHandler> m_Scripts;
    std::map<int, std::string> m_Parts;  // part number: body received
    // Declared last, so it stops its workers before the state they answer from goes.
    FakeHttpServer m_oServer;
};

// Walks one upload from start to abort on a version 2 object. The start has to come first, because
// the later steps take the upload id from m_sMultipartUploadId, where the start puts it.
TEST_F(S3Multipart, EachStepSendsItsRequest)
{
    auto object = Object(false);
    ASSERT_TRUE(object->InitMulitpartUpload()) << object->GetLastErrorText();
    EXPECT_EQ(object->m_sMultipartUploadId, "UP1");

    std::string etag;
    // The index counts from 0 and the length decides what is sent: index 0 with 5 of the 8
    // characters goes out as part number 1 with the body "abcde".
    ASSERT_TRUE(object->UploadSinglePart("abcdefgh", "", 0, 0, 5, "", etag)) << object->GetLastErrorText();
    EXPECT_EQ(etag, "etag-1") << "one pair of quotes comes off";
    // Index 4 becomes part number 5 although parts 2 to 4 were not sent; a gap is no error here
    // and is found by the completion.
    ASSERT_TRUE(object->UploadSinglePart("0123456789", "", 4, 0, 3, "", etag));
    EXPECT_EQ(etag, "etag-5");
    // The key holds characters that a careless encoding would change: a backslash, a percent
    // sequence that would decode to "A", a plus sign, a space and a two-byte UTF-8 letter.
    ASSERT_TRUE(object->CopySinglePart("src\\dir\\a%41b+c d\xc3\xa9", 1, 100, 50, 999, etag))
        << object->GetLastErrorText();
    EXPECT_EQ(etag, "\"copy-2\"") << "a copied part's ETag stays as the reply's element gave it";
    // Copied bytes count as written although no body passes through the client: 5 and 3 uploaded
    // plus 50 copied make 58.
    EXPECT_EQ(object->m_llTotalWriteBytes.load(), 5 + 3 + 50);
    ASSERT_TRUE(object->CleanupMulitpartUpload()) << object->GetLastErrorText();

    const std::vector<RecordedRequest> sent = Sent();
    ASSERT_EQ(sent.size(), 5u);
    const RecordedRequest& start = sent[0];
    EXPECT_EQ(start.method + " " + start.path + "?" + start.query, "POST /bkt/big.bin?uploads");
    EXPECT_EQ(start.header("Content-Type"), "binary/octet-stream");
    EXPECT_EQ(start.header("x-amz-acl"), "private") << "the start carries the canned ACL";

    const RecordedRequest& first = sent[1];
    EXPECT_EQ(first.method + " " + first.path + "?" + first.query, "PUT /bkt/big.bin?partNumber=1&uploadId=UP1");
    EXPECT_EQ(first.body, "abcde");
    EXPECT_EQ(first.header("Content-Type"), "binary/octet-stream");
    EXPECT_FALSE(first.hasHeader("x-amz-acl")) << "parts carry no canned ACL";
    EXPECT_FALSE(first.hasHeader("Content-MD5")) << "no hash given and the use-MD5 flag clear";
    EXPECT_EQ(sent[2].query, "partNumber=5&uploadId=UP1");
    EXPECT_EQ(sent[2].body, "012");

    const RecordedRequest& copy = sent[3];
    EXPECT_EQ(copy.query, "partNumber=2&uploadId=UP1");
    // The fake decodes header values: a key sent raw would arrive as "aAb+c d...".
    EXPECT_EQ(copy.header("x-amz-copy-source"), "/src/dir/a%41b+c d\xc3\xa9")
        << "backslashes become slashes and the key arrives as it is, URL-encoded on the wire";
    // The range names its last byte inclusively: offset 100 and length 50 end at 100 + 50 - 1 =
    // 149.
    EXPECT_EQ(copy.header("x-amz-copy-source-range"), "bytes=100-149");
    EXPECT_TRUE(copy.body.empty());
    EXPECT_FALSE(copy.hasHeader("x-amz-acl"));

    EXPECT_EQ(sent[4].method + " " + sent[4].path + "?" + sent[4].query, "DELETE /bkt/big.bin?uploadId=UP1");
}

// With a null buffer the part is read from the named file, starting at the given offset.
TEST_F(S3Multipart, PartsFromALocalFileRange)
{
    TempDir dir;
    WriteWholeFile(dir.file("piece"), "0123456789");
    auto object = Object(true);
    object->m_sMultipartUploadId = "UP1";
    std::string etag;
    // Offset 3 and length 5 of the ten digits select "34567", and index 2 sends them as part
    // number 3.
    ASSERT_TRUE(object->UploadSinglePart(nullptr, dir.file("piece"), 2, 3, 5, "", etag)) << object->GetLastErrorText();
    EXPECT_EQ(m_Parts[3], "34567");
    const RecordedRequest part = Sent().at(0);
    EXPECT_EQ(part.header("x-amz-content-sha256"), Sha256Hex("34567")) << "the part's own bytes are signed";

    LogCapture log;
    EXPECT_FALSE(object->UploadSinglePart(nullptr, dir.file("missing"), 3, 0, 5, "", etag));
    EXPECT_EQ(object->GetLastErrorCode(), 44112u);
    EXPECT_EQ(object->GetLastErrorText(), "failed to open file " + dir.file("missing") + ", errorno = 2");
    EXPECT_EQ(log.matching("UploadSinglePart() - Error: failed to open file").size(), 1u);
    // The variable still held "etag-3" from the part before, so this shows that a failed call
    // clears it and a caller cannot record an old ETag for the wrong part.
    EXPECT_TRUE(etag.empty());
    // The single request is the good part sent earlier, as the log was not cleared in between.
    EXPECT_EQ(Sent().size(), 1u) << "nothing sent for a part that cannot be read";
}

TEST_F(S3Multipart, RequestsThatAreNotSent)
{
    auto object = Object(false);
    // Without an upload id the abort succeeds at once, so a caller may clean up without knowing
    // whether a start ever happened.
    EXPECT_TRUE(object->CleanupMulitpartUpload()) << "no upload was started";

    // An object of type 18 turns the start down itself, before a request is made.
    auto refused = Object(false, 18);
    EXPECT_FALSE(refused->InitMulitpartUpload());
    EXPECT_EQ(refused->GetLastErrorCode(), 789u);
    EXPECT_EQ(refused->GetLastErrorText(),
              "DZBaseRemoteFile::InitMulitpartUpload - Multipart upload is not supported for this vendor");

    std::string etag = "stale";
    object->m_sMultipartUploadId = "UP1";
    // Offset 10 with length 0 would ask for the range 10-9, so the copy is refused before sending;
    // the preset "stale" shows that the ETag is cleared on this road too.
    EXPECT_FALSE(object->CopySinglePart("src/key", 0, 10, 0, 0, etag)) << "an empty range has no last byte";
    EXPECT_TRUE(etag.empty());
    EXPECT_EQ(Sent().size(), 0u);

    // A part recorded without the ones before it would leave a hole in the object.
    object->RecordPart(0, "e1");
    object->RecordPart(2, "e3");
    // Indexes 0 and 2 are recorded, so index 1 is the hole, and the error names it by its number
    // on the wire, part 2.
    EXPECT_FALSE(object->CompleteMulitpart());
    EXPECT_EQ(object->GetLastErrorText(), "CompleteMulitpart() - part 2 of big.bin was never uploaded");
    EXPECT_EQ(Sent().size(), 0u);
}

// A status of 200 is not enough: a start needs its upload id and a part its ETag, since the
// completion cannot be written without them.
TEST_F(S3Multipart, RepliesWithoutTheirValueFail)
{
    auto object = Object(false);
    Script("POST uploads", [](const RecordedRequest&) { return Xml(200, "<InitiateMultipartUploadResult/>"); });
    // One script serves both kinds of part: the copy gets a result document without an ETag
    // element, the upload a reply without an ETag header.
    Script("PUT part", [](const RecordedRequest& request) {
        return request.hasHeader("x-amz-copy-source") ? Xml(200, "<CopyPartResult></CopyPartResult>") : Text(200, "");
    });
    object->m_sMultipartUploadId = "OLD";
    LogCapture log;
    EXPECT_FALSE(object->InitMulitpartUpload());
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    EXPECT_EQ(object->GetLastErrorText(), "failed to get Upload ID");
    EXPECT_EQ(object->m_sMultipartUploadId, "OLD") << "only a successful start writes the id";

    std::string etag;
    EXPECT_FALSE(object->UploadSinglePart("x", "", 0, 0, 1, "", etag));
    EXPECT_EQ(object->GetLastErrorText(), "failed to find the ETag for file big.bin");
    EXPECT_FALSE(object->CopySinglePart("src/key", 1, 0, 10, 0, etag));
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    // Each failure is logged once under the name of its own method, which tells apart failures
    // that share a code, as the start and the copy do with 44058.
    EXPECT_EQ(log.matching("InitMulitpartUpload() - Error: failed to get Upload ID").size(), 1u);
    EXPECT_EQ(log.matching("UploadSinglePart() - Error: failed to find the ETag").size(), 1u);
    EXPECT_EQ(log.matching("CopySinglePart() - Error: failed to find the ETag").size(), 1u);
}

// The service may fail a part copy after its 200 has gone out: only a CopyPartResult is a copied
// part; an error document's code decides as in an error reply, and an internal error is tried
// again.
TEST_F(S3Multipart, APartCopyIsDoneOnlyWithItsResult)
{
    const FakeResponse internalError =
        Xml(200, "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>");
    const FakeResponse result =
        Xml(200, "<CopyPartResult><LastModified>2024-01-01T00:00:00Z</LastModified><ETag>&quot;copy-2&quot;</ETag>"
                 "</CopyPartResult>");
    const struct {
        const char* name;
        std::vector<FakeResponse> replies;
        uint64_t code;  // 0: copied
    } cases[] = {
        {"an error document once", {internalError, result}, 0},
        {"an error document", {internalError}, 44055},
        {"an unknown error name", {Xml(200, "<Error><Code>Odd</Code></Error>")}, 44103},
        {"no body", {Text(200, "")}, 44023},
        {"another document", {Xml(200, "<CopyObjectResult><ETag>&quot;x&quot;</ETag></CopyObjectResult>")}, 44023},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The replies are given in order and the last one must go on being given, because the case
        // with a single error document expects three requests.
        Script("PUT part", Sequence(c.replies));
        auto object = Object(false);
        object->m_sMultipartUploadId = "UP1";
        // Counts the repeats after the first attempt: an internal error that persists is sent 1 +
        // 2 = 3 times, while one that clears after the first reply takes 2 requests.
        object->SetMaxRetry(2);
        std::string etag = "stale";
        const bool copied = object->CopySinglePart("src/key", 1, 0, 10, 0, etag);
        if (c.code == 0) {
            EXPECT_TRUE(copied) << object->GetLastErrorText();
            EXPECT_EQ(etag, "\"copy-2\"");
            EXPECT_EQ(Sent("PUT").size(), 2u);
            continue;
        }
        EXPECT_FALSE(copied);
        EXPECT_EQ(object->GetLastErrorCode(), c.code) << object->GetLastErrorText();
        EXPECT_TRUE(etag.empty());
        // Only the internal error is worth another attempt. The unknown name and the replies that
        // are no copy result end after one request.
        EXPECT_EQ(Sent("PUT").size(), c.code == 44055 ? 3u : 1u);
    }
}

// The upload id and the ETags are set by hand, so the completion is the one request in the log and
// its bytes can be compared exactly.
TEST_F(S3Multipart, CompletionDocumentAndDigests)
{
    for (bool v4 : {false, true}) {
        SCOPED_TRACE(v4 ? "signature V4" : "signature V2");
        auto object = Object(v4);
        object->m_sMultipartUploadId = "UP1";
        // Recorded in any order, listed by part number; ETags go in as recorded, unescaped.
        object->RecordPart(2, "\"copy-3\"");
        object->RecordPart(0, "etag-1");
        object->RecordPart(1, "etag-2");
        ASSERT_TRUE(object->CompleteMulitpart()) << object->GetLastErrorText();

        const std::vector<RecordedRequest> sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        const RecordedRequest& completion = sent[0];
        EXPECT_EQ(completion.method + " " + completion.path + "?" + completion.query,
                  "POST /bkt/big.bin?uploadId=UP1");
        // Part numbers are the recorded index plus 1. The quotes of a copied part's ETag stay as
        // they are, which is legal in XML text.
        const std::string body = "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>etag-1</ETag></Part>"
                                 "<Part><PartNumber>2</PartNumber><ETag>etag-2</ETag></Part>"
                                 "<Part><PartNumber>3</PartNumber><ETag>\"copy-3\"</ETag></Part>"
                                 "</CompleteMultipartUpload>";
        EXPECT_EQ(completion.body, body);
        EXPECT_EQ(completion.header("Content-Type"), "application/xml");
        // Expected under both signature versions and worked out over the exact body, so a change
        // to the document must be made before its digests are taken.
        EXPECT_EQ(completion.header("Content-MD5"), Md5Base64(body));
        EXPECT_FALSE(completion.hasHeader("x-amz-acl"));
        // Only version 4 signs a payload hash. The Authorization header is worked out again by
        // botocore from the request as received, with the same key pair the object was built with.
        if (v4) {
            EXPECT_EQ(completion.header("x-amz-content-sha256"), Sha256Hex(body));
            EXPECT_EQ(completion.header("Authorization"),
                      BotocoreAuthorization(completion, m_oServer.baseUrl(), "AKID", "SECRET"));
        }
        m_oServer.clearRequests();
    }
}

TEST_F(S3Multipart, EmptyFileBecomesAnEmptyObject)
{
    auto object = Object(false);
    object->m_sMultipartUploadId = "UP1";
    object->m_llRetentionTime = 3;
    // With no part recorded there is nothing to complete, so the empty object is stored by a plain
    // PUT and the upload is aborted after it.
    ASSERT_TRUE(object->CompleteMulitpart()) << object->GetLastErrorText();
    const std::vector<RecordedRequest> sent = Sent();
    ASSERT_EQ(sent.size(), 2u) << "no completion, no retention";
    EXPECT_EQ(sent[0].method + " " + sent[0].path + "?" + sent[0].query, "PUT /bkt/big.bin?");
    EXPECT_TRUE(sent[0].body.empty());
    EXPECT_FALSE(sent[0].hasHeader("x-amz-object-lock-mode")) << "stored without retention";
    EXPECT_EQ(sent[1].method + " " + sent[1].path + "?" + sent[1].query, "DELETE /bkt/big.bin?uploadId=UP1")
        << "the upload that got nothing is given up, not left listed and billed";

    // An upload the service will not give up leaves the written file written; the failure is logged.
    Script("DELETE upload", [](const RecordedRequest&) { return S3Error(405, "MethodNotAllowed"); });
    LogCapture log;
    // The id was kept by the first completion, so this second call stores the empty object again
    // and its abort, now refused, still names UP1.
    EXPECT_TRUE(object->CompleteMulitpart()) << object->GetLastErrorText();
    // The refused abort must not leave its error on the object, or a caller that reads the code
    // would take a stored file for a failed one.
    EXPECT_EQ(object->GetLastErrorCode(), 0u);
    EXPECT_EQ(log.matching("CompleteMulitpart() - failed to abort the upload UP1 of big.bin, error: ").size(), 1u);
}

// The service can answer 200 and still report a failure in the body, so the completion counts as
// done only when the reply is a completion result.
TEST_F(S3Multipart, OnlyACompletionResultCompletes)
{
    const struct {
        const char* name;
        FakeResponse reply;
        uint64_t code;
        const char* text;  // null: the send road's own text
    } cases[] = {
        {"an error document with 200", Xml(200, "<Error><Code>InternalError</Code><Message>We encountered an internal "
                                                "error.</Message></Error>"),
         44055, "CompleteMulitpart() - the completion of big.bin failed, code = InternalError, message = We "
                "encountered an internal error."},
        {"an unknown error name", Xml(200, "<Error><Code>Odd</Code></Error>"), 44103,
         "CompleteMulitpart() - the completion of big.bin failed, code = Odd, message = "},
        {"another document", Xml(200, "<ListBucketResult/>"), 44023,
         "CompleteMulitpart() - the reply to the completion of big.bin is not a completion result"},
        {"no body", Text(200, ""), 44023, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler refers to the entry of the table, not to a copy; the table outlives the
        // object of each round, so a late request still finds its reply.
        Script("POST upload", [&c](const RecordedRequest&) { return c.reply; });
        auto object = Object(false);
        object->m_sMultipartUploadId = "UP1";
        object->RecordPart(0, "etag-1");
        LogCapture log;
        EXPECT_FALSE(object->CompleteMulitpart());
        EXPECT_EQ(object->GetLastErrorCode(), c.code);
        // For an empty body the text comes from the sending code, so neither it nor the
        // completion's own log line is checked there.
        if (c.text != nullptr) {
            EXPECT_EQ(object->GetLastErrorText(), c.text);
            EXPECT_EQ(log.matching("CompleteMulitpart() - Error: ").size(), 1u);
        }
    }
}

// On an object signing with SHA-256 payload hashes, a bucket that demands Content-MD5 fails the
// first part once; it is sent again with Content-MD5, and the parts after it carry it at once.
TEST_F(S3Multipart, ContentMD5DemandResendsOncePerObject)
{
    // Refuses by the missing header, not by a count, so any part sent without Content-MD5 costs an
    // extra request that the totals below reveal.
    Script("PUT part", [this](const RecordedRequest& request) {
        if (!request.hasHeader("Content-MD5"))
            return S3Error(400, "InvalidRequest", "Content-MD5 HTTP header is required for Put Part requests with "
                                                  "Object Lock parameters");
        m_Parts[std::stoi(ParseQuery(request.query).at("partNumber"))] = request.body;
        FakeResponse response;
        response.headers = {{"ETag", "\"md5-part\""}};
        return response;
    });
    auto object = Object(true);
    object->m_sMultipartUploadId = "UP1";
    std::string etag;
    // The caller hands over a SHA-256 hash, which is no help for Content-MD5, so the MD5 of the
    // resend has to be worked out from the part's data.
    ASSERT_TRUE(object->UploadSinglePart("first", "", 0, 0, 5, Base64Of(Sha256("first")), etag))
        << object->GetLastErrorText();
    EXPECT_EQ(etag, "md5-part");
    EXPECT_EQ(object->m_iUseMD5.load(), 1);
    // The flag set by the first part applies now, which makes three requests: the refused one, its
    // resend and this one.
    ASSERT_TRUE(object->UploadSinglePart("second", "", 1, 0, 6, Base64Of(Sha256("second")), etag));

    const std::vector<RecordedRequest> sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[0].hasHeader("Content-MD5"));
    EXPECT_EQ(sent[1].header("Content-MD5"), Md5Base64("first"));
    EXPECT_EQ(sent[1].body, "first");
    EXPECT_EQ(sent[2].header("Content-MD5"), Md5Base64("second"));
    EXPECT_EQ(sent[2].header("x-amz-content-sha256"), Sha256Hex("second"));
    // 5 bytes of "first" and 6 of "second" make 11; counting the refused attempt would give 16.
    EXPECT_EQ(object->m_llTotalWriteBytes.load(), 11) << "the refused attempt counts no bytes";

    // A later object for the same bucket sends Content-MD5 from its first part.
    m_oServer.clearRequests();
    // The caches are not reset in between, so the demand is remembered for the bucket outside the
    // object that met it.
    auto later = Object(true);
    later->m_sMultipartUploadId = "UP2";
    ASSERT_TRUE(later->UploadSinglePart("third", "", 0, 0, 5, "", etag));
    ASSERT_EQ(Sent().size(), 1u);
}

// A completion that carries a retention puts it on the object only where the bucket enables
// object lock; elsewhere it completes without one and says so.
TEST_F(S3Multipart, RetentionAfterTheCompletion)
{
    // The bucket is asked first, and a retention request follows only if object lock is enabled. A
    // refusal that says the configuration is missing is treated like a bucket without object lock;
    // another refusal fails the call although the object already exists.
    const struct {
        const char* name;
        FakeResponse lock;       // the answer to the object-lock question
        FakeResponse retention;  // the answer to the retention
        bool completes;
        uint64_t code;
        size_t retentions;  // retention requests sent
    } cases[] = {
        {"object lock enabled", Xml(200, "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled>"
                                         "</ObjectLockConfiguration>"),
         Text(200, ""), true, 0, 1},
        {"no object lock", S3Error(404, "ObjectLockConfigurationNotFoundError"), Text(200, ""), true, 0, 0},
        {"retention refused as not enabled", Xml(200, "<ObjectLockConfiguration><ObjectLockEnabled>Enabled"
                                                      "</ObjectLockEnabled></ObjectLockConfiguration>"),
         S3Error(400, "InvalidRequest", "Bucket is missing Object Lock Configuration"), true, 0, 1},
        {"retention refused otherwise", Xml(200, "<ObjectLockConfiguration><ObjectLockEnabled>Enabled"
                                                 "</ObjectLockEnabled></ObjectLockConfiguration>"),
         S3Error(403, "AccessDenied"), false, 44040, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the bucket "bkt" but answer differently about it, so nothing remembered
        // from the case before may decide this one.
        ResetS3Caches();
        Script("GET object-lock", [&c](const RecordedRequest&) { return c.lock; });
        Script("PUT retention", [&c](const RecordedRequest&) { return c.retention; });
        auto object = Object(false);
        object->m_sMultipartUploadId = "UP1";
        object->m_llRetentionTime = 2;
        object->RecordPart(0, "etag-1");
        LogCapture log;
        EXPECT_EQ(object->CompleteMulitpart(), c.completes) << object->GetLastErrorText();
        EXPECT_EQ(object->GetLastErrorCode(), c.code);
        // The part was recorded without being sent, so the retention is the only PUT there can be.
        EXPECT_EQ(Sent("PUT").size(), c.retentions);
        // Expects the log line in the completing cases except the first, which is picked out by
        // its name; renaming that case in the table changes this expectation.
        const bool ignored = c.completes && std::string(c.name) != "object lock enabled";
        EXPECT_EQ(log.matching("Ignore Set object lock failure, the object locked option may not be enabled for "
                               "bucket bkt")
                      .size(),
                  ignored ? 1u : 0u);
        const std::vector<RecordedRequest> sent = Sent();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0].method + " " + sent[0].query, "POST uploadId=UP1") << "the object is completed first";
        m_oServer.clearRequests();
    }
}

// Part workers of one upload send and copy parts on the same object at once (run under
// ThreadSanitizer in CI); every byte is counted and every part completes in order.
TEST_F(S3Multipart, ConcurrentPartsOnOneObject)
{
    auto object = Object(true);
    object->m_sMultipartUploadId = "UP1";
    constexpr int kThreads = 8;
    constexpr int kPartsEach = 4;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t]() {
            for (int i = 0; i < kPartsEach; ++i) {
                // Gives each thread its own run of indexes, 0 to 31 overall without overlap:
                // thread 2 with i = 3 has index 11.
                const int index = t * kPartsEach + i;
                bool ok = false;
                if (index % 2 == 0) {
                    // Each part has its own length, 100 plus its index, so a lost or doubled count
                    // shows in the total.
                    const std::string data(static_cast<size_t>(100 + index), static_cast<char>('a' + t));
                    std::string etag;
                    ok = object->UploadSinglePart(data.data(), "", index, 0, data.size(), "", etag);
                    if (ok)
                        object->RecordPart(index, etag);
                } else {
                    // An uploaded part is recorded by the test, but this call records its copied
                    // part itself, as the completion below lists it.
                    ok = object->CopyPartByRange(index, 0, "src/key", 0, static_cast<unsigned long long>(100 + index));
                }
                if (!ok)
                    ++failures;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    ASSERT_EQ(failures.load(), 0) << object->GetLastErrorText();
    // 32 parts of 100 bytes plus the sum of 0 to 31, which is 496, give 3696.
    int64_t expected = 0;
    for (int index = 0; index < kThreads * kPartsEach; ++index)
        expected += 100 + index;
    EXPECT_EQ(object->m_llTotalWriteBytes.load(), expected);

    // Clears the part requests, whose order depends on the threads, so that the first entry is the
    // completion.
    m_oServer.clearRequests();
    ASSERT_TRUE(object->CompleteMulitpart()) << object->GetLastErrorText();
    const std::vector<std::string> numbers = ElementTexts(Sent().at(0).body, "PartNumber");
    const std::vector<std::string> etags = ElementTexts(Sent().at(0).body, "ETag");
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kThreads * kPartsEach));
    for (int index = 0; index < kThreads * kPartsEach; ++index) {
        EXPECT_EQ(numbers[static_cast<size_t>(index)], std::to_string(index + 1));
        // Even indexes were uploaded and lost their quotes, odd ones were copied and keep them:
        // index 0 gives etag-1, index 1 gives "copy-2" in quotes.
        EXPECT_EQ(etags[static_cast<size_t>(index)], (index % 2 == 0 ? "etag-" : "\"copy-") +
                                                         std::to_string(index + 1) + (index % 2 == 0 ? "" : "\""));
    }
}

// The file engine writes a native file as a multipart upload: the open starts it, the close
// completes it and then removes what the name held in pieces, or aborts it when the write failed.
TEST_F(S3Multipart, NativeFileRoadThroughTheEngine)
{
    const std::string data(300000, 'n');
    // A listing carries none of the parameters Answer() looks for, so its step is the bare "GET".
    // The empty list means the close finds no pieces to delete.
    Script("GET", [](const RecordedRequest&) {
        return Xml(200, "<ListBucketResult><Name>bkt</Name><IsTruncated>false</IsTruncated></ListBucketResult>");
    });
    {
        auto object = Object(true);
        ASSERT_TRUE(object->OpenFile("bkt/road.bin", kNativeWrite, 0)) << object->GetLastErrorText();
        ASSERT_TRUE(object->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        ASSERT_TRUE(object->CloseFile()) << object->GetLastErrorText();
        const std::vector<RecordedRequest> sent = Sent();
        ASSERT_GE(sent.size(), 5u);
        // The removal comes after the completion at sent[2], so older pieces go only once the new
        // object exists.
        EXPECT_EQ(sent[3].method + " " + sent[3].path, "DELETE /bkt/road.bin.SIZE");
        EXPECT_EQ(sent[4].method, "GET");
        EXPECT_NE(sent[4].query.find("road.bin.FOLDER"), std::string::npos) << sent[4].query;
        // Looks at the bare path and query whatever the method, so deleting the object itself
        // would be caught at any place after the completion.
        for (size_t i = 3; i < sent.size(); ++i)
            EXPECT_NE(sent[i].path + "?" + sent[i].query, "/bkt/road.bin?") << "the new object stays";
        EXPECT_EQ(sent[0].method + " " + sent[0].path + "?" + sent[0].query, "POST /bkt/road.bin?uploads");
        EXPECT_EQ(sent[1].query, "partNumber=1&uploadId=UP1");
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 300000
        // characters.
        EXPECT_TRUE(sent[1].body == data);
        EXPECT_EQ(sent[1].header("x-amz-content-sha256"), Sha256Hex(data));
        EXPECT_EQ(sent[2].method + " " + sent[2].query, "POST uploadId=UP1");
        EXPECT_EQ(sent[2].body, "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>etag-1</ETag></Part>"
                                "</CompleteMultipartUpload>");
    }
    m_oServer.clearRequests();
    {
        auto object = Object(false);
        ASSERT_TRUE(object->OpenFile("bkt/failed.bin", kNativeWrite, 0)) << object->GetLastErrorText();
        ASSERT_TRUE(object->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        // Marks the write as failed although WriteFile() succeeded, which makes the close abort
        // the upload and return false.
        object->SetGoodStatus(false);
        EXPECT_FALSE(object->CloseFile());
        std::vector<std::string> steps;
        for (const RecordedRequest& request : Sent())
            steps.push_back(request.method + " " + request.query);
        // No part request appears: the 300000 bytes were still held by the object when the close
        // came, so the abort discards them unsent.
        EXPECT_EQ(steps, (std::vector<std::string>{"POST uploads", "DELETE uploadId=UP1"}));
    }
}

}  // namespace
