// Folders and files below a base folder, reached and written without following links, on both
// ways the kernel and file system may give: openat2 and nameless files, and the step walk with
// named work files of kernels and file systems (NFS) without them.

#include "DZRemoteFile/DZFile.h"
#include "platform/DZFolderBelow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs each test once with the kernel's shortcuts and once without. Each gets a new tree: base/a
// holds the folder b, the file plain, and link, which leads to the folder outside next to base.
// The file in outside is the witness: if its text changes or it disappears, something went through
// a link.
class FolderBelow : public ::testing::TestWithParam<bool> {
protected:
    FolderBelow()
    {
        // The switch is process-wide, so it is set before any folder is opened, and the destructor
        // turns the shortcuts back on for tests that do not choose.
        DZSetFolderBelowShortcuts(GetParam());
        fs::create_directories(m_oDir.file("base/a/b"));
        fs::create_directories(m_oDir.file("outside"));
        dzrf_test::WriteWholeFile(m_oDir.file("outside/file"), "outside");
        dzrf_test::WriteWholeFile(m_oDir.file("base/a/plain"), "plain");
        fs::create_directory_symlink(m_oDir.file("outside"), m_oDir.file("base/a/link"));
    }
    ~FolderBelow() override { DZSetFolderBelowShortcuts(true); }

    std::string Base() const { return m_oDir.file("base"); }
    std::string Path(const std::string& name) const { return m_oDir.file("base/" + name); }

    // The names in folder a/b, work files included.
    std::vector<std::string> Names(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path(folder)))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Through DZReplaceFileAt, or with inPlace through DZWriteFileAt.
    int Replace(const std::string& folder, const std::string& name, const std::string& data, bool inPlace = false)
    {
        DZFolderBelow opened;
        // An error on the way to the folder is returned as it is, so ELOOP from Replace("a/link",
        // ...) comes from the walk and not from the write.
        if (const int error = opened.open(Base(), folder, false))
            return error;
        const auto fill = [&](int fd) { return DZWriteAll(fd, data.data(), data.size(), nullptr); };
        return inPlace ? DZWriteFileAt(opened.fd(), name, fill) : DZReplaceFileAt(opened.fd(), name, fill);
    }
    // Gives 0 for a missing entry. Comparing the number before and after a write tells a rewritten
    // file from a new one under the same name.
    ino_t Inode(const std::string& path)
    {
        struct stat status {};
        return ::lstat(Path(path).c_str(), &status) == 0 ? status.st_ino : 0;
    }

    dzrf_test::TempDir m_oDir;
};

TEST_P(FolderBelow, OpensFoldersWithoutFollowingALink)
{
    DZFolderBelow folder;
    // Doubled and trailing separators count for nothing, so this opens a/b.
    EXPECT_EQ(folder.open(Base(), "a//b/", false), 0);
    EXPECT_GE(folder.fd(), 0);
    EXPECT_EQ(folder.open(Base(), "", false), 0) << "the base itself";
    EXPECT_EQ(folder.open(Base(), "a/missing/x", false), ENOENT);
    EXPECT_EQ(folder.open(Base(), "a/plain/x", false), ENOTDIR);
    // Asked to create missing folders, a walk that followed the link would make outside/sub. In
    // both cases link() names the path up to the link, not the whole path asked for.
    for (const char* through : {"a/link", "a/link/sub"}) {
        SCOPED_TRACE(through);
        EXPECT_EQ(folder.open(Base(), through, true), ELOOP);
        EXPECT_EQ(folder.link(), "a/link");
    }
    EXPECT_FALSE(fs::exists(m_oDir.file("outside/sub"))) << "nothing made through the link";
    // Refused although a/../a would stay below the base: ".." is not accepted in a path at all.
    EXPECT_EQ(folder.open(Base(), "a/../a", false), EINVAL);

    EXPECT_EQ(folder.open(Base(), "a/new/deeper", true), 0);
    EXPECT_TRUE(fs::is_directory(Path("a/new/deeper")));

    // The base may be a link its owner made.
    fs::create_directory_symlink(Base(), m_oDir.file("base-link"));
    EXPECT_EQ(folder.open(m_oDir.file("base-link"), "a/b", false), 0);
    std::string leaf;
    // openParent opens a/b and hands back the last part, so the caller can act on that name
    // relative to the descriptor.
    EXPECT_EQ(folder.openParent(m_oDir.file("base-link"), "a/b/name", false, leaf), 0);
    EXPECT_EQ(leaf, "name");
    EXPECT_EQ(folder.openParent(Base(), "a/b/", false, leaf), 0);
    EXPECT_EQ(leaf, "b/") << "a trailing separator still asks for a folder";
}

