// Upload and download of one file through the Azure Blob backend against a running azurite
// (Shared Key, the emulator's development account), next to rclone's azureblob backend in
// emulator mode copying the same file (StoreBench.h says what is measured).
//
// usage: azure_bench --port PORT [--size-mib N] [--container NAME] [--threads N] [--read-ahead N] [--runs N]
// Start azurite first, e.g. tests/peers/azurite.sh start PORT /tmp/azurebench; stop it with
// tests/peers/azurite.sh stop PORT /tmp/azurebench.

#include "StoreBench.h"

int main(int argc, char** argv)
{
    // The emulator's published development account; rclone's emulator mode knows it itself.
    const std::string account = "devstoreaccount1";
    const std::string key = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
    const auto server = [](int port) { return "127.0.0.1:" + std::to_string(port); };
    store_bench::BenchStore store{"azurite", "--container", "azure-bench", 3,
                                  [server, account](int port) { return server(port) + "//" + account; }, key,
                                  [server, account](int port) {
                                      setenv("RCLONE_CONFIG_PEER_TYPE", "azureblob", 1);
                                      setenv("RCLONE_CONFIG_PEER_USE_EMULATOR", "true", 1);
                                      setenv("RCLONE_CONFIG_PEER_ENDPOINT",
                                             ("http://" + server(port) + "/" + account).c_str(), 1);
                                  }};
    return store_bench::RunStoreBench(store, argc, argv);
}
