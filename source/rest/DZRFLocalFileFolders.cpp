// Local-disk store: folders, listings, object information and the multipart emulation.
#include "platform/CJbDirectory.h"
#include "platform/DZFolderBelow.h"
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
    DZFolderBelow folder;
    if (const int error = OpenBelowRoot(name, true, folder)) {
        SetErrorCode(753, "CreateRemoteFolder() failed to create directory " + name + ": " +
                              BelowRootReason(error, folder.link()));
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
    const std::string below = prefix.empty() ? std::string() : prefix + "/";
    // Only folders and regular files are the store's: links, and the work files of writes not
    // yet in place, are left out.
    auto take = [&](const std::string& entry, const struct stat& info) {
        if (S_ISDIR(info.st_mode)) {
            if (m_bListRootFolders) {
                folders.push_back(entry);
                return;
            }
            folders.push_back(m_sRootFolder + "/" + below + entry);
            if (recursive && !GetRemoteFileList(below + entry, infos, folders, true, false))
                result = false;
        } else if (S_ISREG(info.st_mode) && !DZIsReplacementWorkName(entry)) {
            DZRFInfo object;
            object.m_sName = m_sRootFolder + "/" + below + entry;
            object.m_llSize = static_cast<int64_t>(info.st_size);
            object.m_llModifiedTime = static_cast<int64_t>(info.st_mtime);
            infos.push_back(object);
        }
    };
    int error = 0;
    DZFolderBelow folder;
    if (m_bListRootFolders) {
        // Root folders may be links their owner made: they are followed.
        const std::string directory = ToLocalPath(m_sFileLocation);
        CJbDirectory walker;
        if (walker.Open(directory, "*", false)) {
            std::string entry;
            while (walker.GetEntry(entry)) {
                struct stat info {};
                if (::stat((directory + "/" + entry).c_str(), &info) == 0)
                    take(entry, info);
            }
        } else {
            error = errno;
        }
    } else {
        error = OpenBelowRoot(prefix, false, folder);
        if (error == 0)
            error = DZForEachEntryAt(folder.fd(), take);
    }
    if (error != 0) {
        SetErrorCode(IsMissingFileError(error) ? 993 : 976, "GetRemoteFileList() failed to access directory " + prefix +
                                                                ", error: " + BelowRootReason(error, folder.link()));
        return false;
    }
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
    // The folder's own entry is looked at, not followed: a link there is removed itself and
    // nothing it points to. The root folder is the exception, reached as given (it may be a link
    // its owner made, whose folder is emptied). Only a folder the system says is not there is
    // deleted already; one that cannot be looked at (no permission, an I/O error, a link on the
    // way) is a failure.
    const bool rootFolder = ToLocalPath(name).find_first_not_of('/') == std::string::npos;
    DZFolderBelow parent;
    std::string leaf;
    {
        CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
        struct stat info {};
        int error = rootFolder ? OpenRootParent(parent, leaf) : OpenParentOf(name, false, parent, leaf);
        if (error == 0 && rootFolder && ::stat(GetFullName("").c_str(), &info) != 0)
            error = errno;
        else if (error == 0 && !rootFolder)
            error = DZStatEntryAt(parent.fd(), leaf, info);
        if (error != 0) {
            if (IsMissingFileError(error))
                return true;
            return FailFolderAccess(name, error, parent);
        }
        if (S_ISLNK(info.st_mode)) {
            if (::unlinkat(parent.fd(), leaf.c_str(), 0) != 0)
                return FailFolderAccess(name, errno, parent);
            return true;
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
            DZFolderBelow holder;
            std::string inner;
            int error = OpenParentOf(folder.substr(m_sRootFolder.size() + 1), false, holder, inner);
            if (error == 0)
                error = DZRemoveFolderAt(holder.fd(), inner);
            // Gone already (another delete got there first) is as good.
            if (error != 0 && error != ENOENT) {
                FailFolderAccess(name, error, holder);
                LogEventMessage(1, "DeleteRemoteFolder() failed to delete. " + folder);
                return false;
            }
        }
    }
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    if (const int error = DZRemoveFolderAt(parent.fd(), leaf)) {
        FailFolderAccess(name, error, parent);
        LogEventMessage(1, "DeleteRemoteFolder() failed to delete." + name);
        return false;
    }
    return true;
}

int DZRFLocalFile::OpenRootParent(DZFolderBelow& folder, std::string& leaf) const
{
    const std::string path = GetFullName("");
    const size_t end = path.find_last_not_of('/');
    const size_t slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
    if (slash == std::string::npos)
        return folder.openParent(".", path, false, leaf);
    return folder.openParent(path.substr(0, slash + 1), path.substr(slash + 1), false, leaf);
}

