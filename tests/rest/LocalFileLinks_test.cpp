// Below its root folder the local-disk store makes only folders and regular files; links and hard
// links found there were put there by someone else. Each row plants one (a link to a folder or
// file outside the store, a link to the parent, a hard-linked copy of the store) and makes one
// call through the public interface: the files outside keep their bytes, and a call that reports
// success left what it says.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "LocalStoreFixture.h"
#include "platform/DZFolderBelow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// A namespace of its own: the file shares a unity batch with the other local-disk tests.
namespace local_file_links {

using dzrf_test::FilesBelow;
using dzrf_test::IsLink;
using dzrf_test::kLocalPiece;
using dzrf_test::kLocalPieceKB;
using dzrf_test::kRead;
using dzrf_test::kWrite;
using dzrf_test::LetterPattern;
using dzrf_test::LinksFixture;
using dzrf_test::Present;

namespace fs = std::filesystem;

// Three full pieces and 100 bytes, so the file is stored as pieces 0 to 3 plus a size record. The
// rows rely on this layout when they plant links at y.FOLDER/2 and y.FOLDER/3, and so does the
// count of five objects in the root folder test.
const std::string kOld = LetterPattern(3 * kLocalPiece + 100);
// Two full pieces and 5 bytes make pieces 0 to 2, one fewer than kOld. A rewrite of kOld with this
// data therefore has to shrink the file as well as replace its bytes.
const std::string kNew = LetterPattern(2 * kLocalPiece + 5, 3);

struct LinkCase {
    const char* name;
    // Runs before the outside files are recorded, so it may write there itself while it sets the
    // scene.
    std::function<void(LinksFixture&)> plant;
    // Returns what the store call reported. A row may add expectations of its own here where the
    // error text or a refusal matters.
    std::function<bool(LinksFixture&)> act;
    // Checked when the call reported success.
    std::function<void(LinksFixture&)> left;
    // When false, the store may refuse the call or carry it out. A refusal must then set an error
    // code, and a success must still pass left.
    bool mustSucceed;
};

// GoogleTest finds this overload by the parameter's type and prints the row's name in a failure.
// Without it the struct would be shown as a dump of its bytes.
void PrintTo(const LinkCase& row, std::ostream* os)
{
    *os << row.name;
}

class LocalFileLinks : public ::testing::TestWithParam<LinkCase> {};

// On both ways below the root folder: the kernel's shortcuts (openat2, nameless new files) and
// the step walk with named work files of older kernels and of file systems without nameless files.
TEST_P(LocalFileLinks, OutsideFilesKeepTheirBytesAndSuccessLeavesWhatItSays)
{
    const LinkCase& row = GetParam();
    // The piece size is a static member, shared by the stores of the process, so it is set before
    // the fixture writes anything; the offsets in the rows are multiples of kLocalPiece.
    dzrf_test::ScopedSetting<int32_t> pieceSize(DZBaseRemoteFile::m_giSubFileSizeKB, kLocalPieceKB);
    for (bool shortcuts : {true, false}) {
        SCOPED_TRACE(shortcuts ? "kernel shortcuts" : "step by step");
        DZSetFolderBelowShortcuts(shortcuts);
        // Made anew on each pass and after the switch is set, so plant, act and left run the same
        // way below the root folder, and the second pass does not meet what the first one left.
        LinksFixture fixture;
        row.plant(fixture);
        // Recorded after plant, because a row may change the outside folder while planting: the
        // size record row copies y.SIZE there. Recorded earlier, that copy would count as damage
        // done by the store.
        const auto outside = FilesBelow(fixture.Outside());
        const bool done = row.act(fixture);
        EXPECT_EQ(FilesBelow(fixture.Outside()), outside);
        // Matters for the rows that call HardLinkedSnapshot, but it is checked for each row, so it
        // has to hold where no snapshot was made too.
        EXPECT_TRUE(fixture.SnapshotKept());
        if (row.mustSucceed) {
            EXPECT_TRUE(done) << fixture.Store().GetLastErrorText();
        }
        // Both outcomes are checked: a success against the state it claims, a failure against the
        // error code, since false with code 0 would tell the caller nothing.
        if (done)
            row.left(fixture);
        else
            EXPECT_NE(fixture.Store().GetLastErrorCode(), 0u);
    }
    // Puts the process-wide switch back for the tests that follow. The checks above are EXPECT and
    // not ASSERT, so a failed one does not return from the body before this line.
    DZSetFolderBelowShortcuts(true);
}

// The names a listing gives, without the root folder.
std::vector<std::string> Listed(LinksFixture& fixture, const std::string& folder, bool logical)
{
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    const bool listed = logical ? fixture.Store().GetLogicalFileList(folder, objects, folders, true, 0)
                                : fixture.Store().GetFileList(folder, objects, folders, true, 0);
    EXPECT_TRUE(listed) << fixture.Store().GetLastErrorText();
    // Folders and objects go into one list, so a search for a link's name covers both, and a count
    // includes both.
    std::vector<std::string> names = folders;
    for (const DZRFInfo& object : objects)
        names.push_back(object.m_sName);
    return names;
}

// For rows that have checked everything in act. The test calls left after a success, and an empty
// std::function would throw there, so such rows need a callable that does nothing.
auto Nothing = [](LinksFixture&) {};

// The last argument turns each row's name into the end of the test's name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Planted, LocalFileLinks,
    ::testing::Values(
        LinkCase{"FolderDeleteWithALinkToAnOutsideFolder",
                 [](LinksFixture& f) {
                     f.MustWrite("d/kept.bin", "x");
                     f.MustWrite("d/inner/y.bin", "y");
                     fs::create_directory_symlink(f.Outside(), f.Stored("d/out"));
                     // A second link one level down: the delete must treat a link it meets while
                     // recursing as it treats one directly in the folder.
                     fs::create_directory_symlink(f.Outside(), f.Stored("d/inner/out"));
                 },
                 [](LinksFixture& f) { return f.Store().DeleteFolder("R/d", true); },
                 [](LinksFixture& f) { EXPECT_FALSE(Present(f.Stored("d"))); }, true},
        LinkCase{"FolderDeleteOfALinkRemovesTheLink",
                 [](LinksFixture& f) { fs::create_directory_symlink(f.Outside(), f.Stored("d")); },
                 [](LinksFixture& f) { return f.Store().DeleteFolder("R/d", true); },
                 [](LinksFixture& f) { EXPECT_FALSE(Present(f.Stored("d"))); }, true},
        LinkCase{"FolderDeleteWithALinkToItsParent",
                 [](LinksFixture& f) {
                     f.MustWrite("sibling.bin", "sibling");
                     f.MustWrite("e/a.bin", "a");
                     // A relative link resolves from the folder that holds it, so e/loop leads to
                     // the root folder R. A delete that followed it would take sibling.bin, which
                     // lies beside e, and could come round to e again.
                     fs::create_directory_symlink("..", f.Stored("e/loop"));
                 },
                 [](LinksFixture& f) { return f.Store().DeleteFolder("R/e", true); },
                 [](LinksFixture& f) {
                     EXPECT_FALSE(Present(f.Stored("e")));
                     EXPECT_EQ(f.ReadBack("sibling.bin"), "sibling");
                 },
                 true},
        LinkCase{"ListingsOfAFolderWithALinkToItsParent",
                 [](LinksFixture& f) {
                     f.MustWrite("e/a.bin", "a");
                     f.MustWrite("e/f/b.bin", "b");
                     fs::create_directory_symlink("..", f.Stored("e/loop"));
                     fs::create_directory_symlink(f.Outside(), f.Stored("e/f/out"));
                     fs::create_symlink(f.Outside("file"), f.Stored("e/f/file"));
                 },
                 [](LinksFixture& f) {
                     // Both listings must leave out the links themselves as well as what lies
                     // behind them. The names of the real entries contain none of the three words,
                     // so a plain substring search is enough.
                     for (bool logical : {false, true}) {
                         for (const std::string& name : Listed(f, "R/e", logical)) {
                             EXPECT_EQ(name.find("loop"), std::string::npos) << name;
                             EXPECT_EQ(name.find("out"), std::string::npos) << name;
                             EXPECT_EQ(name.find("file"), std::string::npos) << name;
                         }
                     }
                     // Only the logical listing is counted: it gives one entry per file, while the
                     // other one gives the stored objects, with a size record and pieces for each
                     // file written in pieces.
                     const std::vector<std::string> logical = Listed(f, "R/e", true);
                     EXPECT_EQ(logical.size(), 3u) << "the folder f and the files a.bin and f/b.bin";
                     return true;
                 },
                 Nothing, true},
        LinkCase{"RemoveOfAFileWhosePieceFolderIsALink",
                 [](LinksFixture& f) {
                     f.MustWrite("x", kOld);
                     f.PlantLink("x.FOLDER", f.Outside());
                 },
                 [](LinksFixture& f) { return f.Store().RemoveFile("R/x"); },
                 [](LinksFixture& f) {
                     EXPECT_FALSE(Present(f.Stored("x.FOLDER")));
                     // The size record must go too. If it stayed behind, the name would still look
                     // like a file in pieces.
                     EXPECT_FALSE(Present(f.Stored("x.SIZE")));
                 },
                 true},
        LinkCase{"RewriteInPiecesIntoAPieceFolderThatIsALink",
                 [](LinksFixture& f) {
                     f.MustWrite("x", kOld);
                     f.PlantLink("x.FOLDER", f.Outside());
                 },
                 [](LinksFixture& f) {
                     const bool written = f.Write("x", kNew);
                     // The row accepts a refusal, but then the message has to name the link, so
                     // that the owner can find what stands in the way.
                     if (!written) {
                         EXPECT_NE(f.Store().GetLastErrorText().find("x.FOLDER is a link"), std::string::npos)
                             << f.Store().GetLastErrorText();
                     }
                     return written;
                 },
                 [](LinksFixture& f) { EXPECT_EQ(f.ReadBack("x"), kNew); }, false},
        LinkCase{"NativeWriteOfANameWhosePieceFolderIsALink",
                 [](LinksFixture& f) {
                     f.MustWrite("x", kOld);
                     f.PlantLink("x.FOLDER", f.Outside());
                 },
                 [](LinksFixture& f) { return f.Write("x", kNew, true); },
                 [](LinksFixture& f) {
                     // A native write stores x as one object, so the piece folder of the old
                     // layout has to go. Here that means removing the link and leaving the folder
                     // behind it alone.
                     EXPECT_FALSE(Present(f.Stored("x.FOLDER")));
                     EXPECT_EQ(f.ReadBack("x"), kNew);
                 },
                 true},
        LinkCase{"TruncateOfAFileWhosePieceFolderIsALink",
                 [](LinksFixture& f) {
                     f.MustWrite("x", kOld);
                     // The new length of 10 lies inside piece 0, so a truncate has to cut that
                     // piece and drop pieces 1 to 3, all of them now behind the link.
                     f.PlantLink("x.FOLDER", f.Outside());
                 },
                 [](LinksFixture& f) { return f.Store().TruncateFile("R/x", 10); },
                 [](LinksFixture& f) { EXPECT_EQ(f.Store().GetFileSize("R/x"), 10); }, false},
        LinkCase{"RewriteOfAPieceThatIsALinkToAnOutsideFile",
                 [](LinksFixture& f) {
                     f.MustWrite("y", kOld);
                     f.PlantLink("y.FOLDER/0", f.Outside("0"));
                 },
                 [](LinksFixture& f) { return f.Write("y", kNew); },
                 [](LinksFixture& f) {
                     // Piece 0 belongs to both the old and the new data, so it is rewritten. The
                     // link must have been replaced by a regular file, not opened and written
                     // through.
                     EXPECT_FALSE(IsLink(f.Stored("y.FOLDER/0")));
                     EXPECT_EQ(f.ReadBack("y"), kNew);
                 },
                 true},
        LinkCase{"TruncateOfPiecesThatAreLinksToOutsideFiles",
                 [](LinksFixture& f) {
                     f.MustWrite("y", kOld);
                     // A length of kLocalPiece + 1 keeps piece 0 and one byte of piece 1. Pieces 2
                     // and 3 fall past the new end, so these two links are to be removed, not cut
                     // or emptied.
                     f.PlantLink("y.FOLDER/2", f.Outside("2"));
                     f.PlantLink("y.FOLDER/3", f.Outside("sub"));
                 },
                 [](LinksFixture& f) { return f.Store().TruncateFile("R/y", kLocalPiece + 1); },
                 [](LinksFixture& f) {
                     EXPECT_FALSE(Present(f.Stored("y.FOLDER/2")));
                     EXPECT_FALSE(Present(f.Stored("y.FOLDER/3")));
                     EXPECT_EQ(f.ReadBack("y"), kOld.substr(0, kLocalPiece + 1));
                 },
                 true},
        LinkCase{"RewriteOfASizeRecordThatIsALinkToAnOutsideFile",
                 [](LinksFixture& f) {
                     f.MustWrite("y", kOld);
                     f.PlantLink("y.SIZE", f.Outside("record"));
                 },
                 [](LinksFixture& f) { return f.Write("y", kNew); },
                 [](LinksFixture& f) {
                     EXPECT_FALSE(IsLink(f.Stored("y.SIZE")));
                     EXPECT_EQ(f.ReadBack("y"), kNew);
                 },
                 true},
        LinkCase{"TruncateWithASizeRecordThatIsALinkToAnOutsideFile",
                 [](LinksFixture& f) {
                     f.MustWrite("y", kOld);
                     // A record that could be read through the link, were links followed.
                     fs::copy_file(f.Stored("y.SIZE"), f.Outside("record"), fs::copy_options::overwrite_existing);
                     f.PlantLink("y.SIZE", f.Outside("record"));
                 },
                 [](LinksFixture& f) {
                     const bool truncated = f.Store().TruncateFile("R/y", 100);
                     // The row's mustSucceed is false, which would let a success pass, so the
                     // refusal is demanded here. The target holds a valid record, so the failure
                     // cannot be put down to bad contents.
                     EXPECT_FALSE(truncated) << "the record is not read through the link";
                     EXPECT_NE(f.Store().GetLastErrorText().find("y.SIZE is a link"), std::string::npos)
                         << f.Store().GetLastErrorText();
                     return truncated;
                 },
                 Nothing, false},
        LinkCase{"CopyOntoADestinationThatIsALinkToAnOutsideFile",
                 [](LinksFixture& f) {
                     f.MustWrite("src", "source bytes", true);
                     fs::create_symlink(f.Outside("file"), f.Stored("dst"));
                 },
                 [](LinksFixture& f) { return f.Store().RemoteCopyFile("R/src", "R/dst", false); },
                 [](LinksFixture& f) {
                     // The copy has to put a new file under the name dst. Opening dst for writing
                     // would follow the link and overwrite the outside file.
                     EXPECT_FALSE(IsLink(f.Stored("dst")));
                     EXPECT_EQ(f.ReadBack("dst"), "source bytes");
                 },
                 true},
        LinkCase{"RewriteOfAHardLinkedSnapshot",
                 [](LinksFixture& f) {
                     f.MustWrite("y", kOld);
                     f.MustWrite("n", kOld, true);
                     // Hard links share one set of bytes, so a store that wrote into an existing
                     // file in place would change the copy too. New contents must arrive as a new
                     // file that takes over the name, for pieces and native objects alike.
                     f.HardLinkedSnapshot();
                 },
                 [](LinksFixture& f) { return f.Write("y", kNew) && f.Write("n", kNew, true); },
                 [](LinksFixture& f) {
                     EXPECT_EQ(f.ReadBack("y"), kNew);
                     EXPECT_EQ(f.ReadBack("n"), kNew);
                 },
                 true},
        LinkCase{"TruncateOfAHardLinkedSnapshot",
                 [](LinksFixture& f) {
                     f.MustWrite("y", kOld);
                     // Cutting to kLocalPiece + 7 shortens piece 1 to 7 bytes. Done in place, that
                     // would shorten the snapshot's piece 1 as well.
                     f.HardLinkedSnapshot();
                 },
                 [](LinksFixture& f) { return f.Store().TruncateFile("R/y", kLocalPiece + 7); },
                 [](LinksFixture& f) { EXPECT_EQ(f.ReadBack("y"), kOld.substr(0, kLocalPiece + 7)); }, true},
        LinkCase{"CreateFolderBelowALink",
                 [](LinksFixture& f) { fs::create_directory_symlink(f.Outside(), f.Stored("d")); },
                 [](LinksFixture& f) { return f.Store().CreateFolder("R/d/new"); },
                 [](LinksFixture& f) { EXPECT_TRUE(fs::is_directory(f.Stored("d/new"))); }, false}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// The store folder and the root folder may be links their owner made: the store works through
// them, and deleting the root folder empties the folder it points to and removes the link.
TEST(LocalFileLinksRoot, LinksTheOwnerMadeAboveTheStoreAreFollowed)
{
    dzrf_test::ScopedSetting<int32_t> pieceSize(DZBaseRemoteFile::m_giSubFileSizeKB, kLocalPieceKB);
    dzrf_test::TempDir dir;
    fs::create_directories(dir.file("real/store"));
    fs::create_directories(dir.file("real/root"));
    fs::create_directory_symlink(dir.file("real/store"), dir.file("store"));
    // With the link above, two links lie on the way: store leads to real/store, and R in it leads
    // to real/root. The store is opened by the first path, and its files are looked for at the
    // real one.
    fs::create_directory_symlink(dir.file("real/root"), dir.file("real/store/R"));
    std::unique_ptr<DZBaseRemoteFile> store(
        DZBaseRemoteFile::GetRemoteFileInstance(63, dir.file("store") + "//acct", "pw", "R", 1, 2));
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->OpenFile("R/d/x", kWrite, kLocalPieceKB)) << store->GetLastErrorText();
    // The cast only fits the char* parameter. kOld is a const object that the other tests use too,
    // so the call must not write to the buffer.
    ASSERT_TRUE(store->WriteFile(const_cast<char*>(kOld.data()), static_cast<long long>(kOld.size())));
    ASSERT_TRUE(store->CloseFile()) << store->GetLastErrorText();
    EXPECT_TRUE(fs::is_regular_file(dir.file("real/root/d/x.SIZE")));
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(store->GetFileList("R", objects, folders, true, 0)) << store->GetLastErrorText();
    EXPECT_EQ(objects.size(), 5u) << "the size record and four pieces";

    EXPECT_TRUE(store->DeleteRootFolder("R")) << store->GetLastErrorText();
    EXPECT_FALSE(Present(dir.file("real/store/R")));
    // is_empty throws for a path that does not exist, so this also shows that the folder behind
    // the link is still there.
    EXPECT_TRUE(fs::is_empty(dir.file("real/root")));
}

// The emulated archive classes keep each object's class in a side file: a class change through
// a folder link writes none into the outside folder, and the class change of a folder does not
// walk into a link it holds.
TEST(LocalFileLinksTiers, ClassChangesDoNotWriteThroughAFolderLink)
{
    dzrf_test::ScopedConfigStore config{""};
    LinksFixture fixture;
    // The star before the local path selects the emulation of the archive classes, here for an S3
    // account, which is type 2.
    std::unique_ptr<DZBaseRemoteFile> tiers = fixture.Open(2, "*" + fixture.Server());
    ASSERT_TRUE(tiers);
    fs::create_directories(fixture.Stored("d"));
    fs::create_directory_symlink(fixture.Outside(), fixture.Stored("lnk"));
    // The two links test different roads: lnk is part of the path the caller names, while d/lnk is
    // met only when the class change goes through the folder d.
    fs::create_directory_symlink(fixture.Outside(), fixture.Stored("d/lnk"));
    const auto outside = FilesBelow(fixture.Outside());

    long long first = 0;
    long long second = 0;
    long long third = 0;
    // Class 8 is GLACIER: the object's side file would say so.
    EXPECT_FALSE(tiers->ChangeStorgeClass("R/lnk/file", 8, 1, 0, first, second, third));
    EXPECT_NE(tiers->GetLastErrorText().find("lnk is a link"), std::string::npos) << tiers->GetLastErrorText();
    // The result is left unchecked on purpose: whether the folder's change succeeds or fails, what
    // counts is that the outside folder gained no side file.
    tiers->ChangeStorgeClass("R/d", 8, 1, 0, first, second, third);
    EXPECT_EQ(FilesBelow(fixture.Outside()), outside);
}

// A folder cannot be made where a file is, and a name whose layout names the file system cannot
// hold is written whole or not at all: its companion names do not exist.
TEST(LocalFileFalseSuccesses, CreateFolderOverAFileFails)
{
    LinksFixture fixture;
    fixture.MustWrite("plain", "data", true);
    // Stored in pieces, this file has only pieces.FOLDER and pieces.SIZE on disk and nothing
    // called pieces. A bare mkdir would succeed, so the store has to look for the companion names
    // before it makes the folder.
    fixture.MustWrite("pieces", "data");
    for (const char* name : {"plain", "pieces"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fixture.Store().CreateFolder(std::string("R/") + name));
        EXPECT_NE(fixture.Store().GetLastErrorCode(), 0u);
        EXPECT_EQ(fixture.ReadBack(name), "data");
    }
}

TEST(LocalFileFalseSuccesses, ANameWhoseLayoutNamesAreTooLongIsWrittenAndRemoved)
{
    LinksFixture fixture;
    DZBaseRemoteFile& store = fixture.Store();
    // With its 7 characters, .FOLDER brings the name to 257 bytes, and so does ._prop_, while
    // .SIZE with 5 just fits at 255.
    const std::string name(250, 'n');  // name.FOLDER and name._prop_ exceed 255 bytes
    // The order matters: the write in pieces comes first and must leave nothing under the name.
    // After a native write the object would already be there, and it has to remain for the removal
    // at the end.
    for (bool native : {false, true}) {
        SCOPED_TRACE(native);
        const bool written = fixture.Write(name, "long name data", native);
        if (written) {
            EXPECT_EQ(fixture.ReadBack(name), "long name data");
        } else {
            EXPECT_FALSE(Present(fixture.Stored(name))) << "a failed write leaves nothing";
        }
        EXPECT_EQ(written, native) << "in pieces the piece folder's name cannot be made";
    }
    DZRFInfo info;
    EXPECT_FALSE(store.GetRemoteFileInfo(name + ".FOLDER", info));
    // A name too long for the file system cannot exist, so the lookup must report it as not found
    // and not as some other error.
    EXPECT_TRUE(store.IsItemNotFound(store.GetLastErrorCode())) << store.GetLastErrorCode();
    // Deleting what cannot exist counts as success, for a piece and for the piece folder. These
    // calls take names below the root folder, without the R/ that RemoveFile expects.
    EXPECT_TRUE(store.DeleteRemoteFile(name + ".FOLDER/0")) << store.GetLastErrorText();
    EXPECT_TRUE(store.DeleteRemoteFolder(name + ".FOLDER")) << store.GetLastErrorText();
    // Removes the object of the native pass. The companion names that cannot exist must not turn
    // the removal into a failure.
    EXPECT_TRUE(store.RemoveFile("R/" + name)) << store.GetLastErrorText();
    EXPECT_FALSE(Present(fixture.Stored(name)));
}

}  // namespace local_file_links
