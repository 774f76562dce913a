/*
 * Checks how a reading of the configuration store fills the process-wide settings, most of them
 * statics of DZBaseRemoteFile. Tables pair each key with the static it writes and the values
 * expected there, and a snapshot taken at program load puts those statics back around every test.
 * A test usually fills an in-memory store with Set, forces a reading with Read, then compares the
 * statics and the captured log lines. The statics and the store in use are shared by the process,
 * so order counts: restore the statics, install the store, set the keys, drop old log lines, read,
 * and only then compare.
 */
#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "DZRemoteFile/DzcHash.h"
#include "request/CloudThrottling.h"
#include "request/DZRFRequestStat.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "TestBackend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Self = DZBaseRemoteFile;
using dzrf_test::LogLine;

// Backend with fixed connection arguments, where only the job id varies, because some log lines
// carry it. Constructing one can itself trigger a reading, so tests either drop its log lines or
// restore the statics afterwards. The using line makes m_iQuickDirectRead reachable for the tests.
class SettingsFile : public dzrf_test::TestBackend {
public:
    explicit SettingsFile(int64_t jobId = 77) : TestBackend(63, "server//account", "secret", "alpha", jobId) {}
    using DZBaseRemoteFile::m_iQuickDirectRead;
};

// How the text becomes the stored number. Plain keeps it, Flag turns a non-zero value into 1 (9 is
// stored as 1), and SizeKB limits it to the range 1 to 2147483647.
enum class Kind { Plain, Flag, SizeKB };

// One key with its three possible values when nothing is configured. They can all matter:
// nCloudNumOfUploadThreads is 3 before a reading, 5 after one with high performance on and 3 with
// it off, while nCloudLowSpeedTimeSec goes from 120 to 30 either way.
struct NumberKey {
    const char* key;
    // Points at the live static and does not own it. Two keys may share a target, as
    // nCloudGlacierAutoRecall and nCloudArchivedObjectRecallOption do, so a test must not assume
    // one static per key.
    std::atomic<int32_t>* target;
    Kind kind;
    int32_t builtIn;      // before any configured reading, and in a standalone process
    int32_t hpDefault;    // absent from the store, nCloudEnableHighPerformance on
    int32_t noHpDefault;  // absent from the store, nCloudEnableHighPerformance off
};

