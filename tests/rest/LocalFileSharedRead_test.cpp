// Shared read objects on the local-disk store: readers of one file in one process share one
// object; it is found by account, root folder and name, counted, and released by the last close.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr int kRead = 1;
constexpr int kShare = 0x2000;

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

    void TearDown() override { EXPECT_EQ(SharedObjectCount(), 0u); }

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

}  // namespace
