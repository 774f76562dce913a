#pragma once
// What the loopback stand-ins of the cloud services share: set-up commands, the decoding of what
// a request carries (Base64 of either alphabet, its host), digests and the
// check of an RSA-SHA256 signature against a public key, with OpenSSL as the independent party.

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <openssl/evp.h>

#include <string>

namespace dzrf_test {

// Runs a set-up command quietly; throws when it fails.
void RunOrThrow(const std::string& command);

// Standard Base64 with "=" padding; and the bytes of Base64 text of either alphabet, with or
// without padding (empty when the text is not Base64).
std::string Base64Text(const std::string& bytes);
std::string Base64Bytes(std::string text);

// The digest of the data (EVP_md5(), EVP_sha256() ...), as bytes.
std::string DigestBytes(const EVP_MD* md, const std::string& data);

// Whether signature is the RSA-SHA256 (PKCS #1 v1.5) signature of data by the private half of
// the key whose public half is in the PEM file.
bool VerifiesRsaSha256(const std::string& publicKeyFile, const std::string& data, const std::string& signature);

// The host a request named (its Host header without a port).
std::string RequestHost(const RecordedRequest& request);

// Names as the services of real directories resolve them.
// The path with every run of "/" as one "/".
std::string SingleSlashes(const std::string& path);
// A name as a service that takes letters of either case as one compares it: each character of
// UTF-8 text in upper case by the C library's mapping (bytes that are not UTF-8 as they are).
std::string CaseFolded(const std::string& name);
// Orders names as such a service tells them apart, or byte by byte while fold is off.
struct ServiceNameLess {
    bool fold = true;
    bool operator()(const std::string& a, const std::string& b) const;
};
// A path as a service that folds case keeps it: each leading part that is there already spelled
// as it was made ("/" separates the parts; entries is a map ordered by ServiceNameLess).
template <typename Entries>
std::string StoredSpelling(const Entries& entries, const std::string& path)
{
    std::string spelled;
    for (size_t start = 0;;) {
        const size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string next = start == 0 ? part : spelled + "/" + part;
        const auto found = entries.find(next);
        spelled = found != entries.end() ? found->first : next;
        if (end == std::string::npos)
            return spelled;
        start = end + 1;
    }
}

}  // namespace dzrf_test
