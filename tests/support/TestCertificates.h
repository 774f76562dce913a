#pragma once
// A certificate authority made at run time for TLS tests, and server certificates it signs, written
// as PEM files into a temporary folder that lives as long as this object.

#include "support/TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace dzrf_test {

struct ServerCertificate {
    std::string certFile;  // PEM certificate
    std::string keyFile;   // PEM private key, unencrypted
};

class TestCertificates {
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The CA certificate as a PEM bundle, for CURLOPT_CAINFO or DZRF_CA_BUNDLE.
    const std::string& caFile() const { return m_sCaFile; }

    // A server certificate for the names given: each is a DNS name, or an IPv4/IPv6 address
    // that goes into the certificate as an IP address. Files are <stem>.crt and <stem>.key.
    ServerCertificate issue(const std::string& stem, const std::vector<std::string>& names);

private:
    struct Authority;
    TempDir m_dir;
    std::unique_ptr<Authority> m_pAuthority;
    std::string m_sCaFile;
};

}  // namespace dzrf_test
