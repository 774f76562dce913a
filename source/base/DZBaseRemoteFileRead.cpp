// Reading an open file: the sequential read and its choice of road (shared read object, quick
// direct reads, the read-write cache, concurrent range reads, the read cache), the positional
// read, and quick direct reads, which read sub-objects before the size record is known and
// learn the layout as they go.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/CloudLog.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "base/DZRFTaskErrorScope.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

// What a shared read object serves of a native file when no limit is configured.
constexpr long long kSharedNativeLimit = 100663296;
// Free space of the temporary folder above which a shared read object serves more pieces.
constexpr unsigned long long kSharedTempSpace = 4294967295ULL;
// Code of a read that failed without a code of its own.
constexpr uint64_t kReadFailedCode = 103;

}  // namespace

bool DZBaseRemoteFile::ReadSizeRecordForRead()
{
    // Read into locals: the record's own reads take the state lock.
    int64_t fileSize = 0;
    int64_t subFileSize = 0;
    int64_t count = 0;
    if (!GetFileSize(m_sFileName, fileSize, subFileSize, count))
        return false;
    std::lock_guard<std::mutex> lock(m_ReadStateMutex);
    m_llFileSize = fileSize;
    m_llSubFileSize = subFileSize;
    m_llSubFileCount = count;
    m_bSizeRecordRead = true;
    m_bFileSizeKnown = true;
    return true;
}

template <typename Read>
bool DZBaseRemoteFile::ReadOnItsOwn(Read read)
{
    bool ok;
    uint64_t code = 0;
    std::string text;
    {
        DZRFTaskErrorScope own(this, DZRFTaskErrorScope::Start::Fresh);
        ok = read();
        code = own.m_ulCode;
        text = own.m_sText;
    }
    if (ok) {
        ClearLastErrorCode();
        return true;
    }
    // A call that failed on a task's failure without an error of its own leaves the task's in the
    // record; a call inside another (a road handing the read to another) leaves the choice to it.
    if (code != 0)
        SetErrorCode(code, text);
    else if (DZRFTaskErrorScope::Find(this) == nullptr && GetLastErrorCode() == 0)
        SetErrorCode(kReadFailedCode, "ReadFile() failed without an error code - file " + m_sFileName);
    return false;
}

bool DZBaseRemoteFile::ReadFile(void* buffer, long long size, long long& bytesRead)
{
    return ReadOnItsOwn([&] { return ReadSequential(buffer, size, bytesRead); });
}

bool DZBaseRemoteFile::ReadFile(long long position, void* buffer, long long size, long long& bytesRead)
{
    return ReadOnItsOwn([&] { return ReadAtPosition(position, buffer, size, bytesRead); });
}

