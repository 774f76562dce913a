// Generic object operations of the REST backends: upload, read, delete, information, header
// replacement and server-side copy, each one request through the backend's SendRequest.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFRequestRecords.h"
#include "platform/DZClock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// SendRemoteFile looks for this name in the retention headers it has built. S3 wants a Content-MD5
// or another checksum with an upload that sets object lock retention, so finding it makes the MD5
// compulsory there.
constexpr const char* kRetainUntilHeader = "x-amz-object-lock-retain-until-date";
// A wait for the service looks at the object's good status this often, so that a stopped job
// does not sleep out a step of many minutes.
constexpr int64_t kPendingSliceMs = 1000;

}  // namespace

// Uploads one object with a single PUT, sent again at most twice: once after a 409 conflict and
// once to add an MD5. `name` is both input and output, since a store that works by object ids
// replaces it with the new id. `etag` is written only on success.
bool DZRESTBaseRemoteFile::SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                          unsigned long long length, std::string& name, const std::string& hash,
                                          long long retentionTime, std::string& etag)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = GetRetentionParamString(retentionTime);
    request.m_sContentType =
        m_oFileExtraInfo.m_sContentType.empty() ? std::string("binary/octet-stream") : m_oFileExtraInfo.m_sContentType;
    request.m_sContentHash = hash;
    const std::string storageClass = GetCurrentStorageClass();
    const std::string retentionHeader = GetRetentionDataHeader(retentionTime);
    request.m_sExtraHeaders = AddConnector(GetMetaDataHeader(storageClass), retentionHeader, "\n");
    request.m_bSendCredentials = true;
    request.m_bForceBackoff = true;

    RESTObjectCallbackData record;
    FilePointer file;
    // Runs before each send. It shares `file`, so the first call opens the local file and later
    // ones only move it back to `offset` and restore the byte counts the previous attempt used up.
    auto setSource = [&]() {
        return SetUploadSource(record, buffer, localFile, offset, length, file, "SendRemoteFile");
    };
    if (!setSource())
        return false;

    auto computeDigest = [&](DzcHash::Algorithm algorithm, std::string& digestText) {
        return DigestUploadBytes(algorithm, buffer, localFile, offset, length, digestText, "SendRemoteFile");
    };
    // The digest is kept in the request, so every later send carries it, and a non-empty
    // m_sContentMD5 shows below that the MD5 retry has nothing to add.
    auto computeMD5 = [&]() { return computeDigest(DzcHash::MD5, request.m_sContentMD5); };
    // A SHA-256 signature covers the payload: without the caller's hash the body's own is signed,
    // never the hash of no bytes.
    if (request.m_sContentHash.empty() && GetHashType() == 2 && length > 0 &&
        !computeDigest(DzcHash::SHA256, request.m_sContentHash))
        return false;
    // The MD5 is computed up front only where it is known to be needed, because it costs a full
    // pass over the data. Otherwise it waits for the service to ask for it through error 44327.
    if (((m_iUseMD5 != 0 && GetHashType() == 2) || retentionHeader.find(kRetainUntilHeader) != std::string::npos) &&
        !computeMD5())
        return false;

    bool sent = SendRequest(request, &record);
    // For these two vendor types a 409 is resolved by removing the object in the way and sending
    // again. DeleteRemoteFile also succeeds when the object is already gone, so that case still
    // reaches the second send.
    if (!sent && record.m_iHttpStatus == 409 && (m_iVendorType == 12 || m_iVendorType == 204)) {
        if (!DeleteRemoteFile(name))
            return false;
        setSource();
        // The record is reused for the next send, so the status text of the refused attempt is
        // dropped first and cannot be taken for part of the new reply.
        record.m_sStatusText.clear();
        sent = SendRequest(request, &record);
    }
    // Tests the outcome of the latest send, so it can also follow a 409 retry. A request that
    // already carried an MD5 is not repeated, as the same digest would be sent again.
    if (!sent && m_iUseMD5 != 0 && request.m_sContentMD5.empty() && GetLastErrorCode() == 44327) {
        if (!computeMD5())
            return false;
        setSource();
        record.m_sStatusText.clear();
        sent = SendRequest(request, &record);
    }
    if (!sent)
        return false;
    // Counted once per successful upload, however many sends it took.
    m_llTotalWriteBytes += static_cast<int64_t>(length);
    etag = record.m_sETag;
    // The store names a new object by the id it returns; a failed upload has none.
    if (IsObjectIDBase() && !record.m_sETag.empty())
        name = record.m_sETag;
    return true;
}

