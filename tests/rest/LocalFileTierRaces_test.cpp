// The local store and its tier emulations where another writer or tool acts beside a call: a
// writer that adds and removes its file while a folder's delete that was asked not to recurse
// runs, a listing that misses what came after it, leftovers of writes that died, a folder deeper
// than a path may be, and names of the emulations' side files and of the stores' work files given
// by a caller.

#include "DZRemoteFile/DZRFLocalFileWithPropAzure.h"
#include "DZRemoteFile/DZRFLocalFileWithPropS3.h"
#include "LocalStoreFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A namespace of its own: the file shares a unity batch with the other local-disk tests.
namespace local_file_tier_races {

using dzrf_test::FilesBelow;
using dzrf_test::kNativeWrite;
using dzrf_test::kRead;
using dzrf_test::kWrite;
using dzrf_test::LetterPattern;
using dzrf_test::Present;

namespace fs = std::filesystem;

// Pieces of 1 KiB: 3000 bytes are three.
constexpr long long kPieceKB = 1;

// How the non-recursive delete's listing of a folder turns out.
enum class Listing {
    AsStored,
    Empty,  // as if the folder's files came after it
    Fails,  // as if an entry could not be read
};

struct ListingControl {
    Listing m_eListing = Listing::AsStored;
};

// The store as its class has it, with its listing turned out as the test says.
template <class Store>
class ListingStore : public Store, public ListingControl {
public:
    ListingStore(int type, const std::string& base) : Store(type, base + "//acct", "pw", "R", 1, 1) {}

    using Store::GetRemoteFileList;
    bool GetRemoteFileList(const std::string& prefix, std::vector<DZRFInfo>& infos, std::vector<std::string>& folders,
                           bool recursive, bool flag) override
    {
        if (m_eListing == Listing::Empty)
            return true;
        if (m_eListing == Listing::Fails) {
            this->SetErrorCode(1005, "GetRemoteFileList() could not read an entry of " + prefix);
            return false;
        }
        return Store::GetRemoteFileList(prefix, infos, folders, recursive, flag);
    }
};

struct StoreKind {
    const char* name;
    int type;              // of the factory: the plain store, or an S3 or Azure account on a starred path
    bool emulated;         // keeps side files
    const char* archived;  // a side file's text that archives its object
    DZBaseRemoteFile* (*listingStore)(const std::string& base);
};

void PrintTo(const StoreKind& kind, std::ostream* os)
{
    *os << kind.name;
}

const StoreKind kPlain{"Plain", 63, false, "",
                       [](const std::string& base) -> DZBaseRemoteFile* {
                           return new ListingStore<DZRFLocalFile>(63, base);
                       }};
const StoreKind kS3{"S3", 25, true, "storage-class=GLACIER\n", [](const std::string& base) -> DZBaseRemoteFile* {
                        return new ListingStore<DZRFLocalFileWithPropS3>(64, base);
                    }};
const StoreKind kAzure{"Azure", 3, true, "access-tier=Archive\n", [](const std::string& base) -> DZBaseRemoteFile* {
                           return new ListingStore<DZRFLocalFileWithPropAzure>(65, base);
                       }};

std::string KindName(const ::testing::TestParamInfo<StoreKind>& info)
{
    return info.param.name;
}

class TierRaces : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        fs::create_directories(m_oDir.file("store"));
        fs::create_directories(m_oDir.file("work"));
    }

    // A store as the factory makes it for the kind, its root folder "R" made.
    std::unique_ptr<DZBaseRemoteFile> Open()
    {
        const std::string server = (GetParam().emulated ? "*" : "") + m_oDir.file("store");
        std::unique_ptr<DZBaseRemoteFile> store(
            DZBaseRemoteFile::GetRemoteFileInstance(GetParam().type, server + "//acct", "pw", "R", 1, 2));
        if (!store) {
            ADD_FAILURE() << "no store";
            return store;
        }
        EXPECT_EQ(dynamic_cast<DZRFBaseLocalFileWithProp*>(store.get()) != nullptr, GetParam().emulated);
        store->SetUserWriteFolder(m_oDir.file("work"));
        EXPECT_TRUE(store->CreateRootFolder("R")) << store->GetLastErrorText();
        return store;
    }

    static bool Write(DZBaseRemoteFile& store, const std::string& path, const std::string& data, bool native)
    {
        if (!store.OpenFile(path, native ? kNativeWrite : kWrite, kPieceKB))
            return false;
        const bool written = store.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size()));
        return store.CloseFile() && written;
    }
    static void MustWrite(DZBaseRemoteFile& store, const std::string& path, const std::string& data, bool native)
    {
        ASSERT_TRUE(Write(store, path, data, native)) << path << ": " << store.GetLastErrorText();
    }

    // The file's bytes, or the code of the failed open or read.
    static std::string ReadBack(DZBaseRemoteFile& store, const std::string& path)
    {
        if (!store.OpenFile(path, kRead, 0))
            return "error " + std::to_string(store.GetLastErrorCode());
        std::string whole;
        std::vector<char> buffer(5000);
        long long got = 0;
        bool read = true;
        while ((read = store.ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got)) && got > 0)
            whole.append(buffer.data(), static_cast<size_t>(got));
        const uint64_t code = store.GetLastErrorCode();
        store.CloseFile();
        return read ? whole : "error " + std::to_string(code);
    }

    std::string Disk(const std::string& name) const { return m_oDir.file("store/R/" + name); }

    // Every call that takes a user's name, on the file name `name`, a folder name `folder` of the
    // same kind and, with below, names below that folder: each fails with 976 and a text that
    // holds `reason`, and nothing on disk changes.
    void ExpectEveryCallRefuses(DZBaseRemoteFile& store, const std::string& name, const std::string& folder,
                                bool below, const std::string& reason);

    dzrf_test::ScopedConfigStore m_oConfig{""};
    // A wait for a restore never takes real time.
    dzrf_test::FakeClock m_oClock;
    dzrf_test::TempDir m_oDir;
};

