// Credential masking, dumps and the debug callbacks; composition of an unsigned request.

#include "EngineHarness.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

// MaskMessage rewrites its argument in place; taking the text by value lets the tests pass
// literals and compare the returned copy.
std::string Masked(std::string text)
{
    MaskMessage(text);
    return text;
}

// Lower-case hex without a 0x prefix or leading zeros, as the size lines of a trace print it: 25
// gives "19".
std::string ToHex(size_t value)
{
    char text[32];
    snprintf(text, sizeof text, "%zx", value);
    return text;
}

// The mask covers the value from just after the colon, leading space included, with one X for each
// character: " AWS abc" has eight characters and gives eight X. A CR LF at the end stays. A header
// that holds no credential, such as Content-Length, passes unchanged, and an empty text stays
// empty.
TEST(Masking, HeaderValuesKeepTheirLengthAndLineEnd)
{
    EXPECT_EQ(Masked("Authorization: AWS abc"), "Authorization:XXXXXXXX");
    EXPECT_EQ(Masked("Authorization: AWS abc\r\n"), "Authorization:XXXXXXXX\r\n");
    // HTTP/2 header names arrive in lower case.
    EXPECT_EQ(Masked("authorization: Bearer t"), "authorization:XXXXXXXXX");
    EXPECT_EQ(Masked("x-auth-token: secret"), "x-auth-token:XXXXXXX");
    EXPECT_EQ(Masked("Proxy-Authorization: Basic dTpw"), "Proxy-Authorization:XXXXXXXXXXX");
    EXPECT_EQ(Masked("Content-Length: 5"), "Content-Length: 5");
    EXPECT_EQ(Masked(""), "");
}

TEST(Masking, BlockOfLinesIsMaskedToItsLastLineBreak)
{
    // In a text of several lines the mask starts after the credential's colon and runs to the last
    // line break, over the breaks between. Here it swallows the Date line together with the
    // authorization value; the lines before it and the one after the last break stay readable.
    const std::string block =
        "PUT /b/k HTTP/1.1\nHost: h\nAuthorization: AWS k:s\nDate: Thu\nContent-Length: 5";
    const std::string masked = Masked(block);
    // 14 is the length of "Authorization:", so start is the first masked character; end is the
    // line break that stays.
    const size_t start = block.find("Authorization:") + 14;
    const size_t end = block.rfind('\n');
    EXPECT_EQ(masked.substr(0, start), block.substr(0, start));
    EXPECT_EQ(masked.substr(start, end - start), std::string(end - start, 'X'));
    EXPECT_EQ(masked.substr(end), "\nContent-Length: 5");

    // A key on an earlier line and again after the last line break: both masked.
    EXPECT_EQ(Masked("X-Auth-Token: a\nX-Auth-Token: b"), "X-Auth-Token:XX\nX-Auth-Token:XX");
}

// Some names mask their value up to the next &, others the whole rest of the line:
// X-Amz-Credential stops after "AKIA%2F1", 8 characters, while sig takes "abc%2Bdef&se=2030", 17
// characters. Either way the length is kept, so an expected string needs one X for each character
// covered.
TEST(Masking, CredentialQueryValuesInUrlsAndForms)
{
    // delegation takes the rest of the line, protocol version included: "tok123 HTTP/1.1" is 15
    // characters.
    EXPECT_EQ(Masked("GET /webhdfs/v1/f?op=OPEN&delegation=tok123 HTTP/1.1"),
              "GET /webhdfs/v1/f?op=OPEN&delegation=XXXXXXXXXXXXXXX");
    EXPECT_EQ(Masked("https://a.blob.example/c/k?sv=2021&sig=abc%2Bdef&se=2030"),
              "https://a.blob.example/c/k?sv=2021&sig=XXXXXXXXXXXXXXXXX");
    EXPECT_EQ(Masked("https://b.s3.example/k?X-Amz-Credential=AKIA%2F1&X-Amz-Signature=ff00&x=1"),
              "https://b.s3.example/k?X-Amz-Credential=XXXXXXXX&X-Amz-Signature=XXXX&x=1");
    EXPECT_EQ(Masked("https://s3.example/k?X-Amz-Security-Token=T0K&a=b"),
              "https://s3.example/k?X-Amz-Security-Token=XXXXXXX");
    // The name has to stand directly before an equals sign: authorization_code is a value here and
    // stays, while code= and client_secret= have theirs masked.
    EXPECT_EQ(Masked("grant_type=authorization_code&code=c0de&client_secret=s3cr3t&redirect_uri=x"),
              "grant_type=authorization_code&code=XXXX&client_secret=XXXXXX&redirect_uri=x");
    // A longer name that only ends like a credential one is left alone.
    EXPECT_EQ(Masked("https://h/k?encode=abc&errorcode=5"), "https://h/k?encode=abc&errorcode=5");
    // The closing quote does not end the value, so "abc'" yields four X.
    EXPECT_EQ(Masked("Issue another request to this URL: 'https://h/x?access_token=abc'"),
              "Issue another request to this URL: 'https://h/x?access_token=XXXX");
    // SharePoint and Graph upload and download addresses carry their capability in "tempauth".
    EXPECT_EQ(Masked("Curl Error: 18, GET https://c.sharepoint.com/download.aspx?UniqueId=7&tempauth=eyJ0.p.s&ApiVersion=2.0"),
              "Curl Error: 18, GET https://c.sharepoint.com/download.aspx?UniqueId=7&tempauth=XXXXXXXX&ApiVersion=2.0");
    EXPECT_EQ(Masked("Location: https://storage.googleapis.com/upload/storage/v1/b/b/o?uploadType=resumable&upload_id=ADPycdu"),
              "Location: https://storage.googleapis.com/upload/storage/v1/b/b/o?uploadType=resumable&upload_id=XXXXXXX");
}

