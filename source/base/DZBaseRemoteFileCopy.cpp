// Copies inside one account: logical files, single objects, folders and lists of objects, on the
// server where the backend can, else through a local work file. Copies of many objects run on a
// pool of the call's own whose workers borrow clones of the calling object.

#include "base/DZBaseRemoteFileCopy.h"

#include "DZRemoteFile/CloudLog.h"
#include "base/CRemoteFileSet.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "DZRemoteFile/DZFile.h"

#include <atomic>
#include <exception>
#include <memory>

namespace {

// Open modes of the copy: a destination written as sub-objects, and a native destination written
// in one multipart upload.
constexpr int kCopySubObjectMode = kIOModeWrite | kModeSFILE;
constexpr int kCopyNativeRangeMode = kIOModeWrite | kModeSFILE | kModeNative;


// Workers stop after the first failure; 0 means go on.
bool Aborted(DzSafeFlags* abort)
{
    return abort == nullptr || *abort != 0;
}

}  // namespace

int CopyThreadCount()
{
    const int count = DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount.load();
    return count < 1 ? 1 : count;
}

void HandleCopyFileThread(void* argument)
{
    auto* record = static_cast<CopyFileParameters*>(argument);
    const std::string name = record != nullptr ? record->m_sSource : std::string("file");
    bool ok = true;
    if (record != nullptr && record->m_pInstanceSet != nullptr && !Aborted(record->m_pAbort)) {
        DZBaseRemoteFile* instance = record->m_pInstanceSet->PopCRemoteFile();
        uint64_t code = 0;
        if (instance == nullptr) {
            ok = false;
            code = kCopyWorkerFailedCode;
            DZBaseRemoteFile::LogMessage(1, -1, "HandleCopyFileThread() - no remote file object for " + name);
        } else {
            bool threw = false;
            try {
                instance->LogEventMessage(3, "HandleCopyFileThread() started for " + record->m_sSource);
                if (record->m_bByRange)
                    ok = instance->RemoteCopyFileByRange(record->m_sSource, record->m_sDestination, record->m_ulOffset,
                                                         record->m_ulSize);
                else
                    ok = instance->RemoteCopyCloudFile(record->m_sSource, record->m_sDestination);
                if (!ok)
                    code = instance->GetLastErrorCode();
            } catch (...) {
                threw = true;
                ok = false;
                DZBaseRemoteFile::LogMessage(-1, -1, "Failed to call CopyCloudFile() for " + name);
            }
            if (threw) {
                code = kCopyWorkerFailedCode;
                CRemoteFileSet::DiscardCRemoteFile(instance);
            } else {
                record->m_pInstanceSet->PushCRemoteFile(instance);
            }
        }
        if (!ok) {
            // A failure must reach the caller even when the primitive left no code.
            if (code == 0)
                code = kCopyWorkerFailedCode;
            if (record->m_pErrorCode != nullptr)
                record->m_pErrorCode->store(code);
            *record->m_pAbort = 1;
        }
    }
    delete record;
    if (!ok)
        DZBaseRemoteFile::LogMessage(1, -1, "HandleCopyFileThread() - failed for " + name);
}

