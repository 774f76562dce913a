#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFLocalFile.h"
#include "base/CRemoteFileSet.h"
#include "base/DZBaseRemoteFileCopy.h"
#include "base/DZBaseRemoteFileInternal.h"
#include "base/EngineFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

namespace {

using dzrf_test::InMemoryBackend;

// Counts its own destruction, so a test sees which instances a pool deletes.
class CountedBackend : public InMemoryBackend {
public:
    explicit CountedBackend(std::atomic<int>* deleted) : m_pDeleted(deleted) {}
    ~CountedBackend() override { ++*m_pDeleted; }

private:
    std::atomic<int>* m_pDeleted;
};

TEST(RemoteFileSet, ClonesTheTemplateAndReusesReturnedInstances)
{
    dzrf_test::TempDir dir;
    std::unique_ptr<DZBaseRemoteFile> source(
        DZBaseRemoteFile::GetRemoteFileInstance(63, dir.path() + "//acct", "pw", "R", 42, 1));
    ASSERT_TRUE(source);
    CRemoteFileSet set(source.get());

    DZBaseRemoteFile* first = set.PopCRemoteFile();
    DZBaseRemoteFile* second = set.PopCRemoteFile();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, source.get());
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetVendorType(), source->GetVendorType());
    EXPECT_EQ(first->GetRootFolder(), "R");
    EXPECT_EQ(first->GetJobID(), 42);
    EXPECT_EQ(first->GetFullAccountName(), source->GetFullAccountName());

    set.PushCRemoteFile(nullptr);
    set.PushCRemoteFile(second);
    set.PushCRemoteFile(first);
    // Returned instances go out again, lowest address first, before any new clone is made.
    DZBaseRemoteFile* low = std::min(first, second);
    DZBaseRemoteFile* high = std::max(first, second);
    EXPECT_EQ(set.PopCRemoteFile(), low);
    EXPECT_EQ(set.PopCRemoteFile(), high);
    set.PushCRemoteFile(low);
    set.PushCRemoteFile(high);
}

TEST(RemoteFileSet, DeletesOnlyTheInstancesItHoldsAndGivesNullWithoutAFactoryObject)
{
    std::atomic<int> deleted{0};
    // Type 1 is served by no backend class: the factory has nothing to clone.
    InMemoryBackend templateObject;
    DZBaseRemoteFile* lent = nullptr;
    {
        CRemoteFileSet set(&templateObject);
        for (int i = 0; i < 3; ++i)
            set.PushCRemoteFile(new CountedBackend(&deleted));
        std::vector<DZBaseRemoteFile*> taken;
        for (int i = 0; i < 3; ++i)
            taken.push_back(set.PopCRemoteFile());
        for (DZBaseRemoteFile* object : taken)
            ASSERT_NE(object, nullptr);
        EXPECT_EQ(set.PopCRemoteFile(), nullptr);
        set.PushCRemoteFile(taken[0]);
        set.PushCRemoteFile(taken[2]);
        lent = taken[1];
    }
    EXPECT_EQ(deleted.load(), 2) << "the instance still lent out is not the set's to delete";
    delete lent;
    EXPECT_EQ(deleted.load(), 3);
}


// Strips the root folder from a path of the in-memory store ("bucket/x" is the object "x").
std::string ObjectOf(const std::string& path)
{
    return path.rfind("bucket/", 0) == 0 ? path.substr(7) : path;
}

// Copies on the server of the in-memory store: objects whole, and byte ranges as parts of the
// multipart upload open on the object. A chosen source (or part index) fails or throws.
class CopyingBackend : public InMemoryBackend {
public:
    explicit CopyingBackend(std::shared_ptr<dzrf_test::InMemoryStore> store = nullptr, bool remoteCopy = true,
                            bool ranges = true)
        : InMemoryBackend(1, "bucket", 0, std::move(store))
    {
        // A store of keys, which lists every object below a folder at once.
        m_bSupportFlatModeFileList = true;
        m_bSupportRemoteCopy = remoteCopy;
        m_bSupportRemoteCopyFileByOneRange = ranges;
        m_bSupportRemoteCopyFileByRanges = ranges;
        SetMultipart(dzrf_test::InMemoryMultipart::Supported);
    }

    bool CopyRemoteFile(const std::string& source, const std::string& destination,
                        const std::string& storageClass) override
    {
        Note("CopyRemoteFile " + source + " " + destination + " [" + storageClass + "]");
        if (source == m_sThrowSource)
            throw std::runtime_error("injected copy exception");
        if (source == m_sFailSource) {
            SetErrorCode(m_ulFailCode, "injected copy failure for " + source);
            return false;
        }
        store().Put(destination, store().Data(ObjectOf(source)));
        return true;
    }

    bool CopySinglePart(const std::string& source, int index, unsigned long long sourceOffset,
                        unsigned long long length, unsigned long long destinationOffset, std::string& tag) override
    {
        Note("CopySinglePart " + std::to_string(index) + " " + source + " " + std::to_string(sourceOffset) + " " +
             std::to_string(length) + " " + std::to_string(destinationOffset));
        if (index == m_iThrowPart)
            throw std::runtime_error("injected part exception");
        if (index == m_iFailPart || static_cast<long long>(sourceOffset) == m_llFailSourceOffset) {
            SetErrorCode(m_ulFailCode, "injected part failure");
            return false;
        }
        const std::string bytes = store().Data(ObjectOf(source)).substr(sourceOffset, length);
        return InMemoryBackend::UploadSinglePart(bytes.data(), "", index, 0, bytes.size(), "", tag);
    }

    // An upload that ends without completing removes the object it was to replace, where set, as
    // one does whose start made the object anew (an Azure page or append blob); else it leaves
    // the object as S3 does.
    bool CleanupMulitpartUpload() override
    {
        return InMemoryBackend::CleanupMulitpartUpload() && (!m_bCleanupRemoves || DeleteRemoteFile(m_sFileName));
    }

    std::vector<std::string> Notes()
    {
        std::lock_guard<std::mutex> lock(m_NotesMutex);
        return m_Notes;
    }

    std::string m_sFailSource;
    std::string m_sThrowSource;
    int m_iFailPart = -1;
    long long m_llFailSourceOffset = -1;  // a part copied from there fails
    bool m_bCleanupRemoves = false;
    int m_iThrowPart = -1;
    uint64_t m_ulFailCode = 976;

private:
    void Note(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_NotesMutex);
        m_Notes.push_back(text);
    }

    std::mutex m_NotesMutex;
    std::vector<std::string> m_Notes;
};

// While alive, the clones a copy pool borrows are CopyingBackend objects on the store, each set
// up by setUp.
class CopyingClones {
public:
    CopyingClones(std::shared_ptr<dzrf_test::InMemoryStore> store, std::function<void(CopyingBackend&)> setUp)
    {
        SetRemoteFileConstructorOverride([store, setUp](int, const std::string&, const std::string&, const std::string&,
                                                        int64_t, int) -> DZBaseRemoteFile* {
            auto* clone = new CopyingBackend(store);
            setUp(*clone);
            return clone;
        });
    }
    ~CopyingClones() { SetRemoteFileConstructorOverride(nullptr); }
    CopyingClones(const CopyingClones&) = delete;
    CopyingClones& operator=(const CopyingClones&) = delete;
};

class CopyWorker : public dzrf_test::EngineTest {};

