/*
 * Runs the local-disk store's own operations against a temporary directory and compares what they
 * return with the bytes on disk. Objects go in from memory or from a file range, then come back
 * through reads, listings, copies and deletes, and further tests force failures by resource
 * limits, links and names with dot segments. A failing call leaves its code and text on the
 * object, so tests read them before the next call on it. The multipart test relies on a fixed
 * order: start, write parts, complete, clean up.
 */
#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFLocalFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Makes no store by itself: a test calls Make and then creates the folders it needs, since the
// memory form of a send does not create them.
class LocalFile : public ::testing::Test {
protected:
    // The factory returns a base pointer, and the cast both proves that type 63 is a DZRFLocalFile
    // and gives the tests its concrete interface. The caller owns the result, which is null when
    // the cast fails.
    std::unique_ptr<DZRFLocalFile> Make(const std::string& root = "R")
    {
        DZBaseRemoteFile* object = DZBaseRemoteFile::GetRemoteFileInstance(63, m_dir.path() + "//acct", "pw", root, 1, 1);
        auto* local = dynamic_cast<DZRFLocalFile*>(object);
        EXPECT_NE(local, nullptr);
        return std::unique_ptr<DZRFLocalFile>(local);
    }
    // Writes straight to disk, past the store, to lay down sources and existing objects. Parent
    // folders are made first because an ofstream creates none.
    void WriteFile(const std::string& path, const std::string& data)
    {
        DZRFLocalFile::MakeSurePathExists(path.c_str(), true);
        std::ofstream(path, std::ios::binary) << data;
    }
    dzrf_test::TempDir m_dir;
};

TEST_F(LocalFile, ObjectsAndFoldersRoundTripThroughTheFactoryObject)
{
    auto store = Make();
    ASSERT_TRUE(store);
    // The account does not show in the path: a name maps to directory, root folder, name.
    EXPECT_EQ(store->GetFullName(""), m_dir.path() + "/R");
    EXPECT_EQ(store->GetFullName("a/b"), m_dir.path() + "/R/a/b");
    // The name arguments of these root folder calls do not choose the folder. After creating
    // "ignored", asking for "x" reports 1, present, because the object's own root R is meant.
    ASSERT_TRUE(store->CreateRootFolder("ignored"));
    int status = 0;
    ASSERT_TRUE(store->GetRootFolderStatus("x", status));
    EXPECT_EQ(status, 1);

    std::string name = "a/x";
    // Starts with a value so that the later check shows a successful send clears it.
    std::string etag = "old";
    EXPECT_FALSE(store->SendRemoteFile("hello", "", 0, 5, name, "", 0, etag)) << "memory form creates no folders";
    EXPECT_EQ(store->GetLastErrorCode(), 977u);
    // Creates the missing parent "a" along with "a/s", which is what lets the same send of "a/x"
    // succeed now.
    ASSERT_TRUE(store->CreateRemoteFolder("a/s"));
    ASSERT_TRUE(store->SendRemoteFile("hello", "", 0, 5, name, "", 0, etag));
    EXPECT_TRUE(etag.empty());
    const std::string source = m_dir.file("src.bin");
    WriteFile(source, "0123456789");
    name = "a/s/z";
    // With a null buffer the data comes from the source file: 5 bytes from offset 2 of
    // "0123456789" are "23456".
    ASSERT_TRUE(store->SendRemoteFile(nullptr, source, 2, 5, name, "", 0, etag));
    EXPECT_EQ(dzrf_test::ReadWholeFile(store->GetFullName("a/s/z")), "23456");

    char buffer[100] = {};
    long long got = 0;
    // A read into memory may come up short: from offset 1 only 4 of the 100 bytes asked for exist,
    // the call succeeds and got tells how many arrived.
    ASSERT_TRUE(store->ReadRemoteFile("a/x", "", 1, buffer, 100, got));
    EXPECT_EQ(std::string(buffer, got), "ello");
    const std::string local = m_dir.file("out.bin");
    // A read into a local file must deliver the full length. Five bytes instead of 100 is a
    // failure, though the bytes that were read stay in the file.
    EXPECT_FALSE(store->ReadRemoteFile("a/s/z", local, 0, nullptr, 100, got)) << "short into a local file";
    EXPECT_EQ(dzrf_test::ReadWholeFile(local), "23456");
    // The local file is written anew: 3 bytes from offset 1 give "345", where writing over the old
    // "23456" without cutting it would leave "34556".
    ASSERT_TRUE(store->ReadRemoteFile("a/s/z", local, 1, nullptr, 3, got));
    EXPECT_EQ(dzrf_test::ReadWholeFile(local), "345");

    std::vector<DZRFInfo> infos;
    std::vector<std::string> folders;
    // This listing stays on one level: a/x is reported as a file, a/s as a folder, and a/s/z not
    // at all. Reported names include the root folder.
    ASSERT_TRUE(store->GetRemoteFileList("a", infos, folders, false, false));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].m_sName, "R/a/x");
    EXPECT_EQ(infos[0].m_llSize, 5);
    EXPECT_EQ(folders, std::vector<std::string>{"R/a/s"});
    infos.clear();
    folders.clear();
    bool more = true;
    std::string marker;
    // This listing reaches below the subfolder and gives a/x and a/s/z in one answer, so more must
    // go from true to false.
    ASSERT_TRUE(store->GetCloudRemoteFileList("a", true, infos, folders, false, 1, more, marker));
    EXPECT_FALSE(more);
    EXPECT_EQ(infos.size(), 2u);

    DZRFInfo info;
    ASSERT_TRUE(store->GetRemoteFileInfo("a/s/z", info));
    EXPECT_EQ(info.m_sName, "R/a/s/z");
    EXPECT_EQ(info.m_llSize, 5);
    EXPECT_FALSE(store->GetRemoteFileInfo("a/none", info));
    EXPECT_EQ(store->GetLastErrorCode(), 1005u);

    // The source is named with its root folder, the target without it. The target's folder b does
    // not exist before and is made by the copy.
    ASSERT_TRUE(store->CopyRemoteFile("R/a/x", "b/copy", ""));
    EXPECT_EQ(dzrf_test::ReadWholeFile(store->GetFullName("b/copy")), "hello");

    ASSERT_TRUE(store->DeleteRemoteFile("b/copy"));
    EXPECT_TRUE(store->DeleteRemoteFile("b/copy")) << "an absent file counts as deleted";
    // The folder still holds a/x and a/s/z, so the delete has to take its contents too.
    ASSERT_TRUE(store->DeleteRemoteFolder("a"));
    // An absent folder is a valid answer: the call succeeds and reports status 2, not an error.
    ASSERT_TRUE(store->GetRemoteFolderStatus("a", status));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(store->DeleteRootFolder("R"));
    ASSERT_TRUE(store->GetRootFolderStatus("R", status));
    EXPECT_EQ(status, 2);
}

