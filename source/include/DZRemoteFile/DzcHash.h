#pragma once
// Byte buckets, digests, HMACs and RSA signatures over OpenSSL.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DzcBucket {
public:
    DzcBucket() = default;
    explicit DzcBucket(size_t size) : m_data(size) {}
    DzcBucket(const void* data, size_t size)
        : m_data(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

    uint8_t* getData() { return m_data.data(); }
    const uint8_t* getData() const { return m_data.data(); }
    size_t getSize() const { return m_data.size(); }
    std::string toString() const { return std::string(m_data.begin(), m_data.end()); }

private:
    std::vector<uint8_t> m_data;
};

// A digest, keyed (HMAC) once setKey was called. finish() returns the digest and starts over
// with the same key.
class DzcHash {
public:
    enum Algorithm { MD5, SHA1, SHA256 };

    explicit DzcHash(Algorithm algorithm);
    virtual ~DzcHash();  // hashers are owned through DzcHash pointers
    DzcHash(const DzcHash&) = delete;
    DzcHash& operator=(const DzcHash&) = delete;

    // Keeps a copy of the key and re-initialises: what follows is hashed with that key.
    void setKey(const void* key, size_t length);
    // Virtual so that a test double can stand in for a hasher that throws.
    virtual void update(const void* data, size_t length);
    void update(const std::string& data) { update(data.data(), data.size()); }
    DzcBucket finish();
    size_t digestLength() const;

    // One-shot helpers.
    static DzcBucket digest(Algorithm algorithm, const void* data, size_t length);
    static DzcBucket hmac(Algorithm algorithm, const void* key, size_t keyLength, const void* data, size_t length);

private:
    void restart();
    struct State;
    Algorithm m_eAlgorithm;
    std::vector<uint8_t> m_key;
    bool m_bKeyed = false;
    std::unique_ptr<State> m_pState;
};

class DzcMD5 : public DzcHash {
public:
    DzcMD5() : DzcHash(MD5) {}
};
class DzcSHA1 : public DzcHash {
public:
    DzcSHA1() : DzcHash(SHA1) {}
};
class DzcSHA256 : public DzcHash {
public:
    DzcSHA256() : DzcHash(SHA256) {}
};

// RSA private key signing with SHA-256 (PKCS #1 v1.5).
class DzcRSA {
public:
    DzcRSA();
    ~DzcRSA();
    DzcRSA(const DzcRSA&) = delete;
    DzcRSA& operator=(const DzcRSA&) = delete;

    // PEM text of a private key (PKCS #1 or #8, optionally encrypted with the passphrase).
    bool loadPrivateKeyPem(const std::string& pem, const std::string& passphrase = "");
    bool loadPrivateKeyPemFile(const std::string& path, const std::string& passphrase = "");
    // PKCS #12 bundle (file contents) with its password.
    bool loadPkcs12(const std::string& der, const std::string& password);
    bool hasKey() const;

    // Signature of the key's modulus size; empty on failure.
    DzcBucket sign(const void* data, size_t length) const;
    DzcBucket sign(const DzcBucket& data) const { return sign(data.getData(), data.getSize()); }

    // Text of the last OpenSSL failure, for error messages.
    const std::string& getLastError() const { return m_sLastError; }

private:
    struct Key;
    std::unique_ptr<Key> m_pKey;
    mutable std::string m_sLastError;
};
