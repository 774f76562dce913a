#pragma once
// Support of the credential tests over every backend that carries a token: each such backend on
// its loopback fake, set up with one stored object ("probe") and driven the same way, so that one
// table of backends states each rule once.

#include "AzureTestSupport.h"
#include "DZRemoteFile/DZRFAliCloud.h"
#include "DZRemoteFile/DZRFCMCCoNest.h"
#include "DZRemoteFile/DZRFCaringoCAStor.h"
#include "DZRemoteFile/DZRFDDNWOS.h"
#include "DZRemoteFile/DZRFEMCAtmos.h"
#include "DZRemoteFile/DZRFHDSHCP.h"
#include "DZRemoteFile/DZRFIsilonOneFS.h"
#include "DZRemoteFile/DZRFKingsoftKS3.h"
#include "DZRemoteFile/DZRFOracleBMCS.h"
#include "DataLakeTestSupport.h"
#include "DriveTestSupport.h"
#include "GcsTestSupport.h"
#include "SwiftTestSupport.h"
#include "WebHdfsTestSupport.h"
#include "support/FakeAtmos.h"
#include "support/FakeCastor.h"
#include "support/FakeHcp.h"
#include "support/FakeONest.h"
#include "support/FakeOneFs.h"
#include "support/FakeOracle.h"
#include "support/FakeVendorS3.h"
#include "support/FakeWos.h"
#include "support/FakeServiceTools.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace dzrf_test {

// The name of the object every backend's fake holds.
inline constexpr const char* kProbeName = "probe";

// One backend that sends credentials (a token, a signature, a cookie, a login), on its fake.
// Objects are made with 3 retries.
class CredentialedBackend {
public:
    virtual ~CredentialedBackend() = default;
    // A new initialised object of the backend.
    virtual std::unique_ptr<DZBaseRemoteFile> Make() = 0;
    // Whether the fake holds an object named kProbeName (a store that names its objects itself
    // cannot).
    virtual bool HoldsProbe() const { return true; }
    // The server that plays the storage service, and whether a request it took was one of the
    // storage service's (not a login).
    virtual FakeHttpServer& Service() = 0;
    virtual bool IsStorageRequest(const RecordedRequest& request) const = 0;
};

// One backend that carries a token.
class TokenBackend : public CredentialedBackend {
public:
    // The fake refuses every token it has handed out so far, as a service refuses a revoked or
    // expired one; a new grant is taken.
    virtual void RefuseTokens() = 0;
    virtual size_t TokensIssued() const = 0;
    // Every later request to the token endpoint is answered with the HTTP status.
    virtual void FailTokenEndpoint(int httpStatus) = 0;
    virtual size_t TokenRequests() const = 0;
};

// The process-wide token caches and sets of every token backend, emptied.
inline void ResetTokenBackends()
{
    ResetAzureCaches();
    ResetDataLakeState();
    ResetOneDriveState();
    ResetGcsState();
    ResetSwiftCaches();
    ResetWebHdfsState();
}

inline std::unique_ptr<DZBaseRemoteFile> Initialised(std::unique_ptr<DZBaseRemoteFile> object)
{
    EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
    object->SetMaxRetry(3);
    return object;
}

// Swift with its tempauth login (v1.0).
class SwiftBackend : public TokenBackend {
public:
    SwiftBackend()
    {
        m_fake.createContainer("c");
        m_fake.putObject("c", kProbeName, "x");
    }
    std::unique_ptr<DZBaseRemoteFile> Make() override
    {
        return Initialised(std::make_unique<DZRFRSCloudFiles>(14, m_fake.account(), "testing", "c", 7, 1));
    }
    void RefuseTokens() override { m_fake.forgetTokens(); }
    size_t TokensIssued() const override { return m_fake.issuedTokens().size(); }
    void FailTokenEndpoint(int httpStatus) override
    {
        m_fake.server().intercept([httpStatus](const RecordedRequest& request) {
            return request.path.starts_with("/auth/") ? std::optional<FakeResponse>(FakeResponse{httpStatus, {}, ""})
                                                      : std::nullopt;
        });
    }
    size_t TokenRequests() const override { return m_fake.count("GET", "/auth/"); }
    FakeHttpServer& Service() override { return m_fake.server(); }
    bool IsStorageRequest(const RecordedRequest& request) const override { return request.path.starts_with("/v1/"); }

private:
    FakeSwift m_fake;
};

