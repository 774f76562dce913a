#include "support/TestSupport.h"

#include "request/DZRFRequestStat.h"

#include <openssl/evp.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dzrf_test {

FakeClock::FakeClock(int64_t startSeconds) : m_llNowMs(startSeconds * 1000)
{
    DZClock::setInstance(this);
}

FakeClock::~FakeClock()
{
    // The statistics thread reads the clock in use; it must not outlive this one.
    DZRFRequestStat::m_gJobsRequestSummary.Destroy();
    DZClock::setInstance(nullptr);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bClosing = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_iBackgroundSleepers == 0; });
}

void FakeClock::sleepMilliseconds(int64_t milliseconds)
{
    if (DZClock::IsBackgroundThread()) {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_llBackgroundSleeps;
        ++m_iBackgroundSleepers;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::milliseconds(2), [this] { return m_bClosing; });
        --m_iBackgroundSleepers;
        m_changed.notify_all();
        return;
    }
    if (milliseconds > 0) {
        m_llNowMs += milliseconds;
        m_llSleptMs += milliseconds;
    }
}

int64_t FakeClock::backgroundSleeps()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_llBackgroundSleeps;
}

bool FakeClock::waitForBackgroundSleeps(int64_t count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_llBackgroundSleeps >= count; });
}

ScopedConfigStore::ScopedConfigStore(const std::string& instanceName)
    : m_pStore(std::make_shared<DZMemoryConfigStore>(instanceName))
{
    DZPlatformInfo::setStore(m_pStore);
}

ScopedConfigStore::~ScopedConfigStore()
{
    DZPlatformInfo::setStore(nullptr);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "dzrf-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_sPath = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_sPath, ignored);
}

int64_t LocalEpochSeconds(int year, int month, int day, int hour, int minute, int second)
{
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&fields));
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : m_sName(name)
{
    if (const char* old = getenv(name)) {
        m_bHad = true;
        m_sOld = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_bHad)
        setenv(m_sName.c_str(), m_sOld.c_str(), 1);
    else
        unsetenv(m_sName.c_str());
}

std::string Md5Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string Pattern(size_t size, uint32_t seed)
{
    std::string data(size, '\0');
    uint32_t x = 2166136261u ^ seed;
    for (char& c : data) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_ullSavedLimit = limit.rlim_cur;
    m_pPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_ullSavedLimit;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_pPreviousHandler);
}

}  // namespace dzrf_test
