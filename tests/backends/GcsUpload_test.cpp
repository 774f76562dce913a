// Cloud Storage resumable uploads on the fake service, in HMAC mode (XML interface) and in P12
// mode (the JSON interface's upload path): parts in order with their Content-Range, the total
// declared once the close knows it (or by a zero-length request), empty files, unconfirmed
// parts, session ids and the session's end.

#include "GcsTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

constexpr int kWrite = 2;
constexpr int kNative = 0x400;
constexpr long long kPartKB = 256;  // the service takes chunks but the last in multiples of 256 KiB
constexpr size_t kPart = kPartKB * 1024;

class GcsUpload : public GcsTest, public ::testing::WithParamInterface<const char*> {
protected:
    std::unique_ptr<DZRFGoogleCloud> Open()
    {
        const std::string mode = GetParam();
        const std::string name = mode == "hmac" ? HmacAccount() : P12Account();
        const std::string secret = mode == "hmac" ? kHmacSecret : ServiceAccountKeys().p12Password;
        auto object = std::make_unique<DZRFGoogleCloud>(19, name, secret, kBucket, 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetUserWriteFolder(m_work.path());
        return object;
    }
    bool OAuth() const { return std::string(GetParam()) != "hmac"; }
    // Where the parts of native.dat go.
    std::string PartPath() const { return OAuth() ? "/upload/storage/v1/b/backups/o" : "/backups/native.dat"; }
    static bool Write(DZBaseRemoteFile& object, const std::string& data)
    {
        if (!object.OpenFile(std::string(kBucket) + "/native.dat", kNative | kWrite, kPartKB))
            return false;
        if (!data.empty() && !object.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
            return false;
        return object.CloseFile();
    }
    std::vector<std::string> ContentRanges()
    {
        std::vector<std::string> ranges;
        for (const RecordedRequest& request : m_fake.storageRequests())
            if (request.method == "PUT" && request.path == PartPath() && request.hasHeader("Content-Range"))
                ranges.push_back(request.header("Content-Range"));
        return ranges;
    }

    TempDir m_work;
};

std::string Data(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + i % 23);
    return data;
}

}  // namespace

TEST_P(GcsUpload, FilesOfEverySizeArePresentAfterTheClose)
{
    struct Case {
        size_t size;
        std::vector<std::string> ranges;  // "?" stands for "*" or the total, as the close raced the part
    } cases[] = {
        {100, {"bytes 0-99/100"}},
        {kPart + 5, {"bytes 0-262143/*", "bytes 262144-262148/262149"}},
        {2 * kPart, {"bytes 0-262143/*", "bytes 262144-524287/?"}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        m_fake.clearRequests();
        auto object = Open();
        const std::string data = Data(c.size);
        ASSERT_TRUE(Write(*object, data)) << object->GetLastErrorText();
        ASSERT_TRUE(m_fake.hasObject(kBucket, "native.dat"));
        EXPECT_TRUE(m_fake.object(kBucket, "native.dat").data == data);
        EXPECT_EQ(m_fake.openUploadSessions(), 0u);

        std::vector<std::string> ranges = ContentRanges();
        if (c.size == 2 * kPart) {
            // A last part that left before the close declared no total: a zero-length request did.
            ASSERT_GE(ranges.size(), 2u);
            if (ranges[1].back() == '*') {
                ASSERT_EQ(ranges.size(), 3u);
                EXPECT_EQ(ranges[2], "bytes */524288");
                ranges.pop_back();
            }
            ranges[1].replace(ranges[1].rfind('/') + 1, std::string::npos, "?");
        }
        EXPECT_EQ(ranges, c.ranges);

        const std::vector<RecordedRequest> requests = m_fake.storageRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front().method, "POST");
        if (OAuth()) {
            EXPECT_EQ(requests.front().query, "uploadType=resumable&name=native.dat");
        } else {
            EXPECT_EQ(requests.front().path, "/backups/native.dat");
            EXPECT_EQ(requests.front().header("x-goog-resumable"), "start");
        }
        // Besides the session's own: the size record a write in pieces would have left under the
        // name, removed once the object is complete.
        std::vector<std::string> deletes;
        for (const RecordedRequest& request : requests)
            if (request.method == "DELETE" && request.path.find("native.dat.SIZE") == std::string::npos)
                deletes.push_back(request.path);
        if (c.size == 0) {
            // The session is given up and the empty object written by one request.
            ASSERT_GE(requests.size(), 3u);
            EXPECT_EQ(requests[1].method, "DELETE");
            EXPECT_EQ(requests[1].path, OAuth() ? PartPath() : "/backups");
            EXPECT_EQ(requests[2].method, "PUT");
            EXPECT_EQ(requests[2].path, "/backups/native.dat");
        } else {
            // A session the service finished has nothing to cancel (and refuses to be).
            EXPECT_TRUE(deletes.empty()) << deletes.front();
        }
    }
}

