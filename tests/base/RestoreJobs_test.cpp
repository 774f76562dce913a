// Restore and storage-class jobs over list files, over the in-memory store and the local disk.

#include "EngineFixture.h"
#include "RestoreSupport.h"
#include "base/CRemoteFileSet.h"
#include "base/DZBaseRemoteFileRestoreJobs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dzrf_test {
namespace {

// The fixture runs each job against a fresh in-memory backend and a work folder that holds its
// list files. A test writes an input list, hands it to a job with four output lists, and then
// checks the return value, the total, the names in each output, its count, and often the log or
// last error. List lines carry the root folder ("bucket/a") while the store is filled without it
// ("a"). Tests that need real folders make a local disk instance of their own and still keep the
// lists in the work folder.
class RestoreJobsTest : public EngineTest {
protected:
    // Members are initialised in declaration order, so the backend has to stand before the
    // reference bound to its store.
    RestoreBackend m_oFile;
    InMemoryStore& m_rStore = m_oFile.store();

    // Only the path is set and no file is made, so a test can also use the result as a list that
    // does not exist.
    DZRFListFileInfo List(const std::string& name)
    {
        DZRFListFileInfo list;
        list.m_sFileName = m_oWork.file(name);
        return list;
    }
    // The content is written as given, so each test decides on line ends, blank lines and whether
    // the last line has a newline.
    DZRFListFileInfo Input(const std::string& name, const std::string& content)
    {
        WriteWholeFile(m_oWork.file(name), content);
        return List(name);
    }
    // The lines of a list file, sorted (tasks finish in any order); empty when it does not exist.
    static std::vector<std::string> Lines(const DZRFListFileInfo& list)
    {
        // Splits at LF only and drops nothing: a CR, an empty line or a repeated name in an output
        // stays visible to the comparison. A last line without a newline still counts as a line.
        std::vector<std::string> lines;
        std::ifstream file(list.GetFileName());
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    static bool Exists(const DZRFListFileInfo& list) { return std::filesystem::exists(list.GetFileName()); }
    // Lines() gives an empty vector for an empty file and for a missing one alike; this tells them
    // apart. The type is tested first because file_size throws for a path that does not exist.
    static bool ReadsEmpty(const DZRFListFileInfo& list)
    {
        const std::string& path = list.GetFileName();
        return std::filesystem::is_regular_file(path) && std::filesystem::file_size(path) == 0;
    }

    // The four outputs of a change job.
    struct Outputs {
        // In a change job, first takes the names whose class was changed, second those held up in
        // the archive, third those already in the wanted class. In a restore job they are restores
        // started, restores in progress and objects already readable. Names that could not be
        // handled go to failed.
        DZRFListFileInfo first, second, third, failed;
    };
    // The file names are fixed, so two sets made in one test point at the same four files, and a
    // later job replaces what an earlier one left there. Only the counts in the structs are
    // separate.
    Outputs MakeOutputs()
    {
        return Outputs{List("first"), List("second"), List("third"), List("failed")};
    }
};

// The count and the names follow different rules. CheckCount counts line feeds, so "a\nb" gives 1
// and "a\n\nb\n\n" gives 4, while GetContent returns two names for both. Code that needs the
// number of names cannot take it from CheckCount.
TEST_F(RestoreJobsTest, ListFileCountsLinesAndReadsNonEmptyNames)
{
    struct Case {
        const char* content;
        int64_t count;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a\nb\n", 2, {"a", "b"}},
        {"a\nb", 1, {"a", "b"}},
        {"a\n\nb\n\n", 4, {"a", "b"}},
        {"a\na\n", 2, {"a", "a"}},
        {"one name\n", 1, {"one name"}},
        {"", 0, {}},
        // Written on Windows: the CR before the line end is no part of a name.
        {"a\r\nb c\r\n", 2, {"a", "b c"}},
        {"a\r", 0, {"a"}},
        // A line of blanks names nothing; blanks around a name stay.
        {"  \n\t \r\n x \n", 3, {" x "}},
    };
    for (const Case& c : cases) {
        DZRFListFileInfo list = Input("list", c.content);
        // Starts with a leftover entry to show that GetContent replaces the vector instead of
        // appending to it.
        std::vector<std::string> names{"stale"};
        EXPECT_EQ(list.CheckCount(), c.count) << c.content;
        // CheckCount also stores its result in the list, so the member and the return value must
        // agree.
        EXPECT_EQ(list.m_llCount, c.count);
        ASSERT_TRUE(list.GetContent(names));
        EXPECT_EQ(names, c.names) << c.content;
    }

    DZRFListFileInfo list = List("written");
    ASSERT_TRUE(list.SetContent({"x", "y z"}));
    EXPECT_EQ(ReadWholeFile(list.GetFileName()), "x\ny z\n");
    EXPECT_EQ(list.m_llCount, 2);
    // Writing no names still creates or truncates the file and sets the count to 0. Later steps
    // rely on this, because a missing list is an error and an empty one is not.
    ASSERT_TRUE(list.SetContent({}));
    EXPECT_TRUE(Exists(list));
    EXPECT_EQ(list.m_llCount, 0);

    // A count above 0 leaves the file in place; setting 0 empties it, as the size check after
    // SetCount(0) shows.
    list.SetCount(5);
    EXPECT_TRUE(Exists(list));
    // A list of no names is an empty file, which the next step reads as such.
    ASSERT_TRUE(list.SetContent({"x"}));
    list.SetCount(0);
    EXPECT_TRUE(ReadsEmpty(list));
    // Reading an empty list succeeds and clears the vector, whereas reading the absent list
    // further down returns false.
    std::vector<std::string> names{"old"};
    EXPECT_TRUE(list.GetContent(names));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(list.CheckCount(), 0);
    // Nor does it make a file that is not there.
    DZRFListFileInfo absent = List("absent");
    absent.SetCount(0);
    EXPECT_FALSE(Exists(absent));
    EXPECT_FALSE(absent.GetContent(names));

    DZRFListFileInfo nowhere = List("no/such/folder/list");
    // The preset 3 is neither 0 nor the 1 that a successful write would give, so a count changed
    // by the failed write would show.
    nowhere.m_llCount = 3;
    EXPECT_FALSE(nowhere.SetContent({"a"}));
    EXPECT_EQ(nowhere.m_llCount, 3);

    // A device that refuses every write: the list is not written.
    if (std::filesystem::exists("/dev/full")) {
        // Unlike the missing folder above, this path can be opened and fails only when data is
        // written. SetContent therefore has to notice an error that comes after the open, and must
        // leave the count alone then too.
        DZRFListFileInfo full;
        full.m_sFileName = "/dev/full";
        full.m_llCount = 3;
        EXPECT_FALSE(full.SetContent({"a"}));
        EXPECT_EQ(full.m_llCount, 3);
    }
}

TEST_F(RestoreJobsTest, ChangeJobSortsEveryLineByOutcome)
{
    // Each object ends in a different place: "a" is already in class 3, "b" is archived, "c" can
    // be changed, "d" is still being restored. "e" is never put, so its line must fail.
    for (const char* name : {"a", "b", "c", "d"})
        m_rStore.Put(name, "x");
    m_rStore.SetStorageClass("a", 3);
    m_rStore.SetArchive("b", InMemoryArchive::Archived);
    m_rStore.SetArchive("d", InMemoryArchive::Restoring);
    // A blank line, a repeated name and no final newline; "e" does not exist.
    const DZRFListFileInfo input = Input("full", "bucket/a\n\nbucket/b\nbucket/c\nbucket/c\nbucket/d\nbucket/e");
    Outputs out = MakeOutputs();
    // The old line must be gone afterwards, which shows that the job replaces its outputs and does
    // not append to them.
    WriteWholeFile(out.failed.GetFileName(), "left from an earlier job\n");

    long long total = -1;
    // One failed item makes the whole job return false, yet the other items are still handled and
    // listed.
    EXPECT_FALSE(m_oFile.ChangeStorageClassWithFullList(input, 3, 1, 0, total, out.first, out.second, out.third,
                                                        out.failed));
    // The lines a, b, c, c, d and e give 6: the blank line is left out, the repeat is counted and
    // the unterminated last line is included. Counting line feeds would also give 6 here; the job
    // over an input of blank lines only, which expects 0, tells the two apart.
    EXPECT_EQ(total, 6);
    // The repeated name is changed once and then found in its class.
    EXPECT_EQ(Lines(out.first), std::vector<std::string>{"bucket/c"});
    EXPECT_EQ(Lines(out.second), (std::vector<std::string>{"bucket/b", "bucket/d"}));
    EXPECT_EQ(Lines(out.third), (std::vector<std::string>{"bucket/a", "bucket/c"}));
    EXPECT_EQ(Lines(out.failed), std::vector<std::string>{"bucket/e"});
    // The counts match the lines in each file and add up to the total: 1 + 2 + 2 + 1 = 6.
    EXPECT_EQ(std::vector<int64_t>({out.first.m_llCount, out.second.m_llCount, out.third.m_llCount,
                                    out.failed.m_llCount}),
              (std::vector<int64_t>{1, 2, 2, 1}));
    EXPECT_TRUE(WasLogged(1, "bucket/c processed."));
    EXPECT_TRUE(WasLoggedContaining("Failed to recall the cloud item bucket/e, error: "));
    EXPECT_TRUE(WasLogged(1, "HandleChangeStorgeClassForFileThread() - failed for bucket/e"));
}

TEST_F(RestoreJobsTest, RestoreJobSortsStartedInProgressAndDone)
{
    for (int days : {0, -5}) {
        // A new store for each pass keeps the call counts apart. Both passes expect the same call
        // text, so with a shared store the second would find 2 calls instead of 1.
        RestoreBackend file;
        for (const char* name : {"x", "y", "z"})
            file.store().Put(name, "x");
        file.store().SetArchive("x", InMemoryArchive::Archived);
        file.store().SetArchive("y", InMemoryArchive::Restoring);
        const DZRFListFileInfo input = Input("full", "bucket/x\nbucket/y\nbucket/z\n");
        Outputs out = MakeOutputs();
        long long total = 0;
        ASSERT_TRUE(file.RestoreFilesWithFullList(input, days, 2, total, out.first, out.second, out.third, out.failed));
        EXPECT_EQ(total, 3);
        EXPECT_EQ(Lines(out.first), std::vector<std::string>{"bucket/x"});
        EXPECT_EQ(Lines(out.second), std::vector<std::string>{"bucket/y"});
        EXPECT_EQ(Lines(out.third), std::vector<std::string>{"bucket/z"});
        EXPECT_TRUE(ReadsEmpty(out.failed));
        // The call shows how the arguments arrive: the name without its root folder, 7 in place of
        // 0 or -5 days, and the tier 2 unchanged.
        EXPECT_EQ(out.failed.m_llCount, 0);
        // Days of 0 or less become a week.
        EXPECT_EQ(file.store().CountCalls("RestoreRemoteFile x 7 2"), 1u);
    }
}

TEST_F(RestoreJobsTest, JobWhereEveryItemFailsListsThemAll)
{
    // Neither object was put into the store, so both items fail and no name is left for the other
    // three outputs.
    const DZRFListFileInfo input = Input("full", "bucket/p\nbucket/q\n");
    Outputs out = MakeOutputs();
    // These hold an old line so that the check below proves they were emptied, not merely left
    // unused.
    for (DZRFListFileInfo* list : {&out.first, &out.second, &out.third})
        WriteWholeFile(list->GetFileName(), "old\n");
    long long total = 0;
    EXPECT_FALSE(m_oFile.RestoreFilesWithFullList(input, 1, 0, total, out.first, out.second, out.third, out.failed));
    for (const DZRFListFileInfo* list : {&out.first, &out.second, &out.third}) {
        EXPECT_TRUE(ReadsEmpty(*list));
        EXPECT_EQ(list->m_llCount, 0);
    }
    EXPECT_EQ(Lines(out.failed), (std::vector<std::string>{"bucket/p", "bucket/q"}));
    EXPECT_EQ(out.failed.m_llCount, 2);
}

// A backend whose class change of "n" succeeds without saying what happened.
class SilentBackend : public RestoreBackend {
public:
    // The name arrives here without its root folder, so the line "bucket/n" is matched as "n". For
    // that name the call skips RestoreBackend and goes to the base class, which reports success
    // and leaves the three counters as they were; the job then files the name under third.
    bool ChangeStorageClassForRemoteFile(const std::string& name, int storageClass, int days, int tier,
                                         long long& first, long long& second, long long& third) override
    {
        if (name == "n")
            return DZBaseRemoteFile::ChangeStorageClassForRemoteFile(name, storageClass, days, tier, first, second,
                                                                     third);
        return RestoreBackend::ChangeStorageClassForRemoteFile(name, storageClass, days, tier, first, second, third);
    }
};

TEST_F(RestoreJobsTest, ThrowingItemsFailAndSilentSuccessCountsAsAlreadyDone)
{
    SilentBackend file;
    for (const char* name : {"t", "n", "ok"})
        file.store().Put(name, "x");
    file.store().InjectFault(InMemoryFault::ClassThrows, "t", -1);
    const DZRFListFileInfo input = Input("full", "bucket/t\nbucket/n\nbucket/ok\n");
    Outputs out = MakeOutputs();
    long long total = 0;
    // The exception for "t" must stay within its own item: "ok" is still changed, "n" is still
    // sorted, and only "t" is listed as failed.
    EXPECT_FALSE(file.ChangeStorageClassWithFullList(input, 3, 1, 0, total, out.first, out.second, out.third,
                                                     out.failed));
    EXPECT_EQ(Lines(out.first), std::vector<std::string>{"bucket/ok"});
    EXPECT_EQ(Lines(out.third), std::vector<std::string>{"bucket/n"});
    EXPECT_EQ(out.third.m_llCount, 1);
    EXPECT_EQ(Lines(out.failed), std::vector<std::string>{"bucket/t"});
    EXPECT_EQ(out.failed.m_llCount, 1);
    EXPECT_TRUE(WasLogged(-1, "Failed to call HandleChangeStorgeClassForFileThread() for bucket/t"));
    // The failure of an item is also left on the object the job was called on, so a caller can
    // read it there without the log.
    EXPECT_EQ(file.GetLastErrorCode(), 103u);

    // The same for a restore job.
    file.store().InjectFault(InMemoryFault::RestoreThrows, "ok", -1);
    // This job writes to the same outputs as the one before. "bucket/ok" stood in first after the
    // class change, so finding first empty below shows that it was replaced.
    const DZRFListFileInfo restoreInput = Input("restore", "bucket/ok\n");
    EXPECT_FALSE(
        file.RestoreFilesWithFullList(restoreInput, 1, 0, total, out.first, out.second, out.third, out.failed));
    EXPECT_EQ(Lines(out.failed), std::vector<std::string>{"bucket/ok"});
    EXPECT_TRUE(ReadsEmpty(out.first));
    EXPECT_NE(file.GetLastErrorText().find("injected exception while restoring ok"), std::string::npos);
}

TEST_F(RestoreJobsTest, AnInstanceWhoseRestoreThrewIsNotLentOutAgain)
{
    // Declared before the instance set, so the counter still exists if the set has to delete an
    // instance when it goes out of scope.
    std::atomic<int> deleted{0};
    struct CountedBackend : RestoreBackend {
        explicit CountedBackend(std::atomic<int>* deleted) : m_pDeleted(deleted) {}
        ~CountedBackend() override { ++*m_pDeleted; }
        std::atomic<int>* m_pDeleted;
    };
    CRemoteFileSet instances(nullptr);  // no template: only the instance put in is lent
    auto* instance = new CountedBackend(&deleted);
    instance->store().Put("a", "x");
    instance->store().InjectFault(InMemoryFault::RestoreThrows, "", -1);
    instances.PushCRemoteFile(instance);

    DzSafeFlags failed(0);
    // The record carries what a pool task would get: the name, the set to borrow an instance from
    // and the counter for failures. The handler is called directly on this thread, so its results
    // can be checked as soon as it returns.
    auto* record = new RestoreParameters;
    record->m_sName = "bucket/a";
    record->m_pInstanceSet = &instances;
    record->m_pFailed = &failed;
    HandleRestoreThread(record);
    EXPECT_EQ(static_cast<int>(failed), 1);
    // Checked while the set is still alive, so the deletion comes from the handling of the throw
    // and not from the end of the set. An instance put back would leave the count at 0 here.
    EXPECT_EQ(deleted.load(), 1) << "its state after the throw is unknown";
    // With no template to make another from, the set has nothing left to lend, which confirms that
    // the instance was not returned to it.
    EXPECT_EQ(instances.PopCRemoteFile(), nullptr);
}

TEST_F(RestoreJobsTest, MissingInputTouchesNoOutput)
{
    // The outputs get a line and a count of 9, and the total starts at 42, so any write before the
    // input has been opened would show. An input that cannot be read must not cost the caller the
    // results of an earlier job.
    Outputs out = MakeOutputs();
    for (DZRFListFileInfo* list : {&out.first, &out.second, &out.third, &out.failed}) {
        WriteWholeFile(list->GetFileName(), "keep\n");
        list->m_llCount = 9;
    }
    const DZRFListFileInfo missing = List("missing");
    long long total = 42;
    EXPECT_FALSE(m_oFile.ChangeStorageClassWithFullList(missing, 3, 1, 0, total, out.first, out.second, out.third,
                                                        out.failed));
    EXPECT_EQ(m_oFile.GetLastErrorCode(), 976u);
    EXPECT_EQ(m_oFile.GetLastErrorString(),
              "DZBaseRemoteFile::ChangeStorageClassWithFullList - failed to open list file " + missing.GetFileName());
    EXPECT_TRUE(WasLogged(-1, m_oFile.GetLastErrorString()));
    EXPECT_EQ(total, 42);

    // The two expansion jobs take a file name instead of a list struct, but keep the same rule:
    // fail with a text that names the operation and the path, before any output is touched.
    EXPECT_FALSE(m_oFile.GetChangeStorageClassFileList(missing.GetFileName(), 3, 0, 0, out.first, out.failed));
    EXPECT_EQ(m_oFile.GetLastErrorCode(), 1005u);
    EXPECT_EQ(m_oFile.GetLastErrorString(),
              "DZBaseRemoteFile::GetChangeStorageClassFileList - failed to open list file " + missing.GetFileName());
    EXPECT_FALSE(m_oFile.GetRestoreFullFileList(missing.GetFileName(), 0, out.first, out.failed));
    EXPECT_EQ(m_oFile.GetLastErrorString(),
              "DZBaseRemoteFile::GetRestoreFullFileList - failed to open list file " + missing.GetFileName());

    for (const DZRFListFileInfo* list : {&out.first, &out.second, &out.third, &out.failed}) {
        EXPECT_EQ(ReadWholeFile(list->GetFileName()), "keep\n");
        EXPECT_EQ(list->m_llCount, 9);
    }
}

TEST_F(RestoreJobsTest, EmptyInputLeavesEveryOutputEmpty)
{
    // The file has two lines but no names. Unlike a missing input this is a success: the total
    // becomes 0 and the old lines and counts of 9 are cleared.
    const DZRFListFileInfo input = Input("full", "\n\n");
    Outputs out = MakeOutputs();
    for (DZRFListFileInfo* list : {&out.first, &out.second, &out.third, &out.failed}) {
        WriteWholeFile(list->GetFileName(), "old\n");
        list->m_llCount = 9;
    }
    long long total = 5;
    EXPECT_TRUE(m_oFile.ChangeStorageClassWithFullList(input, 3, 1, 0, total, out.first, out.second, out.third,
                                                       out.failed));
    EXPECT_EQ(total, 0);
    for (const DZRFListFileInfo* list : {&out.first, &out.second, &out.third, &out.failed}) {
        EXPECT_TRUE(ReadsEmpty(*list));
        EXPECT_EQ(list->m_llCount, 0);
    }

    EXPECT_TRUE(m_oFile.GetChangeStorageClassFileList(input.GetFileName(), 3, 0, 0, out.first, out.failed));
    EXPECT_TRUE(ReadsEmpty(out.first));
    EXPECT_TRUE(ReadsEmpty(out.failed));
    EXPECT_TRUE(m_oFile.GetRestoreFullFileList(input.GetFileName(), 0, out.first, out.failed));
    EXPECT_TRUE(ReadsEmpty(out.first));

    // The next step takes the empty list that one left as a list of no names.
    Outputs next = MakeOutputs();
    // Both sets name the same files, so the input here is also the file that next.first points at.
    EXPECT_TRUE(m_oFile.RestoreFilesWithFullList(out.first, 1, 0, total, next.first, next.second, next.third,
                                                 next.failed))
        << m_oFile.GetLastErrorText();
    EXPECT_EQ(total, 0);
}

TEST_F(RestoreJobsTest, OutputThatCannotBeWrittenFailsTheJob)
{
    m_rStore.Put("a", "x");
    const DZRFListFileInfo input = Input("full", "bucket/a\n");
    Outputs out = MakeOutputs();
    // The class change of "a" itself can succeed; only the list that should record it has no
    // folder to be written to.
    out.first = List("no/such/folder/first");
    long long total = 0;
    EXPECT_FALSE(m_oFile.ChangeStorageClassWithFullList(input, 3, 1, 0, total, out.first, out.second, out.third,
                                                        out.failed));
    EXPECT_EQ(m_oFile.GetLastErrorCode(), 44112u);
    // The count tells how many items had this outcome, even though the file could not be written.
    // The failed list stays empty, because no item failed; the caller learns of the problem from
    // the return value and the error code.
    EXPECT_EQ(out.first.m_llCount, 1);
    EXPECT_TRUE(ReadsEmpty(out.failed));
}

TEST_F(RestoreJobsTest, ClassListJobExpandsEachLineOnce)
{
    PutLayoutFile(m_rStore, "dir/f", 10, 1, 5);
    m_rStore.Put("n", "x");
    m_rStore.Put("old", "x");
    // "old" exists as well, so a job that cut the line at the blank would find a real object and
    // go wrong without an error. The call count for "old.SIZE" below catches that.
    m_rStore.Put("old report", "x");
    // One name a line, blanks and all; a repeated name is skipped, an empty line names nothing.
    const DZRFListFileInfo input =
        Input("names", "bucket/dir/f\nbucket/n\nbucket/n\n\nbucket/old report\n\tbucket/missing");
    DZRFListFileInfo full = List("full");
    DZRFListFileInfo failed = List("failed");
    // Six lines give four objects and one failure: "dir/f" expands to two objects, "n" counts
    // once, the empty line is skipped, "old report" gives one, and the last line fails with its
    // leading tab kept as part of the name.
    EXPECT_FALSE(m_oFile.GetChangeStorageClassFileList(input.GetFileName(), 3, 0, 0, full, failed));
    EXPECT_EQ(Lines(full), (std::vector<std::string>{"bucket/dir/f.FOLDER/0", "bucket/dir/f.SIZE", "bucket/n",
                                                     "bucket/old report"}));
    EXPECT_EQ(Lines(failed), (std::vector<std::string>{"\tbucket/missing"}));
    EXPECT_EQ(full.m_llCount, 4);
    EXPECT_EQ(failed.m_llCount, 1);
    // A repeated name is dropped before the store is asked, so "n" is looked up once although it
    // stands in the list twice.
    EXPECT_EQ(m_rStore.CountCalls("GetRemoteFileInfo n.SIZE"), 1u);
    EXPECT_EQ(m_rStore.CountCalls("GetRemoteFileInfo old.SIZE"), 0u);
    EXPECT_TRUE(WasLoggedContaining("Failed to get the object list for the cloud item \tbucket/missing, error: "));
}

// Gathering the objects of one name throws for the name "bucket/t".
class ThrowingGatherBackend : public RestoreBackend {
public:
    // Here the name still has its root folder, "bucket/t", unlike in the class change override
    // above, which is given the bare "n".
    bool GetChangeStorageClassFiles(const std::string& name, int storageClass, int option, int contentFilter,
                                    std::vector<std::string>& names) override
    {
        if (name == "bucket/t")
            throw std::runtime_error("injected exception while gathering");
        return RestoreBackend::GetChangeStorageClassFiles(name, storageClass, option, contentFilter, names);
    }
};

TEST_F(RestoreJobsTest, ClassListJobCountsAThrowingItemAsFailed)
{
    ThrowingGatherBackend file;
    file.store().Put("a", "x");
    const DZRFListFileInfo input = Input("names", "bucket/t\nbucket/a\n");
    DZRFListFileInfo full = List("full");
    DZRFListFileInfo failed = List("failed");
    // The throwing line comes first, so finding "bucket/a" in the full list shows that the job
    // went on after the exception.
    EXPECT_FALSE(file.GetChangeStorageClassFileList(input.GetFileName(), 3, 0, 0, full, failed));
    EXPECT_EQ(Lines(full), std::vector<std::string>{"bucket/a"});
    EXPECT_EQ(Lines(failed), std::vector<std::string>{"bucket/t"});
    EXPECT_EQ(failed.m_llCount, 1);
    EXPECT_TRUE(WasLoggedContaining("bucket/t"));
}

TEST_F(RestoreJobsTest, ClassListJobOfAGlacierVaultTakesItemsAsGiven)
{
    RestoreBackend vault(53);
    const DZRFListFileInfo input = Input("names", "v1\nv2\nv1\n");
    DZRFListFileInfo full = List("full");
    DZRFListFileInfo failed = List("failed");
    // The names are copied to the full list with repeats removed, and the store gets no call at
    // all. A name that does not exist would therefore not be noticed at this step.
    ASSERT_TRUE(vault.GetChangeStorageClassFileList(input.GetFileName(), 3, 0, 0, full, failed));
    EXPECT_EQ(Lines(full), (std::vector<std::string>{"v1", "v2"}));
    EXPECT_TRUE(vault.store().Calls().empty());
    EXPECT_FALSE(WasLoggedContaining("processed."));
}

TEST_F(RestoreJobsTest, RestoreExpansionWithoutInstancesFailsEveryItem)
{
    // The in-memory store has no factory entry, so no instance can be made for the tasks.
    m_rStore.Put("a", "x");
    const DZRFListFileInfo input = Input("names", "bucket/a\nbucket/dir/\n");
    DZRFListFileInfo full = List("full");
    DZRFListFileInfo failed = List("failed");
    // Both lines fail, even "bucket/a", which does exist. The class list job works on this same
    // kind of backend, so it is the restore expansion that depends on further instances.
    EXPECT_FALSE(m_oFile.GetRestoreFullFileList(input.GetFileName(), 0, full, failed));
    // The folder is reported without its trailing slash, so a failed line need not match the input
    // byte for byte.
    EXPECT_EQ(Lines(failed), (std::vector<std::string>{"bucket/a", "bucket/dir"}));
    EXPECT_EQ(full.m_llCount, 0);
}

TEST_F(RestoreJobsTest, RestoreExpansionOnTheLocalDisk)
{
    TempDir disk;
    for (const char* path : {"R/dir/a", "R/dir/sub/CHUNK_META_DATA_1", "R/dir/sub/b", "R/top"}) {
        std::filesystem::create_directories(std::filesystem::path(disk.file(path)).parent_path());
        WriteWholeFile(disk.file(path), "bytes");
    }
    std::unique_ptr<DZBaseRemoteFile> local(DZBaseRemoteFile::GetRemoteFileInstance(63, disk.path() + "//acct", "pw",
                                                                                   "R", 1, 1));
    ASSERT_TRUE(local);
    struct Case {
        const char* names;
        int filter;
        std::vector<std::string> full;
        std::vector<std::string> failed;
    };
    // The expected names stand in byte order, as Lines() sorts them: "CHUNK_META_DATA_1" comes
    // before "b" because capitals sort first. With filter 0 a folder gives all objects below it,
    // at any depth; with filter 1 only the chunk metadata file of this tree remains. A doubled
    // trailing slash still names the folder.
    const Case cases[] = {
        {"R/top\nR/dir/\nR/top", 0, {"R/dir/a", "R/dir/sub/CHUNK_META_DATA_1", "R/dir/sub/b", "R/top"}, {}},
        {"R/dir//", 1, {"R/dir/sub/CHUNK_META_DATA_1"}, {}},
        {"R/missing\nR/top", 0, {"R/top"}, {"R/missing"}},
    };
    for (const Case& c : cases) {
        const DZRFListFileInfo input = Input("names", c.names);
        DZRFListFileInfo full = List("full");
        DZRFListFileInfo failed = List("failed");
        // The job returns true exactly when the case expects no failed names. A missing name does
        // not keep "R/top" out of the full list.
        EXPECT_EQ(local->GetRestoreFullFileList(input.GetFileName(), c.filter, full, failed), c.failed.empty())
            << c.names;
        EXPECT_EQ(Lines(full), c.full) << c.names;
        EXPECT_EQ(Lines(failed), c.failed) << c.names;
    }

    // The disk keeps nothing in an archive: restoring the full list finds every object readable.
    const DZRFListFileInfo input = Input("names", "R/top\nR/dir/");
    DZRFListFileInfo full = List("full");
    DZRFListFileInfo failed = List("failed");
    ASSERT_TRUE(local->GetRestoreFullFileList(input.GetFileName(), 0, full, failed));
    Outputs out = MakeOutputs();
    long long total = 0;
    // The output of the expansion goes straight in as the input of the restore, which is how the
    // two steps are meant to be chained.
    EXPECT_TRUE(local->RestoreFilesWithFullList(full, 1, 0, total, out.first, out.second, out.third, out.failed));
    EXPECT_EQ(Lines(out.third), Lines(full));
    EXPECT_EQ(out.third.m_llCount, 4);
    EXPECT_TRUE(ReadsEmpty(out.failed));
}

// Every job reads a list written on Windows (CR LF line ends) and one with lines of blanks as the
// same names, one a line, inner blanks and all.
TEST_F(RestoreJobsTest, EveryJobReadsCarriageReturnsAndBlankLinesAsNoPartOfAName)
{
    TempDir disk;
    for (const char* path : {"R/a", "R/b c", "R/dir/x"}) {
        std::filesystem::create_directories(std::filesystem::path(disk.file(path)).parent_path());
        WriteWholeFile(disk.file(path), "bytes");
    }
    std::unique_ptr<DZBaseRemoteFile> local(
        DZBaseRemoteFile::GetRemoteFileInstance(63, disk.path() + "//acct", "pw", "R", 1, 1));
    ASSERT_TRUE(local);
    // Seven lines hold four names: three are blank in different ways and "R/a" comes twice. The
    // folder expands to its one file, which leaves three objects. A CR kept on a name would make
    // it a file that does not exist.
    const std::string names = "R/a\r\n \t \r\nR/b c\r\n\r\nR/dir/\r\nR/a\r\n   \n";
    const std::vector<std::string> objects = {"R/a", "R/b c", "R/dir/x"};

    const DZRFListFileInfo input = Input("names", names);
    DZRFListFileInfo full = List("full");
    DZRFListFileInfo failed = List("failed");
    ASSERT_TRUE(local->GetRestoreFullFileList(input.GetFileName(), 0, full, failed)) << local->GetLastErrorText();
    EXPECT_EQ(Lines(full), objects);
    EXPECT_TRUE(ReadsEmpty(failed));
    ASSERT_TRUE(local->GetChangeStorageClassFileList(input.GetFileName(), 3, 0, 0, full, failed))
        << local->GetLastErrorText();
    EXPECT_EQ(Lines(full), objects);
    EXPECT_TRUE(ReadsEmpty(failed));

    // The second step takes objects, not folders, so the folder is replaced by its file. Five
    // lines hold three names, and the total below must be 3.
    const DZRFListFileInfo fullList = Input("full-crlf", "R/a\r\n\t\r\nR/b c\r\n  \r\nR/dir/x\r\n");
    for (const bool restore : {true, false}) {
        Outputs out = MakeOutputs();
        long long total = 0;
        ASSERT_TRUE(restore ? local->RestoreFilesWithFullList(fullList, 1, 0, total, out.first, out.second, out.third,
                                                              out.failed)
                            : local->ChangeStorageClassWithFullList(fullList, 3, 1, 0, total, out.first, out.second,
                                                                    out.third, out.failed))
            << local->GetLastErrorText();
        EXPECT_EQ(total, 3);
        EXPECT_EQ(Lines(out.third), objects) << "the disk keeps no classes: every object is as wanted";
        EXPECT_TRUE(ReadsEmpty(out.failed));
    }
}

// A list line names one file, blanks and all: on the emulated S3 classes the class of the file
// "old report" changes, and that of "old", the line's first word, does not.
TEST_F(RestoreJobsTest, AListLineWithABlankNamesOneFileOnTheEmulatedClasses)
{
    TempDir disk;
    std::filesystem::create_directories(disk.file("R/d"));
    std::unique_ptr<DZBaseRemoteFile> local(
        DZBaseRemoteFile::GetRemoteFileInstance(2, "*" + disk.path() + "//acct", "pw", "R", 1, 1));
    ASSERT_TRUE(local);
    local->SetUserWriteFolder(m_oWork.path());
    // Both files are written in the same way, so any difference when they are read back comes from
    // the class change.
    for (const char* name : {"R/d/old", "R/d/old report"}) {
        ASSERT_TRUE(local->OpenFile(name, 2 | 0x400, 0)) << local->GetLastErrorText();
        ASSERT_TRUE(local->WriteFile(const_cast<char*>("bytes"), 5)) << local->GetLastErrorText();
        ASSERT_TRUE(local->CloseFile()) << local->GetLastErrorText();
    }

    const DZRFListFileInfo input = Input("names", "R/d/old report\n");
    DZRFListFileInfo full = List("full");
    DZRFListFileInfo failed = List("failed");
    constexpr int kGlacier = 8;
    ASSERT_TRUE(local->GetChangeStorageClassFileList(input.GetFileName(), kGlacier, 0, 0, full, failed))
        << local->GetLastErrorText();
    // The expansion already has to keep the blank, since its output is what the change job reads
    // next.
    EXPECT_EQ(Lines(full), std::vector<std::string>{"R/d/old report"});
    Outputs out = MakeOutputs();
    long long total = 0;
    ASSERT_TRUE(local->ChangeStorageClassWithFullList(full, kGlacier, 1, 0, total, out.first, out.second, out.third,
                                                      out.failed));
    EXPECT_EQ(Lines(out.first), std::vector<std::string>{"R/d/old report"});

    for (const char* name : {"R/d/old", "R/d/old report"}) {
        char back[8] = {};
        long long got = 0;
        // The refusal may come from the open or from the read; either makes this false, and the
        // read is skipped when the open fails.
        const bool read = local->OpenFile(name, 1 | 0x400, 0) && local->ReadFile(back, sizeof back, got);
        // Taken before CloseFile, so that the close cannot replace the code of the refusal.
        const uint64_t code = local->GetLastErrorCode();
        local->CloseFile();
        if (std::string(name) == "R/d/old") {
            EXPECT_TRUE(read) << local->GetLastErrorText();
            // The string is built from the number of bytes read, not up to a terminator, so a
            // short or a long read would show.
            EXPECT_EQ(std::string(back, static_cast<size_t>(got)), "bytes");
        } else {
            EXPECT_FALSE(read) << "an archived file reads";
            EXPECT_EQ(code, 44317u);
        }
    }
}

// Changes of class that meet at a barrier: every task waits until as many run at once as the
// pool should allow, so a smaller pool never gets there and a larger one goes past it.
class ConcurrencyBackend : public RestoreBackend {
public:
    // The patience limits how long a task waits for the others. A pool that is too small then ends
    // with a low maximum instead of hanging the test.
    explicit ConcurrencyBackend(int target, const std::string& rootFolder = "bucket",
                                std::chrono::milliseconds patience = std::chrono::seconds(20))
        : RestoreBackend(1, nullptr, rootFolder), m_iTarget(target), m_Patience(patience)
    {
    }
    bool ChangeStorgeClass(const std::string&, int, int, int, long long& first, long long&, long long&) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Raises the number of running tasks and keeps the highest value seen. With a target of 3,
        // the first two tasks wait at 1 and 2, and the third brings the maximum to 3 and wakes
        // them.
        m_iMax = std::max(m_iMax, ++m_iActive);
        m_changed.notify_all();
        // Waiting releases the mutex, which lets the other tasks come in. The condition tests the
        // maximum and not the running count: the count falls as soon as one task leaves, and the
        // rest could then wait until they time out. A timeout is no failure here; it shows only in
        // Max().
        m_changed.wait_for(lock, m_Patience, [this] { return m_iMax >= m_iTarget; });
        --m_iActive;
        first = 1;
        return true;
    }
    int Max()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_iMax;
    }

private:
    // Guards the two counters below, which are changed by tasks on several pool threads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_iTarget;
    std::chrono::milliseconds m_Patience;
    int m_iActive = 0;
    int m_iMax = 0;
};

