// Requests performed end to end against in-process loopback servers: plain and TLS, through a
// CONNECT proxy, with redirects between two loopback addresses, which the engine never follows.

#include "EngineHarness.h"
#include "platform/EvEvent.h"
#include "support/FakeConnectProxy.h"
#include "support/FakeHttpServer.h"
#include "support/RecordingCurlWrapper.h"
#include "support/TestCertificates.h"
#include "request/CloudThrottling.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

using namespace dzrf_test;

namespace {

std::string HostOf(const FakeHttpServer& server)
{
    return server.host();
}

// Answers perform and the response code itself: no traffic at all.
class ScriptedTransfer : public RecordingCurlWrapper {
public:
    using CurlWrapper::Curl_easy_getinfo;
    // Counts the attempt and returns the scripted result at once, so a test can tell a request
    // that was refused beforehand from one that ran and failed.
    CURLcode Curl_easy_perform(CURL*) override
    {
        ++m_iPerforms;
        return m_eResult;
    }
    // Scripts just the HTTP status; other values still come from the handle. Overriding this
    // overload hides the others of the same name, and the using declaration above brings them
    // back.
    CURLcode Curl_easy_getinfo(CURL* handle, CURLINFO info, long* value) override
    {
        if (info != CURLINFO_RESPONSE_CODE)
            return CurlWrapper::Curl_easy_getinfo(handle, info, value);
        *value = m_lResponseCode;
        return CURLE_OK;
    }
    CURLcode m_eResult = CURLE_OPERATION_TIMEDOUT;
    long m_lResponseCode = 0;
    int m_iPerforms = 0;
};

// The form that HTTP date headers use, in UTC: 1614834367 gives "Thu, 04 Mar 2021 05:06:07 GMT".
std::string HttpDate(int64_t seconds)
{
    const time_t time = static_cast<time_t>(seconds);
    tm fields{};
    gmtime_r(&time, &fields);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &fields);
    return text;
}

// Gives each test a plain server, a second one on another loopback address, an owner and an engine
// of kind 0. The engine and its pool last for the whole test, so consecutive requests may share a
// handle.
class Perform : public ::testing::Test {
protected:
    Perform()
    {
        m_oSecond.onDefault([](const RecordedRequest&) { return FakeResponse{200, {}, "second"}; });
    }

    // A path-style request of kind 0 to the server, with its bucket and key.
    RequestRecord& Request(const std::string& host, const char* key = "k")
    {
        // Held through unique_ptr so that the references handed out stay valid while the vector
        // grows; tests read a record after Perform has returned.
        m_vRecords.push_back(std::make_unique<RequestRecord>(m_oOwner.context(), host));
        RequestRecord& record = *m_vRecords.back();
        record.m_oParams.m_oFolderContext.m_pszBucketName = "bucket";
        record.m_oParams.m_pszKey = key;
        return record;
    }

    // The servers outlive the engine, which closes its idle connections first.
    FakeHttpServer m_oServer;
    // The other end of cross-host redirects; it answers everything with "second".
    FakeHttpServer m_oSecond{std::string("127.0.0.2")};
    Owner m_oOwner;
    ScopedEngine m_oEngine{0};
    // Declared last, so the records are destroyed before the engine, which is why a request must
    // be finished when its test ends.
    std::vector<std::unique_ptr<RequestRecord>> m_vRecords;
};

// Follows one request both ways: the space in the key goes out as %20 and the query as given, and
// the reply comes back as parsed properties and a body. A metadata name loses its "x-amz-" prefix,
// so "x-amz-meta-color" is reported as "meta-color".
TEST_F(Perform, PlainGetReachesTheServerAndReportsHeadersAndBody)
{
    FakeHttpServer& server = m_oServer;
    server.on("GET", "/bucket/dir/a%20b",
              FakeResponse{200,
                           {{"ETag", "\"e1\""},
                            {"x-amz-request-id", "R1"},
                            {"x-amz-meta-color", "blue"},
                            {"Content-Type", "text/plain"},
                            {"Last-Modified", "Thu, 04 Mar 2021 05:06:07 GMT"}},
                           "hello"});
    RequestRecord& record = Request(HostOf(server), "dir/a b");
    record.m_oParams.m_pszQuery = "x=1";
    m_oEngine->Perform(&record.m_oParams);

    EXPECT_EQ(record.m_iCompletions, 1);
    EXPECT_EQ(record.m_iFinalStatus, 0);
    EXPECT_TRUE(record.m_bHadDetails);
    EXPECT_EQ(record.m_sBody, "hello");
    EXPECT_EQ(record.m_iHttpStatus, 200);
    ASSERT_EQ(record.m_vProperties.size(), 1u);
    const DZRFResponseProperties& properties = record.m_vProperties[0];
    EXPECT_EQ(properties.m_sETag, "\"e1\"");
    EXPECT_EQ(properties.m_sRequestId, "R1");
    EXPECT_EQ(properties.m_sContentType, "text/plain");
    EXPECT_EQ(properties.m_llContentLength, 5);
    EXPECT_EQ(properties.m_tLastModified, 1614834367);
    ASSERT_EQ(properties.m_vMetaData.size(), 1u);
    EXPECT_EQ(properties.m_vMetaData[0].m_sName, "meta-color");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_EQ(requests[0].header("User-Agent"), "VIZ/1.0 PLOM/1.1 DZRF/2.0");
    // 29 is the length of the fixed HTTP date form, "Thu, 04 Mar 2021 05:06:07 GMT".
    EXPECT_EQ(requests[0].header("Date").size(), 29u);  // kind 0 without a vendor date header
    EXPECT_EQ(m_oEngine->GetPoolCount(), 1);  // the handle is kept for the next request
}

