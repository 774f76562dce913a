// Cloud Storage objects: the credential mode read from the account text, the P12 key file search,
// the default server, the bucket in lower case, and the engines each mode shares.

#include "GcsTestSupport.h"

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "support/RefusedCurlSetUp.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace dzrf_test;

namespace {

class GcsSetup : public GcsTest {};

enum class Mode { Hmac, JsonKey, P12 };

}  // namespace

TEST_F(GcsSetup, TheAccountTextChoosesTheMode)
{
    const struct {
        const char* account;
        Mode mode;
        const char* project;
        const char* email;
        const char* file;
    } cases[] = {
        {"GOOG1EKEY", Mode::Hmac, "", "", ""},
        {"proj|-|svc@x.iam", Mode::JsonKey, "proj", "svc@x.iam", ""},
        {"proj|-|svc@x.iam|-|key.p12", Mode::P12, "proj", "svc@x.iam", "key.p12"},
        // Split from the right: the project keeps the separators before the last two.
        {"org|-|proj|-|svc@x.iam|-|key.p12", Mode::P12, "org|-|proj", "svc@x.iam", "key.p12"},
        {"proj|-|svc@x.iam|-|", Mode::Hmac, "", "", ""},
        {"proj|-|", Mode::Hmac, "", "", ""},
        {"proj|-||-|key.p12", Mode::Hmac, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        auto object = Make(std::string("//") + c.account, "the secret");
        EXPECT_EQ(object->AccountName(), c.account) << "the account name keeps the whole text";
        EXPECT_EQ(object->IsJsonKeyMode(), c.mode == Mode::JsonKey);
        EXPECT_EQ(object->IsP12Mode(), c.mode == Mode::P12);
        EXPECT_EQ(object->UseJsonOrP12(), c.mode != Mode::Hmac);
        EXPECT_EQ(object->GetProjectId(), c.project);
        EXPECT_EQ(object->GetClientEmail(), c.email);
        EXPECT_EQ(object->GetCertificateFile(), c.file) << "a file found nowhere keeps its name";
        EXPECT_EQ(object->PrivateKey(), c.mode == Mode::JsonKey ? "the secret" : "");
        EXPECT_EQ(object->SupportsBatchDelete(), c.mode == Mode::P12) << "only P12 mode deletes in batches";
        EXPECT_EQ(object->UriStyle(), 1);
        EXPECT_EQ(object->GetMetaPrefix(), "x-goog-meta-");
        EXPECT_TRUE(object->IsSupportFlatModeFileList());
        EXPECT_TRUE(object->IsSupportRemoteCopy());
    }
}

TEST_F(GcsSetup, TheP12KeyFileIsSearchedInTheCertificateFolders)
{
    // A standalone process's base folder is its current directory.
    TempDir base;
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(base.path());
    std::filesystem::create_directories(base.file("certificates/external"));
    auto fileOf = [&] { return Make("//p|-|e|-|key.p12", "pw")->GetCertificateFile(); };

    EXPECT_EQ(fileOf(), "key.p12");
    WriteWholeFile(base.file("key.p12"), "x");
    EXPECT_EQ(fileOf(), base.file("key.p12"));
    WriteWholeFile(base.file("certificates/key.p12"), "x");
    EXPECT_EQ(fileOf(), base.file("certificates/key.p12"));
    WriteWholeFile(base.file("certificates/external/key.p12"), "x");
    EXPECT_EQ(fileOf(), base.file("certificates/external/key.p12"));
    std::filesystem::current_path(saved);
}

TEST_F(GcsSetup, WithoutServerTheStorageHostIsUsedAndTheBucketIsLowerCase)
{
    auto object = Make(HmacAccount(), kHmacSecret, "MixedCase-Bucket");
    ASSERT_TRUE(object->Init());
    EXPECT_EQ(object->Servers(), std::vector<std::string>{"storage.googleapis.com"});
    EXPECT_EQ(object->GetRootFolder(), "mixedcase-bucket");

    auto configured = Make(HmacAccount("https://storage.example.test"), kHmacSecret);
    ASSERT_TRUE(configured->Init());
    EXPECT_EQ(configured->Servers(), std::vector<std::string>{"storage.example.test"});
}

TEST_F(GcsSetup, EachModeSharesItsOwnEngine)
{
    ASSERT_EQ(DZRFGoogleCloud::m_giInitializeCount, 0);
    ASSERT_EQ(DZRFGoogleCloud::m_giInitializeCount_P12, 0);
    auto hmac = MakeMode("hmac");
    auto json = MakeMode("json");
    auto p12 = MakeMode("p12");
    EXPECT_EQ(hmac->Engine()->GetRequestKind(), 0);
    EXPECT_EQ(json->Engine()->GetRequestKind(), 11);
    EXPECT_EQ(p12->Engine(), json->Engine()) << "both OAuth modes share one engine";
    EXPECT_NE(hmac->Engine(), json->Engine());
    for (DZRFRequestAPI* engine : {hmac->Engine(), json->Engine()}) {
        EXPECT_EQ(engine->m_sAuthorizationPrefix, "Authorization: AWS");
        EXPECT_EQ(engine->m_sCopySourceHeaderName, "x-goog-copy-source");
        EXPECT_EQ(engine->m_sMetadataDirectiveHeaderName, "x-goog-metadata-directive");
        EXPECT_EQ(engine->m_sRequestIdHeaderName, "x-goog-request-id");
        EXPECT_EQ(engine->m_sRequestId2HeaderName, "x-goog-id-2");
        EXPECT_EQ(engine->m_sVendorHeaderPrefix, "x-goog-");
        EXPECT_EQ(engine->m_sDateHeaderName, "");
        EXPECT_EQ(engine->m_sAclHeaderName, "");
    }
    EXPECT_EQ(DZRFGoogleCloud::m_giInitializeCount, 1);
    EXPECT_EQ(DZRFGoogleCloud::m_giInitializeCount_P12, 2);

    json.reset();
    EXPECT_NE(DZRFGoogleCloud::m_gpRequestAPI_P12, nullptr);
    p12.reset();
    EXPECT_EQ(DZRFGoogleCloud::m_gpRequestAPI_P12, nullptr) << "the last user deletes the engine";
    EXPECT_NE(DZRFGoogleCloud::m_gpRequestAPI, nullptr);
    hmac.reset();
    EXPECT_EQ(DZRFGoogleCloud::m_gpRequestAPI, nullptr);
    EXPECT_EQ(DZRFGoogleCloud::m_giInitializeCount, 0);
    EXPECT_EQ(DZRFGoogleCloud::m_giInitializeCount_P12, 0);

    auto again = MakeMode("p12");
    EXPECT_NE(DZRFGoogleCloud::m_gpRequestAPI_P12, nullptr) << "a later object makes a new one";
}

TEST_F(GcsSetup, AFailedEngineIsTriedAgainByTheNextObject)
{
    {
        RefusedCurlSetUp curl;
        auto failed = MakeP12();
        EXPECT_FALSE(failed->Init());
        EXPECT_EQ(failed->GetLastErrorCode(), 44110u);
        EXPECT_EQ(failed->GetLastErrorText(), "Initialize() failed");
        EXPECT_EQ(DZRFGoogleCloud::m_giInitializeCount_P12, 0);
        EXPECT_EQ(DZRFGoogleCloud::m_gpRequestAPI_P12, nullptr);
        // Through the factory: no object.
        const std::string account = P12Account("storage.googleapis.com");
        EXPECT_EQ(DZBaseRemoteFile::GetRemoteFileInstance(19, account, "pw", kBucket, 1, 0), nullptr);
    }
    auto next = MakeMode("p12");
    EXPECT_NE(next->Engine(), nullptr);
    EXPECT_EQ(DZRFGoogleCloud::m_giInitializeCount_P12, 1);
}

TEST_F(GcsSetup, TheFactoryMakesBothTypes)
{
    for (int type : {19, 20}) {
        const std::string account = HmacAccount("storage.googleapis.com");
        std::unique_ptr<DZBaseRemoteFile> object(
            DZBaseRemoteFile::GetRemoteFileInstance(type, account, kHmacSecret, "Bucket", 1, 0));
        ASSERT_NE(object, nullptr) << type;
        EXPECT_NE(dynamic_cast<DZRFGoogleCloud*>(object.get()), nullptr);
        EXPECT_EQ(object->GetRootFolder(), "bucket");
    }
    // The service's own form of an account without a server ("//" first) is no local path: the
    // file goes to the service's host.
    const std::pair<std::string, std::string> accounts[] = {{HmacAccount(), kHmacSecret},
                                                            {JsonKeyAccount(), ServiceAccountKeys().pemKey}};
    for (int type : {19, 20}) {
        m_fake.setSignsGoogHeaders(type == 20);
        for (const auto& [account, secret] : accounts) {
            SCOPED_TRACE(std::to_string(type) + " " + account);
            const std::string name = "factory-" + std::to_string(type) + ".dat";
            std::unique_ptr<DZBaseRemoteFile> object(
                DZBaseRemoteFile::GetRemoteFileInstance(type, account, secret, kBucket, 1, 0));
            ASSERT_NE(object, nullptr);
            ASSERT_NE(dynamic_cast<DZRFGoogleCloud*>(object.get()), nullptr);
            ASSERT_TRUE(object->OpenFile(std::string(kBucket) + "/" + name, 0x400 | 2, 256))
                << object->GetLastErrorText();
            ASSERT_TRUE(object->WriteFile(const_cast<char*>("seven b"), 7)) << object->GetLastErrorText();
            ASSERT_TRUE(object->CloseFile()) << object->GetLastErrorText();
            ASSERT_TRUE(m_fake.hasObject(kBucket, name));
            EXPECT_EQ(m_fake.object(kBucket, name).data, "seven b");
        }
    }
}
