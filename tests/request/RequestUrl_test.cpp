// Where a bucket goes in the URL, and which bucket and container names may be created.

#include "EngineHarness.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

TEST(RequestUrl, DottedBucketGoesInThePathOverHttps)
{
    struct Case {
        int32_t kind;
        DZRFFolderContext context;
        const char* url;
    };
    const Case cases[] = {
        // A wildcard certificate covers one label; the host name is always checked.
        {0, {"my.bucket", 0, 0, nullptr, nullptr}, "https://h/my.bucket/k"},
        {0, {"my.bucket", 2, 0, nullptr, nullptr}, "https://h/my.bucket/k"},  // any protocol but 1 is HTTPS
        {9, {"my.bucket", 0, 0, nullptr, nullptr}, "https://h/my.bucket/k"},
        {11, {"my.bucket", 0, 0, nullptr, nullptr}, "https://h/my.bucket/k"},
        // Plain HTTP checks no certificate: the style asked for stays.
        {0, {"my.bucket", 1, 0, nullptr, nullptr}, "http://my.bucket.h/k"},
        {0, {"bucket", 0, 0, nullptr, nullptr}, "https://bucket.h/k"},
        // Azure accounts and containers hold no dots; their style is untouched.
        {1, {"c", 0, 0, "a", nullptr}, "https://a.h/c/k"},
        {999, {"my.bucket", 0, 0, nullptr, nullptr}, "https://h/k"},
    };
    for (const Case& c : cases) {
        ScopedEngine engine(c.kind);
        std::string url;
        EXPECT_EQ(engine->ComposeURI(c.context, "h", "k", "", "", url), 0);
        EXPECT_EQ(url, c.url);
    }
}

TEST(RequestUrl, MoreHostForms)
{
    struct Case {
        int32_t kind;
        DZRFFolderContext context;
        const char* key;
        const char* subResource;
        const char* query;
        const char* url;
    };
    const Case cases[] = {
        {0, {"b", 0, 0, nullptr, nullptr}, "", "s", "", "https://b.h?s"},
        {0, {"b", 0, 0, nullptr, nullptr}, "k", "", "q", "https://b.h/k?q"},
        {14, {"b", 0, 0, nullptr, nullptr}, "", "", "", "https://h/n//b/b"},  // an empty namespace stays empty
        {1, {"c", 1, 1, "a", nullptr}, "k", "", "", "http://h/a/c/k"},
        {1, {nullptr, 0, 1, nullptr, nullptr}, "", "comp=list", "", "https://h?comp=list"},
        {4, {"b", 0, 0, "a", nullptr}, "k", "", "", "https://h/k"},
    };
    for (const Case& c : cases) {
        ScopedEngine engine(c.kind);
        // The string starts filled so that the comparison fails if ComposeURI appends to it
        // instead of replacing its content.
        std::string url = "stale";
        EXPECT_EQ(engine->ComposeURI(c.context, "h", c.key, c.subResource, c.query, url), 0);
        EXPECT_EQ(url, c.url);
    }
}

// Style 0 takes 3 to 63 characters and refuses an underscore and the pairs "-." and ".-". Style 1
// accepts those and allows up to 255. A refused name gives 44111.
TEST(BucketNames, RulesByStyleAndLength)
{
    struct Case {
        std::string name;
        int32_t style;
        int32_t minimum;  // 0: the two-argument form (minimum 3)
        int32_t result;
    };
    // The parentheses matter: with braces, 63 and 'a' would become a list of two characters
    // instead of a count and a fill.
    const std::string a63(63, 'a');
    const std::string a255(255, 'a');
    const Case cases[] = {
        {"abc", 0, 0, 0},
        {"ab", 0, 0, 44111},
        {"a", 1, 1, 0},
        {"", 1, 1, 44111},
        {a63, 0, 0, 0},
        {a63 + "a", 0, 0, 44111},
        {a63 + "a", 1, 0, 0},
        {a255, 1, 0, 0},
        {a255 + "a", 1, 0, 44111},
        {"a_b", 1, 0, 0},
        {"a_b", 0, 0, 44111},
        {"a-.b", 0, 0, 44111},
        {"a.-b", 0, 0, 44111},
        {"a-.b", 1, 0, 0},
        {"a.-b", 1, 0, 0},
        {"a..b", 0, 0, 0},
        {"ab-", 0, 0, 0},
        {"ab.", 0, 0, 0},
        {"MyBucket", 0, 0, 0},
        {"192.168.1.1", 0, 0, 0},
        {"-ab", 1, 0, 44111},
        {".ab", 0, 0, 44111},
        {"_ab", 1, 0, 44111},
        {"a b", 1, 0, 44111},
        {"a/b", 1, 0, 44111},
        {"a+b", 1, 0, 44111},
        {"ab\xc3\xa9", 1, 0, 44111},
    };
    for (const Case& c : cases) {
        // "ab" fails against the default minimum, while "a" passes because its row lowers the
        // minimum to 1.
        const int32_t result = c.minimum == 0 ? DZRFRequestAPI::ValidateFolderName(c.name.c_str(), c.style)
                                              : DZRFRequestAPI::ValidateFolderName(c.name.c_str(), c.style, c.minimum);
        EXPECT_EQ(result, c.result) << "\"" << c.name << "\" style " << c.style;
    }
    // Null is checked apart from the table because a std::string cannot be built from it.
    EXPECT_EQ(DZRFRequestAPI::ValidateFolderName(nullptr, 1, 1), 44111);
}

}  // namespace
