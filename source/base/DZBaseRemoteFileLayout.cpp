// The stored layout of a logical file: sub-objects under "<name>.FOLDER/<index>" and a size
// record under "<name>.SIZE", or one native object, or (object-ID stores) objects with generated
// ids listed in the size record. The names and the record are a stored format that every object,
// process and release reads: they must stay byte for byte as they are.
//
// Size record: 64 bytes, the text "%lld %lld %lld %lld" (sub-object size, count, file size,
// page/append mode) followed by NUL bytes; on object-ID stores one 256-byte slot per sub-object
// follows, each holding that sub-object's id padded with NUL bytes.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/DZMyFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFLocalFile.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace {

// An id may fill its slot to the last byte, leaving no NUL after it, so code that reads a slot
// must bound the length by this size.
constexpr size_t kRecordIdSlotSize = 256;
// Code of a removal that failed without a code of its own.
constexpr uint64_t kPiecesLeftCode = 103;
// More ids than this would make a record (and the read of it) larger than 2 GiB.
constexpr int64_t kMaxRecordIds = (INT32_MAX - static_cast<int64_t>(kRecordHeaderSize)) / kRecordIdSlotSize;

// Four signed 64-bit numbers take at most 80 characters and three spaces, so 128 bytes hold the
// text untruncated. Whether it fits the 64-byte header is for SetFileSize to check.
std::string RecordHeaderText(int64_t subFileSize, int64_t count, int64_t fileSize, int64_t pageMode)
{
    char text[128];
    std::snprintf(text, sizeof(text), "%lld %lld %lld %lld", static_cast<long long>(subFileSize),
                  static_cast<long long>(count), static_cast<long long>(fileSize), static_cast<long long>(pageMode));
    return text;
}

// Reads up to four numbers of a record header; a field not present keeps its value.
void ParseRecordHeader(const char* header, int64_t& subFileSize, int64_t& count, int64_t& fileSize, int64_t& pageMode)
{
    // The extra zero byte ends the text even when the 64 header bytes hold no NUL, so sscanf
    // cannot run past them.
    char text[kRecordHeaderSize + 1] = {};
    std::memcpy(text, header, kRecordHeaderSize);
    // Seeding the array with the caller's values is what lets a short header leave the later
    // fields as they were.
    long long values[4] = {subFileSize, count, fileSize, pageMode};
    const int read = std::sscanf(text, "%lld %lld %lld %lld", &values[0], &values[1], &values[2], &values[3]);
    subFileSize = values[0];
    count = values[1];
    fileSize = values[2];
    pageMode = values[3];
    // A stored sub-object size of zero stands for the default. When no number could be parsed the
    // caller's value stays, so GetFileSize can still see a zero and start a rebuild.
    if (read >= 1 && subFileSize == 0)
        subFileSize = kDefaultRecordSubFileSize;
}

// The open file's page/append mode is the record's fourth field.
void ParseRecordHeader(const char* header, int64_t& subFileSize, int64_t& count, int64_t& fileSize,
                       std::atomic<int64_t>& pageMode)
{
    // The plain overload needs ordinary references, so the mode goes through a local. The load and
    // the store are two separate atomic operations, not one update.
    int64_t mode = pageMode;
    ParseRecordHeader(header, subFileSize, count, fileSize, mode);
    pageMode = mode;
}

// count × size < fileSize, without overflow.
bool CoversLess(int64_t count, int64_t subFileSize, int64_t fileSize)
{
    // The product of two 64-bit values can exceed 64 bits, hence the 128-bit type. Three
    // sub-objects of 100 bytes cover less than 301 bytes (300 < 301, true), but not less than 300.
    return static_cast<__int128>(count) * subFileSize < static_cast<__int128>(fileSize);
}

}  // namespace

// Maps a sub-object index to the name the store knows it by: the generated id on object-ID stores,
// the file's own name for a native object, otherwise the numbered piece in its folder.
std::string DZBaseRemoteFile::GetRemoteSubFileName(int index)
{
    if (IsObjectIDBase() && !m_bNative) {
        DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
        // Indexing the map inserts an empty id for an unknown index, so even this lookup can
        // change the map and needs the lock.
        return m_SubFileTagMap[index];
    }
    if (m_bNative)
        return m_sFileName;
    // A sub-object size equal to the file size with a count of zero is how GetFileSize reports a
    // whole object, for example 500, 500, 0. Such a file is read under its own name even if
    // m_bNative is not set.
    if (m_iIOMode == kIOModeRead && m_llSubFileSize > 0 && m_llSubFileSize == m_llFileSize && m_llSubFileCount == 0)
        return m_sFileName;
    if (index < 0) {
        LogEventMessage(1, "GetRemoteSubFileName() - wrong index for file " + m_sFileName);
        return "";
    }
    return m_sFileName + ".FOLDER/" + ToString(index);
}

