// Content digests of local file ranges and the Glacier tree-hash leaves, alone and as the write
// road builds them.

#include "EngineFixture.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DzcHash.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using dzrf_test::EngineTest;
using dzrf_test::InMemoryMultipart;
using dzrf_test::kMiB;
using dzrf_test::kWrite;


// Checks the digest code at three levels against one-shot digests of the same bytes: buffers fed
// straight to the tree calls, ranges read from a local file, and a whole multipart write. In the
// tree calls the caller supplies both the hasher and the leaf map, and the hasher carries an
// unfinished chunk from one call to the next, so PrepareHashTree runs first and FinishHashTree
// then closes the remainder. Leaves are keyed by the chunk's index in the whole file, not in the
// buffer passed.
std::string Sha256(const std::string& bytes)
{
    return DzcHash::digest(DzcHash::SHA256, bytes.data(), bytes.size()).toString();
}

class EngineHash : public EngineTest {};

TEST_F(EngineHash, LeavesAreStoredForEveryChunkTheDataCompletes)
{
    auto file = Make();
    DzcSHA256 hasher;
    std::map<unsigned long, DzcBucket> leaves;
    // 2.5 MiB completes chunks 0 and 1 and leaves 512 KiB pending, which becomes leaf 2 only on
    // finishing.
    const std::string data = Pattern(2 * kMiB + kMiB / 2);
    ASSERT_TRUE(file->PrepareHashTree(&hasher, 0, data.data(), data.size(), kMiB, leaves));
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0].toString(), Sha256(data.substr(0, kMiB)));
    EXPECT_EQ(leaves[1].toString(), Sha256(data.substr(kMiB, kMiB)));
    // The bytes after the last boundary wait in the hasher for the chunk's end.
    ASSERT_TRUE(file->FinishHashTree(&hasher, static_cast<int64_t>(data.size()), kMiB, leaves));
    EXPECT_EQ(leaves[2].toString(), Sha256(data.substr(2 * kMiB)));
    // A chunk keeps its first leaf; the call only restarts the hasher.
    hasher.update("other", 5);
    ASSERT_TRUE(file->FinishHashTree(&hasher, static_cast<int64_t>(data.size()), kMiB, leaves));
    EXPECT_EQ(leaves[2].toString(), Sha256(data.substr(2 * kMiB)));
    // Equality with the digest of no bytes shows that neither "other" nor the earlier tail is left
    // in the hasher.
    EXPECT_EQ(hasher.finish().toString(), Sha256(""));

    // The piece with index 2 of 4 MiB pieces gives the leaves 8 to 11.
    leaves.clear();
    const std::string piece = Pattern(4 * kMiB, 2);
    // Offset 8 MiB over 1 MiB chunks starts at index 8, and the piece ends on a boundary, so all
    // four leaves exist without a finishing call.
    ASSERT_TRUE(file->PrepareHashTree(&hasher, 8 * kMiB, piece.data(), piece.size(), kMiB, leaves));
    ASSERT_EQ(leaves.size(), 4u);
    EXPECT_EQ(leaves.begin()->first, 8u);
    EXPECT_EQ(leaves.rbegin()->first, 11u);

    EXPECT_FALSE(file->PrepareHashTree(nullptr, 0, data.data(), 1, kMiB, leaves));
    EXPECT_EQ(file->GetLastErrorString(), "PrepareHashTree - no hash object created. ");
}