bool DZBaseRemoteFile::ReadSequential(void* buffer, long long size, long long& bytesRead)
{
    bytesRead = 0;
    std::string line = "ReadFile - " + m_sFileName + (m_bPersistentCache ? " (P)" : "") +
                       ", pos = " + ToString(m_llFilePosition) + ", size = " + ToString(size);
    if (!m_bNative && m_llSubFileSize != 0)
        line += ", index = " + ToString(m_llFilePosition / m_llSubFileSize);
    gCloudFileAccessLog.LogEventMessage(10, m_llJobID, line);

    char* out = static_cast<char*>(buffer);
    long long wanted = std::max(0LL, size);

    if (m_pSharedFile != nullptr) {
        DZBaseRemoteFile* const shared = m_pSharedFile;
        const long long subFileSize = shared->m_llSubFileSize;
        const long long maxKB = shared->m_iSharedDataMaxSizeKB;
        long long limit = maxKB != 0 ? maxKB * 1024 : (m_bNative ? kSharedNativeLimit : 3 * subFileSize);
        if (maxKB == 0 && subFileSize > 0 && wanted > 0) {
            long long lastIndex = (m_llFilePosition + wanted - 1) / subFileSize;
            if (lastIndex > 2) {
                DzCriticalSectionLock lock(shared->m_CriticalSectionCacheMap);
                const int key = static_cast<int>(lastIndex);
                if (shared->m_CacheFileMap.count(key) == 0 && shared->m_CacheBufferMap.count(key) == 0) {
                    std::error_code error;
                    const auto folder = std::filesystem::temp_directory_path(error);
                    const auto space = std::filesystem::space(folder, error);
                    if (error || space.free <= kSharedTempSpace)
                        lastIndex = 0;
                }
                if (lastIndex > 0)
                    limit = (lastIndex + 1) * subFileSize;
            }
        }
        bool useShared = false;
        long long rest = 0;
        if (m_bNative || subFileSize <= 0) {
            useShared = m_llFileSize <= limit;
        } else {
            const long long pieces = limit / subFileSize;
            if (pieces < 1) {
                useShared = m_llFileSize <= limit;
            } else {
                useShared = m_llFilePosition < pieces * subFileSize;
                const long long index = m_llFilePosition / subFileSize;
                if (useShared && m_iSFILEReadAheadControl == 2 && index >= 1) {
                    DzCriticalSectionLock lock(shared->m_CriticalSectionCacheMap);
                    const int key = static_cast<int>(index);
                    useShared = shared->m_CacheFileMap.count(key) != 0 || shared->m_CacheBufferMap.count(key) != 0;
                }
                if (useShared)
                    rest = std::max(0LL, m_llFilePosition + wanted - pieces * subFileSize);
            }
        }
        if (useShared) {
            long long got = 0;
            {
                // The shared object's error is this call's only until the next reader takes the
                // lock: it is taken before the lock is left.
                DzCriticalSectionLock lock(shared->m_CriticalSectionRead);
                if (!shared->SetFilePosition(m_llFilePosition) || !shared->ReadFile(out, wanted - rest, got)) {
                    TakeLastErrorOf(*shared);
                    return false;
                }
            }
            bytesRead += got;
            m_llFilePosition += got;
            if (rest == 0)
                return true;
            out += got;
            wanted -= got;
        }
    }

    if (m_iQuickDirectRead >= 1) {
        long long got = 0;
        const bool ok = DirectReadFile(out, wanted, got);
        bytesRead += got;
        return ok;
    }

    if (m_iIOMode != kIOModeRead && m_iIOMode != kIOModeReadWrite && m_iIOMode != kIOModeCreateReadWrite) {
        SetErrorCode(103, "ReadFile() is for read mode only - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    if (m_llFileSize == 0 || (!m_bNative && m_llSubFileSize == 0))
        return true;
    if (!m_bNative && m_llSubFileSize != m_llFileSize && m_llSubFileCount == 0) {
        SetErrorCode(103, "The size parameters are wrong for file " + m_sFileName);
        LogEventMessage(-1, "ReadFile() - Error: " + GetLastErrorText());
        return false;
    }
    if (m_llFilePosition >= m_llFileSize) {
        LogEventMessage(3, "ReadFile() - no more data to read for file " + m_sFileName);
        return true;
    }

    bool cacheEmpty;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        cacheEmpty = m_CacheFileMap.empty() && m_CacheBufferMap.empty();
    }
    if (((m_iIOMode == kIOModeReadWrite || m_iIOMode == kIOModeCreateReadWrite) &&
         !(m_iSFILEReadAheadControl == 2 && cacheEmpty)) ||
        m_bPersistentCache) {
        long long got = 0;
        const bool ok = ReadFileInCache(out, wanted, got);
        bytesRead += got;
        return ok;
    }
    if (m_giReadFileByThreadPool == 1 && m_iSFILEReadAheadControl == 2 && !m_bNative) {
        long long got = 0;
        const bool ok = ReadFileByThreadPool(m_llFilePosition, out, wanted, got);
        bytesRead += got;
        return ok;
    }

    const long long piece = (m_bNative && m_bReadAheadEnabled) ? m_llPartSize : m_llSubFileSize;
    if (piece <= 0) {
        SetErrorCode(103, "The cache size parameter is wrong for file " + m_sFileName);
        LogEventMessage(-1, "ReadFile() - Error: " + GetLastErrorText());
        return false;
    }
    const long long pieces = m_bNative ? m_llFileSize / piece + (m_llFileSize % piece != 0 ? 1 : 0) : m_llSubFileCount;
    const long long lastRest = m_llFileSize % piece;
    int emptyReads = 0;
    while (wanted > 0) {
        const int index = static_cast<int>(m_llFilePosition / piece);
        const long long offset = m_llFilePosition % piece;
        long long length = (index == pieces - 1 ? (lastRest != 0 ? lastRest : piece) : piece) - offset;
        length = std::min(length, wanted);
        long long got = 0;
        if (!ReadFileWithCache(index, offset, out, length, got)) {
            LogEventMessage(1, "ReadFile() - failed to read the remote file - " + GetRemoteSubFileName(index) +
                                   ", error: " + GetLastErrorText());
            return false;
        }
        bytesRead += got;
        out += got;
        m_llFilePosition += got;
        wanted -= got;
        if (m_llFilePosition >= m_llFileSize)
            return true;
        if (got == 0) {
            LogEventMessage(1, "ReadFile() - read 0 byte, will retry...");
            if (++emptyReads >= kMaxEmptyReads) {
                SetErrorCode(44087, "ReadFile() - read 0 byte after 10 retries - " + m_sFileName);
                LogEventMessage(-1, "ReadFile() - Error: " + GetLastErrorText());
                return false;
            }
        } else {
            emptyReads = 0;
        }
    }
    return true;
}

bool DZBaseRemoteFile::ReadAtPosition(long long position, void* buffer, long long size, long long& bytesRead)
{
    bytesRead = 0;
    if (m_iIOMode != kIOModeRead) {
        SetErrorCode(103, "ReadFile() with position is for read mode only - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    std::string line = "ReadFile - " + m_sFileName + (m_bPersistentCache ? " (P)" : "") + ", pos = " +
                       ToString(position) + ", size = " + ToString(size);
    if (!m_bNative && m_llSubFileSize != 0)
        line += ", index = " + ToString(position / m_llSubFileSize);
    gCloudFileAccessLog.LogEventMessage(10, m_llJobID, line);

    if (position < 0) {
        SetErrorCode(103, "ReadFile() - the position " + ToString(position) + " is not valid for file " +
                              m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    const long long wanted = std::max(0LL, size);
    char* const out = static_cast<char*>(buffer);

    if (m_pSharedFile != nullptr) {
        DZBaseRemoteFile* const shared = m_pSharedFile;
        {
            DzCriticalSectionLock lock(shared->m_CriticalSectionRead);
            if (!shared->SetFilePosition(position) || !shared->ReadFile(out, wanted, bytesRead)) {
                TakeLastErrorOf(*shared);
                return false;
            }
        }
        m_llFilePosition = position + bytesRead;
        return true;
    }

    if (!m_bFileSizeKnown) {
        DzCriticalSectionLock lock(m_CriticalSectionRead);
        if (!m_bFileSizeKnown && !ReadSizeRecordForRead()) {
            LogEventMessage(1, "ReadFile() - failed to get file size - " + m_sFileName);
            return false;
        }
    }

    if (m_llFileSize == 0 || (!m_bNative && m_llSubFileSize == 0)) {
        m_llFilePosition = position;
        return true;
    }
    if (!m_bNative && m_llSubFileSize != m_llFileSize && m_llSubFileCount == 0) {
        SetErrorCode(103, "The size parameters are wrong for file " + m_sFileName);
        LogEventMessage(-1, "ReadFile() - Error: " + GetLastErrorText());
        return false;
    }
    if (position >= m_llFileSize) {
        LogEventMessage(3, "ReadFile() - no more data to read for file " + m_sFileName);
        m_llFilePosition = position;
        return true;
    }

    const long long piece = m_llSubFileSize;
    if (static_cast<int32_t>((position + wanted) / piece) > static_cast<int32_t>(position / piece) + 1)
        return ReadFileByThreadPool(position, out, wanted, bytesRead);

    const long long pieces = m_llSubFileCount;
    const long long lastRest = m_llFileSize % piece;
    long long at = position;
    long long left = wanted;
    int emptyReads = 0;
    while (left > 0 && at < m_llFileSize) {
        const int index = static_cast<int>(at / piece);
        const long long offset = at % piece;
        long long length = (index == pieces - 1 ? (lastRest != 0 ? lastRest : piece) : piece) - offset;
        length = std::min(length, left);
        if (length < 1)
            break;
        const std::string name = GetRemoteSubFileName(index);
        long long got = 0;
        if (!ReadRemoteFile(name, "", offset, out + bytesRead, length, got)) {
            if (IsItemNotFound(GetLastErrorCode()) && IsHoleOfOpenFile(name)) {
                std::memset(out + bytesRead, 0, static_cast<size_t>(length));
                got = length;
                ClearLastErrorCode();
            } else {
                LogEventMessage(1, "ReadFile() - Error: " + GetLastErrorText() + ". Failed to read the remote file - " +
                                       name);
                return false;
            }
        }
        bytesRead += got;
        at += got;
        left -= got;
        if (got == 0) {
            LogEventMessage(1, "ReadFile() - read 0 byte, will retry...");
            if (++emptyReads >= kMaxEmptyReads) {
                SetErrorCode(44087, "ReadFile() - read 0 byte after 10 retries - " + m_sFileName);
                LogEventMessage(-1, "ReadFile() - Error: " + GetLastErrorText());
                bytesRead = 0;
                return false;
            }
        } else {
            emptyReads = 0;
        }
    }
    m_llFilePosition = position + bytesRead;
    return true;
}

bool DZBaseRemoteFile::DirectReadFile(void* buffer, long long size, long long& bytesRead)
{
    const long long pageSize = PageModeSubFileSize();
    bytesRead = 0;
    bool ok = true;

    // The layout a reply may teach a range task is read under the state lock; every range task
    // of this call has ended before the next read of it here.
    auto subFileSizeKnown = [this] {
        std::lock_guard<std::mutex> lock(m_ReadStateMutex);
        return m_bSizeRecordRead;
    };
    auto rangeObjectSize = [this] {
        std::lock_guard<std::mutex> lock(m_ReadStateMutex);
        return m_llRangeObjectSize;
    };
    auto readSizeRecord = [this] { return ReadSizeRecordForRead(); };
    auto notAsDepicted = [this, pageSize] {
        DisableQuickDirectRead();
        LogEventMessage(1, "DirectReadFile() - subfile size " + ToString(m_llSubFileSize) + " is not as depicted [" +
                               ToString(pageSize) + "], will re-read - " + m_sFileName);
    };

    if (m_bFileSizeKnown && m_llFilePosition >= m_llFileSize) {
        LogEventMessage(3, "DirectReadFile() - no more data to read for file " + m_sFileName);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_ReadStateMutex);
        if (m_bSizeRecordRead && m_llSubFileSize == 0)
            m_bSizeRecordRead = false;
    }
    // Sub-objects past an unknown end would read as holes: the loop below learns the end first.
    if (subFileSizeKnown() && m_bFileSizeKnown && (m_llFilePosition % m_llSubFileSize) + size > m_llSubFileSize)
        return ReadFileByThreadPool(m_llFilePosition, buffer, size, bytesRead);

    const long long piece = subFileSizeKnown() ? m_llSubFileSize : pageSize;
    if (piece <= 0) {
        SetErrorCode(103, "The cache size parameter is wrong for file " + m_sFileName);
        LogEventMessage(-1, "DirectReadFile() - Error: " + GetLastErrorText());
        return false;
    }
    const long long start = m_llFilePosition;
    char* const out = static_cast<char*>(buffer);
    long long wanted = std::max(0LL, size);
    int emptyReads = 0;

    auto pieceLength = [&](int index) {
        const long long offset = m_llFilePosition % piece;
        long long length = piece - offset;
        if (m_bFileSizeKnown && index == m_llSubFileCount - 1) {
            const long long rest = m_llFileSize % piece;
            length = (rest != 0 ? rest : piece) - offset;
        }
        return std::min(length, wanted);
    };

    while (true) {
        if (m_bFileSizeKnown && m_llFilePosition >= m_llFileSize) {
            m_llFilePosition = m_llFileSize;
            break;
        }
        const int index = static_cast<int>(m_llFilePosition / piece);
        const long long offset = m_llFilePosition % piece;
        long long length = pieceLength(index);
        if (length < 1)
            break;
        const std::string name = GetRemoteSubFileName(index);
        {
            std::lock_guard<std::mutex> lock(m_ReadStateMutex);
            m_llRangeObjectSize = 0;
        }
        long long got = 0;
        if (ReadRemoteFile(name, "", offset, out + bytesRead, length, got)) {
            if (!m_bFileSizeKnown) {
                m_bNative = false;
                const int64_t objectSize = rangeObjectSize();
                if (objectSize != pageSize) {
                    if (subFileSizeKnown() && objectSize > 0 && m_llSubFileSize == pageSize) {
                        // This sub-object is the short last one.
                        m_llFileSize = index * m_llSubFileSize + objectSize;
                        m_llSubFileCount = index + 1;
                        m_bFileSizeKnown = true;
                    } else if (!(index == 0 && objectSize > 0 && objectSize < pageSize)) {
                        if (!readSizeRecord()) {
                            LogEventMessage(1, "DirectReadFile() - failed to get file size - " + m_sFileName);
                            ok = false;
                            break;
                        }
                        if (m_llSubFileSize != pageSize) {
                            notAsDepicted();
                            break;
                        }
                    }
                }
            }
            bytesRead += got;
            m_llFilePosition += got;
            wanted -= got;
            if (m_bFileSizeKnown && m_llFilePosition >= m_llFileSize)
                break;
            if (got == 0) {
                LogEventMessage(1, "DirectReadFile() - read 0 byte, will retry...");
                if (++emptyReads >= kMaxEmptyReads) {
                    SetErrorCode(44087, "ReadFile() - read 0 byte after 10 retries - " + m_sFileName);
                    LogEventMessage(-1, "DirectReadFile() - Error: " + GetLastErrorText());
                    ok = false;
                    break;
                }
            } else {
                emptyReads = 0;
            }
            if (subFileSizeKnown() && wanted > 0 && wanted >= 2 * m_llSubFileSize) {
                // A concurrent read fills missing sub-objects with zeros, which is right for holes
                // only: past the file's end it would invent data, so the end is learnt first.
                if (!m_bFileSizeKnown) {
                    if (!readSizeRecord()) {
                        LogEventMessage(1, "DirectReadFile() - failed to get file size - " + m_sFileName);
                        ok = false;
                        break;
                    }
                    if (m_llSubFileSize != pageSize) {
                        notAsDepicted();
                        break;
                    }
                    continue;
                }
                long long more = 0;
                ok = ReadFileByThreadPool(m_llFilePosition, out + bytesRead, wanted, more);
                bytesRead += more;
                break;
            }
            continue;
        }

        const uint64_t code = GetLastErrorCode();
        const bool notFound = IsItemNotFound(code);
        if (!m_bFileSizeKnown && (notFound || code == 44064 || code == 44146)) {
            if (!readSizeRecord()) {
                LogEventMessage(1, "DirectReadFile() - failed to get file size - " + name);
                ok = false;
                break;
            }
            if (m_bNative) {
                m_iQuickDirectRead = 0;
                m_giQuickDirectRead = 0;
                break;
            }
            if (m_llSubFileSize != pageSize) {
                notAsDepicted();
                break;
            }
            if (!notFound) {
                ActivityLogMessage(2, m_llJobID, "DirectReadFile() - request out of range, will re-read - " + name);
                continue;
            }
            length = pieceLength(index);
            if (length < 1)
                break;
        }
        if (m_bFileSizeKnown && notFound && IsHoleOfOpenFile(name)) {
            ClearLastErrorCode();
            std::memset(out + bytesRead, 0, static_cast<size_t>(length));
            bytesRead += length;
            m_llFilePosition += length;
            wanted -= length;
            if (m_llFilePosition >= m_llFileSize) {
                m_llFilePosition = m_llFileSize;
                break;
            }
            continue;
        }
        LogEventMessage(1, "DirectReadFile() - Error: " + GetLastErrorText() + ". Failed to read the remote file - " +
                               name);
        ok = false;
        break;
    }

    int quickDirectRead;
    {
        std::lock_guard<std::mutex> lock(m_ReadStateMutex);
        quickDirectRead = m_iQuickDirectRead;
    }
    if (quickDirectRead == 0) {
        // Quick direct reads were turned off: the whole request is read again on the ordinary road.
        m_llFilePosition = start;
        bytesRead = 0;
        if (!m_bFileSizeKnown) {
            if (IsItemNotFound(GetLastErrorCode()))
                m_bNative = true;
            if (!readSizeRecord())
                return false;
        }
        return ReadFile(buffer, size, bytesRead);
    }
    return ok;
}