// A key is sent as composed: its "." and ".." segments reach the service, which names one object
// by them, instead of being resolved into another object's or another bucket's path.
TEST_F(Perform, DotSegmentsOfAKeyGoOutAsTheyAre)
{
    FakeHttpServer& server = m_oServer;
    server.onDefault([](const RecordedRequest&) { return FakeResponse{200, {}, ""}; });
    // By default libcurl resolves dot segments before it sends a path. The key ".." would then
    // arrive as "/" instead of "/bucket/..", so the received path is compared in full.
    for (const char* key : {"d/../../other/x", "a/./b", ".."}) {
        server.clearRequests();
        RequestRecord& record = Request(HostOf(server), key);
        m_oEngine->Perform(&record.m_oParams);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << key;
        EXPECT_EQ(requests[0].path, std::string("/bucket/") + key);
    }
}

// Runs the request types through one echoing server: the reply repeats the uploaded body, so a
// body lost or cut in either direction shows.
TEST_F(Perform, MethodsAndBodies)
{
    FakeHttpServer& server = m_oServer;
    // The HEAD answer has a body of seven bytes: the client sees their number in Content-Length,
    // while the bytes themselves do not arrive. The other methods get 201, which must count as
    // success like 200.
    server.onDefault([](const RecordedRequest& request) {
        return FakeResponse{request.method == "HEAD" ? 200 : 201, {{"X-Seen", request.method}},
                            request.method == "HEAD" ? std::string(7, 'h') : "echo:" + request.body};
    });
    struct Case {
        DZRFHttpRequestType type;
        std::string upload;
        const char* method;
        std::string received;
    };
    // Larger than libcurl's default upload buffer of 64 KB, so with that buffer the body takes
    // several reads.
    const std::string large(300000, 'L');
    const Case cases[] = {
        {DZRF_HTTP_HEAD, "", "HEAD", ""},
        {DZRF_HTTP_GET, "", "GET", "echo:"},
        {DZRF_HTTP_GET_LIST, "", "GET", "echo:"},
        {DZRF_HTTP_PUT, large, "PUT", "echo:" + large},
        {DZRF_HTTP_PUT_NO_BODY, "", "PUT", "echo:"},
        {DZRF_HTTP_POST, "post body", "POST", "echo:post body"},
        {DZRF_HTTP_PATCH, "patch", "PATCH", "echo:patch"},
        {DZRF_HTTP_DELETE, "", "DELETE", "echo:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        server.clearRequests();
        RequestRecord& record = Request(HostOf(server));
        record.m_oParams.m_iRequestType = c.type;
        // Rows without a body leave the record with no upload source set.
        if (!c.upload.empty())
            record.SetUpload(c.upload);
        m_oEngine->Perform(&record.m_oParams);
        EXPECT_EQ(record.m_iFinalStatus, 0);
        EXPECT_EQ(record.m_sBody, c.received);
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.requests()[0].method, c.method);
        EXPECT_EQ(server.requests()[0].body, c.upload);
        if (c.type == DZRF_HTTP_HEAD) {
            EXPECT_EQ(record.m_vProperties.at(0).m_llContentLength, 7);
        }
    }
}

// The body is the numbers 0 to 19999, each with a comma: 88890 digits and 20000 commas, 108890
// bytes. In chunks of 777 that makes 140 full ones and a last one of 110, so numbers are split at
// chunk borders, and a piece lost, repeated or swapped changes the text.
TEST_F(Perform, ChunkedReplyArrivesWhole)
{
    FakeHttpServer& server = m_oServer;
    std::string body;
    for (int i = 0; i < 20000; ++i)
        body += std::to_string(i) + ",";
    FakeResponse response{200, {{"Content-Type", "text/csv"}}, body};
    response.chunked = true;
    response.chunkSize = 777;
    server.on("GET", "/bucket/k", response);
    RequestRecord& record = Request(HostOf(server));
    m_oEngine->Perform(&record.m_oParams);
    EXPECT_EQ(record.m_iFinalStatus, 0);
    EXPECT_EQ(record.m_sBody, body);
}

