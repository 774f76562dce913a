// OSS object and bucket settings on the fake service: the bucket's thirteen properties read in
// order (absent ones skipped, rule-less documents left out, the ACL as its grant, the storage
// class of bucketInfo), written back to a new bucket without its location, object ACLs and tags,
// and the skip settings.

#include "backends/VendorS3TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dzrf_test;

namespace {

class OssProperties : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetRegionCache();
        m_oService.addBucket("data", "oss-cn-hangzhou");
        m_pObject = std::make_unique<TestOSS>(23, kOssAccount, kSecret, "data", 1, 0);
        ASSERT_TRUE(m_pObject->Init()) << m_pObject->GetLastErrorText();
        m_oService.https().clearRequests();
    }
    void TearDown() override { ResetRegionCache(); }

    std::vector<std::string> Queries(const std::string& method) const
    {
        std::vector<std::string> found;
        for (const RecordedRequest& request : m_oService.https().requests())
            if (request.method == method)
                found.push_back(request.query);
        return found;
    }

    FakeClock m_oClock;
    ScopedConfigStore m_oConfig{""};
    FakeVendorS3 m_oService{FakeVendorS3::Dialect::AliCloud, {kOssEndpoint}, kAccessKey, kSecret};
    std::unique_ptr<TestOSS> m_pObject;
};

TEST_F(OssProperties, BucketSettingsReadInOrderAndGivenToANewBucket)
{
    m_oService.setBucketProperty("data", "acl", "public-read");
    m_oService.setBucketProperty("data", "cors", "<CORSConfiguration><CORSRule/></CORSConfiguration>");
    m_oService.setBucketProperty("data", "logging", "<BucketLoggingStatus></BucketLoggingStatus>");
    m_oService.setBucketProperty("data", "versioning", "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>");
    m_oService.setBucketProperty("data", "tagging", "<Tagging><TagSet><Tag><Key>k</Key><Value>v</Value></Tag></TagSet></Tagging>");

    DZRFInfo info;
    ASSERT_TRUE(m_pObject->GetRootFolderInfo("data", info)) << m_pObject->GetLastErrorText();
    EXPECT_EQ(Queries("GET"), (std::vector<std::string>{"acl", "bucketInfo", "cors", "encryption", "lifecycle",
                                                         "location", "logging", "policy", "referer", "requestPayment",
                                                         "tagging", "versioning", "website"}));
    EXPECT_EQ(Queries("HEAD").size(), 1u) << "the bucket's HEAD inside the domain";
    const auto& properties = info.m_PropertyMap;
    EXPECT_EQ(properties.at("acl"), "public-read");
    EXPECT_EQ(properties.at("storageclass"), "Standard");
    EXPECT_EQ(properties.count("bucketInfo"), 0u);
    EXPECT_EQ(properties.count("encryption"), 0u) << "absent";
    EXPECT_EQ(properties.count("logging"), 0u) << "a document without a rule";
    EXPECT_NE(properties.at("location").find("oss-cn-hangzhou"), std::string::npos);
    EXPECT_NE(properties.at("cors").find("CORSRule"), std::string::npos);
    EXPECT_NE(properties.at("versioning").find("Enabled"), std::string::npos);
    EXPECT_NE(properties.at("tagging").find("</TagSet"), std::string::npos);

    m_oService.https().clearRequests();
    ASSERT_TRUE(m_pObject->CreateRootFolder("copy", info)) << m_pObject->GetLastErrorText();
    EXPECT_EQ(Queries("PUT"), (std::vector<std::string>{"", "acl", "cors", "tagging", "versioning"}));
    for (const RecordedRequest& request : m_oService.https().requests()) {
        if (request.method == "PUT" && request.query == "acl") {
            EXPECT_EQ(request.header("x-oss-acl"), "public-read");
            EXPECT_TRUE(request.body.empty());
        }
    }
    const FakeVendorS3::Bucket copy = m_oService.bucket("copy");
    EXPECT_EQ(copy.location, "oss-cn-hangzhou");
    EXPECT_EQ(copy.subResources.at("acl"), "public-read");
    EXPECT_EQ(copy.subResources.at("cors"), properties.at("cors"));
    EXPECT_EQ(m_oService.signatureFailures(), 0) << m_oService.lastStringToSign();
}

