#include "support/FakeOracle.h"

#include "support/FakeServiceTools.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace dzrf_test {

namespace {

constexpr const char* kOracleTime = "2024-01-02T03:04:05.000Z";
constexpr const char* kOracleLastModified = "Tue, 02 Jan 2024 03:04:05 GMT";
constexpr const char* kIdentityPrefix = "/20160918/";

// The parameters of an HTTP signature: name="value" pairs separated by ",".
std::map<std::string, std::string> SignatureParameters(const std::string& value)
{
    std::map<std::string, std::string> parameters;
    size_t at = 0;
    while (at < value.size()) {
        const size_t equals = value.find("=\"", at);
        if (equals == std::string::npos)
            break;
        const size_t close = value.find('"', equals + 2);
        if (close == std::string::npos)
            break;
        std::string name = value.substr(at, equals - at);
        name.erase(0, name.find_first_not_of(" ,"));
        parameters[name] = value.substr(equals + 2, close - equals - 2);
        at = close + 1;
    }
    return parameters;
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

FakeResponse JsonAnswer(int status, const std::string& body)
{
    return FakeResponse{status, {{"Content-Type", "application/json"}}, body};
}

// Whole also to a request for a range: httplib would cut the range out of it.
FakeResponse ErrorAnswer(int status, const std::string& code, const std::string& message = "fake")
{
    FakeResponse response = JsonAnswer(status, nlohmann::json{{"code", code}, {"message", message}}.dump());
    response.rawRanges = true;
    return response;
}

}  // namespace

std::map<std::string, std::string> OracleQueryParameters(const std::string& query)
{
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < query.size()) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string piece = query.substr(start, end - start);
        const size_t equals = piece.find('=');
        if (!piece.empty())
            values[PercentDecode(piece.substr(0, equals))] =
                equals == std::string::npos ? "" : PercentDecode(piece.substr(equals + 1));
        start = end + 1;
    }
    return values;
}

const OracleApiKeyFiles& OracleTestKey()
{
    // The folder goes with the process.
    struct Folder {
        std::string path;
        ~Folder()
        {
            if (!path.empty())
                std::filesystem::remove_all(path);
        }
    };
    static Folder folder;
    static const OracleApiKeyFiles key = [] {
        char pattern[] = "/tmp/dzrf-oracle-key-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("cannot make a folder for the test key");
        OracleApiKeyFiles files;
        files.folder = pattern;
        folder.path = files.folder;
        files.privateKeyFile = files.folder + "/oci_api_key.pem";
        files.publicKeyFile = files.folder + "/oci_api_key_public.pem";
        files.passphrase = "key pass phrase";
        RunOrThrow("openssl genrsa -aes256 -passout 'pass:" + files.passphrase + "' -out " + files.privateKeyFile +
                   " 2048");
        RunOrThrow("openssl rsa -in " + files.privateKeyFile + " -passin 'pass:" + files.passphrase +
                   "' -pubout -out " + files.publicKeyFile);
        return files;
    }();
    return key;
}

FakeOracle::FakeOracle()
    : m_certificate(m_authority.issue("oracle", {"*.us-ashburn-1.oraclecloud.com", "*.eu-frankfurt-1.oraclecloud.com",
                                                 "127.0.0.1"})),
      m_https(m_certificate.certFile, m_certificate.keyFile),
      m_bundle("DZRF_CA_BUNDLE", m_authority.caFile()),
      m_connectTo("DZRF_CONNECT_TO", "::127.0.0.1:" + std::to_string(m_https.port()))
{
    OracleTestKey();
    m_https.onDefault([this](const RecordedRequest& request) { return Serve(request); });
}

FakeOracle::~FakeOracle() = default;

std::string FakeOracle::Account(const std::string& compartment, const std::string& server)
{
    return server + "//" + (compartment.empty() ? "" : compartment + "|-|") + kTenancyId + "|-|" + kUserId + "|-|" +
           kFingerprint + "|-|" + OracleTestKey().privateKeyFile;
}

std::string FakeOracle::KeyId()
{
    return std::string(kTenancyId) + "/" + kUserId + "/" + kFingerprint;
}

std::string FakeOracle::Secret()
{
    return OracleTestKey().passphrase;
}

void FakeOracle::setNamespace(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sNamespace = name;
}

