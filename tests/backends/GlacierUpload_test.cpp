// Archives written to a vault: tree hashes against botocore's, files written through the file
// engine as multipart uploads that the service accepts byte for byte, parts of a large part size
// with their ranges and chunks, the running archive size of parts that end out of order, and the
// refusals of uploads that would carry a tree hash over nothing.

#include "GlacierTestSupport.h"

#include "DZRemoteFile/DzcHash.h"
#include "S3TestSupport.h"
#include "support/FakeServiceTools.h"

#include <fstream>

using namespace dzrf_test;

namespace {

// botocore's tree hash of the bytes (python3-botocore): the independent party.
std::string BotocoreTreeHash(const std::string& data)
{
    TempDir dir;
    {
        std::ofstream out(dir.file("data"), std::ios::binary);
        out << data;
    }
    int status = -1;
    std::string hash = RunProgramOutput(
        {"python3", "-c",
         "import sys\nfrom botocore.utils import calculate_tree_hash\n"
         "print(calculate_tree_hash(open(sys.argv[1], 'rb')))",
         dir.file("data")},
        {}, status);
    EXPECT_EQ(status, 0);
    while (!hash.empty() && hash.back() == '\n')
        hash.pop_back();
    return hash;
}

std::string Sha256Of(const std::string& data)
{
    DzcSHA256 hasher;
    hasher.update(data);
    return hasher.finish().toString();
}

class GlacierUpload : public GlacierFixture {
protected:
    // Writes data through the file engine in pieces of step bytes; the close's outcome.
    bool WriteArchive(TestGlacier& object, const std::string& data, long long partSizeKB, size_t step = 300000)
    {
        EXPECT_TRUE(object.OpenFile("backups/file one.dat", 2, partSizeKB)) << object.GetLastErrorText();
        for (size_t at = 0; at < data.size(); at += step) {
            std::string piece = data.substr(at, step);
            EXPECT_TRUE(object.WriteFile(piece.data(), static_cast<long long>(piece.size())))
                << object.GetLastErrorText();
        }
        return object.CloseFile();
    }
};

TEST_F(GlacierUpload, TreeHashesMatchBotocore)
{
    const uint64_t sizes[] = {1, kMiB, kMiB + 1, 3 * kMiB + kMiB / 2, 5 * kMiB};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string data = Pattern(size, static_cast<uint32_t>(size));
        auto object = Object();
        ASSERT_TRUE(WriteArchive(*object, data, 1024)) << object->GetLastErrorText();

        const auto completions = m_oFake.requests("POST", "/-/vaults/vault1/multipart-uploads/");
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0].header("x-amz-sha256-tree-hash"), BotocoreTreeHash(data));
        EXPECT_EQ(completions[0].header("x-amz-archive-size"), std::to_string(size));
        // Parts of native S3-family files are 5 MiB at least: 4 MiB, the power of two below.
        const auto parts = m_oFake.requests("PUT", "/-/vaults/vault1/multipart-uploads/");
        ASSERT_EQ(parts.size(), (size + 4 * kMiB - 1) / (4 * kMiB));
        for (const RecordedRequest& part : parts)
            EXPECT_EQ(part.header("x-amz-sha256-tree-hash"), GlacierTreeHashHex(part.body));
        m_oFake.clearRequests();
    }
}

TEST_F(GlacierUpload, FileOfSeveralPartsBecomesOneArchive)
{
    const std::string data = Pattern(9 * kMiB + 12345, 7);
    auto object = Object();
    ASSERT_TRUE(WriteArchive(*object, data, 6144)) << object->GetLastErrorText();

    const auto initiations = m_oFake.requests("POST", "/-/vaults/vault1/multipart-uploads");
    ASSERT_GE(initiations.size(), 1u);
    EXPECT_EQ(initiations[0].path, "/-/vaults/vault1/multipart-uploads");
    EXPECT_EQ(initiations[0].header("x-amz-part-size"), "4194304");
    EXPECT_EQ(initiations[0].header("x-amz-archive-description"), object->m_sUNCFileName);

    const auto parts = m_oFake.requests("PUT", "/-/vaults/vault1/multipart-uploads/");
    ASSERT_EQ(parts.size(), 3u);
    std::set<std::string> ranges;
    for (const RecordedRequest& part : parts) {
        ranges.insert(part.header("Content-Range"));
        EXPECT_EQ(part.header("Content-Type"), "application/octet-stream");
    }
    EXPECT_EQ(ranges, (std::set<std::string>{"bytes 0-4194303/*", "bytes 4194304-8388607/*",
                                             "bytes 8388608-" + std::to_string(data.size() - 1) + "/*"}));

    // The archive id the service gave becomes the file's remote name; the bytes are the file's.
    const FakeGlacier::Vault vault = m_oFake.vault("vault1");
    ASSERT_EQ(vault.archives.size(), 1u);
    EXPECT_EQ(vault.archives.begin()->second.data, data);
    EXPECT_TRUE(m_oFake.uploads().empty());
    EXPECT_EQ(object->GetArchiveSize(), static_cast<int64_t>(data.size()));
}

