// Every listing road of every backend, on its fake, against a service (or a caching proxy) that
// hands back a marker the listing has already used: a page that names the marker it was asked
// with, and two pages that name each other's. Each road ends with 44023 after a few pages, and a
// road that deletes deletes nothing once a page came back that the listing had seen before.
// Each fake pages two entries at a time over a folder "dir" of six objects and a sub-folder
// "dir/sub" holding one more, so that every listing of it has four pages. (The HCP and WebHDFS
// walks take no markers: their tests hold what ends them.)

#include "backends/AzureTestSupport.h"
#include "backends/OneFsTestSupport.h"
#include "backends/OracleTestSupport.h"
#include "backends/S3TestSupport.h"
#include "backends/SwiftTestSupport.h"

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFAMZGlacier.h"
#include "DZRemoteFile/DZRFGoogleCloud.h"
#include "DZRemoteFile/DZRFMSAzure.h"
#include "DZRemoteFile/DZRFMSOneDrive.h"
#include "support/FakeAtmos.h"
#include "support/FakeDataLake.h"
#include "support/FakeGlacier.h"
#include "support/FakeGoogleCloud.h"
#include "support/FakeHttpServer.h"
#include "support/FakeONest.h"
#include "support/FakeOneDrive.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

const std::vector<std::string> kDirObjects = {"a", "b", "c", "d", "e", "f", "sub/x"};

// The listings a host can ask for.
enum class Road { Plain, Recursive, FolderInfo, Cloud, Delete, RootFolders, Jobs };

const char* RoadName(Road road)
{
    switch (road) {
    case Road::Plain: return "plain listing";
    case Road::Recursive: return "recursive listing";
    case Road::FolderInfo: return "folder information";
    case Road::Cloud: return "cloud listing";
    case Road::Delete: return "folder delete";
    case Road::RootFolders: return "root folder list";
    case Road::Jobs: return "job list";
    }
    return "";
}

// A backend's store object on its fake. The store goes first: the fake answers until it is gone.
struct Listed {
    std::shared_ptr<void> fake;
    FakeHttpServer* server = nullptr;  // where the listing pages go
    std::string folder;                // the host path of "dir"
    std::unique_ptr<DZBaseRemoteFile> store;
};

using PageFilter = bool (*)(const RecordedRequest&);

// One backend: how to make its store on its fake, seeded with "dir" and paging two entries at a
// time; which requests are pages of a listing; the roads it has.
struct Row {
    const char* name;
    std::function<Listed()> make;
    PageFilter isPage;
    std::vector<Road> roads;
};

std::unique_ptr<DZBaseRemoteFile> Store(int type, const std::string& account, const std::string& secret,
                                        const std::string& root)
{
    std::unique_ptr<DZBaseRemoteFile> store(DZBaseRemoteFile::GetRemoteFileInstance(type, account, secret, root, 1, 2));
    EXPECT_TRUE(store) << "no store of type " << type;
    return store;
}

bool RunRoad(Road road, DZBaseRemoteFile& store, const std::string& folder)
{
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    bool truncated = false;
    std::string marker;
    unsigned long long count = 0;
    unsigned long long size = 0;
    switch (road) {
    case Road::Plain: return store.GetFileList(folder, objects, names, false, 0);
    case Road::Recursive: return store.GetFileList(folder, objects, names, true, 0);
    case Road::FolderInfo: return store.GetFolderInfo(folder, count, size);
    case Road::Cloud: return store.GetCloudFileList(folder, false, objects, names, false, 0, truncated, marker);
    case Road::Delete: return store.DeleteFolder(folder, true);
    case Road::RootFolders: return store.GetRootFolderList(names);
    case Road::Jobs: {
        std::vector<DZRFJobInfo> jobs;
        return dynamic_cast<DZRFAMZGlacier&>(store).GetGlacierJobs(0, 0, 0, truncated, marker, jobs);
    }
    }
    return false;
}

bool IsDelete(const RecordedRequest& request)
{
    return request.method == "DELETE" ||
           (request.method == "POST" && (request.query.find("delete") != std::string::npos ||
                                         request.query.find("batch") != std::string::npos ||
                                         request.path.find("batch") != std::string::npos));
}

