// Removing files of every layout, single objects and lists of files, with the order of the
// deletes and the batches read from the in-memory store's call log.

#include "FolderBackend.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using dzrf_test::FolderBackend;
using dzrf_test::InMemoryFault;
using dzrf_test::InMemoryStore;

// The deletes the store saw, in order.
std::vector<std::string> Deletes(FolderBackend& file)
{
    std::vector<std::string> deletes;
    // The prefix test keeps DeleteRemoteFile and DeleteRemoteFolder entries alike and drops puts,
    // gets and listings, so a test can compare the exact order of both kinds of delete.
    for (const std::string& call : file.store().Calls())
        if (call.rfind("Delete", 0) == 0)
            deletes.push_back(call);
    return deletes;
}

// Stores a file in the sub-object layout: count pieces numbered from 0 plus one record, and
// nothing under the plain name. With "a" and 2 the store gains a.FOLDER/0, a.FOLDER/1 and a.SIZE.
void PutSubObjectFile(InMemoryStore& store, const std::string& name, int count)
{
    for (int i = 0; i < count; ++i)
        store.Put(name + ".FOLDER/" + std::to_string(i), "piece");
    store.Put(name + ".SIZE", std::string(64, '\0'));
}

// A store that deletes lists: the listing hands every name under a prefix to the pending list and
// deletes it whenever it holds a batch.
class BatchBackend : public FolderBackend {
public:
    explicit BatchBackend(int cloudType = 1) : FolderBackend(cloudType, "bucket", true)
    {
        // Puts RemoveFileList on the batch road. DeleteRemoteFileList below clears it again when
        // it refuses a list, and it then stays off for the life of the object.
        m_bSupportBatchDelete = true;
    }
    using DZBaseRemoteFile::m_bSupportBatchDelete;
    using DZBaseRemoteFile::m_llBatchDeleteCount;

    // One entry per list delete asked for, refused ones included, since the names are noted before
    // anything can fail.
    std::vector<std::vector<std::string>> m_Batches;
    bool m_bRefuseLists = false;
    std::string m_sFailingPrefix;
    uint64_t m_ulFailingCode = 44000;

    // The pending list belongs to the caller and runs on across files: names found here join those
    // already waiting, and whatever is left below a full batch stays in it on return. The caller
    // has to send that rest itself.
    bool GetRemoteFileListAndDelete(const std::string& prefix, unsigned long batchSize,
                                    std::vector<std::string>& names) override
    {
        Note("GetRemoteFileListAndDelete " + prefix + " " + std::to_string(batchSize));
        // Fails before the pending list is touched, so names queued for earlier files are still in
        // it.
        if (prefix == m_sFailingPrefix) {
            SetErrorCode(m_ulFailingCode, "listing failed for " + prefix);
            return false;
        }
        std::vector<DZRFInfo> objects;
        std::vector<std::string> folders;
        if (!GetRemoteFileList(prefix, objects, folders, true, false))
            return false;
        for (const DZRFInfo& object : objects) {
            names.push_back(object.m_sName);
            // Names the caller queued earlier count towards the batch. With two names waiting and
            // a size of 1000, the 998th object found here triggers the delete.
            if (names.size() >= batchSize) {
                // On failure the list is left uncleared, so the names that were not deleted are
                // still known to the caller.
                if (!DeleteRemoteFileList(names))
                    return false;
                names.clear();
            }
        }
        return true;
    }

    bool DeleteRemoteFileList(const std::vector<std::string>& names) override
    {
        m_Batches.push_back(names);
        Note("DeleteRemoteFileList " + std::to_string(names.size()));
        // Only lists of two or more names are refused; a single name still goes through. The flag
        // is cleared before returning, so the object itself remembers that lists do not work.
        if (m_bRefuseLists && names.size() > 1) {
            m_bSupportBatchDelete = false;
            SetErrorCode(44095, "InvalidRequest");
            return false;
        }
        for (const std::string& name : names) {
            // The qualified call bypasses virtual dispatch and deletes one object directly in the
            // in-memory backend.
            if (InMemoryBackend::DeleteRemoteFile(name))
                continue;
            // Any other error ends the list part way: names before this one are already gone,
            // those after it are untouched.
            if (GetLastErrorCode() != InMemoryStore::kNotFound)
                return false;
            SetErrorCode(0, GetLastErrorText());  // a name already gone is no error
        }
        return true;
    }
};