TEST_F(OssProperties, ObjectAclAndTags)
{
    FakeVendorS3::StoredObject stored = FakeVendorS3::Object("x");
    stored.subResources["tagging"] = "<Tagging><TagSet><Tag><Key>team</Key><Value>ops</Value></Tag></TagSet></Tagging>";
    m_oService.putObject("data", "o", stored);
    m_pObject->SetSkipGetObjectPropertiesFlag(0);

    DZRFInfo info;
    info.m_PropertyMap["tagging-count"] = "0";
    ASSERT_TRUE(m_pObject->GetRemoteFileExtraInfo("o", info)) << m_pObject->GetLastErrorText();
    EXPECT_EQ(Queries("GET"), (std::vector<std::string>{"acl"})) << "no tag request without tags";
    EXPECT_EQ(info.m_PropertyMap.at("acl"), "default") << "a valid ACL both ways";

    m_oService.https().clearRequests();
    info.m_PropertyMap["tagging-count"] = "1";
    ASSERT_TRUE(m_pObject->GetRemoteFileExtraInfo("o", info));
    EXPECT_EQ(Queries("GET"), (std::vector<std::string>{"tagging", "acl"}));
    EXPECT_EQ(info.m_TagMap.at("team"), "ops");

    const struct {
        const char* acl;
        bool sent;
    } acls[] = {{"default", true}, {"public-read-write", true}, {"authenticated-read", false}, {"", false}};
    for (const auto& c : acls) {
        SCOPED_TRACE(c.acl);
        m_oService.https().clearRequests();
        DZRFInfo settings;
        settings.m_PropertyMap["acl"] = c.acl;
        ASSERT_TRUE(m_pObject->SetRemoteFileExtraInfo("o", settings));
        ASSERT_EQ(Queries("PUT").size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(m_oService.https().requests()[0].header("x-oss-object-acl"), c.acl);
            EXPECT_EQ(m_oService.object("data", "o").subResources.at("acl"), c.acl);
        }
    }
    EXPECT_EQ(m_oService.signatureFailures(), 0) << m_oService.lastStringToSign();
}

TEST_F(OssProperties, SkipSettingsAndFailures)
{
    m_oService.putObject("data", "o", FakeVendorS3::Object("x"));
    DZRFInfo settings;
    settings.m_PropertyMap["acl"] = "private";
    settings.m_PropertyMap["cors"] = "";

    m_pObject->SetSkipGetObjectPropertiesFlag(2);
    m_pObject->SetSkipSetObjectPropertiesFlag(2);
    DZRFInfo info;
    ASSERT_TRUE(m_pObject->GetRemoteFileExtraInfo("", info));
    ASSERT_TRUE(m_pObject->SetRemoteFileExtraInfo("", settings));
    EXPECT_EQ(m_oService.https().requestCount(), 0u) << "bit 2 skips the bucket";
    ASSERT_TRUE(m_pObject->GetRemoteFileExtraInfo("o", info));
    ASSERT_TRUE(m_pObject->SetRemoteFileExtraInfo("o", settings));
    EXPECT_EQ(Queries("GET"), (std::vector<std::string>{"acl"})) << "objects are unaffected";
    EXPECT_EQ(Queries("PUT"), (std::vector<std::string>{"acl"})) << "an empty cors sends nothing";

    // An object's failed property fails the call; a bucket's is logged and passed over.
    m_pObject->SetSkipGetObjectPropertiesFlag(0);
    m_oService.https().on("GET", "/o",
                          FakeResponse{403, {{"Content-Type", "application/xml"}}, "<Error><Code>AccessDenied</Code></Error>"});
    EXPECT_FALSE(m_pObject->GetRemoteFileExtraInfo("o", info));
    m_oService.https().on("GET", "/",
                          FakeResponse{403, {{"Content-Type", "application/xml"}}, "<Error><Code>AccessDenied</Code></Error>"});
    EXPECT_TRUE(m_pObject->GetRemoteFileExtraInfo("", info));
}

}  // namespace
