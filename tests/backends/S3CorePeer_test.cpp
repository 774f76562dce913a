// The S3 backend against s3rver, which checks signature version 2: objects written, read back
// and removed through the S3 send road, and a wrong secret refused.

#include "S3TestSupport.h"

#include "support/Peers.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dzrf_test;

namespace {

// Runs the S3 store against a live peer process, so these tests need its port before anything
// else. SetUp fetches the port and skips the test without one, and Make builds a store from that
// port, a bucket name and a secret. Each test then creates a bucket of its own, works in it and
// removes it at the end.
class S3CorePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_iPort = PeerPort("s3rver");
        // GTEST_SKIP returns from SetUp, and the test body is then not run, so Make is not reached
        // with port 0.
        if (m_iPort == 0)
            GTEST_SKIP() << "s3rver runs only under ctest";
        ResetS3Caches();
    }
    std::unique_ptr<TestS3> Make(const std::string& bucket, const std::string& secret = "S3RVER")
    {
        // Type 15 is an S3-compatible service that is neither probed nor signed with V4.
        auto s3 = std::make_unique<TestS3>(15, "http://127.0.0.1:" + std::to_string(m_iPort) + "//S3RVER", secret,
                                           bucket, 1, 1);
        // ASSERT_TRUE needs a function that returns void, so a failed Init is recorded here and
        // the test still goes on with the object.
        EXPECT_TRUE(s3->Init()) << s3->GetLastErrorText();
        return s3;
    }

    ScopedConfigStore m_oConfig{""};
    int m_iPort = 0;
};

TEST_F(S3CorePeer, PutGetDeleteWithSignatureV2)
{
    auto s3 = Make("s3core-basic");
    ASSERT_EQ(s3->GetHashType(), 1);
    ASSERT_EQ(s3->GetUriStyle(), 1);
    ASSERT_TRUE(s3->CreateRootFolder("s3core-basic")) << s3->GetLastErrorText();

    const std::string data = "hello from the S3 backend";
    std::string name = "dir/hello.txt";
    std::string etag;
    ASSERT_TRUE(s3->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag)) << s3->GetLastErrorText();
    EXPECT_FALSE(etag.empty());

    char buffer[64] = {};
    long long read = 0;
    ASSERT_TRUE(s3->ReadRemoteFile("dir/hello.txt", "", 0, buffer, sizeof buffer, read)) << s3->GetLastErrorText();
    // The text is cut by the reported count, 25 bytes here, so a wrong count fails even though the
    // buffer is zero-filled.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(read)), data);

    DZRFInfo info;
    ASSERT_TRUE(s3->GetRemoteFileInfo("dir/hello.txt", info));
    EXPECT_EQ(info.m_llSize, static_cast<long long>(data.size()));

    EXPECT_TRUE(s3->DeleteRemoteFile("dir/hello.txt")) << s3->GetLastErrorText();
    EXPECT_FALSE(s3->GetRemoteFileInfo("dir/hello.txt", info));
    EXPECT_TRUE(s3->DeleteRemoteFile("dir/hello.txt")) << "a missing object counts as deleted";
    // S3 refuses to remove a bucket that still holds objects, so the file has to go first.
    EXPECT_TRUE(s3->DeleteRootFolder("s3core-basic")) << s3->GetLastErrorText();
}

TEST_F(S3CorePeer, WrongSecretIsRefused)
{
    auto good = Make("s3core-refused");
    // The right secret creates the bucket, which leaves the wrong secret as the only difference
    // when the send fails.
    ASSERT_TRUE(good->CreateRootFolder("s3core-refused")) << good->GetLastErrorText();
    auto bad = Make("s3core-refused", "WRONG");
    const std::string data = "x";
    std::string name = "x";
    std::string etag;
    EXPECT_FALSE(bad->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag));
    EXPECT_EQ(bad->GetLastErrorCode(), 44095u) << bad->GetLastErrorText();
    EXPECT_TRUE(good->DeleteRootFolder("s3core-refused")) << good->GetLastErrorText();
}

}  // namespace
