#pragma once
// A loopback Caringo CAStor cluster for the tests, written from CAStor's public SCSP reference:
// several nodes (one in-process server each) over one store. POST to the node root stores an
// object under a new 32-digit identifier, answered 201 with the identifier as ETag and Location;
// GET (with ranges), HEAD and DELETE of "/" + identifier; HEAD of the root tells the capacity in
// "CAStor-System-TotalGBCapacity" and "CAStor-System-TotalGBAvailable". Every request must
// answer an HTTP Digest challenge (MD5, qop "auth") with the account's password, checked with an
// MD5 of OpenSSL. A node can be made to fail (503) and the identifier can be left out.
//
// While the object lives, DZRF_CONNECT_TO takes castor1.test, castor2.test ... to the nodes.

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dzrf_test {

class FakeCastor {
public:
    struct Object {
        std::string data;
        std::vector<std::pair<std::string, std::string>> headers;  // the upload's headers, in order
    };

    FakeCastor(std::string user, std::string password, int nodes = 1);
    ~FakeCastor();
    FakeCastor(const FakeCastor&) = delete;
    FakeCastor& operator=(const FakeCastor&) = delete;

    // "castorN.test:PORT" (without a scheme) of node 1, 2 ...
    std::string node(int index) const;
    // Every node, comma-separated.
    std::string nodes() const;
    // The server of node 1, 2 ...
    FakeHttpServer& server(int index) { return *m_servers.at(static_cast<size_t>(index - 1)); }

    std::optional<Object> object(const std::string& id) const;
    size_t objectCount() const;
    // The node answers every request with 503 while set.
    void setNodeFailing(int index, bool failing);
    // Uploads are answered 201 without an identifier while set.
    void setOmitId(bool omit);
    void setCapacityGB(int total, int available);  // negative: the header is not sent

    // Requests of every node, each with the node's index in front ("2 POST /").
    std::vector<std::string> requestLines() const;
    // The authenticated requests (the ones past the challenge) of every node, in order.
    std::vector<RecordedRequest> requests() const;
    void clearRequests();

private:
    FakeResponse Serve(int index, const RecordedRequest& request);
    bool Authenticated(const RecordedRequest& request) const;

    std::string m_sUser;
    std::string m_sPassword;
    std::vector<std::unique_ptr<FakeHttpServer>> m_servers;
    std::unique_ptr<ScopedEnvironment> m_pConnectTo;

    mutable std::mutex m_mutex;  // guards everything below
    std::map<std::string, Object> m_objects;
    std::vector<bool> m_failing;
    bool m_bOmitId = false;
    int m_iTotalGB = 500;
    int m_iAvailableGB = 300;
    int m_iNextId = 1;
    std::vector<std::pair<int, RecordedRequest>> m_requests;
};

}  // namespace dzrf_test