TEST_F(LocalFile, MissingAbsoluteBaseDirectoryFailsInit)
{
    EXPECT_EQ(DZBaseRemoteFile::GetRemoteFileInstance(63, m_dir.file("none") + "//a", "", "R", 1, 1), nullptr);
    // The factory returns null and with it no error to look at, so the object is built directly
    // and Init called by hand.
    DZRFLocalFile object(63, m_dir.file("none") + "//a", "", "R", 1, 1);
    EXPECT_FALSE(object.Init());
    EXPECT_EQ(object.GetLastErrorCode(), 750u);
    EXPECT_EQ(object.GetLastErrorText(), "init() failed to found folder " + m_dir.file("none") + "/");
    // A base directory that is not absolute does not fail Init; the location becomes /tmp/
    // instead.
    DZRFLocalFile relative(63, "rel//a", "", "R", 1, 1);
    EXPECT_TRUE(relative.Init());
    EXPECT_EQ(relative.GetFileLocation(), "/tmp/");
}

// Only a missing file reads as "not found"; other failures keep their own code and OS reason.
TEST_F(LocalFile, ReadFailuresOtherThanAMissingFileAreRealErrors)
{
    auto store = Make();
    ASSERT_TRUE(store->CreateRemoteFolder("dir"));
    char buffer[16];
    long long got = 0;
    EXPECT_FALSE(store->ReadRemoteFile("none", "", 0, buffer, 16, got));
    EXPECT_EQ(store->GetLastErrorCode(), 1005u);
    std::string name = "plain";
    std::string etag;
    ASSERT_TRUE(store->SendRemoteFile("x", "", 0, 1, name, "", 0, etag));
    EXPECT_FALSE(store->ReadRemoteFile("plain/below", "", 0, buffer, 16, got)) << "ENOTDIR";
    EXPECT_EQ(store->GetLastErrorCode(), 1005u);

    // The path exists, so it must not read as 1005: a caller would take the object for absent.
    EXPECT_FALSE(store->ReadRemoteFile("dir", "", 0, buffer, 16, got)) << "a directory where a file is expected";
    EXPECT_EQ(store->GetLastErrorCode(), 976u);
    EXPECT_NE(store->GetLastErrorText().find("Is a directory"), std::string::npos) << store->GetLastErrorText();

    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<FILE*> held;
    rlimit low = saved;
    // Only the soft limit is lowered, which lets the process raise it again afterwards. A low
    // value also keeps the loop that uses up the descriptors short.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Ends when fopen returns null, the point where no descriptor is left for the store's read.
    while (FILE* f = std::fopen("/dev/null", "r"))
        held.push_back(f);
    // Result and code are kept in variables and checked only after the descriptors are given back,
    // so that the test framework does not run short of them.
    const bool ok = store->ReadRemoteFile("plain", "", 0, buffer, 16, got);
    const uint64_t code = store->GetLastErrorCode();
    for (FILE* f : held)
        std::fclose(f);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(code, 124u) << "out of descriptors is no missing file, nor a refused name";
}

