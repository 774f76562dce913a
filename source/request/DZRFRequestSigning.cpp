// Composition of one request: its date, its header lines and its URL.
//
// This is the part an unsigned request needs. Request signing completes it: the canonical
// header block and resource (CanonicalizeHeaders, CanonicalizeResource), the authorization line
// of each request kind (ComposeAuthHeader) and its failure road in GetComputedValues, bucket-name
// validation, and the choice of path style for an S3 bucket whose name holds a dot (a wildcard
// certificate cannot match it in virtual-host style, and the transfer keeps checking host names).

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "platform/DZClock.h"
#include "request/DZRFRequestAPI.h"
#include "request/DZRFRequestInternal.h"

#include <cstring>
#include <ctime>

using namespace dzrf_engine;

const std::string g_sEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string g_sEmptyHashBase64 = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

namespace {

std::string Text(const char* text)
{
    return text ? text : "";
}

bool Empty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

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

std::string FormatTime(const char* format, int64_t seconds)
{
    const unsigned long long time = static_cast<unsigned long long>(seconds);
    tm fields{};
    if (DZRF_gmtime(&time, &fields) == nullptr)
        return {};
    char text[256];
    const size_t length = strftime(text, sizeof text, format, &fields);
    return std::string(text, length);
}

bool SignatureV4(int32_t kind, const DZRFRequestParams* params)
{
    const DZBaseRemoteFile* owner = params->Owner();
    return kind == 0 && owner != nullptr && owner->GetHashType() == 2;
}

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

bool DZRFRequestAPI::GetComputedValues(const DZRFRequestParams* params, DZRFRequestComputedValues* computed)
{
    const int64_t now = DZClock::Now();
    if (SignatureV4(m_iRequestKind, params)) {
        computed->m_sDateHeader = FormatTime("Date: %Y%m%dT%H%M%SZ", now);
        computed->m_sShortDate = FormatTime("%Y%m%d", now);
    } else {
        computed->m_sDateHeader = FormatTime("Date: %a, %d %b %Y %H:%M:%S GMT", now);
    }
    ComposeHeaders(params, computed);
    DZRF_compose_standard_headers(params, m_iRequestKind, computed);
    if (!Empty(params->m_pszKey)) {
        // A Google object path arrives already encoded.
        const bool encoded = m_iRequestKind == 11 && strstr(params->m_pszKey, "/o/") != nullptr;
        computed->m_sEncodedKey = encoded ? std::string(params->m_pszKey) : urlEncode(std::string(params->m_pszKey));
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
        setIfPresent(computed->m_sContentMD5Header,
                     TrimmedLine("Content-MD5", secondHash ? put->m_pszContentMD5 : put->m_pszContentHash));
        setIfPresent(computed->m_sContentDispositionHeader,
                     TrimmedLine("Content-Disposition", put->m_pszContentDisposition));
        setIfPresent(computed->m_sContentEncodingHeader, TrimmedLine("Content-Encoding", put->m_pszContentEncoding));
        setIfPresent(computed->m_sContentLanguageHeader, TrimmedLine("Content-Language", put->m_pszContentLanguage));
        setIfPresent(computed->m_sExpiresHeader, TrimmedLine("Expires", put->m_pszExpires));
    }
    const DZRFRequestConditions* conditions = params->m_pConditions;
    computed->m_sIfModifiedSinceHeader =
        (conditions && conditions->m_llIfModifiedSince != 0)
            ? FormatTime("If-Modified-Since: %a, %d %b %Y %H:%M:%S UTC", conditions->m_llIfModifiedSince)
            : std::string();
    computed->m_sIfUnmodifiedSinceHeader =
        (conditions && conditions->m_llIfUnmodifiedSince != 0)
            ? FormatTime("If-Unmodified-Since: %a, %d %b %Y %H:%M:%S UTC", conditions->m_llIfUnmodifiedSince)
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

int32_t DZRFRequestAPI::ComposeURI(const DZRFFolderContext& context, const std::string& host,
                                   const std::string& encodedKey, const std::string& subResource,
                                   const std::string& query, std::string& uri)
{
    const std::string bucket = Text(context.m_pszBucketName);
    const std::string account = Text(context.m_pszAccessKeyId);
    uri = context.m_iProtocol == 1 ? "http://" : "https://";
    switch (m_iRequestKind) {
    case 0:
    case 9:
    case 11:
        if (bucket.empty())
            uri += host;
        else if (context.m_iUriStyle == 0)
            uri += bucket + "." + host;
        else
            uri += host + "/" + bucket;
        break;
    case 14:
        uri += host;
        if (!bucket.empty())
            uri += "/n/" + account + "/b/" + bucket;
        else if (!account.empty())
            uri += "/n/" + account;
        break;
    case 1:
    case 13:
    case 17:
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
    if (!query.empty())
        uri += (subResource.empty() ? "?" : "&") + query;
    return 0;
}
