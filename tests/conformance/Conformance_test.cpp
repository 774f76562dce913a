// The same behaviour of the remote-file interface on every store that has a server here: the
// local disk and the OneFS, HCP, Cloud Storage (HMAC and P12 modes), KS3, OSS, EMC Atmos, China
// Mobile oNest, Oracle Object Storage, OneDrive (a user's drive and a site library), Data Lake
// Gen2 and Azure Files fakes in every build, the object road of the CAStor and WOS fakes, the archives of the Glacier fake, and, when the peers run, S3 on s3rver and on Swift's S3 layer, Swift's own API,
// WebHDFS on its fake secured by the loopback KDC, Azure Blob on azurite, and a storage-account
// object (type 500) whose fake resource manager hands out azurite's account. Each case works in a
// root folder (bucket, container) of its own, so that the cases, each in a process of its own, can
// share one peer; a fake lives for one case. The Atmos, oNest and Oracle fakes check every
// signature.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFAMZGlacier.h"
#include "DZRemoteFile/DZRFCaringoCAStor.h"
#include "DZRemoteFile/DZRFDDNWOS.h"
#include "DZRemoteFile/DZRFGoogleCloud.h"
#include "DZRemoteFile/DZRFMSOneDrive.h"
#include "support/FakeAtmos.h"
#include "support/FakeAzureFiles.h"
#include "support/FakeCastor.h"
#include "support/FakeDataLake.h"
#include "support/FakeGlacier.h"
#include "support/FakeGoogleCloud.h"
#include "support/FakeHcp.h"
#include "support/FakeONest.h"
#include "support/FakeOneDrive.h"
#include "support/FakeOneFs.h"
#include "support/FakeOracle.h"
#include "support/FakeResourceManager.h"
#include "support/FakeVendorS3.h"
#include "support/FakeWos.h"
#include "support/FakeWebHdfs.h"
#include "support/KerberosRealm.h"
#include "support/Peers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

constexpr long long kPieceKB = 16;
constexpr long long kPiece = kPieceKB * 1024;
constexpr int kRead = 1;
constexpr int kWrite = 2;
constexpr int kReadWrite = 4;
constexpr int kNative = 0x400;
constexpr const char* kGoogleHmacKey = "GOOG1ECONFORMANCE";
constexpr const char* kGoogleHmacSecret = "conformance-hmac-secret";
constexpr const char* kGoogleClientEmail = "backup@dzrf-project.iam.gserviceaccount.com";

// A store played by an in-process fake.
// EmulatedS3, EmulatedAzure: the local disk behind a starred S3 or Azure server entry (archive
// classes or access tiers emulated).
enum class Fake {
    None,
    WebHdfsSecured,
    OneFs,
    EmulatedS3,
    EmulatedAzure,
    Hcp,
    GoogleCloud,
    Ks3,
    Oss,
    Atmos,
    ONest,
    Oracle,
    OneDriveUser,
    OneDriveSite,
    // A storage-account object: the fake resource manager's account is azurite's.
    AzureStorage,
    DataLake,
    AzureFiles
};

struct Backend {
    const char* name;
    const char* peer;  // empty for the local disk and the fakes
    int type;
    int signatureV4;  // "nCloudAWSV4"
    const char* accessKey;
    const char* secret;
    // The server answers a range of only the first byte ("bytes=0-0") with the whole object as
    // if it were that range (s3rver): the library refuses such a reply, so those reads are left out.
    bool wholeObjectForFirstByte;
    Fake fake = Fake::None;
    const char* loginPath = "";  // after the server: where the identity service answers
};

void PrintTo(const Backend& backend, std::ostream* os)
{
    *os << backend.name;
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param.name;
}

// The whole file read in pieces (of 5000 bytes unless told) that straddle the sub-object borders,
// after checking the size the open reports.
void ReadBackFile(DZBaseRemoteFile& store, const std::string& path, const std::string& expected, int mode = kRead,
                  size_t piece = 5000)
{
    ASSERT_TRUE(store.OpenFile(path, mode, 0)) << store.GetLastErrorText();
    EXPECT_EQ(store.GetFileSize(), static_cast<long long>(expected.size()));
    std::string whole;
    std::vector<char> buffer(piece);
    const size_t calls = expected.size() / buffer.size() + 2;
    for (size_t call = 0; call < calls; ++call) {
        long long got = 0;
        ASSERT_TRUE(store.ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got))
            << store.GetLastErrorText();
        if (got == 0)
            break;
        whole.append(buffer.data(), static_cast<size_t>(got));
    }
    ASSERT_TRUE(store.CloseFile()) << store.GetLastErrorText();
    EXPECT_EQ(whole.size(), expected.size());
    EXPECT_TRUE(whole == expected) << path;
}

// Reads of ten bytes at the start, around the border of the first piece (of piece bytes) and
// near the end of a file of more than two pieces, opened for it.
void ReadAtBorders(DZBaseRemoteFile& store, const std::string& handle, const std::string& data, long long piece)
{
    ASSERT_TRUE(store.OpenFile(handle, kRead, 0)) << store.GetLastErrorText();
    for (long long position : {0LL, piece - 5, piece, 2 * piece + 70}) {
        SCOPED_TRACE(position);
        char buffer[10] = {};
        long long got = 0;
        ASSERT_TRUE(store.ReadFile(position, buffer, sizeof buffer, got)) << store.GetLastErrorText();
        const size_t expected = std::min<size_t>(sizeof buffer, data.size() - static_cast<size_t>(position));
        ASSERT_EQ(got, static_cast<long long>(expected));
        EXPECT_EQ(std::string(buffer, expected), data.substr(static_cast<size_t>(position), expected));
    }
}

