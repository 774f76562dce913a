// The read cache: every piece a reader needs is brought whole into a slot (a memory buffer or a
// local file) and served from there, while read-ahead tasks fill the slots of the next pieces. A
// read that wants a whole piece no fill holds needs no slot: the piece goes straight into the
// caller's buffer, and a read-ahead task of it still to come leaves it alone.
//
// Threads: the reader (one host thread) and any number of read-ahead tasks of the same object.
// m_CriticalSectionCacheFile guards the flag map, m_CriticalSectionCacheMap the slot maps, the
// free buffers, the local-file list and the per-index locks; each flag's monitor guards its value.
// Order: the per-index lock, then the flag-map lock, then the cache lock; a fill never holds the
// cache lock together with the flag-map lock. Only the reader removes flags and slots while tasks
// run: a task looks its flag up when it sets it, and the reader copies from a slot it found
// without holding the cache lock.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/DZMyFile.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZRFTaskErrorScope.h"
#include "common/SpareGuardedBuffers.h"
#include "DZRemoteFile/DZFile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <set>
#include <vector>

namespace {

// How long a reader waits for the read-ahead task of the piece it needs.
constexpr long kReadAheadWaitMs = 180000;
// A piece whose flag says "filled" is looked for this many times before it is filled again.
constexpr int kMaxSlotLookups = 3;

struct PieceGeometry {
    long long size = 0;   // P
    long long count = 0;  // N
    long long last = 0;   // length of piece N - 1
};

PieceGeometry Geometry(bool native, long long partSize, long long subFileSize, long long fileSize,
                       long long subFileCount)
{
    PieceGeometry geometry;
    geometry.size = native ? partSize : subFileSize;
    if (geometry.size <= 0)
        return geometry;
    geometry.count = native ? fileSize / geometry.size + (fileSize % geometry.size != 0 ? 1 : 0) : subFileCount;
    const long long rest = fileSize % geometry.size;
    geometry.last = rest != 0 ? rest : geometry.size;
    return geometry;
}

long long PieceLength(const PieceGeometry& geometry, long long index)
{
    return index == geometry.count - 1 ? geometry.last : geometry.size;
}

// Buffers set aside under the cache locks and handed to the spares when this goes: declared
// before the locks are taken, it goes after they are released.
struct SurplusBuffers {
    std::vector<SafeGuardedBuffer*> buffers;
    ~SurplusBuffers() { SpareGuardedBuffers::Give(buffers); }
};

}  // namespace

