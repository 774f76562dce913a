// Retrieval of archives: the first job of the archive in list order decides whether a job is
// needed, the body of a new job with its tier and digests, the counts and the job kept with its
// archive, and restore workers that share one object.

#include "GlacierTestSupport.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DzcHash.h"
#include "support/FakeServiceTools.h"

#include <nlohmann/json.hpp>

#include <thread>

using namespace dzrf_test;

namespace {

// The counts start at -1 so that a count the call never touched can be told from one it set to 0.
// The equality compares all three.
struct Counts {
    long long started = -1;
    long long inProgress = -1;
    long long available = -1;
    bool operator==(const Counts&) const = default;
};

class GlacierRestore : public GlacierFixture {
protected:
    // The base set-up runs first, so the fixture is ready before an archive is put into its vault.
    void SetUp() override
    {
        GlacierFixture::SetUp();
        m_sArchive = m_oFake.putArchive("vault1", "the archive's bytes");
    }
    // The second argument is 3 in all these tests, and the job body expected further down holds
    // nothing of it.
    bool Restore(TestGlacier& object, const std::string& archive, int tier, Counts& counts)
    {
        return object.RestoreRemoteFile(archive, 3, tier, counts.started, counts.inProgress, counts.available);
    }
    std::vector<RecordedRequest> JobPosts() { return m_oFake.requests("POST", "/-/vaults/vault1/jobs"); }

    // The id the fake gave the stored archive, which the jobs must name.
    std::string m_sArchive;
};

TEST_F(GlacierRestore, FirstDecidingJobInListOrder)
{
    const struct Case {
        const char* name;
        std::vector<FakeGlacier::Job> jobs;
        // When an existing job decides, only its own count is set and the others stay at -1. When
        // a new job is requested, all three are written, giving {1, 0, 0}.
        Counts counts;
        bool jobRequested;
        const char* line;
    } cases[] = {
        {"no job", {}, {1, 0, 0}, true, " - restoring"},
        {"only failed jobs", {ScriptedRetrieval("", "Failed", true), ScriptedRetrieval("", "Failed", true)}, {1, 0, 0}, true,
         " - restoring"},
        {"succeeded", {ScriptedRetrieval("", "Succeeded", true)}, {-1, -1, 1}, false, " - restored already"},
        {"in progress before succeeded", {ScriptedRetrieval("", "InProgress", false), ScriptedRetrieval("", "Succeeded", true)},
         {-1, 1, -1}, false, " - restoration in progress"},
        {"failed, then succeeded", {ScriptedRetrieval("", "Failed", true), ScriptedRetrieval("", "Succeeded", true)}, {-1, -1, 1},
         false, " - restored already"},
        // A job that reports completion but not success is passed over.
        {"completed, not succeeded", {ScriptedRetrieval("", "Expired", true)}, {1, 0, 0}, true, " - restoring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A job list can be kept for later lookups, so it is dropped before each case. Otherwise a
        // case could be decided from a list taken before its jobs were added.
        ResetGlacierJobCache();
        const std::string archive = m_oFake.putArchive("vault1", c.name);
        // Each job is copied because its archive id is filled in here: the table is written before
        // the archive has one.
        for (FakeGlacier::Job job : c.jobs) {
            job.archiveId = archive;
            m_oFake.addJob("vault1", job);
        }
        m_oFake.clearRequests();
        LogCapture log;
        auto object = Object();
        Counts counts;
        ASSERT_TRUE(Restore(*object, archive, 0, counts)) << object->GetLastErrorText();
        EXPECT_EQ(counts, c.counts);
        // Only a case without a running or succeeded job may send a request. An extra one would
        // start a second retrieval of the same archive.
        EXPECT_EQ(JobPosts().size(), c.jobRequested ? 1u : 0u);
        EXPECT_EQ(log.matching(archive + c.line).size(), 1u) << log.all();
    }
}

TEST_F(GlacierRestore, JobBodyByTier)
{
    const struct Case {
        int tier;
        // The word expected in the body. Tier 3 has no word of its own and falls back to
        // "Standard", like 0.
        const char* word;
    } cases[] = {{2, "Bulk"}, {1, "Expedited"}, {0, "Standard"}, {3, "Standard"}};
    auto object = Object();
    object->SetJobListExpiredTime(-1);
    // Job requests are answered here and never reach the fake, so no job is recorded for
    // "plain-id" and each tier has to send its own request. Listings still go to the fake.
    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "POST")
            return FakeResponse{202, {{"x-amz-job-id", "job-t"}}, ""};
        return std::nullopt;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        m_oFake.clearRequests();
        Counts counts;
        ASSERT_TRUE(Restore(*object, "plain-id", c.tier, counts)) << object->GetLastErrorText();
        const auto posts = JobPosts();
        ASSERT_EQ(posts.size(), 1u);
        // Compared as text, so the blanks count too, including the two after the archive id.
        EXPECT_EQ(posts[0].body, std::string(R"({"Type": "archive-retrieval", "ArchiveId": "plain-id",  )") +
                                     R"("Description": "DZ chunk recall plain-id", "Tier": ")" + c.word + "\"}");
        // Signed with signature V4: the payload hash and the Content-MD5 of the same text.
        EXPECT_EQ(posts[0].header("Content-MD5"), Base64Text(DigestBytes(EVP_md5(), posts[0].body)));
        // A SHA-256 digest in hexadecimal is 64 digits. Only the length is checked, not the value.
        EXPECT_EQ(posts[0].header("x-amz-content-sha256").size(), 64u);
    }
}