class Conformance : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        const Backend& backend = GetParam();
        std::string account;
        std::string secret = backend.secret;
        if (backend.fake == Fake::WebHdfsSecured) {
            m_oRealm.emplace();
            if (!m_oRealm->available())
                GTEST_SKIP() << "the KDC runs only under ctest";
            m_pWebHdfs = std::make_unique<FakeWebHdfs>();
            m_pWebHdfs->requireKerberos(m_oRealm->keytab());
            account = m_pWebHdfs->nameNodeUrl() + "//" + backend.accessKey;
            m_sRoot = "R";
        } else if (backend.fake == Fake::OneFs) {
            m_pOneFs = std::make_unique<FakeOneFs>(backend.accessKey, backend.secret);
            m_pOneFs->addShare("R", "/ifs/R");
            account = m_pOneFs->url() + "//" + backend.accessKey;
            m_sRoot = "R";
        } else if (backend.fake == Fake::Hcp) {
            // The root folder is the namespace, the first label of the node's host name.
            m_sRoot = "ns";
            m_pHcp = std::make_unique<FakeHcp>(m_sRoot, backend.accessKey, backend.secret);
            account = m_pHcp->url() + "//" + backend.accessKey;
        } else if (backend.fake == Fake::GoogleCloud) {
            // Service-account mode when the backend names no HMAC key: the P12 key of the tests.
            // Tokens are cached per process: the last case's fake issued those it holds.
            DZRFGoogleCloud::m_gCachedTokenList.Clear();
            m_pGoogleCloud = std::make_unique<FakeGoogleCloud>();
            m_pGoogleCloud->addHmacKey(kGoogleHmacKey, kGoogleHmacSecret);
            m_pGoogleCloud->addServiceAccount(kGoogleClientEmail, ServiceAccountKeys().publicKeyFile);
            // The service's host named, as hosts do: an account string that starts with "/" is a local path.
            account = std::string("storage.googleapis.com//") +
                      (*backend.accessKey != '\0' ? std::string(backend.accessKey)
                                                  : std::string("dzrf-project|-|") + kGoogleClientEmail + "|-|" +
                                                        ServiceAccountKeys().p12File);
            m_sRoot = "conformance";
        } else if (backend.fake == Fake::Ks3 || backend.fake == Fake::Oss) {
            const bool ks3 = backend.fake == Fake::Ks3;
            const std::string endpoint = ks3 ? "ks3-cn-beijing.ksyuncs.com" : "oss-cn-hangzhou.aliyuncs.com";
            m_pVendorS3 = std::make_unique<FakeVendorS3>(
                ks3 ? FakeVendorS3::Dialect::Kingsoft : FakeVendorS3::Dialect::AliCloud,
                std::vector<std::string>{endpoint}, backend.accessKey, backend.secret);
            account = "https://" + endpoint + "//" + backend.accessKey;
            m_sRoot = "conformance";
        } else if (backend.fake == Fake::Atmos) {
            m_pAtmos = std::make_unique<FakeAtmos>();
            account = FakeAtmos::Account();
            m_sRoot = "R";
        } else if (backend.fake == Fake::ONest) {
            m_pONest = std::make_unique<FakeONest>();
            account = FakeONest::Account();
            m_sRoot = "conf";  // container names are three characters at least
        } else if (backend.fake == Fake::Oracle) {
            m_pOracle = std::make_unique<FakeOracle>();
            account = FakeOracle::Account();
            secret = FakeOracle::Secret();
            m_sRoot = "conf";
        } else if (backend.fake == Fake::OneDriveUser || backend.fake == Fake::OneDriveSite) {
            // A user's own drive, or a document library of a searched site; tokens, drive ids and
            // user answers are cached per process: the last case's fake gave those it holds.
            DZRFMSOneDrive::m_gCachedTokenList.Clear();
            {
                DzCriticalSectionLock lock(DZRFMSOneDrive::m_gCriticalSectionRemoteFile);
                DZRFMSOneDrive::m_gDriveIDMap.clear();
                DZRFMSOneDrive::m_gUserIDSet.clear();
            }
            m_pOneDrive = std::make_unique<FakeOneDrive>();
            m_pOneDrive->addClient("contoso.onmicrosoft.com", backend.accessKey, backend.secret);
            m_pOneDrive->addUser("conf@contoso.onmicrosoft.com");
            m_pOneDrive->addSite("site-conf", "Conf");
            m_pOneDrive->addDrive("b!conf", "Library", "site-conf");
            const bool user = backend.fake == Fake::OneDriveUser;
            account = std::string(FakeOneDrive::kGraphServer) + "//" + backend.accessKey +
                      "|-|contoso.onmicrosoft.com" + (user ? "" : "|-|https://login.microsoftonline.com|-|Conf");
            m_sRoot = user ? "conf@contoso.onmicrosoft.com" : "Library";
        } else if (backend.fake == Fake::AzureStorage) {
            const int port = PeerPort(backend.peer);
            if (port == 0)
                GTEST_SKIP() << "peers run only under ctest";
            m_pResourceManager = std::make_unique<FakeResourceManager>(
                std::vector<FakeStorageAccount>{{backend.accessKey, "rg-conf", backend.secret, true, false, {}}},
                "blob.core.windows.net:80:127.0.0.1:" + std::to_string(port));
            SetUpAccountContainer();
            return;
        } else if (backend.fake == Fake::DataLake) {
            m_pDataLake = std::make_unique<FakeDataLake>();
            account = std::string("https://") + FakeDataLake::kServer + "//" + FakeDataLake::kAccount;
            m_sRoot = "conf";
        } else if (backend.fake == Fake::AzureFiles) {
            m_pAzureFiles = std::make_unique<FakeAzureFiles>();
            account = FakeAzureFiles::Account();
            m_sRoot = "conf";
        } else if (*backend.peer == '\0') {
            const bool emulated = backend.fake == Fake::EmulatedS3 || backend.fake == Fake::EmulatedAzure;
            account = (emulated ? "*" : "") + m_oStoreDir.path() + "//acct";
            m_sRoot = "R";
        } else {
            const int port = PeerPort(backend.peer);
            if (port == 0)
                GTEST_SKIP() << "peers run only under ctest";
            account = "http://127.0.0.1:" + std::to_string(port) + backend.loginPath + "//" + backend.accessKey;
            // The cases of one peer share its store: one bucket per case and backend.
            // The test's name ends in "/" and the backend's name.
            m_sRoot = std::string("conf-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
            std::replace(m_sRoot.begin(), m_sRoot.end(), '/', '-');
            std::transform(m_sRoot.begin(), m_sRoot.end(), m_sRoot.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
        if (backend.fake == Fake::GoogleCloud && *backend.accessKey == '\0')
            secret = ServiceAccountKeys().p12Password;
        std::unique_ptr<DZBaseRemoteFile> admin(
            DZBaseRemoteFile::GetRemoteFileInstance(backend.type, account, secret, "", 1, 2));
        ASSERT_TRUE(admin);
        int status = 0;
        ASSERT_TRUE(admin->GetRootFolderStatus(m_sRoot, status)) << admin->GetLastErrorText();
        if (status == 2) {
            ASSERT_TRUE(admin->CreateRootFolder(m_sRoot)) << admin->GetLastErrorText();
        }
        m_pStore.reset(DZBaseRemoteFile::GetRemoteFileInstance(backend.type, account, secret, m_sRoot, 1, 2));
        ASSERT_TRUE(m_pStore);
        m_pStore->SetUserWriteFolder(m_oWorkDir.path());
        // What an interrupted earlier run against the same peer left.
        if (status == 1) {
            ASSERT_TRUE(m_pStore->DeleteFolder(Path(""), true)) << m_pStore->GetLastErrorText();
        }
    }

    // The store is the account (its blob endpoint as root folder); the case's container in it
    // plays the root folder of the other stores.
    void SetUpAccountContainer()
    {
        const std::string account = std::string(GetParam().accessKey) + ".blob.core.windows.net";
        std::string container = std::string("conf-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Container names take letters, digits and "-" only, at most 63.
        std::transform(container.begin(), container.end(), container.begin(),
                       [](unsigned char c) { return std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-'; });
        container = container.substr(0, 63);
        m_sRoot = account + "/" + container;
        m_pStore.reset(DZBaseRemoteFile::GetRemoteFileInstance(GetParam().type, kManagerAccount, kManagerClientSecret,
                                                               account, 1, 2));
        ASSERT_TRUE(m_pStore);
        m_pStore->SetUserWriteFolder(m_oWorkDir.path());
        int status = 0;
        ASSERT_TRUE(m_pStore->GetFolderStatus(m_sRoot, status)) << m_pStore->GetLastErrorText();
        if (status == 2) {
            ASSERT_TRUE(m_pStore->CreateRemoteFolderWithInfo(container, DZRFInfo())) << m_pStore->GetLastErrorText();
        } else {
            ASSERT_TRUE(m_pStore->DeleteFolder(Path(""), true)) << m_pStore->GetLastErrorText();
        }
    }

    void TearDown() override
    {
        if (m_pStore)
            m_pStore->CloseFile();
        const std::vector<std::string> rejected = m_pAtmos    ? m_pAtmos->rejected()
                                                  : m_pONest  ? m_pONest->rejected()
                                                  : m_pOracle ? m_pOracle->rejected()
                                                              : std::vector<std::string>{};
        EXPECT_EQ(rejected, std::vector<std::string>{}) << "requests whose signature did not hold";
        if (m_pAzureFiles) {
            EXPECT_EQ(m_pAzureFiles->refused(), std::vector<std::string>{}) << "requests the service refuses";
        }
    }

    // Every case keeps its files under one folder of its root folder.
    std::string Path(const std::string& name) const { return m_sRoot + "/c" + (name.empty() ? "" : "/" + name); }

    // A native file goes in parts of partKB (0: the configured size; S3 takes 5 MiB at least).
    void Write(const std::string& path, const std::string& data, bool native = false, long long partKB = 0)
    {
        ASSERT_TRUE(m_pStore->OpenFile(path, native ? kNative | kWrite : kWrite, native ? partKB : kPieceKB))
            << m_pStore->GetLastErrorText();
        if (!data.empty()) {
            ASSERT_TRUE(m_pStore->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
                << m_pStore->GetLastErrorText();
        }
        ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    }

    void ReadBack(const std::string& path, const std::string& expected, int mode = kRead, size_t piece = 5000)
    {
        ReadBackFile(*m_pStore, path, expected, mode, piece);
    }

    // Every stored object under a folder, at any depth; a store with real directories reports a
    // folder that is gone as not found.
    std::vector<std::string> StoredObjects(const std::string& folder)
    {
        std::vector<DZRFInfo> objects;
        std::vector<std::string> folders;
        if (!m_pStore->GetFileListWithDetails(folder, objects, folders, true)) {
            EXPECT_TRUE(m_pStore->IsItemNotFound(m_pStore->GetLastErrorCode())) << m_pStore->GetLastErrorText();
            return {};
        }
        std::vector<std::string> names;
        for (const DZRFInfo& object : objects) {
            if (object.m_sName.find("_DIRECTORY_HOLDER_") == std::string::npos)
                names.push_back(object.m_sName);
        }
        return names;
    }

    // Makes the store refuse to delete the object of a key below the root folder, or take that
    // back; false where the store has no such switch.
    bool RefuseDelete(const std::string& key, bool refused)
    {
        if (m_pGoogleCloud)
            m_pGoogleCloud->refuseDelete(m_sRoot, key, refused);
        else if (m_pVendorS3)
            m_pVendorS3->refuseDelete(m_sRoot, key, refused);
        else if (m_pOracle)
            m_pOracle->refuseDelete(m_sRoot, key, refused);
        else if (m_pOneDrive)
            m_pOneDrive->refuseDelete(key, refused);
        else
            return false;
        return true;
    }

    // A listed name below the folder, without the folder's path where the store gave it.
    static std::string BelowFolder(const std::string& name, const std::string& folder)
    {
        return name.rfind(folder + "/", 0) == 0 ? name.substr(folder.size() + 1) : name;
    }

    ScopedConfigStore m_oConfig{""};
    // Only the secured cluster's cases need the KDC, and only their groups wait for it to run.
    std::optional<KerberosRealm> m_oRealm;
    std::unique_ptr<FakeWebHdfs> m_pWebHdfs;
    std::unique_ptr<FakeOneFs> m_pOneFs;
    std::unique_ptr<FakeHcp> m_pHcp;
    std::unique_ptr<FakeGoogleCloud> m_pGoogleCloud;
    std::unique_ptr<FakeVendorS3> m_pVendorS3;
    std::unique_ptr<FakeAtmos> m_pAtmos;
    std::unique_ptr<FakeONest> m_pONest;
    std::unique_ptr<FakeOracle> m_pOracle;
    std::unique_ptr<FakeOneDrive> m_pOneDrive;
    std::unique_ptr<FakeResourceManager> m_pResourceManager;
    std::unique_ptr<FakeDataLake> m_pDataLake;
    std::unique_ptr<FakeAzureFiles> m_pAzureFiles;
    // Data Lake files go the Data Lake route: create, append and flush.
    ScopedSetting<int32_t> m_oDataLakeBlobUpload{DZBaseRemoteFile::m_giDataLakeGen2BlobUpload, 0};
    ScopedSetting<int32_t> m_oSignatureV4{DZBaseRemoteFile::m_giSignatureV4, GetParam().signatureV4};
    TempDir m_oStoreDir;
    TempDir m_oWorkDir;
    std::string m_sRoot;
    std::unique_ptr<DZBaseRemoteFile> m_pStore;
};

TEST_P(Conformance, FilesOfSubObjectsReadBack)
{
    for (size_t size : {size_t{0}, size_t{1}, size_t(3 * kPiece), size_t(3 * kPiece + 123)}) {
        SCOPED_TRACE(size);
        const std::string path = Path("pieces-" + std::to_string(size) + ".bin");
        const std::string data = Pattern(size, static_cast<unsigned>(size));
        Write(path, data);
        ReadBack(path, data);
        EXPECT_EQ(m_pStore->GetFileSize(path), static_cast<long long>(size));
        EXPECT_EQ(m_pStore->GetNativeFileSize(path), 0) << "nothing is stored under the bare name";
    }
}

TEST_P(Conformance, NativeFilesReadBack)
{
    for (size_t size : {size_t{0}, size_t{1}, size_t(2 * kPiece + 7)}) {
        SCOPED_TRACE(size);
        const std::string path = Path("native-" + std::to_string(size) + ".bin");
        const std::string data = Pattern(size, 7);
        Write(path, data, true);
        ReadBack(path, data, kNative | kRead);
        ASSERT_TRUE(m_pStore->OpenFile(path, kRead, 0)) << m_pStore->GetLastErrorText();
        EXPECT_TRUE(m_pStore->IsNative()) << "a plain read open finds the native object";
        m_pStore->CloseFile();
        EXPECT_EQ(m_pStore->GetNativeFileSize(path), static_cast<long long>(size));
        EXPECT_EQ(m_pStore->GetFileSize(path), static_cast<long long>(size));
    }
}

// On S3 a native file of several parts is a multipart upload: the parts join in order.
TEST_P(Conformance, NativeFilesOfSeveralPartsReadBack)
{
    constexpr long long kPartKB = 5 * 1024;
    constexpr long long kPart = kPartKB * 1024;
    const std::string data = Pattern(static_cast<size_t>(2 * kPart + 7), 17);
    const std::string path = Path("native-parts.bin");
    Write(path, data, true, kPartKB);
    ReadBack(path, data, kRead, 1000003);
    EXPECT_EQ(m_pStore->GetNativeFileSize(path), static_cast<long long>(data.size()));

    ASSERT_TRUE(m_pStore->OpenFile(path, kRead, 0)) << m_pStore->GetLastErrorText();
    for (long long position : {kPart - 3, 2 * kPart - 1}) {
        SCOPED_TRACE(position);
        std::string got(10, '\0');
        long long count = 0;
        ASSERT_TRUE(m_pStore->ReadFile(position, got.data(), 10, count)) << m_pStore->GetLastErrorText();
        got.resize(static_cast<size_t>(count));
        EXPECT_EQ(got, data.substr(static_cast<size_t>(position), 10)) << "across the border of two parts";
    }
    ASSERT_TRUE(m_pStore->CloseFile());
}

TEST_P(Conformance, PositionalReadsAtTheBorders)
{
    const std::string data = Pattern(4 * kPiece + 100, 3);
    const long long size = static_cast<long long>(data.size());
    Write(Path("pieces.bin"), data);
    Write(Path("native.bin"), data, true);
    struct Range {
        long long position;
        long long length;
    };
    const Range ranges[] = {
        {0, 1},
        {kPiece - 1, 3},                   // across the first border
        {kPiece, kPiece},                  // exactly the second piece
        {kPiece - 10, 2 * kPiece + 20},    // over three pieces
        {0, size},                         // everything
        {size - 1, 10},                    // the last byte
        {size, 10},                        // at the end
        {size + 5000, 10},                 // after the end
    };
    for (const char* name : {"pieces.bin", "native.bin"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(m_pStore->OpenFile(Path(name), kRead, 0)) << m_pStore->GetLastErrorText();
        for (const Range& range : ranges) {
            if (GetParam().wholeObjectForFirstByte && range.length == 1 && range.position == 0)
                continue;
            SCOPED_TRACE(std::to_string(range.position) + "+" + std::to_string(range.length));
            std::string got(static_cast<size_t>(range.length), '\0');
            long long count = -1;
            ASSERT_TRUE(m_pStore->ReadFile(range.position, got.data(), range.length, count))
                << m_pStore->GetLastErrorText();
            const long long expected = std::clamp(size - range.position, 0LL, range.length);
            ASSERT_EQ(count, expected);
            got.resize(static_cast<size_t>(count));
            EXPECT_TRUE(got == data.substr(static_cast<size_t>(std::min(range.position, size)),
                                           static_cast<size_t>(count)));
        }
        ASSERT_TRUE(m_pStore->CloseFile());
    }
}

TEST_P(Conformance, ReadWriteChangesInTheMiddleAndPastTheEnd)
{
    const std::string path = Path("changed.bin");
    std::string expected = Pattern(3 * kPiece + 100, 4);
    Write(path, expected);

    ASSERT_TRUE(m_pStore->OpenFile(path, kReadWrite, 0)) << m_pStore->GetLastErrorText();
    const struct {
        long long position;
        size_t length;
    } changes[] = {{10, 5}, {kPiece - 3, 6}, {2 * kPiece + 50, kPiece}, {3 * kPiece + 60, 2 * kPiece}};
    unsigned seed = 10;
    for (const auto& change : changes) {
        const std::string patch = Pattern(change.length, seed++);
        ASSERT_TRUE(m_pStore->SetFilePosition(change.position)) << m_pStore->GetLastErrorText();
        ASSERT_TRUE(m_pStore->WriteFile(const_cast<char*>(patch.data()), static_cast<long long>(patch.size())))
            << m_pStore->GetLastErrorText();
        const size_t at = static_cast<size_t>(change.position);
        if (expected.size() < at + change.length)
            expected.resize(at + change.length);
        expected.replace(at, change.length, patch);
    }
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();

    ReadBack(path, expected);
    EXPECT_EQ(m_pStore->GetFileSize(path), static_cast<long long>(expected.size()));
}

TEST_P(Conformance, TruncationShortensTheFile)
{
    const std::string path = Path("truncated.bin");
    const std::string data = Pattern(3 * kPiece + 100, 5);
    Write(path, data);
    // Shorter and shorter: inside the last piece, on a border, inside the first piece, empty.
    for (long long length : {3 * kPiece + 1, 2 * kPiece, kPiece - 10, 0LL}) {
        // A last piece of one byte is read as the range of its first byte.
        if (GetParam().wholeObjectForFirstByte && length % kPiece == 1)
            continue;
        SCOPED_TRACE(length);
        ASSERT_TRUE(m_pStore->TruncateFile(path, length)) << m_pStore->GetLastErrorText();
        EXPECT_EQ(m_pStore->GetFileSize(path), length);
        ReadBack(path, data.substr(0, static_cast<size_t>(length)));
    }
}

// Pieces made holes by SetSparse (the first, one in the middle, the short last one) read as
// zeros on the sequential, read-ahead, positional and shared roads, and a read that succeeds
// leaves no error code behind.
TEST_P(Conformance, HolesReadAsZerosWhereverTheyLie)
{
    constexpr int kShare = 0x2000;
    constexpr int kNoDelayClose = 0x40000;
    const std::string path = Path("holes.bin");
    std::string expected = Pattern(4 * kPiece + 100, 6);
    const long long size = static_cast<long long>(expected.size());
    Write(path, expected);
    ASSERT_TRUE(m_pStore->OpenFile(path, kReadWrite, 0)) << m_pStore->GetLastErrorText();
    for (const auto& [at, length] :
         {std::pair{0LL, kPiece}, std::pair{2 * kPiece, kPiece}, std::pair{4 * kPiece, 100LL}}) {
        long long done = 0;
        ASSERT_TRUE(m_pStore->SetSparse(at, length, done)) << m_pStore->GetLastErrorText();
        EXPECT_EQ(done, length);
        std::fill_n(expected.begin() + at, length, '\0');
    }
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    EXPECT_EQ(m_pStore->GetFileSize(path), size);

    struct Road {
        const char* label;
        int readAheadThreads;
        bool localSlots;
        int mode;
        bool positional;
    };
    for (const Road& road : {Road{"sequential", 0, false, kRead, false},
                             Road{"read-ahead, memory slots", 2, false, kRead, false},
                             Road{"read-ahead, local-file slots", 2, true, kRead, false},
                             Road{"positional", 0, false, kRead, true},
                             Road{"shared read object", 2, false, kRead | kShare | kNoDelayClose, false}}) {
        SCOPED_TRACE(road.label);
        m_pStore->SetNumOfReadAheadThreads(road.readAheadThreads);
        m_pStore->SetNumOfReadAheadFiles(2);
        m_pStore->SetUseTempFile(road.localSlots);
        ASSERT_TRUE(m_pStore->OpenFile(path, road.mode, 0)) << m_pStore->GetLastErrorText();
        std::string back;
        std::vector<char> buffer(road.positional ? size + 10 : 5000);
        long long got = 0;
        if (road.positional) {
            // Piece by piece inside the middle hole, then all pieces at once.
            ASSERT_TRUE(m_pStore->ReadFile(2 * kPiece + 5, buffer.data(), 100, got)) << m_pStore->GetLastErrorText();
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(got)), std::string(100, '\0'));
            EXPECT_EQ(m_pStore->GetLastErrorCode(), 0u) << m_pStore->GetLastErrorText();
            ASSERT_TRUE(m_pStore->ReadFile(0, buffer.data(), static_cast<long long>(buffer.size()), got))
                << m_pStore->GetLastErrorText();
            back.assign(buffer.data(), static_cast<size_t>(got));
        } else {
            do {
                ASSERT_TRUE(m_pStore->ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got))
                    << m_pStore->GetLastErrorText();
                back.append(buffer.data(), static_cast<size_t>(got));
            } while (got > 0 && back.size() <= expected.size());
        }
        EXPECT_TRUE(back == expected);
        EXPECT_EQ(m_pStore->GetLastErrorCode(), 0u) << m_pStore->GetLastErrorText();
        ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    }
}

TEST_P(Conformance, CopiesReadBackLikeTheirSource)
{
    // A store without copies on the service (OneDrive) says so; its host copies by reading.
    if (!m_pStore->IsSupportRemoteCopy())
        GTEST_SKIP() << "the store copies nothing on its side";
    const std::string data = Pattern(2 * kPiece + 300, 6);
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "sub-objects");
        const std::string source = Path(native ? "src/native.bin" : "src/pieces.bin");
        const std::string copy = Path(native ? "dst/native.bin" : "dst/pieces.bin");
        Write(source, data, native);
        ASSERT_TRUE(m_pStore->RemoteCopyFile(source, copy, false)) << m_pStore->GetLastErrorText();
        ReadBack(copy, data);
        ReadBack(source, data);
    }
    EXPECT_FALSE(m_pStore->RemoteCopyFile(Path("src/none.bin"), Path("dst/none.bin"), false));
    EXPECT_NE(m_pStore->GetLastErrorCode(), 0u);
}

// A copy onto a larger stored file leaves exactly the copy: none of the replaced file's pieces
// past the copy's end, whether the copy is in pieces, one object, or a native file cut into
// pieces (of the store's size) on the store.
TEST_P(Conformance, ACopyKeepsNoPieceOfTheFileItReplaces)
{
    if (!m_pStore->IsSupportRemoteCopy())
        GTEST_SKIP() << "the store copies nothing on its side";
    struct Way {
        std::string name;
        bool nativeSource;
        bool toPieces;
    };
    const std::string data = Pattern(kPiece + 9, 30);
    for (const Way& way : {Way{"from-pieces.bin", false, false}, Way{"from-native.bin", true, false},
                           Way{"cut-native.bin", true, true}}) {
        SCOPED_TRACE(way.name);
        const std::string& name = way.name;
        if (way.toPieces && !m_pStore->IsSupportRemoteCopyFileByOneRange())
            continue;
        const std::string destination = Path("cd/" + name);
        Write(Path("cs/" + name), data, way.nativeSource);
        const std::string replaced = Pattern(10 * kPiece + 1, 31);  // eleven pieces
        Write(destination, replaced);
        const bool copied = m_pStore->RemoteCopyFile(Path("cs/" + name), destination, way.toPieces);
        // s3rver implements no copies of ranges: refused before it changed a piece, the copy
        // leaves the file it was to replace as it was, and says why.
        if (!copied && way.toPieces && m_pStore->GetLastErrorCode() == 44085) {
            EXPECT_NE(m_pStore->GetLastErrorText().find("not implemented"), std::string::npos)
                << m_pStore->GetLastErrorText();
            ReadBack(destination, replaced);
            continue;
        }
        ASSERT_TRUE(copied) << m_pStore->GetLastErrorText();
        ReadBack(destination, data);
        std::vector<std::string> kept{name};
        if (!way.nativeSource || way.toPieces) {
            ASSERT_TRUE(m_pStore->OpenFile(destination, kRead, 0)) << m_pStore->GetLastErrorText();
            const long long piece = m_pStore->GetSubFileSize();
            m_pStore->CloseFile();
            ASSERT_GT(piece, 0);
            kept = {name + ".SIZE"};
            for (long long i = 0; i * piece < static_cast<long long>(data.size()); ++i)
                kept.push_back(name + ".FOLDER/" + std::to_string(i));
        }
        std::vector<std::string> stored;
        for (const std::string& object : StoredObjects(Path("cd")))
            if (BelowFolder(object, Path("cd")).rfind(name, 0) == 0)
                stored.push_back(BelowFolder(object, Path("cd")));
        std::sort(stored.begin(), stored.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(stored, kept);
    }
}

// A hole of a whole piece is no piece on the store: the copy of such a file onto a larger one
// reads zeros there as its source does, never the piece the file it replaces had.
TEST_P(Conformance, ACopyReadsAsItsSourceWhereTheSourceHasNoPiece)
{
    if (!m_pStore->IsSupportRemoteCopy())
        GTEST_SKIP() << "the store copies nothing on its side";
    const std::string source = Path("hs/f.bin");
    std::string expected = Pattern(3 * kPiece + 9, 40);
    Write(source, expected);
    ASSERT_TRUE(m_pStore->OpenFile(source, kReadWrite, 0)) << m_pStore->GetLastErrorText();
    long long done = 0;
    ASSERT_TRUE(m_pStore->SetSparse(kPiece, kPiece, done)) << m_pStore->GetLastErrorText();
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    std::fill_n(expected.begin() + kPiece, kPiece, '\0');
    ReadBack(source, expected);

    const std::string destination = Path("hd/f.bin");
    Write(destination, Pattern(10 * kPiece + 1, 41));
    ASSERT_TRUE(m_pStore->RemoteCopyFile(source, destination, false)) << m_pStore->GetLastErrorText();
    ReadBack(destination, expected);
}

// A folder copy replaces each file it lands on as the copy of that one file does: a hole of the
// source reads as zeros in the copy, never as the file the copy replaced; a native file replaces
// a file in pieces; nothing of the files replaced stays. A store without copies of its own
// copies through the client; one that lists no folder flat says so (789).
TEST_P(Conformance, AFolderCopyReadsAsItsSourceHolesToo)
{
    std::string holed = Pattern(3 * kPiece + 9, 60);
    Write(Path("fa/s.bin"), holed);
    ASSERT_TRUE(m_pStore->OpenFile(Path("fa/s.bin"), kReadWrite, 0)) << m_pStore->GetLastErrorText();
    long long done = 0;
    ASSERT_TRUE(m_pStore->SetSparse(kPiece, kPiece, done)) << m_pStore->GetLastErrorText();
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    std::fill_n(holed.begin() + kPiece, kPiece, '\0');
    const std::string native = Pattern(700, 61);
    Write(Path("fa/n.bin"), native, true);
    Write(Path("fb/s.bin"), Pattern(10 * kPiece + 1, 62));
    Write(Path("fb/n.bin"), Pattern(2 * kPiece + 1, 63));
    // A folder below goes too, also on a store whose listings name one level of real folders.
    const std::string below = Pattern(kPiece + 3, 64);
    Write(Path("fa/sub/t.bin"), below);

    const bool copied = m_pStore->RemoteCopyFolder(Path("fa"), Path("fb"));
    if (!copied && m_pStore->GetLastErrorCode() == 789u)
        GTEST_SKIP() << m_pStore->GetLastErrorText();
    ASSERT_TRUE(copied) << m_pStore->GetLastErrorText();
    ReadBack(Path("fb/s.bin"), holed);
    ReadBack(Path("fb/n.bin"), native);
    ReadBack(Path("fa/s.bin"), holed);
    ReadBack(Path("fb/sub/t.bin"), below);
    std::vector<std::string> stored;
    for (const std::string& object : StoredObjects(Path("fb")))
        stored.push_back(BelowFolder(object, Path("fb")));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"n.bin", "s.bin.FOLDER/0", "s.bin.FOLDER/2", "s.bin.FOLDER/3",
                                                "s.bin.SIZE", "sub/t.bin.FOLDER/0", "sub/t.bin.FOLDER/1",
                                                "sub/t.bin.SIZE"}));
}

