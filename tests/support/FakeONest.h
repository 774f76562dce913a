#pragma once
// A loopback stand-in for China Mobile oNest object storage, the S3-like dialect its client
// speaks: containers of keyed objects ("/container/key"), "x-cmcc-meta-" user metadata, object
// listings (ListObjectsResult with object units whose URIs name the container and the common
// prefixes of a delimiter, IsTruncated pages of maxResults of both in key order), the list of
// containers, and errors with hyphenated names. Every request must carry "x-cmcc-version" and an
// "Authorization: CMCC key:signature" line that the stand-in recomputes with OpenSSL (HMAC-SHA1
// with the secret over the S3 version 2 string to sign); a request that fails it is refused with
// Signature-Mismatch and noted.
//
// It listens on plain HTTP; the host kHost reaches it through DZRF_CONNECT_TO while it lives.
// Tests may script single replies with server().on(...), which win over the stateful service.

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace dzrf_test {

class FakeONest {
public:
    static constexpr const char* kHost = "onest.dzrf.test";
    static constexpr const char* kAccessKey = "ONESTACCESSKEY";
    static constexpr const char* kSecret = "onest-secret-key";

    struct StoredObject {
        std::string data;
        std::string contentType;
        std::map<std::string, std::string> metadata;  // x-cmcc-meta- headers, names lower case
    };

    FakeONest();
    ~FakeONest();
    FakeONest(const FakeONest&) = delete;
    FakeONest& operator=(const FakeONest&) = delete;

    FakeHttpServer& server() { return m_server; }
    // "http://" + kHost + "//" + kAccessKey: the account string of the stand-in.
    static std::string Account();

    void addContainer(const std::string& container);
    bool hasContainer(const std::string& container) const;
    void putObject(const std::string& container, const std::string& key, const std::string& data);
    bool hasObject(const std::string& container, const std::string& key) const;
    StoredObject object(const std::string& container, const std::string& key) const;
    std::vector<std::string> keys(const std::string& container) const;
    // The most entries a listing page holds, whatever maxResults asks.
    void setPageLimit(size_t entries);

    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    void clearRequests() { m_server.clearRequests(); }
    // "METHOD path" of every request whose signature did not hold.
    std::vector<std::string> rejected() const;

    // The string to sign of a request: the S3 version 2 form with the x-cmcc- headers; the query
    // is signed unless it carries a listing parameter.
    static std::string StringToSign(const RecordedRequest& request);

private:
    FakeResponse Serve(const RecordedRequest& request);
    FakeResponse ServeContainer(const RecordedRequest& request, const std::string& container);
    FakeResponse ServeObject(const RecordedRequest& request, const std::string& container, const std::string& key);
    FakeResponse List(const RecordedRequest& request, const std::string& container);

    FakeHttpServer m_server;
    ScopedEnvironment m_connectTo;

    mutable std::mutex m_mutex;  // guards everything below
    std::map<std::string, std::map<std::string, StoredObject>> m_containers;
    std::vector<std::string> m_rejected;
    size_t m_pageLimit = 1000;
};

}  // namespace dzrf_test
