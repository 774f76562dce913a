#include "DZRemoteFile/DZFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Moves the whole count unless the end of the file (reads) or an error comes first; a write that
// stops short is an error. step(offset into the buffer, bytes left) returns what the system call
// returned.
template <typename Step>
int TransferAll(bool isWrite, size_t length, size_t* done, Step step)
{
    size_t total = 0;
    int error = 0;
    while (total < length) {
        const ssize_t moved = step(total, length - total);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (moved == 0) {
            if (isWrite)
                error = EIO;
            break;
        }
        total += static_cast<size_t>(moved);
    }
    if (done)
        *done = total;
    return error;
}

}  // namespace

DZFile::~DZFile()
{
    close();
}

int DZFile::fail(int error)
{
    m_iLastError = error;
    return error;
}

int DZFile::open(const char* path, OpenMode_t mode, int permissions, int)
{
    if (path == nullptr || *path == '\0')
        return fail(EINVAL);
    close();
    m_sPath = path;
    int flags = O_CLOEXEC;
    const bool canRead = mode & DZ_OPEN_READ;
    const bool canWrite = mode & (DZ_OPEN_WRITE | DZ_OPEN_APPEND);
    flags |= canRead && canWrite ? O_RDWR : canWrite ? O_WRONLY : O_RDONLY;
    if (mode & DZ_OPEN_CREATE)
        flags |= O_CREAT;
    if (mode & DZ_OPEN_TRUNCATE)
        flags |= O_TRUNC;
    if (mode & DZ_OPEN_EXCLUSIVE)
        flags |= O_EXCL | O_CREAT;
    if (mode & DZ_OPEN_APPEND)
        flags |= O_APPEND;
    const int fd = ::open(path, flags, permissions > 0 ? permissions : 0600);
    if (fd < 0)
        return fail(errno);
    m_iFd = fd;
    m_iLastError = 0;
    return 0;
}

int DZFile::close()
{
    if (m_iFd < 0)
        return 0;
    const int result = ::close(m_iFd);
    m_iFd = -1;
    return result == 0 ? 0 : fail(errno);
}

int DZFile::read(void* buffer, size_t length, size_t* done)
{
    const int error = TransferAll(false, length, done, [&](size_t at, size_t left) { return ::read(m_iFd, static_cast<char*>(buffer) + at, left); });
    return error ? fail(error) : 0;
}

int DZFile::write(const void* buffer, size_t length, size_t* done)
{
    const int error = TransferAll(true, length, done, [&](size_t at, size_t left) { return ::write(m_iFd, static_cast<const char*>(buffer) + at, left); });
    return error ? fail(error) : 0;
}

int DZFile::readAt(int64_t offset, void* buffer, size_t length, size_t* done)
{
    const int error = DZReadAllAt(m_iFd, offset, buffer, length, done);
    return error ? fail(error) : 0;
}

int DZFile::writeAt(int64_t offset, const void* buffer, size_t length, size_t* done)
{
    const int error = TransferAll(true, length, done, [&](size_t at, size_t left) { return ::pwrite(m_iFd, static_cast<const char*>(buffer) + at, left, static_cast<off_t>(offset + static_cast<int64_t>(at))); });
    return error ? fail(error) : 0;
}

int DZFile::seek(int64_t offset, int whence)
{
    return ::lseek(m_iFd, static_cast<off_t>(offset), whence) < 0 ? fail(errno) : 0;
}

int64_t DZFile::tell() const
{
    return ::lseek(m_iFd, 0, SEEK_CUR);
}

int DZFile::truncate(int64_t size)
{
    return ::ftruncate(m_iFd, static_cast<off_t>(size)) != 0 ? fail(errno) : 0;
}

int DZFile::getSize(int64_t* size) const
{
    struct stat info {};
    if (::fstat(m_iFd, &info) != 0)
        return errno;
    if (size)
        *size = info.st_size;
    return 0;
}

int DZFile::flush()
{
    return ::fsync(m_iFd) != 0 ? fail(errno) : 0;
}

int DZTempFile::create(const char* folder, const char* name)
{
    if (folder == nullptr || name == nullptr || *name == '\0')
        return fail(EINVAL);
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return open(path.c_str(), DZ_OPEN_READWRITE | DZ_OPEN_CREATE | DZ_OPEN_EXCLUSIVE);
}

int CJbUTFOSAPI::unlink(const char* path)
{
    return ::unlink(path) == 0 ? 0 : errno;
}

int DZWriteAll(int fd, const void* data, size_t length, size_t* done)
{
    return TransferAll(true, length, done, [&](size_t at, size_t left) {
        return ::write(fd, static_cast<const char*>(data) + at, left);
    });
}

int DZWriteAllAt(int fd, int64_t offset, const void* data, size_t length, size_t* done)
{
    return TransferAll(true, length, done, [&](size_t at, size_t left) {
        return ::pwrite(fd, static_cast<const char*>(data) + at, left,
                        static_cast<off_t>(offset + static_cast<int64_t>(at)));
    });
}

int DZReadAllAt(int fd, int64_t offset, void* data, size_t length, size_t* done)
{
    return TransferAll(false, length, done, [&](size_t at, size_t left) {
        return ::pread(fd, static_cast<char*>(data) + at, left, static_cast<off_t>(offset + static_cast<int64_t>(at)));
    });
}

int DZCopyRange(int in, uint64_t offset, uint64_t length, int out)
{
    constexpr uint64_t kBufferBytes = 4194304;
    if (length == 0)
        return 0;
    std::vector<char> buffer(static_cast<size_t>(std::min(length, kBufferBytes)));
    for (uint64_t done = 0; done < length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
        const ssize_t got = ::pread(in, buffer.data(), want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        if (const int error = DZWriteAll(out, buffer.data(), static_cast<size_t>(got), nullptr))
            return error;
        done += static_cast<uint64_t>(got);
    }
    return 0;
}

int DZCopyFileRange(const std::string& source, uint64_t offset, uint64_t length, const std::string& target,
                    int permissions)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, permissions);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    struct stat from {};
    struct stat to {};
    if (::fstat(in, &from) != 0 || ::fstat(out, &to) != 0)
        error = errno;
    const bool same = error == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino;
    // Emptied only now that it is known not to be the source.
    if (error == 0 && !same && ::ftruncate(out, 0) != 0)
        error = errno;
    if (error == 0 && !same)
        error = DZCopyRange(in, offset, length, out);
    ::close(in);
    // A file system may report a failed write only when the file is closed.
    if (::close(out) != 0 && error == 0)
        error = errno;
    return error;
}

bool DZMakeSurePathExists(const char* path, bool parentOnly)
{
    if (path == nullptr || *path == '\0')
        return false;
    const std::string full = path;
    size_t lastSeparator = std::string::npos;
    for (size_t i = 1; i < full.size(); ++i) {
        if (full[i] == '/' || full[i] == '\\') {
            ::mkdir(full.substr(0, i).c_str(), 0777);
            lastSeparator = i;
        }
    }
    struct stat info {};
    if (parentOnly) {
        if (lastSeparator == std::string::npos)
            return true;
        return ::stat(full.substr(0, lastSeparator).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    ::mkdir(full.c_str(), 0777);
    return ::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
