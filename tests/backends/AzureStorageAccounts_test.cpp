// Storage accounts as root folders, against a fake Azure Resource Manager: root folders by type,
// the inner object made from the listed key and kept or replaced by Init, the hour-long caches of
// accounts and keys (keys also keyed by the secret), name checks, account properties, creation
// from a template (body escaped, flags raw only when true or false), resource groups, the
// refusals, the server check, and listKeys replies kept out of traces.

#include "AzureStorageTestSupport.h"

#include "DZRemoteFile/DZRFRequestAPI.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

const std::vector<FakeStorageAccount> kTwoAccounts = {
    {"alpha", "rg-one", "a2V5LWFscGhh", true, true, {}},
    {"beta", "rg-two", "a2V5LWJldGE=", true, false, {}},
};

class AzureStorageAccounts : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureStorageCaches(); }
    void TearDown() override { ResetAzureStorageCaches(); }

    std::unique_ptr<TestAzureStorage> Make(int type, const std::string& root, const std::string& secret = "s3cret")
    {
        auto object = std::make_unique<TestAzureStorage>(type, kManagerAccount, secret, root, 7, 1);
        object->SetMaxRetry(0);
        m_bInit = object->Init();
        return object;
    }

    FakeClock m_clock;
    bool m_bInit = false;
    FakeResourceManager m_manager{kTwoAccounts};
};

TEST_F(AzureStorageAccounts, ConstructionTakesTheSubscriptionAndTheManagerAudience)
{
    auto object = Make(500, "");
    EXPECT_TRUE(m_bInit);
    EXPECT_EQ(object->m_sSubscriptionID, kSubscription);
    EXPECT_EQ(object->AccountName(), "");
    EXPECT_EQ(object->TokenResource(), "https://management.azure.com/");
    EXPECT_EQ(object->Inner(), nullptr);
    EXPECT_EQ(m_manager.https().requestCount(), 0u);  // no root folder: nothing to look up

    std::string account = "x";
    std::string suffix = "kept";
    DZRFMSAzureStorage::GetAccountName("alpha", account, suffix);
    EXPECT_EQ(account, "alpha");
    EXPECT_EQ(suffix, "kept");
    DZRFMSAzureStorage::GetAccountName("alpha.file.core.windows.net", account, suffix);
    EXPECT_EQ(account, "alpha");
    EXPECT_EQ(suffix, "file.core.windows.net");
}

TEST_F(AzureStorageAccounts, RootFoldersByType)
{
    const struct {
        int type;
        std::vector<std::string> names;
    } cases[] = {
        {500, {"alpha.blob.core.windows.net", "alpha.file.core.windows.net", "beta.blob.core.windows.net"}},
        {501, {"alpha.blob.core.windows.net", "beta.blob.core.windows.net"}},
        {502, {"alpha.file.core.windows.net"}},
    };
    for (const auto& c : cases) {
        auto object = Make(c.type, "");
        std::vector<std::string> names = {"left over"};
        ASSERT_TRUE(object->GetRootFolderList(names)) << object->GetLastErrorText();
        EXPECT_EQ(names, c.names) << "type " << c.type;
    }
    const auto listings = m_manager.Requests("GET", "/providers/Microsoft.Storage/storageAccounts");
    ASSERT_EQ(listings.size(), 3u);
    EXPECT_EQ(listings[0].header("Authorization"), "Bearer arm-token");
    EXPECT_FALSE(listings[0].hasHeader("x-ms-version"));  // the version rides in the query
}

