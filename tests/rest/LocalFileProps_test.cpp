/*
 * Exercises a local file store that keeps an object's properties in a side file next to it, as
 * key=value lines, and reads the storage tier back from there. The tests put objects through a
 * small subclass that supplies tier names and the access rule, then compare the store's answers
 * with the bytes on disk. Some plant side files, or folders in their place, by hand to reach
 * states a normal write does not leave. The configured class and recall option live in the store
 * object and act on later writes, so a test sets them before the write they are meant for.
 */
#include "DZRemoteFile/DZRFBaseLocalFileWithProp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A tier store for the tests: class n is named "TIER<n>" ("ARCHIVE<n>" with the archive marker);
// an object whose tier starts with "ARCHIVE" is archived unless "restore" says "done", and one
// with "restore=ongoing" is being restored.
class PropStore : public DZRFBaseLocalFileWithProp {
public:
    explicit PropStore(const std::string& base)
        : DZRFBaseLocalFileWithProp(63, base + "//acct", "pw", "R", 1, 1)
    {
    }
    // Accepts every number, so where the tests see no tier for "abc" or "0", that decision comes
    // from the base class and not from this override.
    bool GetStorageClassString(const std::string& marker, int number, std::string& text) override
    {
        text = (marker.empty() ? "TIER" : "ARCHIVE") + std::to_string(number);
        return true;
    }
    bool IsAccessible(const std::string& name, uint64_t& code) override
    {
        DZRFInfo info;
        // On a failed property read the code is left untouched, and the error GetPropInfo set is
        // what the caller of a read sees: 1005 for a missing object.
        if (!GetPropInfo(name, info))
            return false;
        // Indexing adds an empty entry to this local copy when the key is missing, so an object
        // without properties has an empty tier and passes both checks below.
        const std::string tier = info.m_PropertyMap[m_sStorageClassKey];
        const std::string restore = info.m_PropertyMap["restore"];
        // Tested before the tier: an object with ARCHIVE1 and restore=ongoing matches both
        // conditions and must report 44318, not 44317.
        if (restore == "ongoing") {
            code = 44318;
            return false;
        }
        if (tier.rfind("ARCHIVE", 0) == 0 && restore != "done") {
            code = 44317;
            return false;
        }
        return true;
    }
    void SetConfiguredClass(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_ServerMutex);
        m_sStorageClass = text;
    }
    // The tests use 4 to have new objects written with the archive marker and 0 to go back to the
    // plain tier names.
    void SetRecallOption(int option) { m_iRecallOption = option; }
};

class LocalFileProps : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.Init());
        ASSERT_TRUE(m_store.CreateRemoteFolder("d"));
    }
    // Passes a local copy of the name, so the caller's string stays as it was whatever the call
    // does with its argument; the etag is dropped.
    bool Put(const std::string& objectName, const std::string& data)
    {
        std::string name = objectName;
        std::string etag;
        return m_store.SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag);
    }
    std::string Side(const std::string& name) { return m_store.GetFullName(name) + "._prop_"; }
    // True for a folder as well as a file, which the tests with a folder at the side file's name
    // rely on; a stat that fails for whatever reason counts as absent.
    bool Exists(const std::string& path)
    {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0;
    }
    std::map<std::string, std::string> Props(const std::string& name)
    {
        DZRFInfo info;
        EXPECT_TRUE(m_store.GetPropInfo(name, info)) << m_store.GetLastErrorText();
        return info.m_PropertyMap;
    }

    // Must stay declared before m_store: members are built in this order and destroyed in reverse,
    // so the folder exists before the store takes its path and outlives it.
    dzrf_test::TempDir m_dir;
    PropStore m_store{m_dir.path()};
};

