#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "TestBackend.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dzrf_test::LogCapture;
using dzrf_test::LogLine;
using dzrf_test::TestBackend;

TEST(NamesAndPaths, UNCPath)
{
    struct Case {
        int setting;
        const char* path;
        const char* expected;
    } cases[] = {
        {0, "a\\b\\\\c", "a/b//c"},
        {0, "//host///x", "//host///x"},
        {1, "a/b///c", "a/b/c"},
        {1, "//host//x", "//host/x"},
        {1, "///x", "//x"},
        {1, "\\\\host\\x", "//host/x"},
    };
    for (const Case& c : cases) {
        dzrf_test::ScopedSetting<int32_t> setting(DZBaseRemoteFile::m_giRemoveExtraDelimiter, c.setting);
        EXPECT_EQ(DZBaseRemoteFile::ToUNCPath(c.path), c.expected) << c.path;
        EXPECT_EQ(DZBaseRemoteFile::ToLocalPath(c.path), c.expected) << c.path;
    }
}

TEST(NamesAndPaths, RootFolderOfARemotePath)
{
    struct Case {
        const char* path;
        const char* root;
        const char* rest;
    } cases[] = {
        {"//host/share/dir/f", "//host", "share/dir/f"},
        {"/x/y", "", "x/y"},
        {"bucket", "bucket", ""},
        {"bucket\\a\\b", "bucket", "a/b"},
        {"bucket/", "bucket", ""},
    };
    for (const Case& c : cases) {
        std::string root = "stale", rest = "stale";
        EXPECT_TRUE(DZBaseRemoteFile::GetRootFolderForRemoteHost(c.path, root, rest));
        EXPECT_EQ(root, c.root) << c.path;
        EXPECT_EQ(rest, c.rest) << c.path;
    }
}

TEST(NamesAndPaths, FolderAndFileName)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* file;
    } cases[] = {
        {"x", "", "x"},
        {"", "", ""},
        {"a/b/c", "a/b", "c"},
        {"a/b/", "a", "b/"},
        {"a\\b\\c", "a\\b", "c"},
        {"/c", "", "c"},
        {"abc", "", "abc"},
    };
    for (const Case& c : cases) {
        std::string folder = "stale", file;
        EXPECT_TRUE(DZBaseRemoteFile::GetFileName(c.path, folder, file));
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
    }
}

TEST(NamesAndPaths, ObjectNameUnderTheRootFolder)
{
    TestBackend file;  // root folder "alpha"
    std::string name;
    EXPECT_TRUE(file.GetRemoteFileName("alpha/x/y", name));
    EXPECT_EQ(name, "x/y");
    EXPECT_TRUE(file.GetRemoteFileName("alpha\\x\\y", name));
    EXPECT_EQ(name, "x/y");

    EXPECT_TRUE(file.SetCurrentFileName("alpha/kept"));
    for (const char* path : {"beta/x/y", "/x"}) {
        name = "untouched";
        EXPECT_FALSE(file.SetCurrentFileName(path)) << path;
        EXPECT_EQ(file.GetLastErrorCode(), 44111u);
        EXPECT_EQ(file.GetLastErrorString(), std::string("SetCurrentFileName()- wrong root folder alpha for file ") + path);
        EXPECT_FALSE(file.GetRemoteFileName(path, name));
        EXPECT_EQ(name, "untouched");
    }
    EXPECT_EQ(file.GetFileName(), "kept") << "a failed name change keeps the previous name";

    EXPECT_TRUE(file.GetRemoteFileName("", name));
    EXPECT_EQ(name, "");
}

// A backend that maps an empty root folder to its own default, as some services do.
class DefaultRootBackend : public TestBackend {
public:
    std::string NormalizeRootFolder(const std::string& name) override { return name.empty() ? "alpha" : name; }
};

TEST(NamesAndPaths, NormalisedRootFolderIsCompared)
{
    DefaultRootBackend file;
    std::string name;
    EXPECT_TRUE(file.GetRemoteFileName("/x", name));
    EXPECT_EQ(name, "x");
}

TEST(NamesAndPaths, ObjectWithoutRootFolderAdoptsEachPathsRoot)
{
    TestBackend file(63, "s//a", "pw", "");
    ASSERT_TRUE(file.m_bRootFolderInFileName);
    std::string name;
    EXPECT_TRUE(file.GetRemoteFileName("beta/x", name));
    EXPECT_EQ(name, "x");
    EXPECT_EQ(file.GetRootFolder(), "beta");
    EXPECT_TRUE(file.GetRemoteFileName("gamma/y", name));
    EXPECT_EQ(file.GetRootFolder(), "gamma");
    EXPECT_EQ(file.m_iInitCalls, 2) << "the backend is initialised again for each root folder";

    file.m_eInit = TestBackend::InitBehaviour::Fail;
    name = "untouched";
    EXPECT_FALSE(file.GetRemoteFileName("delta/z", name));
    EXPECT_EQ(name, "untouched");
}

