#include "support/FakeOneFs.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "support/FakeServiceReplies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace dzrf_test {

namespace {

constexpr const char* kSharesPath = "/platform/1/protocols/smb/shares";
constexpr const char* kNamespacePath = "/namespace";
constexpr const char* kOneFsDate = "Thu, 22 Sep 2011 12:00:00 GMT";

std::string OneFsParent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool OneFsIsBelow(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.starts_with(folder + "/");
}

FakeOneFs::Entry OneFsDirectory()
{
    FakeOneFs::Entry entry;
    entry.directory = true;
    return entry;
}

// A page of items from the position a resume token names; the token of the next page, if any.
template <typename Item>
std::vector<Item> OneFsPage(const std::vector<Item>& items, const std::map<std::string, std::string>& parameters,
                       size_t pageLimit, std::string& resume)
{
    size_t start = 0;
    const auto token = parameters.find("resume");
    if (token != parameters.end() && token->second.starts_with("r"))
        start = std::stoul(token->second.substr(1));
    size_t limit = items.size();
    const auto found = parameters.find("limit");
    if (found != parameters.end() && !found->second.empty() && found->second[0] != '-')
        limit = std::stoul(found->second);
    limit = std::min(limit, pageLimit);
    const size_t end = std::min(items.size(), start + limit);
    resume = end < items.size() ? "r" + std::to_string(end) : std::string();
    return std::vector<Item>(items.begin() + static_cast<std::ptrdiff_t>(std::min(start, items.size())),
                             items.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

FakeOneFs::FakeOneFs(std::string user, std::string password)
    : m_connectTo("DZRF_CONNECT_TO", "onefs1.test:" + std::to_string(m_server.port()) + ":127.0.0.1:" +
                                         std::to_string(m_server.port()) + ",onefs2.test:" +
                                         std::to_string(m_server.port()) + ":127.0.0.1:" +
                                         std::to_string(m_server.port()))
{
    const std::string credentials = user + ":" + password;
    m_sAuthorization = "Basic " + ::Base64Encode(reinterpret_cast<const unsigned char*>(credentials.data()),
                                               static_cast<int>(credentials.size()));
    m_tree["/ifs"] = OneFsDirectory();
    m_server.onDefault([this](const RecordedRequest& request) {
        Hook hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hook = m_hook;
        }
        const std::function<FakeResponse()> serve = [this, &request]() { return Serve(request); };
        return hook ? hook(request, serve) : serve();
    });
}

FakeOneFs::~FakeOneFs() = default;

std::string FakeOneFs::url(int server) const
{
    return "http://onefs" + std::to_string(server) + ".test:" + std::to_string(m_server.port());
}

void FakeOneFs::addShare(const std::string& name, const std::string& path)
{
    makeDirectory(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shares[name] = path;
}

void FakeOneFs::putFile(const std::string& path, const std::string& data)
{
    makeDirectory(OneFsParent(path));
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry file;
    file.data = data;
    m_tree[path] = file;
}

void FakeOneFs::makeDirectory(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::string at = path; !at.empty(); at = OneFsParent(at))
        m_tree.emplace(at, OneFsDirectory());
}

bool FakeOneFs::exists(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tree.count(path) != 0;
}

std::optional<FakeOneFs::Entry> FakeOneFs::entry(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_tree.find(path);
    return found == m_tree.end() ? std::nullopt : std::optional<Entry>(found->second);
}

std::vector<std::string> FakeOneFs::paths(const std::string& folder) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> found;
    for (const auto& [path, entry] : m_tree)
        if (OneFsIsBelow(path, folder))
            found.push_back(path);
    return found;
}

void FakeOneFs::setCaseInsensitive(bool insensitive)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, Entry, ServiceNameLess> tree{ServiceNameLess{insensitive}};
    tree.insert(m_tree.begin(), m_tree.end());
    m_tree = std::move(tree);
}

void FakeOneFs::setRefuseSpaceUsage(bool refuse)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRefuseSpaceUsage = refuse;
}

void FakeOneFs::setPageLimit(size_t items)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageLimit = items;
}

void FakeOneFs::setHook(Hook hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

FakeResponse FakeOneFs::Error(int status, const std::string& code, const std::string& message)
{
    return JsonReply(status, {{"errors", nlohmann::json::array({{{"code", code}, {"message", message}}})}});
}

FakeResponse FakeOneFs::Serve(const RecordedRequest& request)
{
    if (request.header("Authorization") != m_sAuthorization)
        return Error(401, "AEC_UNAUTHORIZED", "Authorization required");
    if (request.path.starts_with(kSharesPath))
        return ServeShares(request, request.path.substr(std::string(kSharesPath).size()));
    if (request.path == "/namespace/" && QueryParameters(request.query).count("versions") != 0)
        return JsonReply(200, {{"versions", {"1.0"}}});
    if (request.path.starts_with(std::string(kNamespacePath) + "/")) {
        std::string path = SingleSlashes(PercentDecoded(request.path.substr(std::string(kNamespacePath).size())));
        while (path.size() > 1 && path.ends_with("/"))
            path.pop_back();
        return ServeNamespace(request, path);
    }
    return Error(404, "AEC_NOT_FOUND", "no such resource " + request.path);
}

FakeResponse FakeOneFs::ServeShares(const RecordedRequest& request, const std::string& rest)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (request.method != "GET")
        return Error(405, "AEC_METHOD_NOT_ALLOWED", "shares are read here");
    if (rest.starts_with("/")) {
        const auto found = m_shares.find(PercentDecoded(rest.substr(1)));
        if (found == m_shares.end())
            return Error(404, "AEC_NOT_FOUND", "Share '" + rest.substr(1) + "' not found");
        return JsonReply(200, {{"shares", nlohmann::json::array({{{"name", found->first}, {"path", found->second}}})}});
    }
    std::vector<std::pair<std::string, std::string>> all(m_shares.begin(), m_shares.end());
    std::string resume;
    nlohmann::json shares = nlohmann::json::array();
    for (const auto& [name, path] : OneFsPage(all, QueryParameters(request.query), m_pageLimit, resume))
        shares.push_back({{"name", name}, {"path", path}});
    nlohmann::json body = {{"shares", shares}, {"total", all.size()}};
    if (!resume.empty())
        body["resume"] = resume;
    return JsonReply(200, body);
}

