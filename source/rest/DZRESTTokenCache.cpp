// The process-wide token caches of the backend classes and the road of a request to its token.

#include "DZRemoteFile/DZRESTTokenCache.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "platform/DZClock.h"
#include "DZRemoteFile/DzcHash.h"

namespace {

std::string Field(const std::string& text)
{
    return std::to_string(text.size()) + ":" + text;
}

uint64_t Now()
{
    const int64_t now = DZClock::Now();
    return now > 0 ? static_cast<uint64_t>(now) : 0;
}

}  // namespace

std::string DZRESTTokenCache::Key(const std::string& server, const std::string& account, const std::string& audience,
                                  const std::string& secret)
{
    const DzcBucket digest = DzcHash::digest(DzcHash::SHA256, secret.data(), secret.size());
    return Field(server) + Field(account) + Field(audience) +
           HexEncode(digest.getData(), static_cast<int>(digest.getSize()));
}

bool DZRESTTokenCache::Find(const std::string& key, uint64_t now, TokenInfo& info)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Entries.find(key);
    if (found == m_Entries.end())
        return false;
    const bool stale = found->second.m_ullExpiry != 0 ? found->second.IsStale(now) : !m_bShareUnknownExpiry;
    if (stale) {
        m_Entries.erase(found);
        return false;
    }
    info = found->second;
    return true;
}

void DZRESTTokenCache::Store(const std::string& key, const TokenInfo& info)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Entries[key] = info;
}

void DZRESTTokenCache::Drop(const std::string& key, const std::string& token)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Entries.find(key);
    if (found != m_Entries.end() && found->second.m_sToken == token)
        m_Entries.erase(found);
}

void DZRESTTokenCache::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Entries.clear();
}

size_t DZRESTTokenCache::Size() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Entries.size();
}

TokenInfo DZRESTObjectToken::CurrentInfo(const std::string& key, uint64_t now)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_oInfo.m_ullExpiry != 0 && m_oInfo.IsStale(now))
        m_oInfo = TokenInfo();
    return m_sKey == key ? m_oInfo : TokenInfo();
}

std::string DZRESTObjectToken::Current(const std::string& key, uint64_t now)
{
    return CurrentInfo(key, now).m_sToken;
}

TokenInfo DZRESTObjectToken::HeldInfo(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_sKey == key ? m_oInfo : TokenInfo();
}

std::string DZRESTObjectToken::Held(const std::string& key) const
{
    return HeldInfo(key).m_sToken;
}

void DZRESTObjectToken::Set(const std::string& key, const TokenInfo& info)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_sKey = key;
    m_oInfo = info;
}

void DZRESTObjectToken::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_sKey.clear();
    m_oInfo = TokenInfo();
}

void DZRESTObjectToken::Drop(const std::string& token)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!token.empty() && m_oInfo.m_sToken == token)
        m_oInfo = TokenInfo();
}

TokenInfo DZRESTObjectToken::Get() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_oInfo;
}

TokenInfo ObtainTokenInfo(DZRESTTokenCache& cache, DZRESTObjectToken& held, const std::string& key, bool useCache,
                          const std::function<bool(TokenInfo& info)>& fetch)
{
    TokenInfo info = held.CurrentInfo(key, Now());
    if (!info.m_sToken.empty())
        return info;
    if (useCache && cache.Find(key, Now(), info)) {
        held.Set(key, info);
        return info;
    }

    DzCriticalSectionLock fetchLock(cache.FetchLock());
    // Another thread of this object, or another object of the key, may have fetched one while
    // this one waited: one fetch serves them all.
    info = held.HeldInfo(key);
    if (!info.m_sToken.empty())
        return info;
    if (useCache && cache.Find(key, Now(), info)) {
        held.Set(key, info);
        return info;
    }
    TokenInfo fetched;
    if (!fetch(fetched) || fetched.m_sToken.empty())
        return TokenInfo();
    held.Set(key, fetched);
    cache.Store(key, fetched);
    return fetched;
}

std::string ObtainToken(DZRESTTokenCache& cache, DZRESTObjectToken& held, const std::string& key, bool useCache,
                        const std::function<bool(TokenInfo& info)>& fetch)
{
    return ObtainTokenInfo(cache, held, key, useCache, fetch).m_sToken;
}
