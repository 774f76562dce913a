#pragma once
// Support of the CAStor backend tests: a subclass that opens the protected state, the reset of
// the class's next-server index, and a fixture with a fake clock and a loopback cluster of three
// nodes.

#include "DZRemoteFile/DZRFCaringoCAStor.h"
#include "support/FakeCastor.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace dzrf_test {

class TestCastor : public DZRFCaringoCAStor {
public:
    using DZRFCaringoCAStor::DZRFCaringoCAStor;
    DZRFRequestAPI* Engine() const { return m_pRequestAPI; }
    int Protocol() const { return m_iProtocol; }
    int UriStyle() const { return m_iUriStyle; }
    int64_t NewFileSubFileSize() const { return m_llDefaultSubFileSize; }
    const std::string& MetaPrefix() const { return m_sMetaPrefix; }
    const std::string& Creator() const { return m_sMetaHeaderCreator; }
    void SetUserMetadata(const std::map<std::string, std::string>& metadata) { m_MetaDataMap = metadata; }
};

constexpr const char* kCastorUser = "castor-user";
constexpr const char* kCastorPassword = "castor-secret";

class CastorTest : public ::testing::Test {
protected:
    CastorTest() { DZRFCaringoCAStor::m_giServerIndex = 0; }
    ~CastorTest() override { DZRFCaringoCAStor::m_giServerIndex = 0; }

    // An initialised object of the cluster, on the given nodes (all by default).
    std::unique_ptr<TestCastor> Make(const std::string& servers = "", int maxRetry = 0, int type = 51)
    {
        auto object = std::make_unique<TestCastor>(type, (servers.empty() ? m_fake.nodes() : servers) + "//" +
                                                             kCastorUser,
                                                   kCastorPassword, "", 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(maxRetry);
        return object;
    }

    FakeClock m_clock{1712232000};  // Thu, 04 Apr 2024 12:00:00 GMT
    ScopedConfigStore m_config{""};
    FakeCastor m_fake{kCastorUser, kCastorPassword, 3};
};

}  // namespace dzrf_test
