// Archive information and reads from the vault's retrieval jobs: the size and readiness of an
// archive, ranged reads of a completed job's output into a buffer or a file, the wait on the
// test clock while a retrieval runs, a job kept for the open file that serves only its own
// archive once it succeeded, and a file written, recalled and read back through the file engine.

#include "GlacierTestSupport.h"

#include "support/FakeServiceReplies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace dzrf_test;

namespace {

// Neither id is stored as an archive in the fake. They exist only as the archive ids of scripted
// jobs, which is enough for the information and read calls.
constexpr const char* kReadArchive = "archive-A";
constexpr const char* kOtherArchive = "archive-B";
// 600000 ms, one wait when the retry step is set to 10 minutes. The clock thresholds and expected
// sleeps are multiples of it.
constexpr int64_t kTenMinutesMs = 10 * 60000;
// Twenty different characters, so a wrong offset shows in the bytes read: offset 3 holds '3' and
// offset 15 holds 'f'.
const std::string kReadBytes = "0123456789abcdefghij";

// A retrieval job of the archive as the test scripts it; a completed one reads output.
FakeGlacier::Job RetrievalOf(const std::string& archive, const std::string& status, bool completed,
                             const std::string& output = kReadBytes)
{
    FakeGlacier::Job job;
    job.archiveId = archive;
    // The size follows the output, so the default job reports 20 bytes, the figure the information
    // test expects.
    job.archiveSize = static_cast<int64_t>(output.size());
    job.statusCode = status;
    job.completed = completed;
    job.output = output;
    return job;
}

// A test clock that acts once the sleeps it was given add up to a time: the service finishes a
// job, or the host stops the object, while a read waits.
class ActingClock : public FakeClock {
public:
    // The action runs on the thread that sleeps, inside the read's own wait, so the tests need no
    // second thread to change the service or the object midway.
    ActingClock(int64_t afterMs, std::function<void()> act) : m_llAfterMs(afterMs), m_fnAct(std::move(act)) {}
    void sleepMilliseconds(int64_t milliseconds) override
    {
        // The base sleep comes first so that the total includes the present sleep. With a
        // threshold of 1200000 and steps of 600000 the action runs within the second sleep, not
        // the third.
        FakeClock::sleepMilliseconds(milliseconds);
        if (m_fnAct && totalSleptMs() >= m_llAfterMs) {
            m_fnAct();
            // Cleared after the call, so that later sleeps, whose totals are also past the
            // threshold, don't act again.
            m_fnAct = nullptr;
        }
    }

private:
    int64_t m_llAfterMs;
    std::function<void()> m_fnAct;
};

class GlacierRead : public GlacierFixture {
protected:
    // An object that asks for the job list on every lookup.
    std::unique_ptr<TestGlacier> FreshListVault()
    {
        auto vault = Object();
        vault->SetJobListExpiredTime(-1);
        // Six hours leave room for the waits. With 0 hours a read of a running retrieval gives up
        // without sleeping, as the table of recall hours shows.
        vault->SetRecallWaitTimeoutHour(6);
        return vault;
    }
    // Requests are matched by the start of their path, so the count under "jobs" takes in the
    // output downloads too, and these are subtracted to leave the listings.
    size_t JobListRequests() { return m_oFake.requests("GET", "/-/vaults/vault1/jobs").size() - OutputRequests(); }
    size_t OutputRequests()
    {
        size_t outputs = 0;
        for (const RecordedRequest& request : m_oFake.requests("GET", "/-/vaults/vault1/jobs/"))
            outputs += request.path.ends_with("/output") ? 1 : 0;
        return outputs;
    }
    // An empty local path makes the read fill the buffer. The result is cut to the bytes reported,
    // so a short read shows up in the comparison, and a failed read gives an empty string.
    static std::string ReadRange(TestGlacier& vault, const std::string& archive, long long offset, long long length,
                                 bool& read)
    {
        std::string buffer(static_cast<size_t>(length), '\0');
        // Starts at -1 so that a read claiming success without setting the count can't pass: the
        // resize below would be asked for an impossible size and throw.
        long long bytesRead = -1;
        read = vault.ReadRemoteFile(archive, "", offset, buffer.data(), length, bytesRead);
        buffer.resize(read ? static_cast<size_t>(bytesRead) : 0);
        return buffer;
    }

