// The Swift backend against the real Swift on loopback (tempauth, bulk and dlo middleware):
// v1.0 logins in both forms learned per server, a token the service forgets replaced by one fresh
// login, containers, listings that page past 10000 names, a bulk delete of 25000, metadata that
// python3-swiftclient shows, what rclone's swift backend reads of what the library wrote (and
// the other way round), and segments that go with their file.

#include "SwiftTestSupport.h"

#include "support/Peers.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

using namespace dzrf_test;

namespace {

constexpr const char* kUser = "test:tester";
constexpr const char* kKey = "testing";
// A user of another account, whose token one test makes the service forget while the other tests
// go on with theirs.
constexpr const char* kOtherUser = "test2:tester2";
constexpr const char* kOtherKey = "testing2";

// The object with a count of the requests it sends: logins (without credentials) and bulk deletes.
class CountingSwift : public TestSwift {
public:
    using TestSwift::TestSwift;
    ~CountingSwift() override { CloseFile(); }
    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override
    {
        if (!request.m_bSendCredentials)
            ++m_iLogins;
        if (request.m_sSubResource == "bulk-delete")
            ++m_iBulkRequests;
        return TestSwift::SendRequest(request, callbackData);
    }
    int m_iLogins = 0;
    int m_iBulkRequests = 0;
};

class SwiftPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSwiftCaches();
        m_iPort = PeerPort("swift");
        if (m_iPort == 0)
            GTEST_SKIP() << "peers run only under ctest";
        m_sServer = "http://127.0.0.1:" + std::to_string(m_iPort);
    }
    void TearDown() override { ResetSwiftCaches(); }

    std::string Account(const std::string& path = "/auth/v1.0") const { return m_sServer + path + "//" + kUser; }

    std::unique_ptr<CountingSwift> Object(const std::string& container, const std::string& path = "/auth/v1.0",
                                          int type = 14, const char* user = kUser, const char* key = kKey)
    {
        auto object = std::make_unique<CountingSwift>(type, m_sServer + path + "//" + user, key, container, 21, 4);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(2);
        return object;
    }

    // The container, made when missing, emptied of what an interrupted run left.
    std::unique_ptr<CountingSwift> Container(const std::string& name, const char* user = kUser, const char* key = kKey)
    {
        auto admin = Object("", "/auth/v1.0", 14, user, key);
        int status = 0;
        EXPECT_TRUE(admin->GetRootFolderStatus(name, status)) << admin->GetLastErrorText();
        if (status == 2) {
            EXPECT_TRUE(admin->CreateRootFolder(name)) << admin->GetLastErrorText();
        }
        auto object = Object(name, "/auth/v1.0", 14, user, key);
        if (status == 1) {
            EXPECT_TRUE(object->DeleteFolder(name, true)) << object->GetLastErrorText();
        }
        return object;
    }

    static bool Put(DZRFRSCloudFiles& object, const std::string& name, const std::string& data)
    {
        std::string objectName = name;
        std::string eTag;
        return object.SendRemoteFile(data.data(), "", 0, data.size(), objectName, "", 0, eTag);
    }

    static unsigned long long ObjectCount(DZRFRSCloudFiles& object)
    {
        unsigned long long count = 0;
        unsigned long long bytes = 0;
        EXPECT_TRUE(object.GetRemoteFolderInfo("", count, bytes, nullptr)) << object.GetLastErrorText();
        return count;
    }

    // rclone's swift backend against the peer, configured through its environment.
    std::string Rclone(const std::vector<std::string>& arguments, int& status) const
    {
        std::vector<std::string> command = {"rclone", "--config", "/dev/null", "--low-level-retries", "1",
                                            "--retries", "1"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProgramOutput(command,
                                {"RCLONE_CONFIG_PEER_TYPE=swift", std::string("RCLONE_CONFIG_PEER_USER=") + kUser,
                                 std::string("RCLONE_CONFIG_PEER_KEY=") + kKey,
                                 "RCLONE_CONFIG_PEER_AUTH=" + m_sServer + "/auth/v1.0"},
                                status);
    }

    // The objects rclone lists under a path, by name.
    std::map<std::string, nlohmann::json> RcloneListing(const std::string& path) const
    {
        int status = 0;
        const std::string listing = Rclone({"lsjson", "-R", "--files-only", "peer:" + path}, status);
        EXPECT_EQ(status, 0) << listing;
        std::map<std::string, nlohmann::json> entries;
        const nlohmann::json parsed = nlohmann::json::parse(listing, nullptr, false);
        if (parsed.is_array())
            for (const auto& entry : parsed)
                entries[entry["Path"].get<std::string>()] = entry;
        return entries;
    }

    // Makes tempauth forget a user's token, as if its cache had lost it: its memcached entries
    // (under the MD5 hex of tempauth's keys) are deleted. Other users' tokens stay.
    void ForgetToken(const std::string& user, const std::string& token) const
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_iPort + 4));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        for (const std::string& key : {"AUTH_/token/" + token, "AUTH_/user/" + user}) {
            const std::string command = "delete " + Md5Hex(key) + "\r\n";
            ASSERT_EQ(write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
            char answer[32] = {};
            ASSERT_GT(read(fd, answer, sizeof answer - 1), 0);
            EXPECT_EQ(std::string(answer), "DELETED\r\n") << key;
        }
        close(fd);
    }

    ScopedConfigStore m_oConfig{""};
    int m_iPort = 0;
    std::string m_sServer;
};

