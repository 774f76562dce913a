// The Azure send loop against a loopback fake that carries the real Azure host names: the shared
// key and the configured signature, the version header and its fallback for Azure Stack, busy and
// throttled servers, server rotation, what counts as success, what is logged, a JSON reply that
// fills the reply buffer, and workers of one object sharing it.

#include "AzureTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace dzrf_test;

namespace {

constexpr const char* kHost = "acct.blob.core.windows.net";

class AzureSend : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    std::unique_ptr<TestAzure> Make(const std::string& account = "blob.core.windows.net//acct",
                                    const std::string& secret = kAzureKey, int type = 3)
    {
        auto azure = std::make_unique<TestAzure>(type, account, secret, "Box", 7, 1);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        azure->SetMaxRetry(3);
        return azure;
    }
    static bool Send(TestAzure& azure, int type, const std::string& key = "obj", const std::string& query = "",
                     bool retry = true)
    {
        RequestInfo request;
        request.m_iRequestType = type;
        request.m_sKey = key;
        request.m_sQuery = query;
        RESTObjectCallbackData reply;
        return azure.SendRequestRetry(request, &reply, retry);
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAzure m_azure;
};

TEST_F(AzureSend, SharedKeySignsAndEveryRequestCarriesTheVersion)
{
    m_azure.https().on("HEAD", "/box/dir/obj", AzureResponse(200));
    auto azure = Make();
    ASSERT_TRUE(Send(*azure, DZRF_HTTP_HEAD, "dir/obj")) << azure->GetLastErrorText();
    const auto sent = m_azure.To(kHost, "HEAD");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-ms-version"), "2019-12-12");
    EXPECT_TRUE(sent[0].header("Authorization").starts_with("SharedKey acct:")) << sent[0].header("Authorization");
    EXPECT_TRUE(sent[0].hasHeader("x-ms-date"));

    // A configured version replaces it.
    DZBaseRemoteFile::m_gsMSVision = "2021-08-06";
    m_azure.https().clearRequests();
    const bool sentAgain = Send(*azure, DZRF_HTTP_HEAD, "dir/obj");
    DZBaseRemoteFile::m_gsMSVision.clear();
    ASSERT_TRUE(sentAgain);
    EXPECT_EQ(m_azure.To(kHost)[0].header("x-ms-version"), "2021-08-06");
}

TEST_F(AzureSend, ConfiguredSignatureRidesInTheQuery)
{
    m_azure.https().on("GET", "/box", AzureResponse(200, {}, "<EnumerationResults/>"));
    m_azure.https().on("HEAD", "/box/obj", AzureResponse(200));
    auto azure = Make("blob.core.windows.net//acct", "?sv=2019-12-12&ss=b&sig=abc%2B");
    ASSERT_EQ(azure->GetAuthType(), 1);
    ASSERT_TRUE(Send(*azure, DZRF_HTTP_GET, "", "restype=container&comp=list"));
    ASSERT_TRUE(Send(*azure, DZRF_HTTP_HEAD));
    const auto sent = m_azure.To(kHost);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].query, "restype=container&comp=list&sv=2019-12-12&ss=b&sig=abc%2B");
    EXPECT_EQ(sent[1].query, "sv=2019-12-12&ss=b&sig=abc%2B");
    for (const RecordedRequest& r : sent)
        EXPECT_FALSE(r.hasHeader("Authorization")) << "the signature engine signs nothing";
}

TEST_F(AzureSend, HostOverrideAndTheTokenKinds)
{
    m_azure.https().on("POST", "/tenant/oauth2/v2.0/token",
                       AzureResponse(200, {{"Content-Type", "application/json"}},
                                  "{\"token_type\":\"Bearer\",\"expires_in\":3599,\"access_token\":\"tok\"}"));
    auto azure = Make("blob.core.windows.net//acct|-|app|-|tenant", "client-secret");
    ASSERT_EQ(azure->GetAuthType(), 3);

    // A credentialed request carries a bearer token, fetched first.
    m_azure.https().on("HEAD", "/box/obj", AzureResponse(200));
    ASSERT_TRUE(Send(*azure, DZRF_HTTP_HEAD)) << azure->GetLastErrorText();
    const auto heads = m_azure.To("acct.blob.core.windows.net", "HEAD");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].header("Authorization"), "Bearer tok");
    m_azure.https().clearRequests();

    // A token fetch goes out on the token engine, without an authorization line, to the host of the
    // override without its scheme and trailing "/".
    RequestInfo fetch;
    fetch.m_sHost = "https://login.microsoftonline.com/";
    fetch.m_sKey = "tenant/oauth2/v2.0/token";
    fetch.m_iRequestType = DZRF_HTTP_POST;
    fetch.m_bSendCredentials = false;
    fetch.m_bBucketInPath = false;
    fetch.m_bJsonReply = true;
    RESTObjectCallbackData reply;
    ASSERT_TRUE(azure->SendRequest(fetch, &reply)) << azure->GetLastErrorText();
    EXPECT_EQ(reply.m_mapMetaData["sessiontoken"], "tok");
    EXPECT_EQ(reply.m_mapMetaData["expiration"], "3599");
    const auto sent = m_azure.To("login.microsoftonline.com");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
    EXPECT_EQ(sent[0].header("x-ms-version"), "2019-12-12");
}

