#pragma once
// Library-internal parts of the base class's units: the factory's choice of backend, the
// release of shared read objects, the text form of an open mode, and the limits and names more
// than one unit uses.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The backend classes the factory can construct.
enum class DZRFBackendClass {
    None,  // the type code is not served
    AMZS3,
    LocalFileWithPropS3,
    MSAzure,
    LocalFileWithPropAzure,
    RSCloudFiles,
    EMCAtmos,
    HDSHCP,
    CMCCoNest,
    WebHDFS,
    GoogleCloud,
    AliCloud,
    OracleBMCS,
    KingsoftKS3,
    MSOneDrive,
    MSDataLakeGen2,
    CaringoCAStor,
    AMZGlacier,
    DDNWOS,
    HPStoreOnce,
    IsilonOneFS,
    LocalFile,
    MSAzureStorage,
};

// What the factory constructs: the class, and the type code and account string it passes on.
struct DZRFFactoryChoice {
    DZRFBackendClass backend = DZRFBackendClass::None;
    int cloudType = 0;
    std::string fullAccountName;
};

// Host-name fragments that turn an Azure type code into the Data Lake or storage-account class.
inline constexpr const char* kDataLakeGen2HostFragment = ".dfs.core.windows.net";
inline constexpr const char* kResourceManagerHostFragment = "management.azure.com";

// The class that serves an object's type code as the factory leaves it (64 and 65 are the
// property-keeping local-disk stores).
DZRFBackendClass BackendClassOfType(int cloudType);

DZRFFactoryChoice ChooseRemoteFileBackend(int cloudType, const std::string& fullAccountName,
                                          const std::string& fullAccountPassword);

// Makes an object in place of the built-in backend classes, or null to leave the type code to
// them. Tests install one to put a backend double behind GetRemoteFileInstance, so that the
// objects the engine makes for itself (whole-file transfers, shared read objects) are doubles.
using DZRFConstructorOverride =
    std::function<DZBaseRemoteFile*(int cloudType, const std::string& fullAccountName,
                                    const std::string& fullAccountPassword, const std::string& rootFolder,
                                    int64_t jobId, int uploadThreads)>;
// Installs one for every later call of GetRemoteFileInstance; an empty function removes it.
void SetRemoteFileConstructorOverride(DZRFConstructorOverride constructor);

// Runs the new object's Init; on failure or exception deletes it and returns null.
DZBaseRemoteFile* InitRemoteFileInstance(DZBaseRemoteFile* object);

// Releases the shared read objects from DZBaseRemoteFile::Destroy, and ends their worker
// thread when the library is unloaded.
class CleanupSharedFilesMap {
public:
    CleanupSharedFilesMap() = default;
    ~CleanupSharedFilesMap() { Unload(); }
    CleanupSharedFilesMap(const CleanupSharedFilesMap&) = delete;
    CleanupSharedFilesMap& operator=(const CleanupSharedFilesMap&) = delete;

    // Deletes every shared object and waits for the worker, which it wakes.
    static void Cleanup();
    // At unload: ends the worker at once and leaves the objects; see the definition.
    static void Unload();

    static std::unique_ptr<CleanupSharedFilesMap> m_gpoCleanupSharedFilesMap;
    // Ends the worker's sleep between passes: the next pass runs at once.
    static std::atomic<bool> m_gbWakeWorker;
    // Set at unload: the worker ends without touching the objects and no new one starts.
    static std::atomic<bool> m_gbUnloading;
};

// "READ", "WRITE", ... followed by "|SFILE", "|CACHE", ... for each flag bit set.
std::string GetModeString(int mode);

// Reads in a row that bring no byte before a read gives up.
inline constexpr int kMaxEmptyReads = 10;
// Idle time of the worker pools that live for one call: their idle workers never wait this long.
inline constexpr int kPoolIdleSeconds = 300;
// The type code of Glacier vaults.
inline constexpr int kGlacierVaultType = 53;
// The type code of the local-disk store.
inline constexpr int kLocalDiskType = 63;
// The bytes of a size record (of its header, on an object-ID store).
inline constexpr size_t kRecordHeaderSize = 64;
// The object that holds a folder's place on stores without folders of their own.
inline constexpr const char* kFolderHolderName = "_DIRECTORY_HOLDER_";

// Whether a name ends with a folder delimiter, '/' or '\'.
inline bool EndsWithDelimiter(const std::string& name)
{
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The layout a file's listed sub-objects show when its size record is gone: the largest piece
// is the sub-object size, the highest index decides the count, and the file ends with the last
// piece. Indexes may be missing (the holes of a sparse file), but a piece below the highest
// one that holds fewer bytes than the sub-object size was cut off (written when a process died,
// or kept cut by a store): no record may then make the file look whole.
struct DZRFListedLayout {
    int64_t m_llSubFileSize = 0;
    int64_t m_llCount = 0;
    int64_t m_llFileSize = 0;
    int64_t m_llCutIndex = -1;  // a cut piece, or -1
    int64_t m_llCutSize = 0;
};
DZRFListedLayout LayoutOfListedPieces(const std::vector<DZRFInfo>& pieces);
// The index of the sub-object of that name in its file's folder; false for a name that is none.
bool SubFileIndexOf(const std::string& baseName, int64_t& index);
