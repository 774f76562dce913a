/*
 * Turns hourly bandwidth budgets from the configuration into speed limits on single libcurl
 * transfers. ReadThrottleRegKeys fills the group map and the global group,
 * FindCloudThrottlingManagerGroupMap picks one group for a request, and a CloudThrottlingObject
 * registers the transfer with that group's send or receive manager and passes the granted rate on
 * to libcurl. Until ReadThrottleRegKeys has run, a lookup gives the global group with zero
 * budgets. The group map, the lookup caches and the groups' values are shared between threads
 * under m_gCriticalSection, while a CloudThrottlingObject belongs to one transfer.
 */
#include "request/CloudThrottling.h"

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "platform/DZClock.h"
#include "platform/DZPlatformInfo.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

// Built at load in this order and destroyed in reverse at unload.
DzCriticalSection CloudThrottlingManagerGroup::m_gCriticalSection;
// Entries are built in place and never erased: lookups hand out plain pointers that stay in use
// after the lock is released, and a std::map keeps its elements at the same address when others
// are added. A key is "host" or "host_bucket", in lower case.
std::map<std::string, CloudThrottlingManagerGroup> CloudThrottlingManagerGroup::m_gCloudThrottlingManagerGroupMap;
// Remembers scan results: the request's host with its root folder appended, in lower case, leads
// to a key of the group map.
std::map<std::string, std::string> CloudThrottlingManagerGroup::m_gHostnameBucketMap;
// The same for requests that matched a host group only. A cached key counts only while its group
// is still configured.
std::map<std::string, std::string> CloudThrottlingManagerGroup::m_gHostnameMap;
CloudThrottlingManagerGroup CloudThrottlingManagerGroup::m_gGlobalCloudThrottlingManager;

namespace {

constexpr char kSection[] = "Loadwarden";
constexpr char kThrottleSubkey[] = "CloudThrottle";
constexpr int kRecvKind = 4;
constexpr int kSendKind = 3;
// Equal to kRecvKind but used elsewhere: it goes into the registration of each stream, uploads
// included, while the two kinds above initialise the managers.
constexpr uint8_t kStreamKind = 4;
constexpr time_t kRateQueryIntervalSeconds = 10;
// The most libcurl moves at once, and so has to wait for under a speed limit: its upload buffer
// (64 KiB; reads take 16 KiB at a time).
constexpr long long kLargestBurstBytes = 65536;
// libcurl measures its speed over a few seconds' window.
constexpr long long kRateWindowSeconds = 3;

// These are the numbers callers pass as requestType. They are plain values, not flags: 6 is PATCH,
// not PUT and POST together.
enum RequestType { kGet = 1, kPutWithBody = 2, kPost = 4, kPatch = 6 };

// Builds the path of a nested section, such as "Loadwarden/CloudThrottle/" followed by the host
// key, and then the bucket key below that.
std::string SectionName(const std::string& parent, const std::string& child)
{
    return parent + "/" + child;
}

// A number its low 32 bits would turn into another one (4294967297 into a budget of 1 MB an hour)
// is refused with a log line, and the value stays as it was.
void ReadNumber(const std::string& section, const char* key, int& value)
{
    int64_t number = 0;
    // Without the key, value keeps the default the caller has put there.
    if (!DZPlatformInfo::getNumber(section, key, &number))
        return;
    if (number < INT32_MIN || number > INT32_MAX) {
        DZBaseRemoteFile::LogMessage(1, -1, "[" + section + "] " + key + " = " + std::to_string(number) +
                                                " is out of range; using " + std::to_string(value));
        return;
    }
    value = static_cast<int>(number);
}

void ReadString(const std::string& section, const char* key, std::string& value)
{
    // Read into a separate string, so that value changes only when the read succeeds.
    std::string text;
    if (DZPlatformInfo::getString(section, key, &text))
        value = text;
}

// The product is formed in 64 bits, since 2048 MB would already overflow an int. The division
// rounds down: 1 MB per hour gives 1048576 / 3600 = 291 bytes per second, 100 MB give 29127.
long long BytesPerSecond(int mbPerHour)
{
    return static_cast<long long>(mbPerHour) * (1LL << 20) / 3600;
}

}  // namespace

