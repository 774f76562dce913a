#pragma once
// Support of the Swift backend tests: a subclass that opens the protected state, the reset of
// the class's process-wide sets and token cache, and a fixture with the in-process Swift service
// and a fake clock.

#include "DZRemoteFile/DZRFRSCloudFiles.h"
#include "support/FakeSwift.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace dzrf_test {

class TestSwift : public DZRFRSCloudFiles {
public:
    using DZRFRSCloudFiles::DZRFRSCloudFiles;
    using DZRFRSCloudFiles::CurrentLogin;
    using DZRFRSCloudFiles::DropRefusedToken;
    using DZRFRSCloudFiles::LoginKey;
    using DZRFRSCloudFiles::m_iIdentityVersion;
    using DZRFRSCloudFiles::m_oLogin;
    bool SupportsBatchDelete() const { return m_bSupportBatchDelete; }
    bool VirtualFolders() const { return m_bFolderHolder; }
    void SetVirtualFolders(bool on) { m_bFolderHolder = on; }
    int64_t BatchDeleteCount() const { return m_llBatchDeleteCount; }
    DZRFRequestAPI* Engine() const { return m_pRequestAPI; }
    const std::vector<std::string>& Servers() const { return m_vServerList; }
    void SetFileName(const std::string& name) { m_sFileName = name; }
    void SetFileSizes(int64_t size, int64_t partSize)
    {
        m_llFileSize = size;
        m_llSubFileSize = partSize;
    }
    void SetBatchDelete(bool on) { m_bSupportBatchDelete = on; }
    void SetUploadedPart(int part, const std::string& eTag) { m_SubFileTagMap[part] = eTag; }
    void SetPendingContentType(const std::string& type) { m_oFileExtraInfo.m_sContentType = type; }
    void SetListRootFolders(bool on) { m_bListRootFolders = on; }
};

// Empties every process-wide set and cache of the class, so that each test starts as a fresh
// process.
inline void ResetSwiftCaches()
{
    {
        DzCriticalSectionLock lock(DZRFRSCloudFiles::m_gCriticalSectionRemoteFile);
        DZRFRSCloudFiles::m_gCloudServerList.clear();
        DZRFRSCloudFiles::m_gIdentifyServerList.clear();
        DZRFRSCloudFiles::m_gNoAuthCloudServerList.clear();
        DZRFRSCloudFiles::m_gIdentifyServerV3List.clear();
        DZRFRSCloudFiles::m_gDellECSCloudServerList.clear();
        DZRFRSCloudFiles::m_gNoBatchDeleteCloudServerList.clear();
    }
    DZRFRSCloudFiles::m_gTokenCache.Clear();
}

// Tests against the in-process Swift service: a user test:tester with the key "testing" logs in
// at "/auth/v1.0" and owns the account "/v1/AUTH_test". Time is the fake clock's.
class SwiftFixture : public ::testing::Test {
protected:
    void SetUp() override { ResetSwiftCaches(); }
    void TearDown() override { ResetSwiftCaches(); }

    // An initialised object of the type for the container, with 3 retries.
    std::unique_ptr<TestSwift> Make(const std::string& container = "c", int type = 14,
                                    const std::string& account = std::string(), const std::string& secret = "testing")
    {
        auto swift =
            std::make_unique<TestSwift>(type, account.empty() ? m_swift.account() : account, secret, container, 7, 1);
        EXPECT_TRUE(swift->Init()) << swift->GetLastErrorText();
        swift->SetMaxRetry(3);
        return swift;
    }

    // One request of the type on the object (with credentials unless told otherwise).
    static bool Send(TestSwift& swift, int type, const std::string& key, RESTObjectCallbackData& reply,
                     const std::string& subResource = "", bool credentials = true)
    {
        RequestInfo request;
        request.m_iRequestType = type;
        request.m_sKey = key;
        request.m_sSubResource = subResource;
        request.m_bSendCredentials = credentials;
        return swift.SendRequest(request, &reply);
    }

    FakeClock m_clock;
    ScopedConfigStore m_config{""};
    FakeSwift m_swift;
};

}  // namespace dzrf_test