// Pieces without their size record (a removal cut short) are an earlier file's leftovers: a
// folder copy carries none of them, onto nothing or onto a file of their name, which stays as it
// was, and copies the rest.
TEST_P(Conformance, AFolderCopyCarriesNoLeftoverPieces)
{
    Write(Path("lo/x"), Pattern(2 * kPiece + 5, 86));
    std::string object;
    ASSERT_TRUE(m_pStore->GetRemoteFileName(Path("lo/x"), object)) << m_pStore->GetLastErrorText();
    ASSERT_TRUE(m_pStore->DeleteRemoteFile(object + ".SIZE")) << m_pStore->GetLastErrorText();
    const std::string y = Pattern(kPiece + 7, 87);
    Write(Path("lo/y"), y);
    const std::string kept = Pattern(kPiece + 9, 88);
    for (const bool fileThere : {false, true}) {
        SCOPED_TRACE(fileThere ? "onto a file of the leftovers' name" : "onto nothing");
        const std::string destination = fileThere ? "lf" : "le";
        if (fileThere)
            Write(Path("lf/x"), kept);
        const bool copied = m_pStore->RemoteCopyFolder(Path("lo"), Path(destination));
        if (!copied && m_pStore->GetLastErrorCode() == 789u)
            GTEST_SKIP() << m_pStore->GetLastErrorText();
        ASSERT_TRUE(copied) << m_pStore->GetLastErrorText();
        ReadBack(Path(destination + "/y"), y);
        std::vector<std::string> stored;
        for (const std::string& name : StoredObjects(Path(destination)))
            stored.push_back(BelowFolder(name, Path(destination)));
        std::sort(stored.begin(), stored.end());
        std::vector<std::string> expected{"y.FOLDER/0", "y.FOLDER/1", "y.SIZE"};
        if (fileThere) {
            ReadBack(Path("lf/x"), kept);
            expected.insert(expected.begin(), {"x.FOLDER/0", "x.FOLDER/1", "x.SIZE"});
        }
        EXPECT_EQ(stored, expected);
    }
}

