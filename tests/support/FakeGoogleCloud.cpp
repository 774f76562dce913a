#include "support/FakeGoogleCloud.h"

#include "support/FakeServiceReplies.h"
#include "support/FakeServiceTools.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <cctype>

namespace dzrf_test {

namespace {

constexpr const char* kJoseHeader = "{\"alg\":\"RS256\",\"typ\":\"JWT\"}";
constexpr const char* kAudience = "https://www.googleapis.com/oauth2/v3/token";
constexpr const char* kGrantType = "urn:ietf:params:oauth:grant-type:jwt-bearer";
constexpr const char* kLastModified = "Tue, 14 Nov 2023 22:13:20 GMT";

std::map<std::string, std::string> FormFields(const std::string& body)
{
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= body.size()) {
        const size_t end = std::min(body.find('&', start), body.size());
        const std::string piece = body.substr(start, end - start);
        const size_t equals = piece.find('=');
        if (equals != std::string::npos)
            fields[PercentDecode(piece.substr(0, equals), true)] = PercentDecode(piece.substr(equals + 1), true);
        start = end + 1;
    }
    return fields;
}

FakeResponse XmlError(int status, const std::string& code, const std::string& message)
{
    return FakeResponse{status,
                        {{"Content-Type", "application/xml; charset=UTF-8"}},
                        "<?xml version='1.0' encoding='UTF-8'?><Error><Code>" + code + "</Code><Message>" + message +
                            "</Message></Error>"};
}

FakeResponse JsonError(int status, const std::string& message)
{
    const nlohmann::json detail = {{"message", message}, {"domain", "global"}};
    const nlohmann::json body = {
        {"error", {{"code", status}, {"message", message}, {"errors", nlohmann::json::array({detail})}}}};
    return FakeResponse{status, {{"Content-Type", "application/json; charset=UTF-8"}}, body.dump()};
}

FakeResponse Json(const nlohmann::json& body)
{
    return FakeResponse{200, {{"Content-Type", "application/json; charset=UTF-8"}}, body.dump()};
}

std::string DefaultAcl()
{
    return "<?xml version='1.0' encoding='UTF-8'?><AccessControlList><Owner><ID>00b4903a97</ID></Owner><Entries>"
           "<Entry><Scope type=\"UserById\"><ID>00b4903a97</ID></Scope><Permission>FULL_CONTROL</Permission></Entry>"
           "</Entries></AccessControlList>";
}

std::string XmlText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The user metadata and storage class an object write names in its x-goog- headers.
void TakeObjectHeaders(const RecordedRequest& request, FakeGoogleCloud::StoredObject& object)
{
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.rfind("x-goog-meta-", 0) == 0)
            object.metadata[lower.substr(12)] = value;
        else if (lower == "x-goog-storage-class")
            object.storageClass = value;
    }
}

bool IsListingQuery(const std::string& query)
{
    if (query.empty())
        return true;
    const std::map<std::string, std::string> parameters = QueryParameters(query);
    for (const char* name : {"prefix", "delimiter", "marker", "max-keys"})
        if (parameters.count(name) != 0)
            return true;
    return false;
}

// The text of the first element called name in an XML text, "" when it has none.
std::string ElementText(const std::string& xml, const std::string& name)
{
    const size_t open = xml.find("<" + name + ">");
    if (open == std::string::npos)
        return {};
    const size_t start = open + name.size() + 2;
    const size_t close = xml.find("</" + name + ">", start);
    return close == std::string::npos ? std::string() : xml.substr(start, close - start);
}

std::string Md5Base64(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return Base64Text(std::string(reinterpret_cast<const char*>(digest), length));
}

// A request that names its body's MD5 must name the right one.
bool DigestHolds(const RecordedRequest& request)
{
    return !request.hasHeader("Content-MD5") || request.header("Content-MD5") == Md5Base64(request.body);
}

std::string ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    case 412: return "Precondition Failed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

const GoogleServiceKeys& ServiceAccountKeys()
{
    static TempDir folder;
    static const GoogleServiceKeys keys = [] {
        GoogleServiceKeys made;
        made.folder = folder.path();
        const std::string key = folder.file("service.pem");
        made.publicKeyFile = folder.file("service.pub");
        made.p12File = folder.file("service.p12");
        made.p12Password = "notasecret";
        RunOrThrow("openssl genrsa -out " + key + " 2048");
        RunOrThrow("openssl rsa -in " + key + " -pubout -out " + made.publicKeyFile);
        RunOrThrow("openssl req -x509 -key " + key + " -out " + folder.file("service.crt") +
                   " -subj /CN=dzrf-gcs-test -days 2");
        RunOrThrow("openssl pkcs12 -export -inkey " + key + " -in " + folder.file("service.crt") + " -out " +
                   made.p12File + " -passout pass:" + made.p12Password);
        made.pemKey = ReadWholeFile(key);
        return made;
    }();
    return keys;
}

namespace {

// One authority and one certificate for every fake of the process: making keys is slow.
struct GoogleCertificates {
    TestCertificates authority;
    ServerCertificate certificate = authority.issue("gcs", {"googleapis.com", "*.googleapis.com", "127.0.0.1"});
};

const GoogleCertificates& Certificates()
{
    static const GoogleCertificates certificates;
    return certificates;
}

}  // namespace

