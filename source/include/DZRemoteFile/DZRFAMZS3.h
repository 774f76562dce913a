#pragma once
// DZRFAMZS3: the client of Amazon S3 and of the services that speak its protocol. One object
// serves one account and one bucket (its root folder). The constructor classifies the endpoint
// (AWS or not, VPC interface endpoint, acceleration, access point, Outposts, IP address) and
// reads the credential mode from the account name; Initialize shares the class's two request
// engines (a signing one and an unsigned one for credential services) between all objects.
//
// Threads: several threads may send through one object at once. Temporary credentials, the
// error record and the process-wide caches are guarded; the class lock is never held across a
// request. Lock order: object lifecycle lock, then class lock; token lock, then class lock;
// server-list lock, then class lock.

#include "DZRemoteFile/DZRFInfo.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFSigning.h"
#include "DZRemoteFile/DZRESTBaseRemoteFile.h"
#include "DZRemoteFile/DZRESTTokenCache.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class DzcHash;

class DZRFAMZS3 : public DZRESTBaseRemoteFile, public DZRFRegionLookup {
public:
    DZRFAMZS3(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
              const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFAMZS3() override;

    // Set-up, engines, send road and replies.
    bool Init() override;
    std::string NormalizeRootFolder(const std::string& name) override;
    bool Initialize() override;
    void Deinitialize() override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    int SetRESTErrorCode(int code, const std::string& text) override;
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;

    // Object request headers, buckets, listings and object reads.
    std::string GetMetaDataHeader(const std::string& storageClass) override;
    std::string GetUserSecurityHeader() override;
    bool CreateRootFolder(const std::string& name) override;
    bool CreateRootFolder(const std::string& name, const DZRFInfo& info) override;
    bool DeleteRootFolder(const std::string& name) override;
    // For an object being restored from an archive tier, waits (when set to) until it is readable.
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details) override;
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details, unsigned long maxCount) override;
    bool GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                   std::vector<std::string>& names, bool recursive, bool details,
                                   unsigned long maxCount, std::vector<std::string>* prefixes) override;
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    bool GetRemoteFolderInfo(const std::string& folder, unsigned long long& count, unsigned long long& size,
                             std::vector<std::string>* names) override;

    // Multipart upload and part copy of a native file. Parts of one upload may run on several
    // threads at once; the upload id is written only by the start and stays until the next one.
    bool InitMulitpartUpload() override;
    bool UploadSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                          unsigned long long size, const std::string& hash, std::string& etag) override;
    bool CopySinglePart(const std::string& source, int index, unsigned long long offset, unsigned long long length,
                        unsigned long long destinationOffset, std::string& etag) override;
    // Joins the recorded parts (an empty file becomes an empty object), then puts the open file's
    // retention on it; a bucket without object lock keeps the object unlocked.
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;

    // Lists of objects and folder trees removed with multi-object deletes of at most the delete
    // batch size. A server that refuses them is remembered for the process; its objects then
    // delete one object per request.
    bool GetRemoteFileListAndDelete(const std::string& folder, unsigned long threshold,
                                    std::vector<std::string>& names) override;
    bool DeleteRemoteFolder(const std::string& folder) override;

    // Compliance retention, in days: the upload headers that set it, and the settings of an
    // existing object and of a bucket's default.
    std::string GetRetentionDataHeader(long long retentionTime) override;
    bool SetLock(const std::string& bucket, unsigned long days, const std::string& unused) override;

    // Tags, ACLs and bucket configurations carried in a record (an empty name is the bucket):
    // read into its maps, written back from them, so that a bucket's settings can be given to a
    // new one. Nothing is read or written on S3 on Outposts. A bucket property that cannot be
    // read or written is logged and skipped; an object's fails the call.
    bool GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info) override;
    bool SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info) override;
    // Puts the canned ACL on every object below the folder, its sub-folders included (and first
    // on the bucket for the empty folder). Changes the current file name: nothing else may run
    // on the object meanwhile.
    bool ResetACL(const std::string& folder) override;

    // Storage classes: codes of the system and the service's class names (a combined code gives
    // container objects its archive class), and the checks before a class change or a restore.
    // They work on an object that was never initialised; only CheckStorageClass sends (a HEAD).
    bool GetStorageClassList(std::vector<int>& codes) override;
    bool GetStorageClassString(const std::string& name, int storageClass, std::string& className) override;
    bool CheckStorageClassString(std::string className, int& storageClass) override;
    bool CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
                           bool& restoring) override;
    bool CheckStorageClassFile(DZRFInfo& info, int storageClass, int recallOption, int contentFilter,
                               bool& skip) override;
    // The date text of a restore state's "expiry-date=", without its quotes; empty when none.
    static std::string RestoreExpiryText(const std::string& restore);
    // The decisions on an object's class and restore state, as read into info ("storage-class",
    // "restore", "restore-tier"), shared with the stores that emulate the archive classes
    // (isArchive names theirs); the lines go to object's log. ClassCheckOf answers the check
    // before a class change for the wanted class name. RestoreNeeded says whether a restore
    // must be asked for (tier lowered from Expedited for DEEP_ARCHIVE), or sets the count of why
    // not: a restore in progress, or readable already.
    static void ClassCheckOf(const DZBaseRemoteFile& object, const std::string& name, const DZRFInfo& info,
                             const std::string& wanted, bool (*isArchive)(const std::string&), bool& alreadySet,
                             bool& archived, bool& restoring);
    static bool RestoreNeeded(const DZBaseRemoteFile& object, const std::string& name, const DZRFInfo& info, int days,
                              bool (*isArchive)(const std::string&), int& tier, long long& inProgress,
                              long long& available);
    // Restores of one archived object: the checking form asks for a restore only when one is
    // needed (archived, expiring too soon, or a running one that a faster tier can overtake).
    // Pool workers call both on one object at once.
    bool RestoreRemoteFile(const std::string& name, int days, int tier, long long& started, long long& inProgress,
                           long long& available) override;
    bool RestoreRemoteFileNoCheck(const std::string& name, int days, int tier, long long& started,
                                  long long& inProgress, long long& available) override;

    // Batch restore jobs of S3 Batch Operations (Amazon S3 only): the names go into a manifest
    // object in the bucket ("DZBatchRestore/<stamp>_<pid>_<sequence>", keys URL-encoded), the job
    // restores them and writes its report under "DZBatchRestore/job-<id>" in the bucket.
    bool IsBatchRestoreJobSupported() override;
    bool CreateBatchRestoreJob(const DZRFListFileInfo& fileList, int days, int tier, const std::string& roleName,
                               std::string& jobId) override;
    bool GetBatchRestoreJobStatus(const std::string& jobId, JobStatus& status,
                                  std::map<std::string, std::string>& details) override;
    // Sorts the report of a complete job into the lists of started, already running, ignored
    // (not archived) and failed restores; each list is rewritten from its first row, and one
    // that gets none is removed.
    bool GetBatchRestoreJobFileList(const std::string& jobId, DZRFListFileInfo& started, DZRFListFileInfo& inProgress,
                                    DZRFListFileInfo& ignored, DZRFListFileInfo& failed) override;
    // Removes the job's manifest object (one already gone counts as removed) and report folder.
    bool CleanupBatchRestoreJob(const std::string& jobId) override;

