#pragma once
// Support of the WebHDFS backend tests: a subclass that opens the protected state, the reset of
// the class's process-wide caches and server sets, and a fixture with a fake clock and the
// loopback file system (name node, data node and the Data Lake token endpoint).

#include "DZRemoteFile/DZRFWebHDFS.h"
#include "support/FakeServiceReplies.h"
#include "support/FakeWebHdfs.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dzrf_test {

class TestWebHdfs : public DZRFWebHDFS {
public:
    using DZRFWebHDFS::DZRFWebHDFS;
    using DZRFWebHDFS::m_MetaDataMap;
    using DZRFWebHDFS::m_llTotalReadBytes;
    using DZRFWebHDFS::m_llTotalWriteBytes;
    const std::string& AccountName() const { return m_sAccountName; }
    DZRFRequestAPI* Engine() const { return m_pRequestAPI; }
    bool FolderHolder() const { return m_bFolderHolder; }
    void SetListRootFolders(bool on) { m_bListRootFolders = on; }
    void SetFileName(const std::string& name) { m_sFileName = name; }
    std::string TokenKey() { return m_iVendorType == 31 ? BearerTokenKey() : DelegationTokenKey(); }
};

// The class's process-wide state back at load: no tokens, no classified servers, libkrb5 under
// its usual names.
inline void ResetWebHdfsState()
{
    DZRFWebHDFS::m_gCachedTokenList.Clear();
    DZRFWebHDFS::m_gAzureCachedTokenList.Clear();
    DzCriticalSectionLock lock(DZRFWebHDFS::m_gCriticalSectionRemoteFile);
    DZRFWebHDFS::m_gNoAuthServerList.clear();
    DZRFWebHDFS::m_gAuthServerList.clear();
    DZRFWebHDFS::m_gKerberosLibraryNames = {"libkrb5.so", "libkrb5.so.3"};
}

constexpr const char* kHdfsRoot = "backup";
constexpr const char* kAdlsClient = "dzrf-client";
constexpr const char* kAdlsTenant = "dzrf-tenant";

class WebHdfsTest : public ::testing::Test {
protected:
    WebHdfsTest() { ResetWebHdfsState(); }
    ~WebHdfsTest() override { ResetWebHdfsState(); }

    // An initialised object of a Hadoop cluster (type 17) or of a Data Lake Gen1 account (31).
    std::unique_ptr<TestWebHdfs> Make(const std::string& user = "hdfsuser@HDFS.TEST",
                                      const std::string& password = "hdfs-password",
                                      const std::string& root = kHdfsRoot)
    {
        auto object = std::make_unique<TestWebHdfs>(17, m_fake.nameNodeUrl() + "//" + user, password, root, 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetUserWriteFolder(m_work.path());
        return object;
    }
    std::unique_ptr<TestWebHdfs> MakeDataLake(const std::string& secret = "client-secret")
    {
        auto object = std::make_unique<TestWebHdfs>(
            31, m_fake.nameNodeUrl() + "//" + kAdlsClient + "|-|" + kAdlsTenant, secret, kHdfsRoot, 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetUserWriteFolder(m_work.path());
        return object;
    }
    // Names of the files left in the work folder (replies kept for a call must be gone).
    std::vector<std::string> WorkFiles() const;

    FakeClock m_clock;
    ScopedConfigStore m_config{""};
    FakeWebHdfs m_fake;
    TempDir m_work;
};

inline std::vector<std::string> WebHdfsTest::WorkFiles() const
{
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(m_work.path()))
        names.push_back(item.path().filename().string());
    return names;
}

}  // namespace dzrf_test