TEST_F(GlacierRestore, ArchiveIdsAreEscapedAndBounded)
{
    auto object = Object();
    object->SetJobListExpiredTime(-1);
    Counts counts;
    // Holds a quote and a backslash, the two printable characters that JSON requires to be escaped
    // inside a string.
    const std::string quoted = "id\"with\\quote";
    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "POST")
            return FakeResponse{202, {{"x-amz-job-id", "job-q"}}, ""};
        return std::nullopt;
    });
    ASSERT_TRUE(Restore(*object, quoted, 0, counts)) << object->GetLastErrorText();
    const auto posts = JobPosts();
    ASSERT_EQ(posts.size(), 1u);
    // If the escaping is right, parsing gives the id back unchanged in both fields. A missing
    // escape would break the parse or alter the id.
    const nlohmann::json body = nlohmann::json::parse(posts[0].body);
    EXPECT_EQ(body["ArchiveId"], quoted);
    EXPECT_EQ(body["Description"], "DZ chunk recall " + quoted);

    // The longest id the body ever held is 204 characters as written; a longer one is refused.
    m_oFake.clearRequests();
    ASSERT_TRUE(Restore(*object, std::string(204, 'x'), 0, counts)) << object->GetLastErrorText();
    EXPECT_EQ(JobPosts().size(), 1u);
    m_oFake.clearRequests();
    counts = Counts();
    // The id has 204 characters, but the quote is written as two, so it takes 205 in the body. The
    // limit therefore applies after escaping.
    EXPECT_FALSE(Restore(*object, std::string(203, 'x') + "\"", 0, counts));
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    EXPECT_TRUE(JobPosts().empty());
    // The refusal comes after the job lookup, and by then the counts have been set to 0.
    EXPECT_EQ(counts, (Counts{0, 0, 0}));
}

TEST_F(GlacierRestore, AnswersOfTheJobRequest)
{
    auto object = Object();
    object->SetJobListExpiredTime(-1);
    LogCapture log;

    // Accepted: the new job is kept with its archive, not yet one to read from.
    Counts counts;
    ASSERT_TRUE(Restore(*object, m_sArchive, 0, counts)) << object->GetLastErrorText();
    EXPECT_EQ(counts, (Counts{1, 0, 0}));
    const DZBaseRemoteFile::RetrievalJob started = object->GetRetrievalJob();
    EXPECT_EQ(started.m_sArchiveId, m_sArchive);
    // The fake appends new jobs, so the last one of the vault is the one this restore started.
    EXPECT_EQ(started.m_sJobId, m_oFake.vault("vault1").jobs.back().id);
    EXPECT_FALSE(started.m_bSucceeded);

    // A 200 is a success without a started job; its job id is kept all the same.
    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "POST")
            return FakeResponse{200, {{"x-amz-job-id", "job-200"}}, ""};
        if (request.method == "GET")
            return FakeResponse{200, {{"Content-Type", "application/json"}}, R"({"JobList":[],"Marker":null})"};
        return std::nullopt;
    });
    // Back to -1, so that the zeros expected below prove that the call wrote them.
    counts = Counts();
    ASSERT_TRUE(Restore(*object, "other", 0, counts)) << object->GetLastErrorText();
    // The service answers 202 when it accepts a job. A 200 must not be counted as started, even
    // though the call returns true.
    EXPECT_EQ(counts, (Counts{0, 0, 0}));
    EXPECT_EQ(object->GetRetrievalJob().m_sJobId, "job-200");
    EXPECT_EQ(log.matching("other Unknown response for restoring: 200").size(), 1u);

    // A refused job request: false, the counts left at 0.
    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "POST")
            return FakeResponse{404, {{"Content-Type", "application/json"}},
                                R"({"code":"ResourceNotFoundException","message":"no archive","type":"Client"})"};
        // The listing has to succeed with no jobs, or the call would end there and never reach the
        // refused job request.
        if (request.method == "GET")
            return FakeResponse{200, {{"Content-Type", "application/json"}}, R"({"JobList":[],"Marker":null})"};
        return std::nullopt;
    });
    counts = Counts();
    EXPECT_FALSE(Restore(*object, "gone", 0, counts));
    EXPECT_EQ(object->GetLastErrorCode(), 44107u);
    EXPECT_EQ(counts, (Counts{0, 0, 0}));

    // Closing a file forgets the job.
    object->CloseFile();
    EXPECT_EQ(object->GetRetrievalJob().m_sJobId, "");
}

