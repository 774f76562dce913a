// The write road of the file engine against the in-memory store: staging in memory buffers or
// local files, upload tasks with verification and one resend, multipart uploads, closing, and
// the failures that must fail the file.

#include "EngineFixture.h"

#include "DZRemoteFile/DZMyFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DzcHash.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "common/SpareGuardedBuffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using dzrf_test::EngineTest;
using dzrf_test::InMemoryBackend;
using dzrf_test::InMemoryFault;
using dzrf_test::InMemoryMultipart;
using dzrf_test::InMemoryObject;
using dzrf_test::kAppend;
using dzrf_test::kCreateReadWrite;
using dzrf_test::kNative;
using dzrf_test::kRead;
using dzrf_test::kSFILE;
using dzrf_test::kShare;
using dzrf_test::kWrite;

class WriteRoad : public EngineTest {
protected:
    // The pieces of a file of 4 KiB sub-objects, joined.
    static std::string StoredPieces(InMemoryBackend& file, const std::string& name, size_t size)
    {
        std::string joined;
        for (size_t i = 0; i * 4096 < size; ++i)
            joined += file.store().Data(name + ".FOLDER/" + std::to_string(i));
        return joined;
    }
};

enum class Staging { Memory, TempFileSetter, MemoryCap };

TEST_F(WriteRoad, EveryStagingStoresTheSameBytesAndLeavesNoLocalFile)
{
    for (Staging staging : {Staging::Memory, Staging::TempFileSetter, Staging::MemoryCap}) {
        for (size_t size : {size_t{1}, size_t{4096}, size_t{5 * 4096 + 77}}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(staging)) + "/" + std::to_string(size));
            auto file = Make();
            // A cap the first buffer would reach: every piece goes to a local file.
            SafeGuardedBuffer::m_giMaxAllocatedMemoryMB = staging == Staging::MemoryCap ? 1 : 0;
            file->SetUseTempFile(staging == Staging::TempFileSetter);
            const long long pieceKB = staging == Staging::MemoryCap ? 1024 : 4;
            const size_t piece = static_cast<size_t>(pieceKB) * 1024;
            const std::string data = Pattern(size * piece / 4096, static_cast<unsigned>(size));
            ASSERT_TRUE(file->OpenFile("bucket/s.bin", kWrite, pieceKB));
            ASSERT_TRUE(WriteAll(*file, data, 3000));
            EXPECT_EQ(file->GetFileSize(), static_cast<long long>(data.size()));
            if (staging != Staging::Memory) {
                EXPECT_TRUE(file->m_UsedBufferSet.empty() && file->m_FreeBufferSet.empty());
            }
            ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();

            std::string joined;
            for (size_t i = 0; i * piece < data.size(); ++i)
                joined += file->store().Data("s.bin.FOLDER/" + std::to_string(i));
            EXPECT_TRUE(joined == data);
            EXPECT_EQ(WorkFiles(), 0u);
        }
    }
}

