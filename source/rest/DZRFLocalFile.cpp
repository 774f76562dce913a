// Local-disk store: set-up, paths and object transfer.
#include "DZRemoteFile/DZRFLocalFile.h"

#include "DZRemoteFile/DZFile.h"
#include "base/DZReplacement.h"
#include "platform/DZFolderBelow.h"
#include "platform/DZPlatformInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long long kReadPieceBytes = 16384;

bool IsAbsoluteLocation(const std::string& entry)
{
    if (!entry.empty() && entry[0] == '/')
        return true;
    if (entry.compare(0, 2, "\\\\") == 0)
        return true;
    return entry.find(":\\") == 1;
}

std::string OsReason(int error)
{
    return DZBelowRootErrorText(error);
}

// Whether name is one of the pieces of the file stored under object.
bool IsPieceOf(const std::string& object, const std::string& name)
{
    const std::string pieces = object + ".FOLDER/";
    return name.size() > pieces.size() && name.starts_with(pieces) &&
           name.find_first_not_of("0123456789", pieces.size()) == std::string::npos;
}

// Whether name is one of the layout's names of the file stored under object: the object itself,
// its size record or one of its pieces.
bool IsLayoutNameOf(const std::string& object, const std::string& name)
{
    return name == object || name == object + ".SIZE" || IsPieceOf(object, name);
}

// Whether name is a file of the one stored under object that a rewrite or copy removes only to
// write it again: the object, its size record and what the store keeps beside them. Pieces are
// not: a rewrite removes those only past its end.
bool IsFileOfReplaced(const std::string& object, const std::string& name)
{
    return name == object || (name.starts_with(object + ".") && !name.starts_with(object + ".FOLDER/"));
}

// Whether the entry `leaf` of folder is the file open as fd itself.
bool IsEntryOf(int fd, int folder, const std::string& leaf)
{
    struct stat open {};
    struct stat entry {};
    return ::fstat(fd, &open) == 0 && DZStatEntryAt(folder, leaf, entry) == 0 && open.st_dev == entry.st_dev &&
           open.st_ino == entry.st_ino;
}

}  // namespace

DZRFLocalFile::DZRFLocalFile(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                             const std::string& rootFolder, int64_t jobId, int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_sFileLocation = GetCurrentServer();
    m_bSupportRemoteCopy = true;
    m_bSupportRemoteCopyFileByRanges = true;
    m_bSupportRemoteCopyFileByOneRange = true;
    // A write builds the file that replaces another under a work name beside it.
    m_bKeepsWorkFiles = true;
    m_bAbsoluteLocation = IsAbsoluteLocation(m_sFileLocation);
    if (!m_bAbsoluteLocation) {
        m_sFileLocation = "/tmp";
        if (!DZPlatformInfo::getFocus().empty()) {
            std::string configured;
            if (DZPlatformInfo::getString("Loadwarden", "sTestCloudDirectory", &configured) && !configured.empty())
                m_sFileLocation = configured;
        }
    }
    if (m_sFileLocation.empty() || m_sFileLocation.back() != '/')
        m_sFileLocation += "/";
}

DZRFLocalFile::~DZRFLocalFile()
{
    AbandonOpenFile();
}

void DZRFLocalFile::AbandonOpenFile()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    CloseFile();
}

bool DZRFLocalFile::Init()
{
    if (m_bAbsoluteLocation) {
        CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
        const std::string folder = m_sFileLocation.substr(0, m_sFileLocation.size() - 1);
        if (access(folder.c_str(), F_OK) != 0) {
            SetErrorCode(750, "init() failed to found folder " + m_sFileLocation);
            LogEventMessage(1, GetLastErrorText());
            return false;
        }
    }
    m_bInitialized = true;
    return true;
}

bool DZRFLocalFile::CheckServerStatus()
{
    return true;
}

bool DZRFLocalFile::IsMissingFileError(int error)
{
    // A name longer than the file system holds cannot be there, nor one below a file. A link, a
    // FIFO or a folder that changed while it was walked is a failure, never "not found".
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
}

