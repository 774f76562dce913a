#pragma once
// What the store benches share: one file uploaded through the library (sub-objects sent by the
// upload workers, then the size record) and read back in 32, 4 and 1 MiB calls, next to rclone
// copying the same file up and down. Every transfer runs in a process of its own, the library's
// as a job of the bench program itself, so that each reports what rclone's does: MiB/s, client
// CPU seconds (also per GiB), minor page faults per GiB and peak resident memory, the median of
// --runs.
//
// A bench names its store in a BenchStore and hands its options to RunStoreBench:
//   --port PORT [--size-mib N] [--root NAME] [--threads N] [--read-ahead N] [--runs N]
// (--threads N: upload threads of the object's own pool, by default 8; 0 sends through the
// process's shared upload pool at its default bound. --read-ahead N: read-ahead threads and
// sub-objects, by default 4, about what a configured host gets; 0 reads each call straight from
// the store, as a standalone process does). A store may ask for one more upload through the
// shared pool with a smaller bound: that bound times the sub-object size is what a write holds.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "BenchFigures.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace store_bench {


constexpr long long kMiB = 1024 * 1024;
constexpr long long kReadCalls[] = {32 * kMiB, 4 * kMiB, 1 * kMiB};

using bench::Figure;

inline void Report(const std::string& what, const Figure& figure, long long bytes)
{
    if (figure.wall < 0) {
        std::printf("%-38s failed\n", what.c_str());
        return;
    }
    const double gib = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    std::printf("%-38s %8.1f MiB/s  %7.2f s wall  %7.2f s client CPU  %6.3f s CPU/GiB  %7.0f faults/GiB  "
                "%7.1f MiB peak\n",
                what.c_str(), static_cast<double>(bytes) / (1024.0 * 1024.0) / figure.wall, figure.wall, figure.cpu,
                figure.cpu / gib, static_cast<double>(figure.faults) / gib, figure.peak);
}

inline void PrintError(const DZBaseRemoteFile& file)
{
    std::fprintf(stderr, "  error %lu: %s\n", static_cast<unsigned long>(file.GetLastErrorCode()),
                 file.GetLastErrorText().c_str());
}

// The file through the file engine, read from the local source in 32 MiB blocks.
inline bool Upload(DZBaseRemoteFile& file, const std::string& name, const std::string& source)
{
    std::vector<char> block(static_cast<size_t>(32 * kMiB));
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

// The file in calls of `call` bytes into one buffer, as a host keeps it from call to call.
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
    // When above 0: the upload once more through the shared upload pool bounded to this many
    // threads ("nCloudGlobalUploadThreadPoolMaxCount").
    int sharedPoolBound = 0;
};

struct Options {
    int port = 0;
    long long sizeMiB = 1024;
    int threads = 8;
    int runs = 1;
    int readAhead = 4;
    // Job mode, the bench program run by itself: "upload" or "download", with the call size
    // and the shared pool's bound.
    std::string job;
    long long call = 0;
    int poolBound = 0;
    std::string source;
};

inline bool Parse(BenchStore& store, int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--port")
            options.port = std::atoi(value);
        else if (option == "--size-mib")
            options.sizeMiB = std::atoll(value);
        else if (option == store.rootOption)
            store.root = value;
        else if (option == "--threads")
            options.threads = std::atoi(value);
        else if (option == "--runs")
            options.runs = std::atoi(value);
        else if (option == "--read-ahead")
            options.readAhead = std::atoi(value);
        else if (option == "--job")
            options.job = value;
        else if (option == "--call")
            options.call = std::atoll(value);
        else if (option == "--pool-bound")
            options.poolBound = std::atoi(value);
        else if (option == "--source")
            options.source = value;
        else
            return false;
    }
    return argc % 2 == 1 && options.port > 0 && options.sizeMiB > 0 && options.runs > 0 && options.readAhead >= 0 &&
           options.threads >= 0;
}

// One transfer in this process: the bench program started as a job by the bench.
inline int RunJob(const BenchStore& store, const Options& options)
{
    if (options.poolBound > 0)
        DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount = options.poolBound;
    std::unique_ptr<DZBaseRemoteFile> file(DZBaseRemoteFile::GetRemoteFileInstance(
        store.type, store.account(options.port), store.secret, store.root, 1, options.threads));
    if (!file)
        return 1;
    file->SetNumOfReadAheadThreads(options.readAhead);
    file->SetNumOfReadAheadFiles(options.readAhead);
    const std::string name = store.root + "/bench/library.bin";
    const bool ok = options.job == "upload" ? Upload(*file, name, options.source)
                                            : Download(*file, name, options.call, options.sizeMiB * kMiB);
    if (!ok)
        PrintError(*file);
    file.reset();
    DZBaseRemoteFile::Destroy();
    return ok ? 0 : 1;
}

