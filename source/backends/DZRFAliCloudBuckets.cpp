// OSS buckets: creation in the region a record names (the regional endpoint inside the OSS
// domain) with its storage class and then its other settings, and the information of a bucket.

#include "DZRemoteFile/DZRFAliCloud.h"

#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

constexpr const char* kBodyHead = "<CreateBucketConfiguration> <StorageClass>";
constexpr const char* kBodyTail = "</StorageClass> </CreateBucketConfiguration >";
// The creation body has always fitted this area; a longer class name is no class OSS knows.
constexpr size_t kBodyArea = 1024;

std::string PropertyOf(const DZRFInfo& info, const char* key)
{
    const auto found = info.m_PropertyMap.find(key);
    return found == info.m_PropertyMap.end() ? std::string() : found->second;
}

}  // namespace

bool DZRFAliCloud::CreateRootFolder(const std::string& name)
{
    return CreateRootFolder(name, DZRFInfo());
}

bool DZRFAliCloud::CreateRootFolder(const std::string& name, const DZRFInfo& info)
{
    int status = 0;
    if (!GetRootFolderStatus(name, status))
        return false;
    if (status != 2) {
        SetErrorCode(975, "CreateRootFolder() failed, RootFolder already exists");
        return false;
    }

    std::string region = PropertyOf(info, "bucket-region");
    if (region.empty() && info.m_PropertyMap.count("location") != 0)
        region = GetXMLElement(PropertyOf(info, "location"), "LocationConstraint");
    std::string host = GetCurrentServer();
    if (!region.empty() && m_bOssDomain)
        host = region + "." + kEndpointDomain;

    const std::string storageClass =
        info.m_PropertyMap.count("storageclass") != 0 ? PropertyOf(info, "storageclass") : std::string("Standard");
    const std::string body = kBodyHead + EscapeXmlText(storageClass) + kBodyTail;
    if (body.size() >= kBodyArea) {
        SetErrorCode(44058, "CreateRootFolder() failed, storage class too long for bucket " + name);
        LogEventMessage(1, "CreateRootFolder() - Error: " + GetLastErrorText());
        return false;
    }

    SetRootFolderForRequests(name);
    RequestInfo request;
    request.m_sHost = host;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_bNoAcl = true;
    request.m_sKey = GetResourceName("");
    RESTObjectCallbackData record;
    if (!AttachRequestBody(body, request, record)) {
        LogEventMessage(1, "CreateRootFolder() - Error: " + GetLastErrorText());
        return false;
    }
    if (!SendRequest(request, &record))
        return false;
    SetRootFolderForRequests(name);
    Init();
    return SetRemoteFileExtraInfo("", info);
}

bool DZRFAliCloud::GetRootFolderInfo(const std::string& name, DZRFInfo& info)
{
    std::string objectName;
    bool result = GetRemoteFileName(name, objectName);
    if (result && m_bOssDomain)
        result = GetRemoteFileInfo("", info);
    if (result)
        GetRemoteFileExtraInfo("", info);
    return result;
}
