// Write-back of the read-write cache: modified slots are handed to the upload pool, every one
// of them on Flush and close, and the oldest ones when the cache grows past its bound.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/DZMyFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "base/DZBaseRemoteFileEngine.h"

#include <exception>
#include <new>

namespace {

const std::string kCloseAndSendPrefix = "CloseAndSendCacheFile() - Error: ";
const std::string kPurgeAndSendPrefix = "PurgeAndSendCacheFile() - Error: ";

// Leaves a held (recursive) lock for a scope and enters it again at the scope's end, also when
// the scope is left by an exception.
class CacheLockReleased {
public:
    explicit CacheLockReleased(DzCriticalSection& section) : m_oSection(section) { m_oSection.leave(); }
    ~CacheLockReleased() { m_oSection.enter(); }
    CacheLockReleased(const CacheLockReleased&) = delete;
    CacheLockReleased& operator=(const CacheLockReleased&) = delete;

private:
    DzCriticalSection& m_oSection;
};

}  // namespace

AccessFileParameters* DZBaseRemoteFile::PrepareCacheSlotUpload(int index, SafeGuardedBuffer* buffer,
                                                               const std::string& path, bool release,
                                                               const std::string& errorPrefix)
{
    auto* record = new (std::nothrow) AccessFileParameters;
    if (record == nullptr) {
        SetErrorCode(124, "Failed to create request object for " + m_sFileName);
        LogEventMessage(1, errorPrefix + GetLastErrorText());
        return nullptr;
    }
    const int64_t subFileSize = m_llSubFileSize;
    int64_t size = subFileSize;
    if (m_llFileSize == 0) {
        size = 0;
    } else if (index == m_llSubFileCount - 1) {
        const int64_t last = m_llFileSize % subFileSize;
        size = last == 0 ? subFileSize : last;
    }
    record->m_pRemoteFile = this;
    record->m_sName = buffer != nullptr ? std::string() : path;
    record->m_pSafeBuffer = buffer;
    record->m_iIndex = index;
    record->m_iOffset = 0;
    record->m_iSize = size;
    record->m_iRetentionTime = m_llRetentionTime;
    record->m_bDeleteLocFile = release;

    if (m_bUpdateHash && m_pHash != nullptr) {
        bool hashed = true;
        try {
            (void)m_pHash->finish();  // each slot is hashed from a fresh start
            if (buffer != nullptr) {
                m_pHash->update(buffer->GetBuffer(), static_cast<size_t>(size));
                const DzcBucket digest = m_pHash->finish();
                record->m_sHash = Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
            } else {
                hashed = GetHashStringForFile(m_pHash, path, 0, static_cast<uint64_t>(size), record->m_sHash);
            }
        } catch (const std::exception&) {
            SetErrorCode(44008, "Failed to create hash for " + m_sFileName);
            LogEventMessage(1, errorPrefix + GetLastErrorText());
            hashed = false;
        }
        if (!hashed) {
            delete record;
            return nullptr;
        }
    }
    return record;
}

bool DZBaseRemoteFile::HandOverCacheSlotUpload(AccessFileParameters* record, const std::string& errorPrefix)
{
    const int index = record->m_iIndex;
    DzThreadPool* const pool = GetSendFileThreadPool();
    IncreaseUploadCount();
    if (pool == nullptr || !pool->doWork(HandleSendFileThread, record)) {
        DecreaseUploadCount();
        if (record->m_pInFlight != nullptr)
            *record->m_pInFlight = 0;
        delete record;
        SetErrorCode(124, "No threadpool object for " + m_sFileName);
        LogEventMessage(1, errorPrefix + GetLastErrorText());
        return false;
    }
    // From now on the index reads back from the store once its slot is dropped.
    const int64_t subFileSize = m_llSubFileSize;
    if (m_llOpenSubFileCount <= index)
        m_llOpenSubFileCount = index + 1;
    if (m_llOpenFileSize < m_llOpenSubFileCount * subFileSize)
        m_llOpenFileSize = m_llOpenSubFileCount * subFileSize;
    if (m_llOpenFileSize > m_llFileSize)
        m_llOpenFileSize = m_llFileSize;
    return true;
}

void DZBaseRemoteFile::RecordCacheSlotLoss(int index)
{
    const uint64_t code = GetLastErrorCode();
    m_ulCacheSlotLostCode = code != 0 ? code : 44112;
    m_sCacheSlotLostText = "modified data of " + GetRemoteSubFileName(index) + " could not be written back: " +
                           GetLastErrorText();
    m_bCacheSlotLost = true;
}

