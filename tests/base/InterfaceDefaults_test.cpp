/*
 * Calls the methods of DZBaseRemoteFile through TestBackend, which records in m_vCalls what would
 * reach the service. An optional operation either refuses with code 789 and its own text, or gives
 * a neutral answer and leaves the error state alone; in both cases the log must stay empty.
 * Forwarding overloads are the opposite case: the log must show the target method with the
 * caller's arguments. The remaining tests cover the root folder check, the accessors and the
 * setters that have no effect while a file is open.
 */
#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "TestBackend.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using dzrf_test::TestBackend;

// A vendor class that leaves one of these methods out gets the refusal checked here. Other code
// can tell "not supported" from a real failure by the code 789, so code and text are both pinned.
TEST(InterfaceDefaults, OptionalOperationsFailWith789AndTheirOwnText)
{
    TestBackend file;
    std::string text;
    // Placeholders for the output parameters. The lambdas capture them by reference and their
    // contents are not checked, since a refusal is judged by result, code and text.
    long long a = 0, b = 0;
    DZRFInfo info;
    DZRFListFileInfo list;
    DZBaseRemoteFile::JobStatus status = DZBaseRemoteFile::JobStatusNone;
    std::map<std::string, std::string> details;
    std::vector<std::string> names;

    // The texts are fixed and mostly ignore the arguments: SetLock is given "b" and still reports
    // bucket/container. They are compared letter by letter, so the spelling "Mulitpart" and the
    // space at the end of the CreateRemoteFolderWithInfo text count too.
    struct Case {
        std::function<bool()> call;
        const char* text;
    } cases[] = {
        {[&] { return file.SetLock("b", 1, "x"); }, "SetLock on bucket/container is not supported for the vendor."},
        {[&] { return file.CreateSnapshot("s", text); }, "CreateSnapshot() is not supported for this vendor."},
        {[&] { return file.DeleteSnapshot("s", "t"); }, "DeleteSnapshot() is not supported for this vendor."},
        {[&] { return file.SetSnapshot("s", "t"); }, "SetSnapshot() is not supported for this vendor."},
        {[&] { return file.GetSnapshotName(text); }, "GetSnapshotName() is not supported for this vendor."},
        {[&] { return file.CreateBatchRestoreJob(list, 1, 2, "r", text); },
         "CreateBatchRestoreJob() is not supported for this vendor."},
        {[&] { return file.GetBatchRestoreJobStatus("j", status, details); },
         "GetBatchRestoreJobStatus() is not supported for this vendor."},
        {[&] { return file.CleanupBatchRestoreJob("j"); }, "CleanupBatchRestoreJob() is not supported for this vendor."},
        {[&] { return file.GetServerCapacity(a, b); }, "GetServerCapacity() is not supported for this vendor."},
        {[&] { return file.DeleteRemoteFileByTag("t"); }, "DeleteRemoteFileByTag() is not supported for this vendor."},
        {[&] { return file.SetSparseForRemoteFile("f", 0, 1, a); },
         "DZBaseRemoteFile::SetSparseForRemoteFile - not native support for sparse file."},
        {[&] { return file.CopyRemoteFile("f", "g", "h"); }, "CopyRemoteFile() is not supported for this vendor."},
        {[&] { return file.InitMulitpartUpload(); },
         "DZBaseRemoteFile::InitMulitpartUpload - Multipart upload is not supported for this vendor"},
        {[&] { return file.UploadSinglePart(nullptr, "f", 1, 0, 0, "", text); },
         "DZBaseRemoteFile::UploadSinglePart - Multipart upload is not supported for this vendor"},
        {[&] { return file.CopySinglePart("f", 1, 0, 0, 0, text); },
         "DZBaseRemoteFile::CopySinglePart - Multipart copy is not supported for this vendor"},
        {[&] { return file.CompleteMulitpart(); },
         "DZBaseRemoteFile::CompleteMulitpart - Multipart upload is not supported for this vendor"},
        {[&] { return file.GetRemoteFileListAndDelete("f", 10, names); },
         "GetRemoteFileListAndDelete() is not supported for this vendor."},
        {[&] { return file.DeleteRemoteFileList(names); }, "DeleteRemoteFileList() is not supported for this vendor."},
        {[&] { return file.GetRemoteFileInfoByTag("t", info); },
         "GetRemoteFileInfoByTag() is not supported for this vendor."},
        {[&] { return file.CreateRemoteFolderWithInfo("f", info); },
         "DZBaseRemoteFile::CreateRemoteFolderWithInfo() is not implemented. "},
        {[&] { return file.SetRemoteFileInfo("f", info); }, "SetRemoteFileInfo() is not supported for this vendor."},
        {[&] { return file.SetRemoteFolderInfo("f", info); }, "SetRemoteFolderInfo() is not supported for this vendor."},
    };
    for (const Case& c : cases) {
        // One object serves all cases, so without this reset the 789 of the previous case could
        // hide a method that sets no error.
        file.SetErrorCode(0, "");
        EXPECT_FALSE(c.call()) << c.text;
        EXPECT_EQ(file.GetLastErrorCode(), 789u) << c.text;
        EXPECT_EQ(file.GetLastErrorString(), c.text);
    }
    EXPECT_TRUE(file.m_vCalls.empty()) << "no default reaches the service";
}

