// A full disk, or a host that dies at its first write, for a process this library is preloaded
// into (LD_PRELOAD). Every call that writes file data (write, pwrite, writev, pwritev,
// copy_file_range, sendfile, fallocate) into a file below the folder DZRF_FAIL_WRITES_BELOW names
// fails with ENOSPC; with DZRF_FAIL_WRITES=kill the process kills itself with SIGKILL at the first
// such call instead. DZRF_FAIL_WRITES_AFTER=N lets the first N of those calls through. Writes
// anywhere else (a pipe, a work folder) go through. The folder is given as the system resolves it
// (no link on the way), and a file is placed by its descriptor's path, so that a nameless file
// made in the folder counts as below it.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // extern "C"
