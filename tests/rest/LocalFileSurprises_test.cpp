// What another local user or tool may leave below the root folder, or do there while a call runs:
// a file named like the store's work files, a chain of folders longer than a path may be, a
// folder swapped for a link and back, a FIFO in place of a piece or size record, a file where a
// folder belongs, a folder where a file is written. Each call ends, and reports success only when
// it did what it says.

#include "LocalStoreFixture.h"
#include "platform/DZFolderBelow.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

// A namespace of its own: the file shares a unity batch with the other local-disk tests.
namespace local_file_surprises {

using dzrf_test::FilesBelow;
using dzrf_test::IsLink;
using dzrf_test::kLocalPiece;
using dzrf_test::kLocalPieceKB;
using dzrf_test::kRead;
using dzrf_test::LetterPattern;
using dzrf_test::LinksFixture;
using dzrf_test::Present;

namespace fs = std::filesystem;

class LocalFileSurprises : public ::testing::Test {
protected:
    dzrf_test::ScopedSetting<int32_t> m_oPieceSize{DZBaseRemoteFile::m_giSubFileSizeKB, kLocalPieceKB};
    LinksFixture m_oFixture;

    DZBaseRemoteFile& Store() { return m_oFixture.Store(); }

    // The names a listing of folder gives, root folder and all.
    std::vector<std::string> Listed(const std::string& folder, bool logical)
    {
        std::vector<DZRFInfo> objects;
        std::vector<std::string> folders;
        const bool listed = logical ? Store().GetLogicalFileList(folder, objects, folders, true, 0)
                                    : Store().GetFileList(folder, objects, folders, true, 0);
        EXPECT_TRUE(listed) << Store().GetLastErrorText();
        std::vector<std::string> names = folders;
        for (const DZRFInfo& object : objects)
            names.push_back(object.m_sName);
        std::sort(names.begin(), names.end());
        return names;
    }
};

mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(LocalFileSurprises, AUsersFileNamedLikeAWorkFileIsListedAndKept)
{
    m_oFixture.MustWrite("w/.DZRF_new_notes.txt", "notes", true);
    m_oFixture.MustWrite("w/.DZRF_new_1a_2b", LetterPattern(kLocalPiece + 1));
    EXPECT_EQ(Listed("R/w", true), (std::vector<std::string>{"R/w/.DZRF_new_1a_2b", "R/w/.DZRF_new_notes.txt"}));
    EXPECT_FALSE(Store().DeleteFolder("R/w", false)) << "the folder is not empty";
    EXPECT_EQ(m_oFixture.ReadBack("w/.DZRF_new_notes.txt"), "notes");
    EXPECT_EQ(m_oFixture.ReadBack("w/.DZRF_new_1a_2b"), LetterPattern(kLocalPiece + 1));

    // The store's own work names end in ".FOLDER", which no file of a user's may: one left by a
    // write that died is no file of the store, and an empty folder's delete takes it along.
    EXPECT_FALSE(m_oFixture.Write("w/.DZRF_new_1a_2b.FOLDER", "x", true));
    EXPECT_EQ(Store().GetLastErrorCode(), 976u);
    fs::create_directories(m_oFixture.Stored("left"));
    dzrf_test::WriteWholeFile(m_oFixture.Stored("left/.DZRF_new_1a_2b.FOLDER"), "left by a write that died");
    EXPECT_EQ(Listed("R/left", false), std::vector<std::string>{});
    EXPECT_TRUE(Store().DeleteFolder("R/left", false)) << Store().GetLastErrorText();
    EXPECT_FALSE(Present(m_oFixture.Stored("left")));
}

// Each folder below is reached from its parent's descriptor: no path grows past the limit.
TEST_F(LocalFileSurprises, ARecursiveDeleteRemovesAChainLongerThanAPathMayBe)
{
    m_oFixture.MustWrite("d/keep", LetterPattern(2 * kLocalPiece));
    const std::string segment(200, 'c');
    ASSERT_TRUE(dzrf_test::MakeFolderChain(m_oFixture.Stored("d"), segment, 30, "deep"));

    EXPECT_TRUE(Store().DeleteFolder("R/d", true)) << Store().GetLastErrorText();
    EXPECT_FALSE(Present(m_oFixture.Stored("d")));
}

TEST_F(LocalFileSurprises, ARemovalThatCannotRemoveAPieceFolderSaysSo)
{
    m_oFixture.MustWrite("m", LetterPattern(2 * kLocalPiece));
    fs::remove_all(m_oFixture.Stored("m.FOLDER"));
    dzrf_test::WriteWholeFile(m_oFixture.Stored("m.FOLDER"), "a file where the pieces' folder belongs");
    EXPECT_FALSE(Store().RemoveFile("R/m"));
    EXPECT_EQ(Store().GetLastErrorCode(), 976u);
    EXPECT_NE(Store().GetLastErrorText().find("m.FOLDER stays"), std::string::npos) << Store().GetLastErrorText();
    EXPECT_TRUE(Present(m_oFixture.Stored("m.FOLDER")));
}

// Another user swaps a folder below the root for a link to an outside folder and back, over and
// over, while a removal runs: nothing outside is touched, and a removal that reports success has
// removed what it says.
class LocalFileSwaps : public LocalFileSurprises, public ::testing::WithParamInterface<bool> {
protected:
    LocalFileSwaps() { DZSetFolderBelowShortcuts(GetParam()); }
    ~LocalFileSwaps() override { DZSetFolderBelowShortcuts(true); }

