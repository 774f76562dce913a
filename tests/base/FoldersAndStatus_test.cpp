// Folders with holder objects and markers, and the status values of folders and objects, driven
// through the in-memory store and its call log.

#include "FolderBackend.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using dzrf_test::FolderBackend;
using dzrf_test::InMemoryFault;
using dzrf_test::ScopedSetting;

// Store names leave out the first path component: the tests pass "bucket/dir" and find its holder
// under this name, with "bucket" gone.
constexpr const char* kHolder = "dir/_DIRECTORY_HOLDER_";

// Looks in both logs, because the store records its own calls and m_vNotes those that
// FolderBackend adds. The whole entry must match, arguments included, unlike the prefix match of
// CountNotes.
bool Called(FolderBackend& file, const std::string& call)
{
    // One local copy gives begin() and end() the same container, which comparing the iterators
    // depends on.
    const auto calls = file.store().Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end() ||
           std::find(file.m_vNotes.begin(), file.m_vNotes.end(), call) != file.m_vNotes.end();
}

// The non-empty map matters: for a folder that exists already, CreateFolder passes information on
// when there is metadata and does nothing when the info is empty.
DZRFInfo WithMetadata()
{
    DZRFInfo info;
    info.m_MetaDataMap["owner"] = "backup";
    return info;
}

TEST(Folders, CreateSendsAnEmptyHolderWithTheFolderMetadata)
{
    // A non-empty root with implicit folders: the folder exists through its holder object, so one
    // create must leave exactly one object in the store.
    FolderBackend file(1, "bucket", true);
    ASSERT_TRUE(file.CreateFolder("bucket/dir", WithMetadata())) << file.GetLastErrorString();

    dzrf_test::InMemoryObject holder;
    ASSERT_TRUE(file.store().Get(kHolder, holder));
    EXPECT_EQ(holder.data, "");
    EXPECT_EQ(holder.metadata.at("owner"), "backup");
    EXPECT_EQ(file.store().Size(), 1u);
    EXPECT_TRUE(file.store().Folders().empty()) << "a store of name prefixes gets no folder object";
    EXPECT_TRUE(file.m_MetaDataMap.empty()) << "the folder's metadata does not stick to later sends";
    EXPECT_EQ(file.GetLastErrorCode(), 0u);

    // Created again (it exists now): nothing is sent; information goes to the folder.
    file.ClearCalls();
    EXPECT_TRUE(file.CreateFolder("bucket/dir"));
    EXPECT_EQ(file.store().CountCalls("SendRemoteFile"), 0u);
    // The call above used a default info without metadata, so even the update is skipped. The next
    // call differs just in its metadata and does reach SetRemoteFolderInfo.
    EXPECT_EQ(file.CountNotes("SetRemoteFolderInfo"), 0u);
    EXPECT_TRUE(file.CreateFolder("bucket/dir", WithMetadata()));
    EXPECT_TRUE(Called(file, "SetRemoteFolderInfo dir"));
    EXPECT_EQ(file.store().CountCalls("SendRemoteFile"), 0u);
}

TEST(Folders, StoresWithFolderObjectsGetTheFolderAndTheHolder)
{
    FolderBackend file(1, "bucket", false);
    // Must be set before CreateFolder: while it is false, CreateRemoteFolderWithInfo falls through
    // to the base class, which refuses. Here the folder object and the holder are both expected.
    file.m_bRealFolders = true;
    ASSERT_TRUE(file.CreateFolder("bucket/dir"));
    EXPECT_EQ(file.store().Folders().count("dir"), 1u);
    EXPECT_TRUE(file.store().Has(kHolder));
}