// Azure Blob with an AD application (kind 3): the service and the AD token endpoint scripted here.
class AzureBearerBackend : public TokenBackend {
public:
    AzureBearerBackend()
    {
        m_fake.https().onDefault([this](const RecordedRequest& request) { return Answer(request); });
    }
    std::unique_ptr<DZBaseRemoteFile> Make() override
    {
        return Initialised(
            std::make_unique<DZRFMSAzure>(3, "blob.core.windows.net//acct|-|app|-|tenant", "secret", "box", 7, 1));
    }
    void RefuseTokens() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_valid.clear();
    }
    size_t TokensIssued() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_iGrants;
    }
    void FailTokenEndpoint(int httpStatus) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_iTokenFailure = httpStatus;
    }
    size_t TokenRequests() const override { return m_fake.To("login.microsoftonline.com").size(); }
    FakeHttpServer& Service() override { return m_fake.https(); }
    bool IsStorageRequest(const RecordedRequest& request) const override
    {
        return request.header("Host") != "login.microsoftonline.com";
    }

private:
    FakeResponse Answer(const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (request.header("Host") == "login.microsoftonline.com") {
            if (m_iTokenFailure != 0)
                return AzureResponse(m_iTokenFailure);
            const std::string token = "tok" + std::to_string(++m_iGrants);
            m_valid.insert(token);
            return AzureResponse(200, {{"Content-Type", "application/json"}},
                                 "{\"token_type\":\"Bearer\",\"expires_in\":3600,\"access_token\":\"" + token + "\"}");
        }
        const std::string authorization = request.header("Authorization");
        if (!authorization.starts_with("Bearer ") || m_valid.count(authorization.substr(7)) == 0)
            return AzureResponse(401, {{"x-ms-error-code", "InvalidAuthenticationInfo"}});
        if (request.path != std::string("/box/") + kProbeName)
            return AzureResponse(404, {{"x-ms-error-code", "BlobNotFound"}});
        return AzureResponse(request.method == "DELETE" ? 202 : 200,
                             {{"Content-Length", "1"}, {"Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT"}});
    }

    FakeAzure m_fake;
    mutable std::mutex m_mutex;
    std::set<std::string> m_valid;
    size_t m_iGrants = 0;
    int m_iTokenFailure = 0;
};

// Data Lake with an AD application's bearer token.
class DataLakeBearerBackend : public TokenBackend {
public:
    DataLakeBearerBackend()
    {
        m_fake.expectAuth(FakeDataLake::Auth::Bearer, "lake-token");
        m_fake.addFileSystem("fs");
        m_fake.putFile("fs", kProbeName, "x");
        m_fake.setIntercept([this](const RecordedRequest& request) -> std::optional<FakeResponse> {
            if (RequestHost(request) != FakeDataLake::kLoginHost)
                return std::nullopt;
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_iTokenRequests;
            if (m_iTokenFailure == 0)
                return std::nullopt;
            return FakeResponse{m_iTokenFailure, {}, ""};
        });
    }
    std::unique_ptr<DZBaseRemoteFile> Make() override
    {
        auto object = std::make_unique<DZRFMSDataLakeGen2>(
            36, std::string("https://") + FakeDataLake::kServer + "//" + FakeDataLake::kAccount + "|-|app|-|tenant",
            "client-secret", "fs", 7, 1);
        object->SetUserWriteFolder(m_work.path());
        return Initialised(std::move(object));
    }
    void RefuseTokens() override { m_fake.revokeTokens(); }
    size_t TokensIssued() const override { return m_fake.tokensIssued(); }
    void FailTokenEndpoint(int httpStatus) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_iTokenFailure = httpStatus;
    }
    size_t TokenRequests() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_iTokenRequests;
    }
    FakeHttpServer& Service() override { return m_fake.https(); }
    bool IsStorageRequest(const RecordedRequest& request) const override
    {
        return RequestHost(request) != FakeDataLake::kLoginHost;
    }

private:
    TempDir m_work;
    FakeDataLake m_fake;
    mutable std::mutex m_mutex;
    size_t m_iTokenRequests = 0;
    int m_iTokenFailure = 0;
};

