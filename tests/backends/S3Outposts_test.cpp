// S3 on Outposts: bucket and access-point listings through the control API with their pages,
// and the access point chosen for the object's bucket.

#include "S3TestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dzrf_test;

namespace {


// The account id and the bucket behind an access point are scripted here (their requests are
// the S3 Control tests').
class OutpostsS3 : public TestS3 {
public:
    using TestS3::TestS3;
    bool GetAccountId(std::string& accountId) override
    {
        ++m_iAccountIdCalls;
        accountId = kOutpostsAccount;
        return true;
    }
    bool GetBucketByAccessPoint(std::string accessPoint, std::string& bucket) override
    {
        m_sAskedAccessPoint = accessPoint;
        if (!m_bAccessPointKnown) {
            SetErrorCode(44083, "no such access point");
            return false;
        }
        bucket = "real-bucket";
        return true;
    }
    int m_iAccountIdCalls = 0;
    bool m_bAccessPointKnown = true;
    std::string m_sAskedAccessPoint;
};

class S3Outposts : public ::testing::Test {
protected:
    void SetUp() override { ResetS3Caches(); }
    void TearDown() override { ResetS3Caches(); }
    std::unique_ptr<OutpostsS3> Make(const std::string& bucket, bool init = true)
    {
        auto s3 = std::make_unique<OutpostsS3>(2, std::string(kOutpostsHost) + "//AK", "secret", bucket, 3, 1);
        if (init)
            s3->Init();
        return s3;
    }
    std::vector<RecordedRequest> Control()
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& r : m_aws.https().requests())
            if (r.header("Host") == "s3-outposts.us-west-2.amazonaws.com")
                found.push_back(r);
        return found;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAws m_aws;
};

TEST_F(S3Outposts, AccessPointListPagesIntoOneVector)
{
    m_aws.https().on("GET", "/v20180820/accesspoint", [](const RecordedRequest& r) {
        if (r.query.find("nextToken=") == std::string::npos)
            return Xml(200, AccessPoints({"ap-one", "ap-two"}, "page/2+"));
        return Xml(200, AccessPoints({"ap-three"}));
    });
    auto s3 = Make("", false);
    ASSERT_TRUE(s3->Init());
    std::vector<DZRFInfo> records;
    ASSERT_TRUE(s3->GetOutpostsAccessPointList("data", records)) << s3->GetLastErrorText();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].m_sName, "ap-one");
    EXPECT_EQ(records[0].m_MetaDataMap.at("vpcid"), "vpc-1");
    EXPECT_EQ(records[0].m_MetaDataMap.at("networkorigin"), "Vpc");
    EXPECT_EQ(records[2].m_sName, "ap-three");
    const auto requests = Control();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "bucket=data");
    EXPECT_EQ(requests[1].query, "bucket=data&nextToken=page%2F2%2B");
    EXPECT_EQ(requests[0].header("x-amz-account-id"), kOutpostsAccount);
    EXPECT_EQ(requests[0].header("x-amz-outpost-id"), "op-01ab");
    EXPECT_EQ(requests[0].path, "/v20180820/accesspoint");

    // A NextToken handed back again ends the listing instead of asking for it forever.
    m_aws.https().on("GET", "/v20180820/accesspoint",
                     [](const RecordedRequest&) { return Xml(200, AccessPoints({"ap-one"}, "page/2+")); });
    m_aws.https().clearRequests();
    records.clear();
    EXPECT_FALSE(s3->GetOutpostsAccessPointList("data", records));
    EXPECT_EQ(s3->GetLastErrorCode(), 44023u);
    EXPECT_EQ(Control().size(), 2u);
}

