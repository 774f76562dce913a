// The local store with emulated S3 archive classes: restore requests written into side files,
// restores that complete after a delay by tier and copies that expire, all aged whenever an
// object's properties are read, through the injectable clock.

#include "DZRemoteFile/DZRFLocalFileWithPropS3.h"

#include "DZRemoteFile/DZRFAMZS3.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"

#include <algorithm>

namespace {

// Emulates how an archived object is requested, becomes readable and falls back to archived, with
// no timer or background work. A restore request leaves four properties in the object's side file;
// GetPropInfo later compares them with the clock and rewrites them as "restored" or drops them.
// The access gate, the class check and the restore request start from that reading, so they act on
// the aged state. Class names and the decision whether a restore is needed come from the S3
// client.
constexpr const char* kClassKey = "storage-class";
constexpr const char* kRestoreKey = "restore";
constexpr const char* kRequestDateKey = "restore-request-date";
constexpr const char* kExpiryDaysKey = "restore-expiry-days";
constexpr const char* kTierKey = "restore-tier";
constexpr const char* kRunning = "ongoing-request=\"true\"";
constexpr const char* kRestored = "ongoing-request=\"false\"";
// Starts with the kRestored text, so the search in GetPropInfo recognises a completed restore. The
// closing quote is added after the date.
constexpr const char* kRestoredMarker = "ongoing-request=\"false\" expiry-date=\"";
constexpr uint64_t kDaySeconds = 86400;
constexpr int kDefaultDays = 7;

bool IsArchived(const std::string& className)
{
    return className == "GLACIER" || className == "DEEP_ARCHIVE";
}

// Seconds from request to readable copy. The names must match those RestoreRemoteFileNoCheck
// writes, since an unknown tier gets no delay at all.
uint64_t RestoreDelay(const std::string& tier)
{
    if (tier == "Expedited")
        return 300;
    if (tier == "Standard")
        return 450;
    if (tier == "Bulk")
        return 3600;
    return 0;
}

// A date text as seconds; text that cannot be read counts as the epoch.
uint64_t DateValue(const std::string& text)
{
    return static_cast<uint64_t>(GetTimeValue(static_cast<long>(parseRfc822Time(text.c_str()))));
}

}  // namespace

DZRFLocalFileWithPropS3::DZRFLocalFileWithPropS3(int cloudType, const std::string& fullAccountName,
                                                 const std::string& fullAccountPassword,
                                                 const std::string& rootFolder, int64_t jobId, int uploadThreads)
    : DZRFBaseLocalFileWithProp(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
}

DZRFLocalFileWithPropS3::~DZRFLocalFileWithPropS3()
{
    // Uploads still under way end here, while this class's side files and gates serve them.
    AbandonOpenFile();
}

// Adds one day more than asked and cuts back to midnight UTC, so a copy lasts longer than the days
// requested but at most one day longer. A request at 100000 for 1 day gives 272800, cut to 259200,
// the start of a day.
uint64_t DZRFLocalFileWithPropS3::RestoreExpiry(uint64_t requestTime, uint64_t days)
{
    const uint64_t end = requestTime + (days + 1) * kDaySeconds;
    return end - end % kDaySeconds;
}

bool DZRFLocalFileWithPropS3::GetStorageClassList(std::vector<int>& codes)
{
    return ClassAuthority<DZRFAMZS3>(2)->GetStorageClassList(codes);
}

bool DZRFLocalFileWithPropS3::GetStorageClassString(const std::string& name, int storageClass, std::string& className)
{
    return ClassAuthority<DZRFAMZS3>(2)->GetStorageClassString(name, storageClass, className);
}

bool DZRFLocalFileWithPropS3::CheckStorageClassFile(DZRFInfo& info, int storageClass, int recallOption,
                                                    int contentFilter, bool& skip)
{
    return ClassAuthority<DZRFAMZS3>(2)->CheckStorageClassFile(info, storageClass, recallOption, contentFilter, skip);
}

