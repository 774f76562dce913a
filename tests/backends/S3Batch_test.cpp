// Batch restore jobs against loopback fakes with the real AWS host names: the manifest object as
// it reaches the bucket, the CreateJob document and the job id, DescribeJob and its state words,
// the completion report sorted into the four result lists, and the clean-up; botocore checks
// the S3 Control signatures.

#include "S3TestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

// These four belong together: the control host is built from the account number and the region in
// the server name, and Answer() compares it exactly. Changing the account or the region in one of
// them means changing it in the others, and in the signature checks that name us-west-2.
constexpr const char* kBatchAccount = "123456789012";
constexpr const char* kBatchServer = "s3.us-west-2.amazonaws.com";
constexpr const char* kBatchBucketHost = "bkt.s3.us-west-2.amazonaws.com";
constexpr const char* kBatchControlHost = "123456789012.s3-control.us-west-2.amazonaws.com";

// Builds a DescribeJob reply. The extra elements go in last, still inside Job. The manifest ARN
// leads to the key DZBatchRestore/m1, and the report prefix together with a job id leads to
// DZBatchRestore/job-j1/manifest.json; the report and clean-up tests store their objects under
// exactly these keys.
std::string JobDescription(const std::string& status, const std::string& extra = "")
{
    return "<DescribeJobResult><Job><JobId>j1</JobId><Description>DZBatchRestore x</Description><Status>" + status +
           "</Status><Manifest><Location><ObjectArn>arn:aws:s3:::bkt/DZBatchRestore/m1</ObjectArn></Location>"
           "</Manifest><Report><Bucket>arn:aws:s3:::bkt</Bucket><Prefix>DZBatchRestore</Prefix></Report>" +
           extra + "</Job></DescribeJobResult>";
}

// The bucket keeps its objects by key; the control host answers CreateJob and DescribeJob.
class S3Batch : public ::testing::Test {
protected:
    // The account number is entered after the caches are reset, so that the control host can be
    // formed without first asking a service for it. The handler is only the default one: a test
    // can still give a single path its own reply with on().
    void SetUp() override
    {
        ResetS3Caches();
        {
            // The account list is a static shared by the S3 objects of the process, so it is
            // changed under the class's own lock.
            DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
            DZRFAMZS3::m_gAccountIDList["AKID"] = kBatchAccount;
        }
        m_aws.https().onDefault([this](const RecordedRequest& request) { return Answer(request); });
    }
    void TearDown() override { ResetS3Caches(); }

    // Plays both services, told apart by the Host header. Every host other than the control host
    // reaches the same object map, so a bucket name and an access point name see the same objects.
    // The lock is held for the whole reply because the tests read and change the same members
    // through Put(), Objects() and SetDescription().
    FakeResponse Answer(const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        if (request.header("Host") == kBatchControlHost) {
            // Has to come before the description below, which would otherwise answer this GET as
            // well. It names "bkt" as the real bucket behind the access point.
            if (request.path.starts_with("/v20180820/accesspoint/"))
                return Xml(200, "<GetAccessPointResult><Name>myap</Name><Bucket>bkt</Bucket></GetAccessPointResult>");
            // Any POST to the control host makes a job. The counter is raised before use, so the
            // ids run job-1, job-2 and so on within one test.
            if (request.method == "POST")
                return Xml(200, "<CreateJobResult><JobId>job-" + std::to_string(++m_iJobs) + "</JobId></CreateJobResult>");
            // The job id in the path is not looked at: every job has the one description set last.
            // A test that needs a reply for one id registers that path itself.
            return Xml(200, m_sDescription);
        }
        // The bucket stands in the host name, so what follows the leading slash is the key alone,
        // still URL-encoded.
        const std::string key = Decode(request.path.substr(1));
        const auto query = ParseQuery(request.query);
        // The listing is built anew from the stored objects for each request, so it shows earlier
        // writes and deletions at once.
        if (request.method == "GET" && query.count("prefix") != 0) {
            FakeBucket listing;
            for (const auto& [name, content] : m_oObjects) {
                listing.keys.insert(name);
                listing.sizes[name] = static_cast<int64_t>(content.size());
            }
            return listing.List(request);
        }
        // A bulk delete lists its keys in the body. Erasing a key that is not there does nothing,
        // so the reply is a success either way.
        if (request.method == "POST" && query.count("delete") != 0) {
            for (const std::string& gone : ElementTexts(request.body, "Key"))
                m_oObjects.erase(gone);
            return Xml(200, "<DeleteResult></DeleteResult>");
        }
        // Handled before the lookup below, since a new key is not in the map yet. The ETag is sent
        // in quotes, as HTTP has it, while the CreateJob document has to carry it without them.
        if (request.method == "PUT") {
            m_oObjects[key] = request.body;
            FakeResponse stored = Text(200, "");
            stored.headers = {{"ETag", "\"etag-of-manifest\""}};
            return stored;
        }
        const auto found = m_oObjects.find(key);
        // A HEAD reply has no body, so it gets the bare status. A DELETE of a missing key ends
        // here too, with 404 and NoSuchKey rather than a success.
        if (found == m_oObjects.end())
            return request.method == "HEAD" ? Text(404, "") : S3Error(404, "NoSuchKey");
        if (request.method == "DELETE") {
            m_oObjects.erase(found);
            return Text(204, "");
        }
        FakeResponse object = Text(200, found->second);
        object.headers = {{"ETag", "\"e\""}, {"Content-Type", "application/octet-stream"}};
        return object;
    }

