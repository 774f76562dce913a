// The Oracle reply reader: one element-path callback for the JSON replies, which arrive as XML
// under "Response" (array replies under "Response/ListBucketResult"): object, bucket and
// compartment listings, the tenancy's name, a new upload's id, and the members of a bucket and
// of a work request.

#include "DZRemoteFile/DZRFOracleBMCS.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <strings.h>

#include <map>

namespace {

enum class Action { NextStartWith, EntryName, EntryTime, EntryETag, EntrySize, Prefix, Result3, Result4, Property };

struct Rule {
    Action action;
    const char* property;  // the reply property the Property action sets
};

const std::map<std::string, Rule, DZRFNoCaseLess>& TextRules()
{
    static const std::map<std::string, Rule, DZRFNoCaseLess> rules = {
        // Object listings.
        {"Response/nextStartWith", {Action::NextStartWith, nullptr}},
        {"Response/objects/name", {Action::EntryName, nullptr}},
        {"Response/objects/timeCreated", {Action::EntryTime, nullptr}},
        {"Response/objects/MD5", {Action::EntryETag, nullptr}},
        {"Response/objects/size", {Action::EntrySize, nullptr}},
        {"Response/prefixes/NoTagName", {Action::Prefix, nullptr}},
        // Bucket and compartment lists: the id travels in the ETag field.
        {"Response/ListBucketResult/name", {Action::EntryName, nullptr}},
        {"Response/ListBucketResult/timeCreated", {Action::EntryTime, nullptr}},
        {"Response/ListBucketResult/id", {Action::EntryETag, nullptr}},
        // The tenancy's name; a new multipart upload's id.
        {"Response/name", {Action::Result3, nullptr}},
        {"Response/UploadId", {Action::Result4, nullptr}},
        // A bucket.
        {"Response/namespace", {Action::Property, "namespace"}},
        {"Response/compartmentId", {Action::Property, "compartmentId"}},
        {"Response/createdBy", {Action::Property, "createdBy"}},
        {"Response/timeCreated", {Action::Property, "timeCreated"}},
        {"Response/publicAccessType", {Action::Property, "publicAccessType"}},
        {"Response/storageTier", {Action::Property, "storageTier"}},
        // A work request.
        {"Response/operationType", {Action::Property, "operationtype"}},
        {"Response/status", {Action::Property, "status"}},
        {"Response/percentComplete", {Action::Property, "percentcomplete"}},
        {"Response/timeAccepted", {Action::Property, "timeaccepted"}},
        {"Response/timeStarted", {Action::Property, "timestarted"}},
        {"Response/timeFinished", {Action::Property, "timefinished"}},
    };
    return rules;
}

}  // namespace

int DZRFOracleBMCS::ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(objectData);
    if (text == nullptr) {
        if (strcasecmp(path, "Response/objects") == 0 || strcasecmp(path, "Response/ListBucketResult") == 0)
            return DZRFRequestAPI::ObjectDataEntryDone(data);
        if (strcasecmp(path, "Response/prefixes/NoTagName") == 0)
            return DZRFRequestAPI::ObjectDataPrefixDone(data);
        return 0;
    }

    const auto& rules = TextRules();
    const auto found = rules.find(path);
    if (found == rules.end())
        return 0;
    const std::string piece(text, static_cast<size_t>(length > 0 ? length : 0));
    DZRFObjectContents& entry = data->m_aContents[data->m_iContentsCount];
    switch (found->second.action) {
    case Action::NextStartWith:
        data->m_sNextMarker += piece;
        data->m_sIsTruncated = data->m_sNextMarker.empty() ? "0" : "1";
        break;
    case Action::EntryName: entry.m_sKey += piece; break;
    case Action::EntryTime: entry.m_sLastModified += piece; break;
    case Action::EntryETag: entry.m_sETag += piece; break;
    case Action::EntrySize: entry.m_sSize += piece; break;
    case Action::Prefix: data->m_asCommonPrefixes[data->m_iCommonPrefixesCount] += piece; break;
    case Action::Result3: data->m_sResult3 += piece; break;
    case Action::Result4: data->m_sResult4 += piece; break;
    case Action::Property:
        if (data->m_pCallbackData != nullptr)
            data->m_pCallbackData->m_mapMetaData[found->second.property] = piece;
        break;
    }
    return 0;
}

DZRFSimpleXmlDataCallback DZRFOracleBMCS::GetXmlCallback()
{
    return ListObjectXmlCallback;
}
