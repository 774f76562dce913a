#pragma once
// A loopback Hitachi Content Platform namespace for the tests, written from HCP's public REST
// reference ("Using a Namespace"): objects and directories below /rest (PUT stores an object and
// makes its parent directories, "?type=directory" makes a directory, a second PUT of an object is
// 409; GET with ranges, HEAD with X-HCP-Type, DELETE of objects and of empty directories),
// directory listings as attribute XML (with the "." entry first), and /proc/statistics. Every
// request must name the namespace as the first label of its host and carry the cookie
// "hcp-ns-auth=" + Base64(user) + ":" + the password's MD5 in lower-case hex (checked against an
// MD5 of OpenSSL); a refused one gets 403.
//
// While the object lives, DZRF_CONNECT_TO takes hcp1.test and hcp2.test (two nodes of one system)
// to it, with and without the namespace label.

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dzrf_test {

class FakeHcp {
public:
    using Hook = std::function<FakeResponse(const RecordedRequest& request, const std::function<FakeResponse()>& serve)>;

    struct Entry {
        bool directory = false;
        std::string data;
        std::string retention;  // the "retention" query of the upload, as sent
        int64_t ingestTime = 0;
    };

    FakeHcp(std::string tenantNamespace, std::string user, std::string password);
    ~FakeHcp();
    FakeHcp(const FakeHcp&) = delete;
    FakeHcp& operator=(const FakeHcp&) = delete;

    FakeHttpServer& server() { return m_server; }
    // "http://hcpN.test:PORT" of node 1 or 2, without the namespace.
    std::string url(int node = 1) const;
    // The cookie value the namespace takes.
    static std::string Cookie(const std::string& user, const std::string& password);

    // Objects and directories by their path below /rest ("a/b"); parents are made.
    void putObject(const std::string& path, const std::string& data);
    void makeDirectory(const std::string& path);
    std::optional<Entry> entry(const std::string& path) const;
    // Every path below /rest, in order.
    std::vector<std::string> paths() const;
    void setTotalCapacity(int64_t bytes);
    void setHook(Hook hook);

    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    void clearRequests() { m_server.clearRequests(); }

private:
    FakeResponse Serve(const RecordedRequest& request);
    FakeResponse ServeRest(const RecordedRequest& request, const std::string& path);
    FakeResponse List(const std::string& path) const;

    FakeHttpServer m_server;
    ScopedEnvironment m_connectTo;
    std::string m_sNamespace;
    std::string m_sCookie;

    mutable std::mutex m_mutex;  // guards everything below
    std::map<std::string, Entry> m_tree;  // path below /rest to entry; "" is the namespace root
    int64_t m_llTotalCapacity = 1LL << 40;
    int64_t m_llNextIngestTime = 1700000000;
    Hook m_hook;
};

}  // namespace dzrf_test
