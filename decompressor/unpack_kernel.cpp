// The decompression driver.
#include "unpack_kernel.h"

#include "boot_heap.h"
#include "boot_text.h"
#include "report_halt.h"
#include "unaligned_le32.h"
#include "xz_unpack.h"

// From the image layout: the first byte of the .xz stream, and the first
// byte after unpacked_size_word, which lies right behind the stream.
extern "C" const uint8_t payload_stream[];
extern "C" const uint8_t payload_end[];

void unpack_kernel_image(uint8_t* destination, uint8_t* heap_first, uint8_t* heap_past_end)
{
    ::heap_start = reinterpret_cast<uintptr_t>(heap_first);
    ::heap_end = reinterpret_cast<uintptr_t>(heap_past_end);

    write_boot_text("Uncompressing Halvo...");

    // The decoder is given the size word too; it stops at the stream's
    // footer and never reads those four bytes.
    uint32_t input_length = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(payload_end) -
                                                  reinterpret_cast<uintptr_t>(payload_stream));
    // The output ends where the start-up code's placement of the image,
    // stack, heap and page table (and on the firmware path the reserved
    // region) assumed the kernel ends; a stream that holds more or fewer
    // bytes than the size word halts instead. The word may lie at any byte
    // offset.
    uint32_t unpacked_size = get_unaligned_le32(payload_stream + input_length - 4);
    if (unpack_xz_buffer(payload_stream, input_length, destination, unpacked_size, report_and_halt) != 0) {
        report_and_halt("decompressor returned an error");
    }

    write_boot_text(" done, booting the kernel.\n");
}
