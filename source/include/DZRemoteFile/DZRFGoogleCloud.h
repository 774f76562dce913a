#pragma once
// DZRFGoogleCloud: the client of Google Cloud Storage (cloud types 19 and 20). One object serves
// one account and one bucket (its root folder, always lower case). The account text chooses the
// mode once: an HMAC key id (the XML interface, requests signed with S3 signature version 2 by a
// kind-0 engine), or a service account whose key is a P12 file or a PEM key (the XML and JSON
// interfaces with OAuth 2.0 bearer tokens got by a signed JWT, sent through a kind-11 engine).
//
// Threads: several threads may send through one object at once. Each mode's engine is shared by
// the class's objects of that mode under the class lock; tokens live in the object and in the
// class's process-wide cache, fetched one at a time. Lock order: object lifecycle lock, then
// class lock; token fetch lock, then the cache's lock.

#include "DZRemoteFile/DZRFInfo.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRESTBaseRemoteFile.h"
#include "DZRemoteFile/DZRESTTokenCache.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DZRFGoogleCloud : public DZRESTBaseRemoteFile {
public:
    DZRFGoogleCloud(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                    const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFGoogleCloud() override;

    // Overrides, in slot order.
    // Gives the bucket a retention policy of days and locks it (OAuth modes only); a locked
    // policy is only ever raised. The object's root folder is the same afterwards.
    bool SetLock(const std::string& bucket, unsigned long days, const std::string& unused) override;
    // Storage classes: codes 0 to 6 in the OAuth modes, none in HMAC mode.
    bool GetStorageClassList(std::vector<int>& codes) override;
    bool GetStorageClassString(const std::string& name, int code, std::string& className) override;
    bool CheckStorageClassString(std::string className, int& code) override;
    // A new bucket in the class and location that the server entry's "@" text names, or that a
    // record's properties give; the record's other properties are applied to it afterwards.
    bool CreateRootFolder(const std::string& name) override;
    bool CheckRootFolderClass(const std::string& rootFolder) override;
    bool CreateRootFolder(const std::string& name, const DZRFInfo& info) override;
    std::string NormalizeRootFolder(const std::string& name) override;
    // A native file goes up as one resumable upload session: opened by InitMulitpartUpload, fed
    // one part at a time in file order (the object's upload pool runs one thread meanwhile), and
    // ended by the close, which makes sure the service has taken the whole size.
    bool InitMulitpartUpload() override;
    bool UploadSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                          unsigned long long size, const std::string& contentMD5, std::string& partName) override;
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;
    // Lists of objects go in batch requests of at most 1000 deletes (P12 mode; the other modes
    // delete one object per request); folder trees depth first in batches.
    bool GetRemoteFileListAndDelete(const std::string& folder, unsigned long batchSize,
                                    std::vector<std::string>& names) override;
    // Listings of the XML interface, or of the buckets while the base lists root folders.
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
    bool DeleteRemoteFolder(const std::string& folder) override;
    bool GetRemoteFolderInfo(const std::string& folder, unsigned long long& count, unsigned long long& size,
                             std::vector<std::string>* names) override;
    // Sub-resources (access control list, CORS, lifecycle ...) of an object or, for an empty
    // name, of the bucket, into and out of the record's properties.
    bool GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info) override;
    bool SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info) override;
    bool Initialize() override;
    void Deinitialize() override;
    bool CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
                           bool& restoring) override;
    // Rewrites the object onto itself in the new class (OAuth modes only).
    bool SetStorageClassForRemoteFile(const std::string& name, int storageClass) override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    int SetRESTErrorCode(int code, const std::string& text) override;
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;
    // The REST base's metadata lines, then "x-goog-storage-class" when a class applies.
    std::string GetMetaDataHeader(const std::string& storageClass) override;

    // The operations this class adds, in slot order.
    // The bucket's default storage class and its location, as the service names them.
    virtual bool GetStorageClass(std::string& storageClass);
    virtual bool GetStorageLocation(std::string& location);
    // Counts every object under the folder, at any depth, and adds up their sizes; names, when
    // given, receives their keys; with deleteThem each page of up to 1000 is deleted in turn.
    virtual bool GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                              unsigned long long& size, std::vector<std::string>* names,
                                              bool deleteThem);
    // One sub-resource of an object (or of the bucket, for an empty name) as the reply's text.
    virtual bool GetProperties(const std::string& name, const std::string& property, std::string& value);
    virtual bool SetProperties(const std::string& name, const std::string& property, const std::string& value);
    // The object's bearer token, from the object, the class's cache (when useCache) or a fetch;
    // empty on failure, with the error set. A copy: other threads may renew it meanwhile.
    virtual std::string GetSessionToken(bool useCache);
    // Fetches one new token (full control, or the scope the object's mode gives) without keeping
    // or caching it.
    virtual bool GetSessionToken(bool fullControl, TokenInfo& info);

    // Whether the object is in one of the OAuth modes (P12 or JSON key).
    bool UseJsonOrP12() const { return m_bP12Mode || m_bJsonKeyMode; }
    // Cancels the current resumable upload session; true at once when there is none or the
    // service finished it.
    bool CleanupUploadID();
    // RS256 (RSASSA-PKCS1-v1_5 with SHA-256) of data with a PEM private key; false, logged, when
    // the digest or the signature fails. signature must hold the key's modulus size.
    bool SignSHA256withRSA_PrivateKey(const std::string& privateKeyPem, const std::string& passPhrase,
                                      const std::string& data, unsigned int& signatureLength,
                                      unsigned char* signature);

    // Reply callbacks (static: the engine calls them without an object).
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* readerData);
    static void ErrorParseCallback(const char* codeText, int32_t* status);

    // Read-only views for callers and tests.
    bool IsP12Mode() const { return m_bP12Mode; }
    bool IsJsonKeyMode() const { return m_bJsonKeyMode; }
    const std::string& GetProjectId() const { return m_sProjectId; }
    const std::string& GetClientEmail() const { return m_sClientEmail; }
    const std::string& GetCertificateFile() const { return m_sCertificateFile; }
    // A copy of the token the object holds now and its expiry.
    TokenInfo GetHeldToken() const { return m_oToken.Get(); }

    // Hosts of the vendor: the OAuth token endpoint and the audience live on the general API host;
    // a current server naming the private-access or restricted-access host takes the token
    // request itself. The storage host, the default server, is the "sCloudGoogleStorageHost"
    // setting.
    static constexpr const char* kGeneralApiHost = "www.googleapis.com";
    static constexpr const char* kPrivateApiHost = "private.googleapis.com";
    static constexpr const char* kRestrictedApiHost = "restricted.googleapis.com";

    // Process-wide state of the class.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock: engines and counts
    static DZRFRequestAPI* m_gpRequestAPI;                 // HMAC mode, kind 0
    static int m_giInitializeCount;
    static DZRFRequestAPI* m_gpRequestAPI_P12;  // both OAuth modes, kind 11
    static int m_giInitializeCount_P12;
    static DZRESTTokenCache m_gCachedTokenList;
    static const std::vector<std::string> m_gObjectPropertiesList;
    static const std::vector<std::string> m_gBucketPropertiesList;
    // Property name to a text its value must hold to be recorded.
    static const std::map<std::string, std::string> m_gBucketPropertiesKeyMap;

