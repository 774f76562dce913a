// The Oracle send road: the service's error names and the numbers they become, deletes of what is
// gone, reads refused while an object is being restored, JSON replies that are not readable or
// that fill the reply buffer, retries, and signatures by a key the service does not know.

#include "OracleTestSupport.h"

using namespace dzrf_test;

namespace {

// Follows an answer from the service to the error number the object ends up with. A table turns
// the service's error name into a number, with 44103 for a name it does not hold; on the send road
// the HTTP status then decides instead. The object may change the number once more before
// recording it. The later tests send whole requests to a fake and show that the outcome also
// depends on the kind of request, the archive state in the reply headers, the size of a JSON reply
// and the retry count.
TEST(OracleErrors, NamesAndNumbers)
{
    LogCapture log;
    // The odd spelling nOsUcHkEy still finds its entry, so the lookup does not depend on case.
    // Several names share a number: NoSuchBucket and BucketNotFound are both 44083.
    const struct {
        const char* code;
        int32_t status;
    } cases[] = {
        {"CannotParseRequest", 44105},      {"ObjectNotFound", 44107},         {"LimitExceeded", 44330},
        {"BucketNotFound", 44083},          {"MissingUploadId", 44122},        {"InvalidContentType", 44006},
        {"AccessDenied", 44040},            {"InternalError", 44055},          {"InvalidArgument", 44058},
        {"InvalidURI", 44070},              {"NoSuchBucket", 44083},           {"nOsUcHkEy", 1005},
        {"NotImplemented", 44085},          {"PreconditionFailed", 44089},     {"SlowDown", 44096},
        {"UserKeyMustBeSpecified", 44102},  {"InvalidObjectState", 44317},     {"NotRestored", 44317},
        {"RestoreInProgress", 44318},       {"NotArchivedObject", 44077},      {"ServiceUnavailable", 44149},
        {"InvalidCompartmentId", 44058},    {"BadRequest", 44105},             {"XAmzContentSHA256Mismatch", 44008},
    };
    for (const auto& c : cases) {
        // Reset for each name, so a callback that wrote nothing could not pass on the previous
        // result.
        int32_t status = 0;
        DZRFOracleBMCS::ErrorParseCallback(c.code, &status);
        EXPECT_EQ(status, c.status) << c.code;
    }
    EXPECT_TRUE(log.matching("Unknown error :").empty());

    int32_t status = 0;
    DZRFOracleBMCS::ErrorParseCallback("NeverHeardOf", &status);
    EXPECT_EQ(status, 44103);
    EXPECT_EQ(log.matching("Unknown error :NeverHeardOf").size(), 1u);
    // A null name has to be survived. The status holds 44103 from the call before and must still
    // hold it afterwards.
    DZRFOracleBMCS::ErrorParseCallback(nullptr, &status);
    EXPECT_EQ(status, 44103);
}

TEST(OracleErrors, FailedPreconditionAndMissingBucketAreNotFound)
{
    ScopedConfigStore config{""};
    TestOracle object(26, FakeOracle::Account(), FakeOracle::Secret(), "bkt", 1, 1);
    // Each pair is the number passed in and the number recorded. 44089 and 44083 both become 1005,
    // while 44107 keeps its own number; the return value and the stored code must agree.
    for (const auto& [code, recorded] : std::vector<std::pair<int, int>>{{44089, 1005}, {44083, 1005}, {44107, 44107},
                                                                         {44040, 44040}}) {
        EXPECT_EQ(object.SetRESTErrorCode(code, "text"), recorded) << code;
        EXPECT_EQ(object.GetLastErrorCode(), static_cast<unsigned long>(recorded));
    }
}

class OracleSend : public OracleFixture {};

TEST_F(OracleSend, DeletesOfWhatIsGoneSucceed)
{
    LogCapture log;
    auto object = Object();
    // The object was not stored, so the fake reports it as missing, and for a delete that is the
    // wanted end state.
    EXPECT_TRUE(object->DeleteRemoteFile("never-there")) << object->GetLastErrorText();
    EXPECT_EQ(m_oFake.requests("DELETE", "/n/fakens/b/bkt/o/never-there").size(), 1u);

    // The same answer to a read fails it, and is logged only when verbose.
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        ScopedSetting<bool> setting(DZBaseRemoteFile::m_gbVerbose, verbose);
        // Emptied on each pass, so the count belongs to this value of the verbose setting.
        log.clear();
        char buffer[4];
        long long bytesRead = -1;
        EXPECT_FALSE(object->ReadRemoteFile("never-there", "", 0, buffer, 4, bytesRead));
        EXPECT_EQ(object->GetLastErrorCode(), 44107u);
        EXPECT_EQ(log.matching("DZRFOracleBMCS::SendRequest() - Error: ").size(), verbose ? 1u : 0u);
    }
}

