// Operations on many objects at once (details of a list, restore of a folder) on per-call pools,
// and the single-object archive and storage-class operations.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include "base/DZRFExceptionText.h"
#include "base/DZRFTaskErrorScope.h"
#include "DZRemoteFile/DzMonitor.h"
#include "DZRemoteFile/DzThread.h"

#include <exception>

namespace {

// The code a worker leaves when its call threw: the item is not done.
constexpr uint64_t kWorkerFailedCode = 103;

// The pools live for one call only, so their idle time is "no limit".
constexpr int kPoolIdleSeconds = static_cast<int>(4294967295u);

constexpr const char* kChunkMapMarkers[] = {"MEDIA_LABEL", ".dzsivolume", "CHUNKMAP_TRAILER_"};
constexpr const char* kChunkMetaData = "CHUNK_META_DATA_";
constexpr const char* kSFileContainer = "SFILE_CONTAINER_";

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// A name of the marker's family: its last component begins with it, or it lies inside a folder
// of that family.
bool OfFamily(const std::string& lastComponent, const std::string& key, const char* marker)
{
    return StartsWith(lastComponent, marker) || (Contains(key, marker) && Contains(key, ".FOLDER"));
}

bool SkipObject(const std::string& lastComponent, const std::string& key, int contentFilter)
{
    if (lastComponent == "_DIRECTORY_HOLDER_")
        return true;
    if (DZBaseRemoteFile::m_giSkipChunkMapTrailer.load() != 0)
        for (const char* marker : kChunkMapMarkers)
            if (OfFamily(lastComponent, key, marker))
                return true;
    if (contentFilter == 1)
        return !OfFamily(lastComponent, key, kChunkMetaData);
    if (contentFilter == 2)
        return !OfFamily(lastComponent, key, kSFileContainer);
    return contentFilter >= 3;
}

bool SkipFolder(const std::string& lastComponent, int contentFilter)
{
    if (DZBaseRemoteFile::m_giSkipChunkMapTrailer.load() != 0)
        for (const char* marker : kChunkMapMarkers)
            if (StartsWith(lastComponent, marker))
                return true;
    if (contentFilter == 1)
        return !StartsWith(lastComponent, kChunkMetaData);
    if (contentFilter == 2)
        return !StartsWith(lastComponent, kSFileContainer);
    return contentFilter >= 3;
}

}  // namespace

bool DZRESTBaseRemoteFile::GetFileDetails(std::vector<DZRFInfo>& files)
{
    if (files.empty())
        return true;
    DzThreadPool pool;
    const int threads = m_giGetDetailThreadPoolMaxCount.load();
    pool.initThreadPool("DZRFGetFileDetails", kPoolIdleSeconds, 0, threads < 1 ? 1 : threads, 0);
    SetErrorCode(0, GetLastErrorText());
    std::atomic<int64_t> errorCode{0};
    DzSafeFlags stop(0);
    DzSafeFlags filled(0);
    for (DZRFInfo& file : files) {
        if (stop != 0)
            break;
        GetFileDetailParameters* parameters = new GetFileDetailParameters();
        parameters->m_pRemoteFile = this;
        parameters->m_pInfo = &file;
        parameters->m_pErrorCode = &errorCode;
        parameters->m_pStopFlag = &stop;
        parameters->m_pFilledCount = &filled;
        if (!pool.doWork(HandleGetFileDetailThread, parameters)) {
            delete parameters;
            break;
        }
    }
    pool.waitForAllThreads(true, true, true, -1);

    SetErrorCode(static_cast<uint64_t>(errorCode.load()), GetLastErrorText());
    if (errorCode.load() != 0)
        return false;
    // Records that no task filled (never queued, or skipped after a stop) are no success.
    if (static_cast<size_t>(static_cast<int>(filled)) != files.size()) {
        if (GetLastErrorCode() == 0)
            SetErrorCode(kWorkerFailedCode, "GetFileDetails() - not every record was filled.");
        return false;
    }
    return true;
}

