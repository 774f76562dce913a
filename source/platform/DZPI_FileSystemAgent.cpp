#include "platform/DZPI_FileSystemAgent.h"

#include "platform/DZPlatformInfo.h"

int DZPI_FileSystemAgent::getMagneticMountPathInfo(const std::string& mountPathId, int kind, std::string& path,
                                                   std::string& second, std::string& third)
{
    path.clear();
    second.clear();
    third.clear();
    if (kind != 2 || mountPathId.empty())
        return 0;
    std::string found;
    if (DZPlatformInfo::getString("MountPaths", mountPathId, &found) == 0 || found.empty())
        return 0;
    path = found;
    return 1;
}