TEST_F(WriteRoad, LocalStagingFilesAreNamedAndLiveInTheWriteFolder)
{
    auto file = Make();
    file->SetUseTempFile(true);
    ASSERT_TRUE(file->OpenFile("bucket/t.bin", kWrite, 4));
    const std::string data = Pattern(100);
    ASSERT_TRUE(file->WriteFile(const_cast<char*>(data.data()), 100));
    ASSERT_NE(file->m_pTempFile, nullptr);
    const std::string staged = file->m_pTempFile->getName();
    EXPECT_EQ(staged.rfind(m_oWork.path() + "/DZRF_", 0), 0u) << staged;
    EXPECT_EQ(staged.size(), m_oWork.path().size() + 1 + 5 + 16);
    EXPECT_EQ(file->m_TempFileSet.count(staged), 1u);
    ASSERT_TRUE(file->CloseFile());
    EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(WriteRoad, GetFileSizeDuringAWriteIsTheBytesWrittenSoFar)
{
    auto file = Make();
    ASSERT_TRUE(file->OpenFile("bucket/g.bin", kWrite, 4));
    const std::string data = Pattern(5000);
    ASSERT_TRUE(file->WriteFile(const_cast<char*>(data.data()), 5000));
    EXPECT_EQ(file->GetFileSize(), 5000);
    // The first piece was handed off within the call.
    file->WaitforUpload();
    EXPECT_TRUE(file->store().Data("g.bin.FOLDER/0") == data.substr(0, 4096));
    ASSERT_TRUE(file->CloseFile());
}

TEST_F(WriteRoad, EachPieceCarriesTheDigestOfItsBytes)
{
    auto file = Make();
    file->SetContentHash(1);
    const std::string data = Pattern(4096 + 10);
    ASSERT_TRUE(file->OpenFile("bucket/h.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, data, 1000));
    ASSERT_TRUE(file->CloseFile());
    for (int i = 0; i < 2; ++i) {
        InMemoryObject piece;
        ASSERT_TRUE(file->store().Get("h.bin.FOLDER/" + std::to_string(i), piece));
        const DzcBucket md5 = DzcHash::digest(DzcHash::MD5, piece.data.data(), piece.data.size());
        EXPECT_EQ(piece.contentHash, Base64Encode(md5.getData(), static_cast<int>(md5.getSize())));
    }
}

TEST_F(WriteRoad, ANativeFileIsUploadedInPartsAndCompleted)
{
    for (size_t size : {size_t{0}, size_t{3 * 4096 + 5}}) {
        SCOPED_TRACE(size);
        auto file = Make();
        file->SetMultipart(InMemoryMultipart::Supported);
        const std::string data = Pattern(size);
        ASSERT_TRUE(file->OpenFile("bucket/n.bin", kWrite | kNative, 4));
        ASSERT_TRUE(WriteAll(*file, data, 4096));
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
        EXPECT_EQ(file->store().Names(), std::vector<std::string>{"n.bin"});
        EXPECT_TRUE(file->store().Data("n.bin") == data);
        EXPECT_EQ(file->store().CountCalls("UploadSinglePart"), (size + 4095) / 4096);
        EXPECT_EQ(file->store().CountCalls("CompleteMulitpart"), 1u);
    }
}

TEST_F(WriteRoad, AnEmptyNativeFileWithoutMultipartIsOneEmptyObject)
{
    for (InMemoryMultipart multipart : {InMemoryMultipart::Unsupported, InMemoryMultipart::NotImplemented}) {
        auto file = Make();
        file->SetMultipart(multipart);
        const bool memoryStaging = file->m_bUseMemBuffer;
        ASSERT_TRUE(file->OpenFile("bucket/e.bin", kWrite | kNative, 4));
        // The object is staged whole in one local file and sent as one object.
        EXPECT_EQ(file->m_iIOMode, kCreateReadWrite);
        EXPECT_FALSE(file->m_bSupportMultiPartUpload);
        EXPECT_EQ(file->m_llSubFileSize, 5LL << 40);
        EXPECT_EQ(file->GetLastErrorCode(), 0u);
        EXPECT_EQ(file->GetLastErrorString(), "") << "the refused multipart start is not the open's answer";
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
        InMemoryObject object;
        ASSERT_TRUE(file->store().Get("e.bin", object));
        EXPECT_TRUE(object.data.empty());
        EXPECT_EQ(file->store().Size(), 1u);
        // The fall-back's staging choice ends with the file.
        EXPECT_EQ(file->m_bUseMemBuffer, memoryStaging);
        EXPECT_TRUE(file->m_bSupportMultiPartUpload);
    }
}

// A piece that still mismatches after its one resend fails the file: the close reports it and
// what was written is removed.
struct VerificationCase {
    InMemoryFault fault;
    int times;
    bool closes;
};

TEST_F(WriteRoad, APieceThatFailsVerificationTwiceFailsTheFile)
{
    DZBaseRemoteFile::m_giCheckETag = 1;
    const VerificationCase cases[] = {
        {InMemoryFault::ShortStore, 1, true},
        {InMemoryFault::ShortStore, 2, false},
        {InMemoryFault::WrongETag, 1, true},
        {InMemoryFault::WrongETag, 2, false},
    };
    for (const VerificationCase& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.fault)) + "x" + std::to_string(c.times));
        auto file = Make();
        file->store().InjectFault(c.fault, "v.bin.FOLDER/1", c.times);
        const std::string data = Pattern(3 * 4096);
        ASSERT_TRUE(file->OpenFile("bucket/v.bin", kWrite, 4));
        // One call: a failed upload makes every later call fail at once.
        ASSERT_TRUE(WriteAll(*file, data, data.size()));
        EXPECT_EQ(file->CloseFile(), c.closes);
        EXPECT_EQ(file->store().CountCalls("SendRemoteFile v.bin.FOLDER/1 "), 2u);
        if (c.closes) {
            EXPECT_TRUE(StoredPieces(*file, "v.bin", data.size()) == data);
            EXPECT_TRUE(file->store().Has("v.bin.SIZE"));
            continue;
        }
        EXPECT_EQ(file->GetLastErrorCode(), 44016u);
        if (c.fault == InMemoryFault::WrongETag)
            EXPECT_EQ(file->GetLastErrorString().find("v.bin.FOLDER/1 - ETage "), 0u) << file->GetLastErrorString();
        else
            EXPECT_NE(file->GetLastErrorString().find("size mismatched"), std::string::npos);
        EXPECT_EQ(file->store().Size(), 0u);
        EXPECT_TRUE(file->store().Folders().empty());
        EXPECT_TRUE(file->IsGoodStatus());
    }
}

