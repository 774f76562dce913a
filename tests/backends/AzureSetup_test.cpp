// Construction of the Azure backend: credential kinds from the account's fields and the secret,
// Blob or Files from the type code or the first server, the switches of each service, the API
// version of known Azure Stack servers, the shared engines with their count, emulator
// addressing, and the factory.

#include "AzureTestSupport.h"

#include "DZRemoteFile/DZRFRequestAPI.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

class AzureSetup : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    static std::unique_ptr<TestAzure> Make(const std::string& account, const std::string& secret = kAzureKey,
                                           int type = 3, const std::string& root = "box")
    {
        return std::make_unique<TestAzure>(type, account, secret, root, 7, 1);
    }

    ScopedConfigStore m_oConfig{""};
};

TEST_F(AzureSetup, CredentialKindsFromTheAccountFieldsAndTheSecret)
{
    const std::string authority = DZBaseRemoteFile::m_gsMSAzureAuthority;
    struct Case {
        const char* account;
        std::string secret;
        int kind;
        const char* accountName;
        std::string storedSecret;
        const char* clientId;
        const char* tenant;
        std::string authority;
        int credentialId;
    };
    const Case cases[] = {
        {"acct", kAzureKey, 0, "acct", kAzureKey, "", "", "", 0},
        {"acct", "?sv=2019-12-12&ss=b&sig=abc", 1, "acct", "sv=2019-12-12&ss=b&sig=abc", "", "", "", 0},
        {"acct", "sv=2019-12-12&ss=b&sig=abc", 1, "acct", "sv=2019-12-12&ss=b&sig=abc", "", "", "", 0},
        {"acct", "sv=2019-12-12&sig", 0, "acct", "sv=2019-12-12&sig", "", "", "", 0},
        {"acct", "IAM", 2, "acct", "IAM", "", "", "", 0},
        {"acct|-|IAM", "?sv=1&sig=abc", 2, "acct", "sv=1&sig=abc", "IAM", "", authority, 0},
        {"acct|-|42", "", 4, "acct", "", "42", "", authority, 42},
        {"acct|-|42abc", "", 4, "acct", "", "42abc", "", authority, 42},
        {"acct|-|cred", "", 4, "acct", "", "cred", "", authority, 0},
        {"acct|-|99999999999999999999", "", 4, "acct", "", "99999999999999999999", "", authority, 0},
        {"acct|-|app|-|tenant", "client-secret", 3, "acct", "client-secret", "app", "tenant", authority, 0},
        {"acct|-|app|-|tenant|-|https://login.example.test", "client-secret", 3, "acct", "client-secret", "app",
         "tenant", "https://login.example.test", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + " / " + c.secret);
        auto azure = Make(std::string("blob.core.windows.net//") + c.account, c.secret);
        EXPECT_EQ(azure->GetAuthType(), c.kind);
        EXPECT_EQ(azure->AccountName(), c.accountName);
        EXPECT_EQ(azure->m_sAccountSpec, c.account);
        EXPECT_EQ(azure->Password(), c.storedSecret);
        EXPECT_EQ(azure->m_sClientID, c.clientId);
        EXPECT_EQ(azure->m_sTenantID, c.tenant);
        EXPECT_EQ(azure->m_sAuthority, c.authority);
        EXPECT_EQ(azure->m_iCredentialID, c.credentialId);
        EXPECT_EQ(azure->m_sTokenResource, "https://storage.azure.com/");
        EXPECT_EQ(azure->GetMetaPrefix(), "x-ms-meta-");
        EXPECT_EQ(azure->GetLastErrorCode(), 0u) << "the constructor sends nothing and fails nothing";
    }
}

TEST_F(AzureSetup, ServiceSwitchesOfBlobAndFiles)
{
    struct Case {
        const char* account;
        int type;
        bool files;
    };
    for (const Case& c : {Case{"blob.core.windows.net//acct", 3, false}, Case{"file.core.windows.net//acct", 3, true},
                          Case{"blob.core.windows.net//acct", 35, true}, Case{"//acct", 35, true}}) {
        SCOPED_TRACE(std::string(c.account) + " type " + std::to_string(c.type));
        auto azure = Make(c.account, kAzureKey, c.type);
        EXPECT_EQ(azure->IsAzureFile(), c.files);
        EXPECT_EQ(azure->VendorType(), c.files ? 35 : 3);
        EXPECT_EQ(azure->IsSupportFlatModeFileList(), !c.files);
        EXPECT_EQ(azure->ImplicitFolders(), !c.files);
        EXPECT_EQ(azure->SupportsBatchDelete(), !c.files);
        EXPECT_EQ(azure->FolderRestore(), !c.files);
        EXPECT_EQ(azure->IsSupportRemoteCopyFileByRanges(), !c.files);
        EXPECT_EQ(azure->IsSupportRemoteCopyFileByOneRange(), !c.files);
        EXPECT_TRUE(azure->IsSupportRemoteCopy());
        EXPECT_TRUE(azure->SupportSparseRemoteFile());
        EXPECT_EQ(azure->GetAPIVersion(), "2019-12-12");
    }
    EXPECT_EQ(Make("blob.core.windows.net//acct")->NormalizeRootFolder("MyBox-01"), "mybox-01");
}

