// Oracle server-side copy: the region taken from the host, the copy request and its body, the
// work request followed on the test clock to its end (and for no longer than 300 waits), and
// property rewrites, which the service's copy cannot carry and which are therefore refused.

#include "OracleTestSupport.h"

using namespace dzrf_test;

namespace {

class OracleCopy : public OracleFixture {
protected:
    void SetUp() override
    {
        OracleFixture::SetUp();
        m_oFake.addBucket("source");
        m_oFake.putObject("source", "dir/obj", "copied bytes");
    }
};

TEST_F(OracleCopy, TheCopyRequestNamesTheSourceAndThisBucket)
{
    for (const char* server : {FakeOracle::kObjectStorageHost, FakeOracle::kOtherObjectStorageHost}) {
        SCOPED_TRACE(server);
        auto object = Object("bkt", 26, "", server);
        std::vector<std::string> bodies;
        for (const char* extra : {"", "3"}) {
            m_oFake.clearRequests();
            ASSERT_TRUE(object->CopyRemoteFile("source\\dir/obj", "copy/of obj", extra)) << object->GetLastErrorText();
            const auto posts = m_oFake.requests("POST", "/n/fakens/b/source/actions/copyObject");
            ASSERT_EQ(posts.size(), 1u);
            EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
            bodies.push_back(posts[0].body);
        }
        const std::string region = std::string(server).substr(14, std::string(server).find('.', 14) - 14);
        EXPECT_EQ(bodies[0], "{\"sourceObjectName\": \"dir/obj\", \"destinationRegion\": \"" + region +
                                 "\", \"destinationNamespace\": \"fakens\", \"destinationBucket\": \"bkt\", "
                                 "\"destinationObjectName\": \"copy/of obj\"}");
        EXPECT_EQ(bodies[1], bodies[0]) << "the extra argument changes nothing";
        EXPECT_EQ(m_oFake.object("bkt", "copy/of obj").data, "copied bytes");
    }
}

TEST_F(OracleCopy, ARegionMustBeFoundInTheHost)
{
    const struct {
        const char* server;
        const char* text;
    } cases[] = {
        {"storage.example.com", "Can't find \"objectstorage\" in URI."},
        {"objectstorage", "Can't find \"region\" in URI."},
        {"objectstorage.region-without-domain", "Can't find \"region\" in URI."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        TestOracle object(26, FakeOracle::Account("", c.server), FakeOracle::Secret(), "bkt", 1, 1);
        object.SetMaxRetry(0);
        ASSERT_TRUE(object.Init());
        m_oFake.clearRequests();
        EXPECT_FALSE(object.CopyRemoteFile("source/dir/obj", "copy", ""));
        EXPECT_EQ(object.GetLastErrorCode(), 44070u);
        EXPECT_EQ(object.GetLastErrorText(), c.text);
        EXPECT_TRUE(m_oFake.requests().empty());
    }
}

TEST_F(OracleCopy, TheWorkRequestIsFollowedToItsEnd)
{
    const struct {
        const char* name;
        std::vector<std::string> statuses;
        bool result;
        int polls;
        uint64_t code;
        std::string text;
    } cases[] = {
        {"completed at once", {"COMPLETED"}, true, 1, 0, ""},
        {"queued, running, completed", {"ACCEPTED", "IN_PROGRESS", "COMPLETED"}, true, 3, 0, ""},
        {"never ends", {"IN_PROGRESS"}, false, 301, 44092, "Copy Request took too long to complete."},
        {"cancelling", {"IN_PROGRESS", "CANCELING"}, false, 2, 44087, "Copy Request got cancelled."},
        {"cancelled", {"CANCELED"}, false, 1, 44087, "Copy Request got cancelled."},
        {"failed", {"FAILED"}, false, 1, 44110, "Copy Request failed."},
        {"a status in other letters", {"completed"}, false, 1, 44109, "Copy Request unknown status - completed"},
    };
    auto object = Object();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_oFake.setWorkRequestStatuses(c.statuses);
        m_oFake.clearRequests();
        const int64_t slept = m_oClock.totalSleptMs();
        EXPECT_EQ(object->CopyRemoteFile("source/dir/obj", "copy", ""), c.result);
        const auto polls = m_oFake.requests("GET", "/workRequests/");
        EXPECT_EQ(polls.size(), static_cast<size_t>(c.polls));
        EXPECT_EQ(m_oClock.totalSleptMs() - slept, (c.polls - 1) * 1000LL);
        if (!c.result) {
            EXPECT_EQ(object->GetLastErrorCode(), c.code);
            EXPECT_EQ(object->GetLastErrorText(), c.text);
        }
    }
}

TEST_F(OracleCopy, AWorkRequestThatCannotBeReadIsAnUnknownStatus)
{
    auto object = Object();
    object->SetMaxRetry(0);
    const struct {
        const char* name;
        std::function<std::optional<FakeResponse>(const RecordedRequest&)> override;
        size_t polls;
    } cases[] = {
        {"no work request id",
         [](const RecordedRequest& request) -> std::optional<FakeResponse> {
             if (request.method == "POST")
                 return FakeResponse{202, {}, ""};
             return std::nullopt;
         },
         0},
        {"the work request is not found",
         [](const RecordedRequest& request) -> std::optional<FakeResponse> {
             if (request.path.starts_with("/workRequests/"))
                 return OracleError(404, "NotFound");
             return std::nullopt;
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_oFake.setOverride(c.override);
        m_oFake.clearRequests();
        EXPECT_FALSE(object->CopyRemoteFile("source/dir/obj", "copy", ""));
        EXPECT_EQ(object->GetLastErrorCode(), 44109u);
        EXPECT_EQ(object->GetLastErrorText(), "Copy Request unknown status - ");
        EXPECT_EQ(m_oFake.requests("GET", "/workRequests/").size(), c.polls);
    }
}

TEST_F(OracleCopy, PropertiesAreNotRewrittenByACopy)
{
    m_oFake.putObject("bkt", "a", "data");
    auto object = Object();
    m_oFake.clearRequests();
    DZRFInfo info;
    info.m_MetaDataMap["color"] = "blue";
    EXPECT_FALSE(object->SetFileInfo("bkt/a", info));
    EXPECT_EQ(object->GetLastErrorCode(), 789u);
    EXPECT_EQ(object->GetLastErrorText(), "SetRemoteFileInfo() is not supported for this vendor.");
    EXPECT_TRUE(m_oFake.requests().empty());
}

}  // namespace
