// Bearer tokens of the credential kinds 2 to 4: the AD client-credentials grant (its body, always
// over https), the instance-metadata identity endpoint (plain http, "METADATA: true"), the
// cloud-authentication service (its stand-in and a double behind its seam), and how tokens are
// kept, shared, renewed and fetched once by many workers.

#include "AzureTestSupport.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZCloudAuthLib.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using namespace dzrf_test;

namespace {

constexpr const char* kADHost = "login.microsoftonline.com";
constexpr const char* kTokenPath = "/tenant/oauth2/v2.0/token";

FakeResponse TokenReply(const std::string& token, const std::string& expiresIn)
{
    std::string body = "{\"token_type\":\"Bearer\"";
    if (!expiresIn.empty())
        body += ",\"expires_in\":" + expiresIn;
    if (!token.empty())
        body += ",\"access_token\":\"" + token + "\"";
    return AzureResponse(200, {{"Content-Type", "application/json"}}, body + "}");
}

// Hands out "tok1", "tok2" ... valid for an hour, counting the grants.
FakeHandler CountingGrants(std::atomic<int>& grants)
{
    return [&grants](const RecordedRequest&) { return TokenReply("tok" + std::to_string(++grants), "3600"); };
}

// The host's cloud-authentication service as a test scripts it, installed while alive.
class CloudAuthDouble {
public:
    CloudAuthDouble()
    {
        DZCloudAuthLib::setProvider([this](int kind, int id, bool flag, DZCloudAuthLib*& instance) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(std::to_string(kind) + "/" + std::to_string(id) + "/" + (flag ? "true" : "false"));
            if (!m_bGiveInstance)
                return m_instanceError;
            instance = new Instance(*this);
            ++m_iCreated;
            return CJbError::Success();
        });
    }
    ~CloudAuthDouble() { DZCloudAuthLib::setProvider(nullptr); }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_proxies;
    std::vector<std::string> m_scopes;
    bool m_bGiveInstance = true;
    CJbError m_instanceError;
    CJbError m_proxyError;
    CJbError m_tokenError;
    std::string m_sToken = "cm-token";
    int64_t m_tExpiry = 1700003600;
    int m_iCreated = 0;
    int m_iDestroyed = 0;

private:
    class Instance : public DZCloudAuthAzureLib {
    public:
        explicit Instance(CloudAuthDouble& owner) : m_owner(owner) {}
        ~Instance() override
        {
            std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            ++m_owner.m_iDestroyed;
        }
        CJbError setProxyServer(const std::string& proxy) override
        {
            std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            m_owner.m_proxies.push_back(proxy);
            return m_owner.m_proxyError;
        }
        CJbError getAuthToken(const DZCloudAuth::GetAuthTokenArgs& args, DZCloudAuth::GetAuthTokenRet& result) override
        {
            std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            m_owner.m_scopes.push_back(args.m_pAzureArgs ? args.m_pAzureArgs->m_sScope : "<none>");
            if (m_owner.m_tokenError.IsError())
                return m_owner.m_tokenError;
            result.m_sToken = m_owner.m_sToken;
            result.m_tExpiry = m_owner.m_tExpiry;
            return CJbError::Success();
        }
        std::string getSubscriptionId() override { return "sub-1"; }

    private:
        CloudAuthDouble& m_owner;
    };
};

class AzureTokens : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    static std::unique_ptr<TestAzure> Make(const std::string& account, const std::string& secret)
    {
        auto azure = std::make_unique<TestAzure>(3, "blob.core.windows.net//" + account, secret, "Box", 7, 1);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        azure->SetMaxRetry(0);
        return azure;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAzure m_azure;
};

