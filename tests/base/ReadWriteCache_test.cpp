// The read-write cache against the in-memory store: files opened read-write or create-read-write
// changed anywhere and read back through cache slots in memory or local files, eviction with
// write-back of modified slots, write-back failures that must fail Flush and close, and the
// persistent-cache downloads.

#include "EngineFixture.h"

#include "DZRemoteFile/DZMyFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using dzrf_test::EngineTest;
using dzrf_test::InMemoryBackend;
using dzrf_test::InMemoryFault;
using dzrf_test::InMemoryStore;
using dzrf_test::kCreateReadWrite;
using dzrf_test::kDirect;
using dzrf_test::kPersistentCache;
using dzrf_test::kRead;

// The open mode for a file that already exists. Further flags are or-ed into it, as in kReadWrite
// | kDirect. The tests pass 0 as the last argument of OpenFile with it, since the sub-file size
// then comes from the stored size record.
constexpr int kReadWrite = 4;
// Sub-file size in bytes shared by PutFile and by files created with a last OpenFile argument of
// 1, whose size record begins with 1024. Byte p of a file therefore lies in sub-file p / 1024:
// byte 1500 is byte 476 of sub-file 1.
constexpr int64_t kSub = 1024;

// Republishes members of DZBaseRemoteFile so that a test can look at the slots directly: which
// indexes are cached, whether a slot is held in m_CacheBufferMap or m_CacheFileMap, and which ones
// still wait to be written back. It changes no behaviour, so what the tests see is the engine's
// own state.
class CacheBackend : public InMemoryBackend {
public:
    using InMemoryBackend::InMemoryBackend;
    using DZBaseRemoteFile::CloseAndSendCacheFile;
    using DZBaseRemoteFile::DownloadCacheFile;
    using DZBaseRemoteFile::m_bCacheModified;
    using DZBaseRemoteFile::m_CacheBufferMap;
    using DZBaseRemoteFile::m_CachedIndexSet;
    using DZBaseRemoteFile::m_CacheFileMap;
    using DZBaseRemoteFile::m_CacheModifiedMap;
    using DZBaseRemoteFile::m_iCurReadAheadFiles;
    using DZBaseRemoteFile::m_iSharedDataMaxSizeKB;
    using DZBaseRemoteFile::m_llFilePosition;
    using DZBaseRemoteFile::m_llOpenFileSize;
    using DZBaseRemoteFile::m_llOpenSubFileCount;
    using DZBaseRemoteFile::m_oDownloadCount;
    using DZBaseRemoteFile::m_ReadFlagMap;
    using DZBaseRemoteFile::OpenCacheFile;

    // Returns when every queued download has ended.
    void WaitForDownloads() { m_oDownloadCount.waitFor([](int count) { return count == 0; }, -1); }
};

// Where a slot keeps its bytes. MakeCache turns this into SetUseTempFile, and most tests with both
// values run the same steps twice, because the two kinds must give the same file contents.
enum class Slots { Memory, LocalFile };

class ReadWriteCache : public EngineTest {
protected:
    // Gives a backend whose temporary files go to the work folder, so WorkFiles() can show whether
    // a close left any behind. Read-ahead starts with zero threads to keep background downloads
    // out of the call counts; PersistentReadAhead turns it on again after this call.
    std::unique_ptr<CacheBackend> MakeCache(Slots slots = Slots::Memory, std::shared_ptr<InMemoryStore> store = nullptr)
    {
        auto backend = std::make_unique<CacheBackend>(1, "bucket", 2, std::move(store));
        backend->SetUserWriteFolder(m_oWork.path());
        backend->SetUseTempFile(slots == Slots::LocalFile);
        backend->SetNumOfReadAheadThreads(0);
        return backend;
    }

    // A stored file of 1 KiB sub-objects holding data; the sub-objects listed in holes are absent.
    static void PutFile(InMemoryBackend& backend, const std::string& name, const std::string& data,
                        const std::vector<int>& holes = {})
    {
        // Rounds up, so a partly filled last sub-file counts: 3600 bytes give (3600 + 1023) / 1024
        // = 4, the last one holding 3600 - 3072 = 528 bytes. Holes are included in the count, as
        // the size record describes the full file whether or not a sub-object exists.
        const int64_t count = (static_cast<int64_t>(data.size()) + kSub - 1) / kSub;
        for (int64_t i = 0; i < count; ++i)
            if (std::find(holes.begin(), holes.end(), i) == holes.end())
                backend.store().Put(name + ".FOLDER/" + std::to_string(i), data.substr(i * kSub, kSub));
        // The record lists sub-file size, number of sub-files and total size, then a 0; for 3600
        // bytes that is "1024 4 3600 0". It is stored both as the body of the .SIZE object and
        // under the dzsizeinfo key, and the two must agree.
        const std::string info = std::to_string(kSub) + " " + std::to_string(count) + " " +
                                 std::to_string(data.size()) + " 0";
        backend.store().Put(name + ".SIZE", RecordBytes(info), {{"dzsizeinfo", info}});
    }

    // The file as the store holds it, by its size record; absent sub-objects read as zeros.
    static std::string Stored(InMemoryBackend& backend, const std::string& name, int64_t size)
    {
        // The length comes from the caller's size, not from a record read here. The resize pads a
        // missing or short piece with zeros and cuts the last one to what remains: with size 2100,
        // piece 2 becomes min(1024, 2100 - 2048) = 52 bytes.
        std::string joined;
        for (int64_t i = 0; i * kSub < size; ++i) {
            std::string piece = backend.store().Data(name + ".FOLDER/" + std::to_string(i));
            piece.resize(static_cast<size_t>(std::min(kSub, size - i * kSub)), '\0');
            joined += piece;
        }
        return joined;
    }

    // Calls ReadFileInCache directly, so the choice of road made by ReadFile is not involved. The
    // result is cut to the bytes really read; callers ask for more than the file holds and compare
    // with the whole expected string, which checks the length too. Failures use EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    static std::string ReadBack(DZBaseRemoteFile& file, long long position, long long size)
    {
        std::string data(static_cast<size_t>(size), '\0');
        long long got = 0;
        EXPECT_TRUE(file.SetFilePosition(position));
        EXPECT_TRUE(file.ReadFileInCache(data.data(), size, got)) << file.GetLastErrorString();
        data.resize(static_cast<size_t>(got));
        return data;
    }

    // Moves the file position and then writes, so a refused position leaves the file unwritten.
    // The const_cast is there because WriteFile takes a pointer to non-const data. The position
    // stays behind the written bytes, which is why later reads set their own.
    static bool WriteAt(DZBaseRemoteFile& file, long long position, const std::string& data)
    {
        return file.SetFilePosition(position) && file.WriteFile(const_cast<char*>(data.data()), data.size());
    }
};

// One write applied to a 3600-byte file; what is the label shown when a check fails.
struct Change {
    const char* what;
    long long position;
    size_t length;
};

