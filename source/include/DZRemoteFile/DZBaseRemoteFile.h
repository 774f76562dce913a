#pragma once
// DZBaseRemoteFile: the remote-file object the host works through.
//
// The host obtains objects from GetRemoteFileInstance and deletes them itself. Every operation
// returns success or failure and leaves the reason on the object (one code and one text). Every
// log line of the library passes through the static LogMessage.
//
// The order of the virtual functions is the layout of the table the host calls through: it must
// not change, and new virtual functions go into derived classes. Names are kept as the host
// knows them, misspellings included.
//
// What a host needs most:
//
// Type codes: 63 is the local-disk store (also chosen for an account string that is a local path,
// "/srv/store//name"); 2 and the other S3 codes serve Amazon S3 and S3-compatible stores.
//
// Open modes (OpenFile; UploadFile reads only the flags): the low byte is the access kind,
//   1 read, 2 write (a new file, written in order), 3 delete, 4 read-write, 5 create-read-write;
// the bits above it are flags:
//   0x100 SFILE (container file), 0x200 CACHE, 0x400 NATIVE (the file is one object of the store,
//   not sub-objects and a size record), 0x800 DIRECT, 0x1000 APPEND, 0x2000 SHARE (read through a
//   process-wide shared read object), 0x4000 PERSISTENTCACHE, 0x8000 standard storage tier,
//   0x10000 not the archive tier, 0x20000 archive tier, 0x40000 no delayed close of a shared
//   read object.
//
// Codes a host meets most (GetLastErrorCode, with the text in GetLastErrorString):
//   975   the root folder exists already (CreateRootFolder; harmless when the host only wants it)
//   993   the folder or path does not exist
//   1005  the object does not exist (IsItemNotFound is true for 993, 1005 and the services'
//         not-found codes)
//   789   the operation is not supported by this backend
//   124   the process ran out of memory, or of file descriptors (the text says which)
//
// GetRemoteFileInstance returns null when the type code is not served or the backend cannot be
// initialised (a local store whose folder does not exist, a bad account string): the reason goes
// only to the log callback, so set one with SetLogMessageCallbackFunc before the first call.

#include "DZRemoteFile/DZRFInfo.h"
#include "DZRemoteFile/CJbError.h"
#include "DZRemoteFile/CLoggedOnUser.h"
#include "DZRemoteFile/DzCriticalSection.h"
#include "DZRemoteFile/DzMonitor.h"
#include "DZRemoteFile/DzThread.h"
#include "DZRemoteFile/DzcHash.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <vector>

class DZMyFile;
class DZTempFile;
class SafeGuardedBuffer;
struct AccessFileParameters;
struct DZRFListedLayout;
struct DZReplacement;
struct DZCopyDestination;
class DZListCopy;

// Scope in which local cache and work files are accessed as the logged-on user. This platform
// accesses them as the process's user, so the scope does nothing.
class CMyImpersonator {
public:
    CMyImpersonator(void* /*token*/, bool /*standalone*/) {}
    ~CMyImpersonator() = default;
};

// What a store tells of two names that a copy joins: two stored files, one, or no answer it can
// stand by (the reason is then recorded on the object).
enum class DZNameMatch { Distinct, Same, Refused };

class DZBaseRemoteFile {
public:
    using LogMessageCallback = void (*)(int level, const int64_t& jobId, const std::string& text);

    // State of a batch restore job.
    enum JobStatus : int32_t {
        JobStatusNone = 0,
        JobStatusActive = 1,        // new, ready or running
        JobStatusInTransition = 2,  // cancelling, completing, failing, pausing, paused or preparing
        JobStatusComplete = 3,
        JobStatusSuspended = 4,
        JobStatusFailed = 5,
        JobStatusCancelled = 6,
    };

    // Factory and library lifecycle. The caller owns the object; null when the type code is not
    // served or the backend could not be initialised.
    static DZBaseRemoteFile* GetRemoteFileInstance(int cloudType, const std::string& fullAccountName,
                                                   const std::string& fullAccountPassword,
                                                   const std::string& rootFolder, int64_t jobId,
                                                   int uploadThreads);
    // Drains the process-wide pools and stops the process-wide workers; called once before unload.
    static void Destroy();