bool DZBaseRemoteFile::ReadFileWithCache(int index, long long offset, void* buffer, long long size,
                                         long long& bytesRead)
{
    if (!m_bReadAheadEnabled)
        return ReadSingleFile(GetRemoteSubFileName(index), offset, buffer, size, bytesRead);

    const PieceGeometry geometry = Geometry(m_bNative, m_llPartSize, m_llSubFileSize, m_llFileSize, m_llSubFileCount);
    const std::string name = GetRemoteSubFileName(index);

    if (index != m_iCurrentCacheIndex) {
        const long long ahead =
            (m_iCurrentCacheIndex == -1 && !m_bRootFolderInFileName) ? 0 : m_iCurReadAheadFiles;
        const long long end = std::min<long long>(index + 1 + ahead, geometry.count);
        // Declared before the lock: buffers beyond what the next pieces need go once it is released.
        SurplusBuffers surplus;
        const auto forgetStraightRead = [this](int i) {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            return m_StraightReadIndexSet.erase(i) != 0;
        };
        DzCriticalSectionLock flagLock(m_CriticalSectionCacheFile);

        // Indexes below the current one with neither flag nor slot have nothing to drop. A piece
        // read straight whose task has ended is done with like a dropped slot.
        for (const int i : IndexesBelow(index)) {
            const auto flag = m_ReadFlagMap.find(i);
            if (flag == m_ReadFlagMap.end()) {
                DropCacheSlot(i, geometry.count - index, surplus.buffers);
                forgetStraightRead(i);
            } else if (*flag->second == 1 && (DropCacheSlot(i, geometry.count - index, surplus.buffers) ||
                                               forgetStraightRead(i))) {
                delete flag->second;
                m_ReadFlagMap.erase(flag);
            }
        }

        for (long long i = index + 1; i < end; ++i) {
            const int next = static_cast<int>(i);
            const auto flag = m_ReadFlagMap.find(next);
            if (flag != m_ReadFlagMap.end()) {
                if (*flag->second == 2) {
                    LogEventMessage(1, "ReadFileWithCache() - read ahead failed for " + GetRemoteSubFileName(next) +
                                           ". Error: " + GetLastErrorText());
                    delete flag->second;
                    m_ReadFlagMap.erase(flag);
                }
                continue;
            }
            if (m_bUseGlobalDownloadThreadPool && SkipReadAheadQueue())
                break;
            auto* record = new (std::nothrow) AccessFileParameters;
            if (record == nullptr) {
                SetErrorCode(124, "Failed to create request object - file " + m_sFileName);
                LogEventMessage(1, "ReadFileWithCache() - Error: " + GetLastErrorText());
                return false;
            }
            DzSafeFlags* const created = new DzSafeFlags(0);
            m_ReadFlagMap[next] = created;
            record->m_pRemoteFile = this;
            record->m_iIndex = next;
            record->m_pDownloadCount = &m_oDownloadCount;
            IncreaseDownloadCount();
            DzThreadPool* const pool = GetReadFileThreadPool();
            if (pool == nullptr || !pool->doWork(HandleReadFileThread, record)) {
                // Nothing will fill this piece: the reader fills it when it gets there.
                DecreaseDownloadCount();
                delete record;
                delete created;
                m_ReadFlagMap.erase(next);
                LogEventMessage(1, "ReadFileWithCache() - failed to queue the read ahead for " +
                                       GetRemoteSubFileName(next));
                break;
            }
            LogEventMessage(3, "ReadFileWithCache() - created thread for HandleReadFileThread - file " +
                                   GetRemoteSubFileName(next));
        }
        m_iCurrentCacheIndex = index;
    }

    const long long pieceLength = PieceLength(geometry, index);
    const long long start = m_bNative ? static_cast<long long>(index) * geometry.size : 0;
    const bool wholePiece = offset == 0 && size >= pieceLength;
    // A failed read leaves no flag of its piece behind.
    const auto finish = [this, index](DzSafeFlags* flag, bool ok) {
        if (!ok && flag != nullptr) {
            DzCriticalSectionLock flagLock(m_CriticalSectionCacheFile);
            const auto found = m_ReadFlagMap.find(index);
            if (found != m_ReadFlagMap.end() && found->second == flag) {
                delete flag;
                m_ReadFlagMap.erase(found);
            }
        }
        return ok;
    };
    for (int lookup = 0;; ++lookup) {
        int served = CopyFromCacheSlot(index, pieceLength, offset, buffer, size, bytesRead);
        if (served >= 0)
            return served == 1;

        DzSafeFlags* flag = nullptr;
        {
            DzCriticalSectionLock flagLock(m_CriticalSectionCacheFile);
            const auto found = m_ReadFlagMap.find(index);
            if (found != m_ReadFlagMap.end())
                flag = found->second;
        }
        // A whole piece that no fill holds goes straight into the caller's buffer, also when a
        // task of it is still queued; one that a fill holds is waited for.
        if (wholePiece && (flag == nullptr || *flag == 0)) {
            served = ReadPieceStraight(index, start, pieceLength, buffer, bytesRead);
            if (served >= 0)
                return finish(flag, served == 1);
        }
        if (flag != nullptr) {
            // Only this thread removes flags while tasks run, so the flag outlives the wait.
            flag->waitFor([](int value) { return value != 0; }, kReadAheadWaitMs);
            const int value = *flag;
            if (value == 1 && lookup < kMaxSlotLookups)
                continue;
            if (value == 0)
                LogEventMessage(1, "Timeout to get the chuck file from the thread, will direct send request for " +
                                       name);
            else if (value == 2)
                LogEventMessage(1, "ReadFileWithCache() failed for " + name + ". Error: " + GetLastErrorText() +
                                       ", will direct send request for " + name);
            // The fill ended without a slot, or is stuck: the whole piece is read straight.
            if (wholePiece) {
                served = ReadPieceStraight(index, start, pieceLength, buffer, bytesRead);
                if (served >= 0)
                    return finish(flag, served == 1);
            }
        }

        if (lookup < kMaxSlotLookups) {
            {
                // The reader's own fill is a fill, also of a piece it once read straight.
                DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
                m_StraightReadIndexSet.erase(index);
            }
            if (ReadFileToCache(index)) {
                LogEventMessage(3, "ReadFileWithCache() - direct request is done for " + name);
                continue;
            }
        }
        bytesRead = 0;
        return finish(flag, ReadSingleFile(name, start + offset, buffer, size, bytesRead));
    }
}

