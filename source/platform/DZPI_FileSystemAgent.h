#pragma once
// Local paths of the host's mount paths, looked up by mount-path id.
//
// The configuration holds them in section "MountPaths", one key per id:
//   [MountPaths]
//   17 = /srv/mountpath17

#include <string>

class DZPI_FileSystemAgent {
public:
    static constexpr int kMountPathInfo = 2;

    // With infoKind kMountPathInfo, stores the mount path of the id in mountPath and returns 1;
    // returns 0 when the id is unknown or another kind is asked for. The two further outputs
    // are cleared; this platform keeps nothing else per mount path.
    static int getMagneticMountPathInfo(const std::string& mountPathId, int infoKind, std::string& mountPath,
                                        std::string& second, std::string& third);
};
