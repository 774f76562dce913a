// The S3 backend against real S3 peers on loopback: s3rver (checks signature V2) and Swift's
// s3api (checks V2 and V4), in both listing dialects. Buckets, objects, paged listings over
// 2,500 objects, the file road through the factory, native files as multipart uploads and
// ranged server-side copies, multi-object deletes and folder removal, retention on buckets
// without object lock, and what an independent client (rclone) reads of what the library
// wrote, and the other way round.

#include "DZRemoteFile/DZRFAMZS3.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DzcHash.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "support/Peers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace dzrf_test;

namespace {

struct PeerCase {
    const char* name;
    const char* peer;
    int type;  // 2: the marker form off AWS; 25: ListObjectsV2 (and signature V4 where allowed)
    int signatureV4;  // "nCloudAWSV4": 0 never V4, 1 where the server takes it
    const char* accessKey;
    const char* secret;
};

void PrintTo(const PeerCase& peerCase, std::ostream* os)
{
    *os << peerCase.name;
}

std::string PrintCase(const ::testing::TestParamInfo<PeerCase>& info)
{
    return info.param.name;
}

class PeerS3 : public DZRFAMZS3 {
public:
    PeerS3(int type, const std::string& account, const std::string& secret, const std::string& bucket)
        : DZRFAMZS3(type, account, secret, bucket, 11, 4)
    {
    }
    ~PeerS3() override { CloseFile(); }
    using DZRFAMZS3::m_MetaDataMap;
    using DZRFAMZS3::m_giSignatureV4;
    using DZRFAMZS3::m_bListRootFolders;
    using DZRFAMZS3::m_bSupportBatchDelete;
};

// Runs a command and gives its standard output; exit status in status.
std::string RunCommand(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    status = pclose(pipe);
    return output;
}

bool HaveRclone()
{
    int status = 0;
    RunCommand("command -v rclone >/dev/null 2>&1", status);
    return status == 0;
}

class S3Peer : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override
    {
        m_iPort = PeerPort(GetParam().peer);
        if (m_iPort == 0)
            GTEST_SKIP() << "peers run only under ctest";
        m_sAccount = "http://127.0.0.1:" + std::to_string(m_iPort) + "//" + GetParam().accessKey;
    }
    // Bucket names differ per case: the cases of one peer share its store.
    std::string BucketName(const std::string& base) const
    {
        std::string name = base + "-" + GetParam().name;
        std::replace(name.begin(), name.end(), '_', '-');
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        return name;
    }
    std::unique_ptr<PeerS3> Object(const std::string& bucket)
    {
        auto object = std::make_unique<PeerS3>(GetParam().type, m_sAccount, GetParam().secret, bucket);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        return object;
    }
    std::unique_ptr<PeerS3> Bucket(const std::string& base)
    {
        const std::string name = BucketName(base);
        auto object = Object("");
        int status = 0;
        EXPECT_TRUE(object->GetRootFolderStatus(name, status)) << object->GetLastErrorText();
        if (status == 2) {
            EXPECT_TRUE(object->CreateRootFolder(name)) << object->GetLastErrorText();
        }
        return Object(name);
    }
    // The factory's object for a bucket, as a host gets it.
    std::unique_ptr<DZBaseRemoteFile> Store(const std::string& bucket, int64_t jobId = 12) const
    {
        return std::unique_ptr<DZBaseRemoteFile>(DZBaseRemoteFile::GetRemoteFileInstance(
            GetParam().type, m_sAccount, GetParam().secret, bucket, jobId, 4));
    }
    // Under signature V4 the payload hash is signed: the caller hands it over, as the file engine does.
    static bool Put(DZRFAMZS3& object, const std::string& name, const std::string& data)
    {
        std::string objectName = name;
        std::string etag;
        std::string hash;
        if (object.GetHashType() == 2) {
            const DzcBucket digest = DzcHash::digest(DzcHash::SHA256, data.data(), data.size());
            hash = Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
        }
        return object.SendRemoteFile(data.data(), "", 0, data.size(), objectName, hash, 0, etag);
    }
    // rclone against the peer, with its own configuration in the environment.
    std::string Rclone(const std::string& arguments, int& status) const
    {
        const std::string command = std::string("env -u AWS_CA_BUNDLE RCLONE_CONFIG_PEER_TYPE=s3 ") +
                                    "RCLONE_CONFIG_PEER_PROVIDER=Other RCLONE_CONFIG_PEER_ACCESS_KEY_ID='" +
                                    GetParam().accessKey + "' RCLONE_CONFIG_PEER_SECRET_ACCESS_KEY='" +
                                    GetParam().secret + "' RCLONE_CONFIG_PEER_ENDPOINT=http://127.0.0.1:" +
                                    std::to_string(m_iPort) +
                                    " RCLONE_CONFIG_PEER_FORCE_PATH_STYLE=true RCLONE_CONFIG_PEER_REGION=us-east-1 "
                                    "rclone --config /dev/null --low-level-retries 1 --retries 1 " +
                                    arguments;
        return RunCommand(command, status);
    }