// A copy onto a file of the other layout reads as its source and leaves nothing of the layout it
// replaced; a copy of a missing source, by file or by stored object, leaves the copy as it is.
TEST_P(Conformance, ACopyOntoAFileOfEitherLayoutReadsAsItsSource)
{
    if (!m_pStore->IsSupportRemoteCopy())
        GTEST_SKIP() << "the store copies nothing on its side";
    const std::string pieces = Pattern(2 * kPiece + 11, 70);
    const std::string native = Pattern(900, 71);
    struct Case {
        const char* name;
        bool sourceNative;
        bool destinationNative;
        bool toPieces;
    };
    const Case cases[] = {
        {"pieces-onto-native", false, true, false},
        {"native-onto-pieces", true, false, false},
        {"native-onto-native", true, true, false},
        {"cut-onto-native", true, true, true},
        {"cut-onto-pieces", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.toPieces && !m_pStore->IsSupportRemoteCopyFileByOneRange())
            continue;
        const std::string source = Path(std::string("ls/") + c.name);
        const std::string destination = Path(std::string("ld/") + c.name);
        const std::string& data = c.sourceNative ? native : pieces;
        const std::string old = c.destinationNative ? Pattern(3000, 72) : Pattern(5 * kPiece + 1, 72);
        Write(source, data, c.sourceNative);
        Write(destination, old, c.destinationNative);
        const bool copied = m_pStore->RemoteCopyFile(source, destination, c.toPieces);
        // s3rver copies no ranges: refused before anything changed.
        if (!copied && c.toPieces && m_pStore->GetLastErrorCode() == 44085) {
            ReadBack(destination, old);
            continue;
        }
        ASSERT_TRUE(copied) << m_pStore->GetLastErrorText();
        ReadBack(destination, data);
        std::vector<std::string> kept{c.name};
        if (!c.sourceNative || c.toPieces) {
            ASSERT_TRUE(m_pStore->OpenFile(destination, kRead, 0)) << m_pStore->GetLastErrorText();
            const long long piece = m_pStore->GetSubFileSize();
            m_pStore->CloseFile();
            ASSERT_GT(piece, 0);
            kept = {std::string(c.name) + ".SIZE"};
            for (long long i = 0; i * piece < static_cast<long long>(data.size()); ++i)
                kept.push_back(std::string(c.name) + ".FOLDER/" + std::to_string(i));
        }
        std::vector<std::string> stored;
        for (const std::string& object : StoredObjects(Path("ld")))
            if (BelowFolder(object, Path("ld")).rfind(c.name, 0) == 0)
                stored.push_back(BelowFolder(object, Path("ld")));
        std::sort(stored.begin(), stored.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(stored, kept);

        EXPECT_FALSE(m_pStore->RemoteCopyFile(Path("ls/none"), destination, c.toPieces));
        ReadBack(destination, data);
        EXPECT_FALSE(m_pStore->RemoteCopyCloudFile(Path("ls/none"), destination));
        ReadBack(destination, data);
    }
}

// A range copy replaces the file there, whatever its layout, with the range; one whose source is
// missing leaves that file as it was (on Azure Blob too, where the copy stages blocks).
TEST_P(Conformance, ARangeCopyReplacesTheFileThereOrLeavesItAsItWas)
{
    if (!m_pStore->IsSupportRemoteCopy() || !m_pStore->IsSupportRemoteCopyFileByOneRange())
        GTEST_SKIP() << "the store copies no ranges";
    const std::string source = Pattern(2 * kPiece + 3, 90);
    Write(Path("rs/s"), source, true);
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "onto one object" : "onto a file in pieces");
        const std::string destination = Path(native ? "rd/n" : "rd/p");
        const std::string old = Pattern(5 * kPiece + 1, 91);
        Write(destination, old, native);
        EXPECT_FALSE(m_pStore->RemoteCopyFileByRange(Path("rs/none"), destination, 0, 10));
        EXPECT_NE(m_pStore->GetLastErrorCode(), 0u);
        ReadBack(destination, old);
        const bool copied = m_pStore->RemoteCopyFileByRange(Path("rs/s"), destination, 5, 1000);
        if (!copied && m_pStore->GetLastErrorCode() == 44085) {
            ReadBack(destination, old);
            continue;
        }
        ASSERT_TRUE(copied) << m_pStore->GetLastErrorText();
        ReadBack(destination, source.substr(5, 1000));
    }
}

// A folder copy replaces the files of either layout it lands on in folders below as it does at
// the top: a hole reads as zeros, a file in pieces replaces one object and one object a file in
// pieces, and a file the source lacks stays.
TEST_P(Conformance, AFolderCopyReplacesEitherLayoutBelow)
{
    std::string holed = Pattern(3 * kPiece + 9, 80);
    Write(Path("na/sub/s"), holed);
    ASSERT_TRUE(m_pStore->OpenFile(Path("na/sub/s"), kReadWrite, 0)) << m_pStore->GetLastErrorText();
    long long done = 0;
    ASSERT_TRUE(m_pStore->SetSparse(kPiece, kPiece, done)) << m_pStore->GetLastErrorText();
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    std::fill_n(holed.begin() + kPiece, kPiece, '\0');
    const std::string pieces = Pattern(kPiece + 5, 81);
    const std::string native = Pattern(333, 82);
    Write(Path("na/sub/deeper/p"), pieces);
    Write(Path("na/sub/deeper/n"), native, true);
    Write(Path("nb/sub/s"), Pattern(10 * kPiece + 1, 83));
    Write(Path("nb/sub/deeper/p"), Pattern(700, 84), true);
    Write(Path("nb/sub/deeper/n"), Pattern(4 * kPiece, 85));
    Write(Path("nb/sub/kept"), "kept", true);
    const bool copied = m_pStore->RemoteCopyFolder(Path("na"), Path("nb"));
    if (!copied && m_pStore->GetLastErrorCode() == 789u)
        GTEST_SKIP() << m_pStore->GetLastErrorText();
    ASSERT_TRUE(copied) << m_pStore->GetLastErrorText();
    ReadBack(Path("nb/sub/s"), holed);
    ReadBack(Path("nb/sub/deeper/p"), pieces);
    ReadBack(Path("nb/sub/deeper/n"), native);
    ReadBack(Path("nb/sub/kept"), "kept");
    std::vector<std::string> stored;
    for (const std::string& object : StoredObjects(Path("nb")))
        stored.push_back(BelowFolder(object, Path("nb")));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"sub/deeper/n", "sub/deeper/p.FOLDER/0", "sub/deeper/p.FOLDER/1",
                                                "sub/deeper/p.SIZE", "sub/kept", "sub/s.FOLDER/0", "sub/s.FOLDER/2",
                                                "sub/s.FOLDER/3", "sub/s.SIZE"}));
}

// "d//f" and "d/F" name other objects than "d/f" on a store of keys, and may name the same file
// on a store that resolves names (a file system, a service that folds case): a copy between two
// spellings copies, has nothing to do, fails as a copy of a missing file does, or is refused
// (976) where the store cannot tell whether the two are one, and never loses the file.
TEST_P(Conformance, ACopyBetweenTwoSpellingsOfANameLosesNothing)
{
    if (!m_pStore->IsSupportRemoteCopy())
        GTEST_SKIP() << "the store copies nothing on its side";
    const std::string data = Pattern(2 * kPiece + 11, 50);
    for (bool native : {false, true}) {
        const std::string name = native ? "native.bin" : "pieces.bin";
        const std::string plain = Path("sp/" + name);
        Write(plain, data, native);
        const std::string capital = std::string(native ? "Native" : "Pieces") + ".bin";
        for (const std::string& other : {Path("sp//" + name), Path("sp/" + capital)}) {
            for (bool ontoPlain : {true, false}) {
                SCOPED_TRACE(std::string(native ? "native" : "sub-objects") + ", onto " + (ontoPlain ? plain : other));
                const bool copied = ontoPlain ? m_pStore->RemoteCopyFile(other, plain, false)
                                              : m_pStore->RemoteCopyFile(plain, other, false);
                if (!copied) {
                    EXPECT_TRUE(m_pStore->IsItemNotFound(m_pStore->GetLastErrorCode()) ||
                                m_pStore->GetLastErrorCode() == 976u)
                        << m_pStore->GetLastErrorText();
                } else if (!ontoPlain) {
                    ReadBack(other, data);
                }
                ReadBack(plain, data);
            }
        }
    }
}

TEST_P(Conformance, LogicalListingsShowFilesNotTheirPieces)
{
    Write(Path("list/a.bin"), Pattern(2 * kPiece + 5, 8));
    Write(Path("list/b.bin"), Pattern(1000, 9), true);
    Write(Path("list/sub/c.bin"), "c");

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(m_pStore->GetLogicalFileList(Path("list"), files, folders, false, 0)) << m_pStore->GetLastErrorText();
    std::set<std::string> names;
    for (const DZRFInfo& file : files)
        names.insert(file.m_sName);
    EXPECT_EQ(names, (std::set<std::string>{Path("list/a.bin"), Path("list/b.bin")}));
    EXPECT_EQ(folders, (std::vector<std::string>{Path("list/sub")}));
    EXPECT_EQ(m_pStore->GetFileSize(Path("list/a.bin")), 2 * kPiece + 5);
    EXPECT_EQ(m_pStore->GetFileSize(Path("list/b.bin")), 1000);

    // At every depth: files and folders only, never a piece or a folder's holder. (OneFS names
    // what a recursive listing finds as the cluster does, from the listed folder.)
    ASSERT_TRUE(m_pStore->CreateFolder(Path("list/empty"))) << m_pStore->GetLastErrorText();
    ASSERT_TRUE(m_pStore->GetLogicalFileList(Path("list"), files, folders, true, 0)) << m_pStore->GetLastErrorText();
    names.clear();
    for (const DZRFInfo& file : files)
        names.insert(BelowFolder(file.m_sName, Path("list")));
    EXPECT_EQ(names, (std::set<std::string>{"a.bin", "b.bin", "sub/c.bin"}));
    for (const std::string& folder : folders) {
        const std::string name = BelowFolder(folder, Path("list"));
        EXPECT_TRUE(name == "sub" || name == "empty") << folder;
    }
}

