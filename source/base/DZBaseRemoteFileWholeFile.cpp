// Whole-file transfer: a local file (or a caller's buffer) goes up, or a native object comes
// down, in one call. The work runs through a second object of the same backend and account made
// for the call, so the called object's own open file, if any, is left alone.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "DZRemoteFile/DZFile.h"
#include "platform/DZReplacingFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kTreeHashChunk = 1048576;

// The second object of one call; deleted with the call whatever happens.
using CallObject = std::unique_ptr<DZBaseRemoteFile>;

CallObject MakeCallObject(const DZBaseRemoteFile& from, int uploadThreads)
{
    return CallObject(DZBaseRemoteFile::GetRemoteFileInstance(from.GetVendorType(), from.GetFullAccountName(),
                                                             from.GetFullAccountPassword(), from.GetRootFolder(),
                                                             from.GetJobID(), uploadThreads));
}

}  // namespace

bool DZBaseRemoteFile::UploadFile(const std::string& localPath, const std::string& remoteName, int mode,
                                  long long subFileSizeKB)
{
    struct stat info {};
    if (::stat(localPath.c_str(), &info) != 0) {
        const int error = errno;
        SetErrorCode(44112, "failed to get file size for " + localPath + " --- " + std::strerror(error) +
                                " -- errno: " + std::to_string(error));
        LogEventMessage(1, "UploadFile() - Error: " + GetLastErrorText());
        return false;
    }
    return UploadFile(nullptr, localPath, static_cast<unsigned long long>(info.st_size), remoteName, mode,
                      subFileSizeKB);
}

bool DZBaseRemoteFile::UploadFile(const void* buffer, long long size, const std::string& remoteName, int mode,
                                  long long subFileSizeKB)
{
    if (size < 0 || (buffer == nullptr && size > 0)) {
        SetErrorCode(103, "UploadFile() - invalid buffer for " + remoteName);
        return false;
    }
    return UploadFile(buffer, std::string(), static_cast<unsigned long long>(size), remoteName, mode, subFileSizeKB);
}

bool DZBaseRemoteFile::UploadCloudFile(const std::string& localPath, const std::string& remoteName)
{
    return UploadFile(localPath, remoteName, kModeNative, 0);
}

