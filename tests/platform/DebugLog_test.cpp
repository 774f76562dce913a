// The platform debug log in its default folder under the temporary folder, which other users
// can write to: the folder must be the user's own and private, and log files are private and
// never written through a link.

#include "DZRemoteFile/EvDebug.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// Points TMPDIR at a test folder for one scope. Declared after the TempDir it names, it is
// destroyed first, so the variable never names a folder that is already gone.
class ScopedTmpDirVariable {
public:
    explicit ScopedTmpDirVariable(const std::string& value)
    {
        if (const char* old = std::getenv("TMPDIR")) {
            m_bHad = true;
            // Copied into a string, because setenv below may overwrite or free what getenv
            // returned.
            m_sOld = old;
        }
        setenv("TMPDIR", value.c_str(), 1);
    }
    // A variable that was not set is removed again, since an empty TMPDIR is not the same as none.
    ~ScopedTmpDirVariable()
    {
        if (m_bHad)
            setenv("TMPDIR", m_sOld.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool m_bHad = false;
    std::string m_sOld;
};

// Whether a logger of its own writes a line into the default folder.
bool LogsInto(const std::string& folder)
{
    EvDebug logger;
    EvDebugFileInstance instance;
    // The number becomes the file name as eight hexadecimal digits, 0x1234 as 00001234.log.
    const bool opened = logger.initialize(instance, 0x1234, 0, false, "");
    // Sent even when opening failed, so that a logger which creates its file on the first line
    // would be noticed too.
    logger.debugLvl(1, 7, "%s", "a line");
    return opened && std::filesystem::exists(folder + "/00001234.log");
}

// lstat looks at the entry itself, not at what a link points to. A missing entry gives 0, which
// matches none of the expected modes.
mode_t PermissionBitsOf(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(DebugLog, DefaultFolderIsPrivateAndSoAreItsFiles)
{
    dzrf_test::TempDir tmp;
    ScopedTmpDirVariable tmpDir(tmp.path());
    // The instance name becomes the end of the folder's name, DZRemoteFile-LogInstance.
    dzrf_test::ScopedConfigStore config("LogInstance");
    const std::string folder = tmp.file("DZRemoteFile-LogInstance");
    EXPECT_EQ(EvDebug::getLogDirectory(), folder);

    ASSERT_TRUE(LogsInto(folder));
    EXPECT_EQ(PermissionBitsOf(folder), 0700u);
    EXPECT_EQ(PermissionBitsOf(folder + "/00001234.log"), 0600u);
}

TEST(DebugLog, DefaultFolderOfSomeoneElseOrOpenToOthersIsNotUsed)
{
    const bool root = geteuid() == 0;
    // Each case puts something unacceptable where the default folder would be. The second path is
    // used by the link case alone.
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& elsewhere)> prepare;
        bool needsRoot;
    } cases[] = {
        {"writable by everyone", [](const std::string& folder, const std::string&) {
             std::filesystem::create_directory(folder);
             // Set in a separate step because the umask would take bits away from a mode given at
             // creation.
             chmod(folder.c_str(), 0777);
         }, false},
        {"writable by the group", [](const std::string& folder, const std::string&) {
             std::filesystem::create_directory(folder);
             chmod(folder.c_str(), 0770);
         }, false},
        {"a link to a private folder", [](const std::string& folder, const std::string& elsewhere) {
             std::filesystem::create_directory(elsewhere);
             // The target would pass as a private folder of the user's own, so the link is the
             // sole reason to refuse it.
             chmod(elsewhere.c_str(), 0700);
             std::filesystem::create_directory_symlink(elsewhere, folder);
         }, false},
        {"another user's folder", [](const std::string& folder, const std::string&) {
             std::filesystem::create_directory(folder);
             chmod(folder.c_str(), 0700);
             ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         }, true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root)
            continue;
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so nothing prepared for one is found by the next.
        dzrf_test::TempDir tmp;
        ScopedTmpDirVariable tmpDir(tmp.path());
        dzrf_test::ScopedConfigStore config("LogInstance");
        const std::string folder = tmp.file("DZRemoteFile-LogInstance");
        const std::string elsewhere = tmp.file("elsewhere");
        c.prepare(folder, elsewhere);
        EXPECT_FALSE(LogsInto(folder));
        // Catches a log written through the link, which a look at the link's path alone might
        // miss.
        EXPECT_FALSE(std::filesystem::exists(elsewhere + "/00001234.log"));
    }
}

TEST(DebugLog, ALogFileThatIsALinkIsNotFollowed)
{
    dzrf_test::TempDir tmp;
    ScopedTmpDirVariable tmpDir(tmp.path());
    dzrf_test::ScopedConfigStore config("LogInstance");
    const std::string folder = tmp.file("DZRemoteFile-LogInstance");
    // The folder is acceptable here, so the refusal has to come from the file in it.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string victim = tmp.file("victim");
    dzrf_test::WriteWholeFile(victim, "untouched");
    std::filesystem::create_symlink(victim, folder + "/00001234.log");
    EvDebug logger;
    EvDebugFileInstance instance;
    EXPECT_FALSE(logger.initialize(instance, 0x1234, 0, false, ""));
    // A line after the failed start must not reach the linked file either, by a late second
    // attempt to open it.
    logger.debugLvl(1, 7, "%s", "a line");
    EXPECT_EQ(dzrf_test::ReadWholeFile(victim), "untouched");
}

}  // namespace
