// The Swift send road: the session token and storage URL of the account's login on every
// credentialed attempt, archive-job requests to the "/v0/" address, the reply buffers, JSON replies
// read as XML, the archive states of a refused read, one fresh login after a refused token, and the
// retry loop.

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

bool DZRFRSCloudFiles::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    // A reply read whole gets a buffer for the JSON bridge; one that goes to no list, buffer or
    // file gets a small buffer, so that confirmation pages never reach the XML reader.
    SendSetUp setUp(*this, request, callbackData, kWholeReplyBufferSize);
    if (!setUp.Ready())
        return false;
    RESTObjectCallbackData& record = setUp.Record();
    DZRFPutProperties& putProperties = setUp.PutProperties();
    const JsonReplyBuffer& jsonReply = setUp.JsonReply();
    LentReplyBuffer smallReply;
    if (!request.m_bJsonReply && record.m_pReadBuffer == nullptr && record.m_pDownloadFile == nullptr &&
        record.m_pFileList == nullptr && !smallReply.Lend(record, kSmallReplyBufferSize, kBufferBodyMode)) {
        SetErrorCode(124, "Failed to create object data");
        return false;
    }

    const bool emptyListingFirst = record.m_pFileList != nullptr && record.m_pFileList->empty();
    const bool archiveJob = IsArchiveJob(request);
    const bool identityRequest = !request.m_bSendCredentials;
    int retryCount = 0;
    int status = 0;
    bool tokenRenewed = false;
    for (;;) {
        int protocol = m_pFolderContext != nullptr ? m_pFolderContext->m_iProtocol : m_iProtocol;
        std::string headers;
        std::string host;
        std::string loginKey;
        std::string token;
        if (!identityRequest) {
            const TokenInfo login = CurrentLogin(true, loginKey);
            if (login.m_sToken.empty())
                return false;
            token = login.m_sToken;
            headers = "X-Auth-Token: " + token;
            host = RemoveURLHeader(login.m_sServiceURL);
            if (login.m_sServiceURL.starts_with("https://"))
                protocol = 0;
            else if (login.m_sServiceURL.starts_with("http://"))
                protocol = 1;
            const size_t version = host.find("/v1/");
            if (archiveJob && version != std::string::npos)
                host.replace(version, 4, "/v0/");
        }
        headers = AddConnector(headers, request.m_sExtraHeaders, "\n");
        if (emptyListingFirst)
            record.m_pFileList->clear();

        DZRFObjectData* objectData = NewAttemptObjectData(record);
        if (objectData == nullptr)
            return false;
        if (host.empty())
            host = GetCurrentServer();
        DZRFRequestParams params = AttemptRequestParams(request, record, objectData, putProperties, host, headers);
        params.m_oFolderContext.m_iProtocol = protocol;
        if (!PerformAttempt(m_pRequestAPI, params, objectData))
            return false;

        status = SetRESTErrorCode(record.m_iStatus, record.m_sStatusText);
        // A token the service no longer knows (tempauth forgets, a login was revoked) is dropped
        // and the request repeated once with a fresh login, whatever its recorded expiry said.
        if (!identityRequest && status == 44040 && !tokenRenewed) {
            tokenRenewed = true;
            DropRefusedToken(loginKey, token);
            if (!IsGoodStatus())
                break;
            continue;
        }
        if (request.m_sHost.empty() && (status == 44035 || status == 44036))
            m_ulServerIndex.fetch_add(1);
        if (status == 0 && jsonReply.HoldsJson())
            status = ReadJsonReply(record, archiveJob ? "Response" : "", DZRF_JSONx);
        if (status == 44023 && identityRequest) {
            status = SetRESTErrorCode(44040, "Failed to get the token with wrong access information");
            break;
        }
        if (status == 44105 && request.m_iRequestType == DZRF_HTTP_GET) {
            const auto archived = record.m_mapMetaData.find("archive-restore-status");
            if (archived != record.m_mapMetaData.end()) {
                const std::string state = To_Lower(archived->second);
                if (state == "archived") {
                    status = SetRESTErrorCode(44317, "Object is in the achived storage.");
                    break;
                }
                if (record.m_bRestoreInProgress || state == "inprogress" || state == "in-progress") {
                    status = SetRESTErrorCode(44318, "Object restoring from achived storage is in progress.");
                    break;
                }
            }
        }
        if (!IsGoodStatus())
            break;
        if (identityRequest && status == 44055)
            break;
        if (status != 0 && Should_retry(status, m_iMaxRetry, retryCount, request.m_bForceBackoff))
            continue;
        break;
    }
    return SendOutcome(request, status, "DZRFRSCloudFiles::SendRequest");
}

void DZRFRSCloudFiles::ErrorParseCallback(const char*, int32_t* status)
{
    // Swift names no errors of its own: the engine maps the HTTP status.
    *status = 44103;
}
