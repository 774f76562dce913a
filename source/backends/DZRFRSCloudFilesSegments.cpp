// Swift segmented large objects: each part of a native object is a segment object of its own,
// named after the object, the upload and the part number; at the close a zero-length manifest
// under the object's name joins every object whose name starts with the upload's segment prefix.
// A failed upload deletes exactly the segments it stored.

#include "DZRemoteFile/DZRFRSCloudFiles.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZClock.h"

#include <openssl/rand.h>

#include <atomic>
#include <cstdio>

namespace {

// Eight hex digits no other upload of the object shares, whatever the time and the process: a
// prefix that an older upload's segments also start with would join them to the new object.
std::string UploadTag()
{
    static std::atomic<uint32_t> counter{0};
    uint32_t random = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1)
        random = static_cast<uint32_t>(DZClock::NowMs());
    char text[9];
    snprintf(text, sizeof text, "%08x", random ^ (++counter * 0x9E3779B9u));
    return text;
}

}  // namespace

bool DZRFRSCloudFiles::InitMulitpartUpload()
{
    // The tag ends before the "_" that opens the part numbers, so no prefix is the start of another.
    m_sSegmentPrefix = m_sFileName + "!DZ_Segment_" + std::to_string(DZClock::Now()) + "_" + UploadTag() + "_";
    return true;
}

std::string DZRFRSCloudFiles::SegmentName(int partNumber) const
{
    char number[16];
    snprintf(number, sizeof number, "%06d", partNumber);
    return m_sSegmentPrefix + number;
}

bool DZRFRSCloudFiles::UploadSinglePart(const void* data, const std::string& localFile, int index,
                                        unsigned long long offset, unsigned long long size,
                                        const std::string& contentHash, std::string& eTag)
{
    std::string name = SegmentName(index);
    return SendRemoteFile(data, localFile, offset, size, name, contentHash, 0, eTag);
}

bool DZRFRSCloudFiles::CompleteMulitpart()
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(m_sFileName);
    request.m_sContentType =
        m_oFileExtraInfo.m_sContentType.empty() ? std::string("binary/octet-stream") : m_oFileExtraInfo.m_sContentType;
    // The service reads the manifest's value URL-encoded: names with blanks, "%" or line breaks
    // keep their segments and start no header of their own.
    request.m_sExtraHeaders =
        AddConnector(GetMetaDataHeader(""), "X-Object-Manifest: " + urlEncode(m_sRootFolder + "/" + m_sSegmentPrefix),
                     "\n");
    request.m_bForceBackoff = true;
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRFRSCloudFiles::CleanupMulitpartUpload()
{
    std::vector<std::string> segments;
    {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        for (const auto& part : m_SubFileTagMap)
            segments.push_back(SegmentName(part.first));
    }
    return DeleteRemoteFileList(segments);
}
