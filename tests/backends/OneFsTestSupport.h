#pragma once
// Support of the OneFS backend tests: a subclass that opens the protected state, the reset of the
// class's share-path cache, and a fixture with a fake clock and the loopback cluster, whose share
// "data" lies at /ifs/data.

#include "DZRemoteFile/DZRFIsilonOneFS.h"
#include "support/FakeOneFs.h"
#include "support/FakeServiceReplies.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace dzrf_test {

class TestOneFs : public DZRFIsilonOneFS {
public:
    using DZRFIsilonOneFS::DZRFIsilonOneFS;
    using DZRFIsilonOneFS::m_ullListPageSize;
    DZRFRequestAPI* Engine() const { return m_pRequestAPI; }
    int UriStyle() const { return m_iUriStyle; }
    const std::string& MetaPrefix() const { return m_sMetaPrefix; }
    void SetListRootFolders(bool on) { m_bListRootFolders = on; }
    void NextServer() { m_ulServerIndex.fetch_add(1); }
};

inline void ResetOneFsState()
{
    DzCriticalSectionLock lock(DZRFIsilonOneFS::m_gCriticalSectionRemoteFile);
    DZRFIsilonOneFS::m_gAccessPointList.clear();
}

constexpr const char* kOneFsUser = "backup-admin";
constexpr const char* kOneFsPassword = "one-fs-secret";
constexpr const char* kShare = "data";
constexpr const char* kSharePath = "/ifs/data";

class OneFsTest : public ::testing::Test {
protected:
    OneFsTest()
    {
        ResetOneFsState();
        m_fake.addShare(kShare, kSharePath);
    }
    ~OneFsTest() override { ResetOneFsState(); }

    // An initialised object of the share, on one server or on both of the cluster.
    std::unique_ptr<TestOneFs> Make(const std::string& share = kShare, bool twoServers = false,
                                    const std::string& password = kOneFsPassword)
    {
        const std::string servers = twoServers ? m_fake.url(1) + "," + m_fake.url(2) : m_fake.url(1);
        auto object = std::make_unique<TestOneFs>(62, servers + "//" + kOneFsUser, password, share, 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(0);
        return object;
    }

    FakeClock m_clock;
    ScopedConfigStore m_config{""};
    FakeOneFs m_fake{kOneFsUser, kOneFsPassword};
};

}  // namespace dzrf_test
