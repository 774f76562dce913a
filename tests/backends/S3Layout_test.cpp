// The layout of files on an S3 service played by a scripted loopback server that pages its
// listings two keys at a time and can fail a page, cut a read or answer a copy with 200 and no
// copy: a lost size record is rebuilt only from a whole listing of the file's pieces, a download
// that breaks off leaves the local file it was to replace as it was, and a copy is done only
// when its reply is the copy's result.

#include "S3TestSupport.h"
#include "support/StoredFiles.h"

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
        if ((path == "/bkt" || path == "/bkt/") && request.method == "POST" &&
            ParseQuery(request.query).count("delete") != 0) {
            for (const std::string& key : ElementTexts(request.body, "Key"))
                m_Objects.erase(key);
            return m_oBucket.DeleteList(request);
        }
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
            if (Decode(query.at("prefix")) == m_sForbiddenPrefix)
                return S3Error(403, "AccessDenied", "Access Denied");
            return m_oBucket.List(page);
        }
        const std::string key = path.substr(5);
        if (request.method == "PUT" && (!m_bRefuseCopiesOnly || request.hasHeader("x-amz-copy-source")) &&
            m_iPutsRefusedFrom != 0 && ++m_iPuts >= m_iPutsRefusedFrom)
            return S3Error(403, "AccessDenied", "Access Denied");
        if (request.method == "PUT" && request.hasHeader("x-amz-copy-source"))
            return Copy(key, Decode(request.header("x-amz-copy-source")));
        if (request.method == "PUT") {
            m_Objects[key] = request.body;
            m_oBucket.keys.insert(key);
            return FakeResponse{200, {{"ETag", "\"" + key + "\""}}, ""};
        }
        if (request.method == "DELETE" && key == m_sRefusedDelete)
            return S3Error(403, "AccessDenied", "Access Denied");
        if (request.method == "DELETE") {
            m_Objects.erase(key);
            m_oBucket.keys.erase(key);
            return FakeResponse{204, {}, ""};
        }
        FakeResponse response = StoredObjectAnswer(m_Objects, request.method, key);
        if (m_bCutReads && request.method == "GET" && response.status == 200)
            response.dropAfter = response.body.size() / 2;
        return response;
    }

    // How the service answers a copy; each copy takes the next, the last stays.
    enum class CopyReply { Result, ErrorDocument, UnknownError, Empty, OtherDocument };

    FakeResponse Copy(const std::string& key, const std::string& source)
    {
        const CopyReply reply = m_CopyReplies.empty() ? CopyReply::Result : m_CopyReplies.front();
        if (m_CopyReplies.size() > 1)
            m_CopyReplies.erase(m_CopyReplies.begin());
        // The service may fail a copy after its 200 has gone out: the error comes in the body.
        switch (reply) {
        case CopyReply::ErrorDocument:
            return S3Error(200, "InternalError", "We encountered an internal error. Please try again.");
        case CopyReply::UnknownError: return S3Error(200, "Odd");
        case CopyReply::Empty: return Text(200, "");
        case CopyReply::OtherDocument: return Xml(200, "<ListBucketResult/>");
        case CopyReply::Result: break;
        }
        const auto found = m_Objects.find(source.substr(5));
        if (!source.starts_with("/bkt/") || found == m_Objects.end())
            return S3Error(404, "NoSuchKey");
        m_Objects[key] = found->second;
        m_oBucket.keys.insert(key);
        return Xml(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CopyObjectResult><LastModified>"
                        "2026-12-16T10:00:00.000Z</LastModified><ETag>&quot;e&quot;</ETag></CopyObjectResult>");
    }

    // Stores an object as another program would.
    void Plant(const std::string& key, const std::string& data)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_Objects[key] = data;
        m_oBucket.keys.insert(key);
    }
    void RefusePutsFrom(int first)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_iPutsRefusedFrom = first;
        m_iPuts = 0;
    }
    // What a host reads under the name: its bytes, or "(absent)".
    static std::string Reads(DZBaseRemoteFile& object, const std::string& path)
    {
        std::string data;
        return ReadStoredFile(object, path, data) ? data : std::string("(absent)");
    }
    // The keys stored below prefix.
    std::vector<std::string> KeysBelow(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        std::vector<std::string> below;
        for (const auto& [key, data] : m_Objects)
            if (key.starts_with(prefix))
                below.push_back(key);
        return below;
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock;
    std::mutex m_oMutex;
    std::vector<CopyReply> m_CopyReplies;
    FakeBucket m_oBucket;
    std::map<std::string, std::string> m_Objects;
    std::string m_sFailingPrefix;
    int m_iFailingPage = 0;  // 1: the first page of that prefix answers 500, 2: the later ones
    std::string m_sForbiddenPrefix;  // its listing answers 403
    bool m_bCutReads = false;
    // From the PUT of this number on (counted from 1; 0: none), every PUT, copies too, is refused.
    int m_iPutsRefusedFrom = 0;
    int m_iPuts = 0;
    bool m_bRefuseCopiesOnly = false;  // only copies count and are refused
    std::string m_sRefusedDelete;      // a key whose DELETE is refused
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

TEST_F(S3Layout, ACopyIsDoneOnlyWithItsResultDocument)
{
    using Reply = CopyReply;
    struct Case {
        const char* what;
        std::vector<Reply> replies;
        uint64_t code;  // 0: copied
    };
    const Case cases[] = {
        {"its result", {Reply::Result}, 0},
        // The service's code decides, as in an error reply: an internal error is tried again.
        {"an error document once", {Reply::ErrorDocument, Reply::Result}, 0},
        {"an error document", {Reply::ErrorDocument}, 44055},
        {"an unknown error name", {Reply::UnknownError}, 44103},
        {"no body", {Reply::Empty}, 44023},
        {"another document", {Reply::OtherDocument}, 44023},
    };
    // Three pieces of 1 MiB or less, or one native object.
    const std::string pieces = Pattern(2 * kLayoutPiece + 100, 7);
    const std::string whole = Pattern(1000, 8);
    for (const Case& c : cases) {
        for (const bool native : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (native ? ", native file" : ", file of pieces"));
            std::unique_ptr<LayoutS3> object = Object();
            object->SetMaxRetry(2);
            {
                std::lock_guard<std::mutex> lock(m_oMutex);
                m_Objects.clear();
                m_oBucket.keys.clear();
                m_CopyReplies.clear();
            }
            const std::string source = native ? "bkt/d/native.bin" : "bkt/d/src";
            const std::string copy = native ? "bkt/d/native-copy.bin" : "bkt/d/copy";
            if (!native) {
                ASSERT_TRUE(object->OpenFile(source, 2, 1024));
                ASSERT_TRUE(object->WriteFile(const_cast<char*>(pieces.data()), static_cast<long long>(pieces.size())));
                ASSERT_TRUE(object->CloseFile()) << object->GetLastErrorText();
            }
            {
                std::lock_guard<std::mutex> lock(m_oMutex);
                if (native)
                    m_Objects["d/native.bin"] = whole;
                m_CopyReplies = c.replies;
            }
            m_oServer.clearRequests();

            const bool copied = object->RemoteCopyFile(source, copy, false);
            std::lock_guard<std::mutex> lock(m_oMutex);
            const std::string record = native ? "d/native-copy.bin" : "d/copy.SIZE";
            if (c.code == 0) {
                EXPECT_TRUE(copied) << object->GetLastErrorText();
                EXPECT_EQ(m_Objects.count(record), 1u);
                continue;
            }
            EXPECT_FALSE(copied);
            EXPECT_EQ(object->GetLastErrorCode(), c.code) << object->GetLastErrorText();
            // Nothing names the copy as done: no size record goes up after pieces that failed.
            EXPECT_EQ(m_Objects.count(record), 0u);
            EXPECT_EQ(Sent("PUT", "d/copy.SIZE"), 0u);
            if (c.replies[0] == Reply::ErrorDocument) {
                EXPECT_GE(Sent("PUT", native ? "d/native-copy.bin" : "d/copy.FOLDER/0"), 2u) << "tried again";
            }
        }
    }
}

