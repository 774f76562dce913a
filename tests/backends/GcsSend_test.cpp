// The Cloud Storage send road: the bearer and project lines of each attempt, requests without
// credentials, deletes of what is not there, the log line of a failure, the error names and the
// numeric codes of the JSON interface, and the reply reader with its hand-overs.

#include "GcsTestSupport.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "support/RecordingCurlWrapper.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

class GcsSend : public GcsTest {
protected:
    bool Send(TestGcs& object, int type, const std::string& key, RESTObjectCallbackData& reply,
              const std::string& extraHeaders = "", bool credentials = true)
    {
        RequestInfo request;
        request.m_iRequestType = type;
        request.m_sKey = key;
        request.m_sExtraHeaders = extraHeaders;
        request.m_bSendCredentials = credentials;
        return object.SendRequest(request, &reply);
    }
};

}  // namespace

TEST_F(GcsSend, EveryAttemptCarriesTheCallersLinesThenProjectThenAFreshBearer)
{
    m_fake.setTokenLifetime(60);  // stale after the back-off of the first attempt
    m_fake.https().on("PUT", "/backups/object", Sequence({GcsXmlError(503, "SlowDown"), FakeResponse{200, {}, ""}}));
    auto object = MakeMode("p12");
    RecordingCurlWrapper curl;
    const std::string body = "payload";
    RESTObjectCallbackData reply;
    reply.SetUploadText(body);
    ASSERT_TRUE(Send(*object, DZRF_HTTP_PUT, "object", reply, "x-goog-meta-caller: one")) << object->GetLastErrorText();

    std::vector<std::string> lines;
    for (const std::string& line : curl.headerLines())
        if (line.starts_with("x-goog-meta-caller") || line.starts_with("x-goog-project-id") ||
            line.starts_with("Authorization"))
            lines.push_back(line);
    const std::vector<FakeGoogleCloud::Grant> grants = m_fake.grants();
    ASSERT_EQ(grants.size(), 2u) << "the retry fetched a token for itself";
    const std::string project = std::string("x-goog-project-id: ") + kProject;
    EXPECT_EQ(lines, (std::vector<std::string>{"x-goog-meta-caller: one", project, "Authorization: Bearer " + grants[0].token,
                                               "x-goog-meta-caller: one", project,
                                               "Authorization: Bearer " + grants[1].token}));
}

TEST_F(GcsSend, RequestsWithoutCredentialsCarryNeither)
{
    auto object = MakeMode("json");
    RESTObjectCallbackData reply;
    Send(*object, DZRF_HTTP_GET, "object", reply, "", false);
    ASSERT_EQ(m_fake.requests().size(), 1u);
    EXPECT_FALSE(m_fake.requests()[0].hasHeader("Authorization"));
    EXPECT_FALSE(m_fake.requests()[0].hasHeader("x-goog-project-id"));
    EXPECT_TRUE(m_fake.grants().empty()) << "no token was fetched";
}

TEST_F(GcsSend, ADeleteOfWhatIsNotThereSucceeds)
{
    const struct {
        FakeResponse reply;
        uint64_t recorded;
    } cases[] = {
        {GcsXmlError(404, "NoSuchKey"), 1005},
        {GcsXmlError(404, "NoSuchBucket"), 1005},
        {GcsXmlError(412, "PreconditionFailed"), 1005},
        {GcsXmlError(404, "SomethingNew"), 44107},
        {FakeResponse{404, {}, ""}, 44107},
    };
    for (const char* mode : {"hmac", "p12"}) {
        auto object = MakeMode(mode);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mode) + " " + c.reply.body);
            m_fake.https().on("DELETE", "/backups/gone", c.reply);
            EXPECT_TRUE(object->DeleteRemoteFile("gone"));
            RESTObjectCallbackData reply;
            EXPECT_TRUE(Send(*object, DZRF_HTTP_DELETE, "gone", reply));
            EXPECT_EQ(object->GetLastErrorCode(), c.recorded) << "the status stays recorded";
        }
        m_fake.https().on("DELETE", "/backups/gone", GcsXmlError(403, "AccessDenied"));
        EXPECT_FALSE(object->DeleteRemoteFile("gone"));
        EXPECT_EQ(object->GetLastErrorCode(), 44040u);
    }
}