CloudThrottlingManager::~CloudThrottlingManager()
{
    if (IsInit())
        m_oThrottlingManager.Uninitialize();
    m_bInit = false;
}

// Calling it again after a success changes nothing and returns true. The release store pairs with
// the acquire load in IsInit, so a thread that sees true also sees the manager fully initialised.
bool CloudThrottlingManager::Init(const std::string& name, int kind)
{
    if (!IsInit() && m_oThrottlingManager.Initialize(name, 0, kind) == 0)
        m_bInit.store(true, std::memory_order_release);
    return IsInit();
}

void CloudThrottlingManager::SetComputerMaxThroghput(int mbPerHour)
{
    const unsigned int wanted = static_cast<unsigned int>(mbPerHour);
    // Consecutive transfers of a group mostly use the same budget: no lock for them.
    if (m_oThrottlingManager.GetComputerThroughput() == wanted || !IsInit())
        return;
    DzCriticalSectionLock lock(m_CriticalSection);
    // Asked again under the lock, because another transfer may have set the same budget since the
    // first test.
    if (m_oThrottlingManager.GetComputerThroughput() != wanted) {
        m_oThrottlingManager.SetComputerMaxThroghput(wanted);
        m_iMaxThroughput = mbPerHour;
    }
}

void CloudThrottlingManagerGroup::Init()
{
    if (m_bInit)
        return;
    const std::string focus = DZPI_Focus::getFocus();
    // m_bInit stays false here, so a later call can still initialise the managers.
    if (focus.empty())
        return;
    m_RecvManager.Init(focus, kRecvKind);
    m_SendManager.Init(focus, kSendKind);
    // Set whatever the two calls returned. A manager that failed reports IsInit() as false, and a
    // CloudThrottlingObject then registers no stream with it.
    m_bInit = true;
}

// Takes no lock itself: GetValues, ReadThrottleRegKeys and the group lookup call it with
// m_gCriticalSection already held.
void CloudThrottlingManagerGroup::CopyValues(CloudThrottlingGroupValues& values) const
{
    values.m_iMaxSendMBPerHour = m_iMaxSendMBPerHour;
    values.m_iMaxRecvMBPerHour = m_iMaxRecvMBPerHour;
    values.m_iQoSDSCP = m_iQoSDSCP;
    values.m_iServerCertificateNameCheck = m_iServerCertificateNameCheck;
    values.m_sSendHourBucket = m_sSendHourBucket;
    values.m_sRecvHourBucket = m_sRecvHourBucket;
    values.m_sSendDayBucket = m_sSendDayBucket;
    values.m_sRecvDayBucket = m_sRecvDayBucket;
}

CloudThrottlingGroupValues CloudThrottlingManagerGroup::GetValues() const
{
    DzCriticalSectionLock lock(m_gCriticalSection);
    CloudThrottlingGroupValues values;
    CopyValues(values);
    return values;
}

// Puts the default into each value before reading its key, so a key that has been removed from the
// configuration falls back to the default on the next read instead of keeping its old value. The
// caller holds m_gCriticalSection.
void CloudThrottlingManagerGroup::ReadValues(const std::string& section, const CloudThrottlingGroupValues& defaults)
{
    m_iMaxSendMBPerHour = defaults.m_iMaxSendMBPerHour;
    ReadNumber(section, "nCloudMaxSendMBPerHour", m_iMaxSendMBPerHour);
    m_iMaxRecvMBPerHour = defaults.m_iMaxRecvMBPerHour;
    ReadNumber(section, "nCloudMaxRecvMBPerHour", m_iMaxRecvMBPerHour);
    m_iQoSDSCP = defaults.m_iQoSDSCP;
    ReadNumber(section, "nCloudQoSDSCP", m_iQoSDSCP);
    m_sSendHourBucket = defaults.m_sSendHourBucket;
    ReadString(section, "sCloudSendHourBucket", m_sSendHourBucket);
    m_sRecvHourBucket = defaults.m_sRecvHourBucket;
    ReadString(section, "sCloudRecvHourBucket", m_sRecvHourBucket);
    m_sSendDayBucket = defaults.m_sSendDayBucket;
    ReadString(section, "sCloudSendDayBucket", m_sSendDayBucket);
    m_sRecvDayBucket = defaults.m_sRecvDayBucket;
    ReadString(section, "sCloudRecvDayBucket", m_sRecvDayBucket);
    // Not inherited: a bucket group without this key gets -1 even if its host group sets a value.
    m_iServerCertificateNameCheck = -1;
    ReadNumber(section, "nCloudServerCertificateNameCheck", m_iServerCertificateNameCheck);
}

