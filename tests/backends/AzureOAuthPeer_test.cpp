// Bearer tokens on a real peer: azurite over HTTPS with "--oauth basic" checks each token's issuer,
// audience and lifetime. The tokens come from loopback stand-ins of the AD token endpoint and of
// the instance-metadata identity endpoint, in the service's host form; a user-delegation signature
// reads a blob, which azurite verifies against the key it handed out.

#include "AzureTestSupport.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "support/CurlFetch.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace dzrf_test;

namespace {

std::string Base64Url(const std::string& text)
{
    std::string encoded = Base64URLEncode(reinterpret_cast<const unsigned char*>(text.data()),
                                          static_cast<int>(text.size()));
    while (!encoded.empty() && encoded.back() == '=')
        encoded.pop_back();
    return encoded;
}

// An unsigned token of the audience, good for an hour of real time (azurite reads the real clock).
std::string Token(const std::string& audience)
{
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string claims = "{\"aud\":\"" + audience + "\",\"iss\":\"https://sts.windows.net/tenant/\",\"iat\":" +
                               std::to_string(now - 60) + ",\"nbf\":" + std::to_string(now - 60) +
                               ",\"exp\":" + std::to_string(now + 3600) + ",\"oid\":\"oid-1\",\"tid\":\"tenant\"}";
    return Base64Url("{\"alg\":\"none\",\"typ\":\"JWT\"}") + "." + Base64Url(claims) + ".c2ln";
}

FakeResponse TokenReply(const std::string& audience)
{
    return AzureResponse(200, {{"Content-Type", "application/json"}},
                         "{\"token_type\":\"Bearer\",\"expires_in\":3600,\"access_token\":\"" + Token(audience) + "\"}");
}

class AzureOAuthPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAzureCaches();
        m_iPort = PeerPort("azurite-oauth");
        const int port = m_iPort;
        if (port == 0)
            GTEST_SKIP() << "azurite runs only under ctest";
        const std::string folder = PeerFolder("azurite-oauth");
        m_pLogin = std::make_unique<FakeHttpServer>(folder + "/server.pem", folder + "/server-key.pem");
        m_pLogin->on("POST", "/tenant/oauth2/v2.0/token", TokenReply("https://storage.azure.com"));
        m_pMetadata = std::make_unique<FakeHttpServer>();
        m_pMetadata->on("GET", "/metadata/identity/oauth2/token", TokenReply("https://storage.azure.com"));
        m_sCaFile = folder + "/ca.pem";
        m_pBundle = std::make_unique<ScopedEnvironment>("DZRF_CA_BUNDLE", m_sCaFile);
        m_pConnectTo = std::make_unique<ScopedEnvironment>(
            "DZRF_CONNECT_TO", "devstoreaccount1.blob.core.windows.net:443:127.0.0.1:" + std::to_string(port) +
                                   ",login.microsoftonline.com:443:127.0.0.1:" + std::to_string(m_pLogin->port()) +
                                   ",169.254.169.254:80:127.0.0.1:" + std::to_string(m_pMetadata->port()));
        m_sContainer = "dzrf-oauth-" + To_Lower(::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_sContainer = m_sContainer.substr(0, 63);
    }
    void TearDown() override { ResetAzureCaches(); }

    std::unique_ptr<SigningAzure> Azure(const std::string& credential, const std::string& secret)
    {
        auto azure = std::make_unique<SigningAzure>(
            3, "blob.core.windows.net//" + kEmulatorAccount + "|-|" + credential, secret, m_sContainer, 7, 1);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        return azure;
    }

    // Makes the container, writes a blob and reads it back.
    void WriteAndRead(SigningAzure& azure)
    {
        int status = 0;
        ASSERT_TRUE(azure.GetRootFolderStatus(m_sContainer, status)) << azure.GetLastErrorText();
        if (status == 2) {
            ASSERT_TRUE(azure.CreateRootFolder(m_sContainer)) << azure.GetLastErrorText();
        }
        const std::string data = Pattern(3000, 5);
        std::string name = "tokens/source.bin";
        std::string etag;
        ASSERT_TRUE(azure.SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag))
            << azure.GetLastErrorText();
        std::string back(data.size(), '\0');
        long long read = 0;
        ASSERT_TRUE(azure.ReadRemoteFile(name, "", 0, back.data(), static_cast<long long>(back.size()), read))
            << azure.GetLastErrorText();
        EXPECT_EQ(back, data);
    }

    int m_iPort = 0;
    std::string m_sContainer;
    std::string m_sCaFile;
    std::unique_ptr<ScopedEnvironment> m_pBundle;
    std::unique_ptr<ScopedEnvironment> m_pConnectTo;
    std::unique_ptr<FakeHttpServer> m_pMetadata;
    std::unique_ptr<FakeHttpServer> m_pLogin;
};

TEST_F(AzureOAuthPeer, ApplicationTokensWriteReadAndSignWithADelegationKey)
{
    auto azure = Azure("app|-|tenant", "client-secret");
    WriteAndRead(*azure);
    ASSERT_EQ(m_pLogin->requests().size(), 1u) << "one token serves every request";

    // A user-delegation signature over a key azurite handed out lets a plain GET read the blob;
    // azurite checks it against the key. (A part copy would make azurite fetch its source by the
    // service's host name, which must not leave this machine.)
    std::string sas;
    ASSERT_TRUE(azure->GetUserSASToken(m_sContainer + "/tokens/source.bin", sas)) << azure->GetLastErrorText();
    auto fetch = [&](const std::string& query) {
        CurlList connectTo({"devstoreaccount1.blob.core.windows.net:443:127.0.0.1:" + std::to_string(m_iPort)});
        return CurlFetch("https://devstoreaccount1.blob.core.windows.net/" + m_sContainer + "/tokens/source.bin?" +
                             query,
                         [&](CURL* curl) {
                             curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo.get());
                             curl_easy_setopt(curl, CURLOPT_CAINFO, m_sCaFile.c_str());
                         });
    };
    const CurlResult signedRead = fetch(sas);
    EXPECT_EQ(signedRead.status, 200) << signedRead.body;
    EXPECT_EQ(signedRead.body, Pattern(3000, 5));
    const size_t signatureAt = sas.find("&sig=") + 5;
    std::string altered = sas;
    altered[signatureAt] = altered[signatureAt] == 'A' ? 'B' : 'A';
    EXPECT_EQ(fetch(altered).status, 403) << "the signature is checked";

    // A token of another audience is refused by the peer.
    ResetAzureCaches();
    m_pLogin->on("POST", "/tenant/oauth2/v2.0/token", TokenReply("https://management.azure.com"));
    auto wrong = Azure("app|-|tenant", "client-secret");
    wrong->SetMaxRetry(0);
    DZRFInfo info;
    EXPECT_FALSE(wrong->GetRemoteFileInfo("tokens/source.bin", info));
}

TEST_F(AzureOAuthPeer, ManagedIdentityTokensWriteAndRead)
{
    auto azure = Azure("IAM", "IAM");
    ASSERT_EQ(azure->GetAuthType(), 2);
    WriteAndRead(*azure);
    EXPECT_EQ(m_pMetadata->requests().size(), 1u);
}

}  // namespace
