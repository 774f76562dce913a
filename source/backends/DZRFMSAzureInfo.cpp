// Information on a blob, a share file, a share directory or the container or share itself, by
// HEAD: the reply's headers into a DZRFInfo, and on Azure Files the permission behind the
// object's permission key.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFStringUtils.h"

bool DZRFMSAzure::GetRemoteFileInfo(const std::string& name, DZRFInfo& info)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_HEAD;
    request.m_sKey = GetResourceName(name);
    if (name.empty())
        request.m_sQuery = m_bAzureFile ? "restype=share" : "restype=container";
    if (m_bAzureFile) {
        const std::string snapshot = SelectedSnapshot();
        if (!snapshot.empty())
            request.m_sQuery = AddConnector(request.m_sQuery, "sharesnapshot=" + snapshot, "&");
    }
    return HeadIntoInfo(name, request, info);
}

bool DZRFMSAzure::GetRemoteDirectoryInfo(const std::string& name, DZRFInfo& info)
{
    // A blob folder is no object of its own: only a blob of exactly that name answers.
    if (!m_bAzureFile)
        return DZRESTBaseRemoteFile::GetRemoteFileInfo(name, info);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_HEAD;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = "restype=directory";
    std::string snapshot;
    if (GetSnapshotName(snapshot) && !snapshot.empty())
        request.m_sQuery += "&sharesnapshot=" + snapshot;
    return HeadIntoInfo(name, request, info);
}

bool DZRFMSAzure::HeadIntoInfo(const std::string& name, const RequestInfo& request, DZRFInfo& info)
{
    RESTObjectCallbackData reply;
    if (!SendRequest(request, &reply))
        return false;
    FillInfoFromHead(name, reply, info);
    if (!m_bAzureFile)
        return true;
    const auto key = info.m_PropertyMap.find("file-permission-key");
    if (key == info.m_PropertyMap.end() || key->second.empty())
        return true;
    std::string permission;
    if (!GetPermission(m_sRootFolder, key->second, permission))
        return false;
    if (!permission.empty())
        info.m_PropertyMap["file-permission"] = permission;
    return true;
}
