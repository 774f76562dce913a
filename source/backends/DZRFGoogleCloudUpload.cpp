// Native files of Cloud Storage go up as resumable upload sessions (the XML interface in HMAC
// mode, the JSON interface's upload path in the OAuth modes): opened with the file, fed one
// ranged PUT per part in file order, and ended by the close once the service holds the whole size.
// A failed write cancels its session and never touches the object stored under the name.

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DzThread.h"
#include "platform/DZClock.h"

namespace {

// A part is sent at most this many times while its range is not confirmed.
constexpr int kPartAttempts = 5;

// 308 ("resume incomplete") confirms a part when the service's "Range" ends where the part ends.
bool RangeEndsAt(const RESTObjectCallbackData& record, unsigned long long end)
{
    const auto range = record.m_mapMetaData.find("range");
    if (range == record.m_mapMetaData.end())
        return false;
    const size_t equals = range->second.find('=');
    const size_t dash = range->second.find('-', equals == std::string::npos ? 0 : equals);
    if (equals == std::string::npos || dash == std::string::npos)
        return false;
    return range->second.substr(dash + 1) == std::to_string(end);
}

bool SessionFinished(int httpStatus)
{
    return httpStatus == 200 || httpStatus == 201;
}

}  // namespace

RequestInfo DZRFGoogleCloud::ResumableRequest(DZRFHttpRequestType requestType, bool namesObject, bool inSession)
{
    RequestInfo request;
    request.m_iRequestType = requestType;
    const std::string session = inSession ? "upload_id=" + m_sResumableUploadId : std::string();
    if (!UseJsonOrP12()) {
        request.m_sKey = GetResourceName(namesObject ? m_sFileName : std::string());
        request.m_sQuery = session;
        return request;
    }
    request.m_sHost = GetCurrentServer();
    request.m_bBucketInPath = false;
    request.m_sKey = "upload/storage/v1/b/" + m_sRootFolder + "/o";
    request.m_sQuery = AddConnector(
        "uploadType=resumable" + (namesObject ? "&name=" + urlEncodeUseSafeChar(m_sFileName, "-_.~") : ""), session,
        "&");
    return request;
}

void DZRFGoogleCloud::LimitUploadThreads(int threads)
{
    if (m_pSendFileThreadPool != nullptr)
        m_pSendFileThreadPool->setMaxCount(threads);
}

bool DZRFGoogleCloud::InitMulitpartUpload()
{
    RequestInfo request = ResumableRequest(DZRF_HTTP_POST, true, false);
    request.m_sContentType =
        m_oFileExtraInfo.m_sContentType.empty() ? std::string("binary/octet-stream") : m_oFileExtraInfo.m_sContentType;
    request.m_sExtraHeaders = GetMetaDataHeader(GetCurrentStorageClass());
    if (!UseJsonOrP12())
        request.m_sExtraHeaders = AddConnector(request.m_sExtraHeaders, "x-goog-resumable: start", "\n");

    RESTObjectCallbackData record;
    bool result = SendRequest(request, &record);
    if (result) {
        // The session's address names its id; without one no part could be sent into it.
        const auto location = record.m_mapMetaData.find("location");
        const std::string value = location != record.m_mapMetaData.end() ? location->second : std::string();
        const size_t at = value.find("upload_id=");
        const std::string id = at == std::string::npos ? value : value.substr(at + 10);
        if (id.empty()) {
            SetErrorCode(44100, "Can't find the upload id for file " + m_sFileName);
            result = false;
        } else {
            m_sResumableUploadId = id;
            m_bResumableFinished = false;
        }
    }
    // Parts must reach the session in file order: one at a time.
    LimitUploadThreads(1);
    return result;
}

