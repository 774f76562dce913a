// Cloud Storage listings on the fake service: the queries of each listing, paging with and
// without NextMarker, bounds, the bucket list, the folder walk that counts, and the three ways a
// folder is deleted, including a walk whose later page cannot be listed.

#include "GcsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dzrf_test;

namespace {

// Seeds the fake's store directly and reads back its request log, so what Queries() returns after
// seeding is only what the object under test asked for. Test bodies set the page size and marker
// behaviour on m_fake before the call they check.
class GcsList : public GcsTest {
protected:
    void Put(const std::string& key, const std::string& data = "x")
    {
        FakeGoogleCloud::StoredObject object;
        object.data = data;
        m_fake.putObject(kBucket, key, object);
    }
    // count objects "<folder>/k0000" ... with sizes 1, 2, 3 ... (cycling to 5).
    void PutMany(const std::string& folder, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            char key[32];
            // Zero padding to four digits makes the order of the keys as strings the order of
            // their numbers, which the expected markers such as k0999 rely on. It holds for up to
            // 10000 objects in a folder.
            std::snprintf(key, sizeof(key), "k%04zu", i);
            Put(folder + "/" + key, std::string(i % 5 + 1, 'd'));
        }
    }
    // Keeps GETs only, in the order they were recorded, so the DELETE and batch requests of a
    // folder deletion never show up among the listings.
    std::vector<std::string> Queries()
    {
        std::vector<std::string> queries;
        for (const RecordedRequest& request : m_fake.storageRequests())
            if (request.method == "GET")
                queries.push_back(request.query);
        return queries;
    }
};

// Keeps the listing's own order, so a comparison checks the order of the entries as well as their
// presence.
std::vector<std::string> Names(const std::vector<DZRFInfo>& objects)
{
    std::vector<std::string> names;
    for (const DZRFInfo& info : objects)
        names.push_back(info.m_sName);
    return names;
}

}  // namespace

TEST_F(GcsList, AFolderListingSendsItsBoundOnEveryPageAndTakesWholePages)
{
    PutMany("a b/c", 25);
    auto object = MakeMode("hmac");
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("a b/c", objects, folders, false, false, 10)) << object->GetLastErrorText();
    // The default page is large enough for the bound of 10, so one request answers it. The space
    // is sent as %20 while slashes stay, and the slash added to the prefix keeps out names that
    // merely begin with "a b/c".
    EXPECT_EQ(Queries(), std::vector<std::string>{"delimiter=/&max-keys=10&prefix=a%20b/c/"});
    ASSERT_EQ(objects.size(), 10u);
    EXPECT_EQ(objects[0].m_sName, "backups/a b/c/k0000");
    EXPECT_EQ(objects[0].m_llSize, 1);

    // Pages of 4: a bound of 6 takes two whole pages, the bound unchanged on both.
    m_fake.setListPageSize(4);
    // The log is emptied so that the comparison below sees the second listing alone.
    m_fake.clearRequests();
    objects.clear();
    // The first page brings 4 objects, fewer than 6, so a second is asked for. The bound is tested
    // between pages only: 4 + 4 = 8 objects come back and nothing is cut off to reach 6.
    ASSERT_TRUE(object->GetRemoteFileList("a b/c", objects, folders, false, false, 6)) << object->GetLastErrorText();
    EXPECT_EQ(Queries(), (std::vector<std::string>{"delimiter=/&max-keys=6&prefix=a%20b/c/",
                                                   "delimiter=/&marker=a%20b/c/k0003&max-keys=6&prefix=a%20b/c/"}));
    EXPECT_EQ(objects.size(), 8u);
}