// Works by marking: all groups are first marked unconfigured, those found in the configuration are
// filled and marked again, and the rest are reset. Defaults flow downwards from global to host to
// bucket. With a global send budget of 500 and a host group that sets 200, a bucket group without
// the key gets 200.
void CloudThrottlingManagerGroup::ReadThrottleRegKeys()
{
    // The count lock guards the global settings read below; it always comes first.
    DzCriticalSectionLock countLock(DZBaseRemoteFile::m_CriticalSectionCount);
    DzCriticalSectionLock lock(m_gCriticalSection);

    for (auto& entry : m_gCloudThrottlingManagerGroupMap)
        entry.second.m_bConfigured = false;

    CloudThrottlingGroupValues global;
    global.m_iMaxSendMBPerHour = DZBaseRemoteFile::m_giGlobalMaxSendSpeedMBytesPerHour;
    global.m_iMaxRecvMBPerHour = DZBaseRemoteFile::m_giGlobalMaxRecvSpeedMBytesPerHour;
    global.m_iQoSDSCP = DZBaseRemoteFile::m_giQoSDSCP;
    global.m_sSendHourBucket = DZBaseRemoteFile::m_gsGlobalSendHourBucket;
    global.m_sRecvHourBucket = DZBaseRemoteFile::m_gsGlobalRecvHourBucket;
    global.m_sSendDayBucket = DZBaseRemoteFile::m_gsGlobalSendDayBucket;
    global.m_sRecvDayBucket = DZBaseRemoteFile::m_gsGlobalRecvDayBucket;

    const std::string throttleSection = SectionName(kSection, kThrottleSubkey);
    for (const std::string& hostKey : DZPlatformInfo::getSubkeys(throttleSection)) {
        const std::string host = DZBaseRemoteFile::ToLower(hostKey);
        // Creates the group or takes the existing one, whose managers and registered streams carry
        // on through the new reading.
        CloudThrottlingManagerGroup& hostGroup = m_gCloudThrottlingManagerGroupMap[host];
        hostGroup.Init();
        // The section path needs the key as it is spelled in the configuration; only the map key
        // and the stored names are in lower case.
        const std::string hostSection = SectionName(throttleSection, hostKey);
        hostGroup.m_sHostname = host;
        hostGroup.ReadValues(hostSection, global);
        hostGroup.m_bConfigured = true;

        // Copied after the host group's own keys were read, so its bucket groups start from the
        // host's final values.
        CloudThrottlingGroupValues inherited;
        hostGroup.CopyValues(inherited);
        for (const std::string& bucketKey : DZPlatformInfo::getSubkeys(hostSection)) {
            const std::string bucket = DZBaseRemoteFile::ToLower(bucketKey);
            CloudThrottlingManagerGroup& bucketGroup = m_gCloudThrottlingManagerGroupMap[host + "_" + bucket];
            bucketGroup.Init();
            bucketGroup.m_sHostname = host;
            bucketGroup.m_sBucket = bucket;
            bucketGroup.ReadValues(SectionName(hostSection, bucketKey), inherited);
            bucketGroup.m_bConfigured = true;
        }
    }

    // Groups gone from the configuration lose their limits but keep their place and their
    // managers, as running transfers may still point to them.
    for (auto& entry : m_gCloudThrottlingManagerGroupMap) {
        CloudThrottlingManagerGroup& group = entry.second;
        if (group.m_bConfigured)
            continue;
        group.m_iMaxSendMBPerHour = 0;
        group.m_iMaxRecvMBPerHour = 0;
        group.m_iQoSDSCP = 0;
        group.m_iServerCertificateNameCheck = -1;
        group.m_sSendHourBucket.clear();
        group.m_sRecvHourBucket.clear();
        group.m_sSendDayBucket.clear();
        group.m_sRecvDayBucket.clear();
    }

    // The global group is not in the map, so the loops above never touch it and it is filled here
    // directly.
    CloudThrottlingManagerGroup& globalGroup = m_gGlobalCloudThrottlingManager;
    globalGroup.Init();
    globalGroup.m_iMaxSendMBPerHour = global.m_iMaxSendMBPerHour;
    globalGroup.m_iMaxRecvMBPerHour = global.m_iMaxRecvMBPerHour;
    globalGroup.m_iQoSDSCP = global.m_iQoSDSCP;
    globalGroup.m_sSendHourBucket = global.m_sSendHourBucket;
    globalGroup.m_sRecvHourBucket = global.m_sRecvHourBucket;
    globalGroup.m_sSendDayBucket = global.m_sSendDayBucket;
    globalGroup.m_sRecvDayBucket = global.m_sRecvDayBucket;
    globalGroup.m_iServerCertificateNameCheck = -1;
}

