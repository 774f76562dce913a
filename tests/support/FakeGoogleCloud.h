#pragma once
// A loopback stand-in for Google Cloud Storage, written from the service's public documentation:
// the XML interface (objects with their x-goog- headers, sub-resources of objects and buckets,
// bucket creation, object and bucket listings in pages, resumable uploads in chunks of 256 KiB
// multiples whose finished sessions cannot be cancelled, XML error replies),
// the JSON interface (rewrites, bucket retention policies and their lock, resumable uploads, the
// batch endpoint with its multipart requests and replies, JSON error replies whose code is the
// HTTP status) and the OAuth 2.0 token endpoint with the JWT bearer grant. It checks what a real
// service checks: the signature version 2 of HMAC requests, the RS256 signature of each assertion
// against the public half of the service account's key (OpenSSL's own verification), the bearer
// tokens it issued (full control for bucket metadata) and the Content-MD5 of batch and policy
// bodies.
//
// Every googleapis.com host reaches it through DZRF_CONNECT_TO while the object lives: port 443
// (and any other port but 80) goes to its HTTPS server, port 80 to its plain one. Tests may script
// single replies with https().on(...), which win over the stateful service.

#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

    struct BucketInfo {
        std::string storageClass = "STANDARD";
        std::string location = "US";
        int64_t metageneration = 1;
    };
    // How the batch endpoint answers the part that deletes one name, instead of deleting it.
    struct BatchPartScript {
        int status = 204;
        bool withDate = true;  // false: the part's reply carries no Date header
    };

    // The chunks of a resumable upload, all but the one that ends the object, are multiples of this.
    static constexpr size_t kResumableChunkMultiple = 262144;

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
    // A granted token's reply arrives in two pieces, cut in the middle of the token.
    void setTokenRepliesInPieces(bool on);
    // The tokens granted so far are refused from now on (401, as an expired or revoked token is);
    // the next grant hands out a new one.
    void revokeTokens();

    void addBucket(const std::string& bucket);
    bool hasBucket(const std::string& bucket) const;
    BucketInfo bucketInfo(const std::string& bucket) const;
    // The most entries one listing page holds (the service's own page, 1000 unless set).
    void setListPageSize(size_t entries);
    // Truncated pages name their NextMarker (true unless set).
    void setNextMarkers(bool on);
    // The page-th object listing from now on (1 the next) is refused with 403 AccessDenied; 0: none.
    void setListingFailsAt(size_t page);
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
    // The current JSON text of the bucket's retention policy; empty: none.
    std::string retentionPolicy(const std::string& bucket) const;
    // The batch endpoint answers the part of this object name as scripted.
    void scriptBatchPart(const std::string& name, BatchPartScript script);
    // The deletes of the object are refused from now on (403, alone in a batch part or a request of
    // its own, as a policy or a retention hold on one object does), or again served.
    void refuseDelete(const std::string& bucket, const std::string& key, bool refused = true);
    // The names of each batch request served, in the order of their parts.
    std::vector<std::vector<std::string>> batches() const;
    // The status that ends a resumable upload (200 unless set; the service also answers 201).
    void setUploadFinalStatus(int status);
    // Resumable upload sessions opened and neither finished nor cancelled.
    size_t openUploadSessions() const;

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
    FakeResponse ServeBatch(const RecordedRequest& request);
    // The rest under the JSON interface's path and the bucket's retention policy and lock; the
    // lock is held.
    FakeResponse ServeRetention(const RecordedRequest& request, const std::string& bucket, bool lockCall);
    FakeResponse ServeListing(const RecordedRequest& request, const std::string& bucket);
    FakeResponse ServeBucketList();
    FakeResponse CreateBucket(const RecordedRequest& request, const std::string& bucket);
    // Resumable uploads of both interfaces; the lock is held. location is the address of the
    // session without its id.
    FakeResponse OpenUpload(const RecordedRequest& request, const std::string& bucket, const std::string& key,
                            const std::string& location);
    FakeResponse ContinueUpload(const RecordedRequest& request, const std::string& id, bool json);
    FakeResponse CancelUpload(const std::string& id, bool json);
    // The scope of the bearer token the request carries; empty without one.
    std::string TokenScope(const RecordedRequest& request) const;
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
    bool m_bTokensInPieces = false;
    int m_iRewriteCalls = 1;
    int m_iRewritesSeen = 0;
    bool m_bRefuseOwner = false;
    struct UploadSession {
        std::string bucket;
        std::string key;
        StoredObject object;
        int64_t total = -1;  // -1 until a request declares it
        bool done = false;
    };
    std::map<std::string, std::map<std::string, StoredObject>> m_buckets;
    std::map<std::string, BucketInfo> m_bucketInfo;
    size_t m_listPageSize = 1000;
    bool m_bNextMarkers = true;
    size_t m_listingFailsAt = 0;
    std::map<std::string, BatchPartScript> m_batchScripts;
    std::set<std::pair<std::string, std::string>> m_refusedDeletes;  // bucket, key
    std::vector<std::vector<std::string>> m_batches;
    std::map<std::string, UploadSession> m_uploads;
    int m_iUploadFinalStatus = 200;
    int m_iUploadsOpened = 0;
    std::map<std::string, std::map<std::string, std::string>> m_bucketProperties;
    std::map<std::string, std::string> m_retention;
};

}  // namespace dzrf_test
