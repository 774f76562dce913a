// Ranged reads into memory: one range of one object (local copies first, then concurrent range
// downloads or repeated ranged reads), and a range of the open file spread over its sub-objects.
//
// Range tasks of one call run ReadRemoteFile on the same object at once. What they share is the
// call's byte counter, failure flag and first failure (owned by the call, which waits for every
// task before it reads them), the last error (its own lock) and the layout fields a reply updates
// (m_ReadStateMutex). Each task decides on what its own requests answered (its error scope), and
// the call fails with the error of the task that failed, whatever its record holds by then.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "base/DZRFTaskErrorScope.h"
#include "DZRemoteFile/DZRFLocalFile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr long long kDefaultConcurrentPieceBytes = 16384;
// Reads of this size or less are never split.
constexpr long long kMinSplitBytes = 1024;
// Threads of one read of the open file: a read over thousands of sub-objects must not start
// thousands of threads.
constexpr int kMaxRangeReadThreads = 16;

// The index of name among the pieces of the file stored as fileName (the file's name, ".FOLDER/"
// and the index in decimal, written canonically), or -1.
long long PieceIndex(const std::string& name, const std::string& fileName)
{
    const std::string prefix = fileName + ".FOLDER/";
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const auto digits = std::string_view(name).substr(prefix.size());
    if ((digits[0] == '0' && digits.size() > 1) ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoll(std::string(digits));
}

// Runs the queued range tasks of one call on a pool of its own and waits for them. Records that
// could not be queued are deleted; false then.
bool RunRangeTasks(std::vector<AccessFileParameters*>& records, int threads)
{
    DzThreadPool pool;
    pool.initThreadPool("DZRFCurrentRead", 300, 0, std::max(1, threads), 0);
    bool queued = true;
    for (AccessFileParameters*& record : records) {
        if (!queued || !pool.doWork(HandleReadFileThread, record)) {
            queued = false;
            delete record;
        }
        record = nullptr;
    }
    pool.waitForAllThreads(true, true, true, -1);
    return queued;
}

}  // namespace

bool DZBaseRemoteFile::ReadSingleFile(const std::string& name, long long offset, void* buffer, long long length,
                                      long long& bytesRead)
{
    bytesRead = 0;
    // Local copies of the object: the user read folder, then the cache folder.
    if (!IsObjectIDBase()) {
        for (const std::string* folder : {&m_sUserReadFolder, &m_sCacheFolderInfo}) {
            if (folder->empty())
                continue;
            const std::string path = folder == &m_sCacheFolderInfo
                                         ? ToLocalPath(*folder + "/" + m_sRootFolder + "/" + name)
                                         : *folder + "/" + m_sRootFolder + "/" + name;
            if (::access(path.c_str(), F_OK) != 0)
                continue;
            uint64_t code = 0;
            std::string text;
            long long got = 0;
            if (DZRFLocalFile::ReadFile(path, offset, buffer, length, got, code, text)) {
                bytesRead = got;
                m_llTotalReadBytes += got;
                return true;
            }
            SetErrorCode(code, text);
            LogEventMessage(1, "Failed to read file [" + path + "] locally, will read from remote server.");
        }
    }

    if (length > kMinSplitBytes && m_iNumOfConcurrentDownloads > 1) {
        const long long piece =
            std::min<long long>(m_iConcurrentDownloadBufferBytes > 0 ? m_iConcurrentDownloadBufferBytes
                                                                     : kDefaultConcurrentPieceBytes,
                                length);
        const long long pieces = (length - 1) / piece + 1;
        if (pieces > 1) {
            std::atomic<int64_t> readBytes{0};
            std::atomic<bool> failed{false};
            DZRFTaskFailure failure;
            std::vector<AccessFileParameters*> records;
            bool made = true;
            for (long long i = 0; i < pieces; ++i) {
                auto* record = new (std::nothrow) AccessFileParameters;
                if (record == nullptr) {
                    made = false;
                    break;
                }
                record->m_pRemoteFile = this;
                record->m_sName = name;
                record->m_iIndex = static_cast<int32_t>(i);
                record->m_iOffset = offset + i * piece;
                record->m_pBuffer = static_cast<char*>(buffer) + i * piece;
                const long long rest = length % piece;
                record->m_iSize = (i == pieces - 1 && rest != 0) ? rest : piece;
                record->m_pReadBytes = &readBytes;
                record->m_pAbort = &failed;
                record->m_pFailure = &failure;
                records.push_back(record);
                LogEventMessage(3, "ReadSingleFile() - created concurrent thread for HandleReadFileThread - file " +
                                       name);
            }
            if (!made) {
                for (AccessFileParameters* record : records)
                    delete record;
                SetErrorCode(124, "failed to create the temp memory buffer. ");
                LogEventMessage(1, "ReadSingleFile() - Error: " + GetLastErrorText());
                return false;
            }
            const bool queued = RunRangeTasks(records, m_iNumOfConcurrentDownloads);
            bytesRead = readBytes.load();
            if (!queued) {
                SetErrorCode(124, "No threadpool object for " + name);
                LogEventMessage(1, "ReadSingleFile() - Error: " + GetLastErrorText());
                return false;
            }
            if (failed.load()) {
                SetErrorCode(failure.Code(), failure.Text());
                return false;
            }
            // Tasks of an object that is no longer good read nothing: that is no success.
            if (bytesRead != length && !IsGoodStatus()) {
                SetErrorCode(44000, "ReadSingleFile() - the read was aborted - file " + name);
                return false;
            }
            return true;
        }
    }
    return ReadFileToBuffer(name, offset, buffer, length, bytesRead);
}

