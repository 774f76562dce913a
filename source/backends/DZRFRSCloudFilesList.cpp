// Swift listings: the complete listing of a folder (one level or recursive), the bounded page
// run a caller resumes with a marker, and the account listing of the containers while root
// folders are listed. Pages of up to 10000 names follow each other by marker until one comes
// back empty. Segment objects are part of their file, not entries of their own.

#include "DZRemoteFile/DZRFRSCloudFiles.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>
#include <set>

namespace {

// The query of a container listing: the names under prefix, one level unless flat.
std::string ListQuery(const std::string& prefix, bool flat)
{
    const std::string piece = prefix.empty() ? std::string() : "prefix=" + urlEncode(prefix);
    return AddConnector(piece, flat ? std::string() : std::string("delimiter=/"), "&");
}

// A page whose last object sorts after its last sub-directory continues after that object. The
// service names a sub-directory with its "/", and so must the comparison: "d.txt" sorts before
// "d/", and resuming after it would list "d/" a second time. A name the listing left out may
// have ended the page: the marker never goes back before it.
void ContinueAfterLastObject(const std::vector<DZRFInfo>& objects, const std::vector<std::string>& folders,
                             std::string& nextMarker)
{
    if (nextMarker.empty() || objects.empty())
        return;
    const std::string& lastObject = objects.back().m_sName;
    if (lastObject > (folders.empty() ? std::string() : folders.back() + "/") && lastObject > nextMarker)
        nextMarker = lastObject;
}

}  // namespace

bool DZRFRSCloudFiles::SendListPage(const std::string& query, unsigned long pageSize, const std::string& marker,
                                    RESTObjectCallbackData& record)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = m_bListRootFolders ? std::string() : GetResourceName("");
    request.m_sQuery = m_bListRootFolders ? std::string() : query;
    request.m_sSubResource = "format=xml&limit=" + std::to_string(pageSize);
    if (!marker.empty())
        request.m_sSubResource += "&marker=" + urlEncode(marker);
    record.m_sNextMarker.clear();
    return SendRequest(request, &record);
}

DZRESTBaseRemoteFile::ListPageReader DZRFRSCloudFiles::ListingPageReader(const std::string& query,
                                                                        std::function<unsigned long()> pageSize,
                                                                        RESTObjectCallbackData& record,
                                                                        bool afterLastObject)
{
    return [this, query, pageSize, &record, afterLastObject](const std::string& marker, std::string& next) {
        if (!SendListPage(query, pageSize(), marker, record))
            return false;
        next = record.m_sNextMarker;
        if (afterLastObject)
            ContinueAfterLastObject(*record.m_pFileList, *record.m_pFolderNames, next);
        return true;
    };
}

bool DZRFRSCloudFiles::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                         std::vector<std::string>& names, bool recursive, bool details)
{
    return GetRemoteFileList(folder, objects, names, recursive, details, 0);
}

bool DZRFRSCloudFiles::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                         std::vector<std::string>& names, bool recursive, bool details,
                                         unsigned long maxCount)
{
    return GetRemoteFileListOfPrefix(FolderPrefix(folder), objects, names, recursive, details, maxCount, nullptr);
}

bool DZRFRSCloudFiles::GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                                 std::vector<std::string>& names, bool recursive, bool details,
                                                 unsigned long maxCount, std::vector<std::string>* prefixes)
{
    return ListFolder(prefix, objects, names, recursive, details, maxCount, false, prefixes);
}

