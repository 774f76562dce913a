// The one reply reader of the Atmos backend: listings of a namespace directory and object
// listings with their system metadata, entries handed over 32 at a time.

#include "DZRemoteFile/DZRFEMCAtmos.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <strings.h>

#include <cstring>

namespace {

enum class AtmosText {
    Name,
    LastModified,
    ObjectContentType,
    ETag,
    Size,
    MetadataName,
    MetadataValue,
    EntryFileType,
};

const DZRFNameTable<AtmosText>& AtmosTextRules()
{
    static const DZRFNameTable<AtmosText> rules = MakeNameTable<AtmosText>({
        {"ListObjectsResponse/Object/name", AtmosText::Name},
        {"ListObjectsResponse/Object/last_modified", AtmosText::LastModified},
        {"ListObjectsResponse/Object/content_type", AtmosText::ObjectContentType},
        {"ListObjectsResponse/ObjectID", AtmosText::ETag},
        {"ListObjectsResponse/Object/bytes", AtmosText::Size},
        {"ListObjectsResponse/Object/SystemMetadataList/Metadata/Name", AtmosText::MetadataName},
        {"ListObjectsResponse/Object/SystemMetadataList/Metadata/Value", AtmosText::MetadataValue},
        {"ListDirectoryResponse/DirectoryList/DirectoryEntry/ObjectID", AtmosText::ETag},
        {"ListDirectoryResponse/DirectoryList/DirectoryEntry/Filename", AtmosText::Name},
        {"ListDirectoryResponse/DirectoryList/DirectoryEntry/FileType", AtmosText::EntryFileType},
    });
    return rules;
}

// The text is the start of word (or all of it), without regard to case.
bool StartsWord(const char* text, int length, const char* word)
{
    return static_cast<size_t>(length) <= strlen(word) && strncasecmp(text, word, static_cast<size_t>(length)) == 0;
}

// A system metadata value, by the name the scratch text holds.
void ReadSystemMetadata(const std::string& name, const std::string& value, DZRFObjectContents& entry)
{
    if (strcasecmp(name.c_str(), "mtime") == 0)
        entry.m_sLastModified += value;
    else if (strcasecmp(name.c_str(), "objectid") == 0)
        entry.m_sETag += value;
    else if (strcasecmp(name.c_str(), "objname") == 0)
        entry.m_sKey += value;
    else if (strcasecmp(name.c_str(), "size") == 0)
        entry.m_sSize += value;
    else if (strcasecmp(name.c_str(), "type") == 0 && strcasecmp(value.c_str(), "directory") == 0)
        entry.m_bIsFolder = true;
}

}  // namespace

int DZRFEMCAtmos::ListObjectXmlCallback(const char* path, const char* text, int length, void* readerData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(readerData);
    if (text == nullptr) {
        int result = 0;
        if (strcasecmp(path, "ListObjectsResponse/Object") == 0 ||
            strcasecmp(path, "ListDirectoryResponse/DirectoryList/DirectoryEntry") == 0)
            result = DZRFRequestAPI::ObjectDataEntryDone(data);
        if (strcasecmp(path, "ListObjectsResponse/Object/SystemMetadataList/Metadata") == 0)
            data->m_sResult3.clear();
        return result;
    }

    const auto& rules = AtmosTextRules();
    const auto found = rules.find(path);
    if (found == rules.end())
        return 0;
    const std::string piece(text, static_cast<size_t>(length > 0 ? length : 0));
    DZRFObjectContents& entry = data->m_aContents[data->m_iContentsCount];
    switch (found->second) {
    case AtmosText::Name: entry.m_sKey += piece; break;
    case AtmosText::LastModified: entry.m_sLastModified += piece; break;
    case AtmosText::ETag: entry.m_sETag += piece; break;
    case AtmosText::Size: entry.m_sSize += piece; break;
    case AtmosText::MetadataName: data->m_sResult3 += piece; break;
    case AtmosText::MetadataValue: ReadSystemMetadata(data->m_sResult3, piece, entry); break;
    case AtmosText::ObjectContentType:
        if (StartsWord(text, length, "application/directory"))
            entry.m_bIsFolder = true;
        break;
    case AtmosText::EntryFileType:
        if (StartsWord(text, length, "directory"))
            entry.m_bIsFolder = true;
        break;
    }
    return 0;
}

DZRFSimpleXmlDataCallback DZRFEMCAtmos::GetXmlCallback()
{
    return ListObjectXmlCallback;
}
