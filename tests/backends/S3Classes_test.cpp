// Storage classes of the S3 client (names of the codes, combined codes on container objects,
// accepted names, the checks before a class change) and the restore of one archived object:
// the decisions taken from its class and restore state, the request, and the service's answers,
// against a scripted loopback service with the fake clock.

#include "S3TestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

// The fake clock stands at this instant, and expiry dates are written as offsets from it, so "2
// days left" means the same on every run.
constexpr int64_t kNow = 1700000000;
constexpr int64_t kDay = 86400;

// The RFC 822 date text S3 writes in an x-amz-restore expiry.
std::string HttpDate(int64_t when)
{
    // The date is built in UTC through gmtime_r, which fills a local struct. The %a and %b names
    // come out in English as long as the process keeps the default C locale.
    const time_t seconds = static_cast<time_t>(when);
    std::tm broken{};
    gmtime_r(&seconds, &broken);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &broken);
    return text;
}

// Header value of a finished restore. The quotes around both values are part of the text, so the
// expiry has to be picked out from between them.
std::string Restored(int64_t expiry)
{
    return "ongoing-request=\"false\", expiry-date=\"" + HttpDate(expiry) + "\"";
}

// A restore still under way carries no expiry date, and the tier it runs under comes in a header
// of its own.
constexpr const char* kRunning = "ongoing-request=\"true\"";

// The object's class and restore state as a HEAD reports them.
struct HeadState {
    // An empty field means that the header is left out, not sent with an empty value. Rows can
    // therefore stop early: {"GLACIER"} is an archived object with no restore header and no tier.
    std::string storageClass = "";
    std::string restore = "";
    std::string restoreTier = "";
};

// Turns the state into a HEAD answer with status 200. An object of the default class gets no
// x-amz-storage-class header at all, which the code under test has to read as STANDARD.
FakeResponse Head(const HeadState& state)
{
    FakeResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "application/octet-stream"}, {"ETag", "\"e1\""}};
    if (!state.storageClass.empty())
        response.headers.emplace_back("x-amz-storage-class", state.storageClass);
    if (!state.restore.empty())
        response.headers.emplace_back("x-amz-restore", state.restore);
    if (!state.restoreTier.empty())
        response.headers.emplace_back("x-amz-restore-tier", state.restoreTier);
    return response;
}

// The three results of a restore call, in the order of its out parameters. In the tables {1, 0, 0}
// is a restore started, {0, 1, 0} one already running and {0, 0, 1} an object that can be read
// now.
struct Counts {
    long long started = 0;
    long long inProgress = 0;
    long long available = 0;
    bool operator==(const Counts&) const = default;
};

// Lets a failed EXPECT_EQ print the three numbers. It sits in the same namespace as Counts because
// googletest finds it through argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Counts& counts)
{
    return out << "(" << counts.started << ", " << counts.inProgress << ", " << counts.available << ")";
}