// Every 32-bit number setting of section "Loadwarden" (the two bools are tested on their own).
const std::vector<NumberKey>& NumberKeys()
{
    // Built on the first call, which already happens while the program loads, when the snapshot is
    // taken. Later calls return the same table, so an index found in one call is valid in the
    // next. A new setting needs a row here, or it is neither tested nor put back between tests.
    static const std::vector<NumberKey> keys = {
        {"nCloudCheckDirFileHolder", &Self::m_giCheckDirFileHolder, Kind::Plain, 1, 1, 1},
        {"nCloudMaxSubFileSizeKB", &Self::m_giSubFileSizeKB, Kind::SizeKB, 32768, 32768, 32768},
        {"nCloudMultipartSizeKB", &Self::m_giMultipartSizeKB, Kind::SizeKB, 32768, 32768, 32768},
        {"nCloudPageModeSubFileSizeKB", &Self::m_giPageModeSubFileSizeKB, Kind::SizeKB, 8192, 8192, 8192},
        {"nCloudUseMemoryBufferForIndex", &Self::m_giUseMemoryBufferForIndex, Kind::Flag, 1, 1, 0},
        {"nCloudSFILEReadAheadControl", &Self::m_giSFILEReadAheadControl, Kind::Plain, 2, 2, 2},
        {"nCloudNumOfUploadThreads", &Self::m_giCopyFileThreadLimit, Kind::Plain, 3, 5, 3},
        {"nCloudSocketSendBufferBytes", &Self::m_giSocketSendBufferBytes, Kind::Plain, 0, 1048576, 0},
        {"nCloudSocketReceiveBufferBytes", &Self::m_giSocketReceiveBufferBytes, Kind::Plain, 0, 1048576, 0},
        {"nCloudServerCertificateNameCheck", &Self::m_giServerCertificateNameCheck, Kind::Plain, 1, 1, 1},
        {"nCloudMaxNumOfObjectsPerContainerInMillion", &Self::m_giMaxNumOfObjectsPerContainerInMillion,
         Kind::Plain, 0, 0, 0},
        {"nCloudNumOfReadAheadThreads", &Self::m_giReadAheadThreadLimit, Kind::Plain, 0, 2, 0},
        {"nCloudNumOfReadAheadFiles", &Self::m_giReadAheadFileLimitValue, Kind::Plain, 0, 4, 0},
        {"nCloudNumOfCacheBuffers", &Self::m_giCacheBufferLimit, Kind::Plain, 32, 32, 32},
        {"nCloudMaxSendKBPerSec", &Self::m_giMaxSendSpeedKBytesSec, Kind::Plain, 0, 0, 0},
        {"nCloudMaxRecvKBPerSec", &Self::m_giMaxRecvSpeedKBytesSec, Kind::Plain, 0, 0, 0},
        {"nCloudGlobalMaxSendMBPerHour", &Self::m_giGlobalMaxSendSpeedMBytesPerHour, Kind::Plain, 0, 0, 0},
        {"nCloudGlobalMaxRecvMBPerHour", &Self::m_giGlobalMaxRecvSpeedMBytesPerHour, Kind::Plain, 0, 0, 0},
        {"nCloudConnectionTimeout", &Self::m_giConnectionTimeout, Kind::Plain, 0, 0, 0},
        {"nCloudLowSpeedLimitBytes", &Self::m_giLowSpeedLimitBytes, Kind::Plain, 1, 1, 1},
        {"nCloudLowSpeedTimeSec", &Self::m_giLowSpeedTimeSec, Kind::Plain, 120, 30, 30},
        {"nCloudNumFileReplicaCopies", &Self::m_giReplicaNumber, Kind::Plain, 0, 0, 0},
        {"nCloudEnableHashHeader", &Self::m_giEnableHashHeader, Kind::Flag, 1, 1, 1},
        {"nCloudEnableUploadVerification", &Self::m_giEnableUploadVerification, Kind::Flag, 1, 1, 1},
        {"nCloudReconstruct", &Self::m_giReconstruct, Kind::Plain, 0, 0, 0},
        {"nCloudNumOfConcurrentDownloads", &Self::m_giConcurrentReadThreadLimit, Kind::Plain, 0, 0, 0},
        {"nCloudConcurrentDownloadBufferBytes", &Self::m_giConcurrentDownloadBufferBytese, Kind::Plain, 0, 0, 0},
        {"nCloudIPRestricted", &Self::m_giIpRestricted, Kind::Flag, 1, 1, 1},
        {"nCloudS3ServerSideEncryption", &Self::m_giServerSideEncryption, Kind::Plain, 0, 0, 0},
        {"nCloudS3ReducedRedundancyStorage", &Self::m_giReducedRedundancyStorage, Kind::Plain, 0, 0, 0},
        {"nCloudEnablePageMode", &Self::m_giEnablePageMode, Kind::Plain, 2, 2, 2},
        {"nCloudGoogleStorageClass", &Self::m_giGoogleStorageClass, Kind::Plain, 5, 5, 5},
        {"nCloudGlacierAutoRecall", &Self::m_giRecallOption, Kind::Plain, 0, 0, 0},
        {"nCloudS3GlacierTimeoutHour", &Self::m_giRecallWaitTimeoutHour, Kind::Plain, 0, 6, 6},
        {"nCloudArchivedObjectRecallOption", &Self::m_giRecallOption, Kind::Plain, 0, 0, 0},
        {"nCloudArchivedObjectRecallTimeoutHour", &Self::m_giRecallWaitTimeoutHour, Kind::Plain, 0, 6, 6},
        {"nCloudRetryWaitTimeInMinute", &Self::m_giRetryWaitTimeInMinute, Kind::Plain, 10, 10, 10},
        {"nCloudCachedJobListExpiredTime", &Self::m_giJobListExpiredTime, Kind::Plain, 300, 300, 300},
        {"nCloudMaxMBCachePerFile", &Self::m_giMaxMBCachePerFile, Kind::Plain, 1024, 1024, 1024},
        {"nCloudMaxNumThreadsPerFile", &Self::m_giMaxNumThreadsPerFile, Kind::Plain, 100, 100, 100},
        {"nCloudMaxRetry", &Self::m_giMaxRetry, Kind::Plain, 10, 10, 10},
        {"nCloudCheckFolderSize", &Self::m_giCheckFolderSize, Kind::Plain, 1, 1, 1},
        {"nCloudCheckETag", &Self::m_giCheckETag, Kind::Plain, 0, 0, 0},
        {"nCloudAWSV4", &Self::m_giSignatureV4, Kind::Plain, 1, 1, 1},
        {"nCloudBulkDelete", &Self::m_giBulkDelete, Kind::Plain, 1, 1, 1},
        {"nCloudAzureBatchRequest", &Self::m_giAzureBatchRequest, Kind::Plain, 0, 0, 0},
        {"nCloudDisableExternalProxy", &Self::m_giDisableExternalProxy, Kind::Plain, 0, 0, 0},
        {"nCloudSkipHeadSIZEFile", &Self::m_giSkipHeadSIZEFile, Kind::Plain, 0, 0, 0},
        {"nCloudHostURIStyle", &Self::m_giHostURIStyle, Kind::Plain, 0, 0, 0},
        {"nReadFileByThreadPool", &Self::m_giReadFileByThreadPool, Kind::Plain, 0, 0, 0},
        {"nCloudQuickDirectRead", &Self::m_giQuickDirectRead, Kind::Plain, 1, 1, 1},
        {"nCloudOpenStackVirtualFolder", &Self::m_giOpenStackVirtualFolder, Kind::Plain, 1, 1, 1},
        {"nCloudDebugFlags", &Self::m_giDebugFlags, Kind::Plain, 0, 0, 0},
        {"nCloudNativeFileOnly", &Self::m_giNativeFileOnly, Kind::Plain, 0, 0, 0},
        {"nCloudOracleArchiveNativeFileOnly", &Self::m_giOracleArchiveNativeFileOnly, Kind::Plain, 0, 0, 0},
        {"nCloudAzureArchiveNativeFileOnly", &Self::m_giAzureArchiveNativeFileOnly, Kind::Plain, 0, 0, 0},
        {"nCloudGlobalUploadThreadPoolMaxCount", &Self::m_giGlobalUploadThreadPoolMaxCount, Kind::Plain, 50, 50, 20},
        {"nCloudGlobalDownloadThreadPoolMaxCount", &Self::m_giGlobalDownloadThreadPoolMaxCount, Kind::Plain, 50, 50,
         20},
        {"nCloudGetDetailThreadPoolMaxCount", &Self::m_giGetDetailThreadPoolMaxCount, Kind::Plain, 50, 50, 50},
        {"nCloudRestoreThreadPoolMaxCount", &Self::m_giRestoreFileThreadPoolMaxCount, Kind::Plain, 10, 10, 10},
        {"nCloudRemoveExtraDelimiter", &Self::m_giRemoveExtraDelimiter, Kind::Plain, 0, 0, 0},
        {"nCloudRecallSkipChunkMapTrailer", &Self::m_giSkipChunkMapTrailer, Kind::Plain, 1, 1, 1},
        {"nCloudDellECSRetention", &Self::m_giDellECSRetention, Kind::Plain, 1, 1, 1},
        {"nCloudSharedFilesInMemoryCount", &Self::m_giSharedFilesInMemoryCount, Kind::Plain, 0, 0, 0},
        {"nCloudUseSharedFiles", &Self::m_giUseSharedFiles, Kind::Plain, 1, 1, 1},
        {"nCloudSharedDataMaxSizeKB", &Self::m_giSharedDataMaxSizeKB, Kind::Plain, 0, 0, 0},
        {"nCloudForceMD5", &Self::m_giUseMD5, Kind::Plain, 0, 0, 0},
        {"nCloudQoSDSCP", &Self::m_giQoSDSCP, Kind::Plain, 0, 0, 0},
        {"nCloudSend100Continue", &Self::m_giSend100Continue, Kind::Plain, 0, 0, 0},
        {"nCloudSkipGetObjectProperties", &Self::m_giSkipGetObjectProperties, Kind::Plain, 1, 1, 1},
        {"nCloudSkipSetObjectProperties", &Self::m_giSkipSetObjectProperties, Kind::Plain, 0, 0, 0},
        {"nCloudDataLakeGen2BlobUpload", &Self::m_giDataLakeGen2BlobUpload, Kind::Plain, 1, 1, 1},
        {"nCloudMaxAllocatedMemoryMB", &SafeGuardedBuffer::m_giMaxAllocatedMemoryMB, Kind::Plain, 0, 0, 0},
        {"nCloudMinReservedSystemMemoryMB", &SafeGuardedBuffer::m_giMinReservedSystemMemoryMB, Kind::Plain, 0, 0, 0},
        {"nCloudStatPeriodInMinutes", &DZRFRequestStat::m_giCloudStatPeriodInMinutes, Kind::Plain, 60, 0, 0},
        {"nCloudStatClearInMinutes", &DZRFRequestStat::m_giCloudClearLogInMinutes, Kind::Plain, 1440, 0, 0},
        {"nCloudCacheExpireTime", &Self::m_giCloudCacheExpireTime, Kind::Plain, 300, 300, 300},
        {"nCloudCacheToFileTime", &Self::m_giCloudCacheToFileTime, Kind::Plain, 60, 60, 60},
    };
    return keys;
}

// One expected text is enough here, because for these keys the value before a reading and the
// default of a reading are the same.
struct StringKey {
    const char* key;
    std::string* target;
    const char* builtInAndDefault;
};

