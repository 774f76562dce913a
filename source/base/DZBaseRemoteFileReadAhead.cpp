// Read-ahead of a persistent-cache file: each read queues downloads of the sub-files after the
// current one; a download fills storage nobody else sees and installs it as the sub-file's slot,
// where the slots stay until the file is closed.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/DZMyFile.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "base/DZBaseRemoteFileEngine.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kDownloadMemoryLimit = 0x6000000;  // 96 MiB of slot buffers

}  // namespace

void DZBaseRemoteFile::QueueCacheReadAhead()
{
    if (!m_bPersistentCache || !m_bReadAheadEnabled || m_bNative)
        return;
    const int64_t subFileSize = m_llSubFileSize;
    if (subFileSize <= 0)
        return;
    const int current = static_cast<int>(m_llFilePosition / subFileSize);
    int64_t end = std::min<int64_t>(static_cast<int64_t>(current) + 1 + m_iCurReadAheadFiles, m_llSubFileCount);
    if (m_iSharedDataMaxSizeKB > 0)
        end = std::min<int64_t>(end, static_cast<int64_t>(m_iSharedDataMaxSizeKB) * 1024 / subFileSize);

    for (int index = current + 1; index < end; ++index) {
        const std::string name = GetRemoteSubFileName(index);
        DzCriticalSectionLock flagLock(m_CriticalSectionCacheFile);
        if (const auto entry = m_ReadFlagMap.find(index); entry != m_ReadFlagMap.end()) {
            if (*entry->second == 2) {
                LogEventMessage(1, "ReadFileInCache() - read ahead failed for " + name + ". Error: " +
                                       GetLastErrorText());
                delete entry->second;
                m_ReadFlagMap.erase(entry);
            }
            continue;
        }
        if (m_bUseGlobalDownloadThreadPool) {
            DzThreadPool* const global = m_gpoGlobalReadFileThreadPool;
            const int downloading = m_oDownloadCount;
            if (downloading >= m_iCurReadAheadFiles ||
                (downloading > 0 && global != nullptr && global->getTotalWorkerListCount() >= global->getMaxCount())) {
                LogEventMessage(3, "ReadFileInCache() - Skip the queue for " + m_sFileName + ", downloading = " +
                                       ToString(downloading));
                if (global != nullptr)
                    LogEventMessage(3, "ReadFileThreadPool - Total work: " + ToString(global->getTotalWorkerListCount()) +
                                           ", ready: " + ToString(global->getReadyWorksCount()) +
                                           ", Threads: " + ToString(global->getCurrentThreadCount()) +
                                           " (busy: " + ToString(global->getCurrentBusyThreadCount()) +
                                           ", available: " + ToString(global->getCurrentAvailableThreadCount()) + ")");
                return;
            }
        }
        auto* record = new (std::nothrow) AccessFileParameters;
        if (record == nullptr) {
            SetErrorCode(124, "Failed to create request object - file " + m_sFileName);
            LogEventMessage(1, "ReadFileInCache() - Error: " + GetLastErrorText());
            return;
        }
        auto* flag = new DzSafeFlags(0);
        m_ReadFlagMap[index] = flag;
        record->m_pRemoteFile = this;
        record->m_iIndex = index;
        record->m_pDownloadCount = &m_oDownloadCount;
        IncreaseDownloadCount();
        DzThreadPool* const pool = GetReadFileThreadPool();
        if (pool == nullptr || !pool->doWork(HandleReadFileThread, record)) {
            // Nothing will fill the index: a reader must not wait for it.
            DecreaseDownloadCount();
            delete record;
            SetErrorCode(124, "No threadpool object for " + m_sFileName);
            LogEventMessage(1, "ReadFileInCache() - Error: " + GetLastErrorText());
            *flag = 2;
            return;
        }
        LogEventMessage(3, "ReadFileInCache() - created thread for HandleReadFileThread - file " + name);
    }
}

bool DZBaseRemoteFile::DownloadCacheFile(int index)
{
    const int64_t subFileSize = m_llSubFileSize;
    if (subFileSize <= 0) {
        SetErrorCode(103, "DownloadCacheFile() m_iSubFileSize is set to 0 - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    if (!m_bPersistentCache) {
        SetErrorCode(103, "DownloadCacheFile() is not persistent mode for file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }

    DzCriticalSectionLock indexHeld(IndexLock(index));

    int64_t bufferSize = subFileSize;
    if (m_iIOMode == kIOModeRead && m_llFileSize > 0 && m_llFileSize < subFileSize)
        bufferSize = m_llFileSize;

    bool result = true;
    SafeGuardedBuffer* buffer = nullptr;
    DZMyFile* file = nullptr;
    int64_t length;
    {
        // The stored size moves under this lock when modified slots are handed over.
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        length = std::min(CacheSlotLength(index), bufferSize);
        if (m_CacheFileMap.count(index) == 0 && m_CacheBufferMap.count(index) == 0) {
            if (m_bCurUseMemBuffer && SafeGuardedBuffer::IsSufficientMemory(static_cast<unsigned long>(bufferSize))) {
                try {
                    buffer = new SafeGuardedBuffer(static_cast<unsigned long>(bufferSize));
                } catch (...) {
                    buffer = nullptr;
                }
                if (buffer != nullptr &&
                    static_cast<uint64_t>(subFileSize) * m_CacheBufferMap.size() + 1 >= kDownloadMemoryLimit)
                    m_bCurUseMemBuffer = false;
            }
            if (buffer == nullptr) {
                file = new DZMyFile;
                if (CreateWorkFile(*file) != 0) {
                    SetErrorCode(44112, std::string("failed to create the file ") + file->getName() + ". Error - " +
                                            ToString(file->getLastError()));
                    delete file;
                    file = nullptr;
                    LogEventMessage(1, "DownloadCacheFile() - Error: " + GetLastErrorText());
                    result = false;
                } else {
                    m_TempFileSet.insert(file->getName());
                }
            }
        }
    }

    if (buffer != nullptr || file != nullptr) {
        const std::string path = file != nullptr ? std::string(file->getName()) : std::string();
        bool hole = false;
        result = ReadSubFileIntoSlot(index, length, buffer != nullptr ? buffer->GetBuffer() : nullptr, path,
                               "DownloadCacheFile", hole);
        if (result) {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            if (file != nullptr) {
                if (hole) {
                    DZFile zeros;
                    const char zero = 0;
                    result = zeros.open(path.c_str(), DZ_OPEN_WRITE | DZ_OPEN_CREATE | DZ_OPEN_TRUNCATE) == 0 &&
                             zeros.writeAt(length - 1, &zero, 1) == 0 && zeros.close() == 0;
                }
                if (result && m_CacheFileMap.count(index) == 0) {
                    m_CacheFileMap[index] = file;
                    file = nullptr;
                }
            } else {
                if (hole)
                    std::memset(buffer->GetBuffer(), 0, static_cast<size_t>(length));
                if (m_CacheBufferMap.count(index) == 0) {
                    m_CacheBufferMap[index] = buffer;
                    buffer = nullptr;
                }
            }
        }
    }
    // Storage that did not become the slot; a file's name stays listed for the close.
    delete buffer;
    delete file;

    {
        DzCriticalSectionLock flagLock(m_CriticalSectionCacheFile);
        if (const auto entry = m_ReadFlagMap.find(index); entry != m_ReadFlagMap.end())
            *entry->second = result ? 1 : 2;
    }
    return result;
}
