// The immutability policy of a container named through a storage-account object: the account's
// resource id from the subscription's listing, the policy on the object's own resource-manager
// road with its resource-manager token, and the account that is not there.

#include "AzureStorageTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

const FakeStorageAccount kAlpha = {"alpha", "rg-one", "a2V5LWFscGhh", true, true, {}};

class AzureStorageLock : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureStorageCaches(); }
    void TearDown() override { ResetAzureStorageCaches(); }

    FakeClock m_clock;
    FakeResourceManager m_manager{{kAlpha}};
};

TEST_F(AzureStorageLock, PolicyOfTheContainerInTheNamedAccount)
{
    const std::string policy = kAlpha.id() + "/blobServices/default/containers/box/immutabilityPolicies/default";
    m_manager.https().on("GET", policy,
                         JsonReply(200, {{"properties", {{"immutabilityPeriodSinceCreationInDays", 30},
                                                         {"state", "Locked"}}}}));
    m_manager.https().on("POST", policy + "/extend", JsonReply(200, nlohmann::json::object()));
    TestAzureStorage object(500, kManagerAccount, "s3cret", "", 7, 1);
    ASSERT_TRUE(object.Init());
    object.SetMaxRetry(0);

    ASSERT_TRUE(object.SetLock("alpha.blob.core.windows.net/box", 60, "")) << object.GetLastErrorText();
    const auto extends = m_manager.Requests("POST", "/extend");
    ASSERT_EQ(extends.size(), 1u);
    EXPECT_EQ(extends[0].header("Host"), kManagerHost);
    EXPECT_EQ(extends[0].header("Authorization"), "Bearer arm-token");
    EXPECT_EQ(extends[0].body, "{\"properties\":{\"immutabilityPeriodSinceCreationInDays\":60}}");

    // As long already: nothing more is sent; longer: refused and logged.
    LogCapture log;
    EXPECT_TRUE(object.SetLock("alpha.blob.core.windows.net/box", 30, ""));
    EXPECT_FALSE(object.SetLock("alpha.blob.core.windows.net/box", 20, ""));
    EXPECT_EQ(object.GetLastErrorCode(), 44106u);
    EXPECT_EQ(m_manager.Requests("POST", "/extend").size(), 1u);
    EXPECT_EQ(log.matching("SetLock() - Error: the container box already has Immutability Policy set for 30 day(s)")
                  .size(),
              1u);

    // An account the subscription does not hold: its lookup's error, nothing logged here.
    log.clear();
    EXPECT_FALSE(object.SetLock("gamma.blob.core.windows.net/box", 30, ""));
    EXPECT_EQ(object.GetLastErrorCode(), 44138u);
    EXPECT_TRUE(log.matching("SetLock() - Error: ").empty());
}

}  // namespace