TEST_F(ReadWriteCache, ChangesAnywhereLandOnTheStoreAndReadBack)
{
    // The base file has sub-files 0 to 3, the last with 528 bytes. The cases cover a write within
    // one sub-file, over one or more borders, and past the end: 3500 + 700 fills up sub-file 3 and
    // creates sub-file 4, and 6000 bytes from 0 replace the file and add sub-files 4 and 5.
    const Change changes[] = {
        {"inside one sub-file", 100, 200},    {"across one border", 1000, 100},
        {"across several", 500, 2500},        {"at the first byte", 0, 1},
        {"appended at the end", 3600, 1000},  {"over the end", 3500, 700},
        {"everything and more", 0, 6000},     {"last byte", 3599, 1},
    };
    for (Slots slots : {Slots::Memory, Slots::LocalFile}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.what) + (slots == Slots::Memory ? " / memory" : " / local file"));
            auto file = MakeCache(slots);
            std::string expected = Pattern(3600);
            PutFile(*file, "f.bin", expected);
            // The send count checked after the close starts here, so it covers the open, the write
            // and the close but not the preparation of the file.
            file->store().ClearCalls();

            ASSERT_TRUE(file->OpenFile("bucket/f.bin", kReadWrite, 0)) << file->GetLastErrorString();
            const std::string patch = Pattern(change.length, 9);
            ASSERT_TRUE(WriteAt(*file, change.position, patch)) << file->GetLastErrorString();
            // The expected string grows first, so that the replace swaps equal lengths. For the
            // write of 700 bytes at 3500 it goes from 3600 to 4200 bytes, and then bytes 3500 to
            // 4199 are exchanged.
            if (expected.size() < change.position + change.length)
                expected.resize(change.position + change.length);
            expected.replace(static_cast<size_t>(change.position), change.length, patch);
            // The cache serves the change before anything is sent.
            EXPECT_TRUE(ReadBack(*file, 0, 10000) == expected);
            ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();

            const int64_t count = (static_cast<int64_t>(expected.size()) + kSub - 1) / kSub;
            // A write that grows the file must also update the record: 1000 bytes appended to 3600
            // give 4600 bytes in 5 sub-files. For writes inside the file the record must still
            // have its old numbers. The comparison covers the first 64 characters.
            EXPECT_EQ(file->store().Data("f.bin.SIZE").substr(0, 64),
                      RecordBytes("1024 " + std::to_string(count) + " " + std::to_string(expected.size()) + " 0"));
            EXPECT_TRUE(Stored(*file, "f.bin", static_cast<int64_t>(expected.size())) == expected);
            // Only the sub-files the change touched are sent again.
            const int64_t touched = (change.position + static_cast<int64_t>(change.length) - 1) / kSub -
                                    change.position / kSub + 1;
            // Worked example for the count: 2500 bytes at 500 end at byte 2999, so the touched
            // sub-files run from 500 / 1024 = 0 to 2999 / 1024 = 2, which makes three. The
            // trailing "FOLDER/" in the filter leaves the size record out of the count.
            EXPECT_EQ(file->store().CountCalls("SendRemoteFile f.bin.FOLDER/"), static_cast<size_t>(touched));

            // Opening again shows that the change survives the close and does not merely live in
            // the old slots. Both sides of the short read clamp at the end of the file: for the
            // change at 3599 a request for 10 bytes gives 1, as does substr.
            ASSERT_TRUE(file->OpenFile("bucket/f.bin", kReadWrite, 0));
            EXPECT_TRUE(ReadBack(*file, 0, 10000) == expected);
            EXPECT_TRUE(ReadBack(*file, change.position, 10) == expected.substr(change.position, 10));
            ASSERT_TRUE(file->CloseFile());
            EXPECT_EQ(WorkFiles(), 0u);
        }
    }
}

// Reading fills slots but must not mark them modified. The filter has no object name, so a
// rewritten size record would be noticed as well as a sub-file. The second read asks for 10 bytes
// at 2999 and gets the single byte left.
TEST_F(ReadWriteCache, UnchangedReadWriteCloseSendsNothing)
{
    auto file = MakeCache();
    PutFile(*file, "f.bin", Pattern(3000));
    file->store().ClearCalls();
    ASSERT_TRUE(file->OpenFile("bucket/f.bin", kReadWrite, 0));
    EXPECT_TRUE(ReadBack(*file, 0, 3000) == Pattern(3000));
    EXPECT_TRUE(ReadBack(*file, 2999, 10) == Pattern(3000).substr(2999));
    ASSERT_TRUE(file->CloseFile());
    EXPECT_EQ(file->store().CountCalls("SendRemoteFile"), 0u);
}

TEST_F(ReadWriteCache, MissingSubObjectsReadAsZerosAndCanBeWritten)
{
    for (Slots slots : {Slots::Memory, Slots::LocalFile}) {
        SCOPED_TRACE(slots == Slots::Memory ? "memory" : "local file");
        auto file = MakeCache(slots);
        std::string expected = Pattern(3600);
        // Sub-objects 1 and 3 are left out of the store while the size record still counts them.
        // Bytes 1024 to 2047 and 3072 to 3599 must therefore read as zeros.
        PutFile(*file, "h.bin", expected, {1, 3});
        std::fill(expected.begin() + kSub, expected.begin() + 2 * kSub, '\0');
        std::fill(expected.begin() + 3 * kSub, expected.end(), '\0');

        ASSERT_TRUE(file->OpenFile("bucket/h.bin", kReadWrite, 0));
        EXPECT_TRUE(ReadBack(*file, 0, 3600) == expected);
        // A missing sub-object is an ordinary case here, so no error from the failed lookup may
        // remain on the object after the read.
        EXPECT_EQ(file->GetLastErrorCode(), 0u);
        ASSERT_TRUE(WriteAt(*file, 1500, "hole"));
        expected.replace(1500, 4, "hole");
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
        EXPECT_TRUE(Stored(*file, "h.bin", 3600) == expected);
        // Byte 1500 is offset 476 of the absent sub-file 1, and the four written bytes end at
        // offset 480. The sub-object must nevertheless be sent with its full 1024 bytes, zeros
        // around the change included; a shorter one would break the fixed sub-file size that
        // positions rely on.
        EXPECT_EQ(file->store().Data("h.bin.FOLDER/1").size(), static_cast<size_t>(kSub));
    }
}

