// The Cloud Storage send road, as hooks of the REST base's attempts: the bearer token and project
// of the OAuth modes added afresh to every attempt and fetched anew when refused (HMAC requests
// are signed by the engine), and JSON replies read as XML under "Token".

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFStringUtils.h"

// What the Cloud Storage send adds to the REST base's attempts: the bearer token and project of
// the OAuth modes (HMAC requests are signed by the engine), a refused token fetched afresh, the
// cancel of an upload session that the service answers with 499, and JSON replies.
class DZRFGoogleCloud::SendRoad : public SendHooks {
public:
    SendRoad(DZRFGoogleCloud& gcs, const JsonReplyBuffer& jsonReply) : SendHooks(gcs), m_rGcs(gcs), m_rJsonReply(jsonReply)
    {
    }

    int Credentials(SendAttempt& attempt) override
    {
        if (!m_rGcs.UseJsonOrP12() || !attempt.m_rRequest.m_bSendCredentials)
            return 0;
        // Without a token nothing is sent; the failed fetch has recorded why.
        const std::string token = m_rGcs.GetSessionToken(true);
        if (token.empty())
            return -1;
        attempt.m_sToken = token;
        attempt.m_sHeaders = AddConnector(attempt.m_sHeaders, m_rGcs.CredentialLines(token), "\n");
        return 0;
    }

    // The service answers the cancel of a resumable upload session with 499.
    int Status(SendAttempt& attempt) override
    {
        const RequestInfo& request = attempt.m_rRequest;
        RESTObjectCallbackData& record = attempt.m_rRecord;
        const bool sessionCancelled = record.m_iHttpStatus == 499 && request.m_iRequestType == DZRF_HTTP_DELETE &&
                                      request.m_sQuery.find("upload_id=") != std::string::npos;
        return m_rGcs.SetRESTErrorCode(sessionCancelled ? 0 : record.m_iStatus, record.m_sStatusText);
    }

    int ReadReply(SendAttempt& attempt) override
    {
        return m_rJsonReply.HoldsJson() ? m_rGcs.ReadJsonReply(attempt.m_rRecord, "Token", DZRF_JSONx) : 0;
    }

    bool RefusesToken(const SendAttempt& attempt, int status) const override
    {
        return attempt.m_rRecord.m_iHttpStatus == 401 || status == 44051 || status == 44069 || status == 44098;
    }
    void DropToken(SendAttempt& attempt) override { m_rGcs.DropRefusedToken(attempt.m_sToken); }

private:
    DZRFGoogleCloud& m_rGcs;
    const JsonReplyBuffer& m_rJsonReply;
};

bool DZRFGoogleCloud::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    SendSetUp setUp(*this, request, callbackData);
    if (!setUp.Ready())
        return false;
    if (UseJsonOrP12() && request.m_bSendCredentials && !CheckProjectId())
        return false;
    SendRoad road(*this, setUp.JsonReply());
    const int status = SendAttempts(request, setUp.Record(), setUp.PutProperties(), road);
    return status >= 0 && SendOutcome(request, status, "DZRFGoogleCloud::SendRequest");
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
