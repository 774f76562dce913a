// Restore and storage-class jobs over lists of names kept in local text files: each job spreads
// its items over a pool of its own, created, drained and destroyed inside the one call, and
// sorts the names into output lists.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "base/CRemoteFileSet.h"
#include "base/DZBaseRemoteFileRestoreJobs.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "base/DZRFExceptionText.h"
#include "base/DZRFTaskErrorScope.h"
#include "platform/DZClock.h"
#include "DZRemoteFile/DZFile.h"
#include "DZRemoteFile/DzCriticalSection.h"
#include "DZRemoteFile/DzMonitor.h"
#include "DZRemoteFile/DzThread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <initializer_list>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace {

// A list file that names something other than a file of names.
constexpr uint64_t kNotAListFileCode = 103;
// Serves both ends of the read: OpenInput reports it when the list will not open, Finish when
// reading stopped before the end. The message text tells the two apart.
constexpr uint64_t kChangeListCode = 976;
constexpr const char* kChangeJob = "DZBaseRemoteFile::ChangeStorageClassWithFullList";

}  // namespace

// Lines that name nothing are skipped inside the loop, so a caller gets a usable name or false.
// The lines "a b\r", "  " and "c" give "a b", then "c", then false.
bool ReadListName(std::istream& input, std::string& name)
{
    // A last line without a newline still counts as a name: getline succeeds as long as it
    // extracted something before the end.
    while (std::getline(input, name)) {
        // A list written on Windows ends its lines in CR LF: the CR is no part of the name.
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        // This test decides only whether the line names something. Blanks before, inside or after
        // a name are kept, since they may belong to it.
        if (name.find_first_not_of(" \t") != std::string::npos)
            return true;
    }
    // False covers the normal end as well as a read error. The caller has to look at bad()
    // afterwards to tell them apart, as ListReadWhole and GetContent do.
    return false;
}

// Sets the error on object and logs it, so a caller only has to return on false. The input stream
// is left open and at its start on true.
bool OpenListFile(DZBaseRemoteFile& object, const std::string& path, uint64_t code, const std::string& message,
                  std::ifstream& input)
{
    struct stat status {};
    // The type is tested before the open because a stream may open a folder and fail only at the
    // first read, which would look like an empty list. When stat itself fails, as for a missing
    // path, control goes on to the open below, and that failure gets the caller's code. stat
    // follows links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
        object.SetErrorCode(kNotAListFileCode, message + path + ": " +
                                                   (S_ISDIR(status.st_mode) ? "a folder" : "not a regular file") +
                                                   " is no list of names");
        object.LogEventMessage(-1, object.GetLastErrorText());
        return false;
    }
    input.open(path, std::ios::binary);
    if (input.is_open())
        return true;
    object.SetErrorCode(code, message + path);
    object.LogEventMessage(-1, object.GetLastErrorText());
    return false;
}

bool ListReadWhole(DZBaseRemoteFile& object, const std::string& path, uint64_t code, const std::string& operation,
                   const std::istream& input)
{
    // Only bad() marks a real read error. The eof and fail bits are set by any loop that reads to
    // the normal end and must not be taken for one.
    if (!input.bad())
        return true;
    object.SetErrorCode(code, operation + " - failed to read list file " + path);
    object.LogEventMessage(-1, object.GetLastErrorText());
    return false;
}

// The list file record.

