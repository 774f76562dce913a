/*
 * Checks the guard words around a buffer's payload, the process-wide count of allocated bytes, and
 * the test that grants or refuses a request for memory. The count and the two limits are static,
 * so tests compare the count with its value at their start, and the fixture puts limits and memory
 * figures back. Invented machine figures make the exact byte of a refusal testable.
 */
#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/SafeGuardedBuffer.h"
#include "platform/DZSystemMemory.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using dzrf_test::kGiB;
using dzrf_test::kMiB;

class SafeGuardedBufferTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        DZSystemMemory::setProvider(nullptr);
        SafeGuardedBuffer::m_giMaxAllocatedMemoryMB = 0;
        SafeGuardedBuffer::m_giMinReservedSystemMemoryMB = 0;
    }
    static void Machine(uint64_t physical, uint64_t available)
    {
        // The lambda copies both numbers, so it can be called after Machine has returned.
        DZSystemMemory::setProvider([=] { return DZSystemMemory::Figures{physical, available}; });
    }

    dzrf_test::LogCapture m_log;
};

TEST_F(SafeGuardedBufferTest, OwnedBufferIsGuardedAndCounted)
{
    const unsigned long before = SafeGuardedBuffer::GetTotalAllocatedSize();
    {
        SafeGuardedBuffer buffer(100);
        EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), before + 100);
        EXPECT_EQ(buffer.GetBufferSize(), 100u);
        uint32_t head;
        // The guard word lies in the four bytes right before the payload; memcpy reads it whatever
        // its alignment.
        std::memcpy(&head, buffer.GetBuffer() - 4, 4);
        EXPECT_EQ(head, SafeGuardedBuffer::kGuardWord);
        std::memset(buffer.GetBuffer(), 'x', 100);
        EXPECT_TRUE(buffer.Verify());

        buffer.GetBuffer()[100] = 0;  // one byte past the payload
        EXPECT_FALSE(buffer.Verify());
        const std::vector<dzrf_test::LogLine> lines = m_log.lines();
        ASSERT_FALSE(lines.empty());
        // rfind from position 0 is a starts-with test. The first value found is still the right
        // word, since only the guard behind the payload was hit; the rest of the line is not
        // compared.
        EXPECT_EQ(lines.back().text.rfind("Safeguard mismatched, should be 3703221197 but got 3703221197 ", 0), 0u)
            << lines.back().text;
        buffer.Reset();
        EXPECT_TRUE(buffer.Verify());
    }
    EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), before);
}

TEST_F(SafeGuardedBufferTest, WrappedBufferIsNeitherGuardedNorCounted)
{
    char memory[16];
    const unsigned long before = SafeGuardedBuffer::GetTotalAllocatedSize();
    {
        SafeGuardedBuffer wrapped(memory, sizeof(memory));
        EXPECT_EQ(wrapped.GetBuffer(), memory);
        EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), before);
        std::memset(memory, 0, sizeof(memory));
        EXPECT_TRUE(wrapped.Verify());
    }
    EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), before);
}

TEST_F(SafeGuardedBufferTest, DefaultReserveIsAFifthOfMemoryBetweenOneAndTwoGiB)
{
    struct Case {
        uint64_t physical;
        uint64_t reserve;
    } cases[] = {
        {4 * kGiB, kGiB},
        {8 * kGiB, 8 * kGiB / 5},
        {64 * kGiB, 2 * kGiB},
    };
    for (const auto& c : cases) {
        // A fifth of 4 GiB is raised to 1 GiB, a fifth of 64 GiB is cut to 2 GiB, and 8 GiB keeps
        // its 1.6 GiB. With 1001 bytes above the reserve, a request of 1000 leaves one to spare;
        // 1001 leaves exactly the reserve and is refused.
        Machine(c.physical, c.reserve + 1001);
        EXPECT_TRUE(SafeGuardedBuffer::IsSufficientMemory(1000)) << c.physical;
        EXPECT_FALSE(SafeGuardedBuffer::IsSufficientMemory(1001)) << c.physical;
    }
}

TEST_F(SafeGuardedBufferTest, ConfiguredReserveAndCap)
{
    Machine(64 * kGiB, 3221225472ull + 10 * kMiB + 1);
    SafeGuardedBuffer::m_giMinReservedSystemMemoryMB = 3072;
    EXPECT_TRUE(SafeGuardedBuffer::IsSufficientMemory(10 * kMiB));
    EXPECT_FALSE(SafeGuardedBuffer::IsSufficientMemory(10 * kMiB + 1));

    Machine(64 * kGiB, 60 * kGiB);
    const unsigned long alive = SafeGuardedBuffer::GetTotalAllocatedSize();
    // Rounding down and adding one puts the cap more than 100 and at most 101 MiB above what is
    // alive. The 60 MiB buffer counts too, so room comes to between 40 and 41 MiB.
    SafeGuardedBuffer::m_giMaxAllocatedMemoryMB = static_cast<int32_t>((alive + 100 * kMiB) / kMiB + 1);
    const uint64_t cap = static_cast<uint64_t>(SafeGuardedBuffer::m_giMaxAllocatedMemoryMB.load()) * kMiB;
    SafeGuardedBuffer held(60 * kMiB);
    const uint64_t room = cap - SafeGuardedBuffer::GetTotalAllocatedSize();
    EXPECT_FALSE(SafeGuardedBuffer::IsSufficientMemory(room)) << "reaching the cap exactly counts as exceeding";
    EXPECT_TRUE(SafeGuardedBuffer::IsSufficientMemory(room - 1));
}

TEST_F(SafeGuardedBufferTest, OverlargeReleaseClampsTotalToZero)
{
    // Taking one byte more than is counted off an unsigned total would wrap it to a huge value.
    SafeGuardedBuffer::UpdateTotalAllocatedSize(SafeGuardedBuffer::GetTotalAllocatedSize() + 1, true);
    EXPECT_EQ(SafeGuardedBuffer::GetTotalAllocatedSize(), 0u);
    bool logged = false;
    for (const auto& line : m_log.lines())
        logged |= line.text == "SafeGuardedBuffer() attempts to free the memory more than total allocated memeory, "
                          "set total allocated size to 0";
    EXPECT_TRUE(logged);
    SafeGuardedBuffer::UpdateTotalAllocatedSize(0, false);  // keep the count balanced
}

TEST_F(SafeGuardedBufferTest, AvailableMemoryOfTheMachineIsPlausible)
{
    // No provider is set here, so the figures are the machine's own.
    EXPECT_GT(SafeGuardedBuffer::GetSystemMemory(), 0u);
    EXPECT_GT(SafeGuardedBuffer::GetAvailableMemory(), 0u);
    EXPECT_LE(SafeGuardedBuffer::GetAvailableMemory(), SafeGuardedBuffer::GetSystemMemory());
}

}  // namespace
