#pragma once
// A small OpenStack Swift service in process, on the fake HTTP server: v1.0 logins at "/auth"
// and "/auth/v1.0" that hand out tokens, and one account ("/v1/AUTH_test") whose containers keep
// objects in memory: container and account listings in XML (prefix, delimiter, marker, limit),
// object PUT/GET/HEAD/DELETE/POST with user metadata, dynamic large objects (X-Object-Manifest),
// and bulk delete with its XML report. Tests script anything else (v2.0 and v3 logins, archive
// jobs, failures) on server() with exact method and path, which take precedence.

#include "support/FakeHttpServer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dzrf_test {

class FakeSwift {
public:
    struct Object {
        std::string data;
        std::string contentType;
        std::map<std::string, std::string> metadata;  // X-Object-Meta-* names lower-cased, prefix kept
        std::string manifest;                         // X-Object-Manifest, decoded
    };

    FakeSwift();

    FakeHttpServer& server() { return m_server; }
    // "http://127.0.0.1:PORT"
    std::string baseUrl() const { return m_server.baseUrl(); }
    // The packed account string of a login at the server path given ("/auth/v1.0").
    std::string account(const std::string& path = "/auth/v1.0", const std::string& user = "test:tester") const;
    std::string storageUrl() const { return baseUrl() + "/v1/AUTH_test"; }

    // Logins: the key of the user, the lifetime given in "X-Auth-Token-Expires" (0: none), and
    // the storage URL handed out (default: storageUrl()).
    void setKey(const std::string& key);
    void setTokenLifetime(int64_t seconds);
    void setStorageUrl(const std::string& url);
    // Tokens handed out so far; the service forgets them all (as tempauth does when its cache goes).
    std::vector<std::string> issuedTokens() const;
    void forgetTokens();
    // A token a scripted login handed out, which the account then accepts.
    void acceptToken(const std::string& token);

    // Containers and objects, for setting up and checking.
    void createContainer(const std::string& name, const std::string& storageClass = "");
    bool hasContainer(const std::string& name) const;
    void putObject(const std::string& container, const std::string& name, const std::string& data,
                   const std::string& contentType = "application/octet-stream");
    // A manifest ("container/prefix") joining the objects whose names start with the prefix.
    void putManifest(const std::string& container, const std::string& name, const std::string& manifest);
    bool hasObject(const std::string& container, const std::string& name) const;
    Object object(const std::string& container, const std::string& name) const;
    std::vector<std::string> objectNames(const std::string& container) const;

    // Bulk delete: refused with this HTTP status (0: served); names whose deletion the report
    // lists as failed with the status line (an empty one takes the failure back); a report status
    // other than "200 OK".
    void refuseBulkDelete(int httpStatus);
    void failBulkDeleteOf(const std::string& path, const std::string& statusLine);
    void setBulkReportStatus(const std::string& statusLine);
    // Deletes of the object ("container/name") are refused from now on, or again served: a DELETE
    // is answered 403, and a bulk delete lists it as failed with "403 Forbidden" while it deletes
    // the rest, as the service does when one object may not go.
    void refuseDelete(const std::string& path, bool refused = true);

    // The most names a listing page holds whatever the client asks (the cluster's
    // container_listing_limit, 10000 unless set lower).
    void setListingLimit(size_t names);

    // Object PUTs whose decoded name ends with the suffix are answered with the status (0: none).
    void failPutsEndingWith(const std::string& suffix, int httpStatus);

    // Requests of one method whose path starts with the prefix.
    size_t count(const std::string& method, const std::string& pathPrefix = "") const;

private:
    FakeResponse Answer(const RecordedRequest& request);
    FakeResponse Login(const RecordedRequest& request);
    FakeResponse Account(const RecordedRequest& request);
    FakeResponse Container(const RecordedRequest& request, const std::string& container);
    FakeResponse ObjectRequest(const RecordedRequest& request, const std::string& container, const std::string& name);
    FakeResponse BulkDelete(const RecordedRequest& request);
    std::string Content(const std::string& container, const Object& object) const;

    struct ContainerData {
        std::string storageClass;
        std::map<std::string, Object> objects;
    };

    mutable std::mutex m_mutex;
    std::string m_sKey = "testing";
    int64_t m_llLifetime = 86400;
    std::string m_sStorageUrl;
    std::vector<std::string> m_vIssued;
    std::set<std::string> m_Valid;
    std::map<std::string, ContainerData> m_Containers;
    int m_iBulkRefusal = 0;
    std::map<std::string, std::string> m_BulkFailures;
    std::set<std::string> m_RefusedDeletes;
    std::string m_sBulkReportStatus = "200 OK";
    std::string m_sFailedPutSuffix;
    int m_iFailedPutStatus = 0;
    size_t m_listingLimit = 10000;
    FakeHttpServer m_server;
};

// The value of a query parameter, decoded; empty when absent.
std::string QueryValue(const std::string& query, const std::string& name);

}  // namespace dzrf_test
