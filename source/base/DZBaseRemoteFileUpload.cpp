// The upload road: a staged piece is handed to the upload pool, whose task sends it as one
// object (verified by size and ETag, resent once) or as one part of a multipart upload.
//
// Tasks of one object run at the same time on pool threads. What they share is guarded: the
// buffer and file sets and the piece-id map by m_CriticalSectionCacheMap, the counter by its own
// monitor, the good status and the last error by the object. Everything else they read is set
// before the first task is queued and changed only after WaitforUpload.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/DZMyFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZRFTaskErrorScope.h"
#include "platform/DZClock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace {

// The back-off of a failed verification request: what the REST send loop gives a retryable
// error with the forced back-off, e^((retries + 2) / 2) - 1 whole seconds. The later waits last
// minutes: a write whose good status is cleared (it failed elsewhere, or its host stops it) ends
// within a second, without another request.
bool RetryVerification(const DZBaseRemoteFile& file, int maxRetry, int& retries)
{
    if (maxRetry <= 0 || retries >= maxRetry || !file.IsGoodStatus())
        return false;
    const int seconds = static_cast<int>(std::exp((retries + 2) / 2.0)) - 1;
    DZBaseRemoteFile::LogMessage(1, -1,
                                 "retryable error [44096], retry = " + DZBaseRemoteFile::ToString(retries) +
                                     ", sleep for " + DZBaseRemoteFile::ToString(seconds) + " second(s)");
    if (!DZClock::SleepMsWhile(static_cast<int64_t>(seconds) * 1000, [&file] { return file.IsGoodStatus(); }))
        return false;
    ++retries;
    return true;
}

// The local copy of a piece in the cache folder, from a byte range of a local file or from
// memory, its folders created. A copy that fails is removed, so that no read prefers a cut copy
// to the store's; 0 or the errno of the call that failed. A range of the copy itself (the staging
// placed the piece there) is left as it is.
int WriteLocalCopy(const std::string& copyPath, const std::string& localFile, const void* data, uint64_t offset,
                   uint64_t size)
{
    DZMakeSurePathExists(copyPath.c_str(), true);
    int error;
    if (!localFile.empty()) {
        error = DZCopyFileRange(localFile, offset, size, copyPath, 0600);
    } else {
        DZFile copy;
        error = copy.open(copyPath.c_str(), DZ_OPEN_WRITE | DZ_OPEN_CREATE | DZ_OPEN_TRUNCATE);
        if (error == 0 && size > 0)
            error = copy.write(data, static_cast<size_t>(size));
        const int closed = copy.close();
        if (error == 0)
            error = closed;
    }
    if (error != 0)
        CJbUTFOSAPI::unlink(copyPath.c_str());
    return error;
}

}  // namespace