// String settings stored as read (the buckets, the metadata and the code lists are tested apart).
const std::vector<StringKey>& StringKeys()
{
    // As with the numbers, a key left out of this table is also left out of the snapshot, and its
    // value would leak from one test into the next.
    static const std::vector<StringKey> keys = {
        {"sCloudLocalWriteCacheFolder", &Self::m_gsUserWriteFolder, ""},
        {"sCloudLocalReadCacheFolder", &Self::m_gsUserReadFolder, ""},
        {"sCloudInterface", &Self::m_gsCloudInterface, ""},
        {"sCloudCreator", &Self::m_gMetaHeaderCreator, ""},
        {"sCloudS3ServerSideEncryptionKMSKeyID", &Self::m_gsServerSideEncryptionKeyId, ""},
        {"sCloudS3ServerSideEncryptionCustomerAlgorithm", &Self::m_gsServerSideEncryptionCustomerAlgorithm, "AES256"},
        {"sCloudDefaultRegion", &Self::m_gsDefaultRegion, "us-east-1"},
        {"sCloudGoogleStorageHost", &Self::m_gsGoogleStorageHost, "storage.googleapis.com"},
        {"sCloudAtmosAccessPoint", &Self::m_gsAtmosAccessPoint, "accesspoint.emccis.com"},
        {"sCloudAtmosCarrierHost", &Self::m_gsAtmosCarrierHost, "storage.synaptic.att.com"},
        {"sCloudMSAzureVersion", &Self::m_gsMSVision, ""},
        {"sCloudMSAzureStorageResource", &Self::m_gsMSAzureStorageResource, "https://storage.azure.com/"},
        {"sCloudMSAzureAuthority", &Self::m_gsMSAzureAuthority, "https://login.microsoftonline.com"},
        {"sCloudOpenStackLegacyAuthHost", &Self::m_gsOpenStackLegacyAuthHost, "auth.api.rackspacecloud.com"},
        {"sCloudOpenStackRackspaceIdentityHost", &Self::m_gsOpenStackRackspaceIdentityHost,
         "identity.api.rackspacecloud.com"},
        {"sCloudOpenStackServerURLLogin", &Self::m_gsOpenStackServerURLLogin, ""},
    };
    return keys;
}

const std::vector<std::pair<const char*, std::string*>>& BucketKeys()
{
    // Kept apart from the other strings because these values are trimmed before they are stored.
    static const std::vector<std::pair<const char*, std::string*>> keys = {
        {"sCloudGlobalSendHourBucket", &Self::m_gsGlobalSendHourBucket},
        {"sCloudGlobalRecvHourBucket", &Self::m_gsGlobalRecvHourBucket},
        {"sCloudGlobalSendDayBucket", &Self::m_gsGlobalSendDayBucket},
        {"sCloudGlobalRecvDayBucket", &Self::m_gsGlobalRecvDayBucket},
    };
    return keys;
}

// Every static a reading writes, so that each test starts from the process's built-in state.
struct Snapshot {
    // The three vectors run parallel to NumberKeys(), StringKeys() and BucketKeys(): entry i
    // belongs to row i, so Take and Restore must walk the same tables in the same order.
    std::vector<int32_t> numbers;
    std::vector<std::string> strings;
    std::vector<std::string> buckets;
    bool highPerformance = false;
    bool useMemBuffer = false;
    int32_t standAlone = 0;
    int64_t timestamp = 0;
    int32_t headErrors = 0;
    std::string folder, customerKey, customerKeyMD5, emulatorKey;
    std::map<std::string, std::string> metaData;
    std::set<int> retry, skip;

    // Reads the tables through their pointers and copies the remaining statics one by one. A
    // static added here has to be added to Restore as well, or its changes stay behind after a
    // test.
    static Snapshot Take()
    {
        Snapshot s;
        for (const auto& k : NumberKeys())
            s.numbers.push_back(k.target->load());
        for (const auto& k : StringKeys())
            s.strings.push_back(*k.target);
        for (const auto& k : BucketKeys())
            s.buckets.push_back(*k.second);
        s.highPerformance = Self::m_gbEnableHighPerformance;
        s.useMemBuffer = Self::m_gbUseMemBuffer;
        s.standAlone = Self::m_giStandAlone;
        s.timestamp = Self::m_gtRegKeyTimestamp;
        s.headErrors = Self::m_giHEADInfoErrorCounter;
        s.folder = Self::m_gsCurrentWorkingFolder;
        s.customerKey = Self::m_gsServerSideEncryptionBase64CustomerKey;
        s.customerKeyMD5 = Self::m_gsServerSideEncryptionBase64CustomerKeyMD5;
        s.emulatorKey = Self::m_gsMSAzureEmulatorKey;
        s.metaData = Self::m_gMetaDataMap;
        s.retry = Self::m_gRetryErrorSet;
        s.skip = Self::m_gSkipErrorSet;
        return s;
    }

    // Writes only the statics. The configuration store, the clock and the throttling groups are
    // not part of the snapshot, so a test that changes those has to undo it by other means. Where
    // two keys share a target, the same value is simply written twice.
    void Restore() const
    {
        for (size_t i = 0; i < numbers.size(); ++i)
            NumberKeys()[i].target->store(numbers[i]);
        for (size_t i = 0; i < strings.size(); ++i)
            *StringKeys()[i].target = strings[i];
        for (size_t i = 0; i < buckets.size(); ++i)
            *BucketKeys()[i].second = buckets[i];
        Self::m_gbEnableHighPerformance = highPerformance;
        Self::m_gbUseMemBuffer = useMemBuffer;
        Self::m_giStandAlone = standAlone;
        Self::m_gtRegKeyTimestamp = timestamp;
        Self::m_giHEADInfoErrorCounter = headErrors;
        Self::m_gsCurrentWorkingFolder = folder;
        Self::m_gsServerSideEncryptionBase64CustomerKey = customerKey;
        Self::m_gsServerSideEncryptionBase64CustomerKeyMD5 = customerKeyMD5;
        Self::m_gsMSAzureEmulatorKey = emulatorKey;
        Self::m_gMetaDataMap = metaData;
        Self::m_gRetryErrorSet = retry;
        Self::m_gSkipErrorSet = skip;
    }
};

