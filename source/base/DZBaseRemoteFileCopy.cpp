// Copies inside one account: logical files, single objects, folders and lists of objects, on the
// server where the backend can, else through a local work file. Copies of many objects run on a
// pool of the call's own whose workers borrow clones of the calling object.

#include "base/DZBaseRemoteFileCopy.h"

#include "DZRemoteFile/CloudLog.h"
#include "DZRemoteFile/DZRESTBaseRemoteFile.h"
#include "base/CRemoteFileSet.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "base/DZRFExceptionText.h"
#include "DZRemoteFile/DZFile.h"

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <set>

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

// What a listing tells of each piece of a file's folder: a piece removed or written anew shows.
std::map<std::string, std::string> PieceStates(const std::vector<DZRFInfo>& pieces)
{
    std::map<std::string, std::string> states;
    for (const DZRFInfo& piece : pieces)
        states[piece.m_sName] = std::to_string(piece.m_llSize) + " " + std::to_string(piece.m_llModifiedTime) + " " +
                                piece.m_sETag;
    return states;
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
        std::string text;
        if (instance == nullptr) {
            ok = false;
            code = kCopyWorkerFailedCode;
            text = "HandleCopyFileThread() - no remote file object for " + name;
            DZBaseRemoteFile::LogMessage(1, -1, text);
        } else {
            bool threw = false;
            try {
                instance->LogEventMessage(3, "HandleCopyFileThread() started for " + record->m_sSource);
                instance->m_pReplacement = record->m_pReplacement;
                if (record->m_bByRange)
                    ok = instance->RemoteCopyFileByRange(record->m_sSource, record->m_sDestination, record->m_ulOffset,
                                                         record->m_ulSize);
                else
                    ok = instance->RemoteCopyCloudFile(record->m_sSource, record->m_sDestination);
                instance->m_pReplacement.reset();
                if (!ok) {
                    code = instance->GetLastErrorCode();
                    text = instance->GetLastErrorText();
                }
            } catch (...) {
                threw = true;
                ok = false;
                text = "Failed to call CopyCloudFile() for " + name + ": " + ExceptionText(std::current_exception());
                DZBaseRemoteFile::LogMessage(-1, -1, "Failed to call CopyCloudFile() for " + name);
            }
            if (threw) {
                code = kCopyWorkerFailedCode;
                CRemoteFileSet::DiscardCRemoteFile(instance);
            } else {
                record->m_pInstanceSet->PushCRemoteFile(instance);
            }
        }
        if (ok) {
            if (record->m_pCopied != nullptr)
                ++*record->m_pCopied;
        } else {
            // A failure must reach the caller even when the primitive left no code.
            if (code == 0) {
                code = kCopyWorkerFailedCode;
                text = "HandleCopyFileThread() - the copy of " + name + " failed without an error code" +
                       (text.empty() ? "" : ": " + text);
            }
            if (record->m_pFailure != nullptr)
                record->m_pFailure->Keep(code, text);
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

    std::string target;
    if (!result) {
        // The open's error stands.
    } else if (!GetRemoteFileName(destination, target)) {
        result = false;
    } else if (const DZNameMatch match = NamesOneStoredFile(source, destination); match == DZNameMatch::Refused) {
        // The store cannot tell whether both names are one file: its reason stands.
        result = false;
    } else if (match == DZNameMatch::Same) {
        // The store resolves both names to the file itself: there is nothing to copy, and a step
        // of a copy (the removal of the record it replaces) would destroy the only copy there is.
        LogEventMessage(3, "RemoteCopyFile() - " + source + " and " + destination + " name one file: nothing to copy");
    } else if (!native) {
        result = CopyFileInPieces(source, destination, target, count);
    } else if (!toSubObjects) {
        const CopyReplacement replacement(*this, target, source);
        result = RemoteCopyCloudFile(source, destination) && RemoveOtherLayout(target, true);
    } else if (!IsSupportRemoteCopyFileByOneRange()) {
        SetErrorCode(789, "RemoteCopyFile - not supported to convert native file to subfiles on server for " + source);
        LogEventMessage(-1, GetLastErrorText());
        result = false;
    } else {
        result = CopyNativeIntoPieces(source, destination, target, fileSize);
    }

    if (!result)
        LogEventMessage(1, "RemoteCopyFile() - error: " + GetLastErrorText());
    const uint64_t code = GetLastErrorCode();
    gCloudFileAccessLog.LogEventMessage(2, m_llJobID,
                                        "RemoteCopyFile() - copy " + ToUNCPath(source) + " to " + ToUNCPath(destination) +
                                            (!result && code != 0 ? ", error = " + GetLastErrorText() : std::string()));
    return result;
}

DZNameMatch DZBaseRemoteFile::NamesOneStoredFile(const std::string& first, const std::string& second)
{
    if (auto* rest = dynamic_cast<DZRESTBaseRemoteFile*>(this))
        return rest->NamesOneObject(first, second);
    return NamesOneKey(first, second) ? DZNameMatch::Same : DZNameMatch::Distinct;
}

bool DZBaseRemoteFile::NamesOneKey(const std::string& first, const std::string& second)
{
    std::string firstRoot;
    std::string firstKey;
    std::string secondRoot;
    std::string secondKey;
    GetRootFolderForRemoteHost(ToUNCPath(first), firstRoot, firstKey);
    GetRootFolderForRemoteHost(ToUNCPath(second), secondRoot, secondKey);
    return firstKey == secondKey && NormalizeRootFolder(firstRoot) == NormalizeRootFolder(secondRoot);
}

bool DZBaseRemoteFile::CopyNativeIntoPieces(const std::string& source, const std::string& destination,
                                            const std::string& target, int64_t fileSize)
{
    const CopyReplacement replacement(*this, target, source);
    // The open removes the size record of a file in pieces stored under the name. Should every
    // ranged copy be refused before one lands, that file is whole still and its record goes
    // back: its bytes and the state of its pieces are taken now, for the proof that none changed.
    std::string replacedRecord(kRecordHeaderSize + 1, '\0');
    long long recordBytes = 0;
    std::map<std::string, std::string> replacedPieces;
    bool restorable = ReadRemoteFile(target + ".SIZE", "", 0, replacedRecord.data(),
                                     static_cast<long long>(replacedRecord.size()), recordBytes) &&
                      recordBytes == static_cast<long long>(kRecordHeaderSize);
    if (restorable) {
        replacedRecord.resize(kRecordHeaderSize);
        std::vector<DZRFInfo> pieces;
        std::vector<std::string> folders;
        restorable = GetRemoteFileList(target + ".FOLDER", pieces, folders, false, false) ||
                     IsItemNotFound(GetLastErrorCode());
        replacedPieces = PieceStates(pieces);
    }

    const bool opened = OpenFile(destination, kCopySubObjectMode, 0);
    // From here a copy that fails leaves the file in pieces stored under the name lost, unless
    // its record goes back.
    const bool recordRemoved = m_bReplacedSizeRecordRemoved;
    if (!opened) {
        CloseFile();
        if (recordRemoved)
            ReportLostDestination("RemoteCopyFile", destination);
        return false;
    }
    const int64_t pieceSize = m_llSubFileSize;
    int64_t pieces = 0;
    bool copied = true;
    std::atomic<int64_t> copiedPieces{0};
    if (pieceSize <= 0) {
        SetErrorCode(103, "RemoteCopyFile() - the sub file size " + ToString(pieceSize) + " is not valid for file " +
                              destination);
        copied = false;
    } else {
        pieces = (fileSize + pieceSize - 1) / pieceSize;
        CopyFailure failure;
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
                record->m_pReplacement = m_pReplacement;
                record->m_pFailure = &failure;
                record->m_pAbort = &abort;
                record->m_pCopied = &copiedPieces;
                if (!pool.doWork(HandleCopyFileThread, record)) {
                    delete record;
                    failure.Keep(kCopyWorkerFailedCode, "RemoteCopyFile() - failed to queue the copy of piece " +
                                                            ToString(i) + " of " + destination);
                    break;
                }
            }
            pool.waitForAllThreads(true, true, true, -1);
        }
        if (failure.Failed()) {
            SetErrorCode(failure.Code(), failure.Text());
            copied = false;
        }
    }

    if (!copied && restorable && copiedPieces == 0) {
        const uint64_t code = GetLastErrorCode();
        const std::string text = GetLastErrorText();
        std::vector<DZRFInfo> listed;
        std::vector<std::string> folders;
        const bool listedNow = GetRemoteFileList(target + ".FOLDER", listed, folders, false, false) ||
                               IsItemNotFound(GetLastErrorCode());
        if (listedNow && PieceStates(listed) == replacedPieces) {
            // Nothing of the file the copy was to replace changed: it stays, record and all.
            SetGoodStatus(false);
            m_bCloseLeavesStored = true;
            CloseFile();
            if (PutBackSizeRecord(target, replacedRecord)) {
                LogEventMessage(1, "RemoteCopyFile() - no piece of " + destination +
                                       " was copied; the file there before is left as it was");
                SetErrorCode(code, text);
                return false;
            }
            const std::string putBackFailure = GetLastErrorText();
            LogEventMessage(1, "RemoteCopyFile() - failed to put back the size record of " + target +
                                   ", error: " + putBackFailure);
            SetErrorCode(code, text);
            // The file's pieces stay whole without their record.
            ReportLostDestination("RemoteCopyFile", destination,
                                  putBackFailure + " (its pieces stay in " + target + ".FOLDER)");
            return false;
        }
        SetErrorCode(code, text);
    }

    SetGoodStatus(copied);
    m_llFileSize = fileSize;
    m_llSubFileCount = pieces;
    // The pieces of the file the open replaced that lie past the copy's end are removed here,
    // where a failure fails the copy.
    const int64_t replaced = m_llReplacedSubFileCount;
    m_llReplacedSubFileCount = 0;
    const bool closed = CloseFile();
    if (!copied || !closed) {
        // The failed close removed what the copy wrote, and with it what was left of that file.
        if (recordRemoved)
            ReportLostDestination("RemoteCopyFile", destination);
        return false;
    }
    return RemoveSubFiles("RemoteCopyFile", target, pieces, replaced);
}

