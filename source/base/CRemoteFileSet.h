#pragma once
// Lock-guarded pool of clones of one remote-file object, lent to the workers of a per-call pool
// so that no two threads share an object.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DzCriticalSection.h"

#include <set>

class CRemoteFileSet {
public:
    // The template is not owned; it must outlive the set.
    explicit CRemoteFileSet(DZBaseRemoteFile* templateObject);
    // Deletes the free instances; instances still lent out are the borrowers' to return or delete.
    ~CRemoteFileSet();
    CRemoteFileSet(const CRemoteFileSet&) = delete;
    CRemoteFileSet& operator=(const CRemoteFileSet&) = delete;

    // A free instance (lowest address first) or a new clone of the template; null when the
    // factory gives no object.
    DZBaseRemoteFile* PopCRemoteFile();
    // Returns an instance to the free set; null is ignored.
    void PushCRemoteFile(DZBaseRemoteFile* object);
    // Deletes a lent instance whose work threw instead of returning it: its state is unknown.
    static void DiscardCRemoteFile(DZBaseRemoteFile* object);

private:
    DzCriticalSection m_CriticalSection;
    std::set<DZBaseRemoteFile*> m_FreeSet;
    DZBaseRemoteFile* m_pTemplate;
};
