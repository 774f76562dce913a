// S3 buckets on the wire: the creation body and its digests on a regional AWS host with the
// public-access block after it, creation and deletion on S3 on Outposts through the control
// endpoint (or nowhere), and creations that stop because the bucket's state cannot be learned.

#include "S3TestSupport.h"

#include "DZRemoteFile/DZRFEncoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

// Host that requests for Outposts buckets must reach. Its region, us-west-2, is also the one
// expected in the LocationConstraint of the creation bodies below.
constexpr const char* kControlHost = "s3-outposts.us-west-2.amazonaws.com";

// The account id and the access point lookup are scripted here (their requests are the S3
// Control tests'); the control endpoint may be made unknown.
class OutpostsBucketS3 : public TestS3 {
public:
    using TestS3::TestS3;
    // On refusal accountId is left untouched and the error is set before returning false; the
    // deletion test expects exactly this 44106 to come back out of DeleteRootFolder().
    bool GetAccountId(std::string& accountId) override
    {
        ++m_iAccountIdCalls;
        if (!m_bAccountKnown) {
            SetErrorCode(44106, "account id refused");
            return false;
        }
        accountId = kOutpostsAccount;
        return true;
    }
    // An empty string stands for failure here, with 789 as the last error. While m_bControlKnown
    // is true the base class builds the real URL, so the success tests exercise the production
    // code.
    std::string GetOutpostsS3ControlURL() override
    {
        if (m_bControlKnown)
            return TestS3::GetOutpostsS3ControlURL();
        SetErrorCode(789, "no control endpoint");
        return std::string();
    }
    // Fails on every call and leaves the output argument alone. The last test expects the same
    // code 44083 but the text "No access point for bucket lonely", so the caller has to report its
    // own message instead of the one set here.
    bool GetBucketByAccessPoint(std::string, std::string&) override
    {
        SetErrorCode(44083, "no such access point");
        return false;
    }
    int m_iAccountIdCalls = 0;
    bool m_bAccountKnown = true;
    bool m_bControlKnown = true;
};

// Without a type no Content-Type header is set, so Reply(404) is a bare status with an empty body.
FakeResponse Reply(int status, const std::string& body = "", const std::string& type = "")
{
    FakeResponse response;
    response.status = status;
    if (!type.empty())
        response.headers = {{"Content-Type", type}};
    response.body = body;
    return response;
}

class S3Buckets : public ::testing::Test {
protected:
    // The caches outlive a single S3 object, so they are cleared on both sides of a test;
    // otherwise something learned about a bucket in one test could answer for it in another.
    void SetUp() override { ResetS3Caches(); }
    void TearDown() override { ResetS3Caches(); }

    // Init() runs in here, so a test has to script its replies before calling this and clear the
    // recorded requests afterwards if it wants to count only its own. The check is EXPECT_TRUE
    // because the ASSERT macros work only in functions returning void. With zero retries a failing
    // reply is not repeated.
    std::unique_ptr<OutpostsBucketS3> Outposts(const std::string& bucket = "")
    {
        auto s3 = std::make_unique<OutpostsBucketS3>(2, std::string(kOutpostsHost) + "//AK", "secret", bucket, 3, 1);
        EXPECT_TRUE(s3->Init()) << s3->GetLastErrorText();
        s3->SetMaxRetry(0);
        return s3;
    }

    // Members are built in this order before SetUp() runs and destroyed in reverse, so the
    // configuration store is there before the clock and the fake servers and outlives them.
    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAws m_aws;
};

