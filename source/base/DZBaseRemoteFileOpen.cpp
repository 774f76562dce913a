// Opening a file: the open-file state of one mode, its layout, sub-object size, pools and
// multipart start; the position, the retention time and the size of the open file.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/CloudLog.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZReplacement.h"
#include "platform/DZClock.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

constexpr int64_t k64MiB = 67108864;
constexpr int64_t k96MiB = 100663296;
constexpr int64_t k5MiB = 5 * kMiB;
constexpr int64_t k4GiB = 4294967296LL;
// The whole object is one piece when the store cannot take it in parts.
constexpr int64_t k5TiB = 5LL << 40;

bool IsWriteOpen(int ioMode)
{
    return ioMode == kIOModeWrite || ioMode == kIOModeCreateReadWrite;
}

bool IsSwiftClass(int cloudType)
{
    return BackendClassOfType(cloudType) == DZRFBackendClass::RSCloudFiles;
}

}  // namespace

DzThreadPool* DZBaseRemoteFile::GetSendFileThreadPool()
{
    return m_pSendFileThreadPool != nullptr ? m_pSendFileThreadPool : m_gpoGlobalSendFileThreadPool.load();
}

DzThreadPool* DZBaseRemoteFile::GetReadFileThreadPool()
{
    return m_pReadFileThreadPool != nullptr ? m_pReadFileThreadPool : m_gpoGlobalReadFileThreadPool.load();
}

long long DZBaseRemoteFile::GetFileSize()
{
    return m_iIOMode == kIOModeWrite ? m_llFilePosition : m_llFileSize;
}

