#pragma once
// A shared library loaded at run time (dlopen), for the optional libraries that the library
// reaches without linking them: a host without them still loads this library, and only the
// feature that needs one fails.
//
// Threads: Load, GetAddress and Unload may run on any thread; the handle is guarded.

#include "DZRemoteFile/CJbError.h"

#include <mutex>
#include <string>

class CJbLibrary {
public:
    // With unloadOnDestruction the destructor unloads what is still loaded; without, a loaded
    // library stays for the life of the process.
    explicit CJbLibrary(bool unloadOnDestruction = true);
    ~CJbLibrary();
    CJbLibrary(const CJbLibrary&) = delete;
    CJbLibrary& operator=(const CJbLibrary&) = delete;

    // Loads the library (a file name is searched for as the dynamic linker searches); with global
    // its symbols also serve libraries loaded after it. Loading again while loaded is a success
    // and keeps the first library. An error, with the loader's reason, when it cannot be loaded.
    CJbError Load(const std::string& path, bool global);
    bool IsLoaded() const;
    // The address of an exported function or variable; null when nothing is loaded or the
    // library does not export the name.
    void* GetAddress(const std::string& name) const;
    // The same into address, or an error with the loader's reason (nothing loaded, no such name).
    CJbError GetAddress(const std::string& name, void*& address) const;
    void Unload();

private:
    mutable std::mutex m_Mutex;
    void* m_pHandle = nullptr;
    bool m_bUnloadOnDestruction;
};
