// A program outside the library's tree, built against the installed package only: it writes a
// file to the local-disk store, reads it back and compares, and checks that the factory's
// refusal of a store whose folder is missing reaches the log callback.
// Usage: consumer STORE_FOLDER

#include <DZRemoteFile/DZBaseRemoteFile.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Holds just the latest message of level 1 or lower; each new one overwrites it, so a check has to
// read it right after the call it concerns.
std::string g_lastLogLine;

void KeepLogLine(int level, const int64_t& jobId, const std::string& text)
{
    if (level <= 1)
        g_lastLogLine = text;
}

// Relies on the || chains in the caller stopping at the first false result, so the error printed
// belongs to the call that failed.
int Fail(const DZBaseRemoteFile& store, const char* step)
{
    std::cerr << step << " failed: " << store.GetLastErrorCode() << " " << store.GetLastErrorString() << "\n";
    return 1;
}

int WriteAndReadBack(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    std::unique_ptr<DZBaseRemoteFile> store(
        DZBaseRemoteFile::GetRemoteFileInstance(63, folder + "//consumer", "", "backups", 1, 0));
    if (!store) {
        std::cerr << "no store: " << g_lastLogLine << "\n";
        return 1;
    }
    // Code 975 is let through, so this one refusal does not end the run.
    if (!store->CreateRootFolder("backups") && store->GetLastErrorCode() != 975)
        return Fail(*store, "CreateRootFolder");

    std::string text = "written by a program outside the tree\n";
    if (!store->OpenFile("backups/hello.txt", 2, 0) || !store->WriteFile(text.data(), text.size()) ||
        !store->CloseFile())
        return Fail(*store, "write");

    // The 16 spare bytes let a file longer than the 38 written show up as a larger count instead
    // of being cut to a match.
    std::string back(text.size() + 16, '\0');
    long long got = 0;
    if (!store->OpenFile("backups/hello.txt", 1, 0) || !store->ReadFile(back.data(), back.size(), got) ||
        !store->CloseFile())
        return Fail(*store, "read");
    // Drops the unused zero padding, which would otherwise make the comparison fail even for a
    // correct read.
    back.resize(got);
    if (back != text) {
        std::cerr << "read back " << got << " bytes that differ from what was written\n";
        return 1;
    }
    return 0;
}

int MissingFolderIsLogged(const std::string& folder)
{
    const std::string missing = folder + "/does-not-exist";
    // Clearing first keeps a line logged by the earlier steps from satisfying the search below.
    g_lastLogLine.clear();
    std::unique_ptr<DZBaseRemoteFile> store(
        DZBaseRemoteFile::GetRemoteFileInstance(63, missing + "//consumer", "", "backups", 1, 0));
    // Passing takes both a null store and a logged line that names the missing path.
    if (store || g_lastLogLine.find(missing) == std::string::npos) {
        std::cerr << "a store in a missing folder: " << (store ? "an object" : "no object")
                  << ", log line \"" << g_lastLogLine << "\"\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: consumer STORE_FOLDER\n";
        return 2;
    }
    // Set before the first store is requested, so a refusal there can be printed too.
    DZBaseRemoteFile::SetLogMessageCallbackFunc(KeepLogLine);
    int result = WriteAndReadBack(argv[1]);
    if (result == 0)
        result = MissingFolderIsLogged(argv[1]);
    // Both stores are already released here, since each unique_ptr ended with its function; this
    // runs after a failed check as well.
    DZBaseRemoteFile::Destroy();
    if (result == 0)
        std::cout << "consumer: wrote and read back a file through the installed library\n";
    return result;
}