TEST_F(CopyWorker, ReportsItsFailureToTheCallerAndLaterTasksDoNothing)
{
    struct Case {
        const char* what;
        bool byRange;
        bool failing;
        uint64_t code;  // the failure kept afterwards
        const char* text;
    };
    const Case cases[] = {
        {"whole object copied", false, false, 0, ""},
        {"whole object copy fails", false, true, 976, "injected copy failure for bucket/a"},
        {"range copy without range support", true, false, 789,
         "RemoteCopyFileByRange - not supported for Copy object by Range, file: bucket/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_shared<dzrf_test::InMemoryStore>();
        store->Put("a", "alpha");
        CopyingBackend templateObject(store);
        auto* worker = new CopyingBackend(store, true, false);
        if (c.failing)
            worker->m_sFailSource = "bucket/a";
        CRemoteFileSet set(&templateObject);
        set.PushCRemoteFile(worker);
        DZRFTaskFailure failure;
        DzSafeFlags abort(0);

        auto* record = new CopyFileParameters;
        record->m_pInstanceSet = &set;
        record->m_sSource = "bucket/a";
        record->m_sDestination = "bucket/b";
        record->m_pFailure = &failure;
        record->m_pAbort = &abort;
        record->m_bByRange = c.byRange;
        record->m_ulSize = 5;
        HandleCopyFileThread(record);
        // The worker's own text travels with its code: the caller's object never saw it.
        EXPECT_EQ(failure.Code(), c.code);
        EXPECT_EQ(failure.Text(), c.text);
        EXPECT_EQ(static_cast<int>(abort), c.code != 0 ? 1 : 0);
        EXPECT_EQ(store->Has("b"), c.code == 0);

        // The instance went back to the set, and a task that finds the stop flag set does nothing.
        const size_t copies = worker->Notes().size();
        abort = 1;
        record = new CopyFileParameters;
        record->m_pInstanceSet = &set;
        record->m_sSource = "bucket/a";
        record->m_sDestination = "bucket/c";
        record->m_pFailure = &failure;
        record->m_pAbort = &abort;
        HandleCopyFileThread(record);
        EXPECT_EQ(worker->Notes().size(), copies);
        EXPECT_FALSE(store->Has("c"));
        EXPECT_EQ(set.PopCRemoteFile(), worker);
        set.PushCRemoteFile(worker);
    }
}

TEST_F(CopyWorker, AThrowingCopyOrAMissingObjectFailsTheItem)
{
    auto store = std::make_shared<dzrf_test::InMemoryStore>();
    store->Put("a", "alpha");
    std::atomic<int> deleted{0};
    // Type 1 is served by no backend class: once the set is empty, no clone can be made.
    InMemoryBackend templateObject(1, "bucket", 0, store);
    CRemoteFileSet set(&templateObject);

    struct ThrowingBackend : CopyingBackend {
        ThrowingBackend(std::shared_ptr<dzrf_test::InMemoryStore> store, std::atomic<int>* deleted)
            : CopyingBackend(std::move(store)), m_pDeleted(deleted)
        {
            m_sThrowSource = "bucket/a";
        }
        ~ThrowingBackend() override { ++*m_pDeleted; }
        std::atomic<int>* m_pDeleted;
    };
    set.PushCRemoteFile(new ThrowingBackend(store, &deleted));

    for (const char* text : {"Failed to call CopyCloudFile() for bucket/a: injected copy exception",
                             "HandleCopyFileThread() - no remote file object for bucket/a"}) {
        SCOPED_TRACE(text);
        DZRFTaskFailure failure;
        DzSafeFlags abort(0);
        auto* record = new CopyFileParameters;
        record->m_pInstanceSet = &set;
        record->m_sSource = "bucket/a";
        record->m_sDestination = "bucket/b";
        record->m_pFailure = &failure;
        record->m_pAbort = &abort;
        HandleCopyFileThread(record);
        EXPECT_EQ(failure.Code(), kCopyWorkerFailedCode);
        EXPECT_EQ(failure.Text(), text);
        EXPECT_EQ(static_cast<int>(abort), 1);
        EXPECT_FALSE(store->Has("b"));
        // An object whose copy threw is not lent out again.
        EXPECT_EQ(deleted.load(), 1);
    }
}

// A folder listed in pages: every object of the page goes to one CopyFileList call.
class PagedFolder : public CopyingBackend {
public:
    using CopyingBackend::CopyingBackend;

    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& files,
                                std::vector<std::string>&, bool, unsigned long maxCount, bool& truncated,
                                std::string& marker) override
    {
        m_Listings.push_back(folder + (flat ? " flat " : " ") + std::to_string(maxCount) + " from [" + marker + "]");
        // The destination holds nothing.
        const int total = folder == "src" ? m_iTotal : 0;
        const int start = marker.empty() ? 0 : std::stoi(marker);
        const int end = std::min<int>(total, start + static_cast<int>(maxCount));
        for (int i = start; i < end; ++i) {
            DZRFInfo info;
            info.m_sName = "bucket/src/" + std::to_string(i);
            files.push_back(info);
        }
        truncated = end < total;
        marker = truncated ? std::to_string(end) : std::string();
        return true;
    }

    bool CopyFileList(const std::vector<DZRFInfo>& objects, const std::string& source,
                      const std::string& destination) override
    {
        m_Copies.push_back(std::to_string(objects.size()) + " " + source + " " + destination);
        if (static_cast<int>(m_Copies.size()) == m_iFailCopy) {
            SetErrorCode(976, "injected list copy failure");
            return false;
        }
        return true;
    }

    int m_iTotal = 0;
    int m_iFailCopy = 0;
    std::vector<std::string> m_Listings;
    std::vector<std::string> m_Copies;
};

TEST_F(CopyWorker, AFolderIsCopiedPageByPageUntilTheListingEndsOrACopyFails)
{
    PagedFolder folder;
    folder.m_iTotal = 25000;
    EXPECT_TRUE(folder.RemoteCopyFolder("bucket\\src", "bucket/dst"));
    // What the copy lands on is learned from the destination's listing first.
    EXPECT_EQ(folder.m_Listings, (std::vector<std::string>{"dst flat 10000 from []", "src flat 10000 from []",
                                                           "src flat 10000 from [10000]", "src flat 10000 from [20000]"}));
    EXPECT_EQ(folder.m_Copies, (std::vector<std::string>{"10000 bucket/src bucket/dst", "10000 bucket/src bucket/dst",
                                                         "5000 bucket/src bucket/dst"}));

    PagedFolder failing;
    failing.m_iTotal = 25000;
    failing.m_iFailCopy = 1;
    EXPECT_FALSE(failing.RemoteCopyFolder("bucket/src", "bucket/dst"));
    EXPECT_EQ(failing.GetLastErrorCode(), 976u);
    EXPECT_EQ(failing.m_Copies.size(), 1u);
    EXPECT_EQ(failing.m_Listings.size(), 2u) << "the destination's and the source's first page";

    PagedFolder elsewhere;
    EXPECT_FALSE(elsewhere.RemoteCopyFolder("other/src", "bucket/dst")) << "a folder of another root folder";
    EXPECT_TRUE(elsewhere.m_Listings.empty());
}

TEST_F(CopyWorker, CopyFileListChecksNamesBeforeQueuingAndLeavesAnEmptyListAlone)
{
    CopyingBackend object;
    object.SetErrorCode(55, "earlier");
    EXPECT_TRUE(object.CopyFileList({}, "bucket/src", "bucket/dst"));
    EXPECT_EQ(object.GetLastErrorCode(), 55u);

    std::vector<DZRFInfo> outside(1);
    outside[0].m_sName = "bucket/elsewhere/x";
    EXPECT_FALSE(object.CopyFileList(outside, "bucket/src", "bucket/dst"));
    EXPECT_EQ(object.GetLastErrorCode(), 103u);
    EXPECT_EQ(object.GetLastErrorText(), "bucket/elsewhere/x is not under source folder bucket/src");
    EXPECT_TRUE(object.Notes().empty());
}

TEST_F(CopyWorker, CopyingThroughTheClientLeavesNoWorkFileBehind)
{
    // Without server-side copy the object travels through a local work file.
    class ClientCopy : public CopyingBackend {
    public:
        ClientCopy() : CopyingBackend(nullptr, false, false) {}
        bool DownloadCloudFile(const std::string& source, const std::string& local) override
        {
            m_Steps.push_back("download " + source);
            if (m_bDownloadFails) {
                SetErrorCode(976, "download failed");
                return false;
            }
            dzrf_test::WriteWholeFile(local, store().Data(ObjectOf(source)));
            return true;
        }
        bool UploadCloudFile(const std::string& local, const std::string& destination) override
        {
            m_Steps.push_back("upload " + destination);
            if (m_bUploadFails) {
                SetErrorCode(977, "upload failed");
                return false;
            }
            store().Put(ObjectOf(destination), dzrf_test::ReadWholeFile(local));
            return true;
        }
        bool m_bDownloadFails = false;
        bool m_bUploadFails = false;
        std::vector<std::string> m_Steps;
    };
    struct Case {
        bool downloadFails;
        bool uploadFails;
        uint64_t code;
        size_t steps;
    };
    for (const Case& c : {Case{false, false, 0, 2}, Case{true, false, 976, 1}, Case{false, true, 977, 2}}) {
        auto object = std::make_unique<ClientCopy>();
        object->SetUserWriteFolder(m_oWork.path());
        object->store().Put("a", "alpha");
        object->m_bDownloadFails = c.downloadFails;
        object->m_bUploadFails = c.uploadFails;
        EXPECT_EQ(object->RemoteCopyCloudFile("bucket/a", "bucket/b"), c.code == 0);
        EXPECT_EQ(object->GetLastErrorCode(), c.code);
        EXPECT_EQ(object->m_Steps.size(), c.steps);
        EXPECT_EQ(object->store().Data("b"), c.code == 0 ? "alpha" : "");
        EXPECT_EQ(WorkFiles(), 0u);
    }

    // With server-side copy: one request with the object name of the destination.
    CopyingBackend server;
    server.store().Put("a", "alpha");
    EXPECT_TRUE(server.RemoteCopyCloudFile("bucket/a", "bucket/d/b"));
    EXPECT_EQ(server.Notes(), (std::vector<std::string>{"CopyRemoteFile bucket/a d/b []"}));
}

// Lists with names root folder first, and copies a listed page in the store itself.
class LayoutCopy : public CopyingBackend {
public:
    using CopyingBackend::CopyingBackend;