// The manager hands out the accounts in pages linked by nextLink: every page is read, so an
// account on a later page is a root folder and the factory makes an object of it.
TEST_F(AzureStorageAccounts, AccountsOfEveryPage)
{
    m_manager.SetPaging(1);
    auto object = Make(501, "");
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRootFolderList(names)) << object->GetLastErrorText();
    EXPECT_EQ(names, (std::vector<std::string>{"alpha.blob.core.windows.net", "beta.blob.core.windows.net"}));
    const auto pages = m_manager.Requests("GET", "/storageAccounts");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(QueryParameters(pages[1].query)["$skipToken"], "1");
    EXPECT_EQ(pages[1].header("Authorization"), "Bearer arm-token");

    ResetAzureStorageCaches();
    std::unique_ptr<DZBaseRemoteFile> beta(DZBaseRemoteFile::GetRemoteFileInstance(
        501, kManagerAccount, kManagerClientSecret, "beta.blob.core.windows.net", 7, 1));
    EXPECT_TRUE(beta) << "the account on the second page";
}

// A next link to another host is not followed: the bearer token is the manager's. An account
// not on the pages read is then not reported missing: the listing's failure stands.
TEST_F(AzureStorageAccounts, ANextLinkElsewhereEndsTheListing)
{
    FakeResourceManager manager(kTwoAccounts);
    manager.SetPaging(1, "management.elsewhere.test");
    auto object = Make(501, "");
    std::vector<std::string> names;
    EXPECT_FALSE(object->GetRootFolderList(names));
    EXPECT_EQ(object->GetLastErrorCode(), 44023u);
    EXPECT_TRUE(names.empty());

    auto beta = Make(501, "beta");
    EXPECT_FALSE(m_bInit);
    EXPECT_EQ(beta->GetLastErrorCode(), 44023u) << beta->GetLastErrorText();
    for (const RecordedRequest& r : manager.https().requests())
        EXPECT_NE(r.header("Host"), "management.elsewhere.test");
}

TEST_F(AzureStorageAccounts, InitMakesAnInnerObjectFromTheFirstListedKey)
{
    const struct {
        int type;
        std::string root;
        std::string innerAccount;
        bool files;
    } cases[] = {
        {500, "alpha.blob.core.windows.net", "blob.core.windows.net//alpha", false},
        {500, "alpha.file.core.windows.net", "file.core.windows.net//alpha", true},
        {501, "alpha", "blob.core.windows.net//alpha", false},
        {502, "alpha", "file.core.windows.net//alpha", true},
    };
    for (const auto& c : cases) {
        ResetAzureStorageCaches();
        auto object = Make(c.type, c.root);
        ASSERT_TRUE(m_bInit) << object->GetLastErrorText();
        ASSERT_NE(object->Inner(), nullptr);
        EXPECT_EQ(object->Inner()->GetFullAccountName(), c.innerAccount);
        EXPECT_EQ(object->Inner()->GetFullAccountPassword(), "a2V5LWFscGhh");
        EXPECT_EQ(object->Inner()->IsAzureFile(), c.files) << c.root;
    }
}

TEST_F(AzureStorageAccounts, AccountsAndKeysAreCachedForAnHour)
{
    auto first = Make(500, "alpha.blob.core.windows.net");
    ASSERT_TRUE(m_bInit);
    DZRFMSAzure* inner = first->Inner();
    EXPECT_EQ(m_manager.Requests("POST", "/listKeys").size(), 1u);

    // Another object of the same account text: neither a listing nor a key request.
    auto second = Make(500, "beta.blob.core.windows.net");
    ASSERT_TRUE(m_bInit);
    EXPECT_EQ(m_manager.Requests("GET", "/storageAccounts").size(), 1u);
    EXPECT_EQ(m_manager.Requests("POST", "/listKeys").size(), 2u);  // beta's own key

    // The same root folder and key: the inner object stays.
    ASSERT_TRUE(first->Init());
    EXPECT_EQ(first->Inner(), inner);
    EXPECT_EQ(m_manager.Requests("POST", "/listKeys").size(), 2u);

    // The listing at its expiry second is still used; one second later it is made again.
    m_clock.advanceSeconds(3600);
    StorageAccountInfo info;
    ASSERT_TRUE(first->GetStorageAccountInfo("alpha", info));
    EXPECT_EQ(m_manager.Requests("GET", "/storageAccounts").size(), 1u);
    m_clock.advanceSeconds(1);
    ASSERT_TRUE(first->GetStorageAccountInfo("alpha", info));
    EXPECT_EQ(m_manager.Requests("GET", "/storageAccounts").size(), 2u);
    EXPECT_EQ(info.m_sResourceID, kTwoAccounts[0].id());

    // The key expired (less than 60 s left) and the service hands out another: a new inner object.
    m_manager.SetKey("alpha", "bmV3LWtleQ==");
    ASSERT_TRUE(first->Init());
    ASSERT_NE(first->Inner(), nullptr);
    EXPECT_EQ(first->Inner()->GetFullAccountPassword(), "bmV3LWtleQ==");
}

