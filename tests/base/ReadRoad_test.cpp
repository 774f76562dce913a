// The read road of the file engine against the in-memory store: sequential and positional reads
// of what the write road stored, with and without read-ahead, memory and local-file slots, holes
// of sparse files, quick direct reads, concurrent range reads, empty reads, and failures and
// exceptions inside read tasks.

#include "EngineFixture.h"

#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using dzrf_test::EngineTest;
using dzrf_test::InMemoryBackend;
using dzrf_test::InMemoryFault;
using dzrf_test::InMemoryMultipart;
using dzrf_test::InMemoryStore;
using dzrf_test::kDirect;
using dzrf_test::kNative;
using dzrf_test::kRead;
using dzrf_test::kWrite;

// Sub-object n of a stored file starts at byte n * kPiece, and the expected offsets, slot numbers
// and call strings in these tests follow from that. It must stay equal to the 4 KiB that Store()
// passes to OpenFile() and to the page-mode size of 4 that some tests set.
constexpr long long kPiece = 4096;

// The in-memory store with what the read tests need besides: replies that report the object's
// total size as a ranged read's Content-Range does, reads that wait at a gate, throw, or come
// back empty, a count of reads running at once, and the engine's read state in view.
class ReadBackend : public InMemoryBackend {
public:
    using InMemoryBackend::InMemoryBackend;
    // Closing here, and not in the base destructor, keeps ReadRemoteFile() dispatching to this
    // class and keeps the gate's mutex and maps alive while the close waits for read tasks that
    // still run.
    ~ReadBackend() override { CloseFile(); }

    // Called by the reader and by read tasks at the same time. The destination is noted before the
    // gate, so a read that stalls, throws or comes back empty still shows in Destinations(). The
    // throwing, empty and size-only answers return before the base class is called.
    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long size, long long& bytesRead) override
    {
        // Raises the recorded peak without a lock. When the exchange loses to another thread it
        // reloads seen, so the loop tries again only while this count is still higher. With
        // running 3 and seen 1, a thread that stores 4 first makes the exchange fail, seen becomes
        // 4 and the loop ends.
        const int running = ++m_running;
        int seen = m_maxRunning.load();
        while (running > seen && !m_maxRunning.compare_exchange_weak(seen, running)) {
        }
        // Takes the read off the running count on every way out, the thrown exception included;
        // otherwise one injected exception would raise every later peak. A read held at the gate
        // still counts as running.
        struct Leave {
            std::atomic<int>& running;
            ~Leave() { --running; }
        } leave{m_running};

        {
            // The block ends the lock before WaitAtGate(), which takes the same mutex. std::mutex
            // is not recursive, so holding it across that call would deadlock.
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_destinations.emplace_back(name, buffer);
        }
        WaitAtGate(name);
        if (TakeOne(m_throwNames, name))
            throw std::runtime_error("injected exception while reading " + name);
        // Success with no bytes, and the buffer is left as it was. The engine must tell this
        // answer from a failure by the byte count alone.
        if (TakeOne(m_emptyNames, name)) {
            bytesRead = 0;
            return true;
        }
        // Only names below ".FOLDER/" are answered without data, so the size record of the same
        // file is still read from the store and the open gets its real numbers.
        if (m_bSizeOnly && name.find(".FOLDER/") != std::string::npos) {
            // Reports the bytes without keeping any (reads of several GiB), marking where each
            // range landed with its sub-object index and offset.
            const long long marker = offset * 1000 + std::stoll(name.substr(name.rfind('/') + 1)) + 1;
            // The added 1 keeps the marker of sub-object 0 at offset 0 from being 0, which is what
            // untouched anonymous memory reads as. Sub-object 1 at offset 268435456 gives
            // 268435456000 + 1 + 1. Reads without a buffer or shorter than 8 bytes leave no
            // marker.
            if (buffer != nullptr && size >= 8)
                std::memcpy(buffer, &marker, 8);
            bytesRead = size;
            m_llTotalReadBytes += size;
            return true;
        }
        if (!InMemoryBackend::ReadRemoteFile(name, localFile, offset, buffer, size, bytesRead)) {
            // A refusal by the base read itself is given the chosen code as well, so a test sees
            // one code whether the range starts beyond the data or only ends there.
            if (m_ulRefuseOverEnd != 0 && GetLastErrorCode() == 44146)
                SetErrorCode(m_ulRefuseOverEnd, "The requested range is not satisfiable: " + name);
            return false;
        }
        // The base read has already succeeded with the bytes it had, so its result is turned into
        // a refusal here. For an object of 3000 bytes, offset 1000 with 4096 bytes reaches 5096
        // and is refused, while offset 1000 with 2000 bytes ends exactly at 3000 and passes.
        if (m_ulRefuseOverEnd != 0 && offset + size > static_cast<long long>(store().Data(name).size())) {
            // A strict store answers a range that runs past the object's end with a refusal.
            bytesRead = 0;
            SetErrorCode(m_ulRefuseOverEnd, "The requested range is not satisfiable: " + name);
            return false;
        }
        if (m_bReportRange) {
            // What a store's Content-Range and sub-object size metadata tell a ranged read,
            // recorded as the REST reads do.
            const long long total = static_cast<long long>(store().Data(name).size());
            // The range tasks of one read can report at the same time, and the fields below are
            // the engine's own read state, so they change only under the engine's mutex.
            std::lock_guard<std::mutex> lock(m_ReadStateMutex);
            if (!m_bSizeRecordRead) {
                // A sub-object size reported with the first answer stands in for the size record:
                // it sets the size, moves quick direct reading to state 2 and marks the record as
                // read, so later answers take the other branch. With m_llSubFileInfo at 0 only the
                // total is kept.
                if (m_llSubFileInfo != 0) {
                    m_llSubFileSize = m_llSubFileInfo;
                    m_iQuickDirectRead = 2;
                    m_bSizeRecordRead = true;
                }
                // The first total wins, and a later answer for another object, such as a shorter
                // last one, does not replace it.
                if (total != 0 && m_llRangeObjectSize == 0)
                    m_llRangeObjectSize = total;
            } else if (m_llRangeObjectSize == -1 && total != m_llSubFileSize) {
                // Once the record is read, a total is stored only while the field holds -1, and
                // only if it differs from the sub-object size. Objects of full length leave the -1
                // in place; a last object of 500 bytes replaces it with 500.
                m_llRangeObjectSize = total;
            }
        }
        return true;
    }

    // Reads of name wait until Open(name).
    void Close(const std::string& name)
    {
        // Stops only reads that have not yet passed WaitAtGate(). A test therefore closes the name
        // before the step that queues the read it wants to hold.
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_closed.insert(name);
    }
    // Wakes all waiters because reads of different names share one condition variable; each checks
    // its own name again and goes back to sleep if that is still closed.
    void Open(const std::string& name)
    {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_closed.erase(name);
        }
        m_gateOpened.notify_all();
    }
    // The count is taken by TakeOne(): a positive number is used up read by read, a negative one
    // never runs out and 0 injects nothing. A second call for the same name replaces the rest of
    // the first.
    void ThrowOn(const std::string& name, int times) { Add(m_throwNames, name, times); }
    // Where each read of an object put its bytes, in the order of the reads.
    std::vector<std::pair<std::string, const void*>> Destinations()
    {
        // Returns a copy made under the lock, so the caller can walk it while tasks are still
        // adding reads.
        std::lock_guard<std::mutex> lock(m_gateMutex);
        return m_destinations;
    }
    void EmptyOn(const std::string& name, int times) { Add(m_emptyNames, name, times); }

    // Public so that a test can set it back to 0 between two measured reads of the same object.
    std::atomic<int> m_maxRunning{0};
    // Counts arrivals at a closed gate and is not lowered when the gate opens. Waiting for it to
    // leave 0 therefore detects only the first stalled read of a backend.
    std::atomic<int> m_atGate{0};
    bool m_bReportRange = false;
    // Has an effect only together with m_bReportRange; 0 means that the answers say nothing about
    // the sub-object size. Like the other plain switches here it is read without a lock, so it has
    // to be set while no read is running.
    long long m_llSubFileInfo = 0;
    bool m_bSizeOnly = false;
    // Not 0: ranges that run past the object's end are refused with this code.
    uint64_t m_ulRefuseOverEnd = 0;

    using DZBaseRemoteFile::DirectReadFile;
    using DZBaseRemoteFile::m_bFileSizeKnown;
    using DZBaseRemoteFile::m_bReadAheadEnabled;
    using DZBaseRemoteFile::m_bSizeRecordRead;
    using DZBaseRemoteFile::m_CacheFileMap;
    using DZBaseRemoteFile::m_iCurrentCacheIndex;
    using DZBaseRemoteFile::m_iQuickDirectRead;
    using DZBaseRemoteFile::m_llFilePosition;
    using DZBaseRemoteFile::m_llPartSize;
    using DZBaseRemoteFile::m_llRangeObjectSize;
    using DZBaseRemoteFile::m_oDownloadCount;
    using DZBaseRemoteFile::m_pSharedFile;
    using DZBaseRemoteFile::m_ReadAheadBufferMap;
    using DZBaseRemoteFile::m_ReadFlagMap;
    using DZBaseRemoteFile::m_ReadStateMutex;
    using DZBaseRemoteFile::ReadFileByThreadPool;
    using DZBaseRemoteFile::WaitforDownload;

