#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/CloudLog.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "common/SpareGuardedBuffers.h"
#include "platform/CJbDirectory.h"
#include "platform/DZClock.h"
#include "DZRemoteFile/DZFile.h"
#include "platform/DZPlatformInfo.h"
#include "request/DZRFRequestStat.h"
#include "DZRemoteFile/DZRFAMZS3.h"
#include "DZRemoteFile/DZRFAMZGlacier.h"
#include "DZRemoteFile/DZRFAliCloud.h"
#include "DZRemoteFile/DZRFCMCCoNest.h"
#include "DZRemoteFile/DZRFCaringoCAStor.h"
#include "DZRemoteFile/DZRFDDNWOS.h"
#include "DZRemoteFile/DZRFEMCAtmos.h"
#include "DZRemoteFile/DZRFGoogleCloud.h"
#include "DZRemoteFile/DZRFHDSHCP.h"
#include "DZRemoteFile/DZRFHPStoreOnce.h"
#include "DZRemoteFile/DZRFIsilonOneFS.h"
#include "DZRemoteFile/DZRFKingsoftKS3.h"
#include "DZRemoteFile/DZRFLocalFile.h"
#include "DZRemoteFile/DZRFLocalFileWithPropAzure.h"
#include "DZRemoteFile/DZRFLocalFileWithPropS3.h"
#include "DZRemoteFile/DZRFMSAzure.h"
#include "DZRemoteFile/DZRFMSDataLakeGen2.h"
#include "DZRemoteFile/DZRFMSAzureStorage.h"
#include "DZRemoteFile/DZRFMSOneDrive.h"
#include "DZRemoteFile/DZRFOracleBMCS.h"
#include "DZRemoteFile/DZRFRSCloudFiles.h"
#include "DZRemoteFile/DZRFWebHDFS.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

// Process-wide objects of the base class, constructed in this order when the library loads and
// destroyed in the reverse order at unload. The cleanup holder comes last, so that at unload it
// goes first: it stops the worker while the pools, the map and its lock still exist.
CloudLog gCloudFileAccessLog;
CloudLog gCloudActivityLog;
DzCriticalSection DZBaseRemoteFile::m_CriticalSectionCount;
DzCriticalSection DZBaseRemoteFile::m_gCriticalSectionSharedFiles;
std::map<std::string, DZBaseRemoteFile*> DZBaseRemoteFile::m_gSharedFilesMap;
DzThread DZBaseRemoteFile::m_gWorkerThread;
static DzThreadPool theGlobalSendFileThreadPool;
static DzThreadPool theGlobalReadFileThreadPool;
std::unique_ptr<CleanupSharedFilesMap> CleanupSharedFilesMap::m_gpoCleanupSharedFilesMap =
    std::make_unique<CleanupSharedFilesMap>();

std::atomic<bool> DZBaseRemoteFile::m_gbWorkerRunningFlag{false};
std::atomic<bool> CleanupSharedFilesMap::m_gbWakeWorker{false};
std::atomic<bool> CleanupSharedFilesMap::m_gbUnloading{false};
std::atomic<bool> DZBaseRemoteFile::m_gbEnableActivityLog{true};
std::atomic<DzThreadPool*> DZBaseRemoteFile::m_gpoGlobalSendFileThreadPool{nullptr};
std::atomic<DzThreadPool*> DZBaseRemoteFile::m_gpoGlobalReadFileThreadPool{nullptr};
// Every process counts from a random point of its own: processes that share a work folder (and
// the names a crashed run left there) then almost never meet, and CreateWorkFile passes over
// the names they do.
uint64_t DZBaseRemoteFile::m_gCount = [] {
    std::random_device random;
    return ((static_cast<uint64_t>(random()) << 32) | random()) >> 4;
}();

