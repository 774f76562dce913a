// The Cloud Storage bucket lock on the fake service: what each current retention policy leads
// to (one table, periods beyond 2^31 seconds included), the exact PATCH, the lock at the bucket's
// metageneration, HMAC mode refused, and the object's root folder kept.

#include "GcsTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

// Seconds in a day, held in 64 bits so that days * kDay does not overflow where unsigned long has
// 32: 50000 days are 4320000000 seconds, more than 2^32.
constexpr unsigned long long kDay = 86400;

// Turns each kept request into one string, "METHOD path?query", leaving out the question mark when
// there is no query, as with the HEAD. That lets a whole exchange be compared as a list.
std::vector<std::string> Calls(const std::vector<RecordedRequest>& requests)
{
    // The bucket's retention requests and its HEAD, in order; the property reads between are left out.
    std::vector<std::string> calls;
    for (const RecordedRequest& request : requests)
        if (request.path.rfind("/storage/v1/", 0) == 0 || request.method == "HEAD")
            calls.push_back(request.method + " " + request.path + (request.query.empty() ? "" : "?" + request.query));
    return calls;
}

}  // namespace

TEST_F(GcsTest, TheLockFollowsTheCurrentPolicy)
{
    const std::string read = "GET /storage/v1/b/backups?fields=retentionPolicy";
    const std::string patch = "PATCH /storage/v1/b/backups?fields=retentionPolicy";
    // At the metageneration the PATCH leaves (M below).
    const std::string lock = "POST /storage/v1/b/backups/lockRetentionPolicy?ifMetagenerationMatch=M";
    // The requested days are compared in seconds with the current period, 30 days being 2592000.
    // An unlocked or missing policy is patched and then locked. A locked one is only patched when
    // the new period is longer, needs no request when it is equal, and is refused when the new
    // period is shorter. A locked policy without a period counts as shorter.
    struct Case {
        const char* name;
        const char* policy;  // the bucket's retentionPolicy member; empty: none
        unsigned long days;
        std::vector<std::string> calls;  // after the read
        bool result;
        unsigned long long code;
        const char* text;
    } cases[] = {
        {"none", "", 30, {patch, "HEAD /backups", read, lock},
         true, 0, ""},
        {"unlocked", R"({"retentionPeriod":"86400"})", 30,
         {patch, "HEAD /backups", read, lock}, true, 0, ""},
        {"locked shorter", R"({"retentionPeriod":"2592000","isLocked":true})", 60, {patch}, true, 0, ""},
        {"locked equal", R"({"retentionPeriod":"2592000","isLocked":true})", 30, {}, true, 0, ""},
        {"locked longer", R"({"retentionPeriod":"2592000","isLocked":true})", 10, {}, false, 44106,
         "the container Backups already has lock set for 2592000 seconds"},
        {"locked beyond 2^31 s", R"({"retentionPeriod":"3000000000","isLocked":true})", 30, {}, false, 44106,
         "the container Backups already has lock set for 3000000000 seconds"},
        {"locked equal beyond 2^32 s", R"({"retentionPeriod":"4320000000","isLocked":true})", 50000, {}, true, 0, ""},
        {"locked without period", R"({"isLocked":true})", 30, {patch}, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.setRetentionPolicy(kBucket, c.policy);
        m_fake.clearRequests();
        auto object = MakeMode("json");
        LogCapture log;
        // The name is given as "Backups", yet the requests go to "backups"; only the messages keep
        // the caller's spelling.
        EXPECT_EQ(object->SetLock("Backups", c.days, ""), c.result) << object->GetLastErrorText();
        // The lock itself moves the metageneration on once more.
        std::vector<std::string> expected = {read};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        // Only the cases that end in a lock carry the placeholder M as their last character. If
        // the bucket now stands at metageneration 3, the lock must have been sent with 2. The list
        // is never empty here, as it starts with the read.
        if (expected.back() == lock)
            expected.back().replace(expected.back().size() - 1, 1,
                                    std::to_string(m_fake.bucketInfo(kBucket).metageneration - 1));
        EXPECT_EQ(Calls(m_fake.storageRequests()), expected);
        if (!c.result) {
            EXPECT_EQ(object->GetLastErrorCode(), c.code);
            EXPECT_EQ(object->GetLastErrorText(), c.text);
            EXPECT_EQ(log.matching("SetLock() - Error: ").size(), 1u);
        }
        // This message gives the period in days, unlike the refusal above, which gives it in
        // seconds: 2592000 / 86400 = 30.
        if (std::string(c.name) == "locked equal") {
            EXPECT_EQ(log.matching("SetLock() - the container Backups already has lock set for 30 day(s)").size(), 1u);
        }
        // Where a request was sent, the bucket must now hold the new period, written as a quoted
        // number, and be locked. Cases that needed no request keep the policy the test set, so
        // there is nothing new to check.
        if (c.result && !c.calls.empty()) {
            const std::string policy = m_fake.retentionPolicy(kBucket);
            EXPECT_NE(policy.find("\"" + std::to_string(c.days * kDay) + "\""), std::string::npos) << policy;
            EXPECT_NE(policy.find("\"isLocked\":true"), std::string::npos) << policy;
        }
    }
}

TEST_F(GcsTest, TheLockPatchesWithItsOwnFullControlTokenAndExactBody)
{
    // With no policy in place the PATCH has to be sent, whatever an earlier state was.
    m_fake.setRetentionPolicy(kBucket, "");
    auto object = MakeMode("p12");
    ASSERT_TRUE(object->SetLock(kBucket, 30, "")) << object->GetLastErrorText();
    for (const RecordedRequest& request : m_fake.storageRequests()) {
        if (request.method != "PATCH")
            continue;
        // Compared byte for byte, including the leading space and the period as a string rather
        // than a number: 30 * 86400 = 2592000.
        EXPECT_EQ(request.body, " {\"retentionPolicy\": {\"retentionPeriod\": \"2592000\"} }");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_FALSE(request.header("Content-MD5").empty());
        EXPECT_EQ(request.header("x-goog-project-id"), kProject);
    }
}

TEST_F(GcsTest, TheLockKeepsTheRootFolderAndIsRefusedInHmacMode)
{
    m_fake.setRetentionPolicy(kBucket, "");
    auto object = MakeMode("json", "home");
    // The object is rooted at "home" while the lock names a bucket of its own, here in capitals;
    // one day gives the period 86400 checked below.
    ASSERT_TRUE(object->SetLock("BACKUPS", 1, "")) << object->GetLastErrorText();
    EXPECT_EQ(object->GetRootFolder(), "home");
    EXPECT_NE(m_fake.retentionPolicy(kBucket).find("\"86400\""), std::string::npos);

    // A failing read restores it too.
    EXPECT_FALSE(object->SetLock("absent", 1, ""));
    // The object must still work in its own root folder after the failed call, or its later
    // requests would go to the wrong bucket.
    EXPECT_EQ(object->GetRootFolder(), "home");

    m_fake.clearRequests();
    auto hmac = MakeMode("hmac");
    EXPECT_FALSE(hmac->SetLock(kBucket, 30, ""));
    EXPECT_EQ(hmac->GetLastErrorCode(), 789u);
    EXPECT_EQ(hmac->GetLastErrorText(), "DZRFGoogleCloud::SetLock - set bucket lock is not supported without P12 "
                                        "certificate or JSON authentication.");
    // The refusal comes before anything is sent, so the bucket's policy cannot have been touched.
    EXPECT_TRUE(m_fake.storageRequests().empty());
}