TEST(InterfaceDefaults, NeutralAnswersSetNoError)
{
    TestBackend file;
    // A nonzero code and a text are planted first. If a neutral default set or cleared the error,
    // the last checks of this test would miss them.
    file.SetErrorCode(5, "earlier");
    long long a = 7, b = 8, c = 9;
    std::vector<int> classes{4};
    std::string text = "old";
    int classCode = 3;
    std::vector<std::string> names{"kept"};
    DZRFInfo info;
    info.m_sName = "unchanged";
    DZRFListFileInfo l1, l2, l3, l4;
    l1.m_llCount = 1;

    EXPECT_TRUE(file.GetStorageClassList(classes));
    EXPECT_EQ(classes, std::vector<int>{4});
    // Not each neutral answer leaves its output alone: the class string is emptied and the class
    // code below goes from 3 to 0, whereas the list of classes above keeps its 4.
    EXPECT_TRUE(file.GetStorageClassString("f", 2, text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(file.CheckStorageClassString("GLACIER", classCode));
    EXPECT_EQ(classCode, 0);
    EXPECT_FALSE(file.IsBatchRestoreJobSupported());
    // False without an error code: it means there is no job list, so callers cannot rely on the
    // error state to explain it.
    EXPECT_FALSE(file.GetBatchRestoreJobFileList("j", l1, l2, l3, l4));
    EXPECT_EQ(l1.m_llCount, 1);
    EXPECT_FALSE(file.SupportSparseRemoteFile());
    EXPECT_TRUE(file.ResetACL("r"));
    EXPECT_TRUE(file.CheckRootFolderClass("r"));
    EXPECT_TRUE(file.CleanupMulitpartUpload());
    EXPECT_TRUE(file.RestoreRemoteFolder("f", 1, 2, 3, a, b, c, true, &names));
    EXPECT_TRUE(file.RestoreRemoteFile("f", 1, 2, a, b, c));
    EXPECT_TRUE(file.ChangeStorageClassForRemoteFile("f", 1, 2, 3, a, b, c));
    // The restore and class change defaults report success without touching their counters, so 7 +
    // 8 + 9 is still 24. A caller has to set the counters beforehand.
    EXPECT_EQ(a + b + c, 24);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_TRUE(file.GetRemoteFileExtraInfo("f", info));
    EXPECT_EQ(info.m_sName, "unchanged");
    EXPECT_TRUE(file.SetRemoteFileExtraInfo("f", info));
    EXPECT_EQ(file.NormalizeRootFolder("Mixed/Case"), "Mixed/Case");

    EXPECT_EQ(file.GetLastErrorCode(), 5u);
    EXPECT_EQ(file.GetLastErrorString(), "earlier");
    EXPECT_TRUE(file.m_vCalls.empty());
}

// Forwarding overloads call through the table, so an override of the target serves both.
class ListingBackend : public TestBackend {
public:
    using DZBaseRemoteFile::GetCloudFileList;
    // Target of the shorter overload. It changes both reference parameters and returns false, so
    // the test can see that outputs and result travel back through the forwarding call.
    bool GetCloudFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>&, std::vector<std::string>&,
                          bool recursive, unsigned long maxCount, bool& truncated, std::string& marker) override
    {
        // Logged before the marker is overwritten, so the entry shows the marker that the caller
        // passed in.
        m_vCalls.push_back("GetCloudFileList " + folder + (flat ? " flat" : " tree") + (recursive ? " recursive" : "") +
                           " " + std::to_string(maxCount) + " " + marker);
        truncated = true;
        marker = "next";
        return false;
    }
};

TEST(InterfaceDefaults, ForwardingOverloadsKeepTheirArguments)
{
    ListingBackend file;
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    bool truncated = false;
    std::string marker = "m1";
    // This overload has no flat argument and must supply false, which the log shows as "tree".
    // Folder, recursion, the limit 500 and the marker m1 pass through unchanged.
    EXPECT_FALSE(file.GetCloudFileList("dir", files, folders, true, 500, truncated, marker));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(marker, "next");

    DZRFInfo info;
    EXPECT_TRUE(file.GetRemoteFileList("dir2", files, folders, false, true, 99));
    EXPECT_TRUE(file.GetRemoteDirectoryInfo("sub", info));
    EXPECT_TRUE(file.CreateRootFolder("bucket", info));
    // The last three entries come from TestBackend. The info given to CreateRootFolder and the
    // limit 99 do not show in the log, so these entries prove which method was reached, not that
    // those values arrived.
    const std::vector<std::string> expected{"GetCloudFileList dir tree recursive 500 m1", "GetRemoteFileList dir2 details",
                                            "GetRemoteFileInfo sub", "CreateRootFolder bucket"};
    EXPECT_EQ(file.m_vCalls, expected);
}

TEST(InterfaceDefaults, RootFolderInfoChecksTheRootFolderBeforeAsking)
{
    TestBackend file;
    DZRFInfo info;
    // The path is cut to its root, "alpha/", and the request goes out with an empty name, hence
    // the entry that ends in a space.
    EXPECT_TRUE(file.GetRootFolderInfo("alpha/x", info));
    EXPECT_EQ(info.m_sName, "alpha/");
    EXPECT_EQ(file.m_vCalls, std::vector<std::string>{"GetRemoteFileInfo "});

    // Needed for the next check, which takes an empty log as proof that the foreign root was
    // turned away with 44111 before any request.
    file.m_vCalls.clear();
    EXPECT_FALSE(file.GetRootFolderInfo("beta/x", info));
    EXPECT_EQ(file.GetLastErrorCode(), 44111u);
    EXPECT_TRUE(file.m_vCalls.empty()) << "a foreign root folder never reaches the service";

    // Now the root is accepted and the service itself fails; the failure has to come back to the
    // caller.
    file.m_bInfoResult = false;
    EXPECT_FALSE(file.GetRootFolderInfo("alpha", info));
}

TEST(InterfaceDefaults, AccessorsAndCapabilityFlags)
{
    // Values that differ from one another, so that mixed-up constructor arguments would show in
    // the getters.
    TestBackend file(2, "s1//acct", "pw", "bucket", 77);
    EXPECT_EQ(file.GetVendorType(), 2);
    EXPECT_EQ(file.GetFullAccountName(), "s1//acct");
    EXPECT_EQ(file.GetFullAccountPassword(), "pw");
    EXPECT_EQ(file.GetRootFolder(), "bucket");
    EXPECT_EQ(file.GetJobID(), 77);
    EXPECT_EQ(file.GetIOMode(), 0);
    EXPECT_EQ(file.GetHashType(), 1);
    // No file has been processed yet, so there is no hash. Callers have to expect a null pointer
    // from both getters.
    EXPECT_EQ(file.GetHash(), nullptr);
    EXPECT_EQ(file.GetTreeHash(), nullptr);
    EXPECT_TRUE(file.IsSupportMultiPartUpload());
    EXPECT_FALSE(file.IsRetentionSupported());
    EXPECT_FALSE(file.IsNative());
    EXPECT_FALSE(file.IsSupportRemoteCopy());
    EXPECT_FALSE(file.IsSupportRemoteCopyFileByRanges());
    EXPECT_FALSE(file.IsSupportRemoteCopyFileByOneRange());
    EXPECT_FALSE(file.IsSupportFlatModeFileList());
    EXPECT_TRUE(file.GetDeleteLocFileFlag());
    file.SetDeleteLocFileFlag(false);
    EXPECT_FALSE(file.GetDeleteLocFileFlag());
    file.m_sMetaPrefix = "x-amz-meta-";
    // Both getters return the one member m_sMetaPrefix unless a vendor class overrides them.
    EXPECT_EQ(file.GetGeneralPrefix(), "x-amz-meta-");
    EXPECT_EQ(file.GetMetaPrefix(), "x-amz-meta-");
    file.SetReplicaNumber(3);
    EXPECT_EQ(file.GetReplicaNumber(), 3);
    // The two flags get opposite values, so a setter or getter that used the wrong one would be
    // noticed.
    file.SetSkipGetObjectPropertiesFlag(0);
    file.SetSkipSetObjectPropertiesFlag(1);
    EXPECT_EQ(file.GetSkipGetObjectPropertiesFlag(), 0);
    EXPECT_EQ(file.GetSkipSetObjectPropertiesFlag(), 1);
}

// The staging choices must not change under an open file, so their setters do nothing while
// m_iIOMode is not 0. They give no error, so a caller has to make these settings before opening.
TEST(InterfaceDefaults, StagingSettersWaitForTheFileToClose)
{
    TestBackend file;
    file.m_iIOMode = 1;  // a file is open
    const bool memory = file.m_bUseMemBuffer;
    // Passing the current value asks for the opposite state, because a temporary file means no
    // memory buffer. With m_bUseMemBuffer true, an unguarded call would set it to false, so the
    // check works for either default.
    file.SetUseTempFile(memory);
    file.SetNumOfReadAheadThreads(9);
    file.SetNumOfReadAheadFiles(9);
    file.SetNumOfConcurrentDownloads(9);
    file.SetSFILEReadAheadControl(9);
    file.SetConcurrentDownloadBufferBytes(9);
    EXPECT_EQ(file.m_bUseMemBuffer, memory);
    // Compares with 9 instead of naming the defaults, so these checks hold as long as no default
    // is itself 9.
    EXPECT_NE(file.m_iNumOfReadAheadThreads, 9);
    EXPECT_NE(file.m_iNumOfReadAheadFiles, 9);
    EXPECT_NE(file.m_iNumOfConcurrentDownloads, 9);
    EXPECT_NE(file.m_iSFILEReadAheadControl, 9);
    EXPECT_EQ(file.m_iConcurrentDownloadBufferBytes, 9) << "not guarded by the open file";

    // The same two calls now take effect, which shows that the I/O mode was what blocked them and
    // not the values.
    file.m_iIOMode = 0;
    file.SetUseTempFile(true);
    file.SetNumOfReadAheadThreads(9);
    EXPECT_FALSE(file.m_bUseMemBuffer);
    EXPECT_EQ(file.m_iNumOfReadAheadThreads, 9);
}

}  // namespace
