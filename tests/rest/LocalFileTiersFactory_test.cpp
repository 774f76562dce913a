// The archive road of the local store's tier emulations through the factory: an S3 or Azure
// account whose server entry is a starred local path gets the emulating class; a file written
// with an archive class or tier is recalled on open, refused until the emulated delay has passed,
// and then read back; all on the fake clock.

#include "DZRemoteFile/DZRFLocalFileWithPropAzure.h"
#include "DZRemoteFile/DZRFLocalFileWithPropS3.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

using namespace dzrf_test;

namespace {

struct Emulation {
    const char* name;
    int adminType;  // of the object that makes the root folder
    int fileType;   // of the object that writes and reads
    const char* archiveClass;  // the server entry's class code for what is written
    bool (*isEmulation)(DZBaseRemoteFile*);
    int64_t stillRefusedAfter;  // seconds after the recall at which the open is still refused
    const char* propertyKey;    // and its value once the recall completed
    const char* readableClass;
};

void PrintTo(const Emulation& emulation, std::ostream* os)
{
    *os << emulation.name;
}

class TiersFactory : public ::testing::TestWithParam<Emulation> {};

}  // namespace

TEST_P(TiersFactory, ArchiveRoadThroughTheFactory)
{
    const Emulation& emulation = GetParam();
    ScopedConfigStore config{""};
    FakeClock clock{1700000000};
    TempDir store;
    TempDir work;
    const std::string account = "*" + store.path() + "@" + emulation.archiveClass + "//acct";
    std::unique_ptr<DZBaseRemoteFile> admin(
        DZBaseRemoteFile::GetRemoteFileInstance(emulation.adminType, account, "pw", "", 1, 1));
    ASSERT_TRUE(admin);
    EXPECT_TRUE(emulation.isEmulation(admin.get()));
    ASSERT_TRUE(admin->CreateRootFolder("R")) << admin->GetLastErrorText();

    std::unique_ptr<DZBaseRemoteFile> file(
        DZBaseRemoteFile::GetRemoteFileInstance(emulation.fileType, account, "pw", "R", 1, 1));
    ASSERT_TRUE(file);
    EXPECT_TRUE(emulation.isEmulation(file.get()));
    file->SetUserWriteFolder(work.path());
    const std::string data(3000, 'z');
    ASSERT_TRUE(file->OpenFile("R/f.bin", 2, 1)) << file->GetLastErrorText();
    ASSERT_TRUE(file->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
    ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorText();

    // Recalled on open, refused until the delay has passed, then read back.
    file->SetRecallOption(2);
    EXPECT_FALSE(file->OpenFile("R/f.bin", 1, 1));
    EXPECT_EQ(file->GetLastErrorCode(), 44318u) << file->GetLastErrorText();
    clock.advanceSeconds(emulation.stillRefusedAfter);
    EXPECT_FALSE(file->OpenFile("R/f.bin", 1, 1));
    EXPECT_EQ(file->GetLastErrorCode(), 44318u) << file->GetLastErrorText();
    clock.advanceSeconds(1);
    ASSERT_TRUE(file->OpenFile("R/f.bin", 1, 1)) << file->GetLastErrorText();
    std::string back(data.size(), '\0');
    long long got = 0;
    ASSERT_TRUE(file->ReadFile(back.data(), static_cast<long long>(back.size()), got)) << file->GetLastErrorText();
    EXPECT_EQ(got, static_cast<long long>(data.size()));
    EXPECT_TRUE(back == data);
    ASSERT_TRUE(file->CloseFile());
    DZRFInfo info;
    ASSERT_TRUE(file->GetRemoteFileInfo("f.bin.SIZE", info)) << file->GetLastErrorText();
    EXPECT_NE(info.m_PropertyMap[emulation.propertyKey].find(emulation.readableClass), std::string::npos)
        << info.m_PropertyMap[emulation.propertyKey];
}

INSTANTIATE_TEST_SUITE_P(
    Local, TiersFactory,
    ::testing::Values(
        // Class 8 is GLACIER; the recall asks for a Standard retrieval, complete after 450 s.
        Emulation{"S3", 2, 40, "8", [](DZBaseRemoteFile* object) {
                      return dynamic_cast<DZRFLocalFileWithPropS3*>(object) != nullptr;
                  }, 450, "restore", "ongoing-request=\"false\""},
        // Tier 3 is Archive; the recall rehydrates to Hot, complete after 450 s.
        Emulation{"Azure", 3, 35, "3", [](DZBaseRemoteFile* object) {
                      return dynamic_cast<DZRFLocalFileWithPropAzure*>(object) != nullptr;
                  }, 450, "access-tier", "Hot"}),
    [](const ::testing::TestParamInfo<Emulation>& info) { return std::string(info.param.name); });
