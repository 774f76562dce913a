// Shared read objects: the objects of one process that read one remote file share one
// process-wide object opened with the persistent cache, so each sub-object is downloaded once.
// After its last user closes, an object holding cached data stays warm for a while; a worker
// thread dumps its memory to local files and later deletes it.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/CloudLog.h"
#include "DZRemoteFile/DZMyFile.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "platform/DZClock.h"

#include <algorithm>
#include <string>

namespace {

constexpr int kSharedObjectOpenMode = kIOModeRead | kModePersistentCache;
constexpr int64_t kWorkerPassMs = 5000;
// The worker sleeps in slices this long, so that a wake-up or the unload is seen at once.
constexpr int64_t kWorkerSliceMs = 100;

// Account, root folder and name each carry their length: ("backup", "2x") and ("backup2", "x")
// must never meet under one key.
std::string SharedObjectKey(const std::string& account, const std::string& rootFolder, const std::string& name)
{
    std::string key;
    for (const std::string* part : {&account, &rootFolder, &name})
        key += std::to_string(part->size()) + ":" + *part;
    return key;
}

}  // namespace

bool DZBaseRemoteFile::SharedReadSource::Matches(const SharedReadSource& now) const
{
    return m_llFileSize == now.m_llFileSize && m_llSubFileSize == now.m_llSubFileSize &&
           m_llSubFileCount == now.m_llSubFileCount && m_bNative == now.m_bNative &&
           (m_llModifiedTime == 0 || now.m_llModifiedTime == 0 || m_llModifiedTime == now.m_llModifiedTime) &&
           (m_sETag.empty() || now.m_sETag.empty() || m_sETag == now.m_sETag);
}

// Nobody reads through a waiting object: it goes at once. One in use stays with its users, out of
// the map, and its last user's close deletes it.
void DZBaseRemoteFile::RetireSharedReadObject(std::map<std::string, DZBaseRemoteFile*>::iterator entry,
                                              int64_t jobId)
{
    DZBaseRemoteFile* shared = entry->second;
    m_gSharedFilesMap.erase(entry);
    gCloudFileAccessLog.LogEventMessage(3, jobId,
                                        "Drop shared file " + shared->m_sRootFolder + "/" + shared->m_sFileName +
                                            ", the file has changed");
    if (shared->m_oSharedUserCount == 0)
        delete shared;
    else
        shared->m_bSharedRetired = true;
}

bool DZBaseRemoteFile::ReadSharedReadSource(bool nativeFileOnly, SharedReadSource& source)
{
    const bool native = m_bNative;
    const bool nativeOnly = m_bNativeFileOnly;
    std::string readFolder;
    readFolder.swap(m_sUserReadFolder);
    m_bNative = m_iVendorType == 53;
    m_bNativeFileOnly = nativeFileOnly;
    m_oFileExtraInfo.Reset();
    const bool ok = GetFileSize(m_sFileName, m_llFileSize, m_llSubFileSize, m_llSubFileCount);
    source = LastReadSource();
    m_bNative = native;
    m_bNativeFileOnly = nativeOnly;
    m_sUserReadFolder.swap(readFolder);
    return ok;
}

DZBaseRemoteFile::SharedReadSource DZBaseRemoteFile::LastReadSource() const
{
    return {m_llFileSize,
            m_llSubFileSize,
            m_llSubFileCount,
            m_bNative,
            m_oFileExtraInfo.m_llModifiedTime,
            m_oFileExtraInfo.m_sETag};
}

void DZBaseRemoteFile::ForgetSharedReadObject(const std::string& objectName)
{
    DzCriticalSectionLock lock(m_gCriticalSectionSharedFiles);
    const auto entry = m_gSharedFilesMap.find(SharedObjectKey(m_sFullAccountName, m_sRootFolder, objectName));
    if (entry != m_gSharedFilesMap.end())
        RetireSharedReadObject(entry, m_llJobID);
}

void DZBaseRemoteFile::ForgetSharedReadObjectsIn(const std::string& folderObjectName)
{
    const std::string below = folderObjectName.empty() ? std::string() : folderObjectName + "/";
    DzCriticalSectionLock lock(m_gCriticalSectionSharedFiles);
    for (auto entry = m_gSharedFilesMap.begin(); entry != m_gSharedFilesMap.end();) {
        const DZBaseRemoteFile& shared = *entry->second;
        const auto current = entry++;
        if (shared.m_sFullAccountName == m_sFullAccountName && shared.m_sRootFolder == m_sRootFolder &&
            (shared.m_sFileName == folderObjectName || shared.m_sFileName.starts_with(below)))
            RetireSharedReadObject(current, m_llJobID);
    }
}

