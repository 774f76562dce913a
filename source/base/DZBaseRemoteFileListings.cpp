// Listings of a remote folder: plain, with details, paged, and logical (files stored as
// sub-objects shown as one file each).

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/DZBaseRemoteFileInternal.h"

#include <algorithm>
#include <deque>
#include <set>
#include <strings.h>
#include <string>
#include <vector>

namespace {

// The first occurrence of suffix in name is at its very end.
bool EndsWithFirst(const std::string& name, const std::string& suffix)
{
    const size_t at = name.find(suffix);
    return at != std::string::npos && at + suffix.size() == name.size();
}

// Code location of the walk's own errors.
#define WALK_LOCATION FXCodeLocation{"DZBaseRemoteFile", "WalkFolder", __LINE__}

}  // namespace

bool DZBaseRemoteFile::GetFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                   std::vector<std::string>& names, bool recursive, unsigned long maxCount)
{
    if (IsObjectIDBase() && !((m_iVendorType == 53 || m_iVendorType == 59) && folder.empty())) {
        SetErrorCode(789, "DZBaseRemoteFile::GetFileList - not supported for UUID base server");
        return false;
    }
    StartNamedCall();
    objects.clear();
    names.clear();
    const std::string path = FolderPath(folder);
    std::string name;
    if (!RefuseLayoutName("GetFileList", path) || !GetRemoteFileName(path, name))
        return false;
    if (!GetRemoteFileList(name, objects, names, recursive, false, maxCount)) {
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    return true;
}

bool DZBaseRemoteFile::GetFileListWithDetails(const std::string& folder, std::vector<DZRFInfo>& objects,
                                              std::vector<std::string>& names, bool recursive)
{
    if (IsObjectIDBase()) {
        SetErrorCode(789, "DZBaseRemoteFile::GetFileListWithDetails - not supported for UUID base server");
        return false;
    }
    StartNamedCall();
    objects.clear();
    names.clear();
    const std::string path = FolderPath(folder);
    std::string name;
    if (!RefuseLayoutName("GetFileListWithDetails", path) || !GetRemoteFileName(path, name))
        return false;
    if (!GetRemoteFileList(name, objects, names, recursive, true)) {
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    return true;
}

bool DZBaseRemoteFile::GetCloudFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                        std::vector<std::string>& names, bool details, unsigned long maxCount,
                                        bool& truncated, std::string& marker)
{
    if (IsObjectIDBase() && !(m_iVendorType == 53 && folder.empty())) {
        SetErrorCode(789, "DZBaseRemoteFile::GetCloudFileList - not supported for UUID base server.");
        return false;
    }
    if (flat && !IsSupportFlatModeFileList()) {
        SetErrorCode(789, "DZBaseRemoteFile::GetCloudFileList - the cloud server doesn't support flat mode file list.");
        return false;
    }
    StartNamedCall();
    truncated = false;
    objects.clear();
    names.clear();
    const std::string path = FolderPath(folder);
    std::string name;
    if (!RefuseLayoutName("GetCloudFileList", path) || !GetRemoteFileName(path, name))
        return false;
    if (!GetCloudRemoteFileList(name, flat, objects, names, details, maxCount, truncated, marker)) {
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    return true;
}

bool DZBaseRemoteFile::GetLogicalFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                          std::vector<std::string>& names, bool recursive, unsigned long maxCount)
{
    if (!GetFileList(folder, objects, names, recursive, maxCount)) {
        LogEventMessage(1, GetLastErrorText());
        return false;
    }

    // The files whose size record was listed, and the files whose sub-object folder was met, in
    // listing order: a recursive listing meets the folders also through the pieces inside them.
    std::set<std::string> files;
    std::vector<std::string> pieceFolders;
    std::set<std::string> pieceFoldersSeen;
    auto metPieceFolder = [&](const std::string& subObjectFolder) {
        std::string file = subObjectFolder.substr(0, subObjectFolder.size() - 7);
        if (pieceFoldersSeen.insert(file).second)
            pieceFolders.push_back(std::move(file));
    };

    // A name stored in both layouts reads as its record says: the object beside the record is a
    // leftover it hides, never listed.
    std::set<std::string> recorded;
    for (const DZRFInfo& object : objects)
        if (EndsWithFirst(object.m_sName, ".SIZE"))
            recorded.insert(object.m_sName.substr(0, object.m_sName.size() - 5));
    std::erase_if(objects, [&](DZRFInfo& object) {
        if (recorded.count(object.m_sName) != 0)
            return true;
        const size_t slash = object.m_sName.rfind('/');
        if (recursive && slash != std::string::npos) {
            const std::string parent = object.m_sName.substr(0, slash);
            if (EndsWithFirst(parent, ".FOLDER")) {
                metPieceFolder(parent);
                return true;
            }
        }
        if (EndsWithFirst(object.m_sName, ".SIZE")) {
            object.m_sName.resize(object.m_sName.size() - 5);
            files.insert(object.m_sName);
            return false;
        }
        // A recursive listing holds the holders of every folder below.
        return EndsWithFirst(object.m_sName, "/_DIRECTORY_HOLDER_");
    });
    std::erase_if(names, [&](const std::string& name) {
        if (!EndsWithFirst(name, ".FOLDER"))
            return false;
        metPieceFolder(name);
        return true;
    });

    // Names of the layout's shape are no files here: what another writer stored under such a
    // name (a "solo.SIZE" and its record "solo.SIZE.SIZE") is left out, never shown as a file.
    if (WritesSubObjectLayout()) {
        const std::string rootPrefix = m_sRootFolder + "/";
        auto layoutShaped = [&rootPrefix](const std::string& name) {
            return IsLayoutName(name.starts_with(rootPrefix) ? name.substr(rootPrefix.size()) : name);
        };
        std::erase_if(objects, [&](const DZRFInfo& object) { return layoutShaped(object.m_sName); });
        std::erase_if(names, layoutShaped);
        std::erase_if(pieceFolders, layoutShaped);
    }

    for (const std::string& file : pieceFolders) {
        if (files.count(file) == 0 && !RecreateListedSizeRecord(file, objects, files)) {
            LogEventMessage(1, "GetLogicalFileList() - Error: " + GetLastErrorText());
            return false;
        }
    }
    return true;
}

bool DZBaseRemoteFile::RecreateListedSizeRecord(const std::string& file, std::vector<DZRFInfo>& objects,
                                                std::set<std::string>& files)
{
    std::string objectName;
    if (!GetRemoteFileName(file, objectName))
        return false;

    // A listing cut by its maximum count may stop between a file's sub-objects and its size
    // record: a record that exists is never rewritten from what the sub-objects alone show,
    // since holes, truncation and page or append mode live only in the record. The file is
    // listed from that record, as if the listing had reached it.
    const auto listedAsObject = [&] {
        return std::any_of(objects.begin(), objects.end(), [&](const DZRFInfo& object) { return object.m_sName == file; });
    };
    DZRFInfo record;
    if (GetRemoteFileInfo(objectName + ".SIZE", record)) {
        ClearLastErrorCode();
        // The object beside the record that the listing met is hidden by it.
        std::erase_if(objects, [&](const DZRFInfo& object) { return object.m_sName == file; });
        record.m_sName = file;
        objects.push_back(record);
        files.insert(file);
        return true;
    }
    if (!IsItemNotFound(GetLastErrorCode()))
        return false;
    ClearLastErrorCode();

    // Pieces without a record are a write that has not ended (or never will): only a host that
    // asked for lost records to be rebuilt gets them listed as a file. A record is written
    // through the open file's layout state, so none is while a file is open; the open file's own
    // pieces are such a write.
    // With no record, an object under the file's own name is the file, and the pieces beside it
    // a leftover, as a read of the name finds it.
    if (listedAsObject())
        return true;
    if (!RebuildsLostSizeRecords() || m_giReconstruct == 2 || m_bFileOpen) {
        LogEventMessage(3, "GetLogicalFileList() - no SIZE file for " + file + ", the file is not listed.");
        return true;
    }
    LogEventMessage(3, "GetFileSize() - cannot open SIZE file for " + file + ", will try to reconstruct it.");
    DZRFListedLayout layout;
    if (!ListSubFileLayout(objectName, layout))
        return false;
    if (layout.m_llCutIndex >= 0) {
        LogEventMessage(1, "GetLogicalFileList() - the sub file " + ToString(layout.m_llCutIndex) + " of " + file +
                               " holds " + ToString(layout.m_llCutSize) + " bytes, less than the sub file size " +
                               ToString(layout.m_llSubFileSize) + ": the file is damaged");
        return true;
    }
    // No piece holds a byte: a write that stopped before its first piece, as the size query sees it.
    if (layout.m_llFileSize < 1) {
        LogEventMessage(1, "GetFileSize() - cannot open SIZE file for " + file);
        return true;
    }
    LogEventMessage(1, "GetLogicalFileList() - recreating SIZE file for " + file);
    if (!SetFileSize(objectName, layout.m_llFileSize, layout.m_llSubFileSize, layout.m_llCount))
        return false;
    DZRFInfo info;
    info.m_sName = file;
    info.m_llSize = layout.m_llFileSize;
    objects.push_back(info);
    files.insert(file);
    return true;
}

CJbError DZBaseRemoteFile::WalkFolder(std::string folder, void* context, int depth, bool breadthFirst,
                                      WalkerFunc walker, size_t maxCount)
{
    if (breadthFirst)
        return FXErrorUtil::ErrorErrNo(WALK_LOCATION, 95, "[%s] first walk is not supported.", "Breadth");
    if (depth == 0)
        depth = 1;
    // Folders are queued as folder paths, each with one separator at its end: a folder whose own
    // name is empty, which a listing names as its parent's path and "/", is then listed as itself
    // and not as its parent.
    std::deque<std::string> queue{folder};
    int level = 1;
    size_t levelSize = 1;
    size_t doneAtLevel = 0;
    bool queueSubFolders = depth > 1;

    // The listed name relative to the folder listed; false when it lies outside it.
    auto relative = [](const std::string& listed, const std::string& parent, std::string& name) {
        if (listed.size() < parent.size() || ::strncasecmp(listed.c_str(), parent.c_str(), parent.size()) != 0)
            return false;
        name = listed.size() > parent.size() ? listed.substr(parent.size() + 1) : std::string();
        return true;
    };

    while (!queue.empty()) {
        std::string listed = queue.front();
        for (char& c : listed)
            if (c == '\\')
                c = '/';
        const std::string parent = FolderPath(listed);
        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        if (!GetLogicalFileList(listed, objects, names, false, static_cast<unsigned long>(maxCount)))
            return GetLastMMErrorCode();
        std::string name;
        for (const DZRFInfo& object : objects) {
            if (!relative(object.m_sName, parent, name))
                return FXErrorUtil::ErrorMM(WALK_LOCATION, 40038, "%s is not under folder %s", object.m_sName.c_str(),
                                            parent.c_str());
            CJbError error = walker(parent, name, false, context);
            if (error.IsError())
                return error.Push(WALK_LOCATION);
        }
        for (const std::string& subFolder : names) {
            if (!relative(subFolder, parent, name))
                return FXErrorUtil::ErrorMM(WALK_LOCATION, 40038, "%s is not under folder %s", subFolder.c_str(),
                                            parent.c_str());
            CJbError error = walker(parent, name, true, context);
            if (error.IsError())
                return error.Push(WALK_LOCATION);
            // Below the root folder alone, a folder without a name is the prefix "/" of keys that
            // begin with "/": its path is the root folder's, which the walk would list again.
            const bool namesParent = name.empty() && parent.find('/') == std::string::npos;
            if (queueSubFolders && !namesParent)
                queue.push_back(parent + "/" + name + "/");
        }
        queue.pop_front();
        if (++doneAtLevel == levelSize) {
            ++level;
            doneAtLevel = 0;
            levelSize = queue.size();
            if (level == depth)
                queueSubFolders = false;
        }
    }
    return CJbError::Success();
}