bool DZBaseRemoteFile::CloseAndSendTempFile()
{
    if (m_pTempFile == nullptr && m_pMemBuffer == nullptr)
        return true;
    // A file system may report a failed write only when the file is closed.
    const bool closed = m_pTempFile == nullptr || m_pTempFile->close() == 0;

    auto dropStaging = [this] {
        delete m_pTempFile;
        m_pTempFile = nullptr;
        m_pMemBuffer = nullptr;
    };
    if (m_llFilePosition == 0) {
        dropStaging();
        return true;
    }

    SafeGuardedBuffer* const buffer = m_pMemBuffer;
    bool status = true;
    bool queued = false;
    AccessFileParameters* record = nullptr;
    if (!closed) {
        SetErrorCode(44112, "failed to write the temp file for file " + m_sFileName);
        LogEventMessage(1, "CloseAndSendTempFile() - Error: " + GetLastErrorText());
        status = false;
    } else if ((record = new (std::nothrow) AccessFileParameters) == nullptr) {
        SetErrorCode(124, "Failed to create request object for " + m_sFileName);
        LogEventMessage(1, "CloseAndSendTempFile() - Error: " + GetLastErrorText());
        status = false;
    } else {
        record->m_pRemoteFile = this;
        record->m_bDeleteLocFile = m_bDeleteLocFile;
        if (m_pTempFile != nullptr) {
            record->m_sName = m_pTempFile->getName();
        } else if (buffer->Verify()) {
            record->m_pSafeBuffer = buffer;
        } else {
            SetErrorCode(30077, "Failed to verify the safeguard bytes for " + m_sFileName);
            LogEventMessage(1, "CloseAndSendTempFile() - Error: " + GetLastErrorText());
            buffer->Reset();
            status = false;
        }
    }

    if (status && m_llSubFileSize <= 0) {
        SetErrorCode(103, "CloseAndSendTempFile() m_iSubFileSize is set to 0 - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        delete record;
        return false;
    }

    const bool cacheMode = m_bImpersonate && !m_sCacheFolderInfo.empty();
    int32_t index = 0;
    if (status) {
        index = static_cast<int32_t>((m_llFilePosition - 1) / m_llSubFileSize);
        const int64_t rest = m_llFilePosition % m_llSubFileSize;
        record->m_iIndex = index;
        record->m_iSize = rest == 0 ? m_llSubFileSize : rest;
        record->m_iRetentionTime = m_llRetentionTime;
        record->m_iOffset = (m_bNative && cacheMode && m_pTempFile != nullptr) ? index * m_llSubFileSize : 0;
        m_llSubFileCount = index + 1;

        if (m_bUpdateHash && m_pHash != nullptr) {
            if (m_iVendorType == 53)
                status = FinishHashTree(m_pTreeHash, m_llFilePosition, static_cast<uint64_t>(kMiB), m_TreeHashMap);
            try {
                const DzcBucket digest = m_pHash->finish();
                if (status)
                    record->m_sHash = Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
            } catch (const std::exception&) {
                SetErrorCode(44008, "Failed to create hash for " + m_sFileName);
                LogEventMessage(1, "CloseAndSendTempFile() - Error: " + GetLastErrorText());
                status = false;
            }
        }
    }

    if (status && m_bNative && cacheMode && buffer != nullptr) {
        // The native file's cache-folder copy gets the memory piece too; a failure costs only the copy.
        const std::string path = ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + m_sFileName);
        const int64_t offset = index * m_llSubFileSize;
        DZMyFile copy;
        const int error = offset == 0
                              ? copy.open(path.c_str(), DZ_OPEN_WRITE | DZ_OPEN_CREATE | DZ_OPEN_TRUNCATE, 0, 0)
                              : copy.open(path.c_str(), DZ_OPEN_WRITE, 0, 0);
        if (error == 0)
            copy.writeAt(offset, buffer->GetBuffer(), static_cast<size_t>(record->m_iSize));
    }

    if (status && (m_bDeleteLocFile || buffer != nullptr)) {
        // Back-pressure: the pieces held locally stay bounded while uploads lag behind.
        int waits = 0;
        while (IsGoodStatus()) {
            size_t held;
            {
                DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
                held = buffer != nullptr ? m_UsedBufferSet.size() : m_TempFileSet.size();
            }
            const int uploading = m_oUploadCount;
            if (uploading == 0)
                break;
            DzThreadPool* const global = m_gpoGlobalSendFileThreadPool;
            if (m_pSendFileThreadPool != nullptr) {
                if (held <= static_cast<size_t>(2 * m_iNumOfUploadThreads))
                    break;
            } else if (global == nullptr) {
                SetErrorCode(124, "No threadpool object for " + m_sFileName);
                LogEventMessage(1, "CloseAndSendTempFile() - Error: " + GetLastErrorText());
                status = false;
                break;
            } else if (global->getTotalWorkerListCount() < global->getMaxCount()) {
                break;
            }
            LogEventMessage(3, "CloseAndSendTempFile() - wait for the queue for " + m_sFileName +
                                   ", uploading = " + ToString(uploading) + ", count = " + ToString(waits));
            if (m_pSendFileThreadPool == nullptr)
                LogEventMessage(3, "SendFileThreadPool - Total work: " + ToString(global->getTotalWorkerListCount()) +
                                       ", ready: " + ToString(global->getReadyWorksCount()) +
                                       ", Threads: " + ToString(global->getCurrentThreadCount()) +
                                       " (busy: " + ToString(global->getCurrentBusyThreadCount()) +
                                       ", available: " + ToString(global->getCurrentAvailableThreadCount()) + ")");
            // An upload that ends changes the count: the hand-off goes on then, not a second later.
            m_oUploadCount.waitFor([uploading](int count) { return count != uploading; }, 1000);
            ++waits;
        }
    }

    if (status) {
        DzThreadPool* const pool = GetSendFileThreadPool();
        IncreaseUploadCount();
        queued = pool != nullptr && pool->doWork(HandleSendFileThread, record);
        if (!queued) {
            DecreaseUploadCount();
            SetErrorCode(124, "No threadpool object for " + m_sFileName);
            LogEventMessage(1, "CloseAndSendTempFile() - Error: " + GetLastErrorText());
            status = false;
        }
    }
    if (!queued) {
        delete record;
        if (buffer != nullptr)
            ReleaseStagingBuffer(buffer);
    }
    dropStaging();
    return status;
}

