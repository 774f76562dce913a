// The S3 object's set-up without a network: endpoint classification, credential modes, the
// customer key, bucket addressing, the shared engines, the error names and the reply reader.

#include "S3TestSupport.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "support/RefusedCurlSetUp.h"
#include "DZRemoteFile/DzcHash.h"
#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

using namespace dzrf_test;

namespace {

// Builds S3 objects from an account string and checks what they derive from it, then feeds XML to
// the reply reader and checks what comes out. In the first half most tests read the result of
// construction alone, while those about buckets and engines go on to Init, which joins a pair of
// engines counted in static state. That count outlives a test, so each object has to be gone
// before a later test expects zero. In the second half a second fixture parses documents piece by
// piece. Listing entries reach it through a handler as batches, and single values land in a map
// that is kept from one parse to the next.
class S3Setup : public ::testing::Test {
protected:
    void SetUp() override { ResetS3Caches(); }
    // The account has the form host, two slashes, then the credential name. Init is not called
    // here, so a test that needs engines must call it, and can change settings on the object
    // first.
    std::unique_ptr<TestS3> Make(const std::string& account, int type = 2, const std::string& secret = "secret",
                                 const std::string& bucket = "bucket")
    {
        return std::make_unique<TestS3>(type, account, secret, bucket, 7, 1);
    }
    // As a fixture member it exists before SetUp runs and outlasts each object a test body holds
    // locally.
    ScopedConfigStore m_oConfig{""};
};

TEST_F(S3Setup, ClassifiesTheEndpoint)
{
    // A uriStyle of 1 is path style, as the IP host in the next test shows. The vendor may differ
    // from the type passed in, so both are listed.
    struct Case {
        std::string account;
        int type;
        bool aws, accelerate, accessPoint, vpc;
        int uriStyle;
        std::string region;
        std::string outposts;
        int hashType;
        int vendor;
    };
    // The host text decides most columns. The plain s3.amazonaws.com row leaves the region empty,
    // with no default filled in. The two vpce rows show the first label at work: "bucket." gives a
    // VPC endpoint alone, "accesspoint." gives an access point as well. The appdomain.cloud row is
    // built with type 2 but ends as vendor 205 and path style, whereas types 25 and 210 keep their
    // number.
    const Case cases[] = {
        {"s3.us-west-2.amazonaws.com//AK", 2, true, false, false, false, 0, "us-west-2", "", 2, 2},
        {"https://s3.amazonaws.com//AK", 2, true, false, false, false, 0, "", "", 2, 2},
        {"minio.example.test:9000//AK", 40, false, false, false, false, 1, "", "", 1, 40},
        {"http://127.0.0.1//AK", 40, false, false, false, false, 1, "", "", 1, 40},
        {"[::1]//AK", 40, false, false, false, false, 1, "", "", 1, 40},
        {"s3-accelerate.amazonaws.com//AK", 2, true, true, false, false, 0, "", "", 2, 2},
        {"myap-123456789012.s3-accesspoint.eu-west-1.amazonaws.com//AK", 2, true, false, true, false, 0, "eu-west-1",
         "", 2, 2},
        {"op-0123.s3-outposts.us-west-2.amazonaws.com//AK", 2, true, false, true, false, 0, "us-west-2", "op-0123", 2,
         2},
        {"bucket.vpce-1a2b-3c4d.s3.us-east-1.vpce.amazonaws.com//AK", 2, true, false, false, true, 0, "us-east-1", "",
         2, 2},
        {"accesspoint.vpce-1a2b.s3.eu-west-1.vpce.amazonaws.com//AK", 2, true, false, true, true, 0, "eu-west-1", "", 2,
         2},
        {"s3.us-south.cloud-object-storage.appdomain.cloud//AK", 2, false, false, false, false, 1, "", "", 2, 205},
        {"objects.example.test//AK", 25, false, false, false, false, 1, "", "", 2, 25},
        {"objects.example.test//AK", 210, false, false, false, false, 1, "", "", 2, 210},
    };
    for (const Case& c : cases) {
        auto s3 = Make(c.account, c.type);
        EXPECT_EQ(s3->IsAWSHost(), c.aws) << c.account;
        EXPECT_EQ(s3->IsAccelerate(), c.accelerate) << c.account;
        EXPECT_EQ(s3->IsAccessPoint(), c.accessPoint) << c.account;
        EXPECT_EQ(s3->IsVPCEndpoint(), c.vpc) << c.account;
        EXPECT_EQ(s3->GetUriStyle(), c.uriStyle) << c.account;
        EXPECT_EQ(s3->GetRegion(), c.region) << c.account;
        EXPECT_EQ(s3->GetOutpostsPrefix(), c.outposts) << c.account;
        EXPECT_EQ(s3->GetHashType(), c.hashType) << c.account;
        EXPECT_EQ(s3->GetVendorType(), c.vendor) << c.account;
        EXPECT_EQ(s3->GetMetaPrefix(), "x-amz-meta-");
    }
}

TEST_F(S3Setup, SettingsForceStyleAndSignature)
{
    {
        // Each override has a block of its own, so its scope ends before the next one starts. Here
        // style 2 moves the minio host from its usual 1 to 0.
        ScopedSetting<int32_t> style(DZBaseRemoteFile::m_giHostURIStyle, 2);
        EXPECT_EQ(Make("minio.example.test//AK", 40)->GetUriStyle(), 0);
        EXPECT_EQ(Make("127.0.0.1//AK", 40)->GetUriStyle(), 1) << "an IP host is always path style";
        EXPECT_EQ(Make("127.0.0.1:9000//AK", 40)->GetUriStyle(), 0) << "with a port it is no IP host";
    }
    {
        // Style 1 moves the plain host from 0 to 1, but the accelerate and outposts hosts keep 0
        // whatever is asked for here.
        ScopedSetting<int32_t> style(DZBaseRemoteFile::m_giHostURIStyle, 1);
        EXPECT_EQ(Make("s3.amazonaws.com//AK")->GetUriStyle(), 1);
        EXPECT_EQ(Make("s3-accelerate.amazonaws.com//AK")->GetUriStyle(), 0);
        EXPECT_EQ(Make("op-1.s3-outposts.us-west-2.amazonaws.com//AK")->GetUriStyle(), 0);
    }
    {
        // With 0 an AWS host drops from its usual hash type 2 to 1. The next block goes the other
        // way: 2 lifts the minio host from 1 to 2.
        ScopedSetting<int32_t> v4(DZBaseRemoteFile::m_giSignatureV4, 0);
        EXPECT_EQ(Make("s3.amazonaws.com//AK")->GetHashType(), 1);
    }
    {
        ScopedSetting<int32_t> v4(DZBaseRemoteFile::m_giSignatureV4, 2);
        EXPECT_EQ(Make("minio.example.test//AK", 40)->GetHashType(), 2);
    }
}

TEST_F(S3Setup, EndpointWithoutRegionLogsAndDefaults)
{
    // The capture has to exist before Make, because the missing region is noticed while the object
    // is being set up.
    LogCapture log;
    auto s3 = Make("s3-accesspoint.amazonaws.com//AK");
    // Unlike the plain s3.amazonaws.com host, whose region stays empty, an access point host
    // without a region falls back to this one.
    EXPECT_EQ(s3->GetRegion(), "us-east-1");
    const auto lines = log.matching("s3-accesspoint endpoint has no region: s3-accesspoint.amazonaws.com");
    // Asserted, not merely expected, so that lines[0] below is not read from an empty vector.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, -1);
    auto outposts = Make("op-9.s3-outposts.amazonaws.com//AK");
    EXPECT_EQ(outposts->GetRegion(), "us-east-1");
    EXPECT_EQ(log.matching("s3-outposts endpoint has no region: op-9.s3-outposts.amazonaws.com").size(), 1u);
}

TEST_F(S3Setup, CredentialModes)
{
    TempDir work;
    WriteWholeFile(work.file("client.p12"), "certificate");
    // A process without an instance name takes its working folder as the certificates' base.
    char saved[1024] = {};
    // The working folder belongs to the whole process, so the old one is saved here and restored
    // at the end of the test.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    struct Case {
        std::string account;
        int mode;
        std::string accountName;
        std::string roleArn;
    };
    // The |-| mark splits the account. A role followed by a static key gives mode 4 and leaves the
    // key as the account name. A role alone, or followed by IAM, gives mode 5 with the name IAM. A
    // URL with a file name gives mode 3 and keeps the whole string as the name. If either side of
    // the mark is empty, the string is an ordinary name in mode 0.
    const Case cases[] = {
        {"s3.amazonaws.com//AKIDSTATIC", 0, "AKIDSTATIC", ""},
        {"s3.amazonaws.com//IAM", 2, "IAM", ""},
        {"s3.amazonaws.com//AMZEC2IAM", 2, "AMZEC2IAM", ""},
        {"s3.amazonaws.com//arn:aws:iam::123456789012:role/demo|-|AKIDSTATIC", 4, "AKIDSTATIC",
         "arn:aws:iam::123456789012:role/demo"},
        {"s3.amazonaws.com//arn:aws:iam::123456789012:role/demo", 5, "IAM", "arn:aws:iam::123456789012:role/demo"},
        {"s3.amazonaws.com//arn:aws:iam::123456789012:role/demo|-|IAM", 5, "IAM",
         "arn:aws:iam::123456789012:role/demo"},
        {"s3.amazonaws.com//https://certs.example.test/creds|-|client.p12", 3,
         "https://certs.example.test/creds|-|client.p12", ""},
        {"s3.amazonaws.com//|-|client.p12", 0, "|-|client.p12", ""},
        {"s3.amazonaws.com//https://certs.example.test|-|", 0, "https://certs.example.test|-|", ""},
    };
    for (const Case& c : cases) {
        auto s3 = Make(c.account, 2, "pw");
        EXPECT_EQ(s3->GetCredentialMode(), c.mode) << c.account;
        EXPECT_EQ(s3->AccountName(), c.accountName) << c.account;
        EXPECT_EQ(s3->GetRoleArn(), c.roleArn) << c.account;
    }
    auto certificate = Make("s3.amazonaws.com//https://certs.example.test/creds|-|client.p12", 2, "p12pw");
    EXPECT_EQ(certificate->GetCertificateURL(), "https://certs.example.test/creds");
    EXPECT_EQ(certificate->GetCertificateFile(), work.file("client.p12")) << "found in the working folder";
    // No such file was written to the folder, so the name is kept as given and gets no path in
    // front.
    auto missing = Make("s3.amazonaws.com//https://certs.example.test/creds|-|other.p12", 2, "p12pw");
    EXPECT_EQ(missing->GetCertificateFile(), "other.p12");
    // Must come before the test returns, since work is destroyed then and the process would still
    // be standing inside it.
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(S3Setup, CustomerKeyFromTheSecret)
{
    unsigned char raw[32];
    // Gives 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so every value fits a byte and no two are
    // equal. A shifted or shortened decode would change the digest.
    for (int i = 0; i < 32; ++i)
        raw[i] = static_cast<unsigned char>(i * 7 + 1);
    const std::string key = Base64Encode(raw, 32);
    // The secret is cut at its last |-|, so an earlier one stays part of the password:
    // "the|-|secret|-|key" yields "the|-|secret" and the key.
    auto s3 = Make("s3.amazonaws.com//AK", 2, "the|-|secret|-|" + key);
    EXPECT_EQ(s3->Password(), "the|-|secret");
    EXPECT_EQ(s3->GetCustomerKey(), key);
    // The digest is taken over the 32 decoded bytes, not over their Base64 text, and is then
    // Base64 encoded itself.
    const DzcBucket digest = DzcHash::digest(DzcHash::MD5, raw, 32);
    EXPECT_EQ(s3->GetCustomerKeyMD5(), Base64Encode(digest.getData(), static_cast<int>(digest.getSize())));

    // With nothing after the mark there is no customer key, but the mark is still removed from the
    // password.
    auto empty = Make("s3.amazonaws.com//AK", 2, "secret|-|");
    EXPECT_EQ(empty->Password(), "secret");
    EXPECT_TRUE(empty->GetCustomerKey().empty());
    EXPECT_TRUE(empty->GetCustomerKeyMD5().empty());

    // A key longer than any real one is digested whole, not cut or overrun.
    const std::string longKey(600, 'A');
    // 600 Base64 characters stand for 450 bytes, against the 32 of the key above.
    auto big = Make("s3.amazonaws.com//AK", 2, "secret|-|" + longKey);
    EXPECT_FALSE(big->GetCustomerKeyMD5().empty());
}

TEST_F(S3Setup, BucketAddressing)
{
    struct Case {
        std::string bucket;
        int type;
        std::string requestBucket;
        int uriStyle;
    };
    // The host alone would give style 0. Upper case, an underscore or a length of 64 turns it to
    // path style, while 63 characters, the longest a DNS label may be, still pass. Type 24 lowers
    // the name first, so "MixedCase" becomes "mixedcase" and keeps style 0.
    const Case cases[] = {
        {"lower-case-bucket", 2, "lower-case-bucket", 0},
        {"MyBucket", 2, "MyBucket", 1},
        {"under_score", 2, "under_score", 1},
        {std::string(63, 'a'), 2, std::string(63, 'a'), 0},
        {std::string(64, 'a'), 2, std::string(64, 'a'), 1},
        {"MixedCase", 24, "mixedcase", 0},
    };
    for (const Case& c : cases) {
        auto s3 = Make("s3.amazonaws.com//AK", c.type, "secret", c.bucket);
        // Switched off ahead of Init, as there is no network here to answer a region lookup.
        s3->SetRegionLookupAllowed(false);
        ASSERT_TRUE(s3->Init()) << c.bucket;
        EXPECT_EQ(s3->RequestBucket(), c.requestBucket);
        // This is the style chosen for the bucket after Init, which can differ from the one
        // GetUriStyle derives from the host.
        EXPECT_EQ(s3->RequestUriStyle(), c.uriStyle) << c.bucket;
        EXPECT_EQ(s3->BatchDeleteCount(), c.type == 24 ? 100 : 1000);
    }
}

TEST_F(S3Setup, EnginesAreSharedAndCounted)
{
    // Starting from zero is a precondition: an object left over from elsewhere would make the
    // counts below wrong.
    ASSERT_EQ(DZRFAMZS3::GetInitializeCount(), 0);
    auto first = Make("s3.amazonaws.com//AK");
    first->SetRegionLookupAllowed(false);
    ASSERT_TRUE(first->Init());
    EXPECT_TRUE(DZRFAMZS3::HasSharedEngines());
    EXPECT_EQ(first->Engine()->GetRequestKind(), 0);
    EXPECT_EQ(first->TokenEngine()->GetRequestKind(), 12);
    EXPECT_EQ(first->Engine()->m_sAuthorizationPrefix, "Authorization: AWS");
    EXPECT_EQ(first->Engine()->m_sVendorHeaderPrefix, "x-amz-");

    auto second = Make("s3.amazonaws.com//AK");
    second->SetRegionLookupAllowed(false);
    ASSERT_TRUE(second->Init());
    // The same pointer, not an equal copy: the second Init joins the existing engine and raises
    // the count to 2.
    EXPECT_EQ(second->Engine(), first->Engine());
    EXPECT_EQ(DZRFAMZS3::GetInitializeCount(), 2);
    // Dropping the first object takes the count from 2 to 1, so the engines must survive for the
    // second. They go when that one is dropped too.
    first.reset();
    EXPECT_TRUE(DZRFAMZS3::HasSharedEngines());
    second.reset();
    EXPECT_FALSE(DZRFAMZS3::HasSharedEngines());
    EXPECT_EQ(DZRFAMZS3::GetInitializeCount(), 0);

    // After a full release the next Init has to build the engines anew, so teardown must leave the
    // static state ready for reuse.
    auto third = Make("s3.amazonaws.com//AK");
    third->SetRegionLookupAllowed(false);
    ASSERT_TRUE(third->Init());
    EXPECT_TRUE(DZRFAMZS3::HasSharedEngines());
}

TEST_F(S3Setup, FailedEngineSetUpIsTriedAgainByTheNextObject)
{
    ASSERT_EQ(DZRFAMZS3::GetInitializeCount(), 0);
    {
        // The refusal is confined to this block, so the object built after it meets a normal
        // set-up.
        RefusedCurlSetUp curl;
        // Two rounds show that a failure is not remembered: the call count reads 1 after the first
        // and 2 after the second.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            auto failed = Make("s3.amazonaws.com//AK");
            failed->SetRegionLookupAllowed(false);
            EXPECT_FALSE(failed->Init());
            EXPECT_EQ(curl.m_iCalls, round) << "every first object tries again";
            EXPECT_EQ(failed->GetLastErrorCode(), 44110u);
            EXPECT_EQ(failed->GetLastErrorText(), "Initialize() failed");
            EXPECT_EQ(DZRFAMZS3::GetInitializeCount(), 0) << "the count is back where it was";
            EXPECT_FALSE(DZRFAMZS3::HasSharedEngines());
            EXPECT_EQ(failed->Engine(), nullptr);
            EXPECT_EQ(failed->TokenEngine(), nullptr);
            // Without engines every request is refused before it starts.
            RequestInfo request;
            request.m_sKey = "object";
            RESTObjectCallbackData reply;
            // The code stays 44110 as after Init, so the text is what tells this refusal apart
            // from the failed set-up.
            EXPECT_FALSE(failed->SendRequest(request, &reply));
            EXPECT_EQ(failed->GetLastErrorCode(), 44110u);
            EXPECT_EQ(failed->GetLastErrorText(), "communication module is not initialized.");
        }
        // Each failed object was destroyed at the end of its round. If its destructor lowered the
        // count regardless, this would read -2.
        EXPECT_EQ(DZRFAMZS3::GetInitializeCount(), 0) << "deleting objects that never joined changes nothing";
    }
    auto next = Make("s3.amazonaws.com//AK");
    next->SetRegionLookupAllowed(false);
    ASSERT_TRUE(next->Init()) << next->GetLastErrorText();
    EXPECT_TRUE(DZRFAMZS3::HasSharedEngines());
    EXPECT_EQ(DZRFAMZS3::GetInitializeCount(), 1);
    EXPECT_NE(next->Engine(), nullptr);
    next.reset();
    EXPECT_EQ(DZRFAMZS3::GetInitializeCount(), 0);
    EXPECT_FALSE(DZRFAMZS3::HasSharedEngines());
}

