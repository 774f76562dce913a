// The Data Lake object: credential kinds from the account text and the secret, the class's
// three engines shared and counted, the bearer token's freshness, and the destructor.

#include "DataLakeTestSupport.h"

#include "DZRemoteFile/DZRFRequestAPI.h"

namespace dzrf_test {
namespace {

// Looks at the object's own state, with no fake data server behind it: the parsed account and
// secret, the static engine pointers and their use count, and the cached token. Construction alone
// settles the credential kind, while the engines are checked after Init and again as objects are
// destroyed. The use count belongs to the class, so a test that left an object alive would upset
// the next one that expects zero.
TEST(DataLakeSetup, CredentialKindComesFromTheAccountFieldsAndTheSecret)
{
    struct Case {
        const char* account;
        const char* secret;
        int kind;
        const char* accountName;
        const char* storedSecret;
    };
    // A kind named in the account text wins: "acct|-|IAM" stays 2 even with a secret that looks
    // like a signature. With a bare name the secret decides: text with a "sig=" part gives 1,
    // exactly "IAM" gives 2, and the rest are keys, "iam" included. A leading question mark is
    // dropped from signatures and keys alike.
    const Case cases[] = {
        {"acct", "?sv=2020&sig=abc", 1, "acct", "sv=2020&sig=abc"},
        {"acct", "sv=2020&sig=abc", 1, "acct", "sv=2020&sig=abc"},
        {"acct", "key==", 0, "acct", "key=="},
        {"acct", "?key", 0, "acct", "key"},
        {"acct", "IAM", 2, "acct", "IAM"},
        {"acct", "iam", 0, "acct", "iam"},
        {"acct|-|IAM", "whatever", 2, "acct", "whatever"},
        {"acct|-|IAM", "sv=1&sig=x", 2, "acct", "sv=1&sig=x"},
        {"acct|-|client|-|tenant", "secret", 3, "acct", "secret"},
        {"acct|-|client|-|tenant|-|https://login.example", "secret", 3, "acct", "secret"},
        {"acct|-|42", "anything", 4, "acct", "anything"},
    };
    for (const Case& c : cases) {
        // The text before the double slash is the server. AccountName is just the first field
        // after it, while GetAccountSpec gives back everything after it, separators included.
        TestDataLake object(36, std::string("dfs.core.windows.net//") + c.account, c.secret, "fs", 1, 0);
        EXPECT_EQ(object.GetAuthType(), c.kind) << c.account << " " << c.secret;
        EXPECT_EQ(object.AccountName(), c.accountName) << c.account;
        EXPECT_EQ(object.GetAccountSpec(), c.account) << c.account;
        EXPECT_EQ(object.Secret(), c.storedSecret) << c.account;
        EXPECT_FALSE(object.FolderMarkers());
    }
}

TEST(DataLakeSetup, ObjectsShareTheEnginesAndTheLastOneDeletesThem)
{
    // The counts below are absolute, so no object of an earlier test may still hold the engines.
    ASSERT_EQ(DZRFMSDataLakeGen2::GetInitializeCount(), 0);
    auto first = std::make_unique<TestDataLake>(36, "dfs.core.windows.net//acct", "key", "fs", 1, 0);
    ASSERT_TRUE(first->Init());
    // This pointer is kept to compare addresses and owns nothing: the engine behind it is gone
    // once the last object is.
    DZRFRequestAPI* const sharedKey = DZRFMSDataLakeGen2::m_gpRequestAPI;
    ASSERT_TRUE(DZRFMSDataLakeGen2::HasSharedEngines());
    EXPECT_EQ(sharedKey->m_sAuthorizationPrefix, "Authorization: SharedKey");
    EXPECT_EQ(DZRFMSDataLakeGen2::m_gpTokenRequestAPI->m_sAuthorizationPrefix, "");
    EXPECT_EQ(DZRFMSDataLakeGen2::m_gpTokenRequestAPI->m_sVendorHeaderPrefix, "x-ms-");
    EXPECT_EQ(DZRFMSDataLakeGen2::m_gpADRequestAPI->m_sAuthorizationPrefix, "Authorization: Bear");
    EXPECT_EQ(DZRFMSDataLakeGen2::m_gpADRequestAPI->m_sCopySourceHeaderName, "x-ms-copy-source");

    auto second = std::make_unique<TestDataLake>(36, "dfs.core.windows.net//acct", "key", "fs", 1, 0);
    ASSERT_TRUE(second->Init());
    EXPECT_EQ(DZRFMSDataLakeGen2::m_gpRequestAPI, sharedKey);
    EXPECT_EQ(DZRFMSDataLakeGen2::GetInitializeCount(), 2);
    // The second object still uses the engines, so the end of the first must not delete them.
    first.reset();
    EXPECT_TRUE(DZRFMSDataLakeGen2::HasSharedEngines());
    second.reset();
    EXPECT_EQ(DZRFMSDataLakeGen2::GetInitializeCount(), 0);
    EXPECT_EQ(DZRFMSDataLakeGen2::m_gpRequestAPI, nullptr);
    EXPECT_EQ(DZRFMSDataLakeGen2::m_gpTokenRequestAPI, nullptr);
    EXPECT_EQ(DZRFMSDataLakeGen2::m_gpADRequestAPI, nullptr);

    // The engines can be made again after the count has fallen to zero, so the clean-up must leave
    // no state that blocks a later Init.
    TestDataLake third(36, "dfs.core.windows.net//acct", "key", "fs", 1, 0);
    ASSERT_TRUE(third.Init());
    EXPECT_TRUE(DZRFMSDataLakeGen2::HasSharedEngines());
}

TEST(DataLakeSetup, TokenIsFetchedAgainFromSixtySecondsBeforeItsExpiry)
{
    FakeClock clock(1700000000);
    // Whatever a token fetch would reach goes to a loopback port that refuses it.
    ScopedEnvironment connectTo("DZRF_CONNECT_TO", "::127.0.0.1:" + std::to_string(RefusingPort()));
    struct Case {
        int64_t expiry;
        bool kept;
    };
    // A fetch here fails (no token service answers): an empty token shows that one was tried.
    const Case cases[] = {{1700000000 + 61, true}, {1700000000 + 59, false}, {0, true}};
    for (const Case& c : cases) {
        TestDataLake object(36, "dfs.core.windows.net//acct|-|IAM", "x", "fs", 1, 0);
        // The token and its expiry are planted directly, so the first row and the last need no
        // token service at all.
        object.m_sSessionToken = "cached";
        object.m_tTokenExpiry = c.expiry;
        const std::string token = object.GetSessionToken(true);
        if (c.kept) {
            EXPECT_EQ(token, "cached") << c.expiry;
        } else {
            EXPECT_EQ(token, "") << c.expiry;
            EXPECT_EQ(object.GetLastErrorCode(), 44207u);
            EXPECT_EQ(object.GetLastErrorString(), "Failed to get the session token.");
        }
    }
}

TEST(DataLakeSetup, FactoryMakesTheObjectForItsTypeAndForBlobOnADataLakeHost)
{
    struct Case {
        int type;
        const char* account;
    };
    // Type 3 with a dfs host must give the Data Lake class too, so the host can overrule the type
    // asked for.
    const Case cases[] = {{36, "dfs.core.windows.net//acct"}, {3, "https://acct.dfs.core.windows.net//acct"}};
    for (const Case& c : cases) {
        std::unique_ptr<DZBaseRemoteFile> object(
            DZBaseRemoteFile::GetRemoteFileInstance(c.type, c.account, "key", "fs", 1, 0));
        ASSERT_NE(object, nullptr) << c.type;
        // The factory returns a base pointer, so the cast checks the class of the object behind
        // it.
        EXPECT_NE(dynamic_cast<DZRFMSDataLakeGen2*>(object.get()), nullptr) << c.type;
    }
}

}  // namespace
}  // namespace dzrf_test
