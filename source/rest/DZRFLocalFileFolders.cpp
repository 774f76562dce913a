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
#include <vector>

namespace {

// Tells a stored file from one that replaced it within the same second: a write renames a new
// file over the name, and a write in place moves the time on by nanoseconds, so a copy that
// failed can see that a piece changed although its size and its time in seconds did not.
std::string VersionTag(const struct stat& status)
{
    return std::to_string(status.st_ino) + "-" + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
}

constexpr unsigned long long kCopyBufferBytes = 4194304;

// Whether the entry of folder is a file the store left there itself: the work file of a write
// that died, or a side file (sideSuffix not empty) whose object is not there.
bool IsOwnLeftover(int folder, const std::string& entry, const struct stat& status, const std::string& sideSuffix)
{
    if (!S_ISREG(status.st_mode))
        return false;
    if (DZIsReplacementWorkName(entry))
        return true;
    struct stat object {};
    return !sideSuffix.empty() && entry.size() > sideSuffix.size() && entry.ends_with(sideSuffix) &&
           DZStatEntryAt(folder, entry.substr(0, entry.size() - sideSuffix.size()), object) == ENOENT;
}

// Removes the store's own leftovers from the folder open as folder: 0 or an errno.
int RemoveOwnLeftovers(int folder, const std::string& sideSuffix)
{
    std::vector<std::string> leftovers;
    int error = DZForEachEntryAt(folder, [&](const std::string& entry, const struct stat& status) {
        if (IsOwnLeftover(folder, entry, status, sideSuffix))
            leftovers.push_back(entry);
    });
    for (const std::string& entry : leftovers)
        if (error == 0 && ::unlinkat(folder, entry.c_str(), 0) != 0 && errno != ENOENT)
            error = errno;
    return error;
}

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
        // A link on the way is refused as below every call; anything else left no folder.
        SetErrorCode(error == ELOOP ? 976 : 753, "CreateRemoteFolder() failed to create directory " + name + ": " +
                                                      BelowRootReason(error, folder, name));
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
    int error = 0;
    if (ToLocalPath(name).find_first_not_of('/') == std::string::npos) {
        // The root folder is reached as given.
        error = ::stat(GetFullName("").c_str(), &info) == 0 ? 0 : errno;
    } else {
        DZFolderBelow folder;
        std::string leaf;
        error = OpenParentOf(name, false, folder, leaf);
        if (error == ELOOP) {
            SetErrorCode(LocalFailureCode(error, 976), "GetRemoteFolderStatus() failed to access " + name + ": " +
                                  BelowRootReason(error, folder, name));
            return false;
        }
        if (error == 0)
            error = DZStatEntryAt(folder.fd(), DZWithoutTrailingSeparators(leaf), info);
    }
    // A link there is something that is not a folder.
    if (error == 0)
        status = S_ISDIR(info.st_mode) ? 1 : 4;
    return true;
}