TEST_F(S3Setup, DeletedWhileWritingAbandonsTheUpload)
{
    auto s3 = Make("s3.amazonaws.com//AK");
    s3->SetRegionLookupAllowed(false);
    ASSERT_TRUE(s3->Init());
    s3->SetIOMode(2);
    TestS3* raw = s3.get();
    s3.reset();  // must not try to complete anything: good status is false before closing
    (void)raw;
    // Abandoning the upload must not skip the release: the destructor still gives back the one
    // count taken by Init.
    EXPECT_EQ(DZRFAMZS3::GetInitializeCount(), 0);
}

TEST_F(S3Setup, ServersThatRefusedBatchDeleteAreRemembered)
{
    {
        // The server list is static and guarded by its own lock. The inner block gives the lock up
        // before any object is built.
        DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionServerList);
        DZRFAMZS3::m_gNoBatchDeleteCloudServerList.insert("objects.example.test");
    }
    // The list holds bare host names, without the slashes and credential name of the account. Both
    // objects have type 40, so the host alone makes the difference.
    EXPECT_FALSE(Make("objects.example.test//AK", 40)->SupportsBatchDelete());
    EXPECT_TRUE(Make("other.example.test//AK", 40)->SupportsBatchDelete());
}

TEST(S3ErrorNames, MapsNamesIgnoringCase)
{
    LogCapture log;
    struct Case {
        const char* name;
        int32_t status;
        bool logged;
    };
    // Case is ignored but blanks are not trimmed, so "AccessDenied " counts as unknown. The
    // literal name "Unknown" yields the same 44103 as an unrecognised one but is a known entry,
    // hence no log line.
    const Case cases[] = {
        {"AccessDenied", 44040, false},       {"accessdenied", 44040, false},     {"ACCESSDENIED", 44040, false},
        {"NoSuchKey", 1005, false},           {"NoSuchBucket", 44083, false},     {"SlowDown", 44096, false},
        {"ExpiredToken", 44051, false},       {"InvalidObjectState", 44317, false}, {"InvalidTier", 44058, false},
        {"ServerTimeout", 44149, false},      {"Unknown", 44103, false},          {"AccessDenied ", 44103, true},
        {"", 44103, true},
    };
    for (const Case& c : cases) {
        // Emptied for each row, so the line count below belongs to this name alone.
        log.clear();
        int32_t status = 0;
        DZRFAMZS3::ErrorParseCallback(c.name, &status);
        EXPECT_EQ(status, c.status) << "'" << c.name << "'";
        const auto lines = log.lines();
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0].text, std::string("Unknown error :") + c.name);
            EXPECT_EQ(lines[0].level, 1);
            EXPECT_EQ(lines[0].jobId, -1);
        } else {
            EXPECT_TRUE(lines.empty()) << c.name;
        }
    }
    log.clear();
    int32_t status = 0;
    // A null name gives the same status as an empty one, but is not logged.
    DZRFAMZS3::ErrorParseCallback(nullptr, &status);
    EXPECT_EQ(status, 44103);
    EXPECT_TRUE(log.lines().empty());
}

