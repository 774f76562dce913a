// Information and size of named files and folders, holes in open files and truncation: which
// objects are asked, deleted and rewritten, in which order, and what a failure midway leaves.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dzrf_test::EngineTest;
using dzrf_test::InMemoryBackend;
using dzrf_test::InMemoryFault;
using dzrf_test::InMemoryStore;
using dzrf_test::kRead;

constexpr int kReadWrite = 4;

// Records the in-place range clears and extra-information queries, answers the root folder's
// information, and exposes the open-file state.
class LayoutBackend : public InMemoryBackend {
public:
    using InMemoryBackend::InMemoryBackend;

    bool SetSparseForRemoteFile(const std::string& name, long long offset, long long length,
                                long long& cleared) override
    {
        m_Clears.push_back(name + " " + std::to_string(offset) + " " + std::to_string(length));
        if (m_bFailClear)
            return DZBaseRemoteFile::SetSparseForRemoteFile(name, offset, length, cleared);
        cleared = length;
        return true;
    }

    bool GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info) override
    {
        m_ExtraInfo.push_back(name);
        info.m_TagMap["tagged"] = name;
        return true;
    }

    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override
    {
        if (!name.empty())
            return InMemoryBackend::GetRemoteFileInfo(name, info);
        info.Reset();
        info.m_sName = GetRootFolder();
        return true;
    }

    bool GetRootFolderInfo(const std::string& name, DZRFInfo& info) override
    {
        m_sRootInfoAskedFor = name;
        info.Reset();
        info.m_sName = "root:" + name;
        return true;
    }

    // The folder exists when objects lie under it.
    bool GetFolderStatus(const std::string& path, int& status) override
    {
        m_FolderStatus.push_back(path);
        if (!SetCurrentFileName(path))
            return false;
        status = 2;
        for (const std::string& name : store().Names())
            if (name.rfind(m_sFileName + "/", 0) == 0)
                status = 1;
        return true;
    }

    std::vector<std::string> m_Clears;
    std::vector<std::string> m_ExtraInfo;
    std::vector<std::string> m_FolderStatus;
    std::string m_sRootInfoAskedFor;
    bool m_bFailClear = false;

    using DZBaseRemoteFile::m_bFileSizeKnown;
    using DZBaseRemoteFile::m_bFolderHolder;
    using DZBaseRemoteFile::m_bSizeRecordRead;
    using DZBaseRemoteFile::m_llFilePosition;
};

class SizeAndTruncate : public EngineTest {
protected:
    std::unique_ptr<LayoutBackend> MakeLayout(int cloudType = 1)
    {
        auto backend = std::make_unique<LayoutBackend>(cloudType, "bucket", 0);
        backend->SetUserWriteFolder(m_oWork.path());
        return backend;
    }

    // A file "f" of pieces of `piece` bytes and `size` bytes in all, with its size record.
    static void PutFile(InMemoryStore& store, const std::string& name, long long piece, long long size,
                        int pageMode = 0)
    {
        const long long count = (size + piece - 1) / piece;
        for (long long i = 0; i < count; ++i)
            store.Put(name + ".FOLDER/" + std::to_string(i),
                      Pattern(static_cast<size_t>(std::min(piece, size - i * piece)), static_cast<unsigned>(i)));
        const std::string header = std::to_string(piece) + " " + std::to_string(count) + " " + std::to_string(size) +
                                   " " + std::to_string(pageMode);
        store.Put(name + ".SIZE", RecordBytes(header), {{"dzsizeinfo", header}});
    }

    static std::vector<std::string> Pieces(InMemoryStore& store, const std::string& name)
    {
        std::vector<std::string> pieces;
        for (const std::string& object : store.Names())
            if (object.rfind(name + ".FOLDER/", 0) == 0)
                pieces.push_back(object.substr(name.size() + 8));
        return pieces;
    }

    // The calls that change the store, in order.
    static std::vector<std::string> SendsAndDeletes(InMemoryStore& store)
    {
        std::vector<std::string> calls;
        for (const std::string& call : store.Calls())
            if (call.rfind("SendRemoteFile", 0) == 0 || call.rfind("DeleteRemote", 0) == 0)
                calls.push_back(call);
        return calls;
    }

