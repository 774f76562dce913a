/*
 * Counts completed and failed transfers per job and for the whole process, and writes them as text
 * blocks to a statistics log. Each recorded request goes into running totals and into the counters
 * of the current period, split by host and by request type. Request threads and the summary thread
 * share these maps under m_CriticalSection. The summary thread wakes every few seconds, logs when
 * a period has passed and drops jobs that have been idle too long. Recording has an effect only
 * between a successful Init and the end of Destroy.
 */
#include "request/DZRFRequestStat.h"

#include "DZRemoteFile/DZRFRequestAPI.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "platform/DZClock.h"
#include "platform/DZPlatformInfo.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

DZRFRequestStat DZRFRequestStat::m_gJobsRequestSummary;

// Constant-initialised, so both settings hold their defaults before any dynamic initialiser runs.
std::atomic<int> DZRFRequestStat::m_giCloudStatPeriodInMinutes{60};
std::atomic<int> DZRFRequestStat::m_giCloudClearLogInMinutes{1440};

namespace {

// Also bounds how late a changed setting is noticed, since DoWork rereads both settings on each
// wake-up.
constexpr int64_t kWakeUpMs = 5000;
// The wait is cut into slices so that Destroy need not wait out a whole wake-up period.
constexpr int64_t kSleepSliceMs = 100;
constexpr int kDefaultPeriodMinutes = 60;
constexpr int kDefaultClearMinutes = 1440;
// The process summary files everything under this one host key; the name is not printed, because
// its lines are logged with showHost false.
constexpr char kProcessHost[] = "System";

// Guards the per-type arrays: a type outside 0 to 7 would index past their end.
bool ValidType(int type)
{
    return type >= 0 && type < RequestTally::kTypeCount;
}

}  // namespace

std::string RequestTally::RequestTypeString(int type)
{
    return DZRFRequestAPI::RequestTypeString(type);
}

// Takes the type from the right-hand side even when that tally is empty. This is how a slot of
// m_Tallies, which starts with the default type 1, gets its real type from the first tally added
// to it.
RequestTally& RequestTally::operator+=(const RequestTally& other)
{
    m_iType = other.m_iType;
    m_ullCount += other.m_ullCount;
    m_ullUploadHeaderBytes += other.m_ullUploadHeaderBytes;
    m_ullUploadBytes += other.m_ullUploadBytes;
    m_ullDownloadHeaderBytes += other.m_ullDownloadHeaderBytes;
    m_ullDownloadBytes += other.m_ullDownloadBytes;
    m_dTime += other.m_dTime;
    return *this;
}

RequestTally RequestTally::operator+(const RequestTally& other) const
{
    RequestTally sum = *this;
    sum += other;
    return sum;
}

std::string RequestTally::GetDescriptions(bool withType) const
{
    if (m_ullCount == 0)
        return {};
    std::string text;
    if (withType)
        text += "Type [" + RequestTypeString(m_iType) + "], ";
    text += "Count [" + std::to_string(m_ullCount) + "], ";
    text += "UL Bytes [" + std::to_string(m_ullUploadBytes) + "], ";
    text += "UL Hdr Bytes [" + std::to_string(m_ullUploadHeaderBytes) + "], ";
    text += "DL Bytes [" + std::to_string(m_ullDownloadBytes) + "], ";
    text += "DL Hdr Bytes [" + std::to_string(m_ullDownloadHeaderBytes) + "], ";
    char time[64];
    std::snprintf(time, sizeof(time), "%f", m_dTime);
    text += "Time [" + std::string(time) + "]";
    return text;
}

// An unknown type is dropped silently here, though JobRequestSummary::AddRequest still creates the
// host entry and updates the request times.
void RequestSummary::AddRequest(const RequestTally& tally)
{
    if (ValidType(tally.m_iType))
        m_Tallies[tally.m_iType] += tally;
}

void RequestSummary::IncreaseFailedRequestCount(int type)
{
    if (ValidType(type))
        ++m_ullFailedRequests[type];
}

// Adds the tally in four places so that a period can be reset without touching the totals. The
// maps create a host's entry on first use. The caller holds the lock, and a first-request time of
// 0 means that nothing has been recorded yet.
void JobRequestSummary::AddRequest(const std::string& host, const RequestTally& tally, uint64_t now)
{
    m_PeriodHostSummaries[host].AddRequest(tally);
    m_TotalHostSummaries[host].AddRequest(tally);
    m_PeriodSummary.AddRequest(tally);
    m_TotalSummary.AddRequest(tally);
    if (m_ullFirstRequestTime == 0)
        m_ullFirstRequestTime = now;
    m_ullLastRequestTime = now;
}