    // Returns an initialized object whose set-up traffic is already cleared from the record, so a
    // test counts only its own requests. The region lookup is switched off before Init(), and
    // retries are set to 0. Its work folder is the fixture's, which lets WorkFolderEmpty() see any
    // local file left behind.
    std::unique_ptr<TestS3> Object(const std::string& server = kBatchServer, const std::string& bucket = "bkt")
    {
        auto s3 = std::make_unique<TestS3>(2, server + "//AKID", "SECRET", bucket, 7, 1);
        s3->SetRegionLookupAllowed(false);
        // EXPECT and not ASSERT, because an ASSERT returns without a value and so cannot stand in
        // a function that returns one. After a failed Init() the object is still handed out.
        EXPECT_TRUE(s3->Init()) << s3->GetLastErrorText();
        s3->SetMaxRetry(0);
        s3->SetUserWriteFolder(m_oWork.path());
        m_aws.https().clearRequests();
        return s3;
    }
    // Stores an object directly, past the fake's HTTP side, so it does not show up among the
    // recorded requests.
    void Put(const std::string& key, const std::string& content)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oObjects[key] = content;
    }
    void SetDescription(const std::string& xml)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_sDescription = xml;
    }
    // Returns a copy taken under the lock, so a test can look through it without holding the
    // mutex.
    std::map<std::string, std::string> Objects()
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        return m_oObjects;
    }
    // Files a test itself puts in the work folder count as well, so it has to remove its list file
    // or folder before asking.
    bool WorkFolderEmpty() const { return std::filesystem::is_empty(m_oWork.path()); }
    std::vector<RecordedRequest> To(const std::string& host, const std::string& method = "")
    {
        return SentTo(m_aws.https(), method, host);
    }

    ScopedConfigStore m_oConfig{""};
    // The clock starts at a fixed second. Two jobs made without moving it fall into the same
    // second, which is what the test of unique manifest names needs.
    FakeClock m_clock{1700000000};
    FakeAws m_aws;
    TempDir m_oWork;
    std::mutex m_oMutex;
    std::map<std::string, std::string> m_oObjects;
    // Each test starts with a job that is still active; those that need a finished one call
    // SetDescription() first.
    std::string m_sDescription = JobDescription("Active");
    int m_iJobs = 0;
};

// Four result lists whose files and counts already hold something. A call that fails early must
// leave the text and the 9 alone, and one that succeeds must replace both, even where a list ends
// up empty.
struct ResultLists {
    TempDir dir;
    DZRFListFileInfo started, inProgress, ignored, failed;
    ResultLists()
    {
        // The pairs hold pointers, so the loop fills the members themselves although each pair is
        // copied.
        for (auto [list, name] : {std::pair{&started, "started"}, std::pair{&inProgress, "progress"},
                                  std::pair{&ignored, "ignored"}, std::pair{&failed, "failed"}}) {
            list->m_sFileName = dir.file(name);
            WriteWholeFile(list->m_sFileName, "left from before\n");
            list->m_llCount = 9;
        }
    }
    static std::string Of(const DZRFListFileInfo& list)
    {
        return std::filesystem::exists(list.m_sFileName) ? ReadWholeFile(list.m_sFileName) : "<none>";
    }
};

}  // namespace

