// The libcurl callbacks of a transfer and the reply's header processing.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "platform/DZClock.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "request/DZRFRequestInternal.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace dzrf_engine;

namespace {

// The clock difference last logged, shared by every engine and thread.
std::atomic<int64_t> iPreviousTimeskew{0};

// Line ends are not blanks here; HeadersHandlerAdd strips them separately.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Header names compare without regard to case. A null name, for an engine that has no such header,
// matches nothing.
bool NameIs(const std::string& name, const char* expected)
{
    return expected != nullptr && strcasecmp(name.c_str(), expected) == 0;
}

// Tries the RFC 822 form, then ISO 8601, then a plain number, moving on only when a form gives -1.
// The caller uses only results above 0.
int64_t ParseServerDate(const std::string& date)
{
    int64_t time = parseRfc822Time(date.c_str());
    if (time == -1)
        time = parseIso8601Time(date.c_str());
    if (time == -1)
        time = static_cast<int64_t>(parseUnsignedInt(date.c_str(), true));
    return time;
}

// A reply libcurl answers with another request of its own: the challenge of a server when the
// engine's kind lets libcurl negotiate the HTTP authentication (CAStor, WOS, Digest and SPNEGO
// kinds). The headers of the reply after it are the ones that count. Redirects libcurl never
// follows: they are final replies.
bool AnsweredByLibcurl(int32_t kind, int32_t httpStatus)
{
    // For every other kind a 401 is the final reply. A new kind that lets libcurl negotiate has to
    // be added here, or the headers of the challenge would be taken for those of the answer.
    return httpStatus == 401 && (kind == 5 || kind == 6 || kind == 7 || kind == 8 || kind == 10);
}

// Status of a request whose owner stopped: its last error, or "aborted".
int32_t OwnerStopStatus(const DZBaseRemoteFile* owner)
{
    // A last error of 0 is replaced, since a status of 0 would let the stopped transfer go on as a
    // success.
    const unsigned long code = owner->GetLastErrorCode();
    return code != 0 ? static_cast<int32_t>(code) : 44000;
}

// Takes over a string allocated by libcurl: copies it and frees it with libcurl's own function.
// Null gives an empty text, and freeing null does nothing.
std::string TakeText(CurlWrapper& curl, char* text)
{
    std::string taken = text != nullptr ? text : "";
    curl.Curl_free(text);
    return taken;
}

}  // namespace

// Returns scheme, host and port in lower case, or an empty string if any part is missing or does
// not parse. With https, host "Store" and no port, the result ends in "store:443". The whole
// address, path and query included, goes to resolved only when the caller passes a pointer.
std::string DZRFRequestAPI::Origin(const std::string& url, const std::string& reference, std::string* resolved)
{
    CurlWrapper& curl = CurlWrapper::instance();
    CURLU* parsed = curl.Curl_url();
    if (parsed == nullptr)
        return {};
    std::string origin;
    const unsigned int flags = CURLU_ALLOW_SPACE;
    // Setting a second URL on the same handle resolves it against the first, so a reference such
    // as "/b" keeps the host of url. This is why url must be set first.
    if (curl.Curl_url_set(parsed, CURLUPART_URL, url.c_str(), flags) == CURLUE_OK &&
        (reference.empty() || curl.Curl_url_set(parsed, CURLUPART_URL, reference.c_str(), flags) == CURLUE_OK)) {
        char* whole = nullptr;
        if (resolved != nullptr && curl.Curl_url_get(parsed, CURLUPART_URL, &whole, 0) == CURLUE_OK)
            *resolved = TakeText(curl, whole);
        // They start as null because the chain below stops at the first failure, and TakeText is
        // called on all three regardless.
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so that an
        // address with an explicit 443 and one without yield the same origin.
        const bool complete = curl.Curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                              curl.Curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                              curl.Curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
        // Built before the result is tested, because this is also what frees the three strings.
        const std::string parts = TakeText(curl, scheme) + "://" + TakeText(curl, host) + ":" + TakeText(curl, port);
        if (complete)
            origin = To_Lower(parts);
    }
    curl.Curl_url_cleanup(parsed);
    return origin;
}

