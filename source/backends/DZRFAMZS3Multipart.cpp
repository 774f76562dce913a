// S3 multipart upload of a native file: the start, parts sent from memory or a local file, parts
// copied from ranges of other objects, the completion with the retention it carries, and the
// abort. Part workers of one upload call the part operations at the same time.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <map>

namespace {

constexpr const char* kPartContentType = "binary/octet-stream";

std::string PartSubResource(int index, const std::string& uploadId)
{
    return "partNumber=" + std::to_string(index + 1) + "&uploadId=" + uploadId;
}

}  // namespace

bool DZRFAMZS3::InitMulitpartUpload()
{
    if (m_iVendorType == 18) {
        SetErrorCode(789, "DZBaseRemoteFile::InitMulitpartUpload - Multipart upload is not supported for this vendor");
        return false;
    }
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = GetResourceName(m_sFileName);
    request.m_sSubResource = "uploads";
    request.m_sContentType =
        m_oFileExtraInfo.m_sContentType.empty() ? std::string(kPartContentType) : m_oFileExtraInfo.m_sContentType;
    request.m_sExtraHeaders = GetMetaDataHeader(GetCurrentStorageClass());
    request.m_bReplyNeeded = true;
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    const std::string& uploadId = record.m_asResult[4];
    if (uploadId.empty()) {
        SetErrorCode(44058, "failed to get Upload ID");
        LogEventMessage(1, "InitMulitpartUpload() - Error: " + GetLastErrorText());
        return false;
    }
    m_sMultipartUploadId = uploadId;
    return true;
}

bool DZRFAMZS3::UploadSinglePart(const void* data, const std::string& localFile, int index,
                                 unsigned long long offset, unsigned long long size, const std::string& hash,
                                 std::string& etag)
{
    etag.clear();
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(m_sFileName);
    request.m_sSubResource = PartSubResource(index, m_sMultipartUploadId);
    request.m_sContentType = kPartContentType;
    request.m_sExtraHeaders = GetUserSecurityHeader();
    request.m_sContentHash = hash;
    request.m_bNoAcl = true;

    RESTObjectCallbackData record;
    FilePointer file;
    if (!SetUploadSource(record, data, localFile, offset, size, file, "UploadSinglePart"))
        return false;
    auto digest = [&](DzcHash::Algorithm algorithm, std::string& text) {
        return DigestUploadBytes(algorithm, data, localFile, offset, size, text, "UploadSinglePart");
    };
    // A signature over SHA-256 payload hashes must sign the part's own bytes.
    if (request.m_sContentHash.empty() && GetHashType() == 2 && size > 0 &&
        !digest(DzcHash::SHA256, request.m_sContentHash))
        return false;
    if (m_iUseMD5 != 0 && GetHashType() == 2 && !digest(DzcHash::MD5, request.m_sContentMD5))
        return false;

    bool sent = SendRequest(request, &record);
    // The bucket demanded Content-MD5 (the send marked it so): once more with it.
    if (!sent && m_iUseMD5 != 0 && request.m_sContentMD5.empty() && GetLastErrorCode() == 44327) {
        record.m_sStatusText.clear();
        if (!digest(DzcHash::MD5, request.m_sContentMD5) ||
            !SetUploadSource(record, data, localFile, offset, size, file, "UploadSinglePart"))
            return false;
        sent = SendRequest(request, &record);
    }
    if (!sent)
        return false;
    return TakePartTag(record.m_sETag, size, etag, "UploadSinglePart");
}

bool DZRFAMZS3::CopySinglePart(const std::string& source, int index, unsigned long long offset,
                               unsigned long long length, unsigned long long, std::string& etag)
{
    etag.clear();
    // An empty range has no last byte: its header would name the rest of the source instead.
    if (length == 0) {
        SetErrorCode(103, "CopySinglePart() - empty range at " + std::to_string(offset) + " of " + source);
        LogEventMessage(1, "CopySinglePart() - Error: " + GetLastErrorText());
        return false;
    }
    // The key travels URL-encoded, as a whole-object copy sends it: a raw "%", "+" or blank
    // would name another object.
    std::string bucket;
    std::string key;
    GetRootFolderForRemoteHost(ToUNCPath(source), bucket, key);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(m_sFileName);
    request.m_sSubResource = PartSubResource(index, m_sMultipartUploadId);
    request.m_sContentType = kPartContentType;
    // In the service's own vocabulary (the engine's copy-source name): a dialect signs only its
    // own vendor headers.
    const std::string copySource = m_pRequestAPI != nullptr && !m_pRequestAPI->m_sCopySourceHeaderName.empty()
                                       ? m_pRequestAPI->m_sCopySourceHeaderName
                                       : std::string("x-amz-copy-source");
    request.m_sExtraHeaders = copySource + ": /" + bucket + "/" + urlEncode(key) + "\n" + copySource +
                              "-range: bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
    request.m_bNoAcl = true;
    RESTObjectCallbackData record;
    record.ReadsDocument("CopyPartResult");
    if (!SendRequest(request, &record))
        return false;
    return TakePartTag(record.m_asResult[4], length, etag, "CopySinglePart");
}

