// HCP set-up and the road of its requests: the object's settings and shared engine, host names
// that carry the namespace, the cookie credentials, the retention query and the error rewrites.

#include "DZRemoteFile/DZRFRequestAPI.h"
#include "backends/HcpTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

TEST(HcpSetup, SettingsAndTheSharedEngine)
{
    const int before = DZRFHDSHCP::GetInitializeCount();
    {
        TestHcp one(12, "http://hcp1.test,hcp2.test:8000//user", "p", "ns", 1, 0);
        EXPECT_EQ(one.UriStyle(), 1);
        EXPECT_FALSE(one.FolderHolder()) << "folders are the namespace's directories";
        EXPECT_TRUE(one.IsRetentionSupported());
        EXPECT_EQ(one.NewFileSubFileSize(), 33554432);
        EXPECT_EQ(one.LowSpeedLimit(), 1);
        EXPECT_EQ(one.LowSpeedTime(), 300);
        EXPECT_EQ(one.MetaPrefix(), "X-");
        EXPECT_EQ(one.Servers(), (std::vector<std::string>{"ns.hcp1.test", "ns.hcp2.test:8000"}));
        TestHcp two(12, "hcp1.test//user", "p", "ns", 1, 0);
        ASSERT_TRUE(one.Init());
        ASSERT_TRUE(two.Init());
        EXPECT_EQ(DZRFHDSHCP::GetInitializeCount(), before + 2);
        ASSERT_NE(one.Engine(), nullptr);
        EXPECT_EQ(one.Engine(), two.Engine());
        EXPECT_EQ(one.Engine()->GetRequestKind(), 4);
        EXPECT_EQ(one.Engine()->m_sRequestIdHeaderName, "X-RequestId");
        EXPECT_EQ(one.GetGeneralPrefix(), "X-");
    }
    EXPECT_EQ(DZRFHDSHCP::GetInitializeCount(), before);

    TestHcp unnamed(12, "hcp1.test//user", "p", "", 1, 0);
    EXPECT_EQ(unnamed.Servers(), (std::vector<std::string>{"hcp1.test"})) << "no namespace, no prefix";
    TestHcp serverless(12, "//user", "p", "ns", 1, 0);
    EXPECT_FALSE(serverless.Init());
    EXPECT_EQ(serverless.GetLastErrorCode(), 44070u);
    EXPECT_EQ(serverless.GetLastErrorText(), "Initialize() failed, the server string is empty.");

    std::unique_ptr<DZBaseRemoteFile> made(DZBaseRemoteFile::GetRemoteFileInstance(12, "hcp1.test//u", "p", "ns", 1, 0));
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<DZRFHDSHCP*>(made.get()), nullptr);
}

TEST_F(HcpTest, RequestsGoToTheNamespaceHostOfEachNodeWithTheAccountsCookie)
{
    auto hcp = Make(true);
    long long total = 0;
    long long free = 0;
    ASSERT_TRUE(hcp->GetServerCapacity(total, free)) << hcp->GetLastErrorText();
    hcp->NextServer();
    ASSERT_TRUE(hcp->GetServerCapacity(total, free)) << hcp->GetLastErrorText();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"GET ns.hcp1.test /proc/statistics",
                                                    "GET ns.hcp2.test /proc/statistics"}));
    const RecordedRequest request = m_fake.requests().front();
    EXPECT_EQ(request.header("Cookie"), "hcp-ns-auth=aGNwLXVzZXI=:" + Md5Hex(kHcpPassword));
    EXPECT_FALSE(request.hasHeader("Authorization"));

    // The fake checks the cookie against its own digest of the password.
    auto wrong = Make(false, "not-the-password");
    EXPECT_FALSE(wrong->GetServerCapacity(total, free));
    EXPECT_EQ(wrong->GetLastErrorCode(), 44106u);
}

TEST_F(HcpTest, UploadsCarryTheRetentionMomentInEpochSeconds)
{
    auto hcp = Make();
    const struct {
        long long days;
        std::string query;
    } cases[] = {
        {0, ""},
        {-3, ""},
        {1, "retention=" + std::to_string(m_clock.nowSeconds() + 86400)},
        {30, "retention=" + std::to_string(m_clock.nowSeconds() + 30 * 86400)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(hcp->GetRetentionParamString(c.days), c.query);
        std::string name = "kept/" + std::to_string(c.days);
        std::string etag;
        const std::string data = "bytes";
        ASSERT_TRUE(hcp->SendRemoteFile(data.data(), "", 0, data.size(), name, "", c.days, etag))
            << hcp->GetLastErrorText();
        const auto stored = m_fake.entry(name);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->data, data);
        EXPECT_EQ(stored->retention.empty() ? "" : "retention=" + stored->retention, c.query);
    }
    EXPECT_EQ(Requests().back().substr(0, 27), "PUT ns.hcp1.test /rest/kept");
}

TEST_F(HcpTest, ErrorRewrites)
{
    LogCapture log;
    auto hcp = Make();
    const struct {
        int code;
        int recorded;
    } cases[] = {{44089, 1005}, {44083, 1005}, {44023, 44041}, {44106, 44106}, {44107, 44107}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(hcp->SetRESTErrorCode(c.code, "text"), c.recorded) << c.code;
        if (c.recorded != 0) {
            EXPECT_EQ(hcp->GetLastErrorCode(), static_cast<unsigned long>(c.recorded)) << c.code;
        }
    }
    EXPECT_EQ(log.matching("DZRFHDSHCP::SetRESTErrorCode() - override Error 44023").size(), 1u);

    int32_t status = 0;
    DZRFHDSHCP::ErrorParseCallback("AnyName", &status);
    EXPECT_EQ(status, 44103) << "the HTTP status decides";

    // A failed precondition on the wire ends as not found.
    m_fake.setHook([](const RecordedRequest&, const std::function<FakeResponse()>&) {
        return FakeResponse{412, {}, ""};
    });
    DZRFInfo info;
    EXPECT_FALSE(hcp->GetRemoteFileInfo("x", info));
    EXPECT_EQ(hcp->GetLastErrorCode(), 1005u);
    EXPECT_TRUE(hcp->IsItemNotFound(hcp->GetLastErrorCode()));
}

}  // namespace
