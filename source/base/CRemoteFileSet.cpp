/*
 * Lends remote-file objects to borrowers: a pop takes a free one out of the set or builds one from
 * the template's account data, and the borrower then pushes it back or discards it.
 */
#include "base/CRemoteFileSet.h"

CRemoteFileSet::CRemoteFileSet(DZBaseRemoteFile* templateObject) : m_pTemplate(templateObject) {}

CRemoteFileSet::~CRemoteFileSet()
{
    DzCriticalSectionLock lock(m_CriticalSection);
    for (DZBaseRemoteFile* object : m_FreeSet)
        delete object;
    m_FreeSet.clear();
}

// A clone gets -1 upload threads, so the base constructor uses the configured thread count.
DZBaseRemoteFile* CRemoteFileSet::PopCRemoteFile()
{
    DzCriticalSectionLock lock(m_CriticalSection);
    if (m_FreeSet.empty()) {
        if (m_pTemplate == nullptr)
            return nullptr;
        // Made under the lock so that clones are created one at a time.
        return DZBaseRemoteFile::GetRemoteFileInstance(m_pTemplate->GetVendorType(), m_pTemplate->GetFullAccountName(),
                                                       m_pTemplate->GetFullAccountPassword(), m_pTemplate->GetRootFolder(),
                                                       m_pTemplate->GetJobID(), -1);
    }
    DZBaseRemoteFile* object = *m_FreeSet.begin();
    m_FreeSet.erase(m_FreeSet.begin());
    return object;
}

void CRemoteFileSet::PushCRemoteFile(DZBaseRemoteFile* object)
{
    if (object == nullptr)
        return;
    DzCriticalSectionLock lock(m_CriticalSection);
    // Being a set, it holds an object pushed twice once, so the destructor deletes it once.
    m_FreeSet.insert(object);
}

// Needs no lock: a lent object is no longer in the free set.
void CRemoteFileSet::DiscardCRemoteFile(DZBaseRemoteFile* object)
{
    try {
        delete object;
    } catch (...) {
    }
}
