#pragma once
// Support of the Oracle backend tests: a subclass that opens the protected state, the reset of
// the class's process-wide caches, and a fixture with the loopback service (which verifies the
// signature of every request: a test ends with no request refused), a test clock and a
// standalone configuration.

#include "DZRemoteFile/DZRFOracleBMCS.h"
#include "support/FakeOracle.h"
#include "support/FakeServiceReplies.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace dzrf_test {

class TestOracle : public DZRFOracleBMCS {
public:
    using DZRFOracleBMCS::DZRFOracleBMCS;
    using DZRFOracleBMCS::m_sAccountName;
    using DZRFOracleBMCS::m_sCompartmentId;
    using DZRFOracleBMCS::m_sFingerprint;
    using DZRFOracleBMCS::m_sKeyFile;
    using DZRFOracleBMCS::m_sKeyPassphrase;
    using DZRFOracleBMCS::m_sUserId;
    using DZRFOracleBMCS::m_sUploadId;
    using DZRFOracleBMCS::m_sFileName;
    using DZRFOracleBMCS::m_llTotalWriteBytes;
    using DZRFOracleBMCS::m_llPageSize;
    using DZRFOracleBMCS::m_bListRootFolders;
    using DZRFOracleBMCS::m_ulNamespaceErrorCode;
    using DZRFOracleBMCS::m_sNamespaceErrorText;
    using DZRFOracleBMCS::m_sNamespace;
    ~TestOracle() override { CloseFile(); }
    DZRFRequestAPI* Engine() const { return m_pRequestAPI; }
    bool SupportsBatchDelete() const { return m_bSupportBatchDelete; }
    int UriStyle() const { return m_iUriStyle; }
    void RecordPart(int index, const std::string& etag)
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        m_SubFileTagMap[index] = etag;
    }
};

// Empties every process-wide cache of the class, so that each test starts as a fresh process.
inline void ResetOracleCaches()
{
    DzCriticalSectionLock lock(DZRFOracleBMCS::m_gCriticalSectionRemoteFile);
    DZRFOracleBMCS::m_gCachedTenancyNameList.clear();
    DZRFOracleBMCS::m_gCachedNamespaceList.clear();
    DZRFOracleBMCS::m_gCachedCompartmentIdList.clear();
}

// The service with a bucket "bkt" of the standard tier.
class OracleFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetOracleCaches();
        m_oFake.addBucket("bkt");
    }
    void TearDown() override
    {
        EXPECT_EQ(m_oFake.rejected(), std::vector<std::string>{}) << "requests the service refused to authenticate";
        ResetOracleCaches();
    }

    // An object of the test account, initialised (which looks the namespace up).
    std::unique_ptr<TestOracle> Object(const std::string& root = "bkt", int type = 26,
                                       const std::string& compartment = "",
                                       const std::string& server = FakeOracle::kObjectStorageHost)
    {
        auto object = std::make_unique<TestOracle>(type, FakeOracle::Account(compartment, server), FakeOracle::Secret(),
                                                   root, 7, 2);
        object->SetMaxRetry(2);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        return object;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock;
    FakeOracle m_oFake;
};

// An error reply of the service, whole also to a read of a range.
inline FakeResponse OracleError(int status, const std::string& code, const std::string& message = "m")
{
    FakeResponse response = JsonReply(status, nlohmann::json{{"code", code}, {"message", message}});
    response.rawRanges = true;
    return response;
}

}  // namespace dzrf_test
