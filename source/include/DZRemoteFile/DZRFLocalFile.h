#pragma once
// DZRFLocalFile: a store kept as files and folders under one base directory. A root folder is a
// sub-directory of the base directory, an object a file below it ("/" in a name makes
// sub-directories). A multipart upload is emulated with a new file that every part is written
// into at its place and that the completion puts in the object's place: until then the object is
// as it was, also for a process that dies part way.
//
// Below the root folder the store makes only folders and regular files: a link, FIFO, socket or
// device found there was put there by someone else. No call goes through a link or opens one (a
// removal removes the link itself, a write replaces it, a listing leaves it out, a read refuses
// it), and no open waits on a FIFO or device. Folders below the root are opened from their
// parent's descriptor and listed and emptied through it, so that nothing another user swaps in
// meanwhile changes what a call acts on. A write makes a new file and renames it over the name,
// so that neither a link nor a file sharing its data with another name is written through, and a
// failure or a crash part way leaves the old file or the new one; only the pieces of a file whose
// size record the rewrite removed first, which no reader takes for whole, are rewritten in place
// where they have no other name. A file replaced hands its mode and owner on, also across a change
// of layout (the new pieces and size record of a file that was one object, and the other way
// round), and the pieces of a file in pieces take its size record's; pieces without a record are
// an earlier file's leftovers and hand nothing on. A copy to a new name takes its source's
// permission bits less the umask, as cp does; any other new file has a fresh file's mode.
// The base directory and the root folder may be links their owner made.
//
// Threads: the object, part and read operations may run on several worker threads at once; only
// the extension of a multipart upload's file is serialised (under m_CriticalSectionCacheMap), and
// its start, completion and clean-up wait for the parts under way. Names that would lead out of
// the base directory (".." components) are refused.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

class DZFolderBelow;
class DZNewFileAt;
enum class DZReplacedLends;
struct DZReplacement;

class DZRFLocalFile : public DZRESTBaseRemoteFile {
public:
    DZRFLocalFile(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                  const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFLocalFile() override;

    bool Init() override;
    bool CheckServerStatus() override;
    using DZRESTBaseRemoteFile::CreateRootFolder;
    bool CreateRootFolder(const std::string& name) override;
    bool DeleteRootFolder(const std::string& name) override;
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    bool SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                        unsigned long long length, std::string& name, const std::string& hash, long long retentionTime,
                        std::string& etag) override;
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;
    bool DeleteRemoteFile(const std::string& name) override;
    bool CopyRemoteFile(const std::string& source, const std::string& destination,
                        const std::string& storageClass) override;
    bool InitMulitpartUpload() override;
    bool UploadSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                          unsigned long long size, const std::string& hash, std::string& etag) override;
    bool CopySinglePart(const std::string& source, int index, unsigned long long sourceOffset,
                        unsigned long long size, unsigned long long targetOffset, std::string& etag) override;
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;
    // Closes the open file as every store does, and discards a multipart upload that was neither
    // completed nor cleaned up.
    bool CloseFile() override;
    using DZRESTBaseRemoteFile::GetRemoteFileList;
    bool GetRemoteFileList(const std::string& prefix, std::vector<DZRFInfo>& infos, std::vector<std::string>& folders,
                           bool recursive, bool flag) override;
    bool GetCloudRemoteFileList(const std::string& prefix, bool flat, std::vector<DZRFInfo>& infos,
                                std::vector<std::string>& folders, bool flag, unsigned long maxCount, bool& more,
                                std::string& marker) override;
    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override;
    bool CreateRemoteFolder(const std::string& name) override;
    bool DeleteRemoteFolder(const std::string& name) override;
    // Removes the folder name as rmdir does, once the store's own leftovers in it are gone (work
    // files of writes that died and, where the store keeps side files, side files whose object
    // is not there): a folder that holds anything else stays, also what came after a listing
    // that found it empty, with 44046 naming it. A folder that is not there is removed already.
    bool DeleteEmptyRemoteFolder(const std::string& name) override;
    bool GetRemoteFolderStatus(const std::string& name, int& status) override;
    bool SetRemoteFileInfo(const std::string& name, const DZRFInfo& info) override;
    bool SetRemoteFolderInfo(const std::string& name, const DZRFInfo& info) override;
    // A file system resolves names: "d//f" is "d/f", and a root folder may be reached through a
    // link its owner made. Two names are one object when they are one entry: the same name in
    // the same folder, as the store reaches it.
    DZNameMatch NamesOneObject(const std::string& first, const std::string& second) override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override { return nullptr; }
    DZRFErrorCodeCallback GetErrorParseCallback() override { return nullptr; }

    // Local path of the object or folder of that name in this root folder.
    std::string GetFullName(const std::string& name) const;
    // Replaces the base directory ("/" appended when missing; empty stays empty).
    void SetFileLocation(const std::string& path);
    const std::string& GetFileLocation() const { return m_sFileLocation; }

    // Creates the missing directories of a path; see DZMakeSurePathExists.
    static bool MakeSurePathExists(const char* path, bool parentOnly);
    // Copies a byte range of one local file into another (created or emptied first).
    static bool SendFile(const std::string& source, unsigned long long offset, unsigned long long length,
                         std::string& target, uint64_t& errorCode, std::string& errorText);
    // Reads a byte range of a local file; a file that ends early gives a shorter count. Only a
    // missing file is reported as 1005 (not found).
    static bool ReadFile(const std::string& path, long long offset, void* buffer, long long length,
                         long long& bytesRead, uint64_t& errorCode, std::string& errorText);

