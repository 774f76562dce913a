// Containers and shares (the root folders) made, probed and deleted, and folders below them: a
// blob folder is only a name prefix, a share directory a service object of its own, removed
// depth first.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFStringUtils.h"

RequestInfo DZRFMSAzure::RootFolderRequest(int requestType)
{
    RequestInfo request;
    request.m_iRequestType = requestType;
    request.m_sKey = GetResourceName("");
    request.m_sQuery = m_bAzureFile ? "restype=share" : "restype=container";
    return request;
}

bool DZRFMSAzure::GetRootFolderStatus(const std::string& name, int& status)
{
    status = 0;
    SetRootFolderForRequests(name);
    RequestInfo request = RootFolderRequest(DZRF_HTTP_HEAD);
    const std::string snapshot = m_bAzureFile ? SelectedSnapshot() : std::string();
    if (!snapshot.empty())
        request.m_sQuery += "&sharesnapshot=" + snapshot;
    RESTObjectCallbackData record;
    if (SendRequest(request, &record)) {
        status = 1;
        return true;
    }
    const unsigned long code = GetLastErrorCode();
    if (code == 44107 || code == 1005) {
        status = 2;
        return true;
    }
    if (code == 44040) {
        status = 3;
        return true;
    }
    LogEventMessage(1, "GetRootFolderStatus() - Error: " + GetLastErrorText());
    return false;
}

bool DZRFMSAzure::CreateRootFolder(const std::string& name)
{
    return CreateRootFolderWith(name, nullptr);
}

bool DZRFMSAzure::CreateRootFolder(const std::string& name, const DZRFInfo& info)
{
    return CreateRootFolderWith(name, &info);
}

bool DZRFMSAzure::CreateRootFolderWith(const std::string& name, const DZRFInfo* info)
{
    if (!CheckNewRootFolder(name))
        return false;
    SetRootFolderForRequests(name);
    RequestInfo request = RootFolderRequest(DZRF_HTTP_PUT);
    if (info != nullptr) {
        std::string headers;
        const std::string quota = m_bAzureFile ? MapValue(info->m_PropertyMap, "share-quota") : std::string();
        if (!quota.empty() && !HasLineBreak(quota))
            headers = "x-ms-share-quota: " + quota;
        for (const auto& [key, value] : info->m_MetaDataMap)
            headers = AddConnector(headers, MetadataHeaderLine(key, value), "\n");
        request.m_sExtraHeaders = headers;
    }
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    if (info == nullptr)
        return true;
    // The new root folder gets the record's access policy.
    SetRootFolderForRequests(name);
    Init();
    return SetRemoteFileExtraInfo("", *info);
}

bool DZRFMSAzure::DeleteRootFolder(const std::string& name)
{
    SetRootFolderForRequests(name);
    RESTObjectCallbackData record;
    return SendRequest(RootFolderRequest(DZRF_HTTP_DELETE), &record);
}

bool DZRFMSAzure::CreateRemoteFolderWithInfo(const std::string& name, const DZRFInfo& info)
{
    if (name.empty())
        return CreateRootFolder(m_sRootFolder, info);
    if (!m_bAzureFile)
        return true;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = "restype=directory";
    std::string headers = AddConnector(DZRESTBaseRemoteFile::GetMetaDataHeader(GetCurrentStorageClass()),
                                       GetAzureFileHeader(false, m_oFileExtraInfo), "\n");
    SetAzureFileRequiredHeader(true, headers);
    request.m_sExtraHeaders = headers;
    RESTObjectCallbackData record;
    if (SendRequest(request, &record))
        return true;
    if (GetLastErrorCode() != 44158)
        return false;
    SetErrorCode(0, "");
    return true;
}

bool DZRFMSAzure::DeleteRemoteFolder(const std::string& name)
{
    if (!m_bAzureFile) {
        unsigned long long count = 0;
        unsigned long long size = 0;
        return GetRemoteFolderInfoAndDelete(name, count, size, nullptr, true);
    }
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    if (!GetRemoteFileList(name, files, folders, false, false)) {
        if (!IsItemNotFound(GetLastErrorCode()))
            return false;
        SetErrorCode(0, "");
        return true;
    }
    // Children first: the service deletes only an empty directory.
    bool result = true;
    std::string root;
    std::string path;
    for (const std::string& folder : folders) {
        GetRootFolderForRemoteHost(folder, root, path);
        result = DeleteRemoteFolder(path) && result;
    }
    for (const DZRFInfo& file : files) {
        GetRootFolderForRemoteHost(file.m_sName, root, path);
        result = DeleteRemoteFile(path) && result;
    }
    if (!result || name.empty())
        return result;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_DELETE;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = "restype=directory";
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}
