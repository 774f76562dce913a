// OneDrive items: writes whole and through upload sessions (a large local file part by part),
// ranged reads behind the download redirect, listings paged by next links, folders, deletes in
// JSON batches whose urls name exactly their items, and a size record the service keeps on every
// road.

#include "DriveTestSupport.h"
#include "KeptRecordTestSupport.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <set>

using namespace dzrf_test;

TEST_F(OneDriveTest, ContentIsReadByRangesFromTheDownloadAddressWithoutTheToken)
{
    auto object = Make(kDriveName);
    ASSERT_TRUE(Put(*object, "c/f", "0123456789")) << object->GetLastErrorText();
    EXPECT_EQ(m_fake.content(m_sDrive, "c/f"), "0123456789");

    DZRFInfo info;
    ASSERT_TRUE(object->GetRemoteFileInfo("c/f", info)) << object->GetLastErrorText();
    EXPECT_EQ(info.m_sName, std::string(kDriveName) + "/c/f");
    EXPECT_EQ(info.m_llSize, 10);
    EXPECT_EQ(info.m_MetaDataMap["directory"], "false");
    EXPECT_FALSE(info.m_MetaDataMap["id"].empty());
    ASSERT_TRUE(object->GetRemoteFileInfo("c", info));
    EXPECT_EQ(info.m_MetaDataMap["directory"], "true");

    char buffer[4] = {};
    long long read = 0;
    ASSERT_TRUE(object->ReadRemoteFile("c/f", "", 2, buffer, 3, read)) << object->GetLastErrorText();
    EXPECT_EQ(read, 3);
    EXPECT_EQ(std::string(buffer, 3), "234");
    const auto downloads = Requests("GET", "/download/");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_FALSE(downloads[0].hasHeader("Authorization"));
    EXPECT_EQ(downloads[0].header("Range"), "bytes=2-4");
    EXPECT_EQ(downloads[0].header("Host"), std::string(FakeOneDrive::kContentHost));

    EXPECT_FALSE(object->ReadRemoteFile("c/none", "", 0, buffer, 3, read));
    EXPECT_EQ(object->GetLastErrorCode(), 44107u);
}

TEST_F(OneDriveTest, FourMiBGoInOnePutAndOneByteMoreThroughASessionWithoutTheToken)
{
    auto object = Make(kUser);
    const std::string limit = Pattern(4194304, 1);
    ASSERT_TRUE(Put(*object, "big/a", limit)) << object->GetLastErrorText();
    EXPECT_EQ(Requests("PUT", "root:/big/a:/content").size(), 1u);
    EXPECT_TRUE(Requests("POST", "createUploadSession").empty());

    const std::string over = Pattern(4194305, 2);
    ASSERT_TRUE(Put(*object, "big/b", over)) << object->GetLastErrorText();
    ASSERT_EQ(Requests("POST", "root:/big/b:/createUploadSession").size(), 1u);
    const auto parts = Requests("PUT", "/upload/");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].header("Content-Range"), "bytes 0-4194304/4194305");
    EXPECT_FALSE(parts[0].hasHeader("Authorization"));
    EXPECT_TRUE(m_fake.content(m_sUserDrive, "big/b") == over);
}

TEST_F(OneDriveTest, SessionPartsCarryTheirRangeAndOnlyA200Or201Completes)
{
    auto object = Make(kDriveName);
    constexpr size_t kPart = FakeOneDrive::kSessionPartMultiple;
    object->SetFile("s/native", 2 * kPart + 5, kPart);
    ASSERT_TRUE(object->InitMulitpartUpload()) << object->GetLastErrorText();
    const std::string data = Pattern(2 * kPart + 5, 3);
    std::string etag;
    for (int part = 0; part < 3; ++part) {
        const size_t start = static_cast<size_t>(part) * kPart;
        const size_t length = std::min<size_t>(kPart, data.size() - start);
        ASSERT_TRUE(object->UploadSinglePart(data.data() + start, "", part, 0, length, "", etag))
            << object->GetLastErrorText();
        EXPECT_EQ(object->IsUploadComplete(), part == 2);
    }
    EXPECT_TRUE(object->CompleteMulitpart());
    std::vector<std::string> ranges;
    for (const RecordedRequest& request : Requests("PUT", "/upload/"))
        ranges.push_back(request.header("Content-Range"));
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-327679/655365", "bytes 327680-655359/655365",
                                                "bytes 655360-655364/655365"}));
    EXPECT_EQ(m_fake.content(m_sDrive, "s/native"), data);

    // A session whose last range is answered 202 never completed: the write fails and the session
    // is abandoned.
    m_fake.setSessionNeverCompletes(true);
    EXPECT_FALSE(Put(*object, "s/never", Pattern(4194305, 4)));
    EXPECT_EQ(object->GetLastErrorCode(), 44100u);
    EXPECT_EQ(Requests("DELETE", "/upload/").size(), 1u);
    EXPECT_FALSE(m_fake.hasItem(m_sDrive, "s/never"));
}

