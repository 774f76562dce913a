// The REST send loop, the one attempt loop of every backend (a backend's send adds hooks for what
// differs), and the retry rules it keeps.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include "platform/DZClock.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <new>
#include <utility>

namespace {

bool IsIn(int status, std::initializer_list<int> codes)
{
    for (int code : codes)
        if (code == status)
            return true;
    return false;
}

bool InConfiguredSet(const std::set<int>& set, int status)
{
    DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
    return set.count(status) != 0;
}

const char* TextOrNull(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

// The part of a request that holds a NUL byte, or null. The engine takes its parts as C strings:
// a NUL would end the address or a header line there, and the request would name another
// object or root folder.
const char* PartWithNul(const RequestInfo& request, const std::string& rootFolder)
{
    const std::pair<const char*, const std::string*> parts[] = {
        {"root folder", &rootFolder},           {"host", &request.m_sHost},
        {"name", &request.m_sKey},              {"query", &request.m_sQuery},
        {"sub-resource", &request.m_sSubResource}, {"copy source", &request.m_sCopySourceKey},
        {"copy source root folder", &request.m_sCopySourceBucket}, {"header", &request.m_sExtraHeaders},
    };
    for (const auto& [label, text] : parts)
        if (text->find('\0') != std::string::npos)
            return label;
    return nullptr;
}

template <typename List>
size_t SizeOf(const List* list)
{
    return list != nullptr ? list->size() : 0;
}

template <typename List>
void CutBack(List* list, size_t size)
{
    if (list != nullptr && list->size() > size)
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(size), list->end());
}

// What the caller's record held before the first attempt of a send. A reply reset or cut short
// part-way has already handed entries, folder names and values to the record (the lists take
// every full batch as it comes); another attempt would add them a second time. So what a failed
// attempt collected is dropped, and every attempt starts from the state before the first.
class RecordBeforeAttempts {
public:
    explicit RecordBeforeAttempts(const RESTObjectCallbackData& record)
        : m_oHeader(record),
          m_ullFiles(SizeOf(record.m_pFileList)),
          m_ullFolderNames(SizeOf(record.m_pFolderNames)),
          m_ullFolders(SizeOf(record.m_pFolderList)),
          m_iEntryCount(record.m_iEntryCount),
          m_iTruncated(record.m_iTruncated),
          m_sNextMarker(record.m_sNextMarker),
          m_sLastPrefix(record.m_sLastPrefix),
          m_ullEntriesLeftOut(record.m_ullEntriesLeftOut),
          m_ullFoldersLeftOut(record.m_ullFoldersLeftOut),
          m_sFirstEntryLeftOut(record.m_sFirstEntryLeftOut),
          m_bFirstLeftOutIsFolder(record.m_bFirstLeftOutIsFolder)
    {
        for (size_t i = 0; i < std::size(m_asResult); ++i)
            m_asResult[i] = record.m_asResult[i];
    }

    // After a failed attempt: what its reply's body delivered goes. What its headers said stays
    // for the rules that judge the failure and for the caller.
    void DropCollected(RESTObjectCallbackData& record) const
    {
        CutBack(record.m_pFileList, m_ullFiles);
        CutBack(record.m_pFolderNames, m_ullFolderNames);
        CutBack(record.m_pFolderList, m_ullFolders);
        record.m_iEntryCount = m_iEntryCount;
        record.m_iTruncated = m_iTruncated;
        record.m_sNextMarker = m_sNextMarker;
        record.m_sLastPrefix = m_sLastPrefix;
        record.m_ullEntriesLeftOut = m_ullEntriesLeftOut;
        record.m_ullFoldersLeftOut = m_ullFoldersLeftOut;
        record.m_sFirstEntryLeftOut = m_sFirstEntryLeftOut;
        record.m_bFirstLeftOutIsFolder = m_bFirstLeftOutIsFolder;
        for (size_t i = 0; i < std::size(m_asResult); ++i)
            record.m_asResult[i] = m_asResult[i];
    }

