// Azure writes against the loopback fake: the header block of a write, page blobs padded and
// written in pieces that carry their own MD5, share files in ranges with their SMB headers and
// the read-only recoveries, the switch between blob types (once per call) and the resend over a
// blob of another type, released ranges.

#include "AzureTestSupport.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DzcHash.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

constexpr const char* kUploadBlobHost = "acct.blob.core.windows.net";
constexpr const char* kUploadFileHost = "acct.file.core.windows.net";

std::string MD5Of(const std::string& bytes)
{
    const DzcBucket digest = DzcHash::digest(DzcHash::MD5, bytes.data(), bytes.size());
    return Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
}

class AzureUpload : public ::testing::Test {
protected:
    void SetUp() override { ResetAzureCaches(); }
    void TearDown() override { ResetAzureCaches(); }

    std::unique_ptr<TestAzure> Make(bool files = false) { return MakeFakeAccountAzure(files, 2); }
    static bool Send(TestAzure& azure, const std::string& data, const std::string& hash = "", std::string name = "obj")
    {
        std::string etag;
        return azure.SendRemoteFile(data.data(), "", 0, data.size(), name, hash, 0, etag);
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock;
    FakeAzure m_azure;
};

TEST_F(AzureUpload, HeaderBlockOfAWrite)
{
    struct Case {
        const char* what;
        int pageMode;
        bool cloud;
        bool files;
        const char* storageClass;
        const char* version;
        const char* expected;
    };
    const Case cases[] = {
        {"root folder: base lines only", 0, false, false, "", "2019-12-12", "x-ms-meta-owner_name: a"},
        {"cloud blob: content headers, a 16-byte MD5, tags, the stored tier", 1, true, false, "", "2019-12-12",
         "x-ms-meta-owner_name: a\nx-ms-blob-cache-control: no-cache\nx-ms-blob-content-type: text/plain\n"
         "x-ms-blob-content-md5: 1B2M2Y8AsgTpgAmY7PhCfg==\nx-ms-tags: a%20b=c/d&flag\nx-ms-access-tier: cool"},
        {"cloud share file: any MD5, no tags", 3, true, true, "", "2019-12-12",
         "x-ms-meta-owner_name: a\nx-ms-cache-control: no-cache\nx-ms-content-type: text/plain\n"
         "x-ms-content-md5: 1B2M2Y8AsgTpgAmY7PhCfg==\nx-ms-access-tier: cool"},
        {"the older version carries no tags", 1, true, false, "", "2017-04-17",
         "x-ms-meta-owner_name: a\nx-ms-blob-cache-control: no-cache\nx-ms-blob-content-type: text/plain\n"
         "x-ms-blob-content-md5: 1B2M2Y8AsgTpgAmY7PhCfg==\nx-ms-access-tier: cool"},
        {"a block blob's storage class keeps the stored tier out", 0, true, false, "0", "2019-12-12",
         "x-ms-meta-owner_name: a\nx-ms-blob-cache-control: no-cache\nx-ms-blob-content-type: text/plain\n"
         "x-ms-blob-content-md5: 1B2M2Y8AsgTpgAmY7PhCfg==\nx-ms-tags: a%20b=c/d&flag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto azure = Make(c.files);
        azure->SetPageMode(c.pageMode);
        azure->SetCloudObjectMode(c.cloud);
        azure->SetAPIVersion(c.version);
        std::map<std::string, std::string> metadata = {{"Owner-Name", "a"}};
        azure->SetMetaDataMap(metadata);
        DZRFInfo info;
        info.m_sContentType = "text/plain";
        info.m_StandardHeaderMap = {{"Cache-Control", "no-cache"}, {"Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg=="}};
        info.m_TagMap = {{"a b", "c/d"}, {"flag", ""}};
        // A stored tier goes as stored.
        info.m_PropertyMap = {{"access-tier", "cool"}};
        azure->SetFileExtraInfo(info);
        EXPECT_EQ(azure->GetMetaDataHeader(c.storageClass), c.expected);
    }

    // The tier line of a block blob from the storage class, the standard-tier override, and the
    // switch that leaves the tier to a request after the upload.
    struct TierCase {
        const char* storageClass;
        int recallOption;
        bool standardTier;
        bool direct;
        const char* expected;
    };
    const TierCase tiers[] = {
        {"2", 0, false, true, "x-ms-access-tier: Cool"},
        {"4", 4, false, true, "x-ms-access-tier: Archive"},
        {"4", 0, false, true, "x-ms-access-tier: Hot"},
        {"x", 0, false, true, ""},
        {"3", 0, true, true, "x-ms-access-tier: Hot"},
        {"3", 0, false, false, ""},
        {"3", 0, true, false, "x-ms-access-tier: Hot"},
    };
    for (const TierCase& t : tiers) {
        SCOPED_TRACE(std::string(t.storageClass) + (t.direct ? " direct" : " after"));
        auto azure = Make();
        azure->SetRecallOption(t.recallOption);
        azure->SetStandardTierOpen(t.standardTier);
        const bool saved = gbDirectToArchiveSupport;
        gbDirectToArchiveSupport = t.direct;
        const std::string block = azure->GetMetaDataHeader(t.storageClass);
        gbDirectToArchiveSupport = saved;
        EXPECT_EQ(block, t.expected);
    }

    // A hexadecimal MD5 is no Blob Content-MD5; a line break never reaches a header.
    auto azure = Make();
    azure->SetCloudObjectMode(true);
    DZRFInfo info;
    info.m_StandardHeaderMap = {{"Content-MD5", "d41d8cd98f00b204e9800998ecf8427e"},
                                {"Content-Language", "en\r\nx-ms-meta-evil: 1"}};
    azure->SetFileExtraInfo(info);
    std::map<std::string, std::string> metadata = {{"bad", "x\ny: z"}};
    azure->SetMetaDataMap(metadata);
    EXPECT_EQ(azure->GetMetaDataHeader(""), "");
}

TEST_F(AzureUpload, PageBlobOfACloudObjectIsPaddedAndEachPieceCarriesItsOwnDigest)
{
    m_azure.https().on("PUT", "/box/obj", AzureResponse(201, {{"ETag", "\"0x8D\""}}));
    auto azure = Make();
    azure->SetPageMode(1);
    const std::string data = Pattern(1000, 1);

    // With a root folder the size must be whole pages; nothing is sent.
    EXPECT_FALSE(Send(*azure, data));
    EXPECT_EQ(azure->GetLastErrorCode(), 789u);
    EXPECT_EQ(azure->GetLastErrorText(), "DZRFMSAzure::SendRemoteFile() - bad file size for page blob, size = 1000");
    EXPECT_EQ(m_azure.https().requestCount(), 0u);

    azure->SetCloudObjectMode(true);
    ASSERT_TRUE(Send(*azure, data, MD5Of(data))) << azure->GetLastErrorText();
    const auto sent = m_azure.To(kUploadBlobHost, "PUT");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].header("x-ms-blob-type"), "PageBlob");
    EXPECT_EQ(sent[0].header("x-ms-blob-content-length"), "1024");
    EXPECT_EQ(sent[0].header("x-ms-meta-filelength"), "1000") << "the padding is no part of the file";
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(sent[1].query, "comp=page");
    EXPECT_EQ(sent[1].header("x-ms-page-write"), "update");
    EXPECT_EQ(sent[1].header("x-ms-range"), "bytes=0-511");
    EXPECT_EQ(sent[1].body, data.substr(0, 512));
    EXPECT_EQ(sent[2].header("x-ms-range"), "bytes=512-1023");
    const std::string pad = data.substr(512) + std::string(24, '\0');
    EXPECT_EQ(sent[2].body, pad);
    // Never the whole data's digest on a piece: the service would refuse it.
    EXPECT_EQ(sent[1].header("Content-MD5"), MD5Of(data.substr(0, 512)));
    EXPECT_EQ(sent[2].header("Content-MD5"), MD5Of(pad));
    EXPECT_EQ(azure->WrittenBytes(), 1000);
}

