#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/EngineFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using dzrf_test::InMemoryBackend;
using dzrf_test::InMemoryFault;
using dzrf_test::InMemoryStore;

// Lists names as the stores do, root folder first, and cuts a listing at its maximum count.
class RootedBackend : public InMemoryBackend {
public:
    explicit RootedBackend(int cloudType = 1, std::shared_ptr<InMemoryStore> store = nullptr)
        : InMemoryBackend(cloudType, "bucket", 0, std::move(store))
    {
    }

    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& files, std::vector<std::string>& folders,
                           bool recursive, bool details) override
    {
        std::vector<DZRFInfo> found;
        std::vector<std::string> subFolders;
        if (!InMemoryBackend::GetRemoteFileList(folder, found, subFolders, recursive, details))
            return false;
        for (DZRFInfo& info : found) {
            info.m_sName = "bucket/" + info.m_sName;
            files.push_back(info);
        }
        for (const std::string& name : subFolders)
            folders.push_back("bucket/" + name);
        return true;
    }

    bool GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& files, std::vector<std::string>& folders,
                           bool recursive, bool details, unsigned long maxCount) override
    {
        if (!GetRemoteFileList(folder, files, folders, recursive, details))
            return false;
        if (maxCount != 0 && files.size() > maxCount)
            files.resize(maxCount);
        return true;
    }

    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& files,
                                std::vector<std::string>& folders, bool details, unsigned long maxCount,
                                bool& truncated, std::string& marker) override
    {
        m_sCloudCall = folder + (flat ? " flat " : " ") + std::to_string(maxCount) + " [" + marker + "]";
        truncated = true;
        marker = "next";
        return GetRemoteFileList(folder, files, folders, flat, details);
    }

    using InMemoryBackend::m_bSupportFlatModeFileList;
    std::string m_sCloudCall;
};

std::vector<std::string> Names(const std::vector<DZRFInfo>& objects)
{
    std::vector<std::string> names;
    for (const DZRFInfo& object : objects)
        names.push_back(object.m_sName + " " + std::to_string(object.m_llSize));
    std::sort(names.begin(), names.end());
    return names;
}

class Listings : public dzrf_test::EngineTest {
protected:
    // A file of sub-objects of 4 KiB written through the engine.
    void Write(RootedBackend& backend, const std::string& path, size_t size)
    {
        ASSERT_TRUE(backend.OpenFile(path, dzrf_test::kWrite, 4)) << backend.GetLastErrorText();
        const std::string data = Pattern(size);
        if (size != 0) {
            ASSERT_TRUE(WriteAll(backend, data, 4096));
        }
        ASSERT_TRUE(backend.CloseFile()) << backend.GetLastErrorText();
    }
};

TEST_F(Listings, TheLogicalListingShowsFilesAndDropsTheirPieceFoldersAndTheHolder)
{
    RootedBackend backend;
    backend.SetUserWriteFolder(m_oWork.path());
    Write(backend, "bucket/d/a", 5000);
    InMemoryStore& store = backend.store();
    store.Put("d/_DIRECTORY_HOLDER_", "");
    store.Put("d/s/_DIRECTORY_HOLDER_", "");
    store.Put("d/x.SIZE.bak", "1");
    // What another writer stored for a file named "solo.SIZE": no file of this store, and never
    // shown as one, nor as a phantom "solo.SIZE.SIZE" whose removal would take solo.SIZE's record.
    store.Put("d/solo.SIZE.SIZE", RecordBytes("4096 1 10 0"));
    store.Put("d/solo.SIZE.FOLDER/0", "0123456789");
    store.Put("d/q.SIZE.FOLDER/0", "0123456789");
    const dzrf_test::ScopedSetting<int32_t> rebuild(DZBaseRemoteFile::m_giReconstruct, 4);

    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(backend.GetLogicalFileList("bucket/d", objects, names, false, 0)) << backend.GetLastErrorText();
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"bucket/d/a 64", "bucket/d/x.SIZE.bak 1"}));
    EXPECT_EQ(names, (std::vector<std::string>{"bucket/d/s"}));

    // Recursive: files and folders at every depth, neither pieces nor holders.
    Write(backend, "bucket/d/s/b", 10);
    ASSERT_TRUE(backend.GetLogicalFileList("bucket/d", objects, names, true, 0)) << backend.GetLastErrorText();
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"bucket/d/a 64", "bucket/d/s/b 64", "bucket/d/x.SIZE.bak 1"}));
    EXPECT_FALSE(store.Has("d/q.SIZE.SIZE")) << "no record is made for a name of the layout's shape";
}