int DZRFLocalFile::OpenBelowRoot(const std::string& name, bool create, DZFolderBelow& folder) const
{
    return folder.open(GetFullName(""), ToLocalPath(name), create);
}

int DZRFLocalFile::OpenParentOf(const std::string& name, bool create, DZFolderBelow& folder, std::string& leaf) const
{
    const int error = folder.openParent(GetFullName(""), ToLocalPath(name), create, leaf);
    // No name is the root folder itself, which is no object.
    return error == 0 && leaf.empty() ? EISDIR : error;
}

int DZRFLocalFile::OpenObject(const std::string& name, int access, bool create, DZFolderBelow& folder, int& fd) const
{
    fd = -1;
    std::string leaf;
    const int error = OpenParentOf(name, create, folder, leaf);
    return error != 0 ? error : DZOpenFileAt(folder.fd(), leaf, access | (create ? O_CREAT : 0), fd);
}

int DZRFLocalFile::OpenSourceParent(const std::string& source, DZFolderBelow& folder, std::string& leaf) const
{
    // Root-qualified: the root folder is reached as given, the rest without following a link.
    std::string root;
    std::string rest;
    GetRootFolderForRemoteHost(source, root, rest);
    const int error = folder.openParent(ToLocalPath(m_sFileLocation + root), ToLocalPath(rest), false, leaf);
    return error == 0 && leaf.empty() ? EISDIR : error;
}

int DZRFLocalFile::OpenSource(const std::string& source, DZFolderBelow& folder, int& fd)
{
    fd = -1;
    std::string leaf;
    const int error = OpenSourceParent(source, folder, leaf);
    return error != 0 ? error : DZOpenFileAt(folder.fd(), leaf, O_RDONLY, fd);
}

DZNameMatch DZRFLocalFile::NamesOneObject(const std::string& first, const std::string& second)
{
    if (NamesOneKey(first, second))
        return DZNameMatch::Same;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    DZFolderBelow firstFolder;
    DZFolderBelow secondFolder;
    std::string firstLeaf;
    std::string secondLeaf;
    struct stat firstStatus {};
    struct stat secondStatus {};
    const bool one = OpenSourceParent(first, firstFolder, firstLeaf) == 0 &&
                     OpenSourceParent(second, secondFolder, secondLeaf) == 0 && firstLeaf == secondLeaf &&
                     ::fstat(firstFolder.fd(), &firstStatus) == 0 && ::fstat(secondFolder.fd(), &secondStatus) == 0 &&
                     firstStatus.st_dev == secondStatus.st_dev && firstStatus.st_ino == secondStatus.st_ino;
    return one ? DZNameMatch::Same : DZNameMatch::Distinct;
}

std::string DZRFLocalFile::BelowRootReason(int error, const DZFolderBelow& folder, const std::string& name)
{
    if (error == ELOOP) {
        // No link met on the way: the name itself is one.
        const std::string& link = folder.link().empty() ? name : folder.link();
        if (!link.empty())
            return DZWithoutTrailingSeparators(link) +
                   " is a link, which the store does not follow below its root folder";
    }
    return OsReason(error);
}

std::string DZRFLocalFile::GetFullName(const std::string& name) const
{
    std::string path = m_sFileLocation + m_sRootFolder;
    if (!name.empty())
        path += "/" + name;
    return ToLocalPath(path);
}

void DZRFLocalFile::SetFileLocation(const std::string& path)
{
    m_sFileLocation = path;
    if (!m_sFileLocation.empty() && m_sFileLocation.back() != '/')
        m_sFileLocation += "/";
}

bool DZRFLocalFile::MakeSurePathExists(const char* path, bool parentOnly)
{
    return DZMakeSurePathExists(path, parentOnly);
}

bool DZRFLocalFile::CheckName(const std::string& operation, const std::string& name)
{
    // The primitives may be called with an object name directly: the root folder and the name
    // are checked here again, so that no path leaves the base directory, aliases a file or is
    // cut short.
    return RefuseDotSegmentOrNul(operation, m_sRootFolder) && RefuseDotSegmentOrNul(operation, name);
}

bool DZRFLocalFile::SetRemoteFileInfo(const std::string& /*name*/, const DZRFInfo& /*info*/)
{
    return true;
}

