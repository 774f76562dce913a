// The Data Lake reply reader: one element-path callback for the JSON listings, which arrive as
// XML under "Response": file systems ("Response/filesystems") and paths ("Response/paths"), a
// path with an "isDirectory" member being a directory whatever its value.

#include "DZRemoteFile/DZRFMSDataLakeGen2.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <strings.h>

namespace {

enum class Action { Key, LastModified, ETag, Size, Owner, Group, Directory, Permissions };

const DZRFNameTable<Action>& TextRules()
{
    static const DZRFNameTable<Action> rules = MakeNameTable<Action>({
        {"Response/filesystems/name", Action::Key},
        {"Response/paths/name", Action::Key},
        {"Response/filesystems/lastModified", Action::LastModified},
        {"Response/paths/lastModified", Action::LastModified},
        {"Response/filesystems/eTag", Action::ETag},
        {"Response/paths/eTag", Action::ETag},
        {"Response/paths/contentLength", Action::Size},
        {"Response/paths/owner", Action::Owner},
        {"Response/paths/group", Action::Group},
        {"Response/paths/isDirectory", Action::Directory},
        {"Response/paths/permissions", Action::Permissions},
    });
    return rules;
}

}  // namespace

int DZRFMSDataLakeGen2::ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(objectData);
    if (data == nullptr)
        return 0;
    if (text == nullptr) {
        if (strcasecmp(path, "Response/filesystems") == 0 || strcasecmp(path, "Response/paths") == 0)
            return DZRFRequestAPI::ObjectDataEntryDone(data);
        return 0;
    }

    const auto& rules = TextRules();
    const auto found = rules.find(path);
    if (found == rules.end())
        return 0;
    const std::string piece(text, static_cast<size_t>(length > 0 ? length : 0));
    DZRFObjectContents& entry = data->m_aContents[data->m_iContentsCount];
    switch (found->second) {
    case Action::Key: entry.m_sKey += piece; break;
    case Action::LastModified: entry.m_sLastModified += piece; break;
    case Action::ETag: entry.m_sETag += piece; break;
    case Action::Size: entry.m_sSize += piece; break;
    case Action::Owner:
        entry.m_sOwnerId += piece;
        entry.m_mapMetaData["owner"] += piece;
        break;
    case Action::Group: entry.m_mapMetaData["group"] += piece; break;
    case Action::Directory:
        entry.m_bIsFolder = true;
        entry.m_mapMetaData["directory"] += piece;
        break;
    case Action::Permissions: entry.m_mapMetaData["permissions"] += piece; break;
    }
    return 0;
}

DZRFSimpleXmlDataCallback DZRFMSDataLakeGen2::GetXmlCallback()
{
    return ListObjectXmlCallback;
}
