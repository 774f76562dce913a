// The OneFS send road, as hooks of the REST base's attempts: the cluster at the object's current
// server, the refusals that mean archived or restoring objects, and JSON replies read whole
// through the REST base's bridge.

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

// What the OneFS send adds to the REST base's attempts: the cluster reached at the object's
// current server whatever the request names, the refusals that mean archived or restoring
// objects and failed logins, and JSON replies.
class DZRFIsilonOneFS::SendRoad : public SendHooks {
public:
    SendRoad(DZRFIsilonOneFS& oneFs, const JsonReplyBuffer& jsonReply)
        : SendHooks(oneFs), m_rOneFs(oneFs), m_rJsonReply(jsonReply)
    {
    }

    void Prepare(SendAttempt& attempt) override
    {
        attempt.m_sHost = m_rOneFs.GetCurrentServer();
        attempt.m_iProtocol = m_rOneFs.m_pFolderContext != nullptr ? m_rOneFs.m_pFolderContext->m_iProtocol
                                                                   : m_rOneFs.m_iProtocol;
    }

    void Shape(SendAttempt&, DZRFRequestParams& params) override { params.m_pszCopySourceBucket = nullptr; }

    bool MovesToNextServer(const SendAttempt&, int status) override { return status == 44035 || status == 44036; }

    int ReadReply(SendAttempt& attempt) override
    {
        return m_rJsonReply.HoldsJson() ? m_rOneFs.ReadJsonReply(attempt.m_rRecord, "Response", DZRF_JSONx) : 0;
    }

    Next AfterFailure(SendAttempt& attempt, int& status) override
    {
        const RequestInfo& request = attempt.m_rRequest;
        const RESTObjectCallbackData& record = attempt.m_rRecord;
        if (status == 44023 && !request.m_bSendCredentials) {
            status = m_rOneFs.SetRESTErrorCode(44040, "Failed to get the token with wrong access information");
            return Next::End;
        }
        const auto archive = record.m_mapMetaData.find("archive-restore-status");
        if (status == 44105 && request.m_iRequestType == DZRF_HTTP_GET && archive != record.m_mapMetaData.end()) {
            const std::string state = To_Lower(archive->second);
            if (state == "archived")
                status = m_rOneFs.SetRESTErrorCode(44317, "Object is in the achived storage.");
            else if (record.m_bRestoreInProgress || state == "inprogress" || state == "in-progress")
                status = m_rOneFs.SetRESTErrorCode(44318, "Object restoring from achived storage is in progress.");
            return Next::End;
        }
        return !request.m_bSendCredentials && status == 44055 ? Next::End : Next::RetryRules;
    }

private:
    DZRFIsilonOneFS& m_rOneFs;
    const JsonReplyBuffer& m_rJsonReply;
};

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
    SendSetUp setUp(*this, request, callbackData);
    if (!setUp.Ready())
        return false;
    UnreadReplyBuffer unreadReply(request, setUp.Record());
    SendRoad road(*this, setUp.JsonReply());
    const int status = SendAttempts(request, setUp.Record(), setUp.PutProperties(), road);
    return status >= 0 && SendOutcome(request, status, "DZRFIsilonOneFS::SendRequest");
}
