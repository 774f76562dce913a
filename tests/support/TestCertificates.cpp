/*
 * Builds a small certificate authority with OpenSSL and signs server certificates with it. The
 * constructor makes the authority's key and self-signed certificate and writes the certificate
 * out; issue then makes a new key for each server, has the authority sign its certificate, and
 * writes both. NewCertificate serves both cases, told apart by whether an issuer is given. An
 * OpenSSL call that fails ends in Check, which throws, and the unique_ptr owners free the keys and
 * certificates on the way out.
 */
#include "support/TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdio>
#include <stdexcept>

namespace dzrf_test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const std::string& what)
{
    if (ok)
        return;
    char text[256] = "";
    // Takes the oldest entry off OpenSSL's error queue. When the failure was not OpenSSL's, as
    // with a file that cannot be created, this text says nothing about the cause.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error("test certificate: " + what + ": " + text);
}

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// issuer == nullptr makes a self-signed certificate.
CertPtr NewCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                       const std::vector<std::pair<int, std::string>>& extensions)
{
    CertPtr cert(X509_new());
    Check(cert != nullptr, "X509_new");
    Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");

    BIGNUM* serial = BN_new();
    Check(serial != nullptr && BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
    // The result is kept so that the number is freed before Check can throw.
    const bool serialSet = BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(serial);
    Check(serialSet, "serial");

    // An hour back covers clocks that differ a little between client and server.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
    Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600) != nullptr, "notAfter");
    Check(X509_set_pubkey(cert.get(), key) == 1, "public key");

    // Points into the certificate, which keeps ownership: the entries are added in place and the
    // name must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("DZRF tests"), -1, -1, 0) == 1,
          "subject");
    // OpenSSL limits a common name to 64 characters, so a longer first name makes issue throw
    // here.
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          "subject");
    // For a self-signed certificate the issuer is its own subject, so the subject has to be
    // complete before it is copied on the next line.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");

    X509V3_CTX ctx;
    // The context lets extension values refer to the certificates: "hash" is computed from the
    // subject's public key, and "keyid:always" copies the signer's key identifier. The public key
    // must therefore be set already, and the authority needs its own identifier extension.
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        Check(extension != nullptr, "extension " + value);
        // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
        const bool added = X509_add_ext(cert.get(), extension, -1) == 1;
        X509_EXTENSION_free(extension);
        Check(added, "extension " + value);
    }
    // Signing comes last because the signature covers all fields and extensions set above.
    // X509_sign returns the signature's length, hence the test for more than zero.
    Check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    // Takes either a certificate or a key: the key is written only when cert is null. An existing
    // file is replaced.
    FILE* file = fopen(path.c_str(), "w");
    Check(file != nullptr, "cannot create " + path);
    const bool written = cert != nullptr
        ? PEM_write_X509(file, cert) == 1
        : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Closing flushes the buffer, so a full disk may show only here. It is done before the check
    // so that a failed write does not leave the file open.
    const bool closed = fclose(file) == 0;
    Check(written && closed, "cannot write " + path);
}

bool IsIpAddress(const std::string& name)
{
    // Sixteen bytes hold an IPv6 address, the longer of the two forms.
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct TestCertificates::Authority {
    KeyPtr key;
    CertPtr cert;
};

TestCertificates::TestCertificates() : m_pAuthority(std::make_unique<Authority>())
{
    m_pAuthority->key = NewKey();
    m_pAuthority->cert = NewCertificate(m_pAuthority->key.get(), "DZRF Test CA", nullptr, nullptr,
                                        {{NID_basic_constraints, "critical,CA:TRUE"},
                                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                         {NID_subject_key_identifier, "hash"}});
    m_sCaFile = m_dir.file("ca.crt");
    WritePem(m_sCaFile, m_pAuthority->cert.get(), nullptr);
}

// Defaulted here, where Authority is complete, as unique_ptr needs to delete it.
TestCertificates::~TestCertificates() = default;

ServerCertificate TestCertificates::issue(const std::string& stem, const std::vector<std::string>& names)
{
    if (names.empty())
        throw std::invalid_argument("a server certificate needs at least one name");
    std::string altNames;
    for (const std::string& name : names) {
        // The alternative names go through OpenSSL's comma-separated configuration syntax.
        if (name.empty() || (name.find_first_of(",:\n") != std::string::npos && !IsIpAddress(name)))
            throw std::invalid_argument("unusable certificate name: " + name);
        altNames += (altNames.empty() ? "" : ",") + std::string(IsIpAddress(name) ? "IP:" : "DNS:") + name;
    }
    KeyPtr key = NewKey();
    CertPtr cert = NewCertificate(key.get(), names.front(), m_pAuthority->cert.get(), m_pAuthority->key.get(),
                                  {{NID_basic_constraints, "critical,CA:FALSE"},
                                   {NID_key_usage, "critical,digitalSignature"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_subject_key_identifier, "hash"},
                                   {NID_authority_key_identifier, "keyid:always"},
                                   {NID_subject_alt_name, altNames}});
    // The paths depend on the stem alone, so issuing twice with one stem overwrites the first
    // pair.
    ServerCertificate files{m_dir.file(stem + ".crt"), m_dir.file(stem + ".key")};
    WritePem(files.certFile, cert.get(), nullptr);
    WritePem(files.keyFile, nullptr, key.get());
    return files;
}

}  // namespace dzrf_test
