#pragma once
// A loopback stand-in for the two S3 dialects that sign with their own vendor headers, Kingsoft
// KS3 ("x-kss-", "Authorization: KSS") and Alibaba Cloud OSS ("x-oss-", "Authorization: OSS"),
// written from the services' public API references. It keeps buckets and objects in memory: the
// service's bucket list (OSS with each bucket's location), bucket creation with its storage
// class, HEAD, objects with their metadata and class, ranged reads, listings with prefix,
// delimiter and marker, multipart uploads with the vendor's part copy headers, whole-object
// copies, multi-object deletes, sub-resource documents (acl, bucketInfo, location, tagging, ...)
// and restores of archived objects. Every request must carry a valid signature: the fake
// recomputes the HMAC-SHA1 over the vendor's canonical headers and resource and refuses a
// mismatch with SignatureDoesNotMatch.
//
// Every host reaches its HTTPS server through DZRF_CONNECT_TO while the object lives; the
// certificate names the endpoints given and their virtual-host forms ("*." + endpoint). A host
// that is one label more than a known endpoint addresses a bucket (virtual-host style); any other
// host takes the bucket from the path. Tests may script single replies with https().on(...),
// which win over the stateful service.

#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dzrf_test {

class FakeVendorS3 {
public:
    enum class Dialect { Kingsoft, AliCloud };

    struct StoredObject {
        std::string data;
        std::string storageClass;  // empty: the service's standard class, reported as such
        std::string restore;       // the restore-state header value; empty: none
        std::map<std::string, std::string> metadata;  // vendor meta headers, names lower case
        std::map<std::string, std::string> subResources;
    };
    struct Bucket {
        std::string location;  // the endpoint label it was created on ("oss-cn-hangzhou")
        std::string storageClass = "Standard";
        std::map<std::string, std::string> subResources;
        std::map<std::string, StoredObject> objects;
        // Keys the service refuses to delete (AccessDenied), each on its own inside a multi-object
        // delete, as a policy or a retention hold on one object does.
        std::set<std::string> refusedDeletes;
    };

    // endpoints: the service's host names (the first is where the bucket list is asked).
    FakeVendorS3(Dialect dialect, std::vector<std::string> endpoints, std::string accessKey, std::string secret);
    ~FakeVendorS3();
    FakeVendorS3(const FakeVendorS3&) = delete;
    FakeVendorS3& operator=(const FakeVendorS3&) = delete;

    FakeHttpServer& https() { return m_https; }
    const FakeHttpServer& https() const { return m_https; }
    static StoredObject Object(std::string data, std::string storageClass = "", std::string restore = "")
    {
        StoredObject object;
        object.data = std::move(data);
        object.storageClass = std::move(storageClass);
        object.restore = std::move(restore);
        return object;
    }
    // Also a host outside the service's domain, for path-style tests: "127.0.0.1:PORT".
    std::string loopbackHost() const { return m_https.host(); }

    void addBucket(const std::string& name, const std::string& location);
    bool hasBucket(const std::string& name) const;
    Bucket bucket(const std::string& name) const;
    void putObject(const std::string& bucket, const std::string& key, const StoredObject& object);
    bool hasObject(const std::string& bucket, const std::string& key) const;
    StoredObject object(const std::string& bucket, const std::string& key) const;
    void setBucketProperty(const std::string& bucket, const std::string& property, const std::string& document);
    // The deletes of the key are refused from now on, or again served.
    void refuseDelete(const std::string& bucket, const std::string& key, bool refused = true);
    // Requests the service refused for their signature.
    int signatureFailures() const;
    // The string the fake signed for the last request it checked.
    std::string lastStringToSign() const;

private:
    FakeResponse Serve(const RecordedRequest& request);
    FakeResponse ServeBucket(const RecordedRequest& request, const std::string& bucket, const std::string& key,
                             const std::string& endpoint);
    FakeResponse ServeObject(const RecordedRequest& request, Bucket& bucket, const std::string& name,
                             const std::string& key);
    std::string StringToSign(const RecordedRequest& request, const std::string& bucket, bool virtualHost) const;
    FakeResponse Error(int status, const std::string& code, const std::string& message) const;
    const char* Prefix() const { return m_dialect == Dialect::Kingsoft ? "x-kss-" : "x-oss-"; }

    Dialect m_dialect;
    std::vector<std::string> m_endpoints;
    std::string m_sAccessKey;
    std::string m_sSecret;
    TestCertificates m_authority;
    ServerCertificate m_certificate;
    FakeHttpServer m_https;
    ScopedEnvironment m_bundle;
    ScopedEnvironment m_connectTo;
    mutable std::mutex m_lock;
    std::map<std::string, Bucket> m_buckets;
    std::map<std::string, std::map<int, std::string>> m_uploads;  // upload id: part number to data
    int m_iNextUpload = 1;
    int m_iSignatureFailures = 0;
    std::string m_sLastStringToSign;
};

}  // namespace dzrf_test
