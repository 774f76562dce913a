#include "platform/DZFolderBelow.h"

#include "DZRemoteFile/DZFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace {

// A work name ends in ".FOLDER", which the library gives no file of its own; the local stores
// refuse it as the name of a user's file.
constexpr std::string_view kWorkPrefix = ".DZRF_new_";
constexpr std::string_view kWorkSuffix = ".FOLDER";
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Cleared once openat2 is found missing (an older kernel) or refused (a seccomp filter).
std::atomic<bool> gOpenat2Usable{true};
// Cleared once a nameless file could not be given a name (no /proc, no right to link by
// descriptor): from then on new files get a work name from the start.
std::atomic<bool> gNamelessUsable{true};

int OpenBeneath(int from, const std::string& relative)
{
    struct open_how how {};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, from, relative.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        gOpenat2Usable = false;
    return fd < 0 ? -1 : static_cast<int>(fd);
}

// Calls visit for each segment of a '/'-separated path, empty ones skipped; false as soon as
// visit says so.
template <typename Visit>
bool EachSegment(std::string_view path, Visit visit)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start && !visit(path.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

std::string NextWorkName()
{
    static std::atomic<unsigned long long> sequence{std::random_device{}()};
    char name[64];
    std::snprintf(name, sizeof name, "%.*s%x_%llx%.*s", static_cast<int>(kWorkPrefix.size()), kWorkPrefix.data(),
                  static_cast<unsigned>(::getpid()), ++sequence, static_cast<int>(kWorkSuffix.size()),
                  kWorkSuffix.data());
    return name;
}

// Calls visit with a descriptor of the folder and the name of each entry but "." and "..",
// until it returns an errno. 0 or an errno, also when the folder could not be read to its end.
int EachName(int folder, const std::function<int(int fd, const char* name)>& visit)
{
    // A folder opened for its path only is read through a descriptor of its own.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* entries = ::fdopendir(fd);
    if (entries == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    while (error == 0) {
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            error = visit(fd, entry->d_name);
    }
    ::closedir(entries);
    return error;
}

// The names in the folder open as folder, read whole before anything in it is removed.
int ReadNames(int folder, std::vector<std::string>& names)
{
    return EachName(folder, [&names](int, const char* name) {
        names.emplace_back(name);
        return 0;
    });
}

int CloseChecked(int fd, int error)
{
    // A file system may report a failed write only when the file is closed.
    if (::close(fd) != 0 && error == 0)
        return errno;
    return error;
}

// What a replacement keeps of the regular file it replaces: its permission bits, and its owner
// and group where the process may set them, unless it is to lend nothing. A link or anything else
// hands nothing on.
struct KeptAttributes {
    bool kept = false;
    struct stat old {};

    KeptAttributes(int folder, const std::string& name, DZReplacedLends lends)
    {
        kept = lends == DZReplacedLends::ModeAndOwner &&
               ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    }
    int applyTo(int fd) const { return kept ? DZTakeModeAndOwner(fd, old) : 0; }
};

// Gives the nameless file fd the name `name` in folder: 0, EEXIST when the name is taken, EAGAIN
// when nameless files cannot be linked here at all, or the errno of the failure.
int LinkNameless(int fd, int folder, const char* name)
{
    if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT)
        return errno == EPERM ? EAGAIN : errno;
    // ENOENT also says that the process may not link by descriptor: /proc takes it there.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int error = errno;
    return error == EPERM || (error == ENOENT && ::access("/proc/self/fd", F_OK) != 0) ? EAGAIN : error;
}

// Puts the nameless file in `name`'s place: directly while the name is free, else under a work
// name for the moment of the rename over it. 0, EAGAIN when it cannot be linked at all, or the
// errno of the failure.
int PlaceNameless(int fd, int folder, const std::string& name)
{
    int error = LinkNameless(fd, folder, name.c_str());
    if (error != EEXIST)
        return error;
    std::string work;
    do {
        work = NextWorkName();
        error = LinkNameless(fd, folder, work.c_str());
    } while (error == EEXIST);
    if (error != 0)
        return error;
    if (::renameat(folder, work.c_str(), folder, name.c_str()) != 0) {
        error = errno;
        ::unlinkat(folder, work.c_str(), 0);
    }
    return error;
}

// Makes a new file with a work name and mode (less the umask) in folder: its descriptor, or -1
// with errno set.
int CreateWorkNamed(int folder, std::string& work, mode_t mode)
{
    int fd = -1;
    do {
        work = NextWorkName();
        fd = ::openat(folder, work.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0)
        work.clear();
    return fd;
}

// Rewrites a regular file that has no other name in place. Looked at before it is opened, so that
// no device or pipe is ever opened, and again once open, so that it is still that file. EAGAIN
// when the name holds anything else (nothing, a link, a file with other names, a folder).
int RewriteSoleName(int folder, const std::string& name, const std::function<int(int)>& fill)
{
    struct stat before {};
    if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
        before.st_nlink != 1)
        return EAGAIN;
    int fd = -1;
    if (DZOpenFileAt(folder, name, O_WRONLY, fd) != 0)
        return EAGAIN;
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino || now.st_nlink != 1) {
        ::close(fd);
        return EAGAIN;
    }
    int error = ::ftruncate(fd, 0) == 0 ? 0 : errno;
    if (error == 0)
        error = fill(fd);
    return CloseChecked(fd, error);
}

}  // namespace