// A page blob is stored in whole pages; the file's own length, kept in its metadata, is its size
// wherever that is read, and a read ends there, whether the service cuts the range or not.
TEST_F(AzureUpload, APageBlobIsAsLongAsItsFile)
{
    struct Case {
        const char* what;
        const char* blobType;
        const char* fileLength;
        long long size;
    };
    const Case cases[] = {
        {"one byte in a page", "PageBlob", "1", 1},
        {"no length kept", "PageBlob", "", 512},
        {"a length past the stored pages is none", "PageBlob", "9999", 512},
        {"the user metadata of another blob is no length", "BlockBlob", "1", 512},
    };
    const std::string stored = Pattern(511, 3) + std::string(1, '\0');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeResponse reply = AzureResponse(200, {{"x-ms-blob-type", c.blobType}}, stored);
        if (*c.fileLength != '\0')
            reply.headers.emplace_back("x-ms-meta-filelength", c.fileLength);
        m_azure.https().on("HEAD", "/box/p", reply);
        m_azure.https().on("GET", "/box/p", reply);
        auto azure = Make();
        DZRFInfo info;
        ASSERT_TRUE(azure->GetRemoteFileInfo("p", info)) << azure->GetLastErrorText();
        EXPECT_EQ(info.m_llSize, c.size);
        for (bool serverCutsTheRange : {true, false}) {
            SCOPED_TRACE(serverCutsTheRange ? "206" : "the whole object");
            FakeResponse whole = reply;
            whole.rawRanges = !serverCutsTheRange;
            m_azure.https().on("GET", "/box/p", whole);
            std::string back(512, 'x');
            long long read = 0;
            ASSERT_TRUE(azure->ReadRemoteFile("p", "", 0, back.data(), 512, read)) << azure->GetLastErrorText();
            EXPECT_EQ(read, c.size);
            EXPECT_EQ(back.substr(0, static_cast<size_t>(read)), stored.substr(0, static_cast<size_t>(c.size)));
        }
    }
}

