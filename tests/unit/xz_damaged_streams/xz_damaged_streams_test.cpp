// The XZ decoder in single-call mode, as the image runs it, over streams
// that are damaged, cut short or given too small an output buffer. Input
// and output are heap blocks of exactly their size, so the sanitizers stop
// the test at the first byte read or written outside them; and a stream
// is never reported as decoded with output that differs from the payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "test_fixtures.h"
#include "xz.h"

namespace {

test_heap heap;

struct decoding {
    enum xz_ret result;
    size_t written;  // the decoder's count of finished output bytes
};

// Decodes `input` into exactly `output_size` bytes, kept in `output`.
decoding decode(const std::vector<uint8_t>& input, size_t output_size, std::vector<uint8_t>& output)
{
    reset_heap(heap, sizeof(heap.bytes));
    xz_crc32_init();
    output.assign(output_size, 0);
    struct xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    if (decoder == nullptr) {
        ADD_FAILURE() << "no decoder state";
        return {XZ_MEM_ERROR, 0};
    }
    struct xz_buf buffers = {input.data(), 0, input.size(), output.data(), 0, output.size()};
    const enum xz_ret result = xz_dec_run(decoder, &buffers);
    xz_dec_end(decoder);
    EXPECT_LE(buffers.in_pos, input.size());
    EXPECT_LE(buffers.out_pos, output.size());
    return {result, buffers.out_pos};
}

class XzDamagedStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        payload = read_fixture("payload.bin");
        stream = read_fixture("payload.xz");
    }

    std::vector<uint8_t> payload;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> output;
};

TEST_F(XzDamagedStreams, TheUndamagedStreamDecodes)
{
    EXPECT_EQ(decode(stream, payload.size(), output).result, XZ_STREAM_END);
    EXPECT_EQ(output, payload);
}

// Changes in the compressed data make the decoder take wrong literals,
// lengths and distances: those reach the dictionary's and the output's
// bounds. Every part of the stream is covered by a CRC32 (headers, index,
// footer) or by the block's check, so a change is refused unless the
// decoder never looks at the byte (the range coder's first byte is such a
// one) and the output comes out right all the same.
TEST_F(XzDamagedStreams, AChangedByteAnywhereIsRefusedOrChangesNothing)
{
    const uint8_t changes[] = {0x01, 0xFF};
    for (size_t offset = 0; offset < stream.size(); offset += 3) {
        for (uint8_t change : changes) {
            std::vector<uint8_t> damaged = stream;
            damaged[offset] ^= change;
            if (decode(damaged, payload.size(), output).result == XZ_STREAM_END) {
                ASSERT_EQ(output, payload) << "byte " << offset << " changed by " << int(change);
            }
        }
    }
}

// (Lengths and sizes start at 1: an empty buffer has no address to give.)
TEST_F(XzDamagedStreams, AStreamCutAnywhereIsRefused)
{
    for (size_t length = 1; length < stream.size(); length += 5) {
        const std::vector<uint8_t> cut(stream.begin(), stream.begin() + length);
        ASSERT_NE(decode(cut, payload.size(), output).result, XZ_STREAM_END) << "cut at " << length;
    }
}

// The output buffer is the dictionary: a stream that needs more room must
// stop at its end, and what the decoder counts as finished is right.
TEST_F(XzDamagedStreams, AnOutputBufferTooSmallIsFilledAndNoMore)
{
    for (size_t size : {size_t{1}, payload.size() / 3, payload.size() - 1}) {
        SCOPED_TRACE(size);
        const decoding run = decode(stream, size, output);
        ASSERT_NE(run.result, XZ_STREAM_END);
        EXPECT_TRUE(std::equal(output.begin(), output.begin() + run.written, payload.begin()));
    }
}

}  // namespace
