// Swift archive tier: restores (type 22 only) with their expiration, the answers 202 and 200 with
// the job query under "/v0/", a read that waits for a restore in progress through the fake clock,
// and the retention header on Dell ECS heads.

#include "SwiftTestSupport.h"

using namespace dzrf_test;

namespace {

// Runs Swift clients against a fake server that holds one container "c" of class Archive. The
// tests script the server's answers per method and path, make one client call, then compare the
// result, the out-parameters, the log and the recorded requests. Restores go to paths under
// "/v0/", reads to paths under "/v1/". Waiting is measured on the fake clock, so an hour's wait
// costs no real time. Recorded requests pile up until cleared, so a count is only meaningful
// relative to the last clear.
class SwiftArchive : public SwiftFixture {
protected:
    void SetUp() override
    {
        SwiftFixture::SetUp();
        m_swift.createContainer("c", "Archive");
    }
};

TEST_F(SwiftArchive, RestoresStartJobsAndReadHowTheyStand)
{
    // The three numbers start at -1 so the checks can tell "left alone" from "set to 0": a type 21
    // client returns true, sends nothing and does not write to them.
    auto standard = Make("c", 21);
    long long restoring = -1;
    long long inProgress = -1;
    long long restored = -1;
    m_swift.server().clearRequests();
    EXPECT_TRUE(standard->RestoreRemoteFile("o", 3, 0, restoring, inProgress, restored));
    EXPECT_EQ(m_swift.server().requestCount(), 0u) << "only the archive tier restores";
    EXPECT_EQ(restoring, -1);

    // The %s stands where JSON expects a bare true or false, so it is filled with unquoted text
    // for each case below.
    const std::string job = R"({"progress": "done", "completed": %s, "completedPercentage": 100, "startTime": "s",
                               "endTime": "e", "jobDetails": {"objectExpiration": "x"}})";
    // A null completed makes the job query answer 404. That fails "job unknown", whose 200 sends
    // the client to ask about job j-1, but not "started" (202) or "other answer" (204), which
    // succeed without a job's state.
    struct Case {
        const char* name;
        int days;
        FakeResponse restore;
        const char* completed;  // the job's "completed", for a 200
        bool result;
        long long restoring, inProgress, restored;
        const char* line;
    } cases[] = {
        {"started", 3, FakeResponse{202, {}, ""}, nullptr, true, 1, 0, 0, "o - restoring"},
        {"done", 0, FakeResponse{200, {{"X-Archive-Restore-Jobid", "j-1"}}, ""}, "true", true, 0, 0, 1,
         "o - restored already"},
        {"running", 0, FakeResponse{200, {{"X-Archive-Restore-Jobid", "j-1"}}, ""}, "false", true, 0, 1, 0,
         "o - restoration in progress"},
        {"job unknown", 0, FakeResponse{200, {{"X-Archive-Restore-Jobid", "j-1"}}, ""}, nullptr, false, 0, 0, 0,
         "o - failed to get the progress status"},
        {"other answer", 0, FakeResponse{204, {}, ""}, nullptr, true, 0, 0, 0, "o - Unknown response for restoring: 204"},
    };
    // One client and the same three variables serve all cases, so an expected 0 also proves the
    // call overwrites old values: "started" leaves restoring at 1, and "done" must bring it back
    // to 0.
    auto swift = Make("c", 22);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_swift.server().on("POST", "/v0/AUTH_test/c/o", c.restore);
        std::string body = job;
        // The "false" used for a null completed never reaches the client, because the 404 is then
        // chosen instead of this body.
        body.replace(body.find("%s"), 2, c.completed != nullptr ? c.completed : "false");
        m_swift.server().on("GET", "/v0/AUTH_test/c",
                            c.completed != nullptr ? FakeResponse{200, {{"Content-Type", "application/json"}}, body}
                                                   : FakeResponse{404, {}, ""});
        m_swift.server().clearRequests();
        LogCapture log;
        EXPECT_EQ(swift->RestoreRemoteFile("o", c.days, 2, restoring, inProgress, restored), c.result);
        EXPECT_EQ(restoring, c.restoring);
        EXPECT_EQ(inProgress, c.inProgress);
        EXPECT_EQ(restored, c.restored);
        EXPECT_EQ(log.matching(c.line).size(), 1u);
        // Logins are dropped because one may precede the restore; after that the first request
        // left must be the restore itself.
        std::vector<RecordedRequest> requests;
        for (const RecordedRequest& request : m_swift.server().requests())
            if (!request.path.starts_with("/auth"))
                requests.push_back(request);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].query, "restore");
        // The literal "3" is enough because "started" is the only case with days above zero; with
        // 0 days the expiration header must be empty.
        EXPECT_EQ(requests[0].header("X-Archive-Restore-Expiration"), c.days > 0 ? "3" : "");
        if (requests.size() > 1) {
            // The id j-1 comes from the X-Archive-Restore-Jobid header of the restore's own
            // answer.
            EXPECT_EQ(requests[1].query, "jobs&jobId=j-1");
        }
        if (c.completed != nullptr) {
            // The text is compared as it is logged, "expireation" included, so respelling it here
            // alone would break the match.
            EXPECT_EQ(log.matching("Job Id = j-1 - progress = done, start = s, end = e, expireation = x, completed % = 100")
                          .size(),
                      1u);
        }
    }
}

