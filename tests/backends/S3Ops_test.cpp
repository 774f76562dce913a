// S3 buckets, listings and reads against a scripted loopback server: the queries of each listing
// dialect and page, the paging limits, bucket-creation bodies and headers, the wait for an
// object being restored, and the move to the next server when one cannot be reached.

#include "S3TestSupport.h"

#include "platform/CurlWrapper.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dzrf_test;

namespace {

// The using-declarations make base members callable from the tests, and the constructor fills in a
// fixed account, so a test picks just the type, the server and the bucket.
class OpsS3 : public DZRFAMZS3 {
public:
    // The account follows the server text after "//", so the server argument may itself be a
    // comma-separated list, as the server-change test passes it.
    OpsS3(int type, const std::string& server, const std::string& bucket)
        : DZRFAMZS3(type, server + "//AKID", "SECRET", bucket, 7, 1)
    {
    }
    // Closing here lets CloseFile() run while the base object is still whole, before any base
    // destructor starts.
    ~OpsS3() override { CloseFile(); }
    using DZRFAMZS3::GetBucketListEndpoint;
    using DZRFAMZS3::GetRegionFromEndpoint;
    using DZRFAMZS3::m_gRegionList;
    using DZRFAMZS3::m_bListRootFolders;
    using DZRFAMZS3::m_giRetryWaitTimeInMinute;
};

// Fixture in which the server answers from m_oBucket, from m_oExtra or with a blank reply, in that
// order. The handler and the tests share these members, and the handler reads them under m_oMutex.
// A path registered with on() has its own handler, which must take the mutex itself if it uses the
// bucket.
class S3Ops : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mutex is held for the whole reply, including the call of m_oExtra. A handler put in
        // m_oExtra must therefore not lock m_oMutex again, since std::mutex is not recursive and
        // the reply would hang.
        m_oServer.onDefault([this](const RecordedRequest& request) {
            std::lock_guard<std::mutex> lock(m_oMutex);
            // A GET counts as a listing when its path starts with /bkt and its query carries one
            // of these three parameters. A plain object read has none of them and falls through to
            // m_oExtra, which is how the restore tests get to script their GETs.
            if (request.method == "GET" && request.path.rfind("/bkt", 0) == 0 &&
                (request.query.find("delimiter") != std::string::npos ||
                 request.query.find("list-type") != std::string::npos ||
                 request.query.find("max-keys") != std::string::npos))
                return m_oBucket.List(request);
            if (m_oExtra)
                return m_oExtra(request);
            FakeResponse response;
            // Just HEAD turns into 404 when m_bMissing is set. A PUT still gets 200, so a test can
            // have something looked for, not found and then created.
            response.status = request.method == "HEAD" && m_bMissing ? 404 : 200;
            return response;
        });
    }
    // Requests made by Init() are dropped before the object is handed out, so the counts and
    // queries a test checks start from zero. Init() is checked with EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    std::unique_ptr<OpsS3> Object(int type = 2, const std::string& bucket = "bkt")
    {
        auto object = std::make_unique<OpsS3>(type, m_oServer.baseUrl(), bucket);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        m_oServer.clearRequests();
        return object;
    }
    // The queries of the listing requests sent so far.
    std::vector<std::string> ListQueries()
    {
        std::vector<std::string> queries;
        // Every GET is taken, whatever it asks for, so the result is a list of listing queries
        // only in tests that cause no other GET.
        for (const RecordedRequest& request : m_oServer.requests())
            if (request.method == "GET")
                queries.push_back(request.query);
        return queries;
    }
    void AddKeys(const std::string& prefix, int count)
    {
        for (int i = 0; i < count; ++i) {
            char name[32];
            // Padding to five digits makes the sorted order of the keys equal to their numeric
            // order. The 1000th key thus ends in 00999, the value the paging tests expect as
            // marker.
            std::snprintf(name, sizeof(name), "%05d", i);
            m_oBucket.keys.insert(prefix + name);
        }
    }

    ScopedConfigStore m_oConfig{""};
    FakeHttpServer m_oServer;
    std::mutex m_oMutex;
    FakeBucket m_oBucket;
    // Answers what the bucket does not take, HEAD included, and runs with m_oMutex held. While it
    // is empty, requests get the blank reply.
    FakeHandler m_oExtra;
    // Makes HEAD report 404, so buckets and objects look absent to an existence check.
    bool m_bMissing = false;
};

TEST_F(S3Ops, MarkerFormQueries)
{
    AddKeys("a/b c/", 3);
    auto object = Object();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFileList("a/b c", objects, names, false, false)) << object->GetLastErrorText();
    // The folder gets a closing slash before it becomes the prefix, and both slash and space are
    // percent-encoded. No max-keys is sent when the caller sets no maximum.
    EXPECT_EQ(ListQueries(), std::vector<std::string>{"delimiter=%2F&prefix=a%2Fb%20c%2F"});
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].m_sName, "bkt/a/b c/00000");
    // The bucket's sizes follow the key length: "a/b c/00000" has 11 characters, and the ETag
    // carries the same number. FolderTotals relies on this too, with 7 for "t/00000".
    EXPECT_EQ(objects[0].m_llSize, 11);
    EXPECT_EQ(objects[0].m_sETag, "e11");
    EXPECT_EQ(objects[0].m_llModifiedTime, 1704164645);
    EXPECT_EQ(objects[0].m_MetaDataMap["storageclass"], "STANDARD");
}

