// A redirect is the send loop's to follow, and it follows only the reads a service sends elsewhere
// on purpose. Over the backends that share each road: an upload to an address a reply named (an
// upload session, a data node) that is redirected sends nothing to the second address and fails,
// and the file it was to replace keeps its content; a DELETE answered 308 without a location fails,
// and the object stays.

#include "CredentialsTestSupport.h"
#include "S3TestSupport.h"

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

constexpr int kWrite = 2;
constexpr int kNative = 0x400;

std::string Data(size_t size, char first)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(first + i % 23);
    return data;
}

// A native write of the whole data under the name; whether it all went.
bool WriteNative(DZBaseRemoteFile& object, const std::string& name, const std::string& data, long long partKB)
{
    bool ok = object.OpenFile(name, kNative | kWrite, partKB);
    ok = ok && object.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size()));
    ok = object.CloseFile() && ok;
    return ok;
}

class Redirects : public ::testing::Test {
protected:
    Redirects()
    {
        for (FakeHttpServer* server : {&m_otherHost, &m_otherPort})
            server->onDefault([](const RecordedRequest&) { return FakeResponse{201, {}, ""}; });
    }
    void SetUp() override { ResetTokenBackends(); }
    void TearDown() override { ResetTokenBackends(); }

    // The redirects a front may answer with: each status, to another host and to another port.
    std::vector<std::pair<int, std::string>> Elsewhere() const
    {
        std::vector<std::pair<int, std::string>> redirects;
        for (const int status : {307, 308, 302})
            for (const FakeHttpServer* server : {&m_otherHost, &m_otherPort})
                redirects.emplace_back(status, server->baseUrl() + "/stolen?upload=1");
        return redirects;
    }
    FakeResponse Redirect(int status, const std::string& location)
    {
        ++m_iRedirected;
        return FakeResponse{status, {{"Location", location}}, ""};
    }
    void ExpectNothingElsewhere()
    {
        EXPECT_EQ(m_otherHost.requestCount(), 0u);
        EXPECT_EQ(m_otherPort.requestCount(), 0u);
    }

    ScopedConfigStore m_config{""};
    FakeClock m_clock;
    TempDir m_work;
    std::atomic<int> m_iRedirected{0};
    FakeHttpServer m_otherHost{std::string("127.0.0.2")};
    FakeHttpServer m_otherPort;
};

// A OneDrive upload session carries its credential in its address, and so takes no token: a
// redirect of its PUT once sent the whole file to the address it named.
TEST_F(Redirects, AnUploadSessionRedirectedSendsNothingElsewhere)
{
    FakeOneDrive fake;
    fake.addClient(kTenant, kClientId, kClientSecret);
    fake.addUser(kUser);
    const std::string drive = std::string("users/") + kUser + "/drive";
    // One byte more than a single PUT takes: the file goes through a session.
    const std::string old = Data(4194305, 'a');
    const std::string replacement = Data(old.size(), 'A');
    fake.putFile(drive, "big.bin", old);
    for (const auto& [status, location] : Elsewhere()) {
        SCOPED_TRACE(std::to_string(status) + " to " + location);
        m_iRedirected = 0;
        fake.https().intercept([&, status = status, location = location](const RecordedRequest& request) {
            return RequestHost(request) == FakeOneDrive::kContentHost && request.method == "PUT"
                       ? std::optional<FakeResponse>(Redirect(status, location))
                       : std::nullopt;
        });
        DZRFMSOneDrive drive33(33, std::string(FakeOneDrive::kGraphServer) + "//" + kClientId + "|-|" + kTenant,
                               kClientSecret, kUser, 7, 1);
        ASSERT_TRUE(drive33.Init()) << drive33.GetLastErrorText();
        drive33.SetUserWriteFolder(m_work.path());
        drive33.SetMaxRetry(1);
        std::string name = "big.bin";
        std::string eTag;
        EXPECT_FALSE(drive33.SendRemoteFile(replacement.data(), "", 0, replacement.size(), name, "", 0, eTag));
        EXPECT_NE(drive33.GetLastErrorCode(), 0u);
        EXPECT_GT(m_iRedirected.load(), 0);
        EXPECT_TRUE(fake.content(drive, "big.bin") == old);
        ExpectNothingElsewhere();
    }
    fake.https().intercept(nullptr);
}

