// S3 tags, ACLs and bucket configurations against the real peers on loopback: s3rver (tags
// work, object ACL writes are not implemented) and Swift's s3api (tag writes are not, bucket
// ACLs are), the bucket listing both answer to sub-resources they do not know, the owner id, a
// bucket's ACL read and given to a new bucket, and the ACL reset of a bucket.

#include "S3TestSupport.h"

#include "support/CurlFetch.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace dzrf_test;

namespace {

struct PropertiesPeerCase {
    const char* name;
    const char* peer;
    int signatureV4;  // "nCloudAWSV4": 0 never V4, 1 where the server takes it
    const char* accessKey;
    const char* secret;
};

void PrintTo(const PropertiesPeerCase& peerCase, std::ostream* os)
{
    *os << peerCase.name;
}

constexpr const char* kAllUsers = "http://acs.amazonaws.com/groups/global/AllUsers";

// An ACL that gives the owner full control and everyone read access.
std::string PublicReadAcl(const std::string& owner)
{
    return "<AccessControlPolicy xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Owner><ID>" + owner +
           "</ID></Owner><AccessControlList><Grant><Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:type=\"CanonicalUser\"><ID>" + owner + "</ID></Grantee><Permission>FULL_CONTROL</Permission></Grant>"
           "<Grant><Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"Group\"><URI>" +
           kAllUsers + "</URI></Grantee><Permission>READ</Permission></Grant></AccessControlList>"
           "</AccessControlPolicy>";
}

class S3PropertiesPeer : public ::testing::TestWithParam<PropertiesPeerCase> {
protected:
    void SetUp() override
    {
        m_iPort = PeerPort(GetParam().peer);
        if (m_iPort == 0)
            GTEST_SKIP() << "peers run only under ctest";
        ResetS3Caches();
    }
    void TearDown() override { ResetS3Caches(); }

    bool OnSwift() const { return std::string(GetParam().peer) == "swift"; }
    std::string Server() const { return "http://127.0.0.1:" + std::to_string(m_iPort); }
    std::unique_ptr<TestS3> Object(const std::string& bucket)
    {
        auto object = std::make_unique<TestS3>(2, Server() + "//" + GetParam().accessKey, GetParam().secret, bucket,
                                               13, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        return object;
    }
    // A bucket of this case, made empty (the cases of one peer share its store).
    std::unique_ptr<TestS3> FreshBucket(const std::string& base)
    {
        std::string name = base + "-" + GetParam().name;
        for (char& c : name)
            c = c == '_' ? '-' : static_cast<char>(tolower(c));
        auto maker = Object("");
        int status = 0;
        EXPECT_TRUE(maker->GetRootFolderStatus(name, status)) << maker->GetLastErrorText();
        if (status == 1) {
            EXPECT_TRUE(maker->DeleteRemoteFolder("")) << maker->GetLastErrorText();
            EXPECT_TRUE(maker->DeleteRootFolder(name)) << maker->GetLastErrorText();
        }
        EXPECT_TRUE(maker->CreateRootFolder(name)) << maker->GetLastErrorText();
        return Object(name);
    }
    // The read ACL of a container, as the Swift API shows it.
    std::string ContainerAcl(const std::string& container) const
    {
        const std::string base = Server();
        const CurlList credentials{"X-Auth-User: test:tester", "X-Auth-Key: testing"};
        const CurlResult auth = CurlFetch(base + "/auth/v1.0", [&credentials](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, credentials.get());
        });
        const CurlList token{"X-Auth-Token: " + auth.header("X-Auth-Token")};
        const CurlResult head = CurlFetch(base + "/v1/AUTH_test/" + container, [&token](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, token.get());
        });
        EXPECT_EQ(head.status, 204) << head.headers;
        return head.header("X-Container-Read");
    }
    static bool Put(TestS3& object, std::string name, const std::string& data)
    {
        std::string hash;
        std::string etag;
        if (object.GetHashType() == 2)
            hash = Base64Of(Sha256(data));
        return object.SendRemoteFile(data.data(), "", 0, data.size(), name, hash, 0, etag);
    }

    ScopedConfigStore m_oConfig{""};
    ScopedSetting<int32_t> m_oSignatureV4{DZBaseRemoteFile::m_giSignatureV4, GetParam().signatureV4};
    int m_iPort = 0;
};

