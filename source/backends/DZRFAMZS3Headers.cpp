// The header blocks of S3 object writes and reads: user metadata, server-side encryption,
// storage class, tags and website redirect.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdlib>

std::string DZRFAMZS3::GetMetaDataHeader(const std::string& storageClass)
{
    std::string block = DZRESTBaseRemoteFile::GetMetaDataHeader(storageClass);
    const int encryption = m_giServerSideEncryption.load();
    const std::map<std::string, std::string>& properties = m_oFileExtraInfo.m_PropertyMap;

    if ((encryption & 1) != 0) {
        block = AddConnector(block, "x-amz-server-side-encryption: AES256", "\n");
    } else if ((encryption & 2) != 0) {
        block = AddConnector(block, "x-amz-server-side-encryption: aws:kms", "\n");
        const std::string keyId = GetSetting(m_gsServerSideEncryptionKeyId);
        if (!keyId.empty())
            block = AddConnector(block, "x-amz-server-side-encryption-aws-kms-key-id: " + keyId, "\n");
    } else if ((encryption & 4) != 0) {
        block = AddConnector(block, GetUserSecurityHeader(), "\n");
    } else if (m_bRootFolderInFileName) {
        const auto sse = properties.find("server-side-encryption");
        if (sse != properties.end())
            block = AddConnector(block, "x-amz-server-side-encryption: " + sse->second, "\n");
        const auto kmsKey = properties.find("server-side-encryption-aws-kms-key-id");
        if (kmsKey != properties.end())
            block = AddConnector(block, "x-amz-server-side-encryption-aws-kms-key-id: " + kmsKey->second, "\n");
    }

    int code = std::atoi(storageClass.c_str());
    if (m_giReducedRedundancyStorage.load() > 0)
        code = m_giReducedRedundancyStorage.load();
    std::string className;
    if (code > 0) {
        GetStorageClassString((m_iRecallOption & 4) != 0 ? "dummy/SFILE_CONTAINER_" : "", code, className);
    } else if (m_bRootFolderInFileName) {
        const auto found = properties.find("storage-class");
        int accepted = 0;
        if (found != properties.end() && CheckStorageClassString(found->second, accepted))
            className = found->second;
    }
    if (!className.empty() && !m_bStandardStorageTier && m_sOutpostsPrefix.empty())
        block = AddConnector(block, "x-amz-storage-class: " + className, "\n");

    if (m_bRootFolderInFileName) {
        std::string tags;
        for (const auto& [key, value] : m_oFileExtraInfo.m_TagMap)
            tags = AddConnector(tags, AddConnector(urlEncode(key), urlEncode(value), "="), "&");
        if (!tags.empty())
            block = AddConnector(block, "x-amz-tagging: " + tags, "\n");
        const std::string redirect = To_Lower("Website-Redirect-Location");
        const auto found = properties.find(redirect);
        if (found != properties.end())
            block = AddConnector(block, "x-amz-" + redirect + ": " + found->second, "\n");
    } else if (m_bAWSHost && m_llPageMode == 1) {
        block = AddConnector(block, "x-amz-tagging: SFILE=true", "\n");
    }
    return block;
}

std::string DZRFAMZS3::GetUserSecurityHeader()
{
    if ((m_giServerSideEncryption.load() & 4) == 0)
        return std::string();
    const std::string algorithm = GetSetting(m_gsServerSideEncryptionCustomerAlgorithm);
    std::string key = GetSetting(m_gsServerSideEncryptionBase64CustomerKey);
    std::string keyMD5 = GetSetting(m_gsServerSideEncryptionBase64CustomerKeyMD5);
    if (key.empty()) {
        key = m_sCustomerKey;
        keyMD5 = m_sCustomerKeyMD5;
    }
    if (key.empty())
        return std::string();
    return "x-amz-server-side-encryption-customer-algorithm: " + algorithm +
           "\nx-amz-server-side-encryption-customer-key: " + key +
           "\nx-amz-server-side-encryption-customer-key-md5: " + keyMD5;
}
