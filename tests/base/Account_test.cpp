#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "platform/DZPassword.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "TestBackend.h"
#include "base/DZBaseRemoteFileInternal.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using dzrf_test::LogCapture;
using dzrf_test::LogLine;
using dzrf_test::ScopedConfigStore;
using dzrf_test::TempDir;

namespace {

// The one place that knows how a bare object is made.
class TestRemoteFile : public dzrf_test::TestBackend {
public:
    explicit TestRemoteFile(int64_t jobId = 77) : TestBackend(63, "account", "secret", "alpha", jobId) {}

    using DZBaseRemoteFile::m_bProxyDecryptFailed;
    using DZBaseRemoteFile::m_bRootFolderInFileName;
    using DZBaseRemoteFile::m_iVendorType;
    using DZBaseRemoteFile::m_sAccountName;
    using DZBaseRemoteFile::m_sCacheFolderInfo;
    using DZBaseRemoteFile::m_sFullAccountName;
    using DZBaseRemoteFile::m_sProxy;
    using DZBaseRemoteFile::m_sRegion;
    using DZBaseRemoteFile::m_sStorageClass;
    using DZBaseRemoteFile::m_ulServerIndex;
    using DZBaseRemoteFile::m_vServerList;
};

class Account : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config.store().set("Base", "sPasswordKeyFile", m_dir.file("proxy.key"));
        m_config.store().set("MountPaths", "5", "/mnt/cache5");
    }
    std::string EncryptPassword(const std::string& clear)
    {
        std::string stored;
        std::string reason;
        EXPECT_TRUE(DZPassword::encrypt(clear, m_dir.file("proxy.key"), stored, &reason)) << reason;
        return stored;
    }

    TempDir m_dir;
    ScopedConfigStore m_config;
    LogCapture m_log;
};

struct GrammarCase {
    const char* input;
    bool ok;
    std::vector<std::string> servers;
    const char* account;
    const char* proxy;
};

