// Folder and object status, and the object count and byte size of a folder.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <string>
#include <vector>

namespace {

// Answers whether a folder or object exists and totals what a folder holds, by turning reads,
// listings, info requests and last error codes into small status numbers. In the folder calls 1
// means a folder, 2 nothing found, 3 that the last error code was 996, and 4 that the name holds a
// file. GetFolderStatus goes from the cheapest proof to the weakest: holder object, listing, then
// the name itself. It hands over to GetCloudFolderStatus when m_bRootFolderInFileName is set. The
// error tests rely on the code left by the request just before them, so no other request may come
// between.
bool Contains(const std::map<std::string, std::string>& map, const std::string& key, const std::string& part)
{
    const auto found = map.find(key);
    // This is a substring match, so "type=directory" is also found inside a longer value that
    // packs several fields. A missing key counts as no mark.
    return found != map.end() && found->second.find(part) != std::string::npos;
}

// Stores with real directories say in an entry's metadata whether it is one; an entry of a
// vendor without such a mark counts as a directory.
bool IsMarkedDirectory(int vendorType, const DZRFInfo& info)
{
    const auto& meta = info.m_MetaDataMap;
    switch (vendorType) {
    case 9:
    case 10:
        return Contains(meta, "x-emc-meta", "type=directory");
    case 12:
        return Contains(meta, "hcp-type", "directory");
    case 33:
        return Contains(meta, "directory", "true");
    case 17:
    case 31: {
        // Unlike the other vendors, the whole value must match, in any letter case: "Directory"
        // passes, "subdirectory" does not.
        const auto found = meta.find("type");
        return found != meta.end() && DZBaseRemoteFile::ToLower(found->second) == "directory";
    }
    case 36:
        return Contains(meta, "x-ms-resource-type", "directory");
    default:
        return true;
    }
}

}  // namespace

bool DZBaseRemoteFile::GetRemoteFileStatus(const std::string& name, int& status)
{
    long long bytesRead = 0;
    // Zero bytes are asked for into a null buffer: only success or the error code matters here,
    // not the content.
    if (ReadRemoteFile(name, "", 0, nullptr, 0, bytesRead)) {
        status = 1;
        return true;
    }
    const uint64_t code = GetLastErrorCode();
    if (IsItemNotFound(code)) {
        status = 2;
        return true;
    }
    if (code == 996) {
        status = 3;
        return true;
    }
    // Any other error leaves the question open. Callers must not take 0 with a false return for
    // "absent".
    status = 0;
    return false;
}

bool DZBaseRemoteFile::GetFolderStatus(const std::string& folderPath, int& status)
{
    const std::string path = FolderPath(folderPath);
    if (IsObjectIDBase()) {
        SetErrorCode(789, "DZBaseRemoteFile::GetFolderStatus - not supported for UUID base server - folder " + path);
        return false;
    }
    if (m_bRootFolderInFileName)
        return GetCloudFolderStatus(folderPath, status);
    std::string name;
    // RefuseLayoutName returns true when the name may be used; false ends the call.
    if (!RefuseLayoutName("GetFolderStatus", path) || !GetRemoteFileName(path, name))
        return false;
    if (name.empty())
        return GetRootFolderStatus(path, status);

    auto finish = [&](bool result) {
        if (!result)
            LogEventMessage(1, GetLastErrorText());
        return result;
    };

    bool result = true;
    // With the holder check switched off, status starts as "not found" so that the listing below
    // decides.
    if (m_giCheckDirFileHolder == 0) {
        status = 2;
    } else {
        std::string holder;
        if (!GetRemoteFileName(path + "/_DIRECTORY_HOLDER_", holder))
            return false;
        result = GetRemoteFileStatus(holder, status);
    }
    // Only "not found" goes on. A holder that exists, error 996 or an unclear failure (status 0,
    // false) ends the call here.
    if (status != 2)
        return finish(result);

    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    const bool listed = GetRemoteFileList(name, objects, folders, false, false, 10);
    // One entry is enough to prove the folder. If the listing itself reported failure, status is
    // still 1 but the call returns false.
    if (!objects.empty() || !folders.empty()) {
        status = 1;
        return finish(listed);
    }

    result = false;
    // A listing that succeeded but came back empty: vendors 9, 10 and 12 are asked for the entry's
    // metadata, while for the others the successful listing itself counts as the folder.
    if (!m_bFolderHolder && listed) {
        if (m_iVendorType == 9 || m_iVendorType == 10 || m_iVendorType == 12) {
            DZRFInfo info;
            result = GetRemoteFileInfo(name, info);
            if (result)
                status = IsMarkedDirectory(m_iVendorType, info) ? 1 : 4;
        } else {
            status = 1;
            result = true;
        }
        // A failed info request is not final; the name is then probed as a file.
        if (result)
            return true;
    }

    // Nothing under the name: it may be a file stored in sub-objects or as one object.
    result = GetRemoteFileStatus(name + ".SIZE", status);
    // A size record proves a file stored in sub-objects, hence 4. Status 3 or 0 skips the further
    // probes and is returned as it is.
    if (status == 1) {
        status = 4;
    } else if (status == 2) {
        int64_t fileSize = 0;
        int64_t subFileSize = 0;
        int64_t count = 0;
        // The size-record reader works through the open file's layout state: with a file open
        // the name is probed as one object only.
        if (m_bReconstruct && !m_bFileOpen && GetFileSize(name, fileSize, subFileSize, count)) {
            status = 4;
            return true;
        }
        // The last probe decides: an object under the plain name turns 1 into 4, and a missing one
        // leaves 2 with a true return.
        result = GetRemoteFileStatus(name, status);
        if (status == 1)
            status = 4;
    }
    return finish(result);
}

