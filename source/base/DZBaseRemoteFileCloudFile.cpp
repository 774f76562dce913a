// Cloud files: single objects addressed with their own root folder at the head of the path,
// opened for reading or created for writing whole (as a multipart upload or one request), and
// the listing of the account's root folders.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "base/DZBaseRemoteFileAccessLog.h"
#include "base/DZBaseRemoteFileEngine.h"

#include <cstdint>

namespace {

// S3 limits: at the smallest part size, 10000 parts hold 52428800000 bytes, so a larger object
// needs larger parts.
constexpr int64_t kS3MinPartSize = 5242880;
constexpr uint64_t kS3MaxParts = 10000;
// One byte below kS3MaxPartSize, so doubling stops once a part reaches that size. It is also the
// largest Swift object sent in one request when no segment size is set.
constexpr int64_t kS3PartDoublingLimit = 5368709119LL;
constexpr int64_t kS3MaxPartSize = 5368709120LL;
constexpr int64_t kS3MemoryPartLimit = 268435456;
constexpr int64_t kAzureBlockStep = 104857600;
constexpr uint64_t kAzureMaxBlocks = 50000;
constexpr int64_t kOneDriveChunkStep = 327680;
constexpr int64_t kOneDriveMaxChunk = 62914560;
constexpr int64_t kAzurePageAndShareSize = 4194304;
// A single request whose size is unknown or too large to stage in memory.
constexpr int64_t kSingleRequestSize = 5497558138880LL;

bool IsAzureClass(int cloudType)
{
    const DZRFBackendClass backend = BackendClassOfType(cloudType);
    return backend == DZRFBackendClass::MSAzure || backend == DZRFBackendClass::MSAzureStorage;
}

int64_t RoundUp(int64_t size, int64_t step)
{
    // Integer division rounds up to the next multiple and leaves an exact multiple alone:
    // 104857601 with a step of 104857600 gives 209715200.
    return (size + step - 1) / step * step;
}

}  // namespace

bool DZBaseRemoteFile::OpenCloudFile(const std::string& path)
{
    return OpenCloudFile(path, -1);
}

bool DZBaseRemoteFile::OpenCloudFile(const std::string& path, long long size)
{
    const bool savedCloudMode = m_bRootFolderInFileName;
    // The file still open is ended first, with the status its writes left: a failed write fails
    // this open with its error instead of passing for complete. It is ended before the staging
    // choice is saved too: its close puts back the choice it saved, the one this file's close
    // must put back.
    bool result = CloseFile();
    // Switched only after CloseFile, so the earlier file is ended in the mode the caller had.
    // There is no early return below, so the saved mode is always put back.
    m_bRootFolderInFileName = true;
    if (result)
        ClearLastErrorCode();
    SetGoodStatus(true);
    m_bSavedUseMemBuffer = m_bUseMemBuffer;
    m_bSavedCurUseMemBuffer = m_bCurUseMemBuffer;
    m_bCurUseMemBuffer = m_bUseMemBuffer;

    LogEventMessage(3, "OpenCloudFile() - " + path);

    m_bNative = true;
    m_iIOMode = kIOModeRead;
    // A failed close skips the name mapping and everything that depends on it, leaving the close's
    // error as this open's error.
    result = result && SetCurrentFileName(path);
    if (result) {
        // Zero counts as unknown, just like -1, and the size is looked up. A positive size is
        // taken as given: this branch sends no request and fetches no extra info.
        if (size <= 0) {
            result = GetFileSize(m_sFileName, m_llFileSize, m_llSubFileSize, m_llSubFileCount);
            if (result)
                GetRemoteFileExtraInfo(m_sFileName, m_oFileExtraInfo);
        } else {
            m_llFileSize = size;
            m_llSubFileSize = size;
            m_llSubFileCount = 0;
        }
        m_bFileSizeKnown = true;
        m_bSizeRecordRead = true;

        // Zero read-ahead files still enables read-ahead, with a count of 0; 4 files give 12. An
        // existing pool is resized to the thread setting, but none is created here.
        if (m_iNumOfReadAheadThreads > 0 && m_iNumOfReadAheadFiles >= 0) {
            if (m_llPartSize <= 0)
                m_llPartSize = m_llMultipartSize;
            m_iCurReadAheadFiles = 3 * m_iNumOfReadAheadFiles;
            if (m_pReadFileThreadPool != nullptr && m_pReadFileThreadPool->getMaxCount() != m_iNumOfReadAheadThreads)
                m_pReadFileThreadPool->setMaxCount(m_iNumOfReadAheadThreads);
            m_bReadAheadEnabled = true;
        }
    }

    if (result) {
        m_llOpenFileSize = m_llFileSize;
        m_llOpenSubFileCount = m_llSubFileCount;
        m_bFileOpen = true;
    } else {
        // Mode 0 is what makes GetFileInfo refuse after a failed open.
        m_iIOMode = 0;
    }
    m_bRootFolderInFileName = savedCloudMode;

    // The value is 1 only for a failure that left an error code; success and a failure without a
    // code both pass 3.
    LogFileAccess(*this, !result && GetLastErrorCode() != 0 ? 1 : 3, "OpenCloudFile", path, result);
    if (!result)
        LogEventMessage(1, GetLastErrorText());
    return result;
}