// A copy learns all it can of its source and of the file it replaces before it changes anything
// there: pieces the service will not list (403), of its source or of the file there, fail the
// copy, and nothing but reads is sent, whether the source is in pieces or one object to be cut
// into pieces.
TEST_F(S3Layout, ACopyWhosePiecesOrThePiecesThereCannotBeListedChangesNothing)
{
    std::unique_ptr<LayoutS3> object = Object();
    for (const auto& [name, data] : {std::pair{"bkt/C/s", Pattern(200000, 11)}, std::pair{"bkt/C/d", Pattern(200000, 12)}}) {
        ASSERT_TRUE(object->OpenFile(name, 2, 64));
        ASSERT_TRUE(object->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        ASSERT_TRUE(object->CloseFile()) << object->GetLastErrorText();
    }
    std::map<std::string, std::string> before;
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_Objects["C/n"] = Pattern(1000, 13);
        m_oBucket.keys.insert("C/n");
        before = m_Objects;
    }
    const struct {
        const char* forbidden;
        const char* source;
        bool cut;
    } cases[] = {
        {"C/s.FOLDER/", "bkt/C/s", false},
        {"C/d.FOLDER/", "bkt/C/s", false},
        {"C/d.FOLDER/", "bkt/C/n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.cut ? " cut into pieces" : "") + ", " + c.forbidden + " not listed");
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_sForbiddenPrefix = c.forbidden;
        }
        m_oServer.clearRequests();
        EXPECT_FALSE(object->RemoteCopyFile(c.source, "bkt/C/d", c.cut));
        EXPECT_NE(object->GetLastErrorText().find("Access Denied"), std::string::npos) << object->GetLastErrorText();
        EXPECT_EQ(object->GetLastErrorText().find("lost"), std::string::npos) << object->GetLastErrorText();
        for (const RecordedRequest& request : m_oServer.requests()) {
            EXPECT_TRUE(request.method == "GET" || request.method == "HEAD") << request.method << " " << request.path;
        }
        std::lock_guard<std::mutex> lock(m_oMutex);
        EXPECT_TRUE(m_Objects == before) << "what is stored is as it was";
    }
}

