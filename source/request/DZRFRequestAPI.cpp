/*
 * Runs one blocking HTTP request at a time per call over a libcurl easy handle and turns its
 * outcome into an engine status. Perform takes a request from a small mutex-guarded pool or makes
 * a new one, sets its options, lets libcurl drive the transfer and hands the result to Finish.
 * Finish settles the status from callback results, error body and HTTP code, calls the completion
 * callback and gives the request back. A request has one user between leaving the pool and its
 * release, so only the pool, the global libcurl flag and the metadata failure counters need locks.
 * Initialize has to come before the first request, and Deinitialize after the last.
 */
#include "DZRemoteFile/DZRFRequestAPI.h"

#include "request/CloudThrottling.h"

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "platform/DZClock.h"
#include "platform/EvEvent.h"
#include "request/DZRFRequestInternal.h"

#include <new>

using namespace dzrf_engine;

// Written under GlobalInitMutex and set only after libcurl's global initialisation succeeded, so a
// failed attempt is repeated by the next Initialize.
bool DZRFRequestAPI::m_gInit = false;

namespace {

// Once-only guard over libcurl's global initialisation: engines of different backend classes
// are initialised under different class locks and may meet here.
std::mutex& GlobalInitMutex()
{
    // A function-local static is constructed on first use and thread-safely, so it does not depend
    // on the initialisation order of other globals.
    static std::mutex mutex;
    return mutex;
}

// The cloud instance-metadata service. After four time-outs in a row, requests to it are
// refused for 15 minutes instead of each waiting for its own time-out.
constexpr const char* kMetadataAddress = "169.254.169.254";
constexpr int64_t kMetadataRefusalSeconds = 900;
// Guards the two counters below, which every engine in the process shares.
std::mutex gMetadataGuardMutex;
// Metadata requests that ended in 44038 in a row; any other outcome of a performed request sets it
// back to 0.
int32_t giIMDSFailureCount = 0;
// Clock reading of the latest such failure, with 0 meaning that none is recorded.
int64_t giIMDSLastFailureTime = 0;

constexpr uint32_t kRangeWarningEventId = 1207959658;  // 0x4800006A
// Bit in the process-wide debug flags that marks the range warning as already given.
constexpr int32_t kRangeWarningFlag = 2;
constexpr const char* kRangeWarning =
    "WARNING: The range header in cloud download requests might have been deliberately removed by security "
    "components in your network and it might result in additional costs from your cloud service provider due to "
    "larger amount of data download. Please check your proxy server configuration.";

// Job id for log lines; -1 stands for a request without an owner.
int64_t OwnerJobId(const DZRFRequestParams* params)
{
    DZBaseRemoteFile* owner = params->Owner();
    return owner ? owner->GetJobID() : -1;
}

bool IsRedirect(int32_t httpStatus)
{
    return httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 307 || httpStatus == 308;
}

// A redirect the engine did not follow (it follows none): where it points, for the send loop to
// decide, and a text that names its origin only, since the whole address may hold a credential.
void NoteRedirect(DZRFRequest* request)
{
    std::string location;
    // HeadersHandlerAdd stores this header under the lower-case key, whatever case the server
    // used. If the header came more than once, the last value wins.
    for (const DZRFNameValue& value : request->m_oResponseHeadersHandler.m_vMetaData)
        if (value.m_sName == "location")
            location = value.m_sValue;
    std::string resolved;
    // Origin is empty when the location cannot be resolved against the request's address, and the
    // details then carry no redirect location at all, so an unusable target cannot be followed.
    const std::string target =
        location.empty() ? std::string() : DZRFRequestAPI::Origin(request->m_sUri, location, &resolved);
    DZRFErrorDetails& details = request->m_oErrorParser.m_oErrorDetails;
    details.m_sRedirectLocation = target.empty() ? std::string() : resolved;
    // A message already read from the error body is kept. Otherwise a 307 to host "store" over
    // https without a port ends up as "HTTP 307 redirect to", the origin with port 443, and "not
    // followed."
    if (details.m_sMessage.empty())
        details.m_sMessage = "HTTP " + std::to_string(request->m_iHttpStatus) + " redirect " +
                             (target.empty() ? std::string("without a usable location") : "to " + target) +
                             " not followed.";
}

}  // namespace

