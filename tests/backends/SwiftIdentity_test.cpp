// Swift identity: the choice of the storage URL from a catalogue, v1.0 logins in both forms, the
// version probe and its process-wide memory, v2.0 with password or API key, v3 with its three
// bodies and the catalogue re-read, JSON escaping of every field, the login cache keyed by a digest
// of the secret, staleness, and the failures of a login.

#include "SwiftTestSupport.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DzcHash.h"

#include <nlohmann/json.hpp>

using namespace dzrf_test;

namespace {

// The expiry put into the JSON replies of v2.0 and v3. 1700000000 is 2023-11-14T22:13:20Z, and the
// 6400 seconds left to midnight give 1700006400, so the two constants must change together.
constexpr const char* kExpiresIso = "2023-11-15T00:00:00.000000Z";
constexpr uint64_t kExpiresEpoch = 1700006400;  // kExpiresIso

// Content-Type is appended after the caller's headers, so a reply can carry X-Subject-Token as
// well. A caller that passed its own Content-Type would send two.
FakeResponse Json(int status, const nlohmann::json& body, std::vector<std::pair<std::string, std::string>> headers = {})
{
    FakeResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = body.dump();
    return response;
}

// A v2.0 reply with an object-store service of the endpoints given (region, internal, public).
nlohmann::json V2Reply(const std::string& token, const std::vector<std::array<std::string, 3>>& endpoints)
{
    // Starts as an array and not as a null value, so that a call without endpoints still gives
    // "endpoints": [] in the reply.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [region, internal, publicURL] : endpoints)
        list.push_back({{"region", region}, {"internalURL", internal}, {"publicURL", publicURL}, {"id", "e"}});
    // The compute service comes first and has a public URL in RegionOne too. A reader that took
    // the first endpoint without looking at the service type would end up at compute.example.
    return {{"access",
             {{"token", {{"id", token}, {"expires", kExpiresIso}}},
              {"serviceCatalog",
               {{{"endpoints", {{{"publicURL", "http://compute.example"}, {"region", "RegionOne"}}}},
                 {"type", "compute"},
                 {"name", "nova"}},
                {{"endpoints", list}, {"type", "object-store"}, {"name", "swift"}}}},
              {"user", {{"id", "u"}}}}}};
}

// A v3 token body with the object-store endpoints given (interface, region, URL); no catalogue
// member at all when endpoints is empty.
nlohmann::json V3Reply(const std::vector<std::array<std::string, 3>>& endpoints)
{
    // The token itself is not in this body: v3 hands it over in the X-Subject-Token header, which
    // the tests add through Json().
    nlohmann::json token = {{"expires_at", kExpiresIso}, {"methods", {"password"}}};
    if (!endpoints.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [interface, region, url] : endpoints)
            list.push_back({{"interface", interface}, {"region_id", region}, {"region", region}, {"url", url}, {"id", "e"}});
        // The outer braces make an array: a catalogue is a list of services, here with a single
        // one.
        token["catalog"] = {{{"endpoints", list}, {"type", "object-store"}, {"id", "s"}, {"name", "swift"}}};
    }
    return {{"token", token}};
}

// The login tests send through a TestSwift object and then look at the recorded requests, the
// login the object holds and the process-wide sets. The token cache outlives an object, so tests
// that need a new login for the same account call ResetSwiftCaches() in between.
class SwiftIdentity : public SwiftFixture {
protected:
    // Logs in through a HEAD of the container and returns the object.
    std::unique_ptr<TestSwift> LoggedIn(const std::string& account, const std::string& secret = "testing",
                                        int type = 14)
    {
        auto swift = Make("c", type, account, secret);
        RESTObjectCallbackData reply;
        // The HEAD needs a token, so Send() logs in first unless a cached login serves it. Its
        // success also shows that the token and the storage URL work together. ASSERT cannot be
        // used in a function that returns a value, hence EXPECT.
        EXPECT_TRUE(Send(*swift, DZRF_HTTP_HEAD, swift->GetResourceName(""), reply)) << swift->GetLastErrorText();
        return swift;
    }

    static std::set<std::string> Learned(const std::set<std::string>& set)
    {
        // The argument is a reference, so the shared set is first read here, under the lock, and
        // the caller gets a copy to examine without it.
        DzCriticalSectionLock lock(DZRFRSCloudFiles::m_gCriticalSectionRemoteFile);
        return set;
    }