TEST_F(RestoreJobsTest, JobPoolsAreSizedByTheUploadPoolSetting)
{
    struct Case {
        int setting;
        int items;
        int expected;
    };
    // A positive setting is the pool size itself, while 0 and below give 100. Those cases need 100
    // items, because the barrier opens only when that many tasks run at once; with fewer, each
    // task would wait out its patience.
    for (const Case& c : {Case{3, 9, 3}, Case{0, 100, 100}, Case{-2, 100, 100}}) {
        ScopedSetting<int32_t> size(DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount, c.setting);
        ConcurrencyBackend file(c.expected);
        std::ostringstream names;
        for (int i = 0; i < c.items; ++i)
            names << "bucket/o" << i << "\n";
        const DZRFListFileInfo input = Input("full", names.str());
        Outputs out = MakeOutputs();
        long long total = 0;
        ASSERT_TRUE(file.ChangeStorageClassWithFullList(input, 1, 1, 0, total, out.first, out.second, out.third,
                                                        out.failed));
        EXPECT_EQ(file.Max(), c.expected) << c.setting;
        EXPECT_EQ(out.first.m_llCount, c.items);
    }

    // An object that takes its root folder from each name runs the items one at a time: a
    // second task never joins the first while it waits.
    ScopedSetting<int32_t> size(DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount, 4);
    // The pool setting would allow four tasks, so a maximum of 1 can only come from the empty root
    // folder. The target of 2 is never reached, and each of the four items waits its full 100 ms,
    // about 400 ms in all; the default patience would make that 80 seconds.
    ConcurrencyBackend file(2, "", std::chrono::milliseconds(100));
    const DZRFListFileInfo input = Input("full", "r1/a\nr2/b\nr3/c\nr4/d\n");
    Outputs out = MakeOutputs();
    long long total = 0;
    ASSERT_TRUE(file.ChangeStorageClassWithFullList(input, 1, 1, 0, total, out.first, out.second, out.third,
                                                    out.failed));
    EXPECT_EQ(file.Max(), 1);
}