    // Before another attempt: the headers' values too (reply values read into the same map,
    // status texts that details append to).
    void Restore(RESTObjectCallbackData& record) const
    {
        DropCollected(record);
        static_cast<object_callback_header&>(record) = m_oHeader;
    }

    // The entries inside the listed folder that the send's good attempt left out.
    uint64_t EntriesLeftOutSince(const RESTObjectCallbackData& record) const
    {
        return record.m_ullEntriesLeftOut - m_ullEntriesLeftOut;
    }
    uint64_t FoldersLeftOutSince(const RESTObjectCallbackData& record) const
    {
        return record.m_ullFoldersLeftOut - m_ullFoldersLeftOut;
    }

private:
    const object_callback_header m_oHeader;
    const size_t m_ullFiles;
    const size_t m_ullFolderNames;
    const size_t m_ullFolders;
    const int32_t m_iEntryCount;
    const int32_t m_iTruncated;
    const std::string m_sNextMarker;
    const std::string m_sLastPrefix;
    const uint64_t m_ullEntriesLeftOut;
    const uint64_t m_ullFoldersLeftOut;
    const std::string m_sFirstEntryLeftOut;
    const bool m_bFirstLeftOutIsFolder;
    decltype(RESTObjectCallbackData::m_asResult) m_asResult;
};

}  // namespace

bool DZRESTBaseRemoteFile::IsStatusRetryable(int status)
{
    if (InConfiguredSet(m_gRetryErrorSet, status))
        return true;
    return IsIn(status, {44000, 44008, 44035, 44036, 44037, 44038, 44055, 44087, 44092, 44096, 44104, 44109, 44110,
                         44129, 44147, 44148, 44149, 44198, 44220, 44225, 44226, 44232, 44236, 44241, 44242, 44301,
                         44309});
}

bool DZRESTBaseRemoteFile::IsStatusSkippable(int status)
{
    if (InConfiguredSet(m_gSkipErrorSet, status))
        return true;
    return IsIn(status, {0, 44033, 44106, 44131, 44149});
}

int DZRESTBaseRemoteFile::SleepTimeForStatus(int status, int m)
{
    if (!IsIn(status, {44036, 44038, 44087, 44092, 44096, 44148, 44149, 44220, 44225, 44226, 44236, 44241, 44242,
                       44301, 44309}))
        return m;
    return static_cast<int>(std::trunc(std::exp(m / 2.0))) - 1;
}

bool DZRESTBaseRemoteFile::Should_retry(int status, int maxRetries, int& retryCount, bool forceBackoff,
                                        bool retryable)
{
    if (maxRetries <= 0 || retryCount >= maxRetries || !(retryable || IsStatusRetryable(status)))
        return false;
    if (IsIn(status, {44087, 44092, 44096, 44148, 44149}))
        forceBackoff = true;
    const int wait = forceBackoff ? SleepTimeForStatus(status, retryCount + 2) : retryCount;
    char line[128];
    snprintf(line, sizeof line, "retryable error [%d], retry = %d, sleep for %d second(s)", status, retryCount, wait);
    LogMessage(1, -1, line);
    DZClock::SleepMs(static_cast<int64_t>(wait) * 1000);
    ++retryCount;
    return true;
}

int DZRESTBaseRemoteFile::SetRESTErrorCode(int code, const std::string& text)
{
    if (code <= 0)
        return code;
    SetErrorCode(static_cast<uint64_t>(code), text.empty() ? "Error = " + std::to_string(code) : text);
    LogEventMessage(3, "DZRESTBaseRemoteFile::SetRESTErrorCode() - Error: " + GetLastErrorText());
    return code;
}

