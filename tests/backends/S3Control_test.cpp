// The account id (role ARN, IAM GetUser in each partition, the instance identity document), the
// S3 Control and S3 on Outposts control endpoints in their forms, the bucket behind an access
// point and the real bucket, against loopback fakes that carry the real AWS host names; botocore
// checks the signatures and their scopes.

#include "S3TestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

// A fixed time keeps the signing date the same throughout, and the expected signatures are
// computed from the recorded requests.
constexpr int64_t kControlNow = 1700000000;
// The same number appears in the ARNs, the control host names and the access point aliases below,
// so these have to change together.
constexpr const char* kAccount = "123456789012";

// The reply has no account field of its own: the id can be had only from the ARN, which is why the
// tests vary nothing else.
std::string GetUserReply(const std::string& arn)
{
    return "<GetUserResponse xmlns=\"https://iam.amazonaws.com/doc/2010-05-08/\"><GetUserResult><User>"
           "<UserId>AIDA</UserId><Path>/</Path><UserName>bob</UserName><Arn>" +
           arn + "</Arn></User></GetUserResult><ResponseMetadata><RequestId>r</RequestId></ResponseMetadata>"
                 "</GetUserResponse>";
}

// The message is put in unescaped, so it must not contain markup characters. Its text matters,
// since a refusal can name the caller's ARN.
FakeResponse IamError(int status, const std::string& code, const std::string& message)
{
    return Xml(status, "<ErrorResponse xmlns=\"https://iam.amazonaws.com/doc/2010-05-08/\"><Error><Type>Sender</Type>"
                       "<Code>" + code + "</Code><Message>" + message + "</Message></Error><RequestId>r</RequestId>"
                       "</ErrorResponse>");
}

// Real AWS host names end at the loopback servers of m_aws, one for https and one for http. A test
// scripts replies by path, builds a client with Make, and then uses To to see which host was
// asked.
class S3Control : public ::testing::Test {
protected:
    // Account ids, regions and access points are kept in static maps shared by all objects, so
    // leftovers would let a test pass without the request it expects.
    void SetUp() override { ResetS3Caches(); }
    void TearDown() override { ResetS3Caches(); }

    std::unique_ptr<TestS3> Make(const std::string& server, const std::string& user = "AKID",
                                 const std::string& bucket = "")
    {
        auto s3 = std::make_unique<TestS3>(2, server + "//" + user, "SECRET", bucket, 7, 1);
        // Turned off before Init, because a region lookup would add a request and the tests count
        // requests exactly.
        s3->SetRegionLookupAllowed(false);
        EXPECT_TRUE(s3->Init()) << s3->GetLastErrorText();
        s3->SetMaxRetry(0);
        return s3;
    }
    // Puts an id in the cache under the configured user name, so GetAccountId answers without
    // asking the identity service. It has to run after ResetS3Caches, which would remove the
    // entry.
    static void KnowAccount(const std::string& user, const std::string& account = kAccount)
    {
        DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
        DZRFAMZS3::m_gAccountIDList[user] = account;
    }
    static size_t CachedAccounts()
    {
        // The maps are static and shared, so even a read of the size takes the lock that guards
        // them.
        DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
        return DZRFAMZS3::m_gAccountIDList.size();
    }
    // All https hosts share one server, so the host has to be filtered to tell an IAM request from
    // a control request.
    std::vector<RecordedRequest> To(const std::string& host) { return SentTo(m_aws.https(), "", host); }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock{kControlNow};
    FakeAws m_aws;
};

