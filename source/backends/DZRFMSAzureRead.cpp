// Azure object read: the REST base's ranged read, waiting (when set to) while a blob is being
// rehydrated from the archive tier.

#include "DZRemoteFile/DZRFMSAzure.h"

bool DZRFMSAzure::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                                 long long length, long long& bytesRead)
{
    static const RecallWait wait = {"Blob Object is Rehydrate-Pending...", "Blob Object is Rehydrate-Pending.",
                                    [](const RESTObjectCallbackData& head) {
                                        const auto status = head.m_mapMetaData.find("archive-status");
                                        return status != head.m_mapMetaData.end() &&
                                               status->second.starts_with("rehydrate-pending-to-");
                                    }};
    return ReadAfterRecall(name, localFile, offset, buffer, length, bytesRead, wait);
}
