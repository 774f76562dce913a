// Composition of one request: its date, its header lines, the canonical header block and
// resource the signatures cover, and the dispatch to the authorization scheme of the engine's
// kind (the schemes live in DZRFSignature*.cpp, the URL in DZRFRequestURL.cpp).

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "platform/DZClock.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "request/DZRFRequestInternal.h"
#include "DZRemoteFile/DZRFSigning.h"

#include <algorithm>
#include <cstring>
#include <ctime>

using namespace dzrf_engine;

const std::string g_sEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string g_sEmptyHashBase64 = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

namespace {

// "Name: value" when both are set, else the one that is.
std::string HeaderLine(const std::string& name, const std::string& value)
{
    return AddConnector(name, value, ": ");
}

// A line from a put-properties or conditions value, trimmed; empty when the value is.
std::string TrimmedLine(const char* name, const char* value)
{
    const std::string trimmed = TrimStringSpaces(Text(value));
    return trimmed.empty() ? std::string() : HeaderLine(name, trimmed);
}

// Owner's hash type 2 (SHA-256) turns kind 0 to signature version 4.
bool SignatureV4(int32_t kind, const DZRFRequestParams* params)
{
    const DZBaseRemoteFile* owner = params->Owner();
    return kind == 0 && owner != nullptr && owner->GetHashType() == 2;
}

// The longest authorization line; a longer one is cut.
constexpr size_t kAuthorizationLineLimit = 4095;

}  // namespace

const char* DZRFRequestAPI::RequestTypeString(int32_t requestType)
{
    switch (requestType) {
    case DZRF_HTTP_HEAD: return "HEAD";
    case DZRF_HTTP_GET: return "GET";
    case DZRF_HTTP_PUT:
    case DZRF_HTTP_PUT_NO_BODY: return "PUT";
    case DZRF_HTTP_POST: return "POST";
    case DZRF_HTTP_DELETE: return "DELETE";
    case DZRF_HTTP_PATCH: return "PATCH";
    case DZRF_HTTP_GET_LIST: return "GET(LIST)";
    default: return "UNKNOWN";
    }
}

std::string DZRFRequestAPI::EncodeKey(const std::string& key)
{
    return urlEncode(key);
}

bool DZRFRequestAPI::GetComputedValues(const DZRFRequestParams* params, DZRFRequestComputedValues* computed)
{
    const int64_t now = DZClock::Now();
    if (SignatureV4(m_iRequestKind, params)) {
        computed->m_sDateHeader = FormatUtcTime("Date: %Y%m%dT%H%M%SZ", now);
        computed->m_sShortDate = FormatUtcTime("%Y%m%d", now);
    } else {
        computed->m_sDateHeader = FormatUtcTime("Date: %a, %d %b %Y %H:%M:%S GMT", now);
    }
    ComposeHeaders(params, computed);
    DZRF_compose_standard_headers(params, m_iRequestKind, computed);
    if (!Empty(params->m_pszKey)) {
        // Only the caller knows whether its key is a ready path: an object name is always encoded,
        // whatever it looks like.
        computed->m_sEncodedKey = params->m_bKeyEncoded ? std::string(params->m_pszKey) : EncodeKey(params->m_pszKey);
    }
    CanonicalizeHeaders(computed);

    const DZRFFolderContext& context = params->m_oFolderContext;
    const std::string bucket = Text(context.m_pszBucketName);
    const std::string account = Text(context.m_pszAccessKeyId);
    std::string bucketPart;
    switch (m_iRequestKind) {
    case 0:
    case 9:
    case 11:
        bucketPart = bucket;
        break;
    case 1:
    case 13:
    case 17:
        bucketPart = account + "/" + bucket;
        break;
    case 14:
        if (!account.empty()) {
            bucketPart = "n/" + account;
            if (!bucket.empty())
                bucketPart += "/b/" + bucket;
        }
        break;
    default:
        break;
    }
    // In virtual-host style the bucket travels in the host name.
    if (m_iRequestKind == 0 && !UsesPathStyle(m_iRequestKind, context))
        bucketPart.clear();
    const std::string subResource = SignatureV4(m_iRequestKind, params) ? std::string() : Text(params->m_pszSubResource);
    CanonicalizeResource(bucketPart, subResource, computed->m_sEncodedKey, computed->m_sCanonicalResource);
    if (m_iRequestKind == 0 && computed->m_sCanonicalResource.empty())
        computed->m_sCanonicalResource = "/";

    const int32_t status = ComposeAuthHeader(params, computed);
    if (status != 0) {
        if (params->m_pfnCompleteCallback)
            params->m_pfnCompleteCallback(status, nullptr, params->m_pCallbackData);
        return false;
    }
    return true;
}

