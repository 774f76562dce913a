// Data Lake files written: a whole piece as create, append and flush; a native file in parts as
// one create, an append per part at the part's own position, and one flush at the close. And
// the second road, through the account's blob endpoint: an Azure Blob object over the same
// account, prepared for one file at a time, chosen by "nCloudDataLakeGen2BlobUpload".

#include "DZRemoteFile/DZRFMSDataLakeGen2.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFMSAzure.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <string_view>

namespace {

constexpr unsigned long kAuthorizationFailure = 44136;
// The Data Lake service label and the domain label after it; the blob endpoint of the same
// account differs only in the service label.
constexpr std::string_view kDataLakeHostFragment = "dfs.core.";
constexpr size_t kServiceLabelLength = 3;

int BlobUploadSetting()
{
    return DZBaseRemoteFile::m_giDataLakeGen2BlobUpload.load();
}

// The append of size bytes at position; its body is the record's upload source.
RequestInfo AppendRequest(const std::string& resource, uint64_t position, uint64_t size, const std::string& md5,
                          const std::string& headers)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PATCH;
    request.m_sKey = resource;
    request.m_sQuery = "action=append&position=" + std::to_string(position);
    request.m_sExtraHeaders = headers;
    request.m_sContentType = "application/octet-stream";
    request.m_sContentHash = md5;
    request.m_llStartByte = 0;
    request.m_llByteCount = static_cast<int64_t>(size);
    request.m_bForceBackoff = true;
    return request;
}

// What a preparation of the blob-endpoint object gives it of a record: its content headers and
// its "x-ms-properties" list. Two files with the same key may share one preparation.
std::string PreparationKey(bool parts, const std::string& rootFolder, const std::string& name, const DZRFInfo& info)
{
    std::string key = parts ? "parts\n" + rootFolder + "/" + name : "object\n" + rootFolder;
    for (const auto& [header, value] : info.m_StandardHeaderMap)
        key += '\0' + header + '\0' + value;
    return key + '\0' + MapValue(info.m_MetaDataMap, "x-ms-properties");
}

}  // namespace

// The blob-endpoint object prepared for one file, held for the length of a send. Sends under the
// same preparation run side by side; a different preparation waits until none is in flight, so
// no send ever goes out with another file's name, headers or metadata.
class DZRFMSDataLakeGen2::BlobEndpointLease {
public:
    BlobEndpointLease(DZRFMSDataLakeGen2& owner, bool parts, const std::string& name, const DZRFInfo& info)
        : m_rOwner(owner)
    {
        const std::string key = PreparationKey(parts, owner.m_sRootFolder, name, info);
        std::unique_lock<std::mutex> lock(owner.m_BlobEndpointMutex);
        owner.m_BlobEndpointIdle.wait(lock, [&] {
            return owner.m_iBlobEndpointSends == 0 || owner.m_sBlobEndpointPreparation == key;
        });
        if (owner.m_iBlobEndpointSends == 0) {
            owner.m_sBlobEndpointPreparation.clear();
            m_pBlob = owner.GetAzureBlobObject(name, info);
            if (m_pBlob != nullptr)
                owner.m_sBlobEndpointPreparation = key;
        } else {
            m_pBlob = owner.m_pAzureBlob;
        }
        if (m_pBlob != nullptr)
            ++owner.m_iBlobEndpointSends;
    }
    ~BlobEndpointLease()
    {
        if (m_pBlob == nullptr)
            return;
        std::lock_guard<std::mutex> lock(m_rOwner.m_BlobEndpointMutex);
        if (--m_rOwner.m_iBlobEndpointSends == 0)
            m_rOwner.m_BlobEndpointIdle.notify_all();
    }
    BlobEndpointLease(const BlobEndpointLease&) = delete;
    BlobEndpointLease& operator=(const BlobEndpointLease&) = delete;

    DZRFMSAzure* Blob() const { return m_pBlob; }

private:
    DZRFMSDataLakeGen2& m_rOwner;
    DZRFMSAzure* m_pBlob = nullptr;
};

