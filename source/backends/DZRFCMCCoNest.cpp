// DZRFCMCCoNest set-up and send road: the share of the class's engine, the version line every
// request carries, and the status of a container.

#include "DZRemoteFile/DZRFCMCCoNest.h"

#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"

// Process-wide state of the class: empty at load, nothing removed before exit.
DzCriticalSection DZRFCMCCoNest::m_gCriticalSectionRemoteFile;
int DZRFCMCCoNest::m_giInitializeCount = 0;
DZRFRequestAPI* DZRFCMCCoNest::m_gpRequestAPI = nullptr;

namespace {

void SetONestHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sAuthorizationPrefix = "Authorization: CMCC";
    engine.m_sCopySourceHeaderName = "x-cmcc-copy-source";
    engine.m_sVendorHeaderPrefix = "x-cmcc-";
}

}  // namespace

DZRFCMCCoNest::DZRFCMCCoNest(int cloudType, const std::string& fullAccountName,
                             const std::string& fullAccountPassword, const std::string& rootFolder, int64_t jobId,
                             int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_iUriStyle = 1;
    m_sMetaPrefix = "x-cmcc-meta-";
    m_bSupportFlatModeFileList = true;
}

DZRFCMCCoNest::~DZRFCMCCoNest()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    CloseFile();
    DzCriticalSectionLock lock(m_CriticalSectionFile);
    if (m_bInitialized)
        DZRFCMCCoNest::Deinitialize();
}

bool DZRFCMCCoNest::Initialize()
{
    // No ACL header name is set, so the canned ACL never goes out.
    m_sCannedAcl = "private";
    const SharedEngine engine{&m_gpRequestAPI, &m_pRequestAPI, "CMCC", 9, SetONestHeaderNames};
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, {&engine, 1});
}

void DZRFCMCCoNest::Deinitialize()
{
    const SharedEngine engine{&m_gpRequestAPI, &m_pRequestAPI, "CMCC", 9, SetONestHeaderNames};
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, {&engine, 1});
}

bool DZRFCMCCoNest::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    RequestInfo versioned = request;
    versioned.m_sExtraHeaders = AddConnector(versioned.m_sExtraHeaders, "x-cmcc-version: 1.0", "\n");
    return DZRESTBaseRemoteFile::SendRequest(versioned, callbackData);
}

bool DZRFCMCCoNest::GetRootFolderStatus(const std::string& name, int& status)
{
    status = 0;
    SetRootFolderForRequests(name);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sQuery = "delimiter=/&maxResults=1";
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return RootFolderStatusOfFailure({44107, 44083, 1005}, {44040}, status);
    status = 1;
    return true;
}