DzCriticalSection* DZBaseRemoteFile::IndexLock(int index)
{
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    DzCriticalSection*& entry = m_IndexLockMap[static_cast<uint64_t>(static_cast<int64_t>(index))];
    if (entry == nullptr)
        entry = new DzCriticalSection;
    return entry;
}

int DZBaseRemoteFile::ReadPieceStraight(int index, long long start, long long length, void* buffer,
                                        long long& bytesRead)
{
    // -1 when a fill holds the piece or has just left its slot: the caller is served from that.
    DzCriticalSection* const indexLock = IndexLock(index);
    if (!indexLock->enter(false))
        return -1;
    struct Held {
        DzCriticalSection* lock;
        ~Held() { lock->leave(); }
    } held{indexLock};
    bool taskPending;
    {
        DzCriticalSectionLock flagLock(m_CriticalSectionCacheFile);
        const auto flag = m_ReadFlagMap.find(index);
        taskPending = flag != m_ReadFlagMap.end() && *flag->second == 0;
    }
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        if (m_ReadAheadBufferMap.count(index) != 0 || m_CacheFileMap.count(index) != 0)
            return -1;
        // A task still queued for the piece finds it read and sends nothing.
        if (taskPending)
            m_StraightReadIndexSet.insert(index);
    }
    const std::string name = GetRemoteSubFileName(index);
    bytesRead = 0;
    bool ok = ReadSingleFile(name, start, buffer, length, bytesRead);
    if (!ok) {
        // What a failed fill would end in: the range once more straight from the store.
        bytesRead = 0;
        ok = ReadSingleFile(name, start, buffer, length, bytesRead);
    }
    if (ok)
        LogEventMessage(3, "ReadFileWithCache() - direct request is done for " + name);
    return ok ? 1 : 0;
}

int DZBaseRemoteFile::CopyFromCacheSlot(int index, long long slotLength, long long offset, void* buffer,
                                        long long size, long long& bytesRead)
{
    // Only the reading thread drops slots, so a slot found stays while it is copied from, and the
    // copy runs without the cache lock, which the read-ahead tasks need meanwhile.
    const long long count = std::max(0LL, offset + size > slotLength ? slotLength - offset : size);
    SafeGuardedBuffer* memory = nullptr;
    DZMyFile* local = nullptr;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        if (const auto slot = m_ReadAheadBufferMap.find(index); slot != m_ReadAheadBufferMap.end()) {
            memory = slot->second;
        } else if (const auto file = m_CacheFileMap.find(index); file != m_CacheFileMap.end()) {
            local = file->second;
            if (local == nullptr) {
                SetErrorCode(44112, "ReadFileWithCache - failed to find the temp file for " + m_sFileName);
                return 0;
            }
        } else {
            return -1;
        }
    }
    if (memory != nullptr) {
        std::memcpy(buffer, memory->GetBuffer() + offset, static_cast<size_t>(count));
        bytesRead = count;
        return 1;
    }
    size_t done = 0;
    if (local->readAt(offset, buffer, static_cast<size_t>(count), &done) != 0 ||
        done != static_cast<size_t>(count)) {
        SetErrorCode(44112, "ReadFileWithCache - failed to read the temp file for " + m_sFileName);
        return 0;
    }
    bytesRead = count;
    return 1;
}

