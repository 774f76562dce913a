#include "support/FakeONest.h"

#include "support/FakeServiceReplies.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace dzrf_test {

namespace {
namespace onest_fake {

constexpr const char* kCtime = "2023-11-14T22:13:20.000Z";

std::string Md5Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

FakeResponse Error(int status, const std::string& code)
{
    return FakeResponse{status,
                        {{"Content-Type", "application/xml"}},
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + code +
                            "</Message><RequestId>0</RequestId></Error>"};
}

}  // namespace onest_fake
}  // namespace


FakeONest::FakeONest()
    : m_connectTo("DZRF_CONNECT_TO", std::string(kHost) + ":80:127.0.0.1:" + std::to_string(m_server.port()))
{
    m_server.onDefault([this](const RecordedRequest& request) { return Serve(request); });
}

FakeONest::~FakeONest()
{
    // The server must stop calling back before the state goes.
    m_server.onDefault(nullptr);
}

std::string FakeONest::Account()
{
    return std::string("http://") + kHost + "//" + kAccessKey;
}

void FakeONest::setPageLimit(size_t entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageLimit = entries;
}

void FakeONest::addContainer(const std::string& container)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_containers[container];
}

bool FakeONest::hasContainer(const std::string& container) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_containers.count(container) != 0;
}

void FakeONest::putObject(const std::string& container, const std::string& key, const std::string& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_containers[container][key].data = data;
}

bool FakeONest::hasObject(const std::string& container, const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_containers.find(container);
    return found != m_containers.end() && found->second.count(key) != 0;
}

FakeONest::StoredObject FakeONest::object(const std::string& container, const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_containers.at(container).at(key);
}

std::vector<std::string> FakeONest::keys(const std::string& container) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& entry : m_containers.at(container))
        names.push_back(entry.first);
    return names;
}

std::vector<std::string> FakeONest::rejected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected;
}

std::string FakeONest::StringToSign(const RecordedRequest& request)
{
    std::map<std::string, std::string> vendorHeaders;
    for (const auto& [name, value] : request.headers) {
        const std::string lower = LowerCase(name);
        if (lower.rfind("x-cmcc-", 0) == 0)
            vendorHeaders[lower] = value;
    }
    std::string toSign = request.method + "\n" + request.header("Content-MD5") + "\n" + request.header("Content-Type") +
                         "\n" + request.header("Date") + "\n";
    for (const auto& [name, value] : vendorHeaders)
        toSign += name + ":" + value + "\n";
    // The service itself is the empty resource.
    toSign += request.path == "/" ? std::string() : request.path;
    bool listing = false;
    for (const char* parameter : {"delimiter=", "list-type=", "max-keys=", "marker=", "prefix="})
        listing = listing || request.query.find(parameter) != std::string::npos;
    if (!request.query.empty() && !listing)
        toSign += "?" + request.query;
    return toSign;
}

FakeResponse FakeONest::Serve(const RecordedRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string authorization = request.header("Authorization");
    const std::string expected =
        std::string("CMCC ") + kAccessKey + ":" + HmacSha1Base64(kSecret, StringToSign(request));
    if (request.header("Date").empty() || authorization != expected) {
        m_rejected.push_back(request.method + " " + request.path);
        return onest_fake::Error(403, "Signature-Mismatch");
    }
    if (request.header("x-cmcc-version") != "1.0")
        return onest_fake::Error(400, "Invalid-Argument");

    if (request.path == "/") {
        if (request.method != "GET")
            return onest_fake::Error(405, "Method-Not-Allowed");
        std::string containers;
        for (const auto& entry : m_containers)
            containers += "<Container><ContainerName>" + XmlEscaped(entry.first) + "</ContainerName></Container>";
        return FakeResponse{200,
                            {{"Content-Type", "application/xml"}},
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ContainerList><Containers>" + containers +
                                "</Containers></ContainerList>"};
    }
    const size_t slash = request.path.find('/', 1);
    const std::string container = PercentDecoded(request.path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1));
    if (slash == std::string::npos || slash + 1 == request.path.size())
        return ServeContainer(request, container);
    return ServeObject(request, container, PercentDecoded(request.path.substr(slash + 1)));
}

FakeResponse FakeONest::ServeContainer(const RecordedRequest& request, const std::string& container)
{
    const auto found = m_containers.find(container);
    if (request.method == "PUT") {
        if (found != m_containers.end())
            return onest_fake::Error(409, "Container-Already-Exist");
        m_containers[container];
        return FakeResponse{200, {}, ""};
    }
    if (found == m_containers.end())
        return onest_fake::Error(404, "No-Such-Container");
    if (request.method == "DELETE") {
        if (!found->second.empty())
            return onest_fake::Error(409, "Container-Not-Empty");
        m_containers.erase(found);
        return FakeResponse{204, {}, ""};
    }
    if (request.method == "GET")
        return List(request, container);
    return FakeResponse{200, {}, ""};
}