namespace {

// Names of work files tried before a creation gives up: each one taken is passed over.
constexpr int kWorkFileNameAttempts = 1000;

// A sub-object or part is held whole in one buffer and sent in one request; no service takes
// more than 5 GiB in one request.
constexpr int kMaxSizeSettingKB = 5 * 1024 * 1024;
constexpr int kDefaultSizeSettingKB = 32768;
constexpr int kDefaultPageModeSizeKB = 8192;

bool HasPrefix(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool IsS3StarCode(int code)
{
    switch (code) {
    case 2: case 15: case 18: case 24: case 25: case 27: case 29: case 34: case 40:
        return true;
    default:
        return false;
    }
}

// A local path: "/...", "\\..." or a drive letter path such as "C:\...".
bool IsLocalPath(const std::string& account)
{
    return HasPrefix(account, "/") || HasPrefix(account, "\\\\") || account.find(":\\") == 1;
}

// The same after a leading star: the property-keeping local emulators.
bool IsStarredLocalPath(const std::string& account)
{
    return HasPrefix(account, "*/") || HasPrefix(account, "*\\\\") || account.find(":\\") == 2;
}

DZRFBackendClass BackendOfCode(int code)
{
    if (IsS3StarCode(code) || (code >= 200 && code <= 299))
        return DZRFBackendClass::AMZS3;
    if (code >= 500 && code <= 502)
        return DZRFBackendClass::MSAzureStorage;
    switch (code) {
    case 3: case 35: return DZRFBackendClass::MSAzure;
    case 5: case 14: case 21: case 22: case 30: return DZRFBackendClass::RSCloudFiles;
    case 9: case 10: return DZRFBackendClass::EMCAtmos;
    case 12: return DZRFBackendClass::HDSHCP;
    case 16: return DZRFBackendClass::CMCCoNest;
    case 17: case 31: return DZRFBackendClass::WebHDFS;
    case 19: case 20: return DZRFBackendClass::GoogleCloud;
    case 23: return DZRFBackendClass::AliCloud;
    case 26: case 28: return DZRFBackendClass::OracleBMCS;
    case 32: return DZRFBackendClass::KingsoftKS3;
    case 33: return DZRFBackendClass::MSOneDrive;
    case 36: return DZRFBackendClass::MSDataLakeGen2;
    case 51: case 52: return DZRFBackendClass::CaringoCAStor;
    case 53: return DZRFBackendClass::AMZGlacier;
    case 54: return DZRFBackendClass::DDNWOS;
    case 59: return DZRFBackendClass::HPStoreOnce;
    case 62: return DZRFBackendClass::IsilonOneFS;
    case 63: return DZRFBackendClass::LocalFile;
    default: return DZRFBackendClass::None;
    }
}

// Constructs the chosen backend; null for a class that is not part of this build.
DZBaseRemoteFile* ConstructRemoteFile(const DZRFFactoryChoice& choice, const std::string& fullAccountPassword,
                                      const std::string& rootFolder, int64_t jobId, int uploadThreads)
{
    switch (choice.backend) {
    // Each backend class adds its constructor here.
    case DZRFBackendClass::AMZS3:
        return new DZRFAMZS3(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                             uploadThreads);
    case DZRFBackendClass::AMZGlacier:
        return new DZRFAMZGlacier(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                  uploadThreads);
    case DZRFBackendClass::AliCloud:
        return new DZRFAliCloud(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                uploadThreads);
    case DZRFBackendClass::KingsoftKS3:
        return new DZRFKingsoftKS3(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                   uploadThreads);
    case DZRFBackendClass::EMCAtmos:
        return new DZRFEMCAtmos(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                uploadThreads);
    case DZRFBackendClass::CMCCoNest:
        return new DZRFCMCCoNest(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                 uploadThreads);
    case DZRFBackendClass::GoogleCloud:
        return new DZRFGoogleCloud(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                   uploadThreads);
    case DZRFBackendClass::MSAzure:
        return new DZRFMSAzure(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                               uploadThreads);
    case DZRFBackendClass::MSDataLakeGen2:
        return new DZRFMSDataLakeGen2(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                      uploadThreads);
    case DZRFBackendClass::MSAzureStorage:
        return new DZRFMSAzureStorage(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder,
                                      jobId, uploadThreads);
    case DZRFBackendClass::CaringoCAStor:
        return new DZRFCaringoCAStor(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                     uploadThreads);
    case DZRFBackendClass::DDNWOS:
        return new DZRFDDNWOS(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                              uploadThreads);
    case DZRFBackendClass::HPStoreOnce:
        return new DZRFHPStoreOnce(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                   uploadThreads);
    case DZRFBackendClass::HDSHCP:
        return new DZRFHDSHCP(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                              uploadThreads);
    case DZRFBackendClass::WebHDFS:
        return new DZRFWebHDFS(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                               uploadThreads);
    case DZRFBackendClass::IsilonOneFS:
        return new DZRFIsilonOneFS(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                   uploadThreads);
    case DZRFBackendClass::MSOneDrive:
        return new DZRFMSOneDrive(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                  uploadThreads);
    case DZRFBackendClass::RSCloudFiles:
        return new DZRFRSCloudFiles(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                    uploadThreads);
    case DZRFBackendClass::OracleBMCS:
        return new DZRFOracleBMCS(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                  uploadThreads);
    case DZRFBackendClass::LocalFile:
        return new DZRFLocalFile(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder, jobId,
                                 uploadThreads);
    case DZRFBackendClass::LocalFileWithPropS3:
        return new DZRFLocalFileWithPropS3(choice.cloudType, choice.fullAccountName, fullAccountPassword, rootFolder,
                                           jobId, uploadThreads);
    case DZRFBackendClass::LocalFileWithPropAzure:
        return new DZRFLocalFileWithPropAzure(choice.cloudType, choice.fullAccountName, fullAccountPassword,
                                              rootFolder, jobId, uploadThreads);
    default:
        return nullptr;
    }
}

std::mutex& ConstructorOverrideMutex()
{
    static std::mutex mutex;
    return mutex;
}

DZRFConstructorOverride& ConstructorOverride()
{
    static DZRFConstructorOverride constructor;
    return constructor;
}

// Sets up one of the two global pools, or follows a change of its configured size. The setting
// is read under the count lock, which a settings reading holds.
void AttachGlobalPool(std::atomic<DzThreadPool*>& pool, DzThreadPool& globalPool, const char* name,
                      const int& maxCountSetting)
{
    DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
    const int maxCount = maxCountSetting;
    if (pool.load() == nullptr) {
        // Published only once it can take work: readers do not take the count lock.
        globalPool.initThreadPool(name, 300, 0, maxCount, 0);
        pool.store(&globalPool);
    } else if (pool.load()->getMaxCount() != maxCount) {
        pool.load()->setMaxCount(maxCount);
    }
}

}  // namespace

DZRFBackendClass BackendClassOfType(int cloudType)
{
    switch (cloudType) {
    case 64: return DZRFBackendClass::LocalFileWithPropS3;
    case 65: return DZRFBackendClass::LocalFileWithPropAzure;
    default: return BackendOfCode(cloudType);
    }
}

DZRFFactoryChoice ChooseRemoteFileBackend(int cloudType, const std::string& fullAccountName,
                                          const std::string& fullAccountPassword)
{
    int code = cloudType;
    if (fullAccountName.find("DEREVAVE") != std::string::npos && fullAccountPassword == "DEREVAVE")
        code = kLocalDiskType;
    // "//account" is Cloud Storage's own form of an account without a server (the backend then
    // takes the service's host), never a local path.
    const bool googleWithoutServer = (code == 19 || code == 20) && HasPrefix(fullAccountName, "//");
    // A tier emulation's own code and path (its star gone) are what its clones, shared read
    // objects and list-job copies are made with: they are the emulation again, never the plain
    // store, which would read archived objects and list side files as objects.
    if ((code == 64 || code == 65) && IsLocalPath(fullAccountName))
        return DZRFFactoryChoice{BackendClassOfType(code), code, fullAccountName};
    if (IsLocalPath(fullAccountName) && !googleWithoutServer)
        code = kLocalDiskType;
    if (code == 3 && fullAccountName.find(kDataLakeGen2HostFragment) != std::string::npos)
        code = 36;
    else if (code == 3 && fullAccountName.find(kResourceManagerHostFragment) != std::string::npos)
        code = 500;

    DZRFFactoryChoice choice{BackendOfCode(code), code, fullAccountName};
    const bool s3 = IsS3StarCode(code);
    if ((s3 || code == 3 || code == 35) && IsStarredLocalPath(fullAccountName)) {
        choice.backend = s3 ? DZRFBackendClass::LocalFileWithPropS3 : DZRFBackendClass::LocalFileWithPropAzure;
        choice.cloudType = s3 ? 64 : 65;
        choice.fullAccountName = fullAccountName.substr(1);
    }
    return choice;
}

void SetRemoteFileConstructorOverride(DZRFConstructorOverride constructor)
{
    std::lock_guard<std::mutex> lock(ConstructorOverrideMutex());
    ConstructorOverride() = std::move(constructor);
}

DZBaseRemoteFile* InitRemoteFileInstance(DZBaseRemoteFile* object)
{
    // Without its proxy the object would connect directly: it is not used at all.
    if (object->IsProxyDecryptFailed()) {
        delete object;
        return nullptr;
    }
    bool initialised = false;
    try {
        initialised = object->Init();
    } catch (...) {
        DZBaseRemoteFile::LogMessage(1, -1, "GetRemoteFileInstance(): Init() failed!");
    }
    if (!initialised) {
        delete object;
        return nullptr;
    }
    return object;
}

DZBaseRemoteFile* DZBaseRemoteFile::GetRemoteFileInstance(int cloudType, const std::string& fullAccountName,
                                                          const std::string& fullAccountPassword,
                                                          const std::string& rootFolder, int64_t jobId,
                                                          int uploadThreads)
{
    DZRFConstructorOverride constructor;
    {
        std::lock_guard<std::mutex> lock(ConstructorOverrideMutex());
        constructor = ConstructorOverride();
    }
    if (constructor) {
        if (DZBaseRemoteFile* object =
                constructor(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads))
            return InitRemoteFileInstance(object);
    }
    const DZRFFactoryChoice choice = ChooseRemoteFileBackend(cloudType, fullAccountName, fullAccountPassword);
    DZBaseRemoteFile* object = ConstructRemoteFile(choice, fullAccountPassword, rootFolder, jobId, uploadThreads);
    if (object == nullptr) {
        LogMessage(1, -1, "Unsupport remote file type!");
        return nullptr;
    }
    return InitRemoteFileInstance(object);
}

void CleanupSharedFilesMap::Cleanup()
{
    {
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_gCriticalSectionSharedFiles);
        for (auto& entry : DZBaseRemoteFile::m_gSharedFilesMap)
            delete entry.second;
        DZBaseRemoteFile::m_gSharedFilesMap.clear();
    }
    // The worker takes the shared-files lock after each sleep and ends once the map is empty,
    // so the lock must not be held here. Woken, it makes that pass at once. It is waited for also
    // when it has already cleared its flag: it may not have returned yet.
    m_gbWakeWorker.store(true, std::memory_order_release);
    DZBaseRemoteFile::m_gWorkerThread.join();
}

