// Writes a large file through the file engine onto the local-disk store and reads it back,
// printing MiB/s next to `cp` of the same file on the same disk. Not part of CI.
//
//   file_engine_bench [--size-mib N] [--folder DIR] [--subfile-kb N] [--upload-threads N]
//                     [--read-ahead N]
//   (defaults: 1024 MiB, a new folder under the current directory, the library's sub-object
//   size, 8 upload threads, 8 read-ahead threads and files)

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "RunProgram.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLocalDisk = 63;
constexpr long long kChunk = 8 * 1024 * 1024;

struct Settings {
    long long sizeMiB = 1024;
    std::string folder;
    long long subFileKB = 0;
    int uploadThreads = 8;
    int readAhead = 8;
};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void Report(const char* what, long long bytes, double seconds)
{
    std::printf("%-34s %8.1f MiB in %6.2f s  %8.1f MiB/s\n", what, bytes / 1048576.0, seconds,
                seconds > 0 ? bytes / 1048576.0 / seconds : 0.0);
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
        else
            return false;
    }
    return argc % 2 == 1 && settings.sizeMiB > 0;
}

int Fail(const DZBaseRemoteFile& store, const char* step)
{
    std::cerr << step << " failed: " << store.GetLastErrorCode() << " " << store.GetLastErrorString() << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!Parse(argc, argv, settings)) {
        std::cerr << "usage: file_engine_bench [--size-mib N] [--folder DIR] [--subfile-kb N] "
                     "[--upload-threads N] [--read-ahead N]\n";
        return 2;
    }
    const fs::path work = settings.folder.empty() ? fs::current_path() / "dzrf-bench" : fs::path(settings.folder);
    fs::create_directories(work / "store");
    const long long total = settings.sizeMiB * 1048576;

    // Random content in one chunk, written repeatedly: the bench measures moving bytes.
    std::vector<char> chunk(kChunk);
    std::mt19937_64 random(42);
    for (size_t i = 0; i + 8 <= chunk.size(); i += 8) {
        const uint64_t value = random();
        std::memcpy(chunk.data() + i, &value, 8);
    }
    const fs::path source = work / "source.bin";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        for (long long done = 0; done < total; done += kChunk)
            out.write(chunk.data(), static_cast<std::streamsize>(std::min(kChunk, total - done)));
    }

    const fs::path copy = work / "cp-copy.bin";
    auto start = Clock::now();
    // "--": a folder name that starts with "-" is not an option of cp.
    if (!RunProgram({"cp", "--", source.string(), copy.string()})) {
        std::cerr << "cp failed\n";
        return 1;
    }
    ::sync();
    Report("cp + sync", total, Seconds(start));
    fs::remove(copy);

    std::unique_ptr<DZBaseRemoteFile> store(DZBaseRemoteFile::GetRemoteFileInstance(
        kLocalDisk, (work / "store").string() + "//bench", "", "bench", 1, settings.uploadThreads));
    if (!store) {
        std::cerr << "no local-disk object\n";
        return 1;
    }
    if (!store->CreateRootFolder("bench") && store->GetLastErrorCode() != 975)
        return Fail(*store, "CreateRootFolder");

    start = Clock::now();
    if (!store->OpenFile("bench/large.bin", 2, settings.subFileKB))
        return Fail(*store, "OpenFile(write)");
    for (long long done = 0; done < total; done += kChunk)
        if (!store->WriteFile(chunk.data(), std::min(kChunk, total - done)))
            return Fail(*store, "WriteFile");
    if (!store->CloseFile())
        return Fail(*store, "CloseFile(write)");
    ::sync();
    Report("file engine write + sync", total, Seconds(start));

    store->SetNumOfReadAheadThreads(settings.readAhead);
    store->SetNumOfReadAheadFiles(settings.readAhead);
    std::vector<char> back(kChunk);
    start = Clock::now();
    if (!store->OpenFile("bench/large.bin", 1, 0))
        return Fail(*store, "OpenFile(read)");
    long long read = 0;
    for (;;) {
        long long got = 0;
        if (!store->ReadFile(back.data(), kChunk, got))
            return Fail(*store, "ReadFile");
        if (got <= 0)
            break;
        // The file repeats the chunk; a read may end anywhere inside it.
        for (long long at = 0; at < got;) {
            const long long offset = (read + at) % kChunk;
            const long long length = std::min(got - at, kChunk - offset);
            if (std::memcmp(back.data() + at, chunk.data() + offset, static_cast<size_t>(length)) != 0) {
                std::cerr << "content differs near " << read + at << "\n";
                return 1;
            }
            at += length;
        }
        read += got;
    }
    if (!store->CloseFile())
        return Fail(*store, "CloseFile(read)");
    Report("file engine read (sequential)", read, Seconds(start));
    if (read != total) {
        std::cerr << "read " << read << " bytes of " << total << "\n";
        return 1;
    }

    (void)store->RemoveFile("bench/large.bin");
    store.reset();
    DZBaseRemoteFile::Destroy();
    fs::remove_all(work);
    return 0;
}
