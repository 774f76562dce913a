#include "support/FakeDataLake.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include "support/FakeServiceReplies.h"
#include "support/FakeServiceTools.h"
#include "support/TestCertificates.h"

#include <nlohmann/json.hpp>

#include <ctime>

namespace dzrf_test {

namespace {

struct LakeCertificateSet {
    TestCertificates authority;
    ServerCertificate certificate =
        authority.issue("datalake", {std::string(FakeDataLake::kAccount) + "." + FakeDataLake::kServer,
                                     std::string(FakeDataLake::kOtherAccount) + "." + FakeDataLake::kServer,
                                     std::string(FakeDataLake::kAccount) + "." + FakeDataLake::kBlobServer,
                                     // the storage emulator's account, whose blob host is azurite
                                     "devstoreaccount1." + std::string(FakeDataLake::kServer),
                                     FakeDataLake::kLoginHost, "127.0.0.1"});
};

// A path below a file system as the hierarchical namespace resolves it: its names are never
// empty, so a run of "/" is one separator and one at either end separates nothing.
std::string LakePath(const std::string& path)
{
    std::string resolved = SingleSlashes(path);
    if (resolved.starts_with('/'))
        resolved.erase(0, 1);
    if (resolved.ends_with('/'))
        resolved.pop_back();
    return resolved;
}

const LakeCertificateSet& LakeCertificates()
{
    static const LakeCertificateSet certificates;
    return certificates;
}

// The content and user properties a create, flush or setProperties keeps.
const char* const kLakePropertyHeaders[] = {"x-ms-properties",       "x-ms-cache-control",  "x-ms-content-disposition",
                                        "x-ms-content-encoding", "x-ms-content-language", "x-ms-content-type",
                                        "x-ms-content-md5"};
const char* const kLakeAccessHeaders[] = {"x-ms-owner", "x-ms-group", "x-ms-acl", "x-ms-permissions"};

FakeResponse LakeError(int status, const std::string& code)
{
    FakeResponse response = JsonReply(status, {{"error", {{"code", code}, {"message", code + " (fake)"}}}});
    response.headers.emplace_back("x-ms-error-code", code);
    return response;
}

FakeResponse LakeEmpty(int status)
{
    return FakeResponse{status, {}, ""};
}

std::string LakeETag(int64_t modified, int version)
{
    return "\"0x8D" + std::to_string(modified) + std::to_string(version) + "\"";
}

bool LakeIsBelow(const std::string& path, const std::string& folder)
{
    return folder.empty() ? !path.empty() : path.size() > folder.size() && path.starts_with(folder + "/");
}

// A continuation token with characters a URL must escape.
std::string LakeContinuation(size_t index)
{
    return "next+/=" + std::to_string(index);
}

size_t LakeStartOf(const std::map<std::string, std::string>& query)
{
    const std::string token = QueryValue(query, "continuation");
    return token.starts_with("next+/=") ? std::stoul(token.substr(7)) : 0;
}

}  // namespace

FakeDataLake::FakeDataLake(const std::string& connectFirst)
    : m_https(LakeCertificates().certificate.certFile, LakeCertificates().certificate.keyFile),
      m_bundle("DZRF_CA_BUNDLE", LakeCertificates().authority.caFile()),
      m_connectTo("DZRF_CONNECT_TO",
                  AddConnector(connectFirst, "::127.0.0.1:" + std::to_string(m_https.port()), ","))
{
    m_https.onDefault([this](const RecordedRequest& request) { return Serve(request); });
}

FakeDataLake::~FakeDataLake()
{
    m_https.onDefault(nullptr);
}

void FakeDataLake::expectAuth(Auth auth, const std::string& secret)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_auth = auth;
    m_sSecret = secret;
}

void FakeDataLake::setFlatNamespace(const std::string& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flatAccounts.insert(account);
}

void FakeDataLake::setDeleteLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deleteLimit = limit;
}

void FakeDataLake::setPageLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageLimit = limit;
}

void FakeDataLake::setIntercept(Intercept intercept)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_intercept = std::move(intercept);
}

void FakeDataLake::addFileSystem(const std::string& fileSystem)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    FileSystem& created = m_fileSystems[fileSystem];
    created.modified = m_llClock;
    created.paths[""].directory = true;  // the root directory, which carries access control
}

