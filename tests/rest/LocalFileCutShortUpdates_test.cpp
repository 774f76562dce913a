// A truncate or an update that a full disk refuses or a crash cuts short, and a copy or rewrite
// that fails, on the local store and on both tier emulations: a fresh process then reads each file
// as it was or as the call leaves it, never empty nor with bytes it never had; a refused call
// fails with a code; and a failure removes nothing it did not make. The host runs in a process of
// its own with a library preloaded that makes every write below the store folder fail with ENOSPC,
// or makes the host die at the first write there (or the second).

#include "LocalStoreFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A namespace of its own: the file shares a unity batch with the other local-disk tests.
namespace local_file_cut_short_updates {

using dzrf_test::FilesBelow;
using dzrf_test::kRead;
using dzrf_test::LetterPattern;

namespace fs = std::filesystem;
using Variant = dzrf_test::LocalStoreVariant;

constexpr int kReadWrite = 4;
constexpr long long kPieceKB = 64;
constexpr size_t kInPiecesSize = 300 * 1024;
constexpr size_t kNativeSize = 100 * 1024;
constexpr long long kTruncatedSize = 70000;

// How the host fails: every write below the store refused, every one after the first (on the
// tier emulations the first is an object's, the second its side file's), or the host killed at
// its first or second write there.
enum class Fault { FullDisk, FullAfterFirstWrite, KilledAtFirstWrite, KilledAtSecondWrite };

class LocalFileCutShortUpdates : public dzrf_test::LocalStoreTest {
protected:
    LocalFileCutShortUpdates()
    {
        fs::create_directories(m_oDir.file("staging"));
        OpenStore();
    }

    // name written afresh with data, in pieces of 64 KiB or as one object.
    void Write(const std::string& name, const std::string& data, bool native)
    {
        WriteWith(name, data, native, kPieceKB);
    }

    // The bytes a fresh store reads of name; a failed open or read fails the test.
    std::string ReadBack(const std::string& name) const
    {
        auto fresh = Fresh();
        if (!fresh->OpenFile("R/" + name, kRead, 0)) {
            ADD_FAILURE() << name << " does not open: " << fresh->GetLastErrorCode() << " "
                          << fresh->GetLastErrorText();
            return {};
        }
        return ReadToEnd(*fresh, name, kInPiecesSize + 1);
    }

    // Runs the child tool's operation with its arguments under fault, staging pieces in work
    // files or in memory, to its end: the last line it printed ("failed: <code> ..." or "done"),
    // empty when it died first.
    std::string RunFailing(const std::vector<std::string>& operation, Fault fault, bool staged) const
    {
        std::vector<std::string> environment{
            "DZRF_FAIL_WRITES_BELOW=" + m_sStoreFolder,
            std::string("DZRF_FAIL_WRITES=") +
                (fault == Fault::FullDisk || fault == Fault::FullAfterFirstWrite ? "enospc" : "kill"),
            std::string("DZRF_FAIL_WRITES_AFTER=") +
                (fault == Fault::KilledAtSecondWrite || fault == Fault::FullAfterFirstWrite ? "1" : "0"),
        };
        if (staged)
            environment.push_back("DZRF_STAGING_FOLDER=" + m_oDir.file("staging"));
        return RunPreloaded(operation, environment);
    }

    // As RunFailing, with the one call `call` below the store failing with error: after `after`
    // such calls went through, and only where the path holds `named` when that is given.
    std::string RunWithFailingCall(const std::vector<std::string>& operation, const std::string& call, int error,
                                   const char* named, int after = 0) const
    {
        std::vector<std::string> environment{
            "DZRF_FAIL_CALL=" + call,
            "DZRF_FAIL_CALL_BELOW=" + m_sStoreFolder,
            "DZRF_FAIL_CALL_ERRNO=" + std::to_string(error),
            "DZRF_FAIL_CALL_AFTER=" + std::to_string(after),
        };
        if (named != nullptr)
            environment.push_back(std::string("DZRF_FAIL_CALL_NAMED=") + named);
        return RunPreloaded(operation, environment);
    }

