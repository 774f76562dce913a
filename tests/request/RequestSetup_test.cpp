// The libcurl option table of one transfer, case by case, as libcurl receives it through the
// recording wrapper.

#include "EngineHarness.h"
#include "support/RecordingCurlWrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

// One expectation about one libcurl option. The kind decides which of the remaining fields Check
// compares: number for Number, text for Text, function for Callback; Absent and NotNull use none
// of them.
struct Expect {
    CURLoption option;
    // Absent means the option was never set, which differs from being set to zero or to empty
    // text. CURLOPT_PROXY shows why: left unset, libcurl may take a proxy from the environment,
    // while an empty string switches proxies off.
    enum Kind { Absent, Number, Text, Callback, NotNull } kind;
    long number = 0;
    std::string text;
    const void* function = nullptr;
};

Expect N(CURLoption option, long number) { return {option, Expect::Number, number, {}, nullptr}; }
Expect T(CURLoption option, const std::string& text) { return {option, Expect::Text, 0, text, nullptr}; }
Expect None(CURLoption option) { return {option, Expect::Absent, 0, {}, nullptr}; }
// For pointers made at run time, such as the header list, where no value is known beforehand and
// only non-null can be checked.
Expect Set(CURLoption option) { return {option, Expect::NotNull, 0, {}, nullptr}; }
// The function type is deduced, so callbacks of different signatures fit. The cast to an untyped
// pointer lets them all share one field and be compared by address.
template <typename F>
Expect F_(CURLoption option, F* function)
{
    return {option, Expect::Callback, 0, {}, reinterpret_cast<const void*>(function)};
}

// One row of the table. Designated initialisers must follow the order in which the members are
// declared, so a new member has to be placed with the existing rows in mind. A row names only what
// differs from the defaults given here.
struct SetupCase {
    const char* name = "";
    int32_t kind = 0;
    // Needed beside the engine kind because some choices depend on both: kind 10 with a query
    // negotiates for cloud type 18 but not for 31.
    int cloudType = 2;
    // Runs after the record is built with its default host and before anything is computed, so it
    // can replace any request parameter. Left empty, the record is used as it is.
    std::function<void(RequestRecord&)> prepare = {};
    // Only the options listed are checked; one that is set but not listed passes unnoticed here.
    // The full sequence for a plain GET is held by AlwaysOptionsComeInTableOrder.
    std::vector<Expect> expect = {};
    // Header lines sent, in order; nullopt leaves them unchecked.
    std::optional<std::vector<std::string>> headers = std::nullopt;
    // This and the next three members are written to static settings of DZBaseRemoteFile before
    // the engine is made.
    int32_t nameCheck = 1;
    int32_t disableProxy = 0;
    int32_t send100 = 1;
    bool verbose = false;
};

// The ASSERT inside leaves only this function, so the caller goes on with the next expectation of
// the same case.
void Check(const RecordingCurlWrapper& recorded, const Expect& expect, const std::string& name)
{
    // The option is reported as its libcurl number, for example 10002 for CURLOPT_URL.
    SCOPED_TRACE(name + ", option " + std::to_string(static_cast<int>(expect.option)));
    const auto option = recorded.find(expect.option);
    // Handled before the switch, since the cases there read the recorded option and need one to
    // exist.
    if (expect.kind == Expect::Absent) {
        EXPECT_FALSE(option.has_value());
        return;
    }
    ASSERT_TRUE(option.has_value());
    switch (expect.kind) {
    case Expect::Number:
        // The recorded kind is compared as well, so a number passed as text would fail even if it
        // looked the same.
        EXPECT_EQ(option->kind, RecordingCurlWrapper::Option::Long);
        EXPECT_EQ(option->number, expect.number);
        break;
    case Expect::Text:
        EXPECT_EQ(option->kind, RecordingCurlWrapper::Option::Text);
        EXPECT_EQ(option->text, expect.text);
        break;
    case Expect::Callback:
        // Address comparison is enough here: the right option with another callback would fail.
        EXPECT_EQ(option->pointer, expect.function);
        break;
    case Expect::NotNull:
        EXPECT_NE(option->pointer, nullptr);
        break;
    // Already returned above; the label is there so that the switch names every kind.
    case Expect::Absent:
        break;
    }
}