    ScopedConfigStore m_oConfig{""};
    ScopedSetting<int32_t> m_oSignatureV4{PeerS3::m_giSignatureV4, GetParam().signatureV4};
    int m_iPort = 0;
    std::string m_sAccount;
};

TEST_P(S3Peer, Buckets)
{
    const std::string name = BucketName("ops-buckets");
    auto object = Object("");
    object->DeleteRootFolder(name);  // what an interrupted run left
    EXPECT_EQ(object->GetHashType(), GetParam().signatureV4 != 0 ? 2 : 1);
    int status = -1;
    ASSERT_TRUE(object->GetRootFolderStatus(name, status));
    EXPECT_EQ(status, 2);
    ASSERT_TRUE(object->CreateRootFolder(name)) << object->GetLastErrorText();
    EXPECT_EQ(object->GetRootFolder(), name);
    EXPECT_TRUE(object->GetRootFolderStatus(name, status));
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(object->CreateRootFolder(name));
    EXPECT_EQ(object->GetLastErrorCode(), 975u);

    ASSERT_TRUE(Put(*object, "left", "x")) << object->GetLastErrorText();
    EXPECT_FALSE(object->DeleteRootFolder(name)) << "a bucket that holds objects stays";
    EXPECT_TRUE(object->DeleteRemoteFile("left"));
    EXPECT_TRUE(object->DeleteRootFolder(name)) << object->GetLastErrorText();
    EXPECT_TRUE(object->GetRootFolderStatus(name, status));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(object->DeleteRootFolder(name)) << "a missing bucket counts as deleted";

    // A bucket from a record, then listed among the account's buckets.
    DZRFInfo info;
    ASSERT_TRUE(object->CreateRootFolder(name, info)) << object->GetLastErrorText();
    std::vector<DZRFInfo> buckets;
    std::vector<std::string> names;
    object->m_bListRootFolders = true;
    const bool listed = object->GetRemoteFileList("", buckets, names, false, false);
    object->m_bListRootFolders = false;
    ASSERT_TRUE(listed) << object->GetLastErrorText();
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    EXPECT_TRUE(object->DeleteRootFolder(name)) << object->GetLastErrorText();
}

TEST_P(S3Peer, Objects)
{
    auto object = Bucket("ops-objects");
    const std::string data = Pattern(70000, 1);
    object->m_MetaDataMap = {{"owner", "bob"}};
    ASSERT_TRUE(Put(*object, "dir/one two", data)) << object->GetLastErrorText();
    object->m_MetaDataMap.clear();

    std::string got(1000, '\0');
    long long bytesRead = 0;
    ASSERT_TRUE(object->ReadRemoteFile("dir/one two", "", 5000, got.data(), 1000, bytesRead))
        << object->GetLastErrorText();
    EXPECT_EQ(bytesRead, 1000);
    EXPECT_EQ(got, data.substr(5000, 1000));

    DZRFInfo info;
    ASSERT_TRUE(object->GetRemoteFileInfo("dir/one two", info)) << object->GetLastErrorText();
    EXPECT_EQ(info.m_llSize, 70000);
    EXPECT_EQ(info.m_MetaDataMap["owner"], "bob");

    ASSERT_TRUE(object->CopyRemoteFile(object->GetRootFolder() + "/dir/one two", "dir/copy", ""))
        << object->GetLastErrorText();
    std::string copied(data.size(), '\0');
    ASSERT_TRUE(object->ReadRemoteFile("dir/copy", "", 0, copied.data(), copied.size(), bytesRead));
    EXPECT_EQ(copied, data);

    EXPECT_TRUE(object->DeleteRemoteFile("dir/copy"));
    EXPECT_TRUE(object->DeleteRemoteFile("dir/copy")) << "already gone counts as deleted";
    EXPECT_FALSE(object->ReadRemoteFile("dir/copy", "", 0, copied.data(), 10, bytesRead));
    EXPECT_TRUE(object->IsItemNotFound(object->GetLastErrorCode())) << object->GetLastErrorCode();
    EXPECT_EQ(bytesRead, 0);
}

// 2,500 objects in one folder and one in each of three sub-folders, made once per peer run
// (ctest runs each case in a process of its own: the count tells whether they are there).
constexpr int kMany = 2500;