TEST_F(S3Ops, PagingInBothDialects)
{
    // With 1000 keys to a page, 2600 keys need three requests of 1000, 1000 and 600, so the paging
    // loop has to go on twice and then stop by itself.
    AddKeys("f/", 2600);
    for (int type : {2, 25}) {
        SCOPED_TRACE(type);
        auto object = Object(type);
        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        ASSERT_TRUE(object->GetRemoteFileList("f", objects, names, false, false)) << object->GetLastErrorText();
        EXPECT_EQ(objects.size(), 2600u);
        const std::vector<std::string> queries = ListQueries();
        ASSERT_EQ(queries.size(), 3u);
        // Type 25 speaks the list-type=2 dialect and goes on with continuation-token, type 2 goes
        // on with marker. In both, the value is the last key of the page before, f/00999 after the
        // first thousand.
        if (type == 25) {
            EXPECT_EQ(queries[0], "delimiter=%2F&list-type=2&prefix=f%2F");
            EXPECT_EQ(queries[1], "continuation-token=f%2F00999&delimiter=%2F&list-type=2&prefix=f%2F");
        } else {
            EXPECT_EQ(queries[1], "delimiter=%2F&marker=f%2F00999&prefix=f%2F");
        }

        // The paged form asks for 1000, 1000 and 500 keys and says where to go on.
        m_oServer.clearRequests();
        objects.clear();
        // The limit of 2500 lies below the 2600 keys present, so the call has to stop early and
        // hand back the place to resume.
        bool truncated = false;
        std::string marker;
        ASSERT_TRUE(object->GetCloudRemoteFileList("f", true, objects, names, false, 2500, truncated, marker));
        EXPECT_EQ(objects.size(), 2500u);
        EXPECT_TRUE(truncated);
        EXPECT_EQ(marker, "f/02499");
        std::vector<std::string> keys;
        for (const std::string& query : ListQueries())
            keys.push_back(ParseQuery(query)["max-keys"]);
        EXPECT_EQ(keys, (std::vector<std::string>{"1000", "1000", "500"}));

        // Going on from the marker reaches the end, leaving truncated and marker as passed.
        objects.clear();
        // The reset matters because a call that reaches the end does not write the flag. With the
        // true of the previous call left in place, a caller could not tell that the listing is
        // over. The keys still to come are f/02500 to f/02599, which makes 100.
        truncated = false;
        ASSERT_TRUE(object->GetCloudRemoteFileList("f", true, objects, names, false, 2500, truncated, marker));
        EXPECT_EQ(objects.size(), 100u);
        EXPECT_FALSE(truncated);
        EXPECT_EQ(marker, "f/02499");
    }
}

TEST_F(S3Ops, CompleteListingStopsAtMaximum)
{
    // The maximum is compared after each whole page: 1000 is below 1500, so a second page is
    // fetched, and 2000 ends the loop before the third. Callers may thus get more objects than
    // they asked for, unlike with the paged form, which trims its last request.
    AddKeys("", 2600);
    auto object = Object();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFileList("", objects, names, false, false, 1500));
    EXPECT_EQ(objects.size(), 2000u) << "the page that reaches the maximum is kept whole";
    const std::vector<std::string> queries = ListQueries();
    ASSERT_EQ(queries.size(), 2u);
    for (const std::string& query : queries)
        EXPECT_EQ(ParseQuery(query)["max-keys"], "1500") << "sent whole on every page";
}

TEST_F(S3Ops, TruncatedWithoutMarkerFails)
{
    // The list handler falls back on the last key, so only an empty page can lack a marker.
    m_oServer.on("GET", "/bkt", [](const RecordedRequest&) {
        FakeResponse response;
        response.body = "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>";
        return response;
    });
    m_oServer.on("GET", "/bkt/", [](const RecordedRequest&) {
        FakeResponse response;
        response.body = "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>";
        return response;
    });
    auto object = Object();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    EXPECT_FALSE(object->GetRemoteFileList("", objects, names, false, false));
    // The listing says that more follows but gives no way to reach it. Returning the objects read
    // so far as a success would hide the rest, so the call must fail.
    EXPECT_EQ(object->GetLastErrorCode(), 44023u);
    EXPECT_EQ(object->GetLastErrorText(), "The return list is truncated but no marker!");
}

