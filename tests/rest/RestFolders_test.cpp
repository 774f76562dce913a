// Listings, replies that must parse, root folders and folder deletion against a fake server.

#include "RestTestSupport.h"
#include "request/EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace dzrf_test;

namespace {

class RestFolders : public RestFakeServerTest {};

std::string Key(int i)
{
    char name[32];
    snprintf(name, sizeof name, "obj-%05d", i);
    return name;
}

// A flat listing of count objects in pages of pageSize, paged by marker.
FakeHandler PagedListing(int count, int pageSize)
{
    return [=](const RecordedRequest& request) {
        const std::string marker = QueryValue(request.query, "marker");
        int first = 0;
        while (first < count && !marker.empty() && Key(first) <= marker)
            ++first;
        std::vector<std::string> keys;
        for (int i = first; i < count && i < first + pageSize; ++i)
            keys.push_back(Key(i));
        return FakeResponse{200, {}, ListingPage(keys, {}, first + pageSize < count, "")};
    };
}

TEST_F(RestFolders, ListingOfManyObjectsInPages)
{
    // Pages of exactly ten full batches: the truncated flag after the entries arrives only once
    // the last full batch has been handed on.
    for (int pageSize : {320, 1000}) {
        m_oServer.clearRequests();
        m_oServer.on("GET", "/bucket", PagedListing(2500, pageSize));
        auto object = MakeObject();
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        bool truncated = true;
        std::string marker;
        ASSERT_TRUE(object->GetCloudRemoteFileList("", true, files, folders, false, 0, truncated, marker))
            << pageSize;
        ASSERT_EQ(files.size(), 2500u) << pageSize;
        for (int i = 0; i < 2500; ++i)
            ASSERT_EQ(files[i].m_sName, "bucket/" + Key(i)) << pageSize;
        EXPECT_EQ(files[7].m_sETag, "0123");
        EXPECT_EQ(files[7].m_llSize, 9);
        EXPECT_EQ(files[7].m_llModifiedTime, 1700000000);
        EXPECT_TRUE(folders.empty());
        const size_t pages = (2500 + pageSize - 1) / pageSize;
        ASSERT_EQ(object->m_vListMarkers.size(), pages) << pageSize;
        for (size_t page = 1; page < pages; ++page)
            EXPECT_EQ(object->m_vListMarkers[page], Key(static_cast<int>(page) * pageSize - 1)) << pageSize;
    }
}

// Services and proxies that hand back a marker already used: the listing ends with 44023
// instead of asking for the same pages forever.
TEST_F(RestFolders, AListingEndsWhereAMarkerComesBack)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> nextOf;  // the marker asked with -> the marker handed back
        size_t requests;
    } cases[] = {
        {"the same marker again", {{"", "m1"}, {"m1", "m1"}}, 2},
        {"two pages naming each other", {{"", "m1"}, {"m1", "m2"}, {"m2", "m1"}}, 3},
        {"the first page named again", {{"", "m1"}, {"m1", "m2"}, {"m2", "m3"}, {"m3", "m2"}}, 4},
    };
    for (const Case& c : cases) {
        m_oServer.clearRequests();
        m_oServer.on("GET", "/bucket", [&c](const RecordedRequest& request) {
            const std::string marker = QueryValue(request.query, "marker");
            const std::string next = c.nextOf.at(marker);
            return FakeResponse{200, {}, ListingPage({"k" + next}, {}, true, next)};
        });
        auto object = MakeObject();
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        EXPECT_FALSE(object->GetRemoteFileList("", files, folders, false, false)) << c.name;
        EXPECT_EQ(object->GetLastErrorCode(), 44023u) << c.name;
        EXPECT_EQ(Requests("GET").size(), c.requests) << c.name;
        EXPECT_TRUE(files.empty()) << c.name;
    }
}

