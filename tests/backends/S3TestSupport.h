/*
 * Provides the scaffolding with which tests drive the S3 backend against local servers and look
 * into its state. A test empties the static caches, builds a fake whose handler answers by method,
 * path and query, runs the backend, then reads the recorded requests or the fake's stored keys.
 * Reply builders produce the XML, and the query, percent and element parsers take the backend's
 * requests apart for the handlers. Both bucket services answer under one mutex that their public
 * accessors also take, and both leave paging to the same listing code. Signatures are checked
 * apart from this, by handing a recorded request to an external Python signer and returning its
 * Authorization text for comparison.
 */
#pragma once
// Support of the S3 backend tests: a subclass that opens the protected state, the reset of the
// class's process-wide caches, a pair of loopback fakes (HTTPS and plain HTTP) that every AWS
// host name reaches through DZRF_CONNECT_TO, replies and digests, a scripted bucket that lists
// and deletes its keys as S3 does, and a bucket service that keeps what it is sent.

#include "DZRemoteFile/DZRFAMZS3.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dzrf_test {

// The using declarations only widen access: they name the base class's own members, so a test that
// sets one changes the very state the backend works with, not a copy. The accessors below serve
// the members that are read or set through a function instead.
class TestS3 : public DZRFAMZS3 {
public:
    using DZRFAMZS3::DZRFAMZS3;
    using DZRFAMZS3::m_iCredentialMode;
    using DZRFAMZS3::m_bSnowball;
    using DZRFAMZS3::m_llSessionExpiry;
    using DZRFAMZS3::m_sSessionToken;
    using DZRFAMZS3::m_iUseMD5;  // the send-Content-MD5 flag
    using DZRFAMZS3::m_sMultipartUploadId;
    using DZRFAMZS3::m_SubFileTagMap;  // the part ETags of the open file
    using DZRFAMZS3::m_sFileName;
    using DZRFAMZS3::m_llRetentionTime;
    using DZRFAMZS3::m_llTotalWriteBytes;
    using DZRFAMZS3::m_bSupportBatchDelete;
    using DZRFAMZS3::m_llBatchDeleteCount;
    using DZRFAMZS3::m_llPageSize;
    using DZRFAMZS3::NotImplementedACLServers;
    using DZRFAMZS3::WithAclOwner;
    using DZRFAMZS3::IsStoredProperty;
    using DZRFAMZS3::WithoutAccessPointAlias;
    using DZRFAMZS3::AccountOfUserArn;
    // Returned by reference, so the text follows later changes of the member and must not outlive
    // the object.
    const std::string& AccountName() const { return m_sAccountName; }
    const std::string& Password() const { return m_sAccountPassword; }
    const std::string& UnsplitAccountName() const { return m_sUnsplitAccountName; }
    // Gives -1 while no folder context is set, so a test can tell a missing context from a style
    // the context holds.
    int RequestUriStyle() const { return m_pFolderContext ? m_pFolderContext->m_iUriStyle : -1; }
    // Null while there is no folder context, so check it before building a std::string from it.
    const char* RequestBucket() const { return m_pFolderContext ? m_pFolderContext->m_pszBucketName : nullptr; }
    bool SupportsBatchDelete() const { return m_bSupportBatchDelete; }
    int64_t BatchDeleteCount() const { return m_llBatchDeleteCount; }
    DZRFRequestAPI* Engine() const { return m_pRequestAPI; }
    DZRFRequestAPI* TokenEngine() const { return m_pTokenRequestAPI; }
    void SetCloudFileMode(bool on) { m_bRootFolderInFileName = on; }
    void SetIOMode(int mode) { m_iIOMode = mode; }
};

// Empties every process-wide cache of the class, so that each test starts as a fresh process.
inline void ResetS3Caches()
{
    {
        // The block frees this lock before the next one is taken, so the two critical sections are
        // not held together here and no lock order arises between them.
        DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionServerList);
        DZRFAMZS3::m_gNoBatchDeleteCloudServerList.clear();
        DZRFAMZS3::m_gAWSCloudServerList.clear();
        DZRFAMZS3::m_gSnowballCloudServerList.clear();
        DZRFAMZS3::m_gDellECSCloudServerList.clear();
        DZRFAMZS3::m_gNonAWSCloudServerList.clear();
        DZRFAMZS3::m_gSignatureV4CloudServerList.clear();
        DZRFAMZS3::m_gOwnerIDList.clear();
    }
    {
        DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
        // Reached through TestS3 because the accessor is opened by a using declaration there,
        // while the lists around it are named on the base class directly.
        TestS3::NotImplementedACLServers().clear();
    }
    // Held to the end of the function. The same critical section was taken in the block above and
    // released at its closing brace, so this is a fresh acquisition, not a nested one.
    DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
    DZRFAMZS3::m_gObjectlockBucketList.clear();
    DZRFAMZS3::m_gObjectLockEnabledList.clear();
    DZRFAMZS3::m_gRegionList.clear();
    DZRFAMZS3::m_gAccountIDList.clear();
    DZRFAMZS3::m_gCachedTokenList.Clear();
    DZRFAMZS3::m_gDeactivatedRegionSTSList.clear();
    DZRFAMZS3::m_gOutpostAccessPointList.clear();
}