namespace dzrf_engine {

void LogRefusedOption(CURLoption option, CURLcode code)
{
    DZBaseRemoteFile::LogMessage(1, -1,
                                 "curl_easy_setopt_safe() set CURLoption = " + std::to_string(static_cast<int>(option)) +
                                     " failed, CURLcode= " + std::to_string(static_cast<int>(code)) + ", " +
                                     CurlWrapper::instance().Curl_easy_strerror(code));
}

namespace {

// libcurl's setopt is variadic and reads each option's argument as one fixed type, so a value of
// another width would be misread. The typed functions below pin that type: an int32_t given to
// SetLong is widened to long before it gets here.
template <typename Value>
bool Set(CURL* curl, CURLoption option, Value value)
{
    const CURLcode code = CurlWrapper::instance().Curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK)
        LogRefusedOption(option, code);
    return code == CURLE_OK;
}

}  // namespace

bool SetLong(CURL* curl, CURLoption option, long value) { return Set(curl, option, value); }
bool SetText(CURL* curl, CURLoption option, const char* value) { return Set(curl, option, value); }
bool SetPointer(CURL* curl, CURLoption option, void* value) { return Set(curl, option, value); }
bool SetList(CURL* curl, CURLoption option, curl_slist* value) { return Set(curl, option, value); }
bool SetForm(CURL* curl, CURLoption option, curl_httppost* value) { return Set(curl, option, value); }

}  // namespace dzrf_engine

// Safe to call for several engines: the global part runs once per process, while the pool and the
// user agent are set up for each engine.
int32_t DZRFRequestAPI::Initialize(const char* /*name*/, int32_t curlFlags, int32_t requestKind)
{
    // Copied into each request by GetRequest, where it steers how replies and late headers are
    // handled.
    m_iRequestKind = requestKind;
    {
        std::lock_guard<std::mutex> guard(GlobalInitMutex());
        if (!m_gInit) {
            CurlWrapper& curl = CurlWrapper::instance();
            // Bit 0 of the flags picks the full initialisation, otherwise only SSL is set up. The
            // flags of the first successful call decide for the whole process; later ones are
            // ignored.
            const CURLcode code = curl.Curl_global_init((curlFlags & 1) ? CURL_GLOBAL_ALL : CURL_GLOBAL_SSL);
            if (code != CURLE_OK)
                return ConvertCurlErrorCode(code);
            m_gInit = true;
            DZBaseRemoteFile::ActivityLogMessage(3, -1, std::string("CURL library version: ") + curl.Curl_version());
        }
    }
    std::lock_guard<std::mutex> guard(m_PoolMutex);
    // The count is dropped without destroying anything, so an engine that is initialised again
    // must have emptied its pool through Deinitialize first.
    m_iPoolCount = 0;
    m_sUserAgent = kUserAgent;
    return 0;
}

// Destroys idle requests only. One still in use would return to the pool afterwards, so no request
// may be running. Holding the lock is fine here because DestroyRequest does not take it.
void DZRFRequestAPI::Deinitialize()
{
    std::lock_guard<std::mutex> guard(m_PoolMutex);
    while (m_iPoolCount > 0)
        DestroyRequest(m_apRequestPool[--m_iPoolCount]);
}

// A snapshot: other threads may change the pool as soon as the lock is released.
int32_t DZRFRequestAPI::GetPoolCount()
{
    std::lock_guard<std::mutex> guard(m_PoolMutex);
    return m_iPoolCount;
}

