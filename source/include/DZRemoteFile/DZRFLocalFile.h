#pragma once
// DZRFLocalFile: a store kept as files and folders under one base directory. A root folder is a
// sub-directory of the base directory, an object a file below it ("/" in a name makes
// sub-directories) and a multipart upload is emulated by writing every part in place.
//
// Below the root folder the store makes only folders and regular files: a link, FIFO, socket or
// device found there was put there by someone else. No call goes through a link or opens one (a
// removal removes the link itself, a write replaces it, a listing leaves it out, a read refuses
// it), and no open waits on a FIFO or device. Folders below the root are opened from their
// parent's descriptor and listed and emptied through it, so that nothing another user swaps in
// meanwhile changes what a call acts on. A write makes a new file and renames it over the name
// wherever the name holds anything but a file of the store's own with no other name, so that a
// file sharing its data with another name keeps it; a file replaced hands its mode and owner on.
// The base directory and the root folder may be links their owner made.
//
// Threads: the object, part and read operations may run on several worker threads at once; only
// the extension of a multipart target is serialised (under m_CriticalSectionCacheMap). Names that
// would lead out of the base directory (".." components) are refused.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DZFolderBelow;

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
    bool DeleteEmptyRemoteFolder(const std::string& name);
    bool GetRemoteFolderStatus(const std::string& name, int& status) override;
    bool SetRemoteFileInfo(const std::string& name, const DZRFInfo& info) override;
    bool SetRemoteFolderInfo(const std::string& name, const DZRFInfo& info) override;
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
    // Writes the object from memory as SendRemoteFile does, but always as a new file put in its
    // name's place: a reader meets the old bytes or the new ones, never a part.
    bool ReplaceRemoteFile(const std::string& name, const std::string& bytes);
    // Opens the folder that holds name below the root folder without following a link (making
    // the missing ones with create) and gives name's last segment: 0 or an errno (EISDIR for the
    // root folder itself).
    int OpenParentOf(const std::string& name, bool create, DZFolderBelow& folder, std::string& leaf) const;
    // The system's reason for error, or for ELOOP which link stood in the way: the one the folder
    // met, else name itself.
    static std::string BelowRootReason(int error, const DZFolderBelow& folder, const std::string& name);

private:
    // The write of SendRemoteFile from memory; whole: always as a new file (ReplaceRemoteFile),
    // else a file of the store's own with no other name is rewritten in place.
    bool WriteFromMemory(const void* buffer, unsigned long long length, const std::string& name, bool whole);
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
    // The listing of the base directory, whose folders are the root folders.
    bool ListRootFolders(const std::string& prefix, std::vector<DZRFInfo>& infos, std::vector<std::string>& folders);
    // Opens the multipart target, made when missing, through its folder without following a
    // link: the descriptor, or -1 with 976 set.
    int OpenMultipartTarget(const char* operation, const std::string& target);
    // Grows the multipart target open as fd to at least `end` bytes.
    bool ExtendTarget(int fd, const std::string& target, unsigned long long end, const char* operation);
    // Records 977 with the system's reason for a write into target that failed; false.
    bool FailWrite(const char* operation, const std::string& target, int error);
    // Opens the folder that holds the root folder, as given, and gives the root folder's name in it.
    int OpenRootParent(DZFolderBelow& folder, std::string& leaf) const;

    // A size record removed (as a rewrite does at its open) hands its mode and owner to the next
    // record of its name made new (as the rewrite does at its close): to its owner that is one
    // file replaced. One record is remembered: one file is open on an object at a time.
    void RememberRemovedRecord(const std::string& name, int folder, const std::string& leaf);
    std::optional<struct stat> TakeRemovedRecord(const std::string& name, int folder, const std::string& leaf);
    // fill, preceded by the removed record's mode and owner when the file it fills is new.
    std::function<int(int)> WithRemovedRecordMode(const std::string& name, int folder, const std::string& leaf,
                                                  const std::function<int(int)>& fill);

    std::string m_sFileLocation;
    bool m_bAbsoluteLocation = false;
    std::mutex m_RemovedRecordLock;
    std::string m_sRemovedRecord;
    struct stat m_oRemovedRecordStatus {};
};