TEST_P(S3PropertiesPeer, ObjectTagsAndAcl)
{
    auto s3 = FreshBucket("props-object");
    ASSERT_TRUE(Put(*s3, "tagged", "data")) << s3->GetLastErrorText();

    const std::string tags = "<Tagging><TagSet><Tag><Key>project</Key><Value>blue green</Value></Tag></TagSet>"
                             "</Tagging>";
    const bool tagged = s3->SetProperties("tagged", "tagging", tags);
    const uint64_t tagCode = s3->GetLastErrorCode();
    DZRFInfo info;
    info.m_PropertyMap["tagging-count"] = "1";  // neither peer reports the count in a HEAD reply
    ASSERT_TRUE(s3->GetRemoteFileExtraInfo("tagged", info)) << s3->GetLastErrorText();
    if (OnSwift()) {
        EXPECT_FALSE(tagged);
        EXPECT_EQ(tagCode, 44085u) << "NotImplemented";
        EXPECT_TRUE(info.m_TagMap.empty()) << "Swift answers every tag read with an empty set";
    } else {
        EXPECT_TRUE(tagged);
        EXPECT_EQ(info.m_TagMap, (std::map<std::string, std::string>{{"project", "blue green"}}));
    }
    EXPECT_EQ(info.m_PropertyMap.count("acl"), 0u) << "object ACLs are not read by default";

    // Object ACLs when asked for: read, and written back to a server that does not take them.
    s3->SetSkipGetObjectPropertiesFlag(0);
    ASSERT_TRUE(s3->GetRemoteFileExtraInfo("tagged", info)) << s3->GetLastErrorText();
    ASSERT_EQ(info.m_PropertyMap.count("acl"), 1u);
    EXPECT_NE(info.m_PropertyMap["acl"].find("<AccessControlPolicy"), std::string::npos) << info.m_PropertyMap["acl"];
    if (!OnSwift()) {
        EXPECT_NE(info.m_PropertyMap["acl"].find("<ID>123456789000</ID>"), std::string::npos);
    }
    EXPECT_TRUE(s3->SetRemoteFileExtraInfo("tagged", info)) << s3->GetLastErrorText();
    EXPECT_EQ(s3->GetLastErrorCode(), 44085u) << "NotImplemented";
    DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
    EXPECT_EQ(TestS3::NotImplementedACLServers().size(), 1u) << "later object writes send nothing";
}

TEST_P(S3PropertiesPeer, BucketConfigurationsAndOwner)
{
    auto s3 = FreshBucket("props-bucket");
    DZRFInfo info;
    ASSERT_TRUE(s3->GetRemoteFileExtraInfo("", info)) << s3->GetLastErrorText();
    EXPECT_EQ(info.m_PropertyMap.count("acl"), OnSwift() ? 1u : 0u) << "s3rver: NotImplemented, no ACL";
    for (const auto& [property, text] : info.m_PropertyMap)
        EXPECT_EQ(text.find("<ListBucketResult"), std::string::npos) << property << " is a bucket listing: " << text;
    // What each answers with a listing of the bucket.
    const std::vector<std::string> listed =
        OnSwift() ? std::vector<std::string>{"accelerate", "lifecycle", "publicAccessBlock", "encryption", "object-lock"}
                  : std::vector<std::string>{"accelerate", "logging", "versioning"};
    for (const std::string& property : listed)
        EXPECT_EQ(info.m_PropertyMap.count(property), 0u) << property;

    const std::string owner = s3->GetOwnerID();
    EXPECT_FALSE(owner.empty()) << s3->GetLastErrorText();
    if (!OnSwift()) {
        EXPECT_EQ(owner, "123456789000");
    }
}

TEST_P(S3PropertiesPeer, BucketAclGoesToANewBucket)
{
    if (!OnSwift())
        GTEST_SKIP() << "s3rver does not implement bucket ACLs";
    // Swift's s3api keeps a bucket's ACL as the container's read and write ACLs, and reads every
    // bucket's ACL back as private: the container shows what a write did.
    auto source = FreshBucket("props-acl-from");
    DZRFInfo info;
    ASSERT_TRUE(source->GetRootFolderInfo(source->GetRootFolder(), info)) << source->GetLastErrorText();
    ASSERT_NE(info.m_PropertyMap["acl"].find("<Permission>FULL_CONTROL</Permission>"), std::string::npos)
        << info.m_PropertyMap["acl"];

    auto target = FreshBucket("props-acl-to");
    const std::string name = target->GetRootFolder();
    ASSERT_TRUE(target->DeleteRootFolder(name)) << target->GetLastErrorText();
    ASSERT_TRUE(target->CreateRootFolder(name, info)) << target->GetLastErrorText();
    EXPECT_EQ(ContainerAcl(name), ".") << "the record's private ACL was applied";

    // A public ACL, then the reset to the canned private one.
    const std::string owner = target->GetOwnerID();
    ASSERT_EQ(owner, "test:tester") << target->GetLastErrorText();
    ASSERT_TRUE(target->SetProperties("", "acl", PublicReadAcl(owner))) << target->GetLastErrorText();
    EXPECT_EQ(ContainerAcl(name), ".r:*,.rlistings");
    ASSERT_TRUE(target->ResetACL("")) << target->GetLastErrorText();
    EXPECT_EQ(ContainerAcl(name), ".");
}

const PropertiesPeerCase kPropertiesCases[] = {
    {"s3rver_V2", "s3rver", 0, "S3RVER", "S3RVER"},
    {"swift_V2", "swift", 0, "test:tester", "testing"},
    {"swift_V4", "swift", 1, "test:tester", "testing"},
};

INSTANTIATE_TEST_SUITE_P(Both, S3PropertiesPeer, ::testing::ValuesIn(kPropertiesCases),
                         [](const ::testing::TestParamInfo<PropertiesPeerCase>& info) { return info.param.name; });

}  // namespace
