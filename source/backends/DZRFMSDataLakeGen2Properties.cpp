// Data Lake path properties: the "x-ms-" header block of a record's content and user properties,
// owner, group, access control list and permissions, and the requests that read and write them.
// Not part of this build yet: each operation fails with 789, so no caller takes it for success.

#include "DZRemoteFile/DZRFMSDataLakeGen2.h"

std::string DZRFMSDataLakeGen2::GetPropertiesHeaders(const DZRFInfo&, int)
{
    return NotBuiltYet("GetPropertiesHeaders", std::string());
}

bool DZRFMSDataLakeGen2::SetRemoteFileInfo(const std::string&, const DZRFInfo&)
{
    return NotBuiltYet("SetRemoteFileInfo", false);
}

bool DZRFMSDataLakeGen2::GetRemoteFileExtraInfo(const std::string&, DZRFInfo&)
{
    return NotBuiltYet("GetRemoteFileExtraInfo", false);
}

bool DZRFMSDataLakeGen2::SetRemoteFileExtraInfo(const std::string&, const DZRFInfo&)
{
    return NotBuiltYet("SetRemoteFileExtraInfo", false);
}