    LogCapture m_log;
};

TEST_F(GlacierRead, InformationComesFromTheArchivesJobs)
{
    const struct {
        const char* what;
        std::vector<FakeGlacier::Job> jobs;
        // Whether the call succeeds. Any of the archive's jobs in this table that is running or
        // succeeded makes it known, while another archive's job doesn't count.
        bool known;
        bool kept;  // a job kept for reads: the last one scripted
    } cases[] = {
        {"a retrieval under way", {RetrievalOf(kReadArchive, "InProgress", false)}, true, false},
        {"a failed job before a succeeded one",
         {RetrievalOf(kReadArchive, "Failed", true), RetrievalOf(kReadArchive, "Succeeded", true)},
         true,
         true},
        {"succeeded but not yet completed", {RetrievalOf(kReadArchive, "Succeeded", false)}, true, false},
        {"jobs of another archive only", {RetrievalOf(kOtherArchive, "Succeeded", true)}, false, false},
        {"no job at all", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The pointer difference is the index of the case, giving info0 to info4. A vault for each
        // case keeps the jobs of one from answering for another.
        const std::string vaultName = "info" + std::to_string(&c - cases);
        m_oFake.addVault(vaultName);
        std::string lastJob;
        for (const FakeGlacier::Job& job : c.jobs)
            lastJob = m_oFake.addJob(vaultName, job);
        auto vault = Object(vaultName);
        DZRFInfo info;
        // A value left from before must be overwritten: a known archive gets its own id as the
        // ETag.
        info.m_sETag = "stale";
        EXPECT_EQ(vault->GetRemoteFileInfo(kReadArchive, info), c.known) << vault->GetLastErrorText();
        if (c.known) {
            EXPECT_EQ(info.m_sName, kReadArchive);
            EXPECT_EQ(info.m_sETag, kReadArchive);
            EXPECT_EQ(info.m_llSize, 20);
        } else {
            EXPECT_EQ(vault->GetLastErrorCode(), 44317u);
            EXPECT_EQ(vault->GetLastErrorText(), "Object need to do the retrieval job from Glacier.");
        }
        const auto kept = vault->GetRetrievalJob();
        // A job is kept only when it is both succeeded and completed. The third case is succeeded
        // but not completed, so its size is known yet nothing is kept. In the second case the
        // failed job listed first doesn't end the search.
        EXPECT_EQ(kept.m_sJobId, c.kept ? lastJob : "");
        EXPECT_EQ(kept.m_sArchiveId, c.kept ? kReadArchive : "");
        EXPECT_EQ(kept.m_bSucceeded, c.kept);
    }
}

TEST_F(GlacierRead, RangesOfTheSucceededJobsOutputAndTheJobKeptForTheNextRead)
{
    const std::string jobId = m_oFake.addJob("vault1", RetrievalOf(kReadArchive, "Succeeded", true));
    auto vault = FreshListVault();
    bool read = false;
    EXPECT_EQ(ReadRange(*vault, kReadArchive, 3, 5, read), "34567");
    ASSERT_TRUE(read) << vault->GetLastErrorText();
    // 15 + 5 = 20, so this range ends exactly on the last byte of the output.
    EXPECT_EQ(ReadRange(*vault, kReadArchive, 15, 5, read), "fghij");
    ASSERT_TRUE(read) << vault->GetLastErrorText();
    EXPECT_EQ(vault->m_llTotalReadBytes, 10);

    const auto outputs = m_oFake.requests("GET", "/-/vaults/vault1/jobs/" + jobId + "/output");
    ASSERT_EQ(outputs.size(), 2u);
    // Both ends of the header are inclusive: offset 3 and length 5 give 3 + 5 - 1 = 7.
    EXPECT_EQ(outputs[0].header("Range"), "bytes=3-7");
    // This object lists the jobs on each lookup, so a count of 1 means the second read made no
    // lookup at all.
    EXPECT_EQ(JobListRequests(), 1u) << "the second read downloads from the job the first found";
}

TEST_F(GlacierRead, AReadIntoALocalFileWritesTheRange)
{
    TempDir folder;
    m_oFake.addJob("vault1", RetrievalOf(kReadArchive, "Succeeded", true));
    auto vault = Object();
    long long bytesRead = 0;
    // With a null buffer and a path the bytes go to the file. Six bytes from offset 10 are
    // "abcdef".
    ASSERT_TRUE(vault->ReadRemoteFile(kReadArchive, folder.file("out"), 10, nullptr, 6, bytesRead))
        << vault->GetLastErrorText();
    EXPECT_EQ(bytesRead, 6);
    EXPECT_EQ(ReadWholeFile(folder.file("out")), "abcdef");

    // The parent folder doesn't exist, so the local file can't be created. The retrieval job is
    // still good, which leaves the error to the local side.
    EXPECT_FALSE(vault->ReadRemoteFile(kReadArchive, folder.file("no/such/folder"), 0, nullptr, 6, bytesRead));
    EXPECT_EQ(vault->GetLastErrorCode(), 44112u);
}

TEST_F(GlacierRead, AnOutputSentWholeDespiteTheRangeGivesTheRangeAskedFor)
{
    const std::string jobId = m_oFake.addJob("vault1", RetrievalOf(kReadArchive, "Succeeded", true));
    m_oFake.setOverride([jobId](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (!request.path.ends_with(jobId + "/output"))
            return std::nullopt;
        // Status 200 with all 20 bytes, as from a server that ignores the Range header. The read
        // must skip the first 4 bytes itself and stop after 3, giving "456".
        return FakeResponse{200, {}, kReadBytes, false, 1024, true};
    });
    auto vault = Object();
    bool read = false;
    EXPECT_EQ(ReadRange(*vault, kReadArchive, 4, 3, read), "456");
    EXPECT_TRUE(read) << vault->GetLastErrorText();
}

TEST_F(GlacierRead, AReadWaitsOnTheClockWhileTheRetrievalRunsThenReadsItsOutput)
{
    // The step is a static setting shared by all objects, so it is changed only for the scope of
    // the test.
    ScopedSetting<int32_t> step(DZBaseRemoteFile::m_giRetryWaitTimeInMinute, 10);
    m_oFake.addJob("vault1", RetrievalOf(kReadArchive, "InProgress", false));
    auto vault = FreshListVault();
    ActingClock clock(2 * kTenMinutesMs, [this] { m_oFake.completeJobs(); });
    bool read = false;
    EXPECT_EQ(ReadRange(*vault, kReadArchive, 0, 4, read), "0123");
    ASSERT_TRUE(read) << vault->GetLastErrorText();
    EXPECT_EQ(clock.totalSleptMs(), 2 * kTenMinutesMs);
    // The first listing shows the job running and is followed by a sleep, and so does the second.
    // The clock completes the job during that second sleep, and the third listing finds it
    // succeeded. Hence three listings, two sleeps and two progress lines.
    EXPECT_EQ(JobListRequests(), 3u);
    EXPECT_EQ(m_log.matching("Object retrieval job from Glacier in progress...").size(), 2u);
    EXPECT_EQ(m_log.matching(std::string("file = ") + kReadArchive + ", retry = 2, sleep for 10 minute(s)").size(), 1u);
}

TEST_F(GlacierRead, ARetrievalThatOutlastsTheRecallHoursEndsTheRead)
{
    const struct {
        int hours;
        int32_t minutes;
        // Length of one wait. Six hours in steps of 10 minutes make 360 / 10 = 36 sleeps. A step
        // of 0 can't use up the hours, so the read must end at once rather than loop, and with 0
        // hours it ends without the closing line.
        int64_t sleeps;
        const char* aborting;  // the closing line, "" for none
    } cases[] = {
        {6, 10, 36, "After 370 minutes, the retrieval job is still in progress for archive-A, aborting the operation..."},
        {6, 0, 0, "After 0 minutes, the retrieval job is still in progress for archive-A, aborting the operation..."},
        {0, 10, 0, ""},
    };
    m_oFake.addJob("vault1", RetrievalOf(kReadArchive, "InProgress", false));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hours) + " h, " + std::to_string(c.minutes) + " min");
        ScopedSetting<int32_t> step(DZBaseRemoteFile::m_giRetryWaitTimeInMinute, c.minutes);
        m_log.clear();
        // The fixture's clock keeps adding up over the cases, so each case measures the difference
        // from here.
        const int64_t slept = m_oClock.totalSleptMs();
        auto vault = Object();
        vault->SetRecallWaitTimeoutHour(c.hours);
        bool read = true;
        ReadRange(*vault, kReadArchive, 0, 4, read);
        EXPECT_FALSE(read);
        // 44318 stands for a retrieval still running, apart from 44317, which means one has yet to
        // be started. Callers can tell the two by the code.
        EXPECT_EQ(vault->GetLastErrorCode(), 44318u);
        EXPECT_EQ(vault->GetLastErrorText(), "Object retrieval job from Glacier is in progress.");
        // For the first case 36 * 10 * 60000 = 21600000 ms, which is the full six hours.
        EXPECT_EQ(m_oClock.totalSleptMs() - slept, c.sleeps * c.minutes * 60000);
        EXPECT_EQ(m_log.matching("aborting the operation").size(), *c.aborting != '\0' ? 1u : 0u);
        if (*c.aborting != '\0') {
            EXPECT_EQ(m_log.matching(c.aborting).size(), 1u);
        }
    }
}

