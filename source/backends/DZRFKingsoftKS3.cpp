// DZRFKingsoftKS3 set-up: construction over the S3 client, the class's own engine with the KS3
// header names, Init without the S3 steps, lower-case buckets and the destructor.

#include "DZRemoteFile/DZRFKingsoftKS3.h"

DZRFRequestAPI* DZRFKingsoftKS3::m_gpRequestAPI = nullptr;
int DZRFKingsoftKS3::m_giInitializeCount = 0;

namespace {

void SetKingsoftHeaderNames(DZRFRequestAPI& engine)
{
    // No vendor date header: the standard Date line is signed.
    engine.m_sAclHeaderName = "x-kss-acl";
    engine.m_sAuthorizationPrefix = "Authorization: KSS";
    engine.m_sCopySourceHeaderName = "x-kss-copy-source";
    engine.m_sMetadataDirectiveHeaderName = "x-kss-metadata-directive";
    engine.m_sRequestIdHeaderName = "x-kss-request-id";
    engine.m_sRequestId2HeaderName = "x-kss-id-2";
    engine.m_sVendorHeaderPrefix = "x-kss-";
}

}  // namespace

DZRFKingsoftKS3::DZRFKingsoftKS3(int cloudType, const std::string& fullAccountName,
                                 const std::string& fullAccountPassword, const std::string& rootFolder, int64_t jobId,
                                 int uploadThreads)
    : DZRFAMZS3(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_sMetaPrefix = "x-kss-meta-";
    m_iUriStyle = 0;
    // KS3 documents no range header of its part copy: copies take the whole-object road.
    m_bSupportRemoteCopyFileByOneRange = false;
}

DZRFKingsoftKS3::~DZRFKingsoftKS3()
{
    if (m_iIOMode == 2)
        SetGoodStatus(false);
    if (m_bInitialized) {
        CloseFile();
        DzCriticalSectionLock lock(m_CriticalSectionFile);
        DZRFKingsoftKS3::Deinitialize();
    }
}

std::array<DZRESTBaseRemoteFile::SharedEngine, 1> DZRFKingsoftKS3::SharedEngines()
{
    return {{{&m_gpRequestAPI, &m_pRequestAPI, "KingsoftKS3", 0, SetKingsoftHeaderNames}}};
}

bool DZRFKingsoftKS3::Init()
{
    // The token modes need the credential services' engine, which KS3 does not have.
    if (!AccessKeysOnly("Kingsoft KS3"))
        return false;
    return DZRESTBaseRemoteFile::Init();
}

std::string DZRFKingsoftKS3::NormalizeRootFolder(const std::string& name)
{
    return ToLower(name);
}

bool DZRFKingsoftKS3::Initialize()
{
    m_sCannedAcl = "private";
    return AttachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

void DZRFKingsoftKS3::Deinitialize()
{
    DetachSharedEngines(m_gCriticalSectionRemoteFile, m_giInitializeCount, SharedEngines());
}

bool DZRFKingsoftKS3::HasSharedEngine()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_gpRequestAPI != nullptr;
}

int DZRFKingsoftKS3::GetInitializeCount()
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_giInitializeCount;
}
