// No secret reaches a log. For each family of credentials, a session against its fake service
// logs in, writes files (one of them failing on the way), reads them back (through the redirects
// the service makes), lists them and misses a file, once under each trace the engine installs: the
// activity trace at the highest debug level, the verbose trace with its dumps of reply headers,
// and the detail trace of the marker file. Neither a line of the log callback nor any file of the
// log folder (the request statistics included) may hold the account's secret or a credential the
// service handed out, nor may the text that the hex dumps show over their lines.

#include "DZRemoteFile/CloudLog.h"
#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFGoogleCloud.h"
#include "DZRemoteFile/DZRFMSAzure.h"
#include "DZRemoteFile/DZRFMSDataLakeGen2.h"
#include "DZRemoteFile/DZRFMSOneDrive.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "request/DZRFRequestStat.h"
#include "support/FakeDataLake.h"
#include "support/FakeGoogleCloud.h"
#include "support/FakeHcp.h"
#include "support/FakeOneDrive.h"
#include "support/FakeSwift.h"
#include "support/FakeVendorS3.h"
#include "support/FakeWebHdfs.h"
#include "support/KerberosRealm.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

constexpr long long kPieceKB = 16;
constexpr long long kPiece = kPieceKB * 1024;

// A cut answer: the headers, then the connection closes.
FakeResponse Cut()
{
    FakeResponse cut{200, {{"Content-Type", "application/octet-stream"}}, std::string(64, 'x')};
    cut.dropAfter = 0;
    return cut;
}

// One family of credentials: its fake service, the account that reaches it, what never goes to a
// log, and the failure of one write on the way.
class Family {
public:
    virtual ~Family() = default;
    virtual int Type() const = 0;
    virtual std::string Account() const = 0;
    virtual std::string Secret() const = 0;
    virtual std::string Root() const = 0;
    // The next native upload fails part of the way (a part cut off, or refused).
    virtual void FailNextUpload() = 0;
    // The account's secret and every credential the service has handed out so far.
    virtual std::vector<std::string> Secrets() const = 0;
};

// Graph: a client secret for bearer tokens; downloads redirected to, and upload sessions at,
// addresses whose "tempauth" is their credential.
class OneDrive : public Family {
public:
    OneDrive()
    {
        DZRFMSOneDrive::m_gCachedTokenList.Clear();
        m_fake.addClient("contoso.onmicrosoft.com", "log-app", kSecret);
        m_fake.addUser("log@contoso.onmicrosoft.com");
    }
    ~OneDrive() override { DZRFMSOneDrive::m_gCachedTokenList.Clear(); }
    int Type() const override { return 33; }
    std::string Account() const override
    {
        return std::string(FakeOneDrive::kGraphServer) + "//log-app|-|contoso.onmicrosoft.com";
    }
    std::string Secret() const override { return kSecret; }
    std::string Root() const override { return "log@contoso.onmicrosoft.com"; }
    void FailNextUpload() override { m_fake.dropNextUploadRange(); }
    std::vector<std::string> Secrets() const override
    {
        std::vector<std::string> secrets = m_fake.credentialsIssued();
        secrets.push_back(kSecret);
        return secrets;
    }

private:
    static constexpr const char* kSecret = "Graph~client~secret~0042";
    FakeOneDrive m_fake;
};

// Data Lake with a shared access signature in every address; a read answered once with a
// redirect within the service, whose address keeps the signature (the read goes again, where it
// was sent).
class DataLakeSas : public Family {
public:
    DataLakeSas()
    {
        DZRFMSAzure::m_gCachedTokenList.Clear();
        m_fake.addFileSystem("logs");
        m_fake.expectAuth(FakeDataLake::Auth::Sas, kSignature);
        m_fake.setIntercept([this](const RecordedRequest& request) -> std::optional<FakeResponse> {
            if (request.method == "PATCH" && request.query.find("action=append") != std::string::npos &&
                m_bFailNext.exchange(false))
                return Cut();
            if (request.method == "GET" && request.query.find("resource=") == std::string::npos &&
                request.query.find("moved=1") == std::string::npos && !m_bRedirected.exchange(true))
                return FakeResponse{307,
                                    {{"Location", "https://" + request.header("Host") + request.path + "?moved=1&" +
                                                      request.query}},
                                    ""};
            return std::nullopt;
        });
    }
    int Type() const override { return 36; }
    std::string Account() const override
    {
        return std::string("https://") + FakeDataLake::kServer + "//" + FakeDataLake::kAccount;
    }
    std::string Secret() const override { return std::string("?sv=2020-06-12&ss=b&sig=") + kSignature; }
    std::string Root() const override { return "logs"; }
    void FailNextUpload() override { m_bFailNext = true; }
    std::vector<std::string> Secrets() const override { return {kSignature}; }

private:
    static constexpr const char* kSignature = "U0FTc2lnbmF0dXJlT2ZUaGVMb2dUZXN0";
    FakeDataLake m_fake;
    std::atomic<bool> m_bFailNext{false};
    std::atomic<bool> m_bRedirected{false};
};