bool DZRFRSCloudFiles::ListFolder(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                  std::vector<std::string>& names, bool recursive, bool details,
                                  unsigned long maxCount, bool withSegments, std::vector<std::string>* prefixes,
                                  bool flat)
{
    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    record.m_pFileList = &collected;
    record.m_pFolderNames = &folders;
    record.ListsNamesUnder(m_bListRootFolders ? std::string() : prefix);
    record.ReadsDocument(m_bListRootFolders ? "account" : "container");
    const unsigned long pageSize = maxCount != 0 ? maxCount : kNamesPerRequest;
    bool result = ReadListPages({}, ListingPageReader(ListQuery(prefix, flat), [pageSize] { return pageSize; }, record, !flat),
                                [&] { return maxCount != 0 && collected.size() + folders.size() >= maxCount; });

    std::vector<std::string> added;
    if (!DeliverListing(collected, folders, details, withSegments, "GetRemoteFileList", objects, names, added))
        return false;
    if (m_bListRootFolders || (!recursive && prefixes == nullptr))
        return result;
    // The reader took the one "/" off the end of a sub-directory's name: the prefix listed is
    // that name and "/", and the walk goes on there, also where the name is empty (keys that
    // begin with "/") or ends in "/" (keys with "//").
    std::vector<std::string> walkable;
    for (const std::string& name : added) {
        const std::string subPrefix = name + "/";
        if (prefixes != nullptr)
            prefixes->push_back(subPrefix);
        if (CheckWalkedPrefix(prefix, subPrefix))
            walkable.push_back(subPrefix);
        else
            result = false;
    }
    if (!recursive)
        return result;
    for (const std::string& subPrefix : walkable) {
        std::vector<DZRFInfo> subObjects;
        std::vector<std::string> subNames;
        result = ListFolder(subPrefix, subObjects, subNames, recursive, details, 0, withSegments, prefixes) && result;
        objects.insert(objects.end(), subObjects.begin(), subObjects.end());
        names.insert(names.end(), subNames.begin(), subNames.end());
    }
    return result;
}

bool DZRFRSCloudFiles::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                              std::vector<std::string>& names, bool details, unsigned long maxCount,
                                              bool& truncated, std::string& marker)
{
    const std::string prefix = FolderPrefix(folder);
    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    record.m_pFileList = &collected;
    record.m_pFolderNames = &folders;
    record.ListsNamesUnder(m_bListRootFolders ? std::string() : prefix);
    record.ReadsDocument(m_bListRootFolders ? "account" : "container");
    unsigned long remaining = maxCount;
    const auto pageSize = [&] {
        return remaining != 0 && !m_bListRootFolders ? std::min(remaining, kNamesPerRequest) : kNamesPerRequest;
    };
    const auto enough = [&] {
        if (maxCount == 0)
            return false;
        const size_t listed = collected.size() + folders.size();
        remaining = listed >= maxCount ? 0 : maxCount - static_cast<unsigned long>(listed);
        return remaining == 0;
    };
    std::string resume;
    const bool result =
        ReadListPages(marker, ListingPageReader(ListQuery(prefix, flat), pageSize, record, !flat), enough, &resume);
    if (result && maxCount != 0 && remaining == 0) {
        truncated = !resume.empty();
        marker = resume;
    }

    std::vector<std::string> added;
    return DeliverListing(collected, folders, details, false, "GetCloudRemoteFileList", objects, names, added) &&
           result;
}

bool DZRFRSCloudFiles::DeliverListing(std::vector<DZRFInfo>& collected, const std::vector<std::string>& folders,
                                      bool details, bool withSegments, const char* operation,
                                      std::vector<DZRFInfo>& objects, std::vector<std::string>& names,
                                      std::vector<std::string>& added)
{
    for (DZRFInfo& info : collected) {
        if (!withSegments && !m_bListRootFolders && IsSegmentName(info.m_sName))
            continue;
        info.m_sName = m_sRootFolder + "/" + info.m_sName;
        objects.push_back(std::move(info));
    }
    if (details && !GetFileDetails(objects)) {
        LogEventMessage(1, std::string(operation) + "() - failed to get detail info, error: " + GetLastErrorText());
        return false;
    }
    std::set<std::string> seen;
    for (const std::string& name : folders) {
        // The same sub-directory may close one page and open the next.
        if (!seen.insert(name).second)
            continue;
        names.push_back(m_bListRootFolders ? name : m_sRootFolder + "/" + name);
        added.push_back(name);
    }
    return true;
}
