// Shared helpers of the decompressor tests: fixture files and a heap to run
// the decoder in.
#ifndef HALVO_TEST_FIXTURES_H
#define HALVO_TEST_FIXTURES_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot_heap.h"

// Reads a file made by the build into TEST_FIXTURE_DIR.
inline std::vector<uint8_t> read_fixture(const std::string& name)
{
    std::ifstream file(std::string(TEST_FIXTURE_DIR) + "/" + name, std::ios::binary);
    if (!file) {
        throw std::runtime_error("missing test fixture " + name);
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A stream followed by a little-endian size word, as the image lays it out.
inline std::vector<uint8_t> with_size_word(std::vector<uint8_t> stream, uint32_t size)
{
    for (int i = 0; i < 4; ++i) {
        stream.push_back(static_cast<uint8_t>(size >> (8 * i)));
    }
    return stream;
}

// Heap memory for the decoder, on a 4-byte boundary like the real one.
struct test_heap {
    alignas(16) uint8_t bytes[64 * 1024];
};

// Puts the heap globals in the state the start-up code leaves them in, and
// hands the decoder `size` bytes of `heap`.
inline void reset_heap(test_heap& heap, uint32_t size)
{
    heap_start = reinterpret_cast<uintptr_t>(heap.bytes);
    heap_end = heap_start + size;
    heap_cursor = 0;
    heap_live_blocks = 0;
}

#endif
