// The OneDrive send road: the bearer token on credentialed requests only (the token endpoint and
// upload-session addresses take none, and run on the token engine), JSON replies read as XML under
// "Response", a download redirect followed without the token, server rotation, and the error names.

#include "DZRemoteFile/DZRFMSOneDrive.h"

#include "DZRFMSOneDriveErrors.h"
#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

// A reply body nobody reads (the item a PUT or a folder creation returns) is kept aside as text, so
// that it never reaches the XML reader; the record's own body mode comes back at the end.
class DiscardedReply {
public:
    DiscardedReply(const RequestInfo& request, RESTObjectCallbackData& record) : m_rRecord(record), m_iSaved(record.m_iBodyMode)
    {
        m_bActive = !request.m_bJsonReply && record.m_pReadBuffer == nullptr && record.m_pDownloadFile == nullptr &&
                    record.m_pFileList == nullptr;
        if (m_bActive)
            record.m_iBodyMode = 2;
    }
    ~DiscardedReply()
    {
        if (m_bActive) {
            m_rRecord.m_iBodyMode = m_iSaved;
            m_rRecord.m_sBodyText.clear();
        }
    }
    DiscardedReply(const DiscardedReply&) = delete;
    DiscardedReply& operator=(const DiscardedReply&) = delete;

private:
    RESTObjectCallbackData& m_rRecord;
    int32_t m_iSaved;
    bool m_bActive = false;
};

}  // namespace

bool DZRFMSOneDrive::SendRequest(const RequestInfo& original, RESTObjectCallbackData* callbackData)
{
    SendSetUp setUp(*this, original, callbackData);
    if (!setUp.Ready())
        return false;
    RESTObjectCallbackData& record = setUp.Record();
    DZRFPutProperties& putProperties = setUp.PutProperties();
    const JsonReplyBuffer& jsonReply = setUp.JsonReply();
    DiscardedReply discarded(original, record);

    RequestInfo request = original;
    bool redirected = false;
    int retryCount = 0;
    int status = 0;
    for (;;) {
        const std::string hostOverride = RemoveURLHeader(request.m_sHost);
        std::string headers;
        if (request.m_bSendCredentials) {
            const std::string token = GetSessionToken(true);
            if (token.empty())
                return false;
            headers = "Authorization: Bearer " + token;
        }
        headers = AddConnector(headers, request.m_sExtraHeaders, "\n");

        DZRFObjectData* objectData = NewAttemptObjectData(record);
        if (objectData == nullptr)
            return false;
        const std::string host = hostOverride.empty() ? GetCurrentServer() : hostOverride;
        DZRFRequestParams params = AttemptRequestParams(request, record, objectData, putProperties, host, headers);
        params.m_oFolderContext.m_iProtocol = AttemptProtocol(request);
        if (!PerformAttempt(request.m_bSendCredentials ? m_pRequestAPI : m_pTokenRequestAPI, params, objectData))
            return false;

        status = SetRESTErrorCode(record.m_iStatus, record.m_sStatusText);
        RotateServerAfter(status, request);
        // The content of an item lies at a download address of another host, which takes no
        // token: the redirect is followed here, once, without credentials.
        if ((status == 44104 || status == 44088) && request.m_bSendCredentials && !redirected &&
            !record.m_sRedirectLocation.empty()) {
            redirected = true;
            request.m_sHost = record.m_sRedirectLocation;
            request.m_sKey.clear();
            request.m_sQuery.clear();
            request.m_sSubResource.clear();
            request.m_bSendCredentials = false;
            if (!IsGoodStatus())
                break;
            continue;
        }
        if (status == 0 && jsonReply.HoldsJson())
            status = ReadJsonReply(record, "Response", DZRF_TaggedXML);
        if (!IsGoodStatus())
            break;
        if (status != 0 && Should_retry(status, m_iMaxRetry, retryCount, request.m_bForceBackoff))
            continue;
        break;
    }
    return SendOutcome(original, status, "DZRFMSOneDrive::SendRequest");
}

int DZRFMSOneDrive::SetRESTErrorCode(int code, const std::string& text)
{
    if (code == 44153 || code == 44154)
        code = 1005;
    DZRESTBaseRemoteFile::SetRESTErrorCode(code, text);
    return code;
}

void DZRFMSOneDrive::ErrorParseCallback(const char* name, int32_t* code)
{
    OneDriveErrorParseCallback(name, code);
}
