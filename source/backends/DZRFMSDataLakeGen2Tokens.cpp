// Data Lake bearer tokens (credential kinds 2 to 4): kept per object until 60 seconds before they
// expire, fetched through a short-lived Azure Blob object over the same account, whose token
// function knows every kind and shares its process-wide token cache. Fetches of the class are
// serialised by the token lock; the token itself is read and written under the class lock.

#include "DZRemoteFile/DZRFMSDataLakeGen2.h"

#include "DZRemoteFile/DZRFMSAzure.h"
#include "platform/DZClock.h"

namespace {

// A token is stale this long before its expiry.
constexpr int64_t kTokenMarginSeconds = 60;

}  // namespace

std::string DZRFMSDataLakeGen2::GetSessionToken(bool useCache)
{
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const uint64_t staleFrom = static_cast<uint64_t>(DZClock::Now() + kTokenMarginSeconds);
        if (m_tTokenExpiry != 0 && static_cast<uint64_t>(m_tTokenExpiry) < staleFrom)
            m_sSessionToken.clear();
        if (!m_sSessionToken.empty())
            return m_sSessionToken;
    }

    static DzCriticalSection gCriticalSectionToken;
    DzCriticalSectionLock tokenLock(gCriticalSectionToken);
    {
        // Another thread of this object may have fetched it meanwhile.
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        if (!m_sSessionToken.empty())
            return m_sSessionToken;
    }

    DZRFMSAzure source(3, m_sAccountSpec, m_sAccountPassword, "", m_llJobID, 5);
    source.Init();
    // The fetch is this object's request: it is retried as this object's are.
    source.SetMaxRetry(m_iMaxRetry);
    const TokenInfo fetched = source.GetSessionTokenInfo(useCache);
    const std::string& token = fetched.m_sToken;
    if (token.empty()) {
        SetErrorCode(44207, "Failed to get the session token.");
        LogEventMessage(1, "DZRFMSAzure::GetSessionToken() - Error: " + GetLastErrorText());
        return token;
    }
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    m_sSessionToken = token;
    m_tTokenExpiry = static_cast<int64_t>(fetched.m_ullExpiry);
    return token;
}

void DZRFMSDataLakeGen2::DropRefusedToken(const std::string& token)
{
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        if (m_sSessionToken == token)
            m_sSessionToken.clear();
    }
    DZRFMSAzure source(3, m_sAccountSpec, m_sAccountPassword, "", m_llJobID, 5);
    source.Init();
    source.DropRefusedToken(token);
}
