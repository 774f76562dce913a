// A native object written as parallel parts: block blobs staged as blocks and committed by one
// block list, page blobs made at 1 TiB and shrunk to their length at the end, append blobs
// appended by one worker in part order, share files grown as parts reach past their length.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DzThread.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kBlockBlob = 0;
constexpr int kPageBlob = 1;
constexpr int kAppendBlob = 2;
constexpr int kShareFile = 3;
constexpr const char* kInitialPageBlobLength = "1099511627776";
constexpr uint64_t kPieceLimit = 4194304;
constexpr uint64_t kBlockLimit = 4194304000;
constexpr uint64_t kOldBlockLimit = 104857600;

}  // namespace

std::string DZRFMSAzure::BlockId(int part, int block)
{
    char text[32];
    std::snprintf(text, sizeof text, "%05d%03d", part, block);
    return Base64Encode(reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
}

void DZRFMSAzure::LimitSendPool(bool oneWorker)
{
    if (m_pSendFileThreadPool != nullptr)
        m_pSendFileThreadPool->setMaxCount(oneWorker ? 1 : m_iNumOfUploadThreads);
}

bool DZRFMSAzure::InitMulitpartUpload()
{
    return StartMultipart(true);
}

bool DZRFMSAzure::StartMultipart(bool maySwitch)
{
    const int mode = ChooseBlobType();
    if (mode == kBlockBlob)
        return true;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(m_sFileName);
    request.m_sContentType =
        m_oFileExtraInfo.m_sContentType.empty() ? std::string("binary/octet-stream") : m_oFileExtraInfo.m_sContentType;
    std::string headers = GetMetaDataHeader(GetCurrentStorageClass());
    if (mode == kPageBlob) {
        headers = AddConnector(headers, std::string("x-ms-blob-type: PageBlob\nx-ms-blob-content-length: ") +
                                            kInitialPageBlobLength, "\n");
    } else if (mode == kAppendBlob) {
        headers = AddConnector(headers, "x-ms-blob-type: AppendBlob", "\n");
        // Appends must reach the service in part order.
        LimitSendPool(true);
    } else {
        headers = AddConnector(headers, "x-ms-type: File\nx-ms-content-length: " + std::to_string(m_llFileSize), "\n");
        headers = AddConnector(headers, GetAzureFileHeader(true, m_oFileExtraInfo), "\n");
        SetAzureFileRequiredHeader(true, headers);
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        m_llShareFileLength = m_llFileSize;
    }
    request.m_sExtraHeaders = headers;

    RESTObjectCallbackData record;
    bool created = SendMakingParents(m_sFileName, request, record, true);
    if (!created && mode == kShareFile && GetLastErrorCode() == 44108) {
        std::string reset = "x-ms-file-attributes: None";
        SetAzureFileRequiredHeader(false, reset);
        created = PutWithHeaders(m_sFileName, "comp=properties", reset) && SendRequest(request, &record);
    }
    if (created)
        return true;
    if (GetLastErrorCode() == 44335 && mode != kShareFile) {
        RememberRefusedBlobType(mode);
        LogEventMessage(1, "DZRFMSAzure::InitMulitpartUpload, failed to create the blob - Error: " + GetLastErrorText());
        // One switch per upload: an account that refuses both types would switch without end.
        if (!m_bRootFolderInFileName || !maySwitch)
            return false;
        if (mode == kAppendBlob)
            LimitSendPool(false);
        SetErrorCode(0, "");
        LogEventMessage(1, "DZRFMSAzure::InitMulitpartUpload, retry with different the blob type.");
        return StartMultipart(false);
    }
    if (GetLastErrorCode() == 44319) {
        DeleteRemoteFile(m_sFileName);
        SetErrorCode(0, "");
        created = SendRequest(request, &record);
    }
    if (!created)
        LogEventMessage(1, "DZRFMSAzure::InitMulitpartUpload, failed to create the blob - Error: " + GetLastErrorText());
    return created;
}

bool DZRFMSAzure::UploadSinglePart(const void* data, const std::string& localFile, int index,
                                   unsigned long long offset, unsigned long long size, const std::string& hash,
                                   std::string& partText)
{
    const int mode = static_cast<int>(m_llPageMode.load());
    const uint64_t partStart = static_cast<uint64_t>(index) * static_cast<uint64_t>(m_llSubFileSize);
    if (mode == kShareFile && !GrowShareFile(static_cast<int64_t>(partStart + size)))
        return false;
    partText.clear();

    const uint64_t limit = mode != kBlockBlob ? kPieceLimit : GetAPIVersion() == "2017-04-17" ? kOldBlockLimit
                                                                                             : kBlockLimit;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(m_sFileName);
    if (mode == kBlockBlob) {
        request.m_sContentType = "binary/octet-stream";
        request.m_sExtraHeaders = AddConnector(GetMetaDataHeader(GetCurrentStorageClass()), "x-ms-blob-type: BlockBlob", "\n");
    }
    static constexpr std::array<const char*, 4> kQuery = {"", "comp=page", "comp=appendblock", "comp=range"};

    RESTObjectCallbackData record;
    FilePointer file;
    uint64_t position = offset;
    uint64_t remaining = size;
    int block = 0;
    do {
        const uint64_t step = std::min(limit - position % limit, remaining);
        const uint64_t destination = partStart + (position - offset);
        const char* bytes = data != nullptr ? static_cast<const char*>(data) + (position - offset) : nullptr;
        const std::string range = std::to_string(destination) + "-" + std::to_string(destination + step - 1);
        std::string blockId;
        if (mode == kBlockBlob) {
            blockId = BlockId(index, block);
            request.m_sQuery = "blockid=" + urlEncode(blockId) + "&comp=block";
        } else {
            request.m_sQuery = kQuery[mode];
            if (mode == kPageBlob)
                request.m_sExtraHeaders = "x-ms-page-write: update\nx-ms-range: bytes = " + std::to_string(destination) +
                                          " - " + std::to_string(destination + step - 1);
            else if (mode == kAppendBlob)
                request.m_sExtraHeaders = "x-ms-blob-condition-appendpos: " + std::to_string(destination);
            else
                request.m_sExtraHeaders = "x-ms-write: update\nx-ms-range: bytes=" + range;
        }
        request.m_sContentHash = PieceDigest(hash, step == size, bytes, localFile, position, step,
                                             size > limit && GetHash() != nullptr);
        if (!SetUploadSource(record, bytes, localFile, position, step, file, "UploadSinglePart"))
            return false;
        bool sent = SendRequest(request, &record);
        if (!sent && mode == kBlockBlob && index == 0 && position == offset && GetLastErrorCode() == 44319) {
            DeleteRemoteFile(m_sFileName);
            SetErrorCode(0, "");
            SetUploadSource(record, bytes, localFile, position, step, file, "UploadSinglePart");
            sent = SendRequest(request, &record);
        }
        if (!sent)
            return false;
        if (mode == kBlockBlob) {
            partText += "<Latest>" + blockId + "</Latest>";
            ++block;
        }
        remaining -= step;
        position += step;
    } while (remaining > 0);
    m_llTotalWriteBytes += static_cast<int64_t>(size);
    return true;
}

std::string DZRFMSAzure::PieceDigest(const std::string& hash, bool wholeData, const void* bytes,
                                     const std::string& localFile, uint64_t position, uint64_t length, bool ownDigests)
{
    if (wholeData && !ownDigests)
        return hash;
    // A piece of the data carries the digest of its own bytes, or none: the caller's digest of
    // the whole would be refused.
    if (hash.empty() && !ownDigests)
        return std::string();
    std::string digest;
    if (!DigestUploadBytes(DzcHash::MD5, bytes, localFile, position, length, digest, "DZRFMSAzure::SendRemoteFile")) {
        SetErrorCode(0, "");
        return std::string();
    }
    return digest;
}

bool DZRFMSAzure::GrowShareFile(int64_t end)
{
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    if (end <= m_llShareFileLength)
        return true;
    std::string headers =
        AddConnector(GetMetaDataHeader(GetCurrentStorageClass()), "x-ms-content-length: " + std::to_string(end), "\n");
    SetAzureFileRequiredHeader(false, headers);
    if (!PutWithHeaders(m_sFileName, "comp=properties", headers))
        return false;
    m_llShareFileLength = end;
    return true;
}

bool DZRFMSAzure::CompleteMulitpart()
{
    const int mode = static_cast<int>(m_llPageMode.load());
    std::map<int, std::string> parts;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        parts = m_SubFileTagMap;
    }
    if (mode == kAppendBlob)
        LimitSendPool(false);
    if (parts.empty()) {
        if (mode == kAppendBlob || mode == kShareFile)
            return true;
        std::string name = m_sFileName;
        std::string etag;
        return SendRemoteFile(nullptr, "", 0, 0, name, "", 0, etag);
    }
    if (mode == kAppendBlob)
        return true;

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(m_sFileName);
    std::string headers = GetMetaDataHeader(GetCurrentStorageClass());
    std::string body;
    RESTObjectCallbackData record;
    if (mode == kBlockBlob) {
        request.m_sQuery = "comp=blocklist";
        request.m_sContentType = "application/xml";
        body = "<BlockList>";
        for (const auto& [index, text] : parts)
            body += text;
        body += "</BlockList>";
        record.SetUploadText(body);
    } else if (mode == kPageBlob) {
        request.m_sQuery = "comp=properties";
        headers = AddConnector(headers, "x-ms-blob-content-length: " + std::to_string(m_llFilePosition), "\n");
    } else {
        if (MapValue(m_oFileExtraInfo.m_PropertyMap, "file-attributes").find("ReadOnly") == std::string::npos) {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            m_llShareFileLength = m_llFileSize;
            return true;
        }
        request.m_sQuery = "comp=properties";
        headers = AddConnector(headers, GetAzureFileHeader(false, m_oFileExtraInfo), "\n");
    }
    request.m_sExtraHeaders = headers;
    bool done = SendRequest(request, &record);
    if (!done && mode == kBlockBlob && GetLastErrorCode() == 44319) {
        DeleteRemoteFile(m_sFileName);
        SetErrorCode(0, "");
        record.SetUploadText(body);
        done = SendRequest(request, &record);
    }
    if (!done)
        return false;
    if (mode == kShareFile) {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        m_llShareFileLength = m_llFileSize;
        return true;
    }
    if (mode == kPageBlob) {
        // The blob's length is whole pages; its metadata keeps the file's own.
        request.m_sQuery = "comp=metadata";
        request.m_sExtraHeaders = AddConnector(headers, m_sMetaPrefix + "filelength: " + std::to_string(m_llFileSize), "\n");
        RESTObjectCallbackData metadata;
        return SendRequest(request, &metadata);
    }
    return SetTierAfterUpload(m_sFileName);
}

bool DZRFMSAzure::CleanupMulitpartUpload()
{
    if (m_llPageMode == kAppendBlob)
        LimitSendPool(false);
    // Staged blocks change nothing until their list is committed: the block blob stored under the
    // name is still the one there before, which a failed write or copy must leave, and the service
    // drops uncommitted blocks itself. The other types were made anew by the start of the upload,
    // so what stands under the name is this upload's part-written object.
    if (m_llPageMode == kBlockBlob)
        return true;
    return DZRESTBaseRemoteFile::DeleteRemoteFile(m_sFileName);
}