TEST_F(S3Batch, RefusedBeforeAnyFileOrRequest)
{
    auto other = Object("s3.example.test");
    auto aws = Object();
    EXPECT_FALSE(other->IsBatchRestoreJobSupported());
    EXPECT_TRUE(aws->IsBatchRestoreJobSupported());
    DZRFListFileInfo list;
    // The file does not exist. Opening it would give error 1005, so the codes expected below show
    // that the refusal comes before the list is touched.
    list.m_sFileName = m_oWork.file("absent");
    // One row for each form of the call and each reason to refuse. The list and the vector form
    // report under the same function name, while the manifest file form has a name of its own.
    const struct {
        TestS3* s3;
        const char* role;
        int form;  // 0 list, 1 vector, 2 manifest file
        uint64_t code;
        const char* text;
    } cases[] = {
        {other.get(), "role", 0, 789, "DZRFAMZS3::BatchRestoreFileList - Batch restore support is not supported"},
        {other.get(), "role", 1, 789, "DZRFAMZS3::BatchRestoreFileList - Batch restore support is not supported"},
        {other.get(), "role", 2, 789,
         "DZRFAMZS3::CreateBatchRestoreJobWithFileList - Batch restore support is not supported"},
        {aws.get(), "", 0, 44058, "DZRFAMZS3::BatchRestoreFileList - missing IAM role"},
        {aws.get(), "", 1, 44058, "DZRFAMZS3::BatchRestoreFileList - missing IAM role"},
        {aws.get(), "", 2, 44058, "DZRFAMZS3::CreateBatchRestoreJobWithFileList - missing IAM role"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The id has a value beforehand so that a refused call can be seen to leave the caller's
        // string alone.
        std::string job = "unchanged";
        bool made = true;
        if (c.form == 0)
            made = c.s3->CreateBatchRestoreJob(list, 1, 0, c.role, job);
        else if (c.form == 1)
            made = c.s3->CreateBatchRestoreJob(std::vector<std::string>{"bkt/a"}, 1, 0, c.role, job);
        else
            made = c.s3->CreateBatchRestoreJobWithFileList(list.m_sFileName, 0, 1, 0, c.role, job);
        EXPECT_FALSE(made);
        EXPECT_EQ(c.s3->GetLastErrorCode(), c.code);
        EXPECT_EQ(c.s3->GetLastErrorText(), c.text);
        EXPECT_EQ(job, "unchanged");
    }
    EXPECT_EQ(m_aws.https().requestCount(), 0u);
    EXPECT_TRUE(WorkFolderEmpty());
}

// A list file that cannot be read as one makes no job of no names: missing, or a folder.
TEST_F(S3Batch, AListThatCannotBeReadMakesNoJob)
{
    auto s3 = Object();
    const std::string folder = m_oWork.file("a-folder");
    std::filesystem::create_directory(folder);
    // The two failures have different codes: 1005 for a missing file and 103 for a folder. The
    // error text carries the path in both.
    const struct {
        std::string path;
        uint64_t code;
        std::string text;
    } cases[] = {
        {m_oWork.file("absent"), 1005,
         "DZRFAMZS3::CreateBatchRestoreJob - failed to open list file " + m_oWork.file("absent")},
        {folder, 103,
         "DZRFAMZS3::CreateBatchRestoreJob - failed to open list file " + folder + ": a folder is no list of names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        DZRFListFileInfo list;
        list.m_sFileName = c.path;
        std::string job = "unchanged";
        EXPECT_FALSE(s3->CreateBatchRestoreJob(list, 1, 0, "role", job));
        EXPECT_EQ(s3->GetLastErrorCode(), c.code);
        EXPECT_EQ(s3->GetLastErrorText(), c.text);
        EXPECT_EQ(job, "unchanged");
    }
    EXPECT_EQ(m_aws.https().requestCount(), 0u);
    // The folder is the test's own. Once it is gone, an empty work folder means the refused calls
    // left no manifest file behind.
    std::filesystem::remove(folder);
    EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(S3Batch, ManifestObjectAndCreateJobDocument)
{
    // The server entry's class is no class of the manifest.
    auto s3 = Object(std::string(kBatchServer) + "@8");
    std::string job;
    // Each name is split at its first slash, so "b1/dir/a" is key "dir/a" in bucket "b1". "nokey"
    // and the empty name have no such split and are dropped, which leaves three of the five. 0
    // days turns into 7 in the document, and tier 2 into BULK.
    ASSERT_TRUE(s3->CreateBatchRestoreJob(std::vector<std::string>{"b1/dir/a", "b2/c", "nokey", "", "b1/x+y %z,é"}, 0,
                                          2, "restore-role", job))
        << s3->GetLastErrorText();
    EXPECT_EQ(job, "job-1");
    EXPECT_TRUE(WorkFolderEmpty()) << "the local manifest is removed";

    const auto puts = To(kBatchBucketHost, "PUT");
    ASSERT_EQ(puts.size(), 1u);
    const std::string manifestKey = Decode(puts[0].path.substr(1));
    EXPECT_TRUE(manifestKey.starts_with("DZBatchRestore/")) << manifestKey;
    EXPECT_FALSE(puts[0].hasHeader("x-amz-storage-class"));
    // Line by line; keys URL-encoded as the service reads them.
    EXPECT_EQ(puts[0].body, "b1,dir/a\nb2,c\nb1,x%2By%20%25z%2C%C3%A9\n");

    const auto posts = To(kBatchControlHost, "POST");
    ASSERT_EQ(posts.size(), 1u);
    const RecordedRequest& create = posts[0];
    EXPECT_EQ(create.path, "/v20180820/jobs");
    EXPECT_EQ(create.header("x-amz-account-id"), kBatchAccount);
    EXPECT_EQ(create.header("Content-Type"), "application/xml");
    EXPECT_EQ(create.header("Content-MD5"), Md5Base64(create.body));
    // botocore signs the recorded request again with the same key, and the whole header has to
    // match. The signing name is "s3" although the host is the control host.
    EXPECT_EQ(create.header("Authorization"), BotocoreAuthorization(create, std::string("https://") + kBatchControlHost,
                                                                    "AKID", "SECRET", "us-west-2", "s3"));
    // The part of the manifest key after the folder returns in the request token and in the
    // description, which ties the job to its manifest.
    const std::string name = manifestKey.substr(std::string("DZBatchRestore/").size());
    // The pieces are joined with nothing between them and compared as a whole, so the order of the
    // elements counts as much as their content.
    const std::vector<std::string> fragments = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<CreateJobRequest xmlns=\"http://awss3control.amazonaws.com/doc/2018-08-20/\">",
        "<ClientRequestToken>DZBatchRestore " + name + "</ClientRequestToken>",
        "<ConfirmationRequired>false</ConfirmationRequired>",
        "<Description>DZBatchRestore " + name + "</Description>",
        "<Manifest>", "<Location>", "<ETag>etag-of-manifest</ETag>",
        "<ObjectArn>arn:aws:s3:::bkt/" + manifestKey + "</ObjectArn>", "</Location>",
        "<Spec><Fields><member>Bucket</member><member>Key</member></Fields>"
        "<Format>S3BatchOperations_CSV_20180820</Format></Spec>",
        "</Manifest>", "<Operation><S3InitiateRestoreObject>", "<ExpirationInDays>7</ExpirationInDays>",
        "<GlacierJobTier>BULK</GlacierJobTier>", "</S3InitiateRestoreObject></Operation>", "<Priority>1</Priority>",
        "<Report>", "<Bucket>arn:aws:s3:::bkt</Bucket>", "<Enabled>true</Enabled>",
        "<Format>Report_CSV_20180820</Format>", "<Prefix>DZBatchRestore</Prefix>",
        "<ReportScope>AllTasks</ReportScope>", "</Report><RoleArn>", "arn:aws:iam::123456789012:role/restore-role",
        "</RoleArn>", "</CreateJobRequest>"};
    std::string golden;
    for (const std::string& fragment : fragments)
        golden += fragment;
    EXPECT_EQ(create.body, golden);

    // A second job in the same second: its own manifest, token and description.
    std::string second;
    // The service takes a repeated ClientRequestToken for the same request sent again and makes no
    // new job, so two jobs made in one second must not share it. Here tier 0 gives STANDARD, and
    // the 3 days are passed on unchanged.
    ASSERT_TRUE(s3->CreateBatchRestoreJob(std::vector<std::string>{"b1/z"}, 3, 0, "restore-role", second));
    EXPECT_EQ(second, "job-2");
    const auto later = To(kBatchBucketHost, "PUT");
    // The record was not cleared in between, so it holds the manifests of both jobs, the older one
    // first.
    ASSERT_EQ(later.size(), 2u);
    EXPECT_NE(later[1].path, later[0].path);
    EXPECT_EQ(Objects().size(), 2u) << "the first manifest stays";
    const auto secondCreate = To(kBatchControlHost, "POST").back();
    EXPECT_EQ(ElementTexts(secondCreate.body, "GlacierJobTier"), std::vector<std::string>{"STANDARD"});
    EXPECT_EQ(ElementTexts(secondCreate.body, "ExpirationInDays"), std::vector<std::string>{"3"});
    EXPECT_NE(ElementTexts(secondCreate.body, "ClientRequestToken"), ElementTexts(create.body, "ClientRequestToken"));
}

TEST_F(S3Batch, ListFormStreamsItsFileAndAnEmptyListStillAsks)
{
    auto s3 = Object();
    DZRFListFileInfo list;
    list.m_sFileName = m_oWork.file("names");
    // Lines may end in CR LF (a list written on Windows); empty lines and ones of blanks name nothing.
    WriteWholeFile(list.m_sFileName, "b1/dir/a\r\n\n \t\r\nnokey\nb2/c");
    std::string job;
    ASSERT_TRUE(s3->CreateBatchRestoreJob(list, 5, 1, "r", job)) << s3->GetLastErrorText();
    const auto puts = To(kBatchBucketHost, "PUT");
    ASSERT_EQ(puts.size(), 1u);
    // The carriage return is cut from "b1/dir/a", the empty line, the blank line and "nokey" are
    // skipped, and "b2/c" counts although no line end follows it.
    EXPECT_EQ(puts[0].body, "b1,dir/a\nb2,c\n");
    // The call leaves the caller's list file in place, so it is removed here before the folder is
    // checked for leftovers.
    std::filesystem::remove(list.m_sFileName);
    EXPECT_TRUE(WorkFolderEmpty());

    // A list that yields no line: an empty manifest, and the service decides.
    WriteWholeFile(list.m_sFileName, "\n");
    ASSERT_TRUE(s3->CreateBatchRestoreJob(list, 5, 1, "r", job));
    EXPECT_EQ(To(kBatchBucketHost, "PUT").back().body, "");
    // The second POST is the one for the empty manifest: no names is not an error on this side.
    EXPECT_EQ(To(kBatchControlHost, "POST").size(), 2u);

    // A reply without a job id fails.
    m_aws.https().on("POST", "/v20180820/jobs", Xml(200, "<CreateJobResult/>"));
    job = "unchanged";
    EXPECT_FALSE(s3->CreateBatchRestoreJob(list, 5, 1, "r", job));
    // The reply has status 200, so the failure comes only from the missing JobId element.
    EXPECT_EQ(s3->GetLastErrorCode(), 44058u);
    EXPECT_EQ(s3->GetLastErrorText(), "failed to find batch restore job ID");
}

TEST_F(S3Batch, StatusWords)
{
    // The words are matched exactly, case included: "Complete" gives 3, but "complete" gives 0, as
    // does an empty word. A word that is not known is no failure, the call still returns true with
    // state 0. "Paused" and "Preparing" share state 2 with the words for a job on its way to
    // another state.
    const struct {
        const char* word;
        int state;
    } cases[] = {{"Active", 1},     {"New", 1},        {"Ready", 1},     {"Cancelling", 2}, {"Completing", 2},
                 {"Failing", 2},    {"Pausing", 2},    {"Paused", 2},    {"Preparing", 2},  {"Complete", 3},
                 {"Suspended", 4},  {"Failed", 5},     {"Cancelled", 6}, {"complete", 0},   {"", 0}};
    auto s3 = Object();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        SetDescription(JobDescription(c.word));
        DZBaseRemoteFile::JobStatus state{};
        std::map<std::string, std::string> details;
        ASSERT_TRUE(s3->GetBatchRestoreJobStatus("j1", state, details)) << s3->GetLastErrorText();
        EXPECT_EQ(static_cast<int>(state), c.state);
        EXPECT_EQ(details.at("description"), "DZBatchRestore x");
    }
    const auto gets = To(kBatchControlHost, "GET");
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets[0].path, "/v20180820/jobs/j1");
    EXPECT_EQ(gets[0].header("x-amz-account-id"), kBatchAccount);
    EXPECT_EQ(gets[0].header("Authorization"), BotocoreAuthorization(gets[0], std::string("https://") + kBatchControlHost,
                                                                     "AKID", "SECRET", "us-west-2", "s3"));

    // Every value present is logged with its label, blanks kept; absent ones are not.
    SetDescription(JobDescription("Failed", "<FailureReasons><member><FailureCode>F1</FailureCode><FailureReason>why"
                                      "</FailureReason></member></FailureReasons><ProgressSummary>"
                                      "<NumberOfTasksFailed>2</NumberOfTasksFailed></ProgressSummary>"));
    // Started only after the loop, so that the lines logged for the earlier calls are not counted
    // and each match below can be exactly one.
    LogCapture log;
    DZBaseRemoteFile::JobStatus state{};
    std::map<std::string, std::string> details;
    ASSERT_TRUE(s3->GetBatchRestoreJobStatus("j1", state, details));
    EXPECT_EQ(log.matching("batch job j1 status: Failed").size(), 1u) << log.all();
    EXPECT_EQ(log.matching("batch job j1 failure code: F1").size(), 1u);
    EXPECT_EQ(log.matching("batch job j1 failure reason: why").size(), 1u);
    EXPECT_EQ(log.matching("batch job j1 failed tasks =  2").size(), 1u);
    // The description has no creation time, so its label must not appear with an empty value.
    EXPECT_TRUE(log.matching("batch job j1 creation time: ").empty());

    // A refused description leaves the details as they were.
    m_aws.https().on("GET", "/v20180820/jobs/j2", S3Error(404, "NoSuchJob"));
    // Filled beforehand to show that a refused call neither clears the map nor adds to it.
    details = {{"kept", "1"}};
    EXPECT_FALSE(s3->GetBatchRestoreJobStatus("j2", state, details));
    EXPECT_EQ(details, (std::map<std::string, std::string>{{"kept", "1"}}));
}

