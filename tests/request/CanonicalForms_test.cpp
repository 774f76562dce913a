// The canonical header block, its name list and the canonical resource that the signatures
// cover, alone and as GetComputedValues builds them per request kind.

#include "SigningHarness.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

TEST(HeaderOrder, ByLowerCaseNameInUnsignedByteOrderEqualNamesUnordered)
{
    EXPECT_FALSE(headerle("X-Meta: 1", "x-meta: 1"));  // case variants are one name
    EXPECT_FALSE(headerle("x-meta: 1", "X-Meta: 1"));
    EXPECT_TRUE(headerle("X-A: 1", "x-b: 1"));
    EXPECT_TRUE(headerle("x-a: 9", "x-ab: 1"));      // a prefix first
    EXPECT_FALSE(headerle("x-a: 1", "x-a: 2"));      // equal names: strict
    EXPECT_FALSE(headerle("x-a: 2", "x-a: 1"));
    EXPECT_TRUE(headerle("x-\x7f: 1", "x-\xc3\xa9: 1"));  // bytes above 127 sort last
    EXPECT_TRUE(headerle("abc", "abd: 1"));           // a line without ":" is all name
}

TEST(CanonicalHeaders, BlockAndNamesByKind)
{
    struct Case {
        const char* name;
        int32_t kind;
        std::vector<std::string> lines;
        std::string block;
        std::string names;
    };
    const Case cases[] = {
        {"no lines", 0, {}, "", ""},
        {"no lines, Atmos", 2, {}, "", ""},
        {"one line", 0, {"x-emc-meta: a"}, "x-emc-meta:a\n", "x-emc-meta"},
        {"one line, Atmos: no final line break", 2, {"x-emc-meta: a"}, "x-emc-meta:a", "x-emc-meta"},
        {"sorted by name, composition order kept for equal names", 0,
         {"x-amz-meta-a: 1", "x-amz-date: 20261215T110046Z", "x-amz-content-sha256: e3", "x-amz-meta-a: 2"},
         "x-amz-content-sha256:e3\nx-amz-date:20261215T110046Z\nx-amz-meta-a:1,2\n",
         "x-amz-content-sha256;x-amz-date;x-amz-meta-a"},
        {"spaces trimmed, tabs kept", 0, {"x-a:    v w   ", "x-b: \tt\t "}, "x-a:v w\nx-b:\tt\t\n", "x-a;x-b"},
        {"an empty repeat adds nothing", 0, {"x-a: 1", "x-a:"}, "x-a:1\n", "x-a"},
        {"names are signed in lower case, so case variants are one header", 0, {"x-meta: 2", "X-Meta: 1"},
         "x-meta:2,1\n", "x-meta"},
        {"mixed-case names sort by their lower-case form", 0, {"X-Amz-Meta-B: 2", "x-amz-meta-a: 1"},
         "x-amz-meta-a:1\nx-amz-meta-b:2\n", "x-amz-meta-a;x-amz-meta-b"},
        {"a line without a colon is left out", 2, {"x-a: 1", "broken", "x-b: 2"}, "x-a:1\nx-b:2", "x-a;x-b"},
        {"only a bad line: a single line break", 0, {""}, "\n", ""},
        {"only a bad line, Atmos: nothing", 2, {""}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ScopedEngine engine(c.kind);
        DZRFRequestComputedValues computed;
        computed.m_vsExtraHeaders = c.lines;
        computed.m_sCanonicalHeaders = "stale";
        computed.m_sSignedHeaders = "stale";
        engine->CanonicalizeHeaders(&computed);
        EXPECT_EQ(computed.m_sCanonicalHeaders, c.block);
        EXPECT_EQ(computed.m_sSignedHeaders, c.names);
        EXPECT_EQ(computed.m_vsExtraHeaders, c.lines);  // the lines go out in composition order
    }
}

TEST(CanonicalHeaders, BadLineIsLoggedWithItsCredentialsMasked)
{
    LogCapture log;
    ScopedEngine engine(0);
    DZRFRequestComputedValues computed;
    computed.m_vsExtraHeaders = {"x-a: 1", "token=abc"};
    engine->CanonicalizeHeaders(&computed);
    const auto lines = log.matching("Bad Header value: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].jobId, -1);
    EXPECT_EQ(lines[0].text, "Bad Header value: token=XXX");
}

TEST(CanonicalResource, Examples)
{
    struct Case {
        const char* bucketPart;
        const char* subResource;
        const char* key;
        const char* resource;
    };
    const Case cases[] = {
        {"b", "", "dir/file", "/b/dir/file"},  {"acct/c", "", "blob", "/acct/c/blob"},
        {"acct/", "comp=list", "", "/acct/?comp=list"}, {"b", "acl", "file", "/b/file?acl"},
        {"", "", "file", "/file"},            {"", "acl", "", "?acl"},
        {"", "", "", ""},                     {"b", "", "dir/", "/b/dir/"},
        {"acct/", "", "x", "/acct/x"},        {"b", "", "/k", "/b//k"},
    };
    ScopedEngine engine(0);
    for (const Case& c : cases) {
        std::string resource = "stale";
        engine->CanonicalizeResource(c.bucketPart, c.subResource, c.key, resource);
        EXPECT_EQ(resource, c.resource) << c.bucketPart << " | " << c.subResource << " | " << c.key;
    }
}

// The resource of a whole request: bucket part by kind, virtual-host style, version 4 without
// the sub-resource, and the key encoding.
TEST(CanonicalResource, OfARequestByKind)
{
    struct Case {
        const char* name;
        int32_t kind;
        int hashType;
        DZRFFolderContext context;
        const char* key;
        const char* subResource;
        const char* resource;
        const char* encodedKey;
        bool keyEncoded = false;  // the caller marks its key a ready path
    };
    const Case cases[] = {
        {"S3 virtual-host style, bucket level", 0, 1, {"b", 0, 0, "ak", "s"}, nullptr, nullptr, "/", ""},
        {"S3 virtual-host style keeps the bucket out", 0, 1, {"b", 0, 0, "ak", "s"}, "k", "acl", "/k?acl", "k"},
        {"S3 path style", 0, 1, {"b", 1, 1, "ak", "s"}, nullptr, nullptr, "/b", ""},
        {"S3 dotted bucket over HTTPS goes in the path", 0, 1, {"my.b", 0, 0, "ak", "s"}, "k", nullptr, "/my.b/k",
         "k"},
        {"S3 dotted bucket over HTTP stays in the host", 0, 1, {"my.b", 1, 0, "ak", "s"}, "k", nullptr, "/k", "k"},
        {"version 4 signs no sub-resource in the resource", 0, 2, {"b", 1, 1, "ak", "s"}, "k", "uploads", "/b/k",
         "k"},
        {"Azure account, container and an encoded key", 1, 1, {"c", 0, 0, "acct", "czM="}, "d/e f", nullptr,
         "/acct/c/d/e%20f", "d/e%20f"},
        {"Azure account without a container", 1, 1, {nullptr, 0, 0, "acct", "czM="}, nullptr, "comp=list",
         "/acct/?comp=list", ""},
        {"Oracle namespace and bucket", 14, 1, {"b", 0, 0, "ns", nullptr}, "o/k", nullptr, "/n/ns/b/b/o/k", "o/k"},
        {"Oracle without a namespace: no bucket part", 14, 1, {"b", 0, 0, "", nullptr}, "o/k", nullptr, "/o/k",
         "o/k"},
        {"Google object path taken as it is", 11, 1, {"b", 0, 1, nullptr, nullptr}, "b/bucket/o/dir%2Ffile",
         nullptr, "/b/b/bucket/o/dir%2Ffile", "b/bucket/o/dir%2Ffile", true},
        // An object name is never guessed to be a path: "/o/" in it changes nothing.
        {"Google object name with /o/ is encoded", 11, 1, {"b", 0, 1, nullptr, nullptr}, "a/o/b?c=1.FOLDER/0", nullptr,
         "/b/a/o/b%3Fc%3D1.FOLDER/0", "a/o/b%3Fc%3D1.FOLDER/0"},
        {"Google object name with /o/ and a percent", 11, 1, {"b", 0, 1, nullptr, nullptr}, "x/o/p%41", nullptr,
         "/b/x/o/p%2541", "x/o/p%2541"},
        {"the same key under S3 is encoded", 0, 1, {"b", 0, 1, "ak", "s"}, "b/bucket/o/dir%2Ffile", nullptr,
         "/b/b/bucket/o/dir%252Ffile", "b/bucket/o/dir%252Ffile"},
        {"other kinds have no bucket part", 999, 1, {"b", 0, 0, "a", nullptr}, "k", "s", "/k?s", "k"},
    };
    FakeClock clock(kExampleTime);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SigningOwner owner(2, c.hashType);
        ScopedEngine engine(c.kind);
        RequestRecord record(owner.context(), "h");
        record.m_oParams.m_oFolderContext = c.context;
        record.m_oParams.m_pszKey = c.key;
        record.m_oParams.m_pszSubResource = c.subResource;
        record.m_oParams.m_bKeyEncoded = c.keyEncoded;
        DZRFRequestComputedValues computed;
        if (c.kind == 14) {
            EXPECT_FALSE(engine->GetComputedValues(&record.m_oParams, &computed));  // no key file
        } else {
            computed = Compose(*engine, record);
        }
        EXPECT_EQ(computed.m_sCanonicalResource, c.resource);
        EXPECT_EQ(computed.m_sEncodedKey, c.encodedKey);
    }
}

}  // namespace
