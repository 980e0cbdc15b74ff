// The decompression driver, linked with the image's payload layout around
// the image's own encoding of the test kernel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_output_doubles.h"
#include "test_fixtures.h"
#include "unpack_kernel.h"

extern "C" const uint8_t payload_stream[];
extern "C" const uint8_t payload_end[];
extern "C" const uint8_t unpacked_size_word[];

namespace {

test_heap heap;

TEST(UnpackKernelImage, UnpacksThePayloadToTheDestination)
{
    const std::vector<uint8_t> kernel = read_fixture("payload.bin");
    std::vector<uint8_t> destination(kernel.size() + 64, 0xA5);
    // The start-up code clears the heap globals before the call.
    heap_start = heap_end = heap_cursor = 0;
    heap_live_blocks = 0;
    clear_boot_output();

    unpack_kernel_image(destination.data(), heap.bytes, heap.bytes + sizeof(heap.bytes));

    EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), destination.begin()));
    EXPECT_EQ(destination[kernel.size()], 0xA5);
    EXPECT_EQ(heap_start, reinterpret_cast<uintptr_t>(heap.bytes));
    EXPECT_EQ(heap_end, reinterpret_cast<uintptr_t>(heap.bytes + sizeof(heap.bytes)));
    EXPECT_EQ(heap_live_blocks, 0);
    EXPECT_EQ(boot_text_written(),
              (std::vector<std::string>{"Uncompressing Halvo...", " done, booting the kernel.\n"}));
    EXPECT_TRUE(halt_messages().empty());
}

TEST(UnpackKernelImage, TheDecoderIsGivenTheStreamAndTheSizeWord)
{
    // The layout the driver relies on: the size word directly behind the
    // stream, the end symbol directly behind the size word.
    const std::vector<uint8_t> stream = read_fixture("crc32-arm.xz");
    EXPECT_EQ(static_cast<size_t>(unpacked_size_word - payload_stream), stream.size());
    EXPECT_EQ(payload_end - unpacked_size_word, 4);
    EXPECT_EQ(unpacked_size_word[0] | unpacked_size_word[1] << 8 | unpacked_size_word[2] << 16 |
                  unpacked_size_word[3] << 24,
              static_cast<int>(read_fixture("payload.bin").size()));
}

}  // namespace