TEST_F(AzureStorageAccounts, AKeyIsNeverSharedWithAnotherSecret)
{
    auto good = Make(500, "alpha.blob.core.windows.net", "good-secret");
    ASSERT_TRUE(m_bInit);
    auto other = Make(500, "alpha.blob.core.windows.net", "other-secret");
    ASSERT_TRUE(m_bInit);
    EXPECT_EQ(m_manager.Requests("POST", "/listKeys").size(), 2u);
}

TEST_F(AzureStorageAccounts, AnUnknownAccountFailsAndStillFillsTheCache)
{
    auto object = Make(500, "gamma.blob.core.windows.net");
    EXPECT_FALSE(m_bInit);
    EXPECT_EQ(object->Inner(), nullptr);
    EXPECT_EQ(object->GetLastErrorCode(), 44138u);
    EXPECT_EQ(object->GetLastErrorText(), "DZRFMSAzureStorage::GetStorageAccountInfo() - storage account gamma not "
                                          "found, maybe the credential privilege is not allowed.");
    StorageAccountInfo info;
    ASSERT_TRUE(object->GetStorageAccountInfo("beta", info));
    EXPECT_EQ(info.m_sResourceID, kTwoAccounts[1].id());
    EXPECT_EQ(m_manager.Requests("GET", "/storageAccounts").size(), 1u);
    // No inner object: every object operation is refused and sends nothing.
    DZRFInfo file;
    EXPECT_FALSE(object->GetRemoteFileInfo("box/a", file));
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    EXPECT_EQ(object->GetLastErrorText(), "GetRemoteFileInfo() - Azure Object is not set up");
    EXPECT_FALSE(object->IsSupportRemoteCopyFileByRanges());
}

TEST_F(AzureStorageAccounts, NameChecks)
{
    const struct {
        nlohmann::json reply;
        int status;
    } cases[] = {
        {{{"nameAvailable", true}}, 2},
        {{{"nameAvailable", false}, {"reason", "AlreadyExists"}}, 1},
        {{{"nameAvailable", false}, {"reason", "AccountNameInvalid"}}, 0},
    };
    auto object = Make(500, "");
    for (const auto& c : cases) {
        m_manager.m_nameCheck = c.reply;
        int status = -1;
        ASSERT_TRUE(object->GetRootFolderStatus("newacct.blob.core.windows.net", status));
        EXPECT_EQ(status, c.status) << c.reply.dump();
    }
    const auto checks = m_manager.Requests("POST", "/checkNameAvailability");
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(checks[0].body),
              (nlohmann::json{{"name", "newacct"}, {"type", "Microsoft.Storage/storageAccounts"}}));
    EXPECT_EQ(checks[0].header("Content-Type"), "application/json");
}

