// Whole files moved in one call on the local-disk store: UploadFile from a local file or a
// buffer, UploadCloudFile as one native object, DownloadCloudFile back into a local file.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "LocalFileTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using dzrf_test::LetterPattern;
using dzrf_test::kLocalPieceKB;
using dzrf_test::kLocalPiece;

namespace {

// Mode bit that asks UploadFile for one native object instead of numbered pieces, so the call that
// uses it passes a piece size of 0.
constexpr int kModeNative = 0x400;

// Gives each test a fresh store with root folder R and a separate folder for the caller's own
// files. A fatal failure in SetUp keeps the test body from running, so the tests use m_store
// without checking it.
class LocalFileWholeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Type 63 is the local-disk store. The text before "//" is the directory that holds the
        // data and the text after it is the account, so R becomes a plain folder in m_dir.
        m_store.reset(DZBaseRemoteFile::GetRemoteFileInstance(63, m_dir.path() + "//acct", "pw", "R", 1, 2));
        ASSERT_TRUE(m_store);
        ASSERT_TRUE(m_store->CreateRootFolder("R"));
    }

    std::string Stored(const std::string& name) const { return m_dir.file("R/" + name); }

    // The logical content of a file kept as sub-objects, joined in index order.
    std::string JoinedSubObjects(const std::string& name, size_t count) const
    {
        // Piece i is the file "<name>.FOLDER/i". The caller gives the count, so surplus pieces go
        // unnoticed here and need a check of their own.
        std::string joined;
        for (size_t i = 0; i < count; ++i)
            joined += dzrf_test::ReadWholeFile(Stored(name) + ".FOLDER/" + std::to_string(i));
        return joined;
    }

    // Both folders are declared before m_store, so the store is destroyed first, while its
    // directory still exists.
    dzrf_test::TempDir m_dir;
    dzrf_test::TempDir m_local;
    std::unique_ptr<DZBaseRemoteFile> m_store;
};

TEST_F(LocalFileWholeFile, LocalFilesGoUpInPiecesOfTheSubObjectSize)
{
    // The sizes are the edges of the split: nothing at all, exactly two pieces, and two pieces
    // plus one byte.
    for (size_t size : {size_t{0}, 2 * kLocalPiece, 2 * kLocalPiece + 1}) {
        SCOPED_TRACE(size);
        const std::string data = LetterPattern(size);
        const std::string local = m_local.file("source-" + std::to_string(size));
        dzrf_test::WriteWholeFile(local, data);
        const std::string name = "up/" + std::to_string(size) + ".bin";

        ASSERT_TRUE(m_store->UploadFile(local, "R/" + name, 0, kLocalPieceKB)) << m_store->GetLastErrorString();

        // Rounds up: 0 bytes give 0 pieces, two full pieces give 2, and one byte more gives 3.
        const size_t count = (size + kLocalPiece - 1) / kLocalPiece;
        EXPECT_TRUE(JoinedSubObjects(name, count) == data);
        // Indexes start at 0, so a file named by the count would be one piece too many, such as an
        // empty one after an exact multiple.
        EXPECT_FALSE(std::filesystem::exists(Stored(name) + ".FOLDER/" + std::to_string(count)));
        // The record starts with piece size, piece count, total size and 0. With pieces of 4096
        // bytes, 8193 bytes give "4096 3 8193 0". Only this start is compared, so whatever follows
        // it may differ.
        const std::string expected =
            std::to_string(kLocalPiece) + " " + std::to_string(count) + " " + std::to_string(size) + " 0";
        EXPECT_EQ(dzrf_test::ReadWholeFile(Stored(name) + ".SIZE").substr(0, expected.size()), expected);
        EXPECT_TRUE(std::filesystem::exists(local)) << "the caller's file is never removed";
    }
}

TEST_F(LocalFileWholeFile, ABufferGoesUpLikeAFile)
{
    // Three full pieces and 17 bytes over make four sub-objects, the last one short.
    const std::string data = LetterPattern(3 * kLocalPiece + 17);
    ASSERT_TRUE(m_store->UploadFile(data.data(), static_cast<long long>(data.size()), "R/buffer.bin", 0, kLocalPieceKB))
        << m_store->GetLastErrorString();
    EXPECT_TRUE(JoinedSubObjects("buffer.bin", 4) == data);
}