// Tries the two caches first and scans the groups only when neither has an entry that answers. The
// returned pointer stays valid after the lock is released, but the group's values may then change,
// so callers should use the copy in values.
CloudThrottlingManagerGroup* CloudThrottlingManagerGroup::FindCloudThrottlingManagerGroupMap(
    const std::string& host, const std::string& rootFolder, CloudThrottlingGroupValues* values)
{
    DzCriticalSectionLock lock(m_gCriticalSection);
    auto& groups = m_gCloudThrottlingManagerGroupMap;
    CloudThrottlingManagerGroup* result = &m_gGlobalCloudThrottlingManager;

    // Gives null for a key that is missing or whose group is no longer configured, which makes
    // stale cache entries harmless.
    auto configured = [&groups](const std::string& key) -> CloudThrottlingManagerGroup* {
        auto found = groups.find(key);
        return found != groups.end() && found->second.m_bConfigured ? &found->second : nullptr;
    };

    if (!groups.empty()) {
        const std::string h = DZBaseRemoteFile::ToLower(host);
        const std::string b = DZBaseRemoteFile::ToLower(rootFolder);
        CloudThrottlingManagerGroup* exact = nullptr;
        auto cachedBucket = m_gHostnameBucketMap.find(h + b);
        if (cachedBucket != m_gHostnameBucketMap.end())
            exact = configured(cachedBucket->second);

        auto cachedHost = m_gHostnameMap.find(h);
        if (exact) {
            result = exact;
        } else if (cachedHost != m_gHostnameMap.end()) {
            if (CloudThrottlingManagerGroup* group = configured(cachedHost->second))
                result = group;
        } else {
            CloudThrottlingManagerGroup* candidate = nullptr;
            for (auto& entry : groups) {
                CloudThrottlingManagerGroup& group = entry.second;
                // A host group's name may stand anywhere in the request's host: "example" matches
                // "files.example.com".
                if (!group.m_bConfigured || h.find(group.m_sHostname) == std::string::npos)
                    continue;
                // Only a fallback, as a later entry may still match the root folder too. Each
                // further host group replaces it: for a root folder without a group, "example" and
                // "files" both match "files.example.com", and "files" wins by coming later in key
                // order.
                if (group.m_sBucket.empty())
                    candidate = &group;
                if (group.m_sBucket == b) {
                    m_gHostnameBucketMap[h + b] = group.m_sHostname + "_" + group.m_sBucket;
                    exact = &group;
                    break;
                }
            }
            if (exact) {
                result = exact;
            } else if (candidate) {
                m_gHostnameMap[h] = candidate->m_sHostname;
                result = candidate;
            }
        }
    }

    if (values)
        result->CopyValues(*values);
    return result;
}