bool FakeDataLake::hasFileSystem(const std::string& fileSystem) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileSystems.count(fileSystem) != 0;
}

void FakeDataLake::addDirectory(const std::string& fileSystem, const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    FileSystem& target = m_fileSystems.at(fileSystem);
    MakeParents(target, path);
    target.paths[path].directory = true;
}

void FakeDataLake::putFile(const std::string& fileSystem, const std::string& path, const std::string& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    FileSystem& target = m_fileSystems.at(fileSystem);
    MakeParents(target, path);
    Path& file = target.paths[path];
    file.directory = false;
    file.data = data;
    file.modified = m_llClock;
}

bool FakeDataLake::hasPath(const std::string& fileSystem, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_fileSystems.find(fileSystem);
    return found != m_fileSystems.end() && found->second.paths.count(path) != 0;
}

bool FakeDataLake::isDirectory(const std::string& fileSystem, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileSystems.at(fileSystem).paths.at(path).directory;
}

std::string FakeDataLake::content(const std::string& fileSystem, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileSystems.at(fileSystem).paths.at(path).data;
}

std::string FakeDataLake::pathProperty(const std::string& fileSystem, const std::string& path,
                                       const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto& headers = m_fileSystems.at(fileSystem).paths.at(path).headers;
    const auto found = headers.find(name);
    return found != headers.end() ? found->second : std::string();
}

std::string FakeDataLake::fileSystemProperties(const std::string& fileSystem) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileSystems.at(fileSystem).properties;
}

std::vector<std::string> FakeDataLake::paths(const std::string& fileSystem) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& [name, entry] : m_fileSystems.at(fileSystem).paths)
        if (!name.empty())
            names.push_back(name);
    return names;
}

void FakeDataLake::MakeParents(FileSystem& fileSystem, const std::string& path)
{
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        Path& parent = fileSystem.paths[path.substr(0, slash)];
        parent.directory = true;
        if (parent.modified == 0)
            parent.modified = m_llClock;
    }
}

FakeResponse FakeDataLake::Serve(const RecordedRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::map<std::string, std::string> query = QueryParameters(request.query);
    if (m_intercept)
        if (std::optional<FakeResponse> scripted = m_intercept(request))
            return *scripted;

    const std::string host = RequestHost(request);
    if (host == kLoginHost)
        return Token(request);
    if (host.ends_with(std::string(".") + kBlobServer)) {
        if (std::optional<FakeResponse> refused = CheckCredentials(request, query))
            return *refused;
        ++m_llClock;
        return BlobRequest(request, query);
    }
    const std::string suffix = std::string(".") + kServer;
    if (!host.ends_with(suffix))
        return LakeError(400, "InvalidUri");
    const std::string account = host.substr(0, host.size() - suffix.size());
    if (!request.hasHeader("x-ms-version"))
        return LakeError(400, "MissingRequiredHeader");
    if (request.header("x-ms-version") != kVersion)
        return LakeError(400, "UnsupportedRestVersion");
    if (std::optional<FakeResponse> refused = CheckCredentials(request, query))
        return *refused;

    ++m_llClock;
    const std::string path = PercentDecode(request.path).substr(1);
    if (path.empty()) {
        if (request.method == "GET" && QueryValue(query, "resource") == "account")
            return AccountList(query);
        return LakeError(400, "InvalidQueryParameterValue");
    }
    const size_t slash = path.find('/');
    const std::string name = path.substr(0, slash);
    if (slash == std::string::npos)
        return FileSystemRequest(request, name, query);
    auto fileSystem = m_fileSystems.find(name);
    if (fileSystem == m_fileSystems.end())
        return LakeError(404, "FilesystemNotFound");
    return PathRequest(request, account, fileSystem->second, LakePath(path.substr(slash + 1)), query);
}

FakeResponse FakeDataLake::Token(const RecordedRequest& request)
{
    if (request.method != "POST" || !request.path.ends_with("/oauth2/v2.0/token") ||
        request.body.find("grant_type=client_credentials") == std::string::npos || m_auth != Auth::Bearer)
        return JsonReply(400, {{"error", "invalid_request"}});
    ++m_iTokensIssued;
    return JsonReply(200, {{"token_type", "Bearer"}, {"expires_in", 3600}, {"access_token", CurrentToken()}});
}

