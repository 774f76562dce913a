#include "support/Peers.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dzrf_test {

int PeerPort(const std::string& peer)
{
    const char* dir = getenv("DZRF_PEERS_DIR");
    if (dir == nullptr || *dir == '\0')
        return 0;
    const std::string file = std::string(dir) + "/" + peer + "/port";
    const std::string text = ReadWholeFile(file);
    char* end = nullptr;
    const long port = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || port <= 0 || port > 65535) {
        ADD_FAILURE() << "peer " << peer << " is not running: no port in " << file;
        return 0;
    }
    return static_cast<int>(port);
}

std::string PeerFolder(const std::string& peer)
{
    const char* dir = getenv("DZRF_PEERS_DIR");
    if (dir == nullptr || *dir == '\0')
        return std::string();
    return std::string(dir) + "/" + peer + "/run";
}

}  // namespace dzrf_test
