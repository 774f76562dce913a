// Swift segmented large objects: segment names per upload and part, the URL-encoded manifest,
// the clean-up of exactly the uploaded segments, and large cloud files written through the file
// engine and read back whole, also rewritten within one second and under names with blanks.

#include "SwiftTestSupport.h"

#include <thread>

using namespace dzrf_test;

namespace {

constexpr int kPartKB = 16;
constexpr int64_t kPart = kPartKB * 1024;

// Time that stands still: waits end at once, so that two uploads fall into the same second.
class StillClock : public DZClock {
public:
    explicit StillClock(DZClock& restore) : m_rRestore(restore) { DZClock::setInstance(this); }
    ~StillClock() override { DZClock::setInstance(&m_rRestore); }
    int64_t nowSeconds() override { return 1700000000; }
    int64_t nowMilliseconds() override { return 1700000000000; }
    void sleepMilliseconds(int64_t) override { std::this_thread::yield(); }

private:
    DZClock& m_rRestore;
};

class SwiftSegments : public SwiftFixture {
protected:
    void SetUp() override
    {
        SwiftFixture::SetUp();
        m_swift.createContainer("c");
    }

    // A cloud file of unknown size, so that it goes up in parts.
    void WriteCloudFile(TestSwift& swift, const std::string& path, const std::string& data)
    {
        DZRFInfo info;
        info.m_llSize = -1;
        ASSERT_TRUE(swift.CreateCloudFile(path, info)) << swift.GetLastErrorText();
        ASSERT_TRUE(swift.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
            << swift.GetLastErrorText();
        ASSERT_TRUE(swift.CloseFile()) << swift.GetLastErrorText();
    }

    std::string ReadCloudFile(TestSwift& swift, const std::string& path)
    {
        std::string whole;
        EXPECT_TRUE(swift.OpenCloudFile(path)) << swift.GetLastErrorText();
        std::vector<char> buffer(7000);
        for (;;) {
            long long got = 0;
            if (!swift.ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got) || got == 0)
                break;
            whole.append(buffer.data(), static_cast<size_t>(got));
        }
        swift.CloseFile();
        return whole;
    }

    std::vector<std::string> SegmentsOf(const std::string& name)
    {
        std::vector<std::string> segments;
        for (const std::string& object : m_swift.objectNames("c"))
            if (object.starts_with(name + "!DZ_Segment_"))
                segments.push_back(object);
        return segments;
    }