// The plain fake serves the instance metadata address and any host on port 80; the HTTPS fake
// serves every other host (its certificate names the AWS hosts the tests use).
class FakeAws {
public:
    FakeAws()
        : m_certificate(m_authority.issue("aws", {"amazonaws.com", "*.amazonaws.com", "*.s3.amazonaws.com",
                                                  "*.us-west-2.amazonaws.com", "*.eu-west-1.amazonaws.com",
                                                  "*.s3.eu-west-1.amazonaws.com", "*.s3.us-west-2.amazonaws.com",
                                                  "*.vpce-1a2b.s3.us-east-1.vpce.amazonaws.com",
                                                  "*.s3.us-east-1.amazonaws.com", "*.s3-eu-west-1.amazonaws.com",
                                                  "*.op-01ab.s3-outposts.us-west-2.amazonaws.com", "*.example.test",
                                                  "*.us-gov.amazonaws.com", "*.cn-north-1.amazonaws.com.cn",
                                                  "*.s3-control.us-west-2.amazonaws.com",
                                                  "*.s3-accesspoint.us-west-2.amazonaws.com",
                                                  "*.s3-control.us-east-1.amazonaws.com",
                                                  "*.s3-control.cn-north-1.amazonaws.com.cn",
                                                  "*.control.vpce-1a2b.s3.us-east-1.vpce.amazonaws.com",
                                                  "127.0.0.1"})),
          m_https(m_certificate.certFile, m_certificate.keyFile),
          m_bundle("DZRF_CA_BUNDLE", m_authority.caFile()),
          m_connectTo("DZRF_CONNECT_TO", ":80:127.0.0.1:" + std::to_string(m_http.port()) + ",::127.0.0.1:" +
                                             std::to_string(m_https.port()))
    {
    }
    FakeHttpServer& https() { return m_https; }
    FakeHttpServer& http() { return m_http; }
    const std::string& caFile() const { return m_authority.caFile(); }
    TestCertificates& authority() { return m_authority; }

private:
    // The order of these members is the order of construction and must stay: the authority issues
    // the certificate, the certificate's files start the HTTPS fake, and both fakes must have
    // their ports before the connect setting is composed. Destruction runs in reverse, so the
    // environment objects go while the servers still exist.
    TestCertificates m_authority;
    ServerCertificate m_certificate;
    FakeHttpServer m_http;
    FakeHttpServer m_https;
    ScopedEnvironment m_bundle;
    ScopedEnvironment m_connectTo;
};

// The account and the Outposts endpoint of the S3 on Outposts tests (the fakes' certificate
// names the endpoint's hosts).
inline constexpr const char* kOutpostsAccount = "123456789012";
// The certificate's wildcard covers one label in front of this host, as in
// "name.op-01ab.s3-outposts.us-west-2.amazonaws.com", and not the bare host.
inline constexpr const char* kOutpostsHost = "op-01ab.s3-outposts.us-west-2.amazonaws.com";

inline FakeResponse Xml(int status, const std::string& body)
{
    FakeResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/xml"}};
    response.body = body;
    return response;
}

// Code and message go into the XML unescaped, so they must hold no "<" or "&".
inline FakeResponse S3Error(int status, const std::string& code, const std::string& message = "m")
{
    return Xml(status, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + message +
                           "</Message></Error>");
}

// Sets no Content-Type header, unlike Xml, which suits replies with an empty body.
inline FakeResponse Text(int status, const std::string& body)
{
    FakeResponse response;
    response.status = status;
    response.body = body;
    return response;
}

// The requests a fake received, of one method and to one host ("" for any).
inline std::vector<RecordedRequest> SentTo(const FakeHttpServer& server, const std::string& method = "",
                                           const std::string& host = "")
{
    // Collects copies in the order of server.requests(), so the result can be kept while the
    // server takes more requests. The host is compared with the whole Host header, including a
    // port where the client sent one.
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server.requests())
        if ((method.empty() || request.method == method) && (host.empty() || request.header("Host") == host))
            found.push_back(request);
    return found;
}

// OpenSSL's digests, as the oracle of the library's own.
// A page of an Outposts access-point listing; a next token asks for one more page.
inline std::string AccessPoints(const std::vector<std::string>& names, const std::string& nextToken = "")
{
    // Names are inserted as they are, so they must need no XML escaping. Each name yields a
    // matching ARN, "ap1" giving "arn:ap1", so a test can foresee both fields.
    std::string xml = "<ListAccessPointsResult><AccessPointList>";
    for (const std::string& name : names)
        xml += "<AccessPoint><Name>" + name + "</Name><Bucket>arn:bucket</Bucket><NetworkOrigin>Vpc</NetworkOrigin>"
               "<VpcConfiguration><VpcId>vpc-1</VpcId></VpcConfiguration><AccessPointArn>arn:" + name +
               "</AccessPointArn></AccessPoint>";
    xml += "</AccessPointList>";
    // Leaving the element out altogether marks the last page.
    if (!nextToken.empty())
        xml += "<NextToken>" + nextToken + "</NextToken>";
    return xml + "</ListAccessPointsResult>";
}

