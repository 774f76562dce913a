#include "platform/DZClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Never destroyed: threads that outlive static destruction at exit (a summary thread stopped
// from a static destructor) still read the clock.
DZSystemClock& SystemClock()
{
    static DZSystemClock* const clock = new DZSystemClock;
    return *clock;
}

thread_local bool tBackgroundThread = false;

std::atomic<DZClock*>& CurrentClock()
{
    static std::atomic<DZClock*> clock{nullptr};
    return clock;
}

}  // namespace

DZClock& DZClock::instance()
{
    DZClock* clock = CurrentClock().load(std::memory_order_acquire);
    return clock ? *clock : SystemClock();
}

void DZClock::setInstance(DZClock* clock)
{
    CurrentClock().store(clock, std::memory_order_release);
}

void DZClock::MarkBackgroundThread()
{
    tBackgroundThread = true;
}

bool DZClock::IsBackgroundThread()
{
    return tBackgroundThread;
}

int64_t DZSystemClock::nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t DZSystemClock::nowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

void DZSystemClock::sleepMilliseconds(int64_t milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool DZClock::SleepMsWhile(int64_t milliseconds, const std::function<bool()>& keepWaiting)
{
    constexpr int64_t kRoundMs = 1000;
    for (int64_t left = milliseconds; left > 0; left -= kRoundMs) {
        if (!keepWaiting())
            return false;
        SleepMs(std::min(left, kRoundMs));
    }
    return keepWaiting();
}