TEST(RemoveFile, EveryLayoutInItsOrder)
{
    struct Case {
        const char* what;
        int type;
        int pieces;  // -1: a native object; 0: nothing stored
        std::vector<std::string> deletes;
    } cases[] = {
        // The record first: a removal cut short leaves no record whose pieces went. Where the
        // object under the name goes too it goes before the record, which hides it until then.
        {"sub-objects", 1, 3, {"DeleteRemoteFile f.SIZE", "DeleteRemoteFolder f.FOLDER"}},
        {"sub-objects on S3", 2, 3, {"DeleteRemoteFile f", "DeleteRemoteFile f.SIZE", "DeleteRemoteFolder f.FOLDER"}},
        {"native", 1, -1, {"DeleteRemoteFile f.SIZE", "DeleteRemoteFolder f.FOLDER", "DeleteRemoteFile f"}},
        {"missing", 1, 0, {"DeleteRemoteFile f.SIZE", "DeleteRemoteFolder f.FOLDER", "DeleteRemoteFile f"}},
    };
    // A missing file goes through the same three deletes as a native one and still succeeds, so
    // removal does not depend on finding anything under the name.
    for (const Case& c : cases) {
        FolderBackend file(c.type, "bucket", true);
        if (c.pieces > 0)
            PutSubObjectFile(file.store(), "f", c.pieces);
        else if (c.pieces < 0)
            file.store().Put("f", "whole");
        // Shares its first letter with the removed file, so a delete that matched by bare prefix
        // would take it too.
        file.store().Put("f2", "kept");
        // A stale error is planted first; the zero expected below then shows that a successful
        // removal resets the code instead of merely leaving it alone.
        file.SetErrorCode(5, "earlier");
        ASSERT_TRUE(file.RemoveFile("bucket/f")) << c.what << ": " << file.GetLastErrorString();
        EXPECT_EQ(file.GetLastErrorCode(), 0u) << c.what;
        EXPECT_EQ(Deletes(file), c.deletes) << c.what;
        EXPECT_EQ(file.store().Names(), std::vector<std::string>{"f2"}) << c.what;
    }
}

TEST(RemoveFile, FailuresStopAtTheFailingPiece)
{
    FolderBackend folderFails(1, "bucket", true);
    PutSubObjectFile(folderFails.store(), "f", 2);
    // The fault hits the second step. The record is already deleted by then, and the pieces
    // remain.
    folderFails.store().InjectFault(InMemoryFault::DeleteFails, "f.FOLDER", 1, 44000);
    EXPECT_FALSE(folderFails.RemoveFile("bucket/f"));
    EXPECT_EQ(folderFails.GetLastErrorCode(), 44000u);
    EXPECT_FALSE(folderFails.store().Has("f.SIZE")) << "the record went before its pieces";
    EXPECT_TRUE(folderFails.store().Has("f.FOLDER/0"));

    // A record that stays keeps its pieces: the file still reads whole. On S3 the object beside
    // the record went before it.
    for (int type : {1, 2}) {
        FolderBackend recordFails(type, "bucket", true);
        PutSubObjectFile(recordFails.store(), "f", 2);
        // An object under the plain name beside the record makes the two orders distinguishable:
        // type 1 tries the record first and leaves this object, type 2 has already deleted it when
        // the record fails.
        recordFails.store().Put("f", "x");
        recordFails.store().InjectFault(InMemoryFault::DeleteFails, "f.SIZE", 1, 44000);
        EXPECT_FALSE(recordFails.RemoveFile("bucket/f")) << type;
        EXPECT_EQ(recordFails.GetLastErrorCode(), 44000u) << type;
        EXPECT_TRUE(recordFails.GetLastErrorText().starts_with("Failed to delete file f.SIZE, error = "))
            << recordFails.GetLastErrorText();
        std::vector<std::string> left{"f", "f.FOLDER/0", "f.FOLDER/1", "f.SIZE"};
        if (type == 2)
            left.erase(left.begin());
        EXPECT_EQ(recordFails.store().Names(), left) << type;
        // The folder delete must not even be tried once the record could not be removed.
        EXPECT_EQ(recordFails.store().CountCalls("DeleteRemoteFolder"), 0u) << type;
    }

    FolderBackend wrongRoot(1, "bucket", true);
    // The first path part has to match the backend's bucket; otherwise the call fails with its own
    // code.
    EXPECT_FALSE(wrongRoot.RemoveFile("other/f"));
    EXPECT_EQ(wrongRoot.GetLastErrorCode(), 44111u);
}

