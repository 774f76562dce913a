// DZRFOracleBMCS set-up: the account's key material (tenancy, user, fingerprint, key file and
// compartment, taken from the right of the account text), the class's one shared engine, Init
// with its tenancy lookup, the destructor and the accessors the signer reads.

#include "DZRemoteFile/DZRFOracleBMCS.h"

#include "DZRemoteFile/DZRFRequestAPI.h"

// Process-wide state of the class, built at load in this order and destroyed in reverse: the lock
// comes first, so that it outlives every table it guards.
DzCriticalSection DZRFOracleBMCS::m_gCriticalSectionRemoteFile;
DZRFRequestAPI* DZRFOracleBMCS::m_gpRequestAPI = nullptr;
int DZRFOracleBMCS::m_giInitializeCount = 0;
std::map<std::string, std::string> DZRFOracleBMCS::m_gCachedTenancyNameList;
std::map<std::string, std::string> DZRFOracleBMCS::m_gCachedNamespaceList;
std::map<std::string, std::string> DZRFOracleBMCS::m_gCachedCompartmentIdList;

namespace {

constexpr const char* kSeparator = "|-|";
// The endpoint of one region, used when the account names no server.
constexpr const char* kDefaultEndpoint = "objectstorage.us-ashburn-1.oraclecloud.com";
// A compartment given by its id needs no lookup.
constexpr const char* kCompartmentIdPrefix = "ocid1.compartment.oc1..";

// Takes the field after the last separator off text; false (text unchanged) without one.
bool TakeLastField(std::string& text, std::string& field)
{
    const size_t at = text.rfind(kSeparator);
    if (at == std::string::npos)
        return false;
    field = text.substr(at + std::string(kSeparator).size());
    text.erase(at);
    return true;
}

void SetHeaderNames(DZRFRequestAPI& engine)
{
    engine.m_sAuthorizationPrefix = "Authorization: ";
    engine.m_sRequestIdHeaderName = "opc-request-id";
    engine.m_sVendorHeaderPrefix = "opc-";
}

}  // namespace

DZRFOracleBMCS::DZRFOracleBMCS(int cloudType, const std::string& fullAccountName,
                               const std::string& fullAccountPassword, const std::string& rootFolder, int64_t jobId,
                               int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_bNative = true;
    m_iUriStyle = 1;
    m_sMetaPrefix = "opc-meta-";
    m_bSupportBatchDelete = false;
    m_bSupportFlatModeFileList = true;
    m_bSupportRemoteCopy = false;
    m_bRestoreSupported = true;

    // From the right: key file, fingerprint, user, tenancy, and what is left is the compartment
    // (which may itself hold separators).
    std::string rest = m_sAccountName;
    std::string keyFile;
    if (TakeLastField(rest, keyFile) && !keyFile.empty()) {
        m_sAccountName = rest;
        m_sKeyFile = keyFile;
        if (TakeLastField(rest, m_sFingerprint)) {
            m_sAccountName = rest;
            if (TakeLastField(rest, m_sUserId)) {
                m_sAccountName = rest;
                if (!TakeLastField(rest, m_sTenancyId)) {
                    m_sTenancyId = rest;
                } else {
                    m_sCompartment = rest;
                    if (m_sCompartment.starts_with(kCompartmentIdPrefix))
                        m_sCompartmentId = m_sCompartment;
                }
                m_sAccountName = fullAccountName;
            }
        }
        m_sKeyPassphrase = fullAccountPassword;
        m_sKeyFile = FindKeyFile(m_sKeyFile);
    }
    m_llPageSize = 1000;
    m_ulNamespaceErrorCode = 0;
}

DZRFOracleBMCS::~DZRFOracleBMCS()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    if (m_bInitialized) {
        CloseFile();
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFOracleBMCS::Deinitialize();
    }
}

bool DZRFOracleBMCS::Initialize()
{
    {
        std::lock_guard<std::mutex> lock(m_ServerMutex);
        if (m_vServerList.empty())
            m_vServerList.push_back(kDefaultEndpoint);
    }
    const SharedEngine engine[] = {{&m_gpRequestAPI, &m_pRequestAPI, "ORACLEBMCS", 14, SetHeaderNames}};
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, engine);
}

void DZRFOracleBMCS::Deinitialize()
{
    const SharedEngine engine[] = {{&m_gpRequestAPI, &m_pRequestAPI, "ORACLEBMCS", 14, SetHeaderNames}};
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, engine);
}

bool DZRFOracleBMCS::HasSharedEngine()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_gpRequestAPI != nullptr;
}

int DZRFOracleBMCS::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}

bool DZRFOracleBMCS::Init()
{
    const bool result = DZRESTBaseRemoteFile::Init();
    if (result && GetTenancy() && m_pFolderContext != nullptr)
        m_pFolderContext->m_pszAccessKeyId = m_sNamespace.c_str();
    return result;
}

std::string DZRFOracleBMCS::NormalizeRootFolder(const std::string& name)
{
    return name;
}

std::string DZRFOracleBMCS::GetResourceName(const std::string& name)
{
    return name.empty() ? std::string() : "o/" + name;
}

std::string DZRFOracleBMCS::GetKeyId() const
{
    return m_sTenancyId + "/" + m_sUserId + "/" + m_sFingerprint;
}

std::string DZRFOracleBMCS::GetCertificateFilename() const
{
    return m_sKeyFile;
}

std::string DZRFOracleBMCS::GetCertificatePassword() const
{
    return m_sKeyPassphrase;
}
