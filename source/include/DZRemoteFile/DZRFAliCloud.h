#pragma once
// DZRFAliCloud: the client of Alibaba Cloud Object Storage Service (OSS, type 23), which speaks an
// S3 dialect. It keeps the S3 request road (send loop, listings, multipart, deletes, copies) and
// brings its own: a shared request engine "ALICLOUD" with the "x-oss-" header names, the public
// endpoint when no server is given, virtual-host style inside the OSS domain and path style
// outside it, lower-case bucket names, the bucket's region learnt from the service's bucket list,
// bucket creation with a storage class in the bucket's region, the OSS storage classes and the
// restore of archived objects, and the object and bucket settings read and copied to new buckets.
//
// Threads: as DZRFAMZS3. The class's engine and its user count are guarded by the S3 class lock,
// as is the region cache it shares with S3.

#include "DZRemoteFile/DZRFAMZS3.h"

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

class DZRFAliCloud : public DZRFAMZS3 {
public:
    DZRFAliCloud(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                 const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFAliCloud() override;

    // Overrides, in slot order.
    // Standard, IA, Archive and ColdArchive as 1, 2, 8 and 16; codes 9 to 15 and 17 and above
    // give container objects Archive or ColdArchive and other objects the rest of the code.
    bool GetStorageClassList(std::vector<int>& codes) override;
    bool GetStorageClassString(const std::string& name, int storageClass, std::string& className) override;
    bool CheckStorageClassString(std::string className, int& storageClass) override;
    bool Init() override;
    // A bucket of the name, in the region the record names ("bucket-region", else its "location"
    // document), with the record's storage class; then the record's other settings.
    bool CreateRootFolder(const std::string& name) override;
    bool CreateRootFolder(const std::string& name, const DZRFInfo& info) override;
    bool GetRootFolderInfo(const std::string& name, DZRFInfo& info) override;
    std::string NormalizeRootFolder(const std::string& name) override;
    bool RestoreRemoteFile(const std::string& name, int days, int tier, long long& started, long long& inProgress,
                           long long& available) override;
    // An object's tags and ACL; a bucket's ACL, storage class and configuration documents.
    bool GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info) override;
    bool SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info) override;
    bool Initialize() override;
    void Deinitialize() override;
    // Reads the object's class and restore state first: a readable object (not archived, or a
    // restored copy that lasts long enough) and a running restore send nothing.
    bool RestoreRemoteFileNoCheck(const std::string& name, int days, int tier, long long& started,
                                  long long& inProgress, long long& available) override;
    bool CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
                           bool& restoring) override;
    // The list filter of class changes and restores, with the OSS class names.
    bool CheckStorageClassFile(DZRFInfo& info, int storageClass, int recallOption, int contentFilter,
                               bool& skip) override;
    std::string GetMetaDataHeader(const std::string& storageClass) override;
    // The region of a bucket from the process-wide cache, which a listing of the service's
    // buckets fills; never a request of its own. Always true; empty when unknown.
    bool GetLocation(const std::string& bucket, std::string& region, bool cacheOnly, bool bypassCache) override;

    // Read-only views for callers and tests.
    bool IsInOssDomain() const { return m_bOssDomain; }
    static bool HasSharedEngine();
    static int GetInitializeCount();

    // The endpoint used when the account names no server, and the domain of the service's hosts
    // (the internal endpoints insert "-internal" before it).
    static constexpr const char kPublicEndpoint[] = "oss-cn-hangzhou.aliyuncs.com";
    static constexpr const char kEndpointDomain[] = "aliyuncs.com";

    static DZRFRequestAPI* m_gpRequestAPI;
    static int m_giInitializeCount;
    // The object and bucket properties the settings copy reads and writes, in order; the text a
    // document must hold to be kept; the canned ACLs taken in both directions.
    static const std::vector<std::string> m_gObjectPropertiesList;
    static const std::vector<std::string> m_gBucketPropertiesList;
    static const std::map<std::string, std::string> m_gBucketPropertiesKeyMap;
    static const std::set<std::string> m_gValidACLs;

private:
    std::array<SharedEngine, 1> SharedEngines();
    // "Archive" and "ColdArchive": readable only after a restore.
    static bool IsArchived(const std::string& className) { return className == "Archive" || className == "ColdArchive"; }

    bool m_bOssDomain = true;
};
