// Construction, initialisation and the small defaults of the REST base.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include "DZRemoteFile/DZRFRequestAPI.h"

#include <unistd.h>

int64_t object_callback_header::GetSizeFromRange() const
{
    const size_t slash = m_sContentRange.rfind('/');
    if (slash == std::string::npos)
        return 0;
    int64_t size = 0;
    for (size_t i = slash + 1; i < m_sContentRange.size(); ++i) {
        const char c = m_sContentRange[i];
        if (c < '0' || c > '9')
            break;
        size = size * 10 + (c - '0');
    }
    return m_llFileEnd >= 0 && size > m_llFileEnd ? m_llFileEnd : size;
}

DZRESTBaseRemoteFile::DZRESTBaseRemoteFile(int cloudType, const std::string& fullAccountName,
                                           const std::string& fullAccountPassword, const std::string& rootFolder,
                                           int64_t jobId, int uploadThreads)
    : DZBaseRemoteFile(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    // Only the first entry chooses the protocol, and only towards plain HTTP.
    for (size_t i = 0; i < m_vServerList.size(); ++i) {
        std::string& server = m_vServerList[i];
        if (server.rfind("https://", 0) == 0) {
            server.erase(0, 8);
            m_bDefaultScheme = false;
        } else if (server.rfind("http://", 0) == 0) {
            server.erase(0, 7);
            m_bDefaultScheme = false;
            if (i == 0)
                m_iProtocol = 1;
        }
    }
    m_iUriStyle = 0;
    // Folders of the REST stores exist only as the names of their objects (and holder objects).
    m_bFolderHolder = true;
    m_bRestoreSupported = false;
}

DZRESTBaseRemoteFile::~DZRESTBaseRemoteFile()
{
    delete m_pFolderContext;
    m_pFolderContext = nullptr;
}

std::string DZRESTBaseRemoteFile::GetGeneralPrefix() const
{
    return m_pRequestAPI != nullptr ? m_pRequestAPI->m_sVendorHeaderPrefix : std::string("X-");
}

bool DZRESTBaseRemoteFile::Init()
{
    if (m_bInitialized && m_pFolderContext != nullptr) {
        m_sFolderBucket = m_sRootFolder;
        m_pFolderContext->m_pszBucketName = m_sFolderBucket.c_str();
        return true;
    }
    // Without its proxy every request would go straight to the service: the object stays unusable
    // with the error its construction recorded.
    if (IsProxyDecryptFailed())
        return false;
    if (!Initialize()) {
        Deinitialize();
        return false;
    }

    delete m_pFolderContext;
    m_pFolderContext = nullptr;
    delete m_pHash;
    m_pHash = nullptr;
    if (m_iEnableHashHeader > 0) {
        if (m_iHashType == 1)
            m_pHash = new DzcMD5();
        else if (m_iHashType == 2)
            m_pHash = new DzcSHA256();
    }

    m_sRootFolder = NormalizeRootFolder(m_sRootFolder);
    m_sFolderBucket = m_sRootFolder;
    m_pFolderContext = new DZRFFolderContext();
    m_pFolderContext->m_pszBucketName = m_sFolderBucket.c_str();
    m_pFolderContext->m_iProtocol = m_iProtocol;
    m_pFolderContext->m_iUriStyle = m_iUriStyle;
    m_pFolderContext->m_pszAccessKeyId = m_sAccountName.c_str();
    m_pFolderContext->m_pszSecretAccessKey = m_sAccountPassword.c_str();
    m_bInitialized = true;
    return true;
}

void DZRESTBaseRemoteFile::SetRootFolderForRequests(const std::string& name)
{
    m_sRootFolder = NormalizeRootFolder(name);
    m_sFolderBucket = m_sRootFolder;
    if (m_pFolderContext != nullptr)
        m_pFolderContext->m_pszBucketName = m_sFolderBucket.c_str();
}