TEST_F(SwiftPeer, VersionOneLoginsInBothFormsAreLearnedPerServer)
{
    for (const char* path : {"/auth", "/auth/v1.0"}) {
        SCOPED_TRACE(path);
        auto object = Object("", path);
        EXPECT_TRUE(object->CheckServerStatus()) << object->GetLastErrorText();
        EXPECT_EQ(object->GetIdentityVersion(), DZRFRSCloudFiles::IdentityV1Auth);
        const TokenInfo login = object->GetLogin();
        EXPECT_TRUE(login.m_sToken.starts_with("AUTH_tk")) << login.m_sToken;
        EXPECT_EQ(login.m_sServiceURL, m_sServer + "/v1/AUTH_test");
        EXPECT_NE(login.m_ullExpiry, 0u) << "tempauth names the token's lifetime";
        DzCriticalSectionLock lock(DZRFRSCloudFiles::m_gCriticalSectionRemoteFile);
        EXPECT_EQ(DZRFRSCloudFiles::m_gCloudServerList.count("127.0.0.1:" + std::to_string(m_iPort) + path), 1u);
    }
    auto wrong = std::make_unique<CountingSwift>(14, Account(), "not-the-key", "", 21, 4);
    ASSERT_TRUE(wrong->Init());
    EXPECT_FALSE(wrong->CheckServerStatus());
    EXPECT_EQ(wrong->GetLastErrorCode(), 44040u);
}

TEST_F(SwiftPeer, ATokenTheServiceForgotIsReplacedByOneFreshLogin)
{
    auto object = Container("swift-peer-token", kOtherUser, kOtherKey);
    ASSERT_TRUE(Put(*object, "before", "1")) << object->GetLastErrorText();
    const std::string before = object->GetLogin().m_sToken;
    const int logins = object->m_iLogins;
    ForgetToken(kOtherUser, before);
    ASSERT_TRUE(Put(*object, "after", "2")) << object->GetLastErrorText();
    EXPECT_NE(object->GetLogin().m_sToken, before);
    EXPECT_EQ(object->m_iLogins, logins + 1) << "one login, though the old token's expiry lay ahead";
}