// Swift's own API: a key for a login that answers with auth and storage tokens.
class Swift : public Family {
public:
    Swift()
    {
        m_fake.setKey(kKey);
        m_fake.createContainer("logs");
    }
    int Type() const override { return 14; }
    std::string Account() const override { return m_fake.account(); }
    std::string Secret() const override { return kKey; }
    std::string Root() const override { return "logs"; }
    void FailNextUpload() override { m_fake.failPutsEndingWith("failing.bin", 503); }
    std::vector<std::string> Secrets() const override
    {
        std::vector<std::string> secrets = m_fake.issuedTokens();
        secrets.push_back(kKey);
        return secrets;
    }

private:
    static constexpr const char* kKey = "swift-key-for-the-log-test";
    FakeSwift m_fake;
};

// Cloud Storage with a service account's key: a signed assertion buys bearer tokens, whose
// replies arrive in two pieces cut inside the token. One listing page is refused.
class GoogleCloud : public Family {
public:
    GoogleCloud()
    {
        DZRFGoogleCloud::m_gCachedTokenList.Clear();
        m_fake.addServiceAccount(kEmail, ServiceAccountKeys().publicKeyFile);
        m_fake.addBucket("logs");
        m_fake.setTokenRepliesInPieces(true);
    }
    ~GoogleCloud() override { DZRFGoogleCloud::m_gCachedTokenList.Clear(); }
    int Type() const override { return 20; }
    std::string Account() const override
    {
        return std::string("storage.googleapis.com//log-project|-|") + kEmail + "|-|" + ServiceAccountKeys().p12File;
    }
    std::string Secret() const override { return ServiceAccountKeys().p12Password; }
    std::string Root() const override { return "logs"; }
    void FailNextUpload() override { m_fake.setListingFailsAt(1); }
    std::vector<std::string> Secrets() const override
    {
        std::vector<std::string> secrets = {ServiceAccountKeys().p12Password};
        for (const FakeGoogleCloud::Grant& grant : m_fake.grants()) {
            secrets.push_back(grant.token);
            secrets.push_back(grant.token.substr(grant.token.size() / 2));  // the second piece's part
            secrets.push_back(grant.jwt.substr(grant.jwt.rfind('.') + 1));  // the assertion's signature
        }
        return secrets;
    }

private:
    static constexpr const char* kEmail = "logs@log-project.iam.gserviceaccount.com";
    FakeGoogleCloud m_fake;
};

// An S3 dialect: a secret key that only signs; the signature travels in every request.
class Kingsoft : public Family {
public:
    Kingsoft() : m_fake(FakeVendorS3::Dialect::Kingsoft, {kEndpoint}, "LOGKEY", kSecret)
    {
        m_fake.addBucket("logs", "ks3-cn-beijing");
    }
    int Type() const override { return 32; }
    std::string Account() const override { return std::string("https://") + kEndpoint + "//LOGKEY"; }
    std::string Secret() const override { return kSecret; }
    std::string Root() const override { return "logs"; }
    void FailNextUpload() override {}
    std::vector<std::string> Secrets() const override { return {kSecret}; }

private:
    static constexpr const char* kEndpoint = "ks3-cn-beijing.ksyuncs.com";
    static constexpr const char* kSecret = "ks3+secret/of+the+log+test";
    FakeVendorS3 m_fake;
};

// An appliance that takes a cookie made of the user and the password's digest.
class Hcp : public Family {
public:
    Hcp() : m_fake("ns", "log-user", kPassword)
    {
        m_fake.setHook([this](const RecordedRequest& request, const std::function<FakeResponse()>& serve) {
            if (request.method == "PUT" && request.path.find("failing.bin") != std::string::npos &&
                m_bFailNext.exchange(false))
                return Cut();
            return serve();
        });
    }
    int Type() const override { return 12; }
    std::string Account() const override { return m_fake.url() + "//log-user"; }
    std::string Secret() const override { return kPassword; }
    std::string Root() const override { return "ns"; }
    void FailNextUpload() override { m_bFailNext = true; }
    std::vector<std::string> Secrets() const override
    {
        const std::string cookie = FakeHcp::Cookie("log-user", kPassword);
        return {kPassword, cookie.substr(cookie.find(':') + 1)};
    }

private:
    static constexpr const char* kPassword = "hcp-password-of-the-log-test";
    FakeHcp m_fake;
    std::atomic<bool> m_bFailNext{false};
};

