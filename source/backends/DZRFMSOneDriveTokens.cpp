// OAuth 2.0 client-credential tokens of the Microsoft identity platform (its version 2.0 token
// endpoint of the tenant), kept by the object and shared through the class's cache. A token is
// stored with an expiry 60 seconds before the one the service states, so that, stale 60 seconds
// before that, it is replaced 120 seconds before it runs out.

#include "DZRemoteFile/DZRFMSOneDrive.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZClock.h"

#include <cstdlib>

namespace {

constexpr const char* kSafeCharacters = "-_.~";
constexpr int64_t kExpiryMargin = 60;

// The scope of the Graph service the server names: its scheme and host (the API version cut
// off) followed by "/.default", URL-encoded.
std::string GraphScope(const std::string& server)
{
    std::string scope = server.starts_with("http") ? server : "https://" + server;
    const size_t version = To_Lower(scope).find("/v1.0");
    if (version != std::string::npos)
        scope.erase(version);
    return urlEncodeUseSafeChar(scope + "/.default", kSafeCharacters);
}

}  // namespace

std::string DZRFMSOneDrive::TokenKey()
{
    return DZRESTTokenCache::Key(GetCurrentServer(), m_sAccountText, "", m_sAccountPassword);
}

std::string DZRFMSOneDrive::GetSessionToken(bool useCache)
{
    return ObtainToken(m_gCachedTokenList, m_oToken, TokenKey(), useCache,
                       [this](TokenInfo& info) { return GetSessionTokenOAUTH2(info); });
}

bool DZRFMSOneDrive::GetSessionTokenOAUTH2(TokenInfo& info)
{
    RequestInfo request;
    request.m_sHost = m_sAuthority;
    request.m_sKey = m_sTenant + "/oauth2/v2.0/token";
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_bSendCredentials = false;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    request.m_bReplyIsSecret = true;

    // Every field after the first starts a line of its own with "&".
    const std::string body = "client_id=" + urlEncodeUseSafeChar(m_sClientID, kSafeCharacters) + "\n&scope=" + GraphScope(GetCurrentServer()) +
                             "\n&grant_type=client_credentials" +
                             "\n&client_secret=" + urlEncodeUseSafeChar(m_sAccountPassword, kSafeCharacters);
    RESTObjectCallbackData reply;
    reply.SetUploadText(body);
    if (!SendRequest(request, &reply)) {
        LogEventMessage(3, "DZRFMSOneDrive::GetSessionTokenOAUTH2() - Error: " + GetLastErrorText());
        return false;
    }
    const std::string token = reply.MetaDataValue("sessiontoken");
    if (token.empty() || HasLineBreak(token)) {
        SetErrorCode(token.empty() ? 44207 : 44023, token.empty() ? "Failed to get the session token."
                                                                  : "The session token holds a line break.");
        return false;
    }
    info.m_sToken = token;
    info.m_ullExpiry = static_cast<uint64_t>(DZClock::Now() + atoll(reply.MetaDataValue("expiration").c_str()) -
                                             kExpiryMargin);
    return true;
}