bool DZRFLocalFile::GetRemoteFileList(const std::string& prefix, std::vector<DZRFInfo>& infos,
                                      std::vector<std::string>& folders, bool recursive, bool /*flag*/)
{
    if (!CheckName("GetRemoteFileList", prefix))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    if (m_bListRootFolders)
        return ListRootFolders(prefix, infos, folders);

    // Each folder below is opened from its parent's descriptor without following a link, so what
    // is listed is what was found, whatever another user swaps in meanwhile. A folder that cannot
    // be read as one is a failure: a listing that stops part-way is never the whole list.
    DZFolderBelow top;
    if (const int error = OpenBelowRoot(prefix, false, top)) {
        SetErrorCode(error == ENOENT ? 993 : LocalFailureCode(error, 976), "GetRemoteFileList() failed to access directory " + prefix +
                                                      ", error: " + BelowRootReason(error, top, prefix));
        return false;
    }
    struct Pending {
        std::shared_ptr<DZClosedAtEnd> parent;  // the folder that holds it
        std::string name;
        std::string path;  // below the root folder
    };
    std::vector<Pending> pending;
    auto current = std::make_shared<DZClosedAtEnd>(top.release());
    std::string path = DZWithoutTrailingSeparators(ToLocalPath(prefix));
    while (true) {
        std::vector<Pending> inner;
        const int error = DZForEachEntryAt(current->fd, [&](const std::string& entry, const struct stat& info) {
            const std::string below = path.empty() ? entry : path + "/" + entry;
            if (S_ISDIR(info.st_mode)) {
                folders.push_back(m_sRootFolder + "/" + below);
                if (recursive)
                    inner.push_back({current, entry, below});
            } else if (S_ISREG(info.st_mode) && !DZIsReplacementWorkName(entry)) {
                // Only folders and regular files are the store's: links, FIFOs, devices and the
                // work files of writes not yet in place are left out.
                DZRFInfo object;
                object.m_sName = m_sRootFolder + "/" + below;
                object.m_llSize = static_cast<int64_t>(info.st_size);
                object.m_llModifiedTime = static_cast<int64_t>(info.st_mtime);
                object.m_sETag = VersionTag(info);
                infos.push_back(object);
            }
        });
        if (error != 0) {
            SetErrorCode(LocalFailureCode(error, 976), "GetRemoteFileList() failed to access directory " + path +
                                  ", error: " + DZBelowRootErrorText(error));
            return false;
        }
        // Depth first: the folders of this level next, in the order found.
        pending.insert(pending.end(), std::make_move_iterator(inner.rbegin()), std::make_move_iterator(inner.rend()));
        current.reset();
        while (!current && !pending.empty()) {
            Pending next = std::move(pending.back());
            pending.pop_back();
            const int fd = ::openat(next.parent->fd, next.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                current = std::make_shared<DZClosedAtEnd>(fd);
            } else if (const int error = errno; error != ENOENT) {
                // ENOTDIR: a link or file was swapped in for the folder. Removed meanwhile (ENOENT)
                // leaves nothing to list.
                const std::string reason = error == ENOTDIR ? "no longer a folder" : DZBelowRootErrorText(error);
                SetErrorCode(LocalFailureCode(error, 976),
                             "GetRemoteFileList() failed to access directory " + next.path + ", error: " + reason);
                return false;
            }
            path = std::move(next.path);
        }
        if (!current)
            return true;
    }
}

