// A fault at the Nth call that changes the file system below a folder, for a process this library
// is preloaded into (LD_PRELOAD), so that a test can run one call of the store with the fault at
// each of its steps in turn. The calls counted, by kind (every libc entry point of a kind counts
// as that kind):
//
//   write     write, writev, copy_file_range, sendfile, fallocate
//   pwrite    pwrite, pwritev (and their 64-bit and "2" forms)
//   ftruncate ftruncate, truncate
//   rename    rename, renameat, renameat2
//   link      link, linkat, symlink, symlinkat
//   unlink    unlink, unlinkat, remove of a file
//   rmdir     rmdir, unlinkat with AT_REMOVEDIR, remove of a folder
//   create    open, openat, creat (and their 64-bit and fortified forms) with O_CREAT or
//             O_TMPFILE, fopen for writing or appending, mkstemp
//   fchmod    fchmod, fchmodat, chmod
//   fchown    fchown, fchownat, lchown, chown
//   mkdir     mkdir, mkdirat
//
// Environment:
//   DZRF_FAULT_BELOW   the folder, as the system resolves it; a call counts when the name it
//                      changes (or its descriptor's path) lies below it. Without it nothing counts.
//   DZRF_FAULT_CALL    the kind whose calls are counted towards the fault, or "any": the calls of
//                      every kind counted together.
//   DZRF_FAULT_AT      N: the Nth such call fails (1 is the first); without it none does.
//   DZRF_FAULT         kill (the process kills itself with SIGKILL there), eio, enospc or edquot
//                      (the call fails with that error and does nothing).
//   DZRF_FAULT_COUNTS  a file that receives, when the process exits or kills itself, a line
//                      "<kind> <count>" for each kind, "any <count>" and "reached 0|1", so that a
//                      sweep knows when N has passed the call's last step.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum Kind { kWrite, kPwrite, kFtruncate, kRename, kLink, kUnlink, kRmdir, kCreate, kFchmod, kFchown, kMkdir, kKinds };

constexpr std::array<const char*, kKinds> kKindNames{"write",  "pwrite", "ftruncate", "rename", "link",  "unlink",
                                                     "rmdir",  "create", "fchmod",    "fchown", "mkdir"};

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// What the environment asks for, read once.
struct Plan {
    std::string below;
    int kind = -1;  // kKinds: every kind counts
    long at = 0;    // 0: no fault
    int error = 0;  // 0: kill
    std::string counts;

    Plan()
    {
        const char* folder = std::getenv("DZRF_FAULT_BELOW");
        if (folder == nullptr || *folder == '\0')
            return;
        below = folder;
        if (const char* file = std::getenv("DZRF_FAULT_COUNTS"))
            counts = file;
        const char* call = std::getenv("DZRF_FAULT_CALL");
        if (call != nullptr && std::strcmp(call, "any") == 0)
            kind = kKinds;
        for (int k = 0; call != nullptr && k < kKinds; ++k)
            if (std::strcmp(call, kKindNames[static_cast<size_t>(k)]) == 0)
                kind = k;
        if (const char* step = std::getenv("DZRF_FAULT_AT"))
            at = std::atol(step);
        const char* fault = std::getenv("DZRF_FAULT");
        const std::string how = fault != nullptr ? fault : "";
        error = how == "eio" ? EIO : how == "enospc" ? ENOSPC : how == "edquot" ? EDQUOT : 0;
        if (kind < 0 || (error == 0 && how != "kill"))
            at = 0;
    }
};

// Never destroyed: the counts are written after the static objects are gone.
const Plan& ThePlan()
{
    static const Plan* const plan = new Plan;
    return *plan;
}

std::array<std::atomic<long>, kKinds + 1> g_counts{};
std::atomic<bool> g_reached{false};