// A folder copy listed two keys a page, so that records and pieces come apart, replaces each file
// whole: a hole of the source reads as zeros in the copy, the pieces the file there had past the
// copy's end go, and a native file replaces a file in pieces.
TEST_F(S3Layout, AFolderCopyListedInSmallPagesReplacesEachFileWhole)
{
    std::unique_ptr<LayoutS3> object = Object();
    auto write = [&object](const std::string& name, const std::string& data, int mode) {
        ASSERT_TRUE(object->OpenFile(name, mode, 64)) << object->GetLastErrorText();
        ASSERT_TRUE(object->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
        ASSERT_TRUE(object->CloseFile()) << object->GetLastErrorText();
    };
    constexpr size_t kPiece = 65536;
    const std::string source = Pattern(3 * kPiece + 9, 13);
    write("bkt/A/s", source, 2);
    write("bkt/B/s", Pattern(10 * kPiece + 1, 14), 2);
    write("bkt/B/n", Pattern(2 * kPiece + 1, 15), 2);
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_Objects["A/n"] = "a native file";
        m_oBucket.keys.insert("A/n");
        // A hole: the piece is not stored.
        m_Objects.erase("A/s.FOLDER/1");
        m_oBucket.keys.erase("A/s.FOLDER/1");
        m_oBucket.pageSize = 2;
    }

    ASSERT_TRUE(object->RemoteCopyFolder("bkt/A", "bkt/B")) << object->GetLastErrorText();
    std::lock_guard<std::mutex> lock(m_oMutex);
    std::vector<std::string> copied;
    for (const auto& [key, data] : m_Objects)
        if (key.starts_with("B/"))
            copied.push_back(key);
    EXPECT_EQ(copied, (std::vector<std::string>{"B/n", "B/s.FOLDER/0", "B/s.FOLDER/2", "B/s.FOLDER/3", "B/s.SIZE"}));
    EXPECT_EQ(m_Objects["B/s.SIZE"], m_Objects["A/s.SIZE"]);
    for (const char* piece : {"0", "2", "3"}) {
        EXPECT_TRUE(m_Objects[std::string("B/s.FOLDER/") + piece] == m_Objects[std::string("A/s.FOLDER/") + piece])
            << piece;
    }
    EXPECT_EQ(m_Objects["B/n"], "a native file");
}

