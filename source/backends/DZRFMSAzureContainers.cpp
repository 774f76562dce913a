// Containers and shares (the root folders) made, probed and deleted, and folders below them: a
// blob folder is only a name prefix, a share directory a service object of its own, made below
// its parents and removed depth first.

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
    return CreateShareDirectory(name, AddConnector(DZRESTBaseRemoteFile::GetMetaDataHeader(GetCurrentStorageClass()),
                                                   GetAzureFileHeader(false, m_oFileExtraInfo), "\n"));
}

bool DZRFMSAzure::CreateShareDirectory(const std::string& name, std::string headers)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = "restype=directory";
    SetAzureFileRequiredHeader(true, headers);
    request.m_sExtraHeaders = headers;
    RESTObjectCallbackData record;
    if (SendMakingParents(name, request, record, true))
        return true;
    if (GetLastErrorCode() != 44158)
        return false;
    SetErrorCode(0, "");
    return true;
}

bool DZRFMSAzure::CreateParentDirectories(const std::string& name)
{
    // Addressed without a root folder, a name starts with its share, which is no directory.
    const size_t share = m_bRootFolderInFileName ? name.find('/') : std::string::npos;
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash == share)
        return false;
    return CreateShareDirectory(name.substr(0, slash), "");
}

bool DZRFMSAzure::SendMakingParents(const std::string& name, const RequestInfo& request,
                                    RESTObjectCallbackData& record, bool retry)
{
    if (SendRequestRetry(request, &record, retry))
        return true;
    if (!m_bAzureFile || GetLastErrorCode() != 750)
        return false;
    // The parents' own failure is the one to report.
    return CreateParentDirectories(name) && SendRequestRetry(request, &record, retry);
}

bool DZRFMSAzure::DeleteRemoteFolder(const std::string& name)
{
    return DeleteFolderWalking(name, [&] {
        if (!m_bAzureFile) {
            unsigned long long count = 0;
            unsigned long long size = 0;
            return GetRemoteFolderInfoAndDelete(name, count, size, nullptr, true);
        }
        const std::string prefix = FolderPrefix(name);
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        std::vector<std::string> prefixes;
        if (!GetRemoteFileListOfPrefix(prefix, files, folders, false, false, 0, &prefixes)) {
            if (!IsItemNotFound(GetLastErrorCode()))
                return false;
            SetErrorCode(0, "");
            return true;
        }
        // Children first: the service deletes only an empty directory.
        const bool result = DeleteListedLevel(prefix, files, prefixes);
        if (!result || name.empty())
            return result;
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_DELETE;
        request.m_sKey = GetResourceName(name);
        request.m_sQuery = "restype=directory";
        RESTObjectCallbackData record;
        return SendRequest(request, &record);
    });
}
