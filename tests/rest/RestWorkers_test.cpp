// The detail and restore pools, with failures and exceptions injected into their items, and the
// storage-class change of one object.

#include "RestTestSupport.h"
#include "request/EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

using namespace dzrf_test;

namespace {

// What an item's call does: succeed, fail with a code, or throw.
struct Outcome {
    unsigned long code = 0;  // 0: success
    bool raise = false;
};

// A backend whose information, listing, restore and storage-class answers are scripted by name.
class ScriptedBackend : public RestTestBackend {
public:
    using RestTestBackend::RestTestBackend;

    std::map<std::string, Outcome> m_mapOutcomes;
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> m_mapFolders;
    bool m_bArchived = false;
    bool m_bAlreadySet = false;

    std::vector<std::string> restored()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::string> names = m_vRestored;
        std::sort(names.begin(), names.end());
        return names;
    }

    bool GetRemoteFileInfo(const std::string& name, DZRFInfo& info) override
    {
        if (!Apply(name))
            return false;
        info.m_sName = m_sRootFolder + "/" + name;
        info.m_llSize = 42;
        return true;
    }
    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& files, std::vector<std::string>& folders,
                           bool, bool) override
    {
        const auto found = m_mapFolders.find(folder);
        if (found == m_mapFolders.end()) {
            SetErrorCode(44107, "no such folder");
            return false;
        }
        for (const std::string& name : found->second.first) {
            DZRFInfo info;
            info.m_sName = m_sRootFolder + "/" + name;
            files.push_back(info);
        }
        for (const std::string& name : found->second.second)
            folders.push_back(m_sRootFolder + "/" + name);
        return true;
    }
    // The whole tree below the folder.
    bool GetCloudRemoteFileList(const std::string& folder, bool, std::vector<DZRFInfo>& files,
                                std::vector<std::string>& folders, bool, unsigned long, bool&, std::string&) override
    {
        std::vector<std::string> subFolders;
        if (!GetRemoteFileList(folder, files, subFolders, false, false))
            return false;
        for (const std::string& sub : subFolders)
            if (!GetCloudRemoteFileList(sub.substr(m_sRootFolder.size() + 1), true, files, folders, false, 0,
                                        m_bUnused, m_sUnused))
                return false;
        return true;
    }
    bool RestoreRemoteFileNoCheck(const std::string& name, int, int, long long& started, long long& inProgress,
                                  long long& available) override
    {
        if (!Apply(name))
            return false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_vRestored.push_back(name);
        }
        if (name.find("available") != std::string::npos)
            available += 1;
        else if (name.find("restoring") != std::string::npos)
            inProgress += 1;
        else
            started += 1;
        return true;
    }
    bool CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
                           bool& restoring) override
    {
        if (!m_bArchived && m_bAlreadySet)
            return DZRESTBaseRemoteFile::CheckStorageClass(name, storageClass, alreadySet, archived, restoring);
        alreadySet = false;
        archived = m_bArchived;
        restoring = false;
        return true;
    }

private:
    bool Apply(const std::string& name)
    {
        const auto found = m_mapOutcomes.find(name);
        if (found == m_mapOutcomes.end())
            return true;
        if (found->second.raise)
            throw std::runtime_error("injected failure");
        SetErrorCode(found->second.code, "scripted failure of " + name);
        return false;
    }

    std::mutex m_Mutex;
    std::vector<std::string> m_vRestored;
    bool m_bUnused = false;
    std::string m_sUnused;
};

// A store of keys whose listings are scripted by the prefix listed: files by key, sub-folders by
// their prefixes, named as such a store names them (root folder, "/", the prefix without its one
// trailing "/"), so that the prefix "/" of keys that begin with "/" has the root folder's name.
class KeyStoreBackend : public ScriptedBackend {
public:
    using ScriptedBackend::ScriptedBackend;

    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> m_mapPrefixes;