TEST_F(S3Ops, ListingReplyWithoutABodyFailsTheListing)
{
    AddKeys("d/", 1500);
    // The first page answers whole; a later page (or every page) comes back empty.
    bool everyPage = false;
    // everyPage is captured by reference, so the loop below switches the behaviour without
    // registering the handlers again.
    const FakeHandler pages = [this, &everyPage](const RecordedRequest& request) {
        // A marker in the query tells a later page from the first. The status stays 200, so the
        // failure has to be found from the missing body and not from the HTTP code.
        if (everyPage || request.query.find("marker=") != std::string::npos)
            return FakeResponse{200, {}, ""};
        // These handlers stand in place of the default one, which would have taken the lock, so
        // they take it before they touch the bucket.
        std::lock_guard<std::mutex> lock(m_oMutex);
        return m_oBucket.List(request);
    };
    m_oServer.on("GET", "/bkt", pages);
    m_oServer.on("GET", "/bkt/", pages);
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "every page empty" : "second page empty");
        everyPage = all;
        auto object = Object();
        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        EXPECT_FALSE(object->GetRemoteFileList("d", objects, names, false, false)) << "no early end of the listing";
        EXPECT_EQ(object->GetLastErrorCode(), 44023u);
        // A folder whose listing cannot be read is not an empty folder that is gone.
        m_oServer.clearRequests();
        // The deletion works from the same listing. If an empty reply counted as the end, the
        // folder would be reported as deleted while 500 keys were still in it.
        EXPECT_FALSE(object->DeleteRemoteFolder("d"));
        EXPECT_EQ(object->GetLastErrorCode(), 44023u);
        // Whether in batches or one by one, the keys asked to go are those of the first page.
        std::set<std::string> deleted;
        for (const RecordedRequest& request : m_oServer.requests()) {
            // A batch deletion names its keys in the body of a POST, a single one in the path of a
            // DELETE. Collecting both in one set counts a key once even if it is tried both ways.
            if (request.method == "POST")
                for (const std::string& key : ElementTexts(request.body, "Key"))
                    deleted.insert(key);
            if (request.method == "DELETE")
                deleted.insert(Decode(request.path.substr(std::string("/bkt/").size())));
        }
        EXPECT_EQ(deleted.size(), all ? 0u : 1000u) << "only what was listed is deleted";
        if (!deleted.empty()) {
            // The set is sorted, so its first and last key together with the count of 1000 pin
            // down the range that was deleted.
            EXPECT_EQ(*deleted.begin(), "d/00000");
            EXPECT_EQ(*deleted.rbegin(), "d/00999");
        }
    }
}

TEST_F(S3Ops, AFolderMadeByTheWayRoundAnUnsupportedCallLeavesNoErrorText)
{
    // With HEAD at 404 the folder is seen as absent and has to be made, while the PUT that makes
    // it still succeeds.
    m_bMissing = true;
    auto object = Object();
    ASSERT_TRUE(object->CreateFolder("bkt/made")) << object->GetLastErrorText();
    // An error set by a step inside the call must not outlive a call that succeeds, since callers
    // may read the code and text afterwards.
    EXPECT_EQ(object->GetLastErrorCode(), 0u);
    EXPECT_EQ(object->GetLastErrorText(), "");
    size_t puts = 0;
    // The comparison adds 1 for a PUT and 0 for any other method.
    for (const RecordedRequest& request : m_oServer.requests())
        puts += request.method == "PUT";
    EXPECT_EQ(puts, 1u) << "the folder's holder";
}

TEST_F(S3Ops, FoldersOnceAndRecursiveOrder)
{
    // The keys are chosen to tell a walk in depth from one by levels: x is finished, x/z included,
    // before y starts. A walk by levels would name bkt/y before bkt/x/z.
    m_oBucket.keys = {"top", "x/1", "x/2", "x/z/3", "y/4"};
    auto object = Object();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFileList("", objects, names, true, false));
    EXPECT_EQ(names, (std::vector<std::string>{"bkt/x", "bkt/x/z", "bkt/y"}));
    std::vector<std::string> objectNames;
    for (const DZRFInfo& info : objects)
        objectNames.push_back(info.m_sName);
    EXPECT_EQ(objectNames, (std::vector<std::string>{"bkt/top", "bkt/x/1", "bkt/x/2", "bkt/x/z/3", "bkt/y/4"}));

    // A prefix that shows up on two pages is named once.
    names.clear();
    objects.clear();
    bool truncated = false;
    std::string marker;
    // d/1 and d/2 both fold into the prefix d, while e is an object and so adds nothing to the
    // folder names.
    m_oBucket.keys = {"d/1", "d/2", "e"};
    ASSERT_TRUE(object->GetCloudRemoteFileList("", false, objects, names, false, 0, truncated, marker));
    EXPECT_EQ(names, (std::vector<std::string>{"bkt/d"}));
}