// A cookie's whole value goes, attributes such as Path included, and an & inside it does not end
// the mask as it can in a query. In reply metadata the token name must run up to the colon:
// Storage-Token and Subject-Token are masked, Auth-Token-Expires is not.
TEST(Masking, SessionCookiesAndTokenServiceReplies)
{
    EXPECT_EQ(Masked("Set-Cookie: hadoop.auth=\"u=hdfs&t=kerberos\"; Path=/"), "Set-Cookie:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");
    EXPECT_EQ(Masked("Cookie: isisessid=abc"), "Cookie:XXXXXXXXXXXXXX");
    // A response dump names reply headers without their vendor prefix.
    EXPECT_EQ(Masked("Meta Data - Storage-Token: t1"), "Meta Data - Storage-Token:XXX");
    EXPECT_EQ(Masked("Meta Data - Subject-Token: t2"), "Meta Data - Subject-Token:XXX");
    EXPECT_EQ(Masked("Meta Data - Auth-Token-Expires: 60"), "Meta Data - Auth-Token-Expires: 60");
}

// Feeds one reply piece straight to the debug callback, as libcurl would during a transfer, then
// rebuilds the dumped text from the log lines.
TEST(Traces, BodyDumpsMaskSignedAddressesAcrossTheirLines)
{
    LogCapture log;
    DZRFRequest request;
    request.m_iRequestKind = 16;
    // The address runs over several lines of the hex dump: it is masked before the dump cuts it.
    std::string piece = R"({"uploadUrl":"https://c.sharepoint.com/up?guid='1'&tempauth=eyJhbGciOiJub25lIn0.payload.sig"})";
    my_trace_detail(nullptr, CURLINFO_DATA_IN, piece.data(), piece.size(), &request);
    // The character columns of the hex lines, joined: the piece as the log shows it.
    std::string shown;
    // A hex dump line has 6 characters of offset ("0000: ") and 16 columns of 3 for the bytes, so
    // its characters start at index 54. The colon at index 4 tells such a line from the size line,
    // and the length test comes first to keep that index in range.
    for (const LogLine& line : log.lines())
        if (line.text.size() > 6 + 16 * 3 && line.text[4] == ':')
            shown += line.text.substr(6 + 16 * 3);
    // The mask replaces characters one for one, so the dump must add up to the size of the
    // original piece.
    EXPECT_EQ(shown.size(), piece.size());
    EXPECT_NE(shown.find("&tempauth=XXXX"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("eyJhbGci"), std::string::npos) << shown;
}

// In text mode a CR LF ends the current line and is not shown, and the offset counts bytes of the
// input: after "A\r\n" the next line begins at 0003, and it is empty because another CR LF follows
// at once.
TEST(Dump, TextModeSplitsAtLineEndsAndLongLines)
{
    LogCapture log;
    const unsigned char crlf[] = {'A', '\r', '\n', '\r', '\n'};
    dump(crlf, sizeof crlf, true, DZBaseRemoteFile::LogMessage);
    std::vector<std::string> lines;
    for (const LogLine& line : log.lines())
        lines.push_back(line.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"0000: A", "0003: "}));

    // 15 characters of name and space plus 585 make 600 bytes, cut every 256: lines at 0x0000,
    // 0x0100 and 0x0200, the last with 88 bytes. The second and third do not hold the header name,
    // so the value is hidden there only if the whole text is masked before it is cut.
    const std::string header = "Authorization: " + std::string(585, 'k');
    log.clear();
    dump(reinterpret_cast<const unsigned char*>(header.data()), header.size(), true, DZBaseRemoteFile::LogMessage);
    const auto out = log.lines();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text.substr(0, 6), "0000: ");
    EXPECT_EQ(out[1].text.substr(0, 6), "0100: ");
    EXPECT_EQ(out[2].text.substr(0, 6), "0200: ");
    for (const LogLine& line : out) {
        EXPECT_EQ(line.text.find('k'), std::string::npos);
        EXPECT_EQ(line.level, 1);
        // dump() is given no job, and its lines carry the id -1.
        EXPECT_EQ(line.jobId, -1);
    }
}