// Fixture with a fake clock, a configuration store and a log capture, which surrounds each test
// with the built-in values of the settings.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Needed before the test as well as after it, since other tests in the same program may
        // have caused a reading. The log is cleared so that lines from setting up the fixture are
        // not counted.
        gBuiltIn->Restore();
        m_log.clear();
    }

    void TearDown() override { gBuiltIn->Restore(); }

    // One configured reading of the given store.
    void Read(SettingsFile& file)
    {
        // The value -1 makes the reading due. ReadRegKeys returns without doing anything when it
        // finds 0 here, so without this line a second reading in the same test would be skipped.
        Self::m_giStandAlone = -1;
        file.ReadRegKeys();
    }
    void Read()
    {
        SettingsFile file;  // its constructor's own reading is not what the tests look at
        // Throws away everything logged so far, not just the constructor's lines. A test that
        // wants to see earlier lines must take them before it calls this overload, or use the
        // other one with its own file.
        m_log.take();
        Read(file);
    }

    // Replaces the store in use by an empty one.
    DZMemoryConfigStore& FreshStore(const std::string& instanceName = "TestInstance")
    {
        // The instance name decides the kind of process: with an empty one a reading treats the
        // process as standalone and ignores the keys. The reference returned stays valid as long
        // as m_pStore holds this store, that is until the next call.
        m_pStore = std::make_shared<DZMemoryConfigStore>(instanceName);
        // Makes the new store the one that readings look at. Without this, Set would fill a store
        // that nobody reads.
        DZPlatformInfo::setStore(m_pStore);
        return *m_pStore;
    }

    // Writes to the store m_pStore holds at that moment, so it has to come after FreshStore, which
    // starts without keys. Nothing reaches the statics until the next reading.
    void Set(const std::string& key, const std::string& value, const std::string& section = "Loadwarden")
    {
        m_pStore->set(section, key, value);
    }

    // One text with the value it must lead to and, for a refused text, the end of the warning.
    struct RangeCase {
        const char* text;
        int32_t expected;
        // Holds the line without the key at its start, so that one table of cases can serve
        // several keys.
        const char* outOfRangeLine;  // null when the value is in range
    };

    // key read from each text of cases on a fresh store: the value setting then holds, and the
    // lines logged: the read and, where the text is out of range, a warning of the value used.
    void ExpectReads(const char* key, const std::atomic<int32_t>& setting, const std::vector<RangeCase>& cases)
    {
        for (const RangeCase& c : cases) {
            SCOPED_TRACE(std::string(key) + " = " + c.text);
            // A fresh store for each text, so that the one key is all a reading finds and the
            // number of log lines can be checked exactly.
            FreshStore();
            Set(key, c.text);
            m_log.take();
            Read();
            EXPECT_EQ(setting.load(), c.expected);
            const auto lines = m_log.take();
            // A fatal check, because lines[0] and lines[1] are used right after it and a missing
            // line would mean reading past the end of the vector.
            ASSERT_EQ(lines.size(), c.outOfRangeLine ? 2u : 1u);
            // The text is logged as configured even when it is refused; the value really used
            // appears only in the warning after it.
            EXPECT_EQ(lines[0].text, std::string(key) + " = " + c.text);
            if (c.outOfRangeLine) {
                EXPECT_EQ(lines[1].text, key + std::string(c.outOfRangeLine));
                EXPECT_EQ(lines[1].level, 1);
            }
        }
    }

    // Drops level and job id, for tests that compare only the wording and order of the lines.
    static std::vector<std::string> Texts(const std::vector<LogLine>& lines)
    {
        std::vector<std::string> texts;
        for (const auto& line : lines)
            texts.push_back(line.text);
        return texts;
    }

    // Taken when the test program loads, before any test or object changed a setting.
    static inline std::optional<Snapshot> gBuiltIn = Snapshot::Take();
    // Readings take their timestamp from this clock, so tests can move time forward without
    // waiting and compare the timestamp exactly.
    dzrf_test::FakeClock m_clock;
    dzrf_test::ScopedConfigStore m_store;
    // Initialised from m_store, so it must stay declared after it. At the start of a test both
    // refer to the same store, until FreshStore replaces the one here.
    std::shared_ptr<DZMemoryConfigStore> m_pStore = m_store.shared();
    dzrf_test::LogCapture m_log;
};

TEST_F(Settings, StandaloneProcessReadsNothingAndKeepsBuiltInValues)
{
    // The empty instance name makes the process standalone. The two keys set next must then have
    // no effect: nCloudMaxRetry stays at 10 and the region at "us-east-1".
    FreshStore("");
    Set("nCloudMaxRetry", "5");
    Set("sCloudDefaultRegion", "eu-west-1");

    Read();

    EXPECT_EQ(Self::m_giStandAlone, 1);
    EXPECT_EQ(Self::m_gtRegKeyTimestamp, 0) << "never set when standalone";
    char cwd[1025] = {};
    ASSERT_NE(getcwd(cwd, 1024), nullptr);
    // A standalone process uses its current directory as working folder; a configured one takes
    // the folder from section Base instead.
    EXPECT_EQ(Self::m_gsCurrentWorkingFolder, cwd);
    EXPECT_TRUE(m_log.take().empty());
    // Compared with builtIn, not with the defaults, since a standalone reading does not even apply
    // those: nCloudLowSpeedTimeSec has to be 120 here, not 30.
    for (const auto& k : NumberKeys())
        EXPECT_EQ(k.target->load(), k.builtIn) << k.key;
    for (const auto& k : StringKeys())
        EXPECT_EQ(*k.target, k.builtInAndDefault) << k.key;
    EXPECT_TRUE(Self::m_gbEnableHighPerformance);
    EXPECT_TRUE(Self::m_gbUseMemBuffer);
    EXPECT_TRUE(Self::m_gMetaDataMap.empty());
    EXPECT_TRUE(Self::m_gRetryErrorSet.empty());
}

TEST_F(Settings, EmptyStoreGivesTheDefaultsWithoutLogLines)
{
    for (bool highPerformance : {true, false}) {
        SCOPED_TRACE(highPerformance ? "high performance" : "high performance off");
        // Puts the built-in values back before the second round, so that the defaults seen there
        // come from its own reading and not from the first one.
        gBuiltIn->Restore();
        if (!highPerformance)
            Set("nCloudEnableHighPerformance", "0");
        m_log.take();

        Read();

        EXPECT_EQ(Self::m_giStandAlone, 0);
        EXPECT_EQ(Self::m_gtRegKeyTimestamp, m_clock.nowSeconds());
        EXPECT_EQ(Self::m_gbEnableHighPerformance, highPerformance);
        EXPECT_TRUE(Self::m_gbUseMemBuffer);
        // The high performance switch changes some defaults of absent keys. For instance
        // nCloudNumOfReadAheadThreads gets 2 with it on and 0 with it off, while nCloudMaxRetry
        // gets 10 both times.
        for (const auto& k : NumberKeys())
            EXPECT_EQ(k.target->load(), highPerformance ? k.hpDefault : k.noHpDefault) << k.key;
        for (const auto& k : StringKeys())
            EXPECT_EQ(*k.target, k.builtInAndDefault) << k.key;
        EXPECT_EQ(Self::m_gsCurrentWorkingFolder, "") << "no dBASEHOME in section Base";
        auto lines = Texts(m_log.take());
        // Only keys present in the store are logged; defaults are applied silently. The second
        // round therefore has exactly one line, for the switch itself.
        if (highPerformance)
            EXPECT_TRUE(lines.empty());
        else
            EXPECT_EQ(lines, std::vector<std::string>{"nCloudEnableHighPerformance = 0"});
    }
}