TEST_F(GcsSend, AFailedGetOrHeadIsLoggedOnlyWhenVerbose)
{
    const FakeResponse notFound{404,
                                {{"Content-Type", "application/json"}},
                                R"({"error":{"code":404,"message":"Not Found","errors":[{"reason":"notFound"}]}})"};
    m_fake.https().on("GET", "/backups/missing", notFound);
    m_fake.https().on("PUT", "/backups/missing", notFound);
    auto object = MakeMode("json");
    LogCapture log;
    for (const bool verbose : {false, true}) {
        DZBaseRemoteFile::m_gbVerbose = verbose;
        for (const int type : {DZRF_HTTP_GET, DZRF_HTTP_PUT}) {
            SCOPED_TRACE(std::to_string(verbose) + " " + std::to_string(type));
            log.clear();
            RESTObjectCallbackData reply;
            EXPECT_FALSE(Send(*object, type, "missing", reply));
            EXPECT_EQ(object->GetLastErrorCode(), 44107u) << "the JSON code 404 maps as the HTTP status";
            const bool logged = !log.matching("DZRFGoogleCloud::SendRequest() - Error: ").empty();
            EXPECT_EQ(logged, verbose || type == DZRF_HTTP_PUT);
        }
    }
    DZBaseRemoteFile::m_gbVerbose = false;
}

TEST_F(GcsSend, ErrorNamesAndNumericCodes)
{
    const struct {
        const char* text;
        int32_t status;
        bool logged;
    } cases[] = {
        {"NoSuchKey", 1005, false},
        {"nosuchkey", 1005, false},
        {"AccessDenied", 44040, false},
        {"AuthenticationRequired", 44206, false},
        {"BucketNameUnavailable", 44044, false},
        {"InvalidLocationConstraintStorageClassCombination", 44067, false},
        {"MalformedACLError", 44072, false},
        {"InvalidArgument", 44058, false},
        {"InvalidObjectState", 44317, false},
        {"RestoreAlreadyInProgress", 44318, false},
        {"Unknown", 44103, false},
        {"UnsignedContentSHA256NotAllowed", 44095, false},
        {"XAmzContentSHA256Mismatch", 44008, false},
        // The JSON interface names its errors by their HTTP status.
        {"503", 44096, false},
        {"404", 44107, false},
        {"401", 44040, false},
        {"0503", 44103, true},
        {"404 ", 44103, true},
        {"-404", 44103, true},
        {"0", 44103, true},
        {"SomethingNew", 44103, true},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        int32_t status = 0;
        DZRFGoogleCloud::ErrorParseCallback(c.text, &status);
        EXPECT_EQ(status, c.status);
        const std::vector<LogLine> lines = log.lines();
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], (LogLine{1, -1, std::string("Unknown error :") + c.text}));
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    int32_t status = 0;
    DZRFGoogleCloud::ErrorParseCallback(nullptr, &status);
    EXPECT_EQ(status, 44103);
}

TEST_F(GcsSend, AFailedPreconditionAndAMissingBucketMeanNotFound)
{
    auto object = MakeMode("hmac");
    EXPECT_EQ(object->SetRESTErrorCode(44089, "precondition"), 1005);
    EXPECT_EQ(object->GetLastErrorCode(), 1005u);
    EXPECT_EQ(object->GetLastErrorText(), "precondition");
    EXPECT_EQ(object->SetRESTErrorCode(44083, ""), 1005);
    EXPECT_EQ(object->SetRESTErrorCode(44107, "x"), 44107);
    EXPECT_EQ(object->SetRESTErrorCode(0, "kept"), 0);
    EXPECT_EQ(object->GetLastErrorCode(), 44107u) << "0 leaves the error";
}

TEST_F(GcsSend, AJsonReplyThatIsNoObjectFails)
{
    auto object = MakeMode("json");
    for (const char* body : {"[1,2]", "{\"cut\":", ""}) {
        SCOPED_TRACE(body);
        m_fake.https().on("GET", "/storage/v1/b/backups", FakeResponse{200, {{"Content-Type", "application/json"}}, body});
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_GET;
        request.m_sKey = "storage/v1/b/backups";
        request.m_bBucketInPath = false;
        request.m_bJsonReply = true;
        RESTObjectCallbackData reply;
        EXPECT_FALSE(object->SendRequest(request, &reply));
        EXPECT_EQ(object->GetLastErrorCode(), 44023u);
    }
}

namespace {

// Drives the reply reader as a send does, counting what each hand-over brings.
struct ReaderRun {
    std::vector<std::pair<int, int>> handOvers;  // entries, prefixes
    std::vector<DZRFInfo> files;
    std::vector<std::string> names;
    RESTObjectCallbackData record;
    static inline ReaderRun* current = nullptr;

    static int32_t Counting(int32_t truncated, const char* marker, int32_t count, const DZRFListObjectContent* contents,
                            int32_t prefixCount, const char** prefixes, void* objectData)
    {
        current->handOvers.emplace_back(count, prefixCount);
        return DZRESTBaseRemoteFile::RESTObjectCallback(truncated, marker, count, contents, prefixCount, prefixes,
                                                        objectData);
    }

