#pragma once
// One process log file (the activity log or the file-access log) over the platform logger.
// Lines are "[<process name>] <text>". Init takes no lock: it runs under the constructor's count
// lock; the other members may be called from any thread.

#include "DZRemoteFile/EvDebug.h"

#include <atomic>
#include <cstdint>
#include <string>

class CloudLog {
public:
    CloudLog() = default;

    bool Init(const std::string& instanceName, uint32_t logId);
    void LogEventMessage(int level, int64_t jobId, const std::string& text);
    int GetDebugLevel() const;
    bool IsInit() const { return m_bInit.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_bInit{false};
    EvDebug m_oDebug;
    EvDebugFileInstance m_oFileInstance;
    std::string m_sProcessName;
};

constexpr uint32_t kCloudFileAccessLogId = 1902802278;  // 0x716A7566
constexpr uint32_t kCloudActivityLogId = 751630791;     // 0x2CCCF9C7

extern CloudLog gCloudFileAccessLog;
extern CloudLog gCloudActivityLog;
