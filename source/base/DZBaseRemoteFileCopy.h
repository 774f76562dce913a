#pragma once
// Task records and task functions of the copy pools: whole objects or single byte ranges copied
// by workers on borrowed clones, and parts of one multipart upload copied on the server.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/DZRFTaskErrorScope.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CRemoteFileSet;

// Code a worker reports when its copy call threw or it had no object to work with.
inline constexpr uint64_t kCopyWorkerFailedCode = 103;

// One object (or one byte range of it) to copy; owned by the task, which deletes it.
struct CopyFileParameters {
    CRemoteFileSet* m_pInstanceSet = nullptr;
    std::string m_sSource;
    std::string m_sDestination;
    // The call's first failure: a task copies on an object of its own, whose record the call
    // never sees.
    DZRFTaskFailure* m_pFailure = nullptr;
    DzSafeFlags* m_pAbort = nullptr;
    bool m_bByRange = false;
    uint64_t m_ulOffset = 0;
    uint64_t m_ulSize = 0;
    // Counts the copies that succeeded, when set.
    std::atomic<int64_t>* m_pCopied = nullptr;
    // The replacement of the copy whose pieces these are (null for other copies): the worker's
    // object serves it while it copies the object.
    std::shared_ptr<DZReplacement> m_pReplacement;
    // The object is a native file of a folder copy: once copied, what the other layout holds
    // under the destination's name goes, as after RemoteCopyFile of a native file.
    bool m_bRemovesOtherLayout = false;
    // The object is a native file of a folder copy whose listing has not shown yet whether a size
    // record of its name stands beside it: the source is asked first, and an object beside a
    // record, a leftover the record hides, is not copied.
    bool m_bAsksForRecord = false;
};

// The file in pieces stored where a copy writes one, as the copy found it before it changed
// anything there: its size record, to go back should the copy change none of its pieces after
// all, and the listing of its pieces, of which those the copy does not write go before the
// copy's record makes the copy whole (they would read through its holes).
struct DZCopyDestination {
    DZCopyDestination(std::string path, std::string objectName)
        : m_sPath(std::move(path)), m_sObjectName(std::move(objectName))
    {
    }

    // As the caller named it, root folder first; and its object name.
    const std::string m_sPath;
    const std::string m_sObjectName;
    // A size record stood there; read whole, it is in m_sRecord.
    bool m_bFound = false;
    bool m_bRestorable = false;
    std::string m_sRecord;
    // The indexes of the pieces listed (sorted), and what the listing showed of each piece
    // there: a piece written or removed since shows.
    std::vector<int64_t> m_Pieces;
    std::string m_sPieceStates;
    // The copy removed the record.
    bool m_bRecordRemoved = false;
    // An object may stand under the name itself: none was listed there, or the copy removed it
    // with the record, clears it.
    bool m_bObjectMayStand = true;
};

// What CopyFileList tells its workers of each object while a copy of files runs on the calling
// object (DZBaseRemoteFile::m_pListCopy), by the object's listed name.
class DZListCopy {
public:
    virtual ~DZListCopy() = default;
    // The counter of the copied pieces of the file the object is a piece of; null for others.
    virtual std::atomic<int64_t>* CopiedPiecesOf(const std::string& name) = 0;
    // The replacement the worker serves while it copies the object.
    virtual std::shared_ptr<DZReplacement> ReplacementOf(const std::string& name) = 0;
    // Whether the object is a native file whose copy removes the other layout at its destination.
    virtual bool RemovesOtherLayout(const std::string& name) = 0;
    // Whether the object may lie beside a size record of its name, which the worker asks for.
    virtual bool MayLieBesideRecord(const std::string& name) = 0;
};

void HandleCopyFileThread(void* record);

// One part of the multipart upload open on m_pDestination; owned by the task.
struct CopyPartByRangeParameters {
    DZBaseRemoteFile* m_pDestination = nullptr;
    std::string m_sSource;
    int32_t m_iIndex = 0;
    uint64_t m_ulSourceOffset = 0;
    uint64_t m_ulLength = 0;
    uint64_t m_ulDestinationOffset = 0;
    DZRFTaskFailure* m_pFailure = nullptr;
};

void HandleCopyPartByRangeThread(void* record);

// Worker count of a per-call copy pool.
int CopyThreadCount();
