#include "DZRemoteFile/DZMyFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(DZMyFile, OpenCreatesMissingFoldersAndKeepsThePath)
{
    dzrf_test::TempDir dir;
    const std::string path = dir.file("cache/7/sub/DZRF_0000000000000002");
    DZMyFile file;
    ASSERT_EQ(file.open(path.c_str(), DZ_OPEN_READWRITE | DZ_OPEN_CREATE, 0, 0), 0);
    EXPECT_EQ(std::string(file.getName()), path);
    ASSERT_EQ(file.write("abc", 3), 0);
    file.close();
    EXPECT_EQ(dzrf_test::ReadWholeFile(path), "abc") << "the file stays after close";
}

TEST(DZMyFile, FailedOpenStillNamesTheFile)
{
    dzrf_test::TempDir dir;
    const std::string path = dir.file("missing.bin");
    DZMyFile file;
    EXPECT_NE(file.open(path.c_str(), DZ_OPEN_READ, 0, 0), 0);
    EXPECT_EQ(std::string(file.getName()), path);
}

TEST(DZMyFile, CreatedTemporaryFileIsNamedByThePlatform)
{
    dzrf_test::TempDir dir;
    DZMyFile file;
    ASSERT_EQ(file.create(dir.path().c_str(), "DZRF_00000000000000ab"), 0);
    EXPECT_EQ(std::string(file.getName()), dir.file("DZRF_00000000000000ab"));
}

}  // namespace
