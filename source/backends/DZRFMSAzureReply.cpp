// The one reader of Azure reply bodies: Blob and File listings, tag sets and user-delegation keys
// in XML, and the JSON replies of the token, resource-manager and file-permission calls, which
// arrive converted to XML under "Response". What it finds goes into listing entries and prefixes,
// handed over in batches, or under fixed keys into the caller's record. Reply headers take the
// REST base's rules, and a page blob's own length from its metadata.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

enum class Action {
    NextMarker,
    EntryKey,
    EntryLastModified,
    EntryETag,
    EntrySize,
    EntryMap,
    RecordMap,
    Prefix,
};

struct Rule {
    Action action;
    const char* key;  // map key of the map actions
};

// Paths compared without regard to case.
const DZRFNameTable<Rule>& TextRules()
{
    static const DZRFNameTable<Rule> rules = MakeNameTable<Rule>({
        {"EnumerationResults/NextMarker", {Action::NextMarker, nullptr}},
        {"EnumerationResults/Blobs/Blob/Name", {Action::EntryKey, nullptr}},
        {"EnumerationResults/Entries/File/Name", {Action::EntryKey, nullptr}},
        {"Response/value/name", {Action::EntryKey, nullptr}},
        {"Response/value/displayName", {Action::EntryKey, nullptr}},
        {"Response/keys/keyName", {Action::EntryKey, nullptr}},
        {"Tags/TagSet/Tag/Key", {Action::EntryKey, nullptr}},
        {"Response/value/subscriptionId", {Action::EntryMap, "subscriptionid"}},
        {"EnumerationResults/Blobs/Blob/LastModified", {Action::EntryLastModified, nullptr}},
        {"EnumerationResults/Blobs/Blob/Properties/Last-Modified", {Action::EntryLastModified, nullptr}},
        {"Response/value/properties/creationTime", {Action::EntryLastModified, nullptr}},
        {"EnumerationResults/Blobs/Blob/Etag", {Action::EntryETag, nullptr}},
        {"EnumerationResults/Blobs/Blob/Properties/Etag", {Action::EntryETag, nullptr}},
        {"Response/value/id", {Action::EntryETag, nullptr}},
        {"Response/keys/value", {Action::EntryETag, nullptr}},
        {"Tags/TagSet/Tag/Value", {Action::EntryETag, nullptr}},
        {"EnumerationResults/Blobs/Blob/Size", {Action::EntrySize, nullptr}},
        {"EnumerationResults/Blobs/Blob/Properties/Content-Length", {Action::EntrySize, nullptr}},
        {"EnumerationResults/Entries/File/Properties/Content-Length", {Action::EntrySize, nullptr}},
        {"EnumerationResults/Blobs/Blob/Properties/AccessTier", {Action::EntryMap, "access-tier"}},
        {"EnumerationResults/Blobs/Blob/Properties/ArchiveStatus", {Action::EntryMap, "archive-status"}},
        {"EnumerationResults/Blobs/Blob/Properties/BlobType", {Action::EntryMap, "blob-type"}},
        {"Response/access_token", {Action::RecordMap, "sessiontoken"}},
        {"Response/value/properties/primaryEndpoints/blob", {Action::EntryMap, "blob"}},
        {"Response/value/properties/primaryEndpoints/file", {Action::EntryMap, "file"}},
        {"Response/expires_in", {Action::RecordMap, "expiration"}},
        {"Response/permission", {Action::RecordMap, "permission"}},
        {"UserDelegationKey/SignedOid", {Action::RecordMap, "signedoid"}},
        {"UserDelegationKey/SignedTid", {Action::RecordMap, "signedtid"}},
        {"UserDelegationKey/SignedStart", {Action::RecordMap, "signedstart"}},
        {"UserDelegationKey/SignedExpiry", {Action::RecordMap, "signedexpiry"}},
        {"UserDelegationKey/SignedService", {Action::RecordMap, "signedservice"}},
        {"UserDelegationKey/SignedVersion", {Action::RecordMap, "signedversion"}},
        {"UserDelegationKey/Value", {Action::RecordMap, "value"}},
        {"Response/id", {Action::RecordMap, "id"}},
        {"EnumerationResults/Blobs/BlobPrefix/Name", {Action::Prefix, nullptr}},
        {"EnumerationResults/Containers/Container/Name", {Action::Prefix, nullptr}},
        {"EnumerationResults/Entries/Directory/Name", {Action::Prefix, nullptr}},
        {"EnumerationResults/Shares/Share/Name", {Action::Prefix, nullptr}},
    });
    return rules;
}