TEST_F(S3Outposts, BucketList)
{
    m_aws.https().on("GET", "/v20180820/bucket",
                     Xml(200, "<ListRegionalBucketsResult><RegionalBucketList><RegionalBucket><Bucket>b1</Bucket>"
                              "<CreationDate>2024-01-02T03:04:05Z</CreationDate><OutpostId>op-01ab</OutpostId>"
                              "<BucketArn>arn:b1</BucketArn><PublicAccessBlockEnabled>true</PublicAccessBlockEnabled>"
                              "</RegionalBucket></RegionalBucketList></ListRegionalBucketsResult>"));
    auto s3 = Make("");
    std::vector<DZRFInfo> records;
    ASSERT_TRUE(s3->GetOutpostsBucketList(records)) << s3->GetLastErrorText();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_sName, "b1");
    EXPECT_EQ(records[0].m_llModifiedTime, 1704164645);
    EXPECT_EQ(records[0].m_MetaDataMap.at("outpostid"), "op-01ab");
    EXPECT_EQ(records[0].m_MetaDataMap.at("publicaccessblockenabled"), "true");
    EXPECT_EQ(Control().at(0).query, "");
}

TEST_F(S3Outposts, ListingsNeedAnOutpostsEndpoint)
{
    TestS3 plain(2, "s3.amazonaws.com//AK", "secret", "", 1, 1);
    std::vector<DZRFInfo> records;
    EXPECT_FALSE(plain.GetOutpostsBucketList(records));
    EXPECT_EQ(plain.GetLastErrorCode(), 789u);
    EXPECT_EQ(plain.GetLastErrorText(), "Get bucket list is only supported for S3 on Outposts with s3-outposts URI");
    EXPECT_FALSE(plain.GetOutpostsAccessPointList("b", records));
    EXPECT_EQ(plain.GetLastErrorText(),
              "Get access point list on Outposts is only supported for S3 on Outposts with s3-outposts URI");
}

TEST_F(S3Outposts, InitAddressesTheBucketThroughItsFirstAccessPoint)
{
    m_aws.https().on("GET", "/v20180820/accesspoint", Xml(200, AccessPoints({"first", "second"})));
    auto s3 = Make("data");
    EXPECT_EQ(s3->GetOutpostsAccessPointName(), std::string("first-") + kOutpostsAccount);
    EXPECT_STREQ(s3->RequestBucket(), (std::string("first-") + kOutpostsAccount).c_str());
    EXPECT_EQ(Control().size(), 1u);

    auto second = Make("data");
    EXPECT_EQ(second->GetOutpostsAccessPointName(), std::string("first-") + kOutpostsAccount);
    EXPECT_EQ(Control().size(), 1u) << "the access point is cached per account and bucket";
}

TEST_F(S3Outposts, NamesThatAreAccessPointsAlready)
{
    const std::string named = std::string("my-ap-") + kOutpostsAccount;
    auto s3 = Make(named);
    EXPECT_EQ(s3->GetOutpostsAccessPointName(), named);
    EXPECT_EQ(Control().size(), 0u);

    // The control API refuses to list access points of an access point (InvalidRequest).
    m_aws.https().on("GET", "/v20180820/accesspoint",
                     Xml(400, "<Error><Code>InvalidRequest</Code><Message>not a bucket</Message></Error>"));
    auto configured = Make("my-ap");
    EXPECT_EQ(configured->m_sAskedAccessPoint, "my-ap");
    EXPECT_EQ(configured->GetOutpostsAccessPointName(), std::string("my-ap-") + kOutpostsAccount);
}

TEST_F(S3Outposts, BucketWithoutAccessPoint)
{
    m_aws.https().on("GET", "/v20180820/accesspoint", Xml(200, AccessPoints({})));
    LogCapture log;
    auto s3 = Make("");
    std::string accessPoint;
    EXPECT_FALSE(s3->GetOutpostsAccessPoint("lonely", accessPoint));
    EXPECT_EQ(s3->GetLastErrorCode(), 44083u);
    EXPECT_EQ(s3->GetLastErrorText(), "No access point for bucket lonely");
    EXPECT_EQ(log.matching("GetOutpostsAccessPoint() - Failed to get access point for lonely, error: No access point "
                           "for bucket lonely")
                  .size(),
              1u);

    auto fileMode = std::make_unique<OutpostsS3>(2, std::string(kOutpostsHost) + "//AK", "secret", "lonely", 3, 1);
    fileMode->SetCloudFileMode(true);
    EXPECT_FALSE(fileMode->Init());
    auto plainMode = Make("lonely", false);
    EXPECT_TRUE(plainMode->Init());
}

}  // namespace
