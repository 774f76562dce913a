// Azure listings and folders against the loopback fake: the query of each page, names on Blob
// and Files, root folders, slices over many pages, the marker check; shares made with quota and
// metadata, directories made and removed depth first.

#include "AzureTestSupport.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

FakeResponse Listing(const std::string& entries, const std::string& marker = "")
{
    return AzureResponse(200, {{"Content-Type", "application/xml"}},
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults>" + entries + "<NextMarker>" +
                             marker + "</NextMarker></EnumerationResults>");
}

std::string Blobs(int first, int count)
{
    std::string blobs = "<Blobs>";
    for (int i = first; i < first + count; ++i)
        blobs += "<Blob><Name>b" + std::to_string(i) + "</Name><Properties><Content-Length>1</Content-Length>"
                 "<BlobType>BlockBlob</BlobType></Properties></Blob>";
    return blobs + "</Blobs>";
}

class AzureList : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    std::unique_ptr<TestAzure> Make(bool files = false) { return MakeFakeAccountAzure(files, 1); }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAzure m_azure;
};

TEST_F(AzureList, BlobPagesNamesAndFoldersOnce)
{
    m_azure.https().on("GET", "/box", Sequence({
        Listing("<Blobs><Blob><Name>jobs/2024/x</Name><Properties><Content-Length>5</Content-Length>"
                "<Etag>\"0x1\"</Etag><AccessTier>Cool</AccessTier></Properties></Blob>"
                "<BlobPrefix><Name>jobs/2024/d/</Name></BlobPrefix></Blobs>",
                "m 1"),
        Listing("<Blobs><BlobPrefix><Name>jobs/2024/d/</Name></BlobPrefix><BlobPrefix><Name>jobs/2024/e/</Name>"
                "</BlobPrefix></Blobs>"),
    }));
    auto azure = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(azure->GetRemoteFileList("jobs/2024", files, folders, false, false, 10)) << azure->GetLastErrorText();
    const auto sent = m_azure.https().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].query, "comp=list&delimiter=/&maxresults=10&prefix=jobs/2024/&restype=container");
    EXPECT_EQ(sent[1].query, "comp=list&delimiter=/&marker=m%201&maxresults=10&prefix=jobs/2024/&restype=container");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sName, "box/jobs/2024/x");
    EXPECT_EQ(files[0].m_llSize, 5);
    EXPECT_EQ(files[0].m_sETag, "0x1");
    EXPECT_EQ(MapValue(files[0].m_MetaDataMap, "access-tier"), "Cool");
    EXPECT_EQ(folders, (std::vector<std::string>{"box/jobs/2024/d", "box/jobs/2024/e"}));
}

TEST_F(AzureList, SharesListOneDirectoryAtATimeAndTheSelectedSnapshot)
{
    m_azure.https().on("GET", "/box/d1", Listing("<Entries><File><Name>g</Name><Properties><Content-Length>3"
                                                 "</Content-Length></Properties></File><Directory><Name>h</Name>"
                                                 "</Directory></Entries>"));
    auto azure = Make(true);
    ASSERT_TRUE(azure->SetSnapshot("2026-01-01T00:00:00.0000000Z", ""));
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(azure->GetRemoteFileList("d1", files, folders, false, false)) << azure->GetLastErrorText();
    EXPECT_EQ(m_azure.https().requests()[0].query,
              "comp=list&restype=directory&sharesnapshot=2026-01-01T00:00:00.0000000Z");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sName, "box/d1/g");
    EXPECT_EQ(folders, (std::vector<std::string>{"box/d1/h"}));

    // Removing through a share listing would delete by names relative to the directory.
    unsigned long long count = 0;
    unsigned long long bytes = 0;
    EXPECT_FALSE(azure->GetRemoteFolderInfoAndDelete("d1", count, bytes, nullptr, true));
    EXPECT_EQ(azure->GetLastErrorCode(), 789u);
}

TEST_F(AzureList, RootFoldersAreBareNames)
{
    m_azure.https().on("GET", "/", Listing("<Containers><Container><Name>alpha</Name></Container>"
                                           "<Container><Name>beta</Name></Container></Containers>"));
    auto azure = Make();
    std::vector<std::string> roots;
    ASSERT_TRUE(azure->GetRootFolderList(roots)) << azure->GetLastErrorText();
    EXPECT_EQ(roots, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(m_azure.https().requests()[0].query, "comp=list");
}

TEST_F(AzureList, SlicesOverManyPagesAndFolderTotals)
{
    int page = 0;
    m_azure.https().on("GET", "/box", [&](const RecordedRequest&) {
        ++page;
        return Listing(Blobs(page * 5000, 5000), "next" + std::to_string(page));
    });
    auto azure = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    bool more = false;
    std::string marker;
    ASSERT_TRUE(azure->GetCloudRemoteFileList("", true, files, folders, false, 12000, more, marker));
    const auto sent = m_azure.https().requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].query, "comp=list&maxresults=5000&restype=container");
    EXPECT_EQ(sent[1].query, "comp=list&marker=next1&maxresults=5000&restype=container");
    EXPECT_EQ(sent[2].query, "comp=list&marker=next2&maxresults=2000&restype=container");
    EXPECT_TRUE(more);
    EXPECT_EQ(marker, "next3");
    EXPECT_EQ(files.size(), 15000u) << "the service's pages are not cut back";

    m_azure.https().on("GET", "/box", AzureResponse(200, {}, "<EnumerationResults><Blobs/><NextMarker>"
                                                                 "</NextMarker></EnumerationResults>"));
    unsigned long long count = 0;
    unsigned long long bytes = 0;
    ASSERT_TRUE(azure->GetRemoteFolderInfo("", count, bytes, nullptr));
    EXPECT_EQ(m_azure.https().requests().back().query, "comp=list&maxresults=5000&restype=container");
}

