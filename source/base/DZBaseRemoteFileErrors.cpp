/*
 * Keeps the last error of a remote-file object when several threads work on it, and routes its log
 * lines. The object holds one shared record under m_ErrorMutex; a DZRFTaskErrorScope on the stack
 * gives its thread a private view of that record, which the getters and SetErrorCode() look for
 * first through Find(). Scopes form a linked list per thread and hand their outcome outward when
 * they end, so they must be destroyed in reverse order on the thread that made them.
 * DZRFTaskFailure instead collects one failure from several threads.
 */
#include "DZRemoteFile/CloudLog.h"
#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/DZRFTaskErrorScope.h"

#include "platform/DZPlatformInfo.h"
#include "DZRemoteFile/EvDebug.h"

#include <thread>

std::atomic<DZBaseRemoteFile::LogMessageCallback> DZBaseRemoteFile::m_gpLogMessageCallbackFunc{nullptr};

namespace {

// Head of this thread's list of scopes. Scopes for different objects share the list, so Find() has
// to compare the object.
thread_local DZRFTaskErrorScope* tInnermostScope = nullptr;

}  // namespace

DZRFTaskErrorScope::DZRFTaskErrorScope(const DZBaseRemoteFile* object, Start start)
    : m_pObject(object), m_pOuter(tInnermostScope), m_bTask(start == Start::FreshTask)
{
    // The thread's error in the record stays its own inside a nested scope.
    const DZRFTaskErrorScope* const outer = Find(object);
    // The scope is not in the list yet, so Find() gave the surrounding one. Taking over its write
    // number lets this scope clear an error that the outer one put in the record.
    if (outer != nullptr)
        m_ulOwnWrite = outer->m_ulOwnWrite;
    // Inside a scope that is off the record, a nested one stays off it too, whatever its start.
    m_bOffRecord = start != Start::FromRecord || (outer != nullptr && outer->m_bOffRecord);
    // A task starts from the record as it stands, as it would without a scope.
    if (object != nullptr && start == Start::FromRecord) {
        m_ulCode = object->GetLastErrorCode();
        m_sText = object->GetLastErrorText();
    }
    // Kept apart from the current error so that SetErrorCode() can tell a restored old error from
    // a new one.
    m_ulFoundCode = m_ulCode;
    m_sFoundText = m_sText;
    tInnermostScope = this;
}

DZRFTaskErrorScope::~DZRFTaskErrorScope()
{
    // Unlinked first: Find() and SetErrorCode() below must reach the surrounding scope, not this
    // one.
    tInnermostScope = m_pOuter;
    if (!m_bSet)
        return;
    DZRFTaskErrorScope* const outer = Find(m_pObject);
    // Both on the record, or the outer one off it: the outer scope takes the result directly. The
    // write number goes along, so the outer scope can still clear that error from the record.
    if (outer != nullptr && (outer->m_bOffRecord || !m_bOffRecord)) {
        outer->m_ulCode = m_ulCode;
        outer->m_sText = m_sText;
        outer->m_ulOwnWrite = m_ulOwnWrite;
        outer->m_bSet = true;
        return;
    }
    // The outcome of what stayed off the record reaches it now, through the scope around this one
    // that starts from the record, if there is one: a task that reads must not lose its failure.
    if (m_bOffRecord && m_pObject != nullptr && (m_ulCode != 0 || !m_bTask))
        const_cast<DZBaseRemoteFile*>(m_pObject)->SetErrorCode(m_ulCode, m_sText);
}

DZRFTaskErrorScope* DZRFTaskErrorScope::Find(const DZBaseRemoteFile* object)
{
    for (DZRFTaskErrorScope* scope = tInnermostScope; scope != nullptr; scope = scope->m_pOuter)
        if (scope->m_pObject == object)
            return scope;
    return nullptr;
}

// The first failure wins. Once a non-zero code is kept, later calls change nothing, so a caller
// that sees Failed() gets the code and text of the same failure.
void DZRFTaskFailure::Keep(uint64_t code, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_ulCode != 0)
        return;
    m_ulCode = code;
    m_sText = text;
}

bool DZRFTaskFailure::Failed() const
{
    return Code() != 0;
}

uint64_t DZRFTaskFailure::Code() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_ulCode;
}

std::string DZRFTaskFailure::Text() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_sText;
}

void DZBaseRemoteFile::SetErrorCode(uint64_t code, const std::string& text)
{
    DZRFTaskErrorScope* const scope = DZRFTaskErrorScope::Find(this);
    std::lock_guard<std::mutex> lock(m_ErrorMutex);
    if (scope != nullptr && scope->m_bOffRecord) {
        scope->m_ulCode = code;
        scope->m_sText = text;
        scope->m_bSet = true;
        return;
    }
    if (scope != nullptr) {
        // The record is this thread's own only while no write followed its last one. If this scope
        // made write 6 and another thread then made write 7, 7 differs from 6, and clearing here
        // leaves the other thread's error in the record.
        const bool recordHoldsOwnError = scope->m_ulOwnWrite != 0 && m_ulErrorWrites == scope->m_ulOwnWrite;
        scope->m_ulCode = code;
        scope->m_sText = text;
        scope->m_bSet = true;
        const bool putsBackWhatItFound = code == scope->m_ulFoundCode && text == scope->m_sFoundText;
        // Clearing, or restoring the error found at the start, is no new failure. It changes the
        // scope's view, but the record only where this thread's own error stands in it.
        if (code == 0 || putsBackWhatItFound) {
            if (recordHoldsOwnError) {
                m_ulLastErrorCode = code;
                m_sLastErrorString = text;
                ++m_ulErrorWrites;
            }
            scope->m_ulOwnWrite = 0;
            return;
        }
        m_ulLastErrorCode = code;
        m_sLastErrorString = text;
        scope->m_ulOwnWrite = ++m_ulErrorWrites;
        return;
    }
    m_ulLastErrorCode = code;
    m_sLastErrorString = text;
    ++m_ulErrorWrites;
}