TEST_F(S3Ops, FolderTotals)
{
    AddKeys("t/", 2500);
    // This key lies outside the prefix t/, so it would show up in the totals if the prefix were
    // dropped.
    m_oBucket.keys.insert("other");
    auto object = Object();
    unsigned long long count = 0;
    unsigned long long size = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFolderInfo("t", count, size, &names));
    EXPECT_EQ(count, 2500u);
    EXPECT_EQ(size, 2500u * 7);
    ASSERT_EQ(names.size(), 2500u);
    // The names given here are bare keys, without the leading bucket name that GetRemoteFileList()
    // puts before its results.
    EXPECT_EQ(names.front(), "t/00000");
    const std::vector<std::string> queries = ListQueries();
    ASSERT_EQ(queries.size(), 3u);
    // No delimiter is sent, so keys at any depth below the folder come back in one flat listing
    // and no walk through subfolders is needed. The 2500 keys take pages of 1000, 1000 and 500.
    EXPECT_EQ(queries[0], "max-keys=1000&prefix=t%2F");
    EXPECT_EQ(queries[1], "marker=t%2F00999&max-keys=1000&prefix=t%2F");
}

TEST_F(S3Ops, RegionFromEndpoint)
{
    // The region is taken from the part after "s3.", "s3-" or "s3.dualstack.". An empty result
    // means that the host yields none: "external-1" is not a region, a host outside AWS has none,
    // and the vpce host gives none although us-east-2 stands in it.
    const std::vector<std::pair<std::string, std::string>> hosts = {
        {"s3.eu-west-1.amazonaws.com", "eu-west-1"},
        {"s3-eu-west-1.amazonaws.com", "eu-west-1"},
        {"s3.dualstack.eu-west-1.amazonaws.com", "eu-west-1"},
        {"s3.amazonaws.com", ""},
        {"s3-external-1.amazonaws.com", ""},
        {"storage.example.com", ""},
        {"bucket.vpce-0a1b-x.s3.us-east-2.vpce.amazonaws.com", ""},
    };
    for (const auto& [host, region] : hosts) {
        // The region comes from the host text alone, so the object is not initialised and no
        // server is needed.
        OpsS3 object(2, host, "bkt");
        EXPECT_EQ(object.GetRegionFromEndpoint(), region) << host;
    }
}

TEST_F(S3Ops, BucketListFillsTheRegionCache)
{
    int page = 0;
    m_oServer.on("GET", "/", [&](const RecordedRequest& request) {
        FakeResponse response;
        ++page;
        // The request without a query is the first page, any other the second. The reply is
        // truncated but names no next marker, so the client has to go on from the last bucket it
        // read, which gives marker=one.
        const bool first = request.query.empty();
        response.body = std::string("<ListAllMyBucketsResult><IsTruncated>") + (first ? "true" : "false") +
                        "</IsTruncated><Buckets><Bucket><Name>" + (first ? "one" : "two") +
                        "</Name><Location>" + (first ? "eu-west-3" : "ap-east-1") +
                        "</Location></Bucket></Buckets></ListAllMyBucketsResult>";
        return response;
    });
    auto object = Object();
    object->m_bListRootFolders = true;
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    // The result is kept so that the flag is switched back before the ASSERT can leave the test.
    const bool listed = object->GetRemoteFileList("", objects, names, false, false);
    object->m_bListRootFolders = false;
    ASSERT_TRUE(listed) << object->GetLastErrorText();
    // In this mode the buckets are returned as folder names, and the object list stays empty.
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(objects.empty());
    std::vector<std::string> queries;
    for (const RecordedRequest& request : m_oServer.requests())
        queries.push_back(request.path + "?" + request.query);
    EXPECT_EQ(queries, (std::vector<std::string>{"/?", "/?marker=one"}));
    // The region cache is static and shared by all objects, so it is read under its lock. Its key
    // is the full account name followed by the bucket, which keeps equal bucket names of different
    // accounts apart.
    DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
    EXPECT_EQ(OpsS3::m_gRegionList[object->GetFullAccountName() + "one"], "eu-west-3");
    EXPECT_EQ(OpsS3::m_gRegionList[object->GetFullAccountName() + "two"], "ap-east-1");
}

TEST_F(S3Ops, BucketListEndpoints)
{
    struct Case {
        std::string host;
        bool accessPoints;
        std::string endpoint;
    };
    // A host that cannot list buckets is mapped to one that can: the accelerate host to the
    // general one, an access point host to the regional one, and in a vpce host the leading
    // "accesspoint" becomes "bucket". An empty result means no replacement, either because the
    // host needs none or because the flag leaves access points out.
    const std::vector<Case> cases = {
        {"s3-accelerate.amazonaws.com", true, "s3.amazonaws.com"},
        {"s3-accesspoint.eu-west-1.amazonaws.com", true, "s3.eu-west-1.amazonaws.com"},
        {"s3-accesspoint.eu-west-1.amazonaws.com", false, ""},
        {"accesspoint.vpce-0abc.s3.eu-west-1.vpce.amazonaws.com", true,
         "bucket.vpce-0abc.s3.eu-west-1.vpce.amazonaws.com"},
        {"s3.eu-west-1.amazonaws.com", true, ""},
    };
    for (const Case& c : cases) {
        OpsS3 object(2, c.host, "bkt");
        EXPECT_EQ(object.GetBucketListEndpoint(c.accessPoints), c.endpoint) << c.host;
    }
}