TEST_F(AzureTokens, ClientCredentialsGrantGoesOverHttpsWithItsFormBody)
{
    std::atomic<int> grants{0};
    m_azure.https().on("POST", kTokenPath, CountingGrants(grants));
    m_azure.https().onDefault([](const RecordedRequest&) { return AzureResponse(200); });
    // An authority configured with plain http still gets the secret over https only: the fake
    // speaks nothing else.
    auto azure = Make("acct|-|app-id|-|tenant|-|http://login.microsoftonline.com", "s3cr+t/=~ &x");
    LogCapture log;

    ASSERT_EQ(azure->GetSessionToken(true), "tok1") << azure->GetLastErrorText();
    const auto posts = m_azure.To(kADHost, "POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, kTokenPath);
    EXPECT_EQ(posts[0].body, "client_id=app-id\n&scope=https%3A%2F%2Fstorage.azure.com%2F.default"
                             "\n&grant_type=client_credentials\n&client_secret=s3cr%2Bt%2F%3D~%20%26x");
    EXPECT_FALSE(posts[0].hasHeader("Authorization")) << "a token request carries no bearer";
    EXPECT_EQ(log.all().find("s3cr"), std::string::npos) << "the secret is never logged";
    EXPECT_EQ(log.all().find("tok1"), std::string::npos) << "nor the token";

    // Storage requests carry it; it is kept until 60 seconds before it runs out.
    DZRFInfo info;
    ASSERT_TRUE(azure->GetRemoteFileInfo("a", info)) << azure->GetLastErrorText();
    const auto heads = m_azure.To("acct.blob.core.windows.net", "HEAD");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].header("Authorization"), "Bearer tok1");
    m_clock.advanceSeconds(3600 - 60);
    EXPECT_EQ(azure->GetSessionToken(true), "tok1");
    m_clock.advanceSeconds(1);
    EXPECT_EQ(azure->GetSessionToken(true), "tok2") << "59 seconds left: renewed";
    EXPECT_EQ(grants.load(), 2);
}

TEST_F(AzureTokens, CacheIsSharedByServerAccountAudienceAndSecret)
{
    std::atomic<int> grants{0};
    m_azure.https().on("POST", kTokenPath, CountingGrants(grants));
    auto first = Make("acct|-|app|-|tenant", "secret");
    ASSERT_EQ(first->GetSessionToken(true), "tok1");

    auto same = Make("acct|-|app|-|tenant", "secret");
    EXPECT_EQ(same->GetSessionToken(true), "tok1") << "from the class cache, without a request";
    EXPECT_EQ(grants.load(), 1);

    auto otherSecret = Make("acct|-|app|-|tenant", "revoked");
    EXPECT_EQ(otherSecret->GetSessionToken(true), "tok2") << "another secret never rides on the cached token";
    auto otherAudience = Make("acct|-|app|-|tenant", "secret");
    otherAudience->m_sTokenResource = "https://management.azure.com/";
    EXPECT_EQ(otherAudience->GetSessionToken(true), "tok3");
    EXPECT_EQ(m_azure.To(kADHost, "POST").back().body.find("scope=https%3A%2F%2Fmanagement.azure.com%2F.default"),
              std::string("client_id=app\n&").size());

    // Without the cache an object with no token fetches, and the new token replaces the entry.
    auto fresh = Make("acct|-|app|-|tenant", "secret");
    EXPECT_EQ(fresh->GetSessionToken(false), "tok4");
    EXPECT_EQ(Make("acct|-|app|-|tenant", "secret")->GetSessionToken(true), "tok4");
    EXPECT_EQ(first->GetSessionToken(false), "tok1") << "an object's own token is used whatever the choice";
    EXPECT_EQ(grants.load(), 4);

    // The expiry of the token returned comes with it.
    const TokenInfo held = fresh->GetSessionTokenInfo(true);
    EXPECT_EQ(held.m_sToken, "tok4");
    EXPECT_EQ(held.m_ullExpiry, 1700003600u);
}

