#include "support/FakeHcp.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "support/FakeServiceReplies.h"

#include <algorithm>
#include <cctype>

namespace dzrf_test {

namespace {

std::string HcpParent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool HcpIsChild(const std::string& path, const std::string& folder)
{
    return !path.empty() && path != folder && HcpParent(path) == folder;
}

bool HcpIsBelow(const std::string& path, const std::string& folder)
{
    return !path.empty() && path != folder && (folder.empty() || path.starts_with(folder + "/"));
}

// A name as HCP writes it in urlName: percent-encoded but for the unreserved characters.
std::string HcpUrlName(const std::string& name)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

FakeResponse HcpError(int status, const std::string& message)
{
    return FakeResponse{status, {{"X-HCP-ErrorMessage", message}}, ""};
}

// The node host names, with and without the namespace label, to the fake.
std::string HcpConnectTo(const std::string& tenantNamespace, int port)
{
    std::string list;
    for (const std::string node : {"hcp1.test", "hcp2.test"}) {
        for (const std::string& host : {tenantNamespace + "." + node, node}) {
            list += (list.empty() ? "" : ",") + host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(port);
        }
    }
    return list;
}

FakeHcp::Entry HcpDirectory()
{
    FakeHcp::Entry entry;
    entry.directory = true;
    return entry;
}

}  // namespace

FakeHcp::FakeHcp(std::string tenantNamespace, std::string user, std::string password)
    : m_connectTo("DZRF_CONNECT_TO", HcpConnectTo(tenantNamespace, m_server.port())),
      m_sNamespace(std::move(tenantNamespace)),
      m_sCookie(Cookie(user, password))
{
    m_tree[""] = HcpDirectory();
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

FakeHcp::~FakeHcp() = default;

std::string FakeHcp::url(int node) const
{
    return "http://hcp" + std::to_string(node) + ".test:" + std::to_string(m_server.port());
}

std::string FakeHcp::Cookie(const std::string& user, const std::string& password)
{
    return "hcp-ns-auth=" +
           ::Base64Encode(reinterpret_cast<const unsigned char*>(user.data()), static_cast<int>(user.size())) + ":" +
           Md5Hex(password);
}

void FakeHcp::putObject(const std::string& path, const std::string& data)
{
    makeDirectory(HcpParent(path));
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry object;
    object.data = data;
    object.ingestTime = m_llNextIngestTime++;
    m_tree[path] = object;
}

void FakeHcp::makeDirectory(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::string at = path; !at.empty(); at = HcpParent(at))
        m_tree.emplace(at, HcpDirectory());
}

std::optional<FakeHcp::Entry> FakeHcp::entry(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_tree.find(path);
    return found == m_tree.end() ? std::nullopt : std::optional<Entry>(found->second);
}

std::vector<std::string> FakeHcp::paths() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> all;
    for (const auto& [path, entry] : m_tree)
        if (!path.empty())
            all.push_back(path);
    return all;
}

void FakeHcp::setTotalCapacity(int64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_llTotalCapacity = bytes;
}