void FakeOracle::setNamespaceReply(std::optional<FakeResponse> reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_namespaceReply = std::move(reply);
}

void FakeOracle::setTenancyName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sTenancyName = name;
}

void FakeOracle::addCompartment(const std::string& name, const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_compartments.emplace_back(name, id);
}

void FakeOracle::setCompartmentPageSize(size_t entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_compartmentPageSize = entries;
}

void FakeOracle::addBucket(const std::string& name, const std::string& tier, const std::string& compartmentId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Bucket& bucket = m_buckets[name];
    bucket.tier = tier;
    bucket.compartmentId = compartmentId;
}

bool FakeOracle::hasBucket(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buckets.count(name) != 0;
}

FakeOracle::Bucket FakeOracle::bucket(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_buckets.find(name);
    return found != m_buckets.end() ? found->second : Bucket{};
}

void FakeOracle::putObject(const std::string& bucket, const std::string& name, const std::string& data,
                           const std::string& archivalState)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    StoredObject& object = m_buckets[bucket].objects[name];
    object.data = data;
    object.etag = "etag-" + std::to_string(++m_ulCounter);
    object.archivalState = archivalState;
}

bool FakeOracle::hasObject(const std::string& bucket, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_buckets.find(bucket);
    return found != m_buckets.end() && found->second.objects.count(name) != 0;
}

void FakeOracle::refuseDelete(const std::string& bucket, const std::string& name, bool refused)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::set<std::string>& names = m_buckets[bucket].refusedDeletes;
    if (refused)
        names.insert(name);
    else
        names.erase(name);
}

FakeOracle::StoredObject FakeOracle::object(const std::string& bucket, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_buckets.find(bucket);
    if (found == m_buckets.end())
        return {};
    const auto object = found->second.objects.find(name);
    return object != found->second.objects.end() ? object->second : StoredObject{};
}

std::vector<std::string> FakeOracle::objectNames(const std::string& bucket) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    const auto found = m_buckets.find(bucket);
    if (found != m_buckets.end())
        for (const auto& [name, object] : found->second.objects)
            names.push_back(name);
    return names;
}

std::map<std::string, FakeOracle::Upload> FakeOracle::uploads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uploads;
}

void FakeOracle::setRestoreProbes(int probes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iRestoreProbes = probes;
}

void FakeOracle::setListLimit(size_t entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listLimit = entries;
}

void FakeOracle::setWorkRequestStatuses(std::vector<std::string> statuses)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workRequestStatuses = std::move(statuses);
}

void FakeOracle::setOverride(std::function<std::optional<FakeResponse>(const RecordedRequest&)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_override = std::move(handler);
}

std::vector<std::string> FakeOracle::rejected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected;
}

void FakeOracle::clearRejected()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rejected.clear();
}

std::vector<RecordedRequest> FakeOracle::requests(const std::string& method, const std::string& pathStart) const
{
    std::vector<RecordedRequest> chosen;
    for (const RecordedRequest& request : m_https.requests())
        if (request.method == method && request.path.starts_with(pathStart))
            chosen.push_back(request);
    return chosen;
}

std::string FakeOracle::Authenticate(const RecordedRequest& request) const
{
    const std::string authorization = request.header("Authorization");
    if (!authorization.starts_with("Signature "))
        return "no signature";
    std::map<std::string, std::string> parameters = SignatureParameters(authorization.substr(10));
    if (parameters["version"] != "1" || parameters["algorithm"] != "rsa-sha256")
        return "version or algorithm: " + authorization;
    if (parameters["keyId"] != KeyId())
        return "key id " + parameters["keyId"];
    const std::vector<std::string> names = Words(parameters["headers"]);
    std::set<std::string> signedNames(names.begin(), names.end());
    for (const char* required : {"(request-target)", "date", "host"})
        if (signedNames.count(required) == 0)
            return std::string("unsigned ") + required;
    const bool hasBody = request.method == "POST";
    if (hasBody) {
        for (const char* required : {"x-content-sha256", "content-length"})
            if (signedNames.count(required) == 0)
                return std::string("a POST that does not sign ") + required;
        if (request.header("x-content-sha256") != Base64Text(DigestBytes(EVP_sha256(), request.body)))
            return "x-content-sha256 is not the body's";
        if (request.header("Content-Length") != std::to_string(request.body.size()))
            return "content-length is not the body's";
    }
    if (request.hasHeader("Content-MD5") && request.header("Content-MD5") != Base64Text(DigestBytes(EVP_md5(), request.body)))
        return "Content-MD5 is not the body's";
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty())
            text += "\n";
        if (name == "(request-target)") {
            std::string method = request.method;
            std::transform(method.begin(), method.end(), method.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            text += name + ": " + method + " " + request.path + (request.query.empty() ? "" : "?" + request.query);
        } else {
            if (!request.hasHeader(name))
                return "signed header " + name + " is missing";
            text += name + ": " + request.header(name);
        }
    }
    if (!VerifiesRsaSha256(OracleTestKey().publicKeyFile, text, Base64Bytes(parameters["signature"])))
        return "signature does not verify over\n" + text;
    return {};
}

