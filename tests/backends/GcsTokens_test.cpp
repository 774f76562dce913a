// Service-account tokens of the OAuth modes: the JWT and its RS256 signature (checked by the fake
// service with OpenSSL and, once, by the openssl command), the token request, the object token
// and the process-wide cache, and every way a fetch fails.

#include "GcsTestSupport.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace dzrf_test;

namespace {

constexpr const char* kGrantPrefix = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";

// Base64url with its "=" padding, written independently of the library.
std::string Base64UrlPadded(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

std::vector<std::string> Parts(const std::string& jwt)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t dot = jwt.find('.'); dot != std::string::npos; dot = jwt.find('.', start)) {
        parts.push_back(jwt.substr(start, dot - start));
        start = dot + 1;
    }
    parts.push_back(jwt.substr(start));
    return parts;
}

std::string Claims(const std::string& scope, int64_t issuedAt)
{
    return std::string("{\"iss\":\"") + kClientEmail + "\",\"scope\":\"https://www.googleapis.com/auth/devstorage." +
           scope + "\",\"aud\":\"https://www.googleapis.com/oauth2/v3/token\",\"exp\":" +
           std::to_string(issuedAt + 3600) + ",\"iat\":" + std::to_string(issuedAt) + "}";
}

class GcsTokens : public GcsTest {
protected:
    void PutObject(const std::string& key) { m_fake.putObject(kBucket, key, {"data", "text/plain", "STANDARD", {}, {}}); }
    // One HEAD of an existing object: its outcome.
    bool Head(TestGcs& object, const std::string& key = "existing")
    {
        PutObject(key);
        DZRFInfo info;
        return object.GetRemoteFileInfo(key, info);
    }
};

}  // namespace

TEST_F(GcsTokens, BothOAuthModesSendASignedAssertionAndThenTheBearer)
{
    for (const char* mode : {"json", "p12"}) {
        SCOPED_TRACE(mode);
        ResetGcsState();
        m_fake.clearRequests();
        const size_t grantsBefore = m_fake.grants().size();
        auto object = MakeMode(mode);
        ASSERT_TRUE(Head(*object)) << object->GetLastErrorText();

        const std::vector<RecordedRequest> requests = m_fake.requests();
        ASSERT_EQ(requests.size(), 2u);
        const RecordedRequest& token = requests[0];
        EXPECT_EQ(token.method, "POST");
        EXPECT_EQ(token.path, "/oauth2/v3/token");
        EXPECT_EQ(token.header("Host"), "www.googleapis.com");
        EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_FALSE(token.hasHeader("Authorization"));
        EXPECT_FALSE(token.hasHeader("x-goog-project-id"));
        ASSERT_EQ(token.body.rfind(kGrantPrefix, 0), 0u) << token.body;

        ASSERT_EQ(m_fake.grants().size(), grantsBefore + 1) << "the fake verified the signature";
        const FakeGoogleCloud::Grant grant = m_fake.grants().back();
        EXPECT_EQ(token.body, kGrantPrefix + grant.jwt) << "the assertion goes unencoded";
        const std::vector<std::string> parts = Parts(grant.jwt);
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0], "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9");
        EXPECT_EQ(grant.claimsText, Claims("read_write", 1700000000)) << "members in their order, compact";
        EXPECT_EQ(parts[1], Base64UrlPadded(grant.claimsText)) << "the padding is kept";
        EXPECT_EQ(parts[2].size(), 344u) << "256 signature bytes";
        EXPECT_TRUE(parts[2].ends_with("=="));

        const RecordedRequest& head = requests[1];
        EXPECT_EQ(head.method, "HEAD");
        EXPECT_EQ(head.header("Host"), "storage.googleapis.com");
        EXPECT_EQ(head.path, std::string("/") + kBucket + "/existing");
        EXPECT_EQ(head.header("Authorization"), "Bearer " + grant.token);
        EXPECT_EQ(head.header("x-goog-project-id"), kProject);
    }
}