// A service code in the body that the engine knows decides the status; otherwise the HTTP status
// does. NoSuchKey with 404 gives 44137, while the unknown code Strange falls back to 44107, like
// an empty 404. With 429 the HTTP status wins even over a known code. The message is filled from
// XML or JSON; a plain text body leaves it empty.
TEST_F(Perform, ErrorRepliesGetTheirStatusFromTheServiceCodeElseFromHttp)
{
    FakeHttpServer& server = m_oServer;
    struct Case {
        const char* name;
        FakeResponse response;
        int32_t status;
        std::string message;
    };
    const std::string xmlNoSuchKey =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code><Message>The specified key does "
        "not exist.</Message><Key>a/b</Key><RequestId>R1</RequestId></Error>";
    const Case cases[] = {
        {"known code", {404, {{"Content-Type", "application/xml"}}, xmlNoSuchKey}, 44137, "The specified key does not exist."},
        {"unknown code", {404, {}, "<Error><Code>Strange</Code></Error>"}, 44107, ""},
        {"no body", {404, {}, ""}, 44107, ""},
        {"JSON body", {400, {}, R"({"error":{"code":"AccessDenied","message":"no access"}})"}, 996, "no access"},
        {"text body", {500, {}, "Internal trouble"}, 44055, ""},
        {"429 whatever the code", {429, {}, "<Error><Code>NoSuchKey</Code></Error>"}, 44096, ""},
        {"499 is a failure", {499, {}, ""}, 44109, ""},
        {"redirect without a target", {302, {}, ""}, 44104, "HTTP 302 redirect without a usable location not followed."},
        {"permanent redirect without a target", {308, {}, ""}, 44088,
         "HTTP 308 redirect without a usable location not followed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Registering the path again replaces the answer of the previous row.
        server.on("GET", "/bucket/k", c.response);
        RequestRecord& record = Request(HostOf(server));
        m_oEngine->Perform(&record.m_oParams);
        EXPECT_EQ(record.m_iCompletions, 1);
        EXPECT_EQ(record.m_iFinalStatus, c.status);
        EXPECT_EQ(record.m_oDetails.m_sMessage, c.message);
        EXPECT_EQ(record.m_sBody, "");  // an error body never reaches the data sink
    }
    // The extra fields of an S3 error arrive in document order.
    server.on("GET", "/bucket/k", FakeResponse{404, {}, xmlNoSuchKey});
    RequestRecord& record = Request(HostOf(server));
    m_oEngine->Perform(&record.m_oParams);
    // Code and Message have their own places, which leaves two of the four fields: Key, then
    // RequestId.
    ASSERT_EQ(record.m_oDetails.m_vExtraDetails.size(), 2u);
    EXPECT_EQ(record.m_oDetails.m_vExtraDetails[0].m_sName, "Key");
    EXPECT_EQ(record.m_oDetails.m_vExtraDetails[1].m_sValue, "R1");
}

// Setting 1 sends "Expect: 100-continue" with the upload and setting 2 leaves it out; in both
// cases the whole body must arrive.
TEST_F(Perform, ExpectContinueFollowsTheSetting)
{
    FakeHttpServer& server = m_oServer;
    server.on("PUT", "/bucket/k", FakeResponse{200, {}, ""});
    // libcurl adds the Expect header by itself to large uploads, so at this size setting 2 passes
    // only if the engine suppresses it.
    const std::string body(2 * 1024 * 1024, 'b');
    for (int32_t setting : {1, 2}) {
        SCOPED_TRACE(setting);
        ScopedSetting<int32_t> send100(DZBaseRemoteFile::m_giSend100Continue, setting);
        server.clearRequests();
        RequestRecord& record = Request(HostOf(server));
        record.m_oParams.m_iRequestType = DZRF_HTTP_PUT;
        record.SetUpload(body);
        m_oEngine->Perform(&record.m_oParams);
        EXPECT_EQ(record.m_iFinalStatus, 0);
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.requests()[0].body.size(), body.size());
        EXPECT_EQ(server.requests()[0].header("Expect"), setting == 1 ? "100-continue" : "");
    }
}