// Failures move the request times as well, so a job whose requests all fail is still reported and
// does not count as idle while it keeps trying.
void JobRequestSummary::IncreaseFailedRequestCount(const std::string& host, int type, uint64_t now)
{
    m_PeriodHostSummaries[host].IncreaseFailedRequestCount(type);
    m_TotalHostSummaries[host].IncreaseFailedRequestCount(type);
    m_PeriodSummary.IncreaseFailedRequestCount(type);
    m_TotalSummary.IncreaseFailedRequestCount(type);
    if (m_ullFirstRequestTime == 0)
        m_ullFirstRequestTime = now;
    m_ullLastRequestTime = now;
}

DZRFRequestStat::~DZRFRequestStat()
{
    Destroy();
}

bool DZRFRequestStat::Init(const std::string& logName)
{
    if (IsInit())
        return true;
    // The check is repeated under the lock, so that of two threads arriving together only one
    // opens the log and creates the thread.
    DzCriticalSectionLock lock(m_CriticalSection);
    if (!IsInit()) {
        // The thread of an earlier start whose log could not be opened ends by itself, before
        // the flags change under it.
        m_oThread.join();
        DZPI_Focus::setFocus(logName);
        const bool opened = m_oStatLog.initialize(m_oStatLogInstance, kStatisticsLogId, -1, false, "");

        std::string name = EvDebug::getProcessName();
        // The extension is matched without regard to case, and four characters are cut:
        // "agent.exe" is logged as "agent".
        if (To_Lower(name).find(".exe") != std::string::npos)
            name.erase(name.size() >= 4 ? name.size() - 4 : 0);
        m_sProcessName = name;

        // Both flags must be set before the thread is created: DoWork returns at once when the
        // statistics are not started, and its loop ends when m_bStop still has its initial value
        // true. If the log did not open, the thread therefore ends immediately, Init returns false
        // and a later call tries again.
        m_bStarted.store(opened, std::memory_order_release);
        m_bStop.store(false, std::memory_order_release);
        m_oThread.create([](void* argument) { HandleRequestsSummaryThread(argument); }, this);
    }
    return IsInit();
}

void DZRFRequestStat::Destroy()
{
    // The exchange lets a single caller do the stopping; a concurrent second caller returns at
    // once, without waiting for the first to finish.
    if (!IsInit() || m_bStop.exchange(true))
        return;
    // Joined without holding m_CriticalSection, because the summary thread may need that lock to
    // finish its round.
    m_oThread.join();
    // Must come before m_bStarted is cleared, since LogStatSummary does nothing once IsInit is
    // false. The job map is not emptied, so totals carry over into a later Init.
    LogStatSummary();
    m_bStarted.store(false, std::memory_order_release);
}

void DZRFRequestStat::AddRequest(long long jobId, const std::string& host, const RequestTally& tally)
{
    if (!IsInit())
        return;
    // Requests without a job share the entry -1, which FreeInacvtiveJobs keeps because it drops
    // only positive ids.
    if (jobId == 0)
        jobId = -1;
    DzCriticalSectionLock lock(m_CriticalSection);
    // Read under the lock, so that waiting for it cannot put an older time over a newer one.
    const uint64_t now = static_cast<uint64_t>(DZClock::Now());
    m_JobsMap[jobId].AddRequest(host, tally, now);
    m_oProcessSummary.AddRequest(kProcessHost, tally, now);
}

void DZRFRequestStat::IncreaseFailedRequestCount(long long jobId, const std::string& host, int type)
{
    if (!IsInit())
        return;
    DzCriticalSectionLock lock(m_CriticalSection);
    const uint64_t now = static_cast<uint64_t>(DZClock::Now());
    m_JobsMap[jobId].IncreaseFailedRequestCount(host, type, now);
    m_oProcessSummary.IncreaseFailedRequestCount(kProcessHost, type, now);
}

void* HandleRequestsSummaryThread(void* argument)
{
    DZClock::MarkBackgroundThread();
    if (argument)
        static_cast<DZRFRequestStat*>(argument)->DoWork();
    return nullptr;
}

