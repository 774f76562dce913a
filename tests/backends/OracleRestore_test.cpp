// Objects of Oracle archive buckets: the restore request and the outcome rules of its answers,
// and reads that wait (on the test clock) for a restore under way, up to the recall timeout.

#include "OracleTestSupport.h"

using namespace dzrf_test;

namespace {

// Drives restores in an archive bucket, first through the request itself and then through reads
// that meet a restore under way. The request turns the service's answer into three counters:
// started, in progress and available. A read refused because of a running restore asks for the
// object's state by HEAD, sleeps on the test clock between these probes, and then either reads
// again or gives up with 44318. The derived fixture starts the restore beforehand and sets how
// many probes it lasts.
class OracleRestore : public OracleFixture {
protected:
    void SetUp() override
    {
        OracleFixture::SetUp();
        m_oFake.addBucket("cold", "Archive");
    }
};

TEST_F(OracleRestore, OutcomeRules)
{
    LogCapture log;
    auto object = Object("cold", 28);
    object->SetMaxRetry(0);
    // A conflict is taken as a running restore without asking further. RestoreAlreadyInProgress
    // leads to a HEAD first: a RESTORED state makes the object available, while a reply without a
    // state, or a 404, leaves it in progress. A 204 succeeds with all three counters at 0.
    const struct Case {
        const char* name;
        FakeResponse reply;
        std::optional<FakeResponse> state;  // the object's information, when asked
        bool result;
        long long started, inProgress, available;
        const char* line;
    } cases[] = {
        {"restored already", FakeResponse{200, {}, ""}, std::nullopt, true, 0, 0, 1, "obj 1 - restored already"},
        {"accepted", FakeResponse{202, {}, ""}, std::nullopt, true, 1, 0, 0, "obj 1 - restoring"},
        {"not archived", OracleError(400, "NotArchivedObject"), std::nullopt, true, 0, 0, 1, "obj 1 - not archived"},
        {"conflict", OracleError(409, "Conflict"), std::nullopt, true, 0, 1, 0, "obj 1 - restoration in progress"},
        {"in progress, object restored", OracleError(400, "RestoreAlreadyInProgress"),
         FakeResponse{200, {{"archival-state", "RESTORED"}, {"time-of-archival", "2024-05-06T07:08:09Z"}}, ""}, true, 0,
         0, 1, "obj 1 - time-of-archival = 2024-05-06T07:08:09Z"},
        {"in progress, no state", OracleError(400, "RestoreAlreadyInProgress"), FakeResponse{200, {}, ""}, true, 0, 1, 0,
         "obj 1 - restoration in progress"},
        {"in progress, no information", OracleError(400, "RestoreAlreadyInProgress"), FakeResponse{404, {}, ""}, true,
         0, 1, 0, "obj 1 - restoration in progress"},
        {"no content", FakeResponse{204, {}, ""}, std::nullopt, true, 0, 0, 0, nullptr},
        {"refused", OracleError(403, "NotAuthorized"), std::nullopt, false, 0, 0, 0,
         "obj 1 - response for restoring: 403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_oFake.setOverride([&c](const RecordedRequest& request) -> std::optional<FakeResponse> {
            if (request.method == "POST")
                return c.reply;
            // Cases without a state leave a HEAD to the fake, and the request count below shows
            // that none was sent.
            if (request.method == "HEAD" && c.state)
                return *c.state;
            return std::nullopt;
        });
        m_oFake.clearRequests();
        log.clear();
        // Starting from -1 shows that the call sets all three counters itself, also when the
        // request is refused.
        long long started = -1;
        long long inProgress = -1;
        long long available = -1;
        EXPECT_EQ(object->RestoreRemoteFileNoCheck("obj 1", 3, 2, started, inProgress, available), c.result);
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(inProgress, c.inProgress);
        EXPECT_EQ(available, c.available);
        if (c.line != nullptr) {
            EXPECT_EQ(log.matching(c.line).size(), 1u);
        }
        const auto posts = m_oFake.requests("POST", "/n/fakens/b/cold/actions/restoreObjects");
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].body, "{\"objectName\": \"obj 1\"}") << "tier and days change nothing";
        // Two requests mean the POST and the HEAD that follows RestoreAlreadyInProgress; the other
        // answers settle the outcome alone.
        EXPECT_EQ(m_oFake.requests().size(), c.state ? 2u : 1u);
    }
}

TEST_F(OracleRestore, TheServiceMovesFromArchivedToRestored)
{
    m_oFake.putObject("cold", "obj", "data", "Archived");
    // Stored without an archived state, so a restore request finds it available at once, while
    // "obj" goes from started to in progress over two calls.
    m_oFake.putObject("cold", "warm", "data");
    auto object = Object("cold", 28);
    long long started = 0;
    long long inProgress = 0;
    long long available = 0;
    ASSERT_TRUE(object->RestoreRemoteFile("obj", 1, 0, started, inProgress, available));
    EXPECT_EQ(started, 1);
    ASSERT_TRUE(object->RestoreRemoteFile("obj", 1, 0, started, inProgress, available));
    EXPECT_EQ(inProgress, 1);
    ASSERT_TRUE(object->RestoreRemoteFile("warm", 1, 0, started, inProgress, available));
    EXPECT_EQ(available, 1);
}