TEST_P(FolderBelow, ReplacesAFileLinkOrHardLinkWithANewFile)
{
    // The first call creates the file, the second replaces it.
    EXPECT_EQ(Replace("a/b", "new", "one"), 0);
    EXPECT_EQ(dzrf_test::ReadWholeFile(Path("a/b/new")), "one");
    EXPECT_EQ(Replace("a/b", "new", "two"), 0);
    EXPECT_EQ(dzrf_test::ReadWholeFile(Path("a/b/new")), "two");

    fs::create_symlink(m_oDir.file("outside/file"), Path("a/b/link"));
    EXPECT_EQ(Replace("a/b", "link", "data"), 0);
    EXPECT_FALSE(fs::is_symlink(Path("a/b/link")));
    EXPECT_EQ(dzrf_test::ReadWholeFile(Path("a/b/link")), "data");
    EXPECT_EQ(dzrf_test::ReadWholeFile(m_oDir.file("outside/file")), "outside");

    // Both names now share one file holding "two". Writing into it would change the snapshot as
    // well; a new file put under the old name leaves the snapshot as it was.
    fs::create_hard_link(Path("a/b/new"), m_oDir.file("snapshot"));
    EXPECT_EQ(Replace("a/b", "new", "three"), 0);
    EXPECT_EQ(dzrf_test::ReadWholeFile(Path("a/b/new")), "three");
    EXPECT_EQ(dzrf_test::ReadWholeFile(m_oDir.file("snapshot")), "two");

    EXPECT_EQ(Replace("a", "b", "over a folder"), EISDIR);
    EXPECT_EQ(Replace("a/link", "file", "x"), ELOOP);
    EXPECT_EQ(dzrf_test::ReadWholeFile(m_oDir.file("outside/file")), "outside");
    // The two are new and link; the refused calls added nothing.
    EXPECT_EQ(Names("a/b").size(), 2u) << "no work file stays";
}

// A file with no other name is rewritten in place; a link or a file that shares its data with
// another name is replaced, as by DZReplaceFileAt.
TEST_P(FolderBelow, WritesAFileOfItsOwnInPlaceAndNothingThroughALinkOrAnotherName)
{
    ASSERT_EQ(Replace("a/b", "own", "old"), 0);
    // An unchanged inode after the write proves that the file was rewritten and not replaced.
    const ino_t own = Inode("a/b/own");
    EXPECT_EQ(Replace("a/b", "own", "new", true), 0);
    EXPECT_EQ(dzrf_test::ReadWholeFile(Path("a/b/own")), "new");
    EXPECT_EQ(Inode("a/b/own"), own);

    // With a second name the same call has to switch to replacing, or the snapshot would read
    // "newer".
    fs::create_hard_link(Path("a/b/own"), m_oDir.file("snapshot"));
    EXPECT_EQ(Replace("a/b", "own", "newer", true), 0);
    EXPECT_EQ(dzrf_test::ReadWholeFile(Path("a/b/own")), "newer");
    EXPECT_EQ(dzrf_test::ReadWholeFile(m_oDir.file("snapshot")), "new");

    fs::create_symlink(m_oDir.file("outside/file"), Path("a/b/link"));
    EXPECT_EQ(Replace("a/b", "link", "data", true), 0);
    EXPECT_FALSE(fs::is_symlink(Path("a/b/link")));
    EXPECT_EQ(dzrf_test::ReadWholeFile(m_oDir.file("outside/file")), "outside");
    EXPECT_EQ(Replace("a/link", "file", "x", true), ELOOP);
    // With nothing there to rewrite, the in-place call creates the file.
    EXPECT_EQ(Replace("a/b", "fresh", "first", true), 0);
    EXPECT_EQ(dzrf_test::ReadWholeFile(Path("a/b/fresh")), "first");
}

