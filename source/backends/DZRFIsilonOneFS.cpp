// DZRFIsilonOneFS set-up: the class's process-wide state, the settings of an object, the shared
// engine with the cluster's header prefix, and the destructor.

#include "DZRemoteFile/DZRFIsilonOneFS.h"

#include "DZRemoteFile/DZRFRequestAPI.h"

// Process-wide state of the class, built at load in this order and destroyed in reverse: the
// lock first, so that it outlives what it guards.
DzCriticalSection DZRFIsilonOneFS::m_gCriticalSectionRemoteFile;
int DZRFIsilonOneFS::m_giInitializeCount = 0;
DZRFRequestAPI* DZRFIsilonOneFS::m_gpRequestAPI = nullptr;
std::map<std::string, std::string> DZRFIsilonOneFS::m_gAccessPointList;

DZRFIsilonOneFS::DZRFIsilonOneFS(int cloudType, const std::string& fullAccountName,
                                 const std::string& fullAccountPassword, const std::string& rootFolder, int64_t jobId,
                                 int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_iUriStyle = 1;
    m_bSupportFlatModeFileList = true;
    m_sMetaPrefix = "x-isi-";
    // Folders are the cluster's own directories: they are made, found and removed as such.
    m_bFolderHolder = false;
}

DZRFIsilonOneFS::~DZRFIsilonOneFS()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    CloseFile();
    if (m_bInitialized) {
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFIsilonOneFS::Deinitialize();
    }
}

namespace {

void SetHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sVendorHeaderPrefix = "x-isi-";
}

}  // namespace

std::array<DZRESTBaseRemoteFile::SharedEngine, 1> DZRFIsilonOneFS::SharedEngines()
{
    return {{{&m_gpRequestAPI, &m_pRequestAPI, "OneFS", 15, SetHeaderNames}}};
}

bool DZRFIsilonOneFS::Initialize()
{
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

void DZRFIsilonOneFS::Deinitialize()
{
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

int DZRFIsilonOneFS::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}

DZRFSimpleXmlDataCallback DZRFIsilonOneFS::GetXmlCallback()
{
    return ListObjectXmlCallback;
}

DZRFErrorCodeCallback DZRFIsilonOneFS::GetErrorParseCallback()
{
    return ErrorParseCallback;
}