TEST_F(EngineHash, FileRangesAreDigestedOrRefused)
{
    auto file = Make();
    const std::string data = Pattern(600 * 1024);
    const std::string path = m_oWork.file("range.bin");
    dzrf_test::WriteWholeFile(path, data);
    DzcMD5 md5;
    std::string digest;
    // The range covers bytes 1000 to 512999 of 614400, and the result is the Base64 text of the
    // raw MD5 bytes.
    ASSERT_TRUE(file->GetHashStringForFile(&md5, path, 1000, 500 * 1024, digest));
    const DzcBucket expected = DzcHash::digest(DzcHash::MD5, data.data() + 1000, 500 * 1024);
    EXPECT_EQ(digest, Base64Encode(expected.getData(), static_cast<int>(expected.getSize())));

    struct Case {
        uint64_t offset;
        uint64_t length;
        const char* path;
        uint64_t code;
        std::string text;
    };
    // An empty range is refused like a failed read. The second case starts at 614390 and asks for
    // 20 bytes where 10 remain: a short read fails instead of digesting what is there.
    const Case cases[] = {
        {0, 0, "range.bin", 44112, "GetHashStringForFile - failed to read the temp file "},
        {data.size() - 10, 20, "range.bin", 44112, "GetHashStringForFile - failed to read the temp file "},
        {0, 10, "missing.bin", 44112, "GetHashStringForFile - failed to acesse the temp file "},
    };
    for (const Case& c : cases) {
        // The marker shows that a failed call leaves the caller's digest string untouched.
        digest = "kept";
        EXPECT_FALSE(file->GetHashStringForFile(&md5, m_oWork.file(c.path), c.offset, c.length, digest));
        EXPECT_EQ(file->GetLastErrorCode(), c.code);
        EXPECT_EQ(file->GetLastErrorString(), c.text + m_oWork.file(c.path));
        EXPECT_EQ(digest, "kept");
    }

    // The leaves of a file range equal those of the same bytes fed directly.
    DzcSHA256 fromFile;
    DzcSHA256 direct;
    std::map<unsigned long, DzcBucket> fileLeaves;
    std::map<unsigned long, DzcBucket> directLeaves;
    const std::string big = Pattern(2 * kMiB + 300);
    dzrf_test::WriteWholeFile(path, big);
    // One call also finishes the 300-byte tail, so three leaves come back without FinishHashTree.
    ASSERT_TRUE(file->GetHashTreeForFile(&fromFile, path, 0, big.size(), fileLeaves));
    file->PrepareHashTree(&direct, 0, big.data(), big.size(), kMiB, directLeaves);
    file->FinishHashTree(&direct, static_cast<int64_t>(big.size()), kMiB, directLeaves);
    // The count is settled first because operator[] below would insert an empty entry for an
    // absent leaf.
    ASSERT_EQ(fileLeaves.size(), 3u);
    for (const auto& leaf : directLeaves)
        EXPECT_EQ(fileLeaves[leaf.first].toString(), leaf.second.toString());
}

TEST_F(EngineHash, AGlacierWriteLeavesOneLeafPerStartedMebibyte)
{
    auto file = Make(53);
    file->SetMultipart(InMemoryMultipart::Supported);
    file->SetContentHash(2);
    ASSERT_TRUE(file->OpenFile("bucket/vault.bin", kWrite, 4096));
    // The 4096 passed to OpenFile counts KiB, so the 2.5 MiB written below fit in one piece.
    EXPECT_EQ(file->m_llSubFileSize, static_cast<int64_t>(4 * kMiB));
    const std::string data = Pattern(2 * kMiB + kMiB / 2);
    // Calls of 300000 bytes don't line up with the chunks: the fourth one spans the first 1 MiB
    // boundary, so its bytes must be split between leaves 0 and 1.
    ASSERT_TRUE(WriteAll(*file, data, 300000));
    // The hand-off of the last piece finishes its last, shorter chunk.
    ASSERT_TRUE(file->CloseAndSendTempFile());
    // The leaves are examined before CloseFile, which leaves the map empty.
    ASSERT_EQ(file->m_TreeHashMap.size(), 3u);
    EXPECT_EQ(file->m_TreeHashMap[0].toString(), Sha256(data.substr(0, kMiB)));
    EXPECT_EQ(file->m_TreeHashMap[1].toString(), Sha256(data.substr(kMiB, kMiB)));
    EXPECT_EQ(file->m_TreeHashMap[2].toString(), Sha256(data.substr(2 * kMiB)));
    ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
    // A vault names its archive itself; the store keeps the one object.
    ASSERT_EQ(file->store().Size(), 1u);
    EXPECT_TRUE(file->store().Data(file->store().Names()[0]) == data);
    EXPECT_TRUE(file->m_TreeHashMap.empty());
}

}  // namespace
