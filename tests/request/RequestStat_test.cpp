/*
 * Drives the request statistics with a fake clock and compares the log text they write with exact
 * expected lines. The usual path is to start the background thread, move time so that a later
 * request falls inside a running period, record tallies, move time past the next summary and read
 * the newly written lines. Clock, log folder, configuration and the count of lines already read
 * are shared through the fixture, so the order of passes and reads decides what a test sees. The
 * last two tests check the tally arithmetic alone and the counting done by a real engine against a
 * local HTTP server.
 */
#include "request/DZRFRequestStat.h"

#include "DZRemoteFile/EvDebug.h"
#include "EngineHarness.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using dzrf_test::LocalEpochSeconds;
// Formats a time as the statistics headings show it. It uses the local time zone, as the fixture's
// start time does, so the expected texts hold in whatever zone the tests run.
std::string Stamp(int64_t time)
{
    const time_t value = static_cast<time_t>(time);
    tm fields{};
    localtime_r(&value, &fields);
    char text[32];
    std::strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &fields);
    return text;
}

// Builds the tally of a single request. The arguments go header bytes before body bytes, while the
// printed text shows "UL Bytes" before "UL Hdr Bytes", so Tally(2, 10, 100, 20, 5, 0.5) prints UL
// Bytes [100], UL Hdr Bytes [10], DL Bytes [5], DL Hdr Bytes [20].
RequestTally Tally(int type, uint64_t uploadHeader, uint64_t upload, uint64_t downloadHeader, uint64_t download,
                   double time)
{
    RequestTally tally;
    tally.m_iType = type;
    tally.m_ullCount = 1;
    tally.m_ullUploadHeaderBytes = uploadHeader;
    tally.m_ullUploadBytes = upload;
    tally.m_ullDownloadHeaderBytes = downloadHeader;
    tally.m_ullDownloadBytes = download;
    tally.m_dTime = time;
    return tally;
}

// One log line reduced to what the tests compare: date, time and process id are dropped. The job
// id is signed because lines about the whole process are logged under -1.
struct StatLine {
    int64_t jobId;
    std::string text;
    bool operator==(const StatLine&) const = default;
};

// Lets googletest print a readable job id and text when a comparison of lines fails.
std::ostream& operator<<(std::ostream& out, const StatLine& line)
{
    return out << line.jobId << " " << line.text;
}

// The tally texts of the requests recorded below.
const std::string kHead = "Type [HEAD], Count [1], UL Bytes [0], UL Hdr Bytes [50], DL Bytes [0], DL Hdr Bytes [60], "
                          "Time [0.125000]";
const std::string kGet = "Type [GET], Count [1], UL Bytes [0], UL Hdr Bytes [30], DL Bytes [1000], DL Hdr Bytes [40], "
                         "Time [0.250000]";
// Two equal tallies of type 2 added up: 2 x 100 upload bytes, 2 x 10 upload header bytes, 2 x 5
// download bytes, 2 x 20 download header bytes and 2 x 0.5 seconds.
const std::string kPutTwice = "Type [PUT], Count [2], UL Bytes [200], UL Hdr Bytes [20], DL Bytes [10], "
                              "DL Hdr Bytes [40], Time [1.000000]";

class RequestStatistics : public ::testing::Test {
protected:
    RequestStatistics()
    {
        // The process's own statistics would sleep on the test clock beside the instance here.
        DZRFRequestStat::m_gJobsRequestSummary.Destroy();
        // The directory has to be configured before Init, which opens the log. The process name
        // set next is where the "[Backup]" tag in front of the texts comes from.
        m_oConfig.store().set("Log", "sLogDirectory", m_oLogs.path());
        EvDebug::setProcessName("Backup.EXE");
    }
    // Ends the thread first, while the clock and the log folder still exist and before the
    // settings change under it. The two periods are static members, so a value changed by one test
    // would otherwise carry over into the next.
    ~RequestStatistics() override
    {
        m_oStat.Destroy();
        EvDebug::setProcessName("");
        DZRFRequestStat::m_giCloudStatPeriodInMinutes = 60;
        DZRFRequestStat::m_giCloudClearLogInMinutes = 1440;
    }