TEST_F(S3Ops, StorageInfoOfAWholeBucket)
{
    // For type 24 an empty folder name means the whole bucket, whose totals come from one
    // storageinfo request and not from paging through the keys.
    auto object = Object(24);
    m_oServer.on("GET", "/bkt", [](const RecordedRequest&) {
        FakeResponse response;
        response.body = "<GetBucketStorageInfoResult><ObjectNumber>42</ObjectNumber><Size>4200</Size>"
                        "</GetBucketStorageInfoResult>";
        return response;
    });
    unsigned long long count = 0;
    unsigned long long size = 0;
    ASSERT_TRUE(object->GetRemoteFolderInfo("", count, size, nullptr)) << object->GetLastErrorText();
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(size, 4200u);
    ASSERT_EQ(m_oServer.requestCount(), 1u);
    EXPECT_EQ(m_oServer.requests()[0].query, "storageinfo");

    m_oServer.on("GET", "/bkt", [](const RecordedRequest&) {
        FakeResponse response;
        // Without Size the reply must fail as a whole; taking the missing value as 0 would report
        // a bucket of 42 objects as empty in bytes.
        response.body = "<GetBucketStorageInfoResult><ObjectNumber>42</ObjectNumber></GetBucketStorageInfoResult>";
        return response;
    });
    EXPECT_FALSE(object->GetRemoteFolderInfo("", count, size, nullptr));
    EXPECT_EQ(object->GetLastErrorCode(), 44100u);
    EXPECT_EQ(object->GetLastErrorText(), "ObjectNumber/Size not found in the response.");
}

TEST_F(S3Ops, CreateBucketBodiesAndHeaders)
{
    // The 404 on HEAD tells CreateRootFolder() that the name is free. The object starts without a
    // bucket, and the check of GetRootFolder() shows that the new one becomes its current bucket.
    m_bMissing = true;
    auto object = Object(2, "");
    ASSERT_TRUE(object->CreateRootFolder("newbkt")) << object->GetLastErrorText();
    std::vector<RecordedRequest> puts;
    for (const RecordedRequest& request : m_oServer.requests())
        if (request.method == "PUT")
            puts.push_back(request);
    ASSERT_FALSE(puts.empty());
    EXPECT_EQ(puts[0].path, "/newbkt");
    EXPECT_EQ(puts[0].body, "") << "a host outside AWS names no region";
    EXPECT_EQ(object->GetRootFolder(), "newbkt");

    // One creation from recorded properties: body is the exact XML expected in the PUT, where
    // empty means no body, and lockHeader says whether object lock has to be requested.
    struct Case {
        const char* name;
        std::map<std::string, std::string> properties;
        std::string body;
        bool lockHeader;
    };
    // The region can come as a plain bucket-region value or inside the XML of a location property.
    // Both forms must end in an empty body for us-east-1, since S3 takes no LocationConstraint for
    // that region; a location element without text stands for it as well.
    const std::vector<Case> cases = {
        {"bucket-region", {{"bucket-region", "ap-south-1"}},
         "<CreateBucketConfiguration><LocationConstraint>ap-south-1</LocationConstraint></CreateBucketConfiguration>",
         false},
        {"us-east-1", {{"bucket-region", "us-east-1"}}, "", false},
        {"location property",
         {{"location", "<?xml version=\"1.0\"?><LocationConstraint>eu-north-1</LocationConstraint>"}},
         "<CreateBucketConfiguration><LocationConstraint>eu-north-1</LocationConstraint></CreateBucketConfiguration>",
         false},
        {"empty location property (a bucket of us-east-1)",
         {{"location", "<?xml version=\"1.0\"?><LocationConstraint xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"/>"}},
         "", false},
        {"object lock", {{"object-lock", "<ObjectLockConfiguration/>"}}, "", true},
    };
    for (const Case& c : cases) {
        m_oServer.clearRequests();
        DZRFInfo info;
        info.m_PropertyMap = c.properties;
        ASSERT_TRUE(object->CreateRootFolder("recbkt", info)) << c.name << ": " << object->GetLastErrorText();
        const std::vector<RecordedRequest> sent = m_oServer.requests();
        // The empty query separates the PUT that creates the bucket from PUTs that set one of its
        // properties and carry a query.
        const auto put = std::find_if(sent.begin(), sent.end(), [](const RecordedRequest& request) {
            return request.method == "PUT" && request.path == "/recbkt" && request.query.empty();
        });
        ASSERT_NE(put, sent.end()) << c.name;
        EXPECT_EQ(put->body, c.body) << c.name;
        // Content-MD5 goes with a body and is left out without one. Object lock has to be asked
        // for by header in this same request, so it is checked here and not on a later PUT.
        EXPECT_EQ(put->hasHeader("Content-MD5"), !c.body.empty()) << c.name;
        EXPECT_EQ(put->header("x-amz-bucket-object-lock-enabled"), c.lockHeader ? "True" : "") << c.name;
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const RecordedRequest& request) { return request.query == "location"; }),
                  0)
            << c.name << ": the location property is not applied afterwards";
    }

    // An existing bucket is refused before any PUT; a bad name before any request.
    m_bMissing = false;
    m_oServer.clearRequests();
    EXPECT_FALSE(object->CreateRootFolder("recbkt"));
    EXPECT_EQ(object->GetLastErrorCode(), 975u);
    EXPECT_EQ(object->GetLastErrorText(), "CreateRootFolder() failed, RootFolder already exists");
    for (const RecordedRequest& request : m_oServer.requests())
        EXPECT_NE(request.method, "PUT");
    m_oServer.clearRequests();
    // Capitals, the underscore and the exclamation mark break the S3 naming rules, so the name is
    // turned down locally and the request count stays at zero.
    EXPECT_FALSE(object->CreateRootFolder("Bad_Name!"));
    EXPECT_EQ(m_oServer.requestCount(), 0u);
    EXPECT_EQ(object->GetLastErrorCode(), 44111u);
    EXPECT_EQ(object->GetLastErrorText(), "CreateRootFolder() failed, invalid bucket name Bad_Name!");
}

