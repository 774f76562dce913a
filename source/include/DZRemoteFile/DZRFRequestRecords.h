#pragma once
// The records a request travels in: the caller's flat description (DZRFRequestParams) with its
// folder context and conditions, the upload header values (DZRFPutProperties), and the header
// lines composed for one request (DZRFRequestComputedValues).
//
// Request kinds: every engine carries one, fixed when it is initialised. It selects the date
// form, the host form, the canonical resource, the authorization scheme and the credential
// options of the transfer: 0 S3-style (S3, KS3, OSS, Google with HMAC keys), 1 Azure shared
// key, 2 Atmos, 3 P12 client certificate, 4 HCP, 5 CAStor, 6 any HTTP authentication, 7 HTTP
// digest, 8 DDN WOS, 9 oNest, 10 WebHDFS, 11 Google with service-account keys, 12 the S3 token
// engine, 13 Azure shared access signature, 14 Oracle, 15 OneFS, 16 OneDrive, 17 Azure bearer
// token, 999 plain requests (Swift, OAuth token requests).

#include <cstdint>
#include <string>
#include <vector>

class DZBaseRemoteFile;
struct DZRFErrorDetails;
struct DZRFResponseProperties;
struct DZRFObjectData;

enum DZRFHttpRequestType : int32_t {
    DZRF_HTTP_HEAD = 0,
    DZRF_HTTP_GET = 1,
    DZRF_HTTP_PUT = 2,          // with a body
    DZRF_HTTP_PUT_NO_BODY = 3,  // server-side copy, metadata update
    DZRF_HTTP_POST = 4,
    DZRF_HTTP_DELETE = 5,
    DZRF_HTTP_PATCH = 6,
    DZRF_HTTP_GET_LIST = 7,  // a GET whose reply is a listing
};

// Reply headers complete; returns 0 or a status that stops the transfer.
using DZRFPropertiesCallback = int32_t (*)(const DZRFResponseProperties* properties, void* callbackData);
// Fills at most size bytes of the upload body into buffer; returns the count, 0 at the end of
// the body, negative on failure.
using DZRFPutDataCallback = int32_t (*)(int32_t size, char* buffer, void* callbackData);
// One piece of a successful (2xx) reply body; returns 0 or a status that stops the transfer.
using DZRFGetDataCallback = int32_t (*)(int32_t size, const char* data, void* callbackData);
// The outcome, exactly once per Perform; details are null when the request ended before a
// transfer was attempted.
using DZRFCompleteCallback = void (*)(int32_t status, const DZRFErrorDetails* details, void* callbackData);
// Maps a service error code text to a status (the backend's table).
using DZRFErrorCodeCallback = void (*)(const char* errorCode, int32_t* status);

// Addressing of a request. Texts are borrowed; null counts as empty.
struct DZRFFolderContext {
    const char* m_pszBucketName = nullptr;
    int32_t m_iProtocol = 0;  // 1 plain HTTP, anything else HTTPS
    int32_t m_iUriStyle = 0;  // 0 virtual-host style, anything else path style
    const char* m_pszAccessKeyId = nullptr;
    const char* m_pszSecretAccessKey = nullptr;
};

struct DZRFRequestConditions {
    int64_t m_llIfModifiedSince = 0;    // epoch seconds, 0 = none
    int64_t m_llIfUnmodifiedSince = 0;  // epoch seconds, 0 = none
    const char* m_pszIfMatchETag = nullptr;
    const char* m_pszIfNoneMatchETag = nullptr;
};

// Standard upload header values; borrowed texts, each null or empty when not sent.
struct DZRFPutProperties {
    const char* m_pszContentType;
    const char* m_pszContentHash;  // Base64 MD5, or SHA-256 when the owner hashes with SHA-256
    const char* m_pszCacheControl;
    const char* m_pszContentDisposition;
    const char* m_pszContentEncoding;
    const char* m_pszContentLanguage;
    const char* m_pszExpires;
    const char* m_pszCannedAcl;
    const char* m_pszContentMD5;  // Base64 MD5 when the content hash is a SHA-256
};

