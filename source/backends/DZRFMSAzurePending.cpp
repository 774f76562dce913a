// PENDING: Azure operations that later units build. Each fails with 789 and a text naming it, so
// that no caller mistakes it for success; the units that build them delete their bodies here.

#include "DZRemoteFile/DZRFMSAzure.h"

bool DZRFMSAzure::BatchChangeStorageClass(const std::vector<std::string>&, int, int, std::vector<std::string>&,
                                          std::vector<std::string>&, std::vector<std::string>&,
                                          std::vector<std::string>&)
{
    return NotBuiltYet("BatchChangeStorageClass", false);
}