private:
    // There is no time limit. A test that closes a name must open it again before it calls
    // WaitforDownload() or CloseFile(), since those wait for the very task that is held here.
    void WaitAtGate(const std::string& name)
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        if (m_closed.count(name) == 0)
            return;
        // Raised while the mutex is held, which only wait() releases. A thread that sees the new
        // count and calls Open() cannot get the mutex before this read is really waiting, so the
        // wake-up is not lost.
        ++m_atGate;
        m_gateOpened.wait(lock, [&] { return m_closed.count(name) == 0; });
    }
    void Add(std::map<std::string, int>& names, const std::string& name, int times)
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        names[name] = times;
    }
    // Looks up and uses up one injection under a single lock, so two reads of the same name at
    // once cannot both take the last one.
    bool TakeOne(std::map<std::string, int>& names, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        const auto it = names.find(name);
        if (it == names.end() || it->second == 0)
            return false;
        // A negative count is left alone and so applies to every read of the name; a count that
        // has come down to 0 stays in the map and is treated as absent.
        if (it->second > 0)
            --it->second;
        return true;
    }

    std::atomic<int> m_running{0};
    // Guards the closed names, both injection maps and the destination list. The running and gate
    // counts are atomics so that tests can poll them without it.
    std::mutex m_gateMutex;
    std::condition_variable m_gateOpened;
    std::set<std::string> m_closed;
    std::map<std::string, int> m_throwNames;
    std::map<std::string, int> m_emptyNames;
    std::vector<std::pair<std::string, const void*>> m_destinations;
};

// One way of reading, handed to MakeReader(). The tests run the same assertions over several of
// these, so a road that returns other bytes is named by its label.
struct ReadSetup {
    const char* label;
    int readAheadThreads;  // 0: read-ahead off
    int readAheadFiles;
    bool localSlots;  // cache slots in local files instead of memory buffers
};

// Tests also pick entries by index: 0 for reads without read-ahead, 1 for memory slots, 2 for
// local files, 3 for depth 0. Add new entries at the end. The last one has a thread but no files
// ahead, so read-ahead counts as enabled while nothing is queued in advance.
const ReadSetup kSetups[] = {
    {"direct", 0, 0, false},
    {"read-ahead, memory slots", 2, 2, false},
    {"read-ahead, local-file slots", 3, 3, true},
    {"read-ahead depth 0", 1, 0, false},
};

class ReadRoad : public EngineTest {
protected:
    // Each reader is a backend of its own over the one m_store. Stored objects, faults and the
    // call list are thus shared between readers, while gates, injected exceptions and empty
    // answers belong to a single reader. The settings are made before the caller opens the file.
    std::unique_ptr<ReadBackend> MakeReader(const ReadSetup& setup)
    {
        auto file = std::make_unique<ReadBackend>(1, "bucket", 2, m_store);
        file->SetUserWriteFolder(m_oWork.path());
        file->SetNumOfReadAheadThreads(setup.readAheadThreads);
        file->SetNumOfReadAheadFiles(setup.readAheadFiles);
        file->SetUseTempFile(setup.localSlots);
        return file;
    }

    // Writes data through the engine as a file of 4 KiB sub-objects (or one native object).
    std::string Store(const std::string& name, size_t size, bool native = false, unsigned seed = 3)
    {
        // The same size and seed are meant to give the same bytes, and they are returned so that
        // callers compare against what was written instead of reading it back.
        const std::string data = Pattern(size, seed);
        InMemoryBackend writer(1, "bucket", 2, m_store);
        writer.SetUserWriteFolder(m_oWork.path());
        writer.SetMultipart(InMemoryMultipart::Supported);
        // EXPECT is used here because the ASSERT macros return without a value and do not compile
        // in a function that returns a string. The writes of 5000 bytes do not line up with the
        // 4096-byte sub-objects, so they cross their borders.
        EXPECT_TRUE(writer.OpenFile("bucket/" + name, kWrite | (native ? kNative : 0), 4));
        EXPECT_TRUE(WriteAll(writer, data, 5000));
        EXPECT_TRUE(writer.CloseFile()) << writer.GetLastErrorString();
        return data;
    }

    // Reads until a call returns nothing. Callers compare the whole result, so lost, repeated and
    // surplus bytes all show up as a difference.
    static std::string ReadAll(DZBaseRemoteFile& file, size_t total, size_t chunk)
    {
        std::string out;
        std::vector<char> buffer(chunk);
        // Asking for one byte more than total forces a further read once all the bytes are in,
        // which must return 0. It also ends the loop for a reader that keeps delivering past the
        // end. The -1 in got stops it too if a failed read leaves the count untouched.
        while (out.size() < total + 1) {
            long long got = -1;
            EXPECT_TRUE(file.ReadFile(buffer.data(), static_cast<long long>(chunk), got)) << file.GetLastErrorString();
            if (got <= 0)
                break;
            out.append(buffer.data(), static_cast<size_t>(got));
        }
        return out;
    }

    std::shared_ptr<InMemoryStore> m_store = std::make_shared<InMemoryStore>();
};

TEST_F(ReadRoad, SequentialReadsReturnWhatWasWrittenOnEveryRoad)
{
    // 20557 bytes: sub-objects 0 to 4 are full and number 5 holds 77 bytes.
    const size_t size = 5 * kPiece + 77;  // a short last sub-object
    const std::string data = Store("seq.bin", size);
    for (const ReadSetup& setup : kSetups) {
        // 1000 stays mostly inside a piece, 4096 matches the pieces exactly, 9000 always crosses
        // at least one border, and size + 10 asks for everything at once and for more than there
        // is.
        for (size_t chunk : {size_t{1000}, size_t{4096}, size_t{9000}, size + 10}) {
            SCOPED_TRACE(std::string(setup.label) + " / " + std::to_string(chunk));
            auto file = MakeReader(setup);
            ASSERT_TRUE(file->OpenFile("bucket/seq.bin", kRead, 0)) << file->GetLastErrorString();
            EXPECT_EQ(file->m_bReadAheadEnabled, setup.readAheadThreads > 0);
            EXPECT_TRUE(ReadAll(*file, size, chunk) == data);
            long long got = -1;
            char byte;
            EXPECT_TRUE(file->ReadFile(&byte, 1, got));
            EXPECT_EQ(got, 0) << "a read at the end succeeds with nothing";
            EXPECT_TRUE(WasLogged(3, "ReadFile() - no more data to read for file seq.bin"));
            ASSERT_TRUE(file->CloseFile());
            EXPECT_EQ(WorkFiles(), 0u) << "slot files are removed at close";
        }
    }
}

TEST_F(ReadRoad, PositionalAndRepositionedReadsMatchTheBytesAtThatPlace)
{
    const size_t size = 7 * kPiece + 1234;
    const std::string data = Store("pos.bin", size);
    // The fixed seed repeats the same series of places and lengths in every run, so a failure that
    // prints its offset and length can be reproduced.
    std::mt19937 random(7);
    for (const ReadSetup& setup : kSetups) {
        SCOPED_TRACE(setup.label);
        auto file = MakeReader(setup);
        ASSERT_TRUE(file->OpenFile("bucket/pos.bin", kRead, 0));
        for (int round = 0; round < 40; ++round) {
            const long long at = std::uniform_int_distribution<long long>(0, size - 1)(random);
            // Lengths from one byte to several sub-objects (those go to the concurrent range read).
            const long long length = std::uniform_int_distribution<long long>(1, 3 * kPiece + 500)(random);
            // The range may run past the end of the file, and the read is then expected to succeed
            // with the bytes that are left.
            const long long expected = std::min<long long>(length, size - at);
            std::vector<char> buffer(length);
            long long got = -1;
            if (round % 2 == 0) {
                ASSERT_TRUE(file->ReadFile(at, buffer.data(), length, got)) << file->GetLastErrorString();
            } else {
                // A sequential read may return fewer bytes than asked, so the rest is asked for
                // until the expected count is there. The check that each part is above 0 keeps a
                // reader that makes no progress from looping for ever.
                ASSERT_TRUE(file->SetFilePosition(at));
                long long total = 0;
                while (total < expected) {
                    long long part = 0;
                    ASSERT_TRUE(file->ReadFile(buffer.data() + total, length - total, part));
                    ASSERT_GT(part, 0);
                    total += part;
                }
                got = total;
            }
            ASSERT_EQ(got, expected) << at << "+" << length;
            EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(at, got)) << at << "+" << length;
            // Holds for both kinds of round: a positional read also moves the file position to the
            // end of what it returned.
            EXPECT_EQ(file->m_llFilePosition, at + got);
        }
        EXPECT_TRUE(file->CloseFile());
    }
}

TEST_F(ReadRoad, APositionalReadOverMoreThanTheNextSubObjectIsReadConcurrently)
{
    const std::string data = Store("span.bin", 6 * kPiece);
    auto file = MakeReader(kSetups[0]);
    ASSERT_TRUE(file->OpenFile("bucket/span.bin", kRead, 0));
    // The choice depends on the sub-object of the byte after the range. 100 + 8092 is 8192, which
    // lies in sub-object 2, two after the start, so that read is concurrent. One byte less ends at
    // 8191, in sub-object 1, and is read piece by piece. Both ranges hold bytes of sub-objects 0
    // and 1 only.
    struct Case {
        long long at;
        long long length;
        bool concurrent;
    };
    // The byte after the range two sub-objects on goes concurrent; one byte less does not.
    for (const Case& c : {Case{100, 2 * kPiece - 100, true}, Case{100, 2 * kPiece - 101, false}}) {
        // Without this the thread line logged by the concurrent case would still be found in the
        // case that must not log it.
        m_oLog.clear();
        std::vector<char> buffer(c.length);
        long long got = 0;
        ASSERT_TRUE(file->ReadFile(c.at, buffer.data(), c.length, got));
        EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(c.at, c.length));
        EXPECT_EQ(WasLoggedContaining("ReadFileByThreadPool() - created thread"), c.concurrent);
    }
}

