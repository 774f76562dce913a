// Restores and storage-class changes of one name: the stored objects behind a file or folder
// (size record, sub-objects or one native object), selected, restored or only listed.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/DZBaseRemoteFileInternal.h"

#include <cstdint>
#include <limits>
#include <set>

namespace {

constexpr unsigned long kListPageSize = 10000;

constexpr const char* kChunkMapMarkers[] = {"MEDIA_LABEL", ".dzsivolume", "CHUNKMAP_TRAILER_"};
constexpr const char* kChunkMetaData = "CHUNK_META_DATA_";
constexpr const char* kSFileContainer = "SFILE_CONTAINER_";

// An object that belongs to the marker's files: its last component begins with the marker, or it
// is a sub-object of a file whose path holds the marker.
bool OfMarker(const std::string& lastComponent, const std::string& belowRoot, const char* marker)
{
    if (lastComponent.rfind(marker, 0) == 0)
        return true;
    return belowRoot.find(marker) != std::string::npos && belowRoot.find(".FOLDER") != std::string::npos;
}

}  // namespace

bool DZBaseRemoteFile::RestoreFolder(const std::string& name, int days, int tier, long long& started,
                                     long long& inProgress, long long& restored)
{
    return RestoreFolder(name, days, tier, 0, started, inProgress, restored, false, nullptr);
}

bool DZBaseRemoteFile::RestoreFolder(const std::string& name, int days, int tier, int contentFilter,
                                     long long& started, long long& inProgress, long long& restored, bool listOnly,
                                     std::vector<std::string>* names)
{
    StartNamedCall();
    LogEventMessage(3, "RestoreFolder() - Restore folder " + name);
    started = 0;
    inProgress = 0;
    restored = 0;

    const std::string folder = FolderPath(name);
    std::string objectName;
    if (!RefuseLayoutName("RestoreFolder", folder) || !GetRemoteFileName(folder, objectName))
        return false;
    const bool result =
        RestoreRemoteFolder(objectName, days, tier, contentFilter, started, inProgress, restored, listOnly, names);
    if (!result)
        LogEventMessage(1, GetLastErrorText());
    return result;
}

bool DZBaseRemoteFile::RestoreFile(const std::string& name, int days, int tier, long long& started,
                                   long long& inProgress, long long& restored)
{
    return RestoreFile(name, days, tier, std::vector<DZRFRange>(), started, inProgress, restored, false, nullptr);
}

bool DZBaseRemoteFile::RestoreFile(const std::string& name, int days, int tier, const std::vector<DZRFRange>& ranges,
                                   long long& started, long long& inProgress, long long& restored, bool listOnly,
                                   std::vector<std::string>* names)
{
    // The file's layout is read into the open file's layout state; an open of this object that
    // recalls its own file runs it before the file counts as open.
    if (!RefuseWhileFileOpen("RestoreFile"))
        return false;
    // Every file of a vault is one archive: an open that recalls its file reads the size anew.
    m_bNative = m_iVendorType == 53;
    ClearLastErrorCode();
    m_llFileSize = 0;
    SetGoodStatus(true);
    LogEventMessage(3, "RestoreFile() - Restore file " + name);
    started = 0;
    inProgress = 0;
    restored = 0;
    long long sumStarted = 0;
    long long sumInProgress = 0;
    long long sumRestored = 0;
    auto listName = [&](const std::string& fullName) {
        if (names != nullptr)
            names->push_back(fullName);
    };

    std::string objectName;
    bool result = RefuseFileName("RestoreFile", name) && GetRemoteFileName(name, objectName);
    if (result && m_iVendorType == kGlacierVaultType) {
        listName(objectName);
        if (!listOnly)
            result = RestoreRemoteFile(objectName, days, tier, started, inProgress, restored);
    } else if (result) {
        result = GetFileSize(objectName, m_llFileSize, m_llSubFileSize, m_llSubFileCount);
        // The size record is restored with the pieces whether or not it reads today: one that
        // reads from an earlier restore expires with it, and a file whose restore was extended
        // would stop opening on the old date. One archived, or whose restore runs, is restored
        // (or counted in progress) as the pieces are.
        const bool recordArchived = !result && (GetLastErrorCode() == 44317 || GetLastErrorCode() == 44318);
        if (recordArchived || (result && !m_bNative)) {
            listName(m_sRootFolder + "/" + objectName + ".SIZE");
            // Listing the record is all a list-only call has to do with it.
            result = listOnly || RestoreRemoteFile(objectName + ".SIZE", days, tier, started, inProgress, restored);
        }

        if (m_bNative) {
            listName(m_sRootFolder + "/" + objectName);
            if (!listOnly)
                result = RestoreRemoteFile(objectName, days, tier, started, inProgress, restored);
        } else if (ranges.empty() || m_llFileSize == 0) {
            const bool restoredFolder = RestoreRemoteFolder(objectName + ".FOLDER", days, tier, 0, sumStarted,
                                                            sumInProgress, sumRestored, listOnly, names);
            result = result && restoredFolder;
        } else if (m_llSubFileCount > 0 && m_llSubFileSize > 0) {
            std::set<int64_t> indexes;
            for (const DZRFRange& range : ranges) {
                const int64_t offset = range.m_llOffset;
                const int64_t length = range.m_llLength;
                const int64_t end = static_cast<int64_t>(static_cast<uint64_t>(offset) + static_cast<uint64_t>(length));
                // A negative or overflowing range would name sub-objects that do not exist.
                const bool outside = offset < 0 || length < 0 || length > std::numeric_limits<int64_t>::max() - offset;
                // A range may end at the end of the file; its last byte decides its last sub-object.
                if (outside || end > m_llFileSize) {
                    SetErrorCode(44058, "RestoreFile() - wrong range [" + ToString(offset) + "-" + ToString(end) +
                                            "] for the file -" + name);
                    LogEventMessage(1, GetLastErrorText());
                    result = false;
                    break;
                }
                for (int64_t index = offset / m_llSubFileSize; length > 0 && index <= (end - 1) / m_llSubFileSize;
                     ++index)
                    indexes.insert(index);
            }
            for (const int64_t index : indexes) {
                std::string storedName;
                if (IsObjectIDBase()) {
                    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
                    const auto found = m_SubFileTagMap.find(static_cast<int>(index));
                    if (found != m_SubFileTagMap.end())
                        storedName = found->second;
                } else {
                    storedName = objectName + ".FOLDER/" + ToString(index);
                }
                if (storedName.empty()) {
                    SetErrorCode(44114, "RestoreFile() - no object id for the sub file " + ToString(index) +
                                            " of the file " + name);
                    result = false;
                    continue;
                }
                long long objectStarted = 0;
                long long objectInProgress = 0;
                long long objectRestored = 0;
                listName(m_sRootFolder + "/" + storedName);
                if (!listOnly) {
                    const bool restoredObject =
                        RestoreRemoteFile(storedName, days, tier, objectStarted, objectInProgress, objectRestored);
                    result = result && restoredObject;
                }
                sumStarted += objectStarted;
                sumInProgress += objectInProgress;
                sumRestored += objectRestored;
            }
        }
    }

    started += sumStarted;
    inProgress += sumInProgress;
    restored += sumRestored;
    if (!result)
        LogEventMessage(1, GetLastErrorText());
    return result;
}

