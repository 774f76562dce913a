// OSS object and bucket settings carried in a record: an object's tags and ACL, a bucket's ACL,
// storage class and configuration documents, read into the record and written back from it, so
// that a bucket's settings can be given to a new one.

#include "DZRemoteFile/DZRFAliCloud.h"

#include "DZRemoteFile/DZRFStringUtils.h"

const std::vector<std::string> DZRFAliCloud::m_gObjectPropertiesList = {"acl"};
const std::vector<std::string> DZRFAliCloud::m_gBucketPropertiesList = {
    "acl",     "bucketInfo", "cors",           "encryption", "lifecycle",  "location", "logging",
    "policy",  "referer",    "requestPayment", "tagging",    "versioning", "website"};
const std::map<std::string, std::string> DZRFAliCloud::m_gBucketPropertiesKeyMap = {
    {"logging", "</LoggingEnabled"},
    {"tagging", "</TagSet"},
    {"versioning", "</VersioningConfiguration"},
};
const std::set<std::string> DZRFAliCloud::m_gValidACLs = {"private", "public-read", "public-read-write", "default"};

bool DZRFAliCloud::GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info)
{
    const bool result = GetObjectTags(name, info);
    const bool bucket = name.empty();
    if ((GetSkipGetObjectPropertiesFlag() & (bucket ? 2 : 1)) != 0)
        return result;
    if (!result)
        return false;
    for (const std::string& property : bucket ? m_gBucketPropertiesList : m_gObjectPropertiesList) {
        std::string value;
        if (GetProperties(name, property, value)) {
            if (property == "acl") {
                value = GetXMLElement(value, "Grant");
                if (m_gValidACLs.count(value) == 0)
                    value.clear();
            } else if (property == "bucketInfo") {
                const std::string storageClass = GetXMLElement(value, "StorageClass");
                if (!storageClass.empty())
                    info.m_PropertyMap["storageclass"] = storageClass;
                value.clear();
            }
            const auto required = m_gBucketPropertiesKeyMap.find(property);
            if (!value.empty() &&
                (required == m_gBucketPropertiesKeyMap.end() || value.find(required->second) != std::string::npos))
                info.m_PropertyMap[property] = value;
            continue;
        }
        // A property never configured is absent, not a failure.
        if (GetLastErrorCode() == 1005)
            continue;
        LogEventMessage(1, "getRemoteFileExtraInfo() - get " + property + " for " + (bucket ? m_sRootFolder : name) +
                               " failed, error: " + GetLastErrorText());
        if (!bucket)
            return false;
    }
    return true;
}

bool DZRFAliCloud::SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info)
{
    const bool bucket = name.empty();
    if ((GetSkipSetObjectPropertiesFlag() & (bucket ? 2 : 1)) != 0)
        return true;
    for (const std::string& property : bucket ? m_gBucketPropertiesList : m_gObjectPropertiesList) {
        const auto found = info.m_PropertyMap.find(property);
        // A bucket's region is fixed when it is made.
        if (found == info.m_PropertyMap.end() || found->second.empty() || property == "location")
            continue;
        const std::string& value = found->second;
        bool result = true;
        if (property == "acl") {
            if (m_gValidACLs.count(value) == 0)
                continue;
            RequestInfo request;
            request.m_iRequestType = DZRF_HTTP_PUT;
            request.m_sKey = GetResourceName(name);
            request.m_sQuery = "acl";
            request.m_bNoAcl = true;
            request.m_sExtraHeaders = (bucket ? "x-oss-acl: " : "x-oss-object-acl: ") + value;
            RESTObjectCallbackData reply;
            result = SendRequest(request, &reply);
        } else {
            result = SetProperties(name, property, value);
        }
        if (result)
            continue;
        LogEventMessage(1, "SetRemoteFileExtraInfo() - set " + property + " for " + (bucket ? m_sRootFolder : name) +
                               " failed, error: " + GetLastErrorText());
        if (!bucket)
            return false;
    }
    return true;
}
