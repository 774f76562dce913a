// DDN WOS: the object's settings, the put and delete commands with their headers, the OID that
// comes back in x-ddn-oid, the status numbers of x-ddn-status, reads and information by OID, the
// missing-OID retry and what the store does not offer.

#include "DZRemoteFile/DZRFDDNWOS.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "support/FakeWos.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dzrf_test;

namespace {

constexpr const char* kWosUser = "wos-user";
constexpr const char* kWosPassword = "wos-secret";

class TestWos : public DZRFDDNWOS {
public:
    using DZRFDDNWOS::DZRFDDNWOS;
    DZRFRequestAPI* Engine() const { return m_pRequestAPI; }
    int Protocol() const { return m_iProtocol; }
    const std::string& MetaPrefix() const { return m_sMetaPrefix; }
    const std::string& Creator() const { return m_sMetaHeaderCreator; }
};

// The process-wide metadata pairs while alive.
class ScopedProcessMetadata {
public:
    explicit ScopedProcessMetadata(std::map<std::string, std::string> pairs)
    {
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        m_saved.swap(DZBaseRemoteFile::m_gMetaDataMap);
        DZBaseRemoteFile::m_gMetaDataMap = std::move(pairs);
    }
    ~ScopedProcessMetadata()
    {
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        DZBaseRemoteFile::m_gMetaDataMap.swap(m_saved);
    }

private:
    std::map<std::string, std::string> m_saved;
};

class WosTest : public ::testing::Test {
protected:
    WosTest() { DZRFDDNWOS::m_giServerIndex = 0; }
    ~WosTest() override { DZRFDDNWOS::m_giServerIndex = 0; }

    std::unique_ptr<TestWos> Make(const std::string& policy = "gold", int maxRetry = 0)
    {
        auto object = std::make_unique<TestWos>(54, m_fake.nodes() + "//" + kWosUser, kWosPassword, policy, 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(maxRetry);
        return object;
    }

    FakeClock m_clock{1712232000};  // 2024-04-04T12:00:00Z
    ScopedConfigStore m_config{""};
    FakeWos m_fake{kWosUser, kWosPassword, 2};
};

TEST(WosSetup, SettingsAndTheSharedEngine)
{
    const int before = DZRFDDNWOS::GetInitializeCount();
    {
        TestWos one(54, "wos1.test//u", "p", "gold", 1, 0);
        EXPECT_EQ(one.Protocol(), 1);
        EXPECT_EQ(one.MetaPrefix(), "") << "WOS puts its metadata in one header";
        EXPECT_EQ(one.Creator(), "Quillborn");
        EXPECT_TRUE(one.IsObjectIDBase());
        ASSERT_TRUE(one.Init());
        ASSERT_NE(one.Engine(), nullptr);
        EXPECT_EQ(one.Engine()->GetRequestKind(), 8);
        EXPECT_EQ(one.GetGeneralPrefix(), "x-ddn-");
        EXPECT_EQ(DZRFDDNWOS::GetInitializeCount(), before + 1);
        long long total = 0;
        long long available = 0;
        EXPECT_FALSE(one.GetServerCapacity(total, available));
        EXPECT_EQ(one.GetLastErrorCode(), 789u);
        EXPECT_EQ(one.GetLastErrorText(), "GetServerCapacity() is not supported for this vendor.");
    }
    EXPECT_EQ(DZRFDDNWOS::GetInitializeCount(), before);
    std::unique_ptr<DZBaseRemoteFile> made(DZBaseRemoteFile::GetRemoteFileInstance(54, "wos1.test//u", "p", "", 1, 0));
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<DZRFDDNWOS*>(made.get()), nullptr);
}

TEST_F(WosTest, APutCarriesPolicyAndMetadataAndItsOidBecomesTheName)
{
    auto wos = Make();
    ScopedProcessMetadata metadata({{"site", "north"}, {"app", "backup"}});
    wos->SetReplicaNumber(3);
    const std::string data = "0123456789";
    std::string name = "jobs/f1/3";
    std::string etag;
    ASSERT_TRUE(wos->SendRemoteFile(data.data(), "", 0, data.size(), name, "", 30, etag)) << wos->GetLastErrorText();
    EXPECT_EQ(name, "WOS0000000000001");
    EXPECT_EQ(etag, name);
    const auto stored = m_fake.object(name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, data);
    EXPECT_EQ(stored->policy, "gold");
    EXPECT_EQ(stored->meta, R"("mtime":"2024-04-04T12:00:00Z" "creator":"Quillborn" "filepath":"jobs/f1/3" )"
                            R"("app":"backup" "site":"north")")
        << "retention and replicas change nothing";
    const RecordedRequest put = m_fake.requests().back();
    EXPECT_EQ(put.method, "POST");
    EXPECT_EQ(put.path, "/cmd/put");
    EXPECT_EQ(put.header("Content-Length"), "10");

    // Reads and information by OID; the time of the upload comes back from the metadata.
    m_clock.advanceSeconds(3600);
    char buffer[4] = {};
    long long got = 0;
    ASSERT_TRUE(wos->ReadRemoteFile(name, "", 3, buffer, 4, got)) << wos->GetLastErrorText();
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "3456");
    EXPECT_EQ(m_fake.requests().back().path, "/objects/" + name);
    DZRFInfo info;
    ASSERT_TRUE(wos->GetRemoteFileInfo(name, info)) << wos->GetLastErrorText();
    EXPECT_EQ(info.m_llSize, 10);
    EXPECT_EQ(info.m_llModifiedTime, 1712232000);

    // No name, no file path item.
    name.clear();
    ASSERT_TRUE(wos->SendRemoteFile("x", "", 0, 1, name, "", 0, etag));
    EXPECT_EQ(m_fake.object(name)->meta.find("filepath"), std::string::npos);
}