// OneDrive for a user's drive, with the client-credentials grant.
class OneDriveBackend : public TokenBackend {
public:
    OneDriveBackend()
    {
        m_fake.addClient(kTenant, kClientId, kClientSecret);
        m_fake.addUser(kUser);
        m_fake.putFile(std::string("users/") + kUser + "/drive", kProbeName, "x");
    }
    std::unique_ptr<DZBaseRemoteFile> Make() override
    {
        return Initialised(std::make_unique<DZRFMSOneDrive>(
            33, std::string(FakeOneDrive::kGraphServer) + "//" + kClientId + "|-|" + kTenant, kClientSecret, kUser, 7, 1));
    }
    void RefuseTokens() override { m_fake.revokeTokens(); }
    size_t TokensIssued() const override { return m_fake.tokensIssued(); }
    void FailTokenEndpoint(int httpStatus) override
    {
        m_fake.https().on("POST", std::string("/") + kTenant + "/oauth2/v2.0/token", FakeResponse{httpStatus, {}, ""});
    }
    size_t TokenRequests() const override
    {
        size_t count = 0;
        for (const RecordedRequest& request : m_fake.https().requests())
            count += request.path.ends_with("/oauth2/v2.0/token") ? 1 : 0;
        return count;
    }
    FakeHttpServer& Service() override { return m_fake.https(); }
    bool IsStorageRequest(const RecordedRequest& request) const override
    {
        return RequestHost(request) == "graph.microsoft.com";
    }

private:
    mutable FakeOneDrive m_fake;
};

// Cloud Storage with a service account's JSON key.
class GcsBearerBackend : public TokenBackend {
public:
    GcsBearerBackend()
    {
        m_fake.addServiceAccount(kClientEmail, ServiceAccountKeys().publicKeyFile);
        m_fake.addBucket(kBucket);
        m_fake.putObject(kBucket, kProbeName, FakeGoogleCloud::StoredObject{"x", "text/plain", "STANDARD", {}, {}});
    }
    std::unique_ptr<DZBaseRemoteFile> Make() override
    {
        return Initialised(std::make_unique<DZRFGoogleCloud>(19, std::string("//") + kProject + "|-|" + kClientEmail,
                                                              ServiceAccountKeys().pemKey, kBucket, 7, 1));
    }
    void RefuseTokens() override { m_fake.revokeTokens(); }
    size_t TokensIssued() const override { return m_fake.grants().size(); }
    void FailTokenEndpoint(int httpStatus) override { m_fake.setTokenReply(FakeResponse{httpStatus, {}, ""}); }
    size_t TokenRequests() const override
    {
        size_t count = 0;
        for (const RecordedRequest& request : m_fake.requests())
            count += request.path == "/oauth2/v3/token" ? 1 : 0;
        return count;
    }
    FakeHttpServer& Service() override { return m_fake.https(); }
    bool IsStorageRequest(const RecordedRequest& request) const override { return request.path != "/oauth2/v3/token"; }

private:
    FakeGoogleCloud m_fake;
};

// A Data Lake Gen1 account on WebHDFS (type 31), with its bearer token.
class WebHdfsBearerBackend : public TokenBackend {
public:
    WebHdfsBearerBackend()
    {
        m_fake.requireBearer();
        m_fake.putFile(std::string(kHdfsRoot) + "/" + kProbeName, "x");
    }
    std::unique_ptr<DZBaseRemoteFile> Make() override
    {
        auto object = std::make_unique<DZRFWebHDFS>(31, m_fake.nameNodeUrl() + "//" + kAdlsClient + "|-|" + kAdlsTenant,
                                                    "client-secret", kHdfsRoot, 7, 1);
        object->SetUserWriteFolder(m_work.path());
        return Initialised(std::move(object));
    }
    void RefuseTokens() override { m_fake.revokeBearerTokens(); }
    size_t TokensIssued() const override { return static_cast<size_t>(m_fake.bearerTokensIssued()); }
    void FailTokenEndpoint(int httpStatus) override
    {
        m_fake.setHook([httpStatus](FakeWebHdfs::Node node, const RecordedRequest&,
                                    const std::function<FakeResponse()>& serve) {
            return node == FakeWebHdfs::Node::TokenEndpoint ? FakeResponse{httpStatus, {}, ""} : serve();
        });
    }
    size_t TokenRequests() const override { return m_fake.tokenEndpoint().requestCount(); }
    FakeHttpServer& Service() override { return m_fake.nameNode(); }
    bool IsStorageRequest(const RecordedRequest&) const override { return true; }

private:
    TempDir m_work;
    mutable FakeWebHdfs m_fake;
};

// The token backends by name, each made afresh for a case, with the requests one token fetch
// makes when its endpoint keeps answering 500 to an object of 3 retries (Swift ends a login at
// the identity service's first 500).
struct TokenBackendCase {
    const char* name;
    std::function<std::unique_ptr<TokenBackend>()> make;
    size_t triesOfAFailingFetch;
};