// Another writer adds and removes its own file in the folder, through the store and straight on
// disk, while the folder's delete that was asked not to recurse runs again and again: the user's
// two files keep the folder, every time.
TEST_P(TierRaces, ANonRecursiveDeleteBesideAnotherWriterKeepsTheFolder)
{
    auto store = Open();
    auto writer = Open();
    ASSERT_TRUE(store && writer);
    // Native files: the folder of a file's pieces would keep the folder whatever its listing.
    MustWrite(*store, "R/F/keep1", "the first file", true);
    MustWrite(*store, "R/F/keep2", "the second file", true);

    // Sixteen names in turn: a folder is read in an order of its own, and only a file read before
    // the user's files could leave a failed listing with nothing in it.
    std::atomic<bool> done{false};
    std::thread writing([&] {
        for (int name = 0; !done; name = (name + 1) % 16) {
            const std::string other = "other" + std::to_string(name);
            Write(*writer, "R/F/" + other, "comes and goes", true);
            writer->RemoveFile("R/F/" + other);
            const std::string path = Disk("F/" + other);
            for (int i = 0; i < 50; ++i) {
                ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
                ::unlink(path.c_str());
            }
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; round < 200 && std::chrono::steady_clock::now() < end; ++round) {
        const bool deleted = store->DeleteFolder("R/F", false);
        const uint64_t code = store->GetLastErrorCode();
        const std::string text = store->GetLastErrorText();
        const bool kept = Present(Disk("F/keep1")) && Present(Disk("F/keep2"));
        if (deleted || code != 44046 || !kept) {
            ADD_FAILURE() << "round " << round << ": deleted " << deleted << ", files kept " << kept << ", " << code
                          << " " << text;
            break;
        }
    }
    done = true;
    writing.join();
    EXPECT_EQ(ReadBack(*store, "R/F/keep1"), "the first file");
    EXPECT_EQ(ReadBack(*store, "R/F/keep2"), "the second file");
}

// Each folder of the chain is reached from its parent's descriptor: a native file and a file in
// pieces below it are written, listed, read and removed as anywhere else, and a delete that was
// asked not to recurse leaves a folder that holds them.
TEST_P(TierRaces, AFolderDeeperThanAPathMayBe)
{
    auto store = Open();
    ASSERT_TRUE(store);
    fs::create_directories(Disk("d"));
    const std::string segment(200, 'c');
    ASSERT_TRUE(dzrf_test::MakeFolderChain(Disk("d"), segment, 30, "planted"));
    std::string deep = "R/d";
    for (int depth = 0; depth < 30; ++depth)
        deep += "/" + segment;
    ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));

    const std::string pieces = LetterPattern(3000);
    MustWrite(*store, deep + "/native", "one object", true);
    MustWrite(*store, deep + "/pieces", pieces, false);
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(store->GetLogicalFileList(deep, objects, folders, false, 0)) << store->GetLastErrorText();
    std::set<std::string> listed;
    for (const DZRFInfo& object : objects)
        listed.insert(object.m_sName);
    EXPECT_EQ(listed, (std::set<std::string>{deep + "/native", deep + "/pieces", deep + "/planted"}));
    EXPECT_EQ(ReadBack(*store, deep + "/native"), "one object");
    EXPECT_TRUE(ReadBack(*store, deep + "/pieces") == pieces);
    DZRFInfo info;
    EXPECT_TRUE(store->GetFileInfo(deep + "/pieces", info)) << store->GetLastErrorText();
    EXPECT_EQ(info.m_llSize, 3000);

    EXPECT_FALSE(store->DeleteFolder(deep, false));
    EXPECT_EQ(store->GetLastErrorCode(), 44046u) << store->GetLastErrorText();
    EXPECT_EQ(ReadBack(*store, deep + "/native"), "one object");

    for (const char* name : {"/native", "/pieces", "/planted"})
        EXPECT_TRUE(store->RemoveFile(deep + name)) << name << ": " << store->GetLastErrorText();
    EXPECT_TRUE(store->DeleteFolder(deep, false)) << store->GetLastErrorText();
    int status = 0;
    ASSERT_TRUE(store->GetFolderStatus(deep, status)) << store->GetLastErrorText();
    EXPECT_EQ(status, 2);

    MustWrite(*store, deep.substr(0, deep.size() - segment.size()) + "again", pieces, false);
    EXPECT_TRUE(store->DeleteFolder("R/d", true)) << store->GetLastErrorText();
    EXPECT_FALSE(Present(Disk("d")));
}