TEST_F(AzureTokens, GrantReplies)
{
    struct Case {
        const char* what;
        FakeResponse reply;
        std::string token;
        unsigned code;
    };
    const Case cases[] = {
        {"no access_token", TokenReply("", "3600"), "", 44207},
        {"a token holding a line break", TokenReply("a\\r\\nX-Evil: 1", "3600"), "", 44023},
        {"refused", AzureResponse(401, {{"Content-Type", "application/json"}}, "{\"error\":\"invalid_client\"}"), "",
         0},
        {"no expires_in: serves once", TokenReply("once", ""), "once", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetAzureCaches();
        m_azure.https().on("POST", kTokenPath, c.reply);
        auto azure = Make("acct|-|app|-|tenant", "secret");
        LogCapture log;
        EXPECT_EQ(azure->GetSessionToken(true), c.token);
        if (c.code != 0) {
            EXPECT_EQ(azure->GetLastErrorCode(), c.code);
        }
        if (c.reply.status == 401) {
            EXPECT_NE(azure->GetLastErrorCode(), 0u);
            EXPECT_EQ(log.matching("DZRFMSAzure::GetSessionTokenOAUTH2() - Error: ").size(), 1u);
        }
        if (!c.token.empty()) {
            // Its expiry is now: the next call finds it stale and asks again.
            m_azure.https().on("POST", kTokenPath, TokenReply("next", "3600"));
            EXPECT_EQ(azure->GetSessionToken(true), "next");
        }
    }
}

TEST_F(AzureTokens, ManagedIdentityAsksTheInstanceMetadataServiceOverPlainHttp)
{
    FakeHttpServer metadata;
    metadata.on("GET", "/metadata/identity/oauth2/token", TokenReply("vm-token", "3600"));
    ScopedEnvironment connectTo("DZRF_CONNECT_TO", "169.254.169.254:80:127.0.0.1:" + std::to_string(metadata.port()) +
                                                       "," + ConnectTo({}, m_azure.https().port()));
    for (const char* account : {"acct|-|IAM", "acct"}) {
        SCOPED_TRACE(account);
        ResetAzureCaches();
        metadata.clearRequests();
        auto azure = Make(account, "IAM");
        ASSERT_EQ(azure->GetAuthType(), 2);
        EXPECT_EQ(azure->GetSessionToken(true), "vm-token") << azure->GetLastErrorText();
        const auto requests = metadata.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].query, "api-version=2018-02-01&resource=https%3A%2F%2Fstorage.azure.com%2F");
        EXPECT_EQ(requests[0].header("METADATA"), "true");
        EXPECT_FALSE(requests[0].hasHeader("x-ms-version")) << "the query names the version";
        EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    }
}

TEST_F(AzureTokens, CloudAuthenticationStandInAnswers81190)
{
    auto azure = Make("acct|-|5", "");
    EXPECT_EQ(azure->GetSessionToken(true), "");
    EXPECT_EQ(azure->GetLastErrorCode(), 81190u);
    EXPECT_EQ(azure->GetLastErrorText(),
              "GetSessionTokenCM()- failed to get DZCloudAuthLib object for id 5, error: the cloud-authentication "
              "service is not available on this host (credential id 5)");

    auto noId = Make("acct|-|cred", "");
    EXPECT_EQ(noId->GetSessionToken(true), "");
    EXPECT_EQ(noId->GetLastErrorCode(), 81190u);
    EXPECT_EQ(noId->GetLastErrorText(), "GetSessionTokenCM()- failed because credential id = 0");
    EXPECT_TRUE(m_azure.https().requests().empty());
}

