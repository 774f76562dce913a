// Listings of a remote folder: plain, with details, paged, and logical (files stored as
// sub-objects shown as one file each).

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/DZBaseRemoteFileInternal.h"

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

void DropTrailingDelimiter(std::string& folder)
{
    if (DZBaseRemoteFile::m_giRemoveExtraDelimiter != 0 && !folder.empty() &&
        (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
}

}  // namespace

bool DZBaseRemoteFile::GetFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                   std::vector<std::string>& names, bool recursive, unsigned long maxCount)
{
    if (IsObjectIDBase() && !((m_iVendorType == 53 || m_iVendorType == 59) && folder.empty())) {
        SetErrorCode(789, "DZBaseRemoteFile::GetFileList - not supported for UUID base server");
        return false;
    }
    ClearLastErrorCode();
    SetGoodStatus(true);
    objects.clear();
    names.clear();
    std::string path = folder;
    DropTrailingDelimiter(path);
    if (!SetCurrentFileName(path))
        return false;
    if (!GetRemoteFileList(m_sFileName, objects, names, recursive, false, maxCount)) {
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
    ClearLastErrorCode();
    SetGoodStatus(true);
    objects.clear();
    names.clear();
    if (!SetCurrentFileName(folder))
        return false;
    if (!GetRemoteFileList(m_sFileName, objects, names, recursive, true)) {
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
    ClearLastErrorCode();
    SetGoodStatus(true);
    truncated = false;
    objects.clear();
    names.clear();
    std::string path = folder;
    DropTrailingDelimiter(path);
    if (!SetCurrentFileName(path))
        return false;
    if (!GetCloudRemoteFileList(m_sFileName, flat, objects, names, details, maxCount, truncated, marker)) {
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

    std::set<std::string> files;
    bool holderFound = false;
    for (auto it = objects.begin(); it != objects.end();) {
        if (EndsWithFirst(it->m_sName, ".SIZE")) {
            it->m_sName.resize(it->m_sName.size() - 5);
            files.insert(it->m_sName);
        } else if (!holderFound && EndsWithFirst(it->m_sName, "/_DIRECTORY_HOLDER_")) {
            it = objects.erase(it);
            holderFound = true;
            continue;
        }
        ++it;
    }

    for (auto it = names.begin(); it != names.end();) {
        if (!EndsWithFirst(*it, ".FOLDER")) {
            ++it;
            continue;
        }
        const std::string file = it->substr(0, it->size() - 7);
        if (files.count(file) == 0 && m_giReconstruct != 2)
            RecreateListedSizeRecord(file, objects, files);
        it = names.erase(it);
    }
    return true;
}

void DZBaseRemoteFile::RecreateListedSizeRecord(const std::string& file, std::vector<DZRFInfo>& objects,
                                                std::set<std::string>& files)
{
    LogEventMessage(3, "GetFileSize() - cannot open SIZE file for " + file + ", will try to reconstruct it.");
    if (!SetCurrentFileName(file))
        return;
    const std::string objectName = m_sFileName;

    // A listing cut by its maximum count may stop between a file's sub-objects and its size
    // record: a record that exists is never rewritten from what the sub-objects alone show,
    // since holes, truncation and page or append mode live only in the record. The file is
    // listed from that record, as if the listing had reached it.
    DZRFInfo record;
    if (GetRemoteFileInfo(objectName + ".SIZE", record)) {
        ClearLastErrorCode();
        record.m_sName = file;
        objects.push_back(record);
        files.insert(file);
        return;
    }
    if (!IsItemNotFound(GetLastErrorCode()))
        return;
    ClearLastErrorCode();

    std::vector<DZRFInfo> pieces;
    std::vector<std::string> folders;
    if (!GetRemoteFileList(objectName + ".FOLDER", pieces, folders, false, false))
        pieces.clear();
    const DZRFListedLayout layout = LayoutOfListedPieces(pieces);
    if (layout.m_llCutIndex >= 0) {
        LogEventMessage(1, "GetLogicalFileList() - the sub file " + ToString(layout.m_llCutIndex) + " of " + file +
                               " holds " + ToString(layout.m_llCutSize) + " bytes, less than the sub file size " +
                               ToString(layout.m_llSubFileSize) + ": the file is damaged");
        return;
    }
    const int64_t fileSize = layout.m_llFileSize;
    LogEventMessage(1, "GetLogicalFileList() - recreating SIZE file for " + file);
    if (!SetFileSize(objectName, fileSize, layout.m_llSubFileSize, layout.m_llCount))
        return;
    DZRFInfo info;
    info.m_sName = file;
    info.m_llSize = fileSize;
    objects.push_back(info);
    files.insert(file);
}

CJbError DZBaseRemoteFile::WalkFolder(std::string folder, void* context, int depth, bool breadthFirst,
                                      WalkerFunc walker, size_t maxCount)
{
    if (breadthFirst)
        return FXErrorUtil::ErrorErrNo(WALK_LOCATION, 95, "[%s] first walk is not supported.", "Breadth");
    if (depth == 0)
        depth = 1;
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
        std::string parent = queue.front();
        for (char& c : parent)
            if (c == '\\')
                c = '/';
        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        if (!GetLogicalFileList(parent, objects, names, false, static_cast<unsigned long>(maxCount)))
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
        for (const std::string& listed : names) {
            if (!relative(listed, parent, name))
                return FXErrorUtil::ErrorMM(WALK_LOCATION, 40038, "%s is not under folder %s", listed.c_str(),
                                            parent.c_str());
            CJbError error = walker(parent, name, true, context);
            if (error.IsError())
                return error.Push(WALK_LOCATION);
            if (queueSubFolders)
                queue.push_back(parent + "\\" + name);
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
