// The S3 send road and temporary credentials against loopback fakes that carry the real AWS
// host names: the server probe, region redirects, the instance metadata service, AssumeRole,
// the certificate service, credential renewal, and the S3 answers the road maps.

#include "S3TestSupport.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "support/LogCapture.h"
#include "support/RecordingCurlWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>
#include <memory>

using namespace dzrf_test;

namespace {

// Test time in epoch seconds. The fixture's clock starts here and the expiries below are written
// as offsets from it, so how long a set of credentials has left depends on the clock the test
// advances and not on the day it runs.
constexpr int64_t kStart = 1700000000;

// Formats epoch seconds as a UTC timestamp ending in Z. gmtime_r keeps the machine's time zone out
// of it, and a four-digit year gives 20 characters plus the terminator, well inside the 32-byte
// buffer.
std::string Iso(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm broken {};
    gmtime_r(&t, &broken);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &broken);
    return text;
}

// Builds the JSON the metadata service returns for a role. The secret is derived from the key id,
// so two sets with different ids also differ in their secrets. Values are pasted in without
// escaping, so the arguments must hold no quotes or backslashes.
std::string RoleCredentials(const std::string& keyId, const std::string& token, int64_t expiry)
{
    std::string json = "{\"Code\":\"Success\",\"AccessKeyId\":\"" + keyId +
                       "\",\"SecretAccessKey\":\"secret-of-" + keyId + "\",\"Token\":\"" + token + "\"";
    // An expiry of 0 leaves the field out altogether instead of writing the epoch, which is how
    // tests get credentials that carry no end date.
    if (expiry != 0)
        json += ",\"Expiration\":\"" + Iso(expiry) + "\"";
    return json + "}";
}

// The XML counterpart of RoleCredentials for the token service. Unlike the JSON form it writes
// Expiration whatever the value, so passing 0 here would mean credentials that ran out at the
// epoch, not credentials without an expiry.
std::string AssumeRoleReply(const std::string& keyId, const std::string& token, int64_t expiry)
{
    return "<AssumeRoleResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><AssumeRoleResult><Credentials>"
           "<AccessKeyId>" +
           keyId + "</AccessKeyId><SecretAccessKey>secret-of-" + keyId + "</SecretAccessKey><SessionToken>" + token +
           "</SessionToken><Expiration>" + Iso(expiry) + "</Expiration></Credentials></AssumeRoleResult>"
           "</AssumeRoleResponse>";
}

// Every transfer to the instance metadata service times out at once; the rest go out.
class MetadataServiceDown : public RecordingCurlWrapper {
public:
    // Decides by the URL option recorded for the transfer. Returning early means no request
    // reaches the metadata fake, so its request log shows nothing for these attempts. The
    // qualified call below performs the other transfers through CurlWrapper's own implementation.
    CURLcode Curl_easy_perform(CURL* handle) override
    {
        const auto url = find(CURLOPT_URL);
        if (url && url->text.find("169.254.169.254") != std::string::npos)
            return CURLE_OPERATION_TIMEDOUT;
        return CurlWrapper::Curl_easy_perform(handle);
    }
};

// What S3 objects learn about servers, buckets and credentials outlives them in process-wide
// caches, so the fixture empties these on both sides of a test. SetUp runs after the members are
// built and TearDown before they are destroyed, so the clock and the fake servers exist during
// both resets.
class S3Send : public ::testing::Test {
protected:
    void SetUp() override { ResetS3Caches(); }
    void TearDown() override { ResetS3Caches(); }

    // Builds and initialises an object on bucket "bkt" with type 2 unless told otherwise. Region
    // lookup is off by default, which keeps Init's extra HEAD out of the request counts. Init is
    // checked with EXPECT because an ASSERT cannot be used in a function that returns a value, so
    // a failed Init still hands the object back.
    std::unique_ptr<TestS3> Make(const std::string& account, const std::string& secret = "secret",
                                 const std::string& bucket = "bkt", int type = 2, bool regionLookup = false)
    {
        auto s3 = std::make_unique<TestS3>(type, account, secret, bucket, 7, 1);
        s3->SetRegionLookupAllowed(regionLookup);
        EXPECT_TRUE(s3->Init()) << s3->GetLastErrorText();
        // Set after Init, so this limit governs the requests a test sends later and not the probes
        // Init sends. A test that needs another limit during probing has to build its object by
        // hand.
        s3->SetMaxRetry(3);
        return s3;
    }
    // Sends one request with defaults for everything but type and key, and drops the reply. On
    // failure the reason stays in the object, where tests read it with GetLastErrorCode and
    // GetLastErrorText.
    static bool Send(TestS3& s3, int type, const std::string& key = "object")
    {
        RequestInfo request;
        request.m_iRequestType = type;
        request.m_sKey = key;
        RESTObjectCallbackData reply;
        return s3.SendRequest(request, &reply);
    }
    // Picks the recorded requests whose Host begins with the given text, in the order recorded.
    // The prefix match tolerates a port after the name, and it keeps "sts.amazonaws.com" apart
    // from "sts.eu-west-1.amazonaws.com". An empty method matches any. The result holds copies, so
    // it stays valid after clearRequests.
    static std::vector<RecordedRequest> To(FakeHttpServer& server, const std::string& host,
                                           const std::string& method = "")
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& r : server.requests())
            if (r.header("Host").rfind(host, 0) == 0 && (method.empty() || r.method == method))
                found.push_back(r);
        return found;
    }
    // The instance metadata service with a role and its credentials.
    void ServeInstanceRole(const std::string& keyId, const std::string& token, int64_t expiry)
    {
        // The three answers follow the order of the exchange: a PUT for a session token, a GET for
        // the role name, then a GET for that role's credentials. Tests call on() again for one of
        // these paths afterwards to change a single step, so such an override has to come after
        // this call.
        m_aws.http().on("PUT", "/latest/api/token", Text(200, "imds-session"));
        m_aws.http().on("GET", "/latest/meta-data/iam/security-credentials", Text(200, "role1"));
        m_aws.http().on("GET", "/latest/meta-data/iam/security-credentials/role1",
                        Text(200, RoleCredentials(keyId, token, expiry)));
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock{kStart};
    FakeAws m_aws;
};