TEST_F(AzureStorageAccounts, AccountPropertiesAsTheRecordsProperties)
{
    FakeResourceManager manager({{"alpha",
                                  "rg-one",
                                  "k",
                                  true,
                                  true,
                                  {{"location", "westeurope"},
                                   {"kind", "StorageV2"},
                                   {"sku", {{"name", "Standard_LRS"}}},
                                   {"properties", {{"accessTier", "Hot"}, {"networkAcls", {{"bypass", "AzureServices"}}}}},
                                   {"tags", {{"owner", "ops"}}}}}});
    auto object = Make(500, "");
    DZRFInfo info;
    info.m_llSize = 5;
    ASSERT_TRUE(object->GetRootFolderInfo("alpha.blob.core.windows.net", info)) << object->GetLastErrorText();
    EXPECT_EQ(info.m_sName, "alpha.blob.core.windows.net");
    EXPECT_EQ(info.m_llSize, 5);
    const FakeStorageAccount alpha{"alpha", "rg-one", "k", true, true, {}};
    EXPECT_EQ(MapValue(info.m_PropertyMap, "id"), alpha.id());
    EXPECT_EQ(MapValue(info.m_PropertyMap, "sku.name"), "Standard_LRS");
    EXPECT_EQ(MapValue(info.m_PropertyMap, "properties.networkAcls.bypass"), "AzureServices");
    EXPECT_EQ(MapValue(info.m_PropertyMap, "tags.owner"), "ops");
}

// A template account's properties as GetRootFolderInfo gives them.
std::map<std::string, std::string> TemplateProperties()
{
    return {{"id", "/subscriptions/" + kSubscription + "/resourceGroups/rg-new/providers/Microsoft.Storage/"
                                                       "storageAccounts/template"},
            {"location", "westeurope"},
            {"kind", "StorageV2"},
            {"sku.name", "Standard_LRS"},
            {"properties.accessTier", "Cool"},
            {"properties.networkAcls.bypass", "AzureServices"},
            {"properties.networkAcls.defaultAction", "Allow"}};
}

TEST_F(AzureStorageAccounts, CreationFromATemplateEscapesItsStrings)
{
    auto object = Make(500, "");
    DZRFInfo info;
    info.m_PropertyMap = TemplateProperties();
    info.m_PropertyMap["properties.isHnsEnabled"] = "true";
    info.m_PropertyMap["properties.routingPreference.routingChoice"] = "MicrosoftRouting";
    info.m_PropertyMap["properties.routingPreference.publishMicrosoftEndpoints"] = "false";
    // Not a flag: it must stay one string, not become members of the body.
    info.m_PropertyMap["properties.routingPreference.publishInternetEndpoints"] = "true, \"injected\": 1";
    info.m_PropertyMap["tags.note"] = "say \"hi\"\n\\";
    info.m_PropertyMap["tags.a-first"] = "1";
    ASSERT_TRUE(object->CreateRootFolder("newacct.blob.core.windows.net", info)) << object->GetLastErrorText();

    // The group was missing: probed, then made where the template lives.
    ASSERT_EQ(m_manager.Requests("HEAD", "/resourcegroups/rg-new").size(), 1u);
    const auto groups = m_manager.Requests("PUT", "/resourcegroups/rg-new");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(groups[0].body), (nlohmann::json{{"location", "westeurope"}}));

    const auto created = m_manager.Requests("PUT", "/storageAccounts/newacct");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(PercentDecoded(created[0].path),
              "/subscriptions/" + kSubscription + "/resourceGroups/rg-new/providers/Microsoft.Storage/"
                                                  "storageAccounts/newacct");
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(created[0].body);
    std::vector<std::string> members;
    for (const auto& [key, value] : body.items())
        members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"sku", "kind", "location", "properties", "tags"}));
    EXPECT_EQ(body["properties"]["isHnsEnabled"], true);
    EXPECT_EQ(body["properties"]["routingPreference"]["publishMicrosoftEndpoints"], false);
    EXPECT_EQ(body["properties"]["routingPreference"]["publishInternetEndpoints"], "true, \"injected\": 1");
    EXPECT_EQ(body["tags"]["note"], "say \"hi\"\n\\");
    EXPECT_EQ(body["tags"].begin().key(), "a-first");
}

