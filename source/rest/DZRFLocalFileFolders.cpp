// Local-disk store: folders, listings, object information and the multipart emulation.
#include "platform/CJbDirectory.h"
#include "DZRemoteFile/DZFile.h"
#include "DZRemoteFile/DZRFLocalFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned long long kCopyBufferBytes = 4194304;

}  // namespace

bool DZRFLocalFile::CreateRootFolder(const std::string& /*name*/)
{
    return CreateRemoteFolder("");
}

bool DZRFLocalFile::DeleteRootFolder(const std::string& name)
{
    // Only the object's own root folder is served here.
    if (name != m_sRootFolder) {
        SetErrorCode(976, "DeleteRootFolder() refused folder " + name + ": not the root folder " + m_sRootFolder);
        return false;
    }
    return DeleteRemoteFolder("");
}

bool DZRFLocalFile::GetRootFolderStatus(const std::string& /*name*/, int& status)
{
    return GetRemoteFolderStatus("", status);
}

bool DZRFLocalFile::CreateRemoteFolder(const std::string& name)
{
    if (!CheckName("CreateRemoteFolder", name))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    if (!MakeSurePathExists(GetFullName(name).c_str(), false)) {
        SetErrorCode(753, "CreateRemoteFolder() failed to create directory " + name);
        return false;
    }
    return true;
}

bool DZRFLocalFile::GetRemoteFolderStatus(const std::string& name, int& status)
{
    status = 2;
    if (!CheckName("GetRemoteFolderStatus", name))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    struct stat info {};
    if (::stat(GetFullName(name).c_str(), &info) == 0)
        status = S_ISDIR(info.st_mode) ? 1 : 4;
    return true;
}

