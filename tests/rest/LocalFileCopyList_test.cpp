// Copies, ranged builds and listings end to end on the local-disk store: what lands on disk is
// what the stored layout says.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFBaseLocalFileWithProp.h"
#include "LocalFileTestSupport.h"
#include "LocalStoreFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using dzrf_test::LetterPattern;
using dzrf_test::kLocalPieceKB;
using dzrf_test::kLocalPiece;

namespace {

class LocalCopyList : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pStore.reset(DZBaseRemoteFile::GetRemoteFileInstance(63, m_dir.path() + "//acct", "pw", "R", 1, 2));
        ASSERT_TRUE(m_pStore);
        ASSERT_TRUE(m_pStore->CreateRootFolder("R"));
    }

    // Writes a file through the engine: as sub-objects of kLocalPiece bytes, or as one native object.
    void Write(const std::string& path, const std::string& data, bool native = false)
    {
        ASSERT_TRUE(m_pStore->OpenFile(path, native ? 0x402 : 2, native ? 0 : kLocalPieceKB))
            << m_pStore->GetLastErrorString();
        if (!data.empty()) {
            ASSERT_TRUE(m_pStore->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        }
        ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorString();
    }

    std::string Disk(const std::string& path) const { return dzrf_test::ReadWholeFile(m_dir.file(path)); }
    bool Exists(const std::string& path) const { return std::filesystem::exists(m_dir.file(path)); }

    // The bytes of a file stored as sub-objects, joined in index order.
    std::string Joined(const std::string& path) const
    {
        std::string joined;
        for (int i = 0; Exists(path + ".FOLDER/" + std::to_string(i)); ++i)
            joined += Disk(path + ".FOLDER/" + std::to_string(i));
        return joined;
    }

    std::string RecordHeader(const std::string& path) const
    {
        const std::string record = Disk(path + ".SIZE");
        return record.substr(0, record.find('\0'));
    }

    static std::vector<std::string> Names(const std::vector<DZRFInfo>& objects)
    {
        std::vector<std::string> names;
        for (const DZRFInfo& object : objects)
            names.push_back(object.m_sName + " " + std::to_string(object.m_llSize));
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::vector<std::string> Sorted(std::vector<std::string> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    dzrf_test::TempDir m_dir;
    std::unique_ptr<DZBaseRemoteFile> m_pStore;
};

TEST_F(LocalCopyList, AWholeFolderIsCopiedOnTheStoreAtEveryDepth)
{
    const std::string data = LetterPattern(3 * kLocalPiece + 100, 1);
    Write("R/src/file.bin", data);
    Write("R/src/deeper/small.bin", "tiny");
    ASSERT_TRUE(m_pStore->RemoteCopyFolder("R/src", "R/copy")) << m_pStore->GetLastErrorString();
    EXPECT_TRUE(Joined("R/copy/file.bin") == data);
    EXPECT_EQ(Disk("R/copy/file.bin.SIZE"), Disk("R/src/file.bin.SIZE"));
    EXPECT_EQ(Joined("R/copy/deeper/small.bin"), "tiny");
    EXPECT_EQ(Disk("R/copy/deeper/small.bin.SIZE"), Disk("R/src/deeper/small.bin.SIZE"));
}

TEST_F(LocalCopyList, AFileOfSubObjectsIsCopiedPieceByPieceWithItsSizeRecord)
{
    const std::string data = LetterPattern(3 * kLocalPiece + 100, 1);
    Write("R/src/file.bin", data);
    ASSERT_TRUE(m_pStore->RemoteCopyFile("R/src/file.bin", "R/dst/file.bin", false)) << m_pStore->GetLastErrorString();
    EXPECT_TRUE(Joined("R/dst/file.bin") == data);
    EXPECT_EQ(Disk("R/dst/file.bin.SIZE"), Disk("R/src/file.bin.SIZE"));

    EXPECT_FALSE(m_pStore->RemoteCopyFile("R/src/none.bin", "R/dst/none.bin", false));
    EXPECT_NE(m_pStore->GetLastErrorCode(), 0u);
    EXPECT_FALSE(Exists("R/dst/none.bin.SIZE"));
}

TEST_F(LocalCopyList, ANativeFileIsCopiedWholeOrCutIntoSubObjectsByRanges)
{
    dzrf_test::ScopedSetting<int32_t> pieces(DZBaseRemoteFile::m_giPageModeSubFileSizeKB, static_cast<int32_t>(kLocalPieceKB));
    struct Case {
        size_t size;
        size_t count;
    };
    // A last piece that would be 0 bytes is a whole piece; an empty file has no pieces.
    for (const Case& c : {Case{2 * kLocalPiece + 1808, 3}, Case{2 * kLocalPiece, 2}, Case{0, 0}}) {
        SCOPED_TRACE(c.size);
        const std::string name = "R/n" + std::to_string(c.size);
        const std::string data = LetterPattern(c.size, 3);
        Write(name + ".bin", data, true);
        ASSERT_EQ(Disk(name + ".bin"), data);

        ASSERT_TRUE(m_pStore->RemoteCopyFile(name + ".bin", name + ".whole", false)) << m_pStore->GetLastErrorString();
        EXPECT_EQ(Disk(name + ".whole"), data);

        ASSERT_TRUE(m_pStore->RemoteCopyFile(name + ".bin", name + ".sub", true)) << m_pStore->GetLastErrorString();
        EXPECT_TRUE(Joined(name + ".sub") == data);
        EXPECT_FALSE(Exists(name + ".sub.FOLDER/" + std::to_string(c.count)));
        if (c.count > 0) {
            EXPECT_EQ(Disk(name + ".sub.FOLDER/" + std::to_string(c.count - 1)).size(),
                      c.size - (c.count - 1) * kLocalPiece);
        }
        EXPECT_EQ(RecordHeader(name + ".sub").substr(0, RecordHeader(name + ".sub").rfind(' ')),
                  std::to_string(kLocalPiece) + " " + std::to_string(c.count) + " " + std::to_string(c.size));
    }
}

// Every regular file below folder, links not followed, with a hash of its bytes, its inode and change time: a
// file rewritten or put in its own place shows, even with the same bytes.
std::map<std::string, std::string> FilesAsTheyAre(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        files[std::filesystem::relative(entry.path(), folder).string()] =
            std::to_string(std::hash<std::string>{}(dzrf_test::ReadWholeFile(entry.path().string()))) + " inode " +
            std::to_string(status.st_ino) + " changed " + std::to_string(status.st_ctim.tv_sec) + "." +
            std::to_string(status.st_ctim.tv_nsec);
    }
    return files;
}

// A store of the local disk: plain, or one of the tier emulations behind a starred server entry
// with a class that keeps side files.
struct LocalKind {
    const char* what;
    int type;
    const char* emulatedClass;  // null: the plain store
};

// A file R/d/f of three pieces or one object, copied from source onto destination, two
// spellings of its own name: the copy succeeds, and nothing below the root folder changes.
void CopyOntoItself(const LocalKind& kind, bool native, bool toPieces, const std::string& source,
                    const std::string& destination)
{
    dzrf_test::TempDir dir;
    dzrf_test::TempDir work;
    const bool emulated = kind.emulatedClass != nullptr;
    const std::string account =
        emulated ? "*" + dir.path() + "@" + kind.emulatedClass + "//acct" : dir.path() + "//acct";
    std::unique_ptr<DZBaseRemoteFile> store(DZBaseRemoteFile::GetRemoteFileInstance(kind.type, account, "pw", "R", 1, 2));
    ASSERT_TRUE(store);
    ASSERT_EQ(dynamic_cast<DZRFBaseLocalFileWithProp*>(store.get()) != nullptr, emulated);
    store->SetUserWriteFolder(work.path());
    ASSERT_TRUE(store->CreateRootFolder("R")) << store->GetLastErrorText();
    const std::string data = LetterPattern(2 * kLocalPiece + 300, 4);
    ASSERT_TRUE(store->OpenFile("R/d/f", native ? 0x402 : 2, kLocalPieceKB)) << store->GetLastErrorText();
    ASSERT_TRUE(store->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
    ASSERT_TRUE(store->CloseFile()) << store->GetLastErrorText();
    const auto before = FilesAsTheyAre(dir.file("R"));
    ASSERT_EQ(before.count(native ? "d/f" : "d/f.SIZE"), 1u);
    if (emulated) {
        ASSERT_EQ(before.count(native ? "d/f._prop_" : "d/f.SIZE._prop_"), 1u);
    }

    EXPECT_TRUE(store->RemoteCopyFile(source, destination, toPieces)) << store->GetLastErrorText();
    EXPECT_EQ(FilesAsTheyAre(dir.file("R")), before);
    ASSERT_TRUE(store->OpenFile("R/d/f", 1, 0)) << store->GetLastErrorText();
    std::string back(data.size() + 1, '\0');
    long long got = 0;
    EXPECT_TRUE(store->ReadFile(back.data(), static_cast<long long>(back.size()), got));
    store->CloseFile();
    EXPECT_TRUE(back.substr(0, static_cast<size_t>(got)) == data);
}

// The local store resolves "d//f" as "d/f": a copy between the two spellings is a copy onto
// itself, which succeeds and changes nothing, on the plain store and on both tier emulations
// (whose side files stay as they are too).
TEST(LocalCopyOntoItself, AnotherSpellingOfTheNameChangesNothing)
{
    struct Spelling {
        const char* source;
        const char* destination;
    };
    const Spelling spellings[] = {{"R/d//f", "R/d/f"}, {"R//d/f", "R/d/f"}, {"R/d/f", "R/d//f"}, {"R/d/f", "R/d/f"}};
    // S3's class 2 is STANDARD_IA, Azure's tier 2 Cool.
    for (const LocalKind& kind : {LocalKind{"local disk", 63, nullptr}, LocalKind{"emulated S3", 25, "2"},
                                  LocalKind{"emulated Azure", 3, "2"}}) {
        for (bool native : {false, true}) {
            // A native file is also copied onto itself as pieces.
            for (bool toPieces : native ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
                for (const Spelling& spelling : spellings) {
                    SCOPED_TRACE(std::string(kind.what) + (native ? ", native" : ", in pieces") +
                                 (toPieces ? " to pieces" : "") + ": " + spelling.source + " onto " +
                                 spelling.destination);
                    CopyOntoItself(kind, native, toPieces, spelling.source, spelling.destination);
                }
            }
        }
    }
}

// The plain store and both tier emulations, each in a folder of its own with root folder R.
class LocalCopyStore {
public:
    explicit LocalCopyStore(const LocalKind& kind)
    {
        const std::string account = kind.emulatedClass != nullptr
                                        ? "*" + m_oDir.path() + "@" + kind.emulatedClass + "//acct"
                                        : m_oDir.path() + "//acct";
        m_pStore.reset(DZBaseRemoteFile::GetRemoteFileInstance(kind.type, account, "pw", "R", 1, 2));
        if (m_pStore) {
            m_pStore->SetUserWriteFolder(m_oWork.path());
            EXPECT_TRUE(m_pStore->CreateRootFolder("R")) << m_pStore->GetLastErrorText();
        }
    }

    DZBaseRemoteFile* operator->() { return m_pStore.get(); }
    bool Opened() const { return m_pStore != nullptr; }
    std::string Disk(const std::string& name) const { return m_oDir.file("R/" + name); }
    void MustWrite(const std::string& name, const std::string& data)
    {
        EXPECT_TRUE(dzrf_test::WriteThroughStore(*m_pStore, "R/" + name, data, false))
            << name << ": " << m_pStore->GetLastErrorText();
    }
    std::string ReadBack(const std::string& name) { return dzrf_test::ReadThroughStore(*m_pStore, "R/" + name); }

private:
    dzrf_test::TempDir m_oDir;
    dzrf_test::TempDir m_oWork;
    std::unique_ptr<DZBaseRemoteFile> m_pStore;
};

const LocalKind kCopyKinds[] = {LocalKind{"local disk", 63, nullptr}, LocalKind{"emulated S3", 2, "2"},
                                LocalKind{"emulated Azure", 3, "2"}};

// The pieces of a user's file ".DZRF_new_1a_2b" lie in a folder of a work file's form, which the
// library names itself: a copy of that file, onto it, or of its folder takes it as any other.
TEST(LocalCopyOfFiles, AFileNamedLikeAWorkFileIsCopiedAsAnyOther)
{
    for (const LocalKind& kind : kCopyKinds) {
        SCOPED_TRACE(kind.what);
        LocalCopyStore store(kind);
        ASSERT_TRUE(store.Opened());
        const std::string data = LetterPattern(2 * kLocalPiece + 300, 6);
        const std::string other = LetterPattern(5 * kLocalPiece + 1, 7);
        store.MustWrite("w/.DZRF_new_1a_2b", data);
        store.MustWrite("y", other);
        EXPECT_TRUE(store->RemoteCopyFile("R/w/.DZRF_new_1a_2b", "R/y", false)) << store->GetLastErrorText();
        EXPECT_TRUE(store.ReadBack("y") == data);
        store.MustWrite("z", other);
        EXPECT_TRUE(store->RemoteCopyFile("R/z", "R/w/.DZRF_new_1a_2b", false)) << store->GetLastErrorText();
        EXPECT_TRUE(store.ReadBack("w/.DZRF_new_1a_2b") == other);
        EXPECT_TRUE(store->RemoteCopyFolder("R/w", "R/v")) << store->GetLastErrorText();
        EXPECT_TRUE(store.ReadBack("v/.DZRF_new_1a_2b") == other);
    }
}

// A copy that fails before it wrote anything where it copies to leaves the file there as it was,
// in pieces or one object: a source that is missing, or whose pieces cannot be listed (a file
// stands where their folder belongs).
TEST(LocalCopyOfFiles, ACopyThatFailsBeforeItWritesLeavesTheFileThere)
{
    for (const LocalKind& kind : kCopyKinds) {
        for (const bool unlistable : {false, true}) {
            for (const bool native : {false, true}) {
                SCOPED_TRACE(std::string(kind.what) + (unlistable ? ", pieces not listed" : ", no source") +
                             (native ? ", onto one object" : ", onto a file in pieces"));
                LocalCopyStore store(kind);
                ASSERT_TRUE(store.Opened());
                const std::string old = LetterPattern(3 * kLocalPiece + 5, 10);
                EXPECT_TRUE(dzrf_test::WriteThroughStore(*store.operator->(), "R/d", old, native));
                if (unlistable) {
                    store.MustWrite("s", LetterPattern(3 * kLocalPiece, 11));
                    std::filesystem::remove_all(store.Disk("s.FOLDER"));
                    dzrf_test::WriteWholeFile(store.Disk("s.FOLDER"), "not a folder");
                }
                const auto before = dzrf_test::FilesBelow(store.Disk(""));
                EXPECT_FALSE(store->RemoteCopyFile("R/s", "R/d", false));
                EXPECT_NE(store->GetLastErrorCode(), 0u);
                EXPECT_EQ(store->GetLastErrorText().find("lost"), std::string::npos) << store->GetLastErrorText();
                EXPECT_TRUE(dzrf_test::FilesBelow(store.Disk("")) == before);
                EXPECT_TRUE(store.ReadBack("d") == old);
            }
        }
    }
}

// A hole of the source (a piece SetSparse removed) reads as zeros in the copy, whether the copy
// lands on a file in pieces or on the pieces a removal cut short left without their record, and
// whether the file is copied alone or with its folder.
TEST(LocalCopyOfFiles, AHoleOfTheSourceReadsAsZerosInTheCopy)
{
    for (const LocalKind& kind : kCopyKinds) {
        for (const bool folder : {false, true}) {
            for (const bool recordGone : {false, true}) {
                SCOPED_TRACE(std::string(kind.what) + (folder ? ", a folder copy" : ", a file copy") +
                             (recordGone ? " onto pieces without a record" : " onto a file in pieces"));
                LocalCopyStore store(kind);
                ASSERT_TRUE(store.Opened());
                std::string holed = LetterPattern(3 * kLocalPiece + 9, 8);
                store.MustWrite("A/s", holed);
                ASSERT_TRUE(store->OpenFile("R/A/s", 4, 0)) << store->GetLastErrorText();
                long long done = 0;
                ASSERT_TRUE(store->SetSparse(kLocalPiece, kLocalPiece, done)) << store->GetLastErrorText();
                ASSERT_TRUE(store->CloseFile()) << store->GetLastErrorText();
                std::fill_n(holed.begin() + kLocalPiece, kLocalPiece, '\0');
                store.MustWrite("B/s", LetterPattern(10 * kLocalPiece + 1, 9));
                if (recordGone) {
                    ASSERT_TRUE(std::filesystem::remove(store.Disk("B/s.SIZE")));
                }
                ASSERT_TRUE(folder ? store->RemoteCopyFolder("R/A", "R/B") : store->RemoteCopyFile("R/A/s", "R/B/s", false))
                    << store->GetLastErrorText();
                EXPECT_TRUE(store.ReadBack("B/s") == holed);
                EXPECT_FALSE(std::filesystem::exists(store.Disk("B/s.FOLDER/1")));
                EXPECT_FALSE(std::filesystem::exists(store.Disk("B/s.FOLDER/4")));
            }
        }
    }
}

// A copy every write of which fails once it took the record of the file there (a folder stands
// where each piece it writes goes) changed no piece of that file: its record goes back, side file
// and all, and the error names no loss; also for a file named like a work file, and in a folder
// copy.
TEST(LocalCopyOfFiles, ACopyWhoseEveryWriteFailsPutsTheRecordBack)
{
    dzrf_test::ScopedSetting<int32_t> oneWorker(DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount, 1);
    for (const LocalKind& kind : kCopyKinds) {
        for (const std::string name : {"y", ".DZRF_new_1a_2b"}) {
            for (const bool folder : {false, true}) {
                SCOPED_TRACE(std::string(kind.what) + ", " + name + (folder ? ", a folder copy" : ", a file copy"));
                LocalCopyStore store(kind);
                ASSERT_TRUE(store.Opened());
                // Pieces 3 and 4 only: the first three are holes.
                store.MustWrite("A/" + name, LetterPattern(5 * kLocalPiece, 3));
                ASSERT_TRUE(store->OpenFile("R/A/" + name, 4, 0)) << store->GetLastErrorText();
                long long done = 0;
                ASSERT_TRUE(store->SetSparse(0, 3 * kLocalPiece, done)) << store->GetLastErrorText();
                ASSERT_TRUE(store->CloseFile()) << store->GetLastErrorText();
                const std::string destination = "B/" + name;
                const std::string old = LetterPattern(3 * kLocalPiece - 7, 4);
                store.MustWrite(destination, old);
                for (const char* piece : {"3", "4"})
                    std::filesystem::create_directories(store.Disk(destination + ".FOLDER/" + piece + "/in"));
                const auto before = dzrf_test::FilesBelow(store.Disk(""));
                EXPECT_FALSE(folder ? store->RemoteCopyFolder("R/A", "R/B")
                                    : store->RemoteCopyFile("R/A/" + name, "R/" + destination, false));
                EXPECT_NE(store->GetLastErrorCode(), 0u);
                EXPECT_EQ(store->GetLastErrorText().find("lost"), std::string::npos) << store->GetLastErrorText();
                EXPECT_TRUE(dzrf_test::FilesBelow(store.Disk("")) == before);
                EXPECT_TRUE(store.ReadBack(destination) == old);
            }
        }
    }
}

// The pieces' folder of a native file named like a work file, cut into pieces or copied onto by
// range, is a name the library derives, never held to the rule of users' names.
TEST(LocalCopyOfFiles, AFileNamedLikeAWorkFileIsCutIntoPiecesAndCopiedOntoByRange)
{
    dzrf_test::ScopedSetting<int32_t> pieces(DZBaseRemoteFile::m_giPageModeSubFileSizeKB,
                                             static_cast<int32_t>(kLocalPieceKB));
    for (const LocalKind& kind : kCopyKinds) {
        SCOPED_TRACE(kind.what);
        LocalCopyStore store(kind);
        ASSERT_TRUE(store.Opened());
        const std::string data = LetterPattern(2 * kLocalPiece + 300, 6);
        const std::string other = LetterPattern(5 * kLocalPiece + 1, 7);
        EXPECT_TRUE(dzrf_test::WriteThroughStore(*store.operator->(), "R/w/.DZRF_new_1a_2b", data, true));
        store.MustWrite("y", other);
        EXPECT_TRUE(store->RemoteCopyFile("R/w/.DZRF_new_1a_2b", "R/y", true)) << store->GetLastErrorText();
        EXPECT_TRUE(store.ReadBack("y") == data);
        store.MustWrite("v/.DZRF_new_1a_2b", other);
        EXPECT_TRUE(store->RemoteCopyFile("R/w/.DZRF_new_1a_2b", "R/v/.DZRF_new_1a_2b", true))
            << store->GetLastErrorText();
        EXPECT_TRUE(store.ReadBack("v/.DZRF_new_1a_2b") == data);
        store.MustWrite("v/.DZRF_new_1a_2b", other);
        EXPECT_TRUE(store->RemoteCopyFileByRange("R/w/.DZRF_new_1a_2b", "R/v/.DZRF_new_1a_2b", 3, 100))
            << store->GetLastErrorText();
        EXPECT_TRUE(store.ReadBack("v/.DZRF_new_1a_2b") == data.substr(3, 100));
    }
}

TEST_F(LocalCopyList, AListCopyStopsAtTheFirstFailureOrAtANameOutsideTheFolder)
{
    dzrf_test::ScopedSetting<int32_t> oneWorker(DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount, 1);
    Write("R/src/a", "A", true);
    Write("R/src/b", "B", true);
    auto listed = [](std::vector<std::string> names) {
        std::vector<DZRFInfo> objects(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            objects[i].m_sName = names[i];
        return objects;
    };

    EXPECT_FALSE(m_pStore->CopyFileList(listed({"R/src/missing", "R/src/a"}), "R/src", "R/one"));
    EXPECT_EQ(m_pStore->GetLastErrorCode(), 976u);
    // The reason is the failed worker's, which names what it could not copy.
    EXPECT_NE(m_pStore->GetLastErrorText().find("R/src/missing"), std::string::npos) << m_pStore->GetLastErrorText();
    EXPECT_FALSE(Exists("R/one/a")) << "tasks after the failed one do nothing";

    EXPECT_FALSE(m_pStore->CopyFileList(listed({"R/src/a", "R/src/b", "R/other/c", "R/src/a"}), "R/src", "R/two"));
    EXPECT_EQ(m_pStore->GetLastErrorCode(), 103u);
    EXPECT_EQ(Disk("R/two/a"), "A");
    EXPECT_EQ(Disk("R/two/b"), "B");
    EXPECT_FALSE(Exists("R/two/c"));
}

TEST_F(LocalCopyList, AFileIsBuiltFromLeadingBytesAndRangesOfAnother)
{
    const std::string data = LetterPattern(3 * kLocalPiece + 100, 5);
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "native source" : "source of sub-objects");
        const std::string name = native ? "R/native.bin" : "R/pieces.bin";
        Write(name, data, native);
        std::unique_ptr<DZBaseRemoteFile> source(
            DZBaseRemoteFile::GetRemoteFileInstance(63, m_dir.path() + "//acct", "pw", "R", 1, 2));
        ASSERT_TRUE(source->OpenFile(name, 1, 0)) << source->GetLastErrorString();
        std::string leading = "HEAD";
        const std::vector<DZRFRange> ranges = {{1000, 5000}, {3 * kLocalPiece, 100}, {0, 2 * kLocalPiece}};
        const std::string built = name + ".built";
        ASSERT_TRUE(m_pStore->CopyCloudFileWithRanges(source.get(), built, ranges, leading.data(), leading.size(),
                                                      nullptr, nullptr))
            << m_pStore->GetLastErrorString();
        EXPECT_TRUE(Disk(built) == leading + data.substr(1000, 5000) + data.substr(3 * kLocalPiece, 100) +
                                       data.substr(0, 2 * kLocalPiece));

        EXPECT_FALSE(m_pStore->CopyCloudFileWithRanges(source.get(), name + ".bad", {{3 * kLocalPiece, 101}}, nullptr, 0,
                                                       nullptr, nullptr));
        EXPECT_FALSE(Exists(name + ".bad"));
        source->CloseFile();
    }
}

TEST_F(LocalCopyList, ListingsPlainWithDetailsPagedAndLogical)
{
    Write("R/L/a", LetterPattern(kLocalPiece + 10, 1));
    Write("R/L/sub/x", "x");
    dzrf_test::WriteWholeFile(m_dir.file("R/L/plain.txt"), "plain");
    dzrf_test::WriteWholeFile(m_dir.file("R/L/_DIRECTORY_HOLDER_"), "");
    // A file whose size record is gone: its pieces are all that is left.
    std::filesystem::create_directories(m_dir.file("R/L/b.FOLDER"));
    dzrf_test::WriteWholeFile(m_dir.file("R/L/b.FOLDER/0"), std::string(kLocalPiece, 'b'));
    dzrf_test::WriteWholeFile(m_dir.file("R/L/b.FOLDER/1"), std::string(kLocalPiece, 'b'));
    dzrf_test::WriteWholeFile(m_dir.file("R/L/b.FOLDER/2"), std::string(100, 'b'));
    dzrf_test::WriteWholeFile(m_dir.file("R/L/b.FOLDER/02"), std::string(9000, 'b'));

    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(m_pStore->GetFileList("R/L", objects, names, false, 0)) << m_pStore->GetLastErrorString();
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"R/L/_DIRECTORY_HOLDER_ 0", "R/L/a.SIZE 64", "R/L/plain.txt 5"}));
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{"R/L/a.FOLDER", "R/L/b.FOLDER", "R/L/sub"}));

    ASSERT_TRUE(m_pStore->GetFileListWithDetails("R/L", objects, names, true));
    EXPECT_EQ(objects.size(), 11u) << "every object at any depth";

    bool truncated = true;
    std::string marker;
    ASSERT_TRUE(m_pStore->GetCloudFileList("R/L", objects, names, false, 0, truncated, marker));
    EXPECT_FALSE(truncated);
    EXPECT_EQ(objects.size(), 3u);
    EXPECT_FALSE(m_pStore->GetCloudFileList("R/L", true, objects, names, false, 0, truncated, marker));
    EXPECT_EQ(m_pStore->GetLastErrorCode(), 789u) << "this store lists no flat pages";

    {
        dzrf_test::ScopedSetting<int32_t> keep(DZBaseRemoteFile::m_giReconstruct, 2);
        ASSERT_TRUE(m_pStore->GetLogicalFileList("R/L", objects, names, false, 0));
        EXPECT_EQ(Names(objects), (std::vector<std::string>{"R/L/a " + std::to_string(64), "R/L/plain.txt 5"}));
        EXPECT_EQ(names, (std::vector<std::string>{"R/L/sub"}));
        EXPECT_FALSE(Exists("R/L/b.SIZE"));
    }
    // Pieces without a record are rebuilt into a file only where the host asks for that.
    ASSERT_TRUE(m_pStore->GetLogicalFileList("R/L", objects, names, false, 0));
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"R/L/a 64", "R/L/plain.txt 5"}));
    EXPECT_FALSE(Exists("R/L/b.SIZE"));
    m_pStore->SetReconstructFlag(true);
    ASSERT_TRUE(m_pStore->GetLogicalFileList("R/L", objects, names, false, 0));
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"R/L/a 64", "R/L/b " + std::to_string(2 * kLocalPiece + 100),
                                                        "R/L/plain.txt 5"}));
    EXPECT_EQ(RecordHeader("R/L/b"), std::to_string(kLocalPiece) + " 3 " + std::to_string(2 * kLocalPiece + 100) + " 0");

    {
        dzrf_test::ScopedSetting<int32_t> drop(DZBaseRemoteFile::m_giRemoveExtraDelimiter, 1);
        ASSERT_TRUE(m_pStore->GetFileList("R/L/", objects, names, false, 0));
        EXPECT_EQ(objects.size(), 4u);
    }
}

