// A new file made of optional leading bytes and chosen byte ranges of a file open on another
// object: assembled on the server from copied parts where the backend can, else read and
// written through the client.

#include "base/DZBaseRemoteFileCopy.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "base/DZRFExceptionText.h"
#include "base/DZRFTaskErrorScope.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace {

// Open mode for the new file on both copy paths; the copy method adds kModeNative when the backend
// can copy by range.
constexpr int kRangeCopyMode = kIOModeWrite | kModeSFILE | kModeStandardStorageTier;
// The code with which a transfer stops because its object already went bad: the failure that
// made it so carries the real code.
constexpr uint64_t kTransferAbortedCode = 44000;

}  // namespace

// Worker run by the pool for one part. It copies the part, passes the first real failure to the
// shared m_pFailure and marks the destination bad, so parts that start later skip their copy. It
// owns the record and deletes it on every path. Nothing is returned: the queuing method learns the
// outcome from the failure object and the destination's status after it has waited for the pool.
void HandleCopyPartByRangeThread(void* argument)
{
    auto* record = static_cast<CopyPartByRangeParameters*>(argument);
    // Copied out of the record, because the last log line uses the name after the record is
    // deleted.
    const std::string name = record != nullptr ? record->m_sSource : std::string("file");
    bool ok = true;
    // A part that finds the destination already bad is skipped with ok still true, so it records
    // no failure. The queuing method therefore has to check IsGoodStatus() as well as the failure
    // object.
    if (record != nullptr && record->m_pDestination != nullptr && record->m_pDestination->IsGoodStatus()) {
        DZBaseRemoteFile* destination = record->m_pDestination;
        // Parts run at once on the same object, so the code and text read below have to be those
        // of this task and not of a neighbour.
        DZRFTaskErrorScope taskErrors(destination);
        uint64_t code = 0;
        std::string text;
        try {
            destination->LogEventMessage(
                3, "HandleCopyPartByRangeThread() started: index = " + std::to_string(record->m_iIndex) + " for " +
                       record->m_sSource + " offset = " + std::to_string(record->m_ulSourceOffset) +
                       " size = " + std::to_string(record->m_ulLength));
            ok = destination->CopyPartByRange(record->m_iIndex, record->m_ulDestinationOffset, record->m_sSource,
                                              record->m_ulSourceOffset, record->m_ulLength);
            if (!ok) {
                code = destination->GetLastErrorCode();
                text = destination->GetLastErrorText();
            }
        } catch (...) {
            // An exception must not leave the thread function. It becomes an ordinary failure with
            // its own code and text, which then takes the same path as a refused copy.
            ok = false;
            code = kCopyWorkerFailedCode;
            text = "Failed to call CopyCloudFile() for " + name + ": " + ExceptionText(std::current_exception());
            DZBaseRemoteFile::LogMessage(-1, -1, "Failed to call CopyCloudFile() for " + name);
        }
        if (!ok) {
            // A part that failed without a code must still fail the whole file.
            if (code == 0) {
                code = kCopyWorkerFailedCode;
                text = "HandleCopyPartByRangeThread() - the copy of part " + std::to_string(record->m_iIndex) +
                       " from " + name + " failed without an error code" + (text.empty() ? "" : ": " + text);
            }
            // An aborted transfer is only a consequence of an earlier failure, so its code is not
            // kept as the cause. The status is still set to bad below.
            if (record->m_pFailure != nullptr && code != kTransferAbortedCode)
                record->m_pFailure->Keep(code, text);
            destination->SetGoodStatus(false);
        }
    }
    delete record;
    if (!ok)
        DZBaseRemoteFile::LogMessage(1, -1, "HandleCopyPartByRangeThread() - failed for " + name);
}

