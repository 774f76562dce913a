// Content of items: ranged reads of "/content" (the service redirects them to a download
// address), one PUT for an object of up to 4 MiB, and upload sessions beyond that, whose parts go
// one at a time, in order, to the session's own address, which takes no bearer token.

#include "DZRemoteFile/DZRFMSOneDrive.h"

#include "DZRemoteFile/DzThread.h"

#include <cstdio>
#include <memory>

bool DZRFMSOneDrive::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset,
                                    void* buffer, long long length, long long& bytesRead)
{
    if (!CheckResource())
        return false;
    FilePointer file;
    if (!OpenReadTarget(localFile, file))
        return false;
    RequestInfo request;
    request.m_sKey = GetResourceName(name);
    if (request.m_sKey.empty())
        return false;
    request.m_sKey += "/content";
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_llStartByte = offset;
    request.m_llByteCount = length;
    request.m_bForceBackoff = length > 0;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData record;
    record.m_pReadBuffer = static_cast<char*>(buffer);
    record.m_llBufferSize = length;
    record.m_pDownloadFile = file.get();
    bytesRead = 0;
    if (!SendRequest(request, &record))
        return false;
    bytesRead = record.m_llBytesStored;
    m_llTotalReadBytes += bytesRead;
    const int64_t size = record.m_sContentRange.empty() ? 0 : record.GetSizeFromRange();
    std::lock_guard<std::mutex> lock(m_ReadStateMutex);
    if (!m_bFileSizeKnown && size != 0 && m_llRangeObjectSize == 0)
        m_llRangeObjectSize = size;
    return true;
}

bool DZRFMSOneDrive::SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                    unsigned long long length, std::string& name, const std::string& hash,
                                    long long retentionTime, std::string& etag)
{
    if (length > kSinglePutLimit)
        return SendRemoteNativeFile(buffer, localFile, offset, length, name, hash, retentionTime, etag);
    if (!CheckResource())
        return false;
    RequestInfo request;
    request.m_sKey = GetResourceName(name);
    if (request.m_sKey.empty())
        return false;
    request.m_sKey += "/content";
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sContentType =
        m_oFileExtraInfo.m_sContentType.empty() ? std::string("binary/octet-stream") : m_oFileExtraInfo.m_sContentType;
    request.m_sContentHash = hash;
    request.m_sExtraHeaders = GetMetaDataHeader(std::string());
    request.m_bForceBackoff = true;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData record;
    if (!SendUploadBytes(request, record, buffer, localFile, offset, length, "SendRemoteFile"))
        return false;
    etag = record.m_sETag;
    return true;
}

bool DZRFMSOneDrive::SendRemoteNativeFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                          unsigned long long length, std::string& name, const std::string&,
                                          long long, std::string& etag)
{
    // A session of its own on a second object, so that this object's open session stays untouched.
    auto session = std::make_unique<DZRFMSOneDrive>(m_iVendorType, m_sFullAccountName, m_sFullAccountPassword,
                                                    m_sRootFolder, m_llJobID, -1);
    if (!session->Init()) {
        TakeLastErrorOf(*session);
        return false;
    }
    session->m_sFileName = name;
    session->m_llSubFileSize = static_cast<int64_t>(kSessionPartSize);
    session->m_llFileSize = static_cast<int64_t>(length);
    bool result = session->InitMulitpartUpload();
    const char* data = static_cast<const char*>(buffer);
    for (unsigned long long start = 0; result && start < length; start += kSessionPartSize) {
        const unsigned long long partLength = std::min(kSessionPartSize, length - start);
        const int part = static_cast<int>(start / kSessionPartSize);
        result = session->UploadSinglePart(data != nullptr ? data + start : nullptr, localFile, part, offset + start,
                                           partLength, std::string(), etag);
    }
    if (result)
        result = session->CompleteMulitpart();
    if (!result) {
        TakeLastErrorOf(*session);
        session->CleanupMulitpartUpload();
    } else {
        m_llTotalWriteBytes += static_cast<int64_t>(length);
    }
    etag.clear();
    return result;
}

bool DZRFMSOneDrive::InitMulitpartUpload()
{
    if (!CheckResource())
        return false;
    SetUploadSessionURL(std::string());
    if (m_llFileSize == 0) {
        SetErrorCode(789, "failed to get Upload ID");
        return false;
    }
    m_bUploadComplete = false;
    RequestInfo request;
    request.m_sKey = GetResourceName(m_sFileName);
    if (request.m_sKey.empty())
        return false;
    request.m_sKey += "/createUploadSession";
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sContentType = "application/json";
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    // The session's address is its own credential.
    request.m_bReplyIsSecret = true;
    RESTObjectCallbackData record;
    record.SetUploadText(std::string());
    const bool sent = SendRequest(request, &record);
    // The parts of a session go one at a time, in order.
    if (m_pSendFileThreadPool != nullptr)
        m_pSendFileThreadPool->setMaxCount(1);
    if (!sent)
        return false;
    const std::string& url = record.m_asResult[4];
    if (url.empty()) {
        SetErrorCode(44058, "failed to get Upload ID");
        LogEventMessage(1, "InitMulitpartUpload() - Error: " + GetLastErrorText());
        return false;
    }
    SetUploadSessionURL(url);
    return true;
}

bool DZRFMSOneDrive::UploadSinglePart(const void* data, const std::string& localFile, int index,
                                      unsigned long long offset, unsigned long long size,
                                      const std::string& contentHash, std::string& eTag)
{
    eTag.clear();
    RequestInfo request;
    request.m_sHost = GetUploadSessionURL();
    request.m_bHostFromReply = true;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sContentType = "binary/octet-stream";
    request.m_sContentHash = contentHash;
    request.m_llStartByte = static_cast<int64_t>(index) * m_llSubFileSize;
    request.m_llByteCount = static_cast<int64_t>(size);
    request.m_llTotalSize = m_llFileSize;
    // The session's address is its own credential: the bearer token never goes there.
    request.m_bSendCredentials = false;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData record;
    if (!SendUploadBytes(request, record, data, localFile, offset, size, "UploadSinglePart"))
        return false;
    // The service has put the object together once it answers 200 or 201 instead of 202.
    if (record.m_iHttpStatus == 200 || record.m_iHttpStatus == 201)
        m_bUploadComplete = true;
    return true;
}

bool DZRFMSOneDrive::CompleteMulitpart()
{
    const bool complete = m_bUploadComplete.load();
    if (!complete) {
        SetErrorCode(44100, "Missing upload parts, abort the multipart upload.");
        LogEventMessage(1, "CompleteMulitpart() - Error: " + GetLastErrorText());
    }
    RestoreUploadPool();
    return complete;
}

bool DZRFMSOneDrive::CleanupMulitpartUpload()
{
    bool result = true;
    const std::string url = GetUploadSessionURL();
    if (!url.empty()) {
        RequestInfo request;
        request.m_sHost = url;
        request.m_bHostFromReply = true;
        request.m_iRequestType = DZRF_HTTP_DELETE;
        request.m_bSendCredentials = false;
        request.m_bBucketInPath = false;
        RESTObjectCallbackData record;
        result = SendRequest(request, &record);
        SetUploadSessionURL(std::string());
    }
    RestoreUploadPool();
    return result;
}

void DZRFMSOneDrive::RestoreUploadPool()
{
    if (m_pSendFileThreadPool != nullptr)
        m_pSendFileThreadPool->setMaxCount(m_iNumOfUploadThreads);
}