TEST_F(Listings, AMissingSizeRecordIsRecreatedFromThePiecesOnlyWhenItIsReallyMissing)
{
    struct Case {
        const char* what;
        int reconstruct;
        bool recordExists;
        unsigned long maxCount;
        uint64_t infoFault;  // the probe of the record fails with this code
        bool rewritten;
    };
    const Case cases[] = {
        {"missing record recreated", 1, false, 0, 0, true},
        {"missing record left out by default", 0, false, 0, 0, false},
        {"reconstruction switched off", 2, false, 0, 0, false},
        {"listing cut before an existing record", 0, true, 1, 0, false},
        {"probe of the record fails", 1, false, 0, 976, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dzrf_test::ScopedSetting<int32_t> reconstruct(DZBaseRemoteFile::m_giReconstruct, c.reconstruct);
        RootedBackend backend;
        InMemoryStore& store = backend.store();
        store.Put("d/a", "first");
        store.Put("d/g.FOLDER/0", std::string(4096, 'g'));
        store.Put("d/g.FOLDER/1", std::string(4096, 'g'));
        store.Put("d/g.FOLDER/2", std::string(100, 'g'));
        store.Put("d/g.FOLDER/03", std::string(9000, 'g'));
        // An existing record says more than the pieces show (a file cut back, or pages).
        const std::string record = RecordBytes("4096 5 20000 1");
        if (c.recordExists)
            store.Put("d/g.SIZE", record);
        if (c.infoFault != 0)
            store.InjectFault(InMemoryFault::InfoFails, "d/g.SIZE", 1, c.infoFault);
        store.ClearCalls();

        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        if (c.infoFault != 0) {
            // The file may be whole: a listing that cannot tell fails.
            EXPECT_FALSE(backend.GetLogicalFileList("bucket/d", objects, names, false, c.maxCount));
            EXPECT_EQ(backend.GetLastErrorCode(), c.infoFault);
            EXPECT_EQ(store.CountCalls("SendRemoteFile"), 0u);
            continue;
        }
        ASSERT_TRUE(backend.GetLogicalFileList("bucket/d", objects, names, false, c.maxCount));
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(store.CountCalls("SendRemoteFile d/g.SIZE"), c.rewritten ? 1u : 0u);
        if (c.rewritten) {
            EXPECT_EQ(Names(objects), (std::vector<std::string>{"bucket/d/a 5", "bucket/d/g 8292"}));
            int64_t size = 0;
            int64_t pieceSize = 0;
            int64_t count = 0;
            ASSERT_TRUE(backend.GetFileSize("d/g", size, pieceSize, count));
            EXPECT_EQ(size, 8292);
            EXPECT_EQ(pieceSize, 4096);
            EXPECT_EQ(count, 3);
        } else {
            // An existing record lists the file as the record object itself would have been listed.
            const std::vector<std::string> listed =
                c.recordExists ? std::vector<std::string>{"bucket/d/a 5", "bucket/d/g 64"}
                               : std::vector<std::string>{"bucket/d/a 5"};
            EXPECT_EQ(Names(objects), listed);
            EXPECT_EQ(store.Data("d/g.SIZE"), c.recordExists ? record : std::string());
        }
    }
}

TEST_F(Listings, AFileWithACutPieceGetsNoRecordAndIsLeftOut)
{
    RootedBackend backend;
    backend.SetReconstructFlag(true);
    InMemoryStore& store = backend.store();
    store.Put("d/g.FOLDER/0", std::string(4096, 'g'));
    store.Put("d/g.FOLDER/1", std::string(1000, 'g'));  // cut off when the writer died
    store.Put("d/g.FOLDER/2", std::string(4096, 'g'));
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    ASSERT_TRUE(backend.GetLogicalFileList("bucket/d", objects, names, false, 0));
    EXPECT_TRUE(objects.empty());
    EXPECT_FALSE(store.Has("d/g.SIZE"));
    EXPECT_FALSE(m_oLog.matching("the file is damaged").empty());
}

TEST_F(Listings, StoresOfObjectIdsAndFlatPagesAreRefusedWithoutACall)
{
    struct Case {
        int type;
        const char* folder;
        bool plain;  // GetFileList
        bool paged;  // GetCloudFileList
    };
    const Case cases[] = {
        {45, "", false, false}, {45, "bucket/d", false, false}, {53, "", true, true},
        {53, "bucket/d", false, false}, {59, "", true, false}, {1, "bucket/d", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " [" + c.folder + "]");
        RootedBackend backend(c.type);
        std::vector<DZRFInfo> objects;
        std::vector<std::string> names;
        bool truncated = false;
        std::string marker;
        EXPECT_EQ(backend.GetFileList(c.folder, objects, names, false, 0), c.plain);
        if (!c.plain) {
            EXPECT_EQ(backend.GetLastErrorText(), "DZBaseRemoteFile::GetFileList - not supported for UUID base server");
        }
        EXPECT_EQ(backend.GetCloudFileList(c.folder, false, objects, names, false, 0, truncated, marker), c.paged);
        if (!c.paged) {
            EXPECT_EQ(backend.GetLastErrorText(),
                      "DZBaseRemoteFile::GetCloudFileList - not supported for UUID base server.");
        }
        EXPECT_EQ(backend.GetFileListWithDetails(c.folder, objects, names, false), c.type == 1);
        EXPECT_EQ(backend.GetLastErrorCode(), c.type == 1 ? 0u : 789u);
    }

    RootedBackend backend;
    backend.store().Put("d/a", "1");
    std::vector<DZRFInfo> objects(2);
    std::vector<std::string> names(1);
    bool truncated = true;
    std::string marker = "m";
    EXPECT_FALSE(backend.GetCloudFileList("bucket/d", true, objects, names, false, 10, truncated, marker));
    EXPECT_EQ(backend.GetLastErrorText(),
              "DZBaseRemoteFile::GetCloudFileList - the cloud server doesn't support flat mode file list.");
    EXPECT_EQ(objects.size(), 2u);
    EXPECT_EQ(names.size(), 1u);
    EXPECT_TRUE(truncated);
    EXPECT_TRUE(backend.m_sCloudCall.empty());

    backend.m_bSupportFlatModeFileList = true;
    ASSERT_TRUE(backend.GetCloudFileList("bucket/d", true, objects, names, false, 10, truncated, marker));
    EXPECT_EQ(backend.m_sCloudCall, "d flat 10 [m]");
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"bucket/d/a 1"}));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(marker, "next");
}