bool DZRFGoogleCloud::UploadSinglePart(const void* data, const std::string& localFile, int index,
                                       unsigned long long offset, unsigned long long size,
                                       const std::string& contentMD5, std::string& partName)
{
    partName.clear();
    // Every part has its place at its index; offset only positions a local file.
    const unsigned long long start = static_cast<unsigned long long>(index) * static_cast<unsigned long long>(m_llSubFileSize);
    const unsigned long long end = start + size - 1;
    const int64_t parts = m_llWrittenSubFileCount.load();
    const bool last = parts > 0 && index == parts - 1;
    const std::string total = last ? std::to_string(m_llFileSize) : std::string("*");

    RequestInfo request = ResumableRequest(DZRF_HTTP_PUT, true, true);
    request.m_bResumable = true;
    request.m_sContentType = "binary/octet-stream";
    request.m_sContentHash = contentMD5;
    request.m_sExtraHeaders =
        AddConnector(GetMetaDataHeader(GetCurrentStorageClass()),
                     "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + total, "\n");

    RESTObjectCallbackData record;
    // The JSON interface describes the finished object in its reply; only the status counts.
    record.m_iBodyMode = 2;
    FilePointer file;
    bool confirmed = false;
    for (int attempt = 1; attempt <= kPartAttempts && !confirmed; ++attempt) {
        if (!SetUploadSource(record, data, localFile, offset, size, file, "UploadSinglePart"))
            return false;
        if (!SendRequest(request, &record))
            return false;
        const int status = record.m_iHttpStatus;
        if (SessionFinished(status)) {
            m_bResumableFinished = true;
            confirmed = true;
        } else if (status == 308 && RangeEndsAt(record, end)) {
            confirmed = true;
        } else {
            DZClock::SleepMs(static_cast<int64_t>(attempt) * attempt);
            LogEventMessage(1, "UploadSinglePart() - retry on http code " + ToString(status));
        }
    }
    if (!confirmed) {
        SetErrorCode(44100, "UploadSinglePart() - Can't verify the uploaded range for " + m_sFileName);
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    m_llTotalWriteBytes += static_cast<int64_t>(size);
    partName = GetRemoteSubFileName(index);
    return true;
}

bool DZRFGoogleCloud::FinishResumableSession()
{
    // A last part that left before the close knew the part count declared no total: the
    // service makes the object only once a request declares it.
    if (m_bResumableFinished || m_llFileSize == 0)
        return true;
    RequestInfo request = ResumableRequest(DZRF_HTTP_PUT, true, true);
    request.m_bResumable = true;
    request.m_sExtraHeaders = "Content-Range: bytes */" + std::to_string(m_llFileSize);
    RESTObjectCallbackData record;
    record.m_iBodyMode = 2;
    if (!SendRequest(request, &record))
        return false;
    if (!SessionFinished(record.m_iHttpStatus)) {
        SetErrorCode(44100, "CompleteMulitpart() - the upload of " + m_sFileName + " was not finished, http code " +
                                ToString(record.m_iHttpStatus));
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    m_bResumableFinished = true;
    return true;
}

bool DZRFGoogleCloud::CleanupUploadID()
{
    // A session the service finished made the object and has nothing left to cancel: the
    // service refuses its end, which must not fail the write it completed.
    if (m_sResumableUploadId.empty() || m_bResumableFinished)
        return true;
    RequestInfo request = ResumableRequest(DZRF_HTTP_DELETE, false, true);
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRFGoogleCloud::CompleteMulitpart()
{
    LimitUploadThreads(m_iNumOfUploadThreads);
    if (!FinishResumableSession())
        return false;
    bool result = CleanupUploadID();
    if (m_llFileSize == 0) {
        std::string name = m_sFileName;
        std::string etag;
        result = SendRemoteFile(nullptr, "", 0, 0, name, "", 0, etag);
    }
    return result;
}

bool DZRFGoogleCloud::CleanupMulitpartUpload()
{
    LimitUploadThreads(m_iNumOfUploadThreads);
    // A session replaces the stored object only when it finishes: cancelling it leaves the object
    // that was there before, which a failed write must never delete.
    return CleanupUploadID();
}
