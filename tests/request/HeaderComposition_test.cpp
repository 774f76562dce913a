// Header lines of a request by kind and request type, and the road of a request whose signing
// fails.

#include "SigningHarness.h"
#include "support/RecordingCurlWrapper.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

using Lines = std::vector<std::string>;

// Only the ACL, the eighth field, is filled. The empty content hash and the null MD5 keep hash
// lines out of the cases that use it.
const DZRFPutProperties kAclPut{nullptr, "", nullptr, nullptr, nullptr, nullptr, nullptr, "private", nullptr};

TEST(HeaderComposition, SignatureVersion4GetWithoutBody)
{
    // A fixed clock makes the date lines and the short date predictable.
    FakeClock clock(kExampleTime);
    SigningOwner owner(2, 2);
    ScopedEngine engine(0);
    // Naming a date header adds the vendor date line; the Date line carries the same timestamp.
    engine->m_sDateHeaderName = "x-amz-date";
    RequestRecord record(owner.context(), "h");
    record.m_oParams.m_oFolderContext = {"b", 1, 1, "ak", "sk"};
    record.m_oParams.m_pszKey = "k";
    record.m_oParams.m_pszSubResource = "acl";
    const DZRFRequestComputedValues computed = Compose(*engine, record);
    EXPECT_EQ(computed.m_sDateHeader, "Date: 20150830T123600Z");
    EXPECT_EQ(computed.m_sShortDate, "20150830");
    // A request without a body still sends a content hash, that of empty content. The lines are
    // compared as a list, so their order counts too.
    EXPECT_EQ(computed.m_vsExtraHeaders, (Lines{"x-amz-date: 20150830T123600Z", "x-amz-content-sha256: " + g_sEmptyHash}));
    EXPECT_EQ(computed.m_sContentMD5Header, "");
    // The resource is made of bucket and key alone; the acl subresource doesn't appear in it.
    EXPECT_EQ(computed.m_sCanonicalResource, "/b/k");
}

