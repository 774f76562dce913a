#pragma once
// DZRFOracleBMCS: the client of Oracle Cloud Infrastructure Object Storage (type 26 for buckets
// of the standard tier, 28 for archive buckets). One object serves one account and one bucket
// (its root folder). The account names the tenancy, the user, the API key's fingerprint and its
// PEM file (and optionally a compartment); every request is signed with that key, whose pass
// phrase is the account's secret. Init looks up the tenancy's name and Object Storage namespace
// (and, when buckets are listed or created, the compartment id) through the identity service,
// and keeps them in process-wide caches.
//
// Threads: several threads may send through one object at once; a send keeps its state local.
// Init, the lookups and the root-folder operations must not run while other threads use the
// object. The class lock guards the shared engine and the caches and is never held across a
// request. Lock order: object lifecycle lock, then class lock.

#include "DZRemoteFile/DZRFSigning.h"
#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DZRFOracleBMCS : public DZRESTBaseRemoteFile, public DZRFOracleApiKey {
public:
    DZRFOracleBMCS(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                   const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFOracleBMCS() override;

    // Overrides, in the order of the interface.
    // The REST base's Init, then the tenancy and namespace lookup, whose failure does not fail
    // Init: it stays on the object and refuses every request that needs the namespace.
    bool Init() override;
    // Whether the service answers with these credentials and the bucket (if it exists) has the
    // tier of the type: standard for 26, archive for 28.
    bool CheckServerStatus() override;
    // Creates the bucket in the compartment, with the archive tier for type 28.
    bool CreateRootFolder(const std::string& name) override;
    // Bucket names are used exactly as configured.
    std::string NormalizeRootFolder(const std::string& name) override;
    // A read refused because the object is being restored waits (probing the object) for the
    // restore to end, up to the recall timeout.
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;
    // A copy into this object's bucket, followed through its work request to its end.
    bool CopyRemoteFile(const std::string& source, const std::string& destination,
                        const std::string& unused) override;
    // Multipart upload of the open native file.
    bool InitMulitpartUpload() override;
    bool UploadSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                          unsigned long long size, const std::string& contentMD5, std::string& etag) override;
    // Commits the recorded parts in index order; an empty file becomes an empty object.
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;
    // Objects are deleted one request each: these leave fewer than a batch for the caller, and
    // stop at the first failure.
    bool GetRemoteFileListAndDelete(const std::string& folder, unsigned long batchSize,
                                    std::vector<std::string>& names) override;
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
    bool GetRemoteFolderInfo(const std::string& folder, unsigned long long& count, unsigned long long& size,
                             std::vector<std::string>* names) override;
    // The service copies without the headers and metadata a rewrite in place would have to
    // carry: refused with 789 rather than reported done.
    bool SetRemoteFileInfo(const std::string& name, const DZRFInfo& info) override;
    bool Initialize() override;
    void Deinitialize() override;
    // Asks for a restore of one archived object; counts it as started, under way or available.
    bool RestoreRemoteFileNoCheck(const std::string& name, int days, int tier, long long& started,
                                  long long& inProgress, long long& available) override;
    // "o/" + name; the bucket itself for an empty name.
    std::string GetResourceName(const std::string& name) override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    // A failed precondition and a missing bucket are recorded as not found (1005).
    int SetRESTErrorCode(int code, const std::string& text) override;
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;

    // The operation this class adds. Counts (and with deleteObjects deletes, page by page) every
    // object under the folder at any depth; names, when given, receives each object's name.
    virtual bool GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                              unsigned long long& size, std::vector<std::string>* names,
                                              bool deleteObjects);

    // The API key, as the signer reads it.
    std::string GetKeyId() const override;
    std::string GetCertificateFilename() const override;
    std::string GetCertificatePassword() const override;

    // Tenancy, namespace and compartment lookups. GetIdentityServer: the identity host of the
    // current server (false, with 44070, when it names no "objectstorage"). GetTenancy: true when
    // the namespace is known afterwards; a failure stays in the namespace error. GetCompartmentId:
    // the compartment's id, empty (with the error set) when it was not found.
    bool GetIdentityServer(std::string& host);
    bool GetTenancy();
    std::string GetCompartmentId();
    // The state of a work request (its reply members by name); false without a request for an
    // empty id.
    bool GetWorkRequest(const std::string& workRequestId, std::map<std::string, std::string>& state);

    // Reply callbacks (static: the engine calls them without an object).
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData);
    static void ErrorParseCallback(const char* code, int32_t* status);

    // Read-only views for callers and tests.
    const std::string& GetTenancyId() const { return m_sTenancyId; }
    const std::string& GetTenancyName() const { return m_sTenancyName; }
    const std::string& GetNamespace() const { return m_sNamespace; }
    const std::string& GetCompartment() const { return m_sCompartment; }
    // Whether the class's engine exists, and how many objects share it.
    static bool HasSharedEngine();
    static int GetInitializeCount();

    // Process-wide state of the class, kept until unload; the class lock guards all of it.
    static DzCriticalSection m_gCriticalSectionRemoteFile;
    static DZRFRequestAPI* m_gpRequestAPI;
    static int m_giInitializeCount;
    static std::map<std::string, std::string> m_gCachedTenancyNameList;    // server + key id
    static std::map<std::string, std::string> m_gCachedNamespaceList;      // server + key id
    static std::map<std::string, std::string> m_gCachedCompartmentIdList;  // server + account + compartment