size_t FakeDataLake::tokensIssued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iTokensIssued;
}

void FakeDataLake::revokeTokens()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_iTokenGeneration;
}

std::string FakeDataLake::CurrentToken() const
{
    return m_iTokenGeneration == 0 ? m_sSecret : m_sSecret + "." + std::to_string(m_iTokenGeneration);
}

std::optional<FakeResponse> FakeDataLake::CheckCredentials(const RecordedRequest& request,
                                                           const std::map<std::string, std::string>& query) const
{
    const std::string authorization = request.header("Authorization");
    const bool signedQuery = query.count("sig") != 0;
    bool good = false;
    switch (m_auth) {
    case Auth::SharedKey:
        good = authorization.starts_with("SharedKey " + RequestHost(request).substr(0, RequestHost(request).find('.')) +
                                         ":") &&
               request.hasHeader("x-ms-date") && !signedQuery;
        break;
    case Auth::Sas: good = authorization.empty() && QueryValue(query, "sig") == m_sSecret; break;
    case Auth::Bearer: good = authorization == "Bearer " + CurrentToken() && !signedQuery; break;
    }
    if (good)
        return std::nullopt;
    if (m_auth == Auth::Bearer && authorization.starts_with("Bearer " + m_sSecret))
        return LakeError(401, "InvalidAuthenticationInfo");
    return LakeError(403, "AuthenticationFailed");
}

FakeResponse FakeDataLake::FileSystemRequest(const RecordedRequest& request, const std::string& name,
                                             const std::map<std::string, std::string>& query)
{
    if (QueryValue(query, "resource") != "filesystem")
        return LakeError(400, "InvalidQueryParameterValue");
    auto found = m_fileSystems.find(name);
    if (request.method == "PUT") {
        if (found != m_fileSystems.end())
            return LakeError(409, "FilesystemAlreadyExists");
        FileSystem& created = m_fileSystems[name];
        created.properties = request.header("x-ms-properties");
        created.modified = m_llClock;
        created.paths[""].directory = true;
        return LakeEmpty(201);
    }
    if (found == m_fileSystems.end())
        return LakeError(404, "FilesystemNotFound");
    if (request.method == "DELETE") {
        m_fileSystems.erase(found);
        return LakeEmpty(202);
    }
    if (request.method == "HEAD") {
        FakeResponse response = LakeEmpty(200);
        response.headers = {{"ETag", LakeETag(found->second.modified, 1)},
                            {"Last-Modified", HttpDate(found->second.modified)},
                            {"x-ms-namespace-enabled", "true"},
                            {"x-ms-version", kVersion}};
        if (!found->second.properties.empty())
            response.headers.emplace_back("x-ms-properties", found->second.properties);
        return response;
    }
    if (request.method == "PATCH") {
        found->second.properties = request.header("x-ms-properties");
        return LakeEmpty(200);
    }
    if (request.method == "GET")
        return PathList(name, query);
    return LakeError(400, "UnsupportedHttpVerb");
}

FakeResponse FakeDataLake::AccountList(const std::map<std::string, std::string>& query)
{
    const std::string asked =
        QueryValue(query, "maxResults").empty() ? QueryValue(query, "maxresults") : QueryValue(query, "maxResults");
    const size_t limit = std::min(asked.empty() ? size_t{5000} : std::stoul(asked), m_pageLimit);
    const size_t start = LakeStartOf(query);
    nlohmann::json list = nlohmann::json::array();
    size_t index = 0;
    for (const auto& [name, fileSystem] : m_fileSystems) {
        if (index++ < start || list.size() >= limit)
            continue;
        list.push_back({{"name", name},
                        {"lastModified", HttpDate(fileSystem.modified)},
                        {"etag", LakeETag(fileSystem.modified, 1)}});
    }
    FakeResponse response = JsonReply(200, {{"filesystems", list}});
    if (start + list.size() < m_fileSystems.size())
        response.headers.emplace_back("x-ms-continuation", LakeContinuation(start + list.size()));
    return response;
}

