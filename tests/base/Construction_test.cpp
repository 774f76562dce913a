/*
 * Checks what building a backend object sets up: the parts of the account string, the sizes and
 * limits taken from the settings, the thread pools and the process-wide logs. The settings, global
 * pools, logs and statistics are static, so one test can affect the next. Tests therefore hold
 * changed settings in scoped objects, and those that depend on first-time work ask for a fresh
 * process. A configured process is set up before the first object is built, since construction is
 * what reads the settings and opens the logs. Later tests cover the byte totals, the destructor,
 * temporary names and construction on many threads.
 */
#include "DZRemoteFile/CloudLog.h"
#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "TestBackend.h"
#include "DZRemoteFile/EvDebug.h"
#include "request/DZRFRequestStat.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using dzrf_test::LogLine;
using dzrf_test::ScopedSetting;
using dzrf_test::TestBackend;

class Construction : public ::testing::Test {
protected:
    // Each search starts one character after the last match, so overlapping matches count
    // separately: "aa" occurs twice in "aaa".
    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++count;
        return count;
    }

    dzrf_test::LogCapture m_oLog;
};

// A process with an instance name, its log folder in a temporary folder.
class Configured {
public:
    // The log folder must be in the store before any backend is built, because the first
    // construction already opens the logs there.
    Configured() : m_oConfig("ConstructionInstance")
    {
        m_oConfig.store().set("Log", "sLogDirectory", m_oLogs.path());
    }
    // The statistics thread a configured object starts reads the clock and writes into the log
    // folder: it must end before a test's fake clock or the folder goes.
    ~Configured() { DZRFRequestStat::m_gJobsRequestSummary.Destroy(); }
    DZMemoryConfigStore& store() { return m_oConfig.store(); }
    std::string log(const char* name) const { return dzrf_test::ReadWholeFile(m_oLogs.file(name)); }
    const std::string& folder() const { return m_oLogs.path(); }

private:
    // Declared before the store so that it is built first and removed last: the constructor needs
    // its path, and the store that refers to the folder is gone before the folder is.
    dzrf_test::TempDir m_oLogs;
    dzrf_test::ScopedConfigStore m_oConfig;
};

TEST_F(Construction, StandaloneObjectTakesTheBuiltInSettings)
{
    DZRF_REQUIRE_FRESH_PROCESS();  // the built-in values hold only until a configured reading
    // The text before "//" is the server list and the text after it the account. Entries are
    // separated by commas and trimmed, so " s1 , s2@8 " gives "s1" and "s2@8". The storage class
    // comes from the first entry only, which is why the @8 of the second stays part of its name
    // and sets nothing.
    TestBackend file(2, " s1 , s2@8 //acct", "pw", "bucket", 9, 0);
    EXPECT_EQ(DZBaseRemoteFile::m_giStandAlone, 1);
    EXPECT_EQ(file.m_sAccountName, "acct");
    EXPECT_EQ(file.m_vServerList, (std::vector<std::string>{"s1", "s2@8"}));
    EXPECT_EQ(file.m_sStorageClass, "") << "the first entry has no storage class";
    EXPECT_EQ(file.m_sAccountPassword, "pw");
    EXPECT_EQ(file.m_sRootFolder, "bucket");
    EXPECT_FALSE(file.m_bRootFolderInFileName);
    EXPECT_EQ(file.m_llJobID, 9);
    EXPECT_EQ(file.m_pSelf, &file);
    EXPECT_FALSE(file.m_bInitialized);
    EXPECT_TRUE(file.IsGoodStatus());
    EXPECT_TRUE(file.m_bDefaultScheme);
    EXPECT_EQ(file.GetLastErrorCode(), 0u);

    EXPECT_EQ(file.m_iMaxRetry, 10);
    EXPECT_EQ(file.m_iLowSpeedTimeSec, 120);
    // The settings are in KB and the object keeps bytes: 32768 * 1024 = 33554432, or 32 MiB.
    EXPECT_EQ(file.m_llDefaultSubFileSize, 32768LL * 1024);
    EXPECT_EQ(file.m_llMultipartSize, 32768LL * 1024);
    EXPECT_EQ(file.m_llPartSize, file.m_llMultipartSize);
    EXPECT_EQ(file.m_iNumOfUploadThreads, 3);
    EXPECT_TRUE(file.m_bUseMemBuffer);
    EXPECT_TRUE(file.m_bBufferModeForCreateRW);
    EXPECT_EQ(file.m_iSFILEReadAheadControl, 2);
    EXPECT_FALSE(file.m_bReconstruct);
    EXPECT_TRUE(file.m_bUseGlobalUploadThreadPool);
    EXPECT_TRUE(file.m_bUseGlobalDownloadThreadPool);

    // With no root folder given, the object expects each file name to bring its own, so the flag
    // is on from construction.
    TestBackend noRoot(2, "s//acct", "pw", "");
    EXPECT_TRUE(noRoot.m_bRootFolderInFileName);
}