// What a folder holds besides what its listing shows, and what its delete that was asked not to
// recurse does with it: the store's own leftovers go with the folder, anything else keeps it.
TEST_P(TierRaces, ANonRecursiveDeleteRemovesAnEmptyFolderOnly)
{
    struct Case {
        const char* what;
        bool emulatedOnly;
        Listing listing;
        std::vector<std::string> planted;  // in the folder, on disk
        uint64_t code;                     // 0: the folder goes
    } cases[] = {
        {"a work file of a write that died", false, Listing::AsStored, {".DZRF_new_1a_2b.FOLDER"}, 0},
        {"a side file whose object is gone", true, Listing::AsStored, {"gone._prop_"}, 0},
        {"a file that came after the listing", false, Listing::Empty, {"late"}, 44046},
        {"a folder that came after the listing", false, Listing::Empty, {"sub/x"}, 44046},
        {"a file with its side file that came after the listing", true, Listing::Empty, {"late", "late._prop_"},
         44046},
        {"a listing that failed for an entry", false, Listing::Fails, {"kept"}, 1005},
    };
    for (const Case& c : cases) {
        if (c.emulatedOnly && !GetParam().emulated)
            continue;
        SCOPED_TRACE(c.what);
        std::unique_ptr<DZBaseRemoteFile> store(GetParam().listingStore(m_oDir.file("store")));
        ASSERT_TRUE(store->Init()) << store->GetLastErrorText();
        ASSERT_TRUE(store->CreateRootFolder("R")) << store->GetLastErrorText();
        ASSERT_TRUE(store->CreateFolder("R/F")) << store->GetLastErrorText();
        for (const std::string& name : c.planted) {
            fs::create_directories(fs::path(Disk("F/" + name)).parent_path());
            dzrf_test::WriteWholeFile(Disk("F/" + name), "planted");
        }
        dynamic_cast<ListingControl&>(*store).m_eListing = c.listing;

        const bool deleted = store->DeleteFolder("R/F", false);
        if (c.code == 0) {
            EXPECT_TRUE(deleted) << store->GetLastErrorText();
            EXPECT_FALSE(Present(Disk("F")));
        } else {
            EXPECT_FALSE(deleted);
            EXPECT_EQ(store->GetLastErrorCode(), c.code) << store->GetLastErrorText();
            if (c.code == 44046) {
                EXPECT_NE(store->GetLastErrorText().find("folder R/F "), std::string::npos)
                    << store->GetLastErrorText();
            }
            for (const std::string& name : c.planted)
                EXPECT_TRUE(Present(Disk("F/" + name))) << name;
        }
        fs::remove_all(Disk("F"));
    }
}