bool DZBaseRemoteFile::RemoteCopyFile(const std::string& source, const std::string& destination, bool toSubObjects)
{
    // The source and the destination are opened on this object, which would end the file open.
    if (!RefuseWhileFileOpen("RemoteCopyFile"))
        return false;
    ClearLastErrorCode();
    SetGoodStatus(true);
    if (!RefuseFileName("RemoteCopyFile", destination))
        return false;
    bool result = OpenFile(source, kIOModeRead, 0);
    const bool native = m_bNative;
    const int64_t fileSize = m_llFileSize;
    const int64_t count = SubFileCountOfData(m_llSubFileSize, m_llSubFileCount, m_llFileSize);
    if (result)
        CloseFile();

    if (!result) {
        // The open's error stands.
    } else if (!native) {
        result = CopyFileInPieces(source, destination, count);
    } else if (!toSubObjects) {
        result = RemoteCopyCloudFile(source, destination);
        if (result)
            result = RemoveOtherLayoutOf(destination, true);
    } else if (!IsSupportRemoteCopyFileByOneRange()) {
        SetErrorCode(789, "RemoteCopyFile - not supported to convert native file to subfiles on server for " + source);
        LogEventMessage(-1, GetLastErrorText());
        result = false;
    } else if (!OpenFile(destination, kCopySubObjectMode, 0)) {
        CloseFile();
        result = false;
    } else {
        const int64_t pieceSize = m_llSubFileSize;
        int64_t pieces = 0;
        bool copied = true;
        if (pieceSize <= 0) {
            SetErrorCode(103, "RemoteCopyFile() - the sub file size " + ToString(pieceSize) + " is not valid for file " +
                                  destination);
            copied = false;
        } else {
            pieces = (fileSize + pieceSize - 1) / pieceSize;
            std::atomic<uint64_t> errorCode{0};
            DzSafeFlags abort(0);
            {
                CRemoteFileSet instances(this);
                DzThreadPool pool;
                pool.initThreadPool("RemoteCopyFile", kPoolIdleSeconds, 0, CopyThreadCount(), 0);
                ClearLastErrorCode();
                for (int64_t i = 0; i < pieces && abort == 0; ++i) {
                    auto* record = new CopyFileParameters;
                    record->m_pInstanceSet = &instances;
                    record->m_sSource = source;
                    record->m_sDestination = m_sRootFolder + "/" + GetRemoteSubFileName(static_cast<int>(i));
                    record->m_ulOffset = static_cast<uint64_t>(i * pieceSize);
                    record->m_ulSize = static_cast<uint64_t>(pieceSize);
                    if (i == pieces - 1 && fileSize % pieceSize != 0)
                        record->m_ulSize = static_cast<uint64_t>(fileSize % pieceSize);
                    record->m_bByRange = true;
                    record->m_pErrorCode = &errorCode;
                    record->m_pAbort = &abort;
                    if (!pool.doWork(HandleCopyFileThread, record)) {
                        delete record;
                        errorCode.store(kCopyWorkerFailedCode);
                        break;
                    }
                }
                pool.waitForAllThreads(true, true, true, -1);
            }
            SetErrorCode(errorCode.load(), GetLastErrorText());
            copied = errorCode.load() == 0;
        }
        SetGoodStatus(copied);
        m_llFileSize = fileSize;
        m_llSubFileCount = pieces;
        // The pieces of the file the open replaced that lie past the copy's end are removed here,
        // where a failure fails the copy.
        const std::string target = m_sFileName;
        const int64_t replaced = m_llReplacedSubFileCount;
        m_llReplacedSubFileCount = 0;
        const bool closed = CloseFile();
        result = copied && closed && RemoveSubFiles("RemoteCopyFile", target, pieces, replaced);
    }

    if (!result)
        LogEventMessage(1, "RemoteCopyFile() - error: " + GetLastErrorText());
    const uint64_t code = GetLastErrorCode();
    gCloudFileAccessLog.LogEventMessage(2, m_llJobID,
                                        "RemoteCopyFile() - copy " + ToUNCPath(source) + " to " + ToUNCPath(destination) +
                                            (!result && code != 0 ? ", error = " + GetLastErrorText() : std::string()));
    return result;
}

bool DZBaseRemoteFile::CopyFileInPieces(const std::string& source, const std::string& destination, int64_t count)
{
    std::string target;
    if (!GetRemoteFileName(destination, target))
        return false;
    // The file stored under the destination is replaced as a rewrite replaces it: its size record
    // goes before any of its pieces is overwritten, so that a copy that stops part way leaves
    // nothing that reads as a whole file, and its pieces past the copy's end go once the copy's
    // record is in place. A copy onto itself replaces nothing.
    std::string sourceName;
    const bool replaces = !IsObjectIDBase() && !(GetRemoteFileName(source, sourceName) && sourceName == target);
    int64_t replaced = 0;
    if (replaces) {
        bool found = false;
        if (!StoredSubFileCount(target, replaced, found) || (found && !RemoveSizeRecord("RemoteCopyFile", target)))
            return false;
    }
    bool result = CopyStoredFolder(source + ".FOLDER", destination + ".FOLDER");
    if (result)
        result = RemoteCopyCloudFile(source + ".SIZE", destination + ".SIZE");
    if (result) {
        result = RemoveSubFiles("RemoteCopyFile", target, count, replaced) && RemoveOtherLayout(target, false);
    } else if (replaces) {
        // As after a failed write: what the copy left goes, record first, with the pieces of the
        // file it was replacing; the copy's error stands.
        const uint64_t code = GetLastErrorCode();
        const std::string text = GetLastErrorText();
        if (RemoveSizeRecord("RemoteCopyFile", target) && !DeleteRemoteFolder(target + ".FOLDER") &&
            !IsItemNotFound(GetLastErrorCode()))
            LogEventMessage(1, "RemoteCopyFile() - failed to remove " + target +
                                   ".FOLDER, left by the failed copy, error: " + GetLastErrorText());
        SetErrorCode(code, text);
    }
    ForgetSharedReadObject(target);
    return result;
}

bool DZBaseRemoteFile::RemoteCopyCloudFile(const std::string& source, const std::string& destination)
{
    StartNamedCall();
    bool result = false;
    if (IsSupportRemoteCopy()) {
        // The source reaches the backend's copy as it is: it is held to the rule of every name.
        std::string objectName;
        if (RefuseUserName("RemoteCopyCloudFile", source) && GetRemoteFileName(destination, objectName)) {
            result = CopyRemoteFile(source, objectName, GetCurrentStorageClass());
            ForgetSharedReadObject(objectName);
        }
    } else {
        DZTempFile localFile;
        std::string localPath;
        if (CreateWorkFile(localFile) != 0) {
            SetErrorCode(44112, "RemoteCopyCloudFile() - failed to create the temp for file " + source);
        } else {
            localPath = localFile.getName();
            localFile.close();
            result = DownloadCloudFile(source, localPath);
            if (result)
                result = UploadCloudFile(localPath, destination);
        }
        if (!localPath.empty())
            CJbUTFOSAPI::unlink(localPath.c_str());
    }
    const uint64_t code = GetLastErrorCode();
    gCloudFileAccessLog.LogEventMessage(2, m_llJobID,
                                        "RemoteCopyCloudFile() - copy " + ToUNCPath(source) + " to " +
                                            ToUNCPath(destination) +
                                            (!result && code != 0 ? ", error = " + GetLastErrorText() : std::string()));
    return result;
}