TEST_F(AzureUpload, AppendBlobsAndEmptyObjects)
{
    m_azure.https().on("PUT", "/box/obj", AzureResponse(201));
    auto azure = Make();
    azure->SetPageMode(2);
    ASSERT_TRUE(Send(*azure, "")) << azure->GetLastErrorText();
    auto sent = m_azure.To(kUploadBlobHost, "PUT");
    ASSERT_EQ(sent.size(), 2u) << "an empty append blob gets one empty Append Block";
    EXPECT_EQ(sent[0].header("x-ms-blob-type"), "AppendBlob");
    EXPECT_EQ(sent[1].query, "comp=appendblock");
    EXPECT_EQ(sent[1].header("x-ms-blob-condition-appendpos"), "0");
    EXPECT_FALSE(sent[1].hasHeader("x-ms-meta-creator"));

    m_azure.https().clearRequests();
    azure->SetPageMode(1);
    ASSERT_TRUE(Send(*azure, ""));
    EXPECT_EQ(m_azure.To(kUploadBlobHost, "PUT").size(), 1u) << "an empty page blob is only created";
}

TEST_F(AzureUpload, ShareFileRangesEndOnFourMiBBoundaries)
{
    m_azure.https().on("PUT", "/box/dir/f", AzureResponse(201));
    auto azure = Make(true);
    TempDir temp;
    const std::string local = temp.file("source");
    const std::string data = Pattern(4 * 1024 * 1024 + 200, 2);
    WriteWholeFile(local, data);
    DZRFInfo info;
    info.m_PropertyMap["file-attributes"] = "ReadOnly|Archive";
    azure->SetFileExtraInfo(info);

    std::string name = "dir/f";
    std::string etag;
    const unsigned long long offset = 4 * 1024 * 1024 - 100;
    ASSERT_TRUE(azure->SendRemoteFile(nullptr, local, offset, 300, name, "whole-digest", 0, etag))
        << azure->GetLastErrorText();
    const auto sent = m_azure.To(kUploadFileHost, "PUT");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].header("x-ms-type"), "file");
    EXPECT_EQ(sent[0].header("x-ms-content-length"), "300");
    EXPECT_TRUE(sent[0].hasHeader("x-ms-file-attributes"));
    EXPECT_TRUE(sent[0].hasHeader("x-ms-file-permission"));
    EXPECT_EQ(sent[1].query, "comp=range");
    EXPECT_EQ(sent[1].header("x-ms-write"), "update");
    EXPECT_EQ(sent[1].header("x-ms-range"), "bytes=4194204-4194303");
    EXPECT_EQ(sent[1].body, data.substr(offset, 100));
    EXPECT_EQ(sent[1].header("Content-MD5"), MD5Of(data.substr(offset, 100)));
    EXPECT_EQ(sent[2].header("x-ms-range"), "bytes=4194304-4194503");
    EXPECT_EQ(sent[2].body, data.substr(4 * 1024 * 1024, 200));
    // The read-only attribute goes on after the last range.
    EXPECT_EQ(sent[3].query, "comp=properties");
    EXPECT_EQ(sent[3].header("x-ms-file-attributes"), "ReadOnly|Archive");
}

