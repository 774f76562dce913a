#pragma once
// Support of the Glacier backend tests: a subclass that opens the protected state, the reset of
// the class's job-list cache, and a fixture with the loopback service (which checks the version
// header, the signing scope, payload hashes and every tree hash: a test ends with no request
// refused), a test clock and a standalone configuration.

#include "DZRemoteFile/DZRFAMZGlacier.h"
#include "support/FakeGlacier.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace dzrf_test {

class TestGlacier : public DZRFAMZGlacier {
public:
    using DZRFAMZGlacier::DZRFAMZGlacier;
    using DZRFAMZGlacier::m_bListRootFolders;
    using DZRFAMZGlacier::m_llSubFileSize;
    using DZRFAMZGlacier::m_llTotalReadBytes;
    using DZRFAMZGlacier::m_llTotalWriteBytes;
    using DZRFAMZGlacier::m_sFileName;
    using DZRFAMZGlacier::m_sMultipartUploadId;
    using DZRFAMZGlacier::m_sUNCFileName;
    ~TestGlacier() override { CloseFile(); }
    bool SupportsBatchDelete() const { return m_bSupportBatchDelete; }
    int UriStyle() const { return m_iUriStyle; }
    // A leaf of the hash tree as the file engine stores it, for chunk index.
    void AddLeaf(unsigned long index, const std::string& digest)
    {
        std::lock_guard<std::mutex> lock(m_TreeHashMutex);
        m_TreeHashMap[index] = DzcBucket(digest.data(), digest.size());
    }
    void RecordPart(int index, const std::string& tag)
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        m_SubFileTagMap[index] = tag;
    }
};

// An archive retrieval job as a test scripts it on the service.
inline FakeGlacier::Job ScriptedRetrieval(const std::string& archiveId, const std::string& status,
                                          bool completed = false)
{
    FakeGlacier::Job job;
    job.archiveId = archiveId;
    job.archiveSize = 123;
    job.statusCode = status;
    job.completed = completed;
    return job;
}

// The job-list cache starts empty in every test, as in a fresh process.
inline void ResetGlacierJobCache()
{
    DzCriticalSectionLock lock(DZRFAMZGlacier::m_gCriticalSectionMap);
    DZRFAMZGlacier::m_gCachedJobListMap.clear();
}

// The service with a vault "vault1".
class GlacierFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetGlacierJobCache();
        m_oFake.addVault("vault1");
    }
    void TearDown() override
    {
        EXPECT_EQ(m_oFake.rejected(), std::vector<std::string>{}) << "requests the service refused";
        ResetGlacierJobCache();
    }

    // An object of the test account on the vault, initialised.
    std::unique_ptr<TestGlacier> Object(const std::string& vault = "vault1")
    {
        auto object = std::make_unique<TestGlacier>(53, FakeGlacier::Account(), FakeGlacier::Secret(), vault, 7, 2);
        object->SetMaxRetry(1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        return object;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock;
    FakeGlacier m_oFake;
};

}  // namespace dzrf_test
