// Swift object lists and metadata: deletes of many objects by the service's bulk delete (up to
// 10000 names a request; a server that refuses it is remembered and served one DELETE per name),
// the depth-first folder walk that feeds it in batches (segment objects included: they go with
// what is deleted), and the metadata update of one object.

#include "DZRemoteFile/DZRFRSCloudFiles.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>

namespace {

// The HTTP status at the start of a status line ("404 Not Found"); 0 without one.
int32_t StatusNumber(const std::string& line)
{
    return static_cast<int32_t>(StringToLongLong(line));
}

}  // namespace

bool DZRFRSCloudFiles::DeleteListInAnyOrder(const std::vector<std::string>& names)
{
    if (names.empty())
        return true;
    if (names.size() == 1 || !m_bSupportBatchDelete)
        return DeleteEachRemoteFile(names);
    bool result = true;
    for (size_t first = 0; result && first < names.size(); first += size_t{kNamesPerRequest})
        result = SendBulkDelete(names, first, std::min(size_t{kNamesPerRequest}, names.size() - first), first == 0);
    return result;
}

bool DZRFRSCloudFiles::SendBulkDelete(const std::vector<std::string>& names, size_t first, size_t count,
                                      bool firstRequest)
{
    std::string body;
    for (size_t i = first; i < first + count; ++i) {
        LogEventMessage(3, "Deleting file " + names[i]);
        body += urlEncode(GetResourceName(names[i])) + "\n";
    }
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sSubResource = "bulk-delete";
    request.m_sContentType = "text/plain";
    request.m_sExtraHeaders = "Accept: application/xml";
    std::vector<DZRFInfo> failures;
    RESTObjectCallbackData record;
    record.m_pFileList = &failures;
    record.SetUploadText(body);
    const bool sent = SendRequest(request, &record);
    const auto reportStatus = record.m_mapMetaData.find("response-status");
    const std::string status = reportStatus != record.m_mapMetaData.end() ? reportStatus->second : std::string();
    // A server without the bulk middleware refuses the request, or takes it for an account update
    // and answers without a bulk report (204, no body): nothing was deleted.
    const bool unreported = record.m_iHttpStatus == 204 || (sent && status.empty());
    const uint64_t code = GetLastErrorCode();
    const bool refused = unreported || (!sent && (code == 44106 || code == 44077));
    if (firstRequest && refused) {
        const std::string server = IdentityServer().first;
        {
            DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
            m_gNoBatchDeleteCloudServerList.insert(server);
        }
        m_bSupportBatchDelete = false;
        if (unreported)
            SetErrorCode(44077, "The server answered the bulk delete without a report.");
        LogEventMessage(1, server + " does not support OpenStack bulk deletion, will delete the files individually.");
        return false;
    }
    if (!sent)
        return false;
    if (status.empty()) {
        SetErrorCode(44023, "The bulk delete reply has no status.");
        return false;
    }
    for (const DZRFInfo& failure : failures) {
        SetErrorCode(static_cast<uint64_t>(DZRFRequestAPI::ConvertHTTPErrorCode(StatusNumber(failure.m_sETag))),
                     "Failed to delete file " + failure.m_sName + ", error = " + failure.m_sETag);
        LogEventMessage(1, GetLastErrorText());
    }
    // The report's own status fails the request though the reply came with HTTP 200.
    const int32_t reported = StatusNumber(status);
    if (failures.empty() && (reported < 200 || reported > 299)) {
        SetErrorCode(static_cast<uint64_t>(DZRFRequestAPI::ConvertHTTPErrorCode(reported)),
                     "Bulk delete failed, status = " + status);
        LogEventMessage(1, GetLastErrorText());
    }
    return failures.empty() && reported >= 200 && reported <= 299;
}

bool DZRFRSCloudFiles::GetRemoteFileListAndDelete(const std::string& folder, unsigned long batchSize,
                                                  std::vector<std::string>& pending)
{
    // A file's name is walked as a folder when it is removed: the segments of a segmented object
    // of that name lie beside it, not under it.
    std::string segments;
    if (!folder.empty() && !SegmentPrefixOf(folder, segments))
        return false;
    return WalkAndDelete(FolderPrefix(folder), batchSize, pending) && (segments.empty() || DeleteSegments(segments));
}

bool DZRFRSCloudFiles::WalkAndDelete(const std::string& prefix, unsigned long batchSize,
                                     std::vector<std::string>& pending)
{
    std::vector<DZRFInfo> objects;
    std::vector<std::string> prefixes;
    bool result = ListLevelOfWalk(prefix, objects, prefixes,
                                  [&](bool flat, std::vector<DZRFInfo>& listed, std::vector<std::string>& folders) {
                                      std::vector<std::string> names;
                                      return flat ? ListFolder(prefix, listed, folders, false, false, 0, true,
                                                               nullptr, true)
                                                  : ListFolder(prefix, listed, names, false, false, 0, true, &folders);
                                  });
    std::string root;
    std::string path;
    // The folder's objects before its sub-folders: a file's size record before its pieces.
    for (const DZRFInfo& object : objects) {
        if (!result)
            break;
        GetRootFolderForRemoteHost(object.m_sName, root, path);
        pending.push_back(path);
        if (pending.size() >= batchSize) {
            result = DeleteRemoteFileList(pending);
            if (result)
                pending.clear();
        }
    }
    for (const std::string& folderPrefix : prefixes) {
        if (!result)
            break;
        result = WalkAndDelete(folderPrefix, batchSize, pending);
    }
    // The folder's own directory object; the container, and the prefix "/" of the keys that
    // begin with "/", have none.
    const std::string folder = FolderOfPrefix(prefix);
    if (result && !m_bFolderHolder && !folder.empty())
        pending.push_back(folder);
    return result;
}

bool DZRFRSCloudFiles::SetRemoteFileInfo(const std::string& name, const DZRFInfo& info)
{
    for (const auto& [key, value] : info.m_MetaDataMap) {
        if (HasLineBreak(key) || HasLineBreak(value)) {
            SetErrorCode(103, "Failed to set file info for " + name + ", the metadata " + key + " holds a line break.");
            LogEventMessage(1, GetLastErrorText());
            return false;
        }
    }
    m_oFileExtraInfo = info;
    SetMetaDataMap(m_oFileExtraInfo.m_MetaDataMap);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = GetResourceName(name);
    request.m_sExtraHeaders = GetMetaDataHeader("");
    RESTObjectCallbackData record;
    const bool updated = SendRequest(request, &record);
    if (!updated)
        LogEventMessage(1, "Failed to set file info for " + name + ", error: " + GetLastErrorText());
    m_oFileExtraInfo.Reset();
    return updated;
}