inline std::string Digest(const EVP_MD* md, const std::string& data)
{
    // EVP_MAX_MD_SIZE is large enough for the digests OpenSSL offers. The result is built from the
    // reported length because the raw bytes may include zeros, which would cut a C string short.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Gives the 32 raw bytes, not text; use Sha256Hex for the hexadecimal form.
inline std::string Sha256(const std::string& data)
{
    return Digest(EVP_sha256(), data);
}

// The length passes through an int, so the input must stay below 2 GiB; the same holds for HexOf.
inline std::string Base64Of(const std::string& bytes)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

inline std::string HexOf(const std::string& bytes)
{
    return HexEncode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// This is the form a Content-MD5 header carries: Base64 of the 16 raw bytes, not of their
// hexadecimal text.
inline std::string Md5Base64(const std::string& data)
{
    return Base64Of(Digest(EVP_md5(), data));
}

// This is the form in which signature V4 states a payload's hash.
inline std::string Sha256Hex(const std::string& data)
{
    return HexOf(Sha256(data));
}

// The parameters of a query, still percent-encoded; a parameter without "=" maps to "".
inline std::map<std::string, std::string> ParseQuery(const std::string& query)
{
    // For "list-type=2&prefix=a%2Fb&delete" the map holds "2", "a%2Fb" and "" under the three
    // names. Values stay encoded so that the split happens before decoding, since a decoded "%26"
    // would look like a separator. Empty pieces, as in "a=1&&b=2", are skipped, and of a repeated
    // name the last value stays.
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string piece = query.substr(start, end - start);
        const size_t eq = piece.find('=');
        if (!piece.empty())
            values[piece.substr(0, eq)] = eq == std::string::npos ? "" : piece.substr(eq + 1);
        // After the last piece end equals the query's size, so start becomes size + 1 and the loop
        // ends.
        start = end + 1;
    }
    return values;
}

// Turns "a%2Fb" into "a/b". A "+" stays a plus and is not read as a blank. A percent sign with
// fewer than two characters after it is copied as it is; otherwise hexadecimal digits must follow,
// because std::stoi throws when it finds none.
inline std::string Decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The texts of every element called name in a document, entities resolved.
inline std::vector<std::string> ElementTexts(const std::string& xml, const std::string& name)
{
    // This is a plain text search, not an XML parser: it finds tags without attributes only, and
    // an element nested in one of the same name would end at the inner closing tag. Texts come in
    // document order, which lets Complete pair part numbers with ETags by position.
    std::vector<std::string> texts;
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
        at += open.size();
        const size_t end = xml.find(close, at);
        // An element that is never closed ends the search; the texts found before it are still
        // returned.
        if (end == std::string::npos)
            break;
        std::string text = xml.substr(at, end - at);
        // "&amp;" must be resolved last. The text "&amp;lt;" then becomes "&lt;", which is what
        // was escaped; resolving the ampersand first would turn it into "<". Searching on from hit
        // + 1 likewise keeps a character just put in from being read again.
        for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
            for (size_t hit = text.find(entity); hit != std::string::npos; hit = text.find(entity, hit + 1))
                text.replace(hit, entity.size(), c);
        }
        texts.push_back(text);
        at = end + close.size();
    }
    return texts;
}

