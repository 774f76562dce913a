// Atmos listings and statuses: one directory (recursive on request), the pages a continuation
// token leads to, a missing directory, the refused list of root folders, the reply reader's
// hand-overs of 32 entries, and folder and root-folder status from directory objects.

#include "AtmosTestSupport.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <algorithm>
#include <functional>

using namespace dzrf_test;

namespace {

TEST_F(AtmosTest, ADirectoryListsItsFilesAndFoldersBelowTheRootFolder)
{
    m_fake.putObject("r/d/f", "1");
    m_fake.putObject("r/d/g/h", "22");
    auto object = Make();

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("d", files, folders, false, false)) << object->GetLastErrorText();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sName, "r/d/f");
    EXPECT_EQ(folders, std::vector<std::string>{"r/d/g"});
    EXPECT_EQ(m_fake.requests().back().path, "/rest/namespace/r/d/");

    files.clear();
    folders.clear();
    ASSERT_TRUE(object->GetRemoteFileList("d", files, folders, true, true)) << object->GetLastErrorText();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].m_sName, "r/d/g/h");
    EXPECT_EQ(files[1].m_llSize, 2) << "details asked for";
    EXPECT_EQ(folders, std::vector<std::string>{"r/d/g"});

    files.clear();
    folders.clear();
    bool truncated = true;
    std::string marker = "kept";
    ASSERT_TRUE(object->GetCloudRemoteFileList("d", true, files, folders, false, 1, truncated, marker));
    EXPECT_EQ(files.size(), 2u) << "flat: every directory below, whatever the count";
    EXPECT_FALSE(truncated);
    EXPECT_EQ(marker, "kept");
}

TEST_F(AtmosTest, MissingDirectoryListsEmptyAndRootFoldersCannotBeListed)
{
    auto object = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    EXPECT_TRUE(object->GetRemoteFileList("nowhere", files, folders, false, false));
    EXPECT_EQ(object->GetLastErrorCode(), 0u);
    EXPECT_TRUE(files.empty() && folders.empty());

    object->SetListRootFolders(true);
    EXPECT_FALSE(object->GetRemoteFileList("", files, folders, false, false));
    EXPECT_EQ(object->GetLastErrorCode(), 789u);
    EXPECT_EQ(object->GetLastErrorText(),
              "DZRFEMCAtmos::GetRemoteFileList - Getting root folders is not supported for Atmos.");
}

// A directory longer than one reply is followed through its continuation tokens: listed,
// counted and deleted whole, not by its first page.
TEST_F(AtmosTest, LargeDirectoriesAreFollowedThroughContinuationTokens)
{
    constexpr int kEntries = 250;
    m_fake.setPageSize(64);
    for (int i = 0; i < kEntries; ++i)
        m_fake.putObject("r/big/" + std::to_string(10000 + i), "x");
    auto object = Make();

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("big", files, folders, false, false)) << object->GetLastErrorText();
    EXPECT_EQ(files.size(), static_cast<size_t>(kEntries));
    const auto gets = Sent("GET");
    ASSERT_EQ(gets.size(), 4u);
    EXPECT_FALSE(gets[0].hasHeader("x-emc-token"));
    EXPECT_FALSE(gets[3].header("x-emc-token").empty());

    ASSERT_TRUE(object->DeleteFolder("r/big", true)) << object->GetLastErrorText();
    EXPECT_EQ(m_fake.pathsBelow("r/big"), std::vector<std::string>{});
}

TEST_F(AtmosTest, ATokenThatLeadsBackToItsPageEndsTheListing)
{
    auto object = Make();
    m_fake.server().on("GET", "/rest/namespace/r/loop/", [](const RecordedRequest&) {
        return FakeResponse{200, {{"Content-Type", "text/xml"}, {"x-emc-token", "same"}},
                            "<ListDirectoryResponse><DirectoryList/></ListDirectoryResponse>"};
    });
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    EXPECT_FALSE(object->GetRemoteFileList("loop", files, folders, false, false));
    EXPECT_EQ(object->GetLastErrorCode(), 44023u);
    EXPECT_EQ(Sent("GET").size(), 2u);
}

