// WebHDFS on a secured cluster with real Kerberos: the loopback KDC issues the tickets (into the
// test's own credentials cache), libcurl's SPNEGO presents them, and the fake name node checks
// them with the keytab of its service principal before it hands out delegation tokens.

#include "backends/WebHdfsTestSupport.h"
#include "support/KerberosRealm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace dzrf_test;

namespace {

using Node = FakeWebHdfs::Node;

class WebHdfsKerberosPeer : public WebHdfsTest {
protected:
    void SetUp() override
    {
        if (!m_realm.available())
            GTEST_SKIP() << "the KDC runs only under ctest";
        m_fake.requireKerberos(m_realm.keytab());
    }

    // The delegation tokens the name node took with requests, in order.
    std::vector<std::string> DelegationsSent()
    {
        std::vector<std::string> tokens;
        for (const RecordedRequest& request : m_fake.nameNode().requests()) {
            const auto parameters = QueryParameters(request.query);
            const auto found = parameters.find("delegation");
            if (found != parameters.end())
                tokens.push_back(found->second);
        }
        return tokens;
    }

    KerberosRealm m_realm;
    LogCapture m_log;
};

TEST_F(WebHdfsKerberosPeer, ASecuredClusterIsReachedWithATicketAndADelegationToken)
{
    auto hdfs = Make();
    ASSERT_TRUE(hdfs->CreateRemoteFolder("a")) << hdfs->GetLastErrorText() << m_log.all();
    EXPECT_TRUE(m_fake.entry("backup/a")->directory);

    EXPECT_EQ(m_fake.principals(), std::vector<std::string>{"hdfsuser@HDFS.TEST"});
    ASSERT_EQ(m_fake.delegationTokensIssued(), 1);
    const std::vector<std::string> sent = DelegationsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(m_fake.tokenPrincipal(sent[0]), "hdfsuser@HDFS.TEST");
    EXPECT_EQ(hdfs->GetHeldSessionToken(), sent[0]);
    EXPECT_TRUE(std::filesystem::exists(m_realm.credentialsCache())) << "the ticket went to the test's cache";

    const auto requests = m_fake.nameNode().requests();
    EXPECT_EQ(requests.front().query, "op=GETCONTENTSUMMARY") << "the probe asks without credentials";
    EXPECT_EQ(requests.front().header("Authorization"), "");
    {
        DzCriticalSectionLock lock(DZRFWebHDFS::m_gCriticalSectionRemoteFile);
        EXPECT_EQ(DZRFWebHDFS::m_gAuthServerList.count(m_fake.nameNodeServer()), 1u);
    }

    // Files go up and come back through the data node, which takes the token of the redirect.
    const std::string data = Pattern(3000, 2);
    std::string name = "a/f.bin";
    std::string etag;
    ASSERT_TRUE(hdfs->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag)) << hdfs->GetLastErrorText();
    std::string back(data.size(), '\0');
    long long count = 0;
    ASSERT_TRUE(hdfs->ReadRemoteFile(name, "", 0, back.data(), static_cast<long long>(back.size()), count));
    EXPECT_TRUE(back == data);
    EXPECT_EQ(m_fake.delegationTokensIssued(), 1) << "one token serves the object";
}

TEST_F(WebHdfsKerberosPeer, CachedTokensServeTheirKeyOnly)
{
    auto first = Make();
    ASSERT_TRUE(first->CreateRemoteFolder("x")) << first->GetLastErrorText();
    ASSERT_EQ(m_fake.delegationTokensIssued(), 1);

    // The same cluster, user and root folder: the cached token, no Kerberos at all.
    auto second = Make();
    ASSERT_TRUE(second->CreateRemoteFolder("y")) << second->GetLastErrorText();
    EXPECT_EQ(m_fake.delegationTokensIssued(), 1);
    EXPECT_EQ(m_fake.principals().size(), 1u);

    // Another root folder fetches its own.
    auto other = Make("hdfsuser@HDFS.TEST", "hdfs-password", "other");
    ASSERT_TRUE(other->CreateRemoteFolder("z")) << other->GetLastErrorText();
    EXPECT_EQ(m_fake.delegationTokensIssued(), 2);

    // A wrong password never rides on the token a right one fetched.
    auto wrong = Make("hdfsuser@HDFS.TEST", "not-the-password");
    EXPECT_FALSE(wrong->CreateRemoteFolder("w"));
    EXPECT_EQ(wrong->GetLastErrorCode(), 44207u);
    EXPECT_FALSE(m_log.matching("DZRFWebHDFS::GetSessionToken() - Kerberos credentials renewal failed: ").empty());
    EXPECT_FALSE(m_fake.exists("backup/w"));
    EXPECT_EQ(m_fake.delegationTokensIssued(), 2);
}

TEST_F(WebHdfsKerberosPeer, ARefusedTokenIsRenewedOnceThenDroppedAndFetchedAnew)
{
    auto hdfs = Make();
    hdfs->SetMaxRetry(3);
    ASSERT_TRUE(hdfs->CreateRemoteFolder("a")) << hdfs->GetLastErrorText();

    // Expired: renewed over SPNEGO, and the same token serves again.
    m_fake.expireDelegationTokens();
    ASSERT_TRUE(hdfs->CreateRemoteFolder("b")) << hdfs->GetLastErrorText();
    EXPECT_EQ(m_fake.renewals(), 1);
    EXPECT_EQ(m_fake.delegationTokensIssued(), 1);

    // Revoked: the renewal fails, the token is dropped, a new ticket buys a new token.
    m_fake.revokeDelegationTokens();
    ASSERT_TRUE(hdfs->CreateRemoteFolder("c")) << hdfs->GetLastErrorText();
    EXPECT_EQ(m_fake.delegationTokensIssued(), 2);
    const std::vector<std::string> sent = DelegationsSent();
    EXPECT_EQ(sent.back(), hdfs->GetHeldSessionToken());
    EXPECT_NE(sent.front(), sent.back());

    // Refused again after its renewal: the call ends with the refusal.
    m_fake.setHook([](Node node, const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
        if (node == Node::NameNode && request.query.find("op=MKDIRS") != std::string::npos)
            return FakeResponse{403, {}, ""};
        return serve();
    });
    const int renewals = m_fake.renewals();
    EXPECT_FALSE(hdfs->CreateRemoteFolder("d"));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44106u);
    EXPECT_EQ(m_fake.renewals(), renewals + 1);
}

TEST_F(WebHdfsKerberosPeer, EachTokenIsFetchedWithItsOwnPrincipalsTicket)
{
    // Both users share one credentials cache; a fetch never uses the other's ticket.
    for (int round = 0; round < 3; ++round) {
        ResetWebHdfsState();
        auto user = Make();
        auto other = Make("otheruser@HDFS.TEST", "other-password");
        std::thread first([&]() { EXPECT_TRUE(user->CreateRemoteFolder("u" + std::to_string(round))); });
        std::thread second([&]() { EXPECT_TRUE(other->CreateRemoteFolder("o" + std::to_string(round))); });
        first.join();
        second.join();
        EXPECT_EQ(m_fake.tokenPrincipal(user->GetHeldSessionToken()), "hdfsuser@HDFS.TEST");
        EXPECT_EQ(m_fake.tokenPrincipal(other->GetHeldSessionToken()), "otheruser@HDFS.TEST");
    }
}

}  // namespace
