#include "DZRemoteFile/DZRFHash.h"

#include <cstring>
#include <string.h> // explicit_bzero

namespace {

uint32_t RotateLeft(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

uint32_t RotateRight(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Big-endian by shifts, so the result is the same on any machine.
uint32_t LoadBigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void StoreBigEndian32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// A negative length counts as none.
unsigned int UnsignedLength(int len)
{
    return len > 0 ? static_cast<unsigned int>(len) : 0;
}

// Key material must not linger on the stack after a MAC.
void Wipe(void* p, size_t n)
{
    explicit_bzero(p, n);
}

const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

void Sha256Compress(sha256* ctx)
{
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = ctx->block[t];
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::memset(ctx->block, 0, sizeof(ctx->block));

    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t S1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = h + S1 + ch + kSha256K[t] + w[t];
        const uint32_t S0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = S0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

} // namespace

// ---- SHA-1 ----

void SHA1_init(SHA1Context* ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
    ctx->count[0] = 0;
    ctx->count[1] = 0;
}

void SHA1_transform(unsigned int* state, const unsigned char* block)
{
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBigEndian32(block + 4 * t);
    for (int t = 16; t < 80; ++t)
        w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t temp = RotateLeft(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = temp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void SHA1_update(SHA1Context* ctx, const unsigned char* data, unsigned int len)
{
    if (len == 0)
        return;
    const unsigned int buffered = (ctx->count[0] >> 3) & 63;
    const uint64_t bits = uint64_t(ctx->count[0]) + (uint64_t(len) << 3);
    ctx->count[0] = static_cast<uint32_t>(bits);
    ctx->count[1] += static_cast<uint32_t>(bits >> 32);

    unsigned int i = 0;
    if (buffered + len >= 64) {
        i = 64 - buffered;
        std::memcpy(ctx->buffer + buffered, data, i);
        SHA1_transform(ctx->state, ctx->buffer);
        for (; i + 63 < len; i += 64)
            SHA1_transform(ctx->state, data + i);
        std::memcpy(ctx->buffer, data + i, len - i);
    } else {
        std::memcpy(ctx->buffer + buffered, data, len);
    }
}

void SHA1_final(unsigned char* digest, SHA1Context* ctx)
{
    unsigned char length[8];
    StoreBigEndian32(length, ctx->count[1]);
    StoreBigEndian32(length + 4, ctx->count[0]);

    const unsigned char pad = 0x80;
    const unsigned char zero = 0x00;
    SHA1_update(ctx, &pad, 1);
    while (((ctx->count[0] >> 3) & 63) != 56)
        SHA1_update(ctx, &zero, 1);
    SHA1_update(ctx, length, 8);

    for (int i = 0; i < 5; ++i)
        StoreBigEndian32(digest + 4 * i, ctx->state[i]);
    Wipe(ctx, sizeof(*ctx));
}

void HMAC_SHA1(unsigned char* mac, const unsigned char* key, int keyLen,
               const unsigned char* message, int messageLen)
{
    unsigned char keyDigest[20];
    unsigned int keySize = UnsignedLength(keyLen);
    SHA1Context ctx;
    if (keySize > 64) {
        SHA1_init(&ctx);
        SHA1_update(&ctx, key, keySize);
        SHA1_final(keyDigest, &ctx);
        key = keyDigest;
        keySize = sizeof(keyDigest);
    }

    unsigned char inner[64];
    unsigned char outer[64];
    std::memset(inner, 0x36, sizeof(inner));
    std::memset(outer, 0x5C, sizeof(outer));
    for (unsigned int i = 0; i < keySize; ++i) {
        inner[i] ^= key[i];
        outer[i] ^= key[i];
    }

    unsigned char innerDigest[20];
    SHA1_init(&ctx);
    SHA1_update(&ctx, inner, sizeof(inner));
    SHA1_update(&ctx, message, UnsignedLength(messageLen));
    SHA1_final(innerDigest, &ctx);

    SHA1_init(&ctx);
    SHA1_update(&ctx, outer, sizeof(outer));
    SHA1_update(&ctx, innerDigest, sizeof(innerDigest));
    SHA1_final(mac, &ctx);

    Wipe(keyDigest, sizeof(keyDigest));
    Wipe(inner, sizeof(inner));
    Wipe(outer, sizeof(outer));
    Wipe(innerDigest, sizeof(innerDigest));
}

// ---- SHA-256 ----

void sha256_initialize(sha256* ctx)
{
    static const uint32_t kInitial[8] = {
        0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
    };
    std::memcpy(ctx->state, kInitial, sizeof(kInitial));
    std::memset(ctx->block, 0, sizeof(ctx->block));
    std::memset(ctx->length, 0, sizeof(ctx->length));
    std::memset(ctx->hash, 0, sizeof(ctx->hash));
}

void sha256_update(sha256* ctx, const unsigned char* data, unsigned int len)
{
    // Position in the block comes from the length before this piece (low byte of the bit count).
    unsigned int position = (ctx->length[7] >> 3) | ((ctx->length[6] & 1u) << 5);

    uint64_t add = uint64_t(len) << 3;
    for (int i = 7; i >= 0 && add != 0; --i) {
        add += ctx->length[i];
        ctx->length[i] = static_cast<unsigned char>(add);
        add >>= 8;
    }

    for (unsigned int i = 0; i < len; ++i) {
        // Whole blocks at a block boundary go in word by word.
        while (position == 0 && len - i >= 64) {
            for (int w = 0; w < 16; ++w)
                ctx->block[w] = LoadBigEndian32(data + i + 4 * w);
            Sha256Compress(ctx);
            i += 64;
        }
        if (i == len)
            break;
        ctx->block[position >> 2] |= uint32_t(data[i]) << (24 - 8 * (position & 3));
        if (++position == 64) {
            Sha256Compress(ctx);
            position = 0;
        }
    }
}

void sha256_finalize(sha256* ctx, const unsigned char* data, unsigned int len)
{
    if (len != 0)
        sha256_update(ctx, data, len);

    unsigned char length[8];
    std::memcpy(length, ctx->length, sizeof(length));
    const unsigned int buffered = (ctx->length[7] >> 3) | ((ctx->length[6] & 1u) << 5);
    unsigned int padLength = 64 - buffered;
    if (padLength < 9)
        padLength += 64;

    unsigned char pad[128] = {0x80};
    std::memcpy(pad + padLength - 8, length, sizeof(length));
    sha256_update(ctx, pad, padLength);

    for (int i = 0; i < 8; ++i)
        StoreBigEndian32(ctx->hash + 4 * i, ctx->state[i]);
}

void sha256_get(unsigned char* digest, const unsigned char* data, int len)
{
    sha256 ctx;
    sha256_initialize(&ctx);
    sha256_finalize(&ctx, data, UnsignedLength(len));
    std::memcpy(digest, ctx.hash, sizeof(ctx.hash));
}

// ---- HMAC-SHA-256 ----

void hmac_sha256_initialize(_hmac_sha256* ctx, const unsigned char* key, int keyLen)
{
    unsigned int keySize = UnsignedLength(keyLen);
    if (keySize > 64) {
        sha256_initialize(&ctx->hash);
        sha256_finalize(&ctx->hash, key, keySize);
        key = ctx->hash.hash;
        keySize = sizeof(ctx->hash.hash);
    }
    std::memset(ctx->key, 0x36, sizeof(ctx->key));
    for (unsigned int i = 0; i < keySize; ++i)
        ctx->key[i] ^= key[i];
    std::memset(ctx->digest, 0, sizeof(ctx->digest));

    sha256_initialize(&ctx->hash);
    sha256_update(&ctx->hash, ctx->key, sizeof(ctx->key));
}

void hmac_sha256_update(_hmac_sha256* ctx, const unsigned char* data, int len)
{
    sha256_update(&ctx->hash, data, UnsignedLength(len));
}

void hmac_sha256_finalize(_hmac_sha256* ctx, const unsigned char* data, int len)
{
    sha256_finalize(&ctx->hash, data, UnsignedLength(len));
    std::memcpy(ctx->digest, ctx->hash.hash, sizeof(ctx->digest));

    for (unsigned char& b : ctx->key)
        b ^= 0x36 ^ 0x5C;
    sha256_initialize(&ctx->hash);
    sha256_update(&ctx->hash, ctx->key, sizeof(ctx->key));
    sha256_finalize(&ctx->hash, ctx->digest, sizeof(ctx->digest));
    std::memcpy(ctx->digest, ctx->hash.hash, sizeof(ctx->digest));
}

void HMAC_SHA256(unsigned char* mac, const unsigned char* key, int keyLen,
                 const unsigned char* message, int messageLen)
{
    _hmac_sha256 ctx;
    hmac_sha256_initialize(&ctx, key, keyLen);
    hmac_sha256_finalize(&ctx, message, messageLen);
    std::memcpy(mac, ctx.digest, sizeof(ctx.digest));
    Wipe(&ctx, sizeof(ctx));
}