TEST_F(S3Batch, StatusIsReadFromTheWholeDescription)
{
    // The reply starts with status 200 and breaks off after 40, so a good status line alone must
    // not count as an answer.
    FakeResponse cut = Xml(200, JobDescription("Complete"));
    cut.dropAfter = 40;
    // Used with two states: failed tasks make the call fail only once the job is complete. With
    // "Failing" the same numbers are returned as a success.
    const std::string failedTasks = "<ProgressSummary><TotalNumberOfTasks>5</TotalNumberOfTasks>"
                                    "<NumberOfTasksFailed>2</NumberOfTasksFailed></ProgressSummary>";
    // For the rows that fail, code 0 means that any error code will do, and an empty text matches
    // every message. The row with 2 of 5 failed tasks returns false and still sets state 3, so a
    // caller can tell a job that ended with failures from one whose status could not be read.
    const struct {
        const char* what;
        FakeResponse reply;
        bool result;
        int state;
        uint64_t code;
        const char* text;  // in the error text on failure
    } cases[] = {
        {"no body", Text(200, ""), false, 0, 44023, ""},
        {"a page of another service", Text(200, "<html><body>Sign in</body></html>"), false, 0, 44023, "html"},
        {"an error after the status", S3Error(200, "AccessDenied"), false, 0, 44040, ""},
        {"cut short", cut, false, 0, 0, ""},
        {"complete with failed tasks", Xml(200, JobDescription("Complete", failedTasks)), false, 3, 44103,
         "completed with 2 of 5 tasks failed"},
        {"complete", Xml(200, JobDescription("Complete", "<ProgressSummary><NumberOfTasksFailed>0"
                                                         "</NumberOfTasksFailed></ProgressSummary>")),
         true, 3, 0, ""},
        {"failing with failed tasks", Xml(200, JobDescription("Failing", failedTasks)), true, 2, 0, ""},
    };
    auto s3 = Object();
    int job = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row has a job id and a path of its own, s1, s2 and so on, since the default handler
        // would give every id the same description.
        const std::string id = "s" + std::to_string(++job);
        m_aws.https().on("GET", "/v20180820/jobs/" + id, c.reply);
        DZBaseRemoteFile::JobStatus state{};
        std::map<std::string, std::string> details;
        EXPECT_EQ(s3->GetBatchRestoreJobStatus(id, state, details), c.result) << s3->GetLastErrorText();
        EXPECT_EQ(static_cast<int>(state), c.state);
        if (!c.result) {
            EXPECT_NE(s3->GetLastErrorCode(), 0u);
            if (c.code != 0) {
                EXPECT_EQ(s3->GetLastErrorCode(), c.code) << s3->GetLastErrorText();
            }
            EXPECT_NE(s3->GetLastErrorText().find(c.text), std::string::npos) << s3->GetLastErrorText();
        }
    }
}

