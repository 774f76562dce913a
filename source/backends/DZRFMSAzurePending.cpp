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

bool DZRFMSAzure::BatchChangeStorageClass(const std::vector<std::string>&, int, int, std::vector<std::string>&,
                                          std::vector<std::string>&, std::vector<std::string>&,
                                          std::vector<std::string>&)
{
    return NotBuiltYet("BatchChangeStorageClass", false);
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