TEST_F(LocalFileProps, SideFilesAreWrittenAndReadBack)
{
    DZRFInfo info;
    // The map sorts its keys, hence a, b, empty in the file. The empty value is written as
    // "empty=" but dropped on reading, so three properties go out and two come back.
    info.m_PropertyMap = {{"b", "x=y"}, {"a", "1"}, {"empty", ""}};
    info.m_MetaDataMap["meta"] = "not stored";
    ASSERT_TRUE(Put("d/o", "data"));
    ASSERT_TRUE(m_store.SetRemoteFileInfo("d/o", info));
    EXPECT_EQ(dzrf_test::ReadWholeFile(Side("d/o")), "a=1\nb=x=y\nempty=\n");
    EXPECT_EQ(Props("d/o"), (std::map<std::string, std::string>{{"a", "1"}, {"b", "x=y"}}));

    DZRFInfo full;
    full.m_PropertyMap["kept"] = "k";
    ASSERT_TRUE(m_store.GetRemoteFileInfo("d/o", full));
    EXPECT_EQ(full.m_sName, "R/d/o");
    EXPECT_EQ(full.m_llSize, 4);
    // "kept" plus the a and b read from the side file; "empty" is again not read back.
    EXPECT_EQ(full.m_PropertyMap.size(), 3u) << "entries already there stay";

    // An empty property map removes the side file instead of leaving an empty one, and doing so
    // twice is no error.
    ASSERT_TRUE(m_store.SetRemoteFileInfo("d/o", DZRFInfo()));
    EXPECT_FALSE(Exists(Side("d/o")));
    EXPECT_TRUE(m_store.SetRemoteFileInfo("d/o", DZRFInfo())) << "no side file to delete";
    EXPECT_TRUE(Props("d/o").empty());

    DZRFInfo bad;
    bad.m_PropertyMap["v"] = "line\nstorage-class=ARCHIVE1";
    EXPECT_FALSE(m_store.SetRemoteFileInfo("d/o", bad)) << "a line feed would forge another property";
    EXPECT_EQ(m_store.GetLastErrorCode(), 976u);
    EXPECT_FALSE(Exists(Side("d/o")));
}

TEST_F(LocalFileProps, ReadingRules)
{
    struct Case {
        const char* text;
        // The first "=" splits key from value, one at the end of the value is dropped, and spaces
        // go while tabs and carriage returns stay. Lines with no "=" or an empty value are
        // skipped, an empty key is kept, the last duplicate wins, and the final line needs no line
        // feed.
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"a==b\n", {{"a", "=b"}}},
        {"a=b=\n", {{"a", "b"}}},
        {"  a = b = c  \n", {{"a", "b=c"}}},
        {"=x\n", {{"", "x"}}},
        {"a=\nnoequals\n\nb=2", {{"b", "2"}}},
        {"a=1\na=2\n", {{"a", "2"}}},
        {"a=\t1\r\n", {{"a", "\t1\r"}}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> properties;
        DZRFBaseLocalFileWithProp::ParsePropText(c.text, properties);
        EXPECT_EQ(properties, c.expected) << c.text;
    }

    ASSERT_TRUE(Put("long", "x"));
    // The filler and its line feed take 4091 bytes, leaving 5 of the 4096 that are read: "ab=12".
    // The value is therefore cut to "12" and c=d is not seen; the filler line has no "=" and
    // yields nothing.
    std::string text = std::string(4090, '#') + "\nab=123456\nc=d\n";
    dzrf_test::WriteWholeFile(Side("long"), text);
    EXPECT_EQ(Props("long"), (std::map<std::string, std::string>{{"ab", "12"}})) << "cut at 4096 bytes";
}