TEST_F(ReadWriteCache, CreateReadWriteInAnyOrderWithEvictionAndRefill)
{
    for (Slots slots : {Slots::Memory, Slots::LocalFile}) {
        SCOPED_TRACE(slots == Slots::Memory ? "memory" : "local file");
        auto file = MakeCache(slots);
        file->SetNumOfCacheBuffers(1);  // a create-read-write open keeps two
        ASSERT_TRUE(file->OpenFile("bucket/c.bin", kCreateReadWrite, 1)) << file->GetLastErrorString();
        std::string expected = Pattern(2100, 3);
        // Writing 2100 bytes in steps of 700 needs sub-files 0, 1 and 2, one more than the two
        // slots. Sub-file 0 leaves when 2 comes in, so the write at 10 has to fetch it back before
        // changing it; this pushes out 1, and the read at 1030 then pushes out 2.
        ASSERT_TRUE(WriteAll(*file, expected, 700));
        ASSERT_TRUE(WriteAt(*file, 10, "front"));
        expected.replace(10, 5, "front");
        EXPECT_TRUE(ReadBack(*file, 1030, 20) == expected.substr(1030, 20));
        // Sub-file 2 (52 bytes) has left the cache; it reads back as stored.
        EXPECT_EQ(file->m_CachedIndexSet, (std::set<int>{0, 1}));
        // Asks for 100 bytes but the file ends at 2100, so 50 come back. This refill must know the
        // true length of the short last sub-file, because the next write appends right behind it.
        EXPECT_TRUE(ReadBack(*file, 2050, 100) == expected.substr(2050));
        ASSERT_TRUE(WriteAt(*file, 2100, "tail"));
        expected += "tail";
        EXPECT_TRUE(ReadBack(*file, 0, 5000) == expected);
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();

        EXPECT_TRUE(Stored(*file, "c.bin", static_cast<int64_t>(expected.size())) == expected);
        // The four bytes of "tail" bring the size to 2104, which still fits sub-file 2 (2048 to
        // 3071), so the count stays at 3.
        EXPECT_EQ(file->store().Data("c.bin.SIZE").substr(0, 64), RecordBytes("1024 3 2104 0"));
        EXPECT_EQ(WorkFiles(), 0u);
    }
}

// Follows the order in which slots leave a cache of two. The least recently used slot goes first,
// a clean one without any upload, a modified one with exactly one. The checks on m_CachedIndexSet
// after each step depend on the steps before, so a read inserted in between shifts all that
// follow.
TEST_F(ReadWriteCache, EvictionKeepsTheBoundAndSendsOnlyModifiedSlots)
{
    auto file = MakeCache();
    const std::string base = Pattern(6 * kSub);
    PutFile(*file, "e.bin", base);
    file->SetNumOfCacheBuffers(2);
    ASSERT_TRUE(file->OpenFile("bucket/e.bin", kReadWrite, 0));
    file->store().ClearCalls();

    ReadBack(*file, 0, 10);
    ASSERT_TRUE(WriteAt(*file, kSub + 5, "dirty"));
    ReadBack(*file, 2 * kSub, 10);  // evicts clean sub-file 0
    EXPECT_EQ(file->m_CachedIndexSet, (std::set<int>{1, 2}));
    EXPECT_EQ(file->store().CountCalls("SendRemoteFile"), 0u);
    // These reads of sub-file 1 make it the newest, although sub-file 2 came in later. Without
    // that use the next new slot would push out 1, and the upload expected further down would come
    // too early.
    ReadBack(*file, kSub, 10);  // most recent again: nothing leaves
    ReadBack(*file, kSub + 20, 10);
    EXPECT_EQ(file->m_CachedIndexSet, (std::set<int>{1, 2}));
    ReadBack(*file, 3 * kSub, 10);  // the oldest is now 2, which is clean
    EXPECT_EQ(file->m_CachedIndexSet, (std::set<int>{1, 3}));
    ReadBack(*file, 4 * kSub, 10);  // evicts modified 1: it is sent
    EXPECT_EQ(file->m_CachedIndexSet, (std::set<int>{3, 4}));
    // Reading 1 again waits for its upload and reads the changed bytes from the store.
    EXPECT_EQ(ReadBack(*file, kSub, 20), base.substr(kSub, 5) + "dirty" + base.substr(kSub + 10, 10));
    // Still a single upload in total: the slots that left without changes, 0, 2 and now 3, added
    // none, and sub-file 1 came back from the store as a clean slot, which the close has no reason
    // to send again.
    EXPECT_EQ(file->store().CountCalls("SendRemoteFile e.bin.FOLDER/1"), 1u);
    EXPECT_EQ(file->store().CountCalls("SendRemoteFile"), 1u);
    ASSERT_TRUE(file->CloseFile());
    // Nothing grew: the size record is not rewritten.
    EXPECT_EQ(file->store().CountCalls("SendRemoteFile"), 1u);

    // A bound of 0 keeps every slot.
    file->SetNumOfCacheBuffers(0);
    ASSERT_TRUE(file->OpenFile("bucket/e.bin", kReadWrite, 0));
    for (int i = 0; i < 6; ++i)
        ReadBack(*file, i * kSub, 1);
    EXPECT_EQ(file->m_CachedIndexSet.size(), 6u);
    ASSERT_TRUE(file->CloseFile());
}

TEST_F(ReadWriteCache, FlushSendsModifiedSlotsAndTheSizeRecordOnce)
{
    auto file = MakeCache();
    PutFile(*file, "u.bin", Pattern(2000));
    ASSERT_TRUE(file->OpenFile("bucket/u.bin", kReadWrite, 0));
    file->store().ClearCalls();
    // The write covers bytes 1990 to 2089: the end of sub-file 1 and the first 42 bytes of a new
    // sub-file 2. Flush therefore sends two sub-files, and the record goes from 2 sub-files and
    // 2000 bytes to 3 and 2090.
    ASSERT_TRUE(WriteAt(*file, 1990, Pattern(100, 4)));
    ASSERT_TRUE(file->Flush()) << file->GetLastErrorString();
    EXPECT_TRUE(file->m_CacheModifiedMap.empty());
    EXPECT_FALSE(file->m_bCacheModified);
    EXPECT_EQ(file->store().CountCalls("SendRemoteFile u.bin.FOLDER/"), 2u);
    EXPECT_EQ(file->store().Data("u.bin.SIZE").substr(0, 64), RecordBytes("1024 3 2090 0"));
    // Flush also moves the opened geometry forward. The later Flush and close find nothing
    // modified and no growth against these values, and so send neither a sub-file nor the record.
    EXPECT_EQ(file->m_llOpenSubFileCount, 3);
    EXPECT_EQ(file->m_llOpenFileSize, 2090);

    file->store().ClearCalls();
    ASSERT_TRUE(file->Flush());
    ASSERT_TRUE(file->CloseFile());
    EXPECT_EQ(file->store().CountCalls("SendRemoteFile"), 0u);
}