    // Starts the statistics; returns once the thread has made its first pass (a summary and a
    // clean-up, which start the period) and sleeps.
    void Start()
    {
        ASSERT_TRUE(m_oStat.Init("TestInstance"));
        ASSERT_TRUE(m_oStat.IsInit());
        // The wait is relative to the current count because the clock keeps counting over a
        // restart: a test that calls Start twice has sleeps of the earlier thread in it.
        ASSERT_TRUE(m_oClock.waitForBackgroundSleeps(m_oClock.backgroundSleeps() + 1));
    }

    // Moves time forward and returns once the summary thread has seen it and sleeps again.
    void Pass(int64_t seconds)
    {
        const int64_t sleeps = m_oClock.backgroundSleeps();
        m_oClock.advanceSeconds(seconds);
        // One further sleep would not be enough: it may have begun just before the clock moved.
        // The second can begin only after the thread has woken from the first and made a whole
        // pass at the new time.
        ASSERT_TRUE(m_oClock.waitForBackgroundSleeps(sleeps + 2));
    }

    // Records four requests that count and two failures. Job 42 uses two hosts, which brings out
    // the "*" lines, while job 0 stands for requests without a job.
    void RecordFirstRequests()
    {
        m_oStat.AddRequest(42, "a.example", Tally(2, 10, 100, 20, 5, 0.5));
        m_oStat.AddRequest(42, "a.example", Tally(2, 10, 100, 20, 5, 0.5));
        m_oStat.AddRequest(42, "b.example", Tally(1, 30, 0, 40, 1000, 0.25));
        // Failures are kept apart from the tallies and raise no Count. Type 3 is reported as PUT
        // just like type 2, and type 5 below as DELETE.
        m_oStat.IncreaseFailedRequestCount(42, "a.example", 3);
        m_oStat.AddRequest(42, "a.example", Tally(9, 1, 1, 1, 1, 1.0));  // no such type: counts nothing
        m_oStat.AddRequest(0, "c.example", Tally(0, 50, 0, 60, 0, 0.125));
        m_oStat.IncreaseFailedRequestCount(0, "c.example", 5);
    }

    // The statistics log's lines written since the last call.
    std::vector<StatLine> NewLines()
    {
        // Reads the whole file again on each call and skips the lines counted so far, so a call
        // also marks everything written up to now as seen.
        std::istringstream file(dzrf_test::ReadWholeFile(m_oLogs.file("0B3E531A.log")));
        std::vector<StatLine> lines;
        std::string line;
        size_t index = 0;
        while (std::getline(file, line)) {
            if (index++ < m_iLinesSeen)
                continue;
            std::istringstream fields(line);
            std::string date;
            std::string time;
            int pid = 0;
            int level = 0;
            StatLine parsed{};
            fields >> date >> time >> pid >> level >> parsed.jobId;
            // Takes the single separator after the job id, so that the text starts at its
            // "[Backup]" tag and an otherwise empty line compares equal to "[Backup]".
            fields.get();
            std::getline(fields, parsed.text);
            EXPECT_EQ(level, 1) << line;
            lines.push_back(parsed);
        }
        m_iLinesSeen = index;
        return lines;
    }

    // Turns bare texts into expected lines of one job. An empty text becomes the tag alone,
    // without a trailing space, which is how the blank line closing a block reads.
    static std::vector<StatLine> Tagged(int64_t jobId, const std::vector<std::string>& texts)
    {
        std::vector<StatLine> lines;
        for (const std::string& text : texts)
            lines.push_back({jobId, "[Backup]" + (text.empty() ? "" : " " + text)});
        return lines;
    }

    static void Append(std::vector<StatLine>& lines, const std::vector<StatLine>& more)
    {
        lines.insert(lines.end(), more.begin(), more.end());
    }

