// CAStor: the object's settings and where it starts among the nodes, the upload POST with its
// header lines and the identifier it brings back, the rotation after a failed attempt, the
// missing-identifier retry, reads and deletes by identifier, the probe, capacity and the refusals.

#include "DZRemoteFile/DZRFRequestAPI.h"
#include "backends/CastorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dzrf_test;

namespace {

std::vector<std::string> HeaderLines(const FakeCastor::Object& object, const std::string& prefix)
{
    std::vector<std::string> lines;
    for (const auto& [name, value] : object.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.starts_with(prefix))
            lines.push_back(lower + ": " + value);
    }
    return lines;
}

TEST(CastorSetup, SettingsAndTheSharedEngine)
{
    const int before = DZRFCaringoCAStor::GetInitializeCount();
    {
        TestCastor one(51, "castor1.test//u", "p", "", 1, 0);
        EXPECT_EQ(one.Protocol(), 1) << "plain HTTP when no server names a scheme";
        EXPECT_EQ(one.UriStyle(), 1);
        EXPECT_TRUE(one.IsRetentionSupported());
        EXPECT_EQ(one.NewFileSubFileSize(), 33554432);
        EXPECT_EQ(one.MetaPrefix(), "CAStor-");
        EXPECT_EQ(one.Creator(), "Quillborn");
        EXPECT_TRUE(one.IsObjectIDBase());
        TestCastor two(52, "https://castor1.test//u", "p", "", 1, 0);
        EXPECT_EQ(two.Protocol(), 0) << "a named scheme decides";
        ASSERT_TRUE(one.Init());
        ASSERT_TRUE(two.Init());
        EXPECT_EQ(DZRFCaringoCAStor::GetInitializeCount(), before + 2);
        ASSERT_NE(one.Engine(), nullptr);
        EXPECT_EQ(one.Engine(), two.Engine());
        EXPECT_EQ(one.Engine()->GetRequestKind(), 5);
        EXPECT_EQ(one.GetGeneralPrefix(), "CAStor-");
    }
    EXPECT_EQ(DZRFCaringoCAStor::GetInitializeCount(), before);
    for (int type : {51, 52}) {
        std::unique_ptr<DZBaseRemoteFile> made(DZBaseRemoteFile::GetRemoteFileInstance(type, "c.test//u", "p", "", 1, 0));
        ASSERT_TRUE(made) << type;
        EXPECT_NE(dynamic_cast<DZRFCaringoCAStor*>(made.get()), nullptr) << type;
    }
}

TEST_F(CastorTest, ObjectsStartOnTheNodesInTurnAndAFailureMovesOneOn)
{
    std::vector<std::unique_ptr<TestCastor>> objects;
    std::vector<std::string> starts;
    for (int i = 0; i < 4; ++i) {
        objects.push_back(Make("", 1));
        starts.push_back(objects.back()->GetCurrentServer());
    }
    EXPECT_EQ(starts, (std::vector<std::string>{m_fake.node(1), m_fake.node(2), m_fake.node(3), m_fake.node(1)}));

    // The second object's node fails: its attempt moves it on, the retry lands on the third.
    m_fake.setNodeFailing(2, true);
    std::string name = "f";
    std::string etag;
    ASSERT_TRUE(objects[1]->SendRemoteFile("abc", "", 0, 3, name, "", 0, etag)) << objects[1]->GetLastErrorText();
    EXPECT_EQ(m_fake.requestLines(), (std::vector<std::string>{"2 POST /", "3 POST /"}));
    EXPECT_EQ(objects[1]->GetCurrentServer(), m_fake.node(3)) << "later requests stay on the next node";

    // One node: every object uses it and the class's index stays.
    DZRFCaringoCAStor::m_giServerIndex = 0;
    auto a = Make(m_fake.node(1));
    auto b = Make(m_fake.node(1));
    EXPECT_EQ(DZRFCaringoCAStor::m_giServerIndex.load(), 0);
    EXPECT_EQ(b->GetCurrentServer(), m_fake.node(1));
}

