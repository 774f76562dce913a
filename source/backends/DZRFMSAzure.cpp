// DZRFMSAzure set-up: the credential kind and the service from the account string and the
// secret, the capability switches of Blob and Files, the API version of known Azure Stack
// servers, the class's four shared engines with the storage emulator's addressing, and the
// destructor.

#include "DZRemoteFile/DZRFMSAzure.h"

#include <charconv>

// Process-wide state of the class: empty at load, nothing removed before exit.
DzCriticalSection DZRFMSAzure::m_gCriticalSectionRemoteFile;
DZRFRequestAPI* DZRFMSAzure::m_gpRequestAPI = nullptr;
DZRFRequestAPI* DZRFMSAzure::m_gpTokenRequestAPI = nullptr;
DZRFRequestAPI* DZRFMSAzure::m_gpADRequestAPI = nullptr;
DZRFRequestAPI* DZRFMSAzure::m_gpADTokenRequestAPI = nullptr;
int DZRFMSAzure::m_giInitializeCount = 0;
std::map<std::string, UserDelegationKeyInfo> DZRFMSAzure::gCachedUserDelegationKeyList;
std::map<std::string, std::string> DZRFMSAzure::m_gCachedPermissionList;
std::map<std::string, std::string> DZRFMSAzure::m_gCachedPermissionKeyList;
std::set<std::string> DZRFMSAzure::m_gPageBlobOnlyAccountList;
std::set<std::string> DZRFMSAzure::m_gBlockBlobOnlyAccountList;
std::set<std::string> DZRFMSAzure::m_gAzureStackServerList;
std::map<std::string, DefaultStorageTierInfo> DZRFMSAzure::m_gCachedStorageTierList;

namespace {

constexpr const char* kSeparator = "|-|";
constexpr const char* kEmulatorAccount = "devstoreaccount1";
constexpr const char* kCurrentAPIVersion = "2019-12-12";
constexpr const char* kAzureStackAPIVersion = "2017-04-17";

// The decimal number a text begins with; 0 when it begins with none or the number is too large.
int LeadingNumber(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end != text.data() ? value : 0;
}

void SetSharedKeyHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sDateHeaderName = "x-ms-date";
    engine.m_sAuthorizationPrefix = "Authorization: SharedKey";
    engine.m_sCopySourceHeaderName = "x-ms-copy-source";
    engine.m_sRequestIdHeaderName = "x-ms-request-id";
    engine.m_sVendorHeaderPrefix = "x-ms-";
}

void SetSignatureHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sCopySourceHeaderName = "x-ms-copy-source";
    engine.m_sVendorHeaderPrefix = "x-ms-";
}

void SetBearerHeaderNames(DZRFRequestAPI& engine)
{
    SetSharedKeyHeaderNames(engine);
    engine.m_sAuthorizationPrefix = "Authorization: Bear";
}

}  // namespace

