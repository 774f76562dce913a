// Jobs of a vault: the job list in pages of 250, the process-wide cache of its retrieval jobs by
// archive, the host's job listing and job description, and the retrieval job that restoring an
// archive starts when none of its jobs has succeeded or is under way.

#include "DZRemoteFile/DZRFAMZGlacier.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZClock.h"

namespace {

constexpr const char* kArchiveRetrieval = "ArchiveRetrieval";
constexpr const char* kInventoryRetrieval = "InventoryRetrieval";

// The job's own values, named alike in a listed entry and in a job's description.
void TakeJobValues(const std::map<std::string, std::string>& values, DZRFJobInfo& job)
{
    job.m_sAction = MapValue(values, "action");
    job.m_bCompleted = MapValue(values, "completed") == "true";
    job.m_sStatusCode = MapValue(values, "statuscode");
    job.m_sStatusMessage = MapValue(values, "statusmessage");
    job.m_sCreationDate = MapValue(values, "creationdate");
    job.m_sCompletionDate = MapValue(values, "completiondate");
    job.m_sInventoryStartDate = MapValue(values, "startdate");
    job.m_sInventoryEndDate = MapValue(values, "enddate");
    job.m_sInventoryLimit = MapValue(values, "limit");
    job.m_sInventoryMarker = MapValue(values, "marker");
}

// A listed entry: the job id as its name, the archive id as its ETag, the archive size as its size.
DZRFJobInfo GlacierJobOfEntry(const DZRFInfo& entry)
{
    DZRFJobInfo job;
    job.m_sJobId = entry.m_sName;
    job.m_sArchiveId = entry.m_sETag;
    job.m_llArchiveSize = entry.m_llSize;
    TakeJobValues(entry.m_MetaDataMap, job);
    return job;
}

}  // namespace

bool DZRFAMZGlacier::SendJobListPages(RESTObjectCallbackData& record, int completed, unsigned long maxCount,
                                      bool& truncated, std::string& marker)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName("") + "/jobs";
    // Pages of 250 whatever the count: it stops the pages, not the entries of a page.
    const auto query = [completed](const std::string& pageMarker, uint64_t) {
        std::string text;
        if (completed != 0)
            text = std::string("completed=") + (completed > 0 ? "true" : "false") + "&";
        text += "limit=250";
        if (!pageMarker.empty())
            text += "&marker=" + urlEncodeUseSafeChar(pageMarker, "-_.~");
        return text;
    };
    return SendCountedListPages(request, record, *record.m_pFileList, {}, maxCount, 250, query, truncated, marker);
}

bool DZRFAMZGlacier::GetJobsList(std::map<std::string, std::vector<DZRFJobInfo>>& jobs)
{
    jobs.clear();
    const std::string key = GetCurrentServer() + m_sAccountName + m_sRootFolder;
    {
        DzCriticalSectionLock lock(m_gCriticalSectionMap);
        const auto found = m_gCachedJobListMap.find(key);
        if (found != m_gCachedJobListMap.end()) {
            if (DZClock::Now() <= found->second.m_tRefreshTime + m_iJobListExpiredTime) {
                jobs = found->second.m_mapJobs;
                return true;
            }
            m_gCachedJobListMap.erase(found);
        }
    }

    std::vector<DZRFInfo> entries;
    RESTObjectCallbackData record;
    record.m_pFileList = &entries;
    bool truncated = false;
    std::string marker;
    const bool listed = SendJobListPages(record, 0, 0, truncated, marker);

    // The jobs of the pages read are the caller's also after a failed page.
    for (const DZRFInfo& entry : entries) {
        DZRFJobInfo job = GlacierJobOfEntry(entry);
        if (job.m_sArchiveId.empty() || job.m_sAction == kInventoryRetrieval)
            continue;
        job.m_sAction.clear();
        job.m_sInventoryStartDate.clear();
        job.m_sInventoryEndDate.clear();
        job.m_sInventoryLimit.clear();
        job.m_sInventoryMarker.clear();
        jobs[job.m_sArchiveId].push_back(std::move(job));
    }
    if (!listed) {
        LogEventMessage(1, "Failed to get Glacier job info - Error: " + GetLastErrorText());
        return false;
    }
    DZRFJobInfoMap cached;
    cached.m_tRefreshTime = static_cast<time_t>(DZClock::Now());
    cached.m_sVault = m_sRootFolder;
    cached.m_mapJobs = jobs;
    DzCriticalSectionLock lock(m_gCriticalSectionMap);
    m_gCachedJobListMap[key] = std::move(cached);
    return true;
}

