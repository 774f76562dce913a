// A read decides on what its own requests answered. The read-ahead and range tasks of the same
// object set and clear errors in the object's record while the reader reads; a read that takes
// its decision (a hole, or a failure) from that record can read zeros for a piece it failed to
// read, fail over a hole, or fail with no code at all. The store here lets reads meet at chosen
// points, so that a task's error lands exactly between the reader's request and its decision.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using dzrf_test::EngineTest;
using dzrf_test::InMemoryBackend;
using dzrf_test::InMemoryFault;
using dzrf_test::InMemoryMultipart;
using dzrf_test::InMemoryStore;
using dzrf_test::kRead;
using dzrf_test::kWrite;

constexpr long long kMeetPiece = 4096;
// The event of a stop that waits until every read task of the object has ended.
const std::string kTasksEnded = "the object's read tasks ended";

// The in-memory store whose reads can meet: a stop applies to the next read of one object on the
// reader's thread (the one that made the backend) or on another one (a task of the object). The
// read waits for an event before it starts, announces one when the store has answered and waits
// for another before it returns. Reads of chosen objects can also fail without saying why.
class MeetingReadBackend : public InMemoryBackend {
public:
    struct Stop {
        std::string name;
        bool onReader;
        std::string before;    // "" none
        std::string answered;  // "" none
        std::string after;     // "" none; kTasksEnded
    };

    using InMemoryBackend::InMemoryBackend;
    ~MeetingReadBackend() override { CloseFile(); }

    void AddStop(const Stop& stop)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stops.push_back(stop);
    }
    void Announce(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.insert(event);
        }
        m_changed.notify_all();
    }
    void FailSilentlyOn(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_silent.insert(name);
    }

    bool ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                        long long size, long long& bytesRead) override
    {
        Stop stop;
        bool stopped = false;
        bool silent = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            silent = m_silent.count(name) != 0;
            const bool onReader = std::this_thread::get_id() == m_reader;
            for (auto it = m_stops.begin(); it != m_stops.end(); ++it) {
                if (it->name == name && it->onReader == onReader) {
                    stop = *it;
                    stopped = true;
                    m_stops.erase(it);
                    break;
                }
            }
        }
        if (silent) {
            bytesRead = 0;
            return false;
        }
        if (!stopped)
            return InMemoryBackend::ReadRemoteFile(name, localFile, offset, buffer, size, bytesRead);
        Await(stop.before);
        const bool ok = InMemoryBackend::ReadRemoteFile(name, localFile, offset, buffer, size, bytesRead);
        if (!stop.answered.empty())
            Announce(stop.answered);
        if (stop.after == kTasksEnded)
            WaitforDownload();
        else
            Await(stop.after);
        return ok;
    }

    bool NoStopLeft()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stops.empty();
    }

    using DZBaseRemoteFile::WaitforDownload;

private:
    void Await(const std::string& event)
    {
        if (event.empty())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        // A guard against a read that never comes, not a measure of time.
        if (!m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_events.count(event) != 0; }))
            ADD_FAILURE() << "never came: " << event;
    }

    const std::thread::id m_reader = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Stop> m_stops;
    std::set<std::string> m_events;
    std::set<std::string> m_silent;
};

class OwnReadOutcome : public EngineTest {
protected:
    // A file of five 4 KiB pieces, less the pieces named as holes.
    std::string StoreWithHoles(const std::string& name, const std::vector<int>& holes)
    {
        std::string data = Pattern(5 * kMeetPiece, 5);
        InMemoryBackend writer(1, "bucket", 2, m_store);
        writer.SetUserWriteFolder(m_oWork.path());
        writer.SetMultipart(InMemoryMultipart::Supported);
        EXPECT_TRUE(writer.OpenFile("bucket/" + name, kWrite, 4));
        EXPECT_TRUE(WriteAll(writer, data, 5000));
        EXPECT_TRUE(writer.CloseFile()) << writer.GetLastErrorString();
        for (const int hole : holes) {
            EXPECT_TRUE(writer.DeleteRemoteFile(name + ".FOLDER/" + std::to_string(hole)));
            std::fill_n(data.begin() + hole * kMeetPiece, kMeetPiece, '\0');
        }
        return data;
    }

    std::unique_ptr<MeetingReadBackend> MakeMeetingReader(int readAheadFiles)
    {
        auto file = std::make_unique<MeetingReadBackend>(1, "bucket", 2, m_store);
        file->SetUserWriteFolder(m_oWork.path());
        file->SetNumOfReadAheadThreads(readAheadFiles > 0 ? 2 : 0);
        file->SetNumOfReadAheadFiles(readAheadFiles);
        return file;
    }

