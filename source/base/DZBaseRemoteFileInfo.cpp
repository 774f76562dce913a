// Information and sizes of one named file or folder, without leaving a file open. A file stored as
// sub-objects is described by its size record object with the logical size in place of the
// record's own; a native object and the root folder are described by themselves.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"

bool DZBaseRemoteFile::GetFileInfo(const std::string& path, DZRFInfo& info)
{
    // The size-record reader works through the open file's layout state.
    if (!RefuseWhileFileOpen("GetFileInfo"))
        return false;
    ClearLastErrorCode();
    SetGoodStatus(true);
    // A root folder's name alone asks for the root folder's information, and a name with one
    // separator at its end for the folder's (on object stores its marker object's).
    const bool namesFolder = !IsObjectIDBase() && EndsWithDelimiter(path) &&
                             !EndsWithDelimiter(path.substr(0, path.size() - 1));
    if (NamesRootFolder(path) || namesFolder
            ? !RefuseUserName("GetFileInfo", path) || !RefuseLayoutName("GetFileInfo", path)
            : !RefuseFileName("GetFileInfo", path))
        return false;
    if (m_iVendorType == 53)
        return GetNativeFileInfo(path, info);
    if (!SetCurrentFileName(path))
        return false;
    m_bNative = false;

    bool result;
    if (m_sFileName.empty()) {
        result = GetRemoteFileInfo("", info);
    } else if (namesFolder) {
        result = GetRemoteFileInfo(m_sFileName, info);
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
    StartNamedCall();
    std::string name;
    if (!GetRemoteFileName(path, name))
        return false;
    const bool result = GetRemoteFileInfo(name, info);
    if (result)
        GetRemoteFileExtraInfo(name, info);
    return result;
}

bool DZBaseRemoteFile::GetFolderInfo(const std::string& folderPath, DZRFInfo& info)
{
    const std::string path = FolderPath(folderPath);
    StartNamedCall();
    // Where folders are name prefixes, a folder's own object is its marker: the path and "/".
    std::string name;
    if (!RefuseLayoutName("GetFolderInfo", path) || !GetRemoteFileName(m_bFolderHolder ? path + "/" : path, name))
        return false;
    if (name.empty())
        return GetRootFolderInfo(m_sRootFolder, info);

    bool result = GetRemoteDirectoryInfo(name, info);
    info.m_sName = path;
    if (m_bFolderHolder && IsItemNotFound(GetLastErrorCode())) {
        // No marker: the folder exists when objects lie under it.
        int status = 0;
        result = GetFolderStatus(folderPath, status);
        if (status == 2) {
            result = false;
            SetErrorCode(993, GetLastErrorText());
        }
    }
    return result;
}

long long DZBaseRemoteFile::GetFileSize(const std::string& path)
{
    // The size comes from opening the file, which would end the one open.
    if (!RefuseWhileFileOpen("GetFileSize"))
        return 0;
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
    std::string name;
    if (!GetRemoteFileName(path, name) || !GetRemoteFileInfo(name, info))
        return 0;
    return info.m_llSize;
}