// Points the record at the bytes to send and resets its progress. The caller owns `file` and the
// record only borrows the raw handle, so `file` must outlive every SendRequest that uses the
// record.
bool DZRESTBaseRemoteFile::SetUploadSource(RESTObjectCallbackData& record, const void* buffer,
                                           const std::string& localFile, unsigned long long offset,
                                           unsigned long long length, FilePointer& file, const char* caller)
{
    if (!localFile.empty() && !file) {
        file.reset(fopen(localFile.c_str(), "rb"));
        if (!file) {
            SetErrorCode(44112, "failed to open file " + localFile + ", errorno = " + std::to_string(errno));
            LogEventMessage(1, std::string(caller) + "() - Error: " + GetLastErrorText());
            return false;
        }
    }
    record.m_pUploadBuffer = static_cast<const char*>(buffer);
    record.m_pUploadFile = file.get();
    record.m_llUploadSize = static_cast<int64_t>(length);
    record.m_llUploadRemaining = static_cast<int64_t>(length);
    record.m_llUploadStart = static_cast<int64_t>(offset);
    // Only the file is moved to `offset`; the buffer pointer is passed on unchanged. With offset
    // 1000 and length 100 the file supplies bytes 1000 to 1099, while DigestUploadBytes hashes a
    // buffer from its own byte 0 to 99.
    if (file)
        fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET);
    return true;
}

// Sends a request the caller has already filled in, with none of SendRemoteFile's conflict or MD5
// retries. The local file is opened for this one call and closed on return.
bool DZRESTBaseRemoteFile::SendUploadBytes(const RequestInfo& request, RESTObjectCallbackData& record,
                                           const void* buffer, const std::string& localFile,
                                           unsigned long long offset, unsigned long long length, const char* caller)
{
    FilePointer file;
    if (!SetUploadSource(record, buffer, localFile, offset, length, file, caller))
        return false;
    if (!SendRequest(request, &record))
        return false;
    m_llTotalWriteBytes += static_cast<int64_t>(length);
    return true;
}

// An empty name means the read goes to the caller's buffer: it succeeds and leaves `file` null.
// Mode "wb+" creates or empties the local file before any request is made, so its earlier content
// is gone even if the read then fails.
bool DZRESTBaseRemoteFile::OpenReadTarget(const std::string& localFile, FilePointer& file)
{
    if (localFile.empty())
        return true;
    file.reset(fopen(localFile.c_str(), "wb+"));
    if (!file) {
        SetErrorCode(44112, "failed to open file " + localFile);
        LogEventMessage(1, "ReadRemoteFile() - Error: " + GetLastErrorText());
        return false;
    }
    return true;
}

// Hashes the same bytes an upload with these arguments sends: a range of the local file if one is
// named, otherwise the buffer. A length of 0 or a null buffer gives the digest of no bytes, which
// is still a valid value.
bool DZRESTBaseRemoteFile::DigestUploadBytes(DzcHash::Algorithm algorithm, const void* buffer,
                                             const std::string& localFile, unsigned long long offset,
                                             unsigned long long length, std::string& digest, const char* caller)
{
    try {
        if (!localFile.empty() && length > 0) {
            DzcHash hasher(algorithm);
            return GetHashStringForFile(&hasher, localFile, offset, length, digest);
        }
        const bool fromBuffer = localFile.empty() && buffer != nullptr;
        const DzcBucket bytes = DzcHash::digest(algorithm, buffer, fromBuffer ? length : 0);
        digest = Base64Encode(bytes.getData(), static_cast<int>(bytes.getSize()));
        // Hashing may throw. Every exception becomes error 44008 here, so callers need to check
        // only the result.
        return true;
    } catch (...) {
        SetErrorCode(44008, "Failed to create hash.");
        LogEventMessage(1, std::string(caller) + "() - Error: " + GetLastErrorText());
        return false;
    }
}