// The header lines without the ones whose content changes with the clock.
std::vector<std::string> StableHeaders(const std::vector<std::string>& lines)
{
    std::vector<std::string> stable;
    // Searching backwards from position 0 can match only at the start of the line, which makes it
    // a prefix test. A matching line is replaced and not dropped, so its presence and its place in
    // the order are still compared.
    for (const std::string& line : lines)
        stable.push_back(line.rfind("Date: ", 0) == 0            ? "Date: *"
                         : line.rfind("Authorization: ", 0) == 0 ? "Authorization: *"
                                                                 : line);
    return stable;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<SetupCase>& Cases()
{
    // Rows are independent and may stand in any order, as the test builds a new owner, engine and
    // record for each. Where two rows differ in a single setting, they mark the two sides of one
    // decision: the token engine takes client.PEM as a PEM file and derives client.key.pem from
    // it, while a bare .pem has no stem to derive a key name from and is sent as P12.
    static const std::vector<SetupCase> cases = {
        {.name = "plain GET: callbacks, connection, TLS, redirects, speeds",
         .prepare = [](RequestRecord& r) { r.m_oParams.m_pszKey = "dir/a b"; },
         .expect = {F_(CURLOPT_HEADERFUNCTION, DZRF_curl_header_func), F_(CURLOPT_READFUNCTION, DZRF_curl_read_func),
                    F_(CURLOPT_WRITEFUNCTION, DZRF_curl_write_func), F_(CURLOPT_SEEKFUNCTION, DZRF_curl_seek_func),
                    N(CURLOPT_FILETIME, 1), N(CURLOPT_NOSIGNAL, 1), N(CURLOPT_NOPROGRESS, 1),
                    N(CURLOPT_TCP_NODELAY, 1), N(CURLOPT_NETRC, CURL_NETRC_IGNORED), N(CURLOPT_SSL_VERIFYPEER, 1),
                    N(CURLOPT_SSL_VERIFYHOST, 2), N(CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2),
                    None(CURLOPT_PROXY), None(CURLOPT_USERPWD), None(CURLOPT_HTTPAUTH), N(CURLOPT_FOLLOWLOCATION, 0),
                    None(CURLOPT_POSTREDIR), None(CURLOPT_UNRESTRICTED_AUTH), None(CURLOPT_MAXREDIRS),
                    T(CURLOPT_USERAGENT, "VIZ/1.0 PLOM/1.1 DZRF/2.0"), None(CURLOPT_DEBUGFUNCTION),
                    N(CURLOPT_VERBOSE, 0), N(CURLOPT_LOW_SPEED_LIMIT, 256), N(CURLOPT_LOW_SPEED_TIME, 15),
                    None(CURLOPT_MAX_SEND_SPEED_LARGE), None(CURLOPT_MAX_RECV_SPEED_LARGE), None(CURLOPT_INTERFACE),
                    None(CURLOPT_CONNECT_TO), None(CURLOPT_CAINFO), Set(CURLOPT_HTTPHEADER),
                    T(CURLOPT_URL, "http://host.example:9000/dir/a%20b"), N(CURLOPT_PATH_AS_IS, 1), N(CURLOPT_HTTPGET, 1),
                    None(CURLOPT_NOBODY), None(CURLOPT_UPLOAD), None(CURLOPT_CUSTOMREQUEST)},
         .headers = std::vector<std::string>{"Date: *", "Authorization: *"}},
        {.name = "https",
         .prepare = [](RequestRecord& r) { r.m_oParams.m_oFolderContext.m_iProtocol = 0; },
         .expect = {T(CURLOPT_URL, "https://host.example:9000")}},
        {.name = "name check 0 switches host names and the TLS minimum off",
         .expect = {N(CURLOPT_SSL_VERIFYHOST, 0), None(CURLOPT_SSLVERSION), N(CURLOPT_SSL_VERIFYPEER, 1)},
         .nameCheck = 0},
        {.name = "HCP keeps the host-name check and sends its cookie",
         .kind = 4,
         .prepare = [](RequestRecord& r) { r.m_oParams.m_oFolderContext = {nullptr, 1, 1, "ns", "pw"}; },
         .expect = {N(CURLOPT_SSL_VERIFYHOST, 2), T(CURLOPT_COOKIE, "hcp-ns-auth=ns:pw")}},
        {.name = "OneFS keeps the host-name check",
         .kind = 15,
         .cloudType = 62,
         .prepare = [](RequestRecord& r) { r.m_oParams.m_oFolderContext = {nullptr, 1, 1, "user", "pw"}; },
         .expect = {N(CURLOPT_SSL_VERIFYHOST, 2), T(CURLOPT_USERPWD, "user:pw")}},
        {.name = "P12 client certificate",
         .kind = 3,
         .prepare = [](RequestRecord& r) { r.m_oParams.m_oFolderContext = {nullptr, 1, 1, "/c/cert.p12", "phrase"}; },
         .expect = {T(CURLOPT_SSLCERTTYPE, "P12"), T(CURLOPT_SSLCERT, "/c/cert.p12"), T(CURLOPT_KEYPASSWD, "phrase")}},
        {.name = "digest authentication",
         .kind = 7,
         .prepare = [](RequestRecord& r) { r.m_oParams.m_oFolderContext = {nullptr, 1, 1, "u", "p"}; },
         .expect = {N(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST)), T(CURLOPT_USERPWD, "u:p")}},
        {.name = "CAStor: any authentication",
         .kind = 5,
         .prepare = [](RequestRecord& r) { r.m_oParams.m_oFolderContext = {nullptr, 1, 1, "u", "p"}; },
         .expect = {N(CURLOPT_HTTPAUTH, -17), T(CURLOPT_USERPWD, "u:p")}},
        {.name = "WOS: any authentication",
         .kind = 8,
         .prepare = [](RequestRecord& r) { r.m_oParams.m_oFolderContext = {nullptr, 1, 1, "u", "p"}; },
         .expect = {N(CURLOPT_HTTPAUTH, -17), T(CURLOPT_USERPWD, "u:p")}},
        {.name = "WebHDFS with a query negotiates",
         .kind = 10,
         .cloudType = 18,
         .prepare = [](RequestRecord& r) { r.m_oParams.m_pszQuery = "op=OPEN"; },
         .expect = {N(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NEGOTIATE)), T(CURLOPT_USERPWD, ":"),
                    N(CURLOPT_SSL_VERIFYHOST, 2)}},
        {.name = "WebHDFS of Data Lake Gen1 does not",
         .kind = 10,
         .cloudType = 31,
         .prepare = [](RequestRecord& r) { r.m_oParams.m_pszQuery = "op=OPEN"; },
         .expect = {None(CURLOPT_HTTPAUTH), None(CURLOPT_USERPWD)}},
        {.name = "token engine with a PEM certificate uses its key file",
         .kind = 12,
         .prepare = [](RequestRecord& r) { r.m_oParams.m_oFolderContext = {nullptr, 1, 1, "client.PEM", "pw"}; },
         .expect = {T(CURLOPT_SSLCERT, "client.PEM"), T(CURLOPT_KEYPASSWD, "pw"), T(CURLOPT_SSLKEY, "client.key.pem"),
                    T(CURLOPT_SSLCERTTYPE, "PEM")}},
        {.name = "token engine: a bare .pem name is a P12",
         .kind = 12,
         .prepare = [](RequestRecord& r) { r.m_oParams.m_oFolderContext = {nullptr, 1, 1, ".pem", "pw"}; },
         .expect = {T(CURLOPT_SSLCERT, ".pem"), None(CURLOPT_SSLKEY), T(CURLOPT_SSLCERTTYPE, "P12")}},
        {.name = "token engine without a certificate",
         .kind = 12,
         .expect = {None(CURLOPT_SSLCERT), None(CURLOPT_SSLCERTTYPE)}},
        {.name = "the request's proxy wins over the disabled external proxy",
         .prepare = [](RequestRecord& r) { r.m_oParams.m_pszProxy = "proxy.example:8080"; },
         .expect = {T(CURLOPT_PROXY, "proxy.example:8080")},
         .disableProxy = 1},
        {.name = "disabled external proxy", .expect = {T(CURLOPT_PROXY, "")}, .disableProxy = 1},
        {.name = "low-speed limits and speed caps of the request",
         .prepare =
             [](RequestRecord& r) {
                 // The limit of 100 bytes is far below both caps and passes unchanged. The time
                 // grows by the wait for the slower cap: 64 KiB at 10 KiB a second is 6.4 seconds,
                 // rounded up to 7, and 3 more are added, so 30 becomes 40.
                 r.m_oParams.m_iLowSpeedLimitBytes = 100;
                 r.m_oParams.m_iLowSpeedTimeSec = 30;
                 // The caps are given in units of 1024 bytes and reach libcurl in bytes: 10
                 // becomes 10240 and 20 becomes 20480.
                 r.m_oParams.m_iMaxSendSpeedKBytesSec = 10;
                 r.m_oParams.m_iMaxRecvSpeedKBytesSec = 20;
             },
         // The wait that keeps to 10 KB a second (64 KiB at that speed, and libcurl's window) is no stall.
         .expect = {N(CURLOPT_LOW_SPEED_LIMIT, 100), N(CURLOPT_LOW_SPEED_TIME, 30 + 7 + 3),
                    N(CURLOPT_MAX_SEND_SPEED_LARGE, 10240), N(CURLOPT_MAX_RECV_SPEED_LARGE, 20480)}},
        {.name = "a low-speed limit above the speed cap stays below it",
         .prepare =
             [](RequestRecord& r) {
                 // A limit of 5000 bytes a second could never be met under a cap of 4096, and
                 // every transfer would count as stalled. The expected limit is half the cap,
                 // 2048.
                 r.m_oParams.m_iLowSpeedLimitBytes = 5000;
                 // No low-speed time is set, so the default of 15 applies. 64 KiB at 4 KiB a
                 // second takes 16 seconds, and with the 3 added the result is 34.
                 r.m_oParams.m_iMaxRecvSpeedKBytesSec = 4;
             },
         .expect = {N(CURLOPT_LOW_SPEED_LIMIT, 2048), N(CURLOPT_LOW_SPEED_TIME, 15 + 16 + 3),
                    N(CURLOPT_MAX_RECV_SPEED_LARGE, 4096), None(CURLOPT_MAX_SEND_SPEED_LARGE)}},
        {.name = "without speed caps the stall check is the request's own",
         .prepare =
             [](RequestRecord& r) {
                 // Even a limit of 1 byte is passed on as given, and the 30 seconds get no
                 // addition, because there is no cap to wait for.
                 r.m_oParams.m_iLowSpeedLimitBytes = 1;
                 r.m_oParams.m_iLowSpeedTimeSec = 30;
             },
         .expect = {N(CURLOPT_LOW_SPEED_LIMIT, 1), N(CURLOPT_LOW_SPEED_TIME, 30)}},
        {.name = "verbose traces",
         .expect = {F_(CURLOPT_DEBUGFUNCTION, my_trace), N(CURLOPT_VERBOSE, 1), Set(CURLOPT_DEBUGDATA)},
         .verbose = true},
        {.name = "HEAD",
         .prepare = [](RequestRecord& r) { r.m_oParams.m_iRequestType = DZRF_HTTP_HEAD; },
         .expect = {N(CURLOPT_NOBODY, 1), None(CURLOPT_HTTPGET)}},
        {.name = "listing GET sets no method",
         .prepare = [](RequestRecord& r) { r.m_oParams.m_iRequestType = DZRF_HTTP_GET_LIST; },
         .expect = {None(CURLOPT_HTTPGET), None(CURLOPT_NOBODY), None(CURLOPT_UPLOAD), None(CURLOPT_POST),
                    None(CURLOPT_CUSTOMREQUEST)}},
        {.name = "PUT with a body",
         .prepare =
             [](RequestRecord& r) {
                 r.m_oParams.m_iRequestType = DZRF_HTTP_PUT;
                 // The five bytes give the Content-Length line. A header line with nothing after
                 // the colon tells libcurl to leave that header out, so the empty
                 // Transfer-Encoding line rules out a chunked upload beside the stated length.
                 r.SetUpload("hello");
             },
         .expect = {N(CURLOPT_UPLOAD, 1), None(CURLOPT_CUSTOMREQUEST)},
         .headers = std::vector<std::string>{"Content-Length: 5", "Transfer-Encoding:", "Date: *", "Authorization: *"}},
        {.name = "WebHDFS PUT with a body carries no length lines",
         .kind = 10,
         .cloudType = 18,
         .prepare =
             [](RequestRecord& r) {
                 r.m_oParams.m_iRequestType = DZRF_HTTP_PUT;
                 // The same upload as in the case before, but the expected list is empty. That is
                 // a real check for no header lines at all, unlike a row that leaves headers out.
                 r.SetUpload("hello");
             },
         .expect = {N(CURLOPT_UPLOAD, 1)},
         .headers = std::vector<std::string>{}},
        {.name = "PUT without a body",
         .prepare = [](RequestRecord& r) { r.m_oParams.m_iRequestType = DZRF_HTTP_PUT_NO_BODY; },
         .expect = {N(CURLOPT_UPLOAD, 1)},
         .headers = std::vector<std::string>{"Content-Length: 0", "Transfer-Encoding:", "Date: *", "Authorization: *"}},
        {.name = "PATCH",
         .prepare =
             [](RequestRecord& r) {
                 // CURLOPT_UPLOAD alone would make libcurl send PUT; the custom request replaces
                 // only the method word and leaves the upload handling in place.
                 r.m_oParams.m_iRequestType = DZRF_HTTP_PATCH;
                 r.SetUpload("abc");
             },
         .expect = {T(CURLOPT_CUSTOMREQUEST, "PATCH"), N(CURLOPT_UPLOAD, 1)}},
        {.name = "POST",
         .prepare =
             [](RequestRecord& r) {
                 r.m_oParams.m_iRequestType = DZRF_HTTP_POST;
                 // The body length reaches libcurl as the POST size. No form file is named, so no
                 // form may be set.
                 r.SetUpload("hello");
             },
         .expect = {N(CURLOPT_POST, 1), T(CURLOPT_POSTFIELDS, ""), N(CURLOPT_POSTFIELDSIZE_LARGE, 5),
                    None(CURLOPT_HTTPPOST)}},
        {.name = "Oracle POST states its length",
         .kind = 14,
         .prepare =
             [](RequestRecord& r) {
                 r.m_oParams.m_iRequestType = DZRF_HTTP_POST;
                 // The expected list ends without an Authorization line because this request is
                 // composed but not signed.
                 r.SetUpload("hello");
             },
         .expect = {N(CURLOPT_POST, 1)},
         .headers = std::vector<std::string>{"Content-Length: 5", "Transfer-Encoding:", "Date: *",
                                             "x-content-sha256: 47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="}},
        {.name = "POST with a form file becomes a multipart form",
         .prepare =
             [](RequestRecord& r) {
                 r.m_oParams.m_iRequestType = DZRF_HTTP_POST;
                 // The form file turns the POST into a form. The form is built at run time, so
                 // only its presence is checked.
                 r.m_oParams.m_pszFormFile = "/tmp/form";
                 r.SetUpload("hello");
             },
         .expect = {Set(CURLOPT_HTTPPOST)}},
        {.name = "a CAStor POST never becomes a form",
         .kind = 5,
         .prepare =
             [](RequestRecord& r) {
                 r.m_oParams.m_iRequestType = DZRF_HTTP_POST;
                 // The same form file as in the case before, so the engine kind 5 is what keeps
                 // the form away.
                 r.m_oParams.m_pszFormFile = "/tmp/form";
             },
         .expect = {None(CURLOPT_HTTPPOST)}},
        {.name = "DELETE",
         .prepare = [](RequestRecord& r) { r.m_oParams.m_iRequestType = DZRF_HTTP_DELETE; },
         .expect = {T(CURLOPT_CUSTOMREQUEST, "DELETE"), None(CURLOPT_POST)}},
        {.name = "DELETE with a body on a plain engine",
         .kind = 999,
         .prepare =
             [](RequestRecord& r) {
                 r.m_oParams.m_iRequestType = DZRF_HTTP_DELETE;
                 // Both line breaks count, which makes the length 4. The body travels by way of
                 // the POST options, and the custom request then puts DELETE in place of the
                 // method word. The plain DELETE case has no body and must not set CURLOPT_POST.
                 r.SetUpload("a\nb\n");
             },
         .expect = {N(CURLOPT_POST, 1), T(CURLOPT_POSTFIELDS, ""), N(CURLOPT_POSTFIELDSIZE_LARGE, 4),
                    T(CURLOPT_CUSTOMREQUEST, "DELETE")},
         .headers = std::vector<std::string>{"Content-Length: 4", "Transfer-Encoding:"}},
        {.name = "Expect suppressed by the setting",
         .prepare =
             [](RequestRecord& r) {
                 r.m_oParams.m_iRequestType = DZRF_HTTP_PUT;
                 // For an upload libcurl may add an Expect header of its own; the line with an
                 // empty value at the end of the list prevents that.
                 r.SetUpload("x");
             },
         .headers = std::vector<std::string>{"Content-Length: 1", "Transfer-Encoding:", "Date: *", "Authorization: *", "Expect:"},
         .send100 = 2},
        {.name = "Expect suppressed for Swift by default",
         .cloudType = 14,
         .prepare =
             [](RequestRecord& r) {
                 // Same request as the case before, but the setting is 0, so here the cloud type
                 // 14 decides that Expect is suppressed.
                 r.m_oParams.m_iRequestType = DZRF_HTTP_PUT;
                 r.SetUpload("x");
             },
         .headers = std::vector<std::string>{"Content-Length: 1", "Transfer-Encoding:", "Date: *", "Authorization: *", "Expect:"},
         .send100 = 0},
        {.name = "Expect kept for Swift when the setting asks for it",
         .cloudType = 14,
         .prepare =
             [](RequestRecord& r) {
                 // With the setting at 1 the cloud type no longer decides: no Expect line is added
                 // and the choice is left to libcurl.
                 r.m_oParams.m_iRequestType = DZRF_HTTP_PUT;
                 r.SetUpload("x");
             },
         .headers = std::vector<std::string>{"Content-Length: 1", "Transfer-Encoding:", "Date: *", "Authorization: *"},
         .send100 = 1},
        {.name = "Azure sends no Date line; extra lines in order, empty ones too",
         .kind = 1,
         .prepare =
             [](RequestRecord& r) {
                 // Static because the record keeps only the address, which is read after this
                 // function has returned. The first two fields become the Content-Type and
                 // Content-MD5 lines; the null and empty ones add no line.
                 static const DZRFPutProperties put{"text/plain", "bWQ1", nullptr, nullptr, nullptr,
                                                    nullptr,      nullptr, "",    nullptr};
                 r.m_oParams.m_pPutProperties = &put;
                 // Splits into three lines, the middle one empty. The final line break ends the
                 // last line and does not start a fourth.
                 r.m_oParams.m_pszExtraHeaders = "a: 1\n\nb: 2\n";
             },
         .headers = std::vector<std::string>{"Content-Type: text/plain", "Content-MD5: bWQ1", "a: 1", "", "b: 2", "Authorization: *"}},
        {.name = "a ranged GET",
         .prepare =
             [](RequestRecord& r) {
                 r.m_oParams.m_llStartByte = 100;
                 // The last byte of a Range header is included, so 50 bytes from 100 end at 100 +
                 // 50 - 1 = 149.
                 r.m_oParams.m_llByteCount = 50;
             },
         .headers = std::vector<std::string>{"Date: *", "Range: bytes=100-149", "Authorization: *"}},
    };
    return cases;
}

