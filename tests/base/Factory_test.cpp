/*
 * Checks how a type code, account string and password are turned into a backend class, and how
 * remote file objects are then kept, refused or destroyed. The selection tests call
 * ChooseRemoteFileBackend() directly and compare the returned choice, so they need no live object.
 * The later tests follow an object's life: InitRemoteFileInstance() either hands it back or
 * deletes it, and Destroy() clears what the process shares. Log lines captured by the fixture
 * serve as evidence wherever a refusal or shutdown has to be reported.
 */
#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "TestBackend.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "request/DZRFRequestStat.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using dzrf_test::LogCapture;
using dzrf_test::LogLine;
using dzrf_test::TestBackend;
using B = DZRFBackendClass;

// GoogleTest builds a new fixture for each test, so every test starts with its own capture. Tests
// that count lines after some setup, or once per loop pass, call m_log.clear() first.
class Factory : public ::testing::Test {
protected:
    LogCapture m_log;
};

// The class each type code selects with an ordinary account string.
B ExpectedClass(int code)
{
    // Static because the sweep below calls this function 706 times, and the table needs building
    // only once. The listed codes do not overlap, so the order of the rows has no influence on the
    // result.
    static const std::vector<std::pair<std::set<int>, B>> table = {
        {{2, 15, 18, 24, 25, 27, 29, 34, 40}, B::AMZS3},
        {{3, 35}, B::MSAzure},
        {{5, 14, 21, 22, 30}, B::RSCloudFiles},
        {{9, 10}, B::EMCAtmos},
        {{12}, B::HDSHCP},
        {{16}, B::CMCCoNest},
        {{17, 31}, B::WebHDFS},
        {{19, 20}, B::GoogleCloud},
        {{23}, B::AliCloud},
        {{26, 28}, B::OracleBMCS},
        {{32}, B::KingsoftKS3},
        {{33}, B::MSOneDrive},
        {{36}, B::MSDataLakeGen2},
        {{51, 52}, B::CaringoCAStor},
        {{53}, B::AMZGlacier},
        {{54}, B::DDNWOS},
        {{59}, B::HPStoreOnce},
        {{62}, B::IsilonOneFS},
        {{63}, B::LocalFile},
        {{500, 501, 502}, B::MSAzureStorage},
    };
    // The whole block 200 to 299, both ends included, maps to one class, so it is tested as a
    // range instead of being listed in the table.
    if (code >= 200 && code <= 299)
        return B::AMZS3;
    for (const auto& [codes, backend] : table)
        if (codes.count(code))
            return backend;
    // Codes in the gaps end here, for example 4, 199 or 300. So do 64 and 65: with an ordinary
    // account string the two emulation codes select nothing.
    return B::None;
}

TEST_F(Factory, EveryTypeCodeChoosesItsClass)
{
    // The sweep runs from below zero to well past 502, the highest listed code, so the gaps and
    // the edges of each range are checked along with the valid codes.
    for (int code = -5; code <= 700; ++code) {
        const DZRFFactoryChoice choice = ChooseRemoteFileBackend(code, "host.example//acct", "pw");
        EXPECT_EQ(choice.backend, ExpectedClass(code)) << code;
        // Code and account must come back unchanged with this account string, also when no backend
        // was chosen.
        EXPECT_EQ(choice.cloudType, code);
        EXPECT_EQ(choice.fullAccountName, "host.example//acct");
    }
}