TEST_F(Listings, OneTrailingDelimiterIsDroppedWhenSoConfigured)
{
    RootedBackend backend;
    backend.store().Put("d/a", "1");
    std::vector<DZRFInfo> objects;
    std::vector<std::string> names;
    {
        dzrf_test::ScopedSetting<int32_t> drop(DZBaseRemoteFile::m_giRemoveExtraDelimiter, 1);
        backend.store().ClearCalls();
        ASSERT_TRUE(backend.GetFileList("bucket/d/", objects, names, false, 0));
        EXPECT_EQ(backend.store().Calls(), (std::vector<std::string>{"GetRemoteFileList d"}));
        EXPECT_EQ(Names(objects), (std::vector<std::string>{"bucket/d/a 1"}));
    }
}

struct WalkLog {
    std::vector<std::string> calls;
    std::string stopAt;  // the walk function fails for this name
};

CJbError Walker(const std::string& folder, const std::string& name, bool isFolder, void* context)
{
    auto* log = static_cast<WalkLog*>(context);
    log->calls.push_back(folder + " " + name + (isFolder ? "/" : ""));
    if (name == log->stopAt)
        return FXErrorUtil::ErrorMM(FX_CODE_LOCATION, 777, "stop at %s", name.c_str());
    return CJbError::Success();
}