// 20 bytes make one full line and one of four. The short line is padded with three spaces for each
// of its 12 missing bytes, so that its character column starts at the same position as in the full
// line.
TEST(Dump, HexModeSixteenBytesALine)
{
    LogCapture log;
    const std::string data = "0123456789abcdefWXYZ";
    dump(reinterpret_cast<const unsigned char*>(data.data()), data.size(), false, DZBaseRemoteFile::LogMessage);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "0000: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0123456789abcdef");
    EXPECT_EQ(lines[1].text, "0010: 57 58 59 5a " + std::string(12 * 3, ' ') + "WXYZ");
}

// Each of the four callback calls yields a single line: an arrow for the direction, or "==" for
// libcurl's own text, then the masked content. Body data is reduced to its byte count.
TEST(Traces, ActivityTraceMasksHeadersAndUrlsAndDumpsByLevel)
{
    LogCapture log;
    DZRFRequest request;
    request.m_iRequestKind = 0;
    std::string out = "PUT /k?sig=abc HTTP/1.1\r\nHost: h\r\nAuthorization: AWS a:b\r\nContent-Length: 1\r\n\r\n";
    my_activity_trace(nullptr, CURLINFO_HEADER_OUT, out.data(), out.size(), &request);
    std::string in = "X-Auth-Token: secret\r\n";
    my_activity_trace(nullptr, CURLINFO_HEADER_IN, in.data(), in.size(), &request);
    std::string text = "Connected to h (127.0.0.1) port 80; GET https://h/x?X-Amz-Signature=ab12\n";
    my_activity_trace(nullptr, CURLINFO_TEXT, text.data(), text.size(), &request);
    std::string data(3000, 'd');
    my_activity_trace(nullptr, CURLINFO_DATA_IN, data.data(), data.size(), &request);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);  // no hex dump: the activity log's level is below 6
    EXPECT_EQ(lines[0].text.find("abc"), std::string::npos);
    EXPECT_EQ(lines[0].text.find("a:b"), std::string::npos);
    // The mask must start right after sig=, which leaves the method and the path readable.
    EXPECT_EQ(lines[0].text.rfind("=> PUT /k?sig=", 0), 0u);
    EXPECT_EQ(lines[1].text, "<= X-Auth-Token:XXXXXXX");
    EXPECT_EQ(lines[2].text, "== cURL Info: Connected to h (127.0.0.1) port 80; GET https://h/x?X-Amz-Signature=XXXX");
    EXPECT_EQ(lines[3].text, "<= 3000 bytes");
    EXPECT_EQ(lines[3].level, 6);
}