TEST_F(OracleSend, ErrorRepliesByCodeAndStatus)
{
    LogCapture log;
    auto object = Object();
    // Sending the request again would log the unknown name a second time, and the check at the end
    // expects one line.
    object->SetMaxRetry(0);
    // The numbers pass through the rewrite to 1005 where it applies: 412 is first 44089 and the
    // missing bucket first 44083. An unknown name with status 400 gets 44105, the number
    // BadRequest has, and 429 gets 44096, the number SlowDown has.
    const struct {
        const char* name;
        FakeResponse reply;
        uint64_t code;
    } cases[] = {
        {"a failed precondition is not found", OracleError(412, "PreconditionFailed"), 1005},
        {"a missing bucket is not found", OracleError(404, "BucketNotFound"), 1005},
        {"a name the table does not know: the HTTP status decides", OracleError(400, "SomethingElse"), 44105},
        {"too many requests", OracleError(429, "TooManyRequests"), 44096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_oFake.setOverride([&c](const RecordedRequest&) { return std::optional<FakeResponse>(c.reply); });
        char buffer[4];
        long long bytesRead = -1;
        EXPECT_FALSE(object->ReadRemoteFile("a", "", 0, buffer, 4, bytesRead));
        EXPECT_EQ(object->GetLastErrorCode(), c.code);
    }
    EXPECT_EQ(log.matching("Unknown error :SomethingElse").size(), 1u);
}

TEST_F(OracleSend, AReadOfAnObjectBeingRestoredEndsAtOnce)
{
    auto object = Object();
    object->SetRecallWaitTimeoutHour(0);
    // The state is compared without regard to case: "RESTORING" and "Restoring" both give 44318.
    const struct {
        const char* state;
        uint64_t code;
    } cases[] = {{"RESTORING", 44318}, {"Restoring", 44318}, {"Archived", 44317}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        m_oFake.clearRequests();
        m_oFake.setOverride([&c](const RecordedRequest& request) -> std::optional<FakeResponse> {
            FakeResponse refused = OracleError(409, "NotRestored");
            // The name NotRestored alone stands for 44317. The header raises it to 44318 when a
            // restore is running, and with "Archived" the number stays as it was.
            refused.headers.emplace_back("archival-state", c.state);
            if (request.method == "GET")
                return refused;
            return std::nullopt;
        });
        char buffer[4];
        long long bytesRead = -1;
        EXPECT_FALSE(object->ReadRemoteFile("cold", "", 0, buffer, 4, bytesRead));
        EXPECT_EQ(object->GetLastErrorCode(), c.code);
        if (c.code == 44318) {
            EXPECT_EQ(object->GetLastErrorText(), "Object restoring from achived storage is in progress.");
        }
        // Retries are not switched off in this test, so a single GET shows that both numbers end
        // the read for good.
        EXPECT_EQ(m_oFake.requests("GET", "/n/").size(), 1u) << "no retry";
    }
}

TEST_F(OracleSend, JsonRepliesAreReadWholeAndNeverPastTheirEnd)
{
    auto object = Object();
    object->SetMaxRetry(0);
    // The status stands at the front, so a reply cut off at the buffer's end would still contain
    // it; the too long case must fail all the same.
    const std::string head = "{\"status\": \"COMPLETED\", \"pad\": \"";
    const std::string tail = "\"}";
    const size_t full = static_cast<size_t>(DZRESTBaseRemoteFile::kJsonReplyBufferSize);
    // The third body is exactly as long as the buffer and must be read. The fourth is longer by
    // the length of head and tail, 34 bytes, and fails with 44039, a different number from the
    // 44023 of unreadable JSON.
    const struct {
        const char* name;
        std::string body;
        bool read;
        uint64_t code;
    } cases[] = {
        {"not JSON", "this is not json", false, 44023},
        {"empty", "", false, 44023},
        {"a reply that fills the buffer", head + std::string(full - head.size() - tail.size(), 'x') + tail, true, 0},
        {"a reply longer than the buffer", head + std::string(full, 'x') + tail, false, 44039},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_oFake.https().on("GET", "/workRequests/wr1", FakeResponse{200, {{"Content-Type", "application/json"}}, c.body});
        std::map<std::string, std::string> state;
        EXPECT_EQ(object->GetWorkRequest("wr1", state), c.read);
        if (c.read) {
            EXPECT_EQ(state["status"], "COMPLETED");
        } else {
            EXPECT_EQ(object->GetLastErrorCode(), c.code) << object->GetLastErrorText();
            // A failed call leaves the map empty, so a caller cannot mistake half a reply for a
            // state.
            EXPECT_TRUE(state.empty());
        }
    }
}

TEST_F(OracleSend, RetryableFailuresAreSentAgain)
{
    auto object = Object();
    // The setting counts repeats and not tries: one first attempt and two repeats make the three
    // counted below.
    object->SetMaxRetry(2);
    int attempts = 0;
    m_oFake.setOverride([&attempts](const RecordedRequest& request) -> std::optional<FakeResponse> {
        // The method is tested first, so other requests do not raise the counter. Attempts 1 and 2
        // get a 503, and the third goes on to the fake, which knows the object.
        if (request.method == "HEAD" && ++attempts < 3)
            return FakeResponse{503, {}, ""};
        return std::nullopt;
    });
    m_oFake.putObject("bkt", "a", "abc");
    DZRFInfo info;
    ASSERT_TRUE(object->GetRemoteFileInfo("a", info)) << object->GetLastErrorText();
    EXPECT_EQ(info.m_llSize, 3);
    EXPECT_EQ(attempts, 3);
    EXPECT_GT(m_oClock.totalSleptMs(), 0) << "the back-off waits on the test clock";
}

TEST_F(OracleSend, AKeyTheServiceDoesNotKnowIsRefused)
{
    TempDir keys;
    const std::string other = keys.file("other.pem");
    // Needs the openssl command on the machine. The key is a valid one, so signing works and the
    // refusal comes from the service.
    ASSERT_EQ(std::system(("openssl genrsa -out " + other + " 2048 >/dev/null 2>&1").c_str()), 0);
    // Tenancy, user and fingerprint are those the fake knows; just the private key differs, so the
    // signature does not fit.
    auto object = std::make_unique<TestOracle>(26,
                                               std::string(FakeOracle::kObjectStorageHost) + "//" +
                                                   FakeOracle::kTenancyId + "|-|" + FakeOracle::kUserId + "|-|" +
                                                   FakeOracle::kFingerprint + "|-|" + other,
                                               "", "bkt", 1, 1);
    object->SetMaxRetry(0);
    // Init succeeds although the service refuses the signature. The failed namespace lookup is
    // kept in its own error field.
    ASSERT_TRUE(object->Init());
    EXPECT_EQ(object->m_ulNamespaceErrorCode, 44095u) << "NotAuthenticated";
    EXPECT_EQ(m_oFake.rejected().size(), 1u);
    m_oFake.clearRejected();
}

}  // namespace
