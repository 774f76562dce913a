// The Data Lake send road on the loopback fake: the service version and the credentials of each
// kind where the kind puts them, error names and texts (also from the x-ms-error-code header of
// a HEAD), deletes of what is not there, and JSON replies through a temporary file that never
// stays behind and never turns a bad reply into an empty success.

#include "DataLakeTestSupport.h"

#include <atomic>
#include <thread>

namespace dzrf_test {
namespace {

// Judges a DZRFMSDataLakeGen2 object from two ends: the return value and last error it gives, and
// the requests that the loopback fake recorded. A typical test tells the fake which credential to
// expect, builds an object whose account text or secret selects that kind, makes a call or two and
// then reads the log. The fixture clears the class-wide token cache before and after each test, so
// the counts of issued tokens start from nothing. Listings also write a reply file into the work
// folder, which is counted after good and bad replies alike.
class DataLakeSend : public DataLakeTest {};

TEST_F(DataLakeSend, SharedKeyRequestsCarryTheVersionAndTheSignature)
{
    auto object = Make();
    ASSERT_TRUE(object->CreateRemoteFolder("dir")) << object->GetLastErrorText();
    const auto requests = Requests("PUT");
    // The count is asserted before the first element is read, so an empty log fails here and not
    // at an index out of range.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/fs/dir");
    EXPECT_EQ(requests[0].query, "resource=directory");
    EXPECT_EQ(requests[0].header("x-ms-version"), "2020-06-12");
    EXPECT_TRUE(requests[0].header("Authorization").starts_with("SharedKey dlacct:"));
    // The Host value is cut at the colon, so a port behind the name does not matter. Without a
    // colon, find gives npos and substr keeps the whole value.
    EXPECT_EQ(requests[0].header("Host").substr(0, requests[0].header("Host").find(':')), "dlacct.dfs.core.windows.net");
    EXPECT_TRUE(m_fake.isDirectory("fs", "dir"));
}

TEST_F(DataLakeSend, SignatureTextJoinsTheQueryOrIsTheQuery)
{
    const std::string sas = std::string("sv=2020-06-12&ss=b&sig=") + kDataLakeSignature;
    m_fake.expectAuth(FakeDataLake::Auth::Sas, kDataLakeSignature);
    m_fake.putFile("fs", "f", "0123456789");
    // The question mark in front of the secret is not part of the signature text: the queries
    // below hold the text without it, after an ampersand if the request has a query of its own and
    // alone if it has none.
    auto object = Make("fs", "?" + sas);
    ASSERT_EQ(object->GetAuthType(), 1);

    ASSERT_TRUE(object->CreateRemoteFolder("dir")) << object->GetLastErrorText();
    char buffer[4] = {};
    long long bytesRead = 0;
    // Offset 2 and length 4 of "0123456789" must give "2345", so the read keeps its range even
    // though the query holds nothing but the signature.
    ASSERT_TRUE(object->ReadRemoteFile("f", "", 2, buffer, 4, bytesRead)) << object->GetLastErrorText();
    EXPECT_EQ(std::string(buffer, 4), "2345");

    const auto requests = Requests("");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "resource=directory&" + sas);
    EXPECT_EQ(requests[1].query, sas);
    for (const RecordedRequest& request : requests) {
        EXPECT_FALSE(request.hasHeader("Authorization"));
        EXPECT_EQ(request.header("x-ms-version"), "2020-06-12");
    }
}

TEST_F(DataLakeSend, BearerKindWithoutATokenSendsNothingAndLeavesNoReplyFile)
{
    ScopedEnvironment connectTo("DZRF_CONNECT_TO", "::127.0.0.1:" + std::to_string(RefusingPort()));
    auto object = Make("fs", "IAM");
    ASSERT_EQ(object->GetAuthType(), 2);
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    EXPECT_FALSE(object->GetRemoteFileList("", files, folders, false, false));
    EXPECT_EQ(object->GetLastErrorCode(), 44207u);
    EXPECT_EQ(m_fake.https().requestCount(), 0u);
    // A listing keeps its JSON reply in a work file, so a token failure must not leave an empty
    // one behind.
    EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(DataLakeSend, ClientCredentialTokenRidesEveryRequestUntilAMinuteBeforeItsEnd)
{
    m_fake.expectAuth(FakeDataLake::Auth::Bearer, "lake-token");
    // The separator "|-|" splits the account text into name, client and tenant. These three fields
    // select kind 3, and the secret is then the client's.
    auto object = Make("fs", "client-secret", Account(std::string(FakeDataLake::kAccount) + "|-|app|-|tenant"));
    ASSERT_EQ(object->GetAuthType(), 3);
    ASSERT_TRUE(object->CreateRemoteFolder("a")) << object->GetLastErrorText();
    // With a token life of 3600 seconds, this step of 3539 leaves 61, so the cached token still
    // serves. The 2 seconds added later leave 59, under the limit of 60, and a second token is
    // fetched.
    m_clock.advanceSeconds(3600 - 61);
    ASSERT_TRUE(object->CreateRemoteFolder("b")) << object->GetLastErrorText();
    EXPECT_EQ(m_fake.tokensIssued(), 1u);
    m_clock.advanceSeconds(2);
    ASSERT_TRUE(object->CreateRemoteFolder("c")) << object->GetLastErrorText();
    EXPECT_EQ(m_fake.tokensIssued(), 2u);
    for (const RecordedRequest& request : Requests("PUT")) {
        EXPECT_EQ(request.header("Authorization"), "Bearer lake-token");
        EXPECT_EQ(request.query, "resource=directory");
    }
}

TEST_F(DataLakeSend, WorkersOfOneObjectShareOneTokenFetch)
{
    // The cache is empty when the six workers start, so they may all want a token at the same
    // moment. One issued token shows that one worker's fetch serves the others too.
    m_fake.expectAuth(FakeDataLake::Auth::Bearer, "lake-token");
    auto object = Make("fs", "client-secret", Account(std::string(FakeDataLake::kAccount) + "|-|app|-|tenant"));
    std::vector<std::thread> workers;
    std::atomic<int> made{0};
    for (int i = 0; i < 6; ++i)
        workers.emplace_back([&, i] {
            if (object->CreateRemoteFolder("d" + std::to_string(i)))
                ++made;
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(made.load(), 6);
    EXPECT_EQ(m_fake.tokensIssued(), 1u);
}

TEST_F(DataLakeSend, ManagedIdentityTokenComesFromTheInstanceMetadataService)
{
    FakeHttpServer metadata;
    metadata.on("GET", "/metadata/identity/oauth2/token",
                FakeResponse{200, {{"Content-Type", "application/json"}},
                             "{\"access_token\":\"vm-token\",\"expires_in\":\"3600\",\"token_type\":\"Bearer\"}"});
    // The rule for the metadata address on port 80 comes first and leads to the plain server. The
    // second names no host or port, so it matches whatever is left and leads to the HTTPS fake.
    ScopedEnvironment connectTo("DZRF_CONNECT_TO", "169.254.169.254:80:127.0.0.1:" + std::to_string(metadata.port()) +
                                                       ",::127.0.0.1:" + std::to_string(m_fake.https().port()));
    m_fake.expectAuth(FakeDataLake::Auth::Bearer, "vm-token");
    // The two account texts reach kind 2 by different ways: the first names IAM in its second
    // field, the second is a bare name and leaves the choice to the secret.
    for (const std::string& account : {std::string(FakeDataLake::kAccount) + "|-|IAM", std::string(FakeDataLake::kAccount)}) {
        // Without this reset the second round would use the first round's cached token, and the
        // metadata server would count one request, not two.
        ResetDataLakeState();
        auto object = Make("fs", "IAM", Account(account));
        ASSERT_EQ(object->GetAuthType(), 2);
        ASSERT_TRUE(object->CreateRemoteFolder("d")) << object->GetLastErrorText();
        // The log still holds the first round's request, so the newest one is read.
        EXPECT_EQ(Requests("PUT").back().header("Authorization"), "Bearer vm-token");
    }
    EXPECT_EQ(metadata.requestCount(), 2u);
}

TEST_F(DataLakeSend, StoredCredentialWithoutTheCloudAuthenticationServiceSendsNothing)
{
    // A number in the second field selects kind 4, whatever the secret. Its failure to get a token
    // gives the same code as the bearer kind's.
    auto object = Make("fs", "", Account(std::string(FakeDataLake::kAccount) + "|-|5"));
    ASSERT_EQ(object->GetAuthType(), 4);
    EXPECT_FALSE(object->CreateRemoteFolder("d"));
    EXPECT_EQ(object->GetLastErrorCode(), 44207u);
    EXPECT_EQ(m_fake.https().requestCount(), 0u);
}

TEST_F(DataLakeSend, ErrorNamesMapByTheTableThenByTheAzureTable)
{
    struct Case {
        const char* name;
        int32_t code;
    };
    // Case does not matter in the lookup, as the second row shows. A name that neither table knows
    // ends as 44103, and so does a null name.
    const Case cases[] = {
        {"PathNotFound", 993},
        {"pathnotFOUND", 993},
        {"FilesystemNotFound", 1005},
        {"PathAlreadyExists", 44158},
        {"AuthorizationFailure", 44136},
        {"LeaseLost", 44041},
        {"InvalidSourceUri", 44070},
        {"HierarchicalNamespaceNotEnabled", 789},
        {"AuthenticationFailed", 44136},  // Azure Blob's name
        {"ServerBusy", 44149},            // Azure Blob's name
        {"NoSuchThingAnywhere", 44103},
    };
    for (const Case& c : cases) {
        int32_t code = 0;
        DZRFMSDataLakeGen2::ErrorParseCallback(c.name, &code);
        EXPECT_EQ(code, c.code) << c.name;
    }
    int32_t code = 0;
    DZRFMSDataLakeGen2::ErrorParseCallback(nullptr, &code);
    EXPECT_EQ(code, 44103);
}

TEST_F(DataLakeSend, HeadOfAMissingPathTakesItsTextFromTheErrorCodeHeader)
{
    auto object = Make();
    DZRFInfo info;
    // A reply to HEAD has no body, so the header is the one place where the error name can come
    // from. The code is 44107 here, not the 993 that the same name gets from the table.
    EXPECT_FALSE(object->GetRemoteFileInfo("missing", info));
    EXPECT_EQ(object->GetLastErrorCode(), 44107u);
    EXPECT_EQ(object->GetLastErrorString(), "PathNotFound");
}

TEST_F(DataLakeSend, DeleteOfAMissingFileSystemSucceedsButAMissingDirectoryDoesNot)
{
    auto object = Make();
    // The call returns true and still leaves 1005 as the last error, so a caller must go by the
    // return value and not by the code.
    EXPECT_TRUE(object->DeleteRootFolder("nofs"));
    EXPECT_EQ(object->GetLastErrorCode(), 1005u);
    EXPECT_FALSE(object->DeleteRemoteFolder("nodir"));
    EXPECT_EQ(object->GetLastErrorCode(), 993u);
    EXPECT_TRUE(object->DeleteRemoteFile("nofile"));
}

TEST_F(DataLakeSend, JsonReplyFileIsGoneAfterSuccessAndFailure)
{
    m_fake.putFile("fs", "a", "1");
    auto object = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("", files, folders, false, false)) << object->GetLastErrorText();
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(WorkFiles(), 0u);

    // The same vectors are passed again, and this time the service's refusal, not a listing, is
    // the reply that must be cleaned up.
    EXPECT_FALSE(object->GetRemoteFileList("nodir", files, folders, false, false));
    EXPECT_EQ(object->GetLastErrorCode(), 993u);
    EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(DataLakeSend, GoodStatusWithAReplyThatIsNotJsonFailsTheListing)
{
    m_fake.setIntercept([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method != "GET")
            return std::nullopt;
        // The status is 200 but the array and its first object are never closed. The parse must
        // decide the result, and the half-read entry "a" must not reach the caller's list.
        return FakeResponse{200, {{"Content-Type", "application/json"}}, "{\"paths\": [ {\"name\": \"a\""};
    });
    auto object = Make();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    EXPECT_FALSE(object->GetRemoteFileList("", files, folders, false, false));
    EXPECT_EQ(object->GetLastErrorCode(), 44023u);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(DataLakeSend, NoPlaceForTheJsonReplyFailsBeforeAnythingIsSent)
{
    auto object = Make();
    // The parent folder does not exist, so the reply file cannot be created. The listing then ends
    // with 44023, the code of an unreadable reply, before a request goes out.
    object->SetWorkFolder(m_work.file("missing/folder"));
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    EXPECT_FALSE(object->GetRemoteFileList("", files, folders, false, false));
    EXPECT_EQ(object->GetLastErrorCode(), 44023u);
    EXPECT_EQ(m_fake.https().requestCount(), 0u);
}

}  // namespace
}  // namespace dzrf_test