    virtual ~DZBaseRemoteFile();                                                                              // 0, 1
    virtual bool SetLock(const std::string& rootFolder, unsigned long days, const std::string& extra);        // 2
    virtual std::string GetGeneralPrefix() const;                                                             // 3
    virtual int GetIOMode() const;                                                                            // 4
    virtual bool GetCloudFolderStatus(const std::string& path, int& status);                                  // 5
    virtual bool OpenCloudFile(const std::string& path);                                                      // 6
    virtual bool OpenCloudFile(const std::string& path, long long size);                                      // 7
    virtual bool GetFileInfo(DZRFInfo& info);                                                                 // 8
    virtual bool CreateCloudFile(const std::string& path, const DZRFInfo& info);                              // 9
    virtual bool GetRootFolderList(std::vector<std::string>& names);                                          // 10
    virtual bool CreateSnapshot(const std::string& share, std::string& snapshot);                             // 11
    virtual bool DeleteSnapshot(const std::string& share, const std::string& snapshot);                       // 12
    virtual bool SetSnapshot(const std::string& snapshot, const std::string& path);                           // 13
    virtual bool GetSnapshotName(std::string& snapshot);                                                      // 14
    virtual bool IsSupportFlatModeFileList() const;                                                           // 15
    virtual bool GetCloudFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,       // 16
                                  std::vector<std::string>& names, bool details, unsigned long maxCount,
                                  bool& truncated, std::string& marker);
    virtual bool GetCloudFileList(const std::string& folder, std::vector<DZRFInfo>& files,                    // 17
                                  std::vector<std::string>& folders, bool recursive, unsigned long maxCount,
                                  bool& truncated, std::string& marker);
    virtual bool DeleteCloudFile(const std::string& path);                                                    // 18
    virtual long long GetFileSize();                                                                          // 19
    virtual bool SetFilePosition(long long position);                                                         // 20
    virtual bool WriteFile(void* data, long long length);                                                     // 21
    virtual bool ReadFile(void* buffer, long long size, long long& bytesRead);                                // 22
    virtual bool ReadFile(long long position, void* buffer, long long size, long long& bytesRead);            // 23
    virtual bool CloseFile();                                                                                 // 24
    virtual bool Flush();                                                                                     // 25
    virtual bool SetSparse(long long offset, long long size);                                                 // 26
    virtual bool SetSparse(long long offset, long long size, long long& done);                                // 27
    virtual bool UploadFile(const std::string& localPath, const std::string& remoteName, int mode,            // 28
                            long long subFileSizeKB);
    virtual bool UploadFile(const void* buffer, long long size, const std::string& remoteName, int mode,      // 29
                            long long subFileSizeKB);
    virtual bool UploadCloudFile(const std::string& localPath, const std::string& remoteName);                // 30
    virtual bool DownloadCloudFile(const std::string& remoteName, const std::string& localPath);              // 31
    virtual void ResetRWBytes();                                                                              // 32
    virtual bool IsNative() const;                                                                            // 33
    virtual long long GetFileSize(const std::string& path);                                                   // 34
    virtual long long GetNativeFileSize(const std::string& path);                                             // 35
    virtual bool RemoveFile(const std::string& path);                                                         // 36
    virtual bool RemoveFileList(const std::vector<std::string>& names);                                       // 37
    virtual bool IsSupportRemoteCopy() const;                                                                 // 38
    virtual bool CopyCloudFileWithRanges(DZBaseRemoteFile* source, const std::string& destination,            // 39
                                         const std::vector<DZRFRange>& ranges, void* leadingData,
                                         unsigned long long leadingLength,
                                         bool (*callback)(void*, const char*, long long, const DZRFRange&),
                                         void* context);
    virtual bool RemoteCopyFile(const std::string& source, const std::string& destination,                    // 40
                                bool toSubObjects);
    virtual bool RemoteCopyFolder(const std::string& sourceFolder, const std::string& destinationFolder);     // 41
    virtual bool RemoteCopyCloudFile(const std::string& source, const std::string& destination);              // 42
    virtual bool IsSupportRemoteCopyFileByRanges() const;                                                     // 43
    virtual bool IsSupportRemoteCopyFileByOneRange() const;                                                   // 44
    virtual bool RemoteCopyFileByRange(const std::string& source, const std::string& destination,             // 45
                                       unsigned long long offset, unsigned long long size);
    virtual bool CopyPartByRange(int index, unsigned long long destinationOffset, const std::string& source,  // 46
                                 unsigned long long sourceOffset, unsigned long long length);
    virtual bool TruncateFile(const std::string& path, long long size);                                       // 47
    virtual bool TruncateFile(long long size);                                                                // 48
    virtual bool TruncateFile(const std::string& path, long long size, long long& done);                      // 49
    virtual bool TruncateFile(long long size, long long& done);                                               // 50
    virtual bool CreateFolder(const std::string& path);                                                       // 51
    virtual bool CreateFolder(const std::string& path, const DZRFInfo& info);                                 // 52
    virtual bool SetFolderInfo(const std::string& path, const DZRFInfo& info, bool create);                   // 53
    virtual bool SetFileInfo(const std::string& path, const DZRFInfo& info);                                  // 54
    virtual bool DeleteFolder(const std::string& path, bool withContents);                                    // 55
    virtual bool GetFolderStatus(const std::string& path, int& status);                                       // 56
    virtual bool GetFolderInfo(const std::string& path, unsigned long long& objectCount,                      // 57
                               unsigned long long& byteSize);
    virtual bool RestoreFolder(const std::string& name, int days, int tier, long long& started,               // 58
                               long long& inProgress, long long& restored);
    virtual bool RestoreFile(const std::string& name, int days, int tier, long long& started,                 // 59
                             long long& inProgress, long long& restored);
    virtual bool RestoreFile(const std::string& name, int days, int tier,                                     // 60
                             const std::vector<DZRFRange>& ranges, long long& started, long long& inProgress,
                             long long& restored, bool listOnly, std::vector<std::string>* names);
    virtual bool ChangeStorgeClass(const std::string& name, int storageClass, int days, int tier,             // 61
                                   long long& first, long long& second, long long& third);
    virtual bool GetRestoreFullFileList(const std::string& listPath, int contentFilter,                       // 62
                                        DZRFListFileInfo& fullList, DZRFListFileInfo& failedList);
    virtual bool GetChangeStorageClassFileList(const std::string& listPath, int storageClass, int option,     // 63
                                               int contentFilter, DZRFListFileInfo& fullList,
                                               DZRFListFileInfo& failedList);
    virtual bool GetChangeStorageClassFiles(const std::string& name, int storageClass, int option,            // 64
                                            int contentFilter, std::vector<std::string>& names);
    virtual bool RestoreFilesWithFullList(const DZRFListFileInfo& fullList, int days, int tier,               // 65
                                          long long& total, DZRFListFileInfo& startedList,
                                          DZRFListFileInfo& inProgressList, DZRFListFileInfo& restoredList,
                                          DZRFListFileInfo& failedList);
    virtual bool RestoreFolder(const std::string& name, int days, int tier, int contentFilter,                // 66
                               long long& started, long long& inProgress, long long& restored, bool listOnly,
                               std::vector<std::string>* names);
    virtual bool GetStorageClassList(std::vector<int>& codes);                                                // 67
    virtual bool GetStorageClassString(const std::string& name, int storageClass, std::string& className);    // 68
    virtual bool CheckStorageClassString(std::string className, int& storageClass);                           // 69
    virtual bool ChangeStorageClassWithFullList(const DZRFListFileInfo& fullList, int storageClass,           // 70
                                                int days, int tier, long long& total, DZRFListFileInfo& firstList,
                                                DZRFListFileInfo& secondList, DZRFListFileInfo& thirdList,
                                                DZRFListFileInfo& failedList);
    virtual bool IsBatchRestoreJobSupported();                                                                // 71
    virtual bool CreateBatchRestoreJob(const DZRFListFileInfo& fileList, int days, int tier,                  // 72
                                       const std::string& roleName, std::string& jobId);
    virtual bool GetBatchRestoreJobStatus(const std::string& jobId, JobStatus& status,                        // 73
                                          std::map<std::string, std::string>& details);
    virtual bool GetBatchRestoreJobFileList(const std::string& jobId, DZRFListFileInfo& started,              // 74
                                            DZRFListFileInfo& inProgress, DZRFListFileInfo& ignored,
                                            DZRFListFileInfo& failed);
    virtual bool CleanupBatchRestoreJob(const std::string& jobId);                                            // 75
    virtual bool GetFileList(const std::string& folder, std::vector<DZRFInfo>& objects,                       // 76
                             std::vector<std::string>& names, bool recursive, unsigned long maxCount);
    virtual bool GetFileListWithDetails(const std::string& folder, std::vector<DZRFInfo>& objects,            // 77
                                        std::vector<std::string>& names, bool recursive);
    virtual bool GetLogicalFileList(const std::string& folder, std::vector<DZRFInfo>& objects,                // 78
                                    std::vector<std::string>& names, bool recursive, unsigned long maxCount);
    virtual bool GetFileInfo(const std::string& path, DZRFInfo& info);                                        // 79
    virtual bool GetNativeFileInfo(const std::string& path, DZRFInfo& info);                                  // 80
    virtual bool GetFolderInfo(const std::string& path, DZRFInfo& info);                                      // 81
    virtual bool Init() = 0;                                                                                  // 82
    virtual bool CheckServerStatus() = 0;                                                                     // 83
    virtual bool GetServerCapacity(long long& total, long long& available);                                   // 84
    virtual bool CreateRootFolder(const std::string& name) = 0;                                               // 85
    virtual bool DeleteRootFolder(const std::string& name) = 0;                                               // 86
    virtual bool GetRootFolderStatus(const std::string& name, int& status) = 0;                               // 87
    virtual bool GetRootFolderInfo(const std::string& path, unsigned long long& objectCount,                  // 88
                                   unsigned long long& byteSize);
    virtual bool ResetACL(const std::string& rootFolder);                                                     // 89
    virtual bool CheckRootFolderClass(const std::string& rootFolder);                                         // 90
    virtual bool CreateRootFolder(const std::string& name, const DZRFInfo& info);                             // 91
    virtual bool GetRootFolderInfo(const std::string& name, DZRFInfo& info);                                  // 92
    virtual CJbError GetLastMMErrorCode() const;                                                              // 93
    virtual unsigned long GetLastErrorCode() const;                                                           // 94
    virtual const std::string& GetLastErrorString() const;                                                    // 95
    virtual bool IsItemNotFound(unsigned long code) const;                                                    // 96
    virtual std::string NormalizeRootFolder(const std::string& name);                                         // 97
    virtual bool ReadFileWithCache(int index, long long offset, void* buffer, long long size,                 // 98
                                   long long& bytesRead);
    virtual bool ReadSingleFile(const std::string& name, long long offset, void* buffer, long long length,    // 99
                                long long& bytesRead);
    virtual bool WriteFileInCache(void* buffer, long long size);                                              // 100
    virtual bool ReadFileInCache(void* buffer, long long size, long long& bytesRead);                         // 101
    virtual bool ReadFileByThreadPool(long long position, void* buffer, long long size,                       // 102
                                      long long& bytesRead);
    virtual bool DirectReadFile(void* buffer, long long size, long long& bytesRead);                          // 103
    virtual bool SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,  // 104
                                unsigned long long length, std::string& name, const std::string& hash,
                                long long retentionTime, std::string& etag) = 0;
    virtual bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset,      // 105
                                void* buffer, long long length, long long& bytesRead) = 0;
    virtual bool DeleteRemoteFile(const std::string& name) = 0;                                               // 106
    virtual bool DeleteRemoteFileByTag(const std::string& tag);                                               // 107
    virtual bool SupportSparseRemoteFile();                                                                   // 108
    virtual bool SetSparseForRemoteFile(const std::string& name, long long offset, long long length,          // 109
                                        long long& cleared);
    virtual bool CopyRemoteFile(const std::string& source, const std::string& destination,                    // 110
                                const std::string& storageClass);
    virtual bool CopyFileList(const std::vector<DZRFInfo>& objects, const std::string& sourceFolder,          // 111
                              const std::string& destinationFolder);
    virtual bool InitMulitpartUpload();                                                                       // 112
    virtual bool UploadSinglePart(const void* data, const std::string& localFile, int index,                  // 113
                                  unsigned long long offset, unsigned long long size, const std::string& contentHash,
                                  std::string& eTag);
    virtual bool CopySinglePart(const std::string& source, int index, unsigned long long sourceOffset,        // 114
                                unsigned long long length, unsigned long long destinationOffset, std::string& eTag);
    virtual bool CompleteMulitpart();                                                                         // 115
    virtual bool CleanupMulitpartUpload();                                                                    // 116
    virtual bool GetRemoteFileListAndDelete(const std::string& folder, unsigned long batchSize,               // 117
                                            std::vector<std::string>& pending);
    virtual bool DeleteRemoteFileList(const std::vector<std::string>& names);                                 // 118
    virtual bool RestoreRemoteFolder(const std::string& folder, int days, int tier, int contentFilter,        // 119
                                     long long& started, long long& inProgress, long long& available, bool collectOnly,
                                     std::vector<std::string>* names);
    virtual bool RestoreRemoteFile(const std::string& name, int days, int tier, long long& started,           // 120
                                   long long& inProgress, long long& available);
    virtual bool CheckStorageClassFile(DZRFInfo& info, int storageClass, int recallOption,                    // 121
                                       int contentFilter, bool& skip);
    virtual bool ChangeStorageClassForRemoteFile(const std::string& name, int storageClass, int days,         // 122
                                                 int tier, long long& changed, long long& restoring,
                                                 long long& alreadySet);
    virtual bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,                 // 123
                                   std::vector<std::string>& names, bool recursive, bool details) = 0;
    virtual bool GetCloudRemoteFileList(const std::string& folder, bool flat,                                 // 124
                                        std::vector<DZRFInfo>& objects, std::vector<std::string>& names, bool details,
                                        unsigned long maxCount, bool& truncated, std::string& marker) = 0;
    virtual bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,                 // 125
                                   std::vector<std::string>& names, bool recursive, bool details,
                                   unsigned long maxCount);
    virtual bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) = 0;                              // 126
    virtual bool GetRemoteDirectoryInfo(const std::string& name, DZRFInfo& info);                             // 127
    virtual bool GetRemoteFileInfoByTag(const std::string& tag, DZRFInfo& info);                              // 128
    virtual bool GetRemoteFileStatus(const std::string& name, int& status);                                   // 129
    virtual bool CreateRemoteFolder(const std::string& name);                                                 // 130
    virtual bool CreateRemoteFolderWithInfo(const std::string& name, const DZRFInfo& info);                   // 131
    virtual bool DeleteRemoteFolder(const std::string& name) = 0;                                             // 132
    virtual bool GetRemoteFolderStatus(const std::string& name, int& status) = 0;                             // 133
    virtual bool GetRemoteFolderInfo(const std::string& name, unsigned long long& objectCount,                // 134
                                     unsigned long long& byteSize, std::vector<std::string>* names);
    virtual bool SetRemoteFileInfo(const std::string& name, const DZRFInfo& info);                            // 135
    virtual bool SetRemoteFolderInfo(const std::string& name, const DZRFInfo& info);                          // 136
    virtual bool GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info);                             // 137
    virtual bool SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info);                       // 138
    // File engine. OpenFile takes the mode's low byte (1 READ, 2 WRITE, 3 DELETE, 4 READWRITE,
    // 5 CREATEREADWRITE) and its flag bits, and a sub-object size in KiB for the write modes
    // (0 or less: the configured default); it closes any open file first.
    bool OpenFile(const std::string& name, int mode, long long subFileSizeKB);
    bool SetRetentionTime(long long retentionTime);
    // The object's private pool when it has one, else the process-wide pool.
    DzThreadPool* GetSendFileThreadPool();
    DzThreadPool* GetReadFileThreadPool();

    // Sub-object layout of the open file: names of its pieces, its size record (written last,
    // after every piece; read when a file is opened) and the removal of every stored piece.
    std::string GetRemoteSubFileName(int index);
    bool SetFileSize(const std::string& name, int64_t fileSize, int64_t subFileSize, int64_t count);
    bool GetFileSize(const std::string& name, int64_t& fileSize, int64_t& subFileSize, int64_t& count);
    bool DeleteSubFile();

    // Removing lists of files: one by one, or through the backend's list deletes.
    bool RemoveFileListNoBatch(const std::vector<std::string>& names);
    bool RemoveFileListBatch(const std::vector<std::string>& names);

    // Sending one staged piece: as a part of the open multipart upload or as one object, verified
    // by size (and ETag) and resent once. Upload workers call these for different pieces of one
    // object at the same time. With release the piece's buffer returns to the free buffers and
    // its local file is removed, whatever the outcome.
    bool SendFile(SafeGuardedBuffer* buffer, const std::string& localFile, int index, unsigned long long offset,
                  unsigned long long size, const std::string& contentHash, long long retentionTime, bool release);
    bool SendSingleFile(const void* data, const std::string& localFile, unsigned long long offset,
                        unsigned long long size, const std::string& remoteName, const std::string& contentHash,
                        long long retentionTime, std::string& reply);
    bool SendSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                        unsigned long long size, const std::string& contentHash, std::string& eTag);

    // Read road: ranged reads of one object and cache slots of the read cache. Read-ahead and
    // range-read tasks call these for the same object at the same time.
    bool ReadFileToBuffer(const std::string& name, long long offset, void* buffer, long long length,
                          long long& bytesRead);
    bool ReadFileToCache(int index);
    bool DownloadCacheFile(int index);

    // Content digests and Glacier tree-hash leaves (one SHA-256 per chunk, keyed by chunk index).
    bool PrepareHashTree(DzcHash* hasher, int64_t position, const void* data, uint64_t length, uint64_t chunkSize,
                         std::map<unsigned long, DzcBucket>& leaves);
    bool FinishHashTree(DzcHash* hasher, int64_t position, uint64_t chunkSize,
                        std::map<unsigned long, DzcBucket>& leaves);
    bool GetHashStringForFile(DzcHash* hasher, const std::string& path, uint64_t offset, uint64_t length,
                              std::string& digest);
    bool GetHashTreeForFile(DzcHash* hasher, const std::string& path, uint64_t offset, uint64_t length,
                            std::map<unsigned long, DzcBucket>& leaves);

    // Capabilities and attributes.
    bool IsSupportMultiPartUpload() { return m_bSupportMultiPartUpload; }
    bool IsRetentionSupported() const { return m_bRetentionSupported; }
    bool IsObjectIDBase() const { return m_iVendorType >= 41 && m_iVendorType <= 60; }
    std::string GetFileName() const { return m_sFileName; }
    long long GetRetentionTime() const { return m_llRetentionTime; }
    int GetVendorType() const { return m_iVendorType; }
    std::string GetFullAccountName() const { return m_sFullAccountName; }
    std::string GetFullAccountPassword() const { return m_sFullAccountPassword; }
    std::string GetRootFolder() const { return m_sRootFolder; }
    long long GetJobID() const { return m_llJobID; }
    // Bytes that reached the store since the object was made (or its last ResetRWBytes): a
    // piece counts once the store has taken all of it.
    long long GetTotalWriteBytes() const { return m_llTotalWriteBytes.load(); }
    long long GetSubFileSize() const { return m_llSubFileSize; }
    std::string GetCacheFolderInfo() const { return m_sCacheFolderInfo; }
    int GetHashType() const { return m_iHashType; }
    std::string GetMetaPrefix() const { return m_sMetaPrefix; }
    DzcHash* GetHash() { return m_pHash; }
    DzcHash* GetTreeHash() { return m_pTreeHash; }
    // The open file's tree-hash leaves, read while the writer may add more: how many there are,
    // and copies of count leaves from chunk first on (false, with the first chunk that has no
    // leaf in missing, when one is absent).
    size_t TreeHashLeafCount() const;
    bool TreeHashLeaves(unsigned long first, unsigned long count, std::vector<DzcBucket>& leaves,
                        unsigned long& missing) const;

    // The retrieval job that reads of the open file download from, kept with the archive it
    // retrieves: a job serves only its own archive, and only once it succeeded. Restore workers
    // and reads of one object set and read it at once; opening and closing a file empty it.
    struct RetrievalJob {
        std::string m_sArchiveId;
        std::string m_sJobId;
        bool m_bSucceeded = false;
    };
    RetrievalJob GetRetrievalJob() const;
    void SetRetrievalJob(const RetrievalJob& job);

    // Per-object settings. The setters of a file's read-ahead and staging parameters take effect
    // only while no file is open.
    void SetReplicaNumber(int number) { m_iReplicaNumber = number; }
    int GetReplicaNumber() const { return m_iReplicaNumber; }
    void SetSkipGetObjectPropertiesFlag(int flag) { m_iSkipGetObjectPropertiesFlag = flag; }
    int GetSkipGetObjectPropertiesFlag() const { return m_iSkipGetObjectPropertiesFlag; }
    void SetSkipSetObjectPropertiesFlag(int flag) { m_iSkipSetObjectPropertiesFlag = flag; }
    int GetSkipSetObjectPropertiesFlag() const { return m_iSkipSetObjectPropertiesFlag; }
    void SetMaxSendSpeedKBytesSec(int speed) { m_iMaxSendSpeedKBytesSec = speed; }
    void SetMaxRecvSpeedKBytesSec(int speed) { m_iMaxRecvSpeedKBytesSec = speed; }
    void SetSocketSendBufferBytes(int bytes) { m_iSocketSendBufferBytes = bytes; }
    void SetSocketReceiveBufferBytes(int bytes) { m_iSocketReceiveBufferBytes = bytes; }
    int GetSocketSendBufferBytes() const { return m_iSocketSendBufferBytes; }
    int GetSocketReceiveBufferBytes() const { return m_iSocketReceiveBufferBytes; }
    void SetLowSpeedLimitBytes(int bytes) { m_iLowSpeedLimitBytes = bytes; }
    void SetLowSpeedTimeSec(int seconds) { m_iLowSpeedTimeSec = seconds; }
    void SetMaxRetry(int retries) { m_iMaxRetry = retries; }
    void SetUseTempFile(bool useTempFile)
    {
        if (m_iIOMode == 0)
            m_bUseMemBuffer = !useTempFile;
    }
    void SetUserWriteFolder(const std::string& folder) { m_sUserWriteFolder = folder; }
    void SetUserReadFolder(const std::string& folder) { m_sUserReadFolder = folder; }
    void SetNumOfReadAheadThreads(int threads)
    {
        if (m_iIOMode == 0)
            m_iNumOfReadAheadThreads = threads;
    }
    void SetNumOfReadAheadFiles(int files)
    {
        if (m_iIOMode == 0)
            m_iNumOfReadAheadFiles = files;
    }
    void SetConcurrentDownloadBufferBytes(int bytes) { m_iConcurrentDownloadBufferBytes = bytes; }
    void SetNumOfConcurrentDownloads(int downloads)
    {
        if (m_iIOMode == 0)
            m_iNumOfConcurrentDownloads = downloads;
    }
    void SetSFILEReadAheadControl(int control)
    {
        if (m_iIOMode == 0)
            m_iSFILEReadAheadControl = control;
    }
    void SetBufferModeForCreateRW(bool memoryBuffers) { m_bBufferModeForCreateRW = memoryBuffers; }
    void SetNumOfCacheBuffers(int buffers) { m_iNumOfCacheBuffers = buffers; }
    void SetRecallOption(int option) { m_iRecallOption = option; }
    void SetRecallWaitTimeoutHour(int hours) { m_iRecallWaitTimeoutHour = hours; }
    void SetJobListExpiredTime(int seconds) { m_iJobListExpiredTime = seconds; }
    void SetUseGlobalUploadThreadPool(bool useGlobal) { m_bUseGlobalUploadThreadPool = useGlobal; }
    void SetUseGlobalDownloadThreadPool(bool useGlobal) { m_bUseGlobalDownloadThreadPool = useGlobal; }
    void SetMetaDataMap(std::map<std::string, std::string>& metaData) { m_MetaDataMap = metaData; }
    bool GetDeleteLocFileFlag() { return m_bDeleteLocFile; }
    void SetDeleteLocFileFlag(bool deleteLocalFile) { m_bDeleteLocFile = deleteLocalFile; }
    void SetServerTimeSkew(long long seconds) { m_llServerTimeSkew = seconds; }

    // Stub objects: one empty object under a path's object name, outside the sub-object layout.
    bool CreateStubFile(const std::string& path);

    // Transfers in flight; every change wakes the threads waiting on the counter.
    void IncreaseUploadCount() { ++m_oUploadCount; }
    void DecreaseUploadCount() { --m_oUploadCount; }
    void IncreaseDownloadCount() { ++m_oDownloadCount; }
    // Never below 0: a count below 0 would keep a close waiting for downloads that do not exist.
    void DecreaseDownloadCount()
    {
        DzMonitorLock lock(&m_oDownloadCount);  // recursive: the test and the change are one step
        if (m_oDownloadCount > 0)
            --m_oDownloadCount;
    }

    // Error record and good status.
    void SetErrorCode(uint64_t code, const std::string& text);
    // A copy of the error text taken under the error lock, for code that runs beside workers.
    std::string GetLastErrorText() const;
    // Records another object's last error, code and text read together, as this object's.
    void TakeLastErrorOf(const DZBaseRemoteFile& other);

    // Delegation to an inner object that carries out this object's operations on the open file.
    // HandOpenFileStateTo gives inner what its uploads and parts depend on: the page mode, the
    // sub-object size and mode, the tier flag, the recall option, the file's information, the
    // metadata, the cloud-file mode and, when given, the file's name within inner; with
    // kHandFileExtent also the file size and write position, and with kHandPartTags the part
    // texts recorded so far (both only from the thread that writes the file, while no worker
    // sends). A value inner already holds is not written again, so workers handing over the same
    // state never write what another worker's request is reading. TakePageModeOf keeps the blob
    // type inner chose.
    static constexpr int kHandFileExtent = 1;
    static constexpr int kHandPartTags = 2;
    void HandOpenFileStateTo(DZBaseRemoteFile& inner, const std::string* innerFileName, int extras);
    void TakePageModeOf(const DZBaseRemoteFile& inner) { m_llPageMode = inner.m_llPageMode.load(); }
    bool IsGoodStatus() const { return m_bGoodStatus.load(std::memory_order_acquire); }
    void SetGoodStatus(bool good) { m_bGoodStatus.store(good, std::memory_order_release); }

    // Logging. Levels: -1 misuse and internal failures, 1 failures, 3 progress; activity-only
    // lines also use 2, 6 and 10 for growing detail. Static code passes job id -1.
    static void SetLogMessageCallbackFunc(LogMessageCallback callback);
    static void LogMessage(int level, int64_t jobId, const std::string& text) noexcept;
    static void ActivityLogMessage(int level, int64_t jobId, const std::string& text) noexcept;
    static int ActivityLogGetDebugLevel();
    void LogEventMessage(int level, const std::string& text) const { LogMessage(level, m_llJobID, text); }

    // Names and paths.
    static std::string ToUNCPath(const std::string& path);
    static std::string ToLocalPath(const std::string& path);
    static bool GetRootFolderForRemoteHost(const std::string& path, std::string& rootFolder, std::string& rest);
    static bool GetFileName(const std::string& path, std::string& folder, std::string& fileName);
    // Both refuse a path RefuseUserName refuses (976), before anything is sent.
    bool GetRemoteFileName(const std::string& path, std::string& objectName);
    bool SetCurrentFileName(const std::string& path);
    // Whether a name has a "." or ".." segment between its separators ("/" or "\"), or holds a
    // NUL byte. A resolver of paths (libcurl, a service, the file system) would make another
    // object of the first, or leave the root folder with it; the second is cut short wherever it
    // becomes a C string (a file path, a request address). No operation takes either.
    static bool HasDotSegmentOrNul(const std::string& name);
    // Records 976 for such a name and logs it; false then.
    bool RefuseDotSegmentOrNul(const std::string& operation, const std::string& name);
    // Whether a segment of the object name ends in the suffix of the files the store keeps
    // beside its objects (m_sSideFileSuffix); never where it keeps none.
    bool HasSideFileSegment(const std::string& objectName) const;
    // Whether the last segment of the object name that is not empty is a name the store gives the
    // work files of its writes (m_bKeepsWorkFiles); never where it makes none. Only the last: the
    // store takes only a regular file for a work file, and a folder of that shape (the pieces'
    // folder of a file ".DZRF_new_1_2") is listed and kept as any other.
    bool HasWorkFileName(const std::string& objectName) const;
    // Records 976 and logs it for a path whose object name HasWorkFileName says is a work file's:
    // a user's file of that name would be left out of listings and removed as a leftover. False
    // then.
    bool RefuseWorkFileName(const std::string& operation, const std::string& path);
    // The rules every root-qualified path a caller names is held to, before anything is sent:
    // RefuseDotSegmentOrNul; where the store keeps side files, no segment below the root folder
    // may end in their suffix (such a name is, or stands in the place of, a side file); and
    // RefuseWorkFileName. Records 976 and logs it; false then.
    bool RefuseUserName(const std::string& operation, const std::string& path);
    // A file open on this object keeps its name, layout and status while calls on other names
    // run: those calls map their names into names of their own. A call that would have to close
    // the open file, or works through its layout state, is refused while a file is open: 103
    // naming the open file, and false. True when the call may go on.
    bool RefuseWhileFileOpen(const std::string& operation);
    // The start of a call on named objects: the error code cleared and the good status set
    // again; an open file whose upload failed keeps both, for its close to report.
    void StartNamedCall();
    // Whether a name has the shape of the sub-object layout's own objects: a last segment that
    // ends in ".SIZE" (a size record) or any segment that ends in ".FOLDER" (a file's pieces).
    static bool IsLayoutName(const std::string& name);
    // Whether this object stores plain files as pieces and a size record: not an object-ID
    // store, not a Glacier vault, not set to keep every file as one object.
    bool WritesSubObjectLayout();
    // Whether a write open (of a container file when sfile) stores every file as one object: by
    // the settings, or by the storage class of the current server entry.
    bool IsNativeFileOnly(bool sfile);
    // Records 976 and logs it for a path whose object name has the layout's shape, on an object
    // that writes that layout (such a file would be read as, or inside, another file); false then.
    // A work file's name is refused first, as RefuseWorkFileName refuses it on any layout.
    // The calls on files and folders check their paths with it before anything is sent; the
    // calls on single stored objects (cloud files, storage classes) take every name.
    bool RefuseLayoutName(const std::string& operation, const std::string& path);
    // Whether the path is a root folder's name alone ("root"), without an object's name.
    static bool NamesRootFolder(const std::string& path);
    // Records 976 and logs it for a path whose last segment is empty ("root/", "root/t/") or that
    // names a root folder alone ("root"), on a store whose paths are names: a file of that name
    // would be stored as hidden records of the folder, and its one object would be the folder's
    // own marker or the root folder itself. False then.
    bool RefuseEmptyLastSegment(const std::string& operation, const std::string& path);
    // The rules a file's path is held to by the calls on files, before anything is sent:
    // RefuseUserName, RefuseEmptyLastSegment and RefuseLayoutName. The calls on folders
    // take a path ending in a separator as the folder's, and the calls on single stored objects
    // take it as a stored name (a folder marker's).
    bool RefuseFileName(const std::string& operation, const std::string& path);
    // A folder's path as every call on folders takes it: one separator at its end ("root/d/") is
    // no part of the folder's name, which is then "root/d". Only that one goes, so a folder whose
    // own name is empty (keys such as "d//f" that other programs make) is "root/d//". A call that
    // hands its path on to another call on folders hands on the path it was given.
    static std::string FolderPath(const std::string& path);
    // The code of a local file or folder call that failed with the errno error: a process or
    // system out of file descriptors (EMFILE, ENFILE) is out of resources as when memory runs out
    // (124), never a name the store refuses; any other error keeps the code the call gives it.
    static uint64_t LocalFailureCode(int error, uint64_t code);
    void SetReconstructFlag(bool reconstruct) { m_bReconstruct = reconstruct; }
    static std::string TrimSpace(const std::string& text);
    static std::string ToLower(const std::string& text);
    static std::string ToString(long long number);
    static bool IsNumber(const std::string& text);

    // Settings (DZBaseRemoteFileSettings.cpp)
    // Process-wide settings from section "Loadwarden" of the configuration store. Numbers and
    // flags are atomics: any thread reads them while a reading may rewrite them. Strings, the
    // metadata map and the code sets are replaced under the count lock; copy them with GetSetting.
    static std::atomic<int64_t> m_gtRegKeyTimestamp;
    static std::atomic<int32_t> m_giStandAlone;
    static std::string m_gsCurrentWorkingFolder;
    static std::atomic<int32_t> m_giHEADInfoErrorCounter;
    static std::string m_gsServerSideEncryptionBase64CustomerKeyMD5;

    static std::atomic<bool> m_gbEnableHighPerformance;
    static std::atomic<int32_t> m_giCopyFileThreadLimit;
    static std::atomic<int32_t> m_giMaxNumThreadsPerFile;
    static std::atomic<int32_t> m_giGlobalUploadThreadPoolMaxCount;
    static std::atomic<int32_t> m_giGlobalDownloadThreadPoolMaxCount;
    static std::atomic<int32_t> m_giGetDetailThreadPoolMaxCount;
    static std::atomic<int32_t> m_giRestoreFileThreadPoolMaxCount;
    static std::atomic<bool> m_gbUseMemBuffer;
    static std::atomic<int32_t> m_giUseMemoryBufferForIndex;
    static std::atomic<int32_t> m_giCacheBufferLimit;
    static std::string m_gsUserWriteFolder;
    static std::string m_gsUserReadFolder;
    static std::atomic<int32_t> m_giMaxMBCachePerFile;
    static std::atomic<int32_t> m_giCheckDirFileHolder;
    static std::atomic<int32_t> m_giSubFileSizeKB;
    static std::atomic<int32_t> m_giMultipartSizeKB;
    static std::atomic<int32_t> m_giPageModeSubFileSizeKB;
    static std::atomic<int32_t> m_giReconstruct;
    static std::atomic<int32_t> m_giEnablePageMode;
    static std::atomic<int32_t> m_giCheckFolderSize;
    static std::atomic<int32_t> m_giSkipHeadSIZEFile;
    static std::atomic<int32_t> m_giNativeFileOnly;
    static std::atomic<int32_t> m_giOracleArchiveNativeFileOnly;
    static std::atomic<int32_t> m_giAzureArchiveNativeFileOnly;
    static std::atomic<int32_t> m_giRemoveExtraDelimiter;
    static std::atomic<int32_t> m_giEnableHashHeader;
    static std::atomic<int32_t> m_giEnableUploadVerification;
    static std::atomic<int32_t> m_giCheckETag;
    static std::atomic<int32_t> m_giUseMD5;
    static std::atomic<int32_t> m_giSFILEReadAheadControl;
    static std::atomic<int32_t> m_giReadAheadThreadLimit;
    static std::atomic<int32_t> m_giReadAheadFileLimitValue;
    static std::atomic<int32_t> m_giConcurrentReadThreadLimit;
    static std::atomic<int32_t> m_giConcurrentDownloadBufferBytese;
    static std::atomic<int32_t> m_giReadFileByThreadPool;
    static std::atomic<int32_t> m_giQuickDirectRead;
    static std::atomic<int32_t> m_giSharedFilesInMemoryCount;
    static std::atomic<int32_t> m_giUseSharedFiles;
    static std::atomic<int32_t> m_giSharedDataMaxSizeKB;
    static std::atomic<int32_t> m_giCloudCacheExpireTime;
    static std::atomic<int32_t> m_giCloudCacheToFileTime;
    static std::atomic<int32_t> m_giSocketSendBufferBytes;
    static std::atomic<int32_t> m_giSocketReceiveBufferBytes;
    static std::atomic<int32_t> m_giServerCertificateNameCheck;
    static std::atomic<int32_t> m_giMaxSendSpeedKBytesSec;
    static std::atomic<int32_t> m_giMaxRecvSpeedKBytesSec;
    static std::atomic<int32_t> m_giConnectionTimeout;
    static std::atomic<int32_t> m_giLowSpeedLimitBytes;
    static std::atomic<int32_t> m_giLowSpeedTimeSec;
    static std::string m_gsCloudInterface;
    static std::atomic<int32_t> m_giDisableExternalProxy;
    static std::atomic<int32_t> m_giSend100Continue;
    static std::atomic<int32_t> m_giGlobalMaxSendSpeedMBytesPerHour;
    static std::atomic<int32_t> m_giGlobalMaxRecvSpeedMBytesPerHour;
    static std::string m_gsGlobalSendHourBucket;
    static std::string m_gsGlobalRecvHourBucket;
    static std::string m_gsGlobalSendDayBucket;
    static std::string m_gsGlobalRecvDayBucket;
    static std::atomic<int32_t> m_giQoSDSCP;
    static std::atomic<int32_t> m_giRecallOption;
    static std::atomic<int32_t> m_giRecallWaitTimeoutHour;
    static std::atomic<int32_t> m_giRetryWaitTimeInMinute;
    static std::atomic<int32_t> m_giJobListExpiredTime;
    static std::atomic<int32_t> m_giSkipChunkMapTrailer;
    static std::string m_gMetaHeaderCreator;
    static std::map<std::string, std::string> m_gMetaDataMap;
    static std::atomic<int32_t> m_giSkipGetObjectProperties;
    static std::atomic<int32_t> m_giSkipSetObjectProperties;
    static std::atomic<int32_t> m_giMaxNumOfObjectsPerContainerInMillion;
    static std::atomic<int32_t> m_giReplicaNumber;
    static std::atomic<int32_t> m_giIpRestricted;
    static std::atomic<int32_t> m_giServerSideEncryption;
    static std::string m_gsServerSideEncryptionKeyId;
    static std::string m_gsServerSideEncryptionCustomerAlgorithm;
    static std::string m_gsServerSideEncryptionBase64CustomerKey;
    static std::atomic<int32_t> m_giReducedRedundancyStorage;
    static std::atomic<int32_t> m_giGoogleStorageClass;
    static std::atomic<int32_t> m_giSignatureV4;
    static std::string m_gsDefaultRegion;
    // The Google Cloud Storage API host that objects configured without a server use.
    static std::string m_gsGoogleStorageHost;
    // The EMC Atmos hosts that objects configured without a server use: the carrier-hosted
    // service for cloud type 10, the public access point for type 9.
    static std::string m_gsAtmosAccessPoint;
    static std::string m_gsAtmosCarrierHost;
    static std::string m_gsMSVision;
    // The Azure AD audience of storage tokens (ending in "/": audience + ".default" is a scope),
    // the AD authority of client-credential tokens, and the account key of the local storage
    // emulator's development account.
    static std::string m_gsMSAzureStorageResource;
    static std::string m_gsMSAzureAuthority;
    static std::string m_gsMSAzureEmulatorKey;
    static std::atomic<int32_t> m_giBulkDelete;
    static std::atomic<int32_t> m_giAzureBatchRequest;
    static std::atomic<int32_t> m_giHostURIStyle;
    static std::atomic<int32_t> m_giOpenStackVirtualFolder;
    // OpenStack Swift identity hosts: the legacy Rackspace Cloud Files v1.0 login host that
    // objects configured without a server use, the Rackspace public identity host (spoken to by
    // v2.0), and the login address (host and "/v1.0" path) of a service that answers v1.0 logins
    // at the server URL itself (empty: none is known by name).
    static std::string m_gsOpenStackLegacyAuthHost;
    static std::string m_gsOpenStackRackspaceIdentityHost;
    static std::string m_gsOpenStackServerURLLogin;
    static std::atomic<int32_t> m_giDellECSRetention;
    static std::atomic<int32_t> m_giDataLakeGen2BlobUpload;
    static std::atomic<int32_t> m_giMaxRetry;
    static std::atomic<int32_t> m_giDebugFlags;
    // Verbose logging of transfers and sends; the host may switch it on, the library never does.
    static std::atomic<bool> m_gbVerbose;
    static std::set<int> m_gRetryErrorSet;
    static std::set<int> m_gSkipErrorSet;

    // Reads every setting when a reading is due (m_giStandAlone is -1). The object only carries
    // the error of a failed customer-key digest.
    void ReadRegKeys();
    // Marks a reading due when the last one is more than 300 seconds old, then calls ReadRegKeys.
    void RefreshRegKeys();
    // Pairs of the form key="value" separated by blanks; stops at the first malformed pair.
    static std::map<std::string, std::string> ParseMetaString(const std::string& text);
    // Turns quick direct reads off for the process and, in a configured process, in the store.
    void DisableQuickDirectRead();
    static uint64_t GetAvailableMemory();
    template <class T>
    static T GetSetting(const T& setting)
    {
        DzCriticalSectionLock lock(m_CriticalSectionCount);
        return setting;
    }

    // Account string, servers and proxy (DZBaseRemoteFileAccount.cpp)
    // Splits "servers//account!!proxy" (no cache tail) into its pieces; servers are appended.
    // False when there is no account separator (outputs untouched, a proxy already written) or when
    // the proxy password cannot be decrypted (nothing written).
    static bool GetServerName(const std::string& fullAccountName, std::vector<std::string>& servers,
                              std::string& account, std::string& proxy);
    // password is in clear text; an empty user makes proxyHost the proxy unchanged.
    void SetProxyInfo(const std::string& proxyHost, const std::string& user, const std::string& password);
    // Only cacheFolder is used.
    bool SetCacheFolderInfo(const std::string& cacheFolder, const std::string& second, const std::string& third,
                            bool flag);
    // Endpoint for the next request that names none of its own: the entry at the rotating index,
    // without its "@" storage-class suffix (kept in m_sStorageClass), regional form applied.
    std::string GetCurrentServer();
    // Constructor step: keeps the account string and fills servers, account, proxy and storage
    // class; hands back the cache tail's sub-folder and mount-path id. Returns false, with the
    // error set and m_bProxyDecryptFailed true, only when the proxy password cannot be decrypted:
    // the object must then not be used (Init fails).
    bool IsProxyDecryptFailed() const { return m_bProxyDecryptFailed; }
    // The storage-class suffix of the server in use, read under the server lock.
    std::string GetCurrentStorageClass();
    bool ParseFullAccountName(const std::string& fullAccountName, std::string& cacheSubFolder,
                              std::string& mountPathId);
    // Constructor step after the settings: the cache folder from the cache tail's numbers.
    void SetCacheFolderFromMountPath(const std::string& cacheSubFolder, const std::string& mountPathId,
                                     bool standAlone);


    // Process-unique name of a local cache or work file: "DZRF_" and a counter in 16 hex digits.
    static std::string GetTempFileName();
    // Creates a new work file in the work folder under a name from GetTempFileName, passing over
    // names another process or an earlier run holds there. 0, or the error of the last creation.
    int CreateWorkFile(DZTempFile& file) const;


    // Process-wide state.
    // The count lock: settings reading, the constructors' once-per-process steps, global pool
    // set-up and temporary names.
    static DzCriticalSection m_CriticalSectionCount;
    // Open the activity log; only the host changes it.
    static std::atomic<bool> m_gbEnableActivityLog;
    // The global upload and read pools, once a constructor has initialised them. Atomic: a
    // constructor on a worker (an inner object made during a send) may publish one while
    // another object's close reads it.
    static std::atomic<DzThreadPool*> m_gpoGlobalSendFileThreadPool;
    static std::atomic<DzThreadPool*> m_gpoGlobalReadFileThreadPool;
    // Shared read objects, their lock, and the worker that releases idle ones.
    static DzCriticalSection m_gCriticalSectionSharedFiles;
    static std::map<std::string, DZBaseRemoteFile*> m_gSharedFilesMap;
    static DzThread m_gWorkerThread;
    static std::atomic<bool> m_gbWorkerRunningFlag;
    static void CheckSharedObjects();

    // Listings.
    // The host's function for each object (isFolder false) and sub-folder met by WalkFolder; an
    // error result stops the walk.
    using WalkerFunc = CJbError (*)(const std::string& folder, const std::string& name, bool isFolder, void* context);
    // Logical listings of the folder and of its sub-folders down to depth levels (0 counts as 1),
    // level after level; depth-first walks are the only kind.
    CJbError WalkFolder(std::string folder, void* context, int depth, bool breadthFirst, WalkerFunc walker,
                        size_t maxCount);

