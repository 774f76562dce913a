// Whole files moved in one call against the in-memory store: the single-object send of a store
// without multipart upload (content and tree hashes), and the failures of both directions. The
// second object of each call is an in-memory backend on the test's store too.

#include "EngineFixture.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DzcHash.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using dzrf_test::EngineTest;
using dzrf_test::InMemoryBackend;
using dzrf_test::InMemoryFactory;
using dzrf_test::InMemoryFault;
using dzrf_test::InMemoryMultipart;
using dzrf_test::InMemoryObject;
using dzrf_test::InMemoryStore;
using dzrf_test::kMiB;
using dzrf_test::kNative;


// A hasher whose update fails the way a platform hasher reports trouble: by throwing.
class ThrowingHash : public DzcMD5 {
public:
    using DzcHash::update;
    void update(const void*, size_t) override { throw std::runtime_error("hasher failed"); }
};

std::string Base64Digest(DzcHash::Algorithm algorithm, const std::string& data)
{
    const DzcBucket digest = DzcHash::digest(algorithm, data.data(), data.size());
    return Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
}

class WholeFile : public EngineTest {
protected:
    void SetUp() override { NewStore(); }

    // An empty store, with the factory making its objects on it.
    void NewStore()
    {
        m_factory.reset();
        m_store = std::make_shared<InMemoryStore>();
        m_factory = std::make_unique<InMemoryFactory>(m_store, [this](InMemoryBackend& made) {
            made.SetUserWriteFolder(m_oWork.path());
            made.SetMultipart(m_eMultipart);
            made.SetContentHash(m_iSecondObjectHash);
        });
    }

    void TearDown() override
    {
        m_factory.reset();
        EngineTest::TearDown();
    }

    // The object that is called: on the shared store, like the objects the factory makes.
    std::unique_ptr<InMemoryBackend> Called(int cloudType = 1) { return Make(cloudType, 2, m_store); }

    std::string LocalFile(const std::string& name, const std::string& data)
    {
        const std::string path = m_oLocal.file(name);
        dzrf_test::WriteWholeFile(path, data);
        return path;
    }

    // Names the store holds that belong to the file "x.bin" in any layout.
    std::vector<std::string> StoredParts() const
    {
        std::vector<std::string> parts;
        for (const std::string& name : m_store->Names())
            if (name.rfind("x.bin", 0) == 0)
                parts.push_back(name);
        return parts;
    }

    std::shared_ptr<InMemoryStore> m_store = std::make_shared<InMemoryStore>();
    InMemoryMultipart m_eMultipart = InMemoryMultipart::Unsupported;
    int m_iSecondObjectHash = 0;  // content hasher of the second object (SetContentHash)
    std::unique_ptr<InMemoryFactory> m_factory;
    dzrf_test::TempDir m_oLocal;
};

