// The layout of files on an S3 service played by a scripted loopback server that pages its
// listings two keys at a time and can fail a page or cut a read: a lost size record is rebuilt
// only from a whole listing of the file's pieces, and a download that breaks off leaves the
// local file it was to replace as it was.

#include "S3TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

constexpr int64_t kLayoutPiece = 1048576;

class LayoutS3 : public DZRFAMZS3 {
public:
    explicit LayoutS3(const std::string& server) : DZRFAMZS3(2, server + "//AKID", "SECRET", "bkt", 7, 1) {}
    ~LayoutS3() override { CloseFile(); }
};

class S3Layout : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oServer.onDefault([this](const RecordedRequest& request) { return Answer(request); });
    }

    std::unique_ptr<LayoutS3> Object()
    {
        auto object = std::make_unique<LayoutS3>(m_oServer.baseUrl());
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        m_oServer.clearRequests();
        return object;
    }

    // Requests of one method to one key.
    size_t Sent(const std::string& method, const std::string& key)
    {
        size_t count = 0;
        for (const RecordedRequest& request : m_oServer.requests())
            count += request.method == method && Decode(request.path) == "/bkt/" + key ? 1 : 0;
        return count;
    }

    FakeResponse Answer(const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        const std::string path = Decode(request.path);
        if (path == "/bkt" || path == "/bkt/") {
            if (request.query.find("location") != std::string::npos)
                return Xml(200, "<LocationConstraint/>");
            RecordedRequest page = request;
            if (ParseQuery(page.query).count("max-keys") == 0)
                page.query += "&max-keys=2";
            const auto query = ParseQuery(page.query);
            const bool later = query.count("marker") != 0 || query.count("continuation-token") != 0;
            if (Decode(query.at("prefix")) == m_sFailingPrefix && m_iFailingPage == (later ? 2 : 1))
                return S3Error(500, "InternalError", "We encountered an internal error. Please try again.");
            return m_oBucket.List(page);
        }
        const std::string key = path.substr(5);
        if (request.method == "PUT") {
            m_Objects[key] = request.body;
            m_oBucket.keys.insert(key);
            return FakeResponse{200, {{"ETag", "\"" + key + "\""}}, ""};
        }
        if (request.method == "DELETE") {
            m_Objects.erase(key);
            m_oBucket.keys.erase(key);
            return FakeResponse{204, {}, ""};
        }
        const auto found = m_Objects.find(key);
        if (found == m_Objects.end())
            return request.method == "HEAD" ? FakeResponse{404, {}, ""} : S3Error(404, "NoSuchKey");
        FakeResponse response{200, {{"ETag", "\"e\""}, {"Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT"}},
                              found->second};
        if (m_bCutReads && request.method == "GET")
            response.dropAfter = found->second.size() / 2;
        return response;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock;
    std::mutex m_oMutex;
    FakeBucket m_oBucket;
    std::map<std::string, std::string> m_Objects;
    std::string m_sFailingPrefix;
    int m_iFailingPage = 0;  // 1: the first page of that prefix answers 500, 2: the later ones
    bool m_bCutReads = false;
    FakeHttpServer m_oServer;  // last: it stops before what its handler uses goes
};

TEST_F(S3Layout, ALostSizeRecordIsRebuiltOnlyFromAWholeListingOfThePieces)
{
    // Three pieces of 1 MiB whose record was lost; the listing of their folder takes two pages.
    struct Case {
        const char* what;
        int failingPage;
    };
    const Case cases[] = {{"whole listing", 0}, {"first page fails", 1}, {"second page fails", 2}};
    for (const Case& c : cases) {
        for (bool listing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (listing ? ", logical listing" : ", size query"));
            {
                std::lock_guard<std::mutex> lock(m_oMutex);
                m_Objects.clear();
                m_oBucket.keys = {"d/g.FOLDER/0", "d/g.FOLDER/1", "d/g.FOLDER/2"};
                for (const std::string& key : m_oBucket.keys)
                    m_oBucket.sizes[key] = kLayoutPiece;
                m_sFailingPrefix = "d/g.FOLDER/";
                m_iFailingPage = c.failingPage;
            }
            std::unique_ptr<LayoutS3> object = Object();
            object->SetReconstructFlag(true);

            // What the listing of the pieces itself reports.
            std::vector<DZRFInfo> pieces;
            std::vector<std::string> folders;
            const bool listed = object->GetRemoteFileList("d/g.FOLDER", pieces, folders, false, false);
            ASSERT_EQ(listed, c.failingPage == 0);
            const uint64_t listingError = object->GetLastErrorCode();
            ASSERT_TRUE(listed || (listingError != 0 && !object->IsItemNotFound(listingError))) << listingError;
            m_oServer.clearRequests();

            bool answered;
            std::vector<DZRFInfo> files;
            if (listing) {
                answered = object->GetLogicalFileList("bkt/d", files, folders, false, 0);
                EXPECT_TRUE(folders.empty());
            } else {
                answered = object->GetFileSize("bkt/d/g") == 3 * kLayoutPiece;
            }
            if (c.failingPage != 0) {
                EXPECT_FALSE(answered);
                EXPECT_EQ(object->GetLastErrorCode(), listingError) << object->GetLastErrorText();
                EXPECT_EQ(Sent("PUT", "d/g.SIZE"), 0u) << "nothing is written";
                EXPECT_TRUE(files.empty());
                continue;
            }
            EXPECT_TRUE(answered) << object->GetLastErrorText();
            EXPECT_EQ(Sent("PUT", "d/g.SIZE"), 1u);
            {
                std::lock_guard<std::mutex> lock(m_oMutex);
                EXPECT_STREQ(m_Objects["d/g.SIZE"].c_str(), "1048576 3 3145728 0");
            }
            if (listing) {
                ASSERT_EQ(files.size(), 1u);
                EXPECT_EQ(files[0].m_sName, "bkt/d/g");
                EXPECT_EQ(files[0].m_llSize, 3 * kLayoutPiece);
            }
        }
    }
}

TEST_F(S3Layout, ADownloadThatBreaksOffLeavesTheLocalFileAsItWas)
{
    const std::string data = Pattern(300000, 4);
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_Objects["d/native.bin"] = data;
    }
    struct Case {
        const char* what;
        bool targetExists;
        bool cut;
    };
    const Case cases[] = {
        {"over a file, cut", true, true},
        {"no file, cut", false, true},
        {"over a file, whole", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir local;
        const std::string target = local.file("down/target.bin");
        std::filesystem::create_directories(local.file("down"));
        if (c.targetExists)
            WriteWholeFile(target, "the file that was there");
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_bCutReads = c.cut;
        }
        std::unique_ptr<LayoutS3> object = Object();
        const bool downloaded = object->DownloadCloudFile("bkt/d/native.bin", target);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(local.file("down")))
            left.push_back(entry.path().filename().string());
        if (c.cut) {
            EXPECT_FALSE(downloaded);
            EXPECT_NE(object->GetLastErrorCode(), 0u);
            EXPECT_EQ(left, c.targetExists ? std::vector<std::string>{"target.bin"} : std::vector<std::string>{})
                << "no partial file stays";
            if (c.targetExists) {
                EXPECT_EQ(ReadWholeFile(target), "the file that was there");
            }
        } else {
            EXPECT_TRUE(downloaded) << object->GetLastErrorText();
            EXPECT_EQ(left, std::vector<std::string>{"target.bin"});
            EXPECT_TRUE(ReadWholeFile(target) == data);
        }
    }
}

}  // namespace
