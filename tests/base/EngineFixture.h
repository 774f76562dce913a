#pragma once
// Fixture of the file-engine tests: an in-memory store, a fake clock (no test waits for a
// back-off or back-pressure sleep), captured log lines, staging files in a temporary folder, and
// the process-wide settings a test changes put back afterwards.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "support/InMemoryBackend.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace dzrf_test {

// Open-mode values of the host interface.
enum : int {
    kRead = 1,
    kWrite = 2,
    kDelete = 3,
    kCreateReadWrite = 5,
    kSFILE = 0x100,
    kNative = 0x400,
    kDirect = 0x800,  // read-ahead control 2
    kAppend = 0x1000,
    kShare = 0x2000,
    kPersistentCache = 0x4000,
};


class EngineTest : public ::testing::Test {
protected:
    void TearDown() override { DZBaseRemoteFile::m_giHEADInfoErrorCounter = 0; }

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

    bool WasLogged(int level, const std::string& text) const
    {
        for (const LogLine& line : m_oLog.lines())
            if (line.level == level && line.text == text)
                return true;
        return false;
    }
    bool WasLoggedContaining(const std::string& part) const { return !m_oLog.matching(part).empty(); }

    FakeClock m_oClock;
    TempDir m_oWork;
    LogCapture m_oLog;

private:
    ScopedSetting<int32_t> m_oCheckETag{DZBaseRemoteFile::m_giCheckETag};
    ScopedSetting<int32_t> m_oEnablePageMode{DZBaseRemoteFile::m_giEnablePageMode};
    ScopedSetting<int32_t> m_oPageModeKB{DZBaseRemoteFile::m_giPageModeSubFileSizeKB};
    ScopedSetting<int32_t> m_oSkipHead{DZBaseRemoteFile::m_giSkipHeadSIZEFile};
    ScopedSetting<int32_t> m_oReconstruct{DZBaseRemoteFile::m_giReconstruct};
    ScopedSetting<int32_t> m_oMaxMemoryMB{SafeGuardedBuffer::m_giMaxAllocatedMemoryMB};
};

}  // namespace dzrf_test
