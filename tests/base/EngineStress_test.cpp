// The file engine under load on the local disk: files of 1 KiB pieces, about a hundred of them,
// changed at random through the read-write cache (which holds far fewer slots, so modified slots
// are evicted and uploaded while the host goes on), read back with read-ahead and through the
// persistent cache, and closed or deleted while uploads and downloads may still be under way.
// Every byte read is checked against a model of the file kept in memory. The point is what the
// sanitizers see: no task of the pools may touch an object's state once its close or its
// destruction has let that state go.
//
// Readers on one shared read object: each thread reads through an object of its own, at positions
// inside the file and past its end, and every failure must carry the reader's own code and text,
// whatever the other readers of the shared object do meanwhile. Readers over holes: every read
// returns zeros there, whatever the readers' own read-ahead and range tasks meet meanwhile.
//
// DZRF_ENGINE_STRESS_ROUNDS (default 4) and DZRF_ENGINE_STRESS_SEED (default 1) make longer runs.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/EngineFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kStressRead = 1;
constexpr int kStressReadWrite = 4;
constexpr int kStressCreateReadWrite = 5;
constexpr int kStressPersistentCache = 0x4000;
constexpr int kStressShare = 0x2000;
constexpr int64_t kStressPiece = 1024;
constexpr int64_t kStressPieces = 100;
constexpr int64_t kStressMaxSize = kStressPiece * kStressPieces;