TEST_F(S3Batch, ReportSortedIntoTheFourLists)
{
    // The report is only read for a completed job, so the state has to be set before the lists are
    // asked for.
    SetDescription(JobDescription("Complete"));
    // The manifest names the columns of the rows, with a blank after each comma here, and the
    // files that hold them. In the rows of these tests the number stands in the ErrorCode column
    // and the word in the HTTPStatusCode column; new rows have to keep to that.
    Put("DZBatchRestore/job-j1/manifest.json",
        R"({"Format":"Report_CSV_20180820","ReportCompletionDate":"2024-01-01T00:00:00Z",)"
        R"("ReportSchema":"Bucket, Key, VersionId, ErrorCode, HTTPStatusCode, ResultMessage",)"
        R"("Results":[{"TaskExecutionStatus":"succeeded","Bucket":"bkt","MD5Checksum":"m","Key":"r/ok.csv"},)"
        R"({"TaskExecutionStatus":"failed","Bucket":"bkt","MD5Checksum":"m","Key":"r/failed.csv"}]})");
    // Three rows and an empty line, which is skipped. The last key is split off before it is
    // decoded, so its %2C becomes a comma in the name and not another column.
    Put("r/ok.csv", "bkt,dir/a,,200,,done\nbkt,dir/b,,204,,odd\n\nbkt,x%2By%2Cz%20w,,200,,done\n");
    // One row for each way a failed task is sorted: 409 with RestoreAlreadyInProgress is in
    // progress, invalidobjectstate and MethodNotAllowed are ignored, and what is left has failed.
    // The lower-case spelling shows that the word is matched without regard to case.
    Put("r/failed.csv",
        "bkt,p,,409,RestoreAlreadyInProgress,m\nbkt,q,,403,invalidobjectstate,m\nbkt,r,,405,MethodNotAllowed,m\n"
        "bkt,s,,403,AccessDenied,no access\n");
    auto s3 = Object();
    ResultLists lists;
    LogCapture log;
    ASSERT_TRUE(s3->GetBatchRestoreJobFileList("j1", lists.started, lists.inProgress, lists.ignored, lists.failed))
        << s3->GetLastErrorText();
    EXPECT_EQ(ResultLists::Of(lists.started), "bkt/dir/a\nbkt/x+y,z w\n") << "keys decoded; the 204 row in no list";
    EXPECT_EQ(ResultLists::Of(lists.inProgress), "bkt/p\n");
    EXPECT_EQ(ResultLists::Of(lists.ignored), "bkt/q\nbkt/r\n");
    EXPECT_EQ(ResultLists::Of(lists.failed), "bkt/s\n");
    // Every 9 from the set-up is replaced. Six of the seven rows are counted; the one with 204 is
    // only logged.
    EXPECT_EQ(std::vector<int64_t>({lists.started.m_llCount, lists.inProgress.m_llCount, lists.ignored.m_llCount,
                                    lists.failed.m_llCount}),
              (std::vector<int64_t>{2, 1, 2, 1}));
    EXPECT_EQ(log.matching("dir/b Unknown response for restoring: 204").size(), 1u) << log.all();
    EXPECT_EQ(log.matching("s - restore failed, error code 403/AccessDenied, no access").size(), 1u);
    EXPECT_TRUE(WorkFolderEmpty()) << "the downloaded copies are removed";

    // Without a failed-tasks file that list ends empty, and its file reads as empty.
    Put("DZBatchRestore/job-j1/manifest.json",
        R"({"ReportSchema":"Bucket,Key,ErrorCode,HTTPStatusCode,ResultMessage","Results":[)"
        R"({"TaskExecutionStatus":"succeeded","Bucket":"bkt","Key":"r/ok.csv"}]})");
    // The same lists are used again, so the failed one still holds a line from the first report.
    // It has to be emptied even though this manifest names no file of failed tasks.
    ASSERT_TRUE(s3->GetBatchRestoreJobFileList("j1", lists.started, lists.inProgress, lists.ignored, lists.failed));
    EXPECT_EQ(lists.failed.m_llCount, 0);
    EXPECT_EQ(ResultLists::Of(lists.failed), "");
}

