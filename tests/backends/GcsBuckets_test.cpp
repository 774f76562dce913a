// Cloud Storage buckets on the fake service: creation in the class and location of the server
// entry's "@" text or of a record's properties, refusals that send no PUT, and the bucket's
// default class and location read back.

#include "GcsTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

// Keeps the order of sending, so a test can tell the creating PUT from the ones that follow it.
std::vector<RecordedRequest> Puts(const std::vector<RecordedRequest>& requests)
{
    std::vector<RecordedRequest> puts;
    for (const RecordedRequest& request : requests)
        if (request.method == "PUT")
            puts.push_back(request);
    return puts;
}

// Tests compare the whole body with this text, so the element order, location before class, and
// the lack of white space both count.
std::string Configuration(const std::string& location, const std::string& storageClass)
{
    return "<CreateBucketConfiguration><LocationConstraint>" + location + "</LocationConstraint><StorageClass>" +
           storageClass + "</StorageClass></CreateBucketConfiguration>";
}

}  // namespace

TEST_F(GcsTest, ANewBucketTakesClassAndLocationFromTheServerEntry)
{
    // The digit is a class code and the text after it the location: "@2EUROPE-WEST1" gives code 2,
    // NEARLINE, in EUROPE-WEST1. In "@1#3EU" the digit after the "#" decides, 3 for COLDLINE. With
    // no location, as in "@2", "us" is used.
    struct Case {
        const char* servers;  // the server entry, with its "@" text
        const char* location;
        const char* storageClass;
    } cases[] = {
        {"", "us", "MULTI_REGIONAL"},  // the setting's class (5 by default)
        {"storage.googleapis.com@2EUROPE-WEST1", "EUROPE-WEST1", "NEARLINE"},
        {"storage.googleapis.com@1#3EU", "EU", "COLDLINE"},
        {"storage.googleapis.com@2", "us", "NEARLINE"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.servers);
        // The fake is shared by all cases, so its record is emptied to let the count of one PUT
        // below hold for each case.
        m_fake.clearRequests();
        auto object = Make(HmacAccount(c.servers), kHmacSecret, "");
        ASSERT_TRUE(object->Init()) << object->GetLastErrorText();
        const std::string name = "made-" + std::to_string(i);
        // The name is given with a capital and must come out in lower case, both as the root
        // folder and in the request path: "Made-0" becomes "made-0".
        ASSERT_TRUE(object->CreateRootFolder("Made-" + std::to_string(i))) << object->GetLastErrorText();
        EXPECT_EQ(object->GetRootFolder(), name);
        const std::vector<RecordedRequest> puts = Puts(m_fake.storageRequests());
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(puts[0].path, "/" + name);
        EXPECT_EQ(puts[0].body, Configuration(c.location, c.storageClass));
        EXPECT_EQ(m_fake.bucketInfo(name).storageClass, c.storageClass);
    }
}

TEST_F(GcsTest, ABucketIsNotCreatedWhenItExistsOrItsClassIsUnknown)
{
    auto existing = MakeMode("hmac", "");
    // The bucket exists as "backups", so the clash is found only after the name is lowered.
    EXPECT_FALSE(existing->CreateRootFolder("Backups"));
    EXPECT_EQ(existing->GetLastErrorCode(), 975u);
    EXPECT_EQ(existing->GetLastErrorText(), "CreateRootFolder() failed, RootFolder already exists");

    // Class codes run from 0 to 6. Init still succeeds with 9; the code is refused only when a
    // bucket is to be created.
    auto unknown = Make(HmacAccount("storage.googleapis.com@9"), kHmacSecret, "");
    ASSERT_TRUE(unknown->Init());
    EXPECT_FALSE(unknown->CreateRootFolder("fresh"));
    EXPECT_EQ(unknown->GetLastErrorCode(), 103u);
    EXPECT_EQ(unknown->GetLastErrorText(), "CreateRootFolder() failed, unknown storage class type 9");
    // Nothing was cleared since the start of the test, so this covers both refusals.
    EXPECT_TRUE(Puts(m_fake.storageRequests()).empty());
    EXPECT_FALSE(m_fake.hasBucket("fresh"));
}