bool DZBaseRemoteFile::OpenFile(const std::string& name, int mode, long long subFileSizeKB)
{
    // A file still open is completed first, before anything of the new one is set: its failure
    // must reach the caller, and the staging choice it saved must be the one put back.
    bool ok = true;
    if (m_iIOMode != 0)
        ok = CloseFile();
    if (ok)
        ClearLastErrorCode();
    SetGoodStatus(true);
    m_iSharedDataMaxSizeKB = m_giSharedDataMaxSizeKB;
    m_bSavedUseMemBuffer = m_bUseMemBuffer;
    m_bSavedCurUseMemBuffer = m_bCurUseMemBuffer;
    // With no file open this only clears what a failed open left behind.
    CloseFile();

    const std::string modeText = GetModeString(mode);
    LogEventMessage(3, "OpenFile() - " + name + ", mode = " + modeText);

    const bool sfile = (mode & kModeSFILE) != 0;
    m_iIOMode = mode & 0xFF;
    m_bCurUseMemBuffer = m_bUseMemBuffer;
    m_bPersistentCache = (mode & kModePersistentCache) != 0;
    m_bStandardStorageTier = (mode & kModeStandardStorageTier) != 0;
    m_bNative = (mode & kModeNative) != 0 && !IsObjectIDBase();
    if (m_iSFILEReadAheadControl != 1)
        m_iSFILEReadAheadControl = (mode & kModeDirect) != 0 ? 2 : 0;
    if (m_iVendorType == 53)
        m_bNative = true;

    m_bNativeFileOnly = IsNativeFileOnly(sfile);

    bool needOneThreadPool = false;
    if (IsWriteOpen(m_iIOMode)) {
        m_llPageMode = sfile ? 1 : 0;
        if (m_giEnablePageMode != 1)
            m_llPageMode = 0;
        if ((sfile && (mode & kModeNonArchiveStorageTier) == 0) || (mode & kModeArchiveStorageTier) != 0)
            m_iRecallOption |= 4;
        if (m_iVendorType == 2 && sfile && m_giEnablePageMode != 2)
            m_llPageMode = 1;
        if ((mode & kModeAppend) != 0)
            m_llPageMode = 2;
        if (m_bNativeFileOnly)
            m_bNative = true;
        if (IsAzureBlobType(m_iVendorType) && (m_llPageMode == 1 || m_llPageMode == 2 || m_bNative)) {
            m_bUpdateHash = false;
            if (m_llPageMode == 1) {
                LogEventMessage(3, "Page mode is on for file " + name);
            } else if (m_llPageMode == 2) {
                LogEventMessage(3, "Append mode is on for file " + name);
                needOneThreadPool = m_bNative;
            }
        }
        if (m_bNative) {
            const DZRFBackendClass backend = BackendClassOfType(m_iVendorType);
            if (backend == DZRFBackendClass::MSOneDrive || backend == DZRFBackendClass::GoogleCloud) {
                needOneThreadPool = true;
            } else if (backend == DZRFBackendClass::WebHDFS) {
                m_bUpdateHash = false;
                needOneThreadPool = true;
            }
        }
        // These stores take the pieces of one object strictly in order: one upload at a time.
        if (needOneThreadPool && m_pSendFileThreadPool == nullptr) {
            m_pSendFileThreadPool = new DzThreadPool;
            m_pSendFileThreadPool->initThreadPool("DZRFSendFile", 300, 0, 1, 0);
        }
    }

    m_bImpersonate = IsWriteOpen(m_iIOMode) ? (mode & kModeCache) != 0 : !m_sCacheFolderInfo.empty();
    if (m_bImpersonate)
        m_pImpersonator = new CMyImpersonator(m_oLoggedOnUser.GetToken(), m_giStandAlone == 1);

    if (ok) {
        if (IsObjectIDBase() && IsWriteOpen(m_iIOMode)) {
            // The store names the object; the name still goes out as the file's description.
            ok = RefuseDotSegmentOrNul("OpenFile", name) && SetCurrentFileName("");
            m_sUNCFileName = ToUNCPath(name);
        } else {
            // A stored object (a piece a copy writes) may have the layout's shape.
            ok = (m_bStoredObjectOpen ? RefuseEmptyLastSegment("OpenFile", name) : RefuseFileName("OpenFile", name)) &&
                 SetCurrentFileName(name);
        }
    }
    {
        std::string folder;
        std::string baseName;
        GetFileName(m_sFileName, folder, baseName);
        m_bIndexFile = baseName == "SFILE_CONTAINER.idx";
    }
    m_iQuickDirectRead = 0;

    // The files this open writes replace the one stored under the name, and only that one; an
    // open of a copy (of its destination, or of a piece it cuts by a range copy) writes under the
    // replacement the copy holds or lends.
    if (ok && (IsWriteOpen(m_iIOMode) || m_iIOMode == kIOModeReadWrite) && !m_sFileName.empty() &&
        !HoldsCopyReplacement())
        BeginReplacement(m_sFileName);

    if (ok) {
        switch (m_iIOMode) {
        case kIOModeRead:
            ok = SetUpReadOpen(name, mode);
            break;
        case kIOModeWrite:
            ok = SetSubFileSize(name, sfile, subFileSizeKB) && RetireReplacedSizeRecord() && CreateSubFileFolder();
            break;
        case kIOModeCreateReadWrite:
            ok = SetSubFileSize(name, sfile, subFileSizeKB);
            if (ok) {
                m_bCurUseMemBuffer = m_bBufferModeForCreateRW && m_bUseMemBuffer;
                if (m_iNumOfCacheBuffers == 1)
                    m_iNumOfCacheBuffers = 2;
                ok = RetireReplacedSizeRecord() && CreateSubFileFolder();
            }
            break;
        case kIOModeDelete:
            if (IsObjectIDBase() && !m_bNative)
                ok = GetFileSize(m_sFileName, m_llFileSize, m_llSubFileSize, m_llSubFileCount);
            break;
        case kIOModeReadWrite:
            if (m_sCacheFolderInfo.empty() ||
                ::access(ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + m_sFileName + ".SIZE").c_str(),
                         F_OK) != 0)
                m_bImpersonate = false;
            ok = ReadOpenFileLayout();
            m_bFileSizeKnown = m_bSizeRecordRead = ok;
            if (m_bNative && m_llFileSize > k64MiB)
                m_bCurUseMemBuffer = false;
            break;
        default:
            break;
        }
    }

    if (ok) {
        m_llOpenFileSize = m_llFileSize;
        m_llOpenSubFileCount = m_llSubFileCount;
        m_bSubFileMode = !m_bNative;
    }

    if (ok && m_bNative && IsWriteOpen(m_iIOMode)) {
        if (IsSwiftClass(m_iVendorType)) {
            // Swift always takes the whole object: the fall-back below.
            SetErrorCode(789, GetLastErrorText());
            ok = false;
        } else {
            ok = InitMulitpartUpload();
        }
        const uint64_t code = GetLastErrorCode();
        if (!ok && (code == 789 || code == 44085)) {
            // The object is staged whole in one local file and sent when the file closes.
            m_bSupportMultiPartUpload = false;
            m_iIOMode = kIOModeCreateReadWrite;
            m_bUseMemBuffer = false;
            m_bCurUseMemBuffer = false;
            m_llSubFileSize = k5TiB;
            m_llSubFileCount = 0;
            m_llFileSize = 0;
            ClearLastError();
            ok = true;
        }
    }

    if (ok && m_bImpersonate)
        LogEventMessage(3, "cache mode is on for file " + name);

    const uint64_t code = GetLastErrorCode();
    const bool failed = !ok && code != 0;
    gCloudFileAccessLog.LogEventMessage(failed ? 1 : 3, m_llJobID,
                                        "OpenFile() - " + ToUNCPath(name) + ", mode = " + modeText +
                                            (failed ? ", error = " + GetLastErrorText() : std::string()));
    if (!ok) {
        m_iIOMode = 0;
        if (!HoldsCopyReplacement())
            EndReplacement();
        delete m_pImpersonator;
        m_pImpersonator = nullptr;
    }
    m_bFileOpen = ok;
    return ok;
}

