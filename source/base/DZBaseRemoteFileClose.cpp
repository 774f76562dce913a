// Closing and flushing a file: a written file is completed on the store (last piece, multipart
// completion or size record) or what it left is removed; then every resource of the open file is
// released and the object returns to closed.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/CloudLog.h"
#include "DZRemoteFile/DZMyFile.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "common/SpareGuardedBuffers.h"
#include "DZRemoteFile/DZFile.h"

#include <algorithm>
#include <filesystem>

namespace {

// Zero bytes that fill the last page of an Azure page blob.
constexpr char kPageFill[512] = {};

bool IsInsideFolder(const std::string& path, const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path inner = fs::path(DZBaseRemoteFile::ToLocalPath(path)).lexically_normal();
    fs::path outer = fs::path(DZBaseRemoteFile::ToLocalPath(folder)).lexically_normal();
    if (!outer.has_filename())
        outer = outer.parent_path();
    const auto [outerEnd, innerAt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outerEnd == outer.end() && innerAt != inner.end();
}

}  // namespace

bool DZBaseRemoteFile::CloseFile()
{
    DzCriticalSectionLock fileLock(m_CriticalSectionFile);
    // What the close itself calls on names runs as for no open file.
    m_bFileOpen = false;
    bool ok = true;
    const int mode = m_iIOMode;
    const int64_t fileSize = m_llFileSize;

    if (mode == kIOModeWrite || mode == kIOModeReadWrite || mode == kIOModeCreateReadWrite) {
        if (m_llPageMode == 1 && mode != kIOModeReadWrite && IsAzureBlobType(m_iVendorType)) {
            const int64_t fill = (512 - m_llFileSize % 512) % 512;
            if (fill != 0 && !WriteFile(const_cast<char*>(kPageFill), fill)) {
                ok = false;
                LogEventMessage(1, "CloseFile() - failed to pad the file " + m_sFileName + ", error: " +
                                       GetLastErrorText());
            }
        }
        if (ok) {
            if (m_llSubFileSize > 0)
                m_llWrittenSubFileCount =
                    static_cast<int32_t>((m_llFilePosition - 1) / m_llSubFileSize) + 1;
            if (mode == kIOModeWrite) {
                ok = CloseAndSendTempFile();
            } else {
                bool dirty;
                {
                    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
                    dirty = !m_CacheModifiedMap.empty();
                }
                // A modified slot lost on the way out of the cache must fail the close.
                if (dirty || m_bCacheSlotLost)
                    ok = CloseAndSendCacheFile();
            }
        }
        WaitforUpload();
        m_llFileSize = fileSize;
        if (ok && !IsGoodStatus())
            ok = false;

        const bool completes = ok && !(mode == kIOModeReadWrite && !m_bCacheModified);
        if (completes) {
            if (!m_bNative) {
                ok = SetFileSize(m_sFileName, m_llFileSize, m_llSubFileSize, m_llSubFileCount);
                if (ok)
                    RemoveReplacedSubFiles();
            } else {
                if (mode != kIOModeReadWrite && m_bSupportMultiPartUpload)
                    ok = CompleteMulitpart();
                if (m_llFileSize == 0 && !m_bSupportMultiPartUpload) {
                    std::string name = m_sFileName;
                    std::string eTag;
                    ok = SendRemoteFile(nullptr, "", 0, 0, name, "", m_llRetentionTime, eTag);
                }
                if ((m_llPageMode == 1 || m_llPageMode == 3) && mode != kIOModeReadWrite &&
                    IsAzureBlobType(m_iVendorType) && !m_sCacheFolderInfo.empty() && m_bImpersonate) {
                    // The local copy holds the pages; it is cut back to the logical size.
                    DZFile copy;
                    if (copy.open(ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + m_sFileName).c_str(),
                                  DZ_OPEN_WRITE) == 0)
                        copy.truncate(m_llFileSize);
                }
            }
        }

        if (!ok) {
            const uint64_t code = GetLastErrorCode();
            const std::string text = GetLastErrorText();
            SetGoodStatus(true);
            LogEventMessage(1, "CloseFile() - failed to send the temp file for " + m_sFileName + ", error: " + text);
            // Unless what is stored under the name is the file the open was to replace, untouched.
            bool removed = true;
            if (mode != kIOModeReadWrite && !m_bNative && !m_bCloseLeavesStored) {
                if (IsObjectIDBase() && m_llRetentionTime != 0)
                    SetFileSize(m_sFileName, m_llFileSize, m_llSubFileSize, m_llSubFileCount);
                else if (m_llRetentionTime == 0)
                    removed = DeleteSubFile(false);
            }
            if (m_bNative && mode != kIOModeReadWrite)
                removed = CleanupMulitpartUpload() && removed;
            // What stays on the store is the caller's to remove: the failure says so, on the line
            // the failure's own text ends.
            SetErrorCode(code, removed ? text
                                       : text.substr(0, text.find_last_not_of(" \r\n") + 1) +
                                             "; what was sent could not all be removed and stays on the store: " +
                                             GetLastErrorText());
        } else if (completes && (m_bNative || !m_bReplacedObjectRemoved)) {
            ok = RemoveOtherLayout(m_sFileName, m_bNative);
        }
    }