// Reads a range into the buffer or the local file. A length of 0 becomes a HEAD, which fetches
// headers but no content. On success the reply also updates the size fields shared by the reads of
// this object.
bool DZRESTBaseRemoteFile::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset,
                                          void* buffer, long long length, long long& bytesRead)
{
    FilePointer file;
    if (!OpenReadTarget(localFile, file))
        return false;
    RequestInfo request;
    request.m_sKey = GetResourceName(name);
    request.m_iRequestType = length != 0 ? DZRF_HTTP_GET : DZRF_HTTP_HEAD;
    request.m_bForceBackoff = length > 0;
    request.m_sExtraHeaders = GetUserSecurityHeader();
    request.m_llStartByte = length != 0 ? offset : 0;
    request.m_llByteCount = length;
    {
        std::lock_guard<std::mutex> state(m_ReadStateMutex);
        // A read from 0 over the whole known size is asked for without a byte count. If the file
        // size is 5000, offset 0 and length 5000 give a count of 0, while the record's buffer size
        // stays 5000. The zero count also exempts the reply from the Content-Range check below.
        if (m_bFileSizeKnown && m_iSFILEReadAheadControl == 1 && offset == 0 &&
            ((length == m_llSubFileSize && !m_bNative) || length == m_llFileSize))
            request.m_llByteCount = 0;
    }

    bytesRead = 0;
    RESTObjectCallbackData record;
    record.m_pReadBuffer = static_cast<char*>(buffer);
    record.m_llBufferSize = length;
    record.m_llBytesStored = 0;
    record.m_pDownloadFile = file.get();
    if (m_iVendorType == 35) {
        std::string snapshot;
        if (GetSnapshotName(snapshot) && !snapshot.empty())
            request.m_sQuery = "sharesnapshot=" + snapshot;
    }

    bool sent = SendRequest(request, &record);
    // Two error codes are answered by one more try without the user's security header. If no such
    // header was sent, a repeat would be the same request, so the error stands.
    if (!sent && !request.m_sExtraHeaders.empty()) {
        const unsigned long code = GetLastErrorCode();
        if (code == 44105 || code == 44077) {
            request.m_sExtraHeaders.clear();
            sent = SendRequest(request, &record);
        }
    }

    // What the reply says of the object's size: only a reply about the object itself counts,
    // never the headers of an error reply. Range reads of several threads report at once.
    if (sent) {
        std::lock_guard<std::mutex> state(m_ReadStateMutex);
        // Without a Content-Range a reply may start at the object's first byte. For offset 1000
        // and count 500 those bytes would be stored as if they began at 1000. At offset 0 the
        // start is right either way, and an empty reply has no bytes to misplace.
        const auto missingRange = [&]() {
            return record.m_sContentRange.empty() && record.m_llContentLength != 0 && offset > 0 &&
                   request.m_llByteCount != 0;
        };
        bool rangeMissing = false;
        if (!m_bRootFolderInFileName && !m_bSizeRecordRead) {
            std::map<std::string, std::string> properties;
            std::map<std::string, std::string> metadata;
            SplitHeaderMap(record.m_mapMetaData, properties, metadata);
            const auto found = metadata.find("dzsubfileinfo");
            // A missing or zero entry leaves m_bSizeRecordRead unset, so the next read looks
            // again. Once a size is found, this block is skipped for later reads.
            const int64_t subFileSize = found != metadata.end() ? StringToLongLong(found->second) : 0;
            if (subFileSize != 0) {
                m_llSubFileSize = subFileSize;
                m_iQuickDirectRead = 2;
                m_bSizeRecordRead = true;
            }
            if (missingRange()) {
                rangeMissing = true;
            } else if (!record.m_sContentRange.empty()) {
                const int64_t total = record.GetSizeFromRange();
                if (total != 0 && m_llRangeObjectSize == 0)
                    m_llRangeObjectSize = total;
            }
        }
        // Can run in the same call that has just set m_bSizeRecordRead. The total is kept only
        // where it differs from the recorded size: with 5000 recorded, a total of 4096 is stored
        // and a total of 5000 leaves the field at -1.
        if (!rangeMissing && !m_bRootFolderInFileName && m_bSizeRecordRead && m_llRangeObjectSize == -1) {
            if (missingRange()) {
                rangeMissing = true;
            } else {
                const int64_t total = record.GetSizeFromRange();
                if (total != 0 && total != m_llSubFileSize)
                    m_llRangeObjectSize = total;
            }
        }
        // Turns a request that succeeded into a failed read. bytesRead stays 0 and nothing is
        // added to the total, though the buffer or file may already hold bytes of the reply.
        if (rangeMissing) {
            SetErrorCode(44064, "ReadRemoteFile(): no Content-Range in response, caller should retry.");
            sent = false;
        }
    }
    if (sent) {
        bytesRead = record.m_llBytesStored;
        m_llTotalReadBytes += record.m_llBytesStored;
    }
    return sent;
}

// Returns a copy made while the lock is held, so the caller can walk it while other threads go on
// recording tags.
std::map<int, std::string> DZRESTBaseRemoteFile::RecordedPartTags()
{
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    return m_SubFileTagMap;
}

bool DZRESTBaseRemoteFile::SendEmptyObject()
{
    // A local copy, because SendRemoteFile may replace the name with an object id and m_sFileName
    // must keep its value.
    std::string name = m_sFileName;
    std::string etag;
    return SendRemoteFile(nullptr, "", 0, 0, name, "", 0, etag);
}

