// The Oracle object itself: the account text taken apart from the right, the key file found under
// the base folder, the base flags of the backend, the names of its resources, the class's one
// engine shared by reference count, and the factory, which keeps an object whose lookups failed.

#include "OracleTestSupport.h"

#include <unistd.h>

#include <filesystem>

using namespace dzrf_test;

namespace {

// Checks what an object settles from its constructor arguments, then what objects share and what
// is left when the service fails. The account tests build objects without calling Init, because
// the constructor already takes the account text apart and looks for the key file. The engine
// belongs to the class: a count of live objects keeps it, and it goes with the last of them. The
// closing tests cover the default server and a factory that returns an object even though its
// lookup failed.
TEST(OracleAccount, FieldsAreTakenFromTheRight)
{
    ScopedConfigStore config{""};
    const std::string server = std::string(FakeOracle::kObjectStorageHost) + "//";
    // From the right come key file, fingerprint, user and tenancy, and what is left is the
    // compartment: "a|-|b|-|T|-|U|-|F|-|/k.pem" leaves "a|-|b". With fewer fields the ones on the
    // left stay empty, so "X|-|F|-|/k.pem" has no user and no tenancy.
    const struct Case {
        const char* name;
        std::string account;  // after the server and "//"
        // With four fields or more the account name keeps the server and the whole text; with
        // fewer it is the rest without the server, such as "X". The passphrase is kept just where
        // a key file was found, so an empty last field drops it too.
        std::string tenancy, user, fingerprint, keyFile, compartment, compartmentId, accountName, passphrase;
    } cases[] = {
        {"five fields with a compartment id", "ocid1.compartment.oc1..c1|-|T|-|U|-|F|-|/k.pem", "T", "U", "F", "/k.pem",
         "ocid1.compartment.oc1..c1", "ocid1.compartment.oc1..c1", server + "ocid1.compartment.oc1..c1|-|T|-|U|-|F|-|/k.pem",
         "pw"},
        {"an id in capitals is a name", "OCID1.COMPARTMENT.OC1..C1|-|T|-|U|-|F|-|/k.pem", "T", "U", "F", "/k.pem",
         "OCID1.COMPARTMENT.OC1..C1", "", server + "OCID1.COMPARTMENT.OC1..C1|-|T|-|U|-|F|-|/k.pem", "pw"},
        {"six fields keep separators in the compartment", "a|-|b|-|T|-|U|-|F|-|/k.pem", "T", "U", "F", "/k.pem",
         "a|-|b", "", server + "a|-|b|-|T|-|U|-|F|-|/k.pem", "pw"},
        {"four fields", "T|-|U|-|F|-|/k.pem", "T", "U", "F", "/k.pem", "", "", server + "T|-|U|-|F|-|/k.pem", "pw"},
        {"three fields", "X|-|F|-|/k.pem", "", "", "F", "/k.pem", "", "", "X", "pw"},
        {"two fields", "X|-|/k.pem", "", "", "", "/k.pem", "", "", "X", "pw"},
        {"one field", "X", "", "", "", "", "", "", "X", ""},
        {"an empty last field", "T|-|U|-|F|-|", "", "", "", "", "", "", "T|-|U|-|F|-|", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestOracle object(26, server + c.account, "pw", "bkt", 1, 1);
        EXPECT_EQ(object.GetTenancyId(), c.tenancy);
        EXPECT_EQ(object.m_sUserId, c.user);
        EXPECT_EQ(object.m_sFingerprint, c.fingerprint);
        EXPECT_EQ(object.GetCertificateFilename(), c.keyFile);
        EXPECT_EQ(object.GetCompartment(), c.compartment);
        // Filled when the compartment has the form of an id in small letters; otherwise the text
        // counts as a name and the id stays empty.
        EXPECT_EQ(object.m_sCompartmentId, c.compartmentId);
        EXPECT_EQ(object.m_sAccountName, c.accountName);
        EXPECT_EQ(object.GetCertificatePassword(), c.passphrase);
        // The two slashes stay even when the parts are empty, so an account of one field gives
        // "//".
        EXPECT_EQ(object.GetKeyId(), c.tenancy + "/" + c.user + "/" + c.fingerprint);
    }
}

TEST(OracleAccount, KeyFileIsSearchedUnderTheBaseFolder)
{
    // A process without an instance name takes its working folder as the base folder.
    ScopedConfigStore config{""};
    TempDir base;
    char saved[1024] = {};
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(base.path().c_str()), 0);
    // With the timestamp at 0 the settings count as stale, so the base folder is taken from the
    // new working folder.
    ScopedSetting<int64_t> reread(DZBaseRemoteFile::m_gtRegKeyTimestamp, 0);
    std::filesystem::create_directories(base.file("certificates/external"));
    for (const char* file : {"certificates/external/both.pem", "certificates/both.pem", "certificates/mid.pem",
                             "top.pem"})
        WriteWholeFile(base.file(file), "key");
    // both.pem lies in two folders, and the one under external wins. The next two names are found
    // in certificates and in the base folder itself. An absolute path is used as it stands, even
    // though no such file exists.
    const struct {
        const char* named;
        std::string found;
    } cases[] = {
        {"both.pem", base.file("certificates/external/both.pem")},
        {"mid.pem", base.file("certificates/mid.pem")},
        {"top.pem", base.file("top.pem")},
        {"/nowhere/absolute.pem", "/nowhere/absolute.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        TestOracle object(26, std::string(FakeOracle::kObjectStorageHost) + "//T|-|U|-|F|-|" + c.named, "pw", "bkt",
                          1, 1);
        EXPECT_EQ(object.GetCertificateFilename(), c.found);
    }
    // The working folder belongs to the whole process, so it is put back before the temporary
    // folder is removed.
    ASSERT_EQ(chdir(saved), 0);
}

class OracleSetup : public OracleFixture {};

TEST_F(OracleSetup, BaseFlagsAndResourceNames)
{
    auto object = Object();
    EXPECT_TRUE(object->IsNative());
    EXPECT_EQ(object->UriStyle(), 1);
    EXPECT_EQ(object->GetMetaPrefix(), "opc-meta-");
    EXPECT_FALSE(object->SupportsBatchDelete());
    EXPECT_TRUE(object->IsSupportFlatModeFileList());
    EXPECT_FALSE(object->IsSupportRemoteCopy());
    EXPECT_EQ(object->GetResourceName(""), "");
    // The name goes in unescaped, with its blank and slashes. An empty name stays empty and does
    // not become "o/".
    EXPECT_EQ(object->GetResourceName("a/b c/d"), "o/a/b c/d");
    EXPECT_EQ(object->NormalizeRootFolder("MixedCase_Bucket"), "MixedCase_Bucket");
}

TEST_F(OracleSetup, ObjectsShareOneEngine)
{
    // Holds if no object of an earlier test is still alive, since the count is kept for the class.
    EXPECT_FALSE(DZRFOracleBMCS::HasSharedEngine());
    auto first = Object();
    auto second = Object();
    EXPECT_EQ(DZRFOracleBMCS::GetInitializeCount(), 2);
    EXPECT_EQ(first->Engine(), second->Engine());
    // The count falls from 2 to 1, so the engine has to stay for the second object.
    first.reset();
    EXPECT_TRUE(DZRFOracleBMCS::HasSharedEngine());
    EXPECT_NE(second->Engine(), nullptr);
    second.reset();
    EXPECT_FALSE(DZRFOracleBMCS::HasSharedEngine());
    EXPECT_EQ(DZRFOracleBMCS::GetInitializeCount(), 0);
    // After the count has reached 0 a new object must bring up an engine again, not find the
    // released one.
    auto third = Object();
    EXPECT_TRUE(DZRFOracleBMCS::HasSharedEngine());
    EXPECT_NE(third->Engine(), nullptr);
}

TEST_F(OracleSetup, AnAccountWithoutServerUsesTheDefaultEndpoint)
{
    auto object = std::make_unique<TestOracle>(
        26, std::string("//") + FakeOracle::kTenancyId + "|-|" + FakeOracle::kUserId + "|-|" + FakeOracle::kFingerprint +
                "|-|" + OracleTestKey().privateKeyFile,
        FakeOracle::Secret(), "bkt", 1, 1);
    ASSERT_TRUE(object->Init());
    EXPECT_EQ(object->GetCurrentServer(), FakeOracle::kObjectStorageHost);
    // The namespace comes from a request, so this shows that the default server is really used and
    // not just stored.
    EXPECT_EQ(object->GetNamespace(), "fakens");
}

TEST_F(OracleSetup, TheFactoryKeepsAnObjectWhoseLookupFailed)
{
    // Each request gets a 500, so the namespace lookup cannot succeed.
    m_oFake.setOverride([](const RecordedRequest&) { return std::optional<FakeResponse>(OracleError(500, "InternalServerError")); });
    // Both type numbers must lead to the same class, which the cast below checks.
    for (int type : {26, 28}) {
        SCOPED_TRACE(type);
        std::unique_ptr<DZBaseRemoteFile> object(DZBaseRemoteFile::GetRemoteFileInstance(
            type, FakeOracle::Account(), FakeOracle::Secret(), "bkt", 1, 1));
        ASSERT_TRUE(object);
        auto* oracle = dynamic_cast<DZRFOracleBMCS*>(object.get());
        ASSERT_NE(oracle, nullptr);
        EXPECT_EQ(oracle->GetNamespace(), "");
        // The lookup's error stays in the returned object, where the caller can read it.
        EXPECT_EQ(object->GetLastErrorCode(), 44055u);
    }
}

}  // namespace
