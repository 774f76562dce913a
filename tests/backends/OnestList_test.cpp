// The oNest backend: its error names, the version line of every request, container status, the
// reply reader's hand-overs (32 objects, 8 prefixes), and the queries of its three listings and
// its folder count, with the marker after the container.

#include "DZRemoteFile/DZRFCMCCoNest.h"
#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "support/FakeONest.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dzrf_test;

namespace {

class TestONest : public DZRFCMCCoNest {
public:
    using DZRFCMCCoNest::DZRFCMCCoNest;
    void SetListRootFolders(bool on) { m_bListRootFolders = on; }
};

class OnestTest : public ::testing::Test {
protected:
    OnestTest() { m_fake.addContainer("box"); }
    ~OnestTest() override { EXPECT_EQ(m_fake.rejected(), std::vector<std::string>{}) << "signatures that did not hold"; }

    std::unique_ptr<TestONest> Make(const std::string& container = "box")
    {
        auto object = std::make_unique<TestONest>(16, FakeONest::Account(), FakeONest::kSecret, container, 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        return object;
    }
    std::vector<std::string> Queries() const
    {
        std::vector<std::string> queries;
        for (const RecordedRequest& request : m_fake.requests())
            queries.push_back(request.query);
        return queries;
    }
    // A container listing that always says more follows, its one object named after the marker.
    void AlwaysTruncated()
    {
        m_fake.server().on("GET", "/box", [this](const RecordedRequest&) {
            const std::string key = "k" + std::to_string(++m_pages);
            return FakeResponse{200, {{"Content-Type", "application/xml"}},
                                "<ListObjectsResult><IsTruncated>true</IsTruncated><ObjectList><ObjectUnit>"
                                "<ObjectURI>box/d/" + key + "</ObjectURI></ObjectUnit></ObjectList></ListObjectsResult>"};
        });
    }

    FakeClock m_clock{1700000000};
    FakeONest m_fake;
    int m_pages = 0;
};

TEST(OnestErrors, TheNameTableWithItsRunsAndExceptions)
{
    struct Case {
        const char* name;
        int32_t code;
    } cases[] = {
        {"Access-Denied", 44040},        {"Entity-Too-Small", 44049},        {"Key-Too-Long", 44071},
        {"Too-Long-Key", 44071},         {"Malformed-ACL-Error", 44072},     {"No-Such-Container", 44083},
        {"no-such-key", 1005},           {"NO-SUCH-KEY", 1005},              {"Not-Implemented", 44085},
        {"Too-Many-Containers", 44099},  {"Too-Many-Container", 44099},      {"User-Key-Must-Be-Specified", 44102},
        {"Account-Disabled", 44326},     {"Insufficient-capacity", 44330},   {"Insufficient capacity", 44330},
        {"Not-Exist-Metadata", 44331},   {"Too-Large-Acl", 44332},           {"Too-Many-Object", 44334},
        {"Unknown", 44103},              {"No-Such-Thing", 44103},
    };
    LogCapture log;
    for (const Case& c : cases) {
        int32_t code = 0;
        DZRFCMCCoNest::ErrorParseCallback(c.name, &code);
        EXPECT_EQ(code, c.code) << c.name;
    }
    EXPECT_EQ(log.matching("Unknown error :No-Such-Thing").size(), 1u) << log.all();
}

TEST_F(OnestTest, EveryRequestCarriesTheVersionAfterTheCallersLines)
{
    auto object = Make();
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = "k";
    request.m_sExtraHeaders = "x-cmcc-meta-a: 1";
    RESTObjectCallbackData record;
    object->SendRequest(request, &record);
    ASSERT_FALSE(m_fake.requests().empty());
    EXPECT_EQ(m_fake.requests().back().header("x-cmcc-version"), "1.0");
    EXPECT_EQ(m_fake.requests().back().header("x-cmcc-meta-a"), "1");
    EXPECT_EQ(object->GetLastErrorCode(), 1005u) << "No-Such-Key";
}

TEST_F(OnestTest, ContainerStatus)
{
    auto object = Make();
    int status = 0;
    ASSERT_TRUE(object->GetRootFolderStatus("box", status));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(m_fake.requests().back().query, "delimiter=/&maxResults=1");
    ASSERT_TRUE(object->GetRootFolderStatus("missing", status));
    EXPECT_EQ(status, 2);
    ASSERT_TRUE(object->CreateRootFolder("missing")) << object->GetLastErrorText();
    EXPECT_TRUE(m_fake.hasContainer("missing"));
}

TEST_F(OnestTest, TheQueriesOfTheListings)
{
    m_fake.putObject("box", "d/a", "1");
    m_fake.putObject("box", "d/e/b", "22");
    auto object = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("d", files, folders, false, false)) << object->GetLastErrorText();
    EXPECT_EQ(Queries().back(), "delimiter=/&prefix=d/");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sName, "box/d/a");
    EXPECT_EQ(folders, std::vector<std::string>{"box/d/e"});

