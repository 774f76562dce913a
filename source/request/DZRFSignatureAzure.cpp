// Azure Storage Shared Key (HMAC-SHA256) and EMC Atmos (HMAC-SHA1) signatures, both keyed with
// a Base64 secret.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFHash.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFSigning.h"
#include "request/DZRFRequestInternal.h"

#include <openssl/crypto.h>

#include <vector>

using namespace dzrf_engine;

namespace {

// The Base64 secret as key bytes; false when it would decode to more than 256 bytes.
bool DecodeSecret(const char* text, std::vector<unsigned char>& key)
{
    const std::string secret = Text(text);
    const size_t length = secret.size();
    // Estimates three bytes for every four characters, rounded up and ignoring padding. An
    // 88-character secret gives 88 - 22 = 66 and passes.
    if (length - length / 4 > 256)
        return false;
    // Three bytes for each full group of four plus three for an incomplete last group, so the
    // decoder has room: 88 characters give 69 bytes.
    key.assign(3 * (length / 4) + 3, 0);
    const int written = base64Decode(reinterpret_cast<const unsigned char*>(secret.data()), static_cast<int>(length),
                                     reinterpret_cast<char*>(key.data()));
    // Cuts the buffer to the bytes really decoded; leftover zeros would otherwise count as part of
    // the key length handed to the HMAC.
    key.resize(static_cast<size_t>(written));
    return true;
}

// OPENSSL_cleanse is used because a plain memset on a buffer about to be freed may be optimized
// away.
void Wipe(std::vector<unsigned char>& key)
{
    if (!key.empty())
        OPENSSL_cleanse(key.data(), key.size());
}

}  // namespace

// Signs the verb, eleven lines of standard header values, the canonical header block, the resource
// and the query, in the fixed order of Shared Key. Each header line keeps its newline even when
// the request lacks that header, because the service tells the fields apart by position alone.
// Returns 44110 when the secret is too long and leaves the line untouched then.
int32_t DZRFRequestAPI::ComposeAzureAuth(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                                         std::string& line)
{
    const DZRFFolderContext& context = params->m_oFolderContext;
    std::vector<unsigned char> key;
    if (!DecodeSecret(context.m_pszSecretAccessKey, key))
        return 44110;
    const std::string account = Text(context.m_pszAccessKeyId);
    const int32_t type = params->m_iRequestType;

    std::string toSign = SigningVerb(type) + "\n";
    toSign += HeaderValue(computed->m_sContentEncodingHeader) + "\n";
    toSign += HeaderValue(computed->m_sContentLanguageHeader) + "\n";
    const bool body = type == DZRF_HTTP_PUT || type == DZRF_HTTP_POST || type == DZRF_HTTP_PATCH;
    // A zero length is signed as an empty line, not as "0".
    if (body && params->m_llUploadSize != 0)
        toSign += DZBaseRemoteFile::ToString(params->m_llUploadSize);
    toSign += "\n";
    toSign += HeaderValue(computed->m_sContentMD5Header) + "\n";
    toSign += HeaderValue(computed->m_sContentTypeHeader) + "\n";
    toSign += "\n";  // the time is signed as x-ms-date in the header block
    toSign += HeaderValue(computed->m_sIfModifiedSinceHeader) + "\n";
    toSign += HeaderValue(computed->m_sIfMatchHeader) + "\n";
    toSign += HeaderValue(computed->m_sIfNoneMatchHeader) + "\n";
    toSign += HeaderValue(computed->m_sIfUnmodifiedSinceHeader) + "\n";
    toSign += HeaderValue(computed->m_sRangeHeader) + "\n";
    // No separator is added here, so the block has to end with its own newline or the resource
    // would run into the last header.
    toSign += computed->m_sCanonicalHeaders;
    std::string resource = computed->m_sCanonicalResource;
    if (UsesPathStyle(m_iRequestKind, context)) {
        // In path style (the storage emulator) the account also heads the path, and a request
        // to the account itself goes to "/account" with no "/" after it.
        const std::string accountRoot = "/" + account + "/";
        // For account "acct" the resource "/acct/" is cut to "/acct", and with the account put in
        // front the signed text is "/acct/acct".
        if (Text(context.m_pszBucketName).empty() && computed->m_sEncodedKey.empty() &&
            resource.compare(0, accountRoot.size(), accountRoot) == 0)
            resource.erase(accountRoot.size() - 1, 1);
        toSign += "/" + account;
    }
    toSign += resource;
    std::string query = Text(params->m_pszQuery);
    if (!query.empty()) {
        // Turns "comp=list&prefix=a" into "comp:list" and "prefix:a" on lines of their own, in the
        // order they arrive. Decoding comes after this replacement, so an encoded "%26" or "%3D"
        // inside a value becomes a literal character and is not taken for a separator.
        for (char& c : query) {
            if (c == '?' || c == '&')
                c = '\n';
            else if (c == '=')
                c = ':';
        }
        toSign += "\n" + urlDecode(query);
    }

    unsigned char mac[32];
    HMAC_SHA256(mac, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(toSign.data()),
                static_cast<int>(toSign.size()));
    // The key has done its work once the MAC exists, so it is cleared before anything else is
    // built.
    Wipe(key);
    line = m_sAuthorizationPrefix + " " + account + ":" + Base64Encode(mac, sizeof mac);
    return 0;
}

// Works like ComposeAzureAuth but with fewer fields: verb, content type, range, date, lower-cased
// resource and header block. An absent header still leaves its empty line. The line carries only
// the prefix and the signature; the access key ID is not used here.
int32_t DZRFRequestAPI::ComposeAtmosAuth(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                                         std::string& line)
{
    std::vector<unsigned char> key;
    if (!DecodeSecret(params->m_oFolderContext.m_pszSecretAccessKey, key))
        return 44110;
    std::string toSign = SigningVerb(params->m_iRequestType) + "\n";
    toSign += HeaderValue(computed->m_sContentTypeHeader) + "\n";
    toSign += HeaderValue(computed->m_sRangeHeader) + "\n";
    toSign += HeaderValue(computed->m_sDateHeader) + "\n";
    toSign += DZBaseRemoteFile::ToLower(computed->m_sCanonicalResource) + "\n";
    // The block comes last and nothing is appended to it, so whether the signed text ends with a
    // newline depends on the block itself.
    toSign += computed->m_sCanonicalHeaders;

    unsigned char mac[20];
    HMAC_SHA1(mac, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(toSign.data()),
              static_cast<int>(toSign.size()));
    Wipe(key);
    line = m_sAuthorizationPrefix + " " + Base64Encode(mac, sizeof mac);
    return 0;
}