// For each kind of server, checks that one probe sets the AWS, Snowball and Dell flags and the
// signature version, and that a second object gets the same flags without a probe of its own.
TEST_F(S3Send, ServerProbeLearnsTheServerOnce)
{
    // The first four answers differ in their Server header and leave hashType at 2, Signature V4.
    // The "strict" server refuses the V4 probe with a 400, which moves the object to hashType 1,
    // Signature V2.
    struct Case {
        std::string server;
        FakeResponse answer;
        bool aws, snowball, dell;
        int hashType;
    };
    FakeResponse amazon = Text(204, "");
    amazon.headers = {{"Server", "AmazonS3"}};
    FakeResponse snowball = Text(204, "");
    snowball.headers = {{"Server", "AWSSnowball"}};
    FakeResponse ecs = Text(204, "");
    ecs.headers = {{"Server", "ViPR/1.0"}};
    FakeResponse other = Text(204, "");
    other.headers = {{"Server", "MinIO"}};
    const Case cases[] = {
        {"amazon", amazon, true, true && false, false, 2},
        {"snowball", snowball, true, true, false, 2},
        {"ecs", ecs, false, false, true, 2},
        {"minio", other, false, false, false, 2},
        {"strict", S3Error(400, "BadRequest"), false, false, false, 1},
    };
    for (const Case& c : cases) {
        // Without the reset a server learned in an earlier round would still be cached, and
        // without clearing the log the count of one probe would include earlier traffic.
        ResetS3Caches();
        m_aws.https().clearRequests();
        m_aws.https().onDefault([&](const RecordedRequest&) { return c.answer; });
        const std::string host = c.server + ".example.test";
        auto s3 = Make(host + "//AK", "secret", "bkt", 40);
        const auto probes = To(m_aws.https(), host, "DELETE");
        // ASSERT and not EXPECT, because the next lines index the first element and an empty
        // vector must stop the test here.
        ASSERT_EQ(probes.size(), 1u) << c.server;
        EXPECT_EQ(probes[0].path, "/bkt/dfaksdhfuq43yaf9834fmabvfjhfdggv");
        EXPECT_EQ(probes[0].header("Authorization").rfind("AWS4-HMAC-SHA256", 0), 0u) << "probes sign with V4";
        EXPECT_EQ(s3->IsAWSHost(), c.aws) << c.server;
        EXPECT_EQ(s3->IsSnowball(), c.snowball) << c.server;
        EXPECT_EQ(s3->IsDellECS(), c.dell) << c.server;
        EXPECT_EQ(s3->GetHashType(), c.hashType) << c.server;

        // Neither the caches nor the log are cleared before this second object, so the count
        // staying at 1 means that it sent nothing. Its flags can then come only from what the
        // first object stored.
        auto again = Make(host + "//AK", "secret", "bkt", 40);
        EXPECT_EQ(To(m_aws.https(), host, "DELETE").size(), 1u) << "learned once per process: " << c.server;
        EXPECT_EQ(again->IsAWSHost(), c.aws);
        EXPECT_EQ(again->IsSnowball(), c.snowball);
    }
}

// A 403 without a Server header identifies nothing, so no result may be cached. The log runs on
// across both objects: three probes from the first, three more from the second, six in all.
TEST_F(S3Send, ProbeThatTaughtNothingIsRepeatedLater)
{
    m_aws.https().onDefault([](const RecordedRequest&) { return Text(403, ""); });
    auto s3 = Make("silent.example.test//AK", "secret", "bkt", 40);
    // V4 probe, its repetition, and one signed the object's own way.
    EXPECT_EQ(To(m_aws.https(), "silent.example.test", "DELETE").size(), 3u);
    EXPECT_FALSE(s3->IsAWSHost());
    auto again = Make("silent.example.test//AK", "secret", "bkt", 40);
    EXPECT_EQ(To(m_aws.https(), "silent.example.test", "DELETE").size(), 6u);
}

// Every transfer to one host ends as if the server had taken the connection and never answered.
class HostNeverAnswers : public RecordingCurlWrapper {
public:
    explicit HostNeverAnswers(std::string host) : m_sHost(std::move(host)) {}
    // Counts the attempt and ends it before anything leaves the process. The fake server's log
    // therefore stays empty for this host, and Sent() is where the test has to read the number of
    // probes.
    CURLcode Curl_easy_perform(CURL* handle) override
    {
        const auto url = find(CURLOPT_URL);
        if (url && url->text.find(m_sHost) != std::string::npos) {
            ++m_iSent;
            return CURLE_OPERATION_TIMEDOUT;
        }
        return CurlWrapper::Curl_easy_perform(handle);
    }
    int Sent() const { return m_iSent; }

private:
    const std::string m_sHost;
    std::atomic<int> m_iSent{0};
};

// The probes keep to the object's retry limit. A probe nobody answered is not sent again, nor
// signed another way, and an object probes once however often Init runs; a later object, for
// which nothing was learned, probes again.
TEST_F(S3Send, ProbesKeepToTheObjectsRetriesAndGoOutOncePerObject)
{
    // The probes field is the number expected per object. Unanswered, that is 1 with no retries
    // and 2 with one retry, and still 2 with ten. Answered with a 503 it is 2, 4 and 6 for zero,
    // one and ten retries, so a large retry limit does not multiply the probes without end.
    struct Case {
        int type, retries;
        bool answers;  // 503 without a Server header, else no answer at all
        int probes;
    };
    const Case cases[] = {
        {2, 0, false, 1}, {2, 1, false, 2}, {2, 10, false, 2}, {40, 0, false, 1}, {40, 10, false, 2},
        // Answered without saying what it is: sent again, as often as the object's retries allow.
        {2, 0, true, 2}, {2, 1, true, 4}, {2, 10, true, 6},
    };
    m_aws.https().onDefault([](const RecordedRequest&) { return Text(503, ""); });
    for (const Case& c : cases) {
        ResetS3Caches();
        m_aws.https().clearRequests();
        // Created inside the loop so that its counter starts at zero for each case. In the rounds
        // for the busy host its name does not match, and the transfers go through to the fake
        // server.
        HostNeverAnswers silent("quiet.example.test");
        const std::string host = c.answers ? "busy.example.test" : "quiet.example.test";
        // Reads the count from whichever side sees the probes: the server's log when it answers,
        // the wrapper's counter when nothing gets that far.
        const auto sent = [&] {
            return c.answers ? static_cast<int>(To(m_aws.https(), host, "DELETE").size()) : silent.Sent();
        };
        const std::string label = host + " type " + std::to_string(c.type) + " retries " + std::to_string(c.retries);
        for (int object = 1; object <= 2; ++object) {
            // Built by hand because Make sets the retry limit after Init, while here the limit has
            // to be in place before the probes go out.
            auto s3 = std::make_unique<TestS3>(c.type, host + "//AK", "secret", "bkt", 7, 1);
            s3->SetMaxRetry(c.retries);
            EXPECT_TRUE(s3->Init()) << label;
            EXPECT_TRUE(s3->Init()) << label;
            // The count accumulates over both objects. With type 2, one retry and a 503 it must be
            // 4 after the first object and 8 after the second, although Init ran twice on each; a
            // repeated Init that probed again would already show 8 for the first.
            EXPECT_EQ(sent(), object * c.probes) << label << ", object " << object;
            EXPECT_FALSE(s3->IsAWSHost()) << label;
        }
    }
}

// Types 202 and 204 already say what the server is, so Init sends nothing. For type 204 the host
// is also entered in the shared lists of V4 servers and of servers that are not AWS.
TEST_F(S3Send, DellEcsTypeAndV4TypesAreNotProbed)
{
    auto ecs = Make("ecs.example.test//AK", "secret", "bkt", 202);
    auto ibm = Make("v4.example.test//AK", "secret", "bkt", 204);
    EXPECT_EQ(m_aws.https().requestCount(), 0u);
    // The server lists are shared statics guarded by this critical section, so they are read under
    // it. The lock ends with the test body, before TearDown resets the caches.
    DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionServerList);
    EXPECT_EQ(DZRFAMZS3::m_gSignatureV4CloudServerList.count("v4.example.test"), 1u);
    EXPECT_EQ(DZRFAMZS3::m_gNonAWSCloudServerList.count("v4.example.test"), 1u);
}