void CleanupSharedFilesMap::Unload()
{
    // The host did not call Destroy. Objects still in the map are left undestroyed: deleting
    // them may need objects of other units that unloading has already destroyed. The worker is
    // told to end without touching them and waited for while the pools it may use still exist,
    // and no new worker is started.
    m_gbUnloading.store(true, std::memory_order_release);
    DZBaseRemoteFile::m_gWorkerThread.join();
    DzCriticalSectionLock lock(DZBaseRemoteFile::m_gCriticalSectionSharedFiles);
    if (DZBaseRemoteFile::m_gSharedFilesMap.empty())
        return;
    // Listed where the map's own destruction cannot lose them: they are left, not leaked.
    static std::vector<DZBaseRemoteFile*>* leftObjects = nullptr;
    leftObjects = new std::vector<DZBaseRemoteFile*>;
    for (const auto& entry : DZBaseRemoteFile::m_gSharedFilesMap)
        leftObjects->push_back(entry.second);
}

void DZBaseRemoteFile::Destroy()
{
    LogMessage(3, -1, "DZBaseRemoteFile::Destroy() - waiting for all threads in thread pools to exit.");
    theGlobalSendFileThreadPool.waitForAllThreads(true, true, true, -1);
    theGlobalReadFileThreadPool.waitForAllThreads(true, true, true, -1);
    LogMessage(3, -1, "DZBaseRemoteFile::Destroy() - all threads in thread pools are done.");
    CleanupSharedFilesMap::Cleanup();
    SpareGuardedBuffers::Release();
    DZRFRequestStat::m_gJobsRequestSummary.Destroy();
}

