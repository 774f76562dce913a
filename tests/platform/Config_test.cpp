/*
 * Drives the static configuration calls against a store set up by the test, and the file-backed
 * store both through those calls and directly. Lookups go to whichever store is installed
 * process-wide, so a test that installs its own takes it out again at its end, before later tests
 * can read from it. Writes are judged by the bytes of the file or by a second store reading the
 * same path, because the writing store could answer from memory. The last test covers the process
 * with no store at all.
 */
#include "platform/DZPlatformInfo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using dzrf_test::ScopedConfigStore;
using dzrf_test::TempDir;

namespace {

TEST(DZPlatformInfo, NumbersStringsAndMissingKeys)
{
    ScopedConfigStore config;
    config.store().set("Loadwarden", "nCloudMaxRetry", "7");
    // The prefix selects the base, so this reads as 16.
    config.store().set("Loadwarden", "nHex", "0x10");
    config.store().set("Loadwarden", "nWide", "4294967298");  // 2^32 + 2
    config.store().set("Loadwarden", "nBad", "seven");
    config.store().set("Loadwarden", "sCloudDefaultRegion", "us-east-1");

    // None of the stored numbers is 99, so a call that leaves the variable alone can be told from
    // one that writes it.
    unsigned int value = 99;
    EXPECT_NE(DZPlatformInfo::getNumber("Loadwarden", "nCloudMaxRetry", &value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_NE(DZPlatformInfo::getNumber("Loadwarden", "nHex", &value), 0);
    EXPECT_EQ(value, 16u);
    EXPECT_NE(DZPlatformInfo::getNumber("Loadwarden", "nWide", &value), 0);
    EXPECT_EQ(value, 2u) << "only the low 32 bits are stored";

    // Back to the marker, since the last successful read left 2 here. The missing key and the
    // unreadable number share it: both have to return 0 without storing anything.
    value = 99;
    EXPECT_EQ(DZPlatformInfo::getNumber("Loadwarden", "nMissing", &value), 0);
    EXPECT_EQ(DZPlatformInfo::getNumber("Loadwarden", "nBad", &value), 0);
    EXPECT_EQ(value, 99u) << "untouched when not found";

    std::string text;
    EXPECT_NE(DZPlatformInfo::getString("Loadwarden", "sCloudDefaultRegion", &text), 0);
    EXPECT_EQ(text, "us-east-1");
    EXPECT_EQ(DZPlatformInfo::getFocus(), "TestInstance");
}

TEST(DZPlatformInfo, SubkeysAreDirectChildren)
{
    ScopedConfigStore config;
    // host-a holds no value of its own and is known just from the two deeper sections. It still
    // has to be listed, and once, not once for each bucket.
    config.store().set("Loadwarden/CloudThrottle/host-a/bucket1", "nMaxSendMBPerHour", "1");
    config.store().set("Loadwarden/CloudThrottle/host-a/bucket2", "nMaxSendMBPerHour", "2");
    config.store().set("Loadwarden/CloudThrottle/host-b", "nMaxSendMBPerHour", "3");
    EXPECT_EQ(DZPlatformInfo::getSubkeys("Loadwarden/CloudThrottle"),
              (std::vector<std::string>{"host-a", "host-b"}));
    EXPECT_EQ(DZPlatformInfo::getSubkeys("Loadwarden/CloudThrottle/host-a"),
              (std::vector<std::string>{"bucket1", "bucket2"}));
    EXPECT_TRUE(DZPlatformInfo::getSubkeys("Nothing").empty());
}

TEST(DZFileConfigStore, ReadsFileAndWritesBackAtomically)
{
    TempDir dir;
    const std::string path = dir.file("dzrf.conf");
    // The sample mixes spaces around the equals sign, a leading and a trailing space, and no
    // spaces at all; the values have to come back trimmed, " nCloudMaxRetry = 3 " as 3.
    dzrf_test::WriteWholeFile(path,
                              "# comment\n[Focus]\nname = Instance007\n"
                              "[Loadwarden]\n nCloudMaxRetry = 3 \nsCloudDefaultRegion=eu-west-1\n"
                              "[Loadwarden/CloudThrottle/host]\nnMaxRecvMBPerHour=5\n");
    auto store = std::make_shared<DZFileConfigStore>(path);
    DZPlatformInfo::setStore(store);
    unsigned int value = 0;
    EXPECT_NE(DZPlatformInfo::getNumber("Loadwarden", "nCloudMaxRetry", &value), 0);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(DZPI_Focus::getFocus(), "Instance007");
    EXPECT_EQ(DZPlatformInfo::getSubkeys("Loadwarden/CloudThrottle"), std::vector<std::string>{"host"});

    EXPECT_TRUE(DZPlatformInfo::setNumber("Loadwarden", "nCloudQuickDirectRead", 0));
    // A fresh store has nothing in memory, so what it returns was really written to the file.
    DZFileConfigStore reread(path);
    EXPECT_EQ(reread.get("Loadwarden", "nCloudQuickDirectRead"), "0");
    EXPECT_EQ(reread.get("Loadwarden", "sCloudDefaultRegion"), "eu-west-1");
    EXPECT_EQ(reread.instanceName(), "Instance007");
    // The name carries the process id, and the writer ran in this process, so getpid() gives the
    // name to look for.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp." + std::to_string(getpid())));
    // The installed store is process-wide and points into a folder that goes away with this test.
    DZPlatformInfo::setStore(nullptr);
}

TEST(DZFileConfigStore, WriteBackKeepsModeOwnerCommentsAndWhatOthersAdded)
{
    TempDir dir;
    const std::string real = dir.file("dzrf.conf");
    // Holds what a plain rewrite from parsed values would lose: both comment styles, an empty
    // line, a line without an equals sign, and a last line without a newline.
    const std::string original = "# Settings of the data mover\n[Focus]\nname = Instance007\n\n[Loadwarden]\n"
                                 "; the key below is the customer's\n"
                                 "sCloudS3ServerSideEncryptionBase64CustomerKey = c2VjcmV0a2V5\n"
                                 "   nCloudQuickDirectRead=1   \n"
                                 "a line the store does not understand\n"
                                 "[Loadwarden/CloudThrottle/host]\nnMaxRecvMBPerHour=5";
    dzrf_test::WriteWholeFile(real, original);
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    // Giving a file to another user takes root, so the ownership checks run just then; 65534
    // merely has to differ from the test's own id.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
    }
    // The store is reached through a link; the link stays one.
    const std::string link = dir.file("link.conf");
    std::filesystem::create_symlink(real, link);
    DZFileConfigStore store(link);

    // Another process adds a section after the store read the file.
    const std::string added = "\n[Added]\nsByAnother = yes\n";
    // The store read the file before this section existed. A write-back from what it remembers
    // would drop the section, so set has to start from the current file.
    dzrf_test::WriteWholeFile(real, original + added);

    // The three calls cover the three places a value can go. A known key is rewritten on its own
    // line in the form "key = value", a new key follows the last key of its section, here ahead of
    // the line that is not understood, and a new section goes to the end of the file.
    ASSERT_TRUE(store.set("Loadwarden", "nCloudQuickDirectRead", "0"));
    ASSERT_TRUE(store.set("Loadwarden", "nCloudNew", "1"));
    ASSERT_TRUE(store.set("Fresh", "sKey", "v"));
    EXPECT_EQ(dzrf_test::ReadWholeFile(real),
              "# Settings of the data mover\n[Focus]\nname = Instance007\n\n[Loadwarden]\n"
              "; the key below is the customer's\n"
              "sCloudS3ServerSideEncryptionBase64CustomerKey = c2VjcmV0a2V5\n"
              "nCloudQuickDirectRead = 0\n"
              "nCloudNew = 1\n"
              "a line the store does not understand\n"
              "[Loadwarden/CloudThrottle/host]\nnMaxRecvMBPerHour=5" +
                  added + "[Fresh]\nsKey = v\n");
    // The store was never refreshed by hand, so this shows that writing also took up the other
    // process's section.
    EXPECT_EQ(store.get("Added", "sByAnother"), "yes");
    EXPECT_EQ(store.get("Loadwarden", "sCloudS3ServerSideEncryptionBase64CustomerKey"), "c2VjcmV0a2V5");

    struct stat info {};
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "the customer key stays private";
    if (root) {
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The two entries are the file and the link to it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u) << "no temporary file is left behind";
}

TEST(DZFileConfigStore, RefreshTakesUpChangesOfTheFile)
{
    TempDir dir;
    const std::string path = dir.file("dzrf.conf");
    dzrf_test::WriteWholeFile(path, "[Loadwarden]\nnCloudMaxRetry = 3\n");
    auto store = std::make_shared<DZFileConfigStore>(path);
    DZPlatformInfo::setStore(store);
    // The new text adds a section as well as changing a number, so the refresh is checked for the
    // values and for the list of subkeys.
    dzrf_test::WriteWholeFile(path, "[Loadwarden]\nnCloudMaxRetry = 12\n[Loadwarden/CloudThrottle/h]\nn = 1\n");
    EXPECT_EQ(store->get("Loadwarden", "nCloudMaxRetry"), "3") << "read once until a refresh";
    DZPlatformInfo::refresh();
    EXPECT_EQ(store->get("Loadwarden", "nCloudMaxRetry"), "12");
    EXPECT_EQ(DZPlatformInfo::getSubkeys("Loadwarden/CloudThrottle"), std::vector<std::string>{"h"});
    DZPlatformInfo::setStore(nullptr);
}

TEST(DZPlatformInfo, WithoutConfigurationTheProcessIsStandalone)
{
    const char* saved = std::getenv("DZRF_CONFIG");
    // Copied before unsetenv, because the pointer from getenv need not stay valid once the
    // environment changes. The pointer itself is later used just to tell whether the variable was
    // set.
    std::string savedValue = saved ? saved : "";
    unsetenv("DZRF_CONFIG");
    DZPlatformInfo::setStore(nullptr);
    EXPECT_EQ(DZPI_Focus::getFocus(), "");
    // Without a store there is nowhere to keep a name, so the call has to pass without effect and
    // without failing.
    DZPI_Focus::setFocus("ignored");
    EXPECT_EQ(DZPI_Focus::getFocus(), "");
    unsigned int value = 5;
    EXPECT_EQ(DZPlatformInfo::getNumber("Loadwarden", "nCloudMaxRetry", &value), 0);
    EXPECT_FALSE(DZPlatformInfo::setNumber("Loadwarden", "nCloudQuickDirectRead", 0));
    if (saved)
        setenv("DZRF_CONFIG", savedValue.c_str(), 1);
    DZPlatformInfo::setStore(nullptr);
}

}  // namespace