void DZRESTBaseRemoteFile::HandleGetFileDetailThread(void* argument)
{
    GetFileDetailParameters* parameters = static_cast<GetFileDetailParameters*>(argument);
    if (parameters == nullptr)
        return;
    DZRESTBaseRemoteFile* object = parameters->m_pRemoteFile;
    DZRFTaskErrorScope taskErrors(object);
    if (object == nullptr || parameters->m_pInfo == nullptr || parameters->m_pStopFlag == nullptr ||
        *parameters->m_pStopFlag != 0) {
        delete parameters;
        return;
    }
    const std::string name = parameters->m_pInfo->m_sName;
    bool ok = false;
    try {
        object->LogEventMessage(3, "HandleGetFileDetailThread() started for " + name);
        std::string root;
        std::string rest;
        GetRootFolderForRemoteHost(name, root, rest);
        ok = object->GetRemoteFileInfo(rest, *parameters->m_pInfo);
        if (!ok && object->GetVendorType() == 35 && object->GetLastErrorCode() == 44105) {
            LogMessage(1, -1, "failed to get file details but ignored for " + name);
            ok = true;
        }
        if (!ok) {
            // A failure that left no code must still fail the call.
            const uint64_t code = object->GetLastErrorCode();
            if (parameters->m_pErrorCode != nullptr)
                parameters->m_pErrorCode->store(code != 0 ? static_cast<int64_t>(code) : kWorkerFailedCode);
            *parameters->m_pStopFlag = 1;
        }
    } catch (...) {
        LogMessage(-1, -1, "Failed to call GetRemoteFileInfo() for " + name);
        object->SetErrorCode(kWorkerFailedCode, "Failed to call GetRemoteFileInfo() for " + name + ": " +
                                                    ExceptionText(std::current_exception()));
        if (parameters->m_pErrorCode != nullptr)
            parameters->m_pErrorCode->store(static_cast<int64_t>(kWorkerFailedCode));
        *parameters->m_pStopFlag = 1;
        ok = false;
    }
    if (ok && parameters->m_pFilledCount != nullptr)
        ++*parameters->m_pFilledCount;
    delete parameters;
    if (!ok)
        LogMessage(1, -1, "HandleGetFileDetailThread() - failed for " + name);
}

bool DZRESTBaseRemoteFile::RestoreRemoteFolder(const std::string& folder, int days, int tier, int contentFilter,
                                               long long& started, long long& inProgress, long long& available,
                                               bool collectOnly, std::vector<std::string>* names)
{
    if (!m_bRestoreSupported && !collectOnly)
        return true;
    return RestoreFolderOfPrefix(FolderPrefix(folder), days, tier, contentFilter, started, inProgress, available,
                                 collectOnly, names);
}

bool DZRESTBaseRemoteFile::RestoreFolderOfPrefix(const std::string& prefix, int days, int tier, int contentFilter,
                                                 long long& started, long long& inProgress, long long& available,
                                                 bool collectOnly, std::vector<std::string>* names)
{
    started = 0;
    inProgress = 0;
    available = 0;
    const std::string folder = FolderOfPrefix(prefix);
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    std::vector<std::string> prefixes;
    bool listed;
    if (collectOnly) {
        bool truncated = false;
        std::string marker;
        listed = GetCloudRemoteFileList(folder, true, files, folders, false, 0, truncated, marker);
    } else {
        listed = GetRemoteFileListOfPrefix(prefix, files, folders, false, false, 0, &prefixes);
    }
    if (!listed)
        return false;

    DzSafeFlags sharedStarted(0);
    DzSafeFlags sharedInProgress(0);
    DzSafeFlags sharedAvailable(0);
    DzSafeFlags stop(0);
    DzSafeFlags done(0);
    int queued = 0;
    DzThreadPool pool;
    if (!collectOnly) {
        const int threads = m_giRestoreFileThreadPoolMaxCount.load();
        pool.initThreadPool("DZRFRestoreFile", kPoolIdleSeconds, 0, threads < 1 ? 1 : threads, 0);
    }
    bool queueFailed = false;
    for (const DZRFInfo& file : files) {
        std::string root;
        std::string key;
        GetRootFolderForRemoteHost(file.m_sName, root, key);
        std::string parent;
        std::string lastComponent;
        GetFileName(file.m_sName, parent, lastComponent);
        if (SkipObject(lastComponent, key, contentFilter))
            continue;
        if (names != nullptr)
            names->push_back(file.m_sName);
        if (collectOnly)
            continue;
        if (stop != 0)
            break;
        FileRestoreParameters* parameters = new FileRestoreParameters();
        parameters->m_pRemoteFile = this;
        parameters->m_sName = key;
        parameters->m_iDays = days;
        parameters->m_iTier = tier;
        parameters->m_pStarted = &sharedStarted;
        parameters->m_pInProgress = &sharedInProgress;
        parameters->m_pAvailable = &sharedAvailable;
        parameters->m_pStopFlag = &stop;
        parameters->m_pDoneCount = &done;
        if (!pool.doWork(HandleFileRestoreThread, parameters)) {
            delete parameters;
            queueFailed = true;
            break;
        }
        ++queued;
    }
    pool.waitForAllThreads(true, true, true, -1);
    if (collectOnly)
        return listed;

    started += sharedStarted;
    inProgress += sharedInProgress;
    available += sharedAvailable;
    if (stop != 0)
        return false;
    // Every object queued must have been recalled (or found available) for the folder to count.
    if (queueFailed || static_cast<int>(done) != queued) {
        if (GetLastErrorCode() == 0)
            SetErrorCode(kWorkerFailedCode, "RestoreRemoteFolder() - not every object was restored in " + folder);
        return false;
    }

    // Each sub-folder by the prefix listed, its name only choosing which are restored.
    for (size_t i = 0; i < folders.size(); ++i) {
        std::string parent;
        std::string lastComponent;
        GetFileName(folders[i], parent, lastComponent);
        if (SkipFolder(lastComponent, contentFilter))
            continue;
        long long subStarted = 0;
        long long subInProgress = 0;
        long long subAvailable = 0;
        const bool restored = RestoreFolderOfPrefix(prefixes[i], days, tier, contentFilter, subStarted, subInProgress,
                                                    subAvailable, false, names);
        started += subStarted;
        inProgress += subInProgress;
        available += subAvailable;
        if (!restored)
            return false;
    }
    return true;
}

