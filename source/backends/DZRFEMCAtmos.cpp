// DZRFEMCAtmos set-up: the default server of each cloud type, the share of the class's engine,
// the namespace path of a name, and the root folder, which is the top directory of every path.

#include "DZRemoteFile/DZRFEMCAtmos.h"

#include "DZRemoteFile/DZRFRequestAPI.h"

#include <algorithm>
#include <mutex>

// Process-wide state of the class: empty at load, nothing removed before exit.
DzCriticalSection DZRFEMCAtmos::m_gCriticalSectionRemoteFile;
int DZRFEMCAtmos::m_giInitializeCount = 0;
DZRFRequestAPI* DZRFEMCAtmos::m_gpRequestAPI = nullptr;

namespace {

constexpr const char* kNamespacePath = "rest/namespace/";

void SetAtmosHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sDateHeaderName = "x-emc-date";
    engine.m_sUserIdHeaderName = "x-emc-uid";
    engine.m_sAuthorizationPrefix = "x-emc-signature:";
    engine.m_sVendorHeaderPrefix = "x-emc-";
}

// The system metadata of an object ("name=value" pairs joined by ", ") names it a directory.
bool IsDirectoryObject(const std::string& systemMetadata)
{
    size_t start = 0;
    while (start <= systemMetadata.size()) {
        const size_t end = std::min(systemMetadata.find(',', start), systemMetadata.size());
        const size_t first = systemMetadata.find_first_not_of(' ', start);
        if (first < end && systemMetadata.compare(first, end - first, "type=directory") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

DZRFEMCAtmos::DZRFEMCAtmos(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                           const std::string& rootFolder, int64_t jobId, int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_iUriStyle = 1;
    m_bRetentionSupported = true;
    // Folders are directory objects: the base's folder operations find, create and delete them.
    m_bFolderHolder = false;
}

DZRFEMCAtmos::~DZRFEMCAtmos()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    CloseFile();
    DzCriticalSectionLock lock(m_CriticalSectionFile);
    if (m_bInitialized)
        DZRFEMCAtmos::Deinitialize();
}

bool DZRFEMCAtmos::Initialize()
{
    {
        std::lock_guard<std::mutex> lock(m_ServerMutex);
        if (m_vServerList.empty())
            m_vServerList.push_back(GetSetting(m_iVendorType == 10 ? m_gsAtmosCarrierHost : m_gsAtmosAccessPoint));
    }
    const SharedEngine engine{&m_gpRequestAPI, &m_pRequestAPI, "EMCAtmos", 2, SetAtmosHeaderNames};
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, {&engine, 1});
}

void DZRFEMCAtmos::Deinitialize()
{
    const SharedEngine engine{&m_gpRequestAPI, &m_pRequestAPI, "EMCAtmos", 2, SetAtmosHeaderNames};
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, {&engine, 1});
}

std::string DZRFEMCAtmos::GetResourceName(const std::string& name)
{
    const std::string root = kNamespacePath + m_sRootFolder;
    return name.empty() ? root : root + "/" + name;
}

std::string DZRFEMCAtmos::DirectoryResourceName(const std::string& name)
{
    return GetResourceName(name) + "/";
}

bool DZRFEMCAtmos::CreateRootFolder(const std::string& name)
{
    if (!CheckRootFolderAbsent(name))
        return false;
    SetRootFolderForRequests(name);
    return CreateRemoteFolder("");
}

bool DZRFEMCAtmos::DeleteRootFolder(const std::string& name)
{
    SetRootFolderForRequests(name);
    return DeleteFolder(name, true);
}

bool DZRFEMCAtmos::GetRootFolderStatus(const std::string& name, int& status)
{
    status = 0;
    SetRootFolderForRequests(name);
    SetErrorCode(0, GetLastErrorText());
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_HEAD;
    request.m_sKey = GetResourceName("");
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return RootFolderStatusOfFailure({1005, 44107}, {44106, 44040}, status);
    // The engine hands "x-emc-meta" on without its vendor prefix.
    const auto systemMetadata = record.m_mapMetaData.find("meta");
    status = systemMetadata != record.m_mapMetaData.end() && IsDirectoryObject(systemMetadata->second) ? 1 : 4;
    return true;
}
