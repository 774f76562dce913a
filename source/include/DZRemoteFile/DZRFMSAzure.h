#pragma once
// DZRFMSAzure: the client of Azure Blob Storage (type 3) and Azure Files (type 35). One object
// serves one storage account and one container or share (its root folder). The constructor reads
// the credential kind from the secret and the "|-|" fields of the account (0 shared key, 1 a
// configured shared access signature, 2 the virtual machine's managed identity, 3 an AD
// application's client secret, 4 a credential of the platform's cloud-authentication service)
// and the service from the type code or a first server beginning "file."; it sends nothing.
// Initialize shares the class's four request engines (shared key, signature-free SAS, bearer,
// token fetch) between all objects.
//
// Threads: the upload and read workers of one object send through it at once. The host-failure
// count, the API version, the selected share snapshot and the no-batch-delete flag are atomic or
// guarded; the class's process-wide sets and caches are read and written under the class lock,
// which is never held across a request. Lock order: object lifecycle lock, then class lock;
// token lock, then class lock.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"
#include "DZRemoteFile/DZRESTTokenCache.h"
#include "DZRemoteFile/DZRFInfo.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Set by the host: true (at load) when an upload carries its access tier, false when the tier of
// a block blob is set after the upload. The library never changes it.
extern bool gbDirectToArchiveSupport;

class DZCloudAuthLib;

// A user delegation key as the Blob service hands it out.
struct UserDelegationKeyInfo {
    std::string m_sSignedOid;
    std::string m_sSignedTid;
    std::string m_sSignedStart;
    std::string m_sSignedExpiry;
    std::string m_sSignedService;
    std::string m_sSignedVersion;
    std::string m_sValue;    // Base64 of the key bytes
    int64_t m_tExpiry = 0;  // the signed expiry in epoch seconds
};

// An account's default access tier, as a probe found it.
struct DefaultStorageTierInfo {
    int m_iTier = 0;        // 1 Hot, 2 Cool
    int64_t m_tExpiry = 0;  // epoch seconds
};