FakeResponse FakeOracle::Serve(const RecordedRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_override) {
        std::optional<FakeResponse> answer = m_override(request);
        if (answer)
            return *answer;
    }
    const std::string refusal = Authenticate(request);
    if (!refusal.empty()) {
        m_rejected.push_back(request.method + " " + request.path + ": " + refusal);
        return ErrorAnswer(401, "NotAuthenticated", refusal);
    }
    const std::string host = RequestHost(request);
    const std::string& path = request.path;
    if (host.starts_with("identity."))
        return ServeIdentity(request, path);
    if (!host.starts_with("objectstorage."))
        return ErrorAnswer(404, "NotFound", "no such host");
    if (path.starts_with("/workRequests/") && request.method == "GET")
        return ServeWorkRequest(PercentDecode(path.substr(14)));
    if (path.starts_with("/n/"))
        return ServeNamespace(request, path.substr(3));
    return ErrorAnswer(404, "NotFound", "no such path " + path);
}

FakeResponse FakeOracle::ServeIdentity(const RecordedRequest& request, const std::string& path)
{
    if (request.method != "GET" || !path.starts_with(kIdentityPrefix))
        return ErrorAnswer(404, "NotFound", "no such path " + path);
    const std::string resource = path.substr(std::string(kIdentityPrefix).size());
    if (resource.starts_with("tenancies/")) {
        if (PercentDecode(resource.substr(10)) != kTenancyId)
            return ErrorAnswer(404, "NotAuthorizedOrNotFound", "no such tenancy");
        return JsonAnswer(200, nlohmann::json{{"id", kTenancyId},
                                        {"name", m_sTenancyName},
                                        {"description", "the tenancy"},
                                        {"homeRegionKey", "IAD"}}
                             .dump());
    }
    if (resource == "compartments/") {
        auto query = OracleQueryParameters(request.query);
        if (query["compartmentId"] != kTenancyId || query["compartmentIdInSubtree"] != "true")
            return ErrorAnswer(400, "InvalidParameter", "compartment query " + request.query);
        const size_t first = query.count("page") != 0 ? std::stoul(query["page"].substr(5)) : 0;
        nlohmann::json page = nlohmann::json::array();
        for (size_t i = first; i < m_compartments.size() && i < first + m_compartmentPageSize; ++i)
            page.push_back({{"id", m_compartments[i].second},
                            {"name", m_compartments[i].first},
                            {"compartmentId", kTenancyId},
                            {"lifecycleState", "ACTIVE"},
                            {"timeCreated", kOracleTime}});
        FakeResponse response = JsonAnswer(200, page.dump());
        if (first + m_compartmentPageSize < m_compartments.size())
            response.headers.emplace_back("opc-next-page", "page-" + std::to_string(first + m_compartmentPageSize));
        return response;
    }
    return ErrorAnswer(404, "NotFound", "no such path " + path);
}

