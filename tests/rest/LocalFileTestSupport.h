#pragma once
// What the local-disk store tests share: the piece size they give their stores, the data they
// write, and what the tests of the tier emulations read: side files, restore counters and list
// files, and a store of an emulation on a fake clock.

#include "DZRemoteFile/DZRFBaseLocalFileWithProp.h"
#include "DZRemoteFile/DZRFInfo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace dzrf_test {

// Pieces of 4 KiB: a few KiB of data spans several.
inline constexpr long long kLocalPieceKB = 4;
inline constexpr size_t kLocalPiece = kLocalPieceKB * 1024;

// size letters that repeat neither within a piece every 26 bytes nor from one piece to the next;
// seed shifts them.
inline std::string LetterPattern(size_t size, unsigned seed = 0)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + seed + i / 4096) % 26);
    return data;
}

// The side file of name as it is on disk, without aging.
inline std::map<std::string, std::string> StoredProperties(DZRFBaseLocalFileWithProp& store, const std::string& name)
{
    std::ifstream in(store.GetFullName(name) + "._prop_");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, std::string> properties;
    DZRFBaseLocalFileWithProp::ParsePropText(text, properties);
    return properties;
}

// 0 when name is readable, else the code of the refusal.
inline uint64_t AccessCode(DZRFBaseLocalFileWithProp& store, const std::string& name)
{
    uint64_t code = 0;
    return store.IsAccessible(name, code) ? 0 : code;
}

// The three counters a restore call reports: started, in progress, available.
struct RestoreCounts {
    long long started = 0;
    long long inProgress = 0;
    long long available = 0;
    bool operator==(const RestoreCounts&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RestoreCounts& counts)
{
    return out << "(" << counts.started << ", " << counts.inProgress << ", " << counts.available << ")";
}

// The lines of a list file, sorted; none when it does not exist.
inline std::vector<std::string> SortedListLines(const DZRFListFileInfo& list)
{
    std::vector<std::string> lines;
    std::ifstream file(list.GetFileName(), std::ios::binary);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A store of the tier emulation the parameter's type names, on a folder of its own with "*"
// before it, its root folder "R" made, and the file of three pieces its tests archive and restore;
// the clock is a fake one, and list files go to a folder of their own.
template <class Param>
class TierEmulationTest : public ::testing::TestWithParam<Param> {
protected:
    void OpenStore()
    {
        const std::string account = "*" + m_store.path() + "//acct";
        const int type = this->GetParam().type;
        std::unique_ptr<DZBaseRemoteFile> admin(DZBaseRemoteFile::GetRemoteFileInstance(type, account, "pw", "", 1, 1));
        ASSERT_TRUE(admin);
        ASSERT_TRUE(admin->CreateRootFolder("R")) << admin->GetLastErrorText();
        m_file.reset(DZBaseRemoteFile::GetRemoteFileInstance(type, account, "pw", "R", 1, 1));
        ASSERT_TRUE(m_file);
        m_file->SetUserWriteFolder(m_work.path());
    }

    // The file "R/f.bin" written in pieces of 1 KiB.
    void WriteFileInPieces()
    {
        ASSERT_TRUE(m_file->OpenFile("R/f.bin", 2, 1)) << m_file->GetLastErrorText();
        ASSERT_TRUE(m_file->WriteFile(const_cast<char*>(m_data.data()), static_cast<long long>(m_data.size())));
        ASSERT_TRUE(m_file->CloseFile()) << m_file->GetLastErrorText();
    }

    // Opens the file and reads it whole: 0 and the bytes, or the code of the failure.
    uint64_t ReadBack(std::string& bytes)
    {
        bytes.clear();
        if (!m_file->OpenFile("R/f.bin", 1, 1))
            return m_file->GetLastErrorCode();
        std::string back(m_data.size() + 10, '\0');
        long long got = 0;
        const bool read = m_file->ReadFile(back.data(), static_cast<long long>(back.size()), got);
        const uint64_t code = m_file->GetLastErrorCode();
        m_file->CloseFile();
        if (!read)
            return code;
        bytes = back.substr(0, static_cast<size_t>(got));
        return 0;
    }

    // A list file of that name, with content when some is given.
    DZRFListFileInfo List(const std::string& name, const std::string& content = "")
    {
        DZRFListFileInfo list;
        list.m_sFileName = m_lists.file(name);
        if (!content.empty())
            WriteWholeFile(list.m_sFileName, content);
        return list;
    }

    ScopedConfigStore m_config{""};
    FakeClock m_clock{1700000000};
    TempDir m_store;
    TempDir m_work;
    TempDir m_lists;
    std::unique_ptr<DZBaseRemoteFile> m_file;
    const std::string m_data = std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c');
    const std::vector<std::string> m_objects = {"R/f.bin.FOLDER/0", "R/f.bin.FOLDER/1", "R/f.bin.FOLDER/2",
                                                "R/f.bin.SIZE"};
};

}  // namespace dzrf_test