TEST_F(GcsList, PagesWithoutNextMarkerGoOnFromTheLastKey)
{
    for (const char* key : {"a/1", "b", "c", "d", "z/2", "y/p/1", "y/q/1", "y/r/1"})
        Put(key);
    // At the root the entries sort as a/, b, c, d, y/, z/, so pages of two are [a/, b], [c, d] and
    // [y/, z/]. The last object key of each truncated page, b and then d, becomes the next marker.
    // The third page also holds folders only, but it is the last one and needs no marker.
    m_fake.setListPageSize(2);
    m_fake.setNextMarkers(false);
    auto object = MakeMode("p12");
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("", objects, folders, false, false)) << object->GetLastErrorText();
    EXPECT_EQ(Queries(), (std::vector<std::string>{"delimiter=/", "delimiter=/&marker=b", "delimiter=/&marker=d"}));
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"backups/b", "backups/c", "backups/d"}));
    EXPECT_EQ(folders, (std::vector<std::string>{"backups/a", "backups/y", "backups/z"}));

    // A truncated page without NextMarker whose entries are folders only names no key to go on.
    objects.clear();
    folders.clear();
    // Below y the entries are the folders p, q and r. The first page holds two of them and is
    // truncated, yet has no object key to continue from, so the call fails rather than return a
    // partial list as if it were whole.
    EXPECT_FALSE(object->GetRemoteFileList("y", objects, folders, false, false));
    EXPECT_EQ(object->GetLastErrorCode(), 44023u);
    EXPECT_EQ(object->GetLastErrorText(), "The return list is truncated but no marker!");
}

TEST_F(GcsList, ARecursiveListingIsDepthFirst)
{
    for (const char* key : {"top", "a/1", "a/b/2", "a/b/c/3", "a/d/4", "z/5"})
        Put(key);
    auto object = MakeMode("hmac");
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    // With the recursive flag set, a level's own objects come before those of its subfolders:
    // "top" precedes "a/1" although it sorts after it. Each subfolder is then finished before the
    // next one starts, so a/b/c/3 comes before a/d/4.
    ASSERT_TRUE(object->GetRemoteFileList("", objects, folders, true, false)) << object->GetLastErrorText();
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"backups/top", "backups/a/1", "backups/a/b/2",
                                                        "backups/a/b/c/3", "backups/a/d/4", "backups/z/5"}));
    // A folder is reported before the folders inside it, without a trailing slash.
    EXPECT_EQ(folders,
              (std::vector<std::string>{"backups/a", "backups/a/b", "backups/a/b/c", "backups/a/d", "backups/z"}));
}

TEST_F(GcsList, APagedListingStopsAtItsCountAndGoesOnFromItsMarker)
{
    PutMany("p", 2600);
    auto object = MakeMode("hmac");
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    bool truncated = false;
    std::string marker;
    // The count of 2500 is split into requests of at most 1000 keys, the last asking only for the
    // remaining 500. The marker handed back is the last key delivered, k2499. Passing true as the
    // second argument leaves the delimiter out.
    ASSERT_TRUE(object->GetCloudRemoteFileList("p", true, objects, folders, false, 2500, truncated, marker))
        << object->GetLastErrorText();
    EXPECT_EQ(Queries(), (std::vector<std::string>{"max-keys=1000&prefix=p/", "marker=p/k0999&max-keys=1000&prefix=p/",
                                                   "marker=p/k1999&max-keys=500&prefix=p/"}));
    EXPECT_EQ(objects.size(), 2500u);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(marker, "p/k2499");

    // The rest ends before the count: truncated and marker stay as the caller passed them.
    m_fake.clearRequests();
    objects.clear();
    // Reset by hand, because a listing that reaches its end does not clear the flag; the true left
    // by the first call would otherwise fail the check below.
    truncated = false;
    ASSERT_TRUE(object->GetCloudRemoteFileList("p", false, objects, folders, false, 2500, truncated, marker))
        << object->GetLastErrorText();
    EXPECT_EQ(Queries(), std::vector<std::string>{"delimiter=/&marker=p/k2499&max-keys=1000&prefix=p/"});
    EXPECT_EQ(objects.size(), 100u);
    // A marker is exclusive: passing k2499 makes k2500 the first object, so nothing is delivered
    // twice.
    EXPECT_EQ(objects.front().m_sName, "backups/p/k2500");
    EXPECT_FALSE(truncated);
    EXPECT_EQ(marker, "p/k2499");
}

TEST_F(GcsList, RootFoldersAreTheServicesBuckets)
{
    m_fake.addBucket("second");
    auto object = MakeMode("hmac");
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRootFolderList(names)) << object->GetLastErrorText();
    EXPECT_EQ(names, (std::vector<std::string>{"backups", "second"}));
    const std::vector<RecordedRequest> requests = m_fake.storageRequests();
    ASSERT_EQ(requests.size(), 1u);
    // Buckets are listed at the service's root, with neither a bucket in the path nor a query.
    EXPECT_EQ(requests[0].path, "/");
    EXPECT_EQ(requests[0].query, "");
}

