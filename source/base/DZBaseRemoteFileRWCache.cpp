// The read-write cache: a file open for READWRITE or CREATEREADWRITE (or read through the
// persistent cache) is cut into sub-files, each held as a slot (a memory buffer or a local file)
// while it is used. Writes change slots and mark them modified; reads copy out of slots; a slot
// that is not cached is filled from the store first.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/DZMyFile.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "base/DZBaseRemoteFileEngine.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kRWCacheMemoryLimit = 0x10000000;          // 256 MiB of slot buffers
constexpr uint64_t kPersistentCacheMemoryLimit = 0x6000000;   // 96 MiB with the persistent cache

// Makes the local file at path hold exactly length zero bytes.
bool ZeroLocalFile(const std::string& path, int64_t length)
{
    DZFile file;
    if (file.open(path.c_str(), DZ_OPEN_WRITE | DZ_OPEN_CREATE | DZ_OPEN_TRUNCATE) != 0)
        return false;
    const char zero = 0;
    if (length > 0 && file.writeAt(length - 1, &zero, 1) != 0)
        return false;
    return file.close() == 0;
}

}  // namespace

int64_t DZBaseRemoteFile::CacheSlotLength(int index) const
{
    // Only the last sub-file the store holds may be shorter than a whole sub-file. Reading it
    // back with the full length would ask for bytes the store never had.
    const int64_t size = m_llSubFileSize;
    if (size > 0 && index == m_llOpenSubFileCount - 1) {
        const int64_t rest = m_llOpenFileSize % size;
        return rest == 0 ? size : rest;
    }
    return size;
}

bool DZBaseRemoteFile::ReadSubFileIntoSlot(int index, int64_t length, char* buffer, const std::string& path,
                                     const std::string& caller, bool& hole)
{
    hole = false;
    const std::string name = GetRemoteSubFileName(index);
    // A native object holds every sub-file at its place; a piece starts with its own.
    const int64_t start = m_bNative ? static_cast<int64_t>(index) * m_llSubFileSize : 0;
    int64_t offset = 0;
    int64_t rest = length;
    int empty = 0;
    bool ok = true;
    do {
        long long got = 0;
        ok = ReadRemoteFile(name, path, start + offset, buffer != nullptr ? buffer + offset : nullptr, rest, got);
        if (!ok) {
            if (IsItemNotFound(GetLastErrorCode()) && !m_bNative) {
                LogEventMessage(1, caller + "() - subfile not found, treat it as sparse file.");
                ClearLastErrorCode();
                hole = true;
                ok = true;
            }
            break;
        }
        if (got == rest)
            break;
        if (got <= 0 || buffer == nullptr) {
            LogEventMessage(1, caller + "() - read 0 byte, will retry...");
            ++empty;
        } else {
            empty = 0;
        }
        // A memory target goes on after what arrived; a file target is written from its start.
        if (buffer != nullptr && got > 0) {
            offset += got;
            rest -= got;
        }
        if (empty >= 10) {
            ok = false;
            SetErrorCode(44087, caller + "() - read 0 byte after 10 retries - " + m_sFileName);
            LogEventMessage(-1, caller + "() - Error: " + GetLastErrorText());
            break;
        }
    } while (rest >= 1);
    return ok;
}