bool DZBaseRemoteFile::ChangeStorgeClass(const std::string& name, int storageClass, int days, int tier,
                                         long long& first, long long& second, long long& third)
{
    std::string objectName;
    if (!GetRemoteFileName(name, objectName))
        return false;
    if (storageClass == -1)
        return RestoreRemoteFile(objectName, days, tier, first, second, third);
    return ChangeStorageClassForRemoteFile(objectName, storageClass, days, tier, first, second, third);
}

bool DZBaseRemoteFile::GetChangeStorageClassFiles(const std::string& name, int storageClass, int option,
                                                  int contentFilter, std::vector<std::string>& names)
{
    auto take = [&](DZRFInfo& info) {
        bool skip = false;
        CheckStorageClassFile(info, storageClass, option, contentFilter, skip);
        if (skip)
            LogEventMessage(3, "GetChangeStorageClassFiles() - skip " + info.m_sName);
        else
            names.push_back(info.m_sName);
    };

    std::string path = name;
    const bool folder = EndsWithDelimiter(path);
    if (folder)
        path.pop_back();
    std::string objectName;
    if (!RefuseLayoutName("GetChangeStorageClassFiles", path) || !GetRemoteFileName(path, objectName))
        return false;

    std::string listingName = objectName;
    bool flat = true;
    if (!folder) {
        DZRFInfo info;
        if (GetRemoteFileInfo(objectName + ".SIZE", info)) {
            take(info);
            listingName = objectName + ".FOLDER";
            flat = false;
        } else if (!IsItemNotFound(GetLastErrorCode())) {
            return false;
        } else {
            // No size record: the file is one native object.
            const bool found = GetRemoteFileInfo(objectName, info);
            if (found)
                take(info);
            else if (IsItemNotFound(GetLastErrorCode()) && GetLastErrorText().empty())
                SetErrorCode(GetLastErrorCode(), "GetChangeStorageClassFiles() - " + path + " does not exist");
            return found;
        }
    }

    std::string marker;
    bool truncated = false;
    bool result = false;
    do {
        std::vector<DZRFInfo> infos;
        std::vector<std::string> folders;
        result = GetCloudRemoteFileList(listingName, flat, infos, folders, false, kListPageSize, truncated, marker);
        if (result)
            for (DZRFInfo& info : infos)
                take(info);
    } while (result && truncated);
    return result;
}

bool DZBaseRemoteFile::CheckStorageClassFile(DZRFInfo& info, int storageClass, int, int contentFilter, bool& skip)
{
    skip = false;
    std::string root;
    std::string belowRoot;
    GetRootFolderForRemoteHost(info.m_sName, root, belowRoot);
    std::string folder;
    std::string lastComponent;
    GetFileName(info.m_sName, folder, lastComponent);

    if (storageClass < 0) {
        if (lastComponent == kFolderHolderName)
            skip = true;
        if (m_giSkipChunkMapTrailer.load() != 0)
            for (const char* marker : kChunkMapMarkers)
                if (OfMarker(lastComponent, belowRoot, marker))
                    skip = true;
    }
    // Every positive filter other than 1 and 2 (3 included) selects nothing, as the folder
    // restore of the REST base does.
    if (contentFilter == 1) {
        if (!OfMarker(lastComponent, belowRoot, kChunkMetaData))
            skip = true;
    } else if (contentFilter == 2) {
        if (!OfMarker(lastComponent, belowRoot, kSFileContainer))
            skip = true;
    } else if (contentFilter > 2) {
        skip = true;
    }
    return true;
}

DZBaseRemoteFile::RetrievalJob DZBaseRemoteFile::GetRetrievalJob() const
{
    std::lock_guard<std::mutex> lock(m_RetrievalJobMutex);
    return m_oRetrievalJob;
}

void DZBaseRemoteFile::SetRetrievalJob(const RetrievalJob& job)
{
    std::lock_guard<std::mutex> lock(m_RetrievalJobMutex);
    m_oRetrievalJob = job;
}