TEST_F(AzureSetup, KnownAzureStackServerStartsWithTheOlderVersionAndSingleDeletes)
{
    {
        DzCriticalSectionLock lock(DZRFMSAzure::m_gCriticalSectionRemoteFile);
        DZRFMSAzure::m_gAzureStackServerList.insert("blob.stack.test");
    }
    auto stack = Make("blob.stack.test//acct");
    EXPECT_EQ(stack->GetAPIVersion(), "2017-04-17");
    EXPECT_FALSE(stack->SupportsBatchDelete());
    auto other = Make("blob.core.windows.net//acct");
    EXPECT_EQ(other->GetAPIVersion(), "2019-12-12");
    EXPECT_TRUE(other->SupportsBatchDelete());
}

TEST_F(AzureSetup, EnginesAreSharedCountedAndReleasedByTheLastObject)
{
    ASSERT_EQ(DZRFMSAzure::GetInitializeCount(), 0);
    auto first = Make("blob.core.windows.net//acct");
    ASSERT_TRUE(first->Init()) << first->GetLastErrorText();
    EXPECT_TRUE(first->Engines());
    EXPECT_TRUE(DZRFMSAzure::HasSharedEngines());
    EXPECT_EQ(first->CannedAcl(), "False");
    struct Engine {
        DZRFRequestAPI* engine;
        int kind;
        const char* authorization;
        const char* vendorPrefix;
    };
    for (const Engine& e : {Engine{DZRFMSAzure::m_gpRequestAPI, 1, "Authorization: SharedKey", "x-ms-"},
                            Engine{DZRFMSAzure::m_gpTokenRequestAPI, 13, "", "x-ms-"},
                            Engine{DZRFMSAzure::m_gpADRequestAPI, 17, "Authorization: Bear", "x-ms-"},
                            Engine{DZRFMSAzure::m_gpADTokenRequestAPI, 999, "", ""}}) {
        SCOPED_TRACE(e.kind);
        ASSERT_NE(e.engine, nullptr);
        EXPECT_EQ(e.engine->GetRequestKind(), e.kind);
        EXPECT_EQ(e.engine->m_sAuthorizationPrefix, e.authorization);
        EXPECT_EQ(e.engine->m_sVendorHeaderPrefix, e.vendorPrefix);
    }
    EXPECT_EQ(DZRFMSAzure::m_gpRequestAPI->m_sDateHeaderName, "x-ms-date");
    EXPECT_EQ(DZRFMSAzure::m_gpTokenRequestAPI->m_sCopySourceHeaderName, "x-ms-copy-source");

    auto second = Make("file.core.windows.net//acct");
    ASSERT_TRUE(second->Init());
    EXPECT_EQ(DZRFMSAzure::GetInitializeCount(), 2);
    first.reset();
    EXPECT_TRUE(DZRFMSAzure::HasSharedEngines());
    second.reset();
    EXPECT_FALSE(DZRFMSAzure::HasSharedEngines());
    EXPECT_EQ(DZRFMSAzure::GetInitializeCount(), 0);

    auto third = Make("blob.core.windows.net//acct");
    ASSERT_TRUE(third->Init());
    EXPECT_EQ(DZRFMSAzure::GetInitializeCount(), 1);
}

TEST_F(AzureSetup, EmulatorAccountUsesPlainHttpAndPathStyle)
{
    auto ordinary = Make("blob.core.windows.net//acct");
    ASSERT_TRUE(ordinary->Init());
    EXPECT_EQ(ordinary->Protocol(), 0);
    EXPECT_EQ(ordinary->UriStyle(), 0);
    // One after the other, and after an ordinary object: the emulator keeps its own addressing.
    for (int round = 0; round < 2; ++round) {
        auto emulator = Make("127.0.0.1:10000//" + kEmulatorAccount, kEmulatorKey);
        ASSERT_TRUE(emulator->Init());
        EXPECT_EQ(emulator->Protocol(), 1);
        EXPECT_EQ(emulator->UriStyle(), 1);
    }
    // The development account with another key is an ordinary account.
    auto other = Make("127.0.0.1:10000//" + kEmulatorAccount, kAzureKey);
    ASSERT_TRUE(other->Init());
    EXPECT_EQ(other->Protocol(), 0);
}

TEST_F(AzureSetup, FactoryBuildsBothServices)
{
    for (int type : {3, 35}) {
        std::unique_ptr<DZBaseRemoteFile> object(
            DZBaseRemoteFile::GetRemoteFileInstance(type, "blob.core.windows.net//acct", kAzureKey, "Box", 1, 1));
        ASSERT_NE(object, nullptr) << type;
        auto* azure = dynamic_cast<DZRFMSAzure*>(object.get());
        ASSERT_NE(azure, nullptr);
        EXPECT_EQ(azure->IsAzureFile(), type == 35);
        EXPECT_EQ(azure->GetRootFolder(), "box");
    }
}

}  // namespace