TEST_F(LocalFileWholeFile, ANativeUploadStoresOneObject)
{
    // The data is longer than five pieces, so an upload that split it would not leave all the
    // bytes under the plain name.
    const std::string data = LetterPattern(5 * kLocalPiece + 3);
    const std::string local = m_local.file("native.bin");
    dzrf_test::WriteWholeFile(local, data);
    ASSERT_TRUE(m_store->UploadCloudFile(local, "R/native.bin")) << m_store->GetLastErrorString();
    EXPECT_TRUE(dzrf_test::ReadWholeFile(Stored("native.bin")) == data);
    EXPECT_FALSE(std::filesystem::exists(Stored("native.bin") + ".SIZE"));
}

TEST_F(LocalFileWholeFile, FailuresNameTheirCause)
{
    EXPECT_FALSE(m_store->UploadFile(m_local.file("missing.bin"), "R/x.bin", 0, kLocalPieceKB));
    EXPECT_EQ(m_store->GetLastErrorCode(), 44112u);
    EXPECT_NE(m_store->GetLastErrorString().find("failed to get file size for "), std::string::npos);

    // A null buffer with a length of 10 must be refused. Only a nonzero code is asked for, not a
    // certain one.
    EXPECT_FALSE(m_store->UploadFile(nullptr, 10, "R/x.bin", 0, kLocalPieceKB));
    EXPECT_NE(m_store->GetLastErrorCode(), 0u);

    // A name outside the object's root folder is refused by the second object's open.
    const std::string local = m_local.file("small.bin");
    // The source exists and can be read, which leaves the target name as the reason for the
    // failure.
    dzrf_test::WriteWholeFile(local, "abc");
    EXPECT_FALSE(m_store->UploadFile(local, "Other/x.bin", kModeNative, 0));
    EXPECT_NE(m_store->GetLastErrorCode(), 0u);
}

TEST_F(LocalFileWholeFile, ANativeObjectComesDownIntoANewFolder)
{
    for (size_t size : {size_t{0}, size_t{1}, 5 * kLocalPiece + 3}) {
        SCOPED_TRACE(size);
        const std::string data = LetterPattern(size);
        const std::string name = "R/down-" + std::to_string(size) + ".bin";
        const std::string local = m_local.file("up.bin");
        dzrf_test::WriteWholeFile(local, data);
        ASSERT_TRUE(m_store->UploadCloudFile(local, name)) << m_store->GetLastErrorString();

        // On the first pass neither "new" nor "new/folder" exists, so the download has to make
        // both levels itself.
        const std::string target = m_local.file("new/folder/" + std::to_string(size) + ".bin");
        ASSERT_TRUE(m_store->DownloadCloudFile(name, target)) << m_store->GetLastErrorString();
        EXPECT_TRUE(dzrf_test::ReadWholeFile(target) == data);
    }
}

TEST_F(LocalFileWholeFile, DownloadFailuresLeaveTheirErrorOnTheObject)
{
    EXPECT_FALSE(m_store->DownloadCloudFile("R/missing.bin", m_local.file("x.bin")));
    EXPECT_TRUE(m_store->IsItemNotFound(m_store->GetLastErrorCode())) << m_store->GetLastErrorCode();
    // A failed download must not leave an empty target behind that could pass for a fetched file.
    EXPECT_FALSE(std::filesystem::exists(m_local.file("x.bin")));

    const std::string local = m_local.file("up.bin");
    dzrf_test::WriteWholeFile(local, "abc");
    ASSERT_TRUE(m_store->UploadCloudFile(local, "R/small.bin"));
    // The parent of the target is a plain file: no folder can be made there.
    EXPECT_FALSE(m_store->DownloadCloudFile("R/small.bin", local + "/x.bin"));
    EXPECT_EQ(m_store->GetLastErrorCode(), 753u);
}

}  // namespace
