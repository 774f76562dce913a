// The WebHDFS send road without a KDC: how a server is classified, what a credentialed request
// carries on an unsecured cluster and with Data Lake Gen1 bearer tokens, where replies wanted
// whole go, and what an unreadable one gives.

#include "backends/WebHdfsTestSupport.h"
#include "platform/CJbLibrary.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

using Node = FakeWebHdfs::Node;

bool Classified(const std::set<std::string>& servers, const std::string& server)
{
    DzCriticalSectionLock lock(DZRFWebHDFS::m_gCriticalSectionRemoteFile);
    return servers.count(server) != 0;
}

int Probes(const std::vector<RecordedRequest>& requests)
{
    int probes = 0;
    for (const RecordedRequest& request : requests)
        probes += request.query == "op=GETCONTENTSUMMARY" ? 1 : 0;
    return probes;
}

using WebHdfsSend = WebHdfsTest;

TEST_F(WebHdfsSend, AnUnsecuredClusterIsProbedOnceAndGetsNoCredentials)
{
    auto hdfs = Make();
    ASSERT_TRUE(hdfs->CreateRemoteFolder("a")) << hdfs->GetLastErrorText();
    auto again = Make();
    ASSERT_TRUE(again->CreateRemoteFolder("b")) << again->GetLastErrorText();
    const auto requests = m_fake.nameNode().requests();
    EXPECT_EQ(Probes(requests), 1) << "the class remembers the server";
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.query.find("delegation"), std::string::npos) << request.query;
        EXPECT_FALSE(request.hasHeader("Authorization"));
    }
    EXPECT_TRUE(Classified(DZRFWebHDFS::m_gNoAuthServerList, m_fake.nameNodeServer()));
    EXPECT_EQ(m_fake.delegationTokensIssued(), 0);
}

TEST_F(WebHdfsSend, AServerThatGivesNoAnswerIsAskedAgainLater)
{
    auto hdfs = Make();
    hdfs->SetMaxRetry(0);
    // A server error tells nothing of the server's security.
    int failing = 1;
    m_fake.setHook([&failing](Node, const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
        if (request.query == "op=GETCONTENTSUMMARY" && failing-- > 0)
            return FakeResponse{503, {}, ""};
        return serve();
    });
    EXPECT_FALSE(hdfs->CreateRemoteFolder("a"));
    EXPECT_FALSE(m_fake.exists("backup/a")) << "nothing is sent unclassified";
    EXPECT_FALSE(Classified(DZRFWebHDFS::m_gNoAuthServerList, m_fake.nameNodeServer()));
    EXPECT_FALSE(Classified(DZRFWebHDFS::m_gAuthServerList, m_fake.nameNodeServer()));
    ASSERT_TRUE(hdfs->CreateRemoteFolder("a")) << hdfs->GetLastErrorText();
    EXPECT_EQ(Probes(m_fake.nameNode().requests()), 2);

    // Nobody listens at all.
    TestWebHdfs unreachable(17, "http://127.0.0.1:1//hdfsuser", "p", kHdfsRoot, 7, 1);
    ASSERT_TRUE(unreachable.Init());
    unreachable.SetMaxRetry(0);
    EXPECT_FALSE(unreachable.CreateRemoteFolder("x"));
    EXPECT_EQ(unreachable.GetLastErrorCode(), 44036u);
    EXPECT_FALSE(Classified(DZRFWebHDFS::m_gNoAuthServerList, "127.0.0.1:1"));
    EXPECT_FALSE(Classified(DZRFWebHDFS::m_gAuthServerList, "127.0.0.1:1"));
}

TEST_F(WebHdfsSend, WithoutTheKerberosLibraryASecuredServerIsNotReached)
{
    LogCapture log;
    m_fake.requireKerberos("unused.keytab");
    DZRFWebHDFS::m_gKerberosLibraryNames = {"libdzrf-no-such-krb5.so"};
    const bool wasLoaded = DZRFWebHDFS::m_bKinit;
    DZRFWebHDFS::m_bKinit = false;
    DZRFWebHDFS::mJbLibrary.Unload();

    auto hdfs = Make();
    EXPECT_FALSE(hdfs->CreateRemoteFolder("a"));
    EXPECT_FALSE(hdfs->CreateRemoteFolder("b"));
    EXPECT_EQ(log.matching("DZRFWebHDFS::GetSessionToken() - Loading krb5 library failed: ").size(), 2u);
    EXPECT_TRUE(Classified(DZRFWebHDFS::m_gAuthServerList, m_fake.nameNodeServer()));
    const auto requests = m_fake.nameNode().requests();
    ASSERT_EQ(requests.size(), 1u) << "only the probe went out";
    EXPECT_EQ(Probes(requests), 1);
    DZRFWebHDFS::m_bKinit = wasLoaded;
    ResetWebHdfsState();
}

