// The local store's native writes: a file stored as one object is written through the multipart
// emulation, whose parts go into a new file that takes the object's place only when the write
// completes. Until then the name holds what it held, for a process that dies part way, a write
// that fails, and another user who puts a file at the name; only the open file itself reads what
// it wrote so far. On the plain store and on both tier emulations.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "LocalFileTestSupport.h"
#include "LocalStoreFixture.h"
#include "StoreChild.h"
#include "platform/DZFolderBelow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace dzrf_test;

namespace {

namespace fs = std::filesystem;

constexpr int kNativeCreateReadWrite = 0x400 | 5;

struct Kind {
    const char* name;
    int type;      // the account's type code
    bool starred;  // a "*" before the folder asks for the tier emulation
};

void PrintTo(const Kind& kind, std::ostream* os)
{
    *os << kind.name;
}

class LocalFileNativeWrites : public ::testing::TestWithParam<Kind> {
protected:
    LocalFileNativeWrites()
    {
        for (const char* folder : {"store", "work", "outside"})
            fs::create_directories(m_oDir.file(folder));
        m_pStore = Open();
    }
    ~LocalFileNativeWrites() override { DZSetFolderBelowShortcuts(true); }

    std::string Server() const { return (GetParam().starred ? "*" : "") + m_oDir.file("store"); }
    std::string Stored(const std::string& name) const { return m_oDir.file("store/R/" + name); }

    std::unique_ptr<DZBaseRemoteFile> Open()
    {
        std::unique_ptr<DZBaseRemoteFile> store(
            DZBaseRemoteFile::GetRemoteFileInstance(GetParam().type, Server() + "//acct", "pw", "R", 1, 2));
        if (store) {
            store->SetUserWriteFolder(m_oDir.file("work"));
            EXPECT_TRUE(store->CreateRootFolder("R")) << store->GetLastErrorText();
        }
        return store;
    }

    static bool WriteInCalls(DZBaseRemoteFile& store, const std::string& data, size_t callBytes)
    {
        for (size_t done = 0; done < data.size(); done += callBytes)
            if (!store.WriteFile(const_cast<char*>(data.data() + done),
                                 static_cast<long long>(std::min(callBytes, data.size() - done))))
                return false;
        return true;
    }
    // name written as one object, in parts of pieceKB.
    bool WriteNative(const std::string& name, const std::string& data, long long pieceKB)
    {
        if (!m_pStore->OpenFile("R/" + name, kNativeWrite, pieceKB))
            return false;
        const bool written = WriteInCalls(*m_pStore, data, 64 * 1024);
        return m_pStore->CloseFile() && written;
    }

    // What a fresh object reads of name: nothing when the name does not open as "not found".
    std::optional<std::string> ReadFresh(const std::string& name)
    {
        auto store = Open();
        if (!store->OpenFile("R/" + name, kRead, 0)) {
            EXPECT_TRUE(store->IsItemNotFound(store->GetLastErrorCode())) << name << ": " << store->GetLastErrorText();
            return std::nullopt;
        }
        std::string whole;
        std::vector<char> buffer(1024 * 1024);
        long long got = 0;
        while (store->ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got) && got > 0)
            whole.append(buffer.data(), static_cast<size_t>(got));
        EXPECT_EQ(store->GetLastErrorCode(), 0u) << store->GetLastErrorText();
        store->CloseFile();
        return whole;
    }

    // The objects a fresh object lists in the root folder.
    std::vector<std::string> Listed()
    {
        auto store = Open();
        std::vector<DZRFInfo> infos;
        std::vector<std::string> folders;
        EXPECT_TRUE(store->GetRemoteFileList("", infos, folders, true, false)) << store->GetLastErrorText();
        std::vector<std::string> names;
        for (const DZRFInfo& info : infos)
            names.push_back(info.m_sName);
        return names;
    }

    // The names of the files on disk in the root folder, work files included.
    std::vector<std::string> OnDisk() const
    {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : FilesBelow(Stored("")))
            names.push_back(name);
        return names;
    }

    TempDir m_oDir;
    std::unique_ptr<DZBaseRemoteFile> m_pStore;
};

// A host killed part way through a native write (its parts partly written, or all of them with
// the close still to come) leaves the old file whole, and no file where there was none.
TEST_P(LocalFileNativeWrites, AWriteKilledPartWayLeavesTheOldFileOrNone)
{
    constexpr long long kSizeKiB = 2048;
    constexpr long long kPieceKiB = 64;
    const std::string old = LetterPattern(kSizeKiB * 1024, 1);
    ASSERT_TRUE(WriteNative("old.bin", old, kPieceKiB)) << m_pStore->GetLastErrorText();
    for (const long long killedAtKiB : {512LL, 1280LL, kSizeKiB}) {
        for (const char* name : {"old.bin", "none.bin"}) {
            SCOPED_TRACE(std::string(name) + " killed after " + std::to_string(killedAtKiB) + " KiB");
            StoreChild child({std::to_string(GetParam().type), Server(), "R", "write-native", std::string("R/") + name,
                              std::to_string(kSizeKiB), std::to_string(kPieceKiB), "n", std::to_string(killedAtKiB)});
            ASSERT_TRUE(child.Started());
            ASSERT_TRUE(child.WaitForLine("holding"));
            child.Kill();
            const std::optional<std::string> read = ReadFresh("old.bin");
            EXPECT_TRUE(read == old) << (read ? read->size() : 0) << " bytes";
            EXPECT_EQ(ReadFresh("none.bin"), std::nullopt);
            EXPECT_EQ(Listed(), std::vector<std::string>{"R/old.bin"}) << "no work file is listed";
        }
    }
}

