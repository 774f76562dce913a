/*
 * Keeps the process-wide cloud settings with their built-in values and loads them from the
 * platform's settings store. ReadRegKeys does the loading under a lock, and only while
 * m_giStandAlone is -1; RefreshRegKeys puts that mark back once the last reading is more than 300
 * seconds old. Values pass through small readers which differ in what they do with numbers that do
 * not fit 32 bits, so the choice of reader is part of a setting's meaning. Without a focus in the
 * store the run counts as stand-alone and the settings stay as they are. ParseMetaString turns the
 * metadata setting into pairs, and DisableQuickDirectRead is the one place here that writes back
 * to the store.
 */
#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"

#include "platform/DZClock.h"
#include "platform/DZPlatformInfo.h"
#include "DZRemoteFile/DzcHash.h"
#include "request/CloudThrottling.h"
#include "request/DZRFRequestStat.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <vector>

namespace {

// Public values of the Azure services, kept as settings.
constexpr char kMSAzureStorageResource[] = "https://storage.azure.com/";
// Like its neighbours, this serves twice: as the initial value of the static member and as the
// fallback in ReadRegKeys. Keeping it in one constant makes a stand-alone run and a store without
// the key agree.
constexpr char kMSAzureAuthority[] = "https://login.microsoftonline.com";
// The published account key of the local storage emulator's development account.
constexpr char kMSAzureEmulatorKey[] =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

}  // namespace

// Time of the last completed reading of the store. It starts at 0, so the first RefreshRegKeys
// finds the settings out of date.
std::atomic<int64_t> DZBaseRemoteFile::m_gtRegKeyTimestamp{0};
// Three states: -1 means a reading is due, 0 means the values came from the store, 1 means there
// was no focus and the run is stand-alone.
std::atomic<int32_t> DZBaseRemoteFile::m_giStandAlone{-1};
// The store's base home folder, or the process's working directory in a stand-alone run.
std::string DZBaseRemoteFile::m_gsCurrentWorkingFolder;
std::atomic<int32_t> DZBaseRemoteFile::m_giHEADInfoErrorCounter{0};
// Derived from the customer key by ReadRegKeys and not read from the store itself.
std::string DZBaseRemoteFile::m_gsServerSideEncryptionBase64CustomerKeyMD5;