    bool GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& files,
                                std::vector<std::string>&, bool, unsigned long, bool& truncated,
                                std::string& marker) override
    {
        m_Steps.push_back("list " + folder + (flat ? " flat" : ""));
        if (folder == m_sUnlistable) {
            SetErrorCode(996, "injected listing failure for " + folder);
            return false;
        }
        std::vector<DZRFInfo> found;
        std::vector<std::string> folders;
        InMemoryBackend::GetRemoteFileList(folder, found, folders, true, false);
        // A store may list names in another order than sorted, or a file's record before its
        // pieces.
        if (m_bReversed)
            std::reverse(found.begin(), found.end());
        if (m_bRecordsFirst)
            std::stable_partition(found.begin(), found.end(),
                                  [](const DZRFInfo& info) { return info.m_sName.ends_with(".SIZE"); });
        // A page of m_iPageSize objects from the one the marker counts to.
        const size_t from = marker.empty() ? 0 : std::stoul(marker);
        if (m_iPageSize != 0 && static_cast<int>(from / m_iPageSize) + 1 == m_iFailingPage) {
            SetErrorCode(996, "injected failure of listing page " + std::to_string(m_iFailingPage));
            return false;
        }
        const size_t to = m_iPageSize == 0 ? found.size() : std::min(found.size(), from + m_iPageSize);
        for (size_t at = from; at < to; ++at) {
            found[at].m_sName = "bucket/" + found[at].m_sName;
            files.push_back(found[at]);
        }
        truncated = to < found.size();
        marker = std::to_string(to);
        return true;
    }

    bool CopyFileList(const std::vector<DZRFInfo>& objects, const std::string& source,
                      const std::string& destination) override
    {
        m_Steps.push_back("CopyFileList " + std::to_string(objects.size()) + " " + source + " " + destination);
        // The copies of the pool of clones, as every store makes them.
        if (m_bPooled)
            return DZBaseRemoteFile::CopyFileList(objects, source, destination);
        for (const DZRFInfo& object : objects)
            store().Put(ObjectOf(destination + object.m_sName.substr(source.size())),
                        store().Data(ObjectOf(object.m_sName)));
        return true;
    }

    bool CopyRemoteFile(const std::string& source, const std::string& destination,
                        const std::string& storageClass) override
    {
        m_Steps.push_back("CopyRemoteFile " + source + " " + destination);
        return CopyingBackend::CopyRemoteFile(source, destination, storageClass);
    }

    std::vector<std::string> m_Steps;
    std::string m_sUnlistable;  // a folder whose listing fails
    bool m_bRecordsFirst = false;
    bool m_bReversed = false;
    size_t m_iPageSize = 0;  // objects a listing page holds; 0: every object
    int m_iFailingPage = 0;  // a page whose listing fails, the first being 1; 0: none
    bool m_bPooled = false;
};

TEST_F(CopyWorker, ALogicalFileIsCopiedAsItsPieceFolderThenItsSizeRecordOrAsOneObject)
{
    LayoutCopy object;
    object.SetUserWriteFolder(m_oWork.path());
    const std::string data = Pattern(2 * 4096 + 10);
    ASSERT_TRUE(object.OpenFile("bucket/d/f", dzrf_test::kWrite, 4));
    ASSERT_TRUE(WriteAll(object, data, 4096));
    ASSERT_TRUE(object.CloseFile());

    ASSERT_TRUE(object.RemoteCopyFile("bucket/d/f", "bucket/e/f", true)) << object.GetLastErrorText();
    EXPECT_EQ(object.m_Steps, (std::vector<std::string>{"list d/f.FOLDER flat",
                                                        "CopyFileList 3 bucket/d/f.FOLDER bucket/e/f.FOLDER",
                                                        "CopyRemoteFile bucket/d/f.SIZE e/f.SIZE"}));
    EXPECT_EQ(object.store().Data("e/f.SIZE"), object.store().Data("d/f.SIZE"));
    EXPECT_EQ(object.store().Data("e/f.FOLDER/0") + object.store().Data("e/f.FOLDER/1") +
                  object.store().Data("e/f.FOLDER/2"),
              data);

    // A native file: one object copy, or a refusal to cut it into pieces without ranged copies.
    object.store().Put("d/n", "native bytes");
    object.m_Steps.clear();
    ASSERT_TRUE(object.RemoteCopyFile("bucket/d/n", "bucket/e/n", false)) << object.GetLastErrorText();
    EXPECT_EQ(object.m_Steps, (std::vector<std::string>{"CopyRemoteFile bucket/d/n e/n"}));
    EXPECT_EQ(object.store().Data("e/n"), "native bytes");

    LayoutCopy noRanges(object.sharedStore(), true, false);
    EXPECT_FALSE(noRanges.RemoteCopyFile("bucket/d/n", "bucket/e/m", true));
    EXPECT_EQ(noRanges.GetLastErrorCode(), 789u);
    EXPECT_EQ(noRanges.GetLastErrorText(),
              "RemoteCopyFile - not supported to convert native file to subfiles on server for bucket/d/n");
    EXPECT_TRUE(noRanges.m_Steps.empty());
    EXPECT_FALSE(noRanges.store().Has("e/m"));
}

// Copies each listed page with the pool of clones, as every store does.
class PooledLayoutCopy : public LayoutCopy {
public:
    using LayoutCopy::LayoutCopy;
    bool CopyFileList(const std::vector<DZRFInfo>& objects, const std::string& source,
                      const std::string& destination) override
    {
        return DZBaseRemoteFile::CopyFileList(objects, source, destination);
    }
};

TEST_F(CopyWorker, AFailedCopyOfAListOrAFolderCarriesTheWorkersReason)
{
    PooledLayoutCopy object;
    for (const char* name : {"a", "b", "c"})
        object.store().Put(std::string("src/") + name, name);
    CopyingClones clones(object.sharedStore(), [](CopyingBackend& clone) {
        clone.m_sFailSource = "bucket/src/b";
        clone.m_ulFailCode = 44085;
    });
    std::vector<DZRFInfo> listed(3);
    for (size_t i = 0; i < listed.size(); ++i)
        listed[i].m_sName = std::string("bucket/src/") + static_cast<char>('a' + i);
    const std::function<bool()> copies[] = {
        [&] { return object.CopyFileList(listed, "bucket/src", "bucket/list"); },
        [&] { return object.RemoteCopyFolder("bucket/src", "bucket/folder"); },
    };
    for (const auto& copy : copies) {
        object.SetErrorCode(0, "a text of an earlier call");
        EXPECT_FALSE(copy());
        EXPECT_EQ(object.GetLastErrorCode(), 44085u);
        EXPECT_EQ(object.GetLastErrorText(), "injected copy failure for bucket/src/b");
    }
}

// A copy onto a stored file replaces it as a rewrite does: none of its pieces past the copy's end
// stays, however its record reads, and a copy that stops part way leaves nothing that reads as
// a file.
class CopyOntoAFile : public dzrf_test::EngineTest {
protected:
    static constexpr int64_t kPiece = 4096;

    void SetUp() override
    {
        m_oObject.SetUserWriteFolder(m_oWork.path());
        Write("d/f", m_sCopied);
    }

    void Write(const std::string& name, const std::string& data)
    {
        ASSERT_TRUE(m_oObject.OpenFile("bucket/" + name, dzrf_test::kWrite, kPiece / 1024));
        ASSERT_TRUE(WriteAll(m_oObject, data, kPiece));
        ASSERT_TRUE(m_oObject.CloseFile()) << m_oObject.GetLastErrorText();
    }

    std::string Read(const std::string& name)
    {
        std::string whole;
        if (!m_oObject.OpenFile("bucket/" + name, dzrf_test::kRead, 0))
            return "(" + m_oObject.GetLastErrorText() + ")";
        std::vector<char> buffer(kPiece);
        for (long long got = 1; got > 0;) {
            if (!m_oObject.ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got))
                break;
            whole.append(buffer.data(), static_cast<size_t>(got));
        }
        m_oObject.CloseFile();
        return whole;
    }

    // The stored objects whose names begin with prefix.
    std::vector<std::string> Stored(const std::string& prefix)
    {
        std::vector<std::string> names;
        for (const std::string& name : m_oObject.store().Names())
            if (name.rfind(prefix, 0) == 0)
                names.push_back(name);
        return names;
    }

    size_t PieceDeletes(const std::string& name)
    {
        return m_oObject.store().CountCalls("DeleteRemoteFile " + name + ".FOLDER/");
    }

    // The stored objects whose names begin with prefix, with their bytes.
    std::map<std::string, std::string> Snapshot(const std::string& prefix)
    {
        std::map<std::string, std::string> objects;
        for (const std::string& name : Stored(prefix))
            objects[name] = m_oObject.store().Data(name);
        return objects;
    }

    void Clear(const std::string& prefix)
    {
        for (const std::string& name : Stored(prefix))
            ASSERT_TRUE(m_oObject.DeleteRemoteFile(name));
    }

    // A file of three pieces whose middle one is a hole, and what it reads.
    std::string WriteWithAHole(const std::string& name)
    {
        std::string holed = Pattern(3 * kPiece + 7, 8);
        Write(name, holed);
        EXPECT_TRUE(m_oObject.DeleteRemoteFile(name + ".FOLDER/1"));
        std::fill_n(holed.begin() + kPiece, kPiece, '\0');
        return holed;
    }

    const std::string m_sCopied = Pattern(kPiece + 10, 3);  // two pieces
    const std::string m_sEleven = Pattern(10 * kPiece + 1, 4);
    LayoutCopy m_oObject;
};

