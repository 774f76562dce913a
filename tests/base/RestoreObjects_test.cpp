// Restores, class changes and object selection for one name, over the in-memory store.

#include "EngineFixture.h"
#include "RestoreSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dzrf_test {
namespace {

// Fixture around one RestoreBackend and the in-memory store behind it. The tests arrange objects
// in the store, run one operation on m_oFile, then compare three things: the counters, the calls
// the store recorded, and the last error or log line.
class RestoreObjectsTest : public EngineTest {
protected:
    RestoreBackend m_oFile;
    // Refers to the store that m_oFile owns or shares, so it has to stay declared after m_oFile:
    // members are initialised in declaration order.
    InMemoryStore& m_rStore = m_oFile.store();
    // The counters start at -1, a value no count can have, so an operation that leaves one unset
    // cannot pass for a result of 0.
    long long m_llStarted = -1;
    long long m_llInProgress = -1;
    long long m_llRestored = -1;

    // Fixes the two numbers after the name at 3 and 1, which is why recorded calls end in "3 1".
    // The counters are compared after each call without a reset in between, so the tests rely on a
    // restore setting them rather than adding to them.
    bool Restore(const std::string& name, const std::vector<DZRFRange>& ranges = {}, bool listOnly = false,
                 std::vector<std::string>* names = nullptr)
    {
        return m_oFile.RestoreFile(name, 3, 1, ranges, m_llStarted, m_llInProgress, m_llRestored, listOnly, names);
    }
    // The order is started, in progress, restored; the expected triples below are written in it.
    std::vector<long long> Counters() const { return {m_llStarted, m_llInProgress, m_llRestored}; }
};

TEST_F(RestoreObjectsTest, WholeFileRestoresItsSubObjectsAndAddsTheirOutcomes)
{
    // PutLayoutFile gives every sub-object its full 100 bytes, the last one too. That the file
    // ends at byte 250 is known only from the size record.
    PutLayoutFile(m_rStore, "dir/f", 100, 3, 250);
    m_rStore.SetArchive("dir/f.FOLDER/0", InMemoryArchive::Archived);
    m_rStore.SetArchive("dir/f.FOLDER/1", InMemoryArchive::Restoring);
    // Plants an old error to show what success does to it: the code goes back to 0 while the text
    // stays, so the text alone does not prove a failure.
    m_oFile.SetErrorCode(44000, "earlier failure");

    // The overload without ranges. Piece 0 is archived and counts as started, piece 1 is already
    // being restored and counts as in progress, and piece 2 plus the size record count as
    // restored, which gives 1, 1, 2.
    ASSERT_TRUE(m_oFile.RestoreFile("bucket/dir/f", 3, 1, m_llStarted, m_llInProgress, m_llRestored));
    // The size record is restored with its pieces, readable as it is: a restore extended on it
    // must extend the record's copy too.
    EXPECT_EQ(Counters(), (std::vector<long long>{1, 1, 2}));
    // Without ranges the pieces go out in one folder call instead of one call per piece; only the
    // size record is asked for by name.
    EXPECT_EQ(CallsStartingWith(m_rStore, "RestoreRemoteFolder"),
              std::vector<std::string>{"RestoreRemoteFolder dir/f.FOLDER 0 restore"});
    EXPECT_EQ(m_rStore.CountCalls("RestoreRemoteFile dir/f.SIZE"), 1u);
    EXPECT_EQ(m_oFile.GetLastErrorCode(), 0u);
    EXPECT_EQ(m_oFile.GetLastErrorString(), "earlier failure");
    EXPECT_TRUE(WasLogged(3, "RestoreFile() - Restore file bucket/dir/f"));
}

TEST_F(RestoreObjectsTest, NativeObjectIsRestoredByItsOwnName)
{
    // With no "dir/n.SIZE" beside it, the object is native: the restore falls back from the layout
    // to the object itself.
    m_rStore.Put("dir/n", "native bytes");
    m_rStore.SetArchive("dir/n", InMemoryArchive::Archived);

    std::vector<std::string> names;
    ASSERT_TRUE(Restore("bucket/dir/n", {}, false, &names));
    EXPECT_EQ(Counters(), (std::vector<long long>{1, 0, 0}));
    // Reported names keep the root folder "bucket/", while the calls the store records are without
    // it.
    EXPECT_EQ(names, std::vector<std::string>{"bucket/dir/n"});
    EXPECT_EQ(CallsStartingWith(m_rStore, "RestoreRemoteFile"),
              std::vector<std::string>{"RestoreRemoteFile dir/n 3 1"});
    EXPECT_EQ(m_rStore.CountCalls("RestoreRemoteFolder"), 0u);
}

TEST_F(RestoreObjectsTest, RangesRestoreTheCoveredSubObjectsOnceInOrder)
{
    // A range is an offset and a length. For example {120, 200} covers bytes 120 to 319, so it
    // touches pieces 1, 2 and 3. The names in restored leave out the size record, which the loop
    // adds itself.
    struct Case {
        std::vector<DZRFRange> ranges;
        std::vector<std::string> restored;
        bool result;
    };
    // Sub-objects of 100 bytes, file of 350 bytes.
    const std::vector<Case> cases = {
        {{{0, 10}, {100, 10}}, {"dir/f.FOLDER/0", "dir/f.FOLDER/1"}, true},
        // A range ending at a sub-object's end needs no byte of the next one.
        {{{0, 100}}, {"dir/f.FOLDER/0"}, true},
        {{{100, 200}}, {"dir/f.FOLDER/1", "dir/f.FOLDER/2"}, true},
        {{{250, 10}, {0, 10}, {50, 10}}, {"dir/f.FOLDER/0", "dir/f.FOLDER/2"}, true},
        {{{120, 200}}, {"dir/f.FOLDER/1", "dir/f.FOLDER/2", "dir/f.FOLDER/3"}, true},
        // Up to the end of the file, and the whole file.
        {{{340, 10}}, {"dir/f.FOLDER/3"}, true},
        {{{0, 350}}, {"dir/f.FOLDER/0", "dir/f.FOLDER/1", "dir/f.FOLDER/2", "dir/f.FOLDER/3"}, true},
        {{{40, 0}}, {}, true},
        // Everything gathered before a wrong range is still restored.
        {{{0, 10}, {341, 10}, {200, 10}}, {"dir/f.FOLDER/0"}, false},
        {{{-100, 150}}, {}, false},
        {{{10, -5}}, {}, false},
        {{{10, INT64_MAX}}, {}, false},
    };
    // The end of the file, 350, is the limit for a range: {340, 10} ends exactly there and is
    // accepted, {341, 10} ends at 351 and is refused. A length of INT64_MAX after offset 10 would
    // overflow if simply added, and must be refused as well.
    PutLayoutFile(m_rStore, "dir/f", 100, 4, 350);
    for (const Case& c : cases) {
        // Calls pile up in the store, so they are dropped before each case; otherwise a case would
        // see the pieces of the ones before it.
        m_rStore.ClearCalls();
        std::vector<std::string> calls;
        EXPECT_EQ(Restore("bucket/dir/f", c.ranges), c.result);
        // The prefix with its trailing space is 18 characters long, so the name runs from index 18
        // to the next space, which cuts off the " 3 1" at the end.
        for (const std::string& call : CallsStartingWith(m_rStore, "RestoreRemoteFile "))
            calls.push_back(call.substr(18, call.find(' ', 18) - 18));
        // The size record first, whatever the ranges.
        std::vector<std::string> restored{"dir/f.SIZE"};
        restored.insert(restored.end(), c.restored.begin(), c.restored.end());
        EXPECT_EQ(calls, restored);
        // Nothing here is archived, so each object asked for counts as restored. This holds for
        // the refused cases too, where the count covers what was restored before the wrong range.
        EXPECT_EQ(m_llRestored, static_cast<long long>(restored.size()));
        if (!c.result) {
            EXPECT_EQ(m_oFile.GetLastErrorCode(), 44058u);
        }
    }
}

TEST_F(RestoreObjectsTest, RangeEndingPastTheEndOfTheFileIsRejected)
{
    // The last piece holds bytes 300 to 304 of the file, although PutLayoutFile stores 100 bytes
    // for it. The ranges below therefore test the limit from the size record, not the length of
    // the stored object.
    PutLayoutFile(m_rStore, "dir/f", 100, 4, 305);
    EXPECT_TRUE(Restore("bucket/dir/f", {{300, 5}})) << "the last bytes of the file";
    EXPECT_EQ(m_rStore.CountCalls("RestoreRemoteFile"), 2u) << "the size record and the last piece";
    m_rStore.ClearCalls();
    EXPECT_FALSE(Restore("bucket/dir/f", {{300, 6}}));
    EXPECT_EQ(m_oFile.GetLastErrorCode(), 44058u);
    // The message shows the offset and the exclusive end, 300 + 6 = 306, not the length.
    EXPECT_EQ(m_oFile.GetLastErrorString(), "RestoreFile() - wrong range [300-306] for the file -bucket/dir/f");
    EXPECT_TRUE(WasLogged(1, m_oFile.GetLastErrorString()));
    // The size record is restored before the ranges are checked, so even a refused request leaves
    // one restore call behind.
    EXPECT_EQ(m_rStore.CountCalls("RestoreRemoteFile"), 1u) << "the size record alone";
}

TEST_F(RestoreObjectsTest, ListOnlyNamesTheObjectsWithoutRestoring)
{
    struct Case {
        const char* what;
        bool archivedRecord;
        std::vector<DZRFRange> ranges;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"whole file", false, {},
         {"bucket/d/f.SIZE", "bucket/d/f.FOLDER/0", "bucket/d/f.FOLDER/1", "bucket/d/f.FOLDER/2"}},
        {"one range", false, {{150, 10}}, {"bucket/d/f.SIZE", "bucket/d/f.FOLDER/1"}},
        // An archived record gives no size, so the whole file is listed after the record.
        {"archived record", true, {{150, 10}},
         {"bucket/d/f.SIZE", "bucket/d/f.FOLDER/0", "bucket/d/f.FOLDER/1", "bucket/d/f.FOLDER/2"}},
    };
    for (const Case& c : cases) {
        // A new backend and store for each case, so that an archived record from one case does not
        // carry over into another.
        RestoreBackend file;
        PutLayoutFile(file.store(), "d/f", 100, 3, 250, c.archivedRecord);
        // The list starts with a name of its own because the listing must append. If it cleared
        // the list first, the erase below would remove a real name and the comparison would fail.
        std::vector<std::string> names{"kept"};
        long long a = 0;
        long long b = 0;
        long long r = 0;
        EXPECT_TRUE(file.RestoreFile("bucket/d/f", 1, 0, c.ranges, a, b, r, true, &names)) << c.what;
        names.erase(names.begin());
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(file.store().CountCalls("RestoreRemoteFile"), 0u) << c.what;
    }
}

