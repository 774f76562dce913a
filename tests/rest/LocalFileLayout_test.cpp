// A file written through the file engine onto the local-disk store lands in the stored layout:
// sub-objects "<name>.FOLDER/<index>" and the 64-byte size record "<name>.SIZE".

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "LocalFileTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using dzrf_test::LetterPattern;

namespace {

TEST(LocalFileLayout, FilesOfEverySizeLandAsSubObjectsAndASizeRecord)
{
    constexpr long long kPieceKB = 4;
    constexpr size_t kPiece = kPieceKB * 1024;
    // The sizes cover no piece at all, one short piece, exactly one full piece, and three full
    // pieces with a short last one.
    for (size_t size : {size_t{0}, size_t{1}, kPiece, 3 * kPiece + 100}) {
        SCOPED_TRACE(size);
        // A new directory for each size, so that pieces of an earlier round cannot be taken for
        // pieces of this one.
        dzrf_test::TempDir dir;
        std::unique_ptr<DZBaseRemoteFile> store(
            DZBaseRemoteFile::GetRemoteFileInstance(63, dir.path() + "//acct", "pw", "R", 1, 2));
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->CreateRootFolder("R"));

        const std::string data = LetterPattern(size);
        ASSERT_TRUE(store->OpenFile("R/dir/file.bin", 2, kPieceKB)) << store->GetLastErrorString();
        if (!data.empty()) {
            ASSERT_TRUE(store->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        }
        ASSERT_TRUE(store->CloseFile()) << store->GetLastErrorString();

        const std::string base = dir.file("R/dir/file.bin");
        // Rounds up: 12388 bytes give (12388 + 4095) / 4096 = 4 pieces, 4096 bytes give 1 and an
        // empty file gives 0.
        const size_t count = (size + kPiece - 1) / kPiece;
        std::string joined;
        for (size_t i = 0; i < count; ++i)
            joined += dzrf_test::ReadWholeFile(base + ".FOLDER/" + std::to_string(i));
        EXPECT_TRUE(joined == data) << "the sub-objects hold the file's bytes in order";
        // No piece may follow the last one; for the empty file this means that not even piece 0
        // exists.
        EXPECT_FALSE(std::filesystem::exists(base + ".FOLDER/" + std::to_string(count)));

        const std::string record = dzrf_test::ReadWholeFile(base + ".SIZE");
        ASSERT_EQ(record.size(), 64u);
        // Piece size, number of pieces and file size in decimal, then a 0: the largest case reads
        // "4096 4 12388 0". Only this start of the 64 bytes is compared.
        const std::string expected = std::to_string(kPiece) + " " + std::to_string(count) + " " +
                                     std::to_string(size) + " 0";
        EXPECT_EQ(record.substr(0, expected.size()), expected);
    }
}

}  // namespace
