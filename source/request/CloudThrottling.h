#pragma once
// Bandwidth throttling groups.
//
// Groups come from the configuration: each subkey of "Loadwarden/CloudThrottle" is a host group
// (a fragment of host names), each subkey of a host group a root-folder group on those hosts.
// A request that matches no group uses the global group, built from the process-wide settings.
// A group carries upload and download budgets in MB per hour with their hour and day buckets, a
// DSCP mark and an override of the TLS host-name check. A CloudThrottlingObject registers one
// transfer with the group's throughput manager and keeps libcurl's speed limit at the share the
// manager grants.
//
// Use by the request engine for one transfer:
//   CloudThrottlingGroupValues values;
//   CloudThrottlingManagerGroup* group =
//       CloudThrottlingManagerGroup::FindCloudThrottlingManagerGroupMap(host, rootFolder, &values);
//   if (values.m_iMaxSendMBPerHour > 0 || values.m_iMaxRecvMBPerHour > 0) {
//       send = GetSpeedValueWithTimeBucket(values.m_iMaxSendMBPerHour, values.m_sSendHourBucket, ...);
//       recv = GetSpeedValueWithTimeBucket(values.m_iMaxRecvMBPerHour, values.m_sRecvHourBucket, ...);
//       if (send > 0 || recv > 0)
//           throttle = new CloudThrottlingObject(*group, host, curl, jobId, type, sendKB, recvKB, send, recv);
//   }
//   ... the data callbacks call throttle->UpdateTotalBytesTransferred(bytes so far) ...
//   delete throttle;

#include "platform/CDZThrottlingManager.h"
#include "platform/CurlWrapper.h"
#include "DZRemoteFile/DzCriticalSection.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

// The stalled-transfer check (libcurl's low-speed limit and time) of a transfer held to a speed
// limit. libcurl keeps to a limit by sending or reading a buffer at once and then moving nothing
// until the average is back under the limit: a wait as long as a full buffer takes at that speed,
// which is no stall. The time a transfer may stay below the low-speed limit therefore grows by
// that wait, and the low-speed limit stays below the speed limit.
struct StallCheck {
    long m_lLowSpeedLimit = 0;  // bytes per second
    long m_lLowSpeedTime = 0;   // seconds
};
// limitBytesPerSec: the slowest limit on the transfer, 0 or less for none.
StallCheck StallCheckFor(long lowSpeedLimit, long lowSpeedTime, long long limitBytesPerSec);

// One platform throughput manager of one group and one direction.
class CloudThrottlingManager {
public:
    CloudThrottlingManager() = default;
    ~CloudThrottlingManager();
    CloudThrottlingManager(const CloudThrottlingManager&) = delete;
    CloudThrottlingManager& operator=(const CloudThrottlingManager&) = delete;

    // Initialises the platform manager once; after a failure the next call tries again.
    bool Init(const std::string& name, int kind);
    bool IsInit() const { return m_bInit.load(std::memory_order_acquire); }
    CDZThrottlingManager& GetThrottlingManager() { return m_oThrottlingManager; }
    // Makes the platform manager's overall budget (MB per hour) equal to the value.
    void SetComputerMaxThroghput(int mbPerHour);

private:
    DzCriticalSection m_CriticalSection;
    std::atomic<bool> m_bInit{false};
    int m_iMaxThroughput = 0;
    CDZThrottlingManager m_oThrottlingManager;
};

// A group's values as one consistent copy, taken under the throttling lock.
struct CloudThrottlingGroupValues {
    int m_iMaxSendMBPerHour = 0;
    int m_iMaxRecvMBPerHour = 0;
    int m_iQoSDSCP = 0;
    int m_iServerCertificateNameCheck = -1;
    std::string m_sSendHourBucket;
    std::string m_sRecvHourBucket;
    std::string m_sSendDayBucket;
    std::string m_sRecvDayBucket;
};

class CloudThrottlingManagerGroup {
public:
    CloudThrottlingManagerGroup() = default;
    ~CloudThrottlingManagerGroup() = default;
    CloudThrottlingManagerGroup(const CloudThrottlingManagerGroup&) = delete;
    CloudThrottlingManagerGroup& operator=(const CloudThrottlingManagerGroup&) = delete;

