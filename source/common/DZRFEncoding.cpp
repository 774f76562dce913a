#include "DZRemoteFile/DZRFEncoding.h"

#include <cstring>

namespace {

const char kPercentDigits[] = "0123456789ABCDEF";
const char kLowerHexDigits[] = "0123456789abcdef";
// Plain arrays, not std::string: other units encode from their static initialisers.
constexpr char kBase64Standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// C-locale isalnum, independent of the process locale.
bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Appends the encoding of one byte at out and returns the new end.
char* PercentEncodeByte(char* out, unsigned char c, const char* safe, size_t safeLen)
{
    if ((safeLen != 0 && std::memchr(safe, c, safeLen) != nullptr) || IsAsciiAlnum(c)) {
        *out++ = static_cast<char>(c);
    } else {
        *out++ = '%';
        *out++ = kPercentDigits[c >> 4];
        *out++ = kPercentDigits[c & 0x0F];
    }
    return out;
}

int HexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes src[0, len) into out and returns the number of bytes written (never more than len).
// A "%" escape reads its digits like strtol on "0x0" c1 c2: digits up to the first non-digit.
size_t PercentDecode(const char* src, size_t len, char* out)
{
    char* start = out;
    size_t i = 0;
    while (i < len) {
        const char c = src[i++];
        if (c == '%') {
            int value = 0;
            const int d1 = i < len ? HexDigitValue(static_cast<unsigned char>(src[i])) : -1;
            if (d1 >= 0) {
                value = d1;
                const int d2 = i + 1 < len ? HexDigitValue(static_cast<unsigned char>(src[i + 1])) : -1;
                if (d2 >= 0)
                    value = value * 16 + d2;
            }
            i += 2;
            *out++ = static_cast<char>(value);
        } else if (c == '+') {
            *out++ = ' ';
        } else {
            *out++ = c;
        }
    }
    return static_cast<size_t>(out - start);
}

// Writes 4 * ceil(len / 3) characters; alphabet holds at least 64 characters.
size_t Base64EncodeInto(const unsigned char* in, size_t len, const char* alphabet, char* out)
{
    char* start = out;
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *out++ = alphabet[(v >> 18) & 0x3F];
        *out++ = alphabet[(v >> 12) & 0x3F];
        *out++ = alphabet[(v >> 6) & 0x3F];
        *out++ = alphabet[v & 0x3F];
    }
    const size_t rest = len - i;
    if (rest != 0) {
        const unsigned v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
        *out++ = alphabet[(v >> 18) & 0x3F];
        *out++ = alphabet[(v >> 12) & 0x3F];
        *out++ = rest == 2 ? alphabet[(v >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
    return static_cast<size_t>(out - start);
}

size_t Base64EncodedLength(size_t len)
{
    return (len + 2) / 3 * 4;
}

// 6-bit value of a standard-alphabet character, -1 for every other byte.
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

size_t Base64DecodedMaxLength(size_t len)
{
    return len / 4 * 3 + 2;
}

size_t Base64DecodeInto(const unsigned char* in, size_t len, char* out)
{
    char* start = out;
    unsigned group[4];
    int count = 0;
    for (size_t i = 0; i < len; ++i) {
        const int v = Base64Value(in[i]);
        if (v < 0)
            continue;
        group[count++] = static_cast<unsigned>(v);
        if (count == 4) {
            *out++ = static_cast<char>((group[0] << 2) | (group[1] >> 4));
            *out++ = static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2));
            *out++ = static_cast<char>(((group[2] & 0x03) << 6) | group[3]);
            count = 0;
        }
    }
    if (count >= 2)
        *out++ = static_cast<char>((group[0] << 2) | (group[1] >> 4));
    if (count == 3)
        *out++ = static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2));
    return static_cast<size_t>(out - start);
}

size_t ClampLength(int len)
{
    return len > 0 ? static_cast<size_t>(len) : 0;
}