void FakeHcp::setHook(Hook hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

FakeResponse FakeHcp::Serve(const RecordedRequest& request)
{
    if (!request.header("Host").starts_with(m_sNamespace + "."))
        return HcpError(403, "The namespace of the host name is not known.");
    const std::string cookies = request.header("Cookie");
    if (cookies.find(m_sCookie) == std::string::npos)
        return HcpError(403, "Invalid credentials.");
    if (request.path == "/proc/statistics" && request.method == "GET") {
        std::lock_guard<std::mutex> lock(m_mutex);
        int64_t used = 0;
        int64_t objects = 0;
        for (const auto& [path, entry] : m_tree) {
            used += static_cast<int64_t>(entry.data.size());
            objects += entry.directory ? 0 : 1;
        }
        return FakeResponse{200,
                            {{"Content-Type", "application/xml"}},
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<statistics namespaceName=\"" + m_sNamespace +
                                "\" totalCapacityBytes=\"" + std::to_string(m_llTotalCapacity) +
                                "\" usedCapacityBytes=\"" + std::to_string(used) + "\" objectCount=\"" +
                                std::to_string(objects) + "\" softQuotaPercent=\"85\"/>\n"};
    }
    if (request.path == "/rest" || request.path.starts_with("/rest/")) {
        std::string path = PercentDecoded(request.path.substr(std::min<size_t>(request.path.size(), 6)));
        while (path.ends_with("/"))
            path.pop_back();
        return ServeRest(request, path);
    }
    return HcpError(404, "No such resource.");
}

FakeResponse FakeHcp::List(const std::string& path) const
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<directory path=\"/rest/" +
                      ::EscapeXmlText(path) + "\" namespaceName=\"" + m_sNamespace +
                      "\" showDeleted=\"false\">\n  <entry urlName=\".\" utf8Name=\".\" type=\"directory\" "
                      "state=\"created\"/>\n";
    for (const auto& [child, entry] : m_tree) {
        if (!HcpIsChild(child, path))
            continue;
        const std::string name = child.substr(path.empty() ? 0 : path.size() + 1);
        xml += "  <entry urlName=\"" + ::EscapeXmlText(HcpUrlName(name)) + "\" utf8Name=\"" + ::EscapeXmlText(name) + "\"";
        if (entry.directory) {
            xml += " type=\"directory\" state=\"created\"/>\n";
        } else {
            xml += " type=\"object\" size=\"" + std::to_string(entry.data.size()) + "\" ingestTime=\"" +
                   std::to_string(entry.ingestTime) + "\" retention=\"" + ::EscapeXmlText(entry.retention) +
                   "\" state=\"created\"/>\n";
        }
    }
    xml += "</directory>\n";
    return FakeResponse{200, {{"Content-Type", "application/xml"}}, xml};
}

FakeResponse FakeHcp::ServeRest(const RecordedRequest& request, const std::string& path)
{
    const auto parameters = QueryParameters(request.query);
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_tree.find(path);
    const bool present = found != m_tree.end();
    if (request.method == "GET" || request.method == "HEAD") {
        if (!present)
            return HcpError(404, "Not found.");
        const Entry& entry = found->second;
        if (entry.directory) {
            if (request.method == "HEAD")
                return FakeResponse{200, {{"X-HCP-Type", "directory"}}, ""};
            return List(path);
        }
        return FakeResponse{request.hasHeader("Range") ? 206 : 200,
                            {{"Content-Type", "application/octet-stream"},
                             {"X-HCP-Type", "object"},
                             {"X-HCP-Size", std::to_string(entry.data.size())},
                             {"X-HCP-IngestTime", std::to_string(entry.ingestTime)},
                             {"Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT"}},
                            entry.data};
    }
    if (request.method == "PUT") {
        if (path.empty())
            return HcpError(400, "The namespace root exists.");
        if (present)
            return HcpError(409, "The object or directory exists.");
        for (std::string at = HcpParent(path); !at.empty(); at = HcpParent(at)) {
            const auto parent = m_tree.find(at);
            if (parent != m_tree.end() && !parent->second.directory)
                return HcpError(409, "A parent is an object.");
        }
        for (std::string at = HcpParent(path); !at.empty(); at = HcpParent(at))
            m_tree.emplace(at, HcpDirectory());
        const auto type = parameters.find("type");
        if (type != parameters.end() && type->second == "directory") {
            m_tree.emplace(path, HcpDirectory());
            return FakeResponse{201, {}, ""};
        }
        Entry object;
        object.data = request.body;
        const auto retention = parameters.find("retention");
        if (retention != parameters.end())
            object.retention = retention->second;
        object.ingestTime = m_llNextIngestTime++;
        m_tree[path] = object;
        return FakeResponse{201, {{"X-HCP-Hash", "MD5 " + Md5Hex(request.body)}}, ""};
    }
    if (request.method == "DELETE") {
        if (!present || path.empty())
            return HcpError(404, "Not found.");
        const bool hasChildren =
            std::any_of(m_tree.begin(), m_tree.end(), [&](const auto& item) { return HcpIsBelow(item.first, path); });
        if (hasChildren)
            return HcpError(409, "The directory is not empty.");
        m_tree.erase(found);
        return FakeResponse{200, {}, ""};
    }
    return HcpError(405, request.method + " is not allowed here.");
}

}  // namespace dzrf_test