FakeResponse FakeOracle::ServeNamespace(const RecordedRequest& request, const std::string& rest)
{
    if (rest.empty()) {
        if (request.method != "GET")
            return ErrorAnswer(405, "MethodNotAllowed");
        if (m_namespaceReply)
            return *m_namespaceReply;
        return JsonAnswer(200, "\"" + m_sNamespace + "\"");
    }
    const size_t slash = rest.find('/');
    if (rest.substr(0, slash) != m_sNamespace)
        return ErrorAnswer(404, "NamespaceNotFound", "no namespace " + rest.substr(0, slash));
    const std::string below = slash == std::string::npos ? "" : rest.substr(slash);
    if (below == "/b/") {
        if (request.method == "GET") {
            const std::string compartment = OracleQueryParameters(request.query)["compartmentId"];
            if (compartment.empty())
                return ErrorAnswer(400, "MissingParameter", "compartmentId");
            // Pages of "limit" buckets (the service's default: 25), the next named by its
            // "opc-next-page" header.
            auto query = OracleQueryParameters(request.query);
            const size_t limit = std::min(m_listLimit, query.count("limit") != 0 ? std::stoul(query["limit"]) : 25);
            const size_t first = query.count("page") != 0 ? std::stoul(query["page"].substr(5)) : 0;
            nlohmann::json list = nlohmann::json::array();
            size_t index = 0;
            bool more = false;
            for (const auto& [name, bucket] : m_buckets) {
                if (bucket.compartmentId != compartment)
                    continue;
                if (index >= first + limit) {
                    more = true;
                    break;
                }
                if (index++ >= first)
                    list.push_back({{"namespace", m_sNamespace},
                                    {"name", name},
                                    {"compartmentId", compartment},
                                    {"createdBy", kUserId},
                                    {"timeCreated", kOracleTime},
                                    {"etag", "b-" + name}});
            }
            FakeResponse response = JsonAnswer(200, list.dump());
            if (more)
                response.headers.emplace_back("opc-next-page", "page-" + std::to_string(first + limit));
            return response;
        }
        if (request.method == "POST") {
            const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
            if (!body.is_object() || !body.contains("name") || !body.contains("compartmentId"))
                return ErrorAnswer(400, "InvalidParameter", "bucket body " + request.body);
            const std::string name = body["name"].get<std::string>();
            const std::string compartment = body["compartmentId"].get<std::string>();
            bool known = compartment == kTenancyId;
            for (const auto& entry : m_compartments)
                known = known || entry.second == compartment;
            if (!known)
                return ErrorAnswer(404, "CompartmentIdNotFound", "compartment " + compartment);
            if (body.value("namespace", "") != m_sNamespace)
                return ErrorAnswer(400, "InvalidParameter", "namespace");
            if (m_buckets.count(name) != 0)
                return ErrorAnswer(409, "BucketAlreadyExists", "bucket " + name);
            Bucket& bucket = m_buckets[name];
            bucket.compartmentId = compartment;
            bucket.tier = body.value("storageTier", "Standard");
            return JsonAnswer(200, BucketJson(name, bucket));
        }
        return ErrorAnswer(405, "MethodNotAllowed");
    }
    if (!below.starts_with("/b/"))
        return ErrorAnswer(404, "NotFound", "no such path " + request.path);
    const std::string afterBucket = below.substr(3);
    const size_t end = afterBucket.find('/');
    return ServeBucket(request, PercentDecode(afterBucket.substr(0, end)),
                       end == std::string::npos ? "" : afterBucket.substr(end));
}

std::string FakeOracle::BucketJson(const std::string& name, const Bucket& bucket) const
{
    return nlohmann::json{{"namespace", m_sNamespace},
                          {"name", name},
                          {"compartmentId", bucket.compartmentId},
                          {"createdBy", kUserId},
                          {"timeCreated", kOracleTime},
                          {"etag", "b-" + name},
                          {"publicAccessType", "NoPublicAccess"},
                          {"storageTier", bucket.tier},
                          {"objectLevelAuditMode", "Disabled"}}
        .dump();
}