TEST(S3ErrorNames, RecordingFoldsMissingBucketAndPrecondition)
{
    ScopedConfigStore config("");
    TestS3 s3(2, "s3.amazonaws.com//AK", "secret", "bucket", 1, 1);
    // 44083 is what NoSuchBucket maps to. Recording folds it into 1005, the code of NoSuchKey, so
    // callers see one "not found" code; the text is kept.
    EXPECT_EQ(s3.SetRESTErrorCode(44083, "no bucket"), 1005);
    EXPECT_EQ(s3.GetLastErrorCode(), 1005u);
    EXPECT_EQ(s3.GetLastErrorText(), "no bucket");
    // An empty text is replaced by one made from the code after folding, which is why it says 1005
    // and not 44089.
    EXPECT_EQ(s3.SetRESTErrorCode(44089, ""), 1005);
    EXPECT_EQ(s3.GetLastErrorText(), "Error = 1005");
    EXPECT_EQ(s3.SetRESTErrorCode(44107, "gone"), 44107);
    EXPECT_EQ(s3.GetLastErrorCode(), 44107u);
    // 0 and -1 are handed back without being recorded, so the last error is still the 44107 set
    // before them.
    EXPECT_EQ(s3.SetRESTErrorCode(0, "x"), 0);
    EXPECT_EQ(s3.SetRESTErrorCode(-1, "x"), -1);
    EXPECT_EQ(s3.GetLastErrorCode(), 44107u);
}

