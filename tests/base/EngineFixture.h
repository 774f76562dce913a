#pragma once
// Fixture of the file-engine tests: an in-memory store, a fake clock (no test waits for a
// back-off or back-pressure sleep), captured log lines, staging files in a temporary folder, and
// the process-wide settings a test changes put back afterwards.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "support/InMemoryBackend.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dzrf_test {

// Open-mode values of the host interface.
enum : int {
    kRead = 1,
    kWrite = 2,
    kDelete = 3,
    kCreateReadWrite = 5,
    kSFILE = 0x100,
    kNative = 0x400,
    kAppend = 0x1000,
    kShare = 0x2000,
};

struct LogLine {
    int level;
    std::string text;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(LogMutex());
            Lines().clear();
        }
        DZBaseRemoteFile::SetLogMessageCallbackFunc(Capture);
    }
    void TearDown() override
    {
        DZBaseRemoteFile::SetLogMessageCallbackFunc(nullptr);
        DZBaseRemoteFile::m_giCheckETag = m_iCheckETag;
        DZBaseRemoteFile::m_giEnablePageMode = m_iEnablePageMode;
        DZBaseRemoteFile::m_giPageModeSubFileSizeKB = m_iPageModeKB;
        DZBaseRemoteFile::m_giSkipHeadSIZEFile = m_iSkipHead;
        DZBaseRemoteFile::m_giHEADInfoErrorCounter = 0;
        DZBaseRemoteFile::m_giReconstruct = m_iReconstruct;
        SafeGuardedBuffer::m_giMaxAllocatedMemoryMB = m_iMaxMemoryMB;
    }

    // A backend whose staging files go to the test's temporary folder.
    std::unique_ptr<InMemoryBackend> Make(int cloudType = 1, int uploadThreads = 2,
                                          std::shared_ptr<InMemoryStore> store = nullptr)
    {
        auto backend = std::make_unique<InMemoryBackend>(cloudType, "bucket", uploadThreads, std::move(store));
        backend->SetUserWriteFolder(m_oWork.path());
        return backend;
    }

    // Bytes that differ from piece to piece, so a piece in the wrong place shows.
    static std::string Pattern(size_t size, unsigned seed = 1)
    {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131 + seed * 7 + i / 4096) & 0xFF);
        return data;
    }

    // Writes data in calls of at most `chunk` bytes.
    static bool WriteAll(DZBaseRemoteFile& file, const std::string& data, size_t chunk)
    {
        for (size_t at = 0; at < data.size(); at += chunk) {
            std::string part = data.substr(at, chunk);
            if (!file.WriteFile(part.data(), static_cast<long long>(part.size())))
                return false;
        }
        return true;
    }

    // The 64-byte header a size record holds for these numbers.
    static std::string RecordBytes(const std::string& text)
    {
        std::string record(64, '\0');
        record.replace(0, text.size(), text);
        return record;
    }

    size_t WorkFiles() const
    {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_oWork.path())) {
            (void)entry;
            ++count;
        }
        return count;
    }

    static std::vector<LogLine> Logged()
    {
        std::lock_guard<std::mutex> lock(LogMutex());
        return Lines();
    }
    static bool WasLogged(int level, const std::string& text)
    {
        for (const LogLine& line : Logged())
            if (line.level == level && line.text == text)
                return true;
        return false;
    }
    static bool WasLoggedContaining(const std::string& part)
    {
        for (const LogLine& line : Logged())
            if (line.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    FakeClock m_oClock;
    TempDir m_oWork;

private:
    static std::mutex& LogMutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<LogLine>& Lines()
    {
        static std::vector<LogLine> lines;
        return lines;
    }
    static void Capture(int level, const int64_t&, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(LogMutex());
        Lines().push_back({level, text});
    }

    const int m_iCheckETag = DZBaseRemoteFile::m_giCheckETag;
    const int m_iEnablePageMode = DZBaseRemoteFile::m_giEnablePageMode;
    const int m_iPageModeKB = DZBaseRemoteFile::m_giPageModeSubFileSizeKB;
    const int m_iSkipHead = DZBaseRemoteFile::m_giSkipHeadSIZEFile;
    const int m_iReconstruct = DZBaseRemoteFile::m_giReconstruct;
    const int m_iMaxMemoryMB = SafeGuardedBuffer::m_giMaxAllocatedMemoryMB;
};

}  // namespace dzrf_test