    // Declared ahead of the clock because members are initialised in order of declaration and the
    // clock starts from this value.
    const int64_t m_llStart = LocalEpochSeconds(2024, 1, 15, 10, 0, 0);
    dzrf_test::TempDir m_oLogs;
    dzrf_test::ScopedConfigStore m_oConfig{"TestInstance"};
    dzrf_test::FakeClock m_oClock{m_llStart};
    // Declared after the clock and the configuration, so it is destroyed before them.
    DZRFRequestStat m_oStat;
    size_t m_iLinesSeen = 0;
};

TEST_F(RequestStatistics, PeriodicSummaryWritesTheProcessBlockThenEveryActiveJob)
{
    Start();
    EXPECT_TRUE(NewLines().empty());  // the first summary comes at once, with nothing to write
    Pass(10);
    const int64_t first = m_llStart + 10;
    RecordFirstRequests();
    Pass(3600);
    const int64_t now = m_llStart + 3610;

    std::vector<StatLine> expected;
    // A block gives the figures since the first request, then those of the current period marked
    // with "- ". Both halves agree here because no earlier period held requests. The types come in
    // the order of their numbers: HEAD 0, GET 1, PUT 2. The total adds up four requests, for
    // example 20 + 30 + 50 = 100 upload header bytes.
    Append(expected, Tagged(-1, {
        "========== Process Request Statistics (First Request at [" + Stamp(first) + "]) ==========",
        kHead, kGet, kPutTwice,
        "Total: Count [4], UL Bytes [200], UL Hdr Bytes [100], DL Bytes [1010], DL Hdr Bytes [140], Time [1.375000]",
        "Total Errors [2], Type [PUT]: Errors [1], Type [DELETE]: Errors [1]",
        "--- Request Statistics from [" + Stamp(m_llStart) + "] to [" + Stamp(now) + "]",
        "- " + kHead, "- " + kGet, "- " + kPutTwice,
        "- Total: Count [4], UL Bytes [200], UL Hdr Bytes [100], DL Bytes [1010], DL Hdr Bytes [140], Time [1.375000]",
        "- Total Errors [2], Type [PUT]: Errors [1], Type [DELETE]: Errors [1]",
        "========== Process Request Statistics (Last Request at [" + Stamp(first) + "]) ==========",
        "",
    }));
    // A request without a job that succeeded counts under -1, one that failed under 0.
    const std::string headTotal =
        "Total: Count [1], UL Bytes [0], UL Hdr Bytes [50], DL Bytes [0], DL Hdr Bytes [60], Time [0.125000]";
    // The period of a job that first appeared during it starts at that first request, ten seconds
    // after the start, whereas the process block counts from the start itself.
    Append(expected, Tagged(-1, {
        "----------- JobId [-1] Request Statistics (First Request at [" + Stamp(first) + "]) -----------",
        "Host [c.example] " + kHead,
        "Host [c.example] " + headTotal,
        "--- Request Statistics from [" + Stamp(first) + "] to [" + Stamp(now) + "]",
        "- Host [c.example] " + kHead,
        "- Host [c.example] " + headTotal,
        "----------- JobId [-1] Request Statistics (Last Request at [" + Stamp(first) + "]) -----------",
        "",
    }));
    Append(expected, Tagged(0, {
        "----------- JobId [0] Request Statistics (First Request at [" + Stamp(first) + "]) -----------",
        "Host [c.example] Total Errors [1], Type [DELETE]: Errors [1]",
        "--- Request Statistics from [" + Stamp(first) + "] to [" + Stamp(now) + "]",
        "- Host [c.example] Total Errors [1], Type [DELETE]: Errors [1]",
        "----------- JobId [0] Request Statistics (Last Request at [" + Stamp(first) + "]) -----------",
        "",
    }));
    // Two hosts: the job also gets its all-hosts lines under "*".
    const std::string putTotal =
        "Total: Count [2], UL Bytes [200], UL Hdr Bytes [20], DL Bytes [10], DL Hdr Bytes [40], Time [1.000000]";
    const std::string getTotal =
        "Total: Count [1], UL Bytes [0], UL Hdr Bytes [30], DL Bytes [1000], DL Hdr Bytes [40], Time [0.250000]";
    // Sums both hosts of job 42: 200 + 0 upload bytes, 20 + 30 upload headers, 10 + 1000 download
    // bytes, 40 + 40 download headers and 1.0 + 0.25 seconds.
    const std::string allTotal =
        "Total: Count [3], UL Bytes [200], UL Hdr Bytes [50], DL Bytes [1010], DL Hdr Bytes [80], Time [1.250000]";
    const std::string putError = "Total Errors [1], Type [PUT]: Errors [1]";
    std::vector<std::string> job42 = {
        "----------- JobId [42] Request Statistics (First Request at [" + Stamp(first) + "]) -----------"};
    // The first round builds the part since the first request, the second the period part with its
    // own heading. Errors follow the total of their host, and b.example has none, so it gets no
    // error line.
    for (const std::string prefix : {"", "- "}) {
        if (!prefix.empty())
            job42.push_back("--- Request Statistics from [" + Stamp(first) + "] to [" + Stamp(now) + "]");
        for (const std::string& text : {kPutTwice, putTotal, putError})
            job42.push_back(prefix + "Host [a.example] " + text);
        for (const std::string& text : {kGet, getTotal})
            job42.push_back(prefix + "Host [b.example] " + text);
        for (const std::string& text : {kGet, kPutTwice, allTotal, putError})
            job42.push_back(prefix + "Host [*] " + text);
    }
    job42.push_back("----------- JobId [42] Request Statistics (Last Request at [" + Stamp(first) + "]) -----------");
    job42.push_back("");
    Append(expected, Tagged(42, job42));

    EXPECT_EQ(NewLines(), expected);
}

