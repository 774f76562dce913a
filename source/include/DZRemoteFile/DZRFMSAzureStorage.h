#pragma once
// DZRFMSAzureStorage: the storage accounts of one Azure subscription as root folders (types 500
// blob and file endpoints, 501 blob, 502 file; type 3 with a resource-manager host). Its own
// requests go to the Azure Resource Manager with bearer tokens for the resource-manager
// audience: the accounts, an account's properties and access key, name checks, and new accounts
// modelled on existing ones. The root folder is an account's endpoint host name; what lies below
// it (containers or shares and their objects) is handed to inner DZRFMSAzure objects that sign
// with the account's access key.
//
// Inner objects: one for the account itself (m_pAzureObject: listing its containers or shares,
// the "set up" mark of every delegated operation) and one per container or share a call names,
// made on first use. A call never re-roots an object another call is using, so upload workers
// writing to two containers at once never see each other's container.
//
// Threads: the file engine's workers call the delegated operations at once; the map of
// container objects and the hand-over of the open file's state are guarded. The account and key
// caches are class-wide, under the class lock, which is never held across a request.

#include "DZRemoteFile/DZRFMSAzure.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One storage account of a subscription, as the resource manager lists it.
struct StorageAccountInfo {
    std::string m_sAccountName;
    // /subscriptions/<id>/resourceGroups/<group>/providers/Microsoft.Storage/storageAccounts/<name>
    std::string m_sResourceID;
    int64_t m_tExpiry = 0;  // epoch seconds after which the record is not used
};

class DZRFMSAzureStorage : public DZRFMSAzure {
public:
    DZRFMSAzureStorage(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                       const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFMSAzureStorage() override;

    // An endpoint host name split at its first ".": the account, and the service suffix (left
    // unchanged when there is no ".").
    static void GetAccountName(const std::string& name, std::string& account, std::string& suffix);

    // Accounts as root folders.
    bool Init() override;
    bool CheckServerStatus() override;
    bool GetRootFolderList(std::vector<std::string>& names) override;
    // The immutability policy of the container that path ends with, in the account whose name
    // begins path.
    bool SetLock(const std::string& path, unsigned long days, const std::string& unused) override;
    // Creating or deleting an account without a template is refused (789).
    bool CreateRootFolder(const std::string& name) override;
    bool DeleteRootFolder(const std::string& name) override;
    // 1 the account name is taken, 2 it is free, 0 neither answer.
    bool GetRootFolderStatus(const std::string& name, int& status) override;
    // The account's resource-manager properties in info's property map.
    bool GetRootFolderInfo(const std::string& name, DZRFInfo& info) override;
    // A new account modelled on the account whose properties info holds, in the template's
    // resource group (made when missing).
    bool CreateRootFolder(const std::string& name, const DZRFInfo& info) override;

    // Operations on containers, shares and objects, carried out by the inner objects.
    bool CreateSnapshot(const std::string& path, std::string& snapshot) override;
    bool DeleteSnapshot(const std::string& path, const std::string& snapshot) override;
    bool SetSnapshot(const std::string& snapshot, const std::string& path) override;
    bool GetSnapshotName(std::string& snapshot) override;
    bool IsSupportRemoteCopyFileByRanges() const override;
    bool IsSupportRemoteCopyFileByOneRange() const override;
    bool SetFolderInfo(const std::string& path, const DZRFInfo& info, bool create) override;
    bool GetFolderStatus(const std::string& path, int& status) override;
    bool SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                        unsigned long long length, std::string& name, const std::string& hash, long long retentionTime,
                        std::string& etag) override;
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;
    bool DeleteRemoteFile(const std::string& name) override;
    bool SetSparseForRemoteFile(const std::string& name, long long offset, long long length, long long& done) override;
    bool CopyRemoteFile(const std::string& source, const std::string& destination,
                        const std::string& storageClass) override;
    bool InitMulitpartUpload() override;
    bool UploadSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                          unsigned long long size, const std::string& hash, std::string& partText) override;
    bool CopySinglePart(const std::string& source, int index, unsigned long long sourceOffset,
                        unsigned long long length, unsigned long long destinationOffset,
                        std::string& partText) override;
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;
    bool GetRemoteFileListAndDelete(const std::string& name, unsigned long batchSize,
                                    std::vector<std::string>& names) override;
    // Names of several containers or shares are deleted container by container.
    bool DeleteRemoteFileList(const std::vector<std::string>& names) override;
    bool GetRemoteFileList(const std::string& name, std::vector<DZRFInfo>& files, std::vector<std::string>& folders,
                           bool recursive, bool details) override;
    bool GetCloudRemoteFileList(const std::string& name, bool flat, std::vector<DZRFInfo>& files,
                                std::vector<std::string>& folders, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    bool GetRemoteFileList(const std::string& name, std::vector<DZRFInfo>& files, std::vector<std::string>& folders,
                           bool recursive, bool details, unsigned long maxCount) override;
    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override;
    bool GetRemoteDirectoryInfo(const std::string& name, DZRFInfo& info) override;
    bool CreateRemoteFolderWithInfo(const std::string& name, const DZRFInfo& info) override;
    bool DeleteRemoteFolder(const std::string& name) override;
    bool SetRemoteFileInfo(const std::string& name, const DZRFInfo& info) override;
    bool SetRemoteFolderInfo(const std::string& name, const DZRFInfo& info) override;
    bool GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info) override;
    bool SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info) override;
    bool RestoreRemoteFileNoCheck(const std::string& name, int days, int tier, long long& started,
                                  long long& inProgress, long long& available) override;
    bool GetRemoteFolderInfoAndDelete(const std::string& name, unsigned long long& count, unsigned long long& bytes,
                                      std::vector<std::string>* names, bool remove) override;
    int GetDefaultStorageTier() override;
    // Names in two accounts are two files; below one account, the account's object tells (a
    // share's rules on a file endpoint), that of the root folder the object is at.
    DZNameMatch NamesOneObject(const std::string& first, const std::string& second) override;

    // The operations this class adds, in slot order.
    // The resource group exists afterwards: probed, and made in location when missing.
    virtual bool MakeResourceGroupAvailable(const std::string& group, const std::string& location);
    // Appends one entry per account of the subscription: its name, its resource id (in the ETag
    // field) and its primary endpoints (user metadata "blob" and "file").
    virtual bool GetStorageAccountList(std::vector<DZRFInfo>& accounts);
    // The account's first access key, from the class's token cache (an hour, keyed also by a
    // digest of the secret that fetched it) when useCache.
    virtual bool GetAccessKey(const std::string& accountSpec, const std::string& account, std::string& key,
                              bool useCache);
    // The account's record, from the class cache (an hour, filled from one listing of every
    // account); 44138 when the subscription has no such account.
    virtual bool GetStorageAccountInfo(const std::string& account, StorageAccountInfo& info);

    // Class-wide cache of listed accounts, keyed by server, account text and account name; under
    // DZRFMSAzure's class lock.
    static std::map<std::string, StorageAccountInfo> m_gCachedStorageAccountInfoList;