// Checks the numbers, stages the record in memory or in a local file, fills in the id slots on
// object-ID stores, and uploads the result. The numbers are checked before anything is staged, so
// a layout that does not add up leaves the stored record alone.
bool DZBaseRemoteFile::SetFileSize(const std::string& name, int64_t fileSize, int64_t subFileSize, int64_t count)
{
    auto fail = [this](uint64_t code, const std::string& text) {
        SetErrorCode(code, text);
        LogEventMessage(1, "SetFileSize() - Error: " + text);
        return false;
    };
    const bool objectIds = IsObjectIDBase();
    // The bound is 8388607 ids, and it is checked before the record buffer is sized from the
    // count.
    if (objectIds && (count < 0 || count > kMaxRecordIds))
        return fail(44114, "the sub file count " + ToString(count) + " is not valid for file " + m_sFileName);
    // Without a retention time every sub-object must have an entry in the map, so the two counts
    // have to agree. With one, gaps are accepted and this comparison is left out.
    if (objectIds && m_llRetentionTime == 0) {
        size_t entries;
        {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            entries = m_SubFileTagMap.size();
        }
        if (static_cast<int64_t>(entries) != count)
            return fail(44114, "the sub file count " + ToString(count) + " is different from the sub file map size " +
                                   ToString(static_cast<long long>(entries)) + " for file " + m_sFileName);
    }
    // A count of zero is exempt because it describes a whole object, where the file has no
    // numbered pieces to cover its bytes.
    if (fileSize != 0 && count != 0 && CoversLess(count, subFileSize, fileSize))
        return fail(44114, "the sub file size " + ToString(subFileSize) + "times the sub file count " +
                               ToString(count) + " is less than the file size " + ToString(fileSize) +
                               " for file " + m_sFileName);

    const std::string header =
        RecordHeaderText(subFileSize == 0 ? kDefaultRecordSubFileSize : subFileSize, count, fileSize, m_llPageMode);
    // The text must stay below 64 bytes so that at least one NUL follows it. ReadSizeRecordHeader
    // puts the same limit on the metadata copy.
    if (header.size() >= kRecordHeaderSize)
        return fail(44114, "the size record " + header + " does not fit its 64 bytes for file " + m_sFileName);

    // Staged in a local file unless data are staged in memory.
    const bool cacheCopy = !m_sCacheFolderInfo.empty() && m_bImpersonate;
    DZMyFile localFile;
    std::string localPath;
    // With a memory buffer localPath stays empty, and that emptiness later selects sending from
    // memory, skips the file writes and skips the removal.
    if (!m_bUseMemBuffer) {
        int error;
        if (cacheCopy) {
            localPath = ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + m_sFileName + ".SIZE");
            error = localFile.open(localPath.c_str(), DZ_OPEN_WRITE | DZ_OPEN_CREATE | DZ_OPEN_TRUNCATE, 0, 0);
        } else {
            error = CreateWorkFile(localFile);
            localPath = localFile.getName();
        }
        if (error != 0)
            return fail(44112, "failed to create the temp for file " + m_sFileName + ", error - " +
                                   ToString(localFile.getLastError()));
    }
    // A record staged in the cache folder is meant to stay there as the cached copy, so it is kept
    // whatever m_bDeleteLocFile says.
    const bool removeLocal = !localPath.empty() && m_bDeleteLocFile && !cacheCopy;

    bool result = true;
    // Zero filling supplies the NUL padding of the header and of every slot, so the copies below
    // write just the text and the ids.
    std::vector<char> record(kRecordHeaderSize + (objectIds ? kRecordIdSlotSize * static_cast<size_t>(count) : 0), 0);
    std::memcpy(record.data(), header.data(), header.size());
    if (m_pHash != nullptr) {
        (void)m_pHash->finish();
        // The digest takes the full 64 bytes, padding included, because those are the bytes that
        // are stored.
        m_pHash->update(record.data(), kRecordHeaderSize);
    }
    if (objectIds) {
        for (int64_t i = 0; i < count && result; ++i) {
            std::string id;
            {
                // The lock is held for one lookup at a time and the id is copied out, so the map
                // is not blocked while the record is filled and hashed.
                DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
                const auto it = m_SubFileTagMap.find(static_cast<int>(i));
                if (it != m_SubFileTagMap.end())
                    id = it->second;
            }
            if (id.empty()) {
                // With a retention time the pieces that were stored stay listed; a gap stays zero.
                if (m_llRetentionTime == 0)
                    result = fail(44114, "failed to get the sub file UUID for file " + m_sFileName);
                continue;
            }
            if (id.size() > kRecordIdSlotSize) {
                result = fail(44114, "the sub file UUID " + id + " does not fit its 256 bytes for file " + m_sFileName);
                continue;
            }
            // Slots follow the header in index order: the id of sub-object 2 starts at 64 + 2 ×
            // 256 = byte 576. GetFileSize relies on this position to give an id its index back.
            char* slot = record.data() + kRecordHeaderSize + kRecordIdSlotSize * static_cast<size_t>(i);
            std::memcpy(slot, id.data(), id.size());
            if (m_pHash != nullptr)
                m_pHash->update(slot, kRecordIdSlotSize);
        }
    }
    if (!localPath.empty()) {
        if (result) {
            size_t written = 0;
            if (localFile.write(record.data(), record.size(), &written) != 0 || written != record.size())
                result = fail(44112, "failed to write the temp file for file " + m_sFileName);
        }
        // The file is closed after an earlier failure too, but a close error is reported only if
        // nothing failed before it, so the first error is the one that stays.
        if (localFile.close() != 0 && result)
            result = fail(44112, "failed to write the temp file for file " + m_sFileName);
    }
    std::string contentHash;
    if (m_pHash != nullptr) {
        const DzcBucket digest = m_pHash->finish();
        contentHash = Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
    }

    if (result) {
        // On object-ID stores the name passed in plays no part here: the record is sent under the
        // UNC name, and the store's id identifies it from then on.
        const std::string remoteName = (objectIds ? m_sUNCFileName : name) + ".SIZE";
        const int64_t pageMode = m_llPageMode;
        // The record object itself is never a page object.
        if (m_llPageMode == 1)
            m_llPageMode = 0;
        // The header also travels as metadata, so that ReadSizeRecordHeader can get the numbers
        // from an information request without reading the object.
        if (!objectIds)
            m_MetaDataMap["dzsizeinfo"] = header;
        std::string scratch;
        // On object-ID stores m_sFileName itself is handed over as the id output, since
        // GetFileSize and DeleteSubFile address the record by the file's name. Elsewhere the id
        // goes to a scratch string and the name stays.
        std::string& idOut = objectIds ? m_sFileName : scratch;
        result = SendSingleFile(localPath.empty() ? record.data() : nullptr, localPath, 0, record.size(), remoteName,
                                contentHash, m_llRetentionTime, idOut);
        // The entry is taken out again whether or not the upload worked, so that it does not go
        // along with the next object sent.
        if (!objectIds)
            m_MetaDataMap.erase("dzsizeinfo");
        // The open file's own mode must come back on success and failure alike, because it was
        // changed just for this upload.
        m_llPageMode = pageMode;
        if (!result) {
            SetGoodStatus(true);
            LogEventMessage(1, "SetFileSize() - Error: Failed to set the size for the file " +
                                   (objectIds ? m_sFileName : remoteName));
        }
    }
    // The local record is removed also when a failure stopped the upload.
    if (removeLocal)
        RemoveLocalFile(localPath, m_llJobID);
    return result;
}