DZBaseRemoteFile::DZBaseRemoteFile(int cloudType, const std::string& fullAccountName,
                                   const std::string& fullAccountPassword, const std::string& rootFolder,
                                   int64_t jobId, int uploadThreads)
    : m_sFullAccountName(fullAccountName),
      m_sAccountPassword(fullAccountPassword),
      m_sFullAccountPassword(fullAccountPassword),
      m_iVendorType(cloudType),
      m_llJobID(jobId),
      m_pSelf(this)
{
    // Once-per-process start-up: the logs, the request statistics and the removal of stale log
    // files. A process without an instance name repeats the test at every construction.
    {
        DzCriticalSectionLock lock(m_CriticalSectionCount);
        const std::string focus = DZPI_Focus::getFocus();
        if (!focus.empty()) {
            if (!gCloudFileAccessLog.IsInit())
                gCloudFileAccessLog.Init(focus, kCloudFileAccessLogId);
            if (!DZRFRequestStat::m_gJobsRequestSummary.IsInit())
                DZRFRequestStat::m_gJobsRequestSummary.Init(focus);
            if (m_gbEnableActivityLog.load() && !gCloudActivityLog.IsInit()) {
                gCloudActivityLog.Init(focus, kCloudActivityLogId);
                std::string logFolder;
                if (DZPlatformInfo::getString("EventManager", "dEVLOGDIR", &logFolder) && !logFolder.empty()) {
                    static const char* const searchStringList[] = {"CloudActivity-*", "CloudFileDelete*",
                                                                   "CloudPruneAccess*"};
                    for (const char* pattern : searchStringList) {
                        CJbDirectory directory;
                        if (!directory.Open(logFolder, pattern, true))
                            continue;
                        std::string entry;
                        while (directory.GetEntry(entry))
                            CJbUTFOSAPI::unlink(ToLocalPath(logFolder + "/" + entry).c_str());
                        directory.Close();
                    }
                }
            }
        }
    }

    // Account string; a proxy password that cannot be decrypted leaves the object unusable
    // (Init fails), never connected directly.
    std::string cacheSubFolder;
    std::string mountPathId;
    ParseFullAccountName(fullAccountName, cacheSubFolder, mountPathId);

    m_sRootFolder = DZBaseRemoteFile::NormalizeRootFolder(rootFolder);
    m_bRootFolderInFileName = rootFolder.empty();
    // Lists are removed one file at a time until a backend that deletes lists says otherwise.
    m_bSupportBatchDelete = false;

    // Settings refresh and copy. The test, the reading and the copy are one step under the count
    // lock, which every reading holds: two constructors never both find a reading due, and no
    // object copies a string setting while another thread's reading replaces it.
    bool standalone;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCount);
        RefreshRegKeys();
        standalone = m_giStandAlone == 1;

        m_iUseMD5 = m_giUseMD5.load();
        m_llDefaultSubFileSize = SizeSettingToBytes(m_giSubFileSizeKB, kDefaultSizeSettingKB, "nCloudMaxSubFileSizeKB");
        m_llMultipartSize = SizeSettingToBytes(m_giMultipartSizeKB, kDefaultSizeSettingKB, "nCloudMultipartSizeKB");
        m_llPartSize = m_llMultipartSize;
        SetMaxSendSpeedKBytesSec(m_giMaxSendSpeedKBytesSec);
        SetMaxRecvSpeedKBytesSec(m_giMaxRecvSpeedKBytesSec);
        SetLowSpeedLimitBytes(m_giLowSpeedLimitBytes);
        SetLowSpeedTimeSec(m_giLowSpeedTimeSec);
        SetUseTempFile(!m_gbUseMemBuffer);
        SetUserWriteFolder(m_gsUserWriteFolder);
        SetUserReadFolder(m_gsUserReadFolder);
        SetSocketSendBufferBytes(m_giSocketSendBufferBytes);
        SetSocketReceiveBufferBytes(m_giSocketReceiveBufferBytes);
        SetNumOfReadAheadThreads(m_giReadAheadThreadLimit);
        SetNumOfReadAheadFiles(m_giReadAheadFileLimitValue);
        SetNumOfConcurrentDownloads(m_giConcurrentReadThreadLimit);
        SetConcurrentDownloadBufferBytes(m_giConcurrentDownloadBufferBytese);
        SetSFILEReadAheadControl(m_giSFILEReadAheadControl);
        SetReplicaNumber(m_giReplicaNumber);
        SetMaxRetry(m_giMaxRetry);
        SetNumOfCacheBuffers(m_giCacheBufferLimit);
        SetBufferModeForCreateRW(m_giUseMemoryBufferForIndex > 0 && m_gbUseMemBuffer);
        SetRecallOption(m_giRecallOption);
        SetRecallWaitTimeoutHour(m_giRecallWaitTimeoutHour);
        SetJobListExpiredTime(m_giJobListExpiredTime);
        SetUseGlobalUploadThreadPool(m_giGlobalUploadThreadPoolMaxCount > 0);
        SetUseGlobalDownloadThreadPool(m_giGlobalDownloadThreadPoolMaxCount > 0);
        SetSkipGetObjectPropertiesFlag(m_giSkipGetObjectProperties);
        SetSkipSetObjectPropertiesFlag(m_giSkipSetObjectProperties);
        m_iSharedDataMaxSizeKB = m_giSharedDataMaxSizeKB;

        // An explicit upload thread count always gives the object a private upload pool.
        if (uploadThreads > 0) {
            m_iNumOfUploadThreads = uploadThreads;
            SetUseGlobalUploadThreadPool(false);
        } else {
            m_iNumOfUploadThreads = m_giCopyFileThreadLimit;
        }

        m_sMetaHeaderCreator = m_gMetaHeaderCreator;
        m_bReconstruct = (m_giReconstruct == 1);
        m_iEnableHashHeader = m_giEnableHashHeader;
        m_iEnableUploadVerification = m_giEnableUploadVerification;
    }

    SetCacheFolderFromMountPath(cacheSubFolder, mountPathId, standalone);

    // Services whose archive tiers cannot serve sub-objects store files whole.
    const int storageClass = std::atoi(m_sStorageClass.c_str());
    m_bNativeFileOnly = m_giNativeFileOnly != 0 ||
                        (m_giOracleArchiveNativeFileOnly != 0 && (cloudType == 22 || cloudType == 28)) ||
                        (cloudType == 3 && (storageClass == 3 || m_giAzureArchiveNativeFileOnly != 0)) ||
                        (cloudType == 2 && (storageClass == 8 || storageClass == 16)) ||
                        (cloudType == 23 && storageClass == 8);

    if (!m_bUseGlobalUploadThreadPool) {
        m_pSendFileThreadPool = new DzThreadPool;
        m_pSendFileThreadPool->initThreadPool("DZRFSendFile", 300, 0, m_iNumOfUploadThreads, 0);
    } else {
        AttachGlobalPool(m_gpoGlobalSendFileThreadPool, theGlobalSendFileThreadPool, "DZRFGlobalSendFile",
                         m_giGlobalUploadThreadPoolMaxCount);
    }
    if (!m_bUseGlobalDownloadThreadPool) {
        m_pReadFileThreadPool = new DzThreadPool;
        m_pReadFileThreadPool->initThreadPool("DZRFSendFile", 300, 0,
                                              m_iNumOfReadAheadThreads > 0 ? m_iNumOfReadAheadThreads : 1, 0);
    } else {
        AttachGlobalPool(m_gpoGlobalReadFileThreadPool, theGlobalReadFileThreadPool, "DZRFGlobalReadFile",
                         m_giGlobalDownloadThreadPoolMaxCount);
    }
    SpareGuardedBuffers::AddUser();
}

