// The Azure send road: credentials by kind (the shared key signed by the engine, a configured
// shared access signature in the query, a bearer token), "x-ms-version", one attempt per loop on
// the engine of the kind, JSON replies read as XML, a throttled 400 retried like a busy server,
// the one-way fallback to the API version of Azure Stack, and server rotation.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>

namespace {

constexpr const char* kAzureStackAPIVersion = "2017-04-17";
// The slowest transfer a request may run at before it is given up: at most this many bytes a
// second, for at least this many seconds.
constexpr int kLowSpeedLimitBytes = 256;
constexpr int kLowSpeedTimeSec = 300;

}  // namespace

bool DZRFMSAzure::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    return SendRequestRetry(request, callbackData, true);
}

bool DZRFMSAzure::SendRequestRetry(const RequestInfo& original, RESTObjectCallbackData* callbackData, bool retry)
{
    RequestInfo request = original;
    if (m_iAuthType == 1)
        request.m_sQuery = AddConnector(request.m_sQuery, m_sAccountPassword, "&");
    SendSetUp setUp(*this, request, callbackData);
    if (!setUp.Ready())
        return false;
    RESTObjectCallbackData& record = setUp.Record();
    DZRFPutProperties& putProperties = setUp.PutProperties();
    const JsonReplyBuffer& jsonReply = setUp.JsonReply();

    int retryCount = 0;
    int retryBudget = m_iMaxRetry;
    int status = 0;
    std::string apiVersion = GetAPIVersion();
    const std::string configuredVersion = GetSetting(m_gsMSVision);
    // Resource-manager requests name their version in the query.
    const bool sendVersion = request.m_sHost.find("api-version=") == std::string::npos;
    for (;;) {
        const std::string hostOverride = RemoveURLHeader(request.m_sHost);
        const int protocol = AttemptProtocol(request);

        const bool bearer = m_iAuthType >= 2 && request.m_bSendCredentials;
        std::string headers;
        if (bearer) {
            const std::string token = GetSessionToken(true);
            if (token.empty())
                return false;
            headers = "Authorization: Bearer " + token;
        }
        headers = AddConnector(headers, request.m_sExtraHeaders, "\n");
        if (sendVersion)
            headers = AddConnector(
                headers, "x-ms-version: " + (configuredVersion.empty() ? apiVersion : configuredVersion), "\n");

        DZRFObjectData* objectData = NewAttemptObjectData(record);
        if (objectData == nullptr)
            return false;
        const std::string host = hostOverride.empty() ? GetCurrentServer() : hostOverride;
        DZRFRequestParams params = AttemptRequestParams(request, record, objectData, putProperties, host, headers);
        params.m_oFolderContext.m_iProtocol = protocol;
        params.m_pConditions = request.m_pConditions;
        params.m_iLowSpeedLimitBytes = std::min(params.m_iLowSpeedLimitBytes, kLowSpeedLimitBytes);
        params.m_iLowSpeedTimeSec = std::max(params.m_iLowSpeedTimeSec, kLowSpeedTimeSec);

        DZRFRequestAPI* engine = m_iAuthType == 0   ? m_pRequestAPI
                                 : m_iAuthType == 1 ? m_pTokenRequestAPI
                                 : bearer           ? m_pADRequestAPI
                                                    : m_pADTokenRequestAPI;
        if (!PerformAttempt(engine, params, objectData))
            return false;

        status = SetRESTErrorCode(record.m_iStatus, record.m_sStatusText);
        if (status == 44105 && record.m_sStatusText.find("throttled") != std::string::npos)
            status = SetRESTErrorCode(44149, record.m_sStatusText);
        if (!m_bAzureFile && (status == 44120 || status == 44105) && configuredVersion.empty() &&
            apiVersion != kAzureStackAPIVersion && sendVersion) {
            apiVersion = kAzureStackAPIVersion;
            status = SetRESTErrorCode(44198, "The server refused API version " + GetAPIVersion() + "; trying " +
                                                 kAzureStackAPIVersion + "." + record.m_sStatusText);
        }
        RotateServerAfter(status, request);
        if (!retry && status != 44148 && status != 44149)
            retryBudget = 0;
        if (status == 0 && jsonReply.HoldsJson())
            status = ReadJsonReply(record, "Response", DZRF_TaggedXML);
        if (!IsGoodStatus())
            break;
        if (status != 0 && Should_retry(status, retryBudget, retryCount, request.m_bForceBackoff))
            continue;
        break;
    }

    const bool result = SendOutcome(request, status, "DZRESTBaseRemoteFile::SendRequestRetry");
    if (result && configuredVersion.empty() && apiVersion == kAzureStackAPIVersion && sendVersion &&
        GetAPIVersion() != apiVersion) {
        // The server takes only the older version: so are its new objects from now on.
        const std::string server = GetCurrentServer();
        {
            DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
            m_gAzureStackServerList.insert(server);
        }
        {
            std::lock_guard<std::mutex> lock(m_StateMutex);
            m_sAPIVersion = kAzureStackAPIVersion;
        }
        m_bSupportBatchDelete = false;
    }
    return result;
}
