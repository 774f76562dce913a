#pragma once
// The last error as one thread sees it on an object that several threads share.

#include <cstdint>
#include <mutex>
#include <string>

class DZBaseRemoteFile;

// While a scope lives, the error reads of its thread on that object (GetLastErrorCode,
// GetLastErrorText, GetLastErrorString, GetLastMMErrorCode) answer what this thread set last,
// so a thread deciding on "not found" never sees the code of another item. In a scope that starts
// from the record, every error the thread makes still lands in the object's own record as well,
// where the caller finds the last one after the pool; a clear, or a put-back of what the record
// held when the task began, reaches the record only while it still holds the very error this
// thread put there (told by the record's write count, never by its value: another thread may set
// an equal code and text), so a task never wipes or turns back what the caller's calls set
// meanwhile.
//
// Pool tasks take a scope that starts from the record as it stands. A call that decides on the
// outcome of its own requests while tasks of its object run (a read) takes a fresh one: it starts
// with no error, so that what it reads back is only what it set. A scope inside another one of
// the same object on the same thread hands what it set to the outer one when it ends.
//
// What a thread sets inside a fresh scope (or a scope inside one) stays there until the outermost
// fresh one ends, and only its outcome reaches the record then (by the rules of a scope that starts
// from the record around it, if any): a read's last error, a clear too; a read task's failure,
// never its clear. A task's passing error (the "not found" of a hole it reads as
// zeros) would otherwise go over the failure of the caller's read, and its clear wipe it, also
// after the read returned: read-ahead tasks outlive the call that queued them.
class DZRFTaskErrorScope {
public:
    // FreshTask: fresh, for a task of a read, whose clear never reaches the record.
    enum class Start { FromRecord, Fresh, FreshTask };
    explicit DZRFTaskErrorScope(const DZBaseRemoteFile* object, Start start = Start::FromRecord);
    ~DZRFTaskErrorScope();
    DZRFTaskErrorScope(const DZRFTaskErrorScope&) = delete;
    DZRFTaskErrorScope& operator=(const DZRFTaskErrorScope&) = delete;

    // The innermost scope of this thread on the object, or null.
    static DZRFTaskErrorScope* Find(const DZBaseRemoteFile* object);

    uint64_t m_ulCode = 0;
    std::string m_sText;
    // The write of the object's record that put this thread's own error there (0: none).
    uint64_t m_ulOwnWrite = 0;
    // Something was set under this scope.
    bool m_bSet = false;
    // The record as the task found it.
    uint64_t m_ulFoundCode = 0;
    std::string m_sFoundText;
    // What this thread sets stays in the scope (a fresh scope, or one inside it).
    bool m_bOffRecord = false;

private:
    const DZBaseRemoteFile* m_pObject;
    DZRFTaskErrorScope* m_pOuter;
    bool m_bTask = false;  // a read task's: only a failure reaches the record
};

// The first failure among the tasks of one call, its code and text together as the task that
// failed set them (in a scope of its own, or on an object of its own, whose record the queuing
// call does not read): the call reports it as its own. Tasks on several threads keep failures
// here at once.
class DZRFTaskFailure {
public:
    // Keeps the failure unless one is kept already.
    void Keep(uint64_t code, const std::string& text);
    bool Failed() const;
    uint64_t Code() const;
    std::string Text() const;

private:
    mutable std::mutex m_Lock;
    uint64_t m_ulCode = 0;
    std::string m_sText;
};