TEST_P(S3Peer, ListingsWithPaging)
{
    const std::string bucket = std::string("ops-many-") + GetParam().peer;
    {
        auto maker = Object("");
        int status = 0;
        ASSERT_TRUE(maker->GetRootFolderStatus(bucket, status));
        // The cases of one peer run in processes of their own and may create it at once: the
        // loser hears "exists" (975) or, from the service, BucketAlreadyOwnedByYou (44045) or,
        // from s3rver, BucketAlreadyExists (44044).
        if (status == 2 && !maker->CreateRootFolder(bucket)) {
            const uint64_t code = maker->GetLastErrorCode();
            ASSERT_TRUE(code == 975 || code == 44045 || code == 44044) << code << " " << maker->GetLastErrorText();
        }
        unsigned long long present = 0;
        unsigned long long bytes = 0;
        if (!maker->GetRemoteFolderInfo("many", present, bytes, nullptr) || present != kMany + 3) {
            std::atomic<int> next{0};
            std::atomic<int> failed{0};
            std::vector<std::thread> workers;
            for (int t = 0; t < 16; ++t) {
                workers.emplace_back([&]() {
                    PeerS3 worker(GetParam().type, m_sAccount, GetParam().secret, bucket);
                    if (!worker.Init()) {
                        ++failed;
                        return;
                    }
                    for (int i = next++; i < kMany + 3; i = next++) {
                        char name[64];
                        if (i < kMany)
                            std::snprintf(name, sizeof(name), "many/obj%05d", i);
                        else
                            std::snprintf(name, sizeof(name), "many/sub%d/inner", i - kMany);
                        if (!Put(worker, name, std::string(i % 7 + 1, 'z')))
                            ++failed;
                    }
                });
            }
            for (std::thread& worker : workers)
                worker.join();
            ASSERT_EQ(failed.load(), 0);
        }
    }
    auto object = Object(bucket);
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFileList("many", objects, names, false, false)) << object->GetLastErrorText();
    ASSERT_EQ(objects.size(), static_cast<size_t>(kMany));
    EXPECT_EQ(objects.front().m_sName, bucket + "/many/obj00000");
    EXPECT_EQ(objects.back().m_sName, bucket + "/many/obj02499");
    EXPECT_EQ(names, (std::vector<std::string>{bucket + "/many/sub0", bucket + "/many/sub1", bucket + "/many/sub2"}));

    // Paged: three calls of at most 1,000 entries, continuing from the marker.
    std::vector<DZRFInfo> paged;
    std::vector<std::string> pagedNames;
    std::string marker;
    int calls = 0;
    for (bool truncated = true; truncated && calls < 10; ++calls) {
        truncated = false;
        const size_t before = paged.size() + pagedNames.size();
        ASSERT_TRUE(object->GetCloudRemoteFileList("many", false, paged, pagedNames, false, 1000, truncated, marker))
            << object->GetLastErrorText();
        EXPECT_LE(paged.size() + pagedNames.size() - before, 1000u);
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(paged.size(), static_cast<size_t>(kMany));
    EXPECT_EQ(pagedNames.size(), 3u);

    // Flat: every object at any depth, no folder names.
    objects.clear();
    names.clear();
    bool truncated = false;
    marker.clear();
    ASSERT_TRUE(object->GetCloudRemoteFileList("many", true, objects, names, false, 0, truncated, marker));
    EXPECT_EQ(objects.size(), static_cast<size_t>(kMany + 3));
    EXPECT_TRUE(names.empty());

    // Recursive complete listing reaches the sub-folders' objects.
    objects.clear();
    names.clear();
    ASSERT_TRUE(object->GetRemoteFileList("many", objects, names, true, false));
    EXPECT_EQ(objects.size(), static_cast<size_t>(kMany + 3));
    EXPECT_EQ(objects.back().m_sName, bucket + "/many/sub2/inner");

    unsigned long long count = 0;
    unsigned long long size = 0;
    ASSERT_TRUE(object->GetRemoteFolderInfo("many", count, size, nullptr)) << object->GetLastErrorText();
    EXPECT_EQ(count, static_cast<unsigned long long>(kMany + 3));
    unsigned long long expected = 0;
    for (int i = 0; i < kMany + 3; ++i)
        expected += static_cast<unsigned long long>(i % 7 + 1);
    EXPECT_EQ(size, expected);
}