TEST_F(AzureUpload, ReadOnlyShareFileIsResetAndCreatedAgain)
{
    int creates = 0;
    m_azure.https().on("PUT", "/box/f", [&](const RecordedRequest& r) {
        if (r.query == "comp=properties")
            return AzureResponse(200);
        return ++creates == 1 ? AzureError(409, "ReadOnlyAttribute") : AzureResponse(201);
    });
    auto azure = Make(true);
    ASSERT_TRUE(Send(*azure, "", "", "f")) << azure->GetLastErrorText();
    const auto sent = m_azure.To(kUploadFileHost, "PUT");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].query, "comp=properties");
    EXPECT_EQ(sent[1].header("x-ms-file-attributes"), "None");
    EXPECT_EQ(sent[1].header("x-ms-file-permission"), "preserve");
    EXPECT_EQ(sent[2].header("x-ms-type"), "file");
}

TEST_F(AzureUpload, RefusedBlobTypeSwitchesOnceAndIsRemembered)
{
    m_azure.https().on("PUT", "/box/obj", [](const RecordedRequest& r) {
        return r.header("x-ms-blob-type") == "PageBlob" ? AzureError(409, "BlobTypeNotSupported")
                                                         : AzureResponse(201);
    });
    auto azure = Make();
    azure->SetPageMode(1);
    // With a root folder the account is remembered, but the call fails.
    EXPECT_FALSE(Send(*azure, std::string(512, 'a')));
    EXPECT_EQ(azure->GetLastErrorCode(), 44335u);
    EXPECT_TRUE(DZRFMSAzure::m_gBlockBlobOnlyAccountList.contains("acct"));

    // A cloud object of that account starts as a block blob at once.
    m_azure.https().clearRequests();
    azure->SetCloudObjectMode(true);
    ASSERT_TRUE(Send(*azure, std::string(512, 'a'))) << azure->GetLastErrorText();
    auto sent = m_azure.To(kUploadBlobHost, "PUT");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-ms-blob-type"), "BlockBlob");
    EXPECT_EQ(azure->PageMode(), 0);

    // An account that refuses both types: one switch, then the refusal stands.
    ResetAzureCaches();
    m_azure.https().on("PUT", "/box/obj", AzureError(409, "BlobTypeNotSupported"));
    m_azure.https().clearRequests();
    azure->SetPageMode(1);
    EXPECT_FALSE(Send(*azure, std::string(512, 'a')));
    EXPECT_EQ(azure->GetLastErrorCode(), 44335u);
    sent = m_azure.To(kUploadBlobHost, "PUT");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("x-ms-blob-type"), "PageBlob");
    EXPECT_EQ(sent[1].header("x-ms-blob-type"), "BlockBlob");
}

TEST_F(AzureUpload, BlobOfAnotherTypeIsDeletedAndTheUploadSentAgain)
{
    int puts = 0;
    m_azure.https().on("PUT", "/box/obj", [&](const RecordedRequest&) {
        return ++puts == 1 ? AzureError(409, "InvalidBlobType") : AzureResponse(201);
    });
    m_azure.https().on("DELETE", "/box/obj", AzureResponse(202));
    auto azure = Make();
    ASSERT_TRUE(Send(*azure, "data")) << azure->GetLastErrorText();
    const auto sent = m_azure.https().requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].method, "DELETE");
    EXPECT_EQ(sent[2].body, "data");
}

