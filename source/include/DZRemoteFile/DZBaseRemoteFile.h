#pragma once
// DZBaseRemoteFile: the remote-file object the host works through.
//
// Every operation returns success or failure and leaves the reason on the object (one code and
// one text). Every log line of the library passes through the static LogMessage.

#include "platform/CJbError.h"
#include "platform/DzCriticalSection.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class DZBaseRemoteFile {
public:
    using LogMessageCallback = void (*)(int level, const int64_t& jobId, const std::string& text);

    virtual ~DZBaseRemoteFile() = default;

    // Error record.
    virtual CJbError GetLastMMErrorCode() const;
    virtual uint64_t GetLastErrorCode() const;
    virtual const std::string& GetLastErrorString() const;
    virtual bool IsItemNotFound(uint64_t code) const;
    void SetErrorCode(uint64_t code, const std::string& text);

    bool IsGoodStatus() const { return m_bGoodStatus.load(std::memory_order_acquire); }
    void SetGoodStatus(bool good) { m_bGoodStatus.store(good, std::memory_order_release); }
    int64_t GetJobID() const { return m_llJobID; }

    // Logging. Levels: -1 misuse and internal failures, 1 failures, 3 progress; activity-only
    // lines also use 2, 6 and 10 for growing detail. Static code passes job id -1.
    static void SetLogMessageCallbackFunc(LogMessageCallback callback);
    static void LogMessage(int level, int64_t jobId, const std::string& text) noexcept;
    static void ActivityLogMessage(int level, int64_t jobId, const std::string& text) noexcept;
    static int ActivityLogGetDebugLevel();
    void LogEventMessage(int level, const std::string& text) const { LogMessage(level, m_llJobID, text); }

    // Settings (DZBaseRemoteFileSettings.cpp)
    // Process-wide settings from section "Loadwarden" of the configuration store. Numbers and
    // flags are atomics: any thread reads them while a reading may rewrite them. Strings, the
    // metadata map and the code sets are replaced under the count lock; copy them with GetSetting.
    static DzCriticalSection m_CriticalSectionCount;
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
    static std::string m_gsMSVision;
    static std::atomic<int32_t> m_giBulkDelete;
    static std::atomic<int32_t> m_giAzureBatchRequest;
    static std::atomic<int32_t> m_giHostURIStyle;
    static std::atomic<int32_t> m_giOpenStackVirtualFolder;
    static std::atomic<int32_t> m_giDellECSRetention;
    static std::atomic<int32_t> m_giDataLakeGen2BlobUpload;
    static std::atomic<int32_t> m_giMaxRetry;
    static std::atomic<int32_t> m_giDebugFlags;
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
    // Quick direct read state of the open file: 0 off, 1 on, 2 sub-object size from metadata.
    int m_iQuickDirectRead = 0;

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
    bool ParseFullAccountName(const std::string& fullAccountName, std::string& cacheSubFolder,
                              std::string& mountPathId);
    // Constructor step after the settings: the cache folder from the cache tail's numbers.
    void SetCacheFolderFromMountPath(const std::string& cacheSubFolder, const std::string& mountPathId,
                                     bool standAlone);

    std::string m_sFullAccountName;
    std::string m_sAccountName;
    std::string m_sProxy;
    std::vector<std::string> m_vServerList;
    // Advanced by every sender of the object after a failed request.
    std::atomic<uint64_t> m_ulServerIndex{0};
    std::string m_sStorageClass;
    std::string m_sCacheFolderInfo;
    std::string m_sRegion;
    bool m_bRootFolderInFileName = false;
    int m_iVendorType = 0;
    bool m_bProxyDecryptFailed = false;
    // Guards m_sStorageClass: every sending thread chooses a server.
    std::mutex m_ServerMutex;

protected:
    explicit DZBaseRemoteFile(int64_t jobId = 0) : m_llJobID(jobId) {}

    uint64_t m_ulLastErrorCode = 0;
    std::string m_sLastErrorString;
    std::atomic<bool> m_bGoodStatus{true};
    int64_t m_llJobID;

    static std::atomic<LogMessageCallback> m_gpLogMessageCallbackFunc;

private:
    // Workers of one object may fail at the same moment; the host must read one whole record.
    mutable std::mutex m_ErrorMutex;
};
