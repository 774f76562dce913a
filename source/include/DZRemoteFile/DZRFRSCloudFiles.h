#pragma once
// DZRFRSCloudFiles: the client of OpenStack Swift object storage and of Rackspace Cloud Files
// (cloud types 5, 14, 21, 22 and 30). One object serves one account and one container, its root
// folder. Every request is sent by SendRequest, which adds the session token of the account's
// login and addresses the request to the storage URL the identity service gave; the logins
// (identity versions 1.0, 2.0 and 3) are shared between the objects of one login through the
// class's token cache. Types 21 and 22 are the standard and the archive tier of a service whose
// containers carry a storage class; archived objects are restored by jobs of the service.
//
// Threads: several threads may send through one object at once (upload and read workers). The
// login (token, expiry, storage URL) is read and replaced as one record under its own lock; the
// class's sets and engine count are guarded by the class lock, which is never held across a
// request; logins of the whole class run one at a time under the token cache's fetch lock. Lock
// order: object lifecycle lock, then class lock; fetch lock, then class lock.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"
#include "DZRemoteFile/DZRESTTokenCache.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DZRFRSCloudFiles : public DZRESTBaseRemoteFile {
public:
    // The state of a restore job of the service.
    enum ENUM_JOBSTATUS : int32_t {
        JOBSTATUS_UNKNOWN = 0,    // no status was obtained
        JOBSTATUS_RUNNING = 1,
        JOBSTATUS_COMPLETED = 2,
    };

    // Identity protocol of a server: not yet known, v1.0 at "auth" under the server, v2.0, v1.0
    // at the server URL itself, v3.
    enum IdentityVersion : int32_t {
        IdentityUnknown = -1,
        IdentityV1Auth = 0,
        IdentityV2 = 1,
        IdentityV1ServerURL = 2,
        IdentityV3 = 3,
    };

    DZRFRSCloudFiles(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                     const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFRSCloudFiles() override;

    // Containers, status and capacity.
    bool CheckServerStatus() override;
    // Reports a capacity only to stop writes into a container over its object-count limit.
    bool GetServerCapacity(long long& total, long long& available) override;
    bool CreateRootFolder(const std::string& name) override;
    // A read that meets a restore in progress waits for it, when the object is set to wait.
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;

    // Segmented large objects: each part is a segment object, a manifest names their prefix. A
    // write that needs more segments than name order keeps in order is refused before it starts;
    // a rewrite removes the segments of the manifest it replaced.
    bool InitMulitpartUpload() override;
    bool UploadSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                          unsigned long long size, const std::string& contentHash, std::string& eTag) override;
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;

    // Deletes of objects: a segmented object goes with its segments. Bulk delete and the folder
    // walk that feeds it; a walk of a name also takes the segments of the object of that name.
    bool DeleteRemoteFile(const std::string& name) override;
    bool GetRemoteFileListAndDelete(const std::string& folder, unsigned long batchSize,
                                    std::vector<std::string>& pending) override;

    // Listings of a container (or, while root folders are listed, of the account). Segment
    // objects are never listed: they are the data of their manifest's file.
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details) override;
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details, unsigned long maxCount) override;
    bool GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                   std::vector<std::string>& names, bool recursive, bool details,
                                   unsigned long maxCount, std::vector<std::string>* prefixes) override;

    // Folders exist through the objects under them.
    bool CreateRemoteFolder(const std::string& name) override;
    bool DeleteRemoteFolder(const std::string& name) override;
    bool GetRemoteFolderInfo(const std::string& folder, unsigned long long& count, unsigned long long& size,
                             std::vector<std::string>* names) override;
    // Replaces the object's user metadata.
    bool SetRemoteFileInfo(const std::string& name, const DZRFInfo& info) override;

    // Engine, send road and replies.
    bool Initialize() override;
    void Deinitialize() override;
    bool RestoreRemoteFileNoCheck(const std::string& name, int days, int tier, long long& restoring,
                                  long long& inProgress, long long& restored) override;
    std::string GetResourceName(const std::string& name) override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    DZRFSimpleXmlAttrCallback GetXmlAttrCallback() override;
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;
    std::string GetRetentionDataHeader(long long retentionTime) override;

    // The operations this class adds, in slot order.
    // The session token of the account's login, taken from the object, else (with useCache) from
    // the class's cache, else from one login; empty, with the error set, when none can be had. A
    // copy: other threads may replace the login meanwhile.
    virtual std::string GetSessionToken(bool useCache);
    // One login by identity v1.0, v2.0 and v3; true when it brought a token.
    virtual bool GetSessionToken1();
    virtual bool GetSessionToken2();
    virtual bool GetSessionToken3();
    // Counts (and with deleteObjects deletes) every object under the folder, page by page. Segment
    // objects are not counted or named, but their bytes are the size of their files.
    virtual bool GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                              unsigned long long& size, std::vector<std::string>* names,
                                              bool deleteObjects);

    // Reads how a restore job of the container stands.
    bool CheckJobStatus(const std::string& jobId, ENUM_JOBSTATUS& status);
    // The storage URL a service catalogue names for the region text (a "+" at either end asks for
    // the internal endpoint), else for the default region, else for the first region; empty when
    // the catalogue has none or not the one asked for. Rebuilds the region catalogue.
    std::string ParseURLMap(const std::string& catalogue, const std::string& regionText,
                            const std::string& defaultRegion);

    // Reply callbacks (static: the engine calls them without an object).
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData);
    static int ListObjectXmlCallbackByAttr(const char* path, const std::map<std::string, std::string>& attributes,
                                           void* objectData);
    static void ErrorParseCallback(const char* name, int32_t* status);

    // Whether the name is one of a segment object: the name of its file, "!DZ_Segment_", the
    // upload's time (and tag) and the part number.
    static bool IsSegmentName(const std::string& name);
    // Segment numbers are written with six digits: name order is part order below this count.
    static constexpr int kMaxSegments = 1000000;

    // Read-only views for callers and tests.
    int GetIdentityVersion() const { return m_iIdentityVersion.load(); }
    bool IsDellECS() const { return m_bDellECS.load(); }
    std::string GetSegmentPrefix() const { return m_sSegmentPrefix; }
    // A copy of the object's login: token, storage URL, expiry.
    TokenInfo GetLogin() const { return m_oLogin.Get(); }
    const std::map<std::string, std::string>& GetRegionCatalogue() const { return m_RegionCatalogue; }
    static bool HasSharedEngine();
    static int GetInitializeCount();

    // Process-wide state of the class.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock
    static DZRFRequestAPI* m_gpRequestAPI;
    static int m_giInitializeCount;
    // Servers learned to speak identity v1.0 at "auth", v2.0, v1.0 at the server URL, v3.
    static std::set<std::string> m_gCloudServerList;
    static std::set<std::string> m_gIdentifyServerList;
    static std::set<std::string> m_gNoAuthCloudServerList;
    static std::set<std::string> m_gIdentifyServerV3List;
    // Servers whose login reply came from a Dell ECS head.
    static std::set<std::string> m_gDellECSCloudServerList;
    // Servers that refused a bulk delete.
    static std::set<std::string> m_gNoBatchDeleteCloudServerList;
    // Logins by server, account, region and a digest of the secret: token, expiry, storage URL.
    static DZRESTTokenCache m_gTokenCache;