TEST_F(GlacierRestore, FailedJobListingTouchesNoCount)
{
    // Every request is refused, so the restore fails at the listing, its first step.
    m_oFake.setOverride([](const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse{403, {{"Content-Type", "application/json"}},
                            R"({"code":"AccessDeniedException","message":"no","type":"Client"})"};
    });
    auto object = Object();
    LogCapture log;
    Counts counts;
    EXPECT_FALSE(Restore(*object, m_sArchive, 0, counts));
    // All three stay at -1. This differs from a refused job request, which leaves zeros, so a
    // caller can tell how far the restore got.
    EXPECT_EQ(counts, Counts());
    EXPECT_EQ(log.matching("Failed to get Glacier job info - Error: ").size(), 1u);
}

TEST_F(GlacierRestore, RepeatedWithinTheExpiryStartsAnotherJob)
{
    auto object = Object();
    object->SetJobListExpiredTime(300);
    Counts counts;
    ASSERT_TRUE(Restore(*object, m_sArchive, 0, counts));
    counts = Counts();
    // This restore uses the job list taken by the first one, from before any job existed. It
    // doesn't see the job just started and requests another.
    ASSERT_TRUE(Restore(*object, m_sArchive, 0, counts));
    EXPECT_EQ(counts, (Counts{1, 0, 0}));
    EXPECT_EQ(JobPosts().size(), 2u);
    // One listing for two restores shows that the second was answered from the kept list.
    EXPECT_EQ(m_oFake.requests("GET", "/-/vaults/vault1/jobs").size(), 1u);
}

TEST_F(GlacierRestore, WorkersRestoreThroughOneObject)
{
    std::vector<std::string> archives;
    for (int i = 0; i < 8; ++i)
        archives.push_back(m_oFake.putArchive("vault1", "archive " + std::to_string(i)));
    auto object = Object();
    object->SetJobListExpiredTime(300);
    std::vector<Counts> counts(archives.size());
    // Each worker writes its own element. A vector<bool> would pack several results into one word,
    // and the workers' writes would race.
    std::vector<int> results(archives.size(), 0);
    std::vector<std::thread> workers;
    // The index is captured by value because the loop changes it while the workers run. The
    // vectors are captured by reference and aren't resized until the joins.
    for (size_t i = 0; i < archives.size(); ++i)
        workers.emplace_back([&, i] { results[i] = Restore(*object, archives[i], 2, counts[i]) ? 1 : 0; });
    for (std::thread& worker : workers)
        worker.join();
    for (size_t i = 0; i < archives.size(); ++i) {
        EXPECT_EQ(results[i], 1) << i;
        EXPECT_EQ(counts[i], (Counts{1, 0, 0})) << i;
    }
    EXPECT_EQ(JobPosts().size(), archives.size());
    // The job kept is one of the jobs started, with its own archive.
    const DZBaseRemoteFile::RetrievalJob kept = object->GetRetrievalJob();
    // Which worker stores its job last isn't fixed, so any of the jobs may be the one kept. Both
    // ids must come from the same job: an id from one worker with the archive of another would
    // match nothing.
    bool matches = false;
    for (const FakeGlacier::Job& job : m_oFake.vault("vault1").jobs)
        matches = matches || (job.id == kept.m_sJobId && job.archiveId == kept.m_sArchiveId);
    EXPECT_TRUE(matches);
}

}  // namespace
