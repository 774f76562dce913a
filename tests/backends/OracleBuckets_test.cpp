// Oracle buckets: the server check against the bucket's storage tier (or a bucket no one has),
// skippable failures, and bucket creation in the compartment with the tier of the type.

#include "OracleTestSupport.h"

using namespace dzrf_test;

namespace {

class OracleBuckets : public OracleFixture {};

TEST_F(OracleBuckets, ServerCheckWithoutRootFolderAsksForABucketNoOneHas)
{
    auto object = Object("");
    m_oFake.clearRequests();
    EXPECT_TRUE(object->CheckServerStatus()) << object->GetLastErrorText();
    const auto asked = m_oFake.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "GET");
    EXPECT_EQ(asked[0].path, "/n/fakens/b/dfaksdhfuq43yAF9834fmabvfjhFDGgv");
    EXPECT_EQ(object->GetRootFolder(), "") << "the root folder is put back";
}

TEST_F(OracleBuckets, ServerCheckComparesTheTierWithTheType)
{
    const struct {
        int type;
        const char* tier;
        bool result;
        const char* text;  // of the failure
    } cases[] = {
        {26, "Standard", true, ""},
        {28, "Archive", true, ""},
        {28, "ARCHIVE", true, ""},
        {28, "Standard", false, "Bucket tiered is not a Archive Bucket."},
        {26, "Archive", false, "Bucket tiered is a Archive Bucket."},
        {26, "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.tier);
        m_oFake.addBucket("tiered", c.tier);
        auto object = Object("tiered", c.type);
        EXPECT_EQ(object->CheckServerStatus(), c.result);
        if (!c.result) {
            EXPECT_EQ(object->GetLastErrorCode(), 44067u);
            EXPECT_EQ(object->GetLastErrorText(), c.text);
        }
        EXPECT_EQ(object->GetRootFolder(), "tiered");
    }
}

TEST_F(OracleBuckets, ServerCheckSkipsWhatTheSettingsAllow)
{
    LogCapture log;
    auto object = Object();
    object->SetMaxRetry(0);
    m_oFake.setOverride([](const RecordedRequest&) { return std::optional<FakeResponse>(OracleError(403, "Forbidden")); });
    EXPECT_TRUE(object->CheckServerStatus());
    EXPECT_EQ(log.matching("DZRFOracleBMCS::CheckServerStatus() - Skip Error: 44106").size(), 1u);

    m_oFake.setOverride([](const RecordedRequest&) { return std::optional<FakeResponse>(OracleError(401, "NotAuthenticated")); });
    log.clear();
    EXPECT_FALSE(object->CheckServerStatus());
    EXPECT_EQ(object->GetLastErrorCode(), 44095u);
    EXPECT_EQ(log.matching("CheckServerStatus() - Error: ").size(), 1u);
}

TEST_F(OracleBuckets, CreationSendsOneMemberALineWithTheTierOfTheType)
{
    m_oFake.addCompartment("backups", "ocid1.compartment.oc1..backups");
    const struct {
        int type;
        const char* compartment;
        std::string body;
        const char* tier;
    } cases[] = {
        {26, "", std::string("{\n\"compartmentId\": \"") + FakeOracle::kTenancyId +
                     "\",\n\"namespace\": \"fakens\",\n\"name\": \"new-26\"\n}",
         "Standard"},
        {28, "backups",
         "{\n\"compartmentId\": \"ocid1.compartment.oc1..backups\",\n\"namespace\": \"fakens\",\n\"name\": \"new-28\","
         "\n\"storageTier\": \"Archive\"\n}",
         "Archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto object = Object("", c.type, c.compartment);
        const std::string name = "new-" + std::to_string(c.type);
        m_oFake.clearRequests();
        ASSERT_TRUE(object->CreateRootFolder(name)) << object->GetLastErrorText();
        const auto posts = m_oFake.requests("POST", "/n/fakens/b/");
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].path, "/n/fakens/b/");
        EXPECT_EQ(posts[0].body, c.body);
        EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
        EXPECT_EQ(m_oFake.bucket(name).tier, c.tier);
        EXPECT_EQ(object->GetRootFolder(), name);
    }
}

TEST_F(OracleBuckets, CreationRefusesWhatExistsAndBadNames)
{
    auto object = Object("");
    m_oFake.clearRequests();
    EXPECT_FALSE(object->CreateRootFolder("bkt"));
    EXPECT_EQ(object->GetLastErrorCode(), 975u);
    EXPECT_EQ(object->GetLastErrorText(), "CreateRootFolder() failed, RootFolder already exists");
    EXPECT_TRUE(m_oFake.requests("POST", "/n/").empty());

    EXPECT_FALSE(object->CreateRootFolder("no spaces"));
    EXPECT_EQ(object->GetLastErrorCode(), 44111u);
    EXPECT_TRUE(m_oFake.requests("POST", "/n/").empty());

    int status = 0;
    ASSERT_TRUE(object->GetRootFolderStatus("bkt", status));
    EXPECT_EQ(status, 1);
    ASSERT_TRUE(object->GetRootFolderStatus("absent", status));
    EXPECT_EQ(status, 2);
}

}  // namespace