TEST_F(S3Ops, ReadWaitsForRestore)
{
    // Sleeps are added up on this clock and not waited for, so an hour of restoring costs no real
    // time.
    FakeClock clock;
    ScopedSetting<int32_t> step(OpsS3::m_giRetryWaitTimeInMinute, 10);
    int heads = 0;
    int gets = 0;
    const int runningProbes = 3;
    // The object is built before the scripted handler is installed, so requests from Init() cannot
    // change the two counters.
    auto object = Object();
    m_oExtra = [&](const RecordedRequest& request) {
        FakeResponse response;
        if (request.method == "HEAD") {
            // The first three probes report a running restore and the fourth a finished one.
            ++heads;
            response.headers = {{"x-amz-restore", heads <= runningProbes ? "ongoing-request=\"true\""
                                                                          : "ongoing-request=\"false\""}};
            return response;
        }
        // The first GET is refused as archived and later ones deliver the data. Setting gets back
        // to 0 arms the refusal again for the next read.
        if (++gets == 1) {
            response.status = 403;
            response.rawRanges = true;
            response.headers = {{"Content-Type", "application/xml"}};
            response.body = "<?xml version=\"1.0\"?><Error><Code>InvalidObjectState</Code>"
                            "<Message>The operation is not valid for the object's storage class</Message></Error>";
            return response;
        }
        response.body = "restored!";
        return response;
    };
    char buffer[16] = {};
    long long bytesRead = -1;

    // Without a limit the archived object fails at once.
    EXPECT_FALSE(object->ReadRemoteFile("cold", "", 0, buffer, 9, bytesRead));
    EXPECT_EQ(object->GetLastErrorCode(), 44317u);
    // The count is written on failure too: it starts at -1 so that a call leaving it untouched
    // would be noticed.
    EXPECT_EQ(bytesRead, 0);
    EXPECT_EQ(heads, 0);

    gets = 0;
    object->SetRecallWaitTimeoutHour(1);
    // The path is one refused GET, three running probes with a sleep of 10 minutes after each, a
    // fourth probe that reports the end, and a second GET. That makes 4 HEADs and 30 minutes, or
    // 1,800,000 ms.
    ASSERT_TRUE(object->ReadRemoteFile("cold", "", 0, buffer, 9, bytesRead)) << object->GetLastErrorText();
    EXPECT_EQ(std::string(buffer, 9), "restored!");
    EXPECT_EQ(bytesRead, 9);
    EXPECT_EQ(heads, runningProbes + 1);
    EXPECT_EQ(clock.totalSleptMs(), runningProbes * 10 * 60000LL);

    // A restore that never ends: six sleeps, then 44318.
    heads = -1000;
    gets = 0;
    const int64_t slept = clock.totalSleptMs();
    EXPECT_FALSE(object->ReadRemoteFile("cold", "", 0, buffer, 9, bytesRead));
    EXPECT_EQ(object->GetLastErrorCode(), 44318u);
    EXPECT_EQ(object->GetLastErrorText(), "Object restoring from Glacier is in progress.");
    EXPECT_EQ(clock.totalSleptMs() - slept, 6 * 10 * 60000LL);
    // After each running probe the next step is counted before it is slept: 60 minutes is still
    // within the hour, 70 is not. The seventh probe therefore ends the wait after six sleeps.
    EXPECT_EQ(heads, -1000 + 7);
}

