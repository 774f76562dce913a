#include "support/FakeOneDrive.h"

#include "support/TestCertificates.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace dzrf_test {

namespace {

struct DriveFakeCertificates {
    TestCertificates authority;
    ServerCertificate certificate = authority.issue(
        "onedrive", {FakeOneDrive::kLoginHost, "graph.microsoft.com", FakeOneDrive::kContentHost, "127.0.0.1"});
};

const DriveFakeCertificates& DriveCertificates()
{
    static const DriveFakeCertificates certificates;
    return certificates;
}

FakeResponse DriveJson(int status, const nlohmann::json& body)
{
    return FakeResponse{status, {{"Content-Type", "application/json"}}, body.dump()};
}

FakeResponse DriveError(int status, const std::string& code)
{
    return DriveJson(status, {{"error", {{"code", code}, {"message", code + " (fake)"}}}});
}

std::string DriveHost(const RecordedRequest& request)
{
    const std::string host = request.header("Host");
    return host.substr(0, host.find(':'));
}

std::map<std::string, std::string> DriveQuery(const std::string& query)
{
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start < query.size()) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string piece = query.substr(start, end - start);
        const size_t equals = piece.find('=');
        fields[PercentDecode(piece.substr(0, equals))] =
            equals == std::string::npos ? std::string() : PercentDecode(piece.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}

std::string ParentPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LeafName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

FakeOneDrive::FakeOneDrive()
    : m_https(DriveCertificates().certificate.certFile, DriveCertificates().certificate.keyFile),
      m_bundle("DZRF_CA_BUNDLE", DriveCertificates().authority.caFile()),
      m_connectTo("DZRF_CONNECT_TO", "::127.0.0.1:" + std::to_string(m_https.port()))
{
    m_https.onDefault([this](const RecordedRequest& request) { return Serve(request); });
}

FakeOneDrive::~FakeOneDrive()
{
    m_https.onDefault(nullptr);
}

void FakeOneDrive::addClient(const std::string& tenant, const std::string& clientId, const std::string& secret)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients[clientId] = {tenant, secret};
}

void FakeOneDrive::setTokenLifetime(int seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iTokenLifetime = seconds;
}

void FakeOneDrive::addUser(const std::string& upn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_users.insert(upn);
}

void FakeOneDrive::addDrive(const std::string& id, const std::string& name, const std::string& site)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drives.push_back({id, name, site});
}

void FakeOneDrive::addSite(const std::string& id, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sites[id] = name;
}

void FakeOneDrive::setPageLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageLimit = limit;
}

void FakeOneDrive::refuseDelete(const std::string& path, bool refused)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (refused)
        m_refusedDeletes.insert(path);
    else
        m_refusedDeletes.erase(path);
}

void FakeOneDrive::setSessionNeverCompletes(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSessionNeverCompletes = on;
}

bool FakeOneDrive::hasItem(const std::string& drive, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_items.find(drive);
    return found != m_items.end() && found->second.count(path) != 0;
}

std::string FakeOneDrive::content(const std::string& drive, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.at(drive).at(path).data;
}

size_t FakeOneDrive::contentSize(const std::string& drive, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.at(drive).at(path).data.size();
}

std::string FakeOneDrive::content(const std::string& drive, const std::string& path, size_t offset,
                                  size_t length) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.at(drive).at(path).data.substr(offset, length);
}

void FakeOneDrive::putFile(const std::string& drive, const std::string& path, const std::string& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    StoreFile(drive, path, data);
}

std::vector<std::string> FakeOneDrive::paths(const std::string& drive) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    const auto found = m_items.find(drive);
    if (found != m_items.end())
        for (const auto& [path, item] : found->second)
            names.push_back(path);
    return names;
}

size_t FakeOneDrive::tokensIssued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iTokensIssued;
}

void FakeOneDrive::revokeTokens()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_revokedTokens.insert(m_revokedTokens.end(), m_tokens.begin(), m_tokens.end());
    m_tokens.clear();
}

void FakeOneDrive::dropNextUploadRange()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDropNextUploadRange = true;
}