protected:
    // Multi-object deletes of at most the delete batch size; one DELETE a name where the server
    // refuses them.
    bool DeleteListInAnyOrder(const std::vector<std::string>& names) override;
    // The region a regional AWS host names; empty for the global, VPC and non-AWS hosts.
    std::string GetRegionFromEndpoint();
    bool SendCreateBucket(const std::string& name, const std::string& body, const std::string& headers);
    bool UseListObjectsV2() const;
    // The host a bucket list goes to on accelerate and access-point endpoints; empty otherwise.
    std::string GetBucketListEndpoint(bool accessPoints);
    // The entries of the listing of prefix to the caller (DeliverListing); a bucket list's
    // entries are bucket names.
    bool FinishListing(bool listed, const char* operation, const std::string& prefix, std::vector<DZRFInfo>& collected,
                       const std::vector<std::string>& folders, std::vector<DZRFInfo>& objects,
                       std::vector<std::string>& names, bool recursive, bool details,
                       std::vector<std::string>* prefixes = nullptr);
    // ResetACL's walk of the keys under prefix: the canned ACL put on each object, then on those
    // of each sub-folder by its listed prefix.
    bool ResetACLOfPrefix(const std::string& prefix);
    // The pages of a walk of every object under the folder, in the server's listing dialect.
    PageQuery FolderWalkQuery(const std::string& folder);