// With a cache folder the slots are files under bucket/m.bin.FOLDER/ in that folder rather than
// temporary files in the work folder. Eviction and close must send the changes and yet leave these
// copies in place, holding the same bytes as the store.
TEST_F(ReadWriteCache, CacheFolderCopiesAreTheSlotsAndStay)
{
    dzrf_test::TempDir cache;
    auto file = MakeCache(Slots::LocalFile);
    std::string expected = Pattern(3000);
    PutFile(*file, "m.bin", expected);
    // Set before the open, together with the bucket directory and a local .SIZE file. The text in
    // that file holds no numbers, so the geometry used below can only be that of the record in the
    // store.
    file->m_sCacheFolderInfo = cache.path();
    std::filesystem::create_directories(cache.file("bucket"));
    dzrf_test::WriteWholeFile(cache.file("bucket/m.bin.SIZE"), "local record");
    file->SetNumOfCacheBuffers(1);
    ASSERT_TRUE(file->OpenFile("bucket/m.bin", kReadWrite, 0)) << file->GetLastErrorString();
    ASSERT_TRUE(WriteAt(*file, 1030, "copy"));
    expected.replace(1030, 4, "copy");
    EXPECT_TRUE(ReadBack(*file, 2 * kSub, 10) == expected.substr(2 * kSub, 10));  // evicts sub-file 1
    EXPECT_TRUE(ReadBack(*file, 0, 3000) == expected);
    ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();

    EXPECT_TRUE(Stored(*file, "m.bin", 3000) == expected);
    // Sub-file 1 was changed, evicted under a bound of 1 and read again. Its local copy must hold
    // the change and not the bytes first downloaded.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(dzrf_test::ReadWholeFile(cache.file("bucket/m.bin.FOLDER/" + std::to_string(i))) ==
                    expected.substr(i * kSub, kSub));
    EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(ReadWriteCache, FailedWriteBackFailsFlushAndClose)
{
    // A sub-file sent by Flush.
    auto file = MakeCache();
    const std::string base = Pattern(3000);
    PutFile(*file, "w.bin", base);
    ASSERT_TRUE(file->OpenFile("bucket/w.bin", kReadWrite, 0));
    ASSERT_TRUE(WriteAt(*file, 1100, "changed"));
    // The count of -1 leaves the fault in force until ClearFaults, across both the Flush and the
    // close. The download tests use a count of 1 instead, where a single read fails and the next
    // one succeeds.
    file->store().InjectFault(InMemoryFault::SendFails, "w.bin.FOLDER/1", -1, 44321);
    EXPECT_FALSE(file->Flush());
    EXPECT_EQ(file->GetLastErrorCode(), 44321u);
    // A slot whose upload failed keeps its modified mark. Dropping the mark would let a later
    // Flush find nothing to do and report success for bytes that never reached the store.
    EXPECT_EQ(file->m_CacheModifiedMap.count(1), 1u);
    EXPECT_FALSE(file->CloseFile());
    EXPECT_EQ(file->GetLastErrorCode(), 44321u);
    file->store().ClearFaults();
    // The read-write file keeps what it had.
    EXPECT_TRUE(Stored(*file, "w.bin", 3000) == base);
    EXPECT_TRUE(file->store().Has("w.bin.SIZE"));

    // A sub-file sent by eviction.
    file->SetNumOfCacheBuffers(1);
    ASSERT_TRUE(file->OpenFile("bucket/w.bin", kReadWrite, 0));
    file->store().InjectFault(InMemoryFault::SendFails, "w.bin.FOLDER/0", -1, 44322);
    // Sub-file 0 is changed and then pushed out by the read of sub-file 1. ReadBack expects that
    // read to succeed, so the failed upload does not surface there; the close is what must report
    // it, with the code of the upload.
    ASSERT_TRUE(WriteAt(*file, 5, "x"));
    ReadBack(*file, kSub, 10);
    EXPECT_FALSE(file->CloseFile());
    EXPECT_EQ(file->GetLastErrorCode(), 44322u);
    file->store().ClearFaults();
}

TEST_F(ReadWriteCache, ModifiedSlotThatCannotLeaveTheCacheFailsFlushAndClose)
{
    auto file = MakeCache();
    PutFile(*file, "g.bin", Pattern(3000));
    file->SetNumOfCacheBuffers(1);
    ASSERT_TRUE(file->OpenFile("bucket/g.bin", kReadWrite, 0));
    ASSERT_TRUE(WriteAt(*file, 5, "x"));
    // A slot's buffer has guard words on both sides of the payload, and
    // GetBuffer()[GetBufferSize()] is the first byte behind it. XOR with a nonzero value changes
    // that byte whatever it held, so the verification is bound to fail.
    SafeGuardedBuffer* slot = file->m_CacheBufferMap.at(0);
    slot->GetBuffer()[slot->GetBufferSize()] ^= 0x5A;  // the guard word after the payload

    // The eviction happens on a read: the read fails, the object stays good, but the bytes of
    // sub-file 0 are gone and no later Flush or close may report success.
    std::string data(10, '\0');
    long long got = 0;
    // Position 1024 needs a slot for sub-file 1, and with a bound of 1 the modified sub-file 0 has
    // to leave first. Its damaged guard stops the write-back, which is reported as 30077 by this
    // read.
    ASSERT_TRUE(file->SetFilePosition(kSub));
    EXPECT_FALSE(file->ReadFileInCache(data.data(), 10, got));
    EXPECT_EQ(file->GetLastErrorCode(), 30077u);
    EXPECT_TRUE(file->IsGoodStatus());
    // Reads of other sub-files go on working after the loss. The successful read must not wipe out
    // the recorded failure: the Flush and the close that follow still have to give 30077.
    EXPECT_TRUE(ReadBack(*file, 2 * kSub, 10) == Pattern(3000).substr(2 * kSub, 10));
    EXPECT_FALSE(file->Flush());
    EXPECT_EQ(file->GetLastErrorCode(), 30077u);
    EXPECT_FALSE(file->CloseFile());
    EXPECT_EQ(file->GetLastErrorCode(), 30077u);
    EXPECT_TRUE(WasLoggedContaining("could not be written back"));

    // The next open starts clean.
    ASSERT_TRUE(file->OpenFile("bucket/g.bin", kReadWrite, 0));
    EXPECT_TRUE(file->CloseFile());
}