// The walker records "folder name" for each object and "folder name/" for each sub-folder.
CJbError RecordWalk(const std::string& folder, const std::string& name, bool isFolder, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(folder + " " + name + (isFolder ? "/" : ""));
    return CJbError::Success();
}

TEST_F(LocalCopyList, RootFoldersAndAWalkShowFoldersAndLogicalFiles)
{
    std::filesystem::create_directories(m_dir.file("S"));
    dzrf_test::WriteWholeFile(m_dir.file("loose"), "not a root folder");
    std::vector<std::string> roots;
    ASSERT_TRUE(m_pStore->GetRootFolderList(roots)) << m_pStore->GetLastErrorString();
    EXPECT_EQ(Sorted(roots), (std::vector<std::string>{"R", "S"}));

    Write("R/W/a", LetterPattern(kLocalPiece + 10, 1));
    Write("R/W/sub/b", "b");
    Write("R/W/sub/deeper/c", "c", true);
    std::vector<std::string> walked;
    const CJbError result = m_pStore->WalkFolder("R\\W", &walked, 3, false, RecordWalk, 0);
    ASSERT_FALSE(result.IsError()) << result.GetDetail();
    EXPECT_EQ(walked, (std::vector<std::string>{"R/W a", "R/W sub/", "R/W/sub b", "R/W/sub deeper/",
                                                "R/W/sub/deeper c"}));
    EXPECT_FALSE(Exists("R/W/a.FOLDER.SIZE")) << "a walk writes nothing";
}

}  // namespace