TEST_F(RequestStatistics, EachPeriodStartsFromZeroAndOnlyActiveJobsGetABlock)
{
    Start();
    Pass(10);
    RecordFirstRequests();
    Pass(3600);
    // Throws away the first summary, so that the next read returns the second period alone.
    NewLines();

    // Puts the next request at 3620, later than the period start at 3610. The pass after it ends
    // at 7220, which is past the hour due at 7210.
    Pass(10);
    const int64_t periodStart = m_llStart + 3610;
    const int64_t later = m_llStart + 3620;
    m_oStat.AddRequest(42, "a.example", Tally(2, 10, 100, 20, 5, 0.5));
    Pass(3600);

    std::vector<std::string> jobTexts;
    for (const StatLine& line : NewLines()) {
        EXPECT_NE(line.jobId, 0) << line.text;
        // The process block is logged under -1 as well, so the job id cannot tell whether the job
        // block for -1 was written. Its heading text can.
        EXPECT_EQ(line.text.find("JobId [-1]"), std::string::npos) << line.text;
        if (line.jobId == 42)
            jobTexts.push_back(line.text);
    }
    // Figures since the first request keep growing over the periods: two PUTs from the first
    // period and one from this one give 3 x 100 = 300 upload bytes. The period figures below hold
    // the new PUT alone.
    const std::string put3 = "Type [PUT], Count [3], UL Bytes [300], UL Hdr Bytes [30], DL Bytes [15], "
                             "DL Hdr Bytes [60], Time [1.500000]";
    const std::string put1 = "Type [PUT], Count [1], UL Bytes [100], UL Hdr Bytes [10], DL Bytes [5], "
                             "DL Hdr Bytes [20], Time [0.500000]";
    const std::vector<std::string> period = {
        "[Backup] --- Request Statistics from [" + Stamp(periodStart) + "] to [" + Stamp(m_llStart + 7220) + "]",
        "[Backup] - Host [a.example] " + put1,
        "[Backup] - Host [a.example] Total: Count [1], UL Bytes [100], UL Hdr Bytes [10], DL Bytes [5], "
        "DL Hdr Bytes [20], Time [0.500000]",
        "[Backup] ----------- JobId [42] Request Statistics (Last Request at [" + Stamp(later) + "]) -----------",
        "[Backup]",
    };
    // Guards the index and the iterator arithmetic below, which would reach outside the vector if
    // the block were missing or too short.
    ASSERT_GE(jobTexts.size(), period.size() + 2);
    EXPECT_EQ(jobTexts[1], "[Backup] Host [a.example] " + put3);
    // The period part: one host with one request, no errors and no "*" lines.
    EXPECT_EQ(std::vector<std::string>(jobTexts.end() - static_cast<long>(period.size()), jobTexts.end()), period);
}

