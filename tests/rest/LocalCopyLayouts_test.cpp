// Copies and rewrites against the layouts a name can hold, on the local store and on both tier
// emulations with and without a class: a folder copy into a folder above its source never writes
// a name of its source; an object copied onto a file in pieces replaces that file; and a name that
// holds both layouts (its record and pieces, and an object of the same name beside them, a
// leftover) reads as its record whatever a rewrite, a copy from it or a copy onto it leaves when
// the host dies part way or the disk is full: old, new or nothing, never the leftover.

#include "LocalStoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A namespace of its own: the file shares a unity batch with the other local-disk tests.
namespace local_copy_layouts {

using dzrf_test::FilesBelow;
using dzrf_test::kRead;
using dzrf_test::LetterPattern;
using dzrf_test::Present;

namespace fs = std::filesystem;
using Variant = dzrf_test::LocalStoreVariant;

constexpr long long kPieceKB = 64;
const std::string kAbsent = "(absent)";

class LocalCopyLayouts : public dzrf_test::LocalStoreTest {
protected:
    LocalCopyLayouts() { OpenStore(); }

    void Write(const std::string& name, const std::string& data, bool native)
    {
        WriteWith(name, data, native, kPieceKB);
    }

    // An object of name beside what the name holds, as another program or an earlier cut-short
    // write leaves it: written under a name of its own and moved there, side file and all.
    void PlantBeside(const std::string& name, const std::string& data)
    {
        Write("planted", data, true);
        fs::rename(Stored("planted"), Stored(name));
        if (Present(Stored("planted._prop_")))
            fs::rename(Stored("planted._prop_"), Stored(name + "._prop_"));
    }

    // What a fresh host reads under name, or kAbsent where it does not open.
    std::string Reads(const std::string& name) const
    {
        auto fresh = Fresh();
        if (!fresh->OpenFile("R/" + name, kRead, 0))
            return kAbsent;
        return ReadToEnd(*fresh, name, 64 * 1024);
    }

    // Runs the child tool's operation, every write below the store refused (ENOSPC) or the host
    // killed at the write after the first kill of them: the last line it printed ("done",
    // "failed: ..."), empty when it died.
    std::string RunFailing(const std::vector<std::string>& operation, bool fullDisk, int kill) const
    {
        const std::vector<std::string> lines = PreloadedLines(
            operation, {"DZRF_FAIL_WRITES_BELOW=" + m_sStoreFolder,
                        std::string("DZRF_FAIL_WRITES=") + (fullDisk ? "enospc" : "kill"),
                        "DZRF_FAIL_WRITES_AFTER=" + std::to_string(fullDisk ? 0 : kill)});
        const std::string last = lines.empty() ? std::string() : lines.back();
        return last == "done" || last.starts_with("failed: ") ? last : std::string();
    }
};

// RemoteCopyFolder("R/S/x", "R/S") where the source holds a folder x of its own: the copy of x/y
// would write the source's own y. It is refused with 976 before anything is written; without
// such a folder the copy into the parent copies.
TEST_P(LocalCopyLayouts, AFolderCopyIntoItsParentNeverWritesIntoItsSource)
{
    const std::string y = LetterPattern(100 * 1024, 1);
    const std::string inner = LetterPattern(70 * 1024, 2);
    const struct {
        const char* what;
        const char* innerName;
        bool innerNative;
    } cases[] = {{"a folder of the source's name, in pieces", "S/x/x/y", false},
                 {"a folder of the source's name, native", "S/x/x/y", true},
                 {"no folder of the source's name", "S/x/z/y", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Stored("S"));
        Write("S/x/y", y, false);
        Write(c.innerName, inner, c.innerNative);
        const auto before = FilesBelow(m_sStoreFolder);
        const bool copied = m_pStore->RemoteCopyFolder("R/S/x", "R/S");
        if (std::string(c.innerName) == "S/x/x/y") {
            EXPECT_FALSE(copied);
            EXPECT_EQ(m_pStore->GetLastErrorCode(), 976u) << m_pStore->GetLastErrorText();
            EXPECT_TRUE(FilesBelow(m_sStoreFolder) == before) << "nothing written";
        } else {
            EXPECT_TRUE(copied) << m_pStore->GetLastErrorText();
            EXPECT_TRUE(Reads("S/y") == y);
            EXPECT_TRUE(Reads("S/z/y") == inner);
        }
        EXPECT_TRUE(Reads("S/x/y") == y) << "the source is as it was";
    }
}

// An object copied onto a name in pieces (RemoteCopyCloudFile, and RemoteCopyFile of a native
// file) is the file of that name: it reads whole, is listed once, and the pieces and record are
// gone.
TEST_P(LocalCopyLayouts, AWholeObjectCopyOntoAFileInPiecesReplacesThatFile)
{
    const std::string t = LetterPattern(50 * 1024, 3);
    for (bool cloud : {true, false}) {
        SCOPED_TRACE(cloud ? "RemoteCopyCloudFile" : "RemoteCopyFile");
        Write("t", t, true);
        Write("x", LetterPattern(300 * 1024, 4), false);
        EXPECT_TRUE(cloud ? m_pStore->RemoteCopyCloudFile("R/t", "R/x") : m_pStore->RemoteCopyFile("R/t", "R/x", false))
            << m_pStore->GetLastErrorText();
        EXPECT_TRUE(Reads("x") == t);
        EXPECT_FALSE(Present(Stored("x.SIZE")));
        EXPECT_FALSE(Present(Stored("x.FOLDER")));
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        ASSERT_TRUE(m_pStore->GetLogicalFileList("R", files, folders, false, 0)) << m_pStore->GetLastErrorText();
        EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const DZRFInfo& file) { return file.m_sName == "R/x"; }),
                  1);
        ASSERT_TRUE(m_pStore->RemoveFile("R/x")) << m_pStore->GetLastErrorText();
    }
}

