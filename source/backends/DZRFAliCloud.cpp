// DZRFAliCloud set-up: construction over the S3 client, the class's own engine with the OSS header
// names, the endpoint and its style, Init with the bucket's region, lower-case buckets, the
// region cache and the destructor.

#include "DZRemoteFile/DZRFAliCloud.h"

DZRFRequestAPI* DZRFAliCloud::m_gpRequestAPI = nullptr;
int DZRFAliCloud::m_giInitializeCount = 0;

namespace {

void SetAliCloudHeaderNames(DZRFRequestAPI& engine)
{
    // No vendor date header: the standard Date line is signed.
    engine.m_sAclHeaderName = "x-oss-object-acl";
    engine.m_sAuthorizationPrefix = "Authorization: OSS";
    engine.m_sCopySourceHeaderName = "x-oss-copy-source";
    engine.m_sMetadataDirectiveHeaderName = "x-oss-metadata-directive";
    engine.m_sRequestIdHeaderName = "x-oss-request-id";
    engine.m_sRequestId2HeaderName = "x-oss-id-2";
    engine.m_sVendorHeaderPrefix = "x-oss-";
}

}  // namespace

DZRFAliCloud::DZRFAliCloud(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                           const std::string& rootFolder, int64_t jobId, int uploadThreads)
    : DZRFAMZS3(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_iUriStyle = 1;
    m_bRegionLookupAllowed = true;
    m_sMetaPrefix = "x-oss-meta-";
    m_bSupportBatchDelete = true;
    m_bSupportFlatModeFileList = true;
    m_bRestoreSupported = true;
    m_bSupportRemoteCopy = true;
    m_bOssDomain = true;
    m_llPageSize = 1000;
}

DZRFAliCloud::~DZRFAliCloud()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    if (m_bInitialized) {
        CloseFile();
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFAliCloud::Deinitialize();
    }
}

std::array<DZRESTBaseRemoteFile::SharedEngine, 1> DZRFAliCloud::SharedEngines()
{
    return {{{&m_gpRequestAPI, &m_pRequestAPI, "ALICLOUD", 0, SetAliCloudHeaderNames}}};
}

bool DZRFAliCloud::Initialize()
{
    {
        std::lock_guard<std::mutex> lock(m_ServerMutex);
        if (m_vServerList.empty())
            m_vServerList.push_back(kPublicEndpoint);
    }
    if (GetCurrentServer().find(kEndpointDomain) != std::string::npos)
        m_iUriStyle = 0;
    else
        m_bOssDomain = false;
    const int hostUriStyle = m_giHostURIStyle.load();
    if (hostUriStyle == 1)
        m_iUriStyle = 1;
    else if (hostUriStyle == 2)
        m_iUriStyle = 0;
    m_sCannedAcl = "private";
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

void DZRFAliCloud::Deinitialize()
{
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

bool DZRFAliCloud::HasSharedEngine()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_gpRequestAPI != nullptr;
}

int DZRFAliCloud::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}

bool DZRFAliCloud::Init()
{
    // The token modes need the credential services' engine, which OSS does not have.
    if (!AccessKeysOnly("Alibaba Cloud OSS"))
        return false;
    const bool result = DZRESTBaseRemoteFile::Init();
    if (result && m_bOssDomain && m_bRegionLookupAllowed && !m_sRootFolder.empty()) {
        // The bucket listing goes to the configured server, never to an earlier region's host.
        SetRegion("");
        std::string region;
        GetLocation(m_sRootFolder, region, false, false);
        SetRegion(region);
        SetErrorCode(0, GetLastErrorText());
    }
    return result;
}

std::string DZRFAliCloud::NormalizeRootFolder(const std::string& name)
{
    return ToLower(name);
}

bool DZRFAliCloud::GetLocation(const std::string& bucket, std::string& region, bool cacheOnly, bool bypassCache)
{
    region.clear();
    if (bucket.empty())
        return true;
    const std::string key = GetFullAccountName() + bucket;
    auto cached = [&]() {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto found = m_gRegionList.find(key);
        if (found == m_gRegionList.end())
            return false;
        region = found->second;
        return true;
    };
    if (!bypassCache && cached())
        return true;
    if (cacheOnly)
        return true;
    // The S3 bucket listing records every listed bucket's location in the cache.
    std::vector<std::string> buckets;
    GetRootFolderList(buckets);
    cached();
    return true;
}
