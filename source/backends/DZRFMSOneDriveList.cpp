// Listings of folder children, paged by the complete next-link URLs the service hands out: the
// whole or bounded listings the base class asks for, the bounded one that hands its next link back
// as a marker, the folder counts that may delete what they count, and item information.

#include "DZRemoteFile/DZRFMSOneDrive.h"

namespace {

std::string Below(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

bool DZRFMSOneDrive::AtNextLink(RequestInfo& request, const std::string& link)
{
    // Another host's entries are not the folder's, and the token is not for that host.
    if (!IsOwnEndpoint(link)) {
        SetErrorCode(44023, "The next link of the listing names another host than " + GetCurrentServer() + ".");
        LogEventMessage(1, "DZRFMSOneDrive::GetRemoteFileList() - Error: " + GetLastErrorText());
        return false;
    }
    request.m_sHost = link;
    request.m_bHostFromReply = true;
    request.m_sKey.clear();
    request.m_sQuery.clear();
    return true;
}

DZRESTBaseRemoteFile::ListPageReader DZRFMSOneDrive::NextLinkPageReader(RequestInfo& request,
                                                                        RESTObjectCallbackData& record)
{
    return [this, &request, &record](const std::string& link, std::string& next) {
        if (!link.empty() && !AtNextLink(request, link))
            return false;
        if (!SendListPage(request, record))
            return false;
        next = record.m_iTruncated != 0 ? record.m_sNextMarker : std::string();
        return true;
    };
}

void DZRFMSOneDrive::DeliverChildren(const std::string& folder, const std::vector<DZRFInfo>& files,
                                    const std::vector<std::string>& folders, std::vector<DZRFInfo>& objects,
                                    std::vector<std::string>& names) const
{
    const std::string prefix = m_sRootFolder + "/" + (folder.empty() ? "" : folder + "/");
    for (DZRFInfo file : files) {
        file.m_sName = prefix + file.m_sName;
        objects.push_back(std::move(file));
    }
    for (const std::string& name : folders)
        names.push_back(prefix + name);
}

bool DZRFMSOneDrive::ListDrivesAsRootFolders(std::vector<std::string>& names)
{
    std::vector<DZRFInfo> drives;
    const bool result = GetRemoteDriveList(drives, false);
    for (const DZRFInfo& drive : drives)
        names.push_back(drive.m_sName);
    return result;
}

bool DZRFMSOneDrive::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                       std::vector<std::string>& names, bool recursive, bool details)
{
    return GetRemoteFileList(folder, objects, names, recursive, details, 0);
}

bool DZRFMSOneDrive::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                       std::vector<std::string>& names, bool recursive, bool details,
                                       unsigned long maxCount)
{
    SetErrorCode(0, GetLastErrorText());
    if (m_bListRootFolders)
        return ListDrivesAsRootFolders(names);
    if (!CheckResource())
        return false;
    const std::string resource = GetResourceName(folder);
    if (resource.empty())
        return false;

    RequestInfo request;
    request.m_sKey = resource + "/children";
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    request.m_sQuery = details ? "" : "select=name,size,folder,lastModifiedDateTime";
    if (maxCount != 0)
        request.m_sQuery += (details ? "" : "&") + std::string("$top=") + std::to_string(maxCount);
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    record.m_pFileList = &files;
    record.m_pFolderNames = &folders;
    record.ListsNamesUnder("");
    record.ReadsDocument("value");
    const bool listed = ReadListPages({}, NextLinkPageReader(request, record),
                                      [&] { return maxCount != 0 && files.size() + folders.size() >= maxCount; });

    // What the pages received brought stands, also after a failed page; but such a listing goes
    // no deeper.
    bool result = listed;
    DeliverChildren(folder, files, {}, objects, names);
    for (const std::string& name : folders) {
        DeliverChildren(folder, {}, {name}, objects, names);
        if (!recursive || !listed)
            continue;
        // A drive that lists a folder inside itself would otherwise be walked without end.
        if (!CheckWalkedFolder(Below(folder, name))) {
            result = false;
            continue;
        }
        std::vector<DZRFInfo> subObjects;
        std::vector<std::string> subNames;
        result = GetRemoteFileList(Below(folder, name), subObjects, subNames, recursive, details) && result;
        objects.insert(objects.end(), std::make_move_iterator(subObjects.begin()),
                       std::make_move_iterator(subObjects.end()));
        names.insert(names.end(), subNames.begin(), subNames.end());
    }
    return result;
}