void DZRFRequestStat::DoWork()
{
    if (!IsInit())
        return;
    // Starting both marks at 0 makes the first round log and clean up at once. After that, a
    // period of 60 minutes means 3600 seconds: a summary at 1000 is followed by one at the first
    // wake-up from 4600 on.
    int64_t lastSummary = 0;
    int64_t lastCleanup = 0;
    while (!m_bStop.load(std::memory_order_acquire)) {
        const int64_t now = DZClock::Now();
        int period = m_giCloudStatPeriodInMinutes;
        if (period == 0)
            period = kDefaultPeriodMinutes;
        if (now >= lastSummary + static_cast<int64_t>(period) * 60) {
            LogStatSummary();
            lastSummary = now;
        }
        int limit = m_giCloudClearLogInMinutes;
        if (limit == 0)
            limit = kDefaultClearMinutes;
        if (now >= lastCleanup + static_cast<int64_t>(limit) * 60) {
            FreeInacvtiveJobs(static_cast<int64_t>(limit) * 60);
            lastCleanup = now;
        }
        SleepUntilNextWakeUp();
    }
}

// The remaining time is recomputed from a fixed deadline, so slices that oversleep do not add up:
// after a first slice that took 130 ms, 4870 ms are left. A stop request is noticed after about
// one slice.
void DZRFRequestStat::SleepUntilNextWakeUp()
{
    const int64_t wakeUp = DZClock::NowMs() + kWakeUpMs;
    for (int64_t left = kWakeUpMs; left > 0 && !m_bStop.load(std::memory_order_acquire);
         left = wakeUp - DZClock::NowMs())
        DZClock::SleepMs(std::min(left, kSleepSliceMs));
}

void DZRFRequestStat::LogStatSummary()
{
    if (!IsInit())
        return;
    // Copies the counters and resets the period under one lock, so no request falls between two
    // periods or counts in both. The slow log writing works on the copies after the lock is
    // released, and recording threads need not wait for it.
    std::map<long long, JobRequestSummary> jobs;
    JobRequestSummary process;
    uint64_t now = 0;
    {
        DzCriticalSectionLock lock(m_CriticalSection);
        now = static_cast<uint64_t>(DZClock::Now());
        jobs = m_JobsMap;
        for (auto& entry : m_JobsMap) {
            JobRequestSummary& job = entry.second;
            job.m_PeriodHostSummaries.clear();
            job.m_ullPeriodStartTime = now;
            job.m_PeriodSummary = RequestSummary();
        }
        process = m_oProcessSummary;
        m_oProcessSummary.m_PeriodHostSummaries.clear();
        m_oProcessSummary.m_ullPeriodStartTime = now;
        m_oProcessSummary.m_PeriodSummary = RequestSummary();
    }
    LogJobSummary(-1, process, now, false, m_oStatLog);
    for (const auto& entry : jobs)
        LogJobSummary(entry.first, entry.second, now, true, m_oStatLog);
}

void DZRFRequestStat::FreeInacvtiveJobs(int64_t limitSeconds)
{
    if (!IsInit())
        return;
    // Held from the idle check to the erase; otherwise a request recorded in between would vanish
    // with its job.
    DzCriticalSectionLock lock(m_CriticalSection);
    const int64_t now = DZClock::Now();
    std::vector<long long> inactive;
    for (const auto& entry : m_JobsMap) {
        // The comparison is strict: with a limit of 86400 seconds and a last request at 1000, the
        // job goes from 87401 on.
        if (entry.first > 0 && now > static_cast<int64_t>(entry.second.m_ullLastRequestTime) + limitSeconds) {
            // Writes out what the job has not reported yet. If a summary has run since its last
            // request, LogJobSummary finds nothing new and stays silent.
            LogJobSummary(entry.first, entry.second, static_cast<uint64_t>(now), true, m_oStatLog);
            inactive.push_back(entry.first);
        }
    }
    // Erased in a second pass, because erasing inside the range loop would invalidate its
    // iterator.
    for (long long jobId : inactive)
        m_JobsMap.erase(jobId);
}