protected:
    // One DELETE a name: the service has no multi-object delete.
    bool DeleteListInAnyOrder(const std::vector<std::string>& names) override;
    // What the Oracle send adds to the REST base's attempts (the send file holds it).
    class SendRoad;
    // The label of an object-storage host that the identity host and the region are found by.
    static constexpr const char kObjectStorageLabel[] = "objectstorage";
    // The text as a JSON string: quoted, with the escapes JSON requires.
    static std::string JsonString(const std::string& text);
    // The body of a POST, sent from memory with the Base64 SHA-256 and MD5 of its bytes, which
    // the signature covers. False with 44008 (logged as "<caller>() - Error: ") when a digest
    // cannot be made. The body must outlive the send.
    bool AttachRequestBody(const std::string& body, RequestInfo& request, RESTObjectCallbackData& record,
                           const char* caller);
    // One listing page, as the REST base sends it; a bucket-list page names the next one in
    // its "opc-next-page" header.
    bool SendListPage(RequestInfo& request, RESTObjectCallbackData& record) override;
    // The query of a bucket-list page: the compartment's buckets from page on (empty: the first).
    std::string BucketListQuery(const std::string& page);
    // The request, query and marker rules of the paged listings of the keys under prefix; the
    // taking over of what they gathered into the caller's records and names (DeliverListing).
    RequestInfo ListRequest(const std::string& prefix, RESTObjectCallbackData& record,
                            std::vector<DZRFInfo>& collected, std::vector<std::string>* folders);
    bool FinishListing(bool listed, const char* operation, const std::string& prefix,
                       const std::vector<DZRFInfo>& collected, const std::vector<std::string>& folders,
                       const std::string& marker, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                       bool recursive, bool details, std::vector<std::string>* prefixes = nullptr);

    std::string m_sUploadId;
    std::string m_sTenancyId;
    std::string m_sTenancyName;
    std::string m_sNamespace;
    std::string m_sUserId;
    std::string m_sFingerprint;
    std::string m_sCompartmentId;
    std::string m_sCompartment;
    std::string m_sKeyFile;
    std::string m_sKeyPassphrase;
    int64_t m_llPageSize = 1000;  // objects a page of the folder walk
    uint64_t m_ulNamespaceErrorCode = 0;
    std::string m_sNamespaceErrorText;
};
