// PENDING: Azure operations that later units build (uploads, containers and shares, listings,
// property updates, access tiers and recalls, bearer tokens and source signatures). Each fails
// with 789 and a text naming it, so that no caller mistakes it for success; the units that build
// them delete their bodies here.

#include "DZRemoteFile/DZRFMSAzure.h"

bool DZRFMSAzure::RestoreRemoteFile(const std::string&, int, int, long long&, long long&, long long&)
{
    return NotBuiltYet("RestoreRemoteFile", false);
}

bool DZRFMSAzure::RestoreRemoteFileNoCheck(const std::string&, int, int, long long&, long long&, long long&)
{
    return NotBuiltYet("RestoreRemoteFileNoCheck", false);
}

bool DZRFMSAzure::CheckStorageClass(const std::string&, int, bool&, bool&, bool&)
{
    return NotBuiltYet("CheckStorageClass", false);
}

bool DZRFMSAzure::SetStorageClassForRemoteFile(const std::string&, int)
{
    return NotBuiltYet("SetStorageClassForRemoteFile", false);
}

bool DZRFMSAzure::CreateRootFolder(const std::string&)
{
    return NotBuiltYet("CreateRootFolder", false);
}

bool DZRFMSAzure::CreateRootFolder(const std::string&, const DZRFInfo&)
{
    return NotBuiltYet("CreateRootFolder", false);
}

bool DZRFMSAzure::DeleteRootFolder(const std::string&)
{
    return NotBuiltYet("DeleteRootFolder", false);
}

bool DZRFMSAzure::GetRootFolderStatus(const std::string&, int&)
{
    return NotBuiltYet("GetRootFolderStatus", false);
}

bool DZRFMSAzure::DeleteRemoteFolder(const std::string&)
{
    return NotBuiltYet("DeleteRemoteFolder", false);
}

bool DZRFMSAzure::SendRemoteFile(const void*, const std::string&, unsigned long long, unsigned long long,
                                 std::string&, const std::string&, long long, std::string&)
{
    return NotBuiltYet("SendRemoteFile", false);
}

bool DZRFMSAzure::GetRemoteFileList(const std::string&, std::vector<DZRFInfo>&, std::vector<std::string>&, bool,
                                    bool)
{
    return NotBuiltYet("GetRemoteFileList", false);
}

bool DZRFMSAzure::GetCloudRemoteFileList(const std::string&, bool, std::vector<DZRFInfo>&, std::vector<std::string>&,
                                         bool, unsigned long, bool&, std::string&)
{
    return NotBuiltYet("GetCloudRemoteFileList", false);
}

bool DZRFMSAzure::SetRemoteFileInfo(const std::string&, const DZRFInfo&)
{
    return NotBuiltYet("SetRemoteFileInfo", false);
}

bool DZRFMSAzure::BatchChangeStorageClass(const std::vector<std::string>&, int, int, std::vector<std::string>&,
                                          std::vector<std::string>&, std::vector<std::string>&,
                                          std::vector<std::string>&)
{
    return NotBuiltYet("BatchChangeStorageClass", false);
}

bool DZRFMSAzure::GetRemoteFolderInfoAndDelete(const std::string&, unsigned long long&, unsigned long long&,
                                               std::vector<std::string>*, bool)
{
    return NotBuiltYet("GetRemoteFolderInfoAndDelete", false);
}

int DZRFMSAzure::GetDefaultStorageTier()
{
    return NotBuiltYet("GetDefaultStorageTier", 0);
}

std::string DZRFMSAzure::GetSessionToken(bool)
{
    return NotBuiltYet("GetSessionToken", std::string());
}

bool DZRFMSAzure::GetSessionTokenCM()
{
    return NotBuiltYet("GetSessionTokenCM", false);
}

bool DZRFMSAzure::GetSessionTokenOAUTH2()
{
    return NotBuiltYet("GetSessionTokenOAUTH2", false);
}

bool DZRFMSAzure::GetSessionTokenVM()
{
    return NotBuiltYet("GetSessionTokenVM", false);
}

bool DZRFMSAzure::GetUserSASToken(const std::string&, std::string&)
{
    return NotBuiltYet("GetUserSASToken", false);
}

bool DZRFMSAzure::GetUserDelegationKeyInfo(UserDelegationKeyInfo&)
{
    return NotBuiltYet("GetUserDelegationKeyInfo", false);
}