TEST(RequestSetup, OptionTable)
{
    for (const SetupCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The settings are static and shared by all engines, so each case writes all four,
        // defaults included, and does not depend on what another case chose.
        ScopedSetting<int32_t> nameCheck(DZBaseRemoteFile::m_giServerCertificateNameCheck, c.nameCheck);
        ScopedSetting<int32_t> proxy(DZBaseRemoteFile::m_giDisableExternalProxy, c.disableProxy);
        ScopedSetting<int32_t> send100(DZBaseRemoteFile::m_giSend100Continue, c.send100);
        ScopedSetting<bool> verbose(DZBaseRemoteFile::m_gbVerbose, c.verbose);
        Owner owner(c.cloudType);
        ScopedEngine engine(c.kind);
        RequestRecord record(owner.context(), "host.example:9000");
        if (c.prepare)
            c.prepare(record);
        // Has to exist before GetRequest, which is where the options are set and recorded.
        RecordingCurlWrapper recorded;
        DZRFRequestComputedValues computed;
        // The owner here holds no Oracle API key: an Oracle request is composed but not signed.
        const bool signedRequest = engine->GetComputedValues(&record.m_oParams, &computed);
        if (c.kind != 14) {
            // A fatal failure here or below ends the whole test, so the remaining cases do not
            // run.
            ASSERT_TRUE(signedRequest);
        }
        DZRFRequest* request = nullptr;
        ASSERT_EQ(engine->GetRequest(&record.m_oParams, &computed, &request), 0);
        ASSERT_NE(request, nullptr);
        for (const Expect& expect : c.expect)
            Check(recorded, expect, c.name);
        // The libcurl callbacks are plain functions and find their transfer only through these
        // pointers, so each must be the request itself.
        for (CURLoption data :
             {CURLOPT_PRIVATE, CURLOPT_HEADERDATA, CURLOPT_READDATA, CURLOPT_WRITEDATA, CURLOPT_SEEKDATA}) {
            EXPECT_EQ(recorded.find(data)->pointer, request);
        }
        // Tests whether the row gave a list, not whether the list is empty; an empty one is
        // compared too.
        if (c.headers) {
            EXPECT_EQ(StableHeaders(recorded.headerLines()), *c.headers);
        }
        engine->ReleaseRequest(request, true);
    }
}