unsigned StressSetting(const char* name, unsigned fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

// The engine fixture puts back the process-wide settings that the engine changes as it goes.
class EngineStress : public dzrf_test::EngineTest {
protected:
    void SetUp() override
    {
        // Thousands of lines a round: they go to the default log, not into the test's memory.
        m_oLog.uninstall();
        std::filesystem::create_directories(m_oDisk.file("R"));
    }

    // Most objects use the process-wide pools, where a close knows its tasks only by their count;
    // some have a private upload pool (an explicit upload thread count), which the close drains.
    std::unique_ptr<DZBaseRemoteFile> NewObject()
    {
        const int uploadThreads = m_oRandom() % 4 == 0 ? 3 : 0;
        std::unique_ptr<DZBaseRemoteFile> object(
            DZBaseRemoteFile::GetRemoteFileInstance(63, m_oDisk.path() + "//acct", "pw", "R", 7, uploadThreads));
        if (object) {
            object->SetUserWriteFolder(m_oWork.path());
            object->SetNumOfReadAheadThreads(3);
            object->SetNumOfReadAheadFiles(4);
            object->SetSFILEReadAheadControl(0);  // plain read-ahead, no shared read object
            object->SetBufferModeForCreateRW(true);
        }
        return object;
    }

    // A setting of the next open: memory or file slots, and a cache of few slots or the default.
    void Vary(DZBaseRemoteFile& object)
    {
        object.SetUseTempFile(m_oRandom() % 3 == 0);
        static constexpr int kSlots[] = {2, 3, 32};
        m_iSlots = kSlots[m_oRandom() % 3];
        object.SetNumOfCacheBuffers(m_iSlots);
    }

    // The ending that leaves the close nothing to send but an upload possibly still running: what
    // was modified is flushed, one piece is changed, and reads of other pieces push it out of the
    // cache, so the close finds only clean slots while that piece's upload may still be going on.
    void EndWithEviction(DZBaseRemoteFile& object, std::string& model, const std::string& what)
    {
        const int64_t pieces = (static_cast<int64_t>(model.size()) + kStressPiece - 1) / kStressPiece;
        if (pieces <= m_iSlots + 1)
            return;
        ASSERT_TRUE(object.Flush()) << what << ": " << object.GetLastErrorText();
        const int64_t changed = Pick(0, pieces - 1);
        const int64_t end = std::min<int64_t>((changed + 1) * kStressPiece, static_cast<int64_t>(model.size()));
        const int64_t at = Pick(changed * kStressPiece, end - 1);
        const int64_t length = Pick(1, end - at);
        std::string bytes(static_cast<size_t>(length), '\0');
        for (char& c : bytes)
            c = static_cast<char>(m_oRandom());
        ASSERT_TRUE(object.SetFilePosition(at)) << what << ": " << object.GetLastErrorText();
        ASSERT_TRUE(object.WriteFile(bytes.data(), length)) << what << ": " << object.GetLastErrorText();
        model.replace(static_cast<size_t>(at), bytes.size(), bytes);
        for (int64_t step = 1; step <= m_iSlots + 1; ++step) {
            const int64_t piece = (changed + step) % pieces;
            ReadAt(object, model, piece * kStressPiece, kStressPiece, what + " (pushing out)");
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }

    int64_t Pick(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(m_oRandom); }

    // Random writes and reads of an open read-write file, the model following every write.
    void Modify(DZBaseRemoteFile& object, std::string& model, int operations, const std::string& what)
    {
        for (int op = 0; op < operations; ++op) {
            const int64_t size = static_cast<int64_t>(model.size());
            const unsigned kind = m_oRandom() % 20;
            if (kind == 0) {
                ASSERT_TRUE(object.Flush()) << what << ": " << object.GetLastErrorText();
            } else if (kind < 12 || size == 0) {
                // Often at the end, so the file grows to its hundred pieces.
                const int64_t at = (m_oRandom() % 3 == 0) ? size : Pick(0, size);
                const int64_t length = std::min<int64_t>(Pick(1, 3 * kStressPiece), kStressMaxSize - at);
                if (length <= 0)
                    continue;
                std::string bytes(static_cast<size_t>(length), '\0');
                for (char& c : bytes)
                    c = static_cast<char>(m_oRandom());
                ASSERT_TRUE(object.SetFilePosition(at)) << what << ": " << object.GetLastErrorText();
                ASSERT_TRUE(object.WriteFile(bytes.data(), length)) << what << ": " << object.GetLastErrorText();
                if (at + length > size)
                    model.resize(static_cast<size_t>(at + length));
                model.replace(static_cast<size_t>(at), bytes.size(), bytes);
            } else {
                const int64_t at = Pick(0, size - 1);
                ReadAt(object, model, at, Pick(1, 4 * kStressPiece), what);
            }
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }

    void ReadAt(DZBaseRemoteFile& object, const std::string& model, int64_t at, int64_t length,
                const std::string& what)
    {
        ASSERT_TRUE(object.SetFilePosition(at)) << what << ": " << object.GetLastErrorText();
        std::string got(static_cast<size_t>(length), '\0');
        long long count = -1;
        ASSERT_TRUE(object.ReadFile(got.data(), length, count)) << what << " at " << at << ": "
                                                                << object.GetLastErrorText();
        const int64_t expected = std::min<int64_t>(length, static_cast<int64_t>(model.size()) - at);
        ASSERT_EQ(count, expected) << what << " at " << at;
        ASSERT_TRUE(got.compare(0, static_cast<size_t>(count), model, static_cast<size_t>(at),
                                static_cast<size_t>(count)) == 0)
            << what << ": bytes differ in " << count << " bytes at " << at;
    }

    // Reads the file from its start in calls of varying size; with a stop, the read ends there and
    // the file is closed with read-ahead tasks still queued.
    void ReadThrough(DZBaseRemoteFile& object, const std::string& model, int mode, bool stopEarly,
                     const std::string& what)
    {
        ASSERT_TRUE(object.OpenFile(m_sName, mode, 0)) << what << ": " << object.GetLastErrorText();
        const int64_t size = static_cast<int64_t>(model.size());
        const int64_t stop = stopEarly ? Pick(0, size) : size;
        int64_t at = 0;
        while (at < stop) {
            const int64_t length = Pick(1, 3 * kStressPiece);
            std::string got(static_cast<size_t>(length), '\0');
            long long count = -1;
            ASSERT_TRUE(object.ReadFile(got.data(), length, count)) << what << " at " << at << ": "
                                                                    << object.GetLastErrorText();
            ASSERT_EQ(count, std::min<int64_t>(length, size - at)) << what << " at " << at;
            ASSERT_TRUE(got.compare(0, static_cast<size_t>(count), model, static_cast<size_t>(at),
                                    static_cast<size_t>(count)) == 0)
                << what << ": bytes differ at " << at;
            at += count;
        }
        if (!stopEarly && size > 0) {
            for (int i = 0; i < 8; ++i) {
                ReadAt(object, model, Pick(0, size - 1), Pick(1, 2 * kStressPiece), what + " (again)");
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
        EXPECT_TRUE(object.CloseFile()) << what << ": " << object.GetLastErrorText();
    }

    // The object of the next step: the same one, or a new one with the old one deleted at once.
    DZBaseRemoteFile& Next(std::unique_ptr<DZBaseRemoteFile>& object)
    {
        if (!object || m_oRandom() % 2 == 0) {
            object.reset();
            object = NewObject();
        }
        return *object;
    }

    void Round(unsigned round)
    {
        m_sName = "R/stress/f" + std::to_string(round) + ".bin";
        std::string model;
        std::unique_ptr<DZBaseRemoteFile> object;
        const std::string tag = "round " + std::to_string(round);

        // Created in any order, then changed in place, twice, each time read back both ways.
        DZBaseRemoteFile& creator = Next(object);
        ASSERT_TRUE(object) << "no local-disk object";
        Vary(creator);
        ASSERT_TRUE(creator.OpenFile(m_sName, kStressCreateReadWrite, kStressPiece / 1024)) << creator.GetLastErrorText();
        Modify(creator, model, 160, tag + " create");
        if (!::testing::Test::HasFatalFailure())
            EndWithEviction(creator, model, tag + " create");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(creator.CloseFile()) << tag << ": " << creator.GetLastErrorText();

        for (int pass = 0; pass < 2; ++pass) {
            const std::string step = tag + " pass " + std::to_string(pass);
            ReadThrough(Next(object), model, kStressRead, m_oRandom() % 3 == 0, step + " read-ahead");
            if (::testing::Test::HasFatalFailure())
                return;
            ReadThrough(Next(object), model, kStressRead | kStressPersistentCache, m_oRandom() % 3 == 0,
                        step + " persistent read");
            if (::testing::Test::HasFatalFailure())
                return;

            DZBaseRemoteFile& changer = Next(object);
            Vary(changer);
            const int mode = kStressReadWrite | (m_oRandom() % 4 == 0 ? kStressPersistentCache : 0);
            ASSERT_TRUE(changer.OpenFile(m_sName, mode, 0)) << step << ": " << changer.GetLastErrorText();
            Modify(changer, model, 120, step + " modify");
            if (!::testing::Test::HasFatalFailure() && (mode & kStressPersistentCache) == 0)
                EndWithEviction(changer, model, step + " modify");
            if (::testing::Test::HasFatalFailure())
                return;
            ASSERT_TRUE(changer.CloseFile()) << step << ": " << changer.GetLastErrorText();
            // Deleted right after its close: the uploads the close waited for must be done with it.
            if (m_oRandom() % 2 == 0)
                object.reset();
        }
        ReadThrough(Next(object), model, kStressRead, false, tag + " final read");
    }

    dzrf_test::TempDir m_oDisk;
    std::mt19937 m_oRandom;
    std::string m_sName;
    int m_iSlots = 32;
};

// Four threads read one file through one shared object, each with an object of its own. A read
// inside the file returns its bytes; one past the end either returns nothing or fails with a code
// and a text about its own position, never with a code of 0 or with another reader's text.
TEST_F(EngineStress, SharedReadersEachGetTheirOwnOutcome)
{
    const unsigned rounds = StressSetting("DZRF_ENGINE_STRESS_ROUNDS", 4);
    const unsigned seed = StressSetting("DZRF_ENGINE_STRESS_SEED", 1);
    constexpr int kReaders = 4;
    constexpr int kReadsEach = 150;
    m_oRandom.seed(seed);
    for (unsigned round = 0; round < rounds; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        m_sName = "R/shared/g" + std::to_string(round) + ".bin";
        std::string model(static_cast<size_t>(Pick(kStressPiece, 8 * kStressPiece)), '\0');
        for (char& c : model)
            c = static_cast<char>(m_oRandom());
        {
            std::unique_ptr<DZBaseRemoteFile> writer = NewObject();
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->OpenFile(m_sName, 2, kStressPiece / 1024)) << writer->GetLastErrorText();
            ASSERT_TRUE(writer->WriteFile(model.data(), static_cast<long long>(model.size())));
            ASSERT_TRUE(writer->CloseFile()) << writer->GetLastErrorText();
        }
        const int64_t size = static_cast<int64_t>(model.size());
        std::vector<std::string> faults(kReaders);
        std::vector<std::thread> threads;
        // Made here: the fixture's generator is not for several threads.
        std::vector<std::unique_ptr<DZBaseRemoteFile>> objects;
        for (int reader = 0; reader < kReaders; ++reader)
            objects.push_back(NewObject());
        for (int reader = 0; reader < kReaders; ++reader) {
            const unsigned readerSeed = static_cast<unsigned>(m_oRandom());
            threads.emplace_back([&, reader, readerSeed] {
                std::mt19937 random(readerSeed);
                auto pick = [&random](int64_t low, int64_t high) {
                    return std::uniform_int_distribution<int64_t>(low, high)(random);
                };
                std::string& fault = faults[reader];
                DZBaseRemoteFile* object = objects[reader].get();
                if (!object || !object->OpenFile(m_sName, kStressRead | kStressShare, 0)) {
                    fault = "no shared open: " + (object ? object->GetLastErrorText() : std::string("no object"));
                    return;
                }
                for (int i = 0; i < kReadsEach && fault.empty(); ++i) {
                    const bool pastEnd = random() % 3 == 0;
                    const int64_t at = pastEnd ? size + pick(1, 4 * kStressPiece) : pick(0, size - 1);
                    const int64_t length = pick(1, 2 * kStressPiece);
                    std::string got(static_cast<size_t>(length), '\0');
                    long long count = -1;
                    const bool ok = object->ReadFile(at, got.data(), length, count);
                    const std::string where = " at " + std::to_string(at) + ": ";
                    if (!pastEnd) {
                        const int64_t expected = std::min(length, size - at);
                        if (!ok)
                            fault = "read failed" + where + object->GetLastErrorText();
                        else if (count != expected || got.compare(0, static_cast<size_t>(count), model,
                                                                  static_cast<size_t>(at),
                                                                  static_cast<size_t>(count)) != 0)
                            fault = "wrong bytes" + where + std::to_string(count);
                    } else if (ok && count != 0) {
                        fault = "bytes past the end" + where + std::to_string(count);
                    } else if (!ok) {
                        const uint64_t code = object->GetLastErrorCode();
                        const std::string text = object->GetLastErrorText();
                        if (code == 0 || text.find("position = " + std::to_string(at)) == std::string::npos)
                            fault = "another outcome" + where + std::to_string(code) + " " + text;
                    }
                }
                if (!object->CloseFile() && fault.empty())
                    fault = "close failed: " + object->GetLastErrorText();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int reader = 0; reader < kReaders; ++reader)
            EXPECT_EQ(faults[reader], "") << "reader " << reader;
        if (HasFailure())
            return;
    }
}

// Three readers, each through an object of its own, read a file whose pieces after the first are
// holes (made by SetSparse from its second byte on), beside their objects' read-ahead and range tasks, which read the same holes: the file
// whole, in pieces from a random place, and at random positions. Every read succeeds and returns
// the file's bytes, zeros in the holes.
TEST_F(EngineStress, ReadersOverHolesBesideTheirTasksAlwaysReadTheFile)
{
    const unsigned rounds = StressSetting("DZRF_ENGINE_STRESS_ROUNDS", 4);
    const unsigned seed = StressSetting("DZRF_ENGINE_STRESS_SEED", 1);
    constexpr int kReaders = 3;
    constexpr int kReadsEach = 200;
    constexpr int64_t kPieces = 12;
    m_oRandom.seed(seed);
    for (unsigned round = 0; round < rounds; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        m_sName = "R/holes/h" + std::to_string(round) + ".bin";
        std::string model(static_cast<size_t>(kPieces * kStressPiece), '\0');
        for (char& c : model)
            c = static_cast<char>(m_oRandom() | 1);
        {
            std::unique_ptr<DZBaseRemoteFile> writer = NewObject();
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->OpenFile(m_sName, 2, kStressPiece / 1024)) << writer->GetLastErrorText();
            ASSERT_TRUE(writer->WriteFile(model.data(), static_cast<long long>(model.size())));
            ASSERT_TRUE(writer->CloseFile()) << writer->GetLastErrorText();
            ASSERT_TRUE(writer->OpenFile(m_sName, kStressReadWrite, 0)) << writer->GetLastErrorText();
            long long done = 0;
            ASSERT_TRUE(writer->SetSparse(1, static_cast<long long>(model.size()) - 1, done))
                << writer->GetLastErrorText();
            ASSERT_TRUE(writer->CloseFile()) << writer->GetLastErrorText();
            // Only the pieces wholly inside the range go; the first keeps its bytes.
            std::fill(model.begin() + kStressPiece, model.end(), '\0');
        }
        ASSERT_TRUE(std::filesystem::exists(m_oDisk.file(m_sName + ".FOLDER/0")));
        ASSERT_FALSE(std::filesystem::exists(m_oDisk.file(m_sName + ".FOLDER/5"))) << "no holes were made";
        const int64_t size = static_cast<int64_t>(model.size());
        std::vector<std::string> faults(kReaders);
        std::vector<std::unique_ptr<DZBaseRemoteFile>> objects;
        for (int reader = 0; reader < kReaders; ++reader) {
            objects.push_back(NewObject());
            ASSERT_TRUE(objects.back());
            objects.back()->SetNumOfReadAheadThreads(2);
            objects.back()->SetNumOfReadAheadFiles(2);
            objects.back()->SetNumOfConcurrentDownloads(4);
            objects.back()->SetConcurrentDownloadBufferBytes(256);
        }
        std::vector<std::thread> threads;
        for (int reader = 0; reader < kReaders; ++reader) {
            const unsigned readerSeed = static_cast<unsigned>(m_oRandom());
            threads.emplace_back([&, reader, readerSeed] {
                std::mt19937 random(readerSeed);
                auto pick = [&random](int64_t low, int64_t high) {
                    return std::uniform_int_distribution<int64_t>(low, high)(random);
                };
                std::string& fault = faults[reader];
                DZBaseRemoteFile& object = *objects[reader];
                if (!object.OpenFile(m_sName, kStressRead, 0)) {
                    fault = "no open: " + object.GetLastErrorText();
                    return;
                }
                // One read: where, how much, and whether at a position or from the current place.
                auto read = [&](int64_t at, int64_t length, bool positional) {
                    std::string got(static_cast<size_t>(length), 'x');
                    long long count = -1;
                    const bool ok = positional ? object.ReadFile(at, got.data(), length, count)
                                               : object.ReadFile(got.data(), length, count);
                    const std::string where = (positional ? " at " : " on from ") + std::to_string(at) + ": ";
                    if (!ok)
                        fault = "read failed" + where + std::to_string(object.GetLastErrorCode()) + " " +
                                object.GetLastErrorText();
                    else if (count != std::min(length, size - at) ||
                             got.compare(0, static_cast<size_t>(count), model, static_cast<size_t>(at),
                                         static_cast<size_t>(count)) != 0)
                        fault = "wrong bytes" + where + std::to_string(count);
                    return ok ? count : 0;
                };
                for (int i = 0; i < kReadsEach && fault.empty(); ++i) {
                    switch (random() % 3) {
                    case 0:
                        if (object.SetFilePosition(0))
                            read(0, size + 10, false);
                        break;
                    case 1: {
                        int64_t at = pick(0, size - 1);
                        if (!object.SetFilePosition(at))
                            break;
                        for (int piece = 0; piece < 4 && at < size && fault.empty(); ++piece)
                            at += read(at, kStressPiece, false);
                        break;
                    }
                    default: {
                        const int64_t at = pick(0, size - 1);
                        read(at, pick(1, 2 * kStressPiece), true);
                        break;
                    }
                    }
                }
                if (!object.CloseFile() && fault.empty())
                    fault = "close failed: " + object.GetLastErrorText();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int reader = 0; reader < kReaders; ++reader)
            EXPECT_EQ(faults[reader], "") << "reader " << reader;
        if (HasFailure())
            return;
    }
}

TEST_F(EngineStress, TinyPiecesThroughEvictionReadAheadAndClosesReadBackWhatWasWritten)
{
    const unsigned rounds = StressSetting("DZRF_ENGINE_STRESS_ROUNDS", 4);
    const unsigned seed = StressSetting("DZRF_ENGINE_STRESS_SEED", 1);
    m_oRandom.seed(seed);
    for (unsigned round = 0; round < rounds; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        Round(round);
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