// A folder is no file: deleting the file of its name leaves it, as a cloud store leaves the
// objects under a prefix. A file that cannot be reached is a failure.
TEST_F(LocalFile, FailedDeleteIsAFailure)
{
    auto store = Make();
    ASSERT_TRUE(store->CreateRemoteFolder("dir/sub"));
    // Succeeds without removing anything, as the folder status read next shows.
    EXPECT_TRUE(store->DeleteRemoteFile("dir")) << store->GetLastErrorText();
    int status = 0;
    EXPECT_TRUE(store->GetRemoteFolderStatus("dir/sub", status));
    EXPECT_EQ(status, 1);
    // dir/sub is real and can be reached through the link, so the refusal comes from the link in
    // the path and not from a missing target.
    std::filesystem::create_directory_symlink(store->GetFullName("dir"), store->GetFullName("link"));
    EXPECT_FALSE(store->DeleteRemoteFile("link/sub"));
    EXPECT_EQ(store->GetLastErrorCode(), 976u);
    EXPECT_NE(store->GetLastErrorText().find("link is a link"), std::string::npos) << store->GetLastErrorText();
}

TEST_F(LocalFile, ShortLocalWriteFails)
{
    auto store = Make();
    // An empty name stands for the root folder itself, which must exist before a send from memory.
    ASSERT_TRUE(store->CreateRemoteFolder(""));
    std::string name = "big";
    std::string etag;
    std::vector<char> data(1 << 20, 'a');
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 4096;
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it turns into a failed write that the store can report.
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const bool memoryOk = store->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag);
    const uint64_t memoryCode = store->GetLastErrorCode();
    std::string target = m_dir.file("copy/target");
    uint64_t code = 0;
    std::string text;
    const std::string source = m_dir.file("src");
    // The limit is lifted for a moment because the 1 MiB source would otherwise be cut at 4096
    // bytes as well.
    setrlimit(RLIMIT_FSIZE, &saved);
    WriteFile(source, std::string(1 << 20, 'b'));
    setrlimit(RLIMIT_FSIZE, &low);
    // The static form has no object to keep an error on and returns code and text through its
    // arguments. Limit and signal are put back before the checks, so their output is not cut.
    const bool fileOk = DZRFLocalFile::SendFile(source, 0, 1 << 20, target, code, text);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(memoryOk);
    EXPECT_EQ(memoryCode, 767u);
    EXPECT_FALSE(fileOk);
    EXPECT_EQ(code, 977u);
}

TEST_F(LocalFile, SendFileComparesPathsWithCase)
{
    // The two names differ only in case. A comparison that ignores case would take source and
    // target for one file.
    const std::string source = m_dir.file("B.dat");
    WriteFile(source, "data");
    std::string target = m_dir.file("b.dat");
    uint64_t code = 0;
    std::string text;
    ASSERT_TRUE(DZRFLocalFile::SendFile(source, 0, 4, target, code, text));
    EXPECT_EQ(dzrf_test::ReadWholeFile(target), "data");
    // Offset 2 plus length 4 ends at 6, but the file has 4 bytes.
    EXPECT_FALSE(DZRFLocalFile::SendFile(source, 2, 4, target, code, text)) << "range past the end";
    EXPECT_EQ(code, 977u);
}