// Falls back to the plain number when the time cannot be converted, so a log line still gets a
// value.
std::string DZRFRequestStat::TimeText(uint64_t time) const
{
    const unsigned long long value = time;
    tm local{};
    if (DZRF_localtime(&value, &local) == nullptr)
        return std::to_string(value);
    char text[64];
    std::strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

void DZRFRequestStat::LogJobSummary(long long jobId, const JobRequestSummary& summary, uint64_t now, bool isJob,
                                    EvDebug& log)
{
    // Skips a block without requests later than the period start. This also covers a summary that
    // has never been used, where both times are 0.
    if (!IsInit() || summary.m_ullPeriodStartTime >= summary.m_ullLastRequestTime)
        return;
    const char* process = m_sProcessName.c_str();
    const std::string first = TimeText(summary.m_ullFirstRequestTime);
    if (isJob)
        log.debugLvl(1, jobId, "[%s] ----------- JobId [%lld] Request Statistics (First Request at [%s]) -----------",
                     process, jobId, first.c_str());
    else
        log.debugLvl(1, jobId, "[%s] ========== Process Request Statistics (First Request at [%s]) ==========",
                     process, first.c_str());

    LogRequestSummary(jobId, summary.m_TotalHostSummaries, "", isJob, log);
    // With a single host this sum would repeat the host's own lines, so it is written from two
    // hosts on, with "*" in place of the host name.
    if (isJob && summary.m_TotalHostSummaries.size() >= 2)
        LogRequestSummary(jobId, summary.m_TotalSummary, "", "*", log);

    // The period start is 0 until the first summary resets it; the first period is then shown as
    // beginning with the first request.
    const uint64_t periodStart = summary.m_ullPeriodStartTime ? summary.m_ullPeriodStartTime : summary.m_ullFirstRequestTime;
    log.debugLvl(1, jobId, "[%s] --- Request Statistics from [%s] to [%s]", process, TimeText(periodStart).c_str(),
                 TimeText(now).c_str());
    // The "- " prefix tells period lines apart from the totals above.
    LogRequestSummary(jobId, summary.m_PeriodHostSummaries, "- ", isJob, log);
    if (isJob && summary.m_PeriodHostSummaries.size() >= 2)
        LogRequestSummary(jobId, summary.m_PeriodSummary, "- ", "*", log);

    const std::string last = TimeText(summary.m_ullLastRequestTime);
    if (isJob)
        log.debugLvl(1, jobId, "[%s] ----------- JobId [%lld] Request Statistics (Last Request at [%s]) -----------",
                     process, jobId, last.c_str());
    else
        log.debugLvl(1, jobId, "[%s] ========== Process Request Statistics (Last Request at [%s]) ==========",
                     process, last.c_str());
    log.debugLvl(1, jobId, "[%s]", process);
}

void DZRFRequestStat::LogRequestSummary(long long jobId, const std::map<std::string, RequestSummary>& summaries,
                                        const std::string& prefix, bool showHost, EvDebug& log)
{
    for (const auto& entry : summaries)
        LogRequestSummary(jobId, entry.second, prefix, showHost ? entry.first : std::string(), log);
}

void DZRFRequestStat::LogRequestSummary(long long jobId, const RequestSummary& summary, const std::string& prefix,
                                        const std::string& host, EvDebug& log)
{
    const char* process = m_sProcessName.c_str();
    std::string head = prefix;
    if (!host.empty())
        head += "Host [" + host + "] ";

    // Its type ends up as that of the last slot added and means nothing, so the total is printed
    // without a type.
    RequestTally total;
    for (int type = 0; type < RequestTally::kTypeCount; ++type) {
        const RequestTally& tally = summary.m_Tallies[type];
        if (tally.m_ullCount != 0)
            log.debugLvl(1, jobId, "[%s] %s%s", process, head.c_str(), tally.GetDescriptions(true).c_str());
        total += tally;
    }
    if (total.m_ullCount != 0)
        log.debugLvl(1, jobId, "[%s] %sTotal: %s", process, head.c_str(), total.GetDescriptions(false).c_str());

    // Failures are gathered into one line. Two failed requests of type 1 and one of type 4 give
    // "Total Errors [3], Type [GET]: Errors [2], Type [POST]: Errors [1]". The line appears even
    // when no request completed and the total line is left out.
    uint64_t failures = 0;
    std::string items;
    for (int type = 0; type < RequestTally::kTypeCount; ++type) {
        const uint64_t failed = summary.m_ullFailedRequests[type];
        if (failed == 0)
            continue;
        failures += failed;
        if (!items.empty())
            items += ", ";
        items += "Type [" + RequestTally::RequestTypeString(type) + "]: Errors [" + std::to_string(failed) + "]";
    }
    if (failures != 0)
        log.debugLvl(1, jobId, "[%s] %sTotal Errors [%s], %s", process, head.c_str(), std::to_string(failures).c_str(),
                     items.c_str());
}