// On success the caller owns the request in *out until it passes it to Finish, ReleaseRequest or
// DestroyRequest. On failure *out stays null and the return value is the status: 103 without a
// host, 124 without memory, 44003 without a libcurl handle, or what composing the address or
// setting the options returned.
int32_t DZRFRequestAPI::GetRequest(const DZRFRequestParams* params, const DZRFRequestComputedValues* computed,
                                   DZRFRequest** out)
{
    *out = nullptr;
    // Without a host nothing can be sent. This is a broken call, not a missing object: a code
    // that the not-found test accepts would let a removal "succeed" without any request.
    if (params->m_pszHost == nullptr || params->m_pszHost[0] == '\0')
        return 103;

    CurlWrapper& curl = CurlWrapper::instance();
    DZRFRequest* request = nullptr;
    {
        // The lock covers only the pop. The last released request is taken first, since its handle
        // is the likeliest to hold a connection that is still open.
        std::lock_guard<std::mutex> guard(m_PoolMutex);
        if (m_iPoolCount > 0)
            request = m_apRequestPool[--m_iPoolCount];
    }
    if (request == nullptr) {
        request = new (std::nothrow) DZRFRequest;
        if (request == nullptr)
            return 124;
        request->m_pCurl = curl.Curl_easy_init();
        if (request->m_pCurl == nullptr) {
            // A plain delete, because DestroyRequest would reset and clean up a handle that does
            // not exist.
            delete request;
            return 44003;
        }
    } else {
        // A pooled request still holds the lists and options of its previous transfer; they are
        // freed here, on reuse, not on release. The reset keeps libcurl's open connections, which
        // is what makes pooling worthwhile.
        DeinitializeResource(request);
    }
    request->m_iStatus = 0;
    request->m_iHttpStatus = 0;

    const int32_t composed =
        ComposeURI(params->m_oFolderContext, params->m_pszHost, computed->m_sEncodedKey,
                   params->m_pszSubResource ? params->m_pszSubResource : "",
                   params->m_pszQuery ? params->m_pszQuery : "", request->m_sUri);
    // From here on a failure destroys the request instead of pooling it, and *out is still null.
    if (composed != 0) {
        DestroyRequest(request);
        return composed;
    }
    // These point into the engine's own strings, which must therefore not change while a request
    // is out. A null name matches no header.
    request->m_pszRequestIdHeaderName = m_sRequestIdHeaderName.empty() ? nullptr : m_sRequestIdHeaderName.c_str();
    request->m_pszRequestId2HeaderName = m_sRequestId2HeaderName.empty() ? nullptr : m_sRequestId2HeaderName.c_str();
    request->m_pszVendorHeaderPrefix = m_sVendorHeaderPrefix.empty() ? nullptr : m_sVendorHeaderPrefix.c_str();
    request->m_iRequestKind = m_iRequestKind;
    request->m_pOwner = params->Owner();
    request->m_bResumable = params->m_bResumable;
    request->m_bReplyIsSecret = params->m_bReplyIsSecret;

    const int32_t setup = setup_curl(request, m_sUserAgent, params, computed);
    if (setup != 0) {
        DestroyRequest(request);
        return setup;
    }
    request->m_pfnPropertiesCallback = params->m_pfnPropertiesCallback;
    request->m_pfnPutDataCallback = params->m_pfnPutDataCallback;
    request->m_llUploadSize = params->m_llUploadSize;
    // Counts down as the read callback supplies data while m_llUploadSize stays fixed, so the
    // difference is the upload position: size 1000 with 400 left stands at 600.
    request->m_llUploadBytesLeft = params->m_llUploadSize;
    request->m_pfnGetDataCallback = params->m_pfnGetDataCallback;
    request->m_pfnCompleteCallback = params->m_pfnCompleteCallback;
    request->m_pfnErrorCodeCallback = params->m_pfnErrorCodeCallback;
    request->m_pCallbackData = params->m_pCallbackData;
    // A pooled request still carries the previous reply's headers, done flag and error details.
    // Without these three resets the new reply would be mixed with them, or its headers skipped as
    // already processed.
    HeadersHandlerInitialize(&request->m_oResponseHeadersHandler);
    request->m_iHeadersDone = 0;
    DZRF_error_parser_initialize(&request->m_oErrorParser);
    *out = request;
    return 0;
}

// Takes the request over from the caller, who must not touch it again. It is destroyed when asked
// for or when the pool is full, outside the lock, because closing connections can take time and
// other threads need the pool.
void DZRFRequestAPI::ReleaseRequest(DZRFRequest* request, bool destroy)
{
    {
        std::lock_guard<std::mutex> guard(m_PoolMutex);
        if (!destroy && m_iPoolCount < kPoolSize) {
            m_apRequestPool[m_iPoolCount++] = request;
            return;
        }
    }
    DestroyRequest(request);
}

