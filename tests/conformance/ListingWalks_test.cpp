// Every tree walk of every store of keys, on its fake, at the top of a bucket whose keys hold
// empty segments: keys that begin with "/" (the service lists them under the common prefix "/",
// whose folder is named like the root folder itself), "//" at the top and inside a folder. Each
// walk goes down by the prefixes the service listed, so it ends, and it lists, counts and
// removes those objects like any other. The fakes refuse listing pages past a budget that no
// honest walk of these keys needs: a walk that lists one prefix again and again fails there
// instead of going on until the stack runs out.

#include "conformance/ListingFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace dzrf_test;
using namespace dzrf_test::listing_fakes;

namespace {

const std::vector<std::string> kKeys = {"/lead/f", "/lead//g", "//h", "a//b", "a/c", "top"};

// The folders of kKeys as a listing names them after the root folder and "/": each prefix the
// service listed ("/", "//", "/lead/", "/lead//", "a/", "a//") without its one trailing "/".
const std::vector<std::string> kFolders = {"", "/", "/lead", "/lead/", "a", "a/"};

// Far more listing pages than a walk of kKeys asks for.
constexpr size_t kPageBudget = 60;

enum class Walk { Listing, FolderInfo, DeleteInBatches, FolderDelete, BulkFolderDelete };

const char* WalkName(Walk walk)
{
    switch (walk) {
    case Walk::Listing: return "recursive listing";
    case Walk::FolderInfo: return "folder information";
    case Walk::DeleteInBatches: return "delete in batches";
    case Walk::FolderDelete: return "folder delete, bulk delete off";
    case Walk::BulkFolderDelete: return "folder delete, bulk delete on";
    }
    return "";
}

struct KeyStore {
    const char* row;
    bool deletesInBatches;  // has GetRemoteFileListAndDelete
};

void PrintTo(const KeyStore& store, std::ostream* os)
{
    *os << store.row;
}

const KeyStore kKeyStores[] = {
    {"s3_marker", true}, {"s3_v2", true}, {"azure_blob", true}, {"gcs", true},
    {"oracle", true},    {"swift", true}, {"onest", false},
};

const Row& RowNamed(const std::string& name)
{
    const std::vector<Row>& rows = FolderRows();
    return *std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return name == row.name; });
}

std::set<std::string> Under(const std::string& root, const std::vector<std::string>& paths)
{
    std::set<std::string> names;
    for (const std::string& path : paths)
        names.insert(root + "/" + path);
    return names;
}

// What a recursive listing of the whole root folder finds: objects, folder names.
std::pair<std::set<std::string>, std::set<std::string>> ListAll(DZBaseRemoteFile& store, const std::string& root)
{
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    EXPECT_TRUE(store.GetFileList(root, objects, names, true, 0)) << store.GetLastErrorText();
    std::set<std::string> objectNames;
    for (const DZRFInfo& info : objects)
        objectNames.insert(info.m_sName);
    return {objectNames, std::set<std::string>(names.begin(), names.end())};
}

class ListingWalks : public ::testing::TestWithParam<KeyStore> {
protected:
    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock{1700000000};
};

TEST_P(ListingWalks, KeysWithEmptySegmentsAreWalkedToTheirEnd)
{
    const Row& row = RowNamed(GetParam().row);
    for (const Walk walk : {Walk::Listing, Walk::FolderInfo, Walk::DeleteInBatches, Walk::FolderDelete,
                            Walk::BulkFolderDelete}) {
        if (walk == Walk::DeleteInBatches && !GetParam().deletesInBatches)
            continue;
        SCOPED_TRACE(WalkName(walk));
        Listed listed = row.make(Seed{kKeys, 0, ""});
        ASSERT_TRUE(listed.store);
        DZBaseRemoteFile& store = *listed.store;
        const std::string root = listed.folder;
        auto pages = std::make_shared<std::atomic<size_t>>(0);
        listed.server->intercept([pages, isPage = row.isPage](const RecordedRequest& request) {
            if (!isPage(request) || ++*pages <= kPageBudget)
                return std::optional<FakeResponse>();
            return std::optional<FakeResponse>(FakeResponse{400, {}, "the walk goes round in a circle"});
        });
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, walk == Walk::BulkFolderDelete ? 1 : 0);

        switch (walk) {
        case Walk::Listing: {
            const auto [objects, folders] = ListAll(store, root);
            EXPECT_EQ(objects, Under(root, kKeys));
            EXPECT_EQ(folders, Under(root, kFolders));
            break;
        }
        case Walk::FolderInfo: {
            unsigned long long count = 0;
            unsigned long long size = 0;
            std::vector<std::string> names;
            ASSERT_TRUE(store.GetRemoteFolderInfo("", count, size, &names)) << store.GetLastErrorText();
            EXPECT_EQ(count, kKeys.size());
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                      std::set<std::string>(kKeys.begin(), kKeys.end()));
            break;
        }
        case Walk::DeleteInBatches: {
            std::vector<std::string> left;
            ASSERT_TRUE(store.GetRemoteFileListAndDelete("", 2, left)) << store.GetLastErrorText();
            ASSERT_TRUE(store.DeleteRemoteFileList(left)) << store.GetLastErrorText();
            break;
        }
        case Walk::FolderDelete:
        case Walk::BulkFolderDelete:
            ASSERT_TRUE(store.DeleteFolder(root, true)) << store.GetLastErrorText();
            break;
        }
        EXPECT_LE(pages->load(), kPageBudget) << "a walk listed a prefix it had listed before";
        listed.server->intercept({});
        if (walk != Walk::Listing && walk != Walk::FolderInfo) {
            EXPECT_TRUE(ListAll(store, root).first.empty()) << "every object under an empty segment is removed";
        }
    }
}

