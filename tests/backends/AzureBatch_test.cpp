// Batched tier changes: list files read in groups of 256 names, one blob batch of Set Blob Tier
// parts per group (parts whole and signed per credential kind), each name sorted by the status
// of its own sub-response, batches that fail whole or are never sent counted as failed, many
// workers writing one set of result files; on the loopback fake and on azurite (Shared Key).

#include "AzureTestSupport.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

using namespace dzrf_test;

namespace {

// An object whose bearer token is at hand, as the token kinds have it.
class BearerAzure : public TestAzure {
public:
    using TestAzure::TestAzure;
    std::string m_sToken = "token";
    std::string GetSessionToken(bool) override
    {
        if (m_sToken.empty())
            SetErrorCode(44207, "no token");
        return m_sToken;
    }
};

// A sub-response with service headers whose values hold other statuses.
std::string TierSubResponse(const std::string& id, const std::string& status)
{
    return BatchSubResponse(id, status, "x-ms-request-id: 200-202-409\r\n");
}

// The part of a batch body that carries Content-ID id.
std::string PartOf(const std::string& body, const std::string& id)
{
    const size_t at = body.find("Content-ID: " + id + "\r\n");
    if (at == std::string::npos)
        return "";
    const size_t start = body.rfind("Content-Type: application/http", at);
    return body.substr(start, body.find("\r\n--", at) + 2 - start);
}

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The four result lists of a list-file call, in a folder of their own.
struct Results {
    explicit Results(const TempDir& dir)
        : started{0, dir.file("started")}, inProgress{0, dir.file("progress")}, done{0, dir.file("done")},
          failed{0, dir.file("failed")}
    {
    }
    DZRFListFileInfo started;
    DZRFListFileInfo inProgress;
    DZRFListFileInfo done;
    DZRFListFileInfo failed;
};

class AzureBatch : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    std::unique_ptr<BearerAzure> Make(const std::string& account = "acct", const std::string& secret = kAzureKey)
    {
        auto azure = std::make_unique<BearerAzure>(3, "blob.core.windows.net//" + account, secret, "Box", 7, 1);
        EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
        azure->SetMaxRetry(1);
        return azure;
    }
    static std::vector<std::string> Names(int count)
    {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.push_back("box/dir/n" + std::to_string(100000 + i));
        return names;
    }
    DZRFListFileInfo ListFile(const std::vector<std::string>& lines)
    {
        DZRFListFileInfo list{0, m_dir.file("list")};
        std::ofstream file(list.GetFileName(), std::ios::binary);
        for (const std::string& line : lines)
            file << line << '\n';
        return list;
    }
    bool RunList(DZBaseRemoteFile& azure, const std::vector<std::string>& lines, int id, int recall, Results& results,
                 long long& total)
    {
        return azure.ChangeStorageClassWithFullList(ListFile(lines), id, 1, recall, total, results.started,
                                                    results.inProgress, results.done, results.failed);
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    TempDir m_dir;
    ScopedSetting<int32_t> m_oBatches{DZBaseRemoteFile::m_giAzureBatchRequest, 1};
    FakeAzure m_azure;
};

TEST_F(AzureBatch, RecallsAndSwitchedOffBatchesGoObjectByObject)
{
    struct Case {
        const char* what;
        int32_t batches;
        int id;
        int recall;
    };
    const Case cases[] = {
        {"batches off", 0, 2, 0},
        {"tier id 0", 1, 0, 0},
        {"a recall", 1, -1, -3},
    };
    m_azure.https().onDefault([](const RecordedRequest& r) {
        return r.method == "HEAD" ? AzureResponse(200, {{"x-ms-access-tier", "Hot"}}) : AzureResponse(200);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedSetting<int32_t> batches(DZBaseRemoteFile::m_giAzureBatchRequest, c.batches);
        auto azure = Make();
        Results results(m_dir);
        long long total = 0;
        EXPECT_TRUE(RunList(*azure, {"box/a", "box/b"}, c.id, c.recall, results, total)) << azure->GetLastErrorText();
        EXPECT_EQ(total, 2);
        EXPECT_EQ(results.failed.m_llCount, 0);
        EXPECT_TRUE(m_azure.To(kBatchHost, "POST").empty());
        EXPECT_FALSE(m_azure.To(kBatchHost).empty());
    }
}

TEST_F(AzureBatch, ListFileGoesInGroupsOf256)
{
    m_azure.https().on("POST", "/", AnswerEveryPart("202 Accepted"));
    auto azure = Make();
    std::vector<std::string> lines = Names(598);
    // Empty lines and one of blanks name nothing; a CR before a line's end (a list written on
    // Windows) is no part of its name.
    lines.insert(lines.begin() + 10, "");
    lines.insert(lines.begin() + 300, " \t");
    for (size_t i = 0; i < 20; ++i)
        lines[i] += "\r";
    Results results(m_dir);
    long long total = 0;
    ASSERT_TRUE(RunList(*azure, lines, 2, 0, results, total)) << azure->GetLastErrorText();
    EXPECT_EQ(total, 598);

    std::vector<size_t> sizes;
    for (const RecordedRequest& batch : m_azure.To(kBatchHost, "POST")) {
        EXPECT_EQ(batch.query, "comp=batch");
        EXPECT_EQ(batch.body.find("%0D"), std::string::npos);
        const std::vector<std::string> ids = BatchContentIds(batch.body);
        sizes.push_back(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(ids[i], std::to_string(i) + "-Cool");
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<size_t>{86, 256, 256}));

    EXPECT_EQ(results.started.m_llCount, 598);
    EXPECT_EQ(Sorted(Lines(results.started.GetFileName())), Names(598));
    for (const DZRFListFileInfo* empty : {&results.inProgress, &results.done, &results.failed}) {
        EXPECT_EQ(empty->m_llCount, 0);
        // A list of no names is an empty file.
        EXPECT_TRUE(std::filesystem::is_regular_file(empty->GetFileName())) << empty->GetFileName();
        EXPECT_EQ(std::filesystem::file_size(empty->GetFileName()), 0u) << empty->GetFileName();
    }
}

TEST_F(AzureBatch, PartsAreWholeAndSignedWithTheirOwnTier)
{
    m_azure.https().on("POST", "/", AnswerEveryPart("200 OK"));
    auto azure = Make();
    const std::string longName = "box/" + std::string(6000, 'x') + " y";
    const std::vector<std::string> names = {"box/SFILE_CONTAINER_7.FOLDER/1", "Box/dir/a b", longName};
    std::vector<std::string> started, inProgress, done, failed;
    ASSERT_TRUE(azure->BatchChangeStorageClass(names, 5, -4, started, inProgress, done, failed))
        << azure->GetLastErrorText();
    EXPECT_EQ(done, names);
    const auto batches = m_azure.To(kBatchHost, "POST");
    ASSERT_EQ(batches.size(), 1u);
    const std::string& body = batches[0].body;
    EXPECT_EQ(BatchContentIds(body), (std::vector<std::string>{"0-Archive", "1-Cool", "2-Cool"}));

    const std::string date = "x-ms-date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n";
    const std::string signature = "Authorization: SharedKey acct:[A-Za-z0-9+/=]{44}\r\n";
    EXPECT_TRUE(std::regex_match(
        PartOf(body, "0-Archive"),
        std::regex("Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\nContent-ID: 0-Archive\r\n\r\n"
                   "PUT /box/SFILE_CONTAINER_7.FOLDER/1\\?comp=tier HTTP/1.1\r\nx-ms-access-tier: Archive\r\n" +
                   date + signature + "Content-Length: 0\r\n\r\n\r\n")))
        << PartOf(body, "0-Archive");
    EXPECT_TRUE(std::regex_match(
        PartOf(body, "1-Cool"),
        std::regex("Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\nContent-ID: 1-Cool\r\n\r\n"
                   "PUT /box/dir/a%20b\\?comp=tier HTTP/1.1\r\nx-ms-access-tier: Cool\r\n"
                   "x-ms-rehydrate-priority: High\r\n" +
                   date + signature + "Content-Length: 0\r\n\r\n\r\n")))
        << PartOf(body, "1-Cool");
    // A part far longer than any fixed buffer is sent whole.
    const std::string longPart = PartOf(body, "2-Cool");
    EXPECT_NE(longPart.find("PUT /box/" + std::string(6000, 'x') + "%20y?comp=tier HTTP/1.1\r\n"), std::string::npos);
    EXPECT_TRUE(longPart.ends_with("Content-Length: 0\r\n\r\n\r\n"));
}

TEST_F(AzureBatch, EachCredentialKindAuthorisesEveryPart)
{
    struct Case {
        const char* what;
        std::string account;
        std::string secret;
        std::string requestLine;
        std::string authorization;
    };
    const Case cases[] = {
        {"a configured signature", "acct", "?sv=2019-12-12&sig=abc",
         "PUT /box/dir/n100001?comp=tier&sv=2019-12-12&sig=abc HTTP/1.1\r\n", ""},
        {"managed identity", "acct", "IAM", "PUT /box/dir/n100001?comp=tier HTTP/1.1\r\n",
         "Authorization: Bearer token\r\n"},
        {"client secret", "acct|-|client|-|tenant", "secret", "PUT /box/dir/n100001?comp=tier HTTP/1.1\r\n",
         "Authorization: Bearer token\r\n"},
        {"stored credential", "acct|-|7", "", "PUT /box/dir/n100001?comp=tier HTTP/1.1\r\n",
         "Authorization: Bearer token\r\n"},
    };
    m_azure.https().on("POST", "/", AnswerEveryPart("202 Accepted"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = m_azure.To(kBatchHost, "POST").size();
        auto azure = Make(c.account, c.secret);
        std::vector<std::string> started, inProgress, done, failed;
        ASSERT_TRUE(azure->BatchChangeStorageClass(Names(3), 1, 0, started, inProgress, done, failed))
            << azure->GetLastErrorText();
        EXPECT_EQ(started, Names(3));
        const auto batches = m_azure.To(kBatchHost, "POST");
        ASSERT_EQ(batches.size(), before + 1);
        const std::string part = PartOf(batches.back().body, "1-Hot");
        EXPECT_NE(part.find(c.requestLine), std::string::npos) << part;
        size_t bearerLines = 0;
        for (size_t at = batches.back().body.find("Authorization: "); at != std::string::npos;
             at = batches.back().body.find("Authorization: ", at + 1)) {
            EXPECT_EQ(batches.back().body.compare(at, c.authorization.size(), c.authorization), 0);
            ++bearerLines;
        }
        EXPECT_EQ(bearerLines, c.authorization.empty() ? 0u : 3u);
    }
}

TEST_F(AzureBatch, ABearerTokenOfTheServiceSignsEveryBatch)
{
    std::atomic<int> grants{0};
    m_azure.https().on("POST", "/tenant/oauth2/v2.0/token", [&grants](const RecordedRequest&) {
        ++grants;
        return AzureResponse(200, {{"Content-Type", "application/json"}},
                             "{\"token_type\":\"Bearer\",\"expires_in\":3600,\"access_token\":\"ad-token\"}");
    });
    m_azure.https().on("POST", "/", AnswerEveryPart("202 Accepted"));
    TestAzure azure(3, "blob.core.windows.net//acct|-|app-id|-|tenant", "secret", "Box", 7, 1);
    ASSERT_TRUE(azure.Init()) << azure.GetLastErrorText();
    std::vector<std::string> started, inProgress, done, failed;
    ASSERT_TRUE(azure.BatchChangeStorageClass(Names(300), 2, 0, started, inProgress, done, failed))
        << azure.GetLastErrorText();
    EXPECT_EQ(started, Names(300));
    EXPECT_EQ(grants.load(), 1);
    const auto batches = m_azure.To(kBatchHost, "POST");
    ASSERT_EQ(batches.size(), 2u);
    for (const RecordedRequest& batch : batches) {
        EXPECT_EQ(batch.header("Authorization"), "Bearer ad-token");
        const size_t parts = BatchContentIds(batch.body).size();
        size_t bearerLines = 0;
        for (size_t at = batch.body.find("\r\nAuthorization: Bearer ad-token\r\n"); at != std::string::npos;
             at = batch.body.find("\r\nAuthorization: Bearer ad-token\r\n", at + 1))
            ++bearerLines;
        EXPECT_EQ(bearerLines, parts);
    }
}

TEST_F(AzureBatch, EachNameIsSortedByItsOwnSubResponse)
{
    struct Case {
        const char* what;
        std::string reply;
        std::vector<std::string> started;
        std::vector<std::string> done;
        std::vector<std::string> failed;
        uint64_t code;
        std::string text;  // its beginning
    };
    const auto names = Names(3);
    const Case cases[] = {
        {"in order: started, failed, done",
         TierSubResponse("0-Cool", "202 Accepted") + TierSubResponse("1-Cool", "409 Conflict") +
             TierSubResponse("2-Cool", "200 OK"),
         {names[0]}, {names[2]}, {names[1]}, 44318,
         names[1] + " file status is rehydrating , cannot set it to Cool"},
        {"out of order, ids as the emulator echoes them",
         TierSubResponse("2", "200 OK") + TierSubResponse("0", "409 Conflict") + TierSubResponse("1", "202 Accepted"),
         {names[1]}, {names[2]}, {names[0]}, 44318,
         names[0] + " file status is rehydrating , cannot set it to Cool"},
        {"a refusal of another status",
         TierSubResponse("0", "202 Accepted") + TierSubResponse("1", "200 OK") + TierSubResponse("2", "403 Forbidden"),
         {names[0]}, {names[1]}, {names[2]}, 44106,
         "failed to change storage tier Cool for " + names[2] + ", 403 Forbidden"},
        {"no sub-response at all", "<Error>busy</Error>", {}, {}, names, 44100,
         "The request failed with respnse: <Error>busy</Error>"},
        {"one part unanswered", TierSubResponse("0", "202 Accepted") + TierSubResponse("2", "200 OK"), {names[0]},
         {names[2]}, {names[1]}, 44100, "The count of objects for changing tier is not matched."},
        {"a repeated, an unknown and a status-less sub-response",
         TierSubResponse("0", "202 Accepted") + TierSubResponse("0", "200 OK") + TierSubResponse("7", "202 Accepted") +
             "--batchresponse_1\r\nContent-ID: 1\r\n\r\nnot a status\r\n" + TierSubResponse("2", "202 Accepted"),
         {names[0], names[2]}, {}, {names[1]}, 44100, "The count of objects for changing tier is not matched."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_azure.https().on("POST", "/", BatchReply(c.reply));
        auto azure = Make();
        std::vector<std::string> started, inProgress, done, failed;
        EXPECT_FALSE(azure->BatchChangeStorageClass(names, 2, 0, started, inProgress, done, failed));
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(failed, c.failed);
        EXPECT_TRUE(inProgress.empty());
        EXPECT_EQ(azure->GetLastErrorCode(), c.code);
        EXPECT_TRUE(azure->GetLastErrorText().starts_with(c.text)) << azure->GetLastErrorText();

        // The list-file call counts and files the same.
        Results results(m_dir);
        long long total = 0;
        EXPECT_FALSE(RunList(*azure, names, 2, 0, results, total));
        EXPECT_EQ(total, 3);
        EXPECT_EQ(Lines(results.started.GetFileName()), c.started);
        EXPECT_EQ(Lines(results.done.GetFileName()), c.done);
        EXPECT_EQ(Lines(results.failed.GetFileName()), c.failed);
        EXPECT_EQ(results.failed.m_llCount, static_cast<int64_t>(c.failed.size()));
        EXPECT_EQ(results.inProgress.m_llCount, 0);
    }
}

TEST_F(AzureBatch, NamesOfAFailedBatchAndOfBatchesNeverSentAreFailed)
{
    const auto names = Names(300);
    const std::vector<std::string> after(names.begin() + 256, names.end());
    {
        SCOPED_TRACE("the first batch refused whole");
        m_azure.https().on("POST", "/", AzureError(403, "AuthenticationFailed"));
        auto azure = Make();
        std::vector<std::string> started, inProgress, done, failed;
        EXPECT_FALSE(azure->BatchChangeStorageClass(names, 2, 0, started, inProgress, done, failed));
        EXPECT_EQ(failed, names);
        EXPECT_TRUE(started.empty() && done.empty());
        EXPECT_EQ(m_azure.To(kBatchHost, "POST").size(), 1u);

        Results results(m_dir);
        long long total = 0;
        EXPECT_FALSE(RunList(*azure, names, 2, 0, results, total));
        EXPECT_EQ(results.failed.m_llCount, 300);
        EXPECT_EQ(Sorted(Lines(results.failed.GetFileName())), names);
    }
    {
        SCOPED_TRACE("a failed part stops the batches after it");
        m_azure.https().on("POST", "/", [](const RecordedRequest& request) {
            std::string subResponses;
            for (const std::string& id : BatchContentIds(request.body))
                subResponses += TierSubResponse(id, id.starts_with("5-") ? "409 Conflict" : "202 Accepted");
            return BatchReply(subResponses);
        });
        const size_t before = m_azure.To(kBatchHost, "POST").size();
        auto azure = Make();
        std::vector<std::string> started, inProgress, done, failed;
        EXPECT_FALSE(azure->BatchChangeStorageClass(names, 2, 0, started, inProgress, done, failed));
        EXPECT_EQ(m_azure.To(kBatchHost, "POST").size(), before + 1);
        EXPECT_EQ(started.size(), 255u);
        std::vector<std::string> expected = {names[5]};
        expected.insert(expected.end(), after.begin(), after.end());
        EXPECT_EQ(failed, expected);
    }
    {
        SCOPED_TRACE("no bearer token");
        const size_t before = m_azure.https().requestCount();
        auto azure = Make("acct", "IAM");
        azure->m_sToken.clear();
        std::vector<std::string> started, inProgress, done, failed;
        EXPECT_FALSE(azure->BatchChangeStorageClass(names, 2, 0, started, inProgress, done, failed));
        EXPECT_EQ(failed, names);
        EXPECT_EQ(azure->GetLastErrorCode(), 44207u);
        EXPECT_EQ(m_azure.https().requestCount(), before);
    }
}

TEST_F(AzureBatch, ListFileThatCannotBeOpened)
{
    auto azure = Make();
    Results results(m_dir);
    long long total = 0;
    DZRFListFileInfo missing{0, m_dir.file("none")};
    EXPECT_FALSE(azure->ChangeStorageClassWithFullList(missing, 2, 1, 0, total, results.started, results.inProgress,
                                                       results.done, results.failed));
    EXPECT_EQ(azure->GetLastErrorCode(), 976u);
    EXPECT_EQ(azure->GetLastErrorText(),
              "DZBaseRemoteFile::ChangeStorageClassWithFullList - failed to open list file " + missing.GetFileName());
    EXPECT_EQ(m_azure.https().requestCount(), 0u);
}

TEST_F(AzureBatch, ManyWorkersWriteEachGroupWhole)
{
    ScopedSetting<int32_t> workers(DZBaseRemoteFile::m_giGlobalUploadThreadPoolMaxCount, 3);
    // Every name of a group lands in one list: the batch's own halves are started and done.
    m_azure.https().on("POST", "/", [](const RecordedRequest& request) {
        std::string subResponses;
        const std::vector<std::string> ids = BatchContentIds(request.body);
        for (size_t i = 0; i < ids.size(); ++i)
            subResponses += TierSubResponse(ids[i], i % 2 == 0 ? "202 Accepted" : "200 OK");
        return BatchReply(subResponses);
    });
    auto azure = Make();
    const int count = 256 * 14 + 5;
    Results results(m_dir);
    long long total = 0;
    ASSERT_TRUE(RunList(*azure, Names(count), 2, 0, results, total)) << azure->GetLastErrorText();
    EXPECT_EQ(total, count);
    EXPECT_EQ(m_azure.To(kBatchHost, "POST").size(), 15u);
    EXPECT_EQ(results.started.m_llCount + results.done.m_llCount, count);
    std::vector<std::string> all = Lines(results.started.GetFileName());
    const std::vector<std::string> done = Lines(results.done.GetFileName());
    // The names of one group stand together in each list.
    for (const std::vector<std::string>* list : std::array<const std::vector<std::string>*, 2>{&all, &done}) {
        std::map<int, std::pair<size_t, size_t>> spans;
        for (size_t line = 0; line < list->size(); ++line) {
            const int group = (std::stoi((*list)[line].substr(std::string("box/dir/n").size())) - 100000) / 256;
            auto [it, fresh] = spans.try_emplace(group, line, line);
            it->second.second = line;
        }
        for (const auto& [group, span] : spans)
            EXPECT_EQ(span.second - span.first + 1, group == 14 ? 3u - (list == &done ? 1u : 0u) : 128u)
                << "group " << group;
    }
    all.insert(all.end(), done.begin(), done.end());
    EXPECT_EQ(Sorted(all), Names(count));
}

// azurite takes Set Blob Tier parts in its batches and checks their Shared Key signatures.
class AzureBatchPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAzureCaches();
        const int port = PeerPort("azurite");
        if (port == 0)
            GTEST_SKIP() << "azurite runs only under ctest";
        m_sServer = "127.0.0.1:" + std::to_string(port);
        m_oAzure = std::make_unique<TestAzure>(3, m_sServer + "//" + kEmulatorAccount, kEmulatorKey, m_sContainer, 7, 4);
        ASSERT_TRUE(m_oAzure->Init()) << m_oAzure->GetLastErrorText();
        int status = 0;
        ASSERT_TRUE(m_oAzure->GetRootFolderStatus(m_sContainer, status)) << m_oAzure->GetLastErrorText();
        if (status == 2) {
            ASSERT_TRUE(m_oAzure->CreateRootFolder(m_sContainer)) << m_oAzure->GetLastErrorText();
        }
    }
    void TearDown() override { ResetAzureCaches(); }

    std::string Tier(const std::string& blob)
    {
        DZRFInfo info;
        EXPECT_TRUE(m_oAzure->GetRemoteFileInfo(blob, info)) << m_oAzure->GetLastErrorText();
        return MapValue(info.m_PropertyMap, "access-tier");
    }

    ScopedConfigStore m_oConfig{""};
    TempDir m_dir;
    ScopedSetting<int32_t> m_oBatches{DZBaseRemoteFile::m_giAzureBatchRequest, 1};
    std::string m_sServer;
    std::string m_sContainer = "dzrf-tier-batches";
    std::unique_ptr<TestAzure> m_oAzure;
};

TEST_F(AzureBatchPeer, TiersChangeInBatchesOf256)
{
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        std::string blob = "tiers/b " + std::to_string(i);
        std::string etag;
        const std::string data = "x" + std::to_string(i);
        ASSERT_TRUE(m_oAzure->SendRemoteFile(data.data(), "", 0, data.size(), blob, "", 0, etag))
            << m_oAzure->GetLastErrorText();
        names.push_back(m_sContainer + "/" + blob);
    }
    const auto run = [&](const std::vector<std::string>& lines, int id, Results& results) {
        {
            std::ofstream file(m_dir.file("list"), std::ios::binary);
            for (const std::string& line : lines)
                file << line << '\n';
        }
        long long total = 0;
        const bool ok = m_oAzure->ChangeStorageClassWithFullList(DZRFListFileInfo{0, m_dir.file("list")}, id, 1, 0, total,
                                                                 results.started, results.inProgress, results.done,
                                                                 results.failed);
        EXPECT_EQ(total, static_cast<long long>(lines.size()));
        return ok;
    };

    // To Archive at once (200); a name that is not there fails on its own.
    std::vector<std::string> withMissing = names;
    withMissing.insert(withMissing.begin() + 100, m_sContainer + "/tiers/missing");
    Results archived(m_dir);
    EXPECT_FALSE(run(withMissing, 3, archived));
    EXPECT_EQ(Sorted(Lines(archived.done.GetFileName())), Sorted(names));
    EXPECT_EQ(Lines(archived.failed.GetFileName()), std::vector<std::string>{m_sContainer + "/tiers/missing"});
    EXPECT_EQ(Tier("tiers/b 0"), "Archive");
    EXPECT_EQ(Tier("tiers/b 299"), "Archive");

    // Back from Archive: accepted to complete later (202).
    Results rehydrated(m_dir);
    EXPECT_TRUE(run(names, 2, rehydrated)) << m_oAzure->GetLastErrorText();
    EXPECT_EQ(rehydrated.started.m_llCount, 300);
    EXPECT_EQ(Sorted(Lines(rehydrated.started.GetFileName())), Sorted(names));
    EXPECT_EQ(rehydrated.failed.m_llCount, 0);
    EXPECT_EQ(Tier("tiers/b 7"), "Cool");
}

}  // namespace