public:
    // The operations this class adds, in slot order. Those whose bodies are not part of this
    // build answer 789.
    virtual bool DeleteETagFiles();
    virtual bool IsSnowball();
    bool GetLocation(const std::string& bucket, std::string& region, bool cacheOnly, bool bypassCache) override;
    virtual bool CreateBatchRestoreJob(const std::vector<std::string>& names, int days, int tier,
                                       const std::string& roleName, std::string& jobId);
    virtual bool GetBatchRestoreResultFiles(const std::string& manifest, std::string& succeededFile,
                                            std::string& failedFile, std::string& schema);
    virtual bool GetOutpostsBucketList(std::vector<DZRFInfo>& records);
    virtual bool GetOutpostsAccessPoint(const std::string& bucket, std::string& accessPoint);
    virtual bool GetOutpostsAccessPointList(const std::string& bucket, std::vector<DZRFInfo>& records);
    // One sub-resource document ("acl", "lifecycle", ...) of an object or of the bucket (empty
    // name), read whole or written with its digests.
    virtual bool GetProperties(const std::string& name, const std::string& property, std::string& value);
    virtual bool SetProperties(const std::string& name, const std::string& property, const std::string& value);
    // Counts (and with deleteObjects deletes, page by page) every object under the folder's
    // prefix; names, when given, receives each key.
    virtual bool GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                              unsigned long long& size, std::vector<std::string>* names,
                                              bool deleteObjects);
    // The current temporary credentials' session token, fetched or taken from the process-wide
    // cache when needed; empty on failure, with the error set. A copy: other threads may renew
    // the credentials meanwhile.
    virtual std::string GetSessionToken(bool useCache);
    virtual bool GetSessionTokenIAM();
    virtual bool GetSessionTokenC2P();
    virtual bool GetSessionTokenSTS();
    virtual bool GetIMDSv2Token(std::string& token);
    // The AWS account of the object's credentials: from the role ARN, else asked once per
    // configured account user and process (instance identity document or IAM GetUser).
    virtual bool GetAccountId(std::string& accountId);
    // The bucket behind an access point (an alias "<name>-<account id>" is looked up as <name>).
    virtual bool GetBucketByAccessPoint(std::string accessPoint, std::string& bucket);
    // The base URLs of the account's S3 Control endpoint and of the S3 on Outposts control
    // endpoint, in the object's partition.
    virtual std::string GetS3ControlURL(const std::string& accountId);
    virtual std::string GetOutpostsS3ControlURL();
    virtual bool CreateBatchRestoreJobWithFileList(const std::string& manifest, unsigned long long size, int days,
                                                   int tier, const std::string& roleName, std::string& jobId);
    // The canonical owner id of the account, asked once per server and account and process;
    // empty when it cannot be had (the error set).
    virtual std::string GetOwnerID();
    virtual bool SetRetention(const std::string& name, long long retentionTime);
    // The bucket of the root folder, an access point resolved once per object; empty on failure.
    virtual std::string GetRealBucket();

    // Learns once per server and process whether the server is AWS, a Snowball device, a Dell ECS
    // or another S3 service, and whether it takes signature V4. An object sends its probes once,
    // retried no more often than its own requests.
    bool CheckAWSServer();

    // Reply callbacks of the S3 family (static: the engine calls them without an object).
    // Besides lists and values the reader notes in the reply's value map the end of a
    // completion result (under kCompletionResultKey) and of a multi-object delete result (under
    // kDeleteResultKey), and the code and message of an error document in a successful reply
    // ("errorcode", "errormessage").
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData);
    static constexpr const char kCompletionResultKey[] = "completemultipartuploadresult";
    static constexpr const char kDeleteResultKey[] = "deleteresult";
    static void ErrorParseCallback(const char* name, int32_t* status);

    // Read-only views for callers and tests.
    int GetCredentialMode() const { return m_iCredentialMode; }
    int GetUriStyle() const { return m_iUriStyle; }
    // The object's region, read under the server lock: a redirect on a worker thread may change it.
    std::string GetRegion();
    bool IsAWSHost() const { return m_bAWSHost; }
    bool IsAccelerate() const { return m_bAccelerate; }
    bool IsAccessPoint() const { return m_bAccessPoint; }
    bool IsVPCEndpoint() const { return m_bVPCEndpoint; }
    bool IsDellECS() const { return m_bDellECS; }
    const std::string& GetOutpostsPrefix() const { return m_sOutpostsPrefix; }
    const std::string& GetRoleArn() const { return m_sRoleArn; }
    const std::string& GetCertificateFile() const { return m_sCertificateFile; }
    const std::string& GetCertificateURL() const { return m_sCertificateURL; }
    const std::string& GetCustomerKey() const { return m_sCustomerKey; }
    const std::string& GetCustomerKeyMD5() const { return m_sCustomerKeyMD5; }
    const std::string& GetOutpostsAccessPointName() const { return m_sOutpostsAccessPoint; }
    void SetRegionLookupAllowed(bool allowed) { m_bRegionLookupAllowed = allowed; }
    // A copy of the temporary credentials: token, key id, secret key, expiry.
    void GetSessionCredentials(std::string& token, std::string& keyId, std::string& secret, int64_t& expiry);
    // Whether the class's engines exist, and how many objects share them.
    static bool HasSharedEngines();
    static int GetInitializeCount();

    // Process-wide state of the class: built at load in the order below, empty but for the
    // constant tables, and kept until unload. The class lock guards the engines
    // and the caches keyed by account or bucket; the server-list lock the server sets, the
    // no-batch-delete set and the owner ids.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock
    static DzCriticalSection m_gCriticalSectionServerList;  // server caches
    static DZRFRequestAPI* m_gpRequestAPI;
    static DZRFRequestAPI* m_gpTokenRequestAPI;
    static int m_giInitializeCount;
    // Temporary credentials by server, account, upload class and a digest of the secrets; its
    // fetch lock is the token lock.
    static DZRESTTokenCache m_gCachedTokenList;
    static std::set<std::string> m_gNoBatchDeleteCloudServerList;
    static std::set<std::string> m_gAWSCloudServerList;
    static std::set<std::string> m_gSnowballCloudServerList;
    static std::set<std::string> m_gDellECSCloudServerList;
    static std::set<std::string> m_gNonAWSCloudServerList;
    static std::set<std::string> m_gSignatureV4CloudServerList;
    static std::map<std::string, std::string> m_gRegionList;       // account string + bucket: region
    static std::map<std::string, std::string> m_gAccountIDList;    // user string: AWS account id
    static std::map<std::string, std::string> m_gOutpostAccessPointList;
    static std::map<std::string, std::string> m_gOwnerIDList;      // server + account name: owner id
    static std::set<std::string> m_gDeactivatedRegionSTSList;
    // Server followed by bucket, for buckets that demand Content-MD5 (object lock): their objects
    // send it on every upload.
    static std::set<std::string> m_gObjectlockBucketList;
    // Server followed by bucket: whether the bucket's object-lock configuration enables object
    // lock, as the bucket answered before its first retention.
    static std::map<std::string, bool> m_gObjectLockEnabledList;
    // The object and bucket sub-resources whose documents the property copy reads and writes,
    // in the order of its requests, and the text a non-empty bucket configuration must hold.
    static const std::vector<std::string> m_gObjectPropertiesList;
    static const std::vector<std::string> m_gBucketPropertiesList;
    static const std::map<std::string, std::string> m_gBucketPropertiesKeyMap;