FakeGoogleCloud::FakeGoogleCloud()
    : m_https(Certificates().certificate.certFile, Certificates().certificate.keyFile),
      m_bundle("DZRF_CA_BUNDLE", Certificates().authority.caFile()),
      m_connectTo("DZRF_CONNECT_TO", ":80:127.0.0.1:" + std::to_string(m_http.port()) + ",::127.0.0.1:" +
                                         std::to_string(m_https.port()))
{
    m_https.onDefault([this](const RecordedRequest& request) { return Serve(request, true); });
    m_http.onDefault([this](const RecordedRequest& request) { return Serve(request, false); });
}

FakeGoogleCloud::~FakeGoogleCloud()
{
    // The servers must stop calling back before the state goes.
    m_https.onDefault(nullptr);
    m_http.onDefault(nullptr);
}

void FakeGoogleCloud::addHmacKey(const std::string& id, const std::string& secret)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hmacKeys[id] = secret;
}

void FakeGoogleCloud::addServiceAccount(const std::string& email, const std::string& publicKeyFile)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serviceAccounts[email] = publicKeyFile;
}

void FakeGoogleCloud::setSignsGoogHeaders(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignsGoogHeaders = on;
}

void FakeGoogleCloud::setTokenLifetime(int seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iTokenLifetime = seconds;
}

void FakeGoogleCloud::revokeTokens()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tokens.clear();
}

void FakeGoogleCloud::setTokenReply(std::optional<FakeResponse> reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tokenReply = std::move(reply);
}

void FakeGoogleCloud::setTokenRepliesInPieces(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bTokensInPieces = on;
}

void FakeGoogleCloud::addBucket(const std::string& bucket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buckets[bucket];
    m_bucketInfo[bucket];
}

bool FakeGoogleCloud::hasBucket(const std::string& bucket) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buckets.count(bucket) != 0;
}

FakeGoogleCloud::BucketInfo FakeGoogleCloud::bucketInfo(const std::string& bucket) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bucketInfo.at(bucket);
}

void FakeGoogleCloud::setListPageSize(size_t entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listPageSize = entries;
}

void FakeGoogleCloud::setNextMarkers(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bNextMarkers = on;
}

void FakeGoogleCloud::setListingFailsAt(size_t page)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listingFailsAt = page;
}

bool FakeGoogleCloud::hasObject(const std::string& bucket, const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_buckets.find(bucket);
    return found != m_buckets.end() && found->second.count(key) != 0;
}

FakeGoogleCloud::StoredObject FakeGoogleCloud::object(const std::string& bucket, const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buckets.at(bucket).at(key);
}

std::vector<std::string> FakeGoogleCloud::objectNames(const std::string& bucket) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& entry : m_buckets.at(bucket))
        names.push_back(entry.first);
    return names;
}

void FakeGoogleCloud::putObject(const std::string& bucket, const std::string& key, const StoredObject& object)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buckets[bucket][key] = object;
}

std::string FakeGoogleCloud::bucketProperty(const std::string& bucket, const std::string& property) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_bucketProperties.find(bucket);
    if (found == m_bucketProperties.end())
        return {};
    const auto value = found->second.find(property);
    return value == found->second.end() ? std::string() : value->second;
}

void FakeGoogleCloud::setBucketProperty(const std::string& bucket, const std::string& property,
                                        const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bucketProperties[bucket][property] = value;
}

void FakeGoogleCloud::setRetentionPolicy(const std::string& bucket, const std::string& json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_retention[bucket] = json;
}

void FakeGoogleCloud::setRewriteCalls(int calls)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iRewriteCalls = calls;
    m_iRewritesSeen = 0;
}

void FakeGoogleCloud::setRefuseOwnerInAcl(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRefuseOwner = on;
}

std::string FakeGoogleCloud::retentionPolicy(const std::string& bucket) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_retention.find(bucket);
    return found == m_retention.end() ? std::string() : found->second;
}

void FakeGoogleCloud::scriptBatchPart(const std::string& name, BatchPartScript script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_batchScripts[name] = script;
}

void FakeGoogleCloud::refuseDelete(const std::string& bucket, const std::string& key, bool refused)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (refused)
        m_refusedDeletes.emplace(bucket, key);
    else
        m_refusedDeletes.erase({bucket, key});
}

std::vector<std::vector<std::string>> FakeGoogleCloud::batches() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_batches;
}

void FakeGoogleCloud::setUploadFinalStatus(int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iUploadFinalStatus = status;
}

size_t FakeGoogleCloud::openUploadSessions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t open = 0;
    for (const auto& entry : m_uploads)
        open += entry.second.done ? 0 : 1;
    return open;
}

std::vector<FakeGoogleCloud::Grant> FakeGoogleCloud::grants() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_grants;
}

std::vector<RecordedRequest> FakeGoogleCloud::requests() const
{
    std::vector<RecordedRequest> all = m_https.requests();
    for (RecordedRequest& request : m_http.requests())
        all.push_back(std::move(request));
    return all;
}

std::vector<RecordedRequest> FakeGoogleCloud::storageRequests() const
{
    std::vector<RecordedRequest> storage;
    for (RecordedRequest& request : requests())
        if (request.path != "/oauth2/v3/token")
            storage.push_back(std::move(request));
    return storage;
}

void FakeGoogleCloud::clearRequests()
{
    m_https.clearRequests();
    m_http.clearRequests();
}

FakeResponse FakeGoogleCloud::Serve(const RecordedRequest& request, bool tls)
{
    if (request.path == "/oauth2/v3/token")
        return ServeToken(request, tls);
    if (request.path == "/batch/storage/v1")
        return ServeBatch(request);
    if (request.path.rfind("/storage/v1/", 0) == 0 || request.path.rfind("/upload/storage/v1/", 0) == 0)
        return ServeJson(request);
    return ServeXml(request);
}