bool DZRFLocalFile::SetRemoteFolderInfo(const std::string& /*name*/, const DZRFInfo& /*info*/)
{
    return true;
}

bool DZRFLocalFile::SendFile(const std::string& source, unsigned long long offset, unsigned long long length,
                             std::string& target, uint64_t& errorCode, std::string& errorText)
{
    MakeSurePathExists(target.c_str(), true);
    // Staging that already placed the bytes in the target is the same file: nothing to do.
    const int error = DZCopyFileRange(ToLocalPath(source), offset, length, ToLocalPath(target), 0666);
    if (error != 0) {
        errorCode = 977;
        errorText = "SendRemoteFile() failed to write file " + target + ": " + OsReason(error);
        return false;
    }
    return true;
}

bool DZRFLocalFile::SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                   unsigned long long length, std::string& name, const std::string& /*hash*/,
                                   long long /*retentionTime*/, std::string& etag)
{
    etag.clear();
    return SendObject(buffer, localFile, offset, length, name, nullptr);
}

bool DZRFLocalFile::SendRemoteFileWithSideFile(const void* buffer, const std::string& localFile,
                                               unsigned long long offset, unsigned long long length,
                                               const std::string& name, SideFileWrite& side)
{
    side.objectPlaced = false;
    return SendObject(buffer, localFile, offset, length, name, &side);
}

bool DZRFLocalFile::SendObject(const void* buffer, const std::string& localFile, unsigned long long offset,
                               unsigned long long length, const std::string& name, SideFileWrite* side)
{
    if (!CheckName("SendRemoteFile", name))
        return false;
    const std::string path = m_sFileLocation + m_sRootFolder + "/" + name;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    if (localFile.empty())
        return WriteFromMemory(buffer, length, name, side);
    // No link there is written through, and a hard-linked copy of the store keeps its bytes.
    DZFolderBelow folder;
    std::string leaf;
    const int in = ::open(ToLocalPath(localFile).c_str(), O_RDONLY | O_CLOEXEC);
    int error = in < 0 ? errno : OpenParentOf(name, true, folder, leaf);
    int sideError = 0;
    bool sideWriteFailed = false;
    if (error == 0) {
        const auto copy = [&](int out) { return DZCopyRange(in, offset, length, out); };
        if (!IsEntryOf(in, folder.fd(), leaf)) {
            error = WriteObjectAt(name, folder.fd(), leaf, copy, side, sideError, sideWriteFailed);
        } else if (side != nullptr) {
            // Staging that already placed the bytes in the target is the same file: only the side
            // file is left to write.
            error = WriteObjectAt(name, folder.fd(), leaf, nullptr, side, sideError, sideWriteFailed);
        }
    }
    if (in >= 0)
        ::close(in);
    if (error != 0) {
        SetErrorCode(977,
                     "SendRemoteFile() failed to write file " + path + ": " + BelowRootReason(error, folder, name));
        return false;
    }
    if (sideError != 0)
        return FailSideFile(name, *side, sideError, sideWriteFailed);
    m_llTotalWriteBytes += static_cast<int64_t>(length + (side != nullptr ? side->bytes.size() : 0));
    return true;
}

bool DZRFLocalFile::WriteFromMemory(const void* buffer, unsigned long long length, const std::string& name,
                                    SideFileWrite* side)
{
    const std::string path = m_sFileLocation + m_sRootFolder + "/" + name;
    DZFolderBelow folder;
    std::string leaf;
    // The parent folders are not made: a missing one fails.
    size_t written = 0;
    int writeError = 0;
    const auto fill = [&](int out) {
        return writeError = DZWriteAll(out, buffer, static_cast<size_t>(length), &written);
    };
    int sideError = 0;
    bool sideWriteFailed = false;
    int error = OpenParentOf(name, false, folder, leaf);
    if (error == 0)
        error = WriteObjectAt(name, folder.fd(), leaf, fill, side, sideError, sideWriteFailed);
    if (writeError != 0) {
        SetErrorCode(767, "SendRemoteFile() failed to write file " + path + ", tried to write " +
                              std::to_string(length) + " bytes but returned " + std::to_string(written) + ": " +
                              OsReason(writeError));
        return false;
    }
    if (error != 0) {
        SetErrorCode(977,
                     "SendRemoteFile() failed to create file " + path + ": " + BelowRootReason(error, folder, name));
        LogEventMessage(1, "SendRemoteFile() failed to create file.");
        return false;
    }
    if (sideError != 0)
        return FailSideFile(name, *side, sideError, sideWriteFailed);
    m_llTotalWriteBytes += static_cast<int64_t>(length + (side != nullptr ? side->bytes.size() : 0));
    return true;
}