TEST(Folders, RootFolderFilesAndMissingFolders)
{
    FolderBackend file(1, "bucket", true);
    // The root folder exists: information goes to the root folder itself.
    EXPECT_TRUE(file.CreateFolder("bucket", WithMetadata()));
    // The trailing space belongs to the entry: the root folder's name relative to itself is empty,
    // so the log holds the call name, a space and nothing more.
    EXPECT_TRUE(Called(file, "SetRemoteFileExtraInfo "));

    // A file of that name (its size record): nothing changes.
    file.store().Put("file.SIZE", std::string(64, '\0'));
    // Drops the calls of the first CreateFolder, so that the count below belongs to the second one
    // alone.
    file.ClearCalls();
    EXPECT_TRUE(file.CreateFolder("bucket/file"));
    EXPECT_EQ(file.store().CountCalls("SendRemoteFile"), 0u);

    // An update never turns into a create here: the missing folder gives an error that quotes the
    // caller's full path, and no holder appears in the store.
    EXPECT_FALSE(file.SetFolderInfo("bucket/none", WithMetadata(), false));
    EXPECT_EQ(file.GetLastErrorCode(), 993u);
    EXPECT_EQ(file.GetLastErrorString(), "SetFolderInfo() failed, folder bucket/none not found.");
    EXPECT_FALSE(file.store().Has("none/_DIRECTORY_HOLDER_"));

    // A store that keeps no folder information takes the update as done.
    file.m_bFolderInfo = false;
    // With m_bFolderInfo off, SetRemoteFolderInfo returns the base class's refusal, code 789.
    // SetFolderInfo has to swallow that and also clear the code, which is why 0 is checked after
    // the update.
    ASSERT_TRUE(file.CreateFolder("bucket/dir"));
    EXPECT_TRUE(file.SetFolderInfo("bucket/dir", WithMetadata(), false));
    EXPECT_EQ(file.GetLastErrorCode(), 0u);
}

TEST(Folders, CreateOfAMissingRootPathCreatesTheRootFolder)
{
    // Overrides the root folder probe alone, which steers CreateFolder("bucket") onto the path for
    // a missing root while the rest behaves as in FolderBackend.
    class NoRoot : public FolderBackend {
    public:
        NoRoot() : FolderBackend(1, "bucket", true) {}
        bool GetRootFolderStatus(const std::string&, int& status) override
        {
            // 2 means missing. The probe still returns true, because absence is an answer and
            // false would stand for a probe that failed.
            status = 2;
            return true;
        }
    } file;
    ASSERT_TRUE(file.CreateFolder("bucket", WithMetadata()));
    EXPECT_TRUE(Called(file, "CreateRootFolder bucket"));
    // CreateRootFolder in FolderBackend just notes the call, so an empty store shows that no
    // holder or marker was sent for the root.
    EXPECT_EQ(file.store().Size(), 0u);
}

TEST(Folders, CloudFileModeUsesTheMarkerObject)
{
    // The empty root folder selects cloud-file mode. "bucket" is still cut from the path, but the
    // folder is now represented by "dir/", its name with a slash at the end, instead of by a
    // holder.
    FolderBackend file(1, "", true);
    ASSERT_TRUE(file.CreateFolder("bucket/dir", WithMetadata())) << file.GetLastErrorString();
    EXPECT_TRUE(file.store().Has("dir/"));
    EXPECT_FALSE(file.store().Has(kHolder));

    int status = 0;
    ASSERT_TRUE(file.GetFolderStatus("bucket/dir", status));
    EXPECT_EQ(status, 1);

    // An update reaches the folder and its marker.
    file.ClearCalls();
    ASSERT_TRUE(file.SetFolderInfo("bucket/dir", WithMetadata(), false));
    // Information goes to two names in this mode, the folder "dir" and the marker "dir/". Dropping
    // either call would leave one of them with old metadata.
    EXPECT_TRUE(Called(file, "SetRemoteFolderInfo dir"));
    EXPECT_TRUE(Called(file, "SetRemoteFileInfo dir/"));
}

TEST(Folders, CloudFileModeRealDirectoryStandsAlone)
{
    FolderBackend file(1, "", false);
    file.m_bRealFolders = true;
    ASSERT_TRUE(file.CreateFolder("bucket/dir")) << file.GetLastErrorString();
    EXPECT_EQ(file.store().Folders().count("dir"), 1u);
    EXPECT_EQ(file.store().CountCalls("SendRemoteFile"), 0u) << "no holder beside a real directory";

    // There is neither a holder nor a marker to remove, so the directory has to be deleted by
    // itself, and a missing holder must not count as a failure.
    ASSERT_TRUE(file.DeleteFolder("bucket/dir", false)) << file.GetLastErrorString();
    EXPECT_TRUE(file.store().Folders().empty());
}