FakeResponse FakeGoogleCloud::ServeToken(const RecordedRequest& request, bool tls)
{
    auto refuse = [](const std::string& error, const std::string& description) {
        nlohmann::json body = {{"error", error}, {"error_description", description}};
        return FakeResponse{400, {{"Content-Type", "application/json; charset=utf-8"}}, body.dump()};
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tokenReply)
            return *m_tokenReply;
    }
    if (!tls || request.method != "POST")
        return refuse("invalid_request", "The token endpoint takes a POST over HTTPS.");
    if (request.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
        return refuse("invalid_request", "Form content expected.");
    if (request.hasHeader("Authorization"))
        return refuse("invalid_request", "A JWT grant carries no authorization header.");
    const std::map<std::string, std::string> fields = FormFields(request.body);
    const auto grant = fields.find("grant_type");
    const auto assertion = fields.find("assertion");
    if (grant == fields.end() || grant->second != kGrantType || assertion == fields.end())
        return refuse("unsupported_grant_type", "Invalid grant_type.");

    const std::string& jwt = assertion->second;
    const size_t first = jwt.find('.');
    const size_t second = jwt.find('.', first == std::string::npos ? 0 : first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return refuse("invalid_grant", "Malformed JWT.");
    if (Base64Bytes(jwt.substr(0, first)) != kJoseHeader)
        return refuse("invalid_grant", "Unexpected JOSE header.");
    Grant taken;
    taken.host = RequestHost(request);
    taken.jwt = jwt;
    taken.claimsText = Base64Bytes(jwt.substr(first + 1, second - first - 1));
    const nlohmann::json claims = nlohmann::json::parse(taken.claimsText, nullptr, false);
    if (claims.is_discarded() || !claims.is_object() || !claims.contains("iss") || !claims["iss"].is_string())
        return refuse("invalid_grant", "Malformed claim set.");
    std::string keyFile;
    int lifetime = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto account = m_serviceAccounts.find(claims["iss"].get<std::string>());
        if (account == m_serviceAccounts.end())
            return refuse("invalid_grant", "Unknown service account.");
        keyFile = account->second;
        lifetime = m_iTokenLifetime;
    }
    if (!VerifiesRsaSha256(keyFile, jwt.substr(0, second), Base64Bytes(jwt.substr(second + 1))))
        return refuse("invalid_grant", "Invalid JWT Signature.");
    if (claims.value("aud", "") != kAudience)
        return refuse("invalid_grant", "Invalid audience.");
    taken.scope = claims.value("scope", "");

    std::lock_guard<std::mutex> lock(m_mutex);
    taken.token = "ya29.fake-" + std::to_string(m_grants.size() + 1);
    m_tokens[taken.token] = taken.scope;
    m_grants.push_back(taken);
    nlohmann::json body = {{"access_token", taken.token}, {"token_type", "Bearer"}};
    if (lifetime >= 0)
        body["expires_in"] = lifetime;
    FakeResponse reply = Json(body);
    if (m_bTokensInPieces)
        reply.pauseAfter = reply.body.find(taken.token) + taken.token.size() / 2;
    return reply;
}

std::string FakeGoogleCloud::StringToSign(const RecordedRequest& request) const
{
    std::string toSign = request.method + "\n" + request.header("Content-MD5") + "\n" + request.header("Content-Type") +
                         "\n" + request.header("Date") + "\n";
    // Extension headers: "name:value" lines of the x-goog- headers, by name.
    std::map<std::string, std::string> extensions;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.rfind("x-goog-", 0) == 0)
            extensions[lower] = value;
    }
    std::string block;
    for (const auto& [name, value] : extensions)
        block += name + ":" + value + "\n";
    if (m_bSignsGoogHeaders || extensions.count("x-goog-project-id") != 0)
        toSign += block;
    toSign += request.path;
    const std::string& query = request.query;
    bool listing = false;
    for (const char* parameter : {"prefix=", "delimiter=", "marker=", "max-keys="})
        listing = listing || query.find(parameter) != std::string::npos;
    if (!query.empty() && !listing)
        toSign += "?" + query;
    return toSign;
}

FakeResponse FakeGoogleCloud::Authenticate(const RecordedRequest& request, bool json)
{
    const std::string authorization = request.header("Authorization");
    auto fail = [json](int status, const std::string& code, const std::string& message) {
        return json ? JsonError(status, message) : XmlError(status, code, message);
    };
    std::lock_guard<std::mutex> lock(m_mutex);
    if (authorization.rfind("Bearer ", 0) == 0) {
        if (m_tokens.count(authorization.substr(7)) == 0)
            return fail(401, "AuthenticationRequired", "Invalid Credentials");
        return FakeResponse{0, {}, ""};
    }
    if (!json && authorization.rfind("AWS ", 0) == 0) {
        const std::string credential = authorization.substr(4);
        const size_t colon = credential.rfind(':');
        const auto key = m_hmacKeys.find(credential.substr(0, colon));
        if (colon == std::string::npos || key == m_hmacKeys.end())
            return fail(403, "InvalidAccessKeyId", "The access key you provided does not exist.");
        const std::string toSign = StringToSign(request);
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(EVP_sha1(), key->second.data(), static_cast<int>(key->second.size()),
             reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac, &length);
        if (Base64Text(std::string(reinterpret_cast<const char*>(mac), length)) != credential.substr(colon + 1))
            return fail(403, "SignatureDoesNotMatch", "The request signature we calculated does not match.");
        return FakeResponse{0, {}, ""};
    }
    return fail(401, "AuthenticationRequired", "Anonymous caller does not have access.");
}