// A folder path ends in one "/" more than the folder's name: "R/a/" is the folder "R/a", and the
// folder with an empty name inside it (the keys "a//...") is "R/a//". The walk goes into it too;
// the prefix "/" below the root folder alone stays the root folder's (its keys are listed
// recursively from the root folder).
TEST_P(ListingWalks, AFolderPathEndsInOneSlashMoreThanTheFolderName)
{
    const Row& row = RowNamed(GetParam().row);
    Listed listed = row.make(Seed{kKeys, 0, ""});
    ASSERT_TRUE(listed.store);
    DZBaseRemoteFile& store = *listed.store;
    const std::string root = listed.folder;
    auto level = [&store](const std::string& folder) {
        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        EXPECT_TRUE(store.GetFileList(folder, objects, names, false, 0)) << store.GetLastErrorText();
        std::set<std::string> found(names.begin(), names.end());
        for (const DZRFInfo& info : objects)
            found.insert(info.m_sName);
        return found;
    };
    const std::set<std::string> a{root + "/a/c", root + "/a/"};
    EXPECT_EQ(level(root + "/a"), a);
    EXPECT_EQ(level(root + "/a/"), a);
    EXPECT_EQ(level(root + "/a//"), (std::set<std::string>{root + "/a//b"}));

    std::set<std::string> walked;
    const CJbError walk = store.WalkFolder(
        root, &walked, 10, false,
        [](const std::string& folder, const std::string& name, bool isFolder, void* context) {
            if (!isFolder)
                static_cast<std::set<std::string>*>(context)->insert(folder + "/" + name);
            return CJbError::Success();
        },
        0);
    EXPECT_FALSE(walk.IsError()) << store.GetLastErrorText();
    EXPECT_EQ(walked, (std::set<std::string>{root + "/top", root + "/a/c", root + "/a//b"}));
}

INSTANTIATE_TEST_SUITE_P(Fakes, ListingWalks, ::testing::ValuesIn(kKeyStores),
                         [](const ::testing::TestParamInfo<KeyStore>& info) { return std::string(info.param.row); });

// A store whose folders are paths holds no folder without a name: a service that lists one
// (here the folder "loopdir" of "dir", named "" in every listing reply) lists the folder it was
// asked for inside itself. Every road ends all the same: a road that walks into that folder
// (the library's walks) fails with 44023 after one listing of each level, and one that the
// service walks itself (a flat listing, a recursive delete) ends as the service answers.
struct PathStore {
    const char* row;
    std::vector<Road> walking;  // the roads that would go into the folder without a name
};

void PrintTo(const PathStore& store, std::ostream* os)
{
    *os << store.row;
}

const PathStore kPathStores[] = {
    {"onedrive", {Road::Recursive, Road::FolderInfo, Road::Delete}},
    {"atmos", {Road::Recursive, Road::FolderInfo, Road::Delete}},
    {"hcp", {Road::Recursive, Road::FolderInfo, Road::Delete}},
    {"webhdfs", {Road::Recursive, Road::FolderInfo}},  // a folder goes with one recursive DELETE
    {"onefs", {Road::Delete}},                         // the cluster lists a tree flat
};

class PathWalks : public ::testing::TestWithParam<PathStore> {
protected:
    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock{1700000000};
};

TEST_P(PathWalks, AFolderWithoutANameEndsTheWalk)
{
    const Row& row = RowNamed(GetParam().row);
    for (const Road road : {Road::Recursive, Road::FolderInfo, Road::Delete}) {
        SCOPED_TRACE(RoadName(road));
        Listed listed = row.make(Seed{{"loopdir/x", "y"}});
        ASSERT_TRUE(listed.store);
        auto pages = std::make_shared<std::atomic<size_t>>(0);
        listed.server->intercept([pages, isPage = row.isPage](const RecordedRequest& request) {
            if (!isPage(request) || ++*pages <= kPageBudget)
                return std::optional<FakeResponse>();
            return std::optional<FakeResponse>(FakeResponse{400, {}, "the walk goes round in a circle"});
        });
        listed.server->rewriteListingPages(row.isPage, {{"loopdir", ""}});
        const RoadResult result = RunRoad(road, *listed.store, listed.folder);
        listed.server->rewriteListingPages({}, {});
        listed.server->intercept({});
        EXPECT_LE(pages->load(), 2u) << "a walk went round in a circle";
        const std::vector<Road>& walking = GetParam().walking;
        if (std::find(walking.begin(), walking.end(), road) != walking.end()) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(listed.store->GetLastErrorCode(), 44023u) << listed.store->GetLastErrorText();
        } else {
            EXPECT_TRUE(result.ok) << listed.store->GetLastErrorText();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fakes, PathWalks, ::testing::ValuesIn(kPathStores),
                         [](const ::testing::TestParamInfo<PathStore>& info) { return std::string(info.param.row); });

}  // namespace