TEST_P(Conformance, ARewriteKeepsNoPieceOfTheFileItReplaces)
{
    const std::string path = Path("re/f.bin");
    Write(path, Pattern(3 * kPiece + 123, 20));
    for (size_t size : {size_t(kPiece + 5), size_t{0}}) {
        SCOPED_TRACE(size);
        const std::string data = Pattern(size, 21);
        Write(path, data);
        ReadBack(path, data);
        std::vector<std::string> stored;
        for (const std::string& name : StoredObjects(Path("re")))
            stored.push_back(BelowFolder(name, Path("re")));
        std::sort(stored.begin(), stored.end());
        const std::vector<std::string> kept =
            size == 0 ? std::vector<std::string>{"f.bin.SIZE"}
                      : std::vector<std::string>{"f.bin.FOLDER/0", "f.bin.FOLDER/1", "f.bin.SIZE"};
        EXPECT_EQ(stored, kept);
    }
}

TEST_P(Conformance, RemovingAFileRemovesEveryPiece)
{
    Write(Path("gone/pieces.bin"), Pattern(3 * kPiece + 1, 10));
    Write(Path("gone/native.bin"), Pattern(500, 11), true);
    Write(Path("kept.bin"), "kept");
    ASSERT_FALSE(StoredObjects(Path("gone")).empty());

    for (const char* name : {"gone/pieces.bin", "gone/native.bin"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(m_pStore->RemoveFile(Path(name))) << m_pStore->GetLastErrorText();
        EXPECT_EQ(m_pStore->GetFileSize(Path(name)), 0);
        EXPECT_TRUE(m_pStore->IsItemNotFound(m_pStore->GetLastErrorCode())) << m_pStore->GetLastErrorCode();
        EXPECT_TRUE(m_pStore->RemoveFile(Path(name))) << "gone already";
        EXPECT_EQ(m_pStore->GetLastErrorCode(), 0u);
    }
    EXPECT_EQ(StoredObjects(Path("gone")), std::vector<std::string>{});
    ReadBack(Path("kept.bin"), "kept");
}

// A service that refuses to delete one object (a policy or a retention hold on it) takes every
// other key of a request on its own. With a file's size record refused, the removal of a list and
// of a folder fail naming the record, and the file still reads back whole; once the refusal is
// lifted both go, and nothing is left.
TEST_P(Conformance, AFileWhoseRecordStaysReadsBackWhole)
{
    const std::string data = Pattern(70000, 41);
    Write(Path("rmlist/x"), data);
    Write(Path("rmdir/x"), data);
    Write(Path("rmdir/y"), Pattern(40000, 42));
    if (!RefuseDelete("c/rmlist/x.SIZE", true) || !RefuseDelete("c/rmdir/x.SIZE", true))
        GTEST_SKIP() << "the store has no switch that refuses a delete";

    EXPECT_FALSE(m_pStore->RemoveFileList({Path("rmlist/x")}));
    EXPECT_NE(m_pStore->GetLastErrorText().find("rmlist/x.SIZE"), std::string::npos) << m_pStore->GetLastErrorText();
    EXPECT_FALSE(m_pStore->DeleteFolder(Path("rmdir"), true));
    EXPECT_NE(m_pStore->GetLastErrorText().find("rmdir/x.SIZE"), std::string::npos) << m_pStore->GetLastErrorText();
    for (const char* name : {"rmlist/x", "rmdir/x"}) {
        SCOPED_TRACE(name);
        ReadBack(Path(name), data);
    }

    ASSERT_TRUE(RefuseDelete("c/rmlist/x.SIZE", false) && RefuseDelete("c/rmdir/x.SIZE", false));
    ASSERT_TRUE(m_pStore->RemoveFileList({Path("rmlist/x")})) << m_pStore->GetLastErrorText();
    ASSERT_TRUE(m_pStore->DeleteFolder(Path("rmdir"), true)) << m_pStore->GetLastErrorText();
    for (const char* folder : {"rmlist", "rmdir"})
        EXPECT_EQ(StoredObjects(Path(folder)), std::vector<std::string>{}) << folder;
    EXPECT_FALSE(m_pStore->OpenFile(Path("rmlist/x"), kRead, 0));
    EXPECT_TRUE(m_pStore->IsItemNotFound(m_pStore->GetLastErrorCode())) << m_pStore->GetLastErrorText();
}

TEST_P(Conformance, FoldersAreCreatedFoundAndDeleted)
{
    auto status = [this](const std::string& path) {
        int value = -1;
        EXPECT_TRUE(m_pStore->GetFolderStatus(path, value)) << m_pStore->GetLastErrorText();
        return value;
    };
    EXPECT_EQ(status(Path("f/g")), 2);
    ASSERT_TRUE(m_pStore->CreateFolder(Path("f/g"))) << m_pStore->GetLastErrorText();
    EXPECT_EQ(status(Path("f/g")), 1);
    EXPECT_TRUE(m_pStore->CreateFolder(Path("f/g"))) << "an existing folder is created";
    ASSERT_TRUE(m_pStore->DeleteFolder(Path("f/g"), false)) << m_pStore->GetLastErrorText();
    EXPECT_EQ(status(Path("f/g")), 2);

    // A file of sub-objects is no folder; a folder with content goes with all of it.
    Write(Path("h/file.bin"), Pattern(kPiece + 1, 12));
    Write(Path("h/deeper/native.bin"), "n", true);
    EXPECT_EQ(status(Path("h")), 1);
    EXPECT_EQ(status(Path("h/file.bin")), 4);
    ASSERT_TRUE(m_pStore->DeleteFolder(Path("h"), true)) << m_pStore->GetLastErrorText();
    EXPECT_EQ(status(Path("h")), 2);
    EXPECT_EQ(StoredObjects(Path("h")), std::vector<std::string>{});
    EXPECT_TRUE(m_pStore->DeleteFolder(Path("h"), true)) << "gone already";
}

// A folder's path that ends in "/" names the folder itself in every call on folders, as the path
// without it does: a listing, a walk, the status and totals, a copy from and to it, a removal.
TEST_P(Conformance, AFolderPathEndingInASlashNamesTheFolder)
{
    struct Spelling {
        const char* source;
        const char* destination;
    };
    const std::string inPieces = Pattern(kPiece + 5, 70);
    const std::string native = Pattern(300, 71);
    const std::string source = Path("sd");
    const std::string destination = Path("se");
    for (const Spelling spelling : {Spelling{"", ""}, Spelling{"/", "/"}, Spelling{"/", ""}}) {
        SCOPED_TRACE(std::string("source ") + source + spelling.source + ", destination " + destination +
                     spelling.destination);
        const std::string folder = source + spelling.source;
        Write(source + "/p.bin", inPieces);
        Write(source + "/n.bin", native, true);
        const std::set<std::string> files{"n.bin", "p.bin"};

        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        ASSERT_TRUE(m_pStore->GetLogicalFileList(folder, objects, names, false, 0)) << m_pStore->GetLastErrorText();
        std::set<std::string> listed;
        for (const DZRFInfo& object : objects)
            listed.insert(BelowFolder(object.m_sName, source));
        EXPECT_EQ(listed, files);

        std::set<std::string> walked;
        const CJbError walk = m_pStore->WalkFolder(
            folder, &walked, 1, false,
            [](const std::string&, const std::string& name, bool, void* context) {
                static_cast<std::set<std::string>*>(context)->insert(name);
                return CJbError::Success();
            },
            0);
        EXPECT_FALSE(walk.IsError()) << m_pStore->GetLastErrorText();
        EXPECT_EQ(walked, files);

        int status = 0;
        ASSERT_TRUE(m_pStore->GetFolderStatus(folder, status)) << m_pStore->GetLastErrorText();
        EXPECT_EQ(status, 1);
        {
            ScopedSetting<int32_t> totals(DZBaseRemoteFile::m_giCheckFolderSize, 1);
            unsigned long long count = 0;
            unsigned long long size = 0;
            if (m_pStore->GetFolderInfo(folder, count, size)) {
                EXPECT_EQ(count, StoredObjects(source).size());
                EXPECT_GE(size, inPieces.size() + native.size());
            } else {
                EXPECT_EQ(m_pStore->GetLastErrorCode(), 789u) << m_pStore->GetLastErrorText();
            }
        }

        if (m_pStore->RemoteCopyFolder(folder, destination + spelling.destination)) {
            ReadBack(destination + "/p.bin", inPieces);
            ReadBack(destination + "/n.bin", native);
            ASSERT_TRUE(m_pStore->DeleteFolder(destination + spelling.destination, true))
                << m_pStore->GetLastErrorText();
            EXPECT_EQ(StoredObjects(destination), std::vector<std::string>{});
        } else {
            EXPECT_EQ(m_pStore->GetLastErrorCode(), 789u) << m_pStore->GetLastErrorText();
        }

        ASSERT_TRUE(m_pStore->DeleteFolder(folder, true)) << m_pStore->GetLastErrorText();
        EXPECT_EQ(StoredObjects(source), std::vector<std::string>{});
        EXPECT_FALSE(m_pStore->OpenFile(source + "/p.bin", kRead, 0)) << "the folder's files are gone";
        m_pStore->CloseFile();
    }
}

TEST_P(Conformance, WholeFilesGoUpAndComeDown)
{
    for (size_t size : {size_t{0}, size_t(2 * kPiece + 9)}) {
        SCOPED_TRACE(size);
        const std::string data = Pattern(size, 13);
        const std::string local = m_oWorkDir.file("up-" + std::to_string(size));
        WriteWholeFile(local, data);

        const std::string pieces = Path("up/pieces-" + std::to_string(size));
        ASSERT_TRUE(m_pStore->UploadFile(local, pieces, 0, kPieceKB)) << m_pStore->GetLastErrorText();
        ReadBack(pieces, data);

        const std::string native = Path("up/native-" + std::to_string(size));
        ASSERT_TRUE(m_pStore->UploadCloudFile(local, native)) << m_pStore->GetLastErrorText();
        ReadBack(native, data);
        const std::string target = m_oWorkDir.file("down/" + std::to_string(size));
        ASSERT_TRUE(m_pStore->DownloadCloudFile(native, target)) << m_pStore->GetLastErrorText();
        EXPECT_TRUE(ReadWholeFile(target) == data);
        EXPECT_TRUE(std::filesystem::exists(local)) << "the caller's file stays";
    }
}

// Calls on other names made while a file is open, between its writes and between its reads: the
// open file's bytes go to its own name only, every other name keeps what it held, and a call
// that would have to end the open file or work through its layout is refused with 103.
TEST_P(Conformance, AnOpenFileKeepsItsName)
{
    const std::string other = Path("dir/other");
    const std::string otherData = Pattern(5000, 21);
    Write(other, otherData);
    const std::string upload = m_oWorkDir.file("upload");
    WriteWholeFile(upload, "uploaded");

    struct Call {
        const char* name;
        bool refused;
        std::function<void(DZBaseRemoteFile&)> run;
    };
    unsigned long long count = 0;
    unsigned long long bytes = 0;
    long long done = 0;
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    const std::vector<Call> calls = {
        {"GetFileInfo", true, [&](DZBaseRemoteFile& s) { DZRFInfo i; s.GetFileInfo(other, i); }},
        {"GetFileSize", true, [&](DZBaseRemoteFile& s) { s.GetFileSize(other); }},
        {"RemoveFile", true, [&](DZBaseRemoteFile& s) { s.RemoveFile(other); }},
        {"RemoveFileList", true, [&](DZBaseRemoteFile& s) { s.RemoveFileList({other}); }},
        {"TruncateFile", true, [&](DZBaseRemoteFile& s) { s.TruncateFile(other, 10, done); }},
        {"RemoteCopyFile", true, [&](DZBaseRemoteFile& s) { s.RemoteCopyFile(other, Path("dir/copy"), false); }},
        {"CreateFolder", true, [&](DZBaseRemoteFile& s) { s.CreateFolder(Path("dir/made")); }},
        {"RestoreFile", true,
         [&](DZBaseRemoteFile& s) {
             long long a = 0, b = 0, c = 0;
             s.RestoreFile(other, 3, 0, a, b, c);
         }},
        {"GetNativeFileInfo", false, [&](DZBaseRemoteFile& s) { DZRFInfo i; s.GetNativeFileInfo(other, i); }},
        {"GetNativeFileSize", false, [&](DZBaseRemoteFile& s) { s.GetNativeFileSize(other); }},
        {"GetLogicalFileList", false,
         [&](DZBaseRemoteFile& s) { EXPECT_TRUE(s.GetLogicalFileList(Path("dir"), objects, names, false, 0)); }},
        {"GetFileListWithDetails", false,
         [&](DZBaseRemoteFile& s) { EXPECT_TRUE(s.GetFileListWithDetails(Path("dir"), objects, names, true)); }},
        {"GetFolderStatus", false, [&](DZBaseRemoteFile& s) { int st = 0; s.GetFolderStatus(Path("dir"), st); }},
        {"GetFolderInfo", false, [&](DZBaseRemoteFile& s) { DZRFInfo i; s.GetFolderInfo(Path("dir"), i); }},
        {"GetFolderSize", false, [&](DZBaseRemoteFile& s) { s.GetFolderInfo(Path("dir"), count, bytes); }},
        {"DeleteFolder", false, [&](DZBaseRemoteFile& s) { s.DeleteFolder(Path("none"), true); }},
        {"DeleteCloudFile", false, [&](DZBaseRemoteFile& s) { s.DeleteCloudFile(Path("none/x")); }},
        {"UploadFile", false,
         [&](DZBaseRemoteFile& s) { EXPECT_TRUE(s.UploadFile(upload, Path("dir/up"), 0, kPieceKB)); }},
    };
    auto runCall = [&](const Call& call) {
        SCOPED_TRACE(call.name);
        call.run(*m_pStore);
        if (call.refused) {
            EXPECT_EQ(m_pStore->GetLastErrorCode(), 103u) << m_pStore->GetLastErrorText();
        } else {
            EXPECT_NE(m_pStore->GetLastErrorCode(), 103u) << m_pStore->GetLastErrorText();
        }
    };

    // A write of more pieces than calls, its pieces uploaded while the calls run.
    const std::string file = Path("dir/file");
    const size_t step = static_cast<size_t>(kPiece) + 700;
    const std::string data = Pattern(step * (calls.size() + 1), 22);
    ASSERT_TRUE(m_pStore->OpenFile(file, kWrite, kPieceKB)) << m_pStore->GetLastErrorText();
    for (size_t i = 0; i <= calls.size(); ++i) {
        ASSERT_TRUE(m_pStore->WriteFile(const_cast<char*>(data.data() + i * step), static_cast<long long>(step)))
            << m_pStore->GetLastErrorText();
        if (i < calls.size())
            runCall(calls[i]);
    }
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    ReadBack(file, data);
    ReadBack(other, otherData);

    // A read, each call between two of its reads.
    ASSERT_TRUE(m_pStore->OpenFile(file, kRead, 0)) << m_pStore->GetLastErrorText();
    std::string read;
    std::vector<char> buffer(step);
    for (size_t i = 0; i <= calls.size(); ++i) {
        long long got = 0;
        ASSERT_TRUE(m_pStore->ReadFile(buffer.data(), static_cast<long long>(step), got)) << m_pStore->GetLastErrorText();
        read.append(buffer.data(), static_cast<size_t>(got));
        if (i < calls.size())
            runCall(calls[i]);
    }
    EXPECT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
    EXPECT_EQ(read.size(), data.size());
    EXPECT_TRUE(read == data);
    ReadBack(other, otherData);
    ReadBack(Path("dir/up"), "uploaded");
    EXPECT_EQ(m_pStore->GetFileSize(Path("dir/copy")), 0) << "a refused copy made nothing";
}

// Names that a resolver of paths or a guessed encoding would turn into another object's name:
// each is refused before anything is stored, or written and read back byte for byte under its
// own name; nothing of any of them lands on another object. "." and ".." segments are refused
// on every store with 976.
TEST_P(Conformance, ANameMeansOneObject)
{
    struct Name {
        const char* label;
        std::string name;
        bool dotSegment;
    };
    const Name names[] = {
        {"dot", ".", true},
        {"dot dot", "..", true},
        {"dot dot inside", "a/../b", true},
        {"dot inside", "a/./b", true},
        {"out of the folder", "d/../../other/x", true},
        {"object path", "x/o/y", false},
        {"object path and query", "x/o/b?c=1", false},
        {"percent", "x/o/p%41", false},
        {"question mark", "q?c=1", false},
        {"hash", "h#f", false},
        {"line break", "l\r\nX-Injected: 1", false},
        {"blank", " ", false},
        {"blank inside", "a b", false},
        {"non-ASCII", "\xc3\xbc\xe2\x82\xac", false},
    };
    // The object an aliased name of this table would reach, written first.
    const std::string aliased = Pattern(100, 99);
    Write(Path("x/o/b"), aliased);

    std::vector<std::pair<std::string, std::string>> written;  // name, data
    unsigned seed = 20;
    for (const Name& n : names) {
        SCOPED_TRACE(n.label);
        const std::string path = Path(n.name);
        const std::string data = Pattern(kPiece + 10, seed++);
        bool ok = m_pStore->OpenFile(path, kWrite, kPieceKB);
        ok = ok && m_pStore->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size()));
        ok = ok && m_pStore->CloseFile();
        if (!ok) {
            const unsigned long code = m_pStore->GetLastErrorCode();
            m_pStore->CloseFile();
            EXPECT_NE(code, 0u) << "a refusal says why";
            if (n.dotSegment) {
                EXPECT_EQ(code, 976u) << m_pStore->GetLastErrorText();
            }
            continue;
        }
        EXPECT_FALSE(n.dotSegment) << "a name with a dot segment is written";
        ReadBack(path, data);
        written.emplace_back(n.name, data);
    }

    // Every name written still reads back its own bytes once all were written, the object an
    // aliased name would reach keeps its own, and none that a dot segment or a decoded escape
    // would reach exists.
    ReadBack(Path("x/o/b"), aliased);
    for (const auto& [name, data] : written) {
        SCOPED_TRACE(name);
        ReadBack(Path(name), data);
    }
    for (const std::string& target : {Path("b"), Path("a/b"), m_sRoot + "/other/x", Path("x/o/pA")}) {
        EXPECT_EQ(m_pStore->GetFileSize(target), 0) << target;
        EXPECT_TRUE(m_pStore->IsItemNotFound(m_pStore->GetLastErrorCode())) << target << ": " << m_pStore->GetLastErrorText();
    }
}