TEST(Folders, CloudFileModeDeniedFolder)
{
    FolderBackend file(1, "", true);
    // Status probes in cloud-file mode are information requests, so the fault goes on those and
    // not on reads. Code 996 is the one that the status methods report as denied.
    file.store().InjectFault(InMemoryFault::InfoFails, "", -1, 996);
    EXPECT_FALSE(file.CreateFolder("bucket/dir"));
    EXPECT_EQ(file.GetLastErrorCode(), 996u);
    EXPECT_EQ(file.GetLastErrorString(), "Access denied");
    // A denied probe leaves open whether the folder exists, so creation stops before anything is
    // sent.
    EXPECT_EQ(file.store().CountCalls("SendRemoteFile"), 0u);
}

TEST(Folders, ObjectIdStoresRefuseEveryFolderOperation)
{
    // Type 41 alone triggers the refusal; root folder and path are the same as in tests where
    // these calls succeed.
    FolderBackend file(41, "bucket", true);
    int status = 0;
    const std::string tail = " - not supported for UUID base server - folder bucket/dir";
    struct Case {
        // The lambdas hold file and status by reference, so one object serves all the cases and
        // has to outlive the table.
        std::function<bool()> call;
        std::string text;
    } cases[] = {
        {[&] { return file.CreateFolder("bucket/dir"); }, "DZBaseRemoteFile::CreateFolder" + tail},
        {[&] { return file.SetFolderInfo("bucket/dir", WithMetadata(), false); },
         "DZBaseRemoteFile::CreateFolder" + tail},
        {[&] { return file.DeleteFolder("bucket/dir", true); }, "DZBaseRemoteFile::DeleteFolder" + tail},
        {[&] { return file.DeleteFolder("bucket/dir", false); }, "DZBaseRemoteFile::DeleteFolder" + tail},
        {[&] { return file.GetFolderStatus("bucket/dir", status); }, "DZBaseRemoteFile::GetFolderStatus" + tail},
        {[&] { return file.GetCloudFolderStatus("bucket/dir", status); },
         "DZBaseRemoteFile::GetCloudFolderStatus" + tail},
    };
    // The texts are compared in full. SetFolderInfo is expected to report under the name
    // CreateFolder, so a change to that shared wording affects two cases.
    for (const Case& c : cases) {
        // Clears what the previous case left; otherwise its 789 could satisfy the check for a call
        // that set no error.
        file.SetErrorCode(0, "");
        EXPECT_FALSE(c.call()) << c.text;
        EXPECT_EQ(file.GetLastErrorCode(), 789u) << c.text;
        EXPECT_EQ(file.GetLastErrorString(), c.text);
    }
    EXPECT_TRUE(file.store().Calls().empty()) << "nothing reaches the store";
}

TEST(Folders, DeleteOfAnEmptyFolderRemovesItsHolder)
{
    FolderBackend file(1, "bucket", true);
    file.store().Put(kHolder, "");
    // An object outside the folder, to show that the delete stays within "dir/".
    file.store().Put("other", "x");
    ASSERT_TRUE(file.DeleteFolder("bucket/dir", false)) << file.GetLastErrorString();
    EXPECT_FALSE(file.store().Has(kHolder));
    EXPECT_TRUE(file.store().Has("other"));
    EXPECT_EQ(file.store().CountCalls("DeleteRemoteFolder"), 0u) << "a name prefix goes with its holder";

    // With real directories the directory itself goes too.
    FolderBackend real(1, "bucket", false);
    real.store().Put(kHolder, "");
    ASSERT_TRUE(real.DeleteFolder("bucket/dir", false));
    // With implicit folders off, removing the holder is not enough, since the directory would go
    // on existing without it.
    EXPECT_TRUE(Called(real, "DeleteRemoteFolder dir"));
}

