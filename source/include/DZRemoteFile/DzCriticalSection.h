#pragma once
// Locks. DzCriticalSection is recursive: several call paths hold a lock across calls that take
// it again. Lock objects are scoped; a null section is allowed and means "no lock".

#include <mutex>

class DzCriticalSection {
public:
    DzCriticalSection() = default;
    DzCriticalSection(const DzCriticalSection&) = delete;
    DzCriticalSection& operator=(const DzCriticalSection&) = delete;

    // Blocks when bWait is true; otherwise only tries. Returns whether the lock is now held.
    bool enter(bool bWait = true)
    {
        if (bWait) {
            m_mutex.lock();
            return true;
        }
        return m_mutex.try_lock();
    }
    void leave() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class DzCriticalSectionLock {
public:
    explicit DzCriticalSectionLock(DzCriticalSection* section) : m_pSection(section)
    {
        if (m_pSection)
            m_pSection->enter(true);
    }
    explicit DzCriticalSectionLock(DzCriticalSection& section) : DzCriticalSectionLock(&section) {}
    ~DzCriticalSectionLock()
    {
        if (m_pSection)
            m_pSection->leave();
    }
    DzCriticalSectionLock(const DzCriticalSectionLock&) = delete;
    DzCriticalSectionLock& operator=(const DzCriticalSectionLock&) = delete;

    // Leaves the held section, then enters the new one.
    void resetCriticalSection(DzCriticalSection* section)
    {
        if (m_pSection)
            m_pSection->leave();
        m_pSection = section;
        if (m_pSection)
            m_pSection->enter(true);
    }

private:
    DzCriticalSection* m_pSection;
};
