#pragma once
// A loopback stand-in for Google Cloud Storage, written from the service's public documentation:
// the XML interface (objects with their x-goog- headers, sub-resources of objects and buckets,
// XML error replies), the JSON interface (rewrites, bucket retention policies, JSON error
// replies whose code is the HTTP status) and the OAuth 2.0 token endpoint with the JWT bearer
// grant. It checks what a real service checks: the signature version 2 of HMAC requests, the
// RS256 signature of each assertion against the public half of the service account's key
// (OpenSSL's own verification), and the bearer tokens it issued.
//
// Every googleapis.com host reaches it through DZRF_CONNECT_TO while the object lives: port 443
// (and any other port but 80) goes to its HTTPS server, port 80 to its plain one. Tests may script
// single replies with https().on(...), which win over the stateful service.

#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dzrf_test {

// A service account's RSA key (2048 bits) made once per process with the openssl command: as an
// unencrypted PEM text (the secret of the JSON-key mode), as a PKCS #12 file with its password
// (the P12 mode), and its public half.
struct GoogleServiceKeys {
    std::string folder;
    std::string pemKey;
    std::string publicKeyFile;
    std::string p12File;
    std::string p12Password;
};
const GoogleServiceKeys& ServiceAccountKeys();

class FakeGoogleCloud {
public:
    struct StoredObject {
        std::string data;
        std::string contentType;
        std::string storageClass = "STANDARD";
        std::map<std::string, std::string> metadata;  // x-goog-meta- headers, names lower case
        std::map<std::string, std::string> subResources;
    };
    // One assertion the token endpoint took.
    struct Grant {
        std::string host;        // the Host the token request named
        std::string jwt;
        std::string claimsText;  // the decoded claim set as sent
        std::string scope;
        std::string token;       // the access token it bought
    };

    FakeGoogleCloud();
    ~FakeGoogleCloud();
    FakeGoogleCloud(const FakeGoogleCloud&) = delete;
    FakeGoogleCloud& operator=(const FakeGoogleCloud&) = delete;

    FakeHttpServer& https() { return m_https; }
    FakeHttpServer& http() { return m_http; }

    // Credentials the service knows.
    void addHmacKey(const std::string& id, const std::string& secret);
    void addServiceAccount(const std::string& email, const std::string& publicKeyFile);
    // Cloud type 20 signs its x-goog- lines; type 19 leaves them out unless a project id is among them.
    void setSignsGoogHeaders(bool on);
    // Lifetime the token endpoint grants; a negative value leaves "expires_in" out.
    void setTokenLifetime(int seconds);
    // The token endpoint answers this instead of granting; nullopt: it grants again.
    void setTokenReply(std::optional<FakeResponse> reply);

    void addBucket(const std::string& bucket);
    bool hasObject(const std::string& bucket, const std::string& key) const;
    StoredObject object(const std::string& bucket, const std::string& key) const;
    std::vector<std::string> objectNames(const std::string& bucket) const;
    void putObject(const std::string& bucket, const std::string& key, const StoredObject& object);
    std::string bucketProperty(const std::string& bucket, const std::string& property) const;
    void setBucketProperty(const std::string& bucket, const std::string& property, const std::string& value);
    // The JSON text of the bucket's "retentionPolicy" member; empty: the bucket has none.
    void setRetentionPolicy(const std::string& bucket, const std::string& json);
    // A rewrite of a large object: the first calls answer "done": false with a rewrite token.
    void setRewriteCalls(int calls);
    // Sub-resource writes that carry an owner element are refused with InvalidArgument.
    void setRefuseOwnerInAcl(bool on);

    std::vector<Grant> grants() const;
    // Requests of the HTTPS server, then those of the plain one, token requests included.
    std::vector<RecordedRequest> requests() const;
    // Requests to the storage hosts only (no token requests).
    std::vector<RecordedRequest> storageRequests() const;
    void clearRequests();

private:
    FakeResponse Serve(const RecordedRequest& request, bool tls);
    FakeResponse ServeToken(const RecordedRequest& request, bool tls);
    FakeResponse ServeJson(const RecordedRequest& request);
    FakeResponse ServeXml(const RecordedRequest& request);
    // An error reply when the request's credentials do not hold; status 0 when they do.
    FakeResponse Authenticate(const RecordedRequest& request, bool json);
    std::string StringToSign(const RecordedRequest& request) const;

    FakeHttpServer m_http;
    FakeHttpServer m_https;
    ScopedEnvironment m_bundle;
    ScopedEnvironment m_connectTo;

    mutable std::mutex m_mutex;  // guards everything below
    std::map<std::string, std::string> m_hmacKeys;
    std::map<std::string, std::string> m_serviceAccounts;  // e-mail to public key file
    std::map<std::string, std::string> m_tokens;           // issued token to scope
    std::vector<Grant> m_grants;
    bool m_bSignsGoogHeaders = false;
    int m_iTokenLifetime = 3599;
    std::optional<FakeResponse> m_tokenReply;
    int m_iRewriteCalls = 1;
    int m_iRewritesSeen = 0;
    bool m_bRefuseOwner = false;
    std::map<std::string, std::map<std::string, StoredObject>> m_buckets;
    std::map<std::string, std::map<std::string, std::string>> m_bucketProperties;
    std::map<std::string, std::string> m_retention;
};

}  // namespace dzrf_test
