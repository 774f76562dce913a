// Swift archive tier (type 22): starting a restore job, reading how a job stands, a read that
// waits for a restore in progress, and the retention header uploads carry on Dell ECS heads.

#include "DZRemoteFile/DZRFRSCloudFiles.h"

namespace {

constexpr long long kSecondsPerDay = 86400;

}  // namespace

bool DZRFRSCloudFiles::RestoreRemoteFileNoCheck(const std::string& name, int days, int, long long& restoring,
                                                long long& inProgress, long long& restored)
{
    if (m_iVendorType != 22)
        return true;
    restoring = 0;
    inProgress = 0;
    restored = 0;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = GetResourceName(name);
    request.m_sSubResource = "restore";
    if (days > 0)
        request.m_sExtraHeaders = "X-Archive-Restore-Expiration: " + std::to_string(days);
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    switch (record.m_iHttpStatus) {
    case 202:
        restoring = 1;
        LogEventMessage(3, name + " - restoring");
        return true;
    case 200: {
        ENUM_JOBSTATUS status = JOBSTATUS_UNKNOWN;
        const bool read = CheckJobStatus(record.MetaDataValue("archive-restore-jobid"), status);
        if (status == JOBSTATUS_COMPLETED) {
            restored = 1;
            LogEventMessage(3, name + " - restored already");
        } else if (status == JOBSTATUS_RUNNING) {
            inProgress = 1;
            LogEventMessage(3, name + " - restoration in progress");
        } else {
            LogEventMessage(3, name + " - failed to get the progress status");
        }
        return read;
    }
    default:
        LogEventMessage(3, name + " - Unknown response for restoring: " + std::to_string(record.m_iHttpStatus));
        return true;
    }
}

bool DZRFRSCloudFiles::CheckJobStatus(const std::string& jobId, ENUM_JOBSTATUS& status)
{
    status = JOBSTATUS_UNKNOWN;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName("");
    request.m_sSubResource = "jobs&jobId=" + jobId;
    request.m_bJsonReply = true;
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    LogEventMessage(3, "Job Id = " + jobId + " - progress = " + record.MetaDataValue("progress") + ", start = " +
                           record.MetaDataValue("startTime") + ", end = " + record.MetaDataValue("endTime") +
                           ", expireation = " + record.MetaDataValue("objectExpiration") +
                           ", completed % = " + record.MetaDataValue("completedPercentage"));
    status = record.MetaDataValue("completed") == "true" ? JOBSTATUS_COMPLETED : JOBSTATUS_RUNNING;
    return true;
}

bool DZRFRSCloudFiles::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset,
                                      void* buffer, long long length, long long& bytesRead)
{
    // An archived object that is not being restored yet is recalled by the file engine.
    static const RecallWait wait = {"Archive Object restoring in progress...", "Object restoring is in progress.",
                                    [](const RESTObjectCallbackData& head) { return head.m_bRestoreInProgress; },
                                    false};
    return ReadAfterRecall(name, localFile, offset, buffer, length, bytesRead, wait);
}

std::string DZRFRSCloudFiles::GetRetentionDataHeader(long long retentionTime)
{
    const int mode = m_giDellECSRetention.load();
    if (retentionTime <= 0 || !(mode == 2 || (mode == 1 && m_bDellECS.load())))
        return std::string();
    return "x-emc-retention-period: " + std::to_string(retentionTime * kSecondsPerDay);
}
