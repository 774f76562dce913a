// Whole objects written: a block blob in one Put Blob; page blobs, append blobs and share files
// created, then written in pieces that end on 4 MiB boundaries (a partial last page padded);
// the switch between block and page blobs for accounts that refuse one; the tier of a block blob
// set afterwards; byte ranges of page blobs and share files released.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kWriteBoundary = 4194304;
constexpr uint64_t kPageSize = 512;
constexpr int kBlockBlob = 0;
constexpr int kPageBlob = 1;
constexpr int kAppendBlob = 2;
constexpr int kShareFile = 3;

std::string RangeHeader(const char* name, uint64_t first, uint64_t last)
{
    return std::string(name) + ": bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

bool DZRFMSAzure::SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                 unsigned long long length, std::string& name, const std::string& hash, long long,
                                 std::string& etag)
{
    return UploadObject(UploadSource{buffer, localFile, offset, length}, name, hash, etag, true);
}

int DZRFMSAzure::ChooseBlobType()
{
    int mode = static_cast<int>(m_llPageMode.load());
    if (m_bRootFolderInFileName) {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        if (mode == kPageBlob && m_gBlockBlobOnlyAccountList.contains(m_sAccountName))
            mode = kBlockBlob;
        else if (mode != kPageBlob && m_gPageBlobOnlyAccountList.contains(m_sAccountName))
            mode = kPageBlob;
    }
    if (m_bAzureFile)
        mode = kShareFile;
    m_llPageMode = mode;
    return mode;
}

void DZRFMSAzure::RememberRefusedBlobType(int refusedMode)
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    if (refusedMode == kPageBlob)
        m_gBlockBlobOnlyAccountList.insert(m_sAccountName);
    else
        m_gPageBlobOnlyAccountList.insert(m_sAccountName);
}

bool DZRFMSAzure::RetryWithOtherBlobType(const UploadSource& source, std::string& name, const std::string& hash,
                                         std::string& etag, bool maySwitch)
{
    // An account that refuses both types would otherwise switch without end.
    if (!m_bRootFolderInFileName || !maySwitch)
        return false;
    SetErrorCode(0, "");
    LogEventMessage(1, "DZRFMSAzure::SendRemoteFile, retry with different the blob type.");
    return UploadObject(source, name, hash, etag, false);
}

bool DZRFMSAzure::CreateForPieces(int mode, const std::string& name, uint64_t size, RequestInfo& request,
                                  RESTObjectCallbackData& record)
{
    std::string headers = GetMetaDataHeader(GetCurrentStorageClass());
    if (mode == kPageBlob) {
        const uint64_t rounded = (size + kPageSize - 1) / kPageSize * kPageSize;
        headers = AddConnector(headers, "x-ms-blob-type: PageBlob\nx-ms-blob-content-length: " + std::to_string(rounded),
                               "\n");
        // A padded last page: the file's own length goes with it, as a multipart page blob keeps it.
        if (rounded != size)
            headers = AddConnector(headers, m_sMetaPrefix + "filelength: " + std::to_string(size), "\n");
    } else if (mode == kAppendBlob) {
        headers = AddConnector(headers, "x-ms-blob-type: AppendBlob", "\n");
    } else {
        headers = AddConnector(headers, "x-ms-type: file\nx-ms-content-length: " + std::to_string(size), "\n");
        headers = AddConnector(headers, GetAzureFileHeader(true, m_oFileExtraInfo), "\n");
        SetAzureFileRequiredHeader(true, headers);
    }
    request.m_sExtraHeaders = headers;
    bool created = SendMakingParents(name, request, record, false);
    if (!created && mode != kShareFile && GetLastErrorCode() == 44319) {
        // Another type of blob holds the name.
        DeleteRemoteFile(name);
        SetErrorCode(0, "");
        created = SendRequestRetry(request, &record, false);
    } else if (!created && mode == kShareFile && GetLastErrorCode() == 44108) {
        std::string reset = "x-ms-file-attributes: None";
        SetAzureFileRequiredHeader(false, reset);
        if (PutWithHeadersOnce(name, "comp=properties", reset))
            created = SendRequestRetry(request, &record, false);
    }
    return created;
}

