// PENDING: the file engine and object layout operations of the base class are not built yet.
// Each operation below fails with 789 and a text naming it, so that no caller mistakes it for
// success. The units of the file engine and the object layout replace these bodies; delete this
// file when the last of them lands.

#include "DZRemoteFile/DZBaseRemoteFile.h"

namespace {

template <typename Result>
Result NotBuiltYet(DZBaseRemoteFile* object, const char* operation, Result result)
{
    object->SetErrorCode(789, std::string(operation) + "() is not available in this build.");
    return result;
}

}  // namespace

bool DZBaseRemoteFile::UploadFile(const std::string&, const std::string&, int, long long)
{
    return NotBuiltYet(this, "UploadFile", false);
}

bool DZBaseRemoteFile::UploadFile(const void*, long long, const std::string&, int, long long)
{
    return NotBuiltYet(this, "UploadFile", false);
}

bool DZBaseRemoteFile::UploadCloudFile(const std::string&, const std::string&)
{
    return NotBuiltYet(this, "UploadCloudFile", false);
}

bool DZBaseRemoteFile::DownloadCloudFile(const std::string&, const std::string&)
{
    return NotBuiltYet(this, "DownloadCloudFile", false);
}

bool DZBaseRemoteFile::RestoreFolder(const std::string&, int, int, long long&, long long&, long long&)
{
    return NotBuiltYet(this, "RestoreFolder", false);
}

bool DZBaseRemoteFile::RestoreFile(const std::string&, int, int, long long&, long long&, long long&)
{
    return NotBuiltYet(this, "RestoreFile", false);
}

bool DZBaseRemoteFile::RestoreFile(const std::string&, int, int, const std::vector<DZRFRange>&, long long&, long long&, long long&, bool, std::vector<std::string>*)
{
    return NotBuiltYet(this, "RestoreFile", false);
}

bool DZBaseRemoteFile::ChangeStorgeClass(const std::string&, int, int, int, long long&, long long&, long long&)
{
    return NotBuiltYet(this, "ChangeStorgeClass", false);
}

bool DZBaseRemoteFile::GetRestoreFullFileList(const std::string&, int, DZRFListFileInfo&, DZRFListFileInfo&)
{
    return NotBuiltYet(this, "GetRestoreFullFileList", false);
}

bool DZBaseRemoteFile::GetChangeStorageClassFileList(const std::string&, int, int, int, DZRFListFileInfo&, DZRFListFileInfo&)
{
    return NotBuiltYet(this, "GetChangeStorageClassFileList", false);
}

bool DZBaseRemoteFile::GetChangeStorageClassFiles(const std::string&, int, int, int, std::vector<std::string>&)
{
    return NotBuiltYet(this, "GetChangeStorageClassFiles", false);
}

bool DZBaseRemoteFile::RestoreFilesWithFullList(const DZRFListFileInfo&, int, int, long long&, DZRFListFileInfo&, DZRFListFileInfo&, DZRFListFileInfo&, DZRFListFileInfo&)
{
    return NotBuiltYet(this, "RestoreFilesWithFullList", false);
}

bool DZBaseRemoteFile::RestoreFolder(const std::string&, int, int, int, long long&, long long&, long long&, bool, std::vector<std::string>*)
{
    return NotBuiltYet(this, "RestoreFolder", false);
}

bool DZBaseRemoteFile::ChangeStorageClassWithFullList(const DZRFListFileInfo&, int, int, int, long long&, DZRFListFileInfo&, DZRFListFileInfo&, DZRFListFileInfo&, DZRFListFileInfo&)
{
    return NotBuiltYet(this, "ChangeStorageClassWithFullList", false);
}

bool DZBaseRemoteFile::WriteFileInCache(void*, long long)
{
    return NotBuiltYet(this, "WriteFileInCache", false);
}

bool DZBaseRemoteFile::ReadFileInCache(void*, long long, long long&)
{
    return NotBuiltYet(this, "ReadFileInCache", false);
}

bool DZBaseRemoteFile::CheckStorageClassFile(DZRFInfo&, int, int, int, bool&)
{
    return NotBuiltYet(this, "CheckStorageClassFile", false);
}

bool DZBaseRemoteFile::CloseAndSendCacheFile()
{
    return NotBuiltYet(this, "CloseAndSendCacheFile", false);
}

// PENDING (read-write cache): the persistent-cache download of one slot, which cache fills of a
// file opened with the persistent cache hand over to.
bool DZBaseRemoteFile::DownloadCacheFile(int)
{
    return NotBuiltYet(this, "DownloadCacheFile", false);
}
