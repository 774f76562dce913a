// The Swift send road against the in-process service: token and storage URL on every credentialed
// request (scheme of the storage URL included), archive-job requests to "/v0/", JSON replies read
// as XML, a refused token dropped and replaced by one fresh login, archive states of a refused
// read, server rotation, and what the road logs.

#include "SwiftTestSupport.h"

#include "support/TestCertificates.h"

#include <thread>

using namespace dzrf_test;

namespace {

class SwiftSend : public SwiftFixture {};

TEST_F(SwiftSend, CredentialedRequestsCarryTheTokenToTheStorageURL)
{
    m_swift.createContainer("c");
    auto swift = Make();
    RESTObjectCallbackData reply;
    ASSERT_TRUE(Send(*swift, DZRF_HTTP_HEAD, swift->GetResourceName(""), reply)) << swift->GetLastErrorText();
    const std::vector<RecordedRequest> requests = m_swift.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/auth/v1.0/auth") << "v1.0 at \"auth\" under the server first";
    EXPECT_EQ(requests[0].header("X-Auth-User"), "test:tester");
    EXPECT_EQ(requests[0].header("X-Auth-Key"), "testing");
    EXPECT_EQ(requests[1].method, "HEAD");
    EXPECT_EQ(requests[1].path, "/v1/AUTH_test/c");
    EXPECT_EQ(requests[1].header("X-Auth-Token"), "AUTH_tk1");
    EXPECT_EQ(reply.MetaDataValue("container-object-count"), "0");
    EXPECT_EQ(swift->GetIdentityVersion(), DZRFRSCloudFiles::IdentityV1Auth);

    const TokenInfo login = swift->GetLogin();
    EXPECT_EQ(login.m_sToken, "AUTH_tk1");
    EXPECT_EQ(login.m_sServiceURL, m_swift.storageUrl());
    EXPECT_EQ(login.m_ullExpiry, static_cast<uint64_t>(m_clock.nowSeconds() + 86400));
}

TEST_F(SwiftSend, ResourceNamesAreTheContainerAndTheObject)
{
    auto swift = Make("box");
    EXPECT_EQ(swift->GetResourceName(""), "box");
    EXPECT_EQ(swift->GetResourceName("a/b c"), "box/a/b c");
}

TEST_F(SwiftSend, TheStorageURLChoosesTheSchemeOfObjectRequests)
{
    TestCertificates authority;
    const ServerCertificate certificate = authority.issue("swift", {"127.0.0.1"});
    ScopedEnvironment bundle("DZRF_CA_BUNDLE", authority.caFile());
    FakeHttpServer tls(certificate.certFile, certificate.keyFile);
    m_swift.createContainer("c");

    // A login over TLS that names a plain storage URL.
    m_swift.acceptToken("tk-tls");
    tls.on("GET", "/auth/v1.0/auth",
           FakeResponse{200, {{"X-Auth-Token", "tk-tls"}, {"X-Storage-Url", m_swift.storageUrl()}}, ""});
    auto plainStore = Make("c", 14, tls.baseUrl() + "/auth/v1.0//test:tester");
    RESTObjectCallbackData reply;
    EXPECT_TRUE(Send(*plainStore, DZRF_HTTP_HEAD, "c", reply)) << plainStore->GetLastErrorText();
    EXPECT_EQ(tls.requestCount(), 1u);
    EXPECT_EQ(m_swift.count("HEAD", "/v1/AUTH_test/c"), 1u);

    // A plain login that names a storage URL over TLS.
    ResetSwiftCaches();
    m_swift.setStorageUrl(tls.baseUrl() + "/v1/AUTH_test/");
    tls.on("HEAD", "/v1/AUTH_test/c", FakeResponse{204, {}, ""});
    auto tlsStore = Make();
    RESTObjectCallbackData second;
    EXPECT_TRUE(Send(*tlsStore, DZRF_HTTP_HEAD, "c", second)) << tlsStore->GetLastErrorText();
    ASSERT_EQ(tls.requestCount(), 2u);
    EXPECT_EQ(tls.requests()[1].header("X-Auth-Token"), m_swift.issuedTokens().back());
    EXPECT_EQ(m_swift.count("HEAD"), 1u);
}

TEST_F(SwiftSend, AnObjectWithoutServerLogsInAtTheLegacyHost)
{
    TestCertificates authority;
    const ServerCertificate certificate = authority.issue("legacy", {"auth.api.rackspacecloud.com"});
    FakeHttpServer legacy(certificate.certFile, certificate.keyFile);
    ScopedEnvironment bundle("DZRF_CA_BUNDLE", authority.caFile());
    ScopedEnvironment connectTo("DZRF_CONNECT_TO",
                                "auth.api.rackspacecloud.com:443:127.0.0.1:" + std::to_string(legacy.port()));
    m_swift.createContainer("c");
    m_swift.acceptToken("tk-legacy");
    legacy.on("GET", "/auth",
              FakeResponse{200, {{"X-Auth-Token", "tk-legacy"}, {"X-Storage-Url", m_swift.storageUrl()}}, ""});
    auto swift = Make("c", 5, "//rackuser");
    EXPECT_EQ(swift->Servers(), std::vector<std::string>{"auth.api.rackspacecloud.com"});
    RESTObjectCallbackData reply;
    EXPECT_TRUE(Send(*swift, DZRF_HTTP_HEAD, "c", reply)) << swift->GetLastErrorText();
    ASSERT_EQ(legacy.requestCount(), 1u);
    EXPECT_EQ(legacy.requests()[0].header("Host"), "auth.api.rackspacecloud.com");
    EXPECT_EQ(legacy.requests()[0].header("X-Auth-User"), "rackuser");
}

TEST_F(SwiftSend, ArchiveJobRequestsGoToTheVersionZeroAddressAndReadJsonUnderResponse)
{
    m_swift.createContainer("c");
    m_swift.server().on("GET", "/v0/AUTH_test/c",
                        FakeResponse{200, {{"Content-Type", "application/json"}},
                                     R"({"progress": "80", "completed": false, "jobDetails": {"objectExpiration": "soon"}})"});
    m_swift.server().on("POST", "/v0/AUTH_test/c/o", FakeResponse{202, {}, ""});
    auto swift = Make();

    RequestInfo job;
    job.m_iRequestType = DZRF_HTTP_GET;
    job.m_sKey = "c";
    job.m_sSubResource = "jobs&jobId=7";
    job.m_bJsonReply = true;
    RESTObjectCallbackData status;
    ASSERT_TRUE(swift->SendRequest(job, &status)) << swift->GetLastErrorText();
    EXPECT_EQ(status.MetaDataValue("progress"), "80");
    EXPECT_EQ(status.MetaDataValue("completed"), "false");
    EXPECT_EQ(status.MetaDataValue("objectExpiration"), "soon");

    RESTObjectCallbackData restore;
    EXPECT_TRUE(Send(*swift, DZRF_HTTP_POST, "c/o", restore, "restore"));
    RESTObjectCallbackData other;
    EXPECT_FALSE(Send(*swift, DZRF_HTTP_POST, "c/o", other, "restored")) << "not an archive job: /v1/, no object";
    EXPECT_EQ(m_swift.count("POST", "/v1/AUTH_test/c/o"), 1u);
    EXPECT_EQ(m_swift.count("POST", "/v0/"), 1u);
    EXPECT_EQ(m_swift.count("GET", "/v0/AUTH_test/c"), 1u);
}

TEST_F(SwiftSend, ARefusedTokenIsReplacedByOneFreshLogin)
{
    m_swift.createContainer("c");
    auto swift = Make();
    RESTObjectCallbackData first;
    ASSERT_TRUE(Send(*swift, DZRF_HTTP_HEAD, "c", first));
    ASSERT_NE(swift->GetLogin().m_ullExpiry, 0u) << "tempauth tokens carry an expiry";

    // The service forgets the token: one 401, one login, the request goes through.
    m_swift.forgetTokens();
    RESTObjectCallbackData second;
    EXPECT_TRUE(Send(*swift, DZRF_HTTP_HEAD, "c", second)) << swift->GetLastErrorText();
    EXPECT_EQ(m_swift.issuedTokens(), (std::vector<std::string>{"AUTH_tk1", "AUTH_tk2"}));
    EXPECT_EQ(swift->GetLogin().m_sToken, "AUTH_tk2");
    auto other = Make();
    EXPECT_EQ(other->GetSessionToken(true), "AUTH_tk2") << "the cache holds the new login";

    // A request refused also with the new token fails: one fresh login per call.
    m_swift.server().on("HEAD", "/v1/AUTH_test/c", FakeResponse{401, {}, "no"});
    RESTObjectCallbackData third;
    EXPECT_FALSE(Send(*swift, DZRF_HTTP_HEAD, "c", third));
    EXPECT_EQ(swift->GetLastErrorCode(), 44040u);
    EXPECT_EQ(m_swift.issuedTokens().size(), 3u);
}

TEST_F(SwiftSend, ARefusalDropsOnlyTheTokenItRefused)
{
    auto swift = Make();
    std::string key;
    const TokenInfo old = swift->CurrentLogin(true, key);
    ASSERT_EQ(old.m_sToken, "AUTH_tk1");
    TokenInfo newer = old;
    newer.m_sToken = "AUTH_newer";
    swift->m_oLogin.Set(key, newer);
    DZRFRSCloudFiles::m_gTokenCache.Store(key, newer);

    swift->DropRefusedToken(key, old.m_sToken);
    EXPECT_EQ(swift->GetLogin().m_sToken, "AUTH_newer") << "another thread's newer login stays";
    TokenInfo cached;
    EXPECT_TRUE(DZRFRSCloudFiles::m_gTokenCache.Find(key, static_cast<uint64_t>(m_clock.nowSeconds()), cached));

    swift->DropRefusedToken(key, "AUTH_newer");
    EXPECT_EQ(swift->GetLogin().m_sToken, "");
    EXPECT_FALSE(DZRFRSCloudFiles::m_gTokenCache.Find(key, static_cast<uint64_t>(m_clock.nowSeconds()), cached));
}

TEST_F(SwiftSend, ARefusedReadTellsArchivedFromRestoring)
{
    m_swift.createContainer("c");
    struct Case {
        const char* state;
        uint64_t code;
        const char* text;
    } cases[] = {
        {"ARCHIVED", 44317, "Object is in the achived storage."},
        {"In-Progress", 44318, "Object restoring from achived storage is in progress."},
        {"inprogress", 44318, "Object restoring from achived storage is in progress."},
        {"restored", 44105, nullptr},
    };
    auto swift = Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        m_swift.server().on("GET", "/v1/AUTH_test/c/o",
                            FakeResponse{400, {{"X-Archive-Restore-Status", c.state}}, "Bad Request"});
        m_swift.server().clearRequests();
        char buffer[8];
        long long read = 0;
        EXPECT_FALSE(swift->ReadRemoteFile("o", "", 0, buffer, sizeof buffer, read));
        EXPECT_EQ(swift->GetLastErrorCode(), c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(swift->GetLastErrorText(), c.text);
        }
        EXPECT_EQ(m_swift.count("GET", "/v1/"), 1u) << "not retried";
    }
}

