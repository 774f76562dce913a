// The standard upload headers of a request, the user-metadata header block of an upload, and
// the refusal of texts that would break a header line.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>

namespace {

const char* const kEmptyText = "";

// The Azure Blob and Files backends (storage accounts included) name metadata with "_" for "-".
bool UsesAzureMetadataNames(int vendorType)
{
    return vendorType == 3 || vendorType == 35 || (vendorType >= 500 && vendorType <= 502);
}

const char* Lookup(const std::map<std::string, std::string>& first, const std::map<std::string, std::string>& second,
                   const char* key)
{
    auto found = first.find(key);
    if (found != first.end())
        return found->second.c_str();
    found = second.find(key);
    return found != second.end() ? found->second.c_str() : nullptr;
}

}  // namespace

bool DZRESTBaseRemoteFile::SetupPutProperties(const RequestInfo& request, DZRFPutProperties& properties)
{
    const std::map<std::string, std::string>& pending = m_oFileExtraInfo.m_StandardHeaderMap;
    properties.m_pszContentType = request.m_sContentType.empty() ? nullptr : request.m_sContentType.c_str();
    properties.m_pszContentHash = request.m_sContentHash.c_str();
    properties.m_pszCacheControl = Lookup(request.m_mapHeaders, pending, "Cache-Control");
    properties.m_pszContentDisposition = Lookup(request.m_mapHeaders, pending, "Content-Disposition");
    properties.m_pszContentEncoding = Lookup(request.m_mapHeaders, pending, "Content-Encoding");
    properties.m_pszContentLanguage = Lookup(request.m_mapHeaders, pending, "Content-Language");
    properties.m_pszExpires = Lookup(request.m_mapHeaders, pending, "Expires");
    properties.m_pszCannedAcl = request.m_bNoAcl ? kEmptyText : m_sCannedAcl.c_str();
    if (m_iVendorType == 23 && !request.m_bNoAcl) {
        const std::map<std::string, std::string>& pendingProperties = m_oFileExtraInfo.m_PropertyMap;
        const auto acl = pendingProperties.find("acl");
        properties.m_pszCannedAcl = (acl == pendingProperties.end() || To_Lower(acl->second) == "default")
                                        ? kEmptyText
                                        : acl->second.c_str();
    }
    properties.m_pszContentMD5 = request.m_sContentMD5.empty() ? nullptr : request.m_sContentMD5.c_str();
    return true;
}

bool DZRESTBaseRemoteFile::RefuseLineBreak(const std::string& text, const std::string& what)
{
    if (!HasLineBreak(text))
        return true;
    // Shown with its line breaks written out, so that the error text stays one line.
    std::string shown;
    for (const char c : text) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else
            shown += c;
    }
    SetErrorCode(103, what + " holds a line break, which no header line may carry: " + shown);
    return false;
}

std::string DZRESTBaseRemoteFile::MetadataName(const std::string& key) const
{
    const std::string& prefix = m_sMetaPrefix;
    if (!prefix.empty() && key.find(prefix) != std::string::npos)
        return To_Lower(key);
    std::string name = key;
    if (UsesAzureMetadataNames(m_iVendorType))
        std::replace(name.begin(), name.end(), '-', '_');
    return To_Lower(prefix + name);
}

std::string DZRESTBaseRemoteFile::MetadataHeaderLine(const std::string& key, const std::string& value) const
{
    if (HasLineBreak(key) || HasLineBreak(value)) {
        // A line break would start a header line of the caller's making.
        LogEventMessage(1, "The metadata entry " + key.substr(0, key.find_first_of("\r\n")) +
                               " holds a line break and is not sent.");
        return std::string();
    }
    return MetadataName(key) + ": " + value;
}

std::vector<std::pair<std::string, std::string>> DZRESTBaseRemoteFile::GetMetaDataEntries()
{
    std::vector<std::pair<std::string, std::string>> entries;
    if (!m_sMetaHeaderCreator.empty())
        entries.emplace_back(m_sMetaPrefix + "creator", m_sMetaHeaderCreator);
    auto add = [&](const auto& source) {
        for (const auto& [key, value] : source)
            entries.emplace_back(MetadataName(key), value);
    };
    add(GetSetting(m_gMetaDataMap));
    add(m_MetaDataMap);
    return entries;
}

std::string DZRESTBaseRemoteFile::GetMetaDataHeader(const std::string&)
{
    const std::string prefix = m_sMetaPrefix;
    std::string block;
    if (!m_sMetaHeaderCreator.empty() && !HasLineBreak(m_sMetaHeaderCreator))
        block = prefix + "creator: " + m_sMetaHeaderCreator;
    auto addLines = [&](const std::map<std::string, std::string>& entries) {
        for (const auto& [key, value] : entries)
            block = AddConnector(block, MetadataHeaderLine(key, value), "\n");
    };
    addLines(GetSetting(m_gMetaDataMap));
    addLines(m_MetaDataMap);
    if (m_bSubFileMode)
        block = AddConnector(block, prefix + "dzsubfileinfo: " + std::to_string(m_llSubFileSize), "\n");
    return block;
}
