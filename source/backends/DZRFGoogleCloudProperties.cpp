// What travels with Cloud Storage objects besides their data: the metadata header block of every
// object write (user metadata and the storage-class header), and the sub-resources of an object
// or a bucket (access control list, CORS, lifecycle ...) read into and written from a record's
// properties, with the bucket's retention policy in the OAuth modes.

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdlib>

namespace {

constexpr int kSkipObjects = 1;
constexpr int kSkipBucket = 2;

bool Skipped(int flags, const std::string& name)
{
    return (flags & (name.empty() ? kSkipBucket : kSkipObjects)) != 0;
}

// The value without its first "<Owner>" element; false when it has none.
bool WithoutOwner(const std::string& value, std::string& stripped)
{
    const size_t open = value.find("<Owner>");
    if (open == std::string::npos)
        return false;
    const std::string closing = "</Owner>";
    const size_t close = value.find(closing, open);
    if (close == std::string::npos)
        return false;
    stripped = value.substr(0, open) + value.substr(close + closing.size());
    return true;
}

}  // namespace

std::string DZRFGoogleCloud::GetMetaDataHeader(const std::string& storageClass)
{
    const std::string block = DZRESTBaseRemoteFile::GetMetaDataHeader(storageClass);
    // Later rules win.
    std::string className;
    if (UseJsonOrP12() && !storageClass.empty())
        GetStorageClassString("", atoi(storageClass.c_str()), className);
    if (UseJsonOrP12() && m_bRootFolderInFileName) {
        const auto recorded = m_oFileExtraInfo.m_PropertyMap.find("storage-class");
        int code = 0;
        if (recorded != m_oFileExtraInfo.m_PropertyMap.end() && CheckStorageClassString(recorded->second, code))
            className = recorded->second;
    }
    if (m_bStandardStorageTier)
        GetStorageClassString("", 0, className);
    if (className.empty())
        return block;
    return AddConnector(block, "x-goog-storage-class: " + className, "\n");
}

bool DZRFGoogleCloud::GetProperties(const std::string& name, const std::string& property, std::string& value)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = property;
    RESTObjectCallbackData reply;
    reply.m_iBodyMode = 2;
    if (!SendRequest(request, &reply))
        return false;
    value = reply.m_sBodyText;
    return true;
}

bool DZRFGoogleCloud::SetProperties(const std::string& name, const std::string& property, const std::string& value)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = property;
    request.m_bNoAcl = true;
    RESTObjectCallbackData reply;
    reply.SetUploadText(value);
    return SendRequest(request, &reply);
}

bool DZRFGoogleCloud::GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info)
{
    if (Skipped(GetSkipGetObjectPropertiesFlag(), name))
        return true;
    const bool bucket = name.empty();
    const std::string target = bucket ? m_sRootFolder : name;
    for (const std::string& property : bucket ? m_gBucketPropertiesList : m_gObjectPropertiesList) {
        std::string value;
        if (!GetProperties(name, property, value)) {
            LogEventMessage(1, "getRemoteFileExtraInfo() - get " + property + " for " + target +
                                   " failed, error: " + GetLastErrorText());
            if (!bucket)
                return false;
            continue;
        }
        const auto required = m_gBucketPropertiesKeyMap.find(property);
        if (!value.empty() &&
            (required == m_gBucketPropertiesKeyMap.end() || value.find(required->second) != std::string::npos))
            info.m_PropertyMap[property] = value;
    }
    if (!bucket || !UseJsonOrP12())
        return true;

    RESTObjectCallbackData reply;
    if (!ReadRetentionPolicy(reply))
        return false;
    const auto locked = reply.m_mapMetaData.find("islocked");
    if (locked != reply.m_mapMetaData.end()) {
        if (locked->second == "true")
            info.m_PropertyMap["islocked"] = "true";
        const auto period = reply.m_mapMetaData.find("retentionperiod");
        if (period != reply.m_mapMetaData.end())
            info.m_PropertyMap["retentionperiod"] = period->second;
    }
    return true;
}

bool DZRFGoogleCloud::ReadRetentionPolicy(RESTObjectCallbackData& reply)
{
    // The bucket's retention policy lives in the JSON interface only.
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sHost = GetCurrentServer();
    request.m_sKey = "storage/v1/b/" + m_sRootFolder;
    request.m_sQuery = "fields=retentionPolicy";
    request.m_bBucketInPath = false;
    request.m_bJsonReply = true;
    return SendRequest(request, &reply);
}

bool DZRFGoogleCloud::SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info)
{
    if (Skipped(GetSkipSetObjectPropertiesFlag(), name))
        return true;
    const bool bucket = name.empty();
    const std::string target = bucket ? m_sRootFolder : name;
    for (const std::string& property : bucket ? m_gBucketPropertiesList : m_gObjectPropertiesList) {
        const auto held = info.m_PropertyMap.find(property);
        if (held == info.m_PropertyMap.end() || held->second.empty())
            continue;
        if (SetProperties(name, property, held->second))
            continue;
        LogEventMessage(1, "SetRemoteFileExtraInfo() - set " + property + " for " + target +
                               " failed, error: " + GetLastErrorText());
        const unsigned long code = GetLastErrorCode();
        // The service keeps what it cannot take as it was.
        if (code == 44072) {
            if (!bucket)
                return true;
            continue;
        }
        // An owner the service does not take is left to the service.
        std::string withoutOwner;
        if (code == 44058 && property == "acl" && WithoutOwner(held->second, withoutOwner)) {
            if (SetProperties(name, property, withoutOwner))
                continue;
            LogEventMessage(1, "SetRemoteFileExtraInfo() - set " + property + " with current owner for " + target +
                                   " failed, error: " + GetLastErrorText());
        }
        if (!bucket)
            return false;
    }
    return true;
}
