#include "common/SpareGuardedBuffers.h"

#include "DZRemoteFile/SafeGuardedBuffer.h"

#include <map>
#include <mutex>

namespace {

struct Spares {
    std::mutex mutex;
    std::multimap<uint64_t, SafeGuardedBuffer*> bySize;
    uint64_t bytes = 0;
    int users = 0;
};

// Never destroyed: objects that outlive static destruction may still give buffers back.
Spares& TheSpares()
{
    static Spares* spares = new Spares;
    return *spares;
}

// Keeps one buffer as a spare or deletes it; `roomy` tells whether memory is not short.
void Keep(SafeGuardedBuffer* buffer, bool roomy) noexcept
{
    if (buffer == nullptr)
        return;
    const uint64_t size = buffer->GetBufferSize();
    // An overrun found here is logged by Verify; that buffer is not handed out again.
    // A buffer that wraps its caller's memory is never handed out again.
    bool kept = roomy && buffer->IsOwned() && size >= SpareGuardedBuffers::kMinSpareBytes && buffer->Verify();
    if (kept) {
        Spares& spares = TheSpares();
        std::lock_guard<std::mutex> lock(spares.mutex);
        kept = spares.users > 0 && spares.bytes + size <= SpareGuardedBuffers::kMaxSpareBytes;
        if (kept) {
            try {
                spares.bySize.emplace(size, buffer);
                spares.bytes += size;
            } catch (...) {
                kept = false;
            }
        }
    }
    if (!kept)
        delete buffer;
}

}  // namespace

SafeGuardedBuffer* SpareGuardedBuffers::Take(unsigned long size)
{
    Spares& spares = TheSpares();
    {
        std::lock_guard<std::mutex> lock(spares.mutex);
        const auto spare = spares.bySize.find(size);
        if (spare != spares.bySize.end()) {
            SafeGuardedBuffer* const buffer = spare->second;
            spares.bySize.erase(spare);
            spares.bytes -= size;
            return buffer;
        }
    }
    if (!SafeGuardedBuffer::IsSufficientMemory(size))
        return nullptr;
    return new SafeGuardedBuffer(size);
}

void SpareGuardedBuffers::Give(SafeGuardedBuffer* buffer) noexcept
{
    // Asked first: a tight memory gives up the spares there are and keeps no new ones.
    Keep(buffer, SafeGuardedBuffer::IsSufficientMemory(0));
}

void SpareGuardedBuffers::Give(const std::vector<SafeGuardedBuffer*>& buffers) noexcept
{
    if (buffers.empty())
        return;
    const bool roomy = SafeGuardedBuffer::IsSufficientMemory(0);
    for (SafeGuardedBuffer* buffer : buffers)
        Keep(buffer, roomy);
}

uint64_t SpareGuardedBuffers::Release()
{
    std::multimap<uint64_t, SafeGuardedBuffer*> released;
    uint64_t bytes;
    {
        Spares& spares = TheSpares();
        std::lock_guard<std::mutex> lock(spares.mutex);
        released.swap(spares.bySize);
        bytes = spares.bytes;
        spares.bytes = 0;
    }
    for (const auto& entry : released)
        delete entry.second;
    return bytes;
}

uint64_t SpareGuardedBuffers::Bytes()
{
    Spares& spares = TheSpares();
    std::lock_guard<std::mutex> lock(spares.mutex);
    return spares.bytes;
}

void SpareGuardedBuffers::AddUser()
{
    Spares& spares = TheSpares();
    std::lock_guard<std::mutex> lock(spares.mutex);
    ++spares.users;
}

void SpareGuardedBuffers::RemoveUser()
{
    bool last;
    {
        Spares& spares = TheSpares();
        std::lock_guard<std::mutex> lock(spares.mutex);
        last = --spares.users == 0;
    }
    if (last)
        Release();
}