TEST_P(GcsUpload, AnUnconfirmedPartIsTriedFiveTimesThenTheWriteFails)
{
    for (const bool storedBefore : {false, true}) {
        SCOPED_TRACE(storedBefore ? "over a stored object" : "a new name");
        m_fake.https().on("PUT", PartPath(), FakeResponse{308, {{"Range", "bytes=0-5"}}, ""});
        if (storedBefore) {
            FakeGoogleCloud::StoredObject previous;
            previous.data = "the good, older version";
            m_fake.putObject(kBucket, "native.dat", previous);
        }
        auto object = Open();
        const int64_t sleptBefore = m_clock.totalSleptMs();
        m_fake.clearRequests();
        EXPECT_FALSE(Write(*object, Data(100)));
        EXPECT_EQ(object->GetLastErrorCode(), 44100u);
        EXPECT_EQ(object->GetLastErrorText(), "UploadSinglePart() - Can't verify the uploaded range for native.dat");
        EXPECT_EQ(ContentRanges().size(), 5u);
        EXPECT_EQ(m_clock.totalSleptMs() - sleptBefore, 1 + 4 + 9 + 16 + 25);
        // The session is cancelled; the object under the name is what it was before.
        EXPECT_EQ(m_fake.openUploadSessions(), 0u);
        EXPECT_EQ(m_fake.hasObject(kBucket, "native.dat"), storedBefore);
        if (storedBefore) {
            EXPECT_EQ(m_fake.object(kBucket, "native.dat").data, "the good, older version");
        }
        for (const RecordedRequest& request : m_fake.storageRequests())
            EXPECT_NE(request.method + " " + request.path, "DELETE /backups/native.dat") << "no object delete";
    }
}

TEST_P(GcsUpload, ARangeEndingAtThePartConfirmsIt)
{
    auto object = Open();
    // The service says it holds bytes 0-99 but has not made the object yet.
    m_fake.https().on("PUT", PartPath(), [this](const RecordedRequest& request) {
        return request.header("Content-Range") == "bytes */100" ? FakeResponse{200, {}, ""}
                                                                : FakeResponse{308, {{"Range", "bytes=0-99"}}, ""};
    });
    ASSERT_TRUE(Write(*object, Data(100))) << object->GetLastErrorText();
    EXPECT_EQ(ContentRanges(), (std::vector<std::string>{"bytes 0-99/100", "bytes */100"}));
    EXPECT_EQ(m_clock.totalSleptMs(), 0);
}

TEST_P(GcsUpload, TheSessionIdComesFromTheLocation)
{
    const std::string openPath = OAuth() ? PartPath() : "/backups/native.dat";
    m_fake.https().on("POST", openPath, FakeResponse{200, {{"Location", "https://storage.googleapis.com/x?upload_id="}}, ""});
    auto object = Open();
    EXPECT_FALSE(Write(*object, Data(10)));
    EXPECT_EQ(object->GetLastErrorCode(), 44100u);
    EXPECT_EQ(object->GetLastErrorText(), "Can't find the upload id for file native.dat");

    m_fake.https().on("POST", openPath, FakeResponse{200, {{"Location", "session-42"}}, ""});
    m_fake.https().on("PUT", PartPath(), FakeResponse{201, {}, ""});
    m_fake.clearRequests();
    ASSERT_TRUE(Write(*object, Data(10))) << object->GetLastErrorText();
    std::string query;
    for (const RecordedRequest& request : m_fake.storageRequests())
        if (request.method == "PUT")
            query = request.query;
    EXPECT_EQ(query, OAuth() ? "uploadType=resumable&name=native.dat&upload_id=session-42" : "upload_id=session-42");
}

TEST_P(GcsUpload, ACleanupWithoutSessionOrBytesSendsNothing)
{
    auto object = Open();
    EXPECT_TRUE(object->CleanupMulitpartUpload());
    EXPECT_TRUE(object->CleanupUploadID());
    EXPECT_TRUE(m_fake.storageRequests().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, GcsUpload, ::testing::Values("hmac", "p12"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