TEST(RequestSetup, AlwaysOptionsComeInTableOrder)
{
    Owner owner;
    ScopedEngine engine(0);
    RequestRecord record(owner.context(), "host.example");
    RecordingCurlWrapper recorded;
    DZRFRequestComputedValues computed;
    DZRFRequest* request = nullptr;
    ASSERT_EQ(engine->GetRequest(&record.m_oParams, &computed, &request), 0);
    // Only the option numbers are collected; their values are the business of OptionTable.
    std::vector<CURLoption> order;
    for (const auto& option : recorded.options())
        order.push_back(option.option);
    // The whole sequence is compared, so an added, missing or moved option fails. An option that
    // is set only under some condition does not belong in this list.
    const std::vector<CURLoption> expected = {
        CURLOPT_PRIVATE,         CURLOPT_HEADERDATA,       CURLOPT_HEADERFUNCTION, CURLOPT_READFUNCTION,
        CURLOPT_READDATA,        CURLOPT_WRITEFUNCTION,    CURLOPT_WRITEDATA,      CURLOPT_SEEKFUNCTION,
        CURLOPT_SEEKDATA,        CURLOPT_FILETIME,         CURLOPT_NOSIGNAL,       CURLOPT_NOPROGRESS,
        CURLOPT_TCP_NODELAY,     CURLOPT_NETRC,            CURLOPT_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYHOST,
        CURLOPT_SSLVERSION,      CURLOPT_FOLLOWLOCATION,   CURLOPT_USERAGENT,      CURLOPT_VERBOSE,
        CURLOPT_LOW_SPEED_LIMIT, CURLOPT_LOW_SPEED_TIME,   CURLOPT_HTTPHEADER,     CURLOPT_URL,
        CURLOPT_PATH_AS_IS,      CURLOPT_HTTPGET,
    };
    EXPECT_EQ(order, expected);
    engine->ReleaseRequest(request, true);
}