// Widens the check by the pause a full buffer causes. With a limit of 1024 bytes/s over 30 s and a
// speed limit of 291, the wait is 65536 / 291 rounded up, 226 s, plus 3, so the time becomes 259 s
// and the low-speed limit 291 / 2 = 145.
StallCheck StallCheckFor(long lowSpeedLimit, long lowSpeedTime, long long limitBytesPerSec)
{
    StallCheck check{lowSpeedLimit, lowSpeedTime};
    // Without a speed limit there is no pause to allow for, and a time of 0 means the check is off
    // and has to stay off.
    if (limitBytesPerSec <= 0 || lowSpeedTime <= 0)
        return check;
    const long long wait = (kLargestBurstBytes + limitBytesPerSec - 1) / limitBytesPerSec + kRateWindowSeconds;
    check.m_lLowSpeedTime = static_cast<long>(std::min<long long>(lowSpeedTime + wait, LONG_MAX));
    // At least 1, because half of a speed limit of 1 would round down to 0, which switches
    // libcurl's check off.
    check.m_lLowSpeedLimit =
        static_cast<long>(std::min<long long>(lowSpeedLimit, std::max(1LL, limitBytesPerSec / 2)));
    return check;
}

CloudThrottlingObject::CloudThrottlingObject(CloudThrottlingManagerGroup& group, const std::string& streamName,
                                             CURL* curl, long long jobId, int requestType, int sendCapKBytesSec,
                                             int recvCapKBytesSec, int sendMBPerHour, int recvMBPerHour,
                                             StallCheck stallCheck)
    : m_llSendCapBytesSec(static_cast<long long>(sendCapKBytesSec) * 1024),
      m_llRecvCapBytesSec(static_cast<long long>(recvCapKBytesSec) * 1024),
      m_pCurl(curl),
      m_oStallCheck(stallCheck)
{
    int budget = 0;
    // Picks manager, speed field and budget by direction. Other request types leave the pointers
    // null, which turns every later call on this object into a no-op.
    switch (requestType) {
    case kPutWithBody:
    case kPost:
    case kPatch:
        m_pManager = &group.m_SendManager;
        m_pActiveSpeed = &m_llMaxSendSpeedBytesSec;
        budget = sendMBPerHour;
        break;
    case kGet:
        m_pManager = &group.m_RecvManager;
        m_pActiveSpeed = &m_llMaxRecvSpeedBytesSec;
        budget = recvMBPerHour;
        break;
    default:
        break;
    }
    if (budget == 0)
        m_pManager = nullptr;
    if (m_pManager == nullptr || !m_pManager->IsInit())
        return;

    // Set before the stream is registered, so that its first rate is worked out from the current
    // budget.
    m_pManager->SetComputerMaxThroghput(budget);
    _TMSRegParams params;
    // The zeroed struct also ends the stream name: strncpy below copies at most size - 1
    // characters and adds no terminator to a longer name.
    std::memset(&params, 0, sizeof(params));
    params.m_uiJobId = static_cast<uint32_t>(static_cast<unsigned long long>(jobId));
    params.m_ucKind = kStreamKind;
    std::strncpy(params.m_szStreamName, streamName.c_str(), sizeof(params.m_szStreamName) - 1);
    m_llStreamId = m_pManager->GetThrottlingManager().RegisterStream(params);
    // Asks for a rate right away, since m_tLastRateTime is still 0, so a limit can be in place
    // before any bytes are reported.
    UpdateTotalBytesTransferred(0);
}

// Uses the manager inside the group, so the group has to outlive this object.
CloudThrottlingObject::~CloudThrottlingObject()
{
    if (m_pManager && m_llStreamId != CDZThrottlingManager::kNoStream)
        m_pManager->GetThrottlingManager().UnregisterStream(m_llStreamId);
}