std::vector<int> DZBaseRemoteFile::IndexesBelow(int index)
{
    std::set<int> indexes;
    const auto collect = [&indexes, index](const auto& map) {
        for (auto entry = map.lower_bound(0); entry != map.end() && entry->first < index; ++entry)
            indexes.insert(entry->first);
    };
    collect(m_ReadFlagMap);
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    collect(m_ReadAheadBufferMap);
    collect(m_CacheFileMap);
    for (auto straight = m_StraightReadIndexSet.begin(); straight != m_StraightReadIndexSet.end() && *straight < index;
         ++straight)
        indexes.insert(*straight);
    return {indexes.begin(), indexes.end()};
}

bool DZBaseRemoteFile::DropCacheSlot(int index, long long piecesLeft, std::vector<SafeGuardedBuffer*>& surplus)
{
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    const auto memory = m_ReadAheadBufferMap.find(index);
    if (memory != m_ReadAheadBufferMap.end()) {
        SafeGuardedBuffer* const slot = memory->second;
        m_ReadAheadBufferMap.erase(memory);
        if (static_cast<long long>(m_FreeBufferSet.size()) <= piecesLeft) {
            m_FreeBufferSet.insert(slot);
        } else {
            try {
                surplus.push_back(slot);
            } catch (...) {
                delete slot;
            }
        }
        return true;
    }
    const auto local = m_CacheFileMap.find(index);
    if (local == m_CacheFileMap.end())
        return false;
    DZMyFile* const file = local->second;
    m_CacheFileMap.erase(local);
    if (file != nullptr) {
        const std::string path = file->getName();
        file->close();
        RemoveLocalFile(path, m_llJobID);
        m_TempFileSet.erase(path);
        delete file;
    }
    return true;
}

bool DZBaseRemoteFile::SkipReadAheadQueue()
{
    DzThreadPool* const global = m_gpoGlobalReadFileThreadPool;
    const int downloading = m_oDownloadCount;
    const bool skip = downloading >= m_iCurReadAheadFiles ||
                      (downloading > 0 && global != nullptr &&
                       global->getTotalWorkerListCount() >= global->getMaxCount());
    if (skip) {
        LogEventMessage(3, "ReadFileWithCache() - Skip the queue for " + m_sFileName + ", downloading = " +
                               ToString(downloading));
        if (global != nullptr)
            LogEventMessage(3, "ReadFileThreadPool - Total work: " + ToString(global->getTotalWorkerListCount()) +
                                   ", ready: " + ToString(global->getReadyWorksCount()) + ", Threads: " +
                                   ToString(global->getCurrentThreadCount()) + " (busy: " +
                                   ToString(global->getCurrentBusyThreadCount()) + ", available: " +
                                   ToString(global->getCurrentAvailableThreadCount()) + ")");
    }
    return skip;
}

bool DZBaseRemoteFile::ReadFileToCache(int index)
{
    LogEventMessage(3, "ReadFileToCache() for " + m_sFileName + ", index = " + ToString(index));
    if (m_bPersistentCache)
        return DownloadCacheFile(index);

    DzCriticalSectionLock fillLock(IndexLock(index));

    bool ok = true;
    bool readStraight = false;
    if (m_bReadAheadEnabled) {
        {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            if (m_ReadAheadBufferMap.count(index) != 0 || m_CacheFileMap.count(index) != 0)
                return true;
            // The reader has the piece already: its flag only needs to say the task is done.
            readStraight = m_StraightReadIndexSet.count(index) != 0;
        }
    }
    if (m_bReadAheadEnabled && !readStraight) {
        try {
            ok = FillCacheSlot(index);
        } catch (const std::exception& e) {
            SetErrorCode(44000, "ReadFileToCache() - Error: " + std::string(e.what()));
            LogEventMessage(1, GetLastErrorText());
            ok = false;
        } catch (...) {
            SetErrorCode(44000, "ReadFileToCache() - Error: unknown exception");
            LogEventMessage(1, GetLastErrorText());
            ok = false;
        }
    }

    DzCriticalSectionLock flagLock(m_CriticalSectionCacheFile);
    const auto flag = m_ReadFlagMap.find(index);
    if (flag != m_ReadFlagMap.end())
        *flag->second = ok ? 1 : 2;
    return ok;
}