// A name that holds both layouts, rewritten in pieces, copied from by a folder copy, or copied
// onto by a folder copy or a file copy, by a host killed at one of its first writes or on a full
// disk: D/g then reads old, new or nothing, never the object beside its record, and a call that
// says done leaves it new with no object beside the record. The source stays as it was.
TEST_P(LocalCopyLayouts, ANameInBothLayoutsNeverReadsTheObjectBesideItsRecord)
{
    const std::string twin = LetterPattern(2 * 1024, 5);
    const std::string old = LetterPattern(150 * 1024, 6);
    const std::string fresh = LetterPattern(100 * 1024, 7);
    enum class Call { Rewrite, CopyFromTwin, FolderCopyOntoTwin, FileCopyOntoTwin };
    const struct {
        const char* what;
        Call call;
        std::vector<std::string> operation;
    } calls[] = {
        {"a rewrite in pieces", Call::Rewrite, {"write-pieces", "R/D/g", "100", "64", "z"}},
        {"a folder copy of a name in both layouts", Call::CopyFromTwin, {"copy-folder", "R/S", "R/D"}},
        {"a folder copy onto a name in both layouts", Call::FolderCopyOntoTwin, {"copy-folder", "R/S", "R/D"}},
        {"a file copy onto a name in both layouts", Call::FileCopyOntoTwin, {"copy", "R/S/g", "R/D/g"}},
    };
    for (const auto& c : calls) {
        const std::string written = c.call == Call::Rewrite ? std::string(100 * 1024, 'z') : fresh;
        // Killed at the first to the fourth write, then a full disk.
        for (int fault = 0; fault <= 4; ++fault) {
            const bool fullDisk = fault == 4;
            SCOPED_TRACE(std::string(c.what) + (fullDisk ? ", full disk" : ", killed after write " + std::to_string(fault)));
            fs::remove_all(Stored("S"));
            fs::remove_all(Stored("D"));
            if (c.call == Call::CopyFromTwin) {
                Write("S/g", fresh, false);
                PlantBeside("S/g", twin);
                Write("D/g", old, true);
            } else {
                Write("D/g", old, false);
                PlantBeside("D/g", twin);
                if (c.call != Call::Rewrite)
                    Write("S/g", fresh, false);
            }
            ASSERT_TRUE(Reads(c.call == Call::CopyFromTwin ? "S/g" : "D/g") ==
                        (c.call == Call::CopyFromTwin ? fresh : old));

            const std::string outcome = RunFailing(c.operation, fullDisk, fault);
            const std::string reads = Reads("D/g");
            EXPECT_FALSE(reads == twin) << "the object beside the record shows; the call: " << outcome;
            EXPECT_TRUE(reads == old || reads == written || reads == kAbsent)
                << reads.size() << " bytes; the call: " << outcome;
            if (outcome == "done") {
                EXPECT_TRUE(reads == written);
                EXPECT_FALSE(Present(Stored("D/g")) && Present(Stored("D/g.SIZE"))) << "both layouts left";
            }
            if (c.call == Call::CopyFromTwin) {
                EXPECT_TRUE(Reads("S/g") == fresh) << "the source is as it was";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, LocalCopyLayouts,
                         ::testing::Values(Variant{"Plain", 63, "", ""}, Variant{"S3Tier", 2, "*", ""},
                                           Variant{"S3TierClass", 2, "*", "@2"},
                                           Variant{"AzureTier", 3, "*", ""},
                                           Variant{"AzureTierClass", 3, "*", "@2"}),
                         dzrf_test::VariantName);

}  // namespace local_copy_layouts
