#include "platform/DZPlatformInfo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using dzrf_test::ScopedConfigStore;
using dzrf_test::TempDir;

namespace {

TEST(DZPlatformInfo, NumbersStringsAndMissingKeys)
{
    ScopedConfigStore config;
    config.store().set("Loadwarden", "nCloudMaxRetry", "7");
    config.store().set("Loadwarden", "nHex", "0x10");
    config.store().set("Loadwarden", "nWide", "4294967298");  // 2^32 + 2
    config.store().set("Loadwarden", "nBad", "seven");
    config.store().set("Loadwarden", "sCloudDefaultRegion", "us-east-1");

    unsigned int value = 99;
    EXPECT_NE(DZPlatformInfo::getNumber("Loadwarden", "nCloudMaxRetry", &value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_NE(DZPlatformInfo::getNumber("Loadwarden", "nHex", &value), 0);
    EXPECT_EQ(value, 16u);
    EXPECT_NE(DZPlatformInfo::getNumber("Loadwarden", "nWide", &value), 0);
    EXPECT_EQ(value, 2u) << "only the low 32 bits are stored";

    value = 99;
    EXPECT_EQ(DZPlatformInfo::getNumber("Loadwarden", "nMissing", &value), 0);
    EXPECT_EQ(DZPlatformInfo::getNumber("Loadwarden", "nBad", &value), 0);
    EXPECT_EQ(value, 99u) << "untouched when not found";

    std::string text;
    EXPECT_NE(DZPlatformInfo::getString("Loadwarden", "sCloudDefaultRegion", &text), 0);
    EXPECT_EQ(text, "us-east-1");
    EXPECT_EQ(DZPlatformInfo::getFocus(), "TestInstance");
}

TEST(DZPlatformInfo, SubkeysAreDirectChildren)
{
    ScopedConfigStore config;
    config.store().set("Loadwarden/CloudThrottle/host-a/bucket1", "nMaxSendMBPerHour", "1");
    config.store().set("Loadwarden/CloudThrottle/host-a/bucket2", "nMaxSendMBPerHour", "2");
    config.store().set("Loadwarden/CloudThrottle/host-b", "nMaxSendMBPerHour", "3");
    EXPECT_EQ(DZPlatformInfo::getSubkeys("Loadwarden/CloudThrottle"),
              (std::vector<std::string>{"host-a", "host-b"}));
    EXPECT_EQ(DZPlatformInfo::getSubkeys("Loadwarden/CloudThrottle/host-a"),
              (std::vector<std::string>{"bucket1", "bucket2"}));
    EXPECT_TRUE(DZPlatformInfo::getSubkeys("Nothing").empty());
}

TEST(DZFileConfigStore, ReadsFileAndWritesBackAtomically)
{
    TempDir dir;
    const std::string path = dir.file("dzrf.conf");
    dzrf_test::WriteWholeFile(path,
                              "# comment\n[Focus]\nname = Instance007\n"
                              "[Loadwarden]\n nCloudMaxRetry = 3 \nsCloudDefaultRegion=eu-west-1\n"
                              "[Loadwarden/CloudThrottle/host]\nnMaxRecvMBPerHour=5\n");
    auto store = std::make_shared<DZFileConfigStore>(path);
    DZPlatformInfo::setStore(store);
    unsigned int value = 0;
    EXPECT_NE(DZPlatformInfo::getNumber("Loadwarden", "nCloudMaxRetry", &value), 0);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(DZPI_Focus::getFocus(), "Instance007");
    EXPECT_EQ(DZPlatformInfo::getSubkeys("Loadwarden/CloudThrottle"), std::vector<std::string>{"host"});

    EXPECT_TRUE(DZPlatformInfo::setNumber("Loadwarden", "nCloudQuickDirectRead", 0));
    DZFileConfigStore reread(path);
    EXPECT_EQ(reread.get("Loadwarden", "nCloudQuickDirectRead"), "0");
    EXPECT_EQ(reread.get("Loadwarden", "sCloudDefaultRegion"), "eu-west-1");
    EXPECT_EQ(reread.instanceName(), "Instance007");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp." + std::to_string(getpid())));
    DZPlatformInfo::setStore(nullptr);
}

TEST(DZPlatformInfo, WithoutConfigurationTheProcessIsStandalone)
{
    const char* saved = std::getenv("DZRF_CONFIG");
    std::string savedValue = saved ? saved : "";
    unsetenv("DZRF_CONFIG");
    DZPlatformInfo::setStore(nullptr);
    EXPECT_EQ(DZPI_Focus::getFocus(), "");
    DZPI_Focus::setFocus("ignored");
    EXPECT_EQ(DZPI_Focus::getFocus(), "");
    unsigned int value = 5;
    EXPECT_EQ(DZPlatformInfo::getNumber("Loadwarden", "nCloudMaxRetry", &value), 0);
    EXPECT_FALSE(DZPlatformInfo::setNumber("Loadwarden", "nCloudQuickDirectRead", 0));
    if (saved)
        setenv("DZRF_CONFIG", savedValue.c_str(), 1);
    DZPlatformInfo::setStore(nullptr);
}

}  // namespace