TEST_F(Settings, EachNumberKeyIsConvertedStoredAndLoggedOnce)
{
    // Checks each key on its own in an otherwise empty store, so a key wired to the wrong static
    // shows up under its own name.
    for (const auto& k : NumberKeys()) {
        SCOPED_TRACE(k.key);
        struct Case {
            const char* text;
            int32_t expected;
        };
        std::vector<Case> cases;
        switch (k.kind) {
        case Kind::Plain:
            // 123457 differs from every default in the table, so finding it proves that the value
            // was read. 0 must be kept as a value and not be mistaken for an absent key.
            cases = {{"123457", 123457}, {"0", 0}};
            break;
        case Kind::Flag:
            cases = {{"9", 1}, {"0", 0}};
            break;
        case Kind::SizeKB:
            // 0 is left out because a size of 0 is raised to 1 with a second log line, which would
            // break the count below. 2097152 KB is 2147483648 bytes, more than a signed 32-bit
            // number holds, yet it must be kept, as the setting counts in KB.
            cases = {{"123457", 123457}, {"2097152", 2097152}};
            break;
        }
        for (const auto& c : cases) {
            // The static is put back first. Otherwise a key that is no longer read could still
            // pass on the value left by the case before.
            gBuiltIn->Restore();
            FreshStore();
            Set(k.key, c.text);
            m_log.take();
            Read();
            EXPECT_EQ(k.target->load(), c.expected) << c.text;
            const auto lines = m_log.take();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, std::string(k.key) + " = " + c.text);
            EXPECT_EQ(lines[0].level, 3);
            // The job id is -1 although the file that reads has job 77: settings belong to the
            // process and not to a job.
            EXPECT_EQ(lines[0].jobId, -1);
        }
    }
}

TEST_F(Settings, BoolSettings)
{
    // Each row gives both bools, so it also shows that the key leaves the other one alone.
    // nCloudUseTempFile works in reverse: 7 switches the memory buffer off and 0 leaves it on.
    struct Case {
        const char* key;
        const char* text;
        bool highPerformance;
        bool useMemBuffer;
    };
    for (const Case& c : {Case{"nCloudUseTempFile", "7", true, false}, Case{"nCloudUseTempFile", "0", true, true},
                          Case{"nCloudEnableHighPerformance", "3", true, true},
                          Case{"nCloudEnableHighPerformance", "0", false, true}}) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.text);
        gBuiltIn->Restore();
        FreshStore();
        Set(c.key, c.text);
        m_log.take();
        Read();
        EXPECT_EQ(Self::m_gbEnableHighPerformance, c.highPerformance);
        EXPECT_EQ(Self::m_gbUseMemBuffer, c.useMemBuffer);
        EXPECT_EQ(Texts(m_log.take()), std::vector<std::string>{std::string(c.key) + " = " + c.text});
    }
}

TEST_F(Settings, NumbersBeyond32BitsAreLoggedInFullAndKeepTheirLowBits)
{
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1. Plain settings keep those bits without a
    // warning, unlike the speed and size settings tested below, and only the log shows the full
    // number.
    Set("nCloudMaxRetry", "4294967297");
    Set("nCloudDebugFlags", "4096");
    Read();
    EXPECT_EQ(Self::m_giMaxRetry, 1);
    EXPECT_EQ(Self::m_giDebugFlags, 4096);
    const auto lines = Texts(m_log.take());
    EXPECT_EQ(lines, (std::vector<std::string>{"nCloudMaxRetry = 4294967297", "nCloudDebugFlags = 4096"}));
}

TEST_F(Settings, SpeedLimitsBeyondTheirRangeAreRefusedNeverWrapped)
{
    // 4294967297 would wrap to a limit of 1.
    const std::vector<RangeCase> cases = {
        {"4294967297", 0, " = 4294967297 is out of range; using 0"},
        {"2147483648", 0, " = 2147483648 is out of range; using 0"},
        {"2147483647", INT32_MAX, nullptr},
        {"5", 5, nullptr},
    };
    // For these four limits a number too large for 32 bits is replaced by 0 and not by the nearest
    // bound: 2147483647 is kept, but 2147483648 gives 0 and a warning.
    const std::vector<std::pair<const char*, std::atomic<int32_t>*>> keys = {
        {"nCloudMaxSendKBPerSec", &Self::m_giMaxSendSpeedKBytesSec},
        {"nCloudMaxRecvKBPerSec", &Self::m_giMaxRecvSpeedKBytesSec},
        {"nCloudGlobalMaxSendMBPerHour", &Self::m_giGlobalMaxSendSpeedMBytesPerHour},
        {"nCloudGlobalMaxRecvMBPerHour", &Self::m_giGlobalMaxRecvSpeedMBytesPerHour},
    };
    // An ASSERT inside ExpectReads only leaves that function. The macro here ends the test as
    // well, so the next key is not tried after a broken one.
    for (const auto& [key, setting] : keys)
        ASSERT_NO_FATAL_FAILURE(ExpectReads(key, *setting, cases));
}

TEST_F(Settings, SizeSettingsAreClampedNeverWrapped)
{
    // Sizes go to the nearest bound instead: -5 and 0 become 1, and 4294967297 becomes 2147483647,
    // where keeping the low bits would have given 1. The bounds themselves, 1 and 2147483647, pass
    // without a warning.
    const std::vector<RangeCase> cases = {
        {"4294967297", INT32_MAX, " = 4294967297 is out of range; using 2147483647"},
        {"2147483648", INT32_MAX, " = 2147483648 is out of range; using 2147483647"},
        {"2147483647", INT32_MAX, nullptr},
        {"0", 1, " = 0 is out of range; using 1"},
        {"-5", 1, " = -5 is out of range; using 1"},
        {"1", 1, nullptr},
    };
    const std::vector<std::pair<const char*, std::atomic<int32_t>*>> keys = {
        {"nCloudMaxSubFileSizeKB", &Self::m_giSubFileSizeKB},
        {"nCloudMultipartSizeKB", &Self::m_giMultipartSizeKB},
        {"nCloudPageModeSubFileSizeKB", &Self::m_giPageModeSubFileSizeKB},
    };
    for (const auto& [key, setting] : keys)
        ASSERT_NO_FATAL_FAILURE(ExpectReads(key, *setting, cases));
}

TEST_F(Settings, StringKeysAreStoredAsReadAndBucketsTrimmed)
{
    // The spaces at both ends are there on purpose: these values have to arrive with them, which
    // shows that nothing trims them.
    for (const auto& k : StringKeys())
        Set(k.key, std::string(" value of ") + k.key + " ");
    // The same kind of text for the bucket keys, where the stored value must lose its outer spaces
    // while the log line still shows the text as configured.
    for (const auto& [key, target] : BucketKeys())
        Set(key, "  1-5;8-9  ");
    Read();
    const auto lines = Texts(m_log.take());
    for (const auto& k : StringKeys()) {
        const std::string value = std::string(" value of ") + k.key + " ";
        EXPECT_EQ(*k.target, value) << k.key;
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(k.key) + " = " + value), lines.end()) << k.key;
    }
    for (const auto& [key, target] : BucketKeys()) {
        EXPECT_EQ(*target, "1-5;8-9") << key;
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(key) + " =   1-5;8-9  "), lines.end()) << key;
    }
    // Together with the searches above, this shows that each key gave one line and that the
    // reading logged nothing else.
    EXPECT_EQ(lines.size(), StringKeys().size() + BucketKeys().size());
}