TEST_F(AzureStorageAccounts, APlainTemplateEndsWithItsNetworkRules)
{
    m_manager.AddGroup("rg-new");
    auto object = Make(500, "");
    DZRFInfo info;
    info.m_PropertyMap = TemplateProperties();
    ASSERT_TRUE(object->CreateRootFolder("newacct", info)) << object->GetLastErrorText();
    EXPECT_TRUE(m_manager.Requests("PUT", "/resourcegroups/rg-new").empty());  // it exists
    const auto created = m_manager.Requests("PUT", "/storageAccounts/newacct");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].body, "{\"sku\":{\"name\":\"Standard_LRS\"},\"kind\":\"StorageV2\",\"location\":\"westeurope\","
                               "\"properties\":{\"accessTier\":\"Cool\",\"networkAcls\":{\"bypass\":\"AzureServices\","
                               "\"defaultAction\":\"Allow\"}}}");
}

TEST_F(AzureStorageAccounts, CreationRefusals)
{
    auto object = Make(500, "");
    m_manager.m_nameCheck = {{"nameAvailable", false}, {"reason", "AlreadyExists"}};
    DZRFInfo info;
    info.m_PropertyMap = TemplateProperties();
    EXPECT_FALSE(object->CreateRootFolder("alpha", info));
    EXPECT_EQ(object->GetLastErrorCode(), 975u);
    EXPECT_EQ(object->GetLastErrorText(), "CreateRootFolder() failed, storage already exists");
    EXPECT_TRUE(m_manager.Requests("PUT").empty());
    EXPECT_TRUE(m_manager.Requests("HEAD").empty());

    const size_t sent = m_manager.https().requestCount();
    EXPECT_FALSE(object->CreateRootFolder("alpha"));
    EXPECT_EQ(object->GetLastErrorCode(), 789u);
    EXPECT_EQ(object->GetLastErrorText(), "DZRFMSAzureStorage::CreateRootFolder() - Create Storage Account not supported.");
    EXPECT_FALSE(object->DeleteRootFolder("alpha"));
    EXPECT_EQ(object->GetLastErrorText(), "DZRFMSAzureStorage::DeleteRootFolder() - Delete Storage Account not supported.");
    EXPECT_EQ(m_manager.https().requestCount(), sent);
}

TEST_F(AzureStorageAccounts, ATemplateWithoutAGroupProbesAnEmptyGroup)
{
    auto object = Make(500, "");
    DZRFInfo info;
    info.m_PropertyMap = TemplateProperties();
    info.m_PropertyMap["id"] = "/subscriptions/" + kSubscription + "/providers/Microsoft.Storage/storageAccounts/t";
    object->CreateRootFolder("newacct", info);
    const auto probes = m_manager.Requests("HEAD");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].path, "/subscriptions/" + kSubscription + "/resourcegroups/");
}

TEST_F(AzureStorageAccounts, ServerCheckWithoutARootFolderAsksForAToken)
{
    auto object = Make(500, "");
    EXPECT_TRUE(object->CheckServerStatus());
    EXPECT_EQ(object->m_iTokenCalls.load(), 1);
    object->m_sToken.clear();
    EXPECT_FALSE(object->CheckServerStatus());
}

TEST_F(AzureStorageAccounts, KeyRepliesNeverReachATrace)
{
    LogCapture log;
    DZRFRequest request;
    request.m_iRequestKind = 17;  // the bearer engine the resource-manager requests go through
    std::string reply = R"({"keys":[{"keyName":"key1","value":"c2VjcmV0LWtleQ==","permissions":"FULL"}]})";
    my_trace_detail(nullptr, CURLINFO_DATA_IN, reply.data(), reply.size(), &request);
    EXPECT_EQ(log.all().find("c2VjcmV0"), std::string::npos);
}

}  // namespace
