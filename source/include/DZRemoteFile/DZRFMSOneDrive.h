#pragma once
// DZRFMSOneDrive: the client of OneDrive drives through Microsoft Graph (cloud type 33). One
// object serves one root folder: a user principal name, whose own drive holds the data, or the
// name of a document library (a drive) of a SharePoint site. Every sub-object, size record and
// folder is an ordinary drive item below that root. Requests carry OAuth 2.0 client-credential
// bearer tokens; replies are JSON, read through the REST base's JSON bridge.
//
// The account name packs "client id|-|tenant|-|authority|-|site name"; the secret is the client
// secret. Initialize shares the class's two engines (Graph, token) between all objects.
//
// Threads: the upload and read workers of one object send through it at once. The object's token
// and site id are read and replaced under their own locks; the class's drive and user caches under
// the class lock, which is never held across a request; token fetches of the whole class run one at
// a time under the token cache's fetch lock. Lock order: object lifecycle lock, then class lock;
// fetch lock, then class lock.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"
#include "DZRemoteFile/DZRESTTokenCache.h"
#include "DZRemoteFile/DZRFInfo.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class DZRFMSOneDrive : public DZRESTBaseRemoteFile {
public:
    DZRFMSOneDrive(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                   const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFMSOneDrive() override;

    // Overrides, in slot order.
    // Decides once whether the root folder is a user's drive; a root folder that is none is
    // addressed as a drive name and never fails the call.
    bool Init() override;
    // Status: a fresh token; the drive's quota; drives are never created; the root item.
    bool CheckServerStatus() override;
    bool GetServerCapacity(long long& total, long long& available) override;
    bool CreateRootFolder(const std::string& name) override;
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    // Items: one PUT up to 4 MiB, an upload session beyond; ranged reads of the content.
    bool SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                        unsigned long long length, std::string& name, const std::string& hash, long long retentionTime,
                        std::string& etag) override;
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;
    // Upload sessions: the parts of one object go in order to the session's own address.
    bool InitMulitpartUpload() override;
    bool UploadSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                          unsigned long long size, const std::string& contentHash, std::string& eTag) override;
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;
    // Deletes in JSON batches of at most 20 requests.
    bool GetRemoteFileListAndDelete(const std::string& folder, unsigned long batchSize,
                                    std::vector<std::string>& pending) override;
    // Listings of folder children (or, while root folders are listed, of the site's drives),
    // paged by the service's next links.
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details) override;
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details, unsigned long maxCount) override;
    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override;
    bool GetRemoteFileStatus(const std::string& name, int& status) override;
    bool CreateRemoteFolder(const std::string& name) override;
    bool DeleteRemoteFolder(const std::string& name) override;
    bool GetRemoteFolderInfo(const std::string& folder, unsigned long long& count, unsigned long long& size,
                             std::vector<std::string>* names) override;
    // Engines, item addressing, send road, replies and error names.
    bool Initialize() override;
    void Deinitialize() override;
    std::string GetResourceName(const std::string& name) override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    // 44153 and 44154 (the Azure table's container and blob not found) become 1005.
    int SetRESTErrorCode(int code, const std::string& text) override;
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;
    // Paths below the root folder are taken without regard to case, and a run of "/" as one
    // separator; drive names without regard to ASCII case. Two names that differ only where the
    // service may fold them and the object cannot tell (letters outside ASCII, the dots that end a
    // name, the case of a user principal name) are not taken for two.
    DZNameMatch NamesOneObject(const std::string& first, const std::string& second) override;

    // The operations this class adds, in slot order.
    // An upload of any size through a session of 60 MiB parts, run on a second object.
    virtual bool SendRemoteNativeFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                      unsigned long long length, std::string& name, const std::string& hash,
                                      long long retentionTime, std::string& etag);
    // Counts (and with deleteObjects deletes) the files under the folder, page by page.
    virtual bool GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                              unsigned long long& size, std::vector<std::string>* names,
                                              bool deleteObjects);
    // The bearer token: the object's, else (with useCache) the class's cache's, else one fetch.
    // A copy; empty, with the error set, when none can be had.
    virtual std::string GetSessionToken(bool useCache);
    // One client-credentials fetch into info; false with the error set.
    virtual bool GetSessionTokenOAUTH2(TokenInfo& info);
    // The id of the object's site (found once per object); empty when none or several match.
    virtual std::string GetSiteID(const std::string& siteName);
    // Appends every drive of the site to the list.
    virtual bool GetRemoteDriveList(std::vector<DZRFInfo>& drives, bool withDetails);

    // The root folder can be addressed (a user's drive, or a drive of that name); else false
    // with 44137 unless a lookup left an error of its own.
    bool CheckResource();
    // The name is a user principal name the service knows (cached both ways per login).
    bool VerifyUserID(const std::string& name, bool useCache);
    // The id of the site's drive of that name, matched without regard to case; empty when none.
    std::string GetDriveID(const std::string& name, bool useCache);

    // Reply callbacks (static: the engine calls them without an object).
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData);
    static void ErrorParseCallback(const char* name, int32_t* code);

    // Read-only views for callers and tests.
    const std::string& GetClientID() const { return m_sClientID; }
    const std::string& GetTenant() const { return m_sTenant; }
    const std::string& GetAuthority() const { return m_sAuthority; }
    const std::string& GetSiteName() const { return m_sSiteName; }
    bool IsUserDrive() const { return m_bUserDrive.load(); }
    std::string GetUploadSessionURL() const;
    bool IsUploadComplete() const { return m_bUploadComplete.load(); }

    // The public login endpoint of the Microsoft identity platform.
    static constexpr const char* kDefaultAuthority = "https://login.microsoftonline.com";
    // The domain under which the identity platform names every tenant's initial domain.
    static constexpr const char* kTenantDomainSuffix = ".onmicrosoft.com";
    // The largest object one PUT sends; the part size of a session run for one call.
    static constexpr unsigned long long kSinglePutLimit = 4194304;
    static constexpr unsigned long long kSessionPartSize = 62914560;

    // Process-wide state of the class.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock: engines, drive and user caches
    static DZRFRequestAPI* m_gpRequestAPI;                  // Graph, kind 16
    static DZRFRequestAPI* m_gpTokenRequestAPI;             // token endpoint and session URLs, kind 999
    static int m_giInitializeCount;
    // Tokens by server, account text, scope and a digest of the client secret.
    static DZRESTTokenCache m_gCachedTokenList;
    // Per login key: lower-cased drive name to drive id.
    static std::map<std::string, std::map<std::string, std::string>> m_gDriveIDMap;
    // Per login key and name: a user principal name (true) or a drive name (false).
    static std::map<std::string, bool> m_gUserIDSet;

