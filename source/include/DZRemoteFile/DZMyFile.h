#pragma once
// A local work file: a temporary file made by create(), or a file at a path of the caller's
// choosing whose missing parent folders open() creates. The file stays on disk after the object
// is deleted; its owner unlinks it.

#include "DZRemoteFile/DZFile.h"

#include <string>

class DZMyFile : public DZTempFile {
public:
    DZMyFile() = default;
    ~DZMyFile() override = default;

    // 0 on success, else the platform error.
    int open(const char* path, OpenMode_t mode, int permissions, int reserved);
    const char* getName() const;

private:
    std::string m_sLocalPath;
};
