// A small command-line host of the library: it gets one remote-file object from the factory and
// puts, gets, lists, describes and removes files through the public interface only.
//
//   dzrf_example [options] put LOCAL REMOTE      upload a local file (stored as sub-objects)
//   dzrf_example [options] get REMOTE LOCAL      download a file into a local file
//   dzrf_example [options] list [FOLDER]         list the files of a folder
//   dzrf_example [options] stat REMOTE           size and time of a file
//   dzrf_example [options] remove REMOTE         remove a file and its sub-objects
//
// Options (or environment variables):
//   --type N        DZRF_TYPE      backend type code (default 63, the local-disk store)
//   --account S     DZRF_ACCOUNT   packed account string (default: ./dzrf-store//example)
//   --root R        DZRF_ROOT      root folder (default "backups"; created when missing)
//   --subfile-kb N                 sub-object size of put in KiB (default: the library's)
//   The secret is read only from DZRF_SECRET: a command line is visible to every local user.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kLocalDisk = 63;
constexpr int kReadMode = 1;
constexpr int kWriteMode = 2;
constexpr long long kChunk = 4 * 1024 * 1024;
constexpr long long kProgressFrom = 16 * 1024 * 1024;  // smaller transfers print no progress

struct Options {
    int type = kLocalDisk;
    std::string account;
    std::string secret;
    std::string root = "backups";
    long long subFileKB = 0;
    std::vector<std::string> arguments;
};

void PrintLogLine(int level, const int64_t& jobId, const std::string& text)
{
    if (level <= 1)
        std::cerr << "  log [job " << jobId << ", level " << level << "] " << text << std::endl;
}

int Usage()
{
    std::cerr << "usage: dzrf_example [--type N] [--account S] [--root R] [--subfile-kb N]\n"
                 "                    put LOCAL REMOTE | get REMOTE LOCAL | list [FOLDER] | stat REMOTE |"
                 " remove REMOTE\n"
                 "environment: DZRF_TYPE, DZRF_ACCOUNT, DZRF_ROOT, DZRF_SECRET\n";
    return 2;
}

int Fail(const DZBaseRemoteFile& store, const std::string& step)
{
    const unsigned long code = store.GetLastErrorCode();
    std::string text = store.GetLastErrorString();
    if (text.empty() && store.IsItemNotFound(code))
        text = "not found";  // some stores report a missing object by its code alone
    std::cerr << "error: " << step << " failed: code " << code << ": " << text << "\n";
    return 1;
}

bool ParseNumber(const char* text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    if (const char* type = std::getenv("DZRF_TYPE")) {
        long long value = 0;
        if (!ParseNumber(type, value))
            return false;
        options.type = static_cast<int>(value);
    }
    if (const char* account = std::getenv("DZRF_ACCOUNT"))
        options.account = account;
    if (const char* root = std::getenv("DZRF_ROOT"))
        options.root = root;
    if (const char* secret = std::getenv("DZRF_SECRET"))
        options.secret = secret;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        long long value = 0;
        if (option == "--type" && hasValue && ParseNumber(argv[i + 1], value)) {
            options.type = static_cast<int>(value);
            ++i;
        } else if (option == "--account" && hasValue) {
            options.account = argv[++i];
        } else if (option == "--root" && hasValue) {
            options.root = argv[++i];
        } else if (option == "--subfile-kb" && hasValue && ParseNumber(argv[i + 1], value) && value > 0) {
            options.subFileKB = value;
            ++i;
        } else if (option.rfind("--", 0) == 0) {
            return false;
        } else {
            options.arguments.push_back(option);
        }
    }
    if (options.account.empty()) {
        if (options.type != kLocalDisk)
            return false;
        const std::filesystem::path folder = std::filesystem::current_path() / "dzrf-store";
        std::filesystem::create_directories(folder);
        options.account = folder.string() + "//example";
    }
    return !options.arguments.empty();
}

// One progress line, rewritten in place, for transfers worth watching.
class Progress {
public:
    Progress(const char* verb, long long total) : m_verb(verb), m_total(total), m_start(Clock::now()) {}

    void Update(long long done)
    {
        // Redrawn in place on a terminal; elsewhere only the final line is worth keeping.
        if (m_total < kProgressFrom || (!isatty(STDERR_FILENO) && done < m_total))
            return;
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        std::fprintf(stderr, "\r  %s %.1f / %.1f MiB (%3d%%) %.1f MiB/s", m_verb, done / 1048576.0,
                     m_total / 1048576.0, static_cast<int>(m_total > 0 ? done * 100 / m_total : 100),
                     seconds > 0 ? done / 1048576.0 / seconds : 0.0);
        if (done >= m_total)
            std::fprintf(stderr, "\n");
    }

private:
    using Clock = std::chrono::steady_clock;
    const char* m_verb;
    long long m_total;
    Clock::time_point m_start;
};

std::string RemotePath(const Options& options, const std::string& name)
{
    return options.root + "/" + name;
}