bool DZRFMSAzure::UploadObject(const UploadSource& source, std::string& name, const std::string& hash,
                               std::string& etag, bool maySwitch)
{
    const int mode = ChooseBlobType();
    const uint64_t size = source.m_ullLength;
    if (mode == kPageBlob && size % kPageSize != 0 && !m_bRootFolderInFileName) {
        SetErrorCode(789, "DZRFMSAzure::SendRemoteFile() - bad file size for page blob, size = " + std::to_string(size));
        return false;
    }

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_bForceBackoff = true;
    request.m_sContentType =
        m_oFileExtraInfo.m_sContentType.empty() ? std::string("binary/octet-stream") : m_oFileExtraInfo.m_sContentType;

    FilePointer file;
    RESTObjectCallbackData record;
    if (mode != kBlockBlob && !CreateForPieces(mode, name, size, request, record)) {
        const unsigned long code = GetLastErrorCode();
        if (code == 44335 && mode != kShareFile) {
            RememberRefusedBlobType(mode);
            LogEventMessage(1, "DZRFMSAzure::SendRemoteFile, failed to create the blob - Error: " + GetLastErrorText());
            return RetryWithOtherBlobType(source, name, hash, etag, maySwitch);
        }
        static constexpr std::array<const char*, 4> kWhat = {"", "page blob", "append blob", "file"};
        LogEventMessage(1, std::string("DZRFMSAzure::SendRemoteFile, failed to create the ") + kWhat[mode] +
                               " - Error: " + GetLastErrorText());
        return false;
    }

    bool written = false;
    if (mode == kBlockBlob) {
        request.m_sContentHash = hash;
        request.m_sExtraHeaders = AddConnector(GetMetaDataHeader(GetCurrentStorageClass()), "x-ms-blob-type: BlockBlob", "\n");
        if (!SetUploadSource(record, source.m_pBuffer, source.m_sLocalFile, source.m_ullOffset, size, file,
                             "SendRemoteFile"))
            return false;
        written = SendRequest(request, &record);
        const unsigned long code = GetLastErrorCode();
        if (!written && (code == 44319 || code == 44317)) {
            DeleteRemoteFile(name);
            SetErrorCode(0, "");
            SetUploadSource(record, source.m_pBuffer, source.m_sLocalFile, source.m_ullOffset, size, file,
                            "SendRemoteFile");
            written = SendRequest(request, &record);
        }
        if (!written && GetLastErrorCode() == 44335) {
            RememberRefusedBlobType(kBlockBlob);
            LogEventMessage(1, "DZRFMSAzure::SendRemoteFile, failed to create the blob - Error: " + GetLastErrorText());
            return RetryWithOtherBlobType(source, name, hash, etag, maySwitch);
        }
    } else {
        written = WritePieces(mode, source, hash, request, record, file);
    }
    if (!written)
        return false;

    if (mode == kShareFile && MapValue(m_oFileExtraInfo.m_PropertyMap, "file-attributes").find("ReadOnly") !=
                                  std::string::npos) {
        std::string headers =
            AddConnector(GetMetaDataHeader(GetCurrentStorageClass()), GetAzureFileHeader(false, m_oFileExtraInfo), "\n");
        if (!PutWithHeaders(name, "comp=properties", headers))
            return false;
    }
    etag = record.m_sETag;
    m_llTotalWriteBytes += static_cast<int64_t>(size);
    return mode == kBlockBlob ? SetTierAfterUpload(name) : true;
}

bool DZRFMSAzure::WritePieces(int mode, const UploadSource& source, const std::string& hash, RequestInfo& request,
                              RESTObjectCallbackData& record, FilePointer& file)
{
    static constexpr std::array<const char*, 4> kQuery = {"", "comp=page", "comp=appendblock", "comp=range"};
    request.m_sQuery = kQuery[mode];
    const uint64_t size = source.m_ullLength;
    const bool ownDigests = size > kWriteBoundary && GetHash() != nullptr;
    std::array<char, kPageSize> pad{};

    uint64_t position = source.m_ullOffset;
    uint64_t remaining = size;
    if (mode != kAppendBlob && remaining == 0)
        return true;
    do {
        uint64_t step = kWriteBoundary - position % kWriteBoundary;
        if (remaining < step)
            step = mode == kPageBlob ? remaining / kPageSize * kPageSize : remaining;
        const char* bytes =
            source.m_pBuffer != nullptr ? static_cast<const char*>(source.m_pBuffer) + (position - source.m_ullOffset)
                                        : nullptr;
        std::string localFile = source.m_sLocalFile;
        bool padded = false;
        if (step == 0) {
            // The last page: the remaining bytes followed by zeros.
            pad.fill(0);
            if (bytes != nullptr) {
                std::memcpy(pad.data(), bytes, remaining);
            } else if (!ReadPadFromFile(source, position, remaining, pad.data(), file)) {
                return false;
            }
            bytes = pad.data();
            localFile.clear();
            step = kPageSize;
            remaining = kPageSize;
            padded = true;
        }

        if (mode == kAppendBlob)
            request.m_sExtraHeaders = "x-ms-blob-condition-appendpos: " + std::to_string(position);
        else if (mode == kPageBlob)
            request.m_sExtraHeaders =
                "x-ms-page-write: update\n" + RangeHeader("x-ms-range", position, position + step - 1);
        else
            request.m_sExtraHeaders = "x-ms-write: update\n" + RangeHeader("x-ms-range", position, position + step - 1);

        request.m_sContentHash =
            step == 0 ? std::string() : PieceDigest(hash, !padded && step == size, bytes, localFile, position, step, ownDigests);

        if (padded) {
            record.m_pUploadBuffer = bytes;
            record.m_pUploadFile = nullptr;
            record.m_llUploadSize = static_cast<int64_t>(step);
            record.m_llUploadRemaining = record.m_llUploadSize;
            record.m_llUploadStart = 0;
        } else if (!SetUploadSource(record, bytes, localFile, position, step, file, "SendRemoteFile")) {
            return false;
        }
        if (!SendRequest(request, &record))
            return false;
        remaining -= step;
        position += step;
    } while (remaining > 0);
    return true;
}

