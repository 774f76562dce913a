// Data Lake file systems, directories and path information: a file system made (with its
// properties), deleted and probed; directories made and deleted with everything under them (the
// whole file system emptied first for an empty path; a tree by as many requests as the service
// asks for); ranged reads; the information of a path by HEAD, whose "x-ms-" reply headers become
// user metadata; and the files below a directory counted.

#include "DZRemoteFile/DZRFMSDataLakeGen2.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

constexpr const char* kFileSystemQuery = "resource=filesystem";

RequestInfo PathRequest(int requestType, const std::string& resource, const std::string& query)
{
    RequestInfo request;
    request.m_iRequestType = requestType;
    request.m_sKey = resource;
    request.m_sQuery = query;
    return request;
}

}  // namespace

bool DZRFMSDataLakeGen2::CreateRootFolder(const std::string& name)
{
    return CreateRootFolder(name, DZRFInfo());
}

bool DZRFMSDataLakeGen2::CreateRootFolder(const std::string& name, const DZRFInfo& info)
{
    if (!CheckRootFolderAbsent(name))
        return false;
    RequestInfo request = PathRequest(DZRF_HTTP_PUT, NormalizeRootFolder(name), kFileSystemQuery);
    const auto properties = info.m_MetaDataMap.find("x-ms-properties");
    if (properties != info.m_MetaDataMap.end() && !properties->second.empty()) {
        if (!RefuseLineBreak(properties->second, "The x-ms-properties of the file system"))
            return false;
        request.m_sExtraHeaders = "x-ms-properties: " + properties->second;
    }
    if (!SendRequest(request, nullptr))
        return false;
    m_sRootFolder = NormalizeRootFolder(name);
    Init();
    return SetRemoteFileExtraInfo("", info);
}

bool DZRFMSDataLakeGen2::DeleteRootFolder(const std::string& name)
{
    RequestInfo request = PathRequest(DZRF_HTTP_DELETE, name, kFileSystemQuery);
    return SendRequest(request, nullptr);
}

bool DZRFMSDataLakeGen2::GetRootFolderStatus(const std::string& name, int& status)
{
    SetRootFolderForRequests(name);
    RequestInfo request = PathRequest(DZRF_HTTP_HEAD, GetResourceName(""), kFileSystemQuery);
    if (SendRequest(request, nullptr)) {
        status = 1;
        return true;
    }
    // A HEAD reply has no body, so a missing file system is the HTTP not-found alone.
    return RootFolderStatusOfFailure({44107}, {}, status);
}

bool DZRFMSDataLakeGen2::CreateRemoteFolder(const std::string& path)
{
    RequestInfo request = PathRequest(DZRF_HTTP_PUT, GetResourceName(path), "resource=directory");
    return SendRequest(request, nullptr);
}

bool DZRFMSDataLakeGen2::DeleteRemoteFolder(const std::string& path)
{
    if (!path.empty())
        return DeleteDirectoryTree(path);

    // The whole file system: what its top level holds goes first, then the file system itself.
    std::vector<DZRFInfo> files;
    std::vector<std::string> folderNames;
    std::vector<std::string> prefixes;
    if (!GetRemoteFileListOfPrefix("", files, folderNames, false, false, 0, &prefixes)) {
        if (!IsItemNotFound(GetLastErrorCode()))
            return false;
        SetErrorCode(0, GetLastErrorText());
        return true;
    }
    return DeleteListedLevel("", files, prefixes) && DeleteRootFolder(m_sRootFolder);
}

bool DZRFMSDataLakeGen2::DeleteDirectoryTree(const std::string& path)
{
    // The service removes a limited number of paths per request; a continuation in the reply says
    // the directory is still there and must be brought back with the next request. The requests
    // follow one another as the pages of a listing do.
    const std::string resource = GetResourceName(path);
    return ReadListPages("", [this, &resource](const std::string& continuation, std::string& next) {
        std::string query = "recursive=true";
        if (!continuation.empty())
            query += "&continuation=" + urlEncode(continuation);
        RequestInfo request = PathRequest(DZRF_HTTP_DELETE, resource, query);
        RESTObjectCallbackData record;
        if (!SendRequest(request, &record))
            return false;
        next = record.MetaDataValue("continuation");
        return true;
    });
}

bool DZRFMSDataLakeGen2::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset,
                                        void* buffer, long long length, long long& bytesRead)
{
    FilePointer file;
    if (!OpenReadTarget(localFile, file))
        return false;
    // With nowhere to put the bytes the caller only asks whether the file is there: the body of a
    // GET would go to the reply reader, which takes no file data.
    const bool probe = buffer == nullptr && !file;
    RequestInfo request = PathRequest(probe ? DZRF_HTTP_HEAD : DZRF_HTTP_GET, GetResourceName(name), "");
    request.m_llStartByte = offset;
    request.m_llByteCount = length;
    request.m_bForceBackoff = length > 0;

    RESTObjectCallbackData record;
    record.m_pReadBuffer = static_cast<char*>(buffer);
    record.m_llBufferSize = length;
    record.m_pDownloadFile = file.get();
    bytesRead = 0;
    const bool read = SendRequest(request, &record);
    if (read) {
        bytesRead = record.m_llBytesStored;
        m_llTotalReadBytes.fetch_add(bytesRead);
    }
    return read;
}

bool DZRFMSDataLakeGen2::GetRemoteFileInfo(const std::string& name, DZRFInfo& info)
{
    RequestInfo request = PathRequest(DZRF_HTTP_HEAD, GetResourceName(name), name.empty() ? kFileSystemQuery : "");
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    info.m_sName = AddConnector(m_sRootFolder, name, "/");
    info.m_llSize = record.m_llContentLength;
    info.m_llModifiedTime = record.m_llLastModified;
    info.m_sETag = record.m_sETag;
    info.m_sContentType = record.m_sContentType;
    info.m_StandardHeaderMap = record.m_mapStandardHeaders;
    // What the service says of a path (x-ms-resource-type, x-ms-properties, x-ms-owner ...) is
    // kept under its header name, so that a record read from one path can be written to another.
    for (const auto& [header, value] : record.m_mapMetaData)
        if (!value.empty() && header != "version")
            info.m_MetaDataMap["x-ms-" + header] = value;
    return true;
}

bool DZRFMSDataLakeGen2::GetRemoteDirectoryInfo(const std::string& path, DZRFInfo& info)
{
    if (!GetRemoteFileInfo(path, info))
        return false;
    GetRemoteFileExtraInfo(path, info);
    return true;
}

bool DZRFMSDataLakeGen2::SetRemoteFolderInfo(const std::string& path, const DZRFInfo& info)
{
    if (!SetRemoteFileInfo(path, info))
        return false;
    return m_bRootFolderInFileName ? SetRemoteFileExtraInfo(path, info) : true;
}

bool DZRFMSDataLakeGen2::GetRemoteFolderInfo(const std::string& path, unsigned long long& count,
                                             unsigned long long& totalSize, std::vector<std::string>* names)
{
    std::vector<DZRFInfo> files;
    std::vector<std::string> folderNames;
    bool truncated = false;
    std::string marker;
    const bool listed = GetCloudRemoteFileList(path, true, files, folderNames, false, 0, truncated, marker);
    count = files.size();
    totalSize = 0;
    std::string root;
    std::string rest;
    for (const DZRFInfo& file : files) {
        totalSize += static_cast<unsigned long long>(file.m_llSize);
        if (names != nullptr) {
            GetRootFolderForRemoteHost(file.m_sName, root, rest);
            names->push_back(rest);
        }
    }
    return listed;
}