FakeResponse FakeDataLake::PathList(const std::string& name, const std::map<std::string, std::string>& query)
{
    const FileSystem& fileSystem = m_fileSystems.at(name);
    const std::string directory = QueryValue(query, "directory");
    if (!directory.empty()) {
        const auto found = fileSystem.paths.find(directory);
        if (found == fileSystem.paths.end() || !found->second.directory)
            return LakeError(404, "PathNotFound");
    }
    const bool recursive = QueryValue(query, "recursive") == "true";
    const std::string asked = QueryValue(query, "maxresults");
    const size_t limit = std::min(asked.empty() ? size_t{5000} : std::stoul(asked), m_pageLimit);

    std::vector<std::string> names;
    for (const auto& [path, entry] : fileSystem.paths) {
        if (!LakeIsBelow(path, directory))
            continue;
        const std::string rest = directory.empty() ? path : path.substr(directory.size() + 1);
        if (recursive || rest.find('/') == std::string::npos)
            names.push_back(path);
    }
    const size_t start = LakeStartOf(query);
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = start; i < names.size() && list.size() < limit; ++i) {
        const Path& entry = fileSystem.paths.at(names[i]);
        nlohmann::json item = {{"name", names[i]},
                               {"lastModified", HttpDate(entry.modified)},
                               {"etag", LakeETag(entry.modified, entry.etag)},
                               {"contentLength", std::to_string(entry.data.size())},
                               {"owner", entry.headers.count("x-ms-owner") ? entry.headers.at("x-ms-owner") : "$superuser"},
                               {"group", entry.headers.count("x-ms-group") ? entry.headers.at("x-ms-group") : "$superuser"},
                               {"permissions", "rw-r-----"}};
        if (entry.directory)
            item["isDirectory"] = "true";
        list.push_back(item);
    }
    FakeResponse response = JsonReply(200, {{"paths", list}});
    if (start + list.size() < names.size())
        response.headers.emplace_back("x-ms-continuation", LakeContinuation(start + list.size()));
    return response;
}

FakeResponse FakeDataLake::PathRequest(const RecordedRequest& request, const std::string& account,
                                       FileSystem& fileSystem, const std::string& path,
                                       const std::map<std::string, std::string>& query)
{
    auto found = fileSystem.paths.find(path);
    const bool exists = found != fileSystem.paths.end();
    if (request.method == "PUT") {
        const std::string resource = QueryValue(query, "resource");
        if (resource != "file" && resource != "directory")
            return LakeError(400, "InvalidQueryParameterValue");
        const bool directory = resource == "directory";
        if (exists && found->second.directory != directory)
            return LakeError(409, "PathConflict");
        MakeParents(fileSystem, path);
        Path& entry = fileSystem.paths[path];
        const int etag = entry.etag + 1;
        entry = Path();
        entry.directory = directory;
        entry.modified = m_llClock;
        entry.etag = etag;
        for (const char* header : kLakePropertyHeaders)
            if (request.hasHeader(header))
                entry.headers[header] = request.header(header);
        return LakeEmpty(201);
    }
    if (!exists)
        return LakeError(404, "PathNotFound");
    if (request.method == "DELETE") {
        // Deepest first: in reverse name order a directory follows everything below it.
        std::vector<std::string> below;
        for (auto it = fileSystem.paths.rbegin(); it != fileSystem.paths.rend(); ++it)
            if (LakeIsBelow(it->first, path))
                below.push_back(it->first);
        if (!below.empty() && QueryValue(query, "recursive") != "true")
            return LakeError(409, "DirectoryNotEmpty");
        const std::string key = request.path;
        const std::string continuation = QueryValue(query, "continuation");
        const auto handedOut = m_deleteContinuations.find(key);
        if (!continuation.empty() &&
            (handedOut == m_deleteContinuations.end() || handedOut->second != continuation))
            return LakeError(400, "InvalidQueryParameterValue");
        size_t removed = 0;
        for (const std::string& name : below) {
            if (m_deleteLimit != 0 && removed == m_deleteLimit)
                break;
            fileSystem.paths.erase(name);
            ++removed;
        }
        if (removed < below.size()) {
            const std::string token = "delete+/=" + std::to_string(++m_deleteRound);
            m_deleteContinuations[key] = token;
            FakeResponse response = LakeEmpty(200);
            response.headers.emplace_back("x-ms-continuation", token);
            return response;
        }
        m_deleteContinuations.erase(key);
        fileSystem.paths.erase(path);
        return LakeEmpty(200);
    }
    if (request.method == "HEAD") {
        if (QueryValue(query, "action") == "getAccessControl" && m_flatAccounts.count(account) != 0)
            return LakeError(409, "HierarchicalNamespaceNotEnabled");
        return PathHead(found->second, query);
    }
    if (request.method == "GET")
        return ReadFile(request, found->second);
    if (request.method == "PATCH")
        return Patch(request, account, fileSystem, path, query);
    return LakeError(400, "UnsupportedHttpVerb");
}