// In arn:aws:iam::210987654321:role/backup the account is the fifth field between colons, so no
// service is needed. The number differs from kAccount, so a value taken from anywhere else would
// be noticed.
TEST_F(S3Control, RoleArnNamesTheAccountWithoutARequest)
{
    const struct {
        const char* user;
        int mode;
    } cases[] = {
        {"arn:aws:iam::210987654321:role/backup|-|AKID", 4},
        {"arn:aws:iam::210987654321:role/backup", 5},
        {"arn:aws:iam::210987654321:role/backup|-|IAM", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // Built directly and not initialised, since the mode and the account follow from the
        // configured user text.
        TestS3 s3(2, std::string("s3.us-west-2.amazonaws.com//") + c.user, "SECRET", "", 7, 1);
        ASSERT_EQ(s3.GetCredentialMode(), c.mode);
        std::string account;
        ASSERT_TRUE(s3.GetAccountId(account));
        EXPECT_EQ(account, "210987654321");
    }
    EXPECT_EQ(CachedAccounts(), 0u) << "the cache is neither read nor written";
    EXPECT_EQ(m_aws.https().requestCount() + m_aws.http().requestCount(), 0u);
}

// The host and the signing region follow the partition, not the bucket's region. A client in
// us-west-2 asks the global IAM host and signs for us-east-1, while the China region signs for
// itself at its own host.
TEST_F(S3Control, GetUserAtTheIdentityServiceOfThePartition)
{
    const struct {
        const char* server;
        const char* iam;
        const char* region;  // of the signature's scope
        const char* arn;
    } cases[] = {
        {"s3.us-west-2.amazonaws.com", "iam.amazonaws.com", "us-east-1", "arn:aws:iam::123456789012:user/bob"},
        {"s3.cn-north-1.amazonaws.com.cn", "iam.cn-north-1.amazonaws.com.cn", "cn-north-1",
         "arn:aws-cn:iam::123456789012:user/ops/bob"},
        {"s3.us-gov-west-1.amazonaws.com", "iam.us-gov.amazonaws.com", "us-gov-west-1",
         "arn:aws-us-gov:iam::123456789012:user/bob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        // All rows use the user AKID, so without this reset the second row would be answered from
        // the cache and send nothing.
        ResetS3Caches();
        m_aws.https().clearRequests();
        m_aws.https().on("GET", "/", Xml(200, GetUserReply(c.arn)));
        auto s3 = Make(c.server);
        std::string account;
        ASSERT_TRUE(s3->GetAccountId(account)) << s3->GetLastErrorText();
        EXPECT_EQ(account, kAccount);

        const auto sent = To(c.iam);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].query, "Action=GetUser&Version=2010-05-08");
        // The expected value is computed from the recorded request, with the region and the
        // service "iam" in the scope. Signing for the client's own region would give another
        // signature.
        EXPECT_EQ(sent[0].header("Authorization"),
                  BotocoreAuthorization(sent[0], std::string("https://") + c.iam, "AKID", "SECRET", c.region, "iam"));

        // Any object of the same configured user takes the cached id.
        auto second = Make("s3.eu-west-1.amazonaws.com");
        ASSERT_TRUE(second->GetAccountId(account));
        EXPECT_EQ(account, kAccount);
        EXPECT_EQ(m_aws.https().requestCount(), 1u);
    }
    // Another user asks again.
    auto other = Make("s3.us-west-2.amazonaws.com", "OTHER");
    std::string account;
    ASSERT_TRUE(other->GetAccountId(account));
    EXPECT_EQ(m_aws.https().requestCount(), 2u);
}

