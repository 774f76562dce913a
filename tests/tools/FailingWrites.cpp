// A full disk, or a host that dies at its first write, for a process this library is preloaded
// into (LD_PRELOAD). Every call that writes file data (write, pwrite, writev, pwritev,
// copy_file_range, sendfile, fallocate) into a file below the folder DZRF_FAIL_WRITES_BELOW names
// fails with ENOSPC; with DZRF_FAIL_WRITES=kill the process kills itself with SIGKILL at the first
// such call instead. DZRF_FAIL_WRITES_AFTER=N lets the first N of those calls through. Writes
// anywhere else (a pipe, a work folder) go through. The folder is given as the system resolves it
// (no link on the way), and a file is placed by its descriptor's path, so that a nameless file
// made in the folder counts as below it.
//
// Apart from that, DZRF_FAIL_CALL names one call that changes a name, an owner or a mode (unlinkat,
// renameat, linkat, fchmod, fchown) to fail with the errno DZRF_FAIL_CALL_ERRNO gives (a number)
// where it acts on a path below the folder DZRF_FAIL_CALL_BELOW names: a failing disk, a quota.
// DZRF_FAIL_CALL_NAMED=TEXT limits it to paths that hold TEXT (either name of a rename or link);
// DZRF_FAIL_CALL_AFTER=N lets the first N such calls through.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Whether a write into fd is to fail; a killing shim does not come back.
bool Refused(int fd)
{
    const char* below = std::getenv("DZRF_FAIL_WRITES_BELOW");
    if (below == nullptr || *below == '\0' || fd < 0)
        return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    const size_t folder = std::strlen(below);
    if (std::strncmp(path, below, folder) != 0 || path[folder] != '/')
        return false;
    static std::atomic<long> passed{0};
    const char* after = std::getenv("DZRF_FAIL_WRITES_AFTER");
    if (after != nullptr && passed++ < std::atol(after))
        return false;
    const char* how = std::getenv("DZRF_FAIL_WRITES");
    if (how != nullptr && std::strcmp(how, "kill") == 0)
        ::kill(::getpid(), SIGKILL);
    errno = ENOSPC;
    return true;
}

// The path that name, relative to the folder open as folder, stands for.
std::string PathAt(int folder, const char* name)
{
    if (name != nullptr && name[0] == '/')
        return name;
    char link[64];
    char path[4096];
    if (folder == AT_FDCWD)
        std::snprintf(link, sizeof link, "/proc/self/cwd");
    else
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    std::string whole(path, static_cast<size_t>(length));
    if (name != nullptr && name[0] != '\0')
        whole += std::string("/") + name;
    return whole;
}

// The errno the call named call, acting on first (and second, for a rename or link), is to fail
// with, or 0. Given back rather than set: freeing the paths may change errno.
int CallRefusal(const char* call, const std::string& first, const std::string& second = std::string())
{
    const char* failing = std::getenv("DZRF_FAIL_CALL");
    const char* below = std::getenv("DZRF_FAIL_CALL_BELOW");
    if (failing == nullptr || std::strcmp(failing, call) != 0 || below == nullptr || *below == '\0')
        return 0;
    const std::string folder = std::string(below) + "/";
    const char* named = std::getenv("DZRF_FAIL_CALL_NAMED");
    const auto matches = [&](const std::string& path) {
        return path.starts_with(folder) && (named == nullptr || path.find(named) != std::string::npos);
    };
    if (!matches(first) && !matches(second))
        return 0;
    static std::atomic<long> passed{0};
    const char* after = std::getenv("DZRF_FAIL_CALL_AFTER");
    if (after != nullptr && passed++ < std::atol(after))
        return 0;
    const char* code = std::getenv("DZRF_FAIL_CALL_ERRNO");
    return code != nullptr && std::atoi(code) > 0 ? std::atoi(code) : EIO;
}

// -1 with errno set to error.
int Refuse(int error)
{
    errno = error;
    return -1;
}

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t length)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    return Refused(fd) ? -1 : next(fd, data, length);
}

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return Refused(fd) ? -1 : next(fd, data, length, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t length, off64_t offset)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return Refused(fd) ? -1 : next(fd, data, length, offset);
}

ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return Refused(fd) ? -1 : next(fd, pieces, count);
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset)
{
    static const auto next = Next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
    return Refused(fd) ? -1 : next(fd, pieces, count, offset);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned flags)
{
    static const auto next =
        Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    return Refused(out) ? -1 : next(in, inOffset, out, outOffset, length, flags);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count)
{
    static const auto next = Next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    return Refused(out) ? -1 : next(out, in, offset, count);
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static const auto next = Next<int (*)(int, int, off_t, off_t)>("fallocate");
    return Refused(fd) ? -1 : next(fd, mode, offset, length);
}

int unlinkat(int folder, const char* name, int flags)
{
    static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
    if (const int error = CallRefusal("unlinkat", PathAt(folder, name)))
        return Refuse(error);
    return next(folder, name, flags);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    if (const int error = CallRefusal("renameat", PathAt(fromFolder, from), PathAt(toFolder, to)))
        return Refuse(error);
    return next(fromFolder, from, toFolder, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (const int error = CallRefusal("linkat", PathAt(fromFolder, from), PathAt(toFolder, to)))
        return Refuse(error);
    return next(fromFolder, from, toFolder, to, flags);
}

int fchmod(int fd, mode_t mode)
{
    static const auto next = Next<int (*)(int, mode_t)>("fchmod");
    if (const int error = CallRefusal("fchmod", PathAt(fd, nullptr)))
        return Refuse(error);
    return next(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    static const auto next = Next<int (*)(int, uid_t, gid_t)>("fchown");
    if (const int error = CallRefusal("fchown", PathAt(fd, nullptr)))
        return Refuse(error);
    return next(fd, owner, group);
}

}  // extern "C"