bool DZBaseRemoteFile::OpenCacheFile(int index)
{
    const int64_t subFileSize = m_llSubFileSize;
    if (subFileSize <= 0) {
        SetErrorCode(103, "OpenCacheFile() m_iSubFileSize is set to 0 - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }

    auto findFlag = [this, index]() -> DzSafeFlags* {
        DzCriticalSectionLock lock(m_CriticalSectionCacheFile);
        const auto it = m_ReadFlagMap.find(index);
        return it != m_ReadFlagMap.end() ? it->second : nullptr;
    };
    // Waits, without a lock, while the flag of the index holds busy; false when the object went bad.
    auto waitWhile = [this](DzSafeFlags* flag, int busy) {
        while (flag != nullptr && *flag == busy) {
            if (!IsGoodStatus())
                return false;
            flag->waitFor([busy](int value) { return value != busy; }, 1000);
        }
        return true;
    };

    if (m_bPersistentCache) {
        if (!waitWhile(findFlag(), 0))
            return false;
    } else {
        bool cached;
        {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            cached = m_CacheFileMap.count(index) != 0 || m_CacheBufferMap.count(index) != 0;
        }
        // An upload of this index from an earlier eviction must end before the index is used
        // again, or a later upload of it could be overtaken by the older content.
        if (!cached && !waitWhile(findFlag(), 1))
            return false;
    }

    int64_t bufferSize = subFileSize;
    if (m_iIOMode == kIOModeRead && m_llFileSize > 0 && m_llFileSize < subFileSize)
        bufferSize = m_llFileSize;
    int64_t length = std::min(CacheSlotLength(index), bufferSize);

    bool result = true;
    bool fill = false;
    std::string mirrorPath;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        m_pMemBuffer = nullptr;
        m_pTempFile = nullptr;
        if (const auto file = m_CacheFileMap.find(index); file != m_CacheFileMap.end()) {
            m_pTempFile = file->second;
            if (!m_pTempFile->isOpened()) {
                const std::string path = m_pTempFile->getName();
                if (m_pTempFile->open(path.c_str(), DZ_OPEN_READWRITE, 0, 0) != 0)
                    result = false;
            }
        } else if (const auto buffer = m_CacheBufferMap.find(index); buffer != m_CacheBufferMap.end()) {
            m_pMemBuffer = buffer->second;
        } else {
            SafeGuardedBuffer* slotBuffer = nullptr;
            if (m_bCurUseMemBuffer) {
                // A free buffer of another file's geometry may be smaller than this slot.
                for (auto it = m_FreeBufferSet.begin(); it != m_FreeBufferSet.end(); ++it) {
                    if (static_cast<int64_t>((*it)->GetBufferSize()) >= bufferSize) {
                        slotBuffer = *it;
                        m_FreeBufferSet.erase(it);
                        break;
                    }
                }
                if (slotBuffer == nullptr && SafeGuardedBuffer::IsSufficientMemory(static_cast<unsigned long>(bufferSize))) {
                    try {
                        slotBuffer = new SafeGuardedBuffer(static_cast<unsigned long>(bufferSize));
                    } catch (...) {
                        slotBuffer = nullptr;
                    }
                }
            }
            if (slotBuffer != nullptr) {
                m_CacheBufferMap[index] = slotBuffer;
                m_pMemBuffer = slotBuffer;
                fill = true;
                const uint64_t limit = m_bPersistentCache ? kPersistentCacheMemoryLimit : kRWCacheMemoryLimit;
                if (static_cast<uint64_t>(subFileSize) * m_CacheBufferMap.size() >= limit)
                    m_bCurUseMemBuffer = false;
            } else {
                auto* file = new DZMyFile;
                int error;
                if (m_bImpersonate && !m_sCacheFolderInfo.empty()) {
                    mirrorPath = ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + GetRemoteSubFileName(index));
                    fill = ::access(mirrorPath.c_str(), F_OK) != 0;
                    error = file->open(mirrorPath.c_str(), DZ_OPEN_READWRITE | DZ_OPEN_CREATE, 0, 0);
                } else {
                    error = CreateWorkFile(*file);
                    fill = true;
                }
                if (error != 0) {
                    SetErrorCode(44112, std::string("failed to create the file ") + file->getName() + ". Error - " +
                                            ToString(file->getLastError()));
                    delete file;
                    LogEventMessage(1, "OpenCacheFile() - Error: " + GetLastErrorText());
                    result = false;
                    fill = false;
                } else {
                    if (mirrorPath.empty())
                        m_TempFileSet.insert(file->getName());
                    m_CacheFileMap[index] = file;
                    m_pTempFile = file;
                }
            }
        }
    }

    if (result && fill && (m_iIOMode != kIOModeCreateReadWrite || index < m_llSubFileCount) &&
        (index < m_llOpenSubFileCount || m_bNative)) {
        DZMyFile* const file = m_pTempFile;
        SafeGuardedBuffer* const buffer = m_pMemBuffer;
        const std::string path = file != nullptr ? std::string(file->getName()) : std::string();
        if (file != nullptr)
            file->close();
        bool hole = false;
        bool ok = ReadSubFileIntoSlot(index, length, buffer != nullptr ? buffer->GetBuffer() : nullptr, path, "OpenCacheFile",
                                hole);
        if (ok && buffer != nullptr && hole) {
            std::memset(buffer->GetBuffer(), 0, static_cast<size_t>(length));
        } else if (file != nullptr) {
            if (ok && hole)
                ok = ZeroLocalFile(path, length);
            if (ok)
                ok = file->open(path.c_str(), DZ_OPEN_READWRITE, 0, 0) == 0;
            if (!ok)
                RemoveLocalFile(path, m_llJobID);
        }
        if (!ok) {
            // The slot is withdrawn; the next use of the index starts again from the store.
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            if (buffer != nullptr) {
                m_CacheBufferMap.erase(index);
                m_FreeBufferSet.insert(buffer);
            }
            if (file != nullptr) {
                m_CacheFileMap.erase(index);
                m_TempFileSet.erase(path);
                delete file;
            }
            m_pTempFile = nullptr;
            m_pMemBuffer = nullptr;
            result = false;
        }
    }

    if (!m_bPersistentCache) {
        if (result && index != m_iCurrentCacheIndex) {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            if (m_CachedIndexSet.count(index) != 0) {
                std::queue<int> order;
                for (; !m_CacheIndexQueue.empty(); m_CacheIndexQueue.pop())
                    if (m_CacheIndexQueue.front() != index)
                        order.push(m_CacheIndexQueue.front());
                m_CacheIndexQueue = std::move(order);
            }
            m_CachedIndexSet.insert(index);
            m_CacheIndexQueue.push(index);
            m_iCurrentCacheIndex = index;
        }
        const bool purged = PurgeAndSendCacheFile();
        result = result && purged;
    }
    return result;
}