TEST_F(SwiftPeer, ContainersAreCreatedCheckedListedAndEmptied)
{
    const std::string name = "swift-peer-box";
    auto admin = Object("");
    admin->DeleteFolder(name, true);
    admin->DeleteRootFolder(name);  // what an interrupted run left
    int status = 0;
    ASSERT_TRUE(admin->GetRootFolderStatus(name, status)) << admin->GetLastErrorText();
    EXPECT_EQ(status, 2);
    ASSERT_TRUE(admin->CreateRootFolder(name)) << admin->GetLastErrorText();
    EXPECT_FALSE(admin->CreateRootFolder(name));
    EXPECT_EQ(admin->GetLastErrorCode(), 975u);
    std::vector<std::string> containers;
    ASSERT_TRUE(admin->GetRootFolderList(containers)) << admin->GetLastErrorText();
    EXPECT_NE(std::find(containers.begin(), containers.end(), name), containers.end());

    auto box = Object(name);
    for (const char* object : {"a/1", "a/b/2", "a/b/c/3", "top"})
        ASSERT_TRUE(Put(*box, object, "12345")) << box->GetLastErrorText();
    EXPECT_EQ(ObjectCount(*box), 4u) << "from the container's counters";
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(box->GetRemoteFileList("a", objects, folders, false, true)) << box->GetLastErrorText();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].m_sName, name + "/a/1");
    EXPECT_EQ(objects[0].m_llSize, 5);
    EXPECT_EQ(folders, std::vector<std::string>{name + "/a/b"});

    ASSERT_TRUE(box->DeleteFolder(name + "/a", true)) << box->GetLastErrorText();
    EXPECT_EQ(ObjectCount(*box), 1u);
    ASSERT_TRUE(box->DeleteFolder(name, true)) << "the whole container: " << box->GetLastErrorText();
    EXPECT_EQ(ObjectCount(*box), 0u);
    EXPECT_EQ(box->m_iBulkRequests, 1) << "three names in one bulk request, the last one by a DELETE";
    EXPECT_TRUE(admin->DeleteRootFolder(name)) << admin->GetLastErrorText();
    ASSERT_TRUE(admin->GetRootFolderStatus(name, status));
    EXPECT_EQ(status, 2);
}

// 25000 names, listed past 10000 (three full pages and an empty one). They go into the
// container's database directly (about a second), where uploading each would take milliseconds
// apiece; seeding the same names again changes nothing, so the container is kept between runs.
TEST_F(SwiftPeer, ListingsPagePast10000Names)
{
    const std::string name = "swift-peer-many";
    auto admin = Object("");
    int status = 0;
    ASSERT_TRUE(admin->GetRootFolderStatus(name, status)) << admin->GetLastErrorText();
    if (status == 2) {
        ASSERT_TRUE(admin->CreateRootFolder(name)) << admin->GetLastErrorText();
    }
    const char* peers = getenv("DZRF_PEERS_DIR");
    const char* data = getenv("DZRF_TEST_DATA");  // tests/data
    ASSERT_TRUE(peers != nullptr && data != nullptr);
    const std::string script = std::string(data) + "/../peers/swift/bin/seed-container.py";
    const std::string output = RunProgramOutput(
        {"/usr/bin/python3", script, std::string(peers) + "/swift/run", "AUTH_test", name, "n/", "25000"}, {}, status);
    ASSERT_EQ(status, 0) << output;

    auto object = Object(name);
    unsigned long long count = 0;
    unsigned long long bytes = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFolderInfo("n", count, bytes, &names)) << object->GetLastErrorText();
    EXPECT_EQ(count, 25000u);
    ASSERT_EQ(names.size(), 25000u);
    EXPECT_EQ(names[9999], "n/09999");
    EXPECT_EQ(names[10000], "n/10000");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 25000u) << "no name twice across pages";

    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("", objects, folders, false, false)) << object->GetLastErrorText();
    EXPECT_EQ(objects.size(), 0u);
    EXPECT_EQ(folders, std::vector<std::string>{name + "/n"}) << "one level: the names are under n/";
}

