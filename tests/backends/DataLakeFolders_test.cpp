// Data Lake file systems, directories and path information on the loopback fake, and copies
// between spellings of a path.

#include "DataLakeTestSupport.h"

#include "support/FakeServiceReplies.h"
#include "support/StoredFiles.h"

namespace dzrf_test {
namespace {

class DataLakeFolders : public DataLakeTest {};

TEST_F(DataLakeFolders, StatusOfAFileSystemLeavesItTheRootFolder)
{
    auto object = Make();
    int status = 0;
    ASSERT_TRUE(object->GetRootFolderStatus("absent", status)) << object->GetLastErrorText();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(object->GetRootFolder(), "absent");
    ASSERT_TRUE(object->GetRootFolderStatus("fs", status));
    EXPECT_EQ(status, 1);
    const auto heads = Requests("HEAD");
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[1].path, "/fs");
    EXPECT_EQ(heads[1].query, "resource=filesystem");
}

TEST_F(DataLakeFolders, AFileSystemThatExistsIsNotCreatedAgain)
{
    auto object = Make();
    EXPECT_FALSE(object->CreateRootFolder("fs"));
    EXPECT_EQ(object->GetLastErrorCode(), 975u);
    EXPECT_EQ(object->GetLastErrorString(), "CreateRootFolder() failed, RootFolder already exists");
    EXPECT_TRUE(Requests("PUT").empty());
}

TEST_F(DataLakeFolders, NewFileSystemCarriesItsPropertiesHeaderOnlyWhenThereIsOne)
{
    auto object = Make();
    DZRFInfo info;
    info.m_MetaDataMap["x-ms-properties"] = "a=dmFsdWU=";
    object->CreateRootFolder("newfs", info);
    EXPECT_TRUE(m_fake.hasFileSystem("newfs"));
    EXPECT_EQ(m_fake.fileSystemProperties("newfs"), "a=dmFsdWU=");
    EXPECT_EQ(object->GetRootFolder(), "newfs");

    info.m_MetaDataMap["x-ms-properties"] = "";
    object->CreateRootFolder("plainfs", info);
    const auto puts = Requests("PUT");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[1].path, "/plainfs");
    EXPECT_EQ(puts[1].query, "resource=filesystem");
    EXPECT_FALSE(puts[1].hasHeader("x-ms-properties"));

    info.m_MetaDataMap["x-ms-properties"] = "a=b\r\nx-ms-evil: 1";
    EXPECT_FALSE(object->CreateRootFolder("evilfs", info));
    EXPECT_FALSE(m_fake.hasFileSystem("evilfs"));
}

TEST_F(DataLakeFolders, EmptyPathEmptiesTheFileSystemThenDeletesIt)
{
    m_fake.addFileSystem("empty");
    auto object = Make("empty");
    ASSERT_TRUE(object->DeleteRemoteFolder("")) << object->GetLastErrorText();
    EXPECT_FALSE(m_fake.hasFileSystem("empty"));

    m_fake.putFile("fs", "a", "1");
    m_fake.putFile("fs", "b", "2");
    m_fake.putFile("fs", "c", "3");
    m_fake.putFile("fs", "dir/d", "4");
    m_fake.setIntercept([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "DELETE" && request.path == "/fs/b")
            return JsonReply(403, {{"error", {{"code", "AuthorizationFailure"}, {"message", "refused"}}}});
        return std::nullopt;
    });
    auto full = Make("fs");
    EXPECT_FALSE(full->DeleteRemoteFolder(""));
    EXPECT_EQ(full->GetLastErrorCode(), 44136u);
    EXPECT_TRUE(m_fake.hasFileSystem("fs"));
    EXPECT_EQ(m_fake.paths("fs"), std::vector<std::string>{"b"});
}

// The service removes a limited number of paths per request and says by a continuation that
// there is more: the delete goes on with it until the directory itself is gone.
TEST_F(DataLakeFolders, ARecursiveDeleteFollowsItsContinuationsToTheEnd)
{
    for (const char* name : {"dir/a", "dir/b", "dir/sub/c", "dir/sub/d", "dir/sub/deeper/e"})
        m_fake.putFile("fs", name, "x");
    m_fake.putFile("fs", "kept", "k");
    m_fake.setDeleteLimit(2);
    auto object = Make();
    ASSERT_TRUE(object->DeleteRemoteFolder("dir")) << object->GetLastErrorText();
    EXPECT_EQ(m_fake.paths("fs"), std::vector<std::string>{"kept"});
    const auto deletes = Requests("DELETE");
    ASSERT_EQ(deletes.size(), 4u) << "seven paths below the directory, two a request, then the directory";
    EXPECT_EQ(deletes[0].query, "recursive=true");
    for (size_t i = 1; i < deletes.size(); ++i)
        EXPECT_EQ(deletes[i].query, "recursive=true&continuation=delete%2B/%3D" + std::to_string(i));
}

TEST_F(DataLakeFolders, ARecursiveDeleteWhoseContinuationComesAgainFails)
{
    m_fake.putFile("fs", "dir/a", "x");
    m_fake.setIntercept([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "DELETE")
            return FakeResponse{200, {{"x-ms-continuation", "again"}}, ""};
        return std::nullopt;
    });
    auto object = Make();
    EXPECT_FALSE(object->DeleteRemoteFolder("dir"));
    EXPECT_EQ(object->GetLastErrorCode(), 44023u);
    EXPECT_EQ(Requests("DELETE").size(), 2u);
}

