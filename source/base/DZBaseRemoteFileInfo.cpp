// Information and sizes of one named file or folder, without leaving a file open. A file stored as
// sub-objects is described by its size record object with the logical size in place of the
// record's own; a native object and the root folder are described by themselves.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "base/DZBaseRemoteFileEngine.h"

bool DZBaseRemoteFile::GetFileInfo(const std::string& path, DZRFInfo& info)
{
    ClearLastErrorCode();
    SetGoodStatus(true);
    if (m_iVendorType == 53)
        return GetNativeFileInfo(path, info);
    if (!RefuseLayoutName("GetFileInfo", path) || !SetCurrentFileName(path))
        return false;
    m_bNative = false;

    bool result;
    if (m_sFileName.empty()) {
        result = GetRemoteFileInfo("", info);
    } else {
        int64_t fileSize = 0;
        int64_t subFileSize = 0;
        int64_t count = 0;
        if (GetFileSize(m_sFileName, fileSize, subFileSize, count) && !IsObjectIDBase() && !m_bNative) {
            result = GetRemoteFileInfo(m_sFileName + ".SIZE", info);
            info.m_llSize = fileSize;
            m_bFileSizeKnown = result;
            m_bSizeRecordRead = result;
        } else {
            result = GetRemoteFileInfo(m_sFileName, info);
        }
    }
    if (result && (m_sFileName.empty() || m_bNative))
        GetRemoteFileExtraInfo(m_sFileName, info);
    return result;
}

bool DZBaseRemoteFile::GetNativeFileInfo(const std::string& path, DZRFInfo& info)
{
    ClearLastErrorCode();
    SetGoodStatus(true);
    if (!SetCurrentFileName(path))
        return false;
    const bool result = GetRemoteFileInfo(m_sFileName, info);
    if (result)
        GetRemoteFileExtraInfo(m_sFileName, info);
    return result;
}

bool DZBaseRemoteFile::GetFolderInfo(const std::string& path, DZRFInfo& info)
{
    ClearLastErrorCode();
    SetGoodStatus(true);
    // Where folders are name prefixes, a folder's own object is its marker: the path and "/".
    if (!RefuseLayoutName("GetFolderInfo", path) || !SetCurrentFileName(m_bFolderHolder ? path + "/" : path))
        return false;
    if (m_sFileName.empty())
        return GetRootFolderInfo(m_sRootFolder, info);

    bool result = GetRemoteDirectoryInfo(m_sFileName, info);
    info.m_sName = path;
    if (m_bFolderHolder && IsItemNotFound(GetLastErrorCode())) {
        // No marker: the folder exists when objects lie under it.
        int status = 0;
        result = GetFolderStatus(path, status);
        if (status == 2) {
            result = false;
            SetErrorCode(993, GetLastErrorText());
        }
    }
    return result;
}

long long DZBaseRemoteFile::GetFileSize(const std::string& path)
{
    long long size = 0;
    if (OpenFile(path, kIOModeRead, 0))
        size = GetFileSize();
    CloseFile();
    return size;
}

long long DZBaseRemoteFile::GetNativeFileSize(const std::string& path)
{
    DZRFInfo info;
    ClearLastErrorCode();
    if (!SetCurrentFileName(path) || !GetRemoteFileInfo(m_sFileName, info))
        return 0;
    return info.m_llSize;
}