DZRFMSAzure::DZRFMSAzure(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                         const std::string& rootFolder, int64_t jobId, int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_sTokenResource = GetSetting(m_gsMSAzureStorageResource);
    m_sMetaPrefix = "x-ms-meta-";
    m_sAccountSpec = m_sAccountName;

    const std::string server = GetCurrentServer();
    if (server.starts_with("file."))
        m_iVendorType = 35;
    m_bAzureFile = m_iVendorType == 35;
    m_bSupportFlatModeFileList = !m_bAzureFile;
    m_bFolderHolder = !m_bAzureFile;
    m_bSupportRemoteCopy = true;

    if (m_sAccountPassword.find("&sig=") != std::string::npos) {
        m_iAuthType = 1;
        if (m_sAccountPassword.starts_with("?"))
            m_sAccountPassword.erase(0, 1);
    }
    const size_t separator = m_sAccountSpec.find(kSeparator);
    if (separator == std::string::npos) {
        if (m_sAccountPassword == "IAM")
            m_iAuthType = 2;
    } else {
        m_sAuthority = GetSetting(m_gsMSAzureAuthority);
        m_sAccountName = m_sAccountSpec.substr(0, separator);
        m_sClientID = m_sAccountSpec.substr(separator + 3);
        const size_t tenantAt = m_sClientID.find(kSeparator);
        if (tenantAt == std::string::npos) {
            if (m_sClientID == "IAM") {
                m_iAuthType = 2;
            } else {
                m_iCredentialID = LeadingNumber(m_sClientID);
                m_iAuthType = 4;
            }
        } else {
            m_sTenantID = m_sClientID.substr(tenantAt + 3);
            m_sClientID.erase(tenantAt);
            const size_t authorityAt = m_sTenantID.find(kSeparator);
            if (authorityAt != std::string::npos) {
                m_sAuthority = m_sTenantID.substr(authorityAt + 3);
                m_sTenantID.erase(authorityAt);
            }
            m_iAuthType = 3;
        }
    }

    m_bSupportBatchDelete = !m_bAzureFile;
    m_bRestoreSupported = !m_bAzureFile;
    m_bSupportRemoteCopyFileByRanges = !m_bAzureFile;
    m_bSupportRemoteCopyFileByOneRange = !m_bAzureFile;

    m_sAPIVersion = kCurrentAPIVersion;
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    if (m_gAzureStackServerList.count(server) != 0) {
        m_sAPIVersion = kAzureStackAPIVersion;
        m_bSupportBatchDelete = false;
    }
}

DZRFMSAzure::~DZRFMSAzure()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    CloseFile();
    DzCriticalSectionLock lock(m_CriticalSectionFile);
    DZRFMSAzure::Deinitialize();
}

std::string DZRFMSAzure::NormalizeRootFolder(const std::string& name)
{
    return ToLower(name);
}

DZNameMatch DZRFMSAzure::NamesOneObject(const std::string& first, const std::string& second)
{
    if (!m_bAzureFile)
        return DZRESTBaseRemoteFile::NamesOneObject(first, second);
    // Share names are lower case, and NormalizeRootFolder makes them so.
    return MatchNames(first, second, PathRules{CaseRule::Sensitive, CaseRule::Insensitive, DotRule::Trimmed});
}

bool DZRFMSAzure::SupportSparseRemoteFile()
{
    return true;
}

std::array<DZRESTBaseRemoteFile::SharedEngine, 4> DZRFMSAzure::SharedEngines()
{
    return {{{&m_gpRequestAPI, &m_pRequestAPI, "MSAzure", 1, SetSharedKeyHeaderNames},
             {&m_gpTokenRequestAPI, &m_pTokenRequestAPI, "MSAzure", 13, SetSignatureHeaderNames},
             {&m_gpADRequestAPI, &m_pADRequestAPI, "MSOneDrive", 17, SetBearerHeaderNames},
             {&m_gpADTokenRequestAPI, &m_pADTokenRequestAPI, "MSOAUTH", 999, nullptr}}};
}

bool DZRFMSAzure::Initialize()
{
    {
        std::lock_guard<std::mutex> lock(m_ServerMutex);
        if (m_vServerList.empty())
            m_vServerList.push_back(kBlobServiceHost);
    }
    m_sCannedAcl = "False";
    if (!AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines()))
        return false;
    if (IsEmulator()) {
        m_iProtocol = 1;
        m_iUriStyle = 1;
    }
    return true;
}

void DZRFMSAzure::Deinitialize()
{
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

bool DZRFMSAzure::IsEmulator() const
{
    return m_sAccountName == kEmulatorAccount && m_sAccountPassword == GetSetting(m_gsMSAzureEmulatorKey);
}

bool DZRFMSAzure::HasSharedEngines()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_gpRequestAPI != nullptr && m_gpTokenRequestAPI != nullptr && m_gpADRequestAPI != nullptr &&
           m_gpADTokenRequestAPI != nullptr;
}

int DZRFMSAzure::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}

std::string DZRFMSAzure::GetAPIVersion() const
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_sAPIVersion;
}