bool DZBaseRemoteFile::AttachSharedReadObject(const std::string& name, int mode)
{
    const std::string key = SharedObjectKey(m_sFullAccountName, m_sRootFolder, m_sFileName);
    const bool noDelayClose = (mode & kModeNoDelayClose) != 0;

    // An object already there may have been opened from an older file: it is handed out only
    // while the file still shows what it was opened from. The file is read without the lock, so
    // that the opens and closes of other shared files do not wait for the store meanwhile.
    bool checked = false;
    bool nativeFileOnly = false;
    {
        DzCriticalSectionLock lock(m_gCriticalSectionSharedFiles);
        const auto found = m_gSharedFilesMap.find(key);
        if (found != m_gSharedFilesMap.end()) {
            checked = true;
            nativeFileOnly = found->second->m_bNativeFileOnly;
        }
    }
    SharedReadSource now;
    bool current = false;
    if (checked) {
        current = ReadSharedReadSource(nativeFileOnly, now);
        // A failure is for the open that follows to find and report; a success may leave the
        // not-found of a record that a native file does not have.
        ClearLastErrorCode();
    }

    DzCriticalSectionLock lock(m_gCriticalSectionSharedFiles);
    DZBaseRemoteFile* shared = nullptr;
    auto found = m_gSharedFilesMap.find(key);
    // An object made since the look above is as new as that read; it stands unchecked.
    if (found != m_gSharedFilesMap.end() && checked && !(current && found->second->m_oSharedSource.Matches(now))) {
        RetireSharedReadObject(found, m_llJobID);
        found = m_gSharedFilesMap.end();
    }
    if (found != m_gSharedFilesMap.end()) {
        shared = found->second;
        shared->m_bNoDelayClose = shared->m_bNoDelayClose && noDelayClose;
    } else if ((mode & kModeShare) != 0) {
        DZBaseRemoteFile* created = GetRemoteFileInstance(GetVendorType(), m_sFullAccountName, m_sFullAccountPassword,
                                                          m_sRootFolder, m_llJobID, -1);
        if (created != nullptr) {
            const int inMemoryLimit = m_giSharedFilesInMemoryCount.load();
            const bool memory =
                m_bUseMemBuffer && (inMemoryLimit <= 0 || m_gSharedFilesMap.size() < static_cast<size_t>(inMemoryLimit));
            created->SetUseTempFile(!memory);
            created->SetNumOfReadAheadThreads(m_iNumOfReadAheadThreads);
            created->SetNumOfReadAheadFiles(m_iNumOfReadAheadFiles);
            created->m_bNoDelayClose = noDelayClose;
            if (created->OpenFile(name, kSharedObjectOpenMode, 0)) {
                shared = created;
                shared->m_oSharedSource = shared->LastReadSource();
            } else {
                TakeLastErrorOf(*created);
                delete created;
            }
        }
        if (shared == nullptr) {
            if (GetLastErrorCode() == 0)
                SetErrorCode(103, "Object can't be created to share for " + name);
            return false;
        }
        m_gSharedFilesMap[key] = shared;
    } else {
        return true;  // no object to share and none asked for: the file is read privately
    }

    m_pSharedFile = shared;
    m_llFileSize = shared->m_llFileSize;
    m_llSubFileSize = shared->m_llSubFileSize;
    m_llSubFileCount = shared->m_llSubFileCount;
    m_bNative = shared->m_bNative;
    m_bFileSizeKnown = true;
    m_bSizeRecordRead = true;
    if (shared->m_oSharedUserCount == 0 && shared->m_tSharedReleaseTime != 0)
        gCloudFileAccessLog.LogEventMessage(3, m_llJobID,
                                            "Reuse cached file " + shared->m_sRootFolder + "/" + shared->m_sFileName);
    shared->m_tSharedReleaseTime = 0;
    ++shared->m_oSharedUserCount;
    return true;
}

void DZBaseRemoteFile::ReleaseSharedReadObject()
{
    DzCriticalSectionLock lock(m_gCriticalSectionSharedFiles);
    DZBaseRemoteFile* shared = m_pSharedFile;
    if (shared == nullptr)
        return;
    m_pSharedFile = nullptr;
    if (--shared->m_oSharedUserCount != 0)
        return;
    if (shared->m_bSharedRetired) {
        delete shared;
        return;
    }

    const int expireSeconds = m_giCloudCacheExpireTime.load();
    std::string cachedIndexes;
    {
        DzCriticalSectionLock cacheLock(shared->m_CriticalSectionCacheMap);
        for (const auto& entry : shared->m_CacheBufferMap)
            cachedIndexes += (cachedIndexes.empty() ? "M/" : ",M/") + std::to_string(entry.first);
        for (const auto& entry : shared->m_CacheFileMap)
            cachedIndexes += (cachedIndexes.empty() ? "F/" : ",F/") + std::to_string(entry.first);
    }
    if (expireSeconds > 0 && !shared->m_bNoDelayClose && !cachedIndexes.empty()) {
        shared->m_tSharedReleaseTime = DZClock::Now();
        gCloudFileAccessLog.LogEventMessage(3, m_llJobID,
                                            "Delay release shared file " + shared->m_sRootFolder + "/" +
                                                shared->m_sFileName + " for " + std::to_string(expireSeconds) +
                                                " seconds, Cached Index (" + cachedIndexes + ")");
        // However many files a host has read, those waiting for a reader hold no descriptor.
        shared->CloseCacheFileHandles();
        // At unload no worker starts: the object is left in the map like those already there.
        if (!m_gbWorkerRunningFlag.load(std::memory_order_acquire) &&
            !CleanupSharedFilesMap::m_gbUnloading.load(std::memory_order_acquire)) {
            // The previous worker cleared the flag under this lock and is ending or gone.
            m_gWorkerThread.join();
            m_gbWorkerRunningFlag.store(true, std::memory_order_release);
            if (!m_gWorkerThread.create(HandleCheckSharedObjectsThread, this))
                m_gbWorkerRunningFlag.store(false, std::memory_order_release);
        }
    }
    if (shared->m_tSharedReleaseTime == 0) {
        for (auto entry = m_gSharedFilesMap.begin(); entry != m_gSharedFilesMap.end(); ++entry) {
            if (entry->second == shared) {
                m_gSharedFilesMap.erase(entry);
                break;
            }
        }
        delete shared;
    }
}

