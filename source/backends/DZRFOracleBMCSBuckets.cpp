// Oracle buckets: the server check, which reads the bucket (a name no bucket bears when there is
// no root folder) and compares its storage tier with the object's type, and the creation of a
// bucket in the account's compartment with the tier of the type.

#include "DZRemoteFile/DZRFOracleBMCS.h"

#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

constexpr int kArchiveType = 28;
constexpr int kStandardType = 26;
// A name no bucket is expected to bear: its "not found" shows that the service answered.
constexpr const char* kProbeBucketName = "dfaksdhfuq43yAF9834fmabvfjhFDGgv";

}  // namespace

bool DZRFOracleBMCS::CheckServerStatus()
{
    const std::string keptRootFolder = m_sRootFolder;
    SetRootFolderForRequests(m_sRootFolder.empty() ? std::string(kProbeBucketName) : m_sRootFolder);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bJsonReply = true;
    RESTObjectCallbackData record;
    bool result = SendRequest(request, &record);
    if (result || !IsItemNotFound(GetLastErrorCode())) {
        const auto found = record.m_mapMetaData.find("storageTier");
        const std::string tier = found != record.m_mapMetaData.end() ? found->second : std::string();
        if (!tier.empty()) {
            const bool archive = To_Lower(tier) == "archive";
            result = true;
            if (m_iVendorType == kArchiveType && !archive) {
                SetErrorCode(44067, "Bucket " + m_sRootFolder + " is not a Archive Bucket.");
                result = false;
            } else if (m_iVendorType == kStandardType && archive) {
                SetErrorCode(44067, "Bucket " + m_sRootFolder + " is a Archive Bucket.");
                result = false;
            }
        }
    }
    const uint64_t code = GetLastErrorCode();
    if (!result && IsItemNotFound(code))
        result = true;
    if (!result && IsStatusSkippable(static_cast<int>(code))) {
        result = true;
        LogEventMessage(3, "DZRFOracleBMCS::CheckServerStatus() - Skip Error: " + std::to_string(code));
    }
    if (!result)
        LogEventMessage(1, "CheckServerStatus() - Error: " + GetLastErrorText());
    SetRootFolderForRequests(keptRootFolder);
    return result;
}

bool DZRFOracleBMCS::CreateRootFolder(const std::string& name)
{
    if (!CheckNewRootFolder(name))
        return false;
    SetRootFolderForRequests(name);
    // One member a line.
    std::string body = "{\n\"compartmentId\": " + JsonString(GetCompartmentId()) +
                       ",\n\"namespace\": " + JsonString(m_sNamespace) + ",\n\"name\": " + JsonString(m_sRootFolder);
    if (m_iVendorType == kArchiveType)
        body += ",\n\"storageTier\": \"Archive\"";
    body += "\n}";

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = "b/";
    request.m_sContentType = "application/json";
    request.m_bBucketInPath = false;
    RESTObjectCallbackData record;
    record.m_iBodyMode = 2;  // the new bucket's description is not needed
    if (!AttachRequestBody(body, request, record, "CreateRootFolder"))
        return false;
    return SendRequest(request, &record);
}
