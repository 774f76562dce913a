// Folders: creation with holder objects, folder and object information, deletion.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include "base/DZBaseRemoteFileAccessLog.h"
#include "base/DZBaseRemoteFileEngine.h"

#include <filesystem>
#include <optional>

namespace {

bool CarriesInformation(const DZRFInfo& info)
{
    return info.m_llSize != 0 || info.m_llModifiedTime != 0 || !info.m_sName.empty() || !info.m_sETag.empty() ||
           !info.m_sContentType.empty() || !info.m_StandardHeaderMap.empty() || !info.m_PropertyMap.empty() ||
           !info.m_MetaDataMap.empty() || !info.m_TagMap.empty();
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// In cloud-file mode object stores mark a folder with the object "<path>/"; everywhere else (and
// on the local disk always) the holder object sits inside the folder.
bool UsesFolderMarker(bool cloudFileMode, int vendorType)
{
    return cloudFileMode && !IsLocalFileClass(vendorType);
}

}  // namespace

bool DZBaseRemoteFile::CreateFolder(const std::string& path)
{
    return CreateFolder(path, DZRFInfo());
}

bool DZBaseRemoteFile::CreateFolder(const std::string& path, const DZRFInfo& info)
{
    return SetFolderInfo(path, info, true);
}

bool DZBaseRemoteFile::SetFolderInfo(const std::string& folderPath, const DZRFInfo& info, bool create)
{
    const std::string path = FolderPath(folderPath);
    // A folder is made with the information and metadata the open file's uploads carry.
    if (!RefuseWhileFileOpen(create ? "CreateFolder" : "SetFolderInfo"))
        return false;
    if (IsObjectIDBase()) {
        SetErrorCode(789, "DZBaseRemoteFile::CreateFolder - not supported for UUID base server - folder " + path);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    ClearLastErrorCode();
    SetGoodStatus(true);

    int status = 0;
    if (!GetFolderStatus(folderPath, status))
        return false;

    const bool swift = BackendClassOfType(m_iVendorType) == DZRFBackendClass::RSCloudFiles;
    bool result = true;
    if (create && status == 2) {
        SetGoodStatus(true);
        result = SetCurrentFileName(path);
        if (result && m_sFileName.empty()) {
            result = CreateRootFolder(path, info);
        } else if (result) {
            // The holder carries the folder's information; its user metadata travels in the map.
            m_oFileExtraInfo = info;
            SetMetaDataMap(m_oFileExtraInfo.m_MetaDataMap);
            result = CreateRemoteFolderWithInfo(m_sFileName, info);
            if (!result && GetLastErrorCode() == 789) {
                ClearLastError();
                result = CreateRemoteFolder(m_sFileName);
            }
            if (result) {
                const bool marker = UsesFolderMarker(m_bRootFolderInFileName, m_iVendorType);
                result = SetCurrentFileName(marker ? path + "/" : path + "/" + kFolderHolderName);
            }
            // A real directory made in cloud-file mode needs no holder beside it.
            if (result && !(m_bRootFolderInFileName && !m_bFolderHolder && !swift)) {
                std::string name = m_sFileName;
                std::string eTag;
                result = SendRemoteFile(nullptr, "", 0, 0, name, "", 0, eTag);
            }
            m_oFileExtraInfo.Reset();
            SetMetaDataMap(m_oFileExtraInfo.m_MetaDataMap);
        }
    } else if (!create && status == 2) {
        SetErrorCode(993, "SetFolderInfo() failed, folder " + path + " not found.");
        result = false;
    } else if (status == 1) {
        SetGoodStatus(true);
        if (CarriesInformation(info)) {
            if (!SetCurrentFileName(path)) {
                result = false;
            } else if (m_sFileName.empty()) {
                result = SetRemoteFileExtraInfo("", info);
            } else {
                result = SetRemoteFolderInfo(m_sFileName, info);
                if (!result && GetLastErrorCode() == 789) {
                    ClearLastError();
                    result = true;
                }
                if (result && m_bRootFolderInFileName && (m_bFolderHolder || swift)) {
                    const std::string marker = m_sFileName + "/";
                    int markerStatus = 0;
                    result = GetRemoteFileStatus(marker, markerStatus);
                    if (result && markerStatus == 1)
                        result = SetRemoteFileInfo(marker, info);
                }
            }
        }
    } else if (create && status == 4 && IsLocalFileClass(m_iVendorType)) {
        // A directory cannot be made where a file of that name is.
        SetErrorCode(753, "CreateFolder() failed to create directory " + path + ": a file of that name exists");
        result = false;
    } else if (status == 3 && m_bRootFolderInFileName) {
        SetErrorCode(996, "Access denied");
        result = false;
    }

    if (!result)
        LogEventMessage(1, GetLastErrorText());
    const bool failed = !result && GetLastErrorCode() != 0;
    LogFileAccess(*this, failed ? 1 : 3, create ? "CreateFolder" : "SetFolderInfo", path, result);
    return result;
}

bool DZBaseRemoteFile::CreateRemoteFolder(const std::string& name)
{
    bool result = CreateRemoteFolderWithInfo(name, DZRFInfo());
    // A store without folder objects needs none.
    if (!result && GetLastErrorCode() == 789) {
        ClearLastError();
        result = true;
    }
    return result;
}

bool DZBaseRemoteFile::SetFileInfo(const std::string& path, const DZRFInfo& info)
{
    std::string name;
    if (!RefuseFileName("SetFileInfo", path) || !GetRemoteFileName(path, name))
        return false;
    bool result = SetRemoteFileInfo(name, info);
    if (result && m_bRootFolderInFileName)
        result = SetRemoteFileExtraInfo(name, info);
    return result;
}

bool DZBaseRemoteFile::DeleteFolder(const std::string& folderPath, bool withContents)
{
    const std::string path = FolderPath(folderPath);
    if (IsObjectIDBase()) {
        SetErrorCode(789, "DZBaseRemoteFile::DeleteFolder - not supported for UUID base server - folder " + path);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    StartNamedCall();
    LogEventMessage(3, "DeleteFolder() - deleting folder " + path);

    auto finish = [&](bool result) {
        LogFileAccess(*this, 1, "DeleteFolder", path, result);
        return result;
    };
    auto tolerant = [this](bool done) {
        if (!done && IsItemNotFound(GetLastErrorCode())) {
            ClearLastErrorCode();
            return true;
        }
        return done;
    };
    if (!RefuseLayoutName("DeleteFolder", path))
        return finish(false);

    std::string name;
    if (!withContents) {
        if (!GetRemoteFileName(path, name))
            return finish(false);
        const bool marker = UsesFolderMarker(m_bRootFolderInFileName, m_iVendorType);
        const std::string markerName = name + "/";
        std::vector<DZRFInfo> objects;
        std::vector<std::string> folders;
        // A folder made in the other mode keeps the other kind of folder object; it goes too.
        std::string otherFolderObject;
        // A folder that is not there is empty (stores of real directories fail its listing, the
        // local stores with 993 alone); any other failed listing leaves the folder as it is.
        // Entries the listing leaves out are in the folder as much as those it names.
        auto* rest = dynamic_cast<DZRESTBaseRemoteFile*>(this);
        std::optional<DZRESTBaseRemoteFile::LeftOutEntries> leftOut;
        if (rest != nullptr)
            leftOut.emplace(*rest);
        bool result = GetRemoteFileList(name, objects, folders, false, false, 10);
        const uint64_t listingCode = GetLastErrorCode();
        if (!result && (IsLocalFileClass(m_iVendorType) ? listingCode == 993 : IsItemNotFound(listingCode))) {
            ClearLastErrorCode();
            result = true;
        }
        if (!folders.empty()) {
            SetErrorCode(44046, "DZBaseRemoteFile::DeleteFolder - folder not empty - folder " + path +
                                    " still has the folder " + folders.front());
            result = false;
        } else if (objects.size() >= 2) {
            SetErrorCode(44046, "DZBaseRemoteFile::DeleteFolder - folder not empty - folder " + path +
                                    " still has the file " + objects[0].m_sName + " and the file " +
                                    objects[1].m_sName);
            result = false;
        } else if (objects.size() == 1) {
            const std::string listed = ToUNCPath(objects[0].m_sName);
            std::string folder;
            std::string fileName;
            GetFileName(listed, folder, fileName);
            // The folder's own marker object may come back in the listing of the folder.
            const bool isMarker = listed == markerName || EndsWith(listed, "/" + markerName);
            const bool isHolder = fileName.rfind(kFolderHolderName, 0) == 0;
            if (!isHolder && !isMarker) {
                SetErrorCode(44046, "DZBaseRemoteFile::DeleteFolder - folder not empty - folder " + folder +
                                        " still has the file " + objects[0].m_sName);
                result = false;
            } else if (marker ? isHolder : isMarker) {
                otherFolderObject = marker ? path + "/" + kFolderHolderName : path + "/";
            }
        }
        if (result && leftOut && leftOut->Count() != 0) {
            SetErrorCode(44046, "DZBaseRemoteFile::DeleteFolder - folder not empty - " + leftOut->Describe(path));
            result = false;
        }
        if (!result)
            return finish(false);

        std::string holder;
        if (!GetRemoteFileName(marker ? path + "/" : path + "/" + kFolderHolderName, holder))
            return finish(false);
        bool holderDeleted = tolerant(DeleteRemoteFile(holder));
        if (holderDeleted && !otherFolderObject.empty()) {
            if (!GetRemoteFileName(otherFolderObject, holder))
                return finish(false);
            holderDeleted = tolerant(DeleteRemoteFile(holder));
        }
        // On stores of name prefixes the folder goes with its holder; the local disk keeps real
        // directories although its folders need no folder object.
        if (m_bFolderHolder && !IsLocalFileClass(m_iVendorType))
            return finish(holderDeleted);
        if (!holderDeleted)
            ClearLastErrorCode();
    }

    if (!GetRemoteFileName(path, name))
        return finish(false);
    // Asked not to recurse, a store of real directories removes an empty folder only: what came
    // after the listing stays, with the folder.
    auto* rest = withContents ? nullptr : dynamic_cast<DZRESTBaseRemoteFile*>(this);
    const bool result = tolerant(rest != nullptr ? rest->DeleteEmptyRemoteFolder(name) : DeleteRemoteFolder(name));
    // Also a removal that stopped part way may have taken files that shared readers hold.
    ForgetSharedReadObjectsIn(name);
    if (result && !m_sCacheFolderInfo.empty()) {
        CMyImpersonator impersonator(m_oLoggedOnUser.GetToken(), m_giStandAlone == 1);
        std::error_code ignored;
        std::filesystem::remove_all(ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + name), ignored);
    }
    return finish(result);
}
