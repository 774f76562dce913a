// The one reply reader of the Cloud Storage backend: XML listings of objects and buckets, the
// bucket's class and location, multipart upload ids, and JSON replies (tokens, retention
// policies, rewrites), which arrive converted to XML under "Token".

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include "DZRemoteFile/DZRFObjectData.h"

#include <strings.h>

#include <map>

namespace {

enum class Action {
    Token,
    ClassOrLocation,
    ReplyMap,
    Truncated,
    NextMarker,
    EntryKey,
    EntryLastModified,
    EntryETag,
    EntrySize,
    EntryOwnerId,
    EntryOwnerName,
    Prefix,
    UploadId,
};

struct Rule {
    Action action;
    const char* key;  // map key of ReplyMap
};

const std::map<std::string, Rule, DZRFNoCaseLess>& TextRules()
{
    static const std::map<std::string, Rule, DZRFNoCaseLess> rules = {
        {"Token/access_token", {Action::Token, nullptr}},
        {"Token/expires_in", {Action::ReplyMap, "expires_in"}},
        {"Token/retentionPolicy/retentionPeriod", {Action::ReplyMap, "retentionperiod"}},
        {"Token/retentionPolicy/effectiveTime", {Action::ReplyMap, "effectivetime"}},
        {"Token/retentionPolicy/isLocked", {Action::ReplyMap, "islocked"}},
        // A rewrite that needs more calls says where to go on.
        {"Token/done", {Action::ReplyMap, "done"}},
        {"Token/rewriteToken", {Action::ReplyMap, "rewritetoken"}},
        {"StorageClass", {Action::ClassOrLocation, nullptr}},
        {"LocationConstraint", {Action::ClassOrLocation, nullptr}},
        {"ListBucketResult/IsTruncated", {Action::Truncated, nullptr}},
        {"ListBucketResult/NextMarker", {Action::NextMarker, nullptr}},
        {"ListBucketResult/Contents/Key", {Action::EntryKey, nullptr}},
        {"ListBucketResult/Contents/LastModified", {Action::EntryLastModified, nullptr}},
        {"ListBucketResult/Contents/ETag", {Action::EntryETag, nullptr}},
        {"ListBucketResult/Contents/Size", {Action::EntrySize, nullptr}},
        {"ListBucketResult/Contents/Owner/ID", {Action::EntryOwnerId, nullptr}},
        {"ListBucketResult/Contents/Owner/DisplayName", {Action::EntryOwnerName, nullptr}},
        {"ListBucketResult/CommonPrefixes/Prefix", {Action::Prefix, nullptr}},
        {"ListAllMyBucketsResult/Buckets/Bucket/Name", {Action::Prefix, nullptr}},
        {"InitiateMultipartUploadResult/UploadId", {Action::UploadId, nullptr}},
    };
    return rules;
}

int ElementEnd(const char* path, DZRFObjectData* data)
{
    if (strcasecmp(path, "ListBucketResult/Contents") == 0)
        return DZRFRequestAPI::ObjectDataEntryDone(data);
    if (strcasecmp(path, "ListBucketResult/CommonPrefixes/Prefix") == 0 ||
        strcasecmp(path, "ListAllMyBucketsResult/Buckets/Bucket/Name") == 0)
        return DZRFRequestAPI::ObjectDataPrefixDone(data);
    return 0;
}

}  // namespace

int DZRFGoogleCloud::ListObjectXmlCallback(const char* path, const char* text, int length, void* readerData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(readerData);
    if (text == nullptr)
        return ElementEnd(path, data);

    const auto& rules = TextRules();
    const auto found = rules.find(path);
    if (found == rules.end())
        return 0;
    const std::string piece(text, static_cast<size_t>(length > 0 ? length : 0));
    DZRFObjectContents& entry = data->m_aContents[data->m_iContentsCount];
    RESTObjectCallbackData* record = data->m_pCallbackData;
    switch (found->second.action) {
    case Action::Token:
        data->m_sResult2 += piece;
        if (record != nullptr)
            record->m_asResult[1] = data->m_sResult2;
        break;
    case Action::ClassOrLocation:
        data->m_sResult3 += piece;
        if (record != nullptr)
            record->m_asResult[3] = data->m_sResult3;
        break;
    case Action::ReplyMap:
        if (record != nullptr)
            record->m_mapMetaData[found->second.key] = piece;
        break;
    case Action::Truncated: data->m_sIsTruncated += piece; break;
    case Action::NextMarker: data->m_sNextMarker += piece; break;
    case Action::EntryKey: entry.m_sKey += piece; break;
    case Action::EntryLastModified: entry.m_sLastModified += piece; break;
    case Action::EntryETag: entry.m_sETag += piece; break;
    case Action::EntrySize: entry.m_sSize += piece; break;
    case Action::EntryOwnerId: entry.m_sOwnerId += piece; break;
    case Action::EntryOwnerName: entry.m_sOwnerDisplayName += piece; break;
    case Action::Prefix: data->m_asCommonPrefixes[data->m_iCommonPrefixesCount] += piece; break;
    case Action::UploadId: data->m_sResult4 += piece; break;
    }
    return 0;
}

DZRFSimpleXmlDataCallback DZRFGoogleCloud::GetXmlCallback()
{
    return ListObjectXmlCallback;
}
