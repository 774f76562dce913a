// KS3 storage classes (STANDARD and STANDARD_IA, no archive class of its own) and the header
// lines of an upload: user metadata, encryption and the storage class in KS3's vocabulary.

#include "DZRemoteFile/DZRFKingsoftKS3.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdlib>

bool DZRFKingsoftKS3::GetStorageClassList(std::vector<int>& codes)
{
    codes = {0, 2};
    return true;
}

bool DZRFKingsoftKS3::GetStorageClassString(const std::string&, int storageClass, std::string& className)
{
    className = storageClass == 2 ? "STANDARD_IA" : "STANDARD";
    return true;
}

bool DZRFKingsoftKS3::CheckStorageClassString(std::string className, int& storageClass)
{
    const std::string lower = ToLower(className);
    if (lower == "standard")
        storageClass = 0;
    else if (lower == "standard_ia")
        storageClass = 2;
    else
        return false;
    return true;
}

std::string DZRFKingsoftKS3::GetMetaDataHeader(const std::string& storageClass)
{
    std::string block = DZRESTBaseRemoteFile::GetMetaDataHeader(storageClass);
    if (m_giServerSideEncryption.load() == 1)
        block = AddConnector(block, "x-kss-server-side-encryption: AES256", "\n");

    int code = std::atoi(storageClass.c_str());
    if (m_giReducedRedundancyStorage.load() > 0)
        code = m_giReducedRedundancyStorage.load();
    std::string className;
    if (code > 0) {
        GetStorageClassString("", code, className);
    } else if (m_bRootFolderInFileName) {
        const auto found = m_oFileExtraInfo.m_PropertyMap.find("storage-class");
        int accepted = 0;
        if (found != m_oFileExtraInfo.m_PropertyMap.end() && CheckStorageClassString(found->second, accepted))
            className = found->second;
    }
    if (!className.empty() && !m_bStandardStorageTier)
        block = AddConnector(block, "x-kss-storage-class: " + className, "\n");
    return block;
}