    void SetUp() override
    {
        SwiftFixture::SetUp();
        // LoggedIn() expects its HEAD of this container to succeed.
        m_swift.createContainer("c");
    }
};

TEST_F(SwiftIdentity, StorageURLsComeFromTheCatalogueByRegionAndInterface)
{
    // Entries are separated by "$$$", and the region follows "@@@". v2.0 puts the internal URL in
    // round brackets before the public one; v3 puts the interface in square brackets before the
    // URL.
    const std::string v2 = "(int1)pub1@@@r1$$$(int2)pub2@@@r1";
    const std::string v3 = "[public]u1@@@R1$$$[internal]u2@@@R1$$$[admin]u3@@@R1";
    // An empty expected means that no URL can be chosen. In the first row no region is asked for
    // and there is no default, so r1, the only region, is taken, and its first endpoint gives
    // pub1, not pub2.
    struct Case {
        std::string catalogue;
        std::string region;
        std::string defaultRegion;
        std::string expected;
    } cases[] = {
        // The first complete v2.0 endpoint of a region stays; "+" at either end asks for the internal one.
        {v2, "", "", "pub1"},
        {v2, "r1+", "", "int1"},
        {v2, "+R1", "", "int1"},
        {"(int1)@@@r$$$pub9@@@r", "r", "", "pub9"},  // an internal-only endpoint completed by the next
        // v3 collects every interface of a region.
        {v3, "r1", "", "u1"},
        {v3, "R1+", "", "u2"},
        {"[admin]u3@@@R1", "R1", "", "[admin]u3"},
        // Entries without a region are Region0, Region1 ... in any letter case.
        {"a$$$b", "Region0", "", "a"},
        {"a$$$b", "REGION1", "", "b"},
        {"$$$a$$$$$$", "region0", "", "a"},
        // Without a region asked: the default region, else the first in byte order.
        {"p1@@@A$$$p2@@@B", "", "b", "p2"},
        {"p1@@@A$$$p2@@@B", "", "C", "p1"},
        {"x@@@Zed$$$y@@@alpha", "", "", "y"},
        // Nothing usable.
        {"p@@@r1", "r2", "", ""},
        {"", "", "", ""},
    };
    auto swift = Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalogue + " / " + c.region + " / " + c.defaultRegion);
        // A new capture for each row, so the count of 1 below cannot include the message of an
        // earlier row.
        LogCapture log;
        EXPECT_EQ(swift->ParseURLMap(c.catalogue, c.region, c.defaultRegion), c.expected);
        if (c.expected.empty() && !c.region.empty()) {
            EXPECT_EQ(log.matching("Failed to find the specified region [" + c.region + "] from the server.").size(),
                      1u);
        }
    }
    swift->ParseURLMap(v3, "", "");
    // The same object has parsed the rows above, yet only r1 is left: a parse does not keep the
    // regions of earlier ones. The key is the region in lower case, and the value joins its
    // interfaces in the order of the entries.
    EXPECT_EQ(swift->GetRegionCatalogue(),
              (std::map<std::string, std::string>{{"r1", "[public]u1[internal]u2[admin]u3"}}));
}

