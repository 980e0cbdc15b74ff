// libFuzzer target of unpack_xz_buffer. The input is laid out as the image
// lays out its payload: a stream (or anything at all) followed by a 32-bit
// little-endian size word, and the whole input is handed to the decoder as
// the image hands it payload_stream up to the end of unpacked_size_word.
//
// The output has exactly the size word's bytes, with a guard area right
// behind it. After every call nothing in the guard may have changed, the
// boot heap must be empty again, and the report must have been made once on
// failure and never on success. The sanitizers catch any access outside the
// input, the output with its guard, and the heap.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot_heap.h"
#include "xz_unpack.h"

namespace {

// Big enough for every seed and for the decoder's longest runs, small
// enough that each run stays fast; larger size words are not explored.
constexpr uint32_t output_size_max = 256 * 1024;
// One uncompressed LZMA2 chunk: the most a damaged chunk header could make
// the decoder copy past the end in one go.
constexpr size_t guard_size = 64 * 1024;
constexpr uint8_t untouched = 0xA5;

alignas(16) uint8_t heap_bytes[64 * 1024];
uint8_t untouched_guard[guard_size];
int report_count;

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void count_report(const char* message)
{
    require(message != nullptr && message[0] != '\0');
    ++report_count;
}

uint32_t read_size_word(const uint8_t* word)
{
    return static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
           static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (untouched_guard[0] != untouched) {
        std::memset(untouched_guard, untouched, guard_size);
    }
    if (size < 4) {
        return -1;
    }
    const uint32_t output_size = read_size_word(data + size - 4);
    if (output_size > output_size_max) {
        return -1;
    }

    // The input in a buffer of its own exact size, so that a read past its
    // end is caught too.
    std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> output(output_size + guard_size, untouched);

    // The heap as the start-up code leaves it for the driver.
    heap_start = reinterpret_cast<uintptr_t>(heap_bytes);
    heap_end = heap_start + sizeof(heap_bytes);
    heap_cursor = 0;
    heap_live_blocks = 0;
    report_count = 0;

    int result = unpack_xz_buffer(input.data(), static_cast<uint32_t>(input.size()), output.data(),
                                  output_size, count_report);

    require(result == 0 || result == -1);
    require(report_count == (result == 0 ? 0 : 1));
    require(heap_live_blocks == 0);
    require(heap_cursor == heap_start);
    require(std::memcmp(output.data() + output_size, untouched_guard, guard_size) == 0);
    return 0;
}