void HandleCheckSharedObjectsThread(void* argument)
{
    DZClock::MarkBackgroundThread();
    if (argument != nullptr)
        DZBaseRemoteFile::CheckSharedObjects();
}

void DZBaseRemoteFile::CheckSharedObjects()
{
    for (;;) {
        {
            DzCriticalSectionLock lock(m_gCriticalSectionSharedFiles);
            CleanupSharedFilesMap::m_gbWakeWorker.store(false, std::memory_order_release);
            if (m_gSharedFilesMap.empty() || CleanupSharedFilesMap::m_gbUnloading.load(std::memory_order_acquire)) {
                m_gbWorkerRunningFlag.store(false, std::memory_order_release);
                return;
            }
            const int64_t now = DZClock::Now();
            const int64_t expireSeconds = m_giCloudCacheExpireTime.load();
            const int64_t toFileSeconds = m_giCloudCacheToFileTime.load();
            for (auto entry = m_gSharedFilesMap.begin(); entry != m_gSharedFilesMap.end();) {
                DZBaseRemoteFile* shared = entry->second;
                if (shared->m_tSharedReleaseTime == 0) {
                    ++entry;
                    continue;
                }
                if (now > shared->m_tSharedReleaseTime + expireSeconds) {
                    gCloudFileAccessLog.LogEventMessage(3, shared->m_llJobID,
                                                        "Release expired shared file " + shared->m_sRootFolder + "/" +
                                                            shared->m_sFileName);
                    delete shared;
                    entry = m_gSharedFilesMap.erase(entry);
                    continue;
                }
                if (now > shared->m_tSharedReleaseTime + toFileSeconds)
                    (void)shared->DumpCacheToTempFile();
                // The files of the dump, and of a piece whose download ended after the last close.
                shared->CloseCacheFileHandles();
                ++entry;
            }
        }
        // One pass time by the clock, cut short by a wake-up or the unload. A clock set back
        // by more than a pass ends the wait too, rather than stretching it.
        const int64_t wakeUp = DZClock::NowMs() + kWorkerPassMs;
        for (;;) {
            if (CleanupSharedFilesMap::m_gbWakeWorker.load(std::memory_order_acquire) ||
                CleanupSharedFilesMap::m_gbUnloading.load(std::memory_order_acquire))
                break;
            const int64_t left = wakeUp - DZClock::NowMs();
            if (left <= 0 || left > kWorkerPassMs)
                break;
            DZClock::SleepMs(std::min(left, kWorkerSliceMs));
        }
    }
}

bool DZBaseRemoteFile::DumpCacheToTempFile()
{
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    if (m_CacheBufferMap.empty())
        return true;
    gCloudFileAccessLog.LogEventMessage(3, m_llJobID,
                                        "Dump cache to temp file for object " + m_sRootFolder + "/" + m_sFileName);
    bool ok = true;
    for (auto& [index, buffer] : m_CacheBufferMap) {
        auto* file = new DZMyFile();
        size_t written = 0;
        ok = CreateWorkFile(*file) == 0 &&
             file->write(buffer->GetBuffer(), static_cast<size_t>(buffer->GetBufferSize()), &written) == 0 &&
             written == static_cast<size_t>(buffer->GetBufferSize());
        if (ok) {
            m_TempFileSet.insert(file->getName());
            m_CacheFileMap[index] = file;
        } else {
            // The piece is simply no longer cached: it is read from the store again when needed.
            if (file->isOpened())
                (void)CJbUTFOSAPI::unlink(file->getName());
            delete file;
        }
        delete buffer;
    }
    m_CacheBufferMap.clear();
    return ok;
}

void DZBaseRemoteFile::CloseCacheFileHandles()
{
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    for (auto& entry : m_CacheFileMap)
        if (entry.second != nullptr)
            (void)entry.second->close();
}