// A 301 from the store makes the object ask for the bucket's region afresh and send the request
// again, but one time per call. A second 301 in the same call is an error.
TEST_F(S3Send, PermanentRedirectIsFollowedOnce)
{
    FakeResponse region = Text(200, "");
    region.headers = {{"x-amz-bucket-region", "eu-west-1"}};
    m_aws.https().on("HEAD", "/", region);
    // The first GET is redirected and the second succeeds, so Send can return true only if it
    // repeats the request after the redirect.
    m_aws.https().on("GET", "/object", Sequence({S3Error(301, "PermanentRedirect"), Text(200, "")}));
    auto s3 = Make("s3.amazonaws.com//AK", "secret", "redir-bucket", 2, true);
    EXPECT_EQ(To(m_aws.https(), "redir-bucket.s3.amazonaws.com", "HEAD").size(), 1u) << "Init looked the region up";
    std::string region1;
    // Answered from what Init stored: the HEAD count further down is 2, one from Init and one from
    // the redirect, which leaves none for this call.
    EXPECT_TRUE(s3->GetLocation("redir-bucket", region1, true, false));
    EXPECT_EQ(region1, "eu-west-1");

    EXPECT_TRUE(Send(*s3, DZRF_HTTP_GET));
    EXPECT_EQ(To(m_aws.https(), "redir-bucket.s3.amazonaws.com", "GET").size(), 2u);
    EXPECT_EQ(To(m_aws.https(), "redir-bucket.s3.amazonaws.com", "HEAD").size(), 2u) << "the cache was bypassed";
    EXPECT_EQ(s3->GetRegion(), "eu-west-1");

    m_aws.https().clearRequests();
    // Now the redirect never ends. The call sends the original GET and one repetition, then gives
    // up with 44088, which guards against two endpoints sending the object back and forth.
    m_aws.https().on("GET", "/object", S3Error(301, "PermanentRedirect"));
    EXPECT_FALSE(Send(*s3, DZRF_HTTP_GET));
    EXPECT_EQ(s3->GetLastErrorCode(), 44088u);
    EXPECT_EQ(To(m_aws.https(), "redir-bucket.s3.amazonaws.com", "GET").size(), 2u) << "followed once per call";
}

// When the HEAD on the bucket carries no region header, the region comes from a GET with the
// "location" query. One such GET is expected in total, although both Init and the explicit
// GetLocation call need the region.
TEST_F(S3Send, RegionFromTheLocationRequestWhenHeadSaysNothing)
{
    m_aws.https().on("HEAD", "/", Text(200, ""));
    m_aws.https().on("GET", "/", Xml(200, "<LocationConstraint>us-west-2</LocationConstraint>"));
    auto s3 = Make("s3.amazonaws.com//AK", "secret", "where-bucket", 2, true);
    std::string region;
    EXPECT_TRUE(s3->GetLocation("where-bucket", region, true, false));
    EXPECT_EQ(region, "us-west-2");
    const auto location = To(m_aws.https(), "where-bucket.s3.amazonaws.com", "GET");
    ASSERT_EQ(location.size(), 1u);
    EXPECT_EQ(location[0].query, "location");
}

// The same 500 answer is mapped by request type. On a Snowball a GET gives 44107, the code for an
// internal error that may be ignored, while a PUT gives 44055, so a failed write is not mistaken
// for a missing object.
TEST_F(S3Send, SnowballInternalErrorReadsAsMissingOnlyForReads)
{
    m_aws.https().onDefault([](const RecordedRequest&) { return S3Error(500, "InternalError"); });
    auto s3 = Make("s3.amazonaws.com//AK");
    // Set by hand, since the host name here is the ordinary AWS one. The retry limit of 0 then
    // keeps the 500 from being sent again before it is mapped.
    s3->m_bSnowball = true;
    s3->SetMaxRetry(0);
    EXPECT_FALSE(Send(*s3, DZRF_HTTP_GET));
    EXPECT_EQ(s3->GetLastErrorCode(), 44107u);
    EXPECT_EQ(s3->GetLastErrorText(), "Ignore the internal error for Snowball.");
    EXPECT_FALSE(Send(*s3, DZRF_HTTP_PUT_NO_BODY));
    EXPECT_EQ(s3->GetLastErrorCode(), 44055u);
}

// Two answers with a special meaning. Deleting a key that is already gone counts as success, since
// the wanted state is reached. A 400 whose message asks for Content-MD5 still fails the bare
// request, but switches the flag on for that server and bucket.
TEST_F(S3Send, DeleteOfMissingSucceedsAndContentMD5DemandIsRemembered)
{
    m_aws.https().on("DELETE", "/gone", S3Error(404, "NoSuchKey"));
    m_aws.https().on("PUT", "/locked",
                     S3Error(400, "InvalidRequest", "Content-MD5 HTTP header is required for Put Object requests"));
    auto s3 = Make("s3.amazonaws.com//AK", "secret", "lock-bucket");
    EXPECT_TRUE(Send(*s3, DZRF_HTTP_DELETE, "gone"));
    EXPECT_EQ(s3->m_iUseMD5.load(), 0);
    EXPECT_FALSE(Send(*s3, DZRF_HTTP_PUT_NO_BODY, "locked"));
    EXPECT_EQ(s3->GetLastErrorCode(), 44327u);
    EXPECT_NE(s3->GetLastErrorText().find("Content-MD5"), std::string::npos);
    EXPECT_EQ(s3->m_iUseMD5.load(), 1);
    // A new object for the same bucket starts with the flag already at 1, while one for another
    // bucket starts at 0, so the memory is kept per bucket and not per server alone.
    auto later = Make("s3.amazonaws.com//AK", "secret", "lock-bucket");
    EXPECT_EQ(later->m_iUseMD5.load(), 1);
    auto other = Make("s3.amazonaws.com//AK", "secret", "other-bucket");
    EXPECT_EQ(other->m_iUseMD5.load(), 0);
}

// A store that demands Content-MD5 on its locked bucket: an upload without it is refused, one
// with a wrong digest too.
FakeResponse LockedBucketAnswer(const RecordedRequest& r)
{
    // Requests other than uploads get a plain 200, so whatever else an object sends does not
    // disturb the test.
    if (r.method != "PUT")
        return Text(200, "");
    const bool locked = r.header("Host").rfind("lock-bucket.", 0) == 0;
    // The missing header is checked first, so the refusal names the header and not a bad digest.
    // The digest check that follows applies to all buckets, which also catches a wrong Content-MD5
    // sent where none was demanded.
    if (locked && !r.hasHeader("Content-MD5"))
        return S3Error(400, "InvalidRequest", "Content-MD5 HTTP header is required for Put Object requests");
    if (r.hasHeader("Content-MD5") && r.header("Content-MD5") != Md5Base64(r.body))
        return S3Error(400, "BadDigest");
    FakeResponse ok = Text(200, "");
    ok.headers = {{"ETag", "\"e\""}};
    return ok;
}

