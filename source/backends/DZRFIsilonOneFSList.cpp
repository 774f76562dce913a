// OneFS listings: pages with resume tokens (of the cluster's page size unless the caller gives a
// count), the SMB shares as root folders, and folder totals by the space-usage query with a
// recursive listing as its fallback. The cluster lists a namespace name in the form it stores,
// encoded once (see GetResourceName); the caller gets the name it wrote.

#include "DZRemoteFile/DZRFIsilonOneFS.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

// A missing key counts as 0, and so does a negative value: cast to unsigned, -1 would otherwise
// turn into a huge number and spoil the sums.
uint64_t UsageOf(const DZRFInfo& file, const char* key)
{
    const auto found = file.m_MetaDataMap.find(key);
    const long long value = found != file.m_MetaDataMap.end() ? StringToLongLong(found->second) : 0;
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

}  // namespace

// A flat listing without details, with limit 1000 and marker "abc", gives
// "query&detail=size,type&limit=1000&max-depth=-1&resume=abc". The marker goes in unchanged, with
// no encoding here.
std::string DZRFIsilonOneFS::ListQuery(bool details, bool flat, uint64_t limit, const std::string& marker)
{
    std::string query = details ? "query&detail=yes" : "query&detail=size,type";
    query += "&limit=" + std::to_string(limit);
    query += flat ? "&max-depth=-1" : "&max-depth=0";
    if (!marker.empty())
        query += "&resume=" + marker;
    return query;
}

// While root folders are being listed the folder argument is ignored and the shares resource is
// asked instead.
std::string DZRFIsilonOneFS::ListResource(const std::string& folder)
{
    return m_bListRootFolders ? std::string(kSharesResource) : GetResourceName(folder);
}

// Only the entry's name is decoded; the folder is already in the caller's form. Root folder "r",
// folder "a" and name "b%20c" give "r/a/b c".
std::string DZRFIsilonOneFS::ListedName(const std::string& folder, const std::string& name) const
{
    return m_sRootFolder + "/" + (folder.empty() ? std::string() : folder + "/") + PercentDecodeName(name);
}

// Fetches one page into the lists the record points to. On return an empty marker means that no
// page follows or that the request failed; the return value tells which.
bool DZRFIsilonOneFS::SendListPage(const std::string& resource, const std::string& query,
                                   RESTObjectCallbackData& record, std::string& marker)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = resource;
    request.m_sQuery = query;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    // Cleared before sending, so that a marker or truncation flag left in the record cannot pass
    // for this page's own.
    record.m_sNextMarker.clear();
    record.m_iTruncated = 0;
    bool result = SendRequest(request, &record);
    // Taken as an error because an empty marker would otherwise read as the end, and a cut-off
    // listing would look complete.
    if (result && record.m_iTruncated != 0 && record.m_sNextMarker.empty()) {
        SetErrorCode(44023, "The return list is truncated but no marker!");
        result = false;
    }
    marker = result && record.m_iTruncated != 0 ? record.m_sNextMarker : std::string();
    return result;
}

// Turns a query builder and a consumer into the page step that ReadListPages drives. Resource,
// query and take are captured by value, but the consumers passed in this file refer to locals of
// their callers, so the reader must not outlive the calling method.
DZRESTBaseRemoteFile::ListPageReader DZRFIsilonOneFS::PageReader(const std::string& resource,
                                                                 const PageQuery& query, const PageTaker& take)
{
    return [this, resource, query, take](const std::string& marker, std::string& next) {
        // Each page in lists of its own, handed on once read whole. The cluster names entries
        // within the directory listed, encoded once.
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        RESTObjectCallbackData record;
        record.m_pFileList = &files;
        record.m_pFolderNames = &folders;
        record.ListsNamesUnder("", true);
        // The reply's top element differs between the two kinds of listing, and has to be named
        // before the request is sent.
        record.ReadsDocument(resource == kSharesResource ? "shares" : "children");
        if (!SendListPage(resource, query(marker), record, next))
            return false;
        // Reached only after a good page, so a page that fails adds nothing to the caller's
        // results.
        take(files, folders);
        return true;
    };
}

bool DZRFIsilonOneFS::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                        std::vector<std::string>& names, bool flat, bool details)
{
    return GetRemoteFileList(folder, objects, names, flat, details, 0);
}

// Here maxCount sets only the limit sent with each page, not a cap on the total: no stop condition
// is passed to ReadListPages. Zero means the object's own page size.
bool DZRFIsilonOneFS::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                        std::vector<std::string>& names, bool flat, bool details,
                                        unsigned long maxCount)
{
    const uint64_t limit = maxCount != 0 ? maxCount : m_ullListPageSize;
    const auto query = [details, flat, limit](const std::string& marker) {
        return ListQuery(details, flat, limit, marker);
    };
    return ReadListPages({}, PageReader(ListResource(folder), query,
                                        [&](std::vector<DZRFInfo>& files, std::vector<std::string>& folders) {
                                            for (DZRFInfo& file : files) {
                                                // Flat listings return the decoded name alone, while
                                                // the others put root folder and folder in front.
                                                file.m_sName = flat ? PercentDecodeName(file.m_sName)
                                                                    : ListedName(folder, file.m_sName);
                                                objects.push_back(std::move(file));
                                            }
                                            // Share names come from the platform API as they are.
                                            for (const std::string& name : folders)
                                                names.push_back(m_bListRootFolders ? name
                                                                : flat             ? PercentDecodeName(name)
                                                                                   : ListedName(folder, name));
                                        }));
}

