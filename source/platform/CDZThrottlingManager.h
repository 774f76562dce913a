#pragma once
// Throughput manager: one overall budget in MB (2^20 bytes) per hour, shared out among the
// streams registered with this manager. The sharing is local to the process and to the manager
// object: every registered stream is granted an equal part of the budget (rounded up, so a
// budget above 0 never grants 0).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

// Stream registration record, filled by the caller.
struct _TMSRegParams {
    uint32_t m_uiJobId;         // low 32 bits of the job id
    uint32_t m_auiReserved[4];  // 0
    uint8_t m_ucKind;           // kind of stream
    char m_szStreamName[48];    // NUL-terminated
};
static_assert(offsetof(_TMSRegParams, m_auiReserved) == 4);
static_assert(offsetof(_TMSRegParams, m_ucKind) == 20);
static_assert(offsetof(_TMSRegParams, m_szStreamName) == 21);

class CDZThrottlingManager {
public:
    static constexpr uint64_t kNoStream = ~0ULL;

    CDZThrottlingManager() = default;
    CDZThrottlingManager(const CDZThrottlingManager&) = delete;
    CDZThrottlingManager& operator=(const CDZThrottlingManager&) = delete;

    // name: the instance the manager serves; kind: the direction it throttles. 0 on success;
    // -1 when the name is empty or the manager is already initialised.
    int Initialize(const std::string& name, int reserved, int kind);
    // Forgets every stream.
    void Uninitialize();

    // The new stream's id, or kNoStream when the manager is not initialised.
    uint64_t RegisterStream(const _TMSRegParams& params);
    void UnregisterStream(uint64_t stream);
    // The rate the stream may use now, in MB per hour (0 without a budget). 0 on success, -1 for
    // a stream that is not registered (rate then 0).
    int GetThroughputRate(uint64_t stream, unsigned long long totalBytes, unsigned int& rate);

    unsigned int GetComputerThroughput() const;
    int SetComputerMaxThroghput(unsigned int mbPerHour);

private:
    mutable std::mutex m_mutex;
    bool m_bInitialized = false;
    unsigned int m_uiMaxThroughput = 0;
    uint64_t m_ullNextStream = 1;
    std::set<uint64_t> m_Streams;
};