// Feeds XML to the reply reader the way the send road does and records what the list handler
// receives.
class S3Reply : public ::testing::Test {
protected:
    // One call of the list handler, copied into owned strings and maps so that it can be checked
    // after the reader's data is gone.
    struct Batch {
        int truncated;
        std::string marker;
        std::vector<std::string> keys;
        std::vector<std::map<std::string, std::string>> maps;
        std::vector<std::string> etags;
        std::vector<std::string> prefixes;
    };
    // The reader takes a plain function pointer, so this is static and finds the fixture through
    // current, not through data, which points at the response record.
    static int32_t Handler(int32_t truncated, const char* marker, int32_t count, const DZRFListObjectContent* contents,
                           int32_t prefixCount, const char** prefixes, void* data)
    {
        (void)data;
        S3Reply* self = current;
        // The marker may be null, and a std::string must not be built from a null pointer.
        Batch batch{truncated, marker ? marker : "", {}, {}, {}, {}};
        for (int i = 0; i < count; ++i) {
            batch.keys.push_back(contents[i].m_pszKey);
            batch.maps.push_back(*contents[i].m_pMetaData);
            batch.etags.push_back(contents[i].m_pszETag);
        }
        for (int i = 0; i < prefixCount; ++i)
            batch.prefixes.push_back(prefixes[i]);
        self->m_batches.push_back(batch);
        return 0;
    }
    // Parses one document, given in as many pieces as the test likes. It starts with fresh object
    // data each time but leaves m_batches and m_record alone, so results add up over several calls
    // unless the test clears them. With finalFlush false, the test sees just the batches the
    // reader sent by itself.
    void Read(const std::vector<std::string>& pieces, bool finalFlush = true)
    {
        current = this;
        m_data = std::make_unique<DZRFObjectData>();
        m_data->m_pfnListHandler = Handler;
        m_data->m_pCallbackData = &m_record;
        DZRFRequestAPI::InitializeDZRFObjectData(m_data.get());
        m_data->m_oXml.Initialize(DZRFAMZS3::ListObjectXmlCallback, m_data.get(), nullptr);
        for (const std::string& piece : pieces)
            ASSERT_EQ(m_data->m_oXml.Add(piece.data(), static_cast<int>(piece.size())), 0);
        ASSERT_EQ(m_data->m_oXml.Finish(), 0);
        // Entries that did not fill a batch are still waiting once parsing ends. They are
        // delivered here, and a reply that left nothing pending causes no empty batch.
        if (finalFlush && DZRFRequestAPI::ObjectDataPending(m_data.get()))
            DZRFRequestAPI::ObjectDataCallBack(m_data.get());
        m_data->m_oXml.Deinitialize();
    }
    // The range is half open: Contents(0, 33) yields k0 to k32, each with its number as the size.
    static std::string Contents(int from, int to)
    {
        std::string xml;
        for (int i = from; i < to; ++i)
            xml += "<Contents><Key>k" + std::to_string(i) + "</Key><Size>" + std::to_string(i) +
                   "</Size><StorageClass>STANDARD</StorageClass></Contents>";
        return xml;
    }