std::vector<std::string> FakeOneDrive::credentialsIssued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> issued(m_tokens.begin(), m_tokens.end());
    issued.insert(issued.end(), m_revokedTokens.begin(), m_revokedTokens.end());
    issued.insert(issued.end(), m_vTempauths.begin(), m_vTempauths.end());
    return issued;
}

std::string FakeOneDrive::NewTempauth()
{
    // The form of a signed token, unique and easy to find in a log.
    m_vTempauths.push_back("eyJ0eXAiOiJKV1QifQ.tempauth-" + std::to_string(m_vTempauths.size() + 1) + ".c2ln");
    return m_vTempauths.back();
}

void FakeOneDrive::MakeParents(const std::string& drive, const std::string& path)
{
    for (std::string parent = ParentPath(path); !parent.empty(); parent = ParentPath(parent)) {
        Item& item = m_items[drive][parent];
        if (item.id.empty()) {
            item.folder = true;
            item.id = "item-" + std::to_string(m_iNextId++);
        }
    }
}

void FakeOneDrive::StoreFile(const std::string& drive, const std::string& path, std::string data)
{
    MakeParents(drive, path);
    Item& item = m_items[drive][path];
    if (item.id.empty())
        item.id = "item-" + std::to_string(m_iNextId++);
    else
        ++item.version;
    item.folder = false;
    item.data = std::move(data);
}

std::string FakeOneDrive::ItemJson(const std::string& drive, const std::string& path) const
{
    nlohmann::json body = {{"name", path.empty() ? "root" : LeafName(path)}, {"lastModifiedDateTime", "2023-11-14T22:13:20Z"}};
    if (path.empty()) {
        body["id"] = "root-of-" + drive;
        body["folder"] = {{"childCount", 0}};
        body["size"] = 0;
        return body.dump();
    }
    const Item& item = m_items.at(drive).at(path);
    body["id"] = item.id;
    body["eTag"] = "\"{" + item.id + "}," + std::to_string(item.version) + "\"";
    body["size"] = item.data.size();
    if (item.folder)
        body["folder"] = {{"childCount", 0}};
    else
        body["file"] = {{"mimeType", "application/octet-stream"}};
    return body.dump();
}

FakeResponse FakeOneDrive::Serve(const RecordedRequest& request)
{
    const std::string host = DriveHost(request);
    const std::string path = PercentDecode(request.path);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (host == kLoginHost)
        return Token(request);
    if (host == kContentHost) {
        // Pre-authorised addresses: a bearer token never belongs here.
        if (request.hasHeader("Authorization"))
            return FakeResponse{400, {}, "unexpected Authorization header"};
        const std::string tempauth = DriveQuery(request.query)["tempauth"];
        if (path.starts_with("/download/")) {
            const auto found = m_downloads.find(path.substr(10));
            if (found == m_downloads.end() || request.method != "GET")
                return FakeResponse{404, {}, ""};
            if (found->second.tempauth != tempauth)
                return DriveError(401, "unauthenticated");
            // A ranged read is answered 206 (the server cuts the range out of the body).
            return FakeResponse{request.hasHeader("Range") ? 206 : 200, {{"Content-Type", "application/octet-stream"}},
                                m_items[found->second.drive][found->second.path].data};
        }
        if (path.starts_with("/upload/")) {
            const auto found = m_sessions.find(path.substr(8));
            if (found != m_sessions.end() && found->second.tempauth != tempauth)
                return DriveError(401, "unauthenticated");
            return Upload(request, path.substr(8));
        }
        return FakeResponse{404, {}, ""};
    }
    if (host != "graph.microsoft.com" || !path.starts_with("/v1.0/"))
        return FakeResponse{404, {}, ""};
    const std::string authorization = request.header("Authorization");
    if (!authorization.starts_with("Bearer ") || m_tokens.count(authorization.substr(7)) == 0)
        return DriveError(401, "InvalidAuthenticationToken");
    return Graph(request, path.substr(6));
}