    files.clear();
    folders.clear();
    ASSERT_TRUE(object->GetRemoteFileList("d", files, folders, true, false)) << object->GetLastErrorText();
    EXPECT_EQ(files.size(), 2u) << "recursive";

    unsigned long long count = 0;
    unsigned long long size = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFolderInfo("", count, size, &names)) << object->GetLastErrorText();
    EXPECT_EQ(Queries().back(), "&maxResults=1000");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(names, (std::vector<std::string>{"d/a", "d/e/b"}));

    files.clear();
    folders.clear();
    bool truncated = false;
    std::string marker;
    ASSERT_TRUE(object->GetCloudRemoteFileList("d", true, files, folders, false, 0, truncated, marker));
    EXPECT_EQ(Queries().back(), "prefix=d/") << "flat: no delimiter";
    EXPECT_EQ(files.size(), 2u);

    object->SetListRootFolders(true);
    folders.clear();
    ASSERT_TRUE(object->GetRemoteFileList("", files, folders, false, false));
    EXPECT_EQ(m_fake.requests().back().path, "/");
    EXPECT_EQ(folders, std::vector<std::string>{"box"});
}

TEST_F(OnestTest, ARunOfPagesStopsAtItsCountAndSaysWhereToGoOn)
{
    auto object = Make();
    // Pages of the sizes asked for: each reply holds one object, so the count needs many pages;
    // the run still asks for at most 1000 at a time and never more than is left.
    AlwaysTruncated();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    bool truncated = false;
    std::string marker;
    ASSERT_TRUE(object->GetCloudRemoteFileList("d", false, files, folders, false, 3, truncated, marker));
    EXPECT_EQ(Queries(), (std::vector<std::string>{"delimiter=/&maxResults=3&prefix=d/",
                                                   "delimiter=/&marker=d/k1&maxResults=2&prefix=d/",
                                                   "delimiter=/&marker=d/k2&maxResults=1&prefix=d/"}));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(marker, "box/d/k3");
    EXPECT_EQ(files.size(), 3u);

    m_fake.clearRequests();
    files.clear();
    m_fake.server().on("GET", "/box", [](const RecordedRequest& request) {
        const size_t at = request.query.find("maxResults=");
        const int asked = std::stoi(request.query.substr(at + 11));
        const size_t marker = request.query.find("marker=k");
        const int first = marker == std::string::npos ? 0 : std::stoi(request.query.substr(marker + 8)) + 1;
        std::string units;
        for (int i = first; i < first + asked; ++i)
            units += "<ObjectUnit><ObjectURI>box/k" + std::to_string(i) + "</ObjectURI></ObjectUnit>";
        return FakeResponse{200, {{"Content-Type", "application/xml"}},
                            "<ListObjectsResult><IsTruncated>true</IsTruncated><ObjectList>" + units +
                                "</ObjectList></ListObjectsResult>"};
    });
    ASSERT_TRUE(object->GetCloudRemoteFileList("", true, files, folders, false, 2500, truncated, marker));
    std::vector<std::string> sizes;
    for (const std::string& query : Queries())
        sizes.push_back(query.substr(query.find("maxResults=")));
    EXPECT_EQ(sizes, (std::vector<std::string>{"maxResults=1000", "maxResults=1000", "maxResults=500"}));
    EXPECT_EQ(files.size(), 2500u);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(marker, "box/k2499");
}

// A page may end in folders that sort after its last object: the next page goes on after the
// last folder, so no folder is listed twice, and a page of folders alone still has a way on.
TEST_F(OnestTest, PagesThatEndInFoldersGoOnAfterThem)
{
    for (const char* key : {"a", "b/x", "c/y", "d", "e/z", "f/w", "g"})
        m_fake.putObject("box", key, "1");
    auto object = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("", files, folders, false, false, 2)) << object->GetLastErrorText();
    std::vector<std::string> names;
    for (const DZRFInfo& file : files)
        names.push_back(file.m_sName);
    EXPECT_EQ(names, (std::vector<std::string>{"box/a", "box/d", "box/g"}));
    EXPECT_EQ(folders, (std::vector<std::string>{"box/b", "box/c", "box/e", "box/f"}));
    EXPECT_EQ(Queries(), (std::vector<std::string>{"delimiter=/&maxResults=2", "delimiter=/&marker=b/&maxResults=2",
                                                   "delimiter=/&marker=d&maxResults=2",
                                                   "delimiter=/&marker=f/&maxResults=2"}));
}

