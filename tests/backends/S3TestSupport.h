#pragma once
// Support of the S3 backend tests: a subclass that opens the protected state, the reset of the
// class's process-wide caches, and a pair of loopback fakes (HTTPS and plain HTTP) that every
// AWS host name reaches through DZRF_CONNECT_TO.

#include "DZRemoteFile/DZRFAMZS3.h"
#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace dzrf_test {

class TestS3 : public DZRFAMZS3 {
public:
    using DZRFAMZS3::DZRFAMZS3;
    using DZRFAMZS3::m_iCredentialMode;
    using DZRFAMZS3::m_bSnowball;
    using DZRFAMZS3::m_llSessionExpiry;
    using DZRFAMZS3::m_sSessionToken;
    using DZRFAMZS3::m_iUseMD5;  // the send-Content-MD5 flag
    const std::string& AccountName() const { return m_sAccountName; }
    const std::string& Password() const { return m_sAccountPassword; }
    const std::string& UnsplitAccountName() const { return m_sUnsplitAccountName; }
    int RequestUriStyle() const { return m_pFolderContext ? m_pFolderContext->m_iUriStyle : -1; }
    const char* RequestBucket() const { return m_pFolderContext ? m_pFolderContext->m_pszBucketName : nullptr; }
    bool SupportsBatchDelete() const { return m_bSupportBatchDelete; }
    int64_t BatchDeleteCount() const { return m_llBatchDeleteCount; }
    DZRFRequestAPI* Engine() const { return m_pRequestAPI; }
    DZRFRequestAPI* TokenEngine() const { return m_pTokenRequestAPI; }
    void SetCloudFileMode(bool on) { m_bRootFolderInFileName = on; }
    void SetIOMode(int mode) { m_iIOMode = mode; }
};

// Empties every process-wide cache of the class, so that each test starts as a fresh process.
inline void ResetS3Caches()
{
    {
        DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionServerList);
        DZRFAMZS3::m_gNoBatchDeleteCloudServerList.clear();
        DZRFAMZS3::m_gAWSCloudServerList.clear();
        DZRFAMZS3::m_gSnowballCloudServerList.clear();
        DZRFAMZS3::m_gDellECSCloudServerList.clear();
        DZRFAMZS3::m_gNonAWSCloudServerList.clear();
        DZRFAMZS3::m_gSignatureV4CloudServerList.clear();
    }
    DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
    DZRFAMZS3::m_gObjectlockBucketList.clear();
    DZRFAMZS3::m_gRegionList.clear();
    DZRFAMZS3::m_gCachedTokenList.clear();
    DZRFAMZS3::m_gDeactivatedRegionSTSList.clear();
    DZRFAMZS3::m_gOutpostAccessPointList.clear();
}

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : m_sName(name)
    {
        if (const char* old = getenv(name)) {
            m_bHad = true;
            m_sOld = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (m_bHad)
            setenv(m_sName.c_str(), m_sOld.c_str(), 1);
        else
            unsetenv(m_sName.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_sName;
    std::string m_sOld;
    bool m_bHad = false;
};

// The plain fake serves the instance metadata address and any host on port 80; the HTTPS fake
// serves every other host (its certificate names the AWS hosts the tests use).
class FakeAws {
public:
    FakeAws()
        : m_certificate(m_authority.issue("aws", {"amazonaws.com", "*.amazonaws.com", "*.s3.amazonaws.com",
                                                  "*.us-west-2.amazonaws.com", "*.eu-west-1.amazonaws.com",
                                                  "*.s3.eu-west-1.amazonaws.com", "*.s3.us-west-2.amazonaws.com",
                                                  "*.vpce-1a2b.s3.us-east-1.vpce.amazonaws.com",
                                                  "*.s3.us-east-1.amazonaws.com", "*.s3-eu-west-1.amazonaws.com",
                                                  "*.op-01ab.s3-outposts.us-west-2.amazonaws.com", "*.example.test",
                                                  "127.0.0.1"})),
          m_https(m_certificate.certFile, m_certificate.keyFile),
          m_bundle("DZRF_CA_BUNDLE", m_authority.caFile()),
          m_connectTo("DZRF_CONNECT_TO", ":80:127.0.0.1:" + std::to_string(m_http.port()) + ",::127.0.0.1:" +
                                             std::to_string(m_https.port()))
    {
    }
    FakeHttpServer& https() { return m_https; }
    FakeHttpServer& http() { return m_http; }
    const std::string& caFile() const { return m_authority.caFile(); }
    TestCertificates& authority() { return m_authority; }

private:
    TestCertificates m_authority;
    ServerCertificate m_certificate;
    FakeHttpServer m_http;
    FakeHttpServer m_https;
    ScopedEnvironment m_bundle;
    ScopedEnvironment m_connectTo;
};

}  // namespace dzrf_test