bool PathIsOneOf(const char* path, std::initializer_list<const char*> paths)
{
    return std::any_of(paths.begin(), paths.end(), [path](const char* p) { return strcasecmp(path, p) == 0; });
}

bool IsEntryEnd(const char* path)
{
    return PathIsOneOf(path, {"EnumerationResults/Blobs/Blob", "EnumerationResults/Entries/File", "Response/value",
                              "Response/keys", "Tags/TagSet/Tag"});
}

bool IsPrefixEnd(const char* path)
{
    return PathIsOneOf(path, {"EnumerationResults/Blobs/BlobPrefix/Name", "EnumerationResults/Containers/Container/Name",
                              "EnumerationResults/Entries/Directory/Name", "EnumerationResults/Shares/Share/Name"});
}

// Any other member of a JSON reply: its path below "Response" joined with "." names a record key,
// whose values, when the member repeats, are joined with "||". Indentation never makes a value.
void KeepResponseMember(const char* path, std::string piece, RESTObjectCallbackData* record)
{
    std::erase_if(piece, [](char c) { return c == '\t' || c == '\n'; });
    if (piece.empty() || record == nullptr)
        return;
    std::string key;
    const std::vector<std::string> components = SplitString(path, '/');
    for (size_t i = 1; i < components.size(); ++i)
        if (!components[i].empty())
            key = AddConnector(key, components[i], ".");
    std::string& value = record->m_mapMetaData[key];
    value = AddConnector(value, piece, "||");
}

bool IsUnderResponse(const char* path)
{
    const char* slash = strchr(path, '/');
    return slash != nullptr && slash - path == 8 && strncasecmp(path, "Response", 8) == 0;
}

}  // namespace

int DZRFMSAzure::ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(objectData);
    if (text == nullptr) {
        if (IsEntryEnd(path))
            return DZRFRequestAPI::ObjectDataEntryDone(data);
        if (IsPrefixEnd(path))
            return DZRFRequestAPI::ObjectDataPrefixDone(data);
        return 0;
    }

    const std::string piece(text, static_cast<size_t>(std::max(length, 0)));
    RESTObjectCallbackData* record = data->m_pCallbackData;
    const DZRFNameTable<Rule>& rules = TextRules();
    const auto found = rules.find(path);
    if (found == rules.end()) {
        if (IsUnderResponse(path))
            KeepResponseMember(path, piece, record);
        return 0;
    }
    const Rule* rule = &found->second;

    DZRFObjectContents& entry = data->m_aContents[data->m_iContentsCount];
    switch (rule->action) {
    case Action::NextMarker:
        data->m_sNextMarker += piece;
        data->m_sIsTruncated = piece.empty() ? "0" : "1";
        if (record != nullptr) {
            record->m_iTruncated = piece.empty() ? 0 : 1;
            record->m_sNextMarker = piece.empty() ? std::string() : data->m_sNextMarker;
        }
        break;
    case Action::EntryKey: entry.m_sKey += piece; break;
    case Action::EntryLastModified: entry.m_sLastModified += piece; break;
    case Action::EntryETag: entry.m_sETag += piece; break;
    case Action::EntrySize: entry.m_sSize += piece; break;
    case Action::EntryMap: entry.m_mapMetaData[rule->key] = piece; break;
    case Action::RecordMap:
        if (record != nullptr)
            record->m_mapMetaData[rule->key] = piece;
        break;
    case Action::Prefix: data->m_asCommonPrefixes[data->m_iCommonPrefixesCount] += piece; break;
    }
    return 0;
}

int32_t DZRFMSAzure::ReplyPropertiesCallback(const DZRFResponseProperties* properties, void* callbackData)
{
    DZRESTBaseRemoteFile::ResponsePropertiesCallback(properties, callbackData);
    // A page blob is kept in whole pages; the write records the file's own length in the
    // metadata "filelength", which arrives here with the rest of the user metadata's prefix.
    object_callback_header& header = *static_cast<RESTObjectCallbackData*>(callbackData);
    if (strcasecmp(header.MetaDataValue("blob-type").c_str(), "PageBlob") != 0)
        return 0;
    const int64_t length = StringToLongLong(header.MetaDataValue("meta-filelength"));
    const int64_t stored = header.m_sContentRange.empty() ? header.m_llContentLength : header.GetSizeFromRange();
    if (length > 0 && length <= stored) {
        header.m_llContentLength = length;
        header.m_llFileEnd = length;
    }
    return 0;
}

DZRFObjectPropertiesHandler DZRFMSAzure::GetPropertiesCallback()
{
    return ReplyPropertiesCallback;
}

DZRFSimpleXmlDataCallback DZRFMSAzure::GetXmlCallback()
{
    return ListObjectXmlCallback;
}