// The initializers from here on are what a stand-alone run works with. ReadRegKeys carries its own
// fallbacks for keys the store lacks, and the two do not always match: m_giCopyFileThreadLimit
// starts at 3 here but falls back to 5 there when high performance is on. A changed default has to
// be looked at in both places.
std::atomic<bool> DZBaseRemoteFile::m_gbEnableHighPerformance{true};
std::atomic<int32_t> DZBaseRemoteFile::m_giCopyFileThreadLimit{3};
std::atomic<int32_t> DZBaseRemoteFile::m_giMaxNumThreadsPerFile{100};
std::atomic<int32_t> DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount{50};
std::atomic<int32_t> DZBaseRemoteFile::m_giGlobalDownloadThreadPoolMaxCount{50};
std::atomic<int32_t> DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount{50};
std::atomic<int32_t> DZBaseRemoteFile::m_giRestoreFileThreadPoolMaxCount{10};
std::atomic<bool> DZBaseRemoteFile::m_gbUseMemBuffer{true};
std::atomic<int32_t> DZBaseRemoteFile::m_giUseMemoryBufferForIndex{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giCacheBufferLimit{32};
std::string DZBaseRemoteFile::m_gsUserWriteFolder;
std::string DZBaseRemoteFile::m_gsUserReadFolder;
std::atomic<int32_t> DZBaseRemoteFile::m_giMaxMBCachePerFile{1024};
std::atomic<int32_t> DZBaseRemoteFile::m_giCheckDirFileHolder{1};
// Counted in KiB: 32768 is 32 MiB, and the page mode size of 8192 below is 8 MiB.
std::atomic<int32_t> DZBaseRemoteFile::m_giSubFileSizeKB{32768};
std::atomic<int32_t> DZBaseRemoteFile::m_giMultipartSizeKB{32768};
std::atomic<int32_t> DZBaseRemoteFile::m_giPageModeSubFileSizeKB{8192};
std::atomic<int32_t> DZBaseRemoteFile::m_giReconstruct{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giEnablePageMode{2};
std::atomic<int32_t> DZBaseRemoteFile::m_giCheckFolderSize{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giSkipHeadSIZEFile{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giNativeFileOnly{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giOracleArchiveNativeFileOnly{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giAzureArchiveNativeFileOnly{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giRemoveExtraDelimiter{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giEnableHashHeader{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giEnableUploadVerification{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giCheckETag{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giUseMD5{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giSFILEReadAheadControl{2};
std::atomic<int32_t> DZBaseRemoteFile::m_giReadAheadThreadLimit{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giReadAheadFileLimitValue{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giConcurrentReadThreadLimit{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giConcurrentDownloadBufferBytese{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giReadFileByThreadPool{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giQuickDirectRead{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giSharedFilesInMemoryCount{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giUseSharedFiles{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giSharedDataMaxSizeKB{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giCloudCacheExpireTime{300};
std::atomic<int32_t> DZBaseRemoteFile::m_giCloudCacheToFileTime{60};
std::atomic<int32_t> DZBaseRemoteFile::m_giSocketSendBufferBytes{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giSocketReceiveBufferBytes{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giServerCertificateNameCheck{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giMaxSendSpeedKBytesSec{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giMaxRecvSpeedKBytesSec{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giConnectionTimeout{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giLowSpeedLimitBytes{1};
// 120 applies until the store is read; from then on a missing key gives 30.
std::atomic<int32_t> DZBaseRemoteFile::m_giLowSpeedTimeSec{120};
std::string DZBaseRemoteFile::m_gsCloudInterface;
std::atomic<int32_t> DZBaseRemoteFile::m_giDisableExternalProxy{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giSend100Continue{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giGlobalMaxSendSpeedMBytesPerHour{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giGlobalMaxRecvSpeedMBytesPerHour{0};
std::string DZBaseRemoteFile::m_gsGlobalSendHourBucket;
std::string DZBaseRemoteFile::m_gsGlobalRecvHourBucket;
std::string DZBaseRemoteFile::m_gsGlobalSendDayBucket;
std::string DZBaseRemoteFile::m_gsGlobalRecvDayBucket;
std::atomic<int32_t> DZBaseRemoteFile::m_giQoSDSCP{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giRecallOption{0};
// 0 here, but 6 after a reading of a store that holds neither of the two timeout keys.
std::atomic<int32_t> DZBaseRemoteFile::m_giRecallWaitTimeoutHour{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giRetryWaitTimeInMinute{10};
std::atomic<int32_t> DZBaseRemoteFile::m_giJobListExpiredTime{300};
std::atomic<int32_t> DZBaseRemoteFile::m_giSkipChunkMapTrailer{1};
std::string DZBaseRemoteFile::m_gMetaHeaderCreator;
std::map<std::string, std::string> DZBaseRemoteFile::m_gMetaDataMap;
std::atomic<int32_t> DZBaseRemoteFile::m_giSkipGetObjectProperties{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giSkipSetObjectProperties{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giMaxNumOfObjectsPerContainerInMillion{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giReplicaNumber{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giIpRestricted{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giServerSideEncryption{0};
std::string DZBaseRemoteFile::m_gsServerSideEncryptionKeyId;
std::string DZBaseRemoteFile::m_gsServerSideEncryptionCustomerAlgorithm = "AES256";
std::string DZBaseRemoteFile::m_gsServerSideEncryptionBase64CustomerKey;
std::atomic<int32_t> DZBaseRemoteFile::m_giReducedRedundancyStorage{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giGoogleStorageClass{5};
std::atomic<int32_t> DZBaseRemoteFile::m_giSignatureV4{1};
std::string DZBaseRemoteFile::m_gsDefaultRegion = "us-east-1";
std::string DZBaseRemoteFile::m_gsGoogleStorageHost = "storage.googleapis.com";
std::string DZBaseRemoteFile::m_gsAtmosAccessPoint = "accesspoint.emccis.com";
std::string DZBaseRemoteFile::m_gsAtmosCarrierHost = "storage.synaptic.att.com";
std::string DZBaseRemoteFile::m_gsMSVision;
std::string DZBaseRemoteFile::m_gsMSAzureStorageResource = kMSAzureStorageResource;
std::string DZBaseRemoteFile::m_gsMSAzureAuthority = kMSAzureAuthority;
std::string DZBaseRemoteFile::m_gsMSAzureEmulatorKey = kMSAzureEmulatorKey;
std::atomic<int32_t> DZBaseRemoteFile::m_giBulkDelete{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giAzureBatchRequest{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giHostURIStyle{0};
std::atomic<int32_t> DZBaseRemoteFile::m_giOpenStackVirtualFolder{1};
std::string DZBaseRemoteFile::m_gsOpenStackLegacyAuthHost = "auth.api.rackspacecloud.com";
std::string DZBaseRemoteFile::m_gsOpenStackRackspaceIdentityHost = "identity.api.rackspacecloud.com";
std::string DZBaseRemoteFile::m_gsOpenStackServerURLLogin;
std::atomic<int32_t> DZBaseRemoteFile::m_giDellECSRetention{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giDataLakeGen2BlobUpload{1};
std::atomic<int32_t> DZBaseRemoteFile::m_giMaxRetry{10};
std::atomic<int32_t> DZBaseRemoteFile::m_giDebugFlags{0};
std::atomic<bool> DZBaseRemoteFile::m_gbVerbose{false};
std::set<int> DZBaseRemoteFile::m_gRetryErrorSet;
std::set<int> DZBaseRemoteFile::m_gSkipErrorSet;

namespace {

// Store section of the settings below. ReadRegKeys goes outside it for two values only, the base
// home folder in "Base" and the DSCP value in "Session".
constexpr char kSection[] = "Loadwarden";
// RefreshRegKeys compares with "greater than", so after a reading at second 1000 the next one is
// due from second 1301.
constexpr int64_t kRefreshSeconds = 300;
// Sub-object and part sizes in KiB: 0 would leave the layout without a size, and the byte
// count is taken in 64 bits, so every positive 32-bit value is usable.
constexpr int64_t kMinSizeKB = 1;
// The upper bound is that of the 32-bit members, so the narrowing at the end of ReadSizeKB cannot
// change a clamped value.
constexpr int64_t kMaxSizeKB = INT32_MAX;
// Largest decoded customer key; AES-256 needs 32 bytes.
constexpr int kMaxCustomerKeyBytes = 256;
constexpr char kCustomerKeyHashError[] = "Failed to create hash for sCloudS3ServerSideEncryptionCustomerKey.";

// Goes through the static LogMessage because the readers in this namespace have no object to log
// with.
void LogSetting(const char* key, const std::string& value)
{
    DZBaseRemoteFile::LogMessage(3, -1, std::string(key) + " = " + value);
}

// Gives the stored number as its 64-bit pattern: a stored -1 comes back with all bits set, and the
// callers cast it back to a signed type where the sign matters. Only values found in the store are
// logged, so a key absent from the log means that the fallback is in use.
uint64_t ReadNumber(const char* key, uint64_t defaultValue)
{
    int64_t value = 0;
    if (!DZPlatformInfo::getNumber(kSection, key, &value))
        return defaultValue;
    LogSetting(key, To_String(static_cast<long long>(value)));
    return static_cast<uint64_t>(value);
}

// The low 32 bits, as the settings keep them.
int32_t ReadInt(const char* key, int32_t defaultValue)
{
    // The fallback makes the same trip as a stored value: -1 goes in as 4294967295, and its low 32
    // bits are -1 again.
    return static_cast<int32_t>(static_cast<uint32_t>(ReadNumber(key, static_cast<uint32_t>(defaultValue))));
}

// Tests all 64 bits before narrowing, so 4294967296 gives 1 here, while ReadInt would keep its low
// half and give 0. Negative numbers count as set too.
int32_t ReadFlag(const char* key, int32_t defaultValue)
{
    return ReadNumber(key, static_cast<uint32_t>(defaultValue)) != 0 ? 1 : 0;
}

// A limit that its low 32 bits would turn into another one (4294967297 into 1) is refused: the
// built-in value stays.
int32_t ReadLimit(const char* key, int32_t defaultValue)
{
    // The fallback is widened with its sign. Passed as an unsigned 32-bit number, a fallback of -1
    // would arrive as 4294967295 and fail the range test below.
    const int64_t value =
        static_cast<int64_t>(ReadNumber(key, static_cast<uint64_t>(static_cast<int64_t>(defaultValue))));
    // Both ends are allowed, so 2147483647 is taken as it stands and 2147483648 is refused.
    if (value >= INT32_MIN && value <= INT32_MAX)
        return static_cast<int32_t>(value);
    DZBaseRemoteFile::LogMessage(1, -1,
                                 std::string(key) + " = " + To_String(static_cast<long long>(value)) +
                                     " is out of range; using " + To_String(static_cast<long long>(defaultValue)));
    return defaultValue;
}

// Wrapping a size to its low 32 bits could turn a large value into a tiny or negative one.
int32_t ReadSizeKB(const char* key, int32_t defaultValue)
{
    // Read as a signed 64-bit number so that the clamp sees the real value: 0 and -5 both become
    // 1, and 5000000000 becomes 2147483647. Unlike ReadLimit, this moves a bad value to the
    // nearest bound and does not return to the fallback.
    const int64_t value = static_cast<int64_t>(ReadNumber(key, static_cast<uint32_t>(defaultValue)));
    const int64_t clamped = std::clamp(value, kMinSizeKB, kMaxSizeKB);
    if (clamped != value)
        DZBaseRemoteFile::LogMessage(1, -1,
                                     std::string(key) + " = " + To_String(static_cast<long long>(value)) +
                                         " is out of range; using " + To_String(static_cast<long long>(clamped)));
    return static_cast<int32_t>(clamped);
}

// Pass false for logValue when the setting is a key or another secret; the value is then returned
// without reaching the log. The fallback is used only when the lookup fails, so an empty string
// that the store reports as found replaces it.
std::string ReadString(const char* key, const std::string& defaultValue, bool logValue = true)
{
    std::string value;
    if (!DZPlatformInfo::getString(kSection, key, &value))
        return defaultValue;
    if (logValue)
        LogSetting(key, value);
    return value;
}

// strtol stops at the first character that is not part of a number: "500x" gives 500, and an item
// without leading digits gives 0.
int ToErrorCode(const std::string& item)
{
    return static_cast<int>(std::strtol(TrimStringSpaces(item).c_str(), nullptr, 10));
}

void AddErrorCodes(const std::string& text, std::set<int>& codes)
{
    // Without this return an unset list would reach the last insert and add the code 0.
    if (text.empty())
        return;
    std::string rest = text;
    // Takes items off the right end. With "408, 500,503" the loop inserts 503 and then 500, and
    // leaves "408" for the insert after it. The order does not matter in a set, and a repeated
    // code is kept once.
    for (size_t comma = rest.rfind(','); comma != std::string::npos; comma = rest.rfind(',')) {
        codes.insert(ToErrorCode(rest.substr(comma + 1)));
        rest.erase(comma);
    }
    codes.insert(ToErrorCode(rest));
}

// Base64 of the MD5 of the decoded key; false when the key is too long to be one.
bool CustomerKeyDigest(const std::string& base64Key, std::string* digest)
{
    // Checked before the length is narrowed to int, so neither the cast nor the buffer size worked
    // out from it can overflow.
    if (base64Key.size() > static_cast<size_t>(INT_MAX / 3))
        return false;
    const int length = static_cast<int>(base64Key.size());
    // Four base64 characters carry three bytes, with two bytes to spare: the 44 characters of a
    // 32-byte key give 3 * 11 + 2 = 35.
    std::vector<char> decoded(static_cast<size_t>(3 * (length / 4) + 2), 0);
    const int decodedLength = base64Decode(reinterpret_cast<const unsigned char*>(base64Key.data()), length,
                                           decoded.data());
    if (decodedLength > kMaxCustomerKeyBytes)
        return false;
    DzcMD5 md5;
    // The hash runs over the raw key bytes and not over their base64 text, because S3 expects the
    // digest of the key itself next to a customer-provided key.
    md5.update(decoded.data(), static_cast<size_t>(decodedLength));
    const DzcBucket hash = md5.finish();
    // An MD5 is 16 bytes long; another size means no usable hash. The digest is written only after
    // this test, so on failure the caller's string is unchanged.
    if (hash.getSize() != 16)
        return false;
    *digest = Base64Encode(hash.getData(), static_cast<int>(hash.getSize()));
    return true;
}

}  // namespace

// ReadRegKeys returns at once unless the state is -1, so an expired reading is made due by
// resetting the state first. Within the 300 seconds the call costs no more than taking the lock
// and testing the state.
void DZBaseRemoteFile::RefreshRegKeys()
{
    if (DZClock::Now() > m_gtRegKeyTimestamp.load() + kRefreshSeconds)
        m_giStandAlone = -1;
    ReadRegKeys();
}

void DZBaseRemoteFile::ReadRegKeys()
{
    // The state is tested with the lock held: a thread that waited here while another one read the
    // store finds the state set and does not read it again.
    DzCriticalSectionLock lock(m_CriticalSectionCount);
    if (m_giStandAlone != -1)
        return;
    // A reading takes up what the administrator changed in the store since the last one.
    DZPlatformInfo::refresh();

    // No focus means there is no store to read. Only the state and the folder are set, and the
    // timestamp keeps its old value because the return comes before it is written.
    if (DZPlatformInfo::getFocus().empty()) {
        m_giStandAlone = 1;
        char folder[1025] = {};
        // getcwd fails when the path does not fit, among other reasons, and the array's contents
        // are then undefined; the folder becomes an empty string.
        if (getcwd(folder, 1024) == nullptr)
            folder[0] = '\0';
        m_gsCurrentWorkingFolder = folder;
        return;
    }

    m_giStandAlone = 0;
    std::string baseHome;
    // If the lookup fails, the folder is set to empty and does not keep the value of an earlier
    // reading.
    if (!DZPlatformInfo::getString("Base", "dBASEHOME", &baseHome))
        baseHome.clear();
    m_gsCurrentWorkingFolder = baseHome;

    // Read before the rest because it picks the fallbacks of several settings below, such as 5 or
    // 3 upload threads and 1048576 or 0 socket buffer bytes. It decides nothing for a key that the
    // store holds: a stored thread count of 8 stays 8 in both modes.
    const bool highPerformance = ReadNumber("nCloudEnableHighPerformance", 1) != 0;
    m_gbEnableHighPerformance = highPerformance;
    // The key asks for the opposite of what the member holds: a missing key or 0 turns memory
    // buffers on, and any other number turns them off.
    m_gbUseMemBuffer = ReadNumber("nCloudUseTempFile", 0) == 0;
    m_giCheckDirFileHolder = ReadInt("nCloudCheckDirFileHolder", 1);
    m_giSubFileSizeKB = ReadSizeKB("nCloudMaxSubFileSizeKB", 32768);
    m_giMultipartSizeKB = ReadSizeKB("nCloudMultipartSizeKB", 32768);
    m_giPageModeSubFileSizeKB = ReadSizeKB("nCloudPageModeSubFileSizeKB", 8192);
    m_giUseMemoryBufferForIndex = ReadFlag("nCloudUseMemoryBufferForIndex", highPerformance ? 1 : 0);
    m_giSFILEReadAheadControl = ReadInt("nCloudSFILEReadAheadControl", 2);
    m_giCopyFileThreadLimit = ReadInt("nCloudNumOfUploadThreads", highPerformance ? 5 : 3);
    m_giSocketSendBufferBytes = ReadInt("nCloudSocketSendBufferBytes", highPerformance ? 1048576 : 0);
    m_giSocketReceiveBufferBytes = ReadInt("nCloudSocketReceiveBufferBytes", highPerformance ? 1048576 : 0);
    m_giServerCertificateNameCheck = ReadInt("nCloudServerCertificateNameCheck", 1);
    m_giMaxNumOfObjectsPerContainerInMillion = ReadInt("nCloudMaxNumOfObjectsPerContainerInMillion", 0);
    m_giReadAheadThreadLimit = ReadInt("nCloudNumOfReadAheadThreads", highPerformance ? 2 : 0);
    m_giReadAheadFileLimitValue = ReadInt("nCloudNumOfReadAheadFiles", highPerformance ? 4 : 0);
    m_giCacheBufferLimit = ReadInt("nCloudNumOfCacheBuffers", 32);
    // These four limits use ReadLimit, since ReadInt would turn an oversized number such as
    // 4294967296 into 0 without a word.
    m_giMaxSendSpeedKBytesSec = ReadLimit("nCloudMaxSendKBPerSec", 0);
    m_giMaxRecvSpeedKBytesSec = ReadLimit("nCloudMaxRecvKBPerSec", 0);
    m_giGlobalMaxSendSpeedMBytesPerHour = ReadLimit("nCloudGlobalMaxSendMBPerHour", 0);
    m_giGlobalMaxRecvSpeedMBytesPerHour = ReadLimit("nCloudGlobalMaxRecvMBPerHour", 0);
    m_giConnectionTimeout = ReadInt("nCloudConnectionTimeout", 0);
    m_gsGlobalSendHourBucket = TrimStringSpaces(ReadString("sCloudGlobalSendHourBucket", ""));
    m_gsGlobalRecvHourBucket = TrimStringSpaces(ReadString("sCloudGlobalRecvHourBucket", ""));
    m_gsGlobalSendDayBucket = TrimStringSpaces(ReadString("sCloudGlobalSendDayBucket", ""));
    m_gsGlobalRecvDayBucket = TrimStringSpaces(ReadString("sCloudGlobalRecvDayBucket", ""));
    m_giLowSpeedLimitBytes = ReadInt("nCloudLowSpeedLimitBytes", 1);
    m_giLowSpeedTimeSec = ReadInt("nCloudLowSpeedTimeSec", 30);
    m_giReplicaNumber = ReadInt("nCloudNumFileReplicaCopies", 0);
    m_gMetaHeaderCreator = ReadString("sCloudCreator", "");
    m_gMetaDataMap = ParseMetaString(ReadString("sCloudMetaData", ""));
    m_giEnableHashHeader = ReadFlag("nCloudEnableHashHeader", 1);
    m_giEnableUploadVerification = ReadFlag("nCloudEnableUploadVerification", 1);
    m_giReconstruct = ReadInt("nCloudReconstruct", 0);
    m_gsUserWriteFolder = ReadString("sCloudLocalWriteCacheFolder", "");
    m_gsUserReadFolder = ReadString("sCloudLocalReadCacheFolder", "");
    m_giConcurrentReadThreadLimit = ReadInt("nCloudNumOfConcurrentDownloads", 0);
    m_giConcurrentDownloadBufferBytese = ReadInt("nCloudConcurrentDownloadBufferBytes", 0);
    m_giIpRestricted = ReadFlag("nCloudIPRestricted", 1);
    m_giServerSideEncryption = ReadInt("nCloudS3ServerSideEncryption", 0);
    m_gsServerSideEncryptionKeyId = ReadString("sCloudS3ServerSideEncryptionKMSKeyID", "");
    m_gsServerSideEncryptionCustomerAlgorithm = ReadString("sCloudS3ServerSideEncryptionCustomerAlgorithm", "AES256");
    // The customer key is a secret: never logged.
    m_gsServerSideEncryptionBase64CustomerKey =
        ReadString("sCloudS3ServerSideEncryptionBase64CustomerKey", "", false);
    if (!m_gsServerSideEncryptionBase64CustomerKey.empty()) {
        std::string digest;
        bool hashed = false;
        // An exception while decoding or hashing is treated like a refused key, so one bad value
        // does not stop the settings after it from being read.
        try {
            hashed = CustomerKeyDigest(m_gsServerSideEncryptionBase64CustomerKey, &digest);
        } catch (const std::exception&) {
            hashed = false;
        }
        if (hashed) {
            m_gsServerSideEncryptionBase64CustomerKeyMD5 = digest;
        } else {
            // The failure is recorded and logged, and the reading goes on. The message names the
            // setting but never contains the key.
            SetErrorCode(44008, kCustomerKeyHashError);
            LogEventMessage(1, std::string("ReadRegKeys() - Error: ") + kCustomerKeyHashError);
        }
    }
    m_giReducedRedundancyStorage = ReadInt("nCloudS3ReducedRedundancyStorage", 0);
    m_giEnablePageMode = ReadInt("nCloudEnablePageMode", 2);
    m_giGoogleStorageClass = ReadInt("nCloudGoogleStorageClass", 5);
    m_giRecallOption = ReadInt("nCloudGlacierAutoRecall", 0);
    m_giRecallWaitTimeoutHour = ReadInt("nCloudS3GlacierTimeoutHour", 6);
    // The Glacier keys read just above act as fallbacks for the archived-object keys, so this
    // order must stay. With a Glacier timeout of 12 and no archived-object timeout the result is
    // 12; with both stored the archived-object one wins; with neither it is 6.
    m_giRecallOption = ReadInt("nCloudArchivedObjectRecallOption", m_giRecallOption);
    m_giRecallWaitTimeoutHour = ReadInt("nCloudArchivedObjectRecallTimeoutHour", m_giRecallWaitTimeoutHour);
    m_giRetryWaitTimeInMinute = ReadInt("nCloudRetryWaitTimeInMinute", 10);
    m_giJobListExpiredTime = ReadInt("nCloudCachedJobListExpiredTime", 300);
    m_giMaxMBCachePerFile = ReadInt("nCloudMaxMBCachePerFile", 1024);
    m_giMaxNumThreadsPerFile = ReadInt("nCloudMaxNumThreadsPerFile", 100);
    m_giMaxRetry = ReadInt("nCloudMaxRetry", 10);
    m_giCheckFolderSize = ReadInt("nCloudCheckFolderSize", 1);
    m_giCheckETag = ReadInt("nCloudCheckETag", 0);
    m_giSignatureV4 = ReadInt("nCloudAWSV4", 1);
    m_gsDefaultRegion = ReadString("sCloudDefaultRegion", "us-east-1");
    m_gsGoogleStorageHost = ReadString("sCloudGoogleStorageHost", "storage.googleapis.com");
    m_gsAtmosAccessPoint = ReadString("sCloudAtmosAccessPoint", "accesspoint.emccis.com");
    m_gsAtmosCarrierHost = ReadString("sCloudAtmosCarrierHost", "storage.synaptic.att.com");
    m_gsMSVision = ReadString("sCloudMSAzureVersion", "");
    m_gsMSAzureStorageResource = ReadString("sCloudMSAzureStorageResource", kMSAzureStorageResource);
    m_gsMSAzureAuthority = ReadString("sCloudMSAzureAuthority", kMSAzureAuthority);
    // Logging is off here as well, since the value is an account key.
    m_gsMSAzureEmulatorKey = ReadString("sCloudMSAzureEmulatorKey", kMSAzureEmulatorKey, false);
    m_gsCloudInterface = ReadString("sCloudInterface", "");
    m_giBulkDelete = ReadInt("nCloudBulkDelete", 1);
    m_giAzureBatchRequest = ReadInt("nCloudAzureBatchRequest", 0);
    m_giDisableExternalProxy = ReadInt("nCloudDisableExternalProxy", 0);
    m_giSkipHeadSIZEFile = ReadInt("nCloudSkipHeadSIZEFile", 0);
    // Not a setting: the count starts again at 0 with every reading of the store.
    m_giHEADInfoErrorCounter = 0;
    m_giHostURIStyle = ReadInt("nCloudHostURIStyle", 0);
    // This key has no "Cloud" in its name, unlike its neighbours. The spelling must match the
    // store, or a stored value would no longer be found.
    m_giReadFileByThreadPool = ReadInt("nReadFileByThreadPool", 0);
    m_giQuickDirectRead = ReadInt("nCloudQuickDirectRead", 1);
    m_giOpenStackVirtualFolder = ReadInt("nCloudOpenStackVirtualFolder", 1);
    m_gsOpenStackLegacyAuthHost = ReadString("sCloudOpenStackLegacyAuthHost", "auth.api.rackspacecloud.com");
    m_gsOpenStackRackspaceIdentityHost =
        ReadString("sCloudOpenStackRackspaceIdentityHost", "identity.api.rackspacecloud.com");
    m_gsOpenStackServerURLLogin = ReadString("sCloudOpenStackServerURLLogin", "");
    m_giDebugFlags = ReadInt("nCloudDebugFlags", 0);
    m_giNativeFileOnly = ReadInt("nCloudNativeFileOnly", 0);
    m_giOracleArchiveNativeFileOnly = ReadInt("nCloudOracleArchiveNativeFileOnly", 0);
    m_giAzureArchiveNativeFileOnly = ReadInt("nCloudAzureArchiveNativeFileOnly", 0);
    m_giGlobalUploadThreadPoolMaxCount = ReadInt("nCloudGlobalUploadThreadPoolMaxCount", highPerformance ? 50 : 20);
    m_giGlobalDownloadThreadPoolMaxCount =
        ReadInt("nCloudGlobalDownloadThreadPoolMaxCount", highPerformance ? 50 : 20);
    m_giGetDetailThreadPoolMaxCount = ReadInt("nCloudGetDetailThreadPoolMaxCount", 50);
    m_giRestoreFileThreadPoolMaxCount = ReadInt("nCloudRestoreThreadPoolMaxCount", 10);
    m_giRemoveExtraDelimiter = ReadInt("nCloudRemoveExtraDelimiter", 0);
    m_giSkipChunkMapTrailer = ReadInt("nCloudRecallSkipChunkMapTrailer", 1);
    m_giDellECSRetention = ReadInt("nCloudDellECSRetention", 1);
    m_giSharedFilesInMemoryCount = ReadInt("nCloudSharedFilesInMemoryCount", 0);
    m_giUseSharedFiles = ReadInt("nCloudUseSharedFiles", 1);
    m_giSharedDataMaxSizeKB = ReadInt("nCloudSharedDataMaxSizeKB", 0);
    m_giUseMD5 = ReadInt("nCloudForceMD5", 0);
    // Starts at 0 because the result of the lookup is not checked. The session's value is only the
    // fallback; nCloudQoSDSCP wins when it is stored.
    unsigned int sessionDscp = 0;
    DZPlatformInfo::getNumber("Session", "qosDscp", &sessionDscp);
    m_giQoSDSCP = ReadInt("nCloudQoSDSCP", static_cast<int32_t>(sessionDscp));
    m_giSend100Continue = ReadInt("nCloudSend100Continue", 0);
    m_giSkipGetObjectProperties = ReadInt("nCloudSkipGetObjectProperties", 1);
    m_giSkipSetObjectProperties = ReadInt("nCloudSkipSetObjectProperties", 0);
    m_giDataLakeGen2BlobUpload = ReadInt("nCloudDataLakeGen2BlobUpload", 1);
    // The next four settings belong to other classes but are loaded here, so they follow the same
    // lock and the same refresh interval.
    SafeGuardedBuffer::m_giMaxAllocatedMemoryMB = ReadInt("nCloudMaxAllocatedMemoryMB", 0);
    SafeGuardedBuffer::m_giMinReservedSystemMemoryMB = ReadInt("nCloudMinReservedSystemMemoryMB", 0);
    DZRFRequestStat::m_giCloudStatPeriodInMinutes = ReadInt("nCloudStatPeriodInMinutes", 0);
    DZRFRequestStat::m_giCloudClearLogInMinutes = ReadInt("nCloudStatClearInMinutes", 0);
    m_giCloudCacheExpireTime = ReadInt("nCloudCacheExpireTime", 300);
    m_giCloudCacheToFileTime = ReadInt("nCloudCacheToFileTime", 60);
    AddErrorCodes(ReadString("sCloudRetryErrorCodes", ""), m_gRetryErrorSet);
    AddErrorCodes(ReadString("sCloudSkipErrorCodes", ""), m_gSkipErrorSet);
    CloudThrottlingManagerGroup::ReadThrottleRegKeys();

    // Written last, so the 300 seconds count from the end of a reading that went through to here.
    m_gtRegKeyTimestamp = DZClock::Now();
}

// Reads pairs of the form key="value" set apart by blanks: team="core" site="x y" gives two pairs.
// A comma between pairs would become part of the next key. There is no escape for a quote inside a
// value, a repeated key keeps its last value, and an empty text gives an empty map without a
// message.
std::map<std::string, std::string> DZBaseRemoteFile::ParseMetaString(const std::string& text)
{
    std::map<std::string, std::string> pairs;
    std::string rest = TrimStringSpaces(text);
    bool failed = false;
    while (!rest.empty()) {
        // Each round has consumed the text through the closing quote, so the first equals sign
        // found here belongs to the next key. One inside a value, as in a="x=y", is never taken
        // for a separator.
        const size_t equals = rest.find('=');
        if (equals == std::string::npos) {
            failed = true;
            break;
        }
        const std::string key = TrimStringSpaces(rest.substr(0, equals));
        rest = TrimStringSpaces(rest.substr(equals + 1));
        // Anything between the equals sign and the opening quote is dropped.
        const size_t open = rest.find('"');
        if (open == std::string::npos) {
            failed = true;
            break;
        }
        rest = TrimStringSpaces(rest.substr(open + 1));
        const size_t close = rest.find('"');
        if (close == std::string::npos) {
            failed = true;
            break;
        }
        pairs[key] = TrimStringSpaces(rest.substr(0, close));
        rest = TrimStringSpaces(rest.substr(close + 1));
    }
    // Pairs completed before the malformed part are still returned; only the rest of the text is
    // lost.
    if (failed)
        LogMessage(1, -1, "Failed the parse the meta data string: " + text);
    return pairs;
}

// Turns the option off in memory and, when the settings came from the store, there too. Without
// the stored 0 the next reading would find the old value, or the fallback 1, and switch the option
// on again for the process.
void DZBaseRemoteFile::DisableQuickDirectRead()
{
    // This test has to come before the assignments below, which overwrite the mode it looks at. In
    // mode 2 or in a stand-alone run the store is left alone and only the values in memory change.
    if (m_giStandAlone == 0 && m_iQuickDirectRead != 2) {
        DZPlatformInfo::setNumber(kSection, "nCloudQuickDirectRead", 0);
        LogEventMessage(1, "Set nCloudQuickDirectRead to 0 because the size of subfile for SFILE is not the default "
                           "value.");
    }
    m_iQuickDirectRead = 0;
    m_giQuickDirectRead = 0;
}

uint64_t DZBaseRemoteFile::GetAvailableMemory()
{
    return SafeGuardedBuffer::GetAvailableMemory();
}