bool DZBaseRemoteFile::RemoteCopyFileByRange(const std::string& source, const std::string& destination,
                                             unsigned long long offset, unsigned long long size)
{
    // The destination is opened on this object, which would end the file open.
    if (!RefuseWhileFileOpen("RemoteCopyFileByRange"))
        return false;
    ClearLastErrorCode();
    SetGoodStatus(true);
    if (!IsSupportRemoteCopyFileByOneRange()) {
        SetErrorCode(789, "RemoteCopyFileByRange - not supported for Copy object by Range, file: " + source);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    // The source is a file too; the destination is held to the rules by its open.
    if (!RefuseUserName("RemoteCopyFileByRange", source) ||
        !RefuseEmptyLastSegment("RemoteCopyFileByRange", source))
        return false;
    // The destination is one stored object, also a piece of a file that a copy cuts into pieces.
    m_bStoredObjectOpen = true;
    const bool opened = OpenFile(destination, kCopyNativeRangeMode, PageModeSubFileSize());
    m_bStoredObjectOpen = false;
    if (!opened)
        return false;
    m_bSubFileMode = true;
    std::string tag;
    const bool copied = CopySinglePart(source, 0, offset, size, 0, tag);
    if (copied) {
        {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            m_SubFileTagMap[0] = tag;
        }
        m_llFilePosition = static_cast<int64_t>(size);
    } else {
        SetGoodStatus(false);
    }
    const bool closed = CloseFile();
    return copied && closed;
}

bool DZBaseRemoteFile::RemoteCopyFolder(const std::string& sourceFolder, const std::string& destinationFolder)
{
    StartNamedCall();
    // The destination becomes the head of every copy's name: it is held to the rules before the
    // source is listed.
    if (!RefuseLayoutName("RemoteCopyFolder", sourceFolder) || !RefuseLayoutName("RemoteCopyFolder", destinationFolder) ||
        !RefuseUserName("RemoteCopyFolder", destinationFolder))
        return false;
    return CopyStoredFolder(sourceFolder, destinationFolder);
}

bool DZBaseRemoteFile::CopyStoredFolder(const std::string& sourceFolder, const std::string& destinationFolder)
{
    StartNamedCall();
    std::string objectName;
    if (!GetRemoteFileName(ToUNCPath(sourceFolder), objectName))
        return false;
    const std::string sourcePath = ToUNCPath(sourceFolder);
    const std::string destinationPath = ToUNCPath(destinationFolder);
    bool result = true;
    bool truncated = false;
    std::string marker;
    do {
        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        truncated = false;
        result = GetCloudRemoteFileList(objectName, true, objects, names, false, 10000, truncated, marker);
        if (result)
            result = CopyFileList(objects, sourcePath, destinationPath);
    } while (result && truncated);

    const uint64_t code = GetLastErrorCode();
    gCloudFileAccessLog.LogEventMessage(2, m_llJobID,
                                        "RemoteCopyFolder() - copy " + sourcePath + " to " + destinationPath +
                                            (!result && code != 0 ? ", error = " + GetLastErrorText() : std::string()));
    return result;
}

bool DZBaseRemoteFile::CopyFileList(const std::vector<DZRFInfo>& objects, const std::string& sourceFolder,
                                    const std::string& destinationFolder)
{
    if (objects.empty())
        return true;
    std::atomic<uint64_t> errorCode{0};
    DzSafeFlags abort(0);
    bool outside = false;
    {
        DzThreadPool pool;
        pool.initThreadPool("DZRFCopyFile", kPoolIdleSeconds, 0, CopyThreadCount(), 0);
        ClearLastErrorCode();
        CRemoteFileSet instances(this);
        for (const DZRFInfo& object : objects) {
            if (abort != 0)
                break;
            if (object.m_sName.rfind(sourceFolder, 0) != 0) {
                SetErrorCode(103, object.m_sName + " is not under source folder " + sourceFolder);
                outside = true;
                break;
            }
            auto* record = new CopyFileParameters;
            record->m_pInstanceSet = &instances;
            record->m_sSource = object.m_sName;
            record->m_sDestination = destinationFolder + object.m_sName.substr(sourceFolder.size());
            record->m_pErrorCode = &errorCode;
            record->m_pAbort = &abort;
            if (!pool.doWork(HandleCopyFileThread, record)) {
                delete record;
                errorCode.store(kCopyWorkerFailedCode);
                break;
            }
        }
        pool.waitForAllThreads(true, true, true, -1);
    }
    if (errorCode.load() != 0) {
        SetErrorCode(errorCode.load(), GetLastErrorText());
        return false;
    }
    return !outside;
}
