// Local-disk store: set-up, paths and object transfer.
#include "DZRemoteFile/DZRFLocalFile.h"

#include "DZRemoteFile/DZFile.h"
#include "platform/DZFolderBelow.h"
#include "platform/DZPlatformInfo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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
    return std::string(std::strerror(error));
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
    // A name longer than the file system holds cannot be there.
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
}

int DZRFLocalFile::OpenBelowRoot(const std::string& name, bool create, DZFolderBelow& folder) const
{
    // Reached step by step, a longer path could be made, but not read by its name.
    if (GetFullName(name).size() >= PATH_MAX)
        return ENAMETOOLONG;
    return folder.open(GetFullName(""), ToLocalPath(name), create);
}

int DZRFLocalFile::OpenParentOf(const std::string& name, bool create, DZFolderBelow& folder, std::string& leaf) const
{
    if (GetFullName(name).size() >= PATH_MAX)
        return ENAMETOOLONG;
    const int error = folder.openParent(GetFullName(""), ToLocalPath(name), create, leaf);
    // No name is the root folder itself, which is no object.
    return error == 0 && leaf.empty() ? EISDIR : error;
}

std::string DZRFLocalFile::BelowRootReason(int error, const std::string& link)
{
    if (error == ELOOP && !link.empty())
        return link + " is a link, which the store does not follow below its root folder";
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
    if (!CheckName("SendRemoteFile", name))
        return false;
    const std::string path = m_sFileLocation + m_sRootFolder + "/" + name;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    if (localFile.empty())
        return WriteFromMemory(buffer, length, name, false);
    // No link there is written through, and a hard-linked copy of the store keeps its bytes.
    DZFolderBelow folder;
    std::string leaf;
    const int in = ::open(ToLocalPath(localFile).c_str(), O_RDONLY | O_CLOEXEC);
    int error = in < 0 ? errno : OpenParentOf(name, true, folder, leaf);
    // Staging that already placed the bytes in the target is the same file: nothing to do.
    if (error == 0 && !IsEntryOf(in, folder.fd(), leaf))
        error = DZWriteFileAt(folder.fd(), leaf, [&](int out) { return DZCopyRange(in, offset, length, out); });
    if (in >= 0)
        ::close(in);
    if (error != 0) {
        SetErrorCode(977, "SendRemoteFile() failed to write file " + path + ": " + BelowRootReason(error, folder.link()));
        return false;
    }
    m_llTotalWriteBytes += static_cast<int64_t>(length);
    return true;
}

bool DZRFLocalFile::ReplaceRemoteFile(const std::string& name, const std::string& bytes)
{
    if (!CheckName("SendRemoteFile", name))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    return WriteFromMemory(bytes.data(), bytes.size(), name, true);
}

bool DZRFLocalFile::WriteFromMemory(const void* buffer, unsigned long long length, const std::string& name,
                                    bool whole)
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
    int error = OpenParentOf(name, false, folder, leaf);
    if (error == 0)
        error = whole ? DZReplaceFileAt(folder.fd(), leaf, fill) : DZWriteFileAt(folder.fd(), leaf, fill);
    if (writeError != 0) {
        SetErrorCode(767, "SendRemoteFile() failed to write file " + path + ", tried to write " +
                              std::to_string(length) + " bytes but returned " + std::to_string(written) + ": " +
                              OsReason(writeError));
        return false;
    }
    if (error != 0) {
        SetErrorCode(977, "SendRemoteFile() failed to create file " + path + ": " +
                              BelowRootReason(error, folder.link()));
        LogEventMessage(1, "SendRemoteFile() failed to create file.");
        return false;
    }
    m_llTotalWriteBytes += static_cast<int64_t>(length);
    return true;
}

bool DZRFLocalFile::ReadFile(const std::string& path, long long offset, void* buffer, long long length,
                             long long& bytesRead, uint64_t& errorCode, std::string& errorText)
{
    bytesRead = 0;
    DZFile file;
    bool ok = false;
    int error = file.open(ToLocalPath(path).c_str(), DZ_OPEN_READ);
    if (error != 0) {
        errorCode = IsMissingFileError(error) ? 1005 : 976;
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
    uint64_t code = 0;
    std::string text;
    if (localFile.empty()) {
        if (!ReadFile(path, offset, buffer, length, bytesRead, code, text)) {
            SetErrorCode(code, text);
            return false;
        }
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
        long long got = 0;
        ok = ReadFile(path, position, piece.get(), pieceSize, got, code, text);
        if (!ok) {
            SetErrorCode(code, text);
            break;
        }
        size_t written = 0;
        ok = got > 0 && out.write(piece.get(), static_cast<size_t>(got), &written) == 0 && written >= 1;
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
    // A link is removed itself; a name below a link is not the store's to remove.
    DZFolderBelow folder;
    std::string leaf;
    int error = OpenParentOf(name, false, folder, leaf);
    if (error == 0 && ::unlinkat(folder.fd(), leaf.c_str(), 0) != 0)
        error = errno;
    if (error != 0 && !IsMissingFileError(error)) {
        SetErrorCode(976, "DeleteRemoteFile() failed to delete file " + GetFullName(name) + ": " +
                              BelowRootReason(error, folder.link()));
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    return true;
}

bool DZRFLocalFile::IsCopyOntoItself(const std::string& source, const std::string& destination)
{
    DZFolderBelow folder;
    std::string leaf;
    const int in = ::open(ToLocalPath(m_sFileLocation + source).c_str(), O_RDONLY | O_CLOEXEC);
    const bool same =
        in >= 0 && OpenParentOf(destination, false, folder, leaf) == 0 && IsEntryOf(in, folder.fd(), leaf);
    if (in >= 0)
        ::close(in);
    return same;
}

bool DZRFLocalFile::CopyRemoteFile(const std::string& source, const std::string& destination,
                                   const std::string& /*storageClass*/)
{
    if (!CheckName("CopyRemoteFile", source) || !CheckName("CopyRemoteFile", destination))
        return false;
    if (m_sFileLocation + source == GetFullName(destination))
        return true;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    // The source may be reached through links (it is read); the destination is written as a new
    // file renamed over its name. Another path to the same file is left as it is.
    DZFolderBelow folder;
    std::string leaf;
    const int in = ::open(ToLocalPath(m_sFileLocation + source).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    int error = in < 0 || ::fstat(in, &status) != 0 ? errno : OpenParentOf(destination, true, folder, leaf);
    if (error == 0 && !IsEntryOf(in, folder.fd(), leaf))
        error = DZReplaceFileAt(folder.fd(), leaf, [&](int out) {
            return DZCopyRange(in, 0, static_cast<uint64_t>(status.st_size), out);
        });
    if (in >= 0)
        ::close(in);
    if (error != 0) {
        std::string text = "CopyRemoteFile() failed to copy file " + source + " to " + destination +
                           ", error = " + std::to_string(error);
        if (error == ELOOP && !folder.link().empty())
            text += ": " + BelowRootReason(error, folder.link());
        SetErrorCode(976, text);
        return false;
    }
    return true;
}
