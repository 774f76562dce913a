// WebHDFS file-system operations on the loopback file system of an unsecured cluster: files
// sent, read and described, directories and root folders, listings, capacity and the server check.

#include "backends/WebHdfsTestSupport.h"
#include "support/StoredFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dzrf_test;

namespace {

using Node = FakeWebHdfs::Node;

class WebHdfsFiles : public WebHdfsTest {
protected:
    // The requests of one operation, without the probe that classifies the server.
    std::vector<RecordedRequest> Sent()
    {
        std::vector<RecordedRequest> sent;
        for (const RecordedRequest& request : m_fake.requests())
            if (request.query != "op=GETCONTENTSUMMARY")
                sent.push_back(request);
        m_fake.clearRequests();
        return sent;
    }
};

TEST_F(WebHdfsFiles, FilesGoToTheDataNodeAndComeBackInRanges)
{
    auto hdfs = Make();
    std::map<std::string, std::string> metadata = {{"permission", "750"}, {"replication", "2"}};
    hdfs->SetMetaDataMap(metadata);
    const std::string data = Pattern(1000, 1);
    std::string name = "dir/a b.bin";
    std::string etag = "stale";
    ASSERT_TRUE(hdfs->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag)) << hdfs->GetLastErrorText();
    EXPECT_EQ(etag, "");
    EXPECT_EQ(hdfs->m_llTotalWriteBytes, 1000);
    std::vector<RecordedRequest> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].path, "/webhdfs/v1/backup/dir/a%20b.bin");
    EXPECT_EQ(sent[0].query, "op=CREATE&overwrite=true&permission=750&replication=2");
    EXPECT_EQ(sent[0].body, "") << "the name node gets no data";
    EXPECT_EQ(sent[1].body, data) << "the data go to the data node it names";
    const auto stored = m_fake.entry("backup/dir/a b.bin");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, data);
    EXPECT_EQ(stored->permission, "750");
    EXPECT_EQ(stored->replication, "2");

    // A range is the operation's offset and length; the reply is the slice, with no Range header.
    std::string got(100, '\0');
    long long count = -1;
    ASSERT_TRUE(hdfs->ReadRemoteFile(name, "", 300, got.data(), 100, count)) << hdfs->GetLastErrorText();
    EXPECT_EQ(count, 100);
    EXPECT_EQ(got, data.substr(300, 100));
    EXPECT_EQ(hdfs->m_llTotalReadBytes, 100);
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].query, "op=OPEN&offset=300&length=100");
    EXPECT_FALSE(sent[0].hasHeader("Range"));
    EXPECT_FALSE(sent[1].hasHeader("Range"));

    // Into a local file.
    const std::string local = m_work.file("read.bin");
    ASSERT_TRUE(hdfs->ReadRemoteFile(name, local, 0, nullptr, 1000, count)) << hdfs->GetLastErrorText();
    EXPECT_EQ(count, 1000);
    EXPECT_TRUE(ReadWholeFile(local) == data);
    std::filesystem::remove(local);
    Sent();

    // A length of 0 asks only whether the file is there.
    ASSERT_TRUE(hdfs->ReadRemoteFile(name, "", 0, nullptr, 0, count));
    EXPECT_EQ(count, 0);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, "op=GETFILESTATUS");
    EXPECT_FALSE(hdfs->ReadRemoteFile("dir/none.bin", "", 0, nullptr, 0, count));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44107u);
    Sent();

    // Without permission and replication in the metadata, only overwrite.
    std::map<std::string, std::string> none;
    hdfs->SetMetaDataMap(none);
    ASSERT_TRUE(hdfs->SendRemoteFile(data.data(), "", 0, 10, name, "", 0, etag));
    EXPECT_EQ(Sent().at(0).query, "op=CREATE&overwrite=true");
    EXPECT_EQ(m_fake.entry("backup/dir/a b.bin")->data, data.substr(0, 10));
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
}

TEST_F(WebHdfsFiles, LocalFilesThatCannotBeOpenedFailBeforeSending)
{
    auto hdfs = Make();
    std::string name = "x";
    std::string etag;
    EXPECT_FALSE(hdfs->SendRemoteFile(nullptr, m_work.file("missing"), 0, 10, name, "", 0, etag));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44112u);
    long long count = 0;
    EXPECT_FALSE(hdfs->ReadRemoteFile(name, m_work.file("no/such/folder/file"), 0, nullptr, 10, count));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44112u);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(WebHdfsFiles, InformationOfAFile)
{
    auto hdfs = Make();
    m_fake.putFile("backup/f.bin", "12345");
    DZRFInfo info;
    ASSERT_TRUE(hdfs->GetRemoteFileInfo("f.bin", info)) << hdfs->GetLastErrorText();
    EXPECT_EQ(info.m_sName, "backup/f.bin");
    EXPECT_EQ(info.m_llSize, 5);
    EXPECT_EQ(info.m_llModifiedTime, 1700000000);
    const auto& values = info.m_MetaDataMap;
    EXPECT_EQ(values.at("owner"), "hdfsuser");
    EXPECT_EQ(values.at("permission"), "644");
    EXPECT_EQ(values.at("type"), "FILE");
    EXPECT_FALSE(hdfs->GetRemoteFileInfo("none.bin", info));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44107u);
}