// Needs a request with a valid handle, which must no longer be in the pool.
void DZRFRequestAPI::DestroyRequest(DZRFRequest* request)
{
    DeinitializeResource(request);
    CurlWrapper::instance().Curl_easy_cleanup(request->m_pCurl);
    delete request;
}

// Every pointer is nulled after its list is freed, so the call can be repeated: once on reuse and
// again on destruction.
void DZRFRequestAPI::DeinitializeResource(DZRFRequest* request)
{
    CurlWrapper& curl = CurlWrapper::instance();
    if (request->m_pFirstPost != nullptr) {
        curl.Curl_formfree(request->m_pFirstPost);
        request->m_pFirstPost = nullptr;
        // Form parts are appended through the last pointer, so a stale one would lead into freed
        // memory.
        request->m_pLastPost = nullptr;
    }
    if (request->m_pHeaders != nullptr) {
        curl.Curl_slist_free_all(request->m_pHeaders);
        request->m_pHeaders = nullptr;
    }
    if (request->m_pConnectTo != nullptr) {
        curl.Curl_slist_free_all(request->m_pConnectTo);
        request->m_pConnectTo = nullptr;
    }
    DZRF_error_parser_deinitialize(&request->m_oErrorParser);
    // The handle's options still point at the lists just freed; the reset drops them before the
    // handle is used again.
    curl.Curl_easy_reset(request->m_pCurl);
}

