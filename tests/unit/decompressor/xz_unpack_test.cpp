// unpack_xz_buffer: decoding whole streams, refusing the ones the decoder
// does not support, and leaving the heap empty whatever happens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "heap_allocation_log.h"
#include "test_fixtures.h"
#include "xz.h"
#include "xz_stream_builder.h"
#include "xz_unpack.h"

extern "C" uint32_t xz_crc32_table[256];

namespace {

// The three blocks of the decoder's state, in the order xz_dec_init takes
// them: the stream decoder, the ARM filter, the LZMA2 decoder. These are the
// sizes of this host build (i386 aligns 64-bit fields to 4 bytes); an ARM
// build with int-sized enums takes 1,208, 56 and 28,456 bytes, one with
// arm-none-eabi's default short enums 1,200, 48 and 28,452.
const std::vector<int32_t> decoder_blocks = {1188, 56, 28456};
constexpr uint32_t decoder_state_size = 1188 + 56 + 28456;

// Behind every output lies a guard area that must stay untouched; it is as
// long as one uncompressed LZMA2 chunk, the most a damaged chunk header
// can make the decoder copy in one go.
constexpr uint32_t output_guard_size = 64 * 1024;
constexpr uint8_t untouched = 0xA5;

const char* const out_of_memory = "XZ decompressor ran out of memory";
const char* const not_xz = "Input is not in the XZ format (wrong magic bytes)";
const char* const unsupported = "Input was encoded with settings that are not supported by this XZ decoder";
const char* const corrupt = "XZ-compressed data is corrupt";
const char* const decoder_bug = "Bug in the XZ decompressor";

test_heap heap;
std::vector<std::string> reports;

void record_report(const char* message)
{
    reports.push_back(message);
}

class UnpackXzBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_heap(heap, sizeof(heap.bytes));
        reports.clear();
        heap_allocation_log().clear();
        kernel = read_fixture("payload.bin");
    }

    // Decodes into an output of `output_size` bytes (the kernel's size
    // unless a test says otherwise) with the guard area right behind it.
    int unpack(const std::vector<uint8_t>& input, size_t output_size)
    {
        output.assign(output_size + output_guard_size, untouched);
        return unpack_xz_buffer(input.data(), static_cast<uint32_t>(input.size()), output.data(),
                                static_cast<uint32_t>(output_size), record_report);
    }

    int unpack(const std::vector<uint8_t>& input)
    {
        return unpack(input, kernel.size());
    }

    // After every call the heap is empty: no live block, cursor at the start.
    static void expect_heap_empty()
    {
        EXPECT_EQ(heap_live_blocks, 0);
        EXPECT_EQ(heap_cursor, heap_start);
    }

    bool output_untouched_from(size_t offset) const
    {
        for (size_t i = offset; i < output.size(); ++i) {
            if (output[i] != untouched) {
                return false;
            }
        }
        return true;
    }

    std::vector<uint8_t> kernel;
    std::vector<uint8_t> output;
};

TEST_F(UnpackXzBuffer, DecodesTheEncodingsTheImageMayUse)
{
    // LZMA2 behind the ARM branch filter with CRC32 (the image's own
    // encoding, with a 64 MiB dictionary that single-call mode never
    // allocates), and plain LZMA2 with no check.
    for (const char* name : {"crc32-arm.xz", "none-lzma2.xz"}) {
        SCOPED_TRACE(name);
        SetUp();
        // The CRC32 table starts out empty, as after the start-up code's
        // clearing; the wrapper fills it before the decoder needs it.
        std::memset(xz_crc32_table, 0, sizeof(xz_crc32_table));

        EXPECT_EQ(unpack(with_size_word(read_fixture(name), static_cast<uint32_t>(kernel.size()))), 0);
        EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), output.begin()));
        EXPECT_TRUE(output_untouched_from(kernel.size())) << "wrote past the kernel's end";
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(heap_allocation_log(), decoder_blocks);
        expect_heap_empty();
    }
}

