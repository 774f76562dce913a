#pragma once
// Per-job request statistics of the process. One instance, m_gJobsRequestSummary, is built when
// the library loads; the first remote-file object constructed in a process with an instance name
// starts it, and DZBaseRemoteFile::Destroy stops it.

#include "platform/DzCriticalSection.h"
#include "platform/EvDebug.h"

#include <atomic>
#include <string>

class DZRFRequestStat {
public:
    static constexpr uint32_t kStatisticsLogId = 188633882;  // 0x0B3E531A

    DZRFRequestStat() = default;
    virtual ~DZRFRequestStat();
    DZRFRequestStat(const DZRFRequestStat&) = delete;
    DZRFRequestStat& operator=(const DZRFRequestStat&) = delete;

    // Starts the statistics under the given instance name; true while they run.
    bool Init(const std::string& logName);
    // Stops them; nothing happens when they are not running.
    void Destroy();
    bool IsInit() const { return m_bStarted.load(std::memory_order_acquire); }

    static DZRFRequestStat m_gJobsRequestSummary;

    // Minutes between two summaries (0 means 60) and after which idle jobs are dropped (0
    // means 1440); written by the settings reading.
    static std::atomic<int> m_giCloudStatPeriodInMinutes;
    static std::atomic<int> m_giCloudClearLogInMinutes;

private:
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bStop{true};
    std::string m_sProcessName;
    EvDebug m_oStatLog;
    EvDebugFileInstance m_oStatLogInstance;
    DzCriticalSection m_CriticalSection;
};