bool DZBaseRemoteFile::IsHoleOfOpenFile(const std::string& name)
{
    // A native object, or a file stored whole under its own name, has no holes: missing is missing.
    if (m_bNative || name.empty() || name == m_sFileName)
        return false;
    long long index = -1;
    if (IsObjectIDBase()) {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        const auto piece = std::find_if(m_SubFileTagMap.begin(), m_SubFileTagMap.end(),
                                        [&name](const auto& entry) { return entry.second == name; });
        if (piece != m_SubFileTagMap.end())
            index = piece->first;
    } else {
        index = PieceIndex(name, m_sFileName);
    }
    if (index < 0)
        return false;
    if (m_bFileSizeKnown)
        return index < m_llSubFileCount;
    // The size record is not read yet (quick direct reads): a missing first piece tells that the
    // file has no pieces at all (a native object, or no file), and nothing is a hole of a file
    // known to be empty.
    int quickDirectRead;
    {
        std::lock_guard<std::mutex> lock(m_ReadStateMutex);
        quickDirectRead = m_iQuickDirectRead;
    }
    return index > 0 && !(m_llFileSize == 0 && quickDirectRead < 1);
}

bool DZBaseRemoteFile::ReadFileToBuffer(const std::string& name, long long offset, void* buffer, long long length,
                                        long long& bytesRead)
{
    LogEventMessage(3, "ReadFileToBuffer() for " + name + ", start pos = " + ToString(offset) + ", size = " +
                           ToString(length));
    // A ranged read of 0 bytes would ask the store for the whole object.
    if (length <= 0)
        return true;
    const bool endKnown = m_bFileSizeKnown;

    long long position = offset;
    long long wanted = length;
    char* destination = static_cast<char*>(buffer);
    int emptyReads = 0;
    bool ok = true;
    while (true) {
        long long got = 0;
        bool read = ReadRemoteFile(name, "", position, destination, wanted, got);
        if (!read) {
            const uint64_t code = GetLastErrorCode();
            if (IsItemNotFound(code) && IsHoleOfOpenFile(name)) {
                std::memset(destination, 0, static_cast<size_t>(std::max(0LL, wanted)));
                got = wanted;
                read = true;
                ClearLastErrorCode();
            } else if (!endKnown && (code == 44064 || code == 44146)) {
                DZRFInfo info;
                if (GetRemoteFileInfo(name, info) && info.m_llSize < offset + length) {
                    wanted = info.m_llSize - position;
                    read = true;
                }
            }
        }
        if (!read) {
            ok = false;
            break;
        }
        bytesRead += got;
        if (got == wanted)
            break;
        if (got == 0) {
            LogEventMessage(1, "ReadFileToBuffer() - read 0 byte, will retry...");
            ++emptyReads;
        } else {
            emptyReads = 0;
        }
        position += got;
        wanted -= got;
        if (!endKnown && wanted > 0) {
            int64_t objectSize;
            {
                std::lock_guard<std::mutex> lock(m_ReadStateMutex);
                objectSize = m_llRangeObjectSize;
            }
            // The object ends where this read ended.
            if (objectSize > 0 && objectSize == bytesRead + offset)
                break;
        }
        destination += got;
        if (emptyReads >= kMaxEmptyReads) {
            SetErrorCode(44087, "ReadFileToBuffer() - read 0 byte after 10 retries - " + m_sFileName);
            LogEventMessage(-1, "ReadFileToBuffer() - Error: " + GetLastErrorText());
            ok = false;
            break;
        }
        if (wanted <= 0)
            break;
    }
    return ok;
}

