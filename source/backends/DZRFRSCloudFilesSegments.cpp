// Swift segmented large objects: each part of a native object is a segment object of its own,
// named after the object, the upload and the part number; at the close a zero-length manifest
// under the object's name joins every object whose name starts with the upload's segment prefix.
// A failed upload deletes exactly the segments it stored; a rewrite, once its manifest is in
// place, deletes the segments of the manifest it replaced; deleting the object deletes its
// segments after it.

#include "DZRemoteFile/DZRFRSCloudFiles.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZClock.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

namespace {

constexpr char kSegmentMark[] = "!DZ_Segment_";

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

// Digits from at, at least minimum of them; the position after them, or npos.
size_t SkipDigits(const std::string& text, size_t at, size_t minimum)
{
    size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0)
        ++end;
    return end - at >= minimum ? end : std::string::npos;
}

}  // namespace

bool DZRFRSCloudFiles::IsSegmentName(const std::string& name)
{
    // "<time>_<part>", or "<time>_<tag>_<part>" with a tag of eight hexadecimal digits.
    const size_t mark = name.rfind(kSegmentMark);
    if (mark == std::string::npos || name.find('/', mark) != std::string::npos)
        return false;
    size_t at = SkipDigits(name, mark + sizeof kSegmentMark - 1, 1);
    if (at == std::string::npos || at == name.size() || name[at] != '_')
        return false;
    ++at;
    const size_t tagEnd = at + 8;
    if (tagEnd < name.size() && name[tagEnd] == '_' &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at), name.begin() + static_cast<std::ptrdiff_t>(tagEnd),
                    [](unsigned char c) { return std::isxdigit(c) != 0; }))
        at = tagEnd + 1;
    return SkipDigits(name, at, 6) == name.size();
}

bool DZRFRSCloudFiles::InitMulitpartUpload()
{
    // Segments join in name order: a file of more parts than six digits number would read back
    // out of order. A size not known yet is checked part by part.
    if (m_llFileSize > 0 && m_llSubFileSize > 0) {
        const uint64_t parts = (static_cast<uint64_t>(m_llFileSize) - 1) / static_cast<uint64_t>(m_llSubFileSize) + 1;
        if (parts > static_cast<uint64_t>(kMaxSegments)) {
            SetErrorCode(103, "InitMulitpartUpload() - " + m_sFileName + " needs " + std::to_string(parts) +
                                  " segments; at most " + std::to_string(kMaxSegments) + " keep their order");
            LogEventMessage(1, GetLastErrorText());
            return false;
        }
    }
    // The tag ends before the "_" that opens the part numbers, so no prefix is the start of another.
    m_sSegmentPrefix = m_sFileName + kSegmentMark + std::to_string(DZClock::Now()) + "_" + UploadTag() + "_";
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
    if (index < 0 || index >= kMaxSegments) {
        SetErrorCode(103, "UploadSinglePart() - part " + std::to_string(index) + " of " + m_sFileName +
                              " has no segment number that keeps its order; at most " +
                              std::to_string(kMaxSegments) + " segments do");
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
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
    // The manifest about to be replaced names the segments that become garbage once it is.
    std::string replaced;
    if (!SegmentPrefixOf(m_sFileName, replaced)) {
        LogEventMessage(1, "CompleteMulitpart() - the segments " + m_sFileName +
                               " had before are not known and stay, error: " + GetLastErrorText());
        SetErrorCode(0, GetLastErrorText());
    }
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    // The new manifest is in place: the file is written, whatever becomes of the old segments.
    if (!replaced.empty() && !m_sSegmentPrefix.starts_with(replaced) && !DeleteSegments(replaced)) {
        LogEventMessage(1, "CompleteMulitpart() - failed to delete the old segments " + replaced +
                               ", error: " + GetLastErrorText());
        SetErrorCode(0, GetLastErrorText());
    }
    return true;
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

bool DZRFRSCloudFiles::SegmentPrefixOf(const std::string& name, std::string& prefix)
{
    prefix.clear();
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_HEAD;
    request.m_sKey = GetResourceName(name);
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record)) {
        if (!IsItemNotFound(GetLastErrorCode()))
            return false;
        // Nothing there: nothing to delete with it, and no failure to keep.
        SetErrorCode(0, GetLastErrorText());
        return true;
    }
    // The manifest names "container/prefix", URL-encoded as it was written. Only segments this
    // library wrote for this very object are its to delete: a manifest may also join objects that
    // other files or tools keep.
    const std::string manifest = urlDecode(record.MetaDataValue("object-manifest"));
    const std::string own = m_sRootFolder + "/" + name + kSegmentMark;
    if (manifest.starts_with(own))
        prefix = manifest.substr(m_sRootFolder.size() + 1);
    return true;
}

bool DZRFRSCloudFiles::DeleteSegments(const std::string& prefix)
{
    unsigned long long count = 0;
    unsigned long long size = 0;
    return WalkPrefix(prefix, count, size, nullptr, true);
}

bool DZRFRSCloudFiles::DeleteRemoteFile(const std::string& name)
{
    if (IsSegmentName(name))
        return DZRESTBaseRemoteFile::DeleteRemoteFile(name);
    std::string segments;
    if (!SegmentPrefixOf(name, segments))
        return false;
    // The manifest goes first: the file never reads back with part of its data.
    if (!DZRESTBaseRemoteFile::DeleteRemoteFile(name))
        return false;
    return segments.empty() || DeleteSegments(segments);
}
