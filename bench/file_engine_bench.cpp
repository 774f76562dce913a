// Writes a large file through the file engine onto the local-disk store and reads it back in
// 32, 4 and 1 MiB calls, next to a user-space copy of the same size in 32 MiB blocks (written
// then read, as dd does), next to rclone copying a file of that size into a folder and reading it
// back, and next to `cp`. Each figure is the median of --runs runs after one warm-up run: wall
// time, CPU seconds (user + system, all threads) and minor page faults per GiB, and for reads the
// CPU time as a multiple of the user-space read's, the plain copy. CPU time and faults say more
// than wall time on a shared machine; its load is printed with them, since other work on it
// skews every figure. The engine's and rclone's jobs then run once more per run, each in a
// process of its own (the engine's as a job of this program), for the peak resident memory of
// each. Not part of CI.
//
//   file_engine_bench [--size-mib N] [--folder DIR] [--subfile-kb N] [--upload-threads N]
//                     [--read-ahead N] [--runs N]
//   (defaults: 1024 MiB, a new folder under the current directory, the library's sub-object
//   size, 8 upload threads, 8 read-ahead threads and files, 3 runs)

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "BenchFigures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kLocalDisk = 63;
constexpr long long kMiB = 1048576;
constexpr long long kBlock = 32 * kMiB;
constexpr long long kReadCalls[] = {32 * kMiB, 4 * kMiB, 1 * kMiB};

struct Settings {
    long long sizeMiB = 1024;
    std::string folder;
    long long subFileKB = 0;
    int uploadThreads = 8;
    int readAhead = 8;
    int runs = 3;
    // Job mode, this program run by itself: "write", or "read" in calls of `call` bytes.
    std::string job;
    long long call = 0;
};

using bench::Figure;
using bench::Meter;

constexpr double kGiB = 1073741824.0;

// Wall time, MiB/s, CPU seconds and minor page faults per GiB moved; with `copy`, the CPU time
// as a multiple of that plain copy's.
void Report(const std::string& what, long long bytes, const Figure& figure, const Figure* copy = nullptr)
{
    const double gib = bytes / kGiB;
    std::printf("%-34s %7.1f MiB in %6.3f s  %7.1f MiB/s  %6.3f s CPU/GiB  %7.0f faults/GiB", what.c_str(),
                bytes / 1048576.0, figure.wall, figure.wall > 0 ? bytes / 1048576.0 / figure.wall : 0.0,
                figure.cpu / gib, static_cast<double>(figure.faults) / gib);
    if (copy != nullptr && copy->cpu > 0)
        std::printf("  %4.1fx copy", figure.cpu / copy->cpu);
    std::printf("\n");
}

void ReportProcess(const std::string& what, long long bytes, const Figure& figure, const Figure* copy = nullptr)
{
    const double gib = bytes / kGiB;
    std::printf("%-34s %6.3f s wall  %6.3f s CPU/GiB  %7.0f faults/GiB  %7.1f MiB peak", what.c_str(), figure.wall,
                figure.cpu / gib, static_cast<double>(figure.faults) / gib, figure.peak);
    if (copy != nullptr && copy->cpu > 0)
        std::printf("  %4.1fx copy", figure.cpu / copy->cpu);
    std::printf("\n");
}

bool Parse(int argc, char** argv, Settings& settings)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--size-mib")
            settings.sizeMiB = std::atoll(value);
        else if (option == "--folder")
            settings.folder = value;
        else if (option == "--subfile-kb")
            settings.subFileKB = std::atoll(value);
        else if (option == "--upload-threads")
            settings.uploadThreads = std::atoi(value);
        else if (option == "--read-ahead")
            settings.readAhead = std::atoi(value);
        else if (option == "--runs")
            settings.runs = std::atoi(value);
        else if (option == "--job")
            settings.job = value;
        else if (option == "--call")
            settings.call = std::atoll(value);
        else
            return false;
    }
    return argc % 2 == 1 && settings.sizeMiB > 0 && settings.runs > 0;
}

int Fail(const DZBaseRemoteFile& store, const char* step)
{
    std::cerr << step << " failed: " << store.GetLastErrorCode() << " " << store.GetLastErrorString() << "\n";
    return 1;
}

// What dd does with bs=32M: blocks written from one buffer into a new file, then read back.
bool UserSpaceWrite(const fs::path& path, const std::vector<char>& block, long long total)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (long long done = 0; ok && done < total; done += kBlock) {
        const size_t length = static_cast<size_t>(std::min(kBlock, total - done));
        ok = ::write(fd, block.data(), length) == static_cast<ssize_t>(length);
    }
    return ::close(fd) == 0 && ok;
}

long long UserSpaceRead(const fs::path& path, std::vector<char>& block)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    long long total = 0;
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;)
        total += got;
    ::close(fd);
    return total;
}