FakeResponse FakeDataLake::BlobRequest(const RecordedRequest& request, const std::map<std::string, std::string>& query)
{
    const std::string path = PercentDecode(request.path).substr(1);
    const size_t slash = path.find('/');
    if (slash == std::string::npos)
        return LakeError(400, "InvalidUri");
    auto fileSystem = m_fileSystems.find(path.substr(0, slash));
    if (fileSystem == m_fileSystems.end())
        return LakeError(404, "ContainerNotFound");
    FileSystem& target = fileSystem->second;
    const std::string name = LakePath(path.substr(slash + 1));
    auto found = target.paths.find(name);
    if (request.method == "DELETE") {
        if (found == target.paths.end() || found->second.directory)
            return LakeError(404, "BlobNotFound");
        target.paths.erase(found);
        return LakeEmpty(202);
    }
    if (request.method != "PUT")
        return LakeError(400, "UnsupportedHttpVerb");
    if (found != target.paths.end() && found->second.directory)
        return LakeError(409, "PathConflict");
    const std::string comp = QueryValue(query, "comp");
    if (comp == "block") {
        target.staged[name][QueryValue(query, "blockid")] = request.body;
        return LakeEmpty(201);
    }
    std::string data = request.body;
    if (comp == "blocklist") {
        const std::map<std::string, std::string>& blocks = target.staged[name];
        data.clear();
        const std::string list = request.body;
        for (size_t at = list.find("<Latest>"); at != std::string::npos; at = list.find("<Latest>", at + 1)) {
            const size_t end = list.find("</Latest>", at);
            const auto block = blocks.find(list.substr(at + 8, end - at - 8));
            if (block == blocks.end())
                return LakeError(400, "InvalidBlockList");
            data += block->second;
        }
        target.staged.erase(name);
    } else if (!comp.empty() || request.header("x-ms-blob-type") != "BlockBlob") {
        return LakeError(400, "InvalidHeaderValue");
    }
    MakeParents(target, name);
    Path& entry = target.paths[name];
    const int etag = entry.etag + 1;
    entry = Path();
    entry.data = data;
    entry.modified = m_llClock;
    entry.etag = etag;
    for (const auto& [header, value] : request.headers)
        if (LowerCase(header).starts_with("x-ms-meta-"))
            entry.headers[LowerCase(header)] = value;
        else if (LowerCase(header).starts_with("x-ms-blob-content-") || LowerCase(header) == "x-ms-blob-cache-control")
            entry.headers["x-ms-" + LowerCase(header).substr(10)] = value;
    FakeResponse response = LakeEmpty(201);
    response.headers.emplace_back("ETag", LakeETag(entry.modified, entry.etag));
    return response;
}

FakeResponse FakeDataLake::ReadFile(const RecordedRequest& request, const Path& file) const
{
    if (file.directory)
        return LakeError(400, "InvalidFlushOperation");
    FakeResponse response{200, {{"Content-Type", "application/octet-stream"}}, file.data};
    response.rawRanges = true;
    const std::string range = request.header("Range");
    if (range.starts_with("bytes=")) {
        const size_t dash = range.find('-');
        const uint64_t first = std::stoull(range.substr(6, dash - 6));
        const std::string lastText = range.substr(dash + 1);
        uint64_t last = lastText.empty() ? file.data.size() - 1 : std::stoull(lastText);
        if (first >= file.data.size())
            return LakeError(416, "InvalidRange");
        last = std::min<uint64_t>(last, file.data.size() - 1);
        response.status = 206;
        response.body = file.data.substr(first, last - first + 1);
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                           "/" + std::to_string(file.data.size()));
    }
    response.headers.emplace_back("ETag", LakeETag(file.modified, file.etag));
    response.headers.emplace_back("Last-Modified", HttpDate(file.modified));
    return response;
}