FakeResponse FakeOracle::ServeBucket(const RecordedRequest& request, const std::string& name, const std::string& rest)
{
    const auto found = m_buckets.find(name);
    if (found == m_buckets.end()) {
        if (request.method == "HEAD")
            return FakeResponse{404, {}, ""};
        return ErrorAnswer(404, "BucketNotFound", "no bucket " + name);
    }
    Bucket& bucket = found->second;
    if (rest.empty()) {
        if (request.method == "GET" || request.method == "HEAD")
            return JsonAnswer(200, BucketJson(name, bucket));
        if (request.method == "DELETE") {
            if (!bucket.objects.empty())
                return ErrorAnswer(409, "BucketNotEmpty", "bucket " + name);
            m_buckets.erase(found);
            return FakeResponse{204, {}, ""};
        }
        return ErrorAnswer(405, "MethodNotAllowed");
    }
    if (rest == "/o" && request.method == "GET")
        return ServeListing(request, bucket);
    if (rest.starts_with("/o/"))
        return ServeObject(request, bucket, PercentDecode(rest.substr(3)));
    if (rest == "/u" || rest.starts_with("/u/"))
        return ServeUpload(request, name, rest == "/u" ? "" : PercentDecode(rest.substr(3)));
    if (rest == "/actions/restoreObjects" && request.method == "POST")
        return ServeRestore(request, bucket);
    if (rest == "/actions/copyObject" && request.method == "POST")
        return ServeCopy(request, name);
    return ErrorAnswer(404, "NotFound", "no such path " + request.path);
}

FakeResponse FakeOracle::ServeObject(const RecordedRequest& request, Bucket& bucket, const std::string& name)
{
    if (request.method == "PUT") {
        StoredObject& object = bucket.objects[name];
        object = StoredObject{};
        object.data = request.body;
        object.etag = "etag-" + std::to_string(++m_ulCounter);
        object.contentType = request.header("Content-Type");
        for (const auto& [header, value] : request.headers) {
            std::string lower = header;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower.starts_with("opc-meta-"))
                object.metadata[lower] = value;
        }
        if (bucket.tier == "Archive")
            object.archivalState = "Archived";
        return FakeResponse{200,
                            {{"ETag", object.etag}, {"opc-content-md5", Base64Text(DigestBytes(EVP_md5(), request.body))}},
                            ""};
    }
    if (request.method == "DELETE" && bucket.refusedDeletes.count(name) != 0)
        return ErrorAnswer(403, "NotAuthorized", "the object " + name + " may not be deleted");
    const auto found = bucket.objects.find(name);
    if (found == bucket.objects.end()) {
        if (request.method == "HEAD")
            return FakeResponse{404, {}, ""};
        return ErrorAnswer(404, "ObjectNotFound", "no object " + name);
    }
    StoredObject& object = found->second;
    if (request.method == "DELETE") {
        bucket.objects.erase(found);
        return FakeResponse{204, {}, ""};
    }
    if (request.method != "GET" && request.method != "HEAD")
        return ErrorAnswer(405, "MethodNotAllowed");
    // A state read moves a restore on.
    if (object.archivalState == "Restoring") {
        if (object.restoreProbesLeft == 0)
            object.archivalState = "Restored";
        else
            --object.restoreProbesLeft;
    }
    FakeResponse response{200,
                          {{"ETag", object.etag},
                           {"Last-Modified", kOracleLastModified},
                           {"opc-content-md5", Base64Text(DigestBytes(EVP_md5(), object.data))}},
                          object.data};
    if (!object.contentType.empty())
        response.headers.emplace_back("Content-Type", object.contentType);
    for (const auto& [header, value] : object.metadata)
        response.headers.emplace_back(header, value);
    if (!object.archivalState.empty()) {
        response.headers.emplace_back("archival-state", object.archivalState);
        if (object.archivalState == "Restored")
            response.headers.emplace_back("time-of-archival", kOracleLastModified);
    }
    if (request.method == "GET" && (object.archivalState == "Archived" || object.archivalState == "Restoring")) {
        FakeResponse refused = ErrorAnswer(409, "NotRestored", "the object is archived");
        refused.headers.emplace_back("archival-state", object.archivalState);
        return refused;
    }
    // One range "bytes=first-[last]", answered 206 with the bytes it names.
    const std::string range = request.header("Range");
    if (request.method == "GET" && range.starts_with("bytes=")) {
        const size_t dash = range.find('-');
        const size_t first = std::stoul(range.substr(6, dash - 6));
        const std::string lastText = dash == std::string::npos ? "" : range.substr(dash + 1);
        const size_t size = object.data.size();
        if (first >= size) {
            FakeResponse refused = ErrorAnswer(416, "InvalidRange", "range " + range);
            refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return refused;
        }
        const size_t last = std::min(lastText.empty() ? size - 1 : std::stoul(lastText), size - 1);
        response.status = 206;
        response.body = object.data.substr(first, last - first + 1);
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                           "/" + std::to_string(size));
        response.rawRanges = true;
    }
    return response;
}

