#pragma once
// Physical and available memory of the machine, and large buffers straight from the system.
// Tests install a provider with fixed figures.

#include <cstddef>
#include <cstdint>
#include <functional>

class DZSystemMemory {
public:
    struct Figures {
        uint64_t physicalBytes;
        uint64_t availableBytes;
    };
    using Provider = std::function<Figures()>;

    // Physical memory, read once and cached.
    static uint64_t physicalBytes();
    // Memory available for new allocations now: MemAvailable of /proc/meminfo, which counts
    // reclaimable cache too (free pages alone would make a busy server look full).
    static uint64_t availableBytes();

    // Null restores the machine's figures. Clears the cached physical size.
    static void setProvider(Provider provider);

    // Zeroed memory of `bytes` bytes that starts on a huge-page boundary, with huge pages asked
    // for: a buffer of many megabytes is then faulted in by a few page faults instead of one per
    // 4 KiB page, which otherwise costs as much as copying into it. Null when the system has
    // none to give. Freed with releaseLarge and the same size.
    static void* mapLarge(size_t bytes);
    static void releaseLarge(void* memory, size_t bytes);
    static constexpr size_t kHugePageBytes = 2 * 1024 * 1024;
};