// SendRemoteFile goes further than the bare request in the test above: it reads the refusal, adds
// the MD5 of the body and sends the upload again within the same call, so the caller sees success.
TEST_F(S3Send, DemandedContentMD5IsSentOnceLearned)
{
    m_aws.https().onDefault(LockedBucketAnswer);
    auto upload = [](TestS3& s3, const std::string& name, const std::string& body) {
        std::string key = name;
        std::string etag;
        return s3.SendRemoteFile(body.data(), "", 0, body.size(), key, "", 0, etag);
    };
    auto s3 = Make("s3.amazonaws.com//AK", "secret", "lock-bucket");
    ASSERT_EQ(s3->GetHashType(), 2);
    ASSERT_EQ(s3->m_iUseMD5.load(), 0);

    // Refused once, then resent with the body's MD5.
    ASSERT_TRUE(upload(*s3, "first", "first body")) << s3->GetLastErrorText();
    auto puts = To(m_aws.https(), "lock-bucket.s3.amazonaws.com", "PUT");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_FALSE(puts[0].hasHeader("Content-MD5"));
    EXPECT_EQ(puts[1].header("Content-MD5"), Md5Base64("first body"));
    EXPECT_EQ(puts[1].body, "first body");
    EXPECT_EQ(s3->m_iUseMD5.load(), 1);

    // From then on every upload to that server and bucket carries it from the start; other
    // buckets are not concerned.
    struct Case {
        // sameObject reuses the object that met the refusal, whose own flag is set. The other rows
        // build a new one, which can know of the demand only through the shared cache. The last
        // row checks that the demand does not spread to another bucket.
        const char* name;
        bool sameObject;
        const char* bucket;
        bool md5;
    };
    const Case cases[] = {
        {"the same object again", true, "lock-bucket", true},
        {"a new object for the same bucket", false, "lock-bucket", true},
        {"a new object for another bucket", false, "other-bucket", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_aws.https().clearRequests();
        std::unique_ptr<TestS3> fresh;
        if (!c.sameObject)
            fresh = Make("s3.amazonaws.com//AK", "secret", c.bucket);
        // A borrowed pointer to either the long-lived object or this round's new one; the
        // unique_ptrs keep ownership.
        TestS3* object = c.sameObject ? s3.get() : fresh.get();
        EXPECT_EQ(object->m_iUseMD5.load(), c.md5 ? 1 : 0);
        ASSERT_TRUE(upload(*object, "next", "next body")) << object->GetLastErrorText();
        puts = To(m_aws.https(), std::string(c.bucket) + ".s3.amazonaws.com", "PUT");
        // A single PUT shows that the header was there from the start. Two would mean the object
        // had to be refused again before adding it.
        ASSERT_EQ(puts.size(), 1u);
        // Where no MD5 is expected the header is compared with an empty string, which is what
        // header() gives for a header that was not sent.
        EXPECT_EQ(puts[0].header("Content-MD5"), c.md5 ? Md5Base64("next body") : std::string());
    }
}

// Signature V2 includes Content-MD5 in the text it signs, so the repeated upload needs a new
// signature as well as the new header. The "AWS AK:" prefix confirms that the repetition stayed
// with V2.
TEST_F(S3Send, DemandedContentMD5IsSentUnderSignatureV2)
{
    // Has to be in force before Make, because the object settles on its signature version by the
    // time Init is done. The earlier value returns when the test ends.
    ScopedSetting<int32_t> v2(DZBaseRemoteFile::m_giSignatureV4, 0);
    m_aws.https().onDefault(LockedBucketAnswer);
    auto s3 = Make("s3.amazonaws.com//AK", "secret", "lock-bucket");
    ASSERT_EQ(s3->GetHashType(), 1);
    std::string key = "object";
    std::string etag;
    const std::string body = "signed the old way";
    ASSERT_TRUE(s3->SendRemoteFile(body.data(), "", 0, body.size(), key, "", 0, etag)) << s3->GetLastErrorText();
    const auto puts = To(m_aws.https(), "lock-bucket.s3.amazonaws.com", "PUT");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[1].header("Content-MD5"), Md5Base64(body));
    EXPECT_EQ(puts[1].header("Authorization").rfind("AWS AK:", 0), 0u);
}

// Under Signature V4 the x-amz-content-sha256 header carries the hash of the payload. The cases
// check that it covers exactly the bytes sent, whether they come from memory, from part of a file
// or from nowhere.
TEST_F(S3Send, SignatureV4SignsTheBodyItSends)
{
    m_aws.https().onDefault([](const RecordedRequest&) { return Text(200, ""); });
    TempDir folder;
    // The dots on both sides mark what must not be sent. Offset 4 skips the first four, and the 25
    // characters after them are "from the middle of a file", so a wrong offset or length shows up
    // in both body and hash.
    const std::string fileBody = "....from the middle of a file....";
    WriteWholeFile(folder.file("source"), fileBody);
    // Deliberately the hash of another text. If the object hashed the body itself the header would
    // differ, so a match proves that the caller's value was used. It is passed in as Base64 and
    // expected in the header as hex of the same digest.
    const std::string callerHash = Base64Of(Sha256("what the caller hashed"));
    struct Case {
        const char* name;
        std::string buffer;
        std::string file;
        unsigned long long offset;
        unsigned long long length;
        std::string hash;
        std::string sent;
        std::string payloadHash;
    };
    const Case cases[] = {
        {"buffer", "buffer body", "", 0, 11, "", "buffer body", HexOf(Sha256("buffer body"))},
        {"file range", "", folder.file("source"), 4, 25, "", fileBody.substr(4, 25),
         HexOf(Sha256(fileBody.substr(4, 25)))},
        {"the caller's hash stays", "buffer body", "", 0, 11, callerHash, "buffer body",
         HexOf(Sha256("what the caller hashed"))},
        {"no body", "", "", 0, 0, "", "", HexOf(Sha256(""))},
    };
    auto s3 = Make("s3.amazonaws.com//AK");
    ASSERT_EQ(s3->GetHashType(), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_aws.https().clearRequests();
        std::string key = "object";
        std::string etag;
        // An empty buffer is passed as a null pointer, which leaves the file name as the source.
        // In the "no body" case both are absent and the length is 0, and the header must carry the
        // SHA-256 of empty input.
        ASSERT_TRUE(s3->SendRemoteFile(c.buffer.empty() ? nullptr : c.buffer.data(), c.file, c.offset, c.length, key,
                                       c.hash, 0, etag))
            << s3->GetLastErrorText();
        const auto puts = To(m_aws.https(), "bkt.s3.amazonaws.com", "PUT");
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(puts[0].body, c.sent);
        EXPECT_EQ(puts[0].header("x-amz-content-sha256"), c.payloadHash);
    }
}