bool DZRFAMZS3::CompleteMulitpart()
{
    const std::map<int, std::string> parts = RecordedPartTags();
    // Nothing went into the upload: the empty object is stored by one PUT and the upload given up
    // (else it stays listed and billed). The file is written whatever becomes of the upload; a
    // failed PUT leaves the abort to the close's clean-up.
    if (parts.empty()) {
        if (!SendEmptyObject())
            return false;
        if (!CleanupMulitpartUpload()) {
            LogEventMessage(1, "CompleteMulitpart() - failed to abort the upload " + m_sMultipartUploadId + " of " +
                                   m_sFileName + ", error: " + GetLastErrorText());
            SetErrorCode(0, GetLastErrorText());
        }
        return true;
    }

    std::string body = "<CompleteMultipartUpload>";
    int number = 1;
    for (const auto& [index, partETag] : parts) {
        // A part never recorded would leave a hole in the object, or join the wrong bytes.
        if (index != number - 1) {
            SetErrorCode(103, "CompleteMulitpart() - part " + std::to_string(number) + " of " + m_sFileName +
                                  " was never uploaded");
            LogEventMessage(1, "CompleteMulitpart() - Error: " + GetLastErrorText());
            return false;
        }
        body += "<Part><PartNumber>" + std::to_string(number++) + "</PartNumber><ETag>" + partETag + "</ETag></Part>";
    }
    body += "</CompleteMultipartUpload>";

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = GetResourceName(m_sFileName);
    request.m_sSubResource = "uploadId=" + m_sMultipartUploadId;
    request.m_sContentType = "application/xml";
    request.m_bNoAcl = true;
    request.m_bReplyNeeded = true;
    RESTObjectCallbackData record;
    if (!AttachRequestBody(body, request, record)) {
        LogEventMessage(1, "CompleteMulitpart() - Error: " + GetLastErrorText());
        return false;
    }
    if (!SendRequest(request, &record))
        return false;

    // The service may answer a completion that failed with 200 and an error document; only a
    // completion result means the object exists.
    const std::map<std::string, std::string>& values = record.m_mapMetaData;
    if (values.count(kCompletionResultKey) == 0) {
        const auto code = values.find("errorcode");
        if (code != values.end()) {
            int32_t mapped = 0;
            ErrorParseCallback(code->second.c_str(), &mapped);
            const auto message = values.find("errormessage");
            SetErrorCode(static_cast<uint64_t>(mapped),
                         "CompleteMulitpart() - the completion of " + m_sFileName + " failed, code = " + code->second +
                             ", message = " + (message != values.end() ? message->second : std::string()));
        } else {
            SetErrorCode(44023, "CompleteMulitpart() - the reply to the completion of " + m_sFileName +
                                    " is not a completion result");
        }
        LogEventMessage(1, "CompleteMulitpart() - Error: " + GetLastErrorText());
        return false;
    }

    if (m_llRetentionTime <= 0 || SetRetention(m_sFileName, m_llRetentionTime))
        return true;
    if (GetLastErrorCode() != 44077)
        return false;
    LogEventMessage(1, "Ignore Set object lock failure, the object locked option may not be enabled for bucket " +
                           m_sRootFolder);
    SetErrorCode(0, GetLastErrorText());
    return true;
}

bool DZRFAMZS3::CleanupMulitpartUpload()
{
    if (m_sMultipartUploadId.empty())
        return true;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_DELETE;
    request.m_sKey = GetResourceName(m_sFileName);
    request.m_sSubResource = "uploadId=" + m_sMultipartUploadId;
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}
