#pragma once
// Support of the KS3 and OSS tests: subclasses that open the protected state, the endpoints the
// fake service answers for, and the region cache reset between tests.

#include "DZRemoteFile/DZRFAliCloud.h"
#include "DZRemoteFile/DZRFKingsoftKS3.h"
#include "support/FakeVendorS3.h"
#include "support/TestSupport.h"

#include <string>
#include <vector>

namespace dzrf_test {

inline constexpr const char* kKs3Endpoint = "ks3-cn-beijing.ksyuncs.com";
inline constexpr const char* kOssEndpoint = "oss-cn-hangzhou.aliyuncs.com";
inline constexpr const char* kOssBeijing = "oss-cn-beijing.aliyuncs.com";
inline constexpr const char* kAccessKey = "VENDORKEY";
inline constexpr const char* kSecret = "vendor/secret+key";
inline const std::string kKs3Account = std::string("https://") + kKs3Endpoint + "//" + kAccessKey;
inline const std::string kOssAccount = std::string("https://") + kOssEndpoint + "//" + kAccessKey;

template <typename Base>
class OpenVendorS3 : public Base {
public:
    using Base::Base;
    using Base::m_bStandardStorageTier;
    using Base::m_oFileExtraInfo;
    int UriStyle() const { return this->m_iUriStyle; }
    int RequestUriStyle() const { return this->m_pFolderContext ? this->m_pFolderContext->m_iUriStyle : -1; }
    const std::string& RootFolder() const { return this->m_sRootFolder; }
    const std::string& CannedAcl() const { return this->m_sCannedAcl; }
    DZRFRequestAPI* Engine() const { return this->m_pRequestAPI; }
    void SetCloudFileMode(bool on) { this->m_bRootFolderInFileName = on; }
    void SetProperty(const std::string& key, const std::string& value) { this->m_oFileExtraInfo.m_PropertyMap[key] = value; }
};
using TestKS3 = OpenVendorS3<DZRFKingsoftKS3>;
using TestOSS = OpenVendorS3<DZRFAliCloud>;

// The region cache starts empty in every test, as in a fresh process.
inline void ResetRegionCache()
{
    DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
    DZRFAMZS3::m_gRegionList.clear();
}

}  // namespace dzrf_test
