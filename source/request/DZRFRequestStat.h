#pragma once
// Per-job request statistics of the process. One instance, m_gJobsRequestSummary, is built when
// the library loads; the first remote-file object constructed in a process with an instance name
// starts it, and DZBaseRemoteFile::Destroy stops it.
//
// The request engine records every transfer of a request that has an owner, while IsInit():
//   completed (libcurl result 0, whatever the HTTP status):
//       AddRequest(owner's job id, host, tally) with a tally of count 1, the transfer's sizes and
//       time, and the request type (3 counted as 2; 1 counted as 7 for a listing);
//   failed: IncreaseFailedRequestCount(owner's job id, host, request type).
// The summary thread writes period, job and final blocks to the statistics log.

#include "DZRemoteFile/DzCriticalSection.h"
#include "DZRemoteFile/DzThread.h"
#include "DZRemoteFile/EvDebug.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

// The counters of one request type.
struct RequestTally {
    static constexpr int kTypeCount = 8;  // request types 0 to 7

    // Display name of a request type: "HEAD", "GET", "PUT", "PUT", "POST", "DELETE", "PATCH",
    // "GET(LIST)"; "UNKNOWN" for any other value.
    static std::string RequestTypeString(int type);

    RequestTally& operator+=(const RequestTally& other);
    RequestTally operator+(const RequestTally& other) const;
    // The tally as text, empty when the count is 0.
    std::string GetDescriptions(bool withType) const;

    int m_iType = 1;
    uint64_t m_ullCount = 0;
    uint64_t m_ullUploadHeaderBytes = 0;
    uint64_t m_ullUploadBytes = 0;
    uint64_t m_ullDownloadHeaderBytes = 0;
    uint64_t m_ullDownloadBytes = 0;
    double m_dTime = 0.0;  // seconds
};

// One tally and one failed-request counter per request type.
struct RequestSummary {
    void AddRequest(const RequestTally& tally);
    void IncreaseFailedRequestCount(int type);

    RequestTally m_Tallies[RequestTally::kTypeCount];
    uint64_t m_ullFailedRequests[RequestTally::kTypeCount] = {};
};

// The statistics of one job, or of the whole process.
struct JobRequestSummary {
    void AddRequest(const std::string& host, const RequestTally& tally, uint64_t now);
    void IncreaseFailedRequestCount(const std::string& host, int type, uint64_t now);

    uint64_t m_ullFirstRequestTime = 0;
    uint64_t m_ullLastRequestTime = 0;
    uint64_t m_ullPeriodStartTime = 0;
    std::map<std::string, RequestSummary> m_PeriodHostSummaries;
    std::map<std::string, RequestSummary> m_TotalHostSummaries;
    RequestSummary m_PeriodSummary;
    RequestSummary m_TotalSummary;
};

class DZRFRequestStat {
public:
    static constexpr uint32_t kStatisticsLogId = 188633882;  // 0x0B3E531A

    DZRFRequestStat() = default;
    virtual ~DZRFRequestStat();
    DZRFRequestStat(const DZRFRequestStat&) = delete;
    DZRFRequestStat& operator=(const DZRFRequestStat&) = delete;

    // Starts the statistics under the given instance name; true while they run.
    bool Init(const std::string& logName);
    // Stops the summary thread, then writes a last summary; nothing happens when the statistics
    // are not running. Not to be called from the summary thread.
    void Destroy();
    bool IsInit() const { return m_bStarted.load(std::memory_order_acquire); }

    // One completed request; a job id of 0 counts as -1.
    void AddRequest(long long jobId, const std::string& host, const RequestTally& tally);
    // One failed request.
    void IncreaseFailedRequestCount(long long jobId, const std::string& host, int type);

    // The summary loop, run by the summary thread.
    void DoWork();

    static DZRFRequestStat m_gJobsRequestSummary;

    // Minutes between two summaries (0 means 60) and after which idle jobs are dropped (0
    // means 1440); written by the settings reading.
    static std::atomic<int> m_giCloudStatPeriodInMinutes;
    static std::atomic<int> m_giCloudClearLogInMinutes;

private:
    void LogStatSummary();
    void FreeInacvtiveJobs(int64_t limitSeconds);
    void LogJobSummary(long long jobId, const JobRequestSummary& summary, uint64_t now, bool isJob, EvDebug& log);
    void LogRequestSummary(long long jobId, const std::map<std::string, RequestSummary>& summaries,
                           const std::string& prefix, bool showHost, EvDebug& log);
    void LogRequestSummary(long long jobId, const RequestSummary& summary, const std::string& prefix,
                           const std::string& host, EvDebug& log);
    std::string TimeText(uint64_t time) const;
    void SleepUntilNextWakeUp();

    DzThread m_oThread;
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bStop{true};
    std::string m_sProcessName;
    EvDebug m_oStatLog;
    EvDebugFileInstance m_oStatLogInstance;
    DzCriticalSection m_CriticalSection;
    std::map<long long, JobRequestSummary> m_JobsMap;
    JobRequestSummary m_oProcessSummary;
};

// Entry of the summary thread: runs DoWork of the DZRFRequestStat it is given.
void* HandleRequestsSummaryThread(void* argument);