protected:
    // JSON batches of at most 20 requests.
    bool DeleteListInAnyOrder(const std::vector<std::string>& names) override;
    // The Graph engine and the token engine, made and shared together.
    std::array<SharedEngine, 2> Engines();
    // The current server followed by the account text: the key of the drive and user caches.
    std::string LoginKey();
    // The token cache key of the object's login.
    std::string TokenKey();
    // What the OneDrive send adds to the REST base's attempts (the send file holds it).
    class SendRoad;
    // The page reader of a listing whose pages name the complete link of the next one: a page is
    // request as built when no link is given, else the link itself.
    ListPageReader NextLinkPageReader(RequestInfo& request, RESTObjectCallbackData& record);
    // Points the request at a listing's next link; false, with 44023, when the link names another
    // host than the object's current server.
    bool AtNextLink(RequestInfo& request, const std::string& link);
    // Children of the folder into the caller's lists, named from the root folder down (the base's
    // delivery takes names from the root folder and fetches details apart; a Graph page holds them).
    void DeliverChildren(const std::string& folder, const std::vector<DZRFInfo>& files,
                        const std::vector<std::string>& folders, std::vector<DZRFInfo>& objects,
                        std::vector<std::string>& names) const;
    // The drive names as folders, while the base lists root folders.
    bool ListDrivesAsRootFolders(std::vector<std::string>& names);
    // Restores the private upload pool's thread count after a session.
    void RestoreUploadPool();
    void SetUploadSessionURL(const std::string& url);

    DZRFRequestAPI* m_pTokenRequestAPI = nullptr;
    DZRESTObjectToken m_oToken;
    std::string m_sClientID;
    std::string m_sAuthority = kDefaultAuthority;
    std::string m_sTenant;
    std::string m_sSiteName;
    std::string m_sAccountText;
    mutable std::mutex m_StateMutex;  // guards the site id and the upload session URL
    std::string m_sSiteID;
    int64_t m_llPageSize = 200;
    std::atomic<bool> m_bUploadComplete{false};
    std::string m_sUploadSessionURL;
    std::atomic<bool> m_bUserDrive{false};
};