TEST_F(S3Buckets, RegionalHostSendsTheConfigurationWithItsDigests)
{
    // A missing bucket for the status query; every creation is accepted.
    m_aws.https().onDefault([](const RecordedRequest& r) { return Reply(r.method == "HEAD" ? 404 : 200); });
    // The spaces, including the one before the last bracket, are part of the expected text: the
    // body is compared byte for byte and both digests are computed over it.
    const std::string euWest =
        "<CreateBucketConfiguration> <LocationConstraint>eu-west-1</LocationConstraint> </CreateBucketConfiguration >";
    struct Case {
        const char* name;
        std::string server;
        int32_t signatureV4;
        std::string body;
    };
    // The dash form must give the same body as the dotted one, so the region has to be recognised
    // in both spellings of the host. For us-east-1 the expected body is empty.
    const Case cases[] = {
        {"signature V4", "s3.eu-west-1.amazonaws.com", 1, euWest},
        {"signature V2", "s3.eu-west-1.amazonaws.com", 0, euWest},
        {"dash form", "s3-eu-west-1.amazonaws.com", 1, euWest},
        {"us-east-1 sends nothing", "s3.us-east-1.amazonaws.com", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one bucket name, and three of them one region, so cached state from the
        // previous case could suppress the status query that is counted below.
        ResetS3Caches();
        m_aws.https().clearRequests();
        // Overrides a static setting for one pass of the loop. It is declared before s3, so it is
        // still in force while s3 is destroyed, and the old value returns before the next case.
        ScopedSetting<int32_t> signature(DZBaseRemoteFile::m_giSignatureV4, c.signatureV4);
        TestS3 s3(2, c.server + "//AK", "secret", "", 7, 1);
        s3.SetRegionLookupAllowed(false);
        ASSERT_TRUE(s3.Init()) << s3.GetLastErrorText();
        ASSERT_TRUE(s3.CreateRootFolder("logs-2024")) << s3.GetLastErrorText();
        EXPECT_EQ(s3.GetRootFolder(), "logs-2024");

        // The bucket becomes the first label of the host, for example
        // logs-2024.s3.eu-west-1.amazonaws.com, which is why the creation is expected with the
        // path "/".
        const std::string host = "logs-2024." + c.server;
        ASSERT_EQ(SentTo(m_aws.https(), "HEAD", host).size(), 1u) << "the status query comes first";
        const auto puts = SentTo(m_aws.https(), "PUT");
        // ASSERT rather than EXPECT, since puts[0] and puts[1] are read next and a shorter list
        // would be indexed past its end.
        ASSERT_EQ(puts.size(), 2u) << "the creation, then the public-access block";
        const RecordedRequest& block = puts[1];
        EXPECT_EQ(block.header("Host"), host);
        EXPECT_EQ(block.query, "publicAccessBlock");
        EXPECT_EQ(ElementTexts(block.body, "BlockPublicAcls"), std::vector<std::string>{"true"});
        EXPECT_EQ(block.header("Content-MD5"), Md5Base64(block.body));
        EXPECT_FALSE(block.hasHeader("x-amz-acl"));
        const RecordedRequest& put = puts[0];
        EXPECT_EQ(put.header("Host"), host);
        EXPECT_EQ(put.path, "/");
        EXPECT_EQ(put.query, "");
        EXPECT_EQ(put.body, c.body);
        EXPECT_EQ(put.header("x-amz-acl"), "private");
        // An empty body carries no Content-MD5, yet under signature V4 the x-amz-content-sha256
        // header is still required below, holding the hash of the empty string.
        if (c.body.empty()) {
            EXPECT_FALSE(put.hasHeader("Content-MD5"));
        } else {
            EXPECT_EQ(put.header("Content-MD5"), Md5Base64(c.body));
            EXPECT_EQ(put.header("Content-Length"), std::to_string(c.body.size()));
        }
        if (c.signatureV4 == 0) {
            EXPECT_FALSE(put.hasHeader("x-amz-content-sha256"));
            // rfind() with position 0 can match only at the start, so a result of 0 means the
            // header begins with this prefix.
            EXPECT_EQ(put.header("Authorization").rfind("AWS AK:", 0), 0u) << put.header("Authorization");
        } else {
            EXPECT_EQ(put.header("x-amz-content-sha256"), Sha256Hex(c.body)) << "the signature covers the body sent";
            EXPECT_EQ(put.header("Authorization").rfind("AWS4-HMAC-SHA256 ", 0), 0u) << put.header("Authorization");
        }
    }
}

TEST_F(S3Buckets, OutpostsBucketsGoThroughTheControlEndpoint)
{
    // The new bucket's access point is listed; the status query through it finds no bucket.
    m_aws.https().on("GET", "/v20180820/accesspoint", Xml(200, AccessPoints({"ap-new"})));
    // Fallback for requests other than the access point listing: HEAD finds nothing, deleting
    // "gone" reports NoSuchBucket, other deletions give 204 and the rest, creations included, 200.
    m_aws.https().onDefault([](const RecordedRequest& r) {
        if (r.method == "HEAD")
            return Reply(404);
        if (r.method == "DELETE" && r.path == "/v20180820/bucket/gone")
            return Xml(404, "<Error><Code>NoSuchBucket</Code><Message>none</Message></Error>");
        return Reply(r.method == "DELETE" ? 204 : 200);
    });
    const std::string accessPointHost = std::string("ap-new-") + kOutpostsAccount + "." + kOutpostsHost;
    auto s3 = Outposts();
    m_aws.https().clearRequests();

    ASSERT_TRUE(s3->CreateRootFolder("newbkt")) << s3->GetLastErrorText();
    EXPECT_EQ(SentTo(m_aws.https(), "HEAD", accessPointHost).size(), 1u);
    auto puts = SentTo(m_aws.https(), "PUT");
    // One PUT only: unlike on the regional host, no public-access block follows the creation.
    ASSERT_EQ(puts.size(), 1u);
    const std::string oneArgument =
        "<CreateBucketConfiguration> <LocationConstraint>us-west-2</LocationConstraint> </CreateBucketConfiguration >";
    EXPECT_EQ(puts[0].header("Host"), kControlHost);
    EXPECT_EQ(puts[0].path, "/v20180820/bucket/newbkt");
    EXPECT_EQ(puts[0].header("x-amz-outpost-id"), "op-01ab");
    EXPECT_FALSE(puts[0].hasHeader("x-amz-acl")) << "Outposts buckets take no canned ACL";
    EXPECT_EQ(puts[0].body, oneArgument) << "the object's own region";
    EXPECT_EQ(puts[0].header("Content-MD5"), Md5Base64(oneArgument));
    EXPECT_EQ(puts[0].header("x-amz-content-sha256"), Sha256Hex(oneArgument));

    // From a record: the object's region wins over the record's, and object lock adds no header.
    m_aws.https().clearRequests();
    DZRFInfo info;
    // The record names ap-south-1 while the object works in us-west-2, so the body shows which of
    // the two was used.
    info.m_PropertyMap = {{"bucket-region", "ap-south-1"}, {"object-lock", "<ObjectLockConfiguration/>"}};
    ASSERT_TRUE(s3->CreateRootFolder("recbkt", info)) << s3->GetLastErrorText();
    puts = SentTo(m_aws.https(), "PUT");
    ASSERT_EQ(puts.size(), 1u);
    // This overload writes the XML without the spaces of the one-argument form, so its bytes and
    // its Content-MD5 differ although the region is the same.
    const std::string fromRecord =
        "<CreateBucketConfiguration><LocationConstraint>us-west-2</LocationConstraint></CreateBucketConfiguration>";
    EXPECT_EQ(puts[0].header("Host"), kControlHost);
    EXPECT_EQ(puts[0].path, "/v20180820/bucket/recbkt");
    EXPECT_EQ(puts[0].header("x-amz-outpost-id"), "op-01ab");
    EXPECT_FALSE(puts[0].hasHeader("x-amz-bucket-object-lock-enabled"));
    EXPECT_EQ(puts[0].body, fromRecord);
    EXPECT_EQ(puts[0].header("Content-MD5"), Md5Base64(fromRecord));
    EXPECT_EQ(s3->GetRootFolder(), "recbkt");

    // Deletion: the control endpoint with the account and the outpost; the root folder stays.
    m_aws.https().clearRequests();
    // The current root folder is "recbkt" by now, so deleting "newbkt" also shows that removing
    // another bucket does not change the selection.
    ASSERT_TRUE(s3->DeleteRootFolder("newbkt")) << s3->GetLastErrorText();
    auto deletes = SentTo(m_aws.https(), "DELETE");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].header("Host"), kControlHost);
    EXPECT_EQ(deletes[0].path, "/v20180820/bucket/newbkt");
    EXPECT_EQ(deletes[0].header("x-amz-account-id"), kOutpostsAccount);
    EXPECT_EQ(deletes[0].header("x-amz-outpost-id"), "op-01ab");
    EXPECT_EQ(s3->GetRootFolder(), "recbkt");
    EXPECT_EQ(m_aws.https().requestCount(), 1u) << "nothing goes to the data endpoint";

    // A bucket that is not there counts as deleted; without an account id nothing is sent.
    m_aws.https().clearRequests();
    // The server answers 404 with NoSuchBucket and the call still returns true; the single
    // recorded DELETE shows that the request really went out.
    EXPECT_TRUE(s3->DeleteRootFolder("gone")) << s3->GetLastErrorText();
    EXPECT_EQ(SentTo(m_aws.https(), "DELETE").size(), 1u);
    m_aws.https().clearRequests();
    // Switched off only now, because the deletions above need the account for their
    // x-amz-account-id header.
    s3->m_bAccountKnown = false;
    EXPECT_FALSE(s3->DeleteRootFolder("newbkt"));
    EXPECT_EQ(s3->GetLastErrorCode(), 44106u);
    EXPECT_EQ(m_aws.https().requestCount(), 0u);
}

