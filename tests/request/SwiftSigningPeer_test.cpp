// Signed requests through DZRFRequestAPI::Perform against OpenStack Swift's S3 layer, which
// checks signature versions 2 and 4 and the version 4 payload hash: a bucket and object round
// trip with a listing is accepted, a wrong key and a wrong body hash are refused.

#include "SigningHarness.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>

using namespace dzrf_test;

namespace {

struct Scheme {
    const char* name;
    int hashType;         // 2: signature version 4
    const char* dateName;  // vendor date header, or "" to sign the Date line
};

void PrintTo(const Scheme& scheme, std::ostream* out)
{
    *out << scheme.name;
}

class SwiftSigningPeer : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override
    {
        m_iPort = PeerPort("swift");
        if (m_iPort == 0)
            GTEST_SKIP() << "Swift runs only under ctest";
        m_sHost = "127.0.0.1:" + std::to_string(m_iPort);
        m_sBucket = std::string("dzrf-sign-") + GetParam().name;
        m_oOwner.object().SetHashType(GetParam().hashType);
        m_oEngine->m_sDateHeaderName = GetParam().dateName;
        m_oEngine->m_sAclHeaderName = "x-amz-acl";
        gLastCode.clear();
    }
    bool Version4() const { return GetParam().hashType == 2; }

    // Upload headers of a body: version 4 carries its SHA-256 and an MD5, version 2 its MD5.
    void SetBody(const std::string& body, const std::string& hashedBody)
    {
        m_sMd5 = Base64Of(Digest(EVP_md5(), hashedBody));
        m_sHash = Version4() ? Base64Of(Digest(EVP_sha256(), hashedBody)) : m_sMd5;
        m_oPut = {"text/plain", m_sHash.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, "private",
                  Version4() ? m_sMd5.c_str() : nullptr};
        m_sBody = body;
    }

    std::unique_ptr<RequestRecord> Perform(DZRFHttpRequestType type, const char* key, const char* query = nullptr,
                                           const char* secret = "testing")
    {
        auto record = std::make_unique<RequestRecord>(m_oOwner.context(), m_sHost);
        record->m_oParams.m_iRequestType = type;
        record->m_oParams.m_oFolderContext = {m_sBucket.c_str(), 1, 1, "test:tester", secret};
        record->m_oParams.m_pszKey = key;
        record->m_oParams.m_pszQuery = query;
        record->m_oParams.m_pfnErrorCodeCallback = RecordCode;
        if (type == DZRF_HTTP_PUT) {
            record->SetUpload(m_sBody);
            record->m_oParams.m_pPutProperties = &m_oPut;
            record->m_oParams.m_pszExtraHeaders = "x-amz-meta-color: blue";
        }
        m_oEngine->Perform(&record->m_oParams);
        EXPECT_EQ(record->m_iCompletions, 1);
        return record;
    }

    int m_iPort = 0;
    std::string m_sHost;
    std::string m_sBucket;
    std::string m_sBody;
    std::string m_sMd5;
    std::string m_sHash;
    DZRFPutProperties m_oPut{};
    SigningOwner m_oOwner{2, 1};
    ScopedEngine m_oEngine{0};
};

TEST_P(SwiftSigningPeer, SignedRoundTripIsAccepted)
{
    m_sBucket += "-round-trip";
    ASSERT_EQ(Perform(DZRF_HTTP_PUT_NO_BODY, nullptr)->m_iFinalStatus, 0) << gLastCode;

    const char* key = "dir/object one+two";
    SetBody("signed body", "signed body");
    ASSERT_EQ(Perform(DZRF_HTTP_PUT, key)->m_iFinalStatus, 0) << gLastCode;

    auto head = Perform(DZRF_HTTP_HEAD, key);
    EXPECT_EQ(head->m_iFinalStatus, 0) << gLastCode;
    ASSERT_FALSE(head->m_vProperties.empty());
    EXPECT_EQ(head->m_vProperties[0].m_llContentLength, 11);

    auto get = Perform(DZRF_HTTP_GET, key);
    EXPECT_EQ(get->m_iFinalStatus, 0) << gLastCode;
    EXPECT_EQ(get->m_sBody, "signed body");

    auto list = Perform(DZRF_HTTP_GET, nullptr, "prefix=dir%2F&max-keys=10&delimiter=%2F");
    EXPECT_EQ(list->m_iFinalStatus, 0) << gLastCode;
    EXPECT_NE(list->m_sBody.find("<Key>dir/object one+two</Key>"), std::string::npos) << list->m_sBody;

    EXPECT_EQ(Perform(DZRF_HTTP_DELETE, key)->m_iFinalStatus, 0) << gLastCode;
    EXPECT_EQ(Perform(DZRF_HTTP_DELETE, nullptr)->m_iFinalStatus, 0) << gLastCode;
}

TEST_P(SwiftSigningPeer, WrongKeyIsRefused)
{
    auto refused = Perform(DZRF_HTTP_GET, nullptr, nullptr, "not-the-key");
    EXPECT_EQ(gLastCode, "SignatureDoesNotMatch");
    EXPECT_EQ(refused->m_iHttpStatus, 403);
    EXPECT_EQ(refused->m_iFinalStatus, 44106);  // a code the table does not know: the HTTP status decides
}

TEST_P(SwiftSigningPeer, BodyThatDoesNotMatchItsHashIsRefused)
{
    m_sBucket += "-digest";
    ASSERT_EQ(Perform(DZRF_HTTP_PUT_NO_BODY, nullptr)->m_iFinalStatus, 0) << gLastCode;
    SetBody("the body sent", "another body");
    auto refused = Perform(DZRF_HTTP_PUT, "k");
    EXPECT_EQ(gLastCode, "BadDigest");
    EXPECT_EQ(refused->m_iFinalStatus, 44105);
    EXPECT_EQ(Perform(DZRF_HTTP_DELETE, nullptr)->m_iFinalStatus, 0) << gLastCode;
}

INSTANTIATE_TEST_SUITE_P(Schemes, SwiftSigningPeer,
                         ::testing::Values(Scheme{"v4", 2, "x-amz-date"}, Scheme{"v2-amz-date", 1, "x-amz-date"},
                                           Scheme{"v2-date", 1, ""}),
                         [](const ::testing::TestParamInfo<Scheme>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

}  // namespace
