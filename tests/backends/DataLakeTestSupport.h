#pragma once
// Support of the Data Lake backend tests: a subclass that opens the protected state, and a
// fixture with a fake clock, a work folder whose files can be counted, and the loopback Data Lake
// fake (every host on port 443 reaches it).

#include "DZRemoteFile/DZRFMSAzure.h"
#include "DZRemoteFile/DZRFMSDataLakeGen2.h"
#include "support/FakeDataLake.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dzrf_test {

class TestDataLake : public DZRFMSDataLakeGen2 {
public:
    using DZRFMSDataLakeGen2::DZRFMSDataLakeGen2;
    using DZRFMSDataLakeGen2::m_sSessionToken;
    using DZRFMSDataLakeGen2::m_tTokenExpiry;
    void SetMaxRetry(int retries) { m_iMaxRetry = retries; }
    void SetWorkFolder(const std::string& folder) { m_sUserWriteFolder = folder; }
    void SetListRootFolders(bool on) { m_bListRootFolders = on; }
    const std::string& AccountName() const { return m_sAccountName; }
    bool FolderMarkers() const { return m_bFolderHolder; }
    const std::string& Secret() const { return m_sAccountPassword; }
    // The record uploads take their properties from, and the open file a multipart upload writes.
    void SetFileRecord(const DZRFInfo& info) { m_oFileExtraInfo = info; }
    void SetOpenFile(const std::string& name, int64_t partSize, int64_t writtenSize)
    {
        m_sFileName = name;
        m_llSubFileSize = partSize;
        m_llFileSize = writtenSize;
    }
    int64_t WrittenBytes() const { return m_llTotalWriteBytes.load(); }
};

constexpr const char* kDataLakeKey = "ZmFrZSBkYXRhIGxha2Uga2V5IGZvciB0ZXN0cw==";
constexpr const char* kDataLakeSignature = "c2lnbmF0dXJl";

// The process-wide state of the class back at load: no accounts known to lack a namespace, and
// no bearer token in the Azure Blob class's cache, through which the tokens come.
inline void ResetDataLakeState()
{
    DZRFMSAzure::m_gCachedTokenList.Clear();
    DzCriticalSectionLock lock(DZRFMSDataLakeGen2::m_gCriticalSectionRemoteFile);
    DZRFMSDataLakeGen2::m_gNonHierarchicalNamespaceList.clear();
}

class DataLakeTest : public ::testing::Test {
protected:
    DataLakeTest()
    {
        ResetDataLakeState();
        m_fake.addFileSystem("fs");
    }
    ~DataLakeTest() override { ResetDataLakeState(); }

    static std::string Account(const std::string& account = FakeDataLake::kAccount)
    {
        return std::string("https://") + FakeDataLake::kServer + "//" + account;
    }
    std::unique_ptr<TestDataLake> Make(const std::string& root = "fs", const std::string& secret = kDataLakeKey,
                                       const std::string& account = Account())
    {
        auto object = std::make_unique<TestDataLake>(36, account, secret, root, 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(0);
        object->SetWorkFolder(m_work.path());
        return object;
    }
    // Files left in the work folder (temporary reply files must not stay).
    size_t WorkFiles() const
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_work.path()))
            ++count;
        return count;
    }
    std::vector<RecordedRequest> Requests(const std::string& method) const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : const_cast<FakeDataLake&>(m_fake).https().requests())
            if (method.empty() || request.method == method)
                found.push_back(request);
        return found;
    }

    FakeClock m_clock{1700000000};
    TempDir m_work;
    FakeDataLake m_fake;
};

}  // namespace dzrf_test