protected:
    // Lists a file whose sub-object folder was listed without its size record: from the record
    // when it exists after all (a listing cut by its maximum count), else from a record rebuilt
    // out of its pieces where size queries would rebuild one; otherwise the file is left out.
    // False, with the error set, when the record or the pieces could not be asked for or the
    // rebuilt record not written.
    bool RecreateListedSizeRecord(const std::string& file, std::vector<DZRFInfo>& objects,
                                  std::set<std::string>& files);

protected:
    DZBaseRemoteFile(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                     const std::string& rootFolder, int64_t jobId, int uploadThreads);
    DZBaseRemoteFile(const DZBaseRemoteFile&) = delete;
    DZBaseRemoteFile& operator=(const DZBaseRemoteFile&) = delete;

    bool m_bInitialized = false;
    int m_iHashType = 1;
    DzcHash* m_pHash = nullptr;
    DzcHash* m_pTreeHash = nullptr;
    std::string m_sAccountName;
    std::string m_sFullAccountName;
    std::string m_sAccountPassword;
    std::string m_sFullAccountPassword;
    std::string m_sRootFolder;
    std::string m_sProxy;
    DzThreadPool* m_pSendFileThreadPool = nullptr;
    DzThreadPool* m_pReadFileThreadPool = nullptr;
    int m_iNumOfUploadThreads = 0;
    int m_iNumOfReadAheadThreads = 0;
    int m_iNumOfReadAheadFiles = 0;
    int m_iCurReadAheadFiles = 0;
    int m_iSFILEReadAheadControl = 0;
    int m_iNumOfCacheBuffers = 0;
    bool m_bBufferModeForCreateRW = false;
    // A file is open on the object: set by a successful open, cleared as its close begins.
    bool m_bFileOpen = false;
    int m_iConcurrentDownloadBufferBytes = 0;
    int m_iNumOfConcurrentDownloads = 0;
    DZMyFile* m_pTempFile = nullptr;
    SafeGuardedBuffer* m_pMemBuffer = nullptr;
    std::set<std::string> m_TempFileSet;
    std::set<SafeGuardedBuffer*> m_FreeBufferSet;
    std::set<SafeGuardedBuffer*> m_UsedBufferSet;
    std::atomic<bool> m_bGoodStatus{true};
    std::map<int, SafeGuardedBuffer*> m_ReadAheadBufferMap;
    std::map<int, SafeGuardedBuffer*> m_CacheBufferMap;
    std::map<int, DZMyFile*> m_CacheFileMap;
    std::map<int, bool> m_CacheModifiedMap;
    std::set<int> m_CachedIndexSet;
    std::queue<int> m_CacheIndexQueue;
    bool m_bCurUseMemBuffer = false;
    int m_iVendorType;
    int m_iIOMode = 0;
    int64_t m_llFileSize = 0;
    int64_t m_llOpenFileSize = 0;
    int64_t m_llSubFileCount = 0;
    int64_t m_llOpenSubFileCount = 0;
    int64_t m_llSubFileSize = 0;
    int64_t m_llRangeObjectSize = 0;
    int64_t m_llFilePosition = 0;
    int64_t m_llJobID;
    std::atomic<int64_t> m_llTotalWriteBytes{0};
    std::atomic<int64_t> m_llTotalReadBytes{0};
    int64_t m_llRetentionTime = 0;
    // The part count of the file being closed: written by the close before it waits for the
    // upload workers, which read it to know the last part.
    std::atomic<int64_t> m_llWrittenSubFileCount{0};
    int64_t m_llDefaultSubFileSize = 0;
    int64_t m_llMultipartSize = 0;
    int64_t m_llPartSize = 0;
    std::vector<std::string> m_vServerList;
    std::atomic<uint64_t> m_ulServerIndex{0};
    bool m_bRetentionSupported = false;
    int m_iReplicaNumber = 0;
    std::string m_sFileName;
    std::string m_sUNCFileName;
    uint64_t m_ulLastErrorCode = 0;
    std::string m_sLastErrorString;
    DzCriticalSection m_CriticalSectionFile;
    DzCriticalSection m_CriticalSectionRead;
    DzCriticalSection m_CriticalSectionCacheMap;
    DzCriticalSection m_CriticalSectionCacheFile;
    std::map<uint64_t, DzCriticalSection*> m_IndexLockMap;
    int m_iMaxSendSpeedKBytesSec = 0;
    int m_iMaxRecvSpeedKBytesSec = 0;
    int m_iLowSpeedLimitBytes = 0;
    int m_iLowSpeedTimeSec = 0;
    std::map<int, std::string> m_SubFileTagMap;
    bool m_bDeleteByTag = false;
    bool m_bDeleteLocFile = true;
    bool m_bUseMemBuffer = false;
    std::string m_sUserWriteFolder;
    std::string m_sUserReadFolder;
    DZBaseRemoteFile* m_pSelf;
    int m_iSocketSendBufferBytes = 0;
    int m_iSocketReceiveBufferBytes = 0;
    std::map<int, DzSafeFlags*> m_ReadFlagMap;
    // Pieces the reader read straight into its caller's buffer while a read-ahead task of theirs
    // may still come: the task leaves them alone. Guarded by m_CriticalSectionCacheMap.
    std::set<int> m_StraightReadIndexSet;
    int m_iCurrentCacheIndex = -1;
    bool m_bDefaultScheme = true;
    bool m_bReconstruct = false;
    // 0 block blob, 1 page blob, 2 append blob, 3 share file; concurrent uploads may switch it.
    std::atomic<int64_t> m_llPageMode{0};
    std::string m_sMetaPrefix;
    int m_iEnableHashHeader = 0;
    int m_iRecallOption = 0;
    int m_iRecallWaitTimeoutHour = 0;
    int m_iMaxRetry = 0;
    int m_iEnableUploadVerification = 0;
    std::string m_sMetaHeaderCreator;
    std::string m_sStorageClass;
    bool m_bUpdateHash = true;
    bool m_bImpersonate = false;
    bool m_bNative = false;
    int m_iQuickDirectRead = 0;
    bool m_bSizeRecordRead = false;
    bool m_bFileSizeKnown = false;
    int64_t m_llSegmentSize = 0;
    std::string m_sCacheFolderInfo;
    CLoggedOnUser m_oLoggedOnUser;
    CMyImpersonator* m_pImpersonator = nullptr;
    std::map<std::string, std::string> m_MetaDataMap;
    bool m_bCacheModified = false;
    bool m_bRootFolderInFileName = false;
    bool m_bListRootFolders = false;
    DZRFInfo m_oFileExtraInfo;
    mutable std::mutex m_RetrievalJobMutex;
    RetrievalJob m_oRetrievalJob;
    // Upload workers read the leaves while the writer adds them.
    mutable std::mutex m_TreeHashMutex;
    std::map<unsigned long, DzcBucket> m_TreeHashMap;
    int m_iJobListExpiredTime = 0;
    std::string m_sRegion;
    bool m_bSupportMultiPartUpload = true;
    // The open file is stored as sub-objects: uploads carry the "dzsubfileinfo" metadata with
    // m_llSubFileSize (also set on the destination of a ranged copy).
    bool m_bSubFileMode = false;
    // Cleared by a send loop that learns its server takes no batch deletes, while workers read it.
    std::atomic<bool> m_bSupportBatchDelete{true};
    int64_t m_llBatchDeleteCount = 1000;
    bool m_bFolderHolder = false;
    // The tier emulations keep each object's properties in a file named as the object followed
    // by this suffix: no name of a user's may have a segment that ends in it. Empty elsewhere.
    std::string m_sSideFileSuffix;
    // The local stores build a file that replaces another under a work name in the same folder
    // (DZIsReplacementWorkName knows them) and take such a file, wherever they find one, for a
    // leftover of their own: no name of a user's may end in one. False elsewhere.
    bool m_bKeepsWorkFiles = false;
    // Written by every reply that names the server's time, from any worker.
    std::atomic<int64_t> m_llServerTimeSkew{0};
    bool m_bSavedUseMemBuffer = false;
    bool m_bSavedCurUseMemBuffer = false;
    bool m_bNativeFileOnly = false;
    bool m_bUseGlobalUploadThreadPool = false;
    bool m_bUseGlobalDownloadThreadPool = false;
    DzSafeFlags m_oUploadCount{0};
    DzSafeFlags m_oDownloadCount{0};
    bool m_bIndexFile = false;
    bool m_bSupportFlatModeFileList = false;
    bool m_bPersistentCache = false;
    int m_iSharedDataMaxSizeKB = 0;
    bool m_bStandardStorageTier = false;
    bool m_bSupportRemoteCopy = false;
    bool m_bSupportRemoteCopyFileByRanges = false;
    bool m_bSupportRemoteCopyFileByOneRange = false;
    bool m_bAllowQuickDirectRead = true;
    // The send-Content-MD5 flag: a sending thread may switch it on while others upload parts.
    std::atomic<int> m_iUseMD5{0};
    DZBaseRemoteFile* m_pSharedFile = nullptr;
    DzSafeFlags m_oSharedUserCount{0};
    int m_iSkipGetObjectPropertiesFlag = 0;
    int m_iSkipSetObjectPropertiesFlag = 0;
    int64_t m_tSharedReleaseTime = 0;
    bool m_bNoDelayClose = false;
    // What a shared read object was opened from: the layout its open read and the identity of
    // the object that told it (the size record, or the native object itself). A new open is
    // handed the object only while the file still shows the same.
    struct SharedReadSource {
        int64_t m_llFileSize = 0;
        int64_t m_llSubFileSize = 0;
        int64_t m_llSubFileCount = 0;
        bool m_bNative = false;
        int64_t m_llModifiedTime = 0;  // 0: not reported
        std::string m_sETag;           // empty: not reported

        // The layout always counts; the time and the ETag where both reads were told them.
        bool Matches(const SharedReadSource& now) const;
    };
    SharedReadSource m_oSharedSource;
    // Out of the map because its file changed: still read by its users, deleted by the last.
    bool m_bSharedRetired = false;
    // The account string named a proxy whose password could not be decrypted: Init must fail.
    bool m_bProxyDecryptFailed = false;
    // Guards m_sStorageClass: every sending thread chooses a server.
    std::mutex m_ServerMutex;
    // Read-ahead is set up for the open file.
    bool m_bReadAheadEnabled = false;

    // Read road. Ranged reads of several threads report what a reply says of the open file's
    // layout; m_llRangeObjectSize, m_iQuickDirectRead, m_bSizeRecordRead and (while that is
    // false) m_llSubFileSize are read and written under this lock while such reads may run.
    std::mutex m_ReadStateMutex;
    // Steps of the read cache: fill the slot of one piece; the lock that serialises the fills of
    // one piece; read a whole piece straight into the caller's buffer (1 read, 0 failed with the
    // error set, -1 a fill holds the piece); copy from a slot (1 served, 0 failed with the error
    // set, -1 no slot); drop a passed slot, keeping its buffer while no more are free than pieces
    // are left (else it goes to surplus); the indexes below one that have a slot, a flag or a
    // straight read (flag-map lock held); whether the process-wide read pool is too busy.
    bool FillCacheSlot(int index);
    DzCriticalSection* IndexLock(int index);
    int ReadPieceStraight(int index, long long start, long long length, void* buffer, long long& bytesRead);
    int CopyFromCacheSlot(int index, long long slotLength, long long offset, void* buffer, long long size,
                          long long& bytesRead);
    bool DropCacheSlot(int index, long long piecesLeft, std::vector<SafeGuardedBuffer*>& surplus);
    std::vector<int> IndexesBelow(int index);
    bool SkipReadAheadQueue();
    // Reads the open file's size record and marks its layout and end known.
    bool ReadSizeRecordForRead();
    // The two ReadFile forms; ReadFile itself leaves no error code behind a success (a hole
    // read as zeros, a redirect or retry on the way).
    bool ReadSequential(void* buffer, long long size, long long& bytesRead);
    // Runs one ReadFile call. Read-ahead and range tasks of the object set and clear errors in its
    // record meanwhile, so the call decides (a hole, a retry, a refused range) on what its own
    // requests answered; a failed call leaves its own error, always with a code.
    template <typename Read>
    bool ReadOnItsOwn(Read read);
    bool ReadAtPosition(long long position, void* buffer, long long size, long long& bytesRead);
    // Whether name, which the store says it does not have, is a hole of the open file: one of
    // its pieces inside the length its size record gives, which reads as zeros.
    bool IsHoleOfOpenFile(const std::string& name);

    // Read-write cache, its write-back and the persistent-cache read-ahead.
    // Makes the sub-file of index the current slot (m_pTempFile or m_pMemBuffer), creating and
    // filling it when needed; without the persistent cache it also evicts beyond the bound.
    bool OpenCacheFile(int index);
    // Evicts the oldest slots beyond m_iNumOfCacheBuffers, queueing uploads of the modified ones.
    bool PurgeAndSendCacheFile();
    // Forgets the slot of index, modified or not, once an eviction's upload of it has ended: the
    // sub-file it held is removed (a hole), and no write-back or read may bring its bytes back.
    void DropCacheSlot(int index);
    // Queues downloads of the sub-files after the current one (persistent cache only).
    void QueueCacheReadAhead();
    // Bytes a slot holds from the store; the last stored sub-file may be shorter.
    int64_t CacheSlotLength(int index) const;
    // Reads the sub-file into buffer (path empty) or into the local file at path; a sub-file the
    // store does not have is a hole and sets hole.
    bool ReadSubFileIntoSlot(int index, int64_t length, char* buffer, const std::string& path, const std::string& caller,
                             bool& hole);
    // Upload of one slot: the record with its digest, then its hand-over to the upload pool.
    AccessFileParameters* PrepareCacheSlotUpload(int index, SafeGuardedBuffer* buffer, const std::string& path,
                                                 bool release, const std::string& errorPrefix);
    bool HandOverCacheSlotUpload(AccessFileParameters* record, const std::string& errorPrefix);
    // A modified slot left the cache without being handed to the upload pool: its bytes are
    // gone, so every later Flush and the close fail with this error.
    void RecordCacheSlotLoss(int index);
    bool m_bCacheSlotLost = false;
    uint64_t m_ulCacheSlotLostCode = 0;
    std::string m_sCacheSlotLostText;

    // Steps of OpenFile: the sub-object size of a write open, the folder of the sub-objects, and
    // the set-up of a read open.
    bool SetSubFileSize(const std::string& name, bool sfile, long long subFileSizeKB);
    bool CreateSubFileFolder();
    bool SetUpReadOpen(const std::string& name, int mode);

    // A local copy of a whole object in a folder (the user read folder, the cache folder): asked
    // of a local-disk store pointed at that folder. Its information goes into info.
    bool FindLocalCopy(const std::string& folder, const std::string& name, DZRFInfo& info);
    // Rebuilds a size record from the listing of the sub-object folder; result is GetFileSize's
    // outcome so far, returned unless a record is written or the listing fails.
    bool RebuildSizeRecord(const std::string& name, int64_t& fileSize, int64_t& subFileSize, int64_t& count,
                           bool result);
    // The header of name's size record, from the "dzsizeinfo" metadata of its information (into
    // info) or read from the record; recordAbsent when the information request found none.
    bool ReadSizeRecordHeader(const std::string& name, DZRFInfo& info, char* header, bool& recordAbsent);
    // The layout that a complete listing of name's sub-object folder shows; false with the
    // listing's error when it could not be listed whole.
    bool ListSubFileLayout(const std::string& name, DZRFListedLayout& layout);
    // Deletes the object under the open file's own name (and its local copy); one already gone
    // counts as deleted.
    bool DeleteObjectItself();
    // After a failed DeleteObjectItself: true when a look finds no object under the name.
    bool NothingUnderOwnName();
    // Whether a lost size record is rebuilt from the pieces: the object's reconstruct flag (set
    // by "nCloudReconstruct" 1), or the setting 4.
    bool RebuildsLostSizeRecords() const;

    // A rewrite: the open removes the size record of the file stored under the name before any
    // of its pieces is overwritten, so an interrupted write leaves nothing that reads as whole,
    // and keeps its piece count (and m_bReplacedSizeRecordRemoved); the close, once the new
    // record is written, removes the old pieces past the new count.
    bool RetireReplacedSizeRecord();
    void RemoveReplacedSubFiles();
    // The piece count of the file stored in pieces under objectName, by its size record and
    // SubFileCountOfData (0 when found is false: no record); false with the error when the record
    // could not be read.
    bool StoredSubFileCount(const std::string& objectName, int64_t& count, bool& found);
    // The pieces a size record's values name, never more than its data needs: a damaged record
    // must not ask for a flood of deletes.
    static int64_t SubFileCountOfData(int64_t subFileSize, int64_t count, int64_t fileSize);
    // Removes objectName's size record (one already gone is fine); caller names the log line.
    bool RemoveSizeRecord(const std::string& caller, const std::string& objectName);
    // Removes the pieces [from, to) of the file stored under objectName; one already gone is fine.
    // Every piece is tried; false with the first failure's code and a text naming what stays.
    bool RemoveSubFiles(const std::string& caller, const std::string& objectName, int64_t from, int64_t to);
    // The same for the pieces of the indexes given; where tells of them in the text of a failure
    // ("past the end of", "inside the copy of").
    bool RemoveSubFiles(const std::string& caller, const std::string& objectName, const std::vector<int64_t>& indexes,
                        const std::string& where);
    // A completed write of a name removes what the other layout holds under it (the size record
    // and pieces after a write as one object, the object itself after a write in pieces), so the
    // name reads as that write with or without the native flag and lists once. A failure is
    // logged and left on the object; the write itself stays.
    bool RemoveOtherLayout(const std::string& objectName, bool native);
    // GetFileSize of the file being opened. The native flag tells how a file is written, not
    // where one is found: a name that holds no object but a file in pieces opens as that file.
    bool ReadOpenFileLayout();
    // RemoteCopyFile of a source in pieces (count of them) onto whatever the destination holds
    // (target: its object name).
    bool CopyFileInPieces(const std::string& source, const std::string& destination, const std::string& target,
                          int64_t count);
    // One stored object copied as it is (RemoteCopyCloudFile without its care for the file the
    // destination names): also a piece or the size record of a file.
    bool CopyStoredObject(const std::string& source, const std::string& destination);
    // RemoteCopyFile of a native source of fileSize bytes into pieces cut by ranged copies.
    bool CopyNativeIntoPieces(const std::string& source, const std::string& destination, const std::string& target,
                              int64_t fileSize);
    // A copy to destination failed after the size record of the file stored there in pieces was
    // removed, and nothing put it back: that file no longer opens. The error says so and names
    // it, after the failure's own text and, when given, why the record could not go back; the
    // failure's code stays, for the caller to act on. A copy of many files that lost several
    // names the first of them (destination) and how many.
    void ReportLostDestination(const std::string& caller, const std::string& destination,
                               const std::string& putBackFailure = {}, int64_t lost = 1);
    // A copy onto a file in pieces, before it changes anything there: reads its size record and
    // lists its pieces (DZCopyDestination); false with the error when either failed.
    bool LookAtCopyDestination(DZCopyDestination& destination);
    // Whether a size record of the file path names is stored; false with the error when the
    // store could not tell.
    bool HasSizeRecord(const std::string& path, bool& found);
    // The first half of the look: the size record alone (m_bFound and what goes back).
    bool ReadCopyDestinationRecord(DZCopyDestination& destination);
    // Removes the size record the look found, the first change a copy makes there; caller names
    // the log line of a failure.
    bool RetireCopyDestination(DZCopyDestination& destination, const std::string& caller);
    // After a copy that failed once it removed the record: whether the file there is whole still,
    // its record whole when read, no piece written by the copy (copiedPieces) and none changed
    // since the look.
    bool CopyDestinationUnchanged(const DZCopyDestination& destination, int64_t copiedPieces);
    // Puts the record of such a file back; false with why in putBackFailure.
    bool PutBackCopyDestination(const DZCopyDestination& destination, std::string& putBackFailure);
    // The end of a RemoteCopyFile that failed without changing a piece of the file in pieces
    // there: its record goes back, and the copy's error (code, text) stays, saying also that the
    // file is lost where the record could not go back.
    void KeepUnchangedCopyDestination(const DZCopyDestination& destination, uint64_t code, const std::string& text);
    // Removes the pieces listed by the look whose index is in [from, to) and not among
    // sourcePieces (sorted): pieces of the file replaced that the copy did not write.
    bool RemoveUncopiedPieces(const std::string& caller, const DZCopyDestination& destination,
                              const std::vector<int64_t>& sourcePieces, int64_t from, int64_t to,
                              const std::string& where);
    // Whether two paths (root folder first) name one stored file as the store resolves names: a
    // copy between them changes nothing, and where the store cannot tell, none may be made. A
    // store of keys compares root folders and keys (NamesOneKey); a REST store may resolve more
    // (DZRESTBaseRemoteFile::NamesOneObject).
    DZNameMatch NamesOneStoredFile(const std::string& first, const std::string& second);
    bool NamesOneKey(const std::string& first, const std::string& second);
    // Stores record as objectName's size record again, as SetFileSize stores one.
    bool PutBackSizeRecord(const std::string& objectName, const std::string& record);
    // DeleteSubFile, where the object under the name itself stays when the file was not native:
    // what a failed write in pieces leaves is removed without the file it was to replace.
    bool DeleteSubFile(bool withObjectItself);
    int64_t m_llReplacedSubFileCount = 0;
    // Set by a write open that removed the size record of a file stored in pieces under the name
    // (also one it could not read), until the close: a write or copy that fails from then on
    // leaves that file lost unless the record goes back.
    bool m_bReplacedSizeRecordRemoved = false;
    // Set with it where the open also removed the object stored beside that record under the
    // name: the close has no object of the other layout left to remove.
    bool m_bReplacedObjectRemoved = false;
    // Set while a call on one stored object (a range copy into a piece of a file, an upload of a
    // copy through the client) opens or uploads it: such a call takes every name.
    bool m_bStoredObjectOpen = false;
    // Set while a copy closes a destination whose stored file it changed nothing of (every copy
    // of a piece refused): the failed close leaves what is stored under the name as it is, for
    // the size record the open removed to be put back.
    bool m_bCloseLeavesStored = false;

    // A rewrite (a write open, from its open to its close) or a copy replaces the file stored
    // under one object name: what the store learns of that file on the way (DZReplacement)
    // belongs to that rewrite or copy alone. Null outside one; the workers that copy a file's
    // pieces share their copy's. A copy's spans the opens and closes the copy makes: they write
    // under it and leave it to the copy.
    std::shared_ptr<DZReplacement> m_pReplacement;
    void BeginReplacement(const std::string& objectName, const std::string& copySource = {});
    void EndReplacement();
    bool HoldsCopyReplacement() const;
    // A copy's replacement, from construction to destruction; copySource as DZReplacement has it.
    class CopyReplacement {
    public:
        CopyReplacement(DZBaseRemoteFile& object, const std::string& objectName, const std::string& copySource)
            : m_Object(object)
        {
            m_Object.BeginReplacement(objectName, copySource);
        }
        ~CopyReplacement() { m_Object.EndReplacement(); }
        CopyReplacement(const CopyReplacement&) = delete;
        CopyReplacement& operator=(const CopyReplacement&) = delete;

    private:
        DZBaseRemoteFile& m_Object;
    };
    // Lends a copy's replacement to the worker object that copies a piece of it.
    friend void HandleCopyFileThread(void* record);
    // While a copy of files (RemoteCopyFile of a file in pieces, RemoteCopyFolder) runs on this
    // object: what CopyFileList tells its workers of each object they copy. Null otherwise.
    DZListCopy* m_pListCopy = nullptr;
    // A folder copy replaces each file it lands on, on the clones of its pool.
    friend class DZFolderCopy;

    // Write staging and the upload hand-off; the caller's thread only. WriteStaged is WriteFile,
    // also for bytes that stay where they are until the close (whose whole pieces StageInPlace
    // hands off as they are); a staged buffer done with goes back to the free set, or, wrapping
    // such bytes, is deleted.
    bool WriteStaged(const char* bytes, long long length, bool bytesKeptUntilClose);
    bool StageInPlace(const char* bytes);
    void ReleaseStagingBuffer(SafeGuardedBuffer* buffer);
    bool OpenTempFile();
    bool CloseAndSendTempFile();
    // Write-back of the read-write cache's modified pieces.
    bool CloseAndSendCacheFile();
    // Return when every upload (read-ahead) task of the object has ended.
    void WaitforUpload();
    void WaitforDownload();

    static std::atomic<LogMessageCallback> m_gpLogMessageCallbackFunc;

    // Shared read objects: found or made by a read open, released by the close of each user;
    // the worker moves idle objects' memory to local files and deletes them when they expire.
    bool AttachSharedReadObject(const std::string& name, int mode);
    void ReleaseSharedReadObject();
    // The open file's layout as a shared read object's open reads it (with that object's
    // native-only choice), without changing how this object's own open reads it.
    bool ReadSharedReadSource(bool nativeFileOnly, SharedReadSource& source);
    // The layout the last size-record read left on this object, and what told it.
    SharedReadSource LastReadSource() const;
    // This process changed the object of that name (written, removed, copied onto): a shared read
    // object of it is no longer handed out.
    void ForgetSharedReadObject(const std::string& objectName);
    // The same for every file stored in the folder of that object name, at any depth, and for a
    // file of the folder's own name: the folder was removed. The empty name is the root folder.
    void ForgetSharedReadObjectsIn(const std::string& folderObjectName);
    // Takes an entry out of the map, under the shared-files lock.
    static void RetireSharedReadObject(std::map<std::string, DZBaseRemoteFile*>::iterator entry, int64_t jobId);
    bool DumpCacheToTempFile();
    // Closes the descriptors of the cache's local files, which stay on disk and in the cache; a
    // read opens a piece's file again. An idle shared read object holds none.
    void CloseCacheFileHandles();

    // Whole-file upload: the work of both UploadFile forms, and its steps.
    bool UploadFile(const void* buffer, const std::string& localPath, unsigned long long size,
                    const std::string& remoteName, int mode, long long subFileSizeKB);
    bool CopyIntoCallObject(DZBaseRemoteFile& second, const void* buffer, const std::string& localPath,
                            unsigned long long size, unsigned long long pieceSize);
    bool HashWholeFile(const void* buffer, const std::string& localPath, unsigned long long size,
                       std::string& hash);

