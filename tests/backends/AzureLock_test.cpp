// Container immutability policies through a loopback resource manager: the resource-manager host,
// the account's resource id by the credential's subscription or the walk over subscriptions, the
// policy read and then created and locked, lengthened, left alone or refused, and tokens of the
// resource-manager audience that never replace the object's storage token.

#include "AzureTestSupport.h"

#include "platform/DZCloudAuthLib.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace dzrf_test;

namespace {

constexpr const char* kManager = "management.azure.com";
constexpr const char* kAccountId = "/subscriptions/s2/resourceGroups/g/providers/Microsoft.Storage/storageAccounts/acct";
const std::string kPolicy = std::string(kAccountId) + "/blobServices/default/containers/box/immutabilityPolicies/default";

FakeResponse Json(int status, const std::string& body, const std::string& etag = "")
{
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    if (!etag.empty())
        headers.emplace_back("ETag", "\"" + etag + "\"");
    return AzureResponse(status, headers, body);
}

FakeResponse AccountList(const std::string& subscription, const std::string& name)
{
    return Json(200, "{\"value\":[{\"id\":\"/subscriptions/" + subscription +
                         "/resourceGroups/g/providers/Microsoft.Storage/storageAccounts/" + name + "\",\"name\":\"" +
                         name + "\"}]}");
}

FakeResponse Policy(int days, const std::string& state)
{
    return Json(200,
                "{\"id\":\"x\",\"properties\":{\"immutabilityPeriodSinceCreationInDays\":" + std::to_string(days) +
                    ",\"state\":\"" + state + "\"}}",
                "8d0");
}

// The credential's subscription, from the host's cloud-authentication service.
class SubscriptionService {
public:
    explicit SubscriptionService(bool azureKind)
    {
        DZCloudAuthLib::setProvider([azureKind](int, int, bool, DZCloudAuthLib*& instance) {
            if (azureKind)
                instance = new AzureInstance();
            else
                instance = new OtherInstance();
            return CJbError::Success();
        });
    }
    ~SubscriptionService() { DZCloudAuthLib::setProvider(nullptr); }

private:
    static CJbError Token(DZCloudAuth::GetAuthTokenRet& result)
    {
        result.m_sToken = "cm-token";
        result.m_tExpiry = 1700003600;
        return CJbError::Success();
    }
    class AzureInstance : public DZCloudAuthAzureLib {
        CJbError getAuthToken(const DZCloudAuth::GetAuthTokenArgs&, DZCloudAuth::GetAuthTokenRet& result) override
        {
            return Token(result);
        }
        std::string getSubscriptionId() override { return "s2"; }
    };
    class OtherInstance : public DZCloudAuthLib {
        CJbError getAuthToken(const DZCloudAuth::GetAuthTokenArgs&, DZCloudAuth::GetAuthTokenRet& result) override
        {
            return Token(result);
        }
    };
};

class AzureLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAzureCaches();
        // Tokens by audience, so that every request shows which one it carried.
        m_azure.https().on("POST", "/tenant/oauth2/v2.0/token", [](const RecordedRequest& r) {
            const bool manager = r.body.find("scope=https%3A%2F%2Fmanagement.azure.com%2F.default") != std::string::npos;
            return Json(200, std::string("{\"expires_in\":3600,\"access_token\":\"") +
                                 (manager ? "manager-token" : "storage-token") + "\"}");
        });
        m_azure.https().on("GET", "/subscriptions",
                           Json(200, "{\"value\":[{\"id\":\"/subscriptions/s1\",\"displayName\":\"One\"},"
                                     "{\"id\":\"/subscriptions/s2\",\"displayName\":\"Two\"}]}"));
        m_azure.https().on("GET", "/subscriptions/s1/providers/Microsoft.Storage/storageAccounts",
                           AccountList("s1", "other"));
        m_azure.https().on("GET", "/subscriptions/s2/providers/Microsoft.Storage/storageAccounts",
                           AccountList("s2", "acct"));
        m_azure.https().on("GET", kPolicy, Policy(0, "Unlocked"));
        m_azure.https().on("PUT", kPolicy, Json(200, "{}", "8d1"));
        m_azure.https().on("POST", kPolicy + "/lock", Json(200, "{}", "8d2"));
        m_azure.https().on("POST", kPolicy + "/extend", Json(200, "{}", "8d3"));
    }
    void TearDown() override { ResetAzureCaches(); }

    static std::unique_ptr<TestAzure> Make(const std::string& account, const std::string& secret = "secret",
                                           const std::string& server = "blob.core.windows.net")
    {
        auto azure = std::make_unique<TestAzure>(3, server + "//" + account, secret, "box", 7, 1);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        azure->SetMaxRetry(0);
        return azure;
    }
    // The resource-manager requests, as "METHOD path".
    std::vector<std::string> ManagerRequests() const
    {
        std::vector<std::string> lines;
        for (const RecordedRequest& r : m_azure.To(kManager))
            lines.push_back(r.method + " " + r.path);
        return lines;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAzure m_azure;
};