TEST_F(RestoreObjectsTest, ArchivedSizeRecordIsRestoredWithTheWholeFile)
{
    // The archived record has no header in its metadata and its bytes cannot be read, so the range
    // {0, 10} cannot be matched to pieces and both pieces are restored.
    PutLayoutFile(m_rStore, "dir/f", 100, 2, 150, true);
    m_rStore.SetArchive("dir/f.FOLDER/0", InMemoryArchive::Archived);

    ASSERT_TRUE(Restore("bucket/dir/f", {{0, 10}}));
    EXPECT_EQ(CallsStartingWith(m_rStore, "RestoreRemoteFile"),
              (std::vector<std::string>{"RestoreRemoteFile dir/f.SIZE 3 1", "RestoreRemoteFile dir/f.FOLDER/0 3 1",
                                        "RestoreRemoteFile dir/f.FOLDER/1 3 1"}));
    // The record and piece 0 are archived and count as started; piece 1 is readable and counts as
    // restored.
    EXPECT_EQ(Counters(), (std::vector<long long>{2, 0, 1}));
}

TEST_F(RestoreObjectsTest, FailuresOfTheNameOrOfOneObject)
{
    // A file that does not exist.
    EXPECT_FALSE(Restore("bucket/missing"));
    EXPECT_TRUE(m_oFile.IsItemNotFound(m_oFile.GetLastErrorCode()));

    // A name outside the root folder: every operation refuses it.
    m_rStore.ClearCalls();
    std::vector<std::string> names;
    EXPECT_FALSE(Restore("other/dir/f"));
    EXPECT_EQ(m_oFile.GetLastErrorCode(), 44111u);
    EXPECT_FALSE(m_oFile.RestoreFolder("other/dir/", 1, 0, m_llStarted, m_llInProgress, m_llRestored));
    EXPECT_EQ(m_oFile.GetLastErrorCode(), 44111u);
    EXPECT_FALSE(m_oFile.ChangeStorgeClass("other/x", -1, 1, 0, m_llStarted, m_llInProgress, m_llRestored));
    EXPECT_FALSE(m_oFile.GetChangeStorageClassFiles("other/x", 2, 0, 0, names));
    // The root folder is "bucket", so names under "other" must be turned down before the store is
    // asked to restore anything.
    EXPECT_EQ(m_rStore.CountCalls("Restore"), 0u);

    // One sub-object fails: the others are still restored and counted.
    PutLayoutFile(m_rStore, "dir/f", 100, 3, 250);
    m_rStore.InjectFault(InMemoryFault::RestoreFails, "dir/f.FOLDER/1", 1, 44000);
    // Bytes 0 to 248 reach into all three pieces, so the failing one lies between two that
    // succeed.
    EXPECT_FALSE(Restore("bucket/dir/f", {{0, 249}}));
    // Four calls are the record and three pieces, the failing one included; the counters then show
    // three restored, because a failed object enters none of them.
    EXPECT_EQ(m_rStore.CountCalls("RestoreRemoteFile"), 4u);
    EXPECT_EQ(Counters(), (std::vector<long long>{0, 0, 3}));
    // The failed piece's code must survive the success of the other objects, or the caller would
    // get false with no reason for it.
    EXPECT_EQ(m_oFile.GetLastErrorCode(), 44000u);
    EXPECT_TRUE(WasLogged(1, "injected restore failure for dir/f.FOLDER/1"));
}

