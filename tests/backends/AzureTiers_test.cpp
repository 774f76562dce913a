// Azure access tiers: names of the tier ids (also on an object never initialised), the recall
// codes against a blob's tier state by HEAD, Set Blob Tier and its answers, the account's default
// tier cached for twelve hours, and which listed blobs need no tier action.

#include "AzureTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

// Checks how tier ids, recall codes and a blob's reported state combine into a decision, and which
// requests follow from it. Tests that need the service script the fake's replies, get an
// initialised object from Make() and then inspect both the results and the recorded requests. The
// tests of names and of listed blobs use an object without Init, as those answers come from the
// arguments alone. The class caches are shared by the whole process, so the fixture empties them
// around each test.
constexpr const char* kTierHost = "acct.blob.core.windows.net";

// A blob's state as HEAD reports it. During rehydration the service still gives the tier as
// Archive and names the target in x-ms-archive-status, so that header is added only when a status
// is given.
FakeResponse TierState(const std::string& tier, const std::string& status = "")
{
    std::vector<std::pair<std::string, std::string>> headers = {{"x-ms-access-tier", tier}};
    if (!status.empty())
        headers.emplace_back("x-ms-archive-status", status);
    return AzureResponse(200, headers);
}

class AzureTiers : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    // The configured tier travels in the server entry behind an "@": "5" gives
    // blob.core.windows.net@5//acct. Without a text the entry carries no tier.
    std::unique_ptr<TestAzure> Make(const std::string& tierText = "")
    {
        const std::string server = tierText.empty() ? "blob.core.windows.net" : "blob.core.windows.net@" + tierText;
        auto azure = std::make_unique<TestAzure>(3, server + "//acct", kAzureKey, "Box", 7, 1);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        azure->SetMaxRetry(1);
        azure->GetCurrentServer();
        return azure;
    }

    // These members are built before SetUp runs, so the fake is already in place when a test calls
    // Make().
    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAzure m_azure;
};

TEST_F(AzureTiers, NamesOfTheIdsNeedNoEngine)
{
    DZRFMSAzure dummy(3, "dummy", "dummy", "dummy", -1, 1);
    std::vector<int> ids;
    ASSERT_TRUE(dummy.GetStorageClassList(ids));
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    struct Case {
        const char* name;
        int id;
        const char* tier;
    };
    // Ids 1 to 3 are fixed tiers, and 0, -3 and 6 fall back to Hot. Ids 4 and 5 depend on the
    // name: they mean Hot and Cool for ordinary data, but Archive when the last part is
    // SFILE_CONTAINER_7. For id 5 a parent folder SFILE_CONTAINER_7.FOLDER also gives Archive,
    // while a parent without that suffix gives Cool.
    const Case cases[] = {
        {"c/SFILE_CONTAINER_7.FOLDER/12", 5, "Archive"}, {"c/SFILE_CONTAINER_7", 5, "Archive"},
        {"c/SFILE_CONTAINER_7/12", 5, "Cool"},           {"c/data/12", 5, "Cool"},
        {"", 5, "Cool"},                                 {"c/data/12", 4, "Hot"},
        {"c/SFILE_CONTAINER_7", 4, "Archive"},           {"x", 1, "Hot"},
        {"x", 2, "Cool"},                                {"x", 3, "Archive"},
        {"x", 0, "Hot"},                                 {"x", -3, "Hot"},
        {"x", 6, "Hot"},
    };
    for (const Case& c : cases) {
        std::string tier;
        ASSERT_TRUE(dummy.GetStorageClassString(c.name, c.id, tier));
        EXPECT_EQ(tier, c.tier) << c.name << " " << c.id;
    }
    // 9 is no tier's id, so the 3 must come from the call. The match ignores case, and an unknown
    // name leaves the id as it was.
    int id = 9;
    EXPECT_TRUE(dummy.CheckStorageClassString("ARCHIVE", id));
    EXPECT_EQ(id, 3);
    EXPECT_FALSE(dummy.CheckStorageClassString("Premium", id));
    EXPECT_EQ(id, 3);
    EXPECT_EQ(m_azure.https().requestCount(), 0u);
}

