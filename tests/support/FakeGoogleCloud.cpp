#include "support/FakeGoogleCloud.h"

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

void RunOrThrow(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Percent-escapes decoded; in form fields "+" stands for a blank.
std::string PercentDecode(const std::string& text, bool form = false)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += form && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// Base64 of either alphabet, "=" padding accepted.
std::string Base64Decode(std::string text)
{
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    while (text.size() % 4 != 0)
        text += '=';
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return {};
    size_t padding = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++padding;
    out.resize(static_cast<size_t>(length) - std::min<size_t>(padding, static_cast<size_t>(length)));
    return out;
}

std::string Base64Encode(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

bool VerifiesRs256(const std::string& publicKeyFile, const std::string& input, const std::string& signature)
{
    FILE* file = fopen(publicKeyFile.c_str(), "r");
    if (file == nullptr)
        return false;
    EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
    fclose(file);
    if (key == nullptr)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

std::string HostOf(const RecordedRequest& request)
{
    const std::string host = request.header("Host");
    return host.substr(0, host.find(':'));
}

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

void FakeGoogleCloud::setTokenReply(std::optional<FakeResponse> reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tokenReply = std::move(reply);
}

void FakeGoogleCloud::addBucket(const std::string& bucket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buckets[bucket];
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
    if (request.path.rfind("/storage/v1/", 0) == 0)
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
    if (Base64Decode(jwt.substr(0, first)) != kJoseHeader)
        return refuse("invalid_grant", "Unexpected JOSE header.");
    Grant taken;
    taken.host = HostOf(request);
    taken.jwt = jwt;
    taken.claimsText = Base64Decode(jwt.substr(first + 1, second - first - 1));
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
    if (!VerifiesRs256(keyFile, jwt.substr(0, second), Base64Decode(jwt.substr(second + 1))))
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
    return Json(body);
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
        if (Base64Encode(std::string(reinterpret_cast<const char*>(mac), length)) != credential.substr(colon + 1))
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
    std::vector<std::string> parts;
    size_t start = std::string("/storage/v1/").size();
    while (start <= request.path.size()) {
        const size_t end = std::min(request.path.find('/', start), request.path.size());
        parts.push_back(PercentDecode(request.path.substr(start, end - start)));
        start = end + 1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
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
    const size_t slash = request.path.find('/', 1);
    const std::string bucketName = PercentDecode(request.path.substr(1, slash == std::string::npos ? std::string::npos
                                                                                                    : slash - 1));
    const std::string key = slash == std::string::npos ? std::string() : PercentDecode(request.path.substr(slash + 1));
    const std::string& property = request.query;
    const std::string& method = request.method;

    std::lock_guard<std::mutex> lock(m_mutex);
    const auto bucket = m_buckets.find(bucketName);
    if (bucket == m_buckets.end())
        return XmlError(404, "NoSuchBucket", "The specified bucket does not exist.");
    auto& objects = bucket->second;
    const bool refuseOwner = m_bRefuseOwner && property == "acl" && request.body.find("<Owner>") != std::string::npos;

    if (key.empty()) {
        if (method == "PUT" && !property.empty()) {
            if (refuseOwner)
                return XmlError(400, "InvalidArgument", "Invalid argument.");
            m_bucketProperties[bucketName][property] = request.body;
            return FakeResponse{200, {}, ""};
        }
        if ((method == "GET" || method == "HEAD") && !property.empty()) {
            const auto stored = m_bucketProperties[bucketName].find(property);
            const std::string value = stored != m_bucketProperties[bucketName].end()
                                          ? stored->second
                                          : (property == "acl" ? DefaultAcl()
                                                               : "<?xml version='1.0' encoding='UTF-8'?><" + property + "/>");
            return FakeResponse{200, {{"Content-Type", "application/xml"}}, value};
        }
        if (method == "HEAD" || method == "GET")
            return FakeResponse{200, {{"Content-Type", "application/xml"}},
                                "<?xml version='1.0' encoding='UTF-8'?><ListBucketResult><Name>" + bucketName +
                                    "</Name></ListBucketResult>"};
        return XmlError(405, "MethodNotAllowed", "The method is not allowed for the bucket.");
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
        for (const auto& [name, value] : request.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower.rfind("x-goog-meta-", 0) == 0)
                stored.metadata[lower.substr(12)] = value;
            else if (lower == "x-goog-storage-class")
                stored.storageClass = value;
        }
        objects[key] = stored;
        const std::string etag = "\"" + Md5Hex(stored.data) + "\"";
        if (!source.empty())
            return FakeResponse{200, {{"ETag", etag}},
                                "<?xml version='1.0' encoding='UTF-8'?><CopyObjectResult><LastModified>"
                                "2023-11-14T22:13:20.000Z</LastModified><ETag>" + etag + "</ETag></CopyObjectResult>"};
        return FakeResponse{200, {{"ETag", etag}}, ""};
    }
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
        if (!stored.contentType.empty())
            response.headers.emplace_back("Content-Type", stored.contentType);
        for (const auto& [name, value] : stored.metadata)
            response.headers.emplace_back("x-goog-meta-" + name, value);
        return response;
    }
    return XmlError(405, "MethodNotAllowed", "The method is not allowed.");
}

}  // namespace dzrf_test
