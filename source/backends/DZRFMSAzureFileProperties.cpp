// The SMB properties of share files and directories (attributes, creation and last-write times,
// permission) as request header lines, with the defaults a create or an update needs, and the
// exchange of permissions for keys with a share, each kept in a process-wide cache.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <nlohmann/json.hpp>

namespace {

// A permission up to this many bytes travels inline; a longer one by the key the share gives it.
constexpr size_t kInlinePermissionLimit = 8192;

const std::vector<std::string>& theFileAttrList()
{
    static const std::vector<std::string> names = {"file-attributes", "file-creation-time", "file-last-write-time"};
    return names;
}

// A permission cache's entry, read or written under the class lock.
bool FindCached(const std::map<std::string, std::string>& cache, const std::string& key, std::string& value)
{
    DzCriticalSectionLock lock(DZRFMSAzure::m_gCriticalSectionRemoteFile);
    const auto found = cache.find(key);
    if (found == cache.end())
        return false;
    value = found->second;
    return true;
}

void Remember(std::map<std::string, std::string>& cache, const std::string& key, const std::string& value)
{
    DzCriticalSectionLock lock(DZRFMSAzure::m_gCriticalSectionRemoteFile);
    cache[key] = value;
}

}  // namespace

std::string DZRFMSAzure::GetAzureFileHeader(bool create, const DZRFInfo& info)
{
    if (!m_bAzureFile)
        return std::string();
    const std::map<std::string, std::string>& properties = info.m_PropertyMap;
    std::string block;
    for (const std::string& name : theFileAttrList()) {
        const std::string value = MapValue(properties, name);
        // A file is created writable; its attributes follow once its data is written.
        if (value.empty() || (create && value.find("ReadOnly") != std::string::npos))
            continue;
        // A value that would end its header line early is left to the default.
        if (HasLineBreak(value)) {
            LogEventMessage(1, "GetAzureFileHeader() - the " + name + " value holds a line break, not sent.");
            continue;
        }
        block = AddConnector(block, "x-ms-" + name + ": " + value, "\n");
    }

    const std::string permission = MapValue(properties, "file-permission");
    if (!permission.empty()) {
        std::string key;
        if (permission.size() <= kInlinePermissionLimit && !HasLineBreak(permission))
            block = AddConnector(block, "x-ms-file-permission: " + permission, "\n");
        else if (CreatePermission(m_sRootFolder, permission, key))
            block = AddConnector(block, "x-ms-file-permission-key: " + key, "\n");
        else
            LogEventMessage(1, "CreatePermission() failed for Share " + m_sRootFolder +
                                   ", ignore error: " + GetLastErrorText());
    }
    const std::string key = MapValue(properties, "file-permission-key");
    std::string known;
    if (block.find("x-ms-file-permission") == std::string::npos && !key.empty() &&
        GetPermission(m_sRootFolder, key, known))
        block = AddConnector(block, "x-ms-file-permission-key: " + key, "\n");
    return block;
}

void DZRFMSAzure::SetAzureFileRequiredHeader(bool create, std::string& headers)
{
    struct Required {
        const char* header;
        const char* createDefault;
        const char* alsoPresentAs;  // another text that shows the header is there
    };
    static const Required rows[] = {
        {"x-ms-file-permission:", "inherit", "file-permission-key:"},
        {"x-ms-file-attributes:", "None", nullptr},
        {"x-ms-file-creation-time:", "now", nullptr},
        {"x-ms-file-last-write-time:", "now", nullptr},
    };
    for (const Required& row : rows) {
        if (headers.find(row.header) != std::string::npos ||
            (row.alsoPresentAs != nullptr && headers.find(row.alsoPresentAs) != std::string::npos))
            continue;
        headers = AddConnector(headers, std::string(row.header) + " " + (create ? row.createDefault : "preserve"),
                               "\n");
    }
}

std::string DZRFMSAzure::PermissionCacheKey(const std::string& share, const std::string& text) const
{
    // Fields by their lengths: no account and share could pass for another pair.
    return std::to_string(m_sAccountName.size()) + ":" + m_sAccountName + std::to_string(share.size()) + ":" + share +
           text;
}

RequestInfo DZRFMSAzure::ShareRequest(const std::string& share, int requestType, const std::string& query)
{
    RequestInfo request;
    request.m_iRequestType = requestType;
    request.m_sKey = NormalizeRootFolder(share);
    request.m_sQuery = query;
    request.m_bBucketInPath = false;
    return request;
}

bool DZRFMSAzure::CreatePermission(const std::string& share, const std::string& permission, std::string& key)
{
    if (!m_bAzureFile) {
        SetErrorCode(789, "DZRFMSAzure::CreatePermission() - only supported for Azure File");
        return false;
    }
    const std::string cacheKey = PermissionCacheKey(share, permission);
    if (FindCached(m_gCachedPermissionKeyList, cacheKey, key))
        return true;

    const RequestInfo request = ShareRequest(share, DZRF_HTTP_PUT, "comp=filepermission&restype=share");
    const std::string body =
        "{ \"Permission\": " +
        nlohmann::json(permission).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + " }";
    RESTObjectCallbackData reply;
    reply.m_pUploadBuffer = body.data();
    reply.m_llUploadSize = static_cast<int64_t>(body.size());
    if (!SendRequest(request, &reply))
        return false;
    const std::string created = MapValue(reply.m_mapMetaData, "file-permission-key");
    if (created.empty()) {
        SetErrorCode(44120, "DZRFMSAzure::CreatePermission() - permission key not found");
        return false;
    }
    Remember(m_gCachedPermissionKeyList, cacheKey, created);
    key = created;
    return true;
}

bool DZRFMSAzure::GetPermission(const std::string& share, const std::string& key, std::string& permission)
{
    if (!m_bAzureFile) {
        SetErrorCode(789, "DZRFMSAzure::GetPermission() - only supported for Azure File");
        return false;
    }
    if (HasLineBreak(key)) {
        SetErrorCode(44058, "DZRFMSAzure::GetPermission() - the permission key holds a line break");
        return false;
    }
    const std::string cacheKey = PermissionCacheKey(share, key);
    if (FindCached(m_gCachedPermissionList, cacheKey, permission))
        return true;

    RequestInfo request = ShareRequest(share, DZRF_HTTP_GET, "comp=filepermission&restype=share");
    request.m_sExtraHeaders = "x-ms-file-permission-key:" + key;
    request.m_bJsonReply = true;
    RESTObjectCallbackData reply;
    if (!SendRequest(request, &reply))
        return false;
    const std::string found = MapValue(reply.m_mapMetaData, "permission");
    if (found.empty()) {
        SetErrorCode(44120, "DZRFMSAzure::GetPermission() - permission not found");
        return false;
    }
    Remember(m_gCachedPermissionList, cacheKey, found);
    permission = found;
    return true;
}