bool DZRFMSAzure::ReadPadFromFile(const UploadSource& source, uint64_t position, uint64_t count, char* pad,
                                  FilePointer& file)
{
    if (!file) {
        file.reset(fopen(source.m_sLocalFile.c_str(), "rb"));
        if (!file) {
            SetErrorCode(44112, "failed to open file " + source.m_sLocalFile);
            LogEventMessage(1, "SendRemoteFile() - Error: " + GetLastErrorText());
            return false;
        }
    }
    if (fseeko(file.get(), static_cast<off_t>(position), SEEK_SET) != 0 ||
        fread(pad, 1, count, file.get()) != count) {
        SetErrorCode(44112, "failed to read file " + source.m_sLocalFile);
        LogEventMessage(1, "SendRemoteFile() - Error: " + GetLastErrorText());
        return false;
    }
    return true;
}

bool DZRFMSAzure::SetTierAfterUpload(const std::string& name)
{
    const std::string storageClass = GetCurrentStorageClass();
    if (storageClass.empty() || gbDirectToArchiveSupport)
        return true;
    int tier = std::atoi(storageClass.c_str());
    if (tier <= 0)
        return true;
    if (tier > 3)
        tier = (m_iRecallOption & 4) != 0 ? 3 : tier - 3;
    if ((tier == 1 || tier == 2) && tier == GetDefaultStorageTier())
        return true;
    long long started = 0;
    long long inProgress = 0;
    long long done = 0;
    return RestoreRemoteFile(name, 0, tier, started, inProgress, done);
}

bool DZRFMSAzure::PutWithHeadersOnce(const std::string& name, const std::string& query, const std::string& headers)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = query;
    request.m_sExtraHeaders = headers;
    RESTObjectCallbackData record;
    return SendRequestRetry(request, &record, false);
}

bool DZRFMSAzure::SetSparseForRemoteFile(const std::string& name, long long offset, long long size, long long& done)
{
    done = 0;
    if (m_bAzureFile)
        m_llPageMode = kShareFile;
    const int64_t mode = m_llPageMode;
    if (mode != kPageBlob && mode != kShareFile) {
        SetErrorCode(789, "DZRFMSAzure::SetSparseForRemoteFile() - only supported for page/file mode");
        return false;
    }
    long long first = offset;
    long long last = offset + size - 1;
    if (mode == kPageBlob) {
        const long long page = static_cast<long long>(kPageSize);
        first = (offset + page - 1) / page * page;
        last = (offset + size) / page * page - 1;
    }
    // A single byte of a share file is a range too.
    if (offset < 0 || size <= 0 || last < first) {
        LogEventMessage(3, "SetSparseForRemoteFile() - invalid range: " + std::to_string(offset) +
                               " size  = " + std::to_string(size));
        return true;
    }
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = mode == kPageBlob ? "comp=page" : "comp=range";
    request.m_sExtraHeaders = std::string(mode == kPageBlob ? "x-ms-page-write: clear" : "x-ms-write: clear") + "\n" +
                              RangeHeader("x-ms-range", static_cast<uint64_t>(first), static_cast<uint64_t>(last));
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    done = last - first + 1;
    return true;
}
