// A host that exits without DZBaseRemoteFile::Destroy while a shared read object waits for its
// delayed release: the process must end (CTest's timeout fails it when the exit waits for the
// object to expire). Exit codes: 0 ended, 2 the set-up did not leave a waiting object.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int kRead = 1;
constexpr int kWrite = 2;
constexpr int kShare = 0x2000;

int Fail(const char* step, DZBaseRemoteFile* file)
{
    std::fprintf(stderr, "%s failed: %s\n", step, file != nullptr ? file->GetLastErrorString().c_str() : "");
    return 2;
}

int Run(const std::string& folder)
{
    auto open = [&] {
        return std::unique_ptr<DZBaseRemoteFile>(
            DZBaseRemoteFile::GetRemoteFileInstance(63, folder + "//acct", "pw", "R", 1, 2));
    };
    auto writer = open();
    if (!writer || !writer->CreateRootFolder("R"))
        return Fail("store", writer.get());
    std::string data(3 * 4096 + 500, 'x');
    if (!writer->OpenFile("R/warm.bin", kWrite, 4) ||
        !writer->WriteFile(data.data(), static_cast<long long>(data.size())) || !writer->CloseFile())
        return Fail("write", writer.get());

    // A read through a shared object caches the pieces in memory, so its last close delays the
    // release for nCloudCacheExpireTime seconds and starts the worker.
    DZBaseRemoteFile::m_giCloudCacheExpireTime = 300;
    auto reader = open();
    reader->SetUseTempFile(false);
    if (!reader->OpenFile("R/warm.bin", kRead | kShare, 0))
        return Fail("open", reader.get());
    long long got = 0;
    if (!reader->ReadFile(data.data(), static_cast<long long>(data.size()), got) ||
        got != static_cast<long long>(data.size()) || !reader->CloseFile())
        return Fail("read", reader.get());

    size_t waiting = 0;
    {
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_gCriticalSectionSharedFiles);
        waiting = DZBaseRemoteFile::m_gSharedFilesMap.size();
    }
    if (waiting != 1 || !DZBaseRemoteFile::m_gbWorkerRunningFlag.load())
        return Fail("delayed release", nullptr);
    return 0;
}

}  // namespace

int main()
{
    std::string folder = (std::filesystem::temp_directory_path() / "dzrf-exit-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
        return Fail("temporary folder", nullptr);
    const int result = Run(folder);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // Returns with the shared object waiting and its worker running: no Destroy.
    return result;
}
