// HP StoreOnce: the object stores as root folders through the client library, found at run time.
// The library is not here: a stub with its call form stands in, built twice by the tests (with
// the listing call, and without it) and found through LD_LIBRARY_PATH, which CTest sets on the
// runs that name the stub in DZRF_STOREONCE_STUB; a run without it has no library at all.

#include "DZRemoteFile/DZRFHPStoreOnce.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace dzrf_test;

namespace {

// The stub this run has: "listing", "nosymbol", or none.
std::string Stub()
{
    const char* stub = getenv("DZRF_STOREONCE_STUB");
    return stub != nullptr ? stub : "";
}

std::unique_ptr<DZBaseRemoteFile> MakeStoreOnce()
{
    std::unique_ptr<DZBaseRemoteFile> object(
        DZBaseRemoteFile::GetRemoteFileInstance(59, "storeonce.example//admin@host", "so-secret", "", 1, 0));
    EXPECT_TRUE(object);
    EXPECT_NE(dynamic_cast<DZRFHPStoreOnce*>(object.get()), nullptr);
    return object;
}

class StoreOnceTest : public ::testing::Test {
protected:
    ScopedConfigStore m_config{""};
};

TEST_F(StoreOnceTest, WithoutTheLibraryNothingIsListed)
{
    if (!Stub().empty())
        GTEST_SKIP() << "this run has the stub library";
    auto store = MakeStoreOnce();
    int status = -1;
    EXPECT_FALSE(store->GetRootFolderStatus("store1", status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(store->GetLastErrorCode(), 789u);
    EXPECT_EQ(store->GetLastErrorText(), "Failed to load the DataServerAPI library!");
    std::vector<std::string> names;
    EXPECT_FALSE(store->GetRootFolderList(names));
    EXPECT_EQ(store->GetLastErrorCode(), 789u);
}

TEST_F(StoreOnceTest, OnlyRootFoldersAreListedAndNothingIsSent)
{
    auto store = MakeStoreOnce();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders{"left"};
    EXPECT_FALSE(store->GetFileList("store1/dir", files, folders, false, 0));
    EXPECT_FALSE(store->GetFileList("", files, folders, false, 0)) << "the empty folder outside a root-folder listing";
    EXPECT_EQ(store->GetLastErrorText(), "DZRFHPStoreOnce::GetRemoteFileList - not supported for folder list.");
    bool truncated = false;
    std::string marker;
    EXPECT_FALSE(store->GetCloudFileList("", false, files, folders, false, 0, truncated, marker));
    EXPECT_EQ(store->GetLastErrorCode(), 789u);
    EXPECT_TRUE(files.empty());

    EXPECT_FALSE(store->CheckServerStatus());
    EXPECT_EQ(store->GetLastErrorCode(), 44110u);
    EXPECT_EQ(store->GetLastErrorText(), "communication module is not initialized.");
}

TEST_F(StoreOnceTest, TheLibraryListsTheObjectStores)
{
    if (Stub() != "listing")
        GTEST_SKIP() << "needs the stub library with its listing call";
    ScopedEnvironment names("DZRF_STOREONCE_STUB_NAMES", "store1,store2");
    const struct {
        const char* result;
        bool listed;
    } results[] = {{"0", true}, {"-1", true}, {"5", false}};
    for (const auto& r : results) {
        SCOPED_TRACE(r.result);
        ScopedEnvironment result("DZRF_STOREONCE_STUB_RESULT", r.result);
        auto store = MakeStoreOnce();
        std::vector<std::string> stores{"stale"};
        EXPECT_EQ(store->GetRootFolderList(stores), r.listed);
        if (r.listed) {
            EXPECT_EQ(stores, (std::vector<std::string>{"store1", "store2"}));
        } else {
            EXPECT_EQ(store->GetLastErrorCode(), 5u);
            EXPECT_EQ(store->GetLastErrorText(), "Failed to get the list of policies");
        }
    }

    // The name must match exactly, case included.
    ScopedEnvironment result("DZRF_STOREONCE_STUB_RESULT", "0");
    auto store = MakeStoreOnce();
    int status = 0;
    EXPECT_TRUE(store->GetRootFolderStatus("store1", status));
    EXPECT_EQ(status, 1);
    ScopedEnvironment other("DZRF_STOREONCE_STUB_NAMES", "Store1");
    EXPECT_TRUE(store->GetRootFolderStatus("store1", status));
    EXPECT_EQ(status, 2);

    // What the library is handed: the whole account string, the secret and two nulls.
    ScopedEnvironment echo("DZRF_STOREONCE_STUB_ECHO", "1");
    std::vector<std::string> arguments;
    ASSERT_TRUE(store->GetRootFolderList(arguments));
    EXPECT_EQ(arguments, (std::vector<std::string>{"storeonce.example//admin@host", "so-secret", "null", "null"}));
}

TEST_F(StoreOnceTest, ALibraryWithoutTheListingCallIsReportedWithTheLoadersReason)
{
    if (Stub() != "nosymbol")
        GTEST_SKIP() << "needs the stub library without its listing call";
    auto store = MakeStoreOnce();
    int status = -1;
    EXPECT_FALSE(store->GetRootFolderStatus("store1", status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(store->GetLastErrorCode(), 101u);
    const std::string text = store->GetLastErrorText();
    EXPECT_TRUE(text.starts_with("Failed to load function, error: ")) << text;
    EXPECT_NE(text.find("ListObjectStores"), std::string::npos) << text;
}

}  // namespace