TEST_F(ReadRoad, ReadAheadQueuesThePiecesAheadAndDropsThoseItPassed)
{
    const std::string data = Store("ahead.bin", 8 * kPiece);
    auto file = MakeReader({"", 2, 2, false});
    ASSERT_TRUE(file->OpenFile("bucket/ahead.bin", kRead, 0));
    std::vector<char> buffer(kPiece);
    long long got = 0;

    // The first read after opening fills its piece itself and queues nothing.
    m_store->ClearCalls();
    ASSERT_TRUE(file->ReadFile(buffer.data(), 100, got));
    // A read of 100 bytes fetches the whole piece, 4096 bytes from offset 0, because the slot
    // holds complete pieces.
    EXPECT_EQ(m_store->Calls(), std::vector<std::string>{"ReadRemoteFile ahead.bin.FOLDER/0 0 4096"});
    EXPECT_TRUE(file->m_ReadFlagMap.empty());
    EXPECT_EQ(file->m_iCurrentCacheIndex, 0);

    // Moving on to piece 1 fills it and queues 2 and 3.
    ASSERT_TRUE(file->SetFilePosition(kPiece + 10));
    ASSERT_TRUE(file->ReadFile(buffer.data(), 100, got));
    file->WaitforDownload();
    // Flags exist only for pieces given to tasks, here 2 and 3. Piece 1 was filled by the reader
    // and has a slot but no flag, which is why the two maps differ in size.
    EXPECT_EQ(file->m_ReadFlagMap.size(), 2u);
    EXPECT_EQ(file->m_ReadAheadBufferMap.size(), 3u) << "slots 1, 2 and 3; slot 0 was dropped";
    EXPECT_EQ(file->m_ReadAheadBufferMap.count(0), 0u);

    // A second read inside the piece is served from its slot with no pass and no read.
    const size_t reads = file->store().CountCalls("ReadRemoteFile");
    ASSERT_TRUE(file->ReadFile(buffer.data(), 100, got));
    EXPECT_EQ(file->store().CountCalls("ReadRemoteFile"), reads);

    // Near the end the window stops at the last piece. (A read one byte short of the piece needs
    // its slot; a whole piece is read straight into the caller's buffer.)
    ASSERT_TRUE(file->SetFilePosition(6 * kPiece));
    // A depth of 2 from piece 6 would reach piece 8, but the last one is 7, so a single task is
    // queued.
    ASSERT_TRUE(file->ReadFile(buffer.data(), kPiece - 1, got));
    file->WaitforDownload();
    EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(6 * kPiece, kPiece - 1));
    std::vector<int> slots;
    for (const auto& entry : file->m_ReadAheadBufferMap)
        slots.push_back(entry.first);
    EXPECT_EQ(slots, (std::vector<int>{6, 7}));
    EXPECT_LE(file->m_FreeBufferSet.size(), 2u) << "spare buffers are bounded by the pieces left";

    // Moving back drops the slots below and keeps those above.
    ASSERT_TRUE(file->SetFilePosition(2 * kPiece));
    ASSERT_TRUE(file->ReadFile(buffer.data(), kPiece, got));
    file->WaitforDownload();
    EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(2 * kPiece, kPiece));
    // Piece 7 lies ahead of the reader's new place and may still be wanted, so its slot survives
    // the step back. Piece 2 was read whole and went straight into the buffer.
    EXPECT_EQ(file->m_ReadAheadBufferMap.count(7), 1u);
    EXPECT_TRUE(file->CloseFile());
    EXPECT_TRUE(file->m_ReadAheadBufferMap.empty() && file->m_ReadFlagMap.empty());
}

// A read that covers whole pieces needs no slot for them: each is read straight into its place in
// the caller's buffer, while the parts of pieces at either end go through their slots.
TEST_F(ReadRoad, WholePiecesOfAReadGoStraightIntoTheCallersBufferAcrossSlotBorders)
{
    const std::string data = Store("straight.bin", 6 * kPiece + 500);
    for (bool localSlots : {false, true}) {
        SCOPED_TRACE(localSlots ? "local-file slots" : "memory slots");
        auto file = MakeReader({"", 1, 0, localSlots});
        ASSERT_TRUE(file->OpenFile("bucket/straight.bin", kRead, 0));
        // The read covers bytes 2048 to 18432, which is 4 * 4096 + 2048. Piece 1 therefore belongs
        // at 4096 - 2048 = 2048 bytes into the buffer, and pieces 2 and 3 follow at steps of 4096.
        const long long at = kPiece / 2;
        const long long length = 4 * kPiece;  // half of piece 0, pieces 1 to 3, half of piece 4
        std::vector<char> buffer(length);
        long long got = 0;
        ASSERT_TRUE(file->SetFilePosition(at));
        ASSERT_TRUE(file->ReadFile(buffer.data(), length, got)) << file->GetLastErrorString();
        ASSERT_EQ(got, length);
        EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(at, length));

        std::map<std::string, const void*> into;
        // The insertion reports false when the name is already there, so a piece that is fetched
        // twice fails the test.
        for (const auto& [name, destination] : file->Destinations())
            EXPECT_TRUE(into.emplace(name, destination).second) << name << " is read once";
        for (int index = 1; index <= 3; ++index)
            EXPECT_EQ(into["straight.bin.FOLDER/" + std::to_string(index)], buffer.data() + index * kPiece - at)
                << "piece " << index;
        for (int index : {0, 4}) {
            // The half pieces at both ends must not be read into the caller's memory: a whole
            // piece put there would overwrite neighbouring bytes or run past the buffer.
            const char* const slot = static_cast<const char*>(into["straight.bin.FOLDER/" + std::to_string(index)]);
            EXPECT_TRUE(slot < buffer.data() || slot >= buffer.data() + length) << "piece " << index;
        }
        // Memory slots and local-file slots are kept in different maps, so the sum covers both
        // variants. With a depth of 0 nothing is queued, and the slot of piece 0 was dropped as
        // the reader went on.
        EXPECT_EQ(file->m_ReadAheadBufferMap.size() + file->m_CacheFileMap.size(), 1u) << "only piece 4 has a slot";
        EXPECT_TRUE(file->CloseFile());
    }
}

// A whole piece whose read-ahead task is still queued is read straight by the reader; the task
// then finds it read and sends nothing.
TEST_F(ReadRoad, AWholePieceWhoseTaskIsStillQueuedIsReadStraightAndTheTaskSendsNothing)
{
    const std::string data = Store("queued.bin", 5 * kPiece);
    // A read pool of its own with one thread.
    dzrf_test::ScopedSetting<int> sharedPool(DZBaseRemoteFile::m_giGlobalDownloadThreadPoolMaxCount, 0);
    // One thread and a depth of 2 are what the test rests on: the thread can be held by the first
    // queued piece while the second stays in the queue.
    auto file = MakeReader({"", 1, 2, false});
    ASSERT_TRUE(file->OpenFile("bucket/queued.bin", kRead, 0));
    std::vector<char> buffer(kPiece);
    long long got = 0;
    ASSERT_TRUE(file->ReadFile(buffer.data(), 100, got));
    // Piece 1 queues 2 and 3; the one read-ahead thread holds piece 2 at the gate, so 3 waits.
    file->Close("queued.bin.FOLDER/2");
    ASSERT_TRUE(file->SetFilePosition(kPiece + 100));
    ASSERT_TRUE(file->ReadFile(buffer.data(), 100, got));
    // The reader may go on only once the single thread is stuck at the gate. Before that the task
    // of piece 2 might not have started, and the state of the queue would depend on timing.
    while (file->m_atGate.load() == 0)
        std::this_thread::yield();

    ASSERT_TRUE(file->SetFilePosition(3 * kPiece));
    ASSERT_TRUE(file->ReadFile(buffer.data(), kPiece, got));
    EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(3 * kPiece, kPiece));
    file->Open("queued.bin.FOLDER/2");
    file->WaitforDownload();

    EXPECT_EQ(file->store().CountCalls("ReadRemoteFile queued.bin.FOLDER/3"), 1u) << "read once, by the reader";
    bool straight = false;
    for (const auto& [name, destination] : file->Destinations())
        straight = straight || (name == "queued.bin.FOLDER/3" && destination == buffer.data());
    EXPECT_TRUE(straight);
    // The flag shows that the task ran to its end, and the missing slot below shows that it stored
    // nothing: it found the piece already delivered by the reader.
    ASSERT_EQ(file->m_ReadFlagMap.count(3), 1u);
    EXPECT_EQ(static_cast<int>(*file->m_ReadFlagMap[3]), 1) << "the task is done";
    EXPECT_EQ(file->m_ReadAheadBufferMap.count(3), 0u);
    EXPECT_TRUE(file->CloseFile());
}

TEST_F(ReadRoad, LocalSlotFilesOfPassedPiecesAreRemovedAsTheReaderMovesOn)
{
    const std::string data = Store("files.bin", 8 * kPiece);
    auto file = MakeReader({"", 2, 2, true});
    ASSERT_TRUE(file->OpenFile("bucket/files.bin", kRead, 0));
    std::vector<char> buffer(kPiece);
    // The step from 2 to 5 skips the pieces queued behind 2, so files have to go for pieces that
    // were never read as well as for those the reader passed.
    for (long long index : {0, 1, 2, 5, 6}) {
        SCOPED_TRACE(index);
        long long got = 0;
        ASSERT_TRUE(file->SetFilePosition(index * kPiece));
        // One byte short of the piece: the read needs its slot.
        ASSERT_TRUE(file->ReadFile(buffer.data(), kPiece - 1, got));
        EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(index * kPiece, kPiece - 1));
        file->WaitforDownload();
        EXPECT_TRUE(file->m_ReadAheadBufferMap.empty());
        EXPECT_EQ(file->m_CacheFileMap.count(static_cast<int>(index)), 1u);
        // Compares the first key of the map with the reader's piece; the wait before it ensures
        // that no task is still adding or writing a slot while the files are counted.
        EXPECT_EQ(file->m_CacheFileMap.begin()->first, index) << "no slot below the reader";
        EXPECT_EQ(WorkFiles(), file->m_CacheFileMap.size()) << "one local file per slot";
        EXPECT_EQ(file->m_TempFileSet.size(), file->m_CacheFileMap.size());
    }
    ASSERT_TRUE(file->CloseFile());
    EXPECT_EQ(WorkFiles(), 0u);
}