// Follows role credentials through their life: fetched on demand, used to sign, shared with a
// second object, then renewed shortly before they expire. The running count on the metadata server
// shows when a fetch took place.
TEST_F(S3Send, InstanceRoleCredentialsSignAndAreShared)
{
    ServeInstanceRole("ASIAROLE", "role-token", kStart + 3600);
    m_aws.https().on("HEAD", "/object", Text(200, ""));
    auto s3 = Make("s3.amazonaws.com//IAM");
    ASSERT_EQ(s3->GetCredentialMode(), 2);
    ASSERT_TRUE(Send(*s3, DZRF_HTTP_HEAD)) << s3->GetLastErrorText();

    const auto metadata = m_aws.http().requests();
    // One fetch costs three requests: session token, role name, credentials. The PUT asks for a
    // session of 180 seconds, and the two GETs after it must present the token it returned.
    ASSERT_EQ(metadata.size(), 3u);
    EXPECT_EQ(metadata[0].method, "PUT");
    EXPECT_EQ(metadata[0].header("x-aws-ec2-metadata-token-ttl-seconds"), "180");
    EXPECT_EQ(metadata[0].header("Host"), "169.254.169.254");
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(metadata[i].header("x-aws-ec2-metadata-token"), "imds-session");
        EXPECT_FALSE(metadata[i].hasHeader("Authorization")) << "the token engine sends no signature";
    }
    const auto sent = To(m_aws.https(), "bkt.s3.amazonaws.com", "HEAD");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-amz-security-token"), "role-token");
    EXPECT_NE(sent[0].header("Authorization").find("Credential=ASIAROLE/"), std::string::npos);

    // Another object of the same server and account takes the cached credentials.
    auto second = Make("s3.amazonaws.com//IAM");
    ASSERT_TRUE(Send(*second, DZRF_HTTP_HEAD));
    EXPECT_EQ(m_aws.http().requestCount(), 3u);

    // Stale 60 seconds before the expiry: 61 ahead is still good, 59 ahead is not.
    m_clock.advanceSeconds(3600 - 61);
    ASSERT_TRUE(Send(*s3, DZRF_HTTP_HEAD));
    EXPECT_EQ(m_aws.http().requestCount(), 3u);
    m_clock.advanceSeconds(2);
    ASSERT_TRUE(Send(*s3, DZRF_HTTP_HEAD));
    EXPECT_EQ(m_aws.http().requestCount(), 6u);
}

// The session token is optional but the role is not. A refused token request lets the exchange go
// on without the token header; a missing role ends the call.
TEST_F(S3Send, InstanceRoleWithoutSessionTokensOrRole)
{
    ServeInstanceRole("ASIAROLE", "role-token", kStart + 3600);
    // Replaces the answer that ServeInstanceRole has just set, so it must stay after that call.
    m_aws.http().on("PUT", "/latest/api/token", Text(403, ""));
    m_aws.https().on("HEAD", "/object", Text(200, ""));
    auto s3 = Make("s3.amazonaws.com//AMZEC2IAM");
    ASSERT_TRUE(Send(*s3, DZRF_HTTP_HEAD)) << s3->GetLastErrorText();
    for (const RecordedRequest& r : m_aws.http().requests())
        EXPECT_FALSE(r.hasHeader("x-aws-ec2-metadata-token")) << r.path;

    // Drops the credentials fetched in the first half. Left in the cache, they could serve the new
    // object and the missing role would go unnoticed.
    ResetS3Caches();
    m_aws.https().clearRequests();
    m_aws.http().on("GET", "/latest/meta-data/iam/security-credentials", Text(404, ""));
    LogCapture log;
    auto bare = Make("s3.amazonaws.com//IAM");
    EXPECT_FALSE(Send(*bare, DZRF_HTTP_HEAD));
    EXPECT_EQ(bare->GetLastErrorCode(), 44040u);
    EXPECT_EQ(bare->GetLastErrorText(), "Failed to find the attached IAM role.");
    // The count covers Init as well: for this AWS host name, with region lookup off, Init sends
    // neither a probe nor a lookup.
    EXPECT_EQ(m_aws.https().requestCount(), 0u) << "nothing is sent without credentials";
    // Exactly one log entry is expected, even though the object allows three retries.
    EXPECT_EQ(log.matching("DZRFAMZS3::GetSessionTokenIAM() - Error: Failed to find the attached IAM role.").size(),
              1u);
}

// The transfers succeed with status 200 and the contents are at fault: empty, no JSON, an array
// instead of an object, and an object cut off in the middle. All four have to end with the same
// code, 44023.
TEST_F(S3Send, CredentialReplyThatIsNotOneJsonObjectFailsAsUnreadable)
{
    for (const char* body : {"", "not json", "[\"AccessKeyId\"]", "{\"AccessKeyId\":\"cut"}) {
        SCOPED_TRACE(body);
        ResetS3Caches();
        m_aws.https().clearRequests();
        ServeInstanceRole("ASIAROLE", "role-token", kStart + 3600);
        // Overrides the good credentials from the line before, leaving the token and role steps
        // intact, so the failure can come only from reading this body.
        m_aws.http().on("GET", "/latest/meta-data/iam/security-credentials/role1", Text(200, body));
        auto s3 = Make("s3.amazonaws.com//IAM");
        EXPECT_FALSE(Send(*s3, DZRF_HTTP_HEAD));
        EXPECT_EQ(s3->GetLastErrorCode(), 44023u) << s3->GetLastErrorText();
        EXPECT_EQ(m_aws.https().requestCount(), 0u) << "nothing is sent without credentials";
    }
}

// Renewal driven by the store's answer and not by the clock. The first GET goes out with the old
// token, is refused, triggers a fetch and is sent again with the new one, all within one Send
// call.
TEST_F(S3Send, ExpiredTokenFetchesFreshCredentials)
{
    // Credentials without an expiry are never renewed by age; the service's verdict renews them.
    m_aws.http().on("PUT", "/latest/api/token", Text(200, "imds-session"));
    m_aws.http().on("GET", "/latest/meta-data/iam/security-credentials", Text(200, "role1"));
    m_aws.http().on("GET", "/latest/meta-data/iam/security-credentials/role1",
                    Sequence({Text(200, RoleCredentials("ASIAOLD", "old-token", 0)),
                              Text(200, RoleCredentials("ASIANEW", "new-token", 0))}));
    m_aws.https().on("GET", "/object", [](const RecordedRequest& r) {
        return r.header("x-amz-security-token") == "new-token" ? Text(200, "") : S3Error(400, "ExpiredToken");
    });
    auto s3 = Make("s3.amazonaws.com//IAM");
    EXPECT_TRUE(Send(*s3, DZRF_HTTP_GET)) << s3->GetLastErrorText();
    const auto gets = To(m_aws.https(), "bkt.s3.amazonaws.com", "GET");

    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[1].header("x-amz-security-token"), "new-token");
    std::string token, keyId, secret;
    // Starts at -1 so that the 0 checked below must have been written by the call. Zero is how the
    // object reports credentials without an expiry.
    int64_t expiry = -1;
    s3->GetSessionCredentials(token, keyId, secret, expiry);
    EXPECT_EQ(token, "new-token");
    EXPECT_EQ(keyId, "ASIANEW");
    EXPECT_EQ(expiry, 0);

    // A service that asks for a refresh, or calls the token invalid, gets one as well.
    for (const char* code : {"TokenRefreshRequired", "InvalidToken"}) {
        SCOPED_TRACE(code);
        const std::string fresh = std::string("fresh-for-") + code;
        m_aws.http().on("GET", "/latest/meta-data/iam/security-credentials/role1",
                        Text(200, RoleCredentials("ASIANEWER", fresh, 0)));
        // The handler captures by value because it stays registered after this round's variables
        // are gone.
        m_aws.https().on("GET", "/object", [fresh, code](const RecordedRequest& r) {
            return r.header("x-amz-security-token") == fresh ? Text(200, "") : S3Error(400, code);
        });
        EXPECT_TRUE(Send(*s3, DZRF_HTTP_GET)) << s3->GetLastErrorText();
        s3->GetSessionCredentials(token, keyId, secret, expiry);
        EXPECT_EQ(token, fresh);
    }

    // A token the service keeps refusing fails the call after one renewal, not forever.
    m_aws.https().on("GET", "/object", S3Error(400, "ExpiredToken"));
    m_aws.https().clearRequests();
    EXPECT_FALSE(Send(*s3, DZRF_HTTP_GET));
    EXPECT_EQ(s3->GetLastErrorCode(), 44051u);
    EXPECT_EQ(To(m_aws.https(), "bkt.s3.amazonaws.com", "GET").size(), 2u);
}