FakeResponse FakeGoogleCloud::ServeJson(const RecordedRequest& request)
{
    FakeResponse refused = Authenticate(request, true);
    if (refused.status != 0)
        return refused;
    const bool upload = request.path.rfind("/upload/", 0) == 0;
    std::vector<std::string> parts;
    size_t start = std::string(upload ? "/upload/storage/v1/" : "/storage/v1/").size();
    while (start <= request.path.size()) {
        const size_t end = std::min(request.path.find('/', start), request.path.size());
        parts.push_back(PercentDecode(request.path.substr(start, end - start)));
        start = end + 1;
    }
    const std::map<std::string, std::string> parameters = QueryParameters(request.query);
    std::lock_guard<std::mutex> lock(m_mutex);
    // upload/storage/v1/b/{bucket}/o?uploadType=resumable&name={object}[&upload_id={id}]
    if (upload) {
        if (parts.size() != 3 || parts[0] != "b" || parts[2] != "o" || parameters.count("uploadType") == 0 ||
            parameters.at("uploadType") != "resumable")
            return JsonError(400, "Invalid upload request");
        const auto session = parameters.find("upload_id");
        if (session != parameters.end() && request.method == "PUT")
            return ContinueUpload(request, session->second, true);
        if (session != parameters.end() && request.method == "DELETE")
            return CancelUpload(session->second, true);
        const auto name = parameters.find("name");
        if (request.method != "POST" || session != parameters.end() || name == parameters.end())
            return JsonError(400, "Invalid upload request");
        if (m_buckets.count(parts[1]) == 0)
            return JsonError(404, "The specified bucket does not exist.");
        return OpenUpload(request, parts[1], name->second,
                          "https://storage.googleapis.com" + request.path + "?" + request.query);
    }
    if (parts.size() >= 2 && parts[0] == "b" && m_buckets.count(parts[1]) != 0 &&
        ((request.method == "PATCH" && parts.size() == 2) ||
         (request.method == "POST" && parts.size() == 3 && parts[2] == "lockRetentionPolicy")))
        return ServeRetention(request, parts[1], request.method == "POST");
    // b/{bucket}?fields=retentionPolicy
    if (request.method == "GET" && parts.size() == 2 && parts[0] == "b") {
        if (m_buckets.count(parts[1]) == 0)
            return JsonError(404, "The specified bucket does not exist.");
        const auto policy = m_retention.find(parts[1]);
        if (policy == m_retention.end() || policy->second.empty())
            return Json(nlohmann::json::object());
        return Json({{"retentionPolicy", nlohmann::json::parse(policy->second)}});
    }
    // b/{bucket}/o/{object}/rewriteTo/b/{bucket}/o/{object}
    if (request.method == "POST" && parts.size() == 9 && parts[0] == "b" && parts[2] == "o" &&
        parts[4] == "rewriteTo" && parts[5] == "b" && parts[7] == "o") {
        const auto bucket = m_buckets.find(parts[1]);
        if (bucket == m_buckets.end() || bucket->second.count(parts[3]) == 0 || m_buckets.count(parts[6]) == 0)
            return JsonError(404, "No such object: " + parts[1] + "/" + parts[3]);
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return JsonError(400, "Parse Error");
        StoredObject copy = bucket->second.at(parts[3]);
        if (body.contains("storageClass"))
            copy.storageClass = body["storageClass"].get<std::string>();
        if (copy.storageClass.empty())
            return JsonError(400, "Invalid storage class");
        nlohmann::json reply = {{"kind", "storage#rewriteResponse"},
                                {"totalBytesRewritten", std::to_string(copy.data.size())},
                                {"objectSize", std::to_string(copy.data.size())}};
        if (++m_iRewritesSeen < m_iRewriteCalls) {
            reply["done"] = false;
            reply["rewriteToken"] = "continue/" + std::to_string(m_iRewritesSeen) + "+=";
            return Json(reply);
        }
        m_iRewritesSeen = 0;
        reply["done"] = true;
        reply["resource"] = {{"bucket", parts[6]}, {"name", parts[8]}, {"storageClass", copy.storageClass}};
        m_buckets[parts[6]][parts[8]] = copy;
        return Json(reply);
    }
    return JsonError(404, "Not Found");
}

