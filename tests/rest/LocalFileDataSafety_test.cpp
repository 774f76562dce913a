// The local-disk store and the file engine on it keep local data safe: "the same file" is one
// device and inode whatever path leads there, a folder that cannot be looked at is no deleted
// folder, a write that fails says why, a failed local copy is not left behind, and work files
// of a read go at the close also when a cache folder is set.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZFile.h"
#include "DZRemoteFile/DZRFLocalFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::unique_ptr<DZBaseRemoteFile> SafetyStore(const dzrf_test::TempDir& dir)
{
    std::unique_ptr<DZBaseRemoteFile> store(
        DZBaseRemoteFile::GetRemoteFileInstance(63, dir.path() + "//acct", "pw", "R", 1, 2));
    if (store) {
        store->SetUserWriteFolder(dir.path());
        store->CreateRootFolder("R");
    }
    return store;
}

size_t RegularFilesIn(const std::string& folder)
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        count += entry.is_regular_file();
    return count;
}

TEST(LocalFileDataSafety, ACopyOntoTheSameFileByAnotherPathKeepsItsData)
{
    dzrf_test::TempDir dir;
    auto store = SafetyStore(dir);
    ASSERT_TRUE(store);
    const std::string object = dir.file("R/a");
    dzrf_test::WriteWholeFile(object, "precious data");
    std::filesystem::create_symlink(object, dir.file("R/link"));
    EXPECT_TRUE(store->CopyRemoteFile("R//a", "a", "")) << store->GetLastErrorString();
    EXPECT_EQ(dzrf_test::ReadWholeFile(object), "precious data");
    // A link below the root folder is not followed, not even to read.
    EXPECT_FALSE(store->CopyRemoteFile("R/link", "a", ""));
    EXPECT_EQ(store->GetLastErrorCode(), 976u);
    EXPECT_NE(store->GetLastErrorString().find("R/link is a link"), std::string::npos) << store->GetLastErrorString();
    EXPECT_EQ(dzrf_test::ReadWholeFile(object), "precious data");
    // A "." segment is another name for the same file: refused.
    EXPECT_FALSE(store->CopyRemoteFile("R/./a", "a", ""));
    EXPECT_EQ(store->GetLastErrorCode(), 976u);
    EXPECT_EQ(dzrf_test::ReadWholeFile(object), "precious data");
    // A copy to another file still copies.
    ASSERT_TRUE(store->CopyRemoteFile("R//a", "b", ""));
    EXPECT_EQ(dzrf_test::ReadWholeFile(dir.file("R/b")), "precious data");

    // The error number is that of the call that failed.
    EXPECT_FALSE(store->CopyRemoteFile("R/missing", "c", ""));
    EXPECT_EQ(store->GetLastErrorCode(), 976u);
    EXPECT_EQ(store->GetLastErrorString(), "CopyRemoteFile() failed to copy file R/missing to c, error = " +
                                               std::to_string(ENOENT));
}

TEST(LocalFileDataSafety, RangeCopiesTellFilesApartByDeviceAndInode)
{
    dzrf_test::TempDir dir;
    const std::string upper = dir.file("Piece.bin");
    const std::string lower = dir.file("piece.bin");
    dzrf_test::WriteWholeFile(upper, "0123456789");
    dzrf_test::WriteWholeFile(lower, "stale");
    // Names that differ only in case are two files here.
    EXPECT_EQ(DZCopyFileRange(upper, 2, 5, lower, 0600), 0);
    EXPECT_EQ(dzrf_test::ReadWholeFile(lower), "23456");
    // Onto itself by another path: left as it is, not emptied.
    EXPECT_EQ(DZCopyFileRange(upper, 0, 10, dir.path() + "/./Piece.bin", 0600), 0);
    EXPECT_EQ(dzrf_test::ReadWholeFile(upper), "0123456789");
    // A source that ends before the range does.
    EXPECT_EQ(DZCopyFileRange(upper, 8, 5, lower, 0600), EIO);
    EXPECT_EQ(DZCopyFileRange(dir.file("missing"), 0, 1, lower, 0600), ENOENT);
}