bool DZBaseRemoteFile::CopyFileInPieces(const std::string& source, const std::string& destination,
                                        const std::string& target, int64_t count)
{
    const CopyReplacement replacement(*this, target, source + ".SIZE");
    // The file stored under the destination is replaced as a rewrite replaces it: its size record
    // goes before any of its pieces is overwritten, so that a copy that stops part way leaves
    // nothing that reads as a whole file, and its pieces past the copy's end go once the copy's
    // record is in place.
    const bool replaces = !IsObjectIDBase();
    int64_t replaced = 0;
    bool found = false;
    if (replaces &&
        (!StoredSubFileCount(target, replaced, found) || (found && !RemoveSizeRecord("RemoteCopyFile", target))))
        return false;
    std::vector<std::string> copiedNames;
    bool result = CopyStoredFolder(source + ".FOLDER", destination + ".FOLDER", &copiedNames);
    if (result && replaces) {
        // A piece the source lacks (a hole, which reads as zeros) must not be read in the copy
        // from the file it replaces: such pieces go before the copy's record makes it whole.
        std::set<int64_t> copiedPieces;
        for (const std::string& name : copiedNames) {
            int64_t index = 0;
            if (name.size() > 1 && name[0] == '/' && SubFileIndexOf(name.substr(1), index))
                copiedPieces.insert(index);
        }
        result = RemoveSubFiles("RemoteCopyFile", target, 0, std::min(count, replaced), copiedPieces,
                                "inside the copy of");
    }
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
        if (found)
            ReportLostDestination("RemoteCopyFile", destination);
    }
    ForgetSharedReadObject(target);
    return result;
}

