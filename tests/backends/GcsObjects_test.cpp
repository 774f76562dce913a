// Cloud Storage end to end on the fake service, in HMAC mode (each request's signature checked)
// and in the OAuth modes (each assertion's signature checked): files in the sub-object layout and
// native objects written, read back, described and deleted, a class change, and the bucket's
// properties read and written back.

#include "GcsTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

constexpr int kRead = 1;
constexpr int kWrite = 2;
// Combined with kRead or kWrite by OR. With it a file is one object under its own name; without it
// the file is split into numbered sub-objects and a size record.
constexpr int kNative = 0x400;

// One way of signing in, for which every TEST_P below runs once. The type goes to the constructor
// and also decides which signing rule the fake applies.
struct Account {
    const char* name;
    const char* mode;  // "hmac", "json" or "p12"
    int type;
};

// Becomes the last part of each test's name, so the names in the list below must differ and hold
// only letters and digits, as googletest requires.
std::string AccountName(const ::testing::TestParamInfo<Account>& info)
{
    return info.param.name;
}

// Runs the same file operations for each account. Open() prepares the fake and the object
// together, and WriteAll() and ReadAll() then do a complete open, transfer and close, so the tests
// can compare what the fake has stored with what comes back.
class GcsObjects : public GcsTest, public ::testing::WithParamInterface<Account> {
protected:
    // An initialised object of the parameter's mode; the host's own class when plain (a subclass
    // would change the object's type while its destructor waits for its upload workers).
    template <typename Class = TestGcs>
    std::unique_ptr<Class> Open()
    {
        const Account& account = GetParam();
        // Type 20 signs its x-goog- lines, type 19 leaves them out of the signature.
        m_fake.setSignsGoogHeaders(account.type == 20);
        // Copied into a std::string so that == compares the text; on the const char* it would
        // compare addresses.
        const std::string mode = account.mode;
        // Name and secret are chosen by the same mode and must match: an HMAC secret, a PEM key or
        // the password of a P12 file.
        const std::string name = mode == "hmac" ? HmacAccount() : mode == "json" ? JsonKeyAccount() : P12Account();
        const std::string secret = mode == "hmac"   ? kHmacSecret
                                   : mode == "json" ? ServiceAccountKeys().pemKey
                                                    : ServiceAccountKeys().p12Password;
        auto object = std::make_unique<Class>(account.type, name, secret, kBucket, 7, 1);
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        // Work files of this process only: test processes run side by side.
        object->SetUserWriteFolder(m_work.path());
        return object;
    }
    bool OAuth() const { return std::string(GetParam().mode) != "hmac"; }
    // The host names a file by its bucket and its path in the bucket.
    static std::string Path(const std::string& name) { return std::string(kBucket) + "/" + name; }

    // A member of the fixture, so it outlives the objects a test body opens, which may still use
    // their work files while being destroyed.
    TempDir m_work;

    // Sizes the buffer from the open file and asks for all of it in one read, so the byte count
    // must equal the file size exactly. A wrong size therefore fails here, before the data is
    // compared.
    static std::string ReadAll(DZBaseRemoteFile& object, const std::string& name, int mode)
    {
        EXPECT_TRUE(object.OpenFile(name, mode, 0)) << object.GetLastErrorText();
        std::string data(static_cast<size_t>(object.GetFileSize()), '\0');
        long long read = 0;
        EXPECT_TRUE(object.ReadFile(data.data(), static_cast<long long>(data.size()), read)) << object.GetLastErrorText();
        EXPECT_EQ(read, static_cast<long long>(data.size()));
        EXPECT_TRUE(object.CloseFile());
        return data;
    }
    // A failed ASSERT leaves only this function and not the test that called it, so the checks
    // after it still run. The const_cast is needed because WriteFile() takes a non-const pointer.
    static void WriteAll(DZBaseRemoteFile& object, const std::string& name, int mode, long long subFileKB,
                         const std::string& data)
    {
        ASSERT_TRUE(object.OpenFile(name, mode, subFileKB)) << object.GetLastErrorText();
        ASSERT_TRUE(object.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
            << object.GetLastErrorText();
        // Closing is part of writing: the test of the abandoned file shows that no size record
        // exists until then.
        ASSERT_TRUE(object.CloseFile()) << object.GetLastErrorText();
    }
};

}  // namespace

TEST_P(GcsObjects, ASubObjectFileIsWrittenReadAndDescribed)
{
    auto object = Open();
    // 40977 bytes in sub-files of 16 KB make two full ones of 16384 bytes and a last one of 8209,
    // hence the sub-objects 0, 1 and 2 beside the size record.
    const std::string data = Pattern(40 * 1024 + 17, 1);
    WriteAll(*object, Path("dir/file.bin"), kWrite, 16, data);
    const std::vector<std::string> names = m_fake.objectNames(kBucket);
    EXPECT_EQ(names, (std::vector<std::string>{"dir/file.bin.FOLDER/0", "dir/file.bin.FOLDER/1",
                                               "dir/file.bin.FOLDER/2", "dir/file.bin.SIZE"}));
    // Every reader can learn the sub-file size from this metadata; it is given in bytes, 16 *
    // 1024, while OpenFile() takes KB.
    EXPECT_EQ(m_fake.object(kBucket, "dir/file.bin.FOLDER/0").metadata["dzsubfileinfo"], "16384");
    EXPECT_EQ(ReadAll(*object, Path("dir/file.bin"), kRead), data);
    // Asked by path after the file was closed, so the size comes from what is stored and must be
    // that of the whole file, not of one sub-object.
    EXPECT_EQ(object->GetFileSize(Path("dir/file.bin")), static_cast<long long>(data.size()));
}

