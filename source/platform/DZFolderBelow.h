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
#include <string_view>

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
    // Hands the descriptor over to the caller, who closes it.
    int release();
    // After ELOOP: the link met, as a path relative to the base.
    const std::string& link() const { return m_sLink; }

private:
    // Steps from current (which it takes over) to relative, one segment at a time.
    int walk(int current, const std::string& relative, bool create);

    int m_iFd = -1;
    std::string m_sLink;
};

// A descriptor closed at the end of its scope.
struct DZClosedAtEnd {
    int fd = -1;
    explicit DZClosedAtEnd(int owned = -1) : fd(owned) {}
    ~DZClosedAtEnd();
    DZClosedAtEnd(const DZClosedAtEnd&) = delete;
    DZClosedAtEnd& operator=(const DZClosedAtEnd&) = delete;
};

// name without the separators it ends in.
std::string DZWithoutTrailingSeparators(const std::string& name);

// What a regular file that a new one replaces hands on to it: its permission bits, and its owner
// and group where the process may set them; or nothing, where what stands under the name is not
// the file the new one replaces (an earlier file's leftover).
enum class DZReplacedLends { ModeAndOwner, Nothing };

// Returned where a regular file was looked for and something else stands (a FIFO, a socket, a
// device): no errno says so. DZBelowRootErrorText gives its text.
inline constexpr int kDZNotRegularFile = -1;
// The system's text for an errno, or for kDZNotRegularFile.
std::string DZBelowRootErrorText(int error);

// The status of `name` in folder, not followed when it is a link.
int DZStatEntryAt(int folder, const std::string& name, struct stat& status);
// Each entry of folder but "." and "..", with its own status (a link is reported as a link, not
// as what it points to); entries that vanish meanwhile are left out. 0 or an errno, also when the
// folder could not be read to its end.
int DZForEachEntryAt(int folder, const std::function<void(const std::string& name, const struct stat& status)>& visit);
// Gives the file open as fd the permission bits of `from`, and its owner and group where the
// process may set them: 0, or the errno of the change of mode, or of the change of owner where
// the process may set owners and it failed all the same.
int DZTakeModeAndOwner(int fd, const struct stat& from);
// Opens the regular file `name` in folder for access (O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT
// made with mode): a link there is not followed (ELOOP), and the open never waits for a FIFO or a
// device, which are refused with kDZNotRegularFile, as a folder is with EISDIR. The descriptor
// blocks again as a file's does. 0 or an error, fd -1 then.
int DZOpenFileAt(int folder, const std::string& name, int access, int& fd, mode_t mode = 0666);

// A new regular file made in a folder and put in the place of a name once it is complete: a
// reader of the name meets the old file or the new one, never a part, and a process that dies
// before the placing leaves the name as it was. The file is nameless where the file system allows
// (O_TMPFILE), so that nothing at all is left behind; elsewhere (NFS) it has a work name until it
// is placed. Work names end in ".FOLDER" (DZIsReplacementWorkName knows them exactly), which the
// library gives only to the folders of files in pieces; a local store refuses such a name as a
// user's, also where every file is one object. The file is reached only by its descriptor, open
// for reading and writing, so that no link or file someone puts anywhere is ever written through.
// Threads may write their own ranges through the descriptor at once (pwrite); create, place and
// discard are one thread's.
class DZNewFileAt {
public:
    DZNewFileAt() = default;
    // Discards the file unless it was placed.
    ~DZNewFileAt();
    DZNewFileAt(const DZNewFileAt&) = delete;
    DZNewFileAt& operator=(const DZNewFileAt&) = delete;

    // Makes the file, with mode less the umask, in the folder open as folder, of which it keeps a
    // descriptor of its own for the placing: 0 or an errno.
    int create(int folder, mode_t mode = 0666);
    // The file's descriptor; -1 before create and after place or discard.
    int fd() const { return m_iFd; }
    // The folder's descriptor.
    int folder() const { return m_iFolder; }
    // Puts the file in the place of `name` in its folder and closes it: a link or a file there is
    // replaced, never written through, and a file that shares its data with other names (a hard
    // link) keeps its data for them. A regular file replaced hands on to the new one what lends
    // says. 0, or the error of the step that failed, the file then discarded and `name` as it was.
    int place(const std::string& name, DZReplacedLends lends = DZReplacedLends::ModeAndOwner);
    // Closes the file; one with a work name loses it.
    void discard();

private:
    // Moves the bytes of the nameless file into a new file with a work name, which takes its
    // place here: for a folder where a nameless file cannot be given a name.
    int takeWorkName();

    int m_iFolder = -1;
    int m_iFd = -1;
    std::string m_sWork;  // empty while nameless
};

// Writes a new file in folder with fill (given the new file's descriptor, 0 or an errno back)
// and puts it in the place of `name`, as DZNewFileAt does with lends; where nothing is handed on
// the new file has mode, less the umask, as open makes a file, or what fill gave it. Returns 0,
// or the error of the step that failed, the new file then gone and `name` as it was.
int DZReplaceFileAt(int folder, const std::string& name, const std::function<int(int fd)>& fill,
                    mode_t mode = 0666, DZReplacedLends lends = DZReplacedLends::ModeAndOwner);
// As DZReplaceFileAt, but a regular file that has no other name is emptied and rewritten in place,
// keeping its mode and owner: a failure or a crash part way leaves it with what was written so
// far, so it serves only a file no reader takes for whole meanwhile (a piece whose size record
// the write removed first). A new file for every piece of a rewrite costs the file system a fifth
// more time.
int DZWriteFileAt(int folder, const std::string& name, const std::function<int(int fd)>& fill,
                  mode_t mode = 0666, DZReplacedLends lends = DZReplacedLends::ModeAndOwner);
// Whether name is exactly a work name of DZNewFileAt's.
bool DZIsReplacementWorkName(std::string_view name);
// The form of those names, for texts that tell a user which names are refused.
std::string DZReplacementWorkNameForm();

// Whether the kernel's shortcuts (openat2, nameless files) are tried: on from the start, off for
// good once one is found missing. Turned off, the ways of older kernels and of file systems
// without nameless files (NFS) are taken.
void DZSetFolderBelowShortcuts(bool tried);

// Removes everything in the folder open as folder, as `rm -r` does: each folder below is opened
// from its parent's descriptor without following a link, read and emptied through that
// descriptor, then removed; a link is removed itself. In each folder every entry that is not a
// folder goes before any of its folders is entered (a file's size record before the folder of
// its pieces). The folder itself stays. Entries that vanish meanwhile are gone as asked. 0, or
// the error that stopped it with `stays` the path (relative to folder) of what could not be
// removed; what was not reached yet stays too.
int DZEmptyFolderAt(int folder, std::string& stays);
// Removes the entry `name` of folder: a link itself, a folder with everything in it (as
// DZEmptyFolderAt, then the folder). A regular file or anything else is ENOTDIR: not a folder.
// 0, or the error with `stays` naming what stays, relative to folder; the error of looking at the
// entry, with `stays` empty, when it could not be looked at (ENOENT: nothing is there).
int DZRemoveTreeAt(int folder, const std::string& name, std::string& stays);
