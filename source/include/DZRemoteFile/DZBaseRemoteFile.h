#pragma once
// DZBaseRemoteFile: the remote-file object the host works through.
//
// Every operation returns success or failure and leaves the reason on the object (one code and
// one text). Every log line of the library passes through the static LogMessage.

#include "platform/CJbError.h"

#include <atomic>
#include <cstdint>
#include <mutex>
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
