// OneFS names: the file-system path of the SMB share that is the root folder (asked for once per
// server and share), the namespace resources below it, directories, and the status of the
// cluster and of the root folder.

#include "DZRemoteFile/DZRFIsilonOneFS.h"

#include "DZRemoteFile/DZRFEncoding.h"

bool DZRFIsilonOneFS::GetAcessPoint(const std::string& share, std::string& path)
{
    // A "/" between them: no server and share name run into another pair's key.
    const std::string key = GetCurrentServer() + "/" + share;
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto found = m_gAccessPointList.find(key);
        if (found != m_gAccessPointList.end()) {
            path = found->second;
            return true;
        }
    }
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    // The engine encodes the key: the share's name goes in as it is.
    request.m_sKey = std::string(kSharesResource) + "/" + share;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    request.m_bReplyNeeded = true;
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    // The reader's third result text, where the list handler puts it.
    const std::string& named = record.m_asResult[3];
    if (named.empty()) {
        SetErrorCode(44023, "The cluster named no path of the share " + share + ".");
        return false;
    }
    path = named;
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    m_gAccessPointList[key] = path;
    return true;
}

std::string DZRFIsilonOneFS::GetResourceName(const std::string& name)
{
    std::string path;
    if (!GetAcessPoint(m_sRootFolder, path))
        return std::string();
    std::string resource = "namespace" + path;
    if (!name.empty())
        resource += "/" + name;
    return urlEncode(resource);
}

DZNameMatch DZRFIsilonOneFS::NamesOneObject(const std::string& first, const std::string& second)
{
    ResolvedName paths[2] = {SplitName(first), SplitName(second)};
    for (ResolvedName& name : paths) {
        std::string sharePath;
        if (!GetAcessPoint(name.root, sharePath))
            return DZNameMatch::Refused;
        name = ResolvedName{"", sharePath + "/" + name.path};
    }
    return MatchResolvedNames(first, second, paths[0], paths[1], PathRules{CaseRule::Sensitive, CaseRule::Unknown});
}

bool DZRFIsilonOneFS::CreateRemoteFolder(const std::string& name)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT_NO_BODY;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = "recursive=true";
    request.m_sExtraHeaders = "x-isi-ifs-target-type: container";
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRFIsilonOneFS::CheckServerStatus()
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = "namespace/";
    request.m_sQuery = "versions";
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRFIsilonOneFS::GetRootFolderStatus(const std::string& name, int& status)
{
    status = 0;
    SetRootFolderForRequests(name);
    // The share first, then the directory of its path.
    bool found = false;
    std::string path;
    if (GetAcessPoint(m_sRootFolder, path)) {
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_HEAD;
        request.m_sKey = GetResourceName("");
        RESTObjectCallbackData record;
        found = SendRequest(request, &record);
    }
    if (found) {
        status = 1;
        return true;
    }
    const unsigned long code = GetLastErrorCode();
    if (code == 44107 || code == 44083 || code == 1005) {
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
