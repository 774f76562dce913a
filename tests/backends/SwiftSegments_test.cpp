// Swift segmented large objects: segment names per upload and part, the URL-encoded manifest,
// the clean-up of exactly the uploaded segments, and large cloud files written through the file
// engine and read back whole, also rewritten within one second and under names with blanks; the
// segments go with their file on every road that removes it or writes it anew, listings and
// folder information never show them, and a file of more segments than their numbers keep in
// order is refused before it starts.

#include "SwiftTestSupport.h"

#include <functional>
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
    ASSERT_TRUE(swift->UploadSinglePart("last", "", 999999, 0, 4, "", eTag));
    EXPECT_EQ(m_swift.objectNames("c"), (std::vector<std::string>{prefix + "000007", prefix + "999999"}));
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
    ASSERT_EQ(segments.size(), 2u) << "the first upload's four segments go once the new manifest is in place";
    for (const std::string& segment : segments)
        EXPECT_TRUE(segment.starts_with(swift->GetSegmentPrefix())) << segment;
    EXPECT_TRUE(swift->GetSegmentPrefix().starts_with(sameSecond));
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

namespace {

class SwiftSegmentsOfFiles : public SwiftSegments {
protected:
    void SetUp() override
    {
        SwiftSegments::SetUp();
        m_swift.putObject("c", "r/keep", "kept");
        // Another tool's manifest, joining objects that are not its own segments.
        m_swift.putManifest("c", "r/foreign", "c/shared/p");
        m_swift.putObject("c", "shared/p1", "shared");
    }
};

}  // namespace

// Whatever road removes a segmented file, its segments go with it; a manifest this library did
// not write keeps the objects it joins.
TEST_F(SwiftSegmentsOfFiles, ASegmentedFileGoesWithItsSegmentsOnEveryRoad)
{
    const std::vector<std::string> left = {"r/foreign", "r/keep", "shared/p1"};
    const struct {
        const char* name;
        std::function<bool(TestSwift&)> remove;
        bool bulk;
    } roads[] = {
        {"RemoveFile", [](TestSwift& swift) { return swift.RemoveFile("c/r/big.bin"); }, true},
        {"DeleteCloudFile", [](TestSwift& swift) { return swift.DeleteCloudFile("c/r/big.bin"); }, true},
        {"RemoveFileList in bulk", [](TestSwift& swift) { return swift.RemoveFileList({"c/r/big.bin"}); }, true},
        {"RemoveFileList one by one",
         [](TestSwift& swift) { return swift.RemoveFileList({"c/r/big.bin", "c/r/none"}); }, false},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        auto swift = Make();
        WriteCloudFile(*swift, "c/r/big.bin", Pattern(static_cast<size_t>(3 * kPart + 100), 4));
        ASSERT_EQ(SegmentsOf("r/big.bin").size(), 4u);
        swift->SetBatchDelete(road.bulk);
        ASSERT_TRUE(road.remove(*swift)) << swift->GetLastErrorText();
        EXPECT_EQ(m_swift.objectNames("c"), left);
    }
}

// A folder goes with everything under it, segments included, on the bulk road and on the walk.
TEST_F(SwiftSegmentsOfFiles, AFolderGoesWithTheSegmentsOfItsFiles)
{
    for (const int32_t bulk : {1, 0}) {
        SCOPED_TRACE(bulk);
        ScopedSetting<int32_t> road(DZBaseRemoteFile::m_giBulkDelete, bulk);
        auto swift = Make();
        WriteCloudFile(*swift, "c/r/sub/big.bin", Pattern(static_cast<size_t>(2 * kPart + 1), 8));
        m_swift.putObject("c", "r/keep", "kept");
        ASSERT_TRUE(swift->DeleteRemoteFolder("r")) << swift->GetLastErrorText();
        EXPECT_EQ(m_swift.objectNames("c"), std::vector<std::string>{"shared/p1"});
    }
}

TEST_F(SwiftSegmentsOfFiles, ListingsAndFolderInformationShowNoSegments)
{
    auto swift = Make();
    const std::string data = Pattern(static_cast<size_t>(3 * kPart + 100), 6);
    WriteCloudFile(*swift, "c/r/big.bin", data);
    ASSERT_EQ(SegmentsOf("r/big.bin").size(), 4u);

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(swift->GetRemoteFileList("r", files, folders, true, false)) << swift->GetLastErrorText();
    std::vector<std::string> listed;
    for (const DZRFInfo& file : files)
        listed.push_back(file.m_sName);
    EXPECT_EQ(listed, (std::vector<std::string>{"c/r/big.bin", "c/r/foreign", "c/r/keep"}));

    files.clear();
    folders.clear();
    bool truncated = false;
    std::string marker;
    ASSERT_TRUE(swift->GetCloudRemoteFileList("r", true, files, folders, false, 0, truncated, marker));
    EXPECT_EQ(files.size(), 3u);

    unsigned long long count = 0;
    unsigned long long bytes = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(swift->GetRemoteFolderInfo("r", count, bytes, &names)) << swift->GetLastErrorText();
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bytes, data.size() + 4) << "the segments' bytes are the file's";
    EXPECT_EQ(names, (std::vector<std::string>{"r/big.bin", "r/foreign", "r/keep"}));
}

// Segments join in name order, and six digits keep a million parts in order: a file that needs
// more is refused before anything is sent, and so is a part past them of a file of unknown size.
TEST_F(SwiftSegments, AWriteOfMoreSegmentsThanTheirNumbersKeepInOrderIsRefused)
{
    constexpr int64_t kMax = DZRFRSCloudFiles::kMaxSegments;
    auto swift = Make();
    m_swift.server().clearRequests();
    swift->SetFileName("x");
    swift->SetFileSizes(kMax * 1024, 1024);
    EXPECT_TRUE(swift->InitMulitpartUpload()) << swift->GetLastErrorText();
    swift->SetFileSizes(kMax * 1024 + 1, 1024);
    EXPECT_FALSE(swift->InitMulitpartUpload());
    EXPECT_EQ(swift->GetLastErrorCode(), 103u);
    EXPECT_EQ(swift->GetLastErrorText(),
              "InitMulitpartUpload() - x needs 1000001 segments; at most 1000000 keep their order");

    swift->SetFileSizes(-1, 1024);
    ASSERT_TRUE(swift->InitMulitpartUpload());
    std::string eTag;
    EXPECT_FALSE(swift->UploadSinglePart("p", "", static_cast<int>(kMax), 0, 1, "", eTag));
    EXPECT_EQ(swift->GetLastErrorCode(), 103u);
    EXPECT_EQ(m_swift.server().requestCount(), 0u);

    DZRFInfo info;
    info.m_llSize = (kMax + 1) * kPart;
    EXPECT_FALSE(swift->CreateCloudFile("c/huge.bin", info));
    EXPECT_EQ(swift->GetLastErrorCode(), 103u);
    EXPECT_TRUE(m_swift.objectNames("c").empty());
}
