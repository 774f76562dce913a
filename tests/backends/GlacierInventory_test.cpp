// Vault inventories: the job body for every combination of its parameters, the dates a text
// stands for, the job id from the reply header, and the output read whole into a buffer sized
// from the vault's archive count, with larger buffers only when the output did not fit.

#include "GlacierTestSupport.h"

#include "support/FakeServiceReplies.h"
#include "support/FakeServiceTools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

constexpr uint64_t kMarch4th2021 = 1614816000;  // 2021-03-04T00:00:00Z
// A day has 86400 seconds, so its last one is the first plus 86399: 1614816000 + 86399 =
// 1614902399.
constexpr uint64_t kMarch4th2021LastSecond = 1614902399;
constexpr int64_t kInventoryCreationTime = 1796119200;  // 2026-12-01T10:00:00Z, as the service lists

// Drives a vault object against the fake service: a test asks for an inventory, completes its job
// on the fake, then reads the output through the object. The helpers are bound to vault1, so a
// test on another vault has to spell out its own paths.
class GlacierInventory : public GlacierFixture {
protected:
    // The job the last inventory request made, as the service took it.
    FakeGlacier::Job LastJob() { return m_oFake.vault("vault1").jobs.back(); }
    std::vector<RecordedRequest> JobPosts() { return m_oFake.requests("POST", "/-/vaults/vault1/jobs"); }
    size_t OutputReads(const std::string& jobId)
    {
        return m_oFake.requests("GET", "/-/vaults/vault1/jobs/" + jobId + "/output").size();
    }
    // A completed inventory job of the vault's archives; gives its id.
    std::string CompletedInventory(TestGlacier& vault)
    {
        std::string jobId;
        EXPECT_TRUE(vault.Inventory(uint64_t{0}, uint64_t{0}, 0, "", jobId)) << vault.GetLastErrorText();
        m_oFake.completeJobs();
        return jobId;
    }
    // Answers the vault's description with this archive count, whatever the vault holds.
    void ReportArchives(int64_t archives)
    {
        m_oFake.setOverride([archives](const RecordedRequest& request) -> std::optional<FakeResponse> {
            // The exact path keeps this to the description; job posts and output reads under the
            // same vault return nullopt and go to the fake's normal handling.
            if (request.method != "GET" || request.path != "/-/vaults/vault1")
                return std::nullopt;
            return JsonReply(200, {{"VaultName", "vault1"}, {"NumberOfArchives", archives}, {"SizeInBytes", 1}});
        });
    }

    LogCapture m_log;
};

TEST_F(GlacierInventory, TheJobBodyHoldsThePiecesGivenInTheirOrder)
{
    const std::string marker =
        "vyS0t2jHQe5qbcDggIeD50chS1SXwYMrkVKo0KHiTUjEYxBGCqRLKaiySzdN7QXGVVV5XZpNVG67pCZ_uykQXFMLaxOSu2hO_-5C0AtWMD";
    const struct {
        uint64_t start;
        uint64_t end;
        unsigned long limit;
        std::string marker;
        // Compared character by character, so the spacing counts: with no parameter given, two
        // spaces stand before the closing brace. In the last case the marker's quote and backslash
        // are escaped in the JSON and come back unescaped in the job.
        std::string body;
    } cases[] = {
        {0, 0, 0, "", R"({"Type": "inventory-retrieval"  })"},
        {kMarch4th2021, 0, 0, "",
         R"({"Type": "inventory-retrieval" , "InventoryRetrievalParameters": { "StartDate": "2021-03-04T00:00:00Z" } })"},
        {0, kMarch4th2021LastSecond, 100, "",
         R"({"Type": "inventory-retrieval" , "InventoryRetrievalParameters": { "EndDate": "2021-03-04T23:59:59Z", )"
         R"("Limit": "100" } })"},
        {0, 0, 0, marker,
         R"({"Type": "inventory-retrieval" , "InventoryRetrievalParameters": { "Marker": ")" + marker + R"(" } })"},
        {kMarch4th2021, kMarch4th2021LastSecond, 5, "m\"k\\",
         R"({"Type": "inventory-retrieval" , "InventoryRetrievalParameters": { "StartDate": "2021-03-04T00:00:00Z", )"
         R"("EndDate": "2021-03-04T23:59:59Z", "Limit": "5", "Marker": "m\"k\\" } })"},
    };
    auto vault = Object();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        m_oFake.clearRequests();
        m_log.clear();
        std::string jobId;
        ASSERT_TRUE(vault->Inventory(c.start, c.end, c.limit, c.marker, jobId)) << vault->GetLastErrorText();
        const FakeGlacier::Job job = LastJob();
        EXPECT_EQ(jobId, job.id);
        EXPECT_EQ(job.action, "InventoryRetrieval");
        EXPECT_EQ(job.marker, c.marker);
        // A limit of 0 means none was given: the body leaves it out and the job holds an empty
        // text. A limit of 100 arrives as the text 100.
        EXPECT_EQ(job.limit, c.limit == 0 ? "" : std::to_string(c.limit));
        const auto posts = JobPosts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].body, c.body);
        EXPECT_EQ(posts[0].header("Content-MD5"), Base64Text(DigestBytes(EVP_md5(), c.body)));
        EXPECT_EQ(m_log.matching("Inventory() - job id: " + jobId).size(), 1u);
    }
}