void DZBaseRemoteFile::BeginReplacement(const std::string& objectName, const std::string& copySource)
{
    m_pReplacement = std::make_shared<DZReplacement>(objectName, copySource);
}

void DZBaseRemoteFile::EndReplacement()
{
    m_pReplacement.reset();
}

bool DZBaseRemoteFile::HoldsCopyReplacement() const
{
    return m_pReplacement && !m_pReplacement->m_sCopySource.empty();
}

bool DZBaseRemoteFile::IsNativeFileOnly(bool sfile)
{
    const int storageClass = std::atoi(GetCurrentStorageClass().c_str());
    return m_giNativeFileOnly != 0 ||
           (m_iVendorType == 3 && (storageClass == 3 || m_giAzureArchiveNativeFileOnly != 0)) ||
           (m_iVendorType == 3 && storageClass > 2 && sfile) ||
           (m_iVendorType == 2 && (storageClass == 8 || storageClass == 16)) ||
           (m_iVendorType == 2 && (storageClass & (8 | 16)) != 0 && sfile) ||
           (m_iVendorType == 23 && storageClass == 8) || (m_iVendorType == 23 && (storageClass & 8) != 0 && sfile);
}

bool DZBaseRemoteFile::SetSubFileSize(const std::string& name, bool sfile, long long subFileSizeKB)
{
    // A size in KiB beyond what 64 bits hold in bytes is as unusable as none.
    if (subFileSizeKB > LLONG_MAX / 1024) {
        SetErrorCode(103, "OpenFile() - the sub file size " + ToString(subFileSizeKB) + " KB is not valid for file " +
                              name);
        LogEventMessage(1, "OpenFile() - Error: " + GetLastErrorText());
        return false;
    }
    if (subFileSizeKB > 0)
        m_llSubFileSize = subFileSizeKB * 1024;
    else
        m_llSubFileSize = m_bNative ? m_llMultipartSize : m_llDefaultSubFileSize;
    if (subFileSizeKB <= 0 && sfile)
        m_llSubFileSize = PageModeSubFileSize();

    if (IsAzureBlobType(m_iVendorType) && m_llPageMode == 0 && m_llSubFileSize > k64MiB) {
        if (m_iIOMode == kIOModeWrite && !m_bNative) {
            m_llSubFileSize = k64MiB;
            LogEventMessage(1, "Override the subfile size to 64 MB for Azure block blobs.");
        } else if (m_iIOMode == kIOModeCreateReadWrite) {
            m_llSubFileSize = k64MiB;
            LogEventMessage(1, "Override the subfile size to 64MB for Azure block blobs.");
        }
    }
    if (m_iIOMode == kIOModeCreateReadWrite && subFileSizeKB <= 0 && m_llSubFileSize < k64MiB)
        m_llSubFileSize = k64MiB;

    if (m_iIOMode == kIOModeWrite && m_bNative && IsAMZS3Class(m_iVendorType) && m_llSubFileSize < k5MiB) {
        m_llSubFileSize = k5MiB;
        LogEventMessage(3, "Override the subfile size to 5 MB for AWS S3.");
    }
    if (m_iIOMode == kIOModeWrite && m_iVendorType == 53) {
        const int64_t wholeMiB = m_llSubFileSize / kMiB;
        int64_t powerMiB = 1;
        while (powerMiB <= wholeMiB / 2)
            powerMiB *= 2;
        m_llSubFileSize = powerMiB * kMiB;
        if (m_llSubFileSize >= k4GiB) {
            m_llSubFileSize = k4GiB;
            LogEventMessage(3, "Override the subfile size to 4 GB for AWS Glacier.");
        }
    }

    // Every piece is this long: 0 or less would divide by zero when the bytes are cut into pieces.
    if (m_llSubFileSize <= 0) {
        SetErrorCode(103, "OpenFile() - the sub file size " + ToString(m_llSubFileSize) + " is not valid for file " +
                              name);
        LogEventMessage(1, "OpenFile() - Error: " + GetLastErrorText());
        return false;
    }
    return true;
}