TEST_F(S3Ops, RestoreWaitEdges)
{
    FakeClock clock;
    LogCapture log;
    // The minutes named are probes times step, 7 * 10, which is one step more than was slept.
    const std::string never = "After 70 minutes, the restore is still in progress for cold, aborting the operation...";
    // With steps of 45 minutes and a limit of 120, the totals run 45, 90, 135. The third probe
    // passes the limit after two sleeps, or 90 minutes.
    const std::string between =
        "After 135 minutes, the restore is still in progress for cold, aborting the operation...";
    // Each row gives the limit, the step and the server's behaviour, then the exact number of
    // probes, reads, sleeps and log lines that must follow.
    struct Case {
        const char* name;
        int32_t limitHours;
        int32_t stepMinutes;
        bool restoring;         // a restore of the object runs and never ends
        int stopAtProbe;        // the probe during which another thread clears the good status; 0 never
        uint64_t code;
        int heads;
        int gets;
        int sleeps;
        int progressLines;      // "S3 Object restoring from Glacier in progress..."
        std::string abortLine;  // empty: none may be written
    };
    // A restore that is not running ends the probing at once but still costs one more read, which
    // is refused again and gives 44317. With the negative step there is no probe at all; 44318
    // then follows from the restore header on the refused GET itself.
    const Case cases[] = {
        {"negative limit: the first running probe ends it", -1, 10, true, 0, 44318, 1, 1, 0, 1, ""},
        {"archived without a restore: one probe, one more read", 1, 10, false, 0, 44317, 1, 2, 0, 0, ""},
        {"good status cleared during the wait", 1, 10, true, 2, 44318, 2, 1, 1, 1, ""},
        {"limit passed: six sleeps", 1, 10, true, 0, 44318, 7, 1, 6, 7, never},
        {"limit passed between two steps", 2, 45, true, 0, 44318, 3, 1, 2, 3, between},
        {"negative step turns the wait off", 1, -5, true, 0, 44318, 0, 1, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSetting<int32_t> step(OpsS3::m_giRetryWaitTimeInMinute, c.stepMinutes);
        auto object = Object();
        object->SetRecallWaitTimeoutHour(c.limitHours);
        // The handler counts while the test body reads, possibly on different threads, so the
        // counters are atomic.
        std::atomic<int> heads{0};
        std::atomic<int> gets{0};
        OpsS3* raw = object.get();
        {
            // The server's handler reads m_oExtra under this mutex, so it is replaced under it
            // too. The block ends before the read starts, because holding the lock any longer
            // would block every reply.
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_oExtra = [&, raw](const RecordedRequest& request) {
                FakeResponse response;
                if (c.restoring)
                    response.headers = {{"x-amz-restore", "ongoing-request=\"true\""}};
                if (request.method == "HEAD") {
                    // The probe still answers that the restore is running, so the wait ends
                    // because of the cleared status and not because of the reply. A stopAtProbe of
                    // 0 is never met, as the count starts at 1.
                    if (++heads == c.stopAtProbe)
                        raw->SetGoodStatus(false);
                    return response;
                }
                ++gets;
                response.status = 403;
                response.rawRanges = true;
                // Appending keeps the restore header that may already be in the list.
                response.headers.emplace_back("Content-Type", "application/xml");
                response.body = "<?xml version=\"1.0\"?><Error><Code>InvalidObjectState</Code>"
                                "<Message>The operation is not valid for the object's storage class</Message></Error>";
                return response;
            };
        }
        log.clear();
        // The clock runs on through all the cases, so each one measures from its own starting
        // point.
        const int64_t slept = clock.totalSleptMs();
        char buffer[16] = {};
        long long bytesRead = -1;
        EXPECT_FALSE(object->ReadRemoteFile("cold", "", 0, buffer, 9, bytesRead));
        EXPECT_EQ(bytesRead, 0);
        EXPECT_EQ(object->GetLastErrorCode(), c.code) << object->GetLastErrorText();
        EXPECT_EQ(heads.load(), c.heads);
        EXPECT_EQ(gets.load(), c.gets);
        EXPECT_EQ(clock.totalSleptMs() - slept, c.sleeps * c.stepMinutes * 60000LL);
        EXPECT_EQ(log.matching("S3 Object restoring from Glacier in progress...").size(),
                  static_cast<size_t>(c.progressLines));
        EXPECT_EQ(log.matching("file = cold, retry = ").size(), static_cast<size_t>(c.sleeps));
        // The retry number in the log counts from 1, so the last line carries the number of
        // sleeps.
        if (c.sleeps > 0) {
            EXPECT_EQ(log.matching("file = cold, retry = " + std::to_string(c.sleeps) + ", sleep for " +
                                   std::to_string(c.stepMinutes) + " minute(s)")
                          .size(),
                      1u);
        }
        const auto aborts = log.matching("aborting the operation");
        if (c.abortLine.empty()) {
            EXPECT_TRUE(aborts.empty());
        } else {
            ASSERT_EQ(aborts.size(), 1u);
            EXPECT_EQ(aborts[0].text, c.abortLine);
            EXPECT_EQ(aborts[0].level, 1);
        }
        // The handler refers to counters and an object that end with this round, so it is removed
        // before they go. The lock is released first on leaving the scope, which lets the object's
        // destructor still get replies.
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oExtra = nullptr;
    }
}

// A curl stand-in that fails, without any traffic, every transfer to one server with the code
// given, and passes every other call on to libcurl.
class DeadServerCurl : public CurlWrapper {
public:
    // Installs itself for the whole process, and the destructor takes it out again. Objects that
    // make transfers through it must therefore live inside its scope, and two of these cannot
    // usefully overlap.
    DeadServerCurl(std::string marker, CURLcode code) : m_sMarker(std::move(marker)), m_eCode(code)
    {
        CurlWrapper::setInstance(this);
    }
    ~DeadServerCurl() override { CurlWrapper::setInstance(nullptr); }
    using CurlWrapper::Curl_easy_setopt;
    // Curl_easy_perform() gets just the handle, so the URL is noted here when it is set. The
    // using-declaration above keeps the other overloads visible, which this override would hide.
    CURLcode Curl_easy_setopt(CURL* handle, CURLoption option, const char* value) override
    {
        if (option == CURLOPT_URL) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A null value is stored as empty text, because building a std::string from a null
            // pointer is undefined.
            m_urls[handle] = value != nullptr ? value : "";
        }
        return CurlWrapper::Curl_easy_setopt(handle, option, value);
    }
    CURLcode Curl_easy_perform(CURL* handle) override
    {
        std::string url;
        {
            // The lock covers the lookup alone, so transfers on other handles are not held up
            // while one is running.
            std::lock_guard<std::mutex> lock(m_mutex);
            url = m_urls[handle];
        }
        if (url.find(m_sMarker) != std::string::npos) {
            // Counting comes before the look at the code, so with CURLE_OK the attempt is counted
            // and then really made by libcurl.
            ++m_iDeadAttempts;
            if (m_eCode != CURLE_OK)
                return m_eCode;
        }
        return CurlWrapper::Curl_easy_perform(handle);
    }
    int DeadAttempts() const { return m_iDeadAttempts.load(); }

private:
    std::string m_sMarker;
    CURLcode m_eCode;
    std::mutex m_mutex;
    std::map<CURL*, std::string> m_urls;
    std::atomic<int> m_iDeadAttempts{0};
};