TEST_F(LocalFileProps, PropertyReadFailures)
{
    DZRFInfo info;
    // A missing side file alone is no error, only an object without properties; it fails here
    // because the object is missing too. The orphan below shows the reverse: a side file is enough
    // without its object.
    EXPECT_FALSE(m_store.GetPropInfo("d/none", info));
    EXPECT_EQ(m_store.GetLastErrorCode(), 1005u);
    EXPECT_EQ(m_store.GetLastErrorText(), "DZRFBaseLocalFileWithProp::GetPropInfo() failed to open file d/none");

    dzrf_test::WriteWholeFile(Side("d/orphan"), "a=1\n");
    EXPECT_EQ(Props("d/orphan"), (std::map<std::string, std::string>{{"a", "1"}})) << "orphan side file";

    ASSERT_TRUE(Put("d/o", "data"));
    ASSERT_TRUE(m_store.CreateRemoteFolder("d/o._prop_"));
    EXPECT_FALSE(m_store.GetPropInfo("d/o", info)) << "a directory where the side file is expected";
    EXPECT_EQ(m_store.GetLastErrorCode(), 976u);
    EXPECT_NE(m_store.GetLastErrorText().find("Is a directory"), std::string::npos) << m_store.GetLastErrorText();

    // d/o is a regular file, so a path below it fails with ENOTDIR rather than ENOENT; both must
    // give the same "missing" code.
    EXPECT_FALSE(m_store.GetPropInfo("d/o/below", info)) << "ENOTDIR is a missing file";
    EXPECT_EQ(m_store.GetLastErrorCode(), 1005u);
    EXPECT_FALSE(m_store.GetPropInfo(std::string(5000, 'n'), info)) << "a name too long cannot be there";
    EXPECT_EQ(m_store.GetLastErrorCode(), 1005u);

    // Both names climb out of the store's root folder, the second after first going down into d.
    // Reading, writing and deleting must each refuse them.
    for (const char* name : {"../../escape", "d/../../x"}) {
        EXPECT_FALSE(m_store.GetPropInfo(name, info)) << name;
        EXPECT_EQ(m_store.GetLastErrorCode(), 976u);
        EXPECT_FALSE(m_store.SetRemoteFileInfo(name, DZRFInfo())) << name;
        EXPECT_FALSE(m_store.DeleteRemoteFile(name)) << name;
    }
}

TEST_F(LocalFileProps, WritesGiveTheConfiguredTierAndDropOldProperties)
{
    ASSERT_TRUE(Put("d/plain", "x"));
    EXPECT_FALSE(Exists(Side("d/plain"))) << "no tier applies";
    // Planted by hand: with no tier configured, the next write has nothing to put in a side file
    // and must still delete this one, or the new data would inherit the old restore state.
    dzrf_test::WriteWholeFile(Side("d/plain"), "restore=done\n");
    ASSERT_TRUE(Put("d/plain", "y"));
    EXPECT_FALSE(Exists(Side("d/plain"))) << "a side file of an earlier version goes";

    m_store.SetConfiguredClass("3");
    ASSERT_TRUE(Put("d/t", "x"));
    EXPECT_EQ(dzrf_test::ReadWholeFile(Side("d/t")), "storage-class=TIER3\n");
    // The configured class is still "3"; only the marker changes, so the next write gives ARCHIVE3
    // and not the planted ARCHIVE9.
    m_store.SetRecallOption(4);
    dzrf_test::WriteWholeFile(Side("d/t"), "restore=done\nstorage-class=ARCHIVE9\n");
    ASSERT_TRUE(Put("d/t", "x"));
    EXPECT_EQ(dzrf_test::ReadWholeFile(Side("d/t")), "storage-class=ARCHIVE3\n") << "restore state is gone";
    m_store.SetRecallOption(0);
    // Text that is no number gives no tier, so the write also removes the side file left by the
    // previous one.
    m_store.SetConfiguredClass("abc");
    ASSERT_TRUE(Put("d/t", "x"));
    EXPECT_FALSE(Exists(Side("d/t")));

    // Copies take the class argument alone.
    dzrf_test::WriteWholeFile(Side("d/plain"), "storage-class=ARCHIVE1\n");
    // The source is marked ARCHIVE1, yet the copy with an empty class gets no side file:
    // properties do not travel with the data.
    ASSERT_TRUE(m_store.CopyRemoteFile("R/d/plain", "d/c1", ""));
    EXPECT_FALSE(Exists(Side("d/c1")));
    ASSERT_TRUE(m_store.CopyRemoteFile("R/d/plain", "d/c2", "2"));
    EXPECT_EQ(dzrf_test::ReadWholeFile(Side("d/c2")), "storage-class=TIER2\n");
    ASSERT_TRUE(m_store.CopyRemoteFile("R/d/c2", "d/c2", "0")) << "class change onto itself";
    EXPECT_FALSE(Exists(Side("d/c2")));
}