bool DZRFLocalFile::GetRemoteFileList(const std::string& prefix, std::vector<DZRFInfo>& infos,
                                      std::vector<std::string>& folders, bool recursive, bool /*flag*/)
{
    if (!CheckName("GetRemoteFileList", prefix))
        return false;
    bool result = true;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    const std::string directory = ToLocalPath(m_bListRootFolders ? m_sFileLocation : GetFullName(prefix));
    CJbDirectory walker;
    if (!walker.Open(directory, "*", false)) {
        const int error = errno;
        SetErrorCode(IsMissingFileError(error) ? 993 : 976,
                     "GetRemoteFileList() failed to access directory " + prefix + ", error: " + std::strerror(error));
        return false;
    }
    const std::string below = prefix.empty() ? std::string() : prefix + "/";
    std::string entry;
    while (walker.GetEntry(entry)) {
        struct stat info {};
        if (::stat((directory + "/" + entry).c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            if (entry == "." || entry == "..")
                continue;
            if (m_bListRootFolders) {
                folders.push_back(entry);
                continue;
            }
            folders.push_back(m_sRootFolder + "/" + below + entry);
            if (recursive && !GetRemoteFileList(below + entry, infos, folders, true, false))
                result = false;
        } else if (S_ISREG(info.st_mode)) {
            DZRFInfo object;
            object.m_sName = m_sRootFolder + "/" + below + entry;
            object.m_llSize = static_cast<int64_t>(info.st_size);
            object.m_llModifiedTime = static_cast<int64_t>(info.st_mtime);
            infos.push_back(object);
        }
    }
    walker.Close();
    return result;
}

bool DZRFLocalFile::GetCloudRemoteFileList(const std::string& prefix, bool flat, std::vector<DZRFInfo>& infos,
                                           std::vector<std::string>& folders, bool flag, unsigned long /*maxCount*/,
                                           bool& more, std::string& /*marker*/)
{
    more = false;
    return GetRemoteFileList(prefix, infos, folders, flat, flag);
}

bool DZRFLocalFile::GetRemoteFileInfo(const std::string& name, DZRFInfo& info)
{
    if (!CheckName("GetRemoteFileInfo", name))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    struct stat status {};
    if (::stat(GetFullName(name).c_str(), &status) != 0) {
        // The code alone changes, through the lock: upload tasks of a file open on this object
        // read it meanwhile.
        const uint64_t code = IsMissingFileError(errno) ? 1005 : 976;
        SetErrorCode(code, std::string(GetLastErrorString()));
        return false;
    }
    info.m_sName = m_sRootFolder + "/" + name;
    info.m_llSize = static_cast<int64_t>(status.st_size);
    info.m_llModifiedTime = static_cast<int64_t>(status.st_mtime);
    return true;
}

bool DZRFLocalFile::DeleteRemoteFolder(const std::string& name)
{
    if (!CheckName("DeleteRemoteFolder", name))
        return false;
    // Only a folder the system says is not there is deleted already; one that cannot be looked
    // at (no permission, an I/O error, a loop of links) is a failure.
    {
        CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
        struct stat info {};
        if (::stat(GetFullName(name).c_str(), &info) != 0) {
            const int error = errno;
            if (IsMissingFileError(error))
                return true;
            return FailFolderAccess(name, error);
        }
    }
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    bool result = GetRemoteFileList(name, objects, folders, true, false);
    for (const DZRFInfo& object : objects) {
        std::string root;
        std::string rest;
        GetRootFolderForRemoteHost(object.m_sName, root, rest);
        if (!DeleteRemoteFile(rest))
            result = false;
    }
    if (!result)
        return false;
    {
        CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
        std::sort(folders.begin(), folders.end(), std::greater<std::string>());
        for (const std::string& folder : folders) {
            if (::rmdir(ToLocalPath(m_sFileLocation + folder).c_str()) != 0) {
                FailFolderAccess(name, errno);
                LogEventMessage(1, "DeleteRemoteFolder() failed to delete. " + folder);
                return false;
            }
        }
    }
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    if (::rmdir(GetFullName(name).c_str()) != 0) {
        FailFolderAccess(name, errno);
        LogEventMessage(1, "DeleteRemoteFolder() failed to delete." + name);
        return false;
    }
    return true;
}

// 993 only when the system says nothing is there: any other failure (976) must not read as
// "not found" to a caller that treats a missing folder as deleted.
bool DZRFLocalFile::FailFolderAccess(const std::string& name, int error)
{
    SetErrorCode(IsMissingFileError(error) ? 993 : 976,
                 "DeleteRemoteFolder() failed to access directory " + name + ", error: " + std::strerror(error));
    return false;
}

bool DZRFLocalFile::InitMulitpartUpload()
{
    if (!CheckName("InitMulitpartUpload", m_sFileName))
        return false;
    const std::string target = GetFullName(m_sFileName);
    MakeSurePathExists(target.c_str(), true);
    CJbUTFOSAPI::unlink(target.c_str());
    return true;
}

bool DZRFLocalFile::ExtendTarget(const std::string& target, unsigned long long end, const char* operation)
{
    DzCriticalSectionLock lock(&m_CriticalSectionCacheMap);
    const int fd = ::open(target.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        SetErrorCode(976, std::string(operation) + "() failed to access file " + target);
        return false;
    }
    struct stat status {};
    bool ok = true;
    if (::fstat(fd, &status) != 0) {
        SetErrorCode(976, "failed to get file size for " + target);
        ok = false;
    } else if (static_cast<unsigned long long>(status.st_size) < end && ::ftruncate(fd, static_cast<off_t>(end)) != 0) {
        SetErrorCode(976, std::string(operation) + "() failed to change size for file " + target);
        ok = false;
    }
    ::close(fd);
    return ok;
}

namespace {

// Copies `size` bytes from `in` to `out` through one buffer. 0, or the errno of a failed write;
// a source that fails or ends early sets readFailed instead.
int CopyLocalFileRange(DZFile& in, DZFile& out, unsigned long long size, bool& readFailed)
{
    readFailed = false;
    if (size == 0)
        return 0;
    std::unique_ptr<char[]> buffer(new char[std::min(size, kCopyBufferBytes)]);
    unsigned long long left = size;
    while (left > 0) {
        size_t got = 0;
        if (in.read(buffer.get(), static_cast<size_t>(std::min(left, kCopyBufferBytes)), &got) != 0 || got == 0) {
            readFailed = true;
            return 0;
        }
        if (const int error = out.write(buffer.get(), got))
            return error;
        left -= got;
    }
    return 0;
}

}  // namespace

// A write that fails (a full disk) says so with the system's reason: no stale error of an
// earlier call may stand for it.
bool DZRFLocalFile::FailWrite(const char* operation, const std::string& target, int error)
{
    SetErrorCode(977, std::string(operation) + "() failed to write file " + target + ": " + std::strerror(error));
    return false;
}

bool DZRFLocalFile::UploadSinglePart(const void* data, const std::string& localFile, int index,
                                     unsigned long long offset, unsigned long long size, const std::string& /*hash*/,
                                     std::string& /*etag*/)
{
    if (!CheckName("UploadSinglePart", m_sFileName))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    const std::string target = GetFullName(m_sFileName);
    const unsigned long long start = static_cast<unsigned long long>(index) * static_cast<unsigned long long>(m_llSubFileSize);
    if (index > 0 && !ExtendTarget(target, start + size, "UploadSinglePart"))
        return false;
    DZFile in;
    if (!localFile.empty() && (in.open(ToLocalPath(localFile).c_str(), DZ_OPEN_READ) != 0 ||
                               in.seek(static_cast<int64_t>(offset)) != 0)) {
        SetErrorCode(976, "UploadSinglePart() failed to access file " + localFile);
        return false;
    }
    DZFile out;
    if (out.open(target.c_str(), DZ_OPEN_READWRITE | DZ_OPEN_CREATE, 0666) != 0 ||
        out.seek(static_cast<int64_t>(start)) != 0) {
        SetErrorCode(976, "UploadSinglePart() failed to access file " + target);
        return false;
    }
    bool readFailed = false;
    const int error = localFile.empty() ? (size == 0 ? 0 : out.write(data, static_cast<size_t>(size)))
                                        : CopyLocalFileRange(in, out, size, readFailed);
    if (error != 0)
        return FailWrite("UploadSinglePart", target, error);
    if (readFailed) {
        SetErrorCode(976, "UploadSinglePart() failed to read file " + localFile);
        return false;
    }
    m_llTotalWriteBytes += static_cast<int64_t>(size);
    return true;
}

bool DZRFLocalFile::CopySinglePart(const std::string& source, int index, unsigned long long sourceOffset,
                                   unsigned long long size, unsigned long long targetOffset, std::string& /*etag*/)
{
    if (!CheckName("CopySinglePart", source) || !CheckName("CopySinglePart", m_sFileName))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    const std::string target = GetFullName(m_sFileName);
    const std::string sourcePath = ToLocalPath(m_sFileLocation + source);
    if (index > 0 && !ExtendTarget(target, targetOffset + size, "CopySinglePart"))
        return false;
    DZFile in;
    if (in.open(sourcePath.c_str(), DZ_OPEN_READ) != 0 || in.seek(static_cast<int64_t>(sourceOffset)) != 0) {
        SetErrorCode(976, "CopySinglePart() failed to access file " + sourcePath);
        return false;
    }
    DZFile out;
    if (out.open(target.c_str(), DZ_OPEN_READWRITE | DZ_OPEN_CREATE, 0666) != 0 ||
        out.seek(static_cast<int64_t>(targetOffset)) != 0) {
        SetErrorCode(976, "CopySinglePart() failed to access file " + target);
        return false;
    }
    bool readFailed = false;
    if (const int error = CopyLocalFileRange(in, out, size, readFailed))
        return FailWrite("CopySinglePart", target, error);
    if (readFailed) {
        SetErrorCode(976, "CopySinglePart() failed to read file " + sourcePath);
        return false;
    }
    m_llTotalWriteBytes += static_cast<int64_t>(size);
    return true;
}

bool DZRFLocalFile::CompleteMulitpart()
{
    if (m_llFilePosition == 0) {
        std::string name = m_sFileName;
        std::string etag;
        return SendRemoteFile(nullptr, "", 0, 0, name, "", 0, etag);
    }
    return true;
}

bool DZRFLocalFile::CleanupMulitpartUpload()
{
    DeleteRemoteFile(m_sFileName);
    return true;
}
