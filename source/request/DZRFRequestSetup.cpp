// The libcurl set-up of one transfer: every per-request option, and the header list built from
// the composed header lines.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "request/DZRFRequestInternal.h"

#include <unistd.h>

#include <cstdlib>

using namespace dzrf_engine;

namespace {

// A transfer that moves less than this for that long has stalled, unless the request says other.
constexpr long kLowSpeedLimitBytes = 256;
constexpr long kLowSpeedTimeSec = 15;

constexpr const char* kDebugHookFile = "DZREMOTEFILE_DEBUG_HOOK";
constexpr const char* kDebugHookDetailsFile = "DZREMOTEFILE_DEBUG_HOOK_DETAILS";

// Whether a trace marker file is there: in /tmp, or in the folder DZRF_TRACE_MARKER_DIR names, so
// that a test switches the traces of its own process and not those of every process here.
bool TraceMarkerExists(const char* name)
{
    const char* folder = std::getenv("DZRF_TRACE_MARKER_DIR");
    const std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/" + name;
    return access(path.c_str(), F_OK) == 0;
}

std::string ContentLengthLine(int64_t size)
{
    char line[256];
    snprintf(line, sizeof line, "Content-Length: %llu", static_cast<unsigned long long>(size));
    return line;
}

// The connect-to host of one DZRF_CONNECT_TO entry ("host:port:connect-host:connect-port").
std::string ConnectHost(const std::string& entry)
{
    const size_t portColon = entry.rfind(':');
    if (portColon == std::string::npos || portColon == 0)
        return {};
    const std::string head = entry.substr(0, portColon);
    if (!head.empty() && head.back() == ']') {
        const size_t open = head.rfind('[');
        return open == std::string::npos ? std::string() : head.substr(open);
    }
    const size_t hostColon = head.rfind(':');
    return hostColon == std::string::npos ? std::string() : head.substr(hostColon + 1);
}

bool IsLoopback(const std::string& host)
{
    return host.rfind("127.", 0) == 0 || host == "localhost" || host == "[::1]";
}

// DZRF_CONNECT_TO lets tests keep a request's real host name, Host header and signature while it
// goes to a loopback peer. Entries that lead anywhere else are refused.
curl_slist* ConnectToList()
{
    const char* setting = getenv("DZRF_CONNECT_TO");
    if (Empty(setting))
        return nullptr;
    curl_slist* list = nullptr;
    for (const std::string& raw : SplitString(setting, ',')) {
        const std::string entry = TrimStringSpaces(raw);
        if (entry.empty())
            continue;
        if (!IsLoopback(ConnectHost(entry))) {
            DZBaseRemoteFile::LogMessage(1, -1, "DZRF_CONNECT_TO entry ignored, not a loopback address: " + entry);
            continue;
        }
        list = CurlWrapper::instance().Curl_slist_append(list, entry.c_str());
    }
    return list;
}

}  // namespace

StallCheck dzrf_engine::RequestStallCheck(const DZRFRequestParams* params)
{
    return {params->m_iLowSpeedLimitBytes > 0 ? params->m_iLowSpeedLimitBytes : kLowSpeedLimitBytes,
            params->m_iLowSpeedTimeSec > 0 ? params->m_iLowSpeedTimeSec : kLowSpeedTimeSec};
}