TEST_F(LocalFile, NamesCannotLeaveTheBaseDirectory)
{
    auto store = Make();
    ASSERT_TRUE(store->CreateRemoteFolder(""));
    // Lies next to R, so "../outside" would reach a real file if the name were followed, and the
    // refusals cannot be mistaken for a missing file.
    WriteFile(m_dir.file("outside"), "secret");
    char buffer[16];
    long long got = 0;
    std::string name = "../outside";
    std::string etag;
    EXPECT_FALSE(store->ReadRemoteFile(name, "", 0, buffer, 16, got));
    EXPECT_EQ(store->GetLastErrorCode(), 976u);
    EXPECT_NE(store->GetLastErrorText().find("leads out of the base directory"), std::string::npos);
    EXPECT_FALSE(store->SendRemoteFile("x", "", 0, 1, name, "", 0, etag));
    EXPECT_FALSE(store->DeleteRemoteFile("a/../../outside"));
    EXPECT_FALSE(store->CopyRemoteFile("R/../../outside", "c", ""));
    // A backslash separates path parts too, so ".." before one is refused like ".." before a
    // slash.
    EXPECT_FALSE(store->CreateRemoteFolder("..\\up"));
    std::vector<DZRFInfo> infos;
    std::vector<std::string> folders;
    EXPECT_FALSE(store->GetRemoteFileList("..", infos, folders, true, false));
    EXPECT_EQ(dzrf_test::ReadWholeFile(m_dir.file("outside")), "secret");
    // "." names the same file as its folder: refused too, so that one file has one name.
    std::string aliased = "a/./b";
    EXPECT_FALSE(store->SendRemoteFile("x", "", 0, 1, aliased, "", 0, etag));
    EXPECT_EQ(store->GetLastErrorCode(), 976u);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("R/a/b")));
}

TEST_F(LocalFile, PartsArriveInAnyOrderAndConcurrently)
{
    auto store = Make();
    ASSERT_TRUE(store->CreateRemoteFolder(""));
    // The part operations work on the open file's object; drive them through a subclass view.
    struct Parts : DZRFLocalFile {
        using DZRFLocalFile::DZRFLocalFile;
        // Sets the name and piece size the part calls work from. Part n starts at n times the
        // piece size.
        void Target(const std::string& name, long long subFileSize)
        {
            m_sFileName = name;
            m_llSubFileSize = subFileSize;
        }
        // What the open file reads of its object: what the parts wrote so far.
        std::string Own()
        {
            std::string bytes(64, '\0');
            long long got = 0;
            if (!ReadRemoteFile(m_sFileName, "", 0, bytes.data(), 64, got))
                return "read failed: " + GetLastErrorText();
            return bytes.substr(0, static_cast<size_t>(got));
        }
    };
    // Built without the factory, so Init has to be called before use.
    Parts parts(63, m_dir.path() + "//acct", "pw", "R", 1, 1);
    ASSERT_TRUE(parts.Init());
    parts.Target("m/obj", 4);
    // An older object under the same name shows that it stays readable until the upload is
    // completed.
    WriteFile(parts.GetFullName("m/obj"), "stale");
    ASSERT_TRUE(parts.InitMulitpartUpload());
    std::string etag;
    const std::string source = m_dir.file("part");
    WriteFile(source, "xxCCyy");
    // Part 2 arrives first and takes 2 bytes from source offset 2, "CC". It lands at 2 * 4 = 8,
    // and the gap before it reads as zero bytes.
    ASSERT_TRUE(parts.UploadSinglePart(nullptr, source, 2, 2, 2, "", etag));
    EXPECT_EQ(parts.Own(), std::string(8, '\0') + "CC");
    ASSERT_TRUE(parts.UploadSinglePart("AAAA", "", 0, 0, 4, "", etag));
    ASSERT_TRUE(parts.UploadSinglePart("BBBB", "", 1, 0, 4, "", etag));
    EXPECT_EQ(parts.Own(), "AAAABBBBCC");
    // From offset 4 the source has only "yy" where 4 bytes are asked for. The call fails, yet the
    // two bytes already replace the start of part 1.
    EXPECT_FALSE(parts.UploadSinglePart(nullptr, source, 1, 4, 4, "", etag));
    EXPECT_EQ(parts.GetLastErrorText(), "UploadSinglePart() failed to read file " + source);
    EXPECT_EQ(parts.Own(), "AAAAyyBBCC") << "a failed part keeps what it wrote";
    // A range of the stored object: the one in place, which the parts have not touched.
    ASSERT_TRUE(parts.CopySinglePart("R/m/obj", 0, 1, 2, 0, etag));
    EXPECT_EQ(parts.Own(), "taAAyyBBCC");
    EXPECT_EQ(dzrf_test::ReadWholeFile(parts.GetFullName("m/obj")), "stale");
    // Only now do the collected parts replace "stale" under the object's own name.
    EXPECT_TRUE(parts.CompleteMulitpart()) << parts.GetLastErrorText();
    EXPECT_EQ(dzrf_test::ReadWholeFile(parts.GetFullName("m/obj")), "taAAyyBBCC");
    // Cleanup may follow a completed upload and may be repeated; neither call touches the finished
    // object.
    EXPECT_TRUE(parts.CleanupMulitpartUpload());
    EXPECT_TRUE(parts.CleanupMulitpartUpload());
    EXPECT_EQ(dzrf_test::ReadWholeFile(parts.GetFullName("m/obj")), "taAAyyBBCC") << "the completed object stays";
}

}  // namespace
