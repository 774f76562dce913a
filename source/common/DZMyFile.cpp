#include "DZRemoteFile/DZMyFile.h"

int DZMyFile::open(const char* path, OpenMode_t mode, int permissions, int reserved)
{
    m_sLocalPath = path ? path : "";
    DZMakeSurePathExists(m_sLocalPath.c_str(), true);
    return DZFile::open(path, mode, permissions, reserved);
}

const char* DZMyFile::getName() const
{
    return m_sLocalPath.empty() ? DZTempFile::getName() : m_sLocalPath.c_str();
}