    // Set anew by every Read, before parsing can call the handler, because each test has its own
    // fixture object.
    static inline S3Reply* current = nullptr;
    // Declared ahead of m_data, which keeps a pointer to it. Members are destroyed in reverse
    // order, so the record outlives its user.
    RESTObjectCallbackData m_record;
    std::unique_ptr<DZRFObjectData> m_data;
    std::vector<Batch> m_batches;
};

TEST_F(S3Reply, ListingBatchesOf32)
{
    // One entry more than a batch holds: k0 to k31 go out as soon as 32 are collected, and k32
    // waits for the final flush. The truncation flag and marker come after the entries in the XML,
    // so they are checked on the second batch.
    Read({"<ListBucketResult><Name>b</Name>" + Contents(0, 33) +
          "<IsTruncated>true</IsTruncated><NextMarker>k32</NextMarker></ListBucketResult>"});
    ASSERT_EQ(m_batches.size(), 2u);
    EXPECT_EQ(m_batches[0].keys.size(), 32u);
    EXPECT_EQ(m_batches[0].maps[5].at("storageclass"), "STANDARD");
    ASSERT_EQ(m_batches[1].keys.size(), 1u);
    EXPECT_EQ(m_batches[1].keys[0], "k32");
    EXPECT_EQ(m_batches[1].truncated, 1);
    EXPECT_EQ(m_batches[1].marker, "k32");
}

