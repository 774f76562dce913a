// oNest listings: one folder level page after page, a run of pages that stops at a count and
// tells where to go on, the container list, and the totals of everything below a folder. Every
// page after the first goes on after the last object or folder the one before named.

#include "DZRemoteFile/DZRFCMCCoNest.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>

namespace {

// The largest page the service is asked for in a run of pages.
constexpr unsigned long kPageSize = 1000;

std::string PrefixPart(const std::string& prefix)
{
    return prefix.empty() ? std::string() : "prefix=" + urlEncode(prefix);
}

// A listing GET of the keys under prefix in the container, or of the service itself (its
// containers) while the base lists root folders; files and folder names go to the lists given.
// The service names objects and folders after their container.
RequestInfo ListRequest(bool rootFolders, const std::string& container, const std::string& prefix,
                        RESTObjectCallbackData& record, std::vector<DZRFInfo>& files, std::vector<std::string>* folders)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bBucketInPath = !rootFolders;
    record.m_pFileList = &files;
    record.m_pFolderNames = folders;
    record.ListsNamesUnder(rootFolders ? std::string() : container + "/" + prefix);
    record.ReadsDocument(rootFolders ? "ContainerList" : "ListObjectsResult");
    return request;
}

}  // namespace

std::string DZRFCMCCoNest::MarkerPart(const std::string& marker)
{
    if (marker.empty())
        return std::string();
    // The marker is an object URI: the container, "/" and the key, where the next page starts.
    std::string container;
    std::string key;
    GetRootFolderForRemoteHost(marker, container, key);
    return "marker=" + urlEncode(key);
}

DZRESTBaseRemoteFile::ListPageReader DZRFCMCCoNest::PageReader(RequestInfo& request, RESTObjectCallbackData& record,
                                                               const PageQuery& query)
{
    return [this, &request, &record, query](const std::string& marker, std::string& next) {
        request.m_sQuery = m_bListRootFolders ? std::string() : query(marker);
        record.m_sNextMarker.clear();
        record.m_sLastPrefix.clear();
        record.m_iTruncated = 0;
        if (!SendRequest(request, &record))
            return false;
        if (record.m_iTruncated == 0 || m_bListRootFolders)
            return true;
        // The service names no next marker: the next page goes on after the page's last entry,
        // which may be a folder ("container/d/") that sorts after its last object, also when the
        // listing left that folder out.
        next = record.m_sNextMarker;
        if (!record.m_sLastPrefix.empty())
            next = std::max(next, record.m_sLastPrefix + "/");
        if (next.empty()) {
            SetErrorCode(44023, "The return list is truncated but no marker!");
            return false;
        }
        return true;
    };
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
    return GetRemoteFileListOfPrefix(FolderPrefix(folder), objects, names, recursive, details, maxCount, nullptr);
}

bool DZRFCMCCoNest::GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                              std::vector<std::string>& names, bool recursive, bool details,
                                              unsigned long maxCount, std::vector<std::string>* prefixes)
{
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    RequestInfo request = ListRequest(m_bListRootFolders, m_sRootFolder, prefix, record, files, &folders);
    const auto query = [&](const std::string& marker) {
        std::string text = "delimiter=/";
        const std::string markerPart = MarkerPart(marker);
        if (!markerPart.empty())
            text += "&" + markerPart;
        if (maxCount != 0)
            text += "&maxResults=" + std::to_string(maxCount);
        if (!prefix.empty())
            text += "&" + PrefixPart(prefix);
        return text;
    };
    const bool listed = ReadListPages({}, PageReader(request, record, query));

    objects.insert(objects.end(), files.begin(), files.end());
    if (details && !GetFileDetails(objects)) {
        LogEventMessage(1, "GetRemoteFileList() - failed to get detail info, error: " + GetLastErrorText());
        return false;
    }
    bool result = listed;
    // The service names a folder as it names its objects, after the container: what follows is
    // the prefix it listed, less the one "/" the list handler took off.
    const size_t keyStart = m_sRootFolder.size() + 1;
    for (const std::string& name : folders) {
        if (m_bListRootFolders || (!recursive && prefixes == nullptr)) {
            names.push_back(name);
            continue;
        }
        const std::string subPrefix = name.substr(std::min(keyStart, name.size())) + "/";
        if (!CheckWalkedPrefix(prefix, subPrefix)) {
            result = false;
            continue;
        }
        names.push_back(name);
        if (prefixes != nullptr)
            prefixes->push_back(subPrefix);
        if (!recursive)
            continue;
        std::vector<DZRFInfo> subObjects;
        std::vector<std::string> subNames;
        const bool subListed = GetRemoteFileListOfPrefix(subPrefix, subObjects, subNames, true, details, 0, prefixes);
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
    const std::string prefix = FolderPrefix(folder);
    RequestInfo request = ListRequest(m_bListRootFolders, m_sRootFolder, prefix, record, files, &folders);
    unsigned long remaining = maxCount;
    const auto query = [&](const std::string& pageMarker) {
        std::string text = flat ? std::string() : std::string("delimiter=/");
        text = AddConnector(text, MarkerPart(pageMarker), "&");
        if (remaining != 0)
            text = AddConnector(text, "maxResults=" + std::to_string(std::min(remaining, kPageSize)), "&");
        return AddConnector(text, PrefixPart(prefix), "&");
    };
    // Files alone count: a run stops once it holds maxCount of them.
    const auto enough = [&] {
        if (maxCount == 0 || m_bListRootFolders)
            return false;
        remaining = files.size() >= maxCount ? 0 : maxCount - static_cast<unsigned long>(files.size());
        return remaining == 0;
    };
    std::string resume;
    const bool listed = ReadListPages(m_bListRootFolders ? std::string() : marker, PageReader(request, record, query),
                                      enough, &resume);
    if (listed && maxCount != 0 && !m_bListRootFolders && remaining == 0) {
        truncated = !resume.empty();
        marker = resume;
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
    const std::string prefix = FolderPrefix(folder);
    RequestInfo request = ListRequest(false, m_sRootFolder, prefix, record, page, nullptr);
    // No delimiter: every key below the prefix.
    const auto query = [&prefix](const std::string& marker) {
        const std::string markerPart = MarkerPart(marker);
        std::string text = (markerPart.empty() ? std::string() : "&" + markerPart) + "&maxResults=" + std::to_string(kPageSize);
        return prefix.empty() ? text : text + "&" + PrefixPart(prefix);
    };
    const ListPageReader readPage = PageReader(request, record, query);
    return ReadListPages({}, [&](const std::string& marker, std::string& next) {
        page.clear();
        if (!readPage(marker, next))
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
        return true;
    });
}
