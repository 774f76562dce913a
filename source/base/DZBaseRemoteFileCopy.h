#pragma once
// Task records and task functions of the copy pools: whole objects or single byte ranges copied
// by workers on borrowed clones, and parts of one multipart upload copied on the server.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/DZRFTaskErrorScope.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CRemoteFileSet;

// Code a worker reports when its copy call threw or it had no object to work with.
inline constexpr uint64_t kCopyWorkerFailedCode = 103;

// The first failure among the copies of one pool: a task copies on an object of its own, whose
// record the queuing call never sees.
using CopyFailure = DZRFTaskFailure;

// One object (or one byte range of it) to copy; owned by the task, which deletes it.
struct CopyFileParameters {
    CRemoteFileSet* m_pInstanceSet = nullptr;
    std::string m_sSource;
    std::string m_sDestination;
    CopyFailure* m_pFailure = nullptr;
    DzSafeFlags* m_pAbort = nullptr;
    bool m_bByRange = false;
    uint64_t m_ulOffset = 0;
    uint64_t m_ulSize = 0;
    // Counts the copies that succeeded, when set.
    std::atomic<int64_t>* m_pCopied = nullptr;
    // The replacement of the copy whose pieces these are (null for other copies): the worker's
    // object serves it while it copies the object.
    std::shared_ptr<DZReplacement> m_pReplacement;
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
    CopyFailure* m_pFailure = nullptr;
};

void HandleCopyPartByRangeThread(void* record);

// Worker count of a per-call copy pool.
int CopyThreadCount();
