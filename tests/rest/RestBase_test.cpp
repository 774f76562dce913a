// The REST base's construction and initialisation, and its small helpers.

#include "RestTestBackend.h"
#include "platform/DZPassword.h"
#include "request/EngineHarness.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

TEST(RestBase, SchemesOfTheServerListChooseTheProtocol)
{
    ScopedConfigStore config("");
    struct Case {
        const char* account;
        int protocol;
        bool defaultScheme;
        std::vector<std::string> servers;
    } cases[] = {
        {"http://a:80,b//acct", 1, false, {"a:80", "b"}},
        {"https://a,http://b//acct", 0, false, {"a", "b"}},
        {"a,http://b//acct", 0, false, {"a", "b"}},
        {"a,b//acct", 0, true, {"a", "b"}},
    };
    for (const Case& c : cases) {
        RestTestBackend object(c.account);
        EXPECT_EQ(object.m_iProtocol, c.protocol) << c.account;
        EXPECT_EQ(object.m_vServerList, c.servers) << c.account;
        EXPECT_EQ(object.GetCurrentServer(), c.servers.front()) << c.account;
        EXPECT_EQ(object.m_iUriStyle, 0);
        EXPECT_TRUE(object.m_bFolderHolder);
        EXPECT_FALSE(object.m_bRestoreSupported);
    }
}

// Init may be called again on the same object. The second call keeps the context, the hasher and
// the engine, and only carries a changed root folder over as the bucket name.
TEST(RestBase, InitBuildsTheFolderContextOnceAndRepointsItsBucket)
{
    ScopedConfigStore config("");
    RestTestBackend object("http://host:1//acct", "key", "first");
    // Without an engine the prefix falls back to "X-"; after Init it is "x-amz-".
    EXPECT_EQ(object.GetGeneralPrefix(), "X-");  // no engine yet
    ASSERT_TRUE(object.Init());
    // Both pointers are kept to show that the second Init reuses the same objects.
    DZRFFolderContext* context = object.m_pFolderContext;
    DzcHash* hash = object.m_pHash;
    ASSERT_NE(context, nullptr);
    ASSERT_NE(hash, nullptr);
    EXPECT_STREQ(context->m_pszBucketName, "first");
    EXPECT_STREQ(context->m_pszAccessKeyId, "acct");
    EXPECT_STREQ(context->m_pszSecretAccessKey, "key");
    EXPECT_EQ(context->m_iProtocol, 1);
    EXPECT_EQ(context->m_iUriStyle, 1);  // set by the backend's Initialize
    EXPECT_EQ(object.GetGeneralPrefix(), "x-amz-");

    // Much longer than "first", so the check also covers a stored bucket name that has to grow.
    object.m_sRootFolder = "a-second-bucket-with-a-longer-name-than-before";
    ASSERT_TRUE(object.Init());
    EXPECT_EQ(object.m_pFolderContext, context);
    EXPECT_EQ(object.m_pHash, hash);
    EXPECT_EQ(object.m_iInitializeCalls, 1);
    EXPECT_STREQ(object.m_pFolderContext->m_pszBucketName, "a-second-bucket-with-a-longer-name-than-before");
}

TEST(RestBase, InitFailsWithoutTheEngineOrWithAnUndecryptableProxy)
{
    {
        ScopedConfigStore config("");
        RestTestBackend object("host//acct");
        // Makes the backend's Initialize fail, so Init must report 44110 and leave no folder
        // context behind.
        object.m_bFailInitialize = true;
        EXPECT_FALSE(object.Init());
        EXPECT_EQ(object.m_pFolderContext, nullptr);
        EXPECT_EQ(object.GetLastErrorCode(), 44110u);
        // A send without an engine is refused before any attempt.
        RequestInfo request;
        RESTObjectCallbackData record;
        EXPECT_FALSE(object.SendRequest(request, &record));
        EXPECT_EQ(object.GetLastErrorCode(), 44110u);
        EXPECT_EQ(object.GetLastErrorText(), "communication module is not initialized.");
    }
    {
        ScopedConfigStore config;
        TempDir dir;
        // The key file does not exist, so the encrypted proxy password in the account string below
        // cannot be decrypted.
        config.store().set("Base", "sPasswordKeyFile", dir.file("missing.key"));
        RestTestBackend object("srv//acct!!proxy:3128@ops:DZPW1:AAAA");
        // The failure is already known after construction, and Init turns it into error 103 before
        // it asks for an engine.
        ASSERT_TRUE(object.IsProxyDecryptFailed());
        EXPECT_FALSE(object.Init());
        EXPECT_EQ(object.m_iInitializeCalls, 0) << "no engine is taken for an object that cannot be used";
        EXPECT_EQ(object.m_pRequestAPI, nullptr);
        EXPECT_EQ(object.GetLastErrorCode(), 103u);
        EXPECT_NE(object.GetLastErrorText().find("Failed to decrypt proxy password"), std::string::npos);
    }
}