inline const std::vector<TokenBackendCase>& TokenBackendCases()
{
    static const std::vector<TokenBackendCase> cases = {
        {"swift", [] { return std::make_unique<SwiftBackend>(); }, 1},
        {"azure", [] { return std::make_unique<AzureBearerBackend>(); }, 4},
        {"datalake", [] { return std::make_unique<DataLakeBearerBackend>(); }, 4},
        {"onedrive", [] { return std::make_unique<OneDriveBackend>(); }, 4},
        {"gcs", [] { return std::make_unique<GcsBearerBackend>(); }, 4},
        {"webhdfs", [] { return std::make_unique<WebHdfsBearerBackend>(); }, 4},
    };
    return cases;
}

// A backend that signs its requests or carries a key, a cookie or a login of its own, on a fake
// that plays its service.
class SignedBackend : public CredentialedBackend {
public:
    using Maker = std::function<std::unique_ptr<DZBaseRemoteFile>()>;
    using StorageTest = std::function<bool(const RecordedRequest&)>;
    SignedBackend(std::shared_ptr<void> fake, FakeHttpServer& service, Maker make, StorageTest isStorage = nullptr,
                  bool holdsProbe = true)
        : m_pFake(std::move(fake)),
          m_rService(service),
          m_make(std::move(make)),
          m_isStorage(std::move(isStorage)),
          m_bHoldsProbe(holdsProbe)
    {
    }
    std::unique_ptr<DZBaseRemoteFile> Make() override { return Initialised(m_make()); }
    bool HoldsProbe() const override { return m_bHoldsProbe; }
    FakeHttpServer& Service() override { return m_rService; }
    bool IsStorageRequest(const RecordedRequest& request) const override
    {
        return !m_isStorage || m_isStorage(request);
    }

private:
    std::shared_ptr<void> m_pFake;
    FakeHttpServer& m_rService;
    Maker m_make;
    StorageTest m_isStorage;
    bool m_bHoldsProbe;
};

struct CredentialedBackendCase {
    const char* name;
    std::function<std::unique_ptr<CredentialedBackend>()> make;
};