TEST_F(RestoreObjectsTest, GlacierVaultItemIsRestoredAsGiven)
{
    // With cloud type 53 the name has no root folder to strip and no size record to look for: the
    // store sees exactly one call, with the name unchanged.
    RestoreBackend vault(53);
    std::vector<std::string> names;
    vault.store().Put("vault-archive-1", "x");
    ASSERT_TRUE(vault.RestoreFile("vault-archive-1", 2, 0, {}, m_llStarted, m_llInProgress, m_llRestored, false,
                                  &names));
    EXPECT_EQ(names, std::vector<std::string>{"vault-archive-1"});
    EXPECT_EQ(vault.store().Calls(), std::vector<std::string>{"RestoreRemoteFile vault-archive-1 2 0"});
    EXPECT_EQ(m_llRestored, 1);
}

TEST_F(RestoreObjectsTest, FolderWithOrWithoutDelimiterAndContentFilter)
{
    m_rStore.Put("dir/CHUNK_META_DATA_1", "m");
    m_rStore.Put("dir/CHUNK_META_DATA_2.FOLDER/0", "m");
    m_rStore.Put("dir/data.bin", "d");
    m_rStore.Put("dir/_DIRECTORY_HOLDER_", "");
    // Archives the objects of the fixture's store, which only the filtered restore at the end
    // uses. The loop below copies the names into stores of its own, where they stay readable and
    // so count as restored.
    for (const std::string& name : m_rStore.Names())
        m_rStore.SetArchive(name, InMemoryArchive::Archived);

    // The three spellings, with a slash, with nothing and with a backslash at the end, must all
    // reach the store as folder "dir".
    for (const char* name : {"bucket/dir/", "bucket/dir", "bucket/dir\\"}) {
        RestoreBackend file;
        for (const std::string& object : m_rStore.Names())
            file.store().Put(object, "x");
        ASSERT_TRUE(file.RestoreFolder(name, 1, 0, m_llStarted, m_llInProgress, m_llRestored)) << name;
        EXPECT_EQ(CallsStartingWith(file.store(), "RestoreRemoteFolder"),
                  std::vector<std::string>{"RestoreRemoteFolder dir 0 restore"});
        EXPECT_EQ(m_llRestored, 3) << name;  // the folder holder is left out
    }

    std::vector<std::string> names;
    // The extra 1 is the content filter. It keeps the two CHUNK_META_DATA names, one a plain
    // object and one a sub-object, and both are archived, hence two started.
    ASSERT_TRUE(m_oFile.RestoreFolder("bucket/dir/", 1, 0, 1, m_llStarted, m_llInProgress, m_llRestored, false,
                                      &names));
    EXPECT_EQ(names,
              (std::vector<std::string>{"bucket/dir/CHUNK_META_DATA_1", "bucket/dir/CHUNK_META_DATA_2.FOLDER/0"}));
    EXPECT_EQ(Counters(), (std::vector<long long>{2, 0, 0}));
    EXPECT_TRUE(WasLogged(3, "RestoreFolder() - Restore folder bucket/dir/"));
}

