#pragma once
// A local file written whole beside its target and renamed over it once complete: a reader meets
// the old file or the new one, never a part, and a write that fails leaves the target as it was.
// The new file takes the old one's mode and owner; where there was none it is created with the
// mode a plain create gives (0666 less the umask), or private (0600) when asked. A target that
// is a symbolic link stays a link: the file it points to is replaced. A target that exists and is
// no regular file (a device, a pipe) cannot be replaced: it is written in place. One object
// serves one thread.

#include <cstddef>
#include <string>

class DZReplacingFile {
public:
    explicit DZReplacingFile(const std::string& target, bool privateWhenNew = false);
    // Removes the work file unless it took the target's place.
    ~DZReplacingFile();
    DZReplacingFile(const DZReplacingFile&) = delete;
    DZReplacingFile& operator=(const DZReplacingFile&) = delete;

    // Each returns false with error() set to the errno of the step that failed.
    bool open();
    bool write(const void* data, size_t size);  // every byte, or false
    bool commit();                              // to disk, then over the target

    int error() const { return m_iError; }
    const std::string& target() const { return m_sTarget; }

private:
    bool fail();
    void discard();

    std::string m_sTarget;
    std::string m_sWork;
    bool m_bPrivate;
    bool m_bInPlace = false;
    int m_iFd = -1;
    int m_iError = 0;
};
