#include "support/TestSupport.h"

#include <cstdlib>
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
    DZClock::setInstance(nullptr);
}

void FakeClock::sleepMilliseconds(int64_t milliseconds)
{
    if (milliseconds > 0) {
        m_llNowMs += milliseconds;
        m_llSleptMs += milliseconds;
    }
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

}  // namespace dzrf_test
