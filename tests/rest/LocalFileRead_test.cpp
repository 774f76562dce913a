// End to end on the local-disk store: a file written through the file engine as several
// sub-objects reads back byte for byte, in full and at positions, with and without read-ahead.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "LocalFileTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

using dzrf_test::kLocalPieceKB;
using dzrf_test::kLocalPiece;

namespace {

// The factor 151 is odd, so each aligned run of 256 bytes holds every byte value once, zero
// included. As 4096 is a multiple of 256, the first term alone would repeat in each 4096-byte
// block; the second adds 17 per block, so byte 0 is 0 and byte 4096 is 17, and exchanged
// neighbouring blocks show up.
std::string BinaryPattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 151 + i / 4096 * 17) & 0xFF);
    return data;
}

// Writer and readers are separate stores over the same directory, so a reader finds what the
// writer left on disk. Returns null when the factory does, which the callers check. Readers come
// here when the root already exists, and the result of creating it is not looked at.
std::unique_ptr<DZBaseRemoteFile> MakeStore(const dzrf_test::TempDir& dir)
{
    std::unique_ptr<DZBaseRemoteFile> store(
        DZBaseRemoteFile::GetRemoteFileInstance(63, dir.path() + "//acct", "pw", "R", 1, 2));
    if (store) {
        store->SetUserWriteFolder(dir.path());
        store->CreateRootFolder("R");
    }
    return store;
}

TEST(LocalFileRead, AWrittenFileReadsBackInFullAndAtPositions)
{
    dzrf_test::TempDir dir;
    const std::string data = BinaryPattern(6 * kLocalPiece + 123);
    {
        // Small sub-objects from the setting, so the file lies in seven of them.
        dzrf_test::ScopedSetting<int32_t> subFileSize(DZBaseRemoteFile::m_giSubFileSizeKB, kLocalPieceKB);
        auto writer = MakeStore(dir);
        ASSERT_TRUE(writer);
        // The size argument 0 leaves the piece size to the scoped setting, which lasts until the
        // block ends; the readers run without it.
        ASSERT_TRUE(writer->OpenFile("R/dir/file.bin", 2, 0)) << writer->GetLastErrorString();
        for (size_t at = 0; at < data.size(); at += 3000) {
            std::string part = data.substr(at, 3000);
            ASSERT_TRUE(writer->WriteFile(part.data(), static_cast<long long>(part.size())));
        }
        ASSERT_TRUE(writer->CloseFile()) << writer->GetLastErrorString();
    }
    const std::string record = dzrf_test::ReadWholeFile(dir.file("R/dir/file.bin.SIZE"));
    const std::string expected = std::to_string(kLocalPiece) + " 7 " + std::to_string(data.size()) + " 0";
    // Six full pieces and 123 bytes make seven. ASSERT, because the reads below only cross
    // sub-objects if the file is really split this way.
    ASSERT_EQ(record.substr(0, expected.size()), expected);

    struct Setup {
        int readAheadThreads;
        int readAheadFiles;
        bool localSlots;
    };
    for (const Setup& setup : {Setup{0, 0, false}, Setup{2, 2, false}, Setup{2, 3, true}}) {
        SCOPED_TRACE(std::to_string(setup.readAheadThreads) + "/" + std::to_string(setup.localSlots));
        auto reader = MakeStore(dir);
        ASSERT_TRUE(reader);
        reader->SetNumOfReadAheadThreads(setup.readAheadThreads);
        reader->SetNumOfReadAheadFiles(setup.readAheadFiles);
        reader->SetUseTempFile(setup.localSlots);
        ASSERT_TRUE(reader->OpenFile("R/dir/file.bin", 1, 0)) << reader->GetLastErrorString();
        EXPECT_EQ(reader->GetFileSize(), static_cast<long long>(data.size()));

        std::string whole;
        std::vector<char> buffer(2500);
        // The end of the file is a successful read with got at 0, not a failed one.
        for (;;) {
            long long got = 0;
            ASSERT_TRUE(reader->ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got))
                << reader->GetLastErrorString();
            if (got == 0)
                break;
            whole.append(buffer.data(), static_cast<size_t>(got));
        }
        EXPECT_TRUE(whole == data);

        // The fixed seed, set anew for each setup, asks the same positions of all three.
        std::mt19937 random(11);
        for (int round = 0; round < 30; ++round) {
            const long long at = std::uniform_int_distribution<long long>(0, data.size() - 1)(random);
            const long long length = std::uniform_int_distribution<long long>(1, 3 * kLocalPiece)(random);
            std::vector<char> part(length);
            long long got = 0;
            ASSERT_TRUE(reader->ReadFile(at, part.data(), length, got)) << reader->GetLastErrorString();
            // A read that runs past the end is cut short: from the last byte got is 1 whatever the
            // length. ASSERT, since got sizes the strings compared next.
            ASSERT_EQ(got, std::min<long long>(length, data.size() - at));
            EXPECT_TRUE(std::string(part.data(), got) == data.substr(at, got)) << at << "+" << length;
        }
        ASSERT_TRUE(reader->CloseFile());
    }
}

}  // namespace
