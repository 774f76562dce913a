// Listings: the blobs of a container (one level by "/" or flat), the files and directories of one
// share directory (the service never descends), the account's containers or shares, page by
// page; folder totals, and the count-and-delete walk that empties a blob folder.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>

namespace {

// The service's own page maximum, asked for where the code chooses the page size.
constexpr uint64_t kListPageMax = 5000;
// The document of every listing: containers, shares, blobs, and a share directory's entries.
constexpr const char* kEnumerationDocument = "EnumerationResults";

// A name inside the listed share directory, as a path from the share's root.
std::string InDirectory(const std::string& directory, const std::string& name)
{
    return directory.empty() ? name : directory + "/" + name;
}

}  // namespace

std::string DZRFMSAzure::ListQuery(const std::string& prefix, bool delimiter, const std::string& marker,
                                   uint64_t maxResults, bool rootFolders) const
{
    std::string query = "comp=list";
    if (delimiter && !m_bAzureFile && !rootFolders)
        query += "&delimiter=/";
    if (!marker.empty())
        query += "&marker=" + urlEncode(marker);
    if (rootFolders)
        return query;
    if (maxResults != 0)
        query += "&maxresults=" + std::to_string(maxResults);
    if (!m_bAzureFile) {
        if (!prefix.empty())
            query += "&prefix=" + urlEncode(prefix);
        return query + "&restype=container";
    }
    query += "&restype=directory";
    const std::string snapshot = SelectedSnapshot();
    if (!snapshot.empty())
        query += "&sharesnapshot=" + snapshot;
    return query;
}

std::string DZRFMSAzure::ListedPrefix(const std::string& prefix, bool rootFolders) const
{
    // A share directory names its entries within it; containers are root folders.
    return m_bAzureFile || rootFolders ? std::string() : prefix;
}

RequestInfo DZRFMSAzure::ListRequest(const std::string& prefix, bool rootFolders)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    // The account's listing names no container; a share directory is the resource itself.
    request.m_bBucketInPath = !rootFolders;
    if (m_bAzureFile && !rootFolders)
        request.m_sKey = GetResourceName(FolderOfPrefix(prefix));
    return request;
}

bool DZRFMSAzure::CheckShareDirectoryName(const std::string& directory, const std::string& name)
{
    if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos)
        return CheckWalkDepth(static_cast<size_t>(std::count(directory.begin(), directory.end(), '/')) + 1);
    SetErrorCode(44023, "The listing of the share directory \"" + directory + "\" names a directory \"" + name +
                            "\" that leads back into itself.");
    return false;
}

bool DZRFMSAzure::FinishListing(bool listed, const char* operation, const std::string& prefix,
                                std::vector<DZRFInfo>& collected, std::vector<std::string>& folders,
                                std::vector<DZRFInfo>& objects, std::vector<std::string>& names, bool recursive,
                                bool details, std::vector<std::string>* prefixes)
{
    // A share directory names its entries within it: they become paths in the share.
    if (m_bAzureFile && !m_bListRootFolders) {
        const std::string directory = FolderOfPrefix(prefix);
        for (DZRFInfo& info : collected)
            info.m_sName = InDirectory(directory, info.m_sName);
        for (std::string& folder : folders) {
            if ((recursive || prefixes != nullptr) && !CheckShareDirectoryName(directory, folder))
                listed = false;
            folder = InDirectory(directory, folder);
        }
    }
    return DeliverListing(listed, operation, prefix, collected, folders, objects, names, recursive, details, prefixes);
}

bool DZRFMSAzure::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                    std::vector<std::string>& names, bool recursive, bool details)
{
    return GetRemoteFileList(folder, objects, names, recursive, details, 0);
}

bool DZRFMSAzure::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                    std::vector<std::string>& names, bool recursive, bool details,
                                    unsigned long maxCount)
{
    return GetRemoteFileListOfPrefix(FolderPrefix(folder), objects, names, recursive, details, maxCount, nullptr);
}