TEST_F(S3Buckets, OutpostsBucketsGoNowhereWithoutTheControlEndpoint)
{
    m_aws.https().on("GET", "/v20180820/accesspoint", Xml(200, AccessPoints({"ap-new"})));
    m_aws.https().onDefault([](const RecordedRequest& r) { return Reply(r.method == "HEAD" ? 404 : 200); });
    auto s3 = Outposts();
    // Set after Outposts() has returned, so Init() still ran with a known control endpoint and
    // only the calls below meet the failure.
    s3->m_bControlKnown = false;
    m_aws.https().clearRequests();

    EXPECT_FALSE(s3->CreateRootFolder("newbkt"));
    EXPECT_EQ(s3->GetLastErrorCode(), 789u) << s3->GetLastErrorText();
    EXPECT_FALSE(s3->DeleteRootFolder("newbkt"));
    EXPECT_EQ(s3->GetLastErrorCode(), 789u);
    std::vector<DZRFInfo> records;
    EXPECT_FALSE(s3->GetOutpostsBucketList(records));
    EXPECT_EQ(s3->GetLastErrorCode(), 789u);
    EXPECT_TRUE(SentTo(m_aws.https(), "PUT").empty());
    EXPECT_TRUE(SentTo(m_aws.https(), "DELETE").empty());
    // The access point listing is scripted to succeed, so an empty list here means that it was not
    // even asked for.
    EXPECT_TRUE(SentTo(m_aws.https(), "GET").empty());
}