// The object took its name before its side file failed to follow: it holds what was written, and
// what it replaced is gone, so it stays, and the call fails with the side file's error.
TEST_F(LocalFileProps, FailedSideFileWriteKeepsTheObjectAndFails)
{
    m_store.SetConfiguredClass("1");
    // The inner folder x keeps the side file's name occupied by a non-empty directory, which a
    // rename or a plain remove cannot replace, so writing the properties must fail.
    ASSERT_TRUE(m_store.CreateRemoteFolder("d/o._prop_/x"));
    EXPECT_FALSE(Put("d/o", "data"));
    EXPECT_EQ(m_store.GetLastErrorCode(), 977u) << "the side file's error";
    EXPECT_NE(m_store.GetLastErrorText().find("d/o._prop_"), std::string::npos) << m_store.GetLastErrorText();
    EXPECT_NE(m_store.GetLastErrorText().find("the object d/o is stored without its properties"), std::string::npos)
        << m_store.GetLastErrorText();
    EXPECT_EQ(dzrf_test::ReadWholeFile(m_store.GetFullName("d/o")), "data");

    ASSERT_TRUE(Put("d/src", "copied"));
    // The failed call has still replaced the data: d/o held "data" and now holds "copied".
    EXPECT_FALSE(m_store.CopyRemoteFile("R/d/src", "d/o", "1"));
    EXPECT_EQ(m_store.GetLastErrorCode(), 977u);
    EXPECT_EQ(dzrf_test::ReadWholeFile(m_store.GetFullName("d/o")), "copied");
}

