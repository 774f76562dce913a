// Shared read objects against the in-memory store: the release at the last close when every open
// asked for it, the count of shared objects that may cache in memory, the dump of an idle object's
// memory to local files (and one that fails), how much of a request a shared object serves, and
// that an object is handed to a new open only while its file is the one it was opened from.

#include "EngineFixture.h"

#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using dzrf_test::EngineTest;
using dzrf_test::InMemoryBackend;
using dzrf_test::InMemoryFactory;
using dzrf_test::InMemoryMultipart;
using dzrf_test::InMemoryStore;
using dzrf_test::kDirect;
using dzrf_test::kNative;
using dzrf_test::kPersistentCache;
using dzrf_test::kRead;
using dzrf_test::kShare;
using dzrf_test::kWrite;

constexpr int kNoDelayClose = 0x40000;
constexpr long long kPiece = 4096;

// The engine state of any object, the shared ones made by the engine included.
struct Peek : DZBaseRemoteFile {
    static std::map<int, SafeGuardedBuffer*>& Buffers(DZBaseRemoteFile& file)
    {
        return file.*(&Peek::m_CacheBufferMap);
    }
    static std::map<int, DZMyFile*>& Files(DZBaseRemoteFile& file) { return file.*(&Peek::m_CacheFileMap); }
    static const std::string& Name(DZBaseRemoteFile& file) { return file.*(&Peek::m_sFileName); }
    static DZBaseRemoteFile*& Shared(DZBaseRemoteFile& file) { return file.*(&Peek::m_pSharedFile); }
    static int64_t& Position(DZBaseRemoteFile& file) { return file.*(&Peek::m_llFilePosition); }
    static int& SharedDataMaxSizeKB(DZBaseRemoteFile& file) { return file.*(&Peek::m_iSharedDataMaxSizeKB); }
};

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_bHad = true;
            m_old = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (m_bHad)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_bHad = false;
};

class SharedReadObjects : public EngineTest {
protected:
    void SetUp() override { std::filesystem::create_directories(m_slotFolder); }
    void TearDown() override
    {
        CleanupSharedFilesMap::Cleanup();
        EXPECT_EQ(SharedCount(), 0u);
        EngineTest::TearDown();
    }

    static size_t SharedCount()
    {
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_gCriticalSectionSharedFiles);
        return DZBaseRemoteFile::m_gSharedFilesMap.size();
    }

    // The shared object of the file of that name (nullptr: none).
    static DZBaseRemoteFile* SharedFor(const std::string& name)
    {
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_gCriticalSectionSharedFiles);
        for (const auto& entry : DZBaseRemoteFile::m_gSharedFilesMap)
            if (Peek::Name(*entry.second) == name)
                return entry.second;
        return nullptr;
    }

    // Writes data through the engine as a file of 4 KiB sub-objects (or one native object) on the
    // given store.
    std::string Store(const std::shared_ptr<InMemoryStore>& store, const std::string& name, size_t size,
                      unsigned seed = 3, bool native = false)
    {
        const std::string data = Pattern(size, seed);
        InMemoryBackend writer(1, "bucket", 2, store);
        writer.SetUserWriteFolder(m_oWork.path());
        writer.SetMultipart(InMemoryMultipart::Supported);
        EXPECT_TRUE(writer.OpenFile("bucket/" + name, kWrite | (native ? kNative : 0), 4));
        EXPECT_TRUE(WriteAll(writer, data, 5000));
        EXPECT_TRUE(writer.CloseFile()) << writer.GetLastErrorString();
        return data;
    }

    std::unique_ptr<InMemoryBackend> Reader(bool memory = true)
    {
        auto reader = std::make_unique<InMemoryBackend>(1, "bucket", 2, m_store);
        reader->SetUserWriteFolder(m_oWork.path());
        reader->SetUseTempFile(!memory);
        reader->SetNumOfReadAheadThreads(0);
        return reader;
    }

    static std::string ReadAll(DZBaseRemoteFile& file, long long size)
    {
        std::string data(static_cast<size_t>(size), '\0');
        long long got = 0;
        EXPECT_TRUE(file.ReadFile(data.data(), size, got)) << file.GetLastErrorString();
        data.resize(static_cast<size_t>(std::max(got, 0LL)));
        return data;
    }

    // Cached slots of a shared object as "M" (memory) or "F" (local files) for each slot.
    static std::string SlotKinds(DZBaseRemoteFile& shared)
    {
        return std::string(Peek::Buffers(shared).size(), 'M') + std::string(Peek::Files(shared).size(), 'F');
    }

    std::shared_ptr<InMemoryStore> m_store = std::make_shared<InMemoryStore>();
    // The shared objects the engine makes live on the test's store and keep their local files in
    // the slot folder.
    std::string m_slotFolder = m_oWork.path() + "/slots";
    InMemoryFactory m_factory{m_store, [this](InMemoryBackend& made) { made.SetUserWriteFolder(m_slotFolder); }};
    dzrf_test::ScopedSetting<int32_t> m_expire{DZBaseRemoteFile::m_giCloudCacheExpireTime, 300};
    dzrf_test::ScopedSetting<int32_t> m_toFile{DZBaseRemoteFile::m_giCloudCacheToFileTime, 60};
    dzrf_test::ScopedSetting<int32_t> m_inMemory{DZBaseRemoteFile::m_giSharedFilesInMemoryCount, 0};
};