void DZRFListFileInfo::SetCount(int64_t count)
{
    m_llCount = count;
    // A list of no names is an empty file: the next step reads it as such, where a removed one
    // would fail to open. Only a regular file is emptied, and none is made.
    struct stat status {};
    if (count == 0 && ::stat(m_sFileName.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        // The result is taken up and dropped: this method returns nothing, and the count set above
        // stands either way.
        [[maybe_unused]] const int emptied = ::truncate(m_sFileName.c_str(), 0);
    }
}

// Counts newline bytes, not names, so it agrees with GetContent only for lists without blank lines
// and with a newline at the end, such as SetContent writes from plain names. "a\n\nb\n" counts 3
// here, while GetContent returns two names. A file that cannot be opened counts 0.
int64_t DZRFListFileInfo::CheckCount()
{
    int64_t count = 0;
    std::ifstream file(m_sFileName, std::ios::binary);
    if (file.is_open()) {
        char buffer[65536];
        // The last block is usually short: read() then reports failure although bytes arrived, so
        // gcount() must be tested too or the tail would go uncounted. A file of 70000 bytes gives
        // 65536, then 4464 with a failed read, then 0, which ends the loop.
        while (file.read(buffer, sizeof(buffer)) || file.gcount() > 0) {
            const std::streamsize got = file.gcount();
            for (std::streamsize i = 0; i < got; ++i)
                if (buffer[i] == '\n')
                    ++count;
        }
    }
    m_llCount = count;
    return count;
}

// Replaces the whole file. It is truncated on opening, so the former content is gone even when a
// later write fails, while the count keeps its old value unless everything was written.
bool DZRFListFileInfo::SetContent(const std::vector<std::string>& names)
{
    std::ofstream file(m_sFileName, std::ios::binary | std::ios::trunc);
    if (!file.is_open())
        return false;
    for (const std::string& name : names)
        file << name << '\n';
    // A list cut short by a failed write is no list.
    file.close();
    // close() flushes what is still buffered and sets the fail bit if that does not succeed, and
    // earlier write errors stay set, so this one test covers the whole list. It has to come after
    // the close.
    if (file.fail())
        return false;
    m_llCount = static_cast<int64_t>(names.size());
    return true;
}

// Clears names first, so nothing from an earlier call survives a failure. When a read error ends
// the loop, names holds what was read up to there and the result is false.
bool DZRFListFileInfo::GetContent(std::vector<std::string>& names) const
{
    names.clear();
    struct stat status {};
    if (::stat(m_sFileName.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode))
        return false;
    std::ifstream file(m_sFileName, std::ios::binary);
    if (!file.is_open())
        return false;
    std::string name;
    while (ReadListName(file, name))
        names.push_back(name);
    return !file.bad();
}

namespace {

constexpr int kBacklogFactor = 4;
constexpr int64_t kBacklogSleepMs = 1000;
// The code an item gets when its task threw or could not run.
constexpr uint64_t kItemFailedCode = 103;
constexpr uint64_t kListWriteFailedCode = 44112;

// The work order for one name, allocated by the job and deleted by the task, or by QueueItem when
// the pool refuses it. Its pointers lead to local variables of the job, so the job must not return
// before its pool has drained.
struct GetChangeStorgeClassFileListParameters {
    std::string m_sName;
    int m_iStorageClass = 0;
    int m_iOption = 0;
    int m_iContentFilter = 0;
    std::ostream* m_pFullList = nullptr;
    std::ostream* m_pFailedList = nullptr;
    DzSafeFlags* m_pListed = nullptr;
    DzSafeFlags* m_pFailed = nullptr;
    // The calling object itself, shared by all tasks of the job, unlike RestoreParameters, whose
    // task borrows an instance from a set.
    DZBaseRemoteFile* m_pRemoteFile = nullptr;
    DzCriticalSection* m_pLock = nullptr;
    std::set<std::string>* m_pTaken = nullptr;  // the names written to the full list, under the lock
};

// The work order for one name of a full list, with the same ownership as the record above. The
// first, second and third lists and counters match the three outcome numbers that
// ChangeStorgeClass fills; for a restore they are started, in progress and restored.
struct ChangeStorgeClassForFileParameters {
    std::string m_sName;
    DZBaseRemoteFile* m_pRemoteFile = nullptr;
    // RestoreFilesWithFullList passes -1 as well: it stands for a restore that asks for no
    // particular storage class.
    int m_iStorageClass = -1;
    int m_iDays = 0;
    int m_iTier = 0;
    std::ostream* m_pFirstList = nullptr;
    std::ostream* m_pSecondList = nullptr;
    std::ostream* m_pThirdList = nullptr;
    std::ostream* m_pFailedList = nullptr;
    DzSafeFlags* m_pFirst = nullptr;
    DzSafeFlags* m_pSecond = nullptr;
    DzSafeFlags* m_pThird = nullptr;
    DzSafeFlags* m_pFailed = nullptr;
    DzCriticalSection* m_pLock = nullptr;
};

}  // namespace

// A null counter is accepted so that a task can add all its results without knowing which ones its
// job keeps. The listing job, for instance, leaves m_pStarted, m_pInProgress and m_pRestored null.
void AddTo(DzSafeFlags* counter, long long value)
{
    if (counter != nullptr && value != 0)
        *counter += static_cast<int>(value);
}

// The stream is null when the list file could not be opened. The line is then dropped here, but
// its count still goes up, and that is how ListOutput::Close later knows that lines were lost.
void WriteLine(std::ostream* stream, const std::string& name)
{
    if (stream != nullptr)
        *stream << name << '\n';
}

// Zero or a negative setting means that none is configured. The setting is read anew for each job,
// so a change applies from the next job on and does not resize a running pool.
int JobPoolSize(int fallback)
{
    const int configured = DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount.load();
    return configured > 0 ? configured : fallback;
}

void WaitForBacklog(DzThreadPool& pool)
{
    // With a pool of 100 the producer sleeps in steps of one second while the count is above 400;
    // with a single worker, while it is above 4. This bounds the records held in memory when the
    // list file is very long.
    while (pool.getTotalWorkerListCount() > kBacklogFactor * pool.getMaxCount())
        DZClock::SleepMs(kBacklogSleepMs);
}

namespace {

// An item that did not come through its work: into the failed list and the failed count.
void RecordFailedItem(DzCriticalSection* lock, std::ostream* failedList, DzSafeFlags* failed, const std::string& name)
{
    // Without a lock no line is written, as the stream is shared between tasks, but the item still
    // counts as failed. The count is added outside the lock and so relies on DzSafeFlags itself
    // being fit for use from several threads.
    if (lock != nullptr) {
        DzCriticalSectionLock guard(lock);
        WriteLine(failedList, name);
    }
    AddTo(failed, 1);
}

// Closes the outputs, each with the number of lines it should hold, and reports a list that
// could not be written: the job's result would otherwise be lost with it.
bool CloseOutputs(DZBaseRemoteFile& object, const char* operation,
                  std::initializer_list<std::pair<ListOutput*, int>> outputs)
{
    // The loop goes on after a failure so that all outputs get closed and each failed one is
    // logged. The error on the object is then that of the last failed list.
    bool written = true;
    for (const auto& [output, lines] : outputs) {
        if (!output->Close(lines)) {
            written = false;
            object.SetErrorCode(kListWriteFailedCode,
                                std::string(operation) + " - failed to write list file " + output->path());
            object.LogEventMessage(-1, object.GetLastErrorText());
        }
    }
    return written;
}

// Names gathered by an expansion task go to the full list whatever the task's result, each once
// in the job however many of its items name it (a folder and a file in it): an object listed twice
// would be restored and counted twice.
void RecordGathered(DzCriticalSection* lock, std::ostream* fullList, DzSafeFlags* listed, std::set<std::string>* taken,
                    const std::vector<std::string>& names)
{
    if (fullList == nullptr || lock == nullptr)
        return;
    // The set, the count and the stream change under one hold of the lock. Otherwise two tasks
    // that found the same name could both pass the test before either had written it.
    DzCriticalSectionLock guard(lock);
    for (const std::string& name : names) {
        // insert() reports false for a name already taken. If a folder yields a/1 and a/2 and
        // another item yields a/1 again, the list gets two lines and the count is 2.
        if (taken != nullptr && !taken->insert(name).second)
            continue;
        AddTo(listed, 1);
        WriteLine(fullList, name);
    }
}

// A failed item's reason on the job's calling object, where the host reads why the job failed:
// the item's own error, or the reason the task has when the item's call left none.
void RecordItemError(DZBaseRemoteFile* caller, const DZBaseRemoteFile* worker, const std::string& message)
{
    // When the worker is the caller itself, the error is already where it is wanted, and copying
    // it would only put the message in front of it again.
    if (caller == nullptr || caller == worker)
        return;
    // Both values are read from the worker, so this must run while the task still holds it. A
    // worker that is null or has code 0 yields code 103, and an empty text becomes "no reason
    // given".
    const uint64_t code = worker != nullptr ? worker->GetLastErrorCode() : 0;
    const std::string text = worker != nullptr ? worker->GetLastErrorText() : std::string();
    caller->SetErrorCode(code != 0 ? code : kItemFailedCode, message + (text.empty() ? "no reason given" : text));
}

// A job that failed some items leaves a reason on the calling object also when no item's call
// left one there.
void RequireJobError(DZBaseRemoteFile& object, const char* operation, int failed)
{
    // A code that is already set is kept, since it says more than a bare number of items.
    if (failed > 0 && object.GetLastErrorCode() == 0)
        object.SetErrorCode(kItemFailedCode, std::string(operation) + " - " + std::to_string(failed) +
                                                 " items failed without a reason");
}

}  // namespace

bool StorageClassJobLists::OpenInput(DZBaseRemoteFile& object, const DZRFListFileInfo& list, std::ifstream& input)
{
    return OpenListFile(object, list.GetFileName(), kChangeListCode,
                        std::string(kChangeJob) + " - failed to open list file ", input);
}

// Call it once the pool has drained, because tasks write to these streams and counters until then.
// The input may be closed already, as only its state bits are looked at.
bool StorageClassJobLists::Finish(DZBaseRemoteFile& object, const std::ifstream& input, const std::string& path)
{
    // The order settles which error remains. A read error is set first, so RequireJobError finds a
    // code and leaves it; a list that could not be written is reported last and replaces what was
    // there.
    const bool read = ListReadWhole(object, path, kChangeListCode, kChangeJob, input);
    RequireJobError(object, kChangeJob, m_oFailed);
    const bool written = CloseOutputs(object, kChangeJob,
                                      {{&m_oFirstOutput, m_oFirst},
                                       {&m_oSecondOutput, m_oSecond},
                                       {&m_oThirdOutput, m_oThird},
                                       {&m_oFailedOutput, m_oFailed}});
    // The counts follow the close because SetCount works on the file by its path and empties it
    // for a count of 0, which should not happen under a stream that is still open.
    m_rFirst.SetCount(m_oFirst);
    m_rSecond.SetCount(m_oSecond);
    m_rThird.SetCount(m_oThird);
    m_rFailed.SetCount(m_oFailed);
    // The three results were worked out beforehand, so a failure in one does not keep the other
    // steps from running.
    return m_oFailed == 0 && written && read;
}

// Borrows an instance, restores or lists the name with it, records the outcome and hands the
// instance back. The record is deleted here on success and failure alike; a null argument does
// nothing.
void HandleRestoreThread(void* argument)
{
    RestoreParameters* parameters = static_cast<RestoreParameters*>(argument);
    bool result = true;
    std::string name;
    int64_t jobId = -1;
    if (parameters != nullptr) {
        // A copy, because the log line at the end still needs the name after the record is
        // deleted.
        name = parameters->m_sName;
        // The calls take the name without its closing delimiter, while m_sName keeps it and later
        // tells folder from file. With "/" as the delimiter, "docs/a/" becomes "docs/a" and goes
        // to RestoreFolder; "docs/a" goes to RestoreFile.
        if (EndsWithDelimiter(name))
            name.pop_back();
        DZBaseRemoteFile* object = nullptr;
        bool threw = false;
        try {
            // Borrowing happens inside the try so that an exception from it also ends as a failed
            // item. In that case object is still null in the handler.
            if (parameters->m_pInstanceSet != nullptr)
                object = parameters->m_pInstanceSet->PopCRemoteFile();
            if (object == nullptr) {
                // No instance to work on (the factory gave none): the item is not done.
                result = false;
                RecordFailedItem(parameters->m_pLock, parameters->m_pFailedList, parameters->m_pFailed, name);
                DZBaseRemoteFile::LogMessage(1, jobId, "Failed to recall the cloud item " + name +
                                                           ", error: no remote file instance is available.");
                if (parameters->m_pCaller != nullptr)
                    parameters->m_pCaller->SetErrorCode(kItemFailedCode, "Failed to recall the cloud item " + name +
                                                                             ", error: no remote file instance is "
                                                                             "available.");
            } else {
                jobId = object->GetJobID();
                const bool folder = EndsWithDelimiter(parameters->m_sName);
                std::vector<std::string> gathered;
                // The list pointer is null for a real restore, so gathered stays empty and
                // RecordGathered adds nothing.
                std::vector<std::string>* list = parameters->m_bListOnly ? &gathered : nullptr;
                long long started = 0;
                long long inProgress = 0;
                long long restored = 0;
                if (folder)
                    result = object->RestoreFolder(name, parameters->m_iDays, parameters->m_iTier,
                                                   parameters->m_iContentFilter, started, inProgress, restored,
                                                   parameters->m_bListOnly, list);
                else
                    result = object->RestoreFile(name, parameters->m_iDays, parameters->m_iTier,
                                                 std::vector<DZRFRange>(), started, inProgress, restored,
                                                 parameters->m_bListOnly, list);
                // Runs before the result is looked at: a folder that failed halfway still
                // contributes the names it found, besides being a failed item itself.
                RecordGathered(parameters->m_pLock, parameters->m_pFullList, parameters->m_pListed,
                               parameters->m_pTaken, gathered);
                AddTo(parameters->m_pStarted, started);
                AddTo(parameters->m_pInProgress, inProgress);
                AddTo(parameters->m_pRestored, restored);
                if (result) {
                    DZBaseRemoteFile::LogMessage(1, jobId, name + " processed.");
                } else {
                    RecordFailedItem(parameters->m_pLock, parameters->m_pFailedList, parameters->m_pFailed, name);
                    DZBaseRemoteFile::LogMessage(1, jobId, "Failed to recall the cloud item " + name + ", error: " +
                                                               object->GetLastErrorText());
                    // Must come before the instance goes back to the set, where another task could
                    // borrow it and overwrite the error.
                    RecordItemError(parameters->m_pCaller, object, "Failed to recall the cloud item " + name +
                                                                       ", error: ");
                }
            }
        } catch (...) {
            const std::string what = ExceptionText(std::current_exception());
            DZBaseRemoteFile::LogMessage(-1, -1, "Failed to call RestoreRemoteFile() for " + name);
            // The worker's error is set first because RecordItemError takes the reason from it.
            // Without an instance the caller gets code 103 and "no reason given".
            if (object != nullptr)
                object->SetErrorCode(kItemFailedCode, "Failed to call RestoreRemoteFile() for " + name + ": " + what);
            RecordItemError(parameters->m_pCaller, object, "Failed to call RestoreRemoteFile() for " + name + ": ");
            result = false;
            RecordFailedItem(parameters->m_pLock, parameters->m_pFailedList, parameters->m_pFailed, name);
            threw = true;
        }
        // An exception may have left the instance half changed, so it is discarded instead of
        // being lent to the next task. A plain failure returned as false does not count as that,
        // and the instance goes back to the set.
        if (threw)
            CRemoteFileSet::DiscardCRemoteFile(object);
        else if (parameters->m_pInstanceSet != nullptr)
            parameters->m_pInstanceSet->PushCRemoteFile(object);
    }
    delete parameters;
    if (!result)
        DZBaseRemoteFile::LogMessage(1, jobId, "HandleFileRestoreThread() - failed for " + name);
}

namespace {

// Expands one name into the objects whose class is to change. It works directly on the job's
// calling object, so there is no instance to borrow or return, and errors are set on that object
// itself.
void HandleGetChangeStorgeClassFileList(void* argument)
{
    GetChangeStorgeClassFileListParameters* parameters = static_cast<GetChangeStorgeClassFileListParameters*>(argument);
    bool result = true;
    std::string name;
    int64_t jobId = -1;
    if (parameters != nullptr) {
        name = parameters->m_sName;
        DZBaseRemoteFile* object = parameters->m_pRemoteFile;
        // Declared ahead of the try so that it is still alive in the handler below, which sets an
        // error on the same object.
        DZRFTaskErrorScope taskErrors(object);
        try {
            if (object == nullptr) {
                result = false;
                RecordFailedItem(parameters->m_pLock, parameters->m_pFailedList, parameters->m_pFailed, name);
            } else {
                jobId = object->GetJobID();
                // For a vault the name is taken as it stands, without a call to the store: it goes
                // straight to the full list and the item succeeds.
                const bool vault = object->GetVendorType() == kGlacierVaultType;
                std::vector<std::string> gathered;
                if (vault)
                    gathered.push_back(name);
                else
                    result = object->GetChangeStorageClassFiles(name, parameters->m_iStorageClass,
                                                                parameters->m_iOption, parameters->m_iContentFilter,
                                                                gathered);
                RecordGathered(parameters->m_pLock, parameters->m_pFullList, parameters->m_pListed,
                               parameters->m_pTaken, gathered);
                if (result) {
                    if (!vault)
                        DZBaseRemoteFile::LogMessage(1, jobId, name + " processed.");
                } else {
                    RecordFailedItem(parameters->m_pLock, parameters->m_pFailedList, parameters->m_pFailed, name);
                    DZBaseRemoteFile::LogMessage(1, jobId, "Failed to get the object list for the cloud item " + name +
                                                               ", error: " + object->GetLastErrorText());
                }
            }
        } catch (...) {
            const std::string what = ExceptionText(std::current_exception());
            DZBaseRemoteFile::LogMessage(-1, -1, "Failed to call GetChangeStorageClassFiles() for " + name);
            if (object != nullptr)
                object->SetErrorCode(kItemFailedCode,
                                     "Failed to call GetChangeStorageClassFiles() for " + name + ": " + what);
            result = false;
            RecordFailedItem(parameters->m_pLock, parameters->m_pFailedList, parameters->m_pFailed, name);
        }
    }
    delete parameters;
    if (!result)
        DZBaseRemoteFile::LogMessage(1, jobId, "HandleFileRestoreThread() - failed for " + name);
}

// Changes the class of one name, or restores it, and sorts it by the three outcome numbers the
// call returns. Like the listing task it runs on the shared calling object and deletes its record
// at the end.
void HandleChangeStorgeClassForFileThread(void* argument)
{
    ChangeStorgeClassForFileParameters* parameters = static_cast<ChangeStorgeClassForFileParameters*>(argument);
    bool result = true;
    std::string name;
    int64_t jobId = -1;
    if (parameters != nullptr) {
        name = parameters->m_sName;
        DZBaseRemoteFile* object = parameters->m_pRemoteFile;
        DZRFTaskErrorScope taskErrors(object);
        try {
            if (object == nullptr) {
                result = false;
                RecordFailedItem(parameters->m_pLock, parameters->m_pFailedList, parameters->m_pFailed, name);
            } else {
                jobId = object->GetJobID();
                long long first = 0;
                long long second = 0;
                long long third = 0;
                result = object->ChangeStorgeClass(name, parameters->m_iStorageClass, parameters->m_iDays,
                                                   parameters->m_iTier, first, second, third);
                // A store without tiers or archives succeeds without an outcome: nothing had to change, so
                // the name belongs with the objects already in the wanted state rather than in no list.
                if (result && first <= 0 && second <= 0 && third <= 0)
                    third = 1;
                if (parameters->m_pLock != nullptr) {
                    DzCriticalSectionLock guard(parameters->m_pLock);
                    // The tests are separate rather than a chain of else, so the name goes to each
                    // list whose outcome is above zero. All lines of one item are written under a
                    // single hold of the lock.
                    if (first > 0)
                        WriteLine(parameters->m_pFirstList, name);
                    if (second > 0)
                        WriteLine(parameters->m_pSecondList, name);
                    if (third > 0)
                        WriteLine(parameters->m_pThirdList, name);
                    if (!result)
                        WriteLine(parameters->m_pFailedList, name);
                }
                AddTo(parameters->m_pFirst, first);
                AddTo(parameters->m_pSecond, second);
                AddTo(parameters->m_pThird, third);
                if (result) {
                    DZBaseRemoteFile::LogMessage(1, jobId, name + " processed.");
                } else {
                    // Only the count is added here, as the line in the failed list was written
                    // under the lock above. Calling RecordFailedItem instead would list the name
                    // twice.
                    AddTo(parameters->m_pFailed, 1);
                    DZBaseRemoteFile::LogMessage(1, jobId, "Failed to recall the cloud item " + name + ", error: " +
                                                               object->GetLastErrorText());
                }
            }
        } catch (...) {
            const std::string what = ExceptionText(std::current_exception());
            DZBaseRemoteFile::LogMessage(-1, -1, "Failed to call HandleChangeStorgeClassForFileThread() for " + name);
            if (object != nullptr)
                object->SetErrorCode(kItemFailedCode,
                                     "Failed to call HandleChangeStorgeClassForFileThread() for " + name + ": " + what);
            result = false;
            RecordFailedItem(parameters->m_pLock, parameters->m_pFailedList, parameters->m_pFailed, name);
        }
    }
    delete parameters;
    if (!result)
        DZBaseRemoteFile::LogMessage(1, jobId, "HandleChangeStorgeClassForFileThread() - failed for " + name);
}

// Tasks that share the calling object. An object without a root folder of its own takes it from
// every name it maps (and sets itself up again), so its tasks must run one at a time.
int SharedObjectPoolSize(bool rootFolderFromNames)
{
    // A setting of 20 gives 20 tasks at once for an object with a fixed root folder, but still 1
    // for one that takes its root from the names.
    return rootFolderFromNames ? 1 : JobPoolSize(kDefaultJobPoolSize);
}

// Queues one record; a record the pool refuses is a failed item.
template <typename Parameters>
void QueueItem(DzThreadPool& pool, DzThreadFunction task, Parameters* parameters, DzCriticalSection& lock,
               std::ostream* failedList, DzSafeFlags& failed, int64_t jobId)
{
    // Copied before the record is handed over: once doWork accepts it, the task may have run and
    // deleted it before doWork returns.
    const std::string name = parameters->m_sName;
    if (!pool.doWork(task, parameters)) {
        // A refused record never reaches a task, so it is still owned here and nothing else would
        // free it.
        delete parameters;
        RecordFailedItem(&lock, failedList, &failed, name);
        DZBaseRemoteFile::LogMessage(1, jobId, "Failed to queue the cloud item " + name);
    }
    // Waiting after each item holds back the loop that reads the list file, so the file is read no
    // faster than the pool works.
    WaitForBacklog(pool);
}

}  // namespace

// Expands the names of a list file into single objects by running the restore task in list-only
// mode. The full list it writes is in the form that RestoreFilesWithFullList reads.
bool DZBaseRemoteFile::GetRestoreFullFileList(const std::string& listPath, int contentFilter,
                                              DZRFListFileInfo& fullList, DZRFListFileInfo& failedList)
{
    constexpr const char* kOperation = "DZBaseRemoteFile::GetRestoreFullFileList";
    std::ifstream input;
    // The input is opened before the outputs are made, because a ListOutput empties its file on
    // construction. A job whose input cannot be opened leaves earlier result lists as they were.
    if (!OpenListFile(*this, listPath, 1005, std::string(kOperation) + " - failed to open list file ", input))
        return false;

    DzSafeFlags listed(0);
    DzSafeFlags failed(0);
    DzCriticalSection lock;
    ListOutput fullOutput(fullList);
    ListOutput failedOutput(failedList);
    CRemoteFileSet instances(this);
    std::set<std::string> queued;
    std::set<std::string> taken;
    // Declared after all that the tasks point to, so it is destroyed first if the function is left
    // early. Keep new shared objects above it.
    DzThreadPool pool;
    // Each task works on its own instance from the set, so the pool need not shrink to one for an
    // object that takes its root folder from names.
    pool.initThreadPool("RestoreFileList", kPoolIdleSeconds, 0, JobPoolSize(kDefaultJobPoolSize), 0);

    std::string item;
    while (ReadListName(input, item)) {
        // Repeats in the input are dropped before queueing: "a", "b", "a" makes two items. This
        // set belongs to the producer alone and needs no lock, whereas taken is shared by the
        // tasks and is used under it.
        if (!queued.insert(item).second)
            continue;
        RestoreParameters* parameters = new RestoreParameters();
        parameters->m_sName = item;
        parameters->m_iContentFilter = contentFilter;
        parameters->m_bListOnly = true;
        parameters->m_pFullList = fullOutput.stream();
        parameters->m_pFailedList = failedOutput.stream();
        parameters->m_pListed = &listed;
        parameters->m_pFailed = &failed;
        parameters->m_pInstanceSet = &instances;
        parameters->m_pLock = &lock;
        parameters->m_pTaken = &taken;
        parameters->m_pCaller = this;
        QueueItem(pool, HandleRestoreThread, parameters, lock, failedOutput.stream(), failed, m_llJobID);
    }
    // The lines below read the counters and close the streams that tasks write to, so the pool
    // must have drained first.
    pool.waitForAllThreads(true, true, true, -1);
    // Names read before a read error have been worked on and stay in the results, but the job as a
    // whole returns false.
    const bool read = ListReadWhole(*this, listPath, 1005, kOperation, input);
    RequireJobError(*this, kOperation, failed);
    const bool written = CloseOutputs(*this, kOperation, {{&fullOutput, listed}, {&failedOutput, failed}});

    fullList.SetCount(listed);
    failedList.SetCount(failed);
    return failed == 0 && written && read;
}

// Follows the same steps as GetRestoreFullFileList, but the tasks share this object instead of
// borrowing clones, which is why the pool size comes from SharedObjectPoolSize.
bool DZBaseRemoteFile::GetChangeStorageClassFileList(const std::string& listPath, int storageClass, int option,
                                                     int contentFilter, DZRFListFileInfo& fullList,
                                                     DZRFListFileInfo& failedList)
{
    constexpr const char* kOperation = "DZBaseRemoteFile::GetChangeStorageClassFileList";
    std::ifstream input;
    if (!OpenListFile(*this, listPath, 1005, std::string(kOperation) + " - failed to open list file ", input))
        return false;

    DzSafeFlags listed(0);
    DzSafeFlags failed(0);
    DzCriticalSection lock;
    ListOutput fullOutput(fullList);
    ListOutput failedOutput(failedList);
    std::set<std::string> queued;
    std::set<std::string> taken;
    DzThreadPool pool;
    pool.initThreadPool("GetChangeStorageClassFileList", kPoolIdleSeconds, 0,
                        SharedObjectPoolSize(m_bRootFolderInFileName), 0);

    std::string item;
    while (ReadListName(input, item)) {
        if (!queued.insert(item).second)
            continue;
        GetChangeStorgeClassFileListParameters* parameters = new GetChangeStorgeClassFileListParameters();
        parameters->m_sName = item;
        parameters->m_iStorageClass = storageClass;
        parameters->m_iOption = option;
        parameters->m_iContentFilter = contentFilter;
        parameters->m_pFullList = fullOutput.stream();
        parameters->m_pFailedList = failedOutput.stream();
        parameters->m_pListed = &listed;
        parameters->m_pFailed = &failed;
        parameters->m_pRemoteFile = this;
        parameters->m_pLock = &lock;
        parameters->m_pTaken = &taken;
        QueueItem(pool, HandleGetChangeStorgeClassFileList, parameters, lock, failedOutput.stream(), failed,
                  m_llJobID);
    }
    pool.waitForAllThreads(true, true, true, -1);
    const bool read = ListReadWhole(*this, listPath, 1005, kOperation, input);
    RequireJobError(*this, kOperation, failed);
    const bool written = CloseOutputs(*this, kOperation, {{&fullOutput, listed}, {&failedOutput, failed}});

    fullList.SetCount(listed);
    failedList.SetCount(failed);
    return failed == 0 && written && read;
}

bool DZBaseRemoteFile::RestoreFilesWithFullList(const DZRFListFileInfo& fullList, int days, int tier,
                                                long long& total, DZRFListFileInfo& startedList,
                                                DZRFListFileInfo& inProgressList, DZRFListFileInfo& restoredList,
                                                DZRFListFileInfo& failedList)
{
    // A restore is the storage-class job with class -1. The started, in-progress and restored
    // lists take the places of the first, second and third.
    return ChangeStorageClassWithFullList(fullList, -1, days, tier, total, startedList, inProgressList, restoredList,
                                          failedList);
}

// Names are not checked for repeats here: the jobs that build a full list already write each name
// once. In a list from elsewhere, a name given twice is worked on twice and counts twice in total.
bool DZBaseRemoteFile::ChangeStorageClassWithFullList(const DZRFListFileInfo& fullList, int storageClass, int days,
                                                      int tier, long long& total, DZRFListFileInfo& firstList,
                                                      DZRFListFileInfo& secondList, DZRFListFileInfo& thirdList,
                                                      DZRFListFileInfo& failedList)
{
    // Zero or a negative number of days becomes 7, for restores and class changes alike.
    if (days <= 0)
        days = 7;
    std::ifstream input;
    // OpenInput is static so that it can run before the lists exist, as constructing them empties
    // the four result files.
    if (!StorageClassJobLists::OpenInput(*this, fullList, input))
        return false;

    // Holds the streams, counters and lock that the tasks point to, and must therefore be declared
    // before the pool.
    StorageClassJobLists lists(firstList, secondList, thirdList, failedList);
    DzThreadPool pool;
    pool.initThreadPool("ChangeStorageClassWithFullList", kPoolIdleSeconds, 0,
                        SharedObjectPoolSize(m_bRootFolderInFileName), 0);

    // Set only after the input has opened, so a failed open leaves the caller's value alone. It
    // counts the names read, including those the pool refuses, but not blank lines.
    total = 0;
    std::string line;
    while (ReadListName(input, line)) {
        ChangeStorgeClassForFileParameters* parameters = new ChangeStorgeClassForFileParameters();
        parameters->m_sName = line;
        parameters->m_pRemoteFile = this;
        parameters->m_iStorageClass = storageClass;
        parameters->m_iDays = days;
        parameters->m_iTier = tier;
        parameters->m_pFirstList = lists.m_oFirstOutput.stream();
        parameters->m_pSecondList = lists.m_oSecondOutput.stream();
        parameters->m_pThirdList = lists.m_oThirdOutput.stream();
        parameters->m_pFailedList = lists.m_oFailedOutput.stream();
        parameters->m_pFirst = &lists.m_oFirst;
        parameters->m_pSecond = &lists.m_oSecond;
        parameters->m_pThird = &lists.m_oThird;
        parameters->m_pFailed = &lists.m_oFailed;
        parameters->m_pLock = &lists.m_oLock;
        QueueItem(pool, HandleChangeStorgeClassForFileThread, parameters, lists.m_oLock,
                  lists.m_oFailedOutput.stream(), lists.m_oFailed, m_llJobID);
        ++total;
    }
    // Closing does not clear the stream's state bits, so Finish can still see a read error that
    // ended the loop.
    input.close();
    pool.waitForAllThreads(true, true, true, -1);
    return lists.Finish(*this, input, fullList.GetFileName());
}
