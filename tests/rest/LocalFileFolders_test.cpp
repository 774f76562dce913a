// Folders, status, folder sizes and removal end to end on the local-disk store: what the
// operations leave on the disk.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test owns a fresh temporary directory, and the stores it opens work below that. A path such
// as R/a/b given to a store is therefore looked up on the disk as Disk("R/a/b"), which lets a test
// compare what a call reports with what it left behind.
class LocalFileFolders : public ::testing::Test {
protected:
    // An object bound to the root folder R, or in cloud-file mode when root is empty.
    std::unique_ptr<DZBaseRemoteFile> Open(const std::string& root = "R")
    {
        // The part after the double slash does not appear in the paths on disk: R lies directly in
        // the temporary directory.
        std::unique_ptr<DZBaseRemoteFile> store(
            DZBaseRemoteFile::GetRemoteFileInstance(63, m_oDir.path() + "//acct", "pw", root, 1, 2));
        EXPECT_TRUE(store);
        // With an empty root no folder is made here, so a test in cloud-file mode has to see to it
        // that R exists first.
        if (store && !root.empty()) {
            EXPECT_TRUE(store->CreateRootFolder(root));
        }
        return store;
    }

    // Writes in pieces of 4 KB, so 10000 bytes become three sub-objects of 4096, 4096 and 1808
    // bytes. The first call that fails ends it without a close, which leaves the store's last
    // error for the caller to print.
    bool Write(DZBaseRemoteFile& store, const std::string& path, size_t size)
    {
        std::string data(size, 'd');
        if (!store.OpenFile(path, 2, 4))
            return false;
        if (size > 0 && !store.WriteFile(data.data(), static_cast<long long>(size)))
            return false;
        return store.CloseFile();
    }

    int Status(DZBaseRemoteFile& store, const std::string& path)
    {
        // A start value that no test expects, so a call that succeeds without setting the status
        // is noticed.
        int status = -1;
        EXPECT_TRUE(store.GetFolderStatus(path, status)) << store.GetLastErrorString();
        return status;
    }

    std::string Disk(const std::string& name) const { return m_oDir.file(name); }

    dzrf_test::TempDir m_oDir;
};

TEST_F(LocalFileFolders, CreateStatusAndDeleteOfAnEmptyFolder)
{
    auto store = Open();
    ASSERT_TRUE(store);
    // Asking about a folder that is not there is a successful call; the absence is told by the
    // value 2, its presence by 1.
    EXPECT_EQ(Status(*store, "R/a/b"), 2);

    ASSERT_TRUE(store->CreateFolder("R/a/b")) << store->GetLastErrorString();
    EXPECT_TRUE(fs::is_directory(Disk("R/a/b")));
    EXPECT_TRUE(fs::is_regular_file(Disk("R/a/b/_DIRECTORY_HOLDER_")));
    EXPECT_EQ(fs::file_size(Disk("R/a/b/_DIRECTORY_HOLDER_")), 0u);
    EXPECT_EQ(Status(*store, "R/a/b"), 1);
    EXPECT_TRUE(store->CreateFolder("R/a/b")) << "an existing folder is created";

    // The parent holds a folder: not empty.
    EXPECT_FALSE(store->DeleteFolder("R/a", false));
    EXPECT_EQ(store->GetLastErrorCode(), 44046u);
    EXPECT_EQ(store->GetLastErrorString(),
              "DZBaseRemoteFile::DeleteFolder - folder not empty - folder R/a still has the folder R/a/b");

    // The holder does not count as content: a folder with nothing else in it can be deleted
    // without the contents flag.
    ASSERT_TRUE(store->DeleteFolder("R/a/b", false)) << store->GetLastErrorString();
    EXPECT_FALSE(fs::exists(Disk("R/a/b"))) << "the directory goes with its holder";
    EXPECT_EQ(Status(*store, "R/a/b"), 2);
    // Only the folder named is deleted. The parent that CreateFolder made on the way stays,
    // although nothing of the test is left in it.
    EXPECT_TRUE(fs::is_directory(Disk("R/a")));
}