bool DZBaseRemoteFile::GetCloudFolderStatus(const std::string& folderPath, int& status)
{
    const std::string path = FolderPath(folderPath);
    if (IsObjectIDBase()) {
        SetErrorCode(789,
                     "DZBaseRemoteFile::GetCloudFolderStatus - not supported for UUID base server - folder " + path);
        return false;
    }
    status = 2;
    std::string name;
    if (!RefuseLayoutName("GetCloudFolderStatus", path) || !GetRemoteFileName(path, name))
        return false;
    if (name.empty())
        return GetRootFolderStatus(path, status);

    const int vendor = m_iVendorType;
    // These five vendors skip the listing and are asked directly about the name; for the rest a
    // single listed entry settles it.
    if (vendor != 36 && vendor != 33 && vendor != 35 && vendor != 31 && vendor != 17) {
        std::vector<DZRFInfo> objects;
        std::vector<std::string> folders;
        const bool listed = GetRemoteFileList(name, objects, folders, false, false, 10);
        if (!objects.empty() || !folders.empty()) {
            status = 1;
            return listed;
        }
    }

    DZRFInfo info;
    const bool found = vendor == 36 ? GetRemoteFileInfo(name, info) : GetRemoteDirectoryInfo(name, info);
    if (!found) {
        bool result = false;
        // The folder may exist only as a marker object, "a/b/" for "a/b". The error tests below
        // then see the code left after this request.
        if (m_bFolderHolder) {
            DZRFInfo markerInfo;
            if (GetRemoteFileInfo(name + "/", markerInfo)) {
                status = 1;
                result = true;
            }
        }
        if (!result && IsItemNotFound(GetLastErrorCode())) {
            // For vendor 35 a missing directory may still be a file, so 2 is given only when both
            // requests find nothing. Another error keeps result false and reaches the 996 test.
            if (vendor == 35) {
                DZRFInfo fileInfo;
                if (GetRemoteFileInfo(name, fileInfo)) {
                    status = 4;
                    result = true;
                } else if (IsItemNotFound(GetLastErrorCode())) {
                    status = 2;
                    result = true;
                }
            } else {
                status = 2;
                result = true;
            }
        }
        if (!result && GetLastErrorCode() == 996) {
            status = 3;
            result = true;
        }
        if (!result)
            LogEventMessage(1, GetLastErrorText());
        return result;
    }

    // With name prefixes for folders, an object under the folder's own name is a file.
    status = !m_bFolderHolder && IsMarkedDirectory(vendor, info) ? 1 : 4;
    return true;
}

// Both totals stay 0 when the listing fails, even if some objects arrived. Names are appended to
// the caller's vector, which is not cleared, and without their root folder part.
bool DZBaseRemoteFile::GetRemoteFolderInfo(const std::string& name, unsigned long long& objectCount,
                                           unsigned long long& byteSize, std::vector<std::string>* names)
{
    objectCount = 0;
    byteSize = 0;
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    const bool result = GetRemoteFileList(name, objects, folders, true, m_iVendorType != 12);
    if (result) {
        objectCount = objects.size();
        for (const DZRFInfo& object : objects) {
            byteSize += static_cast<unsigned long long>(object.m_llSize);
            if (names != nullptr) {
                std::string root;
                std::string rest;
                GetRootFolderForRemoteHost(object.m_sName, root, rest);
                names->push_back(rest);
            }
        }
    }
    return result;
}

bool DZBaseRemoteFile::GetFolderInfo(const std::string& folderPath, unsigned long long& objectCount,
                                     unsigned long long& byteSize)
{
    const std::string path = FolderPath(folderPath);
    StartNamedCall();
    objectCount = 0;
    byteSize = 0;
    // The totals are already zeroed here, so a refused call leaves no old numbers with the caller.
    if (m_giCheckFolderSize == 0) {
        SetErrorCode(789, "DZBaseRemoteFile::GetFolderInfo is disabled.");
        return false;
    }
    std::string name;
    if (!RefuseLayoutName("GetFolderInfo", path) || !GetRemoteFileName(path, name))
        return false;
    if (name.empty())
        return GetRootFolderInfo(m_sRootFolder, objectCount, byteSize);
    const bool result = GetRemoteFolderInfo(name, objectCount, byteSize, nullptr);
    if (!result)
        LogEventMessage(1, GetLastErrorText());
    return result;
}

bool DZBaseRemoteFile::GetRootFolderInfo(const std::string& path, unsigned long long& objectCount,
                                         unsigned long long& byteSize)
{
    StartNamedCall();
    objectCount = 0;
    byteSize = 0;
    std::string name;
    if (!GetRemoteFileName(path, name))
        return false;
    // The listing takes the empty name; the converted one above only serves to stop a path that
    // cannot be converted.
    const bool result = GetRemoteFolderInfo("", objectCount, byteSize, nullptr);
    if (!result)
        LogEventMessage(1, GetLastErrorText());
    return result;
}