INSTANTIATE_TEST_SUITE_P(Local, TierRaces, ::testing::Values(kPlain, kS3, kAzure), KindName);

void TierRaces::ExpectEveryCallRefuses(DZBaseRemoteFile& store, const std::string& name, const std::string& folder,
                                       bool below, const std::string& reason)
{
    const std::string stored = Disk("");
    MustWrite(store, "R/b", "source bytes", true);
    fs::create_directories(m_oDir.file("local"));
    const std::string local = m_oDir.file("local/file");
    dzrf_test::WriteWholeFile(local, "storage-class=STANDARD\naccess-tier=Hot\n");
    const auto before = FilesBelow(stored);

    DZRFInfo info;
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    int status = 0;
    long long started = 0;
    long long inProgress = 0;
    long long restored = 0;
    const struct {
        const char* what;
        bool below;  // on a name below the folder
        std::function<bool()> call;
    } calls[] = {
        {"native write", false, [&] { return Write(store, name, "storage-class=STANDARD\n", true); }},
        {"write in pieces", false, [&] { return Write(store, name, LetterPattern(3000), false); }},
        {"write into the folder", true, [&] { return Write(store, folder + "/f", "x", true); }},
        {"upload", false, [&] { return store.UploadFile(local, name, kNativeWrite, 0); }},
        {"read", false, [&] { return store.OpenFile(name, kRead, 0); }},
        {"information", false, [&] { return store.GetFileInfo(name, info); }},
        {"native information", false, [&] { return store.GetNativeFileInfo(name, info); }},
        {"information set", false, [&] { return store.SetFileInfo(name, info); }},
        {"removal", false, [&] { return store.RemoveFile(name); }},
        {"stored object removal", false, [&] { return store.DeleteCloudFile(name); }},
        {"copy from", false, [&] { return store.RemoteCopyFile(name, "R/copy", false); }},
        {"copy onto", false, [&] { return store.RemoteCopyFile("R/b", name, false); }},
        {"stored object copy from", false, [&] { return store.RemoteCopyCloudFile(name, "R/copy"); }},
        {"stored object copy onto", false, [&] { return store.RemoteCopyCloudFile("R/b", name); }},
        {"range copy from", false, [&] { return store.RemoteCopyFileByRange(name, "R/copy", 0, 3); }},
        {"folder creation", false, [&] { return store.CreateFolder(folder); }},
        {"folder status", false, [&] { return store.GetFolderStatus(name, status); }},
        {"folder removal", false, [&] { return store.DeleteFolder(name, false); }},
        {"folder removal with contents", false, [&] { return store.DeleteFolder(name, true); }},
        {"listing", false, [&] { return store.GetFileList(name, objects, folders, true, 0); }},
        {"listing below the folder", true, [&] { return store.GetFileList(folder + "/y", objects, folders, true, 0); }},
        {"restore", false, [&] { return store.RestoreFile(name, 1, 1, started, inProgress, restored); }},
    };
    for (const auto& call : calls) {
        if (call.below && !below)
            continue;
        SCOPED_TRACE(call.what);
        EXPECT_FALSE(call.call());
        EXPECT_EQ(store.GetLastErrorCode(), 976u) << store.GetLastErrorText();
        EXPECT_NE(store.GetLastErrorText().find(reason), std::string::npos) << store.GetLastErrorText();
        store.CloseFile();
    }
    EXPECT_EQ(FilesBelow(stored), before);
}