TEST_F(SwiftArchive, AReadWaitsForARestoreInProgressUpToTheRecallTimeout)
{
    m_swift.putObject("c", "o", "restored data");
    // Status 400 alone does not say why the read failed; the X-Archive-Restore-Status header does.
    // With "in-progress" the error is 44318, with "archived" it is 44317.
    const FakeResponse restoring{400, {{"X-Archive-Restore-Status", "in-progress"}}, "Bad Request"};
    m_swift.server().on("HEAD", "/v1/AUTH_test/c/o", FakeResponse{200, {{"X-Archive-Restore-Status", "in-progress"}}, ""});
    m_swift.server().on("GET", "/v1/AUTH_test/c/o", restoring);
    ScopedSetting<int32_t> wait(DZBaseRemoteFile::m_giRetryWaitTimeInMinute, 10);
    auto swift = Make("c", 22);

    // No timeout: no wait.
    char buffer[32] = {};
    long long read = 0;
    EXPECT_FALSE(swift->ReadRemoteFile("o", "", 0, buffer, sizeof buffer, read));
    EXPECT_EQ(swift->GetLastErrorCode(), 44318u);
    EXPECT_EQ(m_swift.count("HEAD"), 0u);

    // One hour at ten minutes: seven looks, six sleeps of ten minutes, then the read gives up.
    swift->SetRecallWaitTimeoutHour(1);
    // Only the difference from this reading is checked, so sleeps before it do not matter. Six
    // sleeps of 600000 ms make 3600000 ms, the one hour allowed.
    const int64_t sleptBefore = m_clock.totalSleptMs();
    LogCapture log;
    EXPECT_FALSE(swift->ReadRemoteFile("o", "", 0, buffer, sizeof buffer, read));
    EXPECT_EQ(swift->GetLastErrorCode(), 44318u);
    EXPECT_EQ(swift->GetLastErrorText(), "Object restoring is in progress.");
    // Nothing was cleared since the first read, but that read sent no HEAD, so all seven belong to
    // this one.
    EXPECT_EQ(m_swift.count("HEAD"), 7u);
    EXPECT_EQ(m_clock.totalSleptMs() - sleptBefore, 6 * 600000);
    EXPECT_EQ(log.matching("Archive Object restoring in progress...").size(), 7u);
    // The 70 in the message equals seven looks times ten minutes, while the clock has moved only
    // 60.
    EXPECT_EQ(log.matching("After 70 minutes, the restore is still in progress for o, aborting the operation...").size(),
              1u);

    // A restore that ends during the wait: the read follows the first look that shows it done.
    m_swift.server().on("HEAD", "/v1/AUTH_test/c/o", Sequence({FakeResponse{200, {{"X-Archive-Restore-Status", "in-progress"}}, ""},
                                                               FakeResponse{200, {}, ""}}));
    // The first GET is refused and starts the wait; the second, sent after the HEAD that no longer
    // carries the status header, returns the data. Clearing the requests next keeps the seven
    // earlier HEADs out of the count.
    m_swift.server().on("GET", "/v1/AUTH_test/c/o", Sequence({restoring, FakeResponse{200, {}, "restored data"}}));
    m_swift.server().clearRequests();
    // 13 is the exact length of "restored data".
    ASSERT_TRUE(swift->ReadRemoteFile("o", "", 0, buffer, 13, read)) << swift->GetLastErrorText();
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(read)), "restored data");
    EXPECT_EQ(m_swift.count("HEAD"), 2u);

    // An archived object that is not being restored is not waited for.
    m_swift.server().on("GET", "/v1/AUTH_test/c/o", FakeResponse{400, {{"X-Archive-Restore-Status", "archived"}}, ""});
    // The one-hour recall timeout is still set on this client, so the absence of HEADs comes from
    // the "archived" status and not from a missing timeout.
    m_swift.server().clearRequests();
    EXPECT_FALSE(swift->ReadRemoteFile("o", "", 0, buffer, sizeof buffer, read));
    EXPECT_EQ(swift->GetLastErrorCode(), 44317u);
    EXPECT_EQ(m_swift.count("HEAD"), 0u);
}