// 993 only when the system says nothing is there: any other failure (976), a folder that is
// no folder included, must not read as "not found" to a caller that treats a missing folder as
// deleted.
bool DZRFLocalFile::FailFolderAccess(const std::string& name, int error, const DZFolderBelow& folder)
{
    SetErrorCode(error == ENOENT ? 993 : 976,
                 "DeleteRemoteFolder() failed to access directory " + name + ", error: " +
                     BelowRootReason(error, folder.link()));
    return false;
}

bool DZRFLocalFile::InitMulitpartUpload()
{
    if (!CheckName("InitMulitpartUpload", m_sFileName))
        return false;
    // Every upload starts from a new file: the parts are written in place, and must not land in
    // a file that another name (a hard-linked copy of the store) still holds.
    DZFolderBelow folder;
    std::string leaf;
    if (OpenParentOf(m_sFileName, true, folder, leaf) == 0)
        ::unlinkat(folder.fd(), leaf.c_str(), 0);
    return true;
}

int DZRFLocalFile::OpenMultipartTarget(const char* operation, const std::string& target)
{
    DZFolderBelow folder;
    std::string leaf;
    int error = OpenParentOf(m_sFileName, false, folder, leaf);
    int fd = -1;
    if (error == 0) {
        fd = ::openat(folder.fd(), leaf.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = fd < 0 ? errno : 0;
    }
    // ELOOP with no link met on the way: the target itself is one.
    const std::string& link = error == ELOOP && folder.link().empty() ? m_sFileName : folder.link();
    if (error != 0)
        SetErrorCode(976, std::string(operation) + "() failed to access file " + target + ": " +
                              BelowRootReason(error, link));
    return fd;
}

bool DZRFLocalFile::ExtendTarget(int fd, const std::string& target, unsigned long long end, const char* operation)
{
    DzCriticalSectionLock lock(&m_CriticalSectionCacheMap);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        SetErrorCode(976, "failed to get file size for " + target);
        return false;
    }
    if (static_cast<unsigned long long>(status.st_size) < end && ::ftruncate(fd, static_cast<off_t>(end)) != 0) {
        SetErrorCode(976, std::string(operation) + "() failed to change size for file " + target);
        return false;
    }
    return true;
}

namespace {

// A descriptor closed at the end of its scope.
struct LocalPartTarget {
    int fd;
    ~LocalPartTarget()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Copies `size` bytes from `in` to out through one buffer. 0, or the errno of a failed write;
// a source that fails or ends early sets readFailed instead.
int CopyLocalFileRange(DZFile& in, int out, unsigned long long size, bool& readFailed)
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
        if (const int error = DZWriteAll(out, buffer.get(), got, nullptr))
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
    const LocalPartTarget out{OpenMultipartTarget("UploadSinglePart", target)};
    if (out.fd < 0 || (index > 0 && !ExtendTarget(out.fd, target, start + size, "UploadSinglePart")))
        return false;
    DZFile in;
    if (!localFile.empty() && (in.open(ToLocalPath(localFile).c_str(), DZ_OPEN_READ) != 0 ||
                               in.seek(static_cast<int64_t>(offset)) != 0)) {
        SetErrorCode(976, "UploadSinglePart() failed to access file " + localFile);
        return false;
    }
    if (::lseek(out.fd, static_cast<off_t>(start), SEEK_SET) < 0) {
        SetErrorCode(976, "UploadSinglePart() failed to access file " + target);
        return false;
    }
    bool readFailed = false;
    const int error = localFile.empty() ? DZWriteAll(out.fd, data, static_cast<size_t>(size), nullptr)
                                        : CopyLocalFileRange(in, out.fd, size, readFailed);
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
    const LocalPartTarget out{OpenMultipartTarget("CopySinglePart", target)};
    if (out.fd < 0 || (index > 0 && !ExtendTarget(out.fd, target, targetOffset + size, "CopySinglePart")))
        return false;
    DZFile in;
    if (in.open(sourcePath.c_str(), DZ_OPEN_READ) != 0 || in.seek(static_cast<int64_t>(sourceOffset)) != 0) {
        SetErrorCode(976, "CopySinglePart() failed to access file " + sourcePath);
        return false;
    }
    if (::lseek(out.fd, static_cast<off_t>(targetOffset), SEEK_SET) < 0) {
        SetErrorCode(976, "CopySinglePart() failed to access file " + target);
        return false;
    }
    bool readFailed = false;
    if (const int error = CopyLocalFileRange(in, out.fd, size, readFailed))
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