TEST_F(RequestStatistics, IdleJobsAreDroppedWithAFinalBlockButJobsWithoutIdStay)
{
    // Has to be set before Start, whose first pass already does a clean-up. The summary period
    // stays at an hour, so lines seen after 75 seconds can come only from dropping a job.
    DZRFRequestStat::m_giCloudClearLogInMinutes = 1;
    Start();
    Pass(10);
    RecordFirstRequests();
    Pass(65);  // the clean-up after one minute finds job 42 idle for more than a minute

    std::vector<StatLine> lines = NewLines();
    ASSERT_FALSE(lines.empty());
    // Jobs 0 and -1 have been idle for the same 65 seconds, yet nothing is logged for them: they
    // are neither dropped nor due for a summary.
    for (const StatLine& line : lines)
        EXPECT_EQ(line.jobId, 42) << line.text;
    EXPECT_EQ(lines.front().text, "[Backup] ----------- JobId [42] Request Statistics (First Request at [" +
                                      Stamp(m_llStart + 10) + "]) -----------");
    EXPECT_EQ(lines.back().text, "[Backup]");

    // Dropped: a new request starts the job afresh.
    const int64_t again = m_llStart + 75;
    m_oStat.AddRequest(42, "a.example", Tally(2, 10, 100, 20, 5, 0.5));
    Pass(3600);
    bool sawJob42 = false;
    bool sawJobMinus1 = false;
    bool sawJob0 = false;
    for (const StatLine& line : NewLines()) {
        // The heading must carry the time of the new request at 75 seconds. The old one at 10
        // seconds would show that the job had been kept.
        if (line.text.find("JobId [42] Request Statistics (First Request at [" + Stamp(again) + "])") !=
            std::string::npos)
            sawJob42 = true;
        // The requests of these two jobs from the first seconds have not been in a summary so far,
        // so they still count as active in this period.
        sawJobMinus1 = sawJobMinus1 || line.text.find("JobId [-1]") != std::string::npos;
        sawJob0 = sawJob0 || line.text.find("JobId [0]") != std::string::npos;
        if (line.jobId == 42) {
            EXPECT_EQ(line.text.find("Count [2]"), std::string::npos) << line.text;
        }
    }
    EXPECT_TRUE(sawJob42);
    EXPECT_TRUE(sawJobMinus1);
    EXPECT_TRUE(sawJob0);
}

TEST_F(RequestStatistics, PeriodOfZeroMeansAnHourAndANegativeOneEveryWakeUp)
{
    DZRFRequestStat::m_giCloudStatPeriodInMinutes = 0;
    Start();
    Pass(10);
    m_oStat.AddRequest(7, "a.example", Tally(1, 1, 1, 1, 1, 1.0));
    // Reaches 3590 seconds, ten short of the hour that a period of zero stands for. The next pass
    // lands on exactly 3600, which is already enough for a summary.
    Pass(3580);
    EXPECT_TRUE(NewLines().empty());
    Pass(10);
    EXPECT_FALSE(NewLines().empty());

    DZRFRequestStat::m_giCloudStatPeriodInMinutes = -1;
    // Repeated because one summary could still be owed to the earlier period. With a negative
    // period, five seconds and one new request are enough in each round.
    for (int wakeUp = 0; wakeUp < 3; ++wakeUp) {
        m_oClock.advanceSeconds(1);  // after the last summary's period start
        m_oStat.AddRequest(7, "a.example", Tally(1, 1, 1, 1, 1, 1.0));
        Pass(4);
        EXPECT_FALSE(NewLines().empty()) << wakeUp;
    }
}