TEST(HeaderComposition, VendorLinesByKindAndType)
{
    struct Case {
        const char* name;
        int32_t kind;
        DZRFHttpRequestType type;
        bool aclHeader;
        const DZRFPutProperties* put;
        const char* subResource;
        const char* query;
        const char* copyBucket;
        const char* copyKey;
        const char* extra;
        Lines lines;
    };
    // The second field is the content hash and the last one the MD5. The Oracle case must send the
    // former in its body hash line.
    const DZRFPutProperties postHash{nullptr, "aGFzaA==", nullptr, nullptr, nullptr, nullptr, nullptr, "", "bWQ1"};
    // A null put means a request without put properties. In the copy case the key "a b" is
    // percent-encoded to a%20b, and the ACL isn't sent even though the put properties hold one.
    const Case cases[] = {
        {"PUT with an ACL", 0, DZRF_HTTP_PUT, true, &kAclPut, nullptr, nullptr, nullptr, nullptr, nullptr,
         {"x-amz-acl: private"}},
        {"no ACL header name: no line", 0, DZRF_HTTP_PUT, false, &kAclPut, nullptr, nullptr, nullptr, nullptr, nullptr,
         {}},
        {"POST of uploads gets the ACL", 0, DZRF_HTTP_POST, true, &kAclPut, "uploads", nullptr, nullptr, nullptr,
         nullptr, {"x-amz-acl: private"}},
        {"a query with uploads, whatever the type", 0, DZRF_HTTP_GET, true, &kAclPut, nullptr, "uploads", nullptr,
         nullptr, nullptr, {"x-amz-acl: private"}},
        {"a plain POST gets none", 0, DZRF_HTTP_POST, true, &kAclPut, nullptr, nullptr, nullptr, nullptr, nullptr, {}},
        {"copy with put properties", 0, DZRF_HTTP_PUT_NO_BODY, true, &kAclPut, nullptr, nullptr, "src", "a b", nullptr,
         {"x-amz-copy-source: /src/a%20b", "x-amz-metadata-directive: REPLACE"}},
        {"metadata update without a copy source", 0, DZRF_HTTP_PUT_NO_BODY, true, &kAclPut, nullptr, nullptr, nullptr,
         nullptr, nullptr, {"x-amz-metadata-directive: REPLACE"}},
        {"copy without put properties", 0, DZRF_HTTP_PUT_NO_BODY, true, nullptr, nullptr, nullptr, "src", "k",
         nullptr, {"x-amz-copy-source: /src/k"}},
        {"caller's lines: pieces kept, empty ones too, no final empty one", 0, DZRF_HTTP_GET, true, nullptr, nullptr,
         nullptr, nullptr, nullptr, "a: 1\n\nb: 2\r\n", {"a: 1", "", "b: 2\r"}},
        {"Atmos user id", 2, DZRF_HTTP_GET, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         {"x-emc-uid: uid"}},
        {"Oracle POST body hash", 14, DZRF_HTTP_POST, false, &postHash, nullptr, nullptr, nullptr, nullptr, nullptr,
         {"x-content-sha256: aGFzaA=="}},
        {"Oracle POST without a hash", 14, DZRF_HTTP_POST, false, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr, {"x-content-sha256: " + g_sEmptyHashBase64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Owner and engine are built anew for each case, so header names set for one can't leak
        // into the next.
        SigningOwner owner;
        ScopedEngine engine(c.kind);
        // Without this name the engine has no header to put the ACL in, which the second case
        // relies on.
        if (c.aclHeader)
            engine->m_sAclHeaderName = "x-amz-acl";
        engine->m_sCopySourceHeaderName = "x-amz-copy-source";
        engine->m_sMetadataDirectiveHeaderName = c.kind == 0 ? "x-amz-metadata-directive" : "";
        // The name is set for every kind, yet only the Atmos case expects the line, so the
        // engine's kind decides and not the name.
        engine->m_sUserIdHeaderName = "x-emc-uid";
        RequestRecord record(owner.context(), "h");
        record.m_oParams.m_oFolderContext = {"b", 1, 1, "uid", "czM="};
        record.m_oParams.m_iRequestType = c.type;
        record.m_oParams.m_pPutProperties = c.put;
        record.m_oParams.m_pszSubResource = c.subResource;
        record.m_oParams.m_pszQuery = c.query;
        record.m_oParams.m_pszCopySourceBucket = c.copyBucket;
        record.m_oParams.m_pszCopySourceKey = c.copyKey;
        record.m_oParams.m_pszExtraHeaders = c.extra;
        DZRFRequestComputedValues computed;
        engine->ComposeHeaders(&record.m_oParams, &computed);
        // Comparing the whole list also catches a line that is added, repeated or out of order.
        EXPECT_EQ(computed.m_vsExtraHeaders, c.lines);
    }
}

TEST(HeaderComposition, StandardLinesRangesAndConditions)
{
    struct Case {
        const char* name;
        int cloudType;
        int hashType;
        DZRFHttpRequestType type;
        int64_t start;
        int64_t count;
        int64_t total;
        bool debugFlag;
        const char* range;
    };
    // The last byte is start plus count minus one: 100 and 50 give 100-149. A count of 0 leaves
    // the range open, and a start and count of 0 write no line. The debug flag removes a Range
    // line but not a Content-Range line, since a part upload needs its position.
    const Case cases[] = {
        {"no range", 2, 1, DZRF_HTTP_GET, 0, 0, 0, false, ""},
        {"open range", 2, 1, DZRF_HTTP_GET, 100, 0, 0, false, "Range: bytes=100-"},
        {"closed range", 2, 1, DZRF_HTTP_GET, 100, 50, 0, false, "Range: bytes=100-149"},
        {"debug flag drops the range", 2, 1, DZRF_HTTP_GET, 100, 50, 0, true, ""},
        {"Glacier part", 53, 2, DZRF_HTTP_PUT, 0, 1048576, 0, false, "Content-Range: bytes 0-1048575/*"},
        {"Glacier part despite the debug flag", 53, 2, DZRF_HTTP_PUT, 0, 1048576, 0, true,
         "Content-Range: bytes 0-1048575/*"},
        {"OneDrive part", 33, 1, DZRF_HTTP_PUT, 0, 1000, 5000, false, "Content-Range: bytes 0-999/5000"},
        {"OneDrive without a total size", 33, 1, DZRF_HTTP_PUT, 0, 1000, 0, false, "Range: bytes=0-999"},
    };
    // The spaces around some values check that they are trimmed before being written, and the
    // disposition made only of spaces counts as blank.
    const DZRFPutProperties put{" text/plain ", "c2hh", " no-cache ", "  ", "gzip", "en", "never", "", "bWQ1"};
    // The two times are one second apart, so swapping the modified and unmodified conditions would
    // show in the expected lines.
    const DZRFRequestConditions conditions{1614834367, 1614834368, " \"e1\" ", "\"e2\""};
    FakeClock clock(kExampleTime);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is process-wide, so it is set only for the length of one case.
        ScopedSetting<int32_t> flags(DZBaseRemoteFile::m_giDebugFlags, c.debugFlag ? 0x1000 : 0);
        SigningOwner owner(c.cloudType, c.hashType);
        ScopedEngine engine(0);
        RequestRecord record(owner.context(), "h");
        record.m_oParams.m_oFolderContext = {"b", 1, 1, "ak", "sk"};
        record.m_oParams.m_iRequestType = c.type;
        record.m_oParams.m_llStartByte = c.start;
        record.m_oParams.m_llByteCount = c.count;
        record.m_oParams.m_llTotalSize = c.total;
        record.m_oParams.m_pPutProperties = &put;
        record.m_oParams.m_pConditions = &conditions;
        // These starting values differ from every expected result, so the checks below prove that
        // composing the headers really writes the three fields.
        record.m_llRangeStart = -1;
        record.m_llPosition = 7;
        const DZRFRequestComputedValues computed = Compose(*engine, record);
        EXPECT_EQ(computed.m_sRangeHeader, c.range);
        // The record receives the requested start and length even when the debug flag leaves out
        // the header line.
        EXPECT_EQ(record.m_llRangeStart, c.start);
        EXPECT_EQ(record.m_llRangeLength, c.count);
        EXPECT_EQ(record.m_llPosition, 0);
        EXPECT_EQ(computed.m_sCacheControlHeader, "Cache-Control: no-cache");
        EXPECT_EQ(computed.m_sContentTypeHeader, "Content-Type: text/plain");
        // Under version 4 the content hash is a SHA-256; Content-MD5 takes the second hash.
        EXPECT_EQ(computed.m_sContentMD5Header, c.hashType == 2 ? "Content-MD5: bWQ1" : "Content-MD5: c2hh");
        EXPECT_EQ(computed.m_sContentDispositionHeader, "");  // blank values write nothing
        EXPECT_EQ(computed.m_sContentEncodingHeader, "Content-Encoding: gzip");
        EXPECT_EQ(computed.m_sContentLanguageHeader, "Content-Language: en");
        EXPECT_EQ(computed.m_sExpiresHeader, "Expires: never");
        EXPECT_EQ(computed.m_sIfModifiedSinceHeader, "If-Modified-Since: Thu, 04 Mar 2021 05:06:07 UTC");
        EXPECT_EQ(computed.m_sIfUnmodifiedSinceHeader, "If-Unmodified-Since: Thu, 04 Mar 2021 05:06:08 UTC");
        // Outer spaces are removed, but the quotes belong to the entity tag and stay.
        EXPECT_EQ(computed.m_sIfMatchHeader, "If-Match: \"e1\"");
        EXPECT_EQ(computed.m_sIfNoneMatchHeader, "If-None-Match: \"e2\"");
    }
}

// Content-MD5 takes the content hash under version 2, and the second hash (the MD5 an upload
// computed) when there is none; version 4 sends only the second hash. Version 2 signs the line.
TEST(HeaderComposition, ContentMD5FromEitherHash)
{
    struct Case {
        const char* name;
        int hashType;
        const char* contentHash;
        const char* contentMD5;
        std::string line;
    };
    // Both an empty hash and a null one count as absent. The version 4 row with only a content
    // hash must yield no line at all.
    const Case cases[] = {
        {"version 2: the content hash", 1, "c2hh", "bWQ1", "Content-MD5: c2hh"},
        {"version 2 without a content hash: the computed MD5", 1, "", "bWQ1", "Content-MD5: bWQ1"},
        {"version 2 without either", 1, "", nullptr, ""},
        {"version 2 with only a content hash", 1, "c2hh", nullptr, "Content-MD5: c2hh"},
        {"version 4: the second hash", 2, "c2hh", "bWQ1", "Content-MD5: bWQ1"},
        {"version 4 without a second hash: none, never the SHA-256", 2, "c2hh", nullptr, ""},
        {"version 4 without either", 2, "", nullptr, ""},
    };
    FakeClock clock(kExampleTime);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null content type keeps that line out of the request, which accounts for an empty line
        // in the text signed below.
        const DZRFPutProperties put{nullptr, c.contentHash, nullptr, nullptr, nullptr, nullptr, nullptr, "",
                                    c.contentMD5};
        SigningOwner owner(2, c.hashType);
        ScopedEngine engine(0);
        RequestRecord record(owner.context(), "h");
        record.m_oParams.m_oFolderContext = {"b", 1, 1, "ak", "sk"};
        record.m_oParams.m_iRequestType = DZRF_HTTP_PUT;
        record.m_oParams.m_pszKey = "k";
        record.m_oParams.m_pPutProperties = &put;
        const DZRFRequestComputedValues computed = Compose(*engine, record);
        EXPECT_EQ(computed.m_sContentMD5Header, c.line);
        if (c.hashType == 1) {
            // The signed text holds the bare value, so the header name is cut off; with no header
            // the value is empty, but its line remains.
            const std::string md5 = c.line.empty() ? std::string() : c.line.substr(std::string("Content-MD5: ").size());
            // The lines are the method, the MD5, the empty content type, the date and the
            // resource. The date is the fixed clock's time in HTTP form.
            const std::string toSign = "PUT\n" + md5 + "\n\nSun, 30 Aug 2015 12:36:00 GMT\n/b/k";
            // The expected signature is computed here independently, as an HMAC-SHA1 of that text
            // keyed with the secret and then encoded in Base64.
            EXPECT_EQ(computed.m_sAuthorizationHeader,
                      "Authorization: AWS ak:" + Base64Of(Hmac(EVP_sha1(), "sk", toSign)));
        }
    }
}