protected:
    // Batch requests of at most 1000 deletes in P12 mode; one DELETE a name otherwise.
    bool DeleteListInAnyOrder(const std::vector<std::string>& names) override;
    // The engine of the object's mode and the count of its users.
    SharedEngine ModeEngine();
    int& ModeEngineCount();
    // The token's scope for the object as it is now: full control while it works without a bucket.
    std::string TokenScope() const;
    // The cache key of the object's tokens of scope.
    std::string TokenCacheKey(const std::string& scope);
    // Drops a token the service refused from the object and the class cache, while it is still
    // the one they hold.
    void DropRefusedToken(const std::string& token);
    // What the Cloud Storage send adds to the REST base's attempts (the send file holds it).
    class SendRoad;
    // A project id with a line break cannot go in a header line: 103.
    bool CheckProjectId();
    // The header lines that carry the project and the bearer token.
    std::string CredentialLines(const std::string& token) const;
    // Reads the bucket's retention policy (JSON interface) into the reply's "islocked" and
    // "retentionperiod".
    bool ReadRetentionPolicy(RESTObjectCallbackData& reply);
    // Sets (a locked policy: raises) the retention period of the root folder's bucket and locks an
    // unlocked one; bucketName is the caller's spelling, for the texts.
    bool LockBucketRetention(const std::string& bucketName, unsigned long long days);
    // A request of the bucket's retention policy carrying its own credential lines.
    RequestInfo RetentionRequest(DZRFHttpRequestType type, const std::string& resource, const std::string& query,
                                 const std::string& credentials);

    // Bucket creation: checks the new name, makes it the root folder and gives the location and
    // class elements the server entry's "@" text names.
    bool NewBucketElements(const std::string& name, std::string& locationElement, std::string& classElement);
    bool SendCreateBucket(const std::string& body, const std::string& headers);
    // The text of the bucket's sub-resource query (storageClass, location); 44067 with missing
    // when the reply holds none.
    bool GetBucketText(const char* query, const char* missing, std::string& text);

    // A listing GET of the keys under prefix into the two lists: of the bucket, or of the buckets
    // while root folders are listed.
    RequestInfo ListRequest(const std::string& prefix, RESTObjectCallbackData& record,
                            std::vector<DZRFInfo>& collected, std::vector<std::string>& prefixes);
    // The pages of a walk of every object under the folder, 1000 a page.
    PageQuery FolderWalkQuery(const std::string& folder);
    // Reads a batch reply part by part: the parts that deleted their object (or found it gone);
    // a failed part sets the object's error and partError.
    size_t CountDeletedParts(const std::string& reply, uint64_t& partError);

    // A request of the resumable upload of the current object: namesObject names the object in
    // it (the session's end names none), inSession adds the session's id.
    RequestInfo ResumableRequest(DZRFHttpRequestType requestType, bool namesObject, bool inSession);
    // Gives the service the total size when no part has declared it; fails unless it says done.
    bool FinishResumableSession();
    // The most upload threads of the object's private pool, when it has one.
    void LimitUploadThreads(int threads);

    bool m_bP12Mode = false;
    bool m_bJsonKeyMode = false;
    std::string m_sPrivateKey;  // JSON-key mode: the PEM key, a copy of the secret
    std::string m_sResumableUploadId;
    // The service answered the session's declared total with 200 or 201: the object exists.
    std::atomic<bool> m_bResumableFinished{false};
    DZRESTObjectToken m_oToken;
    std::string m_sClientEmail;
    std::string m_sProjectId;
    std::string m_sCertificateFile;  // P12 mode: the key file, after the search
};
