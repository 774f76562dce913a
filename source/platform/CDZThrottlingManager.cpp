#include "platform/CDZThrottlingManager.h"

int CDZThrottlingManager::Initialize(const std::string& name, int, int)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (name.empty() || m_bInitialized)
        return -1;
    m_bInitialized = true;
    return 0;
}

void CDZThrottlingManager::Uninitialize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bInitialized = false;
    m_Streams.clear();
}

uint64_t CDZThrottlingManager::RegisterStream(const _TMSRegParams&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bInitialized)
        return kNoStream;
    const uint64_t stream = m_ullNextStream++;
    m_Streams.insert(stream);
    return stream;
}

void CDZThrottlingManager::UnregisterStream(uint64_t stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Streams.erase(stream);
}

int CDZThrottlingManager::GetThroughputRate(uint64_t stream, unsigned long long, unsigned int& rate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    rate = 0;
    if (m_Streams.count(stream) == 0)
        return -1;
    const uint64_t streams = m_Streams.size();
    rate = static_cast<unsigned int>((m_uiMaxThroughput + streams - 1) / streams);
    return 0;
}

unsigned int CDZThrottlingManager::GetComputerThroughput() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uiMaxThroughput;
}

int CDZThrottlingManager::SetComputerMaxThroghput(unsigned int mbPerHour)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uiMaxThroughput = mbPerHour;
    return 0;
}
