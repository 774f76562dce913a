// Data Lake uploads: whole files by create, append and flush, native files in parts appended at
// their positions and flushed at the close, and the route through the account's blob endpoint.
// Not part of this build yet: each operation fails with 789, so no caller takes it for success.

#include "DZRemoteFile/DZRFMSDataLakeGen2.h"

#include "DZRemoteFile/DZRFMSAzure.h"

bool DZRFMSDataLakeGen2::SendRemoteFile(const void*, const std::string&, unsigned long long, unsigned long long,
                                        std::string&, const std::string&, long long, std::string&)
{
    return NotBuiltYet("SendRemoteFile", false);
}

bool DZRFMSDataLakeGen2::InitMulitpartUpload()
{
    return NotBuiltYet("InitMulitpartUpload", false);
}

bool DZRFMSDataLakeGen2::UploadSinglePart(const void*, const std::string&, int, unsigned long long,
                                          unsigned long long, const std::string&, std::string&)
{
    return NotBuiltYet("UploadSinglePart", false);
}

bool DZRFMSDataLakeGen2::CompleteMulitpart()
{
    return NotBuiltYet("CompleteMulitpart", false);
}

bool DZRFMSDataLakeGen2::CleanupMulitpartUpload()
{
    return NotBuiltYet("CleanupMulitpartUpload", false);
}

DZRFMSAzure* DZRFMSDataLakeGen2::GetAzureBlobObject()
{
    return NotBuiltYet<DZRFMSAzure*>("GetAzureBlobObject", nullptr);
}

DZRFMSAzure* DZRFMSDataLakeGen2::GetAzureBlobObject(const std::string&, const DZRFInfo&)
{
    return NotBuiltYet<DZRFMSAzure*>("GetAzureBlobObject", nullptr);
}