// A name written in one layout and then in the other holds only its last write: it reads as that
// write with and without the native flag, and a logical listing shows it once.
TEST_P(Conformance, ANameHoldsOnlyItsLastWriteInEitherLayout)
{
    const std::string first = Pattern(2 * kPiece + 7, 40);
    const std::string second = Pattern(kPiece + 3, 41);
    for (bool nativeFirst : {false, true}) {
        SCOPED_TRACE(nativeFirst ? "native, then pieces" : "pieces, then native");
        const std::string path = Path(nativeFirst ? "one/native-first.bin" : "one/pieces-first.bin");
        Write(path, first, nativeFirst);
        Write(path, second, !nativeFirst);
        ReadBack(path, second);
        ReadBack(path, second, kRead | kNative);
        DZRFInfo info;
        ASSERT_TRUE(m_pStore->GetFileInfo(path, info)) << m_pStore->GetLastErrorText();
        EXPECT_EQ(info.m_llSize, static_cast<long long>(second.size()));
    }
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(m_pStore->GetLogicalFileList(Path("one"), files, folders, false, 0)) << m_pStore->GetLastErrorText();
    std::vector<std::string> names;
    for (const DZRFInfo& file : files)
        names.push_back(BelowFolder(file.m_sName, Path("one")));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"native-first.bin", "pieces-first.bin"}));
    EXPECT_EQ(folders, std::vector<std::string>{});
}

// The pieces of a file "x" are "x.FOLDER/<index>" and its size record "x.SIZE": a name of that
// shape would be read as, or inside, another file. Every call on files and folders refuses it
// with 976, and nothing is stored or removed. (The calls on single stored objects, the cloud-file
// calls, take every name: they address what is stored.)
TEST_P(Conformance, TheLayoutsOwnNamesAreNoFilesNames)
{
    const std::string big = Pattern(2 * kPiece + 1, 50);
    Write(Path("big.img"), big);
    Write(Path("note.txt"), "note");
    const std::string local = m_oWorkDir.file("note");
    WriteWholeFile(local, "note");
    const std::vector<std::string> before = StoredObjects(Path(""));

    const char* const names[] = {"big.img.FOLDER/note.txt", "big.img.FOLDER/1", "big.img.SIZE", "solo.SIZE",
                                 "d/x.FOLDER",              "a.FOLDER/b/c"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string path = Path(name);
        auto refused = [&](const char* call, bool result) {
            EXPECT_FALSE(result) << call;
            EXPECT_EQ(m_pStore->GetLastErrorCode(), 976u) << call << ": " << m_pStore->GetLastErrorText();
            m_pStore->CloseFile();
        };
        for (int mode : {kWrite, kWrite | kNative, kRead, kRead | kNative, kReadWrite, 3, 5})
            refused("OpenFile", m_pStore->OpenFile(path, mode, kPieceKB));
        refused("RemoveFile", m_pStore->RemoveFile(path));
        refused("RemoveFileList", m_pStore->RemoveFileList({path}));
        refused("TruncateFile", m_pStore->TruncateFile(path, 1));
        refused("UploadFile", m_pStore->UploadFile(local, path, 0, kPieceKB));
        refused("RemoteCopyFile from", m_pStore->RemoteCopyFile(path, Path("copy.bin"), false));
        refused("RemoteCopyFile to", m_pStore->RemoteCopyFile(Path("note.txt"), path, false));
        refused("RemoteCopyFolder from", m_pStore->RemoteCopyFolder(path, Path("copies")));
        refused("RemoteCopyFolder to", m_pStore->RemoteCopyFolder(Path("sub"), path));
        DZRFInfo info;
        refused("GetFileInfo", m_pStore->GetFileInfo(path, info));
        EXPECT_EQ(m_pStore->GetFileSize(path), 0);
        EXPECT_EQ(m_pStore->GetLastErrorCode(), 976u) << "GetFileSize";
        int status = -1;
        refused("GetFolderStatus", m_pStore->GetFolderStatus(path, status));
        refused("CreateFolder", m_pStore->CreateFolder(path));
        refused("DeleteFolder", m_pStore->DeleteFolder(path, true));
        std::vector<DZRFInfo> objects;
        std::vector<std::string> folders;
        refused("GetFileList", m_pStore->GetFileList(path, objects, folders, true, 0));
        refused("GetLogicalFileList", m_pStore->GetLogicalFileList(path, objects, folders, false, 0));
        refused("GetFileListWithDetails", m_pStore->GetFileListWithDetails(path, objects, folders, false));
    }

    EXPECT_EQ(StoredObjects(Path("")), before) << "nothing stored or removed";
    ReadBack(Path("big.img"), big);
    ReadBack(Path("note.txt"), "note");
    EXPECT_FALSE(m_pStore->RemoteCopyFile(Path("copy.bin"), Path("x"), false)) << "no copy was made";
}

