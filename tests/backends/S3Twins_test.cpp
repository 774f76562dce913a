// Names held in both layouts on an S3 service played by a loopback server: a file in pieces with
// its size record, and an object of the same name beside them, a leftover the record hides. Every
// removal of such a name takes the object before the record, so a removal refused part way leaves
// the file or no file, never the object; a listing of files names it once, as its record says.

#include "S3TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

constexpr size_t kPieceKB = 64;

class S3Twins : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oServer.onDefault([this](const RecordedRequest& request) { return Answer(request); });
    }

    std::unique_ptr<TestS3> Object()
    {
        auto object = std::make_unique<TestS3>(2, m_oServer.baseUrl() + "//AKID", "SECRET", "bkt", 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(0);
        return object;
    }

    // "d/x": a file of three pieces with its record, and a native object of its name beside them;
    // "d/y": a plain file in pieces.
    void StoreTwin()
    {
        auto object = Object();
        for (const auto& [name, data] : {std::pair{"bkt/d/x", m_sFile}, std::pair{"bkt/d/y", m_sFile}}) {
            ASSERT_TRUE(object->OpenFile(name, 2, kPieceKB)) << object->GetLastErrorText();
            ASSERT_TRUE(object->WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size())));
            ASSERT_TRUE(object->CloseFile()) << object->GetLastErrorText();
        }
        std::lock_guard<std::mutex> lock(m_oMutex);
        Put("d/x", m_sTwin);
    }

    void Put(const std::string& key, const std::string& data)
    {
        m_Objects[key] = data;
        m_oBucket.keys.insert(key);
        m_oBucket.sizes[key] = static_cast<int64_t>(data.size());
    }

    // What a fresh object reads under the name: empty when it does not open.
    std::string Read(const std::string& name)
    {
        auto object = Object();
        std::string data;
        if (object->OpenFile(name, 1, 0)) {
            data.resize(static_cast<size_t>(object->GetFileSize()));
            long long read = 0;
            if (!object->ReadFile(0, data.data(), static_cast<long long>(data.size()), read))
                data = "(unreadable)";
            data.resize(static_cast<size_t>(read));
        }
        object->CloseFile();
        return data;
    }

    FakeResponse Answer(const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        const std::string path = Decode(request.path);
        const auto query = ParseQuery(request.query);
        const bool deletes = request.method == "DELETE" || (request.method == "POST" && query.count("delete") != 0);
        const bool refused = deletes && m_iDeletesServed >= 0 && m_iDeletesLeft-- <= 0;
        if (request.method == "POST" && query.count("delete") != 0) {
            std::string errors;
            for (const std::string& key : ElementTexts(request.body, "Key")) {
                if (refused || m_sRefusedKey == key) {
                    errors += "<Error><Key>" + EscapeXmlText(key) +
                              "</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
                    continue;
                }
                m_Objects.erase(key);
                m_oBucket.keys.erase(key);
            }
            return Xml(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DeleteResult>" + errors + "</DeleteResult>");
        }
        if (path == "/bkt" || path == "/bkt/") {
            if (request.query.find("location") != std::string::npos)
                return Xml(200, "<LocationConstraint/>");
            RecordedRequest page = request;
            if (query.count("max-keys") == 0)
                page.query += "&max-keys=2";
            return m_oBucket.List(page);
        }
        const std::string key = path.substr(5);
        if (request.method == "PUT") {
            Put(key, request.body);
            return FakeResponse{200, {{"ETag", "\"" + key + "\""}}, ""};
        }
        if (request.method == "DELETE") {
            if (refused || m_sRefusedKey == key)
                return S3Error(403, "AccessDenied", "Access Denied");
            m_Objects.erase(key);
            m_oBucket.keys.erase(key);
            return FakeResponse{204, {}, ""};
        }
        return StoredObjectAnswer(m_Objects, request.method, key);
    }

    // From now on the service answers served delete requests and refuses every later one; -1:
    // every one is answered.
    void ServeDeletes(int served)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_iDeletesServed = served;
        m_iDeletesLeft = served;
    }

    const std::string m_sFile = Pattern(3 * kPieceKB * 1024 - 100, 21);
    const std::string m_sTwin = Pattern(5000, 22);
    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock;
    std::mutex m_oMutex;
    FakeBucket m_oBucket;
    std::map<std::string, std::string> m_Objects;
    int m_iDeletesServed = -1;
    int m_iDeletesLeft = 0;
    std::string m_sRefusedKey;  // a key whose deletes the service refuses, alone in a batch too
    FakeHttpServer m_oServer;   // last: it stops before what its handler uses goes
};