FakeResponse FakeOneDrive::Token(const RecordedRequest& request)
{
    // Fields are "&"-separated; a line feed before each "&" is taken as part of the separator.
    std::string body = request.body;
    body.erase(std::remove(body.begin(), body.end(), '\n'), body.end());
    auto fields = DriveQuery(body);
    const auto client = m_clients.find(fields["client_id"]);
    const std::string tenant = PercentDecode(request.path).substr(1, PercentDecode(request.path).find('/', 1) - 1);
    if (request.method != "POST" || fields["grant_type"] != "client_credentials" || client == m_clients.end() ||
        client->second.first != tenant || client->second.second != fields["client_secret"] ||
        fields["scope"] != "https://graph.microsoft.com/.default")
        return DriveJson(401, {{"error", "invalid_client"}, {"error_description", "AADSTS7000215 (fake)"}});
    const std::string token = "token-" + std::to_string(++m_iTokensIssued);
    m_tokens.insert(token);
    return DriveJson(200, {{"token_type", "Bearer"}, {"expires_in", m_iTokenLifetime}, {"access_token", token}});
}

FakeResponse FakeOneDrive::Graph(const RecordedRequest& request, const std::string& path)
{
    if (path == "$batch" && request.method == "POST")
        return Batch(request);
    if (path.starts_with("users/")) {
        const std::string rest = path.substr(6);
        const size_t slash = rest.find('/');
        const std::string upn = rest.substr(0, slash);
        if (m_users.count(upn) == 0)
            return DriveError(404, "itemNotFound");
        if (slash == std::string::npos)
            return DriveJson(200, {{"id", "user-" + upn}, {"userPrincipalName", upn}});
        const std::string drive = "users/" + upn + "/drive";
        if (path == drive)
            return DriveJson(200, {{"id", "drive-of-" + upn}, {"quota", {{"total", 1000000}, {"remaining", 400000}}}});
        if (path.starts_with(drive + "/root"))
            return ItemRequest(request, drive, path.substr(drive.size() + 5));
        return DriveError(400, "invalidRequest");
    }
    if (path == "sites/root")
        return DriveJson(200, {{"id", "site-root"}, {"name", "root"}});
    if (path == "sites") {
        const std::string search = DriveQuery(request.query)["search"];
        nlohmann::json value = nlohmann::json::array();
        for (const auto& [id, name] : m_sites)
            if (search == "{name=" + name + "}")
                value.push_back({{"id", id}, {"name", name}});
        return DriveJson(200, {{"value", value}});
    }
    if (path.starts_with("sites/") && path.ends_with("/drives")) {
        std::string site = path.substr(6, path.size() - 13);
        if (site == "site-root")
            site.clear();
        else if (m_sites.count(site) == 0)
            return DriveError(404, "itemNotFound");
        auto query = DriveQuery(request.query);
        const size_t top = std::min<size_t>(query.count("$top") ? std::stoul(query["$top"]) : 200, m_pageLimit);
        const size_t skip = query.count("$skiptoken") ? std::stoul(query["$skiptoken"]) : 0;
        std::vector<nlohmann::json> all;
        for (const auto& drive : m_drives)
            if (drive[2] == site)
                all.push_back({{"id", drive[0]}, {"name", drive[1]}, {"driveType", "documentLibrary"}});
        nlohmann::json body = {{"value", nlohmann::json::array()}};
        for (size_t i = skip; i < all.size() && i < skip + top; ++i)
            body["value"].push_back(all[i]);
        if (skip + top < all.size())
            body["@odata.nextLink"] = "https://graph.microsoft.com" + request.path + "?$top=" + std::to_string(top) +
                                      "&$skiptoken=" + std::to_string(skip + top);
        return DriveJson(200, body);
    }
    if (path.starts_with("drives/")) {
        const size_t root = path.find("/root");
        const std::string drive = path.substr(0, root);
        const bool known = std::any_of(m_drives.begin(), m_drives.end(),
                                       [&](const auto& entry) { return "drives/" + entry[0] == drive; });
        if (!known)
            return DriveError(404, "itemNotFound");
        if (root == std::string::npos)
            return DriveJson(200, {{"id", drive.substr(7)}, {"quota", {{"total", 5000}}}});
        return ItemRequest(request, drive, path.substr(root + 5));
    }
    return DriveError(400, "invalidRequest");
}