TEST_F(CopyOntoAFile, NoPieceOfTheReplacedFileStaysPastTheCopysEnd)
{
    const std::vector<std::string> copyInPieces{"e/f.FOLDER/0", "e/f.FOLDER/1", "e/f.SIZE"};
    struct Case {
        const char* what;
        std::function<void()> before;  // what e/f holds
        size_t pieceDeletes;
    };
    const Case cases[] = {
        {"eleven pieces", [this] { Write("e/f", m_sEleven); }, 9},
        // Its data need four pieces: no delete goes to the other 996 its record names.
        {"a record that counts more pieces than its data needs",
         [this] {
             for (int i = 0; i < 4; ++i)
                 m_oObject.store().Put("e/f.FOLDER/" + std::to_string(i), std::string(kPiece, 'o'));
             m_oObject.store().Put("e/f.SIZE", RecordBytes("4096 1000 12289 0"));
         },
         2},
        {"one object", [this] { m_oObject.store().Put("e/f", "old native bytes"); }, 0},
        {"nothing", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : Stored("e/"))
            ASSERT_TRUE(m_oObject.DeleteRemoteFile(name));
        if (c.before)
            c.before();
        m_oObject.store().ClearCalls();
        ASSERT_TRUE(m_oObject.RemoteCopyFile("bucket/d/f", "bucket/e/f", false)) << m_oObject.GetLastErrorText();
        EXPECT_EQ(m_oObject.GetLastErrorCode(), 0u);
        EXPECT_EQ(Stored("e/"), copyInPieces);
        EXPECT_EQ(PieceDeletes("e/f"), c.pieceDeletes);
        EXPECT_TRUE(Read("e/f") == m_sCopied);
    }

    // A copy onto itself replaces nothing.
    ASSERT_TRUE(m_oObject.RemoteCopyFile("bucket/d/f", "bucket/d/f", false)) << m_oObject.GetLastErrorText();
    EXPECT_EQ(Stored("d/"), (std::vector<std::string>{"d/f.FOLDER/0", "d/f.FOLDER/1", "d/f.SIZE"}));
    EXPECT_TRUE(Read("d/f") == m_sCopied);
}

// A piece missing inside a file's length (a hole) reads as zeros. The copy of such a file onto one
// that has that piece reads as its source: the piece goes, found by the listing the copy makes
// anyway, with no request asking after a piece; one that cannot go fails the copy, named.
TEST_F(CopyOntoAFile, APieceTheSourceLacksIsNoPieceOfTheCopy)
{
    std::string holed = Pattern(3 * kPiece + 7, 8);
    Write("h/f", holed);
    ASSERT_TRUE(m_oObject.DeleteRemoteFile("h/f.FOLDER/1"));
    std::fill_n(holed.begin() + kPiece, kPiece, '\0');
    ASSERT_TRUE(Read("h/f") == holed);

    Write("e/f", m_sEleven);
    m_oObject.store().ClearCalls();
    ASSERT_TRUE(m_oObject.RemoteCopyFile("bucket/h/f", "bucket/e/f", false)) << m_oObject.GetLastErrorText();
    EXPECT_EQ(Stored("e/"), (std::vector<std::string>{"e/f.FOLDER/0", "e/f.FOLDER/2", "e/f.FOLDER/3", "e/f.SIZE"}));
    // Piece 1, and the seven past the copy's end.
    EXPECT_EQ(PieceDeletes("e/f"), 8u);
    EXPECT_EQ(m_oObject.store().CountCalls("GetRemoteFileInfo e/f.FOLDER/"), 0u);
    EXPECT_EQ(m_oObject.store().CountCalls("ReadRemoteFile e/f.FOLDER/"), 0u);
    EXPECT_TRUE(Read("e/f") == holed);

    Write("e/f", m_sEleven);
    m_oObject.store().InjectFault(dzrf_test::InMemoryFault::DeleteFails, "e/f.FOLDER/1", 1, 44000);
    EXPECT_FALSE(m_oObject.RemoteCopyFile("bucket/h/f", "bucket/e/f", false));
    EXPECT_EQ(m_oObject.GetLastErrorCode(), 44000u);
    EXPECT_NE(m_oObject.GetLastErrorText().find("e/f.FOLDER/1"), std::string::npos) << m_oObject.GetLastErrorText();
    EXPECT_NE(m_oObject.GetLastErrorText().find("inside the copy of e/f"), std::string::npos);
    EXPECT_EQ(m_oObject.GetLastErrorText().rfind("RemoteCopyFile() - the file bucket/e/f that the copy was to "
                                                 "replace is lost: ",
                                                 0),
              0u)
        << m_oObject.GetLastErrorText();
    EXPECT_FALSE(m_oObject.store().Has("e/f.SIZE")) << "nothing reads as a file";
    EXPECT_TRUE(Read("h/f") == holed);
}

// A native file cut into pieces by ranged copies onto a file in pieces, on a store that refuses
// the ranged copy (as s3rver refuses UploadPartCopy with a range): while no piece of the file
// there changed, that file stays as it was, its record put back, and the error is the store's.
// Where the copy cannot leave it so, the error says the file is lost, with the store's reason and
// code.
TEST_F(CopyOntoAFile, ANativeFileTheStoreRefusesToCutLeavesTheFileItWasToReplaceOrSaysItIsLost)
{
    dzrf_test::ScopedSetting<int32_t> pieces(DZBaseRemoteFile::m_giPageModeSubFileSizeKB,
                                             static_cast<int32_t>(kPiece / 1024));
    dzrf_test::ScopedSetting<int32_t> oneWorker(DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount, 1);
    m_oObject.store().Put("n", Pattern(3 * kPiece + 5, 9));
    const std::string lost = "RemoteCopyFile() - the file bucket/e/f that the copy was to replace is lost: ";
    enum class After { Kept, RecordGone, NothingStored };
    struct Case {
        const char* what;
        bool native;              // e/f holds one object, else a file in pieces
        long long failingOffset;  // -1: every ranged copy fails
        bool cleanupRemoves;
        bool recordRefused;  // the put of a size record of e/f fails, once
        After after;
        uint64_t code;
        std::string text;
    };
    const std::string refused = "injected part failure";
    const Case cases[] = {
        {"every ranged copy refused", false, -1, false, false, After::Kept, 44085, refused},
        // The refused copy took a piece of the file with it: no record may make it whole again.
        {"a refused copy removes the piece it was to replace", false, -1, true, false, After::NothingStored, 44085,
         lost + refused},
        {"a piece copied before the next was refused", false, kPiece, false, false, After::NothingStored, 44085,
         lost + refused},
        // The pieces stay whole, but nothing reads them as the file any more.
        {"the record cannot be put back", false, -1, false, true, After::RecordGone, 44085,
         lost + refused + "; its size record could not be put back: injected send failure for e/f.SIZE (its pieces "
                          "stay in e/f.FOLDER)"},
        // The open of a file in pieces takes nothing of one object: it stays, whatever the copy did.
        {"onto one object", true, kPiece, false, false, After::Kept, 44085, refused},
        // Every piece copied, but the copy's own record is refused.
        {"the copy's record refused", false, 1LL << 40, false, true, After::NothingStored, 44000,
         lost + "injected send failure for e/f.SIZE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : Stored("e/"))
            ASSERT_TRUE(m_oObject.DeleteRemoteFile(name));
        if (c.native)
            m_oObject.store().Put("e/f", m_sEleven);
        else
            Write("e/f", m_sEleven);
        std::map<std::string, std::string> before;
        for (const std::string& name : Stored("e/"))
            before[name] = m_oObject.store().Data(name);
        if (c.recordRefused)
            m_oObject.store().InjectFault(dzrf_test::InMemoryFault::SendFails, "e/f.SIZE", 1, 44000);
        CopyingClones clones(m_oObject.sharedStore(), [&c](CopyingBackend& clone) {
            if (c.failingOffset < 0)
                clone.m_iFailPart = 0;
            clone.m_llFailSourceOffset = c.failingOffset;
            clone.m_ulFailCode = 44085;
            clone.m_bCleanupRemoves = c.cleanupRemoves;
        });
        EXPECT_FALSE(m_oObject.RemoteCopyFile("bucket/n", "bucket/e/f", true));
        m_oObject.store().ClearFaults();
        EXPECT_EQ(m_oObject.GetLastErrorCode(), c.code);
        EXPECT_EQ(m_oObject.GetLastErrorText(), c.text);
        std::map<std::string, std::string> after;
        for (const std::string& name : Stored("e/"))
            after[name] = m_oObject.store().Data(name);
        switch (c.after) {
        case After::Kept:
            EXPECT_EQ(after, before);
            EXPECT_TRUE(Read("e/f") == m_sEleven);
            break;
        case After::RecordGone:
            before.erase("e/f.SIZE");
            EXPECT_EQ(after, before);
            EXPECT_EQ(Read("e/f").front(), '(') << "the file no longer opens";
            break;
        case After::NothingStored:
            EXPECT_EQ(after, decltype(after){}) << "nothing reads as a file";
            break;
        }
    }
}

TEST_F(CopyOntoAFile, APieceThatCannotBeRemovedFailsTheCopyWithItsCodeAndIsNamed)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint64_t>> deleteFaults;
        std::string gone;  // a piece removed before, whose removal then says not found
        uint64_t code;  // 0: the copy succeeds
        std::vector<std::string> stays;  // pieces of the replaced file past the copy's end
        std::string text;
    };
    const Case cases[] = {
        {"one refused", {{"e/f.FOLDER/5", 44000}}, "", 44000, {"e/f.FOLDER/5"},
         "RemoteCopyFile() - failed to remove the replaced sub file e/f.FOLDER/5, error: "},
        // The first failure is reported; every piece after it is still tried.
        {"two refused", {{"e/f.FOLDER/3", 996}, {"e/f.FOLDER/9", 44000}}, "", 996, {"e/f.FOLDER/3", "e/f.FOLDER/9"},
         "(sub files left past the end of e/f: 2)"},
        {"one already gone", {}, "e/f.FOLDER/4", 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("e/f", m_sEleven);
        for (const auto& [name, code] : c.deleteFaults)
            m_oObject.store().InjectFault(dzrf_test::InMemoryFault::DeleteFails, name, 1, code);
        if (!c.gone.empty()) {
            ASSERT_TRUE(m_oObject.DeleteRemoteFile(c.gone));
        }
        m_oObject.SetDeleteMissingFails(true);
        EXPECT_EQ(m_oObject.RemoteCopyFile("bucket/d/f", "bucket/e/f", false), c.code == 0);
        EXPECT_EQ(m_oObject.GetLastErrorCode(), c.code);
        EXPECT_NE(m_oObject.GetLastErrorText().find(c.text), std::string::npos) << m_oObject.GetLastErrorText();
        std::vector<std::string> expected{"e/f.FOLDER/0", "e/f.FOLDER/1"};
        expected.insert(expected.end(), c.stays.begin(), c.stays.end());
        expected.push_back("e/f.SIZE");
        EXPECT_EQ(Stored("e/"), expected);
        // The copy itself is whole: its record bounds what a read takes.
        EXPECT_TRUE(Read("e/f") == m_sCopied);
        m_oObject.SetDeleteMissingFails(false);
        m_oObject.store().ClearFaults();
    }
}