// Pieces without their size record (a removal cut short) are an earlier file's leftovers: a
// folder copy listed two keys a page carries none of them, onto nothing or onto a file of their
// name, which stays as it was, and copies a file whose record comes a page after its pieces.
TEST_F(S3Layout, AFolderCopyCarriesNoLeftoverPieces)
{
    std::unique_ptr<LayoutS3> object = Object();
    ASSERT_TRUE(WriteStoredFile(*object, "bkt/A/x", Pattern(100000, 20), false, 64));
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_Objects.erase("A/x.SIZE");
        m_oBucket.keys.erase("A/x.SIZE");
        m_oBucket.pageSize = 2;
    }
    const std::string y = Pattern(100000, 21);
    ASSERT_TRUE(WriteStoredFile(*object, "bkt/A/y", y, false, 64));
    for (const bool fileThere : {false, true}) {
        SCOPED_TRACE(fileThere ? "onto a file of the leftovers' name" : "onto nothing");
        const std::string destination = fileThere ? "F" : "E";
        if (fileThere) {
            ASSERT_TRUE(WriteStoredFile(*object, "bkt/F/x", "the file there", false, 64));
        }
        const std::vector<std::string> before = KeysBelow(destination + "/x");
        ASSERT_TRUE(object->RemoteCopyFolder("bkt/A", "bkt/" + destination)) << object->GetLastErrorText();
        EXPECT_EQ(KeysBelow(destination + "/x"), before);
        if (fileThere) {
            EXPECT_EQ(Reads(*object, "bkt/F/x"), "the file there");
        }
        EXPECT_TRUE(Reads(*object, "bkt/" + destination + "/y") == y);
        EXPECT_EQ(KeysBelow(destination + "/y"),
                  (std::vector<std::string>{destination + "/y.FOLDER/0", destination + "/y.FOLDER/1",
                                            destination + "/y.SIZE"}));
    }
}

// A folder copy costs what its objects cost: what it lands on it learns from a listing of the
// destination, as it learns its source, and the records it takes away go in one request.
TEST_F(S3Layout, AFolderCopyCostsWhatItsObjectsCost)
{
    std::unique_ptr<LayoutS3> object = Object();
    for (int i = 0; i < 40; ++i) {
        Plant("A/n" + std::to_string(i), Pattern(1000, static_cast<uint32_t>(i)));
        ASSERT_TRUE(WriteStoredFile(*object, "bkt/A/p" + std::to_string(i), Pattern(100000, static_cast<uint32_t>(100 + i)),
                                    false, 64));
    }
    ASSERT_EQ(KeysBelow("A/").size(), 160u);
    // A few workers, as many clones: the count is the same with any.
    ScopedSetting<int32_t> workers(DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount, 4);
    const struct {
        const char* what;
        size_t most;
    } cases[] = {{"onto an empty folder", 200}, {"onto the copy just made", 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_oServer.clearRequests();
        ASSERT_TRUE(object->RemoteCopyFolder("bkt/A", "bkt/B")) << object->GetLastErrorText();
        EXPECT_LE(m_oServer.requests().size(), c.most);
        std::vector<std::string> copied;
        for (const std::string& key : KeysBelow("A/"))
            copied.push_back("B/" + key.substr(2));
        EXPECT_EQ(KeysBelow("B/"), copied);
        for (int i : {0, 39}) {
            EXPECT_TRUE(Reads(*object, "bkt/B/p" + std::to_string(i)) == Pattern(100000, static_cast<uint32_t>(100 + i)));
            EXPECT_TRUE(Reads(*object, "bkt/B/n" + std::to_string(i)) == Pattern(1000, static_cast<uint32_t>(i)));
        }
    }

    // What the listing of the destination showed is what tells that a copy refused changed
    // nothing of a file there: its record goes back.
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_bRefuseCopiesOnly = true;
    }
    ASSERT_TRUE(WriteStoredFile(*object, "bkt/B/p0", "the file there", false, 64));
    RefusePutsFrom(1);
    EXPECT_FALSE(object->RemoteCopyFolder("bkt/A", "bkt/B"));
    EXPECT_EQ(object->GetLastErrorText().find("lost"), std::string::npos) << object->GetLastErrorText();
    RefusePutsFrom(0);
    EXPECT_EQ(Reads(*object, "bkt/B/p0"), "the file there");
    EXPECT_TRUE(Reads(*object, "bkt/B/p1") == Pattern(100000, 101));
}

