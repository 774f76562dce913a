// Archive information and reads, both answered from the vault's retrieval jobs: an archive's
// size comes from its jobs, and its bytes from the output of a completed job of that archive,
// for which a read waits while a retrieval is under way.

#include "DZRemoteFile/DZRFAMZGlacier.h"

#include <cstdio>

namespace {

// Goes out with code 44317 in two places: when the job list knows nothing of the archive, and when
// a read finds no job that is readable or still running.
constexpr const char* kGlacierNoRetrievalJob = "Object need to do the retrieval job from Glacier.";

// Both tests are needed, because a job can be completed and still have failed.
bool JobIsReadable(const DZRFJobInfo& job)
{
    return job.m_bCompleted && job.m_sStatusCode == "Succeeded";
}

}  // namespace

// Takes name and size from the job list, so an archive without a job cannot be described. Each job
// overwrites the last until a readable one ends the loop, and that job is kept so a following
// ReadRemoteFile can skip its own lookup. An archive whose jobs are still running also gives true.
bool DZRFAMZGlacier::GetRemoteFileInfo(const std::string& archiveId, DZRFInfo& info)
{
    std::map<std::string, std::vector<DZRFJobInfo>> jobs;
    if (!GetJobsList(jobs))
        return false;
    // The ETag doubles as the "found" mark below, so a value left by the caller must go first.
    info.m_sETag.clear();
    const auto archive = jobs.find(archiveId);
    if (archive != jobs.end()) {
        for (const DZRFJobInfo& job : archive->second) {
            info.m_sName = job.m_sArchiveId;
            info.m_llSize = job.m_llArchiveSize;
            info.m_sETag = job.m_sArchiveId;
            if (JobIsReadable(job)) {
                SetRetrievalJob({archiveId, job.m_sJobId, true});
                break;
            }
        }
    }
    if (info.m_sETag.empty()) {
        SetRESTErrorCode(44317, kGlacierNoRetrievalJob);
        return false;
    }
    return true;
}

bool DZRFAMZGlacier::ReadRemoteFile(const std::string& archiveId, const std::string& localFile, long long offset,
                                    void* buffer, long long length, long long& bytesRead)
{
    bytesRead = 0;
    // A job kept for the open file serves only its own archive, and only once it succeeded: a
    // job a restore has just started, or one of another archive, is looked up anew.
    RetrievalJob kept = GetRetrievalJob();
    std::string jobId = kept.m_bSucceeded && kept.m_sArchiveId == archiveId ? kept.m_sJobId : std::string();

    // One poll of the job list, repeated by WaitWhilePending. It hands the chosen job back through
    // the captured jobId.
    const auto lookUp = [&]() {
        std::map<std::string, std::vector<DZRFJobInfo>> jobs;
        if (!GetJobsList(jobs))
            return WaitOutcome::Failed;
        bool running = false;
        const auto archive = jobs.find(archiveId);
        if (archive != jobs.end()) {
            for (const DZRFJobInfo& job : archive->second) {
                if (JobIsReadable(job)) {
                    jobId = job.m_sJobId;
                    SetRetrievalJob({archiveId, jobId, true});
                    return WaitOutcome::Done;
                }
                // A running job is only noted, since a later one in the list may be readable:
                // InProgress followed by Succeeded gives Done.
                if (job.m_sStatusCode == "InProgress")
                    running = true;
                else if (job.m_sStatusCode == "Failed")
                    LogEventMessage(1, "JobID " + job.m_sJobId + " for archive[" + archiveId +
                                           " failed - Error: " + job.m_sStatusMessage);
            }
        }
        // A running job outweighs failed ones, so one Failed and one InProgress still mean
        // waiting.
        if (running)
            return WaitOutcome::Pending;
        SetRESTErrorCode(44317, kGlacierNoRetrievalJob);
        return WaitOutcome::Failed;
    };
    if (jobId.empty()) {
        int64_t minutes = 0;
        switch (WaitWhilePending(archiveId, "Object retrieval job from Glacier in progress...", lookUp, minutes)) {
        case WaitOutcome::Done: break;
        case WaitOutcome::Failed: return false;
        case WaitOutcome::Pending:
            SetRESTErrorCode(44318, "Object retrieval job from Glacier is in progress.");
            if (m_iRecallWaitTimeoutHour > 0)
                LogEventMessage(1, "After " + std::to_string(minutes) +
                                       " minutes, the retrieval job is still in progress for " + archiveId +
                                       ", aborting the operation...");
            return false;
        }
    }
    // An error that is already set is kept; 44000 only fills in when the stop left no code.
    if (!IsGoodStatus()) {
        if (GetLastErrorCode() == 0)
            SetErrorCode(44000, "The read of " + archiveId + " was stopped.");
        return false;
    }

    FilePointer file;
    if (!OpenReadTarget(localFile, file))
        return false;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName("") + "/jobs/" + jobId + "/output";
    request.m_llStartByte = offset;
    request.m_llByteCount = length;
    request.m_bForceBackoff = length > 0;
    RESTObjectCallbackData record;
    // The record only borrows the buffer and the file handle, so both have to stay valid until
    // SendRequest returns.
    record.m_pReadBuffer = static_cast<char*>(buffer);
    record.m_llBufferSize = length;
    record.m_pDownloadFile = file.get();
    if (!SendRequest(request, &record))
        return false;
    // Counts what was stored, not what was asked for, so a short reply reports its true size. A
    // failed request leaves bytesRead at 0.
    bytesRead = record.m_llBytesStored;
    m_llTotalReadBytes += record.m_llBytesStored;
    return true;
}
