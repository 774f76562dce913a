// Folders and deletes: a folder is created as a child item that must not exist yet; deletes of
// more than one item go to the JSON batch endpoint, at most 20 requests a batch, and each answer
// in a batch reply is judged on its own (an item already gone counts as deleted).

#include "DZRemoteFile/DZRFMSOneDrive.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdlib>
#include <set>

bool DZRFMSOneDrive::CreateRemoteFolder(const std::string& path)
{
    if (!CheckResource())
        return false;
    std::string parent;
    std::string name;
    GetFileName(path, parent, name);
    RequestInfo request;
    request.m_sKey = GetResourceName(parent);
    if (request.m_sKey.empty())
        return false;
    request.m_sKey += "/children";
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sContentType = "application/json";
    request.m_bBucketInPath = false;
    const std::string body = "{ \"name\": \"" + EscapeJsonText(name) +
                             "\",\"folder\": {}, \"@microsoft.graph.conflictBehavior\": \"fail\" }";
    RESTObjectCallbackData record;
    record.SetUploadText(body);
    if (SendRequest(request, &record))
        return true;
    // The service makes a folder only inside an existing one: a missing parent is made first (one
    // made meanwhile by another writer is as good), then the folder once more.
    if (parent.empty() || GetLastErrorCode() != 44107)
        return false;
    if (!CreateRemoteFolder(parent) && GetLastErrorCode() != 44158)
        return false;
    record.SetUploadText(body);
    return SendRequest(request, &record);
}

bool DZRFMSOneDrive::DeleteRemoteFolder(const std::string& folder)
{
    if (!m_bSupportBatchDelete.load())
        return DZRESTBaseRemoteFile::DeleteRemoteFolder(folder);
    const auto fastRoad = [&] {
        if (m_giBulkDelete.load() == 0) {
            std::vector<std::string> pending;
            // The drive's root item itself is never deleted.
            return ListAndDeleteInBatches(folder, static_cast<unsigned long>(m_llBatchDeleteCount), pending) &&
                   DeleteRemoteFileList(pending) && (folder.empty() || DeleteRemoteFile(folder));
        }
        unsigned long long count = 0;
        unsigned long long bytes = 0;
        return GetRemoteFolderInfoAndDelete(folder, count, bytes, nullptr, true);
    };
    return DeleteFolderWalking(folder, fastRoad, [&] { return DZRESTBaseRemoteFile::DeleteRemoteFolder(folder); });
}

bool DZRFMSOneDrive::GetRemoteFileListAndDelete(const std::string& folder, unsigned long batchSize,
                                                std::vector<std::string>& pending)
{
    return ListAndDeleteInBatches(folder, batchSize, pending);
}

bool DZRFMSOneDrive::DeleteListInAnyOrder(const std::vector<std::string>& names)
{
    if (!CheckResource())
        return false;
    if (names.empty())
        return true;
    if (names.size() == 1 || !m_bSupportBatchDelete.load())
        return DeleteEachRemoteFile(names);

    RequestInfo request;
    request.m_sKey = "$batch";
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sContentType = "application/json";
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    const size_t perBatch = static_cast<size_t>(std::clamp<int64_t>(m_llBatchDeleteCount, 1, 20));
    bool result = true;
    for (size_t first = 0; first < names.size() && result; first += perBatch) {
        const size_t end = std::min(names.size(), first + perBatch);
        // Request ids count over the whole list, so that an answer names its item.
        std::string body = "{ \"requests\": [ ";
        for (size_t i = first; i < end; ++i) {
            const std::string resource = GetResourceName(names[i]);
            if (resource.empty())
                return false;
            LogEventMessage(3, "Deleting file " + names[i]);
            if (i != first)
                body += ", ";
            // The service reads each url as a URL: encoded as the item's own request path is, so
            // that a "%", "#" or "?" in a name stays part of the name.
            body += "{ \"id\" : \"" + std::to_string(i) + "\", \"method\" : \"DELETE\", \"url\" : \"/" +
                    EscapeJsonText(DZRFRequestAPI::EncodeKey(resource)) + "\" }";
        }
        body += " ] }";

        std::vector<DZRFInfo> answers;
        RESTObjectCallbackData record;
        record.m_pFileList = &answers;
        record.SetUploadText(body);
        if (!SendRequest(request, &record))
            return false;
        std::set<size_t> answered;
        for (const DZRFInfo& answer : answers) {
            char* idEnd = nullptr;
            const unsigned long long id = strtoull(answer.m_sName.c_str(), &idEnd, 10);
            if (answer.m_sName.empty() || *idEnd != '\0' || id < first || id >= end) {
                LogEventMessage(1, "DeleteRemoteFileList() - answer for an unknown request id " + answer.m_sName);
                continue;
            }
            const std::string& name = names[id];
            answered.insert(id);
            const auto value = [&answer](const char* key) {
                const auto found = answer.m_MetaDataMap.find(key);
                return found != answer.m_MetaDataMap.end() ? found->second : std::string();
            };
            const int status = atoi(value("status").c_str());
            if ((status >= 200 && status <= 299) || status == 404) {
                LogEventMessage(3, "Deleted file " + name);
                continue;
            }
            const std::string code = value("code");
            int32_t number = 0;
            ErrorParseCallback(code.c_str(), &number);
            result = false;
            SetErrorCode(static_cast<uint64_t>(number),
                         "Failed to delete file " + name + ", code = " + code + ", message = " + value("message"));
            LogEventMessage(1, "DeleteRemoteFileList() - Error: " + GetLastErrorText());
        }
        // An item the reply says nothing about is not known to be gone.
        for (size_t i = first; i < end && result; ++i) {
            if (answered.count(i) == 0) {
                result = false;
                SetErrorCode(44023, "Failed to delete file " + names[i] + ": the batch reply has no answer for it.");
                LogEventMessage(1, "DeleteRemoteFileList() - Error: " + GetLastErrorText());
            }
        }
    }
    return result;
}