// The file road through the factory's object: sub-objects and the size record, read back by
// rclone and by the file engine.
TEST_P(S3Peer, FileRoadReadBack)
{
    auto bucketObject = Bucket("ops-files");
    const std::string bucket = bucketObject->GetRootFolder();
    auto file = Store(bucket);
    ASSERT_NE(file, nullptr);
    const std::string data = Pattern(300 * 1024 + 17, 2);
    const std::string path = bucket + "/road/data.bin";
    ASSERT_TRUE(file->OpenFile(path, 2, 64)) << file->GetLastErrorText();
    ASSERT_TRUE(file->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())))
        << file->GetLastErrorText();
    ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorText();

    ASSERT_TRUE(HaveRclone()) << "rclone is not installed (scripts/install-deps.sh)";
    {
        int status = 0;
        const std::string listing = Rclone("lsjson -M -R peer:" + bucket + "/road", status);
        ASSERT_EQ(status, 0) << listing;
        const nlohmann::json entries = nlohmann::json::parse(listing);
        std::map<std::string, nlohmann::json> byPath;
        for (const auto& entry : entries)
            byPath[entry["Path"].get<std::string>()] = entry;
        ASSERT_EQ(byPath.count("data.bin.SIZE"), 1u) << listing;
        const nlohmann::json& record = byPath["data.bin.SIZE"];
        EXPECT_EQ(record["Size"].get<long long>(), 64);
        const std::string header = "65536 5 " + std::to_string(data.size()) + " 0";
        EXPECT_EQ(record["Metadata"]["dzsizeinfo"].get<std::string>(), header);
        for (int i = 0; i < 5; ++i) {
            const std::string piece = "data.bin.FOLDER/" + std::to_string(i);
            ASSERT_EQ(byPath.count(piece), 1u) << piece;
            EXPECT_EQ(byPath[piece]["Size"].get<long long>(),
                      i < 4 ? 65536 : static_cast<long long>(data.size()) - 4 * 65536);
            EXPECT_EQ(byPath[piece]["Metadata"]["dzsubfileinfo"].get<std::string>(), "65536") << piece;
        }
        EXPECT_EQ(Rclone("cat peer:" + bucket + "/road/data.bin.FOLDER/2", status), data.substr(2 * 65536, 65536));
        const std::string sizeRecord = Rclone("cat peer:" + bucket + "/road/data.bin.SIZE", status);
        ASSERT_EQ(sizeRecord.size(), 64u);
        EXPECT_EQ(std::string(sizeRecord.c_str()), header);
    }

    ASSERT_TRUE(file->OpenFile(path, 1, 0)) << file->GetLastErrorText();
    std::string back(data.size(), '\0');
    long long bytesRead = 0;
    ASSERT_TRUE(file->ReadFile(back.data(), static_cast<long long>(back.size()), bytesRead))
        << file->GetLastErrorText();
    EXPECT_EQ(bytesRead, static_cast<long long>(data.size()));
    EXPECT_EQ(back, data);
    file->CloseFile();

    // Lifecycle of the logical file: copy, list, truncate, remove.
    const std::string copyPath = bucket + "/road/copy.bin";
    ASSERT_TRUE(file->RemoteCopyFile(path, copyPath, false)) << file->GetLastErrorText();
    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(file->GetLogicalFileList(bucket + "/road", files, folders, false, 0)) << file->GetLastErrorText();
    std::set<std::string> logical;
    for (const DZRFInfo& info : files)
        logical.insert(info.m_sName);
    EXPECT_EQ(logical, (std::set<std::string>{bucket + "/road/copy.bin", bucket + "/road/data.bin"}));

    ASSERT_TRUE(file->TruncateFile(copyPath, 100000)) << file->GetLastErrorText();
    ASSERT_TRUE(file->OpenFile(copyPath, 1, 0)) << file->GetLastErrorText();
    std::string truncated(100000, '\0');
    ASSERT_TRUE(file->ReadFile(truncated.data(), 100000, bytesRead)) << file->GetLastErrorText();
    EXPECT_EQ(bytesRead, 100000);
    EXPECT_EQ(truncated, data.substr(0, 100000));
    file->CloseFile();

    EXPECT_TRUE(file->RemoveFile(copyPath)) << file->GetLastErrorText();
    EXPECT_TRUE(file->RemoveFile(path)) << file->GetLastErrorText();
    files.clear();
    folders.clear();
    ASSERT_TRUE(bucketObject->GetRemoteFileList("road", files, folders, true, false));
    EXPECT_TRUE(files.empty()) << files.size() << " objects left, first " << files.front().m_sName;
}

// An object another client wrote is read, listed and described by the library.
TEST_P(S3Peer, NativeObjectFromClient)
{
    ASSERT_TRUE(HaveRclone()) << "rclone is not installed (scripts/install-deps.sh)";
    auto object = Bucket("ops-native");
    const std::string bucket = object->GetRootFolder();
    const std::string native = Pattern(5000, 3);
    const std::string localPath = ::testing::TempDir() + "/s3ops-native-" + GetParam().name;
    FILE* local = fopen(localPath.c_str(), "wb");
    ASSERT_NE(local, nullptr);
    fwrite(native.data(), 1, native.size(), local);
    fclose(local);
    int status = 0;
    const std::string output = Rclone("copyto --header-upload 'x-amz-meta-origin: rclone' " + localPath + " peer:" +
                                          bucket + "/native/from-client.bin 2>&1",
                                      status);
    std::remove(localPath.c_str());
    ASSERT_EQ(status, 0) << output;

    std::string got(native.size(), '\0');
    long long bytesRead = 0;
    ASSERT_TRUE(object->ReadRemoteFile("native/from-client.bin", "", 0, got.data(), got.size(), bytesRead))
        << object->GetLastErrorText();
    EXPECT_EQ(got, native);
    DZRFInfo info;
    ASSERT_TRUE(object->GetRemoteFileInfo("native/from-client.bin", info)) << object->GetLastErrorText();
    EXPECT_EQ(info.m_llSize, 5000);
    EXPECT_EQ(info.m_MetaDataMap["origin"], "rclone");
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFileList("native", objects, names, false, false));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].m_sName, bucket + "/native/from-client.bin");
    EXPECT_EQ(objects[0].m_llSize, 5000);
    EXPECT_EQ(objects[0].m_sETag, info.m_sETag);
}

