// A storage-account object (type 500, made by the factory, with an AD application's token) on a
// real blob service: a fake resource manager lists the emulator's account "devstoreaccount1" and
// answers listKeys with its published key; the account's blob endpoint reaches azurite, which
// reads the account from the path. Files written and read back through the file engine in both layouts, containers made
// and listed, and one list delete over two containers.

#include "AzureStorageTestSupport.h"

#include "support/Peers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dzrf_test;

namespace {

// Round trips of files, folders and containers through a storage-account object against a live
// emulator. SetUp clears the caches, looks up the emulator's port, puts up the resource manager
// and derives two container names from the test's name. Account() relies on all of that when it
// makes the object. The tests then write through that object and check the outcome by reading,
// listing or looking up what the service holds.
constexpr int kAccountOpenRead = 1;
constexpr int kAccountOpenWrite = 2;
constexpr int kAccountOpenNative = 0x400;
const std::string kEmulatorRoot = "devstoreaccount1.blob.core.windows.net";

class AzureStoragePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAzureStorageCaches();
        const int port = PeerPort("azurite");
        // Port 0 ends SetUp here: the test body does not run and m_pManager stays null, though
        // TearDown still runs.
        if (port == 0)
            GTEST_SKIP() << "azurite runs only under ctest";
        m_pManager = std::make_unique<FakeResourceManager>(
            std::vector<FakeStorageAccount>{{kEmulatorAccount, "rg-dev", kEmulatorKey, true, false, {}}},
            "blob.core.windows.net:80:127.0.0.1:" + std::to_string(port));
        // Container names allow lower-case letters, digits and hyphens, 63 characters at most,
        // hence the lower-casing and the cut. The 1 or 2 stands before the test's name, so a cut
        // cannot make the two names equal. FilesInBothLayoutsReadBack gives
        // dzrf-sa1-filesinbothlayoutsreadback, 35 characters.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::transform(test.begin(), test.end(), test.begin(), ::tolower);
        m_sFirst = ("dzrf-sa1-" + test).substr(0, 63);
        m_sSecond = ("dzrf-sa2-" + test).substr(0, 63);
    }
    void TearDown() override { ResetAzureStorageCaches(); }

    std::unique_ptr<DZBaseRemoteFile> Account()
    {
        std::unique_ptr<DZBaseRemoteFile> object(
            DZBaseRemoteFile::GetRemoteFileInstance(500, kManagerAccount, kManagerClientSecret, kEmulatorRoot, 7, 2));
        // ASSERT cannot be used in a function that returns a value, so a null object is recorded
        // as a failure here and the callers assert again before using it.
        EXPECT_NE(object, nullptr);
        return object;
    }

    std::unique_ptr<FakeResourceManager> m_pManager;
    std::string m_sFirst;
    std::string m_sSecond;
};

TEST_F(AzureStoragePeer, FilesInBothLayoutsReadBack)
{
    auto account = Account();
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(account->CreateRemoteFolderWithInfo(m_sFirst + "/dir", DZRFInfo())) << account->GetLastErrorText();

    std::string data(150 * 1024 + 7, '\0');
    // The i / 7 term stretches the pattern's period to 896 bytes (7 * 128). A piece displaced by a
    // power of two, such as 65536, therefore cannot match by chance.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + i / 7);
    const struct {
        const char* name;
        int flags;
    } cases[] = {{"dir/pieces.bin", 0}, {"dir/native.bin", kAccountOpenNative}};
    for (const auto& c : cases) {
        const std::string path = kEmulatorRoot + "/" + m_sFirst + "/" + c.name;
        ASSERT_TRUE(account->OpenFile(path, kAccountOpenWrite | c.flags, 64)) << account->GetLastErrorText();
        ASSERT_TRUE(account->WriteFile(data.data(), static_cast<long long>(data.size())))
            << account->GetLastErrorText();
        ASSERT_TRUE(account->CloseFile()) << c.name << ": " << account->GetLastErrorText();

        // The layout flag has to be the same as for writing, so both opens take it from the case.
        ASSERT_TRUE(account->OpenFile(path, kAccountOpenRead | c.flags, 0)) << account->GetLastErrorText();
        std::string back(data.size(), '\0');
        long long read = 0;
        EXPECT_TRUE(account->ReadFile(back.data(), static_cast<long long>(back.size()), read))
            << account->GetLastErrorText();
        account->CloseFile();
        EXPECT_EQ(read, static_cast<long long>(data.size()));
        // Compared as a bool, so a mismatch prints the case's name and not two strings of 153607
        // bytes.
        EXPECT_TRUE(back == data) << c.name;
    }

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(account->GetFileList(kEmulatorRoot + "/" + m_sFirst + "/dir", files, folders, false, 0))
        << account->GetLastErrorText();
    std::vector<std::string> names;
    for (const DZRFInfo& file : files)
        names.push_back(file.m_sName);
    EXPECT_NE(std::find(names.begin(), names.end(), kEmulatorRoot + "/" + m_sFirst + "/dir/native.bin"), names.end())
        << ::testing::PrintToString(names);
}

TEST_F(AzureStoragePeer, ContainersAndAListDeleteOverTwoOfThem)
{
    auto account = Account();
    ASSERT_NE(account, nullptr);
    for (const std::string& container : {m_sFirst, m_sSecond})
        ASSERT_TRUE(account->CreateRemoteFolderWithInfo(container + "/d", DZRFInfo())) << account->GetLastErrorText();

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(account->GetRemoteFileList("", files, folders, false, false)) << account->GetLastErrorText();
    for (const std::string& container : {m_sFirst, m_sSecond})
        EXPECT_NE(std::find(folders.begin(), folders.end(), kEmulatorRoot + "/" + container), folders.end())
            << ::testing::PrintToString(folders);

    std::vector<std::string> names;
    // The first container comes twice, with the second between, so the names of one container are
    // not adjacent in the delete list. names.size() numbers the blobs: o0 and o2 go to the first,
    // o1 to the second.
    for (const std::string& container : {m_sFirst, m_sSecond, m_sFirst}) {
        std::string name = container + "/d/o" + std::to_string(names.size());
        std::string etag;
        ASSERT_TRUE(account->SendRemoteFile("abc", "", 0, 3, name, "", 0, etag)) << account->GetLastErrorText();
        names.push_back(name);
    }
    ASSERT_TRUE(account->DeleteRemoteFileList(names)) << account->GetLastErrorText();
    for (const std::string& name : names) {
        DZRFInfo info;
        EXPECT_FALSE(account->GetRemoteFileInfo(name, info)) << name;
        // The lookup must fail because the blob is gone; a failed connection or a refusal would
        // not prove the delete.
        EXPECT_TRUE(account->IsItemNotFound(account->GetLastErrorCode())) << account->GetLastErrorText();
    }
}

}  // namespace
