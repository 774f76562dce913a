#include "DZRemoteFile/DZRFEncoding.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

int Len(const std::string& s)
{
    return static_cast<int>(s.size());
}

const std::string kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- percent-encoding ----

struct UrlEncodeCase {
    std::string text;
    std::string safe;
    std::string expected;
};

TEST(UrlEncode, StringFormKeepsSafeSetLettersAndDigits)
{
    const UrlEncodeCase cases[] = {
        {"a b/c", gDefaultUrlSafe, "a%20b/c"},
        {"a b/c", "-_.~", "a%20b%2Fc"},
        {"AZaz09-_.~", "-_.~", "AZaz09-_.~"},
        {"a+b=c&d", "-_.~", "a%2Bb%3Dc%26d"},
        {"a+b=c&d", "-_.~=&", "a%2Bb=c&d"},
        {"o:b@j!$&'()*+,;=%", "-._~!$&'()*+,;=:@", "o:b@j!$&'()*+,;=%25"},
        {"\xC3\xA9\xFF\x7F", "-_.~", "%C3%A9%FF%7F"},
        {std::string("a\0b", 3), "-_.~", "a%00b"},
        {"", "-_.~", ""},
        // The safe set is tested before the letter test, so it may also hold high bytes.
        {"\xC3x", "\xC3", "\xC3x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urlEncodeUseSafeChar(c.text, c.safe), c.expected) << c.text;
        if (c.safe == gDefaultUrlSafe) {
            EXPECT_EQ(urlEncode(c.text), c.expected) << c.text;
        }
    }
}

TEST(UrlEncode, EveryByteEncodesUpperCaseUnlessUnreserved)
{
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string got = urlEncodeUseSafeChar(one, "-_.~");
        const bool unreserved = std::isalnum(b) || std::strchr("-_.~", b) != nullptr;
        if (b != 0 && unreserved) {
            EXPECT_EQ(got, one);
        } else {
            char expected[4];
            std::snprintf(expected, sizeof(expected), "%%%02X", b);
            EXPECT_EQ(got, expected);
        }
    }
}

struct CBufferEncodeCase {
    const char* src;
    int maxSrcLen;
    int result;
    std::string expected;
};

TEST(UrlEncode, CBufferFormCountsSourceBytes)
{
    const CBufferEncodeCase cases[] = {
        {"a b", 2, 0, "a%20"},
        {"a b", 3, 1, "a%20b"},
        {"a b", 0, 0, ""},
        {"", 0, 1, ""},
        {nullptr, 0, 1, ""},
        {"a/b c", 100, 1, "a/b%20c"},
    };
    for (const auto& c : cases) {
        // Guard bytes show the encoder stays within 3 * maxSrcLen + 1.
        std::vector<char> dest(3 * static_cast<size_t>(c.maxSrcLen) + 1 + 8, '#');
        EXPECT_EQ(urlEncode(dest.data(), c.src, c.maxSrcLen), c.result) << (c.src ? c.src : "(null)");
        EXPECT_EQ(std::string(dest.data()), c.expected);
        EXPECT_EQ(dest[c.expected.size() + 1], '#');
    }
}

TEST(UrlEncode, CBufferFormWithOwnSafeSetAndFullBuffer)
{
    const char* src = "x /y";
    char dest[3 * 4 + 1];
    std::memset(dest, '#', sizeof(dest));
    EXPECT_EQ(urlEncodeUseSafeChar(dest, src, 4, ""), 1);
    EXPECT_STREQ(dest, "x%20%2Fy");

    // Worst case exactly fills the documented room.
    char worst[3 * 3 + 1];
    EXPECT_EQ(urlEncodeUseSafeChar(worst, "   ", 3, "-_.~"), 1);
    EXPECT_STREQ(worst, "%20%20%20");
}

// ---- percent-decoding ----

TEST(UrlDecode, LenientEscapesAndPlus)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a%20b+c%2f", "a b c/"},
        {"%4G", std::string("\x04", 1)},
        {"%G4", std::string("\0", 1)},
        {"100%", std::string("100\0", 4)},
        {"%4", std::string("\x04", 1)},
        {"%41%62%7e%7E", "Ab~~"},
        {"%x1z", std::string("\0z", 2)},
        {"%-1z", std::string("\0z", 2)},
        {"%FF", "\xFF"},
        {"+++", "   "},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(urlDecode(in), out) << in;
}

TEST(UrlDecode, CBufferFormReadsAtMostLenBytes)
{
    char dest[16];
    std::memset(dest, '#', sizeof(dest));
    urlDecode(dest, "a%20b+c%2f", 10);
    EXPECT_STREQ(dest, "a b c/");

    // A length that cuts an escape: the cut counts as the end of the text.
    std::memset(dest, '#', sizeof(dest));
    urlDecode(dest, "ab%41", 4);
    EXPECT_EQ(std::string(dest, 4), std::string("ab\x04\0", 4));

    // A NUL before len ends the input.
    std::memset(dest, '#', sizeof(dest));
    urlDecode(dest, "ab", 10);
    EXPECT_STREQ(dest, "ab");

    std::memset(dest, '#', sizeof(dest));
    urlDecode(dest, "abc", 0);
    EXPECT_EQ(dest[0], '\0');
    EXPECT_EQ(dest[1], '#');
}

TEST(UrlDecode, UndoesEncodingOfAnyBytes)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::string text(rng() % 40, '\0');
        for (auto& c : text)
            c = static_cast<char>(rng());
        EXPECT_EQ(urlDecode(urlEncodeUseSafeChar(text, "-_.~")), text);
    }
}