TEST_F(CopyOntoAFile, ACopyThatStopsPartWayLeavesNothingThatReadsAsAFile)
{
    // The copy's record fails after the pieces went over those of the file it replaces: its
    // pieces and the replaced file's go, and the copy's error stands.
    // The error says that the file there is lost.
    Write("e/f", m_sEleven);
    m_oObject.m_sFailSource = "bucket/d/f.SIZE";
    EXPECT_FALSE(m_oObject.RemoteCopyFile("bucket/d/f", "bucket/e/f", false));
    EXPECT_EQ(m_oObject.GetLastErrorCode(), 976u);
    EXPECT_EQ(m_oObject.GetLastErrorText(), "RemoteCopyFile() - the file bucket/e/f that the copy was to replace is "
                                            "lost: injected copy failure for bucket/d/f.SIZE");
    EXPECT_EQ(Stored("e/"), std::vector<std::string>{});
    EXPECT_TRUE(Read("d/f") == m_sCopied);

    // With no file in pieces there, one object stays, and nothing is lost.
    m_oObject.store().Put("e/f", "one object");
    EXPECT_FALSE(m_oObject.RemoteCopyFile("bucket/d/f", "bucket/e/f", false));
    EXPECT_EQ(m_oObject.GetLastErrorCode(), 976u);
    EXPECT_EQ(m_oObject.GetLastErrorText(), "injected copy failure for bucket/d/f.SIZE");
    EXPECT_EQ(Stored("e/"), std::vector<std::string>{"e/f"});
    m_oObject.m_sFailSource.clear();
    ASSERT_TRUE(m_oObject.DeleteRemoteFile("e/f"));

    // A record that cannot be read fails the copy before anything changes.
    Write("e/f", m_sEleven);
    m_oObject.store().InjectFault(dzrf_test::InMemoryFault::InfoFails, "e/f.SIZE", -1, 44000);
    m_oObject.store().InjectFault(dzrf_test::InMemoryFault::ReadFails, "e/f.SIZE", -1, 44000);
    m_oObject.m_Steps.clear();
    EXPECT_FALSE(m_oObject.RemoteCopyFile("bucket/d/f", "bucket/e/f", false));
    EXPECT_EQ(m_oObject.GetLastErrorCode(), 44000u);
    EXPECT_EQ(m_oObject.GetLastErrorText().find("lost"), std::string::npos) << m_oObject.GetLastErrorText();
    EXPECT_EQ(m_oObject.m_Steps, std::vector<std::string>{});
    m_oObject.store().ClearFaults();
    EXPECT_EQ(Stored("e/").size(), 12u);
    EXPECT_TRUE(Read("e/f") == m_sEleven);
}

// A copy that fails before it changed a piece of the file it was to replace leaves that file as
// it was, its record put back, and its error is the failure's own: a source whose pieces cannot
// be listed is refused before anything there changes. Where a piece changed, the error says the
// file is lost. One object stored under the name stays whatever the copy did.
TEST_F(CopyOntoAFile, ACopyThatFailsBeforeItChangesAPieceLeavesTheFileThere)
{
    dzrf_test::ScopedSetting<int32_t> oneWorker(DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount, 1);
    struct Case {
        const char* what;
        std::string unlistable;  // the source folder whose listing fails
        std::string failing;     // the source object whose copy fails
        bool changes;            // a piece of the file there changed before the failure
        uint64_t code;
        std::string failure;
    };
    const Case cases[] = {
        {"the source's pieces cannot be listed", "d/f.FOLDER", "", false, 996,
         "injected listing failure for d/f.FOLDER"},
        {"the copy of the first piece refused", "", "bucket/d/f.FOLDER/0", false, 976,
         "injected copy failure for bucket/d/f.FOLDER/0"},
        {"a piece copied before the next was refused", "", "bucket/d/f.FOLDER/1", true, 976,
         "injected copy failure for bucket/d/f.FOLDER/1"},
    };
    m_oObject.m_bPooled = true;
    for (const Case& c : cases) {
        for (const bool native : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (native ? ", onto one object" : ", onto a file in pieces"));
            Clear("e/");
            if (native)
                m_oObject.store().Put("e/f", "one object");
            else
                Write("e/f", m_sEleven);
            const auto before = Snapshot("e/");
            m_oObject.m_sUnlistable = c.unlistable;
            CopyingClones clones(m_oObject.sharedStore(),
                                 [&c](CopyingBackend& clone) { clone.m_sFailSource = c.failing; });
            m_oObject.store().ClearCalls();
            EXPECT_FALSE(m_oObject.RemoteCopyFile("bucket/d/f", "bucket/e/f", false));
            m_oObject.m_sUnlistable.clear();
            EXPECT_EQ(m_oObject.GetLastErrorCode(), c.code);
            const bool lost = c.changes && !native;
            EXPECT_EQ(m_oObject.GetLastErrorText(),
                      (lost ? "RemoteCopyFile() - the file bucket/e/f that the copy was to replace is lost: " : "") +
                          c.failure);
            if (!c.changes) {
                EXPECT_EQ(Snapshot("e/"), before);
                EXPECT_TRUE(Read("e/f") == (native ? "one object" : m_sEleven));
            } else {
                // Nothing reads as a file made of two.
                EXPECT_EQ(Stored("e/"), native ? std::vector<std::string>{"e/f"} : std::vector<std::string>{});
            }
            if (!c.unlistable.empty()) {
                EXPECT_EQ(m_oObject.store().CountCalls("DeleteRemoteFile e/"), 0u) << "nothing there was touched";
            }
        }
    }
}

