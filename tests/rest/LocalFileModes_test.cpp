// The mode and owner of what the local store writes. A file written in place of another takes
// that one's permission bits, and its owner and group (we run as root; elsewhere the owner part is
// left out): across a change of layout the new pieces and size record take the old object's, or
// the new object the old size record's, and the new pieces of a file in pieces take its record's.
// A copy to a new name takes its source's permission bits under the umask, as cp does, for every
// file it makes, side files too; any other new file a fresh file's mode, also after a removal of a
// file of that name. On the plain store and on the tier emulations, whose side files keep the mode
// of a side file they replace.

#include "DZRemoteFile/DZRFLocalFile.h"
#include "LocalStoreFixture.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "platform/DZFolderBelow.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// A namespace of its own: the file shares a unity batch with the other local-disk tests.
namespace local_file_modes {

using dzrf_test::kLocalPiece;
using dzrf_test::kLocalPieceKB;
using dzrf_test::LetterPattern;

namespace fs = std::filesystem;

constexpr int kNativeMode = 0x400;
constexpr const char* kSideSuffix = "._prop_";

struct Identity {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const Identity&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Identity& identity)
{
    return out << "mode 0" << std::oct << identity.mode << std::dec << ", owner " << identity.uid << ":"
               << identity.gid;
}

Identity IdentityOf(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    return {static_cast<mode_t>(status.st_mode & 07777), status.st_uid, status.st_gid};
}

bool Root()
{
    return ::geteuid() == 0;
}

// Permission bits and, where the process may give a file away, another user's owner and group.
Identity Foreign(mode_t mode, uid_t uid, gid_t gid)
{
    return Root() ? Identity{mode, uid, gid} : Identity{mode, ::geteuid(), ::getegid()};
}

// What a file the process makes gets under the umask in force.
Identity Fresh(mode_t mode = 0666)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return {static_cast<mode_t>(mode & ~mask), ::geteuid(), ::getegid()};
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_Saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_Saved); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_Saved;
};

// Whether new files start nameless (O_TMPFILE) or under a work name, for a scope.
class ScopedShortcuts {
public:
    explicit ScopedShortcuts(bool tried) { DZSetFolderBelowShortcuts(tried); }
    ~ScopedShortcuts() { DZSetFolderBelowShortcuts(true); }
    ScopedShortcuts(const ScopedShortcuts&) = delete;
    ScopedShortcuts& operator=(const ScopedShortcuts&) = delete;
};

// The plain store, or an S3 or Azure account on a starred local path: the emulation of its
// classes, which writes each object's class (code 2) into a side file.
struct StoreKind {
    const char* name;
    int type;
    const char* prefix;
    const char* suffix;
};

