// Objects of archive buckets: the request that restores one, whose answer says whether a restore
// was started, is under way already or is not needed, and the read that waits for a restore
// under way to end before it reads again.

#include "DZRemoteFile/DZRFOracleBMCS.h"

#include "DZRemoteFile/DZRFStringUtils.h"

bool DZRFOracleBMCS::RestoreRemoteFileNoCheck(const std::string& name, int, int, long long& started,
                                              long long& inProgress, long long& available)
{
    started = 0;
    inProgress = 0;
    available = 0;
    const std::string body = "{\"objectName\": " + JsonString(name) + "}";
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = "actions/restoreObjects";
    request.m_sContentType = "application/json";
    RESTObjectCallbackData record;
    record.m_iBodyMode = 2;  // the answer is in the status alone
    if (!AttachRequestBody(body, request, record, "RestoreRemoteFile"))
        return false;

    const bool sent = SendRequest(request, &record);
    const int httpStatus = record.m_iHttpStatus;
    const uint64_t code = GetLastErrorCode();
    if (sent && httpStatus == 200) {
        available = 1;
        LogEventMessage(3, name + " - restored already");
    } else if (sent && httpStatus == 202) {
        started = 1;
        LogEventMessage(3, name + " - restoring");
    } else if (!sent && httpStatus == 400 && code == 44077) {
        available = 1;
        LogEventMessage(3, name + " - not archived");
    } else if (!sent && httpStatus == 409) {
        inProgress = 1;
        LogEventMessage(3, name + " - restoration in progress");
    } else if (!sent && code == 44318) {
        DZRFInfo info;
        const bool known = GetRemoteFileInfo(name, info);
        const auto state = info.m_PropertyMap.find("archival-state");
        if (known && state != info.m_PropertyMap.end() && To_Lower(state->second) == "restored") {
            available = 1;
            LogEventMessage(3, name + " - restored already");
            LogEventMessage(3, name + " - time-of-archival = " + info.m_PropertyMap["time-of-archival"]);
        } else {
            inProgress = 1;
            LogEventMessage(3, name + " - restoration in progress");
        }
    } else if (!sent) {
        LogEventMessage(3, name + " - response for restoring: " + std::to_string(httpStatus));
        return false;
    }
    return true;
}

bool DZRFOracleBMCS::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset,
                                    void* buffer, long long length, long long& bytesRead)
{
    static const RecallWait wait = {"Archive Object restoring in progress...", "Object restoring is in progress.",
                                    [](const RESTObjectCallbackData& head) { return head.m_bRestoreInProgress; },
                                    false};
    return ReadAfterRecall(name, localFile, offset, buffer, length, bytesRead, wait);
}