bool DZBaseRemoteFile::FillCacheSlot(int index)
{
    const PieceGeometry geometry = Geometry(m_bNative, m_llPartSize, m_llSubFileSize, m_llFileSize, m_llSubFileCount);
    if (geometry.size <= 0) {
        SetErrorCode(103, "The cache size parameter is wrong for file " + m_sFileName);
        LogEventMessage(1, "ReadFileToCache() - Error: " + GetLastErrorText());
        return false;
    }
    const long long length = PieceLength(geometry, index);
    const long long bufferSize = std::min<long long>(geometry.size, m_llFileSize);

    SafeGuardedBuffer* buffer = nullptr;
    std::unique_ptr<DZMyFile> file;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        if (m_bCurUseMemBuffer || !m_FreeBufferSet.empty()) {
            // A free buffer too small for this piece stays free; a new one is made instead.
            if (!m_FreeBufferSet.empty() &&
                static_cast<long long>((*m_FreeBufferSet.begin())->GetBufferSize()) >= length) {
                buffer = *m_FreeBufferSet.begin();
                m_FreeBufferSet.erase(m_FreeBufferSet.begin());
            } else if (bufferSize >= length) {
                try {
                    buffer = SpareGuardedBuffers::Take(static_cast<unsigned long>(bufferSize));
                } catch (...) {
                    SetErrorCode(124, "Failed to create buffer - file " + m_sFileName);
                    LogEventMessage(1, "ReadFileToCache() - Error: " + GetLastErrorText());
                }
            }
        }
        if (buffer == nullptr) {
            file = std::make_unique<DZMyFile>();
            if (CreateWorkFile(*file) != 0) {
                SetErrorCode(44112, std::string("failed to create the file ") + file->getName() + ". Error - " +
                                        ToString(file->getLastError()));
                LogEventMessage(1, "ReadFileToCache() - Error: " + GetLastErrorText());
                return false;
            }
            m_TempFileSet.insert(file->getName());
        }
    }

    const std::string name = GetRemoteSubFileName(index);
    const long long start = m_bNative ? static_cast<long long>(index) * geometry.size : 0;
    if (buffer != nullptr) {
        long long got = 0;
        bool read;
        try {
            read = ReadSingleFile(name, start, buffer->GetBuffer(), length, got);
        } catch (...) {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            m_FreeBufferSet.insert(buffer);
            throw;
        }
        if (read && got != length) {
            SetErrorCode(44000, "ReadFileToCache() - Error: expect to read [" + ToString(length) + "] but only got [" +
                                    ToString(got) + "]");
            read = false;
        }
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        if (read && m_ReadAheadBufferMap.count(index) == 0)
            m_ReadAheadBufferMap[index] = buffer;
        else
            m_FreeBufferSet.insert(buffer);
        return read;
    }

    long long got = 0;
    bool read = ReadRemoteFile(name, file->getName(), start, nullptr, length, got);
    if (!read && IsItemNotFound(GetLastErrorCode()) && IsHoleOfOpenFile(name)) {
        LogEventMessage(1, "ReadFileToCache() - subfile not found, treat it as sparse file.");
        ClearLastErrorCode();
        DZFile zeros;
        read = zeros.open(file->getName(), DZ_OPEN_WRITE | DZ_OPEN_CREATE | DZ_OPEN_TRUNCATE) == 0 &&
               zeros.truncate(length) == 0 && zeros.close() == 0;
        if (!read)
            SetErrorCode(44112, std::string("failed to write the file ") + file->getName() + ". Error - " +
                                    ToString(zeros.getLastError()));
    }
    if (read) {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        if (m_CacheFileMap.count(index) == 0)
            m_CacheFileMap[index] = file.release();
    }
    // A file that did not become the slot stays listed in m_TempFileSet: closing removes it.
    return read;
}