size_t FilesIn(const std::string& folder)
{
    size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

TEST_F(SharedReadObjects, TheLastCloseReleasesAtOnceOnlyWhenEveryOpenAskedForIt)
{
    const std::string data = Store(m_store, "f.bin", 3 * kPiece - 100);
    struct Case {
        const char* label;
        std::vector<bool> noDelay;  // per open, in order: the open asks for release at the last close
        bool releasedAtOnce;
    };
    const Case cases[] = {
        {"a single open asking", {true}, true},
        {"every open asking", {true, true, true}, true},
        {"the first open not asking", {false, true}, false},
        {"a later open not asking", {true, false, true}, false},
        {"no open asking", {false, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::unique_ptr<InMemoryBackend>> readers;
        for (bool noDelay : c.noDelay) {
            readers.push_back(Reader());
            ASSERT_TRUE(readers.back()->OpenFile("bucket/f.bin", kRead | kShare | (noDelay ? kNoDelayClose : 0), 0))
                << readers.back()->GetLastErrorString();
            EXPECT_TRUE(ReadAll(*readers.back(), static_cast<long long>(data.size())) == data);
        }
        ASSERT_EQ(SharedCount(), 1u);
        DZBaseRemoteFile* shared = SharedFor("f.bin");
        ASSERT_NE(shared, nullptr);
        EXPECT_FALSE(Peek::Buffers(*shared).empty()) << "the shared object holds cached data";

        for (size_t i = 0; i + 1 < readers.size(); ++i) {
            EXPECT_TRUE(readers[i]->CloseFile());
            EXPECT_EQ(SharedCount(), 1u) << "still in use";
        }
        EXPECT_TRUE(readers.back()->CloseFile());
        EXPECT_EQ(SharedCount(), c.releasedAtOnce ? 0u : 1u);
        CleanupSharedFilesMap::Cleanup();
    }
}

TEST_F(SharedReadObjects, OnlyTheFirstObjectsUpToTheInMemoryCountCacheInMemory)
{
    std::vector<std::string> data;
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        data.push_back(Store(m_store, name, 2 * kPiece + 10, static_cast<unsigned>(data.size() + 1)));
    struct Case {
        const char* label;
        int inMemoryCount;  // "nCloudSharedFilesInMemoryCount"
        bool readerMemory;  // the opening object asks for memory buffers
        std::vector<std::string> kinds;  // slots of each shared object, made in order
    };
    const Case cases[] = {
        {"no limit", 0, true, {"MMM", "MMM", "MMM"}},
        {"negative: no limit", -1, true, {"MMM", "MMM", "MMM"}},
        {"two in memory", 2, true, {"MMM", "MMM", "FFF"}},
        {"one in memory", 1, true, {"MMM", "FFF", "FFF"}},
        {"the reader asks for local files", 0, false, {"FFF", "FFF", "FFF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DZBaseRemoteFile::m_giSharedFilesInMemoryCount = c.inMemoryCount;
        const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
        for (size_t i = 0; i < names.size(); ++i) {
            // Each object is left waiting in the map after its reader closed; it still counts.
            auto reader = Reader(c.readerMemory);
            ASSERT_TRUE(reader->OpenFile("bucket/" + names[i], kRead | kShare, 0)) << reader->GetLastErrorString();
            EXPECT_TRUE(ReadAll(*reader, static_cast<long long>(data[i].size())) == data[i]);
            EXPECT_TRUE(reader->CloseFile());
            EXPECT_EQ(SharedCount(), i + 1);
        }
        for (size_t i = 0; i < names.size(); ++i) {
            DZBaseRemoteFile* shared = SharedFor(names[i]);
            ASSERT_NE(shared, nullptr);
            EXPECT_EQ(SlotKinds(*shared), c.kinds[i]) << names[i];
        }
        CleanupSharedFilesMap::Cleanup();
        EXPECT_EQ(FilesIn(m_slotFolder), 0u) << "the local slot files go with their objects";
    }
}

TEST_F(SharedReadObjects, AnIdleObjectsMemoryMovesToLocalFilesAndAFailedDumpOnlyDropsTheCache)
{
    const std::string data = Store(m_store, "d.bin", 3 * kPiece - 300);
    for (bool dumpFails : {false, true}) {
        SCOPED_TRACE(dumpFails ? "the local files cannot be made" : "the dump succeeds");
        std::filesystem::remove_all(m_slotFolder);
        std::filesystem::create_directories(m_slotFolder);
        auto reader = Reader();
        ASSERT_TRUE(reader->OpenFile("bucket/d.bin", kRead | kShare, 0)) << reader->GetLastErrorString();
        EXPECT_TRUE(ReadAll(*reader, static_cast<long long>(data.size())) == data);
        EXPECT_TRUE(reader->CloseFile());
        DZBaseRemoteFile* shared = SharedFor("d.bin");
        ASSERT_NE(shared, nullptr);
        ASSERT_EQ(SlotKinds(*shared), "MMM");
        if (dumpFails) {
            // A plain file where the folder was: no local file can be created in it.
            std::filesystem::remove_all(m_slotFolder);
            dzrf_test::WriteWholeFile(m_slotFolder, "not a folder");
        }

        // The worker dumps the waiting object once it has waited longer than the dump time. Other
        // background threads sleep too: the worker's pass is awaited by what it does.
        m_oClock.advanceSeconds(61);
        const auto slotKinds = [&] {
            DzCriticalSectionLock lock(DZBaseRemoteFile::m_gCriticalSectionSharedFiles);
            return SlotKinds(*shared);
        };
        for (int pass = 0; pass < 100 && slotKinds() == "MMM"; ++pass)
            ASSERT_TRUE(m_oClock.waitForBackgroundSleeps(m_oClock.backgroundSleeps() + 1));
        ASSERT_EQ(SharedFor("d.bin"), shared) << "dumped, not released";
        EXPECT_EQ(slotKinds(), dumpFails ? "" : "FFF");
        if (dumpFails) {
            EXPECT_TRUE(std::filesystem::is_regular_file(m_slotFolder)) << "nothing was left behind";
            std::filesystem::remove(m_slotFolder);
            std::filesystem::create_directories(m_slotFolder);
        } else {
            EXPECT_EQ(FilesIn(m_slotFolder), 3u);
        }

        // The object is reused; what was dropped is read from the store again, the rest is not.
        m_store->ClearCalls();
        ASSERT_TRUE(reader->OpenFile("bucket/d.bin", kRead | kShare, 0)) << reader->GetLastErrorString();
        EXPECT_EQ(SharedFor("d.bin"), shared);
        EXPECT_TRUE(ReadAll(*reader, static_cast<long long>(data.size())) == data);
        EXPECT_EQ(m_store->CountCalls("ReadRemoteFile d.bin.FOLDER/"), dumpFails ? 3u : 0u);
        EXPECT_TRUE(reader->CloseFile());
        EXPECT_EQ(SharedCount(), 1u) << "it holds cached data again and waits";

        CleanupSharedFilesMap::Cleanup();
        EXPECT_EQ(FilesIn(m_slotFolder), 0u);
    }
}

// The bytes of the sub-objects that the shared object served come from its store, the others
// from the file's own store, which holds other bytes under the same names.
TEST_F(SharedReadObjects, ASharedObjectServesUpToThreeSubObjectsUnlessTheLastIsCachedOrSpaceAllows)
{
    const long long size = 6 * kPiece;
    auto sharedStore = std::make_shared<InMemoryStore>();
    const std::string sharedData = Store(sharedStore, "s.bin", size, 11);
    const std::string ownData = Store(m_store, "s.bin", size, 12);
    ASSERT_NE(sharedData, ownData);

    // The temporary folder is a missing one (no free-space figure) or the test's folder, whose
    // free space decides as the engine sees it.
    const std::string missingTemp = m_oWork.path() + "/no-such-folder";
    std::error_code error;
    const auto space = std::filesystem::space(m_oWork.path(), error);
    const bool roomy = !error && space.free > 4294967295ULL;

    struct Case {
        const char* label;
        bool tempMissing;     // the temporary folder cannot be asked for its free space
        int maxKB;            // the shared object's data limit (0: none)
        long long cached;     // a sub-object the shared object cached beforehand (-1: none)
        bool direct;          // read-ahead control 2
        long long position;
        long long length;
        long long sharedUpTo; // the shared object serves [position, sharedUpTo)
    };
    const Case cases[] = {
        {"within three sub-objects", true, 0, -1, false, 100, 3 * kPiece - 100, 3 * kPiece},
        {"no free-space figure: three sub-objects", true, 0, -1, false, 100, 5 * kPiece, 3 * kPiece},
        {"the last sub-object cached", true, 0, 4, false, 100, 5 * kPiece - 200, 5 * kPiece - 100},
        {"a cached sub-object that is not the last", true, 0, 4, false, 100, 5 * kPiece, 3 * kPiece},
        {"the temporary folder's free space", false, 0, -1, false, 100, 5 * kPiece,
         roomy ? 5 * kPiece + 100 : 3 * kPiece},
        {"starting past three sub-objects", true, 0, -1, false, 3 * kPiece + 5, kPiece, 3 * kPiece + 5},
        {"a data limit of two sub-objects", false, 8, 4, false, 100, 5 * kPiece - 200, 2 * kPiece},
        {"a data limit below one sub-object", false, 2, -1, false, 0, kPiece, 0},
        {"direct control, sub-object 1 not cached", true, 0, -1, true, kPiece + 7, 100, kPiece + 7},
        {"direct control, sub-object 1 cached", true, 0, 1, true, kPiece + 7, 100, kPiece + 107},
        {"direct control, sub-object 0", true, 0, -1, true, 7, 100, 107},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv temp("TMPDIR", c.tempMissing ? missingTemp.c_str() : m_oWork.path().c_str());
        InMemoryBackend shared(1, "bucket", 2, sharedStore);
        shared.SetUserWriteFolder(m_oWork.path());
        shared.SetNumOfReadAheadThreads(0);
        ASSERT_TRUE(shared.OpenFile("bucket/s.bin", kRead | kPersistentCache, 0)) << shared.GetLastErrorString();
        if (c.cached >= 0) {
            std::string piece(10, '\0');
            long long got = 0;
            ASSERT_TRUE(shared.SetFilePosition(c.cached * kPiece));
            ASSERT_TRUE(shared.ReadFile(piece.data(), 10, got));
        }
        Peek::SharedDataMaxSizeKB(shared) = c.maxKB;

        auto file = Reader();
        ASSERT_TRUE(file->OpenFile("bucket/s.bin", kRead | (c.direct ? kDirect : 0), 0)) << file->GetLastErrorString();
        Peek::Shared(*file) = &shared;
        ASSERT_TRUE(file->SetFilePosition(c.position));
        std::string buffer(static_cast<size_t>(c.length), '\0');
        long long got = 0;
        EXPECT_TRUE(file->ReadFile(buffer.data(), c.length, got)) << file->GetLastErrorString();
        EXPECT_EQ(got, std::min(c.length, size - c.position)) << "the count covers both parts";
        buffer.resize(static_cast<size_t>(std::max(got, 0LL)));
        const size_t split = static_cast<size_t>(std::max(c.sharedUpTo - c.position, 0LL));
        const std::string expected = sharedData.substr(static_cast<size_t>(c.position), split) +
                                     ownData.substr(static_cast<size_t>(c.position) + split, buffer.size() - split);
        EXPECT_TRUE(buffer == expected) << "first byte from the file's own store at "
                                        << std::mismatch(buffer.begin(), buffer.end(), expected.begin()).first -
                                               buffer.begin();
        EXPECT_EQ(Peek::Position(*file), c.position + got);
        Peek::Shared(*file) = nullptr;
        EXPECT_TRUE(file->CloseFile());
        EXPECT_TRUE(shared.CloseFile());
    }
}

// A file changed after a shared object was opened from it: by another object of this process
// (which also drops the object at once) or behind the process's back (only the check at the next
// open sees it). The next open, shared or direct, reads the file as it now is, or finds it gone.
TEST_F(SharedReadObjects, ANewOpenIsNotHandedAnObjectOfAChangedFile)
{
    enum Change { Rewrite, Remove, RewriteBehind, SameSizeBehind };
    struct Case {
        const char* label;
        Change change;
        bool native;
        int mode;  // the next open
    };
    const Case cases[] = {
        {"rewritten, shared open", Rewrite, false, kRead | kShare},
        {"rewritten, direct open", Rewrite, false, kRead | kDirect},
        {"rewritten native, shared open", Rewrite, true, kRead | kShare},
        {"removed, shared open", Remove, false, kRead | kShare},
        {"removed, direct open", Remove, false, kRead | kDirect},
        {"removed native, shared open", Remove, true, kRead | kShare},
        {"rewritten elsewhere, shared open", RewriteBehind, false, kRead | kShare},
        {"rewritten elsewhere, direct open", RewriteBehind, false, kRead | kDirect},
        {"native rewritten elsewhere in as many bytes", SameSizeBehind, true, kRead | kShare},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "changed" + std::to_string(++round) + ".bin";
        const std::string old = Store(m_store, name, 3 * kPiece - 100, 1, c.native);
        auto reader = Reader();
        ASSERT_TRUE(reader->OpenFile("bucket/" + name, kRead | kShare, 0)) << reader->GetLastErrorString();
        EXPECT_TRUE(ReadAll(*reader, static_cast<long long>(old.size())) == old);
        EXPECT_TRUE(reader->CloseFile());
        ASSERT_NE(SharedFor(name), nullptr) << "it waits, warm";

        std::string now;
        switch (c.change) {
        case Rewrite:
            now = Store(m_store, name, 1000, 2, c.native);
            break;
        case Remove: {
            // A native object goes as one object.
            auto remover = Reader();
            ASSERT_TRUE(c.native ? remover->DeleteCloudFile("bucket/" + name) : remover->RemoveFile("bucket/" + name))
                << remover->GetLastErrorString();
            break;
        }
        case RewriteBehind:
            now = Pattern(kPiece + 10, 4);
            m_store->Put(name + ".FOLDER/0", now.substr(0, kPiece));
            m_store->Put(name + ".FOLDER/1", now.substr(kPiece));
            m_store->Put(name + ".SIZE", RecordBytes("4096 2 " + std::to_string(now.size()) + " 0"));
            break;
        case SameSizeBehind:
            now = Pattern(old.size(), 5);
            m_store->Put(name, now);
            break;
        }
        if (c.change == Rewrite || c.change == Remove) {
            EXPECT_EQ(SharedFor(name), nullptr) << "the change in this process dropped the waiting object";
        }

        const bool opened = reader->OpenFile("bucket/" + name, c.mode, 0);
        if (c.change == Remove) {
            EXPECT_FALSE(opened);
            EXPECT_TRUE(reader->IsItemNotFound(reader->GetLastErrorCode())) << reader->GetLastErrorCode();
        } else {
            ASSERT_TRUE(opened) << reader->GetLastErrorString();
            EXPECT_EQ(reader->GetFileSize(), static_cast<long long>(now.size()));
            EXPECT_TRUE(ReadAll(*reader, static_cast<long long>(old.size())) == now);
            EXPECT_EQ(reader->GetLastErrorCode(), 0u);
        }
        EXPECT_TRUE(reader->CloseFile() || !opened);
        if ((c.mode & kShare) == 0) {
            EXPECT_EQ(SharedFor(name), nullptr) << "a direct open makes no shared object";
        }
        CleanupSharedFilesMap::Cleanup();
    }
}

// While the file stays as it was, the waiting object is handed out again and serves from its cache.
TEST_F(SharedReadObjects, AnUnchangedFileGetsTheWarmObject)
{
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "sub-objects");
        const std::string name = native ? "warm-native.bin" : "warm.bin";
        const std::string data = Store(m_store, name, 3 * kPiece - 100, 6, native);
        // A write, removal or copy of another name leaves the object alone.
        (void)Store(m_store, "other-" + name, 100, 7, native);
        auto reader = Reader();
        ASSERT_TRUE(reader->OpenFile("bucket/" + name, kRead | kShare, 0)) << reader->GetLastErrorString();
        EXPECT_TRUE(ReadAll(*reader, static_cast<long long>(data.size())) == data);
        EXPECT_TRUE(reader->CloseFile());
        DZBaseRemoteFile* warm = SharedFor(name);
        ASSERT_NE(warm, nullptr);
        auto other = Reader();
        EXPECT_TRUE(other->RemoveFile("bucket/other-" + name)) << other->GetLastErrorString();

        for (int mode : {kRead | kShare, kRead | kDirect}) {
            m_store->ClearCalls();
            ASSERT_TRUE(reader->OpenFile("bucket/" + name, mode, 0)) << reader->GetLastErrorString();
            EXPECT_EQ(SharedFor(name), warm);
            EXPECT_TRUE(ReadAll(*reader, static_cast<long long>(data.size())) == data);
            EXPECT_EQ(m_store->CountCalls("ReadRemoteFile " + name + (native ? " " : ".FOLDER/")), 0u)
                << "served from the warm object's cache";
            EXPECT_TRUE(reader->CloseFile());
            EXPECT_EQ(SharedFor(name), warm);
        }
        CleanupSharedFilesMap::Cleanup();
    }
}

// A shared object still read when its file changes stays with its reader, who reads on as it
// opened, and goes with that reader's close; the next open gets an object of the new file.
TEST_F(SharedReadObjects, AnObjectInUseStaysWithItsReadersWhenItsFileChanges)
{
    const std::string old = Store(m_store, "busy.bin", 3 * kPiece - 100, 8);
    auto first = Reader();
    ASSERT_TRUE(first->OpenFile("bucket/busy.bin", kRead | kShare, 0)) << first->GetLastErrorString();
    EXPECT_TRUE(ReadAll(*first, kPiece) == old.substr(0, kPiece));

    const std::string now = Store(m_store, "busy.bin", 2 * kPiece, 9);
    EXPECT_EQ(SharedCount(), 0u) << "no longer handed out";
    auto second = Reader();
    ASSERT_TRUE(second->OpenFile("bucket/busy.bin", kRead | kShare, 0)) << second->GetLastErrorString();
    EXPECT_EQ(SharedCount(), 1u);
    EXPECT_EQ(second->GetFileSize(), 2 * kPiece);
    EXPECT_TRUE(ReadAll(*second, 2 * kPiece) == now);

    EXPECT_EQ(first->GetFileSize(), static_cast<long long>(old.size())) << "the first reader keeps its open";
    EXPECT_TRUE(first->CloseFile());
    EXPECT_EQ(SharedCount(), 1u) << "the old object went with its last reader";
    EXPECT_TRUE(second->CloseFile());
}

}  // namespace
