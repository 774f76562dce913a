// What the Atmos backend writes and deletes: directory objects with their listable tags, uploads
// as a create and a content write (repeated while the service does not know the new object yet),
// metadata and retention lines, deletes repeated while a directory is still emptying, and texts
// that would break a header line.

#include "AtmosTestSupport.h"

using namespace dzrf_test;

namespace {

std::string Upload(TestAtmos& object, const std::string& name, const std::string& data, long long retentionDays = 0)
{
    std::string written = name;
    std::string etag;
    const bool sent = object.SendRemoteFile(data.data(), "", 0, data.size(), written, "", retentionDays, etag);
    return sent ? std::string("ok") : object.GetLastErrorText();
}

TEST_F(AtmosTest, FoldersAreDirectoryObjectsTaggedWithTheirParent)
{
    auto object = Make();
    ASSERT_TRUE(object->CreateRemoteFolder("a")) << object->GetLastErrorText();
    ASSERT_TRUE(object->CreateRemoteFolder("a/b")) << object->GetLastErrorText();
    const auto posts = Sent("POST");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].path, "/rest/namespace/r/a/b/");
    EXPECT_EQ(posts[1].header("Content-Type"), "application/directory");
    EXPECT_EQ(posts[1].header("x-emc-listable-meta"), "r/a");
    EXPECT_EQ(posts[0].header("x-emc-listable-meta"), "r");
    EXPECT_TRUE(m_fake.node("r/a/b").directory);
    EXPECT_TRUE(object->CreateRemoteFolder("a/b")) << "a folder that exists counts as created";

    auto fresh = Make("fresh");
    ASSERT_TRUE(fresh->CreateRemoteFolder("")) << fresh->GetLastErrorText();
    EXPECT_EQ(Sent("POST").back().path, "/rest/namespace/fresh/");
    EXPECT_EQ(Sent("POST").back().header("x-emc-listable-meta"), "dzrf_emc_root_folder_tag");
}

TEST_F(AtmosTest, AnUploadIsACreateThenAContentWriteWithTheSameLines)
{
    ScopedProcessMetadata metadata({{"project", "p"}});
    ScopedSetting<int32_t> retention(DZBaseRemoteFile::m_giDellECSRetention, 1);
    auto object = Make();
    object->m_sMetaHeaderCreator = "x";

    EXPECT_EQ(Upload(*object, "d/empty", ""), "ok");
    EXPECT_EQ(Sent("POST").size(), 1u);
    EXPECT_TRUE(Sent("PUT").empty()) << "an empty object is complete once created";

    m_fake.clearRequests();
    EXPECT_EQ(Upload(*object, "d/ten", "0123456789", 2), "ok");
    const auto posts = Sent("POST");
    const auto puts = Sent("PUT");
    ASSERT_EQ(posts.size(), 1u);
    ASSERT_EQ(puts.size(), 1u);
    for (const RecordedRequest* request : {&posts[0], &puts[0]}) {
        EXPECT_EQ(request->path, "/rest/namespace/r/d/ten");
        EXPECT_EQ(request->header("x-emc-listable-meta"), "r/d");
        EXPECT_EQ(request->header("x-emc-meta"), "creator=\"x\" project=\"p\"");
        EXPECT_EQ(request->header("Content-Type"), "binary/octet-stream");
    }
    EXPECT_FALSE(posts[0].hasHeader("x-emc-retention-period"));
    EXPECT_EQ(puts[0].header("x-emc-retention-period"), "172800");
    EXPECT_EQ(m_fake.node("r/d/ten").data, "0123456789");

    // Without the retention switch, and without any metadata, neither line goes out.
    ScopedSetting<int32_t> off(DZBaseRemoteFile::m_giDellECSRetention, 0);
    ScopedProcessMetadata none({});
    object->m_sMetaHeaderCreator.clear();
    m_fake.clearRequests();
    EXPECT_EQ(Upload(*object, "plain", "abc", 2), "ok");
    for (const RecordedRequest& request : m_fake.requests()) {
        EXPECT_FALSE(request.hasHeader("x-emc-retention-period"));
        EXPECT_FALSE(request.hasHeader("x-emc-meta"));
    }
}

