#pragma once
// The last error as one pool task sees it on an object that several tasks share.

#include <cstdint>
#include <string>

class DZBaseRemoteFile;

// While a scope lives, the error reads of its thread on that object (GetLastErrorCode,
// GetLastErrorText, GetLastErrorString, GetLastMMErrorCode) answer what this thread set last,
// so a task deciding on "not found" never sees the code of another item. Every error the task
// makes still lands in the object's own record as well, where the caller finds the last one after
// the pool; a clear, or a put-back of what the record held when the task began, reaches the
// record only while it still holds the task's own error, so a task never wipes or turns back
// what the caller's calls set meanwhile.
class DZRFTaskErrorScope {
public:
    explicit DZRFTaskErrorScope(const DZBaseRemoteFile* object);
    ~DZRFTaskErrorScope();
    DZRFTaskErrorScope(const DZRFTaskErrorScope&) = delete;
    DZRFTaskErrorScope& operator=(const DZRFTaskErrorScope&) = delete;

    // The innermost scope of this thread on the object, or null.
    static DZRFTaskErrorScope* Find(const DZBaseRemoteFile* object);

    uint64_t m_ulCode = 0;
    std::string m_sText;
    // The task has put an error of its own in the object's record.
    bool m_bErrorOfItsOwn = false;
    // The record as the task found it.
    uint64_t m_ulFoundCode = 0;
    std::string m_sFoundText;

private:
    const DZBaseRemoteFile* m_pObject;
    DZRFTaskErrorScope* m_pOuter;
};
