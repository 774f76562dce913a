// Oracle listings: the folder listing (one level, bounded or not, optionally recursive), the
// paged listing whose marker the caller keeps, the bucket list of the compartment that both give
// while the base lists root folders, and the walk of every object under a folder that counts
// (and, for the deletes, removes) them page by page.

#include "DZRemoteFile/DZRFOracleBMCS.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <set>

namespace {

constexpr const char* kObjectFields = "fields=name,size,timeCreated";
constexpr uint64_t kCloudPageLimit = 1000;
// The member of a bucket's listing that holds its objects.
constexpr const char* kObjectsDocument = "objects";

std::string Enc(const std::string& text)
{
    return urlEncodeUseSafeChar(text, "-_.~");
}

std::string PrefixPiece(const std::string& prefix)
{
    return "prefix=" + Enc(prefix);
}

}  // namespace

RequestInfo DZRFOracleBMCS::ListRequest(const std::string& prefix, RESTObjectCallbackData& record,
                                        std::vector<DZRFInfo>& collected, std::vector<std::string>* folders)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = !m_bListRootFolders;
    request.m_sKey = m_bListRootFolders ? "b/" : "o";
    record.m_pFileList = &collected;
    record.m_pFolderNames = folders;
    record.ListsNamesUnder(m_bListRootFolders ? std::string() : prefix);
    // A bucket list is an array, read under the name of its member.
    record.ReadsDocument(m_bListRootFolders ? "ListBucketResult" : kObjectsDocument);
    return request;
}

bool DZRFOracleBMCS::SendListPage(RequestInfo& request, RESTObjectCallbackData& record)
{
    record.m_mapMetaData.clear();
    if (!DZRESTBaseRemoteFile::SendListPage(request, record))
        return false;
    // Bucket pages go on by the "opc-next-page" header; a name of the page says nothing there.
    if (m_bListRootFolders) {
        record.m_sNextMarker = record.MetaDataValue("next-page");
        record.m_iTruncated = record.m_sNextMarker.empty() ? 0 : 1;
    }
    return true;
}

std::string DZRFOracleBMCS::BucketListQuery(const std::string& page)
{
    const std::string query = "compartmentId=" + GetCompartmentId();
    return page.empty() ? query : query + "&page=" + Enc(page);
}

bool DZRFOracleBMCS::FinishListing(bool listed, const char* operation, const std::string& prefix,
                                   const std::vector<DZRFInfo>& collected, const std::vector<std::string>& folders,
                                   const std::string& marker, std::vector<DZRFInfo>& objects,
                                   std::vector<std::string>& names, bool recursive, bool details,
                                   std::vector<std::string>* prefixes)
{
    // A page may repeat the entry the previous one ended with; buckets are names of their own.
    std::set<std::string> taken;
    std::vector<DZRFInfo> unique;
    for (const DZRFInfo& info : collected) {
        if (!taken.insert(info.m_sName).second)
            continue;
        if (m_bListRootFolders)
            names.push_back(info.m_sName);
        else
            unique.push_back(info);
    }

    // A folder the previous page of a paged listing ended in was returned there already.
    std::set<std::string> shown;
    if (!marker.empty()) {
        std::string folder;
        std::string name;
        GetFileName(marker, folder, name);
        shown.insert(marker);
        shown.insert(folder);
    }
    // The list handler took the one "/" that ends each prefix off already: what is left is the
    // folder's path, "a/" for the prefix "a//".
    std::vector<std::string> unshown;
    for (const std::string& folder : folders)
        if (!shown.contains(folder))
            unshown.push_back(folder);
    return DeliverListing(listed, operation, prefix, unique, unshown, objects, names, recursive, details, prefixes);
}

bool DZRFOracleBMCS::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                       std::vector<std::string>& names, bool recursive, bool details)
{
    return GetRemoteFileList(folder, objects, names, recursive, details, 0);
}

bool DZRFOracleBMCS::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                       std::vector<std::string>& names, bool recursive, bool details,
                                       unsigned long maxCount)
{
    return GetRemoteFileListOfPrefix(FolderPrefix(folder), objects, names, recursive, details, maxCount, nullptr);
}

bool DZRFOracleBMCS::GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                               std::vector<std::string>& names, bool recursive, bool details,
                                               unsigned long maxCount, std::vector<std::string>* prefixes)
{
    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    RequestInfo request = ListRequest(prefix, record, collected, &folders);
    const auto query = [&](const std::string& marker) {
        if (m_bListRootFolders)
            return BucketListQuery(marker);
        // The same bound on every page: more entries than asked for may come back.
        std::string text = "delimiter=%2F";
        if (!marker.empty())
            text += "&start=" + Enc(marker);
        if (maxCount != 0)
            text += "&limit=" + std::to_string(maxCount);
        if (!prefix.empty())
            text += "&" + PrefixPiece(prefix);
        return text + "&" + kObjectFields;
    };
    // A count bounds objects and folders, never the bucket names.
    const bool listed = ReadListPages({}, QueryPageReader(request, record, query), [&] {
        return !m_bListRootFolders && maxCount != 0 && collected.size() + folders.size() >= maxCount;
    });
    return FinishListing(listed, "GetRemoteFileList", prefix, collected, folders, "", objects, names, recursive,
                         details, prefixes);
}

bool DZRFOracleBMCS::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                            std::vector<std::string>& names, bool details, unsigned long maxCount,
                                            bool& truncated, std::string& marker)
{
    const std::string markerPassed = marker;
    const std::string prefix = FolderPrefix(folder);
    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    RequestInfo request = ListRequest(prefix, record, collected, &folders);
    const auto query = [&](const std::string& pageMarker, uint64_t keys) {
        if (m_bListRootFolders)
            return BucketListQuery(pageMarker);
        std::string text = flat ? "" : "delimiter=%2F";
        if (!pageMarker.empty())
            text = AddConnector(text, "start=" + Enc(pageMarker), "&");
        if (keys != 0)
            text = AddConnector(text, "limit=" + std::to_string(keys), "&");
        if (!prefix.empty())
            text = AddConnector(text, PrefixPiece(prefix), "&");
        return AddConnector(text, kObjectFields, "&");
    };
    const bool listed = SendCountedListPages(request, record, collected, folders, maxCount, kCloudPageLimit, query,
                                             truncated, marker);
    return FinishListing(listed, "GetCloudRemoteFileList", prefix, collected, folders, markerPassed, objects, names,
                         false, details);
}

bool DZRFOracleBMCS::GetRemoteFolderInfo(const std::string& folder, unsigned long long& count,
                                         unsigned long long& size, std::vector<std::string>* names)
{
    return GetRemoteFolderInfoAndDelete(folder, count, size, names, false);
}

bool DZRFOracleBMCS::GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                                  unsigned long long& size, std::vector<std::string>* names,
                                                  bool deleteObjects)
{
    const std::string prefix = FolderPrefix(folder);
    std::vector<DZRFInfo> unused;
    RESTObjectCallbackData record;
    RequestInfo request = ListRequest(prefix, record, unused, nullptr);
    request.m_bBucketInPath = true;
    request.m_sKey = "o";
    // No delimiter: every object under the folder, at any depth.
    const std::string limit = "limit=" + std::to_string(m_llPageSize);
    const auto query = [&prefix, &limit](const std::string& marker) {
        std::string text = marker.empty() ? limit : "start=" + Enc(marker) + "&" + limit;
        if (!prefix.empty())
            text += "&" + PrefixPiece(prefix);
        return text + "&fields=name,size";
    };
    return WalkFolderPages(kObjectsDocument, prefix, query, count, size, names, deleteObjects, &request);
}