// A secured Hadoop cluster: Kerberos logins buy delegation tokens, which every request carries in
// its address and the name node hands on in the data node's address it redirects to.
class WebHdfs : public Family {
public:
    WebHdfs()
    {
        if (m_realm.available())
            m_fake.requireKerberos(m_realm.keytab());
        m_fake.makeDirectory("logs");
        m_fake.setHook([this](FakeWebHdfs::Node node, const RecordedRequest& request,
                              const std::function<FakeResponse()>& serve) {
            if (node == FakeWebHdfs::Node::DataNode && request.method == "PUT" &&
                request.path.find("failing.bin") != std::string::npos && m_bFailNext.exchange(false))
                return Cut();
            return serve();
        });
    }
    bool Available() const { return m_realm.available(); }
    int Type() const override { return 17; }
    std::string Account() const override
    {
        return m_fake.nameNodeUrl() + "//" + KerberosRealm::kUser + "@" + KerberosRealm::kRealm;
    }
    std::string Secret() const override { return KerberosRealm::kPassword; }
    std::string Root() const override { return "logs"; }
    void FailNextUpload() override { m_bFailNext = true; }
    // Every delegation token the name node issues starts the same way; no log may show one.
    std::vector<std::string> Secrets() const override { return {KerberosRealm::kPassword, "HAAJaGRmc3VzZXI-"}; }

private:
    KerberosRealm m_realm;
    FakeWebHdfs m_fake;
    std::atomic<bool> m_bFailNext{false};
};

// The ways a process traces its transfers.
enum class Trace { Activity, Verbose, Detail };

struct Case {
    const char* name;
    std::function<std::unique_ptr<Family>()> make;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class SecretsInLogs : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // The activity log is process-wide and opens once: at the highest level, into a folder
        // of this test.
        if (gCloudActivityLog.IsInit())
            GTEST_SKIP() << "needs a process in which no log has been opened";
        m_oConfig.store().set("Log", "sLogDirectory", m_oLogs.path());
        m_oConfig.store().set("Log", "nDebugLevel", "100");
        ASSERT_TRUE(gCloudActivityLog.Init("SecretsInstance", kCloudActivityLogId));
        ASSERT_EQ(DZBaseRemoteFile::ActivityLogGetDebugLevel(), 100);
        // The request statistics into the same folder, their period begun before any request.
        DZRFRequestStat& statistics = DZRFRequestStat::m_gJobsRequestSummary;
        statistics.Destroy();
        ASSERT_TRUE(statistics.Init("SecretsInstance"));
        ASSERT_TRUE(m_oClock.waitForBackgroundSleeps(m_oClock.backgroundSleeps() + 1));
        m_oClock.advanceSeconds(10);
    }
    void TearDown() override { DZRFRequestStat::m_gJobsRequestSummary.Destroy(); }

    // Writes a file (as one native object when asked); whether it all went.
    static bool Write(DZBaseRemoteFile& store, const std::string& path, const std::string& data, bool native)
    {
        bool ok = store.OpenFile(path, native ? kModeNative | kIOModeWrite : kIOModeWrite, native ? 0 : kPieceKB);
        ok = ok && store.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size()));
        ok = store.CloseFile() && ok;
        return ok;
    }
    static std::string Read(DZBaseRemoteFile& store, const std::string& path, size_t size)
    {
        std::string data(size, '\0');
        long long got = 0;
        const bool ok = store.OpenFile(path, kIOModeRead, 0) && store.ReadFile(0, data.data(), static_cast<long long>(size), got);
        store.CloseFile();
        data.resize(ok ? static_cast<size_t>(got) : 0);
        return data;
    }

    // One session under one trace: a login, writes (one failing part of the way), reads,
    // a listing and a miss.
    void Session(Family& family, Trace trace)
    {
        ScopedSetting<bool> verbose(DZBaseRemoteFile::m_gbVerbose, trace == Trace::Verbose);
        std::optional<ScopedEnvironment> markers;
        if (trace == Trace::Detail) {
            std::ofstream(m_oMarkers.file("DZREMOTEFILE_DEBUG_HOOK_DETAILS")).put('\n');
            markers.emplace("DZRF_TRACE_MARKER_DIR", m_oMarkers.path());
        }
        std::unique_ptr<DZBaseRemoteFile> store(
            DZBaseRemoteFile::GetRemoteFileInstance(family.Type(), family.Account(), family.Secret(), family.Root(), 1, 2));
        ASSERT_TRUE(store);
        store->SetUserWriteFolder(m_oWork.path());
        store->SetMaxRetry(1);
        const std::string folder = family.Root() + "/t" + std::to_string(static_cast<int>(trace));
        const std::string pieces = Pattern(2 * kPiece + 5, 1);
        const std::string native = Pattern(kPiece + 3, 2);
        EXPECT_TRUE(Write(*store, folder + "/pieces.bin", pieces, false)) << store->GetLastErrorText();
        family.FailNextUpload();
        Write(*store, folder + "/failing.bin", native, true);
        EXPECT_TRUE(Write(*store, folder + "/native.bin", native, true)) << store->GetLastErrorText();

        EXPECT_TRUE(Read(*store, folder + "/pieces.bin", pieces.size()) == pieces) << store->GetLastErrorText();
        EXPECT_TRUE(Read(*store, folder + "/native.bin", native.size()) == native) << store->GetLastErrorText();
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        store->GetLogicalFileList(folder, files, folders, false, 0);
        store->GetLogicalFileList(folder, files, folders, false, 0);
        EXPECT_TRUE(Read(*store, folder + "/missing.bin", 10).empty());
    }

    // Every line the log callback took and every file of the log folder, then the text the hex
    // dumps among them show, joined over their lines.
    std::string EverythingLogged(const LogCapture& callback) const
    {
        std::string logged = callback.all();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_oLogs.path()))
            if (entry.is_regular_file())
                logged += ReadWholeFile(entry.path().string());
        static const std::regex kHexLine("[0-9a-f]{4}: (?:[0-9a-f]{2} |   ){16}(.*)");
        std::string shown;
        std::istringstream lines(logged);
        std::smatch match;
        for (std::string line; std::getline(lines, line);)
            if (std::regex_search(line, match, kHexLine))
                shown += match[1].str();
        return logged + "\n" + shown;
    }

    ScopedConfigStore m_oConfig{"SecretsInstance"};
    TempDir m_oLogs;
    TempDir m_oMarkers;
    TempDir m_oWork;
    FakeClock m_oClock;
};

