// Swift listings: the complete listing of a folder (one level or recursive), the bounded page
// run a caller resumes with a marker, and the account listing of the containers while root
// folders are listed. Pages of up to 10000 names follow each other by marker until one comes
// back empty.

#include "DZRemoteFile/DZRFRSCloudFiles.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>
#include <set>

namespace {

// The query of a container listing: the folder's names (with its "/"), one level unless flat.
std::string ListQuery(const std::string& folder, bool flat)
{
    const std::string prefix = folder.empty() ? std::string() : "prefix=" + urlEncode(folder) + "/";
    return AddConnector(prefix, flat ? std::string() : std::string("delimiter=/"), "&");
}

// A page whose last object sorts after its last sub-directory continues after that object.
void ContinueAfterLastObject(const std::vector<DZRFInfo>& objects, const std::vector<std::string>& folders,
                             std::string& nextMarker)
{
    if (nextMarker.empty() || objects.empty())
        return;
    const std::string& lastObject = objects.back().m_sName;
    if (lastObject > (folders.empty() ? std::string() : folders.back()))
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

bool DZRFRSCloudFiles::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                         std::vector<std::string>& names, bool recursive, bool details)
{
    return GetRemoteFileList(folder, objects, names, recursive, details, 0);
}

bool DZRFRSCloudFiles::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                         std::vector<std::string>& names, bool recursive, bool details,
                                         unsigned long maxCount)
{
    const std::string query = ListQuery(folder, false);
    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    record.m_pFileList = &collected;
    record.m_pFolderNames = &folders;
    std::string marker;
    bool result;
    for (;;) {
        result = SendListPage(query, maxCount != 0 ? maxCount : kNamesPerRequest, marker, record);
        std::string next = record.m_sNextMarker;
        ContinueAfterLastObject(collected, folders, next);
        if (next == marker || (maxCount != 0 && collected.size() + folders.size() >= maxCount))
            next.clear();
        if (!result || next.empty())
            break;
        marker = next;
    }

    std::vector<std::string> added;
    if (!DeliverListing(collected, folders, details, "GetRemoteFileList", objects, names, added))
        return false;
    for (const std::string& name : added) {
        if (!recursive)
            break;
        std::vector<DZRFInfo> subObjects;
        std::vector<std::string> subNames;
        result = GetRemoteFileList(name, subObjects, subNames, recursive, details) && result;
        objects.insert(objects.end(), subObjects.begin(), subObjects.end());
        names.insert(names.end(), subNames.begin(), subNames.end());
    }
    return result;
}

bool DZRFRSCloudFiles::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                              std::vector<std::string>& names, bool details, unsigned long maxCount,
                                              bool& truncated, std::string& marker)
{
    const std::string query = ListQuery(folder, flat);
    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    record.m_pFileList = &collected;
    record.m_pFolderNames = &folders;
    std::string pageMarker = marker;
    unsigned long remaining = maxCount;
    bool result;
    for (;;) {
        const unsigned long pageSize =
            remaining != 0 && !m_bListRootFolders ? std::min(remaining, kNamesPerRequest) : kNamesPerRequest;
        result = SendListPage(query, pageSize, pageMarker, record);
        std::string next = record.m_sNextMarker;
        if (!flat)
            ContinueAfterLastObject(collected, folders, next);
        if (next == pageMarker)
            next.clear();
        if (result && maxCount != 0) {
            const size_t listed = collected.size() + folders.size();
            remaining = listed >= maxCount ? 0 : maxCount - static_cast<unsigned long>(listed);
            if (remaining == 0) {
                truncated = !next.empty();
                marker = next;
                break;
            }
        }
        if (!result || next.empty())
            break;
        pageMarker = next;
    }

    std::vector<std::string> added;
    return DeliverListing(collected, folders, details, "GetCloudRemoteFileList", objects, names, added) && result;
}

bool DZRFRSCloudFiles::DeliverListing(std::vector<DZRFInfo>& collected, const std::vector<std::string>& folders,
                                      bool details, const char* operation, std::vector<DZRFInfo>& objects,
                                      std::vector<std::string>& names, std::vector<std::string>& added)
{
    for (DZRFInfo& info : collected) {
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
