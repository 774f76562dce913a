// A host process that a test kills part way through one call, to see what a fresh process then
// finds in the store. It opens the store, prints "ready", runs the call and prints a line after
// each step it finishes ("wrote N" after N bytes of a write), then "done" or "failed: <text>",
// the text after the error code ("failed: 977 ...").
//
//   dzrf_store_child TYPE SERVER ROOT remove NAME
//   dzrf_store_child TYPE SERVER ROOT delete-folder NAME
//   dzrf_store_child TYPE SERVER ROOT write-native|write-pieces NAME SIZE_KIB PIECE_KIB FILL [HOLD_KIB]
//   dzrf_store_child TYPE SERVER ROOT truncate NAME SIZE
//   dzrf_store_child TYPE SERVER ROOT update NAME OFFSET BYTES
//   dzrf_store_child TYPE SERVER ROOT copy|copy-into-pieces|copy-cloud SOURCE NAME
//   dzrf_store_child TYPE SERVER ROOT update-or-create NAME OFFSET BYTES
//   dzrf_store_child TYPE SERVER ROOT sparse NAME OFFSET SIZE
//   dzrf_store_child TYPE SERVER ROOT copy-range SOURCE NAME OFFSET SIZE
//   dzrf_store_child TYPE SERVER ROOT copy-folder SOURCE NAME
//   dzrf_store_child TYPE SERVER ROOT remove-list NAME [NAME...]
//   dzrf_store_child TYPE SERVER ROOT delete-empty-folder NAME
//
// SERVER is the part of the account string before "//" (a local folder, "*" before it for the
// emulated tiers); a write stores SIZE_KIB KiB of the byte FILL in 64 KiB calls. With HOLD_KIB it
// prints "holding" once that much is written and waits there to be killed, before the close.
// An update opens the file for reading and writing and writes the text BYTES at OFFSET; a
// truncate cuts the file to SIZE bytes; a copy copies SOURCE (root folder first) onto NAME, by
// RemoteCopyFile (into pieces: with its flag) or RemoteCopyCloudFile. An update-or-create does as
// an update in open mode 5; a sparse opens the file for reading and writing and makes the SIZE
// bytes at OFFSET a hole; a copy-range copies SIZE bytes of SOURCE from OFFSET onto NAME
// (RemoteCopyFileByRange), a copy-folder the folder SOURCE onto NAME (RemoteCopyFolder); a
// remove-list removes the names in one call (RemoveFileList), a delete-empty-folder deletes NAME
// without its contents (DeleteFolder without recursion).

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWrite = 2;
constexpr int kReadWrite = 4;
constexpr int kCreateReadWrite = 5;
constexpr int kNative = 0x400;
constexpr long long kCallBytes = 64 * 1024;

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int Ended(bool ok, DZBaseRemoteFile& store)
{
    Say(ok ? "done" : "failed: " + std::to_string(store.GetLastErrorCode()) + " " + store.GetLastErrorString());
    return ok ? 0 : 1;
}

// A step of an open file failed: its error is the one reported, not the close's after it.
int FailedOpen(DZBaseRemoteFile& store)
{
    const std::string line = "failed: " + std::to_string(store.GetLastErrorCode()) + " " + store.GetLastErrorString();
    store.CloseFile();
    Say(line);
    return 1;
}

int Write(DZBaseRemoteFile& store, const std::string& name, bool native, long long sizeKiB, long long pieceKiB,
          char fill, long long holdKiB)
{
    if (!store.OpenFile(name, kWrite | (native ? kNative : 0), pieceKiB))
        return Ended(false, store);
    std::vector<char> bytes(kCallBytes, fill);
    const long long size = sizeKiB * 1024;
    for (long long done = 0; done < size;) {
        const long long call = std::min(kCallBytes, size - done);
        if (!store.WriteFile(bytes.data(), call))
            return FailedOpen(store);
        done += call;
        Say("wrote " + std::to_string(done));
        if (holdKiB > 0 && done >= holdKiB * 1024) {
            Say("holding");
            for (;;)
                ::pause();
        }
    }
    return Ended(store.CloseFile(), store);
}