void HandleSendFileThread(void* argument)
{
    auto* record = static_cast<AccessFileParameters*>(argument);
    DZBaseRemoteFile* const object = record->m_pRemoteFile;
    DZRFTaskErrorScope taskErrors(object);
    std::string name;
    int64_t jobId = -1;
    if (object != nullptr) {
        name = object->GetFileName();
        jobId = object->GetJobID();
        DZBaseRemoteFile::LogMessage(3, jobId, "HandleSendFileThread() started for " + name + ":" +
                                                   DZBaseRemoteFile::ToString(record->m_iIndex));
    }

    bool sent = true;
    if (object != nullptr && object->IsGoodStatus()) {
        std::string failure;
        try {
            sent = object->SendFile(record->m_pSafeBuffer, record->m_sName, record->m_iIndex,
                                    static_cast<unsigned long long>(record->m_iOffset),
                                    static_cast<unsigned long long>(record->m_iSize), record->m_sHash,
                                    record->m_iRetentionTime, record->m_bDeleteLocFile);
        } catch (const std::exception& e) {
            failure = e.what();
            sent = false;
        } catch (...) {
            failure = "unknown exception";
            sent = false;
        }
        if (!failure.empty()) {
            DZBaseRemoteFile::LogMessage(-1, jobId, "Failed to call SendFile() for " + name);
            object->SetErrorCode(103, "Failed to call SendFile() for " + name + ": " + failure);
        }
        // A piece that did not arrive fails the file, whatever path the failure took.
        if (!sent)
            object->SetGoodStatus(false);
    }

    // The count going down lets a close free the open file's state, the in-flight flag with it,
    // and lets the object go: it is the task's last touch of the object.
    try {
        if (record->m_pInFlight != nullptr)
            *record->m_pInFlight = 0;
        if (object != nullptr)
            object->DecreaseUploadCount();
    } catch (...) {
        DZBaseRemoteFile::LogMessage(-1, jobId, "Failed to delete poTheRequest object.");
    }
    delete record;
    if (!sent)
        DZBaseRemoteFile::LogMessage(1, jobId, "HandleSendFileThread() - failed for " + name);
}

void DZBaseRemoteFile::WaitforUpload()
{
    if (m_pSendFileThreadPool != nullptr)
        m_pSendFileThreadPool->waitForAllThreads(true, true, true, -1);
    int waits = 0;
    while (!m_oUploadCount.waitFor([](int count) { return count == 0; }, 1000)) {
        if (++waits % 100 == 0)
            LogEventMessage(3, "WaitforUpload() - waiting for upload to finish, thread count =  " +
                                   ToString(m_oUploadCount) + " - " + GetFileName());
    }
}

bool DZBaseRemoteFile::SendFile(SafeGuardedBuffer* buffer, const std::string& localFile, int index,
                                unsigned long long offset, unsigned long long size, const std::string& contentHash,
                                long long retentionTime, bool release)
{
    bool result = true;
    if (IsGoodStatus()) {
        std::string reply;
        const void* data = buffer != nullptr ? buffer->GetBuffer() : nullptr;
        if (m_bNative && m_iIOMode != kIOModeReadWrite && m_bSupportMultiPartUpload) {
            result = SendSinglePart(data, localFile, index, offset, size, contentHash, reply);
        } else {
            const std::string name =
                IsObjectIDBase() ? m_sUNCFileName + "/" + ToString(index) : GetRemoteSubFileName(index);
            result = SendSingleFile(data, localFile, offset, size, name, contentHash, retentionTime, reply);
        }
        if (result && (IsObjectIDBase() || m_bNative)) {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            m_SubFileTagMap[index] = reply;
        }
    }

    if (release) {
        if (buffer != nullptr)
            ReleaseStagingBuffer(buffer);
        if (!localFile.empty()) {
            // In cache mode the staged file is the piece's local copy and stays.
            if (m_sCacheFolderInfo.empty() || !m_bImpersonate)
                RemoveLocalFile(localFile, m_llJobID);
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            m_TempFileSet.erase(localFile);
        }
    }
    return result;
}

