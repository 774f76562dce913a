// Removing logical files, single objects and lists of files.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRESTBaseRemoteFile.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include "base/DZBaseRemoteFileAccessLog.h"
#include "base/DZBaseRemoteFileEngine.h"

#include <filesystem>
#include <optional>

namespace {

void RemoveLocalFolder(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

bool DZBaseRemoteFile::RemoveFile(const std::string& path)
{
    // The removal opens the file, which would end the one open.
    if (!RefuseWhileFileOpen("RemoveFile"))
        return false;
    bool result = false;
    if (OpenFile(path, kIOModeDelete, 0)) {
        result = DeleteSubFile();
    } else if (IsItemNotFound(GetLastErrorCode())) {
        ClearLastErrorCode();
        result = true;
    }
    CloseFile();
    LogFileAccess(*this, 1, "RemoveFile", path, result);
    return result;
}

bool DZBaseRemoteFile::DeleteCloudFile(const std::string& path)
{
    std::string name;
    bool result = GetRemoteFileName(path, name) && DeleteRemoteFile(name);
    if (!name.empty())
        ForgetSharedReadObject(name);
    if (!result && IsItemNotFound(GetLastErrorCode())) {
        ClearLastErrorCode();
        result = true;
    }
    LogFileAccess(*this, 1, "DeleteCloudFile", path, result);
    return result;
}

bool DZBaseRemoteFile::RemoveFileList(const std::vector<std::string>& names)
{
    if (!RefuseWhileFileOpen("RemoveFileList"))
        return false;
    if (IsObjectIDBase() || !m_bSupportBatchDelete)
        return RemoveFileListNoBatch(names);
    const bool result = RemoveFileListBatch(names);
    // The server refused list deletes during the attempt: start again one file at a time.
    if (!result && !m_bSupportBatchDelete)
        return RemoveFileListNoBatch(names);
    return result;
}

bool DZBaseRemoteFile::RemoveFileListNoBatch(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        if (!RemoveFile(name))
            return false;
    return true;
}

bool DZBaseRemoteFile::RemoveFileListBatch(const std::vector<std::string>& names)
{
    // What is already gone counts as removed, also where a list delete that succeeded left the
    // service's "not found" of a name behind.
    auto tolerant = [this](bool done) {
        if (IsItemNotFound(GetLastErrorCode())) {
            ClearLastErrorCode();
            return true;
        }
        return done;
    };
    auto localCopy = [this](const std::string& objectName) {
        return ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + objectName);
    };
    const unsigned long batchSize = static_cast<unsigned long>(m_llBatchDeleteCount);

    bool result = true;
    std::vector<std::string> pending;
    // The files of the list, each with what lies under its name taken as a folder.
    std::vector<std::string> removed;
    // Keys a walk's listings leave out inside the folder walked (a "." or ".." segment, a NUL)
    // are never sent, so they stay when everything else goes: what the first such walk left.
    auto* rest = dynamic_cast<DZRESTBaseRemoteFile*>(this);
    std::string leftInPlace;
    auto walk = [&](const std::string& folder) {
        std::optional<DZRESTBaseRemoteFile::LeftOutEntries> leftOut;
        if (rest != nullptr)
            leftOut.emplace(*rest);
        const bool walked = tolerant(GetRemoteFileListAndDelete(folder, batchSize, pending));
        if (leftOut && leftOut->Count() != 0 && leftInPlace.empty())
            leftInPlace = leftOut->LeftInPlace(AddConnector(m_sRootFolder, folder, "/"));
        return walked;
    };
    for (const std::string& name : names) {
        // The open refuses a root folder's name: listing the empty name would delete everything
        // in it.
        if (!OpenFile(name, kIOModeDelete, 0)) {
            result = tolerant(false);
        } else {
            if (!m_bNative) {
                // The record before its pieces, which the listing may send in batches of their
                // own: the batches go in the order of the list, and a list delete sends the
                // records it holds before anything else, so no piece goes while its record stays.
                // An object under the file's own name is a leftover the record hides: it goes in
                // the same batch as the record, which a list delete sends before the record.
                pending.push_back(m_sFileName);
                pending.push_back(m_sFileName + ".SIZE");
                result = walk(m_sFileName + ".FOLDER");
                if (result && !m_sCacheFolderInfo.empty()) {
                    RemoveLocalFile(localCopy(m_sFileName + ".SIZE"), m_llJobID);
                    RemoveLocalFolder(localCopy(m_sFileName + ".FOLDER"));
                }
            }
            if (result)
                result = walk(m_sFileName);
            if (m_bNative)
                pending.push_back(m_sFileName);
            removed.push_back(m_sFileName);
            if (result && !m_sCacheFolderInfo.empty()) {
                RemoveLocalFile(localCopy(m_sFileName), m_llJobID);
                RemoveLocalFolder(localCopy(m_sFileName));
            }
        }
        CloseFile();
        if (!result)
            break;
    }
    if (result)
        result = tolerant(DeleteRemoteFileList(pending));
    // Shared readers let go only once the names are gone, so that none is made anew before.
    for (const std::string& file : removed)
        ForgetSharedReadObjectsIn(file);
    // The rest of the list went as far as it could; keys left fail the removal all the same.
    return leftInPlace.empty() ? result : rest->FailEntriesLeftInPlace("RemoveFileList", leftInPlace, result);
}
