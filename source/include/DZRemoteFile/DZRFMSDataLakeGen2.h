#pragma once
// DZRFMSDataLakeGen2: the client of Azure storage accounts with a hierarchical namespace (type 36,
// and type 3 whose server names a Data Lake endpoint), over the account's Data Lake endpoint.
// One object serves one account and one file system (its root folder); the names below it are
// directory and file paths. The constructor reads the credential kind from the secret and the
// "|-|" fields of the account (0 shared key, 1 a shared access signature, 2 the virtual
// machine's managed identity, 3 an AD application's client secret, 4 a credential of the
// platform's cloud-authentication service); bearer tokens come through a short-lived Azure Blob
// object over the same account. Files are written by create, append and flush, or through the
// account's blob endpoint by an Azure Blob object this object owns.
//
// Threads: the upload and read workers of one object send through it at once; a send keeps its
// state local. The class lock guards the three shared engines, their count, the set of accounts
// without a hierarchical namespace, and each object's token and expiry; token fetches of the
// class are serialised by a token lock taken before the class lock. The blob-endpoint object
// holds one file's preparation at a time: sends of that preparation share it, another waits
// until they are done. Lock order: object lifecycle lock, then class lock; token lock, then class lock.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"
#include "DZRemoteFile/DZRFInfo.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class DZRFMSAzure;

class DZRFMSDataLakeGen2 : public DZRESTBaseRemoteFile {
public:
    DZRFMSDataLakeGen2(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                       const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFMSDataLakeGen2() override;

    // Overrides, in the order of the interface.
    // File systems: made (with the "x-ms-properties" of a record), deleted (one that is not
    // there counts as deleted) and probed; the probed name stays the root folder.
    bool CreateRootFolder(const std::string& name) override;
    bool DeleteRootFolder(const std::string& name) override;
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    bool CreateRootFolder(const std::string& name, const DZRFInfo& info) override;
    // A whole file: create, append and flush, or one upload through the blob endpoint.
    bool SendRemoteFile(const void* data, const std::string& localFile, unsigned long long offset,
                        unsigned long long size, std::string& name, const std::string& contentMD5, long long extra,
                        std::string& etag) override;
    // A range of a file (length 0: to its end) into the buffer or a local file.
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;
    // A native file in parts: created at the open, each part appended at index x part size,
    // flushed at the close; or the blob endpoint's block list.
    bool InitMulitpartUpload() override;
    bool UploadSinglePart(const void* data, const std::string& localFile, int partIndex, unsigned long long offset,
                          unsigned long long size, const std::string& contentMD5, std::string& etag) override;
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;
    // Listings: one paged routine serves all three; names come back as file system + "/" + path
    // (file systems bare while root folders are listed).
    bool GetRemoteFileList(const std::string& path, std::vector<DZRFInfo>& files, std::vector<std::string>& folderNames,
                           bool recursive, bool details) override;
    bool GetCloudRemoteFileList(const std::string& path, bool flat, std::vector<DZRFInfo>& files,
                                std::vector<std::string>& folderNames, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    bool GetRemoteFileList(const std::string& path, std::vector<DZRFInfo>& files, std::vector<std::string>& folderNames,
                           bool recursive, bool details, unsigned long maxCount) override;
    // Path information by HEAD (the file system itself for an empty name); reply headers
    // "x-ms-<name>" become user metadata of that name.
    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override;
    bool GetRemoteDirectoryInfo(const std::string& path, DZRFInfo& info) override;
    // Directories: made, and deleted with everything under them (an empty path empties the file
    // system and deletes it).
    bool CreateRemoteFolder(const std::string& path) override;
    bool DeleteRemoteFolder(const std::string& path) override;
    // The files below path at any depth: counted, their sizes added up, their names collected.
    bool GetRemoteFolderInfo(const std::string& path, unsigned long long& count, unsigned long long& totalSize,
                             std::vector<std::string>* names) override;
    // Content and user properties, owner, group, access control list and permissions.
    bool SetRemoteFileInfo(const std::string& name, const DZRFInfo& info) override;
    bool SetRemoteFolderInfo(const std::string& path, const DZRFInfo& info) override;
    bool GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info) override;
    bool SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info) override;
    // The class's three engines (shared key, SAS, bearer), shared by every object.
    bool Initialize() override;
    void Deinitialize() override;
    // The file system, "/" and the name (the file system alone for an empty name).
    std::string GetResourceName(const std::string& name) override;
    DZRFSimpleXmlDataCallback GetXmlCallback() override;
    DZRFErrorCodeCallback GetErrorParseCallback() override;
    // The service version on every request, the credentials of the object's kind, JSON replies
    // read as XML under "Response" through a temporary reply file, retries by the REST base's
    // rules; a DELETE of what is not there (44107, 1005) succeeds.
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;
    // Paths are case-sensitive and a run of "/" is one separator. A file system is named in lower
    // case, which the service may match another spelling to, and it warns against names that end
    // in a dot, which it may drop: two names that differ only so are not taken for two.
    DZNameMatch NamesOneObject(const std::string& first, const std::string& second) override;