// Called from the read and write callbacks and from Finish, whichever comes first; the first call
// after the headers does the work and later ones return. In the case of a challenge that libcurl
// answers, it runs again, so that the next reply's code and headers replace those of the 401.
void DZRFRequestAPI::RequestHeadersDone(DZRFRequest* request)
{
    if (request->m_iHeadersDone != 0 && !AnsweredByLibcurl(request->m_iRequestKind, request->m_iHttpStatus))
        return;
    request->m_iHeadersDone = 1;
    request->m_iHttpStatus = 0;
    long httpStatus = 0;
    const CURLcode code = CurlWrapper::instance().Curl_easy_getinfo(request->m_pCurl, CURLINFO_RESPONSE_CODE, &httpStatus);
    if (code != CURLE_OK) {
        // An earlier failure is kept, since it is the cause.
        if (request->m_iStatus == 0)
            request->m_iStatus = ConvertCurlErrorCode(code);
        return;
    }
    request->m_iHttpStatus = static_cast<int32_t>(httpStatus);
    DZRFResponseHeadersHandler& handler = request->m_oResponseHeadersHandler;
    // An interim 100, or no reply yet, must not close the header block: the real reply's headers
    // are still to come.
    if (httpStatus != 100 && httpStatus != 0)
        HeadersHandlerDone(&handler, request->m_pCurl);

    RESTObjectCallbackData* rest = RestRecord(request->m_pCallbackData);
    const int64_t localTime = DZClock::Now();
    if (rest != nullptr) {
        rest->m_llResponseTime = localTime;
        rest->m_llServerTime = 0;
    }
    if (!handler.m_sDate.empty() && request->m_pOwner != nullptr) {
        const int64_t serverTime = ParseServerDate(handler.m_sDate);
        if (serverTime > 0) {
            if (rest != nullptr)
                rest->m_llServerTime = serverTime;
            // Positive when the local clock is ahead: local 1000 and server 600 give 400.
            const int64_t difference = localTime - serverTime;
            request->m_pOwner->SetServerTimeSkew(difference);
            const int64_t previous = iPreviousTimeskew.load();
            // Logs only a difference above five minutes that has moved by more than a minute since
            // the last log. From a start of 0, 400 is logged, 430 is not, and 470 is, being 70
            // away from 400.
            if ((difference > 300 || difference < -300) && std::llabs(difference - previous) > 60) {
                iPreviousTimeskew.store(difference);
                DZBaseRemoteFile::ActivityLogMessage(3, -1,
                                                     "Response Local/Server Time difference: " +
                                                         std::to_string(difference) + " seconds." + " local time: " +
                                                         std::to_string(localTime) + ". server time: " + handler.m_sDate);
            }
        }
    }
    // Stored before the properties callback runs, so that the callback can already read it from
    // the record.
    if (rest != nullptr)
        rest->m_iHttpStatus = request->m_iHttpStatus;

    if (request->m_pfnPropertiesCallback != nullptr && httpStatus != 100) {
        int32_t status = request->m_pfnPropertiesCallback(&handler, request->m_pCallbackData);
        // DDN WOS reports its own status in a header; the backend maps it like an error code.
        if (request->m_pfnErrorCodeCallback != nullptr && request->m_iRequestKind == 8 && rest != nullptr) {
            // Replaces the callback's return value with the status the record holds. A positive
            // one is passed on as text, because the error-code callback takes codes in that form
            // and writes its mapping back into status.
            status = rest->m_iStatus;
            if (status > 0) {
                char text[16];
                snprintf(text, sizeof text, "%d", status);
                request->m_pfnErrorCodeCallback(text, &status);
            }
        }
        // A failure noted earlier is not overwritten, least of all by a 0 from the callback.
        if (request->m_iStatus == 0)
            request->m_iStatus = status;
    }
}

void DZRFRequestAPI::HeadersHandlerInitialize(DZRFResponseHeadersHandler* handler)
{
    // Assigning a fresh base part clears all properties at once, including any added to that
    // struct later; the done flag lies outside it and is reset separately.
    static_cast<DZRFResponseProperties&>(*handler) = DZRFResponseProperties();
    handler->m_iDone = 0;
}

