// Data Lake uploads on the loopback fake: whole pieces as create, append and flush with their
// property blocks, the create made again after an authorisation refusal, a half-written path
// removed with the failed request's code kept; parts appended at index x part size (also past
// 4 GiB) and flushed at the written size; the blob-endpoint route by setting and by the record's
// MD5, its metadata decoded from "x-ms-properties" and set afresh for every file, also with many
// workers at once; and files written through the file engine and read back byte for byte.

#include "DataLakeTestSupport.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "support/FakeServiceReplies.h"
#include "support/FakeServiceTools.h"

#include <atomic>
#include <thread>

namespace dzrf_test {
namespace {

// Exercises uploads at two levels: most tests call SendRemoteFile, or the run of
// InitMulitpartUpload, UploadSinglePart and CompleteMulitpart, on an object whose file record or
// open-file state was set by hand, and the last test goes through OpenFile, WriteFile and
// CloseFile. A class-wide setting chooses between Data Lake requests and the blob endpoint, so
// tests assign it before they send. Results are checked twice, as the order of recorded requests
// and as the bytes the fake ends up with. Scripted refusals stand in front of the fake, and two
// tests share one object among several threads.
constexpr int kRead = 1;
constexpr int kWrite = 2;
// Joined to the read or write mode with a bitwise OR. Without it the file engine test stores and
// reads the file as pieces.
constexpr int kNative = 0x400;

std::string Base64Of(const std::string& text)
{
    // The length is narrowed to int, so this suits short test texts and digests, not data of 2 GiB
    // or more.
    return Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

std::string Md5Of(const std::string& data)
{
    // The header form of an MD5 is the Base64 of the 16 raw digest bytes, not of their hexadecimal
    // text.
    return Base64Of(DigestBytes(EVP_md5(), data));
}

// A record with content headers, user properties and the MD5 of the whole file.
DZRFInfo RecordWith(const std::string& properties, const std::string& md5 = "")
{
    DZRFInfo info;
    info.m_StandardHeaderMap["Content-Language"] = "de";
    info.m_StandardHeaderMap["Cache-Control"] = "no-cache";
    // An empty argument leaves its entry out of the map altogether, so a test can tell a header
    // that is absent from one that is empty.
    if (!md5.empty())
        info.m_StandardHeaderMap["Content-MD5"] = md5;
    if (!properties.empty())
        info.m_MetaDataMap["x-ms-properties"] = properties;
    return info;
}

// Starts each test with the blob route off and adds the means to sort, print and refuse requests.
// Tests assign the static setting directly and do not put it back themselves.
class DataLakeUpload : public DataLakeTest {
protected:
    // The route through the blob endpoint is chosen per test.
    ScopedSetting<int32_t> m_blobUpload{DZBaseRemoteFile::m_giDataLakeGen2BlobUpload, 0};

    // Picks requests by the start of the Host header, account name, dot and service, so the rest
    // of the domain and a port play no part. The order of the log is kept.
    std::vector<RecordedRequest> ToHost(const std::string& service) const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : Requests(""))
            if (request.header("Host").starts_with(std::string(FakeDataLake::kAccount) + "." + service))
                found.push_back(request);
        return found;
    }
    // Turns each request into "METHOD path?query". The question mark is written even for an empty
    // query, which is why a delete appears as "DELETE /fs/f?" in the expected lists.
    static std::vector<std::string> Steps(const std::vector<RecordedRequest>& requests)
    {
        std::vector<std::string> steps;
        for (const RecordedRequest& request : requests)
            steps.push_back(request.method + " " + request.path + "?" + request.query);
        return steps;
    }
    // Answers the first request that matches with a Data Lake error; later ones go to the fake.
    void FailOnce(const std::string& method, const std::string& queryStart, int status, const std::string& code)
    {
        // The intercept outlives this call and may be copied, so the flag lives in shared memory
        // and the arguments are captured by value. A captured bool would be constant inside the
        // lambda and separate in each copy.
        auto spent = std::make_shared<bool>(false);
        m_fake.setIntercept([=](const RecordedRequest& request) -> std::optional<FakeResponse> {
            // The query is matched by its start: "action=append" also catches
            // "action=append&position=0", whatever the position.
            if (*spent || request.method != method || !request.query.starts_with(queryStart))
                return std::nullopt;
            *spent = true;
            return Refusal(status, code);
        });
    }
    // Puts the code both in the JSON body and in the x-ms-error-code header, so a reader of either
    // one finds it.
    static FakeResponse Refusal(int status, const std::string& code)
    {
        FakeResponse response = JsonReply(status, {{"error", {{"code", code}, {"message", "scripted"}}}});
        response.headers.emplace_back("x-ms-error-code", code);
        return response;
    }
};

TEST_F(DataLakeUpload, WholePieceIsCreatedAppendedAndFlushedWithItsPropertyBlocks)
{
    const std::string data = Pattern(1000, 3);
    const std::string localFile = m_work.file("piece");
    // Seven bytes stand in front of the data, and the file case passes offset 7. An upload that
    // ignored the offset would store "0123456" first and fail the content check.
    WriteWholeFile(localFile, "0123456" + data);
    struct Case {
        const char* name;
        std::string bytes;
        bool fromFile;
    } cases[] = {{"empty", "", false}, {"buffer", data, false}, {"file", data, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake lives through all three cases, so its log is emptied to leave just the requests
        // of this one.
        m_fake.https().clearRequests();
        auto object = Make();
        const std::string md5 = Md5Of(c.bytes);
        object->SetFileRecord(RecordWith("a=" + Base64Of("1"), md5));
        std::string name = std::string("dir/") + c.name;
        // A marker value shows that the Data Lake route does not write the tag at all, which an
        // empty string could not tell from a tag that was cleared.
        std::string etag = "untouched";
        // The source is chosen by the arguments: a buffer with an empty file name, or a null
        // buffer with a file name and an offset into that file.
        ASSERT_TRUE(object->SendRemoteFile(c.fromFile ? nullptr : c.bytes.data(), c.fromFile ? localFile : "",
                                           c.fromFile ? 7 : 0, c.bytes.size(), name, md5, 0, etag))
            << object->GetLastErrorText();
        EXPECT_EQ(etag, "untouched");
        EXPECT_EQ(m_fake.content("fs", name), c.bytes);
        EXPECT_EQ(object->WrittenBytes(), static_cast<int64_t>(c.bytes.size()));

        const auto requests = Requests("");
        const std::string path = "/fs/dir/" + std::string(c.name);
        if (c.bytes.empty()) {
            // The create alone: the file's content MD5 is not applied to an empty file.
            EXPECT_EQ(Steps(requests), std::vector<std::string>{"PUT " + path + "?resource=file"});
            EXPECT_EQ(m_fake.pathProperty("fs", name, "x-ms-content-md5"), "");
            continue;
        }
        // The append starts at position 0, and the flush names the total length, 1000, as the
        // position up to which the file is committed.
        ASSERT_EQ(Steps(requests), (std::vector<std::string>{"PUT " + path + "?resource=file",
                                                             "PATCH " + path + "?action=append&position=0",
                                                             "PATCH " + path + "?action=flush&position=1000"}));
        EXPECT_EQ(requests[0].header("x-ms-content-language"), "de");
        EXPECT_EQ(requests[0].header("x-ms-cache-control"), "no-cache");
        EXPECT_EQ(requests[0].header("x-ms-properties"), "a=MQ==");
        // The MD5 describes content that does not exist yet at the create, so it must wait for the
        // flush. The language and cache headers go the other way: they are sent with the create
        // and not repeated.
        EXPECT_FALSE(requests[0].hasHeader("x-ms-content-md5"));
        EXPECT_EQ(requests[1].header("Range"), "bytes=0-999");
        // This MD5 covers the body of the append. It equals the one on the flush because the piece
        // is the whole file here.
        EXPECT_EQ(requests[1].header("Content-MD5"), md5);
        EXPECT_EQ(requests[1].header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(requests[2].header("x-ms-content-md5"), md5);
        EXPECT_FALSE(requests[2].hasHeader("x-ms-content-language"));
        EXPECT_EQ(requests[2].body, "");
    }
}

TEST_F(DataLakeUpload, CreateRefusedForWantOfAuthorisationIsMadeOnceMoreAfterTheDelete)
{
    // A file already stands at the path, so the recovery has something to delete, and the final
    // content shows that "new" took the place of "old".
    m_fake.putFile("fs", "f", "old");
    auto object = Make();
    FailOnce("PUT", "resource=file", 403, "AuthorizationFailure");
    std::string name = "f";
    std::string etag;
    ASSERT_TRUE(object->SendRemoteFile("new", "", 0, 3, name, "", 0, etag)) << object->GetLastErrorText();
    // A refusal that was overcome must not stay behind as the object's last error.
    EXPECT_EQ(object->GetLastErrorCode(), 0u);
    EXPECT_EQ(m_fake.content("fs", "f"), "new");
    const auto steps = Steps(Requests(""));
    // Guards the iterator range below, which would run past the end of a shorter list. The append
    // and flush come after these three steps and are not compared.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 3),
              (std::vector<std::string>{"PUT /fs/f?resource=file", "DELETE /fs/f?", "PUT /fs/f?resource=file"}));

    // A second refusal is the answer.
    m_fake.setIntercept([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        // Just the creates are refused. The delete between them reaches the fake, so the upload
        // fails because of its second create and nothing else.
        if (request.method != "PUT")
            return std::nullopt;
        return Refusal(403, "AuthorizationFailure");
    });
    EXPECT_FALSE(object->SendRemoteFile("new", "", 0, 3, name, "", 0, etag));
    EXPECT_EQ(object->GetLastErrorCode(), 44136u);
}

TEST_F(DataLakeUpload, FailedAppendOrFlushRemovesThePathAndReportsItsOwnCode)
{
    for (const char* failing : {"action=append", "action=flush"}) {
        SCOPED_TRACE(failing);
        auto object = Make();
        // Status 412 with this name maps to 44041. With "action=append" the file is left without
        // data, with "action=flush" it has data that was never committed, and both must end in the
        // same delete.
        FailOnce("PATCH", failing, 412, "LeaseIdMissing");
        std::string name = "half";
        std::string etag;
        EXPECT_FALSE(object->SendRemoteFile("data", "", 0, 4, name, "", 0, etag));
        // The delete that followed succeeded; the code is still the failed request's.
        EXPECT_EQ(object->GetLastErrorCode(), 44041u);
        // The word comes from the body of the scripted refusal, so the text, like the code, must
        // survive the successful delete.
        EXPECT_NE(object->GetLastErrorText().find("scripted"), std::string::npos) << object->GetLastErrorText();
        EXPECT_FALSE(m_fake.hasPath("fs", "half"));
        EXPECT_EQ(Steps(Requests("DELETE")), std::vector<std::string>{"DELETE /fs/half?"});
        // Without this the second round would find the first round's delete in its list as well.
        m_fake.https().clearRequests();
    }
}

TEST_F(DataLakeUpload, LocalFileThatDoesNotOpenFailsAfterTheCreateAndLeavesTheEmptyFile)
{
    auto object = Make();
    const std::string missing = m_work.file("missing");
    std::string name = "f";
    std::string etag;
    // The local file is opened after the create has gone out, so the empty remote file exists by
    // then. Unlike a refused append, this failure sends no delete, and a caller must expect the
    // path to remain.
    EXPECT_FALSE(object->SendRemoteFile(nullptr, missing, 0, 10, name, "", 0, etag));
    EXPECT_EQ(object->GetLastErrorCode(), 44112u);
    // The number 2 is the system's error for a file that does not exist, and the text must carry
    // it together with the full path.
    EXPECT_EQ(object->GetLastErrorText(), "failed to open file " + missing + ", errorno = 2");
    EXPECT_TRUE(m_fake.hasPath("fs", "f"));
    EXPECT_EQ(m_fake.content("fs", "f"), "");
    EXPECT_TRUE(Requests("PATCH").empty());
}

TEST_F(DataLakeUpload, PartsLandAtTheirOwnPositionsInAnyOrderAndTheFlushCommitsTheWrittenSize)
{
    const std::string data = Pattern(25, 9);
    auto object = Make();
    object->SetFileRecord(RecordWith("", Md5Of(data)));
    // With part size 10 and written size 25 there are three parts, of 10, 10 and 5 bytes. The
    // flush takes its position from the written size, not from the sum of the parts sent.
    object->SetOpenFile("dir/native", 10, 25);
    ASSERT_TRUE(object->InitMulitpartUpload()) << object->GetLastErrorText();
    // Part 2 goes first and must land at 2 x 10 = 20, before anything fills the space below it.
    // This shows that the position comes from the index and not from the bytes sent so far.
    for (int index : {2, 0, 1}) {
        // For index 2 just 5 bytes are left, and substr shortens the part to them.
        const std::string part = data.substr(index * 10, 10);
        std::string tag = "untouched";
        ASSERT_TRUE(object->UploadSinglePart(part.data(), "", index, 0, part.size(), Md5Of(part), tag))
            << object->GetLastErrorText();
        EXPECT_EQ(tag, "untouched");
    }
    ASSERT_TRUE(object->CompleteMulitpart()) << object->GetLastErrorText();
    EXPECT_EQ(m_fake.content("fs", "dir/native"), data);
    // The single parts carried their own MD5s, but the stored one must be that of the whole file,
    // taken from the record.
    EXPECT_EQ(m_fake.pathProperty("fs", "dir/native", "x-ms-content-md5"), Md5Of(data));
    EXPECT_EQ(object->WrittenBytes(), 25);
    EXPECT_EQ(Steps(Requests("")), (std::vector<std::string>{
                                        "PUT /fs/dir/native?resource=file",
                                        "PATCH /fs/dir/native?action=append&position=20",
                                        "PATCH /fs/dir/native?action=append&position=0",
                                        "PATCH /fs/dir/native?action=append&position=10",
                                        "PATCH /fs/dir/native?action=flush&position=25",
                                    }));

    // A failed upload is removed by the clean-up.
    ASSERT_TRUE(object->CleanupMulitpartUpload()) << object->GetLastErrorText();
    // The clean-up deletes the path even after a completed upload, so it must not be called on a
    // file that is to be kept.
    EXPECT_FALSE(m_fake.hasPath("fs", "dir/native"));
}

TEST_F(DataLakeUpload, PartPositionIsTheIndexTimesThePartSizeAlsoPastFourGiB)
{
    std::vector<std::string> positions;
    m_fake.setIntercept([&](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method != "PATCH")
            return std::nullopt;
        // The position is noted and the append answered here, so the fake needs neither the file
        // nor gigabytes of data in front of it. A query without a position makes at() throw.
        positions.push_back(QueryParameters(request.query).at("position"));
        return FakeResponse{202, {}, ""};
    });
    auto object = Make();
    // A part size of 3 GiB gives 3 x 3 GiB = 9663676416 for index 3 and 700 x 3 GiB =
    // 2254857830400 for index 700. Both exceed 32 bits, so the product must be formed in 64 bits.
    object->SetOpenFile("big", 3 * static_cast<int64_t>(kGiB), 0);
    std::string tag;
    ASSERT_TRUE(object->UploadSinglePart("abc", "", 3, 0, 3, "", tag)) << object->GetLastErrorText();
    ASSERT_TRUE(object->UploadSinglePart("abc", "", 700, 0, 3, "", tag)) << object->GetLastErrorText();
    EXPECT_EQ(positions, (std::vector<std::string>{"9663676416", "2254857830400"}));
}

TEST_F(DataLakeUpload, RouteFollowsTheSettingAndTheRecordsMD5)
{
    const std::string data = "blob or lake";
    const std::string md5 = Md5Of(data);
    // The record's MD5 is that of the whole file. With setting 1 a piece goes to the blob endpoint
    // if that MD5 is absent or equals the piece's own; a different one shows that the piece is
    // part of something larger, and it stays on dfs. Parts of a native file take the blob endpoint
    // with setting 2 alone. In these rows -1 acts like 0, and 3 acts like 1.
    struct Case {
        int setting;
        std::string recordMD5;
        const char* wholeGoesTo;
        const char* partsGoTo;
    } cases[] = {
        {0, "", "dfs", "dfs"},
        {-1, "", "dfs", "dfs"},
        {1, "", "blob", "dfs"},
        {1, md5, "blob", "dfs"},
        {1, Md5Of("the whole file"), "dfs", "dfs"},
        {3, "", "blob", "dfs"},
        {2, "", "blob", "blob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + " " + c.recordMD5);
        DZBaseRemoteFile::m_giDataLakeGen2BlobUpload = c.setting;
        auto object = Make();
        object->SetFileRecord(RecordWith("", c.recordMD5));
        m_fake.https().clearRequests();
        std::string name = "whole";
        std::string etag;
        ASSERT_TRUE(object->SendRemoteFile(data.data(), "", 0, data.size(), name, md5, 0, etag))
            << object->GetLastErrorText();
        EXPECT_EQ(m_fake.content("fs", "whole"), data);
        // Both hosts are checked, so a send that touched the two endpoints at once would fail as
        // surely as one that took the wrong one.
        EXPECT_EQ(ToHost("blob").empty(), std::string(c.wholeGoesTo) == "dfs");
        EXPECT_EQ(ToHost("dfs").empty(), std::string(c.wholeGoesTo) == "blob");
        // The blob endpoint sets the etag; the Data Lake route leaves it.
        EXPECT_EQ(etag.empty(), std::string(c.wholeGoesTo) == "dfs");

        m_fake.https().clearRequests();
        // The text has 12 bytes, so part size 6 makes exactly two parts.
        object->SetOpenFile("parts", 6, static_cast<int64_t>(data.size()));
        ASSERT_TRUE(object->InitMulitpartUpload()) << object->GetLastErrorText();
        std::string tag;
        // The second part is sent first. On the blob route the block list must therefore follow
        // the index and not the order of arrival, or the halves would be swapped.
        for (int index : {1, 0})
            ASSERT_TRUE(object->UploadSinglePart(data.data() + index * 6, "", index, 0, 6, "", tag))
                << object->GetLastErrorText();
        ASSERT_TRUE(object->CompleteMulitpart()) << object->GetLastErrorText();
        EXPECT_EQ(m_fake.content("fs", "parts"), data);
        // Two blocks and their list, or nothing at all on the blob endpoint.
        EXPECT_EQ(ToHost("blob").size(), std::string(c.partsGoTo) == "blob" ? 3u : 0u);
    }
}

TEST_F(DataLakeUpload, AccountWithoutTheDataLakeEndpointHasNoBlobEndpointObject)
{
    DZBaseRemoteFile::m_giDataLakeGen2BlobUpload = 2;
    // The host has no dfs endpoint from which a blob host could be derived, so both overloads
    // return null although setting 2 asks for that route. A caller has to be ready for null.
    TestDataLake object(36, "https://lake.example.test//dlacct", kDataLakeKey, "fs", 7, 1);
    EXPECT_EQ(object.GetAzureBlobObject(), nullptr);
    EXPECT_EQ(object.GetAzureBlobObject("f", RecordWith("a=MQ==")), nullptr);

    // The opposite case: the account would have a blob endpoint, but setting 0 turns the route
    // off, and the result is null again.
    DZBaseRemoteFile::m_giDataLakeGen2BlobUpload = 0;
    auto lake = Make();
    EXPECT_EQ(lake->GetAzureBlobObject(), nullptr);
}

TEST_F(DataLakeUpload, BlobEndpointTakesDecodedPropertiesAsMetadataAndForgetsThemForTheNextFile)
{
    DZBaseRemoteFile::m_giDataLakeGen2BlobUpload = 1;
    auto object = Make();
    // The list has uneven spaces and a last entry without an equals sign. The spaces around names
    // and values are trimmed and "word" is dropped, which leaves two metadata headers, a and b.
    const std::string properties = "a=" + Base64Of("value") + ", b = " + Base64Of("xyz") + " , word";
    object->SetFileRecord(RecordWith(properties));
    std::string name = "dir/first";
    std::string etag;
    ASSERT_TRUE(object->SendRemoteFile("1", "", 0, 1, name, "", 0, etag)) << object->GetLastErrorText();
    // The same object sends again with a record that has no properties. Metadata kept from the
    // first file would show up on the second.
    object->SetFileRecord(RecordWith(""));
    name = "dir/second";
    ASSERT_TRUE(object->SendRemoteFile("2", "", 0, 1, name, "", 0, etag)) << object->GetLastErrorText();

    const auto puts = ToHost("blob");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].path, "/fs/dir/first");
    EXPECT_EQ(puts[0].header("x-ms-meta-a"), "value");
    EXPECT_EQ(puts[0].header("x-ms-meta-b"), "xyz");
    EXPECT_EQ(puts[0].header("x-ms-blob-content-language"), "de");
    EXPECT_EQ(puts[1].path, "/fs/dir/second");
    for (const RecordedRequest& put : puts) {
        size_t metadata = 0;
        // Counting by prefix finds a leftover under any name, not just a or b. Header names are
        // compared in lower case because their case carries no meaning.
        for (const auto& [header, value] : put.headers)
            metadata += LowerCase(header).starts_with("x-ms-meta-") ? 1 : 0;
        EXPECT_EQ(metadata, put.path == "/fs/dir/first" ? 2u : 0u) << put.path;
    }
    EXPECT_EQ(m_fake.content("fs", "dir/first"), "1");
    EXPECT_EQ(m_fake.content("fs", "dir/second"), "2");
}

