// The boot heap: block placement, the limit, exhaustion and emptying.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "boot_heap.h"

namespace {

// The heap is only ever handed out as addresses; the tests use a made-up
// range and never touch the memory.
constexpr uintptr_t test_heap_start = 0x40010000u;
constexpr uintptr_t test_heap_size = 0x10000u;

class BootHeap : public ::testing::Test {
protected:
    void SetUp() override { use_heap(test_heap_start, test_heap_start + test_heap_size); }

    // The state after the start-up code has cleared the zero-initialised area
    // and the driver has set the heap's ends.
    static void use_heap(uintptr_t start, uintptr_t end)
    {
        heap_start = start;
        heap_end = end;
        heap_cursor = 0;
        heap_live_blocks = 0;
    }

    static uintptr_t allocate(int32_t size) { return reinterpret_cast<uintptr_t>(boot_heap_alloc(size)); }
};

TEST_F(BootHeap, NegativeSizesAreRefusedWithoutChangingTheHeap)
{
    ASSERT_EQ(allocate(12), test_heap_start);
    const uintptr_t cursor_before = heap_cursor;
    for (int32_t size : {-1, -4, INT32_MIN, static_cast<int32_t>(0x80000000u), static_cast<int32_t>(0xFFFFFFF0u)}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(boot_heap_alloc(size), nullptr);
        EXPECT_EQ(heap_cursor, cursor_before);
        EXPECT_EQ(heap_live_blocks, 1);
    }
    // Nothing was spoilt: the next block follows the first.
    EXPECT_EQ(allocate(4), test_heap_start + 12);
}

TEST_F(BootHeap, BlocksStartOnFourByteBoundaries)
{
    struct request {
        int32_t size;
        uintptr_t expected_offset;  // from the rounded-up heap start
    };
    // heap_start itself is not aligned here.
    use_heap(test_heap_start + 1, test_heap_start + test_heap_size);
    const std::vector<request> requests = {
        {5, 0},   // first block: heap_start rounded up
        {1, 8},   // after 5 bytes, 8 further on
        {4, 12},  // after 1 byte, 4 further on
        {3, 16},  // an aligned end leaves no gap
        {0, 20},
        {0, 20},  // an empty block takes no room
        {7, 20},
        {1, 28},
    };
    for (const request& r : requests) {
        SCOPED_TRACE(r.size);
        EXPECT_EQ(allocate(r.size), test_heap_start + 4 + r.expected_offset);
    }
    EXPECT_EQ(heap_live_blocks, static_cast<int32_t>(requests.size()));
}

TEST_F(BootHeap, AZeroSizeBlockCountsAsLive)
{
    EXPECT_EQ(allocate(0), test_heap_start);
    EXPECT_EQ(heap_live_blocks, 1);
    boot_heap_release(reinterpret_cast<void*>(test_heap_start));
    EXPECT_EQ(heap_live_blocks, 0);
}

TEST_F(BootHeap, ABlockMustEndBelowHeapEnd)
{
    struct request {
        int32_t size;
        bool served;
    };
    const std::vector<request> requests = {
        {static_cast<int32_t>(test_heap_size), false},      // would end exactly at heap_end
        {static_cast<int32_t>(test_heap_size) + 1, false},  // beyond it
        {static_cast<int32_t>(test_heap_size) - 1, true},   // one byte lower
    };
    for (const request& r : requests) {
        SCOPED_TRACE(r.size);
        use_heap(test_heap_start, test_heap_start + test_heap_size);
        EXPECT_EQ(boot_heap_alloc(r.size) != nullptr, r.served);
        EXPECT_EQ(heap_live_blocks, r.served ? 1 : 0);
    }
}

TEST_F(BootHeap, TheLimitCountsFromTheRoundedCursor)
{
    ASSERT_EQ(allocate(1), test_heap_start);
    // The next block starts at +4, so it may take 3 bytes less than the heap.
    EXPECT_EQ(boot_heap_alloc(static_cast<int32_t>(test_heap_size) - 4), nullptr);
    use_heap(test_heap_start, test_heap_start + test_heap_size);
    ASSERT_EQ(allocate(1), test_heap_start);
    EXPECT_EQ(allocate(static_cast<int32_t>(test_heap_size) - 5), test_heap_start + 4);
}

TEST_F(BootHeap, ARefusedRequestLeavesTheHeapExhaustedUntilItEmpties)
{
    const uintptr_t first = allocate(100);
    const uintptr_t second = allocate(100);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);

    EXPECT_EQ(boot_heap_alloc(static_cast<int32_t>(test_heap_size)), nullptr);
    EXPECT_GE(heap_cursor, heap_end);
    EXPECT_EQ(heap_live_blocks, 2);
    // Plenty of room is left below the end, but the heap refuses anything
    // until its live blocks are gone.
    EXPECT_EQ(boot_heap_alloc(1), nullptr);
    EXPECT_EQ(boot_heap_alloc(0), nullptr);

    boot_heap_release(reinterpret_cast<void*>(first));
    EXPECT_EQ(boot_heap_alloc(1), nullptr);
    boot_heap_release(reinterpret_cast<void*>(second));
    EXPECT_EQ(allocate(1), test_heap_start);
}

TEST_F(BootHeap, ReleasingTheLastLiveBlockEmptiesTheHeap)
{
    const uintptr_t first = allocate(40);
    const uintptr_t second = allocate(40);
    const uintptr_t third = allocate(40);
    EXPECT_EQ(heap_live_blocks, 3);

    // Blocks are not freed one by one: releasing some moves nothing.
    boot_heap_release(reinterpret_cast<void*>(third));
    boot_heap_release(nullptr);  // the address is not looked at
    EXPECT_EQ(heap_live_blocks, 1);
    const uintptr_t fourth = allocate(4);
    EXPECT_EQ(fourth, third + 40);

    boot_heap_release(reinterpret_cast<void*>(second));
    EXPECT_EQ(heap_live_blocks, 1);
    EXPECT_EQ(heap_cursor, fourth + 4);
    boot_heap_release(reinterpret_cast<void*>(fourth));
    EXPECT_EQ(heap_live_blocks, 0);
    EXPECT_EQ(heap_cursor, test_heap_start);
    EXPECT_EQ(allocate(8), first);
}

TEST_F(BootHeap, AHeapEndOfZeroMeansNoLimit)
{
    use_heap(test_heap_start, 0);
    EXPECT_EQ(allocate(0x10000000), test_heap_start);
    EXPECT_EQ(allocate(0x10000000), test_heap_start + 0x10000000u);
}

TEST_F(BootHeap, ABlockThatWouldPassTheTopOfTheAddressSpaceIsRefused)
{
    // Without a limit, a wrapped cursor would hand out low addresses that
    // overlap the blocks already given.
    use_heap(0xF0000000u, 0);
    ASSERT_EQ(allocate(0x100), 0xF0000000u);
    EXPECT_EQ(boot_heap_alloc(0x7FFFFFFF), nullptr);
    EXPECT_EQ(heap_live_blocks, 1);
    EXPECT_EQ(boot_heap_alloc(1), nullptr);
    EXPECT_EQ(boot_heap_alloc(0), nullptr);

    boot_heap_release(reinterpret_cast<void*>(0xF0000000u));
    EXPECT_EQ(allocate(0x100), 0xF0000000u);

    // With a limit near the top, the wrapped end must not pass the test.
    use_heap(0xFFFF0000u, 0xFFFFFF00u);
    EXPECT_EQ(boot_heap_alloc(0x7FFFFFFF), nullptr);
    EXPECT_EQ(heap_live_blocks, 0);
}

}  // namespace