// Stores one raw header line. The tests run in order and the first match returns, so a header ends
// up in one place only. Lines it cannot use are dropped without an error.
void DZRFRequestAPI::HeadersHandlerAdd(DZRFRequest* request, char* line, int length)
{
    DZRFResponseHeadersHandler& handler = request->m_oResponseHeadersHandler;
    const int32_t kind = request->m_iRequestKind;
    // Once the reply's headers are closed, later lines, such as trailers, are ignored except for
    // these four kinds.
    if (handler.m_iDone != 0 && kind != 0 && kind != 2 && kind != 5 && kind != 8)
        return;
    // The blank line that ends the header block is just CR and LF.
    if (length <= 2)
        return;
    int begin = 0;
    while (begin < length && IsBlank(line[begin]))
        ++begin;
    // The order matters: the LF comes last in the line, then the CR, then blanks before them. "
    // ETag: abc " with its line end becomes "ETag: abc".
    int end = length;
    if (end > begin && line[end - 1] == '\n')
        --end;
    if (end > begin && line[end - 1] == '\r')
        --end;
    while (end > begin && IsBlank(line[end - 1]))
        --end;
    if (end <= begin)
        return;
    const std::string text(line + begin, line + end);
    // The status line has no colon and is dropped here. Only the first colon separates, so the
    // time in a Date value stays whole.
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return;
    const std::string name = text.substr(0, colon);
    size_t valueStart = colon + 1;
    while (valueStart < text.size() && IsBlank(text[valueStart]))
        ++valueStart;
    const std::string value = text.substr(valueStart);

    // The request ids are tested before the vendor prefix, so an id header that also bears the
    // prefix does not show up in the metadata.
    if (NameIs(name, request->m_pszRequestIdHeaderName)) {
        handler.m_sRequestId = value;
        return;
    }
    if (NameIs(name, request->m_pszRequestId2HeaderName)) {
        handler.m_sRequestId2 = value;
        return;
    }
    struct TextField {
        const char* name;
        // A pointer to member lets one loop fill any text property; a new header needs only a new
        // table row. A repeated header overwrites the earlier value.
        std::string DZRFResponseProperties::*field;
    };
    static const TextField kFields[] = {
        {"Content-Type", &DZRFResponseProperties::m_sContentType},
        {"Content-Disposition", &DZRFResponseProperties::m_sContentDisposition},
        {"Content-Encoding", &DZRFResponseProperties::m_sContentEncoding},
        {"Content-MD5", &DZRFResponseProperties::m_sContentMD5},
        {"Content-Language", &DZRFResponseProperties::m_sContentLanguage},
        {"Cache-Control", &DZRFResponseProperties::m_sCacheControl},
        {"Expires", &DZRFResponseProperties::m_sExpires},
        {"Content-Range", &DZRFResponseProperties::m_sContentRange},
    };
    for (const TextField& field : kFields) {
        if (NameIs(name, field.name)) {
            handler.*field.field = value;
            return;
        }
    }
    if (NameIs(name, "Content-Length")) {
        // Reads leading digits only: "123abc" gives 123, and a value without digits gives 0.
        handler.m_llContentLength = 0;
        for (char c : value) {
            if (c < '0' || c > '9')
                break;
            handler.m_llContentLength = handler.m_llContentLength * 10 + (c - '0');
        }
        return;
    }
    static const TextField kLaterFields[] = {
        {"Date", &DZRFResponseProperties::m_sDate},
        {"Server", &DZRFResponseProperties::m_sServer},
        {"ETag", &DZRFResponseProperties::m_sETag},
    };
    for (const TextField& field : kLaterFields) {
        if (NameIs(name, field.name)) {
            handler.*field.field = value;
            return;
        }
    }
    // These go into the metadata under a fixed lower-case key, so readers such as NoteRedirect can
    // compare exactly.
    static const char* const kListed[][2] = {
        {"location", "location"},
        {"archival-state", "archival-state"},
        {"time-of-archival", "time-of-archival"},
        {"Range", "range"},
    };
    for (const auto& listed : kListed) {
        if (NameIs(name, listed[0])) {
            handler.m_vMetaData.emplace_back(listed[1], value);
            return;
        }
    }
    const char* prefix = request->m_pszVendorHeaderPrefix;
    if (prefix != nullptr) {
        // The prefix is cut off and the rest keeps the server's case: with prefix "x-v-",
        // "X-V-Color" is stored as "Color". Repeated headers are added again, not merged.
        const size_t prefixLength = strlen(prefix);
        if (name.size() >= prefixLength && strncasecmp(name.c_str(), prefix, prefixLength) == 0)
            handler.m_vMetaData.emplace_back(name.substr(prefixLength), value);
    }
}