// Stores record bytes the caller already holds under the object's name, without building or
// checking them. It sends them from memory and leaves the open file's fields for size and count
// untouched.
bool DZBaseRemoteFile::PutBackSizeRecord(const std::string& objectName, const std::string& record)
{
    std::string contentHash;
    if (m_pHash != nullptr) {
        try {
            (void)m_pHash->finish();
            m_pHash->update(record.data(), record.size());
            const DzcBucket digest = m_pHash->finish();
            contentHash = Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
        } catch (const std::exception&) {
            // A failing hash does not stop the record from being put back; it is then sent with an
            // empty content hash.
            contentHash.clear();
        }
    }
    // As SetFileSize stores a record: its header also as the metadata an information request reads.
    m_MetaDataMap["dzsizeinfo"] = record.substr(0, record.find('\0'));
    std::string name = objectName + ".SIZE";
    std::string tag;
    // Clearing the code first means that a code found after a failed send comes from this send.
    ClearLastErrorCode();
    const bool sent = SendRemoteFile(record.data(), "", 0, record.size(), name, contentHash, 0, tag);
    m_MetaDataMap.erase("dzsizeinfo");
    return sent;
}

// Looks for the name in a local folder through a temporary local-disk object, which is deleted on
// return. This object's own connection and error state are not used for the look.
bool DZBaseRemoteFile::FindLocalCopy(const std::string& folder, const std::string& name, DZRFInfo& info)
{
    std::unique_ptr<DZBaseRemoteFile> local(
        GetRemoteFileInstance(kLocalDiskType, m_sAccountName, m_sAccountPassword, m_sRootFolder, m_llJobID, -1));
    auto* disk = dynamic_cast<DZRFLocalFile*>(local.get());
    // The factory may return null, or an object of another class when a constructor override is
    // installed. Both count as no local copy.
    if (disk == nullptr)
        return false;
    disk->SetFileLocation(folder);
    return disk->GetRemoteFileInfo(name, info);
}

// Gets the 64 header bytes from the record's metadata if it can, otherwise from the record itself.
// The caller must pass a zeroed buffer of 64 bytes, because the metadata copy writes just its own
// length and relies on the zeros after it.
bool DZBaseRemoteFile::ReadSizeRecordHeader(const std::string& name, DZRFInfo& info, char* header,
                                            bool& recordAbsent)
{
    bool result = true;
    bool headerFromMetadata = false;
    recordAbsent = false;
    if (m_giSkipHeadSIZEFile == 0 && m_iVendorType != 12) {
        result = GetRemoteFileInfo(name + ".SIZE", info);
        if (!result && IsItemNotFound(GetLastErrorCode())) {
            // Absence is reported apart from other failures, since callers may go on to look for a
            // native object or treat the file as new, which a mere read error must not allow.
            recordAbsent = true;
        } else if (result) {
            const auto it = info.m_MetaDataMap.find("dzsizeinfo");
            if (it != info.m_MetaDataMap.end() && !it->second.empty() && it->second.size() < kRecordHeaderSize) {
                std::memcpy(header, it->second.data(), it->second.size());
                headerFromMetadata = true;
            } else if (++m_giHEADInfoErrorCounter > 5) {
                // This store does not return the record's metadata: stop asking for it.
                m_giSkipHeadSIZEFile = 1;
                // Missing, empty or overlong metadata counts as a miss. The sixth counted miss
                // sets the skip flag, and later calls read the record directly; the counter starts
                // again from zero.
                m_giHEADInfoErrorCounter = 0;
            }
        }
    }
    // The record is also read when the information request failed for a reason other than absence,
    // and the outcome of that read then replaces the failure.
    if (!recordAbsent && !headerFromMetadata) {
        long long bytesRead = 0;
        result = ReadSingleFile(name + ".SIZE", 0, header, static_cast<long long>(kRecordHeaderSize), bytesRead);
    }
    return result;
}