// Unlike in GetRemoteFileList, maxCount is a cap on files and folders together, over all pages of
// the call. Zero sets no cap.
bool DZRFIsilonOneFS::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                             std::vector<std::string>& names, bool details, unsigned long maxCount,
                                             bool& truncated, std::string& marker)
{
    uint64_t remaining = maxCount;
    uint64_t gathered = 0;
    const auto query = [&](const std::string& pageMarker) {
        // The last page asks only for what is still wanted. With a page size of 1000 and maxCount
        // 1500, the first page asks for 1000 and, if it comes full, the next for 500. The capture
        // is by reference so that the value updated by enough is seen.
        const uint64_t limit = remaining > 0 && remaining < m_ullListPageSize ? remaining : m_ullListPageSize;
        return ListQuery(details, flat, limit, pageMarker);
    };
    const auto take = [&](std::vector<DZRFInfo>& files, std::vector<std::string>& folders) {
        gathered += files.size() + folders.size();
        for (DZRFInfo& file : files) {
            file.m_sName = ListedName(folder, file.m_sName);
            objects.push_back(std::move(file));
        }
        for (const std::string& name : folders)
            names.push_back(ListedName(folder, name));
    };
    const auto enough = [&] {
        if (maxCount == 0)
            return false;
        // The comparison keeps the unsigned subtraction from wrapping round if a page brings more
        // entries than were asked for.
        remaining = maxCount > gathered ? maxCount - gathered : 0;
        return remaining == 0;
    };
    std::string resume;
    // On failure truncated and marker are left alone, though entries of earlier pages are already
    // in the caller's lists.
    if (!ReadListPages(marker, PageReader(ListResource(folder), query, take), enough, &resume))
        return false;
    if (maxCount != 0 && remaining == 0) {
        // The caller goes on from here with the next call.
        truncated = !resume.empty();
        marker = resume;
    }
    return true;
}

// Adds one page to running totals and resets none of them, so the caller zeroes them before the
// first page. Null pointers switch off the usage sums or the names, and a negative size counts as
// 0. Names are decoded but get no folder in front.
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
            names->push_back(PercentDecodeName(file.m_sName));
    }
}

// Resets the three size totals but not count, which the caller must zero first as
// GetRemoteFolderInfo does.
bool DZRFIsilonOneFS::GetFolderSpaceUsage(const std::string& folder, unsigned long long& count,
                                          unsigned long long& size, unsigned long long& logical,
                                          unsigned long long& physical, std::vector<std::string>* names)
{
    size = 0;
    logical = 0;
    physical = 0;
    const auto query = [this](const std::string& marker) {
        std::string text = "space_usage=1&limit=" + std::to_string(m_ullListPageSize);
        return marker.empty() ? text : text + "&resume=" + marker;
    };
    return ReadListPages({}, PageReader(GetResourceName(folder), query,
                                        [&](std::vector<DZRFInfo>& files, std::vector<std::string>&) {
                                            AddPageTotals(files, count, size, &logical, &physical, names);
                                        }));
}

// Tries the space-usage query first and falls back to listing the whole tree. The logical and
// physical sums are needed for that call only and are not passed on.
bool DZRFIsilonOneFS::GetRemoteFolderInfo(const std::string& folder, unsigned long long& count,
                                          unsigned long long& size, std::vector<std::string>* names)
{
    count = 0;
    size = 0;
    unsigned long long logical = 0;
    unsigned long long physical = 0;
    // Names are gathered apart and appended only when the query succeeds; otherwise the pages of a
    // failed query would stay in the caller's list and the fallback would add the same names
    // again.
    std::vector<std::string> usageNames;
    if (GetFolderSpaceUsage(folder, count, size, logical, physical, names != nullptr ? &usageNames : nullptr)) {
        if (names != nullptr)
            names->insert(names->end(), usageNames.begin(), usageNames.end());
        return true;
    }
    // The fallback counts from zero: the pages of the failed query are not counted twice.
    count = 0;
    size = 0;
    // Flat, so that files at every depth are counted, and without details, since the "size,type"
    // form already carries the sizes.
    const auto query = [this](const std::string& marker) { return ListQuery(false, true, m_ullListPageSize, marker); };
    // The fallback adds straight to the caller's names, so a failure midway leaves the names and
    // totals of the pages read so far.
    return ReadListPages({}, PageReader(GetResourceName(folder), query,
                                        [&](std::vector<DZRFInfo>& files, std::vector<std::string>&) {
                                            AddPageTotals(files, count, size, nullptr, nullptr, names);
                                        }));
}