void DZRFRequestAPI::HeadersHandlerDone(DZRFResponseHeadersHandler* handler, CURL* curl)
{
    // libcurl reports -1 when the time is unknown; the property then keeps its initial value.
    long fileTime = -1;
    if (CurlWrapper::instance().Curl_easy_getinfo(curl, CURLINFO_FILETIME, &fileTime) == CURLE_OK && fileTime >= 0)
        handler->m_tLastModified = fileTime;
    // From now on HeadersHandlerAdd turns away further lines for most kinds.
    handler->m_iDone = 1;
}

// libcurl aborts the transfer if the returned count differs from the given one, so a header that
// cannot be used is still reported as taken. The buffer has no terminating null, hence the
// explicit length.
size_t DZRF_curl_header_func(char* buffer, size_t size, size_t count, void* data)
{
    const size_t length = size * count;
    DZRFRequestAPI::HeadersHandlerAdd(static_cast<DZRFRequest*>(data), buffer, static_cast<int>(length));
    return length;
}

// Supplies upload data. Returning 0 ends the body; CURL_READFUNC_ABORT ends the transfer, with the
// reason in m_iStatus for Perform.
size_t DZRF_curl_read_func(char* buffer, size_t size, size_t count, void* data)
{
    DZRFRequest* request = static_cast<DZRFRequest*>(data);
    DZBaseRemoteFile* owner = request->m_pOwner;
    const size_t wanted = size * count;
    DZRFRequestAPI::RequestHeadersDone(request);
    // Data is usually asked for before the final reply exists. Clearing the flag makes the next
    // call look again; otherwise the real reply's headers would never be processed.
    if (request->m_iHttpStatus == 0 || request->m_iHttpStatus == 100)
        request->m_iHeadersDone = 0;
    if (request->m_iStatus != 0)
        return CURL_READFUNC_ABORT;
    if (owner != nullptr && !owner->IsGoodStatus()) {
        request->m_iStatus = OwnerStopStatus(owner);
        return CURL_READFUNC_ABORT;
    }
    if (request->m_pfnPutDataCallback == nullptr || request->m_llUploadBytesLeft <= 0)
        return 0;
    // Never asks for more than the announced size leaves: with room for 65536 and 1000 bytes left,
    // it asks for 1000.
    const int64_t asked = std::min<int64_t>(static_cast<int64_t>(wanted), request->m_llUploadBytesLeft);
    const int32_t supplied = request->m_pfnPutDataCallback(static_cast<int32_t>(asked), buffer, request->m_pCallbackData);
    // More than libcurl's buffer holds is a source that wrote past it: never pass that on.
    if (supplied < 0 || static_cast<size_t>(supplied) > wanted) {
        request->m_iStatus = 44039;
        return CURL_READFUNC_ABORT;
    }
    // A source may return more than it was asked for and still fit the buffer. Asked for 1000 and
    // given 1200, only 1000 are sent, so the body matches its announced length.
    const int64_t taken = std::min<int64_t>(supplied, request->m_llUploadBytesLeft);
    request->m_llUploadBytesLeft -= taken;
    return static_cast<size_t>(taken);
}

