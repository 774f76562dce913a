#include "support/FakeSwift.h"

#include "support/TestSupport.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace dzrf_test {

namespace {

constexpr const char* kAccountPath = "/v1/AUTH_test";
constexpr const char* kModified = "2023-11-14T22:13:20.000000";

FakeResponse Status(int status, const std::string& body = "")
{
    FakeResponse response;
    response.status = status;
    response.body = body;
    return response;
}

bool StartsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

}  // namespace

std::string QueryValue(const std::string& query, const std::string& name)
{
    std::stringstream pieces(query);
    std::string piece;
    while (std::getline(pieces, piece, '&')) {
        const size_t equals = piece.find('=');
        if (piece.substr(0, equals) == name)
            return equals == std::string::npos ? std::string() : PercentDecode(piece.substr(equals + 1));
    }
    return std::string();
}

FakeSwift::FakeSwift()
{
    m_server.onDefault([this](const RecordedRequest& request) { return Answer(request); });
}

std::string FakeSwift::account(const std::string& path, const std::string& user) const
{
    return baseUrl() + path + "//" + user;
}

void FakeSwift::setKey(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sKey = key;
}

void FakeSwift::setTokenLifetime(int64_t seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_llLifetime = seconds;
}

void FakeSwift::setStorageUrl(const std::string& url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sStorageUrl = url;
}

std::vector<std::string> FakeSwift::issuedTokens() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vIssued;
}

void FakeSwift::forgetTokens()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Valid.clear();
}

void FakeSwift::acceptToken(const std::string& token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Valid.insert(token);
}

void FakeSwift::createContainer(const std::string& name, const std::string& storageClass)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Containers[name].storageClass = storageClass;
}

bool FakeSwift::hasContainer(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Containers.count(name) != 0;
}

void FakeSwift::putObject(const std::string& container, const std::string& name, const std::string& data,
                          const std::string& contentType)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object& object = m_Containers[container].objects[name];
    object.data = data;
    object.contentType = contentType;
}

void FakeSwift::putManifest(const std::string& container, const std::string& name, const std::string& manifest)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object& object = m_Containers[container].objects[name];
    object = Object();
    object.manifest = manifest;
}

bool FakeSwift::hasObject(const std::string& container, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_Containers.find(container);
    return found != m_Containers.end() && found->second.objects.count(name) != 0;
}

FakeSwift::Object FakeSwift::object(const std::string& container, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_Containers.find(container);
    if (found == m_Containers.end() || found->second.objects.count(name) == 0)
        return Object();
    return found->second.objects.at(name);
}

std::vector<std::string> FakeSwift::objectNames(const std::string& container) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    const auto found = m_Containers.find(container);
    if (found != m_Containers.end())
        for (const auto& entry : found->second.objects)
            names.push_back(entry.first);
    return names;
}

void FakeSwift::refuseBulkDelete(int httpStatus)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iBulkRefusal = httpStatus;
}

void FakeSwift::failBulkDeleteOf(const std::string& path, const std::string& statusLine)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (statusLine.empty())
        m_BulkFailures.erase(path);
    else
        m_BulkFailures[path] = statusLine;
}

void FakeSwift::refuseDelete(const std::string& path, bool refused)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (refused)
        m_RefusedDeletes.insert(path);
    else
        m_RefusedDeletes.erase(path);
}

void FakeSwift::setBulkReportStatus(const std::string& statusLine)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sBulkReportStatus = statusLine;
}

void FakeSwift::failPutsEndingWith(const std::string& suffix, int httpStatus)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sFailedPutSuffix = suffix;
    m_iFailedPutStatus = httpStatus;
}

void FakeSwift::setListingLimit(size_t names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listingLimit = names;
}

size_t FakeSwift::count(const std::string& method, const std::string& pathPrefix) const
{
    size_t matched = 0;
    for (const RecordedRequest& request : const_cast<FakeHttpServer&>(m_server).requests())
        if (request.method == method && StartsWith(request.path, pathPrefix))
            ++matched;
    return matched;
}

FakeResponse FakeSwift::Answer(const RecordedRequest& request)
{
    if (StartsWith(request.path, "/auth"))
        return Login(request);
    const std::string account = kAccountPath;
    if (!StartsWith(request.path, account))
        return Status(404);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_Valid.count(request.header("X-Auth-Token")) == 0)
            return Status(401, "<html><h1>Unauthorized</h1><p>This server could not verify that you are authorized to "
                               "access the document you requested.</p></html>");
    }
    const std::string rest = request.path.substr(account.size());
    if (rest.empty() || rest == "/") {
        if (request.method == "POST" && request.query.find("bulk-delete") != std::string::npos)
            return BulkDelete(request);
        return Account(request);
    }
    const std::string path = PercentDecode(rest.substr(1));
    const size_t slash = path.find('/');
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slash == std::string::npos)
        return Container(request, path);
    return ObjectRequest(request, path.substr(0, slash), path.substr(slash + 1));
}