TEST_F(GcsTest, ARecordGivesClassLocationRetentionAndTheOtherProperties)
{
    auto object = MakeMode("p12", "");
    DZRFInfo info;
    // Class and location come as XML documents, and the value is taken from inside the element, as
    // the body checked below shows.
    info.m_PropertyMap["storageClass"] = "<?xml version='1.0'?><StorageClass>COLDLINE</StorageClass>";
    info.m_PropertyMap["location"] = "<?xml version='1.0'?><LocationConstraint>ASIA</LocationConstraint>";
    info.m_PropertyMap["retentionperiod"] = "86400";
    info.m_PropertyMap["cors"] = "<CorsConfig><Cors><Origins><Origin>*</Origin></Origins></Cors></CorsConfig>";
    ASSERT_TRUE(object->CreateRootFolder("Vault", info)) << object->GetLastErrorText();

    const std::vector<RecordedRequest> puts = Puts(m_fake.storageRequests());
    // One PUT creates the bucket and one sets cors. Retention needs none of its own, since it
    // travels as a header of the creating request.
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].path, "/vault");
    EXPECT_EQ(puts[0].body, Configuration("ASIA", "COLDLINE"));
    EXPECT_EQ(puts[0].header("x-goog-bucket-retention-period"), "86400");
    // Class and location went in the body: only the rest is applied afterwards.
    EXPECT_EQ(puts[1].query, "cors");
    // The cors text must arrive unchanged, byte for byte.
    EXPECT_EQ(m_fake.bucketProperty("vault", "cors"), info.m_PropertyMap["cors"]);
    EXPECT_NE(m_fake.retentionPolicy("vault").find("86400"), std::string::npos);
    EXPECT_EQ(object->GetRootFolder(), "vault");

    // A class property without its element leaves the computed one.
    DZRFInfo plain;
    plain.m_PropertyMap["storageClass"] = "COLDLINE";
    m_fake.clearRequests();
    ASSERT_TRUE(object->CreateRootFolder("vault2", plain)) << object->GetLastErrorText();
    const std::vector<RecordedRequest> second = Puts(m_fake.storageRequests());
    // A single PUT also shows that the unusable class text is not sent as a property afterwards.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].body, Configuration("us", "MULTI_REGIONAL"));
}

TEST_F(GcsTest, TheBucketsClassAndLocationAreReadBack)
{
    auto object = MakeMode("hmac");
    std::string storageClass;
    std::string location;
    ASSERT_TRUE(object->GetStorageClass(storageClass)) << object->GetLastErrorText();
    ASSERT_TRUE(object->GetStorageLocation(location)) << object->GetLastErrorText();
    EXPECT_EQ(storageClass, "STANDARD");
    EXPECT_EQ(location, "US");
    const std::vector<RecordedRequest> requests = m_fake.storageRequests();
    ASSERT_EQ(requests.size(), 2u);
    // Each read is its own GET with a bare query name, in the order of the calls above.
    EXPECT_EQ(requests[0].path + "?" + requests[0].query, "/backups?storageClass");
    EXPECT_EQ(requests[1].path + "?" + requests[1].query, "/backups?location");

    // A 200 reply whose class element is empty: success of the request is not enough, and the read
    // must fail with its own error.
    m_fake.https().on("GET", "/backups",
                      FakeResponse{200, {{"Content-Type", "application/xml"}},
                                   "<?xml version='1.0' encoding='UTF-8'?><StorageClass></StorageClass>"});
    EXPECT_FALSE(object->GetStorageClass(storageClass));
    EXPECT_EQ(object->GetLastErrorCode(), 44067u);
    EXPECT_EQ(object->GetLastErrorText(), "GetStorageClass() failed to get the storage class!");
    // An empty class asks for nothing in particular, so this check passes even straight after the
    // failed read.
    EXPECT_TRUE(object->CheckRootFolderClass(""));
}