void DZBaseRemoteFile::DropCacheSlot(int index)
{
    // The persistent cache's slots are filled by read-ahead downloads on their own flags.
    if (m_bPersistentCache)
        return;
    DzSafeFlags* flag = nullptr;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheFile);
        if (const auto entry = m_ReadFlagMap.find(index); entry != m_ReadFlagMap.end())
            flag = entry->second;
    }
    // An eviction's upload of the index would put the sub-file back after its removal.
    while (flag != nullptr && *flag == 1 && IsGoodStatus())
        flag->waitFor([](int value) { return value != 1; }, 1000);

    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    m_CacheModifiedMap.erase(index);
    if (const auto slot = m_CacheBufferMap.find(index); slot != m_CacheBufferMap.end()) {
        if (m_pMemBuffer == slot->second)
            m_pMemBuffer = nullptr;
        m_FreeBufferSet.insert(slot->second);
        m_CacheBufferMap.erase(slot);
    }
    if (const auto file = m_CacheFileMap.find(index); file != m_CacheFileMap.end()) {
        DZMyFile* const slot = file->second;
        if (m_pTempFile == slot)
            m_pTempFile = nullptr;
        slot->close();
        const std::string path = slot->getName();
        // A slot in the cache folder is the piece's local copy, which goes with the piece.
        if (GetDeleteLocFileFlag() && (m_sCacheFolderInfo.empty() || !m_bImpersonate))
            RemoveLocalFile(path, m_llJobID);
        m_TempFileSet.erase(path);
        m_CacheFileMap.erase(file);
        delete slot;
    }
    if (m_CachedIndexSet.erase(index) != 0) {
        std::queue<int> order;
        for (; !m_CacheIndexQueue.empty(); m_CacheIndexQueue.pop())
            if (m_CacheIndexQueue.front() != index)
                order.push(m_CacheIndexQueue.front());
        m_CacheIndexQueue = std::move(order);
    }
    if (m_iCurrentCacheIndex == index)
        m_iCurrentCacheIndex = -1;
}

