#pragma once
// The listing roads of every backend that lists, each on its fake, for the table tests of how a
// listing reads what the service hands back. A backend's store works on a folder "dir" that the
// fake is seeded with; the fake pages its listings as a row asks.

#include "backends/AzureTestSupport.h"
#include "backends/HcpTestSupport.h"
#include "backends/OneFsTestSupport.h"
#include "backends/OracleTestSupport.h"
#include "backends/S3TestSupport.h"
#include "backends/SwiftTestSupport.h"
#include "backends/WebHdfsTestSupport.h"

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

namespace dzrf_test::listing_fakes {

// The listings a host can ask for.
enum class Road { Plain, Recursive, FolderInfo, Cloud, Delete, RootFolders, Jobs };

inline const char* RoadName(Road road)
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

// What a road handed back.
struct RoadResult {
    bool ok = false;
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    unsigned long long count = 0;
    unsigned long long size = 0;
};

inline RoadResult RunRoad(Road road, DZBaseRemoteFile& store, const std::string& folder)
{
    RoadResult result;
    bool truncated = false;
    std::string marker;
    switch (road) {
    case Road::Plain: result.ok = store.GetFileList(folder, result.objects, result.names, false, 0); break;
    case Road::Recursive: result.ok = store.GetFileList(folder, result.objects, result.names, true, 0); break;
    case Road::FolderInfo: result.ok = store.GetFolderInfo(folder, result.count, result.size); break;
    case Road::Cloud:
        result.ok = store.GetCloudFileList(folder, false, result.objects, result.names, false, 0, truncated, marker);
        break;
    case Road::Delete: result.ok = store.DeleteFolder(folder, true); break;
    case Road::RootFolders: result.ok = store.GetRootFolderList(result.names); break;
    case Road::Jobs: {
        std::vector<DZRFJobInfo> jobs;
        result.ok = dynamic_cast<DZRFAMZGlacier&>(store).GetGlacierJobs(0, 0, 0, truncated, marker, jobs);
        break;
    }
    }
    return result;
}

inline bool IsDelete(const RecordedRequest& request)
{
    return request.method == "DELETE" ||
           (request.method == "POST" && (request.query.find("delete") != std::string::npos ||
                                         request.query.find("batch") != std::string::npos ||
                                         request.path.find("batch") != std::string::npos));
}

// A backend's store object on its fake. The store goes first: the fake answers until it is gone.
struct Listed {
    std::shared_ptr<void> fake;
    FakeHttpServer* server = nullptr;  // where the listing pages go
    std::string folder;                // the host path of the seeded folder
    std::unique_ptr<DZBaseRemoteFile> store;
};

// The objects of "dir" (names within it) and the most entries a page of the fake holds (0: the
// fake's own page); a seed may name another folder for them ("": the root folder itself).
struct Seed {
    std::vector<std::string> objects;
    size_t pageSize = 0;
    std::string folder = "dir";
};

// Where a seeded object goes, below the root folder.
inline std::string Seeded(const Seed& seed, const std::string& name)
{
    return seed.folder.empty() ? name : seed.folder + "/" + name;
}

// The host path of the seed's folder in the root folder root.
inline std::string SeededFolder(const Seed& seed, const std::string& root)
{
    return seed.folder.empty() ? root : root + "/" + seed.folder;
}

using PageFilter = bool (*)(const RecordedRequest&);

// One backend: how to make its store on its fake, seeded; which requests are pages of a
// listing; the roads it has.
struct Row {
    const char* name;
    std::function<Listed(const Seed&)> make;
    PageFilter isPage;
    std::vector<Road> roads;
    bool paged = true;  // a listing goes on by a marker, token or link; else one reply a folder
};

inline std::unique_ptr<DZBaseRemoteFile> Store(int type, const std::string& account, const std::string& secret,
                                               const std::string& root)
{
    std::unique_ptr<DZBaseRemoteFile> store(DZBaseRemoteFile::GetRemoteFileInstance(type, account, secret, root, 1, 2));
    EXPECT_TRUE(store) << "no store of type " << type;
    return store;
}

// Data Lake Gen2: paths of a file system, the account's file systems.
inline Listed DataLake(const Seed& seed)
{
    DZRFMSAzure::m_gCachedTokenList.Clear();
    auto fake = std::make_shared<FakeDataLake>();
    fake->addFileSystem("fs");
    for (const std::string& name : seed.objects)
        fake->putFile("fs", Seeded(seed, name), "x");
    if (seed.pageSize != 0)
        fake->setPageLimit(seed.pageSize);
    FakeHttpServer* server = &fake->https();
    return {fake, server, SeededFolder(seed, "fs"),
            Store(36, std::string("https://") + FakeDataLake::kServer + "//" + FakeDataLake::kAccount,
                  "ZmFrZSBkYXRhIGxha2Uga2V5IGZvciB0ZXN0cw==", "fs")};
}

inline bool IsDataLakePage(const RecordedRequest& request)
{
    return request.method == "GET" && request.query.find("resource=") != std::string::npos;
}

// Glacier: the account's vaults (named after the objects) and a vault's seven jobs.
inline Listed Glacier(const Seed& seed)
{
    {
        DzCriticalSectionLock lock(DZRFAMZGlacier::m_gCriticalSectionMap);
        DZRFAMZGlacier::m_gCachedJobListMap.clear();
    }
    auto fake = std::make_shared<FakeGlacier>();
    for (const std::string& name : seed.objects)
        fake->addVault(name.find('/') != std::string::npos ? "g" : name);
    for (int i = 0; i < 7; ++i) {
        FakeGlacier::Job job;
        job.archiveId = "archive" + std::to_string(i);
        fake->addJob("a", job);
    }
    if (seed.pageSize != 0) {
        fake->setVaultPageSize(seed.pageSize);
        fake->setJobPageSize(seed.pageSize);
    }
    FakeHttpServer* server = &fake->https();
    return {fake, server, "", Store(53, FakeGlacier::Account(), FakeGlacier::Secret(), "a")};
}

inline bool IsGlacierPage(const RecordedRequest& request)
{
    return request.method == "GET" && (request.path == "/-/vaults" || request.path.ends_with("/jobs"));
}

// S3 in the marker form (type 15) and in ListObjectsV2 (type 25, which speaks it on any host).
inline Listed S3(int type, const Seed& seed)
{
    ResetS3Caches();
    auto fake = std::make_shared<FakeBucketService>("bkt");
    for (const std::string& name : seed.objects)
        fake->Store(Seeded(seed, name));
    if (seed.pageSize != 0)
        fake->SetPageSize(seed.pageSize);
    FakeHttpServer* server = &fake->server();
    return {fake, server, SeededFolder(seed, "bkt"), Store(type, server->baseUrl() + "//AKID", "SECRET", "bkt")};
}

inline bool IsS3Page(const RecordedRequest& request)
{
    return request.method == "GET" && request.path == "/bkt" && !request.query.empty();
}

// Azure Blob: the blobs of a container.
inline Listed AzureBlob(const Seed& seed)
{
    ResetAzureCaches();
    auto fake = std::make_shared<FakeBlobContainer>("box");
    for (const std::string& name : seed.objects)
        fake->Store(Seeded(seed, name));
    if (seed.pageSize != 0)
        fake->SetPageSize(seed.pageSize);
    FakeHttpServer* server = &fake->https();
    return {fake, server, SeededFolder(seed, "box"), Store(3, "blob.core.windows.net//acct", kAzureKey, "box")};
}

inline bool IsAzurePage(const RecordedRequest& request)
{
    return request.method == "GET" && request.query.find("comp=list") != std::string::npos;
}

// Cloud Storage through its XML interface with an HMAC key.
inline Listed GoogleCloud(const Seed& seed)
{
    DZRFGoogleCloud::m_gCachedTokenList.Clear();
    auto fake = std::make_shared<FakeGoogleCloud>();
    fake->addHmacKey("GOOG1EMARKERS", "markers-secret");
    fake->addBucket("gbkt");
    for (const std::string& name : seed.objects) {
        FakeGoogleCloud::StoredObject object;
        object.data = "x";
        fake->putObject("gbkt", Seeded(seed, name), object);
    }
    if (seed.pageSize != 0)
        fake->setListPageSize(seed.pageSize);
    FakeHttpServer* server = &fake->https();
    return {fake, server, SeededFolder(seed, "gbkt"),
            Store(19, "storage.googleapis.com//GOOG1EMARKERS", "markers-secret", "gbkt")};
}

inline bool IsGooglePage(const RecordedRequest& request)
{
    return request.method == "GET" && request.path == "/gbkt" && !request.query.empty();
}

// OneDrive: the children of a folder of a user's drive, paged by next links.
inline Listed OneDrive(const Seed& seed)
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
    for (const std::string& name : seed.objects)
        fake->putFile("users/" + user + "/drive", Seeded(seed, name), "x");
    if (seed.pageSize != 0)
        fake->setPageLimit(seed.pageSize);
    FakeHttpServer* server = &fake->https();
    return {fake, server, SeededFolder(seed, user),
            Store(33, std::string(FakeOneDrive::kGraphServer) + "//pages-app|-|contoso.onmicrosoft.com", "pages-secret",
                  user)};
}