TEST_F(DataLakeUpload, ManyWorkersSendThroughOneBlobEndpointEachWithItsOwnName)
{
    DZBaseRemoteFile::m_giDataLakeGen2BlobUpload = 1;
    auto object = Make();
    // The record is set once, before the threads start, and the workers then just read it.
    object->SetFileRecord(RecordWith("k=" + Base64Of("shared")));
    constexpr int kWorkers = 8;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([&, worker] {
            for (int piece = 0; piece < 3; ++piece) {
                // Each file's content is its own name, for example "file.3.1". If two workers
                // mixed up names or bodies on the shared endpoint object, the content check below
                // would show it.
                std::string name = "file." + std::to_string(worker) + "." + std::to_string(piece);
                std::string etag;
                if (!object->SendRemoteFile(name.data(), "", 0, name.size(), name, "", 0, etag))
                    ++failures;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // The count is read after the joins, when no worker can change it any more.
    EXPECT_EQ(failures.load(), 0) << object->GetLastErrorText();
    for (int worker = 0; worker < kWorkers; ++worker) {
        for (int piece = 0; piece < 3; ++piece) {
            const std::string name = "file." + std::to_string(worker) + "." + std::to_string(piece);
            EXPECT_EQ(m_fake.content("fs", name), name);
            // The metadata must be there on each of the 24 files, so one send's preparation may
            // not clear it for another that is still running.
            EXPECT_EQ(m_fake.pathProperty("fs", name, "x-ms-meta-k"), "shared") << name;
        }
    }
}

TEST_F(DataLakeUpload, SendsOfAnotherPreparationWaitTheirTurnOnTheBlobEndpoint)
{
    // Parts of a native file and whole files at once: each kind prepares the blob-endpoint object
    // differently (the native file's name, or none), so they must never overlap.
    DZBaseRemoteFile::m_giDataLakeGen2BlobUpload = 2;
    // Setting 2 sends both the parts and the whole files through the same blob-endpoint object,
    // which is what brings the two preparations into conflict.
    auto object = Make();
    object->SetFileRecord(RecordWith("k=" + Base64Of("v")));
    constexpr int kParts = 12;
    const std::string data = Pattern(kParts * 10, 4);
    object->SetOpenFile("native", 10, static_cast<int64_t>(data.size()));
    ASSERT_TRUE(object->InitMulitpartUpload()) << object->GetLastErrorText();
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&, worker] {
            // Worker 1 takes parts 1, 5 and 9, and the others step by 4 in the same way, so each
            // of the 12 parts is sent exactly once.
            for (int index = worker; index < kParts; index += 4) {
                std::string tag;
                if (!object->UploadSinglePart(data.data() + index * 10, "", index, 0, 10, "", tag))
                    ++failures;
                // Each worker sends a whole file right after a part, so the two kinds keep
                // alternating within a thread as well as between threads.
                std::string name = "whole." + std::to_string(index);
                std::string etag;
                if (!object->SendRemoteFile(name.data(), "", 0, name.size(), name, "", 0, etag))
                    ++failures;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // A failed part ends the test here, since completing a file with a part missing would just
    // hide the first cause behind another error.
    ASSERT_EQ(failures.load(), 0) << object->GetLastErrorText();
    ASSERT_TRUE(object->CompleteMulitpart()) << object->GetLastErrorText();
    EXPECT_TRUE(m_fake.content("fs", "native") == data);
    for (int index = 0; index < kParts; ++index)
        EXPECT_EQ(m_fake.content("fs", "whole." + std::to_string(index)), "whole." + std::to_string(index));
}

TEST_F(DataLakeUpload, FilesWrittenThroughTheFileEngineReadBackByteForByte)
{
    // The rows cover pieces and a native file over the Data Lake route, an empty native file, then
    // pieces over the blob endpoint with setting 1 and a native file over it with setting 2.
    struct Case {
        int setting;
        bool native;
        size_t size;
    } cases[] = {{0, false, 40000}, {0, true, 40000}, {0, true, 0}, {1, false, 40000}, {2, true, 40000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + (c.native ? " native " : " pieces ") + std::to_string(c.size));
        DZBaseRemoteFile::m_giDataLakeGen2BlobUpload = c.setting;
        const std::string data = Pattern(c.size, static_cast<uint32_t>(c.setting * 10 + c.size % 7));
        // The second and third rows share the path "fs/engine/0n". The empty file must therefore
        // replace the 40000 bytes written before it and read back as nothing.
        const std::string path = "fs/engine/" + std::to_string(c.setting) + (c.native ? "n" : "p");
        {
            // The writing object is destroyed at the end of this block, so the read below, through
            // a new object, can get its bytes from the service alone.
            std::unique_ptr<DZBaseRemoteFile> store(
                DZBaseRemoteFile::GetRemoteFileInstance(36, Account(), kDataLakeKey, "fs", 7, 4));
            ASSERT_NE(store, nullptr);
            ASSERT_TRUE(store->OpenFile(path, kWrite | (c.native ? kNative : 0), 16)) << store->GetLastErrorText();
            // For the empty file WriteFile is not called, so opening and closing must be enough to
            // create it.
            if (!data.empty()) {
                ASSERT_TRUE(store->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
                    << store->GetLastErrorText();
            }
            ASSERT_TRUE(store->CloseFile()) << store->GetLastErrorText();
        }
        std::unique_ptr<DZBaseRemoteFile> store(
            DZBaseRemoteFile::GetRemoteFileInstance(36, Account(), kDataLakeKey, "fs", 7, 4));
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->OpenFile(path, kRead | (c.native ? kNative : 0), 0)) << store->GetLastErrorText();
        // The 16 spare bytes let a file that came back too long be noticed. The buffer is then cut
        // to the count read, so a wrong length fails the comparison as well.
        std::string back(data.size() + 16, '\0');
        long long read = 0;
        ASSERT_TRUE(store->ReadFile(back.data(), static_cast<long long>(back.size()), read))
            << store->GetLastErrorText();
        store->CloseFile();
        back.resize(static_cast<size_t>(read));
        EXPECT_TRUE(back == data) << "read " << read << " of " << data.size();
    }
}

}  // namespace
}  // namespace dzrf_test
