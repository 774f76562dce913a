// The archive road of the local store's tier emulations through the list jobs: a file in pieces
// archived by the class-change jobs, its restore list made and restored by the restore jobs, its
// reads refused until the emulated delay has passed on the fake clock, and then read back whole.

#include "DZRemoteFile/DZRFLocalFileWithPropAzure.h"
#include "DZRemoteFile/DZRFLocalFileWithPropS3.h"
#include "LocalFileTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

using Lines = std::vector<std::string>;

struct Emulation {
    const char* name;
    int type;          // the factory's type code of the service emulated
    int archiveClass;  // class code of the archive tier
    int restoreTier;   // tier (or recall option) of the restore job
    int64_t delay;     // seconds until a restore or rehydration completes
    bool (*isEmulation)(DZBaseRemoteFile*);
};

void PrintTo(const Emulation& emulation, std::ostream* os)
{
    *os << emulation.name;
}

class ArchiveListJobs : public TierEmulationTest<Emulation> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OpenStore());
        ASSERT_TRUE(GetParam().isEmulation(m_file.get()));
    }

    struct Outcome {
        bool result;
        long long total;
        Lines first, second, third, failed;
    };
    Outcome RunChange(const DZRFListFileInfo& full, int storageClass, int tier)
    {
        DZRFListFileInfo first = List("first"), second = List("second"), third = List("third"),
                         failed = List("failed");
        Outcome outcome{};
        outcome.result = storageClass == -1
                             ? m_file->RestoreFilesWithFullList(full, 1, tier, outcome.total, first, second, third,
                                                                failed)
                             : m_file->ChangeStorageClassWithFullList(full, storageClass, 1, tier, outcome.total,
                                                                      first, second, third, failed);
        outcome.first = SortedListLines(first);
        outcome.second = SortedListLines(second);
        outcome.third = SortedListLines(third);
        outcome.failed = SortedListLines(failed);
        EXPECT_EQ(first.m_llCount, static_cast<long long>(outcome.first.size()));
        EXPECT_EQ(second.m_llCount, static_cast<long long>(outcome.second.size()));
        EXPECT_EQ(third.m_llCount, static_cast<long long>(outcome.third.size()));
        EXPECT_EQ(failed.m_llCount, static_cast<long long>(outcome.failed.size()));
        return outcome;
    }

    // Writes the file in pieces and archives it with the class-change jobs.
    void WriteArchived()
    {
        ASSERT_NO_FATAL_FAILURE(WriteFileInPieces());
        DZRFListFileInfo toArchive = List("to-archive");
        DZRFListFileInfo failed = List("failed");
        ASSERT_TRUE(m_file->GetChangeStorageClassFileList(m_names.GetFileName(), GetParam().archiveClass, 0, 0,
                                                          toArchive, failed))
            << m_file->GetLastErrorText();
        EXPECT_EQ(SortedListLines(toArchive), m_objects);
        Outcome archived = RunChange(toArchive, GetParam().archiveClass, 0);
        EXPECT_TRUE(archived.result) << m_file->GetLastErrorText();
        EXPECT_EQ(archived.first, m_objects);
    }

    const DZRFListFileInfo m_names = List("names", "R/f.bin\n");
};

}  // namespace

TEST_P(ArchiveListJobs, ArchivedFileInPiecesIsRestoredByTheListJobs)
{
    const Emulation& emulation = GetParam();
    const Lines& objects = m_objects;
    ASSERT_NO_FATAL_FAILURE(WriteArchived());
    std::string bytes;
    EXPECT_EQ(ReadBack(bytes), 44317u);

    // The restore list names every archived object, the size record included, and no side file.
    DZRFListFileInfo toRestore = List("to-restore");
    DZRFListFileInfo failed = List("failed");
    ASSERT_TRUE(m_file->GetRestoreFullFileList(m_names.GetFileName(), 0, toRestore, failed))
        << m_file->GetLastErrorText();
    ASSERT_EQ(SortedListLines(toRestore), objects);
    EXPECT_EQ(toRestore.m_llCount, 4);

    // Restores started now, in progress when asked again, refused reads until the delay passed.
    Outcome started = RunChange(toRestore, -1, emulation.restoreTier);
    EXPECT_TRUE(started.result) << m_file->GetLastErrorText();
    EXPECT_EQ(started.total, 4);
    EXPECT_EQ(started.first, objects);
    EXPECT_EQ(started.second, Lines{});
    EXPECT_EQ(started.third, Lines{});
    EXPECT_EQ(started.failed, Lines{});
    EXPECT_EQ(ReadBack(bytes), 44318u);
    Outcome running = RunChange(toRestore, -1, emulation.restoreTier);
    EXPECT_EQ(running.first, Lines{});
    EXPECT_EQ(running.second, objects);
    m_clock.advanceSeconds(emulation.delay);
    EXPECT_EQ(ReadBack(bytes), 44318u);

    m_clock.advanceSeconds(1);
    ASSERT_EQ(ReadBack(bytes), 0u) << m_file->GetLastErrorText();
    EXPECT_TRUE(bytes == m_data);
    Outcome done = RunChange(toRestore, -1, emulation.restoreTier);
    EXPECT_EQ(done.third, objects);
}