TEST(RequestSetup, RefusedOptionIsLoggedAndDiscardsTheRequest)
{
    LogCapture log;
    Owner owner;
    ScopedEngine engine(0);
    RequestRecord record(owner.context(), "host.example");
    RecordingCurlWrapper recorded;
    // One idle request in the pool, which the refusal must not return there.
    DZRFRequestComputedValues computed;
    DZRFRequest* request = nullptr;
    ASSERT_EQ(engine->GetRequest(&record.m_oParams, &computed, &request), 0);
    // Released without the destroy flag, so the next GetRequest finds this request in the pool.
    engine->ReleaseRequest(request, false);
    ASSERT_EQ(engine->GetPoolCount(), 1);
    // Drops what the first GetRequest recorded; otherwise its CURLOPT_HTTPGET would be found
    // further down.
    recorded.clear();

    // CURLOPT_URL comes before CURLOPT_HTTPGET in the option order, so the absence of the latter
    // shows that setup stops at the first refused option.
    recorded.refuse(CURLOPT_URL, CURLE_FAILED_INIT);
    EXPECT_EQ(engine->GetRequest(&record.m_oParams, &computed, &request), 44003);
    // The variable still held the request of the first call, so null shows that the engine resets
    // it on failure.
    EXPECT_EQ(request, nullptr);
    // The idle request was taken out for this call and then destroyed, which brings the count from
    // 1 to 0.
    EXPECT_EQ(engine->GetPoolCount(), 0);
    EXPECT_FALSE(recorded.find(CURLOPT_HTTPGET).has_value());
    // The message carries numbers, not names: 10002 is CURLOPT_URL and 2 is CURLE_FAILED_INIT.
    const std::string expected = std::string("curl_easy_setopt_safe() set CURLoption = 10002 failed, CURLcode= 2, ") +
                                 curl_easy_strerror(CURLE_FAILED_INIT);
    ASSERT_EQ(log.matching("curl_easy_setopt_safe()").size(), 1u);
    EXPECT_EQ(log.matching("curl_easy_setopt_safe()")[0].text, expected);
    EXPECT_EQ(log.matching("curl_easy_setopt_safe()")[0].level, 1);

    // Perform hands the refusal to the completion callback, without details.
    engine->Perform(&record.m_oParams);
    // The refusal of CURLOPT_URL set above is still in force, so Perform meets the same failure.
    EXPECT_EQ(record.m_iCompletions, 1);
    EXPECT_EQ(record.m_iFinalStatus, 44003);
    EXPECT_FALSE(record.m_bHadDetails);
}

