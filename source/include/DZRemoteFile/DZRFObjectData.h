#pragma once
// The callback data of one request attempt: the reply's XML reader, the handlers the engine's
// callbacks forward to, the caller's callback record, single-value results, and the listing
// accumulator, which holds at most 32 entries and 8 common prefixes at a time and flushes them
// to the list handler in batches.

#include "DZRemoteFile/DZRFSimpleXml.h"

#include <cstdint>
#include <map>
#include <string>

struct DZRFErrorDetails;
struct DZRFResponseProperties;
struct RESTObjectCallbackData;

// One listing entry while the reply fills it, as the reply's texts.
struct DZRFObjectContents {
    bool m_bIsFolder = false;
    std::string m_sKey;
    std::string m_sLastModified;  // ISO 8601, RFC 822, or epoch seconds (or finer)
    std::string m_sETag;
    std::string m_sSize;
    std::string m_sOwnerId;
    std::string m_sOwnerDisplayName;
    std::map<std::string, std::string> m_mapMetaData;
};

// One entry as the list handler receives it; the texts point into the accumulator's slots.
struct DZRFListObjectContent {
    bool m_bIsFolder;
    const char* m_pszKey;
    int64_t m_tLastModified;
    const char* m_pszETag;
    uint64_t m_ullSize;
    const char* m_pszOwnerId;
    const char* m_pszOwnerDisplayName;
    const std::map<std::string, std::string>* m_pMetaData;
};

struct DZRFObjectData;

using DZRFObjectPropertiesHandler = int32_t (*)(const DZRFResponseProperties* properties, void* callbackData);
using DZRFObjectListHandler = int32_t (*)(int32_t truncated, const char* nextMarker, int32_t contentsCount,
                                          const DZRFListObjectContent* contents, int32_t commonPrefixesCount,
                                          const char** commonPrefixes, void* callbackData);
using DZRFObjectCompleteHandler = void (*)(int32_t status, const DZRFErrorDetails* details, void* callbackData);

struct DZRFObjectData {
    static constexpr int kMaxContents = 32;
    static constexpr int kMaxCommonPrefixes = 8;

    DZRFSimpleXml m_oXml;
    DZRFObjectPropertiesHandler m_pfnPropertiesHandler = nullptr;
    DZRFObjectListHandler m_pfnListHandler = nullptr;
    DZRFObjectCompleteHandler m_pfnCompleteHandler = nullptr;
    RESTObjectCallbackData* m_pCallbackData = nullptr;
    std::string m_sResult1;
    std::string m_sResult2;
    std::string m_sResult3;
    std::string m_sResult4;
    std::string m_sResult5;
    std::string m_sIsTruncated;
    std::string m_sNextMarker;
    int32_t m_iContentsCount = 0;
    DZRFObjectContents m_aContents[kMaxContents];
    int32_t m_iCommonPrefixesCount = 0;
    std::string m_asCommonPrefixes[kMaxCommonPrefixes];
    // The truncated flag and marker texts the list handler last received: a reply that states
    // them after a batch that was flushed full still has them to deliver.
    std::string m_sDeliveredIsTruncated;
    std::string m_sDeliveredNextMarker;
};
