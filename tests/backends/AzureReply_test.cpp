// The Azure reply reader fed the way the send road feeds it: XML listings in batches of 32
// entries and 8 prefixes, continuation markers, paths in any case, and JSON replies (tokens,
// storage accounts) read through the JSON bridge under "Response".

#include "AzureTestSupport.h"

#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

class ReplyReader : public TestAzure {
public:
    using TestAzure::TestAzure;
    using DZRESTBaseRemoteFile::ReadJsonReply;
};

class AzureReply : public ::testing::Test {
protected:
    struct Batch {
        int entries;
        int prefixes;
    };
    // Records each hand-over, then lets the REST base file it into the record.
    static int32_t Handler(int32_t truncated, const char* marker, int32_t count, const DZRFListObjectContent* contents,
                           int32_t prefixCount, const char** prefixes, void* data)
    {
        current->m_batches.push_back({count, prefixCount});
        return DZRESTBaseRemoteFile::RESTObjectCallback(truncated, marker, count, contents, prefixCount, prefixes,
                                                        data);
    }
    void Read(const std::vector<std::string>& pieces, bool finalFlush = true)
    {
        current = this;
        m_data = std::make_unique<DZRFObjectData>();
        m_data->m_pfnListHandler = Handler;
        m_data->m_pCallbackData = &m_record;
        DZRFRequestAPI::InitializeDZRFObjectData(m_data.get());
        m_data->m_oXml.Initialize(DZRFMSAzure::ListObjectXmlCallback, m_data.get(), nullptr);
        for (const std::string& piece : pieces)
            ASSERT_EQ(m_data->m_oXml.Add(piece.data(), static_cast<int>(piece.size())), 0);
        ASSERT_EQ(m_data->m_oXml.Finish(), 0);
        if (finalFlush)
            DZRFRequestAPI::ObjectDataCallBack(m_data.get());
        m_data->m_oXml.Deinitialize();
    }
    // A JSON reply through the bridge of the send loop.
    int ReadJson(const std::string& json)
    {
        ScopedConfigStore config{""};
        ReplyReader reader(3, "blob.core.windows.net//acct", kAzureKey, "box", 7, 1);
        std::string buffer = json;
        m_record.m_pReadBuffer = buffer.data();
        m_record.m_llBytesStored = static_cast<int64_t>(buffer.size());
        const int status = reader.ReadJsonReply(m_record, "Response", DZRF_TaggedXML);
        m_record.m_pReadBuffer = nullptr;
        return status;
    }
    void SetUp() override
    {
        m_record.m_pFileList = &m_files;
        m_record.m_pFolderNames = &m_folders;
    }

    static inline AzureReply* current = nullptr;
    RESTObjectCallbackData m_record;
    std::vector<DZRFInfo> m_files;
    std::vector<std::string> m_folders;
    std::unique_ptr<DZRFObjectData> m_data;
    std::vector<Batch> m_batches;
};

TEST_F(AzureReply, BlobListingOf33HandsOver32ThenTheLast)
{
    std::string blobs;
    for (int i = 0; i < 33; ++i)
        blobs += "<Blob><Name>dir/b" + std::to_string(i) +
                 "</Name><Properties><Last-Modified>Tue, 14 Nov 2023 22:13:20 GMT</Last-Modified><Etag>\"0x8D" +
                 std::to_string(i) + "\"</Etag><Content-Length>" + std::to_string(100 + i) +
                 "</Content-Length><BlobType>BlockBlob</BlobType><AccessTier>Cool</AccessTier>"
                 "<ArchiveStatus>rehydrate-pending-to-hot</ArchiveStatus></Properties></Blob>";
    Read({"<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ContainerName=\"box\"><Blobs>" + blobs +
          "</Blobs><NextMarker/></EnumerationResults>"});
    ASSERT_EQ(m_batches.size(), 2u);
    EXPECT_EQ(m_batches[0].entries, 32);
    EXPECT_EQ(m_batches[1].entries, 1);
    ASSERT_EQ(m_files.size(), 33u);
    EXPECT_EQ(m_files[32].m_sName, "dir/b32");
    EXPECT_EQ(m_files[7].m_llSize, 107);
    EXPECT_EQ(m_files[7].m_sETag, "0x8D7");
    EXPECT_EQ(m_files[7].m_llModifiedTime, 1700000000);
    EXPECT_EQ(m_files[7].m_MetaDataMap.at("blob-type"), "BlockBlob");
    EXPECT_EQ(m_files[7].m_MetaDataMap.at("access-tier"), "Cool");
    EXPECT_EQ(m_files[7].m_MetaDataMap.at("archive-status"), "rehydrate-pending-to-hot");
    EXPECT_EQ(m_record.m_iTruncated, 0);
}