// On the emulations, a name with a segment that ends in "._prop_" is the place of a side file: no
// call takes it, and nothing on disk changes. A name that holds "._prop_" elsewhere is a name.
class SideFileNames : public TierRaces {};

TEST_P(SideFileNames, AreRefusedByEveryCall)
{
    auto store = Open();
    ASSERT_TRUE(store);
    MustWrite(*store, "R/a", "archived bytes", true);
    dzrf_test::WriteWholeFile(Disk("a._prop_"), GetParam().archived);
    ExpectEveryCallRefuses(*store, "R/a._prop_", "R/x._prop_", true,
                           "._prop_\" is the place of the file that holds the properties");
    EXPECT_EQ(ReadBack(*store, "R/a"), "error 44317") << "its side file is as it was";
}

TEST_P(SideFileNames, HoldingTheSuffixElsewhereIsAName)
{
    auto store = Open();
    ASSERT_TRUE(store);
    const std::string pieces = LetterPattern(3000);
    MustWrite(*store, "R/a._prop_.txt", "native", true);
    MustWrite(*store, "R/p._prop_x/f", pieces, false);
    // What an older writer left in a folder named as a side file is no name of a file here.
    fs::create_directories(Disk("old._prop_"));
    dzrf_test::WriteWholeFile(Disk("old._prop_/f"), "left");

    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(store->GetLogicalFileList("R", objects, folders, true, 0)) << store->GetLastErrorText();
    std::set<std::string> listed(folders.begin(), folders.end());
    for (const DZRFInfo& object : objects)
        listed.insert(object.m_sName);
    EXPECT_EQ(listed, (std::set<std::string>{"R/a._prop_.txt", "R/p._prop_x", "R/p._prop_x/f"}));
    EXPECT_EQ(ReadBack(*store, "R/a._prop_.txt"), "native");
    EXPECT_TRUE(ReadBack(*store, "R/p._prop_x/f") == pieces);
    EXPECT_TRUE(store->RemoveFile("R/a._prop_.txt")) << store->GetLastErrorText();
    EXPECT_TRUE(store->DeleteFolder("R/p._prop_x", true)) << store->GetLastErrorText();
    EXPECT_FALSE(Present(Disk("a._prop_.txt")));
    EXPECT_FALSE(Present(Disk("p._prop_x")));
}

INSTANTIATE_TEST_SUITE_P(Emulated, SideFileNames, ::testing::Values(kS3, kAzure), KindName);

// The plain store keeps no side files: such a name is a name there.
TEST(PlainSideFileNames, AreNames)
{
    dzrf_test::TempDir dir;
    std::unique_ptr<DZBaseRemoteFile> store(
        DZBaseRemoteFile::GetRemoteFileInstance(63, dir.path() + "//acct", "pw", "R", 1, 1));
    ASSERT_TRUE(store);
    store->SetUserWriteFolder(dir.path());
    ASSERT_TRUE(store->CreateRootFolder("R")) << store->GetLastErrorText();
    ASSERT_TRUE(store->OpenFile("R/a._prop_", kNativeWrite, 0)) << store->GetLastErrorText();
    std::string data = "plain bytes";
    ASSERT_TRUE(store->WriteFile(data.data(), static_cast<long long>(data.size())));
    ASSERT_TRUE(store->CloseFile()) << store->GetLastErrorText();
    EXPECT_EQ(dzrf_test::ReadWholeFile(dir.file("R/a._prop_")), data);
    EXPECT_TRUE(store->RemoveFile("R/a._prop_")) << store->GetLastErrorText();
}

// A local store builds a file that replaces another under a work name beside it, and takes a
// regular file of that name for a leftover of its own (listings leave it out, a folder's delete
// removes it): no call takes such a name as a user's, whether the store keeps files in pieces or
// each as one object, and the leftover stays as it was.
class WorkFileNames : public TierRaces {};