FakeResponse FakeGoogleCloud::ServeXml(const RecordedRequest& request)
{
    FakeResponse refused = Authenticate(request, false);
    if (refused.status != 0)
        return refused;
    if (request.path == "/") {
        if (request.method != "GET")
            return XmlError(405, "MethodNotAllowed", "The method is not allowed for the service.");
        std::lock_guard<std::mutex> lock(m_mutex);
        return ServeBucketList();
    }
    const size_t slash = request.path.find('/', 1);
    const std::string bucketName = PercentDecode(request.path.substr(1, slash == std::string::npos ? std::string::npos
                                                                                                    : slash - 1));
    const std::string key = slash == std::string::npos ? std::string() : PercentDecode(request.path.substr(slash + 1));
    const std::string& property = request.query;
    const std::string& method = request.method;
    const std::map<std::string, std::string> parameters = QueryParameters(request.query);

    std::lock_guard<std::mutex> lock(m_mutex);
    if (key.empty() && method == "PUT" && property.empty())
        return CreateBucket(request, bucketName);
    const auto bucket = m_buckets.find(bucketName);
    if (bucket == m_buckets.end())
        return XmlError(404, "NoSuchBucket", "The specified bucket does not exist.");
    auto& objects = bucket->second;
    const bool refuseOwner = m_bRefuseOwner && property == "acl" && request.body.find("<Owner>") != std::string::npos;

    // Resumable uploads: opened on the object, then addressed by their id.
    if (!key.empty() && method == "POST" && request.header("x-goog-resumable") == "start")
        return OpenUpload(request, bucketName, key, "https://storage.googleapis.com" + request.path + "?");
    const auto session = parameters.find("upload_id");
    if (session != parameters.end() && method == "PUT")
        return ContinueUpload(request, session->second, false);
    if (session != parameters.end() && method == "DELETE")
        return CancelUpload(session->second, false);

    if (key.empty()) {
        if (method == "PUT") {
            if (refuseOwner)
                return XmlError(400, "InvalidArgument", "Invalid argument.");
            m_bucketProperties[bucketName][property] = request.body;
            return FakeResponse{200, {}, ""};
        }
        if (method == "DELETE") {
            if (!objects.empty())
                return XmlError(409, "BucketNotEmpty", "The bucket you tried to delete is not empty.");
            m_buckets.erase(bucket);
            m_bucketInfo.erase(bucketName);
            return FakeResponse{204, {}, ""};
        }
        if (method == "HEAD")
            return FakeResponse{200,
                                {{"Content-Type", "application/xml"},
                                 {"x-goog-metageneration", std::to_string(m_bucketInfo[bucketName].metageneration)}},
                                ""};
        if (method != "GET")
            return XmlError(405, "MethodNotAllowed", "The method is not allowed for the bucket.");
        if (IsListingQuery(property))
            return ServeListing(request, bucketName);
        const auto stored = m_bucketProperties[bucketName].find(property);
        if (stored != m_bucketProperties[bucketName].end())
            return FakeResponse{200, {{"Content-Type", "application/xml"}}, stored->second};
        const std::string declaration = "<?xml version='1.0' encoding='UTF-8'?>";
        const BucketInfo& info = m_bucketInfo[bucketName];
        const std::string value = property == "acl"            ? DefaultAcl()
                                  : property == "storageClass" ? declaration + "<StorageClass>" + info.storageClass +
                                                                     "</StorageClass>"
                                  : property == "location"     ? declaration + "<LocationConstraint>" + info.location +
                                                                     "</LocationConstraint>"
                                                               : declaration + "<" + property + "/>";
        return FakeResponse{200, {{"Content-Type", "application/xml"}}, value};
    }

    const auto found = objects.find(key);
    if (!property.empty()) {
        if (found == objects.end())
            return XmlError(404, "NoSuchKey", "The specified key does not exist.");
        if (method == "PUT") {
            if (refuseOwner)
                return XmlError(400, "InvalidArgument", "Invalid argument.");
            found->second.subResources[property] = request.body;
            return FakeResponse{200, {}, ""};
        }
        const auto stored = found->second.subResources.find(property);
        return FakeResponse{200,
                            {{"Content-Type", "application/xml"}},
                            stored != found->second.subResources.end() ? stored->second : DefaultAcl()};
    }
    if (method == "PUT") {
        StoredObject stored;
        const std::string source = request.header("x-goog-copy-source");
        if (!source.empty()) {
            const size_t sourceSlash = source.find('/', 1);
            const std::string sourceBucket = PercentDecode(source.substr(1, sourceSlash - 1));
            const std::string sourceKey = PercentDecode(source.substr(sourceSlash + 1));
            const auto from = m_buckets.find(sourceBucket);
            if (from == m_buckets.end() || from->second.count(sourceKey) == 0)
                return XmlError(404, "NoSuchKey", "The specified key does not exist.");
            stored.data = from->second.at(sourceKey).data;
            stored.contentType = from->second.at(sourceKey).contentType;
        } else {
            stored.data = request.body;
            stored.contentType = request.header("Content-Type");
        }
        TakeObjectHeaders(request, stored);
        objects[key] = stored;
        const std::string etag = "\"" + Md5Hex(stored.data) + "\"";
        if (!source.empty())
            return FakeResponse{200, {{"ETag", etag}},
                                "<?xml version='1.0' encoding='UTF-8'?><CopyObjectResult><LastModified>"
                                "2023-11-14T22:13:20.000Z</LastModified><ETag>" + etag + "</ETag></CopyObjectResult>"};
        return FakeResponse{200, {{"ETag", etag}}, ""};
    }
    if (method == "DELETE" && m_refusedDeletes.count({bucketName, key}) != 0)
        return XmlError(403, "AccessDenied", "Access denied.");
    if (found == objects.end())
        return XmlError(404, "NoSuchKey", "The specified key does not exist.");
    if (method == "DELETE") {
        objects.erase(found);
        return FakeResponse{204, {}, ""};
    }
    if (method == "GET" || method == "HEAD") {
        const StoredObject& stored = found->second;
        FakeResponse response{200,
                              {{"ETag", "\"" + Md5Hex(stored.data) + "\""},
                               {"Last-Modified", kLastModified},
                               {"x-goog-storage-class", stored.storageClass},
                               {"x-goog-generation", "1700000000000001"},
                               {"x-goog-metageneration", "1"},
                               {"x-goog-stored-content-length", std::to_string(stored.data.size())}},
                              stored.data};
        // A ranged read is answered 206 (the server cuts the range out of the body).
        if (method == "GET" && request.hasHeader("Range"))
            response.status = 206;
        if (!stored.contentType.empty())
            response.headers.emplace_back("Content-Type", stored.contentType);
        for (const auto& [name, value] : stored.metadata)
            response.headers.emplace_back("x-goog-meta-" + name, value);
        return response;
    }
    return XmlError(405, "MethodNotAllowed", "The method is not allowed.");
}