// The restore list made again, and its restore run again, while the restore runs: the size record
// is listed and counted in progress as the pieces are, and nothing fails.
TEST_P(ArchiveListJobs, ARestoreListMadeAgainWhileTheRestoreRunsCountsItInProgress)
{
    const Emulation& emulation = GetParam();
    ASSERT_NO_FATAL_FAILURE(WriteArchived());
    DZRFListFileInfo toRestore = List("to-restore");
    DZRFListFileInfo failed = List("failed");
    ASSERT_TRUE(m_file->GetRestoreFullFileList(m_names.GetFileName(), 0, toRestore, failed))
        << m_file->GetLastErrorText();
    Outcome started = RunChange(toRestore, -1, emulation.restoreTier);
    ASSERT_EQ(started.first, m_objects);

    DZRFListFileInfo again = List("again");
    DZRFListFileInfo failedAgain = List("failed-again");
    EXPECT_TRUE(m_file->GetRestoreFullFileList(m_names.GetFileName(), 0, again, failedAgain))
        << m_file->GetLastErrorText();
    EXPECT_EQ(SortedListLines(again), m_objects);
    EXPECT_EQ(SortedListLines(failedAgain), Lines{});
    Outcome running = RunChange(again, -1, emulation.restoreTier);
    EXPECT_TRUE(running.result) << m_file->GetLastErrorText();
    EXPECT_EQ(running.total, 4);
    EXPECT_EQ(running.first, Lines{});
    EXPECT_EQ(running.second, m_objects);
    EXPECT_EQ(running.failed, Lines{});

    long long first = 0;
    long long inProgress = 0;
    long long restored = 0;
    EXPECT_TRUE(m_file->RestoreFile("R/f.bin", 1, emulation.restoreTier, first, inProgress, restored))
        << m_file->GetLastErrorText();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(inProgress, 4) << "the size record and its three pieces";
    EXPECT_EQ(restored, 0);
}

// The restore list is made on instances the job makes of the store as the factory makes them from
// its type and account: they must be the same emulation, or the list is the plain disk's (side
// files named as objects, an archived size record read as if restored).
TEST_P(ArchiveListJobs, AnInstanceMadeLikeTheStoreIsTheSameEmulation)
{
    std::unique_ptr<DZBaseRemoteFile> instance(DZBaseRemoteFile::GetRemoteFileInstance(
        m_file->GetVendorType(), m_file->GetFullAccountName(), m_file->GetFullAccountPassword(),
        m_file->GetRootFolder(), m_file->GetJobID(), -1));
    ASSERT_TRUE(instance);
    EXPECT_TRUE(GetParam().isEmulation(instance.get()))
        << "the factory makes the plain disk store for type " << m_file->GetVendorType() << " and "
        << m_file->GetFullAccountName();
    EXPECT_EQ(instance->GetVendorType(), m_file->GetVendorType());
}

INSTANTIATE_TEST_SUITE_P(
    Local, ArchiveListJobs,
    ::testing::Values(
        // GLACIER, restored Expedited.
        Emulation{"S3", 2, 8, 1, 300,
                  [](DZBaseRemoteFile* object) { return dynamic_cast<DZRFLocalFileWithPropS3*>(object) != nullptr; }},
        // Archive, rehydrated to Hot.
        Emulation{"Azure", 3, 3, 1, 450,
                  [](DZBaseRemoteFile* object) {
                      return dynamic_cast<DZRFLocalFileWithPropAzure*>(object) != nullptr;
                  }}),
    [](const ::testing::TestParamInfo<Emulation>& info) { return std::string(info.param.name); });
