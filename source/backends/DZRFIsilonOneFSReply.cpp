// The OneFS reply reader: the element paths of the JSON replies (read as XML under "Response")
// of namespace listings, space usage and SMB shares, handed on to the list handler in batches.

#include "DZRemoteFile/DZRFIsilonOneFS.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <strings.h>

namespace {

bool PathIs(const char* path, const char* expected)
{
    return strcasecmp(path, expected) == 0;
}

// The end of a listing entry. An entry that gave its space usage but no size counts the usage
// as its size; the two are never joined into one number.
int EndEntry(DZRFObjectData& data)
{
    DZRFObjectContents& entry = data.m_aContents[data.m_iContentsCount];
    const auto usage = entry.m_mapMetaData.find("space_usage");
    if (entry.m_sSize.empty() && usage != entry.m_mapMetaData.end())
        entry.m_sSize = usage->second;
    return DZRFRequestAPI::ObjectDataEntryDone(&data);
}

}  // namespace

int DZRFIsilonOneFS::ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData)
{
    if (objectData == nullptr || path == nullptr)
        return 0;
    DZRFObjectData& data = *static_cast<DZRFObjectData*>(objectData);
    if (text == nullptr)
        return PathIs(path, "Response/children") || PathIs(path, "Response/shares") ? EndEntry(data) : 0;
    const std::string value(text, static_cast<size_t>(length > 0 ? length : 0));
    DZRFObjectContents& entry = data.m_aContents[data.m_iContentsCount];

    // Texts may come in pieces (around an entity such as "&amp;"), so they are appended.
    if (PathIs(path, "Response/resume")) {
        data.m_sNextMarker += value;
        data.m_sIsTruncated = "1";
    } else if (PathIs(path, "Response/children/name")) {
        entry.m_sKey += value;
    } else if (PathIs(path, "Response/children/last_modified")) {
        entry.m_sLastModified += value;
    } else if (PathIs(path, "Response/children/size")) {
        entry.m_sSize += value;
    } else if (PathIs(path, "Response/children/space_usage")) {
        entry.m_mapMetaData["space_usage"] += value;
    } else if (PathIs(path, "Response/children/logical_space_usage")) {
        entry.m_mapMetaData["logical_space_usage"] += value;
    } else if (PathIs(path, "Response/children/physical_space_usage")) {
        entry.m_mapMetaData["physical_space_usage"] += value;
    } else if (PathIs(path, "Response/children/type")) {
        entry.m_bIsFolder = strcasecmp(value.c_str(), "container") == 0;
    } else if (PathIs(path, "Response/shares/name")) {
        entry.m_sKey += value;
        entry.m_bIsFolder = true;
    } else if (PathIs(path, "Response/shares/path")) {
        data.m_sResult3 += value;
    }
    return 0;
}
