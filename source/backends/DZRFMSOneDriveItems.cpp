// Item addressing: a root folder is a user principal name (items under "users/<name>/drive") or
// the name of a document library of the account's site (items under "drives/<id>"). The site id
// is found once per object; user answers and drive ids are cached per login for the process.
// Which two names the service takes for one item is decided from the names alone.

#include "DZRemoteFile/DZRFMSOneDrive.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

// Local part, "@", and a domain with a "." after the "@".
bool HasUserPrincipalForm(const std::string& name)
{
    const size_t at = name.find('@');
    const size_t dot = name.rfind('.');
    return at != std::string::npos && dot != std::string::npos && dot > at;
}

}  // namespace

bool DZRFMSOneDrive::CheckResource()
{
    SetErrorCode(0, GetLastErrorText());
    if (m_bUserDrive.load())
        return true;
    if (!GetDriveID(m_sRootFolder, true).empty())
        return true;
    if (GetLastErrorCode() == 0)
        SetErrorCode(44137, "drive ID not found for " + m_sRootFolder);
    return false;
}

std::string DZRFMSOneDrive::GetResourceName(const std::string& name)
{
    std::string root;
    if (m_bUserDrive.load()) {
        root = "users/" + m_sRootFolder + "/drive/root";
    } else {
        const std::string driveID = GetDriveID(m_sRootFolder, true);
        if (driveID.empty()) {
            if (GetLastErrorCode() == 0)
                SetErrorCode(44137, "drive ID not found for " + m_sRootFolder);
            return {};
        }
        root = "drives/" + driveID + "/root";
    }
    return name.empty() ? root : root + ":/" + name + ":";
}

DZNameMatch DZRFMSOneDrive::NamesOneObject(const std::string& first, const std::string& second)
{
    // The service takes an item's path (":/d/f:", relative to the drive's root) without regard to
    // case; an empty name between two "/" of it stands for no other item, as no item has one. A
    // name that ends in a dot it refuses to make, and it does not say how a path lookup takes one:
    // it may drop the dots. A drive is the one GetDriveID finds by its name in ASCII lower case;
    // how the directory takes the case of a user principal name is not documented.
    ResolvedName firstName = SplitName(first);
    ResolvedName secondName = SplitName(second);
    const bool user = HasUserPrincipalForm(firstName.root) || HasUserPrincipalForm(secondName.root);
    if (!user) {
        firstName.root = To_Lower(firstName.root);
        secondName.root = To_Lower(secondName.root);
    }
    const PathRules rules{user ? CaseRule::Unknown : CaseRule::Sensitive, CaseRule::Insensitive, DotRule::Unknown};
    return MatchResolvedNames(first, second, firstName, secondName, rules);
}

std::string DZRFMSOneDrive::GetSiteID(const std::string& siteName)
{
    {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        if (!m_sSiteID.empty())
            return m_sSiteID;
    }
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    std::vector<DZRFInfo> sites;
    RESTObjectCallbackData reply;
    if (siteName.empty()) {
        request.m_sKey = "sites/root";
    } else {
        request.m_sKey = "sites";
        request.m_sQuery = "search={name=" + urlEncodeUseSafeChar(siteName, "-_.~") + "}";
        reply.m_pFileList = &sites;
    }
    if (!SendRequest(request, &reply)) {
        LogEventMessage(1, "GetSiteID() - failed to get site ID, error: " + GetLastErrorText());
        return {};
    }
    // One site itself, or a search that found exactly one; several matches name none.
    std::string siteID = reply.MetaDataValue("id");
    if (siteID.empty() && sites.size() == 1) {
        const auto id = sites.front().m_MetaDataMap.find("id");
        if (id != sites.front().m_MetaDataMap.end())
            siteID = id->second;
    }
    std::lock_guard<std::mutex> lock(m_StateMutex);
    if (!siteID.empty())
        m_sSiteID = siteID;
    return siteID;
}

bool DZRFMSOneDrive::VerifyUserID(const std::string& name, bool useCache)
{
    if (!HasUserPrincipalForm(name))
        return false;
    const std::string key = LoginKey() + name;
    if (useCache) {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto known = m_gUserIDSet.find(key);
        if (known != m_gUserIDSet.end())
            return known->second;
    }
    RequestInfo request;
    request.m_sKey = "users/" + name;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData reply;
    if (SendRequest(request, &reply)) {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        m_gUserIDSet[key] = true;
        return true;
    }
    if (GetLastErrorCode() != 44107)
        return false;
    if (GetDriveID(name, true).empty()) {
        LogEventMessage(1, "UserPrincipalName or Drive ID not found for " + name);
        return false;
    }
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    m_gUserIDSet[key] = false;
    return false;
}

std::string DZRFMSOneDrive::GetDriveID(const std::string& name, bool useCache)
{
    const std::string key = LoginKey();
    const std::string lowerName = To_Lower(name);
    if (useCache) {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto drives = m_gDriveIDMap.find(key);
        if (drives != m_gDriveIDMap.end()) {
            const auto drive = drives->second.find(lowerName);
            if (drive != drives->second.end())
                return drive->second;
        }
    }
    std::vector<DZRFInfo> list;
    const bool listed = GetRemoteDriveList(list, false);
    std::map<std::string, std::string> fresh;
    for (const DZRFInfo& drive : list) {
        const auto id = drive.m_MetaDataMap.find("id");
        fresh[To_Lower(drive.m_sName)] = id != drive.m_MetaDataMap.end() ? id->second : std::string();
    }
    if (!listed)
        return {};
    const auto found = fresh.find(lowerName);
    std::string driveID = found != fresh.end() ? found->second : std::string();
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    m_gDriveIDMap[key] = std::move(fresh);
    return driveID;
}

bool DZRFMSOneDrive::GetRemoteDriveList(std::vector<DZRFInfo>& drives, bool withDetails)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    request.m_sKey = "sites/" + GetSiteID(m_sSiteName) + "/drives";
    const std::string top = "$top=" + std::to_string(m_llPageSize);
    request.m_sQuery = withDetails ? top : "select=id,name,driveType&" + top;
    RESTObjectCallbackData reply;
    reply.m_pFileList = &drives;
    return ReadListPages({}, NextLinkPageReader(request, reply));
}
