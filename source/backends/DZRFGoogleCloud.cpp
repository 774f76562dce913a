// DZRFGoogleCloud set-up: the credential mode read from the account text, the search for a P12
// key file, the default server, the shares of the two modes' engines, and the destructor.

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <mutex>

// Process-wide state of the class: empty at load, nothing removed before exit.
DzCriticalSection DZRFGoogleCloud::m_gCriticalSectionRemoteFile;
DZRFRequestAPI* DZRFGoogleCloud::m_gpRequestAPI = nullptr;
int DZRFGoogleCloud::m_giInitializeCount = 0;
DZRFRequestAPI* DZRFGoogleCloud::m_gpRequestAPI_P12 = nullptr;
int DZRFGoogleCloud::m_giInitializeCount_P12 = 0;
DZRESTTokenCache DZRFGoogleCloud::m_gCachedTokenList;
const std::vector<std::string> DZRFGoogleCloud::m_gObjectPropertiesList = {"acl"};
const std::vector<std::string> DZRFGoogleCloud::m_gBucketPropertiesList = {
    "acl",     "cors",    "storageClass", "encryptionConfig", "lifecycle",    "location",
    "logging", "billing", "tagging",      "versioning",       "websiteConfig"};
const std::map<std::string, std::string> DZRFGoogleCloud::m_gBucketPropertiesKeyMap = {
    {"notification", "<NotificationConfiguration"}};

namespace {

constexpr const char* kSeparator = "|-|";
constexpr size_t kSeparatorLength = 3;

void SetHeaderNames(DZRFRequestAPI& engine)
{
    // Kind 11 signs nothing: the prefix serves the HMAC engine only, but both carry it.
    engine.m_sAuthorizationPrefix = "Authorization: AWS";
    engine.m_sCopySourceHeaderName = "x-goog-copy-source";
    engine.m_sMetadataDirectiveHeaderName = "x-goog-metadata-directive";
    engine.m_sRequestIdHeaderName = "x-goog-request-id";
    engine.m_sRequestId2HeaderName = "x-goog-id-2";
    engine.m_sVendorHeaderPrefix = "x-goog-";
}

}  // namespace

DZRFGoogleCloud::DZRFGoogleCloud(int cloudType, const std::string& fullAccountName,
                                 const std::string& fullAccountPassword, const std::string& rootFolder, int64_t jobId,
                                 int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_iUriStyle = 1;
    m_sMetaPrefix = "x-goog-meta-";
    m_bSupportFlatModeFileList = true;
    m_bSupportRemoteCopy = true;

    // The fields come from the right: "project|-|e-mail" is a JSON key, "project|-|e-mail|-|file"
    // a P12 key file (the project keeps any further separators); anything else an HMAC key id.
    const size_t fileAt = m_sAccountName.rfind(kSeparator);
    if (fileAt == std::string::npos)
        return;
    const std::string file = m_sAccountName.substr(fileAt + kSeparatorLength);
    if (file.empty())
        return;
    const std::string project = m_sAccountName.substr(0, fileAt);
    const size_t emailAt = project.rfind(kSeparator);
    if (emailAt == std::string::npos) {
        m_sProjectId = project;
        m_sClientEmail = file;
        m_sPrivateKey = m_sAccountPassword;
        m_bJsonKeyMode = true;
        return;
    }
    const std::string email = project.substr(emailAt + kSeparatorLength);
    if (email.empty())
        return;
    m_sProjectId = project.substr(0, emailAt);
    m_sClientEmail = email;
    m_bP12Mode = true;
    m_bSupportBatchDelete = true;

    // A key file found nowhere keeps its name: the first token fetch reports it.
    m_sCertificateFile = FindKeyFile(file);
}

DZRFGoogleCloud::~DZRFGoogleCloud()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    CloseFile();
    DzCriticalSectionLock lock(m_CriticalSectionFile);
    if (m_bInitialized)
        DZRFGoogleCloud::Deinitialize();
}

std::string DZRFGoogleCloud::NormalizeRootFolder(const std::string& name)
{
    return ToLower(name);
}

DZRESTBaseRemoteFile::SharedEngine DZRFGoogleCloud::ModeEngine()
{
    if (UseJsonOrP12())
        return {&m_gpRequestAPI_P12, &m_pRequestAPI, "GoogleCloud", 11, SetHeaderNames};
    return {&m_gpRequestAPI, &m_pRequestAPI, "GoogleCloud", 0, SetHeaderNames};
}

int& DZRFGoogleCloud::ModeEngineCount()
{
    return UseJsonOrP12() ? m_giInitializeCount_P12 : m_giInitializeCount;
}

bool DZRFGoogleCloud::Initialize()
{
    {
        std::lock_guard<std::mutex> lock(m_ServerMutex);
        if (m_vServerList.empty())
            m_vServerList.push_back(GetSetting(m_gsGoogleStorageHost));
    }
    const SharedEngine engine = ModeEngine();
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, ModeEngineCount(), {&engine, 1});
}

void DZRFGoogleCloud::Deinitialize()
{
    const SharedEngine engine = ModeEngine();
    DetachSharedEngines(m_gCriticalSectionRemoteFile, ModeEngineCount(), {&engine, 1});
}