TEST(LocalFileDataSafety, AFolderThatCannotBeLookedAtIsNotDeleted)
{
    dzrf_test::TempDir dir;
    auto store = SafetyStore(dir);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->DeleteRemoteFolder("never-there")) << "nothing there is deleted already";

    // A loop of links on the way: the store does not follow links, and cannot say what is there.
    std::filesystem::create_symlink(dir.file("R/loop2"), dir.file("R/loop1"));
    std::filesystem::create_symlink(dir.file("R/loop1"), dir.file("R/loop2"));
    EXPECT_FALSE(store->DeleteRemoteFolder("loop1/inner"));
    EXPECT_EQ(store->GetLastErrorCode(), 976u);
    EXPECT_FALSE(store->IsItemNotFound(store->GetLastErrorCode()));
    EXPECT_NE(store->GetLastErrorString().find("loop1 is a link"), std::string::npos) << store->GetLastErrorString();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("R/loop1")));

    // A folder without search permission (a privileged process is never refused).
    if (geteuid() != 0) {
        ASSERT_TRUE(store->CreateRemoteFolder("closed/inner"));
        dzrf_test::WriteWholeFile(dir.file("R/closed/inner/object"), "data");
        ASSERT_EQ(chmod(dir.file("R/closed").c_str(), 0), 0);
        EXPECT_FALSE(store->DeleteRemoteFolder("closed/inner"));
        EXPECT_FALSE(store->IsItemNotFound(store->GetLastErrorCode()));
        chmod(dir.file("R/closed").c_str(), 0700);
        EXPECT_TRUE(std::filesystem::exists(dir.file("R/closed/inner/object")));
    }
}

TEST(LocalFileDataSafety, AWriteOntoAFullDiskSaysSo)
{
    dzrf_test::TempDir dir;
    auto store = SafetyStore(dir);
    ASSERT_TRUE(store);
    std::string data(64 * 1024, 'x');
    const std::string reason = std::strerror(EFBIG);
    {
        // A native upload: the emulated multipart parts go into the new file of the upload.
        dzrf_test::FileSizeLimit full(16 * 1024);
        ASSERT_TRUE(store->OpenFile("R/native.bin", 2 | 0x400, 0)) << store->GetLastErrorString();
        const bool written = store->WriteFile(data.data(), static_cast<long long>(data.size()));
        EXPECT_FALSE(written && store->CloseFile());
        EXPECT_EQ(store->GetLastErrorCode(), 977u) << store->GetLastErrorString();
        EXPECT_NE(store->GetLastErrorString().find(reason), std::string::npos) << store->GetLastErrorString();

        // One object from memory.
        std::string name = "whole.bin";
        std::string etag;
        EXPECT_FALSE(store->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag));
        EXPECT_EQ(store->GetLastErrorCode(), 767u);
        EXPECT_NE(store->GetLastErrorString().find(reason), std::string::npos) << store->GetLastErrorString();
    }
}

TEST(LocalFileDataSafety, ReadsWithACacheFolderLeaveNoWorkFilesBehind)
{
    dzrf_test::TempDir dir;
    dzrf_test::TempDir work;
    dzrf_test::TempDir cache;
    constexpr long long kPieceKB = 4;
    std::string data(5 * kPieceKB * 1024 + 7, 'r');
    {
        dzrf_test::ScopedSetting<int32_t> subFileSize(DZBaseRemoteFile::m_giSubFileSizeKB, kPieceKB);
        auto writer = SafetyStore(dir);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->OpenFile("R/file.bin", 2, 0));
        ASSERT_TRUE(writer->WriteFile(data.data(), static_cast<long long>(data.size())));
        ASSERT_TRUE(writer->CloseFile()) << writer->GetLastErrorString();
    }
    dzrf_test::ScopedSetting<int32_t> cachedReads(DZBaseRemoteFile::m_giQuickDirectRead, 0);
    auto reader = SafetyStore(dir);
    ASSERT_TRUE(reader);
    reader->SetUserWriteFolder(work.path());
    reader->SetUseTempFile(true);
    reader->SetSFILEReadAheadControl(0);  // the object reads for itself, not through a shared one
    reader->SetNumOfReadAheadThreads(2);
    reader->SetNumOfReadAheadFiles(2);
    ASSERT_TRUE(reader->SetCacheFolderInfo(cache.path(), "", "", false));
    for (int open = 0; open < 3; ++open) {
        ASSERT_TRUE(reader->OpenFile("R/file.bin", 1, 0)) << reader->GetLastErrorString();
        // Small reads go through the read cache, whose slots are files in the work folder (the
        // short last piece, wanted whole, may be read without one).
        std::string back;
        char piece[1000];
        long long got = 0;
        do {
            ASSERT_TRUE(reader->ReadFile(piece, sizeof piece, got)) << reader->GetLastErrorString();
            if (back.empty()) {
                EXPECT_GT(RegularFilesIn(work.path()), 0u) << "slots in the work folder";
            }
            back.append(piece, static_cast<size_t>(got));
        } while (got > 0);
        EXPECT_EQ(back, data);
        ASSERT_TRUE(reader->CloseFile());
        EXPECT_EQ(RegularFilesIn(work.path()), 0u) << "after open " << open;
    }
}

}  // namespace