TEST_F(WebHdfsFiles, RootFoldersAndDirectories)
{
    auto hdfs = Make("hdfsuser", "p", "");
    int status = 0;
    ASSERT_TRUE(hdfs->GetRootFolderStatus("fresh", status)) << hdfs->GetLastErrorText();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(hdfs->GetRootFolder(), "fresh") << "the absent root folder stays the object's";
    ASSERT_TRUE(hdfs->CreateRootFolder("fresh")) << hdfs->GetLastErrorText();
    EXPECT_TRUE(m_fake.entry("fresh")->directory);
    ASSERT_TRUE(hdfs->GetRootFolderStatus("fresh", status));
    EXPECT_EQ(status, 1);

    ASSERT_TRUE(hdfs->CreateRemoteFolder("a/b"));
    EXPECT_TRUE(m_fake.entry("fresh/a/b")->directory);
    // MKDIRS answered false: a file is in the way.
    m_fake.putFile("fresh/file", "x");
    EXPECT_FALSE(hdfs->CreateRemoteFolder("file/sub"));
    EXPECT_NE(hdfs->GetLastErrorCode(), 0u);

    m_fake.putFile("fresh/a/b/c.bin", "c");
    ASSERT_TRUE(hdfs->DeleteRemoteFile("a/b/c.bin"));
    EXPECT_FALSE(m_fake.exists("fresh/a/b/c.bin"));
    ASSERT_TRUE(hdfs->DeleteRemoteFolder("a"));
    EXPECT_FALSE(m_fake.exists("fresh/a"));
    ASSERT_TRUE(hdfs->DeleteRootFolder("fresh"));
    EXPECT_FALSE(m_fake.exists("fresh"));
    ASSERT_TRUE(hdfs->GetRootFolderStatus("fresh", status));
    EXPECT_EQ(status, 2);

    // A DELETE of what the service does not know succeeds; another failure does not.
    m_fake.setHook([](Node, const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
        if (request.method == "DELETE")
            return FakeResponse{request.path.ends_with("gone") ? 404 : 500, {}, ""};
        return serve();
    });
    hdfs->SetMaxRetry(0);
    EXPECT_TRUE(hdfs->DeleteRemoteFile("gone"));
    EXPECT_FALSE(hdfs->DeleteRemoteFolder("broken"));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44055u);
}

// Hadoop takes a run of "/" as one separator and compares names as written: a copy between two
// spellings of one path has nothing to do and leaves the file as it is; between names that
// differ in case, it copies.
TEST_F(WebHdfsFiles, ACopyBetweenSpellingsOfOnePathLeavesTheFile)
{
    auto hdfs = Make();
    const auto snapshot = [this]() {
        std::string state;
        for (const std::string& path : m_fake.paths("backup")) {
            const auto entry = m_fake.entry(path);
            state += path + " " + std::to_string(entry->modified) + " " + Md5Hex(entry->data) + "\n";
        }
        return state;
    };
    CheckCopiesBetweenSpellings(*hdfs, "backup/d/f",
                                {{"backup/d//f", "backup/d/f", SpellingCopy::NothingToDo},
                                 {"backup/d/f", "backup//d///f", SpellingCopy::NothingToDo},
                                 {"backup/d/f", "backup/d/F", SpellingCopy::Copied}},
                                snapshot, 1);
}