TEST_F(Account, GetServerNameGrammar)
{
    const GrammarCase cases[] = {
        {"acct", false, {}, "", ""},
        {"//acct", true, {}, "acct", ""},
        {"//", true, {}, "", ""},
        {" node1 ,  node2 //acct", true, {"node1", "node2"}, "acct", ""},
        {"node1, node2@3//acct", true, {"node1", "node2@3"}, "acct", ""},
        {"a,,b//acct", true, {"a", "", "b"}, "acct", ""},
        {"a,//acct", true, {"a"}, "acct", ""},
        {"https://s3.example:443,http://10.0.0.1:8080@4//acct", true,
         {"https://s3.example:443", "http://10.0.0.1:8080@4"}, "acct", ""},
        {"https://host//acct", true, {"https://host"}, "acct", ""},
        {"s1//part//acct", true, {"s1//part"}, "acct", ""},
        {"http://host", false, {}, "", ""},
        {"srv://acct", false, {}, "", ""},
        {"srv// acct ", true, {"srv"}, " acct ", ""},
        {"srv//acct!!proxy.example:3128", true, {"srv"}, "acct", "proxy.example:3128"},
        {"srv//acct!!http://proxy:3128@ops", true, {"srv"}, "acct", "http://proxy:3128"},
        {"srv//acct!!proxy:3128@:secret", true, {"srv"}, "acct", "proxy:3128"},
        {"srv//acct!!http://proxy:3128@o ps:", true, {"srv"}, "acct", "http://o%20ps:@proxy:3128"},
        {"srv//acct!!one!!two", true, {"srv"}, "acct!!one", "two"},
        {"acct!!proxy:3128", false, {}, "", "proxy:3128"},
        {"srv//acct!!", true, {"srv"}, "acct", ""},
    };
    for (const GrammarCase& c : cases) {
        std::vector<std::string> servers;
        std::string account;
        std::string proxy;
        EXPECT_EQ(DZBaseRemoteFile::GetServerName(c.input, servers, account, proxy), c.ok) << c.input;
        EXPECT_EQ(servers, c.servers) << c.input;
        EXPECT_EQ(account, c.account) << c.input;
        EXPECT_EQ(proxy, c.proxy) << c.input;
    }
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(Account, WorkedExample)
{
    const std::string stored = EncryptPassword("p@ss word/\xc3\xa9");
    const std::string full = "node1, node2@3//acct7!!proxy1:3128@ops:" + stored + "@@17@5";

    TestRemoteFile file;
    std::string cacheSubFolder;
    std::string mountPathId;
    ASSERT_TRUE(file.ParseFullAccountName(full, cacheSubFolder, mountPathId));
    EXPECT_EQ(file.m_sFullAccountName, full);
    EXPECT_EQ(file.m_vServerList, (std::vector<std::string>{"node1", "node2@3"}));
    EXPECT_EQ(file.m_sAccountName, "acct7");
    EXPECT_EQ(file.m_sProxy, "ops:p%40ss%20word%2F%C3%A9@proxy1:3128");
    EXPECT_EQ(file.m_sStorageClass, "") << "the first entry has no suffix";
    EXPECT_EQ(cacheSubFolder, "17");
    EXPECT_EQ(mountPathId, "5");

    file.SetCacheFolderFromMountPath(cacheSubFolder, mountPathId, false);
    EXPECT_EQ(file.m_sCacheFolderInfo, "/mnt/cache5\\17");
    const std::vector<LogLine> lines = m_log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_EQ(lines[0].jobId, 77);
    EXPECT_EQ(lines[0].text, "Set cache folder to /mnt/cache5");

    file.m_ulServerIndex = 1;
    EXPECT_EQ(file.GetCurrentServer(), "node2");
    EXPECT_EQ(file.m_sStorageClass, "3");
}

TEST_F(Account, UndecryptableProxyPasswordMakesTheObjectUnusable)
{
    const std::string stored = EncryptPassword("s3cret");
    const std::string full = "srv@8//acct!!proxy:3128@ops:" + stored;
    struct Variant {
        const char* name;
        std::string accountString;
        std::string keyFile;
    };
    const Variant variants[] = {
        {"wrong key", full, m_dir.file("other.key")},
        {"missing key file", full, m_dir.file("missing.key")},
        {"tampered text", full.substr(0, full.size() - 6) + "AAAAAA", m_dir.file("proxy.key")},
        {"plain text", "srv//acct!!proxy:3128@ops:s3cret", m_dir.file("proxy.key")},
    };
    std::string otherStored;
    ASSERT_TRUE(DZPassword::encrypt("x", m_dir.file("other.key"), otherStored));

    for (const Variant& v : variants) {
        m_log.clear();
        m_config.store().set("Base", "sPasswordKeyFile", v.keyFile);
        TestRemoteFile file;
        std::string cacheSubFolder;
        std::string mountPathId;
        EXPECT_FALSE(file.ParseFullAccountName(v.accountString + "@@17@5", cacheSubFolder, mountPathId)) << v.name;
        EXPECT_TRUE(file.m_bProxyDecryptFailed) << v.name;
        EXPECT_EQ(file.GetLastErrorCode(), 103u) << v.name;
        EXPECT_NE(file.GetLastErrorString().find("Failed to decrypt proxy password"), std::string::npos) << v.name;
        EXPECT_TRUE(file.m_vServerList.empty()) << v.name;
        EXPECT_EQ(file.m_sProxy, "") << v.name << ": never a direct connection in place of the proxy";
        EXPECT_EQ(file.m_sAccountName, v.accountString) << v.name;
        EXPECT_EQ(cacheSubFolder, "17") << v.name;

        const std::vector<LogLine> lines = m_log.lines();
        ASSERT_EQ(lines.size(), 2u) << v.name;
        EXPECT_EQ(lines[0].level, -1);
        EXPECT_EQ(lines[0].jobId, -1);
        EXPECT_EQ(lines[0].text, "Failed to decrypt proxy password!");
        EXPECT_EQ(lines[1].level, 1);
        EXPECT_EQ(lines[1].jobId, 77);
        for (const LogLine& line : lines) {
            EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find(stored.substr(6)), std::string::npos) << line.text;
        }
    }
}

TEST_F(Account, FactoryNeverHandsOutAnObjectWhoseProxyCannotBeDecrypted)
{
    m_config.store().set("Base", "sPasswordKeyFile", m_dir.file("missing.key"));
    bool destroyed = false;
    auto* object = new dzrf_test::TestBackend(63, "srv//acct!!proxy:3128@ops:DZPW1:AAAA", "pw", "root", 77);
    object->m_pDestroyed = &destroyed;
    EXPECT_EQ(InitRemoteFileInstance(object), nullptr);
    EXPECT_TRUE(destroyed);
}

