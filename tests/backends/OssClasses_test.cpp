// OSS storage classes: the codes and names with the combined codes of container objects, the
// accepted names, the upload header lines, the restores of Archive and ColdArchive objects on the
// fake service, and the list filter of a restore over a folder of archived objects.

#include "backends/VendorS3TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dzrf_test;

namespace {

constexpr int64_t kNow = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

TEST(OssClasses, NamesOfTheCodes)
{
    TestOSS object(23, kOssAccount, kSecret, "b", 1, 0);
    std::vector<int> codes{5};
    ASSERT_TRUE(object.GetStorageClassList(codes));
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 8, 16}));
    const std::string container = "b/dir/SFILE_CONTAINER_0001";
    const std::string subObject = "b/dir/SFILE_CONTAINER_0001.FOLDER/00000001";
    const std::string ordinary = "b/dir/file.FOLDER/00000001";
    const struct {
        int code;
        std::string name;
        const char* className;
    } cases[] = {
        {1, "", "Standard"},          {2, "", "IA"},                {8, "", "Archive"},
        {16, "", "ColdArchive"},      {0, "", "Standard"},          {-1, "", "Standard"},
        {3, "", "Standard"},          {10, container, "Archive"},   {10, ordinary, "IA"},
        {10, "", "IA"},               {12, container, "Archive"},   {12, ordinary, "Standard"},
        {17, subObject, "ColdArchive"}, {17, ordinary, "Standard"}, {18, ordinary, "IA"},
        {24, subObject, "ColdArchive"}, {24, ordinary, "Archive"},  {16, container, "ColdArchive"},
    };
    for (const auto& c : cases) {
        std::string name;
        ASSERT_TRUE(object.GetStorageClassString(c.name, c.code, name));
        EXPECT_EQ(name, c.className) << c.code << " " << c.name;
    }
    const struct {
        const char* text;
        bool accepted;
        int code;
    } texts[] = {{"Standard", true, 1}, {"ia", true, 2}, {"ARCHIVE", true, 8}, {"COLDARCHIVE", true, 16},
                 {"coldArchive", true, 16}, {"Cold Archive", false, 99}, {"GLACIER", false, 99}, {"", false, 99}};
    for (const auto& c : texts) {
        int code = 99;
        EXPECT_EQ(object.CheckStorageClassString(c.text, code), c.accepted) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
    }
}

TEST(OssClasses, UploadHeaderLines)
{
    ScopedSetting<int32_t> encryption(DZBaseRemoteFile::m_giServerSideEncryption);
    const struct {
        const char* code;
        int encryption;
        int recallOption;
        const char* cloudClass;  // "": not in cloud-file mode
        bool standardTier;
        const char* expected;
    } cases[] = {
        {"", 0, 0, "", false, ""},
        {"2", 0, 0, "", false, "x-oss-storage-class: IA"},
        {"10", 0, 0, "", false, "x-oss-storage-class: IA"},
        {"10", 0, 4, "", false, "x-oss-storage-class: Archive"},
        {"3", 0, 0, "", false, "x-oss-storage-class: Standard"},
        {"2", 0, 0, "coldarchive", false, "x-oss-storage-class: coldarchive"},
        {"2", 0, 0, "GLACIER", false, "x-oss-storage-class: IA"},
        {"8", 0, 0, "", true, "x-oss-storage-class: Standard"},
        {"8", 1, 0, "", false, "x-oss-server-side-encryption: AES256\nx-oss-storage-class: Archive"},
        {"", 2, 0, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.cloudClass);
        DZBaseRemoteFile::m_giServerSideEncryption = c.encryption;
        TestOSS object(23, kOssAccount, kSecret, "b", 1, 0);
        object.SetRecallOption(c.recallOption);
        object.m_bStandardStorageTier = c.standardTier;
        if (*c.cloudClass != '\0') {
            object.SetCloudFileMode(true);
            object.SetProperty("storage-class", c.cloudClass);
        }
        EXPECT_EQ(object.GetMetaDataHeader(c.code), c.expected);
    }
}

class OssRestore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetRegionCache();
        m_oService.addBucket("data", "oss-cn-hangzhou");
        m_pObject = std::make_unique<TestOSS>(23, kOssAccount, kSecret, "data", 1, 0);
        ASSERT_TRUE(m_pObject->Init()) << m_pObject->GetLastErrorText();
        m_oService.https().clearRequests();
    }
    void TearDown() override { ResetRegionCache(); }

    struct Counts {
        long long started = 0;
        long long inProgress = 0;
        long long available = 0;
        bool operator==(const Counts&) const = default;
    };
    Counts Restore(const std::string& name, int days, int tier, bool expectOk = true)
    {
        Counts counts{9, 9, 9};
        EXPECT_EQ(m_pObject->RestoreRemoteFile(name, days, tier, counts.started, counts.inProgress, counts.available),
                  expectOk)
            << m_pObject->GetLastErrorText();
        return counts;
    }
    std::vector<RecordedRequest> Posts() const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : m_oService.https().requests())
            if (request.method == "POST")
                found.push_back(request);
        return found;
    }

    FakeClock m_oClock{kNow};
    ScopedConfigStore m_oConfig{""};
    FakeVendorS3 m_oService{FakeVendorS3::Dialect::AliCloud, {kOssEndpoint}, kAccessKey, kSecret};
    std::unique_ptr<TestOSS> m_pObject;
};

