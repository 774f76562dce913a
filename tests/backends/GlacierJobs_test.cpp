// Jobs of a vault: the job list in pages with encoded markers, the retrieval jobs by archive and
// their process-wide cache with its expiry on the test clock, the host's job listing with its
// filters and count, and the description of one job.

#include "GlacierTestSupport.h"

using namespace dzrf_test;

namespace {

using JobMap = std::map<std::string, std::vector<DZRFJobInfo>>;

// A finished inventory job with its range, limit and marker set and no archive id. The tests use
// it to see that the list by archive passes it over and that the host's listing and the job
// description carry the parameters through.
FakeGlacier::Job InventoryJob()
{
    FakeGlacier::Job job;
    job.action = "InventoryRetrieval";
    job.statusCode = "Succeeded";
    job.completed = true;
    job.startDate = "2026-01-01T00:00:00Z";
    job.endDate = "2026-02-01T23:59:59Z";
    job.limit = "100";
    job.marker = "inv/marker=";
    return job;
}

// The fake records each page of a listing as one request, so the length of JobPages() tells a list
// answered from the cache (0) from one that went to the service, and how many pages that took.
class GlacierJobs : public GlacierFixture {
protected:
    std::vector<RecordedRequest> JobPages() { return m_oFake.requests("GET", "/-/vaults/vault1/jobs"); }
};

TEST_F(GlacierJobs, RetrievalJobsByArchiveInListOrder)
{
    const std::string first = m_oFake.addJob("vault1", ScriptedRetrieval("A", "Failed", true));
    m_oFake.addJob("vault1", InventoryJob());
    const std::string second = m_oFake.addJob("vault1", ScriptedRetrieval("B", "InProgress"));
    const std::string third = m_oFake.addJob("vault1", ScriptedRetrieval("A", "Succeeded", true));
    FakeGlacier::Job noArchive = ScriptedRetrieval("", "InProgress");
    m_oFake.addJob("vault1", noArchive);
    // Five jobs in pages of two arrive as 2 + 2 + 1, so A's two jobs come from different pages and
    // still have to end up in list order.
    m_oFake.setJobPageSize(2);

    auto object = Object();
    JobMap jobs{{"stale", {}}};
    ASSERT_TRUE(object->GetJobsList(jobs)) << object->GetLastErrorText();
    // The stale key is gone, and neither the inventory job nor the retrieval without an archive id
    // has an entry.
    ASSERT_EQ(jobs.size(), 2u);
    ASSERT_EQ(jobs["A"].size(), 2u);
    EXPECT_EQ(jobs["A"][0].m_sJobId, first);
    EXPECT_EQ(jobs["A"][0].m_sStatusCode, "Failed");
    EXPECT_EQ(jobs["A"][1].m_sJobId, third);
    EXPECT_TRUE(jobs["A"][1].m_bCompleted);
    EXPECT_EQ(jobs["A"][1].m_llArchiveSize, 123);
    EXPECT_EQ(jobs["A"][1].m_sCompletionDate, "2026-12-16T13:00:00.000Z");
    ASSERT_EQ(jobs["B"].size(), 1u);
    EXPECT_EQ(jobs["B"][0].m_sJobId, second);
    EXPECT_FALSE(jobs["B"][0].m_bCompleted);
    // The cached records keep no action and no inventory fields.
    EXPECT_EQ(jobs["B"][0].m_sAction, "");

    // Pages of 250 asked for; the markers hold "/" and "=", sent encoded; a null one ends.
    const auto pages = JobPages();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].query, "limit=250");
    EXPECT_EQ(pages[1].query, "limit=250&marker=jobs%2F2%3D%3D");
    EXPECT_EQ(pages[2].query, "limit=250&marker=jobs%2F4%3D%3D");
}

