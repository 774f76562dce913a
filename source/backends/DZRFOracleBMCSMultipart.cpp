// Oracle multipart upload of a native file: the upload created with the object's metadata, parts
// sent from memory or a local file by several workers at once, the commit of the recorded parts
// in index order (an empty file becomes an empty object), and the abort.

#include "DZRemoteFile/DZRFOracleBMCS.h"

#include "DZRemoteFile/DZRFEncoding.h"

namespace {

constexpr const char* kPartContentType = "binary/octet-stream";

}  // namespace

bool DZRFOracleBMCS::InitMulitpartUpload()
{
    // Written member by member: the object's name first, and metadata entries of the same name
    // from both sources all kept.
    std::string body = "{\"object\": " + JsonString(m_sFileName);
    const auto entries = GetMetaDataEntries();
    if (!entries.empty()) {
        body += ", \"metadata\": {";
        for (size_t i = 0; i < entries.size(); ++i)
            body += (i == 0 ? "" : ", ") + JsonString(entries[i].first) + ": " + JsonString(entries[i].second);
        body += "}";
    }
    body += "}";

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = "u";
    request.m_sContentType = "application/json";
    request.m_bJsonReply = true;
    RESTObjectCallbackData record;
    if (!AttachRequestBody(body, request, record, "InitMulitpartUpload") || !SendRequest(request, &record))
        return false;
    m_sUploadId = record.m_asResult[4];
    if (m_sUploadId.empty()) {
        SetErrorCode(44058, "failed to get Upload ID");
        LogEventMessage(1, "InitMulitpartUpload() - Error: " + GetLastErrorText());
        return false;
    }
    return true;
}

bool DZRFOracleBMCS::UploadSinglePart(const void* data, const std::string& localFile, int index,
                                      unsigned long long offset, unsigned long long size, const std::string& contentMD5,
                                      std::string& etag)
{
    etag.clear();
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = "u/" + m_sFileName;
    request.m_sQuery =
        "uploadId=" + urlEncodeUseSafeChar(m_sUploadId, "-_.~") + "&uploadPartNum=" + std::to_string(index + 1);
    request.m_sContentType = kPartContentType;
    request.m_sContentHash = contentMD5;
    request.m_bNoAcl = true;
    RESTObjectCallbackData record;
    FilePointer file;
    return SetUploadSource(record, data, localFile, offset, size, file, "UploadSinglePart") &&
           SendRequest(request, &record) && TakePartTag(record.m_sETag, size, etag, "UploadSinglePart");
}

bool DZRFOracleBMCS::CompleteMulitpart()
{
    const std::map<int, std::string> parts = RecordedPartTags();
    if (parts.empty())
        return SendEmptyObject();

    // Part k carries the tag recorded for index k - 1 (none when that index is missing, which
    // the service refuses).
    std::string body = "{\"partsToCommit\": [";
    for (size_t number = 1; number <= parts.size(); ++number) {
        const auto found = parts.find(static_cast<int>(number) - 1);
        body += (number == 1 ? "" : ", ") + std::string("{\"partNum\": ") + std::to_string(number) +
                ", \"etag\": " + JsonString(found != parts.end() ? found->second : std::string()) + "}";
    }
    body += "]}";

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = "u/" + m_sFileName;
    request.m_sQuery = "uploadId=" + urlEncodeUseSafeChar(m_sUploadId, "-_.~");
    request.m_sContentType = "application/json";
    request.m_bNoAcl = true;
    RESTObjectCallbackData record;
    record.m_iBodyMode = 2;  // the reply is not read
    return AttachRequestBody(body, request, record, "CompleteMulitpart") && SendRequest(request, &record);
}

bool DZRFOracleBMCS::CleanupMulitpartUpload()
{
    if (m_sUploadId.empty())
        return true;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_DELETE;
    request.m_sKey = "u/" + m_sFileName;
    request.m_sQuery = "uploadId=" + urlEncodeUseSafeChar(m_sUploadId, "-_.~");
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}
