// Where the per-host bandwidth groups, the socket callbacks and the request statistics join a
// transfer. Until they are built, every transfer runs unthrottled (rate 0, no throttling object),
// without socket callbacks or group overrides, and no statistics are kept.

#include "request/DZRFRequestAPI.h"

// Finds the host's bandwidth group and, when its rate for now is above 0, creates the
// throttling object into the callback record's m_pThrottle.
int32_t DZRFRequestAPI::StartThrottling(const DZRFRequestParams* /*params*/, DZRFRequest* /*request*/)
{
    return 0;
}

// Socket buffer sizes (CURLOPT_SOCKOPTFUNCTION with the socket context), the group's DSCP
// marking (open and close socket callbacks) and the group's certificate-name check.
int32_t DZRFRequestAPI::SetSocketAndGroupOptions(const DZRFRequestParams* /*params*/, DZRFRequest* /*request*/)
{
    return 0;
}

// Clears the callback record's m_pThrottle and deletes the throttling object.
void DZRFRequestAPI::StopThrottling(const DZRFRequestParams* /*params*/)
{
}

// AddRequest for a completed transfer, IncreaseFailedRequestCount for a failed one, when the
// statistics run.
void DZRFRequestAPI::LogRequestStat(const DZRFRequestParams* /*params*/, DZRFRequest* /*request*/, CURLcode /*code*/)
{
}
