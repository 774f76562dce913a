// The engine callbacks of the REST road: reply body into a buffer, a file, a text or the
// backend's XML reader; request body out of a buffer or a file; listing pages into the caller's
// lists; status and error text at the end.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFTime.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include "request/CloudThrottling.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <ctime>

namespace {

constexpr int32_t kUnreadableReply = 44023;

RESTObjectCallbackData* RecordOf(void* objectData)
{
    return static_cast<DZRFObjectData*>(objectData)->m_pCallbackData;
}

// Whether a reply body goes to the backend's XML reader rather than a buffer, file or text.
bool BodyGoesToXml(const RESTObjectCallbackData* record)
{
    return record->m_pReadBuffer == nullptr && record->m_iBodyMode != 2 &&
           !(record->m_pDownloadFile != nullptr && record->m_iBodyMode == 0);
}

void ReportTransferred(RESTObjectCallbackData* record, int64_t total)
{
    if (record->m_pThrottle != nullptr)
        record->m_pThrottle->UpdateTotalBytesTransferred(static_cast<unsigned long long>(total));
}

// The first byte a content range ("bytes 100-199/1000") names; 0 when it names none.
uint64_t FirstByteOfRange(const std::string& contentRange)
{
    const size_t digits = contentRange.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : strtoull(contentRange.c_str() + digits, nullptr, 10);
}

std::string Unquoted(const char* etag)
{
    std::string text = etag != nullptr ? etag : "";
    if (!text.empty() && text.front() == '"')
        text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    return text;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

std::string SizeText(uint64_t size)
{
    if (size < 100000)
        return Format("%5llu", static_cast<unsigned long long>(size));
    if (size < 1048576)
        return Format("%4lluK", static_cast<unsigned long long>(size / 1024));
    if (size < 10485760)
        return Format("%1.2fM", static_cast<double>(static_cast<float>(size) / 1048576.0f));
    if (size < 1073741824)
        return Format("%4lluM", static_cast<unsigned long long>(size / 1048576));
    return Format("%1.2fG", static_cast<double>(static_cast<float>(size / 1024) / 1048576.0f));
}

// Whether a name a listing handed back may become an object name (see ListsNamesUnder); a name
// left out is logged, and counted when it lies inside the folder listed. folder: the name is a
// folder's (a common prefix without its one trailing "/").
bool TakesListedName(RESTObjectCallbackData& record, const std::string& name, bool folder = false)
{
    if (!record.m_bNamesChecked)
        return true;
    const std::string judged = record.m_bNamesEncoded ? PercentDecodeName(name) : name;
    const bool inside = judged.starts_with(record.m_sNamesPrefix);
    if (inside && !DZBaseRemoteFile::HasDotSegmentOrNul(judged))
        return true;
    if (inside) {
        if (record.m_ullEntriesLeftOut++ == 0) {
            record.m_sFirstEntryLeftOut = folder ? judged + "/" : judged;
            record.m_bFirstLeftOutIsFolder = folder;
        }
        if (folder)
            ++record.m_ullFoldersLeftOut;
    }
    DZBaseRemoteFile::LogMessage(1, -1,
                                 "The listing names \"" + name + "\", which does not lie inside the folder listed (\"" +
                                     record.m_sNamesPrefix + "\"): it is left out.");
    return false;
}

// Whether an XML reply whose root element is root is the document the record reads (any, when
// it names none).
bool IsDocument(const RESTObjectCallbackData& record, const std::string& root)
{
    return record.m_sDocument.empty() || strcasecmp(root.c_str(), record.m_sDocument.c_str()) == 0;
}

void printFolderHeader(int detailed)
{
    std::string text = Format("%-50s  %-20s  %-5s", "                       Key", "   Last Modified", "Size");
    if (detailed != 0)
        text += Format("  %-34s  %-64s  %-12s", "               ETag", "                            Owner ID",
                       "Display Name");
    text += "\n--------------------------------------------------  --------------------  -----";
    if (detailed != 0)
        text += "  ----------------------------------  ----------------------------------------------------------------  "
                "------------";
    text += "\n";
    DZBaseRemoteFile::ActivityLogMessage(3, -1, text);
}

}  // namespace

int32_t DZRESTBaseRemoteFile::RESTObjectPropertiesCallback(const DZRFResponseProperties* properties, void* objectData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(objectData);
    return data->m_pfnPropertiesHandler(properties, data->m_pCallbackData);
}

int32_t DZRESTBaseRemoteFile::GetObjectDataCallback(int32_t length, const char* bytes, void* objectData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(objectData);
    RESTObjectCallbackData* record = data->m_pCallbackData;
    if (!BodyGoesToXml(record))
        return GetObjectData(length, bytes, record);
    // A reply that cannot be parsed does not stop the transfer; the completion checks that the
    // document was whole.
    record->m_llPosition += length;
    data->m_oXml.Add(bytes, length);
    return 0;
}

int32_t DZRESTBaseRemoteFile::GetObjectData(int32_t length, const char* bytes, RESTObjectCallbackData* record)
{
    const uint64_t n = length > 0 ? static_cast<uint64_t>(length) : 0;
    const char* kept = bytes;
    uint64_t keptLength = n;
    const uint64_t start = static_cast<uint64_t>(record->m_llRangeStart);
    const uint64_t rangeLength = static_cast<uint64_t>(record->m_llRangeLength);
    const uint64_t position = static_cast<uint64_t>(record->m_llPosition);
    const bool rangeAsked = record->m_llRangeStart != 0 || record->m_llRangeLength != 0;
    const bool answeredByServer = !record->m_sContentRange.empty() && record->m_iHttpStatus == 206;
    if ((m_giDebugFlags.load() & 1) == 0 && rangeAsked && !answeredByServer) {
        if (position < start) {
            if (position + n <= start) {
                record->m_llPosition += static_cast<int64_t>(n);
                return 0;
            }
            kept = bytes + (start - position);
            keptLength = position + n - start;
            if (rangeLength != 0 && position + n > start + rangeLength)
                keptLength = rangeLength;
        } else if (rangeLength != 0) {
            if (position >= start + rangeLength) {
                record->m_llPosition += static_cast<int64_t>(n);
                return 44115;
            }
            if (position + n > start + rangeLength)
                keptLength = start + rangeLength - position;
        }
    }
    record->m_llPosition += static_cast<int64_t>(n);
    if (record->m_llFileEnd >= 0) {
        // Where these bytes lie in the object: past the file's end they are padding.
        const uint64_t at = (answeredByServer ? FirstByteOfRange(record->m_sContentRange) : 0) + position +
                            static_cast<uint64_t>(kept - bytes);
        const uint64_t end = static_cast<uint64_t>(record->m_llFileEnd);
        keptLength = at >= end ? 0 : std::min(keptLength, end - at);
    }

    if (record->m_iBodyMode == 2) {
        record->m_sBodyText.append(kept, keptLength);
        return 0;
    }
    const uint64_t stored = static_cast<uint64_t>(record->m_llBytesStored);
    if (record->m_pDownloadFile != nullptr && record->m_iBodyMode == 0) {
        if (rangeLength != 0 && stored + keptLength > rangeLength)
            return 44039;
        if (keptLength != 0 && fwrite(kept, 1, keptLength, record->m_pDownloadFile) < keptLength)
            return 44112;
    } else {
        // The buffer's size bounds every reply: a buffer of size 0 takes nothing.
        if (record->m_pReadBuffer == nullptr || record->m_llBufferSize < 0 ||
            stored + keptLength > static_cast<uint64_t>(record->m_llBufferSize))
            return 44039;
        if (keptLength != 0)
            memcpy(record->m_pReadBuffer + stored, kept, keptLength);
    }
    record->m_llBytesStored += static_cast<int64_t>(keptLength);
    ReportTransferred(record, record->m_llBytesStored);
    return 0;
}

int32_t DZRESTBaseRemoteFile::PutObjectDataCallback(int32_t room, char* buffer, void* objectData)
{
    RESTObjectCallbackData* record = RecordOf(objectData);
    if (record->m_llUploadSize == 0)
        return 0;
    int64_t supplied = 0;
    if (record->m_llUploadRemaining != 0) {
        const int64_t n = record->m_llUploadRemaining <= room ? record->m_llUploadRemaining : room;
        if (record->m_pUploadFile == nullptr) {
            if (record->m_pUploadBuffer != nullptr && n > 0 &&
                record->m_llUploadOffset + n <= record->m_llUploadSize) {
                memcpy(buffer, record->m_pUploadBuffer + record->m_llUploadOffset, static_cast<size_t>(n));
                record->m_llUploadOffset += n;
                supplied = n;
            }
        } else if (n > 0) {
            supplied = static_cast<int64_t>(fread(buffer, 1, static_cast<size_t>(n), record->m_pUploadFile));
        }
    }
    record->m_llUploadRemaining -= supplied;
    ReportTransferred(record, record->m_llUploadSize - record->m_llUploadRemaining);
    if (record->m_llUploadRemaining != 0 && ActivityLogGetDebugLevel() >= 10) {
        const uint64_t sent = static_cast<uint64_t>(record->m_llUploadSize - record->m_llUploadRemaining);
        ActivityLogMessage(10, -1,
                           Format("%llu bytes remaining ", static_cast<unsigned long long>(record->m_llUploadRemaining)) +
                               Format("(%d%% complete) ...", static_cast<int>(sent * 100 /
                                                                              static_cast<uint64_t>(record->m_llUploadSize))));
    }
    return static_cast<int32_t>(supplied);
}

void DZRESTBaseRemoteFile::RESTObjectCompleteCallback(int32_t status, const DZRFErrorDetails* details, void* objectData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(objectData);
    RESTObjectCallbackData* record = data->m_pCallbackData;
    // A reply the backend had to read must be a whole, well-formed document: a cut or malformed
    // body would otherwise pass as an empty answer, and so would no body at all where one is
    // needed (an empty listing would read as an empty folder). Ending the document also delivers
    // its last elements, so it comes before the final flush.
    if (status == 0 && record->m_bReplyNeeded && record->m_llPosition == 0) {
        status = kUnreadableReply;
        record->m_sStatusText = "The reply has no body.";
    } else if (status == 0 && BodyGoesToXml(record) && record->m_llPosition > 0) {
        const int32_t parsed = data->m_oXml.Finish();
        record->m_sReplyDocument = data->m_oXml.RootElement();
        if (parsed != 0)
            status = parsed;
        if (parsed == kUnreadableReply) {
            record->m_sStatusText = "The reply is not a whole XML document.";
        } else if (parsed == 0 && !IsDocument(*record, record->m_sReplyDocument)) {
            status = kUnreadableReply;
            record->m_sStatusText = "The reply is a \"" + record->m_sReplyDocument + "\" document, not the \"" +
                                    record->m_sDocument + "\" asked for.";
        }
    }
    // The truncated flag or marker may arrive after a batch that was flushed full.
    if (DZRFRequestAPI::ObjectDataPending(data))
        DZRFRequestAPI::ObjectDataCallBack(data);
    data->m_pfnCompleteHandler(status, details, record);
    data->m_oXml.Deinitialize();
    delete data;
}

void DZRESTBaseRemoteFile::ResponseCompleteCallback(int32_t status, const DZRFErrorDetails* details, void* callbackData)
{
    RESTObjectCallbackData* record = static_cast<RESTObjectCallbackData*>(callbackData);
    record->m_iStatus = status;
    record->m_sRedirectLocation = details != nullptr ? details->m_sRedirectLocation : std::string();
    if (details == nullptr)
        return;
    std::string& text = record->m_sStatusText;
    if (!details->m_sMessage.empty())
        text = " Message: " + details->m_sMessage + "\n";
    if (!details->m_sResource.empty())
        text += " Resource: " + details->m_sResource + "\n";
    if (!details->m_sFurtherDetails.empty())
        text += " Further Details: " + details->m_sFurtherDetails + "\n";
    if (!details->m_vExtraDetails.empty()) {
        text += " Extra Details: \n";
        for (const DZRFNameValue& extra : details->m_vExtraDetails)
            text += "    " + extra.m_sName + " " + extra.m_sValue + "\n";
    }
    if (!text.empty())
        ActivityLogMessage(3, -1, text);
}

int32_t DZRESTBaseRemoteFile::RESTObjectCallback(int32_t truncated, const char* nextMarker, int32_t count,
                                                 const DZRFListObjectContent* contents, int32_t prefixCount,
                                                 const char** prefixes, void* objectData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(objectData);
    RESTObjectCallbackData* record = data->m_pCallbackData;
    record->m_asResult[0] = data->m_sResult1;
    record->m_asResult[1] = data->m_sResult2;
    record->m_asResult[2] = data->m_sResult5;
    record->m_asResult[3] = data->m_sResult3;
    record->m_asResult[4] = data->m_sResult4;
    record->m_iTruncated = truncated;

    // A flush without entries and without a marker of its own leaves the last marker standing.
    if (nextMarker != nullptr && nextMarker[0] != '\0') {
        record->m_sNextMarker = nextMarker;
    } else if (count > 0) {
        const DZRFListObjectContent& last = contents[count - 1];
        std::string marker = last.m_pszKey != nullptr ? last.m_pszKey : "";
        if (last.m_bIsFolder && !marker.empty() && marker.back() != '/')
            marker += '/';
        record->m_sNextMarker = marker;
    }

    const bool verbose = m_gbVerbose.load();
    if (count > 0 && record->m_iEntryCount == 0 && verbose)
        printFolderHeader(record->m_iDetailedList);

    std::string log;
    for (int32_t i = 0; i < count; ++i) {
        const DZRFListObjectContent& entry = contents[i];
        const std::string key = entry.m_pszKey != nullptr ? entry.m_pszKey : "";
        if (!TakesListedName(*record, key, entry.m_bIsFolder))
            continue;
        if (!entry.m_bIsFolder) {
            if (record->m_pFileList != nullptr) {
                DZRFInfo info;
                info.m_sName = key;
                info.m_llSize = static_cast<int64_t>(entry.m_ullSize);
                info.m_llModifiedTime = entry.m_tLastModified;
                info.m_sETag = Unquoted(entry.m_pszETag);
                if (entry.m_pMetaData != nullptr)
                    info.m_MetaDataMap = *entry.m_pMetaData;
                record->m_pFileList->push_back(std::move(info));
            }
        } else {
            if (record->m_pFolderNames != nullptr)
                record->m_pFolderNames->push_back(key);
            if (record->m_pFolderList != nullptr) {
                DZRFInfo info;
                info.m_sName = key;
                info.m_llSize = static_cast<int64_t>(entry.m_ullSize);
                info.m_llModifiedTime = entry.m_tLastModified;
                info.m_sETag = Unquoted(entry.m_pszETag);
                record->m_pFolderList->push_back(std::move(info));
            }
        }
        if (verbose) {
            unsigned long long time = static_cast<unsigned long long>(entry.m_tLastModified);
            struct tm broken {};
            char when[64] = "";
            if (DZRF_gmtime(&time, &broken) != nullptr)
                strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &broken);
            log += Format("%-50s  %s  %s", key.c_str(), when, SizeText(entry.m_ullSize).c_str());
            if (record->m_iDetailedList != 0)
                log += Format("  %-34s  %-64s  %-12s", entry.m_pszETag ? entry.m_pszETag : "",
                              entry.m_pszOwnerId ? entry.m_pszOwnerId : "",
                              entry.m_pszOwnerDisplayName ? entry.m_pszOwnerDisplayName : "");
            log += "\n";
        }
    }
    record->m_iEntryCount += count;

    for (int32_t i = 0; i < prefixCount; ++i) {
        std::string prefix = prefixes[i] != nullptr ? prefixes[i] : "";
        // Only the "/" that ends the prefix goes: a key may begin with "/", and the prefix "/"
        // names the folder of such keys (a walk lists it as name + "/").
        std::string name = prefix;
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        record->m_sLastPrefix = name;
        if (!TakesListedName(*record, name, true))
            continue;
        if (record->m_pFolderNames != nullptr)
            record->m_pFolderNames->push_back(name);
        if (verbose)
            log += Format("\nCommon Prefix: %s\n", prefix.c_str()).substr(0, 1023);
    }
    if (!log.empty())
        ActivityLogMessage(10, -1, log);
    return 0;
}
