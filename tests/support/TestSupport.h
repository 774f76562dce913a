#pragma once
// Test doubles shared by every test program.

#include "platform/DZClock.h"
#include "platform/DZPlatformInfo.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dzrf_test {

inline constexpr uint64_t kMiB = 1048576;
inline constexpr uint64_t kGiB = 1024 * kMiB;

// A clock that only moves when told to, or when someone sleeps on it. Installed while alive.
// Background threads (DZClock::MarkBackgroundThread) do not move it: their sleeps return after a
// short real pause without time passing, so their loops poll until the test advances the clock.
class FakeClock : public DZClock {
public:
    explicit FakeClock(int64_t startSeconds = 1700000000);
    ~FakeClock() override;

    int64_t nowSeconds() override { return m_llNowMs.load() / 1000; }
    int64_t nowMilliseconds() override { return m_llNowMs.load(); }
    void sleepMilliseconds(int64_t milliseconds) override;

    void advanceSeconds(int64_t seconds) { m_llNowMs += seconds * 1000; }
    int64_t totalSleptMs() const { return m_llSleptMs.load(); }

    // Sleeps begun by background threads so far, and a wait (up to 10 s) until there were at
    // least count of them. A background loop that sleeps twice after an advance has seen it.
    int64_t backgroundSleeps();
    bool waitForBackgroundSleeps(int64_t count);

private:
    std::atomic<int64_t> m_llNowMs;
    std::atomic<int64_t> m_llSleptMs{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_llBackgroundSleeps = 0;
    int m_iBackgroundSleepers = 0;
    bool m_bClosing = false;
};

// Installs an in-memory configuration store (with an instance name unless given "") while alive.
class ScopedConfigStore {
public:
    explicit ScopedConfigStore(const std::string& instanceName = "TestInstance");
    ~ScopedConfigStore();
    DZMemoryConfigStore& store() { return *m_pStore; }
    std::shared_ptr<DZMemoryConfigStore> shared() { return m_pStore; }

private:
    std::shared_ptr<DZMemoryConfigStore> m_pStore;
};

// Puts a process-wide setting back at the end of a scope, after giving it a value for the scope
// when one is given.
template <typename T>
class ScopedSetting {
public:
    explicit ScopedSetting(std::atomic<T>& setting) : m_rSetting(setting), m_Saved(setting.load()) {}
    ScopedSetting(std::atomic<T>& setting, T value) : ScopedSetting(setting) { m_rSetting = value; }
    ~ScopedSetting() { m_rSetting = m_Saved; }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    std::atomic<T>& m_rSetting;
    T m_Saved;
};

// A fresh folder under the system temporary folder, removed with its contents when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_sPath; }
    std::string file(const std::string& name) const { return m_sPath + "/" + name; }

private:
    std::string m_sPath;
};

// Epoch seconds of a local date and time (month 1-12), daylight saving time as the zone has it.
int64_t LocalEpochSeconds(int year, int month, int day, int hour, int minute, int second);

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_sName;
    std::string m_sOld;
    bool m_bHad = false;
};

// The bytes in lower-case hex.
std::string HexText(const std::string& bytes);

// The MD5 of the bytes in lower-case hex, computed by OpenSSL: the fakes' oracle.
std::string Md5Hex(const std::string& data);

// Bytes of a fixed pseudo-random sequence: the same size and seed give the same data.
std::string Pattern(size_t size, uint32_t seed);

// Percent-escapes decoded; "+" stays "+", except in form fields (form), where it stands for a blank.
std::string PercentDecode(const std::string& text, bool form = false);

// Runs a program (found on PATH) with its arguments and no shell between, with extra environment
// entries ("NAME=value"); gives its standard output, and its exit status in status (-1 when it
// did not run or did not exit).
std::string RunProgramOutput(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                             int& status);

// A loopback port on which nothing listens: connections to it are refused at once.
int RefusingPort();

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& contents);
// Makes in folder a chain of depth folders each named segment, and an empty file `file` at its
// end, each step from the descriptor of the step before: the chain's path may grow past what a
// path may be. False when a step failed.
bool MakeFolderChain(const std::string& folder, const std::string& segment, int depth, const std::string& file);

// While alive, no file of the process may grow beyond the given size: a full disk. The signal
// the kernel sends for it is ignored meanwhile, so a write past the limit fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    uint64_t m_ullSavedLimit = 0;
    void (*m_pPreviousHandler)(int) = nullptr;
};

}  // namespace dzrf_test
