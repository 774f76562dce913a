// The OneFS send road: one request per attempt on the Basic-credential engine, a listing emptied
// again before a repeated attempt, the refusals that mean archived or restoring objects, and
// JSON replies read whole through the REST base's bridge.

#include "DZRemoteFile/DZRFIsilonOneFS.h"

#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <memory>
#include <new>

namespace {

// A reply nobody reads (a PUT's, a DELETE's) goes to a small buffer of the call, not to the XML
// reader, which takes only the replies it should read.
constexpr int64_t kUnreadReplySize = 16384;

class UnreadReplyBuffer {
public:
    UnreadReplyBuffer(const RequestInfo& request, RESTObjectCallbackData& record) : m_rRecord(record)
    {
        if (request.m_bJsonReply || record.m_pReadBuffer != nullptr || record.m_pDownloadFile != nullptr ||
            record.m_pFileList != nullptr)
            return;
        m_pBuffer.reset(new (std::nothrow) char[kUnreadReplySize]());
        if (m_pBuffer == nullptr)
            return;
        record.m_pReadBuffer = m_pBuffer.get();
        record.m_llBufferSize = kUnreadReplySize;
        record.m_iBodyMode = 1;
    }
    ~UnreadReplyBuffer()
    {
        if (m_pBuffer != nullptr) {
            m_rRecord.m_pReadBuffer = nullptr;
            m_rRecord.m_llBufferSize = 0;
            m_rRecord.m_iBodyMode = 0;
        }
    }
    UnreadReplyBuffer(const UnreadReplyBuffer&) = delete;
    UnreadReplyBuffer& operator=(const UnreadReplyBuffer&) = delete;

private:
    RESTObjectCallbackData& m_rRecord;
    std::unique_ptr<char[]> m_pBuffer;
};

}  // namespace

bool DZRFIsilonOneFS::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    if (m_pRequestAPI == nullptr) {
        SetErrorCode(44110, "communication module is not initialized.");
        return false;
    }
    // A resource without the share's path would land elsewhere in the cluster: nothing is sent.
    if (request.m_sKey.empty()) {
        SetErrorCode(103, "DZRFIsilonOneFS::SendRequest() - no path of the share " + m_sRootFolder +
                              " to address the request with: " + GetLastErrorText());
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
    UnreadReplyBuffer unreadReply(request, record);
    // Lists that were empty are emptied again before a repeated attempt, which lists anew.
    const bool freshFiles = record.m_pFileList != nullptr && record.m_pFileList->empty();
    const bool freshFolders = record.m_pFolderNames != nullptr && record.m_pFolderNames->empty();

    int retryCount = 0;
    int status = 0;
    for (;;) {
        if (freshFiles)
            record.m_pFileList->clear();
        if (freshFolders)
            record.m_pFolderNames->clear();
        DZRFObjectData* objectData = NewAttemptObjectData(record);
        if (objectData == nullptr)
            return false;
        // The cluster is reached at the object's current server, whatever the request names.
        const std::string server = GetCurrentServer();
        DZRFRequestParams params =
            AttemptRequestParams(request, record, objectData, putProperties, server, request.m_sExtraHeaders);
        params.m_pszCopySourceBucket = nullptr;
        // The completion callback frees the object data.
        m_pRequestAPI->Perform(&params);

        status = SetRESTErrorCode(record.m_iStatus, record.m_sStatusText);
        if (status == 44035 || status == 44036)
            m_ulServerIndex.fetch_add(1);
        if (status == 44023 && !request.m_bSendCredentials) {
            status = SetRESTErrorCode(44040, "Failed to get the token with wrong access information");
            break;
        }
        const auto archive = record.m_mapMetaData.find("archive-restore-status");
        if (status == 44105 && request.m_iRequestType == DZRF_HTTP_GET && archive != record.m_mapMetaData.end()) {
            const std::string state = To_Lower(archive->second);
            if (state == "archived")
                status = SetRESTErrorCode(44317, "Object is in the achived storage.");
            else if (record.m_bRestoreInProgress || state == "inprogress" || state == "in-progress")
                status = SetRESTErrorCode(44318, "Object restoring from achived storage is in progress.");
            break;
        }
        if (status == 0 && jsonReply.HoldsJson())
            status = ReadJsonReply(record, "Response", DZRF_JSONx);
        if (!IsGoodStatus())
            break;
        if (!request.m_bSendCredentials && status == 44055)
            break;
        if (status != 0 && Should_retry(status, m_iMaxRetry, retryCount, request.m_bForceBackoff))
            continue;
        break;
    }
    return SendOutcome(request, status, "DZRFIsilonOneFS::SendRequest");
}