// Finds the layout by one of three paths: a native object (local copies first), an id-listing
// record, or a size record with fallbacks to local copies, a native object and a rebuild. The
// paths meet in the final checks. It may also set m_bNative, the page mode and the id map of this
// object.
bool DZBaseRemoteFile::GetFileSize(const std::string& name, int64_t& fileSize, int64_t& subFileSize, int64_t& count)
{
    bool result = true;
    char header[kRecordHeaderSize] = {};
    fileSize = 0;
    subFileSize = 0;
    count = 0;
    // A whole object is reported with its size as both file size and sub-object size and a count
    // of zero, the form GetRemoteSubFileName recognizes.
    auto wholeObject = [&](int64_t size) {
        fileSize = size;
        subFileSize = size;
        count = 0;
    };
    auto logError = [this] { LogEventMessage(1, "GetFileSize() - Error: " + GetLastErrorText()); };

    bool checkable = false;
    bool recordAbsent = false;
    bool goToFinalChecks = false;

    if (m_bNative || m_bNativeFileOnly) {
        // The user's read folder is searched before the cache folder, and a copy in either one
        // settles the size without a request to the store.
        for (const std::string* folder : {&m_sUserReadFolder, &m_sCacheFolderInfo}) {
            if (!folder->empty() && FindLocalCopy(*folder, name, m_oFileExtraInfo)) {
                wholeObject(m_oFileExtraInfo.m_llSize);
                return true;
            }
        }
        result = GetRemoteFileInfo(name, m_oFileExtraInfo);
        if (result) {
            wholeObject(m_oFileExtraInfo.m_llSize);
            m_bNative = true;
        }
        // A file opened as native ends here even when the lookup failed. If just m_bNativeFileOnly
        // was set and nothing was found, the size record is tried next.
        goToFinalChecks = m_bNative;
    } else if (IsObjectIDBase()) {
        long long bytesRead = 0;
        result = ReadSingleFile(name, 0, header, static_cast<long long>(kRecordHeaderSize), bytesRead);
        if (result && header[0] != '\0')
            ParseRecordHeader(header, subFileSize, count, fileSize, m_llPageMode);
        // The count comes from stored bytes and decides the size of the buffer below, so it is
        // bounded before the allocation.
        if (count > kMaxRecordIds) {
            SetErrorCode(44114, "the sub file count " + ToString(count) + " is not valid for " + name);
            logError();
            return false;
        }
        if (count > 0) {
            std::vector<char> slots(kRecordIdSlotSize * static_cast<size_t>(count));
            result = ReadSingleFile(name, static_cast<long long>(kRecordHeaderSize), slots.data(),
                                    static_cast<long long>(slots.size()), bytesRead);
            if (result) {
                DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
                for (int64_t i = 0; i < count; ++i) {
                    const char* slot = slots.data() + kRecordIdSlotSize * static_cast<size_t>(i);
                    // strnlen stops at the padding, or after 256 bytes for an id that fills its
                    // slot. An all-zero slot, a gap left under a retention time, becomes an empty
                    // id.
                    m_SubFileTagMap[static_cast<int>(i)] = std::string(slot, strnlen(slot, kRecordIdSlotSize));
                }
            }
        }
        goToFinalChecks = true;
    }

    if (!goToFinalChecks) {
        result = ReadSizeRecordHeader(name, m_oFileExtraInfo, header, recordAbsent);

        // With reconstruction enabled, a whole local copy is preferred to rebuilding the record
        // from the listed pieces.
        if (m_bReconstruct && !result) {
            for (const std::string* folder : {&m_sUserReadFolder, &m_sCacheFolderInfo}) {
                if (!result && !folder->empty() && FindLocalCopy(*folder, name, m_oFileExtraInfo)) {
                    wholeObject(m_oFileExtraInfo.m_llSize);
                    // An empty local copy would leave the sub-object size at zero and trigger the
                    // rebuild below, so the multipart size takes its place.
                    if (subFileSize == 0)
                        subFileSize = m_llMultipartSize;
                    m_bNative = true;
                    result = true;
                }
            }
        }

        if (result) {
            // checkable marks the outcomes after which a rebuild makes sense: a record that was
            // obtained but may hold no numbers, or neither a record nor a native object. Other
            // read errors leave it false, so a passing failure does not cause the record to be
            // rewritten.
            checkable = true;
            if (header[0] != '\0')
                ParseRecordHeader(header, subFileSize, count, fileSize, m_llPageMode);
        } else if (m_bNativeFileOnly) {
            logError();
        } else {
            int status = 0;
            // The second test asks for the record's status when the header read failed without
            // establishing absence, as happens when the information request is skipped.
            if (recordAbsent || (GetRemoteFileStatus(name + ".SIZE", status) && status == 2)) {
                // No record: the name may be one native object.
                result = GetRemoteFileInfo(name, m_oFileExtraInfo);
                if (result) {
                    fileSize = m_oFileExtraInfo.m_llSize;
                    // An empty native object reports the default sub-object size, so its
                    // sub-object size is not zero.
                    subFileSize = fileSize != 0 ? fileSize : kDefaultRecordSubFileSize;
                    count = 0;
                    m_bNative = true;
                } else {
                    checkable = true;
                }
            } else {
                logError();
            }
        }

        // Setting 4 runs the rebuild even after a good read, to compare the record with the
        // listing. Otherwise it takes m_bReconstruct and a sub-object size still at zero.
        if (m_giReconstruct == 4 || (m_bReconstruct && checkable && subFileSize == 0))
            result = RebuildSizeRecord(name, fileSize, subFileSize, count, result);
    }

    // An error code already set explains the failure better, so the general message is used only
    // when there is none.
    if (!m_bNative && subFileSize < 1 && GetLastErrorCode() == 0) {
        result = false;
        SetErrorCode(44114, "failed to get the size for the subfile for " + name);
        logError();
    }
    if (result) {
        LogEventMessage(3, "GetFileSize() - " + name + " size info: " +
                               RecordHeaderText(subFileSize, count, fileSize, m_llPageMode));
        // The rule SetFileSize applies before writing is applied again to what was read: 2
        // sub-objects of 100 bytes cannot hold a file of 250.
        if (fileSize != 0 && count != 0 && CoversLess(count, subFileSize, fileSize)) {
            result = false;
            SetErrorCode(44114, "the sub file size " + ToString(subFileSize) + " times the sub file count " +
                                    ToString(count) + " is less than the file size " + ToString(fileSize) +
                                    " for " + name);
            logError();
        }
    }
    return result;
}