    // Rebuilds the groups from the configuration and refreshes the global group from the
    // process-wide settings. Takes the count lock, then the throttling lock.
    static void ReadThrottleRegKeys();
    // The group of a request, never null: the global group when nothing matches. With values,
    // also copies the group's values while the lock is held.
    static CloudThrottlingManagerGroup* FindCloudThrottlingManagerGroupMap(const std::string& host,
                                                                           const std::string& rootFolder,
                                                                           CloudThrottlingGroupValues* values = nullptr);
    // Initialises both managers once, in a process with an instance name.
    void Init();
    // A copy of the values under the throttling lock.
    CloudThrottlingGroupValues GetValues() const;

    // Managers and values; the values are guarded by m_gCriticalSection.
    CloudThrottlingManager m_RecvManager;
    CloudThrottlingManager m_SendManager;
    int m_iMaxSendMBPerHour = 0;
    int m_iMaxRecvMBPerHour = 0;
    int m_iQoSDSCP = 0;
    int m_iServerCertificateNameCheck = -1;
    std::string m_sSendHourBucket;
    std::string m_sRecvHourBucket;
    std::string m_sSendDayBucket;
    std::string m_sRecvDayBucket;
    std::string m_sHostname;
    std::string m_sBucket;
    bool m_bInit = false;
    bool m_bConfigured = false;

    static DzCriticalSection m_gCriticalSection;
    static std::map<std::string, CloudThrottlingManagerGroup> m_gCloudThrottlingManagerGroupMap;
    static std::map<std::string, std::string> m_gHostnameBucketMap;
    static std::map<std::string, std::string> m_gHostnameMap;
    static CloudThrottlingManagerGroup m_gGlobalCloudThrottlingManager;

private:
    void ReadValues(const std::string& section, const CloudThrottlingGroupValues& defaults);
    void CopyValues(CloudThrottlingGroupValues& values) const;
};

// The throttling registration of one transfer; lives while the transfer runs, on its thread.
class CloudThrottlingObject {
public:
    // streamName: the request's host; curl: the request's handle, which receives the speed
    // limits; jobId: the job id of the request's owner (0 without one); requestType: the HTTP
    // request type (2 PUT with a body, 4 POST and 6 PATCH upload, 1 GET downloads, the rest is
    // not throttled); the caps are the request's own limits in KB per second (0: none); the
    // budgets are the group's budgets in force now, in MB per hour.
    // The stall check is the request's own (its low-speed limit and time before any speed limit):
    // a speed this object applies widens it as StallCheckFor says.
    CloudThrottlingObject(CloudThrottlingManagerGroup& group, const std::string& streamName, CURL* curl,
                          long long jobId, int requestType, int sendCapKBytesSec, int recvCapKBytesSec,
                          int sendMBPerHour, int recvMBPerHour, StallCheck stallCheck = {});
    ~CloudThrottlingObject();
    CloudThrottlingObject(const CloudThrottlingObject&) = delete;
    CloudThrottlingObject& operator=(const CloudThrottlingObject&) = delete;

    // Called with the bytes the transfer has moved so far; asks the manager for the stream's
    // rate at most every 10 seconds and applies a changed speed below the request's own cap.
    void UpdateTotalBytesTransferred(unsigned long long totalBytes);
    long long GetMaxSendSpeedBytesSec() const { return m_llMaxSendSpeedBytesSec; }
    long long GetMaxRecvSpeedBytesSec() const { return m_llMaxRecvSpeedBytesSec; }

private:
    uint64_t m_llStreamId = CDZThrottlingManager::kNoStream;
    CloudThrottlingManager* m_pManager = nullptr;
    long long m_llMaxSendSpeedBytesSec = 0;
    long long m_llMaxRecvSpeedBytesSec = 0;
    long long* m_pActiveSpeed = nullptr;
    long long m_llSendCapBytesSec = 0;
    long long m_llRecvCapBytesSec = 0;
    CURL* m_pCurl = nullptr;
    int m_iRateMBPerHour = 0;
    time_t m_tLastRateTime = 0;
    long long m_llAppliedSendSpeed = 0;
    long long m_llAppliedRecvSpeed = 0;
    StallCheck m_oStallCheck;

    void ApplyStallCheck(CurlWrapper& curl) const;
};