TEST_F(GlacierInventory, TextDatesStandForTheirDaysOrAreRefused)
{
    const struct {
        const char* start;
        const char* end;
        const char* startDate;  // as the job took them
        const char* endDate;
        const char* error;  // "" when the job is made
    } cases[] = {
        {"2021-03-04", "2021-03-04", "2021-03-04T00:00:00Z", "2021-03-04T23:59:59Z", ""},
        {"2021-03-04T10:11:12", "", "2021-03-04T10:11:12Z", "", ""},
        {"", "", "", "", ""},
        {"2021-3-4", "", "", "", "The format for the start time string is wrong!"},
        {"", "March 4th", "", "", "The format for the end time string is wrong!"},
    };
    auto vault = Object();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.end);
        m_oFake.clearRequests();
        std::string jobId = "before";
        const bool refused = *c.error != '\0';
        // The std::string arguments choose the overload that takes dates as text; the other tests
        // pass uint64_t for the one that takes seconds.
        EXPECT_EQ(vault->Inventory(std::string(c.start), std::string(c.end), 0, "", jobId), !refused);
        if (refused) {
            EXPECT_EQ(vault->GetLastErrorCode(), 44058u);
            EXPECT_EQ(vault->GetLastErrorText(), c.error);
            // The text is checked before anything is sent, so a refusal costs no request and
            // leaves the caller's id alone.
            EXPECT_TRUE(m_oFake.requests().empty());
            EXPECT_EQ(jobId, "before");
            // No job was made, so LastJob() would return one from an earlier case.
            continue;
        }
        const FakeGlacier::Job job = LastJob();
        EXPECT_EQ(jobId, job.id);
        // A bare date covers the whole day: 2021-03-04 becomes 00:00:00 as a start and 23:59:59 as
        // an end. A text with a time keeps it and gains the Z, and an empty one sets no bound.
        EXPECT_EQ(job.startDate, c.startDate);
        EXPECT_EQ(job.endDate, c.endDate);
    }
}

TEST_F(GlacierInventory, TheJobIdComesFromTheReplyHeaderWhateverTheStatus)
{
    auto vault = Object();
    const auto answer = [this](FakeResponse reply) {
        // The inner lambda copies the reply because the override runs after this call has
        // returned, when the parameter no longer exists.
        m_oFake.setOverride([reply](const RecordedRequest& request) -> std::optional<FakeResponse> {
            return request.method == "POST" ? std::optional<FakeResponse>(reply) : std::nullopt;
        });
    };
    // The service normally accepts a job with 202; a plain 200 with an empty body does as well,
    // since the id is taken from the header.
    answer(FakeResponse{200, {{"x-amz-job-id", "job-200"}}, ""});
    std::string jobId;
    ASSERT_TRUE(vault->Inventory(uint64_t{0}, uint64_t{0}, 0, "", jobId));
    EXPECT_EQ(jobId, "job-200");

    answer(JsonReply(400, {{"code", "InvalidParameterValueException"}, {"message", "m"}, {"type", "Client"}}));
    // The error reply names no job id, so the call has to fail, log no id and leave this value as
    // it is.
    jobId = "kept";
    m_log.clear();
    EXPECT_FALSE(vault->Inventory(uint64_t{0}, uint64_t{0}, 0, "", jobId));
    EXPECT_EQ(vault->GetLastErrorCode(), 44058u);
    EXPECT_EQ(jobId, "kept");
    EXPECT_TRUE(m_log.matching("Inventory() - job id").empty());
}

TEST_F(GlacierInventory, TheOutputGivesOneRecordPerArchive)
{
    const std::string first = m_oFake.putArchive("vault1", std::string(3000, 'a'), "vault1/a <&> b");
    const std::string second = m_oFake.putArchive("vault1", "b", "");
    auto vault = Object();
    const std::string jobId = CompletedInventory(*vault);
    // Starts with one blank record; the two archives replace it, otherwise the size below would be
    // 3.
    std::vector<DZRFInfo> archives(1);
    ASSERT_TRUE(vault->GetInventoryResult(jobId, archives)) << vault->GetLastErrorText();
    ASSERT_EQ(archives.size(), 2u);
    EXPECT_EQ(archives[0].m_sName, "vault1/a <&> b");
    // The archive id is returned in m_sETag and the description in m_sName, where its markup
    // characters come through unchanged. An empty description gives an empty name, not a missing
    // record.
    EXPECT_EQ(archives[0].m_sETag, first);
    EXPECT_EQ(archives[0].m_llSize, 3000);
    EXPECT_EQ(archives[0].m_llModifiedTime, kInventoryCreationTime);
    EXPECT_EQ(archives[1].m_sName, "");
    EXPECT_EQ(archives[1].m_sETag, second);
    EXPECT_EQ(archives[1].m_llSize, 1);
    EXPECT_EQ(OutputReads(jobId), 1u);
}

