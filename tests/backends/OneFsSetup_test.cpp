// OneFS set-up and replies: the object's settings, the shared engine with the cluster's header
// prefix, Basic credentials, the error names, and what the reply reader takes from listings,
// space usage and shares.

#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "backends/OneFsTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

TEST(OneFsSetup, SettingsAndTheSharedEngine)
{
    ResetOneFsState();
    const int before = DZRFIsilonOneFS::GetInitializeCount();
    {
        TestOneFs one(62, "https://cluster.example:8080//admin", "p", "data", 1, 0);
        EXPECT_EQ(one.UriStyle(), 1);
        EXPECT_TRUE(one.IsSupportFlatModeFileList());
        EXPECT_EQ(one.MetaPrefix(), "x-isi-");
        TestOneFs two(62, "https://cluster.example:8080//admin", "p", "data", 1, 0);
        ASSERT_TRUE(one.Init());
        ASSERT_TRUE(two.Init());
        EXPECT_TRUE(one.Init()) << "a second Init changes nothing";
        EXPECT_EQ(DZRFIsilonOneFS::GetInitializeCount(), before + 2);
        ASSERT_NE(one.Engine(), nullptr);
        EXPECT_EQ(one.Engine(), two.Engine());
        EXPECT_EQ(one.Engine()->GetRequestKind(), 15);
        EXPECT_EQ(one.Engine()->m_sVendorHeaderPrefix, "x-isi-");
        EXPECT_EQ(one.GetGeneralPrefix(), "x-isi-");
    }
    EXPECT_EQ(DZRFIsilonOneFS::GetInitializeCount(), before);
    std::unique_ptr<DZBaseRemoteFile> made(
        DZBaseRemoteFile::GetRemoteFileInstance(62, "https://cluster.example:8080//admin", "p", "data", 1, 0));
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<DZRFIsilonOneFS*>(made.get()), nullptr);
}

TEST(OneFsSetup, ErrorNamesWhateverTheirCase)
{
    LogCapture log;
    const struct {
        const char* name;
        int32_t status;
    } cases[] = {
        {"AEC_NOT_FOUND", 44107},       {"aec_not_found", 44107},        {"AEC_UNAUTHORIZED", 44040},
        {"AEC_FORBIDDEN", 44106},       {"AEC_BAD_REQUEST", 44105},      {"AEC_ARG_SINGLE_ONLY", 44058},
        {"AEC_CONFLICT", 44108},        {"AEC_NAMETOOLONG", 44071},      {"AEC_INVALID_LICENSE", 44041},
        {"AEC_EXCEPTION", 44055},       {"AEC_NOT_MODIFIED", 44087},     {"AEC_INVALID_REQUEST_RANGE", 44064},
        {"AEC_SOMETHING_NEW", 44103},
    };
    for (const auto& c : cases) {
        int32_t status = 0;
        DZRFIsilonOneFS::ErrorParseCallback(c.name, &status);
        EXPECT_EQ(status, c.status) << c.name;
    }
    EXPECT_EQ(log.matching("Unknown error :AEC_SOMETHING_NEW").size(), 1u);
}

// The reply reader over one JSON reply, as the send road feeds it.
struct OneFsReply {
    explicit OneFsReply(const nlohmann::json& json)
    {
        record.m_pFileList = &files;
        record.m_pFolderNames = &folders;
        data.m_pfnListHandler = DZRESTBaseRemoteFile::RESTObjectCallback;
        data.m_pCallbackData = &record;
        DZRFRequestAPI::InitializeDZRFObjectData(&data);
        const std::string xml = DZRFJsonToXml(nlohmann::json{{"Response", json}}, DZRF_JSONx);
        data.m_oXml.Initialize(DZRFIsilonOneFS::ListObjectXmlCallback, &data, nullptr);
        EXPECT_EQ(data.m_oXml.Add(xml.data(), static_cast<int>(xml.size())), 0);
        EXPECT_EQ(data.m_oXml.Finish(), 0);
        EXPECT_EQ(DZRFRequestAPI::ObjectDataCallBack(&data), 0);
        data.m_oXml.Deinitialize();
    }
    RESTObjectCallbackData record;
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    DZRFObjectData data;
};

TEST(OneFsReply, ListingsOfAnyLengthArriveWholeAndInOrder)
{
    for (const int count : {32, 33}) {
        SCOPED_TRACE(count);
        nlohmann::json children = nlohmann::json::array();
        for (int i = 0; i < count; ++i)
            children.push_back({{"name", "e" + std::to_string(100 + i)},
                                {"size", i},
                                {"type", i == 5 ? "CONTAINER" : "object"},
                                {"last_modified", "Thu, 22 Sep 2011 12:00:00 GMT"}});
        // The resume token follows the entries in the reply's key order.
        OneFsReply reply(nlohmann::json{{"children", children}, {"resume", "next&page"}});
        ASSERT_EQ(reply.files.size(), static_cast<size_t>(count - 1));
        EXPECT_EQ(reply.folders, std::vector<std::string>{"e105"});
        EXPECT_EQ(reply.files.front().m_sName, "e100");
        EXPECT_EQ(reply.files.back().m_sName, "e" + std::to_string(100 + count - 1));
        EXPECT_EQ(reply.files[1].m_llSize, 1);
        EXPECT_EQ(reply.files[1].m_llModifiedTime, 1316692800);
        EXPECT_EQ(reply.record.m_iTruncated, 1);
        EXPECT_EQ(reply.record.m_sNextMarker, "next&page");
    }
}

TEST(OneFsReply, SizeAndSpaceUsageStayApart)
{
    OneFsReply reply(nlohmann::json::parse(R"({"children": [
        {"name": "both", "size": 12, "space_usage": 8192, "logical_space_usage": 12, "physical_space_usage": 16384},
        {"name": "usage", "space_usage": 4096}]})"));
    ASSERT_EQ(reply.files.size(), 2u);
    EXPECT_EQ(reply.files[0].m_llSize, 12) << "never 128192";
    EXPECT_EQ(reply.files[0].m_MetaDataMap.at("space_usage"), "8192");
    EXPECT_EQ(reply.files[0].m_MetaDataMap.at("logical_space_usage"), "12");
    EXPECT_EQ(reply.files[0].m_MetaDataMap.at("physical_space_usage"), "16384");
    EXPECT_EQ(reply.files[1].m_llSize, 4096) << "the usage is the size of an entry without one";
}

TEST(OneFsReply, SharesAreFoldersAndNameTheirPath)
{
    OneFsReply reply(nlohmann::json::parse(R"({"shares": [{"name": "data", "path": "/ifs/data"}]})"));
    EXPECT_EQ(reply.folders, std::vector<std::string>{"data"});
    EXPECT_EQ(reply.record.m_asResult[3], "/ifs/data");
}

TEST_F(OneFsTest, EveryRequestCarriesTheAccountsBasicCredentials)
{
    auto good = Make();
    EXPECT_TRUE(good->CheckServerStatus()) << good->GetLastErrorText();
    for (const RecordedRequest& request : m_fake.requests())
        EXPECT_TRUE(request.header("Authorization").starts_with("Basic "));
    EXPECT_EQ(m_fake.requests().back().path, "/namespace/");
    EXPECT_EQ(m_fake.requests().back().query, "versions");

    auto wrong = Make(kShare, false, "not-the-password");
    EXPECT_FALSE(wrong->CheckServerStatus());
    EXPECT_EQ(wrong->GetLastErrorCode(), 44040u);
}

}  // namespace