// A hierarchical namespace takes a run of "/" as one separator and paths as written; it names
// file systems in lower case, which it may match another spelling to, and warns against names
// that end in a dot, which it may drop. A copy between spellings of one path has nothing to do;
// between spellings the service may fold, it is refused; between names that differ in case, it
// copies.
TEST_F(DataLakeFolders, ACopyBetweenSpellingsOfAPathLeavesTheFile)
{
    // Without a root folder of its own, the object takes the file system each name begins with.
    auto lake = Make("");
    lake->SetUserWriteFolder(m_work.path());
    const auto snapshot = [this]() {
        std::string state;
        for (const std::string& path : m_fake.paths("fs"))
            state += path + " " + Md5Hex(m_fake.content("fs", path)) + "\n";
        return state;
    };
    CheckCopiesBetweenSpellings(*lake, "fs/d/f",
                                {{"fs/d//f", "fs/d/f", SpellingCopy::NothingToDo},
                                 {"fs/d/f", "fs//d/f", SpellingCopy::NothingToDo},
                                 {"fs/d/f", "fs/d/f.", SpellingCopy::Refused, "the dots that end a name"},
                                 {"fs/d/f", "fs/d../f", SpellingCopy::Refused, "the dots that end a name"},
                                 {"fs/d/f", "FS/d/f", SpellingCopy::Refused, "the case of letters"},
                                 {"fs/d/f", "FS/d/f.", SpellingCopy::Refused,
                                  "the case of letters, which the service may be set to ignore and in the dots"},
                                 {"fs/d/f", "fs/d/F", SpellingCopy::Copied}},
                                snapshot, 1);
}

TEST_F(DataLakeFolders, RangedReadsIntoABufferOrALocalFile)
{
    m_fake.putFile("fs", "dir/f", "0123456789");
    auto object = Make();
    char buffer[8] = {};
    long long bytesRead = 0;
    ASSERT_TRUE(object->ReadRemoteFile("dir/f", "", 2, buffer, 4, bytesRead)) << object->GetLastErrorText();
    EXPECT_EQ(bytesRead, 4);
    EXPECT_EQ(std::string(buffer, 4), "2345");

    // Length 0 reads the rest of the file from the offset.
    const std::string local = m_work.file("copy");
    ASSERT_TRUE(object->ReadRemoteFile("dir/f", local, 7, nullptr, 0, bytesRead)) << object->GetLastErrorText();
    EXPECT_EQ(bytesRead, 3);
    EXPECT_EQ(ReadWholeFile(local), "789");
    const auto gets = Requests("GET");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].header("Range"), "bytes=2-5");
    EXPECT_EQ(gets[1].header("Range"), "bytes=7-");

    EXPECT_FALSE(object->ReadRemoteFile("dir/f", m_work.file("no/such/folder"), 0, nullptr, 4, bytesRead));
    EXPECT_EQ(object->GetLastErrorCode(), 44112u);
    EXPECT_EQ(Requests("GET").size(), 2u);
}

TEST_F(DataLakeFolders, PathInformationKeepsTheServiceHeadersAsMetadata)
{
    m_fake.putFile("fs", "dir/f", "0123456789");
    auto object = Make();
    DZRFInfo file;
    ASSERT_TRUE(object->GetRemoteFileInfo("dir/f", file)) << object->GetLastErrorText();
    EXPECT_EQ(file.m_sName, "fs/dir/f");
    EXPECT_EQ(file.m_llSize, 10);
    EXPECT_EQ(file.m_MetaDataMap["x-ms-resource-type"], "file");
    EXPECT_EQ(file.m_MetaDataMap.count("x-ms-version"), 0u);
    EXPECT_GT(file.m_llModifiedTime, 0);

    DZRFInfo directory;
    ASSERT_TRUE(object->GetRemoteFileInfo("dir", directory));
    EXPECT_EQ(directory.m_MetaDataMap["x-ms-resource-type"], "directory");

    DZRFInfo fileSystem;
    ASSERT_TRUE(object->GetRemoteFileInfo("", fileSystem));
    EXPECT_EQ(fileSystem.m_sName, "fs");
    EXPECT_EQ(fileSystem.m_MetaDataMap["x-ms-namespace-enabled"], "true");
    EXPECT_EQ(Requests("HEAD").back().query, "resource=filesystem");
}

TEST_F(DataLakeFolders, FolderInformationCountsTheFilesAtEveryDepth)
{
    m_fake.putFile("fs", "top/a", std::string(10, 'a'));
    m_fake.putFile("fs", "top/b", std::string(20, 'b'));
    m_fake.putFile("fs", "top/sub/c", std::string(5, 'c'));
    m_fake.putFile("fs", "other", "x");
    auto object = Make();
    unsigned long long count = 0;
    unsigned long long size = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFolderInfo("top", count, size, &names)) << object->GetLastErrorText();
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(size, 35u);
    EXPECT_EQ(names, (std::vector<std::string>{"top/a", "top/b", "top/sub/c"}));
}

}  // namespace
}  // namespace dzrf_test