// The "@@" tail is cut off before the account name is stored, with or without a server list. When
// "//" is missing, the whole remaining text is the account and the server list stays empty.
TEST_F(Construction, AccountStringWithCacheTailAndWithoutSeparator)
{
    TestBackend cached(63, "host//acct@@3@17");
    EXPECT_EQ(cached.m_sAccountName, "acct");
    EXPECT_EQ(cached.m_vServerList, std::vector<std::string>{"host"});
    EXPECT_EQ(cached.m_sCacheFolderInfo, "") << "a standalone process looks up no mount path";

    TestBackend plain(63, "justanaccount@@3@17");
    EXPECT_EQ(plain.m_sAccountName, "justanaccount");
    EXPECT_TRUE(plain.m_vServerList.empty());
}

// An explicit thread count of 4 wins over the global upload pool, even though that pool is enabled
// with 50 threads. The choice is made for each direction separately, so reads still go through the
// global pool and the private read pool stays null.
TEST_F(Construction, ExplicitUploadThreadsGiveAPrivateUploadPool)
{
    ScopedSetting<int> upload(DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount, 50);
    ScopedSetting<int> download(DZBaseRemoteFile::m_giGlobalDownloadThreadPoolMaxCount, 50);
    TestBackend file(63, "s//a", "pw", "alpha", 1, 4);
    ASSERT_NE(file.m_pSendFileThreadPool, nullptr);
    EXPECT_EQ(file.m_pSendFileThreadPool->getName(), "DZRFSendFile");
    EXPECT_EQ(file.m_pSendFileThreadPool->getMaxCount(), 4);
    EXPECT_FALSE(file.m_bUseGlobalUploadThreadPool);
    EXPECT_EQ(file.m_iNumOfUploadThreads, 4);
    EXPECT_EQ(file.m_pReadFileThreadPool, nullptr);
    ASSERT_NE(DZBaseRemoteFile::m_gpoGlobalReadFileThreadPool.load(), nullptr);
    EXPECT_EQ(DZBaseRemoteFile::m_gpoGlobalReadFileThreadPool.load()->getName(), "DZRFGlobalReadFile");
}

