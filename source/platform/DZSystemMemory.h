#pragma once
// Physical and available memory of the machine. Tests install a provider with fixed figures.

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
};