// A name is cut nowhere: one that holds a NUL byte would reach, wherever it becomes a C string
// (a file path, a request address), the object its first part names ("a\0b" the file "a", "\0"
// the folder). Every call refuses it with 976. A file's name does not end in a separator: "t/"
// would be stored as the hidden records of folder "t", or as its marker object, and a root
// folder's name alone as hidden records of the root folder. Every call on files refuses them
// with 976. (The calls on folders and on single stored objects take it: a
// folder's name, a folder marker's.) Nothing is stored or removed, and the files the names begin
// with keep their bytes.
TEST_P(Conformance, NoCallTakesANulAndNoFileEndsInASlash)
{
    const std::string a = Pattern(kPiece + 5, 70);
    const std::string n = Pattern(300, 71);
    const std::string t = Pattern(2 * kPiece + 9, 72);
    Write(Path("a"), a, true);
    Write(Path("n"), n, true);
    Write(Path("t"), t);
    const std::string local = m_oWorkDir.file("up");
    WriteWholeFile(local, "up");
    const std::vector<std::string> before = StoredObjects(m_sRoot);

    struct Call {
        const char* name;
        bool onFiles;
        std::function<bool(const std::string&)> run;
    };
    long long x = 0, y = 0, z = 0;
    int status = 0;
    unsigned long long count = 0, bytes = 0;
    DZRFInfo info;
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    std::vector<std::string> found;
    bool truncated = false;
    std::string marker;
    DZBaseRemoteFile& s = *m_pStore;
    std::vector<Call> calls;
    for (int mode : {kWrite, kWrite | kNative, kRead, kRead | kNative, kReadWrite, 3, 5})
        calls.push_back({"OpenFile", true, [&s, mode](const std::string& p) { return s.OpenFile(p, mode, kPieceKB); }});
    const std::vector<Call> more = {
        {"RemoveFile", true, [&](const std::string& p) { return s.RemoveFile(p); }},
        {"RemoveFileList", true, [&](const std::string& p) { return s.RemoveFileList({p}); }},
        {"TruncateFile", true, [&](const std::string& p) { return s.TruncateFile(p, 1); }},
        {"UploadFile", true, [&](const std::string& p) { return s.UploadFile(local, p, 0, kPieceKB); }},
        {"UploadCloudFile", true, [&](const std::string& p) { return s.UploadCloudFile(local, p); }},
        {"RemoteCopyFile from", true, [&](const std::string& p) { return s.RemoteCopyFile(p, Path("copy"), false); }},
        {"RemoteCopyFile to", true, [&](const std::string& p) { return s.RemoteCopyFile(Path("n"), p, false); }},
        {"CopyCloudFileWithRanges", true,
         [&](const std::string& p) { return s.CopyCloudFileWithRanges(nullptr, p, {}, nullptr, 0, nullptr, nullptr); }},
        {"GetFileInfo", true, [&](const std::string& p) { return s.GetFileInfo(p, info); }},
        {"GetFileSize", true, [&](const std::string& p) { return s.GetFileSize(p) != 0; }},
        {"SetFileInfo", true, [&](const std::string& p) { return s.SetFileInfo(p, DZRFInfo()); }},
        {"CreateStubFile", true, [&](const std::string& p) { return s.CreateStubFile(p); }},
        {"RestoreFile", true, [&](const std::string& p) { return s.RestoreFile(p, 1, 0, x, y, z); }},
        {"OpenCloudFile", false, [&](const std::string& p) { return s.OpenCloudFile(p); }},
        {"CreateCloudFile", false, [&](const std::string& p) { return s.CreateCloudFile(p, DZRFInfo()); }},
        {"DeleteCloudFile", false, [&](const std::string& p) { return s.DeleteCloudFile(p); }},
        {"DownloadCloudFile", false,
         [&](const std::string& p) { return s.DownloadCloudFile(p, m_oWorkDir.file("down")); }},
        {"RemoteCopyCloudFile from", false, [&](const std::string& p) { return s.RemoteCopyCloudFile(p, Path("copy")); }},
        {"RemoteCopyCloudFile to", false, [&](const std::string& p) { return s.RemoteCopyCloudFile(Path("n"), p); }},
        {"GetNativeFileInfo", false, [&](const std::string& p) { return s.GetNativeFileInfo(p, info); }},
        {"GetNativeFileSize", false, [&](const std::string& p) { return s.GetNativeFileSize(p) != 0; }},
        {"ChangeStorgeClass", false, [&](const std::string& p) { return s.ChangeStorgeClass(p, -1, 1, 0, x, y, z); }},
        {"GetFolderStatus", false, [&](const std::string& p) { return s.GetFolderStatus(p, status); }},
        {"GetCloudFolderStatus", false, [&](const std::string& p) { return s.GetCloudFolderStatus(p, status); }},
        {"GetFolderInfo", false, [&](const std::string& p) { return s.GetFolderInfo(p, info); }},
        {"GetFolderInfo of a size", false, [&](const std::string& p) { return s.GetFolderInfo(p, count, bytes); }},
        {"CreateFolder", false, [&](const std::string& p) { return s.CreateFolder(p); }},
        {"SetFolderInfo", false, [&](const std::string& p) { return s.SetFolderInfo(p, DZRFInfo(), false); }},
        {"DeleteFolder", false, [&](const std::string& p) { return s.DeleteFolder(p, false); }},
        {"DeleteFolder with its contents", false, [&](const std::string& p) { return s.DeleteFolder(p, true); }},
        {"GetFileList", false, [&](const std::string& p) { return s.GetFileList(p, objects, names, true, 0); }},
        {"GetLogicalFileList", false,
         [&](const std::string& p) { return s.GetLogicalFileList(p, objects, names, true, 0); }},
        {"GetFileListWithDetails", false,
         [&](const std::string& p) { return s.GetFileListWithDetails(p, objects, names, true); }},
        {"GetCloudFileList", false,
         [&](const std::string& p) {
             return s.GetCloudFileList(p, false, objects, names, false, 0, truncated, marker);
         }},
        {"RemoteCopyFolder from", false, [&](const std::string& p) { return s.RemoteCopyFolder(p, Path("copies")); }},
        {"RemoteCopyFolder to", false, [&](const std::string& p) { return s.RemoteCopyFolder(Path(""), p); }},
        {"RestoreFolder", false, [&](const std::string& p) { return s.RestoreFolder(p, 1, 0, x, y, z); }},
        {"GetChangeStorageClassFiles", false,
         [&](const std::string& p) { return s.GetChangeStorageClassFiles(p, -1, 0, 0, found); }},
    };
    calls.insert(calls.end(), more.begin(), more.end());
    if (s.IsSupportRemoteCopyFileByOneRange()) {
        calls.push_back({"RemoteCopyFileByRange from", true,
                         [&](const std::string& p) { return s.RemoteCopyFileByRange(p, Path("copy"), 0, 1); }});
        calls.push_back({"RemoteCopyFileByRange to", true,
                         [&](const std::string& p) { return s.RemoteCopyFileByRange(Path("n"), p, 0, 1); }});
    }

    const std::string nul(1, '\0');
    const std::string rootFolder = m_sRoot.substr(0, m_sRoot.find('/'));
    struct Name {
        const char* label;
        std::string path;
        bool nul;
    };
    const Name paths[] = {
        {"a NUL inside", Path("a" + nul + "b"), true},
        {"a NUL inside, a native file's name before it", Path("n" + nul + "z"), true},
        {"a NUL alone", Path(nul), true},
        // On the local disk its removal walked the root folder into itself until the stack ran out.
        {"a NUL alone in the root folder", m_sRoot + "/" + nul, true},
        {"an empty last segment", Path("t/"), false},
        {"two empty last segments", Path("t//"), false},
        {"the root folder's empty last segment", m_sRoot + "/", false},
        // Its one object would be the root folder itself; GetFileInfo describes the root folder.
        // (A storage account's folders are its containers: the account is the root folder.)
        {"the root folder alone", rootFolder, false},
    };
    for (const Name& path : paths) {
        SCOPED_TRACE(path.label);
        for (const Call& call : calls) {
            if (!path.nul && !call.onFiles)
                continue;
            // GetFileInfo describes a folder named with one separator at its end.
            if (std::string(call.name) == "GetFileInfo" &&
                (path.path == rootFolder || path.path == Path("t/") || path.path == m_sRoot + "/"))
                continue;
            EXPECT_FALSE(call.run(path.path)) << call.name;
            EXPECT_EQ(s.GetLastErrorCode(), 976u) << call.name << ": " << s.GetLastErrorText();
            s.CloseFile();
        }
    }

    EXPECT_EQ(StoredObjects(m_sRoot), before) << "nothing stored or removed";
    ReadBack(Path("a"), a);
    ReadBack(Path("n"), n);
    ReadBack(Path("t"), t);
}

INSTANTIATE_TEST_SUITE_P(LocalDisk, Conformance,
                         ::testing::Values(Backend{"local", "", 63, 0, "", "pw", false},
                                           // With no class or tier configured it is the plain local disk.
                                           Backend{"emulated_s3", "", 2, 0, "", "pw", false, Fake::EmulatedS3},
                                           Backend{"emulated_azure", "", 3, 0, "", "pw", false,
                                                   Fake::EmulatedAzure}),
                         BackendName);

INSTANTIATE_TEST_SUITE_P(Fake, Conformance,
                         ::testing::Values(Backend{"onefs", "", 62, 0, "admin", "onefs-pw", false, Fake::OneFs},
                                           Backend{"hcp", "", 12, 0, "hcp-user", "hcp-pw", false, Fake::Hcp},
                                           Backend{"gcs_hmac", "", 19, 0, kGoogleHmacKey, kGoogleHmacSecret, false,
                                                   Fake::GoogleCloud},
                                           Backend{"gcs_p12", "", 20, 0, "", "", false, Fake::GoogleCloud},
                                           Backend{"ks3", "", 32, 0, "KS3KEY", "ks3/secret", false, Fake::Ks3},
                                           Backend{"oss", "", 23, 0, "OSSKEY", "oss+secret", false, Fake::Oss},
                                           Backend{"atmos", "", 9, 0, "", FakeAtmos::kSecret, false, Fake::Atmos},
                                           Backend{"onest", "", 16, 0, "", FakeONest::kSecret, false, Fake::ONest},
                                           // Checks every request's signature.
                                           Backend{"oracle", "", 26, 0, "", "", false, Fake::Oracle},
                                           Backend{"onedrive_user", "", 33, 0, "conf-app", "conf-secret", false,
                                                   Fake::OneDriveUser},
                                           Backend{"onedrive_site", "", 33, 0, "conf-app", "conf-secret", false,
                                                   Fake::OneDriveSite},
                                           Backend{"datalake", "", 36, 0, "", "ZGF0YSBsYWtlIGNvbmZvcm1hbmNlIGtleQ==",
                                                   false, Fake::DataLake},
                                           // A stateful share service: files written in ranges.
                                           Backend{"azure_files", "", 35, 0, "",
                                                   "YXp1cmUgZmlsZXMgY29uZm9ybWFuY2Uga2V5", false,
                                                   Fake::AzureFiles}),
                         BackendName);

// A secured Hadoop cluster: Kerberos tickets from the loopback KDC, delegation tokens on requests.
INSTANTIATE_TEST_SUITE_P(KerberosPeer, Conformance,
                         ::testing::Values(Backend{"webhdfs", "", 17, 0, "hdfsuser@HDFS.TEST", "hdfs-password",
                                                   false, Fake::WebHdfsSecured}),
                         BackendName);

// s3rver checks signature V2 with the marker listings; Swift's S3 layer takes V4 with ListObjectsV2.
INSTANTIATE_TEST_SUITE_P(S3Peer, Conformance,
                         ::testing::Values(Backend{"s3rver", "s3rver", 2, 0, "S3RVER", "S3RVER", true},
                                           Backend{"swift", "swift", 25, 1, "test:tester", "testing", false}),
                         BackendName);