// Derives the layout from the pieces listed in the file's folder and stores a new record if
// needed. The numbers passed in serve as the old values for comparison. The result argument is the
// caller's verdict so far, handed back when there is nothing to write.
bool DZBaseRemoteFile::RebuildSizeRecord(const std::string& name, int64_t& fileSize, int64_t& subFileSize,
                                         int64_t& count, bool result)
{
    const int64_t oldFileSize = fileSize;
    const int64_t oldSubFileSize = subFileSize;
    const int64_t oldCount = count;
    fileSize = 0;
    subFileSize = 0;
    count = 0;
    LogEventMessage(3, "GetFileSize() - cannot open SIZE file for " + name + ", will try to reconstruct it.");

    // Only a whole listing tells the layout: the pieces of a failed or unfinished one would make
    // a shorter file look whole.
    DZRFListedLayout layout;
    // On this failure the three outputs stay zero, so the caller is not left with numbers that
    // might be taken for a valid layout.
    if (!ListSubFileLayout(name, layout)) {
        LogEventMessage(1, "GetFileSize() - Error: " + GetLastErrorText());
        return false;
    }
    if (layout.m_llCutIndex >= 0) {
        SetErrorCode(44114, "the sub file " + ToString(layout.m_llCutIndex) + " holds " +
                                ToString(layout.m_llCutSize) + " bytes, less than the sub file size " +
                                ToString(layout.m_llSubFileSize) + ": the file " + name + " is damaged");
        LogEventMessage(1, "GetFileSize() - Error: " + GetLastErrorText());
        return false;
    }
    subFileSize = layout.m_llSubFileSize;
    count = layout.m_llCount;
    fileSize = layout.m_llFileSize;
    // A single piece shows its own length, not the size it was allowed to reach. If the old
    // sub-object size was 1000 and the one piece holds 300 bytes, the size stays 1000 and the file
    // size 300.
    if (count == 1 && oldSubFileSize > subFileSize)
        subFileSize = oldSubFileSize;
    // No numbered pieces, or none with any bytes, is not written as a record; the caller's earlier
    // result stands.
    if (fileSize < 1) {
        fileSize = 0;
        subFileSize = 0;
        count = 0;
        // For these names a missing record is logged at level 3 instead of 1.
        const bool quiet = name.find(".idx") != std::string::npos || name.find("NFILE_CONTAINER") != std::string::npos;
        LogEventMessage(quiet ? 3 : 1, "GetFileSize() - cannot open SIZE file for " + name);
        return result;
    }
    // When the forced comparison finds the same three numbers, the stored record is left as it is
    // and no upload is made.
    if (m_giReconstruct == 4 && fileSize == oldFileSize && subFileSize == oldSubFileSize && count == oldCount)
        return result;
    LogEventMessage(1, "GetFileSize() - recreating SIZE file for " + name);
    return SetFileSize(name, fileSize, subFileSize, count);
}

// Lists the pieces and works out their layout. If the listing fails, the caller's layout is left
// as it was.
bool DZBaseRemoteFile::ListSubFileLayout(const std::string& name, DZRFListedLayout& layout)
{
    std::vector<DZRFInfo> pieces;
    std::vector<std::string> folders;
    if (!GetRemoteFileList(name + ".FOLDER", pieces, folders, false, false))
        return false;
    layout = LayoutOfListedPieces(pieces);
    return true;
}

bool DZBaseRemoteFile::RebuildsLostSizeRecords() const
{
    return m_bReconstruct || m_giReconstruct == 4;
}

