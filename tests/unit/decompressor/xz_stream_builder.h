// Hand-assembled .xz streams: one block of LZMA2 chunks with no integrity
// check, wrapped in the stream header, index and footer the decoder checks.
//
// The damaged-stream fixtures are built with it: the chunk layer is laid out
// byte by byte, so a test can change one chunk header and leave every other
// field of the container as a good stream has it (the index still names the
// good stream's sizes, so the decoder only notices at the very end).
#ifndef HALVO_XZ_STREAM_BUILDER_H
#define HALVO_XZ_STREAM_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "xz.h"

namespace xz_stream_builder {

// LZMA2 control bytes of an uncompressed chunk.
constexpr uint8_t STORED_DICT_RESET = 0x01;
constexpr uint8_t STORED_NO_RESET = 0x02;

inline void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

inline void append_le32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

inline void append_vli(std::vector<uint8_t>& out, uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

inline void pad_to_four(std::vector<uint8_t>& out, size_t counted_from = 0)
{
    while ((out.size() - counted_from) % 4 != 0) {
        out.push_back(0);
    }
}

inline void append_crc32_of(std::vector<uint8_t>& out, size_t from)
{
    xz_crc32_init();
    append_le32(out, xz_crc32(out.data() + from, out.size() - from, 0));
}

// An uncompressed chunk: control byte, (declared length - 1) big-endian,
// then the bytes. The declared length is normally the data's length; a
// damaged header declares another one.
inline std::vector<uint8_t> stored_chunk(const std::vector<uint8_t>& data, uint8_t control,
                                         size_t declared_length)
{
    if (declared_length == 0 || declared_length > 0x10000) {
        throw std::invalid_argument("an uncompressed chunk holds 1 to 65,536 bytes");
    }
    std::vector<uint8_t> chunk(3 + data.size());
    chunk[0] = control;
    chunk[1] = static_cast<uint8_t>((declared_length - 1) >> 8);
    chunk[2] = static_cast<uint8_t>(declared_length - 1);
    std::copy(data.begin(), data.end(), chunk.begin() + 3);
    return chunk;
}

inline std::vector<uint8_t> stored_chunk(const std::vector<uint8_t>& data, uint8_t control)
{
    return stored_chunk(data, control, data.size());
}

// A whole stream around `chunks` (LZMA2 chunks without the end marker);
// `unpacked_size` goes into the index as the block's uncompressed size.
inline std::vector<uint8_t> xz_stream(const std::vector<uint8_t>& chunks, uint64_t unpacked_size)
{
    std::vector<uint8_t> out = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    // Stream flags: check type None.
    size_t flags = out.size();
    out.insert(out.end(), {0x00, 0x00});
    append_crc32_of(out, flags);

    // Block header of 12 bytes (size byte 2): one filter, no sizes; LZMA2
    // with a 256 KiB dictionary (single-call decoding does not use it).
    size_t block = out.size();
    out.insert(out.end(), {0x02, 0x00, 0x21, 0x01, 0x0C});
    pad_to_four(out, block);
    append_crc32_of(out, block);

    append(out, chunks);
    out.push_back(0x00);  // end of the LZMA2 data
    uint64_t unpadded_size = out.size() - block;
    pad_to_four(out, block);

    size_t index = out.size();
    out.push_back(0x00);
    append_vli(out, 1);
    append_vli(out, unpadded_size);
    append_vli(out, unpacked_size);
    pad_to_four(out, index);
    append_crc32_of(out, index);
    uint32_t backward_size = static_cast<uint32_t>((out.size() - index) / 4 - 1);

    size_t footer = out.size();
    append_le32(out, backward_size);
    out.insert(out.end(), {0x00, 0x00});
    std::vector<uint8_t> crc;
    xz_crc32_init();
    append_le32(crc, xz_crc32(out.data() + footer, 6, 0));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(footer), crc.begin(), crc.end());
    out.insert(out.end(), {'Y', 'Z'});
    return out;
}

}  // namespace xz_stream_builder

#endif