// A v1.0 login is a GET whose reply headers carry the token and the storage URL. It goes to "auth"
// under the server first and to the server URL itself if that fails.
TEST_F(SwiftIdentity, VersionOneLogsInAtAuthUnderTheServerOrAtTheServerURL)
{
    // tempauth answers at "/auth/auth" and "/auth/v1.0/auth": version 0, learned per server.
    for (const char* path : {"/auth", "/auth/v1.0"}) {
        SCOPED_TRACE(path);
        // Leaves this row's login as the first recorded request, which the path check below relies
        // on.
        m_swift.server().clearRequests();
        auto swift = LoggedIn(m_swift.account(path));
        EXPECT_EQ(swift->GetIdentityVersion(), DZRFRSCloudFiles::IdentityV1Auth);
        EXPECT_EQ(m_swift.server().requests().front().path, std::string(path) + "/auth");
        // The key is host, port and path, so "/auth" and "/auth/v1.0" on the same port are two
        // different servers here.
        EXPECT_EQ(Learned(DZRFRSCloudFiles::m_gCloudServerList).count("127.0.0.1:" + std::to_string(m_swift.server().port()) + path), 1u);
    }

    // A server that knows no "auth" below it but logs in at its own URL is version 2.
    const std::string token = m_swift.issuedTokens().back();
    // The token was issued by the fake server in the loop above, so the container can be read with
    // it when the canned login at "/login" hands it out again.
    m_swift.server().on("GET", "/login/auth", FakeResponse{404, {}, "not here"});
    m_swift.server().on("GET", "/login", FakeResponse{200, {{"X-Auth-Token", token}, {"X-Storage-Url", m_swift.storageUrl()}}, ""});
    m_swift.server().clearRequests();
    auto first = LoggedIn(m_swift.account("/login"));
    EXPECT_EQ(first->GetIdentityVersion(), DZRFRSCloudFiles::IdentityV1ServerURL);
    EXPECT_EQ(m_swift.count("GET", "/login"), 2u);
    EXPECT_EQ(first->GetLogin().m_ullExpiry, 0u) << "no X-Auth-Token-Expires: no known expiry";

    // The process remembers it: a second login goes to the server URL at once.
    ResetSwiftCaches();
    {
        // The reset has dropped the first object's login, which would otherwise serve the second
        // without a request. Entering the server by hand makes this set the reason why the next
        // login goes straight to "/login".
        DzCriticalSectionLock lock(DZRFRSCloudFiles::m_gCriticalSectionRemoteFile);
        DZRFRSCloudFiles::m_gNoAuthCloudServerList.insert("127.0.0.1:" + std::to_string(m_swift.server().port()) + "/login");
    }
    m_swift.server().clearRequests();
    auto second = LoggedIn(m_swift.account("/login"));
    EXPECT_EQ(second->GetIdentityVersion(), DZRFRSCloudFiles::IdentityV1ServerURL);
    // A single GET, which is also the first request: "/login/auth" is not tried again.
    EXPECT_EQ(m_swift.count("GET", "/login"), 1u);
    EXPECT_EQ(m_swift.server().requests().front().path, "/login");
}

// Time comes from m_clock, which the test moves by hand, and the fake server numbers its tokens,
// so the name of a token tells whether a new login took place.
TEST_F(SwiftIdentity, ATokenWithoutExpiryIsNeverStaleAndOneSixtySecondsAwayIs)
{
    m_swift.setTokenLifetime(0);
    auto forever = LoggedIn(m_swift.account());
    // 400 days, or 34560000 seconds, pass without a second login.
    m_clock.advanceSeconds(400 * 86400);
    EXPECT_EQ(forever->GetSessionToken(true), "AUTH_tk1");
    EXPECT_EQ(m_swift.issuedTokens().size(), 1u);

    // Without the reset the token that does not expire would still be cached and would serve the
    // next object, so AUTH_tk2 would not be issued.
    ResetSwiftCaches();
    m_swift.setTokenLifetime(120);
    auto timed = LoggedIn(m_swift.account());
    EXPECT_EQ(timed->GetSessionToken(true), "AUTH_tk2");
    // The limit itself is on the fresh side: 120 - 60 = 60 seconds left keep AUTH_tk2, and 120 -
    // 61 = 59 bring AUTH_tk3.
    m_clock.advanceSeconds(60);
    EXPECT_EQ(timed->GetSessionToken(true), "AUTH_tk2") << "60 seconds before the expiry the token is fresh";
    m_clock.advanceSeconds(1);
    EXPECT_EQ(timed->GetSessionToken(true), "AUTH_tk3") << "59 seconds before it, it is stale";
}

TEST_F(SwiftIdentity, OneLoginServesEveryObjectOfTheSameLoginAndSecret)
{
    auto first = LoggedIn(m_swift.account());
    // A separate object without a login of its own. It takes over the whole cached login, storage
    // URL included.
    auto second = LoggedIn(m_swift.account());
    EXPECT_EQ(m_swift.issuedTokens().size(), 1u) << "the cached login serves the second object";
    EXPECT_EQ(second->GetLogin().m_sServiceURL, m_swift.storageUrl());

    // A wrong secret never rides on the cached token: it logs in, and fails.
    auto wrong = Make("c", 14, m_swift.account(), "not the key");
    // A failed login shows as an empty token. The error code gives the reason, and the unchanged
    // token count shows that the server issued nothing.
    EXPECT_EQ(wrong->GetSessionToken(true), "");
    EXPECT_EQ(wrong->GetLastErrorCode(), 44040u);
    EXPECT_EQ(m_swift.issuedTokens().size(), 1u);

    // CheckServerStatus asks the server afresh.
    EXPECT_TRUE(second->CheckServerStatus()) << second->GetLastErrorText();
    // The clock has not moved since the first login, so the second token comes from a login made
    // on purpose and not from a stale one.
    EXPECT_EQ(m_swift.issuedTokens().size(), 2u);
}

