// DZRFRSCloudFiles set-up: the class's process-wide state, construction with the settings the
// base classes take from it, the one shared engine, the destructor, and resource names.

#include "DZRemoteFile/DZRFRSCloudFiles.h"

// Process-wide state of the class: empty at load, nothing removed before exit.
DzCriticalSection DZRFRSCloudFiles::m_gCriticalSectionRemoteFile;
DZRFRequestAPI* DZRFRSCloudFiles::m_gpRequestAPI = nullptr;
int DZRFRSCloudFiles::m_giInitializeCount = 0;
std::set<std::string> DZRFRSCloudFiles::m_gCloudServerList;
std::set<std::string> DZRFRSCloudFiles::m_gIdentifyServerList;
std::set<std::string> DZRFRSCloudFiles::m_gNoAuthCloudServerList;
std::set<std::string> DZRFRSCloudFiles::m_gIdentifyServerV3List;
std::set<std::string> DZRFRSCloudFiles::m_gDellECSCloudServerList;
std::set<std::string> DZRFRSCloudFiles::m_gNoBatchDeleteCloudServerList;
DZRESTTokenCache DZRFRSCloudFiles::m_gTokenCache;

namespace {

void SetHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sCopySourceHeaderName = "X-Copy-From";
    // Reply headers arrive in the metadata map lower-cased without it ("auth-token").
    engine.m_sVendorHeaderPrefix = "X-";
}

}  // namespace

DZRFRSCloudFiles::DZRFRSCloudFiles(int cloudType, const std::string& fullAccountName,
                                   const std::string& fullAccountPassword, const std::string& rootFolder,
                                   int64_t jobId, int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_bOpenStack = cloudType != 5;
    m_iUriStyle = 1;
    m_bFolderHolder = m_giOpenStackVirtualFolder.load() > 0;
    m_sMetaPrefix = "X-Object-Meta-";
    m_llBatchDeleteCount = kNamesPerRequest;
    m_bRestoreSupported = cloudType == 22;
    m_bRetentionSupported = true;
    m_bSupportFlatModeFileList = true;
    m_bSupportRemoteCopy = true;

    const std::string server = IdentityServer().first;
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    m_bSupportBatchDelete = m_gNoBatchDeleteCloudServerList.count(server) == 0;
    m_bDellECS = m_gDellECSCloudServerList.count(server) != 0;
}

DZRFRSCloudFiles::~DZRFRSCloudFiles()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    if (m_bInitialized) {
        CloseFile();
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFRSCloudFiles::Deinitialize();
    }
}

bool DZRFRSCloudFiles::Initialize()
{
    {
        std::lock_guard<std::mutex> lock(m_ServerMutex);
        if (m_vServerList.empty())
            m_vServerList.push_back(GetSetting(m_gsOpenStackLegacyAuthHost));
    }
    const SharedEngine engine{&m_gpRequestAPI, &m_pRequestAPI, m_iVendorType == 5 ? "RackSpaceCloud" : "OpenStack",
                              999, SetHeaderNames};
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, {&engine, 1});
}

void DZRFRSCloudFiles::Deinitialize()
{
    const SharedEngine engine{&m_gpRequestAPI, &m_pRequestAPI, "", 999, nullptr};
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, {&engine, 1});
}

bool DZRFRSCloudFiles::HasSharedEngine()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_gpRequestAPI != nullptr;
}

int DZRFRSCloudFiles::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}

std::string DZRFRSCloudFiles::GetResourceName(const std::string& name)
{
    return name.empty() ? m_sRootFolder : m_sRootFolder + "/" + name;
}

DZRFSimpleXmlDataCallback DZRFRSCloudFiles::GetXmlCallback()
{
    return ListObjectXmlCallback;
}

DZRFSimpleXmlAttrCallback DZRFRSCloudFiles::GetXmlAttrCallback()
{
    return ListObjectXmlCallbackByAttr;
}

DZRFErrorCodeCallback DZRFRSCloudFiles::GetErrorParseCallback()
{
    return ErrorParseCallback;
}

std::pair<std::string, std::string> DZRFRSCloudFiles::IdentityServer()
{
    std::string entry;
    {
        std::lock_guard<std::mutex> lock(m_ServerMutex);
        if (!m_vServerList.empty())
            entry = m_vServerList[m_ulServerIndex.load() % m_vServerList.size()];
    }
    const size_t at = entry.rfind('@');
    if (at == std::string::npos)
        return {entry, std::string()};
    return {entry.substr(0, at), entry.substr(at + 1)};
}
