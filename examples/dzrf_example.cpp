// An example host: gets a local-disk remote-file object from the factory, writes a file through
// the file engine (staged, uploaded by the pool as sub-objects plus a size record), lists what
// the store holds and removes the pieces again.
//
//   dzrf_example [FOLDER]   (default: a new folder under the system temporary folder)

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kLocalDisk = 63;
constexpr int kWriteMode = 2;
constexpr long long kSubObjectKB = 64;

void PrintLogLine(int level, const int64_t& jobId, const std::string& text)
{
    if (level <= 1)
        std::cout << "  log [job " << jobId << ", level " << level << "] " << text << std::endl;
}

int Fail(const DZBaseRemoteFile& store, const char* step)
{
    std::cerr << step << " failed: " << store.GetLastErrorCode() << " " << store.GetLastErrorString() << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::string folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        std::string pattern = (fs::temp_directory_path() / "dzrf-example-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = pattern;
    }
    DZBaseRemoteFile::SetLogMessageCallbackFunc(PrintLogLine);

    // The packed account string of the local-disk store: "<base folder>//<account>".
    std::unique_ptr<DZBaseRemoteFile> store(
        DZBaseRemoteFile::GetRemoteFileInstance(kLocalDisk, folder + "//example", "", "backups", 1, 2));
    if (!store) {
        std::cerr << "no remote-file object for " << folder << "\n";
        return 1;
    }
    if (!store->CreateRootFolder("backups"))
        return Fail(*store, "CreateRootFolder");

    // 200 KiB and a little more: three full sub-objects of 64 KiB and a short last one.
    std::string data(200 * 1024 + 123, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('A' + i % 26);
    if (!store->OpenFile("backups/2026/db.bak", kWriteMode, kSubObjectKB))
        return Fail(*store, "OpenFile");
    if (!store->WriteFile(data.data(), static_cast<long long>(data.size())))
        return Fail(*store, "WriteFile");
    if (!store->CloseFile())
        return Fail(*store, "CloseFile");
    std::cout << "wrote " << data.size() << " bytes as backups/2026/db.bak\n";

    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    if (!store->GetRemoteFileList("2026", objects, folders, true, false))
        return Fail(*store, "GetRemoteFileList");
    std::cout << "stored under " << folder << "/backups/2026:\n";
    for (const DZRFInfo& object : objects)
        std::cout << "  " << object.m_sName << "  " << object.m_llSize << " bytes\n";
    for (const std::string& name : folders)
        std::cout << "  " << name << "/\n";

    for (const DZRFInfo& object : objects) {
        const std::string name = object.m_sName.substr(object.m_sName.find('/') + 1);
        if (!store->DeleteRemoteFile(name))
            return Fail(*store, "DeleteRemoteFile");
    }
    std::cout << "removed " << objects.size() << " stored objects\n";
    store.reset();
    DZBaseRemoteFile::Destroy();
    if (argc <= 1)
        fs::remove_all(folder);
    return 0;
}
