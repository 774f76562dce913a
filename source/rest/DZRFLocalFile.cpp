// Local-disk store: set-up, paths and object transfer.
#include "DZRemoteFile/DZRFLocalFile.h"

#include "DZRemoteFile/DZFile.h"
#include "platform/DZPlatformInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
    return error == ENOENT || error == ENOTDIR;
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
    // are checked here again, so that no path leaves the base directory or aliases a file.
    return RefuseDotSegments(operation, m_sRootFolder) && RefuseDotSegments(operation, name);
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
    if (!localFile.empty()) {
        uint64_t code = 0;
        std::string text;
        if (!SendFile(localFile, offset, length, const_cast<std::string&>(path), code, text)) {
            SetErrorCode(code, text);
            return false;
        }
        m_llTotalWriteBytes += static_cast<int64_t>(length);
        return true;
    }
    FILE* file = std::fopen(ToLocalPath(path).c_str(), "wb+");
    if (file == nullptr) {
        SetErrorCode(977, "SendRemoteFile() failed to create file " + path);
        LogEventMessage(1, "SendRemoteFile() failed to create file.");
        return false;
    }
    size_t written = length > 0 ? std::fwrite(buffer, 1, static_cast<size_t>(length), file) : 0;
    int error = written != length ? errno : 0;
    // A write the buffered layer accepted may still fail when it reaches the disk.
    if (std::fclose(file) != 0 && written == length) {
        written = 0;
        error = errno;
    }
    if (written != length) {
        SetErrorCode(767, "SendRemoteFile() failed to write file " + path + ", tried to write " +
                              std::to_string(length) + " bytes but returned " + std::to_string(written) + ": " +
                              OsReason(error != 0 ? error : EIO));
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
    const std::string path = GetFullName(name);
    const int error = CJbUTFOSAPI::unlink(path.c_str());
    if (error != 0 && !IsMissingFileError(error)) {
        SetErrorCode(976, "DeleteRemoteFile() failed to delete file " + path + ": " + OsReason(error));
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    return true;
}

bool DZRFLocalFile::CopyRemoteFile(const std::string& source, const std::string& destination,
                                   const std::string& /*storageClass*/)
{
    if (!CheckName("CopyRemoteFile", source) || !CheckName("CopyRemoteFile", destination))
        return false;
    if (m_sFileLocation + source == GetFullName(destination))
        return true;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    const std::string target = GetFullName(destination);
    const std::string from = ToLocalPath(m_sFileLocation + source);
    MakeSurePathExists(target.c_str(), true);
    // The error number is that of the call that failed; another path to the same file (a class
    // change written as "R/./a") is left as it is.
    struct stat status {};
    const int error = ::stat(from.c_str(), &status) != 0
                          ? errno
                          : DZCopyFileRange(from, 0, static_cast<uint64_t>(status.st_size), target, 0666);
    if (error != 0) {
        SetErrorCode(976, "CopyRemoteFile() failed to copy file " + source + " to " + destination +
                              ", error = " + std::to_string(error));
        return false;
    }
    return true;
}