TEST_F(AzureTiers, RecallCodesAgainstTheBlobsState)
{
    struct Case {
        const char* what;
        const char* tierText;  // the configured tier of the server entry
        int code;
        FakeResponse head;
        bool result;
        const char* accessTier;  // the Set Blob Tier sent; empty: none
        bool highPriority;
        long long started, inProgress, done;
        unsigned long error;
    };
    // Positive codes are tier ids; -1 and -2 take their target from the configured tier, and -3
    // and -4 ask for a readable blob. With tier 5, -1 on an archived blob sends Cool and counts as
    // started, while -2 wants Archive and is done without a PUT. Code -4 sends Hot with the
    // priority header. A blob rehydrating to Hot is in progress for code 1, but code 2 fails with
    // 44318 because the pending target differs.
    const Case cases[] = {
        {"-3 on a Cool blob: readable already", "", -3, TierState("Cool"), true, "", false, 0, 0, 1, 0},
        {"-4 on an archived blob", "", -4, TierState("Archive"), true, "Hot", true, 1, 0, 0, 0},
        {"-1 with tier 5 asks for Cool", "5", -1, TierState("Archive"), true, "Cool", false, 1, 0, 0, 0},
        {"-2 with tier 5 asks for Archive: already there", "5", -2, TierState("Archive"), true, "", false, 0, 0, 1, 0},
        {"-1 without a tier makes readable", "", -1, TierState("Archive"), true, "Hot", false, 1, 0, 0, 0},
        {"Cool while rehydrating to Hot", "", 2, TierState("Archive", "rehydrate-pending-to-hot"), false, "", false, 0,
         0, 0, 44318},
        {"Hot while rehydrating to Hot", "", 1, TierState("Archive", "rehydrate-pending-to-hot"), true, "", false, 0, 1,
         0, 0},
        {"-3 while rehydrating", "", -3, TierState("Archive", "rehydrate-pending-to-cool"), true, "", false, 0, 1, 0, 0},
        {"an unknown code", "", -7, TierState("Hot"), false, "", false, 0, 0, 0, 44058},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_azure.https().on("HEAD", "/box/obj", c.head);
        m_azure.https().on("PUT", "/box/obj", AzureResponse(202));
        // Without this the PUTs counted below would include those of earlier cases.
        m_azure.https().clearRequests();
        auto azure = Make(c.tierText);
        // Starting at -1 shows that the call sets all three counters, also to 0 and also when it
        // fails.
        long long started = -1;
        long long inProgress = -1;
        long long done = -1;
        EXPECT_EQ(azure->RestoreRemoteFile("obj", 1, c.code, started, inProgress, done), c.result)
            << azure->GetLastErrorText();
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(inProgress, c.inProgress);
        EXPECT_EQ(done, c.done);
        if (!c.result) {
            EXPECT_EQ(azure->GetLastErrorCode(), c.error);
        }
        const auto puts = m_azure.To(kTierHost, "PUT");
        // An empty tier means that the state found by HEAD settled the matter, so no PUT may have
        // been sent.
        if (*c.accessTier == '\0') {
            EXPECT_TRUE(puts.empty());
            continue;
        }
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(puts[0].query, "comp=tier");
        EXPECT_EQ(puts[0].header("x-ms-access-tier"), c.accessTier);
        EXPECT_EQ(puts[0].hasHeader("x-ms-rehydrate-priority"), c.highPriority);
    }
    auto azure = Make();
    long long started = 0;
    long long inProgress = 0;
    long long done = 0;
    EXPECT_FALSE(azure->RestoreRemoteFile("obj", 1, -7, started, inProgress, done));
    EXPECT_EQ(azure->GetLastErrorText(), "Unsupported recall option -7");
}

