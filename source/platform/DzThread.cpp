#include "DZRemoteFile/DzThread.h"

#include "DZRemoteFile/EvDebug.h"

#include <algorithm>
#include <chrono>
#include <exception>

DzThread::~DzThread()
{
    join();
}

bool DzThread::create(DzThreadFunction function, void* argument)
{
    if (m_thread.joinable() || function == nullptr)
        return false;
    try {
        m_thread = std::thread(function, argument);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void DzThread::join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

DzThreadPool::~DzThreadPool()
{
    waitForAllThreads(true, true, true, -1);
    std::deque<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
        threads.swap(m_threads);
    }
    m_workAvailable.notify_all();
    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();
}

bool DzThreadPool::initThreadPool(const std::string& name, int idleSeconds, int, int maxCount, int)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sName = name;
    m_iIdleSeconds = idleSeconds > 0 ? idleSeconds : 300;
    m_iMaxCount = std::max(1, maxCount);
    m_bInitialized = true;
    m_bStopping = false;
    return true;
}

bool DzThreadPool::isInitialized() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bInitialized;
}

bool DzThreadPool::doWork(DzThreadFunction function, void* argument)
{
    if (function == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bInitialized || m_bStopping)
        return false;
    m_tasks.push_back(Task{function, argument});
    startWorkersLocked();
    m_workAvailable.notify_one();
    return true;
}

void DzThreadPool::startWorkersLocked()
{
    // Workers that ended on idle time or after a shrink have released the lock for good.
    for (const auto& id : m_finished) {
        auto it = std::find_if(m_threads.begin(), m_threads.end(),
                               [&id](const std::thread& t) { return t.get_id() == id; });
        if (it != m_threads.end()) {
            it->join();
            m_threads.erase(it);
        }
    }
    m_finished.clear();

    const int idle = m_iThreadCount - m_iBusyCount;
    const int wanted = static_cast<int>(m_tasks.size()) - idle;
    for (int i = 0; i < wanted && m_iThreadCount < m_iMaxCount; ++i) {
        m_threads.emplace_back(&DzThreadPool::workerLoop, this);
        ++m_iThreadCount;
    }
}

void DzThreadPool::workerLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const bool woken = m_workAvailable.wait_for(lock, std::chrono::seconds(m_iIdleSeconds), [this] {
            return m_bStopping || m_iThreadCount > m_iMaxCount || !m_tasks.empty();
        });
        if (!woken || m_iThreadCount > m_iMaxCount || (m_bStopping && m_tasks.empty())) {
            --m_iThreadCount;
            m_finished.push_back(std::this_thread::get_id());
            m_stateChanged.notify_all();
            return;
        }
        Task task = m_tasks.front();
        m_tasks.pop_front();
        ++m_iBusyCount;
        lock.unlock();
        try {
            task.function(task.argument);
        } catch (const std::exception& e) {
            EvDebug::defaultLogger().debugLvl(1, -1, "Thread pool %s: task ended with exception: %s",
                                              m_sName.c_str(), e.what());
        } catch (...) {
            EvDebug::defaultLogger().debugLvl(1, -1, "Thread pool %s: task ended with an unknown exception",
                                              m_sName.c_str());
        }
        lock.lock();
        --m_iBusyCount;
        m_stateChanged.notify_all();
    }
}

int DzThreadPool::getMaxCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iMaxCount;
}

void DzThreadPool::setMaxCount(int maxCount)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iMaxCount = std::max(1, maxCount);
    startWorkersLocked();
    m_workAvailable.notify_all();
}

int DzThreadPool::getTotalWorkerListCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_tasks.size()) + m_iBusyCount;
}

int DzThreadPool::getReadyWorksCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_tasks.size());
}

int DzThreadPool::getCurrentThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iThreadCount;
}

int DzThreadPool::getCurrentBusyThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iBusyCount;
}

int DzThreadPool::getCurrentAvailableThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::max(0, m_iMaxCount - m_iBusyCount);
}

bool DzThreadPool::waitForAllThreads(bool, bool, bool, long milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto done = [this] { return m_tasks.empty() && m_iBusyCount == 0; };
    if (milliseconds < 0) {
        m_stateChanged.wait(lock, done);
        return true;
    }
    return m_stateChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
}