TEST_F(CastorTest, AnUploadIsAPostOfTheBytesWhoseIdentifierBecomesTheName)
{
    auto castor = Make(m_fake.node(1));
    castor->SetReplicaNumber(2);
    castor->SetUserMetadata({{"Owner", "ops"}});
    const std::string data = "0123456789abcdefghij";
    std::string name = "jobs/f1/3";
    std::string etag;
    ASSERT_TRUE(castor->SendRemoteFile(data.data() + 5, "", 0, 10, name, "", 30, etag)) << castor->GetLastErrorText();
    EXPECT_EQ(name, "00000000000000000000000000000001") << "the ETag without its quotes";
    EXPECT_EQ(etag, name);
    const auto stored = m_fake.object(name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, "56789abcde");
    EXPECT_EQ(HeaderLines(*stored, "castor-"),
              (std::vector<std::string>{"castor-creator: Quillborn", "castor-filepath: jobs/f1/3", "castor-owner: ops"}))
        << "the fake keeps the headers by name";
    EXPECT_EQ(HeaderLines(*stored, "lifepoint"),
              (std::vector<std::string>{"lifepoint: [Sat, 04 May 2024 12:00:00 GMT] reps=2, deletable=no",
                                        "lifepoint: [] reps=2, deletable=yes"}));
    const RecordedRequest post = m_fake.requests().back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/");
    EXPECT_EQ(post.header("Content-Length"), "10");
    EXPECT_FALSE(post.hasHeader("Transfer-Encoding"));
    EXPECT_EQ(post.header("Content-Type"), "binary/octet-stream");

    // From a local file, at its offset; the identifier reads back and goes.
    TempDir dir;
    const std::string local = dir.file("up");
    WriteWholeFile(local, data);
    name = "";
    ASSERT_TRUE(castor->SendRemoteFile(nullptr, local, 12, 4, name, "", 0, etag)) << castor->GetLastErrorText();
    ASSERT_TRUE(m_fake.object(name));
    EXPECT_EQ(m_fake.object(name)->data, "cdef");
    EXPECT_TRUE(HeaderLines(*m_fake.object(name), "castor-filepath").empty()) << "no name, no file path";
    char buffer[8] = {};
    long long got = 0;
    ASSERT_TRUE(castor->ReadRemoteFile(name, "", 1, buffer, 2, got)) << castor->GetLastErrorText();
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "de");
    EXPECT_EQ(m_fake.requests().back().path, "/" + name);
    ASSERT_TRUE(castor->DeleteRemoteFile(name));
    EXPECT_FALSE(m_fake.object(name));
    EXPECT_TRUE(castor->DeleteRemoteFile(name)) << "an identifier the store does not hold is deleted";

    // A file that cannot be opened: nothing is sent and the name stays.
    m_fake.clearRequests();
    name = "keep";
    EXPECT_FALSE(castor->SendRemoteFile(nullptr, dir.file("missing"), 0, 4, name, "", 0, etag));
    EXPECT_EQ(castor->GetLastErrorCode(), 44112u);
    EXPECT_EQ(name, "keep");
    EXPECT_TRUE(m_fake.requests().empty());
}

