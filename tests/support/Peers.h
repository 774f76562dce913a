#pragma once
// Loopback peers (s3rver, Swift, azurite, the Kerberos KDC) that ctest starts around the test programs that declare them
// with dzrf_add_test_program(<folder> PEERS ...) in tests/CMakeLists.txt.

#include <string>

namespace dzrf_test {

// The port of a running peer ("s3rver", "swift", "azurite"), read from $DZRF_PEERS_DIR/<peer>/port.
// Returns 0 when the program runs outside ctest (no DZRF_PEERS_DIR): the caller then skips.
// Under ctest a missing or unreadable port file also fails the calling test.
int PeerPort(const std::string& peer);
// The folder a running peer keeps its files in ($DZRF_PEERS_DIR/<peer>/run); empty outside ctest.
std::string PeerFolder(const std::string& peer);

}  // namespace dzrf_test
