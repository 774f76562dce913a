#pragma once
// dzrf_store_child (tests/tools/StoreChild.cpp) run in the background: a test waits for a line it
// prints, or for a state of the store it can see, and kills it there with SIGKILL.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dzrf_test {

class StoreChild {
public:
    // TYPE SERVER ROOT OPERATION NAME [...], as the tool takes them; environment holds
    // NAME=VALUE entries the child gets besides this process's.
    explicit StoreChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> all{DZRF_STORE_CHILD};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> entries = environment;
        std::vector<char*> envp;
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        for (char** entry = environ; *entry != nullptr; ++entry)
            envp.push_back(*entry);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        if (posix_spawn(&m_child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_child = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        m_iOutput = ends[0];
    }
    StoreChild(const StoreChild&) = delete;
    StoreChild& operator=(const StoreChild&) = delete;
    ~StoreChild()
    {
        Kill();
        if (m_iOutput >= 0)
            ::close(m_iOutput);
    }

    bool Started() const { return m_child > 0; }

    // Reads its output until a line starting with prefix, for a minute at most; false when it
    // ended or went silent first.
    bool WaitForLine(const std::string& prefix)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            for (size_t newline; (newline = m_sPending.find('\n')) != std::string::npos;) {
                const std::string line = m_sPending.substr(0, newline);
                m_sPending.erase(0, newline + 1);
                m_oLines.push_back(line);
                if (line.rfind(prefix, 0) == 0)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{m_iOutput, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[4096];
            const ssize_t got = ::read(m_iOutput, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            m_sPending.append(buffer, static_cast<size_t>(got));
        }
    }

    // Polls condition (every 200 microseconds, for a minute at most) and kills the child as soon
    // as it holds; false when it never did while the child ran.
    bool KillWhen(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) {
                Kill();
                return true;
            }
            int status = 0;
            if (::waitpid(m_child, &status, WNOHANG) == m_child) {
                m_child = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    void Kill()
    {
        if (m_child <= 0)
            return;
        ::kill(m_child, SIGKILL);
        int status = 0;
        ::waitpid(m_child, &status, 0);
        m_child = -1;
    }

    // Waits for its end: its exit status, or -1 when it was killed or could not be waited for.
    int Wait()
    {
        int status = 0;
        if (m_child <= 0 || ::waitpid(m_child, &status, 0) != m_child)
            return -1;
        m_child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The lines read so far.
    const std::vector<std::string>& Lines() const { return m_oLines; }

private:
    pid_t m_child = -1;
    int m_iOutput = -1;
    std::string m_sPending;
    std::vector<std::string> m_oLines;
};

}  // namespace dzrf_test