TEST_F(WholeFile, WithoutMultipartANativeFileIsSentAsOneObjectWithItsContentHash)
{
    struct Case {
        const char* label;
        int cloudType;
        int mode;  // Glacier stores every file whole, whatever the mode says
        InMemoryMultipart multipart;
        int hashType;  // 0 none, 1 MD5, 2 SHA-256
        bool fromBuffer;
        size_t size;
    };
    const Case cases[] = {
        {"no multipart, no hash, file", 1, kNative, InMemoryMultipart::Unsupported, 0, false, 5000},
        {"no multipart, MD5, file", 1, kNative, InMemoryMultipart::Unsupported, 1, false, 5000},
        {"not implemented, SHA-256, buffer", 1, kNative, InMemoryMultipart::NotImplemented, 2, true, 5000},
        {"no multipart, MD5, empty file", 1, kNative, InMemoryMultipart::Unsupported, 1, false, 0},
        {"Glacier, tree hash, file", 53, 0, InMemoryMultipart::Unsupported, 2, false, kMiB + 100},
        {"Glacier, tree hash, buffer", 53, 0, InMemoryMultipart::Unsupported, 2, true, kMiB + 100},
        {"Glacier, tree hash, whole chunks", 53, 0, InMemoryMultipart::Unsupported, 2, true, 2 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NewStore();
        m_eMultipart = c.multipart;
        const std::string data = Pattern(c.size, static_cast<unsigned>(c.size));
        auto called = Called(c.cloudType);
        called->SetContentHash(c.hashType);

        const bool ok = c.fromBuffer
                            ? called->UploadFile(data.data(), static_cast<long long>(data.size()), "bucket/x.bin",
                                                 c.mode, 0)
                            : called->UploadFile(LocalFile("source.bin", data), "bucket/x.bin", c.mode, 0);
        ASSERT_TRUE(ok) << called->GetLastErrorString();

        // Glacier names its archives itself; the name sent is the whole path there.
        const std::string sentName = c.cloudType == 53 ? "bucket/x.bin" : "x.bin";
        ASSERT_EQ(m_store->Size(), 1u) << "one object, no size record";
        InMemoryObject object;
        ASSERT_TRUE(m_store->Get(m_store->Names().front(), object));
        EXPECT_TRUE(object.data == data);
        EXPECT_EQ(m_store->CountCalls("SendRemoteFile " + sentName + " " + std::to_string(c.size)), 1u);
        EXPECT_EQ(m_store->CountCalls("SendRemoteFile"), 1u);
        EXPECT_EQ(m_store->CountCalls("UploadSinglePart"), 0u);
        EXPECT_EQ(called->m_sFileName, sentName) << "the called object holds the object name";
        EXPECT_TRUE(called->m_bNative);
        EXPECT_EQ(m_factory->Made(), 1) << "the second object comes from the factory";

        const std::string expectedHash =
            c.hashType == 0 ? std::string()
                            : Base64Digest(c.hashType == 1 ? DzcHash::MD5 : DzcHash::SHA256, data);
        EXPECT_EQ(object.contentHash, expectedHash);

        if (c.cloudType == 53) {
            // One leaf per MiB, each the SHA-256 of its chunk.
            const size_t chunks = (c.size + kMiB - 1) / kMiB;
            ASSERT_EQ(called->m_TreeHashMap.size(), chunks);
            for (size_t i = 0; i < chunks; ++i) {
                const std::string chunk = data.substr(i * kMiB, kMiB);
                const DzcBucket expected = DzcHash::digest(DzcHash::SHA256, chunk.data(), chunk.size());
                EXPECT_EQ(called->m_TreeHashMap[static_cast<unsigned long>(i)].toString(), expected.toString())
                    << "leaf " << i;
            }
        } else {
            EXPECT_TRUE(called->m_TreeHashMap.empty());
        }
    }
}

// A buffer stays where it is until the upload returns: its whole pieces are sent from it as
// they are, without a staging copy; the short last piece is staged. What is stored, and how, is
// what a write of the same bytes stores.
TEST_F(WholeFile, WholePiecesOfABufferAreSentFromItWithoutStaging)
{
    struct Case {
        const char* label;
        int mode;
        InMemoryMultipart multipart;
        std::vector<std::string> stored;  // names of the file in the store
        std::string piece0, piece1, piece2;  // the names the pieces are sent under
    };
    const Case cases[] = {
        {"sub-objects", 0, InMemoryMultipart::Unsupported,
         {"x.bin.FOLDER/0", "x.bin.FOLDER/1", "x.bin.FOLDER/2", "x.bin.SIZE"},
         "x.bin.FOLDER/0", "x.bin.FOLDER/1", "x.bin.FOLDER/2"},
        {"native, multipart", kNative, InMemoryMultipart::Supported, {"x.bin"}, "0", "1", "2"},
    };
    const std::string data = Pattern(2 * 4096 + 1000, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NewStore();
        m_eMultipart = c.multipart;
        m_iSecondObjectHash = 1;
        auto called = Called();
        const unsigned long buffersBefore = SafeGuardedBuffer::GetTotalAllocatedSize();
        ASSERT_TRUE(called->UploadFile(data.data(), static_cast<long long>(data.size()), "bucket/x.bin", c.mode, 4))
            << called->GetLastErrorString();
        EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), buffersBefore) << "every buffer is given back";

        const std::map<std::string, const void*> sentFrom = m_store->SentFrom();
        ASSERT_EQ(sentFrom.count(c.piece0) + sentFrom.count(c.piece1) + sentFrom.count(c.piece2), 3u);
        EXPECT_EQ(sentFrom.at(c.piece0), data.data());
        EXPECT_EQ(sentFrom.at(c.piece1), data.data() + 4096);
        const char* const last = static_cast<const char*>(sentFrom.at(c.piece2));
        EXPECT_TRUE(last < data.data() || last >= data.data() + data.size()) << "the short piece is staged";

        EXPECT_EQ(StoredParts(), c.stored);
        InMemoryBackend reader(1, "bucket", 2, m_store);
        ASSERT_TRUE(reader.OpenFile("bucket/x.bin", dzrf_test::kRead | c.mode, 0)) << reader.GetLastErrorString();
        std::vector<char> back(data.size() + 1);
        long long got = 0;
        ASSERT_TRUE(reader.ReadFile(back.data(), static_cast<long long>(back.size()), got));
        EXPECT_TRUE(std::string(back.data(), static_cast<size_t>(got)) == data);
        EXPECT_TRUE(reader.CloseFile());
        if (c.mode == 0) {
            // Each piece carries the digest of its own bytes, wherever they were sent from.
            InMemoryObject object;
            ASSERT_TRUE(m_store->Get("x.bin.FOLDER/1", object));
            EXPECT_EQ(object.contentHash, Base64Digest(DzcHash::MD5, data.substr(4096, 4096)));
        }
    }
}