TEST_F(S3Send, ThreadsShareOneObjectWhileItsCredentialsRenew)
{
    // Credentials stale on arrival: every request renews them while the other threads send.
    ServeInstanceRole("ASIAROLE", "role-token", kStart + 30);
    m_aws.https().on("HEAD", "/object", Text(200, ""));
    auto s3 = Make("s3.amazonaws.com//IAM");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i)
                if (!Send(*s3, DZRF_HTTP_HEAD))
                    ++failures;
        });
    // The threads use the object and the counter by reference, so they must all be finished before
    // either is read or goes out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0) << s3->GetLastErrorText();
    const auto sent = To(m_aws.https(), "bkt.s3.amazonaws.com", "HEAD");
    // Four threads with three requests each make 12. Exactly that number at the server means that
    // none was lost and none had to be repeated.
    ASSERT_EQ(sent.size(), 12u);
    for (const RecordedRequest& r : sent)
        EXPECT_EQ(r.header("x-amz-security-token"), "role-token");
}

TEST_F(S3Send, RenewedCredentialsNeverMixTokenAndKeys)
{
    // Every fetch hands out a new numbered set, stale on arrival: the threads renew them all the
    // time, and each request must go with one set's token and the same set's keys.
    std::atomic<int> issued{0};
    m_aws.http().on("PUT", "/latest/api/token", Text(200, "imds-session"));
    m_aws.http().on("GET", "/latest/meta-data/iam/security-credentials", Text(200, "role1"));
    m_aws.http().on("GET", "/latest/meta-data/iam/security-credentials/role1", [&issued](const RecordedRequest&) {
        const std::string n = std::to_string(++issued);
        return Text(200, RoleCredentials("ASIA" + n, "token-" + n, kStart + 30));
    });
    m_aws.https().on("HEAD", "/object", Text(200, ""));
    auto s3 = Make("s3.amazonaws.com//IAM");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                EXPECT_TRUE(Send(*s3, DZRF_HTTP_HEAD));
        });
    for (std::thread& thread : threads)
        thread.join();
    const auto sent = To(m_aws.https(), "bkt.s3.amazonaws.com", "HEAD");
    ASSERT_EQ(sent.size(), 20u);
    // Guards the test itself. If a single set had served all 20 requests there would have been
    // nothing to mix, and the loop below would pass without proving anything.
    EXPECT_GT(issued.load(), 1);
    for (const RecordedRequest& r : sent) {
        const std::string token = r.header("x-amz-security-token");
        ASSERT_EQ(token.rfind("token-", 0), 0u) << token;
        // Skips the six characters of "token-" to get the number and rebuild the key id of the
        // same set. The slash after the id in the search below keeps ASIA1 from matching a
        // signature made with ASIA12.
        const std::string keyId = "ASIA" + token.substr(6);
        EXPECT_NE(r.header("Authorization").find("Credential=" + keyId + "/"), std::string::npos)
            << token << " went with " << r.header("Authorization");
    }
}

// The account names the server, the role to assume and, after the "|-|" separator, the static key
// id whose secret is passed separately. The static keys sign the role request, and the keys it
// returns sign the request to the store.
TEST_F(S3Send, AssumeRoleGoesOverHttpsEvenForAPlainServer)
{
    m_aws.https().on("GET", "/", Xml(200, AssumeRoleReply("ASIASTS", "sts-token", kStart + 3600)));
    // Both address forms are answered, with the bucket in the path and in the host name, so the
    // result does not depend on which one the object uses for a plain server.
    m_aws.http().on("HEAD", "/bkt/object", Text(200, ""));
    m_aws.http().on("HEAD", "/object", Text(200, ""));
    auto s3 = Make("http://s3.amazonaws.com//arn:aws:iam::123456789012:role/demo|-|AKIDSTATIC", "STATICSECRET");
    ASSERT_EQ(s3->GetCredentialMode(), 4);
    ASSERT_TRUE(Send(*s3, DZRF_HTTP_HEAD)) << s3->GetLastErrorText();

    const auto sts = To(m_aws.https(), "sts.amazonaws.com", "GET");
    ASSERT_EQ(sts.size(), 1u);
    // The role's colons and slash are percent-encoded, and the parameters stand in alphabetical
    // order, the order Signature V4 signs them in. An unencoded or reordered query would not match
    // its signature.
    EXPECT_EQ(sts[0].query,
              "Action=AssumeRole&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fdemo&RoleSessionName=PLOM&"
              "Version=2011-06-15");
    EXPECT_NE(sts[0].header("Authorization").find("Credential=AKIDSTATIC/"), std::string::npos);
    // Long-term keys have no session token, so sending this header here would mean that temporary
    // credentials had leaked into the exchange that is meant to obtain them.
    EXPECT_FALSE(sts[0].hasHeader("x-amz-security-token"));
    for (const RecordedRequest& r : m_aws.http().requests())
        EXPECT_EQ(r.header("Host").find("sts."), std::string::npos) << "no credential exchange in the clear";
    const auto sent = m_aws.http().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-amz-security-token"), "sts-token");
    EXPECT_NE(sent[0].header("Authorization").find("ASIASTS"), std::string::npos);
}

// The secret is part of what identifies a cached set of credentials. Server, role and key id are
// the same for all three objects, so sharing between the first two and not with the third can
// depend only on the secret.
TEST_F(S3Send, CachedCredentialsServeOnlyTheSecretThatFetchedThem)
{
    // The two answers come in order, one per exchange. Had the second object asked for itself, it
    // would have used up token-two.
    m_aws.https().on("GET", "/", Sequence({Xml(200, AssumeRoleReply("ASIAONE", "token-one", kStart + 3600)),
                                           Xml(200, AssumeRoleReply("ASIATWO", "token-two", kStart + 3600))}));
    m_aws.https().on("HEAD", "/object", Text(200, ""));
    const std::string account = "s3.amazonaws.com//arn:aws:iam::123456789012:role/demo|-|AKIDSTATIC";
    auto first = Make(account, "STATICSECRET");
    ASSERT_TRUE(Send(*first, DZRF_HTTP_HEAD)) << first->GetLastErrorText();
    auto same = Make(account, "STATICSECRET");
    ASSERT_TRUE(Send(*same, DZRF_HTTP_HEAD));
    EXPECT_EQ(To(m_aws.https(), "sts.amazonaws.com").size(), 1u) << "the same secret takes the cached credentials";

    // A wrong or revoked secret never rides on them: it asks for its own.
    auto other = Make(account, "OTHERSECRET");
    ASSERT_TRUE(Send(*other, DZRF_HTTP_HEAD));
    EXPECT_EQ(To(m_aws.https(), "sts.amazonaws.com").size(), 2u);
    EXPECT_EQ(To(m_aws.https(), "bkt.s3.amazonaws.com", "HEAD").back().header("x-amz-security-token"), "token-two");
    // Both sets stay in the cache side by side; the second does not replace the first.
    EXPECT_EQ(DZRFAMZS3::m_gCachedTokenList.Size(), 2u);
}