bool DZRFMSDataLakeGen2::SendRemoteFile(const void* data, const std::string& localFile, unsigned long long offset,
                                        unsigned long long size, std::string& name, const std::string& contentMD5,
                                        long long extra, std::string& etag)
{
    if (BlobUploadSetting() > 0) {
        // A record whose MD5 is not this piece's belongs to a whole file of many pieces: as blob
        // properties it would be wrong on each of them.
        const auto recorded = m_oFileExtraInfo.m_StandardHeaderMap.find("Content-MD5");
        if (recorded == m_oFileExtraInfo.m_StandardHeaderMap.end() || recorded->second == contentMD5) {
            BlobEndpointLease lease(*this, false, name, m_oFileExtraInfo);
            if (DZRFMSAzure* blob = lease.Blob()) {
                if (!blob->SendRemoteFile(data, localFile, offset, size, name, contentMD5, extra, etag)) {
                    TakeLastErrorOf(*blob);
                    return false;
                }
                m_llTotalWriteBytes += static_cast<int64_t>(size);
                return true;
            }
        }
    }

    RequestInfo request;
    if (!CreatePath(name, request))
        return false;
    if (size == 0)
        return true;

    const std::string resource = request.m_sKey;
    request = AppendRequest(resource, 0, size, contentMD5, request.m_sExtraHeaders);
    RESTObjectCallbackData record;
    FilePointer file;
    if (!SetUploadSource(record, data, localFile, offset, size, file, "SendRemoteFile"))
        return false;
    bool sent = SendRequest(request, &record);
    file.reset();
    if (sent) {
        m_llTotalWriteBytes += static_cast<int64_t>(size);
        sent = Flush(resource, size);
    }
    if (!sent) {
        // The half-written path goes; the failed request's error is what the caller learns.
        const uint64_t code = GetLastErrorCode();
        const std::string text = GetLastErrorText();
        DeleteRemoteFile(name);
        SetErrorCode(code, text);
    }
    return sent;
}

bool DZRFMSDataLakeGen2::CreatePath(const std::string& name, RequestInfo& request)
{
    request = RequestInfo();
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = "resource=file";
    request.m_sExtraHeaders = GetPropertiesHeaders(m_oFileExtraInfo, 1);
    RESTObjectCallbackData record;
    if (SendRequest(request, &record))
        return true;
    if (GetLastErrorCode() != kAuthorizationFailure)
        return false;
    // A path left by another writer may refuse the create; it is replaced.
    DeleteRemoteFile(name);
    SetErrorCode(0, "");
    RESTObjectCallbackData again;
    return SendRequest(request, &again);
}

bool DZRFMSDataLakeGen2::Flush(const std::string& resource, uint64_t position)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PATCH;
    request.m_sKey = resource;
    request.m_sQuery = "action=flush&position=" + std::to_string(position);
    request.m_sExtraHeaders = GetPropertiesHeaders(m_oFileExtraInfo, 2);
    request.m_bForceBackoff = true;
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

DZRFMSAzure* DZRFMSDataLakeGen2::GetAzureBlobObject()
{
    if (BlobUploadSetting() <= 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_BlobEndpointCreation);
    if (m_pAzureBlob != nullptr)
        return m_pAzureBlob;
    std::string account = GetFullAccountName();
    const size_t fragment = account.find(kDataLakeHostFragment);
    if (fragment == std::string::npos)
        return nullptr;
    account.replace(fragment, kServiceLabelLength, "blob");
    m_pAzureBlob = new DZRFMSAzure(3, account, GetFullAccountPassword(), "", GetJobID(), -1);
    // An object whose Init failed fails each request with its reason, which reaches the caller.
    m_pAzureBlob->Init();
    return m_pAzureBlob;
}

