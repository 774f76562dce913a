// The URL of a request and the rules for bucket and container names.

#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFSigning.h"
#include "request/DZRFRequestInternal.h"

#include <cstring>

namespace {

// ComposeURI's first case lists the same three kinds, so a kind added in one place must be added
// in the other.
bool S3StyleKind(int32_t kind)
{
    return kind == 0 || kind == 9 || kind == 11;
}

}  // namespace

namespace dzrf_engine {

// Any nonzero style forces path style. Otherwise an S3-style request over anything but protocol 1,
// which ComposeURI turns into plain http, falls back to it for a dotted bucket: "a.b" before the
// host adds two labels, and a wildcard TLS certificate matches only one. The signers ask this same
// function, so URL and signature agree on where the bucket stands.
bool UsesPathStyle(int32_t requestKind, const DZRFFolderContext& context)
{
    if (context.m_iUriStyle != 0)
        return true;
    return S3StyleKind(requestKind) && context.m_iProtocol != 1 && context.m_pszBucketName != nullptr &&
           strchr(context.m_pszBucketName, '.') != nullptr;
}

}  // namespace dzrf_engine

int32_t DZRFRequestAPI::ComposeURI(const DZRFFolderContext& context, const std::string& host,
                                   const std::string& encodedKey, const std::string& subResource,
                                   const std::string& query, std::string& uri)
{
    const std::string bucket = dzrf_engine::Text(context.m_pszBucketName);
    const std::string account = dzrf_engine::Text(context.m_pszAccessKeyId);
    uri = context.m_iProtocol == 1 ? "http://" : "https://";
    switch (m_iRequestKind) {
    case 0:
    case 9:
    case 11:
        if (bucket.empty())
            uri += host;
        else if (!dzrf_engine::UsesPathStyle(m_iRequestKind, context))
            uri += bucket + "." + host;
        else
            uri += host + "/" + bucket;
        break;
    case 14:
        uri += host;
        // With account "ns" and bucket "b" the path becomes "/n/ns/b/b"; without a bucket it stops
        // at the account.
        if (!bucket.empty())
            uri += "/n/" + account + "/b/" + bucket;
        else if (!account.empty())
            uri += "/n/" + account;
        break;
    case 1:
    case 13:
    case 17:
        // Path style puts the account behind the host. Otherwise it becomes part of the host name:
        // account "acct" gives "acct.host", or "acct-secondary.host" whether the host came as
        // "-secondary.host" or "secondary.host".
        if (context.m_iUriStyle != 0)
            uri += account.empty() ? host : host + "/" + account;
        else if (host.rfind("-secondary.", 0) == 0)
            uri += account + host;
        else if (host.rfind("secondary.", 0) == 0)
            uri += account + "-" + host;
        else
            uri += account.empty() ? host : account + "." + host;
        if (!bucket.empty())
            uri += "/" + bucket;
        break;
    default:
        uri += host;
        break;
    }
    if (!encodedKey.empty())
        uri += "/" + encodedKey;
    if (!subResource.empty())
        uri += "?" + subResource;
    // The query opens with "?" only when no sub-resource has done so already.
    if (!query.empty())
        uri += (subResource.empty() ? "?" : "&") + query;
    return 0;
}

int32_t DZRFRequestAPI::ValidateFolderName(const char* name, int32_t uriStyle, int32_t minLength)
{
    constexpr int32_t kRefused = 44111;
    const bool virtualHost = uriStyle == 0;
    // 63 is the longest label DNS allows, which matters when the bucket becomes part of the host
    // name.
    const int32_t maxLength = virtualHost ? 63 : 255;
    int32_t count = 0;
    char previous = '\0';
    // A null name is read as an empty one, so it passes or fails on minLength alone.
    for (const char* p = name ? name : ""; *p != '\0'; ++p) {
        const char c = *p;
        // Checked before the character is counted, so exactly maxLength characters pass and an
        // overlong name is refused without reading the rest.
        if (count == maxLength)
            return kRefused;
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric) {
            if (count == 0)
                return kRefused;
            if (c == '_') {
                if (virtualHost)
                    return kRefused;
            } else if (c == '-') {
                // In a host name "a.-b" would start a label with a hyphen; the dot branch refuses
                // the mirror case "a-.b".
                if (virtualHost && previous == '.')
                    return kRefused;
            } else if (c == '.') {
                if (virtualHost && previous == '-')
                    return kRefused;
            } else {
                return kRefused;
            }
        }
        previous = c;
        ++count;
    }
    return count < minLength ? kRefused : 0;
}

int32_t DZRFRequestAPI::ValidateFolderName(const char* name, int32_t uriStyle)
{
    return ValidateFolderName(name, uriStyle, 3);
}
