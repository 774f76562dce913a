// Deletes of many blobs: one DELETE per name, or (when switched on) blob batches of up to 256
// DELETE parts, each part signed on its own, the reply judged part by part; and the depth-first
// walk that feeds a folder's names into a pending delete list.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZClock.h"
#include "DZRemoteFile/DzcHash.h"

#include <cstdlib>
#include <set>

namespace {

constexpr size_t kBatchParts = 256;
constexpr const char* kCRLF = "\r\n";

// The status of the sub-response after one Content-ID: the three digits after "HTTP/1.1 ", and
// the rest of that line as its text; 0 when its status line is missing.
int SubResponseStatus(const std::string& body, size_t from, size_t until, std::string& text)
{
    const size_t line = body.find("HTTP/1.1 ", from);
    if (line == std::string::npos || line >= until)
        return 0;
    const size_t start = line + 9;
    const size_t end = std::min(body.find(kCRLF, start), body.size());
    text = DZBaseRemoteFile::TrimSpace(body.substr(start, end - start));
    if (text.size() < 3 || !isdigit(static_cast<unsigned char>(text[0])) ||
        !isdigit(static_cast<unsigned char>(text[1])) || !isdigit(static_cast<unsigned char>(text[2])) ||
        (text.size() > 3 && isdigit(static_cast<unsigned char>(text[3]))))
        return 0;
    return std::atoi(text.substr(0, 3).c_str());
}

}  // namespace

bool DZRFMSAzure::DeleteRemoteFileList(const std::vector<std::string>& names)
{
    if (names.empty())
        return true;
    if (m_giAzureBatchRequest.load() == 0 || m_giBulkDelete.load() == 0 || names.size() == 1 ||
        !m_bSupportBatchDelete.load()) {
        for (const std::string& name : names)
            if (!DZRESTBaseRemoteFile::DeleteRemoteFile(name))
                return false;
        return true;
    }
    for (size_t first = 0; first < names.size(); first += kBatchParts)
        if (!DeleteBatch(names, first, std::min(names.size(), first + kBatchParts)))
            return false;
    return true;
}

bool DZRFMSAzure::BatchPart(const std::string& name, size_t index, const std::string& bearer, std::string& part)
{
    // The date, encoded name and shared-key line the engine makes for a DELETE of the blob.
    DZRFRequestParams params;
    const std::string host = GetCurrentServer();
    params.m_pszHost = host.c_str();
    params.m_iRequestType = DZRF_HTTP_DELETE;
    if (m_pFolderContext != nullptr)
        params.m_oFolderContext = *m_pFolderContext;
    params.m_pszKey = name.c_str();
    const std::string signature = m_iAuthType == 1 ? m_sAccountPassword : std::string();
    params.m_pszQuery = signature.c_str();
    DZRFRequestComputedValues computed;
    if (m_pRequestAPI == nullptr || !m_pRequestAPI->GetComputedValues(&params, &computed)) {
        SetErrorCode(44110, "DeleteRemoteFileList() - failed to sign the delete of " + name);
        return false;
    }
    const std::string date = computed.m_sDateHeader.substr(computed.m_sDateHeader.find(": ") + 2);
    std::string path = "/" + m_sRootFolder + "/" + computed.m_sEncodedKey;
    // The emulator names its account in the path.
    if (IsEmulator())
        path = "/" + m_sAccountName + path;
    if (m_iAuthType == 1)
        path += "?" + signature;
    std::string authorization;
    if (m_iAuthType == 0)
        authorization = computed.m_sAuthorizationHeader + kCRLF;
    else if (m_iAuthType >= 2)
        authorization = "Authorization: Bearer " + bearer + kCRLF;
    part = std::string("Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\nContent-ID: ") +
           std::to_string(index) + "\r\n\r\nDELETE " + path + " HTTP/1.1\r\nx-ms-date: " + date + kCRLF +
           authorization + "Content-Length: 0\r\n\r\n\r\n";
    return true;
}

bool DZRFMSAzure::DeleteBatch(const std::vector<std::string>& names, size_t first, size_t end)
{
    const std::string boundary = "======" + std::to_string(DZClock::Now()) + "======";
    const std::string delimiter = "--" + boundary;
    std::string bearer;
    if (m_iAuthType >= 2) {
        bearer = GetSessionToken(true);
        if (bearer.empty())
            return false;
    }
    std::string body;
    for (size_t i = first; i < end; ++i) {
        std::string part;
        if (!BatchPart(names[i], i, bearer, part))
            return false;
        body += delimiter + kCRLF + part;
        LogEventMessage(3, "Deleting file " + names[i]);
    }
    body += delimiter + "--" + kCRLF;

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_bBucketInPath = false;
    request.m_sQuery = "comp=batch";
    request.m_sContentType = "multipart/mixed; boundary=" + boundary;
    const DzcBucket digest = DzcHash::digest(DzcHash::MD5, body.data(), body.size());
    request.m_sContentHash = Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
    RESTObjectCallbackData record;
    record.SetUploadText(body);
    record.m_iBodyMode = 2;
    if (!SendRequest(request, &record))
        return false;
    return JudgeBatchReply(names, first, end, record.m_sBodyText);
}

bool DZRFMSAzure::JudgeBatchReply(const std::vector<std::string>& names, size_t first, size_t end,
                                  const std::string& reply)
{
    static const std::string kContentId = "Content-ID: ";
    std::set<size_t> deleted;
    bool partFailed = false;
    size_t at = reply.find(kContentId);
    while (at != std::string::npos) {
        const size_t valueStart = at + kContentId.size();
        const size_t next = reply.find(kContentId, valueStart);
        const size_t valueEnd = std::min(reply.find(kCRLF, valueStart), reply.size());
        const std::string value = TrimSpace(reply.substr(valueStart, valueEnd - valueStart));
        char* parsedEnd = nullptr;
        const unsigned long long index = std::strtoull(value.c_str(), &parsedEnd, 10);
        const bool known = !value.empty() && *parsedEnd == '\0' && index >= first && index < end;
        const std::string name = known ? names[index] : "(Content-ID " + value + ")";
        std::string status;
        const int code = SubResponseStatus(reply, valueEnd, next == std::string::npos ? reply.size() : next, status);
        if (known && (code == 202 || code == 404)) {
            if (deleted.insert(index).second)
                LogEventMessage(3, "Deleted file " + name);
        } else if (code != 0) {
            partFailed = true;
            SetErrorCode(static_cast<uint64_t>(DZRFRequestAPI::ConvertHTTPErrorCode(code)),
                         "Failed to delete file " + name + ", error = " + status);
            LogEventMessage(1, GetLastErrorText());
        }
        at = next;
    }
    if (deleted.size() == end - first)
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
