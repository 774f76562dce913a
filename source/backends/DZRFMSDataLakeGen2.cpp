// DZRFMSDataLakeGen2 set-up: the credential kind from the account text and the secret, the
// class's three shared engines (shared key, SAS, bearer) counted under the class lock, and the
// destructor, which closes the open file before the object's share of the engines goes.

#include "DZRemoteFile/DZRFMSDataLakeGen2.h"

#include "DZRemoteFile/DZRFMSAzure.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

// Process-wide state of the class, built at load in this order and destroyed in reverse: the lock
// comes first, so that it outlives everything it guards.
DzCriticalSection DZRFMSDataLakeGen2::m_gCriticalSectionRemoteFile;
int DZRFMSDataLakeGen2::m_giInitializeCount = 0;
DZRFRequestAPI* DZRFMSDataLakeGen2::m_gpRequestAPI = nullptr;
DZRFRequestAPI* DZRFMSDataLakeGen2::m_gpTokenRequestAPI = nullptr;
DZRFRequestAPI* DZRFMSDataLakeGen2::m_gpADRequestAPI = nullptr;
std::set<std::string> DZRFMSDataLakeGen2::m_gNonHierarchicalNamespaceList;

namespace {

constexpr const char* kSeparator = "|-|";
// The secret that asks for the virtual machine's managed identity, exactly so.
constexpr const char* kManagedIdentity = "IAM";

void SetSharedKeyHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sDateHeaderName = "x-ms-date";
    engine.m_sAuthorizationPrefix = "Authorization: SharedKey";
    engine.m_sRequestIdHeaderName = "x-ms-request-id";
    engine.m_sVendorHeaderPrefix = "x-ms-";
}

void SetSignatureHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sVendorHeaderPrefix = "x-ms-";
}

void SetBearerHeaderNames(DZRFRequestAPI& engine)
{
    SetSharedKeyHeaderNames(engine);
    engine.m_sAuthorizationPrefix = "Authorization: Bear";
    engine.m_sCopySourceHeaderName = "x-ms-copy-source";
}

}  // namespace

DZRFMSDataLakeGen2::DZRFMSDataLakeGen2(int cloudType, const std::string& fullAccountName,
                                       const std::string& fullAccountPassword, const std::string& rootFolder,
                                       int64_t jobId, int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_bFolderHolder = false;
    m_sAccountSpec = m_sAccountName;

    if (m_sAccountPassword.find("&sig=") != std::string::npos)
        m_iAuthType = 1;
    if (m_sAccountPassword.starts_with("?"))
        m_sAccountPassword.erase(0, 1);

    // The fields after the account name choose a bearer kind whatever the secret holds: two or
    // more fields are a client id and tenant, "IAM" the managed identity, anything else a stored
    // credential's id.
    const size_t separator = m_sAccountSpec.find(kSeparator);
    if (separator != std::string::npos) {
        m_sAccountName = m_sAccountSpec.substr(0, separator);
        const std::string rest = m_sAccountSpec.substr(separator + std::string(kSeparator).size());
        if (rest.find(kSeparator) != std::string::npos)
            m_iAuthType = 3;
        else if (rest == kManagedIdentity)
            m_iAuthType = 2;
        else
            m_iAuthType = 4;
    } else if (m_sAccountPassword == kManagedIdentity) {
        m_iAuthType = 2;
    }
}

DZRFMSDataLakeGen2::~DZRFMSDataLakeGen2()
{
    delete m_pAzureBlob;
    m_pAzureBlob = nullptr;
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    if (m_bInitialized) {
        CloseFile();
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFMSDataLakeGen2::Deinitialize();
    }
}

std::array<DZRESTBaseRemoteFile::SharedEngine, 3> DZRFMSDataLakeGen2::SharedEngines()
{
    return {{{&m_gpRequestAPI, &m_pRequestAPI, "MSAzure", 1, SetSharedKeyHeaderNames},
             {&m_gpTokenRequestAPI, &m_pTokenRequestAPI, "MSAzure", 13, SetSignatureHeaderNames},
             {&m_gpADRequestAPI, &m_pADRequestAPI, "MSOneDrive", 17, SetBearerHeaderNames}}};
}

bool DZRFMSDataLakeGen2::Initialize()
{
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

void DZRFMSDataLakeGen2::Deinitialize()
{
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

DZRFRequestAPI* DZRFMSDataLakeGen2::EngineOfAuthType() const
{
    switch (m_iAuthType) {
    case 0: return m_pRequestAPI;
    case 1: return m_pTokenRequestAPI;
    default: return m_pADRequestAPI;
    }
}

bool DZRFMSDataLakeGen2::HasSharedEngines()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_gpRequestAPI != nullptr && m_gpTokenRequestAPI != nullptr && m_gpADRequestAPI != nullptr;
}

int DZRFMSDataLakeGen2::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}

std::string DZRFMSDataLakeGen2::GetResourceName(const std::string& name)
{
    return name.empty() ? m_sRootFolder : m_sRootFolder + "/" + name;
}

DZNameMatch DZRFMSDataLakeGen2::NamesOneObject(const std::string& first, const std::string& second)
{
    return MatchNames(first, second, PathRules{CaseRule::Unknown, CaseRule::Sensitive, DotRule::Unknown});
}