// Data Lake Gen2: paths of a file system, the account's file systems.
Listed DataLake()
{
    DZRFMSAzure::m_gCachedTokenList.Clear();
    auto fake = std::make_shared<FakeDataLake>();
    fake->addFileSystem("fs");
    for (const std::string& name : kDirObjects)
        fake->putFile("fs", "dir/" + name, "x");
    fake->setPageLimit(2);
    FakeHttpServer* server = &fake->https();
    return {fake, server, "fs/dir",
            Store(36, std::string("https://") + FakeDataLake::kServer + "//" + FakeDataLake::kAccount,
                  "ZmFrZSBkYXRhIGxha2Uga2V5IGZvciB0ZXN0cw==", "fs")};
}

bool IsDataLakePage(const RecordedRequest& request)
{
    return request.method == "GET" && request.query.find("resource=") != std::string::npos;
}

// Glacier: the account's vaults and a vault's jobs.
Listed Glacier()
{
    {
        DzCriticalSectionLock lock(DZRFAMZGlacier::m_gCriticalSectionMap);
        DZRFAMZGlacier::m_gCachedJobListMap.clear();
    }
    auto fake = std::make_shared<FakeGlacier>();
    for (const std::string& name : kDirObjects)
        fake->addVault(name == "sub/x" ? "g" : name);
    for (int i = 0; i < 7; ++i) {
        FakeGlacier::Job job;
        job.archiveId = "archive" + std::to_string(i);
        fake->addJob("a", job);
    }
    fake->setVaultPageSize(2);
    fake->setJobPageSize(2);
    FakeHttpServer* server = &fake->https();
    return {fake, server, "", Store(53, FakeGlacier::Account(), FakeGlacier::Secret(), "a")};
}

bool IsGlacierPage(const RecordedRequest& request)
{
    return request.method == "GET" && (request.path == "/-/vaults" || request.path.ends_with("/jobs"));
}

// S3 in the marker form (type 15) and in ListObjectsV2 (type 25, which speaks it on any host).
Listed S3(int type)
{
    ResetS3Caches();
    auto fake = std::make_shared<FakeBucketService>("bkt");
    for (const std::string& name : kDirObjects)
        fake->Store("dir/" + name);
    fake->SetPageSize(2);
    FakeHttpServer* server = &fake->server();
    return {fake, server, "bkt/dir", Store(type, server->baseUrl() + "//AKID", "SECRET", "bkt")};
}

bool IsS3Page(const RecordedRequest& request)
{
    return request.method == "GET" && request.path == "/bkt" && !request.query.empty();
}

// Azure Blob: the blobs of a container.
Listed AzureBlob()
{
    ResetAzureCaches();
    auto fake = std::make_shared<FakeBlobContainer>("box");
    for (const std::string& name : kDirObjects)
        fake->Store("dir/" + name);
    fake->SetPageSize(2);
    FakeHttpServer* server = &fake->https();
    return {fake, server, "box/dir", Store(3, "blob.core.windows.net//acct", kAzureKey, "box")};
}

bool IsAzurePage(const RecordedRequest& request)
{
    return request.method == "GET" && request.query.find("comp=list") != std::string::npos;
}

// Cloud Storage through its XML interface with an HMAC key.
Listed GoogleCloud()
{
    DZRFGoogleCloud::m_gCachedTokenList.Clear();
    auto fake = std::make_shared<FakeGoogleCloud>();
    fake->addHmacKey("GOOG1EMARKERS", "markers-secret");
    fake->addBucket("gbkt");
    for (const std::string& name : kDirObjects) {
        FakeGoogleCloud::StoredObject object;
        object.data = "x";
        fake->putObject("gbkt", "dir/" + name, object);
    }
    fake->setListPageSize(2);
    FakeHttpServer* server = &fake->https();
    return {fake, server, "gbkt/dir", Store(19, "storage.googleapis.com//GOOG1EMARKERS", "markers-secret", "gbkt")};
}

bool IsGooglePage(const RecordedRequest& request)
{
    return request.method == "GET" && request.path == "/gbkt" && !request.query.empty();
}