// Calls ReadFileToCache() directly, first for a piece without a slot and then again, and tells
// from the flag and the call list what each fill did.
TEST_F(ReadRoad, AFillOfAPieceThatHasItsSlotChangesNothing)
{
    Store("fill.bin", 3 * kPiece);
    for (int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        auto file = MakeReader({"", threads, 2, false});
        ASSERT_TRUE(file->OpenFile("bucket/fill.bin", kRead, 0));
        // The flag is put into the engine's map by hand in place of one made by the read-ahead
        // queue. The test does not delete it and does not touch it after the file is closed.
        DzSafeFlags* const flag = new DzSafeFlags(0);
        file->m_ReadFlagMap[1] = flag;
        EXPECT_TRUE(file->ReadFileToCache(1));
        EXPECT_EQ(static_cast<int>(*flag), 1);
        // With read-ahead off nothing is cached; with it on, the slot is there.
        EXPECT_EQ(file->m_ReadAheadBufferMap.size(), threads > 0 ? 1u : 0u);
        *flag = 0;
        // The flag has been set back to 0, so a fill that does its work again would show. With
        // read-ahead on, the second fill finds the slot and leaves the flag at 0; with it off,
        // there is no slot and the flag becomes 1. Neither sends a read.
        m_store->ClearCalls();
        EXPECT_TRUE(file->ReadFileToCache(1));
        EXPECT_EQ(static_cast<int>(*flag), threads > 0 ? 0 : 1) << "a second fill finds the slot";
        EXPECT_EQ(m_store->CountCalls("ReadRemoteFile"), 0u);
        ASSERT_TRUE(file->CloseFile());
    }
}

TEST_F(ReadRoad, TheDownloadCountNeverGoesBelowZero)
{
    const std::string data = Store("count.bin", 3 * kPiece);
    auto file = MakeReader({"", 2, 2, false});
    // One decrease at 0 and then two increases against three decreases would give -1 each time in
    // a plain counter; the count has to stop at 0 in both places.
    file->DecreaseDownloadCount();
    EXPECT_EQ(static_cast<int>(file->m_oDownloadCount), 0);
    file->IncreaseDownloadCount();
    file->IncreaseDownloadCount();
    file->DecreaseDownloadCount();
    file->DecreaseDownloadCount();
    file->DecreaseDownloadCount();
    EXPECT_EQ(static_cast<int>(file->m_oDownloadCount), 0);

    // A count below 0 would keep the close waiting for downloads that do not exist.
    ASSERT_TRUE(file->OpenFile("bucket/count.bin", kRead, 0));
    EXPECT_TRUE(ReadAll(*file, data.size(), kPiece) == data);
    EXPECT_TRUE(file->CloseFile());
    EXPECT_EQ(static_cast<int>(file->m_oDownloadCount), 0);
}

TEST_F(ReadRoad, AReaderWaitsForALateReadAheadTaskAndUsesItsSlot)
{
    const std::string data = Store("late.bin", 4 * kPiece);
    auto file = MakeReader({"", 2, 2, false});
    ASSERT_TRUE(file->OpenFile("bucket/late.bin", kRead, 0));
    std::vector<char> buffer(kPiece);
    long long got = 0;
    ASSERT_TRUE(file->ReadFile(buffer.data(), kPiece, got));
    // Closed before the read of piece 1 queues the task for piece 2; closing it afterwards could
    // come too late, with the task already past the gate.
    file->Close("late.bin.FOLDER/2");
    ASSERT_TRUE(file->ReadFile(buffer.data(), kPiece, got));  // piece 1: queues 2 and 3
    // A thread of its own has to open the gate, because the main thread is blocked in the read of
    // piece 2. It waits for the task to arrive first, so the task is certain to be late.
    std::thread opener([&] {
        while (file->m_atGate.load() == 0)
            std::this_thread::yield();
        file->Open("late.bin.FOLDER/2");
    });
    ASSERT_TRUE(file->ReadFile(buffer.data(), kPiece, got));  // piece 2 waits for its task
    opener.join();
    EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(2 * kPiece, kPiece));
    EXPECT_EQ(file->store().CountCalls("ReadRemoteFile late.bin.FOLDER/2"), 1u) << "read once, by its task";
    EXPECT_FALSE(WasLoggedContaining("will direct send request"));
    EXPECT_TRUE(file->CloseFile());
}

TEST_F(ReadRoad, WithTheSharedReadPoolAReaderAddsNoMoreThanItsDepthInFlight)
{
    const std::string data = Store("skip.bin", 8 * kPiece);
    auto file = MakeReader({"", 2, 1, false});
    file->SetUseGlobalDownloadThreadPool(true);
    ASSERT_TRUE(file->OpenFile("bucket/skip.bin", kRead, 0));
    std::vector<char> buffer(kPiece);
    long long got = 0;
    ASSERT_TRUE(file->ReadFile(buffer.data(), kPiece, got));
    file->Close("skip.bin.FOLDER/2");
    ASSERT_TRUE(file->ReadFile(buffer.data(), kPiece, got));  // piece 1 queues piece 2, which stalls
    // The reader jumps to piece 5 while the task of piece 2 still hangs. One task in flight
    // already equals the depth of 1, so piece 6 must not be queued, and the reader fetches piece 5
    // on its own.
    ASSERT_TRUE(file->SetFilePosition(5 * kPiece));
    ASSERT_TRUE(file->ReadFile(buffer.data(), kPiece, got));
    EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(5 * kPiece, kPiece));
    EXPECT_TRUE(WasLogged(3, "ReadFileWithCache() - Skip the queue for skip.bin, downloading = 1"));
    EXPECT_EQ(file->m_ReadFlagMap.count(6), 0u) << "nothing queued past the stalled task";
    // The reader's place moves on although the queueing was skipped; otherwise the next reads
    // would still be judged from piece 1.
    EXPECT_EQ(file->m_iCurrentCacheIndex, 5);
    // The stalled task must be let go before the close, which would otherwise wait for it without
    // end.
    file->Open("skip.bin.FOLDER/2");
    EXPECT_TRUE(file->CloseFile());
}

TEST_F(ReadRoad, AFailedOrThrowingReadAheadIsReadAgainByTheReader)
{
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        m_oLog.clear();
        const std::string data = Store("fail.bin", 4 * kPiece);
        auto file = MakeReader({"", 2, 2, false});
        ASSERT_TRUE(file->OpenFile("bucket/fail.bin", kRead, 0));
        if (throws)
            file->ThrowOn("fail.bin.FOLDER/2", 1);
        else
            file->store().InjectFault(InMemoryFault::ReadFails, "fail.bin.FOLDER/2", 1, 44000);
        // The injection lasts for one read, which the read-ahead task of piece 2 uses up. The
        // reader's own request then succeeds, so the caller sees complete data and only the log
        // tells of the failure. Reads of 3000 bytes are shorter than a piece and so depend on the
        // slots.
        EXPECT_TRUE(ReadAll(*file, data.size(), 3000) == data);
        EXPECT_TRUE(WasLoggedContaining("ReadFileWithCache() failed for fail.bin.FOLDER/2. Error: "));
        EXPECT_TRUE(WasLoggedContaining(", will direct send request for fail.bin.FOLDER/2"));
        EXPECT_EQ(WasLogged(-1, "Failed to call ReadFile()."), false) << "the fill itself reports the exception";
        EXPECT_TRUE(file->CloseFile());
    }
}

TEST_F(ReadRoad, APieceThatCannotBeReadAtAllFailsTheReadWithTheStoresError)
{
    for (const ReadSetup& setup : kSetups) {
        SCOPED_TRACE(setup.label);
        Store("bad.bin", 4 * kPiece);
        auto file = MakeReader(setup);
        ASSERT_TRUE(file->OpenFile("bucket/bad.bin", kRead, 0));
        file->store().InjectFault(InMemoryFault::ReadFails, "bad.bin.FOLDER/2", -1, 44123);
        std::vector<char> buffer(4 * kPiece);
        long long got = 0;
        EXPECT_FALSE(file->ReadFile(buffer.data(), 4 * kPiece, got));
        EXPECT_EQ(file->GetLastErrorCode(), 44123u);
        // Pieces 0 and 1 were delivered before piece 2 failed, so the position is 8192 even though
        // the call as a whole returned false.
        EXPECT_EQ(file->m_llFilePosition, 2 * kPiece) << "the position stays after the bytes delivered";
        EXPECT_TRUE(WasLoggedContaining("ReadFile() - failed to read the remote file - bad.bin.FOLDER/2"));
        // A positional read over the same piece fails too, also when the read goes concurrent.
        EXPECT_FALSE(file->ReadFile(kPiece, buffer.data(), kPiece + 10, got));
        EXPECT_EQ(file->GetLastErrorCode(), 44123u);
        // The range before ended at 4096 + 4106 = 8202, ten bytes into piece 2 and still read
        // piece by piece. This one runs from 0 to 16384, so the byte after it is in sub-object 4
        // and the read goes concurrent.
        EXPECT_FALSE(file->ReadFile(0, buffer.data(), 4 * kPiece, got));
        EXPECT_EQ(file->GetLastErrorCode(), 44123u);
        file->store().ClearFaults();
        EXPECT_TRUE(file->CloseFile());
    }
}