TEST_F(WriteRoad, AnExceptionWhileSendingAPieceFailsTheFile)
{
    auto file = Make();
    file->store().InjectFault(InMemoryFault::SendThrows, "x.bin.FOLDER/0");
    ASSERT_TRUE(file->OpenFile("bucket/x.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(2 * 4096), 2 * 4096));
    EXPECT_FALSE(file->CloseFile());
    EXPECT_EQ(file->GetLastErrorCode(), 103u);
    EXPECT_EQ(file->GetLastErrorString().find("Failed to call SendFile() for x.bin: "), 0u)
        << file->GetLastErrorString();
    EXPECT_TRUE(WasLogged(-1, "Failed to call SendFile() for x.bin"));
    EXPECT_EQ(file->store().Size(), 0u);

    // The same for one part of a multipart upload: the upload is aborted.
    auto native = Make();
    native->SetMultipart(InMemoryMultipart::Supported);
    native->store().InjectFault(InMemoryFault::PartThrows);
    ASSERT_TRUE(native->OpenFile("bucket/p.bin", kWrite | kNative, 4));
    ASSERT_TRUE(WriteAll(*native, Pattern(2 * 4096), 2 * 4096));
    EXPECT_FALSE(native->CloseFile());
    EXPECT_EQ(native->GetLastErrorCode(), 103u);
    EXPECT_EQ(native->store().CountCalls("CompleteMulitpart"), 0u);
    EXPECT_EQ(native->store().Aborts(), 1);
    EXPECT_EQ(native->store().Size(), 0u);
}

TEST_F(WriteRoad, AFailedSendFailsTheFileWithTheStoresError)
{
    auto file = Make();
    file->store().InjectFault(InMemoryFault::SendFails, "f.bin.FOLDER/2", 1, 44200);
    ASSERT_TRUE(file->OpenFile("bucket/f.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(3 * 4096 + 1), 3 * 4096 + 1));
    EXPECT_FALSE(file->CloseFile());
    EXPECT_EQ(file->GetLastErrorCode(), 44200u);
    EXPECT_TRUE(WasLogged(1, "SendSingleFile() - failed to send the remote file - f.bin.FOLDER/2"));
    EXPECT_TRUE(WasLogged(1, "HandleSendFileThread() - failed for f.bin"));
    EXPECT_EQ(file->store().Size(), 0u);
    // The object is usable again: a second file closes fine.
    ASSERT_TRUE(file->OpenFile("bucket/f2.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(10), 10));
    EXPECT_TRUE(file->CloseFile());
}

// An upload that failed while the file is open fails its close, whatever calls on other names
// ran in between; a cloud-file open that ends such a file fails with the upload's error.
TEST_F(WriteRoad, AFailedUploadFailsTheCloseAfterCallsOnOtherNames)
{
    for (const bool cloudOpen : {false, true}) {
        SCOPED_TRACE(cloudOpen ? "ended by a cloud-file open" : "closed");
        auto file = Make();
        file->store().Put("other", "o");
        file->store().InjectFault(InMemoryFault::SendFails, "f.bin.FOLDER/0", 1, 44200);
        ASSERT_TRUE(file->OpenFile("bucket/f.bin", kWrite, 4));
        // The second write may already meet the failed upload of the first piece.
        WriteAll(*file, Pattern(2 * 4096), 4096);
        for (int wait = 0; wait < 1000 && file->IsGoodStatus(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(file->IsGoodStatus()) << "the upload of piece 0 failed";

        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        EXPECT_TRUE(file->GetFileList("bucket", objects, names, false, 0));
        DZRFInfo info;
        EXPECT_TRUE(file->GetNativeFileInfo("bucket/other", info));
        EXPECT_TRUE(file->DeleteFolder("bucket/none", true));
        EXPECT_FALSE(WriteAll(*file, Pattern(100), 100)) << "the file failed";

        if (cloudOpen) {
            EXPECT_FALSE(file->OpenCloudFile("bucket/other"));
            EXPECT_EQ(file->GetIOMode(), 0);
        } else {
            EXPECT_FALSE(file->CloseFile());
        }
        EXPECT_EQ(file->GetLastErrorCode(), 44200u) << file->GetLastErrorString();
        EXPECT_FALSE(file->store().Has("f.bin.SIZE"));
    }
}

// A write in pieces over a name held by one object replaces that object only once the write is
// complete: a failed write leaves it, and a completed one that cannot remove it says so.
TEST_F(WriteRoad, AWriteInPiecesReplacesTheObjectOfItsNameOnlyOnceComplete)
{
    auto file = Make();
    file->store().Put("o.bin", "old native");
    file->store().InjectFault(InMemoryFault::SendFails, "o.bin.FOLDER/1", 1, 44200);
    ASSERT_TRUE(file->OpenFile("bucket/o.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(2 * 4096), 4096));
    EXPECT_FALSE(file->CloseFile());
    EXPECT_EQ(file->store().Names(), std::vector<std::string>{"o.bin"});
    EXPECT_EQ(file->store().Data("o.bin"), "old native");

    file->store().InjectFault(InMemoryFault::DeleteFails, "o.bin", 1, 44201);
    ASSERT_TRUE(file->OpenFile("bucket/o.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(2 * 4096, 2), 4096));
    EXPECT_FALSE(file->CloseFile()) << "the old object still answers for the name";
    EXPECT_EQ(file->GetLastErrorCode(), 44201u);
    EXPECT_EQ(file->store().Names(),
              (std::vector<std::string>{"o.bin", "o.bin.FOLDER/0", "o.bin.FOLDER/1", "o.bin.SIZE"}));

    ASSERT_TRUE(file->OpenFile("bucket/o.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(4096, 3), 4096));
    EXPECT_TRUE(file->CloseFile()) << file->GetLastErrorText();
    EXPECT_EQ(file->store().Names(), (std::vector<std::string>{"o.bin.FOLDER/0", "o.bin.SIZE"}));
}

TEST_F(WriteRoad, VerificationRequestsAreRetriedWithBackOffThenFail)
{
    auto file = Make();
    file->m_iMaxRetry = 2;
    file->store().InjectFault(InMemoryFault::InfoFails, "i.bin.FOLDER/0", -1, 44200);
    ASSERT_TRUE(file->OpenFile("bucket/i.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(100), 100));
    const int64_t slept = m_oClock.totalSleptMs();
    EXPECT_FALSE(file->CloseFile());
    EXPECT_EQ(file->store().CountCalls("GetRemoteFileInfo i.bin.FOLDER/0"), 3u);
    EXPECT_EQ(m_oClock.totalSleptMs() - slept, 4000);
    EXPECT_TRUE(WasLogged(1, "SendSingleFile() - failed to get info for the remote file - i.bin.FOLDER/0 after 2 retries."));
    EXPECT_EQ(file->GetLastErrorCode(), 44200u);
}

// A host that stops a write clears the object's good status: the verification back-off, minutes
// long with the default retry limit, then ends within a round of at most a second.
TEST_F(WriteRoad, AClearedGoodStatusEndsTheVerificationBackOffWithinASecond)
{
    struct StoppingClock : dzrf_test::FakeClock {
        void sleepMilliseconds(int64_t milliseconds) override
        {
            int64_t seen = longest.load();
            while (milliseconds > seen && !longest.compare_exchange_weak(seen, milliseconds)) {
            }
            FakeClock::sleepMilliseconds(milliseconds);
            DZBaseRemoteFile* const stopped = file.load();
            if (totalSleptMs() >= 6000 && stopped != nullptr)
                stopped->SetGoodStatus(false);  // two seconds into the third wait, of six
        }
        std::atomic<DZBaseRemoteFile*> file{nullptr};
        std::atomic<int64_t> longest{0};
    };
    auto file = Make();
    file->m_iMaxRetry = 10;
    file->store().InjectFault(InMemoryFault::InfoFails, "s.bin.FOLDER/0", -1, 44200);
    {
        StoppingClock clock;
        ASSERT_TRUE(file->OpenFile("bucket/s.bin", kWrite, 4));
        ASSERT_TRUE(WriteAll(*file, Pattern(100), 100));
        clock.file = file.get();
        EXPECT_FALSE(file->CloseFile());
        EXPECT_LE(clock.longest.load(), 1000);
        EXPECT_EQ(clock.totalSleptMs(), 6000);
    }
    DZClock::setInstance(&m_oClock);
    EXPECT_EQ(file->store().CountCalls("GetRemoteFileInfo s.bin.FOLDER/0"), 3u);
    EXPECT_TRUE(WasLogged(1, "SendSingleFile() - failed to get info for the remote file - s.bin.FOLDER/0 after 2 retries."));
    EXPECT_EQ(file->store().Size(), 0u);
}

TEST_F(WriteRoad, ASubObjectSizeOfZeroIsRefusedAtOpen)
{
    struct Case {
        const char* what;
        int pageModeKB;
        int64_t defaultSize;
        int64_t multipartSize;
        int mode;
        long long sizeKB;
    };
    const Case cases[] = {
        {"configured size 0", 8192, 0, 4096, kWrite, 0},
        {"configured part size 0", 8192, 4096, 0, kWrite | kNative, 0},
        {"size beyond 64 bits", 8192, 4096, 4096, kWrite, LLONG_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = Make();
        file->SetMultipart(InMemoryMultipart::Supported);
        DZBaseRemoteFile::m_giPageModeSubFileSizeKB = c.pageModeKB;
        file->m_llDefaultSubFileSize = c.defaultSize;
        file->m_llMultipartSize = c.multipartSize;
        EXPECT_FALSE(file->OpenFile("bucket/z.bin", c.mode, c.sizeKB));
        EXPECT_EQ(file->GetLastErrorCode(), 103u);
        EXPECT_NE(file->GetLastErrorString().find("is not valid for file bucket/z.bin"), std::string::npos)
            << file->GetLastErrorString();
        EXPECT_EQ(file->m_iIOMode, 0);
        EXPECT_EQ(file->store().CountCalls("InitMulitpartUpload"), 0u);
    }
}

TEST_F(WriteRoad, TheSubObjectSizeFollowsTheModeAndTheBackendsLimits)
{
    constexpr int64_t MiB = 1048576;
    struct Case {
        int type;
        int mode;
        long long sizeKB;
        int64_t expected;
        const char* logged;
    };
    const Case cases[] = {
        {1, kWrite, 1000, 1000 * 1024, nullptr},
        {1, kWrite, 0, 32 * MiB, nullptr},
        {1, kWrite | kNative, 0, 32 * MiB, nullptr},
        {1, kWrite | kSFILE, 0, 8 * MiB, nullptr},
        {3, kWrite, 100 * 1024, 64 * MiB, "Override the subfile size to 64 MB for Azure block blobs."},
        {3, kWrite | kAppend, 100 * 1024, 100 * MiB, nullptr},
        {3, kWrite | kNative, 100 * 1024, 100 * MiB, nullptr},
        {1, kCreateReadWrite, 0, 64 * MiB, nullptr},
        {1, kCreateReadWrite, 1024, MiB, nullptr},
        {2, kWrite | kNative, 1024, 5 * MiB, "Override the subfile size to 5 MB for AWS S3."},
        {53, kWrite, 48 * 1024, 32 * MiB, nullptr},
        {53, kWrite, 6 * 1024 * 1024, 4096 * MiB, "Override the subfile size to 4 GB for AWS Glacier."},
        {53, kWrite, 1024, 4 * MiB, "Override the subfile size to 5 MB for AWS S3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.mode) + "/" + std::to_string(c.sizeKB));
        auto file = Make(c.type);
        file->SetMultipart(InMemoryMultipart::Supported);
        ASSERT_TRUE(file->OpenFile("bucket/size.bin", c.mode, c.sizeKB)) << file->GetLastErrorString();
        EXPECT_EQ(file->m_llSubFileSize, c.expected);
        if (c.logged != nullptr) {
            EXPECT_TRUE(WasLoggedContaining(c.logged));
        }
        EXPECT_TRUE(file->CloseFile()) << file->GetLastErrorString();
    }
}

TEST_F(WriteRoad, SizeSettingsOutOfRangeGiveTheDefaultsToEveryReader)
{
    constexpr int64_t MiB = 1048576;
    dzrf_test::ScopedSetting<int32_t> multipart(DZBaseRemoteFile::m_giMultipartSizeKB, -1);
    auto file = Make();
    file->SetMultipart(InMemoryMultipart::Supported);
    ASSERT_TRUE(file->OpenFile("bucket/size.bin", kWrite | kNative, 0)) << file->GetLastErrorString();
    EXPECT_EQ(file->m_llSubFileSize, 32 * MiB);
    EXPECT_TRUE(file->CloseFile()) << file->GetLastErrorString();
    // The page-mode size is read as it stands at the open.
    for (int32_t setting : {0, -8}) {
        SCOPED_TRACE(setting);
        DZBaseRemoteFile::m_giPageModeSubFileSizeKB = setting;
        ASSERT_TRUE(file->OpenFile("bucket/size.bin", kWrite | kSFILE, 0)) << file->GetLastErrorString();
        EXPECT_EQ(file->m_llSubFileSize, 8 * MiB);
        EXPECT_TRUE(file->CloseFile()) << file->GetLastErrorString();
    }
}

TEST_F(WriteRoad, WorkFileNamesTakenByOthersArePassedOver)
{
    // Another process, or a run that crashed, left the names this process would take next.
    const std::string name = DZBaseRemoteFile::GetTempFileName();
    const unsigned long long next = std::stoull(name.substr(5), nullptr, 16) + 1;
    std::vector<std::string> stale;
    for (unsigned long long i = next; i < next + 8; ++i) {
        char taken[32];
        std::snprintf(taken, sizeof taken, "DZRF_%016llx", i);
        stale.push_back(m_oWork.file(taken));
        dzrf_test::WriteWholeFile(stale.back(), "someone else's");
    }
    // Two objects share the work folder, as two jobs of one host do.
    auto first = Make();
    auto second = Make();
    for (auto* file : {first.get(), second.get()}) {
        file->SetUseTempFile(true);
        const std::string data = Pattern(3 * 4096 + 5);
        ASSERT_TRUE(file->OpenFile("bucket/w.bin", kWrite, 4));
        ASSERT_TRUE(WriteAll(*file, data, 1000)) << file->GetLastErrorString();
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
        EXPECT_TRUE(StoredPieces(*file, "w.bin", data.size()) == data);
    }
    for (const std::string& path : stale)
        EXPECT_EQ(dzrf_test::ReadWholeFile(path), "someone else's");
    EXPECT_EQ(WorkFiles(), stale.size());
}

TEST_F(WriteRoad, InCacheModeEveryPieceAndTheRecordStayInTheCacheFolder)
{
    for (bool tempFiles : {false, true}) {
        SCOPED_TRACE(tempFiles);
        dzrf_test::TempDir cache;
        auto file = Make();
        file->SetUseTempFile(tempFiles);
        file->m_sCacheFolderInfo = cache.path();
        const std::string data = Pattern(2 * 4096 + 10);
        ASSERT_TRUE(file->OpenFile("bucket/c.bin", kWrite | 0x200, 4));
        ASSERT_TRUE(WriteAll(*file, data, 3000));
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
        EXPECT_TRUE(StoredPieces(*file, "c.bin", data.size()) == data);
        std::string cached;
        for (int i = 0; i < 3; ++i)
            cached += dzrf_test::ReadWholeFile(cache.file("bucket/c.bin.FOLDER/" + std::to_string(i)));
        EXPECT_TRUE(cached == data);
        EXPECT_EQ(dzrf_test::ReadWholeFile(cache.file("bucket/c.bin.SIZE")), RecordBytes("4096 3 8202 0"));
        EXPECT_EQ(WorkFiles(), 0u);
    }
}

TEST_F(WriteRoad, ACacheCopyThatCannotBeWrittenFailsTheFileAndIsNotLeftBehind)
{
    dzrf_test::TempDir cache;
    auto file = Make();
    file->m_sCacheFolderInfo = cache.path();
    const std::string data = Pattern(2 * 4096 + 10);
    ASSERT_TRUE(file->OpenFile("bucket/c.bin", kWrite | 0x200, 4));
    {
        dzrf_test::FileSizeLimit full(1000);  // the store is in memory; only the local copies fill up
        // A piece that went up while the write still runs may already have failed it.
        const bool written = WriteAll(*file, data, 3000);
        const bool closed = file->CloseFile();
        EXPECT_FALSE(written && closed);
    }
    EXPECT_EQ(file->GetLastErrorCode(), 977u);
    EXPECT_NE(file->GetLastErrorString().find(std::strerror(EFBIG)), std::string::npos) << file->GetLastErrorString();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(std::filesystem::exists(cache.file("bucket/c.bin.FOLDER/" + std::to_string(i)))) << i;
}

TEST_F(WriteRoad, AFailedWriteToAnObjectIdStoreWithRetentionKeepsTheIdsThatWereStored)
{
    // One upload thread: the pieces go in order, so the first is stored before the second fails.
    auto file = Make(41, 1);
    file->SetRetentionSupported(true);
    ASSERT_TRUE(file->OpenFile("bucket/keep.bin", kWrite, 4));
    ASSERT_TRUE(file->SetRetentionTime(600));
    // Object-ID stores name the pieces after the caller's path.
    file->store().InjectFault(InMemoryFault::SendFails, "bucket/keep.bin/1", 1, 44200);
    ASSERT_TRUE(WriteAll(*file, Pattern(2 * 4096), 4096));
    EXPECT_FALSE(file->CloseFile());
    EXPECT_EQ(file->GetLastErrorCode(), 44200u);
    InMemoryObject record;
    ASSERT_TRUE(file->store().Get(file->GetFileName(), record));
    ASSERT_EQ(record.data.size(), 64u + 2 * 256);
    EXPECT_EQ(record.data.substr(0, 64), RecordBytes("4096 2 8192 0"));
    const std::string first = record.data.substr(64, 256);
    EXPECT_TRUE(file->store().Data(first.substr(0, first.find('\0'))) == Pattern(2 * 4096).substr(0, 4096));
    EXPECT_TRUE(record.data.substr(64 + 256) == std::string(256, '\0'));
    EXPECT_EQ(record.retentionTime, 600);
}

TEST_F(WriteRoad, AnAzurePageFileIsFilledToWholePagesAndRecordsItsOwnSize)
{
    DZBaseRemoteFile::m_giEnablePageMode = 1;
    for (size_t size : {size_t{1000}, size_t{1024}}) {
        SCOPED_TRACE(size);
        auto file = Make(3);
        file->SetSparseSupport(true);
        ASSERT_TRUE(file->OpenFile("bucket/pg.bin", kWrite | kSFILE, 4));
        EXPECT_EQ(file->m_llPageMode, 1);
        const std::string data = Pattern(size);
        ASSERT_TRUE(WriteAll(*file, data, size));
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
        EXPECT_TRUE(file->store().Data("pg.bin.FOLDER/0") == data + std::string(1024 - size, '\0'));
        EXPECT_EQ(file->store().Data("pg.bin.SIZE"), RecordBytes("4096 1 " + std::to_string(size) + " 1"));
    }
}

TEST_F(WriteRoad, TheHandOffOfAPieceWithADamagedGuardFailsThatPiece)
{
    auto file = Make();
    ASSERT_TRUE(file->OpenFile("bucket/gd.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(100), 100));
    ASSERT_NE(file->m_pMemBuffer, nullptr);
    SafeGuardedBuffer* buffer = file->m_pMemBuffer;
    buffer->GetBuffer()[4096] = 0;  // the guard word after the payload
    EXPECT_FALSE(file->CloseFile());
    EXPECT_EQ(file->GetLastErrorCode(), 30077u);
    EXPECT_EQ(file->GetLastErrorString(), "Failed to verify the safeguard bytes for gd.bin");
    EXPECT_EQ(file->store().Size(), 0u);
}

TEST_F(WriteRoad, ModeChecksOfTheWriteOperations)
{
    auto file = Make();
    EXPECT_TRUE(file->WriteFile(nullptr, 0));
    // A close with nothing open changes nothing, also not the staging choice.
    file->SetUseTempFile(true);
    EXPECT_TRUE(file->CloseFile());
    EXPECT_FALSE(file->m_bUseMemBuffer);
    EXPECT_TRUE(file->SetFilePosition(0));

    ASSERT_TRUE(file->OpenFile("bucket/m.bin", kWrite, 4));
    EXPECT_FALSE(file->SetFilePosition(10));
    EXPECT_EQ(file->GetLastErrorString(), "SetFilePosition() failed for file m.bin, API is for read/modify mode only.");
    EXPECT_FALSE(file->Flush());
    EXPECT_EQ(file->GetLastErrorCode(), 789u);
    EXPECT_EQ(file->GetLastErrorString(), "DZBaseRemoteFile::Flush - only supported for cache mode");
    file->SetRetentionSupported(true);
    EXPECT_TRUE(file->SetRetentionTime(3600));
    EXPECT_EQ(file->m_llRetentionTime, 3600);
    ASSERT_TRUE(file->CloseFile());
    EXPECT_EQ(file->m_llRetentionTime, 0);

    file->store().Put("r.bin.SIZE", RecordBytes("4096 1 10 0"), {{"dzsizeinfo", "4096 1 10 0"}});
    ASSERT_TRUE(file->OpenFile("bucket/r.bin", kRead, 0)) << file->GetLastErrorString();
    char byte = 'x';
    EXPECT_FALSE(file->WriteFile(&byte, 1));
    EXPECT_EQ(file->GetLastErrorString(), "File r.bin - WriteFile() is for write mode only.");
    EXPECT_FALSE(file->SetRetentionTime(1));
    EXPECT_EQ(file->GetLastErrorString(), "SetRetentionTime() failed - API is for write mode only.");
    EXPECT_TRUE(file->SetFilePosition(10));
    EXPECT_FALSE(file->SetFilePosition(11));
    // The factory cannot make a second in-memory object to share the file through.
    EXPECT_FALSE(file->OpenFile("bucket/r.bin", kRead | kShare, 0));
    EXPECT_EQ(file->GetLastErrorCode(), 103u);
    EXPECT_EQ(file->GetLastErrorString(), "Object can't be created to share for bucket/r.bin");
}

TEST_F(WriteRoad, OpeningAnotherFileCompletesTheFirstAndReportsItsFailure)
{
    auto file = Make();
    file->store().InjectFault(InMemoryFault::SendFails, "a.bin.FOLDER/0", 1, 44200);
    ASSERT_TRUE(file->OpenFile("bucket/a.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(4096), 4096));
    file->WaitforUpload();
    EXPECT_FALSE(file->OpenFile("bucket/b.bin", kWrite, 4));
    EXPECT_EQ(file->GetLastErrorCode(), 44200u);
    EXPECT_EQ(file->store().Size(), 0u);

    ASSERT_TRUE(file->OpenFile("bucket/a.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(10), 10));
    ASSERT_TRUE(file->OpenFile("bucket/b.bin", kWrite, 4));
    EXPECT_TRUE(file->store().Has("a.bin.SIZE"));
}

TEST_F(WriteRoad, ManyObjectsUploadAtOnceThroughTheirPools)
{
    auto store = std::make_shared<dzrf_test::InMemoryStore>();
    constexpr int kWriters = 6;
    constexpr size_t kSize = 40 * 4096 + 123;
    std::vector<std::thread> threads;
    std::vector<int> results(kWriters, 0);
    for (int w = 0; w < kWriters; ++w) {
        // Half on the process-wide pool, half on private pools of two threads.
        threads.emplace_back([&, w] {
            auto file = Make(1, w % 2 == 0 ? 0 : 2, store);
            const std::string name = "bucket/many/" + std::to_string(w) + ".bin";
            bool ok = file->OpenFile(name, kWrite, 4) && WriteAll(*file, Pattern(kSize, w), 5000);
            ok = file->CloseFile() && ok;
            results[w] = ok ? 1 : 0;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int w = 0; w < kWriters; ++w) {
        SCOPED_TRACE(w);
        EXPECT_EQ(results[w], 1);
        std::string joined;
        for (size_t i = 0; i * 4096 < kSize; ++i)
            joined += store->Data("many/" + std::to_string(w) + ".bin.FOLDER/" + std::to_string(i));
        EXPECT_TRUE(joined == Pattern(kSize, w));
        EXPECT_EQ(store->Data("many/" + std::to_string(w) + ".bin.SIZE"), RecordBytes("4096 41 163963 0"));
    }
    EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(WriteRoad, BackPressureBoundsThePiecesHeldByAPrivatePool)
{
    auto file = Make(1, 1);
    file->SetDeleteLocFileFlag(false);
    // Buffers are not given back without the delete flag: once more than twice the thread count
    // are held, each hand-off waits until no upload runs.
    ASSERT_TRUE(file->OpenFile("bucket/bp.bin", kWrite, 4));
    const std::string data = Pattern(8 * 4096);
    ASSERT_TRUE(WriteAll(*file, data, 4096));
    ASSERT_TRUE(file->CloseFile());
    EXPECT_TRUE(StoredPieces(*file, "bp.bin", data.size()) == data);
}


TEST_F(WriteRoad, LaterFilesStageAndCacheInTheBuffersOfEarlierOnes)
{
    const int64_t before = SafeGuardedBuffer::m_giTotalCount;
    {
        auto file = Make();
        file->SetNumOfReadAheadThreads(1);
        file->SetNumOfReadAheadFiles(1);
        const long long pieceKB = 1024;  // buffers this large are kept from file to file
        const std::string first = Pattern(1024 * 1024 + 100, 1);
        ASSERT_TRUE(file->OpenFile("bucket/first.bin", kWrite, pieceKB));
        ASSERT_TRUE(WriteAll(*file, first, 64 * 1024));
        ASSERT_TRUE(file->CloseFile());
        const int64_t made = SafeGuardedBuffer::m_giTotalCount;
        EXPECT_GT(made, before);
        EXPECT_GE(SpareGuardedBuffers::Bytes(), 1024u * 1024u);

        const std::string second = Pattern(1024 * 1024, 2);
        ASSERT_TRUE(file->OpenFile("bucket/second.bin", kWrite, pieceKB));
        ASSERT_TRUE(WriteAll(*file, second, 64 * 1024));
        ASSERT_TRUE(file->CloseFile());
        EXPECT_TRUE(file->store().Data("second.bin.FOLDER/0") == second);

        ASSERT_TRUE(file->OpenFile("bucket/first.bin", kRead, 0));
        std::string back(first.size(), '\0');
        long long got = 0;
        ASSERT_TRUE(file->ReadFile(back.data(), static_cast<long long>(back.size()), got));
        EXPECT_EQ(got, static_cast<long long>(first.size()));
        EXPECT_TRUE(back == first);
        ASSERT_TRUE(file->CloseFile());
        EXPECT_EQ(SafeGuardedBuffer::m_giTotalCount, made) << "the second file and the read made no buffer";
    }
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), 0u);
    EXPECT_EQ(SafeGuardedBuffer::m_giTotalCount, before) << "the buffers go with the last object";
}

// The first piece is held on its way until the writer waits for it.
class SendsOnceTheWriterWaits : public InMemoryBackend {
public:
    explicit SendsOnceTheWriterWaits(const dzrf_test::LogCapture& log) : InMemoryBackend(1, "bucket", 1), m_log(log)
    {
    }
    bool SendRemoteFile(const void* data, const std::string& localFile, unsigned long long offset,
                        unsigned long long size, std::string& name, const std::string& contentHash,
                        long long retentionTime, std::string& eTag) override
    {
        if (m_bFirst.exchange(false))
            while (m_log.matching("CloseAndSendTempFile() - wait for the queue").empty())
                std::this_thread::yield();
        return InMemoryBackend::SendRemoteFile(data, localFile, offset, size, name, contentHash, retentionTime,
                                               eTag);
    }

private:
    const dzrf_test::LogCapture& m_log;
    std::atomic<bool> m_bFirst{true};
};

TEST_F(WriteRoad, BackPressureGoesOnWhenAnUploadEndsNotAfterASleep)
{
    SendsOnceTheWriterWaits file(m_oLog);
    file.SetUserWriteFolder(m_oWork.path());
    // Without the delete flag no buffer comes back: the third piece finds more than twice the
    // one upload thread held and waits for the first upload.
    file.SetDeleteLocFileFlag(false);
    const std::string data = Pattern(4 * 4096);
    ASSERT_TRUE(file.OpenFile("bucket/wake.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(file, data, 4096));
    ASSERT_TRUE(file.CloseFile());
    EXPECT_TRUE(StoredPieces(file, "wake.bin", data.size()) == data);
    EXPECT_TRUE(WasLoggedContaining("CloseAndSendTempFile() - wait for the queue for wake.bin"));
    EXPECT_EQ(m_oClock.totalSleptMs(), 0) << "the wait ends with the upload, not with a clock round";
}

}  // namespace