constexpr long long kPartKB = 5 * 1024;  // the smallest part S3 takes
constexpr int kPeerNativeWrite = 0x400 | 2;
constexpr size_t kMiB = 1024 * 1024;

bool IsSwift(const PeerCase& peerCase)
{
    return std::string(peerCase.peer) == "swift";
}

// A file written as one native object through the factory's object, in parts of 5 MiB.
bool WriteNative(DZBaseRemoteFile& file, const std::string& path, const std::string& data, long long retention = 0)
{
    if (!file.OpenFile(path, kPeerNativeWrite, kPartKB))
        return false;
    if (retention > 0 && !file.SetRetentionTime(retention))
        return false;
    for (size_t at = 0; at < data.size(); at += kMiB) {
        const size_t piece = std::min(kMiB, data.size() - at);
        if (!file.WriteFile(const_cast<char*>(data.data() + at), static_cast<long long>(piece)))
            return false;
    }
    return file.CloseFile();
}

std::string ReadAll(DZBaseRemoteFile& file, const std::string& path, size_t size)
{
    std::string back(size, '\0');
    long long bytesRead = 0;
    if (!file.OpenFile(path, 1, 0) || !file.ReadFile(back.data(), static_cast<long long>(size), bytesRead))
        back = "read failed: " + file.GetLastErrorText();
    file.CloseFile();
    back.resize(std::min(back.size(), static_cast<size_t>(std::max(bytesRead, 0LL))));
    return back;
}

// A native file of three parts completes, and rclone and the library read it back whole.
TEST_P(S3Peer, NativeFileInSeveralParts)
{
    auto bucketObject = Bucket("ops-parts");
    const std::string bucket = bucketObject->GetRootFolder();
    auto file = Store(bucket);
    ASSERT_NE(file, nullptr);
    const std::string data = Pattern(2 * 5 * kMiB + 12345, 4);
    ASSERT_TRUE(WriteNative(*file, bucket + "/parts/big.bin", data)) << file->GetLastErrorText();

    ASSERT_TRUE(HaveRclone()) << "rclone is not installed (scripts/install-deps.sh)";
    int status = 0;
    const std::string listing = Rclone("lsjson peer:" + bucket + "/parts", status);
    ASSERT_EQ(status, 0) << listing;
    const nlohmann::json entries = nlohmann::json::parse(listing);
    ASSERT_EQ(entries.size(), 1u) << listing;
    EXPECT_EQ(entries[0]["Path"], "big.bin");
    EXPECT_EQ(entries[0]["Size"].get<long long>(), static_cast<long long>(data.size()));
    EXPECT_TRUE(Rclone("cat peer:" + bucket + "/parts/big.bin", status) == data);
    EXPECT_TRUE(ReadAll(*file, bucket + "/parts/big.bin", data.size()) == data);
    EXPECT_TRUE(file->RemoveFile(bucket + "/parts/big.bin")) << file->GetLastErrorText();
}