// A small reply piece is dumped after its size line, and a large one gets the size line alone,
// whether received or sent. For request kind 999 even a small piece is not dumped.
TEST(Traces, DetailTraceDumpsSmallRepliesButNeverCredentialReplies)
{
    LogCapture log;
    DZRFRequest request;
    request.m_iRequestKind = 0;
    std::string piece = R"({"access_token":"eyJ0eXAi","x":1})";
    my_trace_detail(nullptr, CURLINFO_DATA_IN, piece.data(), piece.size(), &request);
    EXPECT_EQ(log.all().find("eyJ0eXAi"), std::string::npos);
    EXPECT_EQ(log.lines()[0].text, "<= Recv data, 33 bytes (0x21)");
    // The 33 bytes split into 16, 16 and 1.
    EXPECT_EQ(log.lines().size(), 4u);  // size line and three hex lines, the token masked

    log.clear();
    // The body below holds no token, yet it stays out of the log: the kind decides, not the
    // content.
    request.m_iRequestKind = 999;
    std::string token = R"({"token_type":"Bearer","expires_in":3599})";
    my_trace_detail(nullptr, CURLINFO_DATA_IN, token.data(), token.size(), &request);
    ASSERT_EQ(log.lines().size(), 1u);  // the size line only

    log.clear();
    request.m_iRequestKind = 0;
    std::string big(5000, 'x');
    my_trace_detail(nullptr, CURLINFO_DATA_IN, big.data(), big.size(), &request);
    my_trace_detail(nullptr, CURLINFO_DATA_OUT, big.data(), big.size(), &request);
    std::vector<std::string> texts;
    for (const LogLine& line : log.lines())
        texts.push_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"<= Recv data, 5000 bytes (0x1388)", "=> Send data, 5000 bytes (0x1388)"}));
}

// A reply that arrives in pieces is dumped piece by piece, and a token cut between two pieces
// escapes the masking of both: the reply of a token request is never dumped, whatever engine it
// comes on.
TEST(Traces, ATokenReplyInPiecesIsNeverDumped)
{
    LogCapture log;
    DZRFRequest request;
    request.m_iRequestKind = 0;
    const std::string token = "ya29.c0AfH6SMBx1q2w3e4r5t6y7u8i9o0pAsDfGhJkLzXcVbNm";
    const std::string reply = R"({"access_token":")" + token + R"(","expires_in":3599,"token_type":"Bearer"})";
    // Cuts eight characters into the token: the first piece is 17 characters of JSON and
    // "ya29.c0A", 25 bytes in all. The second begins inside the token with no field name before
    // it, which leaves the masking nothing to recognise.
    const size_t cut = reply.find(token) + 8;
    std::string first = reply.substr(0, cut);
    std::string second = reply.substr(cut);
    auto dumpBoth = [&] {
        my_trace_detail(nullptr, CURLINFO_DATA_IN, first.data(), first.size(), &request);
        my_trace_detail(nullptr, CURLINFO_DATA_IN, second.data(), second.size(), &request);
    };
    // What a marker-less dump would show: the tail of the token, its field name in the other piece.
    dumpBoth();
    std::string shown;
    for (const LogLine& line : log.lines())
        if (line.text.size() > 6 + 16 * 3 && line.text[4] == ':')
            shown += line.text.substr(6 + 16 * 3);
    // Skips the eight characters that went with the first piece and looks for the next 16. Finding
    // them proves that pieces of this size are dumped, so the size-only result below comes from
    // the flag.
    EXPECT_NE(shown.find(token.substr(8, 16)), std::string::npos);

    log.clear();
    request.m_bReplyIsSecret = true;
    dumpBoth();
    std::vector<std::string> texts;
    for (const LogLine& line : log.lines())
        texts.push_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"<= Recv data, " + std::to_string(first.size()) + " bytes (0x" +
                                                   ToHex(first.size()) + ")",
                                               "<= Recv data, " + std::to_string(second.size()) + " bytes (0x" +
                                                   ToHex(second.size()) + ")"}));
}