// Tells how many sub-objects the stored record accounts for. A true return with found false means
// there is no record; a false return means the question could not be answered, and the error code
// is kept for the caller.
bool DZBaseRemoteFile::StoredSubFileCount(const std::string& objectName, int64_t& count, bool& found)
{
    count = 0;
    found = false;
    char header[kRecordHeaderSize] = {};
    bool absent = false;
    DZRFInfo record;
    if (!ReadSizeRecordHeader(objectName, record, header, absent)) {
        if (!absent && !IsItemNotFound(GetLastErrorCode()))
            return false;
        ClearLastErrorCode();
        return true;
    }
    found = true;
    int64_t subFileSize = 0;
    int64_t recordCount = 0;
    int64_t fileSize = 0;
    // The mode is parsed into a local so that looking at a stored record does not change the page
    // mode of the open file.
    int64_t pageMode = 0;
    ParseRecordHeader(header, subFileSize, recordCount, fileSize, pageMode);
    count = SubFileCountOfData(subFileSize, recordCount, fileSize);
    return true;
}

// Gives the number of pieces that hold the file's bytes, which can be lower than the recorded
// count. Zero or negative input gives 0.
int64_t DZBaseRemoteFile::SubFileCountOfData(int64_t subFileSize, int64_t count, int64_t fileSize)
{
    if (subFileSize <= 0 || fileSize <= 0 || count <= 0)
        return 0;
    // Subtracting before dividing rounds up without risking overflow: 250 bytes in pieces of 100
    // give 249 / 100 + 1 = 3, so a recorded count of 5 yields 3. The last limit keeps indexes
    // within the int that GetRemoteSubFileName takes.
    return std::min({count, (fileSize - 1) / subFileSize + 1, static_cast<int64_t>(INT32_MAX)});
}

bool DZBaseRemoteFile::RemoveSizeRecord(const std::string& caller, const std::string& objectName)
{
    const std::string recordName = objectName + ".SIZE";
    // A "not found" left by an earlier call would otherwise excuse a delete that failed for
    // another reason.
    ClearLastErrorCode();
    if (!DeleteRemoteFile(recordName) && !IsItemNotFound(GetLastErrorCode())) {
        LogEventMessage(1, caller + "() - failed to remove the size record " + recordName + ", error: " +
                               GetLastErrorText());
        return false;
    }
    ClearLastErrorCode();
    return true;
}

// Takes the old file's record out of the way before its name is written anew. It keeps the old
// piece count for RemoveReplacedSubFiles, and the two flags record which of the removals
// succeeded. Native files and object-ID stores have nothing to retire here.
bool DZBaseRemoteFile::RetireReplacedSizeRecord()
{
    m_llReplacedSubFileCount = 0;
    m_bReplacedSizeRecordRemoved = false;
    m_bReplacedObjectRemoved = false;
    if (m_bNative || IsObjectIDBase())
        return true;
    int64_t count = 0;
    bool found = false;
    const bool read = StoredSubFileCount(m_sFileName, count, found);
    m_llReplacedSubFileCount = count;
    // Only a look that succeeded and found no record ends the work early; a failed read goes on to
    // the removals with a count of zero.
    if (read && !found)
        return true;
    // An object beside the record is a leftover the record hides: it goes first, or it would
    // show once the record is gone. A record that could not be read is removed all the same.
    if (!RemoveOtherLayout(m_sFileName, false))
        return false;
    m_bReplacedObjectRemoved = true;
    m_bReplacedSizeRecordRemoved = RemoveSizeRecord("OpenFile", m_sFileName);
    return m_bReplacedSizeRecordRemoved;
}

bool DZBaseRemoteFile::RemoveSubFiles(const std::string& caller, const std::string& objectName, int64_t from,
                                      int64_t to)
{
    std::vector<int64_t> indexes;
    // The range excludes its end, so a start at or past the end gives an empty list and success.
    for (int64_t index = from; index < to; ++index)
        indexes.push_back(index);
    return RemoveSubFiles(caller, objectName, indexes, "past the end of");
}

// Deletes the given pieces one by one and goes on after a failure, so that one refusal leaves as
// little behind as possible. A piece that is already gone counts as removed.
bool DZBaseRemoteFile::RemoveSubFiles(const std::string& caller, const std::string& objectName,
                                      const std::vector<int64_t>& indexes, const std::string& where)
{
    int64_t left = 0;
    uint64_t code = 0;
    std::string text;
    for (const int64_t index : indexes) {
        const std::string piece = objectName + ".FOLDER/" + ToString(index);
        ClearLastErrorCode();
        if (!DeleteRemoteFile(piece) && !IsItemNotFound(GetLastErrorCode())) {
            const std::string line =
                caller + "() - failed to remove the replaced sub file " + piece + ", error: " + GetLastErrorText();
            LogEventMessage(1, line);
            // The first failure is the one reported; the pieces after it are still tried.
            if (left++ == 0) {
                code = GetLastErrorCode();
                text = line;
            }
        }
        // The cached copy goes even if the remote piece could not be deleted, so the cache does
        // not keep data of the replaced file.
        if (!m_sCacheFolderInfo.empty())
            RemoveLocalFile(ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + piece), m_llJobID);
    }
    ClearLastErrorCode();
    if (left == 0)
        return true;
    // A failure without a code gets 103, because a false return with code 0 would look like no
    // error to callers that test the code.
    SetErrorCode(code != 0 ? code : kPiecesLeftCode,
                 text + " (sub files left " + where + " " + objectName + ": " + ToString(left) + ")");
    return false;
}