    if (m_bRootFolderInFileName && ok && (mode == kIOModeWrite || mode == kIOModeCreateReadWrite))
        ok = SetRemoteFileExtraInfo(m_sFileName, m_oFileExtraInfo);

    SetGoodStatus(false);
    WaitforDownload();
    m_bReadAheadEnabled = false;

    // A piece still staged (the close failed before its hand-off) is released with the rest. In
    // the cache modes the file is a slot's and m_CacheFileMap releases it.
    if (mode == kIOModeWrite)
        delete m_pTempFile;
    m_pTempFile = nullptr;
    m_pMemBuffer = nullptr;
    // The buffers of the file go to the spares, which keep those the next file may use.
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        for (SafeGuardedBuffer* buffer : m_FreeBufferSet)
            SpareGuardedBuffers::Give(buffer);
        m_FreeBufferSet.clear();
        for (SafeGuardedBuffer* buffer : m_UsedBufferSet)
            SpareGuardedBuffers::Give(buffer);
        m_UsedBufferSet.clear();
        for (auto& entry : m_ReadAheadBufferMap)
            SpareGuardedBuffers::Give(entry.second);
        m_ReadAheadBufferMap.clear();
        // With a cache folder the files in it are the cache and stay; slots and dumps the file
        // made in the work folder go like any other work file.
        const bool keepCache = !m_sCacheFolderInfo.empty() && m_bImpersonate;
        if (m_bDeleteLocFile)
            for (const std::string& path : m_TempFileSet)
                if (!keepCache || !IsInsideFolder(path, m_sCacheFolderInfo))
                    RemoveLocalFile(path, m_llJobID);
        m_TempFileSet.clear();
    }
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        for (auto& entry : m_IndexLockMap)
            delete entry.second;
        m_IndexLockMap.clear();
        m_StraightReadIndexSet.clear();
    }
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheFile);
        for (auto& entry : m_ReadFlagMap)
            delete entry.second;
        m_ReadFlagMap.clear();
    }
    m_iCurrentCacheIndex = -1;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        for (auto& entry : m_CacheBufferMap)
            SpareGuardedBuffers::Give(entry.second);
        m_CacheBufferMap.clear();
        for (auto& entry : m_CacheFileMap)
            delete entry.second;
        m_CacheFileMap.clear();
        m_CacheModifiedMap.clear();
        m_CachedIndexSet.clear();
        m_CacheIndexQueue = std::queue<int>();
    }

    if (mode != 0) {
        // Whatever the outcome, the stored file may differ now from what a shared reader holds.
        if (mode != kIOModeRead)
            ForgetSharedReadObject(m_sFileName);
        ReleaseSharedReadObject();
        const uint64_t code = GetLastErrorCode();
        const bool failed = !ok && code != 0;
        gCloudFileAccessLog.LogEventMessage(failed ? 1 : 3, m_llJobID,
                                            "CloseFile() - " + m_sRootFolder + "/" + m_sFileName +
                                                (failed ? ", error = " + GetLastErrorText() : std::string()));
    }

    m_iIOMode = 0;
    m_bCloseLeavesStored = false;
    // A copy's replacement is the copy's to end.
    if (!HoldsCopyReplacement())
        EndReplacement();
    m_bPersistentCache = false;
    m_bStandardStorageTier = false;
    m_bFileSizeKnown = false;
    m_bSizeRecordRead = false;
    m_bCurUseMemBuffer = false;
    m_bSubFileMode = false;
    m_bImpersonate = false;
    m_bCacheModified = false;
    m_bCacheSlotLost = false;
    m_ulCacheSlotLostCode = 0;
    m_sCacheSlotLostText.clear();
    m_bIndexFile = false;
    m_iQuickDirectRead = 0;
    m_llFilePosition = 0;
    m_llSubFileCount = 0;
    m_llWrittenSubFileCount = 0;
    m_llReplacedSubFileCount = 0;
    m_bReplacedSizeRecordRemoved = false;
    m_bReplacedObjectRemoved = false;
    m_llSubFileSize = 0;
    m_llRangeObjectSize = 0;
    m_llRetentionTime = 0;
    m_llFileSize = 0;
    m_llOpenFileSize = 0;
    m_llOpenSubFileCount = 0;
    m_llPageMode = 0;
    m_iReplicaNumber = 0;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        m_SubFileTagMap.clear();
    }
    m_bUpdateHash = true;
    m_iRecallOption &= ~4;
    m_oFileExtraInfo.Reset();
    delete m_pImpersonator;
    m_pImpersonator = nullptr;
    SetGoodStatus(true);
    SetRetrievalJob(RetrievalJob());
    {
        std::lock_guard<std::mutex> lock(m_TreeHashMutex);
        m_TreeHashMap.clear();
    }
    if (m_pTreeHash != nullptr)
        (void)m_pTreeHash->finish();
    m_bNative = m_iVendorType == 53;
    m_bSupportMultiPartUpload = true;
    // Only an open changes these; a close with nothing open must not undo a setter's choice.
    if (mode != 0) {
        m_bUseMemBuffer = m_bSavedUseMemBuffer;
        m_bCurUseMemBuffer = m_bSavedCurUseMemBuffer;
    }
    if (m_bUseGlobalUploadThreadPool && m_pSendFileThreadPool != nullptr) {
        m_pSendFileThreadPool->waitForAllThreads(true, true, true, -1);
        delete m_pSendFileThreadPool;
        m_pSendFileThreadPool = nullptr;
    }
    return ok;
}