// A folder the listing leaves out (it leads out of the folder) still ends its page: a page that
// named nothing else goes on after it.
TEST_F(OnestTest, APageGoesOnAfterAFolderLeftOut)
{
    auto object = Make();
    m_fake.server().on(
        "GET", "/box",
        Sequence({FakeResponse{200, {{"Content-Type", "application/xml"}},
                               "<ListObjectsResult><IsTruncated>true</IsTruncated><CommonPrefixes>"
                               "<Prefix>box/d/../../victim/</Prefix></CommonPrefixes></ListObjectsResult>"},
                  FakeResponse{200, {{"Content-Type", "application/xml"}},
                               "<ListObjectsResult><IsTruncated>false</IsTruncated><ObjectList><ObjectUnit>"
                               "<ObjectURI>box/d/a</ObjectURI></ObjectUnit></ObjectList></ListObjectsResult>"}}));
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("d", files, folders, false, false)) << object->GetLastErrorText();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sName, "box/d/a");
    EXPECT_TRUE(folders.empty());
    ASSERT_EQ(Queries().size(), 2u);
    EXPECT_NE(Queries()[1].find("marker="), std::string::npos) << Queries()[1];
}

TEST_F(OnestTest, ATruncatedPageWithoutAMarkerFails)
{
    auto object = Make();
    m_fake.server().on("GET", "/box",
                       FakeResponse{200, {{"Content-Type", "application/xml"}},
                                    "<ListObjectsResult><IsTruncated>true</IsTruncated></ListObjectsResult>"});
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    EXPECT_FALSE(object->GetRemoteFileList("", files, folders, false, false));
    EXPECT_EQ(object->GetLastErrorCode(), 44023u);
}

// The reader fed as the send road feeds it, each hand-over recorded.
class OnestReply : public ::testing::Test {
protected:
    static int32_t Handler(int32_t truncated, const char* marker, int32_t count, const DZRFListObjectContent* contents,
                           int32_t prefixCount, const char** prefixes, void* data)
    {
        current->m_batches.push_back({count, prefixCount});
        return DZRESTBaseRemoteFile::RESTObjectCallback(truncated, marker, count, contents, prefixCount, prefixes,
                                                        data);
    }

    static inline OnestReply* current = nullptr;
    std::vector<std::pair<int, int>> m_batches;
};

TEST_F(OnestReply, FortyObjectsAndTenPrefixesGoOverAs32Then8And8Then2)
{
    std::string xml = "<ListObjectsResult><IsTruncated>false</IsTruncated><ObjectList>";
    for (int i = 0; i < 40; ++i)
        xml += "<ObjectUnit><ObjectURI>box/o" + std::to_string(i) + "</ObjectURI><ETag>\"e\"</ETag>"
               "<SystemMetadata><Size>5</Size><Ctime>2023-11-14T22:13:20Z</Ctime></SystemMetadata></ObjectUnit>";
    xml += "</ObjectList><CommonPrefixes>";
    for (int i = 0; i < 10; ++i)
        xml += "<Prefix>box/p" + std::to_string(i) + "/</Prefix>";
    xml += "</CommonPrefixes></ListObjectsResult>";

    current = this;
    RESTObjectCallbackData record;
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    record.m_pFileList = &files;
    record.m_pFolderNames = &folders;
    auto data = std::make_unique<DZRFObjectData>();
    data->m_pfnListHandler = Handler;
    data->m_pCallbackData = &record;
    DZRFRequestAPI::InitializeDZRFObjectData(data.get());
    data->m_oXml.Initialize(DZRFCMCCoNest::ListObjectXmlCallback, data.get(), nullptr);
    ASSERT_EQ(data->m_oXml.Add(xml.data(), static_cast<int>(xml.size())), 0);
    ASSERT_EQ(data->m_oXml.Finish(), 0);
    DZRFRequestAPI::ObjectDataCallBack(data.get());
    data->m_oXml.Deinitialize();

    EXPECT_EQ(m_batches, (std::vector<std::pair<int, int>>{{32, 0}, {8, 8}, {0, 2}}));
    ASSERT_EQ(files.size(), 40u);
    EXPECT_EQ(files[39].m_sName, "box/o39");
    EXPECT_EQ(files[0].m_llSize, 5);
    EXPECT_EQ(files[0].m_sETag, "e");
    ASSERT_EQ(folders.size(), 10u);
    EXPECT_EQ(folders[0], "box/p0");
}

}  // namespace