void PrintTo(const StoreKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// One store in a folder of its own, root folder R, pieces of 4 KiB.
class ModesStore {
public:
    explicit ModesStore(const StoreKind& kind)
    {
        fs::create_directories(m_oDir.file("store"));
        fs::create_directories(m_oDir.file("work"));
        m_pStore.reset(DZBaseRemoteFile::GetRemoteFileInstance(
            kind.type, kind.prefix + m_oDir.file("store") + kind.suffix + "//acct", "pw", "R", 1, 2));
        if (m_pStore) {
            m_pStore->SetUserWriteFolder(m_oDir.file("work"));
            EXPECT_TRUE(m_pStore->CreateRootFolder("R")) << m_pStore->GetLastErrorText();
        }
    }

    DZBaseRemoteFile& Store() { return *m_pStore; }
    bool Opened() const { return m_pStore != nullptr; }
    std::string Stored(const std::string& name) const { return m_oDir.file("store/R/" + name); }
    // A local file outside the store that holds data.
    std::string LocalFile(const std::string& data) const
    {
        const std::string path = m_oDir.file("local.bin");
        dzrf_test::WriteWholeFile(path, data);
        return path;
    }

    bool Write(const std::string& name, const std::string& data, bool native)
    {
        return dzrf_test::WriteThroughStore(*m_pStore, "R/" + name, data, native);
    }
    void MustWrite(const std::string& name, const std::string& data, bool native)
    {
        EXPECT_TRUE(Write(name, data, native)) << name << ": " << m_pStore->GetLastErrorText();
    }

    std::string ReadBack(const std::string& name) { return dzrf_test::ReadThroughStore(*m_pStore, "R/" + name); }

    // Every regular file of the file `name` below the root folder: its object, size record,
    // pieces and their side files, as paths below the root folder.
    std::set<std::string> FilesOf(const std::string& name) const
    {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(Stored(""))) {
            const std::string below = fs::relative(entry.path(), Stored("")).string();
            if (entry.is_regular_file() && !entry.is_symlink() && (below == name || below.starts_with(name + ".")))
                files.insert(below);
        }
        return files;
    }

    void Give(const std::string& name, const Identity& identity) const
    {
        for (const std::string& file : FilesOf(name)) {
            const std::string path = Stored(file);
            if (Root()) {
                ASSERT_EQ(::chown(path.c_str(), identity.uid, identity.gid), 0) << file;
            }
            ASSERT_EQ(::chmod(path.c_str(), identity.mode), 0) << file;
        }
    }

private:
    dzrf_test::TempDir m_oDir;
    std::unique_ptr<DZBaseRemoteFile> m_pStore;
};

bool IsSideFile(const std::string& file)
{
    return file.ends_with(kSideSuffix);
}

// A write of data in place of the file x, which holds old data stored as one object (oldNative)
// or in pieces.
struct Rewrite {
    const char* name;
    bool oldNative;
    size_t oldSize;
    size_t newSize;
    std::function<bool(ModesStore&, const std::string& data)> write;
};

bool WriteInPieces(ModesStore& store, const std::string& data)
{
    return store.Write("x", data, false);
}

bool WriteNative(ModesStore& store, const std::string& data)
{
    return store.Write("x", data, true);
}

// data written to the file s first, then s copied onto x.
std::function<bool(ModesStore&, const std::string&)> CopyOf(bool nativeSource)
{
    return [nativeSource](ModesStore& store, const std::string& data) {
        return store.Write("s", data, nativeSource) && store.Store().RemoteCopyFile("R/s", "R/x", false);
    };
}

// data written to s as one object, then s cut into pieces by range copies onto x.
bool CopyNativeIntoPieces(ModesStore& store, const std::string& data)
{
    return store.Write("s", data, true) && store.Store().RemoteCopyFile("R/s", "R/x", true);
}

class LocalFileModes : public ::testing::TestWithParam<StoreKind> {
protected:
    dzrf_test::ScopedSetting<int32_t> m_oPieceSize{DZBaseRemoteFile::m_giSubFileSizeKB, kLocalPieceKB};
    dzrf_test::ScopedConfigStore m_oConfig{""};
    ScopedUmask m_oMask{022};

    // Each row in a store of its own: x made of old data with every file of it given the old
    // identity, then rewritten. After it every data file of x has the old identity, and so has a
    // side file where one stood before; a side file new to x has a fresh file's.
    void ExpectRewritesKeepModeAndOwner(const std::vector<Rewrite>& rewrites)
    {
        const Identity old = Foreign(0640, 4321, 4322);
        for (const Rewrite& rewrite : rewrites) {
            SCOPED_TRACE(rewrite.name);
            ModesStore store(GetParam());
            ASSERT_TRUE(store.Opened());
            store.MustWrite("x", LetterPattern(rewrite.oldSize, 1), rewrite.oldNative);
            store.Give("x", old);
            const std::set<std::string> before = store.FilesOf("x");
            const std::string data = LetterPattern(rewrite.newSize, 2);
            ASSERT_TRUE(rewrite.write(store, data)) << store.Store().GetLastErrorText();
            EXPECT_TRUE(store.ReadBack("x") == data);
            const std::set<std::string> after = store.FilesOf("x");
            ASSERT_FALSE(after.empty());
            for (const std::string& file : after) {
                const bool fresh = IsSideFile(file) && before.count(file) == 0;
                EXPECT_EQ(IdentityOf(store.Stored(file)), fresh ? Fresh() : old) << file;
            }
        }
    }
};