// Every token backend, and the backends that sign (S3 has a test of its own), carry a shared
// access signature, a cookie or a login.
inline std::vector<CredentialedBackendCase> CredentialedBackendCases()
{
    std::vector<CredentialedBackendCase> cases;
    for (const TokenBackendCase& token : TokenBackendCases())
        cases.push_back({token.name, token.make});
    cases.push_back({"azure shared key", [] {
                         auto fake = std::make_shared<FakeAzure>();
                         return std::make_unique<SignedBackend>(
                             fake, fake->https(),
                             [] {
                                 return std::make_unique<DZRFMSAzure>(3, "blob.core.windows.net//acct",
                                                                      "c2hhcmVkIGtleSBvZiB0aGUgYWNjb3VudA==", "box", 7, 1);
                             },
                             nullptr, false);
                     }});
    cases.push_back({"azure shared access signature", [] {
                         auto fake = std::make_shared<FakeAzure>();
                         return std::make_unique<SignedBackend>(
                             fake, fake->https(),
                             [] {
                                 return std::make_unique<DZRFMSAzure>(3, "blob.core.windows.net//acct",
                                                                      "sv=2019-12-12&sig=c2ln", "box", 7, 1);
                             },
                             nullptr, false);
                     }});
    cases.push_back({"data lake shared access signature", [] {
                         auto fake = std::make_shared<FakeDataLake>();
                         fake->expectAuth(FakeDataLake::Auth::Sas, "c2ln");
                         fake->addFileSystem("fs");
                         fake->putFile("fs", kProbeName, "x");
                         return std::make_unique<SignedBackend>(fake, fake->https(), [] {
                             return std::make_unique<DZRFMSDataLakeGen2>(
                                 36, std::string("https://") + FakeDataLake::kServer + "//" + FakeDataLake::kAccount,
                                 "sv=2020-06-12&sig=c2ln", "fs", 7, 1);
                         });
                     }});
    cases.push_back({"cloud storage signature", [] {
                         auto fake = std::make_shared<FakeGoogleCloud>();
                         fake->addHmacKey(kHmacKeyId, kHmacSecret);
                         fake->addBucket(kBucket);
                         fake->putObject(kBucket, kProbeName,
                                         FakeGoogleCloud::StoredObject{"x", "text/plain", "STANDARD", {}, {}});
                         return std::make_unique<SignedBackend>(fake, fake->https(), [] {
                             return std::make_unique<DZRFGoogleCloud>(19, std::string("//") + kHmacKeyId, kHmacSecret,
                                                                      kBucket, 7, 1);
                         });
                     }});
    cases.push_back({"oracle signature", [] {
                         auto fake = std::make_shared<FakeOracle>();
                         fake->addBucket("bkt");
                         fake->putObject("bkt", kProbeName, "x");
                         return std::make_unique<SignedBackend>(
                             fake, fake->https(),
                             [] {
                                 return std::make_unique<DZRFOracleBMCS>(26, FakeOracle::Account(), FakeOracle::Secret(),
                                                                         "bkt", 7, 1);
                             },
                             [](const RecordedRequest& request) {
                                 return RequestHost(request) == FakeOracle::kObjectStorageHost;
                             });
                     }});
    cases.push_back({"atmos signature", [] {
                         auto fake = std::make_shared<FakeAtmos>();
                         fake->putDirectory("r");
                         fake->putObject(std::string("r/") + kProbeName, "x");
                         return std::make_unique<SignedBackend>(fake, fake->server(), [] {
                             return std::make_unique<DZRFEMCAtmos>(9, FakeAtmos::Account(), FakeAtmos::kSecret, "r", 7, 1);
                         });
                     }});
    cases.push_back({"hcp cookie", [] {
                         auto fake = std::make_shared<FakeHcp>("ns", "hcp-user", "hcp-secret");
                         fake->putObject(kProbeName, "x");
                         return std::make_unique<SignedBackend>(fake, fake->server(), [fake] {
                             return std::make_unique<DZRFHDSHCP>(12, fake->url(1) + "//hcp-user", "hcp-secret", "ns", 7, 1);
                         });
                     }});
    cases.push_back({"onefs login", [] {
                         auto fake = std::make_shared<FakeOneFs>("backup-admin", "one-fs-secret");
                         fake->addShare("data", "/ifs/data");
                         fake->putFile(std::string("/ifs/data/") + kProbeName, "x");
                         return std::make_unique<SignedBackend>(fake, fake->server(), [fake] {
                             return std::make_unique<DZRFIsilonOneFS>(62, fake->url(1) + "//backup-admin", "one-fs-secret",
                                                                      "data", 7, 1);
                         });
                     }});
    cases.push_back({"onest signature", [] {
                         auto fake = std::make_shared<FakeONest>();
                         fake->addContainer("box");
                         fake->putObject("box", kProbeName, "x");
                         return std::make_unique<SignedBackend>(fake, fake->server(), [] {
                             return std::make_unique<DZRFCMCCoNest>(16, FakeONest::Account(), FakeONest::kSecret, "box",
                                                                    7, 1);
                         });
                     }});
    for (const auto dialect : {FakeVendorS3::Dialect::Kingsoft, FakeVendorS3::Dialect::AliCloud}) {
        const bool ks3 = dialect == FakeVendorS3::Dialect::Kingsoft;
        cases.push_back({ks3 ? "ks3 signature" : "oss signature", [dialect, ks3] {
                             const std::string endpoint =
                                 ks3 ? "ks3-cn-beijing.ksyuncs.com" : "oss-cn-hangzhou.aliyuncs.com";
                             auto fake = std::make_shared<FakeVendorS3>(dialect, std::vector<std::string>{endpoint},
                                                                        "VENDORKEY", "vendor/secret");
                             fake->addBucket("bkt", ks3 ? "" : "oss-cn-hangzhou");
                             fake->putObject("bkt", kProbeName, FakeVendorS3::Object("x"));
                             return std::make_unique<SignedBackend>(fake, fake->https(), [endpoint, ks3] {
                                 const std::string account = "https://" + endpoint + "//VENDORKEY";
                                 return ks3 ? std::unique_ptr<DZBaseRemoteFile>(std::make_unique<DZRFKingsoftKS3>(
                                                  32, account, "vendor/secret", "bkt", 7, 1))
                                            : std::make_unique<DZRFAliCloud>(23, account, "vendor/secret", "bkt", 7, 1);
                             });
                         }});
    }
    cases.push_back({"wos login", [] {
                         auto fake = std::make_shared<FakeWos>("wos-user", "wos-secret");
                         return std::make_unique<SignedBackend>(
                             fake, fake->server(1),
                             [fake] {
                                 return std::make_unique<DZRFDDNWOS>(54, fake->nodes() + "//wos-user", "wos-secret",
                                                                     "p", 7, 1);
                             },
                             nullptr, false);
                     }});
    cases.push_back({"castor login", [] {
                         auto fake = std::make_shared<FakeCastor>("castor-user", "castor-secret");
                         return std::make_unique<SignedBackend>(
                             fake, fake->server(1),
                             [fake] {
                                 return std::make_unique<DZRFCaringoCAStor>(51, fake->nodes() + "//castor-user",
                                                                            "castor-secret", "c", 7, 1);
                             },
                             nullptr, false);
                     }});
    return cases;
}

}  // namespace dzrf_test
