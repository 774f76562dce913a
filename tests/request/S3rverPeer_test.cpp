// Requests through the engine against s3rver, a real S3 peer on loopback: its error bodies reach
// the error-code table and the details, and an object round trip works. s3rver checks
// signature version 2 (with the x-amz-date header) under its own key.

#include "EngineHarness.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

class S3rverPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_iPort = PeerPort("s3rver");
        if (m_iPort == 0)
            GTEST_SKIP() << "s3rver runs only under ctest";
        m_sHost = "127.0.0.1:" + std::to_string(m_iPort);
        m_oEngine->m_sDateHeaderName = "x-amz-date";
    }
    std::unique_ptr<RequestRecord> Request(DZRFHttpRequestType type, const char* bucket, const char* key)
    {
        auto record = std::make_unique<RequestRecord>(m_oOwner.context(), m_sHost);
        record->m_oParams.m_iRequestType = type;
        record->m_oParams.m_oFolderContext.m_pszBucketName = bucket;
        record->m_oParams.m_oFolderContext.m_pszAccessKeyId = "S3RVER";
        record->m_oParams.m_oFolderContext.m_pszSecretAccessKey = "S3RVER";
        record->m_oParams.m_pszKey = key;
        record->m_oParams.m_pfnErrorCodeCallback = RecordCode;
        return record;
    }

    int m_iPort = 0;
    std::string m_sHost;
    Owner m_oOwner;
    ScopedEngine m_oEngine{0};
};

TEST_F(S3rverPeer, ErrorBodyOfAMissingBucket)
{
    gLastCode.clear();
    auto record = Request(DZRF_HTTP_GET, "no-such-bucket", "k");
    m_oEngine->Perform(&record->m_oParams);
    EXPECT_EQ(gLastCode, "NoSuchBucket");
    EXPECT_EQ(record->m_iFinalStatus, 44107);  // a code the table does not know: the HTTP status decides
    EXPECT_EQ(record->m_iHttpStatus, 404);
    EXPECT_EQ(record->m_oDetails.m_sMessage, "The specified bucket does not exist");
    bool bucketName = false;
    for (const DZRFNameValue& extra : record->m_oDetails.m_vExtraDetails)
        bucketName |= extra.m_sName == "BucketName" && extra.m_sValue == "no-such-bucket";
    EXPECT_TRUE(bucketName);
}

TEST_F(S3rverPeer, ObjectRoundTripAndMissingKey)
{
    auto bucket = Request(DZRF_HTTP_PUT_NO_BODY, "engine-bucket", nullptr);
    m_oEngine->Perform(&bucket->m_oParams);
    ASSERT_EQ(bucket->m_iFinalStatus, 0);

    auto put = Request(DZRF_HTTP_PUT, "engine-bucket", "dir/object one");
    put->SetUpload("round trip body");
    m_oEngine->Perform(&put->m_oParams);
    ASSERT_EQ(put->m_iFinalStatus, 0);

    auto get = Request(DZRF_HTTP_GET, "engine-bucket", "dir/object one");
    m_oEngine->Perform(&get->m_oParams);
    EXPECT_EQ(get->m_iFinalStatus, 0);
    EXPECT_EQ(get->m_sBody, "round trip body");
    EXPECT_EQ(get->m_vProperties.at(0).m_llContentLength, 15);
    EXPECT_FALSE(get->m_vProperties.at(0).m_sETag.empty());

    auto missing = Request(DZRF_HTTP_GET, "engine-bucket", "nothing here");
    m_oEngine->Perform(&missing->m_oParams);
    EXPECT_EQ(gLastCode, "NoSuchKey");
    EXPECT_EQ(missing->m_iFinalStatus, 44137);  // the table knows this code
}

}  // namespace