TEST_F(AtmosTest, AnUploadFromALocalFileSendsFromItsOffsetOnEveryAttempt)
{
    TempDir dir;
    const std::string local = dir.file("source");
    std::string content(4096, 'h');
    content += "tail-of-the-file";
    WriteWholeFile(local, content);
    auto object = Make();
    m_fake.setUnknownAfterCreate(2);
    std::string name = "from-file";
    std::string etag;
    ASSERT_TRUE(object->SendRemoteFile(nullptr, local, 4096, 16, name, "", 0, etag)) << object->GetLastErrorText();
    const auto puts = Sent("PUT");
    ASSERT_EQ(puts.size(), 3u);
    for (const RecordedRequest& put : puts)
        EXPECT_EQ(put.body, "tail-of-the-file");
}

TEST_F(AtmosTest, AContentWriteWaitsWhileTheNewObjectIsUnknown)
{
    struct Case {
        int unknownAnswers;
        bool succeeds;
        size_t puts;
        int64_t sleptMs;
    } cases[] = {
        {10, true, 11, 55000},  // accepted at the last try, after 1 + 2 + ... + 10 s
        {11, false, 11, 55000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unknownAnswers);
        auto object = Make();
        m_fake.clearRequests();
        m_fake.setUnknownAfterCreate(c.unknownAnswers);
        const int64_t before = m_clock.totalSleptMs();
        EXPECT_EQ(Upload(*object, "slow-" + std::to_string(c.unknownAnswers), "data") == "ok", c.succeeds);
        EXPECT_EQ(Sent("PUT").size(), c.puts);
        EXPECT_EQ(m_clock.totalSleptMs() - before, c.sleptMs);
        m_fake.setUnknownAfterCreate(0);
    }
}

TEST_F(AtmosTest, ADeleteIsRepeatedWhileTheDirectoryIsStillEmptying)
{
    auto object = Make();
    m_fake.putDirectory("r/busy");
    m_fake.setNotEmptyOnDelete(3);
    ASSERT_TRUE(object->DeleteRemoteFolder("busy")) << object->GetLastErrorText();
    EXPECT_EQ(Sent("DELETE").size(), 4u);
    EXPECT_FALSE(m_fake.has("r/busy"));
    EXPECT_EQ(m_clock.totalSleptMs(), 1000 + 2000 + 3000);

    m_fake.clearRequests();
    EXPECT_TRUE(object->DeleteRemoteFolder("busy")) << "gone already";
    EXPECT_EQ(Sent("DELETE").size(), 1u);
}

// The create of an object that is there already succeeds without touching it: the content is
// written whatever its length, so the object holds exactly what was written last.
TEST_F(AtmosTest, ARewriteLeavesExactlyWhatWasWritten)
{
    auto object = Make();
    const struct {
        const char* first;
        const char* second;
    } cases[] = {{"old content", ""}, {"old content", "new"}, {"", "filled"}};
    int index = 0;
    for (const auto& c : cases) {
        const std::string name = "re/" + std::to_string(index++);
        SCOPED_TRACE(name);
        ASSERT_EQ(Upload(*object, name, c.first), "ok");
        ASSERT_EQ(Upload(*object, name, c.second), "ok");
        EXPECT_EQ(m_fake.node("r/" + name).data, c.second);
    }
}

TEST_F(AtmosTest, TextsThatWouldBreakAHeaderLineAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* what;
        std::string name;
        std::string creator;
        std::map<std::string, std::string> metadata;
    } cases[] = {
        {"name with a line feed", "a\nx-emc-uid: other", "", {}},
        {"name with a carriage return", "a\rb", "", {}},
        {"creator", "ok", "me\r\nx-emc-meta: forged", {}},
        {"metadata value", "ok", "", {{"project", "p\nq"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedProcessMetadata metadata(c.metadata);
        auto object = Make();
        object->m_sMetaHeaderCreator = c.creator;
        m_fake.clearRequests();
        EXPECT_NE(Upload(*object, c.name, "data"), "ok");
        EXPECT_EQ(object->GetLastErrorCode(), 103u);
        if (c.metadata.empty() && c.creator.empty()) {
            EXPECT_FALSE(object->CreateRemoteFolder(c.name));
            EXPECT_EQ(object->GetLastErrorCode(), 103u);
        }
        EXPECT_TRUE(m_fake.requests().empty());
    }
}

}  // namespace
