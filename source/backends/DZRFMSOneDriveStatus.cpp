// Server, capacity and root-folder status: the server test is a fresh token, the capacity the
// drive's quota, and a root folder is a user's drive or a site's document library, which this
// backend never creates.

#include "DZRemoteFile/DZRFMSOneDrive.h"

#include <cstdlib>

bool DZRFMSOneDrive::GetRemoteFileStatus(const std::string& name, int& status)
{
    DZRFInfo info;
    if (GetRemoteFileInfo(name, info)) {
        status = 1;
        return true;
    }
    const unsigned long code = GetLastErrorCode();
    if (IsItemNotFound(code)) {
        status = 2;
        return true;
    }
    if (code == 996) {
        status = 3;
        return true;
    }
    status = 0;
    return false;
}

bool DZRFMSOneDrive::CheckServerStatus()
{
    m_oToken.Clear();
    if (!GetSessionToken(false).empty())
        return true;
    const unsigned long code = GetLastErrorCode();
    if (IsStatusSkippable(static_cast<int>(code))) {
        LogEventMessage(3, "DZRFMSOneDrive::CheckServerStatus() - Skip Error: " + std::to_string(code));
        return true;
    }
    LogEventMessage(1, "DZRFMSOneDrive() - Error: " + GetLastErrorText());
    return false;
}

bool DZRFMSOneDrive::GetServerCapacity(long long& total, long long& available)
{
    RequestInfo request;
    if (m_sRootFolder.find(kTenantDomainSuffix) != std::string::npos) {
        request.m_sKey = "users/" + m_sRootFolder + "/drive";
    } else {
        // Without a drive of that name there is no quota to ask for.
        const std::string driveID = GetDriveID(m_sRootFolder, true);
        if (driveID.empty()) {
            if (GetLastErrorCode() == 0)
                SetErrorCode(44137, "drive ID not found for " + m_sRootFolder);
            LogEventMessage(1, "GetServerCapacity() - failed to drive info: " + GetLastErrorText());
            return false;
        }
        request.m_sKey = "drives/" + driveID;
    }
    request.m_sQuery = "select=quota";
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record)) {
        LogEventMessage(1, "GetServerCapacity() - failed to drive info: " + GetLastErrorText());
        return false;
    }
    const std::string totalText = record.MetaDataValue("total");
    const std::string remainingText = record.MetaDataValue("remaining");
    if (!totalText.empty())
        total = strtoll(totalText.c_str(), nullptr, 10);
    if (!remainingText.empty())
        available = strtoll(remainingText.c_str(), nullptr, 10);
    return true;
}

bool DZRFMSOneDrive::CreateRootFolder(const std::string&)
{
    SetErrorCode(789, "DZRFMSOneDrive::CreateRootFolder - Creating drive is not supported for OneDrive");
    return false;
}

bool DZRFMSOneDrive::GetRootFolderStatus(const std::string& name, int& status)
{
    // The new root folder is the one checked: a user's drive or a drive of that name.
    SetRootFolderForRequests(name);
    m_bUserDrive = m_pFolderContext != nullptr && !m_sRootFolder.empty() && VerifyUserID(m_sRootFolder, true);
    if (!CheckResource())
        return false;
    status = 0;

    RequestInfo request;
    request.m_sKey = GetResourceName("");
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData record;
    bool found = SendRequest(request, &record);
    if (!found && (GetLastErrorCode() == 44077 || GetLastErrorCode() == 44085)) {
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        found = GetRemoteFileList("", files, folders, false, false);
    }
    if (found) {
        status = 1;
        return true;
    }
    const unsigned long code = GetLastErrorCode();
    if (code == 44107 || code == 1005 || IsItemNotFound(code)) {
        status = 2;
        return true;
    }
    if (code == 44040) {
        status = 3;
        return CheckServerStatus();
    }
    LogEventMessage(1, "GetRootFolderStatus() - Error: " + GetLastErrorText());
    return false;
}
