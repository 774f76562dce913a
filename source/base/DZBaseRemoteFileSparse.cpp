// Shrinking what a file of sub-objects keeps on the store while it is open for modification:
// holes (whole sub-objects deleted, partly covered ones cleared in place where the store can),
// truncation (the new size record first, then the sub-objects past the new end), and empty stub
// objects.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/CloudLog.h"
#include "base/DZBaseRemoteFileEngine.h"

#include <unistd.h>

#include <algorithm>

namespace {

constexpr const char* kTruncateObjectIdText = "DZBaseRemoteFile::TruncateFile - not supported for UUID base server";

bool IsModifyMode(int ioMode)
{
    return ioMode == kIOModeReadWrite || ioMode == kIOModeCreateReadWrite;
}

// Bytes the last of count sub-objects holds.
int64_t LastPieceSize(int64_t fileSize, int64_t subFileSize)
{
    const int64_t rest = fileSize % subFileSize;
    return rest == 0 ? subFileSize : rest;
}

}  // namespace

bool DZBaseRemoteFile::SetSparse(long long offset, long long size)
{
    long long done = 0;
    return SetSparse(offset, size, done);
}

bool DZBaseRemoteFile::SetSparse(long long offset, long long size, long long& done)
{
    done = 0;
    bool result = true;
    if (!IsModifyMode(m_iIOMode)) {
        SetErrorCode(103, "SetSparse() is for write mode only - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    if (m_llFileSize == 0 || m_llSubFileSize == 0)
        return true;
    if (m_llSubFileSize != m_llFileSize && m_llSubFileCount == 0) {
        SetErrorCode(103, "The size parameters are wrong - file " + m_sFileName);
        LogEventMessage(-1, "SetSparse() - Error: " + GetLastErrorText());
        return false;
    }
    // A negative offset would name no sub-object (or the wrong one) and a negative size no range.
    if (offset < 0 || size < 0) {
        SetErrorCode(103, "SetSparse() - the range from " + ToString(offset) + " size = " + ToString(size) +
                              " is not valid - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    if (offset >= m_llFileSize) {
        LogEventMessage(1, "SetSparse() - no more data to set sparse - file " + m_sFileName);
        return true;
    }
    LogEventMessage(3, "SetSparse() for " + m_sFileName + " from " + ToString(offset) + " size = " + ToString(size));

    const int64_t subFileSize = m_llSubFileSize;
    m_llFilePosition = offset;
    int64_t remaining = size;
    while (true) {
        const int index = static_cast<int>(m_llFilePosition / subFileSize);
        const int64_t inner = m_llFilePosition % subFileSize;
        const bool last = index == m_llSubFileCount - 1;
        const int64_t available = (last ? LastPieceSize(m_llFileSize, subFileSize) : subFileSize) - inner;
        const int64_t length = std::min(available, remaining);
        if (length > 0) {
            const std::string subFileName = GetRemoteSubFileName(index);
            const bool whole =
                (inner == 0 && length == subFileSize) || (last && length == m_llFileSize % subFileSize);
            // A native file is its one object: deleting it would remove the file, not make a hole.
            if (whole && !m_bNative) {
                // What the cache holds of the sub-file, written or read before, goes with it.
                DropCacheSlot(index);
                result = DeleteRemoteFile(subFileName);
                if (!result && IsItemNotFound(GetLastErrorCode())) {
                    ClearLastErrorCode();
                    result = true;
                }
                if (result) {
                    done += length;
                    if (!m_sCacheFolderInfo.empty())
                        ::unlink(ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + subFileName).c_str());
                }
            } else if (SupportSparseRemoteFile() && (m_llPageMode == 1 || m_llPageMode == 3)) {
                long long cleared = 0;
                result = SetSparseForRemoteFile(subFileName, inner, length, cleared);
                if (result)
                    done += cleared;
            }
            if (!result) {
                LogEventMessage(1, "SetSparse() - failed to set sparse for the remote file - " + subFileName);
                break;
            }
        }
        remaining -= length;
        m_llFilePosition += length;
        if (length <= 0 || m_llFilePosition >= m_llFileSize || remaining <= 0)
            break;
    }

    const bool failed = !result && GetLastErrorCode() != 0;
    gCloudFileAccessLog.LogEventMessage(2, m_llJobID,
                                        "SetSparse() for " + m_sRootFolder + "/" + m_sFileName + " from " +
                                            ToString(offset) + " size = " + ToString(size) +
                                            (failed ? ", error = " + GetLastErrorText() : std::string()));
    return result;
}

bool DZBaseRemoteFile::TruncateFile(const std::string& path, long long size)
{
    long long done = 0;
    return TruncateFile(path, size, done);
}

bool DZBaseRemoteFile::TruncateFile(long long size)
{
    long long done = 0;
    return TruncateFile(size, done);
}

bool DZBaseRemoteFile::TruncateFile(const std::string& path, long long size, long long& done)
{
    done = 0;
    if (IsObjectIDBase()) {
        SetErrorCode(789, kTruncateObjectIdText);
        return false;
    }
    // The file is truncated through an open of its own, which would end the one open.
    if (!RefuseWhileFileOpen("TruncateFile") || !OpenFile(path, kIOModeReadWrite, 0))
        return false;
    const bool result = TruncateFile(size, done);
    CloseFile();
    return result;
}

bool DZBaseRemoteFile::TruncateFile(long long size, long long& done)
{
    done = 0;
    if (IsObjectIDBase()) {
        SetErrorCode(789, kTruncateObjectIdText);
        return false;
    }
    bool result = true;
    if (m_bNative) {
        SetErrorCode(789, "DZBaseRemoteFile::TruncateFile - not supported for native format, file will not be "
                        "truncated - " +
                            GetFileName());
        result = false;
    }
    if (!IsModifyMode(m_iIOMode)) {
        SetErrorCode(103, "TrunateFile() is for modify mode only, file - " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    // Truncation never grows a file, and no size below 0 describes one.
    if (result && (size > GetFileSize() || size < 0)) {
        SetErrorCode(986, "TruncateFile() failed - file " + m_sFileName + ", size = " + ToString(m_llFileSize) +
                              " , position = " + ToString(size));
        result = false;
    }
    LogEventMessage(3, "TruncateFile() for " + m_sFileName + " from " + ToString(size));
    if (m_llSubFileSize <= 0) {
        SetErrorCode(103, "TruncateFile() m_iSubFileSize is set to 0 - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }

    const int64_t subFileSize = m_llSubFileSize;
    const int64_t oldCount = m_llSubFileCount;
    const int64_t oldFileSize = m_llFileSize;
    int64_t newCount = 0;
    if (result) {
        newCount = (subFileSize + size - 1) / subFileSize;
        result = SetFileSize(m_sFileName, size, subFileSize, newCount);
    }
    if (result) {
        // A piece left past the new end would come back as stale bytes where a later write past
        // the end leaves a hole: a piece that stays is the caller's failure. The tail clear
        // below is the store's own business and leaves no error behind.
        const uint64_t savedCode = GetLastErrorCode();
        const std::string savedText = GetLastErrorText();
        m_llFileSize = size;
        for (int64_t index = newCount; index < oldCount; ++index) {
            const std::string subFileName = GetRemoteSubFileName(static_cast<int>(index));
            if (!DeleteRemoteFile(subFileName)) {
                result = false;
                continue;
            }
            done += index == oldCount - 1 ? LastPieceSize(oldFileSize, subFileSize) : subFileSize;
            if (!m_sCacheFolderInfo.empty())
                ::unlink(ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + subFileName).c_str());
        }
        m_llSubFileCount = newCount;
        if ((m_llPageMode == 1 || m_llPageMode == 3) && SupportSparseRemoteFile() && size % subFileSize != 0) {
            const int64_t start = size % subFileSize;
            int64_t end;
            if (newCount < oldCount || oldFileSize == subFileSize)
                end = subFileSize;
            else
                end = (LastPieceSize(oldFileSize, subFileSize) + 511) / 512 * 512;
            long long cleared = 0;
            if (end > start && SetSparseForRemoteFile(GetRemoteSubFileName(static_cast<int>(newCount - 1)), start,
                                                      end - start, cleared))
                done += cleared;
        }
        if (result)
            SetErrorCode(savedCode, savedText);
    }

    const bool failed = !result && GetLastErrorCode() != 0;
    gCloudFileAccessLog.LogEventMessage(2, m_llJobID,
                                        "TruncateFile() for " + m_sRootFolder + "/" + m_sFileName + " from " +
                                            ToString(size) +
                                            (failed ? ", error = " + GetLastErrorText() : std::string()));
    return result;
}

bool DZBaseRemoteFile::CreateStubFile(const std::string& path)
{
    StartNamedCall();
    std::string name;
    if (!RefuseFileName("CreateStubFile", path) || !GetRemoteFileName(path, name))
        return false;
    std::string reply;
    return SendRemoteFile(nullptr, "", 0, 0, name, "", 0, reply);
}
