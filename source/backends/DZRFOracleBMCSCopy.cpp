// Oracle server-side copy: the service copies as a work request, which the copy follows, a second
// apart, until it has ended. The copy carries no headers or metadata of its own, so properties are
// not rewritten through it.

#include "DZRemoteFile/DZRFOracleBMCS.h"

#include "platform/DZClock.h"

namespace {

// A copy still under way after this many waits of a second fails.
constexpr int kMaxCopyWaits = 300;

// Accepted copies wait in the service's queue; both states end later.
bool CopyUnderWay(const std::string& status)
{
    return status == "IN_PROGRESS" || status == "ACCEPTED";
}

}  // namespace

bool DZRFOracleBMCS::CopyRemoteFile(const std::string& source, const std::string& destination, const std::string&)
{
    // The region is the host's label after "objectstorage.".
    const std::string server = GetCurrentServer();
    const size_t at = server.find(kObjectStorageLabel);
    if (at == std::string::npos) {
        SetErrorCode(44070, "Can't find \"objectstorage\" in URI.");
        return false;
    }
    const size_t regionStart = at + std::string(kObjectStorageLabel).size() + 1;
    const size_t regionEnd = server.find('.', regionStart);
    if (regionStart > server.size() || regionEnd == std::string::npos) {
        SetErrorCode(44070, "Can't find \"region\" in URI.");
        return false;
    }
    const std::string region = server.substr(regionStart, regionEnd - regionStart);

    std::string sourceBucket;
    std::string sourceName;
    GetRootFolderForRemoteHost(ToUNCPath(source), sourceBucket, sourceName);
    const std::string body = "{\"sourceObjectName\": " + JsonString(sourceName) +
                             ", \"destinationRegion\": " + JsonString(region) +
                             ", \"destinationNamespace\": " + JsonString(m_sNamespace) +
                             ", \"destinationBucket\": " + JsonString(m_sRootFolder) +
                             ", \"destinationObjectName\": " + JsonString(destination) + "}";
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = "actions/copyObject";
    request.m_sContentType = "application/json";
    request.m_bBucketInPath = false;
    request.m_sCopySourceBucket = sourceBucket;
    request.m_sCopySourceKey = sourceName;
    RESTObjectCallbackData record;
    record.m_iBodyMode = 2;  // the work request's id comes in a header
    if (!AttachRequestBody(body, request, record, "CopyRemoteFile") || !SendRequest(request, &record))
        return false;
    const auto id = record.m_mapMetaData.find("work-request-id");
    const std::string workRequestId = id != record.m_mapMetaData.end() ? id->second : std::string();

    // The first poll follows the copy request without a pause.
    for (int waits = 0;;) {
        std::map<std::string, std::string> state;
        GetWorkRequest(workRequestId, state);
        const std::string status = state["status"];
        if (CopyUnderWay(status)) {
            if (waits >= kMaxCopyWaits) {
                SetErrorCode(44092, "Copy Request took too long to complete.");
                return false;
            }
            ++waits;
            DZClock::SleepMs(1000);
            continue;
        }
        if (status == "COMPLETED")
            return true;
        if (status == "CANCELING" || status == "CANCELED")
            SetErrorCode(44087, "Copy Request got cancelled.");
        else if (status == "FAILED")
            SetErrorCode(44110, "Copy Request failed.");
        else
            SetErrorCode(44109, "Copy Request unknown status - " + status);
        return false;
    }
}

bool DZRFOracleBMCS::GetWorkRequest(const std::string& workRequestId, std::map<std::string, std::string>& state)
{
    if (workRequestId.empty())
        return false;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = "workRequests/" + workRequestId;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    request.m_bNeedNamespace = false;
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    state = record.m_mapMetaData;
    return true;
}

bool DZRFOracleBMCS::SetRemoteFileInfo(const std::string&, const DZRFInfo&)
{
    SetErrorCode(789, "SetRemoteFileInfo() is not supported for this vendor.");
    return false;
}