    static std::vector<std::string> Strings(std::initializer_list<const char*> items)
    {
        return std::vector<std::string>(items.begin(), items.end());
    }
};

// ---- Information and sizes of named objects.

TEST_F(SizeAndTruncate, AFileOfPiecesIsDescribedByItsSizeRecordWithTheLogicalSize)
{
    auto file = MakeLayout();
    PutFile(file->store(), "dir/f", 100, 350);
    DZRFInfo info;
    ASSERT_TRUE(file->GetFileInfo("bucket/dir/f", info)) << file->GetLastErrorString();
    EXPECT_EQ(info.m_llSize, 350);
    dzrf_test::InMemoryObject record;
    ASSERT_TRUE(file->store().Get("dir/f.SIZE", record));
    EXPECT_EQ(info.m_sETag, record.eTag) << "the other fields are those of the size record object";
    EXPECT_TRUE(file->m_ExtraInfo.empty());
    EXPECT_TRUE(file->m_bFileSizeKnown && file->m_bSizeRecordRead);
    EXPECT_FALSE(file->IsNative());

    EXPECT_EQ(file->GetFileSize("bucket/dir/f"), 350);
    EXPECT_EQ(file->GetIOMode(), 0) << "the size query leaves no file open";
    EXPECT_EQ(file->GetNativeFileSize("bucket/dir/f"), 0) << "no object lies under the bare name";
}

TEST_F(SizeAndTruncate, ANativeObjectIsDescribedByItselfWithItsExtraInformation)
{
    auto file = MakeLayout();
    file->store().Put("dir/native", "123456");
    DZRFInfo info;
    ASSERT_TRUE(file->GetFileInfo("bucket/dir/native", info));
    EXPECT_EQ(info.m_llSize, 6);
    EXPECT_EQ(info.m_TagMap.at("tagged"), "dir/native");
    EXPECT_TRUE(file->IsNative());

    info = DZRFInfo();
    ASSERT_TRUE(file->GetNativeFileInfo("bucket/dir/native", info));
    EXPECT_EQ(info.m_llSize, 6);
    EXPECT_EQ(info.m_TagMap.at("tagged"), "dir/native");
    EXPECT_EQ(file->GetFileSize("bucket/dir/native"), 6);
    EXPECT_EQ(file->GetNativeFileSize("bucket/dir/native"), 6);
}

TEST_F(SizeAndTruncate, TheRootFolderAndTheGlacierVaultStore)
{
    auto file = MakeLayout();
    DZRFInfo info;
    ASSERT_TRUE(file->GetFileInfo("bucket", info));
    EXPECT_EQ(info.m_sName, "bucket");
    EXPECT_EQ(info.m_TagMap.at("tagged"), "");
    ASSERT_TRUE(file->GetFolderInfo("bucket", info));
    EXPECT_EQ(info.m_sName, "root:bucket");

    // The vault store never reads a size record.
    auto vault = MakeLayout(53);
    PutFile(vault->store(), "f", 100, 350);
    vault->store().ClearCalls();
    EXPECT_FALSE(vault->GetFileInfo("f", info)) << "vault objects are named by their ids";
    EXPECT_EQ(vault->store().Calls(), Strings({"GetRemoteFileInfo f"}));
}

TEST_F(SizeAndTruncate, MissingObjectsAndForeignRootFolders)
{
    auto file = MakeLayout();
    DZRFInfo info;
    EXPECT_FALSE(file->GetFileInfo("bucket/missing", info));
    EXPECT_TRUE(file->GetLastErrorCode() == InMemoryStore::kNotFound);
    EXPECT_EQ(file->GetFileSize("bucket/missing"), 0);
    EXPECT_EQ(file->GetLastErrorCode(), InMemoryStore::kNotFound);
    EXPECT_EQ(file->GetNativeFileSize("bucket/missing"), 0);

    file->store().ClearCalls();
    EXPECT_FALSE(file->GetFileInfo("other/f", info));
    EXPECT_EQ(file->GetLastErrorCode(), 44111u);
    EXPECT_FALSE(file->GetNativeFileInfo("other/f", info));
    EXPECT_FALSE(file->GetFolderInfo("other/d", info));
    EXPECT_EQ(file->GetLastErrorCode(), 44111u);
    EXPECT_EQ(file->GetNativeFileSize("other/f"), 0);
    EXPECT_TRUE(file->store().Calls().empty()) << "nothing is sent for a path the object cannot map";
}

