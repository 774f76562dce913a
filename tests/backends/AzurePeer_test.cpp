// The Azure backend against azurite (the blob service, the emulator's development account,
// Shared Key checked): blobs written by independent clients (rclone, and Microsoft's npm client
// @azure/storage-blob) read back whole and by ranges, described by HEAD and copied on the service;
// a wrong key refused, a shared access signature made by the npm client accepted, and an archived
// blob refused.

#include "AzureTestSupport.h"

#include "../../bench/RunProgram.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace dzrf_test;

namespace {

constexpr int kModeRead = 1;
constexpr int kModeNative = 0x400;

// An object for keys and signatures that are not the emulator's own: the account in the path,
// over plain http, as azurite wants it.
class PathStyleAzure : public DZRFMSAzure {
public:
    using DZRFMSAzure::DZRFMSAzure;
    bool Initialize() override
    {
        const bool attached = DZRFMSAzure::Initialize();
        m_iProtocol = 1;
        m_iUriStyle = 1;
        return attached;
    }
};

class AzurePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_iPort = PeerPort("azurite");
        if (m_iPort == 0)
            GTEST_SKIP() << "azurite runs only under ctest";
        m_sServer = "127.0.0.1:" + std::to_string(m_iPort);
        const char* data = getenv("DZRF_TEST_DATA");
        ASSERT_NE(data, nullptr);
        m_sClient = std::string(data) + "/../peers/azure-blob-client.js";
        // Containers differ per test: the tests share the peer's store.
        m_sContainer = "dzrf-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::transform(m_sContainer.begin(), m_sContainer.end(), m_sContainer.begin(), ::tolower);
    }
    std::unique_ptr<DZRFMSAzure> Emulator()
    {
        auto azure =
            std::make_unique<DZRFMSAzure>(3, m_sServer + "//" + kEmulatorAccount, kEmulatorKey, m_sContainer, 7, 2);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        return azure;
    }
    std::unique_ptr<DZRFMSAzure> PathStyle(const std::string& secret)
    {
        auto azure = std::make_unique<PathStyleAzure>(3, "http://" + m_sServer + "//" + kEmulatorAccount, secret,
                                                      m_sContainer, 7, 2);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        azure->SetMaxRetry(1);
        return azure;
    }
    // A local file holding data, written by the npm client as blob name with the metadata pairs.
    void PutWithNodeClient(const std::string& name, const std::string& data, std::vector<std::string> metadata = {})
    {
        const std::string local = m_oTemp.file("upload");
        WriteWholeFile(local, data);
        std::vector<std::string> command = {"node", m_sClient, std::to_string(m_iPort), "put", m_sContainer, name,
                                            local};
        command.insert(command.end(), metadata.begin(), metadata.end());
        ASSERT_TRUE(RunProgram(command)) << "the npm client failed to put " << name;
    }
    void PutWithRclone(const std::string& name, const std::string& data)
    {
        const std::string local = m_oTemp.file("rclone-upload");
        WriteWholeFile(local, data);
        ASSERT_TRUE(RunProgram({"rclone", "--config", "/dev/null", "--low-level-retries", "1", "--retries", "1",
                                "copyto", local, ":azureblob:" + m_sContainer + "/" + name,
                                "--azureblob-use-emulator", "--azureblob-endpoint",
                                "http://" + m_sServer + "/" + kEmulatorAccount}))
            << "rclone failed to put " << name;
    }
    static std::string Read(DZRFMSAzure& azure, const std::string& name, long long offset, long long length)
    {
        std::string data(static_cast<size_t>(length), '\0');
        long long read = 0;
        EXPECT_TRUE(azure.ReadRemoteFile(name, "", offset, data.data(), length, read)) << azure.GetLastErrorText();
        data.resize(static_cast<size_t>(read));
        return data;
    }

    ScopedConfigStore m_oConfig{""};
    TempDir m_oTemp;
    int m_iPort = 0;
    std::string m_sServer;
    std::string m_sClient;
    std::string m_sContainer;
};

TEST_F(AzurePeer, BlobsOfOtherClientsReadBackWholeAndByRanges)
{
    const std::string fromNode = Pattern(300 * 1024 + 17, 1);
    const std::string fromRclone = Pattern(200 * 1024 + 5, 2);
    PutWithNodeClient("node/a b.bin", fromNode, {"owner=node", "Color=blue"});
    PutWithRclone("rclone/b.bin", fromRclone);

    auto azure = Emulator();
    EXPECT_EQ(Read(*azure, "node/a b.bin", 0, static_cast<long long>(fromNode.size())), fromNode);
    EXPECT_EQ(Read(*azure, "rclone/b.bin", 0, static_cast<long long>(fromRclone.size())), fromRclone);
    EXPECT_EQ(Read(*azure, "node/a b.bin", 1000, 5000), fromNode.substr(1000, 5000));
    EXPECT_EQ(Read(*azure, "rclone/b.bin", 200 * 1024, 5), fromRclone.substr(200 * 1024, 5));

    // Into a local file, and through the file engine as a native object.
    const std::string local = m_oTemp.file("download");
    long long read = 0;
    ASSERT_TRUE(azure->ReadRemoteFile("rclone/b.bin", local, 0, nullptr, static_cast<long long>(fromRclone.size()),
                                      read))
        << azure->GetLastErrorText();
    EXPECT_EQ(ReadWholeFile(local), fromRclone);
    std::unique_ptr<DZBaseRemoteFile> file(DZBaseRemoteFile::GetRemoteFileInstance(
        3, m_sServer + "//" + kEmulatorAccount, kEmulatorKey, m_sContainer, 12, 4));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->OpenFile(m_sContainer + "/node/a b.bin", kModeRead | kModeNative, 0))
        << file->GetLastErrorText();
    std::string back(fromNode.size(), '\0');
    ASSERT_TRUE(file->ReadFile(back.data(), static_cast<long long>(back.size()), read)) << file->GetLastErrorText();
    EXPECT_EQ(read, static_cast<long long>(fromNode.size()));
    EXPECT_EQ(back, fromNode);
    file->CloseFile();
}