// A global size of 0 or below turns that pool off, which is why one setting is 0 and the other -1.
// The private send pool takes its size from the copy limit, 7. The read pool takes the read-ahead
// limit but never less than one thread: 0 gives 1, and 6 gives 6.
TEST_F(Construction, WithoutGlobalPoolsBothPoolsArePrivate)
{
    ScopedSetting<int> upload(DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount, 0);
    ScopedSetting<int> download(DZBaseRemoteFile::m_giGlobalDownloadThreadPoolMaxCount, -1);
    ScopedSetting<int> uploads(DZBaseRemoteFile::m_giCopyFileThreadLimit, 7);
    for (int readAhead : {0, 6}) {
        ScopedSetting<int> reads(DZBaseRemoteFile::m_giReadAheadThreadLimit, readAhead);
        TestBackend file;
        ASSERT_NE(file.m_pSendFileThreadPool, nullptr);
        ASSERT_NE(file.m_pReadFileThreadPool, nullptr);
        EXPECT_EQ(file.m_pSendFileThreadPool->getName(), "DZRFSendFile");
        EXPECT_EQ(file.m_pReadFileThreadPool->getName(), "DZRFSendFile");
        EXPECT_EQ(file.m_pSendFileThreadPool->getMaxCount(), 7);
        EXPECT_EQ(file.m_pReadFileThreadPool->getMaxCount(), readAhead > 0 ? readAhead : 1);
    }
}

TEST_F(Construction, GlobalPoolsFollowTheirConfiguredSize)
{
    ScopedSetting<int> upload(DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount, 50);
    ScopedSetting<int> download(DZBaseRemoteFile::m_giGlobalDownloadThreadPoolMaxCount, 30);
    { TestBackend first; }
    DzThreadPool* sendPool = DZBaseRemoteFile::m_gpoGlobalSendFileThreadPool.load();
    ASSERT_NE(sendPool, nullptr);
    EXPECT_EQ(sendPool->getName(), "DZRFGlobalSendFile");
    EXPECT_EQ(sendPool->getMaxCount(), 50);
    EXPECT_EQ(DZBaseRemoteFile::m_gpoGlobalReadFileThreadPool.load()->getMaxCount(), 30);

    // The next construction resizes the existing pool from 50 to 20 in place. The pointer must not
    // change, because other objects may be holding it. The scoped setting above still puts the old
    // value back at the end.
    DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount = 20;
    { TestBackend second; }
    EXPECT_EQ(DZBaseRemoteFile::m_gpoGlobalSendFileThreadPool.load(), sendPool) << "created once per process";
    EXPECT_EQ(sendPool->getMaxCount(), 20);
    EXPECT_EQ(DZBaseRemoteFile::m_gpoGlobalReadFileThreadPool.load()->getMaxCount(), 30);
}

TEST_F(Construction, SettingsAreReadAgainOnlyAfterMoreThan300Seconds)
{
    dzrf_test::FakeClock clock(1700000000);
    // Declared after the clock, so it is destroyed first and its statistics thread has ended
    // before the fake clock goes away.
    Configured process;
    // Together -1 and 0 make a reading due now, whatever earlier tests in this process have read.
    // The first object then sets the mode to 0, for configured, and stamps the time.
    ScopedSetting<int> due(DZBaseRemoteFile::m_giStandAlone, -1);
    ScopedSetting<int64_t> never(DZBaseRemoteFile::m_gtRegKeyTimestamp, 0);
    { TestBackend first; }
    EXPECT_EQ(DZBaseRemoteFile::m_giStandAlone, 0);
    EXPECT_EQ(DZBaseRemoteFile::m_gtRegKeyTimestamp, 1700000000);

    // The interval is exclusive. At exactly 300 seconds the stamp stays at 1700000000; one second
    // later the third object reads again and stamps 1700000301.
    clock.advanceSeconds(300);
    { TestBackend second; }
    EXPECT_EQ(DZBaseRemoteFile::m_gtRegKeyTimestamp, 1700000000);

    clock.advanceSeconds(1);
    { TestBackend third; }
    EXPECT_EQ(DZBaseRemoteFile::m_gtRegKeyTimestamp, 1700000301);
}

TEST_F(Construction, FirstObjectWithAnInstanceNameOpensLogsAndStatistics)
{
    // The logs and statistics are opened once per process, so an earlier test could have opened
    // them already and this one would pass without showing anything.
    DZRF_REQUIRE_FRESH_PROCESS();
    Configured process;
    TestBackend file;
    EXPECT_TRUE(gCloudFileAccessLog.IsInit());
    EXPECT_TRUE(gCloudActivityLog.IsInit());
    EXPECT_TRUE(DZRFRequestStat::m_gJobsRequestSummary.IsInit());
    DZBaseRemoteFile::Destroy();
    EXPECT_FALSE(DZRFRequestStat::m_gJobsRequestSummary.IsInit());
}

