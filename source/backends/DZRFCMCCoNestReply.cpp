// The one reply reader of the oNest backend: object listings (object units and common prefixes,
// handed over 32 and 8 at a time) and the container list of the service.

#include "DZRemoteFile/DZRFCMCCoNest.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <strings.h>


namespace {

enum class ONestText { Truncated, Name, LastModified, ETag, Size, Prefix };

const DZRFNameTable<ONestText>& ONestTextRules()
{
    static const DZRFNameTable<ONestText> rules = MakeNameTable<ONestText>({
        {"ListObjectsResult/IsTruncated", ONestText::Truncated},
        {"ListObjectsResult/ObjectList/ObjectUnit/ObjectURI", ONestText::Name},
        {"ListObjectsResult/ObjectList/ObjectUnit/SystemMetadata/Ctime", ONestText::LastModified},
        {"ListObjectsResult/ObjectList/ObjectUnit/ETag", ONestText::ETag},
        {"ListObjectsResult/ObjectList/ObjectUnit/SystemMetadata/Size", ONestText::Size},
        {"ListObjectsResult/CommonPrefixes/Prefix", ONestText::Prefix},
        {"ContainerList/Containers/Container/ContainerName", ONestText::Prefix},
    });
    return rules;
}

}  // namespace

int DZRFCMCCoNest::ListObjectXmlCallback(const char* path, const char* text, int length, void* readerData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(readerData);
    if (text == nullptr) {
        if (strcasecmp(path, "ListObjectsResult/ObjectList/ObjectUnit") == 0)
            return DZRFRequestAPI::ObjectDataEntryDone(data);
        if (strcasecmp(path, "ListObjectsResult/CommonPrefixes/Prefix") == 0 ||
            strcasecmp(path, "ContainerList/Containers/Container/ContainerName") == 0)
            return DZRFRequestAPI::ObjectDataPrefixDone(data);
        return 0;
    }

    const auto& rules = ONestTextRules();
    const auto found = rules.find(path);
    if (found == rules.end())
        return 0;
    const std::string piece(text, static_cast<size_t>(length > 0 ? length : 0));
    DZRFObjectContents& entry = data->m_aContents[data->m_iContentsCount];
    switch (found->second) {
    case ONestText::Truncated: data->m_sIsTruncated += piece; break;
    case ONestText::Name: entry.m_sKey += piece; break;
    case ONestText::LastModified: entry.m_sLastModified += piece; break;
    case ONestText::ETag: entry.m_sETag += piece; break;
    case ONestText::Size: entry.m_sSize += piece; break;
    case ONestText::Prefix: data->m_asCommonPrefixes[data->m_iCommonPrefixesCount] += piece; break;
    }
    return 0;
}

DZRFSimpleXmlDataCallback DZRFCMCCoNest::GetXmlCallback()
{
    return ListObjectXmlCallback;
}
