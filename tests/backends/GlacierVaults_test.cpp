// The Glacier vault client: what the factory builds for type 53, how every request is addressed
// and marked, the vault's state, the list of vaults over marker pages, and the vault's archive
// count and size.

#include "GlacierTestSupport.h"

#include "DZRemoteFile/DzcHash.h"

using namespace dzrf_test;

namespace {

using GlacierVaults = GlacierFixture;

TEST_F(GlacierVaults, FactoryBuildsTheVaultClient)
{
    std::unique_ptr<DZBaseRemoteFile> object(
        DZBaseRemoteFile::GetRemoteFileInstance(53, FakeGlacier::Account(), FakeGlacier::Secret(), "vault1", 7, 2));
    ASSERT_NE(object, nullptr);
    auto* glacier = dynamic_cast<DZRFAMZGlacier*>(object.get());
    ASSERT_NE(glacier, nullptr);
    EXPECT_EQ(glacier->GetUriStyle(), 1);
    EXPECT_NE(dynamic_cast<DzcSHA256*>(glacier->GetTreeHash()), nullptr);
    EXPECT_EQ(glacier->GetArchiveSize(), 0);
    EXPECT_FALSE(Object()->SupportsBatchDelete());
}

TEST_F(GlacierVaults, ResourcesAddressTheVaultAndItsArchives)
{
    auto object = Object();
    EXPECT_EQ(object->GetResourceName(""), "-/vaults/vault1");
    // Archive ids go out as the service gave them, not encoded again.
    EXPECT_EQ(object->GetResourceName("ab-_c"), "-/vaults/vault1/archives/ab-_c");
    EXPECT_EQ(object->GetUserSecurityHeader(), "");
    EXPECT_EQ(object->GetMetaDataHeader("1").find("x-amz-storage-class"), std::string::npos);
}

TEST_F(GlacierVaults, RootFolderStatus)
{
    auto object = Object();
    int status = -1;
    ASSERT_TRUE(object->GetRootFolderStatus("vault1", status)) << object->GetLastErrorText();
    EXPECT_EQ(status, 1);
    const auto describe = m_oFake.requests("GET", "/-/vaults/vault1");
    ASSERT_EQ(describe.size(), 1u);
    EXPECT_EQ(describe[0].header("x-amz-glacier-version"), "2012-06-01");

    // The service's JSON error body names the missing vault.
    ASSERT_TRUE(object->GetRootFolderStatus("nosuchvault", status)) << object->GetLastErrorText();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(object->GetLastErrorCode(), 44107u);
}

TEST_F(GlacierVaults, VaultsAreListedOnlyAsRootFolders)
{
    auto object = Object();
    std::vector<DZRFInfo> files;
    std::vector<std::string> names;
    EXPECT_FALSE(object->GetRemoteFileList("", files, names, false, false, 0));
    EXPECT_EQ(object->GetLastErrorCode(), 789u);
    EXPECT_EQ(object->GetLastErrorText(), "DZRFAMZGlacier::GetRemoteFileList - not supported for GUID base server");
    EXPECT_EQ(m_oFake.requests().size(), 0u);

    bool truncated = true;
    std::string marker = "kept";
    EXPECT_FALSE(object->GetCloudRemoteFileList("", false, files, names, false, 5, truncated, marker));
    EXPECT_FALSE(truncated);
    EXPECT_EQ(marker, "kept");
}

TEST_F(GlacierVaults, RootFolderListReadsEveryPage)
{
    for (const char* vault : {"vault2", "vault3", "vault4", "vault5"})
        m_oFake.addVault(vault);
    m_oFake.setVaultPageSize(2);
    auto object = Object();
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRootFolderList(names)) << object->GetLastErrorText();
    EXPECT_EQ(names, (std::vector<std::string>{"vault1", "vault2", "vault3", "vault4", "vault5"}));

    const auto pages = m_oFake.requests("GET", "/-/vaults");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].query, "");
    // The marker holds "/" and "=": both go percent-encoded.
    EXPECT_EQ(pages[1].query, "marker=vaults%2F2%3D%3D");
    EXPECT_EQ(pages[2].query, "marker=vaults%2F4%3D%3D");
}

TEST_F(GlacierVaults, EmptyMarkerEndsTheListing)
{
    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.path == "/-/vaults")
            return FakeResponse{200, {{"Content-Type", "application/json"}},
                                R"({"VaultList":[{"VaultName":"v1"}],"Marker":""})"};
        return std::nullopt;
    });
    auto object = Object();
    std::vector<std::string> names;
    // An empty marker is no marker: the page is the last one.
    ASSERT_TRUE(object->GetRootFolderList(names)) << object->GetLastErrorText();
    EXPECT_EQ(names, std::vector<std::string>{"v1"});
}

TEST_F(GlacierVaults, FolderInformationFromTheVaultDescription)
{
    m_oFake.putArchive("vault1", std::string(10, 'a'));
    m_oFake.putArchive("vault1", std::string(32, 'b'));
    auto object = Object();
    for (const std::string folder : {"", "vault1"}) {
        unsigned long long count = 0;
        unsigned long long size = 0;
        ASSERT_TRUE(object->GetRemoteFolderInfo(folder, count, size, nullptr)) << object->GetLastErrorText();
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(size, 42u);
    }

    unsigned long long count = 7;
    unsigned long long size = 7;
    EXPECT_FALSE(object->GetRemoteFolderInfo("other", count, size, nullptr));
    EXPECT_EQ(object->GetLastErrorCode(), 789u);
    EXPECT_EQ(object->GetLastErrorText(), "DZRFAMZGlacier::GetRemoteFolderInfo - not supported for GUID base server");
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, 0u);
}

TEST_F(GlacierVaults, DescriptionWithoutCountOrSizeFails)
{
    const struct Case {
        const char* body;
        unsigned long long count;
    } cases[] = {
        {R"({"VaultName":"vault1","SizeInBytes":5})", 0},
        // A count read before a missing size stays.
        {R"({"VaultName":"vault1","NumberOfArchives":3})", 3},
    };
    auto object = Object();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        m_oFake.setOverride([&c](const RecordedRequest&) -> std::optional<FakeResponse> {
            return FakeResponse{200, {{"Content-Type", "application/json"}}, c.body};
        });
        unsigned long long count = 0;
        unsigned long long size = 0;
        EXPECT_FALSE(object->GetRemoteFolderInfo("", count, size, nullptr));
        EXPECT_EQ(object->GetLastErrorCode(), 44100u);
        EXPECT_EQ(object->GetLastErrorText(), "NumberOfArchives/SizeInBytes not found in the response.");
        EXPECT_EQ(count, c.count);
    }
}

}  // namespace
