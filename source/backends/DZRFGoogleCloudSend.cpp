// The Cloud Storage send road: the bearer token and project of the OAuth modes added afresh to
// every attempt (HMAC requests are signed by the engine), one request per attempt, JSON replies
// read as XML under "Token", server rotation and the REST base's retry rules.

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFStringUtils.h"

bool DZRFGoogleCloud::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    SendSetUp setUp(*this, request, callbackData);
    if (!setUp.Ready())
        return false;
    RESTObjectCallbackData& record = setUp.Record();
    DZRFPutProperties& putProperties = setUp.PutProperties();
    const JsonReplyBuffer& jsonReply = setUp.JsonReply();
    if (UseJsonOrP12() && request.m_bSendCredentials && !CheckProjectId())
        return false;

    // A host override may name its scheme: the token endpoint is always reached over HTTPS.
    const std::string hostOverride = RemoveURLHeader(request.m_sHost);
    const int protocol = AttemptProtocol(request);

    int retryCount = 0;
    int status = 0;
    for (;;) {
        std::string headers = request.m_sExtraHeaders;
        if (UseJsonOrP12() && request.m_bSendCredentials) {
            // Without a token nothing is sent; the failed fetch has recorded why.
            const std::string token = GetSessionToken(true);
            if (token.empty())
                return false;
            headers = AddConnector(headers, CredentialLines(token), "\n");
        }

        DZRFObjectData* objectData = NewAttemptObjectData(record);
        if (objectData == nullptr)
            return false;
        const std::string host = hostOverride.empty() ? GetCurrentServer() : hostOverride;
        DZRFRequestParams params = AttemptRequestParams(request, record, objectData, putProperties, host, headers);
        params.m_oFolderContext.m_iProtocol = protocol;
        // The completion callback frees the object data.
        m_pRequestAPI->Perform(&params);

        // The service answers the cancel of a resumable upload session with 499.
        const bool sessionCancelled = record.m_iHttpStatus == 499 && request.m_iRequestType == DZRF_HTTP_DELETE &&
                                      request.m_sQuery.find("upload_id=") != std::string::npos;
        status = SetRESTErrorCode(sessionCancelled ? 0 : record.m_iStatus, record.m_sStatusText);
        RotateServerAfter(status, request);
        if (status == 0 && jsonReply.HoldsJson())
            status = ReadJsonReply(record, "Token", DZRF_JSONx);
        if (!IsGoodStatus())
            break;
        if (status != 0 && Should_retry(status, m_iMaxRetry, retryCount, request.m_bForceBackoff))
            continue;
        break;
    }
    return SendOutcome(request, status, "DZRFGoogleCloud::SendRequest");
}

bool DZRFGoogleCloud::CheckProjectId()
{
    if (!HasLineBreak(m_sProjectId))
        return true;
    SetErrorCode(103, "The project id of the account holds a line break.");
    return false;
}

std::string DZRFGoogleCloud::CredentialLines(const std::string& token) const
{
    return "x-goog-project-id: " + m_sProjectId + "\nAuthorization: Bearer " + token;
}