DZBaseRemoteFile::~DZBaseRemoteFile()
{
    DZBaseRemoteFile::CloseFile();
    delete m_pSendFileThreadPool;
    delete m_pReadFileThreadPool;
    delete m_pHash;
    delete m_pTreeHash;
    DZBaseRemoteFile::ResetRWBytes();
    SpareGuardedBuffers::RemoveUser();
}

// The settings are 32-bit KiB counts: the byte size is formed in 64 bits, and a count that is
// not positive or larger than one request can carry is replaced, with a log line.
int64_t DZBaseRemoteFile::SizeSettingToBytes(int kib, int defaultKib, const char* key) const
{
    const int used = static_cast<int>(ClampedSizeSettingBytes(kib, defaultKib) / 1024);
    if (used != kib)
        LogEventMessage(1, std::string("DZBaseRemoteFile() - ") + key + " = " + ToString(kib) +
                               " KB is out of range, using " + ToString(used) + " KB.");
    return static_cast<int64_t>(used) * 1024;
}

int64_t DZBaseRemoteFile::ClampedSizeSettingBytes(int kib, int defaultKib)
{
    const int used = kib <= 0 ? defaultKib : std::min(kib, kMaxSizeSettingKB);
    return static_cast<int64_t>(used) * 1024;
}