FakeResponse FakeOracle::ServeListing(const RecordedRequest& request, const Bucket& bucket)
{
    auto query = OracleQueryParameters(request.query);
    const std::string prefix = query["prefix"];
    const std::string delimiter = query["delimiter"];
    if (!delimiter.empty() && delimiter != "/")
        return ErrorAnswer(400, "InvalidParameter", "delimiter " + delimiter);
    size_t limit = std::min<size_t>(1000, m_listLimit);
    if (query.count("limit") != 0)
        limit = std::min<size_t>(limit, std::stoul(query["limit"]));
    const std::string fields = query.count("fields") != 0 ? query["fields"] : "name";
    const auto asked = [&fields](const char* field) { return ("," + fields + ",").find(std::string(",") + field + ",") != std::string::npos; };

    nlohmann::json objects = nlohmann::json::array();
    nlohmann::json prefixes = nlohmann::json::array();
    std::set<std::string> seen;
    size_t count = 0;
    std::string next;
    for (auto it = bucket.objects.lower_bound(query["start"]); it != bucket.objects.end(); ++it) {
        const std::string& key = it->first;
        if (!key.starts_with(prefix))
            continue;
        std::string common;
        if (!delimiter.empty()) {
            const size_t cut = key.find('/', prefix.size());
            if (cut != std::string::npos)
                common = key.substr(0, cut + 1);
        }
        if (!common.empty() && seen.count(common) != 0)
            continue;
        if (count == limit) {
            next = key;
            break;
        }
        ++count;
        if (!common.empty()) {
            seen.insert(common);
            prefixes.push_back(common);
            continue;
        }
        nlohmann::json entry = {{"name", key}};
        if (asked("size"))
            entry["size"] = it->second.data.size();
        if (asked("timeCreated"))
            entry["timeCreated"] = kOracleTime;
        if (asked("md5"))
            entry["md5"] = Base64Text(DigestBytes(EVP_md5(), it->second.data));
        objects.push_back(entry);
    }
    nlohmann::json body = {{"objects", objects}};
    if (!prefixes.empty())
        body["prefixes"] = prefixes;
    if (!next.empty())
        body["nextStartWith"] = next;
    return JsonAnswer(200, body.dump());
}

FakeResponse FakeOracle::ServeRestore(const RecordedRequest& request, Bucket& bucket)
{
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("objectName") || !body["objectName"].is_string())
        return ErrorAnswer(400, "InvalidParameter", "restore body " + request.body);
    const auto found = bucket.objects.find(body["objectName"].get<std::string>());
    if (found == bucket.objects.end())
        return ErrorAnswer(404, "ObjectNotFound", "no object");
    StoredObject& object = found->second;
    if (object.archivalState.empty())
        return ErrorAnswer(400, "NotArchivedObject", "the object is not archived");
    if (object.archivalState == "Restoring")
        return ErrorAnswer(409, "Conflict", "a restore is in progress");
    if (object.archivalState == "Restored")
        return FakeResponse{200, {}, ""};
    object.archivalState = "Restoring";
    object.restoreProbesLeft = m_iRestoreProbes;
    return FakeResponse{202, {}, ""};
}

