// oNest listings: one folder level page after page, a run of pages that stops at a count and
// tells where to go on, the container list, and the totals of everything below a folder. Every
// page after the first goes on after the key of the last object the one before named.

#include "DZRemoteFile/DZRFCMCCoNest.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>

namespace {

// The largest page the service is asked for in a run of pages.
constexpr unsigned long kPageSize = 1000;

std::string PrefixPart(const std::string& folder)
{
    return folder.empty() ? std::string() : "prefix=" + urlEncode(folder) + "/";
}

// A listing GET of the container, or of the service itself (its containers) while the base
// lists root folders; files and folder names go to the lists given.
RequestInfo ListRequest(bool rootFolders, RESTObjectCallbackData& record, std::vector<DZRFInfo>& files,
                        std::vector<std::string>* folders)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bBucketInPath = !rootFolders;
    record.m_pFileList = &files;
    record.m_pFolderNames = folders;
    return request;
}

}  // namespace

std::string DZRFCMCCoNest::MarkerPart(const RESTObjectCallbackData& record)
{
    if (record.m_sNextMarker.empty())
        return std::string();
    // The marker is an object URI: the container, "/" and the key, where the next page starts.
    std::string container;
    std::string key;
    GetRootFolderForRemoteHost(record.m_sNextMarker, container, key);
    return "marker=" + urlEncode(key);
}

bool DZRFCMCCoNest::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                      std::vector<std::string>& names, bool recursive, bool details)
{
    return GetRemoteFileList(folder, objects, names, recursive, details, 0);
}

bool DZRFCMCCoNest::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                      std::vector<std::string>& names, bool recursive, bool details,
                                      unsigned long maxCount)
{
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    RequestInfo request = ListRequest(m_bListRootFolders, record, files, &folders);
    bool listed = true;
    do {
        if (!m_bListRootFolders) {
            const std::string marker = MarkerPart(record);
            request.m_sQuery = "delimiter=/";
            if (!marker.empty())
                request.m_sQuery += "&" + marker;
            if (maxCount != 0)
                request.m_sQuery += "&maxResults=" + std::to_string(maxCount);
            if (!folder.empty())
                request.m_sQuery += "&" + PrefixPart(folder);
        }
        listed = SendListPage(request, record);
    } while (listed && record.m_iTruncated != 0);

    objects.insert(objects.end(), files.begin(), files.end());
    if (details && !GetFileDetails(objects)) {
        LogEventMessage(1, "GetRemoteFileList() - failed to get detail info, error: " + GetLastErrorText());
        return false;
    }
    bool result = listed;
    for (const std::string& name : folders) {
        names.push_back(name);
        if (!recursive)
            continue;
        // The service names a folder as it names its objects: after the container.
        std::string container;
        std::string below;
        GetRootFolderForRemoteHost(name, container, below);
        std::vector<DZRFInfo> subObjects;
        std::vector<std::string> subNames;
        const bool subListed = GetRemoteFileList(below, subObjects, subNames, true, details);
        objects.insert(objects.end(), subObjects.begin(), subObjects.end());
        names.insert(names.end(), subNames.begin(), subNames.end());
        result = subListed && result;
    }
    return result;
}

bool DZRFCMCCoNest::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                           std::vector<std::string>& names, bool details, unsigned long maxCount,
                                           bool& truncated, std::string& marker)
{
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    RequestInfo request = ListRequest(m_bListRootFolders, record, files, &folders);
    record.m_sNextMarker = marker;
    unsigned long remaining = maxCount;
    bool listed = true;
    for (;;) {
        if (!m_bListRootFolders) {
            std::string query = flat ? std::string() : std::string("delimiter=/");
            query = AddConnector(query, MarkerPart(record), "&");
            if (remaining != 0)
                query = AddConnector(query, "maxResults=" + std::to_string(std::min(remaining, kPageSize)), "&");
            request.m_sQuery = AddConnector(query, PrefixPart(folder), "&");
        }
        listed = SendListPage(request, record);
        if (!listed || m_bListRootFolders)
            break;
        if (maxCount != 0) {
            remaining = files.size() >= maxCount ? 0 : maxCount - static_cast<unsigned long>(files.size());
            if (remaining == 0) {
                truncated = record.m_iTruncated != 0;
                marker = record.m_sNextMarker;
                break;
            }
        }
        if (record.m_iTruncated == 0)
            break;
    }

    objects.insert(objects.end(), files.begin(), files.end());
    if (details && !GetFileDetails(objects)) {
        LogEventMessage(1, "GetCloudRemoteFileList() - failed to get detail info, error: " + GetLastErrorText());
        return false;
    }
    names.insert(names.end(), folders.begin(), folders.end());
    return listed;
}

bool DZRFCMCCoNest::GetRemoteFolderInfo(const std::string& folder, unsigned long long& count,
                                        unsigned long long& size, std::vector<std::string>* names)
{
    count = 0;
    size = 0;
    std::vector<DZRFInfo> page;
    RESTObjectCallbackData record;
    RequestInfo request = ListRequest(false, record, page, nullptr);
    do {
        // No delimiter: every key below the prefix.
        const std::string marker = MarkerPart(record);
        request.m_sQuery = (marker.empty() ? std::string() : "&" + marker) + "&maxResults=" + std::to_string(kPageSize);
        if (!folder.empty())
            request.m_sQuery += "&" + PrefixPart(folder);
        page.clear();
        if (!SendListPage(request, record))
            return false;
        count += page.size();
        for (const DZRFInfo& file : page) {
            size += static_cast<unsigned long long>(file.m_llSize);
            if (names != nullptr) {
                std::string container;
                std::string key;
                GetRootFolderForRemoteHost(file.m_sName, container, key);
                names->push_back(key);
            }
        }
    } while (record.m_iTruncated != 0);
    return true;
}