// A hole of the source (a piece it lacks, which reads as zeros) reads as zeros in the copy,
// whatever was stored under the name: a file in pieces, the pieces a removal cut short left
// without their record, or pieces that a record counts fewer of than are there; whether the file
// is copied alone or with its folder.
TEST_F(CopyOntoAFile, NoPieceOfAnEarlierFileShowsThroughAHoleOfTheCopy)
{
    const std::string holed = WriteWithAHole("h/f");
    CopyingClones clones(m_oObject.sharedStore(), [](CopyingBackend&) {});
    const std::vector<std::pair<const char*, std::function<void()>>> befores = {
        {"a file in pieces", [this] { Write("e/f", m_sEleven); }},
        {"pieces without a record",
         [this] {
             Write("e/f", m_sEleven);
             ASSERT_TRUE(m_oObject.DeleteRemoteFile("e/f.SIZE"));
         }},
        {"pieces a record counts one of",
         [this] {
             Write("e/f", m_sEleven);
             m_oObject.store().Put("e/f.SIZE", RecordBytes("4096 1 4096 0"));
         }},
    };
    for (const bool folder : {false, true}) {
        for (const auto& [what, before] : befores) {
            SCOPED_TRACE(std::string(what) + (folder ? ", by a folder copy" : ", by a file copy"));
            Clear("e/");
            before();
            ASSERT_TRUE(folder ? m_oObject.RemoteCopyFolder("bucket/h", "bucket/e")
                               : m_oObject.RemoteCopyFile("bucket/h/f", "bucket/e/f", false))
                << m_oObject.GetLastErrorText();
            EXPECT_EQ(Stored("e/"), (std::vector<std::string>{"e/f.FOLDER/0", "e/f.FOLDER/2", "e/f.FOLDER/3",
                                                              "e/f.SIZE"}));
            EXPECT_TRUE(Read("e/f") == holed);
        }
    }
}

// A folder copy that fails part way, on a store that lists records before pieces: a file whose
// pieces it did not touch keeps its record, one it wrote every piece of is completed, one it
// changed otherwise is named lost, and no record lands over pieces the copy did not finish (a
// native file there stays the file).
TEST_F(CopyOntoAFile, AFolderCopyThatFailsPartWayKeepsWhatItDidNotChangeAndNamesWhatIsLost)
{
    dzrf_test::ScopedSetting<int32_t> oneWorker(DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount, 1);
    const std::string a = Pattern(2 * kPiece + 5, 20);
    const std::string b = Pattern(3 * kPiece, 21);
    const std::string oldA = Pattern(5 * kPiece, 22);
    const std::string oldB = m_sEleven;
    enum class After { Old, Copied, Lost };
    struct Case {
        const char* what;
        bool nativeA;  // dst/a holds one object, else a file in pieces
        std::string failing;
        std::string refusedDelete;  // a piece of dst/a whose removal fails
        After a;
        After b;
        std::string lost;
    };
    const std::string one = "the file bucket/dst/b that the copy was to replace is lost: ";
    const Case cases[] = {
        {"a piece of a refused", true, "bucket/src/a.FOLDER/1", "", After::Old, After::Old, ""},
        {"a piece of b refused", true, "bucket/src/b.FOLDER/1", "", After::Old, After::Lost, one},
        {"a piece of b refused, a in pieces too", false, "bucket/src/b.FOLDER/1", "", After::Copied, After::Lost,
         one},
        {"a piece of b refused, and a piece of a's that a's copy lacks kept", false, "bucket/src/b.FOLDER/1",
         "dst/a.FOLDER/4", After::Lost, After::Lost,
         "2 files that the copy was to replace are lost, among them bucket/dst/a: "},
        {"the record of b refused", true, "bucket/src/b.SIZE", "", After::Copied, After::Lost, one},
    };
    m_oObject.m_bPooled = true;
    m_oObject.m_bRecordsFirst = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clear("src/");
        Clear("dst/");
        Write("src/a", a);
        Write("src/b", b);
        if (c.nativeA)
            m_oObject.store().Put("dst/a", oldA);
        else
            Write("dst/a", oldA);
        Write("dst/b", oldB);
        if (!c.refusedDelete.empty())
            m_oObject.store().InjectFault(dzrf_test::InMemoryFault::DeleteFails, c.refusedDelete, -1, 44000);
        CopyingClones clones(m_oObject.sharedStore(), [&c](CopyingBackend& clone) { clone.m_sFailSource = c.failing; });
        EXPECT_FALSE(m_oObject.RemoteCopyFolder("bucket/src", "bucket/dst"));
        m_oObject.store().ClearFaults();
        EXPECT_EQ(m_oObject.GetLastErrorCode(), 976u);
        EXPECT_EQ(m_oObject.GetLastErrorText(),
                  (c.lost.empty() ? "" : "RemoteCopyFolder() - " + c.lost) + "injected copy failure for " + c.failing);
        const std::pair<const char*, After> reads[] = {{"a", c.a}, {"b", c.b}};
        for (const auto& [name, after] : reads) {
            SCOPED_TRACE(name);
            const std::string read = Read(std::string("dst/") + name);
            switch (after) {
            case After::Old:
                EXPECT_TRUE(read == (*name == 'a' ? oldA : oldB));
                break;
            case After::Copied:
                EXPECT_TRUE(read == (*name == 'a' ? a : b));
                break;
            case After::Lost:
                EXPECT_EQ(read.front(), '(') << "the file no longer opens";
                break;
            }
        }
    }
}

// Pieces the source holds without a record (a removal cut short) are an earlier file's leftovers:
// a folder copy copies none of them, and a file stored under the name there stays as it was,
// while the other files are copied, also a file whose record the listing names on a later page
// than its pieces. Where the listing has settled that no record stands, no request asks.
TEST_F(CopyOntoAFile, AFolderCopyCarriesNoLeftoverPieces)
{
    CopyingClones clones(m_oObject.sharedStore(), [](CopyingBackend&) {});
    m_oObject.m_bPooled = true;
    Write("src/s", m_sCopied);
    ASSERT_TRUE(m_oObject.DeleteRemoteFile("src/s.SIZE"));
    Write("src/t", m_sCopied);
    for (const size_t page : {0, 1, 2}) {
        for (const bool fileThere : {true, false}) {
            SCOPED_TRACE(std::to_string(page) + " objects a page" + (fileThere ? ", onto a file" : ", onto nothing"));
            Clear("dst/");
            if (fileThere)
                Write("dst/s", m_sEleven);
            Write("dst/t", m_sEleven);
            const auto before = Snapshot("dst/s");
            m_oObject.m_iPageSize = page;
            m_oObject.store().ClearCalls();
            ASSERT_TRUE(m_oObject.RemoteCopyFolder("bucket/src", "bucket/dst")) << m_oObject.GetLastErrorText();
            EXPECT_EQ(m_oObject.GetLastErrorCode(), 0u);
            EXPECT_EQ(Snapshot("dst/s"), before);
            if (fileThere) {
                EXPECT_TRUE(Read("dst/s") == m_sEleven);
            }
            EXPECT_TRUE(Read("dst/t") == m_sCopied);
            EXPECT_EQ(Stored("dst/t"), (std::vector<std::string>{"dst/t.FOLDER/0", "dst/t.FOLDER/1", "dst/t.SIZE"}));
            // On one page the listing tells: no record of s.
            EXPECT_EQ(m_oObject.store().CountCalls("GetRemoteFileInfo src/s.SIZE"), page == 0 ? 0u : 1u);
        }
    }
    m_oObject.m_iPageSize = 0;
}

// A folder copy listed a few objects a page, so that a file's pieces and its record come apart,
// replaces each file whole: a hole reads as zeros, no piece of the file there stays, a native
// file replaces one in pieces. One whose listing fails at a page leaves each file there as it
// was, copied, or named lost.
TEST_F(CopyOntoAFile, AFolderCopyListedAFewObjectsAPageReplacesEachFileWhole)
{
    CopyingClones clones(m_oObject.sharedStore(), [](CopyingBackend&) {});
    m_oObject.m_bPooled = true;
    const std::string holed = WriteWithAHole("src/a");
    Write("src/b", m_sCopied);
    m_oObject.store().Put("src/n", "native n");
    // Eight objects.
    for (const bool recordsFirst : {false, true}) {
        for (const size_t page : {1, 2, 3}) {
            for (int failing = 0; failing <= static_cast<int>((8 + page - 1) / page); ++failing) {
                SCOPED_TRACE(std::to_string(page) + " a page" + (recordsFirst ? ", records first" : "") +
                             (failing != 0 ? ", page " + std::to_string(failing) + " fails" : ""));
                Clear("dst/");
                Write("dst/a", m_sEleven);
                Write("dst/b", m_sEleven);
                Write("dst/n", m_sEleven);
                m_oObject.m_bRecordsFirst = recordsFirst;
                m_oObject.m_iPageSize = page;
                m_oObject.m_iFailingPage = failing;
                const bool copied = m_oObject.RemoteCopyFolder("bucket/src", "bucket/dst");
                m_oObject.m_iFailingPage = 0;
                m_oObject.m_iPageSize = 0;
                const std::string text = m_oObject.GetLastErrorText();
                EXPECT_EQ(copied, failing == 0) << text;
                if (copied) {
                    EXPECT_EQ(Stored("dst/"), (std::vector<std::string>{"dst/a.FOLDER/0", "dst/a.FOLDER/2",
                                                                         "dst/a.FOLDER/3", "dst/a.SIZE",
                                                                         "dst/b.FOLDER/0", "dst/b.FOLDER/1",
                                                                         "dst/b.SIZE", "dst/n"}));
                    EXPECT_TRUE(Read("dst/n") == "native n");
                }
                const std::pair<const char*, const std::string*> files[] = {{"a", &holed}, {"b", &m_sCopied}};
                for (const auto& [name, copy] : files) {
                    SCOPED_TRACE(name);
                    const std::string read = Read(std::string("dst/") + name);
                    if (read == *copy)
                        continue;
                    EXPECT_FALSE(copied);
                    if (!read.empty() && read.front() == '(') {
                        EXPECT_NE(text.find(" lost"), std::string::npos) << text;
                    } else {
                        EXPECT_TRUE(read == m_sEleven) << "the file there as it was";
                    }
                }
            }
        }
    }
    m_oObject.m_bRecordsFirst = false;
}

