#pragma once
// An object store in memory behind the remote-file interface, for the tests of the file engine
// and the object layout: a DZBaseRemoteFile subclass whose primitives keep objects in a map and
// that can be told to fail, throw, store short, report a wrong ETag or refuse multipart upload.
//
// InMemoryStore holds the objects, folders, multipart parts, faults and a log of the calls; it is
// guarded by one lock, so upload workers of several objects may use it at once. Several backend
// objects can share one store (write with one, read back with another).

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dzrf_test {

// Archive state of a stored object.
enum class InMemoryArchive {
    Readable,
    Archived,   // reads fail with 44317 until a restore is started
    Restoring,  // reads fail with 44318
};

struct InMemoryObject {
    std::string data;
    std::map<std::string, std::string> metadata;  // the sender's m_MetaDataMap at the time
    std::string eTag;                             // what an information request reports
    std::string contentHash;                      // as the sender passed it
    long long retentionTime = 0;
    int storageClass = 0;
    InMemoryArchive archive = InMemoryArchive::Readable;
};

// What a primitive can be told to do instead of its work.
enum class InMemoryFault {
    SendFails,      // SendRemoteFile fails with the fault's code
    SendThrows,     // SendRemoteFile throws std::runtime_error
    ShortStore,     // SendRemoteFile stores one byte less than it was given (one more for nothing)
    WrongETag,      // the stored object reports an ETag other than the one the send returned
    InfoFails,      // GetRemoteFileInfo fails with the fault's code
    DeleteFails,    // DeleteRemoteFile or DeleteRemoteFolder fails with the fault's code
    PartFails,      // UploadSinglePart fails with the fault's code
    PartThrows,     // UploadSinglePart throws std::runtime_error
    CompleteFails,  // CompleteMulitpart fails with the fault's code
    ReadFails,      // ReadRemoteFile fails with the fault's code
    RestoreFails,   // RestoreRemoteFile fails with the fault's code
    RestoreThrows,  // RestoreRemoteFile throws std::runtime_error
    ClassFails,     // ChangeStorageClassForRemoteFile fails with the fault's code
    ClassThrows,    // ChangeStorageClassForRemoteFile throws std::runtime_error
};

// How the backend answers InitMulitpartUpload.
enum class InMemoryMultipart {
    Unsupported,     // the base class's answer: 789
    NotImplemented,  // the service says "NotImplemented": 44085
    Supported,
};

class InMemoryStore {
public:
    // Not-found code of the store's answers (one IsItemNotFound accepts).
    static constexpr uint64_t kNotFound = 1005;

    // A fault applies to the object named (empty: any) for the next `times` calls (-1: always).
    void InjectFault(InMemoryFault fault, const std::string& name = "", int times = 1, uint64_t code = 44000);
    void ClearFaults();

    void Put(const std::string& name, const std::string& data, const std::map<std::string, std::string>& metadata = {});
    bool Has(const std::string& name) const;
    bool Get(const std::string& name, InMemoryObject& object) const;
    std::string Data(const std::string& name) const;  // empty when missing
    std::vector<std::string> Names() const;           // sorted
    std::set<std::string> Folders() const;
    size_t Size() const;
    // Archive state and storage class of a stored object (false: no such object).
    bool SetArchive(const std::string& name, InMemoryArchive archive);
    bool SetStorageClass(const std::string& name, int storageClass);

    // "SendRemoteFile <name> <size>", "UploadSinglePart <index> <size>", "DeleteRemoteFile <name>", ...
    std::vector<std::string> Calls() const;
    // Where the bytes of each object or part sent from memory lay, by its name or part index.
    std::map<std::string, const void*> SentFrom() const;
    size_t CountCalls(const std::string& prefix) const;
    void ClearCalls();
    int Aborts() const;

private:
    friend class InMemoryBackend;

    // Takes one use of a matching fault; its code, or 0 when none applies.
    uint64_t TakeFault(InMemoryFault fault, const std::string& name);
    void Record(const std::string& call);
    void RecordSource(const std::string& what, const void* data);

    struct Fault {
        InMemoryFault kind;
        std::string name;
        int times;
        uint64_t code;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, InMemoryObject> m_objects;
    std::set<std::string> m_folders;
    std::map<std::string, std::map<int, std::string>> m_parts;  // object name: part index to bytes
    std::vector<Fault> m_faults;
    std::vector<std::string> m_calls;
    std::map<std::string, const void*> m_sentFrom;
    uint64_t m_nextId = 1;
    int m_aborts = 0;
};

class InMemoryBackend : public DZBaseRemoteFile {
public:
    // Type 1 is served by no backend class, so no class rule of the engine applies; tests pick
    // 2, 3, 41..60 or 53 to get the S3, Azure, object-ID or Glacier rules. uploadThreads > 0
    // gives the object a private upload pool, 0 the process-wide one.
    explicit InMemoryBackend(int cloudType = 1, const std::string& rootFolder = "bucket", int uploadThreads = 0,
                             std::shared_ptr<InMemoryStore> store = nullptr);
    // Closes any open file while the primitives still exist.
    ~InMemoryBackend() override;

    InMemoryStore& store() { return *m_pStore; }
    std::shared_ptr<InMemoryStore> sharedStore() { return m_pStore; }

    void SetMultipart(InMemoryMultipart multipart) { m_eMultipart = multipart; }
    void SetSparseSupport(bool sparse) { m_bSparse = sparse; }
    // Information requests report the objects' user metadata (default) or none.
    void SetReturnMetadata(bool metadata) { m_bReturnMetadata = metadata; }
    // Deleting a missing object reports not found (1005) instead of success.
    void SetDeleteMissingFails(bool fails) { m_bDeleteMissingFails = fails; }
    // Content hasher of the object: 0 none, 1 MD5, 2 SHA-256.
    void SetContentHash(int hashType);
    void SetRetentionSupported(bool supported) { m_bRetentionSupported = supported; }
    // Information and listings name objects and sub-folders as root folder, "/" and object name
    // (off: the object name alone).
    void SetFullNames(bool fullNames) { m_bFullNames = fullNames; }

    // The remote-file primitives.
    bool Init() override;
    bool CheckServerStatus() override { return true; }
    bool CreateRootFolder(const std::string&) override { return true; }
    bool DeleteRootFolder(const std::string&) override { return true; }
    bool GetRootFolderStatus(const std::string&, int& status) override;
    bool SendRemoteFile(const void* data, const std::string& localFile, unsigned long long offset,
                        unsigned long long size, std::string& name, const std::string& contentHash,
                        long long retentionTime, std::string& eTag) override;
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long size, long long& bytesRead) override;
    bool DeleteRemoteFile(const std::string& name) override;
    bool SupportSparseRemoteFile() override { return m_bSparse; }
    bool InitMulitpartUpload() override;
    bool UploadSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                          unsigned long long size, const std::string& contentHash, std::string& eTag) override;
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;
    using DZBaseRemoteFile::GetRemoteFileList;
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& files, std::vector<std::string>& folders,
                           bool recursive, bool details) override;
    bool GetCloudRemoteFileList(const std::string& folder, bool, std::vector<DZRFInfo>& files,
                                std::vector<std::string>& folders, bool recursive, unsigned long, bool& truncated,
                                std::string& marker) override;
    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override;
    bool GetRemoteFileStatus(const std::string& name, int& status) override;
    bool CreateRemoteFolder(const std::string& name) override;
    bool DeleteRemoteFolder(const std::string& name) override;
    bool GetRemoteFolderStatus(const std::string& name, int& status) override;
    // Restores and class changes answer through the three counters: a restore started, one in
    // progress, the object readable; the class set, the object restoring (an archived object is
    // recalled first), the class already set. The folder restore covers every object below the
    // folder that CheckStorageClassFile keeps for a restore.
    bool RestoreRemoteFolder(const std::string& folder, int days, int tier, int contentFilter, long long& started,
                             long long& inProgress, long long& restored, bool listOnly,
                             std::vector<std::string>* names) override;
    bool RestoreRemoteFile(const std::string& name, int days, int tier, long long& started, long long& inProgress,
                           long long& restored) override;
    bool ChangeStorageClassForRemoteFile(const std::string& name, int storageClass, int days, int tier,
                                         long long& changed, long long& restoring, long long& alreadySet) override;

    // The engine's state and steps, for inspection.
    using DZBaseRemoteFile::UploadFile;  // with the form that takes a buffer or path and a size
    using DZBaseRemoteFile::CloseAndSendTempFile;
    using DZBaseRemoteFile::OpenTempFile;
    using DZBaseRemoteFile::WaitforUpload;
    using DZBaseRemoteFile::m_bCurUseMemBuffer;
    using DZBaseRemoteFile::m_bImpersonate;
    using DZBaseRemoteFile::m_bNative;
    using DZBaseRemoteFile::m_bReconstruct;
    using DZBaseRemoteFile::m_bSupportMultiPartUpload;
    using DZBaseRemoteFile::m_bUpdateHash;
    using DZBaseRemoteFile::m_bUseMemBuffer;
    using DZBaseRemoteFile::m_FreeBufferSet;
    using DZBaseRemoteFile::m_iEnableUploadVerification;
    using DZBaseRemoteFile::m_iIOMode;
    using DZBaseRemoteFile::m_iMaxRetry;
    using DZBaseRemoteFile::m_iNumOfUploadThreads;
    using DZBaseRemoteFile::m_llDefaultSubFileSize;
    using DZBaseRemoteFile::m_llMultipartSize;
    using DZBaseRemoteFile::m_llFileSize;
    using DZBaseRemoteFile::m_llPageMode;
    using DZBaseRemoteFile::m_llRetentionTime;
    using DZBaseRemoteFile::m_llSubFileCount;
    using DZBaseRemoteFile::m_llSubFileSize;
    using DZBaseRemoteFile::m_llWrittenSubFileCount;
    using DZBaseRemoteFile::m_MetaDataMap;
    using DZBaseRemoteFile::m_oDownloadCount;
    using DZBaseRemoteFile::m_oUploadCount;
    using DZBaseRemoteFile::m_pHash;
    using DZBaseRemoteFile::m_pMemBuffer;
    using DZBaseRemoteFile::m_pSendFileThreadPool;
    using DZBaseRemoteFile::m_pTempFile;
    using DZBaseRemoteFile::m_pTreeHash;
    using DZBaseRemoteFile::m_sCacheFolderInfo;
    using DZBaseRemoteFile::m_sFileName;
    using DZBaseRemoteFile::m_SubFileTagMap;
    using DZBaseRemoteFile::m_TempFileSet;
    using DZBaseRemoteFile::m_TreeHashMap;
    using DZBaseRemoteFile::m_UsedBufferSet;