TEST_F(RequestStatistics, DestroyEndsTheThreadAfterALastSummary)
{
    Start();
    Pass(10);
    m_oStat.AddRequest(42, "a.example", Tally(2, 10, 100, 20, 5, 0.5));

    m_oStat.Destroy();
    EXPECT_FALSE(m_oStat.IsInit());
    const std::vector<StatLine> last = NewLines();
    ASSERT_FALSE(last.empty());
    // The closing blank line of job 42 comes last, so the summary written by Destroy was completed
    // before Destroy returned.
    EXPECT_EQ(last.back(), (StatLine{42, "[Backup]"}));

    // The thread has ended: it sleeps no more, and records and a second Destroy change nothing.
    const int64_t sleeps = m_oClock.backgroundSleeps();
    // Real time, not the fake clock: it gives a thread that was still running the chance to sleep
    // again and raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_oClock.backgroundSleeps(), sleeps);
    // Job 43 is used nowhere else, so a line with its id after the restart would prove that a
    // record made while stopped had been kept.
    m_oStat.AddRequest(43, "a.example", Tally(2, 10, 100, 20, 5, 0.5));
    m_oStat.IncreaseFailedRequestCount(43, "a.example", 2);
    m_oStat.Destroy();
    EXPECT_TRUE(NewLines().empty());

    // A new start runs a new thread over the same data.
    Start();
    m_oClock.advanceSeconds(1);
    m_oStat.AddRequest(42, "a.example", Tally(2, 10, 100, 20, 5, 0.5));
    Pass(3600);
    bool sawJob42 = false;
    for (const StatLine& line : NewLines()) {
        EXPECT_NE(line.jobId, 43) << line.text;
        // Count [2] joins the request made before Destroy with the one made after the restart,
        // which shows that stopping keeps the data gathered so far.
        if (line.text == "[Backup] Host [a.example] Type [PUT], Count [2], UL Bytes [200], UL Hdr Bytes [20], "
                         "DL Bytes [10], DL Hdr Bytes [40], Time [1.000000]")
            sawJob42 = true;
    }
    EXPECT_TRUE(sawJob42);
}

TEST_F(RequestStatistics, NothingRunsWhileTheLogCannotBeOpened)
{
    // An ordinary file takes the place of a parent folder, so the log directory below it cannot be
    // created and Init has to fail.
    const std::string blocker = m_oLogs.file("not-a-folder");
    dzrf_test::WriteWholeFile(blocker, "x");
    m_oConfig.store().set("Log", "sLogDirectory", blocker + "/logs");
    m_oStat.AddRequest(1, "a.example", Tally(2, 1, 1, 1, 1, 1.0));  // before any start: ignored

    EXPECT_FALSE(m_oStat.Init("TestInstance"));
    EXPECT_FALSE(m_oStat.IsInit());
    m_oStat.AddRequest(1, "a.example", Tally(2, 1, 1, 1, 1, 1.0));
    m_oStat.Destroy();

    // The next start opens the log and finds no job from the time it was not running.
    m_oConfig.store().set("Log", "sLogDirectory", m_oLogs.path());
    Start();
    Pass(10);
    m_oStat.AddRequest(2, "a.example", Tally(2, 1, 1, 1, 1, 1.0));
    Pass(3600);
    const std::vector<StatLine> lines = NewLines();
    ASSERT_FALSE(lines.empty());
    // Job 2 was recorded while running, and -1 carries the process block. Job 1 was recorded
    // before the first Init and after the failed one, and must not appear.
    for (const StatLine& line : lines)
        EXPECT_TRUE(line.jobId == 2 || line.jobId == -1) << line.jobId << " " << line.text;
}

