// WebHDFS listings: one LISTSTATUS per directory (never paged), names under the root folder,
// nested directories listed in turn when asked; the root folders are the file system's own
// top directories.

#include "DZRemoteFile/DZRFWebHDFS.h"

#include "backends/DZRFWebHDFSShared.h"

bool DZRFWebHDFS::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                    std::vector<std::string>& names, bool recursive, bool details)
{
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = m_bListRootFolders ? std::string(dzrf_webhdfs::kFileSystemRoot)
                                        : GetResourceName(folder) + (folder.empty() ? "" : "/");
    request.m_sSubResource = "op=LISTSTATUS";
    request.m_bJsonReply = true;  // into a temporary file: a directory may be large
    RESTObjectCallbackData record;
    record.m_pFileList = &files;
    record.m_pFolderNames = &folders;
    record.ListsNamesUnder("");
    record.ReadsDocument("FileStatuses");
    bool result = SendRequest(request, &record);

    const std::string below = folder.empty() ? std::string() : folder + "/";
    const std::string prefix = m_sRootFolder + "/" + below;
    for (DZRFInfo& file : files) {
        file.m_sName = prefix + file.m_sName;
        objects.push_back(std::move(file));
    }
    for (const std::string& name : folders) {
        names.push_back(m_bListRootFolders ? name : prefix + name);
        if (!recursive || m_bListRootFolders)
            continue;
        // A walk that cannot go on ends: a service that lists a folder inside itself would
        // otherwise be walked without end, or through every branch of a tree without a bottom.
        if (!CheckWalkedFolder(below + name))
            return false;
        std::vector<DZRFInfo> nestedObjects;
        std::vector<std::string> nestedNames;
        const bool listed = GetRemoteFileList(below + name, nestedObjects, nestedNames, recursive, details);
        objects.insert(objects.end(), nestedObjects.begin(), nestedObjects.end());
        names.insert(names.end(), nestedNames.begin(), nestedNames.end());
        if (!listed)
            return false;
    }
    return result;
}

bool DZRFWebHDFS::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                         std::vector<std::string>& names, bool details, unsigned long,
                                         bool& truncated, std::string&)
{
    truncated = false;
    return GetRemoteFileList(folder, objects, names, flat, details);
}
