#include "support/FakeWebHdfs.h"

#include "support/FakeServiceReplies.h"
#include "support/FakeServiceTools.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace dzrf_test {

namespace {

constexpr const char* kNameNodeHost = KerberosRealm::kNameNodeHost;
constexpr const char* kDataNodeHost = "datanode.hdfs.test";
constexpr const char* kLoginHost = "login.microsoftonline.com";
constexpr const char* kHdfsPathRoot = "/webhdfs/v1";

std::string HdfsEncoded(const std::string& text, bool keepSlash)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

FakeResponse RemoteException(int status, const std::string& exception, const std::string& message)
{
    return JsonReply(status, {{"RemoteException",
                          {{"exception", exception},
                           {"javaClassName", "org.apache.hadoop." + exception},
                           {"message", message}}}});
}

std::string HdfsParent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string HdfsName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

FakeWebHdfs::Entry HdfsDirectory()
{
    FakeWebHdfs::Entry entry;
    entry.directory = true;
    return entry;
}

bool HdfsIsBelow(const std::string& path, const std::string& folder)
{
    return folder.empty() ? !path.empty() : path.size() > folder.size() && path.starts_with(folder + "/");
}

}  // namespace

FakeWebHdfs::FakeWebHdfs()
    : m_loginCertificate(m_certificates.issue("login", {kLoginHost})),
      m_tokenEndpoint(m_loginCertificate.certFile, m_loginCertificate.keyFile),
      m_connectTo("DZRF_CONNECT_TO",
                  std::string(kNameNodeHost) + ":" + std::to_string(m_nameNode.port()) + ":127.0.0.1:" +
                      std::to_string(m_nameNode.port()) + "," + kDataNodeHost + ":" + std::to_string(m_dataNode.port()) +
                      ":127.0.0.1:" + std::to_string(m_dataNode.port()) + "," + kLoginHost +
                      ":443:127.0.0.1:" + std::to_string(m_tokenEndpoint.port())),
      m_bundle("DZRF_CA_BUNDLE", m_certificates.caFile())
{
    m_tree[""] = HdfsDirectory();
    m_nameNode.onDefault([this](const RecordedRequest& request) { return Answer(Node::NameNode, request); });
    m_dataNode.onDefault([this](const RecordedRequest& request) { return Answer(Node::DataNode, request); });
    m_tokenEndpoint.onDefault([this](const RecordedRequest& request) { return Answer(Node::TokenEndpoint, request); });
}

FakeWebHdfs::~FakeWebHdfs() = default;

std::string FakeWebHdfs::nameNodeUrl() const
{
    return "http://" + nameNodeServer();
}

std::string FakeWebHdfs::nameNodeServer() const
{
    return std::string(kNameNodeHost) + ":" + std::to_string(m_nameNode.port());
}

void FakeWebHdfs::requireKerberos(const std::string& keytab)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eSecurity = Security::Kerberos;
    m_oAcceptor.emplace(keytab);
}

void FakeWebHdfs::requireBearer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eSecurity = Security::Bearer;
}

void FakeWebHdfs::expireDelegationTokens()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [token, state] : m_delegationTokens)
        state = std::max(state, 1);
}

void FakeWebHdfs::revokeDelegationTokens()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [token, state] : m_delegationTokens)
        state = 2;
}

int FakeWebHdfs::delegationTokensIssued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_delegationTokens.size());
}

int FakeWebHdfs::renewals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iRenewals;
}

std::string FakeWebHdfs::tokenPrincipal(const std::string& token) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_tokenPrincipals.find(token);
    return found == m_tokenPrincipals.end() ? std::string() : found->second;
}

std::vector<std::string> FakeWebHdfs::principals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vPrincipals;
}

int FakeWebHdfs::bearerTokensIssued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iBearerTokensIssued;
}

void FakeWebHdfs::revokeBearerTokens()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bearerTokens.clear();
}

void FakeWebHdfs::setBearerLifetime(int64_t seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_llBearerLifetime = seconds;
}

void FakeWebHdfs::setAppendLocationInHeader(bool header)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bAppendLocationInHeader = header;
}

void FakeWebHdfs::setAppendLocationMissing(bool missing)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bAppendLocationMissing = missing;
}

void FakeWebHdfs::setSpaceQuota(int64_t quota)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_llSpaceQuota = quota;
}

void FakeWebHdfs::setHook(Hook hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

void FakeWebHdfs::putFile(const std::string& path, const std::string& data)
{
    makeDirectory(HdfsParent(path));
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry file;
    file.data = data;
    m_tree[path] = file;
}

void FakeWebHdfs::makeDirectory(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::string at = path; !at.empty(); at = HdfsParent(at))
        m_tree.emplace(at, HdfsDirectory());
}

