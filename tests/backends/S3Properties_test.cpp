// S3 tags, ACLs and bucket configurations against a scripted loopback service: the 19-request
// walk over a bucket with stored, filtered, absent and failing configurations, tag reads, the
// skip flags, writes with their digests and the owner rewrite, the server that does not take
// object ACLs, the owner id and its cache, and the ACL reset over a folder tree.

#include "S3TestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

constexpr const char* kOwner = "75aa57f09aa0c8caeab4f8c24e99d10f8e7faeebf76c078efc7c6caea54ba06a";

std::string OwnerListing(const std::string& owner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListAllMyBucketsResult><Owner><ID>" + owner +
           "</ID><DisplayName>me</DisplayName></Owner><Buckets><Bucket><Name>bkt</Name>"
           "<CreationDate>2024-01-02T03:04:05.000Z</CreationDate></Bucket></Buckets></ListAllMyBucketsResult>";
}

constexpr const char* kGrants =
    "<AccessControlList><Grant><Grantee xsi:type=\"Group\"><URI>http://acs.amazonaws.com/groups/global/AllUsers"
    "</URI></Grantee><Permission>READ</Permission></Grant></AccessControlList></AccessControlPolicy>";

// An ACL as read: its owner with a display name.
std::string Acl(const std::string& owner)
{
    return "<AccessControlPolicy><Owner><ID>" + owner + "</ID><DisplayName>them</DisplayName></Owner>" + kGrants;
}

// The same ACL as written for the account of owner.
std::string WrittenAcl(const std::string& owner)
{
    return "<AccessControlPolicy><Owner><ID>" + owner + "</ID></Owner>" + kGrants;
}

std::string TagSet(const std::vector<std::pair<std::string, std::string>>& tags)
{
    std::string xml = "<Tagging><TagSet>";
    for (const auto& [key, value] : tags)
        xml += "<Tag><Key>" + key + "</Key><Value>" + value + "</Value></Tag>";
    return xml + "</TagSet></Tagging>";
}

class S3Properties : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetS3Caches();
        m_oServer.onDefault([this](const RecordedRequest& request) {
            std::lock_guard<std::mutex> lock(m_oMutex);
            const auto query = ParseQuery(request.query);
            if (request.path == "/")
                return m_oOwnerReply;
            if (request.method == "GET" && (query.count("delimiter") != 0 || query.count("prefix") != 0))
                return m_oBucket.List(request);
            if (request.method == "DELETE")
                return m_oBucket.DeleteOne(request, "bkt");
            const std::string key = request.method + " " + request.path + "?" + request.query;
            const auto scripted = m_oReplies.find(key);
            if (scripted != m_oReplies.end())
                return scripted->second;
            return request.method == "GET" ? S3Error(404, "NoSuchKey") : Text(200, "");
        });
    }
    void TearDown() override { ResetS3Caches(); }

    std::unique_ptr<TestS3> Object(bool v4 = false, const std::string& bucket = "bkt")
    {
        ScopedSetting<int32_t> version(DZBaseRemoteFile::m_giSignatureV4, v4 ? 2 : 0);
        auto object = std::make_unique<TestS3>(15, m_oServer.baseUrl() + "//AKID", "SECRET", bucket, 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(0);
        m_oServer.clearRequests();
        return object;
    }
    void Reply(const std::string& request, FakeResponse response)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oReplies[request] = std::move(response);
    }
    void OwnerReply(FakeResponse response)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oOwnerReply = std::move(response);
    }
    std::vector<RecordedRequest> Sent(const std::string& method = "") { return SentTo(m_oServer, method); }
    // What the requests of one method asked for: path and query.
    std::vector<std::string> Asked(const std::string& method)
    {
        std::vector<std::string> asked;
        for (const RecordedRequest& request : Sent(method))
            asked.push_back(request.path + "?" + request.query);
        return asked;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock{1700000000};
    FakeHttpServer m_oServer;
    std::mutex m_oMutex;
    std::map<std::string, FakeResponse> m_oReplies;
    FakeResponse m_oOwnerReply = Xml(200, OwnerListing(kOwner));
    FakeBucket m_oBucket;
};

