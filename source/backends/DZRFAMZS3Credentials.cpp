// Temporary credentials of the S3 client: the instance role through the instance metadata
// service (with its session tokens), a certificate-authenticated credential service, and the
// security token service's AssumeRole; the process-wide token cache and the token lock.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "backends/DZRFAMZS3Shared.h"
#include "platform/DZClock.h"

#include <memory>

namespace {

using dzrf_s3::kMetadataService;
constexpr const char* kStsGlobalHost = "sts.amazonaws.com";
constexpr const char* kStsChinaGlobalHost = "sts.cn-north-1.amazonaws.com.cn";

}  // namespace

std::string DZRFAMZS3::SecureURL(const std::string& url)
{
    return "https://" + RemoveURLHeader(url);
}

std::string DZRFAMZS3::TokenCacheKey()
{
    // The secrets that fetch the credentials: the account's key and a certificate's password.
    const std::string secrets = std::to_string(m_sAccountPassword.size()) + ":" + m_sAccountPassword +
                                m_sCertificatePassword;
    return DZRESTTokenCache::Key(GetCurrentServer(), m_sUnsplitAccountName, GetCurrentStorageClass(), secrets);
}

void DZRFAMZS3::DropSessionToken()
{
    std::string dropped;
    {
        std::lock_guard<std::recursive_mutex> lock(m_CredentialMutex);
        dropped = m_sSessionToken;
        m_sSessionToken.clear();
        m_sSessionAccessKeyId.clear();
        m_sSessionSecretKey.clear();
        m_llSessionExpiry = 0;
    }
    // Another object may have stored fresh credentials meanwhile: only the rejected ones go.
    m_gCachedTokenList.Drop(TokenCacheKey(), dropped);
}

std::string DZRFAMZS3::GetSessionToken(bool useCache)
{
    return FetchSessionCredentials(useCache).m_sToken;
}

TokenInfo DZRFAMZS3::CurrentSessionCredentials()
{
    std::lock_guard<std::recursive_mutex> credentials(m_CredentialMutex);
    TokenInfo info;
    info.m_sToken = m_sSessionToken;
    info.m_sAccessKeyId = m_sSessionAccessKeyId;
    info.m_sSecretKey = m_sSessionSecretKey;
    info.m_ullExpiry = static_cast<uint64_t>(m_llSessionExpiry > 0 ? m_llSessionExpiry : 0);
    return info;
}

TokenInfo DZRFAMZS3::FetchSessionCredentials(bool useCache)
{
    const int64_t now = DZClock::Now();
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        std::lock_guard<std::recursive_mutex> credentials(m_CredentialMutex);
        if (m_llSessionExpiry != 0 && m_llSessionExpiry < now + 60)
            m_sSessionToken.clear();
        if (!m_sSessionToken.empty())
            return CurrentSessionCredentials();
    }

    const std::string key = TokenCacheKey();
    TokenInfo cached;
    if (useCache && m_gCachedTokenList.Find(key, static_cast<uint64_t>(now > 0 ? now : 0), cached)) {
        std::lock_guard<std::recursive_mutex> credentials(m_CredentialMutex);
        m_sSessionToken = cached.m_sToken;
        m_sSessionAccessKeyId = cached.m_sAccessKeyId;
        m_sSessionSecretKey = cached.m_sSecretKey;
        m_llSessionExpiry = static_cast<int64_t>(cached.m_ullExpiry);
        return CurrentSessionCredentials();
    }

    // The chain's helper object is made before the token lock: its constructor reads a server
    // cache, and a server probe holds that cache's lock while it may wait for the token lock.
    std::unique_ptr<DZRFAMZS3> helper;
    if (m_iCredentialMode == 5) {
        helper = std::make_unique<DZRFAMZS3>(m_iVendorType, GetFullAccountName(), "N/A", "", GetJobID(), 1);
        helper->m_bRegionLookupAllowed = false;
        helper->m_bCredentialHelper = true;
    }

    DzCriticalSectionLock tokenLock(m_gCachedTokenList.FetchLock());
    {
        std::lock_guard<std::recursive_mutex> credentials(m_CredentialMutex);
        if (!m_sSessionToken.empty())
            return CurrentSessionCredentials();
    }

    bool fetched = true;
    switch (m_iCredentialMode) {
    case 2: fetched = GetSessionTokenIAM(); break;
    case 3: fetched = GetSessionTokenC2P(); break;
    case 4: fetched = GetSessionTokenSTS(); break;
    case 5:
        if (helper->Init() && helper->GetSessionTokenIAM()) {
            {
                std::lock_guard<std::recursive_mutex> theirs(helper->m_CredentialMutex);
                std::lock_guard<std::recursive_mutex> mine(m_CredentialMutex);
                m_sIAMAccessKeyId = helper->m_sIAMAccessKeyId;
                m_sIAMSecretKey = helper->m_sIAMSecretKey;
                m_sIAMToken = helper->m_sIAMToken;
            }
            fetched = GetSessionTokenSTS();
        } else {
            TakeLastErrorOf(*helper);
            fetched = false;
        }
        break;
    default: break;
    }

    const TokenInfo info = CurrentSessionCredentials();
    if (fetched && info.m_sToken.empty()) {
        SetErrorCode(44207, "Failed to get the session token.");
        LogEventMessage(1, "DZRFAMZS3::GetSessionToken() - Error: " + GetLastErrorText());
    }
    if (!info.m_sToken.empty())
        m_gCachedTokenList.Store(key, info);
    return info;
}