// azurite with the emulator's development account (Shared Key checked).
INSTANTIATE_TEST_SUITE_P(AzurePeer, Conformance,
                         ::testing::Values(Backend{"azurite", "azurite", 3, 0, "devstoreaccount1",
                                                   "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/"
                                                   "K1SZFPTOtr/KBHBeksoGMGw==",
                                                   false}),
                         BackendName);

// The storage accounts of a subscription as root folders (type 500): the emulator's account,
// listed by the fake resource manager, on azurite.
INSTANTIATE_TEST_SUITE_P(AzureStoragePeer, Conformance,
                         ::testing::Values(Backend{"azure_storage", "azurite", 500, 0, "devstoreaccount1",
                                                   "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/"
                                                   "K1SZFPTOtr/KBHBeksoGMGw==",
                                                   false, Fake::AzureStorage}),
                         BackendName);

// Swift's own API with a v1.0 login (its tempauth).
INSTANTIATE_TEST_SUITE_P(SwiftPeer, Conformance,
                         ::testing::Values(Backend{"swiftnative", "swift", 14, 0, "test:tester", "testing", false,
                                                   Fake::None, "/auth/v1.0"}),
                         BackendName);

// Stores that name their objects themselves (CAStor, WOS): the host keeps the id of a file's
// size record, which the write leaves as the file name, and opens, reads and removes the file
// by it. Listings, folders and truncation are refused by such stores, so they have no case here.
struct ObjectIdBackend {
    const char* name;
    int type;
    bool wos;
};

void PrintTo(const ObjectIdBackend& backend, std::ostream* os)
{
    *os << backend.name;
}

class ObjectIdConformance : public ::testing::TestWithParam<ObjectIdBackend> {
protected:
    static constexpr const char* kUser = "conf-user";
    static constexpr const char* kPassword = "conf-secret";

    void SetUp() override
    {
        // Objects start on the servers in turn, from a process-wide index.
        DZRFCaringoCAStor::m_giServerIndex = 0;
        DZRFDDNWOS::m_giServerIndex = 0;
        std::string servers;
        if (GetParam().wos) {
            m_pWos = std::make_unique<FakeWos>(kUser, kPassword, 2);
            servers = m_pWos->nodes();
        } else {
            m_pCastor = std::make_unique<FakeCastor>(kUser, kPassword, 2);
            servers = m_pCastor->nodes();
        }
        m_pStore.reset(DZBaseRemoteFile::GetRemoteFileInstance(GetParam().type, servers + "//" + kUser, kPassword,
                                                               "conf", 1, 2));
        ASSERT_TRUE(m_pStore);
        m_pStore->SetUserWriteFolder(m_oWorkDir.path());
    }

    void TearDown() override
    {
        if (m_pStore)
            m_pStore->CloseFile();
        DZRFCaringoCAStor::m_giServerIndex = 0;
        DZRFDDNWOS::m_giServerIndex = 0;
    }

    size_t StoredObjects() const { return m_pWos ? m_pWos->objectCount() : m_pCastor->objectCount(); }

    // Writes the file in pieces and gives its handle, the id of its size record.
    std::string Write(const std::string& path, const std::string& data)
    {
        EXPECT_TRUE(m_pStore->OpenFile(path, kWrite, kPieceKB)) << m_pStore->GetLastErrorText();
        if (!data.empty()) {
            EXPECT_TRUE(m_pStore->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
                << m_pStore->GetLastErrorText();
        }
        EXPECT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
        return m_pStore->GetFileName();
    }

    ScopedConfigStore m_oConfig{""};
    std::unique_ptr<FakeWos> m_pWos;
    std::unique_ptr<FakeCastor> m_pCastor;
    TempDir m_oWorkDir;
    std::unique_ptr<DZBaseRemoteFile> m_pStore;
};

TEST_P(ObjectIdConformance, FilesReadBackThroughTheirRecordId)
{
    for (size_t size : {size_t{0}, size_t{1}, size_t(3 * kPiece), size_t(3 * kPiece + 123)}) {
        SCOPED_TRACE(size);
        const std::string data = Pattern(size, static_cast<unsigned>(size));
        const std::string handle = Write("conf/c/pieces-" + std::to_string(size) + ".bin", data);
        ASSERT_FALSE(handle.empty());
        ReadBackFile(*m_pStore, handle, data);
        EXPECT_EQ(m_pStore->GetFileSize(handle), static_cast<long long>(size));
    }
}

TEST_P(ObjectIdConformance, PositionalReadsAtTheBorders)
{
    const std::string data = Pattern(2 * kPiece + 77, 3);
    const std::string handle = Write("conf/c/positions.bin", data);
    ReadAtBorders(*m_pStore, handle, data, kPiece);
}

TEST_P(ObjectIdConformance, RemovingAFileRemovesEveryPieceAndTruncationIsRefused)
{
    const std::string kept = Write("conf/c/kept.bin", "kept");
    const size_t before = StoredObjects();
    const std::string handle = Write("conf/c/gone.bin", Pattern(3 * kPiece + 1, 10));
    EXPECT_EQ(StoredObjects(), before + 5) << "four pieces and the record";

    EXPECT_FALSE(m_pStore->TruncateFile(handle, kPiece));
    EXPECT_EQ(m_pStore->GetLastErrorCode(), 789u);

    ASSERT_TRUE(m_pStore->RemoveFile(handle)) << m_pStore->GetLastErrorText();
    EXPECT_EQ(StoredObjects(), before);
    EXPECT_FALSE(m_pStore->OpenFile(handle, kRead, 0));
    EXPECT_TRUE(m_pStore->IsItemNotFound(m_pStore->GetLastErrorCode())) << m_pStore->GetLastErrorCode();
    ReadBackFile(*m_pStore, kept, "kept");
}

// A piece whose object is gone is a hole here too, found by its id in the size record.
TEST_P(ObjectIdConformance, HolesReadAsZeros)
{
    std::string expected = Pattern(3 * kPiece + 100, 6);
    const std::string handle = Write("conf/c/holes.bin", expected);
    ASSERT_TRUE(m_pStore->OpenFile(handle, kReadWrite, 0)) << m_pStore->GetLastErrorText();
    for (const auto& [at, length] : {std::pair{0LL, kPiece}, std::pair{3 * kPiece, 100LL}}) {
        long long done = 0;
        ASSERT_TRUE(m_pStore->SetSparse(at, length, done)) << m_pStore->GetLastErrorText();
        EXPECT_EQ(done, length);
        std::fill_n(expected.begin() + at, length, '\0');
    }
    ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();

    ReadBackFile(*m_pStore, handle, expected);
    EXPECT_EQ(m_pStore->GetLastErrorCode(), 0u) << m_pStore->GetLastErrorText();
    ASSERT_TRUE(m_pStore->OpenFile(handle, kRead, 0)) << m_pStore->GetLastErrorText();
    std::string back(expected.size(), 'x');
    long long got = 0;
    ASSERT_TRUE(m_pStore->ReadFile(0, back.data(), static_cast<long long>(back.size()), got))
        << m_pStore->GetLastErrorText();
    EXPECT_TRUE(back == expected);
    EXPECT_EQ(m_pStore->GetLastErrorCode(), 0u) << m_pStore->GetLastErrorText();
    ASSERT_TRUE(m_pStore->CloseFile());
}

INSTANTIATE_TEST_SUITE_P(Fake, ObjectIdConformance,
                         ::testing::Values(ObjectIdBackend{"castor", 51, false}, ObjectIdBackend{"wos", 54, true}),
                         [](const ::testing::TestParamInfo<ObjectIdBackend>& info) { return info.param.name; });

// Glacier vaults: a file is one archive, named by the id the service gave it, and is read only
// from a completed retrieval job, which opening the file starts. Archives are named by id and
// cannot be listed, so listings and folders do not apply; an empty file is no archive.
class GlacierConformance : public ::testing::Test {
protected:
    static constexpr long long kPartKB = 1024;  // the smallest part of a vault's uploads

    // The job lists of vaults are kept for the process: each case starts without any.
    static void ForgetJobLists()
    {
        DzCriticalSectionLock lock(DZRFAMZGlacier::m_gCriticalSectionMap);
        DZRFAMZGlacier::m_gCachedJobListMap.clear();
    }

    void SetUp() override
    {
        ForgetJobLists();
        m_oFake.addVault("vault1");
        m_pStore.reset(
            DZBaseRemoteFile::GetRemoteFileInstance(53, FakeGlacier::Account(), FakeGlacier::Secret(), "vault1", 1, 2));
        ASSERT_TRUE(m_pStore);
        // Opening an archive without a job recalls it and looks again after one wait step.
        m_pStore->SetRecallOption(1);
        m_pStore->SetRecallWaitTimeoutHour(6);
    }
    void TearDown() override
    {
        if (m_pStore)
            m_pStore->CloseFile();
        EXPECT_EQ(m_oFake.rejected(), std::vector<std::string>{}) << "requests the service refused";
        ForgetJobLists();
    }

    // Writes the file and gives its handle, the archive id.
    std::string Write(const std::string& path, const std::string& data)
    {
        EXPECT_TRUE(m_pStore->OpenFile(path, kWrite, kPartKB)) << m_pStore->GetLastErrorText();
        EXPECT_TRUE(m_pStore->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
            << m_pStore->GetLastErrorText();
        EXPECT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
        return m_pStore->GetFileName();
    }
    // Opens the archive, which starts its retrieval, lets the service finish it, and reads back.
    void RecallAndReadBack(const std::string& handle, const std::string& data)
    {
        ASSERT_TRUE(m_pStore->OpenFile(handle, kRead, 0)) << m_pStore->GetLastErrorText();
        EXPECT_EQ(m_pStore->GetFileSize(), static_cast<long long>(data.size()));
        ASSERT_TRUE(m_pStore->CloseFile()) << m_pStore->GetLastErrorText();
        m_oFake.completeJobs();
        ReadBackFile(*m_pStore, handle, data, kRead, 300000);
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock;
    FakeGlacier m_oFake;
    std::unique_ptr<DZBaseRemoteFile> m_pStore;
};

TEST_F(GlacierConformance, ArchivesWrittenRecalledAndReadBack)
{
    for (size_t size : {size_t{1}, size_t{1048576 + 7}, size_t{5 * 1048576 / 2}}) {
        SCOPED_TRACE(size);
        const std::string data = Pattern(size, static_cast<unsigned>(size));
        const std::string handle = Write("vault1/c/archive-" + std::to_string(size) + ".bin", data);
        ASSERT_EQ(m_oFake.vault("vault1").archives.count(handle), 1u);
        EXPECT_TRUE(m_oFake.vault("vault1").archives.at(handle).data == data);
        RecallAndReadBack(handle, data);
    }
}

TEST_F(GlacierConformance, PositionalReadsAtThePartBorders)
{
    const std::string data = Pattern(2 * 1048576 + 77, 3);
    const std::string handle = Write("vault1/c/positions.bin", data);
    RecallAndReadBack(handle, data);
    ReadAtBorders(*m_pStore, handle, data, 1048576);
}

TEST_F(GlacierConformance, RemovingAFileDeletesItsArchive)
{
    const std::string kept = Write("vault1/c/kept.bin", "kept");
    const std::string handle = Write("vault1/c/gone.bin", Pattern(1048576 + 1, 10));
    ASSERT_TRUE(m_pStore->RemoveFile(handle)) << m_pStore->GetLastErrorText();
    EXPECT_EQ(m_oFake.vault("vault1").archives.count(handle), 0u);
    EXPECT_EQ(m_oFake.vault("vault1").archives.count(kept), 1u);
    RecallAndReadBack(kept, "kept");
}

TEST_F(GlacierConformance, ListingsAndFoldersDoNotApply)
{
    GTEST_SKIP() << "archives are named by the ids the service gives and cannot be listed: a vault has no folders";
}

}  // namespace
