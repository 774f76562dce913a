// Data Lake listings: one paged routine lists a directory of the file system (recursive when
// flat) or, while root folders are listed, the account's file systems; pages follow the
// continuation token the service returns in the x-ms-continuation header.

#include "DZRemoteFile/DZRFMSDataLakeGen2.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

bool DZRFMSDataLakeGen2::GetRemoteFileList(const std::string& path, std::vector<DZRFInfo>& files,
                                           std::vector<std::string>& folderNames, bool recursive, bool details)
{
    return GetRemoteFileList(path, files, folderNames, recursive, details, 0);
}

bool DZRFMSDataLakeGen2::GetRemoteFileList(const std::string& path, std::vector<DZRFInfo>& files,
                                           std::vector<std::string>& folderNames, bool recursive, bool details,
                                           unsigned long maxCount)
{
    bool truncated = false;
    std::string marker;
    return GetCloudRemoteFileList(path, recursive, files, folderNames, details, maxCount, truncated, marker);
}

bool DZRFMSDataLakeGen2::GetCloudRemoteFileList(const std::string& path, bool flat, std::vector<DZRFInfo>& files,
                                                std::vector<std::string>& folderNames, bool details,
                                                unsigned long maxCount, bool& truncated, std::string& marker)
{
    std::vector<DZRFInfo> collected;
    std::vector<std::string> prefixes;
    RESTObjectCallbackData record;
    record.m_pFileList = &collected;
    record.m_pFolderNames = &prefixes;

    const bool fileSystems = m_bListRootFolders;
    record.ListsNamesUnder(fileSystems ? std::string() : FolderPrefix(path));
    record.ReadsDocument(fileSystems ? "filesystems" : "paths");
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bJsonReply = true;
    request.m_bJsonInCallerBuffer = true;
    request.m_sKey = fileSystems ? std::string() : GetResourceName("");

    const bool listed = SendCountedListPages(
        request, record, collected, prefixes, maxCount, static_cast<uint64_t>(m_llPageSize),
        [fileSystems, flat, &path](const std::string& continuation, uint64_t entries) {
            std::string query;
            if (!continuation.empty())
                query = "continuation=" + urlEncode(continuation);
            if (!fileSystems)
                query = AddConnector(query, "directory=" + urlEncode(path), "&");
            if (entries != 0)
                query = AddConnector(query, "maxresults=" + std::to_string(entries), "&");
            if (!fileSystems)
                query = AddConnector(query, flat ? "recursive=true" : "recursive=false", "&");
            return AddConnector(query, fileSystems ? "resource=account" : "resource=filesystem", "&");
        },
        truncated, marker);

    // The file systems are also root folders by their bare names.
    std::vector<std::string> fileSystemNames;
    if (fileSystems)
        for (const DZRFInfo& info : collected)
            fileSystemNames.push_back(info.m_sName);
    const bool delivered =
        DeliverListing(listed, "GetCloudRemoteFileList", FolderPrefix(path), collected, prefixes, files, folderNames,
                       false, details);
    if (listed && !delivered)
        return false;  // the detail fetch failed
    folderNames.insert(folderNames.end(), fileSystemNames.begin(), fileSystemNames.end());
    return delivered;
}

bool DZRFMSDataLakeGen2::SendListPage(RequestInfo& request, RESTObjectCallbackData& record)
{
    record.m_sNextMarker.clear();
    record.m_iTruncated = 0;
    record.m_mapMetaData.clear();
    if (!SendRequest(request, &record))
        return false;
    // The service says there is more only by the continuation header; the list handler's guess
    // from the last key does not count.
    record.m_sNextMarker = record.MetaDataValue("continuation");
    record.m_iTruncated = record.m_sNextMarker.empty() ? 0 : 1;
    return true;
}