// The road itself: where a counted listing stops and resumes, and that the marker it resumes
// from counts as used.
TEST_F(RestFolders, PagesAreReadUntilEnoughOrTheEnd)
{
    struct Probe : RestTestBackend {
        using RestTestBackend::RestTestBackend;
        using DZRESTBaseRemoteFile::ReadListPages;
    };
    Probe object("http://" + Host() + "//acct");
    const std::map<std::string, std::string> nextOf = {{"", "a"}, {"a", "b"}, {"b", "c"}, {"c", ""}, {"x", "x"}};
    std::vector<std::string> asked;
    const auto readPage = [&](const std::string& marker, std::string& next) {
        asked.push_back(marker);
        next = nextOf.at(marker);
        return true;
    };

    std::string resume = "unset";
    ASSERT_TRUE(object.ReadListPages("", readPage, {}, &resume));
    EXPECT_EQ(asked, (std::vector<std::string>{"", "a", "b", "c"}));
    EXPECT_EQ(resume, "");

    asked.clear();
    ASSERT_TRUE(object.ReadListPages("a", readPage, [&] { return asked.size() == 1; }, &resume));
    EXPECT_EQ(asked, (std::vector<std::string>{"a"}));
    EXPECT_EQ(resume, "b");

    asked.clear();
    EXPECT_FALSE(object.ReadListPages("x", readPage, [] { return true; }, &resume));
    EXPECT_EQ(object.GetLastErrorCode(), 44023u);
    EXPECT_EQ(asked.size(), 1u);

    // A page that fails ends the listing with its own error.
    asked.clear();
    const auto failing = [&](const std::string& marker, std::string& next) {
        asked.push_back(marker);
        next = nextOf.at(marker);
        if (marker == "b")
            object.SetErrorCode(44105, "refused");
        return marker != "b";
    };
    EXPECT_FALSE(object.ReadListPages("", failing));
    EXPECT_EQ(object.GetLastErrorCode(), 44105u);
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(RestFolders, OneLevelWithCommonPrefixesAndServerMarkers)
{
    m_oServer.on("GET", "/bucket", [](const RecordedRequest& request) {
        EXPECT_EQ(QueryValue(request.query, "prefix"), "dir/");
        EXPECT_EQ(QueryValue(request.query, "delimiter"), "/");
        if (QueryValue(request.query, "marker").empty()) {
            std::vector<std::string> prefixes;
            for (int i = 0; i < 10; ++i)
                prefixes.push_back("dir/sub" + std::to_string(i) + "/");
            return FakeResponse{200, {}, ListingPage({"dir/a"}, prefixes, true, "dir/sub9/")};
        }
        EXPECT_EQ(QueryValue(request.query, "marker"), "dir/sub9/");
        return FakeResponse{200, {}, ListingPage({"dir/z"}, {}, false, "")};
    });
    auto object = MakeObject();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("dir", files, folders, false, false));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].m_sName, "bucket/dir/a");
    EXPECT_EQ(files[1].m_sName, "bucket/dir/z");
    ASSERT_EQ(folders.size(), 10u);
    EXPECT_EQ(folders[0], "bucket/dir/sub0");
    EXPECT_EQ(folders[9], "bucket/dir/sub9");
}

TEST_F(RestFolders, RepliesThatMustParse)
{
    const std::string whole = ListingPage({"a", "b"}, {}, false, "");
    struct Case {
        const char* name;
        bool listing;
        std::string body;
        bool ok;
        const char* location;
    } cases[] = {
        {"listing cut short", true, whole.substr(0, whole.size() / 2), false, ""},
        {"listing that is no XML", true, "this is not a listing", false, ""},
        {"listing without its last end tag", true, whole.substr(0, whole.size() - 3), false, ""},
        {"listing without a body", true, "", false, ""},
        {"whole listing", true, whole, true, ""},
        {"property reply cut short", false, "<LocationConstraint>eu-we", false, ""},
        {"property reply", false, "<LocationConstraint>eu-west-1</LocationConstraint>", true, "eu-west-1"},
        {"property reply without a body", false, "", true, ""},
    };
    for (const Case& c : cases) {
        m_oServer.on("GET", "/bucket", Status(200, c.body));
        auto object = MakeObject();
        bool ok;
        std::string location;
        if (c.listing) {
            std::vector<DZRFInfo> files;
            std::vector<std::string> folders;
            ok = object->GetRemoteFileList("", files, folders, false, false);
            if (ok) {
                EXPECT_EQ(files.size(), 2u) << c.name;
            }
        } else {
            ok = object->GetLocation(location);
        }
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(location, c.location) << c.name;
        EXPECT_EQ(object->GetLastErrorCode(), c.ok ? 0u : 44023u) << c.name;
    }
}