TEST_F(OssRestore, ArchiveAndColdArchiveRequests)
{
    m_oService.putObject("data", "old", FakeVendorS3::Object("x", "Archive"));
    m_oService.putObject("data", "cold", FakeVendorS3::Object("y", "ColdArchive"));
    EXPECT_EQ(Restore("old", 0, 1), (Counts{1, 0, 0}));
    ASSERT_EQ(Posts().size(), 1u);
    EXPECT_EQ(Posts()[0].query, "restore");
    EXPECT_EQ(Posts()[0].body, "<RestoreRequest><Days>7</Days></RestoreRequest>") << "no tier for Archive";
    EXPECT_EQ(Posts()[0].header("Content-Type"), "application/xml");

    m_oService.https().clearRequests();
    EXPECT_EQ(Restore("cold", 3, 2), (Counts{1, 0, 0}));
    ASSERT_EQ(Posts().size(), 1u);
    EXPECT_EQ(Posts()[0].body,
              "<RestoreRequest><Days>3</Days><JobParameters><Tier>Bulk</Tier></JobParameters></RestoreRequest>");
    EXPECT_EQ(m_oService.signatureFailures(), 0) << m_oService.lastStringToSign();

    // Both now restore: in progress, read from the restore state without a request.
    m_oService.https().clearRequests();
    EXPECT_EQ(Restore("cold", 3, 2), (Counts{0, 1, 0}));
    EXPECT_TRUE(Posts().empty());
}

TEST_F(OssRestore, DecisionsFromTheObjectsState)
{
    const struct {
        const char* storageClass;
        const char* restore;
        int days;
        Counts counts;
        bool requested;
    } cases[] = {
        {"Standard", "", 5, {0, 0, 1}, false},
        {"IA", "", 5, {0, 0, 1}, false},
        {"", "", 5, {0, 0, 1}, false},
        {"Archive", "ongoing-request=\"true\"", 5, {0, 1, 0}, false},
        // A readable copy that expires within (days - 1) days is restored again (the service
        // extends it and answers 200), one further away is not.
        {"Archive", "ongoing-request=\"false\", expiry-date=\"Wed, 15 Nov 2023 22:13:20 GMT\"", 5, {0, 0, 1}, true},
        {"Archive", "ongoing-request=\"false\", expiry-date=\"Fri, 01 Dec 2023 00:00:00 GMT\"", 5, {0, 0, 1}, false},
        {"Archive", "ongoing-request=\"false\", expiry-date=\"Fri, 01 Dec 2023 00:00:00 GMT\"", 30, {0, 0, 1}, true},
        // No quoted time after the key: readable, with an empty expiry text.
        {"ColdArchive", "ongoing-request=\"false\", expiry-date=", 5, {0, 0, 1}, false},
        // An unknown state asks again; the service answers an object with a restored copy with 200.
        {"Archive", "something else", 5, {0, 0, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.storageClass) + " / " + c.restore + " / " + std::to_string(c.days));
        m_oService.putObject("data", "o", FakeVendorS3::Object("x", c.storageClass, c.restore));
        m_oService.https().clearRequests();
        EXPECT_EQ(Restore("o", c.days, 0), c.counts);
        EXPECT_EQ(Posts().size(), c.requested ? 1u : 0u);
    }
}

TEST_F(OssRestore, RefusalsThatMeanRunningOrNotNeeded)
{
    m_oService.putObject("data", "o", FakeVendorS3::Object("x", "Archive"));
    const struct {
        int status;
        const char* code;
        Counts counts;
        bool ok;
    } cases[] = {
        {409, "RestoreAlreadyInProgress", {0, 1, 0}, true},
        {409, "SomethingNew", {0, 1, 0}, true},
        {400, "OperationNotSupported", {0, 0, 1}, true},
        {403, "InvalidObjectState", {0, 0, 1}, true},
        {403, "AccessDenied", {0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        m_oService.https().on("POST", "/o",
                              FakeResponse{c.status, {{"Content-Type", "application/xml"}},
                                           std::string("<Error><Code>") + c.code + "</Code><Message>m</Message></Error>"});
        EXPECT_EQ(Restore("o", 1, 0, c.ok), c.counts);
    }
}

TEST_F(OssRestore, ARestoreListKeepsTheArchivedObjectsAndRestoresThem)
{
    m_oService.putObject("data", "dir/a", FakeVendorS3::Object("1", "Archive"));
    m_oService.putObject("data", "dir/b", FakeVendorS3::Object("2", "ColdArchive"));
    m_oService.putObject("data", "dir/c", FakeVendorS3::Object("3", "Standard"));
    m_oService.putObject("data", "dir/d", FakeVendorS3::Object("4", "IA"));
    std::vector<std::string> names;
    ASSERT_TRUE(m_pObject->GetChangeStorageClassFiles("data/dir/", -1, 0, 0, names)) << m_pObject->GetLastErrorText();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].ends_with("dir/a")) << names[0];
    EXPECT_TRUE(names[1].ends_with("dir/b")) << names[1];
    Counts total{0, 0, 0};
    for (const std::string& name : names) {
        long long started = 0;
        long long inProgress = 0;
        long long available = 0;
        ASSERT_TRUE(m_pObject->ChangeStorgeClass(name, -1, 2, 0, started, inProgress, available))
            << m_pObject->GetLastErrorText();
        total.started += started;
    }
    EXPECT_EQ(total.started, 2);
    EXPECT_EQ(Posts().size(), 2u);

    // A class change to IA keeps the objects not yet in it.
    names.clear();
    ASSERT_TRUE(m_pObject->GetChangeStorageClassFiles("data/dir/", 2, 0, 0, names));
    EXPECT_EQ(names.size(), 3u);
}

}  // namespace