bool DZRFAMZGlacier::GetGlacierJobs(int jobType, unsigned long maxCount, int completed, bool& truncated,
                                    std::string& marker, std::vector<DZRFJobInfo>& jobs)
{
    jobs.clear();
    std::vector<DZRFInfo> entries;
    RESTObjectCallbackData record;
    record.m_pFileList = &entries;
    // The count is reached by jobs of every kind, before the type filter.
    const bool listed = SendJobListPages(record, completed, maxCount, truncated, marker);

    for (const DZRFInfo& entry : entries) {
        DZRFJobInfo job = GlacierJobOfEntry(entry);
        if ((jobType == 1 && job.m_sAction != kArchiveRetrieval) ||
            (jobType == 2 && job.m_sAction != kInventoryRetrieval))
            continue;
        job.m_sNextInventoryMarker = job.m_sInventoryMarker;
        jobs.push_back(std::move(job));
    }
    if (!listed)
        LogEventMessage(1, "Failed to get Glacier job list - Error: " + GetLastErrorText());
    return listed;
}

bool DZRFAMZGlacier::GetJobInfo(const std::string& jobId, DZRFJobInfo& job)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName("") + "/jobs/" + jobId;
    request.m_bReplyNeeded = true;
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record)) {
        LogEventMessage(1, "Failed to get Glacier job info - Error: " + GetLastErrorText());
        return false;
    }
    const auto& values = record.m_mapMetaData;
    job.m_sJobId = jobId;
    job.m_sArchiveId = MapValue(values, "archiveid");
    job.m_llArchiveSize = StringToLongLong(MapValue(values, "archivesizeinbytes"));
    TakeJobValues(values, job);
    job.m_sNextInventoryMarker = MapValue(values, "NextInventoryRetrievalMarker");
    return true;
}

bool DZRFAMZGlacier::SendJobRequest(const std::string& body, const char* caller, RESTObjectCallbackData& reply)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = GetResourceName("") + "/jobs";
    if (!AttachRequestBody(body, request, reply)) {
        LogEventMessage(1, std::string(caller) + "() - Error: " + GetLastErrorText());
        return false;
    }
    return SendRequest(request, &reply);
}

bool DZRFAMZGlacier::RestoreRemoteFile(const std::string& archiveId, int, int tier, long long& started,
                                       long long& inProgress, long long& available)
{
    std::map<std::string, std::vector<DZRFJobInfo>> jobs;
    if (!GetJobsList(jobs))
        return false;
    const auto archive = jobs.find(archiveId);
    if (archive != jobs.end()) {
        // The first job that tells the archive's state decides; failed ones are passed over.
        for (const DZRFJobInfo& job : archive->second) {
            if (job.m_bCompleted && job.m_sStatusCode == "Succeeded") {
                available = 1;
                LogEventMessage(3, archiveId + " - restored already");
                return true;
            }
            if (job.m_sStatusCode == "InProgress") {
                LogEventMessage(3, archiveId + " - restoration in progress");
                inProgress = 1;
                return true;
            }
        }
    }
    started = 0;
    inProgress = 0;
    available = 0;

    // The body the service is given has room for an archive id of the service's own length.
    constexpr size_t kLongestArchiveId = 204;
    const std::string id = EscapeJsonText(archiveId);
    if (id.size() > kLongestArchiveId) {
        SetErrorCode(44058, "RestoreRemoteFile - the archive id " + archiveId + " is too long.");
        LogEventMessage(1, "RestoreRemoteFile() - Error: " + GetLastErrorText());
        return false;
    }
    const char* tierWord = tier == 2 ? "Bulk" : tier == 1 ? "Expedited" : "Standard";
    const std::string body = "{\"Type\": \"archive-retrieval\", \"ArchiveId\": \"" + id +
                             "\",  \"Description\": \"DZ chunk recall " + id + "\", \"Tier\": \"" + tierWord + "\"}";
    RESTObjectCallbackData reply;
    if (!SendJobRequest(body, "RestoreRemoteFile", reply))
        return false;
    if (reply.m_iHttpStatus == 202) {
        started = 1;
        LogEventMessage(3, archiveId + " - restoring");
    } else {
        LogEventMessage(3, archiveId + " Unknown response for restoring: " + std::to_string(reply.m_iHttpStatus));
    }
    // A job under way is no job to read from: it is kept with its archive, not yet succeeded.
    SetRetrievalJob({archiveId, reply.MetaDataValue("job-id"), false});
    return true;
}