inline bool IsOneDrivePage(const RecordedRequest& request)
{
    return request.method == "GET" && request.path.ends_with("/children");
}

// Oracle: the objects of a bucket (continued by their start name) and the compartment's buckets
// (continued by opc-next-page).
inline Listed Oracle(const Seed& seed)
{
    ResetOracleCaches();
    auto fake = std::make_shared<FakeOracle>();
    for (const char* bucket : {"bkt", "b1", "b2", "b3", "b4", "b5", "b6"})
        fake->addBucket(bucket);
    for (const std::string& name : seed.objects)
        fake->putObject("bkt", Seeded(seed, name), "x");
    if (seed.pageSize != 0)
        fake->setListLimit(seed.pageSize);
    FakeHttpServer* server = &fake->https();
    return {fake, server, SeededFolder(seed, "bkt"), Store(26, FakeOracle::Account(), FakeOracle::Secret(), "bkt")};
}

inline bool IsOraclePage(const RecordedRequest& request)
{
    return request.method == "GET" && (request.path.ends_with("/o") || request.path.ends_with("/b/"));
}

// Swift; a page limit set plays a cluster whose container_listing_limit is below the client's
// page.
inline Listed Swift(const Seed& seed)
{
    ResetSwiftCaches();
    auto fake = std::make_shared<FakeSwift>();
    fake->createContainer("c");
    for (const std::string& name : seed.objects)
        fake->putObject("c", Seeded(seed, name), "x");
    if (seed.pageSize != 0)
        fake->setListingLimit(seed.pageSize);
    FakeHttpServer* server = &fake->server();
    return {fake, server, SeededFolder(seed, "c"), Store(14, fake->account(), "testing", "c")};
}