TEST_F(AzureReply, NinePrefixesHandOverAtTheEighthWithTheEntriesReadSoFar)
{
    std::string prefixes;
    for (int i = 0; i < 9; ++i)
        prefixes += "<BlobPrefix><Name>/p" + std::to_string(i) + "/</Name></BlobPrefix>";
    Read({"<EnumerationResults><Blobs><Blob><Name>a</Name><Size>3</Size>"
          "<LastModified>2023-11-14T22:13:20Z</LastModified><Etag>e</Etag></Blob>" +
          prefixes + "</Blobs></EnumerationResults>"});
    ASSERT_EQ(m_batches.size(), 2u);
    EXPECT_EQ(m_batches[0].entries, 1);
    EXPECT_EQ(m_batches[0].prefixes, 8);
    EXPECT_EQ(m_batches[1].entries, 0);
    EXPECT_EQ(m_batches[1].prefixes, 1);
    ASSERT_EQ(m_folders.size(), 9u);
    EXPECT_EQ(m_folders[8], "/p8") << "the prefix without the one \"/\" that ends it";
    ASSERT_EQ(m_files.size(), 1u);
    EXPECT_EQ(m_files[0].m_llSize, 3);
    EXPECT_EQ(m_files[0].m_llModifiedTime, 1700000000);
}

TEST_F(AzureReply, NextMarkerSplitOverTwoChunksIsKeptWhole)
{
    Read({"<EnumerationResults><Containers><Container><Name>c1</Name></Container></Containers><NextMarker>/ac",
          "ct/c2</NextMarker></EnumerationResults>"});
    EXPECT_EQ(m_record.m_iTruncated, 1);
    EXPECT_EQ(m_record.m_sNextMarker, "/acct/c2");
    EXPECT_EQ(m_folders, std::vector<std::string>{"c1"});

    // An empty marker element says nothing: the record keeps what it had.
    m_record.m_iTruncated = 1;
    m_record.m_sNextMarker = "kept";
    Read({"<EnumerationResults><NextMarker></NextMarker></EnumerationResults>"}, false);
    EXPECT_EQ(m_record.m_iTruncated, 1);
    EXPECT_EQ(m_record.m_sNextMarker, "kept");
}

TEST_F(AzureReply, FilesDirectoriesSharesAndTagsInAnyCase)
{
    Read({"<enumerationresults><entries><file><name>f1</name><properties><content-length>42</content-length>"
          "</properties></file><Directory><Name>d1</Name></Directory></entries></enumerationresults>"});
    ASSERT_EQ(m_files.size(), 1u);
    EXPECT_EQ(m_files[0].m_sName, "f1");
    EXPECT_EQ(m_files[0].m_llSize, 42);
    EXPECT_EQ(m_folders, std::vector<std::string>{"d1"});

    m_files.clear();
    m_folders.clear();
    Read({"<EnumerationResults><Shares><Share><Name>s1</Name></Share></Shares></EnumerationResults>"});
    EXPECT_EQ(m_folders, std::vector<std::string>{"s1"});
    Read({"<Tags><TagSet><Tag><Key>k1</Key><Value>v1</Value></Tag><Tag><Key>k2</Key><Value>v2</Value></Tag>"
          "</TagSet></Tags>"});
    ASSERT_EQ(m_files.size(), 2u);
    EXPECT_EQ(m_files[1].m_sName, "k2");
    EXPECT_EQ(m_files[1].m_sETag, "v2");
}