TEST_F(AzureTokens, CloudAuthenticationServiceBehindItsSeam)
{
    CloudAuthDouble service;
    auto azure = Make("acct|-|42", "");
    EXPECT_EQ(azure->GetSessionToken(true), "cm-token");
    EXPECT_EQ(azure->GetSessionTokenInfo(true).m_ullExpiry, 1700003600u);
    EXPECT_EQ(service.m_calls, std::vector<std::string>{"0/42/false"});
    EXPECT_EQ(service.m_scopes, std::vector<std::string>{"https://storage.azure.com/.default"});
    EXPECT_TRUE(service.m_proxies.empty()) << "no proxy and the setting 0: not called";
    EXPECT_EQ(service.m_iDestroyed, service.m_iCreated);

    {
        ScopedSetting<int32_t> noExternalProxy(DZBaseRemoteFile::m_giDisableExternalProxy, 1);
        ResetAzureCaches();
        EXPECT_EQ(Make("acct|-|42", "")->GetSessionToken(true), "cm-token");
        EXPECT_EQ(service.m_proxies, std::vector<std::string>{""});
    }

    struct Case {
        const char* what;
        std::function<void()> script;
        unsigned code;
        std::string text;
    };
    const Case cases[] = {
        {"no instance",
         [&] {
             service.m_bGiveInstance = false;
             service.m_instanceError = CJbError(-7, "vault locked");
         },
         81190, "GetSessionTokenCM()- failed to get DZCloudAuthLib object for id 42, error: vault locked"},
        {"an instance without an error", [&] { service.m_bGiveInstance = false; }, 81190,
         "GetSessionTokenCM()- failed to get DZCloudAuthLib object for id 42, error: no error"},
        {"token refused", [&] { service.m_tokenError = CJbError(-9, "credential expired"); }, 81190,
         "GetSessionTokenCM()- failed to get token for id 42, error: credential expired"},
        {"success without a token", [&] { service.m_sToken.clear(); }, 44207, "Failed to get the session token."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetAzureCaches();
        service.m_bGiveInstance = true;
        service.m_instanceError = CJbError();
        service.m_tokenError = CJbError();
        service.m_sToken = "cm-token";
        c.script();
        LogCapture log;
        auto failing = Make("acct|-|42", "");
        EXPECT_EQ(failing->GetSessionToken(true), "");
        EXPECT_EQ(failing->GetLastErrorCode(), c.code);
        EXPECT_EQ(failing->GetLastErrorText(), c.text);
        EXPECT_EQ(log.matching("DZRFMSAzure::GetSessionToken() - Error: ").size(), c.code == 44207 ? 1u : 0u);
        EXPECT_EQ(service.m_iDestroyed, service.m_iCreated) << "every instance is destroyed";
    }
}

TEST_F(AzureTokens, TokenOfUnknownExpiryServesOnlyItsObject)
{
    CloudAuthDouble service;
    service.m_tExpiry = 0;
    auto holder = Make("acct|-|42", "");
    EXPECT_EQ(holder->GetSessionToken(true), "cm-token");
    m_clock.advanceSeconds(86400);
    EXPECT_EQ(holder->GetSessionToken(true), "cm-token") << "never renewed for its age";
    EXPECT_EQ(service.m_scopes.size(), 1u);

    EXPECT_EQ(Make("acct|-|42", "")->GetSessionToken(true), "cm-token");
    EXPECT_EQ(service.m_scopes.size(), 2u) << "another object fetches its own";
}

// Many workers on many objects of one key, and on one shared object: one fetch in all.
TEST_F(AzureTokens, ManyWorkersFetchOncePerKey)
{
    std::atomic<int> grants{0};
    m_azure.https().on("POST", kTokenPath, CountingGrants(grants));
    constexpr int kWorkers = 8;
    std::vector<std::unique_ptr<TestAzure>> objects;
    for (int i = 0; i < kWorkers; ++i)
        objects.push_back(Make("acct|-|app|-|tenant", "secret"));
    auto shared = Make("acct|-|app|-|tenant", "secret");
    std::vector<std::string> tokens(2 * kWorkers);
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&, i] { tokens[i] = objects[i]->GetSessionToken(true); });
        workers.emplace_back([&, i] { tokens[kWorkers + i] = shared->GetSessionToken(true); });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(grants.load(), 1);
    for (const std::string& token : tokens)
        EXPECT_EQ(token, "tok1");
}

}  // namespace