bool FakeWebHdfs::exists(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tree.count(path) != 0;
}

std::optional<FakeWebHdfs::Entry> FakeWebHdfs::entry(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_tree.find(path);
    return found == m_tree.end() ? std::nullopt : std::optional<Entry>(found->second);
}

std::vector<std::string> FakeWebHdfs::paths(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> found;
    for (const auto& [path, entry] : m_tree)
        if (HdfsIsBelow(path, prefix))
            found.push_back(path);
    return found;
}

std::vector<RecordedRequest> FakeWebHdfs::requests() const
{
    std::vector<RecordedRequest> all = m_nameNode.requests();
    for (const RecordedRequest& request : m_dataNode.requests())
        all.push_back(request);
    return all;
}

void FakeWebHdfs::clearRequests()
{
    m_nameNode.clearRequests();
    m_dataNode.clearRequests();
    m_tokenEndpoint.clearRequests();
}

std::string FakeWebHdfs::PathOf(const RecordedRequest& request)
{
    const std::string& raw = request.path;
    // A Hadoop path is a list of names none of which is empty: a run of "/" is one separator.
    std::string path = SingleSlashes(
        PercentDecoded(raw.starts_with(kHdfsPathRoot) ? raw.substr(std::string(kHdfsPathRoot).size()) : raw));
    while (path.starts_with("/"))
        path.erase(0, 1);
    while (path.ends_with("/"))
        path.pop_back();
    return path;
}

FakeResponse FakeWebHdfs::Answer(Node node, const RecordedRequest& request)
{
    const std::function<FakeResponse()> serve = [this, node, &request]() {
        switch (node) {
        case Node::NameNode: return ServeNameNode(request);
        case Node::DataNode: return ServeDataNode(request);
        default: return ServeToken(request);
        }
    };
    Hook hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hook = m_hook;
    }
    return hook ? hook(node, request, serve) : serve();
}

std::optional<FakeResponse> FakeWebHdfs::Authenticate(const RecordedRequest& request, bool& spnego,
                                                      std::string& principal)
{
    spnego = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto parameters = QueryParameters(request.query);
    if (m_eSecurity == Security::None)
        return std::nullopt;
    if (m_eSecurity == Security::Bearer) {
        const std::string header = request.header("Authorization");
        if (header.starts_with("Bearer ") && m_bearerTokens.count(header.substr(7)) != 0)
            return std::nullopt;
        return RemoteException(401, "security.AccessControlException", "no valid bearer token");
    }
    const auto delegation = parameters.find("delegation");
    if (delegation != parameters.end()) {
        const auto token = m_delegationTokens.find(delegation->second);
        if (token != m_delegationTokens.end() && token->second == 0)
            return std::nullopt;
        return RemoteException(403, "security.token.SecretManager$InvalidToken",
                               "token (" + delegation->second + ") is expired or unknown");
    }
    const std::string header = request.header("Authorization");
    if (header.starts_with("Negotiate ")) {
        std::string reply;
        std::string error;
        const std::optional<std::string> name = m_oAcceptor->accept(header.substr(10), reply, error);
        if (!name)
            return RemoteException(403, "security.authentication.client.AuthenticationException", error);
        spnego = true;
        principal = *name;
        m_vPrincipals.push_back(*name);
        return std::nullopt;
    }
    FakeResponse challenge = RemoteException(401, "security.AccessControlException", "Authentication required");
    challenge.headers.emplace_back("WWW-Authenticate", "Negotiate");
    return challenge;
}

std::string FakeWebHdfs::StatusJson(const std::string& name, const Entry& entry) const
{
    nlohmann::json status = {{"accessTime", 0},
                             {"blockSize", 134217728},
                             {"childrenNum", 0},
                             {"fileId", 16386},
                             {"group", "supergroup"},
                             {"length", entry.directory ? 0 : entry.data.size()},
                             {"modificationTime", entry.modified},
                             {"owner", "hdfsuser"},
                             {"pathSuffix", name},
                             {"permission", entry.directory ? "755" : entry.permission},
                             {"replication", entry.directory ? 0 : std::stoi(entry.replication)},
                             {"storagePolicy", 0},
                             {"type", entry.directory ? "DIRECTORY" : "FILE"}};
    return status.dump();
}

FakeResponse FakeWebHdfs::Redirect(const RecordedRequest& request, const std::string& path)
{
    std::string query = "op=" + QueryParameters(request.query)["op"] + "&namenoderpcaddress=namenode.hdfs.test:8020";
    for (const auto& [name, value] : QueryParameters(request.query))
        if (name != "op" && name != "noredirect")
            query += "&" + name + "=" + HdfsEncoded(value, false);
    const std::string location = "http://" + std::string(kDataNodeHost) + ":" + std::to_string(m_dataNode.port()) +
                                 kHdfsPathRoot + "/" + HdfsEncoded(path, true) + "?" + query;
    return FakeResponse{307, {{"Location", location}, {"Content-Type", "application/octet-stream"}}, ""};
}