bool DZRFLocalFile::ListRootFolders(const std::string& prefix, std::vector<DZRFInfo>& infos,
                                    std::vector<std::string>& folders)
{
    // Root folders may be links their owner made: they are followed.
    const std::string directory = ToLocalPath(m_sFileLocation);
    CJbDirectory walker;
    if (!walker.Open(directory, "*", false)) {
        const int error = errno;
        SetErrorCode(IsMissingFileError(error) ? 993 : LocalFailureCode(error, 976),
                     "GetRemoteFileList() failed to access directory " + prefix +
                         ", error: " + DZBelowRootErrorText(error));
        return false;
    }
    std::string entry;
    while (walker.GetEntry(entry)) {
        struct stat info {};
        if (::stat((directory + "/" + entry).c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            folders.push_back(entry);
        } else if (S_ISREG(info.st_mode)) {
            DZRFInfo object;
            object.m_sName = m_sRootFolder + "/" + entry;
            object.m_llSize = static_cast<int64_t>(info.st_size);
            object.m_llModifiedTime = static_cast<int64_t>(info.st_mtime);
            object.m_sETag = VersionTag(info);
            infos.push_back(object);
        }
    }
    return true;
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
    DZFolderBelow folder;
    std::string leaf;
    int error = 0;
    // A name ending in a separator asks for the folder of that name.
    const bool folderAsked = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (ToLocalPath(name).find_first_not_of('/') == std::string::npos) {
        // The root folder is reached as given.
        error = ::stat(GetFullName("").c_str(), &status) == 0 ? 0 : errno;
    } else {
        error = OpenParentOf(name, false, folder, leaf);
        if (error == 0)
            error = DZStatEntryAt(folder.fd(), DZWithoutTrailingSeparators(leaf), status);
        if (error == 0 && S_ISLNK(status.st_mode))
            error = ELOOP;
        else if (error == 0 && folderAsked && !S_ISDIR(status.st_mode))
            error = ENOENT;
        else if (error == 0 && !S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            error = kDZNotRegularFile;
    }
    if (error != 0) {
        // Upload tasks of a file open on this object read the error meanwhile: it is set through
        // the lock, the text of "not found" left as it was.
        if (IsMissingFileError(error))
            SetErrorCode(1005, std::string(GetLastErrorString()));
        else
            SetErrorCode(LocalFailureCode(error, 976), "GetRemoteFileInfo() failed to access " + GetFullName(name) + ": " +
                                  BelowRootReason(error, folder, name));
        return false;
    }
    info.m_sName = m_sRootFolder + "/" + name;
    info.m_llSize = static_cast<int64_t>(status.st_size);
    info.m_llModifiedTime = static_cast<int64_t>(status.st_mtime);
    info.m_sETag = VersionTag(status);
    return true;
}

bool DZRFLocalFile::DeleteRemoteFolder(const std::string& name)
{
    if (!CheckName("DeleteRemoteFolder", name))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    // Removed as `rm -r` removes: every folder below is opened from its parent's descriptor
    // without following a link, and read and emptied through it, so a path is never resolved
    // twice. A link is removed itself and nothing it points to. The root folder is the exception,
    // reached as given (it may be a link its owner made, whose folder is emptied). Only a folder
    // the system says is not there is deleted already; anything that stays is a failure that
    // names it.
    const std::string folderName = DZWithoutTrailingSeparators(ToLocalPath(name));
    DZFolderBelow parent;
    std::string leaf;
    std::string stays;  // below the root folder
    int error = 0;
    if (folderName.empty()) {
        error = OpenRootParent(parent, leaf);
        const DZClosedAtEnd root(error == 0 ? ::open(GetFullName("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
        if (error == 0 && root.fd < 0)
            error = errno;
        if (error == 0 && (error = DZEmptyFolderAt(root.fd, stays)) == 0 &&
            (error = DZRemoveTreeAt(parent.fd(), leaf, stays)) != 0 && !stays.empty())
            stays = ".";
    } else {
        error = OpenParentOf(folderName, false, parent, leaf);
        if (error == 0 && (error = DZRemoveTreeAt(parent.fd(), leaf, stays)) != 0 && !stays.empty())
            stays = folderName.substr(0, folderName.size() - leaf.size()) + stays;
    }
    // Only what was looked up by name may be missing; a walk's surprise names what stays.
    if (error == 0 || (IsMissingFileError(error) && stays.empty()))
        return true;
    std::string reason = BelowRootReason(error, parent, folderName);
    if (!stays.empty())
        reason = (stays == "." ? "the root folder" : stays) + " stays (" +
                 (error == ENOTDIR ? std::string("not a folder") : reason) + "), with what was not reached yet";
    SetErrorCode(LocalFailureCode(error, 976), "DeleteRemoteFolder() failed to access directory " + name + ", error: " + reason);
    LogEventMessage(1, "DeleteRemoteFolder() failed to delete." + name);
    return false;
}

bool DZRFLocalFile::DeleteEmptyRemoteFolder(const std::string& name)
{
    if (!CheckName("DeleteEmptyRemoteFolder", name))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    // The folder is read through a descriptor of its own, and removed by its name in its
    // parent's, as rmdir removes: the system refuses to remove a folder that holds anything,
    // whatever came after the caller's listing. The root folder is reached as given.
    const std::string folderName = DZWithoutTrailingSeparators(ToLocalPath(name));
    DZFolderBelow parent;
    std::string leaf;
    DZClosedAtEnd folder;
    int error = folderName.empty() ? OpenRootParent(parent, leaf) : OpenParentOf(folderName, false, parent, leaf);
    const bool gone = IsMissingFileError(error);
    if (error == 0) {
        folder.fd = folderName.empty()
                        ? ::open(GetFullName("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : ::openat(parent.fd(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder.fd < 0)
            error = errno;
    }
    if (error == 0)
        error = RemoveOwnLeftovers(folder.fd, m_sSideFileSuffix);
    struct stat entry {};
    if (error == 0 && (error = DZStatEntryAt(parent.fd(), leaf, entry)) == 0) {
        if (folderName.empty() && S_ISLNK(entry.st_mode)) {
            // A root folder its owner made as a link goes as the link, once the folder it names
            // is empty.
            bool holdsAnything = false;
            error = DZForEachEntryAt(folder.fd, [&holdsAnything](const std::string&, const struct stat&) {
                holdsAnything = true;
            });
            if (error == 0)
                error = holdsAnything ? ENOTEMPTY : ::unlinkat(parent.fd(), leaf.c_str(), 0) == 0 ? 0 : errno;
        } else if (::unlinkat(parent.fd(), leaf.c_str(), AT_REMOVEDIR) != 0) {
            error = errno;
        }
    }
    // Not there, as the folder or its parents were looked up or at the removal: removed already.
    if (error == 0 || gone || error == ENOENT)
        return true;
    const std::string shown = m_sRootFolder + (folderName.empty() ? "" : "/" + folderName);
    if (error == ENOTEMPTY || error == EEXIST)
        SetErrorCode(44046, "DeleteEmptyRemoteFolder() - folder not empty - folder " + shown +
                                " holds more than the store's own leftovers");
    else
        SetErrorCode(LocalFailureCode(error, 976), "DeleteEmptyRemoteFolder() failed to delete folder " + shown + ": " +
                              BelowRootReason(error, parent, folderName));
    LogEventMessage(1, GetLastErrorText());
    return false;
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

bool DZRFLocalFile::InitMulitpartUpload()
{
    if (!CheckName("InitMulitpartUpload", m_sFileName))
        return false;
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    // The parts go into a new file made now in the object's folder and reached only by its
    // descriptor: the object stays as it was until the completion puts the new file in its place,
    // and no part lands in a file someone links or renames to the object's name meanwhile.
    auto upload = std::make_unique<DZNewFileAt>();
    DZFolderBelow folder;
    std::string leaf;
    int error = OpenParentOf(m_sFileName, true, folder, leaf);
    if (error == 0)
        error = upload->create(folder.fd(), NewFileMode());
    std::unique_lock<std::shared_mutex> lock(m_UploadLock);
    m_pUpload.reset();
    if (error != 0) {
        SetErrorCode(976, "InitMulitpartUpload() failed to access file " + GetFullName(m_sFileName) + ": " +
                              BelowRootReason(error, folder, m_sFileName));
        return false;
    }
    m_pUpload = std::move(upload);
    m_sUploadName = m_sFileName;
    m_sUploadLeaf = leaf;
    return true;
}

int DZRFLocalFile::UploadDescriptor(const char* operation, const std::string& target)
{
    if (m_pUpload && m_sUploadName == m_sFileName)
        return m_pUpload->fd();
    SetErrorCode(976, std::string(operation) + "() failed to access file " + target + ": no upload of it was started");
    return -1;
}

bool DZRFLocalFile::IsUploadOf(const std::string& name) const
{
    std::shared_lock<std::shared_mutex> lock(m_UploadLock);
    return m_pUpload && m_sUploadName == name;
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

// Copies `size` bytes of `in` from offset on into out at outOffset through one buffer. 0, or the
// errno of a failed write; a source that fails or ends early sets readFailed instead.
int CopyLocalFileRange(int in, unsigned long long offset, int out, unsigned long long outOffset,
                       unsigned long long size, bool& readFailed)
{
    readFailed = false;
    if (size == 0)
        return 0;
    std::unique_ptr<char[]> buffer(new char[std::min(size, kCopyBufferBytes)]);
    for (unsigned long long done = 0; done < size;) {
        size_t got = 0;
        if (DZReadAllAt(in, static_cast<int64_t>(offset + done), buffer.get(),
                        static_cast<size_t>(std::min(size - done, kCopyBufferBytes)), &got) != 0 ||
            got == 0) {
            readFailed = true;
            return 0;
        }
        if (const int error = DZWriteAllAt(out, static_cast<int64_t>(outOffset + done), buffer.get(), got, nullptr))
            return error;
        done += got;
    }
    return 0;
}

}  // namespace

// A write that fails (a full disk) says so with the system's reason: no stale error of an
// earlier call may stand for it.
bool DZRFLocalFile::FailWrite(const char* operation, const std::string& target, int error)
{
    SetErrorCode(977,
                 std::string(operation) + "() failed to write file " + target + ": " + DZBelowRootErrorText(error));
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
    std::shared_lock<std::shared_mutex> upload(m_UploadLock);
    const int out = UploadDescriptor("UploadSinglePart", target);
    if (out < 0 || (index > 0 && !ExtendTarget(out, target, start + size, "UploadSinglePart")))
        return false;
    // The staging file is the engine's own, outside the store.
    const DZClosedAtEnd in(localFile.empty() ? -1 : ::open(ToLocalPath(localFile).c_str(), O_RDONLY | O_CLOEXEC));
    if (!localFile.empty() && in.fd < 0) {
        SetErrorCode(976, "UploadSinglePart() failed to access file " + localFile);
        return false;
    }
    bool readFailed = false;
    const int error = localFile.empty()
                          ? DZWriteAllAt(out, static_cast<int64_t>(start), data, static_cast<size_t>(size), nullptr)
                          : CopyLocalFileRange(in.fd, offset, out, start, size, readFailed);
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
    std::shared_lock<std::shared_mutex> upload(m_UploadLock);
    const int out = UploadDescriptor("CopySinglePart", target);
    if (out < 0 || (index > 0 && !ExtendTarget(out, target, targetOffset + size, "CopySinglePart")))
        return false;
    DZFolderBelow sourceFolder;
    DZClosedAtEnd in;
    if (const int error = OpenSource(source, sourceFolder, in.fd)) {
        SetErrorCode(976, "CopySinglePart() failed to access file " + sourcePath + ": " +
                              BelowRootReason(error, sourceFolder, source));
        return false;
    }
    bool readFailed = false;
    if (const int error = CopyLocalFileRange(in.fd, sourceOffset, out, targetOffset, size, readFailed))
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
    return CompleteUpload(nullptr);
}

bool DZRFLocalFile::CompleteMulitpartWithSideFile(SideFileWrite& side)
{
    side.objectPlaced = false;
    return CompleteUpload(&side);
}

bool DZRFLocalFile::CompleteUpload(SideFileWrite* side)
{
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    const std::string target = GetFullName(m_sFileName);
    std::unique_lock<std::shared_mutex> lock(m_UploadLock);
    if (!m_pUpload || m_sUploadName != m_sFileName) {
        SetErrorCode(976, "CompleteMulitpart() failed to access file " + target + ": no upload of it was started");
        return false;
    }
    // What the parts wrote is the object, the empty one when nothing was written; a record
    // removed before it hands its mode on, as to every file written in its place.
    const std::unique_ptr<DZNewFileAt> upload = std::move(m_pUpload);
    const std::shared_ptr<DZReplacement> replacement = m_pReplacement;
    int error = TakeReplacedMode(upload->fd(), replacement.get(), m_sFileName, upload->folder(), m_sUploadLeaf);
    // The side file is written before either takes its name: a full disk refuses the pair, and
    // the object and side file there stay as they were.
    DZNewFileAt sideFile;
    int sideError = 0;
    bool sideWriteFailed = false;
    if (error == 0 && side != nullptr)
        sideError = PrepareSideFile(m_sFileName, upload->folder(), m_sUploadLeaf, *side, sideFile, sideWriteFailed);
    if (error == 0 && sideError == 0)
        error = upload->place(m_sUploadLeaf, LendsTo(replacement.get(), m_sFileName));
    if (error != 0) {
        SetErrorCode(977, "CompleteMulitpart() failed to write file " + target + ": " + DZBelowRootErrorText(error));
        return false;
    }
    if (sideError == 0 && side != nullptr)
        sideError = PlaceSideFile(m_sFileName, m_sUploadLeaf, *side, sideFile);
    if (sideError != 0)
        return FailSideFile(m_sFileName, *side, sideError, sideWriteFailed);
    return true;
}

bool DZRFLocalFile::CleanupMulitpartUpload()
{
    // Only the upload's file goes: the object stays as it was, as after a write that dies.
    DiscardUpload();
    return true;
}

bool DZRFLocalFile::CloseFile()
{
    const bool closed = DZRESTBaseRemoteFile::CloseFile();
    DiscardUpload();
    return closed;
}

void DZRFLocalFile::DiscardUpload()
{
    CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), true);
    std::unique_lock<std::shared_mutex> lock(m_UploadLock);
    m_pUpload.reset();
}