protected:
    // Bulk deletes, or one DELETE a name where the server has no bulk middleware.
    bool DeleteListInAnyOrder(const std::vector<std::string>& names) override;
    // The most names one listing page or one bulk delete carries.
    static constexpr unsigned long kNamesPerRequest = 10000;

    // The identity server of the next login (the current server without its "@" suffix) and the
    // region text after that "@" (empty without one).
    std::pair<std::string, std::string> IdentityServer();
    std::string LoginKey(const std::string& server, const std::string& region) const;
    // The object's login, or a new one, and the key it was obtained for; an empty token on
    // failure, with the error set.
    TokenInfo CurrentLogin(bool useCache, std::string& key);
    // One login under the fetch lock: the identity version of the server, learned by a probe
    // when unknown, then its login; false with the error set when it brought no usable login.
    bool Login(TokenInfo& login);
    // Records a login reply's Dell ECS head and the server's membership of the ECS set.
    void NoteDellECS(bool fromDellECS);
    // Sends a login request (without credentials) and reads whether it went through.
    bool SendLogin(RequestInfo& request, RESTObjectCallbackData& reply, const std::string& body);
    // Forgets a token the service refused, in the object and in the cache, unless another thread
    // has replaced it meanwhile.
    void DropRefusedToken(const std::string& key, const std::string& token);
    // What the Swift send adds to the REST base's attempts (the send file holds it).
    class SendRoad;
    // One page of a container or account listing, continuing after marker (when not empty).
    bool SendListPage(const std::string& query, unsigned long pageSize, const std::string& marker,
                      RESTObjectCallbackData& record);
    // The pages of a container or account listing: at most pageSize() names a page, each after
    // the last name of the page before (afterLastObject: or after its last object, where that
    // sorts later); a page that holds nothing ends the listing.
    ListPageReader ListingPageReader(const std::string& query, std::function<unsigned long()> pageSize,
                                     RESTObjectCallbackData& record, bool afterLastObject);
    // The listing of GetRemoteFileListOfPrefix; withSegments keeps the segment objects (walks
    // that delete what they list need them); flat lists every key below prefix at once.
    bool ListFolder(const std::string& prefix, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                    bool recursive, bool details, unsigned long maxCount, bool withSegments,
                    std::vector<std::string>* prefixes, bool flat = false);
    // Hands a listing's pages to the caller: the objects named from the container down (filled by
    // one HEAD each with details; segment objects only withSegments), then each folder at its
    // first occurrence, also into added (its name under the container). False, logged as the
    // operation's, when details fail.
    bool DeliverListing(std::vector<DZRFInfo>& collected, const std::vector<std::string>& folders, bool details,
                        bool withSegments, const char* operation, std::vector<DZRFInfo>& objects,
                        std::vector<std::string>& names, std::vector<std::string>& added);
    // One bulk request for names[first, first + count); the first request of a call may learn
    // that the server has no bulk delete.
    bool SendBulkDelete(const std::vector<std::string>& names, size_t first, size_t count, bool firstRequest);
    // The segment object of one part of the open upload.
    std::string SegmentName(int partNumber) const;
    // The segment prefix (under the container) of the object's manifest when the object is one
    // of this library's segmented objects; empty for another object or none. False, with the
    // error set, when the object could not be asked.
    bool SegmentPrefixOf(const std::string& name, std::string& prefix);
    // Deletes every object whose name starts with the prefix.
    bool DeleteSegments(const std::string& prefix);
    // Counts, names or deletes the objects whose names start with the prefix, page by page.
    bool WalkPrefix(const std::string& prefix, unsigned long long& count, unsigned long long& size,
                    std::vector<std::string>* names, bool deleteObjects);
    // The depth-first walk of GetRemoteFileListAndDelete of the keys under prefix, each
    // sub-folder by its listed prefix.
    bool WalkAndDelete(const std::string& prefix, unsigned long batchSize, std::vector<std::string>& pending);

    DZRESTObjectToken m_oLogin;  // token, storage URL (m_sServiceURL) and expiry
    // The login in progress, filled by GetSessionToken1 to 3 under the fetch lock.
    TokenInfo m_oPendingLogin;
    std::string m_sLoginServer;
    std::string m_sLoginRegion;
    // Lower-cased region name to endpoint text, rebuilt by each catalogue parse (fetch lock).
    std::map<std::string, std::string> m_RegionCatalogue;
    bool m_bOpenStack = true;
    std::atomic<bool> m_bDellECS{false};
    std::atomic<int32_t> m_iIdentityVersion{IdentityUnknown};
    std::string m_sSegmentPrefix;
};