TEST(Folders, DeleteWithoutContentsRefusesFoldersThatHoldSomething)
{
    const std::string prefix = "DZBaseRemoteFile::DeleteFolder - folder not empty - folder ";
    // Objects to store, and the exact error text they must produce. The text names at most two
    // entries: with dir/a, dir/b and dir/c present, dir/c goes unmentioned. An object deeper down,
    // dir/sub/x, is reported as the folder dir/sub.
    struct Case {
        std::vector<std::string> objects;
        std::string text;
    } cases[] = {
        {{"dir/a", "dir/b", "dir/c"}, prefix + "bucket/dir still has the file dir/a and the file dir/b"},
        {{"dir/sub/x"}, prefix + "bucket/dir still has the folder dir/sub"},
        {{"dir/data.bin"}, prefix + "dir still has the file dir/data.bin"},
        {{kHolder, "dir/a"}, prefix + "bucket/dir still has the file dir/_DIRECTORY_HOLDER_ and the file dir/a"},
    };
    for (const Case& c : cases) {
        // A fresh store for each case, so that the size check further down can compare with the
        // case's own object count.
        FolderBackend file(1, "bucket", true);
        for (const std::string& name : c.objects)
            file.store().Put(name, "x");
        EXPECT_FALSE(file.DeleteFolder("bucket/dir", false)) << c.text;
        EXPECT_EQ(file.GetLastErrorCode(), 44046u) << c.text;
        EXPECT_EQ(file.GetLastErrorString(), c.text);
        // Also covers the case with a holder: it must still be there after the refusal, so the
        // check for other contents has to come before the holder is deleted.
        EXPECT_EQ(file.store().Size(), c.objects.size()) << "nothing was deleted";
    }
}

TEST(Folders, DeleteWithContentsAndOfMissingFolders)
{
    FolderBackend file(1, "bucket", true);
    // "dirty" begins with "dir" but not with "dir/". It survives only if the delete matches on the
    // folder name with its slash.
    for (const char* name : {"dir/a", "dir/sub/b", kHolder, "dirty"})
        file.store().Put(name, "x");
    ASSERT_TRUE(file.DeleteFolder("bucket/dir", true));
    EXPECT_EQ(file.store().Names(), std::vector<std::string>{"dirty"});

    // Gone already: done, with no error left.
    file.store().InjectFault(InMemoryFault::DeleteFails, "dir", 1, dzrf_test::InMemoryStore::kNotFound);
    // The store answers not found, which for a delete is the wanted end state. The call returns
    // true and resets the code, so callers that look at the code see no failure.
    EXPECT_TRUE(file.DeleteFolder("bucket/dir", true));
    EXPECT_EQ(file.GetLastErrorCode(), 0u);

    // A real failure is reported.
    file.store().InjectFault(InMemoryFault::DeleteFails, "dir", 1, 44000);
    EXPECT_FALSE(file.DeleteFolder("bucket/dir", true));
    EXPECT_EQ(file.GetLastErrorCode(), 44000u);
}

TEST(Folders, DeleteOfAnEmptyFolderInCloudFileModeRemovesItsMarker)
{
    FolderBackend file(1, "", true);
    ASSERT_TRUE(file.CreateFolder("bucket/dir"));
    ASSERT_TRUE(file.store().Has("dir/"));
    // Forgets the calls made by CreateFolder, so the count below reflects the delete alone.
    file.ClearCalls();

    ASSERT_TRUE(file.DeleteFolder("bucket/dir", false)) << file.GetLastErrorString();
    EXPECT_FALSE(file.store().Has("dir/")) << "the marker is what makes the folder exist";
    // No holder was ever stored here, and no delete request may be spent on it.
    EXPECT_EQ(file.store().CountCalls("DeleteRemoteFile dir/_DIRECTORY_HOLDER_"), 0u);
    int status = 0;
    ASSERT_TRUE(file.GetFolderStatus("bucket/dir", status));
    EXPECT_EQ(status, 2);

    // A marker beside a file is no empty folder.
    ASSERT_TRUE(file.CreateFolder("bucket/dir"));
    file.store().Put("dir/a", "x");
    EXPECT_FALSE(file.DeleteFolder("bucket/dir", false));
    // The same code as in bound mode, so callers need not know the mode to recognise a folder that
    // is not empty.
    EXPECT_EQ(file.GetLastErrorCode(), 44046u);
    EXPECT_TRUE(file.store().Has("dir/"));

    // A failed marker delete is reported.
    ASSERT_TRUE(file.DeleteCloudFile("bucket/dir/a"));
    file.store().InjectFault(InMemoryFault::DeleteFails, "dir/", 1, 44000);
    EXPECT_FALSE(file.DeleteFolder("bucket/dir", false));
    EXPECT_EQ(file.GetLastErrorCode(), 44000u);
    // The folder still exists after the failed delete, so the same call can be repeated.
    EXPECT_TRUE(file.store().Has("dir/"));
}