// A close after a failed write aborts the upload: no object, and no upload left behind.
TEST_P(S3Peer, FailedWriteLeavesNoUpload)
{
    auto bucketObject = Bucket("ops-aborted");
    const std::string bucket = bucketObject->GetRootFolder();
    auto file = Store(bucket);
    ASSERT_NE(file, nullptr);
    const std::string data = Pattern(6 * kMiB, 5);
    ASSERT_TRUE(file->OpenFile(bucket + "/aborted.bin", kPeerNativeWrite, kPartKB)) << file->GetLastErrorText();
    ASSERT_TRUE(file->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
    file->SetGoodStatus(false);
    EXPECT_FALSE(file->CloseFile());
    EXPECT_EQ(file->GetNativeFileSize(bucket + "/aborted.bin"), 0);
    EXPECT_TRUE(file->IsItemNotFound(file->GetLastErrorCode())) << file->GetLastErrorText();

    if (IsSwift(GetParam())) {
        ASSERT_TRUE(HaveRclone()) << "rclone is not installed (scripts/install-deps.sh)";
        int status = 0;
        const std::string uploads = Rclone("backend list-multipart-uploads peer:" + bucket, status);
        ASSERT_EQ(status, 0) << uploads;
        const nlohmann::json listed = nlohmann::json::parse(uploads);
        EXPECT_TRUE(listed[bucket].empty()) << uploads;
    }
}

// Parts copied on the server from byte ranges of a native object whose key holds "%", "+" and
// a blank; s3rver does not copy parts (checked). CopyCloudFileWithRanges reads and writes
// through the client on S3, into a native file of parts.
TEST_P(S3Peer, RangedCopies)
{
    auto bucketObject = Bucket("ops-ranges");
    const std::string bucket = bucketObject->GetRootFolder();
    auto file = Store(bucket);
    ASSERT_NE(file, nullptr);
    const std::string data = Pattern(11 * kMiB + 77, 6);
    const std::string source = bucket + "/ranges/a%41b+c d.bin";
    ASSERT_TRUE(WriteNative(*file, source, data)) << file->GetLastErrorText();

    const std::string oneRange = bucket + "/ranges/one-range.bin";
    if (!IsSwift(GetParam())) {
        EXPECT_FALSE(file->RemoteCopyFileByRange(source, oneRange, 1000, 3 * kMiB));
        EXPECT_EQ(file->GetLastErrorCode(), 44085u) << file->GetLastErrorText();
        EXPECT_EQ(file->GetNativeFileSize(oneRange), 0);
    } else {
        ASSERT_TRUE(file->RemoteCopyFileByRange(source, oneRange, 1000, 3 * kMiB)) << file->GetLastErrorText();
        EXPECT_TRUE(ReadAll(*file, oneRange, 3 * kMiB) == data.substr(1000, 3 * kMiB));

        // A native file copied into the sub-object layout, one server-side range per piece.
        const std::string pieces = bucket + "/ranges/pieces.bin";
        ASSERT_TRUE(file->RemoteCopyFile(source, pieces, true)) << file->GetLastErrorText();
        EXPECT_TRUE(ReadAll(*file, pieces, data.size()) == data);
    }

    auto reader = Store(bucket, 13);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->OpenFile(source, 1, 0)) << reader->GetLastErrorText();
    const std::string lead = "leading bytes";
    const std::vector<DZRFRange> ranges = {{0, static_cast<long long>(5 * kMiB + 1)},
                                           {static_cast<long long>(6 * kMiB), static_cast<long long>(4 * kMiB)}};
    const std::string assembled = bucket + "/ranges/assembled.bin";
    ASSERT_TRUE(file->CopyCloudFileWithRanges(
        reader.get(), assembled, ranges, const_cast<char*>(lead.data()), lead.size(),
        [](void*, const char*, long long, const DZRFRange&) { return true; }, nullptr))
        << file->GetLastErrorText();
    reader->CloseFile();
    const std::string expected = lead + data.substr(0, 5 * kMiB + 1) + data.substr(6 * kMiB, 4 * kMiB);
    EXPECT_TRUE(ReadAll(*file, assembled, expected.size()) == expected);
}

// 2,500 names, some of them real objects with "&" and "<" in their keys, go out in batches
// (with Content-MD5, which Swift demands) and take the objects with them. Swift takes about 20 ms
// a key: the other Swift cases send one small batch, signed their way.
TEST_P(S3Peer, ListDeletes)
{
    auto object = Bucket("ops-list-deletes");
    const bool allNames = !IsSwift(GetParam()) || std::string(GetParam().name) == "swift_V4";
    std::vector<std::string> names;
    for (int i = 0; i < (allNames ? 2480 : 20); ++i)
        names.push_back("absent/" + std::to_string(i));
    for (int i = 0; i < 20; ++i) {
        const std::string name = "present/" + std::string(i % 2 ? "a&b " : "c<d> ") + std::to_string(i);
        ASSERT_TRUE(Put(*object, name, "x")) << object->GetLastErrorText();
        names.insert(names.begin() + static_cast<long>(names.size() * static_cast<size_t>(i) / 20), name);
    }
    ASSERT_TRUE(object->DeleteRemoteFileList(names)) << object->GetLastErrorText();
    EXPECT_TRUE(object->m_bSupportBatchDelete) << "the service took the batches";
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("", objects, folders, true, false)) << object->GetLastErrorText();
    EXPECT_TRUE(objects.empty()) << objects.size() << " left, first " << objects.front().m_sName;
}