TEST_F(Settings, BaseFolderComesFromSectionBaseAndIsNotLogged)
{
    // The only value here that is read from section Base. In the default section the key would not
    // be found.
    Set("dBASEHOME", "/opt/base/home", "Base");
    Read();
    EXPECT_EQ(Self::m_gsCurrentWorkingFolder, "/opt/base/home");
    EXPECT_TRUE(m_log.take().empty());
}

TEST_F(Settings, NewerRecallKeysWinOverTheOlderOnes)
{
    // The older and the newer key write the same static. Each pair of rows gives the older key
    // first alone and then with the newer one: option 2 alone stays 2, but with a newer 1 the
    // result is 1.
    struct Case {
        std::vector<std::pair<const char*, const char*>> keys;
        int32_t option;
        int32_t timeoutHours;
    };
    const Case cases[] = {
        {{{"nCloudGlacierAutoRecall", "2"}}, 2, 6},
        {{{"nCloudGlacierAutoRecall", "2"}, {"nCloudArchivedObjectRecallOption", "1"}}, 1, 6},
        {{{"nCloudS3GlacierTimeoutHour", "3"}}, 0, 3},
        {{{"nCloudS3GlacierTimeoutHour", "3"}, {"nCloudArchivedObjectRecallTimeoutHour", "12"}}, 0, 12},
    };
    for (const auto& c : cases) {
        // Removes the keys of the previous case. A newer key left over in the store would win over
        // the older one tested next.
        FreshStore();
        for (const auto& [key, value] : c.keys)
            Set(key, value);
        Read();
        EXPECT_EQ(Self::m_giRecallOption, c.option) << c.keys[0].first;
        EXPECT_EQ(Self::m_giRecallWaitTimeoutHour, c.timeoutHours) << c.keys[0].first;
    }
}

TEST_F(Settings, SessionQosDscpIsTheDefaultOfTheDscpSetting)
{
    // This value from section Session only stands in for an absent nCloudQoSDSCP. As a default it
    // is not logged, not even when it is found.
    Set("qosDscp", "46", "Session");
    Read();
    EXPECT_EQ(Self::m_giQoSDSCP, 46);
    EXPECT_TRUE(m_log.take().empty());

    // The Session value 46 is still in the store at this point, so reading 10 shows that the
    // setting's own key goes first.
    Set("nCloudQoSDSCP", "10");
    Read();
    EXPECT_EQ(Self::m_giQoSDSCP, 10);
}

TEST_F(Settings, ErrorCodeListsOnlyGrow)
{
    // Items are separated by commas, and spaces around them do not matter. A number is read up to
    // the first character that does not belong to it, so "2x" counts as 2.
    Set("sCloudRetryErrorCodes", " 44001, 44002 ,44003");
    Set("sCloudSkipErrorCodes", "1,,2x");
    Read();
    EXPECT_EQ(Self::m_gRetryErrorSet, (std::set<int>{44001, 44002, 44003}));
    EXPECT_EQ(Self::m_gSkipErrorSet, (std::set<int>{0, 1, 2})) << "an empty item adds 0";
    const auto lines = Texts(m_log.take());
    EXPECT_EQ(lines, (std::vector<std::string>{"sCloudRetryErrorCodes =  44001, 44002 ,44003",
                                               "sCloudSkipErrorCodes = 1,,2x"}));

    Set("sCloudRetryErrorCodes", "44005");
    // Taking the key away must not empty the set, because a reading only adds codes. A code once
    // read stays until the process ends; between tests only the snapshot removes it.
    m_pStore->remove("Loadwarden", "sCloudSkipErrorCodes");
    Read();
    EXPECT_EQ(Self::m_gRetryErrorSet, (std::set<int>{44001, 44002, 44003, 44005}));
    EXPECT_EQ(Self::m_gSkipErrorSet, (std::set<int>{0, 1, 2}));
}