bool DZRFLocalFile::FailSideFile(const std::string& name, const SideFileWrite& side, int error, bool writeFailed)
{
    const std::string sideName = name + m_sSideFileSuffix;
    const std::string path = m_sFileLocation + m_sRootFolder + "/" + sideName;
    if (writeFailed)
        SetErrorCode(767, "SendRemoteFile() failed to write file " + path + ", tried to write " +
                              std::to_string(side.bytes.size()) + " bytes: " + OsReason(error));
    else
        SetErrorCode(977, "SendRemoteFile() failed to create file " + path + ": " +
                              BelowRootReason(error, DZFolderBelow(), sideName));
    LogEventMessage(1, GetLastErrorText());
    return false;
}

bool DZRFLocalFile::ReadFile(const std::string& path, long long offset, void* buffer, long long length,
                             long long& bytesRead, uint64_t& errorCode, std::string& errorText)
{
    bytesRead = 0;
    DZFile file;
    bool ok = false;
    int error = file.open(ToLocalPath(path).c_str(), DZ_OPEN_READ);
    if (error != 0) {
        errorCode = IsMissingFileError(error) ? 1005 : LocalFailureCode(error, 976);
        errorText = "DZRFLocalFile::ReadFile() failed to open file " + path;
    } else if ((error = file.seek(offset)) != 0) {
        errorCode = 976;
        errorText = "DZRFLocalFile::ReadFile() failed to seek for file " + path;
    } else {
        size_t done = 0;
        error = file.read(buffer, static_cast<size_t>(std::max(0LL, length)), &done);
        if (error == 0) {
            bytesRead = static_cast<long long>(done);
            ok = true;
        } else {
            errorCode = 976;
            errorText = "DZRFLocalFile::ReadFile() failed to read file " + path;
        }
    }
    file.close();
    if (!ok) {
        if (errorCode != 1005)
            errorText += ": " + OsReason(error);
        LogMessage(1, -1, errorText);
    }
    return ok;
}