// The Authorization value that botocore (python3-botocore), an independent signer, gives a
// captured signature-V4 request: the same signed headers, time and credential scope (or the
// region and service given, which the request's scope must then name), the blank after each
// comma dropped as the library writes none. Empty when the request is not V4.
inline std::string BotocoreAuthorization(const RecordedRequest& request, const std::string& baseUrl,
                                         const std::string& accessKey, const std::string& secret,
                                         const std::string& region = "", const std::string& service = "")
{
    const std::string authorization = request.header("Authorization");
    // Reads one "name=value" part of the header up to the next comma. For the last part find gives
    // npos, and substr cuts the oversized count down to the end of the text.
    const auto field = [&authorization](const std::string& name) {
        const size_t at = authorization.find(name + "=");
        if (at == std::string::npos)
            return std::string();
        const size_t start = at + name.size() + 1;
        return authorization.substr(start, authorization.find(',', start) - start);
    };
    std::vector<std::string> scope;
    const std::string credential = field("Credential");
    // Splits a credential such as "AKID/20240102/us-east-1/s3/aws4_request" into five pieces, of
    // which scope[2] is the region and scope[3] the service. The last piece sets end to npos,
    // which stops the loop before the wrapped start is used.
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = credential.find('/', start);
        scope.push_back(credential.substr(start, end == std::string::npos ? end : end - start));
    }
    // This must come before the indexed reads of scope below, which rely on there being five
    // pieces.
    if (authorization.rfind("AWS4-HMAC-SHA256 ", 0) != 0 || scope.size() != 5)
        return std::string();
    // Takes just the headers the request declares as signed, in their order, with the values that
    // arrived. A header that is added on the way but not signed therefore doesn't alter the
    // outcome.
    nlohmann::json headers = nlohmann::json::array();
    const std::string signedHeaders = field("SignedHeaders");
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = signedHeaders.find(';', start);
        const std::string name = signedHeaders.substr(start, end == std::string::npos ? end : end - start);
        headers.push_back({name, request.header(name)});
    }
    // The time comes from the request's own x-amz-date, not from the clock, because the signature
    // depends on it and would otherwise differ with each run.
    const nlohmann::json job = {
        {"scheme", "v4"},
        {"method", request.method},
        {"url", baseUrl + request.path + (request.query.empty() ? "" : "?" + request.query)},
        {"headers", headers},
        {"body_hex", HexText(request.body)},  // binary bodies reach botocore whole
        {"access_key", accessKey},
        {"secret", secret},
        {"region", region.empty() ? scope[2] : region},
        {"service", service.empty() ? scope[3] : service},
        {"timestamp", request.header("x-amz-date")},
    };
    TempDir dir;
    WriteWholeFile(dir.file("job.json"), job.dump());
    // This header's path as the compiler saw it, relative to the test program's build folder.
    std::string here = __FILE__;
    if (here.front() != '/') {
        char program[4096] = "";
        // readlink writes no terminating zero and returns -1 on failure. The string is therefore
        // built from the length, and a failure gives an empty folder, which leaves the relative
        // path as it was.
        const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
        const std::string exe(program, length > 0 ? static_cast<size_t>(length) : 0);
        here = exe.substr(0, exe.rfind('/') + 1) + here;
    }
    // Goes from this header's folder to its sibling: "/src/tests/backends/S3TestSupport.h" leads
    // to "/src/tests/tools/botocore_sign.py". Moving either the header or the script means
    // changing this line.
    const std::string script = here.substr(0, here.rfind("/backends/")) + "/tools/botocore_sign.py";
    FILE* pipe = popen(("/usr/bin/python3 '" + script + "' < '" + dir.file("job.json") + "'").c_str(), "r");
    std::string output;
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    for (size_t n = 0; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    pclose(pipe);
    std::string compact;
    // Drops line ends and a blank that directly follows a comma, so "Credential=x,
    // SignedHeaders=y" becomes "Credential=x,SignedHeaders=y". The blank after the algorithm name
    // stays, as no comma stands before it.
    for (size_t i = 0; i < output.size(); ++i)
        if (output[i] != '\n' && !(output[i] == ' ' && i > 0 && output[i - 1] == ','))
            compact += output[i];
    return compact;
}

// A bucket's keys answered in either listing dialect, with prefix, delimiter, marker or
// continuation token and max-keys, as S3 pages them; single and multi-object deletes remove
// keys. A key's size is its length unless sizes says otherwise. Not locked: the caller guards it.
class FakeBucket {
public:
    // The set's byte order is what listing relies on: a page resumes by searching for the first
    // key after a given one.
    std::set<std::string> keys;
    std::map<std::string, int64_t> sizes;
    // The most keys a page holds, whatever max-keys asks.
    size_t pageSize = 1000;
    // Keys the service refuses to delete (AccessDenied), each on its own inside a batch.
    std::set<std::string> refused;

    int64_t SizeOf(const std::string& key) const
    {
        const auto found = sizes.find(key);
        return found != sizes.end() ? found->second : static_cast<int64_t>(key.size());
    }