TEST_F(S3Properties, BucketConfigurationsAreWalkedInOrder)
{
    const std::string policy = "{\"Version\":\"2012-10-17\",\"Statement\":[]}";
    Reply("GET /bkt?acl", Xml(200, Acl("a")));
    Reply("GET /bkt?policy", Text(200, policy));
    Reply("GET /bkt?cors", Xml(200, "<CORSConfiguration/>"));
    Reply("GET /bkt?accelerate", Xml(200, "<AccelerateConfiguration/>"));
    Reply("GET /bkt?versioning", Xml(200, "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>"));
    Reply("GET /bkt?analytics", Xml(200, "<ListBucketAnalyticsConfigurationResult/>"));
    Reply("GET /bkt?logging",
          Xml(200, "<?xml version=\"1.0\"?>\n<ListBucketResult><Name>bkt</Name><Contents><Key>k</Key></Contents>"
                   "</ListBucketResult>"));
    Reply("GET /bkt?lifecycle", S3Error(404, "NoSuchLifecycleConfiguration"));
    Reply("GET /bkt?inventory", S3Error(501, "NotImplemented"));
    Reply("GET /bkt?replication", S3Error(403, "AccessDenied", "no replication for you"));
    auto s3 = Object();
    LogCapture log;
    DZRFInfo info;
    ASSERT_TRUE(s3->GetRemoteFileExtraInfo("", info)) << "a bucket property never fails the read";

    std::vector<std::string> expected;
    for (const std::string& property : DZRFAMZS3::m_gBucketPropertiesList)
        expected.push_back("/bkt?" + property);
    EXPECT_EQ(Asked("GET"), expected);
    ASSERT_EQ(expected.size(), 19u);

    const std::map<std::string, std::string> stored = {
        {"acl", Acl("a")},
        {"policy", policy},
        {"cors", "<CORSConfiguration/>"},
        {"versioning", "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>"},
    };
    EXPECT_EQ(info.m_PropertyMap, stored) << "no empty accelerate or analytics, no listing, nothing absent";
    EXPECT_TRUE(info.m_TagMap.empty());

    // Absent ones (1005, 44085: the unscripted ones answer NoSuchKey) are not logged; the refusal is.
    const auto lines = log.textsStartingWith("getRemoteFileExtraInfo() - get ");
    ASSERT_EQ(lines.size(), 1u) << log.all();
    EXPECT_EQ(lines[0].rfind("getRemoteFileExtraInfo() - get replication for bkt failed, error: ", 0), 0u) << lines[0];
}

