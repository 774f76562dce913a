// OneFS listings: pages with resume tokens (of the cluster's page size unless the caller gives a
// count), the SMB shares as root folders, and folder totals by the space-usage query with a
// recursive listing as its fallback.

#include "DZRemoteFile/DZRFIsilonOneFS.h"

#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

uint64_t UsageOf(const DZRFInfo& file, const char* key)
{
    const auto found = file.m_MetaDataMap.find(key);
    const long long value = found != file.m_MetaDataMap.end() ? StringToLongLong(found->second) : 0;
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

}  // namespace

std::string DZRFIsilonOneFS::ListQuery(bool details, bool flat, uint64_t limit, const std::string& marker)
{
    std::string query = details ? "query&detail=yes" : "query&detail=size,type";
    query += "&limit=" + std::to_string(limit);
    query += flat ? "&max-depth=-1" : "&max-depth=0";
    if (!marker.empty())
        query += "&resume=" + marker;
    return query;
}

std::string DZRFIsilonOneFS::ListResource(const std::string& folder)
{
    return m_bListRootFolders ? std::string(kSharesResource) : GetResourceName(folder);
}

std::string DZRFIsilonOneFS::ListedName(const std::string& folder, const std::string& name) const
{
    return m_sRootFolder + "/" + (folder.empty() ? std::string() : folder + "/") + name;
}

bool DZRFIsilonOneFS::SendListPage(const std::string& resource, const std::string& query,
                                   RESTObjectCallbackData& record, std::string& marker)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = resource;
    request.m_sQuery = query;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    record.m_sNextMarker.clear();
    record.m_iTruncated = 0;
    bool result = SendRequest(request, &record);
    if (result && record.m_iTruncated != 0 && record.m_sNextMarker.empty()) {
        SetErrorCode(44023, "The return list is truncated but no marker!");
        result = false;
    }
    marker = result && record.m_iTruncated != 0 ? record.m_sNextMarker : std::string();
    return result;
}

bool DZRFIsilonOneFS::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                        std::vector<std::string>& names, bool flat, bool details)
{
    return GetRemoteFileList(folder, objects, names, flat, details, 0);
}

bool DZRFIsilonOneFS::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                        std::vector<std::string>& names, bool flat, bool details,
                                        unsigned long maxCount)
{
    const uint64_t limit = maxCount != 0 ? maxCount : m_ullListPageSize;
    const std::string resource = ListResource(folder);
    std::string marker;
    bool result = true;
    do {
        // Each page in lists of its own: a repeated attempt of a page lists it anew.
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        RESTObjectCallbackData record;
        record.m_pFileList = &files;
        record.m_pFolderNames = &folders;
        result = SendListPage(resource, ListQuery(details, flat, limit, marker), record, marker);
        for (DZRFInfo& file : files) {
            if (!flat)
                file.m_sName = ListedName(folder, file.m_sName);
            objects.push_back(std::move(file));
        }
        for (const std::string& name : folders)
            names.push_back(m_bListRootFolders || flat ? name : ListedName(folder, name));
    } while (result && !marker.empty());
    return result;
}

bool DZRFIsilonOneFS::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                             std::vector<std::string>& names, bool details, unsigned long maxCount,
                                             bool& truncated, std::string& marker)
{
    const std::string resource = ListResource(folder);
    uint64_t remaining = maxCount;
    uint64_t gathered = 0;
    std::string resume = marker;
    bool result = true;
    do {
        const uint64_t limit = remaining > 0 && remaining < m_ullListPageSize ? remaining : m_ullListPageSize;
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        RESTObjectCallbackData record;
        record.m_pFileList = &files;
        record.m_pFolderNames = &folders;
        result = SendListPage(resource, ListQuery(details, flat, limit, resume), record, resume);
        gathered += files.size() + folders.size();
        for (DZRFInfo& file : files) {
            file.m_sName = ListedName(folder, file.m_sName);
            objects.push_back(std::move(file));
        }
        for (const std::string& name : folders)
            names.push_back(ListedName(folder, name));
        if (result && maxCount != 0) {
            remaining = maxCount > gathered ? maxCount - gathered : 0;
            if (remaining == 0) {
                // The caller goes on from here with the next call.
                truncated = record.m_iTruncated != 0;
                marker = record.m_sNextMarker;
                break;
            }
        }
    } while (result && !resume.empty());
    return result;
}

void DZRFIsilonOneFS::AddPageTotals(const std::vector<DZRFInfo>& files, unsigned long long& count,
                                    unsigned long long& size, unsigned long long* logical,
                                    unsigned long long* physical, std::vector<std::string>* names)
{
    count += files.size();
    for (const DZRFInfo& file : files) {
        size += file.m_llSize > 0 ? static_cast<unsigned long long>(file.m_llSize) : 0;
        if (logical != nullptr)
            *logical += UsageOf(file, "logical_space_usage");
        if (physical != nullptr)
            *physical += UsageOf(file, "physical_space_usage");
        if (names != nullptr)
            names->push_back(file.m_sName);
    }
}

bool DZRFIsilonOneFS::GetFolderSpaceUsage(const std::string& folder, unsigned long long& count,
                                          unsigned long long& size, unsigned long long& logical,
                                          unsigned long long& physical, std::vector<std::string>* names)
{
    size = 0;
    logical = 0;
    physical = 0;
    const std::string resource = GetResourceName(folder);
    std::string marker;
    bool result = true;
    do {
        std::vector<DZRFInfo> files;
        RESTObjectCallbackData record;
        record.m_pFileList = &files;
        std::string query = "space_usage=1&limit=" + std::to_string(m_ullListPageSize);
        if (!marker.empty())
            query += "&resume=" + marker;
        result = SendListPage(resource, query, record, marker);
        AddPageTotals(files, count, size, &logical, &physical, names);
    } while (result && !marker.empty());
    return result;
}

bool DZRFIsilonOneFS::GetRemoteFolderInfo(const std::string& folder, unsigned long long& count,
                                          unsigned long long& size, std::vector<std::string>* names)
{
    count = 0;
    size = 0;
    unsigned long long logical = 0;
    unsigned long long physical = 0;
    std::vector<std::string> usageNames;
    if (GetFolderSpaceUsage(folder, count, size, logical, physical, names != nullptr ? &usageNames : nullptr)) {
        if (names != nullptr)
            names->insert(names->end(), usageNames.begin(), usageNames.end());
        return true;
    }
    // The fallback counts from zero: the pages of the failed query are not counted twice.
    count = 0;
    size = 0;
    const std::string resource = GetResourceName(folder);
    std::string marker;
    bool result = true;
    do {
        std::vector<DZRFInfo> files;
        RESTObjectCallbackData record;
        record.m_pFileList = &files;
        result = SendListPage(resource, ListQuery(false, true, m_ullListPageSize, marker), record, marker);
        AddPageTotals(files, count, size, nullptr, nullptr, names);
    } while (result && !marker.empty());
    return result;
}