TEST_F(ReadRoad, AnExceptionInARangeTaskFailsTheConcurrentRead)
{
    Store("throw.bin", 4 * kPiece);
    auto file = MakeReader(kSetups[0]);
    ASSERT_TRUE(file->OpenFile("bucket/throw.bin", kRead, 0));
    file->ThrowOn("throw.bin.FOLDER/1", 1);
    std::vector<char> buffer(4 * kPiece);
    long long got = 0;
    // The exception is thrown once only, so a second attempt would succeed. The failure shows that
    // a range task, unlike a read-ahead task, is not read again by the reader; the exception ends
    // in the task and comes out as an error code.
    EXPECT_FALSE(file->ReadFile(0, buffer.data(), 4 * kPiece, got));
    EXPECT_EQ(file->GetLastErrorCode(), 103u);
    EXPECT_TRUE(WasLogged(-1, "Failed to call ReadFile()."));
    EXPECT_TRUE(file->CloseFile());
}

TEST_F(ReadRoad, MissingSubObjectsAreHolesButAMissingNativeObjectIsNotFound)
{
    const std::string data = Store("sparse.bin", 4 * kPiece + 100);
    {
        // Remove sub-object 2: the file has a hole there.
        InMemoryBackend remover(1, "bucket", 0, m_store);
        // Deletes the object behind the engine's back: the size record still counts five pieces,
        // and that is what makes the missing one a hole and not the end of the file.
        ASSERT_TRUE(remover.DeleteRemoteFile("sparse.bin.FOLDER/2"));
    }
    std::string expected = data;
    std::fill(expected.begin() + 2 * kPiece, expected.begin() + 3 * kPiece, '\0');
    for (const ReadSetup& setup : kSetups) {
        SCOPED_TRACE(setup.label);
        auto file = MakeReader(setup);
        ASSERT_TRUE(file->OpenFile("bucket/sparse.bin", kRead, 0));
        EXPECT_TRUE(ReadAll(*file, expected.size(), 3000) == expected);
        std::vector<char> buffer(kPiece);
        long long got = 0;
        ASSERT_TRUE(file->ReadFile(2 * kPiece + 5, buffer.data(), 100, got));
        EXPECT_EQ(std::string(buffer.data(), got), std::string(100, '\0'));
        if (setup.localSlots) {
            EXPECT_TRUE(WasLogged(1, "ReadFileToCache() - subfile not found, treat it as sparse file."));
        }
        EXPECT_TRUE(file->CloseFile());
    }

    // Which names may be holes: the open file's own pieces inside the length its size record
    // gives (five here), never a native object.
    {
        InMemoryBackend remover(1, "bucket", 0, m_store);
        for (const char* piece : {"sparse.bin.FOLDER/0", "sparse.bin.FOLDER/4"})
            ASSERT_TRUE(remover.DeleteRemoteFile(piece));
    }
    auto file = MakeReader(kSetups[0]);
    ASSERT_TRUE(file->OpenFile("bucket/sparse.bin", kRead, 0));
    struct Case {
        const char* name;
        bool hole;
    };
    // The file has 4 * 4096 + 100 bytes, so its pieces are 0 to 4. Index 5 is past the end, "07"
    // and "7a" are not the way an index is written, "gone" is another file, and the last name is
    // no piece at all. Each of these must report not found, not zeros.
    for (const Case& c : {Case{"sparse.bin.FOLDER/0", true}, Case{"sparse.bin.FOLDER/4", true},
                          Case{"sparse.bin.FOLDER/5", false}, Case{"sparse.bin.FOLDER/07", false},
                          Case{"sparse.bin.FOLDER/7a", false}, Case{"gone.FOLDER/1", false},
                          Case{"sparse.bin", false}}) {
        SCOPED_TRACE(c.name);
        // Filled with 'x' so that the zeros of a hole have to be written by the read and cannot be
        // left over from the buffer.
        std::vector<char> buffer(64, 'x');
        long long got = 0;
        EXPECT_EQ(file->ReadFileToBuffer(c.name, 0, buffer.data(), 64, got), c.hole);
        if (c.hole) {
            EXPECT_EQ(std::string(buffer.data(), 64), std::string(64, '\0'));
            EXPECT_EQ(file->GetLastErrorCode(), 0u);
        } else {
            EXPECT_TRUE(file->IsItemNotFound(file->GetLastErrorCode()));
        }
    }
    ASSERT_TRUE(file->CloseFile());

    // A native object whose name looks like an index is never read as zeros.
    const std::string native = Store("dir/7", 3 * kPiece, true);
    for (const ReadSetup& setup : kSetups) {
        SCOPED_TRACE(setup.label);
        auto reader = MakeReader(setup);
        ASSERT_TRUE(reader->OpenFile("bucket/dir/7", kRead, 0)) << reader->GetLastErrorString();
        EXPECT_TRUE(reader->IsNative());
        {
            // Removed only after the open, which needs the object in order to recognise it as
            // native. The object is put back at the end of the round for the next setup.
            InMemoryBackend remover(1, "bucket", 0, m_store);
            ASSERT_TRUE(remover.DeleteRemoteFile("dir/7"));
        }
        std::vector<char> buffer(kPiece);
        long long got = 0;
        EXPECT_FALSE(reader->ReadFile(buffer.data(), kPiece, got));
        EXPECT_TRUE(reader->IsItemNotFound(reader->GetLastErrorCode()));
        EXPECT_FALSE(reader->ReadFile(kPiece, buffer.data(), 10, got));
        EXPECT_TRUE(reader->IsItemNotFound(reader->GetLastErrorCode()));
        m_store->Put("dir/7", native);
        EXPECT_TRUE(reader->CloseFile());
    }
}

// A hole made by SetSparse reads as zeros on every read road, whichever piece it is: the first
// (whose absence says nothing about the layout once the size record is read), one in the middle
// or the short last one; and a read that succeeds leaves no error code behind.
TEST_F(ReadRoad, HolesReadAsZerosWhereverTheyLieOnEveryRoad)
{
    constexpr int kReadWrite = 4;
    constexpr int kNoDelayClose = 0x40000;
    // Both settings are static and shared by all file objects. The guards hold them for this test,
    // and the loop over the roads sets them anew for each one.
    dzrf_test::ScopedSetting<int32_t> quick(DZBaseRemoteFile::m_giQuickDirectRead, 0);
    dzrf_test::ScopedSetting<int32_t> pool(DZBaseRemoteFile::m_giReadFileByThreadPool, 0);
    // Quick direct reads start before the size record is known and rely on this size; 4 KiB
    // matches the pieces that Store() writes.
    DZBaseRemoteFile::m_giPageModeSubFileSizeKB = 4;
    // Shared read objects are made on the test's store.
    dzrf_test::InMemoryFactory factory(m_store, [this](InMemoryBackend& made) {
        made.SetUserWriteFolder(m_oWork.path());
    });

    enum class How { Chunks, OneCall, Positional, PositionalWhole };
    // The trailing members have defaults, so an entry names only what differs from a plain read.
    // The first string is the trace label that identifies the road in a failure.
    struct Road {
        const char* label;
        ReadSetup setup;
        int mode;
        How how;
        bool quickDirect = false;      // a container name read before its size record
        int concurrentDownloads = 0;   // of one object, in ranges of 1000 bytes
        bool readPool = false;         // "nReadFileByThreadPool"
    };
    const Road roads[] = {
        {"piece by piece", kSetups[0], kRead, How::Chunks},
        {"read-ahead, memory slots", kSetups[1], kRead, How::Chunks},
        {"read-ahead, local-file slots", kSetups[2], kRead, How::Chunks},
        {"read-ahead depth 0", kSetups[3], kRead, How::Chunks},
        {"straight into the caller's buffer", kSetups[1], kRead, How::OneCall},
        {"concurrent downloads of one piece", kSetups[0], kRead, How::Chunks, false, 2},
        {"positional, piece by piece", kSetups[1], kRead, How::Positional},
        {"positional, concurrent", kSetups[1], kRead, How::PositionalWhole},
        {"direct control, read pool", kSetups[0], kRead | kDirect, How::Chunks, false, 0, true},
        {"quick direct reads", kSetups[0], kRead | kDirect, How::Chunks, true},
        {"quick direct reads, one call", kSetups[0], kRead | kDirect, How::OneCall, true},
        {"shared read object", kSetups[1], kRead | dzrf_test::kShare | kNoDelayClose, How::Chunks},
        {"shared read object, positional", kSetups[1], kRead | dzrf_test::kShare | kNoDelayClose,
         How::PositionalWhole},
        {"persistent cache", kSetups[1], kRead | dzrf_test::kPersistentCache, How::Chunks},
        {"read-write cache", kSetups[0], kReadWrite, How::Chunks},
    };
    const size_t size = 4 * kPiece + 100;
    struct Hole {
        const char* label;
        int index;
        long long length;
    };
    for (const Hole& hole : {Hole{"first piece", 0, kPiece}, Hole{"middle piece", 2, kPiece},
                             Hole{"short last piece", 4, 100}}) {
        SCOPED_TRACE(hole.label);
        std::map<std::string, std::string> expected;
        // The same content is stored under two names, because the roads with quick direct reads
        // need the container name and the others must not take that path.
        for (const std::string name : {"hole.bin", "SFILE_CONTAINER_hole"}) {
            std::string data = Store(name, size);
            auto modifier = MakeReader(kSetups[0]);
            ASSERT_TRUE(modifier->OpenFile("bucket/" + name, kReadWrite, 0)) << modifier->GetLastErrorString();
            long long done = 0;
            ASSERT_TRUE(modifier->SetSparse(hole.index * kPiece, hole.length, done)) << modifier->GetLastErrorString();
            ASSERT_EQ(done, hole.length);
            ASSERT_TRUE(modifier->CloseFile()) << modifier->GetLastErrorString();
            // SetSparse() over a whole piece has to delete its object. If it stored zeros instead,
            // every road below would pass without ever meeting a hole.
            ASSERT_FALSE(m_store->Has(name + ".FOLDER/" + std::to_string(hole.index)));
            std::fill_n(data.begin() + hole.index * kPiece, hole.length, '\0');
            expected[name] = data;
        }
        for (const Road& road : roads) {
            SCOPED_TRACE(road.label);
            // Set before the open, since that is when the way of reading is chosen; the check
            // after OpenFile() confirms that the road really is the one its label claims.
            DZBaseRemoteFile::m_giQuickDirectRead = road.quickDirect ? 1 : 0;
            DZBaseRemoteFile::m_giReadFileByThreadPool = road.readPool ? 1 : 0;
            const std::string name = road.quickDirect ? "SFILE_CONTAINER_hole" : "hole.bin";
            auto file = MakeReader(road.setup);
            if (road.concurrentDownloads > 0) {
                file->SetNumOfConcurrentDownloads(road.concurrentDownloads);
                file->SetConcurrentDownloadBufferBytes(1000);
            }
            ASSERT_TRUE(file->OpenFile("bucket/" + name, road.mode, 0)) << file->GetLastErrorString();
            ASSERT_EQ(file->m_iQuickDirectRead != 0, road.quickDirect);
            std::string back;
            switch (road.how) {
            case How::Chunks:
                back = ReadAll(*file, size, 3000);
                break;
            case How::OneCall:
                back = ReadAll(*file, size, size + 10);
                break;
            case How::Positional:
                // Reads of at most two pieces: each piece is read on its own.
                for (long long at = 0; at < static_cast<long long>(size); at += 3000) {
                    std::vector<char> buffer(3000);
                    long long got = 0;
                    ASSERT_TRUE(file->ReadFile(at, buffer.data(), 3000, got)) << file->GetLastErrorString();
                    back.append(buffer.data(), static_cast<size_t>(got));
                }
                break;
            case How::PositionalWhole: {
                std::vector<char> buffer(size + 10);
                long long got = 0;
                ASSERT_TRUE(file->ReadFile(0, buffer.data(), static_cast<long long>(buffer.size()), got))
                    << file->GetLastErrorString();
                back.assign(buffer.data(), static_cast<size_t>(got));
                break;
            }
            }
            EXPECT_TRUE(back == expected[name]);
            // Tasks may still be running after the last byte was delivered, and one of them could
            // meet the hole late. Only after the wait does an error code of 0 cover them too.
            file->WaitforDownload();
            EXPECT_EQ(file->GetLastErrorCode(), 0u) << file->GetLastErrorString();
            EXPECT_TRUE(file->CloseFile()) << file->GetLastErrorString();
        }
        CleanupSharedFilesMap::Cleanup();
    }
}