TEST_F(Construction, StandaloneProcessOpensNothing)
{
    DZRF_REQUIRE_FRESH_PROCESS();
    dzrf_test::ScopedConfigStore standalone("");
    // Later constructions take a different path from the first, so three objects in turn show that
    // none of them opens a log.
    for (int i = 0; i < 3; ++i)
        TestBackend file;
    EXPECT_FALSE(gCloudFileAccessLog.IsInit());
    EXPECT_FALSE(gCloudActivityLog.IsInit());
    EXPECT_FALSE(DZRFRequestStat::m_gJobsRequestSummary.IsInit());
    EXPECT_EQ(DZBaseRemoteFile::m_giStandAlone, 1);
}

TEST_F(Construction, StaleLogFilesAreRemovedWithTheActivityLog)
{
    DZRF_REQUIRE_FRESH_PROCESS();
    Configured process;
    dzrf_test::TempDir events;
    process.store().set("EventManager", "dEVLOGDIR", events.path());
    // A file is stale when its name begins with one of the known prefixes. "CloudActivity-" with
    // nothing after it still counts, "xCloudActivity-1" has the prefix in the wrong place, and
    // "CloudFileDelet" is one letter short.
    const std::vector<std::string> stale{"CloudActivity-1.log", "CloudActivity-", "CloudFileDelete.log",
                                         "CloudPruneAccess_7"};
    const std::vector<std::string> kept{"Other.log", "xCloudActivity-1", "CloudFileDelet"};
    for (const auto& name : stale)
        dzrf_test::WriteWholeFile(events.file(name), "x");
    for (const auto& name : kept)
        dzrf_test::WriteWholeFile(events.file(name), "x");
    // Its name matches a stale prefix but it is a folder, and the clean-up must remove files only.
    std::filesystem::create_directory(events.file("CloudActivity-folder"));

    { TestBackend first; }
    for (const auto& name : stale)
        EXPECT_FALSE(std::filesystem::exists(events.file(name))) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(std::filesystem::exists(events.file(name))) << name;
    EXPECT_TRUE(std::filesystem::exists(events.file("CloudActivity-folder")));

    // Once per process: a later stale file stays.
    dzrf_test::WriteWholeFile(events.file("CloudActivity-2.log"), "x");
    { TestBackend second; }
    EXPECT_TRUE(std::filesystem::exists(events.file("CloudActivity-2.log")));
}

TEST_F(Construction, WithoutActivityLoggingNoStaleFileIsRemoved)
{
    DZRF_REQUIRE_FRESH_PROCESS();
    // The destructor switches activity logging back on even if the test stops early, so the static
    // flag does not stay off for later tests. It is declared before the process and is therefore
    // undone after it.
    struct Disabled {
        Disabled() { DZBaseRemoteFile::m_gbEnableActivityLog = false; }
        ~Disabled() { DZBaseRemoteFile::m_gbEnableActivityLog = true; }
    } disabled;
    Configured process;
    dzrf_test::TempDir events;
    process.store().set("EventManager", "dEVLOGDIR", events.path());
    dzrf_test::WriteWholeFile(events.file("CloudActivity-1.log"), "x");
    { TestBackend file; }
    EXPECT_FALSE(gCloudActivityLog.IsInit());
    EXPECT_TRUE(gCloudFileAccessLog.IsInit());
    EXPECT_TRUE(std::filesystem::exists(events.file("CloudActivity-1.log")));
}

