// Shared Key requests through DZRFRequestAPI::Perform against azurite's blob service (strict
// mode, path style, the development account): a container and blob round trip with a listing
// and a ranged read is accepted, a wrong key is refused.

#include "SigningHarness.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>

using namespace dzrf_test;

namespace {

constexpr const char* kAccountKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
constexpr const char* kVersion = "x-ms-version: 2021-12-02";

class AzuritePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_iPort = PeerPort("azurite");
        if (m_iPort == 0)
            GTEST_SKIP() << "azurite runs only under ctest";
        m_sHost = "127.0.0.1:" + std::to_string(m_iPort);
        m_oEngine->m_sAuthorizationPrefix = "Authorization: SharedKey";
        m_oEngine->m_sDateHeaderName = "x-ms-date";
        m_oEngine->m_sRequestIdHeaderName = "x-ms-request-id";
        m_oEngine->m_sVendorHeaderPrefix = "x-ms-";
        gLastCode.clear();
    }

    struct Request {
        DZRFHttpRequestType type = DZRF_HTTP_GET;
        const char* container = "dzrf-signing";
        const char* key = nullptr;
        const char* query = nullptr;
        std::string extra = kVersion;
        const char* secret = kAccountKey;
        int64_t start = 0;
        int64_t count = 0;
    };

    std::unique_ptr<RequestRecord> Perform(const Request& r)
    {
        auto record = std::make_unique<RequestRecord>(m_oOwner.context(), m_sHost);
        record->m_oParams.m_iRequestType = r.type;
        record->m_oParams.m_oFolderContext = {r.container, 1, 1, "devstoreaccount1", r.secret};
        record->m_oParams.m_pszKey = r.key;
        record->m_oParams.m_pszQuery = r.query;
        record->m_oParams.m_pszExtraHeaders = r.extra.c_str();
        record->m_oParams.m_llStartByte = r.start;
        record->m_oParams.m_llByteCount = r.count;
        record->m_oParams.m_pfnErrorCodeCallback = RecordCode;
        if (r.type == DZRF_HTTP_PUT) {
            record->SetUpload(m_sBody);
            record->m_oParams.m_pPutProperties = &m_oPut;
        }
        m_oEngine->Perform(&record->m_oParams);
        EXPECT_EQ(record->m_iCompletions, 1);
        return record;
    }

    int m_iPort = 0;
    std::string m_sHost;
    std::string m_sBody = "shared key body";
    std::string m_sMd5 = Base64Of(Digest(EVP_md5(), m_sBody));
    DZRFPutProperties m_oPut{"text/plain", m_sMd5.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, "", nullptr};
    SigningOwner m_oOwner{8};
    ScopedEngine m_oEngine{1};
};

TEST_F(AzuritePeer, SignedRoundTripIsAccepted)
{
    Request container;
    container.type = DZRF_HTTP_PUT_NO_BODY;
    container.query = "restype=container";
    ASSERT_EQ(Perform(container)->m_iFinalStatus, 0) << gLastCode;

    Request put;
    put.type = DZRF_HTTP_PUT;
    put.key = "dir/blob one";
    put.extra = std::string("x-ms-blob-type: BlockBlob\nx-ms-meta-color: blue\n") + kVersion;
    ASSERT_EQ(Perform(put)->m_iFinalStatus, 0) << gLastCode;

    Request get;
    get.key = "dir/blob one";
    auto whole = Perform(get);
    EXPECT_EQ(whole->m_iFinalStatus, 0) << gLastCode;
    EXPECT_EQ(whole->m_sBody, m_sBody);

    get.start = 7;
    get.count = 3;
    auto ranged = Perform(get);
    EXPECT_EQ(ranged->m_iFinalStatus, 0) << gLastCode;
    EXPECT_EQ(ranged->m_sBody, "key");

    Request head;
    head.type = DZRF_HTTP_HEAD;
    head.key = "dir/blob one";
    auto properties = Perform(head);
    EXPECT_EQ(properties->m_iFinalStatus, 0) << gLastCode;
    ASSERT_FALSE(properties->m_vProperties.empty());
    EXPECT_EQ(properties->m_vProperties[0].m_llContentLength, static_cast<int64_t>(m_sBody.size()));

    Request list;
    list.query = "comp=list&prefix=dir%2F&restype=container";
    auto listing = Perform(list);
    EXPECT_EQ(listing->m_iFinalStatus, 0) << gLastCode;
    EXPECT_NE(listing->m_sBody.find("<Name>dir/blob one</Name>"), std::string::npos) << listing->m_sBody;

    Request remove;
    remove.type = DZRF_HTTP_DELETE;
    remove.key = "dir/blob one";
    EXPECT_EQ(Perform(remove)->m_iFinalStatus, 0) << gLastCode;
    remove.key = nullptr;
    remove.query = "restype=container";
    EXPECT_EQ(Perform(remove)->m_iFinalStatus, 0) << gLastCode;
}

TEST_F(AzuritePeer, WrongKeyIsRefused)
{
    const std::string wrongKey = Base64Of(std::string(64, 'w'));
    Request list;
    list.container = nullptr;
    list.query = "comp=list";
    list.secret = wrongKey.c_str();
    auto refused = Perform(list);
    EXPECT_EQ(refused->m_iHttpStatus, 403);
    EXPECT_EQ(refused->m_iFinalStatus, 44106);

    // The same request with the account's key passes.
    list.secret = kAccountKey;
    EXPECT_EQ(Perform(list)->m_iFinalStatus, 0) << gLastCode;
}

}  // namespace
