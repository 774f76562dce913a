// What a HEAD does not carry, read and written: user metadata and properties of blobs, share
// files, directories, containers and shares (with the one recovery of a read-only share object),
// the blob index tags of a blob, and the stored access policies of a container or share.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdlib>

namespace {

constexpr const char* kSignedIdentifiers = "<SignedIdentifiers>";

// Bit 1 of a skip setting skips objects, bit 2 the root folder (empty name).
bool Skipped(int flags, const std::string& name)
{
    return name.empty() ? (flags & 2) != 0 : (flags & 1) != 0;
}

}  // namespace

std::string DZRFMSAzure::MetadataLines(const DZRFInfo& info) const
{
    std::string lines;
    for (const auto& [key, value] : info.m_MetaDataMap)
        lines = AddConnector(lines, MetadataHeaderLine(key, value), "\n");
    return lines;
}

std::string DZRFMSAzure::RootFolderKind() const
{
    return m_bAzureFile ? "restype=share" : "restype=container";
}

bool DZRFMSAzure::PutWithHeaders(const std::string& name, const std::string& query, const std::string& headers)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = query;
    request.m_sExtraHeaders = headers;
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRFMSAzure::PutMetadataAfterAttributeReset(const std::string& name, const std::string& query,
                                                 const std::string& headers, const std::string& resetAttributes,
                                                 const std::string& resetQuery)
{
    if (PutWithHeaders(name, query, headers))
        return true;
    if (!m_bAzureFile || GetLastErrorCode() != 44108)
        return false;
    // A read-only object takes no metadata: its attributes are reset first, then put back by
    // the properties request that follows.
    std::string reset = "x-ms-file-attributes: " + resetAttributes;
    SetAzureFileRequiredHeader(false, reset);
    return PutWithHeaders(name, resetQuery, reset) && PutWithHeaders(name, query, headers);
}

bool DZRFMSAzure::SetRemoteFileInfo(const std::string& name, const DZRFInfo& info)
{
    const std::string kind = name.empty() ? "&" + RootFolderKind() : std::string();
    bool result = PutMetadataAfterAttributeReset(name, "comp=metadata" + kind, MetadataLines(info), "None",
                                                 "comp=properties");
    if (result) {
        std::string headers = GetMetaDataHeader(GetCurrentStorageClass());
        if (m_bAzureFile) {
            headers = AddConnector(headers, GetAzureFileHeader(false, info), "\n");
            SetAzureFileRequiredHeader(false, headers);
        }
        result = PutWithHeaders(name, "comp=properties" + kind, headers);
    }
    if (!result)
        LogEventMessage(1, "Failed to set file info for " + name + ", error: " + GetLastErrorText());
    return result;
}

bool DZRFMSAzure::SetRemoteFolderInfo(const std::string& name, const DZRFInfo& info)
{
    if (!m_bAzureFile)
        return true;
    const std::string metadata = MetadataLines(info);
    if (!PutMetadataAfterAttributeReset(name, "comp=metadata&restype=directory", metadata, "Directory",
                                        "comp=properties&restype=directory"))
        return false;
    std::string headers = AddConnector(metadata, GetAzureFileHeader(false, info), "\n");
    SetAzureFileRequiredHeader(false, headers);
    return PutWithHeaders(name, "comp=properties&restype=directory", headers);
}

bool DZRFMSAzure::GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info)
{
    const bool skip = Skipped(GetSkipGetObjectPropertiesFlag(), name);
    bool result = true;
    if (std::atoll(MapValue(info.m_PropertyMap, "tag-count").c_str()) > 0) {
        std::vector<DZRFInfo> tags;
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_GET;
        request.m_sKey = GetResourceName(name);
        request.m_sQuery = "comp=tags";
        RESTObjectCallbackData record;
        record.m_pFileList = &tags;
        result = SendRequest(request, &record);
        // The tags that arrived count even when the reply broke off.
        for (const DZRFInfo& tag : tags)
            info.m_TagMap[tag.m_sName] = tag.m_sETag;
    }
    if (!result || skip || !name.empty())
        return result;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName("");
    request.m_sQuery = "comp=acl&" + RootFolderKind();
    RESTObjectCallbackData record;
    record.m_iBodyMode = 2;
    if (!SendRequest(request, &record))
        return false;
    const size_t at = record.m_sBodyText.find(kSignedIdentifiers);
    if (at != std::string::npos)
        info.m_PropertyMap["acl"] = record.m_sBodyText.substr(at);
    return true;
}

bool DZRFMSAzure::SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info)
{
    if (Skipped(GetSkipSetObjectPropertiesFlag(), name) || !name.empty())
        return true;
    const std::string acl = MapValue(info.m_PropertyMap, "acl");
    if (acl.empty())
        return true;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName("");
    request.m_sQuery = "comp=acl&" + RootFolderKind();
    RESTObjectCallbackData record;
    record.SetUploadText(acl);
    return SendRequest(request, &record);
}
