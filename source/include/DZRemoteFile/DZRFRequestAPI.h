#pragma once
// DZRFRequestAPI: the request engine. A backend class owns one engine per request kind it needs
// and every object of the class shares it. Perform runs one request exactly once over libcurl on
// a pooled handle (a warm connection), collects the reply's headers, routes its body, maps its
// outcome to one status and hands that to the request's completion callback. Retrying is the
// caller's business.
//
// Life of an engine: new, Initialize, the backend writes the vendor header names, any number of
// threads perform requests, Deinitialize, delete.

#define CURL_DISABLE_DEPRECATION  // the form-post interface is what the engine speaks
#include <curl/curl.h>

#include "DZRemoteFile/DZRFErrorParser.h"
#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestRecords.h"

#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

class DZBaseRemoteFile;

// The header values of one reply.
struct DZRFResponseProperties {
    std::string m_sRequestId;
    std::string m_sRequestId2;
    std::string m_sContentType;
    std::string m_sContentDisposition;
    std::string m_sContentMD5;
    std::string m_sContentEncoding;
    std::string m_sContentLanguage;
    std::string m_sCacheControl;
    std::string m_sExpires;
    int64_t m_llContentLength = 0;
    std::string m_sContentRange;
    std::string m_sServer;
    std::string m_sETag;  // as received, quotes kept
    std::string m_sDate;
    int64_t m_tLastModified = 0;  // libcurl's file time of the transfer, 0 when none
    // location, archival-state, time-of-archival, range, and every vendor-prefixed header (name
    // without the prefix), in arrival order.
    std::vector<DZRFNameValue> m_vMetaData;
};

struct DZRFResponseHeadersHandler : DZRFResponseProperties {
    int32_t m_iDone = 0;  // 1 once the final status's headers are complete
};

// One pooled request with its libcurl handle, owned by the engine while idle and by the
// performing thread from GetRequest to ReleaseRequest.
struct DZRFRequest {
    int32_t m_iStatus = 0;      // 0 or a status; the first non-zero value stops the transfer
    int32_t m_iHttpStatus = 0;  // 0 before any reply, 100 during an interim one
    curl_slist* m_pHeaders = nullptr;
    CURL* m_pCurl = nullptr;
    std::string m_sUri;
    DZRFPropertiesCallback m_pfnPropertiesCallback = nullptr;
    DZRFPutDataCallback m_pfnPutDataCallback = nullptr;
    int64_t m_llUploadBytesLeft = 0;
    int64_t m_llUploadSize = 0;  // the body's size, for rewinds
    DZRFGetDataCallback m_pfnGetDataCallback = nullptr;
    DZRFCompleteCallback m_pfnCompleteCallback = nullptr;
    DZRFErrorCodeCallback m_pfnErrorCodeCallback = nullptr;
    DZRFObjectData* m_pCallbackData = nullptr;
    DZRFResponseHeadersHandler m_oResponseHeadersHandler;
    int32_t m_iHeadersDone = 0;
    DZRFErrorParser m_oErrorParser;
    const char* m_pszRequestIdHeaderName = nullptr;
    const char* m_pszRequestId2HeaderName = nullptr;
    const char* m_pszVendorHeaderPrefix = nullptr;
    curl_httppost* m_pFirstPost = nullptr;
    curl_httppost* m_pLastPost = nullptr;
    curl_slist* m_pConnectTo = nullptr;  // test redirection of host:port to loopback
    int32_t m_iRequestKind = 0;
    DZBaseRemoteFile* m_pOwner = nullptr;
    // A part or status query of a resumable upload: its 308 ("resume incomplete") is an answer.
    bool m_bResumable = false;
    // The reply hands out a credential: no trace dumps its body.
    bool m_bReplyIsSecret = false;
};

// An entry of a backend's session-token cache; stale 60 seconds before it expires.
struct TokenInfo {
    std::string m_sToken;
    std::string m_sAccessKeyId;
    std::string m_sSecretKey;
    // Where the token is good for, when the login named it (Swift: the account's storage URL).
    std::string m_sServiceURL;
    uint64_t m_ullExpiry = 0;  // epoch seconds

    bool IsStale(uint64_t now) const { return m_ullExpiry < now + 60; }
};

struct CloudThrottlingGroupValues;
class CloudThrottlingObject;

class DZRFRequestAPI {
public:
    static constexpr int kPoolSize = 128;
    static constexpr const char* kUserAgent = "VIZ/1.0 PLOM/1.1 DZRF/2.0";