// Damages the middle one of three modified slots and runs a write-back pass over them. The pass
// goes in index order and stops at the damaged slot; after a failed Flush the file stays open and
// a second Flush must be able to finish the work, whereas a failed close leaves the store with
// what was sent so far.
TEST_F(ReadWriteCache, AWriteBackPassThatFindsADamagedGuardSendsTheSlotsBeforeItAndRestoresTheGuard)
{
    struct Case {
        const char* label;
        bool head;   // the guard word before the payload, else the one after it
        bool close;  // the pass of CloseFile, else that of Flush
    };
    for (const Case& c : {Case{"guard after, Flush", false, false}, Case{"guard before, Flush", true, false},
                          Case{"guard after, close", false, true}}) {
        SCOPED_TRACE(c.label);
        // The log belongs to the fixture and is shared by the cases of this loop. Without clearing
        // it, a message logged by an earlier case could satisfy the check of a later one.
        m_oLog.clear();
        auto file = MakeCache();
        const std::string base = Pattern(3000);
        PutFile(*file, "d.bin", base);
        ASSERT_TRUE(file->OpenFile("bucket/d.bin", kReadWrite, 0));
        std::string expected = base;
        for (int i = 0; i < 3; ++i) {
            const std::string mark = "slot" + std::to_string(i);
            ASSERT_TRUE(WriteAt(*file, i * kSub + 5, mark));
            expected.replace(static_cast<size_t>(i * kSub + 5), mark.size(), mark);
        }
        // The address is kept because the Flush cases look at the same slot again after the failed
        // pass, to see that its guard words were repaired.
        SafeGuardedBuffer* const slot = file->m_CacheBufferMap.at(1);
        // Both guard words lie inside the slot's own allocation.
        char* const guard = c.head ? slot->GetBuffer() - 1 : slot->GetBuffer() + slot->GetBufferSize();
        *guard = static_cast<char>(*guard ^ 0x5A);
        // Makes sure the damage is seen before the pass runs; otherwise a successful Flush would
        // be a wrong test setup rather than a fault of the pass.
        ASSERT_FALSE(slot->Verify());
        file->store().ClearCalls();

        const std::string text = "Failed to verify the safeguard bytes for d.bin.FOLDER/1";
        EXPECT_FALSE(c.close ? file->CloseFile() : file->Flush());
        EXPECT_EQ(file->GetLastErrorCode(), 30077u);
        EXPECT_EQ(file->GetLastErrorString(), text);
        EXPECT_TRUE(WasLogged(1, "CloseAndSendCacheFile() - Error: " + text));
        // The slot before the damaged one was sent; the damaged one and those after it were not.
        EXPECT_EQ(file->store().CountCalls("SendRemoteFile d.bin.FOLDER/0"), 1u);
        EXPECT_EQ(file->store().CountCalls("SendRemoteFile d.bin.FOLDER/1"), 0u);
        EXPECT_EQ(file->store().CountCalls("SendRemoteFile d.bin.FOLDER/2"), 0u);
        // The pass stops before the size record, which is sent for neither kind of failure.
        EXPECT_EQ(file->store().CountCalls("SendRemoteFile d.bin.SIZE"), 0u);
        if (c.close) {
            EXPECT_TRUE(WasLogged(1, "CloseFile() - failed to send the temp file for d.bin, error: " + text));
            // The store now holds a mixture: sub-file 0 with its mark, sub-files 1 and 2 as
            // before. The loop goes on to the next case here, as the remaining checks need a file
            // that is still open.
            EXPECT_TRUE(Stored(*file, "d.bin", 3000) ==
                        expected.substr(0, kSub) + base.substr(kSub));
            EXPECT_EQ(WorkFiles(), 0u);
            continue;
        }
        EXPECT_TRUE(slot->Verify()) << "the guard words are written anew";
        // Sub-file 0 was sent but keeps its mark like the other two, as marks go away when the
        // whole pass has succeeded. The next Flush sends it a second time, which is harmless
        // because the bytes are the same.
        EXPECT_EQ(file->m_CacheModifiedMap, (std::map<int, bool>{{0, true}, {1, true}, {2, true}}));

        // The payload was never touched: the next pass sends every modified slot.
        ASSERT_TRUE(file->Flush()) << file->GetLastErrorString();
        EXPECT_TRUE(file->m_CacheModifiedMap.empty());
        EXPECT_TRUE(Stored(*file, "d.bin", 3000) == expected);
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
    }
}

// ReadFile has several roads. Without kDirect a read-write file is read through the cache; with
// it, reads bypass the cache as long as no slot exists. From the first write on they must use the
// cache, since the store does not have the change yet.
TEST_F(ReadWriteCache, UnderDirectControlReadsTakeTheReadOnlyRoadsUntilTheCacheHoldsASlot)
{
    // Guards the static setting, which the loop assigns directly and which applies to the whole
    // process, so that tests running later are not affected by the last value.
    dzrf_test::ScopedSetting<int32_t> pool(DZBaseRemoteFile::m_giReadFileByThreadPool);
    struct Case {
        const char* label;
        bool direct;      // read-ahead control 2
        int setting;      // "nReadFileByThreadPool"
        bool concurrent;  // the first read goes to the concurrent range read
    };
    for (Slots slots : {Slots::Memory, Slots::LocalFile}) {
        // The first case has the pool setting on but no direct control, and still expects the
        // cache road: the setting alone does not select the concurrent read. The other two differ
        // only in the setting.
        for (const Case& c : {Case{"no control", false, 1, false}, Case{"control 2", true, 0, false},
                              Case{"control 2, read pool", true, 1, true}}) {
            SCOPED_TRACE(std::string(c.label) + (slots == Slots::Memory ? " / memory" : " / local file"));
            DZBaseRemoteFile::m_giReadFileByThreadPool = c.setting;
            m_oLog.clear();
            auto file = MakeCache(slots);
            std::string expected = Pattern(3000);
            PutFile(*file, "r.bin", expected);
            ASSERT_TRUE(file->OpenFile("bucket/r.bin", kReadWrite | (c.direct ? kDirect : 0), 0));

            std::string data(4000, '\0');
            long long got = 0;
            // Uses ReadFile and not ReadBack, because the choice of road is what is tested. The
            // request for 4000 bytes ends at the file size of 3000, which spans three sub-files
            // and so three slots on the cache road.
            ASSERT_TRUE(file->ReadFile(data.data(), 4000, got)) << file->GetLastErrorString();
            ASSERT_EQ(got, 3000);
            EXPECT_TRUE(data.substr(0, 3000) == expected);
            // Only the cache road makes slots.
            EXPECT_EQ(file->m_CachedIndexSet.size(), c.direct ? 0u : 3u);
            EXPECT_EQ(file->m_CacheBufferMap.size() + file->m_CacheFileMap.size(), c.direct ? 0u : 3u);
            EXPECT_EQ(WasLoggedContaining("ReadFileByThreadPool() - created thread"), c.concurrent);

            // Once a change holds a slot, every read goes through the cache and sees the change.
            ASSERT_TRUE(WriteAt(*file, 1500, "change"));
            expected.replace(1500, 6, "change");
            m_oLog.clear();
            file->store().ClearCalls();
            ASSERT_TRUE(file->SetFilePosition(0));
            ASSERT_TRUE(file->ReadFile(data.data(), 4000, got)) << file->GetLastErrorString();
            ASSERT_EQ(got, 3000);
            EXPECT_TRUE(data.substr(0, 3000) == expected);
            EXPECT_FALSE(WasLoggedContaining("ReadFileByThreadPool()"));
            EXPECT_EQ(file->m_CachedIndexSet.size(), 3u);
            ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
            EXPECT_TRUE(Stored(*file, "r.bin", 3000) == expected);
            EXPECT_EQ(WorkFiles(), 0u);
        }
    }
}

