#include "support/FakeWos.h"

#include "DZRemoteFile/DZRFEncoding.h"

#include <cstdio>

namespace dzrf_test {

namespace {

FakeResponse WosReply(const std::string& status, std::vector<std::pair<std::string, std::string>> headers = {},
                      std::string body = "")
{
    headers.emplace_back("x-ddn-status", status);
    return FakeResponse{200, std::move(headers), std::move(body)};
}

}  // namespace

FakeWos::FakeWos(std::string user, std::string password, int nodes)
{
    const std::string credentials = user + ":" + password;
    m_sAuthorization = "Basic " + ::Base64Encode(reinterpret_cast<const unsigned char*>(credentials.data()),
                                               static_cast<int>(credentials.size()));
    std::string connectTo;
    for (int index = 1; index <= nodes; ++index) {
        auto server = std::make_unique<FakeHttpServer>();
        server->onDefault([this, index](const RecordedRequest& request) { return Serve(index, request); });
        const std::string port = std::to_string(server->port());
        connectTo += (connectTo.empty() ? "" : ",") + std::string("wos") + std::to_string(index) + ".test:" + port +
                     ":127.0.0.1:" + port;
        m_servers.push_back(std::move(server));
    }
    m_pConnectTo = std::make_unique<ScopedEnvironment>("DZRF_CONNECT_TO", connectTo);
}

FakeWos::~FakeWos() = default;

std::string FakeWos::node(int index) const
{
    return "wos" + std::to_string(index) + ".test:" + std::to_string(m_servers.at(static_cast<size_t>(index - 1))->port());
}

std::string FakeWos::nodes() const
{
    std::string all;
    for (int index = 1; index <= static_cast<int>(m_servers.size()); ++index)
        all += (all.empty() ? "" : ",") + node(index);
    return all;
}

std::optional<FakeWos::Object> FakeWos::object(const std::string& oid) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_objects.find(oid);
    return found == m_objects.end() ? std::nullopt : std::optional<Object>(found->second);
}

size_t FakeWos::objectCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.size();
}

void FakeWos::setOmitOid(bool omit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOmitOid = omit;
}

void FakeWos::setForcedStatus(const std::string& status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sForcedStatus = status;
}

std::vector<std::string> FakeWos::requestLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> lines;
    for (const auto& [index, request] : m_requests)
        lines.push_back(std::to_string(index) + " " + request.method + " " + request.path);
    return lines;
}

std::vector<RecordedRequest> FakeWos::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RecordedRequest> all;
    for (const auto& [index, request] : m_requests)
        all.push_back(request);
    return all;
}

void FakeWos::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

FakeResponse FakeWos::Serve(int index, const RecordedRequest& request)
{
    if (request.header("Authorization") != m_sAuthorization)
        return FakeResponse{401, {{"WWW-Authenticate", "Basic realm=\"WOS\""}}, "Unauthorized"};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.emplace_back(index, request);
    if (!m_sForcedStatus.empty())
        return WosReply(m_sForcedStatus);
    if (request.method == "POST" && request.path == "/cmd/put") {
        char oid[32];
        snprintf(oid, sizeof oid, "WOS%013d", m_iNextOid++);
        m_objects[oid] = Object{request.body, request.header("x-ddn-policy"), request.header("x-ddn-meta")};
        if (m_bOmitOid)
            return WosReply("0 ok");
        return WosReply("0 ok", {{"x-ddn-oid", oid}});
    }
    if (request.method == "POST" && request.path == "/cmd/delete") {
        if (m_objects.erase(request.header("x-ddn-oid")) == 0)
            return WosReply("207 ObjNotFound");
        return WosReply("0 ok");
    }
    if ((request.method == "GET" || request.method == "HEAD") && request.path.starts_with("/objects/")) {
        const auto found = m_objects.find(request.path.substr(9));
        if (found == m_objects.end())
            return WosReply("207 ObjNotFound");
        FakeResponse reply = WosReply("0 ok", {{"x-ddn-meta", found->second.meta}}, found->second.data);
        if (request.hasHeader("Range"))
            reply.status = 206;
        return reply;
    }
    return WosReply("216 InvalidRequest");
}

}  // namespace dzrf_test