TEST_F(ReadRoad, ANativeObjectIsReadInPiecesOfThePartSize)
{
    const std::string data = Store("whole.bin", 5 * kPiece + 3, true);
    for (const ReadSetup& setup : kSetups) {
        SCOPED_TRACE(setup.label);
        auto file = MakeReader(setup);
        ASSERT_TRUE(file->OpenFile("bucket/whole.bin", kRead | kNative, 0));
        // Changed after the open, so that it replaces the value the open left. Reads of 4000 bytes
        // then cross the borders at multiples of 3000, which are not those of the 4 KiB
        // sub-objects.
        file->m_llPartSize = 3000;
        EXPECT_TRUE(ReadAll(*file, data.size(), 4000) == data);
        std::vector<char> buffer(7000);
        long long got = 0;
        // Bytes 2500 to 9500 touch pieces 0 to 3 of 3000 bytes: the last 500 bytes of piece 0, two
        // whole pieces and the first 500 bytes of piece 3.
        ASSERT_TRUE(file->ReadFile(2500, buffer.data(), 7000, got));
        EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(2500, 7000));
        EXPECT_TRUE(file->CloseFile());
    }
}

TEST_F(ReadRoad, TenEmptyReadsInARowFailButNineDoNot)
{
    Store("empty.bin", 3 * kPiece);
    struct Case {
        int empties;
        bool positional;
        bool fails;
    };
    // Nine empty answers leave the tenth attempt to bring the data, while ten use up all the
    // attempts. Both counts are tried for sequential and positional reads, which report the
    // failure under different function names.
    for (const Case& c : {Case{10, false, true}, Case{9, false, false}, Case{10, true, true}, Case{9, true, false}}) {
        SCOPED_TRACE(std::to_string(c.empties) + (c.positional ? " positional" : " sequential"));
        auto file = MakeReader(kSetups[0]);
        ASSERT_TRUE(file->OpenFile("bucket/empty.bin", kRead, 0));
        file->EmptyOn("empty.bin.FOLDER/1", c.empties);
        std::vector<char> buffer(kPiece);
        long long got = 0;
        // The setup has no read-ahead, so the reader's own attempts alone use up the empty answers
        // and the count is exact.
        const bool ok = c.positional ? file->ReadFile(kPiece, buffer.data(), 100, got)
                                     : (file->SetFilePosition(kPiece) && file->ReadFile(buffer.data(), 100, got));
        EXPECT_EQ(ok, !c.fails);
        if (c.fails) {
            EXPECT_EQ(file->GetLastErrorCode(), 44087u);
            EXPECT_EQ(file->GetLastErrorString(),
                      std::string(c.positional ? "ReadFile()" : "ReadFileToBuffer()") +
                          " - read 0 byte after 10 retries - empty.bin");
        } else {
            EXPECT_EQ(got, 100);
        }
        EXPECT_TRUE(file->CloseFile());
    }
}

TEST_F(ReadRoad, ModeAndLayoutChecks)
{
    Store("mode.bin", kPiece);
    auto file = MakeReader(kSetups[0]);
    char byte;
    long long got = 0;
    // One object is opened, closed and opened again through this test, so the later checks also
    // depend on each close leaving it ready for the next open.
    ASSERT_TRUE(file->OpenFile("bucket/new.bin", kWrite, 4));
    EXPECT_FALSE(file->ReadFile(&byte, 1, got));
    EXPECT_EQ(file->GetLastErrorString(), "ReadFile() is for read mode only - file new.bin");
    EXPECT_FALSE(file->ReadFile(0, &byte, 1, got));
    EXPECT_EQ(file->GetLastErrorString(), "ReadFile() with position is for read mode only - file new.bin");
    ASSERT_TRUE(file->CloseFile());

    // An empty file reads nothing, without the end-of-file line.
    Store("zero.bin", 0);
    ASSERT_TRUE(file->OpenFile("bucket/zero.bin", kRead, 0));
    m_oLog.clear();
    EXPECT_TRUE(file->ReadFile(&byte, 1, got));
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(WasLoggedContaining("no more data"));
    ASSERT_TRUE(file->CloseFile());

    // A concurrent read without a known sub-object size is refused.
    EXPECT_FALSE(file->ReadFileByThreadPool(0, &byte, 1, got));
    EXPECT_EQ(file->GetLastErrorCode(), 789u);
}

TEST_F(ReadRoad, QuickDirectReadsLearnTheLayoutAndFallBackWhenItDiffers)
{
    dzrf_test::ScopedSetting<int32_t> quick(DZBaseRemoteFile::m_giQuickDirectRead);
    DZBaseRemoteFile::m_giPageModeSubFileSizeKB = 4;
    struct Case {
        const char* label;
        long long pieceKB;  // of the stored file; 0: one native object
        bool reportRange;
        bool staysQuick;
    };
    // Only pieces of the assumed 4 KiB keep quick direct reading on. Pieces of 8 KiB and a native
    // object both have to end it, with the data still correct, and only the 8 KiB layout logs that
    // it is not as depicted.
    for (const Case& c : {Case{"page-size pieces", 4, false, true}, Case{"page-size pieces, ranges", 4, true, true},
                          Case{"larger pieces", 8, true, false}, Case{"native object", 0, true, false}}) {
        SCOPED_TRACE(c.label);
        DZBaseRemoteFile::m_giQuickDirectRead = 1;
        // The piece size and the "r" give each case an object name of its own, so the pieces of an
        // earlier case with another layout cannot be mistaken for this file's.
        const std::string name = std::string("SFILE_CONTAINER_") + std::to_string(c.pieceKB) + (c.reportRange ? "r" : "");
        std::string data = Pattern(5 * kPiece + 321, static_cast<unsigned>(c.pieceKB));
        {
            InMemoryBackend writer(1, "bucket", 2, m_store);
            writer.SetUserWriteFolder(m_oWork.path());
            writer.SetMultipart(InMemoryMultipart::Supported);
            ASSERT_TRUE(writer.OpenFile("bucket/" + name, kWrite | (c.pieceKB == 0 ? kNative : 0), c.pieceKB));
            ASSERT_TRUE(WriteAll(writer, data, 7000));
            ASSERT_TRUE(writer.CloseFile());
        }
        auto file = MakeReader(kSetups[0]);
        file->m_bReportRange = c.reportRange;
        ASSERT_TRUE(file->OpenFile("bucket/" + name, kRead | kDirect, 0)) << file->GetLastErrorString();
        ASSERT_EQ(file->m_iQuickDirectRead, 1);
        EXPECT_TRUE(ReadAll(*file, data.size(), 3000) == data);
        EXPECT_EQ(file->m_iQuickDirectRead != 0, c.staysQuick);
        // The open alone does not read the size record; by the time the end of the file has been
        // reached, both the size and the layout must be known.
        EXPECT_TRUE(file->m_bFileSizeKnown && file->m_bSizeRecordRead);
        EXPECT_EQ(WasLoggedContaining("is not as depicted"), c.pieceKB == 8);
        // Positional reads on the same file.
        std::vector<char> buffer(3 * kPiece);
        long long got = 0;
        ASSERT_TRUE(file->ReadFile(kPiece - 10, buffer.data(), 3 * kPiece, got));
        EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(kPiece - 10, 3 * kPiece));
        EXPECT_TRUE(file->CloseFile());
        m_oLog.clear();
    }
}