TEST_F(RestoreObjectsTest, ChangeStorgeClassRestoresOnlyForClassMinusOne)
{
    m_rStore.Put("a", "x");
    // Class -1 turns the call into a restore, which passes on 4 and 2. The classes -2 and 5 below
    // go to the store as class changes, without those numbers.
    EXPECT_TRUE(m_oFile.ChangeStorgeClass("bucket/a", -1, 4, 2, m_llStarted, m_llInProgress, m_llRestored));
    EXPECT_TRUE(m_oFile.ChangeStorgeClass("bucket/a", -2, 4, 2, m_llStarted, m_llInProgress, m_llRestored));
    EXPECT_TRUE(m_oFile.ChangeStorgeClass("bucket/a", 5, 4, 2, m_llStarted, m_llInProgress, m_llRestored));
    EXPECT_TRUE(m_oFile.ChangeStorgeClass("bucket/a", 5, 4, 2, m_llStarted, m_llInProgress, m_llRestored));
    EXPECT_EQ(Counters(), (std::vector<long long>{0, 0, 1}));
    // The second change to class 5 is sent again: nothing compares it with the class asked for
    // before.
    EXPECT_EQ(m_rStore.Calls(),
              (std::vector<std::string>{"RestoreRemoteFile a 4 2", "ChangeStorageClassForRemoteFile a -2",
                                        "ChangeStorageClassForRemoteFile a 5", "ChangeStorageClassForRemoteFile a 5"}));
}