TEST_F(WebHdfsFiles, ListingsNameEntriesBelowTheRootFolder)
{
    auto hdfs = Make();
    m_fake.putFile("backup/x.bin", "x");
    m_fake.putFile("backup/a/b/y.bin", "yy");
    m_fake.putFile("backup/a/b/sub/z.bin", "zzz");
    m_fake.putFile("other/w.bin", "w");

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(hdfs->GetRemoteFileList("a/b", files, folders, false, false)) << hdfs->GetLastErrorText();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sName, "backup/a/b/y.bin");
    EXPECT_EQ(files[0].m_llSize, 2);
    EXPECT_EQ(folders, std::vector<std::string>{"backup/a/b/sub"});
    EXPECT_EQ(Sent().at(0).path, "/webhdfs/v1/backup/a/b/");

    files.clear();
    folders.clear();
    ASSERT_TRUE(hdfs->GetRemoteFileList("", files, folders, true, false));
    std::vector<std::string> names;
    for (const DZRFInfo& file : files)
        names.push_back(file.m_sName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"backup/a/b/sub/z.bin", "backup/a/b/y.bin", "backup/x.bin"}));
    EXPECT_EQ(folders, (std::vector<std::string>{"backup/a", "backup/a/b", "backup/a/b/sub"}));
    EXPECT_EQ(Sent().at(0).path, "/webhdfs/v1/backup");

    // Root folders: the file system's top directories, by their bare names.
    hdfs->SetListRootFolders(true);
    files.clear();
    folders.clear();
    ASSERT_TRUE(hdfs->GetRemoteFileList("", files, folders, true, false));
    hdfs->SetListRootFolders(false);
    EXPECT_EQ(folders, (std::vector<std::string>{"backup", "other"}));
    EXPECT_EQ(Sent().at(0).path, "/webhdfs/v1/");

    // Never paged: the count and the marker change nothing.
    files.clear();
    folders.clear();
    bool truncated = true;
    std::string marker = "ignored";
    ASSERT_TRUE(hdfs->GetCloudRemoteFileList("a", true, files, folders, false, 1, truncated, marker));
    EXPECT_FALSE(truncated);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{}) << "the listings' reply files are gone";

    EXPECT_FALSE(hdfs->GetRemoteFileList("none", files, folders, false, false));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44107u);
}

// A name node that lists a directory inside itself (as an empty name, or as a child that holds
// itself again and again) ends a recursive listing with 44023 instead of a walk without end. One
// that names it "." names no entry of its own: that name is left out and the listing goes on.
TEST_F(WebHdfsFiles, ARecursiveListingEndsWhereTheTreeHasNoBottom)
{
    auto hdfs = Make();
    m_fake.makeDirectory("backup/d");
    for (const char* child : {".", "", "d"}) {
        SCOPED_TRACE(std::string("child \"") + child + "\"");
        size_t listings = 0;
        m_fake.setHook([&](Node node, const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
            if (node != Node::NameNode || !request.query.starts_with("op=LISTSTATUS"))
                return serve();
            ++listings;
            const std::string entry = std::string("{\"pathSuffix\":\"") + child +
                                      "\",\"type\":\"DIRECTORY\",\"length\":0,\"modificationTime\":0}";
            return FakeResponse{200, {{"Content-Type", "application/json"}},
                                "{\"FileStatuses\":{\"FileStatus\":[" + entry + "," + entry + "]}}"};
        });
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        if (std::string(child) == ".") {
            EXPECT_TRUE(hdfs->GetRemoteFileList("", files, folders, true, false)) << hdfs->GetLastErrorText();
            EXPECT_TRUE(folders.empty());
            EXPECT_EQ(listings, 1u);
            continue;
        }
        EXPECT_FALSE(hdfs->GetRemoteFileList("", files, folders, true, false));
        EXPECT_EQ(hdfs->GetLastErrorCode(), 44023u);
        EXPECT_LE(listings, 1001u) << "one listing a level, one branch";
    }
    m_fake.setHook(nullptr);
}

TEST_F(WebHdfsFiles, CapacityIsTheRootQuota)
{
    auto hdfs = Make();
    m_fake.putFile("backup/f", std::string(300, 'f'));
    long long total = -1;
    long long available = -1;
    EXPECT_FALSE(hdfs->GetServerCapacity(total, available)) << "no quota, no capacity";
    EXPECT_EQ(hdfs->GetLastErrorCode(), 0u);
    m_fake.setSpaceQuota(1000);
    ASSERT_TRUE(hdfs->GetServerCapacity(total, available));
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(available, 700);
}

TEST_F(WebHdfsFiles, ServerCheckSkipsARefusal)
{
    auto hdfs = Make();
    EXPECT_TRUE(hdfs->CheckServerStatus());
    EXPECT_EQ(Sent().at(0).query, "op=GETACLSTATUS");
    hdfs->SetMaxRetry(0);
    for (const int status : {403, 500}) {
        m_fake.setHook([status](Node, const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
            return request.query == "op=GETACLSTATUS" ? FakeResponse{status, {}, ""} : serve();
        });
        EXPECT_EQ(hdfs->CheckServerStatus(), status == 403) << status;
    }
}

}  // namespace
