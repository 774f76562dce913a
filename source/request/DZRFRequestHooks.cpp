// Where the per-host bandwidth groups, the socket callbacks and the request statistics join a
// transfer.

#include "request/CloudThrottling.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "request/DZRFRequestInternal.h"
#include "request/DZRFRequestStat.h"
#include "request/DZRFSocketCallbacks.h"
#include "request/DZRFTimeBucket.h"
#include "DZRemoteFile/DZRESTRecords.h"

#include "DZRemoteFile/DZBaseRemoteFile.h"

using namespace dzrf_engine;

// Finds the host's bandwidth group (its values copied into group for the whole transfer) and,
// when its budget for now is above 0, creates the throttling object and hangs it into the REST
// callback record for the data callbacks.
int32_t DZRFRequestAPI::StartThrottling(const DZRFRequestParams* params, DZRFRequest* request,
                                        CloudThrottlingGroupValues& group,
                                        std::unique_ptr<CloudThrottlingObject>& throttle)
{
    DZBaseRemoteFile* owner = params->Owner();
    const std::string host = params->m_pszHost ? params->m_pszHost : "";
    CloudThrottlingManagerGroup* found =
        CloudThrottlingManagerGroup::FindCloudThrottlingManagerGroupMap(host, owner ? owner->GetRootFolder() : "", &group);
    if (group.m_iMaxSendMBPerHour <= 0 && group.m_iMaxRecvMBPerHour <= 0)
        return 0;
    const int sendBudget = GetSpeedValueWithTimeBucket(group.m_iMaxSendMBPerHour, group.m_sSendHourBucket,
                                                       group.m_sSendDayBucket);
    const int recvBudget = GetSpeedValueWithTimeBucket(group.m_iMaxRecvMBPerHour, group.m_sRecvHourBucket,
                                                       group.m_sRecvDayBucket);
    if (sendBudget <= 0 && recvBudget <= 0)
        return 0;
    throttle = std::make_unique<CloudThrottlingObject>(*found, host, request->m_pCurl, owner ? owner->GetJobID() : 0,
                                                       params->m_iRequestType, params->m_iMaxSendSpeedKBytesSec,
                                                       params->m_iMaxRecvSpeedKBytesSec, sendBudget, recvBudget,
                                                       RequestStallCheck(params));
    if (RESTObjectCallbackData* rest = RestRecord(params->m_pCallbackData))
        rest->m_pThrottle = throttle.get();
    return 0;
}

// Socket buffer sizes of the owner, the group's DSCP marking and the group's certificate-name
// check. group must outlive the transfer: the open-socket callback reads its DSCP value.
int32_t DZRFRequestAPI::SetSocketAndGroupOptions(const DZRFRequestParams* params, DZRFRequest* request,
                                                 CloudThrottlingGroupValues& group)
{
    CURL* curl = request->m_pCurl;
    if (params->m_pSocketContext != nullptr) {
        if (!SetFunction(curl, CURLOPT_SOCKOPTFUNCTION, &sockopt_callback) ||
            !SetPointer(curl, CURLOPT_SOCKOPTDATA, const_cast<void*>(static_cast<const void*>(params->m_pSocketContext))))
            return 44003;
    }
    if (group.m_iQoSDSCP != 0) {
        if (!SetFunction(curl, CURLOPT_OPENSOCKETFUNCTION, &opensocket_callback) ||
            !SetPointer(curl, CURLOPT_OPENSOCKETDATA, &group.m_iQoSDSCP) ||
            !SetFunction(curl, CURLOPT_CLOSESOCKETFUNCTION, &closesocket_callback) ||
            !SetPointer(curl, CURLOPT_CLOSESOCKETDATA, nullptr))
            return 44003;
    }
    // A group may switch the host-name check off on purpose; nothing else does.
    if (group.m_iServerCertificateNameCheck >= 0 &&
        !SetLong(curl, CURLOPT_SSL_VERIFYHOST, group.m_iServerCertificateNameCheck > 0 ? 2L : 0L))
        return 44003;
    return 0;
}

// Unhooks the throttling object from the REST callback record before its owner deletes it.
void DZRFRequestAPI::StopThrottling(const DZRFRequestParams* params)
{
    if (RESTObjectCallbackData* rest = RestRecord(params->m_pCallbackData))
        rest->m_pThrottle = nullptr;
}

// Counts a completed transfer, or a failed one, in the owner's job statistics, under the origin
// of its address: scheme, host and port, never a path or query, which may hold a credential (an
// upload session's, a download address's) and would make every such address a host of its own.
void DZRFRequestAPI::LogRequestStat(const DZRFRequestParams* params, DZRFRequest* request, CURLcode code)
{
    DZBaseRemoteFile* owner = params->Owner();
    if (owner == nullptr || !DZRFRequestStat::m_gJobsRequestSummary.IsInit())
        return;
    std::string host = Origin(request->m_sUri);
    if (host.empty())
        host = "(unreadable address)";
    int type = params->m_iRequestType;
    if (type == DZRF_HTTP_PUT_NO_BODY)
        type = DZRF_HTTP_PUT;
    if (code != CURLE_OK) {
        DZRFRequestStat::m_gJobsRequestSummary.IncreaseFailedRequestCount(owner->GetJobID(), host, type);
        return;
    }
    CurlWrapper& curl = CurlWrapper::instance();
    long requestHeaderBytes = 0;
    long responseHeaderBytes = 0;
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
    double seconds = 0;
    curl.Curl_easy_getinfo(request->m_pCurl, CURLINFO_REQUEST_SIZE, &requestHeaderBytes);
    curl.Curl_easy_getinfo(request->m_pCurl, CURLINFO_HEADER_SIZE, &responseHeaderBytes);
    curl.Curl_easy_getinfo(request->m_pCurl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    curl.Curl_easy_getinfo(request->m_pCurl, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    curl.Curl_easy_getinfo(request->m_pCurl, CURLINFO_TOTAL_TIME, &seconds);
    RequestTally tally;
    tally.m_iType = type;
    tally.m_ullCount = 1;
    tally.m_ullUploadHeaderBytes = static_cast<uint64_t>(requestHeaderBytes > 0 ? requestHeaderBytes : 0);
    tally.m_ullUploadBytes = static_cast<uint64_t>(uploaded > 0 ? uploaded : 0);
    tally.m_ullDownloadHeaderBytes = static_cast<uint64_t>(responseHeaderBytes > 0 ? responseHeaderBytes : 0);
    tally.m_ullDownloadBytes = static_cast<uint64_t>(downloaded > 0 ? downloaded : 0);
    tally.m_dTime = seconds;
    DZRFRequestStat::m_gJobsRequestSummary.AddRequest(owner->GetJobID(), host, tally);
}