TEST_F(UnpackXzBuffer, BytesAfterTheStreamFooterAreIgnored)
{
    const std::vector<uint8_t> stream = read_fixture("crc32-arm.xz");
    const std::vector<std::vector<uint8_t>> trailers = {
        {},                        // the stream alone
        {0x0D, 0x80, 0x01, 0x00},  // the image's size word (98,317)
        {0xFF, 0xFF, 0xFF, 0xFF},  // anything at all
        {0xFD, '7', 'z', 'X'},     // even the start of another stream
    };
    for (const std::vector<uint8_t>& trailer : trailers) {
        SCOPED_TRACE(trailer.size());
        SetUp();
        std::vector<uint8_t> input = stream;
        input.insert(input.end(), trailer.begin(), trailer.end());
        EXPECT_EQ(unpack(input), 0);
        EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), output.begin()));
        EXPECT_TRUE(reports.empty());
    }
}

struct refused_input {
    const char* description;
    std::vector<uint8_t> (*make)();
    const char* message;
};

std::vector<uint8_t> image_input(const char* name)
{
    return with_size_word(read_fixture(name), 98317);
}

std::vector<uint8_t> flipped(std::vector<uint8_t> bytes, size_t offset)
{
    bytes.at(offset) ^= 0x40;
    return bytes;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t length)
{
    bytes.resize(length);
    return bytes;
}

const std::vector<refused_input> refused_inputs = {
    {"first magic byte changed", [] { return flipped(image_input("crc32-arm.xz"), 0); }, not_xz},
    {"last magic byte changed", [] { return flipped(image_input("crc32-arm.xz"), 5); }, not_xz},
    {"an unpacked kernel", [] { return read_fixture("payload.bin"); }, not_xz},
    {"CRC64 check", [] { return image_input("crc64.xz"); }, unsupported},
    {"SHA-256 check", [] { return image_input("sha256.xz"); }, unsupported},
    {"x86 branch filter", [] { return image_input("x86-filter.xz"); }, unsupported},
    {"no input at all", [] { return std::vector<uint8_t>(); }, corrupt},
    {"stream cut in half", [] { auto s = read_fixture("crc32-arm.xz"); return cut(s, s.size() / 2); }, corrupt},
    {"stream header only", [] { return cut(read_fixture("crc32-arm.xz"), 12); }, corrupt},
    {"last footer byte missing", [] { auto s = read_fixture("crc32-arm.xz"); return cut(s, s.size() - 1); }, corrupt},
    {"stream cut, size word behind the cut",
     [] { auto s = read_fixture("crc32-arm.xz"); return with_size_word(cut(s, s.size() - 8), 98317); }, corrupt},
    {"compressed data changed", [] { auto s = image_input("crc32-arm.xz"); return flipped(s, s.size() / 2); },
     corrupt},
    {"uncompressed data changed (no check)",
     [] { auto s = image_input("none-lzma2.xz"); return flipped(s, s.size() / 3); }, corrupt},
};

TEST_F(UnpackXzBuffer, RefusesWithOneReportAndAnEmptyHeap)
{
    for (const refused_input& row : refused_inputs) {
        SCOPED_TRACE(row.description);
        SetUp();
        EXPECT_EQ(unpack(row.make()), -1);
        EXPECT_EQ(reports, std::vector<std::string>{row.message});
        expect_heap_empty();
    }
}

// The output ends at the size word. A stream that holds more stops when the
// output is full; one that holds fewer bytes fails too, because the output
// would be left partly unwritten. Both filter chains write the output
// through different code (the ARM filter through its own buffer).
TEST_F(UnpackXzBuffer, ASizeWordOtherThanTheStreamsFailsWithinIt)
{
    const uint32_t size = 98317;
    const std::vector<uint32_t> size_words = {
        size - 1, size - 4096, size / 2, 1, 0,  // short: the stream wants more
        size + 1, size + 4096,                  // long: the stream ends first
    };
    for (const char* name : {"crc32-arm.xz", "none-lzma2.xz"}) {
        const std::vector<uint8_t> stream = read_fixture(name);
        for (uint32_t size_word : size_words) {
            SCOPED_TRACE(std::string(name) + ", size word " + std::to_string(size_word));
            SetUp();
            EXPECT_EQ(unpack(with_size_word(stream, size_word), size_word), -1);
            EXPECT_EQ(reports, std::vector<std::string>{corrupt});
            EXPECT_TRUE(output_untouched_from(size_word)) << "wrote past the size word";
            expect_heap_empty();
        }
    }
}