bool DZRFAMZS3::ReadCredentialReply(const RESTObjectCallbackData& reply, bool instanceRole)
{
    const std::string keyId = MapValue(reply.m_mapMetaData, "accesskeyid");
    const std::string secret = MapValue(reply.m_mapMetaData, "secretaccesskey");
    const std::string token = MapValue(reply.m_mapMetaData, "sessiontoken");
    if (keyId.empty() || secret.empty() || token.empty()) {
        SetErrorCode(44207, "Failed to get the session token.");
        return false;
    }
    const std::string expiration = MapValue(reply.m_mapMetaData, "expiration");
    const long expiry = GetTimeValue(static_cast<long>(parseIso8601Time(expiration.c_str())));
    std::lock_guard<std::recursive_mutex> lock(m_CredentialMutex);
    m_sSessionAccessKeyId = keyId;
    m_sSessionSecretKey = secret;
    m_sSessionToken = token;
    m_llSessionExpiry = expiry;
    if (instanceRole) {
        m_sIAMAccessKeyId = keyId;
        m_sIAMSecretKey = secret;
        m_sIAMToken = token;
    }
    return true;
}

bool DZRFAMZS3::GetIMDSv2Token(std::string& token)
{
    RequestInfo request;
    request.m_sHost = kMetadataService;
    request.m_sKey = "latest/api/token";
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sExtraHeaders = "x-aws-ec2-metadata-token-ttl-seconds: 180";
    request.m_bReplyIsSecret = true;
    if (m_giSend100Continue.load() != 2)
        request.m_sExtraHeaders = AddConnector(request.m_sExtraHeaders, "Expect:", "\n");
    request.m_bSendCredentials = false;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData reply;
    reply.m_iBodyMode = 2;
    if (!SendS3Request(request, &reply))
        return false;
    if (reply.m_sBodyText.empty()) {
        SetErrorCode(44040, "Failed to get IMDSv2 token");
        return false;
    }
    token = reply.m_sBodyText;
    return true;
}

