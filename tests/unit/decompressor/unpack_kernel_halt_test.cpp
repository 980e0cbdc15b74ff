// The decompression driver halts on a payload that it must not unpack: built
// once around a stream the decoder refuses (a CRC64 check) and once around
// the image's own stream behind a size word shorter than the stream holds.
// Either way it halts with the decoder's report, and writes nothing at or
// past the destination plus the size word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_output_doubles.h"
#include "test_fixtures.h"
#include "unpack_kernel.h"

namespace {

test_heap heap;

constexpr size_t guard_size = 64 * 1024;
constexpr uint8_t untouched = 0xA5;

TEST(UnpackKernelImage, HaltsWithTheDecodersReport)
{
    std::vector<uint8_t> destination(UNPACKED_SIZE + guard_size, untouched);
    heap_start = heap_end = heap_cursor = 0;
    heap_live_blocks = 0;
    clear_boot_output();

    try {
        unpack_kernel_image(destination.data(), heap.bytes, heap.bytes + sizeof(heap.bytes));
        ADD_FAILURE() << "unpack_kernel_image returned";
    } catch (const boot_halted& halted) {
        EXPECT_EQ(halted.message, HALT_MESSAGE);
    }
    // One halt, after the opening text and with the decoder's state released.
    EXPECT_EQ(halt_messages().size(), 1u);
    EXPECT_EQ(boot_text_written(), std::vector<std::string>{"Uncompressing Halvo..."});
    EXPECT_EQ(heap_live_blocks, 0);
    for (size_t i = UNPACKED_SIZE; i < destination.size(); ++i) {
        ASSERT_EQ(destination[i], untouched) << "wrote " << i - UNPACKED_SIZE << " bytes past the size word";
    }
}

}  // namespace
