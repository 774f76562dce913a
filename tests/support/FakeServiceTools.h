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

}  // namespace dzrf_test