TEST_F(S3Buckets, StateThatCannotBeLearnedIsNeverTakenForAnExistingBucket)
{
    m_aws.https().on("GET", "/v20180820/accesspoint", Xml(200, AccessPoints({})));
    // A PUT would be accepted with 200, so a creation sent by mistake would go through and be
    // caught by the checks below. The 500 on HEAD says neither that the bucket exists nor that it
    // is missing.
    m_aws.https().onDefault([](const RecordedRequest& r) { return Reply(r.method == "HEAD" ? 500 : 200); });
    TempDir keys;
    // The configured key file is a path in a fresh temporary directory where nothing is written,
    // which leaves the proxy password of the first case without a key.
    m_oConfig.store().set("Base", "sPasswordKeyFile", keys.file("missing.key"));
    struct Case {
        const char* name;
        // A factory rather than a finished object, so each S3 object is built inside the loop,
        // after the replies and the key file setting are in place.
        std::function<std::unique_ptr<TestS3>()> make;
        uint64_t code;
        std::string text;
        bool silent;  // no request at all may leave
    };
    const Case cases[] = {
        {"proxy password that cannot be decrypted",
         [] {
             // Init() is not called here, so CreateRootFolder() is the first call made on this
             // object.
             return std::make_unique<TestS3>(2, "s3.eu-west-1.amazonaws.com//AK!!proxy:3128@ops:DZPW1:AAAA",
                                             "secret", "", 7, 1);
         },
         103, "CreateRootFolder() failed, the state of RootFolder could not be determined", true},
        {"Outposts bucket without an access point", [this] { return Outposts(); }, 44083,
         "No access point for bucket lonely", false},
        {"status query refused by the server",
         [] {
             auto s3 = std::make_unique<TestS3>(2, "s3.eu-west-1.amazonaws.com//AK", "secret", "", 7, 1);
             s3->SetRegionLookupAllowed(false);
             EXPECT_TRUE(s3->Init());
             s3->SetMaxRetry(0);
             return s3;
         },
         44055, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s3 = c.make();
        // Drops what building the object may have sent, so the counts cover CreateRootFolder()
        // alone.
        m_aws.https().clearRequests();
        EXPECT_FALSE(s3->CreateRootFolder("lonely"));
        EXPECT_EQ(s3->GetLastErrorCode(), c.code) << s3->GetLastErrorText();
        // An empty text means that only the error code is fixed for the case, as with the refused
        // status query.
        if (!c.text.empty()) {
            EXPECT_EQ(s3->GetLastErrorText(), c.text);
        }
        EXPECT_TRUE(SentTo(m_aws.https(), "PUT").empty()) << "nothing is created";
        // The other two cases may send queries while trying to learn the state; for them only a
        // PUT is ruled out.
        if (c.silent) {
            EXPECT_EQ(m_aws.https().requestCount(), 0u) << "never straight to the service without the proxy";
        }
    }
    // The plain HTTP server's record is not cleared in the loop, so this covers all cases
    // together, including the building of their objects.
    EXPECT_EQ(m_aws.http().requestCount(), 0u);
}

}  // namespace