void WriteCounts()
{
    const Plan& plan = ThePlan();
    if (plan.counts.empty())
        return;
    std::string text;
    for (int k = 0; k <= kKinds; ++k)
        text += std::string(k < kKinds ? kKindNames[static_cast<size_t>(k)] : "any") + " " +
                std::to_string(g_counts[static_cast<size_t>(k)].load()) + "\n";
    text += std::string("reached ") + (g_reached.load() ? "1" : "0") + "\n";
    static const auto open = Next<int (*)(const char*, int, ...)>("open");
    static const auto write = Next<ssize_t (*)(int, const void*, size_t)>("write");
    const int fd = open(plan.counts.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    for (size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    ::close(fd);
}

__attribute__((destructor)) void WriteCountsAtExit()
{
    WriteCounts();
}

bool IsBelow(const std::string& path)
{
    const std::string& below = ThePlan().below;
    return path.size() > below.size() && path.compare(0, below.size(), below) == 0 && path[below.size()] == '/';
}

std::string PathOfDescriptor(int fd)
{
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// The absolute form of path as a call relative to the folder dirfd reads it (not resolved further).
std::string PathAt(int dirfd, const char* path)
{
    if (path == nullptr)
        return std::string();
    if (*path == '/')
        return path;
    std::string base;
    if (dirfd == AT_FDCWD) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr)
            base = cwd;
    } else {
        base = PathOfDescriptor(dirfd);
    }
    return *path == '\0' ? base : base + "/" + path;
}

// Counts a call of kind that changes what lies at path; true when it is the one to fail (errno
// set); a killing fault does not come back.
bool Fails(Kind kind, const std::string& path)
{
    const Plan& plan = ThePlan();
    if (plan.below.empty() || !IsBelow(path))
        return false;
    const long ofKind = ++g_counts[kind];
    const long ofAny = ++g_counts[kKinds];
    if (plan.at <= 0 || (plan.kind == kKinds ? ofAny : plan.kind == kind ? ofKind : 0) != plan.at)
        return false;
    g_reached = true;
    if (plan.error == 0) {
        WriteCounts();
        ::kill(::getpid(), SIGKILL);
    }
    errno = plan.error;
    return true;
}

bool FailsAt(Kind kind, int fd)
{
    return fd >= 0 && !ThePlan().below.empty() && Fails(kind, PathOfDescriptor(fd));
}

bool FailsAt(Kind kind, int dirfd, const char* path)
{
    return !ThePlan().below.empty() && Fails(kind, PathAt(dirfd, path));
}

bool Creates(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

bool FopenCreates(const char* mode)
{
    return mode != nullptr && (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr);
}

// A remove of a folder is an rmdir, of anything else an unlink.
Kind RemovalKind(int dirfd, const char* path)
{
    struct stat status {};
    return ::fstatat(dirfd, path, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) ? kRmdir : kUnlink;
}

}  // namespace

// Defines an interposer of the descriptor-based call name; kind is counted at the descriptor fd.
#define DZRF_AT_DESCRIPTOR(result, name, kind, fd, params, args)                               \
    result name params                                                                          \
    {                                                                                           \
        static const auto next = Next<result(*) params>(#name);                                \
        return FailsAt(kind, fd) ? -1 : next args;                                              \
    }

// Defines an interposer of the path-based call name; kind is counted at path below dirfd.
#define DZRF_AT_PATH(result, name, kind, dirfd, path, params, args)                            \
    result name params                                                                          \
    {                                                                                           \
        static const auto next = Next<result(*) params>(#name);                                \
        return FailsAt(kind, dirfd, path) ? -1 : next args;                                     \
    }

#define DZRF_OPEN(name, dirfd, params, nextParams, nextArgs)                                   \
    int name params                                                                             \
    {                                                                                           \
        mode_t mode = 0;                                                                        \
        if (Creates(flags)) {                                                                   \
            va_list rest;                                                                       \
            va_start(rest, flags);                                                              \
            mode = static_cast<mode_t>(va_arg(rest, unsigned));                                 \
            va_end(rest);                                                                       \
        }                                                                                       \
        static const auto next = Next<int(*) nextParams>(#name);                               \
        return Creates(flags) && FailsAt(kCreate, dirfd, path) ? -1 : next nextArgs;            \
    }

extern "C" {

DZRF_AT_DESCRIPTOR(ssize_t, write, kWrite, fd, (int fd, const void* data, size_t length), (fd, data, length))
DZRF_AT_DESCRIPTOR(ssize_t, writev, kWrite, fd, (int fd, const struct iovec* pieces, int count), (fd, pieces, count))
DZRF_AT_DESCRIPTOR(ssize_t, copy_file_range, kWrite, out,
                   (int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned flags),
                   (in, inOffset, out, outOffset, length, flags))
DZRF_AT_DESCRIPTOR(ssize_t, sendfile, kWrite, out, (int out, int in, off_t* offset, size_t count),
                   (out, in, offset, count))
DZRF_AT_DESCRIPTOR(ssize_t, sendfile64, kWrite, out, (int out, int in, off64_t* offset, size_t count),
                   (out, in, offset, count))
DZRF_AT_DESCRIPTOR(int, fallocate, kWrite, fd, (int fd, int mode, off_t offset, off_t length),
                   (fd, mode, offset, length))
DZRF_AT_DESCRIPTOR(int, fallocate64, kWrite, fd, (int fd, int mode, off64_t offset, off64_t length),
                   (fd, mode, offset, length))

DZRF_AT_DESCRIPTOR(ssize_t, pwrite, kPwrite, fd, (int fd, const void* data, size_t length, off_t offset),
                   (fd, data, length, offset))
DZRF_AT_DESCRIPTOR(ssize_t, pwrite64, kPwrite, fd, (int fd, const void* data, size_t length, off64_t offset),
                   (fd, data, length, offset))
DZRF_AT_DESCRIPTOR(ssize_t, pwritev, kPwrite, fd, (int fd, const struct iovec* pieces, int count, off_t offset),
                   (fd, pieces, count, offset))
DZRF_AT_DESCRIPTOR(ssize_t, pwritev64, kPwrite, fd,
                   (int fd, const struct iovec* pieces, int count, off64_t offset), (fd, pieces, count, offset))
DZRF_AT_DESCRIPTOR(ssize_t, pwritev2, kPwrite, fd,
                   (int fd, const struct iovec* pieces, int count, off_t offset, int flags),
                   (fd, pieces, count, offset, flags))
DZRF_AT_DESCRIPTOR(ssize_t, pwritev64v2, kPwrite, fd,
                   (int fd, const struct iovec* pieces, int count, off64_t offset, int flags),
                   (fd, pieces, count, offset, flags))

DZRF_AT_DESCRIPTOR(int, ftruncate, kFtruncate, fd, (int fd, off_t length), (fd, length))
DZRF_AT_DESCRIPTOR(int, ftruncate64, kFtruncate, fd, (int fd, off64_t length), (fd, length))
DZRF_AT_PATH(int, truncate, kFtruncate, AT_FDCWD, path, (const char* path, off_t length), (path, length))
DZRF_AT_PATH(int, truncate64, kFtruncate, AT_FDCWD, path, (const char* path, off64_t length), (path, length))

DZRF_AT_DESCRIPTOR(int, fchmod, kFchmod, fd, (int fd, mode_t mode), (fd, mode))
DZRF_AT_PATH(int, fchmodat, kFchmod, dirfd, path, (int dirfd, const char* path, mode_t mode, int flags),
             (dirfd, path, mode, flags))
DZRF_AT_PATH(int, chmod, kFchmod, AT_FDCWD, path, (const char* path, mode_t mode), (path, mode))

DZRF_AT_DESCRIPTOR(int, fchown, kFchown, fd, (int fd, uid_t owner, gid_t group), (fd, owner, group))
DZRF_AT_PATH(int, fchownat, kFchown, dirfd, path, (int dirfd, const char* path, uid_t owner, gid_t group, int flags),
             (dirfd, path, owner, group, flags))
DZRF_AT_PATH(int, lchown, kFchown, AT_FDCWD, path, (const char* path, uid_t owner, gid_t group), (path, owner, group))
DZRF_AT_PATH(int, chown, kFchown, AT_FDCWD, path, (const char* path, uid_t owner, gid_t group), (path, owner, group))

DZRF_AT_PATH(int, mkdir, kMkdir, AT_FDCWD, path, (const char* path, mode_t mode), (path, mode))
DZRF_AT_PATH(int, mkdirat, kMkdir, dirfd, path, (int dirfd, const char* path, mode_t mode), (dirfd, path, mode))
DZRF_AT_PATH(int, rmdir, kRmdir, AT_FDCWD, path, (const char* path), (path))
DZRF_AT_PATH(int, unlink, kUnlink, AT_FDCWD, path, (const char* path), (path))
DZRF_AT_PATH(int, link, kLink, AT_FDCWD, to, (const char* from, const char* to), (from, to))
DZRF_AT_PATH(int, linkat, kLink, toDirfd, to, (int fromDirfd, const char* from, int toDirfd, const char* to, int flags),
             (fromDirfd, from, toDirfd, to, flags))
DZRF_AT_PATH(int, symlink, kLink, AT_FDCWD, to, (const char* target, const char* to), (target, to))
DZRF_AT_PATH(int, symlinkat, kLink, toDirfd, to, (const char* target, int toDirfd, const char* to),
             (target, toDirfd, to))

int unlinkat(int dirfd, const char* path, int flags)
{
    static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
    return FailsAt((flags & AT_REMOVEDIR) != 0 ? kRmdir : kUnlink, dirfd, path) ? -1 : next(dirfd, path, flags);
}

int remove(const char* path)
{
    static const auto next = Next<int (*)(const char*)>("remove");
    return FailsAt(RemovalKind(AT_FDCWD, path), AT_FDCWD, path) ? -1 : next(path);
}

// A rename changes both names: it counts where either lies below the folder.
int renameat2(int fromDirfd, const char* from, int toDirfd, const char* to, unsigned flags)
{
    static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    const std::string target = IsBelow(PathAt(toDirfd, to)) ? PathAt(toDirfd, to) : PathAt(fromDirfd, from);
    return !ThePlan().below.empty() && Fails(kRename, target) ? -1 : next(fromDirfd, from, toDirfd, to, flags);
}

int renameat(int fromDirfd, const char* from, int toDirfd, const char* to)
{
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    const std::string target = IsBelow(PathAt(toDirfd, to)) ? PathAt(toDirfd, to) : PathAt(fromDirfd, from);
    return !ThePlan().below.empty() && Fails(kRename, target) ? -1 : next(fromDirfd, from, toDirfd, to);
}

int rename(const char* from, const char* to)
{
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    const std::string target = IsBelow(PathAt(AT_FDCWD, to)) ? PathAt(AT_FDCWD, to) : PathAt(AT_FDCWD, from);
    return !ThePlan().below.empty() && Fails(kRename, target) ? -1 : next(from, to);
}

// The fortified forms (__open_2 ...) refuse O_CREAT and O_TMPFILE: they never make a file.
DZRF_OPEN(open, AT_FDCWD, (const char* path, int flags, ...), (const char*, int, ...), (path, flags, mode))
DZRF_OPEN(open64, AT_FDCWD, (const char* path, int flags, ...), (const char*, int, ...), (path, flags, mode))
DZRF_OPEN(openat, dirfd, (int dirfd, const char* path, int flags, ...), (int, const char*, int, ...),
          (dirfd, path, flags, mode))
DZRF_OPEN(openat64, dirfd, (int dirfd, const char* path, int flags, ...), (int, const char*, int, ...),
          (dirfd, path, flags, mode))

DZRF_AT_PATH(int, creat, kCreate, AT_FDCWD, path, (const char* path, mode_t mode), (path, mode))
DZRF_AT_PATH(int, creat64, kCreate, AT_FDCWD, path, (const char* path, mode_t mode), (path, mode))
DZRF_AT_PATH(int, mkstemp, kCreate, AT_FDCWD, pattern, (char* pattern), (pattern))
DZRF_AT_PATH(int, mkostemp, kCreate, AT_FDCWD, pattern, (char* pattern, int flags), (pattern, flags))

FILE* fopen(const char* path, const char* mode)
{
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
    return FopenCreates(mode) && FailsAt(kCreate, AT_FDCWD, path) ? nullptr : next(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
    return FopenCreates(mode) && FailsAt(kCreate, AT_FDCWD, path) ? nullptr : next(path, mode);
}

}  // extern "C"
