// Redirects in the send loop: the engine follows none, and the loop follows one a call, where the
// backend follows it on purpose, for a read only, to the named address with nothing of ours. A
// request with a body is never sent to an address a reply named: its redirect fails it.

#include "RestTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

// A backend whose service sends every request elsewhere on purpose, as far as its hook goes: what
// the loop still refuses is the loop's own rule.
class FollowingBackend : public RestTestBackend {
public:
    using RestTestBackend::RestTestBackend;

    bool SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData) override
    {
        SendSetUp setUp(*this, request, callbackData, 0);
        if (!setUp.Ready())
            return false;
        FollowEverything hooks(*this);
        const int status = SendAttempts(request, setUp.Record(), setUp.PutProperties(), hooks);
        return status >= 0 && SendOutcome(request, status, "FollowingBackend::SendRequest");
    }

private:
    class FollowEverything : public SendHooks {
    public:
        using SendHooks::SendHooks;
        bool FollowsRedirect(const RequestInfo&) const override { return true; }
    };
};

class RestRedirects : public RestFakeServerTest {
protected:
    std::unique_ptr<FollowingBackend> Make()
    {
        auto object = std::make_unique<FollowingBackend>("http://" + Host() + "//acct");
        EXPECT_TRUE(object->Init());
        object->SetMaxRetry(0);
        return object;
    }
    FakeHttpServer m_oElsewhere{std::string("127.0.0.2")};
};

TEST_F(RestRedirects, OnlyAReadIsFollowedAndOnlyOnce)
{
    m_oElsewhere.onDefault([](const RecordedRequest&) { return FakeResponse{200, {}, "data"}; });
    const std::string location = m_oElsewhere.baseUrl() + "/named?sig=theirs";
    struct Case {
        const char* name;
        DZRFHttpRequestType type;
        int httpStatus;
        bool followed;
        unsigned long code;  // the object's error when not followed
    };
    const Case cases[] = {
        {"GET 302", DZRF_HTTP_GET, 302, true, 0},
        {"GET 308", DZRF_HTTP_GET, 308, true, 0},
        {"HEAD 307", DZRF_HTTP_HEAD, 307, true, 0},
        {"PUT 307", DZRF_HTTP_PUT, 307, false, 44104},
        {"PUT 308", DZRF_HTTP_PUT, 308, false, 44088},
        {"POST 302", DZRF_HTTP_POST, 302, false, 44104},
        {"DELETE 301", DZRF_HTTP_DELETE, 301, false, 44088},
        {"PATCH 307", DZRF_HTTP_PATCH, 307, false, 44104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_oServer.clearRequests();
        m_oElsewhere.clearRequests();
        m_oServer.onDefault([status = c.httpStatus, location](const RecordedRequest&) {
            return FakeResponse{status, {{"Location", location}}, ""};
        });
        auto object = Make();
        RequestInfo request;
        request.m_iRequestType = c.type;
        request.m_sKey = "key";
        request.m_sExtraHeaders = "Authorization: Bearer ours";
        RESTObjectCallbackData record;
        char buffer[16] = {};
        record.m_pReadBuffer = buffer;
        record.m_llBufferSize = sizeof buffer;
        const std::string body = "a body for the service only";
        if (c.type == DZRF_HTTP_PUT || c.type == DZRF_HTTP_POST || c.type == DZRF_HTTP_PATCH)
            record.SetUploadText(body);
        EXPECT_EQ(object->SendRequest(request, &record), c.followed);
        EXPECT_EQ(m_oServer.requestCount(), 1u);
        const auto elsewhere = m_oElsewhere.requests();
        ASSERT_EQ(elsewhere.size(), c.followed ? 1u : 0u);
        if (c.followed) {
            EXPECT_EQ(elsewhere[0].path, "/named");
            EXPECT_EQ(elsewhere[0].query, "sig=theirs");
            // Neither our bearer line nor our key (an engine of this kind signs even without one).
            const std::string authorization = elsewhere[0].header("Authorization");
            EXPECT_EQ(authorization.find("ours"), std::string::npos) << authorization;
            EXPECT_EQ(authorization.find("acct"), std::string::npos) << authorization;
        } else {
            EXPECT_EQ(object->GetLastErrorCode(), c.code);
            EXPECT_NE(object->GetLastErrorText().find("not followed"), std::string::npos);
            EXPECT_EQ(object->GetLastErrorText().find("sig=theirs"), std::string::npos);
        }
    }

    // A redirect from the address followed is not followed again.
    m_oElsewhere.onDefault([location](const RecordedRequest&) {
        return FakeResponse{302, {{"Location", location}}, ""};
    });
    m_oServer.clearRequests();
    m_oElsewhere.clearRequests();
    auto object = Make();
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = "key";
    RESTObjectCallbackData record;
    EXPECT_FALSE(object->SendRequest(request, &record));
    EXPECT_EQ(object->GetLastErrorCode(), 44104u);
    EXPECT_EQ(m_oServer.requestCount(), 1u);
    EXPECT_EQ(m_oElsewhere.requestCount(), 1u);
}

}  // namespace