// Runs a client against one scripted server. A test sets the HEAD state and the restore replies,
// calls the client, then reads the recorded requests. The handler looks at the state on each
// request, so it can be changed between calls without registering a new route.
class S3Classes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The client's caches outlive a single object, so they are emptied before and after each
        // test to keep one test's entries out of the next.
        ResetS3Caches();
        m_oServer.onDefault([this](const RecordedRequest& request) {
            // The handler and the two setters share m_oHead and m_oRestoreReplies, and this mutex
            // covers each access to them.
            std::lock_guard<std::mutex> lock(m_oMutex);
            if (request.method == "HEAD")
                return Head(m_oHead);
            // A restore POST takes the scripted replies in order. With no replies set it falls
            // through to the 404 below, so a test that expects a POST has to call
            // SetRestoreReplies first.
            if (request.method == "POST" && request.query == "restore" && !m_oRestoreReplies.empty()) {
                FakeResponse next = m_oRestoreReplies.front();
                // The last reply stays in the list and repeats. With {400, 202} the first POST
                // gets 400, the second 202, and so does any later one.
                if (m_oRestoreReplies.size() > 1)
                    m_oRestoreReplies.erase(m_oRestoreReplies.begin());
                return next;
            }
            return S3Error(404, "NoSuchKey");
        });
    }
    void TearDown() override { ResetS3Caches(); }

    std::unique_ptr<TestS3> Object(int type = 15, bool v4 = false)
    {
        // The signature setting is global, so it is changed just while the object is built and
        // initialised, and put back when Object returns.
        ScopedSetting<int32_t> version(DZBaseRemoteFile::m_giSignatureV4, v4 ? 2 : 0);
        auto object = std::make_unique<TestS3>(type, m_oServer.baseUrl() + "//AKID", "SECRET", "bkt", 7, 1);
        // EXPECT rather than ASSERT, because a googletest ASSERT returns without a value and
        // cannot be used in a function that returns the object.
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        // With no retries a scripted error is met once, which keeps the order of the replies and
        // the number of POSTs predictable.
        object->SetMaxRetry(0);
        // Drops whatever Init sent, so that the counts in a test cover just the call under test.
        m_oServer.clearRequests();
        return object;
    }
    void SetHead(HeadState state)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oHead = std::move(state);
    }
    void SetRestoreReplies(std::vector<FakeResponse> replies)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oRestoreReplies = std::move(replies);
    }
    std::vector<RecordedRequest> Sent(const std::string& method) { return SentTo(m_oServer, method); }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock{kNow};
    FakeHttpServer m_oServer;
    std::mutex m_oMutex;
    HeadState m_oHead;
    std::vector<FakeResponse> m_oRestoreReplies;
};

// The bodies are compared as whole strings, so the element order and the absence of white space
// matter as much as the values.
std::string RestoreBody(int days, const char* tier)
{
    return "<RestoreRequest><Days>" + std::to_string(days) + "</Days><GlacierJobParameters><Tier>" + tier +
           "</Tier></GlacierJobParameters></RestoreRequest>";
}

}  // namespace

// A combined code gives one class to container objects and another to the rest. Code 24 is 8 + 16:
// x/y gets GLACIER, the name of 8, and x/SFILE_CONTAINER_1 gets DEEP_ARCHIVE, the name of 16. The
// last path part must start with the container name, or the path must go through its .FOLDER; a
// plain subpath or a prefix such as my_ does not count. Codes outside the known set, such as 5,
// 25, 40 and -1, fall back to STANDARD.
TEST(S3ClassNames, CodesNameClassesForEachObject)
{
    const struct {
        int type;
        int code;
        const char* name;
        const char* expected;
    } cases[] = {
        {15, 9, "x/y", "STANDARD"},
        {15, 9, "x/SFILE_CONTAINER_17", "GLACIER"},
        {15, 9, "x/SFILE_CONTAINER_17.FOLDER/3", "GLACIER"},
        {15, 9, "x/SFILE_CONTAINER_17/3", "STANDARD"},
        {15, 9, "x/my_SFILE_CONTAINER_1", "STANDARD"},
        {15, 9, "", "STANDARD"},
        {15, 10, "x/y", "STANDARD_IA"},
        {15, 18, "x/y", "STANDARD_IA"},
        {15, 17, "x/y", "STANDARD"},
        {15, 17, "x/SFILE_CONTAINER_1", "DEEP_ARCHIVE"},
        {205, 17, "x/SFILE_CONTAINER_1", "ACCELERATED"},
        {15, 24, "x/y", "GLACIER"},
        {15, 24, "x/SFILE_CONTAINER_1", "DEEP_ARCHIVE"},
        {15, 25, "x/y", "STANDARD"},
        {15, 40, "x/y", "STANDARD"},
        {15, 16, "x/y", "DEEP_ARCHIVE"},
        {205, 16, "x/y", "ACCELERATED"},
        {15, 8, "x/y", "GLACIER"},
        {15, 1, "x/y", "REDUCED_REDUNDANCY"},
        {15, 3, "", "ONEZONE_IA"},
        {15, 4, "", "INTELLIGENT_TIERING"},
        {15, 5, "", "STANDARD"},
        {15, -1, "", "STANDARD"},
        {24, 1, "", "COLD"},
        {24, 2, "", "STANDARD_IA"},
        {24, 8, "", "STANDARD"},
        {24, 16, "x/SFILE_CONTAINER_1", "STANDARD"},
    };
    ScopedConfigStore config{""};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.code) + " " + c.name);
        // Never initialised: the questions need no service.
        TestS3 s3(c.type, "s3.example.test//AKID", "SECRET", "bkt", 7, 1);
        // A value no class has, so a call that returned true without writing the name would fail
        // the comparison.
        std::string className = "left";
        EXPECT_TRUE(s3.GetStorageClassString(c.name, c.code, className));
        EXPECT_EQ(className, c.expected);
    }
}