TEST_F(GlacierJobs, CacheFreshness)
{
    m_oFake.addJob("vault1", ScriptedRetrieval("A", "InProgress"));
    const struct Case {
        const char* name;
        // Seconds a list stays usable. It is stale once its age is greater than this: 300 against
        // 300 is still fresh, 301 is not. With -1 even an age of 0 is greater, so the list is
        // fetched again at once.
        int expiry;
        int64_t later;  // seconds after the first listing
        bool listedAgain;
    } cases[] = {
        {"fresh within the expiry", 300, 300, false},
        {"stale after it", 300, 301, true},
        {"same second with expiry 0", 0, 0, false},
        {"next second with expiry 0", 0, 1, true},
        {"never reused with a negative expiry", -1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache outlives the object; without this the first listing of a case could be
        // answered by the case before it.
        ResetGlacierJobCache();
        auto object = Object();
        object->SetJobListExpiredTime(c.expiry);
        JobMap jobs;
        ASSERT_TRUE(object->GetJobsList(jobs)) << object->GetLastErrorText();
        // Drops the requests of the first listing, so the count at the end is the second one's
        // alone.
        m_oFake.clearRequests();
        m_oClock.advanceSeconds(c.later);
        jobs.clear();
        ASSERT_TRUE(object->GetJobsList(jobs)) << object->GetLastErrorText();
        EXPECT_EQ(jobs.count("A"), 1u);
        EXPECT_EQ(JobPages().size(), c.listedAgain ? 1u : 0u);
    }
}

TEST_F(GlacierJobs, ObjectsOfOneVaultShareTheCache)
{
    m_oFake.addVault("vault2");
    m_oFake.addJob("vault1", ScriptedRetrieval("A", "InProgress"));
    m_oFake.addJob("vault2", ScriptedRetrieval("Z", "InProgress"));
    auto one = Object();
    auto two = Object();
    auto other = Object("vault2");
    JobMap jobs;
    ASSERT_TRUE(one->GetJobsList(jobs));
    ASSERT_TRUE(two->GetJobsList(jobs));
    EXPECT_EQ(JobPages().size(), 1u);
    EXPECT_EQ(jobs.count("A"), 1u);
    ASSERT_TRUE(other->GetJobsList(jobs));
    EXPECT_EQ(m_oFake.requests("GET", "/-/vaults/vault2/jobs").size(), 1u);
    EXPECT_EQ(jobs.count("Z"), 1u);
    // The map is filled anew for vault2, and its jobs don't mix with those cached for vault1.
    EXPECT_EQ(jobs.count("A"), 0u);
}

TEST_F(GlacierJobs, FailedListingLeavesNoCacheEntry)
{
    m_oFake.addJob("vault1", ScriptedRetrieval("A", "InProgress"));
    m_oFake.addJob("vault1", ScriptedRetrieval("B", "InProgress"));
    // One job a page, so A arrives before the request with a marker that the override refuses.
    m_oFake.setJobPageSize(1);
    // The second page fails; the jobs of the first are the caller's all the same.
    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.query.find("marker=") != std::string::npos)
            return FakeResponse{400, {{"Content-Type", "application/json"}},
                                R"({"code":"InvalidParameterValueException","message":"bad marker","type":"Client"})"};
        return std::nullopt;
    });
    LogCapture log;
    auto object = Object();
    object->SetMaxRetry(0);
    JobMap jobs;
    EXPECT_FALSE(object->GetJobsList(jobs));
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    EXPECT_EQ(jobs.count("A"), 1u);
    EXPECT_EQ(jobs.count("B"), 0u);
    EXPECT_EQ(log.matching("Failed to get Glacier job info - Error: ").size(), 1u);
    {
        // The cache is static and shared, so it is read under its lock; the block releases it
        // before the next listing.
        DzCriticalSectionLock lock(DZRFAMZGlacier::m_gCriticalSectionMap);
        EXPECT_TRUE(DZRFAMZGlacier::m_gCachedJobListMap.empty());
    }

    m_oFake.setOverride(nullptr);
    m_oFake.clearRequests();
    ASSERT_TRUE(object->GetJobsList(jobs)) << object->GetLastErrorText();
    EXPECT_EQ(jobs.size(), 2u);
    // Both pages are fetched again. Had the partial list been cached, A would have come back
    // without a request.
    EXPECT_EQ(JobPages().size(), 2u);
}

TEST_F(GlacierJobs, HostListingQueries)
{
    m_oFake.addJob("vault1", ScriptedRetrieval("A", "Succeeded", true));
    const struct Case {
        // The sign alone counts: 5 and 1 both ask for completed jobs, -1 for uncompleted ones, and
        // 0 sends no filter.
        int completed;
        const char* marker;
        const char* query;
    } cases[] = {
        {5, "", "completed=true&limit=250"},
        {-1, "", "completed=false&limit=250"},
        {0, "", "limit=250"},
        {0, "jobs/0==", "limit=250&marker=jobs%2F0%3D%3D"},
        {1, "jobs/0==", "completed=true&limit=250&marker=jobs%2F0%3D%3D"},
    };
    auto object = Object();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        m_oFake.clearRequests();
        bool truncated = true;
        std::string marker = c.marker;
        std::vector<DZRFJobInfo> jobs;
        // The first argument is the job type (0 any, 1 archive retrievals, 2 inventories), the
        // second the count, where 0 sets no stop.
        ASSERT_TRUE(object->GetGlacierJobs(0, 0, c.completed, truncated, marker, jobs)) << object->GetLastErrorText();
        const auto pages = JobPages();
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].query, c.query);
        // Without a count, truncated and marker stay as the caller gave them.
        EXPECT_TRUE(truncated);
        EXPECT_EQ(marker, c.marker);
    }
}