protected:
    // Records 976 for a root folder or name (object, folder or root-qualified copy source) with a
    // "." or ".." component; false then.
    bool CheckName(const std::string& operation, const std::string& name);
    // Whether a system error says that nothing is at the path.
    static bool IsMissingFileError(int error);
    // Whether the root-qualified source is the very file the destination's name holds (the entry
    // itself, not what a link there points to).
    bool IsCopyOntoItself(const std::string& source, const std::string& destination);
    // Ends a file still open as the object goes: a write is abandoned, not completed. Every class
    // that overrides the primitives calls it in its destructor, so that the uploads it waits for
    // still meet those overrides, not this class's alone.
    void AbandonOpenFile();
    // Whether name is the object a multipart upload of this object is writing: a read of it
    // meets what the parts wrote so far.
    bool IsUploadOf(const std::string& name) const;
    // Opens the folder that holds name below the root folder without following a link (making
    // the missing ones with create) and gives name's last segment: 0 or an errno (EISDIR for the
    // root folder itself).
    int OpenParentOf(const std::string& name, bool create, DZFolderBelow& folder, std::string& leaf) const;
    // The system's reason for error, or for ELOOP which link stood in the way: the one the folder
    // met, else name itself.
    static std::string BelowRootReason(int error, const DZFolderBelow& folder, const std::string& name);

    // The bytes of the side file (the object's name and m_sSideFileSuffix) that a write of an
    // object puts beside it, and whether that write put the object in its name's place.
    struct SideFileWrite {
        std::string bytes;
        bool objectPlaced = false;
    };
    // SendRemoteFile with the object's side file: both are written whole as new files before
    // either takes its name, so that a write refused (a full disk) leaves the object and its side
    // file as they were, then the object is put in place and its side file right after it. A
    // piece rewritten in place (see WriteObjectAt) takes its side file after it. false with the
    // failed step's error; side.objectPlaced says whether the object was replaced all the same.
    bool SendRemoteFileWithSideFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                    unsigned long long length, const std::string& name, SideFileWrite& side);
    // CopyRemoteFile and CompleteMulitpart with the object's side file, written as
    // SendRemoteFileWithSideFile writes it.
    bool CopyRemoteFileWithSideFile(const std::string& source, const std::string& destination, SideFileWrite& side);
    bool CompleteMulitpartWithSideFile(SideFileWrite& side);