TEST_F(SwiftIdentity, AServerWithoutVersionInItsAddressTriesVersionOneThenTwo)
{
    // This token comes from a canned reply and not from the fake server's own login, so the server
    // is told to accept it for the HEAD of the container.
    m_swift.acceptToken("tk-v2");
    m_swift.server().on("POST", "/id/tokens",
                        Json(200, V2Reply("tk-v2", {{"RegionOne", "http://internal.example", m_swift.storageUrl()}})));
    // The "//" divides the server from the login: "/id" on the server, then tenant "tenant" and
    // user "user".
    auto swift = LoggedIn(m_swift.baseUrl() + "/id//tenant:user");
    std::vector<std::string> paths;
    for (const RecordedRequest& request : m_swift.server().requests())
        paths.push_back(request.method + " " + request.path);
    // The two GETs have no canned reply, so both forms of v1.0 fail before the v2.0 POST is tried.
    // The exact list also shows that the probe ends there.
    EXPECT_EQ(paths, (std::vector<std::string>{"GET /id/auth", "GET /id", "POST /id/tokens", "HEAD /v1/AUTH_test/c"}));
    EXPECT_EQ(swift->GetIdentityVersion(), DZRFRSCloudFiles::IdentityV2);
    // The same set that later tests fill by hand to make the server a known one.
    EXPECT_EQ(Learned(DZRFRSCloudFiles::m_gIdentifyServerList).size(), 1u);
}

TEST_F(SwiftIdentity, VersionTwoSendsPasswordsWithTheTenantOrTheRackspaceApiKey)
{
    m_swift.acceptToken("tk-v2");
    const FakeResponse reply = Json(200, V2Reply("tk-v2", {{"RegionOne", "http://internal.example", m_swift.storageUrl()}}));
    m_swift.server().on("POST", "/v2.0/tokens", reply);
    // The type decides how the part before the colon is sent: 14 gives "tenantName", 5 gives
    // "tenantId". Quotes and backslashes must arrive escaped, so the user us\er becomes us\\er in
    // the body. The raw strings show the text exactly as sent.
    struct Case {
        int type;
        std::string user;
        std::string body;
    } cases[] = {
        {14, "ten\"ant:us\\er",
         R"({"auth": { "passwordCredentials":{ "username":"us\\er","password":"pa\"ss\\word" }, "tenantName":"ten\"ant" } })"},
        {5, "1234:rackuser",
         R"({"auth": { "passwordCredentials":{ "username":"rackuser","password":"pa\"ss\\word" }, "tenantId":"1234" } })"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ResetSwiftCaches();
        m_swift.server().clearRequests();
        auto swift = LoggedIn(m_swift.baseUrl() + "/v2.0//" + c.user, "pa\"ss\\word", c.type);
        const RecordedRequest login = m_swift.server().requests().front();
        // The token request comes first: an address ending in "/v2.0" is not probed with v1.0
        // beforehand, unlike "/id" above.
        EXPECT_EQ(login.path, "/v2.0/tokens");
        EXPECT_EQ(login.body, c.body);
        EXPECT_EQ(login.header("Content-Type"), "application/json");
        EXPECT_EQ(login.header("Accept"), "application/json");
        // Content-MD5 is the Base64 form of the 16 raw digest bytes, not of their hex text.
        const DzcBucket md5 = DzcHash::digest(DzcHash::MD5, c.body.data(), c.body.size());
        EXPECT_EQ(login.header("Content-MD5"), Base64Encode(md5.getData(), static_cast<int>(md5.getSize())));
        EXPECT_EQ(swift->GetLogin().m_sToken, "tk-v2");
        EXPECT_EQ(swift->GetLogin().m_ullExpiry, kExpiresEpoch);
        EXPECT_EQ(swift->GetIdentityVersion(), DZRFRSCloudFiles::IdentityV2);
    }

    // OpenStack without a tenant is refused before any request (on a server known to speak
    // v2.0: a first contact goes on to try v1.0).
    ResetSwiftCaches();
    {
        DzCriticalSectionLock lock(DZRFRSCloudFiles::m_gCriticalSectionRemoteFile);
        DZRFRSCloudFiles::m_gIdentifyServerList.insert("127.0.0.1:" + std::to_string(m_swift.server().port()) + "/v2.0");
    }
    m_swift.server().clearRequests();
    LogCapture log;
    // A login without a colon names no tenant, which type 14 needs.
    auto untenanted = Make("c", 14, m_swift.baseUrl() + "/v2.0//user");
    EXPECT_EQ(untenanted->GetSessionToken(true), "");
    EXPECT_EQ(untenanted->GetLastErrorCode(), 44058u);
    EXPECT_EQ(m_swift.server().requestCount(), 0u);
    EXPECT_EQ(log.matching("DZRFRSCloudFiles::GetSessionToken2() - Bad username format, either use API key or "
                           "tenantName:userName")
                  .size(),
              1u);
}