FakeResponse FakeOracle::ServeUpload(const RecordedRequest& request, const std::string& bucket, const std::string& name)
{
    auto query = OracleQueryParameters(request.query);
    if (name.empty()) {
        if (request.method != "POST")
            return ErrorAnswer(405, "MethodNotAllowed");
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("object") || !body["object"].is_string())
            return ErrorAnswer(400, "InvalidParameter", "upload body " + request.body);
        const std::string id = "upload-" + std::to_string(++m_ulCounter);
        m_uploads[id] = Upload{bucket, body["object"].get<std::string>(), request.body, {}};
        return JsonAnswer(200, nlohmann::json{{"namespace", m_sNamespace},
                                        {"bucket", bucket},
                                        {"object", body["object"]},
                                        {"uploadId", id},
                                        {"timeCreated", kOracleTime},
                                        {"storageTier", "Standard"}}
                             .dump());
    }
    const auto found = m_uploads.find(query["uploadId"]);
    if (found == m_uploads.end() || found->second.bucket != bucket || found->second.object != name)
        return ErrorAnswer(404, "NoSuchUpload", "no upload " + query["uploadId"]);
    Upload& upload = found->second;
    if (request.method == "PUT") {
        const int number = std::stoi(query["uploadPartNum"]);
        const std::string etag = "part-" + std::to_string(number) + "-" + std::to_string(++m_ulCounter);
        upload.parts[number] = {request.body, etag};
        return FakeResponse{200, {{"ETag", etag}}, ""};
    }
    if (request.method == "DELETE") {
        m_uploads.erase(found);
        return FakeResponse{204, {}, ""};
    }
    if (request.method != "POST")
        return ErrorAnswer(405, "MethodNotAllowed");
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("partsToCommit") || !body["partsToCommit"].is_array())
        return ErrorAnswer(400, "InvalidParameter", "commit body " + request.body);
    std::string data;
    for (const nlohmann::json& part : body["partsToCommit"]) {
        const auto stored = upload.parts.find(part.value("partNum", 0));
        if (stored == upload.parts.end() || stored->second.second != part.value("etag", ""))
            return ErrorAnswer(400, "InvalidParameter", "part " + part.dump());
        data += stored->second.first;
    }
    StoredObject& object = m_buckets[bucket].objects[name];
    object = StoredObject{};
    object.data = data;
    object.etag = "etag-" + std::to_string(++m_ulCounter);
    const nlohmann::json created = nlohmann::json::parse(upload.createBody, nullptr, false);
    if (created.contains("metadata"))
        for (const auto& [key, value] : created["metadata"].items())
            object.metadata[key] = value.get<std::string>();
    if (m_buckets[bucket].tier == "Archive")
        object.archivalState = "Archived";
    m_uploads.erase(found);
    return FakeResponse{200, {{"ETag", object.etag}, {"opc-multipart-md5", "md5-" + std::to_string(m_ulCounter)}}, ""};
}

FakeResponse FakeOracle::ServeCopy(const RecordedRequest& request, const std::string& bucket)
{
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    for (const char* member : {"sourceObjectName", "destinationRegion", "destinationNamespace", "destinationBucket",
                               "destinationObjectName"})
        if (!body.is_object() || !body.contains(member) || !body[member].is_string())
            return ErrorAnswer(400, "InvalidParameter", std::string("copy body without ") + member);
    // The region is the label of the object-storage host after "objectstorage.".
    const std::string host = RequestHost(request);
    const std::string region = host.substr(14, host.find('.', 14) - 14);
    if (body["destinationRegion"] != region || body["destinationNamespace"] != m_sNamespace)
        return ErrorAnswer(400, "InvalidParameter", "copy destination " + request.body);
    const auto source = m_buckets[bucket].objects.find(body["sourceObjectName"].get<std::string>());
    if (source == m_buckets[bucket].objects.end())
        return ErrorAnswer(404, "ObjectNotFound", "no source object");
    const auto destination = m_buckets.find(body["destinationBucket"].get<std::string>());
    if (destination == m_buckets.end())
        return ErrorAnswer(404, "BucketNotFound", "no destination bucket");
    destination->second.objects[body["destinationObjectName"].get<std::string>()] = source->second;
    const std::string id = "ocid1.workrequest." + std::to_string(++m_ulCounter);
    m_workRequests[id] = {m_workRequestStatuses, 0};
    return FakeResponse{202, {{"opc-work-request-id", id}}, ""};
}

FakeResponse FakeOracle::ServeWorkRequest(const std::string& id)
{
    const auto found = m_workRequests.find(id);
    if (found == m_workRequests.end())
        return ErrorAnswer(404, "NotFound", "no work request " + id);
    auto& [statuses, polls] = found->second;
    const std::string status = statuses.empty() ? "" : statuses[std::min(polls, statuses.size() - 1)];
    ++polls;
    return JsonAnswer(200, nlohmann::json{{"id", id},
                                    {"operationType", "COPY_OBJECT"},
                                    {"status", status},
                                    {"compartmentId", kTenancyId},
                                    {"percentComplete", status == "COMPLETED" ? 100.0 : 50.0},
                                    {"timeAccepted", kOracleTime},
                                    {"timeStarted", kOracleTime},
                                    {"timeFinished", kOracleTime}}
                         .dump());
}

}  // namespace dzrf_test