TEST(RequestTally, TypeNamesAndSums)
{
    // The position in the list is the type number. Both 2 and 3 read PUT, so the name alone does
    // not give the number back.
    const std::vector<std::string> names = {"HEAD", "GET", "PUT", "PUT", "POST", "DELETE", "PATCH", "GET(LIST)"};
    for (int type = 0; type < 8; ++type)
        EXPECT_EQ(RequestTally::RequestTypeString(type), names[static_cast<size_t>(type)]);
    EXPECT_EQ(RequestTally::RequestTypeString(-1), "UNKNOWN");
    EXPECT_EQ(RequestTally::RequestTypeString(8), "UNKNOWN");

    RequestTally empty;
    // A new tally has type 1, yet with nothing counted its description is empty and not a line of
    // zeros.
    EXPECT_EQ(empty.m_iType, 1);
    EXPECT_EQ(empty.GetDescriptions(true), "");
    // Adding type 7 and type 4 is expected to read POST, the type of the right-hand tally. The
    // times 0.5 and 0.25 are exact in binary, so the printed sum has no rounding in it.
    const RequestTally sum = Tally(7, 1, 2, 3, 4, 0.5) + Tally(4, 10, 20, 30, 40, 0.25);
    EXPECT_EQ(sum.GetDescriptions(true), "Type [POST], Count [2], UL Bytes [22], UL Hdr Bytes [11], DL Bytes [44], "
                                         "DL Hdr Bytes [33], Time [0.750000]");
    EXPECT_EQ(sum.GetDescriptions(false), "Count [2], UL Bytes [22], UL Hdr Bytes [11], DL Bytes [44], "
                                          "DL Hdr Bytes [33], Time [0.750000]");
}

// The engine counts each transfer under the origin of its address: an address that holds its
// own credential in its path or query (an upload session, a download address) leaves neither in
// the log, and all such addresses of one host count as that host.
TEST_F(RequestStatistics, TheEngineCountsRequestsByOriginOnly)
{
    // The engine records into this process-wide instance, not into the fixture's own. The
    // constructor stopped it, so it is started again here with the test's clock and log folder.
    DZRFRequestStat& statistics = DZRFRequestStat::m_gJobsRequestSummary;
    ASSERT_TRUE(statistics.Init("TestInstance"));
    ASSERT_TRUE(m_oClock.waitForBackgroundSleeps(m_oClock.backgroundSleeps() + 1));
    m_oClock.advanceSeconds(10);
    dzrf_test::FakeHttpServer server;
    server.onDefault([](const dzrf_test::RecordedRequest&) { return dzrf_test::FakeResponse{200, {}, "x"}; });
    {
        dzrf_test::OwnerObject owner(2, "server//account", "secret", "bucket", 42, 0);
        dzrf_test::ScopedEngine engine(999);
        for (const char* session : {"/up/1?tempauth=c2VjcmV0MQ", "/up/2?tempauth=c2VjcmV0Mg"}) {
            dzrf_test::RequestRecord record(&owner.m_pSelf, server.host() + session);
            record.m_oParams.m_iRequestType = DZRF_HTTP_PUT;
            record.SetUpload("data");
            engine->Perform(&record.m_oParams);
            EXPECT_EQ(record.m_iFinalStatus, 0);
        }
    }
    // Destroy writes the summary at once, so the test need not move the clock on by an hour.
    statistics.Destroy();
    const std::string logged = dzrf_test::ReadWholeFile(m_oLogs.file("0B3E531A.log"));
    EXPECT_EQ(logged.find("tempauth"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("/up/"), std::string::npos) << logged;
    // Both uploads send the four bytes of "data", giving Count [2] and UL Bytes [8] under one
    // host. The text stops there because header sizes and times depend on the actual transfer.
    const std::string both = "[Backup] Host [http://127.0.0.1:" + std::to_string(server.port()) +
                             "] Type [PUT], Count [2], UL Bytes [8], ";
    bool counted = false;
    for (const StatLine& line : NewLines())
        counted = counted || (line.jobId == 42 && line.text.starts_with(both));
    EXPECT_TRUE(counted) << logged;
}

}  // namespace
