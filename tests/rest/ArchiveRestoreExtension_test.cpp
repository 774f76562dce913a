// A restore of a file in pieces lasts as long as it asks, also when it extends an earlier one:
// on both tier emulations, with the clock moved on, the size record is restored with the pieces
// whether or not it reads at the time, so the file opens until the last date asked for.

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

constexpr int64_t kDay = 86400;

struct Tiers {
    const char* name;
    int type;          // the factory's type code of the service emulated
    int archiveClass;  // class code of the archive tier
    int64_t delay;     // seconds until a Standard restore completes
};

void PrintTo(const Tiers& tiers, std::ostream* os)
{
    *os << tiers.name;
}

class RestoreExtension : public TierEmulationTest<Tiers> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OpenStore());
        ASSERT_NO_FATAL_FAILURE(WriteFileInPieces());
        long long first = 0;
        long long second = 0;
        long long third = 0;
        for (const std::string& object : m_objects)
            ASSERT_TRUE(m_file->ChangeStorgeClass(object, GetParam().archiveClass, 0, 0, first, second, third))
                << object << ": " << m_file->GetLastErrorText();
        ASSERT_EQ(Opens(), 44317u);
    }

    // 0 when the file opens and reads whole, else the code of the failure.
    uint64_t Opens()
    {
        std::string bytes;
        const uint64_t code = ReadBack(bytes);
        return code != 0 ? code : bytes == m_data ? 0 : 1;
    }

    // The restore list of the file made anew, and restored for the days given.
    void RestoreByLists(int days)
    {
        DZRFListFileInfo names = List("names", "R/f.bin\n");
        DZRFListFileInfo full = List("full");
        DZRFListFileInfo failed = List("failed");
        ASSERT_TRUE(m_file->GetRestoreFullFileList(names.GetFileName(), 0, full, failed))
            << m_file->GetLastErrorText();
        ASSERT_EQ(SortedListLines(full), m_objects) << "every object of the file, readable or not";
        DZRFListFileInfo started = List("started"), inProgress = List("in-progress"), restored = List("restored"),
                         failedRestores = List("failed-restores");
        long long total = 0;
        ASSERT_TRUE(m_file->RestoreFilesWithFullList(full, days, 0, total, started, inProgress, restored,
                                                     failedRestores))
            << m_file->GetLastErrorText();
        EXPECT_EQ(total, 4);
        EXPECT_EQ(SortedListLines(failedRestores), Lines{});
    }

};

}  // namespace

TEST_P(RestoreExtension, AnExtensionByTheListJobsKeepsTheFileReadable)
{
    ASSERT_NO_FATAL_FAILURE(RestoreByLists(1));
    m_clock.advanceSeconds(GetParam().delay + 1);
    ASSERT_EQ(Opens(), 0u) << m_file->GetLastErrorText();

    ASSERT_NO_FATAL_FAILURE(RestoreByLists(30));
    m_clock.advanceSeconds(GetParam().delay + 1);
    EXPECT_EQ(Opens(), 0u) << m_file->GetLastErrorText();
    m_clock.advanceSeconds(7 * kDay);
    EXPECT_EQ(Opens(), 0u) << "a week after a restore for 30 days: " << m_file->GetLastErrorText();
}

TEST_P(RestoreExtension, AnExtensionOfTheFileKeepsItReadable)
{
    long long started = 0;
    long long inProgress = 0;
    long long restored = 0;
    ASSERT_TRUE(m_file->RestoreFile("R/f.bin", 1, 0, started, inProgress, restored)) << m_file->GetLastErrorText();
    m_clock.advanceSeconds(GetParam().delay + 1);
    ASSERT_EQ(Opens(), 0u) << m_file->GetLastErrorText();

    ASSERT_TRUE(m_file->RestoreFile("R/f.bin", 30, 0, started, inProgress, restored)) << m_file->GetLastErrorText();
    EXPECT_EQ(started + inProgress + restored, 4) << "the size record and its three pieces, each once";
    m_clock.advanceSeconds(GetParam().delay + 1);
    m_clock.advanceSeconds(7 * kDay);
    EXPECT_EQ(Opens(), 0u) << "a week after a restore for 30 days: " << m_file->GetLastErrorText();

    // Long past the last date asked for, the file is archived again, record and pieces.
    m_clock.advanceSeconds(30 * kDay);
    if (GetParam().type == 2) {
        EXPECT_EQ(Opens(), 44317u);
    }
}

INSTANTIATE_TEST_SUITE_P(Local, RestoreExtension,
                         ::testing::Values(Tiers{"S3", 2, 8, 450}, Tiers{"Azure", 3, 3, 450}),
                         [](const ::testing::TestParamInfo<Tiers>& info) { return std::string(info.param.name); });