FakeResponse FakeOneDrive::ItemRequest(const RecordedRequest& request, const std::string& drive, const std::string& rest)
{
    // rest: "" (the root), or ":/path:" and an optional action.
    std::string path;
    std::string action = rest;
    if (rest.starts_with(":/")) {
        const size_t end = rest.rfind(':');
        if (end < 2)
            return DriveError(400, "invalidRequest");
        path = rest.substr(2, end - 2);
        action = rest.substr(end + 1);
    }
    auto& items = m_items[drive];
    path = StoredSpelling(items, path);
    const bool exists = path.empty() || items.count(path) != 0;
    if (action.empty()) {
        if (request.method == "DELETE")
            return DeleteItem(drive, path);
        if (!exists)
            return DriveError(404, "itemNotFound");
        return FakeResponse{200, {{"Content-Type", "application/json"}}, ItemJson(drive, path)};
    }
    if (action == "/children" && request.method == "GET") {
        if (!exists || (!path.empty() && !items[path].folder))
            return DriveError(404, "itemNotFound");
        return Children(request, drive, path);
    }
    if (action == "/children" && request.method == "POST") {
        if (!exists)
            return DriveError(404, "itemNotFound");
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body.contains("folder") ||
            body.value("@microsoft.graph.conflictBehavior", "") != "fail")
            return DriveError(400, "invalidRequest");
        const std::string child = (path.empty() ? "" : path + "/") + body["name"].get<std::string>();
        if (items.count(child) != 0)
            return DriveError(409, "nameAlreadyExists");
        Item& item = items[child];
        item.folder = true;
        item.id = "item-" + std::to_string(m_iNextId++);
        return FakeResponse{201, {{"Content-Type", "application/json"}}, ItemJson(drive, child)};
    }
    if (action == "/content" && request.method == "PUT") {
        if (request.body.size() > 4194304)
            return DriveError(413, "invalidRequest");
        const bool existed = items.count(path) != 0;
        StoreFile(drive, path, request.body);
        const std::string json = ItemJson(drive, path);
        return FakeResponse{existed ? 200 : 201,
                            {{"Content-Type", "application/json"},
                             {"ETag", nlohmann::json::parse(json)["eTag"].get<std::string>()}},
                            json};
    }
    if (action == "/content" && request.method == "GET") {
        if (!exists || items[path].folder)
            return DriveError(404, "itemNotFound");
        const std::string token = "dl" + std::to_string(m_downloads.size() + 1);
        m_downloads[token] = {drive, path, NewTempauth()};
        return FakeResponse{302,
                            {{"Location", std::string("https://") + kContentHost + "/download/" + token +
                                              "?UniqueId=" + token + "&tempauth=" + m_downloads[token].tempauth}},
                            ""};
    }
    if (action == "/createUploadSession" && request.method == "POST") {
        const std::string id = std::to_string(m_sessions.size() + 1);
        m_sessions[id] = Session{drive, path, std::string(), NewTempauth()};
        return DriveJson(200, {{"uploadUrl", std::string("https://") + kContentHost + "/upload/" + id + "?guid='" + id +
                                                 "'&overwrite=True&tempauth=" + m_sessions[id].tempauth},
                          {"expirationDateTime", "2030-01-01T00:00:00Z"}});
    }
    return DriveError(400, "invalidRequest");
}

FakeResponse FakeOneDrive::Children(const RecordedRequest& request, const std::string& drive, const std::string& path)
{
    auto query = DriveQuery(request.query);
    const size_t top = std::min<size_t>(query.count("$top") ? std::stoul(query["$top"]) : 200, m_pageLimit);
    const size_t skip = query.count("$skiptoken") ? std::stoul(query["$skiptoken"]) : 0;
    std::vector<std::string> children;
    for (const auto& [name, item] : m_items[drive])
        if (ParentPath(name) == path)
            children.push_back(name);
    std::string body = "{";
    if (skip + top < children.size()) {
        std::string kept = request.query;
        const size_t at = kept.find("&$skiptoken=");
        if (at != std::string::npos)
            kept.erase(at);
        if (kept.find("$top=") == std::string::npos)
            kept += (kept.empty() ? "" : "&") + std::string("$top=") + std::to_string(top);
        body += "\"@odata.nextLink\":" +
                nlohmann::json("https://graph.microsoft.com" + request.path + "?" + kept + "&$skiptoken=" +
                               std::to_string(skip + top))
                    .dump() +
                ",";
    }
    body += "\"value\":[";
    for (size_t i = skip; i < children.size() && i < skip + top; ++i)
        body += (i == skip ? "" : ",") + ItemJson(drive, children[i]);
    body += "]}";
    return FakeResponse{200, {{"Content-Type", "application/json"}}, body};
}