    // Exchanges the two names until the call ends.
    bool WhileSwapping(const std::string& first, const std::string& second, const std::function<bool()>& call)
    {
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            while (!done)
                ::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE);
        });
        const bool result = call();
        done = true;
        swapper.join();
        return result;
    }

    static constexpr int kRounds = 75;
};

TEST_P(LocalFileSwaps, ARecursiveDeleteLeavesNothingWhenItSucceeds)
{
    const auto outside = FilesBelow(m_oFixture.Outside());
    int succeeded = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        m_oFixture.MustWrite("d/sub/a", "a");
        m_oFixture.MustWrite("d/sub/inner/b", "b");
        fs::create_directory_symlink(m_oFixture.Outside(), m_oFixture.Stored("d/lnk"));
        const bool deleted = WhileSwapping(m_oFixture.Stored("d/sub"), m_oFixture.Stored("d/lnk"),
                                           [&] { return Store().DeleteFolder("R/d", true); });
        if (deleted) {
            ++succeeded;
            EXPECT_FALSE(Present(m_oFixture.Stored("d")));
        } else {
            EXPECT_EQ(Store().GetLastErrorCode(), 976u) << Store().GetLastErrorText();
        }
        ASSERT_EQ(FilesBelow(m_oFixture.Outside()), outside);
        fs::remove_all(m_oFixture.Stored("d"));
    }
    EXPECT_GT(succeeded, 0);
}

TEST_P(LocalFileSwaps, ATruncationLeavesNoPiecePastTheNewEndWhenItSucceeds)
{
    const auto outside = FilesBelow(m_oFixture.Outside());
    constexpr size_t kOldSize = 250000;
    constexpr size_t kNewSize = 100000;
    const int newCount = static_cast<int>((kNewSize + kLocalPiece - 1) / kLocalPiece);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        m_oFixture.MustWrite("d/y", LetterPattern(kOldSize));
        fs::create_directory_symlink(m_oFixture.Outside(), m_oFixture.Stored("d/lnk"));
        const bool truncated = WhileSwapping(m_oFixture.Stored("d/y.FOLDER"), m_oFixture.Stored("d/lnk"),
                                             [&] { return Store().TruncateFile("R/d/y", kNewSize); });
        // The pieces are where the folder is now, under either name.
        const std::string pieces = IsLink(m_oFixture.Stored("d/lnk")) ? m_oFixture.Stored("d/y.FOLDER")
                                                                       : m_oFixture.Stored("d/lnk");
        if (truncated) {
            for (const auto& entry : fs::directory_iterator(pieces)) {
                EXPECT_LT(std::stoi(entry.path().filename().string()), newCount) << "a piece past the new end";
            }
        } else {
            EXPECT_NE(Store().GetLastErrorCode(), 0u);
        }
        ASSERT_EQ(FilesBelow(m_oFixture.Outside()), outside);
        fs::remove_all(m_oFixture.Stored("d"));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LocalFileSwaps, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "KernelShortcuts" : "StepByStep");
});