TEST_F(Factory, AccountStringRules)
{
    // The last three fields are the expected result. The returned code and account can differ from
    // the input: code 3 with "*D:\\azure" gives LocalFileWithPropAzure, code 65 and the account
    // "D:\\azure".
    struct Case {
        int code;
        const char* account;
        const char* password;
        B backend;
        int cloudType;
        const char* passedAccount;
    } cases[] = {
        // Local paths select the local disk, whatever the code.
        {7, "/srv/backup", "pw", B::LocalFile, 63, "/srv/backup"},
        {2, "\\\\server\\share", "pw", B::LocalFile, 63, "\\\\server\\share"},
        {999, "C:\\backup", "pw", B::LocalFile, 63, "C:\\backup"},
        // An emulation's own code and path, as its clones are made, is the emulation again.
        {64, "/srv/backup", "pw", B::LocalFileWithPropS3, 64, "/srv/backup"},
        {65, "/srv/backup", "pw", B::LocalFileWithPropAzure, 65, "/srv/backup"},
        // The drive-letter form is recognised by position alone, star or not.
        {2, "xC:\\backup", "pw", B::LocalFileWithPropS3, 64, "C:\\backup"},
        // The test value needs both the account string and the secret.
        {7, "acctDEREVAVEx", "DEREVAVE", B::LocalFile, 63, "acctDEREVAVEx"},
        {2, "s//DEREVAVE", "other", B::AMZS3, 2, "s//DEREVAVE"},
        // Starred local paths select the property-keeping emulators, without the star.
        {2, "*/srv/s3", "pw", B::LocalFileWithPropS3, 64, "/srv/s3"},
        {40, "*\\\\server\\share", "pw", B::LocalFileWithPropS3, 64, "\\\\server\\share"},
        {3, "*D:\\azure", "pw", B::LocalFileWithPropAzure, 65, "D:\\azure"},
        {35, "*/srv/azure", "pw", B::LocalFileWithPropAzure, 65, "/srv/azure"},
        {250, "*/srv/s3", "pw", B::AMZS3, 250, "*/srv/s3"},
        {19, "*/srv/gcs", "pw", B::GoogleCloud, 19, "*/srv/gcs"},
        // Cloud Storage accounts without a server go to the service's own host, not to the disk.
        {19, "//project|-|svc@project.iam.gserviceaccount.com", "key", B::GoogleCloud, 19,
         "//project|-|svc@project.iam.gserviceaccount.com"},
        {20, "//GOOG1EKEY", "secret", B::GoogleCloud, 20, "//GOOG1EKEY"},
        {19, "/srv/gcs", "pw", B::LocalFile, 63, "/srv/gcs"},
        {2, "//AKID", "pw", B::LocalFile, 63, "//AKID"},
        {64, "*/srv/s3", "pw", B::None, 64, "*/srv/s3"},
        {65, "acct", "pw", B::None, 65, "acct"},
        // Azure host names.
        {3, "https://acct.dfs.core.windows.net//acct", "pw", B::MSDataLakeGen2, 36,
         "https://acct.dfs.core.windows.net//acct"},
        {35, "https://acct.dfs.core.windows.net//acct", "pw", B::MSAzure, 35,
         "https://acct.dfs.core.windows.net//acct"},
        {3, "https://management.azure.com//sub", "pw", B::MSAzureStorage, 500, "https://management.azure.com//sub"},
        {3, "https://management.azure.com,https://a.dfs.core.windows.net//x", "pw", B::MSDataLakeGen2, 36,
         "https://management.azure.com,https://a.dfs.core.windows.net//x"},
        {200, "s//a", "pw", B::AMZS3, 200, "s//a"},
        {299, "s//a", "pw", B::AMZS3, 299, "s//a"},
        {199, "s//a", "pw", B::None, 199, "s//a"},
        {300, "s//a", "pw", B::None, 300, "s//a"},
    };
    for (const Case& c : cases) {
        const DZRFFactoryChoice choice = ChooseRemoteFileBackend(c.code, c.account, c.password);
        EXPECT_EQ(choice.backend, c.backend) << c.code << " " << c.account;
        EXPECT_EQ(choice.cloudType, c.cloudType) << c.code << " " << c.account;
        EXPECT_EQ(choice.fullAccountName, c.passedAccount) << c.code << " " << c.account;
    }
}

TEST_F(Factory, TypesWithoutABackendInThisBuildAreRefused)
{
    // Neither code has a class, and "s//acct" matches none of the local path forms that would
    // override the code, so creation has to end in a null pointer and one log line.
    for (int code : {7, -1}) {
        m_log.clear();
        EXPECT_EQ(DZBaseRemoteFile::GetRemoteFileInstance(code, "s//acct", "pw", "root", 5, 0), nullptr) << code;
        const std::vector<LogLine> lines = m_log.lines();
        ASSERT_EQ(lines.size(), 1u) << code;
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_EQ(lines[0].jobId, -1);
        EXPECT_EQ(lines[0].text, "Unsupport remote file type!");
    }
}

