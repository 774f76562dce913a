// The properties of a Data Lake path: content headers and the "x-ms-properties" list, set with
// setProperties, and its owner, group, access control list and permissions, read and written with
// get/setAccessControl. An account without a hierarchical namespace has no access control: the
// first refusal is remembered for the whole process, and later requests for it are not sent.

#include "DZRemoteFile/DZRFMSDataLakeGen2.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <array>

namespace {

// Where a line of the property block comes from: a standard header or a user-metadata key.
enum class Source { Standard, Metadata };

struct PropertyLine {
    int m_iMask;
    Source m_eSource;
    const char* m_pszKey;
    const char* m_pszHeader;
};

// In the order the block is written. The permissions line goes only where no ACL line went.
constexpr std::array<PropertyLine, 10> kPropertyLines = {{
    {1, Source::Standard, "Cache-Control", "x-ms-cache-control"},
    {1, Source::Standard, "Content-Disposition", "x-ms-content-disposition"},
    {1, Source::Standard, "Content-Encoding", "x-ms-content-encoding"},
    {1, Source::Standard, "Content-Language", "x-ms-content-language"},
    {1, Source::Metadata, "x-ms-properties", "x-ms-properties"},
    {2, Source::Standard, "Content-MD5", "x-ms-content-md5"},
    {4, Source::Metadata, "x-ms-owner", "x-ms-owner"},
    {4, Source::Metadata, "x-ms-group", "x-ms-group"},
    {4, Source::Metadata, "x-ms-acl", "x-ms-acl"},
    {4, Source::Metadata, "x-ms-permissions", "x-ms-permissions"},
}};

// The access-control reply headers (prefix cut) and the user-metadata keys they fill.
constexpr std::array<std::pair<const char*, const char*>, 4> kAccessControlHeaders = {{
    {"owner", "x-ms-owner"},
    {"group", "x-ms-group"},
    {"acl", "x-ms-acl"},
    {"permissions", "x-ms-permissions"},
}};

constexpr unsigned long kNoHierarchicalNamespace = 789;

// A skip flag's bit for a path (1) or for the file system itself (2).
bool Skipped(int flag, const std::string& name)
{
    return (flag & (name.empty() ? 2 : 1)) != 0;
}

}  // namespace

std::string DZRFMSDataLakeGen2::GetPropertiesHeaders(const DZRFInfo& info, int mask)
{
    std::string block;
    bool aclWritten = false;
    for (const PropertyLine& line : kPropertyLines) {
        if ((line.m_iMask & mask) == 0)
            continue;
        const std::string key = line.m_pszKey;
        if (key == "x-ms-permissions" && aclWritten)
            continue;
        const auto& map = line.m_eSource == Source::Standard ? info.m_StandardHeaderMap : info.m_MetaDataMap;
        const std::string value = MapValue(map, key);
        if (value.empty())
            continue;
        // A line break would end the header and start one nobody meant.
        if (HasLineBreak(value)) {
            LogEventMessage(1, std::string("GetPropertiesHeaders() - ") + line.m_pszHeader +
                                   " left out: its value holds a line break.");
            continue;
        }
        block = AddConnector(block, std::string(line.m_pszHeader) + ": " + value, "\n");
        aclWritten = aclWritten || key == "x-ms-acl";
    }
    return block;
}

bool DZRFMSDataLakeGen2::SetRemoteFileInfo(const std::string& name, const DZRFInfo& info)
{
    m_oFileExtraInfo = info;
    const std::string block = GetPropertiesHeaders(info, 3);
    if (block.empty())
        return true;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PATCH;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = name.empty() ? "resource=filesystem" : "action=setProperties";
    request.m_sExtraHeaders = block;
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRFMSDataLakeGen2::IsNonHierarchicalNamespace() const
{
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    return m_gNonHierarchicalNamespaceList.contains(m_sAccountName);
}

bool DZRFMSDataLakeGen2::AccessControlNotEnabled(const RESTObjectCallbackData& record)
{
    if (GetLastErrorCode() != kNoHierarchicalNamespace &&
        record.MetaDataValue("error-code") != "HierarchicalNamespaceNotEnabled")
        return false;
    SetErrorCode(0, "");
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    m_gNonHierarchicalNamespaceList.insert(m_sAccountName);
    return true;
}

bool DZRFMSDataLakeGen2::GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info)
{
    // A permissions text ending in "+" says the path has an extended ACL, worth reading also when
    // reads of access control are skipped.
    const std::string permissions = MapValue(info.m_MetaDataMap, "x-ms-permissions");
    if (Skipped(GetSkipGetObjectPropertiesFlag(), name) && !permissions.ends_with('+'))
        return true;
    if (IsNonHierarchicalNamespace())
        return true;

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_HEAD;
    request.m_sKey = GetResourceName(name) + (name.empty() ? "/" : "");
    request.m_sQuery = "action=getAccessControl";
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return AccessControlNotEnabled(record);
    for (const auto& [header, key] : kAccessControlHeaders) {
        const std::string value = record.MetaDataValue(header);
        if (!value.empty())
            info.m_MetaDataMap[key] = value;
    }
    return true;
}

bool DZRFMSDataLakeGen2::SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info)
{
    if (Skipped(GetSkipSetObjectPropertiesFlag(), name))
        return true;
    if (IsNonHierarchicalNamespace())
        return true;
    const std::string block = GetPropertiesHeaders(info, 4);
    if (block.empty())
        return true;

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PATCH;
    request.m_sKey = GetResourceName(name) + (name.empty() ? "/" : "");
    request.m_sQuery = "action=setAccessControl";
    request.m_sExtraHeaders = block;
    RESTObjectCallbackData record;
    return SendRequest(request, &record) || AccessControlNotEnabled(record);
}