int32_t DZRFRequestAPI::ComposeHeaders(const DZRFRequestParams* params, DZRFRequestComputedValues* computed)
{
    std::vector<std::string>& lines = computed->m_vsExtraHeaders;
    lines.clear();
    const DZRFPutProperties* put = params->m_pPutProperties;
    const int32_t type = params->m_iRequestType;
    const std::string subResource = Text(params->m_pszSubResource);
    const std::string query = Text(params->m_pszQuery);
    const bool v4 = SignatureV4(m_iRequestKind, params);

    const bool aclRequest = type == DZRF_HTTP_PUT ||
                            (type == DZRF_HTTP_POST && subResource.find("uploads") != std::string::npos) ||
                            query.find("uploads") != std::string::npos;
    if (put != nullptr && aclRequest && !m_sAclHeaderName.empty() && !Empty(put->m_pszCannedAcl))
        lines.push_back(HeaderLine(m_sAclHeaderName, put->m_pszCannedAcl));
    if (!m_sDateHeaderName.empty())
        lines.push_back(HeaderLine(m_sDateHeaderName, computed->m_sDateHeader.substr(6)));
    if (v4) {
        const bool hashed = put != nullptr && !Empty(put->m_pszContentHash);
        lines.push_back(HeaderLine("x-amz-content-sha256", hashed ? Base64ToHex(put->m_pszContentHash) : g_sEmptyHash));
    }
    if (m_iRequestKind == 2)
        lines.push_back(HeaderLine(m_sUserIdHeaderName, Text(params->m_oFolderContext.m_pszAccessKeyId)));
    if (m_iRequestKind == 14 && type == DZRF_HTTP_POST) {
        const bool hashed = put != nullptr && !Empty(put->m_pszContentHash);
        lines.push_back(HeaderLine("x-content-sha256", hashed ? std::string(put->m_pszContentHash) : g_sEmptyHashBase64));
    }
    if (type == DZRF_HTTP_PUT_NO_BODY && !Empty(params->m_pszCopySourceBucket) && !Empty(params->m_pszCopySourceKey))
        lines.push_back(AddConnector(m_sCopySourceHeaderName,
                                     std::string(params->m_pszCopySourceBucket) + "/" +
                                         urlEncode(std::string(params->m_pszCopySourceKey)),
                                     ": /"));
    if (type == DZRF_HTTP_PUT_NO_BODY && put != nullptr && !m_sMetadataDirectiveHeaderName.empty())
        lines.push_back(HeaderLine(m_sMetadataDirectiveHeaderName, "REPLACE"));
    if (!Empty(params->m_pszExtraHeaders)) {
        std::string extra = params->m_pszExtraHeaders;
        if (extra.back() == '\n')
            extra.pop_back();
        size_t start = 0;
        for (;;) {
            const size_t end = extra.find('\n', start);
            lines.push_back(extra.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return 0;
}

int32_t DZRF_compose_standard_headers(const DZRFRequestParams* params, int32_t requestKind,
                                      DZRFRequestComputedValues* computed)
{
    const DZRFPutProperties* put = params->m_pPutProperties;
    const DZBaseRemoteFile* owner = params->Owner();
    const int32_t type = params->m_iRequestType;
    const bool v4 = requestKind == 0 && owner != nullptr && owner->GetHashType() == 2;
    auto setIfPresent = [](std::string& member, const std::string& line) {
        if (!line.empty())
            member = line;
    };
    if (put != nullptr) {
        setIfPresent(computed->m_sCacheControlHeader, TrimmedLine("Cache-Control", put->m_pszCacheControl));
        setIfPresent(computed->m_sContentTypeHeader, TrimmedLine("Content-Type", put->m_pszContentType));
        computed->m_sContentMD5Header.clear();
        const bool secondHash = v4 || (requestKind == 14 && type == DZRF_HTTP_POST);
        // Otherwise the content hash is the MD5; an upload without one may still have computed
        // its MD5 (a demanded one, a retention upload), which must not be dropped.
        const bool fromSecondHash = secondHash || Empty(put->m_pszContentHash);
        setIfPresent(computed->m_sContentMD5Header,
                     TrimmedLine("Content-MD5", fromSecondHash ? put->m_pszContentMD5 : put->m_pszContentHash));
        setIfPresent(computed->m_sContentDispositionHeader,
                     TrimmedLine("Content-Disposition", put->m_pszContentDisposition));
        setIfPresent(computed->m_sContentEncodingHeader, TrimmedLine("Content-Encoding", put->m_pszContentEncoding));
        setIfPresent(computed->m_sContentLanguageHeader, TrimmedLine("Content-Language", put->m_pszContentLanguage));
        setIfPresent(computed->m_sExpiresHeader, TrimmedLine("Expires", put->m_pszExpires));
    }
    const DZRFRequestConditions* conditions = params->m_pConditions;
    computed->m_sIfModifiedSinceHeader =
        (conditions && conditions->m_llIfModifiedSince != 0)
            ? FormatUtcTime("If-Modified-Since: %a, %d %b %Y %H:%M:%S UTC", conditions->m_llIfModifiedSince)
            : std::string();
    computed->m_sIfUnmodifiedSinceHeader =
        (conditions && conditions->m_llIfUnmodifiedSince != 0)
            ? FormatUtcTime("If-Unmodified-Since: %a, %d %b %Y %H:%M:%S UTC", conditions->m_llIfUnmodifiedSince)
            : std::string();
    if (conditions != nullptr) {
        setIfPresent(computed->m_sIfMatchHeader, TrimmedLine("If-Match", conditions->m_pszIfMatchETag));
        setIfPresent(computed->m_sIfNoneMatchHeader, TrimmedLine("If-None-Match", conditions->m_pszIfNoneMatchETag));
    }

    const int64_t start = params->m_llStartByte;
    const int64_t count = params->m_llByteCount;
    if ((start == 0 && count == 0) || (DZBaseRemoteFile::m_giDebugFlags.load() & 0x1000) != 0) {
        computed->m_sRangeHeader.clear();
    } else {
        std::string value = "bytes=" + DZBaseRemoteFile::ToString(start) + "-";
        if (count != 0)
            value += DZBaseRemoteFile::ToString(start + count - 1);
        computed->m_sRangeHeader = HeaderLine("Range", value);
    }
    if (RESTObjectCallbackData* rest = RestRecord(params->m_pCallbackData)) {
        rest->m_llRangeStart = start;
        rest->m_llRangeLength = count;
        rest->m_llPosition = 0;
    }
    const int vendor = owner ? owner->GetVendorType() : -1;
    if (type == DZRF_HTTP_PUT && count != 0) {
        const std::string range =
            "bytes " + DZBaseRemoteFile::ToString(start) + "-" + DZBaseRemoteFile::ToString(start + count - 1);
        if (vendor == 53)
            computed->m_sRangeHeader = HeaderLine("Content-Range", range + "/*");
        else if (vendor == 33 && params->m_llTotalSize != 0)
            computed->m_sRangeHeader =
                HeaderLine("Content-Range", range + "/" + DZBaseRemoteFile::ToString(params->m_llTotalSize));
    }
    return 0;
}

bool headerle(const std::string& first, const std::string& second)
{
    // Names compare in lower case, as every scheme signs them; std::string compares its bytes as
    // unsigned values.
    return To_Lower(first.substr(0, first.find(':'))) < To_Lower(second.substr(0, second.find(':')));
}

void DZRFRequestAPI::CanonicalizeHeaders(DZRFRequestComputedValues* computed)
{
    computed->m_sSignedHeaders.clear();
    computed->m_sCanonicalHeaders.clear();
    // Stable: repeated headers are joined in the order they are sent.
    std::vector<std::string> sorted = computed->m_vsExtraHeaders;
    std::stable_sort(sorted.begin(), sorted.end(), headerle);
    std::string block;
    std::string previous;
    for (const std::string& line : sorted) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            DZBaseRemoteFile::LogMessage(1, -1, "Bad Header value: " + Masked(line));
            continue;
        }
        // S3 (both versions), Azure and Atmos all sign header names in lower case.
        const std::string name = To_Lower(line.substr(0, colon));
        const std::string value = TrimStringSpaces(line.substr(colon + 1));
        if (name == previous) {
            block = AddConnector(block, value, ",");
            continue;
        }
        if (!block.empty())
            block += "\n";
        block += name + ":" + value;
        previous = name;
        if (!computed->m_sSignedHeaders.empty())
            computed->m_sSignedHeaders += ";";
        computed->m_sSignedHeaders += name;
    }
    if (m_iRequestKind != 2 && !sorted.empty())
        block += "\n";
    computed->m_sCanonicalHeaders = block;
}

void DZRFRequestAPI::CanonicalizeResource(const std::string& bucketPart, const std::string& subResource,
                                          const std::string& encodedKey, std::string& resource)
{
    resource.clear();
    if (!bucketPart.empty())
        resource = "/" + bucketPart;
    if (!encodedKey.empty()) {
        if (resource.empty() || resource.back() != '/')
            resource += "/";
        resource += encodedKey;
    }
    if (!subResource.empty())
        resource += "?" + subResource;
}

int32_t DZRFRequestAPI::ComposeAuthHeader(const DZRFRequestParams* params, DZRFRequestComputedValues* computed)
{
    computed->m_sAuthorizationHeader.clear();
    std::string line;
    int32_t status = 0;
    switch (m_iRequestKind) {
    case 0:
        status = SignatureV4(m_iRequestKind, params) ? ComposeS3V4Auth(params, computed, line)
                                                     : ComposeS3V2Auth(params, computed, line);
        break;
    case 9:
        status = ComposeS3V2Auth(params, computed, line);
        break;
    case 1:
        status = ComposeAzureAuth(params, computed, line);
        break;
    case 2:
        status = ComposeAtmosAuth(params, computed, line);
        break;
    case 14:
        status = ComposeOracleAuth(params, computed, line);
        break;
    default:
        return 0;
    }
    if (status != 0)
        return status;
    if (line.size() > kAuthorizationLineLimit)
        line.resize(kAuthorizationLineLimit);
    computed->m_sAuthorizationHeader = line;
    return 0;
}

namespace dzrf_engine {

std::string HeaderName(const std::string& line)
{
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : line.substr(0, colon);
}

std::string HeaderValue(const std::string& line)
{
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : TrimStringSpaces(line.substr(colon + 1));
}

std::string SigningVerb(int32_t requestType)
{
    return requestType == DZRF_HTTP_GET_LIST ? "GET" : DZRFRequestAPI::RequestTypeString(requestType);
}

}  // namespace dzrf_engine