TEST_F(GlacierInventory, ALargerOutputIsAskedForAgainWithALargerBufferUpToThreeTimes)
{
    // Each archive's entry takes about its description's length beside 300 bytes of id, hash,
    // date and size; the buffer gives each archive 512 bytes times the attempt.
    const struct {
        // With four archives the buffers are 2048, 4096 and 6144 bytes. Entries of about 310, 800,
        // 1300 and 1700 bytes make outputs near 1240, 3200, 5200 and 6800, which need one, two and
        // three attempts; the last is too large even for the third.
        size_t description;
        bool read;
        size_t attempts;
    } cases[] = {
        {10, true, 1},
        {500, true, 2},
        {1000, true, 3},
        {1400, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        m_oFake.clearRequests();
        m_log.clear();
        ResetGlacierJobCache();
        // A vault of its own keeps each case at four archives; in a shared one the count, and the
        // buffer with it, would grow from case to case.
        const std::string vaultName = "sized" + std::to_string(c.description);
        m_oFake.addVault(vaultName);
        for (int i = 0; i < 4; ++i)
            m_oFake.putArchive(vaultName, "x", std::string(c.description, 'd'));
        auto vault = Object(vaultName);
        std::string jobId;
        ASSERT_TRUE(vault->Inventory(uint64_t{0}, uint64_t{0}, 0, "", jobId));
        m_oFake.completeJobs();
        const size_t output = m_oFake.vault(vaultName).jobs.back().output.size();
        // The output must be too large for the buffer before the expected last attempt, and the
        // next check wants it to fit that attempt's buffer exactly when the read should succeed.
        // Should the fake's entries change in size, the case stops here.
        ASSERT_GT(output, 4 * 512 * (c.attempts - 1)) << "the case's premise";
        ASSERT_EQ(output <= 4 * 512 * c.attempts, c.read) << "the case's premise";

        std::vector<DZRFInfo> archives;
        EXPECT_EQ(vault->GetInventoryResult(jobId, archives), c.read) << vault->GetLastErrorText();
        EXPECT_EQ(m_oFake.requests("GET", "/-/vaults/" + vaultName + "/jobs/" + jobId + "/output").size(), c.attempts);
        EXPECT_EQ(archives.size(), c.read ? 4u : 0u);
        if (!c.read) {
            // Output that outgrows the third buffer has its own code, apart from the 44107 that an
            // unknown job gives, and is logged once, not per attempt.
            EXPECT_EQ(vault->GetLastErrorCode(), 44039u);
            EXPECT_EQ(m_log.matching("Failed to get Glacier archive list - Error: ").size(), 1u);
        }
    }
}

TEST_F(GlacierInventory, AVaultThatCountsNoArchiveHasItsOutputReadToo)
{
    auto vault = Object();
    const std::string empty = CompletedInventory(*vault);
    // Stored after the first inventory was completed, so that one's output stays an empty list
    // while the second lists this archive.
    m_oFake.putArchive("vault1", "late", "d");
    const std::string late = CompletedInventory(*vault);
    const struct {
        const char* what;
        // The count sizes the buffer but doesn't decide whether to read: 0 * 512 would leave no
        // room at all, yet the second case expects its one archive back.
        int64_t reported;
        std::string jobId;
        size_t listed;
    } cases[] = {
        {"an empty vault", 0, empty, 0},
        {"an archive the count does not hold yet", 0, late, 1},
        {"an empty list of a vault that counts archives", 3, empty, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportArchives(c.reported);
        std::vector<DZRFInfo> archives;
        ASSERT_TRUE(vault->GetInventoryResult(c.jobId, archives)) << vault->GetLastErrorText();
        EXPECT_EQ(archives.size(), c.listed);
    }
}

TEST_F(GlacierInventory, AFailedDescriptionOrOutputReadsNothing)
{
    auto vault = Object();
    std::vector<DZRFInfo> archives(2);
    EXPECT_FALSE(vault->GetInventoryResult("job-gone", archives));
    EXPECT_EQ(vault->GetLastErrorCode(), 44107u);
    EXPECT_TRUE(archives.empty());
    // The vault exists, so its description succeeds and the output is asked for; the refusal isn't
    // tried again, unlike output that is too large.
    EXPECT_EQ(OutputReads("job-gone"), 1u);
    EXPECT_EQ(m_log.matching("Failed to get Glacier archive list - Error: ").size(), 1u);

    m_oFake.clearRequests();
    auto missing = Object("nosuch");
    EXPECT_FALSE(missing->GetInventoryResult("job-gone", archives));
    EXPECT_EQ(missing->GetLastErrorCode(), 44107u);
    EXPECT_EQ(m_oFake.requests().size(), 1u) << "no output is asked for without the description";
}

}  // namespace