// The mode that deletes a folder need not be the one that created it. Bound mode leaves a holder
// and cloud-file mode a marker, and a delete in either mode has to remove the other's object as
// well.
TEST(Folders, DeleteOfAnEmptyFolderRemovesTheFolderObjectOfEitherMode)
{
    struct Case {
        const char* what;
        const char* rootFolder;  // empty: cloud-file mode
        const char* path;
        const char* folderObject;
    };
    const Case cases[] = {
        {"holder of a folder made in bound mode, deleted in cloud-file mode", "", "bucket/dir",
         "dir/_DIRECTORY_HOLDER_"},
        {"marker of a folder made in cloud-file mode, deleted in bound mode", "bucket", "bucket/dir", "dir/"},
    };
    for (const Case& c : cases) {
        // Adds the case text to failures inside the loop, including those of ASSERT_TRUE, which
        // leaves the test and skips the remaining cases.
        SCOPED_TRACE(c.what);
        FolderBackend file(1, c.rootFolder, true);
        file.store().Put(c.folderObject, "");
        ASSERT_TRUE(file.DeleteFolder(c.path, false)) << file.GetLastErrorString();
        EXPECT_FALSE(file.store().Has(c.folderObject));
        // Looking for the other mode's object can meet a not-found answer; that code must not
        // remain after a successful delete.
        EXPECT_EQ(file.GetLastErrorCode(), 0u);
    }
}

// Sets the static settings that steer the status probes, so that a test starts from known values.
// In the tests below 1 means the folder exists, 2 nothing of that name, 3 access denied and 4 a
// file; a probe that fails returns false with 0.
class FolderStatus : public ::testing::Test {
protected:
    int Status(FolderBackend& file, const std::string& path, bool expectedResult = true)
    {
        // -1 is none of the status values, so a method that returns without setting the status
        // shows up in the caller's comparison. EXPECT is used because ASSERT cannot stand in a
        // function that returns a value.
        int status = -1;
        EXPECT_EQ(file.GetFolderStatus(path, status), expectedResult) << file.GetLastErrorString();
        return status;
    }

    dzrf_test::LogCapture m_oLog;
    ScopedSetting<int32_t> m_oCheckHolder{DZBaseRemoteFile::m_giCheckDirFileHolder, 1};
    ScopedSetting<int32_t> m_oCheckSize{DZBaseRemoteFile::m_giCheckFolderSize, 1};
    ScopedSetting<int32_t> m_oReconstruct{DZBaseRemoteFile::m_giReconstruct, 0};
};

TEST_F(FolderStatus, HolderAnswersWithoutAListing)
{
    FolderBackend file(1, "bucket", true);
    file.store().Put(kHolder, "");
    EXPECT_EQ(Status(file, "bucket/dir"), 1);
    // The exact log proves that one request is enough. The probe reads zero bytes into no buffer,
    // which FolderBackend::ReadRemoteFile turns into a read of one byte at offset 0, hence "0 1".
    EXPECT_EQ(file.store().Calls(), std::vector<std::string>{"ReadRemoteFile dir/_DIRECTORY_HOLDER_ 0 1"});

    // Without the holder probe the listing decides.
    ScopedSetting<int32_t> noHolder(DZBaseRemoteFile::m_giCheckDirFileHolder, 0);
    file.ClearCalls();
    EXPECT_EQ(Status(file, "bucket/dir"), 1);
    // The answer is the same but comes from the listing, which finds the holder as an object under
    // "dir".
    EXPECT_EQ(file.store().Calls(), std::vector<std::string>{"GetRemoteFileList dir"});
}

TEST_F(FolderStatus, NamePrefixStores)
{
    // One path, "bucket/dir", against different store contents. The last case holds names just
    // longer and just shorter than "dir", so a match on a bare prefix would give the wrong status.
    struct Case {
        std::vector<std::string> objects;
        int status;
    } cases[] = {
        {{"dir/a"}, 1},                     // objects under the name
        {{"dir.SIZE", "dir.FOLDER/0"}, 4},  // a file stored in sub-objects
        {{"dir"}, 4},                       // a file stored whole
        {{"dirt", "di"}, 2},                // nothing of that name
    };
    for (const Case& c : cases) {
        FolderBackend file(1, "bucket", true);
        for (const std::string& name : c.objects)
            file.store().Put(name, "x");
        EXPECT_EQ(Status(file, "bucket/dir"), c.status) << c.objects.front();
    }

    FolderBackend missing(1, "bucket", true);
    EXPECT_EQ(Status(missing, "bucket/dir"), 2);
    // Missing is a successful answer, so the result is true although the error code is not 0.
    // Callers have to go by the status.
    EXPECT_EQ(missing.GetLastErrorCode(), dzrf_test::InMemoryStore::kNotFound) << "the last probe's code stays";
    EXPECT_EQ(missing.store().CountCalls("ReadRemoteFile dir.SIZE"), 1u);
    // The " 0" is the offset that follows the name in the log; it keeps this count apart from the
    // "dir.SIZE" probe above.
    EXPECT_EQ(missing.store().CountCalls("ReadRemoteFile dir 0"), 1u);
}

