#pragma once
// The platform's file-system agent, reduced to the one question the library asks: the local
// path of a mount-path id.
//
// Here mount paths are settings: section "MountPaths", key the mount-path id as written in the
// account string, value the local path, for example
//   [MountPaths]
//   5 = /var/dzrf/cache5
// A missing or empty value means the id is unknown.

#include <string>

class DZPI_FileSystemAgent {
public:
    // kind 2 asks for the mount path, the only kind served here. Returns 1 and fills path when
    // the id is known, else 0 with path empty. The store keeps no further details of a mount
    // path: second and third always come back empty.
    static int getMagneticMountPathInfo(const std::string& mountPathId, int kind, std::string& path,
                                        std::string& second, std::string& third);
};
