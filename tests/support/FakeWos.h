#pragma once
// A loopback DDN WOS cluster for the tests, written from WOS's public HTTP API reference: several
// nodes over one store. POST /cmd/put stores the body under the policy of "x-ddn-policy" with the
// items of "x-ddn-meta" and answers the new OID in "x-ddn-oid"; POST /cmd/delete removes the OID
// of "x-ddn-oid"; GET (with ranges) and HEAD of /objects/<OID> give the data and its
// "x-ddn-meta". Every reply tells its outcome in "x-ddn-status" ("0 ok", "207 ObjNotFound", ...)
// with HTTP 200. Every request must answer an HTTP Basic challenge with the account's password.
// The OID can be left out and a status can be forced.
//
// While the object lives, DZRF_CONNECT_TO takes wos1.test, wos2.test ... to the nodes.

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dzrf_test {

class FakeWos {
public:
    struct Object {
        std::string data;
        std::string policy;
        std::string meta;  // the x-ddn-meta line as sent
    };

    FakeWos(std::string user, std::string password, int nodes = 1);
    ~FakeWos();
    FakeWos(const FakeWos&) = delete;
    FakeWos& operator=(const FakeWos&) = delete;

    // "wosN.test:PORT" (without a scheme) of node 1, 2 ...
    std::string node(int index) const;
    std::string nodes() const;
    // The server of node 1, 2 ...
    FakeHttpServer& server(int index) { return *m_servers.at(static_cast<size_t>(index - 1)); }

    std::optional<Object> object(const std::string& oid) const;
    size_t objectCount() const;
    void setOmitOid(bool omit);
    // Every reply carries this x-ddn-status while set (empty: the store's own).
    void setForcedStatus(const std::string& status);

    // The authenticated requests of every node, as "N METHOD path", and whole.
    std::vector<std::string> requestLines() const;
    std::vector<RecordedRequest> requests() const;
    void clearRequests();

private:
    FakeResponse Serve(int index, const RecordedRequest& request);

    std::string m_sAuthorization;
    std::vector<std::unique_ptr<FakeHttpServer>> m_servers;
    std::unique_ptr<ScopedEnvironment> m_pConnectTo;

    mutable std::mutex m_mutex;  // guards everything below
    std::map<std::string, Object> m_objects;
    bool m_bOmitOid = false;
    std::string m_sForcedStatus;
    int m_iNextOid = 1;
    std::vector<std::pair<int, RecordedRequest>> m_requests;
};

}  // namespace dzrf_test
