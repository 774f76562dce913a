#pragma once
// A loopback stand-in for EMC Atmos, written from the service's public documentation of its
// namespace interface: directories and objects under "/rest/namespace/", objects created with a
// POST and written with a PUT, parent directories made on the way, system metadata in
// "x-emc-meta", directory listings in pages continued by "x-emc-token", and XML errors with the
// service's numeric codes. A directory is listed and deleted by its path ending in "/", an object
// read and deleted by its path without it; the other form answers "not found" (1003), as the
// service does (its system metadata, HEAD, is served either way). Every request must carry the
// user and date headers and a signature that the stand-in recomputes with OpenSSL (HMAC-SHA1
// keyed with the Base64-decoded secret over the documented string to sign); a request that fails
// it is refused with code 1032 and noted.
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

class FakeAtmos {
public:
    static constexpr const char* kHost = "atmos.dzrf.test";
    static constexpr const char* kUid = "subtenant/dzrf-user";
    // A shared secret as Atmos hands them out: Base64 of the key bytes.
    static constexpr const char* kSecret = "bG9vcGJhY2stYXRtb3Mtc2VjcmV0LWtleS0xMjM0NQ==";

    struct Node {
        bool directory = false;
        std::string data;
        std::string contentType;
        std::string listableTags;  // "x-emc-listable-meta" as sent
        std::string userMetadata;  // "x-emc-meta" as sent
        std::string retentionPeriod;
        std::string objectId;
    };

    FakeAtmos();
    ~FakeAtmos();
    FakeAtmos(const FakeAtmos&) = delete;
    FakeAtmos& operator=(const FakeAtmos&) = delete;

    FakeHttpServer& server() { return m_server; }
    // "http://" + kHost + "//" + kUid: the account string of the stand-in.
    static std::string Account();

    // Entries of a directory listing page; a longer directory is continued by token.
    void setPageSize(size_t entries);
    // The next count content writes (PUT) of an object just created answer 1003, as the service
    // does until a new object is known everywhere.
    void setUnknownAfterCreate(int count);
    // The next count deletes of a directory answer 1023 even when it is empty.
    void setNotEmptyOnDelete(int count);

    // Paths below "/rest/namespace/", without a trailing "/" ("r", "r/a/b").
    bool has(const std::string& path) const;
    Node node(const std::string& path) const;
    // Makes a directory or an object directly, parents included.
    void putDirectory(const std::string& path);
    void putObject(const std::string& path, const std::string& data);
    // Every path at or below path.
    std::vector<std::string> pathsBelow(const std::string& path) const;

    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    void clearRequests() { m_server.clearRequests(); }
    // "METHOD path" of every request whose signature did not hold.
    std::vector<std::string> rejected() const;

    // The string to sign of a request as the documentation gives it.
    static std::string StringToSign(const RecordedRequest& request);

private:
    FakeResponse Serve(const RecordedRequest& request);
    FakeResponse Create(const RecordedRequest& request, const std::string& path, bool directory);
    FakeResponse Write(const RecordedRequest& request, const std::string& path);
    FakeResponse Read(const RecordedRequest& request, const std::string& path);
    FakeResponse List(const RecordedRequest& request, const std::string& path);
    FakeResponse Delete(const std::string& path);
    void MakeParents(const std::string& path);
    Node& NewNode(const std::string& path, bool directory);

    FakeHttpServer m_server;
    ScopedEnvironment m_connectTo;

    mutable std::mutex m_mutex;  // guards everything below
    std::map<std::string, Node> m_nodes;
    std::vector<std::string> m_rejected;
    size_t m_pageSize = 5000;
    int m_unknownAfterCreate = 0;
    int m_notEmptyOnDelete = 0;
    int m_nextObjectId = 1;
};

}  // namespace dzrf_test
