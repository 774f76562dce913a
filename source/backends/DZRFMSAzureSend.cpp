// The Azure send road, as hooks of the REST base's attempts: credentials by kind (the shared key
// signed by the engine, a configured shared access signature in the query, a bearer token fetched
// afresh when refused), "x-ms-version", the engine of the kind, JSON replies read as XML, a
// throttled 400 retried like a busy server, and the one-way fallback to the API version of Azure
// Stack.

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

// What the Azure send adds to the REST base's attempts: the credentials of the object's kind,
// "x-ms-version" with the one-way fall-back to the version of Azure Stack, the engine of the
// kind, the low-speed limits, a throttled 400 retried like a busy server, a refused bearer token
// fetched afresh, and JSON replies.
class DZRFMSAzure::SendRoad : public SendHooks {
public:
    SendRoad(DZRFMSAzure& azure, const RequestInfo& request, const JsonReplyBuffer& jsonReply, bool retry)
        : SendHooks(azure),
          m_rAzure(azure),
          m_rJsonReply(jsonReply),
          m_bRetry(retry),
          m_sAPIVersion(azure.GetAPIVersion()),
          m_sConfiguredVersion(GetSetting(m_gsMSVision)),
          // Resource-manager requests name their version in the query.
          m_bSendVersion(request.m_sHost.find("api-version=") == std::string::npos)
    {
    }

    void Prepare(SendAttempt& attempt) override
    {
        const int kind = m_rAzure.m_iAuthType;
        const bool bearer = kind >= 2 && attempt.m_rRequest.m_bSendCredentials;
        attempt.m_pEngine = kind == 0 ? m_rAzure.m_pRequestAPI
                            : kind == 1 ? m_rAzure.m_pTokenRequestAPI
                            : bearer    ? m_rAzure.m_pADRequestAPI
                                        : m_rAzure.m_pADTokenRequestAPI;
        if (m_bSendVersion)
            attempt.m_sHeaders = AddConnector(
                attempt.m_sHeaders,
                "x-ms-version: " + (m_sConfiguredVersion.empty() ? m_sAPIVersion : m_sConfiguredVersion), "\n");
    }

    int Credentials(SendAttempt& attempt) override
    {
        if (m_rAzure.m_iAuthType == 1)
            attempt.m_sQuery = AddConnector(attempt.m_sQuery, m_rAzure.m_sAccountPassword, "&");
        if (m_rAzure.m_iAuthType < 2 || !attempt.m_rRequest.m_bSendCredentials)
            return 0;
        return attempt.CarryBearer(m_rAzure.GetSessionToken(true));
    }

    void Shape(SendAttempt& attempt, DZRFRequestParams& params) override
    {
        params.m_pConditions = attempt.m_rRequest.m_pConditions;
        params.m_iLowSpeedLimitBytes = std::min(params.m_iLowSpeedLimitBytes, kLowSpeedLimitBytes);
        params.m_iLowSpeedTimeSec = std::max(params.m_iLowSpeedTimeSec, kLowSpeedTimeSec);
    }

    int Status(SendAttempt& attempt) override
    {
        const RESTObjectCallbackData& record = attempt.m_rRecord;
        int status = m_rAzure.SetRESTErrorCode(record.m_iStatus, record.m_sStatusText);
        if (status == 44105 && record.m_sStatusText.find("throttled") != std::string::npos)
            status = m_rAzure.SetRESTErrorCode(44149, record.m_sStatusText);
        if (!m_rAzure.m_bAzureFile && (status == 44120 || status == 44105) && m_sConfiguredVersion.empty() &&
            m_sAPIVersion != kAzureStackAPIVersion && m_bSendVersion) {
            m_sAPIVersion = kAzureStackAPIVersion;
            status = m_rAzure.SetRESTErrorCode(44198, "The server refused API version " + m_rAzure.GetAPIVersion() +
                                                          "; trying " + kAzureStackAPIVersion + "." +
                                                          record.m_sStatusText);
        }
        // Without retries only a throttled request is sent again.
        if (!m_bRetry && status != 44148 && status != 44149)
            m_iRetryBudget = 0;
        return status;
    }

    int ReadReply(SendAttempt& attempt) override
    {
        return m_rJsonReply.HoldsJson() ? m_rAzure.ReadJsonReply(attempt.m_rRecord, "Response", DZRF_TaggedXML) : 0;
    }

    bool RefusesToken(const SendAttempt& attempt, int status) const override
    {
        return attempt.m_rRecord.m_iHttpStatus == 401 || status == 44132;
    }
    void DropToken(SendAttempt& attempt) override { m_rAzure.DropRefusedToken(attempt.m_sToken); }

    // After a success on the older version only, the server takes only that one: so are its new
    // objects from now on.
    void RecordVersionFallBack()
    {
        if (!m_sConfiguredVersion.empty() || m_sAPIVersion != kAzureStackAPIVersion || !m_bSendVersion ||
            m_rAzure.GetAPIVersion() == m_sAPIVersion)
            return;
        const std::string server = m_rAzure.GetCurrentServer();
        {
            DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
            m_gAzureStackServerList.insert(server);
        }
        {
            std::lock_guard<std::mutex> lock(m_rAzure.m_StateMutex);
            m_rAzure.m_sAPIVersion = kAzureStackAPIVersion;
        }
        m_rAzure.m_bSupportBatchDelete = false;
    }

private:
    DZRFMSAzure& m_rAzure;
    const JsonReplyBuffer& m_rJsonReply;
    const bool m_bRetry;
    std::string m_sAPIVersion;
    const std::string m_sConfiguredVersion;
    const bool m_bSendVersion;
};

bool DZRFMSAzure::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    return SendRequestRetry(request, callbackData, true);
}

bool DZRFMSAzure::SendRequestRetry(const RequestInfo& request, RESTObjectCallbackData* callbackData, bool retry)
{
    SendSetUp setUp(*this, request, callbackData);
    if (!setUp.Ready())
        return false;
    SendRoad road(*this, request, setUp.JsonReply(), retry);
    const int status = SendAttempts(request, setUp.Record(), setUp.PutProperties(), road);
    if (status < 0 || !SendOutcome(request, status, "DZRESTBaseRemoteFile::SendRequestRetry"))
        return false;
    road.RecordVersionFallBack();
    return true;
}
