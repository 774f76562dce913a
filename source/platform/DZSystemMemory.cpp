#include "platform/DZSystemMemory.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::mutex& ProviderMutex()
{
    static std::mutex mutex;
    return mutex;
}

DZSystemMemory::Provider& CurrentProvider()
{
    static DZSystemMemory::Provider provider;
    return provider;
}

std::atomic<uint64_t>& CachedPhysical()
{
    static std::atomic<uint64_t> bytes{0};
    return bytes;
}

uint64_t MachinePhysicalBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

uint64_t MachineAvailableBytes()
{
    if (std::FILE* meminfo = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        while (std::fgets(line, sizeof(line), meminfo)) {
            unsigned long long kib = 0;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                std::fclose(meminfo);
                return static_cast<uint64_t>(kib) * 1024;
            }
        }
        std::fclose(meminfo);
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

}  // namespace

uint64_t DZSystemMemory::physicalBytes()
{
    uint64_t cached = CachedPhysical().load();
    if (cached != 0)
        return cached;
    {
        std::lock_guard<std::mutex> lock(ProviderMutex());
        cached = CurrentProvider() ? CurrentProvider()().physicalBytes : MachinePhysicalBytes();
    }
    CachedPhysical().store(cached);
    return cached;
}

uint64_t DZSystemMemory::availableBytes()
{
    {
        std::lock_guard<std::mutex> lock(ProviderMutex());
        if (CurrentProvider())
            return CurrentProvider()().availableBytes;
    }
    return MachineAvailableBytes();
}

void DZSystemMemory::setProvider(Provider provider)
{
    std::lock_guard<std::mutex> lock(ProviderMutex());
    CurrentProvider() = std::move(provider);
    CachedPhysical().store(0);
}

void* DZSystemMemory::mapLarge(size_t bytes)
{
    // A huge page more than asked, then the unaligned ends given back.
    const size_t span = bytes + kHugePageBytes;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    char* const start = static_cast<char*>(mapped);
    const uintptr_t address = reinterpret_cast<uintptr_t>(start);
    char* const aligned = start + ((kHugePageBytes - address % kHugePageBytes) % kHugePageBytes);
    if (aligned > start)
        munmap(start, static_cast<size_t>(aligned - start));
    const size_t pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t kept = (bytes + pageBytes - 1) / pageBytes * pageBytes;
    char* const end = start + span;
    if (aligned + kept < end)
        munmap(aligned + kept, static_cast<size_t>(end - (aligned + kept)));
    // Only a hint: without huge pages the memory is as good, only slower to fault in.
    (void)madvise(aligned, kept, MADV_HUGEPAGE);
    return aligned;
}

void DZSystemMemory::releaseLarge(void* memory, size_t bytes)
{
    if (memory == nullptr)
        return;
    const size_t pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    munmap(memory, (bytes + pageBytes - 1) / pageBytes * pageBytes);
}
