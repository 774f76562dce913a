#pragma once
// SHA-1 (FIPS 180-1), SHA-256 (FIPS 180-2) and HMAC (RFC 2104, 64-byte block) for signing.
//
// No process-wide state and no locks. Each context belongs to its caller (normally on the
// stack) and must not be shared between threads while in use. Calling order: initialise, any
// number of updates (any size, zero included), finalise once; initialise again before reuse.
// Digests go to caller buffers of 20 (SHA-1) or 32 (SHA-256) bytes. A negative length counts
// as zero bytes.

#include <cstdint>

struct SHA1Context {
    uint32_t state[5];     // H0..H4
    uint32_t count[2];     // message length in bits: low word, then high word
    unsigned char buffer[64];
};

void SHA1_init(SHA1Context* ctx);
void SHA1_update(SHA1Context* ctx, const unsigned char* data, unsigned int len);
// Pads, writes the 20-byte digest, then zeroes the whole context.
void SHA1_final(unsigned char* digest, SHA1Context* ctx);
// Compresses one 64-byte block into the five chaining words; block is not modified.
void SHA1_transform(unsigned int* state, const unsigned char* block);

// HMAC-SHA-1 into 20 bytes; a key longer than 64 bytes is replaced by its SHA-1 digest.
void HMAC_SHA1(unsigned char* mac, const unsigned char* key, int keyLen,
               const unsigned char* message, int messageLen);

struct sha256 {
    unsigned char hash[32];  // the digest, written by sha256_finalize
    uint32_t block[16];      // block being collected, bytes packed big-endian
    uint32_t state[8];       // H0..H7
    unsigned char length[8]; // message length in bits, big-endian
};

void sha256_initialize(sha256* ctx);
void sha256_update(sha256* ctx, const unsigned char* data, unsigned int len);
// Feeds a last piece (none when len is 0), pads and writes the digest into ctx->hash.
void sha256_finalize(sha256* ctx, const unsigned char* data, unsigned int len);
// One-shot SHA-256 into 32 bytes.
void sha256_get(unsigned char* digest, const unsigned char* data, int len);

struct _hmac_sha256 {
    unsigned char digest[32]; // the MAC, written by hmac_sha256_finalize
    unsigned char key[64];    // inner pad until finalisation, then outer pad
    sha256 hash;              // inner hash, then outer hash
};

// A key longer than 64 bytes is replaced by its SHA-256 digest.
void hmac_sha256_initialize(_hmac_sha256* ctx, const unsigned char* key, int keyLen);
void hmac_sha256_update(_hmac_sha256* ctx, const unsigned char* data, int len);
void hmac_sha256_finalize(_hmac_sha256* ctx, const unsigned char* data, int len);

// HMAC-SHA-256 into 32 bytes.
void HMAC_SHA256(unsigned char* mac, const unsigned char* key, int keyLen,
                 const unsigned char* message, int messageLen);
