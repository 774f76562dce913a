#include "DZRemoteFile/DzcHash.h"

#include <fstream>
#include <sstream>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

namespace {

const EVP_MD* Md(DzcHash::Algorithm algorithm)
{
    switch (algorithm) {
    case DzcHash::MD5:
        return EVP_md5();
    case DzcHash::SHA1:
        return EVP_sha1();
    case DzcHash::SHA256:
        return EVP_sha256();
    }
    return EVP_sha256();
}

std::string OpenSslError()
{
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return text;
}

}  // namespace

struct DzcHash::State {
    EVP_MD_CTX* digest = nullptr;
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* macContext = nullptr;
    ~State()
    {
        EVP_MD_CTX_free(digest);
        EVP_MAC_CTX_free(macContext);
        EVP_MAC_free(mac);
    }
};

DzcHash::DzcHash(Algorithm algorithm) : m_eAlgorithm(algorithm)
{
    restart();
}

DzcHash::~DzcHash() = default;

void DzcHash::restart()
{
    m_pState = std::make_unique<State>();
    if (!m_bKeyed) {
        m_pState->digest = EVP_MD_CTX_new();
        EVP_DigestInit_ex(m_pState->digest, Md(m_eAlgorithm), nullptr);
        return;
    }
    m_pState->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    m_pState->macContext = EVP_MAC_CTX_new(m_pState->mac);
    OSSL_PARAM params[2];
    params[0] = OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(Md(m_eAlgorithm))), 0);
    params[1] = OSSL_PARAM_construct_end();
    static const uint8_t emptyKey = 0;
    EVP_MAC_init(m_pState->macContext, m_key.empty() ? &emptyKey : m_key.data(), m_key.size(), params);
}

void DzcHash::setKey(const void* key, size_t length)
{
    m_key.assign(static_cast<const uint8_t*>(key), static_cast<const uint8_t*>(key) + length);
    m_bKeyed = true;
    restart();
}

void DzcHash::update(const void* data, size_t length)
{
    if (length == 0)
        return;
    if (m_bKeyed)
        EVP_MAC_update(m_pState->macContext, static_cast<const unsigned char*>(data), length);
    else
        EVP_DigestUpdate(m_pState->digest, data, length);
}

size_t DzcHash::digestLength() const
{
    return static_cast<size_t>(EVP_MD_get_size(Md(m_eAlgorithm)));
}

DzcBucket DzcHash::finish()
{
    DzcBucket result(digestLength());
    if (m_bKeyed) {
        size_t written = 0;
        EVP_MAC_final(m_pState->macContext, result.getData(), &written, result.getSize());
    } else {
        unsigned int written = 0;
        EVP_DigestFinal_ex(m_pState->digest, result.getData(), &written);
    }
    restart();
    return result;
}

DzcBucket DzcHash::digest(Algorithm algorithm, const void* data, size_t length)
{
    DzcHash hash(algorithm);
    hash.update(data, length);
    return hash.finish();
}

DzcBucket DzcHash::hmac(Algorithm algorithm, const void* key, size_t keyLength, const void* data, size_t length)
{
    DzcHash hash(algorithm);
    hash.setKey(key, keyLength);
    hash.update(data, length);
    return hash.finish();
}

struct DzcRSA::Key {
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

DzcRSA::DzcRSA() = default;
DzcRSA::~DzcRSA() = default;

bool DzcRSA::hasKey() const
{
    return m_pKey && m_pKey->key;
}

bool DzcRSA::loadPrivateKeyPem(const std::string& pem, const std::string& passphrase)
{
    m_pKey.reset();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) {
        m_sLastError = OpenSslError();
        return false;
    }
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr,
                                            const_cast<char*>(passphrase.empty() ? "" : passphrase.c_str()));
    BIO_free(bio);
    if (!key) {
        m_sLastError = OpenSslError();
        return false;
    }
    m_pKey = std::make_unique<Key>();
    m_pKey->key = key;
    return true;
}

bool DzcRSA::loadPrivateKeyPemFile(const std::string& path, const std::string& passphrase)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        m_sLastError = "cannot read key file " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return loadPrivateKeyPem(text.str(), passphrase);
}

bool DzcRSA::loadPkcs12(const std::string& der, const std::string& password)
{
    m_pKey.reset();
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    PKCS12* bundle = d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size()));
    if (!bundle) {
        m_sLastError = OpenSslError();
        return false;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    const bool parsed = PKCS12_parse(bundle, password.c_str(), &key, &certificate, nullptr) == 1;
    PKCS12_free(bundle);
    X509_free(certificate);
    if (!parsed || !key) {
        m_sLastError = OpenSslError();
        EVP_PKEY_free(key);
        return false;
    }
    m_pKey = std::make_unique<Key>();
    m_pKey->key = key;
    return true;
}

DzcBucket DzcRSA::sign(const void* data, size_t length) const
{
    if (!hasKey()) {
        m_sLastError = "no private key loaded";
        return {};
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t size = 0;
    DzcBucket signature;
    if (context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, m_pKey->key) == 1 &&
        EVP_DigestSign(context, nullptr, &size, static_cast<const unsigned char*>(data), length) == 1) {
        signature = DzcBucket(size);
        if (EVP_DigestSign(context, signature.getData(), &size, static_cast<const unsigned char*>(data), length) != 1)
            signature = DzcBucket();
    }
    if (signature.getSize() == 0)
        m_sLastError = OpenSslError();
    EVP_MD_CTX_free(context);
    return signature;
}
