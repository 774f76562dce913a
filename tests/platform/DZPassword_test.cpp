/*
 * Checks password encryption with a key kept in a file. Encryption makes the key file when there
 * is none and reuses it afterwards; decryption needs the same key and refuses text that was
 * changed, cut or made with another key. One form of decrypt takes the key file as an argument and
 * fills a string, the other finds the key file through the configuration and fills a caller's
 * buffer.
 */
#include "platform/DZPassword.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using dzrf_test::ScopedConfigStore;
using dzrf_test::TempDir;

namespace {

// A failure is recorded but does not stop the test; the caller then goes on with whatever was
// stored. The key file appears as a side effect of the first call with its path.
std::string Encrypt(const std::string& clear, const std::string& keyFile)
{
    std::string stored;
    std::string reason;
    EXPECT_TRUE(DZPassword::encrypt(clear, keyFile, stored, &reason)) << reason;
    return stored;
}

TEST(DZPassword, RoundTripCreatesPrivateKeyFileOnce)
{
    TempDir dir;
    const std::string keyFile = dir.file("proxy.key");
    // The samples cover separators, bytes outside ASCII, a long text and an embedded NUL. The last
    // needs its length given, 3 + 1 + 6 = 10, or the string would end at the NUL.
    const std::string passwords[] = {"s3cret", "p@ss:w/rd!!@@//", "\xc3\xa9t\xc3\xa9 \t", std::string(1023, 'x'),
                                     std::string("nul\0inside", 10)};
    for (const std::string& clear : passwords) {
        const std::string stored = Encrypt(clear, keyFile);
        EXPECT_EQ(stored.rfind(DZPassword::kStoredPrefix, 0), 0u);
        EXPECT_EQ(stored.find(clear), std::string::npos);
        std::string back;
        std::string reason;
        EXPECT_TRUE(DZPassword::decrypt(stored, keyFile, back, &reason)) << reason;
        EXPECT_EQ(back, clear);
    }

    struct stat info {};
    ASSERT_EQ(stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    // Taken before two more encryptions, so the comparison after them shows that neither replaced
    // the key.
    const std::string key = dzrf_test::ReadWholeFile(keyFile);
    EXPECT_NE(Encrypt("same", keyFile), Encrypt("same", keyFile)) << "a fresh nonce each time";
    EXPECT_EQ(dzrf_test::ReadWholeFile(keyFile), key) << "an existing key is kept";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
}

TEST(DZPassword, WrongKeyFails)
{
    TempDir dir;
    const std::string stored = Encrypt("s3cret", dir.file("a.key"));
    // Called just to create a second valid key, so the failure below comes from the wrong key and
    // not from a missing file.
    Encrypt("other", dir.file("b.key"));

    std::string clear = "untouched";
    std::string reason;
    EXPECT_FALSE(DZPassword::decrypt(stored, dir.file("b.key"), clear, &reason));
    EXPECT_EQ(clear, "untouched");
    EXPECT_NE(reason.find("other key"), std::string::npos) << reason;
}

TEST(DZPassword, TamperedOrForeignTextFails)
{
    TempDir dir;
    const std::string keyFile = dir.file("proxy.key");
    const std::string stored = Encrypt("s3cret", keyFile);
    const size_t body = std::string(DZPassword::kStoredPrefix).size();

    std::vector<std::string> bad;
    // Sixteen base64 characters hold 12 bytes, so body + 16 is the first character after a nonce
    // of that length. The last position lies just before the final group of four, clear of any "="
    // padding. Each swap gives another valid base64 character, so the text still decodes and the
    // change has to be caught later.
    for (size_t pos : {body, body + 16, stored.size() - 5}) {  // nonce, ciphertext, tag
        std::string changed = stored;
        changed[pos] = changed[pos] == 'A' ? 'B' : 'A';
        bad.push_back(changed);
    }
    // From here the form itself is wrong: another prefix, a missing last group, no prefix, surplus
    // padding, characters outside base64, three bytes where a nonce alone needs more, and nothing
    // at all.
    bad.push_back("DZPW2:" + stored.substr(body));
    bad.push_back(stored.substr(0, stored.size() - 4));
    bad.push_back(stored.substr(body));
    bad.push_back(stored + "====");
    bad.push_back(stored.substr(0, body) + "not base64 at all!");
    bad.push_back(std::string(DZPassword::kStoredPrefix) + "AAAA");
    bad.push_back("");

    for (const std::string& text : bad) {
        std::string clear;
        std::string reason;
        EXPECT_FALSE(DZPassword::decrypt(text, keyFile, clear, &reason)) << text;
        EXPECT_FALSE(reason.empty());
        // The reason may end up in a log, so it must not give the password away.
        EXPECT_EQ(reason.find("s3cret"), std::string::npos);
    }
}

TEST(DZPassword, MissingKeyFileIsNeverCreatedByDecryption)
{
    TempDir dir;
    const std::string stored = Encrypt("s3cret", dir.file("proxy.key"));
    std::filesystem::remove(dir.file("proxy.key"));

    std::string clear;
    std::string reason;
    EXPECT_FALSE(DZPassword::decrypt(stored, dir.file("proxy.key"), clear, &reason));
    EXPECT_NE(reason.find("cannot open key file"), std::string::npos) << reason;
    // A key made here could not open the text anyway and would hide that the real one is lost.
    EXPECT_FALSE(std::filesystem::exists(dir.file("proxy.key")));

    dzrf_test::WriteWholeFile(dir.file("short.key"), "too short");
    EXPECT_FALSE(DZPassword::decrypt(stored, dir.file("short.key"), clear, &reason));
    EXPECT_NE(reason.find("32 bytes"), std::string::npos) << reason;
}

TEST(DZPassword, PlatformCallUsesConfiguredKeyFileAndBuffer)
{
    TempDir dir;
    ScopedConfigStore config;
    char buffer[16];
    // One less than the buffer, leaving room for the terminator. The call takes the capacity from
    // length and puts the length of the password there.
    int length = 15;
    std::string reason;

    const std::string stored = Encrypt("s3cret", dir.file("proxy.key"));
    EXPECT_EQ(DZPassword::decrypt(stored, buffer, &length, &reason), 0) << "no key file configured";
    EXPECT_NE(reason.find("sPasswordKeyFile"), std::string::npos) << reason;
    EXPECT_STREQ(buffer, "");

    config.store().set("Base", "sPasswordKeyFile", dir.file("proxy.key"));
    EXPECT_EQ(DZPassword::getKeyFilePath(), dir.file("proxy.key"));
    ASSERT_EQ(DZPassword::decrypt(stored, buffer, &length, &reason), 1) << reason;
    EXPECT_STREQ(buffer, "s3cret");
    EXPECT_EQ(length, 6);

    // The password has six characters, one more than allowed. It has to be refused whole, with an
    // empty buffer and not a cut password.
    length = 5;
    EXPECT_EQ(DZPassword::decrypt(stored, buffer, &length, &reason), 0) << "longer than the buffer";
    EXPECT_STREQ(buffer, "");
}

}  // namespace
