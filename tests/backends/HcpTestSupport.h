#pragma once
// Support of the HCP backend tests: a subclass that opens the protected state, and a fixture
// with a fake clock and the loopback namespace "ns" of user "hcp-user" on two nodes.

#include "DZRemoteFile/DZRFHDSHCP.h"
#include "support/FakeHcp.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace dzrf_test {

class TestHcp : public DZRFHDSHCP {
public:
    using DZRFHDSHCP::DZRFHDSHCP;
    DZRFRequestAPI* Engine() const { return m_pRequestAPI; }
    int UriStyle() const { return m_iUriStyle; }
    bool FolderHolder() const { return m_bFolderHolder; }
    int64_t NewFileSubFileSize() const { return m_llDefaultSubFileSize; }
    int LowSpeedLimit() const { return m_iLowSpeedLimitBytes; }
    int LowSpeedTime() const { return m_iLowSpeedTimeSec; }
    const std::string& MetaPrefix() const { return m_sMetaPrefix; }
    const std::vector<std::string>& Servers() const { return m_vServerList; }
    void NextServer() { m_ulServerIndex.fetch_add(1); }
};

constexpr const char* kHcpNamespace = "ns";
constexpr const char* kHcpUser = "hcp-user";
constexpr const char* kHcpPassword = "hcp-secret";

class HcpTest : public ::testing::Test {
protected:
    // An initialised object of the namespace, on one node or on both.
    std::unique_ptr<TestHcp> Make(bool twoNodes = false, const std::string& password = kHcpPassword,
                                  const std::string& root = kHcpNamespace)
    {
        const std::string servers = twoNodes ? m_fake.url(1) + "," + m_fake.url(2) : m_fake.url(1);
        auto object = std::make_unique<TestHcp>(12, servers + "//" + kHcpUser, password, root, 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(0);
        return object;
    }

    // The requests the namespace received, as "METHOD host path[?query]".
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> lines;
        for (const RecordedRequest& request : m_fake.requests())
            lines.push_back(request.method + " " + request.header("Host").substr(0, request.header("Host").find(':')) +
                            " " + request.path + (request.query.empty() ? "" : "?" + request.query));
        return lines;
    }

    FakeClock m_clock;
    ScopedConfigStore m_config{""};
    FakeHcp m_fake{kHcpNamespace, kHcpUser, kHcpPassword};
};

}  // namespace dzrf_test
