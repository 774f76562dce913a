// Shared read objects on the local-disk store: readers of one file in one process share one
// object; it is found by account, root folder and name, counted, and released by the last close;
// a shared or direct open reads the file as it is at the open, not as a waiting object knew it.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <string>

namespace {

constexpr int kRead = 1;
constexpr int kShare = 0x2000;
constexpr int kDirect = 0x800;

size_t SharedObjectCount()
{
    DzCriticalSectionLock lock(DZBaseRemoteFile::m_gCriticalSectionSharedFiles);
    return DZBaseRemoteFile::m_gSharedFilesMap.size();
}

class LocalFileSharedRead : public ::testing::Test {
protected:
    std::unique_ptr<DZBaseRemoteFile> Store(const std::string& account, const std::string& root)
    {
        std::unique_ptr<DZBaseRemoteFile> store(
            DZBaseRemoteFile::GetRemoteFileInstance(63, m_dir.path() + "//" + account, "pw", root, 1, 2));
        EXPECT_TRUE(store);
        if (store)
            (void)store->CreateRootFolder(root);
        return store;
    }

    static void Write(DZBaseRemoteFile& store, const std::string& path, const std::string& data)
    {
        ASSERT_TRUE(store.OpenFile(path, 2, 4)) << store.GetLastErrorString();
        ASSERT_TRUE(store.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        ASSERT_TRUE(store.CloseFile()) << store.GetLastErrorString();
    }

    static std::string ReadAll(DZBaseRemoteFile& reader, long long size)
    {
        std::string data(static_cast<size_t>(size), '\0');
        long long got = 0;
        EXPECT_TRUE(reader.ReadFile(data.data(), size, got)) << reader.GetLastErrorString();
        data.resize(static_cast<size_t>(std::max(got, 0LL)));
        return data;
    }

    void TearDown() override
    {
        CleanupSharedFilesMap::Cleanup();
        EXPECT_EQ(SharedObjectCount(), 0u);
    }

    dzrf_test::TempDir m_dir;
};

TEST_F(LocalFileSharedRead, ReadersOfOneFileShareOneObjectUntilTheLastClose)
{
    auto writer = Store("acct", "R");
    Write(*writer, "R/f.bin", std::string(10000, 'x'));

    auto first = Store("acct", "R");
    auto second = Store("acct", "R");
    ASSERT_TRUE(first->OpenFile("R/f.bin", kRead | kShare, 0)) << first->GetLastErrorString();
    ASSERT_TRUE(second->OpenFile("R/f.bin", kRead | kShare, 0)) << second->GetLastErrorString();
    EXPECT_EQ(SharedObjectCount(), 1u);
    EXPECT_EQ(first->GetFileSize(), 10000);
    EXPECT_EQ(second->GetFileSize(), 10000);

    EXPECT_TRUE(first->CloseFile());
    EXPECT_EQ(SharedObjectCount(), 1u) << "the second reader still uses it";
    EXPECT_TRUE(second->CloseFile());
    EXPECT_EQ(SharedObjectCount(), 0u) << "nothing cached: released at the last close";
}

TEST_F(LocalFileSharedRead, AccountRootFolderAndNameAreKeptApartInTheKey)
{
    // Plainly joined, both would read "<dir>//abRx".
    auto a = Store("a", "bR");
    auto b = Store("ab", "R");
    Write(*a, "bR/x", std::string(100, 'a'));
    Write(*b, "R/x", std::string(200, 'b'));

    ASSERT_TRUE(a->OpenFile("bR/x", kRead | kShare, 0)) << a->GetLastErrorString();
    ASSERT_TRUE(b->OpenFile("R/x", kRead | kShare, 0)) << b->GetLastErrorString();
    EXPECT_EQ(SharedObjectCount(), 2u);
    EXPECT_EQ(a->GetFileSize(), 100);
    EXPECT_EQ(b->GetFileSize(), 200);
    EXPECT_TRUE(a->CloseFile());
    EXPECT_TRUE(b->CloseFile());
}

TEST_F(LocalFileSharedRead, AMissingFileSharesNothing)
{
    auto reader = Store("acct", "R");
    EXPECT_FALSE(reader->OpenFile("R/missing.bin", kRead | kShare, 0));
    EXPECT_TRUE(reader->IsItemNotFound(reader->GetLastErrorCode())) << reader->GetLastErrorCode();
    EXPECT_EQ(SharedObjectCount(), 0u);
}

TEST_F(LocalFileSharedRead, WithoutShareNoObjectIsMade)
{
    auto writer = Store("acct", "R");
    Write(*writer, "R/f.bin", "abc");
    auto reader = Store("acct", "R");
    reader->SetSFILEReadAheadControl(2);
    ASSERT_TRUE(reader->OpenFile("R/f.bin", kRead, 0)) << reader->GetLastErrorString();
    EXPECT_EQ(SharedObjectCount(), 0u) << "read-ahead control 2 only joins an existing shared object";
    EXPECT_EQ(reader->GetFileSize(), 3);
    EXPECT_TRUE(reader->CloseFile());
}

TEST_F(LocalFileSharedRead, ACachedObjectStaysWarmAfterItsLastCloseUntilItExpires)
{
    dzrf_test::FakeClock clock;
    dzrf_test::ScopedSetting<int32_t> expire(DZBaseRemoteFile::m_giCloudCacheExpireTime, 300);
    dzrf_test::ScopedSetting<int32_t> toFile(DZBaseRemoteFile::m_giCloudCacheToFileTime, 60);
    std::string data(3 * 4096 + 500, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 23);
    auto writer = Store("acct", "R");
    Write(*writer, "R/warm.bin", data);

    auto reader = Store("acct", "R");
    reader->SetUseTempFile(false);
    ASSERT_TRUE(reader->OpenFile("R/warm.bin", kRead | kShare, 0)) << reader->GetLastErrorString();
    EXPECT_TRUE(ReadAll(*reader, static_cast<long long>(data.size())) == data);
    EXPECT_TRUE(reader->CloseFile());
    EXPECT_EQ(SharedObjectCount(), 1u) << "it holds cached data: its release is delayed";

    // Past the dump time the cache moves to local files; reads still see the same bytes.
    clock.advanceSeconds(61);
    ASSERT_TRUE(clock.waitForBackgroundSleeps(clock.backgroundSleeps() + 2));
    ASSERT_TRUE(reader->OpenFile("R/warm.bin", kRead | kShare, 0)) << reader->GetLastErrorString();
    EXPECT_EQ(SharedObjectCount(), 1u) << "the waiting object is reused";
    EXPECT_TRUE(ReadAll(*reader, static_cast<long long>(data.size())) == data);
    EXPECT_TRUE(reader->CloseFile());

    // The worker ends once it has nothing left to watch, so wait for the map, not for its sleeps.
    clock.advanceSeconds(301);
    for (int i = 0; i < 1000 && SharedObjectCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(SharedObjectCount(), 0u) << "expired objects are released by the worker";
}

TEST_F(LocalFileSharedRead, DestroyReleasesAWaitingObjectAndEndsTheWorker)
{
    dzrf_test::ScopedSetting<int32_t> expire(DZBaseRemoteFile::m_giCloudCacheExpireTime, 300);
    auto writer = Store("acct", "R");
    Write(*writer, "R/f.bin", std::string(9000, 'w'));
    auto reader = Store("acct", "R");
    reader->SetUseTempFile(false);
    ASSERT_TRUE(reader->OpenFile("R/f.bin", kRead | kShare, 0)) << reader->GetLastErrorString();
    EXPECT_EQ(ReadAll(*reader, 9000), std::string(9000, 'w'));
    EXPECT_TRUE(reader->CloseFile());
    ASSERT_EQ(SharedObjectCount(), 1u);
    ASSERT_TRUE(DZBaseRemoteFile::m_gbWorkerRunningFlag.load());

    // The worker is woken: Destroy does not wait out its sleep, nor the object's expiry.
    DZBaseRemoteFile::Destroy();
    EXPECT_EQ(SharedObjectCount(), 0u);
    EXPECT_FALSE(DZBaseRemoteFile::m_gbWorkerRunningFlag.load());
    EXPECT_FALSE(DZBaseRemoteFile::m_gWorkerThread.isRunning()) << "the worker was waited for";

    // The process goes on: the next delayed release starts a new worker.
    ASSERT_TRUE(reader->OpenFile("R/f.bin", kRead | kShare, 0)) << reader->GetLastErrorString();
    EXPECT_EQ(ReadAll(*reader, 9000), std::string(9000, 'w'));
    EXPECT_TRUE(reader->CloseFile());
    EXPECT_TRUE(DZBaseRemoteFile::m_gbWorkerRunningFlag.load());
}

TEST_F(LocalFileSharedRead, WithoutAnExpiryTimeTheLastCloseReleasesAtOnce)
{
    dzrf_test::ScopedSetting<int32_t> expire(DZBaseRemoteFile::m_giCloudCacheExpireTime, 0);
    auto writer = Store("acct", "R");
    Write(*writer, "R/f.bin", std::string(9000, 'q'));
    auto reader = Store("acct", "R");
    ASSERT_TRUE(reader->OpenFile("R/f.bin", kRead | kShare, 0)) << reader->GetLastErrorString();
    EXPECT_EQ(ReadAll(*reader, 9000), std::string(9000, 'q'));
    EXPECT_TRUE(reader->CloseFile());
    EXPECT_EQ(SharedObjectCount(), 0u);
}

// Another object of the process rewrites the file, then removes it, while a shared object of it
// waits warm; then another process (files put in place directly) rewrites it.
TEST_F(LocalFileSharedRead, ASharedOrDirectOpenReadsTheFileAsItNowIs)
{
    dzrf_test::ScopedSetting<int32_t> expire(DZBaseRemoteFile::m_giCloudCacheExpireTime, 300);
    for (int mode : {kRead | kShare, kRead | kDirect}) {
        SCOPED_TRACE(mode == (kRead | kShare) ? "shared open" : "direct open");
        auto writer = Store("acct", "R");
        auto reader = Store("acct", "R");
        reader->SetUseTempFile(false);
        auto warmUp = [&](const std::string& expected) {
            ASSERT_TRUE(reader->OpenFile("R/f.bin", kRead | kShare, 0)) << reader->GetLastErrorString();
            EXPECT_EQ(ReadAll(*reader, 300000), expected);
            EXPECT_TRUE(reader->CloseFile());
            ASSERT_EQ(SharedObjectCount(), 1u) << "it waits, warm";
        };
        auto expectFile = [&](const std::string& expected) {
            ASSERT_TRUE(reader->OpenFile("R/f.bin", mode, 0)) << reader->GetLastErrorString();
            EXPECT_EQ(reader->GetFileSize(), static_cast<long long>(expected.size()));
            EXPECT_EQ(ReadAll(*reader, 300000), expected);
            EXPECT_TRUE(reader->CloseFile());
        };

        Write(*writer, "R/f.bin", std::string(200000, 'A'));
        warmUp(std::string(200000, 'A'));
        Write(*writer, "R/f.bin", std::string(1000, 'B'));
        expectFile(std::string(1000, 'B'));
        DZRFInfo info;
        ASSERT_TRUE(writer->GetFileInfo("R/f.bin", info)) << writer->GetLastErrorString();
        EXPECT_EQ(info.m_llSize, 1000);

        // The record and the one piece, as another process leaves them.
        warmUp(std::string(1000, 'B'));
        std::filesystem::path record;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.path()))
            if (entry.path().filename() == "f.bin.SIZE")
                record = entry.path();
        ASSERT_FALSE(record.empty());
        const std::string text = "4096 1 3000 0";
        std::string header(64, '\0');
        header.replace(0, text.size(), text);
        std::ofstream(record, std::ios::binary | std::ios::trunc) << header;
        std::ofstream(record.parent_path() / "f.bin.FOLDER" / "0", std::ios::binary | std::ios::trunc)
            << std::string(3000, 'C');
        expectFile(std::string(3000, 'C'));

        warmUp(std::string(3000, 'C'));
        EXPECT_TRUE(writer->RemoveFile("R/f.bin")) << writer->GetLastErrorString();
        EXPECT_FALSE(reader->OpenFile("R/f.bin", mode, 0));
        EXPECT_TRUE(reader->IsItemNotFound(reader->GetLastErrorCode())) << reader->GetLastErrorCode();
        CleanupSharedFilesMap::Cleanup();
    }
}

}  // namespace