class DZRFMSAzure : public DZRESTBaseRemoteFile {
public:
    DZRFMSAzure(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFMSAzure() override;

    // Overrides of the bases, by concern. Those whose bodies are not part of this build answer
    // 789; the others of the bases' defaults stay until they are.
    // Share snapshots (Azure Files).
    bool CreateSnapshot(const std::string& share, std::string& snapshot) override;
    bool DeleteSnapshot(const std::string& share, const std::string& snapshot) override;
    bool SetSnapshot(const std::string& snapshot, const std::string& unused) override;
    bool GetSnapshotName(std::string& snapshot) override;
    // Access tiers and recalls. The tier list, names and list check send nothing and need no
    // engine.
    bool GetStorageClassList(std::vector<int>& codes) override;
    bool GetStorageClassString(const std::string& name, int storageClass, std::string& className) override;
    bool CheckStorageClassString(std::string className, int& storageClass) override;
    bool CheckStorageClassFile(DZRFInfo& info, int storageClass, int recall, int filter, bool& skip) override;
    bool RestoreRemoteFile(const std::string& name, int days, int tier, long long& started, long long& inProgress,
                           long long& available) override;
    bool RestoreRemoteFileNoCheck(const std::string& name, int days, int tier, long long& started,
                                  long long& inProgress, long long& available) override;
    bool CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
                           bool& restoring) override;
    bool SetStorageClassForRemoteFile(const std::string& name, int storageClass) override;
    // With blob batches switched on, the tier changes of a list file go 256 to a batch over a
    // pool of their own; recalls go object by object as in the base.
    bool ChangeStorageClassWithFullList(const DZRFListFileInfo& fullList, int storageClass, int days, int tier,
                                        long long& total, DZRFListFileInfo& started, DZRFListFileInfo& inProgress,
                                        DZRFListFileInfo& done, DZRFListFileInfo& failed) override;
    // The tier decisions a recall and a class change take from a blob's tier state, shared with
    // the local disk's tier emulation. ResolveRecallCode turns a recall code into the tier asked
    // for against object's configured tier (false with 44058 for an unknown code);
    // DecideTierChange answers from info what needs no change (Answered) or refuses a change
    // against a running rehydration (Refused, 44318); CheckTierOf is CheckStorageClass on
    // object's own information and tier names.
    enum class TierStep { Change, Answered, Refused };
    static bool ResolveRecallCode(DZBaseRemoteFile& object, int& tier, bool& makeReadable);
    static TierStep DecideTierChange(DZBaseRemoteFile& object, const std::string& name, const DZRFInfo& info,
                                     int tier, bool makeReadable, const std::string& target, long long& inProgress,
                                     long long& available);
    static bool CheckTierOf(DZBaseRemoteFile& object, const std::string& name, int storageClass, bool& alreadySet,
                            bool& archived, bool& restoring);
    // Containers, shares and directories.
    bool CreateRootFolder(const std::string& name) override;
    bool CreateRootFolder(const std::string& name, const DZRFInfo& info) override;
    bool DeleteRootFolder(const std::string& name) override;
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    // A locked time-based retention policy of days on the container, or a locked one lengthened
    // (token kinds only: the policies live in the resource manager).
    bool SetLock(const std::string& container, unsigned long days, const std::string& unused) override;
    bool DeleteRemoteFolder(const std::string& name) override;
    // Nothing to make on Blob (a folder is a name prefix); a share directory, an existing one
    // counting as made.
    bool CreateRemoteFolderWithInfo(const std::string& name, const DZRFInfo& info) override;
    // The container or share name in lower case.
    std::string NormalizeRootFolder(const std::string& name) override;
    // Sparse files are kept as page blobs.
    bool SupportSparseRemoteFile() override;
    // Feeds the names under folder, depth first, into pending, deleting it whenever it holds
    // batchSize names; the rest stays for the caller.
    bool GetRemoteFileListAndDelete(const std::string& folder, unsigned long batchSize,
                                    std::vector<std::string>& pending) override;
    // A native object in parallel parts: blocks and a block list, pages of a blob made at 1 TiB,
    // appends in part order, ranges of a share file grown as parts reach past it.
    bool InitMulitpartUpload() override;
    bool UploadSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                          unsigned long long size, const std::string& hash, std::string& partText) override;
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;
    // The block id of a part's block: Base64 of the part as five digits and the block as three.
    static std::string BlockId(int part, int block);
    // Released ranges of page blobs (whole pages) and share files read as zeros.
    bool SetSparseForRemoteFile(const std::string& name, long long offset, long long length, long long& done) override;
    // Uploads, reads and server-side copies.
    bool SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                        unsigned long long length, std::string& name, const std::string& hash, long long retentionTime,
                        std::string& etag) override;
    // A read of a blob being rehydrated from the archive tier waits (when set to) until it ends.
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;
    // A whole copy on the service's side; waits while the service reports the copy pending.
    bool CopyRemoteFile(const std::string& source, const std::string& destination,
                        const std::string& storageClass) override;
    // One range of a source blob into the blob being written, as a block, pages or an append.
    bool CopySinglePart(const std::string& source, int partNumber, unsigned long long sourceOffset,
                        unsigned long long length, unsigned long long destinationOffset,
                        std::string& partText) override;
    // Listings: names come back as root folder + "/" + the path in it (root folders bare).
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details) override;
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    // Paging stops once maxCount entries (0: no limit) were collected.
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details, unsigned long maxCount) override;
    bool GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                   std::vector<std::string>& names, bool recursive, bool details,
                                   unsigned long maxCount, std::vector<std::string>* prefixes) override;
    bool GetRemoteFolderInfo(const std::string& folder, unsigned long long& count, unsigned long long& size,
                             std::vector<std::string>* names) override;
    // Information by HEAD: a blob, a share file, or (empty name) the container or share itself.
    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override;
    bool GetRemoteDirectoryInfo(const std::string& name, DZRFInfo& info) override;
    // Properties and metadata; tags and the access policies of a container or share.
    bool SetRemoteFileInfo(const std::string& name, const DZRFInfo& info) override;
    bool SetRemoteFolderInfo(const std::string& name, const DZRFInfo& info) override;
    bool GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info) override;
    bool SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info) override;
    // Metadata, content headers, tags (cloud objects) and the access tier of a write.
    std::string GetMetaDataHeader(const std::string& storageClass) override;
    // Engines, send road, replies and error names.
    bool Initialize() override;
    void Deinitialize() override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    // Reply headers go through ReplyPropertiesCallback.
    DZRFObjectPropertiesHandler GetPropertiesCallback() override;
    // 44153 and 44154 (container, blob, share or copy source not found) become 1005.
    int SetRESTErrorCode(int code, const std::string& text) override;
    // SendRequestRetry with retries.
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;
    // Blob names are keys. Azure Files takes names without regard to case (ASCII letters surely,
    // others by a table not known here) and drops the dots that end a name, as no request asks
    // it to keep them; a run of "/" is one separator.
    DZNameMatch NamesOneObject(const std::string& first, const std::string& second) override;

    // The operations this class adds, in slot order. Those whose bodies are not part of this
    // build answer 789.
    virtual bool BatchChangeStorageClass(const std::vector<std::string>& names, int storageClass, int recall,
                                         std::vector<std::string>& started, std::vector<std::string>& inProgress,
                                         std::vector<std::string>& done, std::vector<std::string>& failed);
    // The Azure send loop: credentials of the object's kind, "x-ms-version", JSON replies read as
    // XML, throttling and API-version fallbacks, server rotation. With retry false only the
    // throttling codes 44148 and 44149 are retried.
    virtual bool SendRequestRetry(const RequestInfo& request, RESTObjectCallbackData* callbackData, bool retry);
    // The SMB property lines of a share file or directory (empty on Blob); create leaves a
    // read-only attribute out.
    virtual std::string GetAzureFileHeader(bool create, const DZRFInfo& info);
    // Appends each SMB header the block lacks, with its default for a create or an update.
    virtual void SetAzureFileRequiredHeader(bool create, std::string& headers);
    virtual bool GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                              unsigned long long& size, std::vector<std::string>* names,
                                              bool deleteObjects);
    virtual int GetDefaultStorageTier();
    // The bearer token of kinds 2 to 4 for the object's audience; empty on failure, with the
    // error set. useCache false skips the class cache (not the object's own token).
    virtual std::string GetSessionToken(bool useCache);
    // The fetchers of kinds 4, 3 and 2 (any kind but 3 and 4), run under the token lock; on
    // success the fetched token is pending for GetSessionToken to keep and share.
    virtual bool GetSessionTokenCM();
    virtual bool GetSessionTokenOAUTH2();
    virtual bool GetSessionTokenVM();
    // A signature (query text without "?") that lets the service read the blob at path.
    virtual bool GetUserSASToken(const std::string& path, std::string& sas);
    virtual bool GetUserDelegationKeyInfo(UserDelegationKeyInfo& info);
    // The key the share holds for a permission, and the permission it holds under a key; both
    // kept in process-wide caches.
    virtual bool CreatePermission(const std::string& share, const std::string& permission, std::string& key);
    virtual bool GetPermission(const std::string& share, const std::string& key, std::string& permission);

    // Reply callbacks (static: the engine calls them without an object).
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData);
    static void ErrorParseCallback(const char* name, int32_t* code);
    // The REST base's header rules; then a page blob whose metadata "filelength" holds its file's
    // length (at most its stored length) reports that length as its size, and its reply bodies
    // end there.
    static int32_t ReplyPropertiesCallback(const DZRFResponseProperties* properties, void* callbackData);

    // GetSessionToken with the expiry of the token it returns (epoch seconds, 0 unknown), both
    // read at once: for callers that keep the token themselves.
    TokenInfo GetSessionTokenInfo(bool useCache);

    // Read-only views for callers and tests.
    int GetAuthType() const { return m_iAuthType; }
    bool IsAzureFile() const { return m_bAzureFile; }
    std::string GetAPIVersion() const;
    // Whether the class's engines exist, and how many objects share them.
    static bool HasSharedEngines();
    static int GetInitializeCount();

    // The public cloud's Blob service, its resource manager and the resource manager's audience.
    static constexpr const char* kBlobServiceHost = "blob.core.windows.net";
    static constexpr const char* kResourceManagerHost = "management.azure.com";
    static constexpr const char* kResourceManagerResource = "https://management.azure.com/";

    // Process-wide state of the class; all but the lock read and written under the lock.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock
    // Bearer tokens by server, account, audience and a digest of the secret; its fetch lock is
    // the token lock. A token of unknown expiry serves only the object that fetched it.
    static DZRESTTokenCache m_gCachedTokenList;
    static DZRFRequestAPI* m_gpRequestAPI;
    static DZRFRequestAPI* m_gpTokenRequestAPI;
    static DZRFRequestAPI* m_gpADRequestAPI;
    static DZRFRequestAPI* m_gpADTokenRequestAPI;
    static int m_giInitializeCount;
    static std::map<std::string, UserDelegationKeyInfo> gCachedUserDelegationKeyList;
    static std::map<std::string, std::string> m_gCachedPermissionList;
    static std::map<std::string, std::string> m_gCachedPermissionKeyList;
    static std::set<std::string> m_gPageBlobOnlyAccountList;
    static std::set<std::string> m_gBlockBlobOnlyAccountList;
    static std::set<std::string> m_gAzureStackServerList;
    static std::map<std::string, DefaultStorageTierInfo> m_gCachedStorageTierList;