TEST_P(LocalFileModes, AWriteInPiecesOrACopyTakesTheModeAndOwnerOfTheFileItReplaces)
{
    const auto uploadFromBuffer = [](ModesStore& store, const std::string& data) {
        return store.Store().UploadFile(data.data(), static_cast<long long>(data.size()), "R/x", 0, kLocalPieceKB);
    };
    const auto uploadFromLocalFile = [](ModesStore& store, const std::string& data) {
        return store.Store().UploadFile(store.LocalFile(data), "R/x", 0, kLocalPieceKB);
    };
    ExpectRewritesKeepModeAndOwner({
        {"a longer rewrite in pieces: its new pieces", false, 2 * kLocalPiece + 100, 4 * kLocalPiece + 7,
         WriteInPieces},
        {"a native file rewritten in pieces", true, 2 * kLocalPiece + 100, 3 * kLocalPiece + 7, WriteInPieces},
        {"UploadFile from a buffer onto a native file", true, 100, 3 * kLocalPiece + 7, uploadFromBuffer},
        {"UploadFile from a local file onto a shorter file", false, kLocalPiece + 100, 3 * kLocalPiece + 7,
         uploadFromLocalFile},
        {"a copy in pieces onto a shorter file in pieces", false, kLocalPiece + 100, 4 * kLocalPiece + 7,
         CopyOf(false)},
        {"a copy in pieces onto a native file", true, 100, 2 * kLocalPiece + 7, CopyOf(false)},
        {"a native copy onto a native file", true, 2 * kLocalPiece, 3 * kLocalPiece + 7, CopyOf(true)},
        {"a native copy onto a file in pieces", false, 2 * kLocalPiece + 100, 100, CopyOf(true)},
        {"a native file cut into pieces onto a native file", true, 100, 3 * kLocalPiece + 7, CopyNativeIntoPieces},
    });
}

// A native write goes through the multipart emulation, whose completion puts the object in place.
class LocalFileNativeModes : public LocalFileModes {};

TEST_P(LocalFileNativeModes, ANativeWriteTakesTheModeAndOwnerOfTheFileItReplaces)
{
    const auto uploadNative = [](ModesStore& store, const std::string& data) {
        return store.Store().UploadFile(store.LocalFile(data), "R/x", kNativeMode, kLocalPieceKB);
    };
    ExpectRewritesKeepModeAndOwner({
        {"a native rewrite of one piece", true, 2 * kLocalPiece, 100, WriteNative},
        {"a native rewrite of several pieces", true, 100, 3 * kLocalPiece + 7, WriteNative},
        {"a file in pieces rewritten native", false, 2 * kLocalPiece + 100, 3 * kLocalPiece + 7, WriteNative},
        {"a native UploadFile from a local file", true, 100, 2 * kLocalPiece + 7, uploadNative},
    });
}