TEST_F(ReadWriteCache, FreeBufferSmallerThanTheSlotIsNotUsed)
{
    auto file = MakeCache();
    PutFile(*file, "s.bin", Pattern(2000));
    ASSERT_TRUE(file->OpenFile("bucket/s.bin", kReadWrite, 0));
    // A 16-byte buffer in the set of free buffers is a candidate for reuse when a slot of 1024
    // bytes is needed. The write must allocate another one, since taking this would run past its
    // end, and must leave the small one in the set. The test hands the buffer over and does not
    // delete it.
    auto* small = new SafeGuardedBuffer(16);
    file->m_FreeBufferSet.insert(small);
    ASSERT_TRUE(WriteAt(*file, 0, Pattern(kSub, 5)));
    EXPECT_NE(file->m_CacheBufferMap.at(0), small);
    EXPECT_GE(file->m_CacheBufferMap.at(0)->GetBufferSize(), static_cast<unsigned long>(kSub));
    EXPECT_EQ(file->m_FreeBufferSet.count(small), 1u);
    ASSERT_TRUE(file->CloseFile());
    EXPECT_TRUE(Stored(*file, "s.bin", 2000) == Pattern(kSub, 5) + Pattern(2000).substr(kSub));
}

// A file of this name may not grow past sub-file 0, unlike c.bin above. Here 1024 bytes fill it
// exactly and the next 4 would start sub-file 1. The refusal is final: the modified marks are
// dropped, the object is no longer good, the close fails, and neither a sub-file nor a size record
// reaches the store.
TEST_F(ReadWriteCache, IndexFileMustFitTheFirstSubFile)
{
    auto file = MakeCache();
    ASSERT_TRUE(file->OpenFile("bucket/SFILE_CONTAINER.idx", kCreateReadWrite, 1));
    ASSERT_TRUE(WriteAt(*file, 0, Pattern(kSub)));
    EXPECT_FALSE(file->WriteFile(const_cast<char*>("more"), 4));
    EXPECT_EQ(file->GetLastErrorCode(), 1004u);
    EXPECT_TRUE(file->m_CacheModifiedMap.empty());
    EXPECT_FALSE(file->IsGoodStatus());
    EXPECT_FALSE(file->CloseFile());
    EXPECT_EQ(file->store().CountCalls("SendRemoteFile SFILE_CONTAINER.idx.FOLDER/"), 0u);
    EXPECT_FALSE(file->store().Has("SFILE_CONTAINER.idx.SIZE"));
}

TEST_F(ReadWriteCache, NativeObjectChangesInPlaceButDoesNotGrow)
{
    auto file = MakeCache();
    std::string expected = Pattern(1500);
    // A single object under its own name, with no .SIZE record and no .FOLDER/ parts, so its size
    // is fixed at the 1500 bytes put here.
    file->store().Put("n.bin", expected);
    ASSERT_TRUE(file->OpenFile("bucket/n.bin", kReadWrite | 0x400, 0)) << file->GetLastErrorString();
    // Ten bytes at 1490 end exactly at 1500 and are accepted. The 12 bytes at 1495 would end at
    // 1507 and are refused as a whole: the expected string is not changed for them, not even for
    // the 5 that would fit. The object stays usable and the earlier change is still sent by the
    // close.
    ASSERT_TRUE(WriteAt(*file, 1490, "0123456789"));
    expected.replace(1490, 10, "0123456789");
    EXPECT_FALSE(WriteAt(*file, 1495, "past the end"));
    EXPECT_EQ(file->GetLastErrorCode(), 103u);
    EXPECT_TRUE(file->IsGoodStatus());
    EXPECT_TRUE(ReadBack(*file, 0, 2000) == expected);
    ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
    EXPECT_TRUE(file->store().Data("n.bin") == expected);
}