TEST_P(SecretsInLogs, NoSecretReachesALog)
{
    std::unique_ptr<Family> family = GetParam().make();
    if (auto* hdfs = dynamic_cast<WebHdfs*>(family.get()); hdfs != nullptr && !hdfs->Available())
        GTEST_SKIP() << "the KDC runs only under ctest";
    LogCapture callback;
    for (Trace trace : {Trace::Activity, Trace::Verbose, Trace::Detail}) {
        SCOPED_TRACE(static_cast<int>(trace));
        Session(*family, trace);
    }
    // The statistics' last summary, with a host entry for every address the session used.
    DZRFRequestStat::m_gJobsRequestSummary.Destroy();
    const std::string logged = EverythingLogged(callback);
    EXPECT_NE(ReadWholeFile(m_oLogs.file("0B3E531A.log")).find("Host [http"), std::string::npos);
    // The traces ran: request lines and reply headers are in the logs.
    EXPECT_NE(logged.find("=> "), std::string::npos);
    EXPECT_NE(logged.find("<= Recv header"), std::string::npos);
    EXPECT_NE(logged.find("<= Recv data"), std::string::npos);
    for (const std::string& secret : family->Secrets()) {
        ASSERT_FALSE(secret.empty());
        const size_t at = logged.find(secret);
        if (at == std::string::npos)
            continue;
        const size_t start = logged.rfind('\n', at) == std::string::npos ? 0 : logged.rfind('\n', at) + 1;
        ADD_FAILURE() << secret << " logged in: " << logged.substr(start, logged.find('\n', at) - start);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fake, SecretsInLogs,
    ::testing::Values(Case{"onedrive", [] { return std::unique_ptr<Family>(new OneDrive); }},
                      Case{"datalake_sas", [] { return std::unique_ptr<Family>(new DataLakeSas); }},
                      Case{"swift", [] { return std::unique_ptr<Family>(new Swift); }},
                      Case{"gcs_p12", [] { return std::unique_ptr<Family>(new GoogleCloud); }},
                      Case{"ks3", [] { return std::unique_ptr<Family>(new Kingsoft); }},
                      Case{"hcp", [] { return std::unique_ptr<Family>(new Hcp); }}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Kerberos tickets from the loopback KDC.
INSTANTIATE_TEST_SUITE_P(KerberosPeer, SecretsInLogs,
                         ::testing::Values(Case{"webhdfs", [] { return std::unique_ptr<Family>(new WebHdfs); }}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