void DZRESTBaseRemoteFile::HandleFileRestoreThread(void* argument)
{
    FileRestoreParameters* parameters = static_cast<FileRestoreParameters*>(argument);
    if (parameters == nullptr)
        return;
    DZRESTBaseRemoteFile* object = parameters->m_pRemoteFile;
    DZRFTaskErrorScope taskErrors(object);
    if (object == nullptr || parameters->m_pStarted == nullptr || parameters->m_pInProgress == nullptr ||
        parameters->m_pAvailable == nullptr || parameters->m_pStopFlag == nullptr || *parameters->m_pStopFlag != 0 ||
        !object->IsGoodStatus()) {
        delete parameters;
        return;
    }
    const std::string name = parameters->m_sName;
    bool ok = false;
    try {
        object->LogEventMessage(3, "HandleFileRestoreThread() started for " + name);
        long long started = 0;
        long long inProgress = 0;
        long long available = 0;
        ok = object->RestoreRemoteFile(name, parameters->m_iDays, parameters->m_iTier, started, inProgress, available);
        if (!ok && object->GetLastErrorCode() == 44077) {
            ok = true;
            object->SetErrorCode(0, object->GetLastErrorText());
        }
        *parameters->m_pStarted += static_cast<int>(started);
        *parameters->m_pInProgress += static_cast<int>(inProgress);
        *parameters->m_pAvailable += static_cast<int>(available);
        if (!ok)
            *parameters->m_pStopFlag = 1;
    } catch (...) {
        LogMessage(-1, -1, "Failed to call RestoreRemoteFile() for " + name);
        object->SetErrorCode(kWorkerFailedCode, "Failed to call RestoreRemoteFile() for " + name + ": " +
                                                    ExceptionText(std::current_exception()));
        *parameters->m_pStopFlag = 1;
        ok = false;
    }
    if (ok && parameters->m_pDoneCount != nullptr)
        ++*parameters->m_pDoneCount;
    delete parameters;
    if (!ok)
        LogMessage(1, -1, "HandleFileRestoreThread() - failed for " + name);
}

bool DZRESTBaseRemoteFile::RestoreRemoteFile(const std::string& name, int days, int tier, long long& started,
                                             long long& inProgress, long long& available)
{
    return RestoreRemoteFileNoCheck(name, days, tier, started, inProgress, available);
}

bool DZRESTBaseRemoteFile::RestoreRemoteFileNoCheck(const std::string&, int, int, long long&, long long&, long long&)
{
    return true;
}

bool DZRESTBaseRemoteFile::CheckStorageClass(const std::string&, int, bool& alreadySet, bool& archived,
                                             bool& restoring)
{
    alreadySet = true;
    archived = false;
    restoring = false;
    return true;
}

bool DZRESTBaseRemoteFile::SetStorageClassForRemoteFile(const std::string& name, int storageClass)
{
    const bool copied = CopyRemoteFile(m_sRootFolder + "/" + name, name, std::to_string(storageClass));
    if (!copied)
        LogEventMessage(1, name + " recall failed, error: " + GetLastErrorText());
    return copied;
}

bool DZRESTBaseRemoteFile::ChangeStorageClassForRemoteFile(const std::string& name, int storageClass, int days,
                                                           int tier, long long& changed, long long& restoring,
                                                           long long& alreadySet)
{
    changed = 0;
    restoring = 0;
    alreadySet = 0;
    bool isSet = false;
    bool archived = false;
    bool isRestoring = false;
    if (!CheckStorageClass(name, storageClass, isSet, archived, isRestoring))
        return false;
    if (isSet) {
        alreadySet = 1;
        LogEventMessage(3, name + " storage class is set already.");
        return true;
    }
    if (archived) {
        LogEventMessage(3, name + " is in archived storage, recall the object now.");
        long long started = 0;
        long long underWay = 0;
        long long available = 0;
        if (!RestoreRemoteFileNoCheck(name, days, tier, started, underWay, available)) {
            LogEventMessage(1, name + " recall failed, error: " + GetLastErrorText());
            return false;
        }
        if (started == 1 || underWay == 1)
            isRestoring = true;
    }
    if (isRestoring) {
        restoring = 1;
        LogEventMessage(3, name + " is restoring, cannot change the stroage class now.");
        return true;
    }
    const bool set = SetStorageClassForRemoteFile(name, storageClass);
    if (set) {
        changed = 1;
        LogEventMessage(3, name + " new storage class is set now.");
    }
    return set;
}