    bool GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& files,
                                   std::vector<std::string>& names, bool, bool, unsigned long,
                                   std::vector<std::string>* prefixes) override
    {
        const auto found = m_mapPrefixes.find(prefix);
        if (found == m_mapPrefixes.end()) {
            SetErrorCode(44107, "no keys under " + prefix);
            return false;
        }
        for (const std::string& key : found->second.first) {
            DZRFInfo info;
            info.m_sName = m_sRootFolder + "/" + key;
            files.push_back(info);
        }
        for (const std::string& sub : found->second.second) {
            names.push_back(m_sRootFolder + "/" + FolderOfPrefix(sub));
            if (prefixes != nullptr)
                prefixes->push_back(sub);
        }
        return true;
    }
};

class RestWorkers : public RestFakeServerTest {
protected:
    std::unique_ptr<ScriptedBackend> MakeScripted(int cloudType = 2)
    {
        auto object = std::make_unique<ScriptedBackend>("http://" + Host() + "//acct", "secret", "bucket", cloudType);
        EXPECT_TRUE(object->Init());
        return object;
    }

    ScopedSetting<int32_t> m_oDetailThreads{DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount, 4};
    ScopedSetting<int32_t> m_oRestoreThreads{DZBaseRemoteFile::m_giRestoreFileThreadPoolMaxCount, 4};
};