TEST_P(GcsObjects, ANativeObjectIsWrittenReadDescribedAndDeleted)
{
    auto object = Open();
    const std::string data = Pattern(100 * 1024 + 3, 2);
    WriteAll(*object, Path("native/object.dat"), kWrite | kNative, 0, data);
    ASSERT_TRUE(m_fake.hasObject(kBucket, "native/object.dat"));
    EXPECT_EQ(m_fake.object(kBucket, "native/object.dat").data, data) << "one request with the whole object";
    EXPECT_EQ(ReadAll(*object, Path("native/object.dat"), kRead | kNative), data);

    DZRFInfo info;
    ASSERT_TRUE(object->GetNativeFileInfo(Path("native/object.dat"), info)) << object->GetLastErrorText();
    EXPECT_EQ(info.m_llSize, static_cast<long long>(data.size()));
    EXPECT_EQ(info.m_llModifiedTime, 1700000000);
    EXPECT_EQ(info.m_PropertyMap["storage-class"], "STANDARD");
    // The object was written once and its metadata not changed since, so the first metageneration
    // still stands.
    EXPECT_EQ(info.m_PropertyMap["metageneration"], "1");

    ASSERT_TRUE(object->DeleteCloudFile(Path("native/object.dat"))) << object->GetLastErrorText();
    EXPECT_FALSE(m_fake.hasObject(kBucket, "native/object.dat"));
    // Deleting is repeatable, but asking for the information of the missing object must fail, with
    // a code that IsItemNotFound() recognises.
    EXPECT_TRUE(object->DeleteCloudFile(Path("native/object.dat"))) << "what is gone counts as deleted";
    EXPECT_FALSE(object->GetNativeFileInfo(Path("native/object.dat"), info));
    EXPECT_TRUE(object->IsItemNotFound(object->GetLastErrorCode()));
}

TEST_P(GcsObjects, AnObjectDeletedWhileWritingCompletesNothing)
{
    auto object = Open<DZRFGoogleCloud>();
    const std::string data = Pattern(40 * 1024, 3);
    // 40 KB in sub-files of 16 KB leaves a third one only half filled when the object goes away.
    ASSERT_TRUE(object->OpenFile(Path("abandoned"), kWrite, 16));
    ASSERT_TRUE(object->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
    // Destroyed without CloseFile(). The test asks nothing about sub-objects already uploaded,
    // only that no size record was written.
    object.reset();
    EXPECT_FALSE(m_fake.hasObject(kBucket, "abandoned.SIZE")) << "without its size record the file does not exist";
}

TEST_P(GcsObjects, TheStorageClassChangesInTheOAuthModesOnly)
{
    auto object = Open();
    WriteAll(*object, Path("cold.dat"), kWrite | kNative, 0, "some data");
    long long changed = 0;
    long long restoring = 0;
    long long alreadySet = 0;
    // Class 3 is COLDLINE. In HMAC mode the call fails with code 789 and the object keeps the
    // class it was written with.
    const bool result = object->ChangeStorgeClass(Path("cold.dat"), 3, 0, 0, changed, restoring, alreadySet);
    EXPECT_EQ(result, OAuth()) << object->GetLastErrorText();
    EXPECT_EQ(m_fake.object(kBucket, "cold.dat").storageClass, OAuth() ? "COLDLINE" : "STANDARD");
    if (!OAuth()) {
        EXPECT_EQ(object->GetLastErrorCode(), 789u);
    }
}

TEST_P(GcsObjects, BucketPropertiesAreReadAndWrittenBack)
{
    m_fake.setBucketProperty(kBucket, "cors", "<CorsConfig><Cors><Origins><Origin>*</Origin></Origins></Cors></CorsConfig>");
    m_fake.setBucketProperty(kBucket, "versioning", "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>");
    auto object = Open();
    DZRFInfo info;
    ASSERT_TRUE(object->GetRootFolderInfo(kBucket, info)) << object->GetLastErrorText();
    // The property map holds the XML exactly as the bucket served it, which is what allows it to
    // be written to another bucket unchanged.
    EXPECT_EQ(info.m_PropertyMap["cors"], m_fake.bucketProperty(kBucket, "cors"));
    EXPECT_EQ(info.m_PropertyMap["versioning"], m_fake.bucketProperty(kBucket, "versioning"));

    m_fake.addBucket("copy");
    // Carries the record read from the first bucket over to a second one. Both OAuth modes use the
    // P12 account here. The type must be the one Open() used, because the fake is still set to
    // that type's signing rule.
    auto copy = Make(GetParam().mode == std::string("hmac") ? HmacAccount() : P12Account(),
                     GetParam().mode == std::string("hmac") ? kHmacSecret : ServiceAccountKeys().p12Password, "copy",
                     GetParam().type);
    ASSERT_TRUE(copy->Init());
    // The empty name stands for the bucket itself.
    ASSERT_TRUE(copy->SetRemoteFileExtraInfo("", info)) << copy->GetLastErrorText();
    EXPECT_EQ(m_fake.bucketProperty("copy", "cors"), m_fake.bucketProperty(kBucket, "cors"));
    EXPECT_EQ(m_fake.bucketProperty("copy", "versioning"), m_fake.bucketProperty(kBucket, "versioning"));
}

// HMAC is run with both types, as they differ in whether the x-goog- lines are signed.
INSTANTIATE_TEST_SUITE_P(Modes, GcsObjects,
                         ::testing::Values(Account{"Hmac", "hmac", 19}, Account{"HmacType20", "hmac", 20},
                                           Account{"JsonKey", "json", 19}, Account{"P12", "p12", 20}),
                         AccountName);