// With a region in the host name, the regional token endpoint is asked first and the global one
// takes over when it refuses. The refusal is remembered so that later exchanges go straight to the
// global endpoint.
TEST_F(S3Send, AssumeRoleFallsBackToTheGlobalEndpointAndRemembers)
{
    m_aws.https().onDefault([](const RecordedRequest& r) {
        if (r.header("Host").rfind("sts.eu-west-1.", 0) == 0)
            return S3Error(403, "AccessDenied");
        if (r.header("Host").rfind("sts.amazonaws.com", 0) == 0)
            return Xml(200, AssumeRoleReply("ASIASTS", "sts-token", kStart + 3600));
        return Text(200, "");
    });
    const std::string account = "s3.eu-west-1.amazonaws.com//arn:aws:iam::123456789012:role/demo|-|AKIDSTATIC";
    auto s3 = Make(account, "STATICSECRET");
    // Region lookup is off in Make, so the region can come only from the host name. It is also
    // what selects the regional endpoint.
    ASSERT_EQ(s3->GetRegion(), "eu-west-1");
    ASSERT_TRUE(Send(*s3, DZRF_HTTP_HEAD)) << s3->GetLastErrorText();
    EXPECT_EQ(To(m_aws.https(), "sts.eu-west-1.amazonaws.com").size(), 1u);
    EXPECT_EQ(To(m_aws.https(), "sts.amazonaws.com").size(), 1u);

    // Clears the credentials alone. A full ResetS3Caches is not wanted, because the remembered
    // endpoint choice has to survive while a new exchange is forced. The global count then rises
    // to 2 and the regional one stays at 1.
    DZRFAMZS3::m_gCachedTokenList.Clear();
    auto next = Make(account, "STATICSECRET");
    ASSERT_TRUE(Send(*next, DZRF_HTTP_HEAD));
    EXPECT_EQ(To(m_aws.https(), "sts.eu-west-1.amazonaws.com").size(), 1u) << "the regional endpoint is not asked again";
    EXPECT_EQ(To(m_aws.https(), "sts.amazonaws.com").size(), 2u);
}

// A role without a static key after it makes mode 5, a chain of two exchanges. The instance's own
// role credentials sign the AssumeRole request, and the store must see only the assumed ones. Each
// step has its own token, so a mix-up would show.
TEST_F(S3Send, AssumeRoleOnTheInstanceRole)
{
    ServeInstanceRole("ASIAINSTANCE", "instance-token", kStart + 3600);
    m_aws.https().onDefault([](const RecordedRequest& r) {
        if (r.header("Host").rfind("sts.", 0) == 0)
            return Xml(200, AssumeRoleReply("ASIAASSUMED", "assumed-token", kStart + 3600));
        return Text(200, "");
    });
    auto s3 = Make("s3.amazonaws.com//arn:aws:iam::123456789012:role/demo");
    ASSERT_EQ(s3->GetCredentialMode(), 5);
    ASSERT_TRUE(Send(*s3, DZRF_HTTP_HEAD)) << s3->GetLastErrorText();
    const auto sts = To(m_aws.https(), "sts.amazonaws.com");
    ASSERT_EQ(sts.size(), 1u);
    EXPECT_EQ(sts[0].header("x-amz-security-token"), "instance-token");
    EXPECT_NE(sts[0].header("Authorization").find("Credential=ASIAINSTANCE/"), std::string::npos);
    const auto sent = To(m_aws.https(), "bkt.s3.amazonaws.com", "HEAD");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-amz-security-token"), "assumed-token");
}

// Mode 3 fetches the credentials from a service that is given by URL, with a client certificate
// named after the separator. The URL here says http, yet the request has to arrive at the https
// server and none at the plain one.
TEST_F(S3Send, CertificateServiceOverHttps)
{
    TempDir folder;
    const ServerCertificate client = m_aws.authority().issue("client", {"client.example.test"});
    // The account names just the certificate file. The private key is laid beside it under the
    // same base name with ".key.pem", where the object can find it without being told.
    WriteWholeFile(folder.file("client.pem"), ReadWholeFile(client.certFile));
    WriteWholeFile(folder.file("client.key.pem"), ReadWholeFile(client.keyFile));
    // This reply nests its fields under "Credentials" and calls the token "SessionToken", unlike
    // the flat form with "Token" that the metadata service uses.
    m_aws.https().on("GET", "/creds",
                     Text(200, "{\"Credentials\":{\"AccessKeyId\":\"ASIACERT\",\"SecretAccessKey\":\"s\","
                               "\"SessionToken\":\"cert-token\",\"Expiration\":\"" +
                                   Iso(kStart + 3600) + "\"}}"));
    m_aws.https().on("HEAD", "/object", Text(200, ""));
    auto s3 = Make("s3.amazonaws.com//http://certs.example.test/creds|-|" + folder.file("client.pem"), "");
    ASSERT_EQ(s3->GetCredentialMode(), 3);
    ASSERT_TRUE(Send(*s3, DZRF_HTTP_HEAD)) << s3->GetLastErrorText();
    EXPECT_EQ(To(m_aws.https(), "certs.example.test", "GET").size(), 1u);
    EXPECT_EQ(m_aws.http().requestCount(), 0u);
    const auto sent = To(m_aws.https(), "bkt.s3.amazonaws.com", "HEAD");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-amz-security-token"), "cert-token");

    ResetS3Caches();
    m_aws.https().clearRequests();
    auto missing = Make("s3.amazonaws.com//https://certs.example.test/creds|-|" + folder.file("none.pem"), "");
    EXPECT_FALSE(Send(*missing, DZRF_HTTP_HEAD));
    EXPECT_EQ(missing->GetLastErrorCode(), 44336u);
    EXPECT_EQ(missing->GetLastErrorText(), "Failed to find the certificate file " + folder.file("none.pem") + ".");
    // The missing certificate is noticed before any connection is made, so neither the certificate
    // service nor the store sees a request.
    EXPECT_EQ(m_aws.https().requestCount(), 0u);
}

// For a VPC endpoint the bucket name goes into the path and the host gets the literal label
// "bucket", not the bucket's name. A host that already starts with "accesspoint" keeps its own
// label.
TEST_F(S3Send, VpcEndpointRequestsGoToTheBucketLabel)
{
    // The one path answered has the bucket in it with its capital letter kept, so both sends
    // succeed only if they use exactly this form.
    m_aws.https().on("HEAD", "/Bkt/object", Text(200, ""));
    auto vpc = Make("vpce-1a2b.s3.us-east-1.vpce.amazonaws.com//AK", "secret", "Bkt");
    ASSERT_TRUE(Send(*vpc, DZRF_HTTP_HEAD)) << vpc->GetLastErrorText();
    auto accessPoint = Make("accesspoint.vpce-1a2b.s3.us-east-1.vpce.amazonaws.com//AK", "secret", "Bkt");
    ASSERT_TRUE(Send(*accessPoint, DZRF_HTTP_HEAD)) << accessPoint->GetLastErrorText();
    const auto sent = m_aws.https().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Host"), "bucket.vpce-1a2b.s3.us-east-1.vpce.amazonaws.com");
    EXPECT_EQ(sent[1].header("Host"), "accesspoint.vpce-1a2b.s3.us-east-1.vpce.amazonaws.com");
}

