// The REST base against s3rver, a real S3 peer on loopback, through the S3-style test backend:
// buckets, object round trips with metadata and ranges, copies, paged listings, folder deletion.

#include "RestTestBackend.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dzrf_test;

namespace {

// Runs whole storage operations against a live peer and checks most of them by asking the peer
// again afterwards. SetUp looks up the peer's port and skips the test when it is 0. Object builds
// an initialised backend for a bucket, Bucket also creates that bucket on the peer, and Put
// uploads a string from memory. Each test works under a bucket name of its own, so none depends on
// what another left behind.
class RestS3rverPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_iPort = PeerPort("s3rver");
        if (m_iPort == 0)
            GTEST_SKIP() << "s3rver runs only under ctest";
    }
    std::unique_ptr<RestTestBackend> Object(const std::string& bucket)
    {
        auto object = std::make_unique<RestTestBackend>("http://127.0.0.1:" + std::to_string(m_iPort) + "//S3RVER",
                                                        "S3RVER", bucket);
        EXPECT_TRUE(object->Init());
        return object;
    }
    // A new bucket for one test.
    std::unique_ptr<RestTestBackend> Bucket(const std::string& bucket)
    {
        auto object = Object(bucket);
        EXPECT_TRUE(object->CreateRootFolder(bucket)) << object->GetLastErrorText();
        return object;
    }
    bool Put(RestTestBackend& object, const std::string& name, const std::string& data)
    {
        std::string objectName = name;
        std::string etag;
        return object.SendRemoteFile(data.data(), "", 0, data.size(), objectName, "", 0, etag);
    }

    ScopedConfigStore m_oConfig{""};
    int m_iPort = 0;
};

TEST_F(RestS3rverPeer, BucketLifecycle)
{
    auto object = Object("");
    // Starts at a value the checks below never expect, so a call that succeeds without setting it
    // is caught. The answer is 2 while the bucket is missing and 1 while it exists.
    int status = -1;
    EXPECT_TRUE(object->GetRootFolderStatus("rest-lifecycle", status));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(object->CreateRootFolder("rest-lifecycle")) << object->GetLastErrorText();
    EXPECT_TRUE(object->GetRootFolderStatus("rest-lifecycle", status));
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(object->CreateRootFolder("rest-lifecycle"));
    EXPECT_EQ(object->GetLastErrorCode(), 975u);
    EXPECT_TRUE(object->CheckServerStatus());

    ASSERT_TRUE(Put(*object, "x", "data"));
    EXPECT_FALSE(object->DeleteRootFolder("rest-lifecycle")) << "not empty";
    EXPECT_TRUE(object->DeleteRemoteFile("x"));
    EXPECT_TRUE(object->DeleteRootFolder("rest-lifecycle")) << object->GetLastErrorText();
    EXPECT_TRUE(object->GetRootFolderStatus("rest-lifecycle", status));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(object->DeleteRootFolder("rest-lifecycle")) << "a missing bucket counts as deleted";
}

