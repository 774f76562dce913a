// OneDrive set-up: the account fields, client-credential tokens (the body the identity platform
// takes, sharing per login and secret, replacement before expiry), item addressing of users'
// drives and site libraries, the error names, the status operations, and which two spellings of
// a name are one file.

#include "DriveTestSupport.h"
#include "support/StoredFiles.h"

using namespace dzrf_test;

TEST(OneDriveAccount, FieldsAreSplitFromTheLeft)
{
    const struct {
        const char* account;
        const char* client;
        const char* tenant;
        const char* authority;
        const char* site;
    } cases[] = {
        {"//app", "", "", DZRFMSOneDrive::kDefaultAuthority, ""},
        {"//app|-|tenant", "app", "tenant", DZRFMSOneDrive::kDefaultAuthority, ""},
        {"//app|-|tenant|-|https://login.example|-|Sales", "app", "tenant", "https://login.example", "Sales"},
        {"//app|-|tenant|-|https://login.example|-|Sales|-|More", "app", "tenant", "https://login.example",
         "Sales|-|More"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        DZRFMSOneDrive object(33, c.account, "secret", "root", 1, 1);
        EXPECT_EQ(object.GetClientID(), c.client);
        EXPECT_EQ(object.GetTenant(), c.tenant);
        EXPECT_EQ(object.GetAuthority(), c.authority);
        EXPECT_EQ(object.GetSiteName(), c.site);
    }
}

TEST_F(OneDriveTest, TokenBodyIsTheClientCredentialsFormAndIsSharedPerLoginAndSecret)
{
    auto first = Make(kUser);
    ASSERT_TRUE(first->IsUserDrive());
    const auto tokenRequests = Requests("POST", "/oauth2/v2.0/token");
    ASSERT_EQ(tokenRequests.size(), 1u);
    EXPECT_EQ(PercentDecode(tokenRequests[0].path), std::string("/") + kTenant + "/oauth2/v2.0/token");
    EXPECT_EQ(tokenRequests[0].body, std::string("client_id=") + kClientId +
                                         "\n&scope=https%3A%2F%2Fgraph.microsoft.com%2F.default"
                                         "\n&grant_type=client_credentials"
                                         "\n&client_secret=s3cr%2Bt%2Fwith~chars%26more");
    EXPECT_FALSE(tokenRequests[0].hasHeader("Authorization"));

    auto second = Make(kUser);
    EXPECT_EQ(Requests("POST", "/oauth2/v2.0/token").size(), 1u) << "the second object rides on the cached token";

    // A wrong secret never rides on the cached token: it asks for its own and is refused.
    auto wrong = std::make_unique<TestOneDrive>(33, Account(), "wrong", kUser, 7, 1);
    wrong->SetMaxRetry(0);
    ASSERT_TRUE(wrong->Init());
    EXPECT_TRUE(wrong->GetSessionToken(true).empty());
    EXPECT_EQ(wrong->GetLastErrorCode(), 44138u) << wrong->GetLastErrorText();
    DZRFInfo info;
    EXPECT_FALSE(wrong->GetRemoteFileInfo("x", info));
    EXPECT_EQ(Requests("POST", "/oauth2/v2.0/token").size(), 3u) << "each try of the wrong secret asks anew";
    EXPECT_EQ(m_fake.https().requests().size(), Requests("POST", "/oauth2/v2.0/token").size() + 1)
        << "no Graph request goes out without a token";
}

TEST_F(OneDriveTest, ATokenOfAnHourIsReplacedFrom58MinutesOn)
{
    auto object = Make(kUser);
    const std::string token = object->GetSessionToken(true);
    ASSERT_FALSE(token.empty());
    m_clock.advanceSeconds(58 * 60);
    EXPECT_EQ(object->GetSessionToken(true), token);
    m_clock.advanceSeconds(1);
    const std::string renewed = object->GetSessionToken(true);
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, token);
    // The server test always asks for a fresh one.
    EXPECT_TRUE(object->CheckServerStatus());
    EXPECT_EQ(m_fake.tokensIssued(), 3u);
}

