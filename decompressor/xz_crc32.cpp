// CRC32 of IEEE 802.3 for the XZ decoder's header, block and index checks.
#include "xz.h"

// The lookup table lives in the zero-initialised area and is filled before
// each decoding. External linkage keeps it reachable through the global-
// offset table from position-independent code.
extern "C" uint32_t xz_crc32_table[256];
uint32_t xz_crc32_table[256];

namespace {

constexpr uint32_t crc32_reflected_polynomial = 0xEDB88320u;

// A word read through this type may alias the bytes it covers.
typedef uint32_t __attribute__((__may_alias__)) aliasing_word;

// One table step: the low byte of the running value leaves it.
inline uint32_t crc32_step(const uint32_t* table, uint32_t crc)
{
    return table[crc & 0xFFu] ^ (crc >> 8);
}

}  // namespace

void xz_crc32_init(void)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int step = 0; step < 8; ++step) {
            // Shift one bit out; when it was 1, fold in the polynomial.
            value = (value >> 1) ^ ((value & 1u) != 0 ? crc32_reflected_polynomial : 0u);
        }
        xz_crc32_table[i] = value;
    }
}

// The check runs once over the whole unpacked kernel, so its loop counts:
// the table's address is taken once (not from the global-offset table for
// every byte), and the bulk is read a word at a time. A little-endian word
// holds its four bytes lowest first, the order the reflected CRC takes
// them in, so folding the word in at once and then stepping four times
// equals four byte steps. Words are read only from aligned addresses, as
// the decompressor runs without unaligned access.
uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc)
{
    const uint32_t* const table = xz_crc32_table;
    // The running value is kept inverted, as the check defines; a new
    // calculation starts from crc = 0.
    crc = ~crc;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (size > 0 && (reinterpret_cast<uintptr_t>(buf) & 3u) != 0) {
        crc = crc32_step(table, crc ^ *buf++);
        --size;
    }
    for (; size >= 4; size -= 4, buf += 4) {
        crc ^= *reinterpret_cast<const aliasing_word*>(buf);
        crc = crc32_step(table, crc);
        crc = crc32_step(table, crc);
        crc = crc32_step(table, crc);
        crc = crc32_step(table, crc);
    }
#endif
    for (; size > 0; --size) {
        crc = crc32_step(table, crc ^ *buf++);
    }
    return ~crc;
}
