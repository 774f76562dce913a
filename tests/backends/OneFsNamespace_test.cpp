// OneFS names and objects: the share's path looked up once per server and share, resources below
// it (encoded twice on the way, stored once-encoded), a failed lookup that sends nothing, the
// root-folder status, the REST base's object operations and the archive refusals, and copies
// between names of one file.

#include "backends/OneFsTestSupport.h"
#include "support/StoredFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dzrf_test;

namespace {

int ShareLookups(const std::vector<RecordedRequest>& requests)
{
    int lookups = 0;
    for (const RecordedRequest& request : requests)
        lookups += request.path.starts_with("/platform/1/protocols/smb/shares/") ? 1 : 0;
    return lookups;
}

using OneFsNamespace = OneFsTest;

TEST_F(OneFsNamespace, NamesHangBelowTheSharesPathLookedUpOncePerServer)
{
    auto onefs = Make(kShare, true);
    EXPECT_EQ(onefs->GetResourceName("a/b.dat"), "namespace/ifs/data/a/b.dat");
    EXPECT_EQ(onefs->GetResourceName(""), "namespace/ifs/data");
    EXPECT_EQ(onefs->GetResourceName("a b"), "namespace/ifs/data/a%20b");
    EXPECT_EQ(ShareLookups(m_fake.requests()), 1);
    auto second = Make(kShare, true);
    EXPECT_EQ(second->GetResourceName("x"), "namespace/ifs/data/x");
    EXPECT_EQ(ShareLookups(m_fake.requests()), 1) << "the process-wide cache serves another object";

    // Another server of the cluster asks for itself.
    onefs->NextServer();
    EXPECT_EQ(onefs->GetResourceName("x"), "namespace/ifs/data/x");
    EXPECT_EQ(ShareLookups(m_fake.requests()), 2);
    EXPECT_EQ(m_fake.requests().back().header("Host"), "onefs2.test:" + std::to_string(m_fake.server().port()));
}

TEST_F(OneFsNamespace, ObjectsGoUpComeBackAndGo)
{
    auto onefs = Make();
    const std::string data = Pattern(5000, 4);
    std::string name = "dir/a b.bin";
    std::string etag;
    ASSERT_TRUE(onefs->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, etag)) << onefs->GetLastErrorText();
    // Encoded by the backend, then by the engine: the cluster stores the once-encoded name.
    EXPECT_EQ(m_fake.requests().back().path, "/namespace/ifs/data/dir/a%2520b.bin");
    ASSERT_TRUE(m_fake.entry("/ifs/data/dir/a%20b.bin"));
    EXPECT_TRUE(m_fake.entry("/ifs/data/dir/a%20b.bin")->data == data);

    std::string back(100, '\0');
    long long count = 0;
    ASSERT_TRUE(onefs->ReadRemoteFile(name, "", 1000, back.data(), 100, count)) << onefs->GetLastErrorText();
    EXPECT_EQ(count, 100);
    EXPECT_EQ(back, data.substr(1000, 100));
    DZRFInfo info;
    ASSERT_TRUE(onefs->GetRemoteFileInfo(name, info)) << onefs->GetLastErrorText();
    EXPECT_EQ(info.m_llSize, 5000);
    EXPECT_EQ(info.m_sName, "data/dir/a b.bin");
    ASSERT_TRUE(onefs->DeleteRemoteFile(name));
    EXPECT_FALSE(m_fake.exists("/ifs/data/dir/a%20b.bin"));
    EXPECT_TRUE(onefs->DeleteRemoteFile(name)) << "gone already";
    EXPECT_FALSE(onefs->GetRemoteFileInfo(name, info));
    EXPECT_EQ(onefs->GetLastErrorCode(), 44107u);
}

// A name is the path it hangs at on the cluster's file system, where a run of "/" is one
// separator and two shares may lead to one directory: a copy between two names of one file has
// nothing to do. A cluster may take names without regard to case, which the client cannot see:
// a copy between names that differ only in case is refused, also where the cluster tells them
// apart.
TEST_F(OneFsNamespace, ACopyBetweenNamesOfOneFileLeavesIt)
{
    m_fake.addShare("alias", kSharePath);
    m_fake.addShare("nested", std::string(kSharePath) + "/d");
    const std::vector<SpellingCase> cases = {
        {"data/d//f", "data/d/f", SpellingCopy::NothingToDo},
        {"data/d/f", "alias/d/f", SpellingCopy::NothingToDo},
        {"nested//f", "data/d/f", SpellingCopy::NothingToDo},
        {"data/d/f", "data/D/F", SpellingCopy::Refused, "the case of letters"},
        {"data/d/f", "nested/F", SpellingCopy::Refused, "the case of letters"},
        {"data/d/f", "data/e/f", SpellingCopy::Copied},
    };
    const auto snapshot = [this]() {
        std::string state;
        for (const std::string& path : m_fake.paths("/ifs"))
            state += path + " " + Md5Hex(m_fake.entry(path)->data) + "\n";
        return state;
    };
    TempDir work;
    for (bool foldsCase : {false, true}) {
        SCOPED_TRACE(foldsCase ? "a cluster that folds case" : "a cluster that tells case apart");
        m_fake.setCaseInsensitive(foldsCase);
        // Without a root folder of its own, the object takes the share each name begins with.
        auto onefs = Make("");
        onefs->SetUserWriteFolder(work.path());
        CheckCopiesBetweenSpellings(*onefs, "data/d/f", cases, snapshot, 1);
    }
}

