// Upload and download of one file through the S3 backend against a running s3rver, next to
// rclone copying the same file (StoreBench.h says what is measured); then the upload once more
// through the shared upload pool bounded to 4 threads, whose count times the sub-object size
// bounds what a write holds in memory.
//
// usage: s3_bench --port PORT [--size-mib N] [--bucket NAME] [--threads N] [--read-ahead N] [--runs N]
// Start s3rver first, e.g. tests/peers/s3rver.sh start PORT /tmp/s3bench (access key and
// secret S3RVER); stop it with tests/peers/s3rver.sh stop PORT /tmp/s3bench.

#include "StoreBench.h"

int main(int argc, char** argv)
{
    store_bench::BenchStore store{
        "s3rver", "--bucket", "s3-bench", 2,
        [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "//S3RVER"; }, "S3RVER",
        [](int port) {
            unsetenv("AWS_CA_BUNDLE");
            setenv("RCLONE_CONFIG_PEER_TYPE", "s3", 1);
            setenv("RCLONE_CONFIG_PEER_PROVIDER", "Other", 1);
            setenv("RCLONE_CONFIG_PEER_ACCESS_KEY_ID", "S3RVER", 1);
            setenv("RCLONE_CONFIG_PEER_SECRET_ACCESS_KEY", "S3RVER", 1);
            setenv("RCLONE_CONFIG_PEER_ENDPOINT", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
            setenv("RCLONE_CONFIG_PEER_FORCE_PATH_STYLE", "true", 1);
            setenv("RCLONE_CONFIG_PEER_REGION", "us-east-1", 1);
        }};
    store.sharedPoolBound = 4;
    return store_bench::RunStoreBench(store, argc, argv);
}
