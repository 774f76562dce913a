// The Oracle send road, as hooks of the REST base's attempts: the namespace every bucket and
// object request is addressed under (a request that needs it goes nowhere without it), JSON
// replies read as XML under "Response" (lists under "ListBucketResult"), a read refused while the
// object is being restored ended at once; and request bodies with the digests the signature
// covers.

#include "DZRemoteFile/DZRFOracleBMCS.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DzcHash.h"

// What the Oracle send adds to the REST base's attempts: the namespace every bucket and object
// request is addressed under, the bucket of a request outside the root folder, a read refused
// while the object is being restored ended at once, and JSON replies.
class DZRFOracleBMCS::SendRoad : public SendHooks {
public:
    SendRoad(DZRFOracleBMCS& oracle, const std::string& nameSpace, const JsonReplyBuffer& jsonReply)
        : SendHooks(oracle), m_rOracle(oracle), m_rNameSpace(nameSpace), m_rJsonReply(jsonReply)
    {
    }

    void Shape(SendAttempt& attempt, DZRFRequestParams& params) override
    {
        const RequestInfo& request = attempt.m_rRequest;
        if (!request.m_bBucketInPath)
            params.m_oFolderContext.m_pszBucketName =
                request.m_sCopySourceBucket.empty() ? nullptr : request.m_sCopySourceBucket.c_str();
        params.m_oFolderContext.m_pszAccessKeyId = m_rNameSpace.c_str();
    }

    int Status(SendAttempt& attempt) override
    {
        return m_rOracle.SetRESTErrorCode(attempt.m_rRecord.m_iStatus, attempt.m_rRecord.m_sStatusText);
    }

    int ReadReply(SendAttempt& attempt) override
    {
        return m_rJsonReply.HoldsJson()
                   ? m_rOracle.ReadJsonReply(attempt.m_rRecord, "Response", DZRF_JSONx, "ListBucketResult")
                   : 0;
    }

    Next AfterFailure(SendAttempt& attempt, int& status) override
    {
        RESTObjectCallbackData& record = attempt.m_rRecord;
        const auto archivalState = record.m_mapMetaData.find("archival-state");
        if (status == 44317 && attempt.m_rRequest.m_iRequestType == DZRF_HTTP_GET &&
            archivalState != record.m_mapMetaData.end() &&
            (record.m_bRestoreInProgress || To_Lower(archivalState->second) == "restoring")) {
            status = m_rOracle.SetRESTErrorCode(44318, "Object restoring from achived storage is in progress.");
            record.m_iStatus = 44318;
            return Next::End;
        }
        return Next::RetryRules;
    }

private:
    DZRFOracleBMCS& m_rOracle;
    const std::string& m_rNameSpace;
    const JsonReplyBuffer& m_rJsonReply;
};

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

    SendSetUp setUp(*this, request, callbackData);
    if (!setUp.Ready())
        return false;
    SendRoad road(*this, nameSpace, setUp.JsonReply());
    const int status = SendAttempts(request, setUp.Record(), setUp.PutProperties(), road);
    return status >= 0 && SendOutcome(request, status, "DZRFOracleBMCS::SendRequest");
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
    // Appended, not a literal + a temporary string, of which GCC 12 warns (-Wrestrict) a false
    // overlap at -O2.
    std::string quoted(1, '"');
    quoted += EscapeJsonText(text);
    quoted += '"';
    return quoted;
}