TEST_F(AzureTiers, SetBlobTierAnswers)
{
    auto azure = Make();
    long long started = 0;
    long long inProgress = 0;
    long long done = 0;
    // A 200 means the tier changed at once and counts as done, unlike the 202 of the recall test,
    // which counts as started.
    m_azure.https().on("PUT", "/box/obj", AzureResponse(200));
    ASSERT_TRUE(azure->RestoreRemoteFileNoCheck("obj", 0, 2, started, inProgress, done));
    EXPECT_EQ(done, 1);
    // A 409 for a blob already rehydrating is a success in progress, yet the last error stays
    // 44318. Callers have to go by the return value, not by the error code.
    m_azure.https().on("PUT", "/box/obj", AzureError(409, "BlobBeingRehydrated"));
    ASSERT_TRUE(azure->RestoreRemoteFileNoCheck("obj", 0, 1, started, inProgress, done)) << azure->GetLastErrorText();
    EXPECT_EQ(inProgress, 1);
    EXPECT_EQ(azure->GetLastErrorCode(), 44318u);
    m_azure.https().on("PUT", "/box/obj", AzureError(403, "AuthorizationFailure"));
    EXPECT_FALSE(azure->SetStorageClassForRemoteFile("obj", 3));
    EXPECT_EQ(azure->GetLastErrorCode(), 44106u);

    bool alreadySet = true;
    bool archived = true;
    bool restoring = false;
    // A blob on its way to Cool counts as already set for id 2 and no longer as archived, though
    // its tier still reads Archive. For id 1 it is restoring but not set.
    m_azure.https().on("HEAD", "/box/obj", TierState("Archive", "rehydrate-pending-to-cool"));
    ASSERT_TRUE(azure->CheckStorageClass("obj", 2, alreadySet, archived, restoring));
    EXPECT_TRUE(alreadySet && restoring && !archived);
    ASSERT_TRUE(azure->CheckStorageClass("obj", 1, alreadySet, archived, restoring));
    EXPECT_TRUE(!alreadySet && restoring && !archived);
}

TEST_F(AzureTiers, DefaultTierIsProbedOnceInTwelveHours)
{
    // The probe's blob name is not known beforehand, so the default handler answers by method
    // alone. The Cool in the HEAD reply is what becomes tier 2.
    m_azure.https().onDefault([](const RecordedRequest& r) {
        return r.method == "HEAD" ? TierState("Cool") : AzureResponse(r.method == "DELETE" ? 202 : 201);
    });
    auto azure = Make();
    EXPECT_EQ(azure->GetDefaultStorageTier(), 2);
    EXPECT_EQ(azure->GetDefaultStorageTier(), 2);
    const auto sent = m_azure.https().requests();
    // Two calls, one probe: a temporary blob is written, its tier read and the blob deleted. The
    // second call is answered from the cache.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_TRUE(sent[0].path.starts_with("/box/DZ_TEMP_"));
    EXPECT_EQ(sent[0].header("x-ms-blob-type"), "BlockBlob");
    EXPECT_EQ(sent[1].method, "HEAD");
    EXPECT_EQ(sent[2].method, "DELETE");
    // Twelve hours are 43200 seconds, so one more makes the cached tier stale and a second probe
    // brings the count from 3 to 6.
    m_clock.advanceSeconds(43201);
    EXPECT_EQ(azure->GetDefaultStorageTier(), 2);
    EXPECT_EQ(m_azure.https().requestCount(), 6u);
}

TEST_F(AzureTiers, ListedBlobsThatNeedNoTierAction)
{
    DZRFMSAzure dummy(3, "dummy", "dummy", "dummy", -1, 1);
    struct Case {
        int id;
        int recall;
        const char* tier;
        const char* status;
        bool skip;
    };
    // A blob is skipped when it has the wanted tier or is rehydrating towards it: id 2 skips
    // pending-to-cool but not pending-to-hot. With recall -3 being readable is enough, so Hot and
    // a pending rehydration are both skipped.
    const Case cases[] = {
        {2, 0, "Archive", "rehydrate-pending-to-cool", true},
        {2, 0, "Archive", "rehydrate-pending-to-hot", false},
        {2, 0, "Cool", "", true},
        {-1, -3, "Hot", "", true},
        {-1, -3, "Archive", "", false},
        {-1, -3, "Archive", "rehydrate-pending-to-hot", true},
        {-1, -1, "Hot", "", false},
        {4, 0, "Hot", "", true},
        {4, 0, "Cool", "", false},
    };
    for (const Case& c : cases) {
        DZRFInfo info;
        // The name has no SFILE_CONTAINER part, so id 4 stands for Hot here: a Hot blob is
        // skipped, a Cool one is not.
        info.m_sName = "box/data/obj";
        info.m_MetaDataMap = {{"access-tier", c.tier}, {"archive-status", c.status}};
        // Starts as the opposite of the expected answer, so a call that leaves it unset fails the
        // case.
        bool skip = !c.skip;
        ASSERT_TRUE(dummy.CheckStorageClassFile(info, c.id, c.recall, 0, skip));
        EXPECT_EQ(skip, c.skip) << c.id << " " << c.recall << " " << c.tier << " " << c.status;
    }
}

}  // namespace