FakeResponse FakeONest::ServeObject(const RecordedRequest& request, const std::string& container,
                                    const std::string& key)
{
    const auto bucket = m_containers.find(container);
    if (bucket == m_containers.end())
        return onest_fake::Error(404, "No-Such-Container");
    auto& objects = bucket->second;
    if (request.method == "PUT") {
        if (request.hasHeader("x-cmcc-copy-source"))
            return onest_fake::Error(501, "Not-Implemented");
        StoredObject stored;
        stored.data = request.body;
        stored.contentType = request.header("Content-Type");
        for (const auto& [name, value] : request.headers) {
            const std::string lower = LowerCase(name);
            if (lower.rfind("x-cmcc-meta-", 0) == 0)
                stored.metadata[lower] = value;
        }
        objects[key] = stored;
        return FakeResponse{200, {{"ETag", "\"" + onest_fake::Md5Hex(stored.data) + "\""}}, ""};
    }
    const auto found = objects.find(key);
    if (found == objects.end())
        return onest_fake::Error(404, "No-Such-Key");
    if (request.method == "DELETE") {
        objects.erase(found);
        return FakeResponse{204, {}, ""};
    }
    const StoredObject& stored = found->second;
    // httplib cuts a requested range out of the body; the status says so.
    FakeResponse reply{request.hasHeader("Range") ? 206 : 200,
                       {{"ETag", "\"" + onest_fake::Md5Hex(stored.data) + "\""}},
                       stored.data};
    reply.headers.emplace_back("Content-Type", stored.contentType.empty() ? "binary/octet-stream" : stored.contentType);
    reply.headers.emplace_back("Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT");
    for (const auto& [name, value] : stored.metadata)
        reply.headers.emplace_back(name, value);
    return reply;
}

FakeResponse FakeONest::List(const RecordedRequest& request, const std::string& container)
{
    const std::map<std::string, std::string> parameters = QueryParameters(request.query);
    auto parameter = [&parameters](const char* name) {
        const auto found = parameters.find(name);
        return found == parameters.end() ? std::string() : found->second;
    };
    const std::string prefix = parameter("prefix");
    const std::string marker = parameter("marker");
    const bool delimited = parameter("delimiter") == "/";
    const std::string maxResults = parameter("maxResults");
    const size_t page = std::min(m_pageLimit, maxResults.empty() ? m_pageLimit : std::stoul(maxResults));

    // Objects and folders in key order, a page holding at most maxResults of them together, as
    // the service's S3-like listing does: a page may end in folders. A folder at or before the
    // marker was listed already.
    const auto& objects = m_containers.at(container);
    std::string units;
    std::string prefixes;
    std::string lastFolder;
    size_t count = 0;
    bool truncated = false;
    for (auto it = objects.upper_bound(marker); it != objects.end(); ++it) {
        const std::string& key = it->first;
        if (key.rfind(prefix, 0) != 0)
            continue;
        const size_t slash = delimited ? key.find('/', prefix.size()) : std::string::npos;
        const std::string folder = slash == std::string::npos ? std::string() : key.substr(0, slash + 1);
        if (!folder.empty() && (folder == lastFolder || folder <= marker))
            continue;
        if (count == page) {
            truncated = true;
            break;
        }
        ++count;
        if (!folder.empty()) {
            lastFolder = folder;
            prefixes += "<Prefix>" + XmlEscaped(container + "/" + folder) + "</Prefix>";
            continue;
        }
        units += "<ObjectUnit><ObjectURI>" + XmlEscaped(container + "/" + key) + "</ObjectURI><ETag>\"" +
                 onest_fake::Md5Hex(it->second.data) + "\"</ETag><SystemMetadata><Size>" +
                 std::to_string(it->second.data.size()) + "</Size><Ctime>" + onest_fake::kCtime + "</Ctime></SystemMetadata></ObjectUnit>";
    }
    return FakeResponse{200,
                        {{"Content-Type", "application/xml"}},
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListObjectsResult><Name>" + XmlEscaped(container) +
                            "</Name><IsTruncated>" + (truncated ? "true" : "false") + "</IsTruncated><ObjectList>" +
                            units + "</ObjectList><CommonPrefixes>" + prefixes + "</CommonPrefixes></ListObjectsResult>"};
}

}  // namespace dzrf_test