// A signing failure reaches the completion callback once, with no details, and nothing is sent.
TEST(HeaderComposition, SigningFailureEndsTheRequestBeforeAnyTransfer)
{
    LogCapture log;
    SigningOwner owner(26);
    // No file exists at this path, so loading the key for the signature fails.
    owner.object().m_sKeyFile = "/nonexistent/dzrf/oci_api_key.pem";
    ScopedEngine engine(14);
    RequestRecord record(owner.context(), "objectstorage.example");
    record.m_oParams.m_oFolderContext = {"b", 0, 0, "ns", nullptr};
    record.m_oParams.m_pszKey = "o/k";
    // The recorder is in place before Perform, so a URL set on a handle during the request would
    // be caught.
    RecordingCurlWrapper recorded;
    engine->Perform(&record.m_oParams);
    // The count is checked as soon as Perform returns, so the failure has to be reported before
    // that.
    EXPECT_EQ(record.m_iCompletions, 1);
    // The record starts at -1, so this status can only have come through the completion callback.
    EXPECT_EQ(record.m_iFinalStatus, 44336);
    EXPECT_FALSE(record.m_bHadDetails);
    EXPECT_FALSE(recorded.find(CURLOPT_URL).has_value());
    // The pool is empty as well, so the failed request leaves nothing behind in the engine.
    EXPECT_EQ(engine->GetPoolCount(), 0);
    EXPECT_EQ(log.matching("Failed to find the certificate file /nonexistent/dzrf/oci_api_key.pem.").size(), 1u);
}

}  // namespace