    // The child tool's operation, run with the failing library preloaded and environment: the
    // last line it printed, empty when it died.
    std::string RunPreloaded(const std::vector<std::string>& operation, std::vector<std::string> environment) const
    {
        const std::vector<std::string> lines = PreloadedLines(operation, std::move(environment));
        EXPECT_FALSE(lines.empty()) << "the host did not start";
        const std::string last = lines.empty() ? std::string() : lines.back();
        return last == "done" || last.starts_with("failed: ") ? last : std::string();
    }
};

// What a refused call printed carries a code other than 0.
bool FailedWithACode(const std::string& outcome)
{
    return outcome.starts_with("failed: ") && !outcome.starts_with("failed: 0 ");
}

// Whether back holds, piece by piece (of pieceSize bytes), the bytes of old or those of changed,
// as an object store leaves a file whose pieces an update replaced one by one.
bool EachPieceOldOrNew(const std::string& back, const std::string& old, const std::string& changed,
                       size_t pieceSize)
{
    if (back.size() != old.size() || changed.size() != old.size())
        return false;
    for (size_t at = 0; at < back.size(); at += pieceSize) {
        const std::string piece = back.substr(at, pieceSize);
        if (piece != old.substr(at, pieceSize) && piece != changed.substr(at, pieceSize))
            return false;
    }
    return true;
}

// A truncate of a file of 300 KiB in pieces of 64 KiB to 70,000 bytes, and an update (open mode
// 4, a write, the close) of a byte of that file, of two bytes across its first two pieces or past
// its end, and of a byte of a native file of 100 KiB. A full disk leaves the file as it was and
// the call fails with a code; a disk that fills after the first write leaves it as it was or as
// the call leaves it, the call failing with a code or done; a host killed at its first write
// leaves it as it was, one killed at its second write each piece as it was or as the call leaves
// it.
TEST_P(LocalFileCutShortUpdates, AFullDiskOrACrashLeavesTheFileAsItWasOrAsTheCallLeavesIt)
{
    struct Case {
        const char* name;
        bool native;
        bool truncate;      // else an update
        long long offset;   // of the update
        const char* bytes;  // it writes there
        Fault fault;
        bool staged;  // pieces staged in work files, not in memory
    };
    const Case cases[] = {
        {"a truncate on a full disk", false, true, 0, "", Fault::FullDisk, false},
        {"a truncate killed at its first write", false, true, 0, "", Fault::KilledAtFirstWrite, false},
        {"an update in pieces on a full disk", false, false, 100, "#", Fault::FullDisk, false},
        {"an update in pieces staged in files on a full disk", false, false, 100, "#", Fault::FullDisk, true},
        {"an update in pieces killed at its first write", false, false, 100, "#", Fault::KilledAtFirstWrite, false},
        {"an update of two pieces killed at its second write", false, false, 65535, "##", Fault::KilledAtSecondWrite,
         false},
        {"an update of a native file on a full disk", true, false, 100, "#", Fault::FullDisk, false},
        {"an update of a native file staged in a file on a full disk", true, false, 100, "#", Fault::FullDisk, true},
        {"an update of a native file killed at its first write", true, false, 100, "#", Fault::KilledAtFirstWrite,
         false},
        {"a truncate on a disk that fills after its first write", false, true, 0, "", Fault::FullAfterFirstWrite,
         false},
        {"an update in pieces on a disk that fills after its first write", false, false, 100, "#",
         Fault::FullAfterFirstWrite, false},
        {"an update past the end on a disk that fills after its first write", false, false, kInPiecesSize, "##",
         Fault::FullAfterFirstWrite, false},
        {"an update of a native file on a disk that fills after its first write", true, false, 100, "#",
         Fault::FullAfterFirstWrite, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string old = LetterPattern(row.native ? kNativeSize : kInPiecesSize, 1);
        Write("x", old, row.native);
        ASSERT_EQ(fs::exists(m_oDir.file("store/R/x.FOLDER/4")), !row.native);
        std::string changed = old;
        if (row.truncate) {
            changed.resize(kTruncatedSize);
        } else {
            const std::string bytes = row.bytes;
            changed.resize(std::max(changed.size(), static_cast<size_t>(row.offset) + bytes.size()));
            changed.replace(static_cast<size_t>(row.offset), bytes.size(), bytes);
        }
        const std::vector<std::string> operation =
            row.truncate ? std::vector<std::string>{"truncate", "R/x", std::to_string(kTruncatedSize)}
                         : std::vector<std::string>{"update", "R/x", std::to_string(row.offset), row.bytes};

        const std::string outcome = RunFailing(operation, row.fault, row.staged);
        const std::string back = ReadBack("x");
        if (row.fault == Fault::FullDisk)
            EXPECT_TRUE(FailedWithACode(outcome)) << outcome;
        else if (row.fault == Fault::FullAfterFirstWrite)
            EXPECT_TRUE(outcome == "done" || FailedWithACode(outcome)) << outcome;
        else
            EXPECT_EQ(outcome, "") << "the host was to die part way";
        if (row.fault == Fault::KilledAtSecondWrite)
            EXPECT_TRUE(EachPieceOldOrNew(back, old, changed, static_cast<size_t>(kPieceKB) * 1024))
                << back.size() << " bytes read back";
        else if (row.fault == Fault::FullAfterFirstWrite)
            EXPECT_TRUE(back == old || back == changed) << back.size() << " bytes read back";
        else
            EXPECT_TRUE(back == old) << back.size() << " bytes read back";

        // The file still takes the call.
        auto fresh = Fresh();
        if (row.truncate) {
            EXPECT_TRUE(fresh->TruncateFile("R/x", kTruncatedSize)) << fresh->GetLastErrorText();
        } else {
            ASSERT_TRUE(fresh->OpenFile("R/x", kReadWrite, 0)) << fresh->GetLastErrorText();
            std::string bytes = row.bytes;
            EXPECT_TRUE(fresh->SetFilePosition(row.offset) &&
                        fresh->WriteFile(bytes.data(), static_cast<long long>(bytes.size())));
            EXPECT_TRUE(fresh->CloseFile()) << fresh->GetLastErrorText();
        }
        EXPECT_TRUE(ReadBack("x") == changed);
        ASSERT_TRUE(fresh->RemoveFile("R/x")) << fresh->GetLastErrorText();
    }
}

// A copy whose source is missing, or whose first write a full disk refuses, and a native rewrite
// on a full disk fail with a code and leave the store as it was: the destination that was there,
// a native file or one in pieces, stays whole with its side file. So do a copy and a native
// rewrite on a disk that fills after their first write, where that is the object's and the side
// file's is refused; where one write was all the call needed it is done.
TEST_P(LocalFileCutShortUpdates, AFailedCopyOrRewriteKeepsTheDestinationAndItsSideFile)
{
    struct Case {
        const char* name;
        std::vector<std::string> operation;  // the child tool's, after its store arguments
        bool fullDisk;                       // else run here, on a disk with room
        bool destinationNative;
        bool afterFirstWrite = false;  // the disk fills after the call's first write
    };
    const Case cases[] = {
        {"a cloud copy of a missing source", {"copy-cloud", "R/missing", "R/x"}, false, true},
        {"a copy of a missing source onto pieces", {"copy", "R/missing", "R/x"}, false, false},
        {"a cloud copy on a full disk", {"copy-cloud", "R/s", "R/x"}, true, true},
        {"a copy on a full disk", {"copy", "R/s", "R/x"}, true, true},
        {"a copy from a folder on a full disk", {"copy-cloud", "R/d/n", "R/x"}, true, true},
        {"a native rewrite on a full disk", {"write-native", "R/x", "200", "64", "z"}, true, true},
        {"a cloud copy on a disk that fills after its first write", {"copy-cloud", "R/s", "R/x"}, true, true, true},
        {"a copy onto pieces on a disk that fills after its first write", {"copy", "R/s", "R/x"}, true, false, true},
        {"a native rewrite on a disk that fills after its first write", {"write-native", "R/x", "64", "64", "z"},
         true, true, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Write("x", LetterPattern(kNativeSize, 1), row.destinationNative);
        Write("s", LetterPattern(kNativeSize, 2), true);
        Write("d/n", LetterPattern(kNativeSize, 3), true);
        const std::map<std::string, std::string> before = FilesBelow(m_oDir.file("store"));
        if (GetParam().prefix[0] != '\0') {
            ASSERT_EQ(before.count(row.destinationNative ? "R/x._prop_" : "R/x.SIZE._prop_"), 1u);
        }

        if (row.fullDisk) {
            const std::string outcome =
                RunFailing(row.operation, row.afterFirstWrite ? Fault::FullAfterFirstWrite : Fault::FullDisk, false);
            if (row.afterFirstWrite && outcome == "done") {
                const bool rewrite = row.operation[0] == "write-native";
                EXPECT_TRUE(ReadBack("x") == (rewrite ? std::string(64 * 1024, 'z') : LetterPattern(kNativeSize, 2)));
                ASSERT_TRUE(m_pStore->RemoveFile("R/x")) << m_pStore->GetLastErrorText();
                continue;
            }
            EXPECT_TRUE(FailedWithACode(outcome)) << outcome;
        } else {
            const std::string& source = row.operation[1];
            const bool copied = row.operation[0] == "copy-cloud" ? m_pStore->RemoteCopyCloudFile(source, "R/x")
                                                                 : m_pStore->RemoteCopyFile(source, "R/x", false);
            EXPECT_FALSE(copied);
            EXPECT_NE(m_pStore->GetLastErrorCode(), 0u);
        }
        EXPECT_EQ(FilesBelow(m_oDir.file("store")), before);
        ASSERT_TRUE(m_pStore->RemoveFile("R/x")) << m_pStore->GetLastErrorText();
    }
}

// A copy between the layouts whose first write a full disk refuses: one object there, and its side
// file, stay as they were; the pieces of a file in pieces there stay too, but its record, which the
// copy took before its first write, cannot be written back on that disk, and the error says that
// the file is lost.
TEST_P(LocalFileCutShortUpdates, ACopyOnAFullDiskKeepsTheDestinationOrSaysItIsLost)
{
    struct Case {
        const char* name;
        const char* operation;
        bool sourceNative;
        bool destinationNative;
    };
    const Case cases[] = {
        {"pieces onto one object", "copy", false, true},
        {"one object onto pieces", "copy", true, false},
        {"pieces onto pieces", "copy", false, false},
        {"one object cut into pieces onto one object", "copy-into-pieces", true, true},
        {"one object cut into pieces onto pieces", "copy-into-pieces", true, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string old = LetterPattern(row.destinationNative ? kNativeSize : kInPiecesSize, 1);
        Write("x", old, row.destinationNative);
        Write("s", LetterPattern(kNativeSize, 2), row.sourceNative);
        std::map<std::string, std::string> before = FilesBelow(m_oDir.file("store"));
        const std::string outcome = RunFailing({row.operation, "R/s", "R/x"}, Fault::FullDisk, false);
        EXPECT_TRUE(FailedWithACode(outcome)) << outcome;
        // A copy in pieces takes the record there before its first write; a copy of one object
        // writes first.
        const bool recordTaken =
            !row.destinationNative && (!row.sourceNative || std::string(row.operation) == "copy-into-pieces");
        if (recordTaken) {
            EXPECT_NE(outcome.find("the file R/x that the copy was to replace is lost"), std::string::npos) << outcome;
            EXPECT_NE(outcome.find("its size record could not be put back"), std::string::npos) << outcome;
            before.erase("R/x.SIZE");
            before.erase("R/x.SIZE._prop_");
        } else {
            EXPECT_EQ(outcome.find("lost"), std::string::npos) << outcome;
        }
        EXPECT_TRUE(FilesBelow(m_oDir.file("store")) == before);
        if (!recordTaken) {
            EXPECT_TRUE(ReadBack("x") == old);
        }
        ASSERT_TRUE(m_pStore->RemoveFile("R/x")) << m_pStore->GetLastErrorText();
        ASSERT_TRUE(m_pStore->RemoveFile("R/s")) << m_pStore->GetLastErrorText();
    }
}

// The tier emulations with and without a class, where a property file that cannot follow its
// object (its removal, its rename or link into place, the change of a file's mode fail) must not
// take readable data with it.
class LocalFilePropertyFileFailures : public LocalFileCutShortUpdates {};

// An update of a piece of a file in pieces (5 bytes at 100,000 in a file of 200 KiB), a truncate of
// a file of 300 KiB to 70,000 bytes and an update of a native file of 100 KiB, with a property
// file's step failing: each file reads as it was or as the call leaves it, and a call that failed
// says so with a code.
TEST_P(LocalFilePropertyFileFailures, AFailedPropertyFileKeepsTheData)
{
    const bool classed = GetParam().suffix[0] != '\0';
    struct Fault {
        const char* name;
        const char* call;
        int error;
        const char* named;  // the fault hits only paths holding it
        int after;          // calls let through first
        bool failsWithoutClass;
        bool failsWithClass;
    };
    const Fault faults[] = {
        {"removing a property file fails", "unlinkat", EIO, "._prop_", 0, true, false},
        {"renaming a property file into place fails", "renameat", ENOSPC, "._prop_", 0, false, true},
        {"linking a property file into place fails", "linkat", EIO, "._prop_", 0, false, false},
        // The object's, then its property file's after the object took its name.
        {"the first change of a mode fails", "fchmod", EIO, nullptr, 0, false, false},
        {"the second change of a mode fails", "fchmod", EIO, nullptr, 1, false, false},
    };
    struct Call {
        const char* name;
        const char* file;
        size_t size;
        bool native;
        std::vector<std::string> operation;
    };
    const Call calls[] = {
        {"an update of a piece", "p", 200 * 1024, false, {"update", "R/p", "100000", "#####"}},
        {"a truncate", "x", kInPiecesSize, false, {"truncate", "R/x", std::to_string(kTruncatedSize)}},
        {"an update of a native file", "n", kNativeSize, true, {"update", "R/n", "100", "#####"}},
    };
    for (const Call& call : calls) {
        const std::string old = LetterPattern(call.size, 1);
        std::string changed = old;
        if (call.operation[0] == "truncate")
            changed.resize(kTruncatedSize);
        else
            changed.replace(std::stoul(call.operation[2]), call.operation[3].size(), call.operation[3]);
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(call.name) + ", " + fault.name);
            Write(call.file, old, call.native);
            const std::string outcome =
                RunWithFailingCall(call.operation, fault.call, fault.error, fault.named, fault.after);
            if (classed ? fault.failsWithClass : fault.failsWithoutClass)
                EXPECT_TRUE(FailedWithACode(outcome)) << outcome;
            else
                EXPECT_TRUE(outcome == "done" || FailedWithACode(outcome)) << outcome;
            const std::string back = ReadBack(call.file);
            EXPECT_TRUE(back == old || back == changed) << back.size() << " bytes read back; " << outcome;
            ASSERT_TRUE(m_pStore->RemoveFile(std::string("R/") + call.file)) << m_pStore->GetLastErrorText();
        }
    }
    // A copy in pieces onto a file in pieces of the same size, within the second it was written:
    // a piece that took its name before its property file failed has changed the file there,
    // which must then not read its old record over the new piece.
    const std::string old = LetterPattern(kInPiecesSize, 1);
    const std::string source = LetterPattern(kInPiecesSize, 2);
    for (const Fault& fault : faults) {
        SCOPED_TRACE(std::string("a copy in pieces, ") + fault.name);
        Write("x", old, false);
        Write("s", source, false);
        const std::string outcome =
            RunWithFailingCall({"copy", "R/s", "R/x"}, fault.call, fault.error, fault.named, fault.after);
        EXPECT_TRUE(outcome == "done" || FailedWithACode(outcome)) << outcome;
        if (outcome.find("the file R/x that the copy was to replace is lost") == std::string::npos) {
            const std::string back = ReadBack("x");
            EXPECT_TRUE(back == (outcome == "done" ? source : old)) << back.size() << " bytes read back; " << outcome;
        }
        m_pStore->RemoveFile("R/x");
        ASSERT_TRUE(m_pStore->RemoveFile("R/s")) << m_pStore->GetLastErrorText();
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, LocalFilePropertyFileFailures,
                         ::testing::Values(Variant{"S3", 2, "*", ""}, Variant{"S3Class2", 2, "*", "@2"},
                                           Variant{"S3Class1", 2, "*", "@1"}, Variant{"Azure", 3, "*", ""},
                                           Variant{"AzureCool", 3, "*", "@2"},
                                           Variant{"AzureHot", 3, "*", "@1"}),
                         dzrf_test::VariantName);

// Where the process may set owners (root), a file that replaces a user's file and cannot take its
// owner (a quota, a failing disk refuse the change) fails the call before it takes the name, which
// reads as it was, owned as it was. Where the process may not (EPERM), the replacement keeps the
// mode and is the process's own.
class LocalFileOwnerFailures : public LocalFileCutShortUpdates {};

TEST_P(LocalFileOwnerFailures, AReplacementThatCannotTakeTheOwnerFails)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give files to another user";
    constexpr uid_t kUser = 1234;
    const std::string inPieces = LetterPattern(kInPiecesSize, 1);
    const std::string native = LetterPattern(kNativeSize, 2);
    std::string updatedInPieces = inPieces;
    updatedInPieces[100] = '#';
    std::string updatedNative = native;
    updatedNative[100] = '#';
    struct Call {
        const char* name;
        std::vector<std::string> operation;
        const char* file;      // the name it replaces
        const char* replaced;  // the stored file it replaces of it, or replaced where it succeeds
        std::string changed;
    };
    const Call calls[] = {
        {"an update in pieces", {"update", "R/x", "100", "#"}, "x", "x.FOLDER/0", updatedInPieces},
        {"a rewrite in pieces", {"write-pieces", "R/x", "300", "64", "z"}, "x", "x.SIZE",
         std::string(kInPiecesSize, 'z')},
        {"a copy of a native file onto pieces", {"copy", "R/n", "R/x"}, "x", "x", native},
        {"an update of a native file", {"update", "R/n", "100", "#"}, "n", "n", updatedNative},
    };
    for (const Call& call : calls) {
        for (const int error : {EDQUOT, EIO, ENOSPC, EPERM}) {
            SCOPED_TRACE(std::string(call.name) + ", fchown failing with " + std::to_string(error));
            Write("x", inPieces, false);
            Write("n", native, true);
            for (const auto& entry : fs::recursive_directory_iterator(m_oDir.file("store/R"))) {
                ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0);
                if (entry.is_regular_file())
                    fs::permissions(entry.path(), static_cast<fs::perms>(0640));
            }
            const std::string old = call.file[0] == 'x' ? inPieces : native;
            const std::string outcome = RunWithFailingCall(call.operation, "fchown", error, nullptr);
            struct stat status {};
            const std::string replaced =
                error == EPERM || fs::exists(m_oDir.file("store/R/" + std::string(call.replaced)))
                    ? call.replaced
                    : std::string(call.file) + ".SIZE";
            ASSERT_EQ(::stat(m_oDir.file("store/R/" + replaced).c_str(), &status), 0) << replaced;
            if (error == EPERM) {
                EXPECT_EQ(outcome, "done");
                EXPECT_TRUE(ReadBack(call.file) == call.changed);
                EXPECT_EQ(status.st_uid, 0u) << "the process's own";
            } else {
                EXPECT_TRUE(FailedWithACode(outcome)) << outcome;
                EXPECT_TRUE(ReadBack(call.file) == old);
                EXPECT_EQ(status.st_uid, kUser);
            }
            EXPECT_EQ(status.st_mode & 0777, 0640u);
            ASSERT_TRUE(m_pStore->RemoveFile("R/x")) << m_pStore->GetLastErrorText();
            ASSERT_TRUE(m_pStore->RemoveFile("R/n")) << m_pStore->GetLastErrorText();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, LocalFileOwnerFailures,
                         ::testing::Values(Variant{"Plain", 63, "", ""}, Variant{"S3Classes", 2, "*", "@2"}),
                         dzrf_test::VariantName);

INSTANTIATE_TEST_SUITE_P(Stores, LocalFileCutShortUpdates,
                         ::testing::Values(Variant{"Plain", 63, "", ""}, Variant{"S3Classes", 2, "*", "@2"},
                                           Variant{"AzureTiers", 3, "*", "@2"}),
                         dzrf_test::VariantName);

}  // namespace local_file_cut_short_updates
