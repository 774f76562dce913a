// Alibaba Cloud OSS set-up: the shared engine with its header names, the endpoint and its URL
// style, the bucket's region learnt from the service's bucket list and the regional requests of
// cloud-file mode, bucket creation and bucket information, on the fake service.

#include "DZRemoteFile/DZRFRequestAPI.h"
#include "backends/VendorS3TestSupport.h"
#include "support/RefusedCurlSetUp.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dzrf_test;

namespace {

// Fixture for the OSS tests: Make() builds an object, the test calls Init() on it itself, and
// Requests() then shows what reached the fake service. Regions learnt from the bucket list are
// kept for the whole process, so they are reset on both sides of a test. Otherwise a region found
// by one test would answer the next one's lookup and change its request counts.
class OssService : public ::testing::Test {
protected:
    void SetUp() override { ResetRegionCache(); }
    void TearDown() override { ResetRegionCache(); }

    // Returns an object on which Init() has not been called yet, so a test can also check an
    // Init() that has to fail. 23 is the type number for which GetRemoteFileInstance returns a
    // DZRFAliCloud.
    std::unique_ptr<TestOSS> Make(const std::string& root, const std::string& account = kOssAccount)
    {
        return std::make_unique<TestOSS>(23, account, kSecret, root, 1, 0);
    }
    // Filters the recorded requests into a new vector and keeps their order, so [0] is the oldest
    // since the last clearRequests() and back() the newest. The result is a copy and survives a
    // later clear.
    std::vector<RecordedRequest> Requests(const std::string& method) const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : m_oService.https().requests())
            if (request.method == method)
                found.push_back(request);
        return found;
    }

    ScopedConfigStore m_oConfig{""};
    // One fake answers under both host names, so only the Host header of a recorded request tells
    // whether it went to the general endpoint or to the Beijing one.
    FakeVendorS3 m_oService{FakeVendorS3::Dialect::AliCloud, {kOssEndpoint, kOssBeijing}, kAccessKey, kSecret};
};

TEST_F(OssService, ObjectsShareOneEngineWithTheOssHeaderNames)
{
    auto first = Make("");
    auto second = Make("");
    ASSERT_TRUE(first->Init()) << first->GetLastErrorText();
    ASSERT_TRUE(second->Init());
    // Borrowed, not owned: the engine lives only as long as an initialized object holds it, so the
    // pointer must not be used after both resets below.
    DZRFRequestAPI* engine = first->Engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(second->Engine(), engine);
    EXPECT_EQ(DZRFAliCloud::GetInitializeCount(), 2);
    EXPECT_EQ(engine->GetRequestKind(), 0);
    EXPECT_EQ(engine->m_sDateHeaderName, "");
    EXPECT_EQ(engine->m_sAclHeaderName, "x-oss-object-acl");
    EXPECT_EQ(engine->m_sAuthorizationPrefix, "Authorization: OSS");
    EXPECT_EQ(engine->m_sCopySourceHeaderName, "x-oss-copy-source");
    EXPECT_EQ(engine->m_sMetadataDirectiveHeaderName, "x-oss-metadata-directive");
    EXPECT_EQ(engine->m_sRequestIdHeaderName, "x-oss-request-id");
    EXPECT_EQ(engine->m_sRequestId2HeaderName, "x-oss-id-2");
    EXPECT_EQ(engine->m_sVendorHeaderPrefix, "x-oss-");
    EXPECT_EQ(first->GetMetaPrefix(), "x-oss-meta-");
    // Two Init() calls made the count 2. The first reset lowers it to 1 and the engine stays; the
    // second brings it to 0 and the engine goes.
    first.reset();
    EXPECT_TRUE(DZRFAliCloud::HasSharedEngine());
    second.reset();
    EXPECT_FALSE(DZRFAliCloud::HasSharedEngine());
    EXPECT_EQ(DZRFAliCloud::GetInitializeCount(), 0);
    {
        // The refusal lasts until the end of this block, which is why the same factory call
        // succeeds just after it. A count left at 1 here would keep the engine from ever being
        // released by the last object.
        RefusedCurlSetUp curl;
        EXPECT_EQ(DZBaseRemoteFile::GetRemoteFileInstance(23, kOssAccount, kSecret, "", 1, 0), nullptr);
        EXPECT_EQ(DZRFAliCloud::GetInitializeCount(), 0) << "a failed set-up gives its count back";
    }
    std::unique_ptr<DZBaseRemoteFile> made(DZBaseRemoteFile::GetRemoteFileInstance(23, kOssAccount, kSecret, "", 1, 0));
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<DZRFAliCloud*>(made.get()), nullptr);
}