TEST_F(GlacierRead, AnArchiveWithOnlyAFailedJobIsArchivedNotAwaited)
{
    const std::string jobId = m_oFake.addJob("vault1", RetrievalOf(kReadArchive, "Failed", true));
    auto vault = Object();
    bool read = true;
    ReadRange(*vault, kReadArchive, 0, 4, read);
    EXPECT_FALSE(read);
    EXPECT_EQ(vault->GetLastErrorCode(), 44317u);
    // A failed job will never deliver, so waiting for it would be useless. The read must report
    // the archive as needing a retrieval without a single sleep.
    EXPECT_EQ(m_oClock.totalSleptMs(), 0);
    EXPECT_EQ(m_log.matching("JobID " + jobId + " for archive[archive-A failed - Error: Job failed").size(), 1u);
}

TEST_F(GlacierRead, AKeptJobServesOnlyItsOwnArchiveOnceItSucceeded)
{
    // The ids are fixed here so that a kept job can name one of them. Completion follows from the
    // status: whatever isn't "InProgress" counts as completed.
    const auto job = [](const char* id, const char* archive, const char* status, const char* output) {
        FakeGlacier::Job scripted = RetrievalOf(archive, status, std::string(status) != "InProgress", output);
        scripted.id = id;
        return scripted;
    };
    const struct {
        const char* what;
        DZBaseRemoteFile::RetrievalJob kept;
        std::vector<FakeGlacier::Job> jobs;
        // The letters tell which job was read: "A" is the other archive's, "B" the older job of
        // this archive and "b" the newer one. In the last case the kept job wins although job-b is
        // listed before it.
        const char* bytes;
    } cases[] = {
        {"a succeeded job of another archive",
         {kReadArchive, "job-a", true},
         {job("job-a", kReadArchive, "Succeeded", "AAAAAAAAAA"), job("job-b", kOtherArchive, "Succeeded", "BBBBBBBBBB")},
         "BBBB"},
        {"a job a restore has just started",
         {kOtherArchive, "job-b-new", false},
         {job("job-b", kOtherArchive, "Succeeded", "BBBBBBBBBB"), job("job-b-new", kOtherArchive, "InProgress", "bbbbbbbbbb")},
         "BBBB"},
        {"its own succeeded job",
         {kOtherArchive, "job-b-new", true},
         {job("job-b", kOtherArchive, "Succeeded", "BBBBBBBBBB"), job("job-b-new", kOtherArchive, "Succeeded", "bbbbbbbbbb")},
         "bbbb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string vaultName = "kept" + std::to_string(&c - cases);
        m_oFake.addVault(vaultName);
        for (const FakeGlacier::Job& scripted : c.jobs)
            m_oFake.addJob(vaultName, scripted);
        auto vault = Object(vaultName);
        vault->SetJobListExpiredTime(-1);
        // Puts the object in the state an earlier read or restore would have left, without running
        // one.
        vault->SetRetrievalJob(c.kept);
        bool read = false;
        EXPECT_EQ(ReadRange(*vault, kOtherArchive, 0, 4, read), c.bytes);
        EXPECT_TRUE(read) << vault->GetLastErrorText();
    }
}

TEST_F(GlacierRead, RestoresOfOtherArchivesMeanwhileLeaveTheReadsToTheirOwnJob)
{
    std::vector<std::string> restored;
    // These archives have no jobs yet, so each restore has to start one, which gives the 12 job
    // requests counted at the end.
    for (int i = 0; i < 12; ++i)
        restored.push_back(m_oFake.putArchive("vault1", "r" + std::to_string(i)));
    m_oFake.addJob("vault1", RetrievalOf(kOtherArchive, "Succeeded", true, "BBBBBBBBBB"));
    auto vault = FreshListVault();
    // The threads only count what goes wrong, and the test checks the counts after the joins. The
    // counters are atomic because several workers may add to one at once.
    std::atomic<int> wrongReads{0};
    std::atomic<int> failedRestores{0};
    std::vector<std::thread> threads;
    for (int worker = 0; worker < 3; ++worker) {
        threads.emplace_back([&, worker] {
            // The workers share out the archives by stride: worker 1 takes 1, 4, 7 and 10. No
            // archive is restored twice.
            for (int i = worker; i < 12; i += 3) {
                long long started = 0;
                long long inProgress = 0;
                long long available = 0;
                // Each restore replaces the object's kept job with its own, one not yet succeeded.
                // A read running at the same time must not take that job for the one it needs.
                if (!vault->RestoreRemoteFile(restored[static_cast<size_t>(i)], 1, 0, started, inProgress, available))
                    ++failedRestores;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 8; ++i) {
            bool read = false;
            // Other bytes would mean another job's output, and a failed read counts as wrong too.
            if (ReadRange(*vault, kOtherArchive, 0, 4, read) != "BBBB" || !read)
                ++wrongReads;
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrongReads, 0);
    EXPECT_EQ(failedRestores, 0);
    EXPECT_EQ(m_oFake.requests("POST", "/-/vaults/vault1/jobs").size(), 12u);
}

TEST_F(GlacierRead, AFileWrittenThroughTheEngineIsRecalledOnOpenAndReadBackOnceItsRetrievalEnds)
{
    ScopedSetting<int32_t> step(DZBaseRemoteFile::m_giRetryWaitTimeInMinute, 10);
    constexpr int kReadMode = 1;
    constexpr int kWriteMode = 2;
    // 2621440 + 5 = 2621445 bytes, two and a half MiB and a little more, so the file doesn't end
    // on a round boundary.
    const std::string data = Pattern(5 * 1048576 / 2 + 5, 25);
    auto writer = Object();
    ASSERT_TRUE(writer->OpenFile("vault1/backup/file.bin", kWriteMode, 1024)) << writer->GetLastErrorText();
    ASSERT_TRUE(writer->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
        << writer->GetLastErrorText();
    ASSERT_TRUE(writer->CloseFile()) << writer->GetLastErrorText();
    // After the close the file name is the archive id that the service gave, no longer the path
    // opened. The reader needs this id to find the archive.
    const std::string archiveId = writer->GetFileName();
    ASSERT_EQ(m_oFake.vault("vault1").archives.count(archiveId), 1u);
    // A finished retrieval of another archive is listed first: its output is not this file's.
    const std::string other = m_oFake.putArchive("vault1", "not this archive");
    m_oFake.addJob("vault1", RetrievalOf(other, "Succeeded", true, "not this archive"));

    // The open finds no job, starts one and waits a step; the reads wait two more, then the
    // service has the archive ready.
    ActingClock clock(3 * kTenMinutesMs, [this] { m_oFake.completeJobs(); });
    auto reader = Object();
    reader->SetRecallOption(1);
    reader->SetRecallWaitTimeoutHour(6);
    ASSERT_TRUE(reader->OpenFile(archiveId, kReadMode, 0)) << reader->GetLastErrorText();
    // The size is already right here, although the clock completes the job only after three steps
    // and the open has waited for one.
    EXPECT_EQ(reader->GetFileSize(), static_cast<long long>(data.size()));
    EXPECT_EQ(m_oFake.requests("POST", "/-/vaults/vault1/jobs").size(), 1u) << "the open starts one retrieval";
    std::string whole;
    // If each read fills the buffer, three reads give 2100000 bytes and a fourth the remaining
    // 521445.
    std::vector<char> buffer(700000);
    for (;;) {
        long long got = 0;
        ASSERT_TRUE(reader->ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got))
            << reader->GetLastErrorText();
        // A successful read of no bytes marks the end of the file.
        if (got == 0)
            break;
        whole.append(buffer.data(), static_cast<size_t>(got));
    }
    ASSERT_TRUE(reader->CloseFile()) << reader->GetLastErrorText();
    // Compared as a bool so that a failure prints the two sizes instead of megabytes of data.
    EXPECT_TRUE(whole == data) << "read " << whole.size() << " of " << data.size() << " bytes";
    // Reading the right bytes is possible only after the clock has completed the job, so less
    // sleep than three steps would mean the data came from elsewhere.
    EXPECT_GE(clock.totalSleptMs(), 3 * kTenMinutesMs);
    EXPECT_EQ(reader->GetRetrievalJob().m_sJobId, "") << "closing the file forgets its job";
}

TEST_F(GlacierRead, AStoppedObjectEndsTheWaitAtOnce)
{
    ScopedSetting<int32_t> step(DZBaseRemoteFile::m_giRetryWaitTimeInMinute, 10);
    m_oFake.addJob("vault1", RetrievalOf(kReadArchive, "InProgress", false));
    auto vault = FreshListVault();
    // The object is stopped in the middle of a wait, once 3000 ms have been slept.
    ActingClock clock(3000, [&vault] { vault->SetGoodStatus(false); });
    bool read = true;
    ReadRange(*vault, kReadArchive, 0, 4, read);
    EXPECT_FALSE(read);
    EXPECT_NE(vault->GetLastErrorCode(), 0u);
    // The total can be exactly 3000 only if the ten-minute step is slept in short pieces with the
    // object's state looked at between them. One sleep of the whole step would give 600000.
    EXPECT_EQ(clock.totalSleptMs(), 3000) << "a ten-minute step is not slept out";
    // Once stopped, the read must not ask the service for the job again.
    EXPECT_EQ(JobListRequests(), 1u);
}

}  // namespace