FakeResponse FakeWebHdfs::ServeNameNode(const RecordedRequest& request)
{
    bool spnego = false;
    std::string principal;
    if (std::optional<FakeResponse> refused = Authenticate(request, spnego, principal))
        return *refused;
    auto parameters = QueryParameters(request.query);
    const std::string op = parameters["op"];
    const std::string path = PathOf(request);
    const std::string method = request.method;

    std::unique_lock<std::mutex> lock(m_mutex);
    const bool bearer = m_eSecurity == Security::Bearer;
    const auto found = m_tree.find(path);
    const bool present = found != m_tree.end();
    auto missing = [&]() { return RemoteException(404, "FileNotFoundException", "File does not exist: /" + path); };

    if (method == "GET" && op == "GETDELEGATIONTOKEN") {
        if (m_eSecurity == Security::Kerberos && !spnego)
            return RemoteException(403, "security.AccessControlException",
                                   "Delegation Token can be issued only with kerberos authentication");
        const std::string token = "HAAJaGRmc3VzZXI-" + std::to_string(m_delegationTokens.size() + 1);
        m_delegationTokens[token] = 0;
        m_tokenPrincipals[token] = principal;
        return JsonReply(200, {{"Token", {{"urlString", token}}}});
    }
    if (method == "PUT" && op == "RENEWDELEGATIONTOKEN") {
        if (!spnego)
            return RemoteException(403, "security.AccessControlException", "renewal needs kerberos authentication");
        const auto token = m_delegationTokens.find(parameters["token"]);
        if (token == m_delegationTokens.end() || token->second == 2)
            return RemoteException(403, "security.token.SecretManager$InvalidToken", "token can't be renewed");
        token->second = 0;
        ++m_iRenewals;
        return JsonReply(200, {{"long", 1700086400000}});
    }
    if (method == "GET" && op == "GETFILESTATUS")
        return present ? JsonReply(200, nlohmann::json::parse("{\"FileStatus\":" + StatusJson("", found->second) + "}"))
                       : missing();
    if (method == "GET" && op == "LISTSTATUS") {
        if (!present)
            return missing();
        std::string entries;
        if (!found->second.directory) {
            entries = StatusJson("", found->second);
        } else {
            for (const auto& [child, entry] : m_tree)
                if (HdfsIsBelow(child, path) && HdfsParent(child) == path)
                    entries += (entries.empty() ? "" : ",") + StatusJson(HdfsName(child), entry);
        }
        return FakeResponse{200,
                            {{"Content-Type", "application/json"}},
                            "{\"FileStatuses\":{\"FileStatus\":[" + entries + "]}}"};
    }
    if (method == "GET" && op == "GETCONTENTSUMMARY") {
        if (!present)
            return missing();
        int64_t length = 0;
        int64_t files = 0;
        for (const auto& [child, entry] : m_tree)
            if (!entry.directory && (child == path || HdfsIsBelow(child, path))) {
                length += static_cast<int64_t>(entry.data.size());
                ++files;
            }
        return JsonReply(200, {{"ContentSummary",
                           {{"directoryCount", 1},
                            {"fileCount", files},
                            {"length", length},
                            {"quota", -1},
                            {"spaceConsumed", length},
                            {"spaceQuota", m_llSpaceQuota}}}});
    }
    if (method == "GET" && op == "GETACLSTATUS") {
        if (!present)
            return missing();
        return JsonReply(200, {{"AclStatus",
                           {{"entries", nlohmann::json::array()},
                            {"group", "supergroup"},
                            {"owner", "hdfsuser"},
                            {"permission", "755"},
                            {"stickyBit", false}}}});
    }
    if (method == "PUT" && op == "MKDIRS") {
        for (std::string at = path; !at.empty(); at = HdfsParent(at)) {
            const auto existing = m_tree.find(at);
            if (existing != m_tree.end() && !existing->second.directory)
                return JsonReply(200, {{"boolean", false}});
        }
        for (std::string at = path; !at.empty(); at = HdfsParent(at))
            m_tree.emplace(at, HdfsDirectory());
        return JsonReply(200, {{"boolean", true}});
    }
    if (method == "DELETE" && op == "DELETE") {
        if (!present || path.empty())
            return JsonReply(200, {{"boolean", false}});
        const bool hasChildren = std::any_of(m_tree.begin(), m_tree.end(),
                                             [&](const auto& item) { return HdfsIsBelow(item.first, path); });
        if (hasChildren && parameters["recursive"] != "true")
            return RemoteException(403, "fs.PathIsNotEmptyDirectoryException", "/" + path + " is non empty");
        std::erase_if(m_tree, [&](const auto& item) { return item.first == path || HdfsIsBelow(item.first, path); });
        return JsonReply(200, {{"boolean", true}});
    }
    if (method == "PUT" && op == "CREATE") {
        if (present && (found->second.directory || parameters["overwrite"] == "false"))
            return RemoteException(403, "FileAlreadyExistsException", "/" + path + " already exists");
        if (!bearer)
            return Redirect(request, path);
        lock.unlock();
        return ServeDataNode(request);
    }
    if (method == "POST" && op == "APPEND") {
        if (!present || found->second.directory)
            return missing();
        if (bearer && parameters.count("noredirect") == 0) {
            lock.unlock();
            return ServeDataNode(request);
        }
        if (m_bAppendLocationMissing)
            return JsonReply(200, nlohmann::json::object());
        FakeResponse redirect = Redirect(request, path);
        if (bearer) {
            // Data Lake Gen1 takes the data on its own endpoint.
            redirect.headers[0].second = nameNodeUrl() + kHdfsPathRoot + "/" + HdfsEncoded(path, true) + "?op=APPEND";
        }
        if (m_bAppendLocationInHeader)
            return redirect;
        return JsonReply(200, {{"Location", redirect.headers[0].second}});
    }
    if (method == "GET" && op == "OPEN") {
        if (!present || found->second.directory)
            return missing();
        if (!bearer)
            return Redirect(request, path);
        lock.unlock();
        return ServeDataNode(request);
    }
    return RemoteException(400, "IllegalArgumentException", "Invalid value for webhdfs parameter \"op\": " + op);
}

