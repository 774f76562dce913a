// Data Lake listings on the loopback fake: the query pieces in their order, names with the file
// system in front, pages followed through the continuation header, bounded listings that hand
// back where to go on, and the account's file systems while root folders are listed.

#include "DataLakeTestSupport.h"

namespace dzrf_test {
namespace {

class DataLakeList : public DataLakeTest {};

TEST_F(DataLakeList, DirectoryListingAsksInOrderAndNamesWithTheFileSystem)
{
    m_fake.putFile("fs", "a/b/c", "123");
    m_fake.addDirectory("fs", "a/b/d");
    m_fake.putFile("fs", "a/b/d/deep", "x");
    auto object = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("a/b", files, folders, false, false, 100)) << object->GetLastErrorText();
    const auto gets = Requests("GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].path, "/fs");
    EXPECT_EQ(gets[0].query, "directory=a/b&maxresults=100&recursive=false&resource=filesystem");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sName, "fs/a/b/c");
    EXPECT_EQ(files[0].m_llSize, 3);
    EXPECT_GT(files[0].m_llModifiedTime, 0);
    EXPECT_FALSE(files[0].m_sETag.empty());
    EXPECT_NE(files[0].m_sETag.front(), '"');
    EXPECT_EQ(files[0].m_MetaDataMap["owner"], "$superuser");
    EXPECT_EQ(files[0].m_MetaDataMap["permissions"], "rw-r-----");
    EXPECT_EQ(folders, std::vector<std::string>{"fs/a/b/d"});

    files.clear();
    folders.clear();
    ASSERT_TRUE(object->GetRemoteFileList("", files, folders, true, false));
    EXPECT_EQ(Requests("GET").back().query, "directory=&recursive=true&resource=filesystem");
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(folders, (std::vector<std::string>{"fs/a", "fs/a/b", "fs/a/b/d"}));
}

TEST_F(DataLakeList, AnIsDirectoryMemberMakesAFolderWhateverItsValue)
{
    m_fake.setIntercept([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method != "GET")
            return std::nullopt;
        return FakeResponse{200,
                            {{"Content-Type", "application/json"}},
                            R"({"paths":[{"name":"d1","isDirectory":"false"},{"name":"d2","isDirectory":true},)"
                            R"({"name":"f","ETAG":"\"0x1\"","contentLength":7}]})"};
    });
    auto object = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("", files, folders, false, false)) << object->GetLastErrorText();
    EXPECT_EQ(folders, (std::vector<std::string>{"fs/d1", "fs/d2"}));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sETag, "0x1");
    EXPECT_EQ(files[0].m_llSize, 7);
}

TEST_F(DataLakeList, PagesFollowTheContinuationUntilTheServiceHasNoMore)
{
    for (int i = 0; i < 70; ++i)
        m_fake.putFile("fs", "d/f" + std::to_string(100 + i), "x");
    m_fake.setPageLimit(40);
    auto object = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("d", files, folders, false, false)) << object->GetLastErrorText();
    ASSERT_EQ(files.size(), 70u);
    EXPECT_EQ(files[69].m_sName, "fs/d/f169");
    const auto gets = Requests("GET");
    ASSERT_EQ(gets.size(), 2u);
    // The token's "+", "/" and "=" reach the service as they were given.
    EXPECT_EQ(gets[1].query, "continuation=next%2B/%3D40&directory=d&recursive=false&resource=filesystem");
    EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(DataLakeList, BoundedListingHandsBackWhereToGoOn)
{
    for (int i = 0; i < 7; ++i)
        m_fake.putFile("fs", "f" + std::to_string(i), "x");
    m_fake.setPageLimit(3);
    auto object = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    bool truncated = false;
    std::string marker;
    ASSERT_TRUE(object->GetCloudRemoteFileList("", true, files, folders, false, 5, truncated, marker));
    EXPECT_EQ(files.size(), 5u);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(marker, "next+/=5");
    const auto gets = Requests("GET");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].query, "directory=&maxresults=5&recursive=true&resource=filesystem");
    EXPECT_EQ(gets[1].query, "continuation=next%2B/%3D3&directory=&maxresults=2&recursive=true&resource=filesystem");

    // The rest, from the marker: the service has no more, so truncated and marker stay.
    files.clear();
    truncated = false;
    ASSERT_TRUE(object->GetCloudRemoteFileList("", true, files, folders, false, 5, truncated, marker));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].m_sName, "fs/f6");
    EXPECT_FALSE(truncated);
    EXPECT_EQ(marker, "next+/=5");
}

TEST_F(DataLakeList, FailedSecondPageStillHandsOverTheFirst)
{
    for (int i = 0; i < 5; ++i)
        m_fake.putFile("fs", "f" + std::to_string(i), "x");
    m_fake.setPageLimit(3);
    m_fake.setIntercept([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.query.starts_with("continuation="))
            return FakeResponse{500, {{"x-ms-error-code", "InternalError"}}, ""};
        return std::nullopt;
    });
    auto object = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    EXPECT_FALSE(object->GetRemoteFileList("", files, folders, false, false));
    EXPECT_EQ(files.size(), 3u);
    EXPECT_NE(object->GetLastErrorCode(), 0u);
}

TEST_F(DataLakeList, RootFolderListingNamesTheAccountsFileSystems)
{
    m_fake.addFileSystem("backups");
    auto object = Make();
    object->SetListRootFolders(true);
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("", files, folders, false, false)) << object->GetLastErrorText();
    const auto gets = Requests("GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].path, "/");
    EXPECT_EQ(gets[0].query, "resource=account");
    EXPECT_EQ(folders, (std::vector<std::string>{"backups", "fs"}));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].m_sName, "fs/backups");
}

}  // namespace
}  // namespace dzrf_test
