#pragma once
// Local files. Results are 0 on success, else the errno of the failure (also kept for
// getLastError). Reads and writes move the whole count unless the end of the file or an error
// comes first.

#include <cstddef>
#include <cstdint>
#include <string>

enum OpenMode_t : unsigned {
    DZ_OPEN_READ = 0x01,
    DZ_OPEN_WRITE = 0x02,
    DZ_OPEN_READWRITE = DZ_OPEN_READ | DZ_OPEN_WRITE,
    DZ_OPEN_CREATE = 0x04,
    DZ_OPEN_TRUNCATE = 0x08,
    // With DZ_OPEN_CREATE: fail when the file exists. Work files are made this way, since two
    // processes may share a cache folder.
    DZ_OPEN_EXCLUSIVE = 0x10,
    DZ_OPEN_APPEND = 0x20,
};

inline OpenMode_t operator|(OpenMode_t a, OpenMode_t b)
{
    return static_cast<OpenMode_t>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

class DZFile {
public:
    DZFile() = default;
    virtual ~DZFile();
    DZFile(const DZFile&) = delete;
    DZFile& operator=(const DZFile&) = delete;

    // permissions: mode of a created file, 0 for 0600. The last argument is reserved.
    int open(const char* path, OpenMode_t mode, int permissions = 0, int reserved = 0);
    int close();
    int isOpened() const { return m_iFd >= 0 ? 1 : 0; }

    int read(void* buffer, size_t length, size_t* done);
    int write(const void* buffer, size_t length, size_t* done = nullptr);
    int readAt(int64_t offset, void* buffer, size_t length, size_t* done);
    int writeAt(int64_t offset, const void* buffer, size_t length, size_t* done = nullptr);
    int seek(int64_t offset, int whence = 0);
    int64_t tell() const;
    int truncate(int64_t size);
    int getSize(int64_t* size) const;
    int flush();

    int getLastError() const { return m_iLastError; }
    const char* getName() const { return m_sPath.c_str(); }
    int getHandle() const { return m_iFd; }

protected:
    int fail(int error);

    int m_iFd = -1;
    int m_iLastError = 0;
    std::string m_sPath;
};

// A temporary work file, created exclusively in a folder. Neither this class nor its users'
// destructors remove the file: the owner unlinks it when done.
class DZTempFile : public DZFile {
public:
    int create(const char* folder, const char* name);
    const char* getName() const { return DZFile::getName(); }
};

class CJbUTFOSAPI {
public:
    // 0 or errno.
    static int unlink(const char* path);
};

// Writes every byte to the descriptor fd: 0, or the errno of the write that failed (EIO when it
// wrote nothing); done, when given, gets the count written.
int DZWriteAll(int fd, const void* data, size_t length, size_t* done);
// As DZWriteAll, from offset on, leaving the descriptor's position alone: threads may write their
// own ranges through one descriptor at once.
int DZWriteAllAt(int fd, int64_t offset, const void* data, size_t length, size_t* done);
// Reads up to length bytes of the descriptor fd from offset on: 0 with done the count (short at
// the end of the file), or the errno of the read that failed.
int DZReadAllAt(int fd, int64_t offset, void* data, size_t length, size_t* done);
// Copies length bytes of the descriptor in, from offset on, to the position of out: 0, or the
// errno of the call that failed (EIO when in ends before the range does).
int DZCopyRange(int in, uint64_t offset, uint64_t length, int out);

// Copies length bytes of source, from offset on, into target, which is created (with the given
// permission bits) or emptied first. A target that is the source itself, by whatever path, is
// left as it is: emptying it would lose the data to copy. Returns 0, or the errno of the call
// that failed (EIO when the source ends before the range does).
int DZCopyFileRange(const std::string& source, uint64_t offset, uint64_t length, const std::string& target,
                    int permissions);

// Creates the missing folders of a path: at every '/' or '\' after the first character, the
// folder named by the part before it (mode 0777, failures ignored). With parentOnly it returns
// whether the parent folder of the last component exists (true when there is no separator);
// without, it also creates the whole path as a folder and returns whether it exists.
bool DZMakeSurePathExists(const char* path, bool parentOnly);