bool DZRFMSOneDrive::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                            std::vector<std::string>& names, bool details, unsigned long maxCount,
                                            bool& truncated, std::string& marker)
{
    SetErrorCode(0, GetLastErrorText());
    if (m_bListRootFolders)
        return ListDrivesAsRootFolders(names);
    if (flat && !IsSupportFlatModeFileList()) {
        SetErrorCode(789, "DZBaseRemoteFile::GetCloudFileList - the cloud server doesn't support flat mode file list.");
        return false;
    }
    if (!CheckResource())
        return false;

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    // A marker is the next link a previous call handed back: the listing goes on there.
    if (marker.empty()) {
        const std::string resource = GetResourceName(folder);
        if (resource.empty())
            return false;
        const unsigned long limit =
            maxCount != 0 && static_cast<unsigned long>(m_llPageSize) <= maxCount ? static_cast<unsigned long>(m_llPageSize)
                                                                                 : maxCount;
        request.m_sKey = resource + "/children";
        request.m_sQuery = details ? "" : "select=name,size,lastModifiedDateTime,folder";
        if (limit != 0)
            request.m_sQuery += (details ? "" : "&") + std::string("$top=") + std::to_string(limit);
    }

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    record.m_pFileList = &files;
    record.m_pFolderNames = &folders;
    record.ListsNamesUnder("");
    record.ReadsDocument("value");
    const auto full = [&] { return maxCount != 0 && files.size() + folders.size() >= maxCount; };
    std::string resume;
    const bool result = ReadListPages(marker, NextLinkPageReader(request, record), full, &resume);
    if (result && full()) {
        truncated = !resume.empty();
        marker = resume;
    }
    DeliverChildren(folder, files, folders, objects, names);
    return result;
}

bool DZRFMSOneDrive::GetRemoteFolderInfo(const std::string& folder, unsigned long long& count,
                                         unsigned long long& size, std::vector<std::string>* names)
{
    return GetRemoteFolderInfoAndDelete(folder, count, size, names, false);
}

bool DZRFMSOneDrive::GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                                  unsigned long long& size, std::vector<std::string>* names,
                                                  bool deleteObjects)
{
    if (!CheckResource())
        return false;
    count = 0;
    size = 0;
    const std::string resource = GetResourceName(folder);
    if (resource.empty())
        return false;

    RequestInfo request;
    request.m_sKey = resource + "/children";
    request.m_sQuery = "select=name,size,folder";
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    record.m_pFileList = &files;
    record.m_pFolderNames = &folders;
    record.ListsNamesUnder("");
    record.ReadsDocument("value");
    // Each page's files by their names below the root folder; its folders gather for the walk.
    const ListPageReader readPage = NextLinkPageReader(request, record);
    const bool walked = WalkPages(
        [&](const std::string& link, std::string& next) {
            if (!readPage(link, next))
                return false;
            for (DZRFInfo& file : files)
                file.m_sName = Below(folder, file.m_sName);
            return true;
        },
        FolderPrefix(folder), files, count, size, names, deleteObjects);
    // A page that could not be read leaves the folder's contents unknown: no walk below it.
    if (!walked)
        return false;

    for (const std::string& name : folders) {
        unsigned long long subCount = 0;
        unsigned long long subSize = 0;
        if (!CheckWalkedFolder(Below(folder, name)) ||
            !GetRemoteFolderInfoAndDelete(Below(folder, name), subCount, subSize, names, deleteObjects))
            return false;
        count += subCount;
        size += subSize;
    }
    // The drive's root item itself is never deleted.
    if (deleteObjects && !folder.empty())
        return DeleteRemoteFile(folder);
    return true;
}

bool DZRFMSOneDrive::GetRemoteFileInfo(const std::string& name, DZRFInfo& info)
{
    if (!CheckResource())
        return false;
    RequestInfo request;
    request.m_sKey = GetResourceName(name);
    if (request.m_sKey.empty())
        return false;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    info.m_sName = m_sRootFolder + "/" + name;
    info.m_llSize = record.m_llContentLength;
    info.m_llModifiedTime = record.m_llLastModified;
    info.m_sETag = record.m_sETag;
    info.m_sContentType = record.m_sContentType;
    info.m_StandardHeaderMap = record.m_mapStandardHeaders;
    info.m_MetaDataMap["id"] = record.MetaDataValue("id");
    info.m_MetaDataMap["directory"] = record.MetaDataValue("directory");
    return true;
}