TEST_F(RestoreObjectsTest, ChangeStorageClassFilesOfAFileListsRecordThenSubObjectsPageByPage)
{
    PutLayoutFile(m_rStore, "dir/f", 10, 5, 45);
    // Five pieces in pages of two take three listings, of 2, 2 and 1 names. The code still asks
    // for 10000 each time, so it must go by the truncated flag and the marker, not by the number
    // of names it gets.
    m_oFile.m_iPageSize = 2;
    std::vector<std::string> names{"earlier"};
    ASSERT_TRUE(m_oFile.GetChangeStorageClassFiles("bucket/dir/f", 2, 0, 0, names));
    EXPECT_EQ(names, (std::vector<std::string>{"earlier", "bucket/dir/f.SIZE", "bucket/dir/f.FOLDER/0",
                                               "bucket/dir/f.FOLDER/1", "bucket/dir/f.FOLDER/2",
                                               "bucket/dir/f.FOLDER/3", "bucket/dir/f.FOLDER/4"}));
    EXPECT_EQ(m_oFile.AskedPageSizes(), (std::vector<unsigned long>{10000, 10000, 10000}));

    // A page that fails ends the selection; the names of earlier pages stay.
    RestoreBackend failing;
    PutLayoutFile(failing.store(), "dir/f", 10, 5, 45);
    failing.m_iPageSize = 2;
    // Index 1 is the second listing. By then the size record and the two pieces of the first page
    // have been added, which makes the three names expected.
    failing.m_iFailPage = 1;
    names.clear();
    EXPECT_FALSE(failing.GetChangeStorageClassFiles("bucket/dir/f", 2, 0, 0, names));
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(failing.GetLastErrorCode(), 44000u);
}