// As cp makes a new file: with the source's permission bits as the mode of its creation, which
// the umask masks, and the process as its owner; nameless (O_TMPFILE) or under a work name. So
// is every file of the copy on each of its roads, a range copy of the whole of a native file too:
// its object, or its pieces and size record, and their side files.
TEST_P(LocalFileModes, ACopyToANewNameTakesTheSourcesModeUnderTheUmask)
{
    struct Case {
        mode_t source;
        mode_t mask;
        mode_t expected;
    };
    const Case cases[] = {{0600, 022, 0600}, {0640, 077, 0600}, {0666, 022, 0644}};
    struct Road {
        const char* name;
        bool nativeSource;
        bool toSubObjects;
        bool byRange = false;  // RemoteCopyFileByRange of the whole file
    };
    const Road roads[] = {
        {"native to native", true, false},
        {"pieces to pieces", false, false},
        {"native cut into pieces", true, true},
        {"native to native by one range", true, false, true},
    };
    for (const bool shortcuts : {true, false}) {
        const ScopedShortcuts tried(shortcuts);
        for (const Case& row : cases) {
            for (const Road& road : roads) {
                SCOPED_TRACE(::testing::Message() << (shortcuts ? "nameless" : "work name") << ", source 0"
                                                  << std::oct << row.source << ", umask 0" << row.mask << ", "
                                                  << road.name);
                ModesStore store(GetParam());
                ASSERT_TRUE(store.Opened());
                const std::string data = LetterPattern(2 * kLocalPiece + 9, 3);
                store.MustWrite("s", data, road.nativeSource);
                store.Give("s", Foreign(row.source, 4321, 4322));
                const ScopedUmask mask(row.mask);
                ASSERT_TRUE(road.byRange ? store.Store().RemoteCopyFileByRange("R/s", "R/x", 0, data.size())
                                         : store.Store().RemoteCopyFile("R/s", "R/x", road.toSubObjects))
                    << store.Store().GetLastErrorText();
                EXPECT_TRUE(store.ReadBack("x") == data);
                const std::set<std::string> copied = store.FilesOf("x");
                ASSERT_EQ(copied.count("x.SIZE"), road.nativeSource && !road.toSubObjects ? 0u : 1u);
                ASSERT_FALSE(copied.empty());
                for (const std::string& file : copied) {
                    EXPECT_EQ(IdentityOf(store.Stored(file)), Fresh(row.expected)) << file;
                }
            }
        }
    }
}

// A removal remembers nothing for the next write of the name, whoever makes it.
TEST_P(LocalFileModes, AFileWrittenAfterARemovalHasAFreshFilesMode)
{
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "in pieces");
        ModesStore store(GetParam());
        ASSERT_TRUE(store.Opened());
        store.MustWrite("x", LetterPattern(2 * kLocalPiece + 100, 1), false);
        store.Give("x", Foreign(0666, 1234, 1234));
        ASSERT_TRUE(store.Store().RemoveFile("R/x")) << store.Store().GetLastErrorText();
        ASSERT_TRUE(store.FilesOf("x").empty());

        store.MustWrite("x", LetterPattern(3 * kLocalPiece, 2), native);
        const std::set<std::string> written = store.FilesOf("x");
        ASSERT_FALSE(written.empty());
        for (const std::string& file : written) {
            EXPECT_EQ(IdentityOf(store.Stored(file)), Fresh()) << file;
        }
    }
}

// Pieces whose size record is gone (a removal cut short) are an earlier file's leftovers: a file
// written or copied under that name takes nothing of them, neither their mode nor their owner,
// also where it writes the very piece names they have; one stored as one object removes them.
TEST_P(LocalFileModes, LeftoverPiecesLendNeitherModeNorOwner)
{
    struct Road {
        const char* name;
        bool nativeSource;  // nothing for a write
        std::function<bool(ModesStore&)> call;
        mode_t expected;  // under the umask of 077
        bool inPieces = true;  // else the file is one object
    };
    const std::string data = LetterPattern(4 * kLocalPiece + 7, 2);
    const Road roads[] = {
        {"a copy of a file in pieces", false,
         [](ModesStore& store) { return store.Store().RemoteCopyFile("R/s", "R/x", false); }, 0600},
        {"a native file cut into pieces", true,
         [](ModesStore& store) { return store.Store().RemoteCopyFile("R/s", "R/x", true); }, 0600},
        {"a write in pieces", false, [&data](ModesStore& store) { return store.Write("x", data, false); }, 0666},
        {"a native copy", true, [](ModesStore& store) { return store.Store().RemoteCopyFile("R/s", "R/x", false); },
         0600, false},
        {"a range copy of the whole file", true,
         [&data](ModesStore& store) { return store.Store().RemoteCopyFileByRange("R/s", "R/x", 0, data.size()); },
         0600, false},
        {"a native write", false, [&data](ModesStore& store) { return store.Write("x", data, true); }, 0666, false},
    };
    const dzrf_test::ScopedSetting<int32_t> cutSize{DZBaseRemoteFile::m_giPageModeSubFileSizeKB, kLocalPieceKB};
    const ScopedUmask mask(077);
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        ModesStore store(GetParam());
        ASSERT_TRUE(store.Opened());
        store.MustWrite("s", data, road.nativeSource);
        store.MustWrite("x", LetterPattern(2 * kLocalPiece + 100, 1), false);
        ASSERT_TRUE(fs::remove(store.Stored("x.SIZE")));
        store.Give("x", Foreign(0644, 1234, 1234));
        ASSERT_TRUE(road.call(store)) << store.Store().GetLastErrorText();
        EXPECT_TRUE(store.ReadBack("x") == data);
        const std::set<std::string> files = store.FilesOf("x");
        ASSERT_EQ(files.count(road.inPieces ? "x.FOLDER/3" : "x"), 1u);
        for (const std::string& file : files) {
            EXPECT_TRUE(road.inPieces || !file.starts_with("x.FOLDER/")) << file << " stays";
            EXPECT_EQ(IdentityOf(store.Stored(file)), Fresh(road.expected)) << file;
        }
    }
}