TEST_F(FolderStatus, DeniedAndFailedProbes)
{
    FolderBackend denied(1, "bucket", true);
    denied.store().InjectFault(InMemoryFault::ReadFails, kHolder, 1, 996);
    // Denied is a successful answer with status 3, while the other code below makes the call
    // itself fail and sets the status to 0.
    EXPECT_EQ(Status(denied, "bucket/dir"), 3);

    FolderBackend broken(1, "bucket", true);
    broken.store().InjectFault(InMemoryFault::ReadFails, kHolder, 1, 44000);
    EXPECT_EQ(Status(broken, "bucket/dir", false), 0);
    EXPECT_EQ(broken.GetLastErrorCode(), 44000u);
    EXPECT_FALSE(m_oLog.matching("injected read failure for dir/_DIRECTORY_HOLDER_").empty());
}

TEST_F(FolderStatus, RealDirectoryStores)
{
    FolderBackend plain(1, "bucket", false);
    plain.m_bRealFolders = true;
    // The directory is absent, so the listing in FolderBackend fails with not found instead of
    // returning an empty list, and this becomes status 2.
    EXPECT_EQ(Status(plain, "bucket/dir"), 2);
    ASSERT_TRUE(plain.CreateFolder("bucket/dir"));
    // Takes away the holder that CreateFolder made beside the directory, so that status 1 can come
    // only from the directory itself.
    ASSERT_TRUE(plain.DeleteCloudFile("bucket/dir/_DIRECTORY_HOLDER_"));
    EXPECT_EQ(Status(plain, "bucket/dir"), 1) << "an empty directory exists";

    // Hitachi HCP says in the entry's metadata whether it is a directory.
    FolderBackend hcp(12, "bucket", false);
    // The qualified call skips FolderBackend's override, which would hand the request to the base
    // class, and reaches the store's own folder creation.
    hcp.InMemoryBackend::CreateRemoteFolder("dir");
    hcp.store().Put("dir", "", {{"hcp-type", "directory"}});
    hcp.store().Put("file", "", {{"hcp-type", "object"}});
    EXPECT_EQ(Status(hcp, "bucket/dir"), 1);
    EXPECT_EQ(Status(hcp, "bucket/file"), 4);
    EXPECT_EQ(Status(hcp, "bucket/none"), 2);
}

TEST_F(FolderStatus, ReconstructedFileCountsAsAFile)
{
    FolderBackend file(1, "bucket", true);
    // Set while no file is open, since the staging setters do nothing otherwise.
    file.SetUseTempFile(false);
    file.m_bReconstruct = true;
    // A sub-object without its "dir.SIZE" record, which is the state that reconstruction starts
    // from. The status call then writes to the store, so with m_bReconstruct set it is no pure
    // query.
    file.store().Put("dir.FOLDER/0", std::string(10, 'a'));
    EXPECT_EQ(Status(file, "bucket/dir"), 4);
    EXPECT_TRUE(file.store().Has("dir.SIZE")) << "the missing record was rebuilt";
}

