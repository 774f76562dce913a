// Cloud files, object information, holes and truncation end to end on the local-disk store: what
// lands on disk under the root folder each path names, and what the queries read back from it.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "LocalFileTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using dzrf_test::LetterPattern;

namespace {

constexpr int kLocalDisk = 63;
// Modes for OpenFile; the tests pass a plain 1 to read. GetIOMode() gives the same 2 after
// CreateCloudFile and 0 when an open has failed.
constexpr int kWrite = 2;
constexpr int kReadWrite = 4;

class LocalFileLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pStore.reset(DZBaseRemoteFile::GetRemoteFileInstance(kLocalDisk, m_oDir.path() + "//acct", "pw", "R", 1, 2));
        // A fatal failure in SetUp keeps the test body from running, so the tests use m_pStore
        // without checking it again.
        ASSERT_TRUE(m_pStore);
        std::filesystem::create_directories(m_oDir.file("R"));
    }

    // Puts a file on the disk without going through the store, so it has neither record nor pieces
    // and is a native file to the store. The temporary stream is closed at the end of its
    // statement, so the data is written out before the store looks.
    void WriteDiskFile(const std::string& relative, const std::string& data)
    {
        const std::filesystem::path path = m_oDir.file(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << data;
    }

    // A file of pieces written through the file engine.
    void WriteFileOfPieces(const std::string& path, const std::string& data, long long pieceKB)
    {
        // A failed ASSERT returns from this helper only; the calling test goes on and fails at its
        // own checks.
        ASSERT_TRUE(m_pStore->OpenFile(path, kWrite, pieceKB)) << m_pStore->GetLastErrorString();
        ASSERT_TRUE(m_pStore->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorString();
    }

    // Declared before the store, so it is destroyed after it: the directory outlives the object
    // that works in it.
    dzrf_test::TempDir m_oDir;
    std::unique_ptr<DZBaseRemoteFile> m_pStore;
};

TEST_F(LocalFileLifecycle, ACloudFileIsCreatedAndReopenedUnderTheRootFolderOfItsPath)
{
    const std::string data = LetterPattern(10000);
    // Of unknown size, so sent in parts.
    DZRFInfo info;
    info.m_llSize = -1;
    ASSERT_TRUE(m_pStore->CreateCloudFile("Other/dir/obj", info)) << m_pStore->GetLastErrorString();
    // The store was bound to R. Creating a cloud file takes the root folder from the first segment
    // of the path and moves the store there.
    EXPECT_EQ(m_pStore->GetRootFolder(), "Other");
    EXPECT_EQ(m_pStore->GetIOMode(), 2);
    ASSERT_TRUE(m_pStore->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
        << m_pStore->GetLastErrorString();
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorString();
    EXPECT_TRUE(dzrf_test::ReadWholeFile(m_oDir.file("Other/dir/obj")) == data);
    // A cloud file is one whole object under its own name, without the size record a file in
    // pieces has.
    EXPECT_FALSE(std::filesystem::exists(m_oDir.file("Other/dir/obj.SIZE")));

    ASSERT_TRUE(m_pStore->OpenCloudFile("Other/dir/obj")) << m_pStore->GetLastErrorString();
    EXPECT_EQ(m_pStore->GetFileSize(), 10000);
    EXPECT_TRUE(m_pStore->IsNative());
    DZRFInfo read;
    // Without a path, the call describes the file that is open.
    ASSERT_TRUE(m_pStore->GetFileInfo(read));
    EXPECT_EQ(read.m_llSize, 10000);
    std::string back(data.size(), '\0');
    long long got = 0;
    ASSERT_TRUE(m_pStore->ReadFile(back.data(), static_cast<long long>(back.size()), got))
        << m_pStore->GetLastErrorString();
    EXPECT_EQ(got, 10000);
    EXPECT_TRUE(back == data);
    ASSERT_TRUE(m_pStore->CloseFile());

    EXPECT_FALSE(m_pStore->OpenCloudFile("Other/dir/missing"));
    EXPECT_EQ(m_pStore->GetIOMode(), 0);
}

TEST_F(LocalFileLifecycle, NativeFilesAreDescribedByThemselves)
{
    WriteDiskFile("R/dir/plain.bin", LetterPattern(1234));
    DZRFInfo info;
    ASSERT_TRUE(m_pStore->GetFileInfo("R/dir/plain.bin", info)) << m_pStore->GetLastErrorString();
    EXPECT_EQ(info.m_llSize, 1234);
    ASSERT_TRUE(m_pStore->GetNativeFileInfo("R/dir/plain.bin", info));
    EXPECT_EQ(info.m_llSize, 1234);
    EXPECT_EQ(m_pStore->GetFileSize("R/dir/plain.bin"), 1234);
    EXPECT_EQ(m_pStore->GetNativeFileSize("R/dir/plain.bin"), 1234);
    // A missing file has size 0 here, the same as an empty one, so the size alone does not tell
    // the two apart.
    EXPECT_EQ(m_pStore->GetFileSize("R/dir/none.bin"), 0);
    EXPECT_EQ(m_pStore->GetNativeFileSize("R/dir/none.bin"), 0);
    // Unlike CreateCloudFile, this query does not move the store to another root folder: a path
    // outside R fails with a code of its own.
    EXPECT_FALSE(m_pStore->GetFileInfo("Elsewhere/dir/plain.bin", info));
    EXPECT_EQ(m_pStore->GetLastErrorCode(), 44111u);
}

TEST_F(LocalFileLifecycle, StubFilesAreEmptyFilesOnDisk)
{
    std::filesystem::create_directories(m_oDir.file("R/dir"));
    ASSERT_TRUE(m_pStore->CreateStubFile("R/dir/stub")) << m_pStore->GetLastErrorString();
    EXPECT_TRUE(std::filesystem::exists(m_oDir.file("R/dir/stub")));
    EXPECT_EQ(std::filesystem::file_size(m_oDir.file("R/dir/stub")), 0u);
    EXPECT_FALSE(m_pStore->CreateStubFile("Elsewhere/stub"));
    // The refusal has to come before anything is created, the foreign root folder included.
    EXPECT_FALSE(std::filesystem::exists(m_oDir.file("Elsewhere")));
}

TEST_F(LocalFileLifecycle, FilesOfPiecesReportTheirLogicalSize)
{
    WriteFileOfPieces("R/dir/pieces.bin", LetterPattern(3 * 4096 + 100), 4);
    DZRFInfo info;
    ASSERT_TRUE(m_pStore->GetFileInfo("R/dir/pieces.bin", info)) << m_pStore->GetLastErrorString();
    EXPECT_EQ(info.m_llSize, 3 * 4096 + 100);
    EXPECT_EQ(m_pStore->GetFileSize("R/dir/pieces.bin"), 3 * 4096 + 100);
    // No single object has this name, only the record and the pieces, so the native size is that
    // of a missing file.
    EXPECT_EQ(m_pStore->GetNativeFileSize("R/dir/pieces.bin"), 0);
}

TEST_F(LocalFileLifecycle, HolesAndTruncationChangeThePiecesOnDisk)
{
    const std::string base = m_oDir.file("R/dir/t.bin");
    // 16484 bytes, that is pieces 0 to 4, the last one holding 100 bytes.
    const std::string data = LetterPattern(4 * 4096 + 100);
    WriteFileOfPieces("R/dir/t.bin", data, 4);
    ASSERT_TRUE(std::filesystem::exists(base + ".FOLDER/4"));

    ASSERT_TRUE(m_pStore->OpenFile("R/dir/t.bin", kReadWrite, 0)) << m_pStore->GetLastErrorString();
    long long done = 0;
    // The range from 4096 up to 12288 covers pieces 1 and 2 exactly, so their objects are deleted
    // and both count in full in done.
    ASSERT_TRUE(m_pStore->SetSparse(4096, 2 * 4096, done)) << m_pStore->GetLastErrorString();
    EXPECT_EQ(done, 2 * 4096);
    EXPECT_FALSE(std::filesystem::exists(base + ".FOLDER/1"));
    EXPECT_FALSE(std::filesystem::exists(base + ".FOLDER/2"));
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorString();

    // The hole reads as zeros, the bytes around it as they were.
    ASSERT_TRUE(m_pStore->OpenFile("R/dir/t.bin", 1, 0)) << m_pStore->GetLastErrorString();
    // Filled with 'x', so the zeros expected of the hole must come from the read and not from the
    // buffer.
    std::string back(data.size(), 'x');
    long long got = 0;
    ASSERT_TRUE(m_pStore->ReadFile(back.data(), static_cast<long long>(back.size()), got))
        << m_pStore->GetLastErrorString();
    EXPECT_EQ(got, static_cast<long long>(data.size()));
    EXPECT_TRUE(back.substr(0, 4096) == data.substr(0, 4096));
    EXPECT_TRUE(back.substr(4096, 2 * 4096) == std::string(2 * 4096, '\0'));
    EXPECT_TRUE(back.substr(3 * 4096) == data.substr(3 * 4096));
    ASSERT_TRUE(m_pStore->CloseFile());

    ASSERT_TRUE(m_pStore->OpenFile("R/dir/t.bin", kReadWrite, 0)) << m_pStore->GetLastErrorString();
    // The new end, 4106, lies 10 bytes into piece 1, so pieces 0 and 1 remain part of the file.
    // The result counts whole pieces dropped, 4096 + 4096 + 100 = 8292, and not the 4086 bytes cut
    // off within piece 1.
    ASSERT_TRUE(m_pStore->TruncateFile(4096 + 10, done)) << m_pStore->GetLastErrorString();
    EXPECT_EQ(done, 2 * 4096 + 100) << "pieces 2 to 4 count, whether or not already gone";
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorString();

    EXPECT_TRUE(std::filesystem::exists(base + ".FOLDER/0"));
    EXPECT_FALSE(std::filesystem::exists(base + ".FOLDER/3"));
    EXPECT_FALSE(std::filesystem::exists(base + ".FOLDER/4"));
    const std::string record = dzrf_test::ReadWholeFile(base + ".SIZE");
    // The text ends at the first zero byte of the record. It counts two pieces although piece 1
    // was deleted as part of the hole: the number follows from the size, not from the objects on
    // disk.
    EXPECT_EQ(record.substr(0, record.find('\0')), "4096 2 4106 0");
    EXPECT_EQ(m_pStore->GetFileSize("R/dir/t.bin"), 4106);

    // The path form on a file that is not there fails with the open's error.
    EXPECT_FALSE(m_pStore->TruncateFile("R/dir/none.bin", 0, done));
    EXPECT_NE(m_pStore->GetLastErrorCode(), 0u);
    // The path form needs no open file. Cutting to 0 removes the last piece as well, and the size
    // then reads as 0.
    ASSERT_TRUE(m_pStore->TruncateFile("R/dir/t.bin", 0, done)) << m_pStore->GetLastErrorString();
    EXPECT_FALSE(std::filesystem::exists(base + ".FOLDER/0"));
    EXPECT_EQ(m_pStore->GetFileSize("R/dir/t.bin"), 0);
}

}  // namespace
