// Deletes of many blobs: one DELETE per name, or (when switched on) blob batches of up to 256
// DELETE parts, the reply judged part by part; and the depth-first walk that feeds a folder's
// names into a pending delete list.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFRequestAPI.h"

#include <set>

bool DZRFMSAzure::DeleteListInAnyOrder(const std::vector<std::string>& names)
{
    if (names.empty())
        return true;
    if (m_giAzureBatchRequest.load() == 0 || m_giBulkDelete.load() == 0 || names.size() == 1 ||
        !m_bSupportBatchDelete.load())
        return DeleteEachRemoteFile(names);
    for (size_t first = 0; first < names.size(); first += kMaxBatchParts)
        if (!DeleteBatch(names, first, std::min(names.size(), first + kMaxBatchParts)))
            return false;
    return true;
}

bool DZRFMSAzure::DeleteBatch(const std::vector<std::string>& names, size_t first, size_t end)
{
    std::string bearer;
    if (!BatchBearer(bearer))
        return false;
    std::vector<std::string> parts;
    for (size_t i = first; i < end; ++i) {
        std::string part;
        if (!BatchPart(DZRF_HTTP_DELETE, m_sRootFolder, names[i], "", "", std::to_string(i), bearer, part))
            return false;
        parts.push_back(std::move(part));
        LogEventMessage(3, "Deleting file " + names[i]);
    }
    std::string reply;
    return SendBatch(parts, reply) && JudgeBatchReply(names, first, end, reply);
}

bool DZRFMSAzure::JudgeBatchReply(const std::vector<std::string>& names, size_t first, size_t end,
                                  const std::string& reply)
{
    std::set<size_t> deleted;
    bool partFailed = false;
    for (const BatchSubResponse& sub : ReadBatchReply(reply)) {
        const bool known = sub.m_llIndex >= static_cast<long long>(first) && sub.m_llIndex < static_cast<long long>(end);
        const size_t index = static_cast<size_t>(sub.m_llIndex);
        const std::string name = known ? names[index] : "(Content-ID " + sub.m_sContentId + ")";
        if (known && (sub.m_iStatus == 202 || sub.m_iStatus == 404)) {
            if (deleted.insert(index).second)
                LogEventMessage(3, "Deleted file " + name);
        } else if (sub.m_iStatus != 0) {
            partFailed = true;
            SetErrorCode(static_cast<uint64_t>(DZRFRequestAPI::ConvertHTTPErrorCode(sub.m_iStatus)),
                         "Failed to delete file " + name + ", error = " + sub.m_sStatusLine);
            LogEventMessage(1, GetLastErrorText());
        }
    }
    // A part that failed fails the batch, also beside another answer that counts its name deleted.
    if (!partFailed && deleted.size() == end - first)
        return true;
    if (!partFailed) {
        SetErrorCode(44100, deleted.empty() ? "The request failed with response: " + reply
                                            : std::string("The count of deleting files is not matched."));
        LogEventMessage(1, "DeleteRemoteFileList() - Error: " + GetLastErrorText());
    }
    return false;
}

bool DZRFMSAzure::GetRemoteFileListAndDelete(const std::string& folder, unsigned long batchSize,
                                             std::vector<std::string>& pending)
{
    return ListAndDeleteInBatches(folder, batchSize, pending);
}
