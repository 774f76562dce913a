// Service-account access tokens of the OAuth modes: a JWT asserting the service account, signed
// RS256 with the PEM key or the P12 key file, exchanged at the OAuth 2.0 token endpoint (always
// over HTTPS); the token is kept by the object and shared through the class's cache.

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "platform/DZClock.h"
#include "DZRemoteFile/DzcHash.h"
#include "DZRemoteFile/DZRFSigning.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Base64url of {"alg":"RS256","typ":"JWT"}.
constexpr const char* kEncodedHeader = "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9";
constexpr const char* kReadWriteScope = "/auth/devstorage.read_write";
constexpr const char* kFullControlScope = "/auth/devstorage.full_control";
constexpr const char* kTokenResource = "oauth2/v3/token";
constexpr const char* kGrantPrefix = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
constexpr int64_t kAssertionLifetime = 3600;

std::string Base64Url(const std::string& bytes)
{
    return Base64URLEncode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// A JSON string literal of text, escaped; bytes that are not UTF-8 are replaced.
std::string JsonString(const std::string& text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ClaimSet(const std::string& email, const std::string& scope, int64_t issuedAt)
{
    const std::string api = std::string("https://") + DZRFGoogleCloud::kGeneralApiHost;
    return "{\"iss\":" + JsonString(email) + ",\"scope\":" + JsonString(api + scope) + ",\"aud\":" +
           JsonString(api + "/" + kTokenResource) + ",\"exp\":" + DZBaseRemoteFile::ToString(issuedAt + kAssertionLifetime) +
           ",\"iat\":" + DZBaseRemoteFile::ToString(issuedAt) + "}";
}

}  // namespace

std::string DZRFGoogleCloud::TokenScope() const
{
    return m_bRootFolderInFileName ? kFullControlScope : kReadWriteScope;
}

std::string DZRFGoogleCloud::TokenCacheKey(const std::string& scope)
{
    return DZRESTTokenCache::Key(GetCurrentServer(), m_sAccountName, scope, m_sAccountPassword);
}

std::string DZRFGoogleCloud::GetSessionToken(bool useCache)
{
    const std::string scope = TokenScope();
    const bool fullControl = scope == kFullControlScope;
    return ObtainToken(m_gCachedTokenList, m_oToken, TokenCacheKey(scope), useCache,
                       [this, fullControl](TokenInfo& info) { return GetSessionToken(fullControl, info); });
}

void DZRFGoogleCloud::DropRefusedToken(const std::string& token)
{
    m_gCachedTokenList.Drop(TokenCacheKey(TokenScope()), token);
    m_oToken.Drop(token);
}

bool DZRFGoogleCloud::GetSessionToken(bool fullControl, TokenInfo& info)
{
    const int64_t issuedAt = DZClock::Now();
    const std::string scope = fullControl ? kFullControlScope : TokenScope();
    const std::string signingInput =
        std::string(kEncodedHeader) + "." + Base64Url(ClaimSet(m_sClientEmail, scope, issuedAt));

    unsigned char signature[dzrf_engine::kSignatureBufferSize];
    unsigned int signatureLength = 0;
    if (!m_bP12Mode) {
        if (!SignSHA256withRSA_PrivateKey(m_sPrivateKey, "", signingInput, signatureLength, signature)) {
            SetErrorCode(44132, "Failed to get signature from given private key");
            return false;
        }
    } else {
        if (access(m_sCertificateFile.c_str(), F_OK) != 0) {
            SetErrorCode(44336, "Failed to find the certificate file " + m_sCertificateFile + ".");
            return false;
        }
        uint32_t length = 0;
        if (m_pRequestAPI == nullptr ||
            !m_pRequestAPI->SignSHA256withRSA(m_sCertificateFile, signingInput, m_sAccountPassword, signature, &length)) {
            SetErrorCode(44132, "Failed to get RSA key from the P12 certificate file.");
            return false;
        }
        signatureLength = length;
    }
    const std::string jwt =
        signingInput + "." + Base64URLEncode(signature, static_cast<int>(signatureLength));

    // The assertion and the token it buys never cross the network in the clear, whatever scheme
    // the storage server was given with.
    const std::string server = GetCurrentServer();
    const bool ownHost = server.find(kPrivateApiHost) != std::string::npos ||
                         server.find(kRestrictedApiHost) != std::string::npos;
    RequestInfo request;
    request.m_sHost = "https://" + (ownHost ? server : std::string(kGeneralApiHost));
    request.m_sKey = kTokenResource;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_bSendCredentials = false;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    request.m_bReplyIsSecret = true;

    const std::string body = kGrantPrefix + jwt;
    RESTObjectCallbackData reply;
    reply.SetUploadText(body);
    if (!SendRequest(request, &reply))
        return false;

    const std::string& token = reply.m_asResult[1];
    if (token.empty() || HasLineBreak(token)) {
        SetErrorCode(token.empty() ? 44207 : 44023, token.empty() ? "Failed to get the session token."
                                                                  : "The session token holds a line break.");
        LogEventMessage(1, "DZRFGoogleCloud::GetSessionToken() - Error: " + GetLastErrorText());
        return false;
    }
    const auto expiresIn = reply.m_mapMetaData.find("expires_in");
    info.m_sToken = token;
    info.m_ullExpiry = static_cast<uint64_t>(DZClock::Now() + (expiresIn != reply.m_mapMetaData.end()
                                                                   ? atoi(expiresIn->second.c_str())
                                                                   : 0));
    return true;
}

bool DZRFGoogleCloud::SignSHA256withRSA_PrivateKey(const std::string& privateKeyPem, const std::string& passPhrase,
                                                   const std::string& data, unsigned int& signatureLength,
                                                   unsigned char* signature)
{
    try {
        DzcRSA rsa;
        DzcBucket result;
        if (rsa.loadPrivateKeyPem(privateKeyPem, passPhrase))
            result = rsa.sign(data.data(), data.size());
        if (result.getSize() == 0 || result.getSize() > dzrf_engine::kSignatureBufferSize) {
            LogEventMessage(1, "Failed to sign the digest.");
            return false;
        }
        memcpy(signature, result.getData(), result.getSize());
        signatureLength = static_cast<unsigned int>(result.getSize());
        return true;
    } catch (...) {
        LogEventMessage(1, "Failed to calculate digest.");
        return false;
    }
}
