// The road the stores that name their objects share: where an object starts among the servers,
// the hooks of the REST base's attempts that move it on after a failed attempt and retry an
// upload that came back without an identifier, the upload of one object, the server probe and the
// refused listings.

#include "DZRemoteFile/DZRFObjectIDStore.h"

#include "DZRemoteFile/DZRFStringUtils.h"

DZRFObjectIDStore::DZRFObjectIDStore(int cloudType, const std::string& fullAccountName,
                                     const std::string& fullAccountPassword, const std::string& rootFolder,
                                     int64_t jobId, int uploadThreads, std::atomic<int>& nextServerIndex,
                                     const StoreTraits& traits)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads),
      m_oTraits(traits)
{
    m_iUriStyle = 1;
    // These stores are reached over plain HTTP unless a server says otherwise.
    if (m_bDefaultScheme)
        m_iProtocol = 1;
    m_bRetentionSupported = true;
    m_llDefaultSubFileSize = 32 * 1024 * 1024;
    // Objects of the class start on the servers in turn; constructors may run on several threads.
    const int servers = static_cast<int>(m_vServerList.size());
    int start = nextServerIndex.load();
    if (servers > 1) {
        while (!nextServerIndex.compare_exchange_weak(start, (start + 1) % servers)) {
        }
    }
    m_ulServerIndex = static_cast<uint64_t>(start);
    if (m_sMetaHeaderCreator.empty())
        m_sMetaHeaderCreator = "Quillborn";
}

int DZRFObjectIDStore::ListObjectXmlCallback(const char*, const char*, int, void*)
{
    return 0;
}

// What the stores that name their objects add to the REST base's attempts: no root folder in
// any URL, deletes sent as POSTs where a store wants them so, an upload that came back without an
// identifier retried, and every failure moving the object on to its next server.
class DZRFObjectIDStore::SendRoad : public SendHooks {
public:
    explicit SendRoad(DZRFObjectIDStore& store) : SendHooks(store), m_rStore(store) {}

    // The identifier is this attempt's or none.
    void Prepare(SendAttempt& attempt) override { attempt.m_rRecord.m_sETag.clear(); }

    void Shape(SendAttempt& attempt, DZRFRequestParams& params) override
    {
        params.m_oFolderContext.m_pszBucketName = nullptr;
        params.m_pszCopySourceBucket = nullptr;
        if (m_rStore.m_oTraits.m_bDeleteAsPost && attempt.m_rRequest.m_iRequestType == DZRF_HTTP_DELETE)
            params.m_iRequestType = DZRF_HTTP_POST;
    }

    int Status(SendAttempt& attempt) override
    {
        const RESTObjectCallbackData& record = attempt.m_rRecord;
        const int status = m_rStore.SetRESTErrorCode(record.m_iStatus, record.m_sStatusText);
        attempt.m_bAlwaysRetryable =
            status == 0 && attempt.m_rRequest.m_iRequestType == DZRF_HTTP_POST && record.m_sETag.empty();
        if (!attempt.m_bAlwaysRetryable)
            return status;
        return m_rStore.SetRESTErrorCode(
            44103, std::string(m_rStore.m_oTraits.m_pszClassName) + "::SendRequest() - did not get object GUID, will retry.");
    }

    // Every failed attempt moves the object on, so that retries go round the servers.
    bool MovesToNextServer(const SendAttempt& attempt, int status) override
    {
        return attempt.m_rRequest.m_sHost.empty() && status != 0;
    }

private:
    DZRFObjectIDStore& m_rStore;
};

bool DZRFObjectIDStore::SendObjectIDRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    SendSetUp setUp(*this, request, callbackData, 0);
    if (!setUp.Ready())
        return false;
    SendRoad road(*this);
    const int status = SendAttempts(request, setUp.Record(), setUp.PutProperties(), road);
    return status >= 0 &&
           SendOutcome(request, status, (std::string(m_oTraits.m_pszClassName) + "::SendRequest").c_str());
}

bool DZRFObjectIDStore::PostObject(const RequestInfo& request, const void* data, const std::string& localFile,
                                   unsigned long long offset, unsigned long long length, std::string& name,
                                   std::string& etag)
{
    RESTObjectCallbackData record;
    FilePointer file;
    if (!SetUploadSource(record, data, localFile, offset, length, file, "SendRemoteFile"))
        return false;
    const bool sent = SendRequest(request, &record);
    if (sent) {
        etag = record.m_sETag;
        m_llTotalWriteBytes += static_cast<int64_t>(length);
    }
    // The store names the object; a failed upload has no name.
    name = record.m_sETag;
    return sent;
}

bool DZRFObjectIDStore::ProbeServer()
{
    if (DeleteRemoteFile(kProbeObjectId))
        return true;
    const unsigned long code = GetLastErrorCode();
    if (!IsStatusSkippable(static_cast<int>(code)))
        return false;
    LogEventMessage(3, std::string(m_oTraits.m_pszClassName) + "::CheckServerStatus() - Skip Error: " +
                           std::to_string(code));
    return true;
}

bool DZRFObjectIDStore::RefuseListing(const char* operation)
{
    SetErrorCode(789, std::string(m_oTraits.m_pszClassName) + "::" + operation + " - not supported for GUID base server");
    return false;
}

bool DZRFObjectIDStore::HeaderTextsFit(std::initializer_list<std::string_view> texts,
                                       std::initializer_list<const std::map<std::string, std::string>*> maps)
{
    bool fit = true;
    for (const std::string_view text : texts)
        fit = fit && !HasLineBreak(std::string(text));
    for (const auto* map : maps) {
        for (const auto& [key, value] : *map)
            fit = fit && !HasLineBreak(key) && !HasLineBreak(value);
    }
    if (!fit) {
        SetErrorCode(44058, std::string(m_oTraits.m_pszClassName) +
                                "::SendRemoteFile() - a name or metadata value holds a line break; nothing is sent.");
        LogEventMessage(1, "SendRemoteFile() - Error: " + GetLastErrorText());
    }
    return fit;
}