bool DZBaseRemoteFile::ReadFileByThreadPool(long long position, void* buffer, long long size, long long& bytesRead)
{
    bool subFileSizeKnown;
    {
        std::lock_guard<std::mutex> lock(m_ReadStateMutex);
        subFileSizeKnown = m_bSizeRecordRead;
    }
    if (!subFileSizeKnown || m_llSubFileSize <= 0) {
        SetErrorCode(789, "ReadFileByThreadPool() - subfile size is unknown - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    bytesRead = 0;
    const bool endKnown = m_bFileSizeKnown;
    if (endKnown && position >= m_llFileSize) {
        LogEventMessage(3, "ReadFileByThreadPool() - no more data to read for file " + m_sFileName);
        return true;
    }
    if (!endKnown) {
        std::lock_guard<std::mutex> lock(m_ReadStateMutex);
        m_llRangeObjectSize = -1;
    }

    std::atomic<int64_t> readBytes{0};
    std::atomic<bool> failed{false};
    DZRFTaskFailure failure;
    std::vector<AccessFileParameters*> records;
    const long long subFileSize = m_llSubFileSize;
    long long at = position;
    long long done = 0;
    long long wanted = size;
    bool made = true;
    while (wanted >= 1 && !(endKnown && at >= m_llFileSize)) {
        const int32_t index = static_cast<int32_t>(at / subFileSize);
        const long long inPiece = at % subFileSize;
        long long length = subFileSize - inPiece;
        if (endKnown && index == m_llSubFileCount - 1) {
            const long long last = m_llFileSize % subFileSize;
            length = (last != 0 ? last : subFileSize) - inPiece;
        }
        length = std::min(length, wanted);
        // A size record whose count and size disagree must not make this loop stand still.
        if (length < 1)
            break;
        auto* record = new (std::nothrow) AccessFileParameters;
        if (record == nullptr) {
            made = false;
            break;
        }
        record->m_pRemoteFile = this;
        record->m_sName = GetRemoteSubFileName(index);
        record->m_iIndex = index;
        record->m_iOffset = inPiece;
        record->m_iSize = length;
        record->m_pBuffer = static_cast<char*>(buffer) + done;
        record->m_pReadBytes = &readBytes;
        record->m_pAbort = &failed;
        record->m_pFailure = &failure;
        records.push_back(record);
        LogEventMessage(3, "ReadFileByThreadPool() - created thread for HandleReadFileThread - file " +
                               record->m_sName);
        done += length;
        at += length;
        wanted -= length;
    }
    if (!made) {
        for (AccessFileParameters* record : records)
            delete record;
        SetGoodStatus(false);
        SetErrorCode(124, "failed to create the temp memory buffer. ");
        LogEventMessage(1, "ReadFileByThreadPool() - Error: " + GetLastErrorText());
        return false;
    }
    const int threads = static_cast<int>(std::min<size_t>(records.size(), kMaxRangeReadThreads));
    if (!RunRangeTasks(records, threads)) {
        SetErrorCode(124, "No threadpool object for " + m_sFileName);
        LogEventMessage(1, "ReadFileByThreadPool() - Error: " + GetLastErrorText());
        return false;
    }
    if (failed.load()) {
        SetErrorCode(failure.Code(), failure.Text());
        return false;
    }
    const long long total = readBytes.load();
    if (total != done && !IsGoodStatus()) {
        SetErrorCode(44000, "ReadFileByThreadPool() - the read was aborted - file " + m_sFileName);
        return false;
    }
    bytesRead = total;
    m_llFilePosition = position + total;
    return true;
}