// The partition may vary, but the service must be iam and the resource must be a user, with or
// without a path. Root, role and assumed-role ARNs give an empty string, as do a missing account
// or resource and empty text.
TEST_F(S3Control, AccountIdOfAUserArn)
{
    const struct {
        const char* text;
        const char* account;
    } cases[] = {
        {"arn:aws:iam::123456789012:user/bob", kAccount},
        {"arn:aws:iam::123456789012:user/path/to/bob", kAccount},
        {"arn:aws-cn:iam::123456789012:user/bob", kAccount},
        {"arn:aws-us-gov:iam::123456789012:user/bob", kAccount},
        {"arn:aws:iam::123456789012:root", ""},
        {"arn:aws:iam::123456789012:role/backup", ""},
        {"arn:aws:sts::123456789012:assumed-role/backup/session", ""},
        {"arn:aws:iam:::user/bob", ""},
        {"arn:aws:iam::123456789012", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TestS3::AccountOfUserArn(c.text), c.account) << c.text;
}

// An AccessDenied can still give the id, because its message may quote the caller: "User:
// arn:aws:iam::123456789012:user/bob is not authorized" yields 123456789012. Without such an ARN
// the refusal is an error, and so is a good reply whose ARN is not a user's.
TEST_F(S3Control, RefusalsAndRepliesWithoutAnAccount)
{
    const struct {
        const char* name;
        FakeResponse reply;
        bool found;
        // Codes are compared just for the rows that fail. A null text means that the message is
        // left open and the code alone is checked.
        uint64_t code;
        const char* text;
    } cases[] = {
        {"root credentials have no user", Xml(200, GetUserReply("arn:aws:iam::123456789012:root")), false, 44058,
         "failed to find account ID"},
        {"a reply without an ARN", Xml(200, "<GetUserResponse><GetUserResult/></GetUserResponse>"), false, 44058,
         "failed to find account ID"},
        {"an empty reply is unreadable", Xml(200, ""), false, 44023, nullptr},
        {"a refusal names the caller",
         IamError(403, "AccessDenied",
                  "User: arn:aws:iam::123456789012:user/bob is not authorized to perform: iam:GetUser on resource: "
                  "user bob"),
         true, 0, nullptr},
        {"a refusal that names nobody", IamError(403, "AccessDenied", "Access denied"), false, 44040,
         "Access denied"},
        {"another failure", IamError(403, "InvalidClientTokenId", "The security token is invalid"), false, 44065,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetS3Caches();
        m_aws.https().clearRequests();
        m_aws.https().on("GET", "/", c.reply);
        LogCapture log;
        auto s3 = Make("s3.us-west-2.amazonaws.com");
        std::string account;
        EXPECT_EQ(s3->GetAccountId(account), c.found);
        if (c.found) {
            EXPECT_EQ(account, kAccount);
            // An id taken from a refusal is stored like any other, so the next object of this user
            // does not run into the refusal again.
            EXPECT_EQ(CachedAccounts(), 1u) << "cached like a read one";
            continue;
        }
        EXPECT_EQ(s3->GetLastErrorCode(), c.code) << s3->GetLastErrorText();
        if (c.text != nullptr) {
            EXPECT_NE(s3->GetLastErrorText().find(c.text), std::string::npos) << s3->GetLastErrorText();
        }
        // The log line must end with the same text that GetLastErrorText gives, and appear once
        // for one failed call.
        EXPECT_EQ(log.matching("GetAccountId() - Failed to get account ID, error: " + s3->GetLastErrorText()).size(),
                  1u);
        EXPECT_EQ(CachedAccounts(), 0u);
        // The second call sends a second request. If failures were cached, a passing refusal would
        // stick to the user for as long as the cache lives.
        EXPECT_FALSE(s3->GetAccountId(account)) << "a failure is not cached: asked again";
        EXPECT_EQ(m_aws.https().requestCount(), 2u);
    }
}

// With instance credentials the account comes from the metadata service: a PUT fetches a session
// token, then a GET reads the document with that token in a header.
TEST_F(S3Control, InstanceIdentityDocument)
{
    m_aws.http().on("PUT", "/latest/api/token", Text(200, "imds-session"));
    m_aws.http().on("GET", "/latest/dynamic/instance-identity/document",
                    Text(200, "{\"accountId\":\"123456789012\",\"region\":\"us-west-2\",\"instanceId\":\"i-1\"}"));
    auto s3 = Make("s3.us-west-2.amazonaws.com", "IAM");
    // The user name "IAM" is what selects this mode; the secret given beside it plays no part in
    // the two requests checked here.
    ASSERT_EQ(s3->GetCredentialMode(), 2);
    std::string account;
    ASSERT_TRUE(s3->GetAccountId(account)) << s3->GetLastErrorText();
    EXPECT_EQ(account, kAccount);
    // The order is fixed: sent[0] is the token request and sent[1] the document request, which
    // needs the token from the first.
    auto sent = m_aws.http().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Host"), "169.254.169.254");
    EXPECT_EQ(sent[1].header("x-aws-ec2-metadata-token"), "imds-session");
    EXPECT_FALSE(sent[1].hasHeader("Authorization"));
    EXPECT_FALSE(sent[1].hasHeader("x-amz-security-token")) << "credentials stay out of the metadata service";
    EXPECT_EQ(m_aws.https().requestCount(), 0u);

    // Without a session token the document is still asked for; one without an account fails.
    ResetS3Caches();
    m_aws.http().clearRequests();
    // A refused token does not end the lookup. The document is asked for without the token header,
    // and the failure comes from the missing accountId in it.
    m_aws.http().on("PUT", "/latest/api/token", Text(403, ""));
    m_aws.http().on("GET", "/latest/dynamic/instance-identity/document", Text(200, "{\"region\":\"us-west-2\"}"));
    auto bare = Make("s3.us-west-2.amazonaws.com", "IAM");
    EXPECT_FALSE(bare->GetAccountId(account));
    // The same code as for a GetUser reply without a user ARN, so callers see one "no account"
    // error whichever source was asked.
    EXPECT_EQ(bare->GetLastErrorCode(), 44058u);
    sent = m_aws.http().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[1].hasHeader("x-aws-ec2-metadata-token"));
}

// A region in the cache beats the one in the host name: a us-west-2 server with eu-west-1 cached
// gives eu-west-1 endpoints. A server that names no region gives us-east-1. A VPC endpoint keeps
// its own host for S3 Control, with "control." in front or in place of "accesspoint.", but its
// Outposts endpoint is the public regional one.
TEST_F(S3Control, EndpointForms)
{
    const struct {
        const char* server;
        const char* bucketRegion;  // known to the region cache
        const char* control;
        const char* outposts;
    } cases[] = {
        {"s3.us-west-2.amazonaws.com", "", "https://123456789012.s3-control.us-west-2.amazonaws.com",
         "https://s3-outposts.us-west-2.amazonaws.com"},
        {"s3.us-west-2.amazonaws.com", "eu-west-1", "https://123456789012.s3-control.eu-west-1.amazonaws.com",
         "https://s3-outposts.eu-west-1.amazonaws.com"},
        {"s3.amazonaws.com", "", "https://123456789012.s3-control.us-east-1.amazonaws.com",
         "https://s3-outposts.us-east-1.amazonaws.com"},
        {"https://s3.cn-north-1.amazonaws.com.cn", "", "https://123456789012.s3-control.cn-north-1.amazonaws.com.cn",
         "https://s3-outposts.cn-north-1.amazonaws.com.cn"},
        {"myap-123456789012.s3-accesspoint.eu-west-1.amazonaws.com", "",
         "https://123456789012.s3-control.eu-west-1.amazonaws.com", "https://s3-outposts.eu-west-1.amazonaws.com"},
        {"vpce-1a2b.s3.us-east-1.vpce.amazonaws.com", "",
         "https://123456789012.control.vpce-1a2b.s3.us-east-1.vpce.amazonaws.com",
         "https://s3-outposts.us-east-1.amazonaws.com"},
        {"accesspoint.vpce-1a2b.s3.us-east-1.vpce.amazonaws.com", "",
         "https://123456789012.control.vpce-1a2b.s3.us-east-1.vpce.amazonaws.com",
         "https://s3-outposts.us-east-1.amazonaws.com"},
        {kOutpostsHost, "", "https://123456789012.s3-control.us-west-2.amazonaws.com",
         "https://s3-outposts.us-west-2.amazonaws.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        // Several rows share a server or a region, so a region cached for one must not reach the
        // next.
        ResetS3Caches();
        const std::string account = std::string(c.server) + "//AKID";
        if (*c.bucketRegion != '\0') {
            DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
            // The key is the server, the user and the bucket joined with nothing before the
            // bucket, as in s3.us-west-2.amazonaws.com//AKIDbkt. A key in another form would not
            // be found, and the row would get the region of its host.
            DZRFAMZS3::m_gRegionList[account + "bkt"] = c.bucketRegion;
        }
        TestS3 s3(2, account, "SECRET", "bkt", 7, 1);
        EXPECT_EQ(s3.GetS3ControlURL(kAccount), c.control);
        EXPECT_EQ(s3.GetOutpostsS3ControlURL(), c.outposts);
    }
    // Both endpoints are worked out from the configured names and the cache, without a request.
    EXPECT_EQ(m_aws.https().requestCount() + m_aws.http().requestCount(), 0u);
}

// The ending is cut just when it is a hyphen followed by this account id and a name stands before
// it. So my-ap-123456789012 becomes my-ap, while another number, the bare id or text after the id
// leaves the name whole.
TEST_F(S3Control, AccessPointAliases)
{
    const struct {
        const char* name;
        const char* lookedUp;
    } cases[] = {
        {"myap-123456789012", "myap"},
        {"my-ap-123456789012", "my-ap"},
        {"my-ap-999", "my-ap-999"},
        {"123456789012", "123456789012"},
        {"myap-123456789012-x", "myap-123456789012-x"},
        {"myap", "myap"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TestS3::WithoutAccessPointAlias(c.name, kAccount), c.lookedUp) << c.name;
}

// Both hosts use the same path, so one scripted route serves both rows. What differs is the host,
// the service name in the signature and the outpost id header, and all three have to agree with
// the kind of server.
TEST_F(S3Control, GetAccessPointOnBothControlHosts)
{
    m_aws.https().on("GET", "/v20180820/accesspoint/myap",
                     Xml(200, "<GetAccessPointResult><Name>myap</Name><Bucket>real-bucket</Bucket>"
                              "<NetworkOrigin>Internet</NetworkOrigin></GetAccessPointResult>"));
    // With the account known beforehand no GetUser is sent, so the single request counted below is
    // the access point lookup.
    KnowAccount("AKID");
    const struct {
        const char* server;
        const char* control;
        const char* service;
        const char* outpost;  // the x-amz-outpost-id header, "" when absent
    } cases[] = {
        {"myap-123456789012.s3-accesspoint.us-west-2.amazonaws.com", "123456789012.s3-control.us-west-2.amazonaws.com",
         "s3", ""},
        {kOutpostsHost, "s3-outposts.us-west-2.amazonaws.com", "s3-outposts", "op-01ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        m_aws.https().clearRequests();
        TestS3 s3(2, std::string(c.server) + "//AKID", "SECRET", "myap-123456789012", 7, 1);
        ASSERT_TRUE(s3.IsAccessPoint());
        // Init: the Outposts object resolves its bucket's access point first (cached here).
        {
            DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
            // The key is the user followed directly by the bucket. The entry must be in place
            // before Init, and the braces release the lock before Init runs.
            DZRFAMZS3::m_gOutpostAccessPointList["AKIDmyap-123456789012"] = "myap-123456789012";
        }
        ASSERT_TRUE(s3.Init()) << s3.GetLastErrorText();
        s3.SetMaxRetry(0);
        EXPECT_EQ(s3.GetRealBucket(), "real-bucket") << s3.GetLastErrorText();
        // The second call must give the same name without a request; the count of one below proves
        // that the object kept it.
        EXPECT_EQ(s3.GetRealBucket(), "real-bucket");

        const auto sent = To(c.control);
        ASSERT_EQ(sent.size(), 1u) << "looked up once per object";
        EXPECT_EQ(m_aws.https().requestCount(), 1u);
        EXPECT_EQ(sent[0].path, "/v20180820/accesspoint/myap") << "the alias is looked up by its name";
        EXPECT_EQ(sent[0].header("x-amz-account-id"), kAccount);
        EXPECT_EQ(sent[0].header("x-amz-outpost-id"), c.outpost);
        EXPECT_EQ(sent[0].header("Authorization"), BotocoreAuthorization(sent[0], std::string("https://") + c.control,
                                                                         "AKID", "SECRET", "us-west-2", c.service));
    }

    // An object whose region nothing tells signs for the region its control host names.
    m_aws.https().clearRequests();
    // This host names no region and the lookup is off, so the signature has to take us-east-1 from
    // the control host. A signature for any other region would not match the expected one.
    auto global = Make("s3.amazonaws.com");
    std::string bucket;
    ASSERT_TRUE(global->GetBucketByAccessPoint("myap", bucket)) << global->GetLastErrorText();
    EXPECT_EQ(bucket, "real-bucket");
    const std::string control = std::string(kAccount) + ".s3-control.us-east-1.amazonaws.com";
    const auto sent = To(control);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"),
              BotocoreAuthorization(sent[0], "https://" + control, "AKID", "SECRET", "us-east-1", "s3"));
}

// Goes through the ways to get no bucket name: a refused lookup, a reply without a bucket and an
// unknown account. Each gives an empty string rather than the access point's name, so a caller has
// to test for it.
TEST_F(S3Control, RealBucket)
{
    // A bucket is its own real bucket.
    auto plain = Make("s3.us-west-2.amazonaws.com", "AKID", "bkt");
    EXPECT_EQ(plain->GetRealBucket(), "bkt");
    EXPECT_EQ(m_aws.https().requestCount(), 0u);

    // A lookup that fails logs and gives nothing; one that finds no bucket is asked again.
    KnowAccount("AKID");
    const std::string server = "myap-123456789012.s3-accesspoint.us-west-2.amazonaws.com";
    const std::string control = "123456789012.s3-control.us-west-2.amazonaws.com";
    m_aws.https().on("GET", "/v20180820/accesspoint/gone", S3Error(404, "NoSuchAccessPoint", "no such access point"));
    m_aws.https().on("GET", "/v20180820/accesspoint/empty", Xml(200, "<GetAccessPointResult/>"));
    // The log is checked before the "empty" object runs, so the one line expected belongs to the
    // failed lookup alone.
    LogCapture log;
    auto gone = Make(server, "AKID", "gone");
    EXPECT_EQ(gone->GetRealBucket(), "");
    EXPECT_EQ(gone->GetLastErrorCode(), 1005u) << "NoSuchAccessPoint, recorded as not found";
    EXPECT_EQ(log.matching("GetRealBucket() - Failed to bucket name, error: ").size(), 1u);

    auto empty = Make(server, "AKID", "empty");
    EXPECT_EQ(empty->GetRealBucket(), "");
    EXPECT_EQ(empty->GetRealBucket(), "");
    // One request from "gone" and two from "empty": a result without a bucket is not kept, so each
    // call asks again.
    EXPECT_EQ(To(control).size(), 3u);

    // Without an account id nothing is looked up.
    ResetS3Caches();
    m_aws.https().clearRequests();
    m_aws.https().on("GET", "/", IamError(403, "InvalidClientTokenId", "The security token is invalid"));
    auto unknown = Make(server, "AKID", "myap");
    EXPECT_EQ(unknown->GetRealBucket(), "");
    EXPECT_EQ(unknown->GetLastErrorCode(), 44065u);
    // The control host name starts with the account id, so a failed account lookup has to end the
    // call before that host is asked.
    EXPECT_TRUE(To(control).empty());
}

// The account is not put in the cache here, so the listing must first get it from GetUser and then
// send it to the Outposts control host in x-amz-account-id.
TEST_F(S3Control, OutpostsListingsAskTheAccountAndTheControlEndpoint)
{
    m_aws.https().on("GET", "/", Xml(200, GetUserReply("arn:aws:iam::123456789012:user/bob")));
    m_aws.https().on("GET", "/v20180820/bucket",
                     Xml(200, "<ListRegionalBucketsResult><RegionalBucketList><RegionalBucket><Bucket>b1</Bucket>"
                              "</RegionalBucket></RegionalBucketList></ListRegionalBucketsResult>"));
    auto s3 = Make(kOutpostsHost);
    std::vector<DZRFInfo> records;
    ASSERT_TRUE(s3->GetOutpostsBucketList(records)) << s3->GetLastErrorText();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_sName, "b1");
    // Exactly one identity request and one listing: the account is asked for once, and the listing
    // goes to the control endpoint rather than to the configured Outposts host.
    EXPECT_EQ(To("iam.amazonaws.com").size(), 1u);
    const auto listed = To("s3-outposts.us-west-2.amazonaws.com");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].header("x-amz-account-id"), kAccount);
}

}  // namespace
