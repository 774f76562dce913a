// Spare guarded buffers: what is kept for the next piece, what is freed, and that spares never
// make the memory test refuse what it would grant without them.

#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "common/SpareGuardedBuffers.h"
#include "platform/DZSystemMemory.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

using dzrf_test::kGiB;
using dzrf_test::kMiB;

// While a test runs, one remote-file object is "alive", so spares are kept; the end of the test
// releases them and puts the memory figures back.
class SpareGuardedBuffersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SpareGuardedBuffers::AddUser();
        Machine(64 * kGiB, 60 * kGiB);
    }
    void TearDown() override
    {
        SpareGuardedBuffers::RemoveUser();
        DZSystemMemory::setProvider(nullptr);
        SafeGuardedBuffer::m_giMaxAllocatedMemoryMB = 0;
    }
    static void Machine(uint64_t physical, uint64_t available)
    {
        DZSystemMemory::setProvider([=] { return DZSystemMemory::Figures{physical, available}; });
    }

    dzrf_test::LogCapture m_log;
};

TEST_F(SpareGuardedBuffersTest, AGivenBufferServesTheNextTakeOfItsSize)
{
    SafeGuardedBuffer* const first = SpareGuardedBuffers::Take(2 * kMiB);
    ASSERT_NE(first, nullptr);
    const unsigned long allocated = SafeGuardedBuffer::GetTotalAllocatedSize();
    SpareGuardedBuffers::Give(first);
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), 2 * kMiB);
    EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), allocated) << "a spare stays counted";

    // Another size gets a buffer of its own; the spare waits for its size.
    std::unique_ptr<SafeGuardedBuffer> other(SpareGuardedBuffers::Take(3 * kMiB));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other.get(), first);
    EXPECT_EQ(other->GetBufferSize(), 3 * kMiB);
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), 2 * kMiB);

    std::unique_ptr<SafeGuardedBuffer> again(SpareGuardedBuffers::Take(2 * kMiB));
    EXPECT_EQ(again.get(), first);
    EXPECT_TRUE(again->Verify());
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), 0u);
}

TEST_F(SpareGuardedBuffersTest, SmallDamagedOrSurplusBuffersAreFreed)
{
    const unsigned long before = SafeGuardedBuffer::GetTotalAllocatedSize();
    SpareGuardedBuffers::Give(new SafeGuardedBuffer(kMiB - 1));
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), 0u) << "below the size worth keeping";

    auto* damaged = new SafeGuardedBuffer(kMiB);
    damaged->GetBuffer()[kMiB] = 0;  // one byte past the payload
    SpareGuardedBuffers::Give(damaged);
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), 0u) << "an overrun buffer is never handed out again";
    EXPECT_FALSE(m_log.matching("Safeguard mismatched").empty());

    // Two buffers of just over half the bound: the second does not fit.
    const unsigned long half = SpareGuardedBuffers::kMaxSpareBytes / 2 + 1;
    SpareGuardedBuffers::Give({new SafeGuardedBuffer(half), new SafeGuardedBuffer(half)});
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), half);
    EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), before + half);

    EXPECT_EQ(SpareGuardedBuffers::Release(), half);
    EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), before);
}

TEST_F(SpareGuardedBuffersTest, SparesGiveWayWhenMemoryIsShort)
{
    const unsigned long before = SafeGuardedBuffer::GetTotalAllocatedSize();
    SpareGuardedBuffers::Give(new SafeGuardedBuffer(4 * kMiB));
    ASSERT_EQ(SpareGuardedBuffers::Bytes(), 4 * kMiB);

    // A cap that only leaves room for 8 MiB more once the spare is gone: the memory test grants
    // what it would grant with no spares, and the spare makes way.
    SafeGuardedBuffer::m_giMaxAllocatedMemoryMB = static_cast<int32_t>(before / kMiB + 9);
    EXPECT_TRUE(SafeGuardedBuffer::IsSufficientMemory(8 * kMiB));
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), 0u);
    EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), before);
    EXPECT_FALSE(SafeGuardedBuffer::IsSufficientMemory(10 * kMiB)) << "a refusal stays a refusal";

    // Short of free memory, a buffer given back is freed rather than kept.
    SafeGuardedBuffer::m_giMaxAllocatedMemoryMB = 0;
    Machine(64 * kGiB, 2 * kGiB);
    SpareGuardedBuffers::Give(new SafeGuardedBuffer(4 * kMiB));
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), 0u);
    EXPECT_EQ(SpareGuardedBuffers::Take(4 * kMiB), nullptr) << "no spare, and no memory for a new one";
    EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), before);
}

TEST_F(SpareGuardedBuffersTest, SparesGoWithTheLastObject)
{
    const unsigned long before = SafeGuardedBuffer::GetTotalAllocatedSize();
    SpareGuardedBuffers::AddUser();
    SpareGuardedBuffers::Give(new SafeGuardedBuffer(2 * kMiB));
    SpareGuardedBuffers::RemoveUser();
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), 2 * kMiB) << "another object is still alive";

    SpareGuardedBuffers::RemoveUser();
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), 0u);
    EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), before);
    // With no object left a buffer given back is freed at once.
    SpareGuardedBuffers::Give(new SafeGuardedBuffer(2 * kMiB));
    EXPECT_EQ(SpareGuardedBuffers::Bytes(), 0u);
    SpareGuardedBuffers::AddUser();  // the fixture's own
}

}  // namespace