// Every attempt of a request starts from a fresh reply parser and the record's transfer state
// rewound; null (with 124 set) when memory runs out.
DZRFObjectData* DZRESTBaseRemoteFile::NewAttemptObjectData(RESTObjectCallbackData& record)
{
    DZRFObjectData* objectData = new (std::nothrow) DZRFObjectData();
    if (objectData == nullptr) {
        SetErrorCode(124, "Failed to create object data");
        return nullptr;
    }
    record.m_asResult[0].clear();
    record.m_asResult[2].clear();
    record.m_llBytesStored = 0;
    record.m_llUploadOffset = 0;
    record.m_llPosition = 0;
    record.m_llFileEnd = -1;
    record.m_sBodyText.clear();
    record.m_sReplyDocument.clear();

    objectData->m_oXml.Initialize(GetXmlCallback(), objectData, GetXmlAttrCallback());
    objectData->m_pfnPropertiesHandler = GetPropertiesCallback();
    objectData->m_pfnListHandler = RESTObjectCallback;
    objectData->m_pfnCompleteHandler = ResponseCompleteCallback;
    objectData->m_pCallbackData = &record;
    objectData->m_sIsTruncated.clear();
    objectData->m_sNextMarker.clear();
    DZRFRequestAPI::InitializeDZRFObjectData(objectData);

    record.m_iStatus = 0;
    if (record.m_llUploadSize != 0) {
        if (record.m_pUploadFile != nullptr)
            fseeko(record.m_pUploadFile, static_cast<off_t>(record.m_llUploadStart), SEEK_SET);
        record.m_llUploadRemaining = record.m_llUploadSize;
    }
    if (record.m_pDownloadFile != nullptr)
        fseeko(record.m_pDownloadFile, 0, SEEK_SET);
    return objectData;
}

DZRFRequestParams DZRESTBaseRemoteFile::AttemptRequestParams(const RequestInfo& request,
                                                             RESTObjectCallbackData& record,
                                                             DZRFObjectData* objectData,
                                                             DZRFPutProperties& putProperties, const std::string& host,
                                                             const std::string& extraHeaders)
{
    // A listing, a document, or a reply the caller asked for, must come with a body.
    record.m_bReplyNeeded = request.m_bReplyNeeded || (!record.m_sDocument.empty() && !record.m_bDocumentOptional) ||
                            record.m_pFileList != nullptr || record.m_pFolderNames != nullptr ||
                            record.m_pFolderList != nullptr;

    DZRFRequestParams params{};
    params.m_pszHost = TextOrNull(host);
    params.m_pszFormFile = TextOrNull(request.m_sFormFile);
    params.m_pszProxy = TextOrNull(m_sProxy);
    params.m_iRequestType = static_cast<DZRFHttpRequestType>(request.m_iRequestType);
    if (m_pFolderContext != nullptr) {
        params.m_oFolderContext = *m_pFolderContext;
        if (!request.m_bBucketInPath)
            params.m_oFolderContext.m_pszBucketName = nullptr;
    }
    params.m_pszKey = TextOrNull(request.m_sKey);
    params.m_bKeyEncoded = request.m_bKeyEncoded;
    params.m_bResumable = request.m_bResumable;
    params.m_bReplyIsSecret = request.m_bReplyIsSecret;
    params.m_pszQuery = TextOrNull(request.m_sQuery);
    params.m_pszSubResource = TextOrNull(request.m_sSubResource);
    params.m_pszCopySourceBucket = TextOrNull(request.m_sCopySourceBucket);
    params.m_pszCopySourceKey = TextOrNull(request.m_sCopySourceKey);
    params.m_llStartByte = request.m_llStartByte;
    params.m_llByteCount = request.m_llByteCount;
    params.m_llTotalSize = request.m_llTotalSize;
    params.m_pPutProperties = &putProperties;
    params.m_pfnPropertiesCallback = RESTObjectPropertiesCallback;
    params.m_pfnPutDataCallback = record.m_llUploadSize != 0 ? PutObjectDataCallback : nullptr;
    params.m_llUploadSize = record.m_llUploadRemaining;
    params.m_pfnGetDataCallback = GetObjectDataCallback;
    params.m_pfnCompleteCallback = RESTObjectCompleteCallback;
    params.m_pfnErrorCodeCallback = GetErrorParseCallback();
    params.m_pCallbackData = objectData;
    params.m_pszExtraHeaders = TextOrNull(extraHeaders);
    params.m_iMaxSendSpeedKBytesSec = m_iMaxSendSpeedKBytesSec;
    params.m_iMaxRecvSpeedKBytesSec = m_iMaxRecvSpeedKBytesSec;
    params.m_iLowSpeedLimitBytes = m_iLowSpeedLimitBytes;
    params.m_iLowSpeedTimeSec = m_iLowSpeedTimeSec;
    params.m_pSocketContext = &m_pSelf;
    return params;
}