// A source that holds a name in both layouts (a crash between a write and the removal of the
// other layout) reads as its file in pieces, and so does the copy: the object under the name goes
// there, as after a write of the file, wherever the listing's pages part the two.
TEST_F(CopyOntoAFile, AFolderCopyOfANameInBothLayoutsLandsTheFileInPieces)
{
    CopyingClones clones(m_oObject.sharedStore(), [](CopyingBackend&) {});
    m_oObject.m_bPooled = true;
    Write("src/b", m_sCopied);
    m_oObject.store().Put("src/b", "native b");
    for (const bool reversed : {false, true}) {
        for (const size_t page : {0, 1, 2, 3}) {
            SCOPED_TRACE(std::to_string(page) + " a page" + (reversed ? ", the object listed last" : ""));
            Clear("dst/");
            Write("dst/b", m_sEleven);
            m_oObject.m_bReversed = reversed;
            m_oObject.m_iPageSize = page;
            EXPECT_TRUE(m_oObject.RemoteCopyFolder("bucket/src", "bucket/dst")) << m_oObject.GetLastErrorText();
            EXPECT_EQ(Stored("dst/"), (std::vector<std::string>{"dst/b.FOLDER/0", "dst/b.FOLDER/1", "dst/b.SIZE"}));
            EXPECT_TRUE(Read("dst/b") == m_sCopied);
        }
    }
    m_oObject.m_bReversed = false;
    m_oObject.m_iPageSize = 0;
}

// A folder copy that cannot read what one file there is, once the record of another went, puts
// that record back: nothing of either changed.
TEST_F(CopyOntoAFile, AFolderCopyThatCannotLookAtAFileThereKeepsEveryFileThere)
{
    dzrf_test::ScopedSetting<int32_t> oneWorker(DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount, 1);
    CopyingClones clones(m_oObject.sharedStore(), [](CopyingBackend&) {});
    m_oObject.m_bPooled = true;
    Write("src/a", m_sCopied);
    Write("src/b", m_sCopied);
    Write("dst/a", m_sEleven);
    Write("dst/b", m_sEleven);
    const auto before = Snapshot("dst/");
    m_oObject.store().InjectFault(dzrf_test::InMemoryFault::ReadFails, "dst/b.SIZE", -1, 44000);
    EXPECT_FALSE(m_oObject.RemoteCopyFolder("bucket/src", "bucket/dst"));
    m_oObject.store().ClearFaults();
    EXPECT_EQ(m_oObject.GetLastErrorCode(), 44000u);
    EXPECT_EQ(m_oObject.GetLastErrorText().find("lost"), std::string::npos) << m_oObject.GetLastErrorText();
    EXPECT_EQ(Snapshot("dst/"), before);
    EXPECT_TRUE(Read("dst/a") == m_sEleven);
}

// Without copies on the service every object travels through the client: a hole of the source
// reads as zeros in the copy of the file and of its folder, and no piece of the file there stays.
TEST_F(CopyOntoAFile, ACopyThroughTheClientReplacesTheFileThereHolesToo)
{
    const std::string holed = WriteWithAHole("h/f");
    SetRemoteFileConstructorOverride([store = m_oObject.sharedStore()](int, const std::string&, const std::string&,
                                                                      const std::string&, int64_t,
                                                                      int) -> DZBaseRemoteFile* {
        return new LayoutCopy(store, false, false);
    });
    LayoutCopy client(m_oObject.sharedStore(), false, false);
    client.SetUserWriteFolder(m_oWork.path());
    client.m_bPooled = true;
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder copy" : "a file copy");
        Write("e/f", m_sEleven);
        EXPECT_TRUE(folder ? client.RemoteCopyFolder("bucket/h", "bucket/e")
                           : client.RemoteCopyFile("bucket/h/f", "bucket/e/f", false))
            << client.GetLastErrorText();
        EXPECT_TRUE(Read("e/f") == holed);
        EXPECT_EQ(Stored("e/"), (std::vector<std::string>{"e/f.FOLDER/0", "e/f.FOLDER/2", "e/f.FOLDER/3", "e/f.SIZE"}));
    }
    SetRemoteFileConstructorOverride(nullptr);
    EXPECT_EQ(WorkFiles(), 0u);
}

// A folder copied onto itself has nothing to do; into a folder of its own, it would list as its
// source the files it replaces and the copies it makes: refused before anything is copied.
TEST_F(CopyOntoAFile, AFolderCopiedOntoItselfChangesNothingAndIntoItselfIsRefused)
{
    CopyingClones clones(m_oObject.sharedStore(), [](CopyingBackend&) {});
    const auto before = Snapshot("");
    EXPECT_TRUE(m_oObject.RemoteCopyFolder("bucket/d", "bucket/d")) << m_oObject.GetLastErrorText();
    EXPECT_EQ(Snapshot(""), before);
    EXPECT_TRUE(Read("d/f") == m_sCopied);
    EXPECT_FALSE(m_oObject.RemoteCopyFolder("bucket/d", "bucket/d/sub"));
    EXPECT_EQ(m_oObject.GetLastErrorCode(), 976u);
    EXPECT_EQ(m_oObject.GetLastErrorText(), "RemoteCopyFolder() refused to copy bucket/d into bucket/d/sub, a folder "
                                            "inside it");
    EXPECT_EQ(Snapshot(""), before);
}

// The local disk, refusing the removal of the objects named (with code 44000).
class RefusingLocalFile : public DZRFLocalFile {
public:
    explicit RefusingLocalFile(const std::string& folder) : DZRFLocalFile(63, folder + "//acct", "pw", "R", 1, 1) {}
    bool DeleteRemoteFile(const std::string& name) override
    {
        if (m_Refused.count(name) != 0) {
            SetErrorCode(44000, "injected delete failure for " + name);
            return false;
        }
        return DZRFLocalFile::DeleteRemoteFile(name);
    }
    std::set<std::string> m_Refused;
};

// On the local disk, a native file cut into pieces by ranged copies over a file of eleven
// pieces: the pieces past the copy's end go, and one that cannot fails the copy and is named.
TEST_F(CopyWorker, ANativeFileCutIntoPiecesOverALargerFileLeavesNoneOfItsPieces)
{
    dzrf_test::TempDir dir;
    RefusingLocalFile store(dir.path());
    ASSERT_TRUE(store.Init());
    ASSERT_TRUE(store.CreateRootFolder("R"));
    store.SetUserWriteFolder(m_oWork.path());
    ASSERT_TRUE(store.IsSupportRemoteCopyFileByOneRange());
    const std::string copied = Pattern(100, 5);  // one piece, whatever the piece size
    auto write = [&store](const std::string& path, const std::string& data, int mode) {
        ASSERT_TRUE(store.OpenFile(path, mode, 4)) << store.GetLastErrorText();
        ASSERT_TRUE(WriteAll(store, data, 4096)) << store.GetLastErrorText();
        ASSERT_TRUE(store.CloseFile()) << store.GetLastErrorText();
    };
    auto pieces = [&dir] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/R/e.FOLDER"))
            names.insert(entry.path().filename().string());
        return names;
    };
    write("R/n", copied, dzrf_test::kWrite | dzrf_test::kNative);
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "piece 5 cannot be removed" : "every piece can be removed");
        write("R/e", Pattern(10 * 4096 + 1, 6), dzrf_test::kWrite);
        if (refused)
            store.m_Refused.insert("e.FOLDER/5");
        EXPECT_EQ(store.RemoteCopyFile("R/n", "R/e", true), !refused) << store.GetLastErrorText();
        const std::set<std::string> left = refused ? std::set<std::string>{"0", "5"} : std::set<std::string>{"0"};
        EXPECT_EQ(pieces(), left);
        if (refused) {
            EXPECT_EQ(store.GetLastErrorCode(), 44000u);
            EXPECT_NE(store.GetLastErrorText().find("e.FOLDER/5"), std::string::npos) << store.GetLastErrorText();
        }
        store.m_Refused.clear();
        ASSERT_TRUE(store.OpenFile("R/e", dzrf_test::kRead, 0)) << store.GetLastErrorText();
        EXPECT_EQ(store.GetFileSize(), static_cast<long long>(copied.size()));
        store.CloseFile();
    }
}