// A file's ".FOLDER" tree goes on each of the three roads: one DELETE per object, the bulk pass
// over every object under the prefix, and the walk folder by folder.
TEST_P(S3Peer, FolderRemovalRoads)
{
    auto bucketObject = Bucket("ops-folder-roads");
    const std::string bucket = bucketObject->GetRootFolder();
    const struct {
        const char* name;
        bool batches;
        int32_t bulk;
    } roads[] = {{"one-by-one", false, 1}, {"bulk", true, 1}, {"tree-walk", true, 0}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
        auto file = Store(bucket);
        ASSERT_NE(file, nullptr);
        const std::string name = std::string("road-") + road.name + "/data.bin";
        ASSERT_TRUE(file->OpenFile(bucket + "/" + name, 2, 16)) << file->GetLastErrorText();
        const std::string data = Pattern(100 * 1024, 7);
        ASSERT_TRUE(file->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorText();
        ASSERT_TRUE(Put(*bucketObject, name + ".FOLDER/deeper/extra", "e"));

        auto object = Object(bucket);
        object->m_bSupportBatchDelete = road.batches;
        ASSERT_TRUE(object->DeleteRemoteFolder(name + ".FOLDER")) << object->GetLastErrorText();
        std::vector<DZRFInfo> objects;
        std::vector<std::string> folders;
        ASSERT_TRUE(object->GetRemoteFileList(std::string("road-") + road.name, objects, folders, true, false));
        ASSERT_EQ(objects.size(), 1u) << "the size record stays";
        EXPECT_EQ(objects[0].m_sName, bucket + "/" + name + ".SIZE");
    }
}

// Removals through the remote-file interface: a list of files (some not there), a folder's
// objects counted and deleted, and a folder with contents.
TEST_P(S3Peer, RemovalsThroughTheInterface)
{
    auto bucketObject = Bucket("ops-removals");
    const std::string bucket = bucketObject->GetRootFolder();
    auto file = Store(bucket);
    ASSERT_NE(file, nullptr);
    auto write = [&](const std::string& name, size_t size, bool native) {
        const int mode = native ? kPeerNativeWrite : 2;
        ASSERT_TRUE(file->OpenFile(bucket + "/" + name, mode, native ? 0 : 16)) << file->GetLastErrorText();
        const std::string data = Pattern(size, static_cast<int>(size));
        ASSERT_TRUE(file->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorText();
    };
    auto stored = [&](const std::string& folder) {
        std::vector<DZRFInfo> objects;
        std::vector<std::string> folders;
        EXPECT_TRUE(bucketObject->GetRemoteFileList(folder, objects, folders, true, false));
        return objects.size();
    };

    write("list/pieces.bin", 50 * 1024, false);
    write("list/native.bin", 3000, true);
    write("list/kept.bin", 10, true);
    EXPECT_TRUE(file->RemoveFileList({bucket + "/list/pieces.bin", bucket + "/list/native.bin",
                                      bucket + "/list/never-there.bin"}))
        << file->GetLastErrorText();
    EXPECT_EQ(stored("list"), 1u) << "only kept.bin stays";
    EXPECT_TRUE(file->RemoveFileList({bucket + "/list/none-1", bucket + "/list/none-2"})) << "names that are not there";

    write("counted/a.bin", 40 * 1024, false);
    write("counted/sub/b.bin", 1000, true);
    const size_t objects = stored("counted");
    unsigned long long count = 0;
    unsigned long long size = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(bucketObject->GetRemoteFolderInfoAndDelete("counted", count, size, &names, true))
        << bucketObject->GetLastErrorText();
    EXPECT_EQ(count, objects);
    EXPECT_EQ(names.size(), objects);
    EXPECT_EQ(size, 40u * 1024 + 64 + 1000) << "pieces, size record and the native object";
    EXPECT_EQ(stored("counted"), 0u);

    write("folder/x.bin", 20 * 1024, false);
    write("folder/deep/y.bin", 100, true);
    ASSERT_TRUE(file->CreateFolder(bucket + "/folder/empty")) << file->GetLastErrorText();
    ASSERT_TRUE(file->DeleteFolder(bucket + "/folder", true)) << file->GetLastErrorText();
    EXPECT_EQ(stored("folder"), 0u);
}

// A completion with a retention on a bucket without object lock keeps the object as written
// and ends without error: Swift's and s3rver's answers to the object-lock question say so
// (version-2 signatures that cover the question's sub-resource fail on both), and s3rver
// refuses a retention itself (MethodNotAllowed).
TEST_P(S3Peer, RetentionOnABucketWithoutObjectLock)
{
    auto bucketObject = Bucket("ops-retention");
    const std::string bucket = bucketObject->GetRootFolder();
    auto file = Store(bucket);
    ASSERT_NE(file, nullptr);
    const std::string data = Pattern(5 * kMiB + 99, 8);
    ASSERT_TRUE(WriteNative(*file, bucket + "/kept.bin", data, 3)) << file->GetLastErrorText();
    EXPECT_EQ(file->GetLastErrorCode(), 0u);
    EXPECT_TRUE(ReadAll(*file, bucket + "/kept.bin", data.size()) == data);
    {
        // Under version 4 the answer (s3rver: NotImplemented; Swift: a listing) is kept.
        DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
        const auto& answers = DZRFAMZS3::m_gObjectLockEnabledList;
        const auto answer = answers.find(file->GetCurrentServer() + bucket);
        if (GetParam().signatureV4 != 0) {
            ASSERT_NE(answer, answers.end());
            EXPECT_FALSE(answer->second);
        } else {
            EXPECT_EQ(answer, answers.end());
        }
    }

    // s3rver leaves the sub-resource out of a version-2 signature, so that it answers a version-2
    // retention with SignatureDoesNotMatch; its MethodNotAllowed shows under version 4.
    if (!IsSwift(GetParam()) && GetParam().signatureV4 != 0) {
        {
            // As if the bucket had said it locks objects: the retention goes out.
            DzCriticalSectionLock lock(DZRFAMZS3::m_gCriticalSectionRemoteFile);
            DZRFAMZS3::m_gObjectLockEnabledList[file->GetCurrentServer() + bucket] = true;
        }
        ASSERT_TRUE(WriteNative(*file, bucket + "/kept-too.bin", data, 3)) << file->GetLastErrorText();
        EXPECT_EQ(file->GetLastErrorCode(), 0u);
        EXPECT_TRUE(ReadAll(*file, bucket + "/kept-too.bin", data.size()) == data);
    }
}

// A shared read object waits warm after its last reader; a shared or direct open hands it out
// while the file is unchanged, and reads the file as it now is after another object of the
// process rewrote or removed it, or after the objects were copied into place on the server.
TEST_P(S3Peer, SharedReadSeesTheFileAsItNowIs)
{
    auto bucketObject = Bucket("ops-shared");
    const std::string bucket = bucketObject->GetRootFolder();
    auto writer = Store(bucket);
    auto reader = Store(bucket);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    reader->SetUseTempFile(false);
    const std::string path = bucket + "/shared/f.bin";
    auto write = [&](const std::string& target, const std::string& data) {
        ASSERT_TRUE(writer->OpenFile(target, 2, 64)) << writer->GetLastErrorText();
        ASSERT_TRUE(writer->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        ASSERT_TRUE(writer->CloseFile()) << writer->GetLastErrorText();
    };
    auto read = [&](int mode) {
        std::string back(300000, '\0');
        long long bytesRead = 0;
        if (!reader->OpenFile(path, mode, 0))
            return "open failed: " + std::to_string(reader->GetLastErrorCode());
        if (!reader->ReadFile(back.data(), static_cast<long long>(back.size()), bytesRead))
            back = "read failed: " + reader->GetLastErrorText();
        else
            back.resize(static_cast<size_t>(bytesRead));
        if (static_cast<size_t>(reader->GetFileSize()) != back.size())
            back = "open size " + std::to_string(reader->GetFileSize());
        reader->CloseFile();
        return back;
    };
    auto waiting = []() {
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_gCriticalSectionSharedFiles);
        return DZBaseRemoteFile::m_gSharedFilesMap.size() == 1 ? DZBaseRemoteFile::m_gSharedFilesMap.begin()->second
                                                               : nullptr;
    };

    for (int mode : {1 | 0x2000, 1 | 0x800}) {
        SCOPED_TRACE(mode == (1 | 0x2000) ? "shared open" : "direct open");
        write(path, std::string(200000, 'A'));
        EXPECT_TRUE(read(1 | 0x2000) == std::string(200000, 'A'));
        DZBaseRemoteFile* warm = waiting();
        ASSERT_NE(warm, nullptr);
        EXPECT_TRUE(read(mode) == std::string(200000, 'A'));
        EXPECT_EQ(waiting(), warm) << "an unchanged file gets the warm object";

        write(path, std::string(1000, 'B'));
        EXPECT_EQ(read(mode), std::string(1000, 'B'));

        EXPECT_EQ(read(1 | 0x2000), std::string(1000, 'B'));
        ASSERT_NE(waiting(), nullptr);
        write(bucket + "/shared/other.bin", std::string(3000, 'C'));
        for (const char* object : {"other.bin.FOLDER/0", "other.bin.SIZE"}) {
            const std::string target = std::string("shared/f.bin") + (object + std::strlen("other.bin"));
            ASSERT_TRUE(bucketObject->CopyRemoteFile(bucket + "/shared/" + object, target, ""))
                << bucketObject->GetLastErrorText();
        }
        EXPECT_EQ(read(mode), std::string(3000, 'C'));

        EXPECT_EQ(read(1 | 0x2000), std::string(3000, 'C'));
        EXPECT_TRUE(writer->RemoveFile(path)) << writer->GetLastErrorText();
        EXPECT_TRUE(writer->RemoveFile(bucket + "/shared/other.bin")) << writer->GetLastErrorText();
        EXPECT_FALSE(reader->OpenFile(path, mode, 0));
        EXPECT_TRUE(reader->IsItemNotFound(reader->GetLastErrorCode())) << reader->GetLastErrorCode();
        CleanupSharedFilesMap::Cleanup();
    }
}

const PeerCase kCases[] = {
    {"s3rver_V2", "s3rver", 2, 0, "S3RVER", "S3RVER"},
    {"s3rver_V4_ListV2", "s3rver", 25, 1, "S3RVER", "S3RVER"},
    {"swift_V2", "swift", 2, 0, "test:tester", "testing"},
    {"swift_V4", "swift", 2, 1, "test:tester", "testing"},
    {"swift_V4_ListV2", "swift", 25, 1, "test:tester", "testing"},
};
INSTANTIATE_TEST_SUITE_P(Both, S3Peer, ::testing::ValuesIn(kCases), PrintCase);

}  // namespace