TEST_F(OssService, EndpointAndUrlStyle)
{
    const std::string outside = "https://" + m_oService.loopbackHost() + "//" + kAccessKey;
    // With host style 0 the server decides: the OSS names give URI style 0, the loopback server
    // gives 1. Styles 1 and 2 override that in either direction: 1 gives 1 inside the domain, 2
    // gives 0 outside it. Whether the object counts as inside the domain depends on the server
    // alone, never on the setting.
    const struct {
        std::string account;
        int hostStyle;  // "nCloudHostURIStyle"
        int uriStyle;
        bool ossDomain;
    } cases[] = {
        {std::string("//") + kAccessKey, 0, 0, true},  // the public endpoint
        {kOssAccount, 0, 0, true},
        {outside, 0, 1, false},
        {kOssAccount, 1, 1, true},
        {outside, 2, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account + " style " + std::to_string(c.hostStyle));
        // The style is a static member shared by the remote file objects, so it is set before the
        // object is made and held by a scoped object that lives for one pass of the loop.
        ScopedSetting<int32_t> style(DZBaseRemoteFile::m_giHostURIStyle, c.hostStyle);
        auto object = Make("", c.account);
        ASSERT_TRUE(object->Init()) << object->GetLastErrorText();
        EXPECT_EQ(object->UriStyle(), c.uriStyle);
        EXPECT_EQ(object->IsInOssDomain(), c.ossDomain);
        // Only an account that starts with "//" names no server, so only that row can show the
        // default endpoint being filled in.
        if (c.account.starts_with("//")) {
            EXPECT_EQ(object->GetCurrentServer(), DZRFAliCloud::kPublicEndpoint);
        }
    }
}

TEST_F(OssService, RegionFromTheBucketListThenRegionalRequestsInCloudFileMode)
{
    // A second bucket with another region stands in the list, so the right answer has to come from
    // matching the name and not from taking the first entry.
    m_oService.addBucket("other", "oss-cn-hangzhou");
    m_oService.addBucket("data", "oss-cn-beijing");
    m_oService.putObject("data", "a", FakeVendorS3::Object("abc"));
    // Given in upper case on purpose: the root folder is lowered to "data" before it is looked up
    // in the bucket list.
    auto object = Make("Data");
    ASSERT_TRUE(object->Init()) << object->GetLastErrorText();
    EXPECT_EQ(object->RootFolder(), "data");
    EXPECT_EQ(object->GetRegion(), "oss-cn-beijing");
    ASSERT_EQ(Requests("GET").size(), 1u) << "one bucket list, no request of the bucket's own";
    EXPECT_EQ(Requests("GET")[0].header("Host"), kOssEndpoint);
    EXPECT_EQ(object->GetLastErrorCode(), 0u);

    // Cached for the process: a second object asks nothing.
    m_oService.https().clearRequests();
    auto again = Make("data");
    ASSERT_TRUE(again->Init());
    EXPECT_EQ(again->GetRegion(), "oss-cn-beijing");
    // Starts as "x" so that the empty result proves the call wrote to it. An empty bucket name
    // counts as success with no region.
    std::string region = "x";
    EXPECT_TRUE(again->GetLocation("", region, false, false));
    EXPECT_EQ(region, "");
    // A name the list does not hold is also answered with true and an empty region, and without
    // fetching the list again, as the request count of 0 below shows.
    EXPECT_TRUE(again->GetLocation("unknown", region, true, false));
    EXPECT_EQ(region, "");
    EXPECT_EQ(m_oService.https().requestCount(), 0u);

    again->SetCloudFileMode(true);
    DZRFInfo info;
    ASSERT_TRUE(again->GetRemoteFileInfo("a", info)) << again->GetLastErrorText();
    ASSERT_EQ(Requests("HEAD").size(), 1u);
    // In cloud-file mode the cached region becomes part of the host: bucket "data" in
    // oss-cn-beijing is asked at its Beijing name and no longer at the general endpoint.
    EXPECT_EQ(Requests("HEAD")[0].header("Host"), std::string("data.") + kOssBeijing);
    EXPECT_EQ(m_oService.signatureFailures(), 0) << m_oService.lastStringToSign();

    // A bucket the list does not hold has no region, and Init still succeeds.
    auto missing = Make("nowhere");
    ASSERT_TRUE(missing->Init());
    EXPECT_EQ(missing->GetRegion(), "");
    EXPECT_EQ(missing->GetLastErrorCode(), 0u);
}