TEST_F(LocalFileProps, FailedSideFileOfAClassChangeKeepsTheObject)
{
    ASSERT_TRUE(Put("d/o", "the only copy"));
    ASSERT_TRUE(m_store.CreateRemoteFolder("d/o._prop_/x"));
    // The second spelling names the same file with a doubled slash. A copy onto itself must keep
    // the data even when the two names differ as text.
    for (const char* source : {"R/d/o", "R/d//o"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(m_store.CopyRemoteFile(source, "d/o", "1"));
        EXPECT_EQ(m_store.GetLastErrorCode(), 977u);
        EXPECT_EQ(dzrf_test::ReadWholeFile(m_store.GetFullName("d/o")), "the only copy");
    }
}

TEST_F(LocalFileProps, SideFilesAreHiddenFromListings)
{
    m_store.SetConfiguredClass("1");
    ASSERT_TRUE(m_store.CreateRemoteFolder("d/sub"));
    ASSERT_TRUE(Put("d/a", "1"));
    ASSERT_TRUE(Put("d/sub/b", "22"));
    // The store accepts such a name, but listings go by the ending and hide the object;
    // d/x._prop_y only contains the suffix and stays visible.
    ASSERT_TRUE(Put("d/host._prop_", "3")) << "an object named like a side file";
    ASSERT_TRUE(Put("d/x._prop_y", "4"));
    // Starts with one entry to show that the listing appends: 1 already there plus 3 objects makes
    // the 4 expected below, and the loop skips index 0.
    std::vector<DZRFInfo> infos(1);
    std::vector<std::string> folders;
    ASSERT_TRUE(m_store.GetRemoteFileList("d", infos, folders, true, false));
    std::map<std::string, std::string> seen;
    for (size_t i = 1; i < infos.size(); ++i)
        seen[infos[i].m_sName] = infos[i].m_PropertyMap["storage-class"];
    EXPECT_EQ(seen, (std::map<std::string, std::string>{
                        {"R/d/a", "TIER1"}, {"R/d/sub/b", "TIER1"}, {"R/d/x._prop_y", "TIER1"}}));
    EXPECT_EQ(infos.size(), 4u) << "appended, each once";
    EXPECT_EQ(folders, std::vector<std::string>{"R/d/sub"});

    // The paged listing, from which restore and class-change lists are made, hides them too.
    for (const bool flat : {true, false}) {
        std::vector<DZRFInfo> page;
        std::vector<std::string> pageFolders;
        // Preset to true so that the false expected at the end must come from the call; three
        // objects fit easily in a page of 1000.
        bool more = true;
        std::string marker;
        ASSERT_TRUE(m_store.GetCloudRemoteFileList("d", flat, page, pageFolders, false, 1000, more, marker));
        std::vector<std::string> names;
        for (const DZRFInfo& info : page) {
            names.push_back(info.m_sName);
            // A listed object without the property makes at() throw, which fails the test instead
            // of passing over the gap.
            EXPECT_EQ(info.m_PropertyMap.at("storage-class"), "TIER1") << info.m_sName;
        }
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            flat ? std::vector<std::string>{"R/d/a", "R/d/sub/b", "R/d/x._prop_y"}
                 : std::vector<std::string>{"R/d/a", "R/d/x._prop_y"};
        EXPECT_EQ(names, expected) << (flat ? "flat" : "one level");
        EXPECT_FALSE(more);
    }
}

TEST_F(LocalFileProps, SideFilesGoWithTheirObject)
{
    m_store.SetConfiguredClass("1");
    ASSERT_TRUE(Put("d/a", "1"));
    ASSERT_TRUE(Exists(Side("d/a")));
    ASSERT_TRUE(m_store.DeleteRemoteFile("d/a"));
    EXPECT_FALSE(Exists(Side("d/a")));
    EXPECT_FALSE(Exists(m_store.GetFullName("d/a")));
    EXPECT_TRUE(m_store.DeleteRemoteFile("d/none"));

    ASSERT_TRUE(Put("d/b", "1"));
    // The side file has to go first so that a folder can take its name.
    ASSERT_TRUE(::unlink(Side("d/b").c_str()) == 0);
    ASSERT_TRUE(m_store.CreateRemoteFolder("d/b._prop_"));
    EXPECT_TRUE(m_store.DeleteRemoteFile("d/b")) << m_store.GetLastErrorText();
    EXPECT_FALSE(Exists(m_store.GetFullName("d/b")));
    EXPECT_TRUE(Exists(Side("d/b"))) << "a folder of the side file's name is no side file, and stays";
    ASSERT_EQ(::rmdir(Side("d/b").c_str()), 0);

    ASSERT_TRUE(m_store.CreateRemoteFolder("e/f"));
    ASSERT_TRUE(Put("e/f/c", "1"));
    // The tree holds a nested folder, an object and its side file, so the deletion must work
    // through more than an empty folder.
    ASSERT_TRUE(m_store.DeleteRemoteFolder("e"));
    EXPECT_FALSE(Exists(m_store.GetFullName("e")));
}

TEST_F(LocalFileProps, ReadGateRefusesArchivedObjects)
{
    m_store.SetConfiguredClass("1");
    m_store.SetRecallOption(4);
    ASSERT_TRUE(Put("d/arch", "archived"));
    // Affects later writes only. d/arch keeps the ARCHIVE1 in its side file, and that is what the
    // read gate looks at.
    m_store.SetRecallOption(0);
    char buffer[16] = {};
    // A non-zero start value shows that a refused read resets the count to 0.
    long long got = 7;
    EXPECT_FALSE(m_store.ReadRemoteFile("d/arch", "", 0, buffer, 1, got));
    EXPECT_EQ(m_store.GetLastErrorCode(), 44317u);
    EXPECT_EQ(m_store.GetLastErrorText(), "d/arch is in archived tier");
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(m_store.ReadRemoteFile("d/arch", "", 0, buffer, 0, got)) << "a read of nothing is not gated";

    DZRFInfo info;
    // Setting the properties replaces the whole side file, so the tier has to be given again along
    // with the restore state.
    info.m_PropertyMap = {{"storage-class", "ARCHIVE1"}, {"restore", "ongoing"}};
    ASSERT_TRUE(m_store.SetRemoteFileInfo("d/arch", info));
    EXPECT_FALSE(m_store.ReadRemoteFile("d/arch", "", 0, buffer, 16, got));
    EXPECT_EQ(m_store.GetLastErrorCode(), 44318u);
    EXPECT_EQ(m_store.GetLastErrorText(), "Object restoring is in progress for d/arch");

    // The tier is still ARCHIVE1; "done" alone opens the object. The read asks for 16 bytes and
    // gets the 8 of "archived".
    info.m_PropertyMap["restore"] = "done";
    ASSERT_TRUE(m_store.SetRemoteFileInfo("d/arch", info));
    ASSERT_TRUE(m_store.ReadRemoteFile("d/arch", "", 0, buffer, 16, got));
    EXPECT_EQ(std::string(buffer, got), "archived");

    EXPECT_FALSE(m_store.ReadRemoteFile("d/none", "", 0, buffer, 16, got));
    EXPECT_EQ(m_store.GetLastErrorCode(), 1005u) << "the properties' error";
}

}  // namespace