std::string FakeGoogleCloud::TokenScope(const RecordedRequest& request) const
{
    const std::string authorization = request.header("Authorization");
    if (authorization.rfind("Bearer ", 0) != 0)
        return {};
    const auto found = m_tokens.find(authorization.substr(7));
    return found == m_tokens.end() ? std::string() : found->second;
}

FakeResponse FakeGoogleCloud::ServeRetention(const RecordedRequest& request, const std::string& bucket, bool lockCall)
{
    // Bucket metadata changes take a full-control token.
    const std::string scope = TokenScope(request);
    if (scope.size() < 13 || scope.compare(scope.size() - 13, 13, ".full_control") != 0)
        return JsonError(403, "Insufficient Permission");
    if (!DigestHolds(request))
        return JsonError(400, "Provided MD5 hash does not match the content.");
    BucketInfo& info = m_bucketInfo[bucket];
    const std::string& stored = m_retention[bucket];
    nlohmann::json policy = stored.empty() ? nlohmann::json::object() : nlohmann::json::parse(stored);
    auto period = [](const nlohmann::json& value) {
        return value.is_string() ? std::stoull(value.get<std::string>()) : value.get<uint64_t>();
    };
    const bool locked = policy.value("isLocked", false);
    if (lockCall) {
        const std::map<std::string, std::string> parameters = QueryParameters(request.query);
        const auto match = parameters.find("ifMetagenerationMatch");
        if (match == parameters.end() || match->second != std::to_string(info.metageneration))
            return JsonError(412, "Precondition Failed");
        if (!policy.contains("retentionPeriod"))
            return JsonError(400, "The bucket has no retention policy to lock.");
        policy["isLocked"] = true;
    } else {
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.contains("retentionPolicy") ||
            !body["retentionPolicy"].contains("retentionPeriod"))
            return JsonError(400, "Parse Error");
        const nlohmann::json& wanted = body["retentionPolicy"]["retentionPeriod"];
        if (locked && policy.contains("retentionPeriod") && period(wanted) < period(policy["retentionPeriod"]))
            return JsonError(403, "Cannot reduce retention duration of a locked Retention Policy.");
        policy["retentionPeriod"] = wanted;
        policy["effectiveTime"] = "2023-11-14T22:13:20.000Z";
    }
    ++info.metageneration;
    m_retention[bucket] = policy.dump();
    return Json({{"kind", "storage#bucket"},
                  {"metageneration", std::to_string(info.metageneration)},
                  {"retentionPolicy", policy}});
}