TEST_F(Account, DecryptedPasswordIsNeverLogged)
{
    TestRemoteFile file;
    std::string cacheSubFolder;
    std::string mountPathId;
    ASSERT_TRUE(file.ParseFullAccountName("srv//acct!!proxy:3128@ops:" + EncryptPassword("s3cret"), cacheSubFolder,
                                          mountPathId));
    EXPECT_EQ(file.m_sProxy, "ops:s3cret@proxy:3128");
    EXPECT_FALSE(file.m_bProxyDecryptFailed);
    EXPECT_EQ(file.GetLastErrorCode(), 0u);
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(Account, ParseWithoutSeparatorKeepsWorkingStringAsAccount)
{
    TestRemoteFile file;
    std::string cacheSubFolder;
    std::string mountPathId;
    EXPECT_TRUE(file.ParseFullAccountName("acct!!proxy:3128@@3@5", cacheSubFolder, mountPathId));
    EXPECT_TRUE(file.m_vServerList.empty());
    EXPECT_EQ(file.m_sAccountName, "acct!!proxy:3128");
    EXPECT_EQ(file.m_sProxy, "proxy:3128");
    EXPECT_EQ(cacheSubFolder, "3");
    EXPECT_EQ(mountPathId, "5");

    EXPECT_TRUE(file.ParseFullAccountName("a@@b@@17@5", cacheSubFolder, mountPathId));
    EXPECT_EQ(file.m_sAccountName, "a@@b") << "the last @@ splits";
    EXPECT_EQ(cacheSubFolder, "17");
    EXPECT_TRUE(file.ParseFullAccountName("srv@4//acct@@17", cacheSubFolder, mountPathId));
    EXPECT_EQ(file.m_vServerList, std::vector<std::string>{"srv@4"});
    EXPECT_EQ(file.m_sStorageClass, "4");
    EXPECT_EQ(cacheSubFolder, "") << "a tail without @ gives neither piece";
    EXPECT_EQ(mountPathId, "");
}

TEST_F(Account, CacheFolderFromMountPath)
{
    struct CacheCase {
        const char* sub;
        const char* id;
        bool standAlone;
        const char* folder;
        int logLevel;  // 0: no line
    };
    const CacheCase cases[] = {
        {"17", "5", false, "/mnt/cache5\\17", 3},
        {"17", "5", true, "", 0},
        {"0", "5", false, "", 0},
        {"17", "0", false, "", 0},
        {"", "5", false, "", 0},
        {"17", "", false, "", 0},
        {"17/../../etc", "5", false, "", 0},
        {"17", "9", false, "", 1},
    };
    for (const CacheCase& c : cases) {
        m_log.clear();
        TestRemoteFile file;
        file.SetCacheFolderFromMountPath(c.sub, c.id, c.standAlone);
        EXPECT_EQ(file.m_sCacheFolderInfo, c.folder) << c.sub << "@" << c.id;
        const std::vector<LogLine> lines = m_log.lines();
        if (c.logLevel == 0) {
            EXPECT_TRUE(lines.empty()) << c.sub << "@" << c.id;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.logLevel);
        EXPECT_EQ(lines[0].jobId, 77);
    }
    EXPECT_EQ(m_log.lines().back().text,
              "getMagneticMountPathInfo failed to retrieve mount path information for mount path id 9");
}

TEST_F(Account, ProxyAndCacheSetters)
{
    TestRemoteFile file;
    file.SetProxyInfo("proxy:3128", "", "ignored");
    EXPECT_EQ(file.m_sProxy, "proxy:3128");
    file.SetProxyInfo("https://proxy:3128", "us er", "p@ss:~");
    EXPECT_EQ(file.m_sProxy, "https://us%20er:p%40ss%3A~@proxy:3128");
    EXPECT_TRUE(file.SetCacheFolderInfo("/cache", "x", "y", false));
    EXPECT_EQ(file.m_sCacheFolderInfo, "/cache");
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(Account, ServerChoiceRotatesAndKeepsLastStorageClass)
{
    TestRemoteFile file;
    EXPECT_EQ(file.GetCurrentServer(), "") << "no entries";

    file.m_vServerList = {"a@8", "b", "https://user@c@16"};
    file.m_ulServerIndex = 7;
    EXPECT_EQ(file.GetCurrentServer(), "b");
    EXPECT_EQ(file.m_sStorageClass, "");
    file.m_ulServerIndex = 0;
    EXPECT_EQ(file.GetCurrentServer(), "a");
    EXPECT_EQ(file.m_sStorageClass, "8");
    file.m_ulServerIndex = 1;
    EXPECT_EQ(file.GetCurrentServer(), "b");
    EXPECT_EQ(file.m_sStorageClass, "8") << "an entry without suffix keeps the last class";
    file.m_ulServerIndex = 2;
    EXPECT_EQ(file.GetCurrentServer(), "https://user@c");
    EXPECT_EQ(file.m_sStorageClass, "16");
    file.m_ulServerIndex = UINT64_MAX;  // 2^64 - 1 = 0 mod 3
    EXPECT_EQ(file.GetCurrentServer(), "a");
    EXPECT_EQ(file.m_ulServerIndex, UINT64_MAX) << "the choice never moves the index";

    file.m_vServerList = {"only@3"};
    file.m_ulServerIndex = 5;
    EXPECT_EQ(file.GetCurrentServer(), "only");
}

TEST_F(Account, RegionalEndpointForms)
{
    struct RegionCase {
        int type;
        const char* region;
        bool rootInFileName;
        const char* entry;
        const char* expected;
    };
    const RegionCase cases[] = {
        {2, "us-east-1", true, "s3.amazonaws.com", "s3.amazonaws.com"},
        {2, "eu-west-1", true, "s3.amazonaws.com", "s3.eu-west-1.amazonaws.com"},
        {2, "eu-west-1", true, "https://S3.AMAZONAWS.COM@8", "s3.eu-west-1.amazonaws.com"},
        {2, "eu-west-1", true, "minio.local:9000", "s3.eu-west-1.amazonaws.com"},
        {2, "eu-west-1", false, "s3.amazonaws.com", "s3.amazonaws.com"},
        {2, "", true, "s3.amazonaws.com", "s3.amazonaws.com"},
        {2, "cn-north-1", true, "s3.cn-northwest-1.amazonaws.com.cn", "s3.cn-north-1.amazonaws.com.cn"},
        {2, "eu-west-1", true, "b.s3-accelerate.amazonaws.com", "b.s3-accelerate.amazonaws.com"},
        {2, "eu-west-1", true, "op.s3-outposts.eu-west-1.amazonaws.com", "op.s3-outposts.eu-west-1.amazonaws.com"},
        {2, "eu-west-1", true, "bucket.vpce-1a.s3.eu-west-1.vpce.amazonaws.com",
         "bucket.vpce-1a.s3.eu-west-1.vpce.amazonaws.com"},
        {23, "oss-cn-hangzhou", true, "oss-cn-beijing.aliyuncs.com", "oss-cn-hangzhou.aliyuncs.com"},
        {23, "oss-cn-hangzhou", true, "oss-cn-beijing-internal.aliyuncs.com", "oss-cn-hangzhou-internal.aliyuncs.com"},
        {23, "oss-cn-hangzhou", true, "oss-accelerate.aliyuncs.com", "oss-accelerate.aliyuncs.com"},
        {23, "oss-cn-hangzhou", true, "oss.example", "oss.example"},
        {205, "eu-de", true, "s3.us-south.cloud-object-storage.appdomain.cloud",
         "s3.eu-de.cloud-object-storage.appdomain.cloud"},
        {205, "eu-de", true, "s3.private.us-south.cloud-object-storage.appdomain.cloud",
         "s3.private.eu-de.cloud-object-storage.appdomain.cloud"},
        {205, "eu-de", true, "cos.example", "cos.example"},
        {3, "eu-west-1", true, "s3.amazonaws.com", "s3.amazonaws.com"},
    };
    for (const RegionCase& c : cases) {
        TestRemoteFile file;
        file.m_iVendorType = c.type;
        file.m_sRegion = c.region;
        file.m_bRootFolderInFileName = c.rootInFileName;
        file.m_vServerList = {c.entry};
        EXPECT_EQ(file.GetCurrentServer(), c.expected) << c.type << " " << c.region << " " << c.entry;
    }
}

TEST_F(Account, ConcurrentSendersChooseWholeEntries)
{
    TestRemoteFile file;
    file.m_vServerList = {"a@1", "b@2", "c@3"};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&file] {
            for (int i = 0; i < 2000; ++i) {
                const std::string server = file.GetCurrentServer();
                EXPECT_TRUE(server == "a" || server == "b" || server == "c") << server;
                ++file.m_ulServerIndex;
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(file.m_ulServerIndex, 8000u);
    file.GetCurrentServer();
    EXPECT_EQ(file.m_sStorageClass, std::string(1, static_cast<char>('1' + 8000 % 3)));
}

}  // namespace