// Builds "out" from ranges of a source file of 8 KiB pieces whose bytes differ everywhere.
class RangeBuild : public dzrf_test::EngineTest {
protected:
    static constexpr int64_t kPiece = 8192;

    void SetUp() override
    {
        m_pStore = std::make_shared<dzrf_test::InMemoryStore>();
        m_sData = Pattern(3 * kPiece, 5);
        for (int i = 0; i < 3; ++i)
            m_pStore->Put("src.FOLDER/" + std::to_string(i), m_sData.substr(i * kPiece, kPiece));
        m_pSource = std::make_unique<InMemoryBackend>(1, "bucket", 0, m_pStore);
        m_pSource->m_bNative = false;
        m_pSource->m_llSubFileSize = kPiece;
        m_pSource->m_llFileSize = static_cast<int64_t>(m_sData.size());
        m_pSource->m_sFileName = "src";
        m_pDestination = std::make_unique<CopyingBackend>(m_pStore);
        m_pDestination->SetUserWriteFolder(m_oWork.path());
    }

    std::vector<std::string> Parts()
    {
        std::vector<std::string> parts;
        for (const std::string& note : m_pDestination->Notes())
            if (note.rfind("CopySinglePart ", 0) == 0)
                parts.push_back(note.substr(15));
        std::sort(parts.begin(), parts.end());
        return parts;
    }

    std::shared_ptr<dzrf_test::InMemoryStore> m_pStore;
    std::string m_sData;
    std::unique_ptr<InMemoryBackend> m_pSource;
    std::unique_ptr<CopyingBackend> m_pDestination;
};

TEST_F(RangeBuild, PartsFollowTheSourcePiecesAndLandBackToBack)
{
    std::string leading(512, 'L');
    const std::vector<DZRFRange> ranges = {{6144, 4096}, {100, 0}, {0, 2 * kPiece}};
    ASSERT_TRUE(m_pDestination->CopyCloudFileWithRanges(m_pSource.get(), "bucket/out", ranges, leading.data(),
                                                        leading.size(), nullptr, nullptr))
        << m_pDestination->GetLastErrorText();
    // The leading part is 0; a range of length 0 makes no part; a range that ends on a piece
    // boundary ends with a whole piece.
    EXPECT_EQ(Parts(), (std::vector<std::string>{
                           "1 bucket/src.FOLDER/0 6144 2048 512",
                           "2 bucket/src.FOLDER/1 0 2048 2560",
                           "3 bucket/src.FOLDER/0 0 8192 4608",
                           "4 bucket/src.FOLDER/1 0 8192 12800",
                       }));
    EXPECT_EQ(m_pStore->Data("out"), leading + m_sData.substr(6144, 4096) + m_sData.substr(0, 2 * kPiece));
    EXPECT_EQ(m_pStore->Aborts(), 0);
}

TEST_F(RangeBuild, APartThatFailsOrThrowsAbortsTheUploadInsteadOfCompletingIt)
{
    struct Case {
        const char* what;
        bool throws;
        uint64_t partCode;
        uint64_t code;  // the call's error afterwards
        const char* text;
    };
    const Case cases[] = {
        {"part fails", false, 976, 976, "injected part failure"},
        {"part throws", true, 0, kCopyWorkerFailedCode,
         "Failed to call CopyCloudFile() for bucket/src.FOLDER/1: injected part exception"},
        {"part stopped by the engine's abort code", false, 44000, 44000, "injected part failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dzrf_test::ScopedSetting<int32_t> oneThread(DZBaseRemoteFile::m_giGetDetailThreadPoolMaxCount, 1);
        if (c.throws)
            m_pDestination->m_iThrowPart = 1;
        else
            m_pDestination->m_iFailPart = 1;
        m_pDestination->m_ulFailCode = c.partCode;
        const std::vector<DZRFRange> ranges = {{0, 3 * kPiece}};
        EXPECT_FALSE(m_pDestination->CopyCloudFileWithRanges(m_pSource.get(), "bucket/out", ranges, nullptr, 0,
                                                             nullptr, nullptr));
        EXPECT_EQ(m_pDestination->GetLastErrorCode(), c.code);
        EXPECT_EQ(m_pDestination->GetLastErrorText(), c.text);
        EXPECT_EQ(m_pStore->CountCalls("CompleteMulitpart"), 0u);
        EXPECT_EQ(m_pStore->Aborts(), 1);
        EXPECT_FALSE(m_pStore->Has("out"));
    }
}

TEST_F(RangeBuild, RangesOutsideTheSourceAreRefused)
{
    for (const DZRFRange& range : {DZRFRange{-1, 10}, DZRFRange{0, -1}, DZRFRange{3 * kPiece - 10, 11}}) {
        SetUp();
        EXPECT_FALSE(m_pDestination->CopyCloudFileWithRanges(m_pSource.get(), "bucket/out", {range}, nullptr, 0,
                                                             nullptr, nullptr));
        EXPECT_EQ(m_pDestination->GetLastErrorCode(), 103u);
        EXPECT_TRUE(Parts().empty());
        EXPECT_FALSE(m_pStore->Has("out"));
    }
}

// A source read through the client, in reads of at most `m_iChunk` bytes.
class ChunkedSource : public InMemoryBackend {
public:
    ChunkedSource(std::string data, long long chunk) : m_sData(std::move(data)), m_iChunk(chunk)
    {
        m_llFileSize = static_cast<int64_t>(m_sData.size());
    }
    bool SetFilePosition(long long position) override
    {
        m_iPosition = position;
        return true;
    }
    bool ReadFile(void* buffer, long long size, long long& got) override
    {
        if (m_bEndsEarly) {
            got = 0;
            return true;
        }
        got = std::min<long long>({size, m_iChunk, static_cast<long long>(m_sData.size()) - m_iPosition});
        std::memcpy(buffer, m_sData.data() + m_iPosition, static_cast<size_t>(got));
        m_iPosition += got;
        return true;
    }
    std::string m_sData;
    long long m_iChunk;
    long long m_iPosition = 0;
    bool m_bEndsEarly = false;
};

TEST_F(RangeBuild, WithoutServerCopiesTheBytesTravelThroughTheClient)
{
    dzrf_test::ScopedSetting<int32_t> smallPieces(DZBaseRemoteFile::m_giPageModeSubFileSizeKB, 4);
    const std::string data = Pattern(20000, 9);
    ChunkedSource source(data, 3000);
    CopyingBackend destination(m_pStore, false, false);
    destination.SetUserWriteFolder(m_oWork.path());
    struct Seen {
        std::vector<std::string> calls;
    } seen;
    auto callback = [](void* context, const char* bytes, long long count, const DZRFRange& range) {
        static_cast<Seen*>(context)->calls.push_back(std::to_string(range.m_llOffset) + ":" + std::to_string(count) +
                                                     ":" + std::string(bytes, 2));
        return true;
    };
    std::string leading = "HEAD";
    const std::vector<DZRFRange> ranges = {{1000, 7000}, {19000, 1000}};
    ASSERT_TRUE(destination.CopyCloudFileWithRanges(&source, "bucket/out", ranges, leading.data(), leading.size(),
                                                    callback, &seen))
        << destination.GetLastErrorText();
    // One call per range, with the first chunk read.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"1000:3000:" + data.substr(1000, 2),
                                                    "19000:1000:" + data.substr(19000, 2)}));
    std::string written;
    for (int i = 0; m_pStore->Has("out.FOLDER/" + std::to_string(i)); ++i)
        written += m_pStore->Data("out.FOLDER/" + std::to_string(i));
    EXPECT_EQ(written, leading + data.substr(1000, 7000) + data.substr(19000, 1000));

    // A source that stops giving bytes ends the copy instead of looping. The file in pieces the
    // copy was to replace went with its record: the error says it is lost.
    source.m_bEndsEarly = true;
    for (const bool replaces : {false, true}) {
        SCOPED_TRACE(replaces ? "onto the file in pieces" : "onto a new name");
        const std::string name = replaces ? "bucket/out" : "bucket/out2";
        EXPECT_FALSE(destination.CopyCloudFileWithRanges(&source, name, ranges, nullptr, 0, callback, &seen));
        EXPECT_EQ(destination.GetLastErrorCode(), 103u);
        const std::string text = destination.GetLastErrorText();
        EXPECT_EQ(text.rfind("CopyCloudFileWithRanges() - the file bucket/out that the copy was to replace is lost: "
                             "CopyCloudFileWithRanges() - the source ended ",
                             0) == 0,
                  replaces)
            << text;
        EXPECT_FALSE(m_pStore->Has(ObjectOf(name) + ".SIZE"));
    }
}

}  // namespace