TEST_F(S3Reply, EightPrefixesFlushWithTheirEntries)
{
    std::string prefixes;
    for (int i = 0; i < 8; ++i)
        prefixes += "<CommonPrefixes><Prefix>p" + std::to_string(i) + "/</Prefix></CommonPrefixes>";
    // No final flush here, so the one batch must have been sent by the reader when the eighth
    // prefix arrived, taking the five waiting entries along.
    Read({"<ListBucketResult>" + Contents(0, 5) + prefixes + "</ListBucketResult>"}, false);
    ASSERT_EQ(m_batches.size(), 1u);
    EXPECT_EQ(m_batches[0].keys.size(), 5u);
    EXPECT_EQ(m_batches[0].prefixes.size(), 8u);
    EXPECT_EQ(m_batches[0].prefixes[7], "p7/");
}

TEST_F(S3Reply, PathsIgnoreCaseAndPiecesJoin)
{
    // The cuts fall inside a key and inside a value, so text has to be gathered until the closing
    // tag: "part", "one-" and "two" make one key.
    Read({"<listbucketresult><contents><key>part", "one-", "two</key><storageclass>GLA",
          "CIER</storageclass></contents></listbucketresult>"});
    ASSERT_EQ(m_batches.size(), 1u);
    ASSERT_EQ(m_batches[0].keys.size(), 1u);
    EXPECT_EQ(m_batches[0].keys[0], "partone-two");
}

