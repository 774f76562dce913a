#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/CRemoteFileSet.h"
#include "base/EngineFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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


}  // namespace
