#pragma once
// Library-internal pieces shared by the file-engine units: the open-mode values, the record of
// one queued transfer task and the upload task, and the backend-class tests the engine makes.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/DZBaseRemoteFileInternal.h"

#include <atomic>
#include <cstdint>
#include <string>

class DZRFTaskFailure;
class SafeGuardedBuffer;

// Low byte of an open mode.
inline constexpr int kIOModeRead = 1;
inline constexpr int kIOModeWrite = 2;
inline constexpr int kIOModeDelete = 3;
inline constexpr int kIOModeReadWrite = 4;
inline constexpr int kIOModeCreateReadWrite = 5;

// Flag bits of an open mode.
inline constexpr int kModeSFILE = 0x100;
inline constexpr int kModeCache = 0x200;
inline constexpr int kModeNative = 0x400;
inline constexpr int kModeDirect = 0x800;
inline constexpr int kModeAppend = 0x1000;
inline constexpr int kModeShare = 0x2000;
inline constexpr int kModePersistentCache = 0x4000;
inline constexpr int kModeStandardStorageTier = 0x8000;
inline constexpr int kModeNonArchiveStorageTier = 0x10000;
inline constexpr int kModeArchiveStorageTier = 0x20000;
inline constexpr int kModeNoDelayClose = 0x40000;

inline constexpr int64_t kMiB = 1048576;
// Sub-object size written into, and read from, a size record that says 0.
inline constexpr int64_t kDefaultRecordSubFileSize = 33554432;

// One task handed to a pool or thread. The queuing code fills the fields its kind of task needs;
// the task owns the record and deletes it. Counters and flags it points to belong to the queuing
// code, which waits for the task before they go.
struct AccessFileParameters {
    DZBaseRemoteFile* m_pRemoteFile = nullptr;
    std::string m_sName;  // uploads: local file of the piece (empty: m_pSafeBuffer); reads: object
    int32_t m_iIndex = -1;
    int64_t m_iOffset = 0;
    int64_t m_iSize = 0;
    std::atomic<int64_t>* m_pReadBytes = nullptr;  // 64-bit: one read may pass 2 GiB
    int64_t m_iRetentionTime = 0;
    std::string m_sHash;
    void* m_pBuffer = nullptr;
    SafeGuardedBuffer* m_pSafeBuffer = nullptr;
    std::atomic<bool>* m_pAbort = nullptr;
    // Range reads: where a failing task leaves its code and text for the call.
    DZRFTaskFailure* m_pFailure = nullptr;
    bool m_bDeleteLocFile = false;
    DzSafeFlags* m_pInFlight = nullptr;
    DzSafeFlags* m_pDownloadCount = nullptr;
};

// Upload pool task: sends one piece described by an AccessFileParameters record.
void HandleSendFileThread(void* record);

// Entry of the worker thread that dumps and releases idle shared read objects.
void HandleCheckSharedObjectsThread(void* argument);

// Read task: fills one cache slot (read-ahead) or reads one range into memory (range reads).
void HandleReadFileThread(void* record);

inline bool IsAzureBlobType(int cloudType)
{
    return cloudType == 3 || cloudType == 500 || cloudType == 501;
}

// The Amazon S3 class and the classes derived from it.
inline bool IsAMZS3Class(int cloudType)
{
    switch (BackendClassOfType(cloudType)) {
    case DZRFBackendClass::AMZS3:
    case DZRFBackendClass::AMZGlacier:
    case DZRFBackendClass::AliCloud:
    case DZRFBackendClass::KingsoftKS3:
        return true;
    default:
        return false;
    }
}

// The local-disk store and the classes derived from it.
inline bool IsLocalFileClass(int cloudType)
{
    switch (BackendClassOfType(cloudType)) {
    case DZRFBackendClass::LocalFile:
    case DZRFBackendClass::LocalFileWithPropS3:
    case DZRFBackendClass::LocalFileWithPropAzure:
        return true;
    default:
        return false;
    }
}

// Folder of local work files: the configured one, else the system's temporary folder (never the
// process's working folder).
std::string LocalWorkFolder(const std::string& userWriteFolder);

// Removes a local work file; a failure other than "not there" is logged, never fatal.
void RemoveLocalFile(const std::string& path, int64_t jobId);
