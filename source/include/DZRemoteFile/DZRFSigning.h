#pragma once
// Request signing: what the schemes ask of the issuing backend beyond the base class, and the
// pieces they share. The signature version 4 pieces are separate functions so that they can be
// checked one by one against published vectors.

#include "DZRemoteFile/DZRFRequestRecords.h"

#include <cstdint>
#include <string>

// The S3 backend's region lookup, which signature version 4 consults for Amazon S3 requests.
// Leaves the region the bucket lives in (or the object's own region) in region; the result
// says whether the lookup's own requests succeeded.
class DZRFRegionLookup {
public:
    virtual bool GetLocation(const std::string& bucket, std::string& region, bool cacheOnly, bool skipCache) = 0;

protected:
    ~DZRFRegionLookup() = default;
};

// The Oracle backend's API key for its HTTP signatures.
class DZRFOracleApiKey {
public:
    // Tenancy id, "/", user id, "/", key fingerprint.
    virtual std::string GetKeyId() const = 0;
    // Path of the PEM private key; the file need not exist.
    virtual std::string GetCertificateFilename() const = 0;
    // Pass phrase of that key; may be empty.
    virtual std::string GetCertificatePassword() const = 0;

protected:
    ~DZRFOracleApiKey() = default;
};

namespace dzrf_engine {

// Room for an RSA signature (keys up to 32768 bits).
constexpr size_t kSignatureBufferSize = 4096;

// "Name" and trimmed "value" of a "Name: value" line; both empty for a line without ":".
std::string HeaderName(const std::string& line);
std::string HeaderValue(const std::string& line);

// The verb a request is signed with: the method on the wire (a listing GET is a GET).
std::string SigningVerb(int32_t requestType);

// Whether a request of this kind addresses its bucket in the path. Besides path style asked
// for, an S3-style bucket whose name holds a dot goes in the path over HTTPS: as a host label
// it could not match the service's wildcard certificate, and host names are always checked.
bool UsesPathStyle(int32_t requestKind, const DZRFFolderContext& context);

// Signature version 4.
// Canonical query: the sub-resource and the query as one parameter list, each parameter
// written name=value (a bare name gets "="), sorted by name and then value.
std::string SigV4CanonicalQuery(const std::string& subResource, const std::string& query);
// Service and region of the credential scope, from the host and the owner's region lookup.
void SigV4ServiceAndRegion(const DZRFRequestParams* params, std::string& service, std::string& region);
// The 32-byte signing key of a scope.
void SigV4SigningKey(const std::string& secret, const std::string& shortDate, const std::string& region,
                     const std::string& service, unsigned char key[32]);
// The hex signature of a canonical request at a time ("%Y%m%dT%H%M%SZ") in a scope.
std::string SigV4Signature(const std::string& canonicalRequest, const std::string& amzDate, const std::string& scope,
                           const unsigned char key[32]);

}  // namespace dzrf_engine