TEST_F(SizeAndTruncate, FoldersWithImplicitFoldersAreFoundByMarkerOrByContent)
{
    auto file = MakeLayout();
    file->m_bFolderHolder = true;
    DZRFInfo info;

    file->store().Put("marked/", "");
    ASSERT_TRUE(file->GetFolderInfo("bucket/marked", info));
    EXPECT_EQ(info.m_sName, "bucket/marked");
    EXPECT_TRUE(file->m_FolderStatus.empty());

    file->store().Put("content/a", "x");
    ASSERT_TRUE(file->GetFolderInfo("bucket/content", info)) << file->GetLastErrorString();
    EXPECT_EQ(info.m_sName, "bucket/content");
    EXPECT_EQ(file->m_FolderStatus, Strings({"bucket/content"}));

    EXPECT_FALSE(file->GetFolderInfo("bucket/nothing", info));
    EXPECT_EQ(file->GetLastErrorCode(), 993u);
    EXPECT_EQ(info.m_sName, "bucket/nothing");

    // With real folders the folder itself is asked, and its absence is the answer.
    file->m_bFolderHolder = false;
    file->m_FolderStatus.clear();
    EXPECT_FALSE(file->GetFolderInfo("bucket/content", info));
    EXPECT_TRUE(file->m_FolderStatus.empty());
}

// ---- Holes.

struct SparseCase {
    const char* label;
    long long offset;
    long long size;
    std::vector<std::string> piecesLeft;
    long long done;
    long long position;
};

TEST_F(SizeAndTruncate, HolesDeleteTheWholePiecesInsideTheRangeAndNothingElse)
{
    // Pieces of 100 bytes, 350 bytes in all: 0, 1 and 2 full, 3 holds 50.
    const SparseCase cases[] = {
        {"two middle pieces", 100, 200, {"0", "3"}, 200, 300},
        {"parts of two pieces", 10, 100, {"0", "1", "2", "3"}, 0, 110},
        {"the short last piece", 300, 1000, {"0", "1", "2"}, 50, 350},
        {"everything", 0, 350, {}, 350, 350},
        {"partial first, whole second", 50, 150, {"0", "2", "3"}, 100, 200},
        {"an empty range", 100, 0, {"0", "1", "2", "3"}, 0, 100},
    };
    for (const SparseCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto file = MakeLayout();
        PutFile(file->store(), "f", 100, 350);
        ASSERT_TRUE(file->OpenFile("bucket/f", kReadWrite, 0)) << file->GetLastErrorString();
        file->store().ClearCalls();
        long long done = -1;
        ASSERT_TRUE(file->SetSparse(c.offset, c.size, done)) << file->GetLastErrorString();
        EXPECT_EQ(Pieces(file->store(), "f"), c.piecesLeft);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(file->m_llFilePosition, c.position);
        EXPECT_EQ(file->store().CountCalls("SendRemoteFile"), 0u) << "a hole changes no size record";
        EXPECT_EQ(file->GetFileSize(), 350);
        EXPECT_TRUE(file->m_Clears.empty());
    }
}

