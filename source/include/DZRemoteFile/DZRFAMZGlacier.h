#pragma once
// DZRFAMZGlacier: the client of Amazon S3 Glacier vaults (type 53), on the S3 client's
// credentials, engines, signing, error names and reply reader. The root folder is a vault; a
// file is one archive, named by the id the service gave it, written as a multipart upload whose
// parts and whole carry SHA-256 tree hashes of 1 MiB chunks. Archives are neither listed nor
// read directly: retrieval jobs prepare them, and reads download a completed job's output.
//
// Threads: part uploads of one archive run on the upload workers while the writer adds chunk
// digests (the hash tree is guarded in the base); restore workers and reads may use one object
// at once. The job-list cache is process-wide, under its own leaf lock that is never held
// across a request.

#include "DZRemoteFile/DZRFAMZS3.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One job of a vault, with the service's texts as it wrote them.
struct DZRFJobInfo {
    std::string m_sJobId;
    std::string m_sAction;     // "ArchiveRetrieval" or "InventoryRetrieval"
    std::string m_sArchiveId;  // empty for an inventory job
    int64_t m_llArchiveSize = 0;
    bool m_bCompleted = false;
    std::string m_sStatusCode;  // "InProgress", "Succeeded", "Failed"
    std::string m_sStatusMessage;
    std::string m_sCreationDate;
    std::string m_sCompletionDate;
    std::string m_sInventoryStartDate;
    std::string m_sInventoryEndDate;
    std::string m_sInventoryLimit;
    std::string m_sInventoryMarker;
    std::string m_sNextInventoryMarker;
};

// The retrieval jobs of one vault by archive id, in the order the service listed them, as
// fetched at the refresh time.
struct DZRFJobInfoMap {
    time_t m_tRefreshTime = 0;
    std::string m_sVault;
    std::map<std::string, std::vector<DZRFJobInfo>> m_mapJobs;
};

class DZRFAMZGlacier : public DZRFAMZS3 {
public:
    DZRFAMZGlacier(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                   const std::string& rootFolder, int64_t jobId, int uploadThreads);
    ~DZRFAMZGlacier() override;

    // Overrides, in the order of the interface.
    // Locks the vault against deleting archives younger than days (initiate, then complete).
    bool SetLock(const std::string& vault, unsigned long days, const std::string& unused) override;
    // 1 the vault exists, 2 it does not, 3 access denied (the result then the server check's).
    bool GetRootFolderStatus(const std::string& vault, int& status) override;
    // A whole archive in one request; on success name holds its archive id.
    bool SendRemoteFile(const void* data, const std::string& localFile, unsigned long long offset,
                        unsigned long long size, std::string& name, const std::string& hash, long long retention,
                        std::string& etag) override;
    // A byte range of an archive from the output of a completed retrieval job of that archive,
    // waiting (through the injectable sleeper) while one is in progress, up to the recall timeout.
    bool ReadRemoteFile(const std::string& archiveId, const std::string& localFile, long long offset, void* buffer,
                        long long length, long long& bytesRead) override;
    bool InitMulitpartUpload() override;
    // The part's text is its index in decimal; the archive's tree hash needs no part tags.
    bool UploadSinglePart(const void* data, const std::string& localFile, int index, unsigned long long offset,
                          unsigned long long size, const std::string& hash, std::string& partText) override;
    // Completes the upload (no part: the file as one archive); the archive id becomes the
    // current file's remote name.
    bool CompleteMulitpart() override;
    bool CleanupMulitpartUpload() override;
    // Starts a retrieval job unless one of the archive has succeeded or is under way.
    bool RestoreRemoteFile(const std::string& archiveId, int days, int tier, long long& started,
                           long long& inProgress, long long& available) override;
    // Vaults are the only listing: while root folders are listed, every page of them.
    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                std::vector<std::string>& names, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override;
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                           bool recursive, bool details, unsigned long maxCount) override;
    // An archive's size from its retrieval jobs; 44317 when it has none.
    bool GetRemoteFileInfo(const std::string& archiveId, DZRFInfo& info) override;
    // The vault's archive count and size from its description.
    bool GetRemoteFolderInfo(const std::string& folder, unsigned long long& count, unsigned long long& size,
                             std::vector<std::string>* names) override;
    std::string GetResourceName(const std::string& name) override;
    // Every request as JSON, the vault in its resource, with the API version header.
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override;
    // The REST base's metadata lines only: no class, encryption or tag headers.
    std::string GetMetaDataHeader(const std::string& storageClass) override;
    std::string GetUserSecurityHeader() override;

    // Jobs of the vault, for the host and the reads.
    // Every retrieval job by archive id, from the process-wide cache while it is fresh.
    bool GetJobsList(std::map<std::string, std::vector<DZRFJobInfo>>& jobs);
    // jobType 1 archive retrievals, 2 inventories, else all; completed > 0 only completed, < 0
    // only running; maxCount 0 every page, else pages until that many jobs were listed (then
    // truncated and marker say where to go on).
    bool GetGlacierJobs(int jobType, unsigned long maxCount, int completed, bool& truncated, std::string& marker,
                        std::vector<DZRFJobInfo>& jobs);
    bool GetJobInfo(const std::string& jobId, DZRFJobInfo& job);

    // Inventory jobs and their output. Dates "YYYY-MM-DD" take the day's first or last second.
    bool Inventory(const std::string& startDate, const std::string& endDate, unsigned long limit,
                   const std::string& marker, std::string& jobId);
    bool Inventory(uint64_t startTime, uint64_t endTime, unsigned long limit, const std::string& marker,
                   std::string& jobId);
    bool GetInventoryResult(const std::string& jobId, std::vector<DZRFInfo>& archives);

    // Tree hashes: the root of a level-by-level pairing of digests (an odd one carried up), and
    // the Base64 tree hash of count chunks of part index from the open file's hash tree.
    static DzcBucket ComputeTreeHash(std::vector<DzcBucket> digests);
    bool GetTreeHashString(unsigned long index, unsigned long count, std::string& treeHash);

    // The running archive size of the upload being written.
    int64_t GetArchiveSize();

    // Process-wide job-list cache: server + account name + vault -> jobs.
    static DzCriticalSection m_gCriticalSectionMap;
    static std::map<std::string, DZRFJobInfoMap> m_gCachedJobListMap;

private:
    // The job list's pages into record's file list, from marker on (empty: the first page),
    // with the completion filter, until the listing ends or maxCount jobs were listed (0: no
    // bound; only then are truncated and marker set to where the next call goes on).
    bool SendJobListPages(RESTObjectCallbackData& record, int completed, unsigned long maxCount, bool& truncated,
                          std::string& marker);
    // The archive id an upload's reply names, into name; false with 44058 when it names none.
    bool TakeArchiveId(RESTObjectCallbackData& record, std::string& name, const char* caller);
    // POST of a JSON job description to the vault's jobs, with its digests; a digest that cannot
    // be made is logged as the caller's failure.
    bool SendJobRequest(const std::string& body, const char* caller, RESTObjectCallbackData& reply);

    // The running archive size: the end of the highest part uploaded, raised by the workers.
    std::mutex m_ArchiveSizeMutex;
    int64_t m_llArchiveSize = 0;
};
