// The lookups that complete an Oracle account: the identity host, the tenancy's name and the
// namespace (with the tenancy's name when the service does not know the namespace request, never
// cached), the process-wide caches, the refusal of every request that needs a namespace that is
// not known, failures of the API key, and compartments found by name across pages.

#include "OracleTestSupport.h"

using namespace dzrf_test;

namespace {

class OracleTenancy : public OracleFixture {
protected:
    std::unique_ptr<TestOracle> Unready(const std::string& account, const std::string& secret = FakeOracle::Secret())
    {
        auto object = std::make_unique<TestOracle>(26, account, secret, "bkt", 7, 2);
        object->SetMaxRetry(0);
        EXPECT_TRUE(object->Init()) << "a failed lookup never fails Init";
        return object;
    }
};

TEST_F(OracleTenancy, IdentityHostComesFromTheServer)
{
    const struct {
        const char* server;
        bool found;
        const char* host;
    } cases[] = {
        {"objectstorage.us-ashburn-1.oraclecloud.com", true, "identity.us-ashburn-1.oraclecloud.com"},
        {"objectstorage.objectstorage.example", true, "identity.objectstorage.example"},
        {"storage.example.com", false, "storage.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        TestOracle object(26, std::string(c.server) + "//T|-|U|-|F|-|/k.pem", "pw", "bkt", 1, 1);
        std::string host;
        EXPECT_EQ(object.GetIdentityServer(host), c.found);
        EXPECT_EQ(host, c.host);
        if (!c.found) {
            EXPECT_EQ(object.GetLastErrorCode(), 44070u);
            EXPECT_EQ(object.GetLastErrorText(), "Can't find \"objectstorage\" in URI.");
        }
    }
}

TEST_F(OracleTenancy, TenancyAndNamespaceAreAskedOnceAServerAndKey)
{
    auto first = Object();
    EXPECT_EQ(first->GetTenancyName(), "faketenancy");
    EXPECT_EQ(first->GetNamespace(), "fakens");
    const auto requests = m_oFake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, std::string("/20160918/tenancies/") + FakeOracle::kTenancyId);
    EXPECT_EQ(requests[0].header("Host"), FakeOracle::kIdentityHost);
    EXPECT_EQ(requests[1].path, "/n/");
    EXPECT_EQ(requests[1].header("Host"), FakeOracle::kObjectStorageHost);

    m_oFake.clearRequests();
    auto second = Object("other");
    EXPECT_EQ(second->GetNamespace(), "fakens");
    EXPECT_EQ(m_oFake.requests().size(), 0u) << "the caches answer";

    auto elsewhere = Object("bkt", 26, "", FakeOracle::kOtherObjectStorageHost);
    EXPECT_EQ(elsewhere->GetNamespace(), "fakens");
    const auto asked = m_oFake.requests();
    ASSERT_EQ(asked.size(), 2u) << "another server is asked again";
    EXPECT_EQ(asked[0].header("Host"), "identity.eu-frankfurt-1.oraclecloud.com");
    EXPECT_EQ(asked[1].header("Host"), FakeOracle::kOtherObjectStorageHost);
}

TEST_F(OracleTenancy, NamespaceReplies)
{
    LogCapture log;
    const struct Case {
        const char* name;
        FakeResponse reply;
        std::string nameSpace;
        uint64_t code;  // the namespace error kept, and the object's last error
    } cases[] = {
        {"a service without the request: the tenancy's name", OracleError(404, "SomethingNew"), "faketenancy", 44107},
        {"refused", OracleError(403, "NotAuthorized"), "", 44040},
        {"not a quoted name", JsonReply(200, nlohmann::json::object()), "", 44023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetOracleCaches();
        m_oFake.setNamespaceReply(c.reply);
        log.clear();
        auto object = Object();
        EXPECT_EQ(object->GetNamespace(), c.nameSpace);
        EXPECT_EQ(object->m_ulNamespaceErrorCode, c.code);
        EXPECT_EQ(object->GetLastErrorCode(), c.code) << "the failure stays for the caller to see";
        EXPECT_EQ(log.matching("GetTenancy() failed to get namespace. Error: ").size(), 1u);
        EXPECT_EQ(log.matching("Use Tenancy name as namespace: faketenancy").size(), c.nameSpace.empty() ? 0u : 1u);
    }

    // The tenancy's name in place of the namespace is not kept: the next object asks again.
    m_oFake.setNamespaceReply(std::nullopt);
    m_oFake.clearRequests();
    auto later = Object();
    EXPECT_EQ(later->GetNamespace(), "fakens");
    EXPECT_EQ(m_oFake.requests("GET", "/n/").size(), 1u);
}

TEST_F(OracleTenancy, RequestsThatNeedTheNamespaceWaitForIt)
{
    LogCapture log;
    // The tenancy is unknown: no name, no namespace; the kept error is a "not found" (44107),
    // which a request that was never sent must not report.
    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.path.starts_with("/20160918/tenancies/"))
            return OracleError(404, "NotAuthorizedOrNotFound");
        return std::nullopt;
    });
    auto object = Unready(FakeOracle::Account());
    EXPECT_EQ(object->m_ulNamespaceErrorCode, 44107u);
    m_oFake.clearRequests();
    EXPECT_FALSE(object->DeleteRemoteFile("gone")) << "a delete that was never sent is not done";
    EXPECT_EQ(object->GetLastErrorCode(), 44070u);
    EXPECT_FALSE(object->IsItemNotFound(object->GetLastErrorCode()));
    EXPECT_NE(object->GetLastErrorText().find("namespace"), std::string::npos) << object->GetLastErrorText();
    EXPECT_EQ(log.matching("Failed to get the namespace. Error: ").size(), 1u);

    // A real failure of the lookup is reported as it was; none at all still gives a reason.
    object->m_ulNamespaceErrorCode = 44040;
    object->m_sNamespaceErrorText = "refused";
    DZRFInfo info;
    EXPECT_FALSE(object->GetRemoteFileInfo("x", info));
    EXPECT_EQ(object->GetLastErrorCode(), 44040u);
    EXPECT_EQ(object->GetLastErrorText(), "refused");
    object->m_ulNamespaceErrorCode = 0;
    object->m_sNamespaceErrorText.clear();
    EXPECT_FALSE(object->GetRemoteFileInfo("x", info));
    EXPECT_EQ(object->GetLastErrorCode(), 44070u);
    EXPECT_FALSE(object->GetLastErrorText().empty());
    EXPECT_EQ(m_oFake.requests().size(), 0u) << "nothing went out";

    // Requests without a namespace in their path still go.
    std::map<std::string, std::string> state;
    EXPECT_FALSE(object->GetWorkRequest("ocid1.workrequest.none", state));
    EXPECT_EQ(m_oFake.requests("GET", "/workRequests/").size(), 1u);
}

