// Cloud Storage buckets: creation in the class and location that the server entry's "@" text
// names (or that a record's properties give), and the bucket's default class and location as
// the XML interface reports them.

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdlib>

namespace {

// Class code and location of a new bucket from the server entry's "@" text: "3EU" is class 3 in
// EU, "2" class 2 in "us"; a leading "N#" is dropped ("1#3EU" reads as "3EU").
void ClassAndLocation(std::string text, int& code, std::string& location)
{
    if (text.find('#') == 1)
        text.erase(0, 2);
    code = text.empty() ? DZBaseRemoteFile::m_giGoogleStorageClass.load() : std::atoi(text.c_str());
    location = text.size() > 1 ? text.substr(1) : "us";
}

// The element of a property value from its opening tag to the end; empty when it has none.
std::string ElementFrom(const std::string& value, const std::string& openingTag)
{
    const size_t at = value.find(openingTag);
    return at == std::string::npos ? std::string() : value.substr(at);
}

}  // namespace

bool DZRFGoogleCloud::NewBucketElements(const std::string& name, std::string& locationElement,
                                        std::string& classElement)
{
    if (!CheckNewRootFolder(name))
        return false;
    SetRootFolderForRequests(name);
    int code = 0;
    std::string location;
    ClassAndLocation(GetCurrentStorageClass(), code, location);
    std::string className;
    if (!GetStorageClassString(m_sRootFolder, code, className)) {
        SetErrorCode(103, "CreateRootFolder() failed, unknown storage class type " + ToString(code));
        return false;
    }
    locationElement = "<LocationConstraint>" + location + "</LocationConstraint>";
    classElement = "<StorageClass>" + className + "</StorageClass>";
    return true;
}

bool DZRFGoogleCloud::SendCreateBucket(const std::string& body, const std::string& headers)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sExtraHeaders = headers;
    RESTObjectCallbackData record;
    record.SetUploadText(body);
    return SendRequest(request, &record);
}

bool DZRFGoogleCloud::CreateRootFolder(const std::string& name)
{
    std::string locationElement;
    std::string classElement;
    if (!NewBucketElements(name, locationElement, classElement))
        return false;
    return SendCreateBucket("<CreateBucketConfiguration>" + locationElement + classElement +
                                "</CreateBucketConfiguration>",
                            "");
}

bool DZRFGoogleCloud::CheckRootFolderClass(const std::string&)
{
    return true;
}

bool DZRFGoogleCloud::CreateRootFolder(const std::string& name, const DZRFInfo& info)
{
    std::string locationElement;
    std::string classElement;
    if (!NewBucketElements(name, locationElement, classElement))
        return false;

    // Class and location travel in the body; the rest of the record is applied to the new bucket.
    DZRFInfo rest = info;
    std::map<std::string, std::string>& properties = rest.m_PropertyMap;
    if (const auto found = properties.find("storageClass"); found != properties.end()) {
        if (const std::string element = ElementFrom(found->second, "<StorageClass>"); !element.empty())
            classElement = element;
        properties.erase(found);
    }
    if (const auto found = properties.find("location"); found != properties.end()) {
        if (const std::string element = ElementFrom(found->second, "<LocationConstraint>"); !element.empty())
            locationElement = element;
        properties.erase(found);
    }
    std::string headers;
    if (const auto found = properties.find("retentionperiod"); found != properties.end()) {
        if (HasLineBreak(found->second)) {
            SetErrorCode(103, "CreateRootFolder() failed, the retention period holds a line break.");
            return false;
        }
        headers = "x-goog-bucket-retention-period: " + found->second;
    }
    if (!SendCreateBucket("<CreateBucketConfiguration>" + locationElement + classElement +
                              "</CreateBucketConfiguration>",
                          headers))
        return false;
    SetRootFolderForRequests(name);
    return SetRemoteFileExtraInfo("", rest);
}

bool DZRFGoogleCloud::GetBucketText(const char* query, const char* missing, std::string& text)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sQuery = query;
    request.m_bReplyNeeded = true;
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    if (record.m_asResult[3].empty()) {
        SetErrorCode(44067, missing);
        return false;
    }
    text = record.m_asResult[3];
    return true;
}

bool DZRFGoogleCloud::GetStorageClass(std::string& storageClass)
{
    return GetBucketText("storageClass", "GetStorageClass() failed to get the storage class!", storageClass);
}

bool DZRFGoogleCloud::GetStorageLocation(std::string& location)
{
    return GetBucketText("location", "GetStorageLocation() failed to get the storage location!", location);
}