TEST_F(GcsTokens, TheOpensslCommandAcceptsTheSignature)
{
    auto object = MakeMode("json");
    TokenInfo info;
    ASSERT_TRUE(object->GetSessionToken(false, info)) << object->GetLastErrorText();
    const std::vector<std::string> parts = Parts(m_fake.grants().back().jwt);
    TempDir dir;
    WriteWholeFile(dir.file("input"), parts[0] + "." + parts[1]);
    std::string signature = parts[2];
    for (char& c : signature)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    WriteWholeFile(dir.file("signature.b64"), signature + "\n");
    const std::string command = "openssl base64 -d -A -in " + dir.file("signature.b64") + " -out " +
                                dir.file("signature") + " && openssl dgst -sha256 -verify " +
                                ServiceAccountKeys().publicKeyFile + " -signature " + dir.file("signature") + " " +
                                dir.file("input") + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(info.m_sToken, m_fake.grants().back().token);
    EXPECT_EQ(info.m_ullExpiry, 1700000000u + 3599u);
    EXPECT_EQ(object->GetHeldToken().m_sToken, "") << "a direct fetch is neither kept ...";
    EXPECT_EQ(DZRFGoogleCloud::m_gCachedTokenList.Size(), 0u) << "... nor cached";
}

TEST_F(GcsTokens, TheTokenRequestGoesOverHttpsAlsoForAPlainHttpServer)
{
    auto object = Make(JsonKeyAccount("http://storage.googleapis.com"), ServiceAccountKeys().pemKey);
    ASSERT_TRUE(object->Init());
    ASSERT_TRUE(Head(*object)) << object->GetLastErrorText();
    ASSERT_EQ(m_fake.https().requests().size(), 1u);
    EXPECT_EQ(m_fake.https().requests()[0].path, "/oauth2/v3/token");
    ASSERT_EQ(m_fake.http().requests().size(), 1u) << "the storage request keeps its scheme";
    EXPECT_EQ(m_fake.http().requests()[0].method, "HEAD");
}

TEST_F(GcsTokens, APrivateAccessServerTakesTheTokenRequest)
{
    for (const char* host : {"private.googleapis.com", "restricted.googleapis.com"}) {
        SCOPED_TRACE(host);
        ResetGcsState();
        m_fake.clearRequests();
        auto object = Make(JsonKeyAccount(host), ServiceAccountKeys().pemKey);
        ASSERT_TRUE(object->Init());
        ASSERT_TRUE(Head(*object)) << object->GetLastErrorText();
        EXPECT_EQ(m_fake.grants().back().host, host);
        EXPECT_EQ(m_fake.grants().back().claimsText, Claims("read_write", 1700000000)) << "the audience stays";
    }
}

TEST_F(GcsTokens, ATokenServesUntilSixtySecondsBeforeItExpires)
{
    m_fake.setTokenLifetime(3600);
    auto object = MakeMode("p12");
    ASSERT_TRUE(Head(*object));
    ASSERT_EQ(m_fake.grants().size(), 1u);
    m_clock.advanceSeconds(3600 - 61);
    ASSERT_TRUE(Head(*object));
    EXPECT_EQ(m_fake.grants().size(), 1u) << "61 s ahead: used";
    m_clock.advanceSeconds(2);
    ASSERT_TRUE(Head(*object));
    EXPECT_EQ(m_fake.grants().size(), 2u) << "59 s ahead: fetched again";
    EXPECT_EQ(m_fake.storageRequests().back().header("Authorization"), "Bearer " + m_fake.grants().back().token);
}

TEST_F(GcsTokens, ATokenWithoutLifetimeServesOneRequest)
{
    m_fake.setTokenLifetime(-1);
    auto object = MakeMode("json");
    ASSERT_TRUE(Head(*object));
    ASSERT_TRUE(Head(*object));
    EXPECT_EQ(m_fake.grants().size(), 2u);
}

TEST_F(GcsTokens, ObjectsOfOneServerAccountAndKeyShareATokenAndOthersFetchTheirOwn)
{
    auto first = MakeMode("json");
    ASSERT_TRUE(Head(*first));
    auto second = MakeMode("json", "other-bucket");
    ASSERT_EQ(second->GetSessionToken(true), m_fake.grants()[0].token);
    EXPECT_EQ(m_fake.grants().size(), 1u) << "taken from the cache";

    auto elsewhere = Make(JsonKeyAccount("private.googleapis.com"), ServiceAccountKeys().pemKey);
    ASSERT_TRUE(elsewhere->Init());
    EXPECT_NE(elsewhere->GetSessionToken(true), "");
    EXPECT_EQ(m_fake.grants().size(), 2u) << "another server fetches its own";

    // The same account with a key that does not sign never rides on the cached token.
    auto wrongKey = Make(JsonKeyAccount(), "-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n");
    ASSERT_TRUE(wrongKey->Init());
    EXPECT_EQ(wrongKey->GetSessionToken(true), "");
    EXPECT_EQ(wrongKey->GetLastErrorCode(), 44132u);
}

