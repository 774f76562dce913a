// A put held to a bandwidth limit on the S3 fake: the limit slows the transfer, and the check for
// a stalled transfer leaves it room for the waits the limit makes, so it is never failed by it.

#include "S3TestSupport.h"
#include "request/CloudThrottling.h"
#include "support/LogCapture.h"
#include "support/RecordingCurlWrapper.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

namespace dzrf_test {
namespace {

constexpr const char* kGroup = "Loadwarden/CloudThrottle/127.0.0.1";

class S3Throttle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetS3Caches();
        m_oServer.onDefault([this](const RecordedRequest& request) { return Answer(request); });
    }
    void TearDown() override
    {
        // The groups are process-wide: the tests that follow find none.
        m_oConfig.store().remove(kGroup, "nCloudMaxSendMBPerHour");
        CloudThrottlingManagerGroup::ReadThrottleRegKeys();
        ResetS3Caches();
    }

    FakeResponse Answer(const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        const std::string path = Decode(request.path);
        if (path == "/bkt" || path == "/bkt/")
            return Xml(200, "<LocationConstraint/>");
        if (request.method == "PUT") {
            m_Objects[path] = request.body;
            return FakeResponse{200, {{"ETag", "\"e\""}}, ""};
        }
        const auto found = m_Objects.find(path);
        if (found == m_Objects.end())
            return request.method == "HEAD" ? FakeResponse{404, {}, ""} : S3Error(404, "NoSuchKey");
        return FakeResponse{200, {{"ETag", "\"e\""}, {"Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT"}},
                            found->second};
    }

    ScopedConfigStore m_oConfig{"TestInstance"};
    std::mutex m_oMutex;
    std::map<std::string, std::string> m_Objects;
    FakeHttpServer m_oServer;  // last: it stops before what its handler uses goes
};

TEST_F(S3Throttle, APutUnderALowLimitIsSlowedNeverFailedAsStalled)
{
    // 5 MB an hour is 1456 bytes a second: libcurl waits some 45 s after a full 64 KiB buffer,
    // longer than the 30 s a transfer may move nothing.
    m_oConfig.store().set(kGroup, "nCloudMaxSendMBPerHour", "5");
    CloudThrottlingManagerGroup::ReadThrottleRegKeys();
    ScopedSetting<int32_t> stallTime(DZBaseRemoteFile::m_giLowSpeedTimeSec, 30);
    ScopedSetting<int32_t> stallSpeed(DZBaseRemoteFile::m_giLowSpeedLimitBytes, 1);

    DZRFAMZS3 s3(2, m_oServer.baseUrl() + "//AKID", "SECRET", "bkt", 7, 1);
    ASSERT_TRUE(s3.Init()) << s3.GetLastErrorText();
    RecordingCurlWrapper curl;
    LogCapture log;
    const std::string data(3000, 'd');
    ASSERT_TRUE(s3.OpenFile("bkt/small", 2, 1)) << s3.GetLastErrorText();
    ASSERT_TRUE(s3.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
    ASSERT_TRUE(s3.CloseFile()) << s3.GetLastErrorText();
    std::string pieces;
    for (const RecordedRequest& request : m_oServer.requests())
        if (request.method == "PUT" && request.path.starts_with("/bkt/small.FOLDER/"))
            pieces += request.body;
    EXPECT_EQ(pieces, data);

    // Each put that carried data was held to the limit, and given room for the longest wait the
    // limit makes: a full buffer at 1456 bytes a second, beyond the 30 s of the stall check.
    const auto options = curl.options();
    int limited = 0;
    for (size_t i = 0; i < options.size(); ++i) {
        if (options[i].option != CURLOPT_MAX_SEND_SPEED_LARGE)
            continue;
        ++limited;
        EXPECT_EQ(options[i].number, 1456);
        long time = 0;
        long speed = 0;
        for (size_t j = i + 1; j < options.size() && options[j].option != CURLOPT_MAX_SEND_SPEED_LARGE; ++j) {
            if (options[j].option == CURLOPT_LOW_SPEED_TIME && time == 0)
                time = options[j].number;
            if (options[j].option == CURLOPT_LOW_SPEED_LIMIT && speed == 0)
                speed = options[j].number;
        }
        EXPECT_GE(time, 30 + 65536 / 1456);
        EXPECT_GT(speed, 0);
        EXPECT_LT(speed, 1456);
    }
    EXPECT_GT(limited, 0);
    for (const std::string& line : log.textsStartingWith("CURLOPT_MAX_SEND_SPEED_LARGE: "))
        EXPECT_EQ(line, "CURLOPT_MAX_SEND_SPEED_LARGE: 1456");
}

}  // namespace
}  // namespace dzrf_test
