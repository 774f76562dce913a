#include "DZRemoteFile/SafeGuardedBuffer.h"

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "common/SpareGuardedBuffers.h"
#include "platform/DZClock.h"
#include "platform/DZSystemMemory.h"

#include <cstring>
#include <new>

DzCriticalSection SafeGuardedBuffer::m_gCriticalSection;
std::atomic<unsigned long> SafeGuardedBuffer::m_giTotalAllocatedSize{0};
std::atomic<int64_t> SafeGuardedBuffer::m_giTotalCount{0};
std::atomic<int32_t> SafeGuardedBuffer::m_giMaxAllocatedMemoryMB{0};
std::atomic<int32_t> SafeGuardedBuffer::m_giMinReservedSystemMemoryMB{0};

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kOneGiB = 1073741824;
constexpr uint64_t kTwoGiB = 2147483648;

uint32_t ReadWord(const char* at)
{
    uint32_t word;
    std::memcpy(&word, at, sizeof(word));
    return word;
}

void WriteWord(char* at, uint32_t word)
{
    std::memcpy(at, &word, sizeof(word));
}

// An owned buffer is one allocation: its payload starts a cache line in, with the head guard
// word just before it and the tail guard word just after it. Payloads of a huge page or more
// come straight from the system on huge pages (DZSystemMemory::mapLarge).
constexpr size_t kPayloadOffset = 64;

size_t AllocationBytes(unsigned long size)
{
    return kPayloadOffset + size + 4;
}

bool IsLarge(unsigned long size)
{
    return size >= DZSystemMemory::kHugePageBytes;
}

// Whether the cap of guarded memory and the reserve of free memory leave room for size more bytes.
bool FitsInMemory(unsigned long size)
{
    const int32_t capMB = SafeGuardedBuffer::m_giMaxAllocatedMemoryMB.load();
    if (capMB > 0 && SafeGuardedBuffer::m_giTotalAllocatedSize.load() + size >= static_cast<uint64_t>(capMB) * kMiB)
        return false;
    const int32_t reserveMB = SafeGuardedBuffer::m_giMinReservedSystemMemoryMB.load();
    uint64_t reserve = static_cast<uint64_t>(static_cast<int64_t>(reserveMB)) * kMiB;
    if (reserve == 0) {
        reserve = SafeGuardedBuffer::GetSystemMemory() / 5;
        if (reserve < kOneGiB)
            reserve = kOneGiB;
        if (reserve > kTwoGiB)
            reserve = kTwoGiB;
    }
    return reserve + size < SafeGuardedBuffer::GetAvailableMemory();
}

}  // namespace

SafeGuardedBuffer::SafeGuardedBuffer(unsigned long size)
{
    char* allocation;
    if (IsLarge(size)) {
        allocation = static_cast<char*>(DZSystemMemory::mapLarge(AllocationBytes(size)));
        if (allocation == nullptr)
            throw std::bad_alloc();
    } else {
        allocation = new char[AllocationBytes(size)];
    }
    // m_pBuffer is the head guard word; the payload follows it.
    m_pBuffer = allocation + kPayloadOffset - 4;
    m_ulBufferSize = size;
    UpdateTotalAllocatedSize(size, false);
    m_bOwnBuffer = true;
    Reset();
}

SafeGuardedBuffer::SafeGuardedBuffer(char* data, unsigned long size) : m_pBuffer(data), m_ulBufferSize(size) {}

SafeGuardedBuffer::~SafeGuardedBuffer()
{
    if (m_bOwnBuffer && m_pBuffer) {
        char* const allocation = m_pBuffer + 4 - kPayloadOffset;
        if (IsLarge(m_ulBufferSize))
            DZSystemMemory::releaseLarge(allocation, AllocationBytes(m_ulBufferSize));
        else
            delete[] allocation;
        UpdateTotalAllocatedSize(m_ulBufferSize, true);
    }
    m_pBuffer = nullptr;
    m_ulBufferSize = 0;
}

bool SafeGuardedBuffer::Verify() const
{
    if (!m_bOwnBuffer || !m_pBuffer)
        return true;
    const uint32_t head = ReadWord(m_pBuffer);
    const uint32_t tail = ReadWord(m_pBuffer + 4 + m_ulBufferSize);
    if (head == kGuardWord && tail == kGuardWord)
        return true;
    DZBaseRemoteFile::LogMessage(-1, -1,
                                 "Safeguard mismatched, should be " + std::to_string(kGuardWord) + " but got " +
                                     std::to_string(head) + " " + std::to_string(tail));
    return false;
}

void SafeGuardedBuffer::Reset()
{
    if (!m_bOwnBuffer || !m_pBuffer)
        return;
    WriteWord(m_pBuffer + 4 + m_ulBufferSize, kGuardWord);
    WriteWord(m_pBuffer, kGuardWord);
}

bool SafeGuardedBuffer::IsSufficientMemory(unsigned long size)
{
    if (FitsInMemory(size))
        return true;
    // Spare buffers are memory kept only while nothing else wants it.
    return SpareGuardedBuffers::Release() > 0 && FitsInMemory(size);
}

unsigned long SafeGuardedBuffer::GetSystemMemory()
{
    return DZSystemMemory::physicalBytes();
}

unsigned long SafeGuardedBuffer::GetAvailableMemory()
{
    return DZSystemMemory::availableBytes();
}

void SafeGuardedBuffer::UpdateTotalAllocatedSize(unsigned long size, bool free)
{
    static int64_t tTimestamp = 0;
    DzCriticalSectionLock lock(&m_gCriticalSection);
    if (!free) {
        m_giTotalAllocatedSize += size;
        ++m_giTotalCount;
    } else {
        if (size > m_giTotalAllocatedSize.load()) {
            DZBaseRemoteFile::LogMessage(1, -1,
                                         "SafeGuardedBuffer() attempts to free the memory more than total allocated "
                                         "memeory, set total allocated size to 0");
            m_giTotalAllocatedSize = 0;
        } else {
            m_giTotalAllocatedSize -= size;
        }
        --m_giTotalCount;
    }
    const int64_t now = DZClock::Now();
    if (now > tTimestamp + 300) {
        DZBaseRemoteFile::ActivityLogMessage(
            1, -1,
            "Current allocated memory = " + std::to_string(m_giTotalAllocatedSize.load()) +
                ", count = " + std::to_string(m_giTotalCount.load()) +
                ", System free memory = " + std::to_string(GetAvailableMemory()) +
                ", total memory = " + std::to_string(GetSystemMemory()));
        tTimestamp = now;
    }
}