TEST(NamesAndPaths, ObjectIdStoresTakeThePathAsItIs)
{
    TestBackend file(51);
    std::string name;
    EXPECT_TRUE(file.GetRemoteFileName("beta\\x", name));
    EXPECT_EQ(name, "beta\\x");
}

// A "." or ".." segment would turn the name into another object's (or root folder's) once a
// resolver removes it, and a NUL byte cuts it short where it becomes a C string: refused before
// the backend does anything, on every kind of store, also by the write open of an object-ID
// store, which sends the name as the file's description. The refusal is logged, its text shows
// a NUL as "\0".
TEST(NamesAndPaths, DotSegmentsAndNulBytesAreRefusedBeforeAnythingHappens)
{
    const std::string nul(1, '\0');
    const struct {
        std::string path;
        std::string shown;
    } refused[] = {
        {"alpha/.", "alpha/."},
        {"alpha/..", "alpha/.."},
        {"alpha/a/../b", "alpha/a/../b"},
        {"alpha/a/./b", "alpha/a/./b"},
        {"alpha\\..\\b", "alpha\\..\\b"},
        {"alpha/a/..", "alpha/a/.."},
        {"../alpha/x", "../alpha/x"},
        {"./x", "./x"},
        {"alpha/d/../../other/x", "alpha/d/../../other/x"},
        {"alpha/a" + nul + "b", "alpha/a\\0b"},
        {"alpha/" + nul, "alpha/\\0"},
        {"alpha" + nul + "/x", "alpha\\0/x"},
        {nul + nul, "\\0\\0"},
    };
    const char* const accepted[] = {"alpha/a..b", "alpha/.hidden", "alpha/...", "alpha/..a/b.", "alpha/a.b/c",
                                    "alpha/a\\0b"};
    LogCapture log;
    for (int type : {2, 51}) {
        TestBackend file(type);
        TestBackend open(type, "s//a", "pw", "");
        for (const auto& [path, shown] : refused) {
            SCOPED_TRACE(shown);
            std::string name = "untouched";
            log.clear();
            EXPECT_FALSE(file.GetRemoteFileName(path, name));
            EXPECT_EQ(file.GetLastErrorCode(), 976u);
            EXPECT_NE(file.GetLastErrorString().find(" " + shown + ": "), std::string::npos) << file.GetLastErrorString();
            EXPECT_EQ(log.matching(shown), (std::vector<LogLine>{{1, 42, file.GetLastErrorString()}}));
            EXPECT_EQ(name, "untouched");
            EXPECT_FALSE(open.SetCurrentFileName(path));
            EXPECT_EQ(open.GetLastErrorCode(), 976u);
            EXPECT_FALSE(file.OpenFile(path, 2, 0));
            EXPECT_EQ(file.GetLastErrorCode(), 976u);
            file.CloseFile();
        }
        EXPECT_EQ(open.m_iInitCalls, 0) << "no root folder of such a path is set up";
        EXPECT_EQ(file.m_vCalls, std::vector<std::string>{});
        for (const char* path : accepted) {
            std::string name;
            EXPECT_TRUE(file.GetRemoteFileName(path, name)) << path;
        }
    }
    EXPECT_TRUE(DZBaseRemoteFile::HasDotSegmentOrNul(".."));
    EXPECT_TRUE(DZBaseRemoteFile::HasDotSegmentOrNul(nul));
    EXPECT_FALSE(DZBaseRemoteFile::HasDotSegmentOrNul(""));
    EXPECT_FALSE(DZBaseRemoteFile::HasDotSegmentOrNul("a//b/"));
}

// A store type and whether it holds names to the rule a test tries.
struct NameRuleStore {
    const char* label;
    int type;
    int32_t nativeFileOnly;
    bool refuses;
};