TEST_F(GlacierUpload, LargePartsCarryTheirRangeAndTheirChunks)
{
    // Part 2 of 32 MiB parts begins at byte 64 MiB and with chunk 64; its last piece here is
    // 1.5 MiB, so it spans two chunks.
    const std::string tail = Pattern(kMiB + kMiB / 2, 3);
    auto object = Object();
    object->m_llSubFileSize = 32 * kMiB;
    object->m_sMultipartUploadId = "upload-direct";
    object->AddLeaf(64, Sha256Of(tail.substr(0, kMiB)));
    object->AddLeaf(65, Sha256Of(tail.substr(kMiB)));
    m_oFake.setOverride([](const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse{204, {}, ""};
    });
    std::string partText = "unset";
    ASSERT_TRUE(object->UploadSinglePart(tail.data(), "", 2, 0, tail.size(), "", partText))
        << object->GetLastErrorText();
    EXPECT_EQ(partText, "2");
    const auto parts = m_oFake.requests("PUT", "/-/vaults/vault1/multipart-uploads/upload-direct");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].header("Content-Range"), "bytes 67108864-68681727/*");
    EXPECT_EQ(parts[0].header("x-amz-sha256-tree-hash"), BotocoreTreeHash(tail));
    EXPECT_EQ(parts[0].header("x-amz-sha256-tree-hash").size(), 64u);
    EXPECT_EQ(object->GetArchiveSize(), static_cast<int64_t>(64 * kMiB + tail.size()));
}

TEST_F(GlacierUpload, PartsEndingOutOfOrderLeaveTheEndOfTheHighest)
{
    const std::string data = Pattern(2 * kMiB + 100, 11);
    auto object = Object();
    object->m_llSubFileSize = kMiB;
    for (unsigned long chunk = 0; chunk < 3; ++chunk)
        object->AddLeaf(chunk, Sha256Of(data.substr(chunk * kMiB, kMiB)));
    m_oFake.setOverride([](const RecordedRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "PUT")
            return FakeResponse{204, {}, ""};
        if (request.method == "POST")
            return FakeResponse{201, {{"x-amz-archive-id", "archive-done"}}, ""};
        return std::nullopt;
    });
    object->m_sMultipartUploadId = "upload-direct";
    for (int index : {2, 0, 1}) {
        std::string partText;
        ASSERT_TRUE(object->UploadSinglePart(data.data() + index * kMiB, "", index, 0,
                                             std::min<uint64_t>(kMiB, data.size() - index * kMiB), "", partText))
            << object->GetLastErrorText();
        EXPECT_EQ(partText, std::to_string(index));
        object->RecordPart(index, partText);
        EXPECT_EQ(object->GetArchiveSize(), static_cast<int64_t>(data.size()));
    }
    ASSERT_TRUE(object->CompleteMulitpart()) << object->GetLastErrorText();
    EXPECT_EQ(object->m_sFileName, "archive-done");
    const auto completions = m_oFake.requests("POST", "/-/vaults/vault1/multipart-uploads/upload-direct");
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].header("x-amz-archive-size"), std::to_string(data.size()));
    EXPECT_EQ(completions[0].header("x-amz-sha256-tree-hash"), GlacierTreeHashHex(data));
}

TEST_F(GlacierUpload, NothingHashedIsNeverUploaded)
{
    auto object = Object();
    object->m_sMultipartUploadId = "upload-direct";
    object->m_llSubFileSize = kMiB;
    const std::string data = Pattern(kMiB, 5);
    std::string partText = "kept";

    // No hash tree at all.
    EXPECT_FALSE(object->UploadSinglePart(data.data(), "", 0, 0, data.size(), "", partText));
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    EXPECT_EQ(object->GetLastErrorText(), "GetTreeHashString - no hash tree created. ");
    EXPECT_EQ(partText, "kept");

    // A part of no bytes, and a part whose chunk has no digest.
    object->AddLeaf(0, Sha256Of(data));
    EXPECT_FALSE(object->UploadSinglePart(data.data(), "", 1, 0, 0, "", partText));
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    EXPECT_FALSE(object->UploadSinglePart(data.data(), "", 1, 0, data.size(), "", partText));
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    EXPECT_NE(object->GetLastErrorText().find("chunk 1"), std::string::npos) << object->GetLastErrorText();
    EXPECT_EQ(object->GetArchiveSize(), 0);
    EXPECT_TRUE(m_oFake.requests().empty());
}