private:
    // SendRemoteFile, with the object's side file when side is given.
    bool SendObject(const void* buffer, const std::string& localFile, unsigned long long offset,
                    unsigned long long length, const std::string& name, SideFileWrite* side);
    // The write of SendObject from memory.
    bool WriteFromMemory(const void* buffer, unsigned long long length, const std::string& name,
                         SideFileWrite* side);
    // Writes the object name (leaf of folder) with fill, given the descriptor to write: as a new
    // file put in the name's place, so that a reader meets the old bytes or the new ones, never a
    // part, also after a failure or a crash; only a piece of a file whose size record the running
    // rewrite removed (no reader takes it for whole) is rewritten in place where it has no other
    // name. The file takes its mode and owner as WithReplacedFileMode gives them. With side, its
    // side file too (SendRemoteFileWithSideFile). 0 or the object's errno; sideError 0 or the side
    // file's, sideWriteFailed whether that was a write of its bytes.
    int WriteObjectAt(const std::string& name, int folder, const std::string& leaf,
                      const std::function<int(int)>& fill, SideFileWrite* side, int& sideError,
                      bool& sideWriteFailed);
    // A new file with mode filled by fill and put in the place of name (leaf of folder), handing
    // on what lends says; with side, its side file written before either takes its name and put
    // in place right after the object. 0 or the object's errno; sideError and sideWriteFailed as
    // WriteObjectAt gives them.
    int ReplaceObjectAt(const std::string& name, int folder, const std::string& leaf,
                        const std::function<int(int)>& fill, mode_t mode, DZReplacedLends lends, SideFileWrite* side,
                        int& sideError, bool& sideWriteFailed);
    // Writes the side file of name (leaf of folder) as a new file not yet in its place, with the
    // mode and owner a side file written in its place takes: 0 or an errno, writeFailed whether
    // the write of its bytes failed.
    int PrepareSideFile(const std::string& name, int folder, const std::string& leaf, const SideFileWrite& side,
                        DZNewFileAt& file, bool& writeFailed);
    // Puts the side file PrepareSideFile wrote in its place, once the object is in its own: 0 or
    // an errno.
    int PlaceSideFile(const std::string& name, const std::string& leaf, SideFileWrite& side, DZNewFileAt& file);
    // Records the error of the side file of name that could not be written (767 for its bytes,
    // else 977); false.
    bool FailSideFile(const std::string& name, const SideFileWrite& side, int error, bool writeFailed);
    // CopyRemoteFile, with the destination's side file when side is given.
    bool CopyObject(const std::string& source, const std::string& destination, SideFileWrite* side);
    // CompleteMulitpart, with the object's side file when side is given.
    bool CompleteUpload(SideFileWrite* side);
    // Whether the rewrite or copy removed the size record of the file it replaces.
    static bool RemovedSizeRecord(DZReplacement& replacement);
    // What the file in the place of name hands on to a new one (replacement may be null): nothing
    // for a piece of the replaced file, which takes that file's mode and owner instead, nor for
    // the side file of a piece or a size record when the replaced file shows no size record.
    DZReplacedLends LendsTo(DZReplacement* replacement, const std::string& name) const;
    // Opens the folder name below the root folder without following a link (making the missing
    // ones with create): 0 or an errno.
    int OpenBelowRoot(const std::string& name, bool create, DZFolderBelow& folder) const;
    // Opens the object's regular file for access (O_RDONLY, O_WRONLY, O_RDWR; made with its
    // folders with create) through its folder, without following a link and without waiting on
    // a FIFO or device: 0 or an error (see DZOpenFileAt), fd -1 then.
    int OpenObject(const std::string& name, int access, bool create, DZFolderBelow& folder, int& fd) const;
    // Opens a root-qualified copy source for reading: its root folder as given, the rest as
    // OpenObject does.
    int OpenSource(const std::string& source, DZFolderBelow& folder, int& fd);
    // Opens the folder that holds a root-qualified name, as OpenSource reaches it, and gives the
    // name's last segment: 0 or an errno (EISDIR for a root folder itself).
    int OpenSourceParent(const std::string& source, DZFolderBelow& folder, std::string& leaf) const;
    // The listing of the base directory, whose folders are the root folders.
    bool ListRootFolders(const std::string& prefix, std::vector<DZRFInfo>& infos, std::vector<std::string>& folders);
    // The descriptor of the upload's file, with m_UploadLock held shared: -1 with 976 set when no
    // upload of the open file's object was started.
    int UploadDescriptor(const char* operation, const std::string& target);
    // Closes the upload's file, if any; one with a work name loses it.
    void DiscardUpload();
    // Grows the upload's file open as fd to at least `end` bytes.
    bool ExtendTarget(int fd, const std::string& target, unsigned long long end, const char* operation);
    // Records 977 with the system's reason for a write into target that failed; false.
    bool FailWrite(const char* operation, const std::string& target, int error);
    // Opens the folder that holds the root folder, as given, and gives the root folder's name in it.
    int OpenRootParent(DZFolderBelow& folder, std::string& leaf) const;

    // What a rewrite or copy (DZReplacement) removes of the file it replaces is remembered
    // there, so that a file it writes again under that name takes the removed one's mode and
    // owner. A removal outside a rewrite or copy remembers nothing. 0, or the error that says a
    // new file could not take the owner of the file to be removed, which is then to stay.
    int RememberRemovedFile(const std::string& name, int folder, const std::string& leaf);
    // The mode and owner the replacement hands to a new file `name` that finds none of its own
    // to replace: the file of that name it removed, else for one of the layout's names of the
    // replaced file that file's (its size record, else its object, looked at once).
    std::optional<struct stat> ReplacedStatusFor(DZReplacement& replacement, const std::string& name) const;
    // Whether the replaced file is one in pieces: a size record stood there, or the rewrite or
    // copy removed it.
    bool ShowsSizeRecord(DZReplacement& replacement) const;
    // With the replacement's lock held: looks once at what stands under its object name.
    void LookAtReplacedFile(DZReplacement& replacement) const;
    // Gives the new file open as fd, which is to take the place of `name` (leaf of folder), the
    // mode and owner of the regular file in that place, else what the replacement (may be null)
    // hands to it; a piece of the replaced file, also one rewritten in place, that file's mode and
    // owner alone: 0 or an errno.
    int TakeReplacedMode(int fd, DZReplacement* replacement, const std::string& name, int folder,
                         const std::string& leaf) const;
    // fill, preceded by the mode and owner the running rewrite or copy hands to a new file of
    // name (leaf of folder): the one new files of a rewrite or copy take the replaced file's
    // mode by. A file rewritten in place keeps its own, but for a piece; with no rewrite or copy
    // running, and nothing to replace, the new file keeps the mode it was made with (NewFileMode).
    std::function<int(int)> WithReplacedFileMode(const std::string& name, int folder, const std::string& leaf,
                                                  const std::function<int(int)>& fill);
    // The mode a new file is made with, which the umask then masks: under a copy its source's
    // permission bits (looked at once), as cp makes a file; else 0666.
    mode_t NewFileMode() const;

    std::string m_sFileLocation;
    bool m_bAbsoluteLocation = false;
    // The multipart upload under way: its new file, made in the folder of the object it is for
    // (m_sUploadName, whose last segment there is m_sUploadLeaf). Parts and reads hold the lock
    // shared while they use the file; its start, completion and clean-up hold it alone.
    mutable std::shared_mutex m_UploadLock;
    std::unique_ptr<DZNewFileAt> m_pUpload;
    std::string m_sUploadName;
    std::string m_sUploadLeaf;
};