// A file's name ends in a segment of its own: "t/" would be stored as the hidden records of the
// folder "t" (where files are stored in pieces) or as its marker object (where every file is one
// object), and the root folder's name alone as hidden records of the root folder, or as the root
// folder itself. Refused wherever paths are names; an object-ID store's path is a record id.
TEST(NamesAndPaths, AFileNameEndingInASeparatorIsRefusedWherePathsAreNames)
{
    const NameRuleStore stores[] = {
        {"local disk", 63, 0, true},
        {"S3", 2, 0, true},
        {"every file one object", 2, 1, true},
        {"object ids", 51, 0, false},
        // Its files are archives found by their ids.
        {"Glacier vault", 53, 0, false},
    };
    for (const NameRuleStore& store : stores) {
        SCOPED_TRACE(store.label);
        dzrf_test::ScopedSetting<int32_t> nativeOnly(DZBaseRemoteFile::m_giNativeFileOnly, store.nativeFileOnly);
        for (const char* path : {"alpha/t/", "alpha\\t\\", "alpha/t//", "alpha/", "alpha"}) {
            TestBackend file(store.type, "s//a", "pw", "alpha");
            EXPECT_EQ(file.RefuseFileName("OpenFile", path), !store.refuses) << path;
            EXPECT_EQ(file.GetLastErrorCode(), store.refuses ? 976u : 0u) << path;
        }
        TestBackend file(store.type, "s//a", "pw", "alpha");
        EXPECT_TRUE(file.RefuseFileName("OpenFile", "alpha/t"));
    }
}

// The pieces of a file "x" are "x.FOLDER/<index>" and its size record "x.SIZE": a file or folder
// of such a name would be read as, or inside, another file. Stores that write that layout refuse
// them with 976; stores that keep every file as one object take every name.
TEST(NamesAndPaths, NamesOfTheLayoutsShapeAreRefusedWhereFilesAreStoredInPieces)
{
    const char* const layoutShaped[] = {"x.SIZE",        "d/x.SIZE",       "d/x.SIZE/",     "x.FOLDER",
                                        "x.FOLDER/0",    "d/x.FOLDER/note", "x.FOLDER/y.SIZE", "d\\x.FOLDER\\1",
                                        "a.SIZE.SIZE",   ".SIZE",          "d/.FOLDER/"};
    const char* const plain[] = {"x",           "x.SIZE.bak", "x.size",         "x.SIZE/y",  "x.FOLDERS/0",
                                 "x.FOLDER.d/y", "SIZE",       "d.SIZE/x.FOLDERx", "x.Folder/0", ""};
    for (const char* name : layoutShaped)
        EXPECT_TRUE(DZBaseRemoteFile::IsLayoutName(name)) << name;
    for (const char* name : plain)
        EXPECT_FALSE(DZBaseRemoteFile::IsLayoutName(name)) << name;

    // Only the part below the root folder counts: a root folder of that shape is no file's name.
    TestBackend pieces(2, "s//a", "pw", "r.FOLDER");
    for (const char* name : layoutShaped) {
        const std::string path = std::string("r.FOLDER/") + name;
        EXPECT_FALSE(pieces.RefuseLayoutName("OpenFile", path)) << path;
        EXPECT_EQ(pieces.GetLastErrorCode(), 976u) << path;
        EXPECT_NE(pieces.GetLastErrorString().find(path), std::string::npos);
    }
    TestBackend others(2, "s//a", "pw", "r.FOLDER");
    for (const char* name : plain)
        EXPECT_TRUE(others.RefuseLayoutName("OpenFile", std::string("r.FOLDER/") + name)) << name;
    EXPECT_EQ(others.GetLastErrorCode(), 0u);

    const NameRuleStore stores[] = {
        {"local disk", 63, 0, true}, {"S3", 2, 0, true},        {"object ids", 51, 0, false},
        {"Glacier vault", 53, 0, false}, {"every file one object", 2, 1, false},
    };
    for (const NameRuleStore& store : stores) {
        SCOPED_TRACE(store.label);
        dzrf_test::ScopedSetting<int32_t> nativeOnly(DZBaseRemoteFile::m_giNativeFileOnly, store.nativeFileOnly);
        TestBackend file(store.type, "s//a", "pw", "alpha");
        EXPECT_EQ(file.WritesSubObjectLayout(), store.refuses);
        EXPECT_EQ(file.RefuseLayoutName("OpenFile", "alpha/big.img.FOLDER/note.txt"), !store.refuses);
        EXPECT_EQ(file.GetLastErrorCode(), store.refuses ? 976u : 0u);
    }
}