TEST_F(SwiftSend, AnUnreachableIdentityServerMovesTheLoginToTheNextServer)
{
    m_swift.createContainer("c");
    const std::string dead = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/auth/v1.0";
    auto swift = Make("c", 14, dead + "," + m_swift.account());
    RESTObjectCallbackData reply;
    EXPECT_TRUE(Send(*swift, DZRF_HTTP_HEAD, "c", reply)) << swift->GetLastErrorText();
    EXPECT_EQ(m_swift.issuedTokens().size(), 1u);
    EXPECT_EQ(m_swift.count("HEAD"), 1u);
}

TEST_F(SwiftSend, RepliesNobodyReadsStayOutOfTheXmlReaderWithinTheirBuffer)
{
    m_swift.createContainer("c");
    auto swift = Make();
    struct Case {
        const char* name;
        std::string body;
        bool result;
    } cases[] = {
        {"plain text", "201 Created\n\nThe object was created & stored.", true},
        {"confirmation page", "<html><h1>Created</h1><p>The object was created.", true},
        {"up to 16 KiB", std::string(16384, 'x'), true},
        {"longer", std::string(16385, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_swift.server().on("PUT", "/v1/AUTH_test/c/o", FakeResponse{201, {{"Content-Type", "text/html"}}, c.body});
        RESTObjectCallbackData reply;
        EXPECT_EQ(Send(*swift, DZRF_HTTP_PUT, "c/o", reply), c.result) << swift->GetLastErrorText();
        EXPECT_EQ(reply.m_pReadBuffer, nullptr) << "the lent buffer goes with the call";
        if (!c.result) {
            EXPECT_EQ(swift->GetLastErrorCode(), 44039u);
        }
    }
}

TEST_F(SwiftSend, DeletesOfWhatIsGoneSucceedAndOnlyFailedChangesAreLogged)
{
    m_swift.createContainer("c");
    auto swift = Make();
    EXPECT_TRUE(swift->DeleteRemoteFile("never-there"));
    EXPECT_EQ(m_swift.count("DELETE"), 1u);
    EXPECT_EQ(swift->GetLastErrorCode(), 44107u) << "the service said it is gone";

    struct Case {
        int type;
        bool verbose;
        size_t lines;
    } cases[] = {{DZRF_HTTP_GET, false, 0}, {DZRF_HTTP_HEAD, false, 0}, {DZRF_HTTP_GET, true, 1}, {DZRF_HTTP_PUT, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.verbose ? " verbose" : ""));
        ScopedSetting<bool> verbose(DZBaseRemoteFile::m_gbVerbose, c.verbose);
        LogCapture log;
        RESTObjectCallbackData reply;
        EXPECT_FALSE(Send(*swift, c.type, "no-such-container/o", reply));
        EXPECT_EQ(log.matching("DZRFRSCloudFiles::SendRequest() - Error: ").size(), c.lines);
    }
}

}  // namespace