// A Hadoop name node names the data node a write goes to; whatever answers there with a redirect
// gets no second copy of the data: the file is created, or a part appended, at the data node named
// or not at all.
TEST_F(Redirects, AWriteToADataNodeRedirectedSendsNothingElsewhere)
{
    FakeWebHdfs fake;
    const std::string path = std::string(kHdfsRoot) + "/big.bin";
    const std::string old = Data(4096, 'a');
    struct Write {
        const char* name;
        const char* method;  // of the data node's request
        std::function<bool(TestWebHdfs&)> call;
    };
    const Write writes[] = {
        {"whole file", "PUT",
         [&old](TestWebHdfs& hdfs) {
             const std::string data = Data(old.size(), 'A');
             std::string name = "big.bin";
             std::string eTag;
             return hdfs.SendRemoteFile(data.data(), "", 0, data.size(), name, "", 0, eTag);
         }},
        {"appended part", "POST",
         [](TestWebHdfs& hdfs) {
             hdfs.SetFileName("big.bin");
             std::string eTag;
             return hdfs.UploadSinglePart("part", "", 0, 0, 4, "", eTag);
         }},
    };
    for (const Write& write : writes) {
        for (const auto& [status, location] : Elsewhere()) {
            SCOPED_TRACE(std::string(write.name) + " " + std::to_string(status) + " to " + location);
            ResetWebHdfsState();
            fake.putFile(path, write.method == std::string("PUT") ? old : "");
            m_iRedirected = 0;
            fake.setHook([&, method = std::string(write.method), status = status, location = location](
                             FakeWebHdfs::Node node, const RecordedRequest& request,
                             const std::function<FakeResponse()>& serve) {
                return node == FakeWebHdfs::Node::DataNode && request.method == method ? Redirect(status, location)
                                                                                        : serve();
            });
            TestWebHdfs hdfs(17, fake.nameNodeUrl() + "//hdfsuser", "", kHdfsRoot, 7, 1);
            ASSERT_TRUE(hdfs.Init()) << hdfs.GetLastErrorText();
            hdfs.SetUserWriteFolder(m_work.path());
            hdfs.SetMaxRetry(1);
            EXPECT_FALSE(write.call(hdfs));
            EXPECT_NE(hdfs.GetLastErrorCode(), 0u);
            EXPECT_GT(m_iRedirected.load(), 0);
            EXPECT_EQ(fake.entry(path)->data, write.method == std::string("PUT") ? old : "");
            ExpectNothingElsewhere();
        }
    }
    fake.setHook(nullptr);
}