TEST_F(ReadRoad, QuickDirectReadsAcrossSubObjectsGoConcurrentAndStopAtTheEnd)
{
    dzrf_test::ScopedSetting<int32_t> quick(DZBaseRemoteFile::m_giQuickDirectRead);
    DZBaseRemoteFile::m_giQuickDirectRead = 1;
    DZBaseRemoteFile::m_giPageModeSubFileSizeKB = 4;
    struct Case {
        const char* what;
        long long fileSize;
        long long bufferSize;
    };
    // The second file has 8692 bytes in sub-objects 0 to 2, while the buffer of 20480 bytes
    // reaches to sub-object 4. Numbers 3 and 4 do not exist, and taking them for holes would
    // return too many bytes.
    const Case cases[] = {
        {"a buffer a little past the end", 9 * kPiece + 11, 9 * kPiece + 111},
        // Sub-objects past the end are missing: they must not come back as zeros.
        {"a buffer whole sub-objects past the end", 2 * kPiece + 500, 5 * kPiece},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = Store("SFILE_CONTAINER_x", c.fileSize);
        auto file = MakeReader(kSetups[0]);
        file->m_bReportRange = true;
        // With this the very first answer carries the sub-object size and the object's total, so
        // the layout is learned from a data read and not from a request for the size record.
        file->m_llSubFileInfo = kPiece;
        ASSERT_TRUE(file->OpenFile("bucket/SFILE_CONTAINER_x", kRead | kDirect, 0));
        std::vector<char> buffer(static_cast<size_t>(c.bufferSize));
        long long got = 0;
        // The first read learns the layout; the rest of the request is read concurrently.
        ASSERT_TRUE(file->ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got))
            << file->GetLastErrorString();
        EXPECT_EQ(got, static_cast<long long>(data.size()));
        EXPECT_TRUE(std::string(buffer.data(), static_cast<size_t>(got)) == data);
        EXPECT_TRUE(WasLoggedContaining("ReadFileByThreadPool() - created thread"));
        ASSERT_TRUE(file->ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got));
        EXPECT_EQ(got, 0) << "nothing past the end";
        EXPECT_TRUE(file->CloseFile());
    }
}

// Counts and offsets of reads beyond 2 GiB, on a store that keeps no bytes: the destination is
// reserved address space, of which only the first bytes of each piece are touched.
TEST_F(ReadRoad, ConcurrentReadsOfMoreThanTwoGiBCountIn64BitsWithBoundedThreads)
{
    // 48 sub-objects of 67108864 bytes make 3221225472 bytes, which is above the 2147483647 that a
    // signed 32-bit count can hold.
    constexpr long long kSub = 64 * 1048576LL;
    constexpr long long kCount = 48;
    constexpr long long kTotal = kSub * kCount;  // 3 GiB
    // The size record is written by hand, with the sub-object size, the count and the total in
    // that order, because no data is ever stored for this file.
    m_store->Put("big.bin.SIZE", RecordBytes(std::to_string(kSub) + " " + std::to_string(kCount) + " " +
                                             std::to_string(kTotal) + " 0"));
    void* const area = ::mmap(nullptr, static_cast<size_t>(kTotal), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    char* const buffer = static_cast<char*>(area);

    auto file = MakeReader(kSetups[0]);
    file->SetNumOfConcurrentDownloads(4);
    // A sub-object of 64 MiB is smaller than this range size, so the first read below is not split
    // any further. The single object read after it is cut into ranges of this length.
    file->SetConcurrentDownloadBufferBytes(256 * 1048576);
    file->m_bSizeOnly = true;
    ASSERT_TRUE(file->OpenFile("bucket/big.bin", kRead, 0)) << file->GetLastErrorString();
    ASSERT_EQ(file->GetFileSize(), kTotal);

    long long got = 0;
    ASSERT_TRUE(file->ReadFile(0, buffer, kTotal, got)) << file->GetLastErrorString();
    EXPECT_EQ(got, kTotal);
    EXPECT_EQ(file->m_llFilePosition, kTotal);
    EXPECT_LE(file->m_maxRunning.load(), 16) << "one read does not start a thread per sub-object";
    for (long long i = 0; i < kCount; ++i) {
        long long marker = -1;
        std::memcpy(&marker, buffer + i * kSub, 8);
        EXPECT_EQ(marker, i + 1) << "sub-object " << i << " landed at its place";
    }

    // One object read in pieces by the object's concurrent downloads.
    file->m_maxRunning = 0;
    got = 0;
    // 3 GiB in ranges of 256 MiB makes 12 reads, of which at most four may run at once. Each
    // marker is the range's offset times 1000 plus 2, for index 1 and the added 1; an offset cut
    // to 32 bits would give another number.
    ASSERT_TRUE(file->ReadSingleFile("big.bin.FOLDER/1", 0, buffer, kTotal, got));
    EXPECT_EQ(got, kTotal);
    EXPECT_LE(file->m_maxRunning.load(), 4);
    for (long long i = 0; i < 12; ++i) {
        long long marker = -1;
        std::memcpy(&marker, buffer + i * 256 * 1048576LL, 8);
        EXPECT_EQ(marker, i * 256 * 1048576LL * 1000 + 2) << "piece " << i;
    }
    // Closed before the memory is unmapped, so that no read can still write into the area.
    EXPECT_TRUE(file->CloseFile());
    ::munmap(area, static_cast<size_t>(kTotal));
}

TEST_F(ReadRoad, ConcurrentDownloadsSplitOnlyReadsAboveOneKiB)
{
    const std::string data = Store("split.bin", 2 * kPiece);
    auto file = MakeReader(kSetups[0]);
    file->SetNumOfConcurrentDownloads(2);
    file->SetConcurrentDownloadBufferBytes(1000);
    ASSERT_TRUE(file->OpenFile("bucket/split.bin", kRead, 0));
    struct Case {
        long long length;
        std::vector<std::string> reads;
    };
    // The limit for splitting is 1024 bytes, not the range size of 1000: 1024 bytes go out as one
    // request although they exceed a range, and 1025 bytes become 1000 and 25.
    for (const Case& c : {Case{1024, {"ReadRemoteFile split.bin.FOLDER/0 0 1024"}},
                          Case{1025, {"ReadRemoteFile split.bin.FOLDER/0 0 1000", "ReadRemoteFile split.bin.FOLDER/0 1000 25"}},
                          Case{2000, {"ReadRemoteFile split.bin.FOLDER/0 0 1000", "ReadRemoteFile split.bin.FOLDER/0 1000 1000"}}}) {
        SCOPED_TRACE(c.length);
        m_store->ClearCalls();
        std::vector<char> buffer(c.length);
        long long got = 0;
        ASSERT_TRUE(file->ReadSingleFile("split.bin.FOLDER/0", 0, buffer.data(), c.length, got));
        EXPECT_EQ(got, c.length);
        EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(0, c.length));
        std::vector<std::string> calls = m_store->Calls();
        // The ranges run at the same time and may reach the store in either order, so the calls
        // are sorted before they are compared.
        std::sort(calls.begin(), calls.end());
        EXPECT_EQ(calls, c.reads);
    }
    EXPECT_TRUE(file->CloseFile());
}

TEST_F(ReadRoad, ALocalCopyInTheReadFolderIsPreferredAndABrokenOneIsSkipped)
{
    const std::string data = Store("local.bin", kPiece);
    dzrf_test::TempDir readFolder;
    auto file = MakeReader(kSetups[0]);
    file->SetUserReadFolder(readFolder.path());
    ASSERT_TRUE(file->OpenFile("bucket/local.bin", kRead, 0));
    // A local copy is looked up under the read folder by bucket and then by the object's full
    // name, so the path has to include the sub-object part.
    const std::string copy = readFolder.path() + "/bucket/local.bin.FOLDER/0";
    std::filesystem::create_directories(readFolder.path() + "/bucket/local.bin.FOLDER");
    {
        // The copy holds other bytes than the store on purpose; the result tells which of the two
        // was read.
        std::FILE* out = std::fopen(copy.c_str(), "wb");
        std::fwrite("LOCALCOPY", 1, 9, out);
        std::fclose(out);
    }
    char buffer[9];
    long long got = 0;
    m_store->ClearCalls();
    ASSERT_TRUE(file->ReadSingleFile("local.bin.FOLDER/0", 0, buffer, 9, got));
    EXPECT_EQ(std::string(buffer, got), "LOCALCOPY");
    EXPECT_EQ(m_store->CountCalls("ReadRemoteFile"), 0u);

    // A copy that cannot be read (here a folder) sends the read to the store.
    std::filesystem::remove(copy);
    // A folder at the place of the file exists but cannot be read as one, so the local attempt
    // fails after the copy was found, and the read has to go on to the store without reporting an
    // error.
    std::filesystem::create_directories(copy);
    ASSERT_TRUE(file->ReadSingleFile("local.bin.FOLDER/0", 0, buffer, 9, got));
    EXPECT_TRUE(std::string(buffer, got) == data.substr(0, 9));
    EXPECT_TRUE(WasLogged(1, "Failed to read file [" + copy + "] locally, will read from remote server."));
    EXPECT_TRUE(file->CloseFile());
}