TEST_F(SwiftArchive, UploadsCarryARetentionPeriodOnDellECSHeads)
{
    // The scripted login below hands out tk-ecs, so the server must be told to accept that token
    // before the upload uses it.
    m_swift.acceptToken("tk-ecs");
    m_swift.server().on("GET", "/ecs/auth",
                        FakeResponse{200, {{"X-Auth-Token", "tk-ecs"}, {"X-Storage-Url", m_swift.storageUrl()}, {"X-Emc-Request-Id", "1"}}, ""});
    auto ecs = Make("c", 14, m_swift.account("/ecs"));
    // The login has to happen before the header is asked for, since its answer carries the
    // X-Emc-Request-Id head.
    ASSERT_FALSE(ecs->GetSessionToken(true).empty());
    auto plain = Make();
    // Days become seconds: 2 * 86400 = 172800. Setting 1 gives the header to the ECS client alone,
    // 2 to both clients and 0 to neither; with 0 days there is no header even under setting 2.
    struct Case {
        int setting;
        long long days;
        const char* ecsHeader;
        const char* plainHeader;
    } cases[] = {
        {1, 2, "x-emc-retention-period: 172800", ""},
        {2, 2, "x-emc-retention-period: 172800", "x-emc-retention-period: 172800"},
        {0, 2, "", ""},
        {2, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + " " + std::to_string(c.days));
        ScopedSetting<int32_t> retention(DZBaseRemoteFile::m_giDellECSRetention, c.setting);
        EXPECT_EQ(ecs->GetRetentionDataHeader(c.days), c.ecsHeader);
        EXPECT_EQ(plain->GetRetentionDataHeader(c.days), c.plainHeader);
    }

    // An upload with a retention period carries it.
    std::string name = "kept";
    std::string eTag;
    // The cases' scoped settings have ended here, so the upload runs under the value in force
    // outside the loop. The 2 is the retention in days, which the PUT must carry as 172800
    // seconds.
    ASSERT_TRUE(ecs->SendRemoteFile("abc", "", 0, 3, name, "", 2, eTag)) << ecs->GetLastErrorText();
    // Counting the PUTs keeps the header check from passing unnoticed when no upload was recorded.
    size_t puts = 0;
    for (const RecordedRequest& request : m_swift.server().requests()) {
        if (request.method == "PUT") {
            ++puts;
            EXPECT_EQ(request.header("x-emc-retention-period"), "172800");
        }
    }
    EXPECT_EQ(puts, 1u);
}

}  // namespace
