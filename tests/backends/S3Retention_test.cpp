// S3 retention and object lock: the upload headers by setting, server kind and endpoint, the
// retention and object-lock documents with their digests and the date from the test clock, the
// question whether a bucket locks objects at all, and the root folder that SetLock puts back.

#include "S3TestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

constexpr int64_t kNow = 1700000000;  // 2023-11-14T22:13:20Z
constexpr const char* kEnabled =
    "<ObjectLockConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><ObjectLockEnabled>Enabled"
    "</ObjectLockEnabled></ObjectLockConfiguration>";

std::string LockLines(const std::string& until)
{
    return "x-amz-object-lock-retain-until-date: " + until + "\nx-amz-object-lock-mode: COMPLIANCE";
}

TEST(S3RetentionHeader, BySettingServerAndEndpoint)
{
    ScopedConfigStore config("");
    FakeClock clock(kNow);
    TestS3 plain(15, "http://127.0.0.1:1//AKID", "SECRET", "bkt", 1, 1);
    TestS3 ecs(202, "http://127.0.0.1:1//AKID", "SECRET", "bkt", 1, 1);
    TestS3 outposts(2, "op-01ab.s3-outposts.us-west-2.amazonaws.com//AKID", "SECRET", "bkt", 1, 1);
    ASSERT_TRUE(ecs.IsDellECS());
    ASSERT_EQ(outposts.GetOutpostsPrefix(), "op-01ab");
    const struct {
        int32_t setting;  // "nCloudDellECSRetention"
        TestS3* object;
        long long days;
        std::string expected;
    } rows[] = {
        {2, &plain, 1, "x-emc-retention-period: 86400"},
        {2, &outposts, 1, "x-emc-retention-period: 86400"},
        {1, &ecs, 30, "x-emc-retention-period: 2592000"},
        {1, &plain, 1, LockLines("2023-11-15T22:13:20.000Z")},
        {0, &ecs, 1, LockLines("2023-11-15T22:13:20.000Z")},
        {3, &ecs, 2, LockLines("2023-11-16T22:13:20.000Z")},
        {1, &outposts, 365, ""},
        {0, &outposts, 1, ""},
        {2, &ecs, 0, ""},
        {2, &plain, -5, ""},
        {1, &plain, 0, ""},
        {0, &plain, -5, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.setting) + " " + std::to_string(row.days) +
                     (row.object == &ecs ? " ECS" : row.object == &outposts ? " Outposts" : ""));
        ScopedSetting<int32_t> setting(DZBaseRemoteFile::m_giDellECSRetention, row.setting);
        EXPECT_EQ(row.object->GetRetentionDataHeader(row.days), row.expected);
    }

    // Always in UTC, always with zero milliseconds.
    clock.advanceSeconds(1896047999 - kNow);  // 2030-01-30T23:59:59Z
    EXPECT_EQ(plain.GetRetentionDataHeader(1), LockLines("2030-01-31T23:59:59.000Z"));
}

