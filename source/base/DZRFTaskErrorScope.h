#pragma once
// The last error as one pool task sees it on an object that several tasks share.

#include <cstdint>
#include <string>

class DZBaseRemoteFile;

// While a scope lives, the error reads of its thread on that object (GetLastErrorCode,
// GetLastErrorText, GetLastErrorString, GetLastMMErrorCode) answer what this thread set last,
// so a task deciding on "not found" never sees the code of another item. Every error still
// lands in the object's own record as well, where the caller finds the last one after the pool.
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

private:
    const DZBaseRemoteFile* m_pObject;
    DZRFTaskErrorScope* m_pOuter;
};