TEST_F(AzureLock, SharedKeyAndSignatureAreRefused)
{
    for (const std::string& secret : {kAzureKey, std::string("sv=2019-12-12&sig=abc")}) {
        auto azure = Make("acct", secret);
        LogCapture log;
        EXPECT_FALSE(azure->SetLock("box", 30, ""));
        EXPECT_EQ(azure->GetLastErrorCode(), 789u);
        EXPECT_EQ(azure->GetLastErrorText(),
                  "Setting Immutability Policy is not supported for current account authentication type.");
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_TRUE(m_azure.https().requests().empty());
}

TEST_F(AzureLock, ResourceManagerHostFollowsTheBlobServer)
{
    const std::pair<const char*, const char*> cases[] = {
        {"blob.core.windows.net", "management.azure.com"},
        {"blob.stack.test", "management.stack.test"},
        {"acct.example.test", "management.azure.com"},
    };
    for (const auto& [server, host] : cases)
        EXPECT_EQ(Make("acct|-|app|-|tenant", "secret", server)->ResourceManagerHost(), host) << server;
}

TEST_F(AzureLock, PolicyIsCreatedAndLockedExtendedLeftOrRefused)
{
    struct Case {
        const char* what;
        FakeResponse read;
        unsigned long days;
        bool result;
        std::vector<std::string> after;  // the policy requests after the read
        unsigned code;
    };
    const std::string put = "PUT " + kPolicy;
    const Case cases[] = {
        {"no locked policy", Policy(0, "Unlocked"), 30, true, {put, "POST " + kPolicy + "/lock"}, 0},
        {"an unlocked one of other days", Policy(10, "Unlocked"), 30, true, {put, "POST " + kPolicy + "/lock"}, 0},
        {"locked, shorter", Policy(30, "Locked"), 60, true, {"POST " + kPolicy + "/extend"}, 0},
        {"locked, as long", Policy(30, "Locked"), 30, true, {}, 0},
        {"locked, longer", Policy(60, "Locked"), 30, false, {}, 44106},
        {"the read fails", AzureError(403, "AuthorizationFailed"), 30, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_azure.https().on("GET", kPolicy, c.read);
        m_azure.https().clearRequests();
        auto azure = Make("acct|-|app|-|tenant");
        LogCapture log;
        EXPECT_EQ(azure->SetLock("box", c.days, ""), c.result);

        const auto requests = m_azure.To(kManager);
        ASSERT_GE(requests.size(), 4u);
        EXPECT_EQ(requests[3].path, kPolicy);
        EXPECT_EQ(requests[3].header("If-Match"), "\"*\"");
        const std::vector<std::string> lines = ManagerRequests();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), c.after);
        for (const RecordedRequest& r : requests) {
            EXPECT_EQ(r.header("Authorization"), "Bearer manager-token");
            EXPECT_EQ(r.query, "api-version=2019-06-01");
            EXPECT_FALSE(r.hasHeader("x-ms-version"));
        }
        if (c.after.size() == 2) {
            EXPECT_EQ(requests[4].header("Content-Type"), "application/json");
            EXPECT_EQ(requests[4].body,
                      "{\"properties\":{\"immutabilityPeriodSinceCreationInDays\":30,\"allowProtectedAppendWrites\":"
                      "false}}");
            EXPECT_FALSE(requests[4].hasHeader("If-Match"));
            EXPECT_EQ(requests[5].header("If-Match"), "\"8d1\"") << "the create's entity tag";
        } else if (c.after.size() == 1) {
            EXPECT_EQ(requests[4].header("If-Match"), "\"8d0\"") << "the read's entity tag";
            EXPECT_EQ(requests[4].body, "{\"properties\":{\"immutabilityPeriodSinceCreationInDays\":60}}");
        }
        if (c.code != 0) {
            EXPECT_EQ(azure->GetLastErrorCode(), c.code);
            EXPECT_EQ(azure->GetLastErrorText(), "the container box already has Immutability Policy set for 60 day(s)");
        }
        if (c.result && c.after.empty()) {
            EXPECT_EQ(log.matching("SetLock() - the container box already has Immutability Policy set for 30 day(s)")
                          .size(),
                      1u);
        }
        EXPECT_EQ(log.matching("SetLock() - Error: ").size(), c.result ? 0u : 1u);
    }
}

TEST_F(AzureLock, AccountFoundThroughTheCredentialsSubscription)
{
    SubscriptionService service(true);
    auto azure = Make("acct|-|42", "");
    ASSERT_TRUE(azure->SetLock("box", 30, "")) << azure->GetLastErrorText();
    EXPECT_EQ(ManagerRequests()[0], "GET /subscriptions/s2/providers/Microsoft.Storage/storageAccounts")
        << "the only listing is the subscription's";
    EXPECT_EQ(m_azure.To(kManager).size(), 4u);

    auto absent = Make("nobody|-|42", "");
    m_azure.https().clearRequests();
    EXPECT_FALSE(absent->SetLock("box", 30, ""));
    EXPECT_EQ(absent->GetLastErrorCode(), 44138u);
    EXPECT_EQ(absent->GetLastErrorText(),
              "DZRFMSAzure::SetLock() - storage account nobody not found, maybe the credential privilege is not "
              "allowed.");
    EXPECT_EQ(m_azure.To(kManager).size(), 1u);
}

