// The header block of every blob or share-file write: user metadata, the content headers and
// tags of a cloud object, and the access tier, last.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdlib>

bool gbDirectToArchiveSupport = true;

namespace {

// The Blob service takes a Content-MD5 only when it is one (16 bytes).
bool IsBase64MD5(const std::string& text)
{
    return Base64ToHex(text).size() == 32;
}

}  // namespace

std::string DZRFMSAzure::GetMetaDataHeader(const std::string& storageClass)
{
    std::string block = DZRESTBaseRemoteFile::GetMetaDataHeader(storageClass);
    const bool directTier = gbDirectToArchiveSupport;
    const DZRFInfo& info = m_oFileExtraInfo;
    const int64_t pageMode = m_llPageMode;

    std::string tier;
    if (pageMode == 0 && !storageClass.empty() && directTier) {
        const int id = std::atoi(storageClass.c_str());
        if (id > 0)
            GetStorageClassString((m_iRecallOption & 4) != 0 ? "dummy/SFILE_CONTAINER_" : "", id, tier);
    } else if (m_bRootFolderInFileName && directTier) {
        const auto stored = info.m_PropertyMap.find("access-tier");
        int accepted = 0;
        if (stored != info.m_PropertyMap.end() && MapValue(info.m_PropertyMap, "access-tier-inferred") != "true" &&
            CheckStorageClassString(stored->second, accepted))
            tier = stored->second;
    }

    if (m_bRootFolderInFileName) {
        const std::string prefix = m_bAzureFile ? "x-ms-" : "x-ms-blob-";
        const auto add = [&](const char* name, const std::string& value) {
            if (!value.empty() && !HasLineBreak(value))
                block = AddConnector(block, prefix + name + ": " + value, "\n");
        };
        const auto& standard = info.m_StandardHeaderMap;
        add("cache-control", MapValue(standard, "Cache-Control"));
        add("content-type", info.m_sContentType);
        add("content-disposition", MapValue(standard, "Content-Disposition"));
        add("content-encoding", MapValue(standard, "Content-Encoding"));
        add("content-language", MapValue(standard, "Content-Language"));
        const std::string md5 = MapValue(standard, "Content-MD5");
        if (m_bAzureFile || IsBase64MD5(md5))
            add("content-md5", md5);

        if (!m_bAzureFile && GetAPIVersion() == "2019-12-12") {
            std::string tags;
            for (const auto& [name, value] : info.m_TagMap)
                tags = AddConnector(tags, AddConnector(urlEncode(name), urlEncode(value), "="), "&");
            if (!tags.empty())
                block = AddConnector(block, "x-ms-tags: " + tags, "\n");
        }
    }

    if (m_bStandardStorageTier)
        GetStorageClassString("", 1, tier);
    if (!tier.empty() && !HasLineBreak(tier))
        block = AddConnector(block, "x-ms-access-tier: " + tier, "\n");
    return block;
}