TEST_F(LocalFileFolders, FoldersWithFilesFilesAsFolders)
{
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->CreateFolder("R/d"));
    ASSERT_TRUE(Write(*store, "R/d/file.bin", 10000)) << store->GetLastErrorString();

    EXPECT_FALSE(store->DeleteFolder("R/d", false));
    EXPECT_EQ(store->GetLastErrorCode(), 44046u);
    EXPECT_TRUE(fs::exists(Disk("R/d/file.bin.SIZE")));

    // A file stored as sub-objects is no folder.
    EXPECT_EQ(Status(*store, "R/d/file.bin"), 4);

    unsigned long long count = 0;
    unsigned long long bytes = 0;
    ASSERT_TRUE(store->GetFolderInfo("R/d", count, bytes)) << store->GetLastErrorString();
    EXPECT_EQ(count, 5u) << "holder, record and three sub-objects";
    // The record adds its fixed 64 bytes, the sub-objects add the file's 10000, and the holder
    // adds none.
    EXPECT_EQ(bytes, 64u + 10000u);

    ASSERT_TRUE(store->RemoveFile("R/d/file.bin")) << store->GetLastErrorString();
    EXPECT_FALSE(fs::exists(Disk("R/d/file.bin.SIZE")));
    EXPECT_FALSE(fs::exists(Disk("R/d/file.bin.FOLDER")));
    EXPECT_TRUE(store->RemoveFile("R/d/file.bin")) << "gone already";
    // Removing a missing file is a success, so it must not leave a not-found code behind either.
    EXPECT_EQ(store->GetLastErrorCode(), 0u);

    ASSERT_TRUE(store->DeleteFolder("R/d", false)) << store->GetLastErrorString();
    EXPECT_FALSE(fs::exists(Disk("R/d")));
}

TEST_F(LocalFileFolders, DeleteWithContentsAndMissingFolders)
{
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->CreateFolder("R/t/u"));
    ASSERT_TRUE(Write(*store, "R/t/x.bin", 100));
    ASSERT_TRUE(Write(*store, "R/t/u/y.bin", 100));
    ASSERT_TRUE(store->DeleteFolder("R/t", true)) << store->GetLastErrorString();
    EXPECT_FALSE(fs::exists(Disk("R/t")));
    // A missing folder counts as deleted with the contents flag and without it, and the error code
    // is 0 both times.
    EXPECT_TRUE(store->DeleteFolder("R/t", true)) << "gone already";
    EXPECT_EQ(store->GetLastErrorCode(), 0u);
    EXPECT_TRUE(store->DeleteFolder("R/t", false));
    EXPECT_EQ(store->GetLastErrorCode(), 0u);
}

TEST_F(LocalFileFolders, RemoveFileListOneByOne)
{
    auto store = Open();
    ASSERT_TRUE(store);
    const std::vector<std::string> names{"R/l/a", "R/l/b", "R/l/c"};
    for (const std::string& name : names)
        ASSERT_TRUE(Write(*store, name, 5000));
    std::vector<std::string> withMissing = names;
    // The missing name goes second, so the files after it are removed only if the list is carried
    // on past it.
    withMissing.insert(withMissing.begin() + 1, "R/l/ghost");
    ASSERT_TRUE(store->RemoveFileList(withMissing)) << store->GetLastErrorString();
    // Neither records nor piece folders may be left. is_empty throws for a path that does not
    // exist, so this also requires that R/l itself stays.
    EXPECT_TRUE(fs::is_empty(Disk("R/l")));

    // A native object goes as well.
    dzrf_test::WriteWholeFile(Disk("R/l/native.dat"), "whole");
    ASSERT_TRUE(store->RemoveFileList({"R/l/native.dat"}));
    EXPECT_FALSE(fs::exists(Disk("R/l/native.dat")));

    ASSERT_TRUE(Write(*store, "R/l/a", 10));
    // This call takes the name of one stored object, not of a file in pieces: the record goes and
    // piece 0 stays, where RemoveFile would take both.
    EXPECT_TRUE(store->DeleteCloudFile("R/l/a.SIZE"));
    EXPECT_FALSE(fs::exists(Disk("R/l/a.SIZE")));
    EXPECT_TRUE(fs::exists(Disk("R/l/a.FOLDER/0")));
}

TEST_F(LocalFileFolders, CloudFileModeKeepsHoldersInsideTheFolder)
{
    {
        // This store is needed only to create R, and it is gone before the unbound one is opened.
        auto bound = Open();
        ASSERT_TRUE(bound);
    }
    auto store = Open("");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->CreateFolder("R/c")) << store->GetLastErrorString();
    EXPECT_TRUE(fs::is_regular_file(Disk("R/c/_DIRECTORY_HOLDER_")));
    EXPECT_EQ(Status(*store, "R/c"), 1);
    ASSERT_TRUE(store->DeleteFolder("R/c", false)) << store->GetLastErrorString();
    EXPECT_FALSE(fs::exists(Disk("R/c")));
    EXPECT_EQ(Status(*store, "R/c"), 2);
}

}  // namespace