TEST_F(RestFolders, ServerStatusProbe)
{
    const std::string probe = "/bucket/dfaksdhfuq43yAF9834fmabvfjhFDGgv8743rvbfdabuyewbasdfahdDCCZfabdfbchasd";
    struct Case {
        const char* name;
        int reply;
        std::set<int> skipCodes;
        bool ok;
        bool skipLine;
    } cases[] = {
        {"probe object not found", 404, {}, true, false},
        {"probe refused", 403, {}, true, true},
        {"not authenticated", 401, {}, false, false},
        {"not authenticated, skipped by configuration", 401, {44040}, true, true},
        {"service error", 400, {}, false, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        {
            DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
            DZBaseRemoteFile::m_gSkipErrorSet = c.skipCodes;
        }
        m_oServer.on("DELETE", probe, Status(c.reply));
        auto object = MakeObject();
        EXPECT_EQ(object->CheckServerStatus(), c.ok) << c.name;
        EXPECT_EQ(log.matching("DZRESTBaseRemoteFile::CheckServerStatus() - Skip Error: ").size(), c.skipLine ? 1u : 0u)
            << c.name;
    }
    {
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        DZBaseRemoteFile::m_gSkipErrorSet.clear();
    }
    // Without a root folder the probe deletes a bucket, which becomes the object's root folder.
    m_oServer.on("DELETE", "/dfaksdhfuq43yaf9834fmabvfjhfdggv", Status(404));
    auto object = MakeObject(2, "");
    EXPECT_TRUE(object->CheckServerStatus());
    EXPECT_EQ(object->GetRootFolder(), "dfaksdhfuq43yaf9834fmabvfjhfdggv");
}

TEST_F(RestFolders, RootFolderStatus)
{
    struct Case {
        const char* name;
        int head;
        int listing;  // 0: not asked
        int probe;
        bool ok;
        int status;
    } cases[] = {
        {"exists", 200, 0, 0, true, 1},
        {"missing", 404, 0, 0, true, 2},
        {"HEAD not allowed, listing works", 405, 200, 0, true, 1},
        {"HEAD not allowed, listing finds nothing", 405, 404, 0, true, 2},
        {"refused, probe refused too", 403, 403, 403, true, 3},
        {"not authenticated", 401, 0, 401, false, 3},
        {"bad request", 400, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        m_oServer.clearRequests();
        m_oServer.on("HEAD", "/other", Status(c.head));
        m_oServer.on("GET", "/other", Status(c.listing, c.listing == 200 ? ListingPage({}, {}, false, "") : ""));
        m_oServer.on("DELETE", "/other/dfaksdhfuq43yAF9834fmabvfjhFDGgv8743rvbfdabuyewbasdfahdDCCZfabdfbchasd",
                     Status(c.probe));
        auto object = MakeObject();
        int status = -1;
        EXPECT_EQ(object->GetRootFolderStatus("other", status), c.ok) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(object->GetRootFolder(), "other") << c.name;
        EXPECT_EQ(Requests("GET").size(), c.listing != 0 ? 1u : 0u) << c.name;
    }
}

TEST_F(RestFolders, CreateRootFolder)
{
    struct Case {
        const char* name;
        const char* bucket;
        int head;
        bool failInit;
        bool ok;
        unsigned long code;
        size_t puts;
    } cases[] = {
        {"new bucket", "newbucket", 404, false, true, 44107, 1},
        {"exists", "newbucket", 200, false, false, 975, 0},
        {"exists but refuses the credentials", "newbucket", 403, false, false, 975, 0},
        {"state unknown: the real error, not \"already exists\"", "newbucket", 404, true, false, 44110, 0},
        {"name against the rules", "-newbucket", 404, false, false, 44111, 0},
    };
    for (const Case& c : cases) {
        m_oServer.clearRequests();
        const std::string path = std::string("/") + c.bucket;
        m_oServer.on("HEAD", path, Status(c.head));
        m_oServer.on("GET", path, Status(c.head));
        m_oServer.on("PUT", path, Status(200));
        m_oServer.on("DELETE", path + "/dfaksdhfuq43yAF9834fmabvfjhFDGgv8743rvbfdabuyewbasdfahdDCCZfabdfbchasd",
                     Status(403));
        auto object = std::make_unique<RestTestBackend>("http://" + Host() + "//acct", "secret", "bucket");
        object->m_bFailInitialize = c.failInit;
        if (!c.failInit) {
            ASSERT_TRUE(object->Init());
        }
        EXPECT_EQ(object->CreateRootFolder(c.bucket), c.ok) << c.name;
        EXPECT_EQ(object->GetLastErrorCode(), c.code) << c.name;
        EXPECT_EQ(Requests("PUT").size(), c.puts) << c.name;
    }
}

TEST_F(RestFolders, DeleteRootFolderCountsAMissingBucketAsDeleted)
{
    m_oServer.on("DELETE", "/oldbucket", Status(404, "<Error><Code>NoSuchBucket</Code></Error>"));
    auto object = MakeObject();
    EXPECT_TRUE(object->DeleteRootFolder("oldbucket"));
    EXPECT_EQ(object->GetRootFolder(), "oldbucket");
    EXPECT_EQ(object->GetLastErrorCode(), 1005u);
}

TEST_F(RestFolders, DeleteRemoteFolderDeletesEverythingItCan)
{
    m_oServer.on("GET", "/bucket", [](const RecordedRequest& request) {
        const std::string prefix = QueryValue(request.query, "prefix");
        if (prefix == "dir/")
            return FakeResponse{200, {}, ListingPage({"dir/a", "dir/b", "dir/c"}, {"dir/sub/"}, false, "")};
        if (prefix == "dir/sub/")
            return FakeResponse{200, {}, ListingPage({"dir/sub/x"}, {}, false, "")};
        return FakeResponse{404, {}, "<Error><Code>NoSuchBucket</Code></Error>"};
    });
    m_oServer.onDefault([](const RecordedRequest& request) {
        return FakeResponse{request.path == "/bucket/dir/b" ? 403 : 204, {}, ""};
    });
    for (bool implicitFolders : {true, false}) {
        m_oServer.clearRequests();
        auto object = MakeObject();
        object->m_bFolderHolder = implicitFolders;
        EXPECT_FALSE(object->DeleteRemoteFolder("dir")) << "one delete was refused";
        // The refusal is the error, whatever went after it.
        EXPECT_TRUE(object->GetLastErrorText().starts_with("Failed to delete file dir/b, error = "))
            << object->GetLastErrorText();
        std::vector<std::string> deleted;
        for (const RecordedRequest& request : Requests("DELETE"))
            deleted.push_back(request.path);
        // The folder's files before its sub-folders; a folder that kept a file keeps its own
        // object, whose delete would take what it holds on a store of real folders.
        std::vector<std::string> expected = {"/bucket/dir/a", "/bucket/dir/b", "/bucket/dir/c", "/bucket/dir/sub/x"};
        if (!implicitFolders)
            expected.push_back("/bucket/dir/sub");
        EXPECT_EQ(deleted, expected) << implicitFolders;
    }

    // A folder whose listing finds no bucket counts as deleted.
    auto object = MakeObject();
    EXPECT_TRUE(object->DeleteRemoteFolder("gone"));
    EXPECT_EQ(object->GetLastErrorCode(), 0u);
}

// A size record is deleted before the folder of its pieces; a record the service keeps keeps its
// pieces, so that the file still reads whole.
TEST_F(RestFolders, DeleteRemoteFolderDeletesEachSizeRecordBeforeItsPieces)
{
    m_oServer.on("GET", "/bucket", [](const RecordedRequest& request) {
        const std::string prefix = QueryValue(request.query, "prefix");
        if (prefix == "dir/")
            return FakeResponse{200, {}, ListingPage({"dir/kept.SIZE", "dir/x.SIZE"},
                                                     {"dir/kept.FOLDER/", "dir/x.FOLDER/"}, false, "")};
        if (prefix == "dir/x.FOLDER/")
            return FakeResponse{200, {}, ListingPage({"dir/x.FOLDER/0", "dir/x.FOLDER/1"}, {}, false, "")};
        return FakeResponse{200, {}, ListingPage({"dir/kept.FOLDER/0"}, {}, false, "")};
    });
    m_oServer.onDefault([](const RecordedRequest& request) {
        return FakeResponse{request.path == "/bucket/dir/kept.SIZE" ? 403 : 204, {}, ""};
    });
    auto object = MakeObject();
    object->m_bFolderHolder = true;
    EXPECT_FALSE(object->DeleteRemoteFolder("dir")) << "one record was refused";
    std::vector<std::string> deleted;
    for (const RecordedRequest& request : Requests("DELETE"))
        deleted.push_back(request.path);
    EXPECT_EQ(deleted, (std::vector<std::string>{"/bucket/dir/kept.SIZE", "/bucket/dir/x.SIZE",
                                                 "/bucket/dir/x.FOLDER/0", "/bucket/dir/x.FOLDER/1"}));
}

// Whatever a service lists, a walk ends: a listing that names the folder listed as a sub-folder
// of its own, or a sub-folder with an empty name (which a store of paths cannot hold: its name
// is the folder's and "/"), or one outside the folder, or a deeper one on every level. The
// folder delete, the restore and the delete in batches end with 44023 instead of walking on.
TEST_F(RestFolders, WalksEndWhereTheServiceListsNoBottom)
{
    const struct {
        const char* name;
        std::string (*sub)(const std::string& prefix);
        size_t listings;  // the most a walk asks for
    } services[] = {
        {"the folder listed", [](const std::string& prefix) { return prefix; }, 1},
        {"an empty name", [](const std::string& prefix) { return prefix + "/"; }, 1},
        {"outside the folder", [](const std::string&) { return std::string("other/"); }, 1},
        {"deeper on every level", [](const std::string& prefix) { return prefix + "d/"; }, 1000},
    };
    const char* walks[] = {"folder delete", "restore", "delete in batches"};
    for (const auto& service : services) {
        for (const std::string walk : walks) {
            SCOPED_TRACE(std::string(service.name) + ", " + walk);
            size_t listings = 0;
            m_oServer.on("GET", "/bucket", [&](const RecordedRequest& request) {
                ++listings;
                return FakeResponse{
                    200, {}, ListingPage({}, {service.sub(QueryValue(request.query, "prefix"))}, false, "")};
            });
            auto object = MakeObject();
            object->m_bRestoreSupported = true;
            bool walked = true;
            if (walk == "folder delete") {
                walked = object->DeleteRemoteFolder("dir");
            } else if (walk == "restore") {
                long long started = 0;
                long long inProgress = 0;
                long long available = 0;
                walked = object->RestoreRemoteFolder("dir", 1, 0, 0, started, inProgress, available, false, nullptr);
            } else {
                std::vector<std::string> left;
                walked = object->ListAndDeleteInBatches("dir", 10, left);
            }
            EXPECT_FALSE(walked);
            EXPECT_EQ(object->GetLastErrorCode(), 44023u) << object->GetLastErrorText();
            EXPECT_LE(listings, service.listings);
        }
    }
}

}  // namespace