    std::shared_ptr<InMemoryStore> m_store = std::make_shared<InMemoryStore>();
    dzrf_test::ScopedSetting<int32_t> m_oQuick{DZBaseRemoteFile::m_giQuickDirectRead, 0};
    dzrf_test::ScopedSetting<int32_t> m_oPool{DZBaseRemoteFile::m_giReadFileByThreadPool, 0};
};

// Sequential reads of pieces 0 and 1 leave, with a read-ahead depth of 1, one task that reads
// piece 2 while the reader goes on. The task's error lands between the reader's request and its
// decision: the task clears a not-found equal to the reader's own (the reader's hole then failed
// with no code), fails on another piece, or leaves its not-found of a hole standing while the
// reader's own piece fails (which then read as zeros).
TEST_F(OwnReadOutcome, ATaskOfTheObjectNeverTurnsTheReadersDecision)
{
    const std::string task = "task answered";
    const std::string reader = "reader answered";
    const std::string readerDone = "the reader's call returned";
    using Stop = MeetingReadBackend::Stop;
    struct Case {
        const char* label;
        std::vector<int> holes;
        int faultPiece;   // -1 none: its reads fail with 976
        bool positional;  // else a sequential read of the whole piece
        int readPiece;
        std::vector<Stop> stops;
        bool readsZeros;  // else fails with the fault's code and text
    };
    const std::string p2 = "meet.bin.FOLDER/2";
    const std::string p3 = "meet.bin.FOLDER/3";
    const std::string p4 = "meet.bin.FOLDER/4";
    const Case cases[] = {
        {"a task clears its own not-found, equal to the reader's", {2}, -1, true, 2,
         {{p2, false, "", task, reader}, {p2, true, task, reader, kTasksEnded}}, true},
        {"a task fails on another piece", {4}, 2, true, 4,
         {{p2, false, reader, task, ""}, {p4, true, "", reader, task}}, true},
        {"a task's not-found of a hole stands while a positional read fails", {2}, 3, true, 3,
         {{p2, false, reader, task, readerDone}, {p3, true, "", reader, task}}, false},
        {"a task's not-found of a hole stands while a sequential read fails", {2}, 3, false, 3,
         {{p2, false, reader, task, readerDone}, {p3, true, "", reader, task}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string data = StoreWithHoles("meet.bin", c.holes);
        auto file = MakeMeetingReader(1);
        for (const Stop& stop : c.stops)
            file->AddStop(stop);
        const std::string faulty = c.faultPiece >= 0 ? "meet.bin.FOLDER/" + std::to_string(c.faultPiece) : "";
        if (!faulty.empty())
            m_store->InjectFault(InMemoryFault::ReadFails, faulty, -1, 976);
        ASSERT_TRUE(file->OpenFile("bucket/meet.bin", kRead, 0)) << file->GetLastErrorString();
        std::vector<char> buffer(kMeetPiece);
        long long got = 0;
        for (int piece = 0; piece < 2; ++piece) {
            ASSERT_TRUE(file->ReadFile(buffer.data(), kMeetPiece, got)) << file->GetLastErrorString();
            ASSERT_EQ(std::string(buffer.data(), got), data.substr(piece * kMeetPiece, kMeetPiece));
        }

        const long long at = c.readPiece * kMeetPiece + (c.positional ? 5 : 0);
        const long long length = c.positional ? 100 : kMeetPiece;
        bool ok;
        if (c.positional) {
            ok = file->ReadFile(at, buffer.data(), length, got);
        } else {
            ASSERT_TRUE(file->SetFilePosition(at));
            ok = file->ReadFile(buffer.data(), length, got);
        }
        const uint64_t code = file->GetLastErrorCode();
        const std::string text = file->GetLastErrorString();
        file->Announce(readerDone);
        file->WaitforDownload();
        EXPECT_TRUE(file->NoStopLeft()) << "the reads met as planned";
        if (c.readsZeros) {
            EXPECT_TRUE(ok) << code << " " << text;
            EXPECT_EQ(std::string(buffer.data(), ok ? got : 0), std::string(length, '\0'));
        } else {
            EXPECT_FALSE(ok) << "the reader's failed piece read as a hole";
            EXPECT_EQ(code, 976u);
            EXPECT_EQ(text, "injected read failure for " + faulty);
        }
        m_store->ClearFaults();
        EXPECT_TRUE(file->CloseFile()) << file->GetLastErrorString();
    }
}

// A read-ahead task outlives the read that queued it, and the host looks at the error of a failed
// read when it likes: a task that meets a hole only after the read failed, and reads it as zeros,
// leaves the failure's code and text in the record.
TEST_F(OwnReadOutcome, ATaskThatMeetsAHoleLaterLeavesTheReadersFailure)
{
    const std::string readerDone = "the reader's call returned";
    for (const bool positional : {true, false}) {
        SCOPED_TRACE(positional ? "positional" : "sequential");
        StoreWithHoles("late.bin", {2});
        auto file = MakeMeetingReader(1);
        const std::string faulty = "late.bin.FOLDER/3";
        file->AddStop({"late.bin.FOLDER/2", false, readerDone, "", ""});
        m_store->InjectFault(InMemoryFault::ReadFails, faulty, -1, 976);
        ASSERT_TRUE(file->OpenFile("bucket/late.bin", kRead, 0)) << file->GetLastErrorString();
        std::vector<char> buffer(kMeetPiece);
        long long got = 0;
        for (int piece = 0; piece < 2; ++piece)
            ASSERT_TRUE(file->ReadFile(buffer.data(), kMeetPiece, got)) << file->GetLastErrorString();
        bool ok;
        if (positional) {
            ok = file->ReadFile(3 * kMeetPiece + 5, buffer.data(), 100, got);
        } else {
            ASSERT_TRUE(file->SetFilePosition(3 * kMeetPiece));
            ok = file->ReadFile(buffer.data(), kMeetPiece, got);
        }
        EXPECT_FALSE(ok);
        file->Announce(readerDone);
        file->WaitforDownload();
        EXPECT_TRUE(file->NoStopLeft()) << "the task read the hole";
        EXPECT_EQ(file->GetLastErrorCode(), 976u) << file->GetLastErrorString();
        EXPECT_EQ(file->GetLastErrorString(), "injected read failure for " + faulty);
        m_store->ClearFaults();
        EXPECT_TRUE(file->CloseFile()) << file->GetLastErrorString();
    }
}

// A piece whose read fails fails the read on every road with a code and a text: the store's, or
// one of the engine's where the store failed without saying why.
TEST_F(OwnReadOutcome, AFailedReadAlwaysCarriesACode)
{
    struct Road {
        const char* label;
        int readAheadFiles;  // 0: read-ahead off
        bool localSlots;
        int concurrentDownloads;
        bool positional;
        long long at;
        long long length;
    };
    const Road roads[] = {
        {"sequential, direct", 0, false, 0, false, 0, 5 * kMeetPiece},
        {"sequential, read-ahead into memory", 2, false, 0, false, 0, 5 * kMeetPiece},
        {"sequential, read-ahead into local files", 2, true, 0, false, 0, 3000},
        {"sequential, concurrent downloads of a piece", 0, false, 4, false, 0, 5 * kMeetPiece},
        {"positional, piece by piece", 2, false, 0, true, 2 * kMeetPiece + 7, 100},
        {"positional, concurrent", 2, false, 0, true, 0, 5 * kMeetPiece},
    };
    for (const bool silent : {false, true}) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(road.label) + (silent ? ", the store says nothing" : ", the store's error"));
            StoreWithHoles("fail.bin", {});
            auto file = MakeMeetingReader(road.readAheadFiles);
            file->SetUseTempFile(road.localSlots);
            if (road.concurrentDownloads > 0) {
                file->SetNumOfConcurrentDownloads(road.concurrentDownloads);
                file->SetConcurrentDownloadBufferBytes(1000);
            }
            const std::string piece = "fail.bin.FOLDER/2";
            if (silent)
                file->FailSilentlyOn(piece);
            else
                m_store->InjectFault(InMemoryFault::ReadFails, piece, -1, 44123);
            ASSERT_TRUE(file->OpenFile("bucket/fail.bin", kRead, 0)) << file->GetLastErrorString();
            std::vector<char> buffer(static_cast<size_t>(road.length));
            long long got = 0;
            bool ok = true;
            if (road.positional) {
                ok = file->ReadFile(road.at, buffer.data(), road.length, got);
            } else {
                for (int i = 0; i < 20 && ok && (i == 0 || got > 0); ++i)
                    ok = file->ReadFile(buffer.data(), road.length, got);
            }
            EXPECT_FALSE(ok);
            if (silent) {
                EXPECT_NE(file->GetLastErrorCode(), 0u) << file->GetLastErrorString();
                EXPECT_NE(file->GetLastErrorString().find("fail.bin"), std::string::npos)
                    << file->GetLastErrorString();
            } else {
                EXPECT_EQ(file->GetLastErrorCode(), 44123u);
                EXPECT_EQ(file->GetLastErrorString(), "injected read failure for " + piece);
            }
            m_store->ClearFaults();
            file->WaitforDownload();
            EXPECT_TRUE(file->CloseFile()) << file->GetLastErrorString();
        }
    }
}

}  // namespace
