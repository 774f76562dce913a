#include "DZRemoteFile/DzCriticalSection.h"
#include "DZRemoteFile/DzMonitor.h"
#include "DZRemoteFile/DzThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct CountingTask {
    std::atomic<int>* running;
    std::atomic<int>* peak;
    std::atomic<int>* done;
};

void RunCountingTask(void* argument)
{
    auto* task = static_cast<CountingTask*>(argument);
    const int now = ++*task->running;
    int seen = task->peak->load();
    while (now > seen && !task->peak->compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --*task->running;
    ++*task->done;
    delete task;  // the task owns its record
}

TEST(DzThreadPool, RunsEveryTaskWithinItsMaximumCount)
{
    DzThreadPool pool;
    ASSERT_TRUE(pool.initThreadPool("TestPool", 300, 0, 3, 0));
    std::atomic<int> running{0}, peak{0}, done{0};
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(pool.doWork(RunCountingTask, new CountingTask{&running, &peak, &done}));
    EXPECT_TRUE(pool.waitForAllThreads(true, true, true, -1));
    EXPECT_EQ(done.load(), 40);
    EXPECT_LE(peak.load(), 3);
    EXPECT_GE(peak.load(), 2);
    EXPECT_EQ(pool.getTotalWorkerListCount(), 0);
    EXPECT_EQ(pool.getCurrentBusyThreadCount(), 0);
}

TEST(DzThreadPool, MaximumCountChangesOnALivePool)
{
    DzThreadPool pool;
    pool.initThreadPool("Resized", 300, 0, 1, 0);
    std::atomic<int> running{0}, peak{0}, done{0};
    for (int i = 0; i < 10; ++i)
        pool.doWork(RunCountingTask, new CountingTask{&running, &peak, &done});
    pool.waitForAllThreads(true, true, true, -1);
    EXPECT_EQ(peak.load(), 1);

    pool.setMaxCount(4);
    EXPECT_EQ(pool.getMaxCount(), 4);
    peak = 0;
    for (int i = 0; i < 40; ++i)
        pool.doWork(RunCountingTask, new CountingTask{&running, &peak, &done});
    pool.waitForAllThreads(true, true, true, -1);
    EXPECT_EQ(done.load(), 50);
    EXPECT_GT(peak.load(), 1);
    EXPECT_LE(peak.load(), 4);
}

TEST(DzThreadPool, UninitialisedPoolRefusesWorkAndWaitsAtOnce)
{
    DzThreadPool pool;
    EXPECT_TRUE(pool.waitForAllThreads(true, true, true, -1));
    EXPECT_FALSE(pool.doWork(RunCountingTask, nullptr));
}

void ThrowingTask(void*)
{
    throw std::runtime_error("task failure");
}

void Increment(void* counter)
{
    ++*static_cast<std::atomic<int>*>(counter);
}

TEST(DzThreadPool, TaskExceptionDoesNotStopThePool)
{
    DzThreadPool pool;
    pool.initThreadPool("Throwing", 300, 0, 1, 0);
    std::atomic<int> counter{0};
    pool.doWork(ThrowingTask, nullptr);
    pool.doWork(Increment, &counter);
    pool.waitForAllThreads(true, true, true, -1);
    EXPECT_EQ(counter.load(), 1);
}

TEST(DzThreadPool, WaitWithTimeLimitReportsUnfinishedWork)
{
    DzThreadPool pool;
    pool.initThreadPool("Slow", 300, 0, 1, 0);
    DzSafeFlags gate(0);
    pool.doWork([](void* g) { static_cast<DzSafeFlags*>(g)->waitFor([](int v) { return v == 1; }, -1); }, &gate);
    EXPECT_FALSE(pool.waitForAllThreads(true, true, true, 20));
    gate = 1;
    EXPECT_TRUE(pool.waitForAllThreads(true, true, true, -1));
}

TEST(DzThread, RunsFunctionAndJoins)
{
    std::atomic<int> counter{0};
    DzThread thread;
    ASSERT_TRUE(thread.create(Increment, &counter));
    thread.join();
    EXPECT_EQ(counter.load(), 1);
    EXPECT_FALSE(thread.isRunning());
}

TEST(DzCriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    DzCriticalSection section;
    DzCriticalSectionLock outer(&section);
    {
        DzCriticalSectionLock inner(&section);  // same thread: no deadlock
    }
    bool otherGotIt = true;
    std::thread other([&] {
        otherGotIt = section.enter(false);
        if (otherGotIt)
            section.leave();
    });
    other.join();
    EXPECT_FALSE(otherGotIt);
}

TEST(DzCriticalSectionLock, NullSectionAndReset)
{
    DzCriticalSection first, second;
    DzCriticalSectionLock none(nullptr);
    DzCriticalSectionLock lock(&first);
    lock.resetCriticalSection(&second);
    std::thread other([&] {
        EXPECT_TRUE(first.enter(false));  // released by the reset
        first.leave();
        EXPECT_FALSE(second.enter(false));
    });
    other.join();
}

TEST(DzSafeFlags, WaitersSeeEveryChange)
{
    DzSafeFlags flags(0);
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&] {
            for (int j = 0; j < 100; ++j)
                ++flags;
        });
    EXPECT_TRUE(flags.waitFor([](int v) { return v == 800; }, 10000));
    for (auto& worker : workers)
        worker.join();
    flags += -800;
    EXPECT_EQ(static_cast<int>(flags), 0);
    EXPECT_FALSE(flags.waitFor([](int v) { return v == 1; }, 5));
}

TEST(DzMonitor, WaitTimesOutWithoutBroadcast)
{
    DzMonitor monitor;
    DzMonitorLock lock(&monitor);
    EXPECT_EQ(monitor.wait(5), DzMonitor::WAIT_TIMEOUT);
}

}  // namespace
