#pragma once
// Support of the Cloud Storage backend tests: a subclass that opens the protected state, the
// accounts of the three credential modes, and a fixture with a fake clock and the loopback fake
// service (every googleapis.com host reaches it through DZRF_CONNECT_TO).

#include "DZRemoteFile/DZRFGoogleCloud.h"
#include "support/FakeGoogleCloud.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace dzrf_test {

class TestGcs : public DZRFGoogleCloud {
public:
    using DZRFGoogleCloud::DZRFGoogleCloud;
    using DZRFGoogleCloud::m_oFileExtraInfo;
    const std::string& AccountName() const { return m_sAccountName; }
    const std::string& PrivateKey() const { return m_sPrivateKey; }
    int UriStyle() const { return m_iUriStyle; }
    bool SupportsBatchDelete() const { return m_bSupportBatchDelete; }
    DZRFRequestAPI* Engine() const { return m_pRequestAPI; }
    std::vector<std::string> Servers() const { return m_vServerList; }
    void SetCloudFileMode(bool on) { m_bRootFolderInFileName = on; }
    void SetStandardTier(bool on) { m_bStandardStorageTier = on; }
    void SetIOMode(int mode) { m_iIOMode = mode; }
    void SetSubFileMode(bool on, int64_t size)
    {
        m_bSubFileMode = on;
        m_llSubFileSize = size;
    }
};

constexpr const char* kHmacKeyId = "GOOG1EHMACKEYID";
constexpr const char* kHmacSecret = "hmac-secret-of-the-key";
constexpr const char* kProject = "dzrf-project";
constexpr const char* kClientEmail = "backup@dzrf-project.iam.gserviceaccount.com";
constexpr const char* kBucket = "backups";

// An XML error reply of the service.
inline FakeResponse GcsXmlError(int status, const std::string& code)
{
    return FakeResponse{status, {{"Content-Type", "application/xml"}},
                        "<?xml version='1.0' encoding='UTF-8'?><Error><Code>" + code + "</Code><Message>m</Message></Error>"};
}

// The process-wide state of the class back at load: no cached tokens, no engines left over.
inline void ResetGcsState()
{
    DZRFGoogleCloud::m_gCachedTokenList.Clear();
}

class GcsTest : public ::testing::Test {
protected:
    GcsTest()
    {
        ResetGcsState();
        m_fake.addHmacKey(kHmacKeyId, kHmacSecret);
        m_fake.addServiceAccount(kClientEmail, ServiceAccountKeys().publicKeyFile);
        m_fake.addBucket(kBucket);
    }
    ~GcsTest() override { ResetGcsState(); }

    static std::string JsonKeyAccount(const std::string& servers = "")
    {
        return servers + "//" + kProject + "|-|" + kClientEmail;
    }
    static std::string P12Account(const std::string& servers = "")
    {
        return servers + "//" + kProject + "|-|" + kClientEmail + "|-|" + ServiceAccountKeys().p12File;
    }
    static std::string HmacAccount(const std::string& servers = "") { return servers + "//" + kHmacKeyId; }

    std::unique_ptr<TestGcs> Make(const std::string& account, const std::string& secret,
                                  const std::string& bucket = kBucket, int type = 19)
    {
        return std::make_unique<TestGcs>(type, account, secret, bucket, 7, 1);
    }
    std::unique_ptr<TestGcs> MakeHmac(const std::string& bucket = kBucket, int type = 19)
    {
        return Make(HmacAccount(), kHmacSecret, bucket, type);
    }
    std::unique_ptr<TestGcs> MakeJsonKey(const std::string& bucket = kBucket)
    {
        return Make(JsonKeyAccount(), ServiceAccountKeys().pemKey, bucket);
    }
    std::unique_ptr<TestGcs> MakeP12(const std::string& bucket = kBucket)
    {
        return Make(P12Account(), ServiceAccountKeys().p12Password, bucket);
    }
    // An initialised object of each mode, by name: "hmac", "json" or "p12".
    std::unique_ptr<TestGcs> MakeMode(const std::string& mode, const std::string& bucket = kBucket)
    {
        auto object = mode == "hmac" ? MakeHmac(bucket) : mode == "json" ? MakeJsonKey(bucket) : MakeP12(bucket);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        return object;
    }

    FakeClock m_clock{1700000000};
    FakeGoogleCloud m_fake;
};

}  // namespace dzrf_test