TEST_F(RestWorkers, FileDetails)
{
    struct Case {
        const char* name;
        int cloudType;
        std::map<std::string, Outcome> outcomes;
        bool ok;
        std::set<unsigned long> codes;  // any of them
        const char* logLine;
    } cases[] = {
        {"every record filled", 2, {}, true, {0}, ""},
        {"one record fails", 2, {{"obj-17", {44107, false}}}, false, {44107}, "HandleGetFileDetailThread() - failed for "},
        {"two records fail", 2, {{"obj-3", {44107, false}}, {"obj-4", {44106, false}}}, false, {44107, 44106},
         "HandleGetFileDetailThread() - failed for "},
        {"an exception fails its record", 2, {{"obj-9", {0, true}}}, false, {103},
         "Failed to call GetRemoteFileInfo() for bucket/obj-9"},
        {"a failure that leaves no code", 2, {{"obj-9", {0, false}}}, false, {103}, ""},
        {"bad request ignored on type 35", 35, {{"obj-5", {44105, false}}}, true, {0},
         "failed to get file details but ignored for bucket/obj-5"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        auto object = MakeScripted(c.cloudType);
        object->m_mapOutcomes = c.outcomes;
        std::vector<DZRFInfo> files(40);
        for (size_t i = 0; i < files.size(); ++i)
            files[i].m_sName = "bucket/obj-" + std::to_string(i);
        EXPECT_EQ(object->GetFileDetails(files), c.ok) << c.name;
        EXPECT_EQ(c.codes.count(object->GetLastErrorCode()), 1u) << c.name << ": " << object->GetLastErrorCode();
        if (c.ok) {
            for (const DZRFInfo& file : files) {
                if (c.outcomes.count(file.m_sName.substr(7)) == 0) {
                    EXPECT_EQ(file.m_llSize, 42) << c.name << " " << file.m_sName;
                }
            }
        }
        if (c.logLine[0] != '\0') {
            EXPECT_FALSE(log.matching(c.logLine).empty()) << c.name;
        }
    }

    auto object = MakeScripted();
    object->SetErrorCode(555, "left from before");
    std::vector<DZRFInfo> none;
    EXPECT_TRUE(object->GetFileDetails(none));
    EXPECT_EQ(object->GetLastErrorCode(), 555u);
}

TEST_F(RestWorkers, RestoreFolderFilters)
{
    const std::vector<std::string> objects = {
        "f/a",
        "f/_DIRECTORY_HOLDER_",
        "f/MEDIA_LABEL_1",
        "f/CHUNK_META_DATA_1",
        "f/SFILE_CONTAINER_1",
        "f/SFILE_CONTAINER_2.FOLDER/0001",
        "f/CHUNKMAP_TRAILER_.FOLDER/x",
    };
    struct Case {
        const char* name;
        int filter;
        int skipTrailer;
        std::vector<std::string> restored;
    } cases[] = {
        {"every object", 0, 1,
         {"f/CHUNK_META_DATA_1", "f/SFILE_CONTAINER_1", "f/SFILE_CONTAINER_2.FOLDER/0001", "f/a"}},
        {"trailers not skipped", 0, 0,
         {"f/CHUNKMAP_TRAILER_.FOLDER/x", "f/CHUNK_META_DATA_1", "f/MEDIA_LABEL_1", "f/SFILE_CONTAINER_1",
          "f/SFILE_CONTAINER_2.FOLDER/0001", "f/a"}},
        {"chunk metadata only", 1, 1, {"f/CHUNK_META_DATA_1"}},
        {"containers only", 2, 1, {"f/SFILE_CONTAINER_1", "f/SFILE_CONTAINER_2.FOLDER/0001"}},
        {"nothing", 3, 1, {}},
    };
    for (const Case& c : cases) {
        ScopedSetting<int32_t> skip(DZBaseRemoteFile::m_giSkipChunkMapTrailer, c.skipTrailer);
        auto object = MakeScripted();
        object->m_bRestoreSupported = true;
        object->m_mapFolders["f"] = {objects, {}};
        long long started = -1;
        long long inProgress = -1;
        long long available = -1;
        EXPECT_TRUE(object->RestoreRemoteFolder("f", 1, 0, c.filter, started, inProgress, available, false, nullptr))
            << c.name;
        EXPECT_EQ(object->restored(), c.restored) << c.name;
        EXPECT_EQ(started, static_cast<long long>(c.restored.size())) << c.name;
        EXPECT_EQ(inProgress, 0) << c.name;
        EXPECT_EQ(available, 0) << c.name;
    }
}

TEST_F(RestWorkers, RestoreFolderOutcomes)
{
    struct Case {
        const char* name;
        std::map<std::string, Outcome> outcomes;
        bool ok;
        unsigned long code;
        long long started, inProgress, available;
        const char* logLine;
    } cases[] = {
        {"all recalled, sub-folders included", {}, true, 0, 3, 1, 1, ""},
        {"method not allowed counts as done", {{"f/one", {44077, false}}}, true, 0, 2, 1, 1, ""},
        {"a failed recall stops the folder", {{"f/one", {44106, false}}}, false, 44106, -1, -1, -1,
         "HandleFileRestoreThread() - failed for f/one"},
        {"an exception fails its object", {{"f/one", {0, true}}}, false, 103, -1, -1, -1,
         "Failed to call RestoreRemoteFile() for f/one"},
        {"a failure inside a sub-folder", {{"f/sub/three", {44106, false}}}, false, 44106, -1, -1, -1, ""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        auto object = MakeScripted();
        object->m_bRestoreSupported = true;
        object->m_mapOutcomes = c.outcomes;
        object->m_mapFolders["f"] = {{"f/one", "f/two-restoring", "f/available-x"}, {"f/sub"}};
        object->m_mapFolders["f/sub"] = {{"f/sub/three", "f/sub/four"}, {}};
        long long started = 0;
        long long inProgress = 0;
        long long available = 0;
        EXPECT_EQ(object->RestoreRemoteFolder("f", 1, 0, 0, started, inProgress, available, false, nullptr), c.ok)
            << c.name;
        EXPECT_EQ(object->GetLastErrorCode(), c.code) << c.name;
        if (c.started >= 0) {
            EXPECT_EQ(started, c.started) << c.name;
            EXPECT_EQ(inProgress, c.inProgress) << c.name;
            EXPECT_EQ(available, c.available) << c.name;
        }
        if (c.logLine[0] != '\0') {
            EXPECT_FALSE(log.matching(c.logLine).empty()) << c.name;
        }
    }
}

// The restore of a folder goes down by the prefixes listed: keys that begin with "/" (under the
// prefix "/", whose folder has the root folder's name) and keys with "//" are restored once each.
TEST_F(RestWorkers, RestoreFolderGoesDownByTheListedPrefixes)
{
    auto object = std::make_unique<KeyStoreBackend>("http://" + Host() + "//acct", "secret", "bucket", 2);
    ASSERT_TRUE(object->Init());
    object->m_bRestoreSupported = true;
    object->m_mapPrefixes[""] = {{"top"}, {"/", "a/"}};
    object->m_mapPrefixes["/"] = {{"/f"}, {"//"}};
    object->m_mapPrefixes["//"] = {{"//g"}, {}};
    object->m_mapPrefixes["a/"] = {{"a/x"}, {"a//"}};
    object->m_mapPrefixes["a//"] = {{"a//y"}, {}};
    long long started = 0;
    long long inProgress = 0;
    long long available = 0;
    ASSERT_TRUE(object->RestoreRemoteFolder("", 1, 0, 0, started, inProgress, available, false, nullptr))
        << object->GetLastErrorText();
    EXPECT_EQ(object->restored(), (std::vector<std::string>{"//g", "/f", "a//y", "a/x", "top"}));
    EXPECT_EQ(started, 5);
}

TEST_F(RestWorkers, RestoreFolderCollectsNamesOrDoesNothing)
{
    auto object = MakeScripted();
    object->m_mapFolders["f"] = {{"f/a", "f/MEDIA_LABEL_1"}, {"f/sub"}};
    object->m_mapFolders["f/sub"] = {{"f/sub/b"}, {}};
    long long started = 7;
    long long inProgress = 7;
    long long available = 7;
    EXPECT_TRUE(object->RestoreRemoteFolder("f", 1, 0, 0, started, inProgress, available, false, nullptr));
    EXPECT_EQ(started, 7) << "restores not supported: nothing happens";
    EXPECT_TRUE(object->restored().empty());

    std::vector<std::string> names;
    EXPECT_TRUE(object->RestoreRemoteFolder("f", 1, 0, 0, started, inProgress, available, true, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"bucket/f/a", "bucket/f/sub/b"}));
    EXPECT_EQ(started + inProgress + available, 0);
    EXPECT_TRUE(object->restored().empty());

    EXPECT_FALSE(object->RestoreRemoteFolder("missing", 1, 0, 0, started, inProgress, available, true, &names));
    EXPECT_EQ(object->GetLastErrorCode(), 44107u);

    long long a = 5, b = 6, c = 7;
    EXPECT_TRUE(object->DZRESTBaseRemoteFile::RestoreRemoteFileNoCheck("x", 1, 0, a, b, c));
    EXPECT_EQ(a + b + c, 18);
}

TEST_F(RestWorkers, StorageClassChange)
{
    m_oServer.on("PUT", "/bucket/obj", FakeResponse{200, {}, ""});
    struct Case {
        const char* name;
        bool alreadySet;
        bool archived;
        const char* objectName;
        long long changed, restoring, set;
        const char* logLine;
    } cases[] = {
        {"already set", true, false, "obj", 0, 0, 1, "obj storage class is set already."},
        {"archived: recalled first", false, true, "obj", 0, 1, 0, "obj is restoring, cannot change the stroage class now."},
        {"changed by a copy onto itself", false, false, "obj", 1, 0, 0, "obj new storage class is set now."},
    };
    for (const Case& c : cases) {
        LogCapture log;
        m_oServer.clearRequests();
        auto object = MakeScripted();
        object->m_bAlreadySet = c.alreadySet;
        object->m_bArchived = c.archived;
        long long changed = -1;
        long long restoring = -1;
        long long set = -1;
        EXPECT_TRUE(object->ChangeStorageClassForRemoteFile(c.objectName, 2, 1, 0, changed, restoring, set)) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
        EXPECT_EQ(restoring, c.restoring) << c.name;
        EXPECT_EQ(set, c.set) << c.name;
        EXPECT_FALSE(log.matching(c.logLine).empty()) << c.name;
        EXPECT_EQ(Requests("PUT").size(), c.changed == 1 ? 1u : 0u) << c.name;
    }
}

}  // namespace