TEST_F(OracleTenancy, KeyFailuresSendNothing)
{
    LogCapture log;
    const struct {
        const char* name;
        std::string keyFile;
        std::string secret;
        uint64_t code;
        const char* line;
    } cases[] = {
        {"wrong pass phrase", OracleTestKey().privateKeyFile, "not the phrase", 44132,
         "Failed to generate the API Signing Key!"},
        {"no key file", "/nowhere/key.pem", FakeOracle::Secret(), 44336,
         "Failed to find the certificate file /nowhere/key.pem."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        m_oFake.clearRequests();
        auto object = Unready(std::string(FakeOracle::kObjectStorageHost) + "//" + FakeOracle::kTenancyId + "|-|" +
                                  FakeOracle::kUserId + "|-|" + FakeOracle::kFingerprint + "|-|" + c.keyFile,
                              c.secret);
        EXPECT_EQ(object->m_ulNamespaceErrorCode, c.code);
        EXPECT_FALSE(log.matching(c.line).empty());
        EXPECT_EQ(m_oFake.requests().size(), 0u);
    }
}

TEST_F(OracleTenancy, CompartmentsWithoutALookup)
{
    const struct {
        const char* compartment;
        const char* id;
    } cases[] = {
        {"ocid1.compartment.oc1..given", "ocid1.compartment.oc1..given"},
        {"faketenancy", FakeOracle::kTenancyId},
        {"", FakeOracle::kTenancyId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compartment);
        auto object = Object("bkt", 26, c.compartment);
        m_oFake.clearRequests();
        EXPECT_EQ(object->GetCompartmentId(), c.id);
        EXPECT_EQ(m_oFake.requests().size(), 0u);
    }
}

TEST_F(OracleTenancy, CompartmentNamesArePagedAndTheLastMatchWins)
{
    m_oFake.setCompartmentPageSize(2);
    for (const auto& [name, id] : std::vector<std::pair<std::string, std::string>>{
             {"prod", "ocid1.compartment.oc1..p1"},
             {"test", "ocid1.compartment.oc1..t"},
             {"Prod2", "ocid1.compartment.oc1..x"},
             {"dev", "ocid1.compartment.oc1..d"},
             {"prod", "ocid1.compartment.oc1..p3"}})
        m_oFake.addCompartment(name, id);
    auto object = Object("bkt", 26, "prod");
    m_oFake.clearRequests();
    EXPECT_EQ(object->GetCompartmentId(), "ocid1.compartment.oc1..p3");
    const auto pages = m_oFake.requests("GET", "/20160918/compartments/");
    ASSERT_EQ(pages.size(), 3u);
    const std::string query = std::string("compartmentId=") + FakeOracle::kTenancyId + "&compartmentIdInSubtree=true";
    EXPECT_EQ(pages[0].query, query);
    EXPECT_EQ(pages[1].query, query + "&page=page-2");
    EXPECT_EQ(pages[2].query, query + "&page=page-4");

    m_oFake.clearRequests();
    auto again = Object("bkt", 26, "prod");
    EXPECT_EQ(again->GetCompartmentId(), "ocid1.compartment.oc1..p3");
    EXPECT_EQ(m_oFake.requests().size(), 0u) << "the cache answers";
}

TEST_F(OracleTenancy, CompartmentsNotFound)
{
    LogCapture log;
    m_oFake.setCompartmentPageSize(1);
    m_oFake.addCompartment("prod", "ocid1.compartment.oc1..p1");
    m_oFake.addCompartment("test", "ocid1.compartment.oc1..t");
    const struct {
        const char* name;
        const char* compartment;
        bool failFirstPage;
        bool failSecondPage;
        const char* id;
        uint64_t code;
    } cases[] = {
        {"names differ in case", "Prod", false, false, "", 44058},
        {"an id of another realm is a name", "ocid1.compartment.oc2..p1", false, false, "", 44058},
        // A listing that failed part-way decides nothing, a match before the failure included.
        {"the first page fails", "prod", true, false, "", 44055},
        {"a later page fails after a match", "prod", false, true, "", 44055},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetOracleCaches();
        auto object = Object("bkt", 26, c.compartment);
        object->SetMaxRetry(0);
        int pages = 0;
        m_oFake.setOverride([&](const RecordedRequest& request) -> std::optional<FakeResponse> {
            if (!request.path.starts_with("/20160918/compartments/"))
                return std::nullopt;
            ++pages;
            if ((pages == 1 && c.failFirstPage) || (pages == 2 && c.failSecondPage))
                return OracleError(500, "InternalServerError");
            return std::nullopt;
        });
        log.clear();
        EXPECT_EQ(object->GetCompartmentId(), c.id);
        EXPECT_EQ(object->GetLastErrorCode(), c.code);
        if (c.code == 44058) {
            EXPECT_EQ(object->GetLastErrorText(), "Compartment name not found!");
        }
        EXPECT_EQ(log.matching("GetCompartmentId() failed. Error: ").size(), 1u);
        m_oFake.setOverride(nullptr);
    }
}

}  // namespace
