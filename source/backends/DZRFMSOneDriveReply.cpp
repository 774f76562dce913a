// The one reader of Microsoft Graph replies, which arrive converted to XML under "Response": items,
// pages of folder children, drive lists, token replies, drive quotas, upload sessions and JSON
// batch responses. Entries go to the listing accumulator; single values under fixed keys into the
// caller's record.

#include "DZRemoteFile/DZRFMSOneDrive.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"

#include <algorithm>
#include <cstdlib>

namespace {

enum class Action {
    NextLink,           // appended to the next marker; the page is truncated
    EntryKey,           // appended
    EntryLastModified,  // appended
    EntryETag,          // appended
    EntrySize,          // appended
    EntryMap,           // set under key
    RecordLastModified,
    RecordETag,
    RecordSize,
    RecordMap,  // set under key
    UploadURL,  // appended to the fourth result
};

struct Rule {
    Action action;
    const char* key;  // map key of the map actions
};

const DZRFNameTable<Rule>& TextRules()
{
    static const DZRFNameTable<Rule> rules = MakeNameTable<Rule>({
        {"Response/_odata_nextLink", {Action::NextLink, nullptr}},
        {"Response/value/name", {Action::EntryKey, nullptr}},
        {"Response/value/lastModifiedDateTime", {Action::EntryLastModified, nullptr}},
        {"Response/value/eTag", {Action::EntryETag, nullptr}},
        {"Response/value/size", {Action::EntrySize, nullptr}},
        {"Response/value/id", {Action::EntryMap, "id"}},
        {"Response/value/driveType", {Action::EntryMap, "drivetype"}},
        {"Response/value/description", {Action::EntryMap, "description"}},
        {"Response/value/quota/used", {Action::EntrySize, nullptr}},
        {"Response/lastModifiedDateTime", {Action::RecordLastModified, nullptr}},
        {"Response/eTag", {Action::RecordETag, nullptr}},
        {"Response/size", {Action::RecordSize, nullptr}},
        {"Response/id", {Action::RecordMap, "id"}},
        {"Response/uploadUrl", {Action::UploadURL, nullptr}},
        {"Response/access_token", {Action::RecordMap, "sessiontoken"}},
        {"Response/expires_in", {Action::RecordMap, "expiration"}},
        {"Response/quota/total", {Action::RecordMap, "total"}},
        {"Response/quota/remaining", {Action::RecordMap, "remaining"}},
        {"Response/responses/id", {Action::EntryKey, nullptr}},
        {"Response/responses/status", {Action::EntryMap, "status"}},
        {"Response/responses/code", {Action::EntryMap, "code"}},
        {"Response/responses/body/message", {Action::EntryMap, "message"}},
        // Graph puts a failed batch item's code and message into an error object of its body.
        {"Response/responses/body/error/code", {Action::EntryMap, "code"}},
        {"Response/responses/body/error/message", {Action::EntryMap, "message"}},
    });
    return rules;
}

bool PathIs(const char* path, const char* expected)
{
    return strcasecmp(path, expected) == 0;
}

// Elements whose presence is the information: "folder" and "file" hold only facets (or nothing),
// so their end marks them.
int MarkEnd(const char* path, DZRFObjectData* data)
{
    RESTObjectCallbackData* record = data->m_pCallbackData;
    if (PathIs(path, "Response/value") || PathIs(path, "Response/responses"))
        return DZRFRequestAPI::ObjectDataEntryDone(data);
    if (PathIs(path, "Response/value/folder"))
        data->m_aContents[data->m_iContentsCount].m_bIsFolder = true;
    else if (record != nullptr && PathIs(path, "Response/file"))
        record->m_mapMetaData["directory"] = "false";
    else if (record != nullptr && PathIs(path, "Response/folder"))
        record->m_mapMetaData["directory"] = "true";
    return 0;
}

}  // namespace

int DZRFMSOneDrive::ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(objectData);
    if (text == nullptr)
        return MarkEnd(path, data);

    const auto& rules = TextRules();
    const auto found = rules.find(path);
    if (found == rules.end())
        return 0;
    const Rule& rule = found->second;
    const std::string piece(text, static_cast<size_t>(std::max(length, 0)));
    RESTObjectCallbackData* record = data->m_pCallbackData;
    DZRFObjectContents& entry = data->m_aContents[data->m_iContentsCount];
    switch (rule.action) {
    case Action::NextLink:
        data->m_sNextMarker += piece;
        if (data->m_sIsTruncated.empty())
            data->m_sIsTruncated = "1";
        break;
    case Action::EntryKey: entry.m_sKey += piece; break;
    case Action::EntryLastModified: entry.m_sLastModified += piece; break;
    case Action::EntryETag: entry.m_sETag += piece; break;
    case Action::EntrySize: entry.m_sSize += piece; break;
    case Action::EntryMap: entry.m_mapMetaData[rule.key] = piece; break;
    case Action::UploadURL: data->m_sResult4 += piece; break;
    case Action::RecordLastModified:
        if (record != nullptr)
            record->m_llLastModified = std::max<int64_t>(GetTimeValue(parseIso8601Time(piece.c_str())), 0);
        break;
    case Action::RecordETag:
        if (record != nullptr)
            record->m_sETag = piece;
        break;
    case Action::RecordSize:
        if (record != nullptr)
            record->m_llContentLength = strtoll(piece.c_str(), nullptr, 10);
        break;
    case Action::RecordMap:
        if (record != nullptr)
            record->m_mapMetaData[rule.key] = piece;
        break;
    }
    return 0;
}