TEST_F(Listings, AWalkVisitsLevelAfterLevelDownToItsDepthAndStopsAtTheFirstError)
{
    RootedBackend backend;
    InMemoryStore& store = backend.store();
    store.Put("d/a", "1");
    store.Put("d/s/b", "2");
    store.Put("d/s/t/c", "3");
    store.Put("d/u/e", "4");

    struct Case {
        int depth;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0, {"bucket/d a", "bucket/d s/", "bucket/d u/"}},
        {1, {"bucket/d a", "bucket/d s/", "bucket/d u/"}},
        {2, {"bucket/d a", "bucket/d s/", "bucket/d u/", "bucket/d/s b", "bucket/d/s t/", "bucket/d/u e"}},
        {5, {"bucket/d a", "bucket/d s/", "bucket/d u/", "bucket/d/s b", "bucket/d/s t/", "bucket/d/u e",
             "bucket/d/s/t c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        WalkLog log;
        const CJbError result = backend.WalkFolder("bucket\\d", &log, c.depth, false, Walker, 0);
        EXPECT_FALSE(result.IsError()) << result.GetDetail();
        EXPECT_EQ(log.calls, c.calls);
    }

    WalkLog stopping;
    stopping.stopAt = "s";
    store.ClearCalls();
    CJbError stopped = backend.WalkFolder("bucket/d", &stopping, 3, false, Walker, 0);
    EXPECT_EQ(FXErrorUtil::GetMMCode(stopped), 777);
    EXPECT_EQ(stopped.GetTrail().size(), 1u);
    EXPECT_EQ(stopping.calls, (std::vector<std::string>{"bucket/d a", "bucket/d s/"}));
    EXPECT_EQ(store.CountCalls("GetRemoteFileList"), 1u) << "no listing after the error";

    WalkLog none;
    const CJbError breadth = backend.WalkFolder("bucket/d", &none, 2, true, Walker, 0);
    EXPECT_EQ(FXErrorUtil::GetErrNo(breadth), 95);
    EXPECT_EQ(breadth.GetDetail(), "[Breadth] first walk is not supported.");
    EXPECT_TRUE(none.calls.empty());

    const CJbError elsewhere = backend.WalkFolder("other/d", &none, 2, false, Walker, 0);
    EXPECT_TRUE(elsewhere.IsError()) << "a failed listing ends the walk with its error";
    EXPECT_TRUE(none.calls.empty());
}

// Keys that begin with "/" lie under the prefix "/", which a listing of the root folder names as
// a folder without a name: its path would be the root folder's own. The walk reports it and does
// not list the root folder again.
TEST_F(Listings, AWalkOfTheRootFolderDoesNotComeBackToIt)
{
    RootedBackend backend;
    InMemoryStore& store = backend.store();
    store.Put("/lead/f", "1");
    store.Put("a", "2");
    WalkLog log;
    log.stopAt = "none";
    const CJbError result = backend.WalkFolder("bucket", &log, 5, false, Walker, 0);
    EXPECT_FALSE(result.IsError()) << result.GetDetail();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"bucket a", "bucket /"}));
    EXPECT_EQ(store.CountCalls("GetRemoteFileList"), 1u);
}

}  // namespace