FakeResponse FakeSwift::Login(const RecordedRequest& request)
{
    if (request.path != "/auth/v1.0" && request.path != "/auth/auth" && request.path != "/auth/v1.0/auth")
        return Status(412, "Bad URL");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (request.header("X-Auth-User") != "test:tester" || request.header("X-Auth-Key") != m_sKey)
        return Status(401, "Unauthorized");
    const std::string token = "AUTH_tk" + std::to_string(m_vIssued.size() + 1);
    m_vIssued.push_back(token);
    m_Valid.insert(token);
    FakeResponse response = Status(200);
    response.headers = {{"X-Auth-Token", token},
                        {"X-Storage-Token", token},
                        {"X-Storage-Url", m_sStorageUrl.empty() ? storageUrl() : m_sStorageUrl}};
    if (m_llLifetime != 0)
        response.headers.emplace_back("X-Auth-Token-Expires", std::to_string(m_llLifetime));
    return response;
}

FakeResponse FakeSwift::Account(const RecordedRequest& request)
{
    if (request.method != "GET")
        return Status(405);
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string marker = QueryValue(request.query, "marker");
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<account name=\"AUTH_test\">\n";
    for (const auto& [name, container] : m_Containers) {
        if (name <= marker)
            continue;
        body += "<container><name>" + EscapeXmlText(name) + "</name><count>" + std::to_string(container.objects.size()) +
                "</count><bytes>0</bytes><last_modified>" + kModified + "</last_modified></container>\n";
    }
    FakeResponse response = Status(200, body + "</account>");
    response.headers = {{"Content-Type", "application/xml; charset=utf-8"}};
    return response;
}

FakeResponse FakeSwift::Container(const RecordedRequest& request, const std::string& name)
{
    auto found = m_Containers.find(name);
    if (request.method == "PUT") {
        const bool existed = found != m_Containers.end();
        ContainerData& container = m_Containers[name];
        if (!existed)
            container.storageClass = request.header("X-Storage-Class");
        return Status(existed ? 202 : 201);
    }
    if (found == m_Containers.end())
        return Status(404, "<html><h1>Not Found</h1></html>");
    const ContainerData& container = found->second;
    if (request.method == "DELETE") {
        if (!container.objects.empty())
            return Status(409, "<html><h1>Conflict</h1></html>");
        m_Containers.erase(found);
        return Status(204);
    }
    if (request.method == "HEAD") {
        uint64_t bytes = 0;
        for (const auto& entry : container.objects)
            bytes += entry.second.data.size();
        FakeResponse response = Status(204);
        response.headers = {{"X-Container-Object-Count", std::to_string(container.objects.size())},
                            {"X-Container-Bytes-Used", std::to_string(bytes)}};
        if (!container.storageClass.empty())
            response.headers.emplace_back("X-Storage-Class", container.storageClass);
        return response;
    }
    if (request.method != "GET")
        return Status(405);

    const std::string prefix = QueryValue(request.query, "prefix");
    const std::string delimiter = QueryValue(request.query, "delimiter");
    const std::string marker = QueryValue(request.query, "marker");
    const std::string limitText = QueryValue(request.query, "limit");
    const size_t limit = std::min(m_listingLimit, limitText.empty() ? m_listingLimit : std::stoul(limitText));
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container name=\"" + EscapeXmlText(name) + "\">";
    size_t listed = 0;
    std::string lastSubdir;
    for (auto it = container.objects.upper_bound(marker); it != container.objects.end() && listed < limit; ++it) {
        const std::string& key = it->first;
        if (!StartsWith(key, prefix))
            continue;
        const size_t cut = delimiter.empty() ? std::string::npos : key.find(delimiter, prefix.size());
        if (cut != std::string::npos) {
            const std::string subdir = key.substr(0, cut + delimiter.size());
            if (subdir == lastSubdir || subdir <= marker)
                continue;
            lastSubdir = subdir;
            body += "<subdir name=\"" + EscapeXmlText(subdir) + "\"><name>" + EscapeXmlText(subdir) + "</name></subdir>";
        } else {
            const Object& object = it->second;
            body += "<object><name>" + EscapeXmlText(key) + "</name><hash>" + Md5Hex(object.data) + "</hash><bytes>" +
                    std::to_string(object.data.size()) + "</bytes><content_type>" + EscapeXmlText(object.contentType) +
                    "</content_type><last_modified>" + kModified + "</last_modified></object>";
        }
        ++listed;
    }
    FakeResponse response = Status(200, body + "</container>");
    response.headers = {{"Content-Type", "application/xml; charset=utf-8"}};
    return response;
}

std::string FakeSwift::Content(const std::string& container, const Object& object) const
{
    if (object.manifest.empty())
        return object.data;
    const size_t slash = object.manifest.find('/');
    const std::string segmentsIn = object.manifest.substr(0, slash);
    const std::string prefix = slash == std::string::npos ? std::string() : object.manifest.substr(slash + 1);
    const auto found = m_Containers.find(segmentsIn.empty() ? container : segmentsIn);
    std::string joined;
    if (found != m_Containers.end())
        for (const auto& [name, segment] : found->second.objects)
            if (StartsWith(name, prefix) && segment.manifest.empty())
                joined += segment.data;
    return joined;
}

