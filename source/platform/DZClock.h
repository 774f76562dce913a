#pragma once
// The one clock and sleeper behind every retry, back-off, expiry, restore, statistics and
// settings-refresh wait. Tests install a fake that moves time forward instead of sleeping.

#include <cstdint>
#include <functional>

class DZClock {
public:
    virtual ~DZClock() = default;
    virtual int64_t nowSeconds() = 0;      // seconds since the epoch, UTC
    virtual int64_t nowMilliseconds() = 0;  // milliseconds since the epoch, UTC
    virtual void sleepMilliseconds(int64_t milliseconds) = 0;

    // The clock in use; the system clock unless a test installed another. Null restores it.
    static DZClock& instance();
    static void setInstance(DZClock* clock);

    static int64_t Now() { return instance().nowSeconds(); }
    static int64_t NowMs() { return instance().nowMilliseconds(); }
    static void SleepMs(int64_t milliseconds) { instance().sleepMilliseconds(milliseconds); }
    // A wait its caller may call off: slept in rounds of at most a second while keepWaiting says
    // so, so that a stopped object ends within a round. False when it was called off.
    static bool SleepMsWhile(int64_t milliseconds, const std::function<bool()>& keepWaiting);

    // A long-lived periodic thread (the request-statistics thread) marks itself once. A test
    // clock lets such a thread wait for test time to pass instead of moving it forward.
    static void MarkBackgroundThread();
    static bool IsBackgroundThread();
};

class DZSystemClock : public DZClock {
public:
    int64_t nowSeconds() override;
    int64_t nowMilliseconds() override;
    void sleepMilliseconds(int64_t milliseconds) override;
};