bool DZBaseRemoteFile::WriteFileInCache(void* buffer, long long size)
{
    if (m_iIOMode != kIOModeReadWrite && m_iIOMode != kIOModeCreateReadWrite) {
        SetErrorCode(103, "WriteFileInCache() is for read-write mode only - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    const int64_t subFileSize = m_llSubFileSize;
    if (subFileSize <= 0) {
        SetErrorCode(103, "WriteFileInCache() m_iSubFileSize is set to 0 - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    if (size < 0) {
        SetErrorCode(103, "WriteFileInCache() - invalid length " + ToString(size) + " for file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    if (size == 0)
        return true;
    // A native object is stored whole under its own name: a second slot would be sent under that
    // same name and replace the object with its own bytes.
    if (m_bNative && m_iIOMode == kIOModeReadWrite && m_llFilePosition + size > subFileSize) {
        SetErrorCode(103, "WriteFileInCache() - the native file " + m_sFileName + " cannot grow past " +
                              ToString(subFileSize) + " bytes");
        LogEventMessage(1, "WriteFileInCache() - Error: " + GetLastErrorText());
        return false;
    }

    const char* const bytes = static_cast<const char*>(buffer);
    bool result = true;
    int64_t done = 0;
    int64_t rest = size;
    do {
        const int64_t offset = m_llFilePosition % subFileSize;
        const int64_t step = std::min(subFileSize - offset, rest);
        const int index = static_cast<int>(m_llFilePosition / subFileSize);

        if (m_bIndexFile && index > 0) {
            SetErrorCode(1004, "failed to write for file " + m_sFileName + ", the size exceeds " + ToString(subFileSize));
            LogEventMessage(1, "WriteFileInCache() - Error: " + GetLastErrorText());
            {
                DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
                m_CacheModifiedMap.clear();
            }
            SetGoodStatus(false);
            return false;
        }

        if (!OpenCacheFile(index)) {
            SetErrorCode(44112, "failed to get the cache file for file " + m_sFileName);
            LogEventMessage(1, "WriteFileInCache() - Error: " + GetLastErrorText());
            result = false;
            break;
        }

        int64_t copied = 0;
        bool storage = true;
        if (m_pTempFile != nullptr) {
            size_t written = 0;
            if (m_pTempFile->seek(offset) == 0)
                m_pTempFile->write(bytes + done, static_cast<size_t>(step), &written);
            copied = static_cast<int64_t>(written);
        } else if (m_pMemBuffer != nullptr) {
            std::memcpy(m_pMemBuffer->GetBuffer() + offset, bytes + done, static_cast<size_t>(step));
            copied = step;
        } else {
            storage = false;
        }
        if (!storage || copied == 0 || copied != step) {
            SetErrorCode(44112, "failed to write the temp file for file " + m_sFileName);
            LogEventMessage(1, "WriteFileInCache() - Error: " + GetLastErrorText());
            result = false;
            break;
        }
        {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            m_CacheModifiedMap[index] = true;
        }

        done += step;
        rest -= step;
        m_llFilePosition += step;
        if (m_llFilePosition > m_llFileSize) {
            m_llFileSize = m_llFilePosition;
            m_bCacheModified = true;
        }
        if (m_llSubFileCount <= index) {
            m_llSubFileCount = index + 1;
            m_bCacheModified = true;
        }
    } while (rest > 0 && result);

    if (!result) {
        LogEventMessage(1, "WriteFileInCache() - set to the bad status because error from the temp file - file " +
                               m_sFileName);
        SetGoodStatus(false);
    }
    return result;
}

bool DZBaseRemoteFile::ReadFileInCache(void* buffer, long long size, long long& bytesRead)
{
    bytesRead = 0;
    if (!m_bPersistentCache && m_iIOMode != kIOModeReadWrite && m_iIOMode != kIOModeCreateReadWrite) {
        SetErrorCode(103, "ReadFileInCache() is for read-write mode only - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    const int64_t subFileSize = m_llSubFileSize;
    if (subFileSize <= 0) {
        SetErrorCode(103, "ReadFileInCache() m_iSubFileSize is set to 0 - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    if (size <= 0 || m_llFilePosition >= m_llFileSize)
        return true;

    if (m_bPersistentCache)
        QueueCacheReadAhead();

    char* const bytes = static_cast<char*>(buffer);
    int64_t done = 0;
    int64_t rest = size;
    int empty = 0;
    for (;;) {
        const int index = static_cast<int>(m_llFilePosition / subFileSize);
        if (!OpenCacheFile(index))
            return false;
        const int64_t offset = m_llFilePosition % subFileSize;
        int64_t step = subFileSize - offset;
        if (index == m_llSubFileCount - 1) {
            const int64_t last = m_llFileSize % subFileSize;
            step = (last == 0 ? subFileSize : last) - offset;
        }
        step = std::min(step, rest);

        int64_t got = -1;
        if (m_pTempFile != nullptr) {
            size_t count = 0;
            if (m_pTempFile->seek(offset) == 0 && m_pTempFile->read(bytes + done, static_cast<size_t>(step), &count) == 0)
                got = static_cast<int64_t>(count);
        } else if (m_pMemBuffer != nullptr) {
            std::memcpy(bytes + done, m_pMemBuffer->GetBuffer() + offset, static_cast<size_t>(step));
            got = step;
        }
        if (got < 0) {
            LogEventMessage(1, "ReadFileInCache() - failed to read the remote file - " + m_sFileName);
            return false;
        }

        bytesRead += got;
        done += got;
        rest -= got;
        m_llFilePosition += got;
        if (m_llFilePosition >= m_llFileSize)
            return true;
        if (got == 0) {
            LogEventMessage(1, "ReadFileInCache() - read 0 byte, will retry...");
            if (++empty >= 10) {
                SetErrorCode(44087, "ReadFileInCache() - read 0 byte after 10 retries - " + m_sFileName);
                LogEventMessage(-1, "ReadFileInCache() - Error: " + GetLastErrorText());
                return false;
            }
        } else {
            empty = 0;
        }
        if (rest < 1)
            return true;
    }
}
