// The local disk as a long-running host uses it: every file read once through a shared read, so
// that each shared object waits for its expiry with its pieces cached in local files. The objects
// that wait hold no open descriptor, however many files were read, and every road that removes or
// replaces a file lets go of the shared objects of what it removed, with their local files. A
// process that runs out of descriptors all the same is told so.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using dzrf_test::Pattern;
using dzrf_test::ScopedConfigStore;
using dzrf_test::TempDir;

constexpr int kReadMode = 1;
constexpr int kWriteMode = 2;
constexpr int kShareFlag = 0x2000;
constexpr long long kPieceKB = 4;
constexpr size_t kPieces = 3;
constexpr size_t kFileSize = kPieces * kPieceKB * 1024 - 100;

size_t EntriesIn(const std::string& folder)
{
    std::error_code error;
    size_t count = 0;
    for (auto entry = std::filesystem::directory_iterator(folder, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        ++count;
    return count;
}

size_t OpenDescriptors()
{
    return EntriesIn("/proc/self/fd");
}

size_t SharedObjects()
{
    DzCriticalSectionLock lock(DZBaseRemoteFile::m_gCriticalSectionSharedFiles);
    return DZBaseRemoteFile::m_gSharedFilesMap.size();
}

class SharedReadRemovals : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shared objects make their cache files in the process's work folder.
        m_sSavedWorkFolder = DZBaseRemoteFile::m_gsUserWriteFolder;
        DZBaseRemoteFile::m_gsUserWriteFolder = m_oCacheDir.path();
        m_pStore.reset(DZBaseRemoteFile::GetRemoteFileInstance(63, m_oStoreDir.path() + "//acct", "pw", "R", 1, 2));
        ASSERT_TRUE(m_pStore);
        m_pStore->SetUserWriteFolder(m_oWorkDir.path());
    }

    void TearDown() override
    {
        CleanupSharedFilesMap::Cleanup();
        DZBaseRemoteFile::m_gsUserWriteFolder = m_sSavedWorkFolder;
    }

    void Write(const std::string& path, unsigned seed)
    {
        const std::string data = Pattern(kFileSize, seed);
        ASSERT_TRUE(m_pStore->OpenFile(path, kWriteMode, kPieceKB)) << m_pStore->GetLastErrorText();
        ASSERT_TRUE(m_pStore->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
            << m_pStore->GetLastErrorText();
        ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    }

    // One whole read through a shared read object on an object of its own, as each stream of a
    // host reads; the shared object then waits for its expiry with every piece in a local file.
    void SharedRead(const std::string& path, unsigned seed)
    {
        std::unique_ptr<DZBaseRemoteFile> reader(
            DZBaseRemoteFile::GetRemoteFileInstance(63, m_oStoreDir.path() + "//acct", "pw", "R", 1, 2));
        ASSERT_TRUE(reader);
        reader->SetUserWriteFolder(m_oWorkDir.path());
        reader->SetUseTempFile(true);
        ASSERT_TRUE(reader->OpenFile(path, kReadMode | kShareFlag, 0)) << reader->GetLastErrorText();
        std::string data(kFileSize, '\0');
        long long got = 0;
        ASSERT_TRUE(reader->ReadFile(data.data(), static_cast<long long>(data.size()), got))
            << reader->GetLastErrorText();
        ASSERT_EQ(data, Pattern(kFileSize, seed));
        ASSERT_TRUE(reader->CloseFile()) << reader->GetLastErrorText();
    }

    std::string m_sSavedWorkFolder;
    ScopedConfigStore m_oConfig{""};
    TempDir m_oStoreDir;
    TempDir m_oWorkDir;
    TempDir m_oCacheDir;
    std::unique_ptr<DZBaseRemoteFile> m_pStore;
};

TEST_F(SharedReadRemovals, WaitingSharedObjectsHoldNoDescriptor)
{
    constexpr unsigned kFiles = 40;
    for (unsigned i = 0; i < kFiles; ++i)
        Write("R/many/" + std::to_string(i), i);
    // The first read opens what the process keeps open from then on (logs and the like).
    SharedRead("R/many/0", 0);
    const size_t before = OpenDescriptors();
    for (unsigned i = 1; i < kFiles; ++i)
        SharedRead("R/many/" + std::to_string(i), i);
    EXPECT_EQ(SharedObjects(), kFiles) << "each file's object waits warm";
    EXPECT_EQ(EntriesIn(m_oCacheDir.path()), kFiles * kPieces) << "with its pieces in local files";
    EXPECT_LE(OpenDescriptors(), before + 2) << "a waiting object holds none of its files open";

    // A warm object's files open again when it is read.
    SharedRead("R/many/7", 7);
    SharedRead("R/many/7", 7);
    EXPECT_LE(OpenDescriptors(), before + 2);
}

// Every road that removes or replaces the file lets its shared object go, with its local files.
TEST_F(SharedReadRemovals, EachRemovalLetsGoOfTheSharedObjectsOfWhatItRemoved)
{
    struct Road {
        const char* name;
        std::function<bool(DZBaseRemoteFile&)> remove;
    };
    const std::vector<Road> roads = {
        {"RemoveFile", [](DZBaseRemoteFile& store) { return store.RemoveFile("R/d/a") && store.RemoveFile("R/d/b"); }},
        {"RemoveFileList", [](DZBaseRemoteFile& store) { return store.RemoveFileList({"R/d/a", "R/d/b"}); }},
        {"DeleteFolder", [](DZBaseRemoteFile& store) { return store.DeleteFolder("R/d", true); }},
        {"DeleteFolder with a slash", [](DZBaseRemoteFile& store) { return store.DeleteFolder("R/d/", true); }},
        {"RemoteCopyFile over them",
         [](DZBaseRemoteFile& store) {
             return store.RemoteCopyFile("R/other/a", "R/d/a", false) &&
                    store.RemoteCopyFile("R/other/b", "R/d/b", false);
         }},
        {"RemoteCopyFolder over them", [](DZBaseRemoteFile& store) { return store.RemoteCopyFolder("R/other", "R/d"); }},
        {"a write over them",
         [](DZBaseRemoteFile& store) {
             for (const char* path : {"R/d/a", "R/d/b"}) {
                 if (!store.OpenFile(path, kWriteMode, kPieceKB) || !store.WriteFile(const_cast<char*>("new"), 3) ||
                     !store.CloseFile())
                     return false;
             }
             return true;
         }},
        // Last: the root folder goes with it.
        {"DeleteFolder of the root folder", [](DZBaseRemoteFile& store) { return store.DeleteFolder("R", true); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Write("R/d/a", 1);
        Write("R/d/b", 2);
        Write("R/other/a", 3);
        Write("R/other/b", 4);
        Write("R/keep", 5);
        SharedRead("R/d/a", 1);
        const size_t before = OpenDescriptors();
        SharedRead("R/d/b", 2);
        SharedRead("R/keep", 5);
        ASSERT_EQ(SharedObjects(), 3u);

        ASSERT_TRUE(road.remove(*m_pStore)) << m_pStore->GetLastErrorText();
        const bool rootRemoved = std::string(road.name) == "DeleteFolder of the root folder";
        EXPECT_EQ(SharedObjects(), rootRemoved ? 0u : 1u) << "only the object of the file left stays";
        EXPECT_EQ(EntriesIn(m_oCacheDir.path()), rootRemoved ? 0u : kPieces) << "with its local files";
        EXPECT_LE(OpenDescriptors(), before + 2);
        CleanupSharedFilesMap::Cleanup();
        m_pStore->DeleteFolder("R/d", true);
        m_pStore->DeleteFolder("R/other", true);
        m_pStore->RemoveFile("R/keep");
    }
}

// Every descriptor the process may open is taken (under a lowered limit) while the store is asked.
TEST_F(SharedReadRemovals, ADescriptorShortageIsReportedAsOne)
{
    Write("R/d/a", 1);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = OpenDescriptors() + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(fd);
    const int shortage = errno;

    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    const bool listed = m_pStore->GetFileList("R/d", objects, names, false, 0);
    const uint64_t listCode = m_pStore->GetLastErrorCode();
    const std::string listText = m_pStore->GetLastErrorText();
    const bool deleted = m_pStore->DeleteFolder("R/d", true);
    const uint64_t deleteCode = m_pStore->GetLastErrorCode();
    for (const int fd : held)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_EQ(shortage, EMFILE);
    EXPECT_FALSE(listed);
    EXPECT_EQ(listCode, 124u) << listText;
    EXPECT_NE(listText.find("Too many open files"), std::string::npos) << listText;
    EXPECT_FALSE(deleted);
    EXPECT_EQ(deleteCode, 124u) << m_pStore->GetLastErrorText();
    ASSERT_TRUE(m_pStore->GetLogicalFileList("R/d", objects, names, false, 0)) << m_pStore->GetLastErrorText();
    ASSERT_EQ(objects.size(), 1u) << "nothing was removed";
    EXPECT_EQ(objects[0].m_sName, "R/d/a");
}

}  // namespace