uint64_t DZBaseRemoteFile::GetLastErrorCode() const
{
    if (const DZRFTaskErrorScope* scope = DZRFTaskErrorScope::Find(this))
        return scope->m_ulCode;
    std::lock_guard<std::mutex> lock(m_ErrorMutex);
    return m_ulLastErrorCode;
}

// Under a scope the reference is to the scope's own text: it changes with the next error set there
// and ends with the scope.
const std::string& DZBaseRemoteFile::GetLastErrorString() const
{
    if (const DZRFTaskErrorScope* scope = DZRFTaskErrorScope::Find(this))
        return scope->m_sText;
    // Workers of this object set errors at any time: the caller gets a copy of its own thread,
    // which only its next call here changes.
    std::lock_guard<std::mutex> lock(m_ErrorMutex);
    std::string& copy = m_ErrorTextCopies[std::this_thread::get_id()];
    copy = m_sLastErrorString;
    return copy;
}

// Reads code and text under one lock, so they belong together; separate getter calls could
// straddle another thread's write.
void DZBaseRemoteFile::ReadLastError(uint64_t& code, std::string& text) const
{
    if (const DZRFTaskErrorScope* scope = DZRFTaskErrorScope::Find(this)) {
        code = scope->m_ulCode;
        text = scope->m_sText;
        return;
    }
    std::lock_guard<std::mutex> lock(m_ErrorMutex);
    code = m_ulLastErrorCode;
    text = m_sLastErrorString;
}

void DZBaseRemoteFile::TakeLastErrorOf(const DZBaseRemoteFile& other)
{
    uint64_t code = 0;
    std::string text;
    // The other object's lock is released before SetErrorCode() takes this one's, so two objects
    // taking errors from each other cannot deadlock. A code of 0 is taken over as well.
    other.ReadLastError(code, text);
    SetErrorCode(code, text);
}

void DZBaseRemoteFile::ClearLastErrorCode()
{
    if (DZRFTaskErrorScope::Find(this) != nullptr) {
        // Only the code goes; the text stays readable. ClearLastError() drops both.
        SetErrorCode(0, GetLastErrorText());
        return;
    }
    std::lock_guard<std::mutex> lock(m_ErrorMutex);
    m_ulLastErrorCode = 0;
    ++m_ulErrorWrites;
}

void DZBaseRemoteFile::ClearLastError()
{
    SetErrorCode(0, std::string());
}

std::string DZBaseRemoteFile::GetLastErrorText() const
{
    if (const DZRFTaskErrorScope* scope = DZRFTaskErrorScope::Find(this))
        return scope->m_sText;
    std::lock_guard<std::mutex> lock(m_ErrorMutex);
    return m_sLastErrorString;
}

CJbError DZBaseRemoteFile::GetLastMMErrorCode() const
{
    uint64_t code = 0;
    std::string text;
    ReadLastError(code, text);
    if (code == 0)
        return CJbError::Success();
    // Each code that IsItemNotFound() accepts is reported as 993, so 1005 becomes 993, while 44070
    // passes unchanged. Other codes keep their low 32 bits only.
    const int32_t platformCode = IsItemNotFound(code) ? 993 : static_cast<int32_t>(static_cast<uint32_t>(code));
    return FXErrorUtil::ErrorMM(FXCodeLocation{"DZBaseRemoteFile", __func__, __LINE__}, platformCode, "%s",
                                text.c_str());
}

// Only a service (or the disk) saying that nothing is there counts. 44070 is a request that never
// went out (the metadata guard) or one the service refused as malformed (InvalidURI): taking it
// for "not found" would let a delete succeed with nothing done.
bool DZBaseRemoteFile::IsItemNotFound(uint64_t code) const
{
    switch (code) {
    case 1005:
    case 993:
    case 44107:
    case 44137:
    case 750:
        return true;
    default:
        return false;
    }
}

void DZBaseRemoteFile::SetLogMessageCallbackFunc(LogMessageCallback callback)
{
    m_gpLogMessageCallbackFunc.store(callback, std::memory_order_release);
}

void DZBaseRemoteFile::LogMessage(int level, int64_t jobId, const std::string& text) noexcept
{
    try {
        if (gCloudActivityLog.IsInit())
            gCloudActivityLog.LogEventMessage(level, jobId, text);
        // Loaded once into a local, so a callback reset by another thread between test and call
        // cannot turn into a null call. A callback replaces the debug logger below, but not the
        // activity log above.
        if (LogMessageCallback callback = m_gpLogMessageCallbackFunc.load(std::memory_order_acquire)) {
            const int64_t jobIdCopy = jobId;
            callback(level, jobIdCopy, text);
            return;
        }
        if (!DZPI_Focus::getFocus().empty())
            EvDebug::defaultLogger().debugLvl(level, jobId, "%s", text.c_str());
    } catch (...) {
        // Logging never fails its caller.
    }
}

// With the activity log initialised, the line goes there alone and the callback is not called;
// LogMessage() serves only as the fallback.
void DZBaseRemoteFile::ActivityLogMessage(int level, int64_t jobId, const std::string& text) noexcept
{
    try {
        if (gCloudActivityLog.IsInit()) {
            gCloudActivityLog.LogEventMessage(level, jobId, text);
            return;
        }
    } catch (...) {
        return;
    }
    LogMessage(level, jobId, text);
}

int DZBaseRemoteFile::ActivityLogGetDebugLevel()
{
    return gCloudActivityLog.GetDebugLevel();
}