TEST_P(WorkFileNames, AreRefusedByEveryCall)
{
    for (const int32_t nativeOnly : {0, 1}) {
        SCOPED_TRACE(nativeOnly ? "every file one object" : "files in pieces");
        dzrf_test::ScopedSetting<int32_t> setting(DZBaseRemoteFile::m_giNativeFileOnly, nativeOnly);
        auto store = Open();
        ASSERT_TRUE(store);
        MustWrite(*store, "R/F/kept", "a user's file", true);
        dzrf_test::WriteWholeFile(Disk("F/.DZRF_new_1a_2b.FOLDER"), "left by a write that died");
        ExpectEveryCallRefuses(*store, "R/F/.DZRF_new_1a_2b.FOLDER", "R/.DZRF_new_3_4.FOLDER", false,
                               ": a name of the form \".DZRF_new_<process>_<number>.FOLDER\" is the store's own "
                               "name for the work file of a write");
        fs::remove_all(Disk(""));
    }
}

// Only a regular file is ever taken for a work file: the folder of the pieces of a user's file
// ".DZRF_new_1a_2b" has a work file's form and is that file's, and where every file is one object
// a user's folder of that form is a folder like any other.
TEST_P(WorkFileNames, AFolderOfTheirFormIsAFolder)
{
    const std::string pieces = LetterPattern(3000);
    {
        auto store = Open();
        ASSERT_TRUE(store);
        MustWrite(*store, "R/w/.DZRF_new_1a_2b", pieces, false);
        ASSERT_TRUE(Present(Disk("w/.DZRF_new_1a_2b.FOLDER/0")));
        std::vector<DZRFInfo> objects;
        std::vector<std::string> folders;
        ASSERT_TRUE(store->GetFileList("R/w", objects, folders, true, 0)) << store->GetLastErrorText();
        EXPECT_EQ(objects.size(), 4u) << "three pieces and the size record";
        EXPECT_EQ(folders, std::vector<std::string>{"R/w/.DZRF_new_1a_2b.FOLDER"});
        EXPECT_TRUE(ReadBack(*store, "R/w/.DZRF_new_1a_2b") == pieces);
        EXPECT_TRUE(store->RemoveFile("R/w/.DZRF_new_1a_2b")) << store->GetLastErrorText();
        EXPECT_TRUE(store->DeleteFolder("R/w", false)) << store->GetLastErrorText();
    }
    dzrf_test::ScopedSetting<int32_t> setting(DZBaseRemoteFile::m_giNativeFileOnly, 1);
    auto store = Open();
    ASSERT_TRUE(store);
    MustWrite(*store, "R/d/.DZRF_new_3_4.FOLDER/f", "in a folder of a work file's form", true);
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(store->GetFileList("R/d", objects, folders, true, 0)) << store->GetLastErrorText();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].m_sName, "R/d/.DZRF_new_3_4.FOLDER/f");
    EXPECT_EQ(folders, std::vector<std::string>{"R/d/.DZRF_new_3_4.FOLDER"});
    EXPECT_EQ(ReadBack(*store, "R/d/.DZRF_new_3_4.FOLDER/f"), "in a folder of a work file's form");
    EXPECT_FALSE(store->DeleteFolder("R/d", false)) << "the folder holds a folder";
    EXPECT_EQ(store->GetLastErrorCode(), 44046u) << store->GetLastErrorText();
    EXPECT_TRUE(Present(Disk("d/.DZRF_new_3_4.FOLDER/f")));
    EXPECT_TRUE(store->RemoveFile("R/d/.DZRF_new_3_4.FOLDER/f")) << store->GetLastErrorText();
    EXPECT_TRUE(store->DeleteFolder("R/d", true)) << store->GetLastErrorText();
    EXPECT_FALSE(Present(Disk("d")));
}

INSTANTIATE_TEST_SUITE_P(Local, WorkFileNames, ::testing::Values(kPlain, kS3, kAzure), KindName);

}  // namespace local_file_tier_races