// Deletes the old pieces from the new count up to the old one. If the new file has 3 sub-objects
// and the replaced one had 5, pieces 3 and 4 go; a file that did not shrink gives an empty range.
void DZBaseRemoteFile::RemoveReplacedSubFiles()
{
    // The new file is whole whatever happens here: a piece left past its end is logged.
    (void)RemoveSubFiles("CloseFile", m_sFileName, m_llSubFileCount, m_llReplacedSubFileCount);
    // The failure must not remain as the last error, or closing a file that was stored in full
    // would appear to have failed.
    ClearLastErrorCode();
    m_llReplacedSubFileCount = 0;
}

// Removes what the other way of storing a file may have left under the name. The flag names the
// layout being kept: true removes the record and the pieces, false removes the single object.
bool DZBaseRemoteFile::RemoveOtherLayout(const std::string& objectName, bool native)
{
    // A piece or a record written on its own (a range copy into a piece) belongs to its file.
    if (IsObjectIDBase() || m_iVendorType == 53 || objectName.empty() || IsLayoutName(objectName))
        return true;
    // Nothing of the other layout there is the common case, and done.
    auto removed = [this](bool deleted) {
        if (IsItemNotFound(GetLastErrorCode())) {
            ClearLastErrorCode();
            return true;
        }
        return deleted;
    };
    const bool cached = !m_sCacheFolderInfo.empty();
    auto localCopy = [this](const std::string& name) {
        return ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + name);
    };
    ClearLastErrorCode();
    std::string what;
    bool ok;
    if (native) {
        // The record first: once it is gone no read takes the old pieces for the file.
        what = objectName + ".SIZE";
        ok = removed(DeleteRemoteFile(what));
        if (ok && cached)
            RemoveLocalFile(localCopy(what), m_llJobID);
        // If the record could not be removed, its pieces are kept, because a record without them
        // would describe a file that cannot be read.
        if (ok) {
            what = objectName + ".FOLDER";
            ok = removed(DeleteRemoteFolder(what));
            if (ok && cached) {
                std::error_code ignored;
                // The non-throwing form is used and its error dropped: a cached folder that is
                // absent or cannot be removed does not change the result.
                std::filesystem::remove_all(localCopy(what), ignored);
            }
        }
    } else {
        what = objectName;
        ok = removed(DeleteRemoteFile(what));
        if (ok && cached)
            RemoveLocalFile(localCopy(what), m_llJobID);
    }
    if (!ok)
        LogEventMessage(1, "failed to remove " + what + ", left of the file " + objectName +
                               " as it was stored before, error: " + GetLastErrorText());
    return ok;
}

// Reads the layout of the file being opened, with a second attempt for names that were asked for
// as native but are stored as sub-objects.
bool DZBaseRemoteFile::ReadOpenFileLayout()
{
    const bool askedNative = m_bNative;
    bool ok = GetFileSize(m_sFileName, m_llFileSize, m_llSubFileSize, m_llSubFileCount);
    // The retry needs a definite "not found". After any other error the native object may still
    // exist, and changing the layout would hide that.
    if (!ok && askedNative && WritesSubObjectLayout() && IsItemNotFound(GetLastErrorCode())) {
        m_bNative = false;
        ClearLastErrorCode();
        ok = GetFileSize(m_sFileName, m_llFileSize, m_llSubFileSize, m_llSubFileCount);
    }
    return ok;
}

bool DZBaseRemoteFile::DeleteSubFile()
{
    return DeleteSubFile(true);
}

// Deletes a stored file in whichever layout it has. The flag says whether an object under the
// plain name may go as well when the file is not native; for a native file that object is the file
// and is deleted regardless.
bool DZBaseRemoteFile::DeleteSubFile(bool withObjectItself)
{
    // A piece that is already gone counts as deleted, also when the delete reported success and
    // left the service's "not found" behind (a DELETE answered 404).
    auto tolerant = [this](bool deleted) {
        if (IsItemNotFound(GetLastErrorCode())) {
            ClearLastErrorCode();
            return true;
        }
        return deleted;
    };
    auto localCopy = [this](const std::string& objectName) {
        return ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + objectName);
    };

    bool result = true;
    if (IsObjectIDBase()) {
        std::map<int, std::string> ids;
        {
            DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
            // Working on a copy keeps the lock free during the delete requests, which may be slow.
            ids = m_SubFileTagMap;
        }
        for (const auto& entry : ids) {
            if (!entry.second.empty() && !tolerant(DeleteRemoteFile(entry.second))) {
                LogEventMessage(1, "DeleteSubFile() - failed to delete file " + entry.second);
                result = false;
            }
        }
        // The record goes last here because it is what lists the ids. If a piece could not be
        // deleted, the record stays, so a later attempt can still find the rest.
        if (result && !m_sFileName.empty() && !tolerant(DeleteRemoteFile(m_sFileName))) {
            LogEventMessage(1, "DeleteSubFile() - failed to delete file " + m_sFileName);
            result = false;
        }
        return result;
    }

    bool deleteObjectItself = m_bNative;
    if (!m_bNative) {
        // Where the object under the name goes in any case it goes before the record: an object
        // beside a record is a leftover the record hides, and it would show once the record is gone.
        const bool objectFirst = withObjectItself && (IsAMZS3Class(m_iVendorType) || IsLocalFileClass(m_iVendorType));
        // A refused delete is tolerated if a lookup shows that nothing is stored under the name.
        // Otherwise the removal stops here, with the record and pieces still in place.
        if (objectFirst && !DeleteObjectItself() && !NothingUnderOwnName())
            return false;
        // The record first: a removal cut short leaves pieces without a record, a name that does
        // not open, never a record whose pieces are gone in part. A record that stays keeps its
        // pieces.
        ClearLastErrorCode();
        const bool deleted = DeleteRemoteFile(m_sFileName + ".SIZE");
        // An absent record suggests a native object, so the object is deleted at the end unless
        // that was already done. If the record was deleted and objectFirst is false, neither
        // branch runs and an object under the plain name stays.
        if (IsItemNotFound(GetLastErrorCode()) || (deleted && objectFirst)) {
            deleteObjectItself = withObjectItself && !objectFirst;
            ClearLastErrorCode();
        } else if (!deleted) {
            // The service's text of a refusal need not say which object it kept.
            SetErrorCode(GetLastErrorCode(),
                         "Failed to delete file " + m_sFileName + ".SIZE, error = " + GetLastErrorText());
            return false;
        }
        if (!m_sCacheFolderInfo.empty())
            RemoveLocalFile(localCopy(m_sFileName + ".SIZE"), m_llJobID);
        // By now the record is gone, so a failure here leaves pieces that no record points to;
        // calling again finds no record and tries the folder once more.
        if (!tolerant(DeleteRemoteFolder(m_sFileName + ".FOLDER")))
            return false;
        if (!m_sCacheFolderInfo.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(localCopy(m_sFileName + ".FOLDER"), ignored);
        }
    }
    return !deleteObjectItself || DeleteObjectItself();
}