TEST(PercentDecodeName, DecodesWholeEscapesOnly)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a%20b.bin", "a b.bin"},
        {"50%25", "50%"},
        {"a+b", "a+b"},
        {"%41%62%7e%7E", "Ab~~"},
        {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
        {"dir/sub%2Fname", "dir/sub/name"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%4G%G4", "%4G%G4"},
        {"%2520", "%20"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(PercentDecodeName(in), out) << in;
    EXPECT_EQ(PercentDecodeName(urlEncode("a b%c+d/\xFF")), "a b%c+d/\xFF");
}

// ---- Base64 ----

TEST(Base64, EncodeExamples)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a b/c", "YSBiL2M="},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"", ""},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
        {"\xFB\xFF", "+/8="},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(Base64Encode(Bytes(in), Len(in)), out) << in;
        EXPECT_EQ(Base64EncodeWithEncodeString(Bytes(in), Len(in), kStdAlphabet), out) << in;
    }
}

TEST(Base64, UrlAlphabetKeepsPadding)
{
    const unsigned char bytes[] = {0xFB, 0xFF};
    EXPECT_EQ(Base64URLEncode(bytes, 2), "-_8=");
    EXPECT_EQ(Base64Encode(bytes, 2), "+/8=");
    EXPECT_EQ(Base64URLEncode(bytes, 1), "-w==");
}

TEST(Base64, ShortAlphabetGivesEmptyText)
{
    const unsigned char bytes[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Base64EncodeWithEncodeString(bytes, 3, "ABC"), "");
}

TEST(Base64, CBufferEncodeWritesNoTerminator)
{
    const std::string in = "a b/c";
    char out[16];
    std::memset(out, '#', sizeof(out));
    EXPECT_EQ(base64Encode(Bytes(in), Len(in), out), 8);
    EXPECT_EQ(std::string(out, 9), "YSBiL2M=#");
    EXPECT_EQ(base64Encode(Bytes(in), 0, out), 0);
}

TEST(Base64, EncodeMatchesOpenSsl)
{
    std::mt19937 rng(11);
    for (int len = 0; len < 200; ++len) {
        std::vector<unsigned char> data(len);
        for (auto& b : data)
            b = static_cast<unsigned char>(rng());
        std::vector<unsigned char> expected(4 * ((len + 2) / 3) + 1);
        const int n = EVP_EncodeBlock(expected.data(), data.data(), len);
        const std::string want(reinterpret_cast<char*>(expected.data()), n);
        EXPECT_EQ(Base64Encode(data.data(), len), want);

        std::vector<char> out(n + 1, '#');
        EXPECT_EQ(base64Encode(data.data(), len, out.data()), n);
        EXPECT_EQ(std::string(out.data(), n), want);
        EXPECT_EQ(out[n], '#');

        const std::string back = Base64Decode(reinterpret_cast<const unsigned char*>(want.data()), n);
        EXPECT_EQ(back, std::string(data.begin(), data.end()));
    }
}

TEST(Base64, DecodeSkipsForeignBytes)
{
    const std::pair<std::string, std::string> cases[] = {
        {"YS Bi\nL2M=", "a b/c"},
        {"YQ", "a"},
        {"YWI", "ab"},
        {"Y", ""},
        {"-_8=", ""},
        {"+/8=", "\xFB\xFF"},
        {"YQ==YQ==", "\x61\x06\x10"},
        {std::string("Y\0Q\r\n\xC3\xA9=", 9), "a"},
        {"====", ""},
        {"", ""},
        {"AAAA", std::string("\0\0\0", 3)},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Base64Decode(Bytes(in), Len(in)), out) << in;
}

TEST(Base64, CBufferDecodeStaysWithinStatedBound)
{
    // Each input, decoded into a buffer of exactly 3 * (len / 4) + 2 bytes plus guards.
    const std::string inputs[] = {"YWJjZGU", "YWJjZA", "YWJj", "Y", "YQ==YQ==", "YWJjZGVm YWJj"};
    for (const auto& in : inputs) {
        const size_t bound = 3 * (in.size() / 4) + 2;
        std::vector<char> out(bound + 4, '#');
        const int n = base64Decode(Bytes(in), Len(in), out.data());
        EXPECT_LE(static_cast<size_t>(n), bound) << in;
        EXPECT_EQ(std::string(out.data(), n), Base64Decode(Bytes(in), Len(in)));
        for (size_t i = n; i < out.size(); ++i)
            EXPECT_EQ(out[i], '#') << in;
    }
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(base64Decode(Bytes(std::string("YQ==")), -3, out), 0);
    EXPECT_EQ(out[0], '#');
}

// ---- hex ----

TEST(Hex, LowerCaseDigitsWithoutSeparators)
{
    const std::string text = "a b";
    EXPECT_EQ(HexEncode(Bytes(text), Len(text)), "612062");
    const unsigned char high[] = {0x00, 0xAB, 0xFF, 0x0F};
    EXPECT_EQ(HexEncode(high, 4), "00abff0f");
    EXPECT_EQ(HexEncode(high, 0), "");
}

TEST(Hex, FromBase64)
{
    EXPECT_EQ(Base64ToHex("YSBiL2M="), "6120622f63");
    EXPECT_EQ(Base64ToHex("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Base64ToHex(""), "");
    EXPECT_EQ(Base64ToHex("Y"), "");
}

} // namespace