// A folder copy into a folder above its source is refused before it writes anything where it
// would write a name inside the source; where it writes none, it copies.
TEST_F(S3Layout, AFolderCopyIntoItsParentNeverWritesIntoItsSource)
{
    std::unique_ptr<LayoutS3> object = Object();
    const std::string y = Pattern(100 * 1024, 1);
    const std::string xy = Pattern(70 * 1024, 2);
    const struct {
        const char* what;
        bool inner;       // the source holds a folder of its own name
        bool innerNative; // and the file in it is one object
    } cases[] = {{"a folder of the source's name, in pieces", true, false},
                 {"a folder of the source's name, native", true, true},
                 {"no folder of the source's name", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_Objects.clear();
            m_oBucket.keys.clear();
        }
        ASSERT_TRUE(WriteStoredFile(*object, "bkt/S/x/y", y, false, 64));
        const std::string inner = c.inner ? "bkt/S/x/x/y" : "bkt/S/x/z/y";
        if (c.innerNative) {
            Plant(inner.substr(4), xy);
        } else {
            ASSERT_TRUE(WriteStoredFile(*object, inner, xy, false, 64));
        }
        const std::vector<std::string> before = KeysBelow("");
        m_oServer.clearRequests();
        const bool copied = object->RemoteCopyFolder("bkt/S/x", "bkt/S");
        if (c.inner) {
            EXPECT_FALSE(copied);
            EXPECT_EQ(object->GetLastErrorCode(), 976u);
            EXPECT_NE(object->GetLastErrorText().find("bkt/S/x/y"), std::string::npos) << object->GetLastErrorText();
            for (const RecordedRequest& request : m_oServer.requests()) {
                EXPECT_EQ(request.method, "GET") << request.path;
            }
            EXPECT_EQ(KeysBelow(""), before);
        } else {
            EXPECT_TRUE(copied) << object->GetLastErrorText();
            EXPECT_TRUE(Reads(*object, "bkt/S/y") == y);
            EXPECT_TRUE(Reads(*object, "bkt/S/z/y") == xy);
        }
        EXPECT_TRUE(Reads(*object, "bkt/S/x/y") == y) << "the source is as it was";
    }
}

// An object copied onto a name held in pieces is the file of that name now: the pieces go, record
// first, once it has landed; a copy that fails leaves the file as it was.
TEST_F(S3Layout, AWholeObjectCopyOntoAFileInPiecesReplacesThatFile)
{
    std::unique_ptr<LayoutS3> object = Object();
    const std::string t = Pattern(50 * 1024, 3);
    const std::string x = Pattern(300 * 1024, 4);
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "the copy refused" : "the copy lands");
        Plant("W/t", t);
        ASSERT_TRUE(WriteStoredFile(*object, "bkt/W/x", x, false, 64));
        RefusePutsFrom(refused ? 1 : 0);
        EXPECT_EQ(object->RemoteCopyCloudFile("bkt/W/t", "bkt/W/x"), !refused) << object->GetLastErrorText();
        RefusePutsFrom(0);
        EXPECT_TRUE(Reads(*object, "bkt/W/x") == (refused ? x : t));
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        ASSERT_TRUE(object->GetLogicalFileList("bkt/W", files, folders, false, 0)) << object->GetLastErrorText();
        EXPECT_EQ(std::count_if(files.begin(), files.end(),
                                [](const DZRFInfo& file) { return file.m_sName == "bkt/W/x"; }),
                  1)
            << "listed once";
        if (!refused) {
            EXPECT_EQ(KeysBelow("W/x"), std::vector<std::string>{"W/x"});
        }
    }
}

