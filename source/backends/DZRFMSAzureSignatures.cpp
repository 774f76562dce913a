// Shared access signatures that let the service read a copy's source blob: the configured one,
// an account signature made with the account key, or a user-delegation signature made with a key
// the Blob service hands out (kept in a class cache while it has five minutes left).

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRESTTokenCache.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFHash.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "platform/DZClock.h"

namespace {

constexpr const char* kSignedVersion = "2019-12-12";
constexpr int64_t kAccountSignatureLifetime = 300;
constexpr int64_t kDelegationKeyLifetime = 7200;
constexpr int64_t kDelegationKeyMargin = 300;

std::string UtcTime(int64_t seconds)
{
    return FormatUtcTime("%Y-%m-%dT%H:%M:%SZ", seconds);
}

// "&sig=" and the Base64 HMAC-SHA-256 of text under the Base64 key, percent-encoded.
std::string SignaturePiece(const std::string& base64Key, const std::string& text)
{
    const std::string key = Base64Decode(reinterpret_cast<const unsigned char*>(base64Key.data()),
                                         static_cast<int>(base64Key.size()));
    unsigned char mac[32];
    HMAC_SHA256(mac, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()),
                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    return "&sig=" + urlEncodeUseSafeChar(Base64Encode(mac, 32), "-_.~");
}

}  // namespace

bool DZRFMSAzure::GetUserSASToken(const std::string& path, std::string& sas)
{
    if (m_iAuthType == 1) {
        sas = m_sAccountPassword.starts_with("?") ? m_sAccountPassword.substr(1) : m_sAccountPassword;
        return true;
    }
    if (m_iAuthType == 0) {
        const int64_t now = DZClock::Now();
        const std::string start = UtcTime(now);
        const std::string expiry = UtcTime(now + kAccountSignatureLifetime);
        // The emulator serves its copy sources over plain http only.
        const std::string protocol = IsEmulator() ? "https,http" : "https";
        const std::string text = m_sAccountName + "\nr\nb\no\n" + start + "\n" + expiry + "\n\n" + protocol + "\n" +
                                 kSignedVersion + "\n";
        sas = std::string("sv=") + kSignedVersion + "&ss=b&srt=o&st=" + urlEncode(start) + "&se=" + urlEncode(expiry) +
              "&sp=r&spr=" + urlEncode(protocol) + SignaturePiece(m_sAccountPassword, text);
        return true;
    }
    UserDelegationKeyInfo key;
    if (!GetUserDelegationKeyInfo(key))
        return false;
    // The signature covers the path the source URL names: its container as the service has it.
    std::string container;
    std::string blob;
    GetRootFolderForRemoteHost(path, container, blob);
    const std::string resource = "/blob/" + m_sAccountName + "/" + NormalizeRootFolder(container) + "/" + blob;
    const std::string text = "r\n" + key.m_sSignedStart + "\n" + key.m_sSignedExpiry + "\n" + resource + "\n" +
                             key.m_sSignedOid + "\n" + key.m_sSignedTid + "\n" + key.m_sSignedStart + "\n" +
                             key.m_sSignedExpiry + "\n" + key.m_sSignedService + "\n" + key.m_sSignedVersion +
                             "\n\nhttps\n" + kSignedVersion + "\nb\n\n\n\n\n\n";
    sas = "sp=r&st=" + urlEncode(key.m_sSignedStart) + "&se=" + urlEncode(key.m_sSignedExpiry) +
          "&spr=https&skoid=" + key.m_sSignedOid + "&sktid=" + key.m_sSignedTid + "&skt=" +
          urlEncode(key.m_sSignedStart) + "&ske=" + urlEncode(key.m_sSignedExpiry) + "&sks=" + key.m_sSignedService +
          "&skv=" + key.m_sSignedVersion + "&sv=" + kSignedVersion + "&sr=b" + SignaturePiece(key.m_sValue, text);
    return true;
}

bool DZRFMSAzure::GetUserDelegationKeyInfo(UserDelegationKeyInfo& info)
{
    if (m_iAuthType == 0 || m_iAuthType == 1) {
        SetErrorCode(789, "GetUserDelegationKeyInfo() - Get User Delegation Key not supported for current account "
                          "authentication type.");
        return false;
    }
    // Keyed also by a digest of the secret: an object with a wrong secret never rides on a key.
    const std::string cacheKey =
        DZRESTTokenCache::Key(GetCurrentServer(), m_sAccountSpec, "userdelegationkey", m_sAccountPassword);
    const int64_t now = DZClock::Now();
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto found = gCachedUserDelegationKeyList.find(cacheKey);
        if (found != gCachedUserDelegationKeyList.end()) {
            if (found->second.m_tExpiry >= now + kDelegationKeyMargin) {
                info = found->second;
                return true;
            }
            gCachedUserDelegationKeyList.erase(found);
        }
    }
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_bBucketInPath = false;
    request.m_sQuery = "comp=userdelegationkey&restype=service";
    request.m_sContentType = "application/xml";
    request.m_bReplyNeeded = true;
    request.m_bReplyIsSecret = true;
    const std::string body = "<KeyInfo><Start>" + UtcTime(now) + "</Start><Expiry>" +
                             UtcTime(now + kDelegationKeyLifetime) + "</Expiry></KeyInfo>";
    RESTObjectCallbackData record;
    record.SetUploadText(body);
    if (!SendRequest(request, &record)) {
        LogEventMessage(3, "GetUserDelegationKey() - Error: " + GetLastErrorText());
        return false;
    }
    UserDelegationKeyInfo key;
    key.m_sValue = MapValue(record.m_mapMetaData, "value");
    if (key.m_sValue.empty()) {
        SetErrorCode(44207, "Failed to get the user delegation key.");
        return false;
    }
    key.m_sSignedOid = MapValue(record.m_mapMetaData, "signedoid");
    key.m_sSignedTid = MapValue(record.m_mapMetaData, "signedtid");
    key.m_sSignedStart = MapValue(record.m_mapMetaData, "signedstart");
    key.m_sSignedExpiry = MapValue(record.m_mapMetaData, "signedexpiry");
    key.m_sSignedService = MapValue(record.m_mapMetaData, "signedservice");
    key.m_sSignedVersion = MapValue(record.m_mapMetaData, "signedversion");
    key.m_tExpiry = std::max<int64_t>(parseIso8601Time(key.m_sSignedExpiry.c_str()), 0);
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        gCachedUserDelegationKeyList[cacheKey] = key;
    }
    info = key;
    return true;
}