// A file larger than one session part goes up part by part from the local file, each range read
// at its own offset; the file is sparse, so that it takes no room on disk.
TEST_F(OneDriveTest, ALargeLocalFileGoesUpInSessionPartsReadFromItsOffsets)
{
    constexpr unsigned long long kSize = 150000000;
    constexpr unsigned long long kOffset = 4096;
    constexpr unsigned long long kPart = DZRFMSOneDrive::kSessionPartSize;
    TempDir work;
    const std::string local = work.file("sparse.bin");
    const std::vector<unsigned long long> marks = {0, kPart - 1, kPart, 2 * kPart, kSize - 1};
    {
        FILE* file = fopen(local.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(ftruncate(fileno(file), static_cast<off_t>(kOffset + kSize)), 0);
        for (size_t i = 0; i < marks.size(); ++i) {
            ASSERT_EQ(fseeko(file, static_cast<off_t>(kOffset + marks[i]), SEEK_SET), 0);
            fputc('A' + static_cast<int>(i), file);
        }
        fclose(file);
    }
    m_fake.https().setRecordedBodyLimit(16);
    auto object = Make(kDriveName);
    std::string name = "big/sparse.bin";
    std::string eTag;
    ASSERT_TRUE(object->SendRemoteFile(nullptr, local, kOffset, kSize, name, "", 0, eTag))
        << object->GetLastErrorText();
    std::vector<std::string> ranges;
    for (const RecordedRequest& request : Requests("PUT", "/upload/"))
        ranges.push_back(request.header("Content-Range"));
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-62914559/150000000", "bytes 62914560-125829119/150000000",
                                                "bytes 125829120-149999999/150000000"}));

    ASSERT_EQ(m_fake.contentSize(m_sDrive, "big/sparse.bin"), kSize);
    for (size_t i = 0; i < marks.size(); ++i) {
        // Each mark where it was in the file, the bytes around it as they were.
        const unsigned long long from = marks[i] == 0 ? 0 : marks[i] - 1;
        const std::string around = m_fake.content(m_sDrive, "big/sparse.bin", from, 3);
        const std::string expected = marks[i] == 0                ? std::string{'A', '\0', '\0'}
                                     : marks[i] == kPart - 1      ? std::string{'\0', 'B', 'C'}
                                     : marks[i] == kPart          ? std::string{'B', 'C', '\0'}
                                     : marks[i] == kSize - 1      ? std::string{'\0', 'E'}
                                                                  : std::string{'\0', 'D', '\0'};
        EXPECT_EQ(around, expected) << marks[i];
    }
}