// Each row gives a request kind, a folder context, the parts of an address and the one URL they
// must produce. The context starts with the bucket, the protocol (0 is https, 1 is http) and the
// style (0 puts the bucket in the host name, 1 in the path).
TEST(Composition, UrlByKindAndStyle)
{
    struct Case {
        int32_t kind;
        DZRFFolderContext context;
        const char* host;
        const char* key;
        const char* subResource;
        const char* query;
        const char* url;
    };
    // An absent key leaves no trailing slash, a key's own leading slash is kept ("//k"), and a
    // sub-resource comes before the query, joined by &. Kind 1 puts the context's fourth field in
    // front of the host, with one dash before "secondary" whether or not the host brings it; in
    // path style the field becomes the first path segment. Kind 999 uses neither bucket nor fourth
    // field.
    const Case cases[] = {
        {0, {"b", 0, 0, nullptr, nullptr}, "h", "k", "", "", "https://b.h/k"},
        {0, {"b", 1, 1, nullptr, nullptr}, "h", "k", "", "", "http://h/b/k"},
        {0, {nullptr, 0, 0, nullptr, nullptr}, "h", "", "", "", "https://h"},
        {0, {"b", 0, 0, nullptr, nullptr}, "h", "", "s", "q", "https://b.h?s&q"},
        {0, {"b", 0, 0, nullptr, nullptr}, "h", "/k", "", "q", "https://b.h//k?q"},
        {14, {"b", 0, 0, "ns", nullptr}, "h", "", "", "", "https://h/n/ns/b/b"},
        {14, {nullptr, 0, 0, "ns", nullptr}, "h", "", "", "", "https://h/n/ns"},
        {1, {"c", 0, 0, "a", nullptr}, "h", "k", "", "", "https://a.h/c/k"},
        {1, {nullptr, 0, 0, "a", nullptr}, "-secondary.h", "", "", "", "https://a-secondary.h"},
        {1, {nullptr, 0, 0, "a", nullptr}, "secondary.h", "", "", "", "https://a-secondary.h"},
        {1, {"c", 1, 1, "a", nullptr}, "h:10000", "k", "", "", "http://h:10000/a/c/k"},
        {999, {"b", 0, 0, "a", nullptr}, "h", "k", "", "", "https://h/k"},
    };
    for (const Case& c : cases) {
        DZRFRequestAPI engine;
        ASSERT_EQ(engine.Initialize("t", 1, c.kind), 0);
        // ComposeURI must replace what the string held, not append to it.
        std::string url = "stale";
        EXPECT_EQ(engine.ComposeURI(c.context, c.host, c.key, c.subResource, c.query, url), 0);
        EXPECT_EQ(url, c.url);
        engine.Deinitialize();
    }
}

// Stops at the computed values: nothing is sent, so the header texts can be compared one by one.
TEST(Composition, HeaderLinesOfAnUnsignedRequest)
{
    Owner owner;
    ScopedEngine engine(0);
    engine->m_sAclHeaderName = "x-amz-acl";
    engine->m_sCopySourceHeaderName = "x-amz-copy-source";
    engine->m_sMetadataDirectiveHeaderName = "x-amz-metadata-directive";
    RequestRecord record(owner.context(), "h");
    // The content type is written with spaces around it, which must be gone from the header line
    // below.
    const DZRFPutProperties put{" text/plain ", "", nullptr, nullptr, nullptr, nullptr, nullptr, "private", nullptr};
    const DZRFRequestConditions conditions{1614834367, 0, "\"e1\"", nullptr};
    record.m_oParams.m_iRequestType = DZRF_HTTP_PUT_NO_BODY;
    record.m_oParams.m_pPutProperties = &put;
    record.m_oParams.m_pConditions = &conditions;
    record.m_oParams.m_pszCopySourceBucket = "src";
    record.m_oParams.m_pszCopySourceKey = "a b";
    record.m_oParams.m_pszKey = "d/e f";
    // A start without a byte count gives an open range, "bytes=100-"; the start is also reported
    // back to the record.
    record.m_oParams.m_llStartByte = 100;
    DZRFRequestComputedValues computed;
    ASSERT_TRUE(engine->GetComputedValues(&record.m_oParams, &computed));
    EXPECT_EQ(computed.m_vsExtraHeaders,
              (std::vector<std::string>{"x-amz-copy-source: /src/a%20b", "x-amz-metadata-directive: REPLACE"}));
    EXPECT_EQ(computed.m_sContentTypeHeader, "Content-Type: text/plain");
    EXPECT_EQ(computed.m_sContentMD5Header, "");
    EXPECT_EQ(computed.m_sIfModifiedSinceHeader, "If-Modified-Since: Thu, 04 Mar 2021 05:06:07 UTC");
    EXPECT_EQ(computed.m_sIfMatchHeader, "If-Match: \"e1\"");
    EXPECT_EQ(computed.m_sRangeHeader, "Range: bytes=100-");
    // Slashes separate path segments and stay; the space becomes %20.
    EXPECT_EQ(computed.m_sEncodedKey, "d/e%20f");
    // The value depends on the time of the run, so the test pins the prefix and the zone alone.
    EXPECT_EQ(computed.m_sDateHeader.rfind("Date: ", 0), 0u);
    EXPECT_EQ(computed.m_sDateHeader.substr(computed.m_sDateHeader.size() - 4), " GMT");
    EXPECT_EQ(record.m_llRangeStart, 100);

    EXPECT_STREQ(DZRFRequestAPI::RequestTypeString(DZRF_HTTP_GET_LIST), "GET(LIST)");
    // A number outside the known types gives a fixed text, not an error.
    EXPECT_STREQ(DZRFRequestAPI::RequestTypeString(8), "UNKNOWN");
}

}  // namespace