bool DZRFAMZS3::GetSessionTokenIAM()
{
    std::string imdsToken;
    GetIMDSv2Token(imdsToken);

    RequestInfo request;
    request.m_sHost = kMetadataService;
    request.m_sKey = "latest/meta-data/iam/security-credentials";
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bSendCredentials = false;
    request.m_bBucketInPath = false;
    if (!imdsToken.empty())
        request.m_sExtraHeaders = "x-aws-ec2-metadata-token: " + imdsToken;
    RESTObjectCallbackData reply;
    reply.m_iBodyMode = 2;
    bool result = SendS3Request(request, &reply);
    if (result && reply.m_sBodyText.empty()) {
        SetErrorCode(44040, "Failed to get the attached IAM role.");
        result = false;
    } else if (!result && GetLastErrorCode() == 44107) {
        SetErrorCode(44040, "Failed to find the attached IAM role.");
    }
    if (!result) {
        LogEventMessage(3, "DZRFAMZS3::GetSessionTokenIAM() - Error: " + GetLastErrorText());
        return false;
    }

    const std::string role = reply.m_sBodyText;
    request.m_sKey = "latest/meta-data/iam/security-credentials/" + role;
    request.m_bReplyIsSecret = true;
    request.m_bJsonReply = true;
    request.m_bReplyNeeded = true;
    reply.m_sBodyText.clear();
    reply.m_iBodyMode = 0;
    if (SendS3Request(request, &reply))
        return ReadCredentialReply(reply, true);
    if (GetLastErrorCode() == 44107)
        SetErrorCode(44040, "Failed to find the attached IAM role " + role + ".");
    LogEventMessage(3, "DZRFAMZS3::GetSessionTokenIAM() - Error: " + GetLastErrorText());
    return false;
}

bool DZRFAMZS3::GetSessionTokenC2P()
{
    RequestInfo request;
    // The service hands out secrets: it is asked over HTTPS whatever scheme was configured.
    request.m_sHost = SecureURL(m_sCertificateURL);
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bSendCredentials = false;
    request.m_bReplyIsSecret = true;
    request.m_bBucketInPath = false;
    request.m_bJsonReply = true;
    request.m_bReplyNeeded = true;
    RESTObjectCallbackData reply;
    if (SendS3Request(request, &reply))
        return ReadCredentialReply(reply, false);
    LogEventMessage(3, "DZRFAMZS3::GetSessionTokenC2P() - Error: " + GetLastErrorText());
    return false;
}

bool DZRFAMZS3::GetSessionTokenSTS()
{
    RequestInfo request;
    request.m_sQuery = urlEncodeUseSafeChar(
        "Action=AssumeRole&RoleArn=" + m_sRoleArn + "&RoleSessionName=PLOM&Version=2011-06-15", "-_.~=&");
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bSendCredentials = false;
    request.m_bBucketInPath = false;
    request.m_bReplyNeeded = true;
    request.m_bReplyIsSecret = true;

    std::string region;
    const std::string objectRegion = GetRegion();
    if (!objectRegion.empty()) {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        if (m_gDeactivatedRegionSTSList.count(GetFullAccountName() + objectRegion) == 0)
            region = objectRegion;
    }
    const std::string suffix = dzrf_s3::PartitionSuffix(GetCurrentServer());
    std::string host;
    if (!region.empty())
        host = "sts." + region + suffix;
    else
        host = suffix == dzrf_s3::kAwsChinaSuffix ? kStsChinaGlobalHost : kStsGlobalHost;
    // AssumeRole is signed with the account's keys and answers with secrets: never in the clear.
    request.m_sHost = SecureURL(host);

    RESTObjectCallbackData reply;
    bool result = SendS3Request(request, &reply);
    if (!result && !region.empty()) {
        request.m_sHost = SecureURL(kStsGlobalHost);
        reply = RESTObjectCallbackData();
        result = SendRequest(request, &reply);
        if (result) {
            DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
            m_gDeactivatedRegionSTSList.insert(GetFullAccountName() + region);
        }
    }
    if (result)
        return ReadCredentialReply(reply, false);
    LogEventMessage(3, "DZRFAMZS3::GetSessionTokenSTS() - Error: " + GetLastErrorText());
    return false;
}

bool DZRFAMZS3::AccessKeysOnly(const char* service)
{
    if (m_iCredentialMode == 0)
        return true;
    SetErrorCode(44077, std::string("Init() failed, ") + service + " takes access keys only, not the credential mode " +
                            std::to_string(m_iCredentialMode) + " of account " + m_sUnsplitAccountName);
    LogEventMessage(1, "Init() - Error: " + GetLastErrorText());
    return false;
}
