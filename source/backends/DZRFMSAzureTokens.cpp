// Bearer tokens of the credential kinds 2 to 4: the AD client-credentials grant, the virtual
// machine's managed identity from the instance-metadata service, and the host's
// cloud-authentication service. The object keeps its token; the class cache shares it with the
// other objects of the same server, account, audience and secret; one fetch runs at a time.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZClock.h"
#include "platform/DZCloudAuthLib.h"

#include <cstdlib>
#include <memory>

// A token of unknown lifetime (the cloud-authentication service may give one) is never handed to
// another object: no one could tell when it stops working.
DZRESTTokenCache DZRFMSAzure::m_gCachedTokenList(false);

namespace {

constexpr const char* kSafeCharacters = "-_.~";
constexpr const char* kIdentityEndpoint = "http://169.254.169.254/metadata/identity/oauth2/token";

}  // namespace

std::string DZRFMSAzure::TokenCacheKey()
{
    return DZRESTTokenCache::Key(GetCurrentServer(), m_sAccountSpec, m_sTokenResource, m_sAccountPassword);
}

void DZRFMSAzure::DropRefusedToken(const std::string& token)
{
    m_gCachedTokenList.Drop(TokenCacheKey(), token);
    m_oToken.Drop(token);
}

std::string DZRFMSAzure::GetSessionToken(bool useCache)
{
    return GetSessionTokenInfo(useCache).m_sToken;
}

TokenInfo DZRFMSAzure::GetSessionTokenInfo(bool useCache)
{
    return ObtainTokenInfo(m_gCachedTokenList, m_oToken, TokenCacheKey(), useCache, [this](TokenInfo& info) {
        m_oPendingToken = TokenInfo();
        const bool fetched = m_iAuthType == 3   ? GetSessionTokenOAUTH2()
                             : m_iAuthType == 4 ? GetSessionTokenCM()
                                                : GetSessionTokenVM();
        if (!fetched)
            return false;
        if (m_oPendingToken.m_sToken.empty()) {
            SetErrorCode(44207, "Failed to get the session token.");
            LogEventMessage(1, "DZRFMSAzure::GetSessionToken() - Error: " + GetLastErrorText());
            return false;
        }
        // The token becomes a header line of every request.
        if (HasLineBreak(m_oPendingToken.m_sToken)) {
            SetErrorCode(44023, "The session token holds a line break.");
            return false;
        }
        info = m_oPendingToken;
        return true;
    });
}

bool DZRFMSAzure::FetchTokenReply(const RequestInfo& request, const std::string& body, const char* caller)
{
    RESTObjectCallbackData reply;
    if (!body.empty())
        reply.SetUploadText(body);
    if (!SendRequest(request, &reply)) {
        LogEventMessage(3, std::string("DZRFMSAzure::") + caller + "() - Error: " + GetLastErrorText());
        return false;
    }
    const std::string token = reply.MetaDataValue("sessiontoken");
    if (token.empty()) {
        SetErrorCode(44207, "Failed to get the session token.");
        return false;
    }
    m_oPendingToken.m_sToken = token;
    const int64_t expiry = DZClock::Now() + atoll(reply.MetaDataValue("expiration").c_str());
    m_oPendingToken.m_ullExpiry = expiry > 0 ? static_cast<uint64_t>(expiry) : 0;
    return true;
}

bool DZRFMSAzure::GetSessionTokenOAUTH2()
{
    RequestInfo request;
    // The client secret never crosses the network in the clear, whatever scheme the authority
    // was configured with.
    request.m_sHost = "https://" + RemoveURLHeader(m_sAuthority);
    request.m_sKey = m_sTenantID + "/oauth2/v2.0/token";
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_bSendCredentials = false;
    request.m_bBucketInPath = false;
    request.m_bJsonReply = true;
    request.m_bReplyIsSecret = true;
    // Every parameter after the first starts a line of its own with "&".
    const std::string body = "client_id=" + urlEncodeUseSafeChar(m_sClientID, kSafeCharacters) +
                             "\n&scope=" + urlEncodeUseSafeChar(m_sTokenResource + ".default", kSafeCharacters) +
                             "\n&grant_type=client_credentials" +
                             "\n&client_secret=" + urlEncodeUseSafeChar(m_sAccountPassword, kSafeCharacters);
    return FetchTokenReply(request, body, "GetSessionTokenOAUTH2");
}

bool DZRFMSAzure::GetSessionTokenVM()
{
    RequestInfo request;
    request.m_sHost = std::string(kIdentityEndpoint) + "?api-version=2018-02-01&resource=" +
                      urlEncodeUseSafeChar(m_sTokenResource, kSafeCharacters);
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sExtraHeaders = "METADATA: true";
    request.m_bSendCredentials = false;
    request.m_bBucketInPath = false;
    request.m_bJsonReply = true;
    request.m_bReplyIsSecret = true;
    return FetchTokenReply(request, "", "GetSessionTokenVM");
}

std::unique_ptr<DZCloudAuthLib> DZRFMSAzure::CloudAuthInstance(const std::string& caller)
{
    DZCloudAuthLib* obtained = nullptr;
    const CJbError error = DZCloudAuthLib::getDZCloudAuthLibInstance(0, m_iCredentialID, false, obtained);
    std::unique_ptr<DZCloudAuthLib> instance(obtained);
    if (error.IsError() || !instance) {
        SetErrorCode(81190, caller + "- failed to get DZCloudAuthLib object for id " +
                                std::to_string(m_iCredentialID) + ", error: " + error.AsString());
        return nullptr;
    }
    return instance;
}

bool DZRFMSAzure::GetSessionTokenCM()
{
    const std::string id = std::to_string(m_iCredentialID);
    if (m_iCredentialID < 1) {
        SetErrorCode(81190, "GetSessionTokenCM()- failed because credential id = " + id);
        return false;
    }
    const std::unique_ptr<DZCloudAuthLib> instance = CloudAuthInstance("GetSessionTokenCM()");
    if (!instance)
        return false;
    CJbError error;
    if (m_giDisableExternalProxy.load() != 0 || !m_sProxy.empty())
        error = instance->setProxyServer(m_sProxy);
    DZCloudAuth::GetAuthTokenRet result;
    if (!error.IsError()) {
        DZCloudAuth::GetAuthTokenArgs args;
        args.m_pAzureArgs = std::make_unique<DZCloudAuth::GetAzureAuthTokenArgs>();
        args.m_pAzureArgs->m_sScope = m_sTokenResource + ".default";
        error = instance->getAuthToken(args, result);
    }
    if (error.IsError()) {
        SetErrorCode(81190, "GetSessionTokenCM()- failed to get token for id " + id + ", error: " + error.AsString());
        m_oToken.Clear();
        return false;
    }
    m_oPendingToken.m_sToken = result.m_sToken;
    m_oPendingToken.m_ullExpiry = result.m_tExpiry > 0 ? static_cast<uint64_t>(result.m_tExpiry) : 0;
    return true;
}