// A store that builds files under work names takes a regular file of such a name, wherever it
// finds one, for its own leftover: it refuses a name whose last part has that form with one reason
// on every layout. A folder of that form further up is no file the store would take.
TEST(NamesAndPaths, NamesOfTheStoresWorkFilesAreRefusedAsTheLastPart)
{
    const char* const workNamed[] = {"alpha/.DZRF_new_1a_2b.FOLDER", "alpha/d/.DZRF_new_0_ffffffff.FOLDER",
                                     "alpha/d/.DZRF_new_1a_2b.FOLDER/", "alpha\\d\\.DZRF_new_1a_2b.FOLDER",
                                     "alpha/d//.DZRF_new_1_2.FOLDER//"};
    const char* const names[] = {"alpha/.DZRF_new_1a_2b.FOLDER/f", "alpha/.DZRF_new_1A_2b.FOLDER",
                                 "alpha/.DZRF_new_notes.FOLDER",   "alpha/x.DZRF_new_1_2.FOLDER",
                                 "alpha/.DZRF_new_1a_2b",          "alpha/.DZRF_new_1a_2b.FOLDERS"};
    for (const int32_t nativeOnly : {0, 1}) {
        SCOPED_TRACE(nativeOnly ? "every file one object" : "files in pieces");
        dzrf_test::ScopedSetting<int32_t> setting(DZBaseRemoteFile::m_giNativeFileOnly, nativeOnly);
        for (const char* path : workNamed) {
            TestBackend store(63, "s//a", "pw", "alpha");
            store.m_bKeepsWorkFiles = true;
            EXPECT_FALSE(store.RefuseUserName("OpenFile", path)) << path;
            const std::string reason = store.GetLastErrorString();
            EXPECT_EQ(reason, std::string("OpenFile() refused name ") + path +
                                  ": a name of the form \".DZRF_new_<process>_<number>.FOLDER\" is the store's own "
                                  "name for the work file of a write");
            // The layout's own rule, which also looks at ".FOLDER", gives the same reason.
            EXPECT_FALSE(store.RefuseLayoutName("OpenFile", path)) << path;
            EXPECT_EQ(store.GetLastErrorString(), reason);

            TestBackend other(63, "s//a", "pw", "alpha");
            EXPECT_TRUE(other.RefuseUserName("OpenFile", path)) << "a store that makes no work files: " << path;
        }
        for (const char* path : names) {
            TestBackend store(63, "s//a", "pw", "alpha");
            store.m_bKeepsWorkFiles = true;
            EXPECT_TRUE(store.RefuseUserName("OpenFile", path)) << path << ": " << store.GetLastErrorString();
        }
    }
    // Only the part below the root folder counts.
    TestBackend store(63, "s//a", "pw", ".DZRF_new_1_2.FOLDER");
    store.m_bKeepsWorkFiles = true;
    EXPECT_TRUE(store.RefuseUserName("OpenFile", ".DZRF_new_1_2.FOLDER/f")) << store.GetLastErrorString();
}

TEST(NamesAndPaths, ModeText)
{
    struct Case {
        int mode;
        const char* text;
    } cases[] = {
        {0, "UNKNOWN"},
        {1, "READ"},
        {2, "WRITE"},
        {3, "DELETE"},
        {4, "READWRITE"},
        {5, "CREATEREADWRITE"},
        {6, "UNKNOWN"},
        {0xFF, "UNKNOWN"},
        {0x2102, "WRITE|SFILE|SHARE"},
        {0x40001, "READ|eIOMode_NO_DELAY_CLOSE"},
        {0x20001, "READ|ARCHIVE_STORAGE_TIER"},
        {0x7FF05, "CREATEREADWRITE|SFILE|CACHE|NATIVE|DIRECT|APPEND|SHARE|PERSISTENTCACHE|STANDARD_STORAGE_TIER"
                  "|NON_ARCHIVE_STORAGE_TIER|ARCHIVE_STORAGE_TIER|eIOMode_NO_DELAY_CLOSE"},
        {0x80001, "READ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetModeString(c.mode), c.text) << std::hex << c.mode;
}

TEST(NamesAndPaths, NumbersAndText)
{
    for (const char* text : {"42", "-7", "0", "9223372036854775807", "-9223372036854775808"})
        EXPECT_TRUE(DZBaseRemoteFile::IsNumber(text)) << text;
    for (const char* text : {"007", "+7", " 7", "7 ", "7a", "", "-0", "9223372036854775808"})
        EXPECT_FALSE(DZBaseRemoteFile::IsNumber(text)) << text;
    EXPECT_EQ(DZBaseRemoteFile::ToString(-9223372036854775807LL - 1), "-9223372036854775808");
    EXPECT_EQ(DZBaseRemoteFile::ToLower("MiXeD-Ä"), "mixed-Ä");
    EXPECT_EQ(DZBaseRemoteFile::TrimSpace("  a b  "), "a b");
}

TEST(NamesAndPaths, ReconstructFlag)
{
    TestBackend file;
    EXPECT_FALSE(file.m_bReconstruct);
    file.SetReconstructFlag(true);
    EXPECT_TRUE(file.m_bReconstruct);
}

}  // namespace