// A bulk delete of 25000 names goes out in three requests of at most 10000 lines, which Swift
// takes whole. The names lie in a container that holds none, so that the service answers each
// at once ("not found", counted as deleted): deleting a real object costs the peer milliseconds
// apiece (the folder tests delete real objects in bulk).
TEST_F(SwiftPeer, BulkDeletesTake25000NamesInThreeRequests)
{
    auto object = Object("swift-peer-absent");
    std::vector<std::string> names;
    for (int i = 0; i < 25000; ++i)
        names.push_back("gone/" + std::to_string(i) + (i % 1000 == 0 ? " 100%" : ""));
    ASSERT_TRUE(object->DeleteRemoteFileList(names)) << object->GetLastErrorText();
    EXPECT_EQ(object->m_iBulkRequests, 3);
    EXPECT_TRUE(object->SupportsBatchDelete());
}

TEST_F(SwiftPeer, MetadataIsReplacedAndPythonSwiftclientShowsIt)
{
    const std::string name = "swift-peer-meta";
    auto object = Container(name);
    ASSERT_TRUE(Put(*object, "doc", "data")) << object->GetLastErrorText();
    DZRFInfo info;
    info.m_MetaDataMap = {{"Color", "blue"}, {"owner", "Ann Lee"}};
    ASSERT_TRUE(object->SetFileInfo(name + "/doc", info)) << object->GetLastErrorText();

    int status = 0;
    const std::string stat = RunProgramOutput(
        {"swift", "-A", m_sServer + "/auth/v1.0", "-U", kUser, "-K", kKey, "stat", name, "doc"}, {}, status);
    ASSERT_EQ(status, 0) << stat;
    EXPECT_NE(stat.find("Meta Color: blue"), std::string::npos) << stat;
    EXPECT_NE(stat.find("Meta Owner: Ann Lee"), std::string::npos) << stat;

    DZRFInfo back;
    ASSERT_TRUE(object->GetRemoteFileInfo("doc", back)) << object->GetLastErrorText();
    EXPECT_EQ(back.m_MetaDataMap, (std::map<std::string, std::string>{{"color", "blue"}, {"owner", "Ann Lee"}}));
    ASSERT_TRUE(object->SetRemoteFileInfo("doc", DZRFInfo()));
    ASSERT_TRUE(object->GetRemoteFileInfo("doc", back));
    EXPECT_TRUE(back.m_MetaDataMap.empty()) << "a POST replaces the metadata";
}

