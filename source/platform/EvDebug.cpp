#include "DZRemoteFile/EvDebug.h"

#include "platform/DZFormat.h"
#include "platform/DZPlatformInfo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

bool MakeDirectories(const std::string& path)
{
    std::string partial;
    for (size_t i = 0; i < path.size(); ++i) {
        partial += path[i];
        if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
            if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

// The default folder sits under a temporary folder others may write to: it is used only when
// it is this user's own folder, not a link, and no one else can write to it.
bool IsPrivateFolder(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder from the configuration, else the default one; empty without an instance name.
std::string LogDirectory(bool* isDefault)
{
    *isDefault = false;
    const std::string focus = DZPI_Focus::getFocus();
    if (focus.empty())
        return {};
    std::string directory;
    if (DZPlatformInfo::getString("Log", "sLogDirectory", &directory) && !directory.empty())
        return directory;
    *isDefault = true;
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/DZRemoteFile-" + focus;
}

}  // namespace

EvDebug::~EvDebug()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pFile)
        std::fclose(m_pFile);
}

bool EvDebug::initialize(EvDebugFileInstance& instance, uint32_t logId, int, bool, const char*)
{
    char name[32];
    std::snprintf(name, sizeof(name), "%08X.log", logId);
    instance.m_sFileName = name;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_sFileName = name;
    m_bOpenFailed = false;
    return openLocked();
}

std::string EvDebug::getLogDirectory()
{
    bool isDefault = false;
    return LogDirectory(&isDefault);
}

bool EvDebug::openLocked()
{
    // The folder follows the configuration: a changed folder (or instance) opens a new file.
    bool isDefault = false;
    const std::string directory = LogDirectory(&isDefault);
    if (directory != m_sDirectory) {
        if (m_pFile)
            std::fclose(m_pFile);
        m_pFile = nullptr;
        m_bOpenFailed = false;
        m_sDirectory = directory;
    }
    if (m_pFile)
        return true;
    if (m_bOpenFailed)
        return false;
    if (directory.empty() || !MakeDirectories(directory) || (isDefault && !IsPrivateFolder(directory))) {
        m_bOpenFailed = true;
        return false;
    }
    // Private to this user, and never written through a link someone put in its place.
    const int fd = open((directory + "/" + m_sFileName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    m_pFile = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (fd >= 0 && m_pFile == nullptr)
        close(fd);
    m_bOpenFailed = m_pFile == nullptr;
    return m_pFile != nullptr;
}

int EvDebug::getDebugLevel() const
{
    unsigned int level = 3;
    DZPlatformInfo::getNumber("Log", "nDebugLevel", &level);
    return static_cast<int>(level);
}

void EvDebug::debugLvl(int level, int64_t jobId, const char* format, ...)
{
    if (level > getDebugLevel())
        return;
    va_list args;
    va_start(args, format);
    const std::string text = DZFormatV(format, args);
    va_end(args);

    timeval now{};
    gettimeofday(&now, nullptr);
    tm fields{};
    localtime_r(&now.tv_sec, &fields);
    char stamp[40];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &fields);

    std::lock_guard<std::mutex> lock(m_mutex);
    if (!openLocked())
        return;
    std::fprintf(m_pFile, "%s.%03ld %d %d %lld %s\n", stamp, static_cast<long>(now.tv_usec / 1000),
                 static_cast<int>(getpid()), level, static_cast<long long>(jobId), text.c_str());
    std::fflush(m_pFile);
}

namespace {

std::mutex& ProcessNameMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& ProcessNameOverride()
{
    static std::string name;
    return name;
}

}  // namespace

std::string EvDebug::getProcessName()
{
    std::lock_guard<std::mutex> lock(ProcessNameMutex());
    if (!ProcessNameOverride().empty())
        return ProcessNameOverride();
    return program_invocation_short_name ? program_invocation_short_name : "";
}

void EvDebug::setProcessName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(ProcessNameMutex());
    ProcessNameOverride() = name;
}

EvDebug& EvDebug::defaultLogger()
{
    static EvDebug logger;
    return logger;
}
