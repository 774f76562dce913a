#include "DZRemoteFile/CloudLog.h"

#include "platform/DZPlatformInfo.h"

#include <algorithm>
#include <cctype>

bool CloudLog::Init(const std::string& instanceName, uint32_t logId)
{
    if (IsInit())
        return true;
    DZPI_Focus::setFocus(instanceName);
    const bool initialised = m_oDebug.initialize(m_oFileInstance, logId, -1, false, "");

    std::string name = EvDebug::getProcessName();
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find(".exe") != std::string::npos)
        name.erase(name.size() >= 4 ? name.size() - 4 : 0);
    m_sProcessName = name;
    m_bInit.store(initialised, std::memory_order_release);
    return initialised;
}

void CloudLog::LogEventMessage(int level, int64_t jobId, const std::string& text)
{
    if (!IsInit())
        return;
    m_oDebug.debugLvl(level, jobId, "[%s] %s", m_sProcessName.c_str(), text.c_str());
}

int CloudLog::GetDebugLevel() const
{
    return IsInit() ? m_oDebug.getDebugLevel() : 1;
}
