#include "DZRemoteFile/DZRFHash.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string ToHex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

const unsigned char* AsBytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string Sha1Hex(const std::string& msg)
{
    SHA1Context ctx;
    SHA1_init(&ctx);
    SHA1_update(&ctx, AsBytes(msg), static_cast<unsigned>(msg.size()));
    unsigned char d[20];
    SHA1_final(d, &ctx);
    return ToHex(d, 20);
}

std::string Sha256Hex(const std::string& msg)
{
    unsigned char d[32];
    sha256_get(d, AsBytes(msg), static_cast<int>(msg.size()));
    return ToHex(d, 32);
}

// Splits msg at random points (zero-length pieces included).
std::vector<std::string> RandomPieces(const std::string& msg, std::mt19937& rng)
{
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < msg.size()) {
        const size_t n = std::min<size_t>(rng() % 150, msg.size() - pos);
        pieces.push_back(msg.substr(pos, n));
        pos += n;
    }
    return pieces;
}

std::string RandomBytes(size_t n, std::mt19937& rng)
{
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

std::string OpenSslDigestHex(const EVP_MD* md, const std::string& msg)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), d, &n, md, nullptr);
    return ToHex(d, n);
}

std::string OpenSslHmacHex(const EVP_MD* md, const std::string& key, const std::string& msg)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), AsBytes(msg), msg.size(), d, &n);
    return ToHex(d, n);
}

// ---- published digests ----

struct DigestCase {
    std::string message;
    const char* sha1;
    const char* sha256;
};

TEST(Sha, Fips180Examples)
{
    const DigestCase cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sha1Hex(c.message), c.sha1) << c.message.size();
        EXPECT_EQ(Sha256Hex(c.message), c.sha256) << c.message.size();
    }
}

TEST(Sha, PadBoundariesMatchOpenSsl)
{
    std::mt19937 rng(3);
    for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}) {
        const std::string msg = RandomBytes(len, rng);
        EXPECT_EQ(Sha1Hex(msg), OpenSslDigestHex(EVP_sha1(), msg)) << len;
        EXPECT_EQ(Sha256Hex(msg), OpenSslDigestHex(EVP_sha256(), msg)) << len;
    }
}

TEST(Sha1, PiecesOfBlockSizesGiveTheWholeDigest)
{
    std::mt19937 rng(5);
    const std::string msg = RandomBytes(1 + 63 + 64 + 65 + 10, rng);
    SHA1Context ctx;
    SHA1_init(&ctx);
    size_t pos = 0;
    for (size_t n : {1, 63, 64, 65, 0, 10}) {
        SHA1_update(&ctx, AsBytes(msg) + pos, static_cast<unsigned>(n));
        pos += n;
    }
    unsigned char d[20];
    SHA1_final(d, &ctx);
    EXPECT_EQ(ToHex(d, 20), Sha1Hex(msg));
}

TEST(Sha1, FinalClearsContextAndTransformLeavesBlock)
{
    SHA1Context ctx;
    SHA1_init(&ctx);
    SHA1_update(&ctx, AsBytes("abc"), 3);
    unsigned char d[20];
    SHA1_final(d, &ctx);
    SHA1Context zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof(ctx)), 0);

    unsigned char block[64];
    for (int i = 0; i < 64; ++i)
        block[i] = static_cast<unsigned char>(i);
    unsigned char copy[64];
    std::memcpy(copy, block, 64);
    unsigned int state[5] = {1, 2, 3, 4, 5};
    SHA1_transform(state, block);
    EXPECT_EQ(std::memcmp(block, copy, 64), 0);
}

TEST(Sha256, FinalizeWithLastPieceEqualsUpdateThenEmptyFinalize)
{
    std::mt19937 rng(9);
    const std::string msg = RandomBytes(100, rng);
    sha256 a, b;
    sha256_initialize(&a);
    sha256_update(&a, AsBytes(msg), 70);
    sha256_finalize(&a, AsBytes(msg) + 70, 30);
    sha256_initialize(&b);
    sha256_update(&b, AsBytes(msg), 100);
    sha256_finalize(&b, nullptr, 0);
    EXPECT_EQ(ToHex(a.hash, 32), ToHex(b.hash, 32));
    EXPECT_EQ(ToHex(a.hash, 32), Sha256Hex(msg));
}