bool DZBaseRemoteFile::Flush()
{
    DzCriticalSectionLock fileLock(m_CriticalSectionFile);
    if (m_iIOMode != kIOModeReadWrite && m_iIOMode != kIOModeCreateReadWrite) {
        SetErrorCode(789, "DZBaseRemoteFile::Flush - only supported for cache mode");
        return false;
    }
    bool ok = CloseAndSendCacheFile();
    WaitforUpload();
    if (ok && IsGoodStatus()) {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        m_CacheModifiedMap.clear();
    } else if (ok) {
        ok = false;
    }
    if (ok && m_bCacheModified) {
        if (!m_bNative)
            ok = SetFileSize(m_sFileName, m_llFileSize, m_llSubFileSize, m_llSubFileCount);
        if (ok)
            m_bCacheModified = false;
    }
    return ok;
}

void DZBaseRemoteFile::WaitforDownload()
{
    if (m_pReadFileThreadPool != nullptr)
        m_pReadFileThreadPool->waitForAllThreads(true, true, true, -1);
    int waits = 0;
    while (!m_oDownloadCount.waitFor([](int count) { return count == 0; }, 1000)) {
        if (++waits % 100 == 0)
            LogEventMessage(3, "WaitforDownload() - waiting for download to finish, thread count =  " +
                                   ToString(m_oDownloadCount) + " - " + GetFileName());
    }
}