TEST_F(AzureLock, AnInstanceOfAnotherKindWalksTheSubscriptions)
{
    SubscriptionService service(false);
    auto azure = Make("acct|-|42", "");
    ASSERT_TRUE(azure->SetLock("box", 30, "")) << azure->GetLastErrorText();
    EXPECT_EQ(ManagerRequests()[0], "GET /subscriptions");
}

TEST_F(AzureLock, SubscriptionWalk)
{
    // A subscription whose accounts cannot be listed does not stop the walk.
    m_azure.https().on("GET", "/subscriptions/s1/providers/Microsoft.Storage/storageAccounts",
                       AzureError(403, "AuthorizationFailed"));
    auto azure = Make("acct|-|app|-|tenant");
    ASSERT_TRUE(azure->SetLock("box", 30, "")) << azure->GetLastErrorText();
    EXPECT_EQ(ManagerRequests()[2], "GET /subscriptions/s2/providers/Microsoft.Storage/storageAccounts");

    // When the last listing fails, its error is the outcome.
    m_azure.https().on("GET", "/subscriptions/s2/providers/Microsoft.Storage/storageAccounts",
                       AzureError(500, "InternalError"));
    EXPECT_FALSE(azure->SetLock("box", 30, ""));
    EXPECT_NE(azure->GetLastErrorCode(), 44138u);
    EXPECT_NE(azure->GetLastErrorCode(), 0u);

    // Every listing answered, the account in none of them.
    m_azure.https().on("GET", "/subscriptions/s2/providers/Microsoft.Storage/storageAccounts",
                       AccountList("s2", "else"));
    EXPECT_FALSE(azure->SetLock("box", 30, ""));
    EXPECT_EQ(azure->GetLastErrorCode(), 44138u);
}

// Subscriptions and accounts come in pages linked by nextLink: every page is read, each with the
// manager's token, so an account on a later page of a later subscription is found.
TEST_F(AzureLock, ListingsFollowTheirNextLinks)
{
    const auto paged = [](const std::string& first, const std::string& second) {
        return [first, second](const RecordedRequest& r) {
            if (r.query.find("skipToken") != std::string::npos)
                return Json(200, "{\"value\":[" + second + "]}");
            return Json(200, "{\"nextLink\":\"https://management.azure.com" + r.path +
                                 "?api-version=2019-06-01&$skipToken=2\",\"value\":[" + first + "]}");
        };
    };
    const auto account = [](const std::string& name) {
        return "{\"id\":\"/subscriptions/s2/resourceGroups/g/providers/Microsoft.Storage/storageAccounts/" + name +
               "\",\"name\":\"" + name + "\"}";
    };
    m_azure.https().on("GET", "/subscriptions",
                       paged("{\"id\":\"/subscriptions/s1\",\"displayName\":\"One\"}",
                             "{\"id\":\"/subscriptions/s2\",\"displayName\":\"Two\"}"));
    m_azure.https().on("GET", "/subscriptions/s2/providers/Microsoft.Storage/storageAccounts",
                       paged(account("other"), account("acct")));
    auto azure = Make("acct|-|app|-|tenant");
    ASSERT_TRUE(azure->SetLock("box", 30, "")) << azure->GetLastErrorText();
    const std::vector<RecordedRequest> sent = m_azure.To(kManager, "GET");
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[1].path + "?" + sent[1].query, "/subscriptions?api-version=2019-06-01&$skipToken=2");
    EXPECT_EQ(sent[4].path + "?" + sent[4].query,
              "/subscriptions/s2/providers/Microsoft.Storage/storageAccounts?api-version=2019-06-01&$skipToken=2");
    for (const RecordedRequest& r : sent)
        EXPECT_EQ(r.header("Authorization"), "Bearer manager-token") << r.path;
}

// The storage requests other workers send through the object meanwhile keep the storage token.
TEST_F(AzureLock, StorageRequestsKeepTheirTokenWhileALockIsSet)
{
    m_azure.https().onDefault([](const RecordedRequest&) { return AzureResponse(200); });
    auto azure = Make("acct|-|app|-|tenant");
    ASSERT_EQ(azure->GetSessionToken(true), "storage-token");
    std::atomic<bool> locked{false};
    std::thread locker([&] { locked = azure->SetLock("box", 30, ""); });
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] {
            for (int n = 0; n < 5; ++n) {
                DZRFInfo info;
                EXPECT_TRUE(azure->GetRemoteFileInfo("obj" + std::to_string(i), info));
            }
        });
    locker.join();
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_TRUE(locked.load()) << azure->GetLastErrorText();
    const auto heads = m_azure.To("acct.blob.core.windows.net", "HEAD");
    EXPECT_EQ(heads.size(), 20u);
    for (const RecordedRequest& r : heads)
        EXPECT_EQ(r.header("Authorization"), "Bearer storage-token");
    EXPECT_EQ(azure->GetSessionToken(true), "storage-token");
    EXPECT_EQ(m_azure.To("login.microsoftonline.com").size(), 2u) << "one token per audience";
}

}  // namespace