// The bytes are counted before the tag is checked, so a part without a tag fails but still adds to
// the total. Bytes that SendUploadBytes has already counted would be counted twice if passed here.
bool DZRESTBaseRemoteFile::TakePartTag(const std::string& tag, unsigned long long bytes, std::string& etag,
                                       const char* caller)
{
    m_llTotalWriteBytes += static_cast<int64_t>(bytes);
    etag = tag;
    if (!etag.empty())
        return true;
    SetErrorCode(44058, "failed to find the ETag for file " + m_sFileName);
    LogEventMessage(1, std::string(caller) + "() - Error: " + GetLastErrorText());
    return false;
}

// An object that does not exist counts as deleted, so the call can be repeated and SendRemoteFile
// can use it to clear a conflict.
bool DZRESTBaseRemoteFile::DeleteRemoteFile(const std::string& name)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_DELETE;
    request.m_sKey = GetResourceName(name);
    RESTObjectCallbackData record;
    if (SendRequest(request, &record))
        return true;
    return IsItemNotFound(GetLastErrorCode());
}

bool DZRESTBaseRemoteFile::GetRemoteFileInfo(const std::string& name, DZRFInfo& info)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_HEAD;
    request.m_sKey = GetResourceName(name);
    request.m_sExtraHeaders = GetUserSecurityHeader();
    RESTObjectCallbackData record;
    bool sent = SendRequest(request, &record);
    // As in ReadRemoteFile, the security header is dropped for a second try, but here only for
    // 44105. `info` is not touched unless one of the tries succeeds.
    if (!sent && GetLastErrorCode() == 44105 && !request.m_sExtraHeaders.empty()) {
        request.m_sExtraHeaders.clear();
        sent = SendRequest(request, &record);
    }
    if (!sent)
        return false;
    FillInfoFromHead(name, record, info);
    return true;
}

void DZRESTBaseRemoteFile::FillInfoFromHead(const std::string& name, const RESTObjectCallbackData& record,
                                            DZRFInfo& info) const
{
    info.m_sName = AddConnector(m_sRootFolder, name, "/");
    // In a reply to HEAD, Content-Length gives the size of the object although no body follows.
    info.m_llSize = record.m_llContentLength;
    info.m_llModifiedTime = record.m_llLastModified;
    info.m_sETag = record.m_sETag;
    info.m_sContentType = record.m_sContentType;
    info.m_StandardHeaderMap = record.m_mapStandardHeaders;
    SplitHeaderMap(record.m_mapMetaData, info.m_PropertyMap, info.m_MetaDataMap);
}

// Probes first and sleeps afterwards, so a finished operation returns without delay. Pending means
// the time limit was reached or no step is configured; the caller decides which error that is.
DZRESTBaseRemoteFile::WaitOutcome DZRESTBaseRemoteFile::WaitWhilePending(const std::string& name,
                                                                         const std::string& pendingLine,
                                                                         const std::function<WaitOutcome()>& probe,
                                                                         int64_t& minutesWaited)
{
    const int64_t limitMinutes = static_cast<int64_t>(m_iRecallWaitTimeoutHour) * 60;
    // Read once, so a change to the shared setting during the wait cannot upset the sum of
    // minutes.
    const int64_t step = m_giRetryWaitTimeInMinute.load();
    minutesWaited = 0;
    // A failed wait always leaves an error: one the object's bad status ended, having read
    // nothing, must not pass for a read.
    const auto failed = [&] {
        if (GetLastErrorCode() == 0)
            SetErrorCode(44000, "The wait for " + name + " was stopped.");
        return WaitOutcome::Failed;
    };
    for (int64_t pending = 1;; ++pending) {
        const WaitOutcome outcome = probe();
        // A bad status outranks the probe's answer: even Done is reported as failed once the job
        // has been stopped.
        if (outcome == WaitOutcome::Failed || !IsGoodStatus())
            return failed();
        if (outcome == WaitOutcome::Done)
            return outcome;
        LogEventMessage(1, pendingLine);
        // Includes the step about to begin. With a limit of 60 and a step of 30, probes run at 0,
        // 30 and 60 minutes; the third makes this 90, which ends the wait. A limit of 0 or less
        // allows a single probe.
        minutesWaited = pending * step;
        // A step of 0 or less would probe back to back: no wait at all.
        if (step <= 0 || limitMinutes < minutesWaited)
            return WaitOutcome::Pending;
        LogEventMessage(1, "file = " + name + ", retry = " + std::to_string(pending) + ", sleep for " +
                               std::to_string(step) + " minute(s)");
        for (int64_t left = step * 60000; left > 0 && IsGoodStatus(); left -= kPendingSliceMs)
            DZClock::SleepMs(std::min(left, kPendingSliceMs));
        if (!IsGoodStatus())
            return failed();
    }
}