    DZRFRequestAPI() = default;
    ~DZRFRequestAPI() = default;
    DZRFRequestAPI(const DZRFRequestAPI&) = delete;
    DZRFRequestAPI& operator=(const DZRFRequestAPI&) = delete;

    // Vendor header names; the backend writes them right after a successful Initialize.
    std::string m_sDateHeaderName;
    std::string m_sAclHeaderName;
    std::string m_sAuthorizationPrefix;
    std::string m_sCopySourceHeaderName;
    std::string m_sMetadataDirectiveHeaderName;
    std::string m_sUserIdHeaderName;
    std::string m_sRequestIdHeaderName;
    std::string m_sRequestId2HeaderName;
    std::string m_sVendorHeaderPrefix;

    // Stores the kind; the first call in the process initialises libcurl (everything when bit 0
    // of curlFlags is set, else SSL only). 0, or the mapped libcurl status.
    int32_t Initialize(const char* name, int32_t curlFlags, int32_t requestKind);
    // Destroys every idle request; the owner then deletes the engine.
    void Deinitialize();

    // Runs the request once; the outcome goes to the completion callback, exactly once.
    void Perform(const DZRFRequestParams* params);

    int32_t GetRequestKind() const { return m_iRequestKind; }
    int32_t GetPoolCount();

    // A request ready for its transfer (URL composed, handle configured, callbacks copied), or a
    // status: 103 without a host, 124 without memory, 44003 without a handle or on a refused option.
    int32_t GetRequest(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                       DZRFRequest** request);
    // Pools the request (at most 128 idle), or destroys it when asked or the pool is full.
    void ReleaseRequest(DZRFRequest* request, bool destroy);
    static void DestroyRequest(DZRFRequest* request);
    // Frees what one use left behind and resets the handle to libcurl's defaults.
    static void DeinitializeResource(DZRFRequest* request);

    // Every libcurl option of one transfer. 0, or 44003 when libcurl refused an option.
    int32_t setup_curl(DZRFRequest* request, const std::string& userAgent, const DZRFRequestParams* params,
                       const DZRFRequestComputedValues* computed);

    // Ends a transfer: final status from the service error code, else the HTTP status; the
    // completion callback; the request back to the pool. Returns the final status.
    int32_t Finish(DZRFRequest* request);
    void LogRequestActivity(const DZRFRequestParams* params, DZRFRequest* request);
    void LogRequestStat(const DZRFRequestParams* params, DZRFRequest* request, CURLcode code);

    // Request composition and signing (DZRFRequestSigning.cpp, DZRFRequestURL.cpp,
    // DZRFSignatureS3.cpp, DZRFSignatureAzure.cpp, DZRFSignatureOracle.cpp).
    // Date, header lines, canonical forms and authorization line of one request. False when
    // signing failed; the completion callback has then had the status.
    bool GetComputedValues(const DZRFRequestParams* params, DZRFRequestComputedValues* computed);
    int32_t ComposeHeaders(const DZRFRequestParams* params, DZRFRequestComputedValues* computed);
    // The extra header lines sorted by name into the signed block, and the list of their names.
    void CanonicalizeHeaders(DZRFRequestComputedValues* computed);
    void CanonicalizeResource(const std::string& bucketPart, const std::string& subResource,
                              const std::string& encodedKey, std::string& resource);
    // The authorization line of the engine's kind: 0, or 44008, 44110, 44132, 44336.
    int32_t ComposeAuthHeader(const DZRFRequestParams* params, DZRFRequestComputedValues* computed);
    int32_t ComposeURI(const DZRFFolderContext& context, const std::string& host, const std::string& encodedKey,
                       const std::string& subResource, const std::string& query, std::string& uri);
    // 0 when a bucket or container may have this name, else 44111.
    static int32_t ValidateFolderName(const char* name, int32_t uriStyle, int32_t minLength);
    static int32_t ValidateFolderName(const char* name, int32_t uriStyle);
    static const char* RequestTypeString(int32_t requestType);
    // An object name as the path of a request carries it: percent-encoded, "/" kept.
    static std::string EncodeKey(const std::string& key);
    // RSA-SHA256 (PKCS #1 v1.5) signatures into a buffer of 4096 bytes: with a PEM private key
    // file and its pass phrase, or with a PKCS #12 file and its password. False, logged, when
    // the key does not serve.
    bool SignSHA256withRSA_PEM(const std::string& keyFile, const std::string& data, const std::string& passphrase,
                               unsigned char* signature, uint32_t* signatureLength);
    bool SignSHA256withRSA(const std::string& certificateFile, const std::string& data, const std::string& password,
                           unsigned char* signature, uint32_t* signatureLength);

