#include "support/FakeCastor.h"

#include <cstdio>

namespace dzrf_test {

namespace {

constexpr const char* kRealm = "CAStor";
constexpr const char* kNonce = "6b3b2c1d0e9f8a7b";

// The parameters of a Digest authorization line (name="value" or name=value, comma-separated).
std::map<std::string, std::string> DigestParameters(const std::string& line)
{
    std::map<std::string, std::string> parameters;
    if (!line.starts_with("Digest "))
        return parameters;
    size_t at = 7;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == ','))
            ++at;
        const size_t equals = line.find('=', at);
        if (equals == std::string::npos)
            break;
        const std::string name = line.substr(at, equals - at);
        std::string value;
        at = equals + 1;
        if (at < line.size() && line[at] == '"') {
            const size_t close = line.find('"', at + 1);
            value = line.substr(at + 1, close - at - 1);
            at = close == std::string::npos ? line.size() : close + 1;
        } else {
            const size_t comma = std::min(line.find(',', at), line.size());
            value = line.substr(at, comma - at);
            at = comma;
        }
        parameters[name] = value;
    }
    return parameters;
}

}  // namespace

FakeCastor::FakeCastor(std::string user, std::string password, int nodes)
    : m_sUser(std::move(user)), m_sPassword(std::move(password)), m_failing(static_cast<size_t>(nodes), false)
{
    std::string connectTo;
    for (int index = 1; index <= nodes; ++index) {
        auto server = std::make_unique<FakeHttpServer>();
        server->onDefault([this, index](const RecordedRequest& request) { return Serve(index, request); });
        const std::string port = std::to_string(server->port());
        connectTo += (connectTo.empty() ? "" : ",") + std::string("castor") + std::to_string(index) + ".test:" + port +
                     ":127.0.0.1:" + port;
        m_servers.push_back(std::move(server));
    }
    m_pConnectTo = std::make_unique<ScopedEnvironment>("DZRF_CONNECT_TO", connectTo);
}

FakeCastor::~FakeCastor() = default;

std::string FakeCastor::node(int index) const
{
    return "castor" + std::to_string(index) + ".test:" + std::to_string(m_servers.at(static_cast<size_t>(index - 1))->port());
}

std::string FakeCastor::nodes() const
{
    std::string all;
    for (int index = 1; index <= static_cast<int>(m_servers.size()); ++index)
        all += (all.empty() ? "" : ",") + node(index);
    return all;
}

std::optional<FakeCastor::Object> FakeCastor::object(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_objects.find(id);
    return found == m_objects.end() ? std::nullopt : std::optional<Object>(found->second);
}

size_t FakeCastor::objectCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.size();
}

void FakeCastor::setNodeFailing(int index, bool failing)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failing.at(static_cast<size_t>(index - 1)) = failing;
}

void FakeCastor::setOmitId(bool omit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOmitId = omit;
}

void FakeCastor::setCapacityGB(int total, int available)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iTotalGB = total;
    m_iAvailableGB = available;
}

std::vector<std::string> FakeCastor::requestLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> lines;
    for (const auto& [index, request] : m_requests)
        lines.push_back(std::to_string(index) + " " + request.method + " " + request.path);
    return lines;
}

std::vector<RecordedRequest> FakeCastor::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RecordedRequest> all;
    for (const auto& [index, request] : m_requests)
        all.push_back(request);
    return all;
}

void FakeCastor::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

bool FakeCastor::Authenticated(const RecordedRequest& request) const
{
    auto parameters = DigestParameters(request.header("Authorization"));
    if (parameters["username"] != m_sUser || parameters["realm"] != kRealm || parameters["nonce"] != kNonce)
        return false;
    const std::string uri = request.path + (request.query.empty() ? "" : "?" + request.query);
    if (parameters["uri"] != uri)
        return false;
    const std::string ha1 = Md5Hex(m_sUser + ":" + kRealm + ":" + m_sPassword);
    const std::string ha2 = Md5Hex(request.method + ":" + uri);
    const std::string expected =
        parameters["qop"] == "auth"
            ? Md5Hex(ha1 + ":" + kNonce + ":" + parameters["nc"] + ":" + parameters["cnonce"] + ":auth:" + ha2)
            : Md5Hex(ha1 + ":" + kNonce + ":" + ha2);
    return parameters["response"] == expected;
}

FakeResponse FakeCastor::Serve(int index, const RecordedRequest& request)
{
    if (!Authenticated(request)) {
        return FakeResponse{401,
                            {{"WWW-Authenticate", std::string("Digest realm=\"") + kRealm + "\", nonce=\"" + kNonce +
                                                      "\", qop=\"auth\", algorithm=MD5"}},
                            "<html><body>401 Unauthorized</body></html>"};
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.emplace_back(index, request);
    if (m_failing.at(static_cast<size_t>(index - 1)))
        return FakeResponse{503, {}, "node unavailable"};
    const std::string id = request.path.size() > 1 ? request.path.substr(1) : std::string();
    if (request.method == "POST" && id.empty()) {
        char text[33];
        snprintf(text, sizeof text, "%032X", m_iNextId++);
        Object stored;
        stored.data = request.body;
        for (const auto& [name, value] : request.headers)
            stored.headers.emplace_back(name, value);
        m_objects[text] = stored;
        if (m_bOmitId)
            return FakeResponse{201, {}, ""};
        return FakeResponse{201, {{"ETag", std::string("\"") + text + "\""}, {"Location", std::string("/") + text}}, ""};
    }
    if (request.method == "HEAD" && id.empty()) {
        FakeResponse reply{200, {}, ""};
        if (m_iTotalGB >= 0)
            reply.headers.emplace_back("CAStor-System-TotalGBCapacity", std::to_string(m_iTotalGB));
        if (m_iAvailableGB >= 0)
            reply.headers.emplace_back("CAStor-System-TotalGBAvailable", std::to_string(m_iAvailableGB));
        return reply;
    }
    const auto found = m_objects.find(id);
    if (found == m_objects.end())
        return FakeResponse{404, {}, "no such object"};
    if (request.method == "GET" || request.method == "HEAD")
        return FakeResponse{request.hasHeader("Range") ? 206 : 200,
                            {{"Content-Type", "binary/octet-stream"}, {"ETag", "\"" + id + "\""}},
                            found->second.data};
    if (request.method == "DELETE") {
        m_objects.erase(found);
        return FakeResponse{200, {}, ""};
    }
    return FakeResponse{405, {}, ""};
}

}  // namespace dzrf_test