private:
    // Sub-object and part sizes come from KiB settings a host may also set directly: a count that
    // is not positive gives the default, one beyond what a request carries the largest. The
    // constructor keeps the clamped sub-object and part sizes, logging a replaced count; every
    // other reader takes those, or PageModeSubFileSize, never the raw setting.
    int64_t SizeSettingToBytes(int kib, int defaultKib, const char* key) const;
    static int64_t ClampedSizeSettingBytes(int kib, int defaultKib);
    // The page-mode sub-object size in bytes, as the setting stands now.
    static int64_t PageModeSubFileSize();

    // The last error's code set to 0, its text kept. Under an error scope (a task, a read) only
    // the error this thread set last goes, and only where it still stands: a failure that another
    // thread of the object recorded since then stays for its caller.
    void ClearLastErrorCode();
    // Code and text cleared: a way round an operation the store lacks (789) answered in its
    // place, so nothing of the first answer may stay with the success.
    void ClearLastError();
    // Code and text of the last error, read together.
    void ReadLastError(uint64_t& code, std::string& text) const;

    // Workers of one object may fail at the same moment; the host must read one whole record.
    mutable std::mutex m_ErrorMutex;
    // Writes of the error record so far, under m_ErrorMutex: an error scope tells by this whether
    // the record still holds the error its thread put there.
    uint64_t m_ulErrorWrites = 0;
    // The texts GetLastErrorString handed out, one per asking thread, under m_ErrorMutex.
    mutable std::map<std::thread::id, std::string> m_ErrorTextCopies;

    static uint64_t m_gCount;  // counter of temporary names, under the count lock
};