// Answers from the info kept on this object, without a request. Mode 0 and kIOModeCreateReadWrite,
// the mode of an object collected for one request, are refused with code 103, and info is left
// untouched.
bool DZBaseRemoteFile::GetFileInfo(DZRFInfo& info)
{
    if (m_iIOMode == 0 || m_iIOMode == kIOModeCreateReadWrite) {
        SetErrorCode(103, "GetFileInfo() is for read mode only - file " + m_sFileName);
        LogEventMessage(-1, GetLastErrorText());
        return false;
    }
    info = m_oFileExtraInfo;
    return true;
}

// Maps the name, fits the part size to the backend's limits and then tries a multipart upload.
// Code 789 on the way is no final failure: it selects the single request set up near the end. Any
// other failure resets the mode and the stored info.
bool DZBaseRemoteFile::CreateCloudFile(const std::string& path, const DZRFInfo& info)
{
    const bool savedCloudMode = m_bRootFolderInFileName;
    const DZRFBackendClass backend = BackendClassOfType(m_iVendorType);
    const bool swift = backend == DZRFBackendClass::RSCloudFiles;
    // As in OpenCloudFile: the file still open is ended first, with its own status, and before
    // the staging choice is saved.
    bool result = CloseFile();
    m_bRootFolderInFileName = true;
    if (result)
        ClearLastErrorCode();
    SetGoodStatus(true);
    m_bSavedUseMemBuffer = m_bUseMemBuffer;
    m_bSavedCurUseMemBuffer = m_bCurUseMemBuffer;

    if (m_giEnableUploadVerification != 2)
        m_iEnableUploadVerification = 0;
    m_bCurUseMemBuffer = m_bUseMemBuffer;

    LogEventMessage(3, "CreateCloudFile() - " + path);

    m_bNative = true;
    m_iIOMode = kIOModeWrite;
    m_llPageMode = 0;
    if (IsAzureBlobType(m_iVendorType)) {
        // Both sides are lowered, so the case of the value does not matter. A missing or different
        // value leaves page mode 0.
        const auto blobType = info.m_PropertyMap.find("blob-type");
        if (blobType != info.m_PropertyMap.end()) {
            const std::string value = ToLower(blobType->second);
            if (value == ToLower("PageBlob"))
                m_llPageMode = 1;
            else if (value == ToLower("AppendBlob"))
                m_llPageMode = 2;
        }
        m_bUpdateHash = false;
    }

    // Kept apart from result because the 789 fallback below needs a mapped name; a 789 left by a
    // failed close or mapping must not start an upload.
    const bool mapped = result && SetCurrentFileName(path);
    result = mapped;
    // Sizes compare as unsigned: an unknown (negative) size counts as the largest.
    const uint64_t objectSize = static_cast<uint64_t>(info.m_llSize);
    if (result) {
        int64_t partSize;
        if (swift && m_llSegmentSize != 0)
            partSize = m_llSegmentSize;
        else
            partSize = m_llPartSize > 0 ? m_llPartSize : m_llMultipartSize;

        if (IsAMZS3Class(m_iVendorType)) {
            if (partSize < kS3MinPartSize) {
                partSize = kS3MinPartSize;
                LogEventMessage(3, "Override the subfile size to 5 MB for AWS S3.");
            }
            // Example: 107374182400 bytes with 5 MB parts exceed 10000 parts, 10 MB parts still
            // hold only 104857600000, and 20 MB parts end the loop. An unknown size never meets
            // the break, so its parts grow to the cap.
            if (objectSize > static_cast<uint64_t>(partSize) * kS3MaxParts) {
                while (partSize <= kS3PartDoublingLimit) {
                    partSize *= 2;
                    if (objectSize < static_cast<uint64_t>(partSize) * kS3MaxParts)
                        break;
                }
            }
            // The last doubling can overshoot: 3 GB becomes 6 GB and is cut back to 5 GB.
            if (partSize > kS3MaxPartSize)
                partSize = kS3MaxPartSize;
            if (partSize > kS3MemoryPartLimit) {
                m_bUseMemBuffer = false;
                m_bCurUseMemBuffer = false;
            }
        } else if (IsAzureClass(m_iVendorType)) {
            // Parts above 100 MB become multiples of it. Smaller ones stay unless 50000 blocks
            // cannot hold the object: with 4194304 bytes the limit is 209715200000.
            if (partSize > kAzureBlockStep)
                partSize = RoundUp(partSize, kAzureBlockStep);
            else if (objectSize > static_cast<uint64_t>(partSize) * kAzureMaxBlocks)
                partSize = kAzureBlockStep;
        } else if (backend == DZRFBackendClass::MSOneDrive) {
            // Chunks must be multiples of 327680 bytes: 1000000 becomes 1310720. The cap is itself
            // such a multiple (192 steps), so cutting to it keeps the rule.
            if (partSize > kOneDriveChunkStep) {
                partSize = RoundUp(partSize, kOneDriveChunkStep);
                if (partSize > kOneDriveMaxChunk)
                    partSize = kOneDriveMaxChunk;
            } else {
                partSize = kOneDriveChunkStep;
            }
        }
        m_llSubFileSize = partSize;

        m_llFileSize = info.m_llSize;
        m_llOpenFileSize = m_llFileSize;
        m_llOpenSubFileCount = m_llSubFileCount;
        m_oFileExtraInfo = info;
        SetMetaDataMap(m_oFileExtraInfo.m_MetaDataMap);

        // Creates the pool only if there is none, limited to one thread, so sends through it run
        // one at a time. An append blob, for one, takes blocks in the order they arrive.
        auto ensureOneThreadPool = [this]() {
            if (m_pSendFileThreadPool == nullptr) {
                m_pSendFileThreadPool = new DzThreadPool;
                m_pSendFileThreadPool->initThreadPool("DZRFSendFile", 300, 0, 1, 0);
            }
        };
        if (IsAzureBlobType(m_iVendorType) && (m_llPageMode == 1 || m_llPageMode == 2)) {
            m_bUpdateHash = false;
            if (m_llPageMode == 2)
                ensureOneThreadPool();
        }
        if (backend == DZRFBackendClass::MSOneDrive || backend == DZRFBackendClass::GoogleCloud)
            ensureOneThreadPool();
        if (backend == DZRFBackendClass::WebHDFS) {
            m_bUpdateHash = false;
            ensureOneThreadPool();
        }

        const uint64_t fileSize = static_cast<uint64_t>(m_llFileSize);
        const uint64_t segmentSize = static_cast<uint64_t>(m_llSegmentSize);
        // An unknown size never qualifies. With no segment size, 0 or 1000 bytes go in one
        // request; 6 GB with 1 GB segments does not.
        const bool swiftSingleRequest =
            swift && (m_llFileSize > 0 || (m_llFileSize == 0 && m_llSegmentSize == 0)) &&
            (segmentSize >= fileSize ||
             (m_llSegmentSize == 0 && fileSize <= static_cast<uint64_t>(kS3PartDoublingLimit)));
        if (swiftSingleRequest) {
            // Only a signal for the fallback below, which clears it again; the error text is kept
            // as it was.
            SetErrorCode(789, GetLastErrorText());
            result = false;
        } else {
            // Replaces the part size computed above, and must come before the comparison below,
            // which decides by the final size whether the object fits in one part.
            if (m_iVendorType == 35 || (IsAzureClass(m_iVendorType) && m_llPageMode != 0))
                m_llSubFileSize = kAzurePageAndShareSize;
            if (info.m_llSize != 0 && objectSize <= static_cast<uint64_t>(m_llSubFileSize)) {
                SetErrorCode(789, GetLastErrorText());
                result = false;
            } else {
                // A backend that answers 789 here also gets the single request; other codes fail
                // the create.
                result = InitMulitpartUpload();
            }
        }
    }

    const uint64_t memoryLimit = static_cast<uint64_t>(m_llMultipartSize);
    if (mapped && !result && GetLastErrorCode() == 789) {
        // The object is collected whole and sent in one request when the file closes.
        m_bSupportMultiPartUpload = false;
        // The mode changes too, so GetFileInfo refuses while the object is being collected.
        m_iIOMode = kIOModeCreateReadWrite;
        m_llSubFileSize = info.m_llSize;
        // An unknown size compares as the largest, so it takes this path along with 0 and sizes
        // over the memory limit: a sub file size no smaller object outgrows, staged outside
        // memory.
        if (info.m_llSize == 0 || objectSize > memoryLimit) {
            m_llSubFileSize = kSingleRequestSize;
            m_bUseMemBuffer = false;
            m_bCurUseMemBuffer = false;
        }
        m_llSubFileCount = 0;
        m_llFileSize = 0;
        ClearLastError();
        result = true;
    } else if (mapped && result && swift && static_cast<uint64_t>(m_llSubFileSize) > memoryLimit) {
        // Swift segments above the multipart size are not staged in memory either.
        m_bUseMemBuffer = false;
        m_bCurUseMemBuffer = false;
    }

    if (!result) {
        m_iIOMode = 0;
        m_oFileExtraInfo.Reset();
        SetMetaDataMap(m_oFileExtraInfo.m_MetaDataMap);
    }
    m_bFileOpen = result;
    m_bRootFolderInFileName = savedCloudMode;

    LogFileAccess(*this, !result && GetLastErrorCode() != 0 ? 1 : 3, "CreateCloudFile", path, result);
    if (!result)
        LogEventMessage(1, GetLastErrorText());
    return result;
}

bool DZBaseRemoteFile::GetRootFolderList(std::vector<std::string>& names)
{
    // The listing runs in cloud-file mode, which the open file's requests would see.
    if (!RefuseWhileFileOpen("GetRootFolderList"))
        return false;
    ClearLastErrorCode();
    SetGoodStatus(true);
    // The mode, the root folder and the listing flag are put back before the result is looked at,
    // so a failed listing leaves no trace in later calls. The infos are dropped; only names reach
    // the caller.
    const bool savedCloudMode = m_bRootFolderInFileName;
    const std::string savedRootFolder = m_sRootFolder;
    m_bRootFolderInFileName = true;
    m_bListRootFolders = true;
    std::vector<DZRFInfo> infos;
    const bool result = GetFileList("", infos, names, false, 0);
    m_bRootFolderInFileName = savedCloudMode;
    m_sRootFolder = savedRootFolder;
    m_bListRootFolders = false;
    if (!result)
        LogEventMessage(1, GetLastErrorText());
    return result;
}