TEST_F(AzurePeer, HeadDescribesBlobsAndTheContainer)
{
    PutWithNodeClient("described.bin", Pattern(1234, 3), {"owner=node", "Color=blue"});
    auto azure = Emulator();
    DZRFInfo info;
    ASSERT_TRUE(azure->GetRemoteFileInfo("described.bin", info)) << azure->GetLastErrorText();
    EXPECT_EQ(info.m_sName, m_sContainer + "/described.bin");
    EXPECT_EQ(info.m_llSize, 1234);
    EXPECT_FALSE(info.m_sETag.empty());
    EXPECT_EQ(info.m_sETag.find('"'), std::string::npos);
    EXPECT_GT(info.m_llModifiedTime, 0);
    EXPECT_EQ(info.m_MetaDataMap, (std::map<std::string, std::string>{{"color", "blue"}, {"owner", "node"}}));
    EXPECT_EQ(info.m_PropertyMap.at("blob-type"), "BlockBlob");

    DZRFInfo container;
    ASSERT_TRUE(azure->GetRemoteFileInfo("", container)) << azure->GetLastErrorText();
    EXPECT_EQ(container.m_sName, m_sContainer);

    DZRFInfo missing;
    EXPECT_FALSE(azure->GetRemoteFileInfo("missing.bin", missing));
    EXPECT_TRUE(azure->IsItemNotFound(azure->GetLastErrorCode())) << azure->GetLastErrorCode();
}

TEST_F(AzurePeer, ServiceCopiesAWholeBlob)
{
    const std::string data = Pattern(150 * 1024, 4);
    PutWithNodeClient("source/a b.bin", data);
    auto azure = Emulator();
    ASSERT_TRUE(azure->CopyRemoteFile(m_sContainer + "/source/a b.bin", "copies/a.bin", ""))
        << azure->GetLastErrorText();
    EXPECT_EQ(Read(*azure, "copies/a.bin", 0, static_cast<long long>(data.size())), data);
    DZRFInfo info;
    ASSERT_TRUE(azure->GetRemoteFileInfo("copies/a.bin", info));
    EXPECT_EQ(info.m_PropertyMap.at("copy-status"), "success");
}

TEST_F(AzurePeer, WrongKeyIsRefusedAndASignatureOfTheNpmClientServes)
{
    const std::string data = Pattern(4096, 5);
    PutWithNodeClient("signed.bin", data);

    std::string wrongKey = kEmulatorKey;
    wrongKey[0] = wrongKey[0] == 'A' ? 'B' : 'A';
    auto refused = PathStyle(wrongKey);
    char buffer[16];
    long long read = 0;
    EXPECT_FALSE(refused->ReadRemoteFile("signed.bin", "", 0, buffer, 16, read));
    EXPECT_EQ(refused->GetLastErrorCode(), 44106u) << refused->GetLastErrorText();

    const std::string sasFile = m_oTemp.file("sas");
    ASSERT_TRUE(RunProgram({"node", m_sClient, std::to_string(m_iPort), "sas", sasFile}));
    const std::string sas = ReadWholeFile(sasFile);
    ASSERT_NE(sas.find("&sig="), std::string::npos) << sas;
    auto signedObject = PathStyle("?" + sas);
    ASSERT_EQ(signedObject->GetAuthType(), 1);
    EXPECT_EQ(Read(*signedObject, "signed.bin", 0, static_cast<long long>(data.size())), data);
    DZRFInfo info;
    ASSERT_TRUE(signedObject->GetRemoteFileInfo("signed.bin", info)) << signedObject->GetLastErrorText();
    EXPECT_EQ(info.m_llSize, 4096);

    std::string tampered = sas;
    const size_t signature = tampered.find("&sig=") + 5;
    tampered[signature] = tampered[signature] == 'A' ? 'B' : 'A';
    auto forged = PathStyle(tampered);
    EXPECT_FALSE(forged->ReadRemoteFile("signed.bin", "", 0, buffer, 16, read));
    EXPECT_EQ(forged->GetLastErrorCode(), 44106u) << forged->GetLastErrorText();
}

TEST_F(AzurePeer, ArchivedBlobFailsTheRead)
{
    PutWithNodeClient("archived.bin", Pattern(2048, 6));
    ASSERT_TRUE(RunProgram({"node", m_sClient, std::to_string(m_iPort), "archive", m_sContainer, "archived.bin"}));
    FakeClock clock;
    auto azure = Emulator();
    char buffer[16];
    long long read = 0;
    EXPECT_FALSE(azure->ReadRemoteFile("archived.bin", "", 0, buffer, 16, read));
    EXPECT_EQ(azure->GetLastErrorCode(), 44317u) << azure->GetLastErrorText();
    EXPECT_EQ(clock.totalSleptMs(), 0) << "an archived blob not being rehydrated is not waited for";
}

}  // namespace