int Put(DZBaseRemoteFile& store, const Options& options, const std::string& local, const std::string& remote)
{
    std::ifstream input(local, std::ios::binary);
    if (!input) {
        std::cerr << "error: cannot open " << local << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const long long total = static_cast<long long>(std::filesystem::file_size(local));
    if (!store.OpenFile(RemotePath(options, remote), kWriteMode, options.subFileKB))
        return Fail(store, "OpenFile");
    Progress progress("put", total);
    std::vector<char> chunk(kChunk);
    long long done = 0;
    while (done < total) {
        input.read(chunk.data(), static_cast<std::streamsize>(std::min(kChunk, total - done)));
        const long long got = input.gcount();
        if (got <= 0) {
            std::cerr << "error: " << local << " ended early\n";
            store.SetGoodStatus(false);  // the close removes what was sent
            (void)store.CloseFile();
            return 1;
        }
        if (!store.WriteFile(chunk.data(), got)) {
            const int result = Fail(store, "WriteFile");
            (void)store.CloseFile();
            return result;
        }
        done += got;
        progress.Update(done);
    }
    if (!store.CloseFile())
        return Fail(store, "CloseFile");
    std::cout << "put " << local << " -> " << remote << " (" << total << " bytes)\n";
    return 0;
}

// A local write error, with the system's code and text.
int LocalWriteFailed(const std::string& local, int error)
{
    std::cerr << "error: cannot write " << local << ": code " << error << ": " << std::strerror(error) << "\n";
    return 1;
}

int Get(DZBaseRemoteFile& store, const Options& options, const std::string& remote, const std::string& local)
{
    if (!store.OpenFile(RemotePath(options, remote), kReadMode, 0))
        return Fail(store, "OpenFile");
    const long long total = store.GetFileSize();
    std::FILE* output = std::fopen(local.c_str(), "wb");
    if (output == nullptr) {
        std::cerr << "error: cannot create " << local << ": " << std::strerror(errno) << "\n";
        (void)store.CloseFile();
        return 1;
    }
    Progress progress("get", total);
    std::vector<char> chunk(kChunk);
    long long done = 0;
    for (;;) {
        long long got = 0;
        if (!store.ReadFile(chunk.data(), kChunk, got)) {
            const int result = Fail(store, "ReadFile");
            (void)std::fclose(output);
            (void)store.CloseFile();
            return result;
        }
        if (got <= 0)
            break;
        if (std::fwrite(chunk.data(), 1, static_cast<size_t>(got), output) != static_cast<size_t>(got)) {
            const int error = errno;
            (void)std::fclose(output);
            (void)store.CloseFile();
            return LocalWriteFailed(local, error);
        }
        done += got;
        progress.Update(done);
    }
    // Buffered bytes reach the file only here, and a full disk may say so only now.
    const bool flushed = std::fflush(output) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(output) == 0;
    const int closeError = errno;
    if (!flushed || !closed) {
        (void)store.CloseFile();
        return LocalWriteFailed(local, !flushed ? flushError : closeError);
    }
    if (!store.CloseFile())
        return Fail(store, "CloseFile");
    std::cout << "got " << remote << " -> " << local << " (" << done << " bytes)\n";
    return 0;
}

std::string TimeText(int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "-";
    if (gmtime_r(&time, &parts) != nullptr)
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%SZ", &parts);
    return text;
}

int List(DZBaseRemoteFile& store, const Options& options, const std::string& folder)
{
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    if (!store.GetLogicalFileList(folder.empty() ? options.root : RemotePath(options, folder), files, folders, false,
                                  0))
        return Fail(store, "GetLogicalFileList");
    for (const std::string& name : folders)
        std::cout << "  " << name << "/\n";
    for (const DZRFInfo& file : files) {
        // A file kept as sub-objects is listed by its size record; its size is the file's.
        const long long size = store.GetFileSize(file.m_sName);
        std::cout << "  " << file.m_sName << "  " << (size >= 0 ? size : file.m_llSize) << " bytes  "
                  << TimeText(file.m_llModifiedTime) << "\n";
    }
    std::cout << files.size() << " file(s), " << folders.size() << " folder(s)\n";
    return 0;
}

int Stat(DZBaseRemoteFile& store, const Options& options, const std::string& remote)
{
    DZRFInfo info;
    if (!store.GetFileInfo(RemotePath(options, remote), info))
        return Fail(store, "GetFileInfo");
    std::cout << remote << ": " << info.m_llSize << " bytes, modified " << TimeText(info.m_llModifiedTime) << "\n";
    return 0;
}

int Remove(DZBaseRemoteFile& store, const Options& options, const std::string& remote)
{
    if (!store.RemoveFile(RemotePath(options, remote)))
        return Fail(store, "RemoveFile");
    std::cout << "removed " << remote << "\n";
    return 0;
}

int Run(const Options& options)
{
    std::unique_ptr<DZBaseRemoteFile> store(DZBaseRemoteFile::GetRemoteFileInstance(
        options.type, options.account, options.secret, options.root, 1, 4));
    if (!store) {
        std::cerr << "error: no remote-file object for type " << options.type << " (see the log lines above)\n";
        return 1;
    }
    if (!store->CreateRootFolder(options.root) && store->GetLastErrorCode() != 975)
        return Fail(*store, "CreateRootFolder");

    const std::vector<std::string>& a = options.arguments;
    const std::string& command = a[0];
    if (command == "put" && a.size() == 3)
        return Put(*store, options, a[1], a[2]);
    if (command == "get" && a.size() == 3)
        return Get(*store, options, a[1], a[2]);
    if (command == "list" && a.size() <= 2)
        return List(*store, options, a.size() == 2 ? a[1] : std::string());
    if (command == "stat" && a.size() == 2)
        return Stat(*store, options, a[1]);
    if (command == "remove" && a.size() == 2)
        return Remove(*store, options, a[1]);
    return Usage();
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
        return Usage();
    DZBaseRemoteFile::SetLogMessageCallbackFunc(PrintLogLine);
    const int result = Run(options);
    DZBaseRemoteFile::Destroy();
    return result;
}