// A name held in both layouts reads as its record: the object beside the record is a leftover
// that stays hidden. A rewrite in pieces, a copy of a folder that holds such a name and a copy
// onto one, each with every PUT from the Nth on refused, leave the name reading old, new or
// nothing, never the leftover; and no copy carries it anywhere.
TEST_F(S3Layout, ANameInBothLayoutsNeverReadsTheObjectBesideItsRecord)
{
    const std::string twin = Pattern(2 * 1024, 5);
    const std::string old = Pattern(150 * 1024, 6);
    const std::string fresh = Pattern(100 * 1024, 7);
    enum class Call { Rewrite, CopyFromTwin, CopyOntoTwin, FileCopyOntoTwin };
    const struct {
        const char* what;
        Call call;
    } calls[] = {{"rewrite in pieces", Call::Rewrite},
                 {"folder copy of a name in both layouts", Call::CopyFromTwin},
                 {"folder copy onto a name in both layouts", Call::CopyOntoTwin},
                 {"file copy onto a name in both layouts", Call::FileCopyOntoTwin}};
    for (const auto& c : calls) {
        for (int refusedFrom = 1; refusedFrom <= 7; ++refusedFrom) {
            SCOPED_TRACE(std::string(c.what) + (refusedFrom == 7 ? ", no PUT refused"
                                                                  : ", PUTs refused from the " + std::to_string(refusedFrom)));
            {
                std::lock_guard<std::mutex> lock(m_oMutex);
                m_Objects.clear();
                m_oBucket.keys.clear();
            }
            std::unique_ptr<LayoutS3> object = Object();
            // The name that holds both layouts, its record first, and the old file of the target.
            const std::string name = c.call == Call::CopyFromTwin ? "bkt/S/g" : "bkt/D/g";
            ASSERT_TRUE(WriteStoredFile(*object, name, c.call == Call::CopyFromTwin ? fresh : old, false, 64));
            Plant(name.substr(4), twin);
            if (c.call == Call::CopyFromTwin) {
                Plant("D/g", old);
            } else if (c.call != Call::Rewrite) {
                ASSERT_TRUE(WriteStoredFile(*object, "bkt/S/g", fresh, false, 64));
            }
            RefusePutsFrom(refusedFrom == 7 ? 0 : refusedFrom);
            bool done = false;
            switch (c.call) {
            case Call::Rewrite: done = WriteStoredFile(*object, "bkt/D/g", fresh, false, 64); break;
            case Call::CopyFromTwin:
            case Call::CopyOntoTwin: done = object->RemoteCopyFolder("bkt/S", "bkt/D"); break;
            case Call::FileCopyOntoTwin: done = object->RemoteCopyFile("bkt/S/g", "bkt/D/g", false); break;
            }
            RefusePutsFrom(0);
            const std::string reads = Reads(*object, "bkt/D/g");
            EXPECT_FALSE(reads == twin) << "the leftover shows";
            EXPECT_TRUE(reads == fresh || reads == old || reads == "(absent)") << reads.size() << " bytes";
            if (done) {
                EXPECT_TRUE(reads == fresh) << reads.size() << " bytes";
                std::lock_guard<std::mutex> lock(m_oMutex);
                EXPECT_EQ(m_Objects.count("D/g"), 0u) << "no object beside the record";
            }
            if (c.call == Call::CopyFromTwin) {
                EXPECT_TRUE(Reads(*object, "bkt/S/g") == fresh) << "the source is as it was";
            }
        }
    }
}

// A copy into pieces onto a file in pieces whose removal of what the name holds beside its
// record is refused fails before it takes the record away: the file stays whole, and the error
// does not call it lost.
TEST_F(S3Layout, ACopyIntoPiecesThatCannotRemoveWhatLiesBesideTheRecordKeepsTheFile)
{
    std::unique_ptr<LayoutS3> object = Object();
    const std::string x = Pattern(300 * 1024, 8);
    Plant("W/t", Pattern(50 * 1024, 9));
    ASSERT_TRUE(WriteStoredFile(*object, "bkt/W/x", x, false, 64));
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_sRefusedDelete = "W/x";
    }
    EXPECT_FALSE(object->RemoteCopyFile("bkt/W/t", "bkt/W/x", true));
    EXPECT_NE(object->GetLastErrorText().find("Access Denied"), std::string::npos) << object->GetLastErrorText();
    EXPECT_EQ(object->GetLastErrorText().find("lost"), std::string::npos) << object->GetLastErrorText();
    EXPECT_TRUE(Reads(*object, "bkt/W/x") == x);
}

}  // namespace