    // The operations this class adds, in slot order.
    // The bearer token of kinds 2 to 4, fetched again from 60 seconds before its expiry; empty
    // on failure, with 44207 set.
    virtual std::string GetSessionToken(bool useCache);
    // The "x-ms-" header lines of a record's properties, chosen by mask: 1 content and user
    // properties, 2 content MD5, 4 owner, group, access control list or permissions.
    virtual std::string GetPropertiesHeaders(const DZRFInfo& info, int mask);
    // The blob-endpoint object, made on first use; none when the setting is 0 or the account
    // names no Data Lake endpoint.
    virtual DZRFMSAzure* GetAzureBlobObject();
    // The same, prepared for writing name with the content headers and properties of info.
    virtual DZRFMSAzure* GetAzureBlobObject(const std::string& name, const DZRFInfo& info);

    // Reply callbacks (static: the engine calls them without an object).
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData);
    static void ErrorParseCallback(const char* codeText, int32_t* status);

    // Read-only views for callers and tests.
    int GetAuthType() const { return m_iAuthType; }
    const std::string& GetAccountSpec() const { return m_sAccountSpec; }
    // Whether the class's engines exist, and how many objects share them.
    static bool HasSharedEngines();
    static int GetInitializeCount();

    // Process-wide state of the class, kept until unload; all but the lock read and written under
    // the lock.
    static DzCriticalSection m_gCriticalSectionRemoteFile;  // class lock
    static int m_giInitializeCount;
    static DZRFRequestAPI* m_gpRequestAPI;       // shared key (kind 1)
    static DZRFRequestAPI* m_gpTokenRequestAPI;  // shared access signature (kind 13)
    static DZRFRequestAPI* m_gpADRequestAPI;     // bearer (kind 17)
    // Accounts (account names) that turned out to have no hierarchical namespace.
    static std::set<std::string> m_gNonHierarchicalNamespaceList;

protected:
    // The shared-key, SAS and bearer engines of the class.
    std::array<SharedEngine, 3> SharedEngines();
    // The engine of the object's credential kind.
    DZRFRequestAPI* EngineOfAuthType() const;
    // One listing page; the continuation header alone says whether the service has more.
    bool SendListPage(RequestInfo& request, RESTObjectCallbackData& record) override;
    // Drops a bearer token the service refused from the object and from the Azure class cache it
    // came through, while it is still the one they hold.
    void DropRefusedToken(const std::string& token);
    // What the Data Lake send adds to the REST base's attempts (the send file holds it).
    class SendRoad;

    DZRFRequestAPI* m_pTokenRequestAPI = nullptr;  // SAS engine, the class's
    DZRFRequestAPI* m_pADRequestAPI = nullptr;     // bearer engine, the class's
    int m_iAuthType = 0;
    std::string m_sAccountSpec;  // the account field as given, with all its "|-|" fields
    int64_t m_llPageSize = 5000;
    // The bearer token and its expiry in epoch seconds (0: none known); under the class lock.
    std::string m_sSessionToken;
    int64_t m_tTokenExpiry = 0;
    // The Azure Blob object over the account's blob endpoint; owned.
    DZRFMSAzure* m_pAzureBlob = nullptr;

private:
    // A directory and everything under it, by one request and another for each continuation the
    // service hands back, on the paging road (a continuation that comes twice fails with 44023).
    bool DeleteDirectoryTree(const std::string& path);

    // Uploads and properties.
    // The create of a file, made again once after the path is deleted when refused for want of
    // authorisation; request holds it afterwards. The flush of a file at position.
    bool CreatePath(const std::string& name, RequestInfo& request);
    bool Flush(const std::string& resource, uint64_t position);
    // The account is known to have no hierarchical namespace; or the failed access-control
    // request of record says so, which is remembered for the process (the error is cleared).
    bool IsNonHierarchicalNamespace() const;
    bool AccessControlNotEnabled(const RESTObjectCallbackData& record);

    // The blob-endpoint object holds one file's preparation at a time; a lease keeps it for the
    // length of a send (DZRFMSDataLakeGen2Upload.cpp).
    class BlobEndpointLease;
    std::mutex m_BlobEndpointCreation;  // the object made once
    std::mutex m_BlobEndpointMutex;     // the preparation in force and its sends in flight
    std::condition_variable m_BlobEndpointIdle;
    std::string m_sBlobEndpointPreparation;
    int m_iBlobEndpointSends = 0;
    // The open native file goes through the blob endpoint, as its InitMulitpartUpload chose.
    std::atomic<bool> m_bMultipartThroughBlob{false};
};
