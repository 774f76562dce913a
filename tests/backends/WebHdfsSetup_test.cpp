// WebHDFS set-up and reply reading: the account string of each type, resource names, the shared
// engine, the decimal reader, and what the reply reader takes from each JSON reply.

#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "backends/DZRFWebHDFSShared.h"
#include "backends/WebHdfsTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

TEST(WebHdfsSetup, AccountStringsByType)
{
    struct Case {
        int type;
        const char* account;
        const char* user;
        const char* realm;
        const char* tokenURL;
        const char* clientId;
    } cases[] = {
        {17, "hdfsuser@HDFS.TEST", "hdfsuser", "HDFS.TEST", "", ""},
        {17, "hdfsuser@A@B", "hdfsuser", "A@B", "", ""},
        {17, "hdfsuser", "hdfsuser", "", "", ""},
        {31, "client|-|tenant", "client|-|tenant", "",
         "https://login.microsoftonline.com/tenant/oauth2/token", "client"},
        {31, "client|-|https://login.example.com/t/oauth2/token", "client|-|https://login.example.com/t/oauth2/token",
         "", "https://login.example.com/t/oauth2/token", "client"},
        {31, "a|-|b|-|tenant", "a|-|b|-|tenant", "", "https://login.microsoftonline.com/tenant/oauth2/token", "a|-|b"},
        {31, "client", "client", "", "", ""},
        {31, "client|-|", "client|-|", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        TestWebHdfs object(c.type, std::string("http://nn.example:50070//") + c.account, "secret", "r", 1, 0);
        EXPECT_EQ(object.AccountName(), c.user);
        EXPECT_EQ(object.GetKerberosRealm(), c.realm);
        EXPECT_EQ(object.GetTokenURL(), c.tokenURL);
        EXPECT_EQ(object.GetClientId(), c.clientId);
        EXPECT_FALSE(object.FolderHolder()) << "folders are the file system's own directories";
    }
}

TEST(WebHdfsSetup, ResourceNamesHangBelowTheRootFolder)
{
    TestWebHdfs object(17, "http://nn.example:50070//u", "p", "backup", 1, 0);
    EXPECT_EQ(object.GetResourceName(""), "webhdfs/v1/backup");
    EXPECT_EQ(object.GetResourceName("a/b"), "webhdfs/v1/backup/a/b");
}

TEST(WebHdfsSetup, ObjectsShareOneEngineAndANameNodeIsNeeded)
{
    ResetWebHdfsState();
    const int before = DZRFWebHDFS::GetInitializeCount();
    {
        TestWebHdfs noServer(17, "//hdfsuser", "p", "r", 1, 0);
        EXPECT_FALSE(noServer.Init());
        EXPECT_EQ(noServer.GetLastErrorCode(), 44070u);
        EXPECT_EQ(DZRFWebHDFS::GetInitializeCount(), before) << "an object without a server holds no engine";
    }
    {
        TestWebHdfs one(17, "http://nn.example:50070//u", "p", "r", 1, 0);
        TestWebHdfs two(31, "http://adls.example//c|-|t", "p", "r", 1, 0);
        ASSERT_TRUE(one.Init());
        ASSERT_TRUE(two.Init());
        EXPECT_EQ(DZRFWebHDFS::GetInitializeCount(), before + 2);
        EXPECT_NE(one.Engine(), nullptr);
        EXPECT_EQ(one.Engine(), two.Engine());
        EXPECT_EQ(one.Engine()->GetRequestKind(), 10);
    }
    EXPECT_EQ(DZRFWebHDFS::GetInitializeCount(), before);
    if (before == 0) {
        EXPECT_EQ(DZRFWebHDFS::m_gpRequestAPI, nullptr) << "the last object takes the engine with it";
    }

    // The factory serves both types.
    for (int type : {17, 31}) {
        std::unique_ptr<DZBaseRemoteFile> made(
            DZBaseRemoteFile::GetRemoteFileInstance(type, "http://nn.example:50070//u|-|t", "p", "r", 1, 0));
        ASSERT_TRUE(made);
        EXPECT_NE(dynamic_cast<DZRFWebHDFS*>(made.get()), nullptr);
    }
}

// The reply reader over one JSON reply, as the send road feeds it, with the batches the list
// handler received.
struct ReadReply {
    explicit ReadReply(const std::string& json)
    {
        current = this;
        record.m_pFileList = &files;
        record.m_pFolderNames = &folders;
        data.m_pfnListHandler = Handler;
        data.m_pCallbackData = &record;
        DZRFRequestAPI::InitializeDZRFObjectData(&data);
        const std::string xml =
            DZRFJsonToXml(nlohmann::json{{"Response", nlohmann::json::parse(json)}}, DZRF_JSONx);
        data.m_oXml.Initialize(DZRFWebHDFS::ListObjectXmlCallback, &data, nullptr);
        EXPECT_EQ(data.m_oXml.Add(xml.data(), static_cast<int>(xml.size())), 0);
        EXPECT_EQ(data.m_oXml.Finish(), 0);
        EXPECT_EQ(DZRFRequestAPI::ObjectDataCallBack(&data), 0);
        data.m_oXml.Deinitialize();
    }
    static int32_t Handler(int32_t truncated, const char* marker, int32_t count, const DZRFListObjectContent* contents,
                           int32_t prefixCount, const char** prefixes, void* objectData)
    {
        if (count > 0)
            current->batches.push_back(count);
        return DZRESTBaseRemoteFile::RESTObjectCallback(truncated, marker, count, contents, prefixCount, prefixes,
                                                        objectData);
    }

    static inline ReadReply* current = nullptr;  // the reply being read (one at a time)
    RESTObjectCallbackData record;
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    std::vector<int> batches;
    DZRFObjectData data;
};

TEST(WebHdfsReply, ContentSummaryGivesQuotaAndFreeSpaceInEitherOrder)
{
    const struct {
        const char* json;
        int64_t total;
        int64_t available;
    } cases[] = {
        {R"({"ContentSummary":{"spaceConsumed":0,"spaceQuota":1000}})", 1000, 1000},
        {R"({"ContentSummary":{"spaceConsumed":300,"spaceQuota":1000,"length":100}})", 1000, 700},
        {R"({"ContentSummary":{"spaceConsumed":300,"spaceQuota":-1}})", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        ReadReply reply(c.json);
        EXPECT_EQ(reply.record.m_llTotalCapacity, c.total);
        EXPECT_EQ(reply.record.m_llAvailableCapacity, c.available);
    }
}

TEST(WebHdfsReply, FileStatusBooleanTokenAndLocation)
{
    ReadReply status(R"({"FileStatus":{"length":4096,"modificationTime":1700000000123,"owner":"hdfs",
                         "group":"super group","permission":"640","replication":2,"type":"FILE"}})");
    EXPECT_EQ(status.record.m_llContentLength, 4096);
    EXPECT_EQ(status.record.m_llLastModified, 1700000000) << "milliseconds lose their last three digits";
    EXPECT_EQ(status.record.m_mapMetaData["owner"], "hdfs");
    EXPECT_EQ(status.record.m_mapMetaData["group"], "super group");
    EXPECT_EQ(status.record.m_mapMetaData["permission"], "640");
    EXPECT_EQ(status.record.m_mapMetaData["replication"], "2");
    EXPECT_EQ(status.record.m_mapMetaData["type"], "FILE");
    EXPECT_EQ(ReadReply(R"({"FileStatus":{"modificationTime":123}})").record.m_llLastModified, 0);

    EXPECT_EQ(ReadReply(R"({"boolean":true})").record.m_iStatus, 0);
    EXPECT_EQ(ReadReply(R"({"boolean":false})").record.m_iStatus, 44110);

    // Texts that come in pieces around an entity arrive whole.
    EXPECT_EQ(ReadReply(R"({"Token":{"urlString":"KAAJ&x<y>"}})").record.m_asResult[1], "KAAJ&x<y>");
    EXPECT_EQ(ReadReply(R"({"Location":"http://dn:9864/webhdfs/v1/a?op=APPEND&offset=0"})")
                  .record.m_mapMetaData["location"],
              "http://dn:9864/webhdfs/v1/a?op=APPEND&offset=0");
    ReadReply bearer(R"({"access_token":"eyJ0","expires_on":"1700003600","token_type":"Bearer"})");
    EXPECT_EQ(bearer.record.m_mapMetaData["sessiontoken"], "eyJ0");
    EXPECT_EQ(bearer.record.m_mapMetaData["expiration"], "1700003600");
}

TEST(WebHdfsReply, ListingsReachTheHandlerInBatchesOf32)
{
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < 70; ++i)
        entries.push_back({{"pathSuffix", "n" + std::to_string(100 + i)},
                           {"length", i},
                           {"modificationTime", 1700000000000 + i * 1000},
                           {"owner", "hdfs"},
                           {"type", i % 10 == 0 ? "DIRECTORY" : "FILE"}});
    ReadReply reply(nlohmann::json{{"FileStatuses", {{"FileStatus", entries}}}}.dump());
    EXPECT_EQ(reply.batches, (std::vector<int>{32, 32, 6}));
    ASSERT_EQ(reply.files.size(), 63u);
    ASSERT_EQ(reply.folders.size(), 7u);
    EXPECT_EQ(reply.folders[1], "n110");
    EXPECT_EQ(reply.files[0].m_sName, "n101");
    EXPECT_EQ(reply.files[0].m_llSize, 1);
    EXPECT_EQ(reply.files[0].m_llModifiedTime, 1700000001);
    EXPECT_EQ(reply.files[0].m_MetaDataMap.at("owner"), "hdfs");
    EXPECT_EQ(reply.files.back().m_sName, "n169");
}

}  // namespace