inline bool CreateRoot(const BenchStore& store, const Options& options)
{
    const std::string account = store.account(options.port);
    std::unique_ptr<DZBaseRemoteFile> admin(
        DZBaseRemoteFile::GetRemoteFileInstance(store.type, account, store.secret, "", 1, options.threads));
    if (!admin) {
        std::fprintf(stderr, "no %s object for %s\n", store.name, account.c_str());
        return false;
    }
    int status = 0;
    if (admin->GetRootFolderStatus(store.root, status) && status == 2 && !admin->CreateRootFolder(store.root)) {
        std::fprintf(stderr, "cannot create root folder %s: %s\n", store.root.c_str(),
                     admin->GetLastErrorText().c_str());
        return false;
    }
    admin.reset();
    DZBaseRemoteFile::Destroy();
    return true;
}

// A file of pseudo-random bytes; the block that makes it is gone when this returns, so that the
// bench holds little while the jobs it starts run.
inline bool MakeSource(const std::string& path, long long size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::vector<char> block(static_cast<size_t>(32 * kMiB));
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
    return std::fclose(file) == 0;
}

inline int RunStoreBench(BenchStore store, int argc, char** argv)
{
    Options options;
    if (!Parse(store, argc, argv, options)) {
        std::fprintf(stderr, "usage: %s --port PORT [--size-mib N] [%s NAME] [--threads N] [--read-ahead N] [--runs N]\n"
                             "  (--threads 0: the shared upload pool)\n",
                     argv[0], store.rootOption);
        return 2;
    }
    if (!options.job.empty())
        return RunJob(store, options);

    const long long size = options.sizeMiB * kMiB;
    char folder[] = "/tmp/storebenchXXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string source = std::string(folder) + "/source.bin";
    if (!MakeSource(source, size) || !CreateRoot(store, options)) {
        std::perror("source file");
        return 1;
    }
    std::printf("file: %lld MiB, %s on port %d, root folder %s, %s, read-ahead %d, %d run(s), load before: %s\n",
                options.sizeMiB, store.name, options.port, store.root.c_str(),
                options.threads > 0 ? (std::to_string(options.threads) + " upload threads").c_str()
                                    : "shared upload pool",
                options.readAhead, options.runs, bench::Load().c_str());

    // The job's command: this program with the bench's options and the job's own.
    const auto job = [&](const std::string& what, long long call, int threads, int poolBound) {
        return bench::RunMeasured({"/proc/self/exe", "--port", std::to_string(options.port), "--size-mib",
                                   std::to_string(options.sizeMiB), store.rootOption, store.root, "--threads",
                                   std::to_string(threads), "--read-ahead", std::to_string(options.readAhead),
                                   "--job", what, "--call", std::to_string(call), "--pool-bound",
                                   std::to_string(poolBound), "--source", source});
    };
    store.configureRclone(options.port);
    const std::string remote = "peer:" + store.root + "/bench/rclone.bin";
    const std::string back = std::string(folder) + "/back.bin";
    const auto rclone = [](const std::string& from, const std::string& to) {
        return bench::RunMeasured({"rclone", "--config", "/dev/null", "copyto", "--ignore-times", from, to});
    };

    std::vector<Figure> upload, bounded, rcloneUp, rcloneDown;
    std::vector<std::vector<Figure>> download(std::size(kReadCalls));
    for (int run = 0; run < options.runs; ++run) {
        upload.push_back(job("upload", 0, options.threads, 0));
        if (upload.back().wall < 0)
            break;
        // Call sizes take turns at going first.
        for (size_t k = 0; k < std::size(kReadCalls); ++k) {
            const size_t which = (k + static_cast<size_t>(run)) % std::size(kReadCalls);
            download[which].push_back(job("download", kReadCalls[which], options.threads, 0));
        }
        rcloneUp.push_back(rclone(source, remote));
        rcloneDown.push_back(rclone(remote, back));
        std::remove(back.c_str());
        if (store.sharedPoolBound > 0)
            bounded.push_back(job("upload", 0, 0, store.sharedPoolBound));
    }
    std::printf("load after: %s\n", bench::Load().c_str());

    Report("library upload", bench::Median(upload), size);
    if (!bounded.empty())
        Report("library upload, shared pool of " + std::to_string(store.sharedPoolBound), bench::Median(bounded),
               size);
    for (size_t k = 0; k < std::size(kReadCalls); ++k)
        if (!download[k].empty())
            Report("library download, " + std::to_string(kReadCalls[k] / kMiB) + " MiB calls",
                   bench::Median(download[k]), size);
    if (!rcloneUp.empty()) {
        Report("rclone upload", bench::Median(rcloneUp), size);
        Report("rclone download", bench::Median(rcloneDown), size);
    }

    std::remove(source.c_str());
    rmdir(folder);
    return 0;
}

}  // namespace store_bench