// An update (open mode 4) or a truncate changes a file that stays readable: what it writes, a
// piece old or new, takes the mode and owner of the file as its size record (or native object)
// shows it, also where that piece had another owner; the record, the object and their side files
// keep their own, a side file new to the file has a fresh file's, and what it does not write
// stays as it was.
TEST_P(LocalFileModes, AnUpdateOrATruncateTakesTheModeAndOwnerOfTheFileItChanges)
{
    struct Change {
        const char* name;
        bool native;
        long long truncateTo;  // else an update of `bytes` bytes at offset
        long long offset;
        size_t bytes;
    };
    const Change changes[] = {
        {"an update of a piece of another owner", false, -1, 10, 3},
        {"an update past the end", false, -1, 3 * kLocalPiece + 100, 2 * kLocalPiece},
        {"a truncate", false, kLocalPiece + 5, 0, 0},
        {"an update of a native file", true, -1, 10, 3},
    };
    const Identity old = Foreign(0640, 4321, 4322);
    const Identity other = Foreign(0604, 1234, 1234);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ModesStore store(GetParam());
        ASSERT_TRUE(store.Opened());
        std::string data = LetterPattern(3 * kLocalPiece + 100, 1);
        store.MustWrite("x", data, change.native);
        store.Give("x", old);
        const std::string piece = store.Stored("x.FOLDER/0");
        if (!change.native) {
            if (Root()) {
                ASSERT_EQ(::chown(piece.c_str(), other.uid, other.gid), 0);
            }
            ASSERT_EQ(::chmod(piece.c_str(), other.mode), 0);
        }
        const bool writesFirstPiece = change.truncateTo < 0 && change.offset < static_cast<long long>(kLocalPiece);
        const std::set<std::string> before = store.FilesOf("x");
        DZBaseRemoteFile& x = store.Store();
        if (change.truncateTo >= 0) {
            ASSERT_TRUE(x.TruncateFile("R/x", change.truncateTo)) << x.GetLastErrorText();
            data.resize(static_cast<size_t>(change.truncateTo));
        } else {
            std::string bytes(change.bytes, '#');
            ASSERT_TRUE(x.OpenFile("R/x", 4, 0)) << x.GetLastErrorText();
            ASSERT_TRUE(x.SetFilePosition(change.offset) &&
                        x.WriteFile(bytes.data(), static_cast<long long>(bytes.size())));
            ASSERT_TRUE(x.CloseFile()) << x.GetLastErrorText();
            data.resize(std::max(data.size(), static_cast<size_t>(change.offset) + bytes.size()));
            data.replace(static_cast<size_t>(change.offset), bytes.size(), bytes);
        }
        EXPECT_TRUE(store.ReadBack("x") == data);
        for (const std::string& file : store.FilesOf("x")) {
            Identity expected = old;
            if (IsSideFile(file) && before.count(file) == 0)
                expected = Fresh();
            else if (file == "x.FOLDER/0" && !writesFirstPiece)
                expected = other;
            EXPECT_EQ(IdentityOf(store.Stored(file)), expected) << file;
        }
    }
}