// Reading can write: when the clock has moved a restore on, the new state is stored before
// returning, and a failed store fails the reading.
bool DZRFLocalFileWithPropS3::GetPropInfo(const std::string& name, DZRFInfo& info)
{
    if (!DZRFBaseLocalFileWithProp::GetPropInfo(name, info))
        return false;
    if (!IsArchived(MapValue(info.m_PropertyMap, kClassKey)) || info.m_PropertyMap.count(kRestoreKey) == 0)
        return true;

    const std::string restore = MapValue(info.m_PropertyMap, kRestoreKey);
    const uint64_t now = NowSeconds();
    bool aged = false;
    if (restore.find(kRunning) != std::string::npos) {
        const uint64_t requested = DateValue(MapValue(info.m_PropertyMap, kRequestDateKey));
        // Strictly less: a Standard request made at 1000 is still running at 1450 and completes at
        // 1451.
        if (requested + RestoreDelay(MapValue(info.m_PropertyMap, kTierKey)) < now) {
            // A negative day count is raised to 0 before the cast, which would otherwise turn it
            // into a huge unsigned number.
            const uint64_t days = static_cast<uint64_t>(std::max(0LL, StringToLongLong(MapValue(info.m_PropertyMap, kExpiryDaysKey))));
            info.m_PropertyMap[kRestoreKey] =
                std::string(kRestoredMarker) + FormatDate(RestoreExpiry(requested, days)) + "\"";
            // The request details are dropped only after the expiry has been computed from them;
            // from here on the restore text alone carries the state.
            info.m_PropertyMap.erase(kRequestDateKey);
            info.m_PropertyMap.erase(kExpiryDaysKey);
            info.m_PropertyMap.erase(kTierKey);
            aged = true;
        }
    }
    // Tests the text as it was before the block above, so a restore completed by this reading is
    // checked for expiry at the next one.
    if (restore.find(kRestored) != std::string::npos) {
        const std::string expiry = DZRFAMZS3::RestoreExpiryText(restore);
        if (!expiry.empty() && DateValue(expiry) < now) {
            info.m_PropertyMap.erase(kRestoreKey);
            aged = true;
        }
    }
    return aged ? SetRemoteFileInfo(name, info) : true;
}

// Sets code only when an archived object is refused: 44317 without a restore, 44318 while one is
// running. If the properties cannot be read, code stays untouched.
bool DZRFLocalFileWithPropS3::IsAccessible(const std::string& name, uint64_t& code)
{
    DZRFInfo info;
    if (!GetPropInfo(name, info))
        return false;
    if (!IsArchived(MapValue(info.m_PropertyMap, kClassKey)))
        return true;
    const auto restore = info.m_PropertyMap.find(kRestoreKey);
    if (restore == info.m_PropertyMap.end()) {
        code = 44317;
        return false;
    }
    if (restore->second.find(kRunning) != std::string::npos) {
        code = 44318;
        return false;
    }
    return true;
}

bool DZRFLocalFileWithPropS3::CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet,
                                                bool& archived, bool& restoring)
{
    alreadySet = false;
    archived = false;
    restoring = false;
    std::string target;
    GetStorageClassString(name, storageClass, target);
    DZRFInfo info;
    if (!GetPropInfo(name, info)) {
        LogEventMessage(1, name + " get info failed, error: " + GetLastErrorText());
        return false;
    }
    DZRFAMZS3::ClassCheckOf(*this, name, info, target, IsArchived, alreadySet, archived, restoring);
    return true;
}

// Returns true with started at 0 when the S3 client's check finds no new restore necessary; that
// check receives the other two counters.
bool DZRFLocalFileWithPropS3::RestoreRemoteFileNoCheck(const std::string& name, int days, int tier,
                                                       long long& started, long long& inProgress,
                                                       long long& available)
{
    started = 0;
    inProgress = 0;
    available = 0;
    DZRFInfo info;
    if (!GetPropInfo(name, info))
        return false;
    if (!DZRFAMZS3::RestoreNeeded(*this, name, info, days, IsArchived, tier, inProgress, available))
        return true;
    // Zero or negative days become 7.
    const int restoreDays = days <= 0 ? kDefaultDays : days;
    info.m_PropertyMap[kRestoreKey] = kRunning;
    info.m_PropertyMap[kRequestDateKey] = FormatDate(NowSeconds());
    info.m_PropertyMap[kExpiryDaysKey] = ToString(restoreDays);
    info.m_PropertyMap[kTierKey] = tier == 2 ? "Bulk" : tier == 1 ? "Expedited" : "Standard";
    if (!SetRemoteFileInfo(name, info))
        return false;
    // The service answers such a request as a restore started now.
    started = 1;
    // Reached after the side file is stored, so a failed write never reports a started restore.
    return true;
}