DZFolderBelow::~DZFolderBelow()
{
    close();
}

DZClosedAtEnd::~DZClosedAtEnd()
{
    if (fd >= 0)
        ::close(fd);
}

std::string DZWithoutTrailingSeparators(const std::string& name)
{
    const size_t end = name.find_last_not_of('/');
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

int DZFolderBelow::release()
{
    const int fd = m_iFd;
    m_iFd = -1;
    return fd;
}

void DZFolderBelow::close()
{
    if (m_iFd >= 0)
        ::close(m_iFd);
    m_iFd = -1;
}

int DZFolderBelow::open(const std::string& base, const std::string& relative, bool create)
{
    close();
    m_sLink.clear();
    const bool belowOnly = EachSegment(relative, [](std::string_view segment) {
        return segment != "." && segment != "..";
    });
    if (!belowOnly)
        return EINVAL;
    int root = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0 && errno == ENOENT && create && DZMakeSurePathExists(base.c_str(), false))
        root = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return errno;
    if (relative.find_first_not_of('/') == std::string::npos) {
        m_iFd = root;
        return 0;
    }
    // One call where the kernel can; the step walk says which step failed and makes folders.
    if (gOpenat2Usable) {
        const int fd = OpenBeneath(root, relative);
        if (fd >= 0 || (errno == ENOENT && !create)) {
            const int error = fd < 0 ? errno : 0;
            ::close(root);
            m_iFd = fd;
            return error;
        }
    }
    return walk(root, relative, create);
}

