// Reads that wait for a rehydration, whole server-side copies followed to their end, and part
// copies as blocks, pages and appends, against the loopback fake; every wait on the fake clock.

#include "AzureTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dzrf_test;

namespace {

// The name Make's default account string "blob.core.windows.net//acct" resolves to. The request
// counts below filter on it, so a test that uses another account form has to ask for that host
// instead.
constexpr const char* kHost = "acct.blob.core.windows.net";
constexpr int64_t kMiB = 1024 * 1024;
// Open modes: a write of one object, and one that appends to an append blob.
constexpr int kNativeWrite = 0x402;
// The same bits as kNativeWrite plus 0x1000, the one bit that makes the difference between the two
// modes.
constexpr int kAppendWrite = 0x1402;

class AzureCopy : public ::testing::Test {
protected:
    // Caches are emptied on both sides of a test, so what an earlier test left cannot change which
    // requests are counted here, and nothing from here reaches a later one.
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    // Each client is initialised against the fake and then set to 0 retries, so an error answer
    // shows up as one request. The hours bound the waiting: with the step of 10 minutes, the
    // default of 6 gives 6 * 60 / 10 = 36 sleeps.
    std::unique_ptr<TestAzure> Make(const std::string& account = "blob.core.windows.net//acct", int hours = 6)
    {
        auto azure = std::make_unique<TestAzure>(3, account, kAzureKey, "Box", 7, 1);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        azure->SetMaxRetry(0);
        azure->SetRecallWaitTimeoutHour(hours);
        return azure;
    }
    // The look itself succeeds with 200. Only the archive status header says that the blob can't
    // be read yet.
    static FakeResponse Pending() { return AzureResponse(200, {{"x-ms-archive-status", "rehydrate-pending-to-hot"}}); }
    // Without a description the header is left out altogether, not sent empty.
    static FakeResponse CopyStatus(int status, const std::string& state, const std::string& description = "")
    {
        std::vector<std::pair<std::string, std::string>> headers = {{"x-ms-copy-status", state}};
        if (!description.empty())
            headers.emplace_back("x-ms-copy-status-description", description);
        return AzureResponse(status, headers);
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    // Minutes slept between two looks, for rehydrations and for pending copies alike. The expected
    // sleeps are multiples of 10 * 60000 ms because of it.
    ScopedSetting<int32_t> m_oRetryWait{DZBaseRemoteFile::m_giRetryWaitTimeInMinute, 10};
    FakeAzure m_azure;
    char m_aBuffer[4] = {};
    long long m_llRead = 0;
};

TEST_F(AzureCopy, RehydrationThatStaysPendingEndsAfterTheRecallHours)
{
    // The read never succeeds, and the status stays pending, so only the limit in hours can end
    // the wait.
    m_azure.https().on("GET", "/box/arch", AzureError(409, "BlobBeingRehydrated"));
    m_azure.https().on("HEAD", "/box/arch", Pending());
    auto azure = Make();
    LogCapture log;
    EXPECT_FALSE(azure->ReadRemoteFile("arch", "", 0, m_aBuffer, 4, m_llRead));
    EXPECT_EQ(azure->GetLastErrorCode(), 44318u);
    EXPECT_EQ(azure->GetLastErrorText(), "Blob Object is Rehydrate-Pending.");
    // One look comes before each of the 36 sleeps and one more after the last, which makes 37.
    EXPECT_EQ(m_azure.To(kHost, "HEAD").size(), 37u);
    EXPECT_EQ(m_clock.totalSleptMs(), 36 * 10 * 60000);
    EXPECT_EQ(log.matching("Blob Object is Rehydrate-Pending...").size(), 37u);
    EXPECT_EQ(log.matching("file = arch, retry = 36, sleep for 10 minute(s)").size(), 1u);
    // 370 is 37 looks times the step of 10 minutes, one step more than the 360 minutes slept on
    // the clock.
    EXPECT_EQ(log.matching("After 370 minutes, the restore is still in progress for arch, aborting the operation...")
                  .size(),
              1u);
}

TEST_F(AzureCopy, RehydrationThatEndsBetweenTwoLooksIsReadAgain)
{
    m_azure.https().on("GET", "/box/arch", Sequence({AzureError(409, "BlobBeingRehydrated"),
                                                     AzureResponse(200, {}, "data")}));
    // Two pending looks cost one sleep each. The third answer has no archive status, which ends
    // the wait and sends the second GET, the one that returns the data.
    m_azure.https().on("HEAD", "/box/arch", Sequence({Pending(), Pending(), AzureResponse(200)}));
    auto azure = Make();
    ASSERT_TRUE(azure->ReadRemoteFile("arch", "", 0, m_aBuffer, 4, m_llRead)) << azure->GetLastErrorText();
    EXPECT_EQ(std::string(m_aBuffer, 4), "data");
    EXPECT_EQ(m_azure.To(kHost, "HEAD").size(), 3u);
    EXPECT_EQ(m_clock.totalSleptMs(), 2 * 10 * 60000);
}

// Covers the settings and answers for which the read fails at once. Code 44318 stands for a blob
// still rehydrating and 44317 for one that is archived.
TEST_F(AzureCopy, WhenTheRehydrationWaitDoesNotRun)
{
    struct Case {
        const char* name;
        FakeResponse read;
        FakeResponse head;
        int hours;
        int minutes;
        unsigned long code;
        size_t heads;
        bool afterLine;
    };
    // A recall wait below 0 still looks once and reports the pending state without sleeping, while
    // a wait or a step of 0 skips the look. A 403 has nothing to do with archiving and gets no
    // look either. In the last row the look finds no rehydration under way, so waiting would be
    // pointless and the archived error stands.
    const Case cases[] = {
        {"recall wait below 0", AzureError(409, "BlobBeingRehydrated"), Pending(), -1, 10, 44318, 1, false},
        {"recall wait 0", AzureError(409, "BlobArchived"), Pending(), 0, 10, 44317, 0, false},
        {"wait step 0", AzureError(409, "BlobArchived"), Pending(), 6, 0, 44317, 0, false},
        {"other failure", AzureError(403, "AuthorizationFailure"), Pending(), 6, 10, 44106, 0, false},
        {"archived, not rehydrating", AzureError(409, "BlobArchived"), AzureResponse(200), 6, 10, 44317, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is shared by all rows, so its record is emptied to keep each HEAD count to one
        // row.
        m_azure.https().clearRequests();
        m_azure.https().on("GET", "/box/arch", c.read);
        m_azure.https().on("HEAD", "/box/arch", c.head);
        DZBaseRemoteFile::m_giRetryWaitTimeInMinute = c.minutes;
        auto azure = Make("blob.core.windows.net//acct", c.hours);
        LogCapture log;
        // The fake clock runs on from row to row, so only the difference from this point counts.
        const int64_t slept = m_clock.totalSleptMs();
        EXPECT_FALSE(azure->ReadRemoteFile("arch", "", 0, m_aBuffer, 4, m_llRead));
        EXPECT_EQ(azure->GetLastErrorCode(), c.code);
        EXPECT_EQ(m_azure.To(kHost, "HEAD").size(), c.heads);
        EXPECT_EQ(m_clock.totalSleptMs(), slept);
        EXPECT_TRUE(log.matching("After ").empty());
    }
}

// The PUT starts the copy and its answer may already settle it. While the state is pending, the
// client sleeps one step and asks with a HEAD, until the state changes or the recall hours are
// used up.
TEST_F(AzureCopy, WholeCopyNamesItsSourceAndFollowsTheCopyToItsEnd)
{
    struct Case {
        const char* name;
        FakeResponse put;
        std::vector<FakeResponse> heads;
        bool copied;
        unsigned long code;
        // Counted in steps of 10 minutes, not in milliseconds.
        int64_t sleeps;
    };
    // In the second row the PUT says pending, then come a sleep, a pending HEAD, a sleep and a
    // successful HEAD: 2 sleeps. In the fifth row the single pending answer is repeated until 1 *
    // 60 / 10 = 6 sleeps are spent, and the code is 44148 instead of 44147. An answer without any
    // copy status counts as copied.
    const Case cases[] = {
        {"done at once", CopyStatus(202, "success"), {}, true, 0, 0},
        {"pending, then done", CopyStatus(202, "pending"),
         {CopyStatus(200, "pending"), CopyStatus(200, "success")}, true, 0, 2},
        {"pending, then failed", CopyStatus(202, "pending"),
         {CopyStatus(200, "failed", "500 InternalError Copy failed.")}, false, 44147, 1},
        {"aborted", CopyStatus(202, "aborted", "Copy aborted."), {}, false, 44147, 0},
        {"pending past the recall hours", CopyStatus(202, "pending"), {CopyStatus(200, "pending")}, false, 44148, 6},
        {"no copy status", AzureResponse(202), {}, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_azure.https().clearRequests();
        m_azure.https().on("PUT", "/box/dest", c.put);
        // Rows with no HEAD answers are settled by the PUT alone, so no new answer is set for
        // them.
        if (!c.heads.empty())
            m_azure.https().on("HEAD", "/box/dest", Sequence(c.heads));
        auto azure = Make("blob.core.windows.net//acct", 1);
        LogCapture log;
        const int64_t slept = m_clock.totalSleptMs();
        // The source has an upper-case container and backslashes on purpose: the URL checked below
        // must have the container in lower case and forward slashes.
        EXPECT_EQ(azure->CopyRemoteFile("MyBox\\dir\\a b.txt", "dest", ""), c.copied) << azure->GetLastErrorText();
        EXPECT_EQ(m_clock.totalSleptMs() - slept, c.sleeps * 10 * 60000);
        const auto puts = m_azure.To(kHost, "PUT");
        // Following a copy must not start it again, so even the rows that wait show a single PUT.
        ASSERT_EQ(puts.size(), 1u);
        // The fake's server library decodes header values: the blank went out as %20 (the peer
        // tests copy such a name).
        EXPECT_EQ(puts[0].header("x-ms-copy-source"), "https://acct.blob.core.windows.net/mybox/dir/a b.txt");
        if (c.copied)
            continue;
        EXPECT_EQ(azure->GetLastErrorCode(), c.code);
        EXPECT_EQ(log.matching("MyBox\\dir\\a b.txt copy to dest failed, error: ").size(), 1u) << log.all();
        // Both rows with this code give a description containing "Copy", which has to reach the
        // error text. The timeout has no such description.
        if (c.code == 44147) {
            EXPECT_NE(azure->GetLastErrorText().find("Copy"), std::string::npos) << azure->GetLastErrorText();
        }
    }
}

TEST_F(AzureCopy, ShareFileCopyCarriesItsPropertiesAndTheEmulatorNamesItsOwnSource)
{
    // The route is set by path only, so it answers for the file host as well as for the blob host.
    m_azure.https().on("PUT", "/box/dest", CopyStatus(202, "success"));
    auto share = Make("file.core.windows.net//acct");
    DZRFInfo info;
    info.m_PropertyMap["file-attributes"] = "Archive";
    share->SetFileExtraInfo(info);
    ASSERT_TRUE(share->CopyRemoteFile("box/src", "dest", ""));
    const auto puts = m_azure.To("acct.file.core.windows.net", "PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].header("x-ms-file-attributes"), "Archive");
    EXPECT_EQ(puts[0].header("x-ms-copy-source"), "https://acct.file.core.windows.net/box/src");

    // The emulator has the account in the path, not in the host name, and uses plain http. The URL
    // is read straight from the client here, so the blank is still seen as %20.
    TestAzure emulator(3, "127.0.0.1:10000//" + kEmulatorAccount, kEmulatorKey, "box", 7, 1);
    ASSERT_TRUE(emulator.Init());
    EXPECT_EQ(emulator.GetCopySourceURL("Box/a b"), "http://127.0.0.1:10000/devstoreaccount1/box/a%20b");
}

// The numbers passed to CopySinglePart are the part number, the offset in the source, the length
// and the position in the target. The page mode picks the request: 0 sends a block, 1 pages, 2 an
// append.
TEST_F(AzureCopy, PartCopiesAsBlocksPagesAndAppends)
{
    m_azure.https().on("PUT", "/box/cur", AzureResponse(201));
    auto azure = Make();
    azure->SetCurrentFile("cur");
    const std::string source = "https://acct.blob.core.windows.net/src/a?sv=2019-12-12&sig=test";
    // Starts with leftover text to show that the call replaces it. Only a block leaves an entry
    // here for the later block list; pages and appends must empty the string.
    std::string part = "stale";

    azure->SetPageMode(0);
    ASSERT_TRUE(azure->CopySinglePart("src\\a", 7, 0, 4 * kMiB, 0, part)) << azure->GetLastErrorText();
    EXPECT_EQ(part, "<Latest>MDAwMDcwMDA=</Latest>");
    // The signature is asked for the path with its backslash already turned, and the signed URL is
    // what the copy source header carries.
    EXPECT_EQ(azure->m_vSignedPaths, std::vector<std::string>{"src/a"});
    auto puts = m_azure.To(kHost, "PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].query, "blockid=MDAwMDcwMDA%3D&comp=block");
    EXPECT_EQ(puts[0].header("x-ms-copy-source"), source);
    // Ranges include their last byte, so 4 MiB from 0 end at 4194304 - 1.
    EXPECT_EQ(puts[0].header("x-ms-source-range"), "bytes=0-4194303");
    EXPECT_EQ(azure->WrittenBytes(), 4 * kMiB);

    m_azure.https().clearRequests();
    azure->SetPageMode(1);
    ASSERT_TRUE(azure->CopySinglePart("src/a", 0, 3 * kMiB, 6 * kMiB, 0, part));
    EXPECT_EQ(part, "");
    puts = m_azure.To(kHost, "PUT");
    ASSERT_EQ(puts.size(), 3u);
    // The 6 MiB are cut at multiples of 4 MiB in the source: 3 to 4, 4 to 8 and 8 to 9 MiB. The
    // target ranges have the same lengths of 1, 4 and 1 MiB but count from position 0.
    const std::pair<const char*, const char*> ranges[] = {{"bytes=3145728-4194303", "bytes=0-1048575"},
                                                          {"bytes=4194304-8388607", "bytes=1048576-5242879"},
                                                          {"bytes=8388608-9437183", "bytes=5242880-6291455"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(puts[i].query, "comp=page");
        EXPECT_EQ(puts[i].header("x-ms-page-write"), "update");
        EXPECT_EQ(puts[i].header("x-ms-source-range"), ranges[i].first);
        EXPECT_EQ(puts[i].header("x-ms-range"), ranges[i].second);
    }
    // The count runs on over parts of one client: 4 MiB as a block plus 6 MiB as pages.
    EXPECT_EQ(azure->WrittenBytes(), 10 * kMiB);

    m_azure.https().clearRequests();
    azure->SetPageMode(2);
    ASSERT_TRUE(azure->CopySinglePart("src/a", 3, 0, 100, 1000, part));
    EXPECT_EQ(part, "");
    puts = m_azure.To(kHost, "PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].query, "comp=appendblock");
    // The position makes the append conditional: the service takes it only if the blob is 1000
    // bytes long at that moment, so a repeated or misplaced part can't be added twice.
    EXPECT_EQ(puts[0].header("x-ms-blob-condition-appendpos"), "1000");
    EXPECT_EQ(puts[0].header("x-ms-source-range"), "bytes=0-99");
}

TEST_F(AzureCopy, PartCopiesThatCannotRunOrStopHalfway)
{
    // The second PUT fails, and a third would succeed, so a client that carried on after the
    // failure would be noticed by its request count.
    m_azure.https().on("PUT", "/box/cur",
                       Sequence({AzureResponse(201), AzureError(500, "InternalError"), AzureResponse(201)}));
    auto azure = Make();
    azure->SetCurrentFile("cur");
    std::string part;

    // Mode 3 is refused before a signature or a request. The record isn't cleared afterwards, so
    // the count of 2 PUTs below also proves that this call sent none.
    azure->SetPageMode(3);
    EXPECT_FALSE(azure->CopySinglePart("src/a", 0, 0, 100, 0, part));
    EXPECT_EQ(azure->GetLastErrorCode(), 789u);
    EXPECT_EQ(azure->GetLastErrorText(),
              "DZBaseRemoteFile::CopySinglePart - Multipart copy is not supported for File Share");
    EXPECT_TRUE(azure->m_vSignedPaths.empty()) << "no signature is asked for";

    azure->SetPageMode(1);
    // 12 MiB would take three pieces of 4 MiB.
    EXPECT_FALSE(azure->CopySinglePart("src/a", 0, 0, 12 * kMiB, 0, part));
    EXPECT_EQ(m_azure.To(kHost, "PUT").size(), 2u) << "the failed piece ends the part";
    // The first piece did arrive, yet nothing is counted, because the bytes are added only for a
    // part that is complete.
    EXPECT_EQ(azure->WrittenBytes(), 0);

    // Without a signature for the source nothing is sent to the account (a token kind whose
    // bearer token cannot be had gets no user-delegation key).
    m_azure.https().clearRequests();
    // Uses DZRFMSAzure itself, since TestAzure would supply its fixed test signature and the copy
    // would go ahead.
    DZRFMSAzure plain(3, "blob.core.windows.net//acct|-|app|-|tenant", "client-secret", "box", 7, 1);
    ASSERT_TRUE(plain.Init());
    plain.SetMaxRetry(0);
    EXPECT_FALSE(plain.CopySinglePart("src/a", 0, 0, 100, 0, part));
    EXPECT_NE(plain.GetLastErrorCode(), 0u);
    // With no method given, this takes in requests of every kind to the account, not just PUTs.
    EXPECT_TRUE(m_azure.To(kHost).empty());
}

// A native write or a range copy that fails before its blocks are committed leaves the block blob
// stored under the name as it was: nothing deletes it. An append blob is made anew when its upload
// starts, so what stands there after a failure is the upload's own, and it goes.
TEST_F(AzureCopy, AFailedWriteOrRangeCopyLeavesTheBlockBlobThere)
{
    m_azure.https().onDefault([](const RecordedRequest& request) {
        // Tested first, because a block copied from a source could also match the block test below
        // and would then get the wrong error.
        if (request.method == "PUT" && request.hasHeader("x-ms-copy-source"))
            return AzureError(404, "CannotVerifyCopySource", "The specified blob does not exist.");
        // Matching the end of the query keeps comp=blocklist out, so a commit would still succeed.
        // An append block doesn't end in comp=block and needs its own test.
        if (request.method == "PUT" && (request.query.ends_with("comp=block") ||
                                        request.query.find("comp=appendblock") != std::string::npos))
            return AzureError(500, "InternalError");
        return AzureResponse(request.method == "DELETE" ? 202 : 201);
    });
    const std::string data(4096, 'd');
    // Returns true if the open fails, which trips the EXPECT_FALSE below: a failed open must not
    // pass for the refused block. The result of WriteFile is ignored, as CloseFile has to report
    // the failure in any case.
    auto write = [&data](DZBaseRemoteFile& azure, int mode) {
        if (!azure.OpenFile("Box/obj", mode, 0))
            return true;
        azure.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size()));
        return azure.CloseFile();
    };
    struct Case {
        const char* what;
        std::function<bool(DZBaseRemoteFile&)> call;
        size_t deletes;
    };
    const Case cases[] = {
        {"a range copy whose block the service refuses",
         [](DZBaseRemoteFile& azure) { return azure.RemoteCopyFileByRange("Box/src", "Box/obj", 0, 100); }, 0},
        {"a write whose block the service refuses", [&write](DZBaseRemoteFile& azure) { return write(azure, kNativeWrite); },
         0},
        {"an append whose block the service refuses",
         [&write](DZBaseRemoteFile& azure) { return write(azure, kAppendWrite); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto azure = Make();
        // Cleared after Make, so that requests sent while the client is set up are not counted.
        m_azure.https().clearRequests();
        EXPECT_FALSE(c.call(*azure));
        EXPECT_NE(azure->GetLastErrorCode(), 0u);
        EXPECT_EQ(m_azure.To(kHost, "DELETE").size(), c.deletes);
    }
}

}  // namespace