protected:
    // The inner object of the container or share a name within the account begins with, and the
    // rest of the name; the account's own object for an empty name. Null, with 44058 and
    // "<operation>() - Azure Object is not set up" (or the inner object's error), when there is
    // none.
    DZRFMSAzure* InnerObject(const std::string& name, std::string& innerName, const char* operation);
    // Runs call on the inner object of name with the name within it (rule of every delegated
    // operation): the open file's state handed over first, the inner error taken on failure.
    using InnerCall = std::function<bool(DZRFMSAzure& inner, std::string& innerName)>;
    bool Delegate(const std::string& name, const char* operation, const InnerCall& call);
    // The same for the open file (this object's current file name), whose name and, with
    // extras (kHandFileExtent, kHandPartTags), extent and part texts go over as well.
    bool DelegateOpenFile(const char* operation, int extras, const InnerCall& call);
    // The open file's state handed to a container object, under m_InnerMutex.
    void HandStateTo(DZRFMSAzure& inner, const std::string* innerFileName, int extras);
    // Runs call for every container or share of the account, in listing order; the last call's
    // outcome is the result.
    bool ForEachContainer(const char* operation, const std::function<bool(const std::string& container)>& call);
    // The inner error as this object's; returns false.
    bool TakeInnerError(const DZRFMSAzure& inner);
    // Inner listing entries named as this object names them: root folder, "/", the name.
    void AppendUnderRoot(const std::vector<DZRFInfo>& innerFiles, const std::vector<std::string>& innerFolders,
                         std::vector<DZRFInfo>& files, std::vector<std::string>& folders) const;
    // Drops every inner object (another account or key).
    void DropInnerObjects();
    // One resource-manager request: host override S + path, JSON reply read whole when asked.
    RequestInfo ManagerRequest(int requestType, const std::string& pathAndQuery, bool jsonReply);
    // A creation (PUT of a JSON body) whose reply, empty or not, is not read.
    bool SendCreation(RequestInfo request, const std::string& body);

    std::string m_sSubscriptionID;
    DZRFMSAzure* m_pAzureObject = nullptr;

private:
    // The container objects by normalised container or share name; under m_InnerMutex, which
    // also orders the hand-over of the open file's state.
    std::mutex m_InnerMutex;
    std::map<std::string, std::unique_ptr<DZRFMSAzure>> m_ContainerObjects;
};