TEST(RemoveFile, ObjectIdStoreDeletesThePiecesBeforeTheRecord)
{
    FolderBackend file(41, "bucket", true);
    file.SetUseTempFile(false);
    ASSERT_TRUE(file.OpenFile("bucket/f", 2, 1));
    const std::string data(2500, 'x');
    ASSERT_TRUE(file.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
    ASSERT_TRUE(file.CloseFile()) << file.GetLastErrorString();
    // The name is read after closing, and it is this handle, not "bucket/f", that the removal
    // below takes.
    const std::string handle = file.GetFileName();
    const std::vector<std::string> stored = file.store().Names();
    // The object named by the handle plus three others.
    ASSERT_EQ(stored.size(), 4u);

    // Drops the calls made while writing, so the log holds the removal alone.
    file.ClearCalls();
    ASSERT_TRUE(file.RemoveFile(handle)) << file.GetLastErrorString();
    const std::vector<std::string> deletes = Deletes(file);
    ASSERT_EQ(deletes.size(), 4u);
    // The reverse of the type 1 and 2 order, where the record goes ahead of its pieces.
    EXPECT_EQ(deletes.back(), "DeleteRemoteFile " + handle);
    EXPECT_EQ(file.store().Size(), 0u);
}

TEST(DeleteCloudFile, OneObjectByItsPath)
{
    FolderBackend file(1, "bucket", true);
    file.store().Put("f", "x");
    file.store().Put("f.SIZE", "x");
    ASSERT_TRUE(file.DeleteCloudFile("bucket/f"));
    EXPECT_EQ(file.store().Names(), std::vector<std::string>{"f.SIZE"});

    EXPECT_TRUE(file.DeleteCloudFile("bucket/f")) << "gone already";
    EXPECT_EQ(file.GetLastErrorCode(), 0u);

    EXPECT_FALSE(file.DeleteCloudFile("other/f"));
    EXPECT_EQ(file.GetLastErrorCode(), 44111u);

    // Unlike an object already gone, a real store failure is passed on with its code.
    file.store().InjectFault(InMemoryFault::DeleteFails, "f.SIZE", 1, 44000);
    EXPECT_FALSE(file.DeleteCloudFile("bucket/f.SIZE"));
    EXPECT_EQ(file.GetLastErrorCode(), 44000u);
}

TEST(RemoveFileList, StoresWithoutListDeletesGoOneByOne)
{
    FolderBackend file(1, "bucket", true);
    PutSubObjectFile(file.store(), "a", 2);
    file.store().Put("b", "native");
    ASSERT_TRUE(file.RemoveFileList({"bucket/a", "bucket/ghost", "bucket/b"})) << file.GetLastErrorString();
    EXPECT_EQ(file.store().Size(), 0u);
    // One folder delete for each of a, ghost and b: the native and the missing file get theirs as
    // well.
    EXPECT_EQ(file.store().CountCalls("DeleteRemoteFolder"), 3u) << "each file removed on its own";
    EXPECT_TRUE(file.RemoveFileList({}));

    // The first failure stops the list.
    PutSubObjectFile(file.store(), "a", 1);
    // Second in the list, so its surviving record shows that nothing after the failing file was
    // tried.
    PutSubObjectFile(file.store(), "c", 1);
    file.store().InjectFault(InMemoryFault::DeleteFails, "a.SIZE", 1, 44000);
    EXPECT_FALSE(file.RemoveFileList({"bucket/a", "bucket/c"}));
    EXPECT_EQ(file.GetLastErrorCode(), 44000u);
    EXPECT_TRUE(file.store().Has("c.SIZE"));
}

// Names are queued without checking that they exist, which is why ghost and b.SIZE appear in the
// batch. For each file the name comes first, then its record, then what the listings find. The ten
// names stay below the batch size, so they travel in one delete at the very end.
TEST(RemoveFileList, BatchOrderAcrossFiles)
{
    BatchBackend file;
    PutSubObjectFile(file.store(), "a", 3);
    file.store().Put("b", "native");
    // Lies outside b.FOLDER, so it is only found if objects below the plain name are listed too.
    file.store().Put("b/inner", "under the name");
    ASSERT_TRUE(file.RemoveFileList({"bucket/a", "bucket/ghost", "bucket/b"})) << file.GetLastErrorString();
    ASSERT_EQ(file.m_Batches.size(), 1u);
    EXPECT_EQ(file.m_Batches[0],
              (std::vector<std::string>{"a", "a.SIZE", "a.FOLDER/0", "a.FOLDER/1", "a.FOLDER/2", "ghost",
                                        "ghost.SIZE", "b", "b.SIZE", "b/inner"}));
    EXPECT_EQ(file.store().Size(), 0u);
    EXPECT_EQ(file.CountNotes("GetRemoteFileListAndDelete a.FOLDER 1000"), 1u);
    EXPECT_EQ(file.store().CountCalls("DeleteRemoteFolder"), 0u) << "no single deletes on the batch road";

    // An empty list still ends with one (empty) list delete.
    file.m_Batches.clear();
    EXPECT_TRUE(file.RemoveFileList({}));
    ASSERT_EQ(file.m_Batches.size(), 1u);
    EXPECT_TRUE(file.m_Batches[0].empty());
}

// 1502 names in all: big and big.SIZE are queued first, 998 pieces fill the batch to 1000, and the
// other 502 go in the closing delete.
TEST(RemoveFileList, BatchesOfTheObjectsBatchSize)
{
    BatchBackend file;
    file.m_llBatchDeleteCount = 1000;
    for (int i = 0; i < 1500; ++i)
        file.store().Put("big.FOLDER/" + std::to_string(i), "p");
    file.store().Put("big.SIZE", std::string(64, '\0'));
    ASSERT_TRUE(file.RemoveFileList({"bucket/big"}));
    ASSERT_EQ(file.m_Batches.size(), 2u);
    EXPECT_EQ(file.m_Batches[0].size(), 1000u) << "flushed by the listing";
    EXPECT_EQ(std::vector<std::string>(file.m_Batches[0].begin(), file.m_Batches[0].begin() + 2),
              (std::vector<std::string>{"big", "big.SIZE"}))
        << "the name and its record go in the first batch, before the pieces";
    EXPECT_EQ(file.m_Batches[1].size(), 502u) << "the rest of the pieces";
    EXPECT_EQ(file.store().Size(), 0u);

    // The size is read anew for each removal, so a change on a used object takes effect at the
    // next call.
    file.m_llBatchDeleteCount = 100;
    file.store().Put("x.FOLDER/0", "p");
    ASSERT_TRUE(file.RemoveFileList({"bucket/x"}));
    EXPECT_EQ(file.CountNotes("GetRemoteFileListAndDelete x.FOLDER 100"), 1u);
}

TEST(RemoveFileList, RefusedListDeletesFallBackToOneByOne)
{
    BatchBackend file;
    file.m_bRefuseLists = true;
    PutSubObjectFile(file.store(), "a", 2);
    PutSubObjectFile(file.store(), "b", 2);
    // The refusal is absorbed within the same call: it still returns true and leaves the store
    // empty.
    ASSERT_TRUE(file.RemoveFileList({"bucket/a", "bucket/b"})) << file.GetLastErrorString();
    EXPECT_FALSE(file.m_bSupportBatchDelete);
    EXPECT_EQ(file.store().Size(), 0u);

    // The same object is used again on purpose, to show that the cleared flag carries over to
    // later calls.
    file.ClearCalls();
    PutSubObjectFile(file.store(), "c", 1);
    ASSERT_TRUE(file.RemoveFileList({"bucket/c"}));
    EXPECT_EQ(file.CountNotes("GetRemoteFileListAndDelete"), 0u) << "one by one at once";
    EXPECT_EQ(file.CountNotes("DeleteRemoteFileList"), 0u);
}

TEST(RemoveFileList, BatchFailuresStopAndKeepPendingNames)
{
    BatchBackend file;
    PutSubObjectFile(file.store(), "a", 1);
    PutSubObjectFile(file.store(), "b", 1);
    PutSubObjectFile(file.store(), "c", 1);
    file.m_sFailingPrefix = "b.FOLDER";
    // The names of a are only pending when the listing for b fails, far from a full batch, so they
    // are dropped undeleted and a stays whole.
    EXPECT_FALSE(file.RemoveFileList({"bucket/a", "bucket/b", "bucket/c"}));
    EXPECT_EQ(file.GetLastErrorCode(), 44000u);
    EXPECT_TRUE(file.m_Batches.empty()) << "nothing pending was deleted";
    EXPECT_TRUE(file.store().Has("a.SIZE"));
    EXPECT_EQ(file.CountNotes("GetRemoteFileListAndDelete c"), 0u) << "later files are not touched";

    // A listing that finds its prefix gone counts as done.
    file.m_sFailingPrefix = "ghost.FOLDER";
    // The same injected failure, now with the not-found code, must neither stop the list nor leave
    // an error behind.
    file.m_ulFailingCode = InMemoryStore::kNotFound;
    ASSERT_TRUE(file.RemoveFileList({"bucket/a", "bucket/ghost", "bucket/b", "bucket/c"}))
        << file.GetLastErrorString();
    EXPECT_EQ(file.GetLastErrorCode(), 0u);
    EXPECT_EQ(file.store().Size(), 0u);
}

TEST(RemoveFileList, LocalCopiesGoWithTheRemovedFiles)
{
    dzrf_test::TempDir cache;
    BatchBackend file;
    // Local copies live under this folder by their full path, bucket included.
    file.m_sCacheFolderInfo = cache.path();
    PutSubObjectFile(file.store(), "a", 1);
    file.store().Put("b", "native");
    // Also creates the bucket folder that the other copies are written into.
    std::filesystem::create_directories(cache.file("bucket/a.FOLDER"));
    for (const char* name : {"bucket/a.FOLDER/0", "bucket/a.SIZE", "bucket/b", "bucket/c"})
        dzrf_test::WriteWholeFile(cache.file(name), "copy");
    ASSERT_TRUE(file.RemoveFileList({"bucket/a", "bucket/b"}));
    EXPECT_FALSE(std::filesystem::exists(cache.file("bucket/a.FOLDER")));
    EXPECT_FALSE(std::filesystem::exists(cache.file("bucket/a.SIZE")));
    EXPECT_FALSE(std::filesystem::exists(cache.file("bucket/b")));
    EXPECT_TRUE(std::filesystem::exists(cache.file("bucket/c")));

    std::filesystem::create_directories(cache.file("bucket/dir"));
    dzrf_test::WriteWholeFile(cache.file("bucket/dir/x"), "copy");
    // A folder delete takes the local directory with everything in it, here without any remote
    // object below that path.
    ASSERT_TRUE(file.DeleteFolder("bucket/dir", true));
    EXPECT_FALSE(std::filesystem::exists(cache.file("bucket/dir")));
    EXPECT_TRUE(std::filesystem::exists(cache.file("bucket/c")));
}

TEST(RemoveFileList, RootFolderIsNoFileToList)
{
    BatchBackend file;
    file.store().Put("keep", "x");
    // A path that is the bucket alone is turned down before any delete, so not even the closing
    // list delete is sent.
    EXPECT_FALSE(file.RemoveFileList({"bucket"}));
    EXPECT_EQ(file.GetLastErrorCode(), 976u);
    EXPECT_TRUE(file.store().Has("keep"));
    EXPECT_TRUE(file.m_Batches.empty());
}

TEST(RemoveFileList, ObjectIdStoresNeverUseListDeletes)
{
    // The constructor switches list deletes on here too, yet type 41 takes neither the batch
    // listing nor a list delete, and a missing id still counts as removed.
    BatchBackend file(41);
    EXPECT_TRUE(file.RemoveFileList({"missing-id"})) << file.GetLastErrorString();
    EXPECT_EQ(file.CountNotes("GetRemoteFileListAndDelete"), 0u);
    EXPECT_EQ(file.CountNotes("DeleteRemoteFileList"), 0u);
}

}  // namespace
