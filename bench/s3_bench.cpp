// Upload and download of one file through the S3 backend against a running s3rver, next to
// rclone copying the same file: MiB/s and client CPU seconds of each.
//
// usage: s3_bench --port PORT [--size-mib N] [--bucket NAME] [--threads N]
// Start s3rver first, e.g. tests/peers/s3rver.sh start PORT /tmp/s3bench (access key and
// secret S3RVER); stop it with tests/peers/s3rver.sh stop PORT /tmp/s3bench.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "RunProgram.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Meter {
    std::chrono::steady_clock::time_point wall;
    double self = 0;
    double children = 0;
};

double Seconds(const timeval& tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

Meter Now()
{
    Meter meter;
    meter.wall = std::chrono::steady_clock::now();
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    meter.self = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    getrusage(RUSAGE_CHILDREN, &usage);
    meter.children = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return meter;
}

void Report(const char* what, const Meter& start, long long bytes, bool ok, bool child)
{
    const Meter end = Now();
    const double wall = std::chrono::duration<double>(end.wall - start.wall).count();
    const double cpu = child ? end.children - start.children : end.self - start.self;
    if (!ok) {
        std::printf("%-28s failed after %.2f s\n", what, wall);
        return;
    }
    std::printf("%-28s %8.1f MiB/s  %7.2f s wall  %7.2f s client CPU\n", what,
                static_cast<double>(bytes) / (1024.0 * 1024.0) / wall, wall, cpu);
}

// rclone's remote "peer:" as s3rver on the port, set up through rclone's environment.
void ConfigureRclone(int port)
{
    unsetenv("AWS_CA_BUNDLE");
    setenv("RCLONE_CONFIG_PEER_TYPE", "s3", 1);
    setenv("RCLONE_CONFIG_PEER_PROVIDER", "Other", 1);
    setenv("RCLONE_CONFIG_PEER_ACCESS_KEY_ID", "S3RVER", 1);
    setenv("RCLONE_CONFIG_PEER_SECRET_ACCESS_KEY", "S3RVER", 1);
    setenv("RCLONE_CONFIG_PEER_ENDPOINT", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    setenv("RCLONE_CONFIG_PEER_FORCE_PATH_STYLE", "true", 1);
    setenv("RCLONE_CONFIG_PEER_REGION", "us-east-1", 1);
}

bool RcloneCopy(const std::string& from, const std::string& to)
{
    return RunProgram({"rclone", "--config", "/dev/null", "copyto", "--ignore-times", from, to});
}

}  // namespace

int main(int argc, char** argv)
{
    int port = 0;
    long long sizeMiB = 1024;
    int threads = 8;
    std::string bucket = "s3-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port")
            port = std::atoi(argv[i + 1]);
        else if (option == "--size-mib")
            sizeMiB = std::atoll(argv[i + 1]);
        else if (option == "--bucket")
            bucket = argv[i + 1];
        else if (option == "--threads")
            threads = std::atoi(argv[i + 1]);
    }
    if (port <= 0 || sizeMiB <= 0) {
        std::fprintf(stderr, "usage: %s --port PORT [--size-mib N] [--bucket NAME] [--threads N]\n", argv[0]);
        return 2;
    }
    const long long size = sizeMiB * 1024 * 1024;
    const std::string account = "http://127.0.0.1:" + std::to_string(port) + "//S3RVER";

    char folder[] = "/tmp/s3benchXXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string source = std::string(folder) + "/source.bin";
    std::vector<char> chunk(8 * 1024 * 1024);
    {
        FILE* file = std::fopen(source.c_str(), "wb");
        uint32_t x = 12345;
        for (long long written = 0; written < size;) {
            for (char& c : chunk) {
                x = x * 1664525u + 1013904223u;
                c = static_cast<char>(x >> 24);
            }
            const size_t piece = static_cast<size_t>(std::min<long long>(size - written, chunk.size()));
            std::fwrite(chunk.data(), 1, piece, file);
            written += static_cast<long long>(piece);
        }
        std::fclose(file);
    }
    std::printf("file: %lld MiB, s3rver on port %d, bucket %s\n", sizeMiB, port, bucket.c_str());

    std::unique_ptr<DZBaseRemoteFile> s3(
        DZBaseRemoteFile::GetRemoteFileInstance(2, account, "S3RVER", "", 1, threads));
    if (!s3) {
        std::fprintf(stderr, "no S3 object for %s\n", account.c_str());
        return 1;
    }
    int status = 0;
    if (s3->GetRootFolderStatus(bucket, status) && status == 2 && !s3->CreateRootFolder(bucket)) {
        std::fprintf(stderr, "cannot create bucket %s: %s\n", bucket.c_str(), s3->GetLastErrorText().c_str());
        return 1;
    }
    std::unique_ptr<DZBaseRemoteFile> file(
        DZBaseRemoteFile::GetRemoteFileInstance(2, account, "S3RVER", bucket, 1, threads));
    if (!file)
        return 1;

    // Upload through the file engine: sub-objects sent by the upload workers, then the size record.
    Meter start = Now();
    bool ok = file->OpenFile(bucket + "/bench/library.bin", 2, 0);
    FILE* input = std::fopen(source.c_str(), "rb");
    for (size_t got = 0; ok && (got = std::fread(chunk.data(), 1, chunk.size(), input)) > 0;)
        ok = file->WriteFile(chunk.data(), static_cast<long long>(got));
    std::fclose(input);
    ok = file->CloseFile() && ok;
    Report("library upload", start, size, ok, false);
    if (!ok)
        std::printf("  error %lu: %s\n", static_cast<unsigned long>(file->GetLastErrorCode()),
                    file->GetLastErrorText().c_str());

    start = Now();
    bool read = ok && file->OpenFile(bucket + "/bench/library.bin", 1, 0);
    long long total = 0;
    while (read) {
        long long got = 0;
        read = file->ReadFile(chunk.data(), static_cast<long long>(chunk.size()), got);
        total += got;
        if (got == 0 || total >= size)
            break;
    }
    read = file->CloseFile() && read;
    Report("library download", start, total, read && total == size, false);
    if (!(read && total == size))
        std::printf("  error %lu: %s\n", static_cast<unsigned long>(file->GetLastErrorCode()),
                    file->GetLastErrorText().c_str());

    start = Now();
    const std::string remote = "peer:" + bucket + "/bench/rclone.bin";
    ConfigureRclone(port);
    ok = RcloneCopy(source, remote);
    Report("rclone upload", start, size, ok, true);
    start = Now();
    const std::string back = std::string(folder) + "/back.bin";
    ok = RcloneCopy(remote, back);
    Report("rclone download", start, size, ok, true);

    std::remove(source.c_str());
    std::remove(back.c_str());
    rmdir(folder);
    file.reset();
    s3.reset();
    DZBaseRemoteFile::Destroy();
    return 0;
}