TEST_F(GlacierJobs, HostListingStopsAfterTheCountedPage)
{
    // Every third job is an inventory: 100 of them among 200 retrievals, in pages of 250 and 50.
    for (int i = 0; i < 300; ++i)
        m_oFake.addJob("vault1", i % 3 == 0 ? InventoryJob() : ScriptedRetrieval("A" + std::to_string(i), "InProgress"));
    auto object = Object();
    bool truncated = false;
    std::string marker;
    std::vector<DZRFJobInfo> jobs;
    ASSERT_TRUE(object->GetGlacierJobs(0, 10, 0, truncated, marker, jobs)) << object->GetLastErrorText();
    // The count stops the pages, not the entries: the whole first page comes back.
    EXPECT_EQ(jobs.size(), 250u);
    // The count of 10 is passed on the first page, but 50 jobs remain, so truncated is set and the
    // marker says where the next call goes on.
    EXPECT_TRUE(truncated);
    EXPECT_EQ(marker, "jobs/250==");
    EXPECT_EQ(JobPages().size(), 1u);

    // Type filters apply after the count: archive retrievals only, then inventories only.
    m_oFake.clearRequests();
    truncated = false;
    // The marker is also an input: left at jobs/250== it would start this listing on the second
    // page.
    marker.clear();
    ASSERT_TRUE(object->GetGlacierJobs(1, 10, 0, truncated, marker, jobs));
    // Jobs 0 to 249 hold 84 multiples of 3, so 250 - 84 = 166 retrievals remain of the page.
    EXPECT_EQ(jobs.size(), 166u);
    for (const DZRFJobInfo& job : jobs)
        EXPECT_EQ(job.m_sAction, "ArchiveRetrieval");
    marker.clear();
    ASSERT_TRUE(object->GetGlacierJobs(2, 0, 0, truncated, marker, jobs));
    // Without a count both pages are read, which gives the inventories of the full list. The 166
    // jobs from the call before are replaced, not added to.
    EXPECT_EQ(jobs.size(), 100u);
    EXPECT_EQ(jobs[0].m_sInventoryStartDate, "2026-01-01T00:00:00Z");
    EXPECT_EQ(jobs[0].m_sInventoryEndDate, "2026-02-01T23:59:59Z");
    EXPECT_EQ(jobs[0].m_sInventoryLimit, "100");
    EXPECT_EQ(jobs[0].m_sInventoryMarker, "inv/marker=");
    EXPECT_EQ(jobs[0].m_sNextInventoryMarker, "inv/marker=");
    EXPECT_EQ(jobs[0].m_sArchiveId, "");
}

TEST_F(GlacierJobs, DescriptionOfOneJob)
{
    // Twelve bytes are stored while the job record says 123, so the size expected below has to
    // come from the job and not from the archive.
    const std::string archive = m_oFake.putArchive("vault1", "twelve bytes");
    const std::string id = m_oFake.addJob("vault1", ScriptedRetrieval(archive, "Succeeded", true));
    auto object = Object();
    DZRFJobInfo job;
    ASSERT_TRUE(object->GetJobInfo(id, job)) << object->GetLastErrorText();
    EXPECT_EQ(job.m_sJobId, id);
    EXPECT_EQ(job.m_sArchiveId, archive);
    EXPECT_EQ(job.m_llArchiveSize, 123);
    EXPECT_EQ(job.m_sAction, "ArchiveRetrieval");
    EXPECT_TRUE(job.m_bCompleted);
    EXPECT_EQ(job.m_sStatusCode, "Succeeded");
    EXPECT_EQ(job.m_sCreationDate, "2026-12-16T09:00:00.000Z");

    const std::string inventory = m_oFake.addJob("vault1", InventoryJob());
    ASSERT_TRUE(object->GetJobInfo(inventory, job)) << object->GetLastErrorText();
    EXPECT_EQ(job.m_sAction, "InventoryRetrieval");
    // The record still held the retrieval job, so its archive id and size must be reset.
    EXPECT_EQ(job.m_sArchiveId, "");
    EXPECT_EQ(job.m_llArchiveSize, 0);
    EXPECT_EQ(job.m_sInventoryMarker, "inv/marker=");

    LogCapture log;
    DZRFJobInfo untouched;
    untouched.m_sJobId = "mine";
    EXPECT_FALSE(object->GetJobInfo("no-such-job", untouched));
    EXPECT_EQ(object->GetLastErrorCode(), 44107u);
    // A failed description leaves the caller's record as it was; a failed job list, by contrast,
    // still hands over the pages it got.
    EXPECT_EQ(untouched.m_sJobId, "mine");
    EXPECT_EQ(log.matching("Failed to get Glacier job info - Error: ").size(), 1u);
}

}  // namespace
