#pragma once
// Per-job request statistics, summarised periodically by one thread.

#include <atomic>
#include <cstdint>

class DZRFRequestStat {
public:
    // Minutes between two summaries; 0 means 60.
    static inline std::atomic<int32_t> m_giCloudStatPeriodInMinutes{60};
    // Minutes after which the statistics of jobs without new requests are dropped; 0 means 1440.
    static inline std::atomic<int32_t> m_giCloudClearLogInMinutes{1440};
};