TEST_F(S3Reply, DeleteErrorsKeepKeyCodeAndMessageTogether)
{
    // The two errors put Key and Code in opposite order. Values must be tied to the enclosing
    // Error element, or the code of one key would slip to its neighbour.
    Read({"<DeleteResult><Deleted><Key>a</Key></Deleted>"
          "<Error><Code>AccessDenied</Code><Key>b</Key><Message>no</Message></Error>"
          "<Error><Key>c</Key><Message>busy</Message><Code>SlowDown</Code></Error>"
          "<Deleted><Key>d</Key></Deleted></DeleteResult>"});
    ASSERT_EQ(m_batches.size(), 1u);
    const Batch& batch = m_batches[0];
    ASSERT_EQ(batch.keys, (std::vector<std::string>{"a", "b", "c", "d"}));
    // Deleted keys carry no code, so an empty map is what marks a success among the errors.
    EXPECT_TRUE(batch.maps[0].empty());
    EXPECT_EQ(batch.maps[1].at("code"), "AccessDenied");
    EXPECT_EQ(batch.maps[1].at("message"), "no");
    EXPECT_EQ(batch.maps[2].at("code"), "SlowDown");
    EXPECT_EQ(batch.maps[2].at("message"), "busy");
    EXPECT_TRUE(batch.maps[3].empty());
}

