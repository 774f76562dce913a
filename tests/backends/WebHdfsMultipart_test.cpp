// Native files in parts on WebHDFS: one CREATE, then two-step appends in part order whichever
// threads carry the parts, with the file's length checked before each append so that a retried
// part never lands twice and a missing one never shifts the file.

#include "backends/WebHdfsTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace dzrf_test;

namespace {

using Node = FakeWebHdfs::Node;

class WebHdfsMultipart : public WebHdfsTest {
protected:
    std::unique_ptr<TestWebHdfs> Begin(const std::string& name = "big.bin")
    {
        auto hdfs = Make();
        hdfs->SetFileName(name);
        EXPECT_TRUE(hdfs->InitMulitpartUpload()) << hdfs->GetLastErrorText();
        return hdfs;
    }
    bool Part(TestWebHdfs& hdfs, int index, const std::string& data)
    {
        std::string etag = "stale";
        const bool sent = hdfs.UploadSinglePart(data.data(), "", index, 0, data.size(), "", etag);
        EXPECT_EQ(etag, "");
        return sent;
    }
    std::string Stored(const std::string& name = "big.bin") const
    {
        const auto entry = m_fake.entry(std::string(kHdfsRoot) + "/" + name);
        return entry ? entry->data : std::string("<missing>");
    }

    const std::string m_parts[3] = {Pattern(700, 1), Pattern(700, 2), Pattern(55, 3)};
};

TEST_F(WebHdfsMultipart, PartsAreAppendedWhereverTheNameNodeSaysTheDataNodeIs)
{
    for (const bool header : {false, true}) {
        SCOPED_TRACE(header ? "Location header of a 307" : "Location in the JSON body");
        m_fake.setAppendLocationInHeader(header);
        auto hdfs = Begin();
        EXPECT_EQ(Stored(), "") << "the file is created empty";
        m_fake.clearRequests();
        for (int index = 0; index < 3; ++index)
            ASSERT_TRUE(Part(*hdfs, index, m_parts[index])) << hdfs->GetLastErrorText();
        EXPECT_TRUE(hdfs->CompleteMulitpart());
        EXPECT_TRUE(Stored() == m_parts[0] + m_parts[1] + m_parts[2]);

        // Per part: the length check, the data node's address, the data.
        const auto nameNode = m_fake.nameNode().requests();
        const auto dataNode = m_fake.dataNode().requests();
        ASSERT_EQ(nameNode.size(), 6u);
        EXPECT_EQ(nameNode[0].query, "op=GETFILESTATUS");
        EXPECT_EQ(nameNode[1].method, "POST");
        EXPECT_EQ(nameNode[1].query, "op=APPEND&noredirect=true");
        EXPECT_EQ(nameNode[1].body, "") << "the name node never gets the data";
        ASSERT_EQ(dataNode.size(), 3u);
        EXPECT_EQ(dataNode[1].body, m_parts[1]);
        EXPECT_TRUE(dataNode[1].query.starts_with("op=APPEND&namenoderpcaddress=")) << dataNode[1].query;
    }
}

TEST_F(WebHdfsMultipart, APartWithoutADataNodeIsNotPostedToTheNameNode)
{
    auto hdfs = Begin();
    m_fake.setAppendLocationMissing(true);
    m_fake.clearRequests();
    EXPECT_FALSE(Part(*hdfs, 0, m_parts[0]));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44061u);
    EXPECT_EQ(hdfs->GetLastErrorString(), "Failed to find Redirect URL.");
    for (const RecordedRequest& request : m_fake.nameNode().requests())
        EXPECT_EQ(request.body, "");
    EXPECT_EQ(m_fake.dataNode().requestCount(), 0u);
    EXPECT_EQ(Stored(), "");
    EXPECT_FALSE(Part(*hdfs, 1, m_parts[1])) << "a later part of a broken upload is not appended";
}

TEST_F(WebHdfsMultipart, ARetriedAppendAfterTheFirstLandedLeavesThePartOnce)
{
    auto hdfs = Begin();
    hdfs->SetMaxRetry(3);
    ASSERT_TRUE(Part(*hdfs, 0, m_parts[0]));
    // The data node takes the second part, then the answer is lost.
    int lost = 1;
    m_fake.setHook([&lost](Node node, const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
        if (node == Node::DataNode && request.method == "POST" && lost-- > 0) {
            serve();
            return FakeResponse{500, {}, ""};
        }
        return serve();
    });
    ASSERT_TRUE(Part(*hdfs, 1, m_parts[1])) << hdfs->GetLastErrorText();
    ASSERT_TRUE(Part(*hdfs, 2, m_parts[2])) << hdfs->GetLastErrorText();
    EXPECT_TRUE(Stored() == m_parts[0] + m_parts[1] + m_parts[2]);
    EXPECT_EQ(hdfs->m_llTotalWriteBytes, 700 + 700 + 55);
}

TEST_F(WebHdfsMultipart, AFileOfAnotherLengthIsNeverAppendedTo)
{
    auto hdfs = Begin();
    ASSERT_TRUE(Part(*hdfs, 0, m_parts[0]));
    // Someone else wrote to the file: the next part would land at the wrong offset.
    m_fake.putFile("backup/big.bin", m_parts[0] + "x");
    EXPECT_FALSE(Part(*hdfs, 1, m_parts[1]));
    EXPECT_EQ(hdfs->GetLastErrorCode(), 44089u);
    EXPECT_EQ(Stored(), m_parts[0] + "x");
    EXPECT_FALSE(Part(*hdfs, 2, m_parts[2]));
    EXPECT_EQ(Stored(), m_parts[0] + "x");

    EXPECT_TRUE(hdfs->CleanupMulitpartUpload());
    EXPECT_FALSE(m_fake.exists("backup/big.bin")) << "the cleanup removes the partly appended file";
}

TEST_F(WebHdfsMultipart, PartsArrivingOutOfOrderAreAppendedInPartOrder)
{
    auto hdfs = Begin();
    std::vector<std::string> parts;
    std::string expected;
    for (int index = 0; index < 6; ++index) {
        parts.push_back(Pattern(100 + index, static_cast<uint32_t>(index)));
        expected += parts.back();
    }
    // The later parts start first, as workers of the process-wide pool may take them.
    std::vector<std::thread> workers;
    for (int index = 5; index >= 0; --index)
        workers.emplace_back([&, index]() { EXPECT_TRUE(Part(*hdfs, index, parts[index])); });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_TRUE(Stored() == expected);
}

TEST_F(WebHdfsMultipart, NativeFilesThroughTheFileEngine)
{
    for (const bool globalPool : {false, true}) {
        SCOPED_TRACE(globalPool ? "process-wide upload pool" : "the object's own pool");
        auto hdfs = Make();
        hdfs->SetUseGlobalUploadThreadPool(globalPool);
        const std::string data = Pattern(5 * 16384 + 99, globalPool ? 7 : 8);
        ASSERT_TRUE(hdfs->OpenFile("backup/native.bin", 0x400 | 2, 16)) << hdfs->GetLastErrorText();
        ASSERT_TRUE(hdfs->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        ASSERT_TRUE(hdfs->CloseFile()) << hdfs->GetLastErrorText();
        EXPECT_TRUE(Stored("native.bin") == data);
    }
}

}  // namespace