TEST_F(AzureSend, BusyAndThrottledServersAreRetriedWithBackOff)
{
    struct Case {
        const char* name;
        FakeResponse refusal;
        bool retry;
    };
    const Case cases[] = {
        {"server busy", AzureError(503, "ServerBusy", "The server is busy."), true},
        {"throttled 400", AzureError(400, "OperationThrottled", "The request was throttled."), true},
        {"throttled 400 without retries", AzureError(400, "OperationThrottled", "The request was throttled."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_azure.https().clearRequests();
        m_azure.https().on("GET", "/box/obj", Sequence({c.refusal, c.refusal, AzureResponse(200)}));
        auto azure = Make();
        const int64_t slept = m_clock.totalSleptMs();
        EXPECT_TRUE(Send(*azure, DZRF_HTTP_GET, "obj", "", c.retry)) << azure->GetLastErrorText();
        EXPECT_EQ(m_azure.https().requestCount(), 3u);
        EXPECT_EQ(m_clock.totalSleptMs() - slept, (1 + 3) * 1000) << "back-off of 1 and 3 seconds";
    }
}

TEST_F(AzureSend, RefusedVersionFallsBackOnceAndTheServerIsRememberedAsAzureStack)
{
    const FakeResponse refused = AzureError(400, "InvalidHeaderValue", "The value for one of the HTTP headers is not "
                                                                       "in the correct format.");
    m_azure.https().on("GET", "/box/obj", [&](const RecordedRequest& r) {
        return r.header("x-ms-version") == "2017-04-17" ? AzureResponse(200) : refused;
    });

    // Without retries: the fallback is not tried and nothing is remembered.
    auto once = Make();
    EXPECT_FALSE(Send(*once, DZRF_HTTP_GET, "obj", "", false));
    EXPECT_EQ(once->GetLastErrorCode(), 44198u);
    EXPECT_EQ(m_azure.https().requestCount(), 1u);
    EXPECT_EQ(once->GetAPIVersion(), "2019-12-12");
    EXPECT_TRUE(DZRFMSAzure::m_gAzureStackServerList.empty());

    m_azure.https().clearRequests();
    const int64_t slept = m_clock.totalSleptMs();
    auto azure = Make();
    ASSERT_TRUE(Send(*azure, DZRF_HTTP_GET)) << azure->GetLastErrorText();
    const auto sent = m_azure.To(kHost);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("x-ms-version"), "2017-04-17");
    EXPECT_EQ(m_clock.totalSleptMs(), slept) << "retried at once";
    EXPECT_EQ(azure->GetAPIVersion(), "2017-04-17");
    EXPECT_FALSE(azure->SupportsBatchDelete());
    EXPECT_EQ(DZRFMSAzure::m_gAzureStackServerList.count("blob.core.windows.net"), 1u);
    EXPECT_EQ(Make()->GetAPIVersion(), "2017-04-17") << "new objects of the server start with it";

    // Azure Files and a configured version never fall back.
    ResetAzureCaches();
    for (bool files : {true, false}) {
        SCOPED_TRACE(files ? "files" : "configured version");
        m_azure.https().clearRequests();
        m_azure.https().on("GET", "/box/obj", refused);
        if (!files)
            DZBaseRemoteFile::m_gsMSVision = "2019-12-12";
        auto other = files ? Make("file.core.windows.net//acct") : Make();
        EXPECT_FALSE(Send(*other, DZRF_HTTP_GET));
        DZBaseRemoteFile::m_gsMSVision.clear();
        EXPECT_EQ(other->GetLastErrorCode(), 44120u);
        EXPECT_EQ(m_azure.https().requestCount(), 1u);
    }
}

TEST_F(AzureSend, RefusedConnectionMovesToTheNextServer)
{
    FakeAzure refusing({"acct.blob.core.windows.net"});
    refusing.https().on("HEAD", "/box/obj", AzureResponse(200));
    auto azure = Make("blob.core.windows.net,blob.stack.test//acct");
    ASSERT_TRUE(Send(*azure, DZRF_HTTP_HEAD)) << azure->GetLastErrorText();
    EXPECT_EQ(refusing.To("acct.blob.stack.test").size(), 1u);
    EXPECT_EQ(azure->GetCurrentServer(), "blob.stack.test");

    // A failure of a host the request names itself leaves the rotation alone.
    RequestInfo request;
    request.m_sHost = "https://acct.blob.core.windows.net";
    request.m_sKey = "obj";
    request.m_bBucketInPath = false;
    RESTObjectCallbackData reply;
    EXPECT_FALSE(azure->SendRequestRetry(request, &reply, false));
    EXPECT_EQ(azure->GetCurrentServer(), "blob.stack.test");
}

TEST_F(AzureSend, DeleteOfWhatIsGoneSucceedsAndFailedReadsLogOnlyWhenVerbose)
{
    m_azure.https().on("DELETE", "/box/gone", AzureError(404, "BlobNotFound"));
    m_azure.https().on("HEAD", "/box/gone", AzureResponse(404));
    m_azure.https().on("PUT", "/box/gone", AzureError(403, "AuthorizationFailure"));
    auto azure = Make();
    LogCapture log;
    EXPECT_TRUE(Send(*azure, DZRF_HTTP_DELETE, "gone"));
    EXPECT_EQ(azure->GetLastErrorCode(), 1005u);
    EXPECT_FALSE(Send(*azure, DZRF_HTTP_HEAD, "gone"));
    EXPECT_EQ(azure->GetLastErrorCode(), 44107u);
    EXPECT_TRUE(log.matching("SendRequestRetry() - Error").empty()) << log.all();

    EXPECT_FALSE(Send(*azure, DZRF_HTTP_PUT, "gone"));
    EXPECT_EQ(azure->GetLastErrorCode(), 44106u);
    ScopedSetting<bool> verbose(DZBaseRemoteFile::m_gbVerbose, true);
    EXPECT_FALSE(Send(*azure, DZRF_HTTP_HEAD, "gone"));
    const auto lines = log.matching("DZRESTBaseRemoteFile::SendRequestRetry() - Error: ");
    ASSERT_EQ(lines.size(), 2u) << log.all();
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].jobId, 7);
}