TEST_F(OneFsNamespace, AShareThatCannotBeLookedUpSendsNothingElsewhere)
{
    auto onefs = Make("missing");
    EXPECT_EQ(onefs->GetResourceName("a"), "");
    EXPECT_EQ(onefs->GetLastErrorCode(), 44107u) << "the lookup's error stays";
    m_fake.clearRequests();
    std::string name = "a";
    std::string etag;
    EXPECT_FALSE(onefs->SendRemoteFile("x", "", 0, 1, name, "", 0, etag));
    EXPECT_FALSE(onefs->DeleteRemoteFile("a")) << "a delete that sent nothing is no success";
    EXPECT_FALSE(onefs->IsItemNotFound(onefs->GetLastErrorCode()));
    for (const RecordedRequest& request : m_fake.requests())
        EXPECT_FALSE(request.path.starts_with("/namespace")) << request.path;
    EXPECT_FALSE(m_fake.exists("/ifs/a"));
}

// The platform API is asked with the share's name encoded once, as for any request.
TEST_F(OneFsNamespace, AShareWhoseNameHoldsABlankIsFound)
{
    m_fake.addShare("my share", "/ifs/data/my_share");
    auto onefs = Make("my share");
    int status = -1;
    ASSERT_TRUE(onefs->GetRootFolderStatus("my share", status)) << onefs->GetLastErrorText();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(m_fake.requests().front().path, "/platform/1/protocols/smb/shares/my%20share");
    EXPECT_EQ(onefs->GetResourceName("f"), "namespace/ifs/data/my_share/f");
}

TEST_F(OneFsNamespace, RootFolderStatusIsTheSharesDirectory)
{
    auto onefs = Make("");
    m_fake.addShare("gone", "/ifs/gone");
    m_fake.setHook([](const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
        if (request.method == "HEAD" && request.path == "/namespace/ifs/gone")
            return FakeResponse{404, {}, ""};
        return serve();
    });
    const struct {
        const char* share;
        int status;
    } cases[] = {{kShare, 1}, {"missing", 2}, {"gone", 2}};
    for (const auto& c : cases) {
        int status = -1;
        EXPECT_TRUE(onefs->GetRootFolderStatus(c.share, status)) << c.share;
        EXPECT_EQ(status, c.status) << c.share;
        EXPECT_EQ(onefs->GetRootFolder(), c.share);
    }
    for (const RecordedRequest& request : m_fake.requests())
        EXPECT_NE(request.path, "/") << "the root folder is never judged by the server's root";

    // Refused: the server check decides.
    m_fake.setHook([](const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
        if (request.method == "HEAD")
            return FakeOneFs::Error(401, "AEC_UNAUTHORIZED", "no");
        return serve();
    });
    int status = -1;
    EXPECT_TRUE(onefs->GetRootFolderStatus(kShare, status));
    EXPECT_EQ(status, 3);
}

TEST_F(OneFsNamespace, ArchivedObjectsAreToldApart)
{
    auto onefs = Make();
    m_fake.putFile("/ifs/data/old.bin", "old");
    const struct {
        const char* state;
        unsigned long code;
    } cases[] = {{"ARCHIVED", 44317}, {"In-Progress", 44318}, {"inprogress", 44318}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        m_fake.setHook([&c](const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
            if (request.method == "GET" && request.path.ends_with("old.bin")) {
                FakeResponse refused = FakeOneFs::Error(400, "AEC_BAD_REQUEST", "archived");
                refused.headers.emplace_back("x-isi-archive-restore-status", c.state);
                return refused;
            }
            return serve();
        });
        onefs->SetMaxRetry(3);
        m_fake.clearRequests();
        std::string back(3, '\0');
        long long count = 0;
        EXPECT_FALSE(onefs->ReadRemoteFile("old.bin", "", 0, back.data(), 3, count));
        EXPECT_EQ(onefs->GetLastErrorCode(), c.code);
        const auto requests = m_fake.requests();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [](const RecordedRequest& request) { return request.path.ends_with("old.bin"); }),
                  1)
            << "no retry";
    }
}

}  // namespace