// Names match whatever their case but are not trimmed: "Glacier" gives 8, " glacier" is refused.
// Types 15 and 205 both take either name of code 16, although each writes just one of them. Type
// 24 has its own set, where 1 is COLD.
TEST(S3ClassNames, AcceptedNamesAndLists)
{
    const struct {
        int type;
        const char* name;
        bool accepted;
        int code;
    } cases[] = {
        {15, "Glacier", true, 8},        {15, "ACCELERATED", true, 16}, {205, "deep_archive", true, 16},
        {15, " glacier", false, -7},     {15, "reduced_redundancy", true, 1}, {15, "COLD", false, -7},
        {24, "glacier", false, -7},      {24, "COLD", true, 1},         {24, "standard_ia", true, 2},
        {15, "", false, -7},
    };
    ScopedConfigStore config{""};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " '" + c.name + "'");
        TestS3 s3(c.type, "s3.example.test//AKID", "SECRET", "bkt", 7, 1);
        // A refused name must leave the caller's code as it was, so the refused rows expect this
        // -7 back.
        int code = -7;
        EXPECT_EQ(s3.CheckStorageClassString(c.name, code), c.accepted);
        EXPECT_EQ(code, c.code);
    }

    TestS3 s3(15, "s3.example.test//AKID", "SECRET", "bkt", 7, 1);
    // The leftover 99 shows that the list is replaced, not appended to. The second call reuses the
    // filled vector for the same reason.
    std::vector<int> codes = {99};
    ASSERT_TRUE(s3.GetStorageClassList(codes));
    // Code 1 is missing here although "reduced_redundancy" is accepted by name above: the list and
    // the name check do not cover the same set.
    EXPECT_EQ(codes, (std::vector<int>{0, 2, 3, 4, 8, 16}));
    TestS3 type24(24, "s3.example.test//AKID", "SECRET", "bkt", 7, 1);
    ASSERT_TRUE(type24.GetStorageClassList(codes));
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 2}));
}

// Code -1 stands for a restore, where an object is skipped unless its class is an archive one.
// With a class code the object is skipped when it already has that class. Code 9 on this ordinary
// name means STANDARD, so a STANDARD object is skipped and a GLACIER one is not.
TEST(S3ClassNames, ListedObjectsThatNeedNoAction)
{
    const struct {
        int code;
        const char* property;  // "storage-class" of a HEAD
        const char* listed;    // "storageclass" of a listing
        bool skip;
    } cases[] = {
        {-1, "STANDARD_IA", nullptr, true},
        {-1, "GLACIER", nullptr, false},
        {-1, nullptr, "DEEP_ARCHIVE", false},
        {-1, "GLACIER", "STANDARD", true},  // the listing wins
        {2, "STANDARD_IA", nullptr, true},
        {2, nullptr, nullptr, false},
        {0, nullptr, nullptr, true},  // neither key: STANDARD
        {9, nullptr, "GLACIER", false},  // combined codes compare as for other objects
        {9, nullptr, "STANDARD", true},
    };
    ScopedConfigStore config{""};
    TestS3 s3(15, "s3.example.test//AKID", "SECRET", "bkt", 7, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + (c.property ? c.property : "-") + " " + (c.listed ? c.listed : "-"));
        DZRFInfo info;
        info.m_sName = "bkt/dir/object";
        // A null leaves the key out of the map, which is a different case from a key with an empty
        // value.
        if (c.property)
            info.m_PropertyMap["storage-class"] = c.property;
        if (c.listed)
            info.m_MetaDataMap["storageclass"] = c.listed;
        // Starts as the opposite of the expected answer, so a call that leaves the flag unset
        // fails the row.
        bool skip = !c.skip;
        ASSERT_TRUE(s3.CheckStorageClassFile(info, c.code, 0, 0, skip));
        EXPECT_EQ(skip, c.skip);
    }
    // The base filter goes first: a folder holder is never restored.
    DZRFInfo holder;
    // The same class and code gave "not skipped" for the ordinary object in the table, so the skip
    // here comes from the name alone.
    holder.m_sName = "bkt/dir/_DIRECTORY_HOLDER_";
    holder.m_PropertyMap["storage-class"] = "GLACIER";
    bool skip = false;
    ASSERT_TRUE(s3.CheckStorageClassFile(holder, -1, 0, 0, skip));
    EXPECT_TRUE(skip);
}

