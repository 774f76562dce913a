// The vault lock: the vault's ARN from its description, the policy initiated with its digests
// and completed with the lock id, each failure ending the road with its error, and the object's
// root folder given back whatever happened.

#include "GlacierTestSupport.h"
#include "S3TestSupport.h"

#include "support/FakeServiceReplies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

// The first test looks for this ARN both in the policy text sent and in the parsed Resource, so it
// must match the ARN the fake service puts in its description of vault1.
constexpr const char* kLockedVaultArn = "arn:aws:glacier:us-east-1:012345678901:vaults/vault1";

// Builds the service's JSON error answer. The status and code vary with the caller, while the
// message and type stay fixed because no check reads them.
FakeResponse LockRefusal(int status, const std::string& code)
{
    return JsonReply(status, {{"code", code}, {"message", "refused"}, {"type", "Client"}});
}

class GlacierLock : public GlacierFixture {
protected:
    LogCapture m_log;
};

TEST_F(GlacierLock, InitiatesThePolicyOfTheVaultArnAndCompletesItsLock)
{
    auto vault = Object("home");
    // The third argument leaves no trace in the two bodies checked below: the initiation is
    // compared whole and the completion is empty.
    ASSERT_TRUE(vault->SetLock("vault1", 30, "unused")) << vault->GetLastErrorText();
    // The object was made on "home" while the requests go to vault1, so the root folder must read
    // "home" again once the call returns.
    EXPECT_EQ(vault->GetRootFolder(), "home");
    const FakeGlacier::Vault locked = m_oFake.vault("vault1");
    EXPECT_TRUE(locked.locked);

    const auto requests = m_oFake.requests();
    // The checks below go by index, which fixes the order as well: description first, since the
    // policy needs its ARN, then initiation, then completion.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/-/vaults/vault1");

    const RecordedRequest& initiate = requests[1];
    EXPECT_EQ(initiate.path, "/-/vaults/vault1/lock-policy");
    // The body is sent as the service has always been given it, blank for blank.
    const std::string expected =
        R"({"Policy":"{\"Version\":\"2012-10-17\",\"Statement\":[{\"Sid\": \"dz_vault_lock\",\"Effect\": \"Deny\",)"
        R"(\"Principal\":{ \"AWS\":\"*\"},\"Action\": \"glacier:DeleteArchive\",\"Resource\": )"
        R"(\"arn:aws:glacier:us-east-1:012345678901:vaults/vault1\",\"Condition\": {\"NumericLessThan\" : )"
        R"({\"glacier:ArchiveAgeInDays\" : \"30\"}}}]}"})";
    // The policy is a JSON document carried as a string inside another, so its quotes are escaped.
    // Comparing text rather than parsed values makes a changed blank or key order fail.
    EXPECT_EQ(initiate.body, expected);
    // Parsing what the fake stored shows that the escaped text unpacks into valid JSON. The 30
    // days arrive as the string "30", not as a number.
    const auto policy = nlohmann::json::parse(locked.lockPolicy);
    EXPECT_EQ(policy["Statement"][0]["Resource"], kLockedVaultArn);
    EXPECT_EQ(policy["Statement"][0]["Effect"], "Deny");
    EXPECT_EQ(policy["Statement"][0]["Condition"]["NumericLessThan"]["glacier:ArchiveAgeInDays"], "30");
    EXPECT_EQ(initiate.header("Content-MD5"), Md5Base64(initiate.body));
    EXPECT_EQ(initiate.header("Authorization"),
              BotocoreAuthorization(initiate, std::string("https://") + FakeGlacier::kHost, FakeGlacier::kAccessKey,
                                    FakeGlacier::kSecret, "us-east-1", "glacier"));

    const RecordedRequest& complete = requests[2];
    EXPECT_EQ(complete.method, "POST");
    // The lock id is known only from the answer to the initiation, so this path proves that the id
    // was taken from there.
    EXPECT_EQ(complete.path, "/-/vaults/vault1/lock-policy/" + locked.lockId);
    EXPECT_EQ(complete.body, "");
    EXPECT_FALSE(complete.hasHeader("Content-MD5"));

    EXPECT_EQ(m_log.matching("SetVaultLock() - lock id: " + locked.lockId).size(), 1u);
    EXPECT_EQ(m_log.matching("SetLock() - Vault vault1 is locked with 30 day(s) option").size(), 1u);
}