bool DZBaseRemoteFile::UploadFile(const void* buffer, const std::string& localPath, unsigned long long size,
                                  const std::string& remoteName, int mode, long long subFileSizeKB)
{
    // The work is the second object's: this object's open file, if any, keeps its layout,
    // staging and status.
    // An open file whose upload failed gets its error back once this call succeeded, for its
    // close to report.
    const bool openFileFailed = m_bFileOpen && !IsGoodStatus();
    uint64_t openFileCode = 0;
    std::string openFileText;
    if (openFileFailed)
        ReadLastError(openFileCode, openFileText);
    SetErrorCode(0, "");
    if (!m_bFileOpen)
        SetGoodStatus(true);

    const int page = (mode & kModeAppend) != 0 ? 2 : ((mode & kModeSFILE) != 0 ? 1 : 0);
    const bool native = ((mode & kModeNative) != 0 && !IsObjectIDBase()) || m_iVendorType == 53;
    // The object tells the native and cache flags of its last upload; an open file keeps its own.
    if (!m_bFileOpen) {
        m_bNative = native;
        m_bImpersonate = (mode & kModeCache) != 0;
    }

    int openMode = kIOModeWrite;
    if (native)
        openMode |= kModeNative;
    if ((mode & kModeCache) != 0)
        openMode |= kModeCache;
    if (!native && page == 1)
        openMode |= kModeSFILE;
    if (!native && page == 2)
        openMode |= kModeAppend;

    // Checked here as well as by the open: a native file whose open failed goes out in one
    // request under the name. A stored object a copy uploads (a piece, a size record) takes the
    // names of the layout.
    const bool storedObject = m_bStoredObjectOpen;
    if (storedObject ? !RefuseEmptyLastSegment("UploadFile", remoteName) : !RefuseFileName("UploadFile", remoteName))
        return false;
    CallObject second = MakeCallObject(*this, m_giGlobalUploadThreadPoolMaxCount.load());
    if (!second) {
        SetErrorCode(104, "Failed to create DZBaseRemoteFile object!");
        return false;
    }
    second->SetDeleteLocFileFlag(false);
    second->m_bStoredObjectOpen = storedObject;
    const bool opened = second->OpenFile(remoteName, openMode, subFileSizeKB);
    second->m_bStoredObjectOpen = false;

    bool ok = false;
    if (opened && (!native || second->IsSupportMultiPartUpload())) {
        (void)second->SetCacheFolderInfo(GetCacheFolderInfo(), "", "", false);
        (void)second->SetRetentionTime(GetRetentionTime());
        second->SetReplicaNumber(GetReplicaNumber());
        const unsigned long long pieceSize = static_cast<unsigned long long>(second->GetSubFileSize());
        second->SetDeleteLocFileFlag(true);
        ok = CopyIntoCallObject(*second, buffer, localPath, size, pieceSize);
        if (!ok) {
            // A part of the source must not be committed as the whole file: with a bad status
            // the close sends nothing more, removes what was sent or aborts the multipart upload.
            if (GetLastErrorCode() != 0)
                second->TakeLastErrorOf(*this);
            second->SetGoodStatus(false);
        }
        ok = second->CloseFile() && ok;
    } else if (native) {
        second->SetGoodStatus(false);
        (void)second->CloseFile();
        // The store takes the object in one request, named and hashed by this object: not while
        // a file of its own is open, whose name and hasher those are.
        if (RefuseWhileFileOpen("UploadFile")) {
            SetGoodStatus(true);
            std::string hash;
            ok = SetCurrentFileName(remoteName) && HashWholeFile(buffer, localPath, size, hash);
            if (ok) {
                std::string reply;
                ok = SendSingleFile(buffer, localPath, 0, size, m_sFileName, hash, GetRetentionTime(), reply);
            }
        }
    }

    if (!ok && GetLastErrorCode() == 0)
        TakeLastErrorOf(*second);
    if (ok && openFileFailed)
        SetErrorCode(openFileCode, openFileText);
    return ok;
}

// Feeds the source to the second object in pieces of its sub-object size: each full piece is
// queued for upload at once by its write staging; the short last one goes out with the close.
bool DZBaseRemoteFile::CopyIntoCallObject(DZBaseRemoteFile& second, const void* buffer, const std::string& localPath,
                                          unsigned long long size, unsigned long long pieceSize)
{
    if (pieceSize == 0) {
        SetErrorCode(103, "UploadFile() - sub-object size is 0 for " + localPath);
        return false;
    }
    // A caller's buffer stays where it is until the call ends, after the close: its whole pieces
    // are uploaded from it without staging. A local file is read piece by piece.
    if (buffer != nullptr || (localPath.empty() && size == 0)) {
        const char* bytes = static_cast<const char*>(buffer);
        for (unsigned long long done = 0; done < size;) {
            const unsigned long long length = std::min(pieceSize, size - done);
            if (!second.WriteStaged(bytes + done, static_cast<long long>(length), true))
                return false;
            done += length;
        }
        return true;
    }

    DZFile source;
    if (source.open(localPath.c_str(), DZ_OPEN_READ) != 0) {
        SetErrorCode(976, "Failed to open file " + localPath);
        return false;
    }
    std::vector<char> piece(static_cast<size_t>(std::min(pieceSize, std::max<unsigned long long>(size, 1))));
    for (unsigned long long done = 0; done < size;) {
        const unsigned long long length = std::min(pieceSize, size - done);
        size_t got = 0;
        if (source.read(piece.data(), static_cast<size_t>(length), &got) != 0 || got != length) {
            SetErrorCode(979, "Failed to read file " + localPath);
            return false;
        }
        if (!second.WriteFile(piece.data(), static_cast<long long>(length)))
            return false;
        done += length;
    }
    return true;
}

