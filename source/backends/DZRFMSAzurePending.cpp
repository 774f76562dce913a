// PENDING: Azure operations that later units build (uploads, containers and shares, listings,
// property updates, access tiers and recalls, bearer tokens and source signatures). Each fails
// with 789 and a text naming it, so that no caller mistakes it for success; the units that build
// them delete their bodies here.

#include "DZRemoteFile/DZRFMSAzure.h"

bool DZRFMSAzure::BatchChangeStorageClass(const std::vector<std::string>&, int, int, std::vector<std::string>&,
                                          std::vector<std::string>&, std::vector<std::string>&,
                                          std::vector<std::string>&)
{
    return NotBuiltYet("BatchChangeStorageClass", false);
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

