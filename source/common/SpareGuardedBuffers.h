#pragma once
// Large guarded buffers that closed files gave back, kept for the next piece of the same size:
// a run of files then stages and caches in memory that is already mapped and touched, instead of
// mapping, faulting in and zeroing fresh memory for every file.
//
// Spares stay counted as allocated by SafeGuardedBuffer, are bounded in bytes, are given up
// before SafeGuardedBuffer::IsSufficientMemory would refuse a buffer, and go when the last
// remote-file object goes (or at DZBaseRemoteFile::Destroy). Every function is thread-safe.

#include <cstdint>
#include <vector>

class SafeGuardedBuffer;

class SpareGuardedBuffers {
public:
    // Smaller buffers come cheaply from the heap and are not kept.
    static constexpr uint64_t kMinSpareBytes = 1048576;
    static constexpr uint64_t kMaxSpareBytes = 536870912;

    // A buffer of exactly `size` payload bytes: a spare when one has that size, else a new one
    // when SafeGuardedBuffer::IsSufficientMemory allows it, else null. A failed allocation throws
    // what the allocation threw.
    static SafeGuardedBuffer* Take(unsigned long size);

    // Takes ownership of owned buffers: each one large enough and with sound guards is kept while
    // the spares stay within their bound and memory is not short; the others are deleted.
    static void Give(SafeGuardedBuffer* buffer) noexcept;
    static void Give(const std::vector<SafeGuardedBuffer*>& buffers) noexcept;

    // Deletes every spare and returns the bytes given up.
    static uint64_t Release();
    static uint64_t Bytes();

    // Remote-file objects alive; when the last one goes, the spares are released.
    static void AddUser();
    static void RemoveUser();
};