    void Read(const std::string& xml)
    {
        current = this;
        record.m_pFileList = &files;
        record.m_pFolderNames = &names;
        DZRFObjectData data;
        data.m_pCallbackData = &record;
        data.m_pfnListHandler = Counting;
        DZRFRequestAPI::InitializeDZRFObjectData(&data);
        data.m_oXml.Initialize(DZRFGoogleCloud::ListObjectXmlCallback, &data, nullptr);
        ASSERT_EQ(data.m_oXml.Add(xml.data(), static_cast<int>(xml.size())), 0);
        ASSERT_EQ(data.m_oXml.Finish(), 0);
        if (DZRFRequestAPI::ObjectDataPending(&data))
            DZRFRequestAPI::ObjectDataCallBack(&data);
        data.m_oXml.Deinitialize();
    }
};

}  // namespace

TEST(GcsReply, ListingsAreHandedOverInBatches)
{
    std::string xml = "<ListBucketResult><IsTruncated>true</IsTruncated><NextMarker>k69</NextMarker>";
    for (int i = 0; i < 70; ++i)
        xml += "<Contents><Key>k" + std::to_string(i) + "</Key><Size>" + std::to_string(i) +
               "</Size><LastModified>2023-11-14T22:13:20.000Z</LastModified><ETag>\"e\"</ETag></Contents>";
    xml += "</ListBucketResult>";
    ReaderRun run;
    run.Read(xml);
    EXPECT_EQ(run.handOvers, (std::vector<std::pair<int, int>>{{32, 0}, {32, 0}, {6, 0}}));
    ASSERT_EQ(run.files.size(), 70u);
    EXPECT_EQ(run.files[69].m_sName, "k69");
    EXPECT_EQ(run.files[69].m_llSize, 69);
    EXPECT_EQ(run.files[69].m_llModifiedTime, 1700000000);
    EXPECT_EQ(run.files[69].m_sETag, "e");
    EXPECT_EQ(run.record.m_iTruncated, 1);
    EXPECT_EQ(run.record.m_sNextMarker, "k69");

    std::string prefixes = "<ListBucketResult>";
    for (int i = 0; i < 8; ++i)
        prefixes += "<CommonPrefixes><Prefix>p" + std::to_string(i) + "/</Prefix></CommonPrefixes>";
    prefixes += "</ListBucketResult>";
    ReaderRun prefixRun;
    prefixRun.Read(prefixes);
    EXPECT_EQ(prefixRun.handOvers, (std::vector<std::pair<int, int>>{{0, 8}})) << "once, at the eighth prefix";
    EXPECT_EQ(prefixRun.names.size(), 8u);

    ReaderRun buckets;
    buckets.Read("<ListAllMyBucketsResult><Buckets><Bucket><Name>a</Name></Bucket><Bucket><Name>b</Name></Bucket>"
                 "</Buckets></ListAllMyBucketsResult>");
    EXPECT_EQ(buckets.names, (std::vector<std::string>{"a", "b"}));
}

TEST(GcsReply, SingleValuesAndConvertedJson)
{
    const struct {
        const char* xml;
        int result;  // index of the record's result text, -1: the metadata map
        const char* key;
        const char* value;
    } cases[] = {
        {"<StorageClass>NEARLINE</StorageClass>", 3, "", "NEARLINE"},
        {"<LocationConstraint>EU</LocationConstraint>", 3, "", "EU"},
        {"<InitiateMultipartUploadResult><UploadId>up-1</UploadId></InitiateMultipartUploadResult>", 4, "", "up-1"},
        {"<Token><access_token>ya29.x</access_token><expires_in>3599</expires_in></Token>", 1, "", "ya29.x"},
        {"<Token><access_token>ya29.x</access_token><expires_in>3599</expires_in></Token>", -1, "expires_in", "3599"},
        {"<Token><retentionPolicy><isLocked>true</isLocked></retentionPolicy></Token>", -1, "islocked", "true"},
        {"<Token><retentionPolicy><retentionPeriod>86400</retentionPeriod></retentionPolicy></Token>", -1,
         "retentionperiod", "86400"},
        {"<Token><retentionPolicy><effectiveTime>2023</effectiveTime></retentionPolicy></Token>", -1, "effectivetime",
         "2023"},
        {"<TOKEN><ACCESS_TOKEN>any case</ACCESS_TOKEN></TOKEN>", 1, "", "any case"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        ReaderRun run;
        run.Read(c.xml);
        if (c.result >= 0) {
            EXPECT_EQ(run.record.m_asResult[c.result], c.value);
        } else {
            EXPECT_EQ(run.record.m_mapMetaData[c.key], c.value);
        }
    }
}