// In "@@3@17" the last number is the mount path id and the first is the folder below it, so id 17
// gives "/mnt/path17" plus a backslash and 3. If either number is 0 or the id is missing, there is
// no lookup and no log line. An id without a configured path, such as 18, is logged as an error
// and leaves the folder empty. The account name is "a" in every case.
TEST_F(Construction, CacheFolderFromTheMountPath)
{
    Configured process;
    process.store().set("MountPaths", "17", "/mnt/path17");
    struct Case {
        const char* account;
        const char* folder;
        const char* line;
        int level;
    } cases[] = {
        {"s//a@@3@17", "/mnt/path17\\3", "Set cache folder to /mnt/path17", 3},
        {"s//a@@0@17", "", nullptr, 0},
        {"s//a@@3", "", nullptr, 0},
        {"s//a@@3@0", "", nullptr, 0},
        {"s//a@@3@18", "", "getMagneticMountPathInfo failed to retrieve mount path information for mount path id 18", 1},
    };
    for (const Case& c : cases) {
        // Lines from the previous case would otherwise be counted again, and the check for exactly
        // one line would fail.
        m_oLog.clear();
        TestBackend file(63, c.account, "pw", "alpha", 77);
        EXPECT_EQ(file.m_sCacheFolderInfo, c.folder) << c.account;
        EXPECT_EQ(file.GetCacheFolderInfo(), c.folder) << c.account;
        EXPECT_EQ(file.m_sAccountName, "a") << c.account;
        std::vector<LogLine> cacheLines;
        // The success and failure messages share no common text, so each is matched by its own
        // pattern. Other lines that construction may log are ignored.
        for (const LogLine& line : m_oLog.lines())
            if (line.text.find("cache folder") != std::string::npos || line.text.find("getMagnetic") == 0)
                cacheLines.push_back(line);
        if (c.line == nullptr) {
            EXPECT_TRUE(cacheLines.empty()) << c.account;
        } else {
            // Stops the test when the count is wrong, because the checks below read the first
            // element.
            ASSERT_EQ(cacheLines.size(), 1u) << c.account;
            EXPECT_EQ(cacheLines[0].text, c.line);
            EXPECT_EQ(cacheLines[0].level, c.level);
            EXPECT_EQ(cacheLines[0].jobId, 77);
        }
    }
}