int Update(DZBaseRemoteFile& store, const std::string& name, int mode, long long offset, std::string bytes)
{
    if (!store.OpenFile(name, mode, 0))
        return Ended(false, store);
    if (!store.SetFilePosition(offset) || !store.WriteFile(bytes.data(), static_cast<long long>(bytes.size())))
        return FailedOpen(store);
    Say("wrote " + std::to_string(bytes.size()));
    return Ended(store.CloseFile(), store);
}

int Sparse(DZBaseRemoteFile& store, const std::string& name, long long offset, long long size)
{
    if (!store.OpenFile(name, kReadWrite, 0))
        return Ended(false, store);
    if (!store.SetSparse(offset, size))
        return FailedOpen(store);
    Say("sparse " + std::to_string(size));
    return Ended(store.CloseFile(), store);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s TYPE SERVER ROOT OPERATION NAME [ARGUMENTS]\n", argv[0]);
        return 2;
    }
    const std::string operation = argv[4];
    const std::string name = argv[5];
    std::unique_ptr<DZBaseRemoteFile> store(
        DZBaseRemoteFile::GetRemoteFileInstance(std::atoi(argv[1]), std::string(argv[2]) + "//acct", "pw", argv[3], 1, 2));
    if (!store) {
        Say("failed: no store");
        return 2;
    }
    // Pieces wait for their upload in memory, so that a kill leaves no staging file behind;
    // DZRF_STAGING_FOLDER names a folder for work files to stage them in instead.
    const char* staging = std::getenv("DZRF_STAGING_FOLDER");
    store->SetUseTempFile(staging != nullptr);
    if (staging != nullptr)
        store->SetUserWriteFolder(staging);
    Say("ready");
    int status = 2;
    if (operation == "remove")
        status = Ended(store->RemoveFile(name), *store);
    else if (operation == "delete-folder")
        status = Ended(store->DeleteFolder(name, true), *store);
    else if ((operation == "write-native" || operation == "write-pieces") && argc >= 9)
        status = Write(*store, name, operation == "write-native", std::atoll(argv[6]), std::atoll(argv[7]), argv[8][0],
                       argc >= 10 ? std::atoll(argv[9]) : 0);
    else if (operation == "truncate" && argc >= 7)
        status = Ended(store->TruncateFile(name, std::atoll(argv[6])), *store);
    else if (operation == "update" && argc >= 8)
        status = Update(*store, name, kReadWrite, std::atoll(argv[6]), argv[7]);
    else if (operation == "update-or-create" && argc >= 8)
        status = Update(*store, name, kCreateReadWrite, std::atoll(argv[6]), argv[7]);
    else if (operation == "sparse" && argc >= 8)
        status = Sparse(*store, name, std::atoll(argv[6]), std::atoll(argv[7]));
    else if ((operation == "copy" || operation == "copy-into-pieces") && argc >= 7)
        status = Ended(store->RemoteCopyFile(name, argv[6], operation == "copy-into-pieces"), *store);
    else if (operation == "copy-cloud" && argc >= 7)
        status = Ended(store->RemoteCopyCloudFile(name, argv[6]), *store);
    else if (operation == "copy-range" && argc >= 9)
        status = Ended(store->RemoteCopyFileByRange(name, argv[6], std::strtoull(argv[7], nullptr, 10),
                                                    std::strtoull(argv[8], nullptr, 10)),
                       *store);
    else if (operation == "copy-folder" && argc >= 7)
        status = Ended(store->RemoteCopyFolder(name, argv[6]), *store);
    else if (operation == "remove-list")
        status = Ended(store->RemoveFileList(std::vector<std::string>(argv + 5, argv + argc)), *store);
    else if (operation == "delete-empty-folder")
        status = Ended(store->DeleteFolder(name, false), *store);
    else
        Say("failed: unknown operation " + operation);
    store.reset();
    DZBaseRemoteFile::Destroy();
    return status;
}