// The socket record of a remote-file object: its m_pSelf slot, through which the request
// reaches the issuing object (the owner) and its socket buffer sizes.
using DZRFSocketContext = DZBaseRemoteFile* const;

// One request as its caller describes it. Callers value-initialise it and fill what they need;
// the engine only reads it. Texts are borrowed until Perform returns; null counts as empty.
struct DZRFRequestParams {
    const char* m_pszHost = nullptr;  // server name and port; must not be empty
    const char* m_pszFormFile = nullptr;
    const char* m_pszProxy = nullptr;
    DZRFHttpRequestType m_iRequestType = DZRF_HTTP_HEAD;
    DZRFFolderContext m_oFolderContext;
    const char* m_pszKey = nullptr;  // object key, not encoded
    const char* m_pszQuery = nullptr;
    const char* m_pszSubResource = nullptr;
    const char* m_pszCopySourceBucket = nullptr;
    const char* m_pszCopySourceKey = nullptr;  // also the POST body of kind 3 and a form part's name
    const DZRFRequestConditions* m_pConditions = nullptr;
    int64_t m_llStartByte = 0;
    int64_t m_llByteCount = 0;  // 0 = to the end; start and count 0 = no range
    const DZRFPutProperties* m_pPutProperties = nullptr;
    DZRFPropertiesCallback m_pfnPropertiesCallback = nullptr;
    DZRFPutDataCallback m_pfnPutDataCallback = nullptr;
    int64_t m_llUploadSize = 0;
    DZRFGetDataCallback m_pfnGetDataCallback = nullptr;
    DZRFCompleteCallback m_pfnCompleteCallback = nullptr;
    DZRFErrorCodeCallback m_pfnErrorCodeCallback = nullptr;
    // Handed to every callback; the engine reaches the caller's REST callback record through it.
    DZRFObjectData* m_pCallbackData = nullptr;
    const char* m_pszExtraHeaders = nullptr;  // "Name: value" lines joined by "\n"
    int32_t m_iMaxSendSpeedKBytesSec = 0;
    int32_t m_iMaxRecvSpeedKBytesSec = 0;
    int32_t m_iLowSpeedLimitBytes = 0;
    int32_t m_iLowSpeedTimeSec = 0;
    DZRFSocketContext* m_pSocketContext = nullptr;
    int64_t m_llTotalSize = 0;  // total size an upload part belongs to, 0 = none
    // The key is a path its caller encoded itself (an object path of a JSON interface); otherwise
    // the engine encodes it, whatever it contains.
    bool m_bKeyEncoded = false;
    // A part or status query of a resumable upload session, whose 308 ("resume incomplete") is
    // its answer; to any other request a 308 is a redirect the engine did not follow.
    bool m_bResumable = false;
    // The reply hands out a credential (a token endpoint's, a login's): no trace dumps its body.
    bool m_bReplyIsSecret = false;

    // The issuing object, or null.
    DZBaseRemoteFile* Owner() const { return m_pSocketContext ? *m_pSocketContext : nullptr; }
};

// Header lines composed for one request, each a whole line ("Name: value") or empty when the
// request has no such header.
struct DZRFRequestComputedValues {
    std::vector<std::string> m_vsExtraHeaders;
    std::string m_sCanonicalHeaders;
    std::string m_sSignedHeaders;
    std::string m_sShortDate;
    std::string m_sEncodedKey;
    std::string m_sCanonicalResource;
    std::string m_sCacheControlHeader;
    std::string m_sContentTypeHeader;
    std::string m_sContentMD5Header;
    std::string m_sContentDispositionHeader;
    std::string m_sContentEncodingHeader;
    std::string m_sContentLanguageHeader;
    std::string m_sDateHeader;
    std::string m_sExpiresHeader;
    std::string m_sIfModifiedSinceHeader;
    std::string m_sIfUnmodifiedSinceHeader;
    std::string m_sIfMatchHeader;
    std::string m_sIfNoneMatchHeader;
    std::string m_sRangeHeader;  // Range, or Content-Range of an upload part
    std::string m_sAuthorizationHeader;
};

// Digests of empty input: SHA-256 as lower-case hex, and the same in Base64.
extern const std::string g_sEmptyHash;
extern const std::string g_sEmptyHashBase64;
