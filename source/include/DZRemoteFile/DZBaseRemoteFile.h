#pragma once
// DZBaseRemoteFile: the remote-file object the host works through.
//
// Every operation returns success or failure and leaves the reason on the object (one code and
// one text). Every log line of the library passes through the static LogMessage.

#include "platform/CJbError.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class DZBaseRemoteFile {
public:
    using LogMessageCallback = void (*)(int level, const int64_t& jobId, const std::string& text);

    virtual ~DZBaseRemoteFile() = default;

    // Error record.
    virtual CJbError GetLastMMErrorCode() const;
    virtual uint64_t GetLastErrorCode() const;
    virtual const std::string& GetLastErrorString() const;
    virtual bool IsItemNotFound(uint64_t code) const;
    void SetErrorCode(uint64_t code, const std::string& text);

    bool IsGoodStatus() const { return m_bGoodStatus.load(std::memory_order_acquire); }
    void SetGoodStatus(bool good) { m_bGoodStatus.store(good, std::memory_order_release); }
    int64_t GetJobID() const { return m_llJobID; }

    // Logging. Levels: -1 misuse and internal failures, 1 failures, 3 progress; activity-only
    // lines also use 2, 6 and 10 for growing detail. Static code passes job id -1.
    static void SetLogMessageCallbackFunc(LogMessageCallback callback);
    static void LogMessage(int level, int64_t jobId, const std::string& text) noexcept;
    static void ActivityLogMessage(int level, int64_t jobId, const std::string& text) noexcept;
    static int ActivityLogGetDebugLevel();
    void LogEventMessage(int level, const std::string& text) const { LogMessage(level, m_llJobID, text); }

protected:
    explicit DZBaseRemoteFile(int64_t jobId = 0) : m_llJobID(jobId) {}

    uint64_t m_ulLastErrorCode = 0;
    std::string m_sLastErrorString;
    std::atomic<bool> m_bGoodStatus{true};
    int64_t m_llJobID;

    static std::atomic<LogMessageCallback> m_gpLogMessageCallbackFunc;

private:
    // Workers of one object may fail at the same moment; the host must read one whole record.
    mutable std::mutex m_ErrorMutex;
};