TEST_F(GlacierLock, AFailedStepEndsTheLockWithItsErrorAndGivesTheRootFolderBack)
{
    // The part before the name is 46 characters, so this ARN has 846. The case expects one
    // request, meaning the policy is given up before it is sent.
    const std::string longArn = "arn:aws:glacier:us-east-1:012345678901:vaults/" + std::string(800, 'v');
    const struct {
        const char* what;
        const char* vault;
        const char* refusedPath;  // the request answered with reply instead of the service
        std::optional<FakeResponse> reply;
        unsigned long code;
        // The count tells which step ended the lock: 1 is the description, 2 the initiation and 3
        // the completion.
        size_t requests;
    } cases[] = {
        {"no such vault", "nosuch", "", std::nullopt, 44107, 1},
        {"a description without the ARN", "vault1", "/-/vaults/vault1",
         JsonReply(200, {{"VaultName", "vault1"}, {"NumberOfArchives", 0}, {"SizeInBytes", 0}}), 44137, 1},
        {"an ARN the policy has no room for", "vault1", "/-/vaults/vault1", JsonReply(200, {{"VaultARN", longArn}}),
         44058, 1},
        {"the policy refused", "vault1", "/-/vaults/vault1/lock-policy",
         LockRefusal(400, "InvalidParameterValueException"), 44058, 2},
        {"an initiation without a lock id", "vault1", "/-/vaults/vault1/lock-policy", FakeResponse{201, {}, ""}, 44023,
         2},
        {"the completion refused", "vault1", "/-/vaults/vault1/lock-policy/",
         LockRefusal(400, "InvalidParameterValueException"), 44058, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_oFake.clearRequests();
        m_log.clear();
        const std::string refusedPath = c.refusedPath;
        const std::optional<FakeResponse> reply = c.reply;
        m_oFake.setOverride([refusedPath, reply](const RecordedRequest& request) -> std::optional<FakeResponse> {
            // A path ending in "/" is matched as a prefix, because the completion path ends in a
            // lock id not known when the table is written. Other paths must match exactly, or
            // "/-/vaults/vault1" would also catch the policy requests. An empty path refuses
            // nothing and leaves the answer to the fake.
            const bool refused = !refusedPath.empty() && (refusedPath.ends_with("/")
                                                              ? request.path.starts_with(refusedPath)
                                                              : request.path == refusedPath);
            return refused ? reply : std::nullopt;
        });

        auto vault = Object("home");
        EXPECT_FALSE(vault->SetLock(c.vault, 30, ""));
        EXPECT_EQ(vault->GetLastErrorCode(), c.code) << vault->GetLastErrorText();
        EXPECT_EQ(vault->GetRootFolder(), "home");
        EXPECT_EQ(m_oFake.requests().size(), c.requests);
        EXPECT_EQ(m_log.matching("SetLock() - Error: ").size(), 1u);
        EXPECT_TRUE(m_log.matching("is locked with").empty());
        // The cases share vault1 in the fake. In the last case the initiation did reach it, and
        // without a completion the vault must still count as unlocked.
        EXPECT_FALSE(m_oFake.vault("vault1").locked);
    }
}

TEST_F(GlacierLock, DaysBeyondTheNumberOfThePolicyAreRefusedBeforeAnyRequest)
{
    auto vault = Object();
    // 2147483648 is one more than 2147483647, the largest signed 32-bit number. The error is the
    // same 44058 as for a policy that finds no room.
    EXPECT_FALSE(vault->SetLock("vault1", 2147483648UL, ""));
    EXPECT_EQ(vault->GetLastErrorCode(), 44058u);
    EXPECT_TRUE(m_oFake.requests().empty());
    EXPECT_EQ(vault->GetRootFolder(), "vault1");
}

}  // namespace