// A loopback port that nothing listens on.
int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST_F(S3Ops, ServerThatCannotBeReachedPassesToTheNext)
{
    FakeClock clock;
    const std::string dead = "127.0.0.1:" + std::to_string(ClosedPort());
    // The scheme is cut off because GetCurrentServer() returns host and port alone, and both names
    // are compared with it.
    const std::string live = m_oServer.baseUrl().substr(std::string("http://").size());
    struct Case {
        const char* name;
        CURLcode code;  // CURLE_OK: a real refused connection
        // The error code expected when the request has no other server to go to.
        uint64_t status;
    };
    const Case cases[] = {
        {"connection refused", CURLE_OK, 44036},
        {"host not resolved", CURLE_COULDNT_RESOLVE_HOST, 44035},
        {"other transfer failure", CURLE_FAILED_INIT, 44110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The closing slash ends the port number in the marker, so port 4000 would not also match
        // 40001.
        DeadServerCurl curl(dead + "/", c.code);
        auto object = std::make_unique<OpsS3>(15, "http://" + dead + ",http://" + live, "bkt");
        ASSERT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(3);
        ASSERT_EQ(object->GetCurrentServer(), dead);

        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_HEAD;
        request.m_sKey = "object";
        RESTObjectCallbackData reply;
        ASSERT_TRUE(object->SendRequest(request, &reply)) << object->GetLastErrorText();
        // Three retries are allowed, yet one failed attempt is enough to move on: retries are not
        // spent on a dead server while another is left.
        EXPECT_EQ(curl.DeadAttempts(), 1);
        EXPECT_EQ(object->GetCurrentServer(), live);
        ASSERT_EQ(m_oServer.requestCount(), 1u);
        EXPECT_EQ(m_oServer.requests()[0].path, "/bkt/object");

        // The next request starts on the server that answered.
        ASSERT_TRUE(object->SendRequest(request, &reply)) << object->GetLastErrorText();
        EXPECT_EQ(curl.DeadAttempts(), 1);
        EXPECT_EQ(m_oServer.requestCount(), 2u);

        // A request aimed elsewhere by its own endpoint moves nothing when that endpoint fails.
        request.m_sHost = dead;
        request.m_bBucketInPath = false;
        EXPECT_FALSE(object->SendRequest(request, &reply));
        EXPECT_EQ(object->GetLastErrorCode(), c.status);
        // The single attempt of the first request is still in the count. The four new ones all go
        // to the same endpoint, because a request with its own host has no next server.
        EXPECT_EQ(curl.DeadAttempts(), 1 + 4) << "the attempt and three retries";
        EXPECT_EQ(object->GetCurrentServer(), live);
        // The object goes before the requests are cleared, so nothing sent during its destruction
        // can count in the next round.
        object.reset();
        m_oServer.clearRequests();
    }
}

}  // namespace