namespace damaged {

using namespace xz_stream_builder;

std::vector<uint8_t> noise(size_t length, uint32_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (uint8_t& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

// One compressed LZMA2 chunk (with its own dictionary and state reset) that
// unpacks 32,766 bytes from a few dozen: xz's raw encoding of repeated text,
// without the end marker.
std::vector<uint8_t> expanding_chunk()
{
    std::vector<uint8_t> chunk = read_fixture("repeated.lzma2");
    if (chunk.empty() || chunk.back() != 0x00 || chunk.front() < 0xE0) {
        throw std::runtime_error("repeated.lzma2 is not one LZMA2 chunk with a reset");
    }
    chunk.pop_back();
    return chunk;
}

// A good stream and a copy of it with one chunk header changed. The index
// keeps the good sizes, so the decoder finds the damage only at the end,
// after the damaged chunk has written all it holds.
struct stream_pair {
    const char* description;
    std::vector<uint8_t> kernel;
    std::vector<uint8_t> good;
    std::vector<uint8_t> damaged;
};

std::vector<stream_pair> stream_pairs()
{
    std::vector<stream_pair> pairs;

    // A stored chunk whose last bytes happen to be a compressed chunk. Its
    // length declared shorter by that chunk's length makes the decoder
    // unpack those bytes instead of copying them: some 32 KiB past the end.
    {
        const std::vector<uint8_t> tail = expanding_chunk();
        std::vector<uint8_t> kernel = noise(1024, 1);
        append(kernel, tail);
        pairs.push_back({"stored chunk declared shorter", kernel,
                         xz_stream(stored_chunk(kernel, STORED_DICT_RESET), kernel.size()),
                         xz_stream(stored_chunk(kernel, STORED_DICT_RESET, kernel.size() - tail.size()),
                                   kernel.size())});
    }
    // Two stored chunks, the first declared long enough to copy the second
    // one's header and bytes as its own: three bytes past the end.
    {
        const std::vector<uint8_t> kernel = noise(2000, 2);
        const std::vector<uint8_t> first(kernel.begin(), kernel.begin() + 1000);
        const std::vector<uint8_t> second(kernel.begin() + 1000, kernel.end());
        std::vector<uint8_t> good = stored_chunk(first, STORED_DICT_RESET);
        append(good, stored_chunk(second, STORED_NO_RESET));
        std::vector<uint8_t> bad = stored_chunk(first, STORED_DICT_RESET, 1000 + 3 + 1000);
        append(bad, stored_chunk(second, STORED_NO_RESET));
        pairs.push_back({"stored chunk declared longer", kernel, xz_stream(good, kernel.size()),
                         xz_stream(bad, kernel.size())});
    }
    return pairs;
}

// How many bytes the decoder writes past `size` when its output is not
// bounded there (the guard area stands in for whatever lies behind).
size_t bytes_written_past(const std::vector<uint8_t>& stream, size_t size)
{
    std::vector<uint8_t> output(size + output_guard_size, untouched);
    reset_heap(heap, sizeof(heap.bytes));
    xz_crc32_init();
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    xz_buf buffer = {stream.data(), 0, stream.size(), output.data(), 0, output.size()};
    xz_dec_run(decoder, &buffer);
    xz_dec_end(decoder);
    size_t last = output.size();
    while (last > size && output[last - 1] == untouched) {
        --last;
    }
    return last - size;
}

}  // namespace damaged

TEST_F(UnpackXzBuffer, DamagedChunkHeadersStopAtTheSizeWord)
{
    for (const damaged::stream_pair& pair : damaged::stream_pairs()) {
        SCOPED_TRACE(pair.description);
        const uint32_t size = static_cast<uint32_t>(pair.kernel.size());
        // The fixture shows the fault: given room, the damaged stream writes
        // past the kernel's end before the decoder calls it corrupt.
        ASSERT_GT(damaged::bytes_written_past(pair.damaged, size), 0u);

        SetUp();
        EXPECT_EQ(unpack(with_size_word(pair.good, size), size), 0);
        EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + size), pair.kernel);
        EXPECT_TRUE(reports.empty());

        SetUp();
        EXPECT_EQ(unpack(with_size_word(pair.damaged, size), size), -1);
        EXPECT_EQ(reports, std::vector<std::string>{corrupt});
        EXPECT_TRUE(output_untouched_from(size)) << "wrote past the size word";
        expect_heap_empty();
    }
}