std::string Base64EncodeString(const unsigned char* data, int len, const char* alphabet)
{
    const size_t n = ClampLength(len);
    std::string result(Base64EncodedLength(n), '\0');
    Base64EncodeInto(data, n, alphabet, result.data());
    return result;
}

std::string Base64DecodeString(const unsigned char* in, size_t len)
{
    std::string result(Base64DecodedMaxLength(len), '\0');
    result.resize(Base64DecodeInto(in, len, result.data()));
    return result;
}

} // namespace

int urlEncode(char* dest, const char* src, int maxSrcLen)
{
    return urlEncodeUseSafeChar(dest, src, maxSrcLen, gDefaultUrlSafe);
}

int urlEncodeUseSafeChar(char* dest, const char* src, int maxSrcLen, const char* safeChars)
{
    const size_t safeLen = safeChars != nullptr ? std::strlen(safeChars) : 0;
    char* out = dest;
    if (src != nullptr) {
        int count = 0;
        for (; *src != '\0'; ++src) {
            if (++count > maxSrcLen) {
                *out = '\0';
                return 0;
            }
            out = PercentEncodeByte(out, static_cast<unsigned char>(*src), safeChars, safeLen);
        }
    }
    *out = '\0';
    return 1;
}

std::string urlEncode(const std::string& text)
{
    return urlEncodeUseSafeChar(text, gDefaultUrlSafe);
}

std::string urlEncodeUseSafeChar(const std::string& text, const std::string& safeChars)
{
    std::string result(text.size() * 3, '\0');
    char* end = result.data();
    for (const char c : text)
        end = PercentEncodeByte(end, static_cast<unsigned char>(c), safeChars.data(), safeChars.size());
    result.resize(static_cast<size_t>(end - result.data()));
    return result;
}

void urlDecode(char* dest, const char* src, int len)
{
    const size_t limit = ClampLength(len);
    const size_t srcLen = src != nullptr ? strnlen(src, limit) : 0;
    dest[PercentDecode(src, srcLen, dest)] = '\0';
}

std::string urlDecode(const std::string& text)
{
    std::string result(text.size(), '\0');
    result.resize(PercentDecode(text.data(), text.size(), result.data()));
    return result;
}

std::string PercentDecodeName(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const bool escape = text[i] == '%' && i + 2 < text.size();
        const int high = escape ? HexDigitValue(static_cast<unsigned char>(text[i + 1])) : -1;
        const int low = high >= 0 ? HexDigitValue(static_cast<unsigned char>(text[i + 2])) : -1;
        if (low < 0) {
            result += text[i];
            continue;
        }
        result += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return result;
}

std::string Base64EncodeWithEncodeString(const unsigned char* data, int len, const std::string& alphabet)
{
    // A short alphabet would be indexed past its end.
    if (alphabet.size() < 64)
        return std::string();
    return Base64EncodeString(data, len, alphabet.data());
}

std::string Base64Encode(const unsigned char* data, int len)
{
    return Base64EncodeString(data, len, kBase64Standard);
}

std::string Base64URLEncode(const unsigned char* data, int len)
{
    return Base64EncodeString(data, len, kBase64Url);
}

int base64Encode(const unsigned char* in, int len, char* out)
{
    return static_cast<int>(Base64EncodeInto(in, ClampLength(len), kBase64Standard, out));
}

int base64Decode(const unsigned char* in, int len, char* out)
{
    return static_cast<int>(Base64DecodeInto(in, ClampLength(len), out));
}

std::string Base64Decode(const unsigned char* in, int len)
{
    return Base64DecodeString(in, ClampLength(len));
}

std::string HexEncode(const unsigned char* data, int len)
{
    const size_t n = ClampLength(len);
    std::string result(n * 2, '\0');
    for (size_t i = 0; i < n; ++i) {
        result[2 * i] = kLowerHexDigits[data[i] >> 4];
        result[2 * i + 1] = kLowerHexDigits[data[i] & 0x0F];
    }
    return result;
}

std::string Base64ToHex(const std::string& text)
{
    const std::string bytes = Base64DecodeString(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return HexEncode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}
