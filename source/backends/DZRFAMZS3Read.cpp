// S3 object read: a ranged read that, for an object being restored from an archive tier, can
// wait for the restore to end, probing the object at a fixed step.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "platform/DZClock.h"

bool DZRFAMZS3::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                               long long length, long long& bytesRead)
{
    bool read = DZRESTBaseRemoteFile::ReadRemoteFile(name, localFile, offset, buffer, length, bytesRead);
    const int32_t limitHours = m_iRecallWaitTimeoutHour;
    const int32_t step = m_giRetryWaitTimeInMinute.load();
    const uint64_t code = GetLastErrorCode();
    // A negative step would make the probes run back to back: treated as no wait at all.
    if (read || limitHours == 0 || step <= 0 || (code != 44317 && code != 44318))
        return read;

    for (int32_t probes = 0;;) {
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_HEAD;
        request.m_sKey = GetResourceName(name);
        RESTObjectCallbackData record;
        if (!SendRequest(request, &record) || !IsGoodStatus())
            return false;
        if (!record.m_bRestoreInProgress)
            return DZRESTBaseRemoteFile::ReadRemoteFile(name, localFile, offset, buffer, length, bytesRead);
        ++probes;
        LogEventMessage(1, "S3 Object restoring from Glacier in progress...");
        if (static_cast<int64_t>(limitHours) * 60 < static_cast<int64_t>(probes) * step) {
            SetRESTErrorCode(44318, "Object restoring from Glacier is in progress.");
            if (limitHours > 0)
                LogEventMessage(1, "After " + std::to_string(static_cast<int64_t>(probes) * step) +
                                       " minutes, the restore is still in progress for " + name +
                                       ", aborting the operation...");
            return false;
        }
        LogEventMessage(1, "file = " + name + ", retry = " + std::to_string(probes) + ", sleep for " +
                               std::to_string(step) + " minute(s)");
        DZClock::SleepMs(static_cast<int64_t>(step) * 60000);
    }
}