// Type 5 without a colon in the login takes another way: the secret goes out as an API key in an
// XML body, and the reply is read as XML too.
TEST_F(SwiftIdentity, RackspaceWithoutTenantSendsTheApiKeyInXml)
{
    m_swift.acceptToken("tk-xml");
    const std::string storage = m_swift.storageUrl();
    FakeResponse reply;
    reply.headers = {{"Content-Type", "application/xml"}};
    // DFW is listed first and also sorts first, and the compute service has an ORD endpoint as
    // well. The right URL is found only if defaultRegion is read from the user element and the
    // service type is checked.
    reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><access xmlns=\"http://docs.openstack.org/identity/api/v2.0\">"
                 "<token id=\"tk-xml\" expires=\"2023-11-15T00:00:00Z\"/><user xmlns:RAX-AUTH=\"http://docs.rackspace.com/identity/api/ext/RAX-AUTH/v1.0\" "
                 "id=\"1\" name=\"u\" RAX-AUTH:defaultRegion=\"ORD\"/><serviceCatalog>"
                 "<service type=\"compute\" name=\"nova\"><endpoint region=\"ORD\" publicURL=\"http://compute\"/></service>"
                 "<service type=\"object-store\" name=\"cloudFiles\">"
                 "<endpoint region=\"DFW\" publicURL=\"http://dfw.example/v1\" internalURL=\"http://snet-dfw\"/>"
                 "<endpoint region=\"ORD\" publicURL=\"" + storage + "\" internalURL=\"http://snet-ord\"/>"
                 "</service></serviceCatalog></access>";
    m_swift.server().on("POST", "/v2.0/tokens", reply);
    // User and key hold characters with a meaning in XML. Sent as they are, they would break the
    // attributes they stand in.
    auto swift = LoggedIn(m_swift.baseUrl() + "/v2.0//rack<user>", "key&\"1", 5);
    const RecordedRequest login = m_swift.server().requests().front();
    EXPECT_EQ(login.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<auth>\n<apiKeyCredentials "
                          "xmlns=\"http://docs.rackspace.com/identity/api/ext/RAX-KSKEY/v1.0\" username=\"rack&lt;user&gt;\" "
                          "apiKey=\"key&amp;&quot;1\"/>\n</auth>");
    EXPECT_EQ(login.header("Content-Type"), "application/xml");
    EXPECT_EQ(login.header("Accept"), "application/xml");
    EXPECT_EQ(swift->GetLogin().m_sToken, "tk-xml");
    EXPECT_EQ(swift->GetLogin().m_sServiceURL, storage) << "the user's default region ORD";
}

