#include "request/DZRFRequestStat.h"

#include "platform/DZPlatformInfo.h"

#include <algorithm>
#include <cctype>

DZRFRequestStat DZRFRequestStat::m_gJobsRequestSummary;

std::atomic<int> DZRFRequestStat::m_giCloudStatPeriodInMinutes{60};
std::atomic<int> DZRFRequestStat::m_giCloudClearLogInMinutes{1440};

DZRFRequestStat::~DZRFRequestStat()
{
    Destroy();
}

bool DZRFRequestStat::Init(const std::string& logName)
{
    if (IsInit())
        return true;
    DzCriticalSectionLock lock(m_CriticalSection);
    if (!IsInit()) {
        DZPI_Focus::setFocus(logName);
        const bool opened = m_oStatLog.initialize(m_oStatLogInstance, kStatisticsLogId, -1, false, "");

        std::string name = EvDebug::getProcessName();
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find(".exe") != std::string::npos)
            name.erase(name.size() >= 4 ? name.size() - 4 : 0);
        m_sProcessName = name;

        m_bStop.store(false, std::memory_order_release);
        m_bStarted.store(opened, std::memory_order_release);
    }
    return IsInit();
}

void DZRFRequestStat::Destroy()
{
    if (!IsInit())
        return;
    m_bStop.store(true, std::memory_order_release);
    m_bStarted.store(false, std::memory_order_release);
}
