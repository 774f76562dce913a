#pragma once
// What the list jobs (restores and storage-class changes over list files) share: the result
// files, their counters, the pool's size and backlog; and the task of the restore jobs that works
// on one name, on an instance lent by the job's set of clones (the jobs themselves are
// DZBaseRemoteFile's, or a backend's own batched form).

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DzCriticalSection.h"
#include "DZRemoteFile/DzMonitor.h"
#include "DZRemoteFile/DzThread.h"

#include <fstream>
#include <istream>
#include <ostream>
#include <set>
#include <string>

class CRemoteFileSet;

// One name to restore or list; owned by the task, which deletes it.
struct RestoreParameters {
    std::string m_sName;
    int m_iDays = 0;
    int m_iTier = 0;
    int m_iContentFilter = 0;
    bool m_bListOnly = false;
    std::ostream* m_pFullList = nullptr;
    std::ostream* m_pFailedList = nullptr;
    DzSafeFlags* m_pStarted = nullptr;
    DzSafeFlags* m_pInProgress = nullptr;
    DzSafeFlags* m_pRestored = nullptr;
    DzSafeFlags* m_pListed = nullptr;
    DzSafeFlags* m_pFailed = nullptr;
    CRemoteFileSet* m_pInstanceSet = nullptr;
    DzCriticalSection* m_pLock = nullptr;
    std::set<std::string>* m_pTaken = nullptr;  // the names written to the full list, under the lock
    DZBaseRemoteFile* m_pCaller = nullptr;      // the job's object, which keeps a failed item's reason
};

// Restores (or lists) one name on an instance of the set; an instance whose work threw is not
// lent out again.
void HandleRestoreThread(void* record);

// A job's pool size when none is configured.
inline constexpr int kDefaultJobPoolSize = 100;

// Opens a list file for reading: a regular file, or a FIFO, read as it comes. A path that cannot
// be opened fails with code and message + path; one that names anything else (a folder) is no
// list of names and fails with 103 and a text that names it.
bool OpenListFile(DZBaseRemoteFile& object, const std::string& path, uint64_t code, const std::string& message,
                  std::ifstream& input);
// After the last name: false, with code and a text that names the file, when the list could not
// be read to its end.
bool ListReadWhole(DZBaseRemoteFile& object, const std::string& path, uint64_t code, const std::string& operation,
                   const std::istream& input);

// The next name of a list file: one name a line, inner blanks and all. A CR before the line end
// (a list written on Windows) is no part of the name; an empty line or one of blanks names
// nothing. False at the end of the input.
bool ReadListName(std::istream& input, std::string& name);
// Adds value to counter, when there is one.
void AddTo(DzSafeFlags* counter, long long value);
// One name as one line of a result list; the caller holds the job's lock.
void WriteLine(std::ostream* stream, const std::string& name);
// The configured upload pool size ("nCloudGlobalUploadThreadPoolMaxCount"), else fallback.
int JobPoolSize(int fallback);
// The producer never lets the backlog grow beyond a few times the pool's workers.
void WaitForBacklog(DzThreadPool& pool);

// A result list's file, emptied when the job starts: its stream, or null when the file could not
// be opened.
class ListOutput {
public:
    explicit ListOutput(const DZRFListFileInfo& list)
        : m_sPath(list.GetFileName()), m_oStream(m_sPath, std::ios::binary | std::ios::trunc)
    {
    }
    std::ostream* stream() { return m_oStream.is_open() ? &m_oStream : nullptr; }
    // Closes the file; false when some of its lines are lost (not opened, or a write failed).
    bool Close(int lines)
    {
        if (!m_oStream.is_open())
            return lines == 0;
        m_oStream.close();
        return !m_oStream.fail() || lines == 0;
    }
    const std::string& path() const { return m_sPath; }

private:
    std::string m_sPath;
    std::ofstream m_oStream;
};

// The four result lists of a storage-class job over a list file (started or first, in progress
// or second, done or third, failed), their counts and the lock their writers share. The job owns
// it and keeps it until its pool has drained.
class StorageClassJobLists {
public:
    StorageClassJobLists(DZRFListFileInfo& first, DZRFListFileInfo& second, DZRFListFileInfo& third,
                         DZRFListFileInfo& failed)
        : m_oFirstOutput(first), m_oSecondOutput(second), m_oThirdOutput(third), m_oFailedOutput(failed),
          m_rFirst(first), m_rSecond(second), m_rThird(third), m_rFailed(failed)
    {
    }
    // Opens the job's list file; error 976 when it cannot be read.
    static bool OpenInput(DZBaseRemoteFile& object, const DZRFListFileInfo& list, std::ifstream& input);
    // Closes the files and gives each list its count (a list of no names is an empty file); true
    // when the input was read to its end, no name failed and every list was written.
    bool Finish(DZBaseRemoteFile& object, const std::ifstream& input, const std::string& path);

    DzSafeFlags m_oFirst{0};
    DzSafeFlags m_oSecond{0};
    DzSafeFlags m_oThird{0};
    DzSafeFlags m_oFailed{0};
    DzCriticalSection m_oLock;
    ListOutput m_oFirstOutput;
    ListOutput m_oSecondOutput;
    ListOutput m_oThirdOutput;
    ListOutput m_oFailedOutput;

private:
    DZRFListFileInfo& m_rFirst;
    DZRFListFileInfo& m_rSecond;
    DZRFListFileInfo& m_rThird;
    DZRFListFileInfo& m_rFailed;
};