    ScopedSetting<int32_t> m_oPartSize{DZBaseRemoteFile::m_giMultipartSizeKB, kPartKB};
};

TEST_F(SwiftSegments, SegmentsAreNamedAfterTheObjectTheUploadAndThePart)
{
    auto swift = Make();
    swift->SetFileName("x");
    ASSERT_TRUE(swift->InitMulitpartUpload());
    const std::string prefix = swift->GetSegmentPrefix();
    const std::string stamp = "x!DZ_Segment_" + std::to_string(m_clock.nowSeconds()) + "_";
    ASSERT_TRUE(prefix.starts_with(stamp)) << prefix;
    EXPECT_EQ(prefix.size(), stamp.size() + 9) << "an upload tag of eight hex digits and \"_\"";

    std::string eTag;
    ASSERT_TRUE(swift->UploadSinglePart("seven", "", 7, 0, 5, "", eTag)) << swift->GetLastErrorText();
    ASSERT_TRUE(swift->UploadSinglePart("big", "", 1234567, 0, 3, "", eTag));
    EXPECT_EQ(m_swift.objectNames("c"), (std::vector<std::string>{prefix + "000007", prefix + "1234567"}));
    EXPECT_FALSE(eTag.empty());

    swift->SetFileName("x");
    ASSERT_TRUE(swift->CompleteMulitpart()) << swift->GetLastErrorText();
    const RecordedRequest manifest = m_swift.server().requests().back();
    EXPECT_EQ(manifest.method, "PUT");
    EXPECT_EQ(manifest.path, "/v1/AUTH_test/c/x");
    // The fake's HTTP layer hands the value over decoded.
    EXPECT_EQ(manifest.header("X-Object-Manifest"), "c/" + prefix);
    EXPECT_EQ(manifest.header("Content-Type"), "binary/octet-stream");
    EXPECT_TRUE(manifest.body.empty());

    // Two uploads of one object in the same second never share a prefix.
    ASSERT_TRUE(swift->InitMulitpartUpload());
    EXPECT_NE(swift->GetSegmentPrefix(), prefix);
    EXPECT_TRUE(swift->GetSegmentPrefix().starts_with(stamp));
}

TEST_F(SwiftSegments, ACleanupDeletesExactlyTheUploadedSegments)
{
    auto swift = Make();
    swift->SetFileName("f");
    ASSERT_TRUE(swift->InitMulitpartUpload());
    const std::string prefix = swift->GetSegmentPrefix();
    std::string eTag;
    for (int part : {0, 1, 2, 3}) {
        ASSERT_TRUE(swift->UploadSinglePart("p", "", part, 0, 1, "", eTag));
    }
    m_swift.putObject("c", prefix + "000099", "another upload's");
    for (int part : {0, 1, 3})
        swift->SetUploadedPart(part, "e");
    ASSERT_TRUE(swift->CleanupMulitpartUpload()) << swift->GetLastErrorText();
    EXPECT_EQ(m_swift.objectNames("c"), (std::vector<std::string>{prefix + "000002", prefix + "000099"}));

    auto idle = Make();
    m_swift.server().clearRequests();
    EXPECT_TRUE(idle->CleanupMulitpartUpload()) << "nothing uploaded, nothing sent";
    EXPECT_EQ(m_swift.server().requestCount(), 0u);
}

TEST_F(SwiftSegments, LargeCloudFilesAreWrittenAsSegmentsAndReadBackWhole)
{
    auto swift = Make();
    for (const std::string name : {"big.bin", "dir/a b%c\nd.bin"}) {
        SCOPED_TRACE(name);
        const std::string data = Pattern(static_cast<size_t>(3 * kPart + 100), 21);
        WriteCloudFile(*swift, "c/" + name, data);
        EXPECT_EQ(SegmentsOf(name).size(), 4u);
        EXPECT_TRUE(m_swift.object("c", name).data.empty()) << "the manifest has no body";
        const std::string back = ReadCloudFile(*swift, "c/" + name);
        EXPECT_EQ(back.size(), data.size());
        EXPECT_TRUE(back == data);
    }
}

TEST_F(SwiftSegments, ARewriteWithinOneSecondReadsBackOnlyTheNewData)
{
    auto swift = Make();
    StillClock still(m_clock);
    WriteCloudFile(*swift, "c/again.bin", Pattern(static_cast<size_t>(3 * kPart + 1), 1));
    const std::string second = Pattern(static_cast<size_t>(kPart + 5), 2);
    WriteCloudFile(*swift, "c/again.bin", second);
    const std::string sameSecond = "again.bin!DZ_Segment_" + std::to_string(still.nowSeconds()) + "_";
    const std::vector<std::string> segments = SegmentsOf("again.bin");
    ASSERT_EQ(segments.size(), 6u) << "the first upload's four segments stay beside the second's two";
    for (const std::string& segment : segments)
        EXPECT_TRUE(segment.starts_with(sameSecond)) << segment;
    const std::string back = ReadCloudFile(*swift, "c/again.bin");
    EXPECT_EQ(back.size(), second.size());
    EXPECT_TRUE(back == second);
}

TEST_F(SwiftSegments, AFailedUploadLeavesNoSegmentsAndNoManifest)
{
    auto swift = Make();
    swift->SetMaxRetry(0);
    m_swift.failPutsEndingWith("_000002", 507);
    DZRFInfo info;
    info.m_llSize = -1;
    const std::string data = Pattern(static_cast<size_t>(4 * kPart), 5);
    ASSERT_TRUE(swift->CreateCloudFile("c/failed.bin", info)) << swift->GetLastErrorText();
    swift->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size()));
    EXPECT_FALSE(swift->CloseFile());
    EXPECT_TRUE(m_swift.objectNames("c").empty()) << "segments deleted, no manifest";
}

}  // namespace