TEST_F(RestoreObjectsTest, ChangeStorageClassFilesOfNativeFilesAndFolders)
{
    m_rStore.Put("dir/native", "n");
    m_rStore.Put("dir/sub/CHUNK_META_DATA_7", "m");
    m_rStore.Put("dir/sub/other", "o");
    PutLayoutFile(m_rStore, "dir/f", 10, 1, 5);

    std::vector<std::string> names;
    ASSERT_TRUE(m_oFile.GetChangeStorageClassFiles("bucket/dir/native", 2, 0, 0, names));
    EXPECT_EQ(names, std::vector<std::string>{"bucket/dir/native"});
    // A native file is found without a listing, so no page was asked for.
    EXPECT_TRUE(m_oFile.AskedPageSizes().empty());

    names.clear();
    ASSERT_TRUE(m_oFile.GetChangeStorageClassFiles("bucket/dir/", 2, 0, 0, names));
    // A folder is listed flat and in name order, so "f.FOLDER/0" comes before "f.SIZE"; the record
    // goes first only when the file itself is named.
    EXPECT_EQ(names, (std::vector<std::string>{"bucket/dir/f.FOLDER/0", "bucket/dir/f.SIZE", "bucket/dir/native",
                                               "bucket/dir/sub/CHUNK_META_DATA_7", "bucket/dir/sub/other"}));

    names.clear();
    ASSERT_TRUE(m_oFile.GetChangeStorageClassFiles("bucket/dir/", 2, 0, 1, names));
    EXPECT_EQ(names, std::vector<std::string>{"bucket/dir/sub/CHUNK_META_DATA_7"});
    EXPECT_TRUE(WasLogged(3, "GetChangeStorageClassFiles() - skip bucket/dir/native"));

    // A missing file is not found; a record that cannot be described fails with its error.
    names.clear();
    EXPECT_FALSE(m_oFile.GetChangeStorageClassFiles("bucket/dir/none", 2, 0, 0, names));
    EXPECT_TRUE(m_oFile.IsItemNotFound(m_oFile.GetLastErrorCode()));
    // The record exists but asking for its information fails. This must not be taken for a missing
    // record, which would make the file look native.
    m_rStore.InjectFault(InMemoryFault::InfoFails, "dir/f.SIZE", 1, 44000);
    EXPECT_FALSE(m_oFile.GetChangeStorageClassFiles("bucket/dir/f", 2, 0, 0, names));
    EXPECT_EQ(m_oFile.GetLastErrorCode(), 44000u);
    EXPECT_TRUE(names.empty());
}

TEST_F(RestoreObjectsTest, CheckStorageClassFileSkipsByClassSettingAndFilter)
{
    // The class decides which rule applies: MEDIA_LABEL_1 is skipped for class -1 with the setting
    // on, but kept for class 0. The filter is a separate rule, and an unknown positive one such as
    // 7 skips data.bin while -4 lets it through.
    struct Case {
        const char* name;
        int storageClass;
        int filter;
        int skipChunkMap;
        bool skip;
    };
    const Case cases[] = {
        {"r/dir/_DIRECTORY_HOLDER_", -1, 0, 0, true},
        {"r/dir/_DIRECTORY_HOLDER_", 0, 0, 0, false},
        {"r/x/MEDIA_LABEL_1", -1, 0, 1, true},
        {"r/x/MEDIA_LABEL_1.FOLDER/0", -1, 0, 1, true},
        {"r/x/MEDIA_LABEL_1", -1, 0, 0, false},
        {"r/x/MEDIA_LABEL_1", 0, 0, 1, false},
        {"r/x/a.dzsivolume", -1, 0, 1, false},
        {"r/x/.dzsivolume.cfg", -1, 0, 1, true},
        {"r/x/CHUNKMAP_TRAILER_3.FOLDER/2", -2, 0, 1, true},
        {"r/CHUNK_META_DATA_5", 0, 1, 0, false},
        {"r/CHUNK_META_DATA_5.FOLDER/3", 0, 1, 0, false},
        {"r/data.bin", 0, 1, 0, true},
        // A marker in the path counts only for sub-objects.
        {"r/CHUNK_META_DATA_5/plain", 0, 1, 0, true},
        {"r/SFILE_CONTAINER_001", 0, 2, 0, false},
        {"r/SFILE_CONTAINER_001.FOLDER/9", 0, 2, 0, false},
        {"r/CHUNK_META_DATA_5", 0, 2, 0, true},
        {"r/SFILE_CONTAINER_001", 0, 3, 0, true},
        {"r/data.bin", 0, 3, 0, true},
        {"r/data.bin", 0, 7, 0, true},
        {"r/data.bin", 0, -4, 0, false},
    };
    for (const Case& c : cases) {
        // The setting is a static shared by the whole process, so it is set inside the loop body,
        // for one case at a time.
        ScopedSetting<int32_t> skipChunkMap(DZBaseRemoteFile::m_giSkipChunkMapTrailer, c.skipChunkMap);
        DZRFInfo info;
        info.m_sName = c.name;
        // Starts as the opposite of what is expected, so a check that never writes its answer
        // fails the case.
        bool skip = !c.skip;
        // The return value is true for skipped and kept files alike; the decision is only in skip.
        EXPECT_TRUE(m_oFile.CheckStorageClassFile(info, c.storageClass, 0, c.filter, skip));
        EXPECT_EQ(skip, c.skip) << c.name << " class " << c.storageClass << " filter " << c.filter;
    }
}

}  // namespace
}  // namespace dzrf_test
