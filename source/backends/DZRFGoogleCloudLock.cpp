// The bucket lock of Cloud Storage: a retention policy of so many days set through the JSON
// interface with a full-control token, then locked at the bucket's metageneration. A locked
// policy is only ever raised (OAuth modes only).

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdlib>

namespace {

constexpr unsigned long long kSecondsPerDay = 86400;

}  // namespace

bool DZRFGoogleCloud::SetLock(const std::string& bucketName, unsigned long days, const std::string&)
{
    if (!UseJsonOrP12()) {
        SetErrorCode(789, "DZRFGoogleCloud::SetLock - set bucket lock is not supported without P12 certificate or "
                          "JSON authentication.");
        return false;
    }
    // The lock works on the named bucket; the object's own root folder comes back on every path.
    const std::string kept = m_sRootFolder;
    SetRootFolderForRequests(bucketName);
    const bool result = LockBucketRetention(bucketName, static_cast<unsigned long long>(days));
    if (!result)
        LogEventMessage(1, "SetLock() - Error: " + GetLastErrorText());
    SetRootFolderForRequests(kept);
    return result;
}

bool DZRFGoogleCloud::LockBucketRetention(const std::string& bucketName, unsigned long long days)
{
    const unsigned long long wanted = days * kSecondsPerDay;
    RESTObjectCallbackData policy;
    if (!ReadRetentionPolicy(policy))
        return false;
    const std::string locked = MapValue(policy.m_mapMetaData, "islocked");
    // A locked policy is only raised; an unlocked one (or none) is set and then locked.
    const bool wasLocked = locked == "true";
    const auto period = policy.m_mapMetaData.find("retentionperiod");
    if (wasLocked && period != policy.m_mapMetaData.end()) {
        const unsigned long long held = std::strtoull(period->second.c_str(), nullptr, 10);
        if (held == wanted && held != 0) {
            LogEventMessage(1, "SetLock() - the container " + bucketName + " already has lock set for " +
                                   std::to_string(days) + " day(s)");
            return true;
        }
        if (held > wanted) {
            SetErrorCode(44106, "the container " + bucketName + " already has lock set for " + std::to_string(held) +
                                    " seconds");
            return false;
        }
    }

    TokenInfo token;
    if (!CheckProjectId() || !GetSessionToken(true, token))
        return false;
    const std::string credentials = CredentialLines(token.m_sToken);
    const std::string resource = "storage/v1/b/" + m_sRootFolder;

    RequestInfo patch = RetentionRequest(DZRF_HTTP_PATCH, resource, "fields=retentionPolicy", credentials);
    patch.m_sContentType = "application/json";
    const std::string body = " {\"retentionPolicy\": {\"retentionPeriod\": \"" + std::to_string(wanted) + "\"} }";
    if (!DigestUploadBytes(DzcHash::MD5, body.data(), "", 0, body.size(), patch.m_sContentHash, "SetLock"))
        return false;
    RESTObjectCallbackData patched;
    patched.SetUploadText(body);
    if (!SendRequest(patch, &patched))
        return false;
    if (wasLocked)
        return true;

    DZRFInfo info;
    if (!GetRootFolderInfo(m_sRootFolder, info))
        return false;
    const std::string metageneration = MapValue(info.m_PropertyMap, "metageneration");
    if (metageneration.empty()) {
        SetErrorCode(44058, "Failed to get the container " + bucketName + " metageneration value");
        return false;
    }
    RequestInfo lock = RetentionRequest(DZRF_HTTP_POST, resource + "/lockRetentionPolicy",
                                        "ifMetagenerationMatch=" + metageneration, credentials);
    RESTObjectCallbackData lockReply;
    return SendRequest(lock, &lockReply);
}

RequestInfo DZRFGoogleCloud::RetentionRequest(DZRFHttpRequestType type, const std::string& resource,
                                              const std::string& query, const std::string& credentials)
{
    // The full-control token goes in the request's own lines: the send adds none of its own.
    RequestInfo request;
    request.m_iRequestType = type;
    request.m_sHost = GetCurrentServer();
    request.m_sKey = resource;
    request.m_sQuery = query;
    request.m_bBucketInPath = false;
    request.m_bJsonReply = true;
    request.m_bSendCredentials = false;
    request.m_sExtraHeaders = credentials;
    return request;
}