// OneDrive: the children of a folder of a user's drive, paged by next links.
Listed OneDrive()
{
    DZRFMSOneDrive::m_gCachedTokenList.Clear();
    {
        DzCriticalSectionLock lock(DZRFMSOneDrive::m_gCriticalSectionRemoteFile);
        DZRFMSOneDrive::m_gDriveIDMap.clear();
        DZRFMSOneDrive::m_gUserIDSet.clear();
    }
    const std::string user = "pages@contoso.onmicrosoft.com";
    auto fake = std::make_shared<FakeOneDrive>();
    fake->addClient("contoso.onmicrosoft.com", "pages-app", "pages-secret");
    fake->addUser(user);
    for (const std::string& name : kDirObjects)
        fake->putFile("users/" + user + "/drive", "dir/" + name, "x");
    fake->setPageLimit(2);
    FakeHttpServer* server = &fake->https();
    return {fake, server, user + "/dir",
            Store(33, std::string(FakeOneDrive::kGraphServer) + "//pages-app|-|contoso.onmicrosoft.com", "pages-secret",
                  user)};
}

bool IsOneDrivePage(const RecordedRequest& request)
{
    return request.method == "GET" && request.path.ends_with("/children");
}

// Oracle: the objects of a bucket (continued by their start name) and the compartment's buckets
// (continued by opc-next-page).
Listed Oracle()
{
    ResetOracleCaches();
    auto fake = std::make_shared<FakeOracle>();
    for (const char* bucket : {"bkt", "b1", "b2", "b3", "b4", "b5", "b6"})
        fake->addBucket(bucket);
    for (const std::string& name : kDirObjects)
        fake->putObject("bkt", "dir/" + name, "x");
    fake->setListLimit(2);
    FakeHttpServer* server = &fake->https();
    return {fake, server, "bkt/dir", Store(26, FakeOracle::Account(), FakeOracle::Secret(), "bkt")};
}

bool IsOraclePage(const RecordedRequest& request)
{
    return request.method == "GET" && (request.path.ends_with("/o") || request.path.ends_with("/b/"));
}

// Swift on a cluster whose container_listing_limit is below the client's page.
Listed Swift()
{
    ResetSwiftCaches();
    auto fake = std::make_shared<FakeSwift>();
    fake->createContainer("c");
    for (const std::string& name : kDirObjects)
        fake->putObject("c", "dir/" + name, "x");
    fake->setListingLimit(2);
    FakeHttpServer* server = &fake->server();
    return {fake, server, "c/dir", Store(14, fake->account(), "testing", "c")};
}

bool IsSwiftPage(const RecordedRequest& request)
{
    return request.method == "GET" && request.path.starts_with("/v1/") && request.query.find("format=") != std::string::npos;
}

// OneFS: a directory's entries and the cluster's shares, continued by resume tokens.
Listed OneFs()
{
    ResetOneFsState();
    auto fake = std::make_shared<FakeOneFs>(kOneFsUser, kOneFsPassword);
    fake->addShare(kShare, kSharePath);
    for (const char* share : {"s1", "s2", "s3", "s4", "s5", "s6"})
        fake->addShare(share, std::string("/ifs/") + share);
    for (const std::string& name : kDirObjects)
        fake->putFile(std::string(kSharePath) + "/dir/" + name, "x");
    fake->setPageLimit(2);
    FakeHttpServer* server = &fake->server();
    return {fake, server, std::string(kShare) + "/dir", Store(62, fake->url() + "//" + kOneFsUser, kOneFsPassword, kShare)};
}

bool IsOneFsPage(const RecordedRequest& request)
{
    return request.method == "GET" && request.query.find("limit=") != std::string::npos;
}

// oNest: a container's objects and folders, continued by marker.
Listed ONest()
{
    auto fake = std::make_shared<FakeONest>();
    fake->addContainer("box");
    for (const std::string& name : kDirObjects)
        fake->putObject("box", "dir/" + name, "x");
    fake->setPageLimit(2);
    FakeHttpServer* server = &fake->server();
    return {fake, server, "box/dir", Store(16, FakeONest::Account(), FakeONest::kSecret, "box")};
}