// The plain store, refusing every ranged copy as a store without UploadPartCopy does.
class RefusingRangeCopies : public DZRFLocalFile {
public:
    using DZRFLocalFile::DZRFLocalFile;
    bool CopySinglePart(const std::string&, int, unsigned long long, unsigned long long, unsigned long long,
                        std::string&) override
    {
        SetErrorCode(44085, "ranged copy refused");
        return false;
    }
};

// While alive, the objects a copy borrows for its pieces refuse every ranged copy.
class ScopedRefusingClones {
public:
    ScopedRefusingClones()
    {
        SetRemoteFileConstructorOverride([](int type, const std::string& account, const std::string& secret,
                                            const std::string& root, int64_t job, int threads) -> DZBaseRemoteFile* {
            return new RefusingRangeCopies(type, account, secret, root, job, threads);
        });
    }
    ~ScopedRefusingClones() { SetRemoteFileConstructorOverride(nullptr); }
    ScopedRefusingClones(const ScopedRefusingClones&) = delete;
    ScopedRefusingClones& operator=(const ScopedRefusingClones&) = delete;
};

// A native file cut into pieces onto x, every ranged copy refused: the size record the copy took
// from x goes back as it was, mode and owner too, not as a new file of the copy's.
TEST(LocalFileModesOfARefusedCopy, TheSizeRecordPutBackKeepsItsModeAndOwner)
{
    const dzrf_test::ScopedSetting<int32_t> pieceSize{DZBaseRemoteFile::m_giSubFileSizeKB, kLocalPieceKB};
    const dzrf_test::ScopedSetting<int32_t> cutSize{DZBaseRemoteFile::m_giPageModeSubFileSizeKB, kLocalPieceKB};
    const dzrf_test::ScopedConfigStore config{""};
    const ScopedUmask mask(022);
    ModesStore store(StoreKind{"Plain", 63, "", ""});
    ASSERT_TRUE(store.Opened());
    const std::string old = LetterPattern(2 * kLocalPiece + 100, 1);
    store.MustWrite("x", old, false);
    const Identity identity = Foreign(0640, 4321, 4322);
    store.Give("x", identity);
    store.MustWrite("s", LetterPattern(3 * kLocalPiece, 2), true);
    store.Give("s", Foreign(0600, 1234, 1235));
    {
        const ScopedRefusingClones refusing;
        EXPECT_FALSE(store.Store().RemoteCopyFile("R/s", "R/x", true));
    }
    EXPECT_EQ(store.Store().GetLastErrorCode(), 44085u);
    EXPECT_EQ(store.Store().GetLastErrorText(), "ranged copy refused");
    EXPECT_TRUE(store.ReadBack("x") == old);
    const std::set<std::string> files = store.FilesOf("x");
    EXPECT_EQ(files, (std::set<std::string>{"x.FOLDER/0", "x.FOLDER/1", "x.FOLDER/2", "x.SIZE"}));
    for (const std::string& file : files) {
        EXPECT_EQ(IdentityOf(store.Stored(file)), identity) << file;
    }
}

const auto kStores = ::testing::Values(StoreKind{"Plain", 63, "", ""}, StoreKind{"S3Classes", 2, "*", "@2"},
                                       StoreKind{"AzureTiers", 3, "*", "@2"});

std::string StoreName(const ::testing::TestParamInfo<StoreKind>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Stores, LocalFileModes, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, LocalFileNativeModes, kStores, StoreName);

}  // namespace local_file_modes
