#include "platform/EvEvent.h"

#include "DZRemoteFile/EvDebug.h"

#include <atomic>

namespace {

std::atomic<EvEvent::Observer> gObserver{nullptr};

}  // namespace

void EvEvent::InfoEvent(uint32_t id, int64_t jobId, const std::string& text)
{
    EvDebug::defaultLogger().debugLvl(3, jobId, "Event %08X job %lld: %s", id, static_cast<long long>(jobId),
                                      text.c_str());
    if (Observer observer = gObserver.load(std::memory_order_acquire))
        observer(id, jobId, text);
}

void EvEvent::SetObserver(Observer observer)
{
    gObserver.store(observer, std::memory_order_release);
}