TEST_F(OssService, AServerOutsideTheDomainNeverLooksUpRegions)
{
    // The bucket does exist with a region, so the empty region below means that nobody asked, not
    // that nothing was found.
    m_oService.addBucket("data", "oss-cn-beijing");
    auto object = Make("data", "https://" + m_oService.loopbackHost() + "//" + kAccessKey);
    ASSERT_TRUE(object->Init());
    EXPECT_EQ(m_oService.https().requestCount(), 0u);
    EXPECT_EQ(object->GetRegion(), "");

    DZRFInfo info;
    ASSERT_TRUE(object->GetRootFolderInfo("data", info)) << object->GetLastErrorText();
    EXPECT_TRUE(Requests("HEAD").empty()) << "no bucket HEAD outside the domain";

    DZRFInfo settings;
    // A region is asked for on purpose. On a server outside the domain it must not change the host
    // the creation goes to.
    settings.m_PropertyMap["bucket-region"] = "oss-cn-beijing";
    ASSERT_TRUE(object->CreateRootFolder("fresh", settings)) << object->GetLastErrorText();
    ASSERT_EQ(Requests("PUT").size(), 1u);
    EXPECT_EQ(Requests("PUT")[0].header("Host"), m_oService.loopbackHost()) << "no regional endpoint";
    EXPECT_EQ(Requests("PUT")[0].path, "/fresh") << "path style";
    EXPECT_EQ(m_oService.signatureFailures(), 0) << m_oService.lastStringToSign();
}

TEST_F(OssService, BucketCreation)
{
    m_oService.addBucket("taken", "oss-cn-hangzhou");
    auto object = Make("");
    ASSERT_TRUE(object->Init());

    m_oService.https().clearRequests();
    // "Taken" is refused because of the existing "taken": the name is lowered first, then checked,
    // and the creation request is never sent.
    EXPECT_FALSE(object->CreateRootFolder("Taken"));
    EXPECT_EQ(object->GetLastErrorCode(), 975u);
    EXPECT_EQ(object->GetLastErrorText(), "CreateRootFolder() failed, RootFolder already exists");
    EXPECT_TRUE(Requests("PUT").empty());

    ASSERT_TRUE(object->CreateRootFolder("Plain")) << object->GetLastErrorText();
    ASSERT_EQ(Requests("PUT").size(), 1u);
    // Copied, not bound by reference: Requests() returns a temporary vector that is gone at the
    // end of this statement.
    const RecordedRequest create = Requests("PUT")[0];
    EXPECT_EQ(create.header("Host"), std::string("plain.") + kOssEndpoint);
    // Compared byte for byte, including the blanks between the elements and the one before the
    // last bracket, which XML allows in an end tag. "Standard" is the class used when the settings
    // name none.
    EXPECT_EQ(create.body, "<CreateBucketConfiguration> <StorageClass>Standard</StorageClass> </CreateBucketConfiguration >");
    EXPECT_FALSE(create.hasHeader("x-oss-object-acl"));
    EXPECT_FALSE(create.hasHeader("x-oss-acl"));
    EXPECT_EQ(m_oService.bucket("plain").storageClass, "Standard");

    // The region of a "location" document picks the regional endpoint; the class is taken as given.
    m_oService.https().clearRequests();
    DZRFInfo settings;
    settings.m_PropertyMap["location"] = "<?xml version=\"1.0\"?><LocationConstraint>oss-cn-beijing</LocationConstraint>";
    settings.m_PropertyMap["storageclass"] = "IA";
    settings.m_PropertyMap["acl"] = "public-read";
    ASSERT_TRUE(object->CreateRootFolder("north", settings)) << object->GetLastErrorText();
    const auto puts = Requests("PUT");
    // The creation has to be the first PUT, since the ACL can only be set on a bucket that exists.
    // Further PUTs carry the settings, so at least two are expected.
    ASSERT_GE(puts.size(), 2u);
    EXPECT_EQ(puts[0].header("Host"), std::string("north.") + kOssBeijing);
    EXPECT_EQ(m_oService.bucket("north").location, "oss-cn-beijing");
    EXPECT_EQ(m_oService.bucket("north").storageClass, "IA");
    EXPECT_EQ(m_oService.bucket("north").subResources.at("acl"), "public-read") << "the settings follow";
    for (const RecordedRequest& request : puts)
        EXPECT_NE(request.query, "location") << "a bucket's region is never written back";

    // A class name too long for the creation body is refused, nothing sent.
    m_oService.https().clearRequests();
    DZRFInfo huge;
    huge.m_PropertyMap["storageclass"] = std::string(1000, 'A');
    EXPECT_FALSE(object->CreateRootFolder("huge", huge));
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    EXPECT_TRUE(Requests("PUT").empty());
    EXPECT_EQ(m_oService.signatureFailures(), 0) << m_oService.lastStringToSign();
}