// Takes a piece of the reply's body. Any return other than the full length makes libcurl stop with
// CURLE_WRITE_ERROR, and m_iStatus then tells why.
size_t DZRF_curl_write_func(char* buffer, size_t size, size_t count, void* data)
{
    DZRFRequest* request = static_cast<DZRFRequest*>(data);
    const size_t length = size * count;
    DZRFRequestAPI::RequestHeadersDone(request);
    if (request->m_iStatus != 0)
        return 0;
    int32_t status;
    // Only a 2xx body goes to the caller's sink; any other is an error text for the parser and
    // must not be mixed into the downloaded data.
    if (request->m_iHttpStatus >= 200 && request->m_iHttpStatus <= 299) {
        status = request->m_pfnGetDataCallback
                     ? request->m_pfnGetDataCallback(static_cast<int32_t>(length), buffer, request->m_pCallbackData)
                     : 44110;
    } else {
        DZRFErrorParser* parser = &request->m_oErrorParser;
        status = DZRF_error_parser_add(parser, buffer, static_cast<int>(length));
        // On 44023 the parser is started afresh and the piece is tried as JSON instead.
        if (status == 44023) {
            status = 0;
            DZRF_error_parser_deinitialize(parser);
            DZRF_error_parser_initialize(parser);
            // Looks for a brace only near the start of this piece, which is enough to tell a JSON
            // object from plain text.
            const std::string_view head(buffer, std::min<size_t>(length, 32));
            if (head.find('{') != std::string_view::npos) {
                // Parses without exceptions, which must not pass through libcurl's C code. Text
                // that is not a complete object is replaced by an empty one.
                nlohmann::json body = nlohmann::json::parse(buffer, buffer + length, nullptr, false);
                if (!body.is_object())
                    body = nlohmann::json::object();
                // Wrapped in an Error element, the JSON fields can be read by the same parser as
                // an XML error, so Finish needs no second path.
                std::string xml = DZRFJsonToXml(nlohmann::json{{"Error", body}}, DZRF_TaggedXML, "");
                std::erase_if(xml, [](char c) { return c == '\r' || c == '\n' || c == '\t'; });
                status = DZRF_error_parser_add(parser, xml.data(), static_cast<int>(xml.size()));
                // An unreadable error text is no failure of its own; Finish then derives the
                // status from the HTTP code.
                if (status == 44023)
                    status = 0;
            }
        }
    }
    // Tested after the piece was handled, so a stopped owner overrides the result, even a success.
    DZBaseRemoteFile* owner = request->m_pOwner;
    if (owner != nullptr && !owner->IsGoodStatus())
        status = OwnerStopStatus(owner);
    request->m_iStatus = status;
    return status == 0 ? length : 0;
}

// libcurl calls this when it has to send the upload again, for instance after an authentication
// challenge. Only absolute positions within the upload are accepted.
int DZRF_curl_seek_func(void* data, curl_off_t offset, int origin)
{
    DZRFRequest* request = static_cast<DZRFRequest*>(data);
    const int64_t size = request->m_llUploadSize;
    if (origin != SEEK_SET || offset < 0 || offset > size)
        return CURL_SEEKFUNC_CANTSEEK;
    // With size 1000 and 400 bytes left the source stands at 600, and a seek to 600 has nothing to
    // move.
    if (offset == size - request->m_llUploadBytesLeft)
        return CURL_SEEKFUNC_OK;  // the source already stands there
    // A rewind moves the REST record's upload source, the one the put-data callback reads.
    RESTObjectCallbackData* rest = RestRecord(request->m_pCallbackData);
    // The record must describe the same upload; with another size its offsets would not correspond
    // to those of the request.
    if (rest == nullptr || rest->m_llUploadSize != size)
        return CURL_SEEKFUNC_CANTSEEK;
    if (rest->m_pUploadFile != nullptr) {
        // The upload may be a section of the file, so the offset counts from the section's start:
        // start 5000 and offset 0 go back to 5000, not to the beginning of the file.
        if (fseeko(rest->m_pUploadFile, static_cast<off_t>(rest->m_llUploadStart + offset), SEEK_SET) != 0)
            return CURL_SEEKFUNC_FAIL;
    } else if (rest->m_pUploadBuffer != nullptr) {
        rest->m_llUploadOffset = offset;
    } else {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    // The record and the request each keep a count of what is left. Both must be set, or the
    // put-data callback and the read callback would disagree on where the upload ends.
    rest->m_llUploadRemaining = size - offset;
    request->m_llUploadBytesLeft = size - offset;
    return CURL_SEEKFUNC_OK;
}