// Blocks until the transfer is over. The completion callback gets null details if the request
// never reached Finish, so it has to accept a null pointer.
void DZRFRequestAPI::Perform(const DZRFRequestParams* params)
{
    DZRFRequestComputedValues computed;
    if (!GetComputedValues(params, &computed))
        return;

    DZRFRequest* request = nullptr;
    const int32_t taken = GetRequest(params, &computed, &request);
    if (taken != 0) {
        if (params->m_pfnCompleteCallback)
            params->m_pfnCompleteCallback(taken, nullptr, params->m_pCallbackData);
        return;
    }

    const bool metadataRequest = request->m_sUri.find(kMetadataAddress) != std::string::npos;
    if (metadataRequest) {
        std::lock_guard<std::mutex> guard(gMetadataGuardMutex);
        // Four time-outs, the last at second 1000, refuse requests until second 1899. At 1900 the
        // count returns to 0 and the request goes out, so four new time-outs are needed before the
        // next refusal.
        if (giIMDSFailureCount > 3) {
            if (giIMDSLastFailureTime != 0 && DZClock::Now() < giIMDSLastFailureTime + kMetadataRefusalSeconds) {
                // A status set beforehand passes through Finish unchanged. The return below skips
                // the counting at the end, so refused requests do not prolong the refusal.
                request->m_iStatus = 44070;
                request->m_oErrorParser.m_oErrorDetails.m_sMessage =
                    std::string("Previous attempt for connecting to ") + kMetadataAddress +
                    " has been failed within 15 minutes, will not attempt again.";
                Finish(request);
                return;
            }
            giIMDSFailureCount = 0;
        }
    }

    CURL* curl = request->m_pCurl;
    // Both live until the transfer has ended: the open-socket callback reads the group's DSCP
    // value, and the data callbacks feed the throttling object.
    CloudThrottlingGroupValues group;
    std::unique_ptr<CloudThrottlingObject> throttle;
    // The first step that fails stops the ones after it.
    int32_t refused = StartThrottling(params, request, group, throttle);
    if (refused == 0)
        refused = SetSocketAndGroupOptions(params, request, group);
    // Zero or less leaves libcurl's own default in force. For a metadata request the 5 seconds set
    // further down come last and so replace this value.
    const int32_t connectionTimeout = DZBaseRemoteFile::m_giConnectionTimeout.load();
    if (refused == 0 && connectionTimeout > 0 && !SetLong(curl, CURLOPT_CONNECTTIMEOUT, connectionTimeout))
        refused = 44003;
    // No host-name check is dropped here. A bucket whose name holds a dot cannot match a
    // wildcard certificate in virtual-host style; it is addressed in path style instead.
    if (refused == 0 && metadataRequest && !SetLong(curl, CURLOPT_CONNECTTIMEOUT, 5L))
        refused = 44003;
    // Whatever step failed, the caller is told 44003. Finish is bypassed, so this branch has to
    // unhook the throttling, report and dispose of the request itself.
    if (refused != 0) {
        StopThrottling(params);
        if (params->m_pfnCompleteCallback)
            params->m_pfnCompleteCallback(44003, nullptr, params->m_pCallbackData);
        DestroyRequest(request);
        return;
    }

    // The header, read, write and seek callbacks run inside this call, on this thread, and leave
    // their own failures in m_iStatus.
    CURLcode code = CurlWrapper::instance().Curl_easy_perform(curl);
    // The completion callback in Finish may release the callback record: unhook the throttling
    // object while the record is still there.
    StopThrottling(params);

    // A download that ran past its range was stopped on purpose by the data sink: a range
    // header removed on the way (a proxy) must not fail the read, but it costs traffic.
    if (code == CURLE_WRITE_ERROR && request->m_iStatus == 44115) {
        // With both cleared, Finish judges by the HTTP code alone: a 200 that brought the whole
        // object in place of the range counts as success.
        code = CURLE_OK;
        request->m_iStatus = 0;
        // fetch_or returns the flags as they were before, so among threads that arrive together
        // just one finds the bit clear and logs.
        const int32_t flags = DZBaseRemoteFile::m_giDebugFlags.fetch_or(kRangeWarningFlag);
        if ((flags & kRangeWarningFlag) == 0) {
            DZBaseRemoteFile* owner = params->Owner();
            EvEvent::InfoEvent(kRangeWarningEventId, owner ? owner->GetJobID() : 0, kRangeWarning);
            DZBaseRemoteFile::LogMessage(1, OwnerJobId(params), kRangeWarning);
        }
    }
    // A callback's status is more precise than the libcurl code its abort causes: a sink that
    // failed shows up here as CURLE_WRITE_ERROR, which would turn into 44038.
    if (code != CURLE_OK && request->m_iStatus == 0)
        request->m_iStatus = ConvertCurlErrorCode(code);

    // Logging reads the request and its handle, so it must come before Finish, which gives both
    // away.
    LogRequestStat(params, request, code);
    if (code == CURLE_OK) {
        if (DZBaseRemoteFile::ActivityLogGetDebugLevel() >= 2)
            LogRequestActivity(params, request);
    } else {
        DZBaseRemoteFile::ActivityLogMessage(1, OwnerJobId(params),
                                             "Curl Error: " + std::to_string(static_cast<int>(code)) + ", " +
                                                 RequestTypeString(params->m_iRequestType) + " " +
                                                 Masked(request->m_sUri));
    }

    // The request may now be deleted or in use by another thread; only the returned status may be
    // used from here on.
    const int32_t status = Finish(request);

    if (metadataRequest) {
        std::lock_guard<std::mutex> guard(gMetadataGuardMutex);
        // 44038 covers more than an expired timer: a failed SSL handshake, HTTP 408 and a reply
        // without any HTTP status end in it too, and all of them count.
        if (status == 44038) {
            giIMDSLastFailureTime = DZClock::Now();
            ++giIMDSFailureCount;
        } else {
            giIMDSLastFailureTime = 0;
            giIMDSFailureCount = 0;
        }
    }
}