// The number after "@" is the storage class, and what it means depends on the store type. Classes
// 8 and 16 count as archive for type 2, only 8 does for type 23, and 250 ignores it. Class 4 on
// type 2 needs the native-only setting. Type 3 follows class 3 or the Azure setting, while 35
// follows neither. The Oracle setting applies to 22 and 28 but not to 26.
TEST_F(Construction, ArchiveTiersStoreFilesWhole)
{
    struct Case {
        int code;
        const char* account;
        int nativeOnly, oracleArchive, azureArchive;
        bool expected;
    } cases[] = {
        {2, "s@8//a", 0, 0, 0, true},   {2, "s@16//a", 0, 0, 0, true},  {2, "s@4//a", 0, 0, 0, false},
        {2, "s@4//a", 1, 0, 0, true},   {250, "s@8//a", 0, 0, 0, false}, {3, "s@3//a", 0, 0, 0, true},
        {3, "s//a", 0, 0, 1, true},     {35, "s@3//a", 0, 0, 1, false},  {23, "s@8//a", 0, 0, 0, true},
        {23, "s@16//a", 0, 0, 0, false}, {22, "s//a", 0, 1, 0, true},    {28, "s//a", 0, 1, 0, true},
        {26, "s//a", 0, 1, 0, false},   {22, "s//a", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        ScopedSetting<int> native(DZBaseRemoteFile::m_giNativeFileOnly, c.nativeOnly);
        ScopedSetting<int> oracle(DZBaseRemoteFile::m_giOracleArchiveNativeFileOnly, c.oracleArchive);
        ScopedSetting<int> azure(DZBaseRemoteFile::m_giAzureArchiveNativeFileOnly, c.azureArchive);
        TestBackend file(c.code, c.account);
        EXPECT_EQ(file.m_bNativeFileOnly, c.expected) << c.code << " " << c.account;
    }
}

// The upper limit is 5242880 KB, which is 5 GiB. That value is accepted silently, while one KB
// more is cut to 5 GiB and logged. Zero and negative values fall back to the default of 32768 KB,
// also with a log line. At the low end there is no minimum beyond that: 1 KB gives 1024 bytes.
TEST_F(Construction, SizeSettingsAreFormedIn64BitsAndKeptInRange)
{
    struct Case {
        int kib;
        int64_t bytes;
        bool logged;
    } cases[] = {
        {2097152, 2147483648LL, false},  // would wrap in 32 bits
        {5242880, 5368709120LL, false},
        {5242881, 5368709120LL, true},
        {0, 33554432LL, true},
        {-4, 33554432LL, true},
        {1, 1024, false},
    };
    for (const Case& c : cases) {
        ScopedSetting<int> subFile(DZBaseRemoteFile::m_giSubFileSizeKB, c.kib);
        ScopedSetting<int> part(DZBaseRemoteFile::m_giMultipartSizeKB, c.kib);
        m_oLog.clear();
        TestBackend file(63, "s//a", "pw", "alpha", 5);
        EXPECT_EQ(file.m_llDefaultSubFileSize, c.bytes) << c.kib;
        EXPECT_EQ(file.m_llMultipartSize, c.bytes) << c.kib;
        EXPECT_EQ(file.m_llPartSize, c.bytes) << c.kib;
        const std::vector<LogLine> outOfRange = m_oLog.matching("is out of range");
        for (const LogLine& line : outOfRange) {
            EXPECT_EQ(line.level, 1);
            EXPECT_EQ(line.jobId, 5);
        }
        // Both settings hold the same bad value and each is reported on its own, so a rejected
        // case logs two lines.
        EXPECT_EQ(outOfRange.size(), c.logged ? 2u : 0u) << c.kib;
    }
    // The loop's scoped settings have ended, so only the sub-file size is bad now. Exactly one
    // line in the whole log also shows that a standard construction logs nothing else.
    ScopedSetting<int> subFile(DZBaseRemoteFile::m_giSubFileSizeKB, 0);
    m_oLog.clear();
    TestBackend file(63, "s//a", "pw", "alpha", 5);
    const std::vector<LogLine> lines = m_oLog.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "DZBaseRemoteFile() - nCloudMaxSubFileSizeKB = 0 KB is out of range, using 32768 KB.");
}

// A reset writes the totals of the period and sets them to zero. The second reset in a row finds
// nothing to report and writes no line. A period with one kind of traffic gets a line for that
// kind alone; with both, as in 3 and 4, they share one line.
TEST_F(Construction, ByteTotalsAreLoggedAndReset)
{
    DZRF_REQUIRE_FRESH_PROCESS();
    Configured process;
    const char* accessLog = "716A7566.log";
    {
        TestBackend file(63, "s//a", "pw", "alpha", 42);
        file.m_llTotalWriteBytes = 10;
        file.ResetRWBytes();
        file.ResetRWBytes();
        EXPECT_EQ(file.m_llTotalWriteBytes, 0);
        file.m_llTotalReadBytes = 5;
        file.ResetRWBytes();
        file.m_llTotalWriteBytes = 3;
        file.m_llTotalReadBytes = 4;
        file.ResetRWBytes();
        EXPECT_EQ(file.m_llTotalReadBytes, 0);
        file.m_llTotalWriteBytes = 11;
    }
    // Read after the inner block has closed, since the destructor writes the last line, the one
    // with 11 bytes.
    const std::string log = process.log(accessLog);
    EXPECT_EQ(Count(log, "] Total write bytes = 10\n"), 1u) << log;
    EXPECT_EQ(Count(log, "] Total read bytes = 5\n"), 1u) << log;
    EXPECT_EQ(Count(log, "] Total write bytes = 3, total read bytes = 4\n"), 1u) << log;
    EXPECT_EQ(Count(log, "] Total write bytes = 11\n"), 1u) << "the destructor closes the last period";
    // Job id 42 appears in every line this object writes. Four lines for five reset points,
    // counting the destructor, confirm that the empty period was skipped.
    EXPECT_EQ(Count(log, " 3 42 ["), 4u) << log;
}