TEST_F(S3Batch, ReportsThatCannotBeRead)
{
    auto s3 = Object();
    // SCHEMA is a placeholder that each row of the table replaces with its own column names.
    const std::string manifest = R"({"ReportSchema":"SCHEMA","Results":[)"
                                 R"({"TaskExecutionStatus":"failed","Bucket":"bkt","Key":"r/failed.csv"}]})";
    // Each row breaks one thing: the job's state, an ARN that ends before the bucket name, a
    // schema without HTTPStatusCode, or a row with too few fields. In the last one a good row
    // comes first, and the whole report is still refused.
    const struct {
        const char* what;
        std::string description;
        std::string schema;
        std::string rows;
        uint64_t code;
    } cases[] = {
        {"not complete", JobDescription("Active"), "Bucket,Key,ErrorCode,HTTPStatusCode,ResultMessage", "", 44077},
        {"no report bucket", "<DescribeJobResult><Job><Status>Complete</Status><Report><Bucket>arn:aws:s3</Bucket>"
                             "</Report></Job></DescribeJobResult>",
         "Bucket,Key,ErrorCode,HTTPStatusCode,ResultMessage", "", 44100},
        {"a column missing", JobDescription("Complete"), "Bucket,Key,ErrorCode,ResultMessage", "bkt,a,403,x\n", 44100},
        {"a short row", JobDescription("Complete"), "Bucket,Key,ErrorCode,HTTPStatusCode,ResultMessage",
         "bkt,a,403,AccessDenied,x\nbkt,b\n", 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetDescription(c.description);
        std::string json = manifest;
        json.replace(json.find("SCHEMA"), 6, c.schema);
        Put("DZBatchRestore/job-j1/manifest.json", json);
        Put("r/failed.csv", c.rows);
        // New lists for each pass, so the 9 checked below cannot be left from an earlier row.
        ResultLists lists;
        EXPECT_FALSE(s3->GetBatchRestoreJobFileList("j1", lists.started, lists.inProgress, lists.ignored,
                                                    lists.failed));
        EXPECT_EQ(s3->GetLastErrorCode(), c.code) << s3->GetLastErrorText();
        EXPECT_EQ(lists.started.m_llCount, 9) << "no count is set";
        EXPECT_TRUE(WorkFolderEmpty());
    }
    // Looks at the error left by the last pass of the loop, so the short row has to stay the last
    // case in the table.
    EXPECT_EQ(s3->GetLastErrorText(), "a row of the report of job j1 has 2 fields, 5 needed");
    SetDescription(JobDescription("Active"));
    ResultLists lists;
    EXPECT_FALSE(s3->GetBatchRestoreJobFileList("j1", lists.started, lists.inProgress, lists.ignored, lists.failed));
    EXPECT_EQ(s3->GetLastErrorText(), "job j1 is not completed, status - Active");
    // The file keeps its old text too, not just the count: an unfinished job is refused before the
    // lists are opened for writing.
    EXPECT_EQ(ResultLists::Of(lists.started), "left from before\n");
}

TEST_F(S3Batch, CleanupRemovesTheManifestAndTheReportFolder)
{
    // This key is the one in the manifest ARN of JobDescription(); the clean-up finds it through
    // the job's description. The objects of job-j2 and "kept" are there to show that nothing
    // beyond this job is removed.
    Put("DZBatchRestore/m1", "b,k\n");
    Put("DZBatchRestore/job-j1/manifest.json", "{}");
    Put("DZBatchRestore/job-j1/results/r.csv", "x");
    Put("DZBatchRestore/job-j2/manifest.json", "{}");
    Put("kept", "x");
    SetDescription(JobDescription("Complete"));
    auto s3 = Object();
    LogCapture log;
    ASSERT_TRUE(s3->CleanupBatchRestoreJob("j1")) << s3->GetLastErrorText();
    auto left = Objects();
    // Five objects were stored; the manifest and the two below job-j1/ are gone.
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(left.count("kept"), 1u);
    EXPECT_EQ(left.count("DZBatchRestore/job-j2/manifest.json"), 1u);
    EXPECT_EQ(log.matching("Batch Restore Job cleaned up, job ID:j1").size(), 1u) << log.all();

    // Again: the manifest is gone already, which counts as removed.
    ASSERT_TRUE(s3->CleanupBatchRestoreJob("j1")) << s3->GetLastErrorText();
    // The missing manifest must not leave its error behind either, as a caller could take it for a
    // failure.
    EXPECT_EQ(s3->GetLastErrorCode(), 0u);
}

TEST_F(S3Batch, AccessPointsNameTheRealBucketAndReadByKey)
{
    // The host is made of the access point's name, a hyphen and the account number, followed by
    // the server name. The same first part is the bucket name given to the object.
    const std::string accessPointHost = "myap-123456789012.s3-accesspoint.us-west-2.amazonaws.com";
    auto s3 = Object("s3-accesspoint.us-west-2.amazonaws.com", "myap-123456789012");
    ASSERT_TRUE(s3->IsAccessPoint());
    std::string job;
    // Both names come out with the bucket "bkt", also the one that starts with "other". With an
    // access point the part before the first slash is replaced, while the plain bucket test above
    // keeps b1 and b2.
    ASSERT_TRUE(s3->CreateBatchRestoreJob(std::vector<std::string>{"myap-123456789012/dir/a", "other/c"}, 1, 0, "r",
                                          job))
        << s3->GetLastErrorText();
    const auto puts = To(accessPointHost, "PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body, "bkt,dir/a\nbkt,c\n");
    // The report also has to go to the real bucket: its ARN names "bkt" and not the access point.
    EXPECT_EQ(ElementTexts(To(kBatchControlHost, "POST").at(0).body, "Bucket"),
              std::vector<std::string>{"arn:aws:s3:::bkt"});

    // The report's paths name the real bucket: its objects are read and removed by key.
    SetDescription(JobDescription("Complete"));
    Put("DZBatchRestore/job-j1/manifest.json",
        R"({"ReportSchema":"Bucket,Key,ErrorCode,HTTPStatusCode,ResultMessage","Results":[)"
        R"({"TaskExecutionStatus":"succeeded","Bucket":"bkt","Key":"r/ok.csv"}]})");
    Put("r/ok.csv", "bkt,dir/a,200,,done\n");
    Put("DZBatchRestore/m1", "bkt,dir/a\n");
    ResultLists lists;
    ASSERT_TRUE(s3->GetBatchRestoreJobFileList("j1", lists.started, lists.inProgress, lists.ignored, lists.failed))
        << s3->GetLastErrorText();
    // The names come back with the bucket the report gives, so they do not carry the access point
    // name the job was made with.
    EXPECT_EQ(ResultLists::Of(lists.started), "bkt/dir/a\n");
    ASSERT_TRUE(s3->CleanupBatchRestoreJob("j1")) << s3->GetLastErrorText();
    const auto left = Objects();
    EXPECT_EQ(left.count("DZBatchRestore/m1"), 0u);
    EXPECT_EQ(left.count("DZBatchRestore/job-j1/manifest.json"), 0u);
    // The result file lies outside the job-j1 folder, and the clean-up removes only that folder
    // and the manifest, even though the report names this file.
    EXPECT_EQ(left.count("r/ok.csv"), 1u);
}
