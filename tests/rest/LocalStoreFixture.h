#pragma once
// A local-disk store in a folder of its own, with a folder outside it that links may point to:
// what the tests of links, FIFOs and other things another user could leave below the root folder
// share.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "LocalFileTestSupport.h"
#include "StoreChild.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace dzrf_test {

inline constexpr int kRead = 1;
inline constexpr int kWrite = 2;
inline constexpr int kNativeWrite = 0x400 | kWrite;

// Every regular file below folder (links not followed) with its bytes.
inline std::map<std::string, std::string> FilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink())
            files[std::filesystem::relative(entry.path(), folder).string()] =
                dzrf_test::ReadWholeFile(entry.path().string());
    }
    return files;
}

inline bool Present(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

inline bool IsLink(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Sets or clears the immutable flag of a file, which the file system refuses to unlink, also to
// root: false where the file system or the process cannot.
inline bool SetImmutable(const std::string& path, bool immutable)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return set;
}

// A file (path: root folder first) written through the file engine, in pieces of 4 KiB or as one
// object.
inline bool WriteThroughStore(DZBaseRemoteFile& store, const std::string& path, const std::string& data, bool native)
{
    if (!store.OpenFile(path, native ? kNativeWrite : kWrite, kLocalPieceKB))
        return false;
    const bool written =
        data.empty() || store.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size()));
    return store.CloseFile() && written;
}

// The file's bytes as a read through the file engine gives them; a failed open is a failure.
inline std::string ReadThroughStore(DZBaseRemoteFile& store, const std::string& path)
{
    std::string whole;
    if (!store.OpenFile(path, kRead, 0)) {
        ADD_FAILURE() << path << ": " << store.GetLastErrorText();
        return whole;
    }
    std::vector<char> buffer(3000);
    long long got = 0;
    while (store.ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got) && got > 0)
        whole.append(buffer.data(), static_cast<size_t>(got));
    store.CloseFile();
    return whole;
}

class LinksFixture {
public:
    LinksFixture()
    {
        std::filesystem::create_directories(m_oDir.file("store"));
        std::filesystem::create_directories(m_oDir.file("work"));
        std::filesystem::create_directories(Outside("sub"));
        for (const char* name : {"0", "1", "2", "record", "file", "sub/z"})
            dzrf_test::WriteWholeFile(Outside(name), std::string("outside bytes of ") + name);
        m_pStore = Open(63, m_oDir.file("store"));
    }

    // A local path is the plain local store; an S3 account on a starred local path the store
    // with emulated S3 classes.
    std::unique_ptr<DZBaseRemoteFile> Open(int type, const std::string& server)
    {
        std::unique_ptr<DZBaseRemoteFile> store(
            DZBaseRemoteFile::GetRemoteFileInstance(type, server + "//acct", "pw", "R", 1, 2));
        if (store) {
            store->SetUserWriteFolder(m_oDir.file("work"));
            EXPECT_TRUE(store->CreateRootFolder("R")) << store->GetLastErrorText();
        }
        return store;
    }

    std::string Server() const { return m_oDir.file("store"); }
    std::string Outside(const std::string& name = "") const { return m_oDir.file("outside/" + name); }
    std::string Stored(const std::string& name) const { return m_oDir.file("store/R/" + name); }
    DZBaseRemoteFile& Store() { return *m_pStore; }

    // A file written through the file engine, in pieces of 4 KiB or as one object.
    bool Write(const std::string& name, const std::string& data, bool native = false)
    {
        return WriteThroughStore(*m_pStore, "R/" + name, data, native);
    }
    void MustWrite(const std::string& name, const std::string& data, bool native = false)
    {
        EXPECT_TRUE(Write(name, data, native)) << name << ": " << m_pStore->GetLastErrorText();
    }

    // The file's bytes as a read through the file engine gives them.
    std::string ReadBack(const std::string& name) { return ReadThroughStore(*m_pStore, "R/" + name); }

    // Replaces a stored file or folder by a link to target.
    void PlantLink(const std::string& name, const std::string& target)
    {
        std::filesystem::remove_all(Stored(name));
        std::filesystem::create_symlink(target, Stored(name));
    }

    // A copy of the root folder made of hard links, as `cp -al` makes one.
    void HardLinkedSnapshot()
    {
        std::filesystem::create_directories(m_oDir.file("snapshot"));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Stored(""))) {
            const std::filesystem::path copy =
                m_oDir.file("snapshot") / std::filesystem::relative(entry.path(), Stored(""));
            if (entry.is_directory())
                std::filesystem::create_directories(copy);
            else
                std::filesystem::create_hard_link(entry.path(), copy);
        }
        m_oSnapshot = FilesBelow(m_oDir.file("snapshot"));
    }
    bool SnapshotKept() const { return m_oSnapshot.empty() || FilesBelow(m_oDir.file("snapshot")) == m_oSnapshot; }