bool DZBaseRemoteFile::CreateSubFileFolder()
{
    if (m_bNative || IsObjectIDBase())
        return true;
    const std::string folder = m_sFileName + ".FOLDER";
    if (CreateRemoteFolder(folder))
        return true;
    const uint64_t code = GetLastErrorCode();
    const std::string text = GetLastErrorText();
    int status = 0;
    const bool probed = GetRemoteFileStatus(folder, status);
    if (probed && status == 1)
        return true;
    if (!probed || GetLastErrorCode() == 0)
        SetErrorCode(code, text);
    return false;
}

bool DZBaseRemoteFile::SetUpReadOpen(const std::string& name, int mode)
{
    if (m_iRecallOption == 2)
        m_iRecallWaitTimeoutHour = 0;

    if (name.find("SFILE_CONTAINER_") != std::string::npos && m_iSFILEReadAheadControl == 2 && !IsObjectIDBase() &&
        !m_bNative && !m_bNativeFileOnly && m_giQuickDirectRead > 0 && m_sUserReadFolder.empty() &&
        m_sCacheFolderInfo.empty() && !IsLocalFileClass(m_iVendorType)) {
        m_sUNCFileName = ToUNCPath(name);
        m_iQuickDirectRead = 1;
    }

    if ((mode & kModeShare) != 0 || m_iSFILEReadAheadControl == 2) {
        m_iNumOfReadAheadFiles = 0;
        if (!AttachSharedReadObject(name, mode))
            return false;
    }

    bool ok = true;
    if (m_pSharedFile == nullptr && m_iQuickDirectRead == 0) {
        ok = ReadOpenFileLayout();
        m_bFileSizeKnown = m_bSizeRecordRead = ok;
        if (!ok && GetLastErrorCode() == 44317 && m_iRecallOption > 0) {
            const int days = m_iRecallOption >= 3 ? m_iRecallOption : 3;
            long long started = 0;
            long long inProgress = 0;
            long long readable = 0;
            ok = RestoreFile(name, days, 0, started, inProgress, readable);
            if (ok) {
                if (m_iRecallOption == 1) {
                    DZClock::SleepMs(static_cast<int64_t>(m_giRetryWaitTimeInMinute.load()) * 60000);
                    ok = ReadOpenFileLayout();
                    m_bFileSizeKnown = m_bSizeRecordRead = ok;
                } else {
                    SetErrorCode(44318, name + " is on Glacier, recalling it for access later.");
                    ok = false;
                }
            }
        }
    }

    if (ok && m_iNumOfReadAheadThreads > 0 && m_iNumOfReadAheadFiles >= 0 && m_iSFILEReadAheadControl != 2) {
        m_iCurReadAheadFiles = (m_iSFILEReadAheadControl == 1 && name.find("SFILE_CONTAINER_") != std::string::npos)
                                   ? 0
                                   : m_iNumOfReadAheadFiles;
        if (m_pReadFileThreadPool != nullptr && m_pReadFileThreadPool->getMaxCount() != m_iNumOfReadAheadThreads)
            m_pReadFileThreadPool->setMaxCount(m_iNumOfReadAheadThreads);
        m_bReadAheadEnabled = true;
        if (m_bNative && m_llPartSize <= 0)
            m_llPartSize = m_llMultipartSize;
    }

    if (m_bPersistentCache && m_bNative && m_llFileSize > k96MiB)
        m_bCurUseMemBuffer = false;
    return ok;
}

bool DZBaseRemoteFile::SetFilePosition(long long position)
{
    if (position == m_llFilePosition)
        return true;
    if (m_iIOMode == kIOModeRead || m_iIOMode == kIOModeReadWrite || m_iIOMode == kIOModeCreateReadWrite) {
        if (position < 0 || (m_iQuickDirectRead <= 0 && position > m_llFileSize)) {
            SetErrorCode(103, "SetFilePosition() failed for file " + m_sFileName + ", size = " +
                                  ToString(m_llFileSize) + ", position = " + ToString(position));
            LogEventMessage(-1, GetLastErrorText());
            return false;
        }
        m_llFilePosition = position;
        return true;
    }
    SetErrorCode(103, "SetFilePosition() failed for file " + m_sFileName + ", API is for read/modify mode only.");
    LogEventMessage(-1, GetLastErrorText());
    return false;
}

bool DZBaseRemoteFile::SetRetentionTime(long long retentionTime)
{
    if (IsWriteOpen(m_iIOMode)) {
        if (IsRetentionSupported())
            m_llRetentionTime = retentionTime;
        return true;
    }
    SetErrorCode(103, "SetRetentionTime() failed - API is for write mode only.");
    LogEventMessage(-1, GetLastErrorText());
    return false;
}
