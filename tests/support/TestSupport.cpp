/*
 * Holds the tools the tests share: a fake clock, scoped replacements for process-wide state, and
 * helpers for text, files and child processes. The scoped classes change something global in the
 * constructor and undo it in the destructor, so their lifetime marks the stretch of a test in
 * which the change holds. FakeClock is the one with threads to mind: foreground sleeps move its
 * time at once, while background sleeps are counted and paused under its mutex, and its destructor
 * waits for them to leave.
 */
#include "support/TestSupport.h"

#include "request/DZRFRequestStat.h"

#include <openssl/evp.h>
#include <sys/resource.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    // A background thread may still be inside sleepMilliseconds, using the mutex and the condition
    // variable. Closing ends its pause early, and the wait, which releases the mutex meanwhile,
    // lasts until the last sleeper has counted itself out.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bClosing = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_iBackgroundSleepers == 0; });
}

void FakeClock::sleepMilliseconds(int64_t milliseconds)
{
    if (DZClock::IsBackgroundThread()) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counted when the sleep begins, and the notification below wakes waitForBackgroundSleeps
        // to look at the new count.
        ++m_llBackgroundSleeps;
        ++m_iBackgroundSleepers;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::milliseconds(2), [this] { return m_bClosing; });
        --m_iBackgroundSleepers;
        m_changed.notify_all();
        return;
    }
    // A sleep of 1500 moves the clock and the slept total by 1500 each, whereas advanceSeconds
    // moves only the clock. Zero and negative sleeps change nothing.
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
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, which then holds the folder's real path.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_sPath = pattern;
}

TempDir::~TempDir()
{
    // With an error code given, a folder that cannot be removed does not throw out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_sPath, ignored);
}

int64_t LocalEpochSeconds(int year, int month, int day, int hour, int minute, int second)
{
    tm fields{};
    // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. A daylight
    // saving flag of -1 leaves that question to mktime.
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
    // The old value is copied before setenv, which may invalidate the pointer. m_bHad tells a
    // variable that was set but empty from one that was not set, which must be unset again.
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

std::string PercentDecode(const std::string& text, bool form)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text; otherwise the percent sign is kept as it is. For
        // "a%2Fb" the digits "2F" give "/", and the index skips them. Output is not scanned again,
        // so "%252F" gives "%2F", and "%2B" stays a plus sign even in a form.
        if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += form && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::string HexText(const std::string& bytes)
{
    static const char* hex = "0123456789abcdef";
    std::string text;
    // Unsigned, because a negative char would index outside the digits. The byte 0xAF gives 10 and
    // 15, so "af".
    for (const unsigned char c : bytes) {
        text += hex[c >> 4];
        text += hex[c & 15];
    }
    return text;
}

std::string Md5Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return HexText(std::string(reinterpret_cast<const char*>(digest), length));
}

std::string RunProgramOutput(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                             int& status)
{
    // Stays -1 on each early return and for a child ended by a signal.
    status = -1;
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
        variables.emplace_back(*entry);
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // These pointers refer to the strings in variables, which must not grow from here on, since
    // growth could move them.
    std::vector<char*> envp;
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed before reading, or the read below would
    // never see the end of the output.
    close(pipeEnds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t got = 0;
        // The output is drained before waitpid: a child that fills the pipe blocks until someone
        // reads, and waiting for it first would hang both. An interrupted read is tried again.
        while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0)
                output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    if (spawned != 0)
        return output;
    int exit = 0;
    while (waitpid(child, &exit, 0) < 0)
        if (errno != EINTR)
            return output;
    if (WIFEXITED(exit))
        status = WEXITSTATUS(exit);
    return output;
}

int RefusingPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then
    // reports. As listen is not called, the socket takes no connections.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string Pattern(size_t size, uint32_t seed)
{
    std::string data(size, '\0');
    uint32_t x = 2166136261u ^ seed;
    for (char& c : data) {
        // The arithmetic wraps at 32 bits. The top byte is used because the low bits of such a
        // generator repeat after very short cycles. With one seed, shorter data is a prefix of
        // longer data.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

std::string ReadWholeFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, just as an empty file does.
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

bool MakeFolderChain(const std::string& folder, const std::string& segment, int depth, const std::string& file)
{
    // An O_PATH descriptor is enough as a base for the mkdirat and openat calls. With depth 0 the
    // file goes straight into folder.
    int current = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int step = 0; step < depth && current >= 0; ++step) {
        // A segment that already exists fails too. The new folder is opened before the current
        // descriptor is closed, and a result of -1 ends the loop; folders made until then remain.
        const int next = ::mkdirat(current, segment.c_str(), 0777) == 0
                             ? ::openat(current, segment.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(current);
        current = next;
    }
    if (current < 0)
        return false;
    const int made = ::openat(current, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::close(current);
    if (made < 0)
        return false;
    ::close(made);
    return true;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_ullSavedLimit = limit.rlim_cur;
    // Ignored before the limit is lowered, because the signal's default action ends the process.
    // The destructor goes the other way round: limit first, then handler.
    m_pPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes, so an unprivileged process can raise it again afterwards. It
    // covers all files the process writes, logs and reports included.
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