TEST_F(S3Properties, ObjectTagsAndAcl)
{
    Reply("GET /bkt/dir/obj?tagging", Xml(200, TagSet({{"project", "blue"}, {"tier", "1"}, {"project", "green"}})));
    Reply("GET /bkt/dir/obj?acl", Xml(200, Acl("a")));
    Reply("GET /bkt/bad/obj?tagging", S3Error(403, "AccessDenied"));
    Reply("GET /bkt/dir/locked?acl", S3Error(403, "AccessDenied"));
    Reply("GET /bkt/dir/plain?acl", S3Error(404, "NoSuchKey"));
    const struct {
        const char* name;
        const char* object;
        const char* tagCount;  // nullptr: no count in the record
        int skip;              // the get flag
        bool result;
        std::vector<std::string> asked;
        std::map<std::string, std::string> tags;
        bool acl;
    } cases[] = {
        {"defaults read the tags only", "dir/obj", "2", 1, true, {"/bkt/dir/obj?tagging"},
         {{"project", "green"}, {"tier", "1"}}, false},
        {"no count, no tag read", "dir/obj", nullptr, 1, true, {}, {}, false},
        {"a count of 0", "dir/obj", "0", 1, true, {}, {}, false},
        {"the ACL when objects are not skipped", "dir/obj", "1", 0, true,
         {"/bkt/dir/obj?tagging", "/bkt/dir/obj?acl"}, {{"project", "green"}, {"tier", "1"}}, true},
        {"a failed tag read reads nothing more", "bad/obj", "1", 0, false, {"/bkt/bad/obj?tagging"}, {}, false},
        {"a failed ACL read fails the object", "dir/locked", nullptr, 0, false, {"/bkt/dir/locked?acl"}, {}, false},
        {"a missing ACL is no failure", "dir/plain", nullptr, 0, true, {"/bkt/dir/plain?acl"}, {}, false},
        {"objects skipped, buckets not", "dir/obj", nullptr, 2, true, {"/bkt/dir/obj?acl"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s3 = Object();
        s3->SetSkipGetObjectPropertiesFlag(c.skip);
        DZRFInfo info;
        if (c.tagCount != nullptr)
            info.m_PropertyMap["tagging-count"] = c.tagCount;
        LogCapture log;
        EXPECT_EQ(s3->GetRemoteFileExtraInfo(c.object, info), c.result);
        EXPECT_EQ(Asked("GET"), c.asked);
        EXPECT_EQ(info.m_TagMap, c.tags);
        EXPECT_EQ(info.m_PropertyMap.count("acl") != 0, c.acl);
        const bool logged = !log.matching("getRemoteFileExtraInfo() - get acl for " + std::string(c.object)).empty();
        EXPECT_EQ(logged, std::string(c.object) == "dir/locked");
    }
}

TEST_F(S3Properties, SkipFlagsAndOutposts)
{
    auto s3 = Object();
    s3->SetSkipGetObjectPropertiesFlag(2);
    s3->SetSkipSetObjectPropertiesFlag(3);
    DZRFInfo info;
    info.m_PropertyMap = {{"acl", Acl("a")}, {"cors", "<CORSConfiguration/>"}};
    EXPECT_TRUE(s3->GetRemoteFileExtraInfo("", info));
    EXPECT_TRUE(s3->SetRemoteFileExtraInfo("", info));
    EXPECT_TRUE(s3->SetRemoteFileExtraInfo("obj", info));
    EXPECT_EQ(m_oServer.requestCount(), 0u);

    // Nothing is read or written on S3 on Outposts, whatever the flags.
    TestS3 outposts(2, std::string(kOutpostsHost) + "//AKID", "SECRET", "", 7, 1);
    outposts.SetSkipGetObjectPropertiesFlag(0);
    info.m_PropertyMap["tagging-count"] = "3";
    EXPECT_TRUE(outposts.GetRemoteFileExtraInfo("", info));
    EXPECT_TRUE(outposts.GetRemoteFileExtraInfo("obj", info));
    EXPECT_TRUE(outposts.SetRemoteFileExtraInfo("", info));
    EXPECT_TRUE(outposts.SetRemoteFileExtraInfo("obj", info));
    EXPECT_EQ(m_oServer.requestCount(), 0u);
}

TEST_F(S3Properties, BucketWritesCarryDigestsAndTheAccountsOwner)
{
    Reply("PUT /bkt?lifecycle", S3Error(400, "MalformedXML"));
    Reply("PUT /bkt?website", S3Error(501, "NotImplemented"));
    DZRFInfo info;
    info.m_PropertyMap = {{"acl", Acl("a")},
                          {"policy", "{\"Statement\":[]}"},
                          {"lifecycle", "<LifecycleConfiguration/>"},
                          {"website", "<WebsiteConfiguration/>"},
                          {"tagging-count", "2"},
                          {"cors", ""}};
    for (const bool v4 : {false, true}) {
        SCOPED_TRACE(v4 ? "signature V4" : "signature V2");
        ResetS3Caches();
        auto s3 = Object(v4);
        LogCapture log;
        ASSERT_TRUE(s3->SetRemoteFileExtraInfo("", info)) << "a bucket property never fails the write";
        EXPECT_EQ(Asked("PUT"), (std::vector<std::string>{"/bkt?acl", "/bkt?lifecycle", "/bkt?policy", "/bkt?website"}))
            << "in list order, only what the record holds";
        EXPECT_EQ(Asked("GET"), std::vector<std::string>{"/?"}) << "the owner id, asked once";
        for (const RecordedRequest& put : Sent("PUT")) {
            EXPECT_FALSE(put.hasHeader("x-amz-acl")) << put.query;
            EXPECT_EQ(put.header("Content-MD5"), Md5Base64(put.body)) << put.query;
            if (v4) {
                EXPECT_EQ(put.header("x-amz-content-sha256"), Sha256Hex(put.body)) << put.query;
            }
        }
        EXPECT_EQ(Sent("PUT").at(0).body, WrittenAcl(kOwner));
        const auto lines = log.textsStartingWith("SetRemoteFileExtraInfo() - set ");
        ASSERT_EQ(lines.size(), 1u) << "NotImplemented counts as done";
        EXPECT_EQ(lines[0].rfind("SetRemoteFileExtraInfo() - set lifecycle for bkt failed, error: ", 0), 0u) << lines[0];

        // NotImplemented for a bucket does not stop object writes.
        m_oServer.clearRequests();
        DZRFInfo object;
        object.m_PropertyMap = {{"acl", Acl("a")}};
        EXPECT_TRUE(s3->SetRemoteFileExtraInfo("obj", object));
        EXPECT_EQ(Asked("PUT"), std::vector<std::string>{"/bkt/obj?acl"});
    }
}

TEST_F(S3Properties, ServerWithoutObjectAclsIsLeftAlone)
{
    Reply("PUT /bkt/one?acl", S3Error(501, "NotImplemented"));
    Reply("PUT /bkt/broken?acl", S3Error(400, "MalformedACLError"));
    DZRFInfo info;
    info.m_PropertyMap = {{"acl", Acl("a")}};
    auto s3 = Object();
    LogCapture log;
    EXPECT_FALSE(s3->SetRemoteFileExtraInfo("broken", info)) << "an object fails at its first failing property";
    EXPECT_EQ(s3->GetLastErrorCode(), 44072u);
    EXPECT_EQ(log.matching("SetRemoteFileExtraInfo() - set acl for broken failed, error: ").size(), 1u);

    m_oServer.clearRequests();
    EXPECT_TRUE(s3->SetRemoteFileExtraInfo("one", info));
    EXPECT_EQ(Asked("PUT"), std::vector<std::string>{"/bkt/one?acl"});
    m_oServer.clearRequests();
    auto other = Object();
    EXPECT_TRUE(other->SetRemoteFileExtraInfo("two", info));
    EXPECT_TRUE(s3->SetRemoteFileExtraInfo("broken", info));
    EXPECT_EQ(m_oServer.requestCount(), 0u) << "no object property goes to that server again";
    EXPECT_TRUE(s3->SetRemoteFileExtraInfo("", info));
    EXPECT_EQ(Asked("PUT"), std::vector<std::string>{"/bkt?acl"}) << "bucket writes still go";
}

TEST_F(S3Properties, OwnerRewrite)
{
    const std::string tail = "<AccessControlList><Grant/></AccessControlList></AccessControlPolicy>";
    const struct {
        const char* name;
        std::string acl;
        std::string owner;
        std::string written;
    } cases[] = {
        {"another owner with a display name", "<AccessControlPolicy><Owner><ID>a</ID><DisplayName>x</DisplayName>"
                                              "</Owner>" + tail,
         "b", "<AccessControlPolicy><Owner><ID>b</ID></Owner>" + tail},
        {"the same owner with a display name", "<AccessControlPolicy><Owner><ID>a</ID><DisplayName>x</DisplayName>"
                                               "</Owner>" + tail,
         "a", "<AccessControlPolicy><Owner><ID>a</ID></Owner>" + tail},
        {"already the owner alone", "<Owner>a</Owner>", "a", "<Owner>a</Owner>"},
        {"no owner: appended", "<AccessControlPolicy>" + tail, "b",
         "<AccessControlPolicy>" + tail + "<Owner><ID>b</ID></Owner>"},
        {"the last of two owners", "<Owner><ID>a</ID></Owner><Owner><ID>c</ID></Owner><Rest/>", "b",
         "<Owner><ID>a</ID></Owner><Owner><ID>b</ID></Owner><Rest/>"},
        {"an owner never closed", "<P><Owner><ID>a</ID>", "b", "<P><Owner><ID>b</ID></Owner>"},
        {"an owner id escaped", "<Owner><ID>a</ID></Owner>", "b&c", "<Owner><ID>b&amp;c</ID></Owner>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TestS3::WithAclOwner(c.acl, c.owner), c.written) << c.name;
}

TEST_F(S3Properties, WhatIsKeptOfAConfiguration)
{
    const struct {
        const char* property;
        const char* text;
        bool kept;
    } cases[] = {
        {"accelerate", "<AccelerateConfiguration><Status>Enabled</Status></AccelerateConfiguration>", true},
        {"accelerate", "<AccelerateConfiguration/>", false},
        {"analytics", "<ListBucketAnalyticsConfigurationResult/>", false},
        {"analytics", "<R><AnalyticsConfiguration><Id>1</Id></AnalyticsConfiguration></R>", true},
        {"inventory", "<R/>", false},
        {"metrics", "<R><MetricsConfiguration/></R>", true},
        {"notification", "<NotificationConfiguration/>", true},
        {"notification", "<R/>", false},
        {"cors", "anything at all", true},
        {"policy", "{\"Statement\":[]}", true},
        {"logging", "", false},
        {"logging", "<ListBucketResult><Name>b</Name></ListBucketResult>", false},
        {"acl", "<?xml version=\"1.0\"?>\n<!-- c --><ListBucketResult xmlns=\"x\"/>", false},
        {"logging", "<BucketLoggingStatus><ListBucketResult/></BucketLoggingStatus>", true},
        {"versioning", "<ListBucketResults/>", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TestS3::IsStoredProperty(c.property, c.text), c.kept) << c.property << ": " << c.text;
}

TEST_F(S3Properties, OwnerIdIsAskedOncePerServerAndAccount)
{
    OwnerReply(S3Error(503, "ServiceUnavailable"));
    auto s3 = Object();
    auto second = Object();
    EXPECT_EQ(s3->GetOwnerID(), "");
    EXPECT_EQ(s3->GetLastErrorCode(), 44096u) << "the request's error stays";
    OwnerReply(Xml(200, OwnerListing(kOwner)));
    EXPECT_EQ(s3->GetOwnerID(), kOwner) << "a failure is not cached";
    EXPECT_EQ(second->GetOwnerID(), kOwner);
    EXPECT_EQ(s3->GetOwnerID(), kOwner);

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const RecordedRequest& request : sent) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/") << "the service itself, no bucket";
        EXPECT_FALSE(request.hasHeader("x-amz-acl"));
    }

    // A listing without an owner gives nothing and is asked again.
    ResetS3Caches();
    OwnerReply(Xml(200, "<ListAllMyBucketsResult><Buckets/></ListAllMyBucketsResult>"));
    auto third = Object();
    EXPECT_EQ(third->GetOwnerID(), "");
    EXPECT_EQ(third->GetOwnerID(), "");
    EXPECT_EQ(m_oServer.requestCount(), 2u);
}

TEST_F(S3Properties, ResetAclOverAFolderTree)
{
    m_oBucket.keys = {"a", "b", "dir/c", "dir/sub/d", "other/e"};
    auto s3 = Object();
    ASSERT_TRUE(s3->ResetACL("")) << s3->GetLastErrorText();
    EXPECT_EQ(Asked("PUT"), (std::vector<std::string>{"/bkt?acl", "/bkt/a?acl", "/bkt/b?acl", "/bkt/dir/c?acl",
                                                      "/bkt/dir/sub/d?acl", "/bkt/other/e?acl"}));
    for (const RecordedRequest& put : Sent("PUT")) {
        EXPECT_EQ(put.header("x-amz-acl"), "private") << put.path;
        EXPECT_EQ(put.body, "") << "the canned ACL alone";
    }

    m_oServer.clearRequests();
    ASSERT_TRUE(s3->ResetACL("dir"));
    EXPECT_EQ(Asked("PUT"), (std::vector<std::string>{"/bkt/dir/c?acl", "/bkt/dir/sub/d?acl"}));

    // The first failure ends the walk.
    Reply("PUT /bkt/dir/c?acl", S3Error(403, "AccessDenied"));
    m_oServer.clearRequests();
    EXPECT_FALSE(s3->ResetACL(""));
    EXPECT_EQ(s3->GetLastErrorCode(), 44040u);
    EXPECT_EQ(Asked("PUT"), (std::vector<std::string>{"/bkt?acl", "/bkt/a?acl", "/bkt/b?acl", "/bkt/dir/c?acl"}));

    // The bucket's refusal stops it before the objects.
    Reply("PUT /bkt?acl", S3Error(403, "AccessDenied"));
    m_oServer.clearRequests();
    EXPECT_FALSE(s3->ResetACL(""));
    EXPECT_EQ(m_oServer.requestCount(), 1u);
}

// Keys that begin with "/" lie under the prefix "/", whose folder name is the bucket's own, and
// keys with "//" under prefixes that end in "//": the walk goes down by the prefixes listed and
// reaches each key once.
TEST_F(S3Properties, ResetAclReachesKeysWithEmptySegments)
{
    m_oBucket.keys = {"/lead/f", "//h", "a//b", "top"};
    auto s3 = Object();
    ASSERT_TRUE(s3->ResetACL("")) << s3->GetLastErrorText();
    EXPECT_EQ(Asked("PUT"), (std::vector<std::string>{"/bkt?acl", "/bkt/top?acl", "/bkt///h?acl", "/bkt//lead/f?acl",
                                                      "/bkt/a//b?acl"}));
}

// A listing that fails part-way fails the reset before it touches an object: the objects past
// the pages read would keep their ACL.
TEST_F(S3Properties, ResetAclFailsWithItsListing)
{
    m_oBucket.keys = {"a", "b", "c", "d"};
    m_oBucket.pageSize = 2;
    m_oServer.repeatListingPages(
        [](const RecordedRequest& request) { return request.method == "GET" && request.query.find("delimiter") != std::string::npos; },
        1);
    auto s3 = Object();
    EXPECT_FALSE(s3->ResetACL(""));
    EXPECT_EQ(s3->GetLastErrorCode(), 44023u);
    EXPECT_EQ(Asked("PUT"), std::vector<std::string>{"/bkt?acl"});
}

TEST_F(S3Properties, ResetAclCanRemoveStrayETagObjects)
{
    const std::string stray(32, 'f');
    m_oBucket.keys = {stray, "keep"};
    m_oBucket.sizes[stray] = 64;
    auto s3 = Object();
    ASSERT_TRUE(s3->ResetACL("$DeleteETagFiles$")) << s3->GetLastErrorText();
    EXPECT_TRUE(Sent("PUT").empty()) << "no ACL is touched";
    EXPECT_EQ(m_oBucket.keys, std::set<std::string>{"keep"});
}

}  // namespace