// The three answers exclude one another. A class that matches wins over the archive state, so
// GLACIER to 8 is just "already set". A finished restore clears both archive flags and the change
// may go ahead, while restore text that cannot be understood counts as still archived.
TEST_F(S3Classes, CheckBeforeAClassChange)
{
    const struct {
        HeadState head;
        int wanted;
        bool alreadySet, archived, restoring;
    } cases[] = {
        {{}, 0, true, false, false},
        {{}, 2, false, false, false},
        {{"STANDARD_IA"}, 2, true, false, false},
        {{"GLACIER", Restored(kNow + kDay)}, 0, false, false, false},
        {{"DEEP_ARCHIVE"}, 0, false, true, false},
        {{"GLACIER", kRunning}, 2, false, false, true},
        {{"GLACIER", "nonsense"}, 2, false, true, false},
        {{"GLACIER"}, 8, true, false, false},
    };
    auto s3 = Object();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head.storageClass + " " + c.head.restore + " -> " + std::to_string(c.wanted));
        SetHead(c.head);
        bool alreadySet = !c.alreadySet;
        bool archived = !c.archived;
        bool restoring = !c.restoring;
        ASSERT_TRUE(s3->CheckStorageClass("dir/obj", c.wanted, alreadySet, archived, restoring));
        EXPECT_EQ(alreadySet, c.alreadySet);
        EXPECT_EQ(archived, c.archived);
        EXPECT_EQ(restoring, c.restoring);
    }
    // One HEAD for each row and no POST: the check reads the state afresh each time and changes
    // nothing.
    EXPECT_EQ(Sent("HEAD").size(), std::size(cases));
    EXPECT_TRUE(Sent("POST").empty());

    // A missing object fails the check with the HEAD's error and its log line.
    m_oServer.on("HEAD", "/bkt/gone", Text(404, ""));
    LogCapture log;
    bool a = false, b = false, c = false;
    EXPECT_FALSE(s3->CheckStorageClass("gone", 0, a, b, c));
    EXPECT_TRUE(s3->IsItemNotFound(s3->GetLastErrorCode()));
    EXPECT_FALSE(log.matching("gone get info failed, error: ").empty()) << log.all();
}