// Copies one byte range of source into part index of this object and keeps the tag the copy
// returned. The tag is stored only on success, so m_SubFileTagMap has no entry from a failed part.
bool DZBaseRemoteFile::CopyPartByRange(int index, unsigned long long destinationOffset, const std::string& source,
                                       unsigned long long sourceOffset, unsigned long long length)
{
    std::string tag;
    if (!RefuseUserName("CopyPartByRange", source) ||
        !CopySinglePart(source, index, sourceOffset, length, destinationOffset, tag))
        return false;
    // Workers store their tags in the same map concurrently. The lock is taken only after the copy
    // has returned, so the parts do not wait for each other's requests.
    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
    m_SubFileTagMap[index] = tag;
    return true;
}

// Opens the destination, checks the ranges, then takes one of two paths. On the server path the
// leading bytes become part 0 and the ranges become parts copied by pool threads; on the client
// path the bytes are read from source and written here in order. Both paths end in the same
// CloseFile() and failure handling. The callback is used on the client path only, so a caller
// cannot count on seeing the data.
bool DZBaseRemoteFile::CopyCloudFileWithRanges(DZBaseRemoteFile* source, const std::string& destination,
                                               const std::vector<DZRFRange>& ranges, void* leadingData,
                                               unsigned long long leadingLength,
                                               bool (*callback)(void*, const char*, long long, const DZRFRange&),
                                               void* context)
{
    // The destination is opened on this object, which would end the file open.
    if (!RefuseWhileFileOpen("CopyCloudFileWithRanges"))
        return false;
    ClearLastErrorCode();
    SetGoodStatus(true);
    const bool oneRange = IsSupportRemoteCopyFileByOneRange();
    bool result = OpenFile(destination, oneRange ? (kRangeCopyMode | kModeNative) : kRangeCopyMode, 0);
    // A write in pieces took the record of a file in pieces stored under the name: a failure
    // from here leaves that file lost.
    const bool recordRemoved = m_bReplacedSizeRecordRemoved;

    // Every range must lie inside the source file: a range beyond it would copy bytes that are
    // not there, or wrap the offsets.
    if (result && source == nullptr) {
        SetErrorCode(103, "CopyCloudFileWithRanges() - no source file for " + destination);
        result = false;
    }
    if (result) {
        // The length is compared with what remains after the offset, so no sum can overflow. With
        // a source of 1000 bytes, offset 900 and length 200 is refused because 200 > 100, while
        // offset 1000 with length 0 passes.
        const int64_t sourceSize = source->m_llFileSize;
        for (const DZRFRange& range : ranges) {
            if (range.m_llOffset < 0 || range.m_llLength < 0 || range.m_llOffset > sourceSize ||
                range.m_llLength > sourceSize - range.m_llOffset) {
                SetErrorCode(103, "CopyCloudFileWithRanges() - the range " + ToString(range.m_llOffset) + ", " +
                                      ToString(range.m_llLength) + " is outside the source file of size " +
                                      ToString(sourceSize));
                result = false;
                break;
            }
        }
    }
    // Needs both abilities: a backend with only the one-range copy still opens the destination as
    // native but moves the data through the client. After an earlier failure neither path runs.
    const bool serverPath = result && oneRange && IsSupportRemoteCopyFileByRanges();

    if (serverPath) {
        int32_t nextIndex = 0;
        if (leadingData != nullptr && leadingLength != 0) {
            std::string contentHash;
            if (m_pHash != nullptr) {
                try {
                    m_pHash->update(leadingData, static_cast<size_t>(leadingLength));
                    const DzcBucket digest = m_pHash->finish();
                    contentHash = Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
                } catch (const std::exception&) {
                    // A failed hash does not stop the copy: the leading part is sent with an empty
                    // hash, and the error set here is cleared before the ranges are queued.
                    SetErrorCode(44008, "Failed to create hash for " + m_sFileName);
                    LogEventMessage(1, "CopyCloudFileWithRanges() - Error: " + GetLastErrorText());
                    contentHash.clear();
                }
            }
            std::string tag;
            try {
                result = UploadSinglePart(leadingData, "", 0, 0, leadingLength, contentHash, tag);
            } catch (...) {
                SetErrorCode(kCopyWorkerFailedCode, "CopyCloudFileWithRanges() - failed to send the leading part of " +
                                                        m_sFileName);
                result = false;
            }
            if (result) {
                {
                    DzCriticalSectionLock lock(m_CriticalSectionCacheMap);
                    m_SubFileTagMap[0] = tag;
                }
                // Index 0 now belongs to the leading bytes. Without them the first range takes
                // index 0, so the indexes have no gap.
                nextIndex = 1;
                m_llFilePosition += static_cast<int64_t>(leadingLength);
            }
        }
        if (result) {
            ClearLastErrorCode();
            // Declared before the pool because the workers write to it through a pointer; it has
            // to outlive them.
            DZRFTaskFailure failure;
            {
                DzThreadPool pool;
                pool.initThreadPool("CopyCloudFileWithRanges", kPoolIdleSeconds, 0, CopyThreadCount(), 0);
                // Index and destination offset are fixed here, on the calling thread, so parts may
                // finish in any order. With 10 leading bytes and a start position of 0, ranges of
                // 50 and 100 bytes become part 1 at offset 10 and part 2 at offset 60, leaving the
                // position at 160.
                auto queue = [&](const std::string& path, uint64_t sourceOffset, uint64_t length) {
                    auto* record = new CopyPartByRangeParameters;
                    record->m_pDestination = this;
                    record->m_sSource = path;
                    record->m_iIndex = nextIndex++;
                    record->m_ulSourceOffset = sourceOffset;
                    record->m_ulLength = length;
                    record->m_ulDestinationOffset = static_cast<uint64_t>(m_llFilePosition);
                    record->m_pFailure = &failure;
                    m_llFilePosition += static_cast<int64_t>(length);
                    if (!pool.doWork(HandleCopyPartByRangeThread, record)) {
                        // The worker deletes a record only if it runs, so a record the pool did
                        // not accept is deleted here.
                        delete record;
                        failure.Keep(kCopyWorkerFailedCode,
                                     "CopyCloudFileWithRanges() - failed to queue the copy of a part of " + path);
                        SetGoodStatus(false);
                        return false;
                    }
                    return true;
                };
                const bool native = source->IsNative();
                const int64_t pieceSize = source->GetSubFileSize();
                for (const DZRFRange& range : ranges) {
                    if (range.m_llLength == 0)
                        continue;
                    // A native source is one object, so a range is one part with its offset
                    // unchanged. Otherwise the range has to be cut at the borders of the source's
                    // sub-files.
                    if (native) {
                        if (!queue(source->GetRootFolder() + "/" + source->GetFileName(),
                                   static_cast<uint64_t>(range.m_llOffset), static_cast<uint64_t>(range.m_llLength)))
                            break;
                        continue;
                    }
                    // Guards the divisions below, which a size of 0 would break.
                    if (pieceSize <= 0) {
                        SetErrorCode(103, "CopyCloudFileWithRanges() - the sub file size of the source is " +
                                              ToString(pieceSize));
                        result = false;
                        break;
                    }
                    // With pieces of 100 bytes, offset 250 and length 200 give end 450 and pieces
                    // 2 to 4: 50 bytes from offset 50, then 100, then 50. Taking end - 1 keeps a
                    // range that ends at 400 from touching piece 4.
                    const int64_t end = range.m_llOffset + range.m_llLength;
                    const int64_t first = range.m_llOffset / pieceSize;
                    const int64_t last = (end - 1) / pieceSize;
                    bool queued = true;
                    for (int64_t i = first; i <= last && queued; ++i) {
                        int64_t sourceOffset = 0;
                        int64_t length = pieceSize;
                        if (i == first) {
                            sourceOffset = range.m_llOffset % pieceSize;
                            // The minimum matters when the range ends inside its first piece:
                            // offset 210 and length 30 take 30 bytes, not the 90 left in the
                            // piece.
                            length = std::min(pieceSize - sourceOffset, range.m_llLength);
                        } else if (i == last) {
                            // A remainder of 0 means the range ends exactly on a border, so the
                            // last piece is taken whole.
                            length = end % pieceSize;
                            if (length == 0)
                                length = pieceSize;
                        }
                        queued = queue(source->GetRootFolder() + "/" + source->GetRemoteSubFileName(static_cast<int>(i)),
                                       static_cast<uint64_t>(sourceOffset), static_cast<uint64_t>(length));
                    }
                    if (!queued || !IsGoodStatus()) {
                        result = false;
                        break;
                    }
                }
                // Failure and status are read only after this wait, when no worker can still
                // change them.
                pool.waitForAllThreads(true, true, true, -1);
            }
            if (failure.Failed()) {
                SetErrorCode(failure.Code(), failure.Text());
                result = false;
            } else if (!IsGoodStatus()) {
                // Parts stopped only because the file went bad: the upload lacks them all the same.
                if (GetLastErrorCode() == 0)
                    SetErrorCode(kTransferAbortedCode, "CopyCloudFileWithRanges() - not every part of " + m_sFileName +
                                                           " was copied");
                result = false;
            }
        }
    } else if (result) {
        if (leadingData != nullptr && leadingLength != 0)
            result = WriteFile(leadingData, static_cast<long long>(leadingLength));
        const int64_t bufferSize = m_llSubFileSize;
        std::unique_ptr<char[]> buffer;
        if (result && bufferSize <= 0) {
            SetErrorCode(103, "CopyCloudFileWithRanges() - the sub file size " + ToString(bufferSize) +
                                  " is not valid for file " + m_sFileName);
            result = false;
        } else if (result && callback == nullptr && !ranges.empty()) {
            // Checked before any range is read, since the loop below calls the callback without
            // testing it. A copy of leading bytes alone needs none.
            SetErrorCode(103, "CopyCloudFileWithRanges() - no callback for the ranges of " + m_sFileName);
            result = false;
        } else if (result) {
            buffer.reset(new char[static_cast<size_t>(bufferSize)]);
        }
        // Callers look for the error on this object, so the source's error is carried over. A
        // source that failed without a code gets 103, so the failure is never reported as code 0.
        auto takeSourceError = [&] {
            const uint64_t code = source->GetLastErrorCode();
            const std::string text = source->GetLastErrorText();
            if (code != 0)
                SetErrorCode(code, text);
            else
                SetErrorCode(103, "CopyCloudFileWithRanges() - the source failed for " + m_sFileName +
                                      (text.empty() ? std::string() : ": " + text));
        };
        for (size_t r = 0; result && r < ranges.size(); ++r) {
            const DZRFRange& range = ranges[r];
            if (!source->SetFilePosition(range.m_llOffset)) {
                takeSourceError();
                result = false;
                break;
            }
            int64_t left = range.m_llLength;
            bool first = true;
            // Copies the range in buffers: with a buffer of 100, a range of 250 goes as 100, 100
            // and 50 if no read falls short. A range of length 0 is skipped here, without a
            // callback.
            while (result && left > 0) {
                long long got = 0;
                if (!source->ReadFile(buffer.get(), std::min<int64_t>(bufferSize, left), got)) {
                    takeSourceError();
                    result = false;
                } else if (got <= 0 || got > left) {
                    // A read of nothing would repeat this loop forever, and one larger than asked
                    // would make left negative.
                    SetErrorCode(103, "CopyCloudFileWithRanges() - the source ended " + ToString(left) +
                                          " bytes before the end of the range at " + ToString(range.m_llOffset));
                    result = false;
                } else if (first && !callback(context, buffer.get(), got, range)) {
                    takeSourceError();
                    result = false;
                } else if (!WriteFile(buffer.get(), got)) {
                    result = false;
                } else {
                    first = false;
                    left -= got;
                }
            }
        }
    }

    // The status is set before CloseFile(), so the close already finds the object marked as
    // failed.
    if (!result)
        SetGoodStatus(false);
    const bool closed = CloseFile();
    // A failed close fails the whole copy, even when every part was transferred.
    result = result && closed;
    if (!result && recordRemoved)
        ReportLostDestination("CopyCloudFileWithRanges", destination);
    if (!result)
        LogEventMessage(1, "CopyCloudFileWithRanges() - " + GetLastErrorText());
    return result;
}