TEST_F(OneDriveTest, ListingsFollowNextLinksAndHandTheLinkBackAsMarker)
{
    for (int i = 0; i < 70; ++i)
        m_fake.putFile(m_sDrive, "l/" + std::string(i < 10 ? "0" : "") + std::to_string(i), "x");
    m_fake.putFile(m_sDrive, "l/sub/a&b.txt", "yy");
    m_fake.setPageLimit(32);
    auto object = Make(kDriveName);

    std::vector<DZRFInfo> files;
    std::vector<std::string> folders;
    ASSERT_TRUE(object->GetRemoteFileList("l", files, folders, true, false)) << object->GetLastErrorText();
    EXPECT_EQ(files.size(), 71u);
    EXPECT_EQ(folders, std::vector<std::string>{std::string(kDriveName) + "/l/sub"});
    std::set<std::string> names;
    for (const DZRFInfo& file : files)
        names.insert(file.m_sName);
    EXPECT_EQ(names.count(std::string(kDriveName) + "/l/sub/a&b.txt"), 1u) << "a name split at its entity";
    EXPECT_EQ(names.count(std::string(kDriveName) + "/l/69"), 1u);
    EXPECT_EQ(Requests("GET", "root:/l:/children").size(), 3u) << "pages of 32, 32 and 7";

    m_fake.https().clearRequests();
    files.clear();
    folders.clear();
    bool truncated = false;
    std::string marker;
    ASSERT_TRUE(object->GetCloudRemoteFileList("l", false, files, folders, false, 500, truncated, marker));
    EXPECT_EQ(files.size() + folders.size(), 71u);
    const auto first = Requests("GET", "root:/l:/children");
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first[0].query.find("$top=200"), std::string::npos) << first[0].query;

    files.clear();
    folders.clear();
    ASSERT_TRUE(object->GetCloudRemoteFileList("l", false, files, folders, false, 40, truncated, marker));
    EXPECT_EQ(files.size() + folders.size(), 64u) << "whole pages until 40 are gathered";
    EXPECT_TRUE(truncated);
    EXPECT_TRUE(marker.starts_with("https://graph.microsoft.com/")) << marker;
    m_fake.https().clearRequests();
    files.clear();
    folders.clear();
    truncated = false;
    const std::string link = marker;
    ASSERT_TRUE(object->GetCloudRemoteFileList("l", false, files, folders, false, 40, truncated, marker));
    EXPECT_EQ(files.size() + folders.size(), 7u);
    const auto continued = m_fake.https().requests();
    ASSERT_FALSE(continued.empty());
    EXPECT_EQ("https://graph.microsoft.com" + continued[0].path + "?" + continued[0].query, link);

    EXPECT_FALSE(object->GetCloudRemoteFileList("l", true, files, folders, false, 0, truncated, marker));
    EXPECT_EQ(object->GetLastErrorCode(), 789u);
}

TEST_F(OneDriveTest, BatchesOfTwentyCountGoneItemsAndFailOnARefusedOne)
{
    auto object = Make(kDriveName);
    std::vector<std::string> names;
    for (int i = 0; i < 45; ++i) {
        names.push_back("d/f" + std::to_string(i));
        if (i != 7)  // never stored: the service answers 404, which counts as deleted
            m_fake.putFile(m_sDrive, names.back(), "x");
    }
    ASSERT_TRUE(object->DeleteRemoteFileList(names)) << object->GetLastErrorText();
    const auto batches = Requests("POST", "$batch");
    ASSERT_EQ(batches.size(), 3u);
    const size_t sizes[] = {20, 20, 5};
    int id = 0;
    for (size_t b = 0; b < 3; ++b) {
        const nlohmann::json body = nlohmann::json::parse(batches[b].body);
        ASSERT_EQ(body["requests"].size(), sizes[b]);
        for (const auto& entry : body["requests"])
            EXPECT_EQ(entry["id"], std::to_string(id++));
    }
    EXPECT_EQ(nlohmann::json::parse(batches[0].body)["requests"][0]["url"], "/drives/b%21drive-1/root%3A/d/f0%3A")
        << "encoded as the item's own request path";
    EXPECT_EQ(m_fake.paths(m_sDrive), std::vector<std::string>{"d"});

    m_fake.putFile(m_sDrive, "d/keep", "x");
    m_fake.putFile(m_sDrive, "d/go", "x");
    m_fake.refuseDelete("d/keep");
    EXPECT_FALSE(object->DeleteRemoteFileList({"d/go", "d/keep"}));
    EXPECT_EQ(object->GetLastErrorCode(), 44040u);
    EXPECT_NE(object->GetLastErrorText().find("Failed to delete file d/keep, code = accessDenied, message = "),
              std::string::npos)
        << object->GetLastErrorText();
}