// RestoreRemoteFile reads the object first and sends a request just when that gains something.
// Days below 1 become 7, and a tier that is unknown, or Expedited for DEEP_ARCHIVE, becomes
// Standard. A running restore is asked again only for a faster tier: Bulk to Standard or
// Expedited, Standard to Expedited. A restored copy with 2 days left is extended when 7 are asked
// for, one with 10 days left is not.
TEST_F(S3Classes, RestoreDecisions)
{
    const struct {
        const char* what;
        HeadState head;
        int days;
        int tier;
        // Written as days/tier, so "30/Standard" expects a body with 30 days and the Standard
        // tier.
        const char* sentBody;  // nullptr: no request
        Counts counts;
    } cases[] = {
        {"readable default class", {}, 7, 0, nullptr, {0, 0, 1}},
        {"readable class", {"STANDARD_IA"}, 7, 0, nullptr, {0, 0, 1}},
        {"archived", {"GLACIER"}, 30, 0, "30/Standard", {1, 0, 0}},
        {"days below 1", {"GLACIER"}, 0, 2, "7/Bulk", {1, 0, 0}},
        {"negative days", {"GLACIER"}, -3, 1, "7/Expedited", {1, 0, 0}},
        {"unknown tier", {"GLACIER"}, 7, 5, "7/Standard", {1, 0, 0}},
        {"no expedited for deep archive", {"DEEP_ARCHIVE"}, 7, 1, "7/Standard", {1, 0, 0}},
        {"accelerated is archived", {"ACCELERATED"}, 7, 0, "7/Standard", {1, 0, 0}},
        {"bulk upgraded to standard", {"GLACIER", kRunning, "Bulk"}, 7, 0, "7/Standard", {1, 0, 0}},
        {"bulk upgraded to expedited", {"GLACIER", kRunning, "Bulk"}, 7, 1, "7/Expedited", {1, 0, 0}},
        {"bulk asked again", {"GLACIER", kRunning, "Bulk"}, 7, 2, nullptr, {0, 1, 0}},
        {"standard upgraded", {"GLACIER", kRunning, "Standard"}, 7, 1, "7/Expedited", {1, 0, 0}},
        {"standard asked again", {"GLACIER", kRunning, "Standard"}, 7, 0, nullptr, {0, 1, 0}},
        {"running without a tier", {"GLACIER", kRunning}, 7, 1, nullptr, {0, 1, 0}},
        {"expiring soon is extended", {"GLACIER", Restored(kNow + 2 * kDay)}, 7, 0, "7/Standard", {1, 0, 0}},
        {"expiring late enough", {"GLACIER", Restored(kNow + 10 * kDay)}, 7, 0, nullptr, {0, 0, 1}},
        {"unparsable expiry is extended", {"GLACIER", "ongoing-request=\"false\", expiry-date=\"soon\""}, 7, 0,
         "7/Standard", {1, 0, 0}},
        {"restored without expiry", {"GLACIER", "ongoing-request=\"false\", expiry-date="}, 7, 0, nullptr, {0, 0, 1}},
        {"unknown marker", {"GLACIER", "who knows"}, 7, 0, "7/Standard", {1, 0, 0}},
    };
    auto s3 = Object();
    // A single 202 is enough for all rows, since the last reply is repeated.
    SetRestoreReplies({Text(202, "")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetHead(c.head);
        m_oServer.clearRequests();
        // Starts at 9 so that counts which are added to, or left alone, show up. The call has to
        // set all three.
        Counts counts{9, 9, 9};
        ASSERT_TRUE(s3->RestoreRemoteFile("dir/obj", c.days, c.tier, counts.started, counts.inProgress,
                                          counts.available))
            << s3->GetLastErrorText();
        EXPECT_EQ(counts, c.counts);
        const auto posts = Sent("POST");
        if (c.sentBody == nullptr) {
            EXPECT_TRUE(posts.empty());
            continue;
        }
        ASSERT_EQ(posts.size(), 1u);
        const std::string daysAndTier = c.sentBody;
        // Splits at the slash: "7/Bulk" gives "7" and "Bulk".
        const std::string days = daysAndTier.substr(0, daysAndTier.find('/'));
        const std::string tier = daysAndTier.substr(daysAndTier.find('/') + 1);
        EXPECT_EQ(posts[0].path, "/bkt/dir/obj");
        EXPECT_EQ(posts[0].query, "restore");
        EXPECT_EQ(posts[0].body, RestoreBody(std::stoi(days), tier.c_str()));
        EXPECT_EQ(posts[0].header("Content-Type"), "application/xml");
        // The digest is computed again from the body the server received, so it also fails if the
        // body changed after it was hashed.
        EXPECT_EQ(posts[0].header("Content-MD5"), Md5Base64(posts[0].body));
    }

    // The capture starts after the loop, whose "unknown marker" row has the same restore text, so
    // exactly one line is expected.
    LogCapture log;
    SetHead({"GLACIER", "who knows"});
    Counts counts;
    ASSERT_TRUE(s3->RestoreRemoteFile("dir/obj", 7, 0, counts.started, counts.inProgress, counts.available));
    const auto unknown = log.matching("dir/obj - unknown status: who knows");
    ASSERT_EQ(unknown.size(), 1u) << log.all();
    EXPECT_EQ(unknown[0].level, 1);
}

// Sets the drop point at half the body, so the connection ends before the document does even
// though the status line reported success.
static FakeResponse CutShort(FakeResponse response)
{
    response.dropAfter = response.body.size() / 2;
    return response;
}

// Without the check the outcome rests on the answer alone. The same status differs by type: 200 is
// "available" for 15 and "started" for 205. A body counts as well: an error document after a 200
// or 202, a foreign page or a truncated reply fails the call, but RestoreAlreadyInProgress inside
// a 200 still counts as in progress.
TEST_F(S3Classes, RestoreAnswers)
{
    const struct {
        const char* what;
        std::vector<FakeResponse> replies;
        int type;
        bool result;
        Counts counts;
    } cases[] = {
        {"started", {Text(202, "")}, 15, true, {1, 0, 0}},
        {"restored already", {Text(200, "")}, 15, true, {0, 0, 1}},
        {"unknown answer", {Text(204, "")}, 15, true, {0, 0, 0}},
        {"in progress", {S3Error(409, "RestoreAlreadyInProgress")}, 15, true, {0, 1, 0}},
        {"not archived", {S3Error(403, "InvalidObjectState")}, 15, true, {0, 0, 1}},
        {"not allowed", {S3Error(405, "MethodNotAllowed")}, 15, true, {0, 0, 1}},
        {"refused", {S3Error(403, "AccessDenied")}, 15, false, {0, 0, 0}},
        {"a tier refused under standard", {S3Error(400, "InvalidTier")}, 15, false, {0, 0, 0}},
        {"IBM started", {Text(200, "")}, 205, true, {1, 0, 0}},
        {"IBM conflict", {S3Error(409, "OperationAborted")}, 205, true, {0, 0, 1}},
        {"the service's restore output", {Xml(202, "<RestoreObjectOutput/>")}, 15, true, {1, 0, 0}},
        {"an error after the 200", {S3Error(200, "AccessDenied")}, 15, false, {0, 0, 0}},
        {"an error after the 202", {S3Error(202, "AccessDenied")}, 15, false, {0, 0, 0}},
        {"another service's page", {Text(200, "<html><body>Sign in</body></html>")}, 15, false, {0, 0, 0}},
        {"a page that is no XML", {Text(200, "<html><body>Sign in")}, 15, false, {0, 0, 0}},
        {"another document", {Xml(200, "<ListBucketResult/>")}, 15, false, {0, 0, 0}},
        {"cut short", {CutShort(Xml(202, "<RestoreObjectOutput></RestoreObjectOutput>"))}, 15, false, {0, 0, 0}},
        {"an error after the 200 that says in progress", {S3Error(200, "RestoreAlreadyInProgress")}, 15, true,
         {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs its own object because the type is fixed at construction. Object also
        // clears the recorded requests.
        auto s3 = Object(c.type);
        SetRestoreReplies(c.replies);
        LogCapture log;
        Counts counts{9, 9, 9};
        EXPECT_EQ(s3->RestoreRemoteFileNoCheck("obj", 3, 0, counts.started, counts.inProgress, counts.available),
                  c.result);
        EXPECT_EQ(counts, c.counts);
        if (!c.result) {
            EXPECT_NE(s3->GetLastErrorCode(), 0u);
            EXPECT_FALSE(s3->GetLastErrorText().empty());
        }
        const auto posts = Sent("POST");
        ASSERT_FALSE(posts.empty());
        // No HEAD goes out even when the tier is refused, because these rows ask for Standard and
        // have nothing to fall back to.
        EXPECT_TRUE(Sent("HEAD").empty());
        // Type 205 gets the days without a tier element, and the other type names the tier.
        EXPECT_EQ(posts[0].body, c.type == 205 ? "<RestoreRequest><Days>3</Days></RestoreRequest>"
                                               : RestoreBody(3, "Standard"));
        // Failed rows have zero counts too, so the result is needed to single out the 204 row.
        if (c.counts == Counts{} && c.result) {
            EXPECT_EQ(log.matching("obj Unknown response for restoring: 204").size(), 1u) << log.all();
        }
    }
}

// The path is: POST with Expedited, refused with InvalidTier, one HEAD, then a POST with Standard
// that is accepted. The second attempt goes through the checking form, so the object's state is
// looked at again before anything more is sent.
TEST_F(S3Classes, ExpeditedRefusalFallsBackOnceToStandard)
{
    auto s3 = Object(15, true);
    SetHead({"GLACIER"});
    SetRestoreReplies({S3Error(400, "InvalidTier"), Text(202, "")});
    Counts counts;
    ASSERT_TRUE(s3->RestoreRemoteFileNoCheck("obj", 2, 1, counts.started, counts.inProgress, counts.available))
        << s3->GetLastErrorText();
    EXPECT_EQ(counts, (Counts{1, 0, 0}));
    EXPECT_EQ(Sent("HEAD").size(), 1u) << "the checking form reads the object once more";
    const auto posts = Sent("POST");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, RestoreBody(2, "Expedited"));
    EXPECT_EQ(posts[1].body, RestoreBody(2, "Standard"));
    // Under signature V4 the payload hash is the body's SHA-256, with its MD5 beside it.
    EXPECT_EQ(posts[1].header("x-amz-content-sha256"), Sha256Hex(posts[1].body));
    EXPECT_EQ(posts[1].header("Content-MD5"), Md5Base64(posts[1].body));

    // Refused again by a readable object: the check says so without a second request.
    m_oServer.clearRequests();
    // Now the HEAD reports a readable class, so the fallback ends at the check and counts the
    // object as available. The counts still hold {1, 0, 0} from above, which shows that they are
    // reset.
    SetHead({"STANDARD"});
    SetRestoreReplies({S3Error(400, "InvalidTier")});
    ASSERT_TRUE(s3->RestoreRemoteFileNoCheck("obj", 2, 1, counts.started, counts.inProgress, counts.available));
    EXPECT_EQ(counts, (Counts{0, 0, 1}));
    EXPECT_EQ(Sent("POST").size(), 1u);
}

TEST_F(S3Classes, MissingObjectIsNotRestored)
{
    auto s3 = Object();
    m_oServer.on("HEAD", "/bkt/gone", Text(404, ""));
    // The counts must come back as zeros on failure as well, so a caller that sums them up does
    // not add leftovers.
    Counts counts{9, 9, 9};
    EXPECT_FALSE(s3->RestoreRemoteFile("gone", 7, 0, counts.started, counts.inProgress, counts.available));
    EXPECT_EQ(counts, Counts{});
    EXPECT_TRUE(s3->IsItemNotFound(s3->GetLastErrorCode()));
    EXPECT_TRUE(Sent("POST").empty());
}

// Code 9 gives STANDARD to an ordinary upload and GLACIER once the recall option is 4. Plain codes
// such as 2 and 16 are named directly.
TEST_F(S3Classes, UploadsCarryTheClassName)
{
    const struct {
        const char* configured;  // the storage-class text of the server entry
        int recallOption;        // 4: the open file targets the archive tier
        const char* line;
    } cases[] = {
        {"2", 0, "x-amz-storage-class: STANDARD_IA"},
        {"9", 0, "x-amz-storage-class: STANDARD"},
        {"9", 4, "x-amz-storage-class: GLACIER"},
        {"16", 0, "x-amz-storage-class: DEEP_ARCHIVE"},
    };
    auto s3 = Object();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + " " + std::to_string(c.recallOption));
        // The object is shared by all rows, so the option is set each time; otherwise the 4 of the
        // third row would carry over into the last.
        s3->SetRecallOption(c.recallOption);
        // Whole lines are compared because STANDARD is the start of STANDARD_IA, and a substring
        // search would accept the wrong class.
        const std::vector<std::string> lines = SplitString(s3->GetMetaDataHeader(c.configured), '\n');
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    }
}