FakeResponse FakeOneDrive::DeleteItem(const std::string& drive, const std::string& asked)
{
    auto& items = m_items[drive];
    const std::string path = StoredSpelling(items, asked);
    if (path.empty())
        return DriveError(403, "accessDenied");
    if (items.count(path) == 0)
        return DriveError(404, "itemNotFound");
    const auto holdsRefused = [this](const std::string& item) {
        return std::any_of(m_refusedDeletes.begin(), m_refusedDeletes.end(), [&item](const std::string& refused) {
            return refused == item || refused.starts_with(item + "/");
        });
    };
    const bool refused = holdsRefused(path);
    std::erase_if(items, [&](const auto& entry) {
        return (entry.first == path || entry.first.starts_with(path + "/")) && !holdsRefused(entry.first);
    });
    return refused ? DriveError(403, "accessDenied") : FakeResponse{204, {}, ""};
}

FakeResponse FakeOneDrive::Batch(const RecordedRequest& request)
{
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("requests") || body["requests"].size() > 20)
        return DriveError(400, "invalidRequest");
    nlohmann::json responses = nlohmann::json::array();
    for (const auto& entry : body["requests"]) {
        // Each url is read as a URL, as the service reads it: its path ends at a "?" or "#" and is
        // then percent-decoded.
        const std::string address = entry.value("url", "");
        const std::string url = PercentDecode(address.substr(0, address.find_first_of("?#")));
        const std::string id = entry.value("id", "");
        const size_t root = url.find("/root:/");
        if (entry.value("method", "") != "DELETE" || !url.starts_with("/") || root == std::string::npos) {
            responses.push_back({{"id", id}, {"status", 400}, {"body", {{"error", {{"code", "invalidRequest"}}}}}});
            continue;
        }
        const std::string drive = url.substr(1, root - 1);
        const std::string path = url.substr(root + 7, url.size() - root - 8);
        const FakeResponse answer = DeleteItem(drive, path);
        nlohmann::json response = {{"id", id}, {"status", answer.status}};
        if (!answer.body.empty())
            response["body"] = nlohmann::json::parse(answer.body);
        responses.push_back(response);
    }
    return DriveJson(200, {{"responses", responses}});
}

FakeResponse FakeOneDrive::Upload(const RecordedRequest& request, const std::string& id)
{
    const auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return DriveError(404, "itemNotFound");
    Session& session = found->second;
    if (request.method == "DELETE") {
        m_sessions.erase(found);
        return FakeResponse{204, {}, ""};
    }
    unsigned long long start = 0;
    unsigned long long end = 0;
    unsigned long long total = 0;
    const std::string range = request.header("Content-Range");
    if (request.method != "PUT" || sscanf(range.c_str(), "bytes %llu-%llu/%llu", &start, &end, &total) != 3 ||
        start != session.data.size() || end - start + 1 != request.body.size() || end >= total)
        return DriveError(416, "invalidRange");
    // Every range but the last is a multiple of 320 KiB.
    if (end + 1 < total && request.body.size() % kSessionPartMultiple != 0)
        return DriveError(400, "invalidRequest");
    if (m_bDropNextUploadRange) {
        m_bDropNextUploadRange = false;
        FakeResponse cut = DriveJson(202, {{"nextExpectedRanges", {std::to_string(session.data.size()) + "-"}}});
        cut.dropAfter = 0;
        return cut;
    }
    if (session.data.empty())
        session.data.reserve(total);
    session.data += request.body;
    if (session.data.size() < total || m_bSessionNeverCompletes)
        return DriveJson(202, {{"nextExpectedRanges", {std::to_string(session.data.size()) + "-"}}});
    const bool existed = m_items[session.drive].count(session.path) != 0;
    StoreFile(session.drive, session.path, std::move(session.data));
    const std::string json = ItemJson(session.drive, session.path);
    m_sessions.erase(found);
    return FakeResponse{existed ? 200 : 201, {{"Content-Type", "application/json"}}, json};
}

}  // namespace dzrf_test