TEST_F(FolderStatus, CloudFileMode)
{
    // The type decides which metadata entry tells a directory from a file. For type 9 the answer
    // sits inside a list: from "a=b, type=regular" the part after the comma has to be found,
    // giving 4.
    struct Case {
        int type;
        bool implicitFolders;
        std::vector<std::pair<std::string, std::map<std::string, std::string>>> objects;
        int status;
    } cases[] = {
        {1, true, {{"dir/a", {}}}, 1},
        {1, true, {{"dir/", {}}}, 1},
        {1, true, {{"dir", {}}}, 4},
        {1, true, {}, 2},
        {17, false, {{"dir", {{"type", "DIRECTORY"}}}}, 1},
        {17, false, {{"dir", {{"type", "FILE"}}}}, 4},
        {17, false, {}, 2},
        {36, false, {{"dir", {{"x-ms-resource-type", "directory"}}}}, 1},
        {33, false, {{"dir", {{"directory", "true"}}}}, 1},
        {9, false, {{"dir", {{"x-emc-meta", "a=b, type=regular"}}}}, 4},
    };
    for (const Case& c : cases) {
        FolderBackend file(c.type, "", c.implicitFolders);
        for (const auto& object : c.objects)
            file.store().Put(object.first, "", object.second);
        int status = -1;
        EXPECT_TRUE(file.GetFolderStatus("bucket/dir", status)) << c.type;
        // The object count in the message tells apart cases of the same type, such as the empty
        // store.
        EXPECT_EQ(status, c.status) << c.type << " " << c.objects.size();
        if (c.type == 17) {
            EXPECT_EQ(file.store().CountCalls("GetRemoteFileList"), 0u) << "WebHDFS is asked directly";
        }
    }

    FolderBackend denied(1, "", true);
    denied.store().InjectFault(InMemoryFault::InfoFails, "", -1, 996);
    int status = -1;
    EXPECT_TRUE(denied.GetCloudFolderStatus("bucket/dir", status));
    EXPECT_EQ(status, 3);

    FolderBackend broken(1, "", true);
    broken.store().InjectFault(InMemoryFault::InfoFails, "", -1, 44000);
    // Just the result is checked here; the status is left over from the denied case and shows
    // nothing.
    EXPECT_FALSE(broken.GetCloudFolderStatus("bucket/dir", status));
}

TEST_F(FolderStatus, ObjectProbe)
{
    // With no fault, a missing object is still a successful answer: result true and status 2. A
    // denied read gives true and 3, and just the unrelated code 44000 makes the probe fail, with
    // status 0.
    struct Case {
        uint64_t fault;  // 0: none
        bool present;
        bool result;
        int status;
    } cases[] = {
        {0, true, true, 1},
        {0, false, true, 2},
        {996, true, true, 3},
        {44000, true, false, 0},
    };
    for (const Case& c : cases) {
        FolderBackend file(1, "bucket", true);
        if (c.present)
            file.store().Put("obj", "data");
        if (c.fault != 0)
            file.store().InjectFault(InMemoryFault::ReadFails, "obj", 1, c.fault);
        int status = -1;
        EXPECT_EQ(file.GetRemoteFileStatus("obj", status), c.result) << c.fault;
        EXPECT_EQ(status, c.status) << c.fault;
    }
}

TEST_F(FolderStatus, FolderSizes)
{
    FolderBackend file(1, "bucket", true);
    file.store().Put("dir/a", std::string(10, 'a'));
    file.store().Put("dir/s1/b", std::string(20, 'b'));
    file.store().Put("dir/s2/c", std::string(30, 'c'));
    file.store().Put("other", std::string(5, 'd'));
    // Starting at 7 shows that the totals are replaced and not added to: 10 + 20 + 30 gives 60
    // bytes in 3 objects, where adding would give 67 and 10.
    unsigned long long count = 7;
    unsigned long long bytes = 7;
    ASSERT_TRUE(file.GetFolderInfo("bucket/dir", count, bytes));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bytes, 60u);
    ASSERT_TRUE(file.GetFolderInfo("bucket", count, bytes)) << "the root folder as a whole";
    // Adds "other" with its 5 bytes, which lies outside "dir": 60 + 5 = 65.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(bytes, 65u);
    ASSERT_TRUE(file.GetRootFolderInfo("bucket", count, bytes));
    EXPECT_EQ(bytes, 65u);

    ScopedSetting<int32_t> disabled(DZBaseRemoteFile::m_giCheckFolderSize, 0);
    EXPECT_FALSE(file.GetFolderInfo("bucket/dir", count, bytes));
    EXPECT_EQ(file.GetLastErrorCode(), 789u);
    EXPECT_EQ(file.GetLastErrorString(), "DZBaseRemoteFile::GetFolderInfo is disabled.");
    // The outputs still held 4 or less and 65 from the calls above, so a sum of 0 shows that the
    // refusal clears both.
    EXPECT_EQ(count + bytes, 0u);
}

}  // namespace
