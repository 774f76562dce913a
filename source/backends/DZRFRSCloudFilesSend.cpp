// The Swift send road, as hooks of the REST base's attempts: the session token and storage URL of
// the account's login on every credentialed attempt, archive-job requests to the "/v0/" address,
// the reply buffers, JSON replies read as XML, the archive states of a refused read, and one fresh
// login after a refused token.

#include "DZRemoteFile/DZRFRSCloudFiles.h"

#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

// A reply read whole (JSON), and the room for the small replies nobody reads (HTML confirmations).
constexpr int64_t kWholeReplyBufferSize = 128 * 1024;
constexpr int64_t kSmallReplyBufferSize = 16 * 1024;
constexpr int32_t kBufferBodyMode = 1;

// Restore requests and job queries go to the service's archive interface.
bool IsArchiveJob(const RequestInfo& request)
{
    return (request.m_iRequestType == DZRF_HTTP_GET && request.m_sSubResource.find("jobs&jobId=") != std::string::npos) ||
           (request.m_iRequestType == DZRF_HTTP_POST && request.m_sSubResource == "restore");
}

}  // namespace

// What the Swift send adds to the REST base's attempts: the token and storage URL of the
// account's login, the archive-job address, identity replies and archive states that end the
// call, a refused token fetched afresh, and JSON replies.
class DZRFRSCloudFiles::SendRoad : public SendHooks {
public:
    SendRoad(DZRFRSCloudFiles& swift, const RequestInfo& request, const JsonReplyBuffer& jsonReply)
        : SendHooks(swift),
          m_rSwift(swift),
          m_rJsonReply(jsonReply),
          m_bArchiveJob(IsArchiveJob(request)),
          m_bIdentityRequest(!request.m_bSendCredentials)
    {
    }

    int Credentials(SendAttempt& attempt) override
    {
        if (m_bIdentityRequest)
            return 0;
        const TokenInfo login = m_rSwift.CurrentLogin(true, m_sLoginKey);
        if (login.m_sToken.empty())
            return -1;
        attempt.m_sToken = login.m_sToken;
        attempt.m_sHeaders = AddConnector("X-Auth-Token: " + login.m_sToken, attempt.m_sHeaders, "\n");
        attempt.m_sHost = RemoveURLHeader(login.m_sServiceURL);
        if (login.m_sServiceURL.starts_with("https://"))
            attempt.m_iProtocol = 0;
        else if (login.m_sServiceURL.starts_with("http://"))
            attempt.m_iProtocol = 1;
        const size_t version = attempt.m_sHost.find("/v1/");
        if (m_bArchiveJob && version != std::string::npos)
            attempt.m_sHost.replace(version, 4, "/v0/");
        return 0;
    }

    bool MovesToNextServer(const SendAttempt& attempt, int status) override
    {
        return attempt.m_rRequest.m_sHost.empty() && (status == 44035 || status == 44036);
    }

    int ReadReply(SendAttempt& attempt) override
    {
        return m_rJsonReply.HoldsJson()
                   ? m_rSwift.ReadJsonReply(attempt.m_rRecord, m_bArchiveJob ? "Response" : "", DZRF_JSONx)
                   : 0;
    }

    // The token the service no longer knows (tempauth forgets, a login was revoked), whatever
    // its recorded expiry said.
    bool RefusesToken(const SendAttempt& attempt, int) const override { return attempt.m_rRecord.m_iHttpStatus == 401; }
    void DropToken(SendAttempt& attempt) override { m_rSwift.DropRefusedToken(m_sLoginKey, attempt.m_sToken); }

    Next AfterFailure(SendAttempt& attempt, int& status) override
    {
        if (status == 44023 && m_bIdentityRequest) {
            status = m_rSwift.SetRESTErrorCode(44040, "Failed to get the token with wrong access information");
            return Next::End;
        }
        const RESTObjectCallbackData& record = attempt.m_rRecord;
        if (status == 44105 && attempt.m_rRequest.m_iRequestType == DZRF_HTTP_GET) {
            const auto archived = record.m_mapMetaData.find("archive-restore-status");
            if (archived != record.m_mapMetaData.end()) {
                const std::string state = To_Lower(archived->second);
                if (state == "archived") {
                    status = m_rSwift.SetRESTErrorCode(44317, "Object is in the achived storage.");
                    return Next::End;
                }
                if (record.m_bRestoreInProgress || state == "inprogress" || state == "in-progress") {
                    status = m_rSwift.SetRESTErrorCode(44318, "Object restoring from achived storage is in progress.");
                    return Next::End;
                }
            }
        }
        return m_bIdentityRequest && status == 44055 ? Next::End : Next::RetryRules;
    }

private:
    DZRFRSCloudFiles& m_rSwift;
    const JsonReplyBuffer& m_rJsonReply;
    const bool m_bArchiveJob;
    const bool m_bIdentityRequest;
    std::string m_sLoginKey;
};

bool DZRFRSCloudFiles::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    // A reply read whole gets a buffer for the JSON bridge; one that goes to no list, buffer or
    // file gets a small buffer, so that confirmation pages never reach the XML reader.
    SendSetUp setUp(*this, request, callbackData, kWholeReplyBufferSize);
    if (!setUp.Ready())
        return false;
    RESTObjectCallbackData& record = setUp.Record();
    LentReplyBuffer smallReply;
    if (!request.m_bJsonReply && record.m_pReadBuffer == nullptr && record.m_pDownloadFile == nullptr &&
        record.m_pFileList == nullptr && !smallReply.Lend(record, kSmallReplyBufferSize, kBufferBodyMode)) {
        SetErrorCode(124, "Failed to create object data");
        return false;
    }
    SendRoad road(*this, request, setUp.JsonReply());
    const int status = SendAttempts(request, record, setUp.PutProperties(), road);
    return status >= 0 && SendOutcome(request, status, "DZRFRSCloudFiles::SendRequest");
}

void DZRFRSCloudFiles::ErrorParseCallback(const char*, int32_t* status)
{
    // Swift names no errors of its own: the engine maps the HTTP status.
    *status = 44103;
}
