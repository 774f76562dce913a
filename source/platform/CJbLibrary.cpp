#include "platform/CJbLibrary.h"

#include <dlfcn.h>

#include <cerrno>

CJbLibrary::CJbLibrary(bool unloadOnDestruction) : m_bUnloadOnDestruction(unloadOnDestruction) {}

CJbLibrary::~CJbLibrary()
{
    if (m_bUnloadOnDestruction)
        Unload();
}

CJbError CJbLibrary::Load(const std::string& path, bool global)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_pHandle != nullptr)
        return CJbError::Success();
    m_pHandle = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (m_pHandle != nullptr)
        return CJbError::Success();
    const char* reason = dlerror();
    return FXErrorUtil::ErrorErrNo(FX_CODE_LOCATION, ENOENT, "cannot load %s: %s", path.c_str(),
                                   reason != nullptr ? reason : "unknown reason");
}

bool CJbLibrary::IsLoaded() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pHandle != nullptr;
}

void* CJbLibrary::GetAddress(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pHandle != nullptr ? dlsym(m_pHandle, name.c_str()) : nullptr;
}

CJbError CJbLibrary::GetAddress(const std::string& name, void*& address) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    address = nullptr;
    if (m_pHandle == nullptr)
        return FXErrorUtil::ErrorErrNo(FX_CODE_LOCATION, ENOENT, "cannot find %s: no library is loaded", name.c_str());
    dlerror();
    address = dlsym(m_pHandle, name.c_str());
    if (address != nullptr)
        return CJbError::Success();
    const char* reason = dlerror();
    return FXErrorUtil::ErrorErrNo(FX_CODE_LOCATION, ENOENT, "cannot find %s: %s", name.c_str(),
                                   reason != nullptr ? reason : "no such symbol");
}

void CJbLibrary::Unload()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_pHandle != nullptr)
        dlclose(m_pHandle);
    m_pHandle = nullptr;
}
