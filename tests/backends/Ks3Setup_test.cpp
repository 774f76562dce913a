// Kingsoft KS3: the shared engine with its header names and its user count, the set-up that
// refuses the token modes, the upload header lines, the storage classes, and requests on the
// fake service (virtual-host style, lower-case buckets, KSS signatures, the private canned ACL).

#include "DZRemoteFile/DZRFRequestAPI.h"
#include "backends/VendorS3TestSupport.h"
#include "support/RefusedCurlSetUp.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dzrf_test;

namespace {

std::unique_ptr<TestKS3> Make(const std::string& root = "bucket", const std::string& account = kKs3Account)
{
    return std::make_unique<TestKS3>(32, account, kSecret, root, 1, 0);
}

TEST(Ks3Setup, ObjectsShareOneEngineWhileAnyLives)
{
    ScopedConfigStore config("");
    ASSERT_EQ(DZRFKingsoftKS3::GetInitializeCount(), 0);
    auto first = Make();
    auto second = Make();
    ASSERT_TRUE(first->Init()) << first->GetLastErrorText();
    ASSERT_TRUE(second->Init()) << second->GetLastErrorText();
    EXPECT_EQ(DZRFKingsoftKS3::GetInitializeCount(), 2);
    DZRFRequestAPI* engine = first->Engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(second->Engine(), engine);
    EXPECT_NE(engine, DZRFAMZS3::m_gpRequestAPI) << "the S3 engine stays apart";
    EXPECT_EQ(engine->GetRequestKind(), 0);
    EXPECT_EQ(engine->m_sDateHeaderName, "");
    EXPECT_EQ(engine->m_sAclHeaderName, "x-kss-acl");
    EXPECT_EQ(engine->m_sAuthorizationPrefix, "Authorization: KSS");
    EXPECT_EQ(engine->m_sCopySourceHeaderName, "x-kss-copy-source");
    EXPECT_EQ(engine->m_sMetadataDirectiveHeaderName, "x-kss-metadata-directive");
    EXPECT_EQ(engine->m_sRequestIdHeaderName, "x-kss-request-id");
    EXPECT_EQ(engine->m_sRequestId2HeaderName, "x-kss-id-2");
    EXPECT_EQ(engine->m_sVendorHeaderPrefix, "x-kss-");
    EXPECT_EQ(first->GetMetaPrefix(), "x-kss-meta-");
    EXPECT_EQ(first->CannedAcl(), "private");
    EXPECT_FALSE(first->IsSupportRemoteCopyFileByOneRange()) << "copies take the whole-object road";

    first.reset();
    EXPECT_TRUE(DZRFKingsoftKS3::HasSharedEngine());
    EXPECT_EQ(DZRFKingsoftKS3::GetInitializeCount(), 1);
    second.reset();
    EXPECT_FALSE(DZRFKingsoftKS3::HasSharedEngine());
    EXPECT_EQ(DZRFKingsoftKS3::GetInitializeCount(), 0);
    auto third = Make();
    ASSERT_TRUE(third->Init());
    EXPECT_NE(third->Engine(), nullptr);
    EXPECT_EQ(DZRFKingsoftKS3::GetInitializeCount(), 1);

    std::unique_ptr<DZBaseRemoteFile> made(DZBaseRemoteFile::GetRemoteFileInstance(32, kKs3Account, kSecret, "b", 1, 0));
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<DZRFKingsoftKS3*>(made.get()), nullptr);
}

TEST(Ks3Setup, AFailedEngineSetUpLeavesTheNextObjectToTryAgain)
{
    ScopedConfigStore config("");
    {
        RefusedCurlSetUp curl;
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            std::unique_ptr<DZBaseRemoteFile> failed(
                DZBaseRemoteFile::GetRemoteFileInstance(32, kKs3Account, kSecret, "b", 1, 0));
            EXPECT_FALSE(failed);
            EXPECT_EQ(curl.m_iCalls, round);
            EXPECT_EQ(DZRFKingsoftKS3::GetInitializeCount(), 0);
            EXPECT_FALSE(DZRFKingsoftKS3::HasSharedEngine());
        }
    }
    auto next = Make();
    ASSERT_TRUE(next->Init()) << next->GetLastErrorText();
    EXPECT_NE(next->Engine(), nullptr);
    EXPECT_EQ(DZRFKingsoftKS3::GetInitializeCount(), 1);
}

TEST(Ks3Setup, AccountsOfTheTokenModesAreRefused)
{
    ScopedConfigStore config("");
    for (const char* user : {"IAMrole", "AMZEC2IAM", "arn:aws:iam::123456789012:role/r"}) {
        SCOPED_TRACE(user);
        auto object = Make("b", std::string("https://") + kKs3Endpoint + "//" + user);
        EXPECT_FALSE(object->Init());
        EXPECT_EQ(object->GetLastErrorCode(), 44077u);
        EXPECT_NE(object->GetLastErrorText().find("access keys only"), std::string::npos);
        EXPECT_EQ(object->Engine(), nullptr);
        EXPECT_EQ(DZRFKingsoftKS3::GetInitializeCount(), 0);
    }
}

