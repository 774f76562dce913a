// Atmos listings: one namespace directory at a time, page after page as the service's
// continuation token leads, with the directories below it on request. A directory that is not
// there lists as an empty one.

#include "DZRemoteFile/DZRFEMCAtmos.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <utility>

namespace {

constexpr const char* kTokenHeader = "x-emc-token";
// The reply header as the engine hands it on: without the vendor prefix.
constexpr const char* kTokenReply = "token";

}  // namespace

bool DZRFEMCAtmos::ListDirectory(const std::string& folder, std::vector<DZRFInfo>& files,
                                 std::vector<std::string>& directories)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = DirectoryResourceName(folder);
    RESTObjectCallbackData record;
    record.m_pFileList = &files;
    record.m_pFolderNames = &directories;
    record.ListsNamesUnder("");
    record.ReadsDocument("ListDirectoryResponse");
    return ReadListPages({}, [&](const std::string& token, std::string& next) {
        request.m_sExtraHeaders = token.empty() ? std::string() : std::string(kTokenHeader) + ": " + token;
        record.m_mapMetaData.erase(kTokenReply);
        if (!SendRequest(request, &record))
            return false;
        next = record.MetaDataValue(kTokenReply);
        return true;
    });
}

bool DZRFEMCAtmos::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                     std::vector<std::string>& names, bool recursive, bool details)
{
    if (m_bListRootFolders && folder.empty()) {
        SetErrorCode(789, "DZRFEMCAtmos::GetRemoteFileList - Getting root folders is not supported for Atmos.");
        return false;
    }
    std::vector<DZRFInfo> files;
    std::vector<std::string> directories;
    if (!ListDirectory(folder, files, directories)) {
        if (!IsItemNotFound(GetLastErrorCode()))
            return false;
        SetErrorCode(0, GetLastErrorText());
        return true;
    }

    const std::string directory = AddConnector(m_sRootFolder, folder, "/");
    for (DZRFInfo& file : files) {
        file.m_sName = directory + "/" + file.m_sName;
        objects.push_back(std::move(file));
    }
    if (details && !GetFileDetails(objects)) {
        LogEventMessage(1, "GetRemoteFileList() - failed to get detail info, error: " + GetLastErrorText());
        return false;
    }
    for (const std::string& name : directories) {
        const std::string below = AddConnector(folder, name, "/");
        names.push_back(m_bListRootFolders ? name : m_sRootFolder + "/" + below);
        if (!recursive)
            continue;
        // A walk that cannot go on ends: a service that lists a directory inside itself would
        // otherwise be walked without end.
        if (!CheckWalkedFolder(folder.empty() ? name : folder + "/" + name))
            return false;
        std::vector<DZRFInfo> subObjects;
        std::vector<std::string> subNames;
        // Requests after a failed sub-listing would clear its error: the walk ends there.
        const bool listed = GetRemoteFileList(below, subObjects, subNames, true, details);
        objects.insert(objects.end(), subObjects.begin(), subObjects.end());
        names.insert(names.end(), subNames.begin(), subNames.end());
        if (!listed)
            return false;
    }
    return true;
}

bool DZRFEMCAtmos::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                          std::vector<std::string>& names, bool details, unsigned long, bool& truncated,
                                          std::string&)
{
    truncated = false;
    return GetRemoteFileList(folder, objects, names, flat, details);
}