TEST_F(SwiftIdentity, RegionsAfterTheServerChooseTheEndpoint)
{
    m_swift.acceptToken("tk-v2");
    // The working storage URL is the internal one of RegionOne, and the public one leads
    // elsewhere, so the HEAD in LoggedIn() succeeds only if the "+" is honoured.
    m_swift.server().on("POST", "/v2.0/tokens",
                        Json(200, V2Reply("tk-v2", {{"RegionOne", m_swift.storageUrl(), "http://public.example"},
                                                    {"RegionTwo", "http://int2", "http://pub2"}})));
    for (const char* region : {"RegionOne+", "+regionone"}) {
        SCOPED_TRACE(region);
        ResetSwiftCaches();
        auto swift = LoggedIn(m_swift.baseUrl() + "/v2.0@" + region + "//t:u");
        EXPECT_EQ(swift->GetLogin().m_sServiceURL, m_swift.storageUrl()) << "the internal URL of RegionOne";
    }

    ResetSwiftCaches();
    LogCapture log;
    auto missing = Make("c", 14, m_swift.baseUrl() + "/v2.0@Elsewhere//t:u");
    // The reply does carry the token tk-v2, but without a storage URL the login counts as failed
    // and no token is handed out. No other region is used instead.
    EXPECT_EQ(missing->GetSessionToken(true), "");
    EXPECT_EQ(missing->GetLastErrorCode(), 44070u);
    EXPECT_EQ(missing->GetLastErrorText(), "Failed to get the storage URL.");
    EXPECT_EQ(log.matching("Failed to find the specified region [Elsewhere] from the server.").size(), 1u);
    EXPECT_EQ(log.matching("DZRFRSCloudFiles::GetSessionToken() - Error: Failed to get the storage URL.").size(), 1u);
}

TEST_F(SwiftIdentity, VersionThreeSendsOneOfThreeBodiesAndReadsTheSubjectToken)
{
    m_swift.acceptToken("tk-v3");
    // The reply has status 201, not 200, and lists two interfaces. Without a "+" in the address
    // the public one must be chosen.
    const FakeResponse reply = Json(201, V3Reply({{"public", "RegionOne", m_swift.storageUrl()},
                                                  {"internal", "RegionOne", "http://internal.example"}}),
                                    {{"X-Subject-Token", "tk-v3"}});
    m_swift.server().on("POST", "/v3/auth/tokens", reply);
    // The opening shared by the three bodies. The closing braces at the end of each row also close
    // what is opened here.
    const std::string identity = R"({"auth":{"identity": {"methods": ["password"], "password":{ "user": )";
    // The number of colons in the account picks the body: none sends a user id, one sends domain
    // and name, and two add a project as the scope. Dom:proj:bob thus logs in bob of Dom for the
    // project proj.
    struct Case {
        std::string account;
        std::string body;
    } cases[] = {
        {"uid\"1", identity + R"({ "id":"uid\"1","password":"p\\w" } } } } })"},
        {"Default:alice", identity + R"({"domain": {"name":"Default"}, "name":"alice","password":"p\\w" } } } } })"},
        {"Dom:proj:bob", identity + R"({"domain": {"name":"Dom"}, "name":"bob","password":"p\\w" } } }, "scope":{"project": { "domain":{"name":"Dom"}, "name":"proj" } } } })"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        ResetSwiftCaches();
        m_swift.server().clearRequests();
        auto swift = LoggedIn(m_swift.baseUrl() + "/v3//" + c.account, "p\\w");
        const RecordedRequest login = m_swift.server().requests().front();
        EXPECT_EQ(login.path, "/v3/auth/tokens");
        EXPECT_EQ(login.body, c.body);
        // The bodies above are compared as text; this shows that the escaped result is still
        // well-formed JSON.
        EXPECT_TRUE(nlohmann::json::accept(login.body));
        EXPECT_EQ(swift->GetLogin().m_sToken, "tk-v3");
        EXPECT_EQ(swift->GetLogin().m_ullExpiry, kExpiresEpoch);
        EXPECT_EQ(swift->GetLogin().m_sServiceURL, m_swift.storageUrl());
        EXPECT_EQ(swift->GetIdentityVersion(), DZRFRSCloudFiles::IdentityV3);
    }
    EXPECT_EQ(Learned(DZRFRSCloudFiles::m_gIdentifyServerV3List).size(), 1u);
}