// Content hash (and the Glacier tree hash) of a single-object upload, when hashing is on.
bool DZBaseRemoteFile::HashWholeFile(const void* buffer, const std::string& localPath, unsigned long long size,
                                     std::string& hash)
{
    hash.clear();
    if (!m_bUpdateHash || m_pHash == nullptr)
        return true;
    try {
        if (m_iVendorType == 53 && m_pTreeHash != nullptr) {
            if (buffer != nullptr) {
                if (!PrepareHashTree(m_pTreeHash, 0, buffer, size, kTreeHashChunk, m_TreeHashMap))
                    return false;
                if (size % kTreeHashChunk != 0 &&
                    !FinishHashTree(m_pTreeHash, static_cast<int64_t>(size), kTreeHashChunk, m_TreeHashMap))
                    return false;
            } else if (!GetHashTreeForFile(m_pTreeHash, localPath, 0, size, m_TreeHashMap)) {
                return false;
            }
        }
        (void)m_pHash->finish();
        // An empty file has nothing to read back: its digest is that of no bytes.
        if (buffer == nullptr && size > 0)
            return GetHashStringForFile(m_pHash, localPath, 0, size, hash);
        if (size > 0)
            m_pHash->update(buffer, static_cast<size_t>(size));
        const DzcBucket digest = m_pHash->finish();
        hash = Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
        return true;
    } catch (const std::exception&) {
        SetErrorCode(44008, "Failed to create hash for " + m_sFileName);
        LogEventMessage(1, "UploadFile() - Error: " + GetLastErrorText());
        return false;
    }
}

bool DZBaseRemoteFile::DownloadCloudFile(const std::string& remoteName, const std::string& localPath)
{
    const std::string target = ToLocalPath(localPath);
    const std::string filePath = ToUNCPath(localPath);

    CallObject second = MakeCallObject(*this, -1);
    if (!second) {
        SetErrorCode(104, "Failed to create DZBaseRemoteFile object!");
        return false;
    }
    const int threads = m_giGlobalDownloadThreadPoolMaxCount.load();
    second->SetNumOfReadAheadThreads(threads);
    second->SetNumOfReadAheadFiles(threads + 1);
    if (!second->OpenCloudFile(remoteName)) {
        TakeLastErrorOf(*second);
        return false;
    }
    if (!DZMakeSurePathExists(target.c_str(), true)) {
        SetErrorCode(753, "DownloadCloudFile() - failed to create directory for " + target);
        (void)second->CloseFile();
        return false;
    }

    long long transfer = m_llMultipartSize;
    const long long objectSize = second->GetFileSize();
    if (objectSize >= 0 && objectSize < transfer)
        transfer = std::max(objectSize, 1LL);

    // The bytes go beside the file and take its place once the whole object has arrived: a
    // download that fails leaves the file it was to replace as it was.
    DZReplacingFile file(filePath);
    if (!file.open()) {
        SetErrorCode(976, "DownloadCloudFile() - failed to create file " + filePath + ": " +
                              std::strerror(file.error()));
        (void)second->CloseFile();
        return false;
    }
    std::vector<char> chunk(static_cast<size_t>(transfer));
    long long received = 0;
    bool ok = true;
    for (;;) {
        long long got = 0;
        if (!second->ReadFile(chunk.data(), transfer, got)) {
            // The read's error belongs to the call: the host reads it back from this object.
            TakeLastErrorOf(*second);
            ok = false;
            break;
        }
        if (got <= 0)
            break;
        if (!file.write(chunk.data(), static_cast<size_t>(got))) {
            SetErrorCode(977, "DownloadCloudFile() - failed to write file " + filePath);
            ok = false;
            break;
        }
        received += got;
    }
    if (ok && objectSize >= 0 && received != objectSize) {
        SetErrorCode(44023, "DownloadCloudFile() - " + ToString(received) + " of the " + ToString(objectSize) +
                                " bytes of " + remoteName + " arrived");
        ok = false;
    }
    if (!second->CloseFile() && ok) {
        TakeLastErrorOf(*second);
        ok = false;
    }
    if (ok && !file.commit()) {
        SetErrorCode(977, "DownloadCloudFile() - failed to write file " + filePath);
        ok = false;
    }
    return ok;
}