bool DZBaseRemoteFile::CloseAndSendCacheFile()
{
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    bool result = true;
    // The uploads read file slots by name: their bytes must be on disk.
    for (auto& entry : m_CacheFileMap) {
        m_pTempFile = entry.second;
        m_pTempFile->close();
    }

    for (const auto& [index, dirty] : m_CacheModifiedMap) {
        if (!dirty)
            continue;
        SafeGuardedBuffer* buffer = nullptr;
        std::string path;
        if (const auto slot = m_CacheBufferMap.find(index); slot != m_CacheBufferMap.end()) {
            buffer = slot->second;
            m_pMemBuffer = buffer;
            m_pTempFile = nullptr;
            if (!buffer->Verify()) {
                SetErrorCode(30077, "Failed to verify the safeguard bytes for " + GetRemoteSubFileName(index));
                LogEventMessage(1, kCloseAndSendPrefix + GetLastErrorText());
                buffer->Reset();
                result = false;
                break;
            }
        } else if (const auto file = m_CacheFileMap.find(index); file != m_CacheFileMap.end()) {
            m_pTempFile = file->second;
            m_pMemBuffer = nullptr;
            path = m_pTempFile->getName();
        } else {
            SetErrorCode(44112, "CloseAndSendCacheFile - failed to acesse the temp file for: " +
                                    GetRemoteSubFileName(index));
            result = false;
            break;
        }
        AccessFileParameters* const record = PrepareCacheSlotUpload(index, buffer, path, false, kCloseAndSendPrefix);
        if (record == nullptr || !HandOverCacheSlotUpload(record, kCloseAndSendPrefix)) {
            result = false;
            break;
        }
    }

    if (result && m_bCacheSlotLost) {
        SetErrorCode(m_ulCacheSlotLostCode, m_sCacheSlotLostText);
        LogEventMessage(1, kCloseAndSendPrefix + m_sCacheSlotLostText);
        result = false;
    }
    return result;
}

bool DZBaseRemoteFile::PurgeAndSendCacheFile()
{
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    const int excess = static_cast<int>(m_CachedIndexSet.size()) - m_iNumOfCacheBuffers;
    if (m_iNumOfCacheBuffers <= 0 || excess <= 0)
        return true;
    const bool mirror = !m_sCacheFolderInfo.empty() && m_bImpersonate;

    for (int n = 0; n < excess && !m_CacheIndexQueue.empty(); ++n) {
        const int index = m_CacheIndexQueue.front();
        m_CacheIndexQueue.pop();
        m_CachedIndexSet.erase(index);
        bool dirty = false;
        if (const auto entry = m_CacheModifiedMap.find(index); entry != m_CacheModifiedMap.end()) {
            dirty = entry->second;
            m_CacheModifiedMap.erase(entry);
        }

        SafeGuardedBuffer* buffer = nullptr;
        std::string path;
        bool send = false;
        if (const auto file = m_CacheFileMap.find(index); file != m_CacheFileMap.end()) {
            DZMyFile* const slot = file->second;
            slot->close();
            path = slot->getName();
            if (!dirty && GetDeleteLocFileFlag()) {
                if (!mirror)
                    RemoveLocalFile(path, m_llJobID);
                m_TempFileSet.erase(path);
            }
            m_CacheFileMap.erase(file);
            delete slot;
            send = dirty;
        } else if (const auto slot = m_CacheBufferMap.find(index); slot != m_CacheBufferMap.end()) {
            buffer = slot->second;
            m_CacheBufferMap.erase(slot);
            if (dirty) {
                m_UsedBufferSet.insert(buffer);
                send = true;
            } else {
                m_FreeBufferSet.insert(buffer);
            }
        }
        if (!send)
            continue;

        if (buffer != nullptr && !buffer->Verify()) {
            SetErrorCode(30077, "Failed to verify the safeguard bytes for " + m_sFileName);
            LogEventMessage(1, kPurgeAndSendPrefix + GetLastErrorText());
            RecordCacheSlotLoss(index);
            return false;
        }
        AccessFileParameters* const record = PrepareCacheSlotUpload(index, buffer, path, true, kPurgeAndSendPrefix);
        if (record == nullptr) {
            RecordCacheSlotLoss(index);
            return false;
        }

        // The earlier upload of this index gives its buffer back under the cache lock before it
        // clears the flag, so the cache lock is not held while waiting; nor while the flag map's
        // lock is taken, which the read road takes before the cache lock.
        bool earlierUploadEnded;
        {
            const CacheLockReleased released(m_CriticalSectionCacheMap);
            DzSafeFlags* flag;
            {
                DzCriticalSectionLock flagLock(m_CriticalSectionCacheFile);
                DzSafeFlags*& entry = m_ReadFlagMap[index];
                if (entry == nullptr)
                    entry = new DzSafeFlags(0);
                flag = entry;
            }
            earlierUploadEnded = *flag != 1;
            while (!earlierUploadEnded && IsGoodStatus()) {
                flag->waitFor([](int value) { return value != 1; }, 1000);
                earlierUploadEnded = *flag != 1;
            }
            // Only this thread raises the flag; an upload only lowers it.
            if (earlierUploadEnded) {
                *flag = 1;
                record->m_pInFlight = flag;
            }
        }
        if (!earlierUploadEnded) {
            delete record;
            RecordCacheSlotLoss(index);
            return false;
        }
        if (!HandOverCacheSlotUpload(record, kPurgeAndSendPrefix)) {
            RecordCacheSlotLoss(index);
            return false;
        }
    }
    return true;
}