TEST_F(SwiftIdentity, AVersionThreeTokenWithoutCatalogueReadsItWithTheToken)
{
    m_swift.acceptToken("tk-v3");
    // The POST succeeds but leaves the login with a token and no storage URL. The GET of the same
    // path then supplies the catalogue, with "Public" in another letter case than the other v3
    // replies.
    m_swift.server().on("POST", "/v3/auth/tokens", Json(201, V3Reply({}), {{"X-Subject-Token", "tk-v3"}}));
    m_swift.server().on("GET", "/v3/auth/tokens", Json(200, V3Reply({{"Public", "R1", m_swift.storageUrl()}})));
    auto swift = LoggedIn(m_swift.baseUrl() + "/v3//Default:alice");
    const std::vector<RecordedRequest> requests = m_swift.server().requests();
    // An ASSERT, since the indexes below would run past the end of a shorter list. The order is
    // login, catalogue, container.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "GET");
    // X-Auth-Token authorises the request and X-Subject-Token names the token to be described;
    // here both are the new token.
    EXPECT_EQ(requests[1].header("X-Auth-Token"), "tk-v3");
    EXPECT_EQ(requests[1].header("X-Subject-Token"), "tk-v3");
    EXPECT_EQ(swift->GetLogin().m_sServiceURL, m_swift.storageUrl());
    EXPECT_EQ(requests[2].path, "/v1/AUTH_test/c");
}

TEST_F(SwiftIdentity, LoginsThatBringNoUsableTokenFail)
{
    // The login "t:u" is well formed, so each failure comes from the reply alone. "no token" has
    // an empty id, and "no object store" has the service with an empty list of endpoints; both
    // fail in spite of status 200 and valid JSON.
    struct Case {
        const char* name;
        FakeResponse reply;
        uint64_t code;
        size_t requests;  // no retry for an unreadable reply or a server error
    } cases[] = {
        {"no token", Json(200, V2Reply("", {{"R", "", m_swift.storageUrl()}})), 44207, 1},
        {"no object store", Json(200, V2Reply("tk", {})), 44070, 1},
        {"not JSON", FakeResponse{200, {{"Content-Type", "application/json"}}, "<html>oops</html>"}, 44040, 1},
        {"empty", FakeResponse{200, {}, ""}, 44040, 1},
        {"server error", FakeResponse{500, {}, "boom"}, 44055, 1},
        {"refused", FakeResponse{401, {}, "no"}, 44040, 1},
    };
    // The same form as the keys learned by a login: host, port and path, without the scheme.
    const std::string server = "127.0.0.1:" + std::to_string(m_swift.server().port()) + "/v2.0";
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSwiftCaches();
        {
            // Known as a v2.0 server: a first contact would try v1.0 as well after a failure.
            DzCriticalSectionLock lock(DZRFRSCloudFiles::m_gCriticalSectionRemoteFile);
            DZRFRSCloudFiles::m_gIdentifyServerList.insert(server);
        }
        m_swift.server().on("POST", "/v2.0/tokens", c.reply);
        m_swift.server().clearRequests();
        auto swift = Make("c", 14, m_swift.baseUrl() + "/v2.0//t:u");
        RESTObjectCallbackData reply;
        EXPECT_FALSE(Send(*swift, DZRF_HTTP_HEAD, "c", reply));
        EXPECT_EQ(swift->GetLastErrorCode(), c.code) << swift->GetLastErrorText();
        EXPECT_EQ(m_swift.count("POST"), c.requests);
        EXPECT_EQ(m_swift.count("HEAD"), 0u) << "nothing is sent without a token";
        // A failed login must not be cached, or later objects with the same login would be served
        // from it.
        EXPECT_EQ(DZRFRSCloudFiles::m_gTokenCache.Size(), 0u);
    }
}

TEST_F(SwiftIdentity, ADellECSHeadIsRememberedForTheServer)
{
    const std::string token = "tk-ecs";
    m_swift.acceptToken(token);
    // Only the x-emc-request-id header sets this reply apart from the v1.0 login at "/login"
    // above.
    m_swift.server().on("GET", "/ecs/auth",
                        FakeResponse{200,
                                     {{"X-Auth-Token", token}, {"X-Storage-Url", m_swift.storageUrl()}, {"x-emc-request-id", "1"}},
                                     ""});
    auto swift = LoggedIn(m_swift.account("/ecs"));
    EXPECT_TRUE(swift->IsDellECS());
    // This object sends nothing, so its answer can only come from what the login of the first one
    // left behind.
    auto next = Make("c", 14, m_swift.account("/ecs"));
    EXPECT_TRUE(next->IsDellECS()) << "a new object of the server knows it from its construction";
    // The same fake server under another path is not marked, so the path is part of what is
    // remembered.
    EXPECT_FALSE(Make("c", 14, m_swift.account())->IsDellECS());
}

}  // namespace
