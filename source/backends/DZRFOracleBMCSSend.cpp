// The Oracle send road: the namespace every bucket and object request is addressed under (a
// request that needs it goes nowhere without it), one signed request per attempt on the class's
// engine, JSON replies read as XML under "Response" (lists under "ListBucketResult"), a read
// refused while the object is being restored ended at once, and request bodies with the digests
// the signature covers.

#include "DZRemoteFile/DZRFOracleBMCS.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DzcHash.h"

bool DZRFOracleBMCS::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    if (m_pRequestAPI == nullptr) {
        SetErrorCode(44110, "communication module is not initialized.");
        return false;
    }
    const std::string nameSpace = request.m_bNeedNamespace ? m_sNamespace : std::string();
    if (request.m_bNeedNamespace && nameSpace.empty()) {
        // Nothing is sent: the refusal must never read as the service's "not found" (a delete
        // would pass for done), nor as no error at all.
        const uint64_t kept = m_ulNamespaceErrorCode;
        if (kept != 0 && !IsItemNotFound(kept))
            SetErrorCode(kept, m_sNamespaceErrorText);
        else
            SetErrorCode(44070, "The namespace of the tenancy is not known" +
                                    (m_sNamespaceErrorText.empty() ? std::string(".") : ": " + m_sNamespaceErrorText));
        LogEventMessage(-1, "Failed to get the namespace. Error: " + GetLastErrorText());
        return false;
    }

    RESTObjectCallbackData localRecord;
    RESTObjectCallbackData& record = callbackData != nullptr ? *callbackData : localRecord;
    DZRFPutProperties putProperties{};
    SetupPutProperties(request, putProperties);
    JsonReplyBuffer jsonReply(request, record);
    if (jsonReply.OutOfMemory()) {
        SetErrorCode(124, "Failed to create object data");
        return false;
    }

    int retryCount = 0;
    int status = 0;
    for (;;) {
        const std::string hostOverride = RemoveURLHeader(request.m_sHost);
        const int protocol = AttemptProtocol(request);

        DZRFObjectData* objectData = NewAttemptObjectData(record);
        if (objectData == nullptr)
            return false;
        const std::string host = hostOverride.empty() ? GetCurrentServer() : hostOverride;
        DZRFRequestParams params =
            AttemptRequestParams(request, record, objectData, putProperties, host, request.m_sExtraHeaders);
        params.m_oFolderContext.m_iProtocol = protocol;
        if (!request.m_bBucketInPath)
            params.m_oFolderContext.m_pszBucketName =
                request.m_sCopySourceBucket.empty() ? nullptr : request.m_sCopySourceBucket.c_str();
        params.m_oFolderContext.m_pszAccessKeyId = nameSpace.c_str();
        if (!PerformAttempt(m_pRequestAPI, params, objectData))
            return false;

        status = SetRESTErrorCode(record.m_iStatus, record.m_sStatusText);
        RotateServerAfter(status, request);
        const auto archivalState = record.m_mapMetaData.find("archival-state");
        if (status == 44317 && request.m_iRequestType == DZRF_HTTP_GET && archivalState != record.m_mapMetaData.end() &&
            (record.m_bRestoreInProgress || To_Lower(archivalState->second) == "restoring")) {
            status = SetRESTErrorCode(44318, "Object restoring from achived storage is in progress.");
            record.m_iStatus = 44318;
            break;
        }
        if (status == 0 && jsonReply.HoldsJson())
            status = ReadJsonReply(record, "Response", DZRF_JSONx, "ListBucketResult");
        if (!IsGoodStatus())
            break;
        if (status != 0 && Should_retry(status, m_iMaxRetry, retryCount, request.m_bForceBackoff))
            continue;
        break;
    }
    return SendOutcome(request, status, "DZRFOracleBMCS::SendRequest");
}

int DZRFOracleBMCS::SetRESTErrorCode(int code, const std::string& text)
{
    if (code == 44089 || code == 44083)
        code = 1005;
    DZRESTBaseRemoteFile::SetRESTErrorCode(code, text);
    return code;
}

bool DZRFOracleBMCS::AttachRequestBody(const std::string& body, RequestInfo& request, RESTObjectCallbackData& record,
                                       const char* caller)
{
    try {
        const DzcBucket sha = DzcHash::digest(DzcHash::SHA256, body.data(), body.size());
        const DzcBucket md5 = DzcHash::digest(DzcHash::MD5, body.data(), body.size());
        request.m_sContentHash = Base64Encode(sha.getData(), static_cast<int>(sha.getSize()));
        request.m_sContentMD5 = Base64Encode(md5.getData(), static_cast<int>(md5.getSize()));
    } catch (...) {
        SetErrorCode(44008, "Failed to create hash.");
        LogEventMessage(1, std::string(caller) + "() - Error: " + GetLastErrorText());
        return false;
    }
    record.SetUploadText(body);
    return true;
}

std::string DZRFOracleBMCS::JsonString(const std::string& text)
{
    return "\"" + EscapeJsonText(text) + "\"";
}