TEST_F(OssService, RangedPartCopiesNameTheOssCopyHeaders)
{
    m_oService.addBucket("data", "oss-cn-hangzhou");
    // The blank and the percent sign in the key show whether the copy source is encoded for the
    // header: the fake decodes it and has to arrive at this very name.
    m_oService.putObject("data", "src/a b%.bin", FakeVendorS3::Object("0123456789"));
    auto object = Make("data");
    ASSERT_TRUE(object->Init());
    EXPECT_TRUE(object->IsSupportRemoteCopyFileByOneRange());
    // The order matters: the target is opened for writing, then the multipart upload is started,
    // and only then can a part be copied into it.
    ASSERT_TRUE(object->OpenFile("data/dst.bin", 0x400 | 2, 0)) << object->GetLastErrorText();
    ASSERT_TRUE(object->InitMulitpartUpload()) << object->GetLastErrorText();
    std::string etag;
    // Offset 2 and length 5 become the inclusive range 2 to 2 + 5 - 1 = 6, hence "bytes=2-6"
    // below.
    ASSERT_TRUE(object->CopySinglePart("data/src/a b%.bin", 0, 2, 5, 0, etag)) << object->GetLastErrorText();
    EXPECT_FALSE(etag.empty());
    // Kept in a named vector because the reference taken below points into it.
    const auto puts = Requests("PUT");
    ASSERT_FALSE(puts.empty());
    const RecordedRequest& copy = puts.back();
    EXPECT_EQ(copy.header("x-oss-copy-source"), "/data/src/a b%.bin") << "as the fake's server decodes it";
    EXPECT_EQ(copy.header("x-oss-copy-source-range"), "bytes=2-6");
    // The engine takes its header names from settings, so a single x-amz- header would mean that
    // one of them was not replaced by its OSS name.
    for (const auto& [name, value] : copy.headers)
        EXPECT_FALSE(name.starts_with("x-amz-")) << name;
    EXPECT_EQ(m_oService.signatureFailures(), 0) << m_oService.lastStringToSign();
    // The upload is never completed, so the object is told that its state is not good before it is
    // destroyed.
    object->SetGoodStatus(false);
}

TEST_F(OssService, TokenModeAccountsAreRefused)
{
    // The account part names a role instead of a key. Init() refuses it on its own, before
    // anything is sent to the service.
    auto object = Make("data", std::string("https://") + kOssEndpoint + "//IAMrole");
    EXPECT_FALSE(object->Init());
    EXPECT_EQ(object->GetLastErrorCode(), 44077u);
    EXPECT_EQ(m_oService.https().requestCount(), 0u);
}

}  // namespace