TEST_F(AzureReply, UserDelegationKeyGoesIntoTheRecord)
{
    Read({"<UserDelegationKey><SignedOid>oid</SignedOid><SignedTid>tid</SignedTid><SignedStart>2023-11-14T22:13:20Z"
          "</SignedStart><SignedExpiry>2023-11-15T00:13:20Z</SignedExpiry><SignedService>b</SignedService>"
          "<SignedVersion>2019-12-12</SignedVersion><Value>a2V5</Value></UserDelegationKey>"});
    const std::map<std::string, std::string> expected = {
        {"signedoid", "oid"},           {"signedtid", "tid"},   {"signedstart", "2023-11-14T22:13:20Z"},
        {"signedexpiry", "2023-11-15T00:13:20Z"}, {"signedservice", "b"}, {"signedversion", "2019-12-12"},
        {"value", "a2V5"}};
    EXPECT_EQ(m_record.m_mapMetaData, expected);
}

TEST_F(AzureReply, JsonTokenReplyGivesItsKeysAndOneKeyPerOtherMember)
{
    ASSERT_EQ(ReadJson("{\"token_type\":\"Bearer\",\"expires_in\":\"3599\",\"ext_expires_in\":3599,"
                       "\"access_token\":\"eyJ0eXAi.abc\",\"note\":{\"inner\":\"a b\",\"tabs\":\"\\t\\n\"}}"),
              0);
    EXPECT_EQ(m_record.m_mapMetaData.at("sessiontoken"), "eyJ0eXAi.abc");
    EXPECT_EQ(m_record.m_mapMetaData.at("expiration"), "3599");
    EXPECT_EQ(m_record.m_mapMetaData.at("token_type"), "Bearer");
    EXPECT_EQ(m_record.m_mapMetaData.at("ext_expires_in"), "3599");
    EXPECT_EQ(m_record.m_mapMetaData.at("note.inner"), "a b") << "spaces stay in a value";
    EXPECT_EQ(m_record.m_mapMetaData.count("note.tabs"), 0u) << "tabs and line feeds alone make no value";
}

TEST_F(AzureReply, TwoStorageAccountsWithARepeatedMember)
{
    ASSERT_EQ(ReadJson(R"({"value":[
        {"id":"/subscriptions/s/resourceGroups/g/providers/Microsoft.Storage/storageAccounts/one","name":"one",
         "location":"eastus","properties":{"creationTime":"2023-11-14T22:13:20Z",
         "primaryEndpoints":{"blob":"https://one.blob.core.windows.net/","file":"https://one.file.core.windows.net/"}}},
        {"id":"/subscriptions/s/resourceGroups/g/providers/Microsoft.Storage/storageAccounts/two","name":"two",
         "location":"westus","properties":{"creationTime":"2023-11-14T22:13:21Z",
         "primaryEndpoints":{"blob":"https://two.blob.core.windows.net/"}}}]})"),
              0);
    ASSERT_EQ(m_files.size(), 2u);
    EXPECT_EQ(m_files[0].m_sName, "one");
    EXPECT_EQ(m_files[1].m_sName, "two");
    EXPECT_EQ(m_files[1].m_sETag, "/subscriptions/s/resourceGroups/g/providers/Microsoft.Storage/storageAccounts/two");
    EXPECT_EQ(m_files[0].m_llModifiedTime, 1700000000);
    EXPECT_EQ(m_files[0].m_MetaDataMap.at("file"), "https://one.file.core.windows.net/");
    EXPECT_EQ(m_files[1].m_MetaDataMap.at("blob"), "https://two.blob.core.windows.net/");
    EXPECT_EQ(m_files[1].m_MetaDataMap.count("file"), 0u);
    EXPECT_EQ(m_record.m_mapMetaData.at("value.location"), "eastus||westus");
}

TEST_F(AzureReply, ReplyThatIsNotOneJsonObjectIsUnreadable)
{
    for (const char* body : {"", "[1,2]", "{\"access_token\":", "<Error/>"}) {
        SCOPED_TRACE(body);
        m_record.m_mapMetaData.clear();
        EXPECT_EQ(ReadJson(body), 44023);
        EXPECT_TRUE(m_record.m_mapMetaData.empty());
    }
}

}  // namespace
