// Oracle multipart upload: the create body with the object's metadata, parts numbered from 1 and
// sent from memory or a local file, the commit of the recorded parts in order (an empty file is
// one empty object), the abort, and the file engine's road through them with several workers.

#include "OracleTestSupport.h"

using namespace dzrf_test;

namespace {

// Checks the multipart calls one by one against a fake service, then the same road as the file
// engine takes it. The create stores an upload id in the object, and the part, commit and abort
// calls read it back, so tests that skip the create set m_sUploadId by hand. A part's tag travels
// separately: the send hands it to its caller, and the commit lists what RecordPart was given. The
// fake answers from its own state unless a test installs an override, and the checks then compare
// the requests it recorded.
constexpr int kNativeWrite = 0x400 | 2;

class OracleMultipart : public OracleFixture {
protected:
    // Retries are off, so a failing reply is met once and request counts stay exact. The bucket
    // goes in front of the name: "bkt/f" is sent as object "f" under the bucket's path.
    std::unique_ptr<TestOracle> Upload(const std::string& name)
    {
        auto object = Object();
        object->SetMaxRetry(0);
        EXPECT_TRUE(object->SetCurrentFileName("bkt/" + name));
        return object;
    }
};

TEST_F(OracleMultipart, CreateCarriesTheMetadata)
{
    // What no setting adds: the object's name alone.
    auto plain = Upload("dir/file.bin");
    // Drops whatever was recorded before, so the count below covers the create alone.
    m_oFake.clearRequests();
    ASSERT_TRUE(plain->InitMulitpartUpload()) << plain->GetLastErrorText();
    auto posts = m_oFake.requests("POST", "/n/fakens/b/bkt/u");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, "{\"object\": \"dir/file.bin\"}");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(plain->m_sUploadId.empty());
    EXPECT_EQ(m_oFake.uploads().count(plain->m_sUploadId), 1u);

    // The creator, the process-wide entries and the object's own, each in key order; a key that
    // holds the prefix keeps its form, the others get it; entries of the same name all go.
    // A standalone process reads no settings: the creator and metadata settings are set here.
    struct MetadataSettings {
        MetadataSettings()
        {
            DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
            DZBaseRemoteFile::m_gMetaHeaderCreator = "me";
            DZBaseRemoteFile::m_gMetaDataMap = {{"Owner", "Alice"}, {"opc-meta-Kept", "V"}};
        }
        // Runs even when an ASSERT leaves the test early, so the process-wide entries do not reach
        // the create bodies of later tests.
        ~MetadataSettings()
        {
            DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
            DZBaseRemoteFile::m_gMetaHeaderCreator.clear();
            DZBaseRemoteFile::m_gMetaDataMap.clear();
        }
    } settings;
    auto tagged = Upload("f");
    std::map<std::string, std::string> own = {{"owner", "Bob"}};
    tagged->SetMetaDataMap(own);
    m_oFake.clearRequests();
    ASSERT_TRUE(tagged->InitMulitpartUpload()) << tagged->GetLastErrorText();
    posts = m_oFake.requests("POST", "/n/fakens/b/bkt/u");
    ASSERT_EQ(posts.size(), 1u);
    // Capital letters sort before small ones, so "Owner" comes ahead of "opc-meta-Kept" although
    // both end up in lower case. Bob's entry follows from the object's own map and does not
    // replace Alice's: the name is sent twice.
    EXPECT_EQ(posts[0].body, "{\"object\": \"f\", \"metadata\": {\"opc-meta-creator\": \"me\", \"opc-meta-owner\": "
                             "\"Alice\", \"opc-meta-kept\": \"V\", \"opc-meta-owner\": \"Bob\"}}");
}

TEST_F(OracleMultipart, ACreateWithoutAnUploadIdFails)
{
    LogCapture log;
    auto object = Upload("f");
    // An id left from an earlier upload. The failed create has to clear it, or the cleanup below
    // would send an abort for that older upload.
    object->m_sUploadId = "older";
    // The reply is a 200 with readable JSON that merely lacks the upload id, so the failure comes
    // from the content and not from the status.
    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "POST")
            return JsonReply(200, {{"namespace", "fakens"}, {"object", "f"}});
        return std::nullopt;
    });
    EXPECT_FALSE(object->InitMulitpartUpload());
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    EXPECT_EQ(object->GetLastErrorText(), "failed to get Upload ID");
    EXPECT_EQ(log.matching("InitMulitpartUpload() - Error: failed to get Upload ID").size(), 1u);
    EXPECT_EQ(object->m_sUploadId, "");
    m_oFake.clearRequests();
    EXPECT_TRUE(object->CleanupMulitpartUpload()) << "no upload to abort";
    EXPECT_TRUE(m_oFake.requests().empty());
}