int64_t DZBaseRemoteFile::PageModeSubFileSize()
{
    return ClampedSizeSettingBytes(m_giPageModeSubFileSizeKB, kDefaultPageModeSizeKB);
}

void DZBaseRemoteFile::ResetRWBytes()
{
    const int64_t written = m_llTotalWriteBytes.exchange(0);
    const int64_t read = m_llTotalReadBytes.exchange(0);
    std::string line;
    if (written != 0 && read != 0)
        line = "Total write bytes = " + ToString(written) + ", total read bytes = " + ToString(read);
    else if (read != 0)
        line = "Total read bytes = " + ToString(read);
    else if (written != 0)
        line = "Total write bytes = " + ToString(written);
    if (!line.empty())
        gCloudFileAccessLog.LogEventMessage(3, m_llJobID, line);
}

int DZBaseRemoteFile::CreateWorkFile(DZTempFile& file) const
{
    const std::string folder = LocalWorkFolder(m_sUserWriteFolder);
    int error = EEXIST;
    for (int attempt = 0; attempt < kWorkFileNameAttempts && error == EEXIST; ++attempt)
        error = file.create(folder.c_str(), GetTempFileName().c_str());
    return error;
}

std::string DZBaseRemoteFile::GetTempFileName()
{
    DzCriticalSectionLock lock(m_CriticalSectionCount);
    char sMessage[256];
    std::snprintf(sMessage, sizeof(sMessage), "DZRF_%016lx", static_cast<unsigned long>(m_gCount));
    ++m_gCount;
    return std::string(sMessage);
}