TEST_F(WebHdfsSend, RepliesWantedWholeLeaveNoFileAndMustBeJson)
{
    auto hdfs = Make();
    hdfs->SetMaxRetry(0);
    m_fake.putFile("backup/d/f", "f");
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(hdfs->GetRemoteFileList("d", files, folders, false, false));
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{});

    // A 2xx reply that is no JSON object fails, whether kept in a file or in a buffer.
    m_fake.setHook([](Node, const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
        if (request.query.starts_with("op=LISTSTATUS") || request.query.starts_with("op=MKDIRS"))
            return FakeResponse{200, {{"Content-Type", "text/html"}}, "<html>proxy page</html>"};
        return serve();
    });
    EXPECT_FALSE(hdfs->GetRemoteFileList("d", files, folders, false, false));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44023u);
    EXPECT_FALSE(hdfs->CreateRemoteFolder("e"));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44023u);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{});

    // No folder to keep the reply in.
    m_fake.setHook(nullptr);
    hdfs->SetUserWriteFolder(m_work.file("no/such/folder"));
    EXPECT_FALSE(hdfs->GetRemoteFileList("d", files, folders, false, false));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44023u);
}

TEST_F(WebHdfsSend, ARedirectTheRequestAcceptsIsASuccessUnread)
{
    auto hdfs = Make();
    m_fake.setHook([](Node, const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
        if (request.method == "POST")
            return FakeResponse{307, {{"Location", "http://elsewhere.example/x?op=APPEND"}}, "not json"};
        return serve();
    });
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = hdfs->GetResourceName("f");
    request.m_sSubResource = "op=APPEND&noredirect=true";
    request.m_bRedirectIsSuccess = true;
    request.m_bJsonReply = true;
    RESTObjectCallbackData record;
    EXPECT_TRUE(hdfs->SendRequest(request, &record)) << hdfs->GetLastErrorText();
    EXPECT_EQ(record.m_mapMetaData["location"], "http://elsewhere.example/x?op=APPEND");
    request.m_bRedirectIsSuccess = false;
    hdfs->SetMaxRetry(0);
    EXPECT_FALSE(hdfs->SendRequest(request, &record));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44104u);
}

class WebHdfsDataLake : public WebHdfsTest {
protected:
    WebHdfsDataLake() { m_fake.requireBearer(); }
};

TEST_F(WebHdfsDataLake, RequestsCarryABearerTokenOfTheClientCredentialsGrant)
{
    auto adls = MakeDataLake("s&cr=t +%");
    ASSERT_TRUE(adls->CreateRemoteFolder("a")) << adls->GetLastErrorText();
    const std::string data = "data lake bytes";
    std::string name = "a/f";
    std::string etag;
    ASSERT_TRUE(adls->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag)) << adls->GetLastErrorText();
    EXPECT_EQ(m_fake.entry("backup/a/f")->data, data);

    const auto tokenRequests = m_fake.tokenEndpoint().requests();
    ASSERT_EQ(tokenRequests.size(), 1u);
    EXPECT_EQ(tokenRequests[0].path, "/dzrf-tenant/oauth2/token");
    EXPECT_EQ(tokenRequests[0].header("Host"), "login.microsoftonline.com");
    const auto form = QueryParameters(tokenRequests[0].body);
    EXPECT_EQ(form.at("client_secret"), "s&cr=t +%") << "the form values are encoded";
    EXPECT_EQ(form.at("client_id"), kAdlsClient);
    EXPECT_EQ(form.at("resource"), "https://management.core.windows.net/");
    for (const RecordedRequest& request : m_fake.nameNode().requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer bearer-1") << request.query;
        EXPECT_EQ(request.query.find("delegation"), std::string::npos);
    }

    // The class cache serves the same account; another secret gets its own token.
    auto same = MakeDataLake("s&cr=t +%");
    ASSERT_TRUE(same->CreateRemoteFolder("b"));
    EXPECT_EQ(m_fake.bearerTokensIssued(), 1);
    auto other = MakeDataLake("another secret");
    ASSERT_TRUE(other->CreateRemoteFolder("c"));
    EXPECT_EQ(m_fake.bearerTokensIssued(), 2);
}

TEST_F(WebHdfsDataLake, ATokenIsFetchedAgainSixtySecondsBeforeItExpires)
{
    m_fake.setBearerLifetime(120);
    auto adls = MakeDataLake();
    ASSERT_TRUE(adls->CreateRemoteFolder("a"));
    m_clock.advanceSeconds(59);  // 61 s left
    ASSERT_TRUE(adls->CreateRemoteFolder("b"));
    EXPECT_EQ(m_fake.bearerTokensIssued(), 1);
    m_clock.advanceSeconds(2);  // 59 s left
    ASSERT_TRUE(adls->CreateRemoteFolder("c"));
    EXPECT_EQ(m_fake.bearerTokensIssued(), 2);
}

TEST_F(WebHdfsDataLake, WithoutATokenNothingIsSent)
{
    auto adls = MakeDataLake();
    adls->SetMaxRetry(0);
    for (const FakeResponse& reply : {FakeResponse{401, {}, R"({"error":"invalid_client"})"},
                                      FakeResponse{200, {}, R"({"token_type":"Bearer"})"}}) {
        m_fake.setHook([reply](Node node, const RecordedRequest&, const std::function<FakeResponse()>& serve) {
            return node == Node::TokenEndpoint ? reply : serve();
        });
        EXPECT_FALSE(adls->CreateRemoteFolder("a"));
        EXPECT_EQ(adls->GetLastErrorCode(), 44207u);
        EXPECT_EQ(adls->GetLastErrorString(), "Failed to get the session token.");
    }
    EXPECT_EQ(m_fake.nameNode().requestCount(), 0u);
}

}  // namespace