    FakeResponse List(const RecordedRequest& request) const
    {
        // Not const, because operator[] adds a missing name with an empty value. That makes absent
        // parameters read as "", but it also means count must be asked before the same name is
        // indexed, as is done for list-type and max-keys.
        auto query = ParseQuery(request.query);
        const bool v2 = query.count("list-type") != 0;
        const std::string prefix = Decode(query["prefix"]);
        const std::string delimiter = Decode(query["delimiter"]);
        const std::string after = Decode(v2 ? query["continuation-token"] : query["marker"]);
        // The smaller of the two bounds wins: with pageSize 1000, max-keys=5000 gives 1000 and
        // max-keys=2 gives 2. Without max-keys the page size alone decides.
        const size_t limit =
            std::min<size_t>(query.count("max-keys") ? std::stoul(query["max-keys"]) : pageSize, pageSize);
        std::string contents;
        std::string prefixes;
        std::set<std::string> seen;
        size_t count = 0;
        std::string last;
        bool truncated = false;
        // upper_bound starts strictly after the marker, so the key that closed the previous page
        // is not sent twice. An empty marker starts at the beginning.
        for (auto it = keys.upper_bound(after); it != keys.end(); ++it) {
            if (it->compare(0, prefix.size(), prefix) != 0)
                continue;
            std::string common;
            if (!delimiter.empty()) {
                // The search begins behind the prefix, so a delimiter inside the prefix doesn't
                // count. With prefix "a/" and delimiter "/", the key "a/b/c" is folded into
                // "a/b/", while "a/x" is listed itself. The cut keeps one character of the
                // delimiter, so a one-character delimiter is expected.
                const size_t cut = it->find(delimiter, prefix.size());
                if (cut != std::string::npos)
                    common = it->substr(0, cut + 1);
            }
            if (!common.empty() && seen.count(common) != 0)
                continue;
            // Tested only once a further entry is known to qualify. Three matching keys with a
            // limit of 3 thus give an untruncated page, and a fourth one sets the flag. A common
            // prefix counts as one entry, like a key.
            if (count == limit) {
                truncated = true;
                break;
            }
            ++count;
            if (!common.empty()) {
                seen.insert(common);
                prefixes += "<CommonPrefixes><Prefix>" + EscapeXmlText(common) + "</Prefix></CommonPrefixes>";
                last = common;
                // Skip the rest of this prefix.
                auto next = keys.lower_bound(common + "\xff");
                // Steps back to the last key under the common prefix so that the loop's own
                // increment lands on next; assigning next itself would skip a key. There is always
                // a key to step back to, because the current one sorts before next. The byte 0xff
                // never occurs in UTF-8, so the bound lies after the keys of that prefix.
                it = std::prev(next);
            } else {
                // The ETag is made from the key's length, "a/b" giving "e3", and says nothing
                // about content.
                contents += "<Contents><Key>" + EscapeXmlText(*it) +
                            "</Key><LastModified>2024-01-02T03:04:05.000Z</LastModified>"
                            "<ETag>&quot;e" + std::to_string(it->size()) + "&quot;</ETag><Size>" +
                            std::to_string(SizeOf(*it)) + "</Size><StorageClass>STANDARD</StorageClass></Contents>";
                last = *it;
            }
        }
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult>";
        body += "<IsTruncated>" + std::string(truncated ? "true" : "false") + "</IsTruncated>";
        // Both dialects carry the last listed entry itself as the resume point. With keys a, b and
        // c and a limit of 2, the first page names b and the next one starts at c.
        if (truncated)
            body += v2 ? "<NextContinuationToken>" + EscapeXmlText(last) + "</NextContinuationToken>"
                       : "<NextMarker>" + EscapeXmlText(last) + "</NextMarker>";
        body += contents + prefixes + "</ListBucketResult>";
        return Xml(200, body);
    }

    // A multi-object delete (POST ?delete): every listed key goes but a refused one, which the
    // quiet reply names.
    FakeResponse DeleteList(const RecordedRequest& request)
    {
        // Only refusals are reported. A key the bucket doesn't hold is erased without effect and
        // counts as deleted, so repeating a batch succeeds again.
        std::string errors;
        for (const std::string& key : ElementTexts(request.body, "Key")) {
            if (refused.count(key) != 0)
                errors += "<Error><Key>" + EscapeXmlText(key) + "</Key><Code>AccessDenied</Code><Message>Access "
                          "Denied</Message></Error>";
            else
                keys.erase(key);
        }
        return Xml(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DeleteResult>" + errors + "</DeleteResult>");
    }

    // A DELETE of one key, named by the request path after "/<bucket>/".
    FakeResponse DeleteOne(const RecordedRequest& request, const std::string& bucket)
    {
        // The offset skips both slashes and the bucket: for bucket "b" and path "/b/dir%2Ff" it is
        // 3, leaving "dir%2Ff", decoded to "dir/f". The path must be at least that long, since
        // substr throws beyond the end.
        const std::string key = Decode(request.path.substr(bucket.size() + 2));
        if (refused.count(key) != 0)
            return S3Error(403, "AccessDenied", "Access Denied");
        keys.erase(key);
        return Text(204, "");
    }
};

// The answer to a HEAD or GET of key in a bucket whose objects are kept whole: the bytes, or
// a not-found (without a body to a HEAD).
inline FakeResponse StoredObjectAnswer(const std::map<std::string, std::string>& objects, const std::string& method,
                                       const std::string& key)
{
    // The ETag and date are fixed, so two objects with different bytes answer with the same ones;
    // a test that compares ETags needs FakeS3Store.
    const auto found = objects.find(key);
    if (found == objects.end())
        return method == "HEAD" ? FakeResponse{404, {}, ""} : S3Error(404, "NoSuchKey");
    return FakeResponse{200, {{"ETag", "\"e\""}, {"Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT"}}, found->second};
}

// A loopback S3 service of one bucket, addressed path-style: its listings, multi-object and
// single deletes come from a FakeBucket; every other request is answered 200.
class FakeBucketService {
public:
    explicit FakeBucketService(std::string bucket) : m_sBucket(std::move(bucket))
    {
        // The handler holds this object's address, so the object must stay in place while the
        // server runs. Only a GET of exactly "/<bucket>" with a query is a listing; a GET of a key
        // falls through to the empty 200.
        m_server.onDefault([this](const RecordedRequest& request) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (request.method == "POST" && ParseQuery(request.query).count("delete") != 0)
                return m_bucket.DeleteList(request);
            if (request.method == "GET" && request.path == "/" + m_sBucket && !request.query.empty())
                return m_bucket.List(request);
            if (request.method == "DELETE")
                return m_bucket.DeleteOne(request, m_sBucket);
            return Text(200, "");
        });
    }
    FakeHttpServer& server() { return m_server; }
    void Store(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bucket.keys.insert(key);
    }
    bool Has(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bucket.keys.count(key) != 0;
    }
    // Takes effect from the next listing; a request's max-keys can still make a page smaller, but
    // not larger.
    void SetPageSize(size_t keys)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bucket.pageSize = keys;
    }

