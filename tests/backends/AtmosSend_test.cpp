// The Atmos send road: set-up (default servers, the shared engine), resource names, the service's
// numeric error codes, and the outcomes the service gives its own meaning (a create of what
// exists, a delete of what is gone).

#include "AtmosTestSupport.h"

#include "support/LogCapture.h"

using namespace dzrf_test;

namespace {

FakeResponse AtmosError(int status, int code)
{
    return FakeResponse{status, {{"Content-Type", "text/xml"}},
                        "<?xml version='1.0' encoding='UTF-8'?><Error><Code>" + std::to_string(code) +
                            "</Code><Message>m</Message></Error>"};
}

TEST(AtmosSetup, EmptyServerListGetsTheDefaultHostOfItsTypeFromSettings)
{
    ScopedConfigStore config{""};
    for (const auto& [type, expected] : {std::pair{9, "accesspoint.emccis.com"}, {10, "storage.synaptic.att.com"}}) {
        TestAtmos object(type, "//uid", FakeAtmos::kSecret, "r", 7, 1);
        ASSERT_TRUE(object.Init()) << object.GetLastErrorText();
        EXPECT_EQ(object.Servers(), std::vector<std::string>{expected}) << type;
        ASSERT_TRUE(object.Init());
        EXPECT_EQ(object.Servers().size(), 1u) << "a second Init adds nothing";
    }
    const std::string saved = DZBaseRemoteFile::GetSetting(DZBaseRemoteFile::m_gsAtmosCarrierHost);
    {
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        DZBaseRemoteFile::m_gsAtmosCarrierHost = "atmos.carrier.example";
    }
    TestAtmos carrier(10, "//uid", FakeAtmos::kSecret, "r", 7, 1);
    ASSERT_TRUE(carrier.Init());
    EXPECT_EQ(carrier.Servers(), std::vector<std::string>{"atmos.carrier.example"});
    DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
    DZBaseRemoteFile::m_gsAtmosCarrierHost = saved;
}

TEST(AtmosSetup, ObjectsShareOneEngineUntilTheLastGoes)
{
    ScopedConfigStore config{""};
    DZRFRequestAPI* first = nullptr;
    {
        TestAtmos one(9, "//uid", FakeAtmos::kSecret, "r", 7, 1);
        TestAtmos two(9, "//uid", FakeAtmos::kSecret, "r", 7, 1);
        ASSERT_TRUE(one.Init());
        ASSERT_TRUE(two.Init());
        EXPECT_EQ(one.Engine(), two.Engine());
        first = one.Engine();
        EXPECT_EQ(first->m_sAuthorizationPrefix, "x-emc-signature:");
        EXPECT_EQ(first->m_sVendorHeaderPrefix, "x-emc-");
    }
    EXPECT_EQ(DZRFEMCAtmos::m_gpRequestAPI, nullptr);
    EXPECT_EQ(DZRFEMCAtmos::m_giInitializeCount, 0);
}

TEST(AtmosSetup, ResourceNamesAreNamespacePathsBelowTheRootFolder)
{
    TestAtmos object(9, "//uid", FakeAtmos::kSecret, "r", 7, 1);
    EXPECT_EQ(object.GetResourceName(""), "rest/namespace/r");
    EXPECT_EQ(object.GetResourceName("a/b"), "rest/namespace/r/a/b");
}

TEST(AtmosErrors, ServiceCodesByTableWithItsGaps)
{
    struct Case {
        const char* code;
        int32_t expected;
    } cases[] = {
        {"1001", 44220}, {"1003", 44222}, {"1016", 44235}, {"1019", 44236}, {"1023", 44240},
        {"1029", 44246}, {"1031", 44247}, {"1036", 44251}, {"1017", 44103}, {"1030", 44103},
        {"1035", 44103}, {"bogus", 44103},
    };
    LogCapture log;
    for (const Case& c : cases) {
        int32_t status = 0;
        DZRFEMCAtmos::ErrorParseCallback(c.code, &status);
        EXPECT_EQ(status, c.expected) << c.code;
    }
    EXPECT_EQ(log.matching("Unknown error :1017").size(), 1u) << log.all();
    int32_t status = 0;
    DZRFEMCAtmos::ErrorParseCallback(nullptr, &status);
    EXPECT_EQ(status, 44103);
}

TEST_F(AtmosTest, TheServiceOwnOutcomes)
{
    auto object = Make();
    struct Case {
        const char* name;
        int method;
        const char* httpMethod;
        int code;
        bool succeeds;
        unsigned long lastError;
    } cases[] = {
        {"delete of an unknown object", DZRF_HTTP_DELETE, "DELETE", 1003, true, 1005},
        {"delete of an unknown resource", DZRF_HTTP_DELETE, "DELETE", 1008, true, 1005},
        {"create of what exists", DZRF_HTTP_POST, "POST", 1016, true, 44235},
        {"read of an unknown object", DZRF_HTTP_GET, "GET", 1003, false, 1005},
        {"create refused", DZRF_HTTP_POST, "POST", 1027, false, 44244},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.server().on(c.httpMethod, "/rest/namespace/r/x", AtmosError(400, c.code));
        RequestInfo request;
        request.m_iRequestType = c.method;
        request.m_sKey = object->GetResourceName("x");
        RESTObjectCallbackData record;
        EXPECT_EQ(object->SendRequest(request, &record), c.succeeds);
        EXPECT_EQ(object->GetLastErrorCode(), c.lastError);
    }
}

}  // namespace