TEST_F(S3Reply, SingleValuesGoToTheResponseMap)
{
    Read({"<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIA1</AccessKeyId>"
          "<SecretAccessKey>sec</SecretAccessKey><SessionToken>tok</SessionToken>"
          "<Expiration>2030-01-01T00:00:00Z</Expiration></Credentials></AssumeRoleResult></AssumeRoleResponse>"});
    // The two owner replies share m_record, and text is appended to what is already there, so "o1"
    // and then "o2" leave "o1o2" under ownerid.
    Read({"<ListAllMyBucketsResult><Owner><ID>o1</ID></Owner></ListAllMyBucketsResult>"});
    Read({"<ListAllMyBucketsResult><Owner><ID>o2</ID></Owner></ListAllMyBucketsResult>"});
    Read({"<LocationConstraint>eu-west-1</LocationConstraint>"});
    EXPECT_EQ(m_record.m_mapMetaData.at("accesskeyid"), "ASIA1");
    EXPECT_EQ(m_record.m_mapMetaData.at("secretaccesskey"), "sec");
    EXPECT_EQ(m_record.m_mapMetaData.at("sessiontoken"), "tok");
    EXPECT_EQ(m_record.m_mapMetaData.at("expiration"), "2030-01-01T00:00:00Z");
    EXPECT_EQ(m_record.m_mapMetaData.at("ownerid"), "o1o2");
    EXPECT_EQ(m_record.m_mapMetaData.at("locationconstraint"), "eu-west-1");
}

TEST_F(S3Reply, GlacierMarkerSetsTheTruncation)
{
    // The reply has no truncation element. A marker with text sets the flag to 1 by itself, and
    // the empty marker further down leaves it 0.
    Read({"<Response><Marker>next</Marker><JobList><JobId>j1</JobId></JobList></Response>"});
    ASSERT_EQ(m_batches.size(), 1u);
    EXPECT_EQ(m_batches[0].truncated, 1);
    EXPECT_EQ(m_batches[0].marker, "next");
    EXPECT_EQ(m_batches[0].keys[0], "j1");
    // Without this the first reply's batch would still be counted after the second Read.
    m_batches.clear();
    Read({"<Response><Marker/><JobList><JobId>j2</JobId></JobList></Response>"});
    ASSERT_EQ(m_batches.size(), 1u);
    EXPECT_EQ(m_batches[0].truncated, 0);
}

TEST_F(S3Reply, UnknownPathsChangeNothing)
{
    // Elements are matched by their path from the root, so familiar names such as Contents and Key
    // mean nothing below an unknown one.
    Read({"<Other><Code>NoSuchKey</Code><Key>k</Key><Contents><Key>c</Key></Contents></Other>"});
    EXPECT_TRUE(m_batches.empty());
    EXPECT_TRUE(m_record.m_mapMetaData.empty());
}

// A successful reply may still carry an error document (a failed completion does): its code and
// message are noted, and only a whole completion result is marked as one.
TEST_F(S3Reply, CompletionResultsAndErrorDocumentsAreNoted)
{
    Read({"<Error><Code>InternalError</Code><Message>try again</Message></Error>"});
    EXPECT_TRUE(m_batches.empty());
    EXPECT_EQ(m_record.m_mapMetaData,
              (std::map<std::string, std::string>{{"errorcode", "InternalError"}, {"errormessage", "try again"}}));

    // Each part compares the whole map, so values left from the previous reply would fail the
    // check.
    m_record.m_mapMetaData.clear();
    Read({"<CompleteMultipartUploadResult><Location>l</Location><Key>k</Key><ETag>&quot;e-2&quot;</ETag>"
          "</CompleteMultipartUploadResult>"});
    // The key, location and tag inside the result are not stored; the flag is the single entry.
    EXPECT_EQ(m_record.m_mapMetaData,
              (std::map<std::string, std::string>{{DZRFAMZS3::kCompletionResultKey, "true"}}));

    m_record.m_mapMetaData.clear();
    Read({"<Wrapper><CompleteMultipartUploadResult><Key>k</Key></CompleteMultipartUploadResult></Wrapper>"});
    EXPECT_TRUE(m_record.m_mapMetaData.empty()) << "only the reply's root element counts";
}

}  // namespace