TEST_F(UnpackXzBuffer, AHeapTooSmallForTheDecoderRunsNothing)
{
    struct row {
        uint32_t heap_size;
        bool decodes;
    };
    const std::vector<row> rows = {
        {0, false},
        {1188, false},                    // the first block would end at the heap's end
        {1188 + 56, false},               // the filter's block does not fit
        {decoder_state_size - 1, false},  // the LZMA2 decoder's block does not fit
        {decoder_state_size, false},      // a block may not end at the heap's end
        {decoder_state_size + 1, true},
    };
    const std::vector<uint8_t> input = image_input("crc32-arm.xz");
    for (const row& r : rows) {
        SCOPED_TRACE(r.heap_size);
        SetUp();
        reset_heap(heap, r.heap_size);
        if (r.decodes) {
            EXPECT_EQ(unpack(input), 0);
            EXPECT_TRUE(reports.empty());
        } else {
            EXPECT_EQ(unpack(input), -1);
            EXPECT_EQ(reports, std::vector<std::string>{out_of_memory});
            EXPECT_TRUE(output_untouched_from(0)) << "the decoder ran";
        }
        EXPECT_EQ(heap_live_blocks, 0);
    }
}

TEST(XzDecoderState, TakesThreeBlocksAndReleasesThemAll)
{
    reset_heap(heap, sizeof(heap.bytes));
    heap_allocation_log().clear();
    xz_crc32_init();

    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(heap_allocation_log(), decoder_blocks);
    EXPECT_EQ(heap_live_blocks, 3);
    EXPECT_EQ(heap_cursor - heap_start, decoder_state_size);
    EXPECT_LT(decoder_state_size, sizeof(heap.bytes) / 2);

    xz_dec_end(decoder);
    EXPECT_EQ(heap_live_blocks, 0);
    EXPECT_EQ(heap_cursor, heap_start);
}

// What the single-call decoder answers for a stream it cannot finish: the
// wrapper reports both answers as corrupt data.
TEST(XzDecoderState, AnUnfinishedSingleCallGivesDataOrBufferError)
{
    const std::vector<uint8_t> kernel = read_fixture("payload.bin");
    const std::vector<uint8_t> stream = read_fixture("crc32-arm.xz");
    struct row {
        const char* description;
        size_t input_length;
        size_t output_size;
        xz_ret expected;
    };
    const std::vector<row> rows = {
        {"input cut short, all of it consumed", stream.size() / 2, kernel.size() + 16, XZ_DATA_ERROR},
        {"input left over when the output is full", stream.size(), kernel.size() - 1, XZ_BUF_ERROR},
        {"the whole stream", stream.size(), kernel.size(), XZ_STREAM_END},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.description);
        reset_heap(heap, sizeof(heap.bytes));
        xz_crc32_init();
        std::vector<uint8_t> output(r.output_size);
        xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
        ASSERT_NE(decoder, nullptr);
        xz_buf buffer = {stream.data(), 0, r.input_length, output.data(), 0, output.size()};
        EXPECT_EQ(xz_dec_run(decoder, &buffer), r.expected);
        xz_dec_end(decoder);
    }
}

TEST(XzResultMessage, EveryDecoderResultHasItsOutcome)
{
    struct row {
        int result;
        const char* message;  // null: success
    };
    const std::vector<row> rows = {
        {XZ_OK, decoder_bug},
        {XZ_STREAM_END, nullptr},
        {XZ_UNSUPPORTED_CHECK, decoder_bug},
        {XZ_MEM_ERROR, out_of_memory},
        {XZ_MEMLIMIT_ERROR, decoder_bug},
        {XZ_FORMAT_ERROR, not_xz},
        {XZ_OPTIONS_ERROR, unsupported},
        {XZ_DATA_ERROR, corrupt},
        {XZ_BUF_ERROR, corrupt},
        {9, decoder_bug},
        {255, decoder_bug},
        {-1, decoder_bug},
        {INT32_MIN, decoder_bug},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.result);
        const char* message = xz_result_message(r.result);
        if (r.message == nullptr) {
            EXPECT_EQ(message, nullptr);
        } else {
            ASSERT_NE(message, nullptr);
            EXPECT_STREQ(message, r.message);
        }
    }
}

}  // namespace
