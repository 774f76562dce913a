// A file written onto the local-disk store, reopened read-write, changed at several places and
// closed, holds the changed bytes in its sub-objects and size record, and reads back the same.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "LocalFileTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using dzrf_test::LetterPattern;

namespace {

// Each round writes a file in 4096-byte pieces, reopens it read-write and applies four changes
// both to the store and to the string expected, which serves as the model. After the close the
// model is compared with the sub-objects on disk, with the size record and with two ways of
// reading back.
TEST(LocalFileReadWrite, ChangesAtSeveralPlacesLandOnDiskAndReadBack)
{
    constexpr long long kPieceKB = 4;
    constexpr size_t kPiece = kPieceKB * 1024;
    for (bool localFileSlots : {false, true}) {
        SCOPED_TRACE(localFileSlots ? "local file slots" : "memory slots");
        // Fresh directories in each round keep the second slot kind from passing on files left by
        // the first.
        dzrf_test::TempDir dir;
        dzrf_test::TempDir work;
        std::unique_ptr<DZBaseRemoteFile> store(
            DZBaseRemoteFile::GetRemoteFileInstance(63, dir.path() + "//acct", "pw", "R", 1, 2));
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->CreateRootFolder("R"));
        store->SetUserWriteFolder(work.path());
        store->SetUseTempFile(localFileSlots);

        std::string expected = LetterPattern(3 * kPiece + 100, 0);
        ASSERT_TRUE(store->OpenFile("R/dir/file.bin", 2, kPieceKB)) << store->GetLastErrorString();
        ASSERT_TRUE(store->WriteFile(expected.data(), static_cast<long long>(expected.size())));
        ASSERT_TRUE(store->CloseFile()) << store->GetLastErrorString();

        // The piece size passed is 0 on this open, yet the checks below still expect 4096-byte
        // pieces, so the size has to come from the file already stored.
        ASSERT_TRUE(store->OpenFile("R/dir/file.bin", 4, 0)) << store->GetLastErrorString();
        // With 12388 bytes in place, the first change stays inside piece 0, the second covers 4093
        // to 4098 and so three bytes on either side of a boundary, the third runs from 8242 to
        // 12337 across pieces 2 and 3, and the last starts at 12378 and lengthens the file by 190
        // bytes.
        const struct {
            size_t position;
            size_t length;
        } changes[] = {{10, 5}, {kPiece - 3, 6}, {2 * kPiece + 50, kPiece}, {3 * kPiece + 90, 200}};
        unsigned seed = 1;
        for (const auto& change : changes) {
            std::string patch = LetterPattern(change.length, seed++ * 5);
            ASSERT_TRUE(store->SetFilePosition(static_cast<long long>(change.position)));
            ASSERT_TRUE(store->WriteFile(patch.data(), static_cast<long long>(patch.size())))
                << store->GetLastErrorString();
            if (expected.size() < change.position + change.length)
                expected.resize(change.position + change.length);
            expected.replace(change.position, change.length, patch);
        }
        ASSERT_TRUE(store->CloseFile()) << store->GetLastErrorString();

        const std::string base = dir.file("R/dir/file.bin");
        // Rounded up: (12578 + 4095) / 4096 gives 4, the last piece holding 290 bytes.
        const size_t count = (expected.size() + kPiece - 1) / kPiece;
        std::string joined;
        for (size_t i = 0; i < count; ++i)
            joined += dzrf_test::ReadWholeFile(base + ".FOLDER/" + std::to_string(i));
        EXPECT_TRUE(joined == expected);
        const std::string record = std::to_string(kPiece) + " " + std::to_string(count) + " " +
                                   std::to_string(expected.size()) + " 0";
        // Only the start of the file is compared, here "4096 4 12578 0"; what follows it is left
        // open.
        EXPECT_EQ(dzrf_test::ReadWholeFile(base + ".SIZE").substr(0, record.size()), record);

        // Read back through the cache of a second read-write open.
        ASSERT_TRUE(store->OpenFile("R/dir/file.bin", 4, 0)) << store->GetLastErrorString();
        EXPECT_EQ(store->GetFileSize(), static_cast<long long>(expected.size()));
        // Ten bytes more than the file holds, so got shows whether the read stops at the end.
        std::string data(expected.size() + 10, '\0');
        long long got = 0;
        ASSERT_TRUE(store->ReadFileInCache(data.data(), static_cast<long long>(data.size()), got))
            << store->GetLastErrorString();
        data.resize(static_cast<size_t>(got));
        EXPECT_TRUE(data == expected);
        ASSERT_TRUE(store->CloseFile());

        // And through a plain read open.
        ASSERT_TRUE(store->OpenFile("R/dir/file.bin", 1, 0)) << store->GetLastErrorString();
        // Zeroed so that bytes left from the cached read cannot satisfy the comparison.
        data.assign(expected.size(), '\0');
        ASSERT_TRUE(store->ReadFile(data.data(), static_cast<long long>(data.size()), got))
            << store->GetLastErrorString();
        EXPECT_EQ(got, static_cast<long long>(expected.size()));
        EXPECT_TRUE(data == expected);
        ASSERT_TRUE(store->CloseFile());
    }
}

}  // namespace