protected:
    // One DELETE per name, or blob batches of up to 256 parts when switched on.
    bool DeleteListInAnyOrder(const std::vector<std::string>& names) override;
    // The Data Lake backend writes through an object of this class over the account's blob
    // endpoint, and sets its file record and part tags for each file it writes.
    friend class DZRFMSDataLakeGen2;

    // The shared-key, SAS, bearer and token-fetch engines of the class.
    std::array<SharedEngine, 4> SharedEngines();
    // The query of one listing page of the keys under prefix (one level by "/" on Blob, marker,
    // page size, the share snapshot); the account's containers or shares with rootFolders.
    std::string ListQuery(const std::string& prefix, bool delimiter, const std::string& marker, uint64_t maxResults,
                          bool rootFolders) const;
    // The listing GET of prefix: of the container, or of the share directory the prefix names.
    RequestInfo ListRequest(const std::string& prefix, bool rootFolders);
    // What the names of a listing of prefix begin with (ListsNamesUnder).
    std::string ListedPrefix(const std::string& prefix, bool rootFolders) const;
    // A walk of a share goes from directory into its entry name only when the name is one name
    // of its own (not empty, ".", ".." or a path, which would lead back into the directory
    // listed) and the walk is not deeper than any real tree: false with 44023 otherwise.
    bool CheckShareDirectoryName(const std::string& directory, const std::string& name);
    // Hands the entries of a listing of prefix to the caller (DeliverListing); a share
    // directory's entries become paths in the share first, and a walk goes into no directory
    // whose name is not one name of its own.
    bool FinishListing(bool listed, const char* operation, const std::string& prefix, std::vector<DZRFInfo>& collected,
                       std::vector<std::string>& folders, std::vector<DZRFInfo>& objects,
                       std::vector<std::string>& names, bool recursive, bool details,
                       std::vector<std::string>* prefixes = nullptr);
    // A request on the container or share itself ("restype=container" or "restype=share").
    RequestInfo RootFolderRequest(int requestType);
    std::string RootFolderKind() const;
    bool CreateRootFolderWith(const std::string& name, const DZRFInfo* info);
    // A share makes no directory on its own: a directory or file whose parent is missing is
    // refused (750). A share directory with the header lines given (the SMB defaults added), one
    // that exists already counting as made; its missing parents are made first, with defaults.
    bool CreateShareDirectory(const std::string& name, std::string headers);
    bool CreateParentDirectories(const std::string& name);
    // A create or copy of the share file name, sent again once its missing parents are made.
    bool SendMakingParents(const std::string& name, const RequestInfo& request, RESTObjectCallbackData& record,
                           bool retry);
    // The user-metadata lines of a record alone (no creator, no process-wide metadata).
    std::string MetadataLines(const DZRFInfo& info) const;
    // A PUT of header lines on name with query, no body.
    bool PutWithHeaders(const std::string& name, const std::string& query, const std::string& headers);
    // The metadata PUT; on a read-only share object (44108) the attributes are reset to
    // resetAttributes (by resetQuery) and the PUT sent once more.
    bool PutMetadataAfterAttributeReset(const std::string& name, const std::string& query, const std::string& headers,
                                        const std::string& resetAttributes, const std::string& resetQuery);
    // The data of one upload: a buffer (from its first byte) or a local file's range.
    struct UploadSource {
        const void* m_pBuffer;
        std::string m_sLocalFile;
        unsigned long long m_ullOffset;
        unsigned long long m_ullLength;
    };
    // One upload; maySwitch allows one repeat with the other blob type when the account refuses
    // the first.
    bool UploadObject(const UploadSource& source, std::string& name, const std::string& hash, std::string& etag,
                      bool maySwitch);
    // The page mode of this upload after what the account sets say of its blob types.
    int ChooseBlobType();
    void RememberRefusedBlobType(int refusedMode);
    bool RetryWithOtherBlobType(const UploadSource& source, std::string& name, const std::string& hash,
                                std::string& etag, bool maySwitch);
    // The create of a page blob, append blob or share file, with its recoveries.
    bool CreateForPieces(int mode, const std::string& name, uint64_t size, RequestInfo& request,
                         RESTObjectCallbackData& record);
    // The data of a page blob, append blob or share file in pieces ending on 4 MiB boundaries.
    bool WritePieces(int mode, const UploadSource& source, const std::string& hash, RequestInfo& request,
                     RESTObjectCallbackData& record, FilePointer& file);
    bool ReadPadFromFile(const UploadSource& source, uint64_t position, uint64_t count, char* pad, FilePointer& file);
    // The Content-MD5 of one write: the caller's digest when it covers the whole data (and no
    // own digests are asked for), else the MD5 of the write's own bytes when there is a digest to
    // give; none when it cannot be made.
    std::string PieceDigest(const std::string& hash, bool wholeData, const void* bytes, const std::string& localFile,
                            uint64_t position, uint64_t length, bool ownDigests);
    bool StartMultipart(bool maySwitch);
    // The share file made as long as end, under the cache lock.
    bool GrowShareFile(int64_t end);
    // The send pool held to one worker (appends in order), or given back its size.
    void LimitSendPool(bool oneWorker);
    // The tier of a block blob whose upload could not carry it.
    bool SetTierAfterUpload(const std::string& name);
    // PutWithHeaders without retries.
    bool PutWithHeadersOnce(const std::string& name, const std::string& query, const std::string& headers);
    // Blob batches: at most this many parts to a batch.
    static constexpr size_t kMaxBatchParts = 256;
    // The token of a batch's bearer lines (kinds 2 to 4; empty for the others); false when there
    // is none to use, with the error set.
    bool BatchBearer(std::string& bearer);
    // One part of a blob batch, whole: a request on container/blob with its query and extra header
    // lines ("\n"-joined), signed for the object's credential kind (the signature of kind 1 in
    // the request line, the bearer token of kinds 2 to 4).
    bool BatchPart(int requestType, const std::string& container, const std::string& blob, const std::string& query,
                   const std::string& headers, const std::string& contentId, const std::string& bearer,
                   std::string& part);
    // Sends the parts as one blob batch; reply receives the whole reply body.
    bool SendBatch(const std::vector<std::string>& parts, std::string& reply);
    // A sub-response of a batch reply: its Content-ID, the index that names (its leading number,
    // alone or before "-"; -1 for none), and the status line after it (0 when it has none).
    struct BatchSubResponse {
        std::string m_sContentId;
        long long m_llIndex = -1;
        int m_iStatus = 0;
        std::string m_sStatusLine;
    };
    static std::vector<BatchSubResponse> ReadBatchReply(const std::string& reply);
    // The batch of names[first, end); every part's own status must say deleted (202) or gone (404).
    bool DeleteBatch(const std::vector<std::string>& names, size_t first, size_t end);
    bool JudgeBatchReply(const std::vector<std::string>& names, size_t first, size_t end, const std::string& reply);
    // The tier changes of names[first, end) as one batch; each name lands in one list, a name the
    // reply does not answer in failed.
    bool TierBatch(const std::vector<std::string>& names, size_t first, size_t end, int storageClass, int recall,
                   std::vector<std::string>& started, std::vector<std::string>& done,
                   std::vector<std::string>& failed);
    // The account's storage emulator: plain http, the account as the first path segment.
    bool IsEmulator() const;
    // The selected share snapshot; empty for the live share.
    std::string SelectedSnapshot() const;
    // Sends a HEAD and fills the record of name from its reply, with the permission of a share
    // object's permission key.
    bool HeadIntoInfo(const std::string& name, const RequestInfo& request, DZRFInfo& info);
    // The URL of a source path (container or share, "/", object) inside the account, for the
    // service to copy from.
    std::string GetCopySourceURL(const std::string& source);
    // Follows a whole copy the service runs on its own until it ends; the status of the
    // copy's reply first.
    bool WaitForCopy(const std::string& destination, RESTObjectCallbackData& reply);
    // The wait of a recall or a copy: false (and the wait is over) once the configured hours
    // would pass with one more wait of the configured minutes; else it sleeps that long.
    bool WaitOneRetryPeriod(int waitsSoFar, const std::string& name);
    // A permission cache's key: the account, the share and the text, as separate fields.
    std::string PermissionCacheKey(const std::string& share, const std::string& text) const;
    // The class-cache key of the object's bearer tokens.
    std::string TokenCacheKey();
    // Drops a bearer token the service refused from the object and the class cache, while it is
    // still the one they hold.
    void DropRefusedToken(const std::string& token);
    // What the Azure send adds to the REST base's attempts (the send file holds it).
    class SendRoad;
    // Sends a token request (no bearer of its own) and takes "sessiontoken" and "expiration"
    // from its reply into the pending token; caller names the fetcher in the log.
    bool FetchTokenReply(const RequestInfo& request, const std::string& body, const char* caller);
    // The host's cloud-authentication service for the object's credential id; null, with error
    // 81190 whose text begins with caller, when there is none.
    std::unique_ptr<DZCloudAuthLib> CloudAuthInstance(const std::string& caller);
    // The resource-manager host of the object's cloud.
    std::string ResourceManagerHost();
    // An object of the same account and credential whose tokens are for the resource manager, so
    // that requests of this object keep their storage tokens meanwhile; null (error set) when it
    // cannot be set up.
    std::unique_ptr<DZRFMSAzure> ResourceManagerClient();
    // The resource id of the storage account named account, through the credential's
    // subscription or the walk over all subscriptions, then the policy; on a resource-manager
    // client.
    bool LockThroughResourceManager(const std::string& host, const std::string& account,
                                    const std::string& container, unsigned long days);
    // Reads the container's policy, then creates and locks it or lengthens the locked one.
    bool SetImmutabilityPolicy(const std::string& host, const std::string& accountId, const std::string& container,
                               unsigned long days);
    // One resource-manager request (url: host, path and query); ifMatch and body when not empty.
    bool SendResourceManagerRequest(int requestType, const std::string& url, const std::string& ifMatch,
                                    const std::string& body, RESTObjectCallbackData& reply);
    // Every entry of a resource-manager listing (url: host, path and query) into entries: the
    // nextLink each page names is followed to the end, on the listing's own scheme and host only
    // (the bearer token goes nowhere else); a link elsewhere ends it with 44023.
    bool ListResourceManagerPages(const std::string& url, std::vector<DZRFInfo>& entries);
    // A request on the share itself (not on an object in the root folder).
    RequestInfo ShareRequest(const std::string& share, int requestType, const std::string& query);

    DZRFRequestAPI* m_pTokenRequestAPI = nullptr;
    DZRFRequestAPI* m_pADRequestAPI = nullptr;
    DZRFRequestAPI* m_pADTokenRequestAPI = nullptr;
    int m_iAuthType = 0;
    bool m_bAzureFile = false;
    std::string m_sShareSnapshot;
    std::string m_sClientID;
    std::string m_sAuthority;
    std::string m_sTenantID;
    std::string m_sAccountSpec;
    std::string m_sTokenResource;
    DZRESTObjectToken m_oToken;
    // The token a fetcher got, under the token lock, for GetSessionToken to keep and share.
    TokenInfo m_oPendingToken;
    int m_iCredentialID = 0;
    std::string m_sAPIVersion;
    // Guards m_sShareSnapshot and m_sAPIVersion: workers read them for every request while a
    // selection or a version fallback may change them.
    mutable std::mutex m_StateMutex;
    // The length of the share file being written in parts, as the service has it; under the
    // cache lock.
    int64_t m_llShareFileLength = 0;
};