// A file the store replaces hands its mode, and its owner where the process may set it, to the
// new one.
TEST_F(LocalFileSurprises, AReplacedFileKeepsItsModeAndOwner)
{
    const bool root = ::geteuid() == 0;
    m_oFixture.MustWrite("src", "source bytes", true);
    m_oFixture.MustWrite("dst", "older and longer destination bytes", true);
    ASSERT_EQ(::chmod(m_oFixture.Stored("dst").c_str(), 0600), 0);
    if (root) {
        ASSERT_EQ(::chown(m_oFixture.Stored("dst").c_str(), 4321, 4321), 0);
    }
    EXPECT_TRUE(Store().RemoteCopyFile("R/src", "R/dst", false)) << Store().GetLastErrorText();
    EXPECT_EQ(m_oFixture.ReadBack("dst"), "source bytes");
    EXPECT_EQ(ModeOf(m_oFixture.Stored("dst")), 0600u);
    struct stat status {};
    ASSERT_EQ(::stat(m_oFixture.Stored("dst").c_str(), &status), 0);
    if (root) {
        EXPECT_EQ(status.st_uid, 4321u);
    }

    // A copy of a file in pieces replaces the destination's size record.
    m_oFixture.MustWrite("a", LetterPattern(kLocalPiece + 1));
    m_oFixture.MustWrite("b", LetterPattern(2 * kLocalPiece + 1));
    ASSERT_EQ(::chmod(m_oFixture.Stored("b.SIZE").c_str(), 0600), 0);
    EXPECT_TRUE(Store().RemoteCopyFile("R/a", "R/b", false)) << Store().GetLastErrorText();
    EXPECT_EQ(m_oFixture.ReadBack("b"), LetterPattern(kLocalPiece + 1));
    EXPECT_EQ(ModeOf(m_oFixture.Stored("b.SIZE")), 0600u);

    // A rewrite replaces the size record, and after a hard-linked snapshot every piece. The pieces
    // take the record's mode, also the one that had another.
    const std::string data = LetterPattern(3 * kLocalPiece);
    m_oFixture.MustWrite("y", data);
    for (const char* name : {"y.SIZE", "y.FOLDER/0", "y.FOLDER/2"})
        ASSERT_EQ(::chmod(m_oFixture.Stored(name).c_str(), 0600), 0);
    m_oFixture.MustWrite("y", LetterPattern(3 * kLocalPiece, 1));
    m_oFixture.HardLinkedSnapshot();
    m_oFixture.MustWrite("y", data);
    EXPECT_TRUE(m_oFixture.SnapshotKept());
    EXPECT_EQ(m_oFixture.ReadBack("y"), data);
    for (const char* name : {"y.SIZE", "y.FOLDER/0", "y.FOLDER/1", "y.FOLDER/2"}) {
        EXPECT_EQ(ModeOf(m_oFixture.Stored(name)), 0600u) << name;
    }
}

// Runs call on a thread of its own and waits for it a while. A call that hangs on the FIFO is
// set free by opening the FIFO's other end, and fails the test.
bool Bounded(const std::string& fifo, const std::function<bool()>& call)
{
    auto running = std::async(std::launch::async, call);
    if (running.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
        ADD_FAILURE() << "the call waits on the FIFO " << fifo;
        const int freeing = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        running.wait();
        ::close(freeing);
    }
    return running.get();
}

TEST_F(LocalFileSurprises, AFifoBelowTheRootNeverHoldsACall)
{
    const std::string old = LetterPattern(3 * kLocalPiece);
    const std::string fresh = LetterPattern(2 * kLocalPiece + 9, 5);
    for (const char* planted : {"y.FOLDER/1", "y.SIZE"}) {
        SCOPED_TRACE(planted);
        m_oFixture.MustWrite("y", old);
        const std::string fifo = m_oFixture.Stored(planted);
        ASSERT_EQ(::unlink(fifo.c_str()), 0);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

        const bool read = Bounded(fifo, [&] {
            std::vector<char> buffer(old.size());
            long long got = 0;
            const bool opened = Store().OpenFile("R/y", kRead, 0);
            const bool ok = opened && Store().ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got);
            const uint64_t code = Store().GetLastErrorCode();
            Store().CloseFile();
            EXPECT_EQ(code, 976u);
            return ok;
        });
        EXPECT_FALSE(read) << "the bytes of a FIFO are nobody's piece";
        EXPECT_NE(Store().GetLastErrorText().find("not a regular file"), std::string::npos)
            << Store().GetLastErrorText();
        DZRFInfo info;
        Bounded(fifo, [&] { return Store().GetFileInfo("R/y", info); });
        EXPECT_TRUE(Bounded(fifo, [&] { return m_oFixture.Write("y", fresh); })) << Store().GetLastErrorText();
        EXPECT_EQ(m_oFixture.ReadBack("y"), fresh);
        EXPECT_TRUE(Store().RemoveFile("R/y")) << Store().GetLastErrorText();
    }
}

