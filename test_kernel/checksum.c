/*
 * Computes a reflected CRC-32 a byte at a time through a caller-supplied 256-entry table, which
 * crc32_make_table must fill before crc32_feed runs.
 */
#include "checksum.h"

void crc32_make_table(uint32_t table[256])
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 1) ? (c >> 1) ^ 0xedb88320u : c >> 1;
        table[i] = c;
    }
}

uint32_t crc32_feed(const uint32_t table[256], uint32_t state,
                    const uint8_t *bytes, uint32_t n)
{
    while (n-- != 0)
        state = table[(state ^ *bytes++) & 0xff] ^ (state >> 8);
    return state;
}
