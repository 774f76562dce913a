#pragma once
// A heap buffer for one sub-file of data, with a guard word before and after the payload so that
// an overrun is caught before the data leaves the process. Owned buffers are counted process-wide
// against a cap and a reserve of free memory; a buffer may also wrap caller memory (no guards,
// not counted). One buffer is used by one thread at a time.

#include "DZRemoteFile/DzCriticalSection.h"

#include <atomic>
#include <cstdint>

class SafeGuardedBuffer {
public:
    static constexpr uint32_t kGuardWord = 0xDCBAABCD;

    explicit SafeGuardedBuffer(unsigned long size);
    SafeGuardedBuffer(char* data, unsigned long size);
    ~SafeGuardedBuffer();
    SafeGuardedBuffer(const SafeGuardedBuffer&) = delete;
    SafeGuardedBuffer& operator=(const SafeGuardedBuffer&) = delete;

    char* GetBuffer() const { return m_bOwnBuffer && m_pBuffer ? m_pBuffer + 4 : m_pBuffer; }
    unsigned long GetBufferSize() const { return m_ulBufferSize; }
    // False for a buffer that wraps its caller's memory.
    bool IsOwned() const { return m_bOwnBuffer; }
    bool Verify() const;
    void Reset();

    static bool IsSufficientMemory(unsigned long size);
    static unsigned long GetTotalAllocatedSize() { return m_giTotalAllocatedSize.load(); }
    static unsigned long GetSystemMemory();
    static unsigned long GetAvailableMemory();
    static void UpdateTotalAllocatedSize(unsigned long size, bool free);

    static DzCriticalSection m_gCriticalSection;
    static std::atomic<unsigned long> m_giTotalAllocatedSize;
    static std::atomic<int64_t> m_giTotalCount;
    static std::atomic<int32_t> m_giMaxAllocatedMemoryMB;
    static std::atomic<int32_t> m_giMinReservedSystemMemoryMB;

private:
    char* m_pBuffer = nullptr;
    unsigned long m_ulBufferSize = 0;
    bool m_bOwnBuffer = false;
};