TEST_F(GcsList, TheFolderWalkCountsEveryObjectUnderTheFolder)
{
    PutMany("f/deep", 2500);
    // Lies beside the folder and not in it: the prefix "f/" leaves "f.txt" out, so it must not
    // appear in the count or the size.
    Put("f.txt");
    auto object = MakeMode("json");
    unsigned long long count = 0;
    unsigned long long size = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFolderInfo("f", count, size, &names)) << object->GetLastErrorText();
    EXPECT_EQ(count, 2500u);
    // 2500 objects make 500 cycles of the sizes 1 to 5, 15 bytes each, 7500 bytes in all.
    EXPECT_EQ(size, 2500u / 5 * (1 + 2 + 3 + 4 + 5));
    // The walk gives keys as they stand in the bucket, without the "backups/" that the listings
    // put in front.
    EXPECT_EQ(names.front(), "f/deep/k0000");
    EXPECT_EQ(Queries(), (std::vector<std::string>{"max-keys=1000&prefix=f/",
                                                   "marker=f/deep/k0999&max-keys=1000&prefix=f/",
                                                   "marker=f/deep/k1999&max-keys=1000&prefix=f/"}));

    // Count and size still hold the first walk's results here, so the zeros show that the call
    // sets them itself. The list of names may be null.
    ASSERT_TRUE(object->GetRemoteFolderInfo("absent", count, size, nullptr)) << object->GetLastErrorText();
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, 0u);
}

TEST_F(GcsList, AFolderIsDeletedEachOfThreeWays)
{
    struct Case {
        const char* mode;
        int32_t bulkDelete;
        size_t batches;  // batch requests; 0: one DELETE per object
    } cases[] = {
        {"hmac", 1, 0},  // no batch deletes: object by object
        {"json", 1, 0},
        {"p12", 1, 2},  // a batch per walked page (pages of 3 and 2 objects)
        {"p12", 0, 1},  // depth first in batches of 1000, the rest left for the last call
    };
    // Every pass puts the objects again, since the pass before has emptied the folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " bulk " + std::to_string(c.bulkDelete));
        // The setting is a static member shared by all remote file objects, so it is changed for
        // the span of one pass only.
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, c.bulkDelete);
        Put("gone/a");
        Put("gone/b/c");
        Put("gone/b/d/e");
        Put("gone/f");
        Put("gone/g");
        Put("kept");
        m_fake.setListPageSize(3);
        m_fake.clearRequests();
        auto object = MakeMode(c.mode);
        // Only the growth is compared, so batches sent in earlier passes cannot count towards this
        // one.
        const size_t batchesBefore = m_fake.batches().size();
        ASSERT_TRUE(object->DeleteRemoteFolder("gone")) << object->GetLastErrorText();
        EXPECT_EQ(m_fake.objectNames(kBucket), std::vector<std::string>{"kept"});
        EXPECT_EQ(m_fake.batches().size() - batchesBefore, c.batches);
        size_t deletes = 0;
        for (const RecordedRequest& request : m_fake.storageRequests())
            deletes += request.method == "DELETE" ? 1 : 0;
        // Five objects lie under "gone/". Deletes packed into a batch are not logged as DELETE
        // requests, hence 0 in the batch cases.
        EXPECT_EQ(deletes, c.batches == 0 ? 5u : 0u);
    }
}

TEST_F(GcsList, AWalkThatCannotListItsSecondPageDeletesNoFurtherAndFails)
{
    PutMany("gone", 7);
    m_fake.setListPageSize(3);
    // The first page's 3 objects go in one batch before the second page is asked for. That listing
    // fails, so 7 - 3 = 4 objects remain, and what was already deleted is not brought back.
    m_fake.setListingFailsAt(2);
    auto object = MakeMode("p12");
    EXPECT_FALSE(object->DeleteRemoteFolder("gone"));
    EXPECT_EQ(object->GetLastErrorCode(), 44040u);
    EXPECT_EQ(m_fake.objectNames(kBucket).size(), 4u);
    EXPECT_EQ(m_fake.batches().size(), 1u);
}
