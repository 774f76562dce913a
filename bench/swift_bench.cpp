// Upload and download of one file through the Swift backend against a running Swift (its own
// API, a v1.0 login at tempauth), next to rclone's swift backend copying the same file
// (StoreBench.h says what is measured).
//
// usage: swift_bench --port PORT [--size-mib N] [--container NAME] [--threads N] [--read-ahead N] [--runs N]
// Start Swift first, e.g. tests/peers/swift/start.sh PORT /tmp/swiftbench (user test:tester, key
// testing; it takes PORT to PORT+4); stop it with tests/peers/swift/stop.sh /tmp/swiftbench.

#include "StoreBench.h"

int main(int argc, char** argv)
{
    const auto login = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/auth/v1.0"; };
    store_bench::BenchStore store{"Swift", "--container", "swift-bench", 14,
                                  [login](int port) { return login(port) + "//test:tester"; }, "testing",
                                  [login](int port) {
                                      setenv("RCLONE_CONFIG_PEER_TYPE", "swift", 1);
                                      setenv("RCLONE_CONFIG_PEER_USER", "test:tester", 1);
                                      setenv("RCLONE_CONFIG_PEER_KEY", "testing", 1);
                                      setenv("RCLONE_CONFIG_PEER_AUTH", login(port).c_str(), 1);
                                  }};
    return store_bench::RunStoreBench(store, argc, argv);
}
