// PENDING: Cloud Storage operations that a later unit builds (object listings, the bucket's
// storage class and location, folder walks). Each fails with 789 and a text naming it, so that no
// caller mistakes it for success; the unit that builds them deletes their bodies here.

#include "DZRemoteFile/DZRFGoogleCloud.h"

bool DZRFGoogleCloud::GetRemoteFileList(const std::string&, std::vector<DZRFInfo>&, std::vector<std::string>&, bool,
                                        bool)
{
    return NotBuiltYet("GetRemoteFileList", false);
}

bool DZRFGoogleCloud::GetCloudRemoteFileList(const std::string&, bool, std::vector<DZRFInfo>&,
                                             std::vector<std::string>&, bool, unsigned long, bool&, std::string&)
{
    return NotBuiltYet("GetCloudRemoteFileList", false);
}

bool DZRFGoogleCloud::GetStorageClass(std::string&)
{
    return NotBuiltYet("GetStorageClass", false);
}

bool DZRFGoogleCloud::GetStorageLocation(std::string&)
{
    return NotBuiltYet("GetStorageLocation", false);
}

bool DZRFGoogleCloud::GetRemoteFolderInfoAndDelete(const std::string&, unsigned long long&, unsigned long long&,
                                                   std::vector<std::string>*, bool)
{
    return NotBuiltYet("GetRemoteFolderInfoAndDelete", false);
}