private:
    bool Fail(uint64_t code, const std::string& text);
    // The bytes a send or part upload was given: the buffer, or the range of the local file.
    bool TakeBytes(const void* data, const std::string& localFile, unsigned long long offset,
                   unsigned long long size, std::string& bytes);

    std::shared_ptr<InMemoryStore> m_pStore;
    InMemoryMultipart m_eMultipart = InMemoryMultipart::Unsupported;
    bool m_bSparse = false;
    bool m_bReturnMetadata = true;
    bool m_bDeleteMissingFails = false;
    bool m_bFullNames = false;
};

// While alive, GetRemoteFileInstance makes InMemoryBackend objects on one store for every type
// code (with the type code, root folder and upload threads it is given), so the objects the
// engine makes for itself share the test's store. setUp runs on each object made.
class InMemoryFactory {
public:
    explicit InMemoryFactory(std::shared_ptr<InMemoryStore> store,
                             std::function<void(InMemoryBackend&)> setUp = nullptr);
    ~InMemoryFactory();
    InMemoryFactory(const InMemoryFactory&) = delete;
    InMemoryFactory& operator=(const InMemoryFactory&) = delete;

    int Made() const { return m_iMade.load(); }

private:
    std::atomic<int> m_iMade{0};
};

// Hex MD5 of bytes: the ETag the store gives an object.
std::string InMemoryETag(const std::string& bytes);

}  // namespace dzrf_test