TEST_F(ReadWriteCache, WrongModesAndUnsetGeometryAreRefused)
{
    auto file = MakeCache();
    // Starts at 5 so that the later check for 0 proves that a refused read sets the count itself.
    long long got = 5;
    char byte = 0;
    EXPECT_FALSE(file->WriteFileInCache(&byte, 1));
    EXPECT_EQ(file->GetLastErrorCode(), 103u);
    EXPECT_FALSE(file->ReadFileInCache(&byte, 1, got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(file->GetLastErrorCode(), 103u);
    // Before any open the sub-file size is 0, and no position could be turned into an index. Both
    // calls must refuse; the message ends after "file " because there is no file name yet.
    EXPECT_FALSE(file->OpenCacheFile(0));
    EXPECT_FALSE(file->DownloadCacheFile(0));
    EXPECT_EQ(file->GetLastErrorString(), "DownloadCacheFile() m_iSubFileSize is set to 0 - file ");

    PutFile(*file, "m.bin", Pattern(100));
    // An open for reading without kPersistentCache has geometry but no slots to fill, so the cache
    // read and the download are refused by mode, each with its own message. Flush has nothing to
    // write in this mode and fails with 789.
    ASSERT_TRUE(file->OpenFile("bucket/m.bin", kRead, 0));
    EXPECT_FALSE(file->ReadFileInCache(&byte, 1, got));
    EXPECT_EQ(file->GetLastErrorString(), "ReadFileInCache() is for read-write mode only - file m.bin");
    EXPECT_FALSE(file->DownloadCacheFile(0));
    EXPECT_EQ(file->GetLastErrorString(), "DownloadCacheFile() is not persistent mode for file m.bin");
    EXPECT_FALSE(file->Flush());
    EXPECT_EQ(file->GetLastErrorCode(), 789u);
    ASSERT_TRUE(file->CloseFile());
}

// Calls DownloadCacheFile on the test's own thread, so its effects can be checked step by step.
// The flag in m_ReadFlagMap goes from 0 while waiting to 1 for an installed slot or 2 for a
// failure.
TEST_F(ReadWriteCache, PersistentCacheDownloadsInstallSlots)
{
    for (Slots slots : {Slots::Memory, Slots::LocalFile}) {
        SCOPED_TRACE(slots == Slots::Memory ? "memory" : "local file");
        auto file = MakeCache(slots);
        std::string expected = Pattern(3500);
        PutFile(*file, "p.bin", expected, {2});
        std::fill(expected.begin() + 2 * kSub, expected.begin() + 3 * kSub, '\0');
        ASSERT_TRUE(file->OpenFile("bucket/p.bin", kRead | kPersistentCache, 0));

        // A download with a flag waiting for it sets the flag; a hole is installed as zeros.
        file->m_ReadFlagMap[2] = new DzSafeFlags(0);
        ASSERT_TRUE(file->DownloadCacheFile(2)) << file->GetLastErrorString();
        EXPECT_EQ(static_cast<int>(*file->m_ReadFlagMap[2]), 1);
        EXPECT_EQ(file->GetLastErrorCode(), 0u);
        // No flag was put in the map for sub-file 3, and the download must succeed without one.
        // With the zero-filled hole that makes two slots, in memory or in files.
        ASSERT_TRUE(file->DownloadCacheFile(3));
        EXPECT_EQ(file->m_CacheBufferMap.size() + file->m_CacheFileMap.size(), 2u);

        // Already cached: nothing new, still a success that sets the flag.
        file->store().ClearCalls();
        file->m_ReadFlagMap[3] = new DzSafeFlags(0);
        ASSERT_TRUE(file->DownloadCacheFile(3));
        EXPECT_EQ(static_cast<int>(*file->m_ReadFlagMap[3]), 1);
        EXPECT_EQ(file->store().CountCalls("ReadRemoteFile"), 0u);

        // A failed download installs nothing and marks its flag.
        file->store().InjectFault(InMemoryFault::ReadFails, "p.bin.FOLDER/1", 1, 44999);
        file->m_ReadFlagMap[1] = new DzSafeFlags(0);
        EXPECT_FALSE(file->DownloadCacheFile(1));
        EXPECT_EQ(static_cast<int>(*file->m_ReadFlagMap[1]), 2);
        EXPECT_EQ(file->m_CacheBufferMap.count(1) + file->m_CacheFileMap.count(1), 0u);

        // The reader fills what is missing itself and uses what was installed.
        EXPECT_TRUE(ReadBack(*file, 0, 4000) == expected);
        EXPECT_EQ(file->store().CountCalls("ReadRemoteFile p.bin.FOLDER/3"), 0u);
        ASSERT_TRUE(file->CloseFile());
        EXPECT_EQ(WorkFiles(), 0u);
    }
}

// Sub-objects of large slots answered without touching memory: a memory slot's pages stay
// untouched (reserved, never resident) and a file slot becomes a sparse file of the asked size.
class UntouchedSlotBackend : public CacheBackend {
public:
    using CacheBackend::CacheBackend;
    using DZBaseRemoteFile::m_bCurUseMemBuffer;

    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long size, long long& bytesRead) override
    {
        // The size record must really be read, because OpenFile takes the geometry from it. Names
        // with ".FOLDER/" are the sub-objects, which get the made-up answer below.
        if (name.find(".FOLDER/") == std::string::npos)
            return CacheBackend::ReadRemoteFile(name, localFile, offset, buffer, size, bytesRead);
        if (!localFile.empty()) {
            std::error_code error;
            if (!std::filesystem::exists(localFile))
                dzrf_test::WriteWholeFile(localFile, "");
            // resize_file needs an existing file, hence the empty one created above. Growing it to
            // offset + size gives the expected length without writing the bytes, and the
            // error_code overload reports a failure as a value instead of throwing.
            std::filesystem::resize_file(localFile, static_cast<uintmax_t>(offset + size), error);
            if (error)
                return false;
        }
        // Reports the full size without writing to buffer, so the contents of a slot mean nothing
        // in this test, and its checks look at lengths and slot counts only.
        bytesRead = size;
        return true;
    }
};

TEST_F(ReadWriteCache, NewSlotsBecomeLocalFilesOnceTheSlotMemoryReachesItsLimit)
{
    // Only the limits of this object decide: no process-wide cap, and the system reserve kept small.
    dzrf_test::ScopedSetting<int32_t> cap(SafeGuardedBuffer::m_giMaxAllocatedMemoryMB, 0);
    dzrf_test::ScopedSetting<int32_t> reserve(SafeGuardedBuffer::m_giMinReservedSystemMemoryMB, 1);
    constexpr int64_t kBigSub = 32 * 1048576LL;
    struct Case {
        const char* label;
        int mode;
        int slots;
        size_t memorySlots;  // slots held in memory before new ones go to local files
    };
    // The limit depends on the mode: 256 MiB is reached by 8 slots of 32 MiB, 96 MiB by 3. The
    // last case shows that a read-write file with the persistent cache gets the smaller limit.
    // Each case opens more slots than fit, so that some must become files.
    const Case cases[] = {
        {"read-write: 8 x 32 MiB = 256 MiB", kReadWrite, 10, 8},
        {"persistent cache: 3 x 32 MiB = 96 MiB", kRead | kPersistentCache, 5, 3},
        {"read-write with persistent cache", kReadWrite | kPersistentCache, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto file = std::make_unique<UntouchedSlotBackend>(1, "bucket", 2);
        file->SetUserWriteFolder(m_oWork.path());
        file->SetUseTempFile(false);
        file->SetNumOfReadAheadThreads(0);
        file->SetNumOfCacheBuffers(0);  // no eviction: every slot stays
        const std::string info = std::to_string(kBigSub) + " " + std::to_string(c.slots) + " " +
                                 std::to_string(kBigSub * c.slots) + " 0";
        // Only the size record is stored. The sub-objects it promises do not exist, as
        // UntouchedSlotBackend answers for them.
        file->store().Put("big.bin.SIZE", RecordBytes(info), {{"dzsizeinfo", info}});
        ASSERT_TRUE(file->OpenFile("bucket/big.bin", c.mode, 0)) << file->GetLastErrorString();
        ASSERT_TRUE(file->m_bCurUseMemBuffer);

        for (int i = 0; i < c.slots; ++i) {
            SCOPED_TRACE("slot " + std::to_string(i));
            // One byte is enough to bring in a whole 32 MiB slot, and each round moves on to the
            // next sub-file, so round i ends with i + 1 slots.
            EXPECT_EQ(ReadBack(*file, i * kBigSub + 1, 1).size(), 1u);
            // For the limit of 8: at i = 7 all 8 slots are in memory, none in files, and the flag
            // is already off since 8 < 8 is false. At i = 8 memory still holds 8 and the first
            // file slot appears.
            const size_t inMemory = std::min(static_cast<size_t>(i + 1), c.memorySlots);
            EXPECT_EQ(file->m_CacheBufferMap.size(), inMemory);
            EXPECT_EQ(file->m_CacheFileMap.size(), static_cast<size_t>(i + 1) - inMemory);
            EXPECT_EQ(file->m_bCurUseMemBuffer, static_cast<size_t>(i + 1) < c.memorySlots)
                << "memory is switched off by the slot that reaches the limit";
        }
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
        EXPECT_EQ(WorkFiles(), 0u);
    }
}

// Turns on what MakeCache switched off: downloads run on other threads, so a test has to call
// WaitForDownloads before it looks at flags, slots or the log. The file has 8092 bytes, the last
// of its eight sub-files holding 924.
class PersistentReadAhead : public ReadWriteCache {
protected:
    // A stored file of eight sub-files opened for reading through the persistent cache, with
    // read-ahead of `depth` sub-files.
    std::unique_ptr<CacheBackend> OpenPersistent(int depth)
    {
        auto file = MakeCache();
        PutFile(*file, "p.bin", Pattern(8 * kSub - 100));
        file->SetNumOfReadAheadThreads(2);
        file->SetNumOfReadAheadFiles(depth);
        EXPECT_TRUE(file->OpenFile("bucket/p.bin", kRead | kPersistentCache, 0)) << file->GetLastErrorString();
        return file;
    }

    // Goes through ReadFile and checks the bytes as well as the count. It is true only for a full
    // read, so position plus size must not pass 8092.
    static bool ReadAt(CacheBackend& file, long long position, long long size)
    {
        std::string data(static_cast<size_t>(size), '\0');
        long long got = 0;
        return file.SetFilePosition(position) && file.ReadFile(data.data(), size, got) && got == size &&
               data == Pattern(8 * kSub - 100).substr(static_cast<size_t>(position), static_cast<size_t>(size));
    }

    // Counts log lines since the start of the test, so a second download of the same sub-file
    // shows as 2. The single digit at the end is unambiguous as long as the file has fewer than
    // ten sub-files.
    size_t Queued(int index) const
    {
        return m_oLog
            .matching("ReadFileInCache() - created thread for HandleReadFileThread - file p.bin.FOLDER/" +
                      std::to_string(index))
            .size();
    }
};

// A read in sub-file 0 with a depth of 3 queues 1, 2 and 3: not 0, which the reader fetches
// itself, and not 4, which is beyond the window.
TEST_F(PersistentReadAhead, WindowReachesTheDepthAndStopsAtTheLastSubFile)
{
    auto file = OpenPersistent(3);
    ASSERT_TRUE(ReadAt(*file, 0, 10));
    file->WaitForDownloads();
    EXPECT_EQ(Queued(0), 0u);
    EXPECT_EQ(Queued(1) + Queued(2) + Queued(3), 3u);
    EXPECT_EQ(Queued(4), 0u);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(static_cast<int>(*file->m_ReadFlagMap.at(i)), 1);
    // The reader uses what the downloads installed.
    file->store().ClearCalls();
    // Reads sub-files 1 to 3 from the slots just installed. Its own window reaches at most to 3 +
    // 3 = 6, so sub-file 7 is left for the next step.
    ASSERT_TRUE(ReadAt(*file, kSub, 3 * kSub));
    EXPECT_EQ(file->store().CountCalls("ReadRemoteFile p.bin.FOLDER/1 "), 0u);
    EXPECT_EQ(file->store().CountCalls("ReadRemoteFile p.bin.FOLDER/3 "), 0u);

    // From sub-file 6 a depth of 3 would reach 9, but the file ends with sub-file 7. One download
    // is expected, and the check for index 8 after the close shows that none went past the end.
    ASSERT_TRUE(ReadAt(*file, 6 * kSub, 10));
    file->WaitForDownloads();
    EXPECT_EQ(Queued(7), 1u);
    ASSERT_TRUE(ReadAt(*file, 0, 8 * kSub - 100));
    ASSERT_TRUE(file->CloseFile());
    EXPECT_EQ(Queued(8), 0u);
}

TEST_F(PersistentReadAhead, SharedDataBoundLimitsTheWindow)
{
    // A bound of 2 KB equals two sub-files of 1 KiB and overrules the depth of 5: one sub-file is
    // queued ahead. The full read later still queues neither 2 nor 3, and returns the right bytes
    // because the reader fetches what is missing.
    dzrf_test::ScopedSetting<int32_t> bound(DZBaseRemoteFile::m_giSharedDataMaxSizeKB, 2);
    auto file = OpenPersistent(5);
    ASSERT_TRUE(ReadAt(*file, 0, 10));
    file->WaitForDownloads();
    EXPECT_EQ(Queued(1), 1u);
    EXPECT_EQ(Queued(2), 0u);
    ASSERT_TRUE(ReadAt(*file, 0, 8 * kSub - 100));
    file->WaitForDownloads();
    EXPECT_EQ(Queued(2) + Queued(3), 0u);
    ASSERT_TRUE(file->CloseFile());
}

TEST_F(PersistentReadAhead, FailedDownloadIsLoggedOnceAndQueuedAgain)
{
    auto file = OpenPersistent(2);
    // The failure is limited to one read, so the second download can succeed. The first three
    // reads stay within the first 30 bytes of sub-file 0, which means that sub-file 1 is touched
    // by read-ahead alone.
    file->store().InjectFault(InMemoryFault::ReadFails, "p.bin.FOLDER/1", 1, 44999);
    ASSERT_TRUE(ReadAt(*file, 0, 10));
    file->WaitForDownloads();
    EXPECT_EQ(static_cast<int>(*file->m_ReadFlagMap.at(1)), 2);
    EXPECT_EQ(file->m_CacheBufferMap.count(1), 0u);

    ASSERT_TRUE(ReadAt(*file, 5, 10));  // logs the failure, drops the flag, queues nothing
    EXPECT_EQ(m_oLog.matching("ReadFileInCache() - read ahead failed for p.bin.FOLDER/1. Error: ").size(), 1u);
    EXPECT_EQ(Queued(1), 1u);
    EXPECT_EQ(file->m_ReadFlagMap.count(1), 0u);

    ASSERT_TRUE(ReadAt(*file, 20, 10));  // queues it again
    file->WaitForDownloads();
    EXPECT_EQ(Queued(1), 2u);
    // The flag is a new one, as the failed one was dropped by the read before. Logging and
    // dropping in one step is what keeps the message from being repeated on later reads.
    EXPECT_EQ(static_cast<int>(*file->m_ReadFlagMap.at(1)), 1);
    EXPECT_EQ(m_oLog.matching("ReadFileInCache() - read ahead failed for ").size(), 1u);
    ASSERT_TRUE(ReadAt(*file, 0, 8 * kSub - 100));
    ASSERT_TRUE(file->CloseFile());
}

TEST_F(PersistentReadAhead, BusyProcessWidePoolHoldsBack)
{
    auto file = OpenPersistent(2);
    file->SetUseGlobalDownloadThreadPool(true);
    // Two counted downloads stand for a busy pool. The read itself must succeed as usual and
    // merely leave its read-ahead out, with a log line.
    file->IncreaseDownloadCount();
    file->IncreaseDownloadCount();
    ASSERT_TRUE(ReadAt(*file, 0, 10));
    EXPECT_TRUE(WasLogged(3, "ReadFileInCache() - Skip the queue for p.bin, downloading = 2"));
    EXPECT_EQ(Queued(1), 0u);
    // Each increase is taken back, after which the next read finds room and queues both sub-files
    // of the window.
    file->DecreaseDownloadCount();
    file->DecreaseDownloadCount();
    ASSERT_TRUE(ReadAt(*file, 10, 10));
    file->WaitForDownloads();
    EXPECT_EQ(Queued(1) + Queued(2), 2u);
    ASSERT_TRUE(file->CloseFile());
}

TEST_F(PersistentReadAhead, NativeObjectsAndFilesWithoutReadAheadAreNotReadAhead)
{
    // A depth of 0 turns read-ahead off even with two threads set, so these two sub-files are
    // fetched by the reader.
    auto file = OpenPersistent(0);
    ASSERT_TRUE(ReadAt(*file, 0, 2 * kSub));
    ASSERT_TRUE(file->CloseFile());

    file->store().Put("n.bin", Pattern(3000));
    ASSERT_TRUE(file->OpenFile("bucket/n.bin", kRead | kPersistentCache | 0x400, 0));
    std::string data(3000, '\0');
    long long got = 0;
    ASSERT_TRUE(file->ReadFile(data.data(), 3000, got));
    EXPECT_TRUE(data == Pattern(3000));
    ASSERT_TRUE(file->CloseFile());
    // The log was not cleared in between, so this covers the native object as well as the file
    // before it.
    EXPECT_TRUE(m_oLog.matching("created thread for HandleReadFileThread").empty());
}

}  // namespace