class OracleRestoreRead : public OracleRestore {
protected:
    // An object whose restore was started and ends after probes state reads.
    std::unique_ptr<TestOracle> Restoring(int probes, int timeoutHours)
    {
        m_oFake.putObject("cold", "obj", "payload", "Archived");
        m_oFake.setRestoreProbes(probes);
        auto object = Object("cold", 28);
        long long started = 0;
        long long inProgress = 0;
        long long available = 0;
        EXPECT_TRUE(object->RestoreRemoteFile("obj", 1, 0, started, inProgress, available));
        // The timeout matters to reads alone, so it can be set after the restore request.
        object->SetRecallWaitTimeoutHour(timeoutHours);
        // Forgets the restore request, so the tests count just what the read sends.
        m_oFake.clearRequests();
        return object;
    }
    // Asks for 7 bytes, the length of "payload", and hands back the bytes reported as read.
    bool Read(TestOracle& object, std::string& data)
    {
        char buffer[16] = {};
        long long bytesRead = -1;
        const bool read = object.ReadRemoteFile("obj", "", 0, buffer, 7, bytesRead);
        // A count still at -1 would turn into a huge size_t, so it is taken as 0 and the data
        // comes out empty.
        data.assign(buffer, static_cast<size_t>(bytesRead > 0 ? bytesRead : 0));
        return read;
    }
    // Ten minutes between probes for the life of the fixture, so a timeout of one hour is used up
    // after six sleeps.
    ScopedSetting<int32_t> m_oStep{DZBaseRemoteFile::m_giRetryWaitTimeInMinute, 10};
};

TEST_F(OracleRestoreRead, ARestoreThatNeverEndsTimesOut)
{
    LogCapture log;
    // Far more probes than one hour allows, so the timeout is what ends the wait.
    auto object = Restoring(1000000, 1);
    std::string data;
    EXPECT_FALSE(Read(*object, data));
    EXPECT_EQ(object->GetLastErrorCode(), 44318u);
    EXPECT_EQ(object->GetLastErrorText(), "Object restoring is in progress.");
    // The first probe comes before the first sleep and one follows each sleep: six sleeps of
    // 600000 ms make the hour, with seven HEADs around them.
    EXPECT_EQ(m_oClock.totalSleptMs(), 6 * 10 * 60000LL);
    EXPECT_EQ(m_oFake.requests("HEAD", "/").size(), 7u);
    EXPECT_EQ(log.matching("Archive Object restoring in progress...").size(), 7u);
    EXPECT_EQ(log.matching("file = obj, retry = 6, sleep for 10 minute(s)").size(), 1u);
    EXPECT_EQ(log.matching("After 70 minutes, the restore is still in progress for obj, aborting the operation...").size(),
              1u);
}

TEST_F(OracleRestoreRead, ARestoreThatEndsIsReadAgain)
{
    // The read itself sees the restore still running; the first probe finds it done.
    auto object = Restoring(1, 1);
    std::string data;
    ASSERT_TRUE(Read(*object, data)) << object->GetLastErrorText();
    EXPECT_EQ(data, "payload");
    // The probe runs ahead of any sleep, so a restore that has just ended costs no waiting: a
    // refused GET, one HEAD, then the GET that delivers the data.
    EXPECT_EQ(m_oClock.totalSleptMs(), 0);
    EXPECT_EQ(m_oFake.requests("HEAD", "/").size(), 1u);
    EXPECT_EQ(m_oFake.requests("GET", "/n/").size(), 2u);
}

TEST_F(OracleRestoreRead, ReadsThatDoNotWait)
{
    // Without a recall timeout a restore under way is not waited for.
    auto restoring = Restoring(1000000, 0);
    std::string data;
    EXPECT_FALSE(Read(*restoring, data));
    EXPECT_EQ(restoring->GetLastErrorCode(), 44318u);

    // An archived object whose restore was never asked for fails at once whatever the timeout.
    m_oFake.putObject("cold", "obj", "payload", "Archived");
    auto archived = Object("cold", 28);
    archived->SetRecallWaitTimeoutHour(1);
    EXPECT_FALSE(Read(*archived, data));
    EXPECT_EQ(archived->GetLastErrorCode(), 44317u);

    // Covers both reads. As no state was asked for, the difference between 44318 and 44317 has to
    // come from the refusing reply itself.
    EXPECT_TRUE(m_oFake.requests("HEAD", "/").empty());
    EXPECT_EQ(m_oClock.totalSleptMs(), 0);
}

TEST_F(OracleRestoreRead, AnObjectThatGoesBadStopsTheWaitWithAnError)
{
    auto object = Restoring(1000000, 1);
    TestOracle* raw = object.get();
    int probes = 0;
    // The second probe changes the object's status flag and still gets the fake's normal answer,
    // so the flag alone ends the wait.
    m_oFake.setOverride([&probes, raw](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "HEAD" && ++probes == 2)
            raw->SetGoodStatus(false);
        return std::nullopt;
    });
    std::string data;
    EXPECT_FALSE(Read(*object, data));
    EXPECT_NE(object->GetLastErrorCode(), 0u);
    EXPECT_EQ(probes, 2);
    // One sleep lies between the two probes. The flag is noticed after the second, before another
    // ten minutes are spent.
    EXPECT_EQ(m_oClock.totalSleptMs(), 10 * 60000LL);
    EXPECT_TRUE(data.empty());
}

}  // namespace