struct Road {
    const char* name;
    bool batches;
    int32_t bulk;
    std::function<bool(TestS3&)> remove;
};

std::vector<Road> Roads()
{
    return {
        {"RemoveFile", true, 1, [](TestS3& s) { return s.RemoveFile("bkt/d/x"); }},
        {"RemoveFileList in batches", true, 1, [](TestS3& s) { return s.RemoveFileList({"bkt/d/y", "bkt/d/x"}); }},
        {"RemoveFileList one by one", false, 1, [](TestS3& s) { return s.RemoveFileList({"bkt/d/y", "bkt/d/x"}); }},
        {"DeleteFolder in bulk", true, 1, [](TestS3& s) { return s.DeleteFolder("bkt/d", true); }},
        {"DeleteFolder by tree walk", true, 0, [](TestS3& s) { return s.DeleteFolder("bkt/d", true); }},
        {"DeleteFolder one by one", false, 1, [](TestS3& s) { return s.DeleteFolder("bkt/d", true); }},
    };
}

// Refused from the first delete request on, from the second, and so on until the removal goes
// through: the name reads the old file or does not open, and the object beside the record never
// shows.
TEST_F(S3Twins, ARemovalRefusedPartWayNeverShowsTheObjectBesideTheRecord)
{
    for (const Road& road : Roads()) {
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
        for (int served = 0;; ++served) {
            SCOPED_TRACE(std::string(road.name) + ", delete requests served: " + std::to_string(served));
            ResetS3Caches();
            ServeDeletes(-1);
            StoreTwin();
            ServeDeletes(served);
            auto object = Object();
            object->m_bSupportBatchDelete = road.batches;
            const bool removed = road.remove(*object);
            ServeDeletes(-1);
            const std::string read = Read("bkt/d/x");
            EXPECT_TRUE(read.empty() || read == m_sFile) << "reads " << read.size() << " bytes";
            EXPECT_FALSE(read == m_sTwin);
            {
                std::lock_guard<std::mutex> lock(m_oMutex);
                if (removed) {
                    EXPECT_EQ(m_oBucket.keys.count("d/x"), 0u);
                    EXPECT_EQ(m_oBucket.keys.count("d/x.SIZE"), 0u);
                }
                m_Objects.clear();
                m_oBucket.keys.clear();
                m_oBucket.sizes.clear();
            }
            if (removed || served > 20)
                break;
        }
    }
}

// The service takes each key of a batch on its own and keeps the object beside the record: the
// record it would hide stays with it, and the call fails.
TEST_F(S3Twins, AnObjectTheServiceKeepsKeepsTheRecordBesideIt)
{
    for (const Road& road : Roads()) {
        SCOPED_TRACE(road.name);
        ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
        ResetS3Caches();
        StoreTwin();
        m_sRefusedKey = "d/x";
        auto object = Object();
        object->m_bSupportBatchDelete = road.batches;
        EXPECT_FALSE(road.remove(*object));
        m_sRefusedKey.clear();
        EXPECT_EQ(Read("bkt/d/x"), m_sFile);
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_Objects.clear();
        m_oBucket.keys.clear();
        m_oBucket.sizes.clear();
    }
}

// The logical listing and the walk name the file once, from its record.
TEST_F(S3Twins, AListingOfFilesNamesTheNameOnceAsItsRecordSays)
{
    StoreTwin();
    auto object = Object();
    for (bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "recursive" : "one level");
        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        ASSERT_TRUE(object->GetLogicalFileList("bkt/d", objects, names, recursive, 0)) << object->GetLastErrorText();
        std::map<std::string, int64_t> listed;
        for (const DZRFInfo& info : objects) {
            if (info.m_sName.find(".FOLDER/") == std::string::npos) {
                EXPECT_TRUE(listed.emplace(info.m_sName, info.m_llSize).second) << info.m_sName << " twice";
            }
        }
        EXPECT_EQ(listed, (std::map<std::string, int64_t>{{"bkt/d/x", 64}, {"bkt/d/y", 64}}));
    }
    // A listing cut between the pieces' folder and the record: the record is asked for.
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(object->GetLogicalFileList("bkt/d", objects, names, false, 2)) << object->GetLastErrorText();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].m_sName, "bkt/d/x");
    EXPECT_EQ(objects[0].m_llSize, 64);

    std::vector<std::string> walked;
    const auto walker = [](const std::string&, const std::string& name, bool, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(name);
        return CJbError::Success();
    };
    ASSERT_FALSE(object->WalkFolder("bkt/d", &walked, 1, false, walker, 0).IsError());
    EXPECT_EQ(walked, (std::vector<std::string>{"x", "y"}));
}

}  // namespace