// A file and a folder of one name live side by side, as on a cloud store.
TEST_F(LocalFileSurprises, AFileAndAFolderOfOneName)
{
    m_oFixture.MustWrite("dir/inner", "inner");
    const std::string data = LetterPattern(2 * kLocalPiece + 3);
    EXPECT_TRUE(m_oFixture.Write("dir", data)) << Store().GetLastErrorText();
    EXPECT_EQ(m_oFixture.ReadBack("dir"), data);
    EXPECT_EQ(m_oFixture.ReadBack("dir/inner"), "inner");

    DZRFInfo info;
    EXPECT_TRUE(Store().GetFileInfo("R/dir/", info)) << "one separator at the end names the folder";
    EXPECT_FALSE(Store().GetFileInfo("R/dir/inner/", info)) << "no folder of that name";
    EXPECT_TRUE(Store().IsItemNotFound(Store().GetLastErrorCode())) << Store().GetLastErrorText();
    EXPECT_FALSE(Store().GetFileInfo("R/dir//", info));
    EXPECT_EQ(Store().GetLastErrorCode(), 976u);
}

// Below a link every call is refused, naming the link; nothing outside changes.
TEST_F(LocalFileSurprises, EveryCallBelowALinkIsRefusedNamingIt)
{
    fs::create_directory_symlink(m_oFixture.Outside(), m_oFixture.Stored("lnk"));
    const auto outside = FilesBelow(m_oFixture.Outside());
    DZRFInfo info;
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    const struct {
        const char* name;
        std::function<bool()> call;
    } calls[] = {
        {"write in pieces", [&] { return m_oFixture.Write("lnk/new", LetterPattern(kLocalPiece + 1)); }},
        {"native write", [&] { return m_oFixture.Write("lnk/file", "x", true); }},
        {"read", [&] { return Store().OpenFile("R/lnk/file", kRead, 0); }},
        {"information", [&] { return Store().GetFileInfo("R/lnk/file", info); }},
        {"removal", [&] { return Store().RemoveFile("R/lnk/file"); }},
        {"folder creation", [&] { return Store().CreateFolder("R/lnk/new"); }},
        {"listing", [&] { return Store().GetFileList("R/lnk", objects, folders, true, 0); }},
        {"folder removal", [&] { return Store().DeleteFolder("R/lnk/sub", true); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_FALSE(call.call());
        EXPECT_EQ(Store().GetLastErrorCode(), 976u) << Store().GetLastErrorText();
        EXPECT_NE(Store().GetLastErrorText().find("lnk is a link"), std::string::npos) << Store().GetLastErrorText();
        Store().CloseFile();
    }
    EXPECT_EQ(FilesBelow(m_oFixture.Outside()), outside);
}

// A list removal that cannot take an entry of a file's pieces fails with a code, and stops there.
TEST_F(LocalFileSurprises, AListRemovalThatCannotTakeAPieceSaysSo)
{
    m_oFixture.MustWrite("y", LetterPattern(3 * kLocalPiece));
    m_oFixture.MustWrite("z", LetterPattern(2 * kLocalPiece));
    const std::string held = m_oFixture.Stored("y.FOLDER/1");
    if (!dzrf_test::SetImmutable(held, true))
        GTEST_SKIP() << "no immutable files here";
    const bool removed = Store().RemoveFileList({"R/y", "R/z"});
    const uint64_t code = Store().GetLastErrorCode();
    ASSERT_TRUE(dzrf_test::SetImmutable(held, false));
    EXPECT_FALSE(removed);
    EXPECT_NE(code, 0u) << Store().GetLastErrorText();
    EXPECT_TRUE(fs::exists(held));
    EXPECT_EQ(m_oFixture.ReadBack("z"), LetterPattern(2 * kLocalPiece));
}

}  // namespace local_file_surprises