DZRESTBaseRemoteFile::SendSetUp::SendSetUp(DZRESTBaseRemoteFile& object, const RequestInfo& request,
                                           RESTObjectCallbackData* callbackData, int64_t jsonBufferSize)
    : m_rRecord(callbackData != nullptr ? *callbackData : m_oLocalRecord),
      m_oJsonReply(request, m_rRecord, jsonBufferSize)
{
    if (object.m_pRequestAPI == nullptr) {
        object.SetErrorCode(44110, "communication module is not initialized.");
        return;
    }
    if (m_oJsonReply.OutOfMemory()) {
        object.SetErrorCode(124, "Failed to create object data");
        return;
    }
    object.SetupPutProperties(request, m_oPutProperties);
    m_bReady = true;
}

bool DZRESTBaseRemoteFile::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    SendSetUp setUp(*this, request, callbackData, 0);
    if (!setUp.Ready())
        return false;
    const int status = SendAttempts(request, setUp.Record(), setUp.PutProperties());
    return status >= 0 && SendOutcome(request, status, "DZRESTBaseRemoteFile::SendRequest");
}

int DZRESTBaseRemoteFile::SendAttempt::CarryBearer(const std::string& token)
{
    if (token.empty())
        return -1;
    m_sToken = token;
    m_sHeaders = AddConnector("Authorization: Bearer " + token, m_sHeaders, "\n");
    return 0;
}

int DZRESTBaseRemoteFile::SendHooks::Status(SendAttempt& attempt)
{
    RESTObjectCallbackData& record = attempt.m_rRecord;
    const int status = m_rObject.SetRESTErrorCode(record.m_iStatus, record.m_sStatusText);
    if (status != 44317 || !record.m_bRestoreInProgress)
        return status;
    record.m_iStatus = 44318;
    return m_rObject.SetRESTErrorCode(44318, "Object restoring from Glacier is in progress.");
}

bool DZRESTBaseRemoteFile::SendHooks::MovesToNextServer(const SendAttempt& attempt, int status)
{
    return RemoveURLHeader(attempt.m_rRequest.m_sHost).empty() && (status == 44035 || status == 44036 || status == 44110);
}

int DZRESTBaseRemoteFile::SendAttempts(const RequestInfo& request, RESTObjectCallbackData& record,
                                       DZRFPutProperties& putProperties)
{
    SendHooks hooks(*this);
    return SendAttempts(request, record, putProperties, hooks);
}

bool DZRESTBaseRemoteFile::IsOwnEndpoint(const std::string& address)
{
    const int protocol = m_pFolderContext != nullptr ? m_pFolderContext->m_iProtocol : m_iProtocol;
    const std::string scheme = protocol == 1 ? "http://" : "https://";
    const auto withScheme = [&scheme](const std::string& text) {
        return text.starts_with("https://") || text.starts_with("http://") ? text : scheme + text;
    };
    const std::string origin = DZRFRequestAPI::Origin(withScheme(address));
    return !origin.empty() && origin == DZRFRequestAPI::Origin(withScheme(GetCurrentServer()));
}