bool LibraryWrite(DZBaseRemoteFile& store, const std::string& name, const std::vector<char>& block, long long total,
                  long long subFileKB)
{
    if (!store.OpenFile(name, 2, subFileKB))
        return false;
    for (long long done = 0; done < total; done += kBlock)
        if (!store.WriteFile(const_cast<char*>(block.data()), std::min(kBlock, total - done))) {
            store.CloseFile();
            return false;
        }
    return store.CloseFile();
}

// Reads the whole file in calls of `call` bytes; with `expected` it also compares each byte
// with the repeated block. Returns the bytes read, -1 on failure.
long long LibraryRead(DZBaseRemoteFile& store, const std::string& name, std::vector<char>& into, long long call,
                      const std::vector<char>* expected)
{
    if (!store.OpenFile(name, 1, 0))
        return -1;
    long long read = 0;
    for (;;) {
        long long got = 0;
        if (!store.ReadFile(into.data(), call, got)) {
            store.CloseFile();
            return -1;
        }
        if (got <= 0)
            break;
        // The file repeats the block; a read may end anywhere inside it.
        for (long long at = 0; expected != nullptr && at < got;) {
            const long long offset = (read + at) % kBlock;
            const long long length = std::min(got - at, kBlock - offset);
            if (std::memcmp(into.data() + at, expected->data() + offset, static_cast<size_t>(length)) != 0) {
                std::cerr << "content differs near " << read + at << "\n";
                store.CloseFile();
                return -1;
            }
            at += length;
        }
        read += got;
    }
    return store.CloseFile() ? read : -1;
}