FakeResponse FakeSwift::ObjectRequest(const RecordedRequest& request, const std::string& container,
                                      const std::string& name)
{
    auto found = m_Containers.find(container);
    if (found == m_Containers.end())
        return Status(404, "<html><h1>Not Found</h1></html>");
    std::map<std::string, Object>& objects = found->second.objects;
    auto object = objects.find(name);
    auto userMetadata = [&request]() {
        std::map<std::string, std::string> metadata;
        for (const auto& [header, value] : request.headers) {
            std::string lower = header;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (StartsWith(lower, "x-object-meta-"))
                metadata[lower] = value;
        }
        return metadata;
    };
    if (request.method == "PUT" && m_iFailedPutStatus != 0 && name.ends_with(m_sFailedPutSuffix))
        return Status(m_iFailedPutStatus);
    if (request.method == "PUT") {
        Object stored;
        // The HTTP layer has decoded header values already.
        const std::string copyFrom = request.header("X-Copy-From");
        if (!copyFrom.empty()) {
            const size_t slash = copyFrom.find('/', 1);
            const auto source = m_Containers.find(copyFrom.substr(1, slash - 1));
            if (source == m_Containers.end() || source->second.objects.count(copyFrom.substr(slash + 1)) == 0)
                return Status(404);
            const Object& original = source->second.objects.at(copyFrom.substr(slash + 1));
            stored.data = Content(source->first, original);
            stored.contentType = original.contentType;
            stored.metadata = original.metadata;
        } else {
            stored.data = request.body;
            stored.contentType = request.header("Content-Type");
            stored.manifest = request.header("X-Object-Manifest");
        }
        for (const auto& [key, value] : userMetadata())
            stored.metadata[key] = value;
        objects[name] = stored;
        FakeResponse response = Status(201);
        response.headers = {{"Etag", Md5Hex(stored.data)}};
        return response;
    }
    if (request.method == "DELETE" && m_RefusedDeletes.count(container + "/" + name) != 0)
        return Status(403, "<html><h1>Forbidden</h1><p>Access was denied to this resource.</p></html>");
    if (object == objects.end())
        return Status(404, "<html><h1>Not Found</h1></html>");
    if (request.method == "DELETE") {
        objects.erase(object);
        return Status(204);
    }
    if (request.method == "POST") {
        object->second.metadata = userMetadata();
        return Status(202, "<html><h1>Accepted</h1><p>The request is accepted for processing.</p></html>");
    }
    if (request.method != "GET" && request.method != "HEAD")
        return Status(405);
    const std::string content = Content(container, object->second);
    // The HTTP layer cuts a requested range out of the body.
    FakeResponse response = Status(request.hasHeader("Range") ? 206 : 200, content);
    response.headers = {{"Content-Type", object->second.contentType}, {"Etag", Md5Hex(content)}};
    // A manifest names its segments as it was written, URL-encoded.
    if (!object->second.manifest.empty())
        response.headers.emplace_back("X-Object-Manifest", urlEncode(object->second.manifest));
    for (const auto& [key, value] : object->second.metadata)
        response.headers.emplace_back(key, value);
    return response;
}

FakeResponse FakeSwift::BulkDelete(const RecordedRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_iBulkRefusal != 0)
        return Status(m_iBulkRefusal);
    int deleted = 0;
    int notFound = 0;
    std::string errors;
    std::stringstream lines(request.body);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string path = PercentDecode(line);
        const auto failure = m_BulkFailures.find(path);
        const bool refused = m_RefusedDeletes.count(path) != 0;
        if (failure != m_BulkFailures.end() || refused) {
            errors += "<object><name>" + EscapeXmlText(path) + "</name><status>" +
                      (refused ? std::string("403 Forbidden") : failure->second) + "</status></object>\n";
            continue;
        }
        const size_t slash = path.find('/');
        const auto container = m_Containers.find(path.substr(0, slash));
        if (slash == std::string::npos || container == m_Containers.end() ||
            container->second.objects.erase(path.substr(slash + 1)) == 0)
            ++notFound;
        else
            ++deleted;
    }
    const std::string status = !errors.empty() && m_sBulkReportStatus == "200 OK" ? "400 Bad Request" : m_sBulkReportStatus;
    FakeResponse response = Status(200, "<delete>\n<number_deleted>" + std::to_string(deleted) +
                                            "</number_deleted>\n<number_not_found>" + std::to_string(notFound) +
                                            "</number_not_found>\n<response_body></response_body>\n"
                                            "<response_status>" +
                                            status + "</response_status>\n<errors>\n" + errors + "</errors>\n</delete>\n");
    response.headers = {{"Content-Type", "application/xml"}};
    return response;
}

}  // namespace dzrf_test
