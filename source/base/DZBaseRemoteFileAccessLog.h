#pragma once
// The file-access log line that closes a file or folder operation of the base class.

#include "DZRemoteFile/CloudLog.h"
#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <string>

// "<operation>() - <path>", with ", error = <text>" when the operation failed with a code.
inline void LogFileAccess(const DZBaseRemoteFile& file, int level, const std::string& operation,
                          const std::string& path, bool result)
{
    std::string line = operation + "() - " + DZBaseRemoteFile::ToUNCPath(path);
    if (!result && file.GetLastErrorCode() != 0)
        line += ", error = " + file.GetLastErrorText();
    gCloudFileAccessLog.LogEventMessage(level, file.GetJobID(), line);
}