TEST_F(OneDriveTest, RootFoldersAreUsersOrDrivesFoundOncePerLogin)
{
    auto user = Make(kUser);
    EXPECT_TRUE(user->IsUserDrive());
    EXPECT_EQ(user->GetResourceName(""), m_sUserDrive + "/root");
    EXPECT_EQ(user->GetResourceName("c/f"), m_sUserDrive + "/root:/c/f:");

    auto library = Make("BACKUPS");
    EXPECT_FALSE(library->IsUserDrive());
    EXPECT_EQ(library->GetResourceName("c/f"), m_sDrive + "/root:/c/f:") << "drive names match without case";
    EXPECT_TRUE(Requests("GET", "/users/BACKUPS").empty()) << "a name without \"@\" is no user";
    EXPECT_EQ(Requests("GET", "sites/root").size(), 1u);

    const size_t listings = Requests("GET", "/drives").size();
    auto again = Make("Backups");
    EXPECT_EQ(again->GetResourceName(""), m_sDrive + "/root");
    EXPECT_EQ(Requests("GET", "/drives").size(), listings) << "the drive id comes from the class cache";

    // Neither a user nor a drive: Init still succeeds, every item operation fails with 44137.
    auto nowhere = Make("bob@contoso.com");
    EXPECT_FALSE(nowhere->IsUserDrive());
    EXPECT_FALSE(nowhere->CheckResource());
    EXPECT_EQ(nowhere->GetLastErrorCode(), 44137u);
    DZRFInfo info;
    EXPECT_FALSE(nowhere->GetRemoteFileInfo("x", info));
    int status = 0;
    EXPECT_TRUE(nowhere->GetRemoteFileStatus("x", status));
    EXPECT_EQ(status, 2);
}

TEST_F(OneDriveTest, DrivesOfASearchedSiteArePagedByNextLinks)
{
    m_fake.addSite("site-sales", "Sales");
    for (int i = 0; i < 5; ++i)
        m_fake.addDrive("b!sales-" + std::to_string(i), "Lib" + std::to_string(i), "site-sales");
    m_fake.setPageLimit(2);
    auto object = Make("lib4", kClientSecret, Account("Sales"));
    EXPECT_EQ(object->GetResourceName(""), "drives/b!sales-4/root");
    EXPECT_EQ(Requests("GET", "sites/site-sales/drives").size(), 3u);
    const auto search = Requests("GET", "/v1.0/sites");
    ASSERT_FALSE(search.empty());
    EXPECT_EQ(PercentDecode(search[0].query), "search={name=Sales}");

    std::vector<std::string> drives;
    ASSERT_TRUE(object->GetRootFolderList(drives)) << object->GetLastErrorText();
    EXPECT_EQ(drives, (std::vector<std::string>{"Lib0", "Lib1", "Lib2", "Lib3", "Lib4"}));
}

TEST(OneDriveErrors, NamesMatchWithoutCaseAndAzureCodesMeanNotFound)
{
    const struct {
        const char* name;
        int32_t code;
    } cases[] = {{"itemNotFound", 44107}, {"ITEMNOTFOUND", 44107}, {"nameAlreadyExists", 44158},
                 {"invalid_client", 44138}, {"accessDenied", 44040}, {"noSuchName", 44103}, {"-1 odd", 0}};
    for (const auto& c : cases) {
        int32_t code = -5;
        DZRFMSOneDrive::ErrorParseCallback(c.name, &code);
        EXPECT_EQ(code, c.code) << c.name;
    }
    DZRFMSOneDrive object(33, "//a|-|t", "s", "r", 1, 1);
    EXPECT_EQ(object.SetRESTErrorCode(44153, "container"), 1005);
    EXPECT_EQ(object.GetLastErrorCode(), 1005u);
}

TEST_F(OneDriveTest, StatusCapacityAndRootFolders)
{
    auto admin = Make("");
    int status = 0;
    ASSERT_TRUE(admin->GetRootFolderStatus(kDriveName, status)) << admin->GetLastErrorText();
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(admin->IsUserDrive());
    ASSERT_TRUE(admin->GetRootFolderStatus(kUser, status)) << admin->GetLastErrorText();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(admin->IsUserDrive()) << "the new root folder decides the user drive";
    EXPECT_FALSE(admin->GetRootFolderStatus("nosuch", status));
    EXPECT_EQ(admin->GetLastErrorCode(), 44137u);
    EXPECT_FALSE(admin->CreateRootFolder("anything"));
    EXPECT_EQ(admin->GetLastErrorCode(), 789u);

    long long total = -1;
    long long available = -1;
    auto user = Make(kUser);
    ASSERT_TRUE(user->GetServerCapacity(total, available)) << user->GetLastErrorText();
    EXPECT_EQ(total, 1000000);
    EXPECT_EQ(available, 400000);
    auto library = Make(kDriveName);
    total = available = -1;
    ASSERT_TRUE(library->GetServerCapacity(total, available)) << library->GetLastErrorText();
    EXPECT_EQ(total, 5000);
    EXPECT_EQ(available, -1) << "a quota without \"remaining\" sets only the total";
}

