// DZRFWebHDFS set-up: the class's process-wide state, the account string of each type, the
// shared engine, resource names and the destructor.

#include "DZRemoteFile/DZRFWebHDFS.h"

#include "backends/DZRFWebHDFSShared.h"
#include "platform/CJbLibrary.h"

#include <array>

// Process-wide state of the class, built at load in this order and destroyed in reverse: the
// lock first, so that it outlives every table it guards.
DzCriticalSection DZRFWebHDFS::m_gCriticalSectionRemoteFile;
DZRFRequestAPI* DZRFWebHDFS::m_gpRequestAPI = nullptr;
int DZRFWebHDFS::m_giInitializeCount = 0;
DZRESTTokenCache DZRFWebHDFS::m_gCachedTokenList;
DZRESTTokenCache DZRFWebHDFS::m_gAzureCachedTokenList;
std::set<std::string> DZRFWebHDFS::m_gNoAuthServerList;
std::set<std::string> DZRFWebHDFS::m_gAuthServerList;
bool DZRFWebHDFS::m_bKinit = false;
CJbLibrary DZRFWebHDFS::mJbLibrary(true);
std::vector<std::string> DZRFWebHDFS::m_gKerberosLibraryNames = {"libkrb5.so", "libkrb5.so.3"};

namespace {

// Authority of the Azure identity platform, where a tenant's token endpoint lives.
constexpr const char* kAzureLoginURL = "https://login.microsoftonline.com/";
constexpr const char* kSeparator = "|-|";

}  // namespace

DZRFWebHDFS::DZRFWebHDFS(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                         const std::string& rootFolder, int64_t jobId, int uploadThreads)
    : DZRESTBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    // Folders are the file system's own directories.
    m_bFolderHolder = false;
    if (cloudType == 31) {
        // Client id, "|-|" and the tenant, or a whole token URL in place of the tenant.
        const size_t separator = m_sAccountName.rfind(kSeparator);
        if (separator != std::string::npos) {
            m_sTokenURL = m_sAccountName.substr(separator + std::string(kSeparator).size());
            if (!m_sTokenURL.empty()) {
                m_sClientId = m_sAccountName.substr(0, separator);
                if (m_sTokenURL.find('/') == std::string::npos)
                    m_sTokenURL = kAzureLoginURL + m_sTokenURL + "/oauth2/token";
            }
        }
        return;
    }
    // The user, "@" and the Kerberos realm.
    const size_t at = m_sAccountName.find('@');
    if (at != std::string::npos) {
        m_sKerberosRealm = m_sAccountName.substr(at + 1);
        m_sAccountName.erase(at);
    }
}

DZRFWebHDFS::~DZRFWebHDFS()
{
    if (m_iIOMode == 2) {
        SetGoodStatus(false);
        // Parts waiting for their turn see the stop at once.
        std::lock_guard<std::mutex> lock(m_AppendMutex);
        m_AppendTurn.notify_all();
    }
    CloseFile();
    if (m_bInitialized) {
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFWebHDFS::Deinitialize();
    }
}

std::array<DZRESTBaseRemoteFile::SharedEngine, 1> DZRFWebHDFS::SharedEngines()
{
    return {{{&m_gpRequestAPI, &m_pRequestAPI, "WEBHDFS", 10, nullptr}}};
}

bool DZRFWebHDFS::Initialize()
{
    // Checked first: an object without a server never holds the engine.
    if (m_vServerList.empty()) {
        SetErrorCode(44070, "Initialize() failed, the server string is empty.");
        return false;
    }
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

void DZRFWebHDFS::Deinitialize()
{
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

int DZRFWebHDFS::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}

std::string DZRFWebHDFS::GetResourceName(const std::string& name)
{
    const std::string root = dzrf_webhdfs::kFileSystemRoot + m_sRootFolder;
    return name.empty() ? root : root + "/" + name;
}

DZNameMatch DZRFWebHDFS::NamesOneObject(const std::string& first, const std::string& second)
{
    return MatchNames(first, second, PathRules{});
}

DZRFSimpleXmlDataCallback DZRFWebHDFS::GetXmlCallback()
{
    return ListObjectXmlCallback;
}

DZRFErrorCodeCallback DZRFWebHDFS::GetErrorParseCallback()
{
    return ErrorParseCallback;
}