// Ends the life of the caller's request: settles its status, reports it once and releases it.
// Statuses set earlier by callbacks or Perform skip the mapping from the HTTP code.
int32_t DZRFRequestAPI::Finish(DZRFRequest* request)
{
    // A reply without a body never reaches the write callback, so its headers are processed here;
    // for the others this usually returns at once.
    RequestHeadersDone(request);
    DZRFErrorParser& parser = request->m_oErrorParser;
    if (request->m_iStatus == 0) {
        // The last pieces of an error body may still sit in the reader.
        if (parser.m_iXmlStarted != 0)
            parser.m_oXml.Finish();
        const int32_t http = request->m_iHttpStatus;
        // A 308 is "resume incomplete" only to the requests of a resumable upload session. Any
        // other redirect keeps the status of its HTTP code, whatever its body says: the send loop
        // decides on that status whether to follow it.
        const bool resumeIncomplete = http == 308 && request->m_bResumable;
        const bool redirect = IsRedirect(http) && !resumeIncomplete;
        // The callback writes its mapping straight into m_iStatus, and it runs even for a 2xx
        // reply whose body carried an error code.
        if (request->m_pfnErrorCodeCallback && !parser.m_sErrorCode.empty() && !redirect)
            request->m_pfnErrorCodeCallback(parser.m_sErrorCode.c_str(), &request->m_iStatus);
        // A status of 44103 gives way to the one of the HTTP code, and a 429 overrides whatever
        // the body said. So 404 with 44103 ends as 44107, while a more specific status of a 404
        // stays. No 2xx is mapped.
        if ((request->m_iStatus == 0 || request->m_iStatus == 44103 || http == 429) && (http < 200 || http > 299))
            request->m_iStatus = resumeIncomplete ? 0 : ConvertHTTPErrorCode(http);
    }
    if (request->m_iStatus != 0 && IsRedirect(request->m_iHttpStatus))
        NoteRedirect(request);
    // Copied because the request may be gone after the release below.
    const int32_t status = request->m_iStatus;
    // The details live inside the request, so the callback has to copy what it wants to keep.
    if (request->m_pfnCompleteCallback)
        request->m_pfnCompleteCallback(status, &parser.m_oErrorDetails, request->m_pCallbackData);
    // After 44038 the handle is destroyed rather than pooled, so that a stalled connection is not
    // handed to the next request.
    ReleaseRequest(request, status == 44038);
    return status;
}

// Builds one line from libcurl's statistics; a figure libcurl does not supply is left out. A GET
// of the first 1000 bytes in a quarter of a second reads " 206 Time:0.250 Size:1000 Speed:4000 B/s
// Range:0-999" after the request type.
void DZRFRequestAPI::LogRequestActivity(const DZRFRequestParams* params, DZRFRequest* request)
{
    CurlWrapper& curl = CurlWrapper::instance();
    CURL* handle = request->m_pCurl;
    std::string line = RequestTypeString(params->m_iRequestType);
    char piece[128];
    // libcurl writes the response code through a long pointer and the times through a double
    // pointer; other types would corrupt memory.
    long httpCode = 0;
    if (curl.Curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &httpCode) == CURLE_OK) {
        snprintf(piece, sizeof piece, " %ld", httpCode);
        line += piece;
    }
    double value = 0;
    if (curl.Curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &value) == CURLE_OK) {
        snprintf(piece, sizeof piece, " Time:%.3f", value);
        line += piece;
    }
    const int32_t type = params->m_iRequestType;
    const bool upload = type == DZRF_HTTP_PUT || type == DZRF_HTTP_POST || type == DZRF_HTTP_PATCH;
    if (upload || type == DZRF_HTTP_GET) {
        if (curl.Curl_easy_getinfo(handle, upload ? CURLINFO_SIZE_UPLOAD : CURLINFO_SIZE_DOWNLOAD, &value) ==
            CURLE_OK) {
            snprintf(piece, sizeof piece, " Size:%.0f", value);
            line += piece;
        }
        if (curl.Curl_easy_getinfo(handle, upload ? CURLINFO_SPEED_UPLOAD : CURLINFO_SPEED_DOWNLOAD, &value) ==
            CURLE_OK) {
            snprintf(piece, sizeof piece, " Speed:%.0f B/s", value);
            line += piece;
        }
        // The end is inclusive, as in the HTTP header: start 100 and count 50 print 100-149. Both
        // at 0 means that no range was asked for.
        if (type == DZRF_HTTP_GET && (params->m_llStartByte != 0 || params->m_llByteCount != 0)) {
            snprintf(piece, sizeof piece, " Range:%lld-%lld", static_cast<long long>(params->m_llStartByte),
                     static_cast<long long>(params->m_llStartByte + params->m_llByteCount - 1));
            line += piece;
        }
    }
    // Printed in this order. libcurl counts each time from the start of the transfer, so a phase's
    // own duration is the difference to the one before it.
    static const struct {
        CURLINFO info;
        const char* format;
    } kTimes[] = {
        {CURLINFO_NAMELOOKUP_TIME, " NAMELOOKUP:%.3f"},     {CURLINFO_CONNECT_TIME, " CONNECT:%.3f"},
        {CURLINFO_APPCONNECT_TIME, " APPCONNECT:%.3f"},     {CURLINFO_PRETRANSFER_TIME, " PRETRANSFER:%.3f"},
        {CURLINFO_STARTTRANSFER_TIME, " STARTTRANSFER:%.3f"}, {CURLINFO_REDIRECT_TIME, " REDIRECT:%.3f"},
    };
    for (const auto& time : kTimes) {
        // Leaves out phases that would print as 0.000, such as APPCONNECT on a connection without
        // TLS.
        if (curl.Curl_easy_getinfo(handle, time.info, &value) == CURLE_OK && value > 0.0005) {
            snprintf(piece, sizeof piece, time.format, value);
            line += piece;
        }
    }
    line += " " + Masked(request->m_sUri);
    DZBaseRemoteFile::ActivityLogMessage(2, OwnerJobId(params), line);
}