// The new file has no name until it is complete where the file system allows: a crash leaves
// nothing behind.
TEST_P(FolderBelow, AFailedFillLeavesTheOldFileAndNoWorkFile)
{
    ASSERT_EQ(Replace("a/b", "kept", "old"), 0);
    DZFolderBelow folder;
    ASSERT_EQ(folder.open(Base(), "a/b", false), 0);
    // The first name has an old file to protect, the second has none and must not appear.
    for (const char* name : {"kept", "new"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> seen;
        const int error = DZReplaceFileAt(folder.fd(), name, [&](int fd) {
            // Listed from inside the callback, the one moment when a work file can be seen, since
            // it is gone again once the call returns.
            seen = Names("a/b");
            // Fails after data has been written, as a full disk would. EIO stands for a failure of
            // the write itself, so the check for ENOSPC also shows that the partial write
            // succeeded.
            return DZWriteAll(fd, "partial", 7, nullptr) == 0 ? ENOSPC : EIO;
        });
        EXPECT_EQ(error, ENOSPC);
        EXPECT_EQ(dzrf_test::ReadWholeFile(Path("a/b/kept")), "old");
        EXPECT_EQ(Names("a/b"), std::vector<std::string>{"kept"});
        size_t workNames = 0;
        for (const std::string& entry : seen)
            workNames += DZIsReplacementWorkName(entry);
        // With the shortcuts the data goes into a nameless file, so no work name shows up; step by
        // step, exactly one does.
        EXPECT_EQ(workNames, GetParam() ? 0u : 1u);
    }
}

TEST_P(FolderBelow, RemovesATreeWithItsLinksButNotWhatTheyPointTo)
{
    fs::create_directory_symlink(m_oDir.file("outside"), Path("a/b/out"));
    // This link leads back up to a, so a removal that followed it would take plain as well, or go
    // round in circles.
    fs::create_symlink("..", Path("a/b/up"));
    ASSERT_EQ(::mkfifo(Path("a/b/fifo").c_str(), 0600), 0);
    dzrf_test::WriteWholeFile(Path("a/b/.DZRF_new_1_2.FOLDER"), "work file of a write that died");
    DZFolderBelow folder;
    ASSERT_EQ(folder.open(Base(), "a", false), 0);
    std::vector<std::string> links;
    // The callback gets the status of the entry itself; with that of the target, the link would be
    // reported as a folder.
    EXPECT_EQ(DZForEachEntryAt(folder.fd(), [&](const std::string& name, const struct stat& status) {
                  if (S_ISLNK(status.st_mode))
                      links.push_back(name);
              }),
              0);
    EXPECT_EQ(links, std::vector<std::string>{"link"});

    std::string stays;
    // On failure stays names the entry that could not be removed, which is why it is printed.
    EXPECT_EQ(DZRemoveTreeAt(folder.fd(), "b", stays), 0) << stays;
    EXPECT_FALSE(fs::exists(Path("a/b")));
    EXPECT_EQ(dzrf_test::ReadWholeFile(m_oDir.file("outside/file")), "outside");
    EXPECT_TRUE(fs::exists(Path("a/plain")));

    EXPECT_EQ(DZRemoveTreeAt(folder.fd(), "link", stays), 0) << "a link is removed itself";
    EXPECT_FALSE(fs::is_symlink(Path("a/link")));
    EXPECT_TRUE(fs::exists(m_oDir.file("outside/file")));
    // A plain file is not a tree and stays where it is, with its name in stays. For a missing
    // entry stays is emptied, so the name from the call before does not linger.
    EXPECT_EQ(DZRemoveTreeAt(folder.fd(), "plain", stays), ENOTDIR);
    EXPECT_EQ(stays, "plain");
    EXPECT_EQ(DZRemoveTreeAt(folder.fd(), "gone", stays), ENOENT);
    EXPECT_EQ(stays, "");
    // A folder is removed by name from its parent, so taking a away needs the base's descriptor.
    ASSERT_EQ(folder.open(Base(), "", false), 0);
    EXPECT_EQ(DZRemoveTreeAt(folder.fd(), "a", stays), 0) << "everything in it goes, as with rm -r";
    EXPECT_FALSE(fs::exists(Path("a")));
}

// In each folder the removal takes every file before it enters any sub-folder: a file's size
// record goes before the folder of its pieces. inotify reports the removals in the order they
// happened.
TEST_P(FolderBelow, RemovesTheFilesOfAFolderBeforeItsSubFolders)
{
    const std::vector<std::string> folders = {"a/t", "a/t/x.FOLDER", "a/t/sub", "a/t/sub/deep"};
    for (const std::string& folder : folders)
        fs::create_directories(Path(folder));
    // Many files beside two sub-folders make it unlikely that the order in which the folder
    // happens to be read gives the wanted result by chance.
    for (int i = 0; i < 30; ++i)
        dzrf_test::WriteWholeFile(Path("a/t/f" + std::to_string(i)), "file");
    dzrf_test::WriteWholeFile(Path("a/t/x.SIZE"), "record");
    for (int i = 0; i < 5; ++i) {
        dzrf_test::WriteWholeFile(Path("a/t/x.FOLDER/" + std::to_string(i)), "piece");
        dzrf_test::WriteWholeFile(Path("a/t/sub/g" + std::to_string(i)), "file");
    }
    dzrf_test::WriteWholeFile(Path("a/t/sub/deep/h"), "file");
    fs::create_symlink("..", Path("a/t/sub/up"));

    // Non-blocking, so the read loop below ends when the queue is empty instead of waiting for
    // more events.
    const DZClosedAtEnd watcher(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(watcher.fd, 0);
    std::map<int, std::string> watched;
    for (const std::string& folder : folders) {
        // A watch reports just the direct entries of its folder, so each folder needs its own. The
        // map leads from the watch number in an event back to the folder.
        const int watch = ::inotify_add_watch(watcher.fd, Path(folder).c_str(), IN_DELETE);
        ASSERT_GE(watch, 0) << folder;
        // Drops the leading "a/", so a/t/sub is kept as t/sub.
        watched[watch] = folder.substr(2);
    }
    DZFolderBelow folder;
    ASSERT_EQ(folder.open(Base(), "a", false), 0);
    std::string stays;
    ASSERT_EQ(DZRemoveTreeAt(folder.fd(), "t", stays), 0) << stays;

    // Each removal as its path below a, a folder's with a trailing "/".
    std::vector<std::string> removed;
    // The events are read in place through a pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = ::read(watcher.fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A watched folder that is removed also produces an event saying that its watch has
            // ended; the mask keeps such events out.
            if ((event->mask & IN_DELETE) != 0)
                removed.push_back(watched[event->wd] + "/" + event->name + ((event->mask & IN_ISDIR) != 0 ? "/" : ""));
            // Events differ in size: len counts the bytes of the name that follow the fixed part,
            // padding included.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // The 30 files f0 to f29, x.SIZE, 5 pieces, 5 files g, h and the link up make 43, and the
    // folders x.FOLDER, sub and deep make 46. The removal of t itself is not seen, because a is
    // not watched.
    ASSERT_EQ(removed.size(), 46u);
    for (const std::string& parent : {std::string("t/"), std::string("t/sub/")}) {
        // The last file removed in parent, the first removal below one of its sub-folders.
        size_t lastFile = 0;
        // Starts past the end, so a parent with no removal below it would pass.
        size_t firstBelow = removed.size();
        for (size_t i = 0; i < removed.size(); ++i) {
            // Skips entries elsewhere and the removal of the parent folder itself, which for
            // t/sub/ appears as exactly that text.
            if (!removed[i].starts_with(parent) || removed[i] == parent)
                continue;
            // What is left tells the kind of entry. Below t/, "x.SIZE" has no slash and is a
            // direct file, "sub/g1" goes on after its slash and lies deeper, and "sub/" ends there
            // and is a folder's own removal, which counts as neither.
            const std::string rest = removed[i].substr(parent.size());
            if (rest.find('/') == std::string::npos)
                lastFile = i;
            else if (rest.find('/') + 1 < rest.size())
                firstBelow = std::min(firstBelow, i);
        }
        EXPECT_LT(lastFile, firstBelow) << parent;
    }
    EXPECT_TRUE(fs::exists(Path("a/plain")));
}

// A chain of folders longer than a path may be is removed whole: each folder is reached from its
// parent's descriptor, never by its path.
TEST_P(FolderBelow, RemovesAChainLongerThanAPathMayBe)
{
    const std::string segment(200, 'c');
    DZFolderBelow folder;
    ASSERT_EQ(folder.open(Base(), "a", false), 0);
    // Thirty names of 200 characters with their separators come to about 6030 characters, beyond
    // the 4096 that Linux accepts as one path.
    ASSERT_TRUE(dzrf_test::MakeFolderChain(Path("a"), segment, 30, "deep"));

    std::string stays;
    EXPECT_EQ(DZRemoveTreeAt(folder.fd(), segment, stays), 0) << stays;
    // Asking again through the descriptor shows that the top of the chain is gone, without needing
    // a path to it.
    EXPECT_EQ(DZRemoveTreeAt(folder.fd(), segment, stays), ENOENT);
    EXPECT_TRUE(fs::exists(Path("a/plain")));
    // Takes away what is left in a, including its link to outside, but keeps the folder itself, as
    // the next check needs.
    EXPECT_EQ(DZEmptyFolderAt(folder.fd(), stays), 0) << stays;
    EXPECT_TRUE(fs::is_empty(Path("a")));
}

// Only regular files are opened, and a FIFO, a link or a folder never holds the caller.
TEST_P(FolderBelow, OpensOnlyRegularFilesAndNeverWaits)
{
    // Nothing holds the other end of this FIFO. An ordinary open for reading or writing would wait
    // for a partner, so a mistake here shows as a test that hangs.
    ASSERT_EQ(::mkfifo(Path("a/fifo").c_str(), 0600), 0);
    DZFolderBelow folder;
    ASSERT_EQ(folder.open(Base(), "a", false), 0);
    struct Row {
        const char* name;
        int access;
        int expected;
    };
    // What is not a regular file is refused with a code that tells its kind: ELOOP for a link,
    // EISDIR for a folder and kDZNotRegularFile for the FIFO, whatever the access asked for. The
    // last row creates its file.
    for (const Row& row : {Row{"plain", O_RDONLY, 0}, Row{"plain", O_RDWR, 0}, Row{"fifo", O_RDONLY, kDZNotRegularFile},
                           Row{"fifo", O_WRONLY, kDZNotRegularFile}, Row{"fifo", O_RDWR, kDZNotRegularFile},
                           Row{"link", O_RDONLY, ELOOP}, Row{"b", O_RDONLY, EISDIR}, Row{"missing", O_RDONLY, ENOENT},
                           Row{"made", O_RDWR | O_CREAT, 0}}) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.access));
        int fd = -1;
        EXPECT_EQ(DZOpenFileAt(folder.fd(), row.name, row.access, fd), row.expected);
        // The descriptor is set exactly when the call succeeds; after an error it is still -1 and
        // there is nothing to close.
        EXPECT_EQ(fd >= 0, row.expected == 0);
        if (fd >= 0) {
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again, as a file's descriptor is";
            ::close(fd);
        }
    }
    EXPECT_FALSE(DZBelowRootErrorText(kDZNotRegularFile).empty());
}