TEST_F(AzureSend, JsonReplyThatFillsTheWholeBufferIsReadByItsLength)
{
    // {"permission":"xxx...x"} of exactly 8 MiB: no byte is left for a terminator.
    const size_t size = 8 * 1024 * 1024;
    const std::string head = "{\"permission\":\"";
    const std::string value(size - head.size() - 2, 'x');
    m_azure.https().on("GET", "/box", AzureResponse(200, {{"Content-Type", "application/json"}}, head + value + "\"}"));
    auto azure = Make("file.core.windows.net//acct");
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = "box";
    request.m_bBucketInPath = false;
    request.m_bJsonReply = true;
    RESTObjectCallbackData reply;
    ASSERT_TRUE(azure->SendRequest(request, &reply)) << azure->GetLastErrorText();
    EXPECT_EQ(reply.m_mapMetaData["permission"].size(), value.size());
    EXPECT_EQ(reply.m_pReadBuffer, nullptr) << "the loop's own buffer is gone with the call";

    // One byte more does not fit.
    m_azure.https().on("GET", "/box", AzureResponse(200, {}, head + value + "x\"}"));
    RESTObjectCallbackData longer;
    EXPECT_FALSE(azure->SendRequest(request, &longer));
    EXPECT_EQ(azure->GetLastErrorCode(), 44039u);
}

TEST_F(AzureSend, WorkersShareOneObjectWhileServersRotateAndASnapshotIsSelected)
{
    FakeAzure refusing({"acct.file.core.windows.net"});
    const std::string data(4096, 'd');
    refusing.https().on("GET", "/box/f", AzureResponse(200, {}, data));
    refusing.https().on("HEAD", "/box/f", AzureResponse(200, {{"x-ms-type", "File"}}, data));
    auto azure = Make("file.core.windows.net,file.stack.test//acct", kAzureKey, 35);
    // Workers move the rotation on for each other: enough retries that every one gets through.
    azure->SetMaxRetry(40);
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            std::vector<char> buffer(1024);
            for (int i = 0; i < 10; ++i) {
                long long read = 0;
                DZRFInfo info;
                const bool ok = (w + i) % 2 == 0
                                    ? azure->ReadRemoteFile("f", "", 1024, buffer.data(), 1024, read)
                                    : azure->GetRemoteFileInfo("f", info);
                if (!ok)
                    ++failures;
            }
        });
    workers.emplace_back([&] {
        for (int i = 0; i < 20; ++i)
            azure->SetSnapshot(i % 2 == 0 ? "2023-11-14T22:13:20.0000000Z" : "", "");
    });
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(failures.load(), 0) << azure->GetLastErrorText();
    for (const RecordedRequest& r : refusing.https().requests())
        EXPECT_TRUE(r.query.empty() || r.query == "sharesnapshot=2023-11-14T22:13:20.0000000Z") << r.query;
}

}  // namespace
