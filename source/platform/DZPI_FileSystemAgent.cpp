#include "platform/DZPI_FileSystemAgent.h"

#include "platform/DZPlatformInfo.h"

int DZPI_FileSystemAgent::getMagneticMountPathInfo(const std::string& mountPathId, int infoKind,
                                                   std::string& mountPath, std::string& second, std::string& third)
{
    second.clear();
    third.clear();
    if (infoKind != kMountPathInfo || mountPathId.empty())
        return 0;
    std::string path;
    if (!DZPlatformInfo::getString("MountPaths", mountPathId, &path) || path.empty())
        return 0;
    mountPath = path;
    return 1;
}