TEST_F(OracleMultipart, PartsAreNumberedFromOneAndSentFromMemoryOrAFile)
{
    auto object = Upload("f");
    ASSERT_TRUE(object->InitMulitpartUpload());
    TempDir work;
    WriteWholeFile(work.file("staged"), "0123456789abcdef");
    struct Case {
        const char* name;
        int index;
        const char* data;
        std::string localFile;
        unsigned long long offset, size;
        std::string sent;
    };
    // Index 9 has to go out as part 10. Offset 4 and size 6 of the sixteen staged bytes give
    // "456789". A null data pointer goes with a file name, and the memory case passes an empty
    // one.
    const Case cases[] = {
        {"index 0 from memory", 0, "first part", "", 0, 10, "first part"},
        {"index 9 from a file", 9, nullptr, work.file("staged"), 4, 6, "456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_oFake.clearRequests();
        // The counter adds up over the parts of one object, so each case compares the difference
        // and not the total.
        const int64_t written = object->m_llTotalWriteBytes;
        std::string etag;
        ASSERT_TRUE(object->UploadSinglePart(c.data, c.localFile, c.index, c.offset, c.size, "", etag))
            << object->GetLastErrorText();
        const auto puts = m_oFake.requests("PUT", "/n/fakens/b/bkt/u/f");
        ASSERT_EQ(puts.size(), 1u);
        const auto query = OracleQueryParameters(puts[0].query);
        EXPECT_EQ(query.at("uploadId"), object->m_sUploadId);
        EXPECT_EQ(query.at("uploadPartNum"), std::to_string(c.index + 1));
        EXPECT_EQ(puts[0].body, c.sent);
        EXPECT_EQ(puts[0].header("Content-Type"), "binary/octet-stream");
        // The tag handed back must be the one held under this part number, because the commit
        // later names the part by that pair.
        EXPECT_EQ(etag, m_oFake.uploads().at(object->m_sUploadId).parts.at(c.index + 1).second);
        EXPECT_EQ(object->m_llTotalWriteBytes - written, static_cast<int64_t>(c.size));
    }
}

TEST_F(OracleMultipart, PartFailures)
{
    LogCapture log;
    auto object = Upload("f");
    object->m_sUploadId = "u1";
    // A failed send must empty the tag, otherwise a caller could record the tag of an earlier part
    // for this one.
    std::string etag = "stale";
    EXPECT_FALSE(object->UploadSinglePart(nullptr, "/nowhere/staged", 0, 0, 4, "", etag));
    EXPECT_EQ(object->GetLastErrorCode(), 44112u);
    EXPECT_TRUE(object->GetLastErrorText().starts_with("failed to open file /nowhere/staged, errorno = "));
    EXPECT_TRUE(etag.empty());
    EXPECT_EQ(log.matching("UploadSinglePart() - Error: failed to open file").size(), 1u);

    // The quotes around a tag are taken off before it is handed back. A 200 without a tag counts
    // as a failed part, since the commit would have nothing to list for it.
    const struct {
        const char* name;
        FakeResponse reply;
        bool sent;
        const char* etag;
        uint64_t code;
    } cases[] = {
        {"an ETag in double quotes", FakeResponse{200, {{"ETag", "\"quoted\""}}, ""}, true, "quoted", 0},
        {"no ETag", FakeResponse{200, {}, ""}, false, "", 44058},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The override holds a reference to the current case, so it is installed anew on each pass
        // before a request is made.
        m_oFake.setOverride([&c](const RecordedRequest&) { return std::optional<FakeResponse>(c.reply); });
        EXPECT_EQ(object->UploadSinglePart("data", "", 0, 0, 4, "", etag), c.sent);
        EXPECT_EQ(etag, c.etag);
        if (!c.sent) {
            EXPECT_EQ(object->GetLastErrorCode(), c.code);
            EXPECT_EQ(object->GetLastErrorText(), "failed to find the ETag for file f");
        }
    }
}

TEST_F(OracleMultipart, CommitsTheRecordedPartsInIndexOrder)
{
    // The list is as long as the number of recorded parts and counts up from index 0. With indexes
    // 0 and 2 recorded it has two entries: part 1 with "a" and part 2 with an empty tag, while "c"
    // is not listed.
    const struct {
        const char* name;
        // A std::map hands out its keys in ascending order, so RecordPart is called for 0, 1, 2
        // although the first case is written 2, 0, 1.
        std::map<int, std::string> recorded;
        std::string body;
    } cases[] = {
        {"three parts", {{2, "c"}, {0, "a"}, {1, "b"}},
         "{\"partsToCommit\": [{\"partNum\": 1, \"etag\": \"a\"}, {\"partNum\": 2, \"etag\": \"b\"}, "
         "{\"partNum\": 3, \"etag\": \"c\"}]}"},
        {"a missing index", {{0, "a"}, {2, "c"}},
         "{\"partsToCommit\": [{\"partNum\": 1, \"etag\": \"a\"}, {\"partNum\": 2, \"etag\": \"\"}]}"},
    };
    // The id "u1" is set by hand and was not created in the fake, so the commit gets its answer
    // here.
    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "POST" && request.path == "/n/fakens/b/bkt/u/f")
            return FakeResponse{200, {{"ETag", "whole"}}, ""};
        return std::nullopt;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = Upload("f");
        object->m_sUploadId = "u1";
        for (const auto& [index, etag] : c.recorded)
            object->RecordPart(index, etag);
        m_oFake.clearRequests();
        ASSERT_TRUE(object->CompleteMulitpart()) << object->GetLastErrorText();
        const auto posts = m_oFake.requests("POST", "/n/fakens/b/bkt/u/f");
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].query, "uploadId=u1");
        EXPECT_EQ(posts[0].body, c.body);
    }
}