bool IsONestPage(const RecordedRequest& request)
{
    return request.method == "GET" && (request.query.find("prefix=") != std::string::npos ||
                                       request.query.find("delimiter=") != std::string::npos);
}

// Atmos: a directory's entries, continued by "x-emc-token".
Listed Atmos()
{
    auto fake = std::make_shared<FakeAtmos>();
    fake->putDirectory("r");
    for (const std::string& name : kDirObjects)
        fake->putObject("r/dir/" + name, "x");
    fake->setPageSize(2);
    FakeHttpServer* server = &fake->server();
    return {fake, server, "r/dir", Store(9, FakeAtmos::Account(), FakeAtmos::kSecret, "r")};
}

bool IsAtmosPage(const RecordedRequest& request)
{
    return request.method == "GET" && request.path.starts_with("/rest/namespace/") && request.path.ends_with("/");
}

const std::vector<Row>& Rows()
{
    const std::vector<Road> folderRoads = {Road::Plain, Road::Recursive, Road::FolderInfo, Road::Cloud, Road::Delete};
    const std::vector<Road> withRootFolders = {Road::Plain,  Road::Recursive,   Road::FolderInfo,
                                               Road::Cloud,  Road::RootFolders, Road::Delete};
    static const std::vector<Row> rows = {
        {"s3_marker", [] { return S3(15); }, IsS3Page, folderRoads},
        {"s3_v2", [] { return S3(25); }, IsS3Page, folderRoads},
        {"glacier", Glacier, IsGlacierPage, {Road::RootFolders, Road::Jobs}},
        {"azure_blob", AzureBlob, IsAzurePage, folderRoads},
        // A folder goes with one recursive DELETE, no listing.
        {"datalake", DataLake, IsDataLakePage, {Road::Plain, Road::Recursive, Road::FolderInfo, Road::Cloud}},
        {"gcs", GoogleCloud, IsGooglePage, folderRoads},
        {"onedrive", OneDrive, IsOneDrivePage, folderRoads},
        {"oracle", Oracle, IsOraclePage, withRootFolders},
        {"swift", Swift, IsSwiftPage, folderRoads},
        {"onefs", OneFs, IsOneFsPage, withRootFolders},
        {"onest", ONest, IsONestPage, folderRoads},
        {"atmos", Atmos, IsAtmosPage, folderRoads},
    };
    return rows;
}

struct Case {
    const Row* row;
    size_t cycle;  // 1: a page names the marker it was asked with; 2: two pages name each other's
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const Row& row : Rows())
        for (size_t cycle : {1, 2})
            cases.push_back({&row, cycle});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.row->name) + (info.param.cycle == 1 ? "_same_marker" : "_two_pages");
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.row->name << ", cycle " << c.cycle;
}

class ListingMarkers : public ::testing::TestWithParam<Case> {
protected:
    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock{1700000000};
};

TEST_P(ListingMarkers, EveryRoadEndsWhereAMarkerComesBack)
{
    const Case& c = GetParam();
    Listed listed = c.row->make();
    ASSERT_TRUE(listed.store);
    // The road into the folder (sub-folders included) and a fallback's listing after it.
    const size_t bound = 3 * (c.cycle + 1);
    // Delete last: the other roads list what it would remove.
    for (Road road : c.row->roads) {
        SCOPED_TRACE(RoadName(road));
        listed.server->repeatListingPages(c.row->isPage, c.cycle);
        listed.server->clearRequests();
        EXPECT_FALSE(RunRoad(road, *listed.store, listed.folder));
        EXPECT_EQ(listed.store->GetLastErrorCode(), 44023u) << listed.store->GetLastErrorText();

        size_t pages = 0;
        bool repeated = false;
        for (const RecordedRequest& request : listed.server->requests()) {
            if (c.row->isPage(request))
                repeated = ++pages > c.cycle;
            else
                EXPECT_FALSE(repeated && IsDelete(request))
                    << request.method << " " << request.path << "?" << request.query << " after a repeated page";
        }
        EXPECT_GT(pages, c.cycle);
        EXPECT_LE(pages, bound);
    }
    listed.server->repeatListingPages({}, 0);
}

INSTANTIATE_TEST_SUITE_P(Fakes, ListingMarkers, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
