// Cloud Storage listings through the XML interface: folder listings (bounded, recursive), the
// paged listing whose marker the caller keeps, the bucket list while root folders are listed,
// the folder walk that counts (and deletes) page by page, and the choice of how a folder goes.

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>

namespace {

// The most entries the paged listing and the folder walk ask for in one page.
constexpr uint64_t kPageEntries = 1000;
// The document of a bucket's listing.
constexpr const char* kObjectListing = "ListBucketResult";

std::string PrefixPiece(const std::string& prefix)
{
    return prefix.empty() ? std::string() : "prefix=" + urlEncode(prefix);
}

std::string MarkerPiece(const std::string& marker)
{
    return marker.empty() ? std::string() : "marker=" + urlEncode(marker);
}

std::string KeysPiece(uint64_t keys)
{
    return keys == 0 ? std::string() : "max-keys=" + std::to_string(keys);
}

// The pieces of a listing query joined by "&", the empty ones left out.
std::string JoinQuery(std::initializer_list<std::string> pieces)
{
    std::string query;
    for (const std::string& piece : pieces)
        query = AddConnector(query, piece, "&");
    return query;
}

}  // namespace

RequestInfo DZRFGoogleCloud::ListRequest(const std::string& prefix, RESTObjectCallbackData& record,
                                         std::vector<DZRFInfo>& collected, std::vector<std::string>& prefixes)
{
    // While root folders are listed, the listing is the service's list of buckets.
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bBucketInPath = !m_bListRootFolders;
    record.m_pFileList = &collected;
    record.m_pFolderNames = &prefixes;
    record.ListsNamesUnder(m_bListRootFolders ? std::string() : prefix);
    record.ReadsDocument(m_bListRootFolders ? "ListAllMyBucketsResult" : kObjectListing);
    return request;
}

bool DZRFGoogleCloud::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                        std::vector<std::string>& names, bool recursive, bool details)
{
    return GetRemoteFileList(folder, objects, names, recursive, details, 0);
}

bool DZRFGoogleCloud::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                             std::vector<std::string>& names, bool details, unsigned long maxCount,
                                             bool& truncated, std::string& marker)
{
    const std::string prefix = FolderPrefix(folder);
    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    RequestInfo request = ListRequest(prefix, record, collected, folders);

    const bool bucketList = m_bListRootFolders;
    const bool listed = SendCountedListPages(
        request, record, collected, folders, maxCount, kPageEntries,
        [bucketList, flat, &prefix](const std::string& pageMarker, uint64_t keys) {
            // The list of buckets takes no query.
            return bucketList ? std::string()
                              : JoinQuery({flat ? std::string() : "delimiter=/", MarkerPiece(pageMarker),
                                           KeysPiece(keys), PrefixPiece(prefix)});
        },
        truncated, marker);
    return DeliverListing(listed, "GetCloudRemoteFileList", prefix, collected, folders, objects, names, false, details);
}

bool DZRFGoogleCloud::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                        std::vector<std::string>& names, bool recursive, bool details,
                                        unsigned long maxCount)
{
    return GetRemoteFileListOfPrefix(FolderPrefix(folder), objects, names, recursive, details, maxCount, nullptr);
}

bool DZRFGoogleCloud::GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                                std::vector<std::string>& names, bool recursive, bool details,
                                                unsigned long maxCount, std::vector<std::string>* prefixes)
{
    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    RequestInfo request = ListRequest(prefix, record, collected, folders);

    // The bound goes out unchanged on every page: whole pages are taken. The list of buckets
    // takes no query.
    const bool bucketList = m_bListRootFolders;
    const bool listed = ReadListPages(
        {},
        QueryPageReader(request, record,
                        [bucketList, maxCount, &prefix](const std::string& marker) {
                            return bucketList ? std::string()
                                              : JoinQuery({"delimiter=/", MarkerPiece(marker), KeysPiece(maxCount),
                                                           PrefixPiece(prefix)});
                        }),
        [&] { return maxCount != 0 && collected.size() + folders.size() >= maxCount; });
    return DeliverListing(listed, "GetRemoteFileList", prefix, collected, folders, objects, names, recursive, details,
                          prefixes);
}

bool DZRFGoogleCloud::DeleteRemoteFolder(const std::string& folder)
{
    // Without batch deletes (HMAC and JSON-key modes) each object goes in a request of its own.
    if (!m_bSupportBatchDelete)
        return DZRESTBaseRemoteFile::DeleteRemoteFolder(folder);
    return DeleteFolderWalking(folder,
                               [&] { return DeleteFolderByLists(folder, kObjectListing, FolderWalkQuery(folder)); });
}

bool DZRFGoogleCloud::GetRemoteFolderInfo(const std::string& folder, unsigned long long& count,
                                          unsigned long long& size, std::vector<std::string>* names)
{
    return GetRemoteFolderInfoAndDelete(folder, count, size, names, false);
}

DZRESTBaseRemoteFile::PageQuery DZRFGoogleCloud::FolderWalkQuery(const std::string& folder)
{
    return [prefix = FolderPrefix(folder)](const std::string& marker) {
        return JoinQuery({MarkerPiece(marker), KeysPiece(kPageEntries), PrefixPiece(prefix)});
    };
}

bool DZRFGoogleCloud::GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                                   unsigned long long& size, std::vector<std::string>* names,
                                                   bool deleteThem)
{
    return WalkFolderPages(kObjectListing, FolderPrefix(folder), FolderWalkQuery(folder), count, size, names,
                           deleteThem);
}