// The engine follows no redirect, whatever the request carries: the answer comes back with the
// address it named, for the send loop to decide, and a text that names its origin only.
TEST_F(Perform, NoRedirectIsFollowed)
{
    FakeHttpServer& first = m_oServer;
    FakeHttpServer& otherHost = m_oSecond;
    // Shares its address with the first server and differs in the port, so a comparison of host
    // names alone would take the two for one place.
    FakeHttpServer otherPort;
    otherPort.onDefault([](const RecordedRequest&) { return FakeResponse{200, {}, "other port"}; });
    // Every kind of credential the engine sends or a backend adds to its header lines, and none.
    struct Credential {
        const char* name;
        int32_t kind;
        const char* keyId;
        const char* secret;
        const char* headers;
    };
    const Credential credentials[] = {
        {"nothing", 999, nullptr, nullptr, nullptr},
        {"signature of static keys", 0, "AKIDEXAMPLE", "secret", nullptr},
        {"bearer token", 17, nullptr, nullptr, "Authorization: Bearer token"},
        {"Swift token", 999, nullptr, nullptr, "X-Auth-Token: swift-token"},
        {"HCP cookie", 4, "user", "password", nullptr},
        {"WebHDFS", 10, nullptr, nullptr, nullptr},
    };
    struct Redirect {
        int httpStatus;
        std::string location;
        std::string resolved;
        int32_t status;
    };
    // Each row has the Location as sent, the absolute address the engine must report for it, and
    // the status. Relative forms are resolved against the request: "//host/path" takes its scheme
    // from there. 301 and 308 give 44088, 302 and 307 give 44104, 303 gives 44109.
    const Redirect redirects[] = {
        {302, otherHost.baseUrl() + "/elsewhere?tempauth=t0k3n", otherHost.baseUrl() + "/elsewhere?tempauth=t0k3n",
         44104},
        {307, otherPort.baseUrl() + "/elsewhere", otherPort.baseUrl() + "/elsewhere", 44104},
        {303, "//" + otherHost.host() + "/scheme-relative", otherHost.baseUrl() + "/scheme-relative", 44109},
        {301, otherHost.baseUrl() + "/moved", otherHost.baseUrl() + "/moved", 44088},
        {308, otherPort.baseUrl() + "/moved", otherPort.baseUrl() + "/moved", 44088},
        // On its own host too: the decision is the send loop's.
        {302, "/bucket/moved?tempauth=t0k3n", first.baseUrl() + "/bucket/moved?tempauth=t0k3n", 44104},
        {307, first.baseUrl() + "/bucket/final", first.baseUrl() + "/bucket/final", 44104},
    };
    for (const Credential& credential : credentials) {
        // The kind is set when an engine is built, so each credential gets an engine of its own.
        ScopedEngine engine(credential.kind);
        for (const Redirect& redirect : redirects) {
            // 6 credentials, 7 redirects and 2 methods make 84 requests.
            for (const bool upload : {false, true}) {
                SCOPED_TRACE(std::string(credential.name) + " " + std::to_string(redirect.httpStatus) + " to " +
                             redirect.location + (upload ? " PUT" : " GET"));
                first.clearRequests();
                // Answers on any path, so a redirect followed on its own host would come back here
                // and raise the request count above one.
                first.onDefault([&redirect](const RecordedRequest&) {
                    return FakeResponse{redirect.httpStatus, {{"Location", redirect.location}}, "moved"};
                });
                RequestRecord& record = Request(HostOf(first));
                if (upload) {
                    record.m_oParams.m_iRequestType = DZRF_HTTP_PUT;
                    record.SetUpload("data for the first host only");
                }
                record.m_oParams.m_oFolderContext.m_pszAccessKeyId = credential.keyId;
                record.m_oParams.m_oFolderContext.m_pszSecretAccessKey = credential.secret;
                record.m_oParams.m_pszExtraHeaders = credential.headers;
                engine->Perform(&record.m_oParams);
                EXPECT_EQ(record.m_iCompletions, 1);
                EXPECT_EQ(record.m_iFinalStatus, redirect.status);
                EXPECT_EQ(record.m_sBody, "");
                ASSERT_EQ(first.requestCount(), 1u);
                EXPECT_EQ(record.m_oDetails.m_sRedirectLocation, redirect.resolved);
                // The message names the target's origin without its query, which may carry a
                // token; the full address is left to the separate redirect field.
                EXPECT_NE(record.m_oDetails.m_sMessage.find("redirect to http://"), std::string::npos);
                EXPECT_NE(record.m_oDetails.m_sMessage.find("not followed"), std::string::npos);
                EXPECT_EQ(record.m_oDetails.m_sMessage.find("t0k3n"), std::string::npos);
            }
        }
    }
    // These two counters are not cleared inside the loops, so one check at the end covers all 84
    // requests.
    EXPECT_EQ(otherHost.requestCount(), 0u);
    EXPECT_EQ(otherPort.requestCount(), 0u);
}

// 308 is "resume incomplete" to the parts and status queries of a resumable upload, which read
// the range the service holds from it; to any other request it is a redirect not followed.
TEST_F(Perform, A308AnswersOnlyAResumableRequest)
{
    FakeHttpServer& server = m_oServer;
    server.onDefault([](const RecordedRequest&) { return FakeResponse{308, {{"Range", "bytes=0-3"}}, ""}; });
    struct Case {
        const char* name;
        DZRFHttpRequestType type;
        bool resumable;
        int32_t status;
    };
    // The resumable flag decides, not the method: PUT appears with and without it, and 308 ends in
    // status 0 only with it.
    const Case cases[] = {
        {"resumable part", DZRF_HTTP_PUT, true, 0},
        {"resumable status query", DZRF_HTTP_PUT_NO_BODY, true, 0},
        {"upload", DZRF_HTTP_PUT, false, 44088},
        {"DELETE", DZRF_HTTP_DELETE, false, 44088},
        {"GET", DZRF_HTTP_GET, false, 44088},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestRecord& record = Request(HostOf(server));
        record.m_oParams.m_iRequestType = c.type;
        record.m_oParams.m_bResumable = c.resumable;
        if (c.type == DZRF_HTTP_PUT)
            record.SetUpload("data");
        m_oEngine->Perform(&record.m_oParams);
        EXPECT_EQ(record.m_iFinalStatus, c.status);
        EXPECT_EQ(record.m_iHttpStatus, 308);
        ASSERT_FALSE(record.m_vProperties.empty());
        // The range is handed over as metadata whether or not the request succeeds. Range ends are
        // inclusive, so "bytes=0-3" means four bytes.
        EXPECT_EQ(record.m_vProperties.back().m_vMetaData.at(0).m_sValue, "bytes=0-3");
        EXPECT_EQ(record.m_oDetails.m_sMessage.empty(), c.status == 0);
    }
}

