// PENDING: S3 operations that later units build (batch restore jobs, object properties, account
// id, owner id and S3 Control, the real bucket).
// Each fails with 789 and a text naming it, so that no caller mistakes it for success; the
// units that build them delete their bodies here.

#include "DZRemoteFile/DZRFAMZS3.h"

bool DZRFAMZS3::CreateBatchRestoreJob(const std::vector<std::string>&, int, int, const std::string&, std::string&)
{
    return NotBuiltYet("CreateBatchRestoreJob", false);
}

bool DZRFAMZS3::GetBatchRestoreResultFiles(const std::string&, std::string&, std::string&, std::string&)
{
    return NotBuiltYet("GetBatchRestoreResultFiles", false);
}

bool DZRFAMZS3::GetProperties(const std::string&, const std::string&, std::string&)
{
    return NotBuiltYet("GetProperties", false);
}

bool DZRFAMZS3::SetProperties(const std::string&, const std::string&, const std::string&)
{
    return NotBuiltYet("SetProperties", false);
}

bool DZRFAMZS3::GetAccountId(std::string&)
{
    return NotBuiltYet("GetAccountId", false);
}

bool DZRFAMZS3::GetBucketByAccessPoint(const std::string&, std::string&)
{
    return NotBuiltYet("GetBucketByAccessPoint", false);
}

std::string DZRFAMZS3::GetS3ControlURL()
{
    return NotBuiltYet("GetS3ControlURL", std::string());
}

std::string DZRFAMZS3::GetOutpostsS3ControlURL()
{
    return NotBuiltYet("GetOutpostsS3ControlURL", std::string());
}

bool DZRFAMZS3::CreateBatchRestoreJobWithFileList(const std::string&, unsigned long long, int, int,
                                                  const std::string&, std::string&)
{
    return NotBuiltYet("CreateBatchRestoreJobWithFileList", false);
}

std::string DZRFAMZS3::GetOwnerID()
{
    return NotBuiltYet("GetOwnerID", std::string());
}

std::string DZRFAMZS3::GetRealBucket()
{
    return NotBuiltYet("GetRealBucket", std::string());
}