// A piece the open file had read or written before a hole took it reads as zeros from then on,
// within the open and after its close: the cache gives back none of its bytes, neither by a read
// nor by the write-back of a slot, also one that a later write changes again.
TEST_F(SizeAndTruncate, AHoleTakesWhatTheCacheHeldOfItsPieces)
{
    struct Case {
        const char* label;
        bool readFirst;    // piece 1 read into the cache before the hole
        bool writeBefore;  // two bytes written into piece 1 before the hole
        bool writeAfter;   // two bytes written into piece 1 after the hole
    };
    const Case cases[] = {
        {"written, then a hole", false, true, false},
        {"read, then a hole, then written", true, false, true},
        {"written, a hole, written again", false, true, true},
        {"read, then a hole", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto file = MakeLayout();
        PutFile(file->store(), "f", 100, 350);
        std::string expected;
        for (int i = 0; i < 4; ++i)
            expected += Pattern(i < 3 ? 100 : 50, static_cast<unsigned>(i));
        ASSERT_TRUE(file->OpenFile("bucket/f", kReadWrite, 0)) << file->GetLastErrorString();
        std::string bytes = "##";
        std::vector<char> buffer(100);
        long long got = 0;
        if (c.readFirst) {
            ASSERT_TRUE(file->SetFilePosition(100) && file->ReadFile(buffer.data(), 100, got) && got == 100);
        }
        if (c.writeBefore) {
            ASSERT_TRUE(file->SetFilePosition(110) && file->WriteFile(bytes.data(), 2));
        }
        long long done = 0;
        ASSERT_TRUE(file->SetSparse(100, 100, done)) << file->GetLastErrorString();
        expected.replace(100, 100, std::string(100, '\0'));
        if (c.writeAfter) {
            ASSERT_TRUE(file->SetFilePosition(150) && file->WriteFile(bytes.data(), 2));
            expected.replace(150, 2, bytes);
        }
        ASSERT_TRUE(file->SetFilePosition(100) && file->ReadFile(buffer.data(), 100, got) && got == 100);
        EXPECT_TRUE(std::string(buffer.data(), 100) == expected.substr(100, 100)) << "read in the open file";
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
        EXPECT_EQ(file->store().Has("f.FOLDER/1"), c.writeAfter);

        ASSERT_TRUE(file->OpenFile("bucket/f", kRead, 0)) << file->GetLastErrorString();
        std::string back(350, 'x');
        ASSERT_TRUE(file->ReadFile(back.data(), 350, got)) << file->GetLastErrorString();
        EXPECT_EQ(got, 350);
        EXPECT_TRUE(back == expected) << "read after the close";
        file->CloseFile();
    }
}

TEST_F(SizeAndTruncate, InPageModePartsOfPiecesAreClearedInPlace)
{
    auto file = MakeLayout();
    file->SetSparseSupport(true);
    PutFile(file->store(), "f", 1024, 3500, 1);
    ASSERT_TRUE(file->OpenFile("bucket/f", kReadWrite, 0));
    long long done = 0;
    ASSERT_TRUE(file->SetSparse(1034, 20, done));
    EXPECT_EQ(file->m_Clears, Strings({"f.FOLDER/1 10 20"}));
    EXPECT_EQ(done, 20);

    // Partly the first piece, wholly the second, partly the third.
    file->m_Clears.clear();
    ASSERT_TRUE(file->SetSparse(1000, 1100, done));
    EXPECT_EQ(file->m_Clears, Strings({"f.FOLDER/0 1000 24", "f.FOLDER/2 0 52"}));
    EXPECT_EQ(Pieces(file->store(), "f"), Strings({"0", "2", "3"}));
    EXPECT_EQ(done, 24 + 1024 + 52);
}

TEST_F(SizeAndTruncate, WithoutPageModeTheStoresRangeClearIsNotUsed)
{
    auto file = MakeLayout();
    file->SetSparseSupport(true);
    PutFile(file->store(), "f", 1024, 3500, 0);
    ASSERT_TRUE(file->OpenFile("bucket/f", kReadWrite, 0));
    long long done = 0;
    ASSERT_TRUE(file->SetSparse(10, 100, done));
    EXPECT_TRUE(file->m_Clears.empty());
    EXPECT_EQ(done, 0);
}

TEST_F(SizeAndTruncate, AFailedDeleteStopsTheHoleWherePiecesBeforeItStayDeleted)
{
    auto file = MakeLayout();
    PutFile(file->store(), "f", 100, 350);
    ASSERT_TRUE(file->OpenFile("bucket/f", kReadWrite, 0));
    file->store().InjectFault(InMemoryFault::DeleteFails, "f.FOLDER/2", 1, 44000);
    long long done = 0;
    EXPECT_FALSE(file->SetSparse(0, 350, done));
    EXPECT_EQ(file->GetLastErrorCode(), 44000u);
    EXPECT_EQ(Pieces(file->store(), "f"), Strings({"2", "3"}));
    EXPECT_EQ(done, 200);
    EXPECT_TRUE(WasLogged(1, "SetSparse() - failed to set sparse for the remote file - f.FOLDER/2"));

    // A piece that is already gone is a hole already.
    file->SetDeleteMissingFails(true);
    ASSERT_TRUE(file->SetSparse(0, 100, done)) << file->GetLastErrorString();
    EXPECT_EQ(done, 100);
    EXPECT_EQ(file->GetLastErrorCode(), 0u);
}

TEST_F(SizeAndTruncate, HolesAreRefusedOutsideModifyModeAndEndEarlyPastTheEnd)
{
    auto file = MakeLayout();
    PutFile(file->store(), "f", 100, 350);
    long long done = 0;
    EXPECT_FALSE(file->SetSparse(0, 100, done));
    EXPECT_EQ(file->GetLastErrorCode(), 103u);
    ASSERT_TRUE(file->OpenFile("bucket/f", dzrf_test::kRead, 0));
    EXPECT_FALSE(file->SetSparse(0, 100));
    EXPECT_EQ(file->GetLastErrorString(), "SetSparse() is for write mode only - file f");
    ASSERT_TRUE(file->CloseFile());

    ASSERT_TRUE(file->OpenFile("bucket/f", kReadWrite, 0));
    file->store().ClearCalls();
    EXPECT_TRUE(file->SetSparse(350, 10, done));
    EXPECT_TRUE(WasLogged(1, "SetSparse() - no more data to set sparse - file f"));
    EXPECT_FALSE(file->SetSparse(-100, 200, done)) << "a range before the start names no piece";
    EXPECT_FALSE(file->SetSparse(0, -1, done));
    EXPECT_TRUE(file->store().Calls().empty());
    EXPECT_EQ(Pieces(file->store(), "f").size(), 4u);
}

TEST_F(SizeAndTruncate, ANativeFileIsNeverDeletedToMakeAHole)
{
    auto file = MakeLayout();
    file->store().Put("n", Pattern(100));
    ASSERT_TRUE(file->OpenFile("bucket/n", kReadWrite, 0));
    ASSERT_TRUE(file->IsNative());
    long long done = 0;
    ASSERT_TRUE(file->SetSparse(0, 100, done));
    EXPECT_TRUE(file->store().Has("n"));
    EXPECT_EQ(done, 0);
}

// ---- Truncation.

TEST_F(SizeAndTruncate, AWrittenFileGetsItsRecordAfterEveryPieceAndTruncationRewritesItFirst)
{
    auto file = MakeLayout();
    ASSERT_TRUE(file->OpenFile("bucket/w", dzrf_test::kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(3 * 4096 + 10), 1000));
    ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
    std::vector<std::string> sends = SendsAndDeletes(file->store());
    // The record follows every piece; then the file as one object, were it there, goes.
    ASSERT_EQ(sends.size(), 6u);
    EXPECT_EQ(sends[4], "SendRemoteFile w.SIZE 64");
    EXPECT_EQ(sends[5], "DeleteRemoteFile w");

    ASSERT_TRUE(file->OpenFile("bucket/w", kReadWrite, 0));
    file->store().ClearCalls();
    ASSERT_TRUE(file->TruncateFile(4096));
    sends = SendsAndDeletes(file->store());
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(sends.front(), "SendRemoteFile w.SIZE 64");
    EXPECT_EQ(file->store().Data("w.SIZE"), RecordBytes("4096 1 4096 0"));
}


TEST_F(SizeAndTruncate, TruncationWritesTheNewRecordFirstThenDropsThePiecesPastTheEnd)
{
    auto file = MakeLayout();
    PutFile(file->store(), "f", 100, 350);
    ASSERT_TRUE(file->OpenFile("bucket/f", kReadWrite, 0));
    file->store().ClearCalls();
    long long done = 0;
    ASSERT_TRUE(file->TruncateFile(150, done)) << file->GetLastErrorString();
    EXPECT_EQ(SendsAndDeletes(file->store()), Strings({"SendRemoteFile f.SIZE 64", "DeleteRemoteFile f.FOLDER/2",
                                                       "DeleteRemoteFile f.FOLDER/3"}));
    EXPECT_EQ(file->store().Data("f.SIZE"), RecordBytes("100 2 150 0"));
    EXPECT_EQ(Pieces(file->store(), "f"), Strings({"0", "1"}));
    EXPECT_EQ(done, 150);
    EXPECT_EQ(file->GetFileSize(), 150);
    EXPECT_EQ(file->m_llSubFileCount, 2);
    ASSERT_TRUE(file->CloseFile());
    EXPECT_EQ(file->GetFileSize("bucket/f"), 150);
}

TEST_F(SizeAndTruncate, TruncationToTheSameSizeToZeroAndBeyondTheEnd)
{
    const struct {
        long long size;
        bool ok;
        const char* record;
        std::vector<std::string> pieces;
        long long done;
    } cases[] = {
        {350, true, "100 4 350 0", {"0", "1", "2", "3"}, 0},
        {300, true, "100 3 300 0", {"0", "1", "2"}, 50},
        {0, true, "100 0 0 0", {}, 350},
        {351, false, "100 4 350 0", {"0", "1", "2", "3"}, 0},
        {-1, false, "100 4 350 0", {"0", "1", "2", "3"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto file = MakeLayout();
        PutFile(file->store(), "f", 100, 350);
        ASSERT_TRUE(file->OpenFile("bucket/f", kReadWrite, 0));
        file->store().ClearCalls();
        long long done = -1;
        EXPECT_EQ(file->TruncateFile(c.size, done), c.ok);
        EXPECT_EQ(file->store().Data("f.SIZE"), RecordBytes(c.record));
        EXPECT_EQ(Pieces(file->store(), "f"), c.pieces);
        EXPECT_EQ(done, c.done);
        if (!c.ok) {
            EXPECT_EQ(file->GetLastErrorCode(), 986u);
            EXPECT_EQ(file->GetLastErrorString(),
                      "TruncateFile() failed - file f, size = 350 , position = " + std::to_string(c.size));
            EXPECT_TRUE(file->store().Calls().empty());
            EXPECT_EQ(file->GetFileSize(), 350);
        }
    }
}

TEST_F(SizeAndTruncate, AFailedRecordLeavesThePiecesAndTheOpenFileAsTheyWere)
{
    auto file = MakeLayout();
    PutFile(file->store(), "f", 100, 350);
    ASSERT_TRUE(file->OpenFile("bucket/f", kReadWrite, 0));
    file->store().InjectFault(InMemoryFault::SendFails, "f.SIZE", -1, 44000);
    file->store().ClearCalls();
    long long done = 0;
    EXPECT_FALSE(file->TruncateFile(150, done));
    EXPECT_NE(file->GetLastErrorCode(), 0u);
    EXPECT_EQ(file->store().CountCalls("DeleteRemoteFile"), 0u);
    EXPECT_EQ(Pieces(file->store(), "f").size(), 4u);
    EXPECT_EQ(file->store().Data("f.SIZE"), RecordBytes("100 4 350 0"));
    EXPECT_EQ(file->GetFileSize(), 350);
    EXPECT_EQ(file->m_llSubFileCount, 4);
    EXPECT_EQ(done, 0);
}

// A piece left past the new end would read as stale bytes where a later write past the end
// leaves a hole: the truncation fails with the delete's error, the other pieces still go and
// the record already says the new size.
TEST_F(SizeAndTruncate, APieceThatStaysAfterTheRecordFailsTheTruncation)
{
    auto file = MakeLayout();
    PutFile(file->store(), "f", 100, 350);
    ASSERT_TRUE(file->OpenFile("bucket/f", kReadWrite, 0));
    file->store().InjectFault(InMemoryFault::DeleteFails, "f.FOLDER/2", 1, 44000);
    long long done = 0;
    EXPECT_FALSE(file->TruncateFile(150, done));
    EXPECT_EQ(file->GetLastErrorCode(), 44000u);
    EXPECT_EQ(Pieces(file->store(), "f"), Strings({"0", "1", "2"}));
    EXPECT_EQ(done, 50) << "only the piece deleted counts";
    file->CloseFile();
    EXPECT_EQ(file->GetFileSize("bucket/f"), 150);
}

TEST_F(SizeAndTruncate, InPageModeTheTailOfTheLastKeptPieceIsCleared)
{
    const struct {
        const char* label;
        long long fileSize;
        long long newSize;
        std::vector<std::string> clears;
        long long done;
    } cases[] = {
        // Pieces dropped: the kept piece is cleared to its full size.
        {"pieces dropped", 3500, 1500, {"f.FOLDER/1 476 548"}, 1024 + 428 + 548},
        // No piece dropped: to the old length raised to a 512-byte page.
        {"same count", 2500, 2100, {"f.FOLDER/2 52 460"}, 460},
        {"whole multiple", 3500, 2048, {}, 1024 + 428},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto file = MakeLayout();
        file->SetSparseSupport(true);
        PutFile(file->store(), "f", 1024, c.fileSize, 1);
        ASSERT_TRUE(file->OpenFile("bucket/f", kReadWrite, 0));
        long long done = 0;
        ASSERT_TRUE(file->TruncateFile(c.newSize, done)) << file->GetLastErrorString();
        EXPECT_EQ(file->m_Clears, c.clears);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(file->store().Data("f.SIZE").substr(0, 4), "1024");
    }
}

TEST_F(SizeAndTruncate, TruncationRefusals)
{
    auto file = MakeLayout();
    PutFile(file->store(), "f", 100, 350);
    long long done = 0;
    EXPECT_FALSE(file->TruncateFile(10, done));
    EXPECT_EQ(file->GetLastErrorString(), "TrunateFile() is for modify mode only, file - ");

    // A native file is left as it is; the failure carries a code.
    file->store().Put("n", "12345");
    ASSERT_TRUE(file->OpenFile("bucket/n", kReadWrite, 0));
    EXPECT_FALSE(file->TruncateFile(2, done));
    EXPECT_EQ(file->GetLastErrorCode(), 789u);
    EXPECT_EQ(file->GetLastErrorString(),
              "DZBaseRemoteFile::TruncateFile - not supported for native format, file will not be truncated - n");
    EXPECT_EQ(file->store().Data("n"), "12345");
    ASSERT_TRUE(file->CloseFile());

    // The path form opens, truncates and closes; a missing file fails with the open's error.
    ASSERT_TRUE(file->TruncateFile("bucket/f", 120, done));
    EXPECT_EQ(file->GetIOMode(), 0);
    EXPECT_EQ(file->store().Data("f.SIZE"), RecordBytes("100 2 120 0"));
    EXPECT_EQ(done, 150);
    EXPECT_FALSE(file->TruncateFile("bucket/missing", 0, done));
    EXPECT_EQ(file->GetLastErrorCode(), InMemoryStore::kNotFound);
    EXPECT_TRUE(file->TruncateFile("bucket/f", 100));
    EXPECT_EQ(Pieces(file->store(), "f"), Strings({"0"}));
}

TEST_F(SizeAndTruncate, ObjectIdStoresRefuseTruncation)
{
    auto file = MakeLayout(41);
    long long done = 0;
    for (bool withPath : {true, false}) {
        EXPECT_FALSE(withPath ? file->TruncateFile("bucket/f", 0, done) : file->TruncateFile(0, done));
        EXPECT_EQ(file->GetLastErrorCode(), 789u);
        EXPECT_EQ(file->GetLastErrorString(), "DZBaseRemoteFile::TruncateFile - not supported for UUID base server");
    }
    EXPECT_TRUE(file->store().Calls().empty());
}

TEST_F(SizeAndTruncate, StubFilesAreOneEmptyObject)
{
    auto file = MakeLayout();
    ASSERT_TRUE(file->CreateStubFile("bucket/dir/stub"));
    dzrf_test::InMemoryObject stub;
    ASSERT_TRUE(file->store().Get("dir/stub", stub));
    EXPECT_TRUE(stub.data.empty());
    EXPECT_EQ(file->store().Names(), Strings({"dir/stub"}));

    file->store().ClearCalls();
    EXPECT_FALSE(file->CreateStubFile("other/stub"));
    EXPECT_EQ(file->GetLastErrorCode(), 44111u);
    EXPECT_TRUE(file->store().Calls().empty());
}

}  // namespace
