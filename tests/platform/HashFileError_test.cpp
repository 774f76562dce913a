#include "DZRemoteFile/CJbError.h"
#include "DZRemoteFile/DZFile.h"
#include "DZRemoteFile/DzcHash.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <filesystem>
#include <sys/stat.h>

using dzrf_test::TempDir;

namespace {

std::string Hex(const DzcBucket& bucket)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bucket.getSize(); ++i) {
        text += digits[bucket.getData()[i] >> 4];
        text += digits[bucket.getData()[i] & 15];
    }
    return text;
}

TEST(DzcHash, DigestsOfKnownInputs)
{
    struct Case {
        DzcHash::Algorithm algorithm;
        const char* input;
        const char* expected;
    } cases[] = {
        {DzcHash::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DzcHash::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DzcHash::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DzcHash::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(DzcHash::digest(c.algorithm, c.input, strlen(c.input))), c.expected) << c.input;
}

TEST(DzcHash, KeyedHashAndRestartAfterFinish)
{
    // RFC 4231 test case 2.
    DzcSHA256 hash;
    hash.setKey("Jefe", 4);
    hash.update(std::string("what do ya want "));
    hash.update(std::string("for nothing?"));
    const char* expected = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
    EXPECT_EQ(Hex(hash.finish()), expected);
    hash.update(std::string("what do ya want for nothing?"));
    EXPECT_EQ(Hex(hash.finish()), expected) << "finish starts over with the same key";
}

TEST(DzcRSA, SignsWithLoadedKeyAndVerifies)
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ASSERT_NE(key, nullptr);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    const std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);

    DzcRSA rsa;
    EXPECT_TRUE(rsa.sign("x", 1).getSize() == 0) << "no key yet";
    ASSERT_TRUE(rsa.loadPrivateKeyPem(pem));
    const std::string message = "GET /bucket/key";
    DzcBucket signature = rsa.sign(message.data(), message.size());
    ASSERT_EQ(signature.getSize(), 256u);

    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key);
    EXPECT_EQ(EVP_DigestVerify(context, signature.getData(), signature.getSize(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);

    EXPECT_FALSE(rsa.loadPrivateKeyPem("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n"));
    EXPECT_FALSE(rsa.getLastError().empty());
}

TEST(DZFile, WriteReadPositionedAndTruncate)
{
    TempDir dir;
    DZFile file;
    ASSERT_EQ(file.open(dir.file("a").c_str(), DZ_OPEN_READWRITE | DZ_OPEN_CREATE), 0);
    EXPECT_TRUE(file.isOpened());
    ASSERT_EQ(file.write("hello world", 11), 0);
    char buffer[16] = {};
    size_t done = 0;
    ASSERT_EQ(file.readAt(6, buffer, 10, &done), 0);
    EXPECT_EQ(done, 5u) << "stops at the end of the file";
    EXPECT_EQ(std::string(buffer, done), "world");
    ASSERT_EQ(file.truncate(5), 0);
    int64_t size = 0;
    ASSERT_EQ(file.getSize(&size), 0);
    EXPECT_EQ(size, 5);
    file.close();
    EXPECT_FALSE(file.isOpened());

    DZFile missing;
    EXPECT_EQ(missing.open(dir.file("nope/b").c_str(), DZ_OPEN_READ), ENOENT);
    EXPECT_EQ(missing.getLastError(), ENOENT);
}

TEST(DZTempFile, CreatesExclusively)
{
    TempDir dir;
    DZTempFile first;
    ASSERT_EQ(first.create(dir.path().c_str(), "DZRF_0000000000000001"), 0);
    EXPECT_EQ(std::string(first.getName()), dir.file("DZRF_0000000000000001"));
    struct stat info {};
    ASSERT_EQ(stat(first.getName(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    DZTempFile second;
    EXPECT_EQ(second.create(dir.path().c_str(), "DZRF_0000000000000001"), EEXIST)
        << "another process's work file of the same name is never shared";
    EXPECT_EQ(CJbUTFOSAPI::unlink(first.getName()), 0);
}

TEST(DZMakeSurePathExists, CreatesParentsOrWholePath)
{
    TempDir dir;
    const std::string file = dir.file("x/y/z/file.bin");
    EXPECT_TRUE(DZMakeSurePathExists(file.c_str(), true));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("x/y/z")));
    EXPECT_FALSE(std::filesystem::exists(file));

    const std::string folder = dir.file("p/q");
    EXPECT_TRUE(DZMakeSurePathExists(folder.c_str(), false));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(DZMakeSurePathExists("plainname", true));
}

TEST(CJbError, SuccessAndMediaManagementErrors)
{
    EXPECT_FALSE(CJbError::Success().IsError());
    CJbError error = FXErrorUtil::ErrorMM(FX_CODE_LOCATION, 993, "%s", "not there");
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetMMCode(error), 993);
    EXPECT_EQ(error.GetDetail(), "not there");
    CJbError copy = error;
    EXPECT_EQ(&copy.GetDetail(), &error.GetDetail()) << "copies share the detail";
}

}  // namespace
