#pragma once
// Threads and named thread pools.
//
// A pool task is a plain function with one argument; the task owns its argument record and
// deletes it. A pool starts workers on demand up to its maximum count; idle workers end after the
// pool's idle time. The pool never lets an exception out of a task end a worker: it is logged.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

using DzThreadFunction = void (*)(void*);

class DzThread {
public:
    DzThread() = default;
    ~DzThread();
    DzThread(const DzThread&) = delete;
    DzThread& operator=(const DzThread&) = delete;

    bool create(DzThreadFunction function, void* argument);
    void join();
    bool isRunning() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
};

class DzThreadPool {
public:
    DzThreadPool() = default;
    ~DzThreadPool();
    DzThreadPool(const DzThreadPool&) = delete;
    DzThreadPool& operator=(const DzThreadPool&) = delete;

    // name, seconds an idle worker waits before it ends, reserved, maximum worker count, reserved.
    bool initThreadPool(const std::string& name, int idleSeconds, int reserved1, int maxCount, int reserved2);
    bool isInitialized() const;
    const std::string& getName() const { return m_sName; }

    // Queues one task. False when the pool is not initialised or is shutting down; the caller
    // then still owns the argument.
    bool doWork(DzThreadFunction function, void* argument);

    int getMaxCount() const;
    void setMaxCount(int maxCount);
    int getTotalWorkerListCount() const;  // tasks queued or running
    int getReadyWorksCount() const;       // tasks queued, not yet started
    int getCurrentThreadCount() const;
    int getCurrentBusyThreadCount() const;
    int getCurrentAvailableThreadCount() const;

    // Returns when no task is queued or running (at once on a pool never initialised), or when
    // the time runs out (negative: no limit). The flags are kept for callers' sake and ignored.
    bool waitForAllThreads(bool reserved1, bool reserved2, bool reserved3, long milliseconds);

private:
    struct Task {
        DzThreadFunction function;
        void* argument;
    };

    void workerLoop();
    void startWorkersLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_stateChanged;
    std::deque<Task> m_tasks;
    std::string m_sName;
    bool m_bInitialized = false;
    bool m_bStopping = false;
    int m_iIdleSeconds = 300;
    int m_iMaxCount = 1;
    int m_iThreadCount = 0;
    int m_iBusyCount = 0;
    std::deque<std::thread> m_threads;
    std::deque<std::thread::id> m_finished;
};