inline bool IsSwiftPage(const RecordedRequest& request)
{
    return request.method == "GET" && request.path.starts_with("/v1/") && request.query.find("format=") != std::string::npos;
}

// OneFS: a directory's entries and the cluster's shares, continued by resume tokens.
inline Listed OneFs(const Seed& seed)
{
    ResetOneFsState();
    auto fake = std::make_shared<FakeOneFs>(kOneFsUser, kOneFsPassword);
    fake->addShare(kShare, kSharePath);
    for (const char* share : {"s1", "s2", "s3", "s4", "s5", "s6"})
        fake->addShare(share, std::string("/ifs/") + share);
    for (const std::string& name : seed.objects)
        fake->putFile(std::string(kSharePath) + "/" + Seeded(seed, name), "x");
    if (seed.pageSize != 0)
        fake->setPageLimit(seed.pageSize);
    FakeHttpServer* server = &fake->server();
    return {fake, server, SeededFolder(seed, kShare),
            Store(62, fake->url() + "//" + kOneFsUser, kOneFsPassword, kShare)};
}

inline bool IsOneFsPage(const RecordedRequest& request)
{
    return request.method == "GET" && request.query.find("limit=") != std::string::npos;
}

// oNest: a container's objects and folders, continued by marker.
inline Listed ONest(const Seed& seed)
{
    auto fake = std::make_shared<FakeONest>();
    fake->addContainer("box");
    for (const std::string& name : seed.objects)
        fake->putObject("box", Seeded(seed, name), "x");
    if (seed.pageSize != 0)
        fake->setPageLimit(seed.pageSize);
    FakeHttpServer* server = &fake->server();
    return {fake, server, SeededFolder(seed, "box"), Store(16, FakeONest::Account(), FakeONest::kSecret, "box")};
}

inline bool IsONestPage(const RecordedRequest& request)
{
    return request.method == "GET" && (request.query.find("prefix=") != std::string::npos ||
                                       request.query.find("delimiter=") != std::string::npos);
}