bool DZBaseRemoteFile::SendSingleFile(const void* data, const std::string& localFile, unsigned long long offset,
                                      unsigned long long size, const std::string& remoteName,
                                      const std::string& contentHash, long long retentionTime, std::string& reply)
{
    std::string copyPath;
    if (!m_sCacheFolderInfo.empty() && m_bImpersonate)
        copyPath = ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + remoteName);
    if (!IsGoodStatus())
        return true;

    bool result = true;
    bool resend = false;
    int attempt = 0;
    do {
        std::string name = remoteName;  // an id from the previous pass is not reused
        if (m_gbVerbose)
            LogEventMessage(1, data != nullptr
                                   ? "SendSingleFile() - send the buffer to [" + name + "]"
                                   : "SendSingleFile() - send the local file [" + localFile + "] to [" + name + "]");
        std::string sendETag;
        if (!SendRemoteFile(data, localFile, offset, size, name, contentHash, retentionTime, sendETag)) {
            LogEventMessage(1, "SendSingleFile() - failed to send the remote file - " + name);
            SetGoodStatus(false);
            result = false;
            break;
        }
        if (m_iEnableUploadVerification <= 0) {
            reply = name;
            result = true;
            break;
        }

        DZRFInfo info;
        int retries = 0;
        bool found = GetRemoteFileInfo(name, info);
        while (!found && RetryVerification(*this, m_iMaxRetry, retries))
            found = GetRemoteFileInfo(name, info);
        if (!found) {
            LogEventMessage(1, "SendSingleFile() - failed to get info for the remote file - " + name + " after " +
                                   ToString(retries) + " retries.");
            SetGoodStatus(false);
            result = false;
            break;
        }

        int64_t expected = static_cast<int64_t>(size);
        if (m_llPageMode == 1 && SupportSparseRemoteFile())
            expected = (expected + 511) / 512 * 512;
        if (expected != info.m_llSize) {
            const std::string mismatch = "SendSingleFile() - the remote file size mismatched for " + name +
                                         ", sent [" + ToString(expected) + "] bytes, and [" +
                                         ToString(info.m_llSize) + "] on server.";
            LogEventMessage(1, mismatch);
            result = false;
            if (attempt == 0) {
                if (IsObjectIDBase())
                    DeleteRemoteFile(name);
                LogEventMessage(1, "SendSingleFile() - resend the file again for " + name);
                resend = true;
            } else {
                LogEventMessage(1, "SendSingleFile() - failed to send the file for " + name);
                resend = false;
                SetErrorCode(44016, mismatch);
                SetGoodStatus(false);
            }
        } else if (IsObjectIDBase()) {
            reply = name;
            LogEventMessage(3, "SendSingleFile() - Uploaded file " + info.m_sETag);
            result = true;
        } else {
            reply = info.m_sETag;
            // Snowball devices are compared too, once the S3 backend can say so.
            const bool compare = m_giCheckETag > 0;
            if (compare && !sendETag.empty() && info.m_sETag != sendETag) {
                const std::string mismatch =
                    remoteName + " - ETage " + sendETag + " is not matched with " + info.m_sETag;
                LogEventMessage(1, mismatch);
                result = false;
                if (attempt == 0) {
                    LogEventMessage(1, "SendSingleFile() - resend the file again for " + name);
                    resend = true;
                } else {
                    SetErrorCode(44016, mismatch);
                    SetGoodStatus(false);
                }
            } else {
                result = true;
            }
        }
        ++attempt;
    } while (resend && attempt <= 1);

    if (!copyPath.empty()) {
        CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), m_giStandAlone == 1 && localFile.empty());
        if (const int error = WriteLocalCopy(copyPath, localFile, data, offset, size)) {
            SetErrorCode(977, "SendRemoteFile() failed to write file " + copyPath + ": " + std::strerror(error));
            result = false;
        }
    }
    return result;
}

bool DZBaseRemoteFile::SendSinglePart(const void* data, const std::string& localFile, int index,
                                      unsigned long long offset, unsigned long long size,
                                      const std::string& contentHash, std::string& eTag)
{
    if (!IsGoodStatus())
        return true;
    if (m_gbVerbose)
        LogEventMessage(1, data != nullptr
                               ? "SendSinglePart() - send the buffer to [" + m_sFileName + "]"
                               : "SendSinglePart() - send the local file [" + localFile + "] to [" + m_sFileName + "]");
    if (!UploadSinglePart(data, localFile, index, offset, size, contentHash, eTag)) {
        LogEventMessage(1, "SendSinglePart() - failed to send the remote file - " + m_sFileName);
        SetGoodStatus(false);
        return false;
    }
    return true;
}
