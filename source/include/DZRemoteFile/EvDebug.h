#pragma once
// The platform debug logger: thread-safe text log files in the process's log folder.
//
// The folder is "sLogDirectory" of section "Log" in the configuration, else
// "<TMPDIR or /tmp>/DZRemoteFile-<instance name>", used only while it is the user's own folder
// that no one else can write to. Log files are created mode 0600, never through a symbolic
// link. A logger initialised with a log id writes to
// "<log id as 8 hex digits>.log"; one without writes to "DZRemoteFile.log". Lines whose level is
// above the configured "nDebugLevel" (section "Log", default 3) are dropped. A process without an
// instance name writes no platform log.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

struct EvDebugFileInstance {
    std::string m_sFileName;
};

class EvDebug {
public:
    EvDebug() = default;
    ~EvDebug();
    EvDebug(const EvDebug&) = delete;
    EvDebug& operator=(const EvDebug&) = delete;

    // Binds the logger to the log file of logId. Returns whether the file can be written. The
    // last three arguments are kept for callers' sake and ignored.
    bool initialize(EvDebugFileInstance& instance, uint32_t logId, int jobId, bool reserved, const char* reservedText);

    void debugLvl(int level, int64_t jobId, const char* format, ...) __attribute__((format(printf, 4, 5)));
    int getDebugLevel() const;

    // The process's short name (program invocation name without its folder), unless the host
    // named the process with setProcessName.
    static std::string getProcessName();
    static void setProcessName(const std::string& name);
    // The log folder for this process; empty when the process has no instance name.
    static std::string getLogDirectory();

    // The process's default log, created on first use.
    static EvDebug& defaultLogger();

private:
    bool openLocked();

    mutable std::mutex m_mutex;
    std::string m_sFileName = "DZRemoteFile.log";
    std::string m_sDirectory;
    std::FILE* m_pFile = nullptr;
    bool m_bOpenFailed = false;
};