// Another user links a file from outside the store to the name and renames it over the name,
// again and again, while a native write runs: no part is written into that file.
TEST_P(LocalFileNativeWrites, NoPartGoesThroughANameSomeoneElsePutThere)
{
    const std::string outside = m_oDir.file("outside/file");
    const std::string outsideBytes = LetterPattern(100 * 1024, 2);
    WriteWholeFile(outside, outsideBytes);
    const std::string planted = Stored("planted");
    const auto plant = [&] {
        return ::link(outside.c_str(), planted.c_str()) == 0 && ::rename(planted.c_str(), Stored("t.bin").c_str()) == 0;
    };
    const std::string data = LetterPattern(1536 * 1024, 3);
    ASSERT_TRUE(m_pStore->OpenFile("R/t.bin", kNativeWrite, 64)) << m_pStore->GetLastErrorText();
    ASSERT_TRUE(plant());
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop)
            plant();
    });
    const bool written = WriteInCalls(*m_pStore, data, 64 * 1024);
    stop = true;
    other.join();
    EXPECT_TRUE(m_pStore->CloseFile() && written) << m_pStore->GetLastErrorText();
    EXPECT_TRUE(ReadWholeFile(outside) == outsideBytes);
    EXPECT_TRUE(ReadFresh("t.bin") == data);
}

// A native write that fails, or that its host abandons (the object goes with the file open),
// leaves no work file, and the name as it was: the old file whole, or nothing. Also where the
// file system has no nameless files and the work file has a name.
TEST_P(LocalFileNativeWrites, AFailedOrAbandonedWriteLeavesTheNameAsItWas)
{
    const std::string old = LetterPattern(6000, 4);
    const std::string data = LetterPattern(64 * 1024, 5);
    ASSERT_TRUE(WriteNative("kept.bin", old, 4)) << m_pStore->GetLastErrorText();
    for (const bool nameless : {true, false}) {
        DZSetFolderBelowShortcuts(nameless);
        for (const char* name : {"kept.bin", "fresh.bin"}) {
            SCOPED_TRACE(std::string(name) + (nameless ? ", nameless work file" : ", named work file"));
            {
                // Parts past 16 KiB do not fit.
                FileSizeLimit full(16 * 1024);
                EXPECT_FALSE(WriteNative(name, data, 4));
            }
            EXPECT_EQ(OnDisk(), std::vector<std::string>{"kept.bin"}) << "failed";
            {
                // Parts may still be uploading while the object goes.
                auto abandoning = Open();
                ASSERT_TRUE(abandoning->OpenFile(std::string("R/") + name, kNativeWrite, 4));
                ASSERT_TRUE(WriteInCalls(*abandoning, data, 3000));
            }
            EXPECT_EQ(OnDisk(), std::vector<std::string>{"kept.bin"}) << "abandoned";
            EXPECT_TRUE(ReadFresh("kept.bin") == old);
            EXPECT_EQ(ReadFresh("fresh.bin"), std::nullopt);
        }
    }
}

// A completion that cannot put the new file in the name's place (the file there may not be
// replaced) leaves that file, and on the tier emulations its side file, as they were.
TEST_P(LocalFileNativeWrites, ACompletionThatFailsLeavesTheOldFileAndItsProperties)
{
    const std::string old = LetterPattern(6000, 9);
    ASSERT_TRUE(WriteNative("kept.bin", old, 4));
    const std::string properties = "note=kept\n";
    if (GetParam().starred)
        WriteWholeFile(Stored("kept.bin._prop_"), properties);
    if (!SetImmutable(Stored("kept.bin"), true))
        GTEST_SKIP() << "no immutable files here";
    const bool written = WriteNative("kept.bin", LetterPattern(10000, 10), 4);
    SetImmutable(Stored("kept.bin"), false);
    EXPECT_FALSE(written);
    EXPECT_EQ(m_pStore->GetLastErrorCode(), 977u) << m_pStore->GetLastErrorText();
    EXPECT_TRUE(ReadFresh("kept.bin") == old);
    if (GetParam().starred) {
        EXPECT_EQ(ReadWholeFile(Stored("kept.bin._prop_")), properties);
    }
}