TEST_F(AzureUpload, PartsGoAsBlocksPagesAppendsAndRanges)
{
    EXPECT_EQ(DZRFMSAzure::BlockId(12, 3), "MDAwMTIwMDM=");
    EXPECT_EQ(DZRFMSAzure::BlockId(0, 0), "MDAwMDAwMDA=");

    m_azure.https().onDefault([](const RecordedRequest&) { return AzureResponse(201); });
    auto azure = Make();
    azure->SetCurrentFile("big");
    azure->SetSubFileSize(4 * 1024 * 1024);
    std::string text;
    ASSERT_TRUE(azure->UploadSinglePart("abc", "", 12, 0, 3, MD5Of("abc"), text)) << azure->GetLastErrorText();
    EXPECT_EQ(text, "<Latest>MDAwMTIwMDA=</Latest>");
    auto sent = m_azure.https().requests();
    EXPECT_EQ(sent.back().query, "blockid=MDAwMTIwMDA%3D&comp=block");
    EXPECT_EQ(sent.back().header("Content-MD5"), MD5Of("abc"));

    // The block list names the parts in index order.
    azure->RecordPart(1, "<Latest>MDAwMDEwMDA=</Latest>");
    azure->RecordPart(0, "<Latest>MDAwMDAwMDA=</Latest>");
    ASSERT_TRUE(azure->CompleteMulitpart()) << azure->GetLastErrorText();
    EXPECT_EQ(m_azure.https().requests().back().query, "comp=blocklist");
    EXPECT_EQ(m_azure.https().requests().back().body,
              "<BlockList><Latest>MDAwMDAwMDA=</Latest><Latest>MDAwMDEwMDA=</Latest></BlockList>");

    // Page blobs: made at 1 TiB; a part lands at its place, written with the blanks of this header.
    m_azure.https().clearRequests();
    azure->SetPageMode(1);
    ASSERT_TRUE(azure->InitMulitpartUpload());
    EXPECT_EQ(m_azure.https().requests()[0].header("x-ms-blob-content-length"), "1099511627776");
    ASSERT_TRUE(azure->UploadSinglePart("0123456789", "", 2, 0, 10, "", text));
    EXPECT_EQ(m_azure.https().requests().back().header("x-ms-range"), "bytes = 8388608 - 8388617");
    azure->SetFileSizes(10000, 10240);
    ASSERT_TRUE(azure->CompleteMulitpart());
    sent = m_azure.https().requests();
    EXPECT_EQ(sent[sent.size() - 2].header("x-ms-blob-content-length"), "10240");
    EXPECT_EQ(sent.back().query, "comp=metadata");
    EXPECT_EQ(sent.back().header("x-ms-meta-filelength"), "10000");

    // Appends: the position of the part's first byte.
    azure->SetPageMode(2);
    ASSERT_TRUE(azure->UploadSinglePart("abc", "", 3, 0, 3, "", text));
    EXPECT_EQ(m_azure.https().requests().back().header("x-ms-blob-condition-appendpos"), "12582912");
}

TEST_F(AzureUpload, ShareFileGrowsOnceAPartReachesPastIt)
{
    m_azure.https().onDefault([](const RecordedRequest&) { return AzureResponse(201); });
    auto azure = Make(true);
    azure->SetCurrentFile("f");
    azure->SetSubFileSize(8 * 1024 * 1024);
    ASSERT_TRUE(azure->InitMulitpartUpload());
    EXPECT_EQ(m_azure.https().requests()[0].header("x-ms-type"), "File");
    EXPECT_EQ(m_azure.https().requests()[0].header("x-ms-content-length"), "0");
    std::string text;
    ASSERT_TRUE(azure->UploadSinglePart("0123456789abcdef", "", 3, 0, 16, "", text));
    auto sent = m_azure.https().requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].query, "comp=properties");
    EXPECT_EQ(sent[1].header("x-ms-content-length"), "25165840");
    EXPECT_EQ(sent[2].header("x-ms-range"), "bytes=25165824-25165839");
    ASSERT_TRUE(azure->UploadSinglePart("0123456789abcdef", "", 1, 0, 16, "", text));
    EXPECT_EQ(m_azure.https().requests().size(), 4u) << "a part inside the file does not grow it";
}

TEST_F(AzureUpload, ReleasedRanges)
{
    m_azure.https().on("PUT", "/box/obj", AzureResponse(201));
    struct Case {
        bool files;
        int pageMode;
        long long offset;
        long long size;
        const char* range;  // empty: nothing sent
        long long released;
    };
    const Case cases[] = {
        {false, 1, 100, 1000, "bytes=512-1023", 512},
        {false, 1, 0, 511, "", 0},
        {true, 3, 5, 1, "bytes=5-5", 1},  // one byte of a share file is a range too
        {true, 3, 10, 90, "bytes=10-99", 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
        m_azure.https().on("PUT", "/box/obj", AzureResponse(201));
        m_azure.https().clearRequests();
        auto azure = Make(c.files);
        azure->SetPageMode(c.pageMode);
        long long released = -1;
        ASSERT_TRUE(azure->SetSparseForRemoteFile("obj", c.offset, c.size, released)) << azure->GetLastErrorText();
        EXPECT_EQ(released, c.released);
        const auto sent = m_azure.https().requests();
        if (*c.range == '\0') {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].query, c.files ? "comp=range" : "comp=page");
        EXPECT_EQ(sent[0].header(c.files ? "x-ms-write" : "x-ms-page-write"), "clear");
        EXPECT_EQ(sent[0].header("x-ms-range"), c.range);
    }
    auto block = Make();
    long long released = 0;
    EXPECT_FALSE(block->SetSparseForRemoteFile("obj", 0, 512, released));
    EXPECT_EQ(block->GetLastErrorCode(), 789u);
}

}  // namespace