TEST_F(ReadRoad, AReadThroughASharedObjectTakesItsBytesAndItsErrors)
{
    const std::string data = Store("shared.bin", 4 * kPiece);
    auto shared = MakeReader(kSetups[1]);
    ASSERT_TRUE(shared->OpenFile("bucket/shared.bin", kRead, 0));
    auto file = MakeReader(kSetups[0]);
    ASSERT_TRUE(file->OpenFile("bucket/shared.bin", kRead, 0));
    // The shared object is linked by hand. The test keeps ownership, and because shared is
    // declared before file it is destroyed after it.
    file->m_pSharedFile = shared.get();
    m_store->ClearCalls();
    EXPECT_TRUE(ReadAll(*file, data.size(), 5000) == data);
    std::vector<char> buffer(100);
    long long got = 0;
    ASSERT_TRUE(file->ReadFile(3 * kPiece, buffer.data(), 100, got));
    EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(3 * kPiece, 100));
    shared->store().InjectFault(InMemoryFault::ReadFails, "shared.bin.FOLDER/1", -1, 44222);
    // A close empties the slots, so after the new open the read of piece 1 has to go to the store
    // and meets the fault. The error arises in the shared object and must be visible on the file
    // that was asked.
    ASSERT_TRUE(shared->CloseFile());
    ASSERT_TRUE(shared->OpenFile("bucket/shared.bin", kRead, 0));
    EXPECT_FALSE(file->ReadFile(kPiece, buffer.data(), 100, got));
    EXPECT_EQ(file->GetLastErrorCode(), 44222u);
    m_store->ClearFaults();
    // The link is taken away first, so that closing the file cannot act on an object that the test
    // owns.
    file->m_pSharedFile = nullptr;
    EXPECT_TRUE(file->CloseFile());
}

TEST_F(ReadRoad, ARefusedRangeIsShortenedToTheObjectOnlyWhileTheFileEndIsUnknown)
{
    dzrf_test::ScopedSetting<int32_t> quick(DZBaseRemoteFile::m_giQuickDirectRead, 1);
    const std::string object = "SFILE_CONTAINER_q.FOLDER/1";
    const std::string data = Pattern(3000, 5);
    m_store->Put(object, data);
    Store("known.bin", kPiece);

    // Each case sets what the store answers and lists the exact requests that may follow, so a
    // needless second read or information request fails as well as a wrong result.
    struct Case {
        const char* label;
        bool endKnown;
        uint64_t refuse;     // code of a strict store for ranges past the object's end (0: none)
        uint64_t readFault;  // one read fails with this code (0: none)
        uint64_t infoFault;  // the information request fails with this code (0: none)
        long long offset;
        long long length;
        bool ok;
        long long count;
        uint64_t error;
        std::vector<std::string> calls;
    };
    const std::string read = "ReadRemoteFile " + object + " ";
    const std::string info = "GetRemoteFileInfo " + object;
    // Offset 1000 with 4096 bytes is refused, the object turns out to have 3000 bytes, and the
    // read is sent again for 2000. At or after offset 3000 nothing is left, so it succeeds with 0
    // bytes and no second read. The error stands when the file's end is known, when the range fits
    // the object or when the code is another one; if the information request fails, its own error
    // is reported.
    const Case cases[] = {
        {"44064 past the end", false, 44064, 0, 0, 1000, 4096, true, 2000, 0,
         {read + "1000 4096", info, read + "1000 2000"}},
        {"44146 past the end", false, 44146, 0, 0, 1000, 4096, true, 2000, 0,
         {read + "1000 4096", info, read + "1000 2000"}},
        {"starting at the end", false, 44064, 0, 0, 3000, 100, true, 0, 0, {read + "3000 100", info}},
        {"starting after the end", false, 44146, 0, 0, 3500, 100, true, 0, 0, {read + "3500 100", info}},
        {"end of the file known", true, 44064, 0, 0, 1000, 4096, false, 0, 44064, {read + "1000 4096"}},
        {"object long enough", false, 0, 44064, 0, 0, 100, false, 0, 44064, {read + "0 100", info}},
        {"another code", false, 0, 44000, 0, 1000, 4096, false, 0, 44000, {read + "1000 4096"}},
        {"information fails", false, 44064, 0, 44555, 1000, 4096, false, 0, 44555, {read + "1000 4096", info}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto file = MakeReader(kSetups[0]);
        // A quick direct read open has not read the size record: the file's end is unknown.
        ASSERT_TRUE(c.endKnown ? file->OpenFile("bucket/known.bin", kRead, 0)
                               : file->OpenFile("bucket/SFILE_CONTAINER_q", kRead | kDirect, 0))
            << file->GetLastErrorString();
        ASSERT_EQ(file->m_bFileSizeKnown, c.endKnown);
        // Set after the open, so that only the read under test can be refused. The faults follow
        // for the same reason, and the call list is cleared last.
        file->m_ulRefuseOverEnd = c.refuse;
        if (c.readFault != 0)
            m_store->InjectFault(InMemoryFault::ReadFails, object, 1, c.readFault);
        if (c.infoFault != 0)
            m_store->InjectFault(InMemoryFault::InfoFails, object, 1, c.infoFault);
        m_store->ClearCalls();

        std::string buffer(static_cast<size_t>(c.length), 'x');
        long long got = 0;
        EXPECT_EQ(file->ReadFileToBuffer(object, c.offset, buffer.data(), c.length, got), c.ok)
            << file->GetLastErrorString();
        EXPECT_EQ(got, c.count);
        if (c.ok) {
            if (c.count > 0) {
                EXPECT_TRUE(buffer.substr(0, c.count) == data.substr(c.offset, c.count));
            }
            // The bytes after the count must still be the 'x' they were filled with; neither the
            // refused attempt nor the shortened one may write beyond the object.
            EXPECT_EQ(buffer.substr(c.count), std::string(c.length - c.count, 'x')) << "nothing past the object";
        } else {
            EXPECT_EQ(file->GetLastErrorCode(), c.error);
        }
        EXPECT_EQ(m_store->Calls(), c.calls);
        m_store->ClearFaults();
        EXPECT_TRUE(file->CloseFile());
    }
}

TEST_F(ReadRoad, UnderDirectControlTheReadPoolSettingSendsSequentialReadsToTheConcurrentRangeRead)
{
    dzrf_test::ScopedSetting<int32_t> pool(DZBaseRemoteFile::m_giReadFileByThreadPool);
    const size_t size = 5 * kPiece + 77;
    const std::string pieces = Store("pool.bin", size);
    const std::string native = Store("pool-native.bin", size, true);
    struct Case {
        const char* label;
        int setting;  // "nReadFileByThreadPool"
        bool direct;  // read-ahead control 2
        bool native;
        bool concurrent;
    };
    // All three conditions have to come together: the setting, direct control and a file made of
    // sub-objects. Each of the other cases takes one of them away and must read the same bytes
    // without the concurrent road.
    for (const Case& c : {Case{"setting 1, control 2", 1, true, false, true},
                          Case{"setting 0, control 2", 0, true, false, false},
                          Case{"setting 1, no control", 1, false, false, false},
                          Case{"setting 1, control 2, native object", 1, true, true, false}}) {
        SCOPED_TRACE(c.label);
        DZBaseRemoteFile::m_giReadFileByThreadPool = c.setting;
        m_oLog.clear();
        auto file = MakeReader(kSetups[0]);
        const std::string name = c.native ? "pool-native.bin" : "pool.bin";
        ASSERT_TRUE(file->OpenFile("bucket/" + name, kRead | (c.direct ? kDirect : 0) | (c.native ? kNative : 0), 0))
            << file->GetLastErrorString();
        ASSERT_EQ(file->m_iQuickDirectRead, 0);
        const std::string& data = c.native ? native : pieces;
        // Reads over several sub-objects, starting inside one after the first.
        EXPECT_TRUE(ReadAll(*file, size, 3 * kPiece + 100) == data);
        EXPECT_EQ(file->m_llFilePosition, static_cast<long long>(size));
        // The first read covers bytes 0 to 12388 and so ends 100 bytes into sub-object 3, which is
        // why a thread for exactly that object is looked for.
        EXPECT_EQ(WasLoggedContaining("ReadFileByThreadPool() - created thread for HandleReadFileThread - file " +
                                      name + ".FOLDER/3"),
                  c.concurrent);
        // Looks for any line of the concurrent read, so a case that must not use it also fails if
        // the function is entered without starting a thread.
        EXPECT_EQ(WasLoggedContaining("ReadFileByThreadPool()"), c.concurrent);

        // A read from the middle to past the end returns what is left.
        std::vector<char> buffer(3 * kPiece);
        long long got = 0;
        ASSERT_TRUE(file->SetFilePosition(3 * kPiece + 5));
        ASSERT_TRUE(file->ReadFile(buffer.data(), 3 * kPiece, got)) << file->GetLastErrorString();
        // From 12293 the request would reach 24581, but the file ends at 20557, so 8264 bytes are
        // returned and the position stops at the end of the file.
        ASSERT_EQ(got, static_cast<long long>(size) - (3 * kPiece + 5));
        EXPECT_TRUE(std::string(buffer.data(), got) == data.substr(3 * kPiece + 5));
        EXPECT_EQ(file->m_llFilePosition, static_cast<long long>(size));
        EXPECT_TRUE(file->CloseFile());
    }
}

}  // namespace