TEST_F(GcsTokens, ObjectsWithoutBucketAskForFullControlUnderTheirOwnKey)
{
    auto cloudFiles = MakeMode("json", "");
    ASSERT_NE(cloudFiles->GetSessionToken(true), "");
    EXPECT_EQ(m_fake.grants().back().claimsText, Claims("full_control", 1700000000));
    auto bucketObject = MakeMode("json");
    ASSERT_NE(bucketObject->GetSessionToken(true), "");
    EXPECT_EQ(m_fake.grants().size(), 2u) << "a full-control token never serves a read-write object";
    EXPECT_EQ(m_fake.grants().back().claimsText, Claims("read_write", 1700000000));

    TokenInfo lock;
    ASSERT_TRUE(bucketObject->GetSessionToken(true, lock));
    EXPECT_EQ(m_fake.grants().back().claimsText, Claims("full_control", 1700000000));
    EXPECT_EQ(bucketObject->GetHeldToken().m_sToken, m_fake.grants()[1].token) << "the held token stays";
}

TEST_F(GcsTokens, AFailedFetchSendsNoStorageRequest)
{
    const struct {
        const char* name;
        std::string account;
        std::string secret;
        FakeResponse tokenReply;  // status 0: the fake's own answer
        uint64_t code;
        std::string text;
        bool tokenRequested;
    } cases[] = {
        {"a PEM key that does not load", JsonKeyAccount(), "not a key", {0, {}, ""}, 44132,
         "Failed to get signature from given private key", false},
        {"a P12 file found nowhere", "//p|-|" + std::string(kClientEmail) + "|-|missing.p12", "pw", {0, {}, ""}, 44336,
         "Failed to find the certificate file missing.p12.", false},
        {"a wrong P12 password", P12Account(), "wrong password", {0, {}, ""}, 44132,
         "Failed to get RSA key from the P12 certificate file.", false},
        {"a refused grant", JsonKeyAccount(), ServiceAccountKeys().pemKey,
         {400, {{"Content-Type", "application/json"}}, R"({"error":"invalid_grant","error_description":"bad"})"},
         44105, "", true},
        {"a reply without a token", JsonKeyAccount(), ServiceAccountKeys().pemKey,
         {200, {{"Content-Type", "application/json"}}, R"({"token_type":"Bearer","expires_in":3599})"}, 44207,
         "Failed to get the session token.", true},
        {"an empty reply", JsonKeyAccount(), ServiceAccountKeys().pemKey, {200, {}, ""}, 44023, "", true},
        {"a reply that is not JSON", JsonKeyAccount(), ServiceAccountKeys().pemKey,
         {200, {{"Content-Type", "text/html"}}, "<html>sign in</html>"}, 44023, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGcsState();
        m_fake.clearRequests();
        if (c.tokenReply.status != 0)
            m_fake.setTokenReply(c.tokenReply);
        else
            m_fake.setTokenReply(std::nullopt);
        auto object = Make(c.account, c.secret);
        ASSERT_TRUE(object->Init());
        object->SetMaxRetry(0);
        EXPECT_FALSE(Head(*object));
        EXPECT_EQ(object->GetLastErrorCode(), c.code);
        if (!c.text.empty()) {
            EXPECT_EQ(object->GetLastErrorText(), c.text);
        }
        EXPECT_EQ(m_fake.requests().size(), c.tokenRequested ? 1u : 0u);
        EXPECT_TRUE(m_fake.storageRequests().empty());
        EXPECT_EQ(object->GetHeldToken().m_sToken, "");
        EXPECT_EQ(DZRFGoogleCloud::m_gCachedTokenList.Size(), 0u);
    }
}
