// DZRFHDSHCP set-up: the class's process-wide state, the namespace-prefixed hosts and fixed
// transfer settings of an object, the cookie credentials, the shared engine, and the resource
// and retention texts of its requests.

#include "DZRemoteFile/DZRFHDSHCP.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DzcHash.h"
#include "platform/DZClock.h"

// Process-wide state of the class, built at load in this order and destroyed in reverse: the
// lock first, so that it outlives what it guards.
DzCriticalSection DZRFHDSHCP::m_gCriticalSectionRemoteFile;
int DZRFHDSHCP::m_giInitializeCount = 0;
DZRFRequestAPI* DZRFHDSHCP::m_gpRequestAPI = nullptr;

namespace {

// HCP stores in pieces of this size, whatever the configuration says.
constexpr int64_t kSubFileSize = 32 * 1024 * 1024;

void SetHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sRequestIdHeaderName = "X-RequestId";
    engine.m_sVendorHeaderPrefix = "X-";
}

}  // namespace

DZRFHDSHCP::DZRFHDSHCP(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                       const std::string& rootFolder, int64_t jobId, int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_iUriStyle = 1;
    // Folders are the namespace's own directories.
    m_bFolderHolder = false;
    m_bRetentionSupported = true;
    m_llDefaultSubFileSize = kSubFileSize;
    m_iLowSpeedLimitBytes = 1;
    m_iLowSpeedTimeSec = 300;
    m_sMetaPrefix = "X-";
    // The namespace is the first label of the host name of each of the tenant's servers.
    if (!m_sRootFolder.empty()) {
        for (std::string& server : m_vServerList)
            server = m_sRootFolder + "." + server;
    }
    m_sEncodedUser = Base64Encode(reinterpret_cast<const unsigned char*>(m_sAccountName.data()),
                                  static_cast<int>(m_sAccountName.size()));
    const DzcBucket digest = DzcHash::digest(DzcHash::MD5, fullAccountPassword.data(), fullAccountPassword.size());
    m_sPasswordDigest = HexEncode(digest.getData(), static_cast<int>(digest.getSize()));
}

DZRFHDSHCP::~DZRFHDSHCP()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    CloseFile();
    if (m_bInitialized) {
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFHDSHCP::Deinitialize();
    }
}

bool DZRFHDSHCP::Init()
{
    if (!DZRESTBaseRemoteFile::Init())
        return false;
    m_pFolderContext->m_pszAccessKeyId = m_sEncodedUser.c_str();
    m_pFolderContext->m_pszSecretAccessKey = m_sPasswordDigest.c_str();
    return true;
}

std::array<DZRESTBaseRemoteFile::SharedEngine, 1> DZRFHDSHCP::SharedEngines()
{
    return {{{&m_gpRequestAPI, &m_pRequestAPI, "HDSHCP", 4, SetHeaderNames}}};
}

bool DZRFHDSHCP::Initialize()
{
    if (m_vServerList.empty()) {
        SetErrorCode(44070, "Initialize() failed, the server string is empty.");
        return false;
    }
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

void DZRFHDSHCP::Deinitialize()
{
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

int DZRFHDSHCP::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}

std::string DZRFHDSHCP::GetResourceName(const std::string& name)
{
    return "rest/" + name;
}

std::string DZRFHDSHCP::GetRetentionParamString(long long retentionTime)
{
    if (retentionTime < 1)
        return std::string();
    return "retention=" + std::to_string(DZClock::Now() + retentionTime * 86400);
}

DZRFSimpleXmlDataCallback DZRFHDSHCP::GetXmlCallback()
{
    return ListObjectXmlCallback;
}

DZRFErrorCodeCallback DZRFHDSHCP::GetErrorParseCallback()
{
    return ErrorParseCallback;
}

DZRFSimpleXmlAttrCallback DZRFHDSHCP::GetXmlAttrCallback()
{
    return ListObjectXmlCallbackByAttr;
}