// Atmos: a directory's entries, continued by "x-emc-token".
inline Listed Atmos(const Seed& seed)
{
    auto fake = std::make_shared<FakeAtmos>();
    fake->putDirectory("r");
    for (const std::string& name : seed.objects)
        fake->putObject("r/" + Seeded(seed, name), "x");
    if (seed.pageSize != 0)
        fake->setPageSize(seed.pageSize);
    FakeHttpServer* server = &fake->server();
    return {fake, server, SeededFolder(seed, "r"), Store(9, FakeAtmos::Account(), FakeAtmos::kSecret, "r")};
}

inline bool IsAtmosPage(const RecordedRequest& request)
{
    return request.method == "GET" && request.path.starts_with("/rest/namespace/") && request.path.ends_with("/");
}

// HCP: one unpaged listing a directory of the namespace "ns", and the walk into its
// sub-directories.
inline Listed Hcp(const Seed& seed)
{
    auto fake = std::make_shared<FakeHcp>(kHcpNamespace, kHcpUser, kHcpPassword);
    for (const std::string& name : seed.objects)
        fake->putObject(Seeded(seed, name), "x");
    FakeHttpServer* server = &fake->server();
    return {fake, server, SeededFolder(seed, kHcpNamespace),
            Store(12, fake->url() + "//" + kHcpUser, kHcpPassword, kHcpNamespace)};
}

inline bool IsHcpPage(const RecordedRequest& request)
{
    return request.method == "GET" && request.path.starts_with("/rest") && request.path.ends_with("/");
}

// WebHDFS: one unpaged LISTSTATUS a directory of a cluster without security, its reply kept in
// a work folder.
inline Listed WebHdfs(const Seed& seed)
{
    ResetWebHdfsState();
    struct Cluster {
        FakeWebHdfs fake;
        TempDir work;
    };
    auto cluster = std::make_shared<Cluster>();
    for (const std::string& name : seed.objects)
        cluster->fake.putFile(std::string(kHdfsRoot) + "/" + Seeded(seed, name), "x");
    FakeHttpServer* server = &cluster->fake.nameNode();
    Listed listed{cluster, server, SeededFolder(seed, kHdfsRoot),
                  Store(17, cluster->fake.nameNodeUrl() + "//hdfsuser", "hdfs-password", kHdfsRoot)};
    if (listed.store)
        listed.store->SetUserWriteFolder(cluster->work.path());
    return listed;
}

inline bool IsWebHdfsPage(const RecordedRequest& request)
{
    return request.method == "GET" && request.query.find("op=LISTSTATUS") != std::string::npos;
}

// The roads into a folder that every listing backend has.
inline const std::vector<Road>& FolderRoads()
{
    static const std::vector<Road> roads = {Road::Plain, Road::Recursive, Road::FolderInfo, Road::Cloud, Road::Delete};
    return roads;
}

// The backends whose listings of a folder go through the REST base, each with its folder roads.
inline const std::vector<Row>& FolderRows()
{
    static const std::vector<Row> rows = {
        {"s3_marker", [](const Seed& seed) { return S3(15, seed); }, IsS3Page, FolderRoads()},
        {"s3_v2", [](const Seed& seed) { return S3(25, seed); }, IsS3Page, FolderRoads()},
        {"azure_blob", AzureBlob, IsAzurePage, FolderRoads()},
        {"datalake", DataLake, IsDataLakePage, {Road::Plain, Road::Recursive, Road::FolderInfo, Road::Cloud}},
        {"gcs", GoogleCloud, IsGooglePage, FolderRoads()},
        {"onedrive", OneDrive, IsOneDrivePage, FolderRoads()},
        {"oracle", Oracle, IsOraclePage, FolderRoads()},
        {"swift", Swift, IsSwiftPage, FolderRoads()},
        {"onefs", OneFs, IsOneFsPage, FolderRoads()},
        {"onest", ONest, IsONestPage, FolderRoads()},
        {"atmos", Atmos, IsAtmosPage, FolderRoads()},
        {"hcp", Hcp, IsHcpPage, FolderRoads(), false},
        // A folder goes with one recursive DELETE, no listing.
        {"webhdfs", WebHdfs, IsWebHdfsPage, {Road::Plain, Road::Recursive, Road::FolderInfo, Road::Cloud}, false},
    };
    return rows;
}

}  // namespace dzrf_test::listing_fakes