// A replacement hands the old file's permission bits on; a new file gets those of a plain create.
TEST_P(FolderBelow, AReplacedFileKeepsItsMode)
{
    const auto mode = [&](const std::string& name) {
        struct stat status {};
        return ::lstat(Path(name).c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
    };
    // The mode has to differ from that of a newly created file for the check to mean something:
    // under the common mask 022 a new file gets 0644, not 0640.
    ASSERT_EQ(::chmod(Path("a/plain").c_str(), 0640), 0);
    fs::create_hard_link(Path("a/plain"), m_oDir.file("snapshot"));
    EXPECT_EQ(Replace("a", "plain", "new"), 0);
    EXPECT_EQ(mode("a/plain"), 0640u);
    // The replacement above left plain with a single name, so this call rewrites it in place,
    // while the first took the other way.
    EXPECT_EQ(Replace("a", "plain", "in place", true), 0);
    EXPECT_EQ(mode("a/plain"), 0640u);

    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(Replace("a", "fresh", "new"), 0);
    EXPECT_EQ(mode("a/fresh"), 0666u & ~mask);
    // The new file takes neither the link's own bits nor those of the folder it points to.
    EXPECT_EQ(Replace("a", "link", "over the link"), 0) << "a link hands nothing on";
    EXPECT_EQ(mode("a/link"), 0666u & ~mask);

    // Nor does a file the caller knows for a leftover, replaced also where another name shares it.
    DZFolderBelow folder;
    ASSERT_EQ(folder.open(Base(), "a", false), 0);
    const auto fill = [](int fd) { return DZWriteAll(fd, "new", 3, nullptr); };
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "DZWriteFileAt" : "DZReplaceFileAt");
        const std::string name = inPlace ? "leftover-shared" : "leftover";
        dzrf_test::WriteWholeFile(Path("a/" + name), "old");
        ASSERT_EQ(::chmod(Path("a/" + name).c_str(), 0640), 0);
        // The second name makes DZWriteFileAt replace the file too; rewritten in place, it would
        // simply keep its 0640.
        fs::create_hard_link(Path("a/" + name), m_oDir.file(name + "-snapshot"));
        // DZReplacedLends::Nothing tells both calls not to pass the old mode on, so the 0666 given
        // here, less the umask, decides.
        EXPECT_EQ(inPlace ? DZWriteFileAt(folder.fd(), name, fill, 0666, DZReplacedLends::Nothing)
                          : DZReplaceFileAt(folder.fd(), name, fill, 0666, DZReplacedLends::Nothing),
                  0);
        EXPECT_EQ(dzrf_test::ReadWholeFile(Path("a/" + name)), "new");
        EXPECT_EQ(mode("a/" + name), 0666u & ~mask);
    }
}

TEST(FolderBelowWorkNames, OnlyTheExactPatternIsAWorkName)
{
    // A work name has two groups of lower-case hexadecimal digits between a fixed beginning and
    // the ending .FOLDER.
    for (const char* name : {".DZRF_new_1a_2b.FOLDER", ".DZRF_new_0_ffffffff.FOLDER"})
        EXPECT_TRUE(DZIsReplacementWorkName(name)) << name;
    // Each of these misses in one way: free text, no ending, something after the ending, an empty
    // first or second group, an upper-case digit, or something in front. A looser match could take
    // a user's file for a leftover.
    for (const char* name : {".DZRF_new_notes.txt", ".DZRF_new_1a_2b", ".DZRF_new_1a_2b.FOLDER.x",
                             ".DZRF_new__2.FOLDER", ".DZRF_new_1a_.FOLDER", ".DZRF_new_1A_2.FOLDER",
                             "x.DZRF_new_1_2.FOLDER"})
        EXPECT_FALSE(DZIsReplacementWorkName(name)) << name;
}

// The names show in a failed run which of the two ways broke, where the plain parameter would read
// true or false.
INSTANTIATE_TEST_SUITE_P(Ways, FolderBelow, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "KernelShortcuts" : "StepByStep");
});

}  // namespace