// Replaces an object's headers by copying it onto itself, since object stores do not edit them in
// place. The new values travel through members that uploads read too, so they are reset after the
// copy, failed or not, to keep them out of the next upload.
bool DZRESTBaseRemoteFile::SetRemoteFileInfo(const std::string& name, const DZRFInfo& info)
{
    m_oFileExtraInfo = info;
    SetMetaDataMap(m_oFileExtraInfo.m_MetaDataMap);
    const bool copied = CopyRemoteFile(m_sRootFolder + "/" + name, name, "");
    m_oFileExtraInfo.Reset();
    SetMetaDataMap(m_oFileExtraInfo.m_MetaDataMap);
    return copied;
}

// `source` is a full path that includes its root folder, while `destination` is a name within this
// object's own root, as SetRemoteFileInfo passes them. The service moves the data itself, so the
// request has no body.
bool DZRESTBaseRemoteFile::CopyRemoteFile(const std::string& source, const std::string& destination,
                                          const std::string& storageClass)
{
    if (!IsSupportRemoteCopy()) {
        SetErrorCode(789, "DZRESTBaseRemoteFile::CopyRemoteFile - not supported for this vendor");
        return false;
    }
    std::string bucket;
    std::string key;
    GetRootFolderForRemoteHost(ToUNCPath(source), bucket, key);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT_NO_BODY;
    request.m_sKey = GetResourceName(destination);
    request.m_sCopySourceBucket = NormalizeRootFolder(bucket);
    request.m_sCopySourceKey = key;
    request.m_sExtraHeaders = GetMetaDataHeader(storageClass);
    request.m_bSendCredentials = true;
    request.m_bForceBackoff = true;
    RESTObjectCallbackData record;
    record.m_llUploadRemaining = 0;
    record.ReadsDocument(m_sCopyResultDocument);
    if (SendRequest(request, &record))
        return true;
    LogEventMessage(1, source + " copy to " + destination + " failed, error: " + GetLastErrorText());
    return false;
}

// Reads, and if the object is still being recalled, waits for it and reads once more. The reads
// name the base class explicitly, so a backend's override of ReadRemoteFile can call this without
// calling itself again.
bool DZRESTBaseRemoteFile::ReadAfterRecall(const std::string& name, const std::string& localFile, long long offset,
                                           void* buffer, long long length, long long& bytesRead,
                                           const RecallWait& wait)
{
    const bool read = DZRESTBaseRemoteFile::ReadRemoteFile(name, localFile, offset, buffer, length, bytesRead);
    const int32_t limitHours = m_iRecallWaitTimeoutHour;
    // Taken before any other request can replace it. After a successful read it may be left over
    // from earlier work, which is harmless because `read` alone then decides the return below.
    const uint64_t code = GetLastErrorCode();
    const bool recalling = code == 44318 || (code == 44317 && wait.m_bWaitForArchived);
    // A limit of 0 hours turns waiting off and returns the read's own error. A negative limit
    // passes this test but allows just one probe, so the object is read again only if it is ready
    // at once.
    if (read || limitHours == 0 || m_giRetryWaitTimeInMinute.load() <= 0 || !recalling)
        return read;

    const auto probe = [&]() {
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_HEAD;
        request.m_sKey = GetResourceName(name);
        RESTObjectCallbackData record;
        if (!SendRequest(request, &record))
            return WaitOutcome::Failed;
        return wait.m_pfnRestoring(record) ? WaitOutcome::Pending : WaitOutcome::Done;
    };
    int64_t minutes = 0;
    switch (WaitWhilePending(name, wait.m_pszPendingLine, probe, minutes)) {
    case WaitOutcome::Done:
        // Starts from the beginning: a local file is emptied and written anew. The result is
        // final, and a second recall is not waited for.
        return DZRESTBaseRemoteFile::ReadRemoteFile(name, localFile, offset, buffer, length, bytesRead);
    case WaitOutcome::Failed: return false;
    case WaitOutcome::Pending: break;
    }
    // Running out of time is reported as 44318, the code for a recall in progress, even where the
    // first read failed with 44317.
    SetRESTErrorCode(44318, wait.m_pszTimeoutText);
    if (limitHours > 0)
        LogEventMessage(1, "After " + std::to_string(minutes) + " minutes, the restore is still in progress for " +
                               name + ", aborting the operation...");
    return false;
}
