// Shared access signatures for a copy's source: the configured one, an account signature (its
// query order and lifetime), a user-delegation signature over the key the Blob service hands out,
// and that key's cache.

#include "AzureTestSupport.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include "../../bench/RunProgram.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

// An object whose bearer token is at hand, as the token kinds have it.
class TokenAzure : public TestAzure {
public:
    using TestAzure::TestAzure;
    std::string GetSessionToken(bool) override { return "token"; }
    bool GetUserSASToken(const std::string& path, std::string& sas) override
    {
        return DZRFMSAzure::GetUserSASToken(path, sas);
    }
};

std::string DelegationKey(const std::string& expiry)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><UserDelegationKey><SignedOid>oid-1</SignedOid>"
           "<SignedTid>tid-1</SignedTid><SignedStart>2023-11-14T22:13:20Z</SignedStart><SignedExpiry>" +
           expiry + "</SignedExpiry><SignedService>b</SignedService><SignedVersion>2019-12-12</SignedVersion>"
                    "<Value>a2V5LWJ5dGVzLWZvci10aGUtZGVsZWdhdGlvbi1rZXktMDEyMzQ1Njc4OQ==</Value></UserDelegationKey>";
}

class AzureSignatures : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;  // 1700000000: 2023-11-14T22:13:20Z
    FakeAzure m_azure;
};

TEST_F(AzureSignatures, AccountAndConfiguredSignatures)
{
    DZRFMSAzure shared(3, "blob.core.windows.net//acct", kAzureKey, "Box", 7, 1);
    std::string sas;
    ASSERT_TRUE(shared.GetUserSASToken("box/a b", sas));
    const std::string prefix =
        "sv=2019-12-12&ss=b&srt=o&st=2023-11-14T22%3A13%3A20Z&se=2023-11-14T22%3A18%3A20Z&sp=r&spr=https&sig=";
    ASSERT_TRUE(sas.starts_with(prefix)) << sas;
    const std::string signature = urlDecode(sas.substr(prefix.size()));
    EXPECT_EQ(signature.size(), 44u);
    EXPECT_EQ(sas.find_first_of("+/=", prefix.size()), std::string::npos) << "the signature is percent-encoded";

    DZRFMSAzure configured(3, "blob.core.windows.net//acct", "?sv=2019-12-12&sig=abc", "Box", 7, 1);
    ASSERT_TRUE(configured.GetUserSASToken("anything", sas));
    EXPECT_EQ(sas, "sv=2019-12-12&sig=abc");
    UserDelegationKeyInfo key;
    EXPECT_FALSE(configured.GetUserDelegationKeyInfo(key));
    EXPECT_EQ(configured.GetLastErrorCode(), 789u);
}