// Knows no success except 100: a 200 would fall through to 44109, so callers must sort out the 2xx
// codes first, as Finish does.
int32_t DZRFRequestAPI::ConvertHTTPErrorCode(int32_t httpStatus)
{
    switch (httpStatus) {
    // No HTTP reply arrived, which is treated like a time-out, including the loss of the handle in
    // Finish.
    case 0: return 44038;
    case 100: return 0;
    // A redirect is a failure: the engine follows none. 308 is "resume incomplete" only to the
    // requests of a resumable upload, which Finish reads so; to any other it is a move for good.
    case 301:
    case 308: return 44088;
    case 302:
    case 307: return 44104;
    case 400: return 44105;
    case 401: return 44040;
    case 403: return 44106;
    case 404: return 44107;
    case 405:
    case 406: return 44077;
    case 408: return 44038;
    case 409: return 44108;
    case 411: return 44079;
    case 412: return 44089;
    case 416: return 44064;
    case 429: return 44096;
    case 500: return 44055;
    case 501: return 44085;
    case 502:
    case 504: return 44036;
    case 503: return 44096;
    // 499 (the client closed the request, a proxy's word) is a failure like any other status.
    default: return 44109;
    }
}

// Logs on every call and has no case for CURLE_OK, which would come out as 44110, so call it once
// per failure and only for a failure.
int32_t DZRFRequestAPI::ConvertCurlErrorCode(CURLcode code)
{
    DZBaseRemoteFile::LogMessage(1, -1,
                                 "CURL error, CURLcode= " + std::to_string(static_cast<int>(code)) + ", " +
                                     CurlWrapper::instance().Curl_easy_strerror(code));
    // By the names of the installed libcurl: its numbers moved over the versions (the peer
    // certificate failure is 60 since 7.62, no longer 51).
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return 44035;
    case CURLE_COULDNT_CONNECT:
    case CURLE_REMOTE_ACCESS_DENIED: return 44036;
    case CURLE_PARTIAL_FILE: return 44087;
    // Perform gets here with a write error only if no callback left a status of its own.
    case CURLE_WRITE_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR: return 44038;
    case CURLE_OUT_OF_MEMORY: return 124;
    // Certificate trouble is kept apart from the 44038 of a failed handshake.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return 44037;
    default: return 44110;
    }
}

int32_t DZRFRequestAPI::ConvertCurlErrorCode(CURLMcode code)
{
    // Tested before the log line, whose text needs memory itself.
    if (code == CURLM_OUT_OF_MEMORY)
        return 124;
    DZBaseRemoteFile::LogMessage(1, -1, "CURL error, CURLMcode= " + std::to_string(static_cast<int>(code)));
    return 44110;
}