FakeResponse FakeDataLake::PathHead(const Path& entry, const std::map<std::string, std::string>& query) const
{
    FakeResponse response = LakeEmpty(200);
    if (QueryValue(query, "action") == "getAccessControl") {
        for (const char* header : kLakeAccessHeaders) {
            const auto found = entry.headers.find(header);
            const std::string fallback = std::string(header) == "x-ms-permissions" ? "rwxr-x---" : "$superuser";
            response.headers.emplace_back(header, found != entry.headers.end() ? found->second : fallback);
        }
        return response;
    }
    response.body = entry.data;
    response.headers = {{"ETag", LakeETag(entry.modified, entry.etag)},
                        {"Last-Modified", HttpDate(entry.modified)},
                        {"x-ms-resource-type", entry.directory ? "directory" : "file"},
                        {"x-ms-version", kVersion},
                        {"Content-Type", entry.headers.count("x-ms-content-type") ? entry.headers.at("x-ms-content-type")
                                                                                    : "application/octet-stream"}};
    for (const auto& [header, value] : entry.headers) {
        if (header == "x-ms-properties" || header == "x-ms-owner" || header == "x-ms-group" ||
            header == "x-ms-permissions")
            response.headers.emplace_back(header, value);
        else if (header.starts_with("x-ms-content-") || header == "x-ms-cache-control")
            response.headers.emplace_back(header.substr(5) == "content-md5" ? "Content-MD5" : header.substr(5), value);
    }
    return response;
}

FakeResponse FakeDataLake::Patch(const RecordedRequest& request, const std::string& account,
                                 FileSystem& fileSystem, const std::string& path,
                                 const std::map<std::string, std::string>& query)
{
    Path& entry = fileSystem.paths.at(path);
    const std::string action = QueryValue(query, "action");
    if (action == "append" || action == "flush") {
        if (entry.directory)
            return LakeError(400, "InvalidFlushOperation");
        const std::string position = QueryValue(query, "position");
        if (position.empty())
            return LakeError(400, "MissingRequiredQueryParameter");
        if (action == "append") {
            if (request.hasHeader("Content-MD5") &&
                request.header("Content-MD5") != Base64Text(DigestBytes(EVP_md5(), request.body)))
                return LakeError(400, "Md5Mismatch");
            entry.pending[position] = request.body;
            return LakeEmpty(202);
        }
        // The data up to the flush position must be contiguous, from what is already there.
        std::string data = entry.data;
        while (data.size() < std::stoull(position)) {
            const auto piece = entry.pending.find(std::to_string(data.size()));
            if (piece == entry.pending.end() || piece->second.empty())
                return LakeError(400, "InvalidFlushPosition");
            data += piece->second;
        }
        if (data.size() != std::stoull(position))
            return LakeError(400, "InvalidFlushPosition");
        entry.data = data;
        entry.pending.clear();
        entry.modified = m_llClock;
        ++entry.etag;
        for (const char* header : kLakePropertyHeaders)
            if (request.hasHeader(header))
                entry.headers[header] = request.header(header);
        return LakeEmpty(200);
    }
    if (action == "setProperties") {
        for (const char* header : kLakePropertyHeaders)
            if (request.hasHeader(header))
                entry.headers[header] = request.header(header);
        return LakeEmpty(200);
    }
    if (action == "setAccessControl") {
        if (m_flatAccounts.count(account) != 0)
            return LakeError(409, "HierarchicalNamespaceNotEnabled");
        for (const char* header : kLakeAccessHeaders)
            if (request.hasHeader(header))
                entry.headers[header] = request.header(header);
        return LakeEmpty(200);
    }
    return LakeError(400, "InvalidQueryParameterValue");
}

}  // namespace dzrf_test
