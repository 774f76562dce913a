// The WebHDFS reply reader: the element paths of the JSON replies (read as XML under "Response")
// that fill the caller's record, the listing entries handed on in batches, and the error names,
// which WebHDFS leaves to the HTTP status.

#include "DZRemoteFile/DZRFWebHDFS.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "backends/DZRFWebHDFSShared.h"

#include <strings.h>

#include <string_view>

namespace {

bool PathIs(const char* path, const char* expected)
{
    return strcasecmp(path, expected) == 0;
}

// The last part of an element path ("owner" of "Response/FileStatus/owner").
std::string LastPart(const char* path)
{
    const std::string_view text(path);
    const size_t slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

// A time in milliseconds as seconds: the text without its last three digits.
std::string MillisecondsAsSeconds(const std::string& text)
{
    return text.size() > 3 ? text.substr(0, text.size() - 3) : std::string();
}

// The capacity of a content summary, in whichever order quota and consumed space arrive: the
// quota is the total (0 without a quota, "-1"), the total less the consumed space is available.
void ApplySpaceQuota(RESTObjectCallbackData& record)
{
    const auto quota = record.m_mapMetaData.find("spacequota");
    if (quota == record.m_mapMetaData.end())
        return;
    if (quota->second == "-1") {
        record.m_llTotalCapacity = 0;
        return;
    }
    record.m_llTotalCapacity = my_atoi64(quota->second);
    const auto consumed = record.m_mapMetaData.find("spaceconsumed");
    if (consumed != record.m_mapMetaData.end())
        record.m_llAvailableCapacity = record.m_llTotalCapacity - my_atoi64(consumed->second);
}

const char* const kFileStatusValues[] = {"Response/FileStatus/group", "Response/FileStatus/owner",
                                         "Response/FileStatus/permission", "Response/FileStatus/replication",
                                         "Response/FileStatus/type"};
const char* const kEntryValues[] = {"Response/FileStatuses/FileStatus/group", "Response/FileStatuses/FileStatus/owner",
                                    "Response/FileStatuses/FileStatus/permission",
                                    "Response/FileStatuses/FileStatus/replication"};

template <size_t N>
bool PathIsOneOf(const char* path, const char* const (&paths)[N])
{
    for (const char* candidate : paths)
        if (PathIs(path, candidate))
            return true;
    return false;
}

}  // namespace

int DZRFWebHDFS::ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData)
{
    if (objectData == nullptr || path == nullptr)
        return 0;
    DZRFObjectData& data = *static_cast<DZRFObjectData*>(objectData);
    if (text == nullptr)
        return PathIs(path, "Response/FileStatuses/FileStatus") ? DZRFRequestAPI::ObjectDataEntryDone(&data) : 0;
    if (data.m_pCallbackData == nullptr)
        return 0;
    RESTObjectCallbackData& record = *data.m_pCallbackData;
    const std::string value(text, static_cast<size_t>(length > 0 ? length : 0));
    DZRFObjectContents& entry = data.m_aContents[data.m_iContentsCount];

    // Texts may come in pieces (around an entity such as "&amp;"), so they are appended.
    if (PathIs(path, "Response/ContentSummary/spaceQuota") || PathIs(path, "Response/ContentSummary/spaceConsumed")) {
        record.m_mapMetaData[To_Lower(LastPart(path))] += value;
        ApplySpaceQuota(record);
    } else if (PathIs(path, "Response/boolean")) {
        record.m_iStatus = value.compare(0, 4, "true") == 0 ? 0 : 44110;
    } else if (PathIs(path, "Response/FileStatus/length")) {
        record.m_llContentLength = my_atoi64(value);
    } else if (PathIs(path, "Response/FileStatus/modificationTime")) {
        record.m_llLastModified = my_atoi64(MillisecondsAsSeconds(value));
    } else if (PathIsOneOf(path, kFileStatusValues)) {
        record.m_mapMetaData[LastPart(path)] += value;
    } else if (PathIs(path, "Response/FileStatuses/FileStatus/pathSuffix")) {
        entry.m_sKey += value;
    } else if (PathIs(path, "Response/FileStatuses/FileStatus/length")) {
        entry.m_sSize += value;
    } else if (PathIs(path, "Response/FileStatuses/FileStatus/modificationTime")) {
        entry.m_sLastModified += MillisecondsAsSeconds(value);
    } else if (PathIsOneOf(path, kEntryValues)) {
        entry.m_mapMetaData[LastPart(path)] += value;
    } else if (PathIs(path, "Response/FileStatuses/FileStatus/type")) {
        entry.m_bIsFolder = strcasecmp(value.c_str(), "DIRECTORY") == 0;
    } else if (PathIs(path, "Response/Token/urlString")) {
        data.m_sResult2 += value;
    } else if (PathIs(path, "Response/access_token")) {
        record.m_mapMetaData["sessiontoken"] += value;
    } else if (PathIs(path, "Response/expires_on")) {
        record.m_mapMetaData["expiration"] += value;
    } else if (PathIs(path, "Response/Location")) {
        // The data node of an APPEND asked with noredirect=true.
        record.m_mapMetaData["location"] += value;
    }
    return 0;
}

void DZRFWebHDFS::ErrorParseCallback(const char*, int32_t* status)
{
    // Every failure is told by its HTTP status.
    if (status != nullptr)
        *status = 44103;
}

// The reply values the reader appends to; a reply read again starts them empty.
const std::vector<std::string>& DZRFWebHDFS::ReplyValueKeys()
{
    static const std::vector<std::string> keys = {"spacequota", "spaceconsumed", "group",      "owner",
                                                  "permission", "replication",   "type",       "sessiontoken",
                                                  "expiration", "location"};
    return keys;
}