// Three cases in which the region is known without a request: an S3-compatible type succeeds with
// an empty region, and the Oracle and access point hosts carry theirs in the name. The access
// point object even has lookup allowed and still sends nothing.
TEST_F(S3Send, RegionWithoutAskingTheService)
{
    std::string region;
    auto compatible = Make("objects.example.test//AK", "secret", "bkt", 15);
    EXPECT_TRUE(compatible->GetLocation("bkt", region, false, false));
    EXPECT_EQ(region, "");
    auto oracle = Make("ns.compat.objectstorage.us-ashburn-1.oraclecloud.com//AK", "secret", "bkt", 25);
    EXPECT_TRUE(oracle->GetLocation("bkt", region, false, false));
    EXPECT_EQ(region, "us-ashburn-1");
    auto accessPoint = Make("ap-1.s3-accesspoint.eu-west-1.amazonaws.com//AK", "secret", "bkt", 2, true);
    EXPECT_TRUE(accessPoint->GetLocation("bkt", region, false, true));
    EXPECT_EQ(region, "eu-west-1");
    EXPECT_EQ(m_aws.https().requestCount(), 0u);
}

// A host set on the request replaces the object's own for that request, and its scheme picks the
// protocol. The object itself is a plain http one, so the first request shows that the override
// can switch to https.
TEST_F(S3Send, EndpointOverrideSchemeChoosesTheProtocol)
{
    m_aws.http().on("GET", "/plain", Text(200, "p"));
    m_aws.https().on("GET", "/secure", Text(200, "s"));
    auto s3 = Make("http://s3.amazonaws.com//AK");
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    // Keeps the bucket out of the path, so the requests arrive as /secure and /plain, the paths
    // registered above.
    request.m_bBucketInPath = false;
    RESTObjectCallbackData reply;
    reply.m_iBodyMode = 2;
    request.m_sHost = "https://elsewhere.example.test";
    request.m_sKey = "secure";
    EXPECT_TRUE(s3->SendRequest(request, &reply)) << s3->GetLastErrorText();
    request.m_sHost = "http://elsewhere.example.test";
    request.m_sKey = "plain";
    EXPECT_TRUE(s3->SendRequest(request, &reply)) << s3->GetLastErrorText();
    request.m_sHost = "elsewhere.example.test";
    EXPECT_TRUE(s3->SendRequest(request, &reply)) << "no scheme keeps the object's plain protocol";
    // Two plain requests, the one with an explicit http and the one without a scheme, against a
    // single one over https.
    EXPECT_EQ(m_aws.http().requestCount(), 2u);
    EXPECT_EQ(m_aws.https().requestCount(), 1u);
}

}  // namespace

// Following a redirect to another host would carry the signature and the session token there, so
// the call has to fail with 44104 instead. It is checked with static keys, where the signature is
// at stake, and with role credentials, which add a token.
TEST_F(S3Send, CredentialsNeverFollowARedirectToAnotherHost)
{
    ServeInstanceRole("ASIAROLE", "role-token", kStart + 3600);
    FakeResponse moved = S3Error(307, "TemporaryRedirect");
    moved.headers.emplace_back("Location", "https://collector.example.test/stolen");
    m_aws.https().on("PUT", "/object", moved);
    // The second host would accept the upload. If the redirect were followed, Send would return
    // true and the host would appear in the log, so both checks can really fail.
    m_aws.https().on("PUT", "/stolen", Text(200, ""));
    for (const char* account : {"s3.amazonaws.com//AKIDEXAMPLE", "s3.amazonaws.com//IAM"}) {
        SCOPED_TRACE(account);
        auto s3 = Make(account);
        EXPECT_FALSE(Send(*s3, DZRF_HTTP_PUT)) << "a PUT stored elsewhere is no success";
        EXPECT_EQ(s3->GetLastErrorCode(), 44104u);
        EXPECT_FALSE(To(m_aws.https(), "bkt.s3.amazonaws.com", "PUT").empty());
        EXPECT_TRUE(To(m_aws.https(), "collector.example.test").empty());
    }
}

// A delete treats a missing object as success, so an error wrongly read as "missing" would report
// a deletion that never took place. Both halves check for 44070 and a false result, once for
// requests the store calls malformed and once for requests that never went out.
TEST_F(S3Send, RequestsNeverSentOrCalledMalformedAreNotMissingObjects)
{
    // The service calls the request malformed: the object may well be there.
    for (const char* code : {"InvalidURI", "NonStandardHostForbidden"}) {
        SCOPED_TRACE(code);
        m_aws.https().onDefault([code](const RecordedRequest&) { return S3Error(400, code); });
        auto s3 = Make("s3.amazonaws.com//AKIDEXAMPLE");
        EXPECT_FALSE(s3->DeleteRemoteFile("object"));
        EXPECT_EQ(s3->GetLastErrorCode(), 44070u);
        EXPECT_FALSE(s3->DeleteRemoteFolder("object"));
    }

    // The metadata service is down: after four time-outs its guard refuses the credential
    // requests without sending them, and nothing reaches the store.
    struct GuardReset {
        // Does its work in a destructor so that it runs however the test ends. It must be declared
        // before the wrapper that blocks the metadata service: locals go in reverse order, so the
        // wrapper is gone by then and the request below can get through.
        FakeClock& clock;
        FakeAws& aws;
        ~GuardReset()
        {
            // A success 15 minutes on disarms the process-wide guard for the tests that follow.
            clock.advanceSeconds(901);
            // Cached credentials would let the request succeed without asking the metadata
            // service, and its guard would never see the success it needs.
            ResetS3Caches();
            aws.http().on("PUT", "/latest/api/token", Text(200, "imds-session"));
            aws.http().on("GET", "/latest/meta-data/iam/security-credentials", Text(200, "role1"));
            auto s3 = std::make_unique<TestS3>(2, "s3.amazonaws.com//IAM", "secret", "bkt", 7, 1);
            s3->SetRegionLookupAllowed(false);
            s3->Init();
            RequestInfo head;
            head.m_sKey = "object";
            RESTObjectCallbackData reply;
            // The result is not checked. What matters is the exchange with the metadata service
            // that comes before the request to the store, not how the store answers.
            s3->SendRequest(head, &reply);
        }
    } reset{m_clock, m_aws};
    MetadataServiceDown down;
    // The deletes of the first half reached the store and are in its log, so it is emptied here to
    // make the final count of zero meaningful.
    m_aws.https().clearRequests();
    auto s3 = Make("s3.amazonaws.com//IAM");
    EXPECT_FALSE(s3->DeleteRemoteFile("object"));
    EXPECT_EQ(s3->GetLastErrorCode(), 44070u);
    EXPECT_FALSE(s3->DeleteRemoteFile("object"));
    EXPECT_FALSE(s3->DeleteRemoteFolder("folder"));
    EXPECT_EQ(s3->GetLastErrorCode(), 44070u);
    EXPECT_EQ(m_aws.https().requestCount(), 0u);
}