TEST_F(SwiftPeer, RcloneReadsTheLayoutAndTheSegmentedObjectsTheLibraryWrote)
{
    const std::string name = "swift-peer-rclone";
    Container(name);
    ScopedSetting<int32_t> partSize(DZBaseRemoteFile::m_giMultipartSizeKB, 64);
    std::unique_ptr<DZBaseRemoteFile> file(DZBaseRemoteFile::GetRemoteFileInstance(14, Account(), kKey, name, 22, 4));
    ASSERT_TRUE(file);

    // A file of sub-objects and its size record.
    const std::string data = Pattern(150 * 1024 + 3, 31);
    ASSERT_TRUE(file->OpenFile(name + "/road/data.bin", 2, 64)) << file->GetLastErrorText();
    ASSERT_TRUE(file->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
    ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorText();

    // A large cloud file in segments under a manifest, its name with a blank, "%" and "!".
    const std::string large = Pattern(200 * 1024 + 11, 32);
    const std::string largeName = "road/big 100%!.bin";
    DZRFInfo unknownSize;
    unknownSize.m_llSize = -1;
    ASSERT_TRUE(file->CreateCloudFile(name + "/" + largeName, unknownSize)) << file->GetLastErrorText();
    ASSERT_TRUE(file->WriteFile(const_cast<char*>(large.data()), static_cast<long long>(large.size())));
    ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorText();

    const std::map<std::string, nlohmann::json> entries = RcloneListing(name + "/road");
    ASSERT_EQ(entries.count("data.bin.SIZE"), 1u);
    EXPECT_EQ(entries.at("data.bin.SIZE")["Size"].get<long long>(), 64);
    for (int piece = 0; piece < 3; ++piece)
        EXPECT_EQ(entries.count("data.bin.FOLDER/" + std::to_string(piece)), 1u) << piece;
    size_t segments = 0;
    for (const auto& [path, entry] : entries)
        if (path.starts_with("big 100%!.bin!DZ_Segment_"))
            ++segments;
    EXPECT_EQ(segments, 4u);
    ASSERT_EQ(entries.count("big 100%!.bin"), 1u) << "the manifest";

    int status = 0;
    const std::string record = Rclone({"cat", "peer:" + name + "/road/data.bin.SIZE"}, status);
    ASSERT_EQ(record.size(), 64u);
    EXPECT_EQ(std::string(record.c_str()), "65536 3 " + std::to_string(data.size()) + " 0");
    const std::string piece = Rclone({"cat", "peer:" + name + "/road/data.bin.FOLDER/1"}, status);
    EXPECT_TRUE(piece == data.substr(65536, 65536));
    const std::string joined = Rclone({"cat", "peer:" + name + "/" + largeName}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(joined.size(), large.size());
    EXPECT_TRUE(joined == large) << "the manifest reads as its segments joined";
}

// On the real service: a rewrite leaves only the new upload's segments, the library's listings
// and folder information show the file alone (with the bytes of its segments), and removing the
// file removes its segments.
TEST_F(SwiftPeer, SegmentsLiveAndGoWithTheirFile)
{
    const std::string name = "swift-peer-segments";
    Container(name);
    ScopedSetting<int32_t> partSize(DZBaseRemoteFile::m_giMultipartSizeKB, 64);
    auto file = Object(name);
    const std::string path = name + "/seg/big 100%!.bin";
    DZRFInfo unknownSize;
    unknownSize.m_llSize = -1;
    for (const size_t size : {size_t{300 * 1024 + 1}, size_t{130 * 1024 + 7}}) {
        const std::string data = Pattern(size, static_cast<int>(size % 97));
        ASSERT_TRUE(file->CreateCloudFile(path, unknownSize)) << file->GetLastErrorText();
        ASSERT_TRUE(file->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorText();
    }
    size_t segments = 0;
    for (const auto& [entry, value] : RcloneListing(name + "/seg"))
        if (entry.starts_with("big 100%!.bin!DZ_Segment_"))
            ++segments;
    EXPECT_EQ(segments, 3u) << "the first upload's five segments went with its manifest";

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(file->GetRemoteFileList("seg", files, folders, false, false)) << file->GetLastErrorText();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sName, path);
    unsigned long long count = 0;
    unsigned long long bytes = 0;
    ASSERT_TRUE(file->GetRemoteFolderInfo("seg", count, bytes, nullptr)) << file->GetLastErrorText();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bytes, 130u * 1024 + 7);

    ASSERT_TRUE(file->RemoveFile(path)) << file->GetLastErrorText();
    EXPECT_TRUE(RcloneListing(name).empty()) << "nothing of the file is left";
}

TEST_F(SwiftPeer, TheLibraryReadsAnObjectRcloneWrote)
{
    const std::string name = "swift-peer-native";
    Container(name);
    const std::string data = Pattern(300 * 1024 + 5, 33);
    TempDir local;
    WriteWholeFile(local.file("from rclone.bin"), data);
    int status = 0;
    const std::string output =
        Rclone({"copyto", local.file("from rclone.bin"), "peer:" + name + "/in/from rclone.bin"}, status);
    ASSERT_EQ(status, 0) << output;

    std::unique_ptr<DZBaseRemoteFile> file(DZBaseRemoteFile::GetRemoteFileInstance(14, Account(), kKey, name, 23, 4));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetNativeFileSize(name + "/in/from rclone.bin"), static_cast<long long>(data.size()));
    ASSERT_TRUE(file->OpenFile(name + "/in/from rclone.bin", 0x400 | 1, 0)) << file->GetLastErrorText();
    std::string back(data.size(), '\0');
    long long got = 0;
    ASSERT_TRUE(file->ReadFile(back.data(), static_cast<long long>(back.size()), got)) << file->GetLastErrorText();
    EXPECT_EQ(got, static_cast<long long>(data.size()));
    EXPECT_TRUE(back == data);
    file->CloseFile();
}

}  // namespace