// Looks up the file's name after a failed delete. It returns true, with the error cleared, only if
// the store answers that the name does not exist.
bool DZBaseRemoteFile::NothingUnderOwnName()
{
    // A refused delete does not say whether anything is there; the delete's error stays when
    // something is, or when the look fails.
    const uint64_t code = GetLastErrorCode();
    // The lookup sets an error of its own, so the code and text of the delete are saved first and
    // put back below.
    const std::string text = GetLastErrorText();
    DZRFInfo info;
    if (!GetRemoteFileInfo(m_sFileName, info) && IsItemNotFound(GetLastErrorCode())) {
        ClearLastErrorCode();
        return true;
    }
    SetErrorCode(code, text);
    return false;
}

// Deletes the object stored under the plain name and then its cached copy. The cached copy is kept
// when the delete fails, and an object that is already gone counts as deleted.
bool DZBaseRemoteFile::DeleteObjectItself()
{
    ClearLastErrorCode();
    if (!DeleteRemoteFile(m_sFileName) && !IsItemNotFound(GetLastErrorCode())) {
        LogEventMessage(1, "DeleteSubFile() - failed to delete file " + m_sFileName);
        return false;
    }
    ClearLastErrorCode();
    if (!m_sCacheFolderInfo.empty())
        RemoveLocalFile(ToLocalPath(m_sCacheFolderInfo + "/" + m_sRootFolder + "/" + m_sFileName), m_llJobID);
    return true;
}

// Parses a piece's base name into its index. The output may be changed even when the return is
// false, as "07" is parsed to 7 before it is rejected, so callers must test the result first.
bool SubFileIndexOf(const std::string& baseName, int64_t& index)
{
    // Only plain decimal names are sub-objects: "7", not "07", "7.tmp" or "x".
    if (baseName.empty() || baseName.size() > 18 || baseName.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Eighteen digits at most stay below the 64-bit limit, which has nineteen, so the conversion
    // cannot throw.
    index = std::stoll(baseName);
    return std::to_string(index) == baseName;
}

DZRFListedLayout LayoutOfListedPieces(const std::vector<DZRFInfo>& pieces)
{
    // The ordered map puts the highest index last, whatever order the listing came in, and keeps
    // one size for an index that is listed twice.
    std::map<int64_t, int64_t> sizes;  // index to size, counted pieces only
    for (const DZRFInfo& piece : pieces) {
        std::string folder;
        std::string baseName;
        DZBaseRemoteFile::GetFileName(piece.m_sName, folder, baseName);
        int64_t index = 0;
        if (SubFileIndexOf(baseName, index))
            sizes[index] = piece.m_llSize;
    }
    DZRFListedLayout layout;
    // Without counted pieces the layout stays all zero with no cut piece, which RebuildSizeRecord
    // treats as nothing to rebuild.
    if (sizes.empty())
        return layout;
    for (const auto& [index, size] : sizes)
        layout.m_llSubFileSize = std::max(layout.m_llSubFileSize, size);
    const auto& [lastIndex, lastSize] = *sizes.rbegin();
    for (const auto& [index, size] : sizes) {
        // The last piece may be shorter, but an earlier one must have the full size. With sizes
        // 100, 60 and 100, piece 1 is reported as cut at 60 bytes.
        if (index != lastIndex && size != layout.m_llSubFileSize) {
            layout.m_llCutIndex = index;
            layout.m_llCutSize = size;
            break;
        }
    }
    // Holes count as full pieces. Indexes 0, 1 and 3 with sizes 100, 100 and 40 give a count of 4
    // and a file size of 100 × 3 + 40 = 340.
    layout.m_llCount = lastIndex + 1;
    layout.m_llFileSize = layout.m_llSubFileSize * lastIndex + lastSize;
    return layout;
}
