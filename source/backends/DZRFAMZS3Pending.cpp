// PENDING: S3 operations that later units build (deletion of the ETag files, batch restore
// jobs, object properties, account id, owner id and S3 Control, retention, the real bucket).
// Each fails with 789 and a text naming it, so that no caller mistakes it for success; the
// units that build them delete their bodies here.

#include "DZRemoteFile/DZRFAMZS3.h"

namespace {

template <typename Result>
Result NotBuiltYet(DZBaseRemoteFile* object, const char* operation, Result result)
{
    object->SetErrorCode(789, std::string(operation) + "() is not available in this build.");
    return result;
}

}  // namespace

bool DZRFAMZS3::DeleteETagFiles()
{
    return NotBuiltYet(this, "DeleteETagFiles", false);
}

bool DZRFAMZS3::CreateBatchRestoreJob(const std::vector<std::string>&, int, int, const std::string&, std::string&)
{
    return NotBuiltYet(this, "CreateBatchRestoreJob", false);
}

bool DZRFAMZS3::GetBatchRestoreResultFiles(const std::string&, std::string&, std::string&, std::string&)
{
    return NotBuiltYet(this, "GetBatchRestoreResultFiles", false);
}

bool DZRFAMZS3::GetProperties(const std::string&, const std::string&, std::string&)
{
    return NotBuiltYet(this, "GetProperties", false);
}

bool DZRFAMZS3::SetProperties(const std::string&, const std::string&, const std::string&)
{
    return NotBuiltYet(this, "SetProperties", false);
}

bool DZRFAMZS3::GetAccountId(std::string&)
{
    return NotBuiltYet(this, "GetAccountId", false);
}

bool DZRFAMZS3::GetBucketByAccessPoint(const std::string&, std::string&)
{
    return NotBuiltYet(this, "GetBucketByAccessPoint", false);
}

std::string DZRFAMZS3::GetS3ControlURL()
{
    return NotBuiltYet(this, "GetS3ControlURL", std::string());
}

std::string DZRFAMZS3::GetOutpostsS3ControlURL()
{
    return NotBuiltYet(this, "GetOutpostsS3ControlURL", std::string());
}

bool DZRFAMZS3::CreateBatchRestoreJobWithFileList(const std::string&, unsigned long long, int, int,
                                                  const std::string&, std::string&)
{
    return NotBuiltYet(this, "CreateBatchRestoreJobWithFileList", false);
}

std::string DZRFAMZS3::GetOwnerID()
{
    return NotBuiltYet(this, "GetOwnerID", std::string());
}

bool DZRFAMZS3::SetRetention(const std::string&, long long)
{
    return NotBuiltYet(this, "SetRetention", false);
}

std::string DZRFAMZS3::GetRealBucket()
{
    return NotBuiltYet(this, "GetRealBucket", std::string());
}