// One job in this process: this program started by the bench for the job's peak memory.
int RunJob(const Settings& settings, DZBaseRemoteFile& store, const std::string& name,
           const std::vector<char>& block)
{
    const long long total = settings.sizeMiB * kMiB;
    if (settings.job == "write")
        return LibraryWrite(store, name, block, total, settings.subFileKB) ? 0 : Fail(store, "write");
    std::vector<char> into(static_cast<size_t>(settings.call));
    return LibraryRead(store, name, into, settings.call, nullptr) == total ? 0 : Fail(store, "read");
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!Parse(argc, argv, settings)) {
        std::cerr << "usage: file_engine_bench [--size-mib N] [--folder DIR] [--subfile-kb N] "
                     "[--upload-threads N] [--read-ahead N] [--runs N]\n";
        return 2;
    }
    const fs::path work = settings.folder.empty() ? fs::current_path() / "dzrf-bench" : fs::path(settings.folder);
    fs::create_directories(work / "store");
    const long long total = settings.sizeMiB * kMiB;

    // Random content in one block, written repeatedly: the bench measures moving bytes.
    std::vector<char> block(kBlock);
    std::mt19937_64 random(42);
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
        const uint64_t value = random();
        std::memcpy(block.data() + i, &value, 8);
    }

    std::unique_ptr<DZBaseRemoteFile> store(DZBaseRemoteFile::GetRemoteFileInstance(
        kLocalDisk, (work / "store").string() + "//bench", "", "bench", 1, settings.uploadThreads));
    if (!store) {
        std::cerr << "no local-disk object\n";
        return 1;
    }
    store->SetNumOfReadAheadThreads(settings.readAhead);
    store->SetNumOfReadAheadFiles(settings.readAhead);
    const std::string name = "bench/large.bin";
    if (!settings.job.empty())
        return RunJob(settings, *store, name, block);
    if (!store->CreateRootFolder("bench") && store->GetLastErrorCode() != 975)
        return Fail(*store, "CreateRootFolder");
    std::vector<char> back(kBlock);
    const fs::path plain = work / "dd.bin";

    std::printf("%lld MiB, %d run(s), load before: %s\n", settings.sizeMiB, settings.runs, bench::Load().c_str());
    std::vector<Figure> plainWrite, plainRead, libraryWrite;
    std::vector<std::vector<Figure>> libraryRead(std::size(kReadCalls));
    // Run 0 warms up and is not counted: the first large write of a process pays for the page
    // cache it grows, whichever program writes.
    for (int run = 0; run <= settings.runs; ++run) {
        const bool counted = run > 0;
        // Each writer starts with the other's file gone, so both fill the page cache alike.
        (void)store->RemoveFile(name);
        Meter meter;
        if (!UserSpaceWrite(plain, block, total)) {
            std::perror("user-space write");
            return 1;
        }
        if (counted)
            plainWrite.push_back(meter.Stop());
        meter = Meter();
        if (UserSpaceRead(plain, back) != total) {
            std::perror("user-space read");
            return 1;
        }
        if (counted)
            plainRead.push_back(meter.Stop());
        fs::remove(plain);

        meter = Meter();
        if (!LibraryWrite(*store, name, block, total, settings.subFileKB))
            return Fail(*store, "write");
        if (counted)
            libraryWrite.push_back(meter.Stop());
        // Call sizes take turns at going first, so none always meets the freshest cache.
        for (size_t k = 0; k < std::size(kReadCalls); ++k) {
            const size_t which = (k + static_cast<size_t>(run)) % std::size(kReadCalls);
            std::vector<char> into(static_cast<size_t>(kReadCalls[which]));
            meter = Meter();
            if (LibraryRead(*store, name, into, kReadCalls[which], nullptr) != total)
                return Fail(*store, "read");
            if (counted)
                libraryRead[which].push_back(meter.Stop());
        }
    }
    std::printf("load after: %s\n", bench::Load().c_str());

    const Figure ddWrite = bench::Median(plainWrite);
    const Figure ddRead = bench::Median(plainRead);
    const Figure engineWrite = bench::Median(libraryWrite);
    Report("user-space write, 32 MiB blocks", total, ddWrite);
    Report("user-space read, 32 MiB blocks", total, ddRead);
    Report("file engine write, 32 MiB calls", total, engineWrite);
    std::vector<Figure> reads;
    for (size_t k = 0; k < std::size(kReadCalls); ++k) {
        reads.push_back(bench::Median(libraryRead[k]));
        Report("file engine read, " + std::to_string(kReadCalls[k] / kMiB) + " MiB calls", total, reads.back(),
               &ddRead);
    }
    std::printf("ratio user-space / file engine, write + read: %.2f (CPU %.2f)\n",
                (ddWrite.wall + ddRead.wall) / (engineWrite.wall + reads[0].wall),
                (ddWrite.cpu + ddRead.cpu) / (engineWrite.cpu + reads[0].cpu));
    for (size_t k = 1; k < std::size(kReadCalls); ++k)
        std::printf("read time, %lld MiB calls / 32 MiB calls: %.2f\n", kReadCalls[k] / kMiB,
                    reads[k].wall / reads[0].wall);

    // What was read back is what was written.
    if (LibraryRead(*store, name, back, 4 * kMiB, &block) != total)
        return Fail(*store, "read with comparison");

    // Onto the disk: cp of a file of the same size next to the engine's write, each with sync.
    const fs::path source = work / "source.bin";
    if (!UserSpaceWrite(source, block, total)) {
        std::perror("source file");
        return 1;
    }
    const fs::path copy = work / "cp-copy.bin";
    ::sync();
    Meter meter;
    // "--": a folder name that starts with "-" is not an option of cp.
    Figure copied = bench::RunMeasured({"cp", "--", source.string(), copy.string()});
    if (copied.wall < 0) {
        std::cerr << "cp failed\n";
        return 1;
    }
    ::sync();
    copied.wall = meter.Stop().wall;
    Report("cp + sync", total, copied);
    fs::remove(copy);
    (void)store->RemoveFile(name);
    ::sync();
    meter = Meter();
    if (!LibraryWrite(*store, name, block, total, settings.subFileKB))
        return Fail(*store, "write");
    ::sync();
    Report("file engine write + sync", total, meter.Stop());

    // Each job once more in a process of its own, the engine's as a job of this program, next to
    // rclone copying the source into a folder and reading that copy back to nowhere. This
    // process lets go of its object, its spare buffers and its blocks first: a program's peak
    // counts what the process that starts it holds.
    store.reset();
    DZBaseRemoteFile::Destroy();
    std::vector<char>().swap(block);
    std::vector<char>().swap(back);
    const auto job = [&](const std::string& what, long long call) {
        return bench::RunMeasured({"/proc/self/exe", "--size-mib", std::to_string(settings.sizeMiB), "--folder",
                                   work.string(), "--subfile-kb", std::to_string(settings.subFileKB),
                                   "--upload-threads", std::to_string(settings.uploadThreads), "--read-ahead",
                                   std::to_string(settings.readAhead), "--job", what, "--call",
                                   std::to_string(call)});
    };
    const fs::path rcloneCopy = work / "rclone" / "large.bin";
    std::vector<Figure> jobWrite, rcloneWrite, rcloneRead;
    std::vector<std::vector<Figure>> jobRead(std::size(kReadCalls));
    for (int run = 0; run < settings.runs; ++run) {
        jobWrite.push_back(job("write", 0));
        for (size_t k = 0; k < std::size(kReadCalls); ++k)
            jobRead[k].push_back(job("read", kReadCalls[k]));
        rcloneWrite.push_back(bench::RunMeasured(
            {"rclone", "--config", "/dev/null", "copyto", "--ignore-times", source.string(), rcloneCopy.string()}));
        rcloneRead.push_back(bench::RunMeasured({"rclone", "--config", "/dev/null", "cat", rcloneCopy.string()}, true));
        fs::remove(rcloneCopy);
    }
    std::printf("each job in a process of its own:\n");
    ReportProcess("file engine write, 32 MiB calls", total, bench::Median(jobWrite));
    for (size_t k = 0; k < std::size(kReadCalls); ++k)
        ReportProcess("file engine read, " + std::to_string(kReadCalls[k] / kMiB) + " MiB calls", total,
                      bench::Median(jobRead[k]), &ddRead);
    ReportProcess("rclone write (copy of a file)", total, bench::Median(rcloneWrite));
    ReportProcess("rclone read (cat to nowhere)", total, bench::Median(rcloneRead), &ddRead);

    fs::remove_all(work);
    return 0;
}
