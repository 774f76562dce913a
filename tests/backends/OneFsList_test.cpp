// OneFS listings: pages with resume tokens, names under the root folder or as the cluster gives
// them, the shares as root folders, a counted listing the caller continues, and folder totals by
// space usage or by a recursive listing.

#include "backends/OneFsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dzrf_test;

namespace {

std::vector<std::string> ListQueries(const std::vector<RecordedRequest>& requests)
{
    std::vector<std::string> queries;
    for (const RecordedRequest& request : requests)
        if (request.method == "GET" && request.path.starts_with("/namespace/ifs"))
            queries.push_back(request.query);
    return queries;
}

std::vector<std::string> Names(const std::vector<DZRFInfo>& files)
{
    std::vector<std::string> names;
    for (const DZRFInfo& file : files)
        names.push_back(file.m_sName);
    return names;
}

class OneFsList : public OneFsTest {
protected:
    void Fill(int files, const std::string& folder = "/ifs/data/f")
    {
        for (int i = 0; i < files; ++i)
            m_fake.putFile(folder + "/file" + std::to_string(100 + i), std::string(static_cast<size_t>(i), 'x'));
    }
};

TEST_F(OneFsList, EveryPageIsAskedUntilTheLast)
{
    Fill(25);
    m_fake.makeDirectory("/ifs/data/f/sub");
    auto onefs = Make();
    m_fake.clearRequests();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(onefs->GetRemoteFileList("f", files, folders, false, false, 10)) << onefs->GetLastErrorText();
    EXPECT_EQ(files.size(), 25u);
    EXPECT_EQ(files.front().m_sName, "data/f/file100");
    EXPECT_EQ(files[7].m_llSize, 7);
    EXPECT_EQ(folders, std::vector<std::string>{"data/f/sub"});
    EXPECT_EQ(ListQueries(m_fake.requests()),
              (std::vector<std::string>{"query&detail=size,type&limit=10&max-depth=0",
                                        "query&detail=size,type&limit=10&max-depth=0&resume=r10",
                                        "query&detail=size,type&limit=10&max-depth=0&resume=r20"}));

    // Five arguments: the page size; flat: every depth, names as the cluster gives them.
    m_fake.putFile("/ifs/data/f/sub/deep", "d");
    m_fake.clearRequests();
    files.clear();
    folders.clear();
    ASSERT_TRUE(onefs->GetRemoteFileList("f", files, folders, true, true));
    EXPECT_EQ(ListQueries(m_fake.requests()), std::vector<std::string>{"query&detail=yes&limit=5000&max-depth=-1"});
    EXPECT_EQ(files.size(), 26u);
    const std::vector<std::string> names = Names(files);
    EXPECT_NE(std::find(names.begin(), names.end(), "sub/deep"), names.end());
    EXPECT_EQ(folders, std::vector<std::string>{"sub"});

    // The root folder's own listing names its entries once below it.
    files.clear();
    folders.clear();
    ASSERT_TRUE(onefs->GetRemoteFileList("", files, folders, false, false));
    EXPECT_EQ(folders, std::vector<std::string>{"data/f"});
}

TEST_F(OneFsList, RootFoldersAreTheShares)
{
    m_fake.addShare("archive", "/ifs/archive");
    auto onefs = Make();
    onefs->SetListRootFolders(true);
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(onefs->GetRemoteFileList("", files, folders, false, false)) << onefs->GetLastErrorText();
    onefs->SetListRootFolders(false);
    EXPECT_EQ(folders, (std::vector<std::string>{"archive", "data"}));
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(m_fake.requests().back().path, "/platform/1/protocols/smb/shares");
}

TEST_F(OneFsList, ACountedListingHandsTheCallerAResumeToken)
{
    Fill(12);
    auto onefs = Make();
    m_fake.clearRequests();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    bool truncated = false;
    std::string marker;
    ASSERT_TRUE(onefs->GetCloudRemoteFileList("f", false, files, folders, false, 7, truncated, marker));
    EXPECT_EQ(files.size(), 7u);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(marker, "r7");
    EXPECT_EQ(ListQueries(m_fake.requests()), std::vector<std::string>{"query&detail=size,type&limit=7&max-depth=0"});

    files.clear();
    truncated = false;
    ASSERT_TRUE(onefs->GetCloudRemoteFileList("f", false, files, folders, false, 7, truncated, marker));
    EXPECT_EQ(files.size(), 5u);
    EXPECT_FALSE(truncated) << "the last page";
    EXPECT_EQ(files.back().m_sName, "data/f/file111");
    EXPECT_EQ(ListQueries(m_fake.requests()).back(), "query&detail=size,type&limit=7&max-depth=0&resume=r7");
}

TEST_F(OneFsList, ARetriedPageListsItsEntriesOnce)
{
    Fill(3);
    auto onefs = Make();
    onefs->SetMaxRetry(2);
    int failures = 1;
    m_fake.setHook([&failures](const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
        if (request.query.starts_with("query") && failures-- > 0) {
            FakeResponse cut = serve();
            cut.dropAfter = cut.body.size() / 2;
            return cut;
        }
        return serve();
    });
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(onefs->GetRemoteFileList("f", files, folders, false, false)) << onefs->GetLastErrorText();
    EXPECT_EQ(files.size(), 3u);
}

TEST_F(OneFsList, FolderTotalsBySpaceUsageOrByAListing)
{
    Fill(25);
    m_fake.putFile("/ifs/data/f/sub/deep", std::string(10000, 'd'));
    auto onefs = Make();
    onefs->m_ullListPageSize = 10;
    unsigned long long count = 0;
    unsigned long long size = 0;
    unsigned long long logical = 0;
    unsigned long long physical = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(onefs->GetFolderSpaceUsage("f", count, size, logical, physical, &names)) << onefs->GetLastErrorText();
    const unsigned long long expectedSize = 300 + 10000;  // 0 + 1 + ... + 24, and the deep file
    EXPECT_EQ(count, 26u);
    EXPECT_EQ(size, expectedSize);
    EXPECT_EQ(logical, expectedSize);
    EXPECT_EQ(physical, 24u * 8192 + 16384) << "every page added up";
    EXPECT_EQ(names.size(), 26u);

    names.clear();
    ASSERT_TRUE(onefs->GetRemoteFolderInfo("f", count, size, &names));
    EXPECT_EQ(count, 26u);
    EXPECT_EQ(size, expectedSize);

    // Refused outright, or after its first page: the listing counts from zero.
    for (const bool afterFirstPage : {false, true}) {
        SCOPED_TRACE(afterFirstPage ? "refused on the second page" : "refused");
        int pages = 0;
        m_fake.setHook([&](const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
            if (request.query.starts_with("space_usage") && (!afterFirstPage || pages++ > 0))
                return FakeOneFs::Error(400, "AEC_BAD_REQUEST", "space_usage is not supported");
            return serve();
        });
        names.clear();
        count = 99;
        ASSERT_TRUE(onefs->GetRemoteFolderInfo("f", count, size, &names)) << onefs->GetLastErrorText();
        EXPECT_EQ(count, 26u);
        EXPECT_EQ(size, expectedSize);
        EXPECT_EQ(names.size(), 26u) << "no name of the failed pass stays";
    }
}

// A name with a blank or a "%" is stored encoded once; every listing hands back the name the
// host wrote, and that name reads and removes the file.
TEST_F(OneFsList, ListedNamesAreTheNamesTheHostWrote)
{
    auto onefs = Make();
    const std::vector<std::string> written = {"dir/50%.bin", "dir/a b.bin"};
    for (std::string name : written) {
        std::string etag;
        ASSERT_TRUE(onefs->SendRemoteFile(name.data(), "", 0, name.size(), name, "", 0, etag))
            << onefs->GetLastErrorText();
    }
    ASSERT_TRUE(m_fake.exists("/ifs/data/dir/a%20b.bin")) << "stored in the once-encoded form";

    std::vector<DZRFInfo> flatFiles;
    std::vector<std::string> folders;
    ASSERT_TRUE(onefs->GetRemoteFileList("", flatFiles, folders, true, false)) << onefs->GetLastErrorText();
    EXPECT_EQ(Names(flatFiles), (std::vector<std::string>{"dir/50%.bin", "dir/a b.bin"}));
    unsigned long long count = 0;
    unsigned long long size = 0;
    std::vector<std::string> totalled;
    ASSERT_TRUE(onefs->GetRemoteFolderInfo("dir", count, size, &totalled)) << onefs->GetLastErrorText();
    EXPECT_EQ(totalled, (std::vector<std::string>{"50%.bin", "a b.bin"}));

    std::vector<DZRFInfo> files;
    bool truncated = false;
    std::string marker;
    ASSERT_TRUE(onefs->GetCloudRemoteFileList("dir", false, files, folders, false, 0, truncated, marker));
    ASSERT_EQ(Names(files), (std::vector<std::string>{"data/dir/50%.bin", "data/dir/a b.bin"}));
    for (const DZRFInfo& file : files) {
        const std::string name = file.m_sName.substr(std::string(kShare).size() + 1);
        SCOPED_TRACE(name);
        std::string back(name.size(), '\0');
        long long read = 0;
        ASSERT_TRUE(onefs->ReadRemoteFile(name, "", 0, back.data(), back.size(), read)) << onefs->GetLastErrorText();
        EXPECT_EQ(back, name);
        ASSERT_TRUE(onefs->DeleteRemoteFile(name)) << onefs->GetLastErrorText();
    }
    EXPECT_EQ(m_fake.paths("/ifs/data/dir"), std::vector<std::string>{}) << "every file removed";
}

}  // namespace