TEST(RequestSetup, TestRedirectionGoesOnlyToLoopbackAndCaBundleIsUsed)
{
    LogCapture log;
    ScopedEnv connectTo("DZRF_CONNECT_TO", "s3.example:443:127.0.0.1:9443, evil.example:80:10.0.0.1:80");
    ScopedEnv bundle("DZRF_CA_BUNDLE", "/tmp/test-ca.pem");
    Owner owner;
    ScopedEngine engine(0);
    RequestRecord record(owner.context(), "s3.example");
    RecordingCurlWrapper recorded;
    DZRFRequestComputedValues computed;
    DZRFRequest* request = nullptr;
    ASSERT_EQ(engine->GetRequest(&record.m_oParams, &computed, &request), 0);
    // The request holds the list that libcurl was given, because libcurl goes on using it during
    // the transfer and it must live that long.
    EXPECT_EQ(recorded.find(CURLOPT_CONNECT_TO)->pointer, request->m_pConnectTo);
    ASSERT_NE(request->m_pConnectTo, nullptr);
    EXPECT_STREQ(request->m_pConnectTo->data, "s3.example:443:127.0.0.1:9443");
    // A single node shows that the second entry was left out and not merely logged.
    EXPECT_EQ(request->m_pConnectTo->next, nullptr);
    EXPECT_EQ(log.matching("not a loopback address: evil.example:80:10.0.0.1:80").size(), 1u);
    EXPECT_EQ(recorded.find(CURLOPT_CAINFO)->text, "/tmp/test-ca.pem");
    engine->ReleaseRequest(request, true);
}

TEST(RequestSetup, InterfaceSetting)
{
    // Kept for the end of the test, since the setting is static and outlives it.
    const std::string saved = DZBaseRemoteFile::GetSetting(DZBaseRemoteFile::m_gsCloudInterface);
    {
        // The inner block limits the lock to the write, so it is free again before the engine
        // runs.
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        DZBaseRemoteFile::m_gsCloudInterface = "eth1";
    }
    Owner owner;
    ScopedEngine engine(0);
    RequestRecord record(owner.context(), "host.example");
    RecordingCurlWrapper recorded;
    DZRFRequestComputedValues computed;
    DZRFRequest* request = nullptr;
    ASSERT_EQ(engine->GetRequest(&record.m_oParams, &computed, &request), 0);
    EXPECT_EQ(recorded.find(CURLOPT_INTERFACE)->text, "eth1");
    engine->ReleaseRequest(request, true);
    // Declared last, so it is the first local to be destroyed: the lock is released before the
    // engine and the owner go.
    DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
    // Without this, later tests in the process would run with eth1, and the plain GET case expects
    // no CURLOPT_INTERFACE at all.
    DZBaseRemoteFile::m_gsCloudInterface = saved;
}

}  // namespace
