// Azure writes from many threads on one object, as the upload workers make them: the parts of a
// page blob and of a share file, and whole uploads that switch the object's page mode when the
// account refuses page blobs. Run under ThreadSanitizer they check the state the workers share.

#include "AzureTestSupport.h"

#include "base/DZRFTaskErrorScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

using namespace dzrf_test;

namespace {

constexpr int kParallelWorkers = 6;
constexpr int kPartsPerWorker = 4;

// Runs work(index) for every part index, the indexes dealt round the workers, each task with
// its own error record on the object as the upload workers keep it; the count of failed calls.
int RunParts(const DZBaseRemoteFile& object, const std::function<bool(int index)>& work)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kParallelWorkers; ++w)
        workers.emplace_back([&, w]() {
            for (int i = 0; i < kPartsPerWorker; ++i) {
                DZRFTaskErrorScope taskErrors(&object);
                if (!work(i * kParallelWorkers + w)) {
                    ++failures;
                    ADD_FAILURE() << "part " << i * kParallelWorkers + w << ": " << object.GetLastErrorText();
                }
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    return failures.load();
}

class AzureParallel : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    std::unique_ptr<TestAzure> Make(bool files) { return MakeFakeAccountAzure(files, 2); }

    std::vector<std::string> Headers(const std::string& method, const std::string& query, const std::string& name)
    {
        std::vector<std::string> values;
        for (const RecordedRequest& r : m_azure.https().requests())
            if (r.method == method && r.query == query)
                values.push_back(r.header(name));
        return values;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAzure m_azure;
};

TEST_F(AzureParallel, PageBlobPartsLandAtTheirPlaces)
{
    m_azure.https().onDefault([](const RecordedRequest&) { return AzureResponse(201); });
    auto azure = Make(false);
    azure->SetCurrentFile("big");
    azure->SetSubFileSize(1024);
    azure->SetPageMode(1);
    ASSERT_TRUE(azure->InitMulitpartUpload()) << azure->GetLastErrorText();
    const int failures = RunParts(*azure, [&](int index) {
        const std::string data(1024, static_cast<char>('a' + index % 26));
        std::string text;
        return azure->UploadSinglePart(data.data(), "", index, 0, data.size(), "", text);
    });
    ASSERT_EQ(failures, 0);
    EXPECT_EQ(azure->WrittenBytes(), 1024 * kParallelWorkers * kPartsPerWorker);

    std::set<std::string> ranges;
    for (const std::string& range : Headers("PUT", "comp=page", "x-ms-range"))
        ranges.insert(range);
    ASSERT_EQ(ranges.size(), static_cast<size_t>(kParallelWorkers * kPartsPerWorker));
    for (int index = 0; index < kParallelWorkers * kPartsPerWorker; ++index)
        EXPECT_TRUE(ranges.contains("bytes = " + std::to_string(index * 1024) + " - " +
                                    std::to_string(index * 1024 + 1023)))
            << index;
}

TEST_F(AzureParallel, ShareFilePartsGrowTheFileToTheFarthestEnd)
{
    m_azure.https().onDefault([](const RecordedRequest&) { return AzureResponse(201); });
    auto azure = Make(true);
    azure->SetCurrentFile("f");
    azure->SetSubFileSize(4096);
    ASSERT_TRUE(azure->InitMulitpartUpload()) << azure->GetLastErrorText();
    const int failures = RunParts(*azure, [&](int index) {
        const std::string data(100, 'x');
        std::string text;
        return azure->UploadSinglePart(data.data(), "", index, 0, data.size(), "", text);
    });
    ASSERT_EQ(failures, 0);

    // Each growth is sent under the object's lock, so no part shrinks what another has grown.
    const std::vector<std::string> lengths = Headers("PUT", "comp=properties", "x-ms-content-length");
    ASSERT_FALSE(lengths.empty());
    std::vector<long long> grown;
    for (const std::string& length : lengths)
        grown.push_back(std::stoll(length));
    EXPECT_TRUE(std::is_sorted(grown.begin(), grown.end()));
    EXPECT_EQ(grown.back(), 4096LL * (kParallelWorkers * kPartsPerWorker - 1) + 100);
    EXPECT_EQ(Headers("PUT", "comp=range", "x-ms-range").size(),
              static_cast<size_t>(kParallelWorkers * kPartsPerWorker));
}

TEST_F(AzureParallel, UploadsOfOneObjectSwitchThePageModeOnce)
{
    m_azure.https().onDefault([](const RecordedRequest& r) {
        return r.header("x-ms-blob-type") == "PageBlob" ? AzureError(409, "BlobTypeNotSupported")
                                                         : AzureResponse(201);
    });
    auto azure = Make(false);
    azure->SetCloudObjectMode(true);
    azure->SetPageMode(1);
    const int failures = RunParts(*azure, [&](int index) {
        const std::string data(512, 'p');
        std::string name = "obj" + std::to_string(index);
        std::string etag;
        return azure->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag);
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(azure->PageMode(), 0);
    EXPECT_TRUE(DZRFMSAzure::m_gBlockBlobOnlyAccountList.contains("acct"));
    // Every upload ends as one block blob; a page blob is tried only by uploads that began before
    // the switch, each at most once.
    const std::vector<std::string> types = Headers("PUT", "", "x-ms-blob-type");
    const auto blocks = std::ranges::count(types, std::string("BlockBlob"));
    EXPECT_EQ(blocks, kParallelWorkers * kPartsPerWorker);
    EXPECT_LE(static_cast<long>(types.size()) - blocks, kParallelWorkers * kPartsPerWorker);
}

}  // namespace