TEST(RestBase, InitCreatesTheHasherOfTheHashType)
{
    ScopedConfigStore config("");
    // At 0 the hash header is off: Init still succeeds but leaves m_pHash null, so code that uses
    // the hasher has to allow for that. The test of repeated Init, which leaves the setting alone,
    // expects a hasher.
    ScopedSetting<int32_t> enable(DZBaseRemoteFile::m_giEnableHashHeader, 0);
    RestTestBackend object("host//acct");
    ASSERT_TRUE(object.Init());
    EXPECT_EQ(object.m_pHash, nullptr) << "no hash header, no hasher";
}

TEST(RestBase, RemoveURLHeader)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://host.example/", "host.example"},
        {"http://host.example//", "host.example/"},
        {"host.example", "host.example"},
        {"", ""},
        {"HTTPS://host/", "HTTPS://host"},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(DZRESTBaseRemoteFile::RemoveURLHeader(url), expected) << url;
}

TEST(RestBase, SizeFromContentRange)
{
    // The size is the number after the slash. A "*" there means an unknown length in HTTP and
    // gives 0, as does a range with no slash, so 0 cannot be told from a missing size.
    const std::pair<const char*, int64_t> cases[] = {
        {"bytes 0-99/1000", 1000},
        {"bytes 0-99/*", 0},
        {"bytes 0-99", 0},
        {"", 0},
    };
    for (const auto& [range, expected] : cases) {
        object_callback_header header;
        header.m_sContentRange = range;
        EXPECT_EQ(header.GetSizeFromRange(), expected) << range;
    }
}

TEST(RestBase, FolderDefaults)
{
    ScopedConfigStore config("");
    RestTestBackend object("host//acct");
    // An arbitrary start value that shows the default leaves the caller's variable alone. The call
    // returns false without setting an error code, so a caller must look at the result.
    int status = 42;
    EXPECT_FALSE(object.GetRemoteFolderStatus("dir", status));
    EXPECT_EQ(status, 42);
    EXPECT_TRUE(object.SetRemoteFolderInfo("dir", DZRFInfo()));
    EXPECT_EQ(object.GetResourceName("a/b"), "a/b");
    EXPECT_EQ(object.GetRetentionParamString(100), "");
    EXPECT_EQ(object.GetRetentionDataHeader(100), "");
    EXPECT_EQ(object.GetUserSecurityHeader(), "");
    EXPECT_EQ(object.GetXmlAttrCallback(), nullptr);
    EXPECT_EQ(object.GetLastErrorCode(), 0u);
}

TEST(RestBase, BucketNames)
{
    // Style 0 takes 3 to 63 characters and refuses an underscore, a leading hyphen and a hyphen
    // next to a dot. Style 1 takes up to 255 and allows "a_b" and "a.-b", but still refuses a
    // space or a slash. "Ab..c-" passes in style 0, so capitals, double dots and a final hyphen
    // are accepted.
    struct Case {
        std::string name;
        int uriStyle;
        int32_t expected;
    } cases[] = {
        {"abc", 0, 0},
        {"ab", 0, 44111},
        {std::string(63, 'a'), 0, 0},
        {std::string(64, 'a'), 0, 44111},
        {std::string(255, 'a'), 1, 0},
        {std::string(256, 'a'), 1, 44111},
        {"-abc", 0, 44111},
        {"a_b", 0, 44111},
        {"a_b", 1, 0},
        {"a.-b", 0, 44111},
        {"a-.b", 0, 44111},
        {"a.-b", 1, 0},
        {"a b", 1, 44111},
        {"a/b", 1, 44111},
        {"Ab..c-", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DZRFRequestAPI::ValidateFolderName(c.name.c_str(), c.uriStyle), c.expected) << c.name;
    // The third argument lowers the minimum length, so a single character passes with 1.
    EXPECT_EQ(DZRFRequestAPI::ValidateFolderName("a", 1, 1), 0);
}

}  // namespace