int32_t DZRFRequestAPI::setup_curl(DZRFRequest* request, const std::string& userAgent,
                                   const DZRFRequestParams* params, const DZRFRequestComputedValues* computed)
{
    CurlWrapper& wrapper = CurlWrapper::instance();
    CURL* curl = request->m_pCurl;
    DZBaseRemoteFile* owner = params->Owner();
    const int vendor = owner ? owner->GetVendorType() : -1;
    const int32_t kind = m_iRequestKind;
    const int32_t type = params->m_iRequestType;
    const int64_t uploadSize = params->m_llUploadSize;
    RESTObjectCallbackData* rest = RestRecord(params->m_pCallbackData);
    const DZRFFolderContext& folder = params->m_oFolderContext;
    const std::string credentials = Text(folder.m_pszAccessKeyId) + ":" + Text(folder.m_pszSecretAccessKey);
    constexpr int32_t kRefused = 44003;

    // Callbacks and connection.
    if (!SetPointer(curl, CURLOPT_PRIVATE, request) || !SetPointer(curl, CURLOPT_HEADERDATA, request) ||
        !SetFunction(curl, CURLOPT_HEADERFUNCTION, DZRF_curl_header_func) ||
        !SetFunction(curl, CURLOPT_READFUNCTION, DZRF_curl_read_func) ||
        !SetPointer(curl, CURLOPT_READDATA, request) ||
        !SetFunction(curl, CURLOPT_WRITEFUNCTION, DZRF_curl_write_func) ||
        !SetPointer(curl, CURLOPT_WRITEDATA, request) ||
        !SetFunction(curl, CURLOPT_SEEKFUNCTION, DZRF_curl_seek_func) ||
        !SetPointer(curl, CURLOPT_SEEKDATA, request) || !SetLong(curl, CURLOPT_FILETIME, 1L) ||
        !SetLong(curl, CURLOPT_NOSIGNAL, 1L) || !SetLong(curl, CURLOPT_NOPROGRESS, 1L) ||
        !SetLong(curl, CURLOPT_TCP_NODELAY, 1L) || !SetLong(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)))
        return kRefused;

    // TLS and proxy. The host name is checked for every kind unless the setting turns the check
    // off on purpose.
    const int32_t nameCheck = DZBaseRemoteFile::m_giServerCertificateNameCheck.load();
    if (!SetLong(curl, CURLOPT_SSL_VERIFYPEER, 1L) || !SetLong(curl, CURLOPT_SSL_VERIFYHOST, nameCheck > 0 ? 2L : 0L))
        return kRefused;
    if (nameCheck != 0 && !SetLong(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)))
        return kRefused;
    const char* caBundle = getenv("DZRF_CA_BUNDLE");
    if (!Empty(caBundle) && !SetText(curl, CURLOPT_CAINFO, caBundle))
        return kRefused;
    if (DZBaseRemoteFile::m_giDisableExternalProxy.load() != 0 && !SetText(curl, CURLOPT_PROXY, ""))
        return kRefused;
    if (!Empty(params->m_pszProxy) && !SetText(curl, CURLOPT_PROXY, params->m_pszProxy))
        return kRefused;

    // Credentials by request kind.
    switch (kind) {
    case 3:
        if (!SetText(curl, CURLOPT_SSLCERTTYPE, "P12") || !SetText(curl, CURLOPT_SSLCERT, Text(folder.m_pszAccessKeyId).c_str()) ||
            !SetText(curl, CURLOPT_KEYPASSWD, Text(folder.m_pszSecretAccessKey).c_str()))
            return kRefused;
        break;
    case 7:
        if (!SetLong(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST)) ||
            !SetText(curl, CURLOPT_USERPWD, credentials.c_str()))
            return kRefused;
        break;
    case 5:
    case 6:
    case 8:
        if (!SetLong(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY)) ||
            !SetText(curl, CURLOPT_USERPWD, credentials.c_str()))
            return kRefused;
        break;
    case 4:
        if (!SetText(curl, CURLOPT_COOKIE, ("hcp-ns-auth=" + credentials).c_str()))
            return kRefused;
        break;
    case 15:
        if (!SetText(curl, CURLOPT_USERPWD, credentials.c_str()))
            return kRefused;
        break;
    case 10:
        if (vendor != 31 && !Empty(params->m_pszQuery)) {
            if (!SetLong(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NEGOTIATE)) ||
                !SetText(curl, CURLOPT_USERPWD, ":") || !SetLong(curl, CURLOPT_SSL_VERIFYHOST, 2L))
                return kRefused;
        }
        break;
    case 12:
        if (!Empty(folder.m_pszAccessKeyId)) {
            const std::string certificate = folder.m_pszAccessKeyId;
            const bool pem = certificate.size() > 4 && To_Lower(certificate.substr(certificate.size() - 4)) == ".pem";
            if (!SetText(curl, CURLOPT_SSLCERT, certificate.c_str()) ||
                !SetText(curl, CURLOPT_KEYPASSWD, Text(folder.m_pszSecretAccessKey).c_str()))
                return kRefused;
            if (pem && !SetText(curl, CURLOPT_SSLKEY, (certificate.substr(0, certificate.size() - 4) + ".key.pem").c_str()))
                return kRefused;
            if (!SetText(curl, CURLOPT_SSLCERTTYPE, pem ? "PEM" : "P12"))
                return kRefused;
        }
        break;
    default:
        break;
    }

    // Redirects and identity. libcurl follows no redirect: a redirect answer comes back to the
    // send loop, which follows the few a backend's service makes on purpose, with no body and no
    // credential of ours, and fails on every other.
    if (!SetLong(curl, CURLOPT_FOLLOWLOCATION, 0L) || !SetText(curl, CURLOPT_USERAGENT, userAgent.c_str()))
        return kRefused;
    request->m_pConnectTo = ConnectToList();
    if (request->m_pConnectTo != nullptr && !SetList(curl, CURLOPT_CONNECT_TO, request->m_pConnectTo))
        return kRefused;

    // Traces; a later choice replaces an earlier one.
    const bool verbose = DZBaseRemoteFile::m_gbVerbose.load();
    curl_debug_callback trace = nullptr;
    if (DZBaseRemoteFile::ActivityLogGetDebugLevel() > 2)
        trace = my_activity_trace;
    if (verbose || TraceMarkerExists(kDebugHookFile))
        trace = my_trace;
    if (TraceMarkerExists(kDebugHookDetailsFile))
        trace = my_trace_detail;
    if (trace != nullptr &&
        (!SetFunction(curl, CURLOPT_DEBUGFUNCTION, trace) || !SetPointer(curl, CURLOPT_DEBUGDATA, request)))
        return kRefused;
    if (!SetLong(curl, CURLOPT_VERBOSE, (verbose || trace != nullptr) ? 1L : 0L))
        return kRefused;

    // Speeds and interface. A transfer held to its own speed caps waits for them, which is no
    // stall.
    long long slowestCap = 0;
    for (const int capKBytesSec : {params->m_iMaxSendSpeedKBytesSec, params->m_iMaxRecvSpeedKBytesSec})
        if (capKBytesSec > 0 && (slowestCap == 0 || capKBytesSec * 1024LL < slowestCap))
            slowestCap = capKBytesSec * 1024LL;
    const StallCheck own = RequestStallCheck(params);
    const StallCheck stall = StallCheckFor(own.m_lLowSpeedLimit, own.m_lLowSpeedTime, slowestCap);
    if (!SetLong(curl, CURLOPT_LOW_SPEED_LIMIT, stall.m_lLowSpeedLimit) ||
        !SetLong(curl, CURLOPT_LOW_SPEED_TIME, stall.m_lLowSpeedTime))
        return kRefused;
    if (params->m_iMaxSendSpeedKBytesSec > 0 &&
        !SetLong(curl, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<long>(params->m_iMaxSendSpeedKBytesSec) * 1024))
        return kRefused;
    if (params->m_iMaxRecvSpeedKBytesSec > 0 &&
        !SetLong(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<long>(params->m_iMaxRecvSpeedKBytesSec) * 1024))
        return kRefused;
    const std::string cloudInterface = DZBaseRemoteFile::GetSetting(DZBaseRemoteFile::m_gsCloudInterface);
    if (!cloudInterface.empty() && !SetText(curl, CURLOPT_INTERFACE, cloudInterface.c_str()))
        return kRefused;

    // Header list, with the first method options between its first lines and the rest.
    auto append = [&](const std::string& line) {
        if (!line.empty())
            request->m_pHeaders = wrapper.Curl_slist_append(request->m_pHeaders, line.c_str());
    };
    if ((type == DZRF_HTTP_PUT || type == DZRF_HTTP_PATCH) && kind != 10) {
        append(ContentLengthLine(uploadSize));
        append("Transfer-Encoding:");
    } else if (type == DZRF_HTTP_PUT_NO_BODY) {
        append("Content-Length: 0");
        append("Transfer-Encoding:");
    }
    if (type == DZRF_HTTP_POST && (kind == 5 || kind == 8 || kind == 14)) {
        append(ContentLengthLine(uploadSize));
        append("Transfer-Encoding:");
    }
    if (type == DZRF_HTTP_POST && kind == 3 && !Empty(params->m_pszCopySourceKey) &&
        !SetText(curl, CURLOPT_POSTFIELDS, params->m_pszCopySourceKey))
        return kRefused;
    if (type == DZRF_HTTP_PATCH && !SetText(curl, CURLOPT_CUSTOMREQUEST, RequestTypeString(DZRF_HTTP_PATCH)))
        return kRefused;
    append(computed->m_sCacheControlHeader);
    append(computed->m_sContentTypeHeader);
    append(computed->m_sContentMD5Header);
    if (kind == 2 || kind == 9 || kind == 14 || (kind == 0 && m_sDateHeaderName.empty()))
        append(computed->m_sDateHeader);
    append(computed->m_sContentDispositionHeader);
    append(computed->m_sContentEncodingHeader);
    append(computed->m_sContentLanguageHeader);
    append(computed->m_sExpiresHeader);
    append(computed->m_sIfModifiedSinceHeader);
    append(computed->m_sIfUnmodifiedSinceHeader);
    append(computed->m_sIfMatchHeader);
    append(computed->m_sIfNoneMatchHeader);
    append(computed->m_sRangeHeader);
    // Every extra line is sent, an empty one too.
    for (const std::string& line : computed->m_vsExtraHeaders)
        request->m_pHeaders = wrapper.Curl_slist_append(request->m_pHeaders, line.c_str());
    append(computed->m_sAuthorizationHeader);
    const int32_t send100 = DZBaseRemoteFile::m_giSend100Continue.load();
    if ((type == DZRF_HTTP_PUT || type == DZRF_HTTP_POST || type == DZRF_HTTP_PUT_NO_BODY) &&
        (send100 == 2 || (send100 == 0 && vendor == 14)))
        append("Expect:");
    const bool deleteWithBody = type == DZRF_HTTP_DELETE && kind == 999 && uploadSize != 0 && rest != nullptr &&
                                rest->m_pUploadBuffer != nullptr;
    if (deleteWithBody) {
        append(ContentLengthLine(uploadSize));
        append("Transfer-Encoding:");
    }

    // Headers and address. The path goes out as composed: libcurl would otherwise resolve "." and
    // ".." segments of a listed key and address another object or bucket with it.
    if (!SetList(curl, CURLOPT_HTTPHEADER, request->m_pHeaders) || !SetText(curl, CURLOPT_URL, request->m_sUri.c_str()) ||
        !SetLong(curl, CURLOPT_PATH_AS_IS, 1L))
        return kRefused;

    // Method and body.
    switch (type) {
    case DZRF_HTTP_HEAD:
        if (!SetLong(curl, CURLOPT_NOBODY, 1L))
            return kRefused;
        break;
    case DZRF_HTTP_PUT:
    case DZRF_HTTP_PUT_NO_BODY:
    case DZRF_HTTP_PATCH:
        if (!SetLong(curl, CURLOPT_UPLOAD, 1L))
            return kRefused;
        break;
    case DZRF_HTTP_POST:
        if (!SetLong(curl, CURLOPT_POST, 1L) || !SetText(curl, CURLOPT_POSTFIELDS, nullptr) ||
            !SetLong(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<long>(uploadSize)))
            return kRefused;
        if (!Empty(params->m_pszFormFile) && kind != 5 && kind != 8) {
            using Argument = CurlWrapper::FormArgument;
            // Points into the caller's record, which outlives the transfer.
            const char* fileName = params->m_pszCopySourceKey ? params->m_pszCopySourceKey : "";
            if (rest != nullptr && rest->m_pUploadBuffer != nullptr) {
                wrapper.Curl_formadd(&request->m_pFirstPost, &request->m_pLastPost,
                                     {Argument{CURLFORM_COPYNAME, "sendfile"}, Argument{CURLFORM_BUFFER, fileName},
                                      Argument{CURLFORM_BUFFERPTR, uploadSize != 0 ? rest->m_pUploadBuffer : nullptr},
                                      Argument{CURLFORM_BUFFERLENGTH, reinterpret_cast<const void*>(
                                                                          static_cast<intptr_t>(uploadSize))}});
            } else {
                wrapper.Curl_formadd(&request->m_pFirstPost, &request->m_pLastPost,
                                     {Argument{CURLFORM_COPYNAME, "sendfile"},
                                      Argument{CURLFORM_FILE, params->m_pszFormFile},
                                      Argument{CURLFORM_FILENAME, fileName}});
            }
            wrapper.Curl_formadd(&request->m_pFirstPost, &request->m_pLastPost,
                                 {Argument{CURLFORM_COPYNAME, "submit"}, Argument{CURLFORM_COPYCONTENTS, "send"}});
            if (!SetForm(curl, CURLOPT_HTTPPOST, request->m_pFirstPost))
                return kRefused;
        }
        break;
    case DZRF_HTTP_DELETE:
        if (deleteWithBody &&
            (!SetLong(curl, CURLOPT_POST, 1L) || !SetText(curl, CURLOPT_POSTFIELDS, nullptr) ||
             !SetLong(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<long>(uploadSize))))
            return kRefused;
        if (!SetText(curl, CURLOPT_CUSTOMREQUEST, "DELETE"))
            return kRefused;
        break;
    case DZRF_HTTP_GET:
        if (!SetLong(curl, CURLOPT_HTTPGET, 1L))
            return kRefused;
        break;
    default:  // a listing GET: the handle's default method
        break;
    }
    return 0;
}
