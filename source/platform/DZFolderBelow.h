#pragma once
// Folders and files below a base folder, reached without following a symbolic link. The base
// folder is opened as given (it may be a link its owner made); below it every step is opened
// with O_NOFOLLOW, or all at once by openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH where the
// kernel has it. Missing folders are made the same way (mkdirat, then an O_NOFOLLOW open), so
// nothing is walked through, made in or written through a link that someone else put there.
// Results are 0 or an errno; ELOOP says that a link stood where a folder was to be. One object
// serves one thread.

#include <sys/stat.h>

#include <functional>
#include <string>

class DZFolderBelow {
public:
    DZFolderBelow() = default;
    ~DZFolderBelow();
    DZFolderBelow(const DZFolderBelow&) = delete;
    DZFolderBelow& operator=(const DZFolderBelow&) = delete;

    // Opens the folder `relative` below `base` ('/'-separated, empty segments skipped; empty for
    // the base itself). With create, missing folders are made (mode 0777 less the umask), the base
    // and its parents as given, the rest without following links. A "." or ".." segment is
    // EINVAL: it would lead elsewhere than below.
    int open(const std::string& base, const std::string& relative, bool create);
    // Opens the folder that holds `relative` and gives its last segment; a trailing '/' stays with
    // it, so that the system still asks for a folder there.
    int openParent(const std::string& base, const std::string& relative, bool create, std::string& leaf);
    void close();

    int fd() const { return m_iFd; }
    // After ELOOP: the link met, as a path relative to the base.
    const std::string& link() const { return m_sLink; }

private:
    // Steps from current (which it takes over) to relative, one segment at a time.
    int walk(int current, const std::string& relative, bool create);

    int m_iFd = -1;
    std::string m_sLink;
};

// The status of `name` in folder, not followed when it is a link.
int DZStatEntryAt(int folder, const std::string& name, struct stat& status);
// Each entry of folder but "." and "..", with its own status (a link is reported as a link, not
// as what it points to); entries whose status cannot be read are left out. 0 or an errno.
int DZForEachEntryAt(int folder, const std::function<void(const std::string& name, const struct stat& status)>& visit);

// Writes a new file in folder with fill (given the new file's descriptor, 0 or an errno back)
// and puts it in the place of `name`: a reader meets the old file or the new one, never a part; a
// link or a file there is replaced, never written through, and a file that shares its data with
// other names (a hard link) keeps its data for them. The new file is nameless until it is
// complete where the file system allows (O_TMPFILE), so that a crash leaves nothing behind (a
// work name lives only for the moment of a rename over another file); elsewhere (NFS) it has a
// short work name, which DZIsReplacementWorkName knows, until it is renamed. fill may be called
// twice (once more after a nameless file could not be linked). Returns 0, or the errno of the step
// that failed, the new file then gone and `name` as it was.
int DZReplaceFileAt(int folder, const std::string& name, const std::function<int(int fd)>& fill);
// As DZReplaceFileAt, but a regular file that has no other name is emptied and rewritten in place
// (a failed fill leaves it with what was written): a new file for every piece of a rewrite costs
// the file system a fifth more time.
int DZWriteFileAt(int folder, const std::string& name, const std::function<int(int fd)>& fill);
bool DZIsReplacementWorkName(const std::string& name);

// Whether the kernel's shortcuts (openat2, nameless files) are tried: on from the start, off for
// good once one is found missing. Turned off, the ways of older kernels and of file systems
// without nameless files (NFS) are taken.
void DZSetFolderBelowShortcuts(bool tried);

// Removes the folder `name` in folder without following anything: when it is a link, the link;
// when it is a folder, the links and the work files of replacements left in it, then the folder,
// which must be empty by then. 0 or an errno.
int DZRemoveFolderAt(int folder, const std::string& name);
