#pragma once
// What the store benches share: one file uploaded through the library (sub-objects sent by the
// upload workers, then the size record) and read back in 32, 4 and 1 MiB calls, next to rclone
// copying the same file up and down; MiB/s and client CPU seconds of each, the median of --runs.
//
// A bench names its store in a BenchStore and hands its options to RunStoreBench:
//   --port PORT [--size-mib N] [--root NAME] [--threads N] [--read-ahead N] [--runs N]
// (--read-ahead N: read-ahead threads and sub-objects, by default 4, about what a configured host
// gets; 0 reads each call straight from the store, as a standalone process does).

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "RunProgram.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace store_bench {


constexpr long long kMiB = 1024 * 1024;
constexpr long long kReadCalls[] = {32 * kMiB, 4 * kMiB, 1 * kMiB};

struct Meter {
    std::chrono::steady_clock::time_point wall;
    double self = 0;
    double children = 0;
};

// Wall and client CPU seconds of one transfer; negative wall time marks a failure.
struct Figure {
    double wall = -1;
    double cpu = 0;
};

inline double Seconds(const timeval& tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

inline Meter Now()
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

inline Figure Measure(const Meter& start, bool ok, bool child)
{
    const Meter end = Now();
    Figure figure;
    figure.cpu = child ? end.children - start.children : end.self - start.self;
    figure.wall = ok ? std::chrono::duration<double>(end.wall - start.wall).count() : -1;
    return figure;
}

// The median run by wall time; a failed run counts as the slowest.
inline Figure Median(std::vector<Figure> figures)
{
    std::sort(figures.begin(), figures.end(), [](const Figure& a, const Figure& b) {
        return (a.wall < 0 ? 1e300 : a.wall) < (b.wall < 0 ? 1e300 : b.wall);
    });
    return figures[figures.size() / 2];
}

inline void Report(const std::string& what, const Figure& figure, long long bytes)
{
    if (figure.wall < 0) {
        std::printf("%-34s failed\n", what.c_str());
        return;
    }
    std::printf("%-34s %8.1f MiB/s  %7.2f s wall  %7.2f s client CPU\n", what.c_str(),
                static_cast<double>(bytes) / (1024.0 * 1024.0) / figure.wall, figure.wall, figure.cpu);
}

inline std::string Load()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

inline bool RcloneCopy(const std::string& from, const std::string& to)
{
    return RunProgram({"rclone", "--config", "/dev/null", "copyto", "--ignore-times", from, to});
}

inline void PrintError(const DZBaseRemoteFile& file)
{
    std::printf("  error %lu: %s\n", static_cast<unsigned long>(file.GetLastErrorCode()),
                file.GetLastErrorText().c_str());
}

inline bool Upload(DZBaseRemoteFile& file, const std::string& name, const std::string& source, std::vector<char>& block)
{
    bool ok = file.OpenFile(name, 2, 0);
    FILE* input = std::fopen(source.c_str(), "rb");
    if (input == nullptr)
        ok = false;
    for (size_t got = 0; ok && (got = std::fread(block.data(), 1, block.size(), input)) > 0;)
        ok = file.WriteFile(block.data(), static_cast<long long>(got));
    if (input != nullptr)
        std::fclose(input);
    return file.CloseFile() && ok;
}

inline bool Download(DZBaseRemoteFile& file, const std::string& name, long long call, long long size)
{
    std::vector<char> into(static_cast<size_t>(call));
    bool ok = file.OpenFile(name, 1, 0);
    long long total = 0;
    while (ok && total < size) {
        long long got = 0;
        ok = file.ReadFile(into.data(), call, got);
        if (got == 0)
            break;
        total += got;
    }
    return file.CloseFile() && ok && total == size;
}


// The store a bench measures: how the library and rclone reach it once its port is known.
struct BenchStore {
    const char* name;        // in the usage and the report ("s3rver", "Swift")
    const char* rootOption;  // the option naming the root folder ("--bucket", "--container")
    std::string root;        // its default
    int type;
    std::function<std::string(int port)> account;
    std::string secret;
    // rclone's remote "peer:" as the store on the port, through rclone's environment.
    std::function<void(int port)> configureRclone;
};

inline int RunStoreBench(BenchStore store, int argc, char** argv)
{
    int port = 0;
    long long sizeMiB = 1024;
    int threads = 8;
    int runs = 1;
    int readAhead = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port")
            port = std::atoi(argv[i + 1]);
        else if (option == "--size-mib")
            sizeMiB = std::atoll(argv[i + 1]);
        else if (option == store.rootOption)
            store.root = argv[i + 1];
        else if (option == "--threads")
            threads = std::atoi(argv[i + 1]);
        else if (option == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (option == "--read-ahead")
            readAhead = std::atoi(argv[i + 1]);
    }
    if (port <= 0 || sizeMiB <= 0 || runs <= 0 || readAhead < 0) {
        std::fprintf(stderr, "usage: %s --port PORT [--size-mib N] [%s NAME] [--threads N] [--read-ahead N] [--runs N]\n",
                     argv[0], store.rootOption);
        return 2;
    }
    const long long size = sizeMiB * kMiB;
    const std::string account = store.account(port);
    const std::string& root = store.root;
    char folder[] = "/tmp/storebenchXXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string source = std::string(folder) + "/source.bin";
    std::vector<char> block(static_cast<size_t>(32 * kMiB));
    {
        FILE* file = std::fopen(source.c_str(), "wb");
        uint32_t x = 12345;
        for (long long written = 0; written < size;) {
            for (char& c : block) {
                x = x * 1664525u + 1013904223u;
                c = static_cast<char>(x >> 24);
            }
            const size_t piece = static_cast<size_t>(std::min<long long>(size - written, block.size()));
            std::fwrite(block.data(), 1, piece, file);
            written += static_cast<long long>(piece);
        }
        std::fclose(file);
    }
    std::printf("file: %lld MiB, %s on port %d, root folder %s, read-ahead %d, %d run(s), load before: %s\n",
                sizeMiB, store.name, port, root.c_str(), readAhead, runs, Load().c_str());

    std::unique_ptr<DZBaseRemoteFile> admin(
        DZBaseRemoteFile::GetRemoteFileInstance(store.type, account, store.secret, "", 1, threads));
    if (!admin) {
        std::fprintf(stderr, "no %s object for %s\n", store.name, account.c_str());
        return 1;
    }
    int status = 0;
    if (admin->GetRootFolderStatus(root, status) && status == 2 && !admin->CreateRootFolder(root)) {
        std::fprintf(stderr, "cannot create root folder %s: %s\n", root.c_str(), admin->GetLastErrorText().c_str());
        return 1;
    }
    std::unique_ptr<DZBaseRemoteFile> file(
        DZBaseRemoteFile::GetRemoteFileInstance(store.type, account, store.secret, root, 1, threads));
    if (!file)
        return 1;
    file->SetNumOfReadAheadThreads(readAhead);
    file->SetNumOfReadAheadFiles(readAhead);
    store.configureRclone(port);

    const std::string name = root + "/bench/library.bin";
    const std::string remote = "peer:" + root + "/bench/rclone.bin";
    const std::string back = std::string(folder) + "/back.bin";
    std::vector<Figure> upload, rcloneUp, rcloneDown;
    std::vector<std::vector<Figure>> download(std::size(kReadCalls));
    for (int run = 0; run < runs; ++run) {
        // Upload through the file engine: sub-objects sent by the upload workers, then the size record.
        Meter start = Now();
        const bool uploaded = Upload(*file, name, source, block);
        upload.push_back(Measure(start, uploaded, false));
        if (!uploaded) {
            PrintError(*file);
            break;
        }
        // Call sizes take turns at going first.
        for (size_t k = 0; k < std::size(kReadCalls); ++k) {
            const size_t which = (k + static_cast<size_t>(run)) % std::size(kReadCalls);
            start = Now();
            const bool ok = Download(*file, name, kReadCalls[which], size);
            download[which].push_back(Measure(start, ok, false));
            if (!ok)
                PrintError(*file);
        }
        start = Now();
        rcloneUp.push_back(Measure(start, RcloneCopy(source, remote), true));
        start = Now();
        rcloneDown.push_back(Measure(start, RcloneCopy(remote, back), true));
        std::remove(back.c_str());
    }
    std::printf("load after: %s\n", Load().c_str());

    Report("library upload", Median(upload), size);
    for (size_t k = 0; k < std::size(kReadCalls); ++k)
        if (!download[k].empty())
            Report("library download, " + std::to_string(kReadCalls[k] / kMiB) + " MiB calls", Median(download[k]),
                   size);
    if (!rcloneUp.empty()) {
        Report("rclone upload", Median(rcloneUp), size);
        Report("rclone download", Median(rcloneDown), size);
    }

    std::remove(source.c_str());
    rmdir(folder);
    file.reset();
    admin.reset();
    DZBaseRemoteFile::Destroy();
    return 0;
}

}  // namespace store_bench
