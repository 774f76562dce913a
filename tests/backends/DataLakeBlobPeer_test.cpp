// The Data Lake backend's route through the blob endpoint, on azurite: the emulator account's
// blob host goes to azurite (Shared Key checked), its Data Lake host to the loopback fake. A file
// system fs and a path dir/f become container fs and blob dir/f, whole or in parts, with the
// decoded "x-ms-properties" as blob metadata; rclone and Microsoft's npm client read them back.

#include "AzureTestSupport.h"
#include "DataLakeTestSupport.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "support/Peers.h"

#include <algorithm>

namespace dzrf_test {
namespace {

std::string Base64Of(const std::string& text)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// The emulator's blob host as a path-style host of plain HTTP reaches azurite.
std::string BlobHostToAzurite(int port)
{
    return port == 0 ? std::string() : "blob.core.windows.net:80:127.0.0.1:" + std::to_string(port);
}

class DataLakeBlobPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (m_iPort == 0)
            GTEST_SKIP() << "azurite runs only under ctest";
        ResetDataLakeState();
        m_sFileSystem = "dzrf-dl-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::transform(m_sFileSystem.begin(), m_sFileSystem.end(), m_sFileSystem.begin(), ::tolower);
        m_sFileSystem = m_sFileSystem.substr(0, 63);
        TestAzure admin(3, std::string(FakeDataLake::kBlobServer) + "//" + kEmulatorAccount, kEmulatorKey, "", 7, 1);
        ASSERT_TRUE(admin.Init()) << admin.GetLastErrorText();
        int status = 0;
        ASSERT_TRUE(admin.GetRootFolderStatus(m_sFileSystem, status)) << admin.GetLastErrorText();
        if (status == 2) {
            ASSERT_TRUE(admin.CreateRootFolder(m_sFileSystem)) << admin.GetLastErrorText();
        }
    }
    void TearDown() override { ResetDataLakeState(); }

    std::unique_ptr<TestDataLake> Lake()
    {
        auto lake = std::make_unique<TestDataLake>(36, std::string(FakeDataLake::kServer) + "//" + kEmulatorAccount,
                                                   kEmulatorKey, m_sFileSystem, 7, 4);
        EXPECT_TRUE(lake->Init()) << lake->GetLastErrorText();
        lake->SetMaxRetry(0);
        return lake;
    }
    std::string ReadBack(const std::string& blob)
    {
        const std::string local = m_temp.file("back");
        EXPECT_TRUE(RcloneEmulatorCopy(m_iPort, ":azureblob:" + m_sFileSystem + "/" + blob, local));
        return ReadWholeFile(local);
    }

    ScopedConfigStore m_config{""};
    TempDir m_temp;
    std::string m_sFileSystem;
    int m_iPort = PeerPort("azurite");
    FakeDataLake m_fake{BlobHostToAzurite(m_iPort)};
};

TEST_F(DataLakeBlobPeer, WholeFileIsABlobOfTheFileSystemsContainerWithItsPropertiesAsMetadata)
{
    ScopedSetting<int32_t> route(DZBaseRemoteFile::m_giDataLakeGen2BlobUpload, 1);
    auto lake = Lake();
    DZRFInfo record;
    record.m_StandardHeaderMap["Content-Language"] = "de";
    record.m_MetaDataMap["x-ms-properties"] = "project=" + Base64Of("a b/c") + ", kind=" + Base64Of("backup");
    lake->SetFileRecord(record);
    const std::string data = Pattern(70000, 5);
    std::string name = "dir/f";
    std::string etag;
    ASSERT_TRUE(lake->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag)) << lake->GetLastErrorText();
    EXPECT_FALSE(etag.empty());

    EXPECT_TRUE(ReadBack("dir/f") == data);
    const nlohmann::json report = InspectEmulatorBlob(m_iPort, m_sFileSystem, "dir/f", m_temp);
    EXPECT_EQ(report["blobType"], "BlockBlob");
    EXPECT_EQ(report["metadata"], nlohmann::json({{"project", "a b/c"}, {"kind", "backup"}}));
    // Nothing went to the Data Lake endpoint.
    EXPECT_EQ(m_fake.https().requestCount(), 0u);
}

TEST_F(DataLakeBlobPeer, NativeFileInPartsIsCommittedAsOneBlockList)
{
    ScopedSetting<int32_t> route(DZBaseRemoteFile::m_giDataLakeGen2BlobUpload, 2);
    auto lake = Lake();
    DZRFInfo record;
    record.m_MetaDataMap["x-ms-properties"] = "part=" + Base64Of("yes");
    lake->SetFileRecord(record);
    const std::string data = Pattern(3 * 16384 + 10, 6);
    lake->SetOpenFile("dir/native", 16384, static_cast<int64_t>(data.size()));
    ASSERT_TRUE(lake->InitMulitpartUpload()) << lake->GetLastErrorText();
    for (int index : {3, 1, 0, 2}) {
        const size_t start = static_cast<size_t>(index) * 16384;
        const size_t size = std::min<size_t>(16384, data.size() - start);
        std::string tag;
        ASSERT_TRUE(lake->UploadSinglePart(data.data() + start, "", index, 0, size, "", tag))
            << lake->GetLastErrorText();
        EXPECT_FALSE(tag.empty());
    }
    ASSERT_TRUE(lake->CompleteMulitpart()) << lake->GetLastErrorText();

    EXPECT_TRUE(ReadBack("dir/native") == data);
    const nlohmann::json report = InspectEmulatorBlob(m_iPort, m_sFileSystem, "dir/native", m_temp);
    EXPECT_EQ(report["metadata"], nlohmann::json({{"part", "yes"}}));
    EXPECT_EQ(report["contentLength"], data.size());
    // The Data Lake endpoint saw the removal of what the path held before, and nothing else.
    const auto requests = m_fake.https().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "DELETE");
}

}  // namespace
}  // namespace dzrf_test
