#pragma once
// A lock with a condition. The lock is recursive for callers that re-enter it, but wait() must be
// called with the monitor entered exactly once, or other threads could never enter it.

#include <chrono>
#include <condition_variable>
#include <mutex>

class DzMonitor {
public:
    enum WaitResult { WAIT_SIGNALED = 0, WAIT_TIMEOUT = 1 };

    DzMonitor() = default;
    DzMonitor(const DzMonitor&) = delete;
    DzMonitor& operator=(const DzMonitor&) = delete;

    void enter() { m_mutex.lock(); }
    void leave() { m_mutex.unlock(); }
    void broadcast() { m_condition.notify_all(); }

    // Waits, with the monitor entered, for a broadcast or at most the given time (negative:
    // no limit). Wake-ups can be spurious: callers re-check their condition.
    int wait(long milliseconds)
    {
        std::unique_lock<std::recursive_mutex> lock(m_mutex, std::adopt_lock);
        int result = WAIT_SIGNALED;
        if (milliseconds < 0)
            m_condition.wait(lock);
        else if (m_condition.wait_for(lock, std::chrono::milliseconds(milliseconds)) == std::cv_status::timeout)
            result = WAIT_TIMEOUT;
        lock.release();
        return result;
    }

private:
    std::recursive_mutex m_mutex;
    std::condition_variable_any m_condition;
};

class DzMonitorLock {
public:
    explicit DzMonitorLock(DzMonitor* monitor) : m_pMonitor(monitor)
    {
        if (m_pMonitor)
            m_pMonitor->enter();
    }
    explicit DzMonitorLock(DzMonitor& monitor) : DzMonitorLock(&monitor) {}
    ~DzMonitorLock()
    {
        if (m_pMonitor)
            m_pMonitor->leave();
    }
    DzMonitorLock(const DzMonitorLock&) = delete;
    DzMonitorLock& operator=(const DzMonitorLock&) = delete;

private:
    DzMonitor* m_pMonitor;
};

// One int behind a monitor. Every change broadcasts, so waiters re-check the value.
class DzSafeFlags : public DzMonitor {
public:
    explicit DzSafeFlags(int value = 0) : m_iValue(value) {}

    operator int()
    {
        DzMonitorLock lock(this);
        return m_iValue;
    }
    DzSafeFlags& operator=(int value)
    {
        DzMonitorLock lock(this);
        m_iValue = value;
        broadcast();
        return *this;
    }
    DzSafeFlags& operator+=(int delta)
    {
        DzMonitorLock lock(this);
        m_iValue += delta;
        broadcast();
        return *this;
    }
    int operator++()
    {
        DzMonitorLock lock(this);
        broadcast();
        return ++m_iValue;
    }
    int operator--()
    {
        DzMonitorLock lock(this);
        broadcast();
        return --m_iValue;
    }

    // Waits until the predicate holds for the value or the time runs out (negative: no limit).
    // Returns whether the predicate held.
    template <typename Predicate>
    bool waitFor(Predicate predicate, long milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        DzMonitorLock lock(this);
        while (!predicate(m_iValue)) {
            if (milliseconds < 0) {
                wait(-1);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            wait(static_cast<long>(left));
        }
        return true;
    }

private:
    int m_iValue;
};