TEST_F(RestS3rverPeer, ObjectRoundTrip)
{
    auto object = Bucket("rest-objects");
    std::string data;
    // The pattern repeats every 23 bytes, so a read from a wrong offset shows: byte 70000 is 'l',
    // as 70000 % 23 is 11, while data sent from the start would open with 'a'.
    for (int i = 0; i < 100000; ++i)
        data += static_cast<char>('a' + i % 23);
    // Metadata reaches the upload through this member, not through an argument, so it is emptied
    // again after the call. The key comes back in lower case, as owner.
    object->m_MetaDataMap = {{"Owner", "bob"}};
    std::string name = "dir/object one";
    std::string etag;
    ASSERT_TRUE(object->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag));
    EXPECT_EQ(etag.size(), 32u);
    object->m_MetaDataMap.clear();

    DZRFInfo info;
    ASSERT_TRUE(object->GetRemoteFileInfo("dir/object one", info));
    EXPECT_EQ(info.m_sName, "rest-objects/dir/object one");
    EXPECT_EQ(info.m_llSize, 100000);
    EXPECT_EQ(info.m_sETag, etag);
    EXPECT_EQ(info.m_sContentType, "binary/octet-stream");
    EXPECT_EQ(info.m_MetaDataMap.at("owner"), "bob");
    EXPECT_GT(info.m_llModifiedTime, 0);

    std::vector<char> buffer(data.size());
    long long bytes = 0;
    ASSERT_TRUE(object->ReadRemoteFile("dir/object one", "", 0, buffer.data(), data.size(), bytes));
    EXPECT_EQ(std::string(buffer.data(), bytes), data);
    ASSERT_TRUE(object->ReadRemoteFile("dir/object one", "", 70000, buffer.data(), 1000, bytes));
    EXPECT_EQ(std::string(buffer.data(), bytes), data.substr(70000, 1000));
    EXPECT_EQ(object->m_llRangeObjectSize, 100000) << "learned from Content-Range";

    TempDir dir;
    // Given a file name, the read writes there and the buffer may be null. 99990 + 10 is exactly
    // the object's end, so the copy holds its last ten bytes.
    ASSERT_TRUE(object->ReadRemoteFile("dir/object one", dir.file("copy"), 99990, nullptr, 10, bytes));
    EXPECT_EQ(ReadWholeFile(dir.file("copy")), data.substr(99990));

    // The source carries its bucket and uses backslashes, which must count as slashes for
    // dir/object one to be found. The target is a name within the object's own bucket.
    ASSERT_TRUE(object->CopyRemoteFile("rest-objects\\dir\\object one", "copied", ""));
    ASSERT_TRUE(object->GetRemoteFileInfo("copied", info));
    EXPECT_EQ(info.m_llSize, 100000);

    EXPECT_TRUE(object->DeleteRemoteFile("copied"));
    EXPECT_FALSE(object->ReadRemoteFile("copied", "", 0, buffer.data(), 10, bytes));
    EXPECT_TRUE(object->IsItemNotFound(object->GetLastErrorCode())) << object->GetLastErrorCode();
    EXPECT_TRUE(object->DeleteRemoteFile("copied"));
    EXPECT_FALSE(object->GetRemoteFileInfo("copied", info));
}

TEST_F(RestS3rverPeer, PagedListingAndFolderDeletion)
{
    auto object = Bucket("rest-listing");
    for (int i = 0; i < 45; ++i)
        ASSERT_TRUE(Put(*object, "dir/f" + std::to_string(100 + i), "x"));
    ASSERT_TRUE(Put(*object, "dir/sub/a", "y"));
    ASSERT_TRUE(Put(*object, "other", "z"));

    // The 46 keys under dir then need five pages, four of 10 and one of 6, hence at least five
    // markers below.
    object->m_iMaxKeys = 10;
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    bool truncated = true;
    std::string marker;
    ASSERT_TRUE(object->GetCloudRemoteFileList("dir", true, files, folders, false, 0, truncated, marker));
    ASSERT_EQ(files.size(), 46u);
    EXPECT_EQ(files.front().m_sName, "rest-listing/dir/f100");
    EXPECT_EQ(files.back().m_sName, "rest-listing/dir/sub/a");
    EXPECT_GE(object->m_vListMarkers.size(), 5u);

    files.clear();
    // This listing stops at the first level: dir/sub/a is not among the files but shows as the
    // folder dir/sub.
    ASSERT_TRUE(object->GetRemoteFileList("dir", files, folders, false, false));
    EXPECT_EQ(files.size(), 45u);
    EXPECT_EQ(folders, (std::vector<std::string>{"rest-listing/dir/sub"}));

    EXPECT_TRUE(object->DeleteRemoteFolder("dir"));
    files.clear();
    folders.clear();
    // Listing the whole bucket checks both sides of the deletion: dir/sub/a went with the rest of
    // dir, and other, outside the folder, stayed.
    ASSERT_TRUE(object->GetCloudRemoteFileList("", true, files, folders, false, 0, truncated, marker));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sName, "rest-listing/other");
}

TEST_F(RestS3rverPeer, HeadersReplacedByACopyOntoItself)
{
    auto object = Bucket("rest-headers");
    ASSERT_TRUE(Put(*object, "obj", "content"));
    DZRFInfo info;
    info.m_MetaDataMap = {{"color", "red"}};
    info.m_StandardHeaderMap = {{"Cache-Control", "max-age=60"}};
    // Replaces headers and metadata but must keep the data: the size read back is still 7, the
    // length of "content".
    ASSERT_TRUE(object->SetRemoteFileInfo("obj", info)) << object->GetLastErrorText();
    DZRFInfo read;
    ASSERT_TRUE(object->GetRemoteFileInfo("obj", read));
    EXPECT_EQ(read.m_MetaDataMap.at("color"), "red");
    EXPECT_EQ(read.m_StandardHeaderMap.at("Cache-Control"), "max-age=60");
    EXPECT_EQ(read.m_llSize, 7);
}

}  // namespace