private:
    dzrf_test::TempDir m_oDir;
    std::unique_ptr<DZBaseRemoteFile> m_pStore;
    std::map<std::string, std::string> m_oSnapshot;
};

// Which store a test of several runs on: the plain local store, or an S3 or Azure account on a
// starred local path ("*" before the folder), with a class suffix ("@2") or without.
struct LocalStoreVariant {
    const char* name;
    int type;
    const char* prefix;
    const char* suffix = "";
};

inline void PrintTo(const LocalStoreVariant& variant, std::ostream* out)
{
    *out << variant.name;
}

// Names each test of a suite after its store.
inline std::string VariantName(const ::testing::TestParamInfo<LocalStoreVariant>& info)
{
    return info.param.name;
}

// A store folder and a work folder in a folder of their own, and store objects on them as the
// parameter names the store. The store folder is kept as the system resolves it, which is what
// a preloaded library that fails writes below it compares with.
class LocalStoreTest : public ::testing::TestWithParam<LocalStoreVariant> {
protected:
    LocalStoreTest()
    {
        std::filesystem::create_directories(m_oDir.file("store"));
        std::filesystem::create_directories(m_oDir.file("work"));
        m_sStoreFolder = std::filesystem::canonical(m_oDir.file("store")).string();
    }

    std::string Server() const { return GetParam().prefix + m_sStoreFolder + GetParam().suffix; }
    std::string Stored(const std::string& name) const { return m_sStoreFolder + "/R/" + name; }

    // A store object of its own, as a host that starts afresh makes one.
    std::unique_ptr<DZBaseRemoteFile> Fresh() const
    {
        std::unique_ptr<DZBaseRemoteFile> store(
            DZBaseRemoteFile::GetRemoteFileInstance(GetParam().type, Server() + "//acct", "pw", "R", 1, 2));
        if (store)
            store->SetUserWriteFolder(m_oDir.file("work"));
        return store;
    }

    // The store the test writes through, with its root folder made.
    void OpenStore()
    {
        m_pStore = Fresh();
        EXPECT_TRUE(m_pStore && m_pStore->CreateRootFolder("R")) << (m_pStore ? m_pStore->GetLastErrorText() : "");
    }

    // name written afresh with data, in pieces of pieceKB or as one object.
    void WriteWith(const std::string& name, const std::string& data, bool native, long long pieceKB)
    {
        ASSERT_TRUE(m_pStore->OpenFile("R/" + name, native ? kNativeWrite : kWrite, pieceKB))
            << m_pStore->GetLastErrorText();
        ASSERT_TRUE(m_pStore->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    }

    // The rest of name, open in store, read chunk bytes a call; a read that ends in an error
    // fails the test.
    static std::string ReadToEnd(DZBaseRemoteFile& store, const std::string& name, size_t chunk)
    {
        std::string data;
        std::vector<char> buffer(chunk);
        long long got = 0;
        while (store.ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got) && got > 0)
            data.append(buffer.data(), static_cast<size_t>(got));
        EXPECT_EQ(store.GetLastErrorCode(), 0u) << name << ": " << store.GetLastErrorText();
        store.CloseFile();
        return data;
    }

    // What the child tool printed running operation on the store to its end, with the library
    // that fails calls below the store preloaded and set by environment.
    std::vector<std::string> PreloadedLines(const std::vector<std::string>& operation,
                                            std::vector<std::string> environment) const
    {
        std::vector<std::string> arguments{std::to_string(GetParam().type), Server(), "R"};
        arguments.insert(arguments.end(), operation.begin(), operation.end());
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.push_back(std::string("LD_PRELOAD=") + DZRF_FAILING_WRITES);
        // The preloaded library comes before the sanitizer's run-time library.
        environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0");
        StoreChild child(arguments, environment);
        EXPECT_TRUE(child.Started());
        while (child.WaitForLine("")) {
        }
        child.Wait();
        return child.Lines();
    }

    dzrf_test::ScopedConfigStore m_oConfig{""};
    dzrf_test::TempDir m_oDir;
    std::string m_sStoreFolder;
    std::unique_ptr<DZBaseRemoteFile> m_pStore;
};

}  // namespace dzrf_test
