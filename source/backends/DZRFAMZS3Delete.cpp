// S3 removal of many objects: lists of names as multi-object deletes in batches, folder trees
// by their listing (in bulk or level by level), and the extra ETag files at the top of a
// bucket. A server that refuses a batch is served one DELETE per object from then on.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "backends/DZRFAMZS3Shared.h"

#include <algorithm>

namespace {

// An extra ETag file: a top-level object with a 32-character key and 64 bytes.
constexpr size_t kETagFileKeyLength = 32;
constexpr int64_t kETagFileSize = 64;

// Codes with which a server refuses the multi-object delete itself.
bool RefusesBatchDelete(uint64_t code)
{
    return code == 44095 || code == 44077 || code == 44055 || code == 44070;
}

// ", code = ..., message = ..." of an error document in a reply, empty when it held none.
std::string ErrorDocumentText(const RESTObjectCallbackData& record)
{
    const auto code = record.m_mapMetaData.find("errorcode");
    if (code == record.m_mapMetaData.end())
        return {};
    const auto message = record.m_mapMetaData.find("errormessage");
    return ", code = " + code->second +
           ", message = " + (message != record.m_mapMetaData.end() ? message->second : std::string());
}

}  // namespace

bool DZRFAMZS3::DeleteListInAnyOrder(const std::vector<std::string>& names)
{
    if (names.empty())
        return true;
    if (names.size() == 1 || !m_bSupportBatchDelete)
        return DeleteEachRemoteFile(names);

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sSubResource = "delete";
    request.m_sContentType = "application/xml";
    const size_t batchSize = m_llBatchDeleteCount > 0 ? static_cast<size_t>(m_llBatchDeleteCount) : 1;
    bool result = true;
    for (size_t next = 0; result && next < names.size();) {
        std::vector<DZRFInfo> outcomes;
        RESTObjectCallbackData record;
        record.m_pFileList = &outcomes;

        const size_t first = next;
        std::string body = "<Delete><Quiet>true</Quiet>";
        for (const size_t end = std::min(names.size(), next + batchSize); next < end; ++next) {
            body += "<Object><Key>" + EscapeXmlText(names[next]) + "</Key></Object>";
            LogEventMessage(3, "Deleting file " + names[next]);
        }
        body += "</Delete>";
        if (!AttachRequestBody(body, request, record)) {
            LogEventMessage(1, "DeleteRemoteFileList() - Error: " + GetLastErrorText());
            result = false;
            break;
        }
        result = SendRequest(request, &record);
        // A 2xx reply that is no delete result (an error document, another document, a page of a
        // proxy) says nothing of the keys: none is known to be gone.
        if (result && record.m_mapMetaData.count(kDeleteResultKey) == 0) {
            SetErrorCode(44023, "The reply to a delete of " + std::to_string(next - first) +
                                    " files is not a delete result" + ErrorDocumentText(record));
            LogEventMessage(1, "DeleteRemoteFileList() - Error: " + GetLastErrorText());
            result = false;
            break;
        }
        // Every key the reply reports is looked at; the last failed one's error stays.
        for (const DZRFInfo& outcome : outcomes) {
            if (outcome.m_MetaDataMap.empty()) {
                LogEventMessage(3, "Deleted file " + outcome.m_sName);
                continue;
            }
            const auto field = [&outcome](const char* key) {
                const auto found = outcome.m_MetaDataMap.find(key);
                return found != outcome.m_MetaDataMap.end() ? found->second : std::string();
            };
            const std::string code = field("code");
            int32_t mapped = 0;
            ErrorParseCallback(code.c_str(), &mapped);
            SetErrorCode(static_cast<uint64_t>(mapped), "Failed to delete file " + outcome.m_sName + ", code = " + code +
                                                            ", message = " + field("message"));
            LogEventMessage(1, "DeleteRemoteFileList() - Error: " + GetLastErrorText());
            result = false;
        }
    }

    if (!result && RefusesBatchDelete(GetLastErrorCode())) {
        const std::string server = GetCurrentServer();
        {
            DzCriticalSectionLock lock(m_gCriticalSectionServerList);
            m_gNoBatchDeleteCloudServerList.insert(server);
        }
        m_bSupportBatchDelete = false;
        LogEventMessage(1, server + " does not support S3 batch file deletion, will delete the files individually.");
    }
    return result;
}

bool DZRFAMZS3::GetRemoteFileListAndDelete(const std::string& folder, unsigned long threshold,
                                           std::vector<std::string>& names)
{
    return ListAndDeleteInBatches(folder, threshold, names);
}

bool DZRFAMZS3::DeleteRemoteFolder(const std::string& folder)
{
    if (!m_bSupportBatchDelete)
        return DZRESTBaseRemoteFile::DeleteRemoteFolder(folder);
    return DeleteFolderWalking(
        folder, [&] { return DeleteFolderByLists(folder, dzrf_s3::kObjectListing, FolderWalkQuery(folder)); },
        [&] { return DZRESTBaseRemoteFile::DeleteRemoteFolder(folder); });
}

bool DZRFAMZS3::DeleteETagFiles()
{
    const std::string keys = "&max-keys=" + std::to_string(m_llPageSize);
    const auto topLevelPage = [keys](const std::string& marker) {
        return "delimiter=%2F" + (marker.empty() ? std::string() : "&marker=" + urlEncodeUseSafeChar(marker, "-_.~")) +
               keys;
    };
    unsigned long long count = 0;
    unsigned long long size = 0;
    const bool result = WalkFolderPages(dzrf_s3::kObjectListing, "", topLevelPage, count, size, nullptr, true, nullptr,
                                        [](const DZRFInfo& info) {
                                            return info.m_sName.size() == kETagFileKeyLength &&
                                                   info.m_llSize == kETagFileSize &&
                                                   info.m_sName.find('/') == std::string::npos;
                                        });
    LogEventMessage(1, "# of extra ETag files = " + std::to_string(count));
    return result;
}
