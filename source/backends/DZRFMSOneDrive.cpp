// DZRFMSOneDrive set-up: the class's process-wide state, the account fields read from the
// account name, the two shared engines, Init's decision on the user drive, and the destructor.

#include "DZRemoteFile/DZRFMSOneDrive.h"

// Process-wide state of the class: empty at load, nothing removed before exit.
DzCriticalSection DZRFMSOneDrive::m_gCriticalSectionRemoteFile;
DZRFRequestAPI* DZRFMSOneDrive::m_gpRequestAPI = nullptr;
DZRFRequestAPI* DZRFMSOneDrive::m_gpTokenRequestAPI = nullptr;
int DZRFMSOneDrive::m_giInitializeCount = 0;
DZRESTTokenCache DZRFMSOneDrive::m_gCachedTokenList;
std::map<std::string, std::map<std::string, std::string>> DZRFMSOneDrive::m_gDriveIDMap;
std::map<std::string, bool> DZRFMSOneDrive::m_gUserIDSet;

namespace {

constexpr const char* kSeparator = "|-|";
constexpr size_t kSeparatorLength = 3;

// Splits text at its first separator: the part before stays in text, the rest is returned (empty,
// and text unchanged, without one).
bool SplitAtSeparator(std::string& text, std::string& rest)
{
    const size_t at = text.find(kSeparator);
    if (at == std::string::npos)
        return false;
    rest = text.substr(at + kSeparatorLength);
    text.erase(at);
    return true;
}

}  // namespace

DZRFMSOneDrive::DZRFMSOneDrive(int cloudType, const std::string& fullAccountName,
                               const std::string& fullAccountPassword, const std::string& rootFolder, int64_t jobId,
                               int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_iUriStyle = 1;
    m_bFolderHolder = false;
    m_bSupportBatchDelete = true;
    m_llBatchDeleteCount = 20;
    m_sAccountText = m_sAccountName;

    // "client id|-|tenant|-|authority|-|site name", read from the left; the site name keeps any
    // further separators.
    std::string clientID = m_sAccountName;
    std::string tenant;
    if (!SplitAtSeparator(clientID, tenant))
        return;
    m_sClientID = clientID;
    std::string authority;
    if (SplitAtSeparator(tenant, authority)) {
        std::string siteName;
        if (SplitAtSeparator(authority, siteName))
            m_sSiteName = siteName;
        m_sAuthority = authority;
    }
    m_sTenant = tenant;
}

DZRFMSOneDrive::~DZRFMSOneDrive()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    if (m_bInitialized) {
        CloseFile();
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFMSOneDrive::Deinitialize();
    }
}

std::array<DZRESTBaseRemoteFile::SharedEngine, 2> DZRFMSOneDrive::Engines()
{
    return {{{&m_gpRequestAPI, &m_pRequestAPI, "MSOneDrive", 16, nullptr},
             {&m_gpTokenRequestAPI, &m_pTokenRequestAPI, "MSOAUTH", 999, nullptr}}};
}

bool DZRFMSOneDrive::Initialize()
{
    const auto engines = Engines();
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, engines);
}

void DZRFMSOneDrive::Deinitialize()
{
    const auto engines = Engines();
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, engines);
}

bool DZRFMSOneDrive::Init()
{
    const bool result = DZRESTBaseRemoteFile::Init();
    m_bUserDrive = result && m_pFolderContext != nullptr && !m_sRootFolder.empty() && VerifyUserID(m_sRootFolder, true);
    return result;
}

std::string DZRFMSOneDrive::LoginKey()
{
    return GetCurrentServer() + m_sAccountText;
}

std::string DZRFMSOneDrive::GetUploadSessionURL() const
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_sUploadSessionURL;
}

void DZRFMSOneDrive::SetUploadSessionURL(const std::string& url)
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    m_sUploadSessionURL = url;
}

DZRFSimpleXmlDataCallback DZRFMSOneDrive::GetXmlCallback()
{
    return ListObjectXmlCallback;
}

DZRFErrorCodeCallback DZRFMSOneDrive::GetErrorParseCallback()
{
    return ErrorParseCallback;
}
