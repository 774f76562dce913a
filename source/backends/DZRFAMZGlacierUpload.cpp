// Archives written to a vault: SHA-256 tree hashes over the 1 MiB chunk digests that the file
// engine collects while it writes, a whole archive in one request, and the multipart upload of
// an open file whose parts the upload workers send while the writer goes on hashing.

#include "DZRemoteFile/DZRFAMZGlacier.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DzcHash.h"

#include <algorithm>

namespace {

// Bytes behind one leaf digest. Leaf positions and chunk counts are both worked out from it, so it
// has to equal the chunk size used when the digests are collected.
constexpr unsigned long long kChunk = 1048576;
constexpr const char* kArchiveContentType = "binary/octet-stream";

}  // namespace

// Hashes neighbouring digests in pairs, level by level, until one is left: 5 leaves become 3, then
// 2, then the root. The vector is taken by value because each level is consumed while the next is
// built.
DzcBucket DZRFAMZGlacier::ComputeTreeHash(std::vector<DzcBucket> digests)
{
    while (digests.size() > 1) {
        std::vector<DzcBucket> level;
        level.reserve((digests.size() + 1) / 2);
        for (size_t i = 0; i < digests.size(); i += 2) {
            // A digest without a partner moves up unchanged instead of being hashed again. Three
            // leaves give H(H(d0,d1),d2).
            if (i + 1 == digests.size()) {
                level.push_back(std::move(digests[i]));
                break;
            }
            DzcSHA256 pair;
            pair.update(digests[i].getData(), digests[i].getSize());
            pair.update(digests[i + 1].getData(), digests[i + 1].getSize());
            level.push_back(pair.finish());
        }
        digests = std::move(level);
    }
    // A single leaf is its own root, and an empty list gives an empty bucket.
    return digests.empty() ? DzcBucket() : std::move(digests.front());
}

// Hashes count leaves starting at the first chunk of part index, and returns the root as Base64.
// Callers turn it into hex for the header.
bool DZRFAMZGlacier::GetTreeHashString(unsigned long index, unsigned long count, std::string& treeHash)
{
    if (TreeHashLeafCount() == 0) {
        SetErrorCode(44058, "GetTreeHashString - no hash tree created. ");
        return false;
    }
    // A hash over nothing would be the service's refusal at best, a wrong archive at worst.
    if (count == 0) {
        SetErrorCode(44058, "GetTreeHashString - no chunk to hash for part " + std::to_string(index) + ".");
        return false;
    }
    // Turns a part number into a leaf number: with 4 MiB parts, part 3 starts at leaf 12. Callers
    // that hash the whole archive pass index 0, so the part size does not matter to them.
    const unsigned long first = index * static_cast<unsigned long>(m_llSubFileSize / kChunk);
    std::vector<DzcBucket> leaves;
    unsigned long missing = 0;
    if (!TreeHashLeaves(first, count, leaves, missing)) {
        SetErrorCode(44058, "GetTreeHashString - no digest of chunk " + std::to_string(missing) +
                                " in the hash tree. ");
        return false;
    }
    // Callers test a bool, so an exception from the hash engine is turned into error 44008 here.
    try {
        const DzcBucket root = ComputeTreeHash(std::move(leaves));
        treeHash = Base64Encode(root.getData(), static_cast<int>(root.getSize()));
    } catch (...) {
        SetErrorCode(44008, "Failed to create hash.");
        return false;
    }
    return true;
}

// Stores the archive in one request. On success name no longer holds the caller's name but the
// archive id from the service, which later calls need.
bool DZRFAMZGlacier::SendRemoteFile(const void* data, const std::string& localFile, unsigned long long offset,
                                    unsigned long long size, std::string& name, const std::string& hash, long long,
                                    std::string& etag)
{
    std::string treeHash;
    // The hash covers all collected leaves, so the digests must be complete and belong to exactly
    // the bytes sent below.
    if (!GetTreeHashString(0, static_cast<unsigned long>(TreeHashLeafCount()), treeHash))
        return false;
    if (size == 0) {
        SetErrorCode(44058, "SendRemoteFile - an archive of no bytes cannot be stored.");
        return false;
    }
    // The given name is about to be replaced by the id, so the description carries it to the
    // service.
    const std::string description = m_sRootFolder + "/" + name;
    // Extra headers are joined by line feeds, so a break inside the description would end its
    // header early.
    if (!RefuseLineBreak(description, "The archive description"))
        return false;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = GetResourceName("") + "/archives";
    request.m_sContentType =
        m_oFileExtraInfo.m_sContentType.empty() ? std::string(kArchiveContentType) : m_oFileExtraInfo.m_sContentType;
    request.m_sExtraHeaders = AddConnector(GetMetaDataHeader(GetCurrentStorageClass()),
                                           "x-amz-archive-description: " + description, "\n");
    // This is the root of the tree, while m_sContentHash below is the hash the caller supplied;
    // the two are sent separately.
    request.m_sExtraHeaders += "\nx-amz-sha256-tree-hash: " + Base64ToHex(treeHash);
    request.m_sContentHash = hash;
    request.m_bForceBackoff = true;

    RESTObjectCallbackData record;
    FilePointer file;
    if (!SetUploadSource(record, data, localFile, offset, size, file, "SendRemoteFile"))
        return false;
    if (!SendRequest(request, &record))
        return false;
    if (!TakeArchiveId(record, name, "SendRemoteFile"))
        return false;
    etag = record.m_sETag;
    m_llTotalWriteBytes += static_cast<int64_t>(size);
    return true;
}

