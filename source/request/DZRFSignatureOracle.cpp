// Oracle Cloud Infrastructure HTTP signatures (RSA-SHA256 with the account's API key) and the
// engine's RSA signing services.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/CurlWrapper.h"
#include "DZRemoteFile/DzcHash.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFSigning.h"
#include "request/DZRFRequestInternal.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

using namespace dzrf_engine;

namespace {

constexpr const char* kPemFailure = "DZRFRequestAPI::SignSHA256withRSA_PEM(): DzException:";

}  // namespace

// Builds the text to sign and the list of signed header names side by side, then signs the text
// with the key file of the owner. Returns 44336 when that file does not exist and 44132 when there
// is no API key or signing fails; the line is set only on success.
int32_t DZRFRequestAPI::ComposeOracleAuth(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                                          std::string& line)
{
    const int32_t type = params->m_iRequestType;
    const std::string subResource = Text(params->m_pszSubResource);
    // The request target is the path and query exactly as they go on the wire.
    std::string target = computed->m_sCanonicalResource;
    if (!subResource.empty()) {
        // The canonical resource may already carry the sub-resource behind a "?". It is cut there
        // because the sub-resource is joined in again below: "/o?uploads" with sub-resource
        // "uploads" and query "limit=5" gives "/o?uploads&limit=5", not "uploads" twice.
        const size_t question = target.find('?');
        if (question != std::string::npos)
            target.resize(question);
    }
    const std::string query = AddConnector(subResource, Text(params->m_pszQuery), "&");
    if (!query.empty())
        target += "?" + query;

    std::string toSign = "(request-target): " + DZBaseRemoteFile::ToLower(SigningVerb(type)) + " " + target;
    std::string names = "(request-target)";
    // Both strings must grow together and in the same order, since the server rebuilds the signed
    // text by walking the names in the "headers" field. Signing a header without listing it, or
    // the other way round, makes the signature fail.
    auto sign = [&](const std::string& name, const std::string& value) {
        toSign += "\n" + name + ": " + value;
        names += " " + name;
    };
    for (const std::string* header : {&computed->m_sContentMD5Header, &computed->m_sContentTypeHeader})
        if (!header->empty())
            sign(DZBaseRemoteFile::ToLower(HeaderName(*header)), HeaderValue(*header));
    if (type == DZRF_HTTP_POST) {
        const DZRFPutProperties* put = params->m_pPutProperties;
        sign("content-length", DZBaseRemoteFile::ToString(params->m_llUploadSize));
        // The body hash is used as given, in Base64. A missing or empty one stands for an empty
        // body and is replaced by the constant hash of no data.
        sign("x-content-sha256", put != nullptr && put->m_pszContentHash != nullptr && put->m_pszContentHash[0] != '\0'
                                     ? std::string(put->m_pszContentHash)
                                     : g_sEmptyHashBase64);
    }
    // The name is read from the header line itself, so whichever date header the request uses is
    // signed under its own name.
    sign(DZBaseRemoteFile::ToLower(HeaderName(computed->m_sDateHeader)), HeaderValue(computed->m_sDateHeader));
    sign("host", Text(params->m_pszHost));

    // Only the Oracle backend's engine has this kind; its objects carry the API key.
    const auto* apiKey = dynamic_cast<const DZRFOracleApiKey*>(params->Owner());
    // The cast also gives null when the request has no owner, so one test covers both cases.
    if (apiKey == nullptr) {
        DZBaseRemoteFile::LogMessage(1, -1, "Failed to generate the API Signing Key!");
        return 44132;
    }
    const std::string keyFile = apiKey->GetCertificateFilename();
    // Tested apart from the signing so that a missing file gets its own error code and message; a
    // file that exists but cannot be read or parsed ends in 44132 below.
    if (access(keyFile.c_str(), F_OK) != 0) {
        DZBaseRemoteFile::LogMessage(1, -1, "Failed to find the certificate file " + keyFile + ".");
        return 44336;
    }
    unsigned char signature[kSignatureBufferSize];
    uint32_t length = 0;
    std::string passphrase = apiKey->GetCertificatePassword();
    const bool signed_ = SignSHA256withRSA_PEM(keyFile, toSign, passphrase, signature, &length);
    // Cleared before the result is looked at, so the failing path does not leave this copy of the
    // passphrase behind.
    if (!passphrase.empty())
        OPENSSL_cleanse(passphrase.data(), passphrase.size());
    if (!signed_) {
        DZBaseRemoteFile::LogMessage(1, -1, "Failed to generate the API Signing Key!");
        return 44132;
    }
    // keyId tells the service which public key to verify with, and the names must appear in
    // exactly the order in which they were signed.
    line = "Authorization: Signature version=\"1\",keyId=\"" + apiKey->GetKeyId() +
           "\",algorithm=\"rsa-sha256\",headers=\"" + names + "\",signature=\"" +
           Base64Encode(signature, static_cast<int>(length)) + "\"";
    return 0;
}

// Reads the PEM file, loads the key and signs the data. The caller's buffer must hold
// kSignatureBufferSize bytes. Signature and length are written only on success, so they must not
// be used after false. Failures are logged here and exceptions do not leave the method.
bool DZRFRequestAPI::SignSHA256withRSA_PEM(const std::string& keyFile, const std::string& data,
                                           const std::string& passphrase, unsigned char* signature,
                                           uint32_t* signatureLength)
{
    try {
        std::ifstream in(keyFile, std::ios::binary);
        if (!in) {
            DZBaseRemoteFile::LogMessage(1, -1, std::string(kPemFailure) + "cannot read the key file " + keyFile);
            return false;
        }
        std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        DzcRSA rsa;
        const bool loaded = rsa.loadPrivateKeyPem(pem, passphrase);
        // The PEM text is cleared whether or not the key loaded, before the early return for a
        // failed load.
        if (!pem.empty())
            OPENSSL_cleanse(pem.data(), pem.size());
        if (!loaded) {
            DZBaseRemoteFile::LogMessage(1, -1, kPemFailure + rsa.getLastError());
            return false;
        }
        const DzcBucket result = rsa.sign(data.data(), data.size());
        // The upper bound protects the caller's fixed buffer from the copy below. An empty result
        // means that signing failed, and then the reason comes from the RSA object.
        if (result.getSize() == 0 || result.getSize() > kSignatureBufferSize) {
            DZBaseRemoteFile::LogMessage(1, -1, kPemFailure + (result.getSize() == 0 ? rsa.getLastError()
                                                                                    : "signature too long"));
            return false;
        }
        memcpy(signature, result.getData(), result.getSize());
        *signatureLength = static_cast<uint32_t>(result.getSize());
        return true;
    } catch (...) {
        // Reached when something above throws, for example on failed allocation; the caller then
        // sees an ordinary signing failure.
        DZBaseRemoteFile::LogMessage(1, -1, "DZRFRequestAPI::SignSHA256withRSA_PEM(): failed with exception.");
        return false;
    }
}

// Hands the work to the CurlWrapper singleton. The size passed along is the constant, not a
// measured one, so the buffer must have kSignatureBufferSize bytes here too.
bool DZRFRequestAPI::SignSHA256withRSA(const std::string& certificateFile, const std::string& data,
                                       const std::string& password, unsigned char* signature,
                                       uint32_t* signatureLength)
{
    return CurlWrapper::instance().SignSHA256withRSA(certificateFile, data, password, signature, kSignatureBufferSize,
                                                     signatureLength);
}