TEST_F(AzureList, SharesAreMadeWithQuotaAndMetadata)
{
    m_azure.https().on("HEAD", "/backups", AzureError(404, "ShareNotFound"));
    m_azure.https().on("PUT", "/backups", AzureResponse(201));
    auto azure = Make(true);
    DZRFInfo info;
    info.m_PropertyMap["share-quota"] = "100";
    info.m_MetaDataMap["backup-id"] = "7";
    ASSERT_TRUE(azure->CreateRootFolder("Backups", info)) << azure->GetLastErrorText();
    EXPECT_EQ(azure->GetRootFolder(), "backups");
    const auto put = m_azure.https().requests()[1];
    EXPECT_EQ(put.query, "restype=share");
    EXPECT_EQ(put.header("x-ms-share-quota"), "100");
    EXPECT_EQ(put.header("x-ms-meta-backup_id"), "7");
    EXPECT_EQ(m_azure.https().requestCount(), 2u) << "no access policy to apply";

    // A name that fails the rules: nothing is sent, and the caller learns why.
    m_azure.https().clearRequests();
    EXPECT_FALSE(azure->CreateRootFolder("a"));
    EXPECT_EQ(azure->GetLastErrorCode(), 44111u);
    EXPECT_EQ(m_azure.https().requestCount(), 0u);
}

TEST_F(AzureList, DirectoriesAreMadeAndRemovedDepthFirst)
{
    m_azure.https().on("PUT", "/box/dir", AzureError(409, "ResourceAlreadyExists"));
    auto azure = Make(true);
    ASSERT_TRUE(azure->CreateRemoteFolderWithInfo("dir", DZRFInfo())) << azure->GetLastErrorText();
    EXPECT_EQ(azure->GetLastErrorCode(), 0u);
    EXPECT_EQ(m_azure.https().requests()[0].query, "restype=directory");
    EXPECT_TRUE(m_azure.https().requests()[0].hasHeader("x-ms-file-attributes"));

    m_azure.https().on("GET", "/box/dir", Listing("<Entries><File><Name>y</Name></File><Directory><Name>d</Name>"
                                                  "</Directory></Entries>"));
    m_azure.https().on("GET", "/box/dir/d", Listing("<Entries><File><Name>x</Name></File></Entries>"));
    m_azure.https().onDefault([](const RecordedRequest&) { return AzureResponse(202); });
    m_azure.https().clearRequests();
    ASSERT_TRUE(azure->DeleteRemoteFolder("dir")) << azure->GetLastErrorText();
    std::vector<std::string> deletes;
    for (const RecordedRequest& r : m_azure.https().requests())
        if (r.method == "DELETE")
            deletes.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
    // A directory's files before its sub-directories, each directory after what it holds.
    EXPECT_EQ(deletes, (std::vector<std::string>{"/box/dir/y", "/box/dir/d/x", "/box/dir/d?restype=directory",
                                                 "/box/dir?restype=directory"}));

    m_azure.https().on("GET", "/box/gone", AzureError(404, "ResourceNotFound"));
    EXPECT_TRUE(azure->DeleteRemoteFolder("gone"));
    EXPECT_EQ(azure->GetLastErrorCode(), 0u);
}

// A share holds directories, not keys: a listing that names a directory without a name of its
// own (an empty name, or a path) would lead a walk back into the directory listed. The recursive
// listing, the folder totals and the folder delete end there with 44023 after one listing, and
// nothing is deleted.
TEST_F(AzureList, ShareWalksEndAtADirectoryWithoutANameOfItsOwn)
{
    for (const std::string name : {"", "d/dir"}) {
        SCOPED_TRACE("directory \"" + name + "\"");
        m_azure.https().on("GET", "/box/dir", Listing("<Entries><File><Name>y</Name></File><Directory><Name>" + name +
                                                      "</Name></Directory></Entries>"));
        m_azure.https().onDefault([](const RecordedRequest&) { return AzureResponse(202); });
        auto azure = Make(true);
        const std::function<bool()> walks[] = {
            [&] {
                std::vector<DZRFInfo> files;
                std::vector<std::string> folders;
                return azure->GetRemoteFileList("dir", files, folders, true, false);
            },
            [&] {
                unsigned long long count = 0;
                unsigned long long bytes = 0;
                return azure->GetRemoteFolderInfo("dir", count, bytes, nullptr);
            },
            [&] { return azure->DeleteRemoteFolder("dir"); },
        };
        for (const auto& walk : walks) {
            m_azure.https().clearRequests();
            EXPECT_FALSE(walk());
            EXPECT_EQ(azure->GetLastErrorCode(), 44023u) << azure->GetLastErrorText();
            const auto sent = m_azure.https().requests();
            ASSERT_EQ(sent.size(), 1u) << "one listing, no delete";
            EXPECT_EQ(sent[0].method, "GET");
        }
    }
}

}  // namespace
