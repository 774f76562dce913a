#pragma once
// Percent-encoding, Base64 and hexadecimal text of byte strings.
//
// Stateless free functions, safe to call from any thread. None of them reports malformed
// input: foreign characters and broken escapes decode in a fixed, lenient way. A negative
// length is treated as an empty input.
//
// Caller buffers: each C-buffer form writes at most the number of bytes stated at it, a
// figure that depends only on its length argument, so the caller can size dest or out up front.

#include <string>

// Bytes that urlEncode keeps besides letters and digits: RFC 3986 unreserved plus "/".
inline constexpr char gDefaultUrlSafe[] = "-_.~/";

// Percent-encodes the NUL-terminated src into dest, keeping letters, digits and the bytes of
// safeChars; everything else becomes "%XX" (upper-case hex, a space is "%20").
// Encodes at most maxSrcLen bytes: returns 1 when all of src fit, 0 when src was longer
// (dest then holds the encoded first maxSrcLen bytes). A null src gives "" and 1.
// dest receives at most 3 * maxSrcLen + 1 bytes, terminator included.
int urlEncode(char* dest, const char* src, int maxSrcLen);
int urlEncodeUseSafeChar(char* dest, const char* src, int maxSrcLen, const char* safeChars);

// String forms: no length limit, every byte is encoded (a NUL byte as "%00").
std::string urlEncode(const std::string& text);
std::string urlEncodeUseSafeChar(const std::string& text, const std::string& safeChars);

// Percent-decodes; "+" becomes a space. "%" always takes the next two characters and reads
// as many of them as are hex digits ("%4G" is 0x04, "%G4" is 0x00, a final "%" is 0x00).
// The C form reads at most len bytes of src (less when a NUL comes first) and writes at most
// len + 1 bytes to dest, terminator included.
void urlDecode(char* dest, const char* src, int len);
std::string urlDecode(const std::string& text);
// Undoes the percent-encoding of a name that a service lists in its encoded form: "%" and two
// hex digits are the byte they name; everything else, "+" and a "%" without two hex digits
// included, stays as it is.
std::string PercentDecodeName(const std::string& text);

// Base64 over a 64-character alphabet, "=" padded, no line breaks. An alphabet of fewer than
// 64 characters gives an empty result.
std::string Base64EncodeWithEncodeString(const unsigned char* data, int len, const std::string& alphabet);
// Standard alphabet (RFC 4648 section 4).
std::string Base64Encode(const unsigned char* data, int len);
// URL alphabet (RFC 4648 section 5), still "=" padded.
std::string Base64URLEncode(const unsigned char* data, int len);
// Standard Base64 into out without a terminator; writes and returns 4 * ceil(len / 3) chars.
int base64Encode(const unsigned char* in, int len, char* out);

// Decodes standard Base64 over exactly len bytes. Every byte outside the standard alphabet
// ("=", blanks, line ends, "-", "_", NUL, bytes from 0x80) is skipped; "=" does not end a group.
// A trailing group of 3 or 2 characters gives 2 or 1 bytes, a lone character nothing.
// base64Decode writes no terminator and returns the byte count, at most 3 * (len / 4) + 2
// (and never more than 3 * (len / 4) when len is a multiple of four).
int base64Decode(const unsigned char* in, int len, char* out);
std::string Base64Decode(const unsigned char* in, int len);

// Two lower-case hex digits per byte, no separators.
std::string HexEncode(const unsigned char* data, int len);
// Base64 text to the lower-case hex of the bytes it encodes.
std::string Base64ToHex(const std::string& text);
