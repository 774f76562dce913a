#include "support/FakeConnectProxy.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace dzrf_test {

namespace {

// Every blocking wait polls at this interval so that the destructor's stop flag is seen.
constexpr int kPollMs = 50;
constexpr size_t kMaxHead = 16 * 1024;

bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool SendAll(int fd, const std::string& text)
{
    return SendAll(fd, text.data(), text.size());
}

std::string Base64(const std::string& text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

// The value of a header in a request head ("" when absent).
std::string HeaderValue(const std::string& head, const std::string& name)
{
    size_t lineStart = head.find("\r\n");
    while (lineStart != std::string::npos && lineStart + 2 < head.size()) {
        lineStart += 2;
        const size_t lineEnd = head.find("\r\n", lineStart);
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        const size_t colon = line.find(':');
        if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            const size_t valueStart = line.find_first_not_of(" \t", colon + 1);
            return valueStart == std::string::npos ? std::string() : line.substr(valueStart);
        }
        lineStart = lineEnd;
    }
    return std::string();
}

int ConnectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string StatusReply(int status, const std::string& reason, const std::string& extraHeaders = "")
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
           "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

FakeConnectProxy::FakeConnectProxy()
{
    m_iListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_iListenFd < 0)
        throw std::runtime_error("proxy socket: " + std::string(strerror(errno)));
    const int one = 1;
    setsockopt(m_iListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_iListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_iListenFd, 16) != 0 ||
        getsockname(m_iListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string error = strerror(errno);
        close(m_iListenFd);
        throw std::runtime_error("proxy listen: " + error);
    }
    m_iPort = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

FakeConnectProxy::FakeConnectProxy(const std::string& user, const std::string& password) : FakeConnectProxy()
{
    m_sExpectedAuthorization = "Basic " + Base64(user + ":" + password);
}

FakeConnectProxy::~FakeConnectProxy()
{
    m_bStop = true;
    m_acceptor.join();
    // The acceptor has ended: nobody adds connection threads any more.
    for (std::thread& connection : m_connections)
        connection.join();
    close(m_iListenFd);
}

std::vector<ProxyConnect> FakeConnectProxy::connects() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connects;
}

void FakeConnectProxy::record(const ProxyConnect& connect)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_connects.push_back(connect);
}

void FakeConnectProxy::acceptLoop()
{
    while (!m_bStop) {
        pollfd waiting{m_iListenFd, POLLIN, 0};
        if (poll(&waiting, 1, kPollMs) <= 0)
            continue;
        const int client = accept4(m_iListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> guard(m_lock);
        m_connections.emplace_back([this, client] {
            serve(client);
            close(client);
        });
    }
}

void FakeConnectProxy::serve(int client)
{
    // Read the request head; bytes after it (if the client did not wait for the answer) belong
    // to the tunnel.
    std::string data;
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        if (m_bStop || data.size() > kMaxHead)
            return;
        pollfd waiting{client, POLLIN, 0};
        if (poll(&waiting, 1, kPollMs) <= 0)
            continue;
        char buffer[4096];
        const ssize_t received = recv(client, buffer, sizeof buffer, 0);
        if (received <= 0)
            return;
        data.append(buffer, static_cast<size_t>(received));
        headEnd = data.find("\r\n\r\n");
    }
    const std::string head = data.substr(0, headEnd + 2);
    const std::string early = data.substr(headEnd + 4);

    const std::string requestLine = head.substr(0, head.find("\r\n"));
    const size_t firstSpace = requestLine.find(' ');
    const size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    ProxyConnect connect;
    connect.target = firstSpace == std::string::npos
        ? std::string()
        : requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    connect.proxyAuthorization = HeaderValue(head, "Proxy-Authorization");

    if (requestLine.compare(0, firstSpace, "CONNECT") != 0) {
        connect.status = 405;
        record(connect);
        SendAll(client, StatusReply(405, "Method Not Allowed"));
        return;
    }
    if (!m_sExpectedAuthorization.empty() && connect.proxyAuthorization != m_sExpectedAuthorization) {
        connect.status = 407;
        record(connect);
        SendAll(client, StatusReply(407, "Proxy Authentication Required",
                                    "Proxy-Authenticate: Basic realm=\"dzrf-test\"\r\n"));
        return;
    }
    const size_t colon = connect.target.rfind(':');
    int port = 0;
    if (colon != std::string::npos) {
        try {
            port = std::stoi(connect.target.substr(colon + 1));
        } catch (const std::exception&) {
            port = 0;
        }
    }
    if (port <= 0 || port > 65535) {
        connect.status = 400;
        record(connect);
        SendAll(client, StatusReply(400, "Bad Request"));
        return;
    }
    const int upstream = ConnectLoopback(port);
    if (upstream < 0) {
        connect.status = 502;
        record(connect);
        SendAll(client, StatusReply(502, "Bad Gateway"));
        return;
    }
    connect.status = 200;
    record(connect);
    if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n"))
        relay(client, upstream, early);
    close(upstream);
}

void FakeConnectProxy::relay(int client, int upstream, const std::string& early)
{
    if (!early.empty() && !SendAll(upstream, early))
        return;
    // Each direction runs until its sender half-closes; the other direction goes on.
    bool clientOpen = true;
    bool upstreamOpen = true;
    while (!m_bStop && (clientOpen || upstreamOpen)) {
        // A negative descriptor makes poll skip a side that has finished.
        pollfd waiting[2] = {{clientOpen ? client : -1, POLLIN, 0}, {upstreamOpen ? upstream : -1, POLLIN, 0}};
        const int ready = poll(waiting, 2, kPollMs);
        if (ready < 0 && errno != EINTR)
            return;
        for (int side = 0; side < 2 && ready > 0; ++side) {
            if (waiting[side].revents == 0)
                continue;
            const int from = side == 0 ? client : upstream;
            const int to = side == 0 ? upstream : client;
            char buffer[16 * 1024];
            const ssize_t received = recv(from, buffer, sizeof buffer, 0);
            if (received < 0)
                return;
            if (received == 0) {
                shutdown(to, SHUT_WR);
                (side == 0 ? clientOpen : upstreamOpen) = false;
                continue;
            }
            if (!SendAll(to, buffer, static_cast<size_t>(received)))
                return;
        }
    }
}

}  // namespace dzrf_test