// A clock whose first sleep opens a gate the tasks wait at: the producer sleeps only when the
// backlog is too long, so the tasks can end only if it did.
class GateClock : public FakeClock {
public:
    // The gate opens before the sleep is recorded and never closes again, so tasks that arrive
    // later pass at once.
    void sleepMilliseconds(int64_t milliseconds) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bOpen = true;
        }
        m_changed.notify_all();
        FakeClock::sleepMilliseconds(milliseconds);
    }
    bool WaitOpen()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The limit turns a producer that never sleeps into a failed item, and so into a failed
        // job, instead of a test that hangs.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_bOpen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bOpen = false;
};

class GatedBackend : public RestoreBackend {
public:
    explicit GatedBackend(GateClock& clock) : m_rClock(clock) {}
    bool ChangeStorgeClass(const std::string&, int, int, int, long long& first, long long&, long long&) override
    {
        // Success depends on the gate, so a job that returns true proves that the producer slept
        // at least once while tasks were held here.
        if (!m_rClock.WaitOpen())
            return false;
        first = 1;
        return true;
    }

private:
    // Only a reference is kept, so the clock must outlive the backend; the test declares the clock
    // first for that reason.
    GateClock& m_rClock;
};

TEST_F(RestoreJobsTest, ProducerWaitsWhileTheBacklogExceedsFourTimesThePool)
{
    // With a pool of one the backlog limit is 4 × 1 = 4. One task is held at the gate while the
    // producer goes on queueing the eight items, so the backlog passes 4 before the input ends and
    // the producer has to sleep.
    ScopedSetting<int32_t> size(DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount, 1);
    GateClock clock;
    GatedBackend file(clock);
    const DZRFListFileInfo input = Input("full", "a\nb\nc\nd\ne\nf\ng\nh\n");
    Outputs out = MakeOutputs();
    long long total = 0;
    ASSERT_TRUE(file.ChangeStorageClassWithFullList(input, 1, 1, 0, total, out.first, out.second, out.third,
                                                    out.failed));
    EXPECT_EQ(out.first.m_llCount, 8);
    // The producer sleeps in steps of 1000 ms. How many steps it takes depends on thread timing,
    // so only the minimum and the multiple are checked.
    EXPECT_GE(clock.totalSleptMs(), 1000);
    EXPECT_EQ(clock.totalSleptMs() % 1000, 0);
}

