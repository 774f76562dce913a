// The OneDrive send road, as hooks of the REST base's attempts: the bearer token on credentialed
// requests only (the token endpoint and upload-session addresses take none, and run on the token
// engine), a refused token fetched afresh, JSON replies read as XML under "Response", a content
// download's redirect followed without the token; and the error names.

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

// What the OneDrive send adds to the REST base's attempts: the bearer token of credentialed
// requests on the Graph engine (the token endpoint and the upload sessions take none, on the
// token engine), a refused token fetched afresh, the redirect of a content download followed
// once, and JSON replies.
class DZRFMSOneDrive::SendRoad : public SendHooks {
public:
    SendRoad(DZRFMSOneDrive& drive, const JsonReplyBuffer& jsonReply)
        : SendHooks(drive), m_rDrive(drive), m_rJsonReply(jsonReply)
    {
    }

    void Prepare(SendAttempt& attempt) override
    {
        attempt.m_pEngine = attempt.m_rRequest.m_bSendCredentials ? m_rDrive.m_pRequestAPI : m_rDrive.m_pTokenRequestAPI;
    }

    int Credentials(SendAttempt& attempt) override
    {
        if (!attempt.m_rRequest.m_bSendCredentials)
            return 0;
        return attempt.CarryBearer(m_rDrive.GetSessionToken(true));
    }

    int ReadReply(SendAttempt& attempt) override
    {
        return m_rJsonReply.HoldsJson() ? m_rDrive.ReadJsonReply(attempt.m_rRecord, "Response", DZRF_TaggedXML) : 0;
    }

    bool RefusesToken(const SendAttempt& attempt, int status) const override
    {
        return attempt.m_rRecord.m_iHttpStatus == 401 || status == 44069;
    }
    void DropToken(SendAttempt& attempt) override
    {
        m_gCachedTokenList.Drop(m_rDrive.TokenKey(), attempt.m_sToken);
        m_rDrive.m_oToken.Drop(attempt.m_sToken);
    }

    // The content of an item lies at a download address of another host, which takes no token;
    // nothing else is redirected by the service, so nothing else is followed.
    bool FollowsRedirect(const RequestInfo& request) const override
    {
        return request.m_iRequestType == DZRF_HTTP_GET && request.m_sKey.ends_with("/content");
    }

private:
    DZRFMSOneDrive& m_rDrive;
    const JsonReplyBuffer& m_rJsonReply;
};

bool DZRFMSOneDrive::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    SendSetUp setUp(*this, request, callbackData);
    if (!setUp.Ready())
        return false;
    DiscardedReply discarded(request, setUp.Record());
    SendRoad road(*this, setUp.JsonReply());
    const int status = SendAttempts(request, setUp.Record(), setUp.PutProperties(), road);
    return status >= 0 && SendOutcome(request, status, "DZRFMSOneDrive::SendRequest");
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