// A part of a Cloud Storage resumable session redirected: its 308 without a range confirms
// nothing and no other status is an answer; the object stored under the name stays.
TEST_F(Redirects, AResumablePartRedirectedSendsNothingElsewhere)
{
    FakeGoogleCloud fake;
    fake.addServiceAccount(kClientEmail, ServiceAccountKeys().publicKeyFile);
    fake.addHmacKey(kHmacKeyId, kHmacSecret);
    fake.addBucket(kBucket);
    const std::string old = Data(300 * 1024, 'a');
    for (const bool hmac : {false, true}) {
        for (const auto& [status, location] : Elsewhere()) {
            SCOPED_TRACE(std::string(hmac ? "hmac " : "service account ") + std::to_string(status) + " to " +
                         location);
            ResetGcsState();
            fake.putObject(kBucket, "big.bin",
                           FakeGoogleCloud::StoredObject{old, "binary/octet-stream", "STANDARD", {}, {}});
            m_iRedirected = 0;
            fake.https().intercept([&, status = status, location = location](const RecordedRequest& request) {
                return request.method == "PUT" && request.query.find("upload_id=") != std::string::npos
                           ? std::optional<FakeResponse>(Redirect(status, location))
                           : std::nullopt;
            });
            const std::string account = hmac ? std::string(kHmacKeyId) : std::string(kProject) + "|-|" + kClientEmail;
            DZRFGoogleCloud gcs(19, "//" + account, hmac ? kHmacSecret : ServiceAccountKeys().pemKey, kBucket, 7, 1);
            ASSERT_TRUE(gcs.Init()) << gcs.GetLastErrorText();
            gcs.SetUserWriteFolder(m_work.path());
            gcs.SetMaxRetry(1);
            EXPECT_FALSE(WriteNative(gcs, std::string(kBucket) + "/big.bin", Data(old.size(), 'A'), 256));
            EXPECT_NE(gcs.GetLastErrorCode(), 0u);
            EXPECT_GT(m_iRedirected.load(), 0);
            EXPECT_TRUE(fake.object(kBucket, "big.bin").data == old);
            ExpectNothingElsewhere();
        }
    }
    fake.https().intercept(nullptr);
}

// A DELETE answered 308 without a location was once read as done: the file stayed while the call
// reported it removed. Over every backend with a fake, S3 and Azure Blob among them.
TEST_F(Redirects, ADeleteAnswered308WithoutALocationFailsAndTheObjectStays)
{
    // The delete of the probe, every request of the storage service it makes (the DELETE, and
    // whatever a backend asks first or deletes with) answered 308; the object is kept for a look.
    auto refuseDelete = [](CredentialedBackend& backend) {
        auto object = backend.Make();
        std::atomic<int> refused{0};
        backend.Service().intercept([&backend, &refused](const RecordedRequest& request) {
            if (!backend.IsStorageRequest(request))
                return std::optional<FakeResponse>();
            ++refused;
            return std::optional<FakeResponse>(FakeResponse{308, {}, ""});
        });
        EXPECT_FALSE(object->DeleteRemoteFile(kProbeName));
        EXPECT_NE(object->GetLastErrorCode(), 0u);
        EXPECT_GT(refused.load(), 0);
        backend.Service().intercept(nullptr);
        return object;
    };
    for (const CredentialedBackendCase& backendCase : CredentialedBackendCases()) {
        SCOPED_TRACE(backendCase.name);
        ResetTokenBackends();
        const auto backend = backendCase.make();
        const auto object = refuseDelete(*backend);
        DZRFInfo info;
        if (backend->HoldsProbe()) {
            EXPECT_TRUE(object->GetRemoteFileInfo(kProbeName, info)) << object->GetLastErrorText();
        }
    }
    {
        SCOPED_TRACE("s3");
        ResetS3Caches();
        auto fake = std::make_shared<FakeBucketService>("bkt");
        fake->Store(kProbeName);
        SignedBackend backend(fake, fake->server(), [&fake] {
            return std::make_unique<DZRFAMZS3>(15, fake->server().baseUrl() + "//AKID", "SECRET", "bkt", 7, 1);
        });
        refuseDelete(backend);
        EXPECT_TRUE(fake->Has(kProbeName));
    }
    {
        SCOPED_TRACE("azure blob");
        ResetAzureCaches();
        auto fake = std::make_shared<FakeBlobContainer>("box");
        fake->Store(kProbeName);
        SignedBackend backend(fake, fake->https(), [] {
            return std::make_unique<DZRFMSAzure>(3, "blob.core.windows.net//acct", "c2hhcmVkIGtleSBvZiB0aGUgYWNjb3VudA==",
                                                 "box", 7, 1);
        });
        refuseDelete(backend);
        EXPECT_TRUE(fake->Has(kProbeName));
    }
}

}  // namespace