int DZFolderBelow::walk(int current, const std::string& relative, bool create)
{
    std::string walked;
    int error = 0;
    EachSegment(relative, [&](std::string_view segment) {
        const std::string step(segment);
        walked += walked.empty() ? step : "/" + step;
        int next = ::openat(current, step.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && create) {
            // Made by another thread meanwhile is as good.
            if (::mkdirat(current, step.c_str(), 0777) != 0 && errno != EEXIST) {
                error = errno;
                return false;
            }
            next = ::openat(current, step.c_str(), kFolderFlags);
        }
        if (next < 0) {
            error = errno;
            struct stat status {};
            if ((error == ENOTDIR || error == ELOOP) &&
                ::fstatat(current, step.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                // A folder now: a link stood there at the open and was swapped out again.
                error = S_ISLNK(status.st_mode) || S_ISDIR(status.st_mode) ? ELOOP : ENOTDIR;
                if (error == ELOOP)
                    m_sLink = walked;
            }
            return false;
        }
        ::close(current);
        current = next;
        return true;
    });
    if (error != 0) {
        ::close(current);
        return error;
    }
    m_iFd = current;
    return 0;
}

int DZFolderBelow::openParent(const std::string& base, const std::string& relative, bool create,
                              std::string& leaf)
{
    const size_t end = relative.find_last_not_of('/');
    const size_t slash = end == std::string::npos ? std::string::npos : relative.rfind('/', end);
    leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
    return open(base, slash == std::string::npos ? std::string() : relative.substr(0, slash), create);
}

int DZForEachEntryAt(int folder, const std::function<void(const std::string& name, const struct stat& status)>& visit)
{
    return EachName(folder, [&](int fd, const char* name) {
        struct stat status {};
        if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : errno;
        visit(name, status);
        return 0;
    });
}

int DZTakeModeAndOwner(int fd, const struct stat& from)
{
    // The owner first: a change of owner may clear permission bits. A process that may not give
    // the file away may still give it the group; one that may and could not (a quota, a failing
    // disk) would hand the owner's data to its own group.
    if ((from.st_uid != ::geteuid() || from.st_gid != ::getegid()) && ::fchown(fd, from.st_uid, from.st_gid) != 0) {
        if (errno != EPERM)
            return errno;
        (void)::fchown(fd, static_cast<uid_t>(-1), from.st_gid);
    }
    return ::fchmod(fd, from.st_mode & 0777) == 0 ? 0 : errno;
}

int DZOpenFileAt(int folder, const std::string& name, int access, int& fd, mode_t mode)
{
    fd = ::openat(folder, name.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        // A FIFO without a reader, or a socket, answers a non-blocking open so.
        return errno == ENXIO ? kDZNotRegularFile : errno;
    struct stat status {};
    int error = ::fstat(fd, &status) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(status.st_mode))
        error = S_ISDIR(status.st_mode) ? EISDIR : kDZNotRegularFile;
    if (error == 0 && ::fcntl(fd, F_SETFL, access & ~(O_CREAT | O_EXCL | O_TRUNC)) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        fd = -1;
    }
    return error;
}

std::string DZBelowRootErrorText(int error)
{
    if (error == kDZNotRegularFile)
        return "not a regular file (a FIFO, socket or device stands there)";
    return std::strerror(error);
}

int DZStatEntryAt(int folder, const std::string& name, struct stat& status)
{
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int DZWriteFileAt(int folder, const std::string& name, const std::function<int(int fd)>& fill, mode_t mode,
                  DZReplacedLends lends)
{
    const int rewritten = RewriteSoleName(folder, name, fill);
    return rewritten != EAGAIN ? rewritten : DZReplaceFileAt(folder, name, fill, mode, lends);
}

int DZReplaceFileAt(int folder, const std::string& name, const std::function<int(int fd)>& fill, mode_t mode,
                    DZReplacedLends lends)
{
    DZNewFileAt file;
    int error = file.create(folder, mode);
    if (error == 0)
        error = fill(file.fd());
    return error != 0 ? error : file.place(name, lends);
}

DZNewFileAt::~DZNewFileAt()
{
    discard();
    if (m_iFolder >= 0)
        ::close(m_iFolder);
}

int DZNewFileAt::create(int folder, mode_t mode)
{
    discard();
    if (m_iFolder >= 0)
        ::close(m_iFolder);
    m_iFolder = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (m_iFolder < 0)
        return errno;
    if (gNamelessUsable) {
        m_iFd = ::openat(m_iFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (m_iFd >= 0)
            return 0;
        // Anything but a file system without nameless files is a failure.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
    }
    m_iFd = CreateWorkNamed(m_iFolder, m_sWork, mode);
    return m_iFd < 0 ? errno : 0;
}

int DZNewFileAt::place(const std::string& name, DZReplacedLends lends)
{
    if (m_iFd < 0)
        return EBADF;
    const KeptAttributes kept(m_iFolder, name, lends);
    int error = kept.applyTo(m_iFd);
    if (error == 0 && m_sWork.empty()) {
        error = PlaceNameless(m_iFd, m_iFolder, name);
        if (error != EAGAIN) {
            error = CloseChecked(m_iFd, error);
            m_iFd = -1;
            return error;
        }
        gNamelessUsable = false;
        error = takeWorkName();
        if (error == 0)
            error = kept.applyTo(m_iFd);
    }
    if (error == 0) {
        // Closed first: a file system may report a failed write only then, and a file that did
        // not get all its bytes never takes the name.
        error = CloseChecked(m_iFd, 0);
        m_iFd = -1;
    }
    if (error == 0 && ::renameat(m_iFolder, m_sWork.c_str(), m_iFolder, name.c_str()) != 0)
        error = errno;
    if (error == 0)
        m_sWork.clear();
    else
        discard();
    return error;
}

int DZNewFileAt::takeWorkName()
{
    struct stat status {};
    if (::fstat(m_iFd, &status) != 0)
        return errno;
    std::string work;
    const int named = CreateWorkNamed(m_iFolder, work, status.st_mode & 07777);
    if (named < 0)
        return errno;
    const int error = DZCopyRange(m_iFd, 0, static_cast<uint64_t>(status.st_size), named);
    ::close(m_iFd);
    m_iFd = named;
    m_sWork = work;
    return error;
}

void DZNewFileAt::discard()
{
    if (m_iFd >= 0)
        ::close(m_iFd);
    m_iFd = -1;
    if (!m_sWork.empty())
        ::unlinkat(m_iFolder, m_sWork.c_str(), 0);
    m_sWork.clear();
}

void DZSetFolderBelowShortcuts(bool tried)
{
    gOpenat2Usable = tried;
    gNamelessUsable = tried;
}

bool DZIsReplacementWorkName(std::string_view name)
{
    if (!name.starts_with(kWorkPrefix) || !name.ends_with(kWorkSuffix))
        return false;
    // <pid>_<sequence>, both in hexadecimal.
    const std::string_view numbers =
        name.substr(kWorkPrefix.size(), name.size() - kWorkPrefix.size() - kWorkSuffix.size());
    const size_t separator = numbers.find('_');
    const auto hexadecimal = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    };
    return separator != std::string_view::npos && hexadecimal(numbers.substr(0, separator)) &&
           hexadecimal(numbers.substr(separator + 1));
}

std::string DZReplacementWorkNameForm()
{
    return std::string(kWorkPrefix) + "<process>_<number>" + std::string(kWorkSuffix);
}

int DZEmptyFolderAt(int folder, std::string& stays)
{
    // Levels of the walk, held by descriptor; a stack of our own, not the call stack, so that no
    // depth of folders runs it out. The first level is the caller's folder.
    struct Level {
        int fd;
        std::string path;
        std::vector<std::string> folders;  // not walked yet
    };
    std::vector<Level> levels;
    const auto stop = [&](int error, const std::string& where) {
        stays = where;
        for (const Level& level : levels)
            if (level.fd != folder)
                ::close(level.fd);
        return error;
    };
    const auto below = [](const std::string& path, const std::string& name) {
        return path.empty() ? name : path + "/" + name;
    };
    // Enters a folder: everything in it that is not a folder (a file, a link, a FIFO) goes at
    // once, and its folders wait for the walk. A file's size record is gone before the folder of
    // its pieces is entered, so a removal cut short leaves no record whose pieces went. In name
    // order, an object beside a size record ("<name>" beside "<name>.SIZE") goes before the
    // record that hides it.
    std::string where;
    const auto enter = [&](int fd, const std::string& path) {
        levels.push_back({fd, path, {}});
        std::vector<std::string> names;
        where = path;
        if (const int error = ReadNames(fd, names))
            return error;
        std::sort(names.begin(), names.end());
        for (std::string& name : names) {
            // Linux says EISDIR of a folder.
            if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT)
                continue;
            if (errno != EISDIR) {
                const int error = errno;
                where = below(path, name);
                return error;
            }
            levels.back().folders.push_back(std::move(name));
        }
        return 0;
    };
    if (const int error = enter(folder, std::string()))
        return stop(error, where);
    while (true) {
        Level& level = levels.back();
        if (level.folders.empty()) {
            if (levels.size() == 1)
                return 0;
            const std::string path = std::move(level.path);
            ::close(level.fd);
            levels.pop_back();
            const std::string leaf = path.substr(path.rfind('/') + 1);
            // Gone meanwhile is as good.
            if (::unlinkat(levels.back().fd, leaf.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                return stop(errno, path);
            continue;
        }
        const std::string name = std::move(level.folders.back());
        level.folders.pop_back();
        const std::string path = below(level.path, name);
        const int inner = ::openat(level.fd, name.c_str(), kFolderFlags);
        if (inner < 0) {
            if (errno == ENOENT)
                continue;
            // ENOTDIR: no longer a folder, someone swapped something else in.
            return stop(errno, path);
        }
        if (const int error = enter(inner, path))
            return stop(error, where);
    }
}

int DZRemoveTreeAt(int folder, const std::string& name, std::string& stays)
{
    stays.clear();
    struct stat status {};
    // Nothing there (or a name that cannot be there): the caller tells what that means.
    if (const int error = DZStatEntryAt(folder, name, status))
        return error;
    stays = name;
    if (S_ISLNK(status.st_mode))
        return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT ? (stays.clear(), 0) : errno;
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    const int inner = ::openat(folder, name.c_str(), kFolderFlags);
    if (inner < 0)
        return errno;
    std::string below;
    int error = DZEmptyFolderAt(inner, below);
    ::close(inner);
    if (error != 0) {
        if (!below.empty())
            stays = name + "/" + below;
        return error;
    }
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return errno;
    stays.clear();
    return 0;
}
