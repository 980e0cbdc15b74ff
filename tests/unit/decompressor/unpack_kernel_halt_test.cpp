// The decompression driver halts on a payload that the decoder refuses
// (here a stream with a CRC64 check).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_output_doubles.h"
#include "test_fixtures.h"
#include "unpack_kernel.h"

namespace {

test_heap heap;

TEST(UnpackKernelImage, HaltsWithTheDecodersReport)
{
    std::vector<uint8_t> destination(128 * 1024);
    heap_start = heap_end = heap_cursor = 0;
    heap_live_blocks = 0;
    clear_boot_output();

    try {
        unpack_kernel_image(destination.data(), heap.bytes, heap.bytes + sizeof(heap.bytes));
        ADD_FAILURE() << "unpack_kernel_image returned";
    } catch (const boot_halted& halted) {
        EXPECT_EQ(halted.message, "Input was encoded with settings that are not supported by this XZ decoder");
    }
    // One halt, after the opening text and with the decoder's state released.
    EXPECT_EQ(halt_messages().size(), 1u);
    EXPECT_EQ(boot_text_written(), std::vector<std::string>{"Uncompressing Halvo..."});
    EXPECT_EQ(heap_live_blocks, 0);
}

}  // namespace
