#pragma once
// A loopback stand-in for Oracle Cloud Infrastructure Object Storage and the identity service,
// written from the services' public documentation: the namespace, buckets of a compartment (with
// their storage tier), objects with their opc-meta- headers and archival state, listings with
// prefixes, delimiter, start, limit and nextStartWith, multipart uploads, restoreObjects,
// copyObject with its work request, tenancies and compartments paged with opc-next-page.
//
// It checks what the real service checks: every request carries an HTTP signature
// ("Authorization: Signature ...") by the test API key, which it verifies with OpenSSL against
// the public half of that key over the signing string it rebuilds from the headers the
// signature names; a POST must sign the x-content-sha256 and length of its exact body, and a
// Content-MD5 must be the MD5 of the body. A request that fails is answered 401 and noted.
//
// Every host reaches it through DZRF_CONNECT_TO while the object lives; its certificate names the
// hosts of two regions (us-ashburn-1 and eu-frankfurt-1). Tests may script single replies with
// https().on(...), which win over the stateful service, or answer first with setOverride.

#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dzrf_test {

// The API key of the tests: an RSA key pair (2048 bits) made once a process with the openssl
// command; the private half is a PEM file encrypted with the pass phrase.
struct OracleApiKeyFiles {
    std::string folder;
    std::string privateKeyFile;
    std::string publicKeyFile;
    std::string passphrase;
};
const OracleApiKeyFiles& OracleTestKey();

// The parameters of a request's query, percent-decoded; a parameter without "=" maps to "".
std::map<std::string, std::string> OracleQueryParameters(const std::string& query);

class FakeOracle {
public:
    static constexpr const char* kObjectStorageHost = "objectstorage.us-ashburn-1.oraclecloud.com";
    static constexpr const char* kIdentityHost = "identity.us-ashburn-1.oraclecloud.com";
    static constexpr const char* kOtherObjectStorageHost = "objectstorage.eu-frankfurt-1.oraclecloud.com";
    static constexpr const char* kTenancyId = "ocid1.tenancy.oc1..aaaatenancy";
    static constexpr const char* kUserId = "ocid1.user.oc1..aaaauser";
    static constexpr const char* kFingerprint = "20:3b:97:13:55:1c:5b:0d";

    struct StoredObject {
        std::string data;
        std::string etag;
        std::string contentType;
        std::map<std::string, std::string> metadata;  // opc-meta- headers, names as sent
        // "" for an object of a standard bucket, else "Archived", "Restoring" or "Restored".
        std::string archivalState;
        int restoreProbesLeft = 0;  // state reads that still see "Restoring"
    };
    struct Bucket {
        std::string compartmentId = kTenancyId;
        std::string tier = "Standard";
        std::map<std::string, StoredObject> objects;
        // Objects whose delete the service refuses (403 NotAuthorized).
        std::set<std::string> refusedDeletes;
    };
    struct Upload {
        std::string bucket;
        std::string object;
        std::string createBody;
        std::map<int, std::pair<std::string, std::string>> parts;  // number: data, etag
    };

    FakeOracle();
    ~FakeOracle();
    FakeOracle(const FakeOracle&) = delete;
    FakeOracle& operator=(const FakeOracle&) = delete;

    FakeHttpServer& https() { return m_https; }

    // The account text of the test key: server, "//", an optional compartment, the tenancy, the
    // user, the fingerprint and the key file, separated by "|-|"; and its secret, the pass phrase.
    static std::string Account(const std::string& compartment = "", const std::string& server = kObjectStorageHost);
    static std::string KeyId();
    static std::string Secret();

    void setNamespace(const std::string& name);
    // What GET /n/ answers instead of the namespace; nullopt: the namespace again.
    void setNamespaceReply(std::optional<FakeResponse> reply);
    void setTenancyName(const std::string& name);
    void addCompartment(const std::string& name, const std::string& id);
    void setCompartmentPageSize(size_t entries);
    void addBucket(const std::string& name, const std::string& tier = "Standard",
                   const std::string& compartmentId = kTenancyId);
    bool hasBucket(const std::string& name) const;
    Bucket bucket(const std::string& name) const;
    void putObject(const std::string& bucket, const std::string& name, const std::string& data,
                   const std::string& archivalState = "");
    bool hasObject(const std::string& bucket, const std::string& name) const;
    // The deletes of the object are refused from now on, or again served.
    void refuseDelete(const std::string& bucket, const std::string& name, bool refused = true);
    StoredObject object(const std::string& bucket, const std::string& name) const;
    std::vector<std::string> objectNames(const std::string& bucket) const;
    std::map<std::string, Upload> uploads() const;
    // State reads of an object whose restore was started that still find it restoring.
    void setRestoreProbes(int probes);
    // The most entries a listing page (of objects or of buckets) holds, below the service's own.
    void setListLimit(size_t entries);
    // The statuses a copy's work request answers in turn (the last one repeats).
    void setWorkRequestStatuses(std::vector<std::string> statuses);
    // Answers a request before the service does while it returns a response.
    void setOverride(std::function<std::optional<FakeResponse>(const RecordedRequest&)> handler);

    // Requests whose signature or body digests did not hold, each with the reason.
    std::vector<std::string> rejected() const;
    void clearRejected();
    std::vector<RecordedRequest> requests() const { return m_https.requests(); }
    // The requests of one method whose path starts with pathStart.
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& pathStart) const;
    void clearRequests() { m_https.clearRequests(); }

private:
    FakeResponse Serve(const RecordedRequest& request);
    // Empty when the request's signature and digests hold; else why not.
    std::string Authenticate(const RecordedRequest& request) const;
    FakeResponse ServeIdentity(const RecordedRequest& request, const std::string& path);
    FakeResponse ServeNamespace(const RecordedRequest& request, const std::string& rest);
    FakeResponse ServeBucket(const RecordedRequest& request, const std::string& bucket, const std::string& rest);
    FakeResponse ServeObject(const RecordedRequest& request, Bucket& bucket, const std::string& name);
    FakeResponse ServeUpload(const RecordedRequest& request, const std::string& bucket, const std::string& name);
    FakeResponse ServeListing(const RecordedRequest& request, const Bucket& bucket);
    FakeResponse ServeRestore(const RecordedRequest& request, Bucket& bucket);
    FakeResponse ServeCopy(const RecordedRequest& request, const std::string& bucket);
    FakeResponse ServeWorkRequest(const std::string& id);
    std::string BucketJson(const std::string& name, const Bucket& bucket) const;

    TestCertificates m_authority;
    ServerCertificate m_certificate;
    FakeHttpServer m_https;
    ScopedEnvironment m_bundle;
    ScopedEnvironment m_connectTo;

    mutable std::mutex m_mutex;  // guards everything below
    std::string m_sNamespace = "fakens";
    std::optional<FakeResponse> m_namespaceReply;
    std::string m_sTenancyName = "faketenancy";
    std::vector<std::pair<std::string, std::string>> m_compartments;  // name, id
    size_t m_compartmentPageSize = 100;
    std::map<std::string, Bucket> m_buckets;
    std::map<std::string, Upload> m_uploads;
    std::map<std::string, std::pair<std::vector<std::string>, size_t>> m_workRequests;  // statuses, polls
    std::vector<std::string> m_workRequestStatuses{"COMPLETED"};
    int m_iRestoreProbes = 0;
    size_t m_listLimit = 1000;
    uint64_t m_ulCounter = 0;
    std::function<std::optional<FakeResponse>(const RecordedRequest&)> m_override;
    std::vector<std::string> m_rejected;
};

}  // namespace dzrf_test