TEST_F(GlacierUpload, EmptyFileFailsAndAbortsItsUpload)
{
    auto object = Object();
    ASSERT_TRUE(object->OpenFile("empty.dat", 2, 1024)) << object->GetLastErrorText();
    EXPECT_FALSE(object->CloseFile());
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    EXPECT_EQ(m_oFake.requests("POST", "/-/vaults/vault1/archives").size(), 0u);
    EXPECT_EQ(m_oFake.requests("DELETE", "/-/vaults/vault1/multipart-uploads/").size(), 1u);
    EXPECT_TRUE(m_oFake.uploads().empty());
    EXPECT_TRUE(m_oFake.vault("vault1").archives.empty());
}

TEST_F(GlacierUpload, WholeArchiveInOneRequest)
{
    const std::string data = Pattern(kMiB + 10, 9);
    auto object = Object();
    object->m_llSubFileSize = 2 * kMiB;
    object->AddLeaf(0, Sha256Of(data.substr(0, kMiB)));
    object->AddLeaf(1, Sha256Of(data.substr(kMiB)));
    std::string name = "archive name";
    std::string etag = "old";
    const std::string payloadHash = Base64Text(DigestBytes(EVP_sha256(), data));
    ASSERT_TRUE(object->SendRemoteFile(data.data(), "", 0, data.size(), name, payloadHash, 0, etag))
        << object->GetLastErrorText();
    const FakeGlacier::Vault vault = m_oFake.vault("vault1");
    ASSERT_EQ(vault.archives.count(name), 1u);
    EXPECT_EQ(vault.archives.at(name).data, data);
    EXPECT_EQ(vault.archives.at(name).description, "vault1/archive name");
    EXPECT_EQ(etag, "");
    const auto posts = m_oFake.requests("POST", "/-/vaults/vault1/archives");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("Content-Type"), "binary/octet-stream");
    EXPECT_EQ(posts[0].header("x-amz-sha256-tree-hash"), BotocoreTreeHash(data));

    // A description that would break its header line is refused before anything is sent.
    std::string broken = "a\nb";
    EXPECT_FALSE(object->SendRemoteFile(data.data(), "", 0, data.size(), broken, payloadHash, 0, etag));
    EXPECT_EQ(object->GetLastErrorCode(), 103u);
    EXPECT_EQ(m_oFake.requests("POST", "/-/vaults/vault1/archives").size(), 1u);
}

TEST_F(GlacierUpload, UploadWithoutIdNeedsNoAbort)
{
    auto object = Object();
    object->m_sMultipartUploadId.clear();
    EXPECT_TRUE(object->CleanupMulitpartUpload());
    EXPECT_TRUE(m_oFake.requests().empty());

    // An initiation the service answers without an upload id fails.
    m_oFake.setOverride([](const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse{201, {}, ""};
    });
    EXPECT_FALSE(object->InitMulitpartUpload());
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
    EXPECT_EQ(object->GetLastErrorText(), "failed to get Upload ID");
}

TEST_F(GlacierUpload, SignedInTheGlacierScopeAsBotocoreSigns)
{
    auto object = Object();
    const std::string data = Pattern(kMiB / 2, 4);
    ASSERT_TRUE(WriteArchive(*object, data, 1024)) << object->GetLastErrorText();
    const auto parts = m_oFake.requests("PUT", "/-/vaults/vault1/multipart-uploads/");
    ASSERT_EQ(parts.size(), 1u);
    // The part's signature covers its Content-Range, as the service demands.
    EXPECT_NE(parts[0].header("Authorization").find("content-range"), std::string::npos);
    for (const RecordedRequest& request : m_oFake.requests()) {
        SCOPED_TRACE(request.method + " " + request.path);
        EXPECT_EQ(BotocoreAuthorization(request, std::string("https://") + FakeGlacier::kHost, FakeGlacier::kAccessKey,
                                        FakeGlacier::kSecret, "us-east-1", "glacier"),
                  request.header("Authorization"));
    }
}

}  // namespace