// Paths below the root folder resolve without regard to case, and a run of "/" is one separator:
// a copy between spellings of one path has nothing to do, and asks for no change. Letters outside
// ASCII are one where Unicode's case mappings make them one; where one mapping does and the other
// does not, or where names differ only in the dots that end them (which the service refuses to
// make, and may drop from a path it looks up), the copy is refused. Between two names, it copies.
TEST_F(OneDriveTest, ACopyBetweenSpellingsOfAPathLeavesTheFile)
{
    TempDir work;
    auto library = Make(kDriveName);
    library->SetUserWriteFolder(work.path());
    const auto snapshot = [this]() {
        std::string state;
        for (const std::string& path : m_fake.paths(m_sDrive))
            state += path + " " + Md5Hex(m_fake.content(m_sDrive, path)) + "\n";
        size_t changes = 0;
        for (const RecordedRequest& request : m_fake.https().requests())
            changes += request.method != "GET" && request.method != "HEAD" ? 1 : 0;
        return state + std::to_string(changes) + " changes asked\n";
    };
    CheckCopiesBetweenSpellings(*library, "Backups/d/f",
                                {{"Backups/d/f", "Backups/D/F", SpellingCopy::NothingToDo},
                                 {"Backups/d/f", "Backups/D//f", SpellingCopy::NothingToDo},
                                 {"Backups/d/f", "Backups/d/f.", SpellingCopy::Refused, "the dots that end a name"},
                                 {"Backups/d/f", "Backups/D./f", SpellingCopy::Refused, "the dots that end a name"},
                                 {"Backups/d/f", "Backups/d/g", SpellingCopy::Copied}},
                                snapshot, 1);
    CheckCopiesBetweenSpellings(*library, "Backups/d/\xC3\xA4",
                                {{"Backups/d/\xC3\xA4", "Backups/d/a", SpellingCopy::Copied}}, snapshot, 1);
    CheckCopiesBetweenSpellingsOutsideAscii(*library, "Backups/d", snapshot, 1);
}

// The root folder: drive names are looked up without regard to ASCII case, so two spellings of one
// name one drive, and names that differ outside ASCII name two; whether the directory takes a
// user principal name in another case for the same user is not known here, so such two are
// refused. Decided from the names alone.
TEST_F(OneDriveTest, RootFoldersOfTwoSpellings)
{
    auto library = Make(kDriveName);
    const size_t requests = m_fake.https().requests().size();
    const struct {
        const char* first;
        const char* second;
        DZNameMatch match;
        const char* reason = "";  // of a refusal: what its text says the two differ in
    } cases[] = {
        {"Backups/d/f", "BACKUPS/D/f", DZNameMatch::Same},
        {"Backups/d/f", "Archive/d/f", DZNameMatch::Distinct},
        {"B\xC3\xA4/d/f", "B\xC3\x84/d/f", DZNameMatch::Distinct},
        {"alice@contoso.onmicrosoft.com/d/f", "alice@contoso.onmicrosoft.com/D//f", DZNameMatch::Same},
        {"alice@contoso.onmicrosoft.com/d/f", "Alice@contoso.onmicrosoft.com/d/f", DZNameMatch::Refused,
         "the case of letters"},
        {"alice@contoso.onmicrosoft.com/d/f", "Backups/d/f", DZNameMatch::Distinct},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        EXPECT_EQ(library->NamesOneObject(c.first, c.second), c.match);
        if (c.match == DZNameMatch::Refused) {
            EXPECT_EQ(library->GetLastErrorCode(), 976u);
            EXPECT_NE(library->GetLastErrorText().find(std::string("they differ only in ") + c.reason),
                      std::string::npos)
                << library->GetLastErrorText();
        }
    }
    EXPECT_EQ(m_fake.https().requests().size(), requests);
}