class S3Retention : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetS3Caches();
        m_oServer.onDefault([this](const RecordedRequest& request) {
            std::lock_guard<std::mutex> lock(m_oMutex);
            if (request.method == "GET" && request.query == "object-lock")
                return m_oLockAnswer;
            if (request.method == "PUT")
                return m_oPutAnswer;
            return Text(200, "");
        });
    }
    void TearDown() override { ResetS3Caches(); }

    std::unique_ptr<TestS3> Object(bool v4 = false)
    {
        ScopedSetting<int32_t> version(DZBaseRemoteFile::m_giSignatureV4, v4 ? 2 : 0);
        auto object = std::make_unique<TestS3>(15, m_oServer.baseUrl() + "//AKID", "SECRET", "bkt", 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(0);
        m_oServer.clearRequests();
        return object;
    }
    void Answer(FakeResponse lock, FakeResponse put = Text(200, ""))
    {
        std::lock_guard<std::mutex> guard(m_oMutex);
        m_oLockAnswer = std::move(lock);
        m_oPutAnswer = std::move(put);
    }
    std::vector<std::string> Steps()
    {
        std::vector<std::string> steps;
        for (const RecordedRequest& request : m_oServer.requests())
            steps.push_back(request.method + " " + request.path + "?" + request.query);
        return steps;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock{kNow};
    FakeHttpServer m_oServer;
    std::mutex m_oMutex;
    FakeResponse m_oLockAnswer = Xml(200, kEnabled);
    FakeResponse m_oPutAnswer = Text(200, "");
};

TEST_F(S3Retention, RetentionDocumentAndDigests)
{
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Retention xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<Mode>COMPLIANCE</Mode><RetainUntilDate>2023-11-16T22:13:20.000Z</RetainUntilDate></Retention>";
    for (bool v4 : {false, true}) {
        SCOPED_TRACE(v4 ? "signature V4" : "signature V2");
        ResetS3Caches();
        auto object = Object(v4);
        ASSERT_TRUE(object->SetRetention("dir/obj one", 2)) << object->GetLastErrorText();
        ASSERT_TRUE(object->SetRetention("dir/obj one", 2)) << object->GetLastErrorText();
        EXPECT_EQ(Steps(), (std::vector<std::string>{"GET /bkt?object-lock", "PUT /bkt/dir/obj%20one?retention",
                                                     "PUT /bkt/dir/obj%20one?retention"}))
            << "the bucket is asked once";
        const RecordedRequest put = m_oServer.requests().at(1);
        EXPECT_EQ(put.body, document);
        EXPECT_EQ(put.header("Content-MD5"), Md5Base64(document));
        EXPECT_EQ(put.header("x-amz-acl"), "private");
        if (v4) {
            EXPECT_EQ(put.header("x-amz-content-sha256"), Sha256Hex(document));
            EXPECT_EQ(put.header("Authorization"), BotocoreAuthorization(put, m_oServer.baseUrl(), "AKID", "SECRET"));
        }
        m_oServer.clearRequests();
    }
}

// A service that does not lock objects may store a retention document as the object itself:
// the bucket is asked first, and the retention goes out only where object lock is enabled.
TEST_F(S3Retention, OnlyBucketsThatLockObjectsGetARetention)
{
    const struct {
        const char* name;
        FakeResponse answer;
        bool sent;    // the retention went out (and succeeded)
        uint64_t code;
        bool asksAgain;
    } cases[] = {
        {"no configuration", S3Error(404, "ObjectLockConfigurationNotFoundError"), false, 44077, false},
        {"method not allowed", S3Error(405, "MethodNotAllowed"), false, 44077, false},
        {"not implemented", S3Error(501, "NotImplemented"), false, 44077, false},
        {"a listing instead", Xml(200, "<ListBucketResult><Name>bkt</Name></ListBucketResult>"), false, 44077, false},
        {"lock not enabled", Xml(200, "<ObjectLockConfiguration></ObjectLockConfiguration>"), false, 44077, false},
        {"not XML", Text(200, "ObjectLockEnabled Enabled"), false, 44077, false},
        {"enabled", Xml(200, kEnabled), true, 0, false},
        {"the question refused", S3Error(403, "AccessDenied"), true, 0, true},
        {"the question failed", S3Error(500, "InternalError"), false, 44055, true},
        {"the question's signature refused", S3Error(403, "SignatureDoesNotMatch"), false, 44077, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetS3Caches();
        Answer(c.answer);
        auto object = Object();
        LogCapture log;
        EXPECT_EQ(object->SetRetention("obj", 1), c.sent);
        EXPECT_EQ(object->GetLastErrorCode(), c.code);
        if (c.code == 44077) {
            EXPECT_EQ(object->GetLastErrorText(), "Object lock is not enabled for bucket bkt");
            EXPECT_EQ(log.matching("SetRetention() - Error: Object lock is not enabled for bucket bkt").size(), 1u);
        }
        EXPECT_EQ(Steps().size(), c.sent ? 2u : 1u);
        m_oServer.clearRequests();
        object->SetRetention("obj", 1);
        const std::vector<std::string> again = Steps();
        EXPECT_EQ(!again.empty() && again.front() == "GET /bkt?object-lock", c.asksAgain);
        m_oServer.clearRequests();
    }
}

TEST_F(S3Retention, SetLockPutsTheRootFolderBack)
{
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ObjectLockConfiguration "
        "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule>"
        "<DefaultRetention><Days>30</Days><Mode>COMPLIANCE</Mode></DefaultRetention></Rule>"
        "</ObjectLockConfiguration>";
    auto object = Object(true);
    ASSERT_TRUE(object->SetLock("other", 30, "ignored")) << object->GetLastErrorText();
    EXPECT_EQ(object->GetRootFolder(), "bkt");
    const RecordedRequest put = m_oServer.requests().at(0);
    EXPECT_EQ(put.method + " " + put.path + "?" + put.query, "PUT /other?object-lock");
    EXPECT_EQ(put.body, document);
    EXPECT_EQ(put.header("Content-MD5"), Md5Base64(document));
    EXPECT_EQ(put.header("x-amz-content-sha256"), Sha256Hex(document));

    Answer(Xml(200, kEnabled), S3Error(403, "AccessDenied"));
    LogCapture log;
    EXPECT_FALSE(object->SetLock("other", 30, ""));
    EXPECT_EQ(object->GetRootFolder(), "bkt") << "also when the request fails";
    EXPECT_EQ(log.matching("SetLock() - Error: ").size(), 1u);

    // The bucket's requests go to it again, and a bucket just locked needs no question.
    Answer(S3Error(404, "ObjectLockConfigurationNotFoundError"));
    ASSERT_TRUE(object->SetLock("bkt", 1, ""));
    m_oServer.clearRequests();
    ASSERT_TRUE(object->SetRetention("obj", 1)) << object->GetLastErrorText();
    EXPECT_EQ(Steps(), std::vector<std::string>{"PUT /bkt/obj?retention"});
}

}  // namespace