DZRFMSAzure* DZRFMSDataLakeGen2::GetAzureBlobObject(const std::string& name, const DZRFInfo& info)
{
    DZRFMSAzure* blob = GetAzureBlobObject();
    if (blob == nullptr)
        return nullptr;
    if (!name.empty())
        blob->SetCurrentFileName(m_sRootFolder + "/" + name);

    // Data Lake keeps user properties as "key=Base64(value)" pairs; on a blob they are metadata.
    // Both are set afresh for every file, so no file carries an earlier one's.
    DZRFInfo prepared;
    prepared.m_StandardHeaderMap = info.m_StandardHeaderMap;
    const auto properties = info.m_MetaDataMap.find("x-ms-properties");
    if (properties != info.m_MetaDataMap.end()) {
        for (const std::string& piece : SplitString(properties->second, ',')) {
            const size_t equals = piece.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string value = TrimStringSpaces(piece.substr(equals + 1));
            prepared.m_MetaDataMap[TrimStringSpaces(piece.substr(0, equals))] =
                Base64Decode(reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
        }
    }
    blob->SetMetaDataMap(prepared.m_MetaDataMap);
    blob->m_oFileExtraInfo = prepared;
    return blob;
}

bool DZRFMSDataLakeGen2::InitMulitpartUpload()
{
    m_bMultipartThroughBlob = false;
    if (BlobUploadSetting() == 2) {
        BlobEndpointLease lease(*this, true, m_sFileName, m_oFileExtraInfo);
        if (DZRFMSAzure* blob = lease.Blob()) {
            // The parts go as blocks of a new blob: what the path held before is removed first.
            if (!CleanupMulitpartUpload())
                return false;
            if (!blob->InitMulitpartUpload()) {
                TakeLastErrorOf(*blob);
                return false;
            }
            {
                DzCriticalSectionLock parts(blob->m_CriticalSectionCacheMap);
                blob->m_SubFileTagMap.clear();
            }
            m_bMultipartThroughBlob = true;
            return true;
        }
    }
    RequestInfo request;
    return CreatePath(m_sFileName, request);
}

bool DZRFMSDataLakeGen2::UploadSinglePart(const void* data, const std::string& localFile, int partIndex,
                                          unsigned long long offset, unsigned long long size,
                                          const std::string& contentMD5, std::string& etag)
{
    if (m_bMultipartThroughBlob) {
        BlobEndpointLease lease(*this, true, m_sFileName, m_oFileExtraInfo);
        DZRFMSAzure* blob = lease.Blob();
        if (blob == nullptr) {
            SetErrorCode(789, "UploadSinglePart() - the blob endpoint is no longer configured.");
            return false;
        }
        if (!blob->UploadSinglePart(data, localFile, partIndex, offset, size, contentMD5, etag)) {
            TakeLastErrorOf(*blob);
            return false;
        }
        m_llTotalWriteBytes += static_cast<int64_t>(size);
        // The blob's own completion commits what its map lists, read under its own lock.
        DzCriticalSectionLock parts(blob->m_CriticalSectionCacheMap);
        blob->m_SubFileTagMap[partIndex] = etag;
        return true;
    }

    const uint64_t position = static_cast<uint64_t>(partIndex) * static_cast<uint64_t>(m_llSubFileSize);
    RequestInfo request = AppendRequest(GetResourceName(m_sFileName), position, size, contentMD5, "");
    RESTObjectCallbackData record;
    return SendUploadBytes(request, record, data, localFile, offset, size, "UploadSinglePart");
}

bool DZRFMSDataLakeGen2::CompleteMulitpart()
{
    if (m_bMultipartThroughBlob) {
        m_bMultipartThroughBlob = false;
        BlobEndpointLease lease(*this, true, m_sFileName, m_oFileExtraInfo);
        DZRFMSAzure* blob = lease.Blob();
        if (blob == nullptr) {
            SetErrorCode(789, "CompleteMulitpart() - the blob endpoint is no longer configured.");
            return false;
        }
        if (!blob->CompleteMulitpart()) {
            TakeLastErrorOf(*blob);
            return false;
        }
        return true;
    }
    return Flush(GetResourceName(m_sFileName), static_cast<uint64_t>(m_llFileSize));
}

bool DZRFMSDataLakeGen2::CleanupMulitpartUpload()
{
    m_bMultipartThroughBlob = false;
    return DeleteRemoteFile(m_sFileName);
}