// The name changes only when an id arrived, so on failure the caller still has the old one.
bool DZRFAMZGlacier::TakeArchiveId(RESTObjectCallbackData& record, std::string& name, const char* caller)
{
    // An archive the service stored but did not name could never be read or deleted.
    const std::string id = record.m_mapMetaData["archive-id"];
    if (id.empty()) {
        SetErrorCode(44058, std::string(caller) + " - the service named no archive id.");
        LogEventMessage(1, std::string(caller) + "() - Error: " + GetLastErrorText());
        return false;
    }
    name = id;
    return true;
}

// Starts a multipart upload and keeps its id, which the part, completion and clean-up requests put
// in their keys.
bool DZRFAMZGlacier::InitMulitpartUpload()
{
    {
        std::lock_guard<std::mutex> lock(m_ArchiveSizeMutex);
        // UploadSinglePart only ever raises this value, so a longer earlier upload would otherwise
        // leave its size behind.
        m_llArchiveSize = 0;
    }
    if (!RefuseLineBreak(m_sUNCFileName, "The archive description"))
        return false;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = GetResourceName("") + "/multipart-uploads";
    // Parts are later placed at index times m_llSubFileSize, so that size must not change once it
    // has been announced here.
    request.m_sExtraHeaders = "x-amz-archive-description: " + m_sUNCFileName +
                              "\nx-amz-part-size: " + std::to_string(m_llSubFileSize);
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    m_sMultipartUploadId = record.m_mapMetaData["multipart-upload-id"];
    if (m_sMultipartUploadId.empty()) {
        SetErrorCode(44058, "failed to get Upload ID");
        LogEventMessage(1, "InitMulitpartUpload() - Error: " + GetLastErrorText());
        return false;
    }
    return true;
}

// Sends one part with the tree hash of its own chunks. The offset locates the bytes in the local
// source, while the position in the archive follows from the index.
bool DZRFAMZGlacier::UploadSinglePart(const void* data, const std::string& localFile, int index,
                                      unsigned long long offset, unsigned long long size, const std::string& hash,
                                      std::string& partText)
{
    if (index < 0 || size == 0) {
        SetErrorCode(44058, "UploadSinglePart - part " + std::to_string(index) + " of " + std::to_string(size) +
                                " bytes cannot be uploaded.");
        return false;
    }
    // Rounds up so that a partly filled last chunk counts: 2621440 bytes give 3 chunks, and
    // 1048576 bytes give 1.
    const unsigned long chunks = static_cast<unsigned long>((size + kChunk - 1) / kChunk);
    std::string treeHash;
    if (!GetTreeHashString(static_cast<unsigned long>(index), chunks, treeHash))
        return false;
    partText.clear();

    // Parts count from 0, so part 2 of 4 MiB parts starts at byte 8388608. The cast comes first to
    // keep the product in 64 bits.
    const int64_t start = static_cast<int64_t>(index) * m_llSubFileSize;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName("") + "/multipart-uploads/" + m_sMultipartUploadId;
    request.m_sContentType = "application/octet-stream";
    request.m_sExtraHeaders = "x-amz-sha256-tree-hash: " + Base64ToHex(treeHash);
    request.m_llStartByte = start;
    request.m_llByteCount = static_cast<int64_t>(size);
    request.m_sContentHash = hash;
    request.m_bNoAcl = true;

    RESTObjectCallbackData record;
    FilePointer file;
    if (!SetUploadSource(record, data, localFile, offset, size, file, "UploadSinglePart"))
        return false;
    if (!SendRequest(request, &record))
        return false;
    {
        // Parts end out of order: the archive is as long as its highest part reaches.
        std::lock_guard<std::mutex> lock(m_ArchiveSizeMutex);
        // With 4 MiB parts, a 1 MiB part 2 that ends first sets 9437184, and part 0 ending later
        // with 4194304 does not lower it.
        m_llArchiveSize = std::max(m_llArchiveSize, start + static_cast<int64_t>(size));
    }
    return TakePartTag(std::to_string(index), size, partText, "UploadSinglePart");
}

// Must run after the last part has ended, since both the whole tree and the highest byte reached
// go into the request.
bool DZRFAMZGlacier::CompleteMulitpart()
{
    // With no part recorded, the call goes to SendRemoteFile with size 0, which returns false, so
    // an empty archive ends as an error.
    if (RecordedPartTags().empty()) {
        std::string scratch;
        return SendRemoteFile(nullptr, "", 0, 0, m_sFileName, "", 0, scratch);
    }
    std::string treeHash;
    if (!GetTreeHashString(0, static_cast<unsigned long>(TreeHashLeafCount()), treeHash))
        return false;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = GetResourceName("") + "/multipart-uploads/" + m_sMultipartUploadId;
    request.m_sExtraHeaders = "x-amz-sha256-tree-hash: " + Base64ToHex(treeHash) +
                              "\nx-amz-archive-size: " + std::to_string(GetArchiveSize());
    request.m_bNoAcl = true;
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    // From here on m_sFileName holds the archive id instead of the name the file was opened with.
    return TakeArchiveId(record, m_sFileName, "CompleteMulitpart");
}

bool DZRFAMZGlacier::CleanupMulitpartUpload()
{
    // Without an id no upload was started, so there is nothing to abort and that counts as
    // success.
    if (m_sMultipartUploadId.empty())
        return true;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_DELETE;
    request.m_sKey = GetResourceName("") + "/multipart-uploads/" + m_sMultipartUploadId;
    RESTObjectCallbackData record;
    const bool sent = SendRequest(request, &record);
    std::lock_guard<std::mutex> lock(m_ArchiveSizeMutex);
    // The size is reset even when the request failed; the return value speaks only for the
    // request.
    m_llArchiveSize = 0;
    return sent;
}