    // Status mapping.
    static int32_t ConvertHTTPErrorCode(int32_t httpStatus);
    static int32_t ConvertCurlErrorCode(CURLcode code);
    static int32_t ConvertCurlErrorCode(CURLMcode code);

    // "scheme://host:port" in lower case of a reference (empty: the URL itself) resolved against a
    // URL the way libcurl resolves a Location it follows, and the whole resolved URL into resolved
    // when asked; empty when either does not parse. Two addresses are the same origin when these
    // texts are equal.
    static std::string Origin(const std::string& url, const std::string& reference = {},
                              std::string* resolved = nullptr);

    // Reply headers.
    static void RequestHeadersDone(DZRFRequest* request);
    static void HeadersHandlerInitialize(DZRFResponseHeadersHandler* handler);
    static void HeadersHandlerAdd(DZRFRequest* request, char* line, int length);
    static void HeadersHandlerDone(DZRFResponseHeadersHandler* handler, CURL* curl);

    // Listing accumulation.
    static void InitializeObjectContents(DZRFObjectContents* entry);
    static void InitializeDZRFObjectData(DZRFObjectData* data);
    static int32_t ObjectDataCallBack(DZRFObjectData* data);
    // Whether a final flush has anything to deliver: entries, prefixes, result texts, or a
    // truncated flag or marker the list handler has not received yet.
    static bool ObjectDataPending(const DZRFObjectData* data);
    // The end of a reply's listing entry or common prefix: the next slot is made ready, or, when
    // the batch is full, the batch goes to the list handler and a new one starts. The handler's
    // status (0 to go on).
    static int32_t ObjectDataEntryDone(DZRFObjectData* data);
    static int32_t ObjectDataPrefixDone(DZRFObjectData* data);

    static bool m_gInit;  // libcurl's global initialisation has been done in this process

private:
    // Hooks of the per-host bandwidth group and of the socket callbacks: throttling (creates the
    // throttling object into the callback record), socket buffer sizes, DSCP marking and the
    // group's certificate-name check. Each returns 0 or 44003 after a refused option.
    int32_t StartThrottling(const DZRFRequestParams* params, DZRFRequest* request, CloudThrottlingGroupValues& group,
                            std::unique_ptr<CloudThrottlingObject>& throttle);
    int32_t SetSocketAndGroupOptions(const DZRFRequestParams* params, DZRFRequest* request,
                                     CloudThrottlingGroupValues& group);
    void StopThrottling(const DZRFRequestParams* params);

    // The authorization line of each scheme into line; 0 or a status.
    int32_t ComposeS3V2Auth(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                            std::string& line);
    int32_t ComposeS3V4Auth(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                            std::string& line);
    int32_t ComposeAzureAuth(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                             std::string& line);
    int32_t ComposeAtmosAuth(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                             std::string& line);
    int32_t ComposeOracleAuth(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                              std::string& line);

    std::mutex m_PoolMutex;
    DZRFRequest* m_apRequestPool[kPoolSize] = {};
    int32_t m_iPoolCount = 0;
    std::string m_sUserAgent;
    int32_t m_iRequestKind = 0;
};

// libcurl callbacks of every transfer; their user data is the request.
size_t DZRF_curl_header_func(char* buffer, size_t size, size_t count, void* request);
size_t DZRF_curl_read_func(char* buffer, size_t size, size_t count, void* request);
size_t DZRF_curl_write_func(char* buffer, size_t size, size_t count, void* request);
int DZRF_curl_seek_func(void* request, curl_off_t offset, int origin);

// Sort order of header lines: by name (the text before the first ":"), bytes compared unsigned.
bool headerle(const std::string& first, const std::string& second);

// Standard header lines of a request (DZRFRequestSigning.cpp).
int32_t DZRF_compose_standard_headers(const DZRFRequestParams* params, int32_t requestKind,
                                      DZRFRequestComputedValues* computed);

// Traces (DZRFRequestTrace.cpp). The debug callbacks' user data is the request.
void MaskMessageByKey(std::string& text, const std::string& key);
void MaskMessage(std::string& text);
using DZRFLogFunction = void (*)(int level, int64_t jobId, const std::string& text) noexcept;
void dump(const unsigned char* data, unsigned long size, bool textMode, DZRFLogFunction log);
int my_trace(CURL* handle, curl_infotype type, char* data, size_t size, void* request);
int my_trace_detail(CURL* handle, curl_infotype type, char* data, size_t size, void* request);
int my_activity_trace(CURL* handle, curl_infotype type, char* data, size_t size, void* request);