private:
    std::string m_sBucket;
    std::mutex m_mutex;  // guards the bucket
    FakeBucket m_bucket;
    FakeHttpServer m_server;  // last: its handler reads the members above
};

// A loopback S3 service of one bucket, addressed path-style, that keeps what it is sent: puts,
// ranged reads and heads, whole-object and ranged part copies, multipart uploads (a part below
// 5 MiB but the last is refused at the completion, as S3 does), listings in both dialects and
// single and multi-object deletes. A request it has no answer for is answered 501 and kept in
// unknown(), so that a test sees what its fake does not play.
class FakeS3Store {
public:
    using Objects = std::map<std::string, std::string>;

    explicit FakeS3Store(std::string bucket) : m_sBucket(std::move(bucket))
    {
        // Every request goes through Answer, which takes the mutex once for the whole reply. The
        // private methods it calls rely on that lock and must not take it again or call the public
        // accessors, because std::mutex is not recursive.
        m_server.onDefault([this](const RecordedRequest& request) { return Answer(request); });
    }
    FakeHttpServer& server() { return m_server; }
    // Returns a copy made under the lock, so the caller can inspect it while requests still change
    // the store.
    Objects objects()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_objects;
    }
    // Puts the bucket's keys as given; uploads in progress go.
    void setObjects(Objects objects)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_objects = std::move(objects);
        m_uploads.clear();
    }
    void put(const std::string& key, const std::string& data)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_objects[key] = data;
    }
    void erase(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_objects.erase(key);
    }
    // Counts uploads begun but neither completed nor aborted, which lets a test check that a
    // failed transfer left none behind.
    size_t openUploads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uploads.size();
    }
    std::vector<std::string> unknown()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_unknown;
    }