// A list file is a file of names: a folder named as one is refused by every job with a code and a
// text that names it, and no output is touched; a FIFO is read as its writer writes it.
TEST_F(RestoreJobsTest, AListFileIsAFileOfNames)
{
    TempDir disk;
    std::filesystem::create_directories(disk.file("R"));
    WriteWholeFile(disk.file("R/top"), "bytes");
    std::unique_ptr<DZBaseRemoteFile> local(DZBaseRemoteFile::GetRemoteFileInstance(63, disk.path() + "//acct", "pw",
                                                                                   "R", 1, 1));
    ASSERT_TRUE(local);
    const std::string folder = m_oWork.file("a-folder");
    std::filesystem::create_directory(folder);
    DZRFListFileInfo folderList;
    folderList.m_sFileName = folder;
    Outputs out = MakeOutputs();
    for (DZRFListFileInfo* list : {&out.first, &out.second, &out.third, &out.failed})
        WriteWholeFile(list->GetFileName(), "keep\n");
    long long total = 7;
    // Each job is paired with the operation name its error text must contain, so that one loop can
    // put all four calls through the same checks.
    const std::vector<std::pair<const char*, std::function<bool()>>> jobs = {
        {"GetRestoreFullFileList", [&] { return local->GetRestoreFullFileList(folder, 0, out.first, out.failed); }},
        {"GetChangeStorageClassFileList",
         [&] { return local->GetChangeStorageClassFileList(folder, 2, 0, 0, out.first, out.failed); }},
        {"ChangeStorageClassWithFullList",
         [&] {
             return local->ChangeStorageClassWithFullList(folderList, 2, 1, 0, total, out.first, out.second, out.third,
                                                          out.failed);
         }},
        {"ChangeStorageClassWithFullList",
         [&] {
             return local->RestoreFilesWithFullList(folderList, 1, 0, total, out.first, out.second, out.third,
                                                    out.failed);
         }},
    };
    for (const auto& [operation, job] : jobs) {
        SCOPED_TRACE(operation);
        // Cleared before each job, so the code and text checked below belong to this job and not
        // to the one before.
        local->SetErrorCode(0, "");
        EXPECT_FALSE(job());
        EXPECT_NE(local->GetLastErrorCode(), 0u);
        EXPECT_NE(local->GetLastErrorText().find(operation), std::string::npos) << local->GetLastErrorText();
        EXPECT_NE(local->GetLastErrorText().find(folder + ": a folder"), std::string::npos)
            << local->GetLastErrorText();
        EXPECT_EQ(total, 7);
        for (const DZRFListFileInfo* list : {&out.first, &out.second, &out.third, &out.failed})
            EXPECT_EQ(ReadWholeFile(list->GetFileName()), "keep\n");
    }
    std::vector<std::string> names;
    EXPECT_FALSE(folderList.GetContent(names));

    // A FIFO the caller names is read as it comes.
    const std::string fifo = m_oWork.file("a-fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end is opened too, so the writer needs a thread of its
    // own. What has been read from it is gone, so the job cannot read the list a second time, for
    // example to count it first.
    std::thread writer([&] {
        std::ofstream stream(fifo, std::ios::binary);
        stream << "R/top\n";
    });
    DZRFListFileInfo full = List("full");
    DZRFListFileInfo failed = List("failed");
    // A failure must not leave the test before the join: destroying a thread that is still
    // joinable ends the whole process. That is why this is an EXPECT and not an ASSERT.
    EXPECT_TRUE(local->GetRestoreFullFileList(fifo, 0, full, failed)) << local->GetLastErrorText();
    writer.join();
    EXPECT_EQ(Lines(full), std::vector<std::string>{"R/top"});
}

// A folder and a file in it, both named: each object is listed, and so restored and counted, once.
// A name that does not exist fails its job with a code and a reason on the calling object, and a
// step that finds nothing leaves a list that the next step reads as empty.
TEST_F(RestoreJobsTest, ExpansionsTakeEachObjectOnceAndSayWhyTheyFailed)
{
    TempDir disk;
    for (const char* path : {"R/dir/a", "R/dir/sub/b"}) {
        std::filesystem::create_directories(std::filesystem::path(disk.file(path)).parent_path());
        WriteWholeFile(disk.file(path), "bytes");
    }
    std::unique_ptr<DZBaseRemoteFile> local(DZBaseRemoteFile::GetRemoteFileInstance(63, disk.path() + "//acct", "pw",
                                                                                   "R", 1, 1));
    ASSERT_TRUE(local);
    const std::vector<std::string> objects = {"R/dir/a", "R/dir/sub/b"};
    for (const bool restore : {true, false}) {
        SCOPED_TRACE(restore ? "restore list" : "class list");
        // Gives both expansions one signature, so the steps below run unchanged for the restore
        // list and for the class list.
        auto expand = [&](const DZRFListFileInfo& input, DZRFListFileInfo& full, DZRFListFileInfo& failed) {
            return restore ? local->GetRestoreFullFileList(input.GetFileName(), 0, full, failed)
                           : local->GetChangeStorageClassFileList(input.GetFileName(), 2, 0, 0, full, failed);
        };
        // The four lines overlap without repeating each other: "R/dir/" covers both files, and
        // each later line names one of them again. That makes five finds for two objects, so
        // repeats have to be removed among the objects found and not only among the input lines.
        const DZRFListFileInfo input = Input("names", "R/dir/\nR/dir/sub/b\nR/dir/sub/\nR/dir/a\n");
        DZRFListFileInfo full = List("full");
        DZRFListFileInfo failed = List("failed");
        EXPECT_TRUE(expand(input, full, failed)) << local->GetLastErrorText();
        EXPECT_EQ(Lines(full), objects);
        EXPECT_EQ(full.m_llCount, 2);
        Outputs out = MakeOutputs();
        long long total = 0;
        EXPECT_TRUE(local->RestoreFilesWithFullList(full, 1, 0, total, out.first, out.second, out.third, out.failed));
        EXPECT_EQ(total, 2);
        EXPECT_EQ(out.third.m_llCount, 2);

        local->SetErrorCode(0, "");
        // The list file exists here and only the name in it does not. That is a failed item,
        // listed in failed, unlike the missing list file that leaves the outputs alone.
        const DZRFListFileInfo missing = Input("missing", "R/nope\n");
        EXPECT_FALSE(expand(missing, full, failed));
        EXPECT_EQ(Lines(failed), std::vector<std::string>{"R/nope"});
        EXPECT_NE(local->GetLastErrorCode(), 0u);
        EXPECT_NE(local->GetLastErrorText().find("R/nope"), std::string::npos) << local->GetLastErrorText();
        // "error: " is 7 characters long, so a search that starts 7 from the end can match only if
        // the text stops right there, with no reason after it.
        EXPECT_EQ(local->GetLastErrorText().find("error: ", local->GetLastErrorText().size() - 7), std::string::npos)
            << "a reason follows: " << local->GetLastErrorText();

        // Nothing found: the full list reads as empty, and the next step takes it as such.
        const DZRFListFileInfo nothing = Input("nothing", "\n");
        EXPECT_TRUE(expand(nothing, full, failed));
        EXPECT_TRUE(ReadsEmpty(full));
        EXPECT_EQ(full.m_llCount, 0);
        // The total still holds 2 from the restore above, so the 0 expected below shows that the
        // job sets it even when there is nothing to do.
        EXPECT_TRUE(local->ChangeStorageClassWithFullList(full, 2, 1, 0, total, out.first, out.second, out.third,
                                                          out.failed))
            << local->GetLastErrorText();
        EXPECT_EQ(total, 0);
    }
}

}  // namespace
}  // namespace dzrf_test
