// HCP listings and statistics: entries read from attributes, unpaged and flat listings, a
// missing folder listed as empty, capacity from the namespace statistics, and the root-folder
// operations that only look at the namespace.

#include "backends/HcpTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dzrf_test;

namespace {

FakeResponse Xml(const std::string& body)
{
    return FakeResponse{200, {{"Content-Type", "application/xml"}}, "<?xml version=\"1.0\"?>\n" + body};
}

// The namespace answers the request of path with reply; everything else as the fake would.
FakeHcp::Hook Answer(const std::string& path, FakeResponse reply)
{
    return [path, reply](const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
        return request.path == path ? reply : serve();
    };
}

std::vector<std::string> Names(const std::vector<DZRFInfo>& files)
{
    std::vector<std::string> names;
    for (const DZRFInfo& file : files)
        names.push_back(file.m_sName);
    return names;
}

TEST_F(HcpTest, EntriesComeFromAttributesAndLaterOnesWin)
{
    // The older attribute names and the newer ones of one meaning, in one reply; the directory's
    // own "." entry in either form is not listed.
    m_fake.setHook(Answer("/rest/f/", Xml(R"(<directory path="/rest/f">
  <entry name="." fileType="directory"/>
  <entry urlName="." type="directory"/>
  <entry name="old" modTime="1600000000" size="5" fileType="file"/>
  <entry name="plain" urlName="url%20name" modTime="1" ingestTime="1700000000" size="7" fileType="directory" type="object"/>
  <entry name="sub" fileType="file" type="directory"/>
</directory>)")));
    auto hcp = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(hcp->GetRemoteFileList("f", files, folders, false, false)) << hcp->GetLastErrorText();
    ASSERT_EQ(Names(files), (std::vector<std::string>{"ns/f/old", "ns/f/url name"}));
    EXPECT_EQ(files[0].m_llSize, 5);
    EXPECT_EQ(files[0].m_llModifiedTime, 1600000000);
    EXPECT_EQ(files[1].m_llSize, 7);
    EXPECT_EQ(files[1].m_llModifiedTime, 1700000000) << "ingestTime wins over modTime";
    EXPECT_EQ(folders, (std::vector<std::string>{"ns/f/sub"})) << "type wins over fileType";
    EXPECT_EQ(Requests(), (std::vector<std::string>{"GET ns.hcp1.test /rest/f/"}));
}

// The namespace lists names percent-encoded; the listed name is the one the host wrote, and it
// reads and removes the object.
TEST_F(HcpTest, ListedNamesAreTheNamesTheHostWrote)
{
    auto hcp = Make();
    for (std::string name : {"dir/50%.bin", "dir/a b.bin"}) {
        std::string etag;
        ASSERT_TRUE(hcp->SendRemoteFile(name.data(), "", 0, name.size(), name, "", 0, etag)) << hcp->GetLastErrorText();
    }
    ASSERT_TRUE(m_fake.entry("dir/a b.bin"));

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(hcp->GetRemoteFileList("dir", files, folders, false, false)) << hcp->GetLastErrorText();
    ASSERT_EQ(Names(files), (std::vector<std::string>{"ns/dir/50%.bin", "ns/dir/a b.bin"}));
    for (const DZRFInfo& file : files) {
        const std::string name = file.m_sName.substr(std::string(kHcpNamespace).size() + 1);
        SCOPED_TRACE(name);
        std::string back(name.size(), '\0');
        long long read = 0;
        ASSERT_TRUE(hcp->ReadRemoteFile(name, "", 0, back.data(), back.size(), read)) << hcp->GetLastErrorText();
        EXPECT_EQ(back, name);
        ASSERT_TRUE(hcp->DeleteRemoteFile(name)) << hcp->GetLastErrorText();
    }
    EXPECT_EQ(m_fake.paths(), std::vector<std::string>{"dir"}) << "every object removed";
}

TEST_F(HcpTest, OneRequestListsADirectoryOfAnyLength)
{
    for (int i = 0; i < 33; ++i)
        m_fake.putObject("big/o" + std::to_string(100 + i), std::string(static_cast<size_t>(i), 'x'));
    m_fake.makeDirectory("big/inner");
    auto hcp = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(hcp->GetRemoteFileList("big", files, folders, false, false)) << hcp->GetLastErrorText();
    ASSERT_EQ(files.size(), 33u);
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(files[static_cast<size_t>(i)].m_sName, "ns/big/o" + std::to_string(100 + i));
        EXPECT_EQ(files[static_cast<size_t>(i)].m_llSize, i);
    }
    EXPECT_EQ(folders, (std::vector<std::string>{"ns/big/inner"}));
    EXPECT_EQ(m_fake.requests().size(), 1u) << "no paging";

    bool truncated = true;
    std::string marker = "m";
    files.clear();
    folders.clear();
    ASSERT_TRUE(hcp->GetCloudRemoteFileList("big", false, files, folders, false, 10, truncated, marker));
    EXPECT_FALSE(truncated);
    EXPECT_EQ(files.size(), 33u) << "the count is not used";
}

TEST_F(HcpTest, AFlatListingWalksEverySubDirectory)
{
    m_fake.putObject("top/a", "1");
    m_fake.putObject("top/d1/b", "22");
    m_fake.putObject("top/d1/d3/c", "333");
    m_fake.putObject("top/d2/e", "4444");
    auto hcp = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(hcp->GetRemoteFileList("top", files, folders, true, false)) << hcp->GetLastErrorText();
    EXPECT_EQ(Names(files), (std::vector<std::string>{"ns/top/a", "ns/top/d1/b", "ns/top/d1/d3/c", "ns/top/d2/e"}));
    EXPECT_EQ(folders, (std::vector<std::string>{"ns/top/d1", "ns/top/d1/d3", "ns/top/d2"}));
    EXPECT_EQ(Requests(), (std::vector<std::string>{"GET ns.hcp1.test /rest/top/", "GET ns.hcp1.test /rest/top/d1/",
                                                    "GET ns.hcp1.test /rest/top/d1/d3/",
                                                    "GET ns.hcp1.test /rest/top/d2/"}));

    // From the namespace root, with the details of every file.
    m_fake.clearRequests();
    files.clear();
    folders.clear();
    ASSERT_TRUE(hcp->GetRemoteFileList("", files, folders, true, true)) << hcp->GetLastErrorText();
    EXPECT_EQ(Names(files), (std::vector<std::string>{"ns/top/a", "ns/top/d1/b", "ns/top/d1/d3/c", "ns/top/d2/e"}));
    const std::vector<std::string> requests = Requests();
    EXPECT_EQ(requests.front(), "GET ns.hcp1.test /rest/");
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string& line) { return line.starts_with("HEAD"); }),
              4);
}

