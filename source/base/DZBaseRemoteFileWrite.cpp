// Write staging: the bytes of a file open for WRITE are collected piece by piece in a guarded
// memory buffer or a local file, and each full piece is handed to the upload road. Bytes that
// stay where they are until the file is closed (a whole-file upload from memory) need no
// staging: each whole piece of them goes to the upload road as it is.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/DZMyFile.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "common/SpareGuardedBuffers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

std::string LocalWorkFolder(const std::string& userWriteFolder)
{
    if (!userWriteFolder.empty())
        return userWriteFolder;
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

void RemoveLocalFile(const std::string& path, int64_t jobId)
{
    const int error = CJbUTFOSAPI::unlink(path.c_str());
    if (error != 0 && error != ENOENT)
        DZBaseRemoteFile::LogMessage(1, jobId,
                                     "failed to remove the local file " + path + ", error - " +
                                         DZBaseRemoteFile::ToString(error));
}

bool DZBaseRemoteFile::WriteFile(void* data, long long length)
{
    return WriteStaged(static_cast<const char*>(data), length, false);
}

bool DZBaseRemoteFile::WriteStaged(const char* bytes, long long length, bool bytesKeptUntilClose)
{
    if (length == 0)
        return true;
    if (length < 0) {
        SetErrorCode(103, "WriteFile() - invalid length " + ToString(length) + " for file " + m_sFileName);
        LogEventMessage(-1, "WriteFile() - Error: " + GetLastErrorText());
        return false;
    }
    if (m_llSubFileSize <= 0) {
        SetErrorCode(103, "Sub file size is not set for " + m_sFileName);
        LogEventMessage(-1, "WriteFile() - Error: " + GetLastErrorText());
        return false;
    }
    if (m_iIOMode == kIOModeReadWrite || m_iIOMode == kIOModeCreateReadWrite)
        return WriteFileInCache(const_cast<char*>(bytes), length);
    if (m_iIOMode != kIOModeWrite) {
        SetErrorCode(103, "File " + m_sFileName + " - WriteFile() is for write mode only.");
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    if (!IsGoodStatus()) {
        LogEventMessage(1, "WriteFile() - " + GetLastErrorText() + " for file " + m_sFileName);
        return false;
    }

    bool status = true;
    int64_t done = 0;
    int64_t left = length;
    while (left > 0 && status) {
        const int64_t offset = m_llFilePosition % m_llSubFileSize;
        const int64_t step = std::min(m_llSubFileSize - offset, left);
        // A whole piece of bytes that stay until the close is its own staging.
        const bool inPlace = bytesKeptUntilClose && offset == 0 && step == m_llSubFileSize;
        if (offset == 0) {
            status = inPlace ? StageInPlace(bytes + done) : OpenTempFile();
            if (m_pHash != nullptr)
                (void)m_pHash->finish();  // a new piece starts its own digest
        }
        if (!status) {
            SetErrorCode(44112, "failed to get TempFile object for file " + m_sFileName);
            LogEventMessage(1, "WriteFile() - Error: " + GetLastErrorText());
            break;
        }

        int64_t copied = 0;
        if (inPlace) {
            copied = step;
        } else if (m_pTempFile != nullptr) {
            size_t written = 0;
            m_pTempFile->write(bytes + done, static_cast<size_t>(step), &written);
            copied = static_cast<int64_t>(written);
        } else if (m_pMemBuffer != nullptr) {
            std::memcpy(m_pMemBuffer->GetBuffer() + offset, bytes + done, static_cast<size_t>(step));
            copied = step;
        }
        if (copied != step) {
            SetErrorCode(44112, "failed to write the temp file for file " + m_sFileName);
            LogEventMessage(1, "WriteFile() - Error: " + GetLastErrorText());
            status = false;
            break;
        }

        if (m_iVendorType == 53 && m_pTreeHash != nullptr)
            status = PrepareHashTree(m_pTreeHash, m_llFilePosition, bytes + done, static_cast<uint64_t>(step),
                                     static_cast<uint64_t>(kMiB), m_TreeHashMap);
        if (m_bUpdateHash && m_pHash != nullptr)
            m_pHash->update(bytes + done, static_cast<size_t>(step));

        if (status) {
            done += step;
            left -= step;
            m_llFilePosition += step;
            if (m_llFilePosition > m_llFileSize)
                m_llFileSize = m_llFilePosition;
            if (m_llFilePosition % m_llSubFileSize == 0)
                status = CloseAndSendTempFile();
        }
    }

    if (!status) {
        LogEventMessage(1, "WriteFile() - set to the bad status because error from the temp file.");
        SetGoodStatus(false);
        return false;
    }
    return true;
}

bool DZBaseRemoteFile::StageInPlace(const char* bytes)
{
    if (!CloseAndSendTempFile())
        return false;
    // The piece is staged in a buffer that wraps the bytes where they are.
    auto* const wrapper =
        new (std::nothrow) SafeGuardedBuffer(const_cast<char*>(bytes), static_cast<unsigned long>(m_llSubFileSize));
    if (wrapper == nullptr)
        return false;
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    m_UsedBufferSet.insert(wrapper);
    m_pMemBuffer = wrapper;
    return true;
}

void DZBaseRemoteFile::ReleaseStagingBuffer(SafeGuardedBuffer* buffer)
{
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    if (m_UsedBufferSet.erase(buffer) == 0)
        return;
    // A buffer of the caller's bytes is done with; one of our own is used again.
    if (buffer->IsOwned())
        m_FreeBufferSet.insert(buffer);
    else
        delete buffer;
}

bool DZBaseRemoteFile::OpenTempFile()
{
    if (m_llSubFileSize <= 0) {
        SetErrorCode(103, "OpenTempFile() m_iSubFileSize is set to 0 - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    if (!CloseAndSendTempFile())
        return false;

    SafeGuardedBuffer* buffer = nullptr;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        if (!m_FreeBufferSet.empty()) {
            buffer = *m_FreeBufferSet.begin();
            m_FreeBufferSet.erase(m_FreeBufferSet.begin());
            m_UsedBufferSet.insert(buffer);
        }
    }
    if (buffer == nullptr && m_bCurUseMemBuffer) {
        // Memory that cannot be had is no failure: the piece goes to a local file instead.
        try {
            buffer = SpareGuardedBuffers::Take(static_cast<unsigned long>(m_llSubFileSize));
        } catch (const std::bad_alloc&) {
            buffer = nullptr;
        }
        if (buffer != nullptr) {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            m_UsedBufferSet.insert(buffer);
        }
    }
    if (buffer != nullptr) {
        m_pMemBuffer = buffer;
        return true;
    }

    auto* file = new DZMyFile;
    int error;
    const bool cacheMode = m_bImpersonate && !m_sCacheFolderInfo.empty();
    if (cacheMode && !m_bNative) {
        const int index = static_cast<int>(m_llFilePosition / m_llSubFileSize);
        const std::string path =
            ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + GetRemoteSubFileName(index));
        error = file->open(path.c_str(), DZ_OPEN_WRITE | DZ_OPEN_CREATE | DZ_OPEN_TRUNCATE, 0, 0);
    } else if (cacheMode) {
        // The whole native file accumulates in its one cache-folder copy.
        const std::string path = ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + m_sFileName);
        if (m_llFilePosition == 0) {
            error = file->open(path.c_str(), DZ_OPEN_WRITE | DZ_OPEN_CREATE | DZ_OPEN_TRUNCATE, 0, 0);
        } else {
            error = file->open(path.c_str(), DZ_OPEN_WRITE, 0, 0);
            if (error == 0)
                error = file->seek(m_llFilePosition);
        }
    } else {
        error = CreateWorkFile(*file);
    }
    if (error != 0) {
        SetErrorCode(44112, std::string("failed to create the file ") + file->getName() + ". Error - " +
                                ToString(file->getLastError()));
        delete file;
        m_pTempFile = nullptr;
        LogEventMessage(1, "OpenTempFile() - Error: " + GetLastErrorText());
        return false;
    }
    m_pTempFile = file;
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    m_TempFileSet.insert(file->getName());
    return true;
}