TEST_F(Factory, InitOutcomeDecidesWhetherTheObjectIsKept)
{
    // A successful Init() returns the same pointer and leaves ownership with the caller, hence the
    // delete at the end of this part.
    auto* kept = new TestBackend;
    EXPECT_EQ(InitRemoteFileInstance(kept), kept);
    EXPECT_EQ(kept->m_iInitCalls, 1);
    EXPECT_TRUE(m_log.lines().empty());
    delete kept;

    for (auto behaviour : {TestBackend::InitBehaviour::Fail, TestBackend::InitBehaviour::Throw}) {
        m_log.clear();
        // The flag lives outside the object because the object is gone once
        // InitRemoteFileInstance() returns null. From then on only this local may be read, not the
        // object.
        bool destroyed = false;
        auto* object = new TestBackend;
        object->m_eInit = behaviour;
        object->m_pDestroyed = &destroyed;
        EXPECT_EQ(InitRemoteFileInstance(object), nullptr);
        EXPECT_TRUE(destroyed) << "the factory deletes what it cannot hand out";
        // Both failures give null and delete the object; they differ only in the log, where just
        // the exception leaves a line.
        if (behaviour == TestBackend::InitBehaviour::Fail) {
            EXPECT_TRUE(m_log.lines().empty()) << "a plain failure logs nothing here";
        } else {
            const std::vector<LogLine> lines = m_log.lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, 1);
            EXPECT_EQ(lines[0].jobId, -1);
            EXPECT_EQ(lines[0].text, "GetRemoteFileInstance(): Init() failed!");
        }
    }
}

TEST_F(Factory, ObjectIdStores)
{
    // 40 and 61 lie directly outside the range 41 to 60, while 41 and 60 are its inclusive ends.
    for (int code : {40, 41, 53, 60, 61}) {
        TestBackend file(code);
        EXPECT_EQ(file.IsObjectIDBase(), code >= 41 && code <= 60) << code;
    }
}

TEST_F(Factory, DestroyDrainsAndReportsWithNothingStarted)
{
    // The request summary is static, so an earlier test in the same process could already have
    // started it and spoiled the precondition asserted below.
    DZRF_REQUIRE_FRESH_PROCESS();
    // A process without an instance name never starts the statistics.
    { TestBackend file; }
    // Drops anything logged while the temporary object lived, so the count of two covers Destroy()
    // alone.
    m_log.clear();
    ASSERT_FALSE(DZRFRequestStat::m_gJobsRequestSummary.IsInit());
    DZBaseRemoteFile::Destroy();
    const std::vector<LogLine> lines = m_log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "DZBaseRemoteFile::Destroy() - waiting for all threads in thread pools to exit.");
    EXPECT_EQ(lines[1].text, "DZBaseRemoteFile::Destroy() - all threads in thread pools are done.");
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.level, 3);
        EXPECT_EQ(line.jobId, -1);
    }
    EXPECT_FALSE(DZRFRequestStat::m_gJobsRequestSummary.IsInit());
    // A second call finds nothing to do either.
    DZBaseRemoteFile::Destroy();
}

// A shared read object left in the map is deleted by Destroy, and the map is left empty.
TEST_F(Factory, DestroyReleasesSharedReadObjects)
{
    // Set through m_pDestroyed, this shows the deletion without touching the freed object.
    bool destroyed = false;
    auto* shared = new TestBackend;
    shared->m_pDestroyed = &destroyed;
    {
        // The entry is added under the lock that belongs to the map, and the inner block releases
        // it before Destroy() is called.
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_gCriticalSectionSharedFiles);
        // From here the map owns the raw pointer. The test must not delete it as well, or the
        // object would be freed twice.
        DZBaseRemoteFile::m_gSharedFilesMap["alpha/file"] = shared;
    }
    DZBaseRemoteFile::Destroy();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(DZBaseRemoteFile::m_gSharedFilesMap.empty());
}

}  // namespace