TEST_F(WholeFile, AHashThatFailsStopsTheSingleObjectSend)
{
    struct Case {
        const char* label;
        bool throwing;     // the hasher throws
        bool fromBuffer;
        long long extra;   // bytes the call claims beyond the file's end
        uint64_t code;
    };
    const Case cases[] = {
        {"hasher throws on a buffer", true, true, 0, 44008},
        {"hasher throws on a file", true, false, 0, 44008},
        {"file shorter than its size", false, false, 100, 44112},
    };
    const std::string data = Pattern(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NewStore();
        auto called = Called();
        called->SetContentHash(1);
        if (c.throwing) {
            delete called->m_pHash;
            called->m_pHash = new ThrowingHash;
        }
        const std::string path = LocalFile("source.bin", data);
        const bool ok = c.fromBuffer
                            ? called->UploadFile(data.data(), static_cast<long long>(data.size()), "bucket/x.bin",
                                                 kNative, 0)
                            : called->UploadFile(nullptr, path, data.size() + c.extra, "bucket/x.bin", kNative, 0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(called->GetLastErrorCode(), c.code) << called->GetLastErrorString();
        if (c.throwing) {
            EXPECT_EQ(called->GetLastErrorString(), "Failed to create hash for x.bin");
            EXPECT_TRUE(WasLoggedContaining("UploadFile() - Error: "));
        }
        EXPECT_EQ(m_store->CountCalls("SendRemoteFile"), 0u) << "nothing is sent without its hash";
        EXPECT_FALSE(m_store->Has("x.bin"));
    }
}

TEST_F(WholeFile, ASingleObjectSendThatFailsFailsTheUploadWithItsError)
{
    m_store->InjectFault(InMemoryFault::SendFails, "x.bin", -1, 44321);
    auto called = Called();
    EXPECT_FALSE(called->UploadCloudFile(LocalFile("source.bin", Pattern(100)), "bucket/x.bin"));
    EXPECT_EQ(called->GetLastErrorCode(), 44321u);
    EXPECT_FALSE(m_store->Has("x.bin"));
}

// A source that ends before the size the call was given, as when the file shrinks while it is
// read: the call fails with 979, and the part that was read is not left behind as the file.
TEST_F(WholeFile, ASourceThatShrinksFailsWith979AndCommitsNothing)
{
    struct Case {
        const char* label;
        int mode;
        InMemoryMultipart multipart;
    };
    const Case cases[] = {
        {"sub-objects", 0, InMemoryMultipart::Unsupported},
        {"native, multipart", kNative, InMemoryMultipart::Supported},
    };
    const std::string data = Pattern(2 * 4096 + 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NewStore();
        m_store->Put("x.bin", "the previous version");
        m_eMultipart = c.multipart;
        auto called = Called();
        const std::string path = LocalFile("source.bin", data);

        EXPECT_FALSE(called->UploadFile(nullptr, path, 4 * 4096, "bucket/x.bin", c.mode, 4));
        EXPECT_EQ(called->GetLastErrorCode(), 979u);
        EXPECT_EQ(called->GetLastErrorString(), "Failed to read file " + path);

        EXPECT_EQ(m_store->CountCalls("SendRemoteFile x.bin.SIZE"), 0u) << "no size record for a part of the file";
        EXPECT_EQ(m_store->CountCalls("CompleteMulitpart"), 0u) << "no object made of a part of the file";
        for (const std::string& name : StoredParts())
            EXPECT_TRUE(name == "x.bin") << name << " is left behind";
        if (c.mode == kNative) {
            EXPECT_EQ(m_store->Aborts(), 1) << "the second object's close aborts its upload";
            EXPECT_EQ(m_store->Data("x.bin"), "the previous version");
        }
    }
}

TEST_F(WholeFile, AFailingCloseOfTheSecondObjectFailsTheUploadWithItsError)
{
    struct Case {
        const char* label;
        int mode;
        InMemoryMultipart multipart;
        InMemoryFault fault;
        const char* name;
    };
    const Case cases[] = {
        {"size record of a file of sub-objects", 0, InMemoryMultipart::Unsupported, InMemoryFault::SendFails,
         "x.bin.SIZE"},
        {"completion of a native multipart upload", kNative, InMemoryMultipart::Supported,
         InMemoryFault::CompleteFails, "x.bin"},
    };
    const std::string data = Pattern(2 * 4096 + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NewStore();
        m_store->InjectFault(c.fault, c.name, -1, 44321);
        m_eMultipart = c.multipart;
        auto called = Called();
        EXPECT_FALSE(called->UploadFile(LocalFile("source.bin", data), "bucket/x.bin", c.mode, 4));
        EXPECT_EQ(called->GetLastErrorCode(), 44321u) << called->GetLastErrorString();
    }
}

TEST_F(WholeFile, ALocalWriteThatFallsShortFailsTheDownloadWith977)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // A small object fails when the stream is closed, a large one at its write.
    for (size_t size : {size_t{100}, size_t{256 * 1024}}) {
        SCOPED_TRACE(size);
        m_store->Put("x.bin", Pattern(size));
        auto called = Called();
        EXPECT_FALSE(called->DownloadCloudFile("bucket/x.bin", "/dev/full"));
        EXPECT_EQ(called->GetLastErrorCode(), 977u);
        EXPECT_EQ(called->GetLastErrorString(), "DownloadCloudFile() - failed to write file /dev/full");
    }
}

TEST_F(WholeFile, AFailingReadFailsTheDownloadWithTheReadsError)
{
    m_store->Put("x.bin", Pattern(10000));
    m_store->InjectFault(InMemoryFault::ReadFails, "x.bin", -1, 44321);
    auto called = Called();
    const std::string target = m_oLocal.file("down/x.bin");
    EXPECT_FALSE(called->DownloadCloudFile("bucket/x.bin", target));
    EXPECT_EQ(called->GetLastErrorCode(), 44321u) << called->GetLastErrorString();
    EXPECT_EQ(m_factory->Made(), 1);

    // The same object comes down whole once the store answers again.
    m_store->ClearFaults();
    ASSERT_TRUE(called->DownloadCloudFile("bucket/x.bin", target)) << called->GetLastErrorString();
    EXPECT_TRUE(dzrf_test::ReadWholeFile(target) == Pattern(10000));
}

}  // namespace