// The namespace interface tells a directory from an object by a path ending in "/": a folder's
// listing and the deletes of its directory object use that path, so a folder reported deleted is
// gone.
TEST_F(AtmosTest, FolderDeletesRemoveTheDirectoryObjects)
{
    m_fake.putObject("r/full/f", "1");
    m_fake.putObject("r/full/sub/g", "22");
    m_fake.putDirectory("r/empty");
    auto object = Make();
    struct Case {
        const char* what;
        std::function<bool(TestAtmos&)> remove;
        const char* gone;
    } cases[] = {
        {"a folder with its contents", [](TestAtmos& o) { return o.DeleteFolder("r/full", true); }, "r/full"},
        {"an empty folder", [](TestAtmos& o) { return o.DeleteFolder("r/empty", false); }, "r/empty"},
        {"the root folder", [](TestAtmos& o) { return o.DeleteRootFolder("r"); }, "r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_fake.clearRequests();
        ASSERT_TRUE(c.remove(*object)) << object->GetLastErrorText();
        EXPECT_FALSE(m_fake.has(c.gone));
        const auto deletes = Sent("DELETE");
        ASSERT_FALSE(deletes.empty());
        EXPECT_EQ(deletes.back().path, std::string("/rest/namespace/") + c.gone + "/");
    }
    EXPECT_EQ(m_fake.pathsBelow("r"), std::vector<std::string>{});
}

TEST_F(AtmosTest, FolderStatusComesFromTheDirectoryObjects)
{
    m_fake.putDirectory("r/empty");
    m_fake.putObject("r/file", "data");
    auto object = Make();
    struct Case {
        const char* path;
        int status;
    } cases[] = {{"r/empty", 1}, {"r/file", 4}, {"r/none", 2}};
    for (const Case& c : cases) {
        int status = 0;
        ASSERT_TRUE(object->GetFolderStatus(c.path, status)) << c.path << ": " << object->GetLastErrorText();
        EXPECT_EQ(status, c.status) << c.path;
    }
}

TEST_F(AtmosTest, RootFolderStatusAndCreation)
{
    m_fake.putObject("plainobject", "x");
    auto object = Make();
    struct Case {
        const char* name;
        int status;
    } cases[] = {{"r", 1}, {"plainobject", 4}, {"absent", 2}};
    for (const Case& c : cases) {
        int status = 0;
        ASSERT_TRUE(object->GetRootFolderStatus(c.name, status)) << object->GetLastErrorText();
        EXPECT_EQ(status, c.status) << c.name;
    }

    EXPECT_FALSE(object->CreateRootFolder("r"));
    EXPECT_EQ(object->GetLastErrorCode(), 975u);
    ASSERT_TRUE(object->CreateRootFolder("made")) << object->GetLastErrorText();
    EXPECT_TRUE(m_fake.node("made").directory);
    EXPECT_EQ(m_fake.node("made").listableTags, "dzrf_emc_root_folder_tag");

    m_fake.server().on("HEAD", "/rest/namespace/denied",
                       FakeResponse{403, {}, ""});
    int status = 0;
    object->GetRootFolderStatus("denied", status);
    EXPECT_EQ(status, 3);
}

// The reader fed as the send road feeds it, each hand-over recorded.
class AtmosReply : public ::testing::Test {
protected:
    static int32_t Handler(int32_t truncated, const char* marker, int32_t count, const DZRFListObjectContent* contents,
                           int32_t prefixCount, const char** prefixes, void* data)
    {
        current->m_batches.push_back(count);
        return DZRESTBaseRemoteFile::RESTObjectCallback(truncated, marker, count, contents, prefixCount, prefixes,
                                                        data);
    }
    void Read(const std::string& xml)
    {
        current = this;
        m_record.m_pFileList = &m_files;
        m_record.m_pFolderNames = &m_folders;
        auto data = std::make_unique<DZRFObjectData>();
        data->m_pfnListHandler = Handler;
        data->m_pCallbackData = &m_record;
        DZRFRequestAPI::InitializeDZRFObjectData(data.get());
        data->m_oXml.Initialize(DZRFEMCAtmos::ListObjectXmlCallback, data.get(), nullptr);
        ASSERT_EQ(data->m_oXml.Add(xml.data(), static_cast<int>(xml.size())), 0);
        ASSERT_EQ(data->m_oXml.Finish(), 0);
        DZRFRequestAPI::ObjectDataCallBack(data.get());
        data->m_oXml.Deinitialize();
    }

    static inline AtmosReply* current = nullptr;
    RESTObjectCallbackData m_record;
    std::vector<DZRFInfo> m_files;
    std::vector<std::string> m_folders;
    std::vector<int> m_batches;
};

TEST_F(AtmosReply, SeventyDirectoryEntriesGoOverIn32s)
{
    std::string xml = "<ListDirectoryResponse><DirectoryList>";
    for (int i = 0; i < 70; ++i)
        xml += "<DirectoryEntry><ObjectID>id" + std::to_string(i) + "</ObjectID><FileType>" +
               (i == 3 ? "directory" : "regular") + "</FileType><Filename>n" + std::to_string(i) +
               "</Filename></DirectoryEntry>";
    xml += "</DirectoryList></ListDirectoryResponse>";
    Read(xml);
    EXPECT_EQ(m_batches, (std::vector<int>{32, 32, 6}));
    EXPECT_EQ(m_files.size(), 69u);
    EXPECT_EQ(m_folders, std::vector<std::string>{"n3"});
    EXPECT_EQ(m_files[0].m_sETag, "id0");
}

TEST_F(AtmosReply, ObjectListingsReadTheirSystemMetadata)
{
    const std::string xml =
        "<ListObjectsResponse>"
        "<Object><content_type>application/directory; charset=x</content_type><SystemMetadataList>"
        "<Metadata><Name>objname</Name><Value>a</Value></Metadata>"
        "<Metadata><Name>size</Name><Value>12</Value></Metadata></SystemMetadataList></Object>"
        "<Object><content_type>application</content_type><SystemMetadataList>"
        "<Metadata><Name>objname</Name><Value>b</Value></Metadata></SystemMetadataList></Object>"
        "<Object><SystemMetadataList><Metadata><Name>objname</Name><Value>c</Value></Metadata>"
        "<Metadata><Name>TYPE</Name><Value>Directory</Value></Metadata></SystemMetadataList></Object>"
        "</ListObjectsResponse>";
    Read(xml);
    ASSERT_EQ(m_files.size(), 1u) << "a longer content type is no directory";
    EXPECT_EQ(m_files[0].m_sName, "a");
    EXPECT_EQ(m_files[0].m_llSize, 12);
    EXPECT_EQ(m_folders, (std::vector<std::string>{"b", "c"}));
}

}  // namespace