// The service reads each url of a batch as a URL: a name is encoded so that it names its own item,
// never another ("%62" is no "b") and never a part of itself (a "#" or "?" cuts nothing off).
TEST_F(OneDriveTest, BatchUrlsNameExactlyTheirItems)
{
    auto object = Make(kDriveName);
    const std::vector<std::string> named = {"d/a%62", "d/c#d", "d/e?f", "d/g h+i", "d/j%2Fk"};
    const std::vector<std::string> others = {"d/ab", "d/c", "d/e", "d/j/k"};
    for (const std::string& path : named)
        m_fake.putFile(m_sDrive, path, "x");
    for (const std::string& path : others)
        m_fake.putFile(m_sDrive, path, "y");
    ASSERT_TRUE(object->DeleteRemoteFileList(named)) << object->GetLastErrorText();
    for (const std::string& path : named)
        EXPECT_FALSE(m_fake.hasItem(m_sDrive, path)) << path;
    for (const std::string& path : others)
        EXPECT_TRUE(m_fake.hasItem(m_sDrive, path)) << path;
}

// The service takes each request of a batch on its own: it refuses a size record and deletes the
// rest. On every road the record goes in a request of its own, so a record that stays keeps every
// piece (also from a delete of a folder above it, which takes what it holds), and the call fails
// naming it.
TEST_F(OneDriveTest, ARecordTheServiceKeepsKeepsItsPieces)
{
    // The item a request path or a batch url names, within the drive.
    const auto itemOf = [](const std::string& url) {
        const std::string path = PercentDecode(url.substr(0, url.find_first_of("?#")));
        const size_t root = path.find("/root:/");
        return root == std::string::npos || !path.ends_with(':') ? std::string()
                                                                 : path.substr(root + 7, path.size() - root - 8);
    };
    const KeptRecordFolder folder;
    m_fake.refuseDelete(KeptRecordFolder::kRecord);
    for (const DeleteRoad& road : KeptRecordRoads(folder)) {
        SCOPED_TRACE(road.name);
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
        for (const std::string& key : folder.Keys())
            m_fake.putFile(m_sDrive, key, "x");
        auto object = Make(kDriveName);
        m_fake.https().clearRequests();
        const bool removed = road.remove(*object);

        std::vector<std::vector<std::string>> requests;
        for (const RecordedRequest& request : m_fake.https().requests()) {
            if (request.method == "DELETE")
                requests.push_back({itemOf(request.path)});
            if (request.method != "POST" || !request.path.ends_with("$batch"))
                continue;
            requests.emplace_back();
            for (const auto& entry : nlohmann::json::parse(request.body)["requests"])
                requests.back().push_back(itemOf(entry["url"].get<std::string>()));
        }
        const std::vector<std::string> paths = m_fake.paths(m_sDrive);
        ExpectRecordKeptWhole(folder, removed, *object, {paths.begin(), paths.end()}, requests);
    }
}

TEST_F(OneDriveTest, FoldersAreMadeOnceAndDeletedWithWhatTheyHold)
{
    auto object = Make(kDriveName);
    ASSERT_TRUE(object->CreateRemoteFolder("a")) << object->GetLastErrorText();
    ASSERT_TRUE(object->CreateRemoteFolder("a/b \"q\"")) << object->GetLastErrorText();
    EXPECT_TRUE(m_fake.hasItem(m_sDrive, "a/b \"q\""));
    EXPECT_FALSE(object->CreateRemoteFolder("a"));
    EXPECT_EQ(object->GetLastErrorCode(), 44158u);

    for (int i = 0; i < 25; ++i)
        m_fake.putFile(m_sDrive, "a/b \"q\"/f" + std::to_string(i), "12");
    m_fake.putFile(m_sDrive, "a/top", "123");
    unsigned long long count = 0;
    unsigned long long bytes = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetRemoteFolderInfo("a", count, bytes, &names)) << object->GetLastErrorText();
    EXPECT_EQ(count, 26u);
    EXPECT_EQ(bytes, 53u);
    EXPECT_EQ(names.front(), "a/top");

    ASSERT_TRUE(object->DeleteRemoteFolder("a")) << object->GetLastErrorText();
    EXPECT_TRUE(m_fake.paths(m_sDrive).empty());
}
