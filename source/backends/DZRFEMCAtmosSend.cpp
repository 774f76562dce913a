// The Atmos send road: the REST base's attempts with the service's own successes (a create of
// what exists already, a delete of what is gone), its "not found" codes, and the repeats of a
// request while the service catches up with a change it has just made.

#include "DZRemoteFile/DZRFEMCAtmos.h"

#include "platform/DZClock.h"

namespace {

// Service codes as the error table numbers them.
constexpr int kObjectNotFound = 44222;    // 1003
constexpr int kResourceNotFound = 44227;  // 1008

// A request is sent at most this often by SendRepeatedOn, the n-th repeat after n seconds.
constexpr int kMostSends = 11;

}  // namespace

bool DZRFEMCAtmos::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    SendSetUp setUp(*this, request, callbackData, 0);
    if (!setUp.Ready())
        return false;
    const int status = SendAttempts(request, setUp.Record(), setUp.PutProperties());
    if (status < 0)
        return false;
    // A create of what exists already has what it asked for; the code stays recorded.
    if (request.m_iRequestType == DZRF_HTTP_POST && status == kAlreadyExists)
        return true;
    return SendOutcome(request, status, "DZRFEMCAtmos::SendRequest");
}

int DZRFEMCAtmos::SetRESTErrorCode(int code, const std::string& text)
{
    if (code == kObjectNotFound || code == kResourceNotFound)
        code = 1005;
    return DZRESTBaseRemoteFile::SetRESTErrorCode(code, text);
}

bool DZRFEMCAtmos::SendRepeatedOn(int32_t status, const RequestInfo& request, RESTObjectCallbackData& record)
{
    bool sent = SendRequest(request, &record);
    for (int repeat = 1; !sent && record.m_iStatus == status && repeat < kMostSends && IsGoodStatus(); ++repeat) {
        DZClock::SleepMs(static_cast<int64_t>(repeat) * 1000);
        sent = SendRequest(request, &record);
    }
    return sent;
}