protected:
    // The send itself, not through the virtual slot: credential fetches go the S3 way also in a
    // derived client that overrides SendRequest.
    bool SendS3Request(const RequestInfo& request, RESTObjectCallbackData* callbackData);
    // What the S3 send adds to the REST base's attempts (the send file holds it).
    class SendRoad;
    // Makes body the request's body, sent from memory with its digests: the MD5 as payload hash,
    // or under SHA-256 payload hashes the SHA-256 with the MD5 as Content-MD5. False with 44008
    // when a digest cannot be made. The body must outlive the send.
    bool AttachRequestBody(const std::string& body, RequestInfo& request, RESTObjectCallbackData& record);
    // Whether the request bucket enables object lock, asked once per server and bucket: false
    // with 44077 when it does not, or with the question's own error when it could not be told.
    // A bucket that refuses the question to this account is taken as enabled.
    bool IsObjectLockEnabled();
    // The bucket the object's requests address (an Outposts access point in place of its
    // bucket); empty before Init.
    std::string RequestBucket() const;
    // Fills the session members from a credential reply; false with 44207 when a value is missing.
    bool ReadCredentialReply(const RESTObjectCallbackData& reply, bool instanceRole);
    // The temporary credentials a request signs with, fetched or taken from the process-wide
    // cache when needed: token, key id and secret from one reading, so that a renewal on another
    // thread never pairs one set's token with another's keys. An empty token on failure, with
    // the error set.
    TokenInfo FetchSessionCredentials(bool useCache);
    // The object's temporary credentials as they are now, in one reading.
    TokenInfo CurrentSessionCredentials();
    // Drops the temporary credentials of this object and its cache entry (the service said
    // they expired).
    void DropSessionToken();
    std::string TokenCacheKey();
    // The host's URL of an endpoint of the token services, always over HTTPS.
    static std::string SecureURL(const std::string& url);
    void SetRegion(const std::string& region);
    // The class's signing engine and its unsigned engine for the credential services.
    std::array<SharedEngine, 2> SharedEngines();
    // The S3 on Outposts control endpoint; false, with the error recorded, when it cannot be
    // formed: such a request goes nowhere rather than to the Outposts data host.
    bool OutpostsControlURL(std::string& url);
    // The region of the object's S3 Control endpoints: its bucket's as far as known, else its
    // own, else the default region.
    std::string ControlRegion();
    // Whether a bucket or object property document read from the service is a configuration to
    // keep: a bucket listing (the answer of services that do not know the sub-resource) is not,
    // nor a document without the text its kind must hold.
    static bool IsStoredProperty(const std::string& property, const std::string& text);
    // The ACL document with its owner made ownerId: the last Owner element replaced (appended
    // when there is none), unless it already names that owner.
    static std::string WithAclOwner(const std::string& acl, const std::string& ownerId);
    // The access point name without an alias suffix "-<account id>".
    static std::string WithoutAccessPointAlias(const std::string& accessPoint, const std::string& accountId);
    // The account of an IAM user ARN ("arn:<partition>:iam::<account>:user/...") that begins at
    // from in text; empty when none does.
    static std::string AccountOfUserArn(const std::string& text, size_t from = 0);
    // Servers that answered NotImplemented to an object ACL write: no object property goes to
    // them again. Made on first use; guarded by the class lock.
    static std::set<std::string>& NotImplementedACLServers();

    // Sets the error of a batch restore that cannot be made (not Amazon S3: 789; no role: 44058)
    // and says so.
    bool RefuseBatchRestore(const char* operation, const std::string& roleName);
    // A job over the names the walk hands out, streamed through a local manifest file.
    bool CreateBatchRestoreJobFromNames(
        const std::function<void(const std::function<void(const std::string&)>&)>& names, int days, int tier,
        const std::string& roleName, std::string& jobId);
    // The job's description from S3 Control into reply; a failed request is logged after
    // failureLog (the account id's own failure is logged where it happens).
    bool DescribeBatchRestoreJob(const std::string& jobId, const char* failureLog, RESTObjectCallbackData& reply);
    // The object name of a report path ("<bucket>/<key>"): through an access point its key.
    bool AddressReportObject(const std::string& path, std::string& name);
    // Downloads one result file of a report into a work file (removed on every road) and hands
    // each non-empty line, cut at its commas, to row; a false from row ends the reading.
    bool ReadReportRows(const std::string& path, const char* failureMessage,
                        const std::function<bool(const std::vector<std::string>&)>& row);
    // "GLACIER", "DEEP_ARCHIVE" and "ACCELERATED": readable only after a restore.
    static bool IsArchiveClass(const std::string& className);
    // A container file, or a sub-object under a container's ".FOLDER": the object a combined
    // storage-class code gives its archive class.
    static bool IsContainerObject(const std::string& name);
    // Whether the list filter passes over a listed object: it is in the wanted class already
    // (no class reported is standardClass), or a restore asks and its class is no archive one.
    bool ListedClassSkipped(const DZRFInfo& info, int storageClass, const char* standardClass,
                            bool (*isArchive)(const std::string&));
    // Counts and logs the answer to a restore the service took: 202 started, 200 readable already.
    void CountRestoreAnswer(const std::string& name, int status, long long& started, long long& available);
    // The object's tags into the record's tag map, asked for only when its HEAD counted some.
    bool GetObjectTags(const std::string& name, DZRFInfo& info);
    // False with 44077 for an account whose credential mode needs the credential services'
    // engine: a derived client that makes only the signing engine serves access keys only.
    bool AccessKeysOnly(const char* service);

    // Outposts listings of both kinds.
    bool GetOutpostsList(const std::string& resource, const std::string& bucket, const char* notSupportedText,
                         std::vector<DZRFInfo>& records);

    std::string m_sMultipartUploadId;
    DZRFRequestAPI* m_pTokenRequestAPI = nullptr;
    int m_iCredentialMode = 0;
    std::string m_sSessionToken;
    std::string m_sCertificateFile;
    std::string m_sCertificatePassword;
    std::string m_sSessionAccessKeyId;
    std::string m_sUnsplitAccountName;
    std::string m_sRoleArn;
    std::string m_sSessionSecretKey;
    std::string m_sCertificateURL;
    bool m_bAWSHost = false;
    bool m_bType24 = false;
    bool m_bType25 = false;
    bool m_bAccelerate = false;
    bool m_bAccessPoint = false;
    std::string m_sOutpostsPrefix;
    bool m_bRegionLookupAllowed = true;
    bool m_bSnowball = false;
    bool m_bDellECS = false;
    int64_t m_llPageSize = 1000;
    int64_t m_llSessionExpiry = 0;
    std::string m_sIAMAccessKeyId;
    std::string m_sIAMSecretKey;
    std::string m_sIAMToken;
    std::string m_sRealBucket;
    std::string m_sOutpostsAccessPoint;
    std::string m_sCustomerKey;
    std::string m_sCustomerKeyMD5;
    bool m_bVPCEndpoint = false;
    // Guards the temporary credentials above (session and instance-role members, expiry):
    // worker threads read them for every request while a renewal may rewrite them.
    mutable std::recursive_mutex m_CredentialMutex;
    // The helper object of an assume-role fetch on the instance role: it never probes its
    // server (the probe would ask for the very token being fetched).
    bool m_bCredentialHelper = false;
    // The object has sent its server probes (CheckAWSServer).
    bool m_bServerProbed = false;
};