int DZRESTBaseRemoteFile::SendAttempts(const RequestInfo& request, RESTObjectCallbackData& record,
                                       DZRFPutProperties& putProperties, SendHooks& hooks)
{
    if (const char* part = PartWithNul(request, m_sRootFolder)) {
        SetErrorCode(976, std::string("SendRequest() refused a request whose ") + part + " holds a NUL byte");
        LogEventMessage(1, GetLastErrorText());
        return -1;
    }
    // The request a followed redirect sends to the address it named.
    RequestInfo redirected;
    const RequestInfo* current = &request;
    bool redirectFollowed = false;
    bool tokenRenewed = false;
    bool tokenFetchedAgain = false;
    int retryCount = 0;
    int status = 0;
    const RecordBeforeAttempts before(record);
    bool attempted = false;
    for (;;) {
        SendAttempt attempt(*current, record);
        const std::string hostOverride = RemoveURLHeader(current->m_sHost);
        attempt.m_sHost = hostOverride.empty() ? GetCurrentServer() : hostOverride;
        attempt.m_iProtocol = AttemptProtocol(*current);
        attempt.m_sHeaders = current->m_sExtraHeaders;
        attempt.m_sQuery = current->m_sQuery;
        if (m_pFolderContext != nullptr) {
            attempt.m_sKeyId = m_pFolderContext->m_pszAccessKeyId != nullptr ? m_pFolderContext->m_pszAccessKeyId : "";
            attempt.m_sSecret =
                m_pFolderContext->m_pszSecretAccessKey != nullptr ? m_pFolderContext->m_pszSecretAccessKey : "";
        }
        attempt.m_pEngine = m_pRequestAPI;
        if (!hooks.Sends(attempt, status))
            break;
        // An attempt after the first starts from the record as the send found it.
        if (attempted)
            before.Restore(record);
        attempted = true;
        hooks.Prepare(attempt);
        // Credentials stay with the account's endpoint: an address a reply named gets only what
        // the reply put into it, whatever else the request is for.
        if (!current->m_bHostFromReply || IsOwnEndpoint(current->m_sHost)) {
            const int ready = hooks.Credentials(attempt);
            if (ready < 0) {
                KeepLoginFailure();
                return -1;
            }
            if (ready > 0) {
                status = ready;
                break;
            }
        } else {
            attempt.m_sKeyId.clear();
            attempt.m_sSecret.clear();
        }

        DZRFObjectData* objectData = NewAttemptObjectData(record);
        if (objectData == nullptr)
            return -1;
        DZRFRequestParams params =
            AttemptRequestParams(*current, record, objectData, putProperties, attempt.m_sHost, attempt.m_sHeaders);
        params.m_pszQuery = TextOrNull(attempt.m_sQuery);
        params.m_oFolderContext.m_iProtocol = attempt.m_iProtocol;
        params.m_oFolderContext.m_pszAccessKeyId = TextOrNull(attempt.m_sKeyId);
        params.m_oFolderContext.m_pszSecretAccessKey = TextOrNull(attempt.m_sSecret);
        hooks.Shape(attempt, params);
        if (!PerformAttempt(attempt.m_pEngine, params, objectData))
            return -1;

        status = hooks.Status(attempt);
        if (hooks.MovesToNextServer(attempt, status))
            m_ulServerIndex.fetch_add(1);
        if (status == 0)
            status = hooks.ReadReply(attempt);
        if (status == 0)
            break;
        before.DropCollected(record);
        if (!IsGoodStatus())
            break;

        // A refused token is renewed where the service renews tokens, else dropped and fetched
        // afresh, once a call: a token the service no longer takes must not fail every request
        // until it expires.
        if (!attempt.m_sToken.empty() && hooks.RefusesToken(attempt, status)) {
            if (!tokenRenewed && hooks.RenewToken(attempt)) {
                tokenRenewed = true;
                continue;
            }
            if (!tokenFetchedAgain) {
                tokenFetchedAgain = true;
                hooks.DropToken(attempt);
                continue;
            }
        }
        if ((status == 44104 || status == 44088) && !redirectFollowed && FollowsRedirect(hooks, attempt)) {
            redirectFollowed = true;
            redirected = RedirectedRequest(*current, record.m_sRedirectLocation);
            current = &redirected;
            continue;
        }
        const SendHooks::Next next = hooks.AfterFailure(attempt, status);
        if (next == SendHooks::Next::Resend)
            continue;
        if (next == SendHooks::Next::End)
            break;
        const int budget = hooks.m_iRetryBudget >= 0 ? hooks.m_iRetryBudget : m_iMaxRetry;
        if (!Should_retry(status, budget, retryCount, current->m_bForceBackoff, attempt.m_bAlwaysRetryable))
            break;
    }
    // A failed attempt's count went with its entries.
    if (const uint64_t leftOut = before.EntriesLeftOutSince(record); leftOut != 0)
        NoteEntriesLeftOut({leftOut, before.FoldersLeftOutSince(record), record.m_sFirstEntryLeftOut,
                            record.m_bFirstLeftOutIsFolder});
    return status;
}