TEST_F(Settings, ParseMetaString)
{
    using Map = std::map<std::string, std::string>;
    // One text with the pairs it must give. The flag failureLine says whether a rest that could
    // not be parsed is reported.
    struct Case {
        const char* text;
        Map expected;
        bool failureLine;
    };
    // A name is what stands between the last closing quote and the next equals sign, trimmed. A
    // comma is therefore no separator and ends up in the name, as in ", b". Text between the
    // equals sign and the opening quote is ignored, and for a repeated name the last value wins.
    // Where parsing breaks off, the pairs found before that point are kept.
    const Case cases[] = {
        {"", {}, false},
        {"   ", {}, false},
        {R"(owner="a b  c" team = " x ")", {{"owner", "a b  c"}, {"team", "x"}}, false},
        {R"(a="1", b="2")", {{"a", "1"}, {", b", "2"}}, false},
        {R"(a= junk "1")", {{"a", "1"}}, false},
        {R"(a="1" a="2")", {{"a", "2"}}, false},
        {R"(a="1" b)", {{"a", "1"}}, true},
        {R"(a="1" b=2)", {{"a", "1"}}, true},
        {R"(a="1" b="2)", {{"a", "1"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_log.take();
        EXPECT_EQ(Self::ParseMetaString(c.text), c.expected);
        const auto lines = m_log.take();
        if (c.failureLine) {
            ASSERT_EQ(lines.size(), 1u);
            // The line repeats the whole text, including the part that was parsed, not just the
            // rest that failed.
            EXPECT_EQ(lines[0].text, std::string("Failed the parse the meta data string: ") + c.text);
            EXPECT_EQ(lines[0].level, 1);
            EXPECT_EQ(lines[0].jobId, -1);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(Settings, MetaDataMapIsRebuiltByEveryReading)
{
    Set("sCloudMetaData", R"(dept="backup" site="north")");
    Read();
    EXPECT_EQ(Self::m_gMetaDataMap, (std::map<std::string, std::string>{{"dept", "backup"}, {"site", "north"}}));
    // Without the key the next reading leaves an empty map. This is the opposite of the error code
    // sets, which keep what earlier readings put there.
    m_pStore->remove("Loadwarden", "sCloudMetaData");
    Read();
    EXPECT_TRUE(Self::m_gMetaDataMap.empty());
}

// Works out the expected digest independently of the reading: the MD5 of the raw key bytes, then
// encoded in Base64. The configured text is Base64 as well, so the reading has to decode it first;
// a digest of the text itself would not match.
std::string ExpectedKeyDigest(const std::string& key)
{
    const DzcBucket md5 = DzcHash::digest(DzcHash::MD5, key.data(), key.size());
    return Base64Encode(md5.getData(), static_cast<int>(md5.getSize()));
}

TEST_F(Settings, CustomerKeyDigestAndTheKeyIsNeverLogged)
{
    const std::string key(32, '\x5a');
    const std::string base64Key = Base64Encode(reinterpret_cast<const unsigned char*>(key.data()), 32);
    Set("sCloudS3ServerSideEncryptionBase64CustomerKey", base64Key);
    // The test needs its own file object, since the last error checked below belongs to the object
    // that did the reading.
    SettingsFile file;
    Read(file);
    EXPECT_EQ(Self::m_gsServerSideEncryptionBase64CustomerKey, base64Key);
    EXPECT_EQ(Self::m_gsServerSideEncryptionBase64CustomerKeyMD5, ExpectedKeyDigest(key));
    EXPECT_EQ(file.GetLastErrorCode(), 0u);
    // Nothing was taken from the log before this, so lines from the constructor's reading are
    // checked along with those of the explicit one. Both the name of the setting and its value
    // must be absent.
    for (const auto& line : m_log.take()) {
        EXPECT_EQ(line.text.find("CustomerKey"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find(base64Key), std::string::npos) << line.text;
    }

    // An empty key leaves the digest alone.
    Set("sCloudS3ServerSideEncryptionBase64CustomerKey", "");
    // An empty text does not give the digest of an empty key: the digest of the previous key stays
    // in place.
    Read(file);
    EXPECT_EQ(Self::m_gsServerSideEncryptionBase64CustomerKeyMD5, ExpectedKeyDigest(key));
}

TEST_F(Settings, AzureEmulatorKeyHasThePublishedDefaultAndIsNeverLogged)
{
    // The fixed account key that Azure's storage emulator uses for everyone, which is why it can
    // serve as a default.
    const std::string published =
        "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
    // Checked before a reading and again after one without the key, so the built-in value and the
    // default are shown to be the same.
    EXPECT_EQ(Self::m_gsMSAzureEmulatorKey, published);
    Read();
    EXPECT_EQ(Self::m_gsMSAzureEmulatorKey, published);
    Set("sCloudMSAzureEmulatorKey", "b3RoZXIta2V5");
    Read();
    EXPECT_EQ(Self::m_gsMSAzureEmulatorKey, "b3RoZXIta2V5");
    // Read drops older lines first, so the lines looked at are those of the last reading, the one
    // that found a configured key.
    for (const auto& line : m_log.take())
        EXPECT_EQ(line.text.find("EmulatorKey"), std::string::npos) << line.text;
}

TEST_F(Settings, OverlongCustomerKeyFailsWith44008AndTheReadingGoesOn)
{
    // A marker that is no digest, so it is plain afterwards whether the reading wrote the digest
    // or left it alone.
    Self::m_gsServerSideEncryptionBase64CustomerKeyMD5 = "previous";
    const std::string longest(256, 'k');
    // A key of 256 bytes is still accepted and must give its digest, which shows that the failure
    // further down comes from the length of the key and not from its form.
    Set("sCloudS3ServerSideEncryptionBase64CustomerKey",
        Base64Encode(reinterpret_cast<const unsigned char*>(longest.data()), 256));
    Read();
    EXPECT_EQ(Self::m_gsServerSideEncryptionBase64CustomerKeyMD5, ExpectedKeyDigest(longest)) << "256 bytes fit";

    Self::m_gsServerSideEncryptionBase64CustomerKeyMD5 = "previous";
    const std::string tooLong(4096, 'k');
    const std::string base64Key = Base64Encode(reinterpret_cast<const unsigned char*>(tooLong.data()), 4096);
    Set("sCloudS3ServerSideEncryptionBase64CustomerKey", base64Key);
    // This key is read after the customer key. Finding 1 in it later proves that the failure did
    // not end the reading.
    Set("nCloudS3ReducedRedundancyStorage", "1");
    SettingsFile file(31);
    // The constructor of the file may have met the same bad key already, so its lines are dropped;
    // lines[0] below then belongs to the explicit reading.
    m_log.take();
    Read(file);
    EXPECT_EQ(file.GetLastErrorCode(), 44008u);
    EXPECT_EQ(file.GetLastErrorString(), "Failed to create hash for sCloudS3ServerSideEncryptionCustomerKey.");
    // The old digest stays when hashing fails; it is neither emptied nor partly overwritten.
    EXPECT_EQ(Self::m_gsServerSideEncryptionBase64CustomerKeyMD5, "previous");
    EXPECT_EQ(Self::m_giReducedRedundancyStorage, 1) << "keys after the customer key are still read";
    EXPECT_EQ(Self::m_gtRegKeyTimestamp, m_clock.nowSeconds());
    const auto lines = m_log.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text,
              "ReadRegKeys() - Error: Failed to create hash for sCloudS3ServerSideEncryptionCustomerKey.");
    EXPECT_EQ(lines[0].level, 1);
    // This error carries the job of the file that was reading, unlike the lines about settings,
    // which are logged with job -1.
    EXPECT_EQ(lines[0].jobId, 31);
}

TEST_F(Settings, HeadProbeErrorCounterIsResetByEveryConfiguredReading)
{
    // Any value but 0 would do; the reading has to clear it although it is not a configured
    // setting.
    Self::m_giHEADInfoErrorCounter = 4;
    Read();
    EXPECT_EQ(Self::m_giHEADInfoErrorCounter, 0);
}

TEST_F(Settings, RefreshRereadsOnlyWhenMoreThan300SecondsHavePassed)
{
    SettingsFile file;
    // This also puts the timestamp and the standalone state back, so the first refresh below finds
    // a reading due without moving the clock.
    gBuiltIn->Restore();  // forget the constructor's own reading
    Set("nCloudMaxRetry", "5");
    file.RefreshRegKeys();
    EXPECT_EQ(Self::m_giMaxRetry, 5);
    EXPECT_EQ(Self::m_giStandAlone, 0);

    // The new value is in the store from here on, but the refresh right away and the one 300
    // seconds later must both leave 5 in place.
    Set("nCloudMaxRetry", "7");
    file.RefreshRegKeys();
    m_clock.advanceSeconds(300);
    file.RefreshRegKeys();
    EXPECT_EQ(Self::m_giMaxRetry, 5) << "exactly 300 seconds later no reading is due";

    // 301 seconds after the last reading the limit is passed, and 7 is picked up.
    m_clock.advanceSeconds(1);
    file.RefreshRegKeys();
    EXPECT_EQ(Self::m_giMaxRetry, 7);
    EXPECT_EQ(Self::m_gtRegKeyTimestamp, m_clock.nowSeconds());

    // A key removed from the store falls back to its default, not to the built-in value.
    m_pStore->remove("Loadwarden", "nCloudMaxRetry");
    // This is the key that tells the two apart: its built-in value is 120 and its default 30. For
    // nCloudMaxRetry both are 10.
    m_pStore->remove("Loadwarden", "nCloudLowSpeedTimeSec");
    m_clock.advanceSeconds(301);
    file.RefreshRegKeys();
    EXPECT_EQ(Self::m_giMaxRetry, 10);
    EXPECT_EQ(Self::m_giLowSpeedTimeSec, 30);
}

TEST_F(Settings, RefreshReadsTheConfigurationFileAgain)
{
    dzrf_test::TempDir dir;
    const std::string path = dir.file("dzrf.conf");
    dzrf_test::WriteWholeFile(path, "[Loadwarden]\nnCloudMaxRetry = 5\n");
    DZPlatformInfo::setStore(std::make_shared<DZFileConfigStore>(path));
    // The construction alone reads the file, as the statics are in their built-in state here and a
    // reading is due.
    SettingsFile file;
    EXPECT_EQ(Self::m_giMaxRetry, 5);

    // The administrator changes a retry setting and adds a throttling group: no restart needed.
    dzrf_test::WriteWholeFile(path, "[Loadwarden]\nnCloudMaxRetry = 12\n"
                                    "[Loadwarden/CloudThrottle/changed.example]\nnCloudMaxSendMBPerHour = 40\n");
    // The rewritten file has no effect until more than 300 seconds have passed since the reading
    // in the constructor.
    m_clock.advanceSeconds(301);
    file.RefreshRegKeys();
    EXPECT_EQ(Self::m_giMaxRetry, 12);
    CloudThrottlingGroupValues values;
    // Throttling groups live outside the settings statics, so they are looked up in their own map.
    // The group comes from the last part of the section name, "changed.example".
    CloudThrottlingManagerGroup::FindCloudThrottlingManagerGroupMap("changed.example", "", &values);
    EXPECT_EQ(values.m_iMaxSendMBPerHour, 40);

    // Nothing throttles the tests that follow.
    dzrf_test::WriteWholeFile(path, "[Loadwarden]\n");
    // The snapshot does not cover the throttling groups, so the file is emptied and read once more
    // to take the group away. This again needs the clock to move past the limit.
    m_clock.advanceSeconds(301);
    file.RefreshRegKeys();
    // Puts the fixture's store back in use, because the file read by the other one lies in this
    // test's own temporary directory.
    DZPlatformInfo::setStore(m_pStore);
}

TEST_F(Settings, StandaloneProcessRepeatsTheFocusTestAtEveryRefresh)
{
    SettingsFile file;
    gBuiltIn->Restore();  // forget the constructor's own reading
    FreshStore("");
    file.RefreshRegKeys();
    EXPECT_EQ(Self::m_giStandAlone, 1);
    const std::string workingFolder = Self::m_gsCurrentWorkingFolder;
    // The clock does not move in this test. If the marker is gone after the next refresh, the
    // standalone branch ran again, without waiting 300 seconds as a configured process does.
    Self::m_gsCurrentWorkingFolder = "stale";
    file.RefreshRegKeys();
    EXPECT_EQ(Self::m_giStandAlone, 1);
    EXPECT_EQ(Self::m_gsCurrentWorkingFolder, workingFolder);

    // A store with an instance name turns the same process into a configured one at the next
    // refresh, and its keys then count.
    FreshStore();
    Set("nCloudMaxRetry", "4");
    file.RefreshRegKeys();
    EXPECT_EQ(Self::m_giStandAlone, 0) << "no timestamp yet, so the next construction reads again";
    EXPECT_EQ(Self::m_giMaxRetry, 4);
}

TEST_F(Settings, ReadingThatIsNotDueDoesNothing)
{
    SettingsFile file;
    gBuiltIn->Restore();  // forget the constructor's own reading
    Set("nCloudMaxRetry", "4");
    // With 0 the process counts as configured and already read, so the direct call below must
    // return at once, even though the store holds a new value.
    Self::m_giStandAlone = 0;
    file.ReadRegKeys();
    // Still the built-in 10 and not the 4 from the store, and the timestamp stays at 0 as well.
    EXPECT_EQ(Self::m_giMaxRetry, 10);
    EXPECT_EQ(Self::m_gtRegKeyTimestamp, 0);
}

TEST_F(Settings, DisableQuickDirectRead)
{
    // Whether the 0 is also saved in the store depends on two things: the process has to be
    // configured, and the state of the object must not be 2. The states 1 and 0 both lead to a
    // write.
    struct Case {
        bool configured;
        int objectState;
        bool writesBack;
    };
    for (const Case& c : {Case{true, 1, true}, Case{true, 0, true}, Case{true, 2, false}, Case{false, 1, false}}) {
        SCOPED_TRACE(testing::Message() << "configured " << c.configured << ", state " << c.objectState);
        // The empty instance name gives a standalone process, where the store must stay untouched.
        DZMemoryConfigStore& store = FreshStore(c.configured ? "TestInstance" : "");
        Read();
        m_log.take();
        SettingsFile file(12);
        // Set after construction, so that the state from the table replaces the one the object was
        // constructed with.
        file.m_iQuickDirectRead = c.objectState;

        file.DisableQuickDirectRead();

        // The object and the process-wide setting are both switched off in all four cases; only
        // the write to the store and its log line differ.
        EXPECT_EQ(file.m_iQuickDirectRead, 0);
        EXPECT_EQ(Self::m_giQuickDirectRead, 0);
        const auto lines = m_log.take();
        if (c.writesBack) {
            EXPECT_EQ(store.get("Loadwarden", "nCloudQuickDirectRead"), std::optional<std::string>("0"));
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, "Set nCloudQuickDirectRead to 0 because the size of subfile for SFILE is not "
                                     "the default value.");
            EXPECT_EQ(lines[0].level, 1);
            EXPECT_EQ(lines[0].jobId, 12);
            // Without the stored 0 this reading would bring back the default of 1 and undo the
            // switch, which is the reason for writing it to the store at all.
            Read();
            EXPECT_EQ(Self::m_giQuickDirectRead, 0) << "later readings load the stored 0";
        } else {
            EXPECT_FALSE(store.get("Loadwarden", "nCloudQuickDirectRead").has_value());
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(Settings, ReadersCopyTheMetaDataMapSafelyWhileReadingsReplaceIt)
{
    // The two maps share no key and differ in size, so a copy made up of parts of both would equal
    // neither of them.
    const std::map<std::string, std::string> first{{"a", "1"}};
    const std::map<std::string, std::string> second{{"b", "2"}, {"c", "3"}};
    std::atomic<bool> stop{false};
    std::atomic<int> inconsistent{0};
    // Copies the map over and over through GetSetting, while this thread makes readings that
    // replace it. The reader only counts mismatches, and the check itself is left to the main
    // thread.
    std::thread reader([&] {
        while (!stop) {
            const auto copy = Self::GetSetting(Self::m_gMetaDataMap);
            // An empty copy is allowed because the map is empty until the first reading has stored
            // something.
            if (copy != first && copy != second && !copy.empty())
                ++inconsistent;
        }
    });
    // Even rounds configure the second map and odd rounds the first, so each reading really
    // changes the content while the reader copies it.
    for (int i = 0; i < 200; ++i) {
        Set("sCloudMetaData", i % 2 ? R"(a="1")" : R"(b="2" c="3")");
        Read();
    }
    // The flag has to be set before the join, since the reader loops until it sees it. The join in
    // turn must come before the end of the test: the thread uses local variables, and destroying a
    // thread that was not joined ends the program.
    stop = true;
    reader.join();
    EXPECT_EQ(inconsistent, 0);
}

}  // namespace