FakeResponse FakeWebHdfs::ServeDataNode(const RecordedRequest& request)
{
    auto parameters = QueryParameters(request.query);
    const std::string op = parameters["op"];
    const std::string path = PathOf(request);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_eSecurity == Security::Kerberos) {
        const auto token = m_delegationTokens.find(parameters["delegation"]);
        if (token == m_delegationTokens.end() || token->second != 0)
            return RemoteException(403, "security.token.SecretManager$InvalidToken", "no valid delegation token");
    }
    static int64_t clock = 1700000000123;
    clock += 1000;
    if (request.method == "PUT" && op == "CREATE") {
        for (std::string at = HdfsParent(path); !at.empty(); at = HdfsParent(at))
            m_tree.emplace(at, HdfsDirectory());
        Entry file;
        file.data = request.body;
        if (parameters.count("permission") != 0)
            file.permission = parameters["permission"];
        if (parameters.count("replication") != 0)
            file.replication = parameters["replication"];
        file.modified = clock;
        m_tree[path] = file;
        return FakeResponse{201, {{"Location", "hdfs://namenode.hdfs.test:8020/" + path}}, ""};
    }
    const auto found = m_tree.find(path);
    if (found == m_tree.end() || found->second.directory)
        return RemoteException(404, "FileNotFoundException", "File does not exist: /" + path);
    if (request.method == "POST" && op == "APPEND") {
        found->second.data += request.body;
        found->second.modified = clock;
        return FakeResponse{200, {}, ""};
    }
    if (request.method == "GET" && op == "OPEN") {
        const std::string& data = found->second.data;
        const size_t offset = parameters.count("offset") ? std::stoull(parameters["offset"]) : 0;
        if (offset > data.size())
            return RemoteException(403, "IOException", "Offset=" + std::to_string(offset) + " out of the range");
        size_t length = data.size() - offset;
        if (parameters.count("length") != 0)
            length = std::min<size_t>(length, std::stoull(parameters["length"]));
        // The data node answers with the slice and ignores any Range header.
        FakeResponse slice{200, {{"Content-Type", "application/octet-stream"}}, data.substr(offset, length)};
        slice.rawRanges = true;
        return slice;
    }
    return RemoteException(400, "IllegalArgumentException", "Invalid operation " + op + " on the data node");
}

FakeResponse FakeWebHdfs::ServeToken(const RecordedRequest& request)
{
    const auto form = QueryParameters(request.body);
    auto value = [&](const char* name) {
        const auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    };
    if (request.method != "POST" || value("grant_type") != "client_credentials" || value("client_id").empty() ||
        value("client_secret").empty())
        return JsonReply(400, {{"error", "invalid_request"}});
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string token = "bearer-" + std::to_string(++m_iBearerTokensIssued);
    m_bearerTokens.insert(token);
    const int64_t expiry = DZClock::Now() + m_llBearerLifetime;
    return JsonReply(200, {{"token_type", "Bearer"},
                      {"expires_in", std::to_string(m_llBearerLifetime)},
                      {"expires_on", std::to_string(expiry)},
                      {"resource", value("resource")},
                      {"access_token", token}});
}

}  // namespace dzrf_test