// The completion puts what the parts wrote in the name's place, in whatever order they came: the
// empty object when nothing was written. The file it replaces hands on its mode, and its owner
// where the process may give the file away.
TEST_P(LocalFileNativeWrites, TheCompletionPlacesWhatThePartsWrote)
{
    ASSERT_TRUE(WriteNative("f.bin", LetterPattern(10000, 6), 4));
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(Stored("f.bin").c_str(), 0640), 0);
    if (root) {
        ASSERT_EQ(::chown(Stored("f.bin").c_str(), 4321, 4321), 0);
    }
    const auto keptModeAndOwner = [&] {
        struct stat status {};
        ASSERT_EQ(::stat(Stored("f.bin").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        if (root) {
            EXPECT_EQ(status.st_uid, 4321u);
        }
    };
    ASSERT_TRUE(m_pStore->OpenFile("R/f.bin", kNativeWrite, 4));
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    EXPECT_EQ(ReadFresh("f.bin"), "");
    EXPECT_EQ(ReadWholeFile(Stored("f.bin")), "");
    keptModeAndOwner();

    // Parts of 4 KiB: the short last one first.
    const std::string parts[] = {std::string(4096, 'a'), std::string(4096, 'b'), std::string(100, 'c')};
    ASSERT_TRUE(m_pStore->OpenFile("R/f.bin", kNativeWrite, 4));
    std::string etag;
    for (const int index : {2, 0, 1})
        ASSERT_TRUE(m_pStore->UploadSinglePart(parts[index].data(), "", index, 0, parts[index].size(), "", etag))
            << index << ": " << m_pStore->GetLastErrorText();
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    EXPECT_TRUE(ReadFresh("f.bin") == parts[0] + parts[1] + parts[2]);
    keptModeAndOwner();
    EXPECT_EQ(OnDisk(), std::vector<std::string>{"f.bin"});
}

// A range copy writes its destination through the emulation too: a new file, an existing one
// replaced, and a file replaced by a range of itself as it was.
TEST_P(LocalFileNativeWrites, ARangeCopyMakesANativeFile)
{
    const std::string source = LetterPattern(10000, 7);
    ASSERT_TRUE(WriteNative("src.bin", source, 4));
    ASSERT_TRUE(m_pStore->RemoteCopyFileByRange("R/src.bin", "R/dst.bin", 1000, 5000)) << m_pStore->GetLastErrorText();
    EXPECT_EQ(ReadFresh("dst.bin"), source.substr(1000, 5000));
    ASSERT_TRUE(m_pStore->RemoteCopyFileByRange("R/src.bin", "R/dst.bin", 9000, 1000)) << m_pStore->GetLastErrorText();
    EXPECT_EQ(ReadFresh("dst.bin"), source.substr(9000));
    ASSERT_TRUE(m_pStore->RemoteCopyFileByRange("R/src.bin", "R/src.bin", 2000, 3000)) << m_pStore->GetLastErrorText();
    EXPECT_EQ(ReadFresh("src.bin"), source.substr(2000, 3000));
    EXPECT_EQ(OnDisk(), (std::vector<std::string>{"dst.bin", "src.bin"}));
}

// A file open to be created, read and written as one object sends the sub-files that leave its
// cache as parts, and reads them back from what the parts wrote, while the name itself stays
// without a file until the close.
TEST_P(LocalFileNativeWrites, TheOpenFileReadsBackWhatItWrote)
{
    constexpr long long kSub = 4096;
    const std::string data = LetterPattern(4 * kSub + 100, 8);
    for (const bool memorySlots : {true, false}) {
        SCOPED_TRACE(memorySlots ? "memory slots" : "file slots");
        m_pStore->SetNumOfCacheBuffers(1);  // a create-read-write open keeps two
        m_pStore->SetBufferModeForCreateRW(memorySlots);
        ASSERT_TRUE(m_pStore->OpenFile("R/rw.bin", kNativeCreateReadWrite, kSub / 1024))
            << m_pStore->GetLastErrorText();
        ASSERT_TRUE(WriteInCalls(*m_pStore, data, 3000)) << m_pStore->GetLastErrorText();
        // Sub-files 0 to 2 left the cache as parts.
        for (const long long at : {0LL, kSub + 7, 2 * kSub}) {
            SCOPED_TRACE(at);
            ASSERT_TRUE(m_pStore->SetFilePosition(at));
            std::string back(kSub - 7, '\0');
            long long got = 0;
            ASSERT_TRUE(m_pStore->ReadFile(back.data(), static_cast<long long>(back.size()), got))
                << m_pStore->GetLastErrorText();
            EXPECT_EQ(got, static_cast<long long>(back.size()));
            EXPECT_TRUE(back == data.substr(static_cast<size_t>(at), back.size()));
        }
        EXPECT_EQ(ReadFresh("rw.bin"), std::nullopt);
        EXPECT_TRUE(Listed().empty());
        ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
        EXPECT_TRUE(ReadFresh("rw.bin") == data);
        ASSERT_TRUE(m_pStore->RemoveFile("R/rw.bin")) << m_pStore->GetLastErrorText();
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, LocalFileNativeWrites,
                         ::testing::Values(Kind{"Plain", 63, false}, Kind{"S3Tiers", 25, true},
                                           Kind{"AzureTiers", 3, true}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