int32_t DZRESTBaseRemoteFile::ErrorCodeOfName(const DZRFNameTable<int32_t>& table, const char* name)
{
    if (name == nullptr)
        return 44103;
    const auto found = table.find(name);
    if (found != table.end())
        return found->second;
    LogMessage(1, -1, std::string("Unknown error :") + name);
    return 44103;
}

std::string DZRESTBaseRemoteFile::FindKeyFile(const std::string& file)
{
    const std::string folder = GetSetting(m_gsCurrentWorkingFolder);
    for (const std::string& candidate :
         {folder + "/certificates/external/" + file, folder + "/certificates/" + file, folder + "/" + file}) {
        if (access(candidate.c_str(), F_OK) == 0)
            return candidate;
    }
    return file;
}

std::string DZRESTBaseRemoteFile::RemoveURLHeader(const std::string& url)
{
    std::string text = url;
    if (text.rfind("https://", 0) == 0)
        text.erase(0, 8);
    else if (text.rfind("http://", 0) == 0)
        text.erase(0, 7);
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

bool DZRESTBaseRemoteFile::SetRemoteFolderInfo(const std::string&, const DZRFInfo&)
{
    return true;
}

bool DZRESTBaseRemoteFile::GetRemoteFolderStatus(const std::string&, int&)
{
    return false;
}

bool DZRESTBaseRemoteFile::AttachSharedEngines(DzCriticalSection& classLock, int& count,
                                               std::span<const SharedEngine> engines)
{
    if (m_bInitialized)
        return true;
    DzCriticalSectionLock lock(classLock);
    if (count > 0) {
        for (const SharedEngine& engine : engines)
            *engine.m_ppObjectEngine = *engine.m_ppClassEngine;
        ++count;
        return true;
    }
    for (size_t made = 0; made < engines.size(); ++made) {
        const SharedEngine& engine = engines[made];
        auto* created = new DZRFRequestAPI();
        const int32_t status = created->Initialize(engine.m_pszName, 1, engine.m_iRequestKind);
        if (status != 0) {
            SetErrorCode(static_cast<uint64_t>(status), "Initialize() failed");
            delete created;
            for (size_t undone = 0; undone < made; ++undone) {
                DZRFRequestAPI*& shared = *engines[undone].m_ppClassEngine;
                shared->Deinitialize();
                delete shared;
                shared = nullptr;
                *engines[undone].m_ppObjectEngine = nullptr;
            }
            return false;
        }
        if (engine.m_pfnSetHeaderNames != nullptr)
            engine.m_pfnSetHeaderNames(*created);
        *engine.m_ppClassEngine = created;
        *engine.m_ppObjectEngine = created;
    }
    count = 1;
    return true;
}

void DZRESTBaseRemoteFile::DetachSharedEngines(DzCriticalSection& classLock, int& count,
                                               std::span<const SharedEngine> engines)
{
    DzCriticalSectionLock lock(classLock);
    if (!m_bInitialized)
        return;
    m_bInitialized = false;
    // The engines may go with the last user; this object must not reach them any more.
    for (const SharedEngine& engine : engines)
        *engine.m_ppObjectEngine = nullptr;
    if (--count > 0)
        return;
    for (const SharedEngine& engine : engines) {
        DZRFRequestAPI*& shared = *engine.m_ppClassEngine;
        if (shared == nullptr)
            continue;
        shared->Deinitialize();
        delete shared;
        shared = nullptr;
    }
}

bool DZRESTBaseRemoteFile::Initialize()
{
    return false;
}

void DZRESTBaseRemoteFile::Deinitialize()
{
}

std::string DZRESTBaseRemoteFile::GetResourceName(const std::string& name)
{
    return name;
}

std::string DZRESTBaseRemoteFile::GetRetentionParamString(long long)
{
    return std::string();
}

DZRFSimpleXmlAttrCallback DZRESTBaseRemoteFile::GetXmlAttrCallback()
{
    return nullptr;
}

std::string DZRESTBaseRemoteFile::GetUserSecurityHeader()
{
    return std::string();
}

std::string DZRESTBaseRemoteFile::GetRetentionDataHeader(long long)
{
    return std::string();
}