TEST_F(OracleMultipart, NothingRecordedIsOneEmptyObject)
{
    auto object = Upload("empty");
    object->m_sUploadId = "u1";
    // Old contents make the result visible: the object must be overwritten with nothing, not just
    // left alone.
    m_oFake.putObject("bkt", "empty", "old contents");
    m_oFake.clearRequests();
    ASSERT_TRUE(object->CompleteMulitpart()) << object->GetLastErrorText();
    EXPECT_EQ(m_oFake.requests("PUT", "/n/fakens/b/bkt/o/empty").size(), 1u);
    EXPECT_EQ(m_oFake.requests().size(), 1u) << "no commit, no abort";
    EXPECT_EQ(m_oFake.object("bkt", "empty").data, "");
}

TEST_F(OracleMultipart, AbortDeletesTheUpload)
{
    auto object = Upload("f");
    ASSERT_TRUE(object->InitMulitpartUpload());
    ASSERT_TRUE(object->CleanupMulitpartUpload());
    EXPECT_TRUE(m_oFake.uploads().empty());
    // The id is kept after the first abort, so this call sends a second DELETE, and the answer for
    // a missing upload counts as success.
    EXPECT_TRUE(object->CleanupMulitpartUpload()) << "an upload already gone";
    EXPECT_EQ(m_oFake.requests("DELETE", "/n/fakens/b/bkt/u/f").size(), 2u);
}

TEST_F(OracleMultipart, TheFileEngineWritesNativeFilesInParts)
{
    // The larger size is 40963 bytes: two parts of 16384 bytes and a last one of 8195, hence three
    // PUTs below. Size 0 is opened and closed without a write.
    for (size_t size : {size_t{0}, size_t{40 * 1024 + 3}}) {
        SCOPED_TRACE(size);
        const std::string name = "native-" + std::to_string(size);
        const std::string data = Pattern(size, 5);
        auto object = Object();
        TempDir work;
        object->SetUserWriteFolder(work.path());
        m_oFake.clearRequests();
        ASSERT_TRUE(object->OpenFile("bkt/" + name, kNativeWrite, 16)) << object->GetLastErrorText();
        if (!data.empty()) {
            ASSERT_TRUE(object->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        }
        ASSERT_TRUE(object->CloseFile()) << object->GetLastErrorText();
        // Compared inside EXPECT_TRUE so that a mismatch does not print 40 KB of data.
        EXPECT_TRUE(m_oFake.object("bkt", name).data == data);
        EXPECT_EQ(m_oFake.requests("PUT", "/n/fakens/b/bkt/u/").size(), size == 0 ? 0u : 3u);
        // The slash at the end leaves out the create, whose path stops at "/u", so this counts
        // commits.
        EXPECT_EQ(m_oFake.requests("POST", "/n/fakens/b/bkt/u/").size(), size == 0 ? 0u : 1u)
            << "an empty file is one empty object, without a commit";
        EXPECT_TRUE(m_oFake.uploads().size() <= 1u);
    }
}

}  // namespace
