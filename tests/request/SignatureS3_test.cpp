// S3 signatures. Version 4: its pieces against the public AWS test suite and the documented
// signing-key example, whole requests against botocore's S3 signer, and the service and region
// of the scope by host. Version 2: whole requests against botocore's HMAC-V1 signer and the
// string to sign of each variant against an independent HMAC.

#include "SigningHarness.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

using namespace dzrf_test;
using namespace dzrf_engine;

namespace {

// The engine and the independent signers get this same secret, so two signatures agree only if
// both sides also build the same text to sign.
constexpr const char* kExampleSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

std::string Hex(const unsigned char* bytes, size_t length)
{
    return HexEncode(bytes, static_cast<int>(length));
}

TEST(SignatureV4Vectors, SigningKeyOfTheDocumentedExample)
{
    // An HMAC-SHA256 result is 32 bytes, which is the room SigV4SigningKey needs here.
    unsigned char key[32];
    // The key is a chain of HMACs over date, region, service and a fixed ending. The secret goes
    // in bare, so the scheme's "AWS4" prefix has to be added inside for the documented value to
    // come out.
    SigV4SigningKey(kExampleSecret, "20150830", "us-east-1", "iam", key);
    EXPECT_EQ(Hex(key, sizeof key), "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
}

// The suite's requests whose canonical forms this scheme produces: its query ordering, its
// header block with repeated names, and the signature of each canonical request.
TEST(SignatureV4Vectors, AwsTestSuite)
{
    // A canonical request ends with the hex SHA-256 of its payload. The vectors without a body
    // share this one.
    const std::string empty = g_sEmptyHash;
    // Each header line ends with its own newline. The further newline that the vectors put after
    // this block makes the blank line between the headers and the list of signed names.
    const std::string date = "host:example.amazonaws.com\nx-amz-date:20150830T123600Z\n";
    struct Vector {
        const char* name;
        std::string canonicalRequest;
        const char* signature;
    };
    // The lines of each request are method, path, query, header lines, a blank line, the signed
    // names and the payload hash. An empty query still takes its line, hence the two newlines
    // after the path in get-vanilla.
    const Vector vectors[] = {
        {"get-vanilla", "GET\n/\n\n" + date + "\nhost;x-amz-date\n" + empty,
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"get-vanilla-query-order-key-case", "GET\n/\nParam1=value1&Param2=value2\n" + date + "\nhost;x-amz-date\n" + empty,
         "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        {"get-vanilla-query-order-key", "GET\n/\nParam1=Value1&Param1=value2\n" + date + "\nhost;x-amz-date\n" + empty,
         "eedbc4e291e521cf13422ffca22be7d2eb8146eecf653089df300a15b2382bd1"},
        {"get-vanilla-query-order-value", "GET\n/\nParam1=value1&Param1=value2\n" + date + "\nhost;x-amz-date\n" + empty,
         "5772eed61e12b33fae39ee5e7012498b51d56abc0abb7c60486157bd471c4694"},
        {"post-vanilla", "POST\n/\n\n" + date + "\nhost;x-amz-date\n" + empty,
         "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
        {"post-vanilla-query", "POST\n/\nParam1=value1\n" + date + "\nhost;x-amz-date\n" + empty,
         "28038455d6de14eafc1f9222cf5aa6f1a96197d7deb8263271d420d138af7f11"},
        {"post-x-www-form-urlencoded",
         "POST\n/\n\ncontent-type:application/x-www-form-urlencoded\n" + date +
             "\ncontent-type;host;x-amz-date\n9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e",
         "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
        {"get-header-key-duplicate",
         "GET\n/\n\nhost:example.amazonaws.com\nmy-header1:value2,value2,value1\nx-amz-date:20150830T123600Z\n\n"
         "host;my-header1;x-amz-date\n" + empty,
         "c9d5ea9f3f72853aea855b47ea873832890dbdd183b4468f858259531a5138ea"},
        {"post-header-key-sort",
         "POST\n/\n\nhost:example.amazonaws.com\nmy-header1:value1\nx-amz-date:20150830T123600Z\n\n"
         "host;my-header1;x-amz-date\n" + empty,
         "c5410059b04c1ee005303aed430f6e6645f61f4dc9e1461ec8f8916fdf18852c"},
    };
    unsigned char key[32];
    // One key serves the whole table because the vectors share date, region and service. These
    // three must match the scope passed to SigV4Signature below, or every signature would differ.
    SigV4SigningKey(kExampleSecret, "20150830", "us-east-1", "service", key);
    for (const Vector& v : vectors)
        EXPECT_EQ(SigV4Signature(v.canonicalRequest, "20150830T123600Z", "20150830/us-east-1/service/aws4_request", key),
                  v.signature)
            << v.name;

    // The query lines of the query vectors from their requests' queries.
    EXPECT_EQ(SigV4CanonicalQuery("", "Param2=value2&Param1=value1"), "Param1=value1&Param2=value2");
    // The order is by byte, not by alphabet: "V" (0x56) sorts before "v" (0x76), so Value1 comes
    // ahead of value2.
    EXPECT_EQ(SigV4CanonicalQuery("", "Param1=value2&Param1=Value1"), "Param1=Value1&Param1=value2");
    // With equal names the value decides, so the order in which the parameters arrived does not
    // survive.
    EXPECT_EQ(SigV4CanonicalQuery("", "Param1=value2&Param1=value1"), "Param1=value1&Param1=value2");
    EXPECT_EQ(SigV4CanonicalQuery("", ""), "");

    // The header block of the two header vectors (names as this library sends them: lower case).
    ScopedEngine engine(0);
    DZRFRequestComputedValues duplicate;
    // The date comes first here to show that names are sorted, while the values of a repeated name
    // keep their order of arrival and their duplicates: value2, value2, value1 is joined with
    // commas and not sorted.
    duplicate.m_vsExtraHeaders = {"x-amz-date: 20150830T123600Z", "my-header1: value2", "my-header1: value2",
                                  "my-header1: value1"};
    engine->CanonicalizeHeaders(&duplicate);
    // The vector's host line is absent because only the extra headers were filled in; the rest of
    // the block must match the vector to the byte.
    EXPECT_EQ(duplicate.m_sCanonicalHeaders, "my-header1:value2,value2,value1\nx-amz-date:20150830T123600Z\n");
    EXPECT_EQ(duplicate.m_sSignedHeaders, "my-header1;x-amz-date");
    DZRFRequestComputedValues sorted;
    sorted.m_vsExtraHeaders = {"x-amz-date: 20150830T123600Z", "my-header1: value1"};
    engine->CanonicalizeHeaders(&sorted);
    EXPECT_EQ(sorted.m_sCanonicalHeaders, "my-header1:value1\nx-amz-date:20150830T123600Z\n");
}

TEST(SignatureV4, CanonicalQuery)
{
    // A sub-resource has no value, yet the canonical form needs the equals sign after its name.
    EXPECT_EQ(SigV4CanonicalQuery("uploads", ""), "uploads=");
    EXPECT_EQ(SigV4CanonicalQuery("delete", ""), "delete=");
    // The sub-resource and the query are merged before sorting, so partNumber moves ahead of
    // uploadId although it came in through the second argument.
    EXPECT_EQ(SigV4CanonicalQuery("uploadId=u1", "partNumber=3"), "partNumber=3&uploadId=u1");
    EXPECT_EQ(SigV4CanonicalQuery("tagging", "versionId=v"), "tagging=&versionId=v");
    // Escapes that are already in the query must stay as they are. Encoding them again would turn
    // %2F into %252F and change the signature.
    EXPECT_EQ(SigV4CanonicalQuery("", "prefix=a%2F&delimiter=%2F&max-keys=1000"),
              "delimiter=%2F&max-keys=1000&prefix=a%2F");
}

// One S3 request through the engine at the example time.
struct S3Request {
    DZRFHttpRequestType type = DZRF_HTTP_GET;
    std::string host = "s3.us-west-2.amazonaws.com";
    // The default context addresses the bucket in virtual-host style; tests that want the bucket
    // in the path set m_iUriStyle to 1.
    DZRFFolderContext context{"examplebucket", 1, 0, "AKIDEXAMPLE", kExampleSecret};
    // The pointers from here on are borrowed, and null means the request lacks that part. The
    // strings and the put properties they point to must outlive the call to Sign.
    const char* key = nullptr;
    const char* subResource = nullptr;
    const char* query = nullptr;
    const DZRFPutProperties* put = nullptr;
    const char* extra = nullptr;
};

// Copies the request into a record, lets the engine compute its headers and signature, and on
// demand builds the URL the request would go to. The URL is what the botocore signer needs, since
// it derives path and query from there and not from the engine's own canonical form.
DZRFRequestComputedValues Sign(SigningOwner& owner, DZRFRequestAPI& engine, const S3Request& r,
                               std::string* url = nullptr)
{
    RequestRecord record(owner.context(), r.host);
    record.m_oParams.m_iRequestType = r.type;
    record.m_oParams.m_oFolderContext = r.context;
    record.m_oParams.m_pszKey = r.key;
    record.m_oParams.m_pszSubResource = r.subResource;
    record.m_oParams.m_pszQuery = r.query;
    record.m_oParams.m_pPutProperties = r.put;
    record.m_oParams.m_pszExtraHeaders = r.extra;
    const DZRFRequestComputedValues computed = Compose(engine, record);
    if (url) {
        // This has to follow Compose, because the URL is built from the encoded key that Compose
        // computed. Null sub-resource and query become empty strings here.
        engine.ComposeURI(r.context, r.host, computed.m_sEncodedKey, r.subResource ? r.subResource : "",
                          r.query ? r.query : "", *url);
        // On the wire an empty path is "/".
        const size_t path = url->find_first_of("/?", url->find("//") + 2);
        if (path == std::string::npos || (*url)[path] == '?')
            url->insert(path == std::string::npos ? url->size() : path, "/");
    }
    return computed;
}

std::string Value(const std::string& line)
{
    return HeaderValue(line);
}

// The headers a scheme signs, as botocore is to see them.
std::vector<std::pair<std::string, std::string>> SignedHeaderLines(const DZRFRequestComputedValues& computed,
                                                                   bool withDate)
{
    std::vector<std::pair<std::string, std::string>> headers;
    // Content-MD5 and Content-Type have fields of their own outside the list of extra headers. An
    // empty field means the request has no such header, and passing it on would make the oracle
    // sign a header with no value.
    for (const std::string* line : {&computed.m_sContentMD5Header, &computed.m_sContentTypeHeader})
        if (!line->empty())
            headers.emplace_back(HeaderName(*line), Value(*line));
    for (const std::string& line : computed.m_vsExtraHeaders)
        if (withDate || HeaderName(line) != "x-amz-date")
            headers.emplace_back(HeaderName(line), Value(line));
    return headers;
}

TEST(SignatureV4, WholeRequestsAgreeWithBotocore)
{
    // The time must be fixed before the engine composes anything: botocore is told to sign for
    // this same instant, and the time is part of both the string to sign and the scope.
    FakeClock clock(kExampleTime);
    const std::string body = "Welcome to Amazon S3.";
    // The properties carry the digests as Base64 of the raw bytes, not as hex text.
    const std::string sha256 = Base64Of(Digest(EVP_sha256(), body));
    const std::string md5 = Base64Of(Digest(EVP_md5(), body));
    // The structure only points into sha256 and md5, so both strings have to stay alive and
    // unchanged until the last case has run.
    const DZRFPutProperties put{"text/plain", sha256.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                "private", md5.c_str()};
    struct Case {
        const char* name;
        S3Request request;
        std::string body;
    };
    S3Request get;
    // The blank forces percent-encoding. URL and canonical path must encode it alike, and only
    // once, since S3 signs the path as it goes on the wire.
    get.key = "photos/2006/February/sample one.jpg";
    S3Request put1;
    put1.type = DZRF_HTTP_PUT;
    put1.key = "test$file.text";
    put1.put = &put;
    // Extra headers are passed as one text with a newline between the lines.
    put1.extra = "x-amz-meta-color: blue\nx-amz-storage-class: REDUCED_REDUNDANCY";
    S3Request list;
    // The parameters are deliberately out of order; the signature must cover them as delimiter,
    // max-keys, prefix.
    list.query = "prefix=J&max-keys=2&delimiter=%2F";
    S3Request uploads;
    uploads.type = DZRF_HTTP_POST;
    uploads.key = "big";
    uploads.subResource = "uploads";
    S3Request part;
    part.type = DZRF_HTTP_PUT;
    part.key = "big";
    part.query = "uploadId=VXBsb2FkIElE&partNumber=2";
    part.put = &put;
    S3Request pathStyle;
    pathStyle.type = DZRF_HTTP_DELETE;
    // A port that is not the scheme's default belongs to the signed host value, so dropping it
    // would break the signature.
    pathStyle.host = "127.0.0.1:9000";
    pathStyle.context.m_iUriStyle = 1;
    pathStyle.key = "dir/a+b";
    S3Request service;
    service.context.m_pszBucketName = nullptr;
    const Case cases[] = {
        {"GET of an object, virtual-host style", get, ""},
        {"PUT with Content-MD5, Content-Type, metadata and an ACL", put1, body},
        {"a listing with an unordered query", list, ""},
        {"start of a multipart upload", uploads, ""},
        {"an upload part", part, body},
        {"DELETE in path style on a port", pathStyle, ""},
        {"GET of the service", service, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the hash type: 2 makes the engine sign with version 4, while the
        // version 2 tests pass 1. Owner and engine are new for each case, so no state carries
        // over.
        SigningOwner owner(2, 2);
        ScopedEngine engine(0);
        engine->m_sDateHeaderName = "x-amz-date";
        engine->m_sAclHeaderName = "x-amz-acl";
        std::string url;
        const DZRFRequestComputedValues computed = Sign(owner, *engine, c.request, &url);
        BotocoreRequest oracle;
        oracle.scheme = "v4";
        oracle.method = SigningVerb(c.request.type);
        oracle.url = url;
        oracle.headers = SignedHeaderLines(computed, true);
        // The engine is not given the body, only its digests through the put properties. The
        // oracle gets the body itself, so a digest that does not belong to it can show up as a
        // mismatch.
        oracle.body = c.body;
        oracle.accessKey = "AKIDEXAMPLE";
        oracle.secret = kExampleSecret;
        // A search from the end limited to position 0 is a test for the beginning of the host. The
        // host with a port names no region and is therefore signed for the default, us-east-1.
        oracle.region = c.request.host.rfind("s3.us-west-2", 0) == 0 ? "us-west-2" : "us-east-1";
        // The whole line is compared, so key id, scope, signed names and signature all have to
        // agree.
        EXPECT_EQ(computed.m_sAuthorizationHeader, "Authorization: " + BotocoreAuthorization(oracle));
    }
}

TEST(SignatureV4, SignedHeaderListAndPayloadHash)
{
    FakeClock clock(kExampleTime);
    SigningOwner owner(2, 2);
    ScopedEngine engine(0);
    engine->m_sDateHeaderName = "x-amz-date";
    const DZRFPutProperties put{"text/plain", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", nullptr, nullptr,
                                nullptr,      nullptr, nullptr, "", "1B2M2Y8AsgTpgAmY7PhCfg=="};
    S3Request r;
    r.type = DZRF_HTTP_PUT;
    r.key = "k";
    r.put = &put;
    const DZRFRequestComputedValues computed = Sign(owner, *engine, r);
    // Names must be lower case and sorted, and host is signed although it is not among the extra
    // headers. No blank follows the commas, as this is how the library writes the line.
    EXPECT_NE(computed.m_sAuthorizationHeader.find(
                  ",SignedHeaders=content-md5;content-type;host;x-amz-content-sha256;x-amz-date,Signature="),
              std::string::npos);
    // The digest went in as Base64 and has to come out as hex. Using at() makes a list that is too
    // short fail the test with an exception instead of reading past its end.
    EXPECT_EQ(computed.m_vsExtraHeaders.at(1), "x-amz-content-sha256: " + g_sEmptyHash);

    // A Glacier upload part signs its Content-Range line.
    SigningOwner glacier(53, 2);
    S3Request upload;
    upload.type = DZRF_HTTP_PUT;
    upload.host = "glacier.us-west-2.amazonaws.com";
    upload.context.m_pszBucketName = nullptr;
    upload.put = &put;
    // The record is filled by hand because S3Request has no byte count, and the content range
    // needs one.
    RequestRecord record(glacier.context(), upload.host);
    record.m_oParams.m_iRequestType = upload.type;
    record.m_oParams.m_oFolderContext = upload.context;
    record.m_oParams.m_pPutProperties = &put;
    record.m_oParams.m_llByteCount = 1048576;
    const DZRFRequestComputedValues part = Compose(*engine, record);
    EXPECT_NE(part.m_sAuthorizationHeader.find(
                  "/us-west-2/glacier/aws4_request,SignedHeaders=content-md5;content-range;content-type;host;"),
              std::string::npos);
}

TEST(SignatureV4, ServiceAndRegionByHost)
{
    struct Case {
        std::string host;
        const char* service;
        const char* region;
    };
    // The table covers hosts that name a region in any letter case, hosts with account or endpoint
    // labels in front, and hosts with no region, which fall back to us-east-1. Control hosts sign
    // as s3, whereas s3-outposts keeps its own name. The bare us-gov of the identity service has
    // to become the full us-gov-west-1.
    const Case cases[] = {
        {"s3.us-west-2.amazonaws.com", "s3", "us-west-2"},
        {"S3-US-WEST-2.amazonaws.com", "s3", "us-west-2"},
        {"s3.dualstack.eu-west-1.amazonaws.com", "s3", "eu-west-1"},
        {"s3.amazonaws.com", "s3", "us-east-1"},
        {"s3-external-1.amazonaws.com", "s3", "us-east-1"},
        {"sts.us-east-2.amazonaws.com", "sts", "us-east-2"},
        {"sts.amazonaws.com", "sts", "us-east-1"},
        {"iam.amazonaws.com", "iam", "us-east-1"},
        {"iam.us-gov.amazonaws.com", "iam", "us-gov-west-1"},
        {"iam.cn-north-1.amazonaws.com.cn", "iam", "cn-north-1"},
        {"123456789012.s3-control.us-east-2.amazonaws.com", "s3", "us-east-2"},
        {"123456789012.s3-control.cn-north-1.amazonaws.com.cn", "s3", "cn-north-1"},
        {"123456789012.control.vpce-1a2b.s3.us-east-1.vpce.amazonaws.com", "s3", "us-east-1"},
        {"glacier.ap-south-1.amazonaws.com", "glacier", "ap-south-1"},
        {"s3.cn-north-1.amazonaws.com.cn", "s3", "cn-north-1"},
        {"vpce-1a2b3c4d-5e6f.s3.eu-west-1.vpce.amazonaws.com", "s3", "eu-west-1"},
        {"s3-outposts.us-west-2.amazonaws.com", "s3-outposts", "us-west-2"},
        {"minio.example.com:9000", "s3", "us-east-1"},
        {"127.0.0.1:8080", "s3", "us-east-1"},
    };
    // This owner has no region of its own, so a lookup through it yields an empty region and the
    // host is left to decide.
    SigningOwner owner(2, 2);
    for (const Case& c : cases) {
        RequestRecord record(owner.context(), c.host);
        std::string service;
        std::string region;
        SigV4ServiceAndRegion(&record.m_oParams, service, region);
        EXPECT_EQ(service, c.service) << c.host;
        EXPECT_EQ(region, c.region) << c.host;
    }

    // Another default region.
    {
        // The default region is a static member shared by the whole process, so it is written
        // under its lock. The block releases the lock before the region is asked for.
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        DZBaseRemoteFile::m_gsDefaultRegion = "eu-central-1";
    }
    RequestRecord compatible(owner.context(), "storage.example");
    std::string service;
    std::string region;
    SigV4ServiceAndRegion(&compatible.m_oParams, service, region);
    EXPECT_EQ(region, "eu-central-1");
    // The identity service signs for its partition's region whatever the default.
    RequestRecord iam(owner.context(), "iam.amazonaws.com");
    // The variables still hold the previous result, eu-central-1, so the check also shows that the
    // region is overwritten.
    SigV4ServiceAndRegion(&iam.m_oParams, service, region);
    EXPECT_EQ(region, "us-east-1");
    {
        // The default must be put back, or later tests in this process that count on us-east-1
        // would fail. The checks above are EXPECT and not ASSERT, so a mismatch still reaches this
        // point.
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        DZBaseRemoteFile::m_gsDefaultRegion = "us-east-1";
    }
}

TEST(SignatureV4, RegionFromTheS3BackendsLookup)
{
    struct Case {
        const char* name;
        int cloudType;
        const char* host;
        const char* bucket;
        const char* ownRegion;
        const char* region;
        // The expected calls in order, each with the bucket asked for and whether only the cache
        // may answer.
        std::vector<std::pair<std::string, bool>> lookups;
    };
    // A region found by lookup beats the one in the host, and an empty answer means none is known.
    // Type 25 then takes the default region and ignores us-west-2 in the host, while type 2 reads
    // it from there. Accelerate is the one case whose lookup may go beyond the cache. The last
    // case sets a region that must go unused.
    const Case cases[] = {
        {"a bucket's region wins over the host's", 2, "s3.us-west-2.amazonaws.com", "b", "eu-west-3", "eu-west-3",
         {{"b", true}}},
        {"no region known: the host tells", 2, "s3.us-west-2.amazonaws.com", "b", "", "us-west-2", {{"b", true}}},
        {"control host without a bucket asks for the root folder", 2, "123.s3-control.us-east-2.amazonaws.com",
         nullptr, "ap-east-1", "ap-east-1", {{"root-bucket", true}}},
        {"accelerate asks the service", 2, "s3-accelerate.amazonaws.com", nullptr, "sa-east-1", "sa-east-1",
         {{"", false}}},
        {"S3-compatible with version 4 always asks", 25, "s3.us-west-2.amazonaws.com", "b", "", "us-east-1",
         {{"b", true}}},
        {"other stores never ask", 7, "s3.us-west-2.amazonaws.com", "b", "eu-west-3", "us-west-2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SigningOwner owner(c.cloudType, 2);
        // The map of bucket regions stays empty, so this value answers a lookup for any bucket.
        owner.object().m_sOwnRegion = c.ownRegion;
        RequestRecord record(owner.context(), c.host);
        record.m_oParams.m_oFolderContext.m_pszBucketName = c.bucket;
        std::string service;
        std::string region;
        SigV4ServiceAndRegion(&record.m_oParams, service, region);
        EXPECT_EQ(region, c.region);
        // Comparing the whole log also catches a lookup too many, which the region alone would not
        // reveal.
        EXPECT_EQ(owner.object().m_vLookups, c.lookups);
    }
}

TEST(SignatureV2, WholeRequestsAgreeWithBotocore)
{
    FakeClock clock(kExampleTime);
    const std::string body = "Welcome to Amazon S3.";
    const std::string md5 = Base64Of(Digest(EVP_md5(), body));
    // The second field carries the MD5 here and the last one is null; in the version 4 test the
    // second held the SHA-256 and the last the MD5.
    const DZRFPutProperties put{"text/plain", md5.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, "public-read",
                                nullptr};
    S3Request upload;
    upload.type = DZRF_HTTP_PUT;
    upload.host = "s3.amazonaws.com";
    upload.context.m_iUriStyle = 1;
    upload.key = "photos/puppy.jpg";
    upload.put = &put;
    // The repeated name must be folded into one signed line with both values joined by a comma, in
    // order of arrival.
    upload.extra = "x-amz-meta-reviewedby: joe@example.com\nx-amz-meta-reviewedby: jane@example.com";
    S3Request part = upload;
    part.query = "partNumber=2&uploadId=abc";
    part.extra = nullptr;
    // The metadata lines are kept from the upload, while the null properties take away content
    // type, MD5 and ACL.
    S3Request multipart = upload;
    multipart.type = DZRF_HTTP_POST;
    multipart.put = nullptr;
    multipart.subResource = "uploads";
    S3Request virtualHost = upload;
    virtualHost.context.m_iUriStyle = 0;
    virtualHost.context.m_pszBucketName = "MyBucket";
    virtualHost.subResource = "acl";
    virtualHost.extra = nullptr;
    struct Case {
        const char* name;
        S3Request request;
        // In path style the URL already contains the bucket and this stays null. In virtual-host
        // style the bucket is only in the host name, so the oracle has to be told the resource to
        // sign.
        const char* authPath;
    };
    const Case cases[] = {
        {"PUT with metadata and an ACL", upload, nullptr},
        {"an upload part", part, nullptr},
        {"start of a multipart upload", multipart, nullptr},
        {"virtual-host style signs the bucket in lower case", virtualHost, "/mybucket/photos/puppy.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SigningOwner owner(2, 1);
        ScopedEngine engine(0);  // no date header name: the Date line is signed
        engine->m_sAclHeaderName = "x-amz-acl";
        std::string url;
        const DZRFRequestComputedValues computed = Sign(owner, *engine, c.request, &url);
        BotocoreRequest oracle;
        oracle.scheme = "v2";
        oracle.method = SigningVerb(c.request.type);
        oracle.url = url;
        oracle.headers = SignedHeaderLines(computed, true);
        // Body and region are left at their defaults, since a version 2 signature covers neither.
        oracle.accessKey = "AKIDEXAMPLE";
        oracle.secret = kExampleSecret;
        if (c.authPath)
            oracle.authPath = c.authPath;
        EXPECT_EQ(computed.m_sAuthorizationHeader, "Authorization: " + BotocoreAuthorization(oracle));
    }
}

// The string to sign of each version 2 variant, signed by an independent HMAC.
TEST(SignatureV2, StringToSignVariants)
{
    // The same instant as kExampleTime, in the form that the Date line uses.
    const std::string rfcDate = "Sun, 30 Aug 2015 12:36:00 GMT";
    struct Case {
        const char* name;
        int32_t kind;
        int cloudType;
        bool vendorDate;
        S3Request request;
        std::string stringToSign;
    };
    S3Request plain;
    plain.context.m_iUriStyle = 1;
    plain.key = "k";
    S3Request query = plain;
    query.query = "uploadId=u1&partNumber=3";
    S3Request listing = plain;
    listing.key = nullptr;
    // The empty marker is there to show that a listing parameter without a value is left out as
    // well.
    listing.query = "delimiter=%2F&marker=&prefix=a%2F";
    S3Request keyMarker = listing;
    keyMarker.query = "key-marker=x";
    S3Request extended = listing;
    extended.query = "extended";
    S3Request blank = plain;
    blank.key = "a b";
    S3Request bucketLevel;
    bucketLevel.subResource = "delete";
    bucketLevel.context.m_pszBucketName = "MyBucket";
    S3Request goog = plain;
    goog.extra = "x-goog-storage-class: NEARLINE";
    S3Request googProject = plain;
    // The two lines are in reverse order on purpose; the string to sign expects project-id before
    // storage-class.
    googProject.extra = "x-goog-storage-class: NEARLINE\nx-goog-project-id: 12";
    S3Request standardLine = plain;
    standardLine.extra = "Content-Range: bytes 0-9/*\nx-goog-meta-a: 1";
    // The lines of each string are verb, Content-MD5, Content-Type, date, extension headers and
    // resource. These GETs have neither MD5 nor type, so three newlines stand between the verb and
    // the date; a fourth in the first case is the date line left empty.
    const Case cases[] = {
        {"Amazon: the time in x-amz-date, the Date line empty", 0, 2, true, plain,
         "GET\n\n\n\nx-amz-date:" + rfcDate + "\n/examplebucket/k"},
        {"no vendor date header: the Date line", 0, 2, false, plain, "GET\n\n\n" + rfcDate + "\n/examplebucket/k"},
        {"oNest signs the Date line always", 9, 2, true, plain,
         "GET\n\n\n" + rfcDate + "\nx-amz-date:" + rfcDate + "\n/examplebucket/k"},
        {"a query is signed", 0, 2, false, query, "GET\n\n\n" + rfcDate + "\n/examplebucket/k?uploadId=u1&partNumber=3"},
        {"listing parameters are not", 0, 2, false, listing, "GET\n\n\n" + rfcDate + "\n/examplebucket"},
        {"key-marker counts as a listing parameter", 0, 2, false, keyMarker, "GET\n\n\n" + rfcDate + "\n/examplebucket"},
        {"IBM extended listings are not", 0, 205, false, extended, "GET\n\n\n" + rfcDate + "\n/examplebucket"},
        {"other stores sign extended", 0, 2, false, extended, "GET\n\n\n" + rfcDate + "\n/examplebucket?extended"},
        {"Alibaba signs the decoded resource", 0, 23, false, blank, "GET\n\n\n" + rfcDate + "\n/examplebucket/a b"},
        {"others the encoded one", 0, 2, false, blank, "GET\n\n\n" + rfcDate + "\n/examplebucket/a%20b"},
        {"bucket-level sub-resource in virtual-host style", 0, 2, false, bucketLevel,
         "GET\n\n\n" + rfcDate + "\n/mybucket/?delete"},
        {"Google leaves x-goog- headers out", 0, 19, false, goog, "GET\n\n\n" + rfcDate + "\n/examplebucket/k"},
        {"unless a project id is among them", 0, 19, false, googProject,
         "GET\n\n\n" + rfcDate + "\nx-goog-project-id:12\nx-goog-storage-class:NEARLINE\n/examplebucket/k"},
        {"a standard header line is no extension header", 0, 20, false, standardLine,
         "GET\n\n\n" + rfcDate + "\nx-goog-meta-a:1\n/examplebucket/k"},
    };
    FakeClock clock(kExampleTime);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SigningOwner owner(c.cloudType, 1);
        ScopedEngine engine(c.kind);
        // In version 2 this header carries the same text as the Date line, not the compact
        // 20150830T123600Z that version 4 puts in it.
        if (c.vendorDate)
            engine->m_sDateHeaderName = "x-amz-date";
        const DZRFRequestComputedValues computed = Sign(owner, *engine, c.request);
        // The HMAC-SHA1 goes into the line as Base64 of its raw 20 bytes, not of its hex text.
        EXPECT_EQ(computed.m_sAuthorizationHeader,
                  "Authorization: AWS AKIDEXAMPLE:" + Base64Of(Hmac(EVP_sha1(), kExampleSecret, c.stringToSign)));
    }
}

TEST(SignatureV2, LongSecretIsHashedFirst)
{
    FakeClock clock(kExampleTime);
    // HMAC-SHA1 works on blocks of 64 bytes, and a longer key is first replaced by its SHA-1
    // digest. With 80 bytes this secret takes that path.
    const std::string secret(80, 'k');
    SigningOwner owner(2, 1);
    ScopedEngine engine(0);
    S3Request r;
    r.context = {"b", 1, 1, "AK", secret.c_str()};
    r.key = "k";
    const DZRFRequestComputedValues computed = Sign(owner, *engine, r);
    const std::string toSign = "GET\n\n\nSun, 30 Aug 2015 12:36:00 GMT\n/b/k";
    EXPECT_EQ(computed.m_sAuthorizationHeader, "Authorization: AWS AK:" + Base64Of(Hmac(EVP_sha1(), secret, toSign)));
    // A signer that merely cut the secret to 64 bytes would produce this other value, so the check
    // tells the two ways apart.
    EXPECT_NE(computed.m_sAuthorizationHeader,
              "Authorization: AWS AK:" + Base64Of(Hmac(EVP_sha1(), secret.substr(0, 64), toSign)));
}

TEST(Signatures, UnsignedKindsAndTheLineLimit)
{
    FakeClock clock(kExampleTime);
    SigningOwner owner(2, 1);
    // For these kinds the Authorization line stays empty, yet composing must still succeed,
    // because Compose fails the test when the engine reports an error.
    for (int32_t kind : {3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 17, 999}) {
        ScopedEngine engine(kind);
        S3Request r;
        r.key = "k";
        EXPECT_EQ(Sign(owner, *engine, r).m_sAuthorizationHeader, "") << kind;
    }
    // The line is cut at 4095 characters.
    const std::string longKeyId(5000, 'A');
    ScopedEngine engine(0);
    S3Request r;
    r.context = {"b", 1, 1, longKeyId.c_str(), "s"};
    const std::string line = Sign(owner, *engine, r).m_sAuthorizationHeader;
    // "Authorization: AWS " takes 19 characters, so 4076 of the 5000 in the key id fit and the
    // signature is lost altogether.
    EXPECT_EQ(line.size(), 4095u);
    EXPECT_EQ(line.rfind("Authorization: AWS AAAA", 0), 0u);
}

// A listing GET goes on the wire as a GET and is signed as one.
TEST(Signatures, ListingGetIsSignedAsGet)
{
    FakeClock clock(kExampleTime);
    // Both signature versions sign the verb, so each is tried in turn.
    for (int hashType : {1, 2}) {
        SigningOwner owner(2, hashType);
        ScopedEngine engine(0);
        S3Request get;
        get.query = "prefix=a";
        S3Request listing = get;
        // The copy differs from the GET in its type alone. With the clock fixed, equal lines
        // therefore mean that the same verb was signed.
        listing.type = DZRF_HTTP_GET_LIST;
        EXPECT_EQ(Sign(owner, *engine, listing).m_sAuthorizationHeader, Sign(owner, *engine, get).m_sAuthorizationHeader)
            << hashType;
    }
}

}  // namespace
