// PENDING: S3 operations that a later unit builds (batch restore jobs).
// Each fails with 789 and a text naming it, so that no caller mistakes it for success; the
// unit that builds them deletes their bodies here.

#include "DZRemoteFile/DZRFAMZS3.h"

bool DZRFAMZS3::CreateBatchRestoreJob(const std::vector<std::string>&, int, int, const std::string&, std::string&)
{
    return NotBuiltYet("CreateBatchRestoreJob", false);
}

bool DZRFAMZS3::GetBatchRestoreResultFiles(const std::string&, std::string&, std::string&, std::string&)
{
    return NotBuiltYet("GetBatchRestoreResultFiles", false);
}

bool DZRFAMZS3::CreateBatchRestoreJobWithFileList(const std::string&, unsigned long long, int, int,
                                                  const std::string&, std::string&)
{
    return NotBuiltYet("CreateBatchRestoreJobWithFileList", false);
}