void HandleReadFileThread(void* argument)
{
    auto* record = static_cast<AccessFileParameters*>(argument);
    DZBaseRemoteFile* const object = record->m_pRemoteFile;
    int64_t jobId = -1;
    {
        // A task decides on what its own requests answered: it starts with no error, and only its
        // failure reaches the object's record, when the scope ends: before the task counts as
        // done, after which the object may go.
        DZRFTaskErrorScope taskErrors(object, DZRFTaskErrorScope::Start::FreshTask);
        std::string logName = record->m_sName;
        bool ok = true;
        try {
            if (object != nullptr) {
                jobId = object->GetJobID();
                if (logName.empty()) {
                    logName = object->GetRemoteSubFileName(record->m_iIndex);
                    if (object->IsNative())
                        logName += ", index = " + DZBaseRemoteFile::ToString(record->m_iIndex);
                }
                DZBaseRemoteFile::LogMessage(3, jobId, "HandleReadFileThread() started for " + logName);
            }
            if (object != nullptr && object->IsGoodStatus()) {
                if (record->m_pAbort == nullptr) {
                    ok = object->ReadFileToCache(record->m_iIndex);
                } else if (!record->m_pAbort->load()) {
                    long long count = 0;
                    if (object->ReadFileToBuffer(record->m_sName, record->m_iOffset, record->m_pBuffer, record->m_iSize,
                                                 count)) {
                        *record->m_pReadBytes += count;
                    } else {
                        ok = false;
                        record->m_pAbort->store(true);
                    }
                }
            }
        } catch (const std::exception& e) {
            DZBaseRemoteFile::LogMessage(-1, jobId, "Failed to call ReadFile().");
            // A range that was not read fails its read; it must not pass as a shorter success.
            if (record->m_pAbort != nullptr && object != nullptr) {
                object->SetErrorCode(103, "Failed to call ReadFile() for " + logName + ": " + e.what());
                record->m_pAbort->store(true);
                ok = false;
            }
        } catch (...) {
            DZBaseRemoteFile::LogMessage(-1, jobId, "Failed to call ReadFile().");
            if (record->m_pAbort != nullptr && object != nullptr) {
                object->SetErrorCode(103, "Failed to call ReadFile() for " + logName + ": unknown exception");
                record->m_pAbort->store(true);
                ok = false;
            }
        }

        if (object != nullptr) {
            const uint64_t code = object->GetLastErrorCode();
            if (ok)
                DZBaseRemoteFile::LogMessage(3, jobId, "HandleReadFileThread() is done for " + logName);
            else if (code == 44000)
                DZBaseRemoteFile::LogMessage(3, jobId, "HandleReadFileThread() - aborted for " + logName);
            else
                DZBaseRemoteFile::LogMessage(1, jobId, "HandleReadFileThread() - failed for " + logName);
            // A range read reports the failure of its task, which the object's record may no longer
            // show when the call looks.
            if (!ok && record->m_pFailure != nullptr) {
                if (code != 0)
                    record->m_pFailure->Keep(code, object->GetLastErrorText());
                else
                    record->m_pFailure->Keep(103, "HandleReadFileThread() - the read of " + logName +
                                                      " failed without an error code");
            }
        }
    }
    try {
        if (record->m_pDownloadCount != nullptr && object != nullptr)
            object->DecreaseDownloadCount();
        delete record;
    } catch (...) {
        DZBaseRemoteFile::LogMessage(-1, jobId, "Failed to delete poTheRequest object.");
    }
}
