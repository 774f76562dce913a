#pragma once
// Support of the storage-account tests: a subclass that supplies the resource-manager bearer
// token and opens the inner objects, and the reset of the class caches.

#include "AzureTestSupport.h"

#include "DZRemoteFile/DZRFMSAzureStorage.h"
#include "support/FakeResourceManager.h"

#include <atomic>
#include <string>

namespace dzrf_test {

class TestAzureStorage : public DZRFMSAzureStorage {
public:
    using DZRFMSAzureStorage::DZRFMSAzureStorage;
    using DZRFMSAzureStorage::m_sSubscriptionID;
    // The bearer token of the resource-manager audience; its own fetch is tested with the tokens.
    std::string GetSessionToken(bool) override
    {
        ++m_iTokenCalls;
        if (m_sToken.empty())
            SetErrorCode(44207, "no token");
        return m_sToken;
    }
    DZRFMSAzure* Inner() const { return m_pAzureObject; }
    const std::string& AccountName() const { return m_sAccountName; }
    const std::string& TokenResource() const { return m_sTokenResource; }
    void SetCurrentFile(const std::string& name) { m_sFileName = name; }
    void SetOpenFileState(int64_t pageMode, int64_t subFileSize, int64_t fileSize, int64_t position)
    {
        m_llPageMode = pageMode;
        m_llSubFileSize = subFileSize;
        m_bSubFileMode = true;
        m_llFileSize = fileSize;
        m_llFilePosition = position;
    }
    void RecordPart(int index, const std::string& text) { m_SubFileTagMap[index] = text; }

    std::string m_sToken = "arm-token";
    std::atomic<int> m_iTokenCalls{0};
};

// Empties the class caches, so that each test starts as a fresh process.
inline void ResetAzureStorageCaches()
{
    ResetAzureCaches();
    DzCriticalSectionLock lock(DZRFMSAzure::m_gCriticalSectionRemoteFile);
    DZRFMSAzureStorage::m_gCachedStorageAccountInfoList.clear();
}

}  // namespace dzrf_test