TEST_F(WosTest, DeletesArePostedCommandsAndAMissingOidIsDeleted)
{
    auto wos = Make();
    std::string name = "f";
    std::string etag;
    ASSERT_TRUE(wos->SendRemoteFile("abc", "", 0, 3, name, "", 0, etag));
    m_fake.clearRequests();
    EXPECT_TRUE(wos->DeleteRemoteFile(name)) << wos->GetLastErrorText();
    EXPECT_EQ(m_fake.objectCount(), 0u);
    EXPECT_TRUE(wos->DeleteRemoteFile(name)) << "status 207: not there";
    EXPECT_TRUE(wos->CheckServerStatus());
    const std::vector<RecordedRequest> requests = m_fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/cmd/delete");
    }
    EXPECT_EQ(requests[0].header("x-ddn-oid"), name);
    EXPECT_EQ(requests[2].header("x-ddn-oid"), DZRFObjectIDStore::kProbeObjectId);
}

TEST_F(WosTest, StatusNumbersOfTheReplies)
{
    LogCapture log;
    auto wos = Make();
    const struct {
        const char* status;
        unsigned long code;  // 0: success
        const char* text;
    } cases[] = {
        {"0 ok", 0, ""},
        {"205 NoNodeForPolicy", 1005, "NoNodeForPolicy"},
        {"207 ObjNotFound", 1005, "ObjNotFound"},
        {"203 ServiceBusy", 44301, "ServiceBusy"},
        {"213 Whatever", 44103, "Whatever"},
        {"222 Last", 44316, "Last"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        m_fake.setForcedStatus(c.status);
        char buffer[4];
        long long got = 0;
        const bool read = wos->ReadRemoteFile("WOS0000000000009", "", 0, buffer, 4, got);
        EXPECT_EQ(read, c.code == 0);
        if (c.code != 0) {
            EXPECT_EQ(wos->GetLastErrorCode(), c.code);
            EXPECT_EQ(wos->GetLastErrorText(), c.text);
        }
    }
    EXPECT_EQ(log.matching("Unknown error :213").size(), 1u);

    const struct {
        const char* number;
        int32_t code;
    } table[] = {{"200", 44298}, {"201", 44299}, {"202", 44300}, {"205", 44302}, {"206", 44303}, {"207", 1005},
                 {"208", 44304}, {"212", 44308}, {"214", 44309}, {"216", 44310}, {"219", 44313}, {"221", 44315},
                 {"204", 44103}};
    for (const auto& row : table) {
        int32_t code = 0;
        DZRFDDNWOS::ErrorParseCallback(row.number, &code);
        EXPECT_EQ(code, row.code) << row.number;
    }
}

TEST_F(WosTest, APutWithoutOidIsRetriedAndListingsAreRefused)
{
    auto wos = Make("gold", 1);
    m_fake.setOmitOid(true);
    std::string name = "f";
    std::string etag;
    EXPECT_FALSE(wos->SendRemoteFile("abc", "", 0, 3, name, "", 0, etag));
    EXPECT_EQ(wos->GetLastErrorCode(), 44103u);
    EXPECT_EQ(wos->GetLastErrorText(), "DZRFDDNWOS::SendRequest() - did not get object GUID, will retry.");
    EXPECT_EQ(name, "");
    EXPECT_EQ(m_fake.requestLines(), (std::vector<std::string>{"1 POST /cmd/put", "2 POST /cmd/put"}));

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    bool truncated = false;
    std::string marker;
    EXPECT_FALSE(wos->GetRemoteFileList("", files, folders, false, false));
    EXPECT_EQ(wos->GetLastErrorText(), "DZRFDDNWOS::GetRemoteFileList - not supported for GUID base server");
    EXPECT_FALSE(wos->GetCloudRemoteFileList("", false, files, folders, false, 0, truncated, marker));
    EXPECT_EQ(wos->GetLastErrorText(), "DZRFDDNWOS::GetCloudRemoteFileList - not supported for GUID base server");

    // A metadata value with a line break is refused before anything is sent.
    m_fake.setOmitOid(false);
    m_fake.clearRequests();
    ScopedProcessMetadata metadata(std::map<std::string, std::string>{{"k", "a\r\nX-Injected: 1"}});
    name = "f";
    EXPECT_FALSE(wos->SendRemoteFile("abc", "", 0, 3, name, "", 0, etag));
    EXPECT_EQ(wos->GetLastErrorCode(), 44058u);
    EXPECT_TRUE(m_fake.requests().empty());
}

// Every request meets a Basic challenge first: the challenge to a ranged read of the record's id
// slots must stay a 401 and not be taken for a refused range.
TEST_F(WosTest, AFileWrittenInPiecesReadsBackThroughItsRecordId)
{
    std::string data(40000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 23);
    std::string handle;
    {
        auto wos = Make();
        ASSERT_TRUE(wos->OpenFile("logs/big.bin", 2, 16)) << wos->GetLastErrorText();
        ASSERT_TRUE(wos->WriteFile(data.data(), static_cast<long long>(data.size())));
        ASSERT_TRUE(wos->CloseFile()) << wos->GetLastErrorText();
        handle = wos->GetFileName();
    }
    auto wos = Make();
    ASSERT_TRUE(wos->OpenFile(handle, 1, 0)) << wos->GetLastErrorText();
    EXPECT_EQ(wos->GetFileSize(), 40000);
    std::string back(data.size(), '\0');
    long long got = 0;
    ASSERT_TRUE(wos->ReadFile(back.data(), static_cast<long long>(back.size()), got)) << wos->GetLastErrorText();
    EXPECT_EQ(got, 40000);
    EXPECT_TRUE(back == data);
}

}  // namespace