FakeResponse FakeOneFs::List(const std::string& path, const std::map<std::string, std::string>& parameters)
{
    const bool spaceUsage = parameters.count("space_usage") != 0;
    if (spaceUsage && m_bRefuseSpaceUsage)
        return Error(400, "AEC_BAD_REQUEST", "space_usage is not supported");
    const auto depth = parameters.find("max-depth");
    const bool deep = spaceUsage || (depth != parameters.end() && depth->second == "-1");
    std::vector<std::string> children;
    for (const auto& [child, entry] : m_tree)
        if (OneFsIsBelow(child, path) && (deep || OneFsParent(child) == path) && !(spaceUsage && entry.directory))
            children.push_back(child);
    std::string resume;
    nlohmann::json entries = nlohmann::json::array();
    for (const std::string& child : OneFsPage(children, parameters, m_pageLimit, resume)) {
        const Entry& entry = m_tree.at(child);
        const std::string name = child.substr(path.size() + 1);
        const size_t size = entry.data.size();
        if (spaceUsage) {
            entries.push_back({{"name", name},
                               {"space_usage", size},
                               {"logical_space_usage", size},
                               {"physical_space_usage", 8192 * ((size + 8191) / 8192)}});
        } else {
            entries.push_back({{"name", name},
                               {"size", size},
                               {"type", entry.directory ? "container" : "object"},
                               {"last_modified", kOneFsDate}});
        }
    }
    nlohmann::json body = {{"children", entries}};
    if (!resume.empty())
        body["resume"] = resume;
    return JsonReply(200, body);
}

FakeResponse FakeOneFs::ServeNamespace(const RecordedRequest& request, const std::string& asked)
{
    const auto parameters = QueryParameters(request.query);
    std::lock_guard<std::mutex> lock(m_mutex);
    // What is there already keeps the spelling it was made with, also on a cluster that folds case.
    const std::string path = StoredSpelling(m_tree, asked);
    const auto found = m_tree.find(path);
    const bool present = found != m_tree.end();
    auto missing = [&]() { return Error(404, "AEC_NOT_FOUND", "Path '" + path + "' not found"); };
    if (request.method == "GET" || request.method == "HEAD") {
        if (!present)
            return request.method == "HEAD" ? FakeResponse{404, {}, ""} : missing();
        const Entry& entry = found->second;
        if (entry.directory) {
            if (request.method == "HEAD")
                return FakeResponse{200, {{"x-isi-ifs-target-type", "container"}, {"Last-Modified", kOneFsDate}}, ""};
            return List(path, parameters);
        }
        // A ranged read gets 206 and the range httplib cuts out of the body.
        FakeResponse file{request.hasHeader("Range") ? 206 : 200,
                          {{"Content-Type", "application/octet-stream"},
                           {"Last-Modified", kOneFsDate},
                           {"x-isi-ifs-target-type", "object"}},
                          entry.data};
        for (const auto& [name, value] : entry.headers)
            file.headers.emplace_back(name, value);
        return file;
    }
    if (request.method == "PUT") {
        if (present && found->second.directory && request.header("x-isi-ifs-target-type") != "container")
            return Error(409, "AEC_CONFLICT", "'" + path + "' is a directory");
        for (std::string at = OneFsParent(path); !at.empty(); at = OneFsParent(at))
            m_tree.emplace(at, OneFsDirectory());
        if (request.header("x-isi-ifs-target-type") == "container") {
            m_tree.emplace(path, OneFsDirectory());
            return FakeResponse{200, {}, ""};
        }
        Entry file;
        file.data = request.body;
        for (const auto& [name, value] : request.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower.starts_with("x-isi-"))
                file.headers[lower] = value;
        }
        m_tree[path] = file;
        return FakeResponse{200, {}, ""};
    }
    if (request.method == "DELETE") {
        if (!present)
            return missing();
        const bool hasChildren =
            std::any_of(m_tree.begin(), m_tree.end(), [&](const auto& item) { return OneFsIsBelow(item.first, path); });
        if (hasChildren && parameters.count("recursive") == 0)
            return Error(409, "AEC_CONFLICT", "Directory '" + path + "' is not empty");
        std::erase_if(m_tree, [&](const auto& item) { return item.first == path || OneFsIsBelow(item.first, path); });
        return FakeResponse{204, {}, ""};
    }
    return Error(405, "AEC_METHOD_NOT_ALLOWED", request.method + " is not allowed here");
}

}  // namespace dzrf_test