TEST_F(HcpTest, AMissingFolderIsEmptyAndARefusedListingFails)
{
    auto hcp = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    EXPECT_TRUE(hcp->GetRemoteFileList("nothing/here", files, folders, true, true));
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ(hcp->GetLastErrorCode(), 0u);

    m_fake.putObject("locked/x", "1");
    m_fake.setHook(Answer("/rest/locked/", FakeResponse{403, {}, ""}));
    for (bool details : {false, true}) {
        EXPECT_FALSE(hcp->GetRemoteFileList("locked", files, folders, false, details)) << details;
        EXPECT_EQ(hcp->GetLastErrorCode(), 44106u);
    }
}

TEST_F(HcpTest, CapacityFromTheNamespaceStatistics)
{
    const struct {
        const char* attributes;
        long long total;
        long long free;
    } cases[] = {
        {R"(totalCapacityBytes="1000" usedCapacityBytes="400")", 1000, 600},
        {R"(totalCapacityBytes="1000")", 1000, 0},
        {R"(usedCapacityBytes="400")", 0, 0},
        {R"(namespaceName="ns")", 0, 0},
    };
    auto hcp = Make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        m_fake.setHook(Answer("/proc/statistics", Xml(std::string("<statistics ") + c.attributes + "/>")));
        long long total = -1;
        long long free = -1;
        ASSERT_TRUE(hcp->GetServerCapacity(total, free)) << hcp->GetLastErrorText();
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(free, c.free);
    }

    // The fake's own statistics, and a failure that leaves the outputs alone.
    m_fake.setHook(nullptr);
    m_fake.setTotalCapacity(10000);
    m_fake.putObject("a", std::string(2500, 'a'));
    long long total = 0;
    long long free = 0;
    ASSERT_TRUE(hcp->GetServerCapacity(total, free));
    EXPECT_EQ(total, 10000);
    EXPECT_EQ(free, 7500);
    m_fake.setHook(Answer("/proc/statistics", FakeResponse{500, {}, ""}));
    EXPECT_FALSE(hcp->GetServerCapacity(total, free));
    EXPECT_EQ(total, 10000);
    EXPECT_EQ(free, 7500);
}

TEST_F(HcpTest, RootFolderOperationsOnlyLookAtTheNamespace)
{
    LogCapture log;
    auto hcp = Make();
    int status = -1;
    EXPECT_TRUE(hcp->GetRootFolderStatus("ns", status));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(hcp->CreateRootFolder("ns"));
    EXPECT_TRUE(hcp->DeleteRootFolder("ns"));
    EXPECT_EQ(Requests(), (std::vector<std::string>{"GET ns.hcp1.test /proc/statistics",
                                                    "GET ns.hcp1.test /proc/statistics"}))
        << "nothing is made or removed";

    // A refusal the checks may skip still counts as an answer.
    m_fake.setHook(Answer("/proc/statistics", FakeResponse{403, {}, ""}));
    EXPECT_TRUE(hcp->CheckServerStatus());
    EXPECT_EQ(log.matching("DZRFHDSHCP::CheckServerStatus() - Skip Error: 44106").size(), 1u);

    // A namespace that cannot be reached.
    m_fake.setHook(Answer("/proc/statistics", FakeResponse{500, {}, ""}));
    status = -1;
    EXPECT_FALSE(hcp->GetRootFolderStatus("ns", status));
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(hcp->CreateRootFolder("ns"));
    EXPECT_EQ(hcp->GetLastErrorCode(), 44055u);
    EXPECT_TRUE(hcp->DeleteRootFolder("ns"));
}

}  // namespace