void CloudThrottlingObject::UpdateTotalBytesTransferred(unsigned long long totalBytes)
{
    if (m_pActiveSpeed == nullptr || m_pManager == nullptr || m_llStreamId == CDZThrottlingManager::kNoStream)
        return;

    const time_t now = static_cast<time_t>(DZClock::Now());
    // Strictly greater: after a query at second 100 the next one comes at 111 at the earliest. In
    // between, the last rate is reused and nothing new is set on the handle.
    if (now > m_tLastRateTime + kRateQueryIntervalSeconds) {
        unsigned int rate = 0;
        // A failed query counts as rate 0. A speed of 0 passes neither test below, so libcurl
        // keeps the limit it last received.
        if (m_pManager->GetThrottlingManager().GetThroughputRate(m_llStreamId, totalBytes, rate) != 0)
            rate = 0;
        m_tLastRateTime = now;
        m_iRateMBPerHour = static_cast<int>(rate);
    }
    *m_pActiveSpeed = BytesPerSecond(m_iRateMBPerHour);

    CurlWrapper& curl = CurlWrapper::instance();
    bool changed = false;
    // A cap of 50 KB/s is 51200 bytes/s, so a granted 29127 is applied. m_pActiveSpeed points to
    // just one of the two speeds and the other stays 0, so at most one of these blocks runs.
    if (m_llMaxSendSpeedBytesSec > 0 &&
        (m_llSendCapBytesSec == 0 || m_llSendCapBytesSec > m_llMaxSendSpeedBytesSec) &&
        m_llMaxSendSpeedBytesSec != m_llAppliedSendSpeed) {
        curl.Curl_easy_setopt(m_pCurl, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<long>(m_llMaxSendSpeedBytesSec));
        DZBaseRemoteFile::LogMessage(3, -1, "CURLOPT_MAX_SEND_SPEED_LARGE: " + std::to_string(m_llMaxSendSpeedBytesSec));
        m_llAppliedSendSpeed = m_llMaxSendSpeedBytesSec;
        changed = true;
    }
    if (m_llMaxRecvSpeedBytesSec > 0 &&
        (m_llRecvCapBytesSec == 0 || m_llRecvCapBytesSec > m_llMaxRecvSpeedBytesSec) &&
        m_llMaxRecvSpeedBytesSec != m_llAppliedRecvSpeed) {
        curl.Curl_easy_setopt(m_pCurl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<long>(m_llMaxRecvSpeedBytesSec));
        DZBaseRemoteFile::LogMessage(3, -1, "CURLOPT_MAX_RECV_SPEED_LARGE: " + std::to_string(m_llMaxRecvSpeedBytesSec));
        m_llAppliedRecvSpeed = m_llMaxRecvSpeedBytesSec;
        changed = true;
    }
    if (changed)
        ApplyStallCheck(curl);
}

// Starts from the request's own check each time, not from the last widened one, so repeated speed
// changes do not add up.
void CloudThrottlingObject::ApplyStallCheck(CurlWrapper& curl) const
{
    // The slowest speed in force: the one applied here, or the request's own cap.
    long long slowest = 0;
    // 0 means no limit and is passed over: 29127 applied with a cap of 51200 gives 29127.
    for (const long long speed : {m_llAppliedSendSpeed, m_llAppliedRecvSpeed, m_llSendCapBytesSec, m_llRecvCapBytesSec})
        if (speed > 0 && (slowest == 0 || speed < slowest))
            slowest = speed;
    const StallCheck check =
        StallCheckFor(m_oStallCheck.m_lLowSpeedLimit, m_oStallCheck.m_lLowSpeedTime, slowest);
    if (check.m_lLowSpeedTime <= 0)
        return;
    curl.Curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_LIMIT, check.m_lLowSpeedLimit);
    curl.Curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_TIME, check.m_lLowSpeedTime);
}
