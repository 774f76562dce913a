#pragma once
// The task of the restore list jobs that works on one name, on an instance lent by the job's set
// of clones (the jobs themselves are DZBaseRemoteFile's).

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <ostream>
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
};

// Restores (or lists) one name on an instance of the set; an instance whose work threw is not
// lent out again.
void HandleRestoreThread(void* record);
