// A name held in both layouts on the local store and both tier emulations: a file in pieces with
// its size record, and a plain file of the same name beside them, a leftover the record hides.
// A removal that a failing disk stops at any of its removals leaves the file or no file, never
// the leftover; a listing of files names the name once, as its record says.

#include "LocalStoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// A namespace of its own: the file shares a unity batch with the other local-disk tests.
namespace local_file_twin_removals {

using dzrf_test::kLocalPieceKB;
using dzrf_test::kRead;
using dzrf_test::LetterPattern;

namespace fs = std::filesystem;
using Variant = dzrf_test::LocalStoreVariant;

class LocalFileTwinRemovals : public dzrf_test::LocalStoreTest {
protected:
    LocalFileTwinRemovals() { OpenStore(); }

    // "d/x" in pieces with the leftover beside it, and "d/y" in pieces.
    void StoreTwin()
    {
        for (const char* name : {"d/x", "d/y"})
            ASSERT_NO_FATAL_FAILURE(WriteWith(name, m_sFile, false, kLocalPieceKB));
        std::ofstream(Stored("d/x"), std::ios::binary) << m_sTwin;
    }

    // What a fresh store reads of name; empty when it does not open.
    std::string Read(const std::string& name) const
    {
        auto fresh = Fresh();
        std::string data;
        if (!fresh->OpenFile(name, kRead, 0)) {
            EXPECT_TRUE(fresh->IsItemNotFound(fresh->GetLastErrorCode()))
                << name << ": " << fresh->GetLastErrorCode() << " " << fresh->GetLastErrorText();
            return data;
        }
        data.resize(m_sFile.size() + 1);
        long long got = 0;
        EXPECT_TRUE(fresh->ReadFile(data.data(), static_cast<long long>(data.size()), got)) << fresh->GetLastErrorText();
        data.resize(static_cast<size_t>(got));
        fresh->CloseFile();
        return data;
    }

    // The child tool's operation on path, its unlinkat calls below the store failing with EIO once
    // `after` went through: the last line it printed.
    std::string RunFailingUnlink(const std::string& operation, const std::string& path, int after) const
    {
        const std::vector<std::string> lines =
            PreloadedLines({operation, path}, {"DZRF_FAIL_CALL=unlinkat", "DZRF_FAIL_CALL_BELOW=" + m_sStoreFolder,
                                               "DZRF_FAIL_CALL_ERRNO=" + std::to_string(EIO),
                                               "DZRF_FAIL_CALL_AFTER=" + std::to_string(after)});
        return lines.empty() ? std::string() : lines.back();
    }

    const std::string m_sFile = LetterPattern(3 * kLocalPieceKB * 1024 - 100);
    const std::string m_sTwin = LetterPattern(5000, 7);
};

// The removal stopped at its first removal, its second, and so on until it goes through.
TEST_P(LocalFileTwinRemovals, ARemovalStoppedPartWayNeverShowsTheLeftoverBesideTheRecord)
{
    for (const auto& [operation, path] : {std::pair{"remove", "R/d/x"}, std::pair{"delete-folder", "R/d"}}) {
        for (int after = 0;; ++after) {
            SCOPED_TRACE(std::string(operation) + ", removals that went through: " + std::to_string(after));
            StoreTwin();
            const std::string last = RunFailingUnlink(operation, path, after);
            ASSERT_TRUE(last == "done" || last.starts_with("failed: ")) << last;
            const std::string read = Read("R/d/x");
            EXPECT_TRUE(read.empty() || read == m_sFile) << "reads " << read.size() << " bytes";
            EXPECT_FALSE(read == m_sTwin) << "the leftover shows";
            if (last == "done") {
                EXPECT_TRUE(read.empty());
                EXPECT_FALSE(fs::exists(Stored("d/x")));
            }
            ASSERT_TRUE(m_pStore->DeleteFolder("R/d", true)) << m_pStore->GetLastErrorText();
            if (last == "done" || after > 40)
                break;
        }
    }
}

// The listing of files and the walk name the name once, listed from its record.
TEST_P(LocalFileTwinRemovals, AListingOfFilesNamesTheNameOnce)
{
    StoreTwin();
    std::vector<DZRFInfo> records;
    std::vector<std::string> names;
    ASSERT_TRUE(m_pStore->GetFileList("R/d", records, names, false, 0)) << m_pStore->GetLastErrorText();
    int64_t recordSize = -1;
    for (const DZRFInfo& info : records)
        if (info.m_sName == "R/d/x.SIZE")
            recordSize = info.m_llSize;
    ASSERT_GE(recordSize, 0);

    std::vector<DZRFInfo> objects;
    ASSERT_TRUE(m_pStore->GetLogicalFileList("R/d", objects, names, false, 0)) << m_pStore->GetLastErrorText();
    std::vector<std::string> listed;
    for (const DZRFInfo& info : objects) {
        listed.push_back(info.m_sName);
        if (info.m_sName == "R/d/x") {
            EXPECT_EQ(info.m_llSize, recordSize);
        }
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"R/d/x", "R/d/y"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, LocalFileTwinRemovals,
                         ::testing::Values(Variant{"Local", 63, ""}, Variant{"S3Tiers", 25, "*"},
                                           Variant{"AzureTiers", 3, "*"}),
                         dzrf_test::VariantName);

}  // namespace local_file_twin_removals