FakeResponse FakeGoogleCloud::ServeListing(const RecordedRequest& request, const std::string& bucket)
{
    if (m_listingFailsAt != 0 && --m_listingFailsAt == 0)
        return XmlError(403, "AccessDenied", "Access denied.");
    const std::map<std::string, std::string> parameters = QueryParameters(request.query);
    auto parameter = [&parameters](const char* name) {
        const auto found = parameters.find(name);
        return found == parameters.end() ? std::string() : found->second;
    };
    const std::string prefix = parameter("prefix");
    const std::string delimiter = parameter("delimiter");
    const std::string marker = parameter("marker");
    size_t maxKeys = m_listPageSize;
    if (!parameter("max-keys").empty())
        maxKeys = std::min(maxKeys, static_cast<size_t>(std::stoul(parameter("max-keys"))));

    // Entries in key order after the marker; the keys under a common prefix roll up into it, and
    // a prefix that is the marker itself (or before it) is done.
    std::string contents;
    std::string prefixes;
    std::string last;
    size_t count = 0;
    bool truncated = false;
    for (const auto& [key, object] : m_buckets[bucket]) {
        if (key <= marker || key.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string rolledUp;
        if (!delimiter.empty()) {
            const size_t at = key.find(delimiter, prefix.size());
            if (at != std::string::npos)
                rolledUp = key.substr(0, at + delimiter.size());
        }
        if (!rolledUp.empty() && (rolledUp <= marker || rolledUp == last))
            continue;
        if (count == maxKeys) {
            truncated = true;
            break;
        }
        ++count;
        if (!rolledUp.empty()) {
            prefixes += "<CommonPrefixes><Prefix>" + XmlText(rolledUp) + "</Prefix></CommonPrefixes>";
            last = rolledUp;
            continue;
        }
        contents += "<Contents><Key>" + XmlText(key) +
                    "</Key><Generation>1700000000000001</Generation><MetaGeneration>1</MetaGeneration>"
                    "<LastModified>2023-11-14T22:13:20.000Z</LastModified><ETag>\"" +
                    Md5Hex(object.data) + "\"</ETag><Size>" + std::to_string(object.data.size()) +
                    "</Size><Owner><ID>00b4903a97</ID></Owner></Contents>";
        last = key;
    }
    std::string body = "<?xml version='1.0' encoding='UTF-8'?><ListBucketResult "
                       "xmlns='http://doc.s3.amazonaws.com/2006-03-01'><Name>" +
                       XmlText(bucket) + "</Name><Prefix>" + XmlText(prefix) + "</Prefix><Marker>" + XmlText(marker) +
                       "</Marker>";
    if (truncated && m_bNextMarkers)
        body += "<NextMarker>" + XmlText(last) + "</NextMarker>";
    body += std::string("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>" + contents + prefixes +
            "</ListBucketResult>";
    return FakeResponse{200, {{"Content-Type", "application/xml; charset=UTF-8"}}, body};
}

FakeResponse FakeGoogleCloud::ServeBucketList()
{
    std::string body = "<?xml version='1.0' encoding='UTF-8'?><ListAllMyBucketsResult "
                       "xmlns='http://doc.s3.amazonaws.com/2006-03-01'><Owner><ID>00b4903a97</ID></Owner><Buckets>";
    for (const auto& entry : m_buckets)
        body += "<Bucket><Name>" + XmlText(entry.first) +
                "</Name><CreationDate>2023-11-14T22:13:20.000Z</CreationDate></Bucket>";
    body += "</Buckets></ListAllMyBucketsResult>";
    return FakeResponse{200, {{"Content-Type", "application/xml; charset=UTF-8"}}, body};
}

FakeResponse FakeGoogleCloud::CreateBucket(const RecordedRequest& request, const std::string& bucket)
{
    if (m_buckets.count(bucket) != 0)
        return XmlError(409, "BucketAlreadyOwnedByYou", "Your previous request to create the named bucket succeeded.");
    BucketInfo info;
    if (!request.body.empty()) {
        if (request.body.rfind("<CreateBucketConfiguration>", 0) != 0)
            return XmlError(400, "MalformedXML", "The XML you provided was not well-formed.");
        const std::string storageClass = ElementText(request.body, "StorageClass");
        static const std::vector<std::string> known = {"STANDARD", "NEARLINE", "COLDLINE", "ARCHIVE", "MULTI_REGIONAL",
                                                       "REGIONAL", "DURABLE_REDUCED_AVAILABILITY"};
        if (!storageClass.empty() && std::find(known.begin(), known.end(), storageClass) == known.end())
            return XmlError(400, "InvalidStorageClass", "The storage class you specified is not valid.");
        if (!storageClass.empty())
            info.storageClass = storageClass;
        const std::string location = ElementText(request.body, "LocationConstraint");
        if (!location.empty())
            info.location = location;
    }
    m_buckets[bucket];
    m_bucketInfo[bucket] = info;
    const std::string retention = request.header("x-goog-bucket-retention-period");
    if (!retention.empty())
        m_retention[bucket] = nlohmann::json({{"retentionPeriod", retention},
                                              {"effectiveTime", "2023-11-14T22:13:20.000Z"}}).dump();
    return FakeResponse{200, {}, ""};
}

FakeResponse FakeGoogleCloud::OpenUpload(const RecordedRequest& request, const std::string& bucket,
                                         const std::string& key, const std::string& location)
{
    UploadSession session;
    session.bucket = bucket;
    session.key = key;
    session.object.contentType = request.header("Content-Type");
    TakeObjectHeaders(request, session.object);
    const std::string id = "ADPycdv-fake_" + std::to_string(++m_iUploadsOpened);
    m_uploads[id] = session;
    const bool json = request.path.rfind("/upload/", 0) == 0;
    return FakeResponse{json ? 200 : 201,
                        {{"Location", location + (location.back() == '?' ? "" : "&") + "upload_id=" + id}},
                        ""};
}

FakeResponse FakeGoogleCloud::ContinueUpload(const RecordedRequest& request, const std::string& id, bool json)
{
    auto refuse = [json](int status, const std::string& message) {
        return json ? JsonError(status, message) : XmlError(status, "InvalidArgument", message);
    };
    const auto found = m_uploads.find(id);
    if (found == m_uploads.end())
        return json ? JsonError(404, "No such upload.") : XmlError(404, "NoSuchUpload", "No such upload.");
    UploadSession& session = found->second;
    std::string& data = session.object.data;
    if (!session.done) {
        // "bytes S-E/T", "bytes S-E/*" or "bytes */T"
        const std::string range = request.header("Content-Range");
        const size_t slash = range.find('/');
        if (range.rfind("bytes ", 0) != 0 || slash == std::string::npos)
            return refuse(400, "Invalid Content-Range.");
        const std::string span = range.substr(6, slash - 6);
        const std::string total = range.substr(slash + 1);
        if (span != "*") {
            const size_t dash = span.find('-');
            if (dash == std::string::npos)
                return refuse(400, "Invalid Content-Range.");
            const uint64_t first = std::stoull(span.substr(0, dash));
            const uint64_t last = std::stoull(span.substr(dash + 1));
            if (first != data.size() || last < first || request.body.size() != last - first + 1)
                return refuse(400, "The bytes do not continue the upload.");
            // Only the chunk that ends the object may be of any size.
            const int64_t declared = total != "*" ? std::stoll(total) : session.total;
            const bool final = declared >= 0 && last + 1 == static_cast<uint64_t>(declared);
            if (!final && request.body.size() % kResumableChunkMultiple != 0)
                return refuse(400, "Invalid request. The number of bytes uploaded is required to be a multiple of " +
                                       std::to_string(kResumableChunkMultiple) + ", except for the final request.");
            data += request.body;
        } else if (!request.body.empty()) {
            return refuse(400, "Bytes without a range.");
        }
        if (total != "*") {
            const int64_t declared = std::stoll(total);
            if ((session.total >= 0 && session.total != declared) || static_cast<int64_t>(data.size()) > declared)
                return refuse(400, "The declared size does not hold.");
            session.total = declared;
        }
        if (session.total < 0 || static_cast<int64_t>(data.size()) < session.total) {
            FakeResponse incomplete{308, {}, ""};
            if (!data.empty())
                incomplete.headers.emplace_back("Range", "bytes=0-" + std::to_string(data.size() - 1));
            return incomplete;
        }
        session.done = true;
        m_buckets[session.bucket][session.key] = session.object;
    }
    const std::string etag = "\"" + Md5Hex(data) + "\"";
    if (!json)
        return FakeResponse{m_iUploadFinalStatus, {{"ETag", etag}}, ""};
    FakeResponse done = Json({{"kind", "storage#object"},
                              {"bucket", session.bucket},
                              {"name", session.key},
                              {"size", std::to_string(data.size())}});
    done.status = m_iUploadFinalStatus;
    return done;
}

FakeResponse FakeGoogleCloud::CancelUpload(const std::string& id, bool json)
{
    const auto found = m_uploads.find(id);
    if (found == m_uploads.end())
        return JsonError(404, "No such upload.");
    // A finished session is gone as a session: there is nothing left to cancel.
    if (found->second.done)
        return json ? JsonError(410, "The upload session no longer exists.")
                    : XmlError(410, "Gone", "The upload session no longer exists.");
    // The service answers a cancelled session with 499.
    m_uploads.erase(found);
    return FakeResponse{499, {}, ""};
}

FakeResponse FakeGoogleCloud::ServeBatch(const RecordedRequest& request)
{
    FakeResponse refused = Authenticate(request, true);
    if (refused.status != 0)
        return refused;
    const std::string contentType = request.header("Content-Type");
    const size_t at = contentType.find("boundary=");
    if (request.method != "POST" || contentType.rfind("multipart/mixed", 0) != 0 || at == std::string::npos)
        return JsonError(400, "A batch request is a multipart/mixed POST.");
    std::string boundary = contentType.substr(at + 9);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    if (!DigestHolds(request))
        return JsonError(400, "Provided MD5 hash does not match the content.");

    // Each part: its headers, a blank line, then one request of the JSON interface.
    struct Part {
        std::string contentId;
        std::string bucket;
        std::string name;
    };
    std::vector<Part> parts;
    const std::string delimiter = "--" + boundary;
    size_t position = request.body.find(delimiter);
    while (position != std::string::npos) {
        const size_t begin = position + delimiter.size();
        if (request.body.compare(begin, 2, "--") == 0)
            break;
        const size_t next = request.body.find("\n" + delimiter, begin);
        const std::string text = request.body.substr(begin, next == std::string::npos ? std::string::npos : next - begin);
        position = next == std::string::npos ? next : next + 1;
        const size_t idAt = text.find("Content-ID: <");
        const size_t blank = text.find("\n\n");
        if (idAt == std::string::npos || blank == std::string::npos)
            return JsonError(400, "A part without its Content-ID or request.");
        Part part;
        part.contentId = text.substr(idAt + 13, text.find('>', idAt) - idAt - 13);
        const std::string line = text.substr(blank + 2, text.find('\n', blank + 2) - blank - 2);
        const std::string head = "DELETE /storage/v1/b/";
        const size_t objectAt = line.find("/o/");
        if (line.rfind(head, 0) != 0 || objectAt == std::string::npos || line.size() < 9 ||
            line.compare(line.size() - 9, 9, " HTTP/1.1") != 0)
            return JsonError(400, "A part that is not a DELETE of an object: " + line);
        part.bucket = line.substr(head.size(), objectAt - head.size());
        const std::string encoded = line.substr(objectAt + 3, line.size() - 9 - objectAt - 3);
        // The name is one path segment: its "/" travel encoded.
        if (encoded.find('/') != std::string::npos)
            return JsonError(400, "An object name with an unencoded \"/\": " + line);
        part.name = PercentDecode(encoded);
        parts.push_back(part);
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    std::string reply;
    for (const Part& part : parts) {
        names.push_back(part.name);
        BatchPartScript outcome;
        const auto script = m_batchScripts.find(part.name);
        if (script != m_batchScripts.end()) {
            outcome = script->second;
        } else if (m_refusedDeletes.count({part.bucket, part.name}) != 0) {
            outcome.status = 403;
        } else {
            const auto bucket = m_buckets.find(part.bucket);
            outcome.status = bucket != m_buckets.end() && bucket->second.erase(part.name) != 0 ? 204 : 404;
        }
        reply += "--batch_fake\r\nContent-Type: application/http\r\nContent-ID: <response-" + part.contentId +
                 ">\r\n\r\nHTTP/1.1 " + std::to_string(outcome.status) + " " + ReasonPhrase(outcome.status) + "\r\n";
        const std::string body = outcome.status == 204 ? std::string() : JsonError(outcome.status, "m").body;
        if (!body.empty())
            reply += "Content-Type: application/json; charset=UTF-8\r\n";
        if (outcome.withDate)
            reply += std::string("Date: ") + kLastModified + "\r\n";
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
    }
    reply += "--batch_fake--\r\n";
    m_batches.push_back(names);
    return FakeResponse{200, {{"Content-Type", "multipart/mixed; boundary=batch_fake"}}, reply};
}

}  // namespace dzrf_test