bool DZRESTBaseRemoteFile::FollowsRedirect(SendHooks& hooks, const SendAttempt& attempt)
{
    // A read only: a body never goes to an address a reply named. An https request never goes on
    // over plain http.
    const RequestInfo& request = attempt.m_rRequest;
    const std::string& location = attempt.m_rRecord.m_sRedirectLocation;
    const bool read = request.m_iRequestType == DZRF_HTTP_GET || request.m_iRequestType == DZRF_HTTP_HEAD ||
                      request.m_iRequestType == DZRF_HTTP_GET_LIST;
    const bool downgrade = attempt.m_iProtocol != 1 && !location.starts_with("https://");
    return read && !location.empty() && !downgrade && hooks.FollowsRedirect(request);
}

RequestInfo DZRESTBaseRemoteFile::RedirectedRequest(const RequestInfo& request, const std::string& location)
{
    RequestInfo redirected;
    redirected.m_iRequestType = request.m_iRequestType;
    redirected.m_llStartByte = request.m_llStartByte;
    redirected.m_llByteCount = request.m_llByteCount;
    redirected.m_llTotalSize = request.m_llTotalSize;
    redirected.m_bForceBackoff = request.m_bForceBackoff;
    redirected.m_bJsonReply = request.m_bJsonReply;
    redirected.m_bJsonInCallerBuffer = request.m_bJsonInCallerBuffer;
    redirected.m_bReplyNeeded = request.m_bReplyNeeded;
    redirected.m_bBucketInPath = false;
    redirected.m_bSendCredentials = false;
    redirected.m_sHost = location;
    redirected.m_bHostFromReply = true;
    return redirected;
}

void DZRESTBaseRemoteFile::KeepLoginFailure()
{
    if (!IsItemNotFound(GetLastErrorCode()))
        return;
    SetErrorCode(44207, "Failed to get the session token: " + GetLastErrorText());
}

int DZRESTBaseRemoteFile::AttemptProtocol(const RequestInfo& request) const
{
    if (request.m_sHost.starts_with("https://"))
        return 0;
    if (request.m_sHost.starts_with("http://"))
        return 1;
    return m_pFolderContext != nullptr ? m_pFolderContext->m_iProtocol : m_iProtocol;
}

bool DZRESTBaseRemoteFile::PerformAttempt(DZRFRequestAPI* engine, DZRFRequestParams& params,
                                          DZRFObjectData* objectData)
{
    if (engine == nullptr) {
        delete objectData;
        SetErrorCode(44110, "communication module is not initialized.");
        return false;
    }
    // The completion callback frees the object data.
    engine->Perform(&params);
    return true;
}

bool DZRESTBaseRemoteFile::SendOutcome(const RequestInfo& request, int status, const char* caller)
{
    if (status == 0)
        return true;
    if (request.m_iRequestType == DZRF_HTTP_DELETE && (status == 44107 || status == 1005))
        return true;
    if (m_gbVerbose.load() || (request.m_iRequestType != DZRF_HTTP_HEAD && request.m_iRequestType != DZRF_HTTP_GET))
        LogEventMessage(1, std::string(caller) + "() - Error: " + GetLastErrorText());
    return false;
}
