// S3 signatures: version 2 (HMAC-SHA1 over the verb, standard headers, the x- header block and
// the resource) and version 4 (AWS4-HMAC-SHA256 over a canonical request, with the service and
// region of its scope taken from the host name or from the S3 backend's region lookup).

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFHash.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DzcHash.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFSigning.h"
#include "request/DZRFRequestInternal.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using namespace dzrf_engine;

namespace {

// Domain of the AWS public endpoints; the China regions' domain continues it.
constexpr const char* kAwsDomain = ".amazonaws.com";
// The global IAM endpoint, the US government region's and the China (Beijing) region's, each
// with the region its partition signs for, whatever the default region.
struct IamEndpoint {
    // Compared as the beginning of the lower-cased host, so it must be written in lower case.
    const char* host;
    const char* region;
};
// No entry's host is the beginning of another's, so their order does not affect which one matches.
constexpr IamEndpoint kIamEndpoints[] = {{"iam.amazonaws.com", "us-east-1"},
                                         {"iam.us-gov.amazonaws.com", "us-gov-west-1"},
                                         {"iam.cn-north-1.amazonaws.com.cn", "cn-north-1"}};
// The label of the S3 Control hosts "<account>.s3-control.<region>" + AWS domain.
constexpr const char* kS3ControlLabel = ".s3-control.";

bool StartsWith(const std::string& text, const std::string& head)
{
    // When the text is shorter than the head, compare sees only the shorter part and reports a
    // difference, so no length check is needed.
    return text.compare(0, head.size(), head) == 0;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The owner's region for a bucket, when the owner is the S3 backend; empty otherwise.
std::string LookUpRegion(DZBaseRemoteFile* owner, const std::string& bucket, bool cacheOnly)
{
    // Stays empty when the owner is null or has no region lookup, which callers take as the sign
    // to use another source.
    std::string region;
    if (auto* lookup = dynamic_cast<DZRFRegionLookup*>(owner))
        lookup->GetLocation(bucket, region, cacheOnly, false);
    return region;
}

// Listing parameters are not signed by version 2.
bool SignsQueryV2(const std::string& query, int vendor)
{
    if (query.empty())
        return false;
    // The names are searched anywhere in the query, so "key-marker=a" also counts as a listing
    // because it contains "marker=". One match leaves the whole query unsigned, not just that
    // parameter.
    for (const char* listing : {"delimiter=", "list-type=", "max-keys=", "marker=", "prefix="})
        if (Contains(query, listing))
            return false;
    return !(vendor == 205 && Contains(query, "extended"));
}

// The lines of a canonical header block that are the service's own extension headers ("x-amz-",
// "x-goog-"): version 2 signs only those, so a standard header line a request carries (the
// Content-Range of a resumable upload) must not enter the string to sign.
std::string ExtensionHeaderBlock(const std::string& block)
{
    std::string kept;
    size_t start = 0;
    while (start < block.size()) {
        // For a last line without a newline, find returns npos and min turns it into the end of
        // the block. The loop then stops after that line, which still gets a newline in the
        // result.
        const size_t end = std::min(block.find('\n', start), block.size());
        if (block.compare(start, 2, "x-") == 0)
            kept += block.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return kept;
}

}  // namespace

namespace dzrf_engine {

// Version 4 wants the parameters sorted and each written as name=value. Sub-resource "uploads"
// with query "prefix=a&max-keys=5" becomes "max-keys=5&prefix=a&uploads=". Nothing is
// percent-encoded here, so both inputs must arrive encoded.
std::string SigV4CanonicalQuery(const std::string& subResource, const std::string& query)
{
    const std::string joined = AddConnector(subResource, query, "&");
    std::vector<std::pair<std::string, std::string>> parameters;
    size_t start = 0;
    // Empty pieces, from an empty query or a doubled "&", are skipped below. The loop ends because
    // the last piece sets start to one past the size.
    while (start <= joined.size()) {
        size_t end = joined.find('&', start);
        if (end == std::string::npos)
            end = joined.size();
        const std::string piece = joined.substr(start, end - start);
        if (!piece.empty()) {
            const size_t equals = piece.find('=');
            // Only the first "=" splits, so later ones stay in the value. A bare name gets an
            // empty value and so is written with its "=".
            parameters.emplace_back(piece.substr(0, equals),
                                    equals == std::string::npos ? std::string() : piece.substr(equals + 1));
        }
        start = end + 1;
    }
    // Pairs compare by name and then by value, which also puts repeated names in a fixed order.
    std::sort(parameters.begin(), parameters.end());
    std::string canonical;
    for (const auto& [name, value] : parameters)
        canonical += (canonical.empty() ? "" : "&") + name + "=" + value;
    return canonical;
}

// Decides the two scope parts that depend on the endpoint. Fixed IAM hosts come first and settle
// both; then the owner's region lookup is tried; only if that does not decide is the host name
// taken apart. The default region fills in whenever a source yields nothing, so a region missing
// from the host or the lookup never stops the signing.
void SigV4ServiceAndRegion(const DZRFRequestParams* params, std::string& service, std::string& region)
{
    const std::string defaultRegion = DZBaseRemoteFile::GetSetting(DZBaseRemoteFile::m_gsDefaultRegion);
    const std::string host = DZBaseRemoteFile::ToLower(Text(params->m_pszHost));
    const std::string bucket = Text(params->m_oFolderContext.m_pszBucketName);
    DZBaseRemoteFile* owner = params->Owner();
    // -1 stands for no owner and matches none of the vendor rules, so the owner is used below only
    // where the vendor test has shown that it exists.
    const int vendor = owner ? owner->GetVendorType() : -1;
    const size_t domain = host.find(kAwsDomain);

    service = "s3";
    region = defaultRegion;
    bool hostRule = true;
    // These names matter when the region comes from a lookup, because the function then returns
    // before the host parsing that would otherwise set the service.
    if (StartsWith(host, "sts.") && domain != std::string::npos)
        service = "sts";
    if ((StartsWith(host, "s3-outposts.") || Contains(host, ".s3-outposts.")) && domain != std::string::npos)
        service = "s3-outposts";
    for (const IamEndpoint& iam : kIamEndpoints) {
        if (StartsWith(host, iam.host)) {
            service = "iam";
            region = iam.region;
            return;
        }
    }

    // Amazon S3 knows its buckets' regions better than the host name tells.
    std::string lookupBucket;
    bool lookup = false;
    if (vendor == 2 && !bucket.empty()) {
        lookup = true;
        lookupBucket = bucket;
    } else if (vendor == 2 && (Contains(host, ".s3-control.") || Contains(host, ".control."))) {
        lookup = true;
        // A control request without a bucket has no name of its own to look up, so the owner's
        // root folder is used.
        lookupBucket = owner->GetRootFolder();
    }
    if (lookup) {
        region = LookUpRegion(owner, lookupBucket, true);
        // A region found by lookup ends the search; otherwise the default is put back, as the
        // lookup has overwritten it, and the host name gets its turn.
        if (!region.empty())
            hostRule = false;
        else
            region = defaultRegion;
    }
    if (vendor == 25) {
        region = LookUpRegion(owner, bucket, true);
        if (region.empty())
            region = defaultRegion;
        // For this vendor the host name is never parsed, even when the lookup finds nothing: the
        // default region is used instead.
        hostRule = false;
    }
    if (!hostRule)
        return;

    // An S3 Control host names its region after its label; what precedes it is an account.
    const size_t control = host.find(kS3ControlLabel);
    // From "123.s3-control.us-west-2.amazonaws.com" this takes "us-west-2" and keeps the service
    // set above. The strict comparison demands at least one character between label and domain, so
    // the substring length cannot wrap around.
    if (control != std::string::npos && domain != std::string::npos && control + strlen(kS3ControlLabel) < domain) {
        const size_t start = control + strlen(kS3ControlLabel);
        region = host.substr(start, domain - start);
        return;
    }

    const std::string external = std::string("-external-1") + kAwsDomain;
    const size_t externalAt = host.find(external);
    if (externalAt != std::string::npos) {
        // "s3-external-1.amazonaws.com" gives service "s3"; it names no region, so the default
        // stays.
        service = host.substr(0, externalAt);
    } else if (domain != std::string::npos) {
        const std::string head = host.substr(0, domain);
        // The dot is preferred so that a service name with a hyphen stays whole:
        // "s3-outposts.us-west-2" gives "s3-outposts". The dash serves the older form
        // "s3-us-west-2", which gives "s3". A head with neither leaves the service as it was.
        const size_t dot = head.find('.');
        const size_t dash = head.find('-');
        if (dot != std::string::npos)
            service = head.substr(0, dot);
        else if (dash != std::string::npos)
            service = head.substr(0, dash);
    }
    // Hosts that are only service and domain, such as "s3.amazonaws.com", carry no region and keep
    // the default. For "s3.us-west-2.amazonaws.com" the part after the service, "us-west-2", is
    // taken.
    if (domain != std::string::npos && host != service + kAwsDomain && host != service + external) {
        const std::string cut = host.substr(0, domain);
        if (StartsWith(cut, service + ".") || StartsWith(cut, service + "-"))
            region = cut.substr(service.size() + 1);
        // "s3-accelerate.amazonaws.com" leaves "accelerate" here, which is no region. The bucket's
        // real region must then come from the owner, this time with cacheOnly false.
        if (region == "accelerate" || StartsWith(region, "s3-accesspoint.")) {
            region = LookUpRegion(owner, bucket, false);
            if (region.empty())
                region = defaultRegion;
        } else if (StartsWith(region, "dualstack.")) {
            // "s3.dualstack.us-west-2" signs for "us-west-2"; the label only selects the endpoint
            // type.
            region = region.substr(strlen("dualstack."));
        }
    }
    // A VPC endpoint host: vpce-<id>.s3.<region>.vpce + domain, also behind the account label
    // of an S3 Control host ("<account>.control.vpce-<id>...", which holds ".vpce" twice).
    const size_t vpce = region.rfind(".vpce");
    if (vpce != std::string::npos && vpce + strlen(".vpce") == region.size()) {
        // "vpce-1a.s3.us-east-1.vpce" was split into service "vpce-1a" and region
        // "s3.us-east-1.vpce", so the second branch drops the leading "s3." and the tail, leaving
        // "us-east-1". With another label in front, the region still holds "vpce-1a.s3." and the
        // first branch cuts behind ".s3.". Both bounds keep the unsigned lengths from wrapping.
        const size_t s3 = region.find(".s3.");
        if (s3 != std::string::npos && s3 + 4 <= vpce)
            region = region.substr(s3 + 4, vpce - s3 - 4);
        else if (vpce >= 3)
            region = region.substr(3, vpce - 3);
        // The host parsing took the first label, an endpoint ID or an account, for the service, so
        // it is set back.
        service = "s3";
    }
}

// Derives the key by four chained HMACs: date, region, service and a fixed terminator, each keyed
// with the result before. The date and the names must be those of the credential scope, or the
// server derives a different key. The caller owns the 32-byte result and has to clear it.
void SigV4SigningKey(const std::string& secret, const std::string& shortDate, const std::string& region,
                     const std::string& service, unsigned char key[32])
{
    std::string first = "AWS4" + secret;
    HMAC_SHA256(key, reinterpret_cast<const unsigned char*>(first.data()), static_cast<int>(first.size()),
                reinterpret_cast<const unsigned char*>(shortDate.data()), static_cast<int>(shortDate.size()));
    // This string holds a full copy of the secret, so it is cleared as soon as the first link is
    // computed.
    OPENSSL_cleanse(first.data(), first.size());
    // Each link uses key as its input, so the output goes to a second buffer and is copied back
    // afterwards.
    unsigned char next[32];
    for (const std::string* part : {&region, &service}) {
        HMAC_SHA256(next, key, 32, reinterpret_cast<const unsigned char*>(part->data()), static_cast<int>(part->size()));
        memcpy(key, next, sizeof next);
    }
    static const std::string kTerminator = "aws4_request";
    HMAC_SHA256(next, key, 32, reinterpret_cast<const unsigned char*>(kTerminator.data()),
                static_cast<int>(kTerminator.size()));
    memcpy(key, next, sizeof next);
    OPENSSL_cleanse(next, sizeof next);
}

// Signs the hash of the canonical request together with its time and scope. Both must match what
// the request itself sends: the value of its date header and the scope in its Credential field.
std::string SigV4Signature(const std::string& canonicalRequest, const std::string& amzDate, const std::string& scope,
                           const unsigned char key[32])
{
    DzcSHA256 hash;
    hash.update(canonicalRequest);
    const DzcBucket digest = hash.finish();
    const std::string stringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" +
                                     HexEncode(digest.getData(), static_cast<int>(digest.getSize()));
    unsigned char signature[32];
    HMAC_SHA256(signature, key, 32, reinterpret_cast<const unsigned char*>(stringToSign.data()),
                static_cast<int>(stringToSign.size()));
    return HexEncode(signature, sizeof signature);
}

}  // namespace dzrf_engine

// Unlike version 4, signs header values without their names, so their fixed order and empty lines
// matter. The header block, resource and query follow directly, and no region or service enters
// the signature. Returns 44008 when the hash object gives too short a digest.
int32_t DZRFRequestAPI::ComposeS3V2Auth(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                                        std::string& line)
{
    const DZBaseRemoteFile* owner = params->Owner();
    const int vendor = owner ? owner->GetVendorType() : -1;
    const DZRFFolderContext& context = params->m_oFolderContext;
    const std::string bucket = Text(context.m_pszBucketName);
    const std::string& resource = computed->m_sCanonicalResource;

    std::string toSign = SigningVerb(params->m_iRequestType) + "\n";
    toSign += HeaderValue(computed->m_sContentMD5Header) + "\n";
    toSign += HeaderValue(computed->m_sContentTypeHeader) + "\n";
    // With a vendor date header the time is signed in the header block.
    if (m_iRequestKind == 9 || m_sDateHeaderName.empty())
        toSign += HeaderValue(computed->m_sDateHeader);
    // Ends the date line even when it was left empty, since the service expects the field in
    // either case.
    toSign += "\n";
    const std::string block = ExtensionHeaderBlock(computed->m_sCanonicalHeaders);
    if (!(vendor == 19 && Contains(block, "x-goog-") && !Contains(block, "x-goog-project-id")))
        toSign += block;
    // In virtual-host style the bucket stands in the host name and not in the path, but version 2
    // signs it as part of the resource. Bucket "Photos" with resource "/a.jpg" is signed as
    // "/photos/a.jpg". An empty resource still gets its slash.
    if (m_iRequestKind == 0 && !bucket.empty() && !UsesPathStyle(m_iRequestKind, context)) {
        toSign += "/" + DZBaseRemoteFile::ToLower(bucket);
        if (resource.empty() || resource[0] != '/')
            toSign += "/";
    }
    // Vendor 23 has the decoded path signed; for the others the encoded form is signed unchanged.
    toSign += vendor == 23 ? urlDecode(resource) : resource;
    const std::string query = Text(params->m_pszQuery);
    if (SignsQueryV2(query, vendor))
        toSign += "?" + query;

    const std::string secret = Text(context.m_pszSecretAccessKey);
    unsigned char mac[20];
    // 64 bytes is the block size of SHA-1, up to which HMAC uses the key as it is.
    if (secret.size() <= 64) {
        HMAC_SHA1(mac, reinterpret_cast<const unsigned char*>(secret.data()), static_cast<int>(secret.size()),
                  reinterpret_cast<const unsigned char*>(toSign.data()), static_cast<int>(toSign.size()));
    } else {
        // A long key is hashed first (RFC 2104).
        DzcSHA1 hmac;
        hmac.setKey(secret.data(), secret.size());
        hmac.update(toSign);
        const DzcBucket digest = hmac.finish();
        // Keeps the copy below from reading past a digest that is shorter than expected.
        if (digest.getSize() < sizeof mac)
            return 44008;
        memcpy(mac, digest.getData(), sizeof mac);
    }
    line = m_sAuthorizationPrefix + " " + Text(context.m_pszAccessKeyId) + ":" + Base64Encode(mac, sizeof mac);
    return 0;
}

// Builds the canonical request (verb, path, query, headers, names of the signed headers, body
// hash), signs it with a key derived for the scope and writes the full header line. Version 4
// wants the headers sorted by name, so the order of the sign calls, host and then the x- block
// must be kept.
int32_t DZRFRequestAPI::ComposeS3V4Auth(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                                        std::string& line)
{
    const DZBaseRemoteFile* owner = params->Owner();
    const int vendor = owner ? owner->GetVendorType() : -1;
    const DZRFFolderContext& context = params->m_oFolderContext;
    const std::string bucket = Text(context.m_pszBucketName);
    const std::string host = Text(params->m_pszHost);

    std::string service;
    std::string region;
    SigV4ServiceAndRegion(params, service, region);
    // The same date, region and service feed the signing key below; in the example of an S3 bucket
    // the tail reads "/us-west-2/s3/aws4_request".
    const std::string scope = computed->m_sShortDate + "/" + region + "/" + service + "/aws4_request";

    std::string canonical = SigningVerb(params->m_iRequestType) + "\n";
    canonical += computed->m_sCanonicalResource + "\n";
    canonical += SigV4CanonicalQuery(Text(params->m_pszSubResource), Text(params->m_pszQuery)) + "\n";
    std::string signedHeaders;
    // Adds the header to the canonical text and its name to the list in one step, so the two
    // cannot drift apart.
    auto sign = [&](const std::string& headerLine) {
        const std::string name = DZBaseRemoteFile::ToLower(HeaderName(headerLine));
        canonical += name + ":" + HeaderValue(headerLine) + "\n";
        signedHeaders = AddConnector(signedHeaders, name, ";");
    };
    if (!computed->m_sContentMD5Header.empty())
        sign(computed->m_sContentMD5Header);
    // For vendor 53 a PUT with a byte count also signs its range header. The call sits between MD5
    // and type because "content-range" sorts there.
    if (vendor == 53 && params->m_iRequestType == DZRF_HTTP_PUT && params->m_llByteCount != 0 &&
        !computed->m_sRangeHeader.empty())
        sign(computed->m_sRangeHeader);
    if (!computed->m_sContentTypeHeader.empty())
        sign(computed->m_sContentTypeHeader);
    // Uses the same rule as ComposeURI, because the signed host must equal the one the request is
    // sent to: "bucket.host" in virtual-host style, the plain host otherwise.
    const bool virtualHost = !bucket.empty() && !UsesPathStyle(m_iRequestKind, context);
    canonical += "host:" + (virtualHost ? bucket + "." + host : host) + "\n";
    signedHeaders = AddConnector(signedHeaders, "host", ";");
    // The lines of the block bring their own newlines, so this extra one makes the empty line that
    // must separate the headers from the list of their names.
    canonical += computed->m_sCanonicalHeaders + "\n";
    signedHeaders = AddConnector(signedHeaders, DZBaseRemoteFile::ToLower(computed->m_sSignedHeaders), ";");
    canonical += signedHeaders + "\n";
    const DZRFPutProperties* put = params->m_pPutProperties;
    // The content hash is held in Base64 while version 4 wants hex. Without one the request is
    // signed as having an empty body.
    canonical += put != nullptr && put->m_pszContentHash != nullptr && put->m_pszContentHash[0] != '\0'
                     ? Base64ToHex(put->m_pszContentHash)
                     : g_sEmptyHash;

    unsigned char key[32];
    SigV4SigningKey(Text(context.m_pszSecretAccessKey), computed->m_sShortDate, region, service, key);
    // The value of the date header is the signed time, so its day has to agree with the short date
    // used in the scope and the key.
    const std::string signature = SigV4Signature(canonical, HeaderValue(computed->m_sDateHeader), scope, key);
    OPENSSL_cleanse(key, sizeof key);
    line = "Authorization: AWS4-HMAC-SHA256 Credential=" + Text(context.m_pszAccessKeyId) + "/" + scope +
           ",SignedHeaders=" + signedHeaders + ",Signature=" + signature;
    return 0;
}