// libcurl rewinds an upload it must send again (a connection that died before its answer, an
// authentication exchange): the source is moved back, or the request fails instead of sending a
// short body.
TEST(UploadRewind, TheSourceMovesBackOrTheRequestFails)
{
    Owner owner;
    RequestRecord record(owner.context(), "host.example");
    record.SetUpload("0123456789");
    // The callback is called directly, without a transfer. Six of ten bytes have been read, which
    // three counters describe: offset 6 and remaining 4 in the record, 4 left in the request. A
    // rewind must reset them together, or the body sent again would have the wrong length.
    DZRFRequest request;
    request.m_pCallbackData = &record.m_oObjectData;
    request.m_llUploadSize = 10;
    request.m_llUploadBytesLeft = 4;
    record.m_llUploadOffset = 6;
    record.m_llUploadRemaining = 4;
    EXPECT_EQ(DZRF_curl_seek_func(&request, 0, SEEK_SET), CURL_SEEKFUNC_OK);
    EXPECT_EQ(record.m_llUploadOffset, 0);
    EXPECT_EQ(record.m_llUploadRemaining, 10);
    EXPECT_EQ(request.m_llUploadBytesLeft, 10);
    // Position 11 lies beyond the ten bytes, and the next call asks for a position relative to the
    // current one; both are refused.
    EXPECT_EQ(DZRF_curl_seek_func(&request, 11, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
    EXPECT_EQ(DZRF_curl_seek_func(&request, 0, SEEK_CUR), CURL_SEEKFUNC_CANTSEEK);

    // A source that is neither a buffer nor a file cannot go back.
    record.m_pUploadBuffer = nullptr;
    request.m_llUploadBytesLeft = 4;
    EXPECT_EQ(DZRF_curl_seek_func(&request, 0, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
}

// Connects by name to a loopback server, so that the certificate is checked against the host name
// of the request. It covers s3.test.example and one label in front of it; 44037 is the status when
// the check fails.
TEST_F(Perform, TlsChecksHostNamesForEveryKind)
{
    TestCertificates certificates;
    const ServerCertificate certificate = certificates.issue("s3", {"s3.test.example", "*.s3.test.example"});
    FakeHttpServer server(certificate.certFile, certificate.keyFile);
    server.onDefault([](const RecordedRequest&) { return FakeResponse{200, {}, "tls"}; });
    const std::string port = std::to_string(server.port());
    ScopedEnv bundle("DZRF_CA_BUNDLE", certificates.caFile());
    // An entry has the form host:port:address:port and leads the connection to the loopback server
    // while the URL keeps its name. The dotted bucket's host name has an entry too: if the engine
    // did put the bucket there, the request would reach the server and fail on the certificate,
    // not on a name lookup.
    ScopedEnv connectTo("DZRF_CONNECT_TO", "s3.test.example:" + port + ":127.0.0.1:" + port +
                                               ",other.test.example:" + port + ":127.0.0.1:" + port +
                                               ",my.bucket.s3.test.example:" + port + ":127.0.0.1:" + port);
    struct Case {
        const char* name;
        int32_t kind;
        std::string host;
        const char* bucket;
        int32_t uriStyle;
        int32_t nameCheck;
        int32_t status;
    };
    const Case cases[] = {
        {"matching name", 0, "s3.test.example:" + port, "bucket", 1, 1, 0},
        {"mismatching name", 0, "other.test.example:" + port, "bucket", 1, 1, 44037},
        {"mismatching name, check switched off on purpose", 0, "other.test.example:" + port, "bucket", 1, 0, 0},
        {"HCP is checked too", 4, "other.test.example:" + port, nullptr, 1, 1, 44037},
        // A wildcard covers one label: a dotted bucket cannot go in the host name, so it goes in
        // the path, and the check is not dropped for it.
        {"dotted bucket asked for in virtual-host style", 0, "s3.test.example:" + port, "my.bucket", 0, 1, 0},
        {"dotted bucket in path style", 0, "s3.test.example:" + port, "my.bucket", 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSetting<int32_t> nameCheck(DZBaseRemoteFile::m_giServerCertificateNameCheck, c.nameCheck);
        ScopedEngine engine(c.kind);
        RequestRecord& record = Request(c.host);
        // Replaces the whole context, because these requests need https, which is protocol 0.
        record.m_oParams.m_oFolderContext = {c.bucket, 0, c.uriStyle, nullptr, nullptr};
        engine->Perform(&record.m_oParams);
        EXPECT_EQ(record.m_iFinalStatus, c.status);
    }

    // Without the test CA the chain itself is refused.
    unsetenv("DZRF_CA_BUNDLE");
    // The host name matches the certificate here, so the failure can come from the unknown issuer
    // alone. A new engine starts without the handles used by the cases above.
    ScopedEngine engine(0);
    RequestRecord& unknown = Request("s3.test.example:" + port);
    unknown.m_oParams.m_oFolderContext.m_iProtocol = 0;
    engine->Perform(&unknown.m_oParams);
    EXPECT_EQ(unknown.m_iFinalStatus, 44037);
}

// The TLS server answers with a redirect to the plain one. The zero count there shows that nothing
// of the request went on unencrypted.
TEST_F(Perform, HttpsNeverFollowsARedirectToPlainHttp)
{
    TestCertificates certificates;
    const ServerCertificate certificate = certificates.issue("local", {"127.0.0.1"});
    FakeHttpServer tls(certificate.certFile, certificate.keyFile);
    FakeHttpServer& plain = m_oServer;
    tls.on("GET", "/bucket/k", FakeResponse{302, {{"Location", plain.baseUrl() + "/plain"}}, ""});
    ScopedEnv bundle("DZRF_CA_BUNDLE", certificates.caFile());
    ScopedEngine engine(0);
    RequestRecord& record = Request(HostOf(tls));
    record.m_oParams.m_oFolderContext.m_iProtocol = 0;
    engine->Perform(&record.m_oParams);
    EXPECT_NE(record.m_iFinalStatus, 0);
    EXPECT_EQ(tls.requestCount(), 1u);
    EXPECT_EQ(plain.requestCount(), 0u);
}

// The host name has no connect-to entry here, so it must reach the proxy unresolved, inside the
// CONNECT request. TLS runs through the tunnel to the server behind it, which is why the
// certificate still has to match that name and not the proxy's.
TEST_F(Perform, HttpsThroughAConnectProxy)
{
    TestCertificates certificates;
    const ServerCertificate certificate = certificates.issue("s3", {"s3.test.example"});
    FakeHttpServer server(certificate.certFile, certificate.keyFile);
    server.on("GET", "/bucket/k", FakeResponse{200, {}, "tunnelled"});
    FakeConnectProxy proxy;
    ScopedEnv bundle("DZRF_CA_BUNDLE", certificates.caFile());
    const std::string host = "s3.test.example:" + std::to_string(server.port());
    // Kept in a variable because the parameters take a plain pointer into it: the string must live
    // until Perform has returned.
    const std::string proxyUrl = proxy.url();
    RequestRecord& record = Request(host);
    record.m_oParams.m_oFolderContext.m_iProtocol = 0;
    record.m_oParams.m_pszProxy = proxyUrl.c_str();
    ScopedEngine engine(0);
    engine->Perform(&record.m_oParams);
    EXPECT_EQ(record.m_iFinalStatus, 0);
    EXPECT_EQ(record.m_sBody, "tunnelled");
    ASSERT_EQ(proxy.connects().size(), 1u);
    EXPECT_EQ(proxy.connects()[0].target, host);
}

// The difference is local time minus server time: a server 400 seconds behind gives 400, and one
// that is ahead gives a negative number.
TEST_F(Perform, ServerClockDifferenceIsHandedToTheOwnerAndLoggedOnChange)
{
    LogCapture log;
    FakeClock clock(1700000000);
    FakeHttpServer& server = m_oServer;
    // The handler captures this by reference, so run() changes the next answer by assigning it.
    int64_t behind = 400;
    server.on("GET", "/bucket/k", [&behind](const RecordedRequest&) {
        return FakeResponse{200, {{"Date", HttpDate(1700000000 - behind)}}, ""};
    });
    auto run = [&](int64_t seconds) {
        behind = seconds;
        RequestRecord& record = Request(HostOf(server));
        m_oEngine->Perform(&record.m_oParams);
        EXPECT_EQ(record.m_iFinalStatus, 0);
        EXPECT_EQ(record.m_llServerTime, 1700000000 - seconds);
        EXPECT_EQ(record.m_llResponseTime, 1700000000);
        EXPECT_EQ(m_oOwner.object().m_llServerTimeSkew.load(), seconds);
        // Counts the lines logged since the last clear, not those of this run alone, so the
        // results below go 1, 1, 1, 2.
        return log.matching("Response Local/Server Time difference: ").size();
    };
    // The last difference logged is process-wide: start from one no other test uses.
    run(-86400);
    log.clear();
    EXPECT_EQ(run(400), 1u);
    ASSERT_EQ(log.matching("Response Local/Server Time difference: ").size(), 1u);
    EXPECT_EQ(log.matching("Response Local/Server Time difference: ")[0].text,
              "Response Local/Server Time difference: 400 seconds. local time: 1700000000. server time: " +
                  HttpDate(1700000000 - 400));
    EXPECT_EQ(run(400), 1u);  // the same difference again is not logged
    EXPECT_EQ(run(300), 1u);  // 300 seconds is within bounds
    // 500 seconds ahead is out of bounds in the other direction and differs from the 400 logged
    // last, hence the second line.
    EXPECT_EQ(run(-500), 2u);
}

// After a time-out the handle is not put back for reuse, as it is after a success, so the pool
// count is 0 where the plain GET test expects 1.
TEST_F(Perform, TimedOutTransferIsDestroyedAndItsUrlMasked)
{
    LogCapture log;
    ScriptedTransfer transfer;
    RequestRecord& record = Request("h.example");
    record.m_oParams.m_pszQuery = "sig=SECRETSIG&sv=1";
    m_oEngine->Perform(&record.m_oParams);
    EXPECT_EQ(record.m_iFinalStatus, 44038);
    EXPECT_EQ(m_oEngine->GetPoolCount(), 0);
    const auto lines = log.matching("Curl Error: ");
    ASSERT_EQ(lines.size(), 1u);
    // 28 is the number of libcurl's CURLE_OPERATION_TIMEDOUT. The line keeps the method and the
    // address up to sig=, with the value masked.
    EXPECT_EQ(lines[0].text.rfind("Curl Error: 28, GET http://h.example/bucket/k?sig=", 0), 0u);
    EXPECT_EQ(log.all().find("SECRETSIG"), std::string::npos);
    EXPECT_EQ(lines[0].jobId, 77);
}

// After four time-outs in a row the next request to this address ends with 44070 before a transfer
// starts, and once 15 minutes have passed it is tried again. The fake clock moves that time, and
// the scripted transfer decides each outcome.
TEST_F(Perform, MetadataAddressIsRefusedAfterFourTimeOutsForFifteenMinutes)
{
    FakeClock clock(1800000000);
    ScriptedTransfer transfer;
    ScopedEngine tokens(12);
    auto run = [&]() {
        RequestRecord& record = Request("169.254.169.254", "latest/meta-data/iam");
        // Clears bucket and style, so the path is the key alone; the next line asks for plain
        // http.
        record.m_oParams.m_oFolderContext = {};
        record.m_oParams.m_oFolderContext.m_iProtocol = 1;
        tokens->Perform(&record.m_oParams);
        return &record;
    };
    // A success first clears whatever earlier tests left.
    transfer.m_eResult = CURLE_OK;
    transfer.m_lResponseCode = 200;
    EXPECT_EQ(run()->m_iFinalStatus, 0);
    // The option counts seconds: a connect to this address is given up after five.
    EXPECT_EQ(transfer.find(CURLOPT_CONNECTTIMEOUT)->number, 5);

    transfer.m_eResult = CURLE_OPERATION_TIMEDOUT;
    transfer.m_lResponseCode = 0;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(run()->m_iFinalStatus, 44038);
    // Taken after the fourth time-out; the unchanged count below proves that the refusal came
    // without a transfer.
    const int performs = transfer.m_iPerforms;
    RequestRecord* refused = run();
    EXPECT_EQ(refused->m_iFinalStatus, 44070);
    EXPECT_TRUE(refused->m_bHadDetails);
    EXPECT_EQ(refused->m_oDetails.m_sMessage,
              "Previous attempt for connecting to 169.254.169.254 has been failed within 15 minutes, will not attempt "
              "again.");
    EXPECT_EQ(transfer.m_iPerforms, performs);

    // 900 seconds are exactly 15 minutes, so the limit itself must already let the request
    // through.
    clock.advanceSeconds(900);
    transfer.m_eResult = CURLE_OK;
    transfer.m_lResponseCode = 200;
    EXPECT_EQ(run()->m_iFinalStatus, 0);
    EXPECT_EQ(transfer.m_iPerforms, performs + 1);
}

// The sink refuses its data with 44115 on a request for ten bytes, and the engine reports that
// stop as success. Two such downloads give one warning and one event between them.
TEST_F(Perform, DownloadStoppedAtTheEndOfItsRangeSucceedsWithOneWarning)
{
    LogCapture log;
    static int events = 0;
    // The observer captures nothing and so needs a static counter. A static keeps its value when
    // the test is repeated in one process, hence the reset.
    events = 0;
    EvEvent::SetObserver([](uint32_t id, int64_t jobId, const std::string&) {
        EXPECT_EQ(id, 1207959658u);
        EXPECT_EQ(jobId, 77);
        ++events;
    });
    // Starts from cleared flags, so the bit found at the end was set by these downloads.
    ScopedSetting<int32_t> flags(DZBaseRemoteFile::m_giDebugFlags, 0);
    FakeHttpServer& server = m_oServer;
    server.on("GET", "/bucket/k", FakeResponse{200, {}, std::string(100000, 'r')});
    for (int i = 0; i < 2; ++i) {
        RequestRecord& record = Request(HostOf(server));
        record.m_oParams.m_llByteCount = 10;
        record.m_fnOnBody = [](const char*, int32_t) { return 44115; };
        m_oEngine->Perform(&record.m_oParams);
        EXPECT_EQ(record.m_iFinalStatus, 0);
    }
    EXPECT_EQ(events, 1);
    EXPECT_EQ(log.matching("WARNING: The range header in cloud download requests").size(), 1u);
    EXPECT_EQ(DZBaseRemoteFile::m_giDebugFlags.load() & 2, 2);
    // The observer outlasts the requests of this test; left in place, it would check later events
    // against this test's id and job.
    EvEvent::SetObserver(nullptr);
}

// The server is ready to answer, but an owner whose status is no longer good makes the request end
// with 44000.
TEST_F(Perform, OwnerThatStoppedEndsTheTransfer)
{
    FakeHttpServer& server = m_oServer;
    server.on("GET", "/bucket/k", FakeResponse{200, {}, "data"});
    m_oOwner.object().SetGoodStatus(false);
    RequestRecord& record = Request(HostOf(server));
    m_oEngine->Perform(&record.m_oParams);
    EXPECT_EQ(record.m_iFinalStatus, 44000);
    m_oOwner.object().SetGoodStatus(true);
}

// Takes the steps of a request one at a time instead of calling Perform: compute the values, get a
// request with its handle, transfer, log, finish. The log step comes after the transfer because
// its line states the status, time, size and speed.
TEST_F(Perform, ActivityLineOfARangedRead)
{
    LogCapture log;
    FakeHttpServer& server = m_oServer;
    // The server cuts the range out of the object itself.
    server.on("GET", "/bucket/k", FakeResponse{200, {}, std::string(1000, 'x')});
    RequestRecord& record = Request(HostOf(server));
    record.m_oParams.m_llStartByte = 100;
    record.m_oParams.m_llByteCount = 50;
    DZRFRequestComputedValues computed;
    ASSERT_TRUE(m_oEngine->GetComputedValues(&record.m_oParams, &computed));
    DZRFRequest* request = nullptr;
    ASSERT_EQ(m_oEngine->GetRequest(&record.m_oParams, &computed, &request), 0);
    ASSERT_EQ(curl_easy_perform(request->m_pCurl), CURLE_OK);
    m_oEngine->LogRequestActivity(&record.m_oParams, request);
    const auto lines = log.matching("GET 200 Time:");
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0].text;
    EXPECT_NE(line.find(" Size:50 Speed:"), std::string::npos);
    // The end of a range is inclusive: 100 + 50 - 1 is 149.
    EXPECT_NE(line.find(" Range:100-149"), std::string::npos);
    // The address closes the line, and "/bucket/k" has nine characters.
    EXPECT_EQ(line.substr(line.size() - 9), "/bucket/k");
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=100-149");
    // Has to follow the log step, which still uses the request.
    m_oEngine->Finish(request);
}

}  // namespace

namespace {

// The global bandwidth group's settings for the length of a test; the groups are rebuilt from
// them on entry and on exit.
class GlobalGroup {
public:
    // The initialisers read the current settings before the body overwrites them, so the
    // destructor has the old values to put back.
    GlobalGroup(int sendMBPerHour, int recvMBPerHour, int dscp)
        : m_iSend(DZBaseRemoteFile::m_giGlobalMaxSendSpeedMBytesPerHour.load()),
          m_iRecv(DZBaseRemoteFile::m_giGlobalMaxRecvSpeedMBytesPerHour.load()),
          m_iDscp(DZBaseRemoteFile::m_giQoSDSCP.load())
    {
        Apply(sendMBPerHour, recvMBPerHour, dscp);
    }
    ~GlobalGroup() { Apply(m_iSend, m_iRecv, m_iDscp); }

private:
    // Stores the three settings first and then has the groups read them; in the opposite order the
    // groups would be built from the old limits.
    static void Apply(int send, int recv, int dscp)
    {
        DZBaseRemoteFile::m_giGlobalMaxSendSpeedMBytesPerHour = send;
        DZBaseRemoteFile::m_giGlobalMaxRecvSpeedMBytesPerHour = recv;
        DZBaseRemoteFile::m_giQoSDSCP = dscp;
        CloudThrottlingManagerGroup::ReadThrottleRegKeys();
    }
    int m_iSend;
    int m_iRecv;
    int m_iDscp;
};

}  // namespace

// Tries a bandwidth limit and a DSCP value alone, together and not at all. The socket-option
// callback is installed in each case, the open-socket callback just when DSCP is not zero. A limit
// of 1000 MB an hour does not noticeably delay a reply of five bytes.
TEST_F(Perform, BandwidthGroupAndSocketCallbacksJoinTheTransfer)
{
    struct Case {
        int budgetMBPerHour;
        int dscp;
    } cases[] = {{0, 0}, {1000, 0}, {0, 10}, {1000, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "budget " << c.budgetMBPerHour << ", dscp " << c.dscp);
        GlobalGroup group(c.budgetMBPerHour, c.budgetMBPerHour, c.dscp);
        m_oServer.on("GET", "/bucket/k", FakeResponse{200, {}, "hello"});
        // Created anew for each case, so find() sees the options of this request and not those of
        // the case before.
        RecordingCurlWrapper recorder;
        RequestRecord& record = Request(HostOf(m_oServer));
        m_oEngine->Perform(&record.m_oParams);

        EXPECT_EQ(record.m_iFinalStatus, 0);
        EXPECT_EQ(record.m_sBody, "hello");
        EXPECT_TRUE(recorder.find(CURLOPT_SOCKOPTFUNCTION)) << "the owner's socket buffer sizes";
        EXPECT_EQ(recorder.find(CURLOPT_OPENSOCKETFUNCTION).has_value(), c.dscp != 0);
        EXPECT_EQ(record.m_pThrottle, nullptr) << "unhooked before the throttling object goes";
    }
}