// The object owns both hashers and its private pool once they are assigned, so the test frees
// nothing itself. Deleting through the base class pointer also needs the base destructor to be
// virtual. The counter can be a plain int because it is read only after the delete has waited for
// the queued work.
TEST_F(Construction, DestructorReleasesOwnedHashersAndPools)
{
    ScopedSetting<int> upload(DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount, 0);
    auto* file = new TestBackend(63, "s//a", "pw", "alpha", 1, 2);
    file->m_pHash = new DzcMD5;
    file->m_pTreeHash = new DzcSHA256;
    int ran = 0;
    ASSERT_TRUE(file->m_pSendFileThreadPool->doWork([](void* count) { ++*static_cast<int*>(count); }, &ran));
    delete static_cast<DZBaseRemoteFile*>(file);  // the pool is drained before it goes
    EXPECT_EQ(ran, 1);
}

// A name is "DZRF_" plus 16 hexadecimal digits, 21 characters in all, and the digits are a
// process-wide counter. The test reads the counter from the first name and expects the next two
// calls to give +1 and +2, which holds only while no other thread is asking for names.
TEST_F(Construction, TemporaryNamesAreUniqueAndCounted)
{
    const std::string first = DZBaseRemoteFile::GetTempFileName();
    ASSERT_EQ(first.size(), 21u);
    EXPECT_EQ(first.substr(0, 5), "DZRF_");
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 5), std::string::npos) << first;
    const unsigned long counter = std::stoul(first.substr(5), nullptr, 16);
    char expected[32];
    std::snprintf(expected, sizeof(expected), "DZRF_%016lx", counter + 1);
    EXPECT_EQ(DZBaseRemoteFile::GetTempFileName(), expected);
    std::snprintf(expected, sizeof(expected), "DZRF_%016lx", counter + 2);
    EXPECT_EQ(DZBaseRemoteFile::GetTempFileName(), expected);

    std::vector<std::thread> threads;
    // The eight lists exist before the first thread starts, so the references the threads capture
    // stay valid. Each thread fills only its own list and needs no lock. Any name given out twice
    // would make the set smaller than 8 * 500 = 4000.
    std::vector<std::vector<std::string>> names(8);
    for (auto& list : names)
        threads.emplace_back([&list] {
            for (int i = 0; i < 500; ++i)
                list.push_back(DZBaseRemoteFile::GetTempFileName());
        });
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> unique;
    for (const auto& list : names)
        unique.insert(list.begin(), list.end());
    EXPECT_EQ(unique.size(), 4000u);
}

// Each of the 8 threads moves the shared clock on in 4 of its 20 rounds, so settings are read
// again while other threads are constructing. Odd rounds ask for 2 upload threads and get a
// private pool, and even rounds use the global one, so both ways of building run side by side.
TEST_F(Construction, ObjectsAreBuiltOnManyThreadsAtOnce)
{
    dzrf_test::FakeClock clock;
    Configured process;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &clock] {
            for (int i = 0; i < 20; ++i) {
                if (i % 5 == 0)
                    clock.advanceSeconds(301);  // readings fall due while others construct
                TestBackend file(63, "s//a", "pw", "alpha", t, i % 2 ? 2 : 0);
            }
        });
    // All threads must be joined before the test returns, because they use the clock by reference
    // and build objects against the configured process.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(DZBaseRemoteFile::m_giStandAlone, 0);
    EXPECT_TRUE(gCloudActivityLog.IsInit());
}

}  // namespace
