// The road the stores that name their objects share: where an object starts among the servers,
// the send loop that moves it on after a failed attempt and retries an upload that came back
// without an identifier, the upload of one object, the server probe and the refused listings.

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

bool DZRFObjectIDStore::SendObjectIDRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    if (m_pRequestAPI == nullptr) {
        SetErrorCode(44110, "communication module is not initialized.");
        return false;
    }
    RESTObjectCallbackData localRecord;
    RESTObjectCallbackData& record = callbackData != nullptr ? *callbackData : localRecord;
    DZRFPutProperties putProperties{};
    SetupPutProperties(request, putProperties);
    const bool post = request.m_iRequestType == DZRF_HTTP_POST;
    const std::string noIdText = std::string(m_oTraits.m_pszClassName) + "::SendRequest() - did not get object GUID, will retry.";

    int retryCount = 0;
    int status = 0;
    for (;;) {
        DZRFObjectData* objectData = NewAttemptObjectData(record);
        if (objectData == nullptr)
            return false;
        // The identifier is this attempt's or none.
        record.m_sETag.clear();
        const std::string host = request.m_sHost.empty() ? GetCurrentServer() : request.m_sHost;
        DZRFRequestParams params =
            AttemptRequestParams(request, record, objectData, putProperties, host, request.m_sExtraHeaders);
        // The root folder is never part of a URL of these stores.
        params.m_oFolderContext.m_pszBucketName = nullptr;
        params.m_pszCopySourceBucket = nullptr;
        if (m_oTraits.m_bDeleteAsPost && request.m_iRequestType == DZRF_HTTP_DELETE)
            params.m_iRequestType = DZRF_HTTP_POST;
        if (!PerformAttempt(m_pRequestAPI, params, objectData))
            return false;

        status = SetRESTErrorCode(record.m_iStatus, record.m_sStatusText);
        const bool noId = status == 0 && post && record.m_sETag.empty();
        if (noId)
            status = SetRESTErrorCode(44103, noIdText);
        // Every failed attempt moves the object on, so that retries go round the servers.
        if (request.m_sHost.empty() && status != 0)
            m_ulServerIndex.fetch_add(1);
        if (!IsGoodStatus() || status == 0)
            break;
        if (!Should_retry(status, m_iMaxRetry, retryCount, request.m_bForceBackoff, noId))
            break;
    }
    return SendOutcome(request, status, (std::string(m_oTraits.m_pszClassName) + "::SendRequest").c_str());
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
