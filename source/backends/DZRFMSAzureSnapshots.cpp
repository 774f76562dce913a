// Share snapshots of Azure Files: taken and deleted on any share of the account, and one
// selected, so that the object's reads, listings and information requests address it.

#include "DZRemoteFile/DZRFMSAzure.h"

bool DZRFMSAzure::CreateSnapshot(const std::string& share, std::string& snapshot)
{
    if (!m_bAzureFile) {
        SetErrorCode(789, "CreateSnapshot - only support for Azure File");
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    const RequestInfo request = ShareRequest(share, DZRF_HTTP_PUT, "comp=snapshot&restype=share");
    RESTObjectCallbackData reply;
    if (!SendRequest(request, &reply))
        return false;
    const auto found = reply.m_mapMetaData.find("snapshot");
    snapshot = found != reply.m_mapMetaData.end() ? found->second : std::string();
    if (snapshot.empty()) {
        SetRESTErrorCode(44120, "CreateSnapshot() failed with no DataTime returned.");
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    return true;
}

bool DZRFMSAzure::DeleteSnapshot(const std::string& share, const std::string& snapshot)
{
    if (!m_bAzureFile) {
        SetErrorCode(789, "DeleteSnapshot - only support for Azure File");
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    // Without an id the request would name the live share.
    if (snapshot.empty()) {
        SetErrorCode(103, "DeleteSnapshot - the snapshot id is empty");
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    // A snapshot that is gone already counts as deleted (the send loop's rule for DELETE).
    const RequestInfo request = ShareRequest(share, DZRF_HTTP_DELETE, "restype=share&sharesnapshot=" + snapshot);
    RESTObjectCallbackData reply;
    return SendRequest(request, &reply);
}

bool DZRFMSAzure::SetSnapshot(const std::string& snapshot, const std::string&)
{
    if (!m_bAzureFile) {
        SetErrorCode(789, "SetSnapshot - only support for Azure File");
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_StateMutex);
    m_sShareSnapshot = snapshot;
    return true;
}

bool DZRFMSAzure::GetSnapshotName(std::string& snapshot)
{
    snapshot = SelectedSnapshot();
    return true;
}

std::string DZRFMSAzure::SelectedSnapshot() const
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_sShareSnapshot;
}
