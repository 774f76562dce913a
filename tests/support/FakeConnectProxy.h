#pragma once
// A CONNECT-only HTTP proxy on 127.0.0.1 for tests. Each tunnel goes to 127.0.0.1 at the port the
// client asked for, whatever the host name: clients keep real host names (and TLS name checks)
// and still reach only loopback peers. It records every CONNECT and stops in its destructor.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dzrf_test {

struct ProxyConnect {
    std::string target;              // "host:port" as the client sent it
    std::string proxyAuthorization;  // the header's value, "" when absent
    int status = 0;                  // the proxy's answer: 200, 407, 502...
};

class FakeConnectProxy {
public:
    FakeConnectProxy();
    // Requires "Proxy-Authorization: Basic" with these credentials and answers 407 otherwise.
    FakeConnectProxy(const std::string& user, const std::string& password);
    ~FakeConnectProxy();
    FakeConnectProxy(const FakeConnectProxy&) = delete;
    FakeConnectProxy& operator=(const FakeConnectProxy&) = delete;

    int port() const { return m_iPort; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_iPort); }
    std::vector<ProxyConnect> connects() const;

private:
    void acceptLoop();
    void serve(int client);
    void relay(int client, int upstream, const std::string& early);
    void record(const ProxyConnect& connect);

    std::string m_sExpectedAuthorization;  // "" = no authentication
    int m_iListenFd = -1;
    int m_iPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_acceptor;
    mutable std::mutex m_lock;  // guards the record and the connection threads
    std::vector<ProxyConnect> m_connects;
    std::vector<std::thread> m_connections;
};

}  // namespace dzrf_test