TEST(Ks3Setup, StorageClasses)
{
    auto object = Make();
    std::vector<int> codes{7};
    ASSERT_TRUE(object->GetStorageClassList(codes));
    EXPECT_EQ(codes, (std::vector<int>{0, 2}));
    const struct {
        int code;
        const char* name;
    } names[] = {{0, "STANDARD"}, {2, "STANDARD_IA"}, {1, "STANDARD"}, {8, "STANDARD"}, {10, "STANDARD"}, {-1, "STANDARD"}};
    for (const auto& c : names) {
        std::string name;
        ASSERT_TRUE(object->GetStorageClassString("dummy/SFILE_CONTAINER_x", c.code, name));
        EXPECT_EQ(name, c.name) << c.code;
    }
    const struct {
        const char* text;
        bool accepted;
        int code;
    } texts[] = {{"standard", true, 0}, {"Standard_IA", true, 2}, {"GLACIER", false, 99}, {"STANDARD IA", false, 99}};
    for (const auto& c : texts) {
        int code = 99;
        EXPECT_EQ(object->CheckStorageClassString(c.text, code), c.accepted) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
    }
}

TEST(Ks3Setup, UploadHeaderLines)
{
    ScopedSetting<int32_t> encryption(DZBaseRemoteFile::m_giServerSideEncryption);
    ScopedSetting<int32_t> reduced(DZBaseRemoteFile::m_giReducedRedundancyStorage);
    const struct {
        const char* code;
        int encryption;
        int reducedRedundancy;
        const char* cloudClass;  // "" : not in cloud-file mode
        bool standardTier;
        const char* expected;
    } cases[] = {
        {"2", 0, 0, "", false, "x-kss-storage-class: STANDARD_IA"},
        {"1", 0, 0, "", false, "x-kss-storage-class: STANDARD"},
        {"8", 0, 0, "", false, "x-kss-storage-class: STANDARD"},
        {"0", 0, 0, "", false, ""},
        {"", 0, 2, "", false, "x-kss-storage-class: STANDARD_IA"},
        {"0", 0, 0, "Standard_IA", false, "x-kss-storage-class: Standard_IA"},
        {"0", 0, 0, "GLACIER", false, ""},
        {"2", 0, 0, "", true, ""},
        {"0", 1, 0, "", false, "x-kss-server-side-encryption: AES256"},
        {"2", 1, 0, "", false, "x-kss-server-side-encryption: AES256\nx-kss-storage-class: STANDARD_IA"},
        {"0", 2, 0, "", false, ""},
        {"0", 4, 0, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.cloudClass);
        DZBaseRemoteFile::m_giServerSideEncryption = c.encryption;
        DZBaseRemoteFile::m_giReducedRedundancyStorage = c.reducedRedundancy;
        auto object = Make();
        object->m_bStandardStorageTier = c.standardTier;
        if (*c.cloudClass != '\0') {
            object->SetCloudFileMode(true);
            object->SetProperty("storage-class", c.cloudClass);
        }
        EXPECT_EQ(object->GetMetaDataHeader(c.code), c.expected);
    }
}

TEST(Ks3Service, MixedCaseBucketInLowerCaseVirtualHostSigned)
{
    ScopedConfigStore config("");
    FakeVendorS3 service(FakeVendorS3::Dialect::Kingsoft, {kKs3Endpoint}, kAccessKey, kSecret);
    service.addBucket("mybackup", "");
    std::unique_ptr<DZBaseRemoteFile> object(
        DZBaseRemoteFile::GetRemoteFileInstance(32, kKs3Account, kSecret, "MyBackup", 1, 0));
    ASSERT_TRUE(object);
    const std::string data = Pattern(3000, 7);
    ASSERT_TRUE(object->OpenFile("MyBackup/dir/a file+x.bin", 0x400 | 2, 0)) << object->GetLastErrorText();
    ASSERT_TRUE(object->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
    ASSERT_TRUE(object->CloseFile()) << object->GetLastErrorText();
    ASSERT_TRUE(service.hasObject("mybackup", "dir/a file+x.bin"));
    EXPECT_TRUE(service.object("mybackup", "dir/a file+x.bin").data == data);
    EXPECT_EQ(service.signatureFailures(), 0) << service.lastStringToSign();

    bool sawUpload = false;
    for (const RecordedRequest& request : service.https().requests()) {
        EXPECT_EQ(request.header("Host"), std::string("mybackup.") + kKs3Endpoint);
        EXPECT_TRUE(request.header("Authorization").starts_with(std::string("KSS ") + kAccessKey + ":"));
        for (const auto& [name, value] : request.headers)
            EXPECT_FALSE(name.starts_with("x-amz-")) << name;
        if (request.method + " " + request.query == "PUT " || request.query == "uploads") {
            sawUpload = true;
            EXPECT_EQ(request.header("x-kss-acl"), "private") << request.method << " " << request.query;
        }
    }
    EXPECT_TRUE(sawUpload);

    ASSERT_TRUE(object->OpenFile("MyBackup/dir/a file+x.bin", 1, 0)) << object->GetLastErrorText();
    std::string back(data.size(), '\0');
    long long got = 0;
    ASSERT_TRUE(object->ReadFile(back.data(), static_cast<long long>(back.size()), got)) << object->GetLastErrorText();
    EXPECT_EQ(got, static_cast<long long>(data.size()));
    EXPECT_TRUE(back == data);
    ASSERT_TRUE(object->CloseFile());

    // A wrong secret is refused by the service.
    std::unique_ptr<DZBaseRemoteFile> wrong(
        DZBaseRemoteFile::GetRemoteFileInstance(32, kKs3Account, "not-the-secret", "mybackup", 1, 0));
    ASSERT_TRUE(wrong);
    DZRFInfo info;
    EXPECT_FALSE(wrong->GetRemoteFileInfo("dir/a file+x.bin", info));
    EXPECT_EQ(service.signatureFailures(), 1);
}

}  // namespace