bool DZRFMSAzure::GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                            std::vector<std::string>& names, bool recursive, bool details,
                                            unsigned long maxCount, std::vector<std::string>* prefixes)
{
    const bool rootFolders = m_bListRootFolders;
    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    record.m_pFileList = &collected;
    record.m_pFolderNames = &folders;
    record.ListsNamesUnder(ListedPrefix(prefix, rootFolders));
    record.ReadsDocument(kEnumerationDocument);
    RequestInfo request = ListRequest(prefix, rootFolders);

    // maxCount goes out whole on every page; the listing stops at the page that reaches it.
    const bool listed = ReadListPages(
        {},
        QueryPageReader(request, record,
                        [&](const std::string& marker) { return ListQuery(prefix, true, marker, maxCount, rootFolders); }),
        [&] { return maxCount != 0 && collected.size() + folders.size() >= maxCount; });
    return FinishListing(listed, "GetRemoteFileList", prefix, collected, folders, objects, names, recursive, details,
                         prefixes);
}

bool DZRFMSAzure::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                         std::vector<std::string>& names, bool details, unsigned long maxCount,
                                         bool& truncated, std::string& marker)
{
    const bool rootFolders = m_bListRootFolders;
    const std::string prefix = FolderPrefix(folder);
    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    record.m_pFileList = &collected;
    record.m_pFolderNames = &folders;
    record.ListsNamesUnder(ListedPrefix(prefix, rootFolders));
    record.ReadsDocument(kEnumerationDocument);
    RequestInfo request = ListRequest(prefix, rootFolders);

    const bool listed = SendCountedListPages(
        request, record, collected, folders, maxCount, kListPageMax,
        [&](const std::string& pageMarker, uint64_t entries) {
            return ListQuery(prefix, !flat, pageMarker, entries, rootFolders);
        },
        truncated, marker);
    return FinishListing(listed, "GetCloudRemoteFileList", prefix, collected, folders, objects, names, false,
                         details);
}

bool DZRFMSAzure::GetRemoteFolderInfo(const std::string& folder, unsigned long long& count,
                                      unsigned long long& size, std::vector<std::string>* names)
{
    return GetRemoteFolderInfoAndDelete(folder, count, size, names, false);
}

bool DZRFMSAzure::GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                               unsigned long long& size, std::vector<std::string>* names,
                                               bool deleteObjects)
{
    count = 0;
    size = 0;
    const std::string prefix = FolderPrefix(folder);
    if (!m_bAzureFile) {
        const auto page = [&](const std::string& marker) { return ListQuery(prefix, false, marker, kListPageMax, false); };
        return WalkFolderPages(kEnumerationDocument, prefix, page, count, size, names, deleteObjects);
    }
    if (deleteObjects) {
        // A share listing names files within the listed directory, not within the share: handed
        // to a delete they would remove files of the same names at the share's root.
        SetErrorCode(789, "GetRemoteFolderInfoAndDelete() - removing is not supported on Azure Files, folder: " +
                              folder);
        return false;
    }
    // One directory per listing: its files, then each sub-directory's totals.
    std::vector<DZRFInfo> files;
    std::vector<std::string> directories;
    RESTObjectCallbackData record;
    record.m_pFileList = &files;
    record.m_pFolderNames = &directories;
    record.ListsNamesUnder(ListedPrefix(prefix, false));
    record.ReadsDocument(kEnumerationDocument);
    RequestInfo request = ListRequest(prefix, false);
    if (!ReadListPages({}, QueryPageReader(request, record, [&](const std::string& marker) {
                           return ListQuery(prefix, false, marker, kListPageMax, false);
                       })))
        return false;
    for (const DZRFInfo& info : files) {
        ++count;
        size += static_cast<unsigned long long>(std::max<int64_t>(info.m_llSize, 0));
        if (names != nullptr)
            names->push_back(info.m_sName);
    }
    for (const std::string& directory : directories) {
        unsigned long long subCount = 0;
        unsigned long long subSize = 0;
        if (!CheckShareDirectoryName(folder, directory) ||
            !GetRemoteFolderInfo(InDirectory(folder, directory), subCount, subSize, names))
            return false;
        count += subCount;
        size += subSize;
    }
    return true;
}