private:
    // 5,242,880 bytes. Part accepts smaller ones, because which part is last is known only at
    // completion.
    static constexpr size_t kLeastPart = 5 * 1024 * 1024;

    // Keyed by part number, so sending a number again replaces the earlier part, and the ETag of
    // the replaced bytes no longer completes the upload if the bytes differ.
    struct Upload {
        std::string key;
        std::map<int, std::pair<std::string, std::string>> parts;  // number: ETag, bytes
    };

    static std::string ETagOf(const std::string& data) { return HexOf(Digest(EVP_md5(), data)); }

    // Takes the ETag without quotes and adds them for the header; stored parts keep the bare form,
    // which Complete compares.
    static FakeResponse Stored(int status, const std::string& etag, std::string body = "")
    {
        return FakeResponse{status,
                            {{"ETag", "\"" + etag + "\""}, {"Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT"},
                             {"Content-Type", "binary/octet-stream"}},
                            std::move(body)};
    }

    FakeResponse Unknown(const RecordedRequest& request)
    {
        // Keeps the path and query as received, still encoded, in a form such as "GET /b/k?acl".
        // The "?" is there even when the query is empty.
        m_unknown.push_back(request.method + " " + request.path + "?" + request.query);
        return S3Error(501, "NotImplemented", "A header or query you provided implies functionality that is not "
                                              "implemented");
    }

    // The key a copy source names ("/bucket/key", percent-encoded), or "" for another bucket.
    std::string CopySource(const RecordedRequest& request) const
    {
        // For bucket "b", both "/b/dir%2Ff" and "b/dir%2Ff" give "dir/f". The empty result for
        // another bucket leads to NoSuchKey in the callers, as no request can store an object
        // under an empty key: "/b/" is treated as the bucket itself.
        std::string source = Decode(request.header("x-amz-copy-source"));
        source = source.substr(0, source.find('?'));
        if (!source.empty() && source.front() == '/')
            source.erase(0, 1);
        return source.rfind(m_sBucket + "/", 0) == 0 ? source.substr(m_sBucket.size() + 1) : std::string();
    }

    FakeResponse List(const RecordedRequest& request) const
    {
        // Builds a temporary bucket for each listing, so paging is shared with FakeBucket while
        // the sizes are those of the stored bytes. Its page size stays at the default of 1000.
        FakeBucket bucket;
        for (const auto& [key, data] : m_objects) {
            bucket.keys.insert(key);
            bucket.sizes[key] = static_cast<int64_t>(data.size());
        }
        return bucket.List(request);
    }

    FakeResponse DeleteList(const RecordedRequest& request)
    {
        // Names each requested key as deleted, even one that was not stored. A quiet request gets
        // an empty result instead, since there are no errors to report.
        std::string deleted;
        for (const std::string& key : ElementTexts(request.body, "Key")) {
            m_objects.erase(key);
            deleted += "<Deleted><Key>" + EscapeXmlText(key) + "</Key></Deleted>";
        }
        const bool quiet = request.body.find("<Quiet>true</Quiet>") != std::string::npos;
        return Xml(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DeleteResult>" + (quiet ? "" : deleted) +
                            "</DeleteResult>");
    }

    FakeResponse Part(const RecordedRequest& request, Upload& upload, int number)
    {
        // The number comes from std::atoi, which gives 0 for text that is no number, so that case
        // is refused here as well.
        if (number < 1 || number > 10000)
            return S3Error(400, "InvalidArgument", "Part number must be an integer between 1 and 10000");
        if (!request.hasHeader("x-amz-copy-source")) {
            const std::string etag = ETagOf(request.body);
            upload.parts[number] = {etag, request.body};
            return Stored(200, etag);
        }
        const auto source = m_objects.find(CopySource(request));
        if (source == m_objects.end())
            return S3Error(404, "NoSuchKey", "The specified key does not exist.");
        // A copy, so cutting it to the range leaves the source object whole.
        std::string bytes = source->second;
        const std::string range = request.header("x-amz-copy-source-range");
        if (!range.empty()) {
            unsigned long long first = 0;
            unsigned long long last = 0;
            if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) != 2 || first > last ||
                last >= bytes.size())
                return S3Error(400, "InvalidArgument", "The x-amz-copy-source-range value must be of the form "
                                                       "bytes=first-last where first and last are the zero-based "
                                                       "offsets of the first and last bytes to copy");
            // Both ends of the range are inclusive, hence the + 1: "bytes=0-5242879" copies
            // 5,242,880 bytes. The test above has already ensured that last lies inside the
            // object, so an empty source refuses any range.
            bytes = bytes.substr(first, last - first + 1);
        }
        const std::string etag = ETagOf(bytes);
        upload.parts[number] = {etag, bytes};
        return Xml(200, "<CopyPartResult><LastModified>2026-12-16T10:00:00.000Z</LastModified><ETag>&quot;" + etag +
                            "&quot;</ETag></CopyPartResult>");
    }

    FakeResponse Complete(const RecordedRequest& request, const std::string& uploadId)
    {
        // Answer has already found this id, so the index doesn't create an entry. Each refusal
        // below returns before anything is stored, leaving the upload open with its parts, so a
        // client can correct its list or abort.
        Upload& upload = m_uploads[uploadId];
        const std::vector<std::string> numbers = ElementTexts(request.body, "PartNumber");
        const std::vector<std::string> etags = ElementTexts(request.body, "ETag");
        if (numbers.empty() || numbers.size() != etags.size())
            return S3Error(400, "MalformedXML", "The XML you provided was not well-formed");
        std::string whole;
        int previous = 0;
        for (size_t i = 0; i < numbers.size(); ++i) {
            const int number = std::atoi(numbers[i].c_str());
            std::string etag = etags[i];
            // Clients may send the ETag with its quotes, which arrive here already resolved from
            // "&quot;"; the stored form has none.
            etag.erase(std::remove(etag.begin(), etag.end(), '"'), etag.end());
            const auto part = upload.parts.find(number);
            if (part == upload.parts.end() || part->second.first != etag)
                return S3Error(400, "InvalidPart", "One or more of the specified parts could not be found.");
            // Equal numbers are refused too, so a part listed twice can't be joined twice. Gaps
            // are allowed: 1, 3, 7 is a valid list.
            if (number <= previous)
                return S3Error(400, "InvalidPartOrder", "The list of parts was not in ascending order.");
            // The last listed part is exempt, so an upload of a single part may have any size.
            if (i + 1 < numbers.size() && part->second.second.size() < kLeastPart)
                return S3Error(400, "EntityTooSmall", "Your proposed upload is smaller than the minimum allowed "
                                                      "size");
            previous = number;
            whole += part->second.second;
        }
        m_objects[upload.key] = whole;
        // Copied first because upload refers into the map and is gone after the erase, while the
        // reply still needs the key. Parts that were sent but not listed go with it.
        const std::string key = upload.key;
        m_uploads.erase(uploadId);
        // The ETag ends in the number of parts, such as "-2", so it differs from that of a plain
        // put of the same bytes.
        return Xml(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CompleteMultipartUploadResult><Location>l"
                        "</Location><Bucket>" + m_sBucket + "</Bucket><Key>" + EscapeXmlText(key) +
                            "</Key><ETag>&quot;" + ETagOf(whole) + "-" + std::to_string(numbers.size()) +
                            "&quot;</ETag></CompleteMultipartUploadResult>");
    }

    FakeResponse Answer(const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto query = ParseQuery(request.query);
        const std::string path = Decode(request.path);
        const std::string root = "/" + m_sBucket;
        // Bucket requests are settled in this branch, with or without a trailing slash, so the
        // code after it deals with a key that is not empty.
        if (path == root || path == root + "/") {
            if (request.method == "POST" && query.count("delete") != 0)
                return DeleteList(request);
            if (request.method == "GET" && query.count("location") != 0)
                return Xml(200, "<LocationConstraint/>");
            if (request.method == "GET" && query.count("object-lock") != 0)
                return S3Error(404, "ObjectLockConfigurationNotFoundError",
                               "Object Lock configuration does not exist for this bucket");
            // A GET without a query is a listing, but one with only an unlisted parameter, such as
            // "?acl", goes to Unknown rather than being mistaken for one.
            if (request.method == "GET" && (query.empty() || query.count("prefix") != 0 ||
                                            query.count("list-type") != 0 || query.count("delimiter") != 0 ||
                                            query.count("marker") != 0 || query.count("max-keys") != 0))
                return List(request);
            if (request.method == "HEAD")
                return Text(200, "");
            return Unknown(request);
        }
        // The slash in the comparison matters: for bucket "b" it keeps "/b2/x" from passing as a
        // key of "b".
        if (path.rfind(root + "/", 0) != 0)
            return S3Error(404, "NoSuchBucket", "The specified bucket does not exist");
        const std::string key = path.substr(root.size() + 1);
        if (request.method == "POST" && query.count("uploads") != 0) {
            // The counter only rises, even when setObjects clears the uploads, so a stale id can't
            // meet a newer upload: it gets NoSuchUpload.
            const std::string uploadId = "up" + std::to_string(++m_llUploads);
            m_uploads[uploadId].key = key;
            return Xml(200, "<InitiateMultipartUploadResult><Bucket>" + m_sBucket + "</Bucket><Key>" +
                                EscapeXmlText(key) + "</Key><UploadId>" + uploadId +
                                "</UploadId></InitiateMultipartUploadResult>");
        }
        if (query.count("uploadId") != 0) {
            const std::string uploadId = Decode(query["uploadId"]);
            const auto upload = m_uploads.find(uploadId);
            // The id must belong to the key in the path as well, so a part can't be added through
            // another key's address.
            if (upload == m_uploads.end() || upload->second.key != key)
                return S3Error(404, "NoSuchUpload", "The specified upload does not exist.");
            if (request.method == "PUT" && query.count("partNumber") != 0)
                return Part(request, upload->second, std::atoi(query["partNumber"].c_str()));
            if (request.method == "POST")
                return Complete(request, uploadId);
            if (request.method == "DELETE") {
                m_uploads.erase(upload);
                return Text(204, "");
            }
            return Unknown(request);
        }
        // Must stand before the plain methods. A PUT with a query such as "?tagging" would
        // otherwise overwrite the object with the body of that request.
        if (!query.empty())
            return Unknown(request);
        // Must be tested before the plain PUT below, which would store the request's own body in
        // place of the source's bytes.
        if (request.method == "PUT" && request.hasHeader("x-amz-copy-source")) {
            const auto source = m_objects.find(CopySource(request));
            if (source == m_objects.end())
                return S3Error(404, "NoSuchKey", "The specified key does not exist.");
            const std::string bytes = source->second;
            m_objects[key] = bytes;
            return Xml(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CopyObjectResult><LastModified>"
                            "2026-12-16T10:00:00.000Z</LastModified><ETag>&quot;" + ETagOf(bytes) +
                                "&quot;</ETag></CopyObjectResult>");
        }
        if (request.method == "PUT") {
            m_objects[key] = request.body;
            return Stored(200, ETagOf(request.body));
        }
        // Answers 204 whether or not the key existed, as S3 does, so deleting twice is no error.
        if (request.method == "DELETE") {
            m_objects.erase(key);
            return Text(204, "");
        }
        if (request.method == "GET" || request.method == "HEAD") {
            const auto found = m_objects.find(key);
            if (found == m_objects.end())
                return request.method == "HEAD" ? Text(404, "")
                                                : S3Error(404, "NoSuchKey", "The specified key does not exist.");
            return Stored(200, ETagOf(found->second), found->second);
        }
        return Unknown(request);
    }

    std::string m_sBucket;
    std::mutex m_mutex;  // guards what follows
    Objects m_objects;
    std::map<std::string, Upload> m_uploads;  // by upload id
    long long m_llUploads = 0;
    std::vector<std::string> m_unknown;
    FakeHttpServer m_server;  // last: its handler reads the members above
};

}  // namespace dzrf_test