TEST(Sha, RandomMessagesInRandomPiecesMatchOpenSsl)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        const std::string msg = RandomBytes(rng() % 1200, rng);
        const auto pieces = RandomPieces(msg, rng);

        SHA1Context c1;
        SHA1_init(&c1);
        sha256 c2;
        sha256_initialize(&c2);
        for (const auto& p : pieces) {
            SHA1_update(&c1, AsBytes(p), static_cast<unsigned>(p.size()));
            sha256_update(&c2, AsBytes(p), static_cast<unsigned>(p.size()));
        }
        unsigned char d1[20];
        SHA1_final(d1, &c1);
        sha256_finalize(&c2, nullptr, 0);

        EXPECT_EQ(ToHex(d1, 20), OpenSslDigestHex(EVP_sha1(), msg)) << msg.size();
        EXPECT_EQ(ToHex(c2.hash, 32), OpenSslDigestHex(EVP_sha256(), msg)) << msg.size();
    }
}

// ---- HMAC ----

struct HmacCase {
    std::string key;
    std::string data;
    const char* mac;
};

TEST(HmacSha1, Rfc2202Vectors)
{
    const HmacCase cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases) {
        unsigned char mac[20];
        HMAC_SHA1(mac, AsBytes(c.key), static_cast<int>(c.key.size()), AsBytes(c.data), static_cast<int>(c.data.size()));
        EXPECT_EQ(ToHex(mac, 20), c.mac) << c.data;
    }
}

TEST(HmacSha256, Rfc4231Vectors)
{
    const HmacCase cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        // Test case 5 publishes only the first 128 bits; the rest is checked against OpenSSL below.
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        unsigned char mac[32];
        HMAC_SHA256(mac, AsBytes(c.key), static_cast<int>(c.key.size()), AsBytes(c.data),
                    static_cast<int>(c.data.size()));
        EXPECT_EQ(ToHex(mac, 32), c.mac) << c.data;
    }

    const std::string key(20, '\x0c');
    const std::string data = "Test With Truncation";
    unsigned char mac[32];
    HMAC_SHA256(mac, AsBytes(key), 20, AsBytes(data), static_cast<int>(data.size()));
    EXPECT_EQ(ToHex(mac, 16), "a3b6167473100ee06e0c796c2955552b");
}

TEST(Hmac, RandomKeysAndMessagesInRandomPiecesMatchOpenSsl)
{
    std::mt19937 rng(42);
    for (int round = 0; round < 300; ++round) {
        // Keys around and beyond the 64-byte block, empty included.
        const std::string key = RandomBytes(rng() % 200, rng);
        const std::string msg = RandomBytes(rng() % 700, rng);
        const auto pieces = RandomPieces(msg, rng);

        _hmac_sha256 ctx;
        hmac_sha256_initialize(&ctx, AsBytes(key), static_cast<int>(key.size()));
        for (size_t i = 0; i + 1 < pieces.size(); ++i)
            hmac_sha256_update(&ctx, AsBytes(pieces[i]), static_cast<int>(pieces[i].size()));
        const std::string last = pieces.empty() ? std::string() : pieces.back();
        hmac_sha256_finalize(&ctx, AsBytes(last), static_cast<int>(last.size()));
        const std::string want256 = OpenSslHmacHex(EVP_sha256(), key, msg);
        EXPECT_EQ(ToHex(ctx.digest, 32), want256) << key.size() << "/" << msg.size();

        unsigned char mac256[32];
        HMAC_SHA256(mac256, AsBytes(key), static_cast<int>(key.size()), AsBytes(msg), static_cast<int>(msg.size()));
        EXPECT_EQ(ToHex(mac256, 32), want256);

        unsigned char mac1[20];
        HMAC_SHA1(mac1, AsBytes(key), static_cast<int>(key.size()), AsBytes(msg), static_cast<int>(msg.size()));
        EXPECT_EQ(ToHex(mac1, 20), OpenSslHmacHex(EVP_sha1(), key, msg)) << key.size() << "/" << msg.size();
    }
}

TEST(Hmac, KeyLengthsAroundTheBlockSize)
{
    const std::string msg = "string to sign";
    for (size_t len : {0, 1, 32, 63, 64, 65, 128}) {
        const std::string key(len, 'k');
        unsigned char mac256[32];
        HMAC_SHA256(mac256, AsBytes(key), static_cast<int>(len), AsBytes(msg), static_cast<int>(msg.size()));
        EXPECT_EQ(ToHex(mac256, 32), OpenSslHmacHex(EVP_sha256(), key, msg)) << len;
        unsigned char mac1[20];
        HMAC_SHA1(mac1, AsBytes(key), static_cast<int>(len), AsBytes(msg), static_cast<int>(msg.size()));
        EXPECT_EQ(ToHex(mac1, 20), OpenSslHmacHex(EVP_sha1(), key, msg)) << len;
    }
}

} // namespace