TEST_F(AzureSignatures, UserDelegationKeyIsKeptWhileFiveMinutesAreLeft)
{
    m_azure.https().on("POST", "/", AzureResponse(200, {{"Content-Type", "application/xml"}},
                                                  DelegationKey("2023-11-15T00:13:20Z")));
    TokenAzure azure(3, "blob.core.windows.net//acct|-|app|-|tenant", "client-secret", "Box", 7, 1);
    ASSERT_TRUE(azure.Init());
    std::string sas;
    ASSERT_TRUE(azure.GetUserSASToken("Box/dir/a b", sas)) << azure.GetLastErrorText();
    EXPECT_TRUE(sas.starts_with("sp=r&st=2023-11-14T22%3A13%3A20Z&se=2023-11-15T00%3A13%3A20Z&spr=https&skoid=oid-1"
                                "&sktid=tid-1&skt=2023-11-14T22%3A13%3A20Z&ske=2023-11-15T00%3A13%3A20Z&sks=b"
                                "&skv=2019-12-12&sv=2019-12-12&sr=b&sig="))
        << sas;
    const auto posts = m_azure.To("acct.blob.core.windows.net", "POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].query, "comp=userdelegationkey&restype=service");
    EXPECT_EQ(posts[0].body, "<KeyInfo><Start>2023-11-14T22:13:20Z</Start><Expiry>2023-11-15T00:13:20Z</Expiry>"
                             "</KeyInfo>");
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer token");

    // Exactly 300 seconds left: reused; 299: fetched anew.
    m_clock.advanceSeconds(7200 - 300);
    ASSERT_TRUE(azure.GetUserSASToken("box/x", sas));
    EXPECT_EQ(m_azure.To("acct.blob.core.windows.net", "POST").size(), 1u);
    m_clock.advanceSeconds(1);
    ASSERT_TRUE(azure.GetUserSASToken("box/x", sas));
    EXPECT_EQ(m_azure.To("acct.blob.core.windows.net", "POST").size(), 2u);

    // Another secret never rides on the cached key.
    TokenAzure other(3, "blob.core.windows.net//acct|-|app|-|tenant", "other-secret", "Box", 7, 1);
    ASSERT_TRUE(other.Init());
    ASSERT_TRUE(other.GetUserSASToken("box/x", sas));
    EXPECT_EQ(m_azure.To("acct.blob.core.windows.net", "POST").size(), 3u);

    // A reply without a key value.
    ResetAzureCaches();
    m_azure.https().on("POST", "/", AzureResponse(200, {}, "<UserDelegationKey/>"));
    UserDelegationKeyInfo key;
    EXPECT_FALSE(azure.GetUserDelegationKeyInfo(key));
    EXPECT_EQ(azure.GetLastErrorCode(), 44207u);
}

// Microsoft's npm client signs the same signatures from the same times and keys.
class AzureSignaturePeer : public AzureSignatures {
protected:
    void SetUp() override
    {
        AzureSignatures::SetUp();
        if (getenv("DZRF_TEST_DATA") == nullptr)
            GTEST_SKIP() << "the npm client runs only under ctest";
    }
    std::string NodeSignature(std::vector<std::string> arguments)
    {
        const char* data = getenv("DZRF_TEST_DATA");
        const std::string out = m_oTemp.file("signature");
        arguments.insert(arguments.begin(), {"node", std::string(data) + "/../peers/azure-blob-client.js", "0"});
        arguments.push_back(out);
        EXPECT_TRUE(RunProgram(arguments));
        return ReadWholeFile(out);
    }
    static std::string Signature(const std::string& sas)
    {
        return urlDecode(sas.substr(sas.find("&sig=") + 5));
    }
    TempDir m_oTemp;
};

TEST_F(AzureSignaturePeer, SignaturesEqualThoseOfTheNpmClient)
{
    DZRFMSAzure shared(3, "blob.core.windows.net//acct", kAzureKey, "Box", 7, 1);
    std::string sas;
    ASSERT_TRUE(shared.GetUserSASToken("box/a b", sas));
    EXPECT_EQ(Signature(sas),
              NodeSignature({"sign-account", "acct", kAzureKey, "2023-11-14T22:13:20Z", "2023-11-14T22:18:20Z"}));

    m_azure.https().on("POST", "/", AzureResponse(200, {{"Content-Type", "application/xml"}},
                                                  DelegationKey("2023-11-15T00:13:20Z")));
    TokenAzure azure(3, "blob.core.windows.net//acct|-|app|-|tenant", "client-secret", "Box", 7, 1);
    ASSERT_TRUE(azure.Init());
    // A mixed-case container is signed as the service names it.
    ASSERT_TRUE(azure.GetUserSASToken("Box/dir/a b.bin", sas)) << azure.GetLastErrorText();
    const std::string keyFile = m_oTemp.file("key.json");
    WriteWholeFile(keyFile, "{\"oid\":\"oid-1\",\"tid\":\"tid-1\",\"start\":\"2023-11-14T22:13:20Z\","
                            "\"expiry\":\"2023-11-15T00:13:20Z\",\"value\":"
                            "\"a2V5LWJ5dGVzLWZvci10aGUtZGVsZWdhdGlvbi1rZXktMDEyMzQ1Njc4OQ==\"}");
    EXPECT_EQ(Signature(sas), NodeSignature({"sign-delegation", "acct", "box", "dir/a b.bin", keyFile}));
}

}  // namespace