TEST_F(CastorTest, LifepointLinesByRetentionAndReplicas)
{
    const struct {
        long long days;
        int replicas;
        const char* lines;
    } cases[] = {
        {0, 0, ""},
        {-1, -2, ""},
        {0, 3, "lifepoint: [] reps=3"},
        {10, 0, "lifepoint: [Sun, 14 Apr 2024 12:00:00 GMT] deletable=no\nlifepoint: [] deletable=yes"},
        {30, 2,
         "lifepoint: [Sat, 04 May 2024 12:00:00 GMT] reps=2, deletable=no\nlifepoint: [] reps=2, deletable=yes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DZRFCaringoCAStor::LifepointLines(c.days, c.replicas), c.lines) << c.days << " " << c.replicas;
}

TEST_F(CastorTest, AnUploadWithoutIdentifierIsRetriedUntilTheRetriesRunOut)
{
    LogCapture log;
    auto castor = Make("", 2);
    m_fake.setOmitId(true);
    std::string name = "f";
    std::string etag;
    EXPECT_FALSE(castor->SendRemoteFile("abc", "", 0, 3, name, "", 0, etag));
    EXPECT_EQ(castor->GetLastErrorCode(), 44103u);
    EXPECT_EQ(castor->GetLastErrorText(), "DZRFCaringoCAStor::SendRequest() - did not get object GUID, will retry.");
    EXPECT_EQ(name, "");
    EXPECT_EQ(m_fake.requestLines(), (std::vector<std::string>{"1 POST /", "2 POST /", "3 POST /"}));
    EXPECT_EQ(log.matching("retryable error [44103], retry = 1, sleep for 3 second(s)").size(), 1u);

    m_fake.setOmitId(false);
    EXPECT_TRUE(castor->SendRemoteFile("abc", "", 0, 3, name, "", 0, etag));
    EXPECT_EQ(name.size(), 32u);
}

TEST_F(CastorTest, RefusedHeaderTextsAreNeverSent)
{
    auto castor = Make(m_fake.node(1));
    std::string etag;
    for (const std::string bad : {"a\nb", "a\rb"}) {
        std::string name = "jobs/" + bad;
        EXPECT_FALSE(castor->SendRemoteFile("x", "", 0, 1, name, "", 0, etag));
        EXPECT_EQ(castor->GetLastErrorCode(), 44058u);
        castor->SetUserMetadata({{"k", bad}});
        name = "jobs/f";
        EXPECT_FALSE(castor->SendRemoteFile("x", "", 0, 1, name, "", 0, etag));
        EXPECT_EQ(castor->GetLastErrorCode(), 44058u);
        castor->SetUserMetadata({});
    }
    EXPECT_TRUE(m_fake.requests().empty());
    EXPECT_EQ(m_fake.objectCount(), 0u);
}

TEST_F(CastorTest, ProbeCapacityAndRefusedListings)
{
    LogCapture log;
    auto castor = Make(m_fake.node(1));
    EXPECT_TRUE(castor->CheckServerStatus()) << castor->GetLastErrorText();
    EXPECT_EQ(m_fake.requestLines(), (std::vector<std::string>{std::string("1 DELETE /") + DZRFObjectIDStore::kProbeObjectId}));

    long long total = -1;
    long long available = -1;
    ASSERT_TRUE(castor->GetServerCapacity(total, available));
    EXPECT_EQ(total, 500LL * 1073741824);
    EXPECT_EQ(available, 300LL * 1073741824);
    m_fake.setCapacityGB(-1, -1);
    ASSERT_TRUE(castor->GetServerCapacity(total, available));
    EXPECT_EQ(total, 0);
    EXPECT_EQ(available, 0);

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    bool truncated = false;
    std::string marker;
    EXPECT_FALSE(castor->GetRemoteFileList("", files, folders, false, false));
    EXPECT_EQ(castor->GetLastErrorText(), "DZRFCaringoCAStor::GetRemoteFileList - not supported for GUID base server");
    EXPECT_FALSE(castor->GetCloudRemoteFileList("", false, files, folders, false, 0, truncated, marker));
    EXPECT_EQ(castor->GetLastErrorCode(), 789u);
    EXPECT_TRUE(files.empty() && folders.empty());

    // A refusing store still answers; one that cannot be reached does not.
    m_fake.setNodeFailing(1, true);
    EXPECT_FALSE(castor->CheckServerStatus());
    auto nowhere = Make("127.0.0.1:1");
    EXPECT_FALSE(nowhere->CheckServerStatus());
    EXPECT_EQ(nowhere->GetLastErrorCode(), 44036u);
}

}  // namespace