void DZBaseRemoteFile::ReportLostDestination(const std::string& caller, const std::string& destination,
                                             const std::string& putBackFailure)
{
    // The code is the failure's: it tells the caller why the copy failed and whether another way
    // may work (a copy through the client after a server's refusal), which writes the name anew.
    const uint64_t code = GetLastErrorCode();
    std::string text = caller + "() - the file " + destination + " that the copy was to replace is lost: " +
                       GetLastErrorText();
    if (!putBackFailure.empty())
        text += "; its size record could not be put back: " + putBackFailure;
    SetErrorCode(code != 0 ? code : kCopyWorkerFailedCode, text);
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

bool DZBaseRemoteFile::CopyStoredFolder(const std::string& sourceFolder, const std::string& destinationFolder,
                                        std::vector<std::string>* copied)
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
        if (result && copied != nullptr)
            for (const DZRFInfo& object : objects)
                copied->push_back(object.m_sName.substr(sourcePath.size()));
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
    CopyFailure failure;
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
            record->m_pReplacement = m_pReplacement;
            record->m_pFailure = &failure;
            record->m_pAbort = &abort;
            if (!pool.doWork(HandleCopyFileThread, record)) {
                delete record;
                failure.Keep(kCopyWorkerFailedCode, "CopyFileList() - failed to queue the copy of " + object.m_sName);
                break;
            }
        }
        pool.waitForAllThreads(true, true, true, -1);
    }
    if (failure.Failed()) {
        SetErrorCode(failure.Code(), failure.Text());
        return false;
    }
    return !outside;
}
