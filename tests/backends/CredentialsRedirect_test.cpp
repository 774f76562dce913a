// Credentials stay with the host they belong to, over every backend that carries a token: a
// service (or whatever answers in its place) that redirects a request, or names another address in
// a reply (a next link, a data node), gets nothing of ours to a second loopback address or port,
// and no such call passes for a success.

#include "CredentialsTestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

// The header lines and query parameters that carry a credential of any backend.
bool CarriesCredential(const RecordedRequest& request)
{
    for (const char* header : {"Authorization", "X-Auth-Token", "X-Storage-Token", "Cookie", "x-amz-security-token"})
        if (request.hasHeader(header))
            return true;
    for (const char* parameter : {"delegation=", "sig=", "token="})
        if (request.query.find(parameter) != std::string::npos)
            return true;
    return false;
}

class CredentialsRedirect : public ::testing::Test {
protected:
    CredentialsRedirect()
    {
        for (FakeHttpServer* server : {&m_otherHost, &m_otherPort})
            server->onDefault([](const RecordedRequest&) { return FakeResponse{200, {}, "x"}; });
    }
    void SetUp() override { ResetTokenBackends(); }
    void TearDown() override { ResetTokenBackends(); }

    // Nothing reached the second address or port.
    void ExpectNothingElsewhere()
    {
        EXPECT_EQ(m_otherHost.requestCount(), 0u);
        EXPECT_EQ(m_otherPort.requestCount(), 0u);
    }

    ScopedConfigStore m_config{""};
    FakeClock m_clock;
    FakeHttpServer m_otherHost{std::string("127.0.0.2")};
    FakeHttpServer m_otherPort;
};

TEST_F(CredentialsRedirect, ARedirectedRequestTakesNoCredentialElsewhereAndFails)
{
    struct Operation {
        const char* name;
        std::function<bool(DZBaseRemoteFile&)> call;
    };
    const Operation operations[] = {
        {"information", [](DZBaseRemoteFile& object) {
             DZRFInfo info;
             return object.GetRemoteFileInfo(kProbeName, info);
         }},
        {"read", [](DZBaseRemoteFile& object) {
             char byte = 0;
             long long read = 0;
             return object.ReadRemoteFile(kProbeName, "", 0, &byte, 1, read);
         }},
        {"write", [](DZBaseRemoteFile& object) {
             std::string name = "new";
             std::string eTag;
             return object.SendRemoteFile("data", "", 0, 4, name, "", 0, eTag);
         }},
        {"delete", [](DZBaseRemoteFile& object) { return object.DeleteRemoteFile(kProbeName); }},
    };
    for (const CredentialedBackendCase& backendCase : CredentialedBackendCases()) {
        ResetTokenBackends();
        const auto backend = backendCase.make();
        for (FakeHttpServer* elsewhere : {&m_otherHost, &m_otherPort}) {
            for (const int httpStatus : {302, 307, 301, 308}) {
                const std::string location = elsewhere->baseUrl() + "/stolen";
                backend->Service().intercept([&backend, location, httpStatus](const RecordedRequest& request) {
                    return backend->IsStorageRequest(request)
                               ? std::optional<FakeResponse>(FakeResponse{httpStatus, {{"Location", location}}, ""})
                               : std::nullopt;
                });
                for (const Operation& operation : operations) {
                    SCOPED_TRACE(std::string(backendCase.name) + " " + operation.name + " " +
                                 std::to_string(httpStatus) + " to " + location);
                    const auto object = backend->Make();
                    EXPECT_FALSE(operation.call(*object));
                    EXPECT_NE(object->GetLastErrorCode(), 0u);
                    ExpectNothingElsewhere();
                }
            }
        }
        backend->Service().intercept(nullptr);
    }
}

TEST_F(CredentialsRedirect, ANextLinkToAnotherHostEndsTheListing)
{
    OneDriveBackend backend;
    for (FakeHttpServer* elsewhere : {&m_otherHost, &m_otherPort}) {
        SCOPED_TRACE(elsewhere->baseUrl());
        const std::string link = elsewhere->baseUrl() + "/v1.0/users/" + kUser + "/drive/root/children?$skiptoken=2";
        backend.Service().intercept([&link](const RecordedRequest& request) -> std::optional<FakeResponse> {
            if (!request.path.ends_with("/children"))
                return std::nullopt;
            const nlohmann::json page = {{"@odata.nextLink", link},
                                         {"value", {{{"name", "first"}, {"size", 1}, {"file", nlohmann::json::object()}}}}};
            return FakeResponse{200, {{"Content-Type", "application/json"}}, page.dump()};
        });
        const auto object = backend.Make();
        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        EXPECT_FALSE(object->GetRemoteFileList("", objects, names, false, false));
        EXPECT_EQ(object->GetLastErrorCode(), 44023u);
        ExpectNothingElsewhere();
    }
}

TEST_F(CredentialsRedirect, ADataNodeElsewhereGetsOnlyWhatTheNameNodeNamed)
{
    // A Data Lake Gen1 name node that names a data node on another address: the part goes there
    // as named, without the bearer token, and the data node's refusal fails it.
    TempDir work;
    FakeWebHdfs fake;
    fake.requireBearer();
    fake.putFile(std::string(kHdfsRoot) + "/big.bin", "");
    for (FakeHttpServer* elsewhere : {&m_otherHost, &m_otherPort}) {
        SCOPED_TRACE(elsewhere->baseUrl());
        elsewhere->clearRequests();
        elsewhere->onDefault([](const RecordedRequest&) { return FakeResponse{401, {}, ""}; });
        const std::string location = elsewhere->baseUrl() + "/webhdfs/v1/" + kHdfsRoot + "/big.bin?op=APPEND&x=1";
        fake.setHook([&location](FakeWebHdfs::Node, const RecordedRequest& request,
                                 const std::function<FakeResponse()>& serve) {
            if (request.method == "POST" && request.query.find("noredirect=true") != std::string::npos)
                return FakeResponse{200, {{"Content-Type", "application/json"}},
                                    nlohmann::json{{"Location", location}}.dump()};
            return serve();
        });
        TestWebHdfs hdfs(31, fake.nameNodeUrl() + "//" + kAdlsClient + "|-|" + kAdlsTenant, "client-secret", kHdfsRoot,
                         7, 1);
        ASSERT_TRUE(hdfs.Init()) << hdfs.GetLastErrorText();
        hdfs.SetUserWriteFolder(work.path());
        hdfs.SetMaxRetry(0);
        hdfs.SetFileName("big.bin");
        std::string eTag;
        EXPECT_FALSE(hdfs.UploadSinglePart("part", "", 0, 0, 4, "", eTag));
        const auto parts = elsewhere->requests();
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].query, "op=APPEND&x=1");
        EXPECT_FALSE(CarriesCredential(parts[0]));
        EXPECT_EQ(fake.entry(std::string(kHdfsRoot) + "/big.bin")->data, "");
    }
}

}  // namespace