bool DZRFLocalFile::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset,
                                   void* buffer, long long length, long long& bytesRead)
{
    bytesRead = 0;
    if (!CheckName("ReadRemoteFile", name))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    const std::string path = GetFullName(name);
    // The object a multipart upload of this object writes is read where its parts are: the open
    // file reads back what it wrote.
    std::shared_lock<std::shared_mutex> upload(m_UploadLock);
    const int uploadFd = m_pUpload && m_sUploadName == name ? m_pUpload->fd() : -1;
    if (uploadFd < 0)
        upload.unlock();
    // Opened once, below the root folder without following a link, and never a FIFO or device
    // that would hold the call.
    DZFolderBelow folder;
    DZClosedAtEnd opened;
    if (const int error = uploadFd >= 0 ? 0 : OpenObject(name, O_RDONLY, false, folder, opened.fd)) {
        const bool missing = IsMissingFileError(error);
        const std::string reason = missing ? std::string() : ": " + BelowRootReason(error, folder, name);
        SetErrorCode(missing ? 1005 : LocalFailureCode(error, 976), "DZRFLocalFile::ReadFile() failed to open file " + path + reason);
        LogMessage(1, -1, GetLastErrorText());
        return false;
    }
    const int in = uploadFd >= 0 ? uploadFd : opened.fd;
    if (localFile.empty()) {
        size_t done = 0;
        if (const int error = DZReadAllAt(in, offset, buffer, static_cast<size_t>(std::max(0LL, length)), &done)) {
            SetErrorCode(976, "DZRFLocalFile::ReadFile() failed to read file " + path + ": " + OsReason(error));
            LogMessage(1, -1, GetLastErrorText());
            return false;
        }
        bytesRead = static_cast<long long>(done);
        m_llTotalReadBytes += bytesRead;
        return true;
    }

    DZFile out;
    if (out.open(ToLocalPath(localFile).c_str(), DZ_OPEN_READWRITE | DZ_OPEN_CREATE, 0666) != 0) {
        SetErrorCode(44112, "DZRFLocalFile::ReadRemoteFile() failed to access local file " + localFile);
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    bool ok = out.truncate(0) == 0;
    std::unique_ptr<char[]> piece(new char[kReadPieceBytes]);
    long long pieceSize = kReadPieceBytes;
    long long left = length;
    long long position = offset;
    do {
        pieceSize = std::min(pieceSize, left);
        size_t got = 0;
        if (const int error = DZReadAllAt(in, position, piece.get(), static_cast<size_t>(pieceSize), &got)) {
            SetErrorCode(976, "DZRFLocalFile::ReadFile() failed to read file " + path + ": " + OsReason(error));
            ok = false;
            break;
        }
        // An object that ends before the range does ends the copy as a failure.
        size_t written = 0;
        ok = got > 0 && out.write(piece.get(), got, &written) == 0 && written >= 1;
        if (ok) {
            bytesRead += static_cast<long long>(written);
            position += static_cast<long long>(written);
            left -= static_cast<long long>(written);
        }
    } while (ok && left > 0);
    out.close();
    if (ok)
        m_llTotalReadBytes += bytesRead;
    return ok;
}

bool DZRFLocalFile::DeleteRemoteFile(const std::string& name)
{
    if (!CheckName("DeleteRemoteFile", name))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    // A link is removed itself; a name below a link is not the store's to remove. A folder of
    // that name is no file: a file and a folder of one name live side by side, as on a cloud
    // store, and the file's removal leaves the folder alone.
    DZFolderBelow folder;
    std::string leaf;
    int error = OpenParentOf(name, false, folder, leaf);
    // A name ending in a separator names a folder, never a file.
    if (error == 0 && leaf.back() != '/') {
        if (const int ownerError = RememberRemovedFile(name, folder.fd(), leaf)) {
            SetErrorCode(976, "DeleteRemoteFile() did not delete file " + GetFullName(name) +
                                  ", which a new file is to replace: a new file cannot take its owner: " +
                                  OsReason(ownerError));
            LogEventMessage(1, GetLastErrorText());
            return false;
        }
        if (::unlinkat(folder.fd(), leaf.c_str(), 0) != 0 && errno != EISDIR)
            error = errno;
    }
    if (error != 0 && !IsMissingFileError(error)) {
        SetErrorCode(LocalFailureCode(error, 976), "DeleteRemoteFile() failed to delete file " + GetFullName(name) + ": " +
                              BelowRootReason(error, folder, name));
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    return true;
}

int DZRFLocalFile::RememberRemovedFile(const std::string& name, int folder, const std::string& leaf)
{
    const std::shared_ptr<DZReplacement> replacement = m_pReplacement;
    if (!replacement || !IsFileOfReplaced(replacement->m_sObjectName, name))
        return 0;
    struct stat status {};
    if (DZStatEntryAt(folder, leaf, status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    std::lock_guard<std::mutex> lock(replacement->m_Lock);
    // The first removal is the file replaced; a later one of the name removes the call's own.
    if (replacement->m_Removed.count(name) != 0)
        return 0;
    // What is written in its place is to take its owner: where a new file cannot (a quota), the
    // file stays, and the call fails before it destroyed anything.
    if (status.st_uid != ::geteuid() || status.st_gid != ::getegid()) {
        DZNewFileAt probe;
        int error = probe.create(folder, 0600);
        if (error == 0)
            error = DZTakeModeAndOwner(probe.fd(), status);
        if (error != 0)
            return error;
    }
    replacement->m_Removed.emplace(name, status);
    return 0;
}

std::optional<struct stat> DZRFLocalFile::ReplacedStatusFor(DZReplacement& replacement, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(replacement.m_Lock);
    const auto removed = replacement.m_Removed.find(name);
    if (removed != replacement.m_Removed.end())
        return removed->second;
    if (!IsLayoutNameOf(replacement.m_sObjectName, name))
        return std::nullopt;
    LookAtReplacedFile(replacement);
    return replacement.m_oReplaced;
}

bool DZRFLocalFile::ShowsSizeRecord(DZReplacement& replacement) const
{
    std::lock_guard<std::mutex> lock(replacement.m_Lock);
    LookAtReplacedFile(replacement);
    return replacement.m_bReplacedInPieces || replacement.m_Removed.count(replacement.m_sObjectName + ".SIZE") != 0;
}

void DZRFLocalFile::LookAtReplacedFile(DZReplacement& replacement) const
{
    if (replacement.m_bLookedAt)
        return;
    replacement.m_bLookedAt = true;
    // A file in pieces is its size record, which a rewrite in pieces removes as it starts.
    const std::string& object = replacement.m_sObjectName;
    const auto removed = replacement.m_Removed.find(object + ".SIZE");
    if (removed != replacement.m_Removed.end()) {
        replacement.m_oReplaced = removed->second;
        replacement.m_bReplacedInPieces = true;
        return;
    }
    DZFolderBelow folder;
    std::string leaf;
    if (OpenParentOf(object, false, folder, leaf) != 0)
        return;
    for (const std::string& candidate : {leaf + ".SIZE", leaf}) {
        struct stat status {};
        if (DZStatEntryAt(folder.fd(), candidate, status) == 0 && S_ISREG(status.st_mode)) {
            replacement.m_oReplaced = status;
            replacement.m_bReplacedInPieces = candidate != leaf;
            return;
        }
    }
}

int DZRFLocalFile::TakeReplacedMode(int fd, DZReplacement* replacement, const std::string& name, int folder,
                                    const std::string& leaf) const
{
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        return errno;
    struct stat entry {};
    std::optional<struct stat> from;
    if (LendsTo(replacement, name) == DZReplacedLends::Nothing) {
        // A piece, also one rewritten in place, is the replaced file's; a leftover side file
        // hands on nothing.
        if (IsPieceOf(replacement->m_sObjectName, name))
            from = ReplacedStatusFor(*replacement, name);
    } else if (DZStatEntryAt(folder, leaf, entry) == 0 && S_ISREG(entry.st_mode)) {
        // The file in the name's place is the one replaced, unless it is rewritten in place.
        if (entry.st_dev == own.st_dev && entry.st_ino == own.st_ino)
            return 0;
        from = entry;
    } else if (replacement != nullptr) {
        from = ReplacedStatusFor(*replacement, name);
    }
    if (!from || ((own.st_mode & 0777) == (from->st_mode & 0777) && own.st_uid == from->st_uid &&
                  own.st_gid == from->st_gid))
        return 0;
    return DZTakeModeAndOwner(fd, *from);
}

int DZRFLocalFile::WriteObjectAt(const std::string& name, int folder, const std::string& leaf,
                                 const std::function<int(int)>& fill, SideFileWrite* side, int& sideError,
                                 bool& sideWriteFailed)
{
    sideError = 0;
    sideWriteFailed = false;
    const std::shared_ptr<DZReplacement> replacement = m_pReplacement;
    // The object is there already: its side file alone.
    if (!fill) {
        DZNewFileAt file;
        if ((sideError = PrepareSideFile(name, folder, leaf, *side, file, sideWriteFailed)) == 0)
            sideError = PlaceSideFile(name, leaf, *side, file);
        return 0;
    }
    const auto filled = WithReplacedFileMode(name, folder, leaf, fill);
    // What a reader may take for a file (a size record, an object, a piece under a record) is
    // replaced whole, so that a failure or a crash part way leaves it old or new. A piece of a
    // file whose record this rewrite removed belongs to no such file: writing it in place spares
    // the file system a new file for every piece.
    if (replacement && IsPieceOf(replacement->m_sObjectName, name) && RemovedSizeRecord(*replacement)) {
        const int error = DZWriteFileAt(folder, leaf, filled, NewFileMode(), DZReplacedLends::Nothing);
        if (error == 0 && side != nullptr)
            return WriteObjectAt(name, folder, leaf, nullptr, side, sideError, sideWriteFailed);
        return error;
    }
    return ReplaceObjectAt(name, folder, leaf, filled, NewFileMode(), LendsTo(replacement.get(), name), side, sideError,
                           sideWriteFailed);
}

int DZRFLocalFile::ReplaceObjectAt(const std::string& name, int folder, const std::string& leaf,
                                   const std::function<int(int)>& fill, mode_t mode, DZReplacedLends lends,
                                   SideFileWrite* side, int& sideError, bool& sideWriteFailed)
{
    sideError = 0;
    sideWriteFailed = false;
    DZNewFileAt object;
    int error = object.create(folder, mode);
    if (error == 0)
        error = fill(object.fd());
    // The side file is written before either takes its name: a full disk refuses the pair, and
    // the object and side file there stay as they were.
    DZNewFileAt sideFile;
    if (error == 0 && side != nullptr &&
        (sideError = PrepareSideFile(name, folder, leaf, *side, sideFile, sideWriteFailed)) != 0)
        return 0;
    if (error == 0)
        error = object.place(leaf, lends);
    if (error == 0 && side != nullptr)
        sideError = PlaceSideFile(name, leaf, *side, sideFile);
    return error;
}

int DZRFLocalFile::PlaceSideFile(const std::string& name, const std::string& leaf, SideFileWrite& side,
                                 DZNewFileAt& file)
{
    side.objectPlaced = true;
    const std::shared_ptr<DZReplacement> replacement = m_pReplacement;
    return file.place(leaf + m_sSideFileSuffix, LendsTo(replacement.get(), name + m_sSideFileSuffix));
}

int DZRFLocalFile::PrepareSideFile(const std::string& name, int folder, const std::string& leaf,
                                   const SideFileWrite& side, DZNewFileAt& file, bool& writeFailed)
{
    writeFailed = false;
    const std::string sideName = name + m_sSideFileSuffix;
    const std::string sideLeaf = leaf + m_sSideFileSuffix;
    int error = file.create(folder, NewFileMode());
    if (error != 0)
        return error;
    int writeError = 0;
    const auto fill = [&](int out) {
        return writeError = DZWriteAll(out, side.bytes.data(), side.bytes.size(), nullptr);
    };
    error = WithReplacedFileMode(sideName, folder, sideLeaf, fill)(file.fd());
    writeFailed = writeError != 0;
    return error;
}

bool DZRFLocalFile::RemovedSizeRecord(DZReplacement& replacement)
{
    std::lock_guard<std::mutex> lock(replacement.m_Lock);
    return replacement.m_Removed.count(replacement.m_sObjectName + ".SIZE") != 0;
}

DZReplacedLends DZRFLocalFile::LendsTo(DZReplacement* replacement, const std::string& name) const
{
    if (replacement == nullptr)
        return DZReplacedLends::ModeAndOwner;
    // A piece takes the mode and owner of the file it belongs to, its size record or object
    // (TakeReplacedMode), never of what stands in its place: where no record is there, that is
    // an earlier file's leftover. So is the side file of such a piece, or of a record that is not
    // there.
    const std::string& object = replacement->m_sObjectName;
    if (IsPieceOf(object, name))
        return DZReplacedLends::Nothing;
    const std::string& suffix = m_sSideFileSuffix;
    if (suffix.empty() || !name.ends_with(suffix))
        return DZReplacedLends::ModeAndOwner;
    const std::string sideOf = name.substr(0, name.size() - suffix.size());
    const bool leftover = (sideOf == object + ".SIZE" || IsPieceOf(object, sideOf)) && !ShowsSizeRecord(*replacement);
    return leftover ? DZReplacedLends::Nothing : DZReplacedLends::ModeAndOwner;
}

std::function<int(int)> DZRFLocalFile::WithReplacedFileMode(const std::string& name, int folder,
                                                             const std::string& leaf,
                                                             const std::function<int(int)>& fill)
{
    return [this, replacement = m_pReplacement, name, folder, leaf, fill](int fd) {
        const int error = TakeReplacedMode(fd, replacement.get(), name, folder, leaf);
        return error != 0 ? error : fill(fd);
    };
}

mode_t DZRFLocalFile::NewFileMode() const
{
    const std::shared_ptr<DZReplacement> replacement = m_pReplacement;
    if (!replacement || replacement->m_sCopySource.empty())
        return 0666;
    std::lock_guard<std::mutex> lock(replacement->m_Lock);
    if (!replacement->m_bSourceLookedAt) {
        replacement->m_bSourceLookedAt = true;
        DZFolderBelow folder;
        std::string leaf;
        struct stat status {};
        if (OpenSourceParent(replacement->m_sCopySource, folder, leaf) == 0 &&
            DZStatEntryAt(folder.fd(), leaf, status) == 0 && S_ISREG(status.st_mode))
            replacement->m_oSource = status;
    }
    return replacement->m_oSource ? static_cast<mode_t>(replacement->m_oSource->st_mode & 0777) : 0666;
}

bool DZRFLocalFile::IsCopyOntoItself(const std::string& source, const std::string& destination)
{
    DZFolderBelow sourceFolder;
    DZClosedAtEnd in;
    DZFolderBelow folder;
    std::string leaf;
    return OpenSource(source, sourceFolder, in.fd) == 0 && OpenParentOf(destination, false, folder, leaf) == 0 &&
           IsEntryOf(in.fd, folder.fd(), leaf);
}

bool DZRFLocalFile::CopyRemoteFile(const std::string& source, const std::string& destination,
                                   const std::string& /*storageClass*/)
{
    return CopyObject(source, destination, nullptr);
}

bool DZRFLocalFile::CopyRemoteFileWithSideFile(const std::string& source, const std::string& destination,
                                               SideFileWrite& side)
{
    side.objectPlaced = false;
    return CopyObject(source, destination, &side);
}

bool DZRFLocalFile::CopyObject(const std::string& source, const std::string& destination, SideFileWrite* side)
{
    if (!CheckName("CopyRemoteFile", source) || !CheckName("CopyRemoteFile", destination))
        return false;
    if (m_sFileLocation + source == GetFullName(destination))
        return true;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    // Both are reached without following a link below their root folders; the destination is
    // written as a new file renamed over its name. Another path to the same file is left as it is.
    DZFolderBelow sourceFolder;
    DZFolderBelow folder;
    std::string leaf;
    DZClosedAtEnd in;
    struct stat status {};
    int error = OpenSource(source, sourceFolder, in.fd);
    const DZFolderBelow* failedIn = &sourceFolder;
    std::string failedName = source;
    if (error == 0 && ::fstat(in.fd, &status) != 0)
        error = errno;
    if (error == 0) {
        failedIn = &folder;
        failedName = destination;
        error = OpenParentOf(destination, true, folder, leaf);
    }
    int sideError = 0;
    bool sideWriteFailed = false;
    // A new file takes the source's permission bits under the umask, as cp gives them.
    if (error == 0 && !IsEntryOf(in.fd, folder.fd(), leaf)) {
        const auto copy = [&](int out) { return DZCopyRange(in.fd, 0, static_cast<uint64_t>(status.st_size), out); };
        const std::shared_ptr<DZReplacement> replacement = m_pReplacement;
        const auto filled = WithReplacedFileMode(destination, folder.fd(), leaf, copy);
        error = ReplaceObjectAt(destination, folder.fd(), leaf, filled, status.st_mode & 0777,
                                LendsTo(replacement.get(), destination), side, sideError, sideWriteFailed);
    }
    if (error != 0) {
        std::string text = "CopyRemoteFile() failed to copy file " + source + " to " + destination + ", error = " +
                           std::to_string(error);
        // The number alone does not say which link, or what stood in a file's place.
        if (error == ELOOP || error == kDZNotRegularFile)
            text += ": " + BelowRootReason(error, *failedIn, failedName);
        SetErrorCode(976, text);
        return false;
    }
    if (sideError != 0)
        return FailSideFile(destination, *side, sideError, sideWriteFailed);
    return true;
}
